#pragma once

// The one writer and reader of message/cpim bodies (RFC 3862) with the imdn
// namespace of RFC 5438 and any number of further namespaces. A writer fills
// the container through the setters and asks for the text; a reader hands a
// received text over and asks for header values and the body. Callers clear
// the container (CPIMParser_Init) before every build and every parse.
//
// Everything is held in fixed fields: a char[N] field keeps at most N-1
// characters. A setter cuts a text to its field; the reader never cuts: a
// received value that does not fit its field fails the parse. List entries
// beyond the first come from the platform allocator. Task-only.
//
// Bodies and every length are 32 bits wide. A body is bounded by the
// setting "cpim.max_body" (default 16777216 bytes): the reader refuses a
// body above it, and the body setter refuses to copy one.
//
// Values written into header lines never carry CR or LF: the setters refuse
// them, so a text taken from the network or the host cannot add a header.

#include <cstddef>

enum CONTENT_TYPE {
  CONTENT_TYPE_OTHER = 0,  // any other type; its text is kept
  CONTENT_TYPE_TEXT_PLAIN = 1,
  CONTENT_TYPE_IMDN_XML = 2,
  CONTENT_TYPE_ISCOMPOSING_XML = 3,
  CONTENT_TYPE_MULTIPART_MIXED = 4,
  CONTENT_TYPE_IMAGE_JPEG = 5
};

// The requested notifications of imdn.Disposition-Notification, by slot.
enum CPIM_DISPOSITION {
  CPIM_DISPOSITION_FREE = 0,
  CPIM_DISPOSITION_PROCESSING = 1,
  CPIM_DISPOSITION_DISPLAY = 2,
  CPIM_DISPOSITION_POSITIVE_DELIVERY = 3,
  CPIM_DISPOSITION_NEGATIVE_DELIVERY = 4,
  CPIM_DISPOSITION_DELIVERED = 5
};

enum { CPIM_DISPOSITION_SLOTS = 5 };

// An address header (To, cc): the first entry lives in the container.
struct CPIMHeaderArray {
  char m_arrDisplayName[100];
  char m_arrUri[100];
  CPIMHeaderArray* m_pNext;
  int m_bUsed;
};

struct CPIMSubjectHeader {
  char m_arrText[300];
  // A language tag as RFC 5646 asks every implementation to hold (35
  // characters); a longer one is refused, never cut.
  char m_arrLanguage[36];
  int m_bUsed;
  CPIMSubjectHeader* m_pNext;
};

// A header without a field of its own.
struct CPIMNameValue {
  char m_arrName[300];
  char m_arrValue[300];
  CPIMNameValue* m_pNext;
};

struct CPIMRouteEntry {
  char m_arrValue[100];
  CPIMRouteEntry* m_pNext;
};

struct CPIMNamespace {
  char m_arrPrefix[100];
  char m_arrUri[100];
  CPIMNameValue* m_pHeaders;
  CPIMNamespace* m_pNext;
  int m_bUsed;
};

struct MimeHeaders {
  int m_eContentType;  // CONTENT_TYPE
  char m_arrContentId[300];
  char m_arrContentTransferEncoding[300];
  char m_arrContentDescription[300];
  int m_iContentDisposition;  // 1 "notification"
  unsigned m_uContentLength;
  int m_bContentLengthSet;  // a Content-Length header was read or a body set
  CPIMNameValue* m_pOtherHeaders;
  char m_arrContentTypeText[300];  // the text of a type 0
};

// One part of a multipart body.
struct node {
  MimeHeaders m_stHeaders;
  unsigned char* m_pBody;  // owned, not NUL-terminated
  unsigned m_uBodyLen;
  node* m_pNext;
};

struct CPIM_CONTAINER {
  char m_arrFromDisplayName[100];
  char m_arrFromUri[100];
  CPIMHeaderArray m_stTo;
  CPIMHeaderArray m_stCc;
  CPIMSubjectHeader m_stSubject;
  char m_arrRequire[300];
  char m_arrDateTime[100];
  CPIMNameValue* m_pOtherHeaders;
  int m_arrDisposition[CPIM_DISPOSITION_SLOTS];  // CPIM_DISPOSITION, in order
  char m_arrMessageId[100];
  char m_arrOriginalTo[300];
  CPIMRouteEntry* m_pRecordRoutes;
  char m_arrImdnRoute[100];
  CPIMNameValue* m_pOtherImdnHeaders;
  int m_bImdnNs;
  CPIMNamespace m_stNamespaces;
  MimeHeaders m_stMimeHeaders;
  unsigned char* m_pBody;  // owned, not NUL-terminated
  unsigned m_uBodyLen;
  int m_bMultipart;
  node* m_pParts;
  char m_arrBoundary[30];
};

class CPIMParser {
 public:
  CPIMParser();
  ~CPIMParser();
  CPIMParser(const CPIMParser&) = delete;
  CPIMParser& operator=(const CPIMParser&) = delete;

  // Clears the container; 0.
  int CPIMParser_Init();
  // Frees every entry, body and part and zeroes the container.
  void CPIMParser_Reset();

