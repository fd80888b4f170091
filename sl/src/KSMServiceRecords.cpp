// Copy and release functions of the standalone-messaging records.
//
// The copies run on the host thread of KSMService_SendStandaloneMessage and
// KSMService_SendDisplayNotification; the releases run on the task after the
// handler (or on the host thread when the post was refused).
//
// Copies are all or nothing: a message copied without its recipients, its
// headers or its content would still be sent, to fewer parties or with
// another body than the host asked for, and reported as a success. So any
// failed allocation undoes the whole copy and the call fails instead.

#include "KSMRecords.h"

#include <cstdint>
#include <new>

#include "KRCSCommonUtils.h"
#include "KRCSRecordHelpers.h"
#include "zu_log.h"
#include "zu_mem.h"
#include "zu_string.h"

namespace {

using namespace krcs_records;

constexpr const char kDefaultContentType[] = "text/plain";

void LogNull(const char* function) {
  zuLogModuleEventSimple(ZU_LOG_ALERT, ZU_MOD_RCS, __FILE__, __LINE__,
                         "<RCS SVC CTX> %s: NULL parameter", function);
}




// Releases every block the content record points to, not the record.
void ReleaseContentParts(KRCS_CONTENT_INFO* info) {
  FreeContent(info->pContent);
  FreeFile(info->pFileInfo);
  __free(info->pTextMsg);
}

// Releases every block the message record points to, not the record.
void ReleaseMessageParts(KRCS_SM_MESSAGE_INFO* info) {
  __free(info->pReqURI);
  __free(info->pReplyToURI);
  if (info->pRecipientList) {
    for (uint32_t i = 0; i < info->iRecipientCount; ++i) {
      __free(info->pRecipientList[i].pContactURI);
      __free(info->pRecipientList[i].pDisplayName);
    }
    __free(info->pRecipientList);
  }
  __free(info->pResourceListName);
  if (info->pIDHeaderInfo) {
    FreeIdHeaderStrings(info->pIDHeaderInfo);
    __free(info->pIDHeaderInfo);
  }
  if (info->pContent) {
    ReleaseContentParts(info->pContent);
    __free(info->pContent);
  }
}

void ReleaseNotificationParts(KRCS_SM_NOTIFICATION_MESSAGE_INFO* info) {
  __free(info->pRemoteContact);
  __free(info->pMsgID);
  __free(info->pDateTime);
  FreeIdHeaderStrings(&info->sIDHeaderInfo);
  __free(info->pImdnRecordRoute);
  __free(info->pOriginalTo);
}

bool CopyRecipients(KRCS_SM_MESSAGE_INFO* dest, const KRCS_SM_MESSAGE_INFO* src) {
  // A list without entries (or entries without a list) carries no recipients.
  if (!src->pRecipientList || src->iRecipientCount == 0) return true;
  uint32_t count = src->iRecipientCount;
  // A 32-bit count times a small record cannot overflow a 64-bit size.
  static_assert(sizeof(size_t) >= 8, "sizes below are computed in 64 bits");
  void* block = __malloc(sizeof(KRCS_RECIPIENT_INFO) * static_cast<size_t>(count));
  if (!block) return false;
  auto* list = static_cast<KRCS_RECIPIENT_INFO*>(block);
  for (uint32_t i = 0; i < count; ++i) new (list + i) KRCS_RECIPIENT_INFO{};
  // Stored before the entries are filled so that a failure part-way is
  // released through the record like everything else.
  dest->pRecipientList = list;
  dest->iRecipientCount = count;
  for (uint32_t i = 0; i < count; ++i) {
    list[i].eCopyControl = src->pRecipientList[i].eCopyControl;
    if (!DupIfPresent(&list[i].pContactURI, src->pRecipientList[i].pContactURI) ||
        !DupIfPresent(&list[i].pDisplayName, src->pRecipientList[i].pDisplayName)) {
      return false;
    }
  }
  return true;
}

bool CopyIdHeaders(KRCS_SM_MESSAGE_INFO* dest, const KRCS_ID_HEADER_INFO* src) {
  if (!src) return true;
  dest->pIDHeaderInfo = AllocZeroed<KRCS_ID_HEADER_INFO>();
  if (!dest->pIDHeaderInfo) return false;
  return DupIfPresent(&dest->pIDHeaderInfo->pConversationID, src->pConversationID) &&
         DupIfPresent(&dest->pIDHeaderInfo->pContributionID, src->pContributionID) &&
         DupIfPresent(&dest->pIDHeaderInfo->pInReplyToContributionID, src->pInReplyToContributionID);
}

bool CopyContentParts(KRCS_CONTENT_INFO* dest, const KRCS_CONTENT_INFO* src) {
  dest->eContentType = src->eContentType;
  dest->iTotalSize = src->iTotalSize;
  dest->iTotalSizeRemaining = src->iTotalSizeRemaining;
  if (src->pContent) {
    // The bytes travel with the content: a copy that kept the length but
    // dropped the buffer would describe bytes that are not there.
    dest->pContent = KRCS_CopyContent(src->pContent);
    if (!dest->pContent) return false;
    if (!dest->pContent->pContentType) {
      dest->pContent->pContentType = __strdup(kDefaultContentType);
      if (!dest->pContent->pContentType) return false;
    }
  }
  if (src->pFileInfo) {
    dest->pFileInfo = KRCS_CopyFileInfo(src->pFileInfo);
    if (!dest->pFileInfo) return false;
  }
  return DupIfPresent(&dest->pTextMsg, src->pTextMsg);
}

}  // namespace

