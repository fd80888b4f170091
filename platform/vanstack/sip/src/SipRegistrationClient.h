// The registration client (RFC 3261 section 10) used when a registrar is
// configured: REGISTER through the outbound proxy with digest
// authentication, the refresh before the binding runs out, the retry
// back-off after a failure or the loss of the TCP connection to the proxy,
// the CRLF keep-alive on the TCP connection to the proxy, and the
// de-registration when nobody observes any more or the task ends.
// What the 2xx tells (associated identities, GRUU, NAT, Service-Route) goes
// to SingoConfig and to the SIP core. Outcomes reach the observers through
// RegisterServiceMonitor. Kept in registry slot 2; task thread only.
#ifndef VANSTACK_SIP_REGISTRATION_CLIENT_H
#define VANSTACK_SIP_REGISTRATION_CLIENT_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "RegistrationDriver.h"
#include "SipDigest.h"
#include "SipTransaction.h"
#include "ZuSingletonBaseClass.h"

namespace vanstack {

class SipMessage;

class SipRegistrationClient : public ZuSingletonBaseClass, public RegistrationDriver {
 public:
  // The task's client, made on first use when create is set; NULL off the
  // task or without a SIP core.
  static SipRegistrationClient* Get(bool create);
  // At task end: a best-effort de-registration, no callbacks.
  ~SipRegistrationClient() override;

  void Start() override;
  void Stop() override;
  void Reregister() override;
  void RemoveTags(const std::vector<FeatureTag>& tags) override;
  bool Registered(std::string* tags) const override;

  // Back-off bounds, in seconds; the first wait is the setting
  // sip.register_retry_s (default 30).
  static constexpr unsigned kFirstRetry = 30;
  static constexpr unsigned kLastRetry = 1800;
  static unsigned FirstRetry();
  // Seconds before the end of a binding of granted seconds at which it is
  // refreshed: granted - min(granted / 2, 600).
  static unsigned RefreshAfter(unsigned granted);

 private:
  SipRegistrationClient();

  enum class State { kIdle, kRegistering, kRegistered, kWaitingRetry };
  enum class Purpose { kRegister, kRemoveAll, kDeregister };
  struct Attempt {
    uint64_t serial = 0;
    Purpose purpose = Purpose::kRegister;
    unsigned expires = 0;
    std::vector<FeatureTag> tags;
    int answers = 0;          // challenges of this attempt answered
    bool lengthened = false;  // re-sent once after 423
  };
  struct Config;

  bool LoadConfig(std::string* why);
  void Begin(Purpose purpose);
  void Retry();
  bool SendAttempt();
  std::shared_ptr<SipMessage> Build(unsigned expires, const std::vector<FeatureTag>& tags);
  void OnFinal(uint64_t serial, std::shared_ptr<SipMessage> response, int status);
  void Succeeded(const SipMessage& response);
  void Failed(int failure, unsigned short status, const std::string& reason);
  void RemovalsDone();
  void Unbind();
  void OnConnectionLost(uint64_t conn);
  void SendFinalDeregistration();
  void KeepAlive();

  std::shared_ptr<int> life_ = std::make_shared<int>(0);
  std::unique_ptr<Config> cfg_;
  State state_ = State::kIdle;
  std::optional<Attempt> attempt_;
  uint64_t next_serial_ = 1;
  std::vector<FeatureTag> desired_;     // what the next REGISTER carries
  std::vector<FeatureTag> registered_;  // what the registrar holds
  bool bound_ = false;                  // a binding may exist at the registrar
  unsigned pending_removals_ = 0;       // RemoveService calls awaiting status 4
  unsigned backoff_ = kFirstRetry;
  std::string call_id_, from_tag_;
  uint32_t cseq_ = 0;
  std::optional<SipDigestChallenge> challenge_;  // the last answered one
  uint32_t nc_ = 0;
  uint64_t conn_ = 0;  // TCP connection to the proxy the binding relies on
  SipTimer refresh_timer_;
  SipTimer retry_timer_;
  // Double-CRLF keep-alive on conn_ every sip.keepalive_s seconds; a ping
  // still unanswered at the next one means the connection is dead.
  SipTimer keepalive_timer_;
};

}  // namespace vanstack

#endif