  // ---- writing ----
  // "From", "To", "cc", "Require", "DateTime" or any other header name; a
  // missing or empty name or value, or one holding CR or LF, stores
  // nothing. -1 always (callers do not read it).
  int CPIMParser_SetCPIMHeader(const char* name, const char* value, const char* displayName);
  // 0 stored; -1 without text, with a line break or without memory.
  int CPIMParser_SetCPIMSubjectHeader(const char* text, const char* language);
  // Declares the imdn namespace and clears the imdn block; 0.
  int CPIMParser_SetImdnNs();
  // 0 only for a Disposition-Notification value taken into a slot; a
  // repeated Disposition-Notification adds a value to the same header.
  int CPIMParser_SetImdnNsHeader(const char* name, const char* value);
  // 0 declared, -1 bad argument or no memory.
  int CPIMParser_SetCustomNs(const char* prefix, const char* uri);
  // 0 stored, -1 when the prefix is not declared, bad argument or no memory.
  int CPIMParser_SetCustomNsHeader(const char* prefix, const char* name, const char* value);
  // Starts the body: 0, the part index the MIME setters then use.
  int CPIMParser_InitMimeBody();
  // Index 0 only. 0 stored, -1 bad argument or not stored (also for the
  // is-composing type, which is nevertheless stored).
  int CPIMParser_SetMimeHeader(const char* name, const char* value, int index);
  // Copies length bytes as the body (no copy for NULL data: a body that
  // follows elsewhere, as a file does) and sets Content-Length to length.
  // 0; -1 for another index, without memory, or for bytes to copy above
  // the maximum body (a length without bytes is not bounded by it).
  int CPIMParser_SetMimeBody(const char* data, unsigned length, int index);
  // Writes the message into a new zero-filled block handed to the caller,
  // who frees it with __free; *size is the block's size (at least 2048, the
  // text is NUL-terminated within it). 0 written; 9 written without body
  // (the text ends after the last MIME header line); 1 no From URI (empty
  // text); 4 imdn namespace without Message-ID (the lines so far); -1 a
  // missing out pointer, no memory, or a message that 32 bits cannot size.
  int CPIMParser_GenerateCPIMString(char** text, unsigned* size);

  // ---- reading ----
  // Reads length bytes of text (which need not be NUL-terminated and may
  // hold NUL bytes in its body). 0 parsed (also for NULL), -1 malformed: a
  // header line without ":" or CR, a value longer than its field, a header
  // block above 64 KiB, a body above the maximum body or shorter than its
  // Content-Length. A part without Content-Length runs to the end of the
  // given length. The container is cleared first; on failure it holds what
  // was read before.
  int CPIMParser_ParseCPIMString(const char* text, unsigned length);
  // Texts stay valid until the next change of the container.
  const char* CPIMParser_GetCPIMHeaderAtIndex(const char* name, int index);
  int CPIMParser_GetImdnHeaderCount(const char* name);
  const char* CPIMParser_GetImdnNsHeader(const char* name, int index);
  int CPIMParser_IsMultipart();
  // 0 for a single body, else the number of parts.
  int CPIMParser_GetMultipartCount();
  // The MIME header of the body (index 0; the first part when multipart) or
  // of part index. "Content-Length" answers a new decimal text that the
  // caller frees with __free; every other answer points into the container.
  char* GetMimeHeaderValForContentAtIndex(const char* name, int index);
  // The body bytes of the body or of part index; NULL without length pointer.
  char* GetMimeContentAtIndex(unsigned* length, int index);
  int CPIMParser_GetCPIMHeaderCount(const char* name);
  int CPIMParser_IsImdnNameSpace();
  int CPIMParser_GetCustomNameSpaceNameCount();
  const char* CPIMParser_GetCustomNameSpaceName(int index);
  const char* CPIMParser_GetCustomNsHeaderVal(const char* prefix, const char* name);

  // Read access for tests and callers that walk the fields.
  const CPIM_CONTAINER& GetContainer() const { return m_stContainer; }

  // n random characters (15 for 0, at most 127) into buffer, NUL-terminated;
  // the first is never a digit. buffer holds at least n + 1 bytes.
  static void cpim_GenerateRandomId(char* buffer, unsigned n);

  // The largest body taken: the setting "cpim.max_body".
  static unsigned MaxBody();

 private:
  class Writer;

  int StoreAddress(CPIMHeaderArray* head, const char* uri, const char* displayName);
  int StoreSubject(const char* text, size_t textLen, const char* language, size_t languageLen);
  int StoreImdnHeader(const char* name, const char* value);
  static int AppendNameValue(CPIMNameValue** list, const char* name, size_t nameLen, const char* value,
                             size_t valueLen);
  static int StoreMimeHeader(MimeHeaders* headers, const char* name, const char* value);
  static void FreeMimeHeaders(MimeHeaders* headers);

  int WriteMessage(Writer& out);

  int ParseHeaderLine(const char* line, size_t len);
  int ParseImdnHeader(const char* name, const char* value, size_t vlen);
  static int ParseUriHeader(const char* value, size_t len, char* displayName, char* uri);
  int ParseNsHeader(const char* value, size_t len);
  int ParseMimeHeaders(const char* text, size_t begin, size_t end, MimeHeaders* headers, bool top);
  int ParseSingleBody(const char* text, size_t begin, size_t end);
  int ParseMultipart(const char* text, size_t begin, size_t end);

  const MimeHeaders* HeadersAt(int index) const;

  CPIM_CONTAINER m_stContainer;
};
