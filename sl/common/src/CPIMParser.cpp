#include "CPIMParser.h"

#include <cstdio>

#include "zu_log.h"
#include "zu_mem.h"
#include "zu_random.h"
#include "zu_settings.h"
#include "zu_string.h"
#include "zu_time.h"

namespace {

constexpr int kModule = 6070;
// The writer's block: at least this size, so that a caller copying the whole
// block never reads past it; a longer message gets a block of its own size.
constexpr size_t kMinBlock = 2048;
// The block size travels in 32 bits.
constexpr size_t kMaxBlock = 0xFFFFFFFFu;
// The largest body when the setting gives none.
constexpr unsigned kDefaultMaxBody = 16777216;
// A received header block (CPIM or MIME) is at most this long: real ones
// are a few hundred bytes, and each line becomes an entry of its own.
constexpr size_t kMaxHeaderBlock = 65536;
// Parts of a received multipart body kept at most.
constexpr int kMaxParts = 64;
// The longest received header value taken (the 300-byte fields), name
// (kMaxName) and namespace prefix (kMaxPrefix); a longer one fails the parse.
constexpr size_t kMaxValue = 299;
constexpr size_t kMaxName = 49;
constexpr size_t kMaxPrefix = 29;
constexpr size_t kMaxImdnPiece = 49;
constexpr size_t kMaxBoundary = 29;

const char kRandomSet[] = "abcdefghijklmn123opq45rs67tuv89wxyz0fgh45op89adegiknqruwzbs";

const char* const kDispositionText[] = {nullptr,          "processing",        "display",
                                        "positive-delivery", "negative-delivery", "delivered"};

bool Empty(const char* s) { return s == nullptr || s[0] == '\0'; }

size_t Len(const char* s) { return s ? __strlen(s) : 0; }

// A value that would end the header line it is written into.
bool HasLineBreak(const char* s) {
  for (; s && *s; ++s)
    if (*s == '\r' || *s == '\n') return true;
  return false;
}

// A header name: printable, no colon, no white space.
bool IsHeaderName(const char* s) {
  if (Empty(s)) return false;
  for (; *s; ++s) {
    unsigned char c = static_cast<unsigned char>(*s);
    if (c <= ' ' || c == ':' || c >= 0x7F) return false;
  }
  return true;
}

bool IsWs(char c) { return c == ' ' || c == '\t'; }

// A received text of len bytes fits a field of size bytes with its NUL.
bool Fits(size_t size, size_t len) { return len < size; }

// Copies at most len bytes of src into a field of size bytes, cut to it.
void CopyField(char* field, size_t size, const char* src, size_t len) {
  size_t n = len < size - 1 ? len : size - 1;
  if (n) __memcpy(field, src, n);
  field[n] = '\0';
}

void CopyField(char* field, size_t size, const char* src) { CopyField(field, size, src, Len(src)); }

template <size_t N>
void CopyField(char (&field)[N], const char* src, size_t len) {
  CopyField(field, N, src, len);
}
template <size_t N>
void CopyField(char (&field)[N], const char* src) {
  CopyField(field, N, src);
}

// Position of needle within [begin, end) of text, or end.
size_t Find(const char* text, size_t begin, size_t end, const char* needle, size_t nlen) {
  if (nlen == 0 || end < begin || end - begin < nlen) return end;
  for (size_t i = begin; i + nlen <= end; ++i)
    if (text[i] == needle[0] && __memcmp(text + i, needle, nlen) == 0) return i;
  return end;
}

size_t FindChar(const char* text, size_t begin, size_t end, char c) {
  for (size_t i = begin; i < end; ++i)
    if (text[i] == c) return i;
  return end;
}

bool EqualsNoCase(const char* a, size_t alen, const char* b) {
  size_t blen = __strlen(b);
  if (alen != blen) return false;
  for (size_t i = 0; i < alen; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool Equals(const char* a, size_t alen, const char* b) {
  return alen == __strlen(b) && (alen == 0 || __memcmp(a, b, alen) == 0);
}

template <typename T>
T* NewEntry() {
  T* e = static_cast<T*>(__malloc(sizeof(T)));
  if (e) __memset(e, 0, sizeof(T));
  return e;
}

int MapContentType(const char* text) {
  if (__stricmp(text, "text/plain") == 0) return CONTENT_TYPE_TEXT_PLAIN;
  if (__stricmp(text, "message/imdn+xml") == 0) return CONTENT_TYPE_IMDN_XML;
  if (__stricmp(text, "application/im-iscomposing+xml") == 0) return CONTENT_TYPE_ISCOMPOSING_XML;
  if (__stricmp(text, "multipart/mixed") == 0) return CONTENT_TYPE_MULTIPART_MIXED;
  if (__stricmp(text, "image/jpeg") == 0) return CONTENT_TYPE_IMAGE_JPEG;
  return CONTENT_TYPE_OTHER;
}

const char* ContentTypeText(const MimeHeaders& h) {
  switch (h.m_eContentType) {
    case CONTENT_TYPE_TEXT_PLAIN: return "text/plain";
    case CONTENT_TYPE_IMDN_XML: return "message/imdn+xml";
    case CONTENT_TYPE_ISCOMPOSING_XML: return "application/im-iscomposing+xml";
    case CONTENT_TYPE_MULTIPART_MIXED: return "multipart/mixed";
    case CONTENT_TYPE_IMAGE_JPEG: return "image/jpeg";
    default: return h.m_arrContentTypeText;
  }
}

// The slot value of a Disposition-Notification text: the first of these
// texts it contains.
int MapDisposition(const char* value) {
  if (__strstr(value, "negative-delivery")) return CPIM_DISPOSITION_NEGATIVE_DELIVERY;
  if (__strstr(value, "positive-delivery")) return CPIM_DISPOSITION_POSITIVE_DELIVERY;
  if (__strstr(value, "processing")) return CPIM_DISPOSITION_PROCESSING;
  if (__strstr(value, "display")) return CPIM_DISPOSITION_DISPLAY;
  if (__strstr(value, "delivered")) return CPIM_DISPOSITION_DELIVERED;
  return CPIM_DISPOSITION_FREE;
}

void FreeNameValues(CPIMNameValue* list) {
  while (list) {
    CPIMNameValue* next = list->m_pNext;
    __free(list);
    list = next;
  }
}

const char* FindNameValue(const CPIMNameValue* list, const char* name) {
  for (; list; list = list->m_pNext)
    if (__strcmp(list->m_arrName, name) == 0) return list->m_arrValue;
  return nullptr;
}

// Trims spaces and tabs at both ends of [*begin, *end).
void Trim(const char* text, size_t* begin, size_t* end) {
  while (*begin < *end && IsWs(text[*begin])) ++*begin;
  while (*end > *begin && IsWs(text[*end - 1])) --*end;
}

}  // namespace

// Bounded appends into the writer's block. Without a block it only counts,
// which sizes the block before the real pass.
class CPIMParser::Writer {
 public:
  Writer(char* buffer, size_t capacity) : m_pBuf(buffer), m_cap(capacity) {}
  void Put(const char* s, size_t n) {
    if (m_pBuf && m_len + 1 < m_cap) {
      size_t room = m_cap - 1 - m_len;
      __memcpy(m_pBuf + m_len, s, n < room ? n : room);
    }
    m_len += n;
    if (m_pBuf) m_pBuf[m_len < m_cap ? m_len : m_cap - 1] = '\0';
  }
  void Put(const char* s) { Put(s, __strlen(s)); }
  void Line(const char* name, const char* value) {
    Put(name);
    Put(": ");
    Put(value);
    Put("\r\n");
  }
  // name: [display name " "]"<" uri ">"
  void Address(const char* name, const char* displayName, const char* uri) {
    Put(name);
    Put(": ");
    if (!Empty(displayName)) {
      Put(displayName);
      Put(" ");
    }
    Put("<");
    Put(uri);
    Put(">\r\n");
  }
  size_t Length() const { return m_len; }

 private:
  char* m_pBuf;
  size_t m_cap;
  size_t m_len = 0;
};

CPIMParser::CPIMParser() { __memset(&m_stContainer, 0, sizeof m_stContainer); }

CPIMParser::~CPIMParser() { CPIMParser_Reset(); }

int CPIMParser::CPIMParser_Init() {
  CPIMParser_Reset();
  return 0;
}

void CPIMParser::FreeMimeHeaders(MimeHeaders* headers) { FreeNameValues(headers->m_pOtherHeaders); }

void CPIMParser::CPIMParser_Reset() {
  CPIM_CONTAINER& c = m_stContainer;
  for (CPIMHeaderArray* list : {c.m_stTo.m_pNext, c.m_stCc.m_pNext}) {
    while (list) {
      CPIMHeaderArray* next = list->m_pNext;
      __free(list);
      list = next;
    }
  }
  for (CPIMSubjectHeader* s = c.m_stSubject.m_pNext; s;) {
    CPIMSubjectHeader* next = s->m_pNext;
    __free(s);
    s = next;
  }
  FreeNameValues(c.m_pOtherHeaders);
  for (CPIMRouteEntry* r = c.m_pRecordRoutes; r;) {
    CPIMRouteEntry* next = r->m_pNext;
    __free(r);
    r = next;
  }
  FreeNameValues(c.m_pOtherImdnHeaders);
  FreeNameValues(c.m_stNamespaces.m_pHeaders);
  for (CPIMNamespace* ns = c.m_stNamespaces.m_pNext; ns;) {
    CPIMNamespace* next = ns->m_pNext;
    FreeNameValues(ns->m_pHeaders);
    __free(ns);
    ns = next;
  }
  FreeMimeHeaders(&c.m_stMimeHeaders);
  __free(c.m_pBody);
  for (node* p = c.m_pParts; p;) {
    node* next = p->m_pNext;
    FreeMimeHeaders(&p->m_stHeaders);
    __free(p->m_pBody);
    __free(p);
    p = next;
  }
  __memset(&c, 0, sizeof c);
}

// ---------------------------------------------------------------- setters

int CPIMParser::StoreAddress(CPIMHeaderArray* head, const char* uri, const char* displayName) {
  CPIMHeaderArray* e = head;
  CPIMHeaderArray* last = head;
  while (e && e->m_bUsed) {
    last = e;
    e = e->m_pNext;
  }
  if (!e) {
    e = NewEntry<CPIMHeaderArray>();
    if (!e) return -1;
    last->m_pNext = e;
  }
  CopyField(e->m_arrUri, uri);
  if (displayName) CopyField(e->m_arrDisplayName, displayName);
  e->m_bUsed = 1;
  return 0;
}

int CPIMParser::AppendNameValue(CPIMNameValue** list, const char* name, size_t nameLen, const char* value,
                                size_t valueLen) {
  CPIMNameValue* e = NewEntry<CPIMNameValue>();
  if (!e) return -1;
  CopyField(e->m_arrName, name, nameLen);
  CopyField(e->m_arrValue, value, valueLen);
  while (*list) list = &(*list)->m_pNext;
  *list = e;
  return 0;
}

int CPIMParser::CPIMParser_SetCPIMHeader(const char* name, const char* value, const char* displayName) {
  if (Empty(name) || Empty(value)) return -1;
  if (!IsHeaderName(name) || HasLineBreak(value) || HasLineBreak(displayName)) {
    zuLogModuleEventSimple(4, kModule, __FILE__, __LINE__, "<CPIMParser> SetCPIMHeader refused %s", name);
    return -1;
  }
  CPIM_CONTAINER& c = m_stContainer;
  if (__strcmp(name, "From") == 0) {
    CopyField(c.m_arrFromUri, value);
    if (displayName) CopyField(c.m_arrFromDisplayName, displayName);
  } else if (__strcmp(name, "To") == 0) {
    StoreAddress(&c.m_stTo, value, displayName);
  } else if (__strcmp(name, "cc") == 0) {
    StoreAddress(&c.m_stCc, value, displayName);
  } else if (__strcmp(name, "Require") == 0) {
    CopyField(c.m_arrRequire, value);
  } else if (__strcmp(name, "DateTime") == 0) {
    CopyField(c.m_arrDateTime, value);
  } else {
    AppendNameValue(&c.m_pOtherHeaders, name, __strlen(name), value, __strlen(value));
  }
  return -1;
}

int CPIMParser::StoreSubject(const char* text, size_t textLen, const char* language, size_t languageLen) {
  CPIMSubjectHeader* e = &m_stContainer.m_stSubject;
  CPIMSubjectHeader* last = e;
  while (e && e->m_bUsed) {
    last = e;
    e = e->m_pNext;
  }
  if (!e) {
    e = NewEntry<CPIMSubjectHeader>();
    if (!e) return -1;
    last->m_pNext = e;
  }
  CopyField(e->m_arrText, text, textLen);
  CopyField(e->m_arrLanguage, language ? language : "", language ? languageLen : 0);
  e->m_bUsed = 1;
  return 0;
}

int CPIMParser::CPIMParser_SetCPIMSubjectHeader(const char* text, const char* language) {
  if (Empty(text) || HasLineBreak(text) || HasLineBreak(language)) return -1;
  if (!Fits(sizeof(CPIMSubjectHeader::m_arrLanguage), Len(language))) return -1;
  return StoreSubject(text, Len(text), language, Len(language));
}

int CPIMParser::CPIMParser_SetImdnNs() {
  CPIM_CONTAINER& c = m_stContainer;
  for (CPIMRouteEntry* r = c.m_pRecordRoutes; r;) {
    CPIMRouteEntry* next = r->m_pNext;
    __free(r);
    r = next;
  }
  FreeNameValues(c.m_pOtherImdnHeaders);
  __memset(c.m_arrDisposition, 0, sizeof c.m_arrDisposition);
  c.m_arrMessageId[0] = c.m_arrOriginalTo[0] = c.m_arrImdnRoute[0] = '\0';
  c.m_pRecordRoutes = nullptr;
  c.m_pOtherImdnHeaders = nullptr;
  c.m_bImdnNs = 1;
  return 0;
}

int CPIMParser::StoreImdnHeader(const char* name, const char* value) {
  CPIM_CONTAINER& c = m_stContainer;
  if (__strcmp(name, "Disposition-Notification") == 0) {
    int slot = 0;
    while (slot < CPIM_DISPOSITION_SLOTS && c.m_arrDisposition[slot] != CPIM_DISPOSITION_FREE) ++slot;
    if (slot == CPIM_DISPOSITION_SLOTS) return -1;
    int kind = MapDisposition(value);
    if (kind == CPIM_DISPOSITION_FREE) return -1;
    c.m_arrDisposition[slot] = kind;
    return 0;
  }
  if (__strcmp(name, "Message-ID") == 0) {
    CopyField(c.m_arrMessageId, value);
  } else if (__strcmp(name, "IMDN-Route") == 0) {
    CopyField(c.m_arrImdnRoute, value);
  } else if (__strcmp(name, "Original-To") == 0) {
    CopyField(c.m_arrOriginalTo, value);
  } else if (__strcmp(name, "IMDN-Record-Route") == 0) {
    CPIMRouteEntry* e = NewEntry<CPIMRouteEntry>();
    if (e) {
      CopyField(e->m_arrValue, value);
      CPIMRouteEntry** tail = &c.m_pRecordRoutes;
      while (*tail) tail = &(*tail)->m_pNext;
      *tail = e;
    }
  } else {
    AppendNameValue(&c.m_pOtherImdnHeaders, name, __strlen(name), value, __strlen(value));
  }
  return -1;
}

int CPIMParser::CPIMParser_SetImdnNsHeader(const char* name, const char* value) {
  if (!IsHeaderName(name) || Empty(value) || HasLineBreak(value)) return -1;
  return StoreImdnHeader(name, value);
}

int CPIMParser::CPIMParser_SetCustomNs(const char* prefix, const char* uri) {
  if (!IsHeaderName(prefix) || __strchr(prefix, '.') || Empty(uri) || HasLineBreak(uri)) return -1;
  CPIMNamespace* e = &m_stContainer.m_stNamespaces;
  CPIMNamespace* last = e;
  while (e && e->m_bUsed) {
    last = e;
    e = e->m_pNext;
  }
  if (!e) {
    e = NewEntry<CPIMNamespace>();
    if (!e) return -1;
    last->m_pNext = e;
  }
  CopyField(e->m_arrPrefix, prefix);
  CopyField(e->m_arrUri, uri);
  e->m_bUsed = 1;
  return 0;
}

int CPIMParser::CPIMParser_SetCustomNsHeader(const char* prefix, const char* name, const char* value) {
  if (Empty(prefix) || !IsHeaderName(name) || !value || HasLineBreak(value)) return -1;
  for (CPIMNamespace* ns = &m_stContainer.m_stNamespaces; ns; ns = ns->m_pNext)
    if (ns->m_bUsed && __strcmp(ns->m_arrPrefix, prefix) == 0)
      return AppendNameValue(&ns->m_pHeaders, name, __strlen(name), value, __strlen(value));
  return -1;
}

int CPIMParser::CPIMParser_InitMimeBody() { return 0; }

int CPIMParser::StoreMimeHeader(MimeHeaders* h, const char* name, const char* value) {
  if (__strcmp(name, "Content-Disposition") == 0) {
    if (__strcmp(value, "notification") != 0) return -1;
    h->m_iContentDisposition = 1;
    return 0;
  }
  if (__strcmp(name, "Content-Type") == 0) {
    h->m_eContentType = MapContentType(value);
    if (h->m_eContentType == CONTENT_TYPE_OTHER) CopyField(h->m_arrContentTypeText, value);
    return h->m_eContentType == CONTENT_TYPE_ISCOMPOSING_XML ? -1 : 0;
  }
  if (__strcmp(name, "Content-ID") == 0) {
    CopyField(h->m_arrContentId, value);
  } else if (__strcmp(name, "Content-Transfer-Encoding") == 0) {
    CopyField(h->m_arrContentTransferEncoding, value);
  } else if (__strcmp(name, "Content-Description") == 0) {
    CopyField(h->m_arrContentDescription, value);
  } else if (__strcmp(name, "Content-Length") == 0) {
    return -1;  // the body setter supplies it
  } else {
    return AppendNameValue(&h->m_pOtherHeaders, name, __strlen(name), value, __strlen(value));
  }
  return 0;
}

int CPIMParser::CPIMParser_SetMimeHeader(const char* name, const char* value, int index) {
  if (index != 0 || !IsHeaderName(name) || !value || HasLineBreak(value)) return -1;
  return StoreMimeHeader(&m_stContainer.m_stMimeHeaders, name, value);
}

unsigned CPIMParser::MaxBody() {
  const char* text = zuDplGetSetting("cpim.max_body");
  unsigned long long n = 0;
  bool ok = text && *text;
  for (; ok && *text; ++text) {
    ok = *text >= '0' && *text <= '9';
    n = n * 10 + static_cast<unsigned>(*text - '0');
    if (n > 0xFFFFFFFFull) ok = false;
  }
  return ok && n ? static_cast<unsigned>(n) : kDefaultMaxBody;
}

int CPIMParser::CPIMParser_SetMimeBody(const char* data, unsigned length, int index) {
  if (index != 0) return -1;
  CPIM_CONTAINER& c = m_stContainer;
  __free(c.m_pBody);
  c.m_pBody = nullptr;
  if (data && length) {
    if (length > MaxBody()) {
      zuLogModuleEventSimple(4, kModule, __FILE__, __LINE__, "<CPIMParser> body of %u bytes above the maximum",
                             length);
      c.m_uBodyLen = 0;
      c.m_stMimeHeaders.m_uContentLength = 0;
      return -1;
    }
    c.m_pBody = static_cast<unsigned char*>(__malloc(length));
    if (!c.m_pBody) {
      c.m_uBodyLen = 0;
      c.m_stMimeHeaders.m_uContentLength = 0;
      return -1;
    }
    __memcpy(c.m_pBody, data, length);
  }
  c.m_uBodyLen = length;
  c.m_stMimeHeaders.m_uContentLength = length;
  c.m_stMimeHeaders.m_bContentLengthSet = 1;
  return 0;
}

// ---------------------------------------------------------------- writer

void CPIMParser::cpim_GenerateRandomId(char* buffer, unsigned n) {
  if (!buffer) return;
  if (n == 0) n = 15;
  if (n > 127) n = 127;
  __srand(static_cast<unsigned>(zuDplGetTimeInMilliSeconds()));
  const unsigned setLen = sizeof kRandomSet - 1;
  for (unsigned i = 0; i < n; ++i) {
    char ch;
    do {
      ch = kRandomSet[zuDplRandomBelow(setLen)];
    } while (i == 0 && ch >= '0' && ch <= '9');
    buffer[i] = ch;
  }
  buffer[n] = '\0';
}

int CPIMParser::WriteMessage(Writer& out) {
  const CPIM_CONTAINER& c = m_stContainer;
  if (Empty(c.m_arrFromUri)) return 1;

  out.Address("From", c.m_arrFromDisplayName, c.m_arrFromUri);
  for (const CPIMHeaderArray* e = &c.m_stTo; e; e = e->m_pNext) out.Address("To", e->m_arrDisplayName, e->m_arrUri);
  for (const CPIMHeaderArray* e = &c.m_stCc; e && !Empty(e->m_arrUri); e = e->m_pNext)
    out.Address("cc", e->m_arrDisplayName, e->m_arrUri);
  for (const CPIMSubjectHeader* s = &c.m_stSubject; s && !Empty(s->m_arrText); s = s->m_pNext) {
    out.Put("Subject: ");
    if (!Empty(s->m_arrLanguage)) {
      out.Put(";lang=");
      out.Put(s->m_arrLanguage);
      out.Put(" ");
    }
    out.Put(s->m_arrText);
    out.Put("\r\n");
  }
  if (!Empty(c.m_arrRequire)) out.Line("Require", c.m_arrRequire);

  if (c.m_bImdnNs) {
    out.Line("NS", "imdn <urn:ietf:params:imdn>");
    if (Empty(c.m_arrMessageId)) return 4;
    out.Line("imdn.Message-ID", c.m_arrMessageId);
    if (!Empty(c.m_arrOriginalTo)) out.Line("imdn.Original-To", c.m_arrOriginalTo);
    if (!Empty(c.m_arrImdnRoute)) out.Line("imdn.IMDN-Route", c.m_arrImdnRoute);
    for (const CPIMRouteEntry* r = c.m_pRecordRoutes; r; r = r->m_pNext) out.Line("imdn.IMDN-Record-Route", r->m_arrValue);
    if (c.m_arrDisposition[0] != CPIM_DISPOSITION_FREE) {
      // Two spaces after the colon: the form peers have always received.
      out.Put("imdn.Disposition-Notification:  ");
      for (int i = 0; i < CPIM_DISPOSITION_SLOTS && c.m_arrDisposition[i] != CPIM_DISPOSITION_FREE; ++i) {
        if (i) out.Put(", ");
        out.Put(kDispositionText[c.m_arrDisposition[i]]);
      }
      out.Put("\r\n");
    }
    for (const CPIMNameValue* h = c.m_pOtherImdnHeaders; h; h = h->m_pNext) {
      out.Put("imdn.");
      out.Line(h->m_arrName, h->m_arrValue);
    }
  }

  if (c.m_stNamespaces.m_bUsed) {
    for (const CPIMNamespace* ns = &c.m_stNamespaces; ns && ns->m_bUsed; ns = ns->m_pNext) {
      if (Empty(ns->m_arrPrefix) || Empty(ns->m_arrUri) || !ns->m_pHeaders) break;
      out.Put("NS: ");
      out.Put(ns->m_arrPrefix);
      out.Put(" <");
      out.Put(ns->m_arrUri);
      out.Put(">\r\n");
      for (const CPIMNameValue* h = ns->m_pHeaders; h; h = h->m_pNext) {
        out.Put(ns->m_arrPrefix);
        out.Put(".");
        out.Line(h->m_arrName, h->m_arrValue);
      }
    }
  }

  if (!Empty(c.m_arrDateTime)) out.Line("DateTime", c.m_arrDateTime);
  for (const CPIMNameValue* h = c.m_pOtherHeaders; h; h = h->m_pNext) out.Line(h->m_arrName, h->m_arrValue);
  out.Put("\r\n");

  const MimeHeaders& m = c.m_stMimeHeaders;
  if (m.m_uContentLength != 0) {
    char digits[16];
    snprintf(digits, sizeof digits, "%u", m.m_uContentLength);
    out.Line("Content-Length", digits);
  }
  out.Put("Content-Type: ");
  out.Put(ContentTypeText(m));
  if (m.m_eContentType == CONTENT_TYPE_MULTIPART_MIXED) {
    out.Put(";boundary=\"");
    out.Put(c.m_arrBoundary);
    out.Put("\"");
  }
  out.Put("\r\n");
  if (m.m_iContentDisposition == 1) out.Line("Content-Disposition", "notification");

  // Without body bytes the text ends after the MIME headers: a file follows
  // it on the channel, after the empty line its sender adds.
  if (!c.m_pBody || c.m_uBodyLen == 0) return 9;
  out.Put("\r\n");
  out.Put(reinterpret_cast<const char*>(c.m_pBody), c.m_uBodyLen);
  out.Put("\r\n");
  return 0;
}

int CPIMParser::CPIMParser_GenerateCPIMString(char** text, unsigned* size) {
  if (!text || !size) return -1;
  *text = nullptr;
  *size = 0;
  CPIM_CONTAINER& c = m_stContainer;
  if (c.m_stMimeHeaders.m_eContentType == CONTENT_TYPE_MULTIPART_MIXED && Empty(c.m_arrBoundary))
    cpim_GenerateRandomId(c.m_arrBoundary, 14);

  Writer sizing(nullptr, 0);
  WriteMessage(sizing);
  size_t block = sizing.Length() + 1 > kMinBlock ? sizing.Length() + 1 : kMinBlock;
  if (block > kMaxBlock) {
    // Cutting the text would send a body shorter than its Content-Length.
    zuLogModuleEventSimple(4, kModule, __FILE__, __LINE__, "<CPIMParser> message of %u bytes too long",
                           static_cast<unsigned>(sizing.Length()));
    return -1;
  }
  char* buffer = static_cast<char*>(__malloc(block));
  if (!buffer) return -1;
  __memset(buffer, 0, block);
  *text = buffer;
  *size = static_cast<unsigned>(block);
  Writer out(buffer, block);
  int result = WriteMessage(out);
  if (result == 1) zuLogModuleEventSimple(4, kModule, __FILE__, __LINE__, "<CPIMParser> no From URI");
  if (result == 4) zuLogModuleEventSimple(4, kModule, __FILE__, __LINE__, "<CPIMParser> imdn without Message-ID");
  return result;
}

// ---------------------------------------------------------------- reader

// 0 read; 1 not an address (the header is ignored); -1 a display name or
// URI longer than its field.
int CPIMParser::ParseUriHeader(const char* v, size_t len, char* displayName, char* uri) {
  // A display name, when the value does not start with "<": the text before
  // the first space; the URI lies between the next "<" and ">".
  size_t from = 0;
  bool named = false;
  if (len && v[0] != '<') {
    size_t sp = FindChar(v, 0, len, ' ');
    if (sp < len) {
      named = true;
      from = sp;
    }
  }
  size_t lt = FindChar(v, from, len, '<');
  size_t gt = lt < len ? FindChar(v, lt + 1, len, '>') : len;
  if (lt >= len || gt >= len) return 1;
  if (!Fits(sizeof(CPIMHeaderArray::m_arrDisplayName), named ? from : 0) ||
      !Fits(sizeof(CPIMHeaderArray::m_arrUri), gt - lt - 1))
    return -1;
  displayName[0] = '\0';
  if (named) CopyField(displayName, sizeof(CPIMHeaderArray::m_arrDisplayName), v, from);
  CopyField(uri, sizeof(CPIMHeaderArray::m_arrUri), v + lt + 1, gt - lt - 1);
  return 0;
}

int CPIMParser::ParseNsHeader(const char* v, size_t len) {
  if (Find(v, 0, len, "imdn <urn:ietf:params:imdn>", 27) < len) {
    m_stContainer.m_bImdnNs = 1;
    return 0;
  }
  size_t lt = FindChar(v, 0, len, '<');
  size_t gt = lt < len ? FindChar(v, lt + 1, len, '>') : len;
  if (lt >= len || gt >= len) return 0;
  size_t pend = lt;
  while (pend > 0 && IsWs(v[pend - 1])) --pend;
  if (pend == 0 || gt == lt + 1) return 0;
  char prefix[kMaxPrefix + 1];
  char uri[sizeof(CPIMNamespace::m_arrUri)];
  if (!Fits(sizeof prefix, pend) || !Fits(sizeof uri, gt - lt - 1)) return -1;
  CopyField(prefix, sizeof prefix, v, pend);
  CopyField(uri, sizeof uri, v + lt + 1, gt - lt - 1);
  CPIMParser_SetCustomNs(prefix, uri);
  return 0;
}

int CPIMParser::ParseImdnHeader(const char* name, const char* value, size_t vlen) {
  if (__strcmp(name, "Disposition-Notification") != 0) {
    const CPIM_CONTAINER& c = m_stContainer;
    size_t field = sizeof(CPIMNameValue::m_arrValue);
    if (__strcmp(name, "Message-ID") == 0) field = sizeof c.m_arrMessageId;
    if (__strcmp(name, "IMDN-Route") == 0) field = sizeof c.m_arrImdnRoute;
    if (__strcmp(name, "Original-To") == 0) field = sizeof c.m_arrOriginalTo;
    if (__strcmp(name, "IMDN-Record-Route") == 0) field = sizeof(CPIMRouteEntry::m_arrValue);
    if (!Fits(field, vlen)) return -1;
    char val[kMaxValue + 1];
    CopyField(val, sizeof val, value, vlen);
    StoreImdnHeader(name, val);
    return 0;
  }
  // One value per comma-separated piece, white space around it ignored.
  size_t pos = 0;
  while (pos <= vlen) {
    size_t comma = FindChar(value, pos, vlen, ',');
    size_t pb = pos, pe = comma;
    Trim(value, &pb, &pe);
    if (pe > pb) {
      char piece[kMaxImdnPiece + 1];
      if (!Fits(sizeof piece, pe - pb)) return -1;
      CopyField(piece, sizeof piece, value + pb, pe - pb);
      StoreImdnHeader(name, piece);
    }
    pos = comma + 1;
  }
  return 0;
}

int CPIMParser::ParseHeaderLine(const char* line, size_t len) {
  size_t colon = FindChar(line, 0, len, ':');
  if (len < 2 || colon >= len || colon == 0) return -1;
  // A NUL would end the stored text early: the value would be cut.
  if (FindChar(line, 0, len, '\0') < len) return -1;
  size_t vb = colon + 1, ve = len;
  Trim(line, &vb, &ve);
  const char* value = line + vb;
  const size_t vlen = ve - vb;
  CPIM_CONTAINER& c = m_stContainer;

  size_t dot = FindChar(line, 0, colon, '.');
  if (dot < colon) {
    char prefix[kMaxPrefix + 1];
    char name[kMaxName + 1];
    char val[kMaxValue + 1];
    if (!Fits(sizeof prefix, dot) || !Fits(sizeof name, colon - dot - 1)) return -1;
    CopyField(prefix, sizeof prefix, line, dot);
    CopyField(name, sizeof name, line + dot + 1, colon - dot - 1);
    if (name[0] == '\0') return 0;
    if (__strcmp(prefix, "imdn") == 0) return ParseImdnHeader(name, value, vlen);
    if (!Fits(sizeof val, vlen)) return -1;
    CopyField(val, sizeof val, value, vlen);
    CPIMParser_SetCustomNsHeader(prefix, name, val);
    return 0;
  }
  if (!Fits(kMaxName + 1, colon)) return -1;

  if (EqualsNoCase(line, colon, "From")) {
    if (ParseUriHeader(value, vlen, c.m_arrFromDisplayName, c.m_arrFromUri) < 0) return -1;
  } else if (EqualsNoCase(line, colon, "To") || EqualsNoCase(line, colon, "cc")) {
    char dn[sizeof(CPIMHeaderArray::m_arrDisplayName)] = "";
    char uri[sizeof(CPIMHeaderArray::m_arrUri)] = "";
    int r = ParseUriHeader(value, vlen, dn, uri);
    if (r < 0) return -1;
    if (r == 0 && StoreAddress(EqualsNoCase(line, colon, "To") ? &c.m_stTo : &c.m_stCc, uri, dn) != 0) return -1;
  } else if (EqualsNoCase(line, colon, "Subject")) {
    size_t eq = FindChar(value, 0, vlen, '=');
    if (eq < vlen) {
      size_t sp = FindChar(value, eq + 1, vlen, ' ');
      size_t langLen = sp - eq - 1;
      size_t tb = sp < vlen ? sp + 1 : vlen;
      if (!Fits(sizeof c.m_stSubject.m_arrLanguage, langLen) || !Fits(sizeof c.m_stSubject.m_arrText, vlen - tb))
        return -1;
      if (tb < vlen) StoreSubject(value + tb, vlen - tb, value + eq + 1, langLen);
    } else if (vlen) {
      if (!Fits(sizeof c.m_stSubject.m_arrText, vlen)) return -1;
      StoreSubject(value, vlen, nullptr, 0);
    }
  } else if (EqualsNoCase(line, colon, "Require")) {
    if (!Fits(sizeof c.m_arrRequire, vlen)) return -1;
    CopyField(c.m_arrRequire, value, vlen);
  } else if (EqualsNoCase(line, colon, "DateTime")) {
    if (!Fits(sizeof c.m_arrDateTime, vlen)) return -1;
    CopyField(c.m_arrDateTime, value, vlen);
  } else if (EqualsNoCase(line, colon, "NS")) {
    return ParseNsHeader(value, vlen);
  } else {
    if (!Fits(sizeof(CPIMNameValue::m_arrValue), vlen)) return -1;
    AppendNameValue(&c.m_pOtherHeaders, line, colon, value, vlen);
  }
  return 0;
}

// Reads the MIME header lines of [begin, end) (which ends just after the last
// line's CRLF). A line that is not a header ends them without failing; a
// value that does not fit its field fails (-1).
int CPIMParser::ParseMimeHeaders(const char* text, size_t begin, size_t end, MimeHeaders* h, bool top) {
  if (end - begin > kMaxHeaderBlock) return -1;
  size_t pos = begin;
  while (pos < end) {
    size_t cr = FindChar(text, pos, end, '\r');
    size_t len = cr - pos;
    size_t colon = FindChar(text, pos, pos + len, ':');
    if (len < 2 || colon >= pos + len || colon == pos) break;
    if (FindChar(text, pos, pos + len, '\0') < pos + len) return -1;
    const char* name = text + pos;
    size_t nameLen = colon - pos;
    if (!Fits(kMaxName + 1, nameLen)) return -1;
    size_t vb = colon + 1, ve = pos + len;
    Trim(text, &vb, &ve);
    char value[kMaxValue + 1];
    if (!Fits(sizeof value, ve - vb)) return -1;
    CopyField(value, sizeof value, text + vb, ve - vb);
    pos = cr + 2 < end ? cr + 2 : end;

    if (Equals(name, nameLen, "Content-Type")) {
      char* semi = __strchr(value, ';');
      if (semi) {
        *semi = '\0';
        size_t tl = __strlen(value);
        while (tl && IsWs(value[tl - 1])) value[--tl] = '\0';
        StoreMimeHeader(h, "Content-Type", value);
        const char* eq = __strchr(semi + 1, '=');
        if (top && eq) {
          const char* b = eq + 1;
          const char* e;
          if (*b == '"') {
            ++b;
            e = __strchr(b, '"');
            if (!e) e = b + __strlen(b);
          } else {
            // An unquoted boundary is a token: it ends at white space or ";".
            e = b;
            while (*e && *e != ';' && !IsWs(*e)) ++e;
          }
          size_t bl = static_cast<size_t>(e - b);
          if (!Fits(sizeof m_stContainer.m_arrBoundary, bl)) return -1;
          CopyField(m_stContainer.m_arrBoundary, b, bl);
        }
        if (top && h->m_eContentType == CONTENT_TYPE_MULTIPART_MIXED) m_stContainer.m_bMultipart = 1;
      } else {
        StoreMimeHeader(h, "Content-Type", value);
      }
    } else if (Equals(name, nameLen, "Content-Length")) {
      // Digits only; anything else leaves the length unknown. A length past
      // 32 bits is kept as the largest, which no maximum body admits.
      const char* d = value;
      unsigned long long n = 0;
      bool ok = *d != '\0';
      for (; *d; ++d) {
        if (*d < '0' || *d > '9') {
          ok = false;
          break;
        }
        if (n <= 0xFFFFFFFFull) n = n * 10 + static_cast<unsigned>(*d - '0');
      }
      if (ok) {
        h->m_uContentLength = n > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned>(n);
        h->m_bContentLengthSet = 1;
      }
    } else if (Equals(name, nameLen, "Content-Transfer-Encoding") || Equals(name, nameLen, "Content-ID") ||
               Equals(name, nameLen, "Content-Description") || Equals(name, nameLen, "Content-Disposition")) {
      char n[kMaxName + 1];
      CopyField(n, sizeof n, name, nameLen);
      StoreMimeHeader(h, n, value);
    } else {
      AppendNameValue(&h->m_pOtherHeaders, name, nameLen, value, __strlen(value));
    }
  }
  return 0;
}

// Where a MIME part's headers end and its body begins, within [begin, end):
// after the first empty line; begin itself when no header block is found.
static size_t BodyStart(const char* text, size_t begin, size_t end, size_t* headersEnd) {
  if (end - begin >= 2 && text[begin] == '\r' && text[begin + 1] == '\n') {
    *headersEnd = begin;
    return begin + 2;
  }
  size_t blank = Find(text, begin, end, "\r\n\r\n", 4);
  if (blank >= end) {
    *headersEnd = begin;
    return begin;
  }
  *headersEnd = blank + 2;
  return blank + 4;
}

int CPIMParser::ParseSingleBody(const char* text, size_t begin, size_t end) {
  CPIM_CONTAINER& c = m_stContainer;
  const MimeHeaders& m = c.m_stMimeHeaders;
  const unsigned maxBody = MaxBody();
  size_t len = end - begin;
  if (m.m_bContentLengthSet && len == 0) {
    // The header of a body carried elsewhere (a file after the header on
    // the media channel): its length is announced, no bytes follow here.
    return 0;
  }
  if (m.m_bContentLengthSet) {
    // The sender said how long its body is: an empty line inside it is
    // text, and a body shorter than announced is a message cut short.
    if (m.m_uContentLength > maxBody || m.m_uContentLength > len) {
      zuLogModuleEventSimple(4, kModule, __FILE__, __LINE__,
                             "<CPIMParser> Content-Length %u refused (%u bytes there, at most %u)",
                             m.m_uContentLength, static_cast<unsigned>(len), maxBody);
      return -1;
    }
    len = m.m_uContentLength;
  } else if (len > maxBody) {
    // Without a length the body runs to the end of what was given.
    zuLogModuleEventSimple(4, kModule, __FILE__, __LINE__, "<CPIMParser> body of %u bytes above %u refused",
                           static_cast<unsigned>(len), maxBody);
    return -1;
  }
  if (len) {
    c.m_pBody = static_cast<unsigned char*>(__malloc(len));
    if (!c.m_pBody) return -1;
    __memcpy(c.m_pBody, text + begin, len);
  }
  c.m_uBodyLen = static_cast<unsigned>(len);
  return 0;
}

int CPIMParser::ParseMultipart(const char* text, size_t begin, size_t end) {
  CPIM_CONTAINER& c = m_stContainer;
  if (end - begin > MaxBody()) {
    zuLogModuleEventSimple(4, kModule, __FILE__, __LINE__, "<CPIMParser> multipart body of %u bytes refused",
                           static_cast<unsigned>(end - begin));
    return -1;
  }
  if (Empty(c.m_arrBoundary)) return 0;
  char delim[kMaxBoundary + 3];
  char close[kMaxBoundary + 5];
  CopyField(delim, "--");
  __strlcat(delim, c.m_arrBoundary, sizeof delim);
  CopyField(close, delim);
  __strlcat(close, "--", sizeof close);
  const size_t dl = __strlen(delim), cl = __strlen(close);
  if (Find(text, begin, end, close, cl) >= end) return 0;

  node** tail = &c.m_pParts;
  size_t pos = Find(text, begin, end, delim, dl);
  for (int count = 0; pos < end && count < kMaxParts; ++count) {
    if (end - pos >= cl && __memcmp(text + pos, close, cl) == 0) break;
    size_t start = pos + dl;
    if (end - start >= 2 && text[start] == '\r' && text[start + 1] == '\n') start += 2;
    size_t next = Find(text, start, end, delim, dl);
    if (next >= end) break;
    size_t headersEnd;
    size_t bodyBegin = BodyStart(text, start, next, &headersEnd);
    if (bodyBegin == start) break;  // no empty line: not a part
    size_t bodyEnd = next;
    if (bodyEnd >= bodyBegin + 2 && text[bodyEnd - 2] == '\r' && text[bodyEnd - 1] == '\n') bodyEnd -= 2;
    if (bodyEnd < bodyBegin) break;
    node* part = NewEntry<node>();
    if (!part) break;
    if (ParseMimeHeaders(text, start, headersEnd, &part->m_stHeaders, false) != 0) {
      FreeMimeHeaders(&part->m_stHeaders);
      __free(part);
      return -1;
    }
    size_t len = bodyEnd - bodyBegin;
    if (len) {
      part->m_pBody = static_cast<unsigned char*>(__malloc(len));
      if (!part->m_pBody) {
        FreeMimeHeaders(&part->m_stHeaders);
        __free(part);
        break;
      }
      __memcpy(part->m_pBody, text + bodyBegin, len);
    }
    part->m_uBodyLen = static_cast<unsigned>(len);
    *tail = part;
    tail = &part->m_pNext;
    pos = next;
  }
  return 0;
}

int CPIMParser::CPIMParser_ParseCPIMString(const char* text, unsigned length) {
  CPIMParser_Reset();
  if (!text) return 0;
  if (length < 2) return -1;

  // The CPIM headers end at the first empty line; without one there are none.
  size_t blank = Find(text, 0, length, "\r\n\r\n", 4);
  size_t mimeStart = 0;
  if (blank < length) {
    const size_t blockEnd = blank + 2;
    if (blockEnd > kMaxHeaderBlock) return -1;
    size_t pos = 0;
    while (pos < blockEnd) {
      size_t cr = FindChar(text, pos, blockEnd, '\r');
      if (cr >= blockEnd) return -1;
      if (ParseHeaderLine(text + pos, cr - pos) != 0) return -1;
      pos = cr + 2;
    }
    mimeStart = blank + 4;
  }

  size_t headersEnd;
  size_t bodyBegin = BodyStart(text, mimeStart, length, &headersEnd);
  if (ParseMimeHeaders(text, mimeStart, headersEnd, &m_stContainer.m_stMimeHeaders, true) != 0) return -1;
  if (m_stContainer.m_bMultipart) return ParseMultipart(text, bodyBegin, length);
  return ParseSingleBody(text, bodyBegin, length);
}

// ---------------------------------------------------------------- getters

const char* CPIMParser::CPIMParser_GetCPIMHeaderAtIndex(const char* name, int index) {
  if (!name || index < 0) return nullptr;
  const CPIM_CONTAINER& c = m_stContainer;
  auto nonEmpty = [](const char* s) { return Empty(s) ? nullptr : s; };
  if (__strcmp(name, "From") == 0) return nonEmpty(c.m_arrFromUri);
  if (__strcmp(name, "To") == 0 || __strcmp(name, "cc") == 0) {
    const CPIMHeaderArray* e = name[0] == 'T' ? &c.m_stTo : &c.m_stCc;
    for (int i = 0; e && i < index; ++i) e = e->m_pNext;
    return e && e->m_bUsed ? e->m_arrUri : nullptr;
  }
  if (__strcmp(name, "Subject") == 0) {
    const CPIMSubjectHeader* s = &c.m_stSubject;
    for (int i = 0; s && i < index; ++i) s = s->m_pNext;
    return s && s->m_bUsed ? s->m_arrText : nullptr;
  }
  if (__strcmp(name, "Require") == 0) return nonEmpty(c.m_arrRequire);
  if (__strcmp(name, "DateTime") == 0) return nonEmpty(c.m_arrDateTime);
  return FindNameValue(c.m_pOtherHeaders, name);
}

int CPIMParser::CPIMParser_GetImdnHeaderCount(const char* name) {
  if (!name) return 0;
  const CPIM_CONTAINER& c = m_stContainer;
  int n = 0;
  if (__strcmp(name, "Disposition-Notification") == 0) {
    while (n < CPIM_DISPOSITION_SLOTS && c.m_arrDisposition[n] != CPIM_DISPOSITION_FREE) ++n;
  } else if (__strcmp(name, "IMDN-Record-Route") == 0) {
    for (const CPIMRouteEntry* r = c.m_pRecordRoutes; r; r = r->m_pNext) ++n;
  }
  return n;
}

const char* CPIMParser::CPIMParser_GetImdnNsHeader(const char* name, int index) {
  if (!name) return nullptr;
  const CPIM_CONTAINER& c = m_stContainer;
  if (__strcmp(name, "Disposition-Notification") == 0) {
    if (index < 0 || index >= CPIM_DISPOSITION_SLOTS) return nullptr;
    return kDispositionText[c.m_arrDisposition[index]];
  }
  auto nonEmpty = [](const char* s) { return Empty(s) ? nullptr : s; };
  if (__strcmp(name, "Message-ID") == 0) return nonEmpty(c.m_arrMessageId);
  if (__strcmp(name, "IMDN-Route") == 0) return nonEmpty(c.m_arrImdnRoute);
  if (__strcmp(name, "Original-To") == 0) return nonEmpty(c.m_arrOriginalTo);
  if (__strcmp(name, "IMDN-Record-Route") == 0) {
    const CPIMRouteEntry* r = c.m_pRecordRoutes;
    for (int i = 0; r && i < index; ++i) r = r->m_pNext;
    return index >= 0 && r ? r->m_arrValue : nullptr;
  }
  return FindNameValue(c.m_pOtherImdnHeaders, name);
}

int CPIMParser::CPIMParser_IsMultipart() { return m_stContainer.m_bMultipart; }

int CPIMParser::CPIMParser_GetMultipartCount() {
  if (!m_stContainer.m_bMultipart) return 0;
  int n = 0;
  for (const node* p = m_stContainer.m_pParts; p; p = p->m_pNext) ++n;
  return n;
}

const MimeHeaders* CPIMParser::HeadersAt(int index) const {
  if (index < 0) return nullptr;
  if (!m_stContainer.m_bMultipart) return index == 0 ? &m_stContainer.m_stMimeHeaders : nullptr;
  const node* p = m_stContainer.m_pParts;
  for (int i = 0; p && i < index; ++i) p = p->m_pNext;
  return p ? &p->m_stHeaders : nullptr;
}

char* CPIMParser::GetMimeHeaderValForContentAtIndex(const char* name, int index) {
  const MimeHeaders* h = HeadersAt(index);
  if (!h || !name) return nullptr;
  auto nonEmpty = [](const char* s) -> char* { return Empty(s) ? nullptr : const_cast<char*>(s); };
  if (__strcmp(name, "Content-Type") == 0) return nonEmpty(ContentTypeText(*h));
  if (__strcmp(name, "Content-Disposition") == 0)
    return h->m_iContentDisposition == 1 ? const_cast<char*>("notification") : nullptr;
  if (__strcmp(name, "Content-ID") == 0) return nonEmpty(h->m_arrContentId);
  if (__strcmp(name, "Content-Transfer-Encoding") == 0) return nonEmpty(h->m_arrContentTransferEncoding);
  if (__strcmp(name, "Content-Description") == 0) return nonEmpty(h->m_arrContentDescription);
  if (__strcmp(name, "Content-Length") == 0) {
    char* digits = static_cast<char*>(__malloc(16));
    if (digits) snprintf(digits, 16, "%u", h->m_uContentLength);
    return digits;
  }
  return const_cast<char*>(FindNameValue(h->m_pOtherHeaders, name));
}

char* CPIMParser::GetMimeContentAtIndex(unsigned* length, int index) {
  if (!length) return nullptr;
  *length = 0;
  if (index < 0) return nullptr;
  const CPIM_CONTAINER& c = m_stContainer;
  if (!c.m_bMultipart) {
    if (index != 0) return nullptr;
    *length = c.m_uBodyLen;
    return reinterpret_cast<char*>(c.m_pBody);
  }
  const node* p = c.m_pParts;
  for (int i = 0; p && i < index; ++i) p = p->m_pNext;
  if (!p) return nullptr;
  *length = p->m_uBodyLen;
  return reinterpret_cast<char*>(p->m_pBody);
}

int CPIMParser::CPIMParser_GetCPIMHeaderCount(const char* name) {
  if (!name) return 1;
  const CPIM_CONTAINER& c = m_stContainer;
  int n = 0;
  if (__strcmp(name, "To") == 0 || __strcmp(name, "cc") == 0) {
    for (const CPIMHeaderArray* e = name[0] == 'T' ? &c.m_stTo : &c.m_stCc; e && e->m_bUsed; e = e->m_pNext) ++n;
    return n;
  }
  if (__strcmp(name, "Subject") == 0) {
    for (const CPIMSubjectHeader* s = &c.m_stSubject; s && s->m_bUsed; s = s->m_pNext) ++n;
    return n;
  }
  return 1;
}

int CPIMParser::CPIMParser_IsImdnNameSpace() { return m_stContainer.m_bImdnNs; }

int CPIMParser::CPIMParser_GetCustomNameSpaceNameCount() {
  int n = 0;
  for (const CPIMNamespace* ns = &m_stContainer.m_stNamespaces; ns && ns->m_bUsed; ns = ns->m_pNext) ++n;
  return n;
}

const char* CPIMParser::CPIMParser_GetCustomNameSpaceName(int index) {
  const CPIMNamespace* ns = &m_stContainer.m_stNamespaces;
  for (int i = 0; ns && i < index; ++i) ns = ns->m_pNext;
  return index >= 0 && ns && ns->m_bUsed ? ns->m_arrPrefix : nullptr;
}

const char* CPIMParser::CPIMParser_GetCustomNsHeaderVal(const char* prefix, const char* name) {
  if (!prefix || !name) return nullptr;
  for (const CPIMNamespace* ns = &m_stContainer.m_stNamespaces; ns && ns->m_bUsed; ns = ns->m_pNext)
    if (__strcmp(ns->m_arrPrefix, prefix) == 0) return FindNameValue(ns->m_pHeaders, name);
  return nullptr;
}
