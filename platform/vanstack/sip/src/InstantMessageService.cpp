#include "InstantMessageService.h"

#include "SipMessage.h"

InstantMessageService::InstantMessageService(RequestProcessor* processor) : CommonComponentsBase(processor) {}

InstantMessageService::~InstantMessageService() = default;

int InstantMessageService::InstantMessageEx() { return BeginRequest("MESSAGE") ? 0 : 1; }

int InstantMessageService::InstantMessageExSend(const char* body, unsigned length) {
  if (!building() || !is_open()) return 1;
  if (body == nullptr && length != 0) return 1;
  if (body != nullptr && SetBinaryBody(body, length) != 0) return 1;
  return SendWithCleanup(CC_MESSAGE_SUCCESS, CC_MESSAGE_FAILURE) ? 0 : 1;
}

void InstantMessageService::Close() { CloseWithCleanup(); }
