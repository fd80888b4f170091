// Copy and release functions of the interface records.
//
// The copies run on host threads (the exported front copies what the host
// passes before the call returns) and the releases mostly on the task; the
// functions hold no state, so they need no locks.
//
// Every copy is all or nothing: it builds into a zero-filled record and, when
// any allocation fails, releases what it built with the matching release
// function. A half copy handed on as a success would make the task act on a
// message without its content or a chat without its participants.

#include "KRCSCommonUtils.h"

#include <cstddef>
#include <cstdint>
#include <new>

#include "KRCSRecordHelpers.h"
#include "RcsEvtData.h"
#include "zu_log.h"
#include "zu_mem.h"
#include "zu_random.h"
#include "zu_string.h"

namespace {

void LogNull(const char* function) {
  zuLogModuleEventSimple(ZU_LOG_NORMAL, ZU_MOD_RCS, __FILE__, __LINE__,
                         "<RCS> %s: Null parameter is used... pSrc = [NULL] Exiting", function);
}

}  // namespace

namespace krcs_records {

bool DupIfPresent(char** dst, const char* src) {
  if (!src) return true;
  *dst = __strdup(src);
  return *dst != nullptr;
}

bool DupIfNotEmpty(char** dst, const char* src) {
  if (!src || src[0] == '\0') return true;
  return DupIfPresent(dst, src);
}

void FreeIdHeaderStrings(KRCS_ID_HEADER_INFO* info) {
  __free(info->pConversationID);
  __free(info->pContributionID);
  __free(info->pInReplyToContributionID);
  info->pConversationID = nullptr;
  info->pContributionID = nullptr;
  info->pInReplyToContributionID = nullptr;
}

void FreeContent(KRCS_CONTENT* content) {
  if (!content) return;
  __free(content->pContentDescription);
  __free(content->pByteArrayBuffer);
  __free(content->pContentType);
  __free(content);
}

void FreeFile(KRCS_FILE* file) {
  if (!file) return;
  __free(file->pFileName);
  __free(file->pFilePath);
  __free(file->pContentType);
  __free(file->pDateTime);
  __free(file->pTransferID);
  __free(file->pFileHash);
  __free(file);
}

}  // namespace krcs_records

