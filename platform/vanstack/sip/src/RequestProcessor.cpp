#include "RequestProcessor.h"

#include <algorithm>
#include <cstring>

#include "SipCoreUtil.h"
#include "SipHeaderList.h"
#include "SipStack.h"

namespace vanstack {

namespace {

bool StartsNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && SipEqualsNoCase(s.substr(0, prefix.size()), prefix);
}

// Splits at sep outside double quotes.
std::vector<std::string_view> SplitOutsideQuotes(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  bool quoted = false;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (quoted) {
      if (c == '\\') ++i;
      else if (c == '"') quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == sep) {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  out.push_back(s.substr(start));
  return out;
}

bool IsServiceRef(std::string_view name) {
  return SipEqualsNoCase(name, "+g.3gpp.icsi-ref") || SipEqualsNoCase(name, "+g.3gpp.iari-ref");
}

// A tag value compared with one listed value. Service references are URNs
// that networks send percent-encoded as often as not.
bool ValueEquals(std::string_view name, std::string_view want, std::string_view have) {
  have = TrimSipWhitespace(have);
  if (IsServiceRef(name)) return SipEqualsNoCase(SipPercentDecode(want), SipPercentDecode(have));
  return SipEqualsNoCase(want, have);
}

}  // namespace

bool ParseSipAppString(const char* text, uint8_t flag, const char* method, SipAppString* out) {
  if (text == nullptr || *text == '\0' || out == nullptr) return false;
  SipAppString s;
  s.text = text;
  std::string_view t = s.text;
  if (StartsNoCase(t, "sip:")) {
    s.sip = true;
    unsigned port = 0;
    size_t i = 4;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9' && port <= 65535; ++i) port = port * 10 + unsigned(t[i] - '0');
    s.port = port <= 65535 ? static_cast<uint16_t>(port) : 0;
    // The tag runs from the first quote after "type=" to the last quote of
    // the string, so a nested-quote tag keeps its inner quotes.
    std::string lower(t);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    size_t type = lower.find("type=");
    if (type != std::string::npos) {
      size_t q1 = t.find('"', type + 5);
      size_t q2 = t.rfind('"');
      if (q1 != std::string_view::npos && q2 != std::string_view::npos && q2 > q1) {
        s.tag = std::string(t.substr(q1 + 1, q2 - q1 - 1));
      } else if (q1 == std::string_view::npos) {
        std::string_view rest = t.substr(type + 5);
        s.tag = std::string(TrimSipWhitespace(rest.substr(0, rest.find(';'))));
      }
    }
    std::string_view tag = TrimSipWhitespace(s.tag);
    size_t eq = tag.find('=');
    s.tag_name = std::string(TrimSipWhitespace(tag.substr(0, eq)));
    if (eq != std::string_view::npos) {
      s.tag_has_value = true;
      s.tag_value = std::string(SipUnquote(tag.substr(eq + 1)));
    }
  }
  if ((flag == ZU_PROCESSOR_OPEN_METHOD || flag == ZU_PROCESSOR_OPEN_FALLBACK) && method != nullptr &&
      *method != '\0') {
    s.method = method;
    s.fallback = flag == ZU_PROCESSOR_OPEN_FALLBACK;
  }
  *out = std::move(s);
  return true;
}

bool SipAcceptContactMatches(const std::vector<std::string>& accept_contact, const SipAppString& tag) {
  if (!tag.sip || tag.tag_name.empty()) return false;
  for (const std::string& value : accept_contact) {
    std::vector<std::string_view> params = SplitOutsideQuotes(value, ';');
    // The first item is "*" or an address; feature parameters follow.
    for (size_t i = 1; i < params.size(); ++i) {
      std::string_view p = TrimSipWhitespace(params[i]);
      size_t eq = p.find('=');
      std::string_view name = TrimSipWhitespace(p.substr(0, eq));
      if (!SipEqualsNoCase(name, tag.tag_name)) continue;
      if (!tag.tag_has_value) return true;
      if (eq == std::string_view::npos) continue;
      std::string_view v = SipUnquote(p.substr(eq + 1));
      for (std::string_view one : SplitOutsideQuotes(v, ',')) {
        if (ValueEquals(name, tag.tag_value, SipUnquote(one))) return true;
      }
    }
  }
  return false;
}

}  // namespace vanstack

using vanstack::SipStack;

RequestProcessor::RequestProcessor() : life_(std::make_shared<int>(0)) {}

RequestProcessor::~RequestProcessor() {
  if (SipStack* s = SipStack::Existing()) s->RemoveProcessor(this);
  volatile char* p = identity_.m_arrSipUserPassword;
  for (size_t i = 0; i < sizeof identity_.m_arrSipUserPassword; ++i) p[i] = 0;
}

void RequestProcessor::SetRequestListener(RequestListener* listener) {
  request_listener_ = listener;
  request_listener_life_ = listener ? listener->ListenerLife() : std::weak_ptr<int>();
}

RequestListener* RequestProcessor::GetRequestListener() const {
  return request_listener_life_.expired() ? nullptr : request_listener_;
}

