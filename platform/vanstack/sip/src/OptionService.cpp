#include "OptionService.h"

OptionService::OptionService(RequestProcessor* processor) : CommonComponentsBase(processor) {}

OptionService::~OptionService() = default;

int OptionService::OptionEx() { return BeginRequest("OPTIONS") ? 0 : 1; }

int OptionService::OptionExSend() {
  if (!building() || !is_open()) return 1;
  return SendWithCleanup(CC_OPTIONS_SUCCESS, CC_OPTIONS_FAILURE) ? 0 : 1;
}

void OptionService::Close() { CloseWithCleanup(); }