namespace {

using namespace krcs_records;

template <typename T>
T* WordAsPointer(const RcsEvtData* rec, int n) {
  return reinterpret_cast<T*>(RCS_EVT_WORD(rec, n));
}

// The release helpers below are the quiet forms the composite releases and
// the failure paths use: a missing part is normal there, not worth a log line.
void FreeParticipants(KRCS_PARTICIPANT* list, uint32_t count) {
  if (!list) return;
  for (uint32_t i = 0; i < count; ++i) {
    __free(list[i].pDisplayName);
    __free(list[i].pURI);
  }
  __free(list);
}




void FreeContentInfo(KRCS_CONTENT_INFO* info) {
  if (!info) return;
  __free(info->pTextMsg);
  FreeContent(info->pContent);
  FreeFile(info->pFileInfo);
  __free(info);
}

void FreeSessionCreationInfo(KRCS_SESSION_CREATION_INFO* info) {
  if (!info) return;
  __free(info->pSubject);
  __free(info->pGroupName);
  __free(info->pConferenceFocusURI);
  FreeIdHeaderStrings(&info->sIDHeaderInfo);
  FreeParticipants(info->pParticipantList, info->iParticipantListLen);
  __free(info);
}

KRCS_CONTENT* CopyContent(const KRCS_CONTENT* src) {
  KRCS_CONTENT* copy = AllocZeroed<KRCS_CONTENT>();
  if (!copy) return nullptr;
  copy->iContentLen = src->iContentLen;
  bool ok = DupIfPresent(&copy->pContentDescription, src->pContentDescription);
  if (ok && src->pByteArrayBuffer) {
    // By length: the bytes may hold NULs and carry no terminator.
    copy->pByteArrayBuffer = static_cast<uint8_t*>(__malloc(src->iContentLen));
    ok = copy->pByteArrayBuffer != nullptr;
    if (ok && src->iContentLen > 0) {
      __memcpy(copy->pByteArrayBuffer, src->pByteArrayBuffer, src->iContentLen);
    }
  }
  ok = ok && DupIfPresent(&copy->pContentType, src->pContentType);
  if (!ok) {
    FreeContent(copy);
    return nullptr;
  }
  return copy;
}

KRCS_FILE* CopyFile(const KRCS_FILE* src) {
  KRCS_FILE* copy = AllocZeroed<KRCS_FILE>();
  if (!copy) return nullptr;
  copy->iStartOffset = src->iStartOffset;
  bool ok = DupIfPresent(&copy->pFileName, src->pFileName) &&
            DupIfPresent(&copy->pFilePath, src->pFilePath) &&
            DupIfPresent(&copy->pContentType, src->pContentType) &&
            DupIfPresent(&copy->pDateTime, src->pDateTime) &&
            DupIfPresent(&copy->pTransferID, src->pTransferID) &&
            DupIfPresent(&copy->pFileHash, src->pFileHash);
  if (!ok) {
    FreeFile(copy);
    return nullptr;
  }
  return copy;
}

// The alphabet of generated identifiers. Some characters occur twice, which
// weights them; identifiers already issued keep the same character set.
constexpr char kIdAlphabet[] = "abcdefghijklmn123opq45rs67tuv89wxyz0fgh45op89adegiknqruwzbs";
constexpr unsigned kIdAlphabetLen = sizeof(kIdAlphabet) - 1;
static_assert(kIdAlphabetLen == 59);
constexpr uint32_t kDefaultIdLength = 15;

}  // namespace

extern "C" {

KRCS_PARTICIPANT* KRCS_CopyParticipantList(const KRCS_PARTICIPANT* list, uint32_t count) {
  if (!list || count == 0) {
    LogNull("KRCS_CopyParticipantList");
    return nullptr;
  }
  KRCS_PARTICIPANT* copy = AllocZeroedArray<KRCS_PARTICIPANT>(count);
  if (!copy) return nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    copy[i].participantState = list[i].participantState;
    if (!DupIfPresent(&copy[i].pDisplayName, list[i].pDisplayName) ||
        !DupIfPresent(&copy[i].pURI, list[i].pURI)) {
      FreeParticipants(copy, count);
      return nullptr;
    }
  }
  return copy;
}

int KRCS_CopyIdHeaderInfo(KRCS_ID_HEADER_INFO* target, const KRCS_ID_HEADER_INFO* source) {
  if (!target || !source) {
    LogNull("KRCS_CopyIdHeaderInfo");
    return 0;
  }
  // Built aside and stored only when all three succeed, so a failure leaves
  // the target exactly as the caller gave it.
  KRCS_ID_HEADER_INFO built{};
  bool ok = DupIfNotEmpty(&built.pContributionID, source->pContributionID) &&
            DupIfNotEmpty(&built.pConversationID, source->pConversationID) &&
            DupIfNotEmpty(&built.pInReplyToContributionID, source->pInReplyToContributionID);
  if (!ok) {
    FreeIdHeaderStrings(&built);
    return 0;
  }
  if (built.pContributionID) target->pContributionID = built.pContributionID;
  if (built.pConversationID) target->pConversationID = built.pConversationID;
  if (built.pInReplyToContributionID) target->pInReplyToContributionID = built.pInReplyToContributionID;
  return 1;
}

KRCS_CONTENT* KRCS_CopyContent(const KRCS_CONTENT* content) {
  if (!content) {
    LogNull("KRCS_CopyContent");
    return nullptr;
  }
  return CopyContent(content);
}

