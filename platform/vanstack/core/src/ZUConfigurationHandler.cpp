#include "ZUConfigurationHandler.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>
#include <algorithm>

#include "vanplat.h"
#include "vanstack_kit_internal.h"

namespace {
unsigned long SettingBits(const char* key, unsigned long fallback) {
  const char* v = zuDplGetSetting(key);
  if (!v || !*v) return fallback;
  return std::strtoul(v, nullptr, 0);
}

uint32_t AddressType(const char* address) {
  return (address && std::strchr(address, ':')) ? 2u : 1u;
}
}  // namespace

ZUConfigurationHandler* ZUConfigurationHandler::GetInstance() {
  static ZUConfigurationHandler handler;
  return &handler;
}

int ZUConfigurationHandler::zuGetConfiguration(int request, void* in, void* out) {
  if (!in || !out) return 0;
  std::vector<unsigned char> injected;
  int kit = vanstack::kit::ConfigAnswer(request, injected);
  if (kit == 0) return 0;  // the kit says: unanswered
  switch (request) {
    case kProfileParameters: {
      if (kit == 1) {
        std::memcpy(out, injected.data(), std::min<size_t>(injected.size(), sizeof(ProfileParameters)));
        return 1;
      }
      ProfileParameters p{};
      p.uAddressType = AddressType(zuDplGetSetting("net.local_address"));
      const char* apn = zuDplGetSetting("dcm.apn");
      __strlcpy(p.arrApnName, apn ? apn : "ims", sizeof p.arrApnName);
      p.uValue = static_cast<uint32_t>(SettingBits("dcm.profile_value", 0));
      std::memcpy(out, &p, sizeof p);
      return 1;
    }
    case kOffload: {
      uint32_t service = static_cast<const uint32_t*>(in)[2];
      uint32_t answer = 0;
      if (kit == 1) {
        std::memcpy(&answer, injected.data(), std::min<size_t>(injected.size(), sizeof answer));
      } else {
        unsigned long bits = SettingBits("dcm.offload", 0xFFFF);
        answer = (service < 16 && (bits >> service) & 1u) ? 4u : 0u;
      }
      std::memcpy(out, &answer, sizeof answer);
      return 1;
    }
    case kWwanAllowedServices:
    case kWlanAllowedServices: {
      uint32_t allowed[16] = {};
      if (kit == 1) {
        std::memcpy(allowed, injected.data(), std::min(injected.size(), sizeof allowed));
      } else {
        unsigned long bits = SettingBits(
            request == kWwanAllowedServices ? "dcm.allowed_wwan" : "dcm.allowed_wlan", 0xFFFF);
        for (unsigned i = 0; i < 16; ++i) allowed[i] = (bits >> i) & 1u;
      }
      std::memcpy(out, allowed, sizeof allowed);
      return 1;
    }
    default:
      return 0;
  }
}
