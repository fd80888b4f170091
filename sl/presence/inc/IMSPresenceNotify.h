#pragma once

// The reading of one presence NOTIFY: its answer code and what it tells the
// host. Works on the NOTIFY's header values and body alone, so it is the
// same for a NOTIFY of the network and for a test's or a fuzzer's input.
// Received texts are held whole. Task-only; no locks.

#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

#include "KPresService.h"

class IMSPresenceXmlParser;
struct zuRichPresenceInfo;

// The Subscription-State of a NOTIFY.
struct IMSPresSubscriptionState {
  uint32_t state = KRCS_PRES_SUBSCRIPTION_TERMINATED;
  uint32_t expires = 0;  // seconds, clamped
  std::string reason;
};

// One capability of a contact, as the host gets it.
struct IMSPresTuple {
  bool hasTag = false;
  std::string featureTag;
  std::string contact;
  std::string timestamp;
};

// One resource of a list NOTIFY, as the host gets it.
struct IMSPresResource {
  std::string uri, name, instanceId, reason;
  uint32_t instanceState = 0;
  bool hasPresence = false;  // a PIDF part matched the resource
  std::string presentity;
  std::vector<IMSPresTuple> tuples;
};

struct IMSPresNotifyResult {
  enum Report { kNothing, kContact, kList };
  unsigned short answer = 200;
  Report report = kNothing;
  // kContact: the presentity and its capabilities.
  std::string presentity;
  std::vector<IMSPresTuple> tuples;
  // kList: the list and its resources in list order.
  std::string listUri, listName;
  uint32_t version = 0;
  bool fullState = false;
  IMSPresSubscriptionState subscription;
  std::vector<IMSPresResource> resources;
};

// A Subscription-State value: the state by its token (active, pending,
// terminated, otherwise unknown), expires= (clamped) and reason=. NULL gives
// terminated with expires 0 and no reason.
IMSPresSubscriptionState imspParseSubscibeStatus(const char* value);

// The feature tag of one received tuple: tag name, "=", the quoted value,
// ";video" for video calls; false when the service has no tag.
bool imspFeatureTagOf(const zuRichPresenceInfo& tuple, std::string* tag);

// Reads a NOTIFY. contentType, contentEncoding and subscriptionState are
// the header values (NULL when missing); body is the NOTIFY's body.
IMSPresNotifyResult imspDecodeNotify(IMSPresenceXmlParser& codec, const char* contentType,
                                     const char* contentEncoding, const char* subscriptionState,
                                     std::string_view body);

// The host records of one list NOTIFY, at most kBatch resources at a time.
// Each call of fn gets the list record and one batch; texts stay valid
// during the call.
class IMSPresListIndication {
 public:
  static constexpr unsigned kBatch = 100;
  template <typename Fn>
  static void ForEachBatch(const IMSPresNotifyResult& r, uint32_t requestId, Fn fn);
};

namespace imsp_detail {
// Fills the host records of resources [first, first + n).
void FillResources(const IMSPresNotifyResult& r, size_t first, size_t n, std::vector<KRCS_PRES_RES_INFO>& out,
                   std::vector<std::vector<KRCS_PRES_TUPLE_INFO>>& tuples);
void FillTuples(const std::vector<IMSPresTuple>& in, std::vector<KRCS_PRES_TUPLE_INFO>& out);
}  // namespace imsp_detail

template <typename Fn>
void IMSPresListIndication::ForEachBatch(const IMSPresNotifyResult& r, uint32_t requestId, Fn fn) {
  KRCS_PRES_RLMI_INFO rlmi{};
  rlmi.pListUri = const_cast<char*>(r.listUri.c_str());
  rlmi.uVersion = r.version;
  rlmi.bFullState = r.fullState ? 1 : 0;
  rlmi.pListName = const_cast<char*>(r.listName.c_str());
  rlmi.uRequestId = requestId;
  rlmi.eSubscriptionState = r.subscription.state;
  rlmi.uExpires = r.subscription.expires;
  rlmi.pReason = r.subscription.reason.empty() ? nullptr : const_cast<char*>(r.subscription.reason.c_str());
  std::vector<KRCS_PRES_RES_INFO> batch;
  std::vector<std::vector<KRCS_PRES_TUPLE_INFO>> tuples;
  for (size_t first = 0; first < r.resources.size(); first += kBatch) {
    size_t n = r.resources.size() - first < kBatch ? r.resources.size() - first : kBatch;
    imsp_detail::FillResources(r, first, n, batch, tuples);
    fn(rlmi, batch.data(), static_cast<unsigned>(batch.size()));
  }
}