KRCS_FILE* KRCS_CopyFileInfo(const KRCS_FILE* file) {
  if (!file) {
    LogNull("KRCS_CopyFileInfo");
    return nullptr;
  }
  return CopyFile(file);
}

KRCS_CONTENT_INFO* KRCS_CopyContentInfo(const KRCS_CONTENT_INFO* info) {
  if (!info) {
    LogNull("KRCS_CopyContentInfo");
    return nullptr;
  }
  KRCS_CONTENT_INFO* copy = AllocZeroed<KRCS_CONTENT_INFO>();
  if (!copy) return nullptr;
  copy->eContentType = info->eContentType;
  copy->iTotalSize = info->iTotalSize;
  copy->iTotalSizeRemaining = info->iTotalSizeRemaining;
  bool ok = DupIfPresent(&copy->pTextMsg, info->pTextMsg);
  if (ok && info->pContent) {
    copy->pContent = CopyContent(info->pContent);
    ok = copy->pContent != nullptr;
  }
  if (ok && info->pFileInfo) {
    copy->pFileInfo = CopyFile(info->pFileInfo);
    ok = copy->pFileInfo != nullptr;
  }
  if (!ok) {
    FreeContentInfo(copy);
    return nullptr;
  }
  return copy;
}

KRCS_SESSION_CREATION_INFO* KRCS_CopySessionCreationInfo(const KRCS_SESSION_CREATION_INFO* info) {
  if (!info) {
    LogNull("KRCS_CopySessionCreationInfo");
    return nullptr;
  }
  KRCS_SESSION_CREATION_INFO* copy = AllocZeroed<KRCS_SESSION_CREATION_INFO>();
  if (!copy) return nullptr;
  copy->eSessionType = info->eSessionType;
  bool ok = DupIfPresent(&copy->pSubject, info->pSubject) &&
            DupIfPresent(&copy->pGroupName, info->pGroupName) &&
            DupIfPresent(&copy->pConferenceFocusURI, info->pConferenceFocusURI) &&
            KRCS_CopyIdHeaderInfo(&copy->sIDHeaderInfo, &info->sIDHeaderInfo) == 1;
  if (ok) {
    // A session needs its other parties: no list, no copy.
    copy->pParticipantList = KRCS_CopyParticipantList(info->pParticipantList, info->iParticipantListLen);
    ok = copy->pParticipantList != nullptr;
    if (ok) copy->iParticipantListLen = info->iParticipantListLen;
  }
  if (!ok) {
    FreeSessionCreationInfo(copy);
    return nullptr;
  }
  return copy;
}

void KRCS_FreeParticipantList(KRCS_PARTICIPANT* list, uint32_t count) {
  if (!list) {
    LogNull("KRCS_FreeParticipantList");
    return;
  }
  FreeParticipants(list, count);
}

void KRCS_FreeIdHeaderInfo(KRCS_ID_HEADER_INFO* info) {
  if (!info) {
    LogNull("KRCS_FreeIdHeaderInfo");
    return;
  }
  FreeIdHeaderStrings(info);
}

void KRCS_FreeContent(KRCS_CONTENT* content) {
  if (!content) {
    LogNull("KRCS_FreeContent");
    return;
  }
  FreeContent(content);
}

void KRCS_FreeFileInfo(KRCS_FILE* file) {
  if (!file) {
    LogNull("KRCS_FreeFileInfo");
    return;
  }
  FreeFile(file);
}

void KRCS_FreeContentInfo(KRCS_CONTENT_INFO* info) {
  if (!info) {
    LogNull("KRCS_FreeContentInfo");
    return;
  }
  FreeContentInfo(info);
}

void KRCS_FreeSessionCreationInfo(KRCS_SESSION_CREATION_INFO* info) {
  if (!info) {
    LogNull("KRCS_FreeSessionCreationInfo");
    return;
  }
  FreeSessionCreationInfo(info);
}