extern "C" {

int sm_copy_message_info(KRCS_SM_MESSAGE_INFO* dest, const KRCS_SM_MESSAGE_INFO* src) {
  if (!dest || !src) {
    LogNull("sm_copy_message_info");
    return 0;
  }
  __memset(dest, 0, sizeof *dest);
  bool ok = DupIfPresent(&dest->pReqURI, src->pReqURI) &&
            DupIfPresent(&dest->pReplyToURI, src->pReplyToURI) &&
            DupIfPresent(&dest->pResourceListName, src->pResourceListName) &&
            CopyRecipients(dest, src) && CopyIdHeaders(dest, src->pIDHeaderInfo);
  if (ok && src->pContent) {
    dest->pContent = AllocZeroed<KRCS_CONTENT_INFO>();
    ok = dest->pContent && CopyContentParts(dest->pContent, src->pContent);
  }
  if (!ok) {
    ReleaseMessageParts(dest);
    __memset(dest, 0, sizeof *dest);
    return 0;
  }
  dest->iExpires = src->iExpires;
  dest->eDNReq = src->eDNReq;
  return 1;
}

int sm_copy_content_struct(KRCS_CONTENT_INFO* dest, const KRCS_CONTENT_INFO* src) {
  if (!dest || !src) {
    LogNull("sm_copy_content_struct");
    return 0;
  }
  __memset(dest, 0, sizeof *dest);
  if (!CopyContentParts(dest, src)) {
    ReleaseContentParts(dest);
    __memset(dest, 0, sizeof *dest);
    return 0;
  }
  return 1;
}

int sm_copy_notification_message_info(KRCS_SM_NOTIFICATION_MESSAGE_INFO* dest,
                                      const KRCS_SM_NOTIFICATION_MESSAGE_INFO* src) {
  if (!dest || !src) {
    LogNull("sm_copy_notification_message_info");
    return 0;
  }
  __memset(dest, 0, sizeof *dest);
  bool ok = DupIfPresent(&dest->pRemoteContact, src->pRemoteContact) &&
            DupIfPresent(&dest->pMsgID, src->pMsgID) &&
            DupIfPresent(&dest->pDateTime, src->pDateTime) &&
            DupIfPresent(&dest->sIDHeaderInfo.pConversationID, src->sIDHeaderInfo.pConversationID) &&
            DupIfPresent(&dest->sIDHeaderInfo.pContributionID, src->sIDHeaderInfo.pContributionID) &&
            DupIfPresent(&dest->sIDHeaderInfo.pInReplyToContributionID,
                         src->sIDHeaderInfo.pInReplyToContributionID) &&
            DupIfPresent(&dest->pImdnRecordRoute, src->pImdnRecordRoute) &&
            DupIfPresent(&dest->pOriginalTo, src->pOriginalTo);
  if (!ok) {
    ReleaseNotificationParts(dest);
    __memset(dest, 0, sizeof *dest);
    return 0;
  }
  dest->iExpires = src->iExpires;
  return 1;
}

void sm_clean_message_info(KRCS_SM_MESSAGE_INFO* info) {
  if (!info) return;
  ReleaseMessageParts(info);
  __free(info);
}

void sm_clean_content_struct(KRCS_CONTENT_INFO* info) {
  if (!info) return;
  ReleaseContentParts(info);
  __free(info);
}

void sm_clean_notification_message_info(KRCS_SM_NOTIFICATION_MESSAGE_INFO* info) {
  if (!info) {
    LogNull("sm_clean_notification_message_info");
    return;
  }
  ReleaseNotificationParts(info);
  __free(info);
}

}  // extern "C"
