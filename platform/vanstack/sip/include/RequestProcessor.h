// A request processor: the library's anchor for incoming SIP requests. Each
// opened application string names a feature tag (or a method) whose
// out-of-dialog requests this processor receives, and supplies the identity
// of the components built on it. Task thread only.
#ifndef VANSTACK_REQUEST_PROCESSOR_H
#define VANSTACK_REQUEST_PROCESSOR_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "EventListener.h"
#include "zu_settings.h"

struct ZuDcmProfile;

enum ZueRegistrationMode {
  ZUE_REGISTRATION_MODE_0 = 0,
  ZUE_REGISTRATION_MODE_1 = 1,
  ZUE_REGISTRATION_MODE_2 = 2,
  ZUE_REGISTRATION_MODE_3 = 3,
};

enum { ZUE_SES_REFRESH_INVITE = 0, ZUE_SES_REFRESH_UPDATE = 1 };

// Session-timer defaults for new dialogs, in the configuration manager's
// field order. The reserved fields are kept and ignored.
struct zuSessionTimerConfigParams {
  uint16_t sessionExpires = 0;
  uint16_t minSE = 0;
  int refresher = -1;  // 0 uac, 1 uas, -1 no preference
  uint32_t refreshMethod = ZUE_SES_REFRESH_INVITE;
  uint32_t enabled = 1;
  uint32_t reserved1 = 0;
  uint16_t reserved2 = 32;
};

// Flags of RequestProcessor::Open.
enum : uint8_t {
  // Every out-of-dialog request of the method, ahead of tag matches.
  ZU_PROCESSOR_OPEN_METHOD = 10,
  // The out-of-dialog requests of the method that no method processor and no
  // feature tag took (no Accept-Contact, an unknown tag).
  ZU_PROCESSOR_OPEN_FALLBACK = 11,
};

namespace vanstack {
// One opened application string.
struct SipAppString {
  std::string text;        // as opened
  bool sip = false;        // starts with "sip:": takes part in matching
  uint16_t port = 0;       // informational
  std::string tag;         // between the quotes after type=
  std::string tag_name;    // feature parameter name of the tag
  bool tag_has_value = false;
  std::string tag_value;   // its value, unquoted
  std::string method;      // for method processors (flag 10) and fallbacks (flag 11)
  bool fallback = false;   // flag 11: takes the method's requests no tag or method processor took
  uint64_t order = 0;      // opening order, across processors
};
// Splits an application string; false for NULL or empty text.
bool ParseSipAppString(const char* text, uint8_t flag, const char* method, SipAppString* out);
// Whether tag occurs as a feature parameter of one of the Accept-Contact
// values (names case-insensitively; ICSI and IARI values also when
// percent-encoded; a quoted value may list several values).
bool SipAcceptContactMatches(const std::vector<std::string>& accept_contact, const SipAppString& tag);
}  // namespace vanstack

class RequestProcessor {
 public:
  RequestProcessor();
  virtual ~RequestProcessor();
  RequestProcessor(const RequestProcessor&) = delete;
  RequestProcessor& operator=(const RequestProcessor&) = delete;

  // Stored; all SIP traffic uses the framework's one SIP address and port.
  void SetDcmConnProfile(ZuDcmProfile* profile) { profile_ = profile; }
  void SetSingoId(int id) { singo_id_ = id; }
  void SetPdpId(int id) { pdp_id_ = id; }

  void SetRequestListener(RequestListener* listener);
  RequestListener* GetRequestListener() const;
  void AddSipSessionListener(SipListener* listener);
  void RemoveSessionListener(SipListener* listener);

  // Copies the identity block used by this processor's components.
  void SetConfigurationParams(ZuStructAppConfigParams* params);
  // 0..3 accepted (non-zero); any other value 0.
  int SetRegistrationMode(ZueRegistrationMode mode);

  // 0 = now serving the string; non-zero for NULL or empty text. An already
  // open string answers 0 and changes nothing.
  int Open(const char* appString, const uint8_t& flag = 0, const char* method = nullptr);
  // NULL closes every string; otherwise the one whose tag or whole text
  // equals x.
  void Close(const char* x);

  // 1 = applied.
  int EnableSessionTimer(zuSessionTimerConfigParams* params);
  const zuSessionTimerConfigParams& SessionTimerDefaults() const { return session_timer_; }

  // The identities of the current registration (the configured ones in
  // direct mode), or NULL when there are none.
  const char* GetSipPublicUserId();
  const char* GetSipPrivateUserId();

  // For the framework.
  const std::vector<vanstack::SipAppString>& opened() const { return opened_; }
  // The identity block given with SetConfigurationParams, or NULL.
  const ZuStructAppConfigParams* identity() const { return has_identity_ ? &identity_ : nullptr; }
  std::weak_ptr<int> Life() const { return life_; }
  std::weak_ptr<int> RequestListenerLife() const { return request_listener_life_; }
  // The session listeners still registered and alive, in registration order.
  std::vector<SipListener*> SessionListeners() const;
  bool HasSessionListener(const SipListener* listener) const;

 private:
  std::shared_ptr<int> life_;
  ZuDcmProfile* profile_ = nullptr;
  int singo_id_ = 0;
  int pdp_id_ = 0;
  int registration_mode_ = 0;
  RequestListener* request_listener_ = nullptr;
  std::weak_ptr<int> request_listener_life_;
  std::vector<SipListener*> session_listeners_;
  std::vector<std::weak_ptr<int>> session_listener_lives_;  // parallel
  bool has_identity_ = false;
  ZuStructAppConfigParams identity_{};
  zuSessionTimerConfigParams session_timer_{};
  std::vector<vanstack::SipAppString> opened_;
  std::string public_id_, private_id_;
};

// One class under two names: SipRequestProcessor names its SIP operations.
using SipRequestProcessor = RequestProcessor;

#endif