void KRCS_FreeSessionInfo(KRCS_SESSION_INFO* info) {
  if (!info) {
    LogNull("KRCS_FreeSessionInfo");
    return;
  }
  FreeParticipants(info->pParticipantList, info->iParticipantListLen);
  FreeIdHeaderStrings(&info->sIDHeaderInfo);
  __free(info->pSubject);
  __free(info->pGroupName);
  __free(info->pConferenceFocusURI);
  __free(info);
}

// The command releasers run on the task after the handler, or on the host
// thread when the post was refused; the record is no longer shared then.

void KRCS_FreeIMEventData(RcsEvtData* rec) {
  if (!rec) {
    LogNull("KRCS_FreeIMEventData");
    return;
  }
  FreeSessionCreationInfo(WordAsPointer<KRCS_SESSION_CREATION_INFO>(rec, 6));
  FreeContentInfo(WordAsPointer<KRCS_CONTENT_INFO>(rec, 7));
  __free(rec);
}

void KRCS_FreeAddParticipantsEventData(RcsEvtData* rec) {
  if (!rec) {
    LogNull("KRCS_FreeAddParticipantsEventData");
    return;
  }
  FreeParticipants(WordAsPointer<KRCS_PARTICIPANT>(rec, 4), static_cast<uint32_t>(RCS_EVT_WORD(rec, 5)));
  __free(rec);
}

void KRCS_FreeSendTextMessageEventData(RcsEvtData* rec) {
  if (!rec) {
    LogNull("KRCS_FreeSendTextMessageEventData");
    return;
  }
  __free(WordAsPointer<char>(rec, 4));
  __free(rec);
}

void KRCS_FreeMMMessageEventData(RcsEvtData* rec) {
  if (!rec) {
    LogNull("KRCS_FreeMMMessageEventData");
    return;
  }
  FreeContentInfo(WordAsPointer<KRCS_CONTENT_INFO>(rec, 4));
  __free(rec);
}

void KRCS_FreeSendDisplayEventData(RcsEvtData* rec) {
  if (!rec) {
    LogNull("KRCS_FreeSendDisplayEventData");
    return;
  }
  __free(WordAsPointer<char>(rec, 4));
  __free(rec);
}

int KRCS_GenerateRandomId(char* buffer, uint32_t length) {
  if (!buffer) {
    LogNull("KRCS_GenerateRandomId");
    return 0;
  }
  if (length == 0) length = kDefaultIdLength;
  // Drawn from the platform's cryptographic source rather than a generator
  // reseeded from the clock, so two calls in the same millisecond (or on two
  // threads) still give different identifiers.
  for (uint32_t i = 0; i < length; ++i) {
    char c = kIdAlphabet[zuDplRandomBelow(kIdAlphabetLen)];
    while (i == 0 && c >= '0' && c <= '9') c = kIdAlphabet[zuDplRandomBelow(kIdAlphabetLen)];
    buffer[i] = c;
  }
  buffer[length] = '\0';
  return 1;
}

char* KRCS_RemoveAngularBrackets(const char* uri) {
  if (!uri || uri[0] == '\0') {
    LogNull("KRCS_RemoveAngularBrackets");
    return nullptr;
  }
  const char* open = __strchr(uri, '<');
  if (!open) return __strdup(uri);
  const char* inner = open + 1;
  const char* close = __strchr(inner, '>');
  size_t len = close ? static_cast<size_t>(close - inner) : __strlen(inner);
  char* out = static_cast<char*>(__malloc(len + 1));
  if (!out) {
    zuLogModuleEventSimple(ZU_LOG_ALERT, ZU_MOD_RCS, __FILE__, __LINE__,
                           "<RCS> KRCS_RemoveAngularBrackets: no memory for the inner URI");
    return nullptr;
  }
  if (len > 0) __memcpy(out, inner, len);
  out[len] = '\0';
  return out;
}

}  // extern "C"
