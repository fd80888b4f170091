#pragma once

// The record a chat or standalone-messaging object fills for an outgoing
// session or message. Only the fields the recipient-list writer
// (RcsImResourceListParser::GenerateResourceList) reads are declared here;
// the owners of the record add the fields only they use. Nothing here is
// owned by the record: the filler keeps every pointed-to block alive for the
// duration of the call that reads it.

#include <stdint.h>

#include "KRCSRecords.h"
#include "KSMRecords.h"

struct SessionInputs {
  // Chat: the host's creation record, whose participants make the list.
  KRCS_SESSION_CREATION_INFO* m_pSessionCreationInfo;
  // 1 when the session replaces a previous one: the entry equal to
  // m_pPrevRemoteContact is marked with the previous contribution id.
  uint32_t m_bIsPrevSession;
  // 1 when every entry is marked "?method=INVITE" (a list carried by REFER).
  uint32_t m_bIsListFlag;
  char* m_pPrevContributionId;
  char* m_pPrevRemoteContact;
  // Standalone message (used when there are no chat participants).
  KRCS_RECIPIENT_INFO* m_pRecipientList;
  uint32_t m_iRecipientCount;
  // The name attribute of the list, or NULL.
  char* m_pListName;
};
