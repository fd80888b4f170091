// PUBLISH (RFC 3903). The caller sets Event, Expires and SIP-If-Match on
// the PUBLISHes it sends with PublishExSend; the framework never refreshes a
// publication on its own, the caller asks for each refresh (RefreshEx).
// A 423 is re-sent once with the Min-Expires value and only the re-sent
// request's outcome is reported. Codes: 16/17/117/140 for PublishExSend,
// 18/19 for RefreshExSend, 20/21 for UnPublishExSend. Task thread only.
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
  // A refresh of the publication (RFC 3903 section 4.3): no body, the last
  // SIP-ETag received here as SIP-If-Match and the Expires of the last
  // PUBLISH sent (none when it had none). RefreshEx: 0 ready; 1 not open or
  // no SIP-ETag to refresh; 2 failure. RefreshExSend: 0 sent; 1 or 2 failure.
  // The outcome is 18 for a 2xx, 19 for anything else (a final response of
  // 300 or more, no response, a transport failure).
  int RefreshEx();
  int RefreshExSend();
  void Close();

  // The last SIP-ETag received on this service (empty when none).
  const std::string& etag() const { return etag_; }

 private:
  enum class Kind { kPublish, kRefresh, kUnpublish };
  int Send(Kind kind);
  int SendWithoutBody(Kind kind);
  // Starts a PUBLISH of the series with the last one's Event (and Expires).
  bool BeginFollowUp(bool keepExpires);
  // Keeps one Call-ID and From for the series of PUBLISHes of this service.
  void ContinueSeries();
  std::string etag_;
  std::string call_id_, from_;
};

#endif
