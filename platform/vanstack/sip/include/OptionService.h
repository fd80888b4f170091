// An outgoing OPTIONS. Responses: 80 a final 2xx, 81 a final non-2xx, a
// time-out (408) or a transport failure (503); then 111, exactly once and
// last, also after Close. Task thread only.
#ifndef VANSTACK_OPTION_SERVICE_H
#define VANSTACK_OPTION_SERVICE_H

#include "CommonComponentsBase.h"

class OptionService : public CommonComponentsBase {
 public:
  explicit OptionService(RequestProcessor* processor);
  ~OptionService() override;
  int GetObjectType() override { return ZU_OBJ_OPTION_SERVICE; }

  int OptionEx();      // 0 = ready
  int OptionExSend();  // 0 = sent
  void Close();
};

#endif
