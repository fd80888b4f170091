// PUBLISH (RFC 3903). The caller sets Event, Expires and SIP-If-Match, also
// on the refreshes it sends; the framework never refreshes a publication.
// A 423 is re-sent once with the Min-Expires value and only the re-sent
// request's outcome is reported. Codes: 16/17/117/140 for PublishExSend,
// 20/21 for UnPublishExSend. Task thread only.
#ifndef VANSTACK_PUBLISH_SERVICE_H
#define VANSTACK_PUBLISH_SERVICE_H

#include <string>

#include "CommonComponentsBase.h"

class PublishService : public CommonComponentsBase {
 public:
  explicit PublishService(RequestProcessor* processor);
  ~PublishService() override;
  int GetObjectType() override { return ZU_OBJ_PUBLISH_SERVICE; }

  int PublishEx();  // 0 = ready; 1 or 2 = failure
  // 0 = sent; 1 or 2 = failure. Without a body the request goes with none.
  int PublishExSend(const char* contentType, const char* body, const char* lengthText);
  // PUBLISH with Expires 0, no body, and the last SIP-ETag received here.
  int UnPublishEx();
  int UnPublishExSend();
  void Close();

  // The last SIP-ETag received on this service (empty when none).
  const std::string& etag() const { return etag_; }

 private:
  int Send(bool unpublish);
  // Keeps one Call-ID and From for the series of PUBLISHes of this service.
  void ContinueSeries();
  std::string etag_;
  std::string call_id_, from_;
};

#endif