void RequestProcessor::AddSipSessionListener(SipListener* listener) {
  if (listener && std::find(session_listeners_.begin(), session_listeners_.end(), listener) == session_listeners_.end()) {
    session_listeners_.push_back(listener);
    session_listener_lives_.push_back(listener->ListenerLife());
  }
}

std::vector<SipListener*> RequestProcessor::SessionListeners() const {
  std::vector<SipListener*> out;
  for (size_t i = 0; i < session_listeners_.size(); ++i) {
    if (!session_listener_lives_[i].expired()) out.push_back(session_listeners_[i]);
  }
  return out;
}

bool RequestProcessor::HasSessionListener(const SipListener* listener) const {
  for (size_t i = 0; i < session_listeners_.size(); ++i) {
    if (session_listeners_[i] == listener && !session_listener_lives_[i].expired()) return true;
  }
  return false;
}

void RequestProcessor::RemoveSessionListener(SipListener* listener) {
  for (size_t i = 0; i < session_listeners_.size();) {
    if (session_listeners_[i] == listener) {
      session_listeners_.erase(session_listeners_.begin() + static_cast<std::ptrdiff_t>(i));
      session_listener_lives_.erase(session_listener_lives_.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

void RequestProcessor::SetConfigurationParams(ZuStructAppConfigParams* params) {
  if (!params) return;
  std::memcpy(&identity_, params, sizeof identity_);
  // Texts are NUL-terminated within their fields, whatever the caller gave.
  identity_.m_arrSipPublicUserId[sizeof identity_.m_arrSipPublicUserId - 1] = '\0';
  identity_.m_arrSipPrivateUserId[sizeof identity_.m_arrSipPrivateUserId - 1] = '\0';
  identity_.m_arrSipDisplayName[sizeof identity_.m_arrSipDisplayName - 1] = '\0';
  identity_.m_arrSipUserPassword[sizeof identity_.m_arrSipUserPassword - 1] = '\0';
  identity_.m_arrSipHomeDomain[sizeof identity_.m_arrSipHomeDomain - 1] = '\0';
  identity_.m_arrSipRegistrar[sizeof identity_.m_arrSipRegistrar - 1] = '\0';
  has_identity_ = true;
}

int RequestProcessor::SetRegistrationMode(ZueRegistrationMode mode) {
  int m = static_cast<int>(mode);
  if (m < 0 || m > 3) return 0;
  registration_mode_ = m;
  return 1;
}

int RequestProcessor::Open(const char* appString, const uint8_t& flag, const char* method) {
  vanstack::SipAppString s;
  if (!vanstack::ParseSipAppString(appString, flag, method, &s)) return 1;
  for (const auto& o : opened_) {
    if (o.text == s.text && o.method == s.method && o.fallback == s.fallback) return 0;
  }
  SipStack* stack = SipStack::Get();
  if (stack == nullptr) return 1;
  stack->AddProcessor(this);
  s.order = stack->NextOpenOrder();
  opened_.push_back(std::move(s));
  return 0;
}

void RequestProcessor::Close(const char* x) {
  if (x == nullptr) {
    opened_.clear();
    return;
  }
  opened_.erase(std::remove_if(opened_.begin(), opened_.end(),
                               [&](const vanstack::SipAppString& s) { return s.tag == x || s.text == x; }),
                opened_.end());
}

int RequestProcessor::EnableSessionTimer(zuSessionTimerConfigParams* params) {
  if (!params) return 0;
  session_timer_ = *params;
  return 1;
}

const char* RequestProcessor::GetSipPublicUserId() {
  SipStack* stack = SipStack::Get();
  if (!stack || !stack->settings().direct_mode()) return nullptr;  // no registration yet
  if (has_identity_ && identity_.m_arrSipPublicUserId[0]) {
    public_id_ = identity_.m_arrSipPublicUserId;
  } else {
    ZuStructAppConfigParams p{};
    if (!zuDplGetSystemConfigurationParams(&p)) return nullptr;
    public_id_ = p.m_arrSipPublicUserId;
    volatile char* pw = p.m_arrSipUserPassword;
    for (size_t i = 0; i < sizeof p.m_arrSipUserPassword; ++i) pw[i] = 0;
  }
  return public_id_.empty() ? nullptr : public_id_.c_str();
}

const char* RequestProcessor::GetSipPrivateUserId() {
  SipStack* stack = SipStack::Get();
  if (!stack || !stack->settings().direct_mode()) return nullptr;
  if (has_identity_ && identity_.m_arrSipPrivateUserId[0]) {
    private_id_ = identity_.m_arrSipPrivateUserId;
  } else {
    ZuStructAppConfigParams p{};
    if (!zuDplGetSystemConfigurationParams(&p)) return nullptr;
    private_id_ = p.m_arrSipPrivateUserId;
    volatile char* pw = p.m_arrSipUserPassword;
    for (size_t i = 0; i < sizeof p.m_arrSipUserPassword; ++i) pw[i] = 0;
  }
  return private_id_.empty() ? nullptr : private_id_.c_str();
}
