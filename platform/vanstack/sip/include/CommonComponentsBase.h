// The base of every SIP component (RequestHandler, the services). A
// component holds at most one outgoing message under construction; reads go
// to the current message:
//   1. the message under construction;
//   2. for a RequestHandler, its current request;
//   3. the message of the callback being delivered, else of the last one
//      delivered for this component;
//   4. the last request this component sent.
// Writes go only to the message under construction. Texts handed out are
// copies that stay valid until the current message changes, or the component
// is closed or destroyed. Task thread only.
#ifndef VANSTACK_COMMON_COMPONENTS_BASE_H
#define VANSTACK_COMMON_COMPONENTS_BASE_H

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "EventListener.h"
#include "SipCompression.h"
#include "SipMultipart.h"
#include "zuErrorCodes.h"

class RequestProcessor;
namespace vanstack {
class SipMessage;
class SipStack;
struct SipPeer;
class SipInviteDialog;
}  // namespace vanstack

// A text owned by its holder (a copy of what it was given).
class SipString {
 public:
  SipString(const char* text = nullptr) : text_(text ? text : "") {}
  const char* c_str() const { return text_.c_str(); }
  const char* GetString() const { return text_.c_str(); }

 private:
  std::string text_;
};

class SipHeader {
 public:
  SipHeader(SipString name, SipString value) : name_(std::move(name)), value_(std::move(value)) {}
  const char* GetName() const { return name_.c_str(); }
  const char* GetValue() const { return value_.c_str(); }

 private:
  SipString name_;
  SipString value_;
};

// One part of a received multipart body; owned by the component.
struct SipMultipartMessageBody {
  SipHeader** headers;  // NULL-terminated
  char* body;           // NUL-terminated copy of the part's bytes
  uint16_t length;
  SipMultipartMessageBody* next;
};

enum zuObjectType {
  ZU_OBJ_SESSION_SERVICE = 0,
  ZU_OBJ_REQUEST_HANDLER = 1,
  ZU_OBJ_PUBLISH_SERVICE = 2,
  ZU_OBJ_OPTION_SERVICE = 4,
  ZU_OBJ_INSTANT_MESSAGE_SERVICE = 5,
  ZU_OBJ_SUBSCRIBE_SERVICE = 6,
};

class CommonComponentsBase {
 public:
  virtual ~CommonComponentsBase();
  CommonComponentsBase(const CommonComponentsBase&) = delete;
  CommonComponentsBase& operator=(const CommonComponentsBase&) = delete;

  // "<identity>?<home domain>?<password>?<target URI>": 0 ready, non-zero
  // for a malformed string. Never logged; the password is wiped on
  // destruction.
  int Open(const char* setup);
  // A hint, ignored: requests leave from the framework's SIP port.
  void SetLocalPort(uint16_t) {}
  void SetRequestListener(RequestListener* listener);
  void SetResponseListener(ResponseListener* listener);
  virtual int GetObjectType() = 0;
  int Receive() { return 0; }

  // Reading (section comment above).
  const char* GetMethod();
  int GetStatusCode(int = 0);
  const char* GetReasonPhrase();
  const char* GetHeaderValue(const char* name, int index = 0, int = 0);
  const char** GetHeaderValueList(const char* name, int = 0);
  unsigned GetBodyLength(int = 0);
  int GetBody(char* buffer, unsigned size, int = 0);
  int IsBodyEmpty();
  SipMultipartMessageBody* GetMultiPartContent(int, const char* body, unsigned length);
  const char* GetContactAddress();
  const char* GetPANI();

  // Writing: 0 done, non-zero refused.
  int SetHeader(const char* name, const char* value, int = 0);
  int AddHeader(const char* name, const char* value, int = 0);
  int RemoveHeader(const char* name, int = 0);
  int RemoveHeaderField(const char* name, int = 0) { return RemoveHeader(name); }
  int SetHeaderParam(const char* name, int index, const char* param, const char* value, int = 0);
  int SetBody(const char* text);
  int SetBinaryBody(const void* data, unsigned length);

  // Multipart writing: 1 done.
  int Openboundary(const char* text);
  int SetMultipartMsgBodyHeaders(SipHeader** list);
  int SetMultipartMsgbody(const char* body, unsigned length);
  int Closeboundary(const char* text);

  // For the framework.
  std::weak_ptr<int> Life() const { return life_; }

 protected:
  explicit CommonComponentsBase(RequestProcessor* processor);

  // What a sent request is waiting for.
  struct Pending;
  using Outcome = std::function<void(std::shared_ptr<vanstack::SipMessage> response, int status)>;

  bool is_open() const { return opened_; }
  RequestProcessor* processor() const;
  const std::string& target() const { return target_; }
  const std::string& home_domain() const { return home_domain_; }

