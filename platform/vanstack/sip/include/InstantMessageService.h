// An outgoing pager-mode MESSAGE. Responses: 27 a 2xx; 28 a non-2xx, a
// time-out (Timer F, 408) or a transport failure (503); then 111, exactly
// once and last. A request above the UDP size limit goes over TCP. Task
// thread only.
#ifndef VANSTACK_INSTANT_MESSAGE_SERVICE_H
#define VANSTACK_INSTANT_MESSAGE_SERVICE_H

#include "CommonComponentsBase.h"

class InstantMessageService : public CommonComponentsBase {
 public:
  explicit InstantMessageService(RequestProcessor* processor);
  ~InstantMessageService() override;
  int GetObjectType() override { return ZU_OBJ_INSTANT_MESSAGE_SERVICE; }

  int InstantMessageEx();  // 0 = ready, 1 = failure
  // 0 = sent. (NULL, 0) sends what was built (a multipart body, or none).
  int InstantMessageExSend(const char* body, unsigned length);
  void Close();
};

#endif
