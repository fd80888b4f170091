// A standalone message record the test owns, as the host would hand it to
// the messaging manager: recipients, text or file, notification requests.
// Shared by the unit tests and the real-peer tests of pager-mode sending.
#pragma once

#include <string.h>

#include <cstdint>
#include <string>
#include <vector>

#include "KRCSRecords.h"
#include "KSMService.h"
#include "zu_mem.h"

namespace smtest {

// A message record the test owns; the manager edits it as the task's copy.
struct Message {
  explicit Message(std::vector<std::string> to, std::string text = "hello", uint32_t dn = KRCS_DN_REQ_DELIVERY) {
    recipients = std::move(to);
    for (const std::string& r : recipients) list.push_back({__strdup(r.c_str()), nullptr, KRCS_COPY_CONTROL_TO});
    info.pRecipientList = list.data();
    info.iRecipientCount = static_cast<uint32_t>(list.size());
    info.eDNReq = dn;
    content.eContentType = KRCS_CONTENT_TYPE_TEXT;
    content.pTextMsg = __strdup(text.c_str());
    info.pContent = &content;
  }
  ~Message() {
    for (auto& r : list) {
      __free(r.pContactURI);
      __free(r.pDisplayName);
    }
    __free(info.pReqURI);
    __free(info.pReplyToURI);
    if (info.pIDHeaderInfo) {
      __free(info.pIDHeaderInfo->pConversationID);
      __free(info.pIDHeaderInfo->pContributionID);
      __free(info.pIDHeaderInfo->pInReplyToContributionID);
      __free(info.pIDHeaderInfo);
    }
    __free(content.pTextMsg);
    if (content.pContent) {
      __free(content.pContent->pContentType);
      __free(content.pContent->pContentDescription);
      __free(content.pContent->pByteArrayBuffer);
      __free(content.pContent);
    }
    if (content.pFileInfo) {
      __free(content.pFileInfo->pFileName);
      __free(content.pFileInfo->pFilePath);
      __free(content.pFileInfo->pContentType);
      __free(content.pFileInfo);
    }
  }
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;
  void SetFile(const std::string& dir, const char* name, const char* type) {
    __free(content.pTextMsg);
    content.pTextMsg = nullptr;
    content.eContentType = KRCS_CONTENT_TYPE_FILE;
    content.pFileInfo = static_cast<KRCS_FILE*>(__malloc(sizeof(KRCS_FILE)));
    memset(content.pFileInfo, 0, sizeof(KRCS_FILE));
    content.pFileInfo->pFilePath = __strdup(dir.c_str());
    content.pFileInfo->pFileName = name ? __strdup(name) : nullptr;
    content.pFileInfo->pContentType = __strdup(type);
  }
  std::vector<std::string> recipients;
  std::vector<KRCS_RECIPIENT_INFO> list;
  KRCS_CONTENT_INFO content{};
  KRCS_SM_MESSAGE_INFO info{};
};

}  // namespace smtest
