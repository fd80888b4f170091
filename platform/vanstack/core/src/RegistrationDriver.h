// The seam between the registration observer (RegisterServiceMonitor, in
// core) and the registration client of the SIP layer, which registers with
// the configured registrar. The client plugs itself in at load time; without
// it the observer reports that no client is available. Task thread only,
// except the feature-tag helpers (any thread).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vanstack {

// One feature tag of a registration: name lower-case, value unquoted and
// percent-decoded (URNs kept literally), empty for a tag without value.
struct FeatureTag {
  std::string name;
  std::string value;
  bool operator==(const FeatureTag&) const = default;
};

// "a=\"x\";b" -> {a, x}, {b, ""}: items separated by ";" outside quotes;
// the whole text may be enclosed in double quotes.
std::vector<FeatureTag> ParseFeatureTags(std::string_view text);
// {a, x}, {b, ""} -> "a=\"x\";b": the form put on the Contact and reported
// by ServiceAvailable.
std::string FormatFeatureTags(const std::vector<FeatureTag>& tags);

class RegistrationDriver {
 public:
  virtual ~RegistrationDriver() = default;
  // An observer subscribed: registers unless already registered or busy.
  virtual void Start() = 0;
  // No observer is left: de-registers (best effort, one transaction) and
  // stops without reporting.
  virtual void Stop() = 0;
  // A service learnt that the network no longer knows us (952).
  virtual void Reregister() = 0;
  // Drops tags from the registration; RegistrationStatus(4) is reported
  // when the re-registration (or de-registration) has completed.
  virtual void RemoveTags(const std::vector<FeatureTag>& tags) = 0;
  // True with the registered tag text while registered.
  virtual bool Registered(std::string* tags) const = 0;
};

// The task's client; made on first use when create is set. NULL off the
// task or when no client is plugged in.
using RegistrationDriverGetter = RegistrationDriver* (*)(bool create);
void SetRegistrationDriverGetter(RegistrationDriverGetter getter);
RegistrationDriver* GetRegistrationDriver(bool create);

// Reports of the client to every subscribed observer, posted on the task.
// The WLAN twins are used when the configured access is WLAN, and the
// access information precedes an observer's first ServiceAvailable.
void ReportRegistered(const std::string& tags);
void ReportUnregistered(int failure, unsigned short status, const std::string& reason);
void ReportRegistrationStatus(int status);

}  // namespace vanstack