  // Starts a new out-of-dialog request to the target (discarding an unsent
  // message) with the pre-filled headers. False when not open.
  bool BeginRequest(const char* method);
  // Starts a request inside a dialog: Request-URI, tags, Call-ID, route set.
  bool BeginDialogRequest(const char* method, const std::string& request_uri, const std::string& to,
                          const std::string& from, const std::string& call_id, uint32_t cseq,
                          const std::vector<std::string>& route);
  // Starts a response (to request) as the message under construction.
  bool BeginResponse(const vanstack::SipMessage& request, int code, const std::string& to_tag);
  vanstack::SipMessage* building() const { return building_.get(); }
  std::shared_ptr<vanstack::SipMessage> TakeBuilding();
  void DiscardBuilding();
  // Sends the message under construction as a request. On success the
  // outcome runs (on the task, later, synchronously from the transaction
  // layer) with the final response, or with NULL and 408 or 503. Returns
  // false when nothing was sent; the unsent message is kept.
  bool SendBuiltRequest(Outcome outcome);
  // Sends a request built outside the message under construction (a
  // refresh, a re-sent request) with the same outcome rule.
  bool SendPrepared(std::shared_ptr<vanstack::SipMessage> request, Outcome outcome);
  // A request with the pre-filled headers, not made current.
  std::shared_ptr<vanstack::SipMessage> NewRequest(const char* method, const std::string& request_uri,
                                                   const std::string& to, const std::string& from,
                                                   const std::string& call_id, uint32_t cseq,
                                                   const std::vector<std::string>& route);
  // Adds to again (a re-sent copy of a request whose earlier forms were
  // challenged `answered` times) the credentials for the 401 or 407
  // response, when that challenge is to be answered: only for the home
  // domain of the set-up string, the first challenge, and one more after a
  // stale nonce. False when it is not to be answered.
  bool Authorize(const vanstack::SipMessage& response, vanstack::SipMessage& again, int answered) const;
  // A copy of a sent request with a new branch and CSeq, for re-sending.
  std::shared_ptr<vanstack::SipMessage> CopyForResend(const vanstack::SipMessage& request);
  // Drops the outcomes of every request still outstanding.
  void DetachAll();
  // OPTIONS and MESSAGE: send the message under construction; the outcome
  // is reported with ok (2xx) or fail, followed by 111 once that callback
  // has returned.
  bool SendWithCleanup(zuErrorCodes ok, zuErrorCodes fail);
  // Close for those: every request whose outcome was not yet delivered gets
  // its 111 now (the outcome itself is dropped).
  void CloseWithCleanup();

  // Queues a callback to the response listener with code, binding msg as
  // the delivered message. after runs once the callback has returned (when
  // the component still exists), also when no listener is set.
  void QueueResponse(zuErrorCodes code, std::shared_ptr<vanstack::SipMessage> msg,
                     std::function<void()> after = {}, bool survives_close = false);
  // Builds a local answer (408 or 503) to the request for the read rule.
  static std::shared_ptr<vanstack::SipMessage> LocalAnswer(const vanstack::SipMessage& request, int status);

  void SetDelivered(std::shared_ptr<vanstack::SipMessage> m);
  // For RequestHandler: the current request, or NULL.
  virtual const vanstack::SipMessage* CurrentRequest() const { return nullptr; }
  // Ends every callback queued so far that does not survive a close.
  void BumpGeneration() { ++generation_; }
  void ClearTexts();
  RequestListener* own_request_listener() const;
  std::weak_ptr<int> own_request_listener_life() const { return request_listener_life_; }
  ResponseListener* response_listener() const;
  // The public identity this component sends as, and its display name.
  std::string PublicIdentity() const;
  std::string DisplayName() const;
  std::shared_ptr<vanstack::SipMessage> last_sent() const { return sent_; }
  uint32_t NextCSeq() { return ++cseq_; }
  // A read while the component is between messages answers from here.
  const vanstack::SipMessage* Current();

  std::shared_ptr<int> life_;

 private:
  const char* Keep(std::string text);
  bool SendChallenged(std::shared_ptr<vanstack::SipMessage> request, Outcome outcome, int answered);
  bool WriteAllowed(const char* name, const char* value) const;

  std::weak_ptr<int> processor_life_;
  RequestProcessor* processor_ = nullptr;
  bool opened_ = false;
  std::string identity_, home_domain_, password_, target_;
  std::shared_ptr<vanstack::SipMessage> building_;
  std::shared_ptr<vanstack::SipMessage> delivered_;
  std::shared_ptr<vanstack::SipMessage> sent_;
  RequestListener* request_listener_ = nullptr;
  std::weak_ptr<int> request_listener_life_;
  ResponseListener* response_listener_ = nullptr;
  std::weak_ptr<int> response_listener_life_;
  uint64_t generation_ = 0;
  uint32_t cseq_ = 0;
  std::vector<uint64_t> transactions_;
  vanstack::SipMultipartWriter multipart_;
  bool multipart_used_ = false;
  // Handed-out texts and the message they were read from.
  const void* texts_source_ = nullptr;
  std::deque<std::string> texts_;
  std::deque<std::vector<const char*>> lists_;
  struct PartStore;
  struct CleanupRec;
  std::vector<std::shared_ptr<CleanupRec>> cleanups_;
  std::deque<std::unique_ptr<PartStore>> parts_;

  friend class vanstack::SipStack;
  friend class vanstack::SipInviteDialog;
};

#endif
