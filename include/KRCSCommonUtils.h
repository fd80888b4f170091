/* Copy and release functions of the interface records, the releasers of the
 * chat command records, and identifier helpers. They keep no state and
 * touch nothing but their arguments, so any thread may call them on records
 * no other thread uses at the same time.
 *
 * Copies are all or nothing: a copy either holds every part of its source
 * or is not made at all (NULL, or 0). Every block is allocated with the
 * platform's __malloc/__strdup and released with __free. */
#ifndef KRCS_COMMON_UTILS_H
#define KRCS_COMMON_UTILS_H

#include <stdint.h>

#include "KRCSRecords.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The command record of the task frame (defined with the task frame). */
struct RcsEvtData;

/* Deep-copies an array of count participants (display name, URI, state).
 * Returns the new array (release with KRCS_FreeParticipantList), or NULL for
 * a NULL list, a count of 0 or no memory. */
KRCS_API KRCS_PARTICIPANT* KRCS_CopyParticipantList(const KRCS_PARTICIPANT* list, uint32_t count);
/* Copies the present, non-empty identifier strings of source into target,
 * which should hold no strings of its own (fields the source lacks are left
 * as they are). Returns 1; 0 for a NULL argument or no memory, when target
 * is left unchanged. */
KRCS_API int KRCS_CopyIdHeaderInfo(KRCS_ID_HEADER_INFO* target, const KRCS_ID_HEADER_INFO* source);
/* Deep-copies an inline content; the byte buffer is copied by iContentLen.
 * Returns the copy (release with KRCS_FreeContent), or NULL. */
KRCS_API KRCS_CONTENT* KRCS_CopyContent(const KRCS_CONTENT* content);
/* Deep-copies a file record (six strings and the start offset).
 * Returns the copy (release with KRCS_FreeFileInfo), or NULL. */
KRCS_API KRCS_FILE* KRCS_CopyFileInfo(const KRCS_FILE* file);
/* Deep-copies a content description with its text, inline content and file.
 * Returns the copy (release with KRCS_FreeContentInfo), or NULL. */
KRCS_API KRCS_CONTENT_INFO* KRCS_CopyContentInfo(const KRCS_CONTENT_INFO* info);
/* Deep-copies session creation data; a record without participants cannot
 * be copied. Returns the copy (release with KRCS_FreeSessionCreationInfo), or NULL. */
KRCS_API KRCS_SESSION_CREATION_INFO* KRCS_CopySessionCreationInfo(const KRCS_SESSION_CREATION_INFO* info);

/* Releases the strings of count participants and the array; NULL is accepted.
 * Returns nothing. */
KRCS_API void KRCS_FreeParticipantList(KRCS_PARTICIPANT* list, uint32_t count);
/* Releases the three identifier strings and sets them to NULL, not the record
 * itself (it is usually embedded); NULL is accepted. Returns nothing. */
KRCS_API void KRCS_FreeIdHeaderInfo(KRCS_ID_HEADER_INFO* info);
/* Releases an inline content with its strings and byte buffer; NULL is
 * accepted. Returns nothing. */
KRCS_API void KRCS_FreeContent(KRCS_CONTENT* content);
/* Releases a file record with its six strings; NULL is accepted.
 * Returns nothing. */
KRCS_API void KRCS_FreeFileInfo(KRCS_FILE* file);
/* Releases a content description with its text, inline content and file;
 * NULL is accepted. Returns nothing. */
KRCS_API void KRCS_FreeContentInfo(KRCS_CONTENT_INFO* info);
/* Releases session creation data with its strings, headers and participants;
 * NULL is accepted. Returns nothing. */
KRCS_API void KRCS_FreeSessionCreationInfo(KRCS_SESSION_CREATION_INFO* info);
/* Releases a session description with its strings, headers and participants;
 * NULL is accepted. Returns nothing. */
KRCS_API void KRCS_FreeSessionInfo(KRCS_SESSION_INFO* info);

/* Releases a create-session command record: the creation copy of word 6, the
 * first-message copy of word 7, then the record; NULL is accepted. Returns nothing. */
KRCS_API void KRCS_FreeIMEventData(struct RcsEvtData* rec);
/* Releases an add-participants command record: the participant copy of word 4
 * (count in word 5), then the record; NULL is accepted. Returns nothing. */
KRCS_API void KRCS_FreeAddParticipantsEventData(struct RcsEvtData* rec);
/* Releases a send-text command record: the text copy of word 4, then the
 * record; NULL is accepted. Returns nothing. */
KRCS_API void KRCS_FreeSendTextMessageEventData(struct RcsEvtData* rec);
/* Releases a send-multimedia command record: the content copy of word 4, then
 * the record; NULL is accepted. Returns nothing. */
KRCS_API void KRCS_FreeMMMessageEventData(struct RcsEvtData* rec);
/* Releases a send-display-status command record: the message-id copy of
 * word 4, then the record; NULL is accepted. Returns nothing. */
KRCS_API void KRCS_FreeSendDisplayEventData(struct RcsEvtData* rec);

/* Writes a random identifier of length characters (15 when length is 0) and a
 * NUL into buffer, which must hold length + 1 bytes; the first character is
 * never a digit. Returns 1, or 0 for a NULL buffer. */
KRCS_API int KRCS_GenerateRandomId(char* buffer, uint32_t length);
/* The part of uri between the first "<" and the next ">" (everything after
 * the "<" when no ">" follows), or a copy of uri when it has no "<".
 * Returns a new string the caller releases with __free; NULL for a NULL or
 * empty uri or no memory. */
KRCS_API char* KRCS_RemoveAngularBrackets(const char* uri);

#ifdef __cplusplus
}
#endif

#endif
