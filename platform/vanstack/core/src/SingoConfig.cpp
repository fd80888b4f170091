#include "SingoConfig.h"

#include <algorithm>
#include <cstring>

#include "Globals.h"
#include "vanplat.h"

namespace {
std::string SettingText(const char* key) {
  const char* v = zuDplGetSetting(key);
  return v ? v : "";
}
}  // namespace

SingoConfig::SingoConfig() { Init(); }

SingoConfig::~SingoConfig() {
  // The password does not outlive the object in freed memory.
  std::fill(m_strPassword.begin(), m_strPassword.end(), '\0');
}

SingoConfig* SingoConfig::GetInstance() {
  Globals* g = zuDplTlsGet();
  if (!g) {
    zuDplAssertFailed("zuDplTlsGet() != NULL", __FILE__, __LINE__);
    zuLogModuleEventSimple(ZU_LOG_FATAL, ZU_MOD_PLATFORM, __FILE__, __LINE__, "Globals is NULL");
    return nullptr;
  }
  if (auto* s = static_cast<SingoConfig*>(g->GetSingObj(Globals::kSlotSingoConfig))) return s;
  auto* s = new SingoConfig;
  if (!g->RegisterSingObj(Globals::kSlotSingoConfig, s)) {
    delete s;
    return nullptr;
  }
  return s;
}

int SingoConfig::Init() {
  m_strPublicUserId = SettingText("identity.public_user_id");
  m_strPrivateUserId = SettingText("identity.private_user_id");
  m_strDomain = SettingText("identity.home_domain");
  m_strDisplayName = SettingText("identity.display_name");
  m_strPassword = SettingText("identity.password");
  m_strRegistrar = SettingText("sip.registrar");
  m_strOutboundProxy = SettingText("sip.outbound_proxy");
  m_strTransport = SettingText("sip.transport");
  return (!m_strPublicUserId.empty() && !m_strPrivateUserId.empty()) ? 1 : 0;
}

const char* SingoConfig::GetPublicUserId(int id) const {
  return id == ZU_SIP_SINGO_ID ? m_strPublicUserId.c_str() : nullptr;
}
const char* SingoConfig::GetPrivateUserId(int id) const {
  return id == ZU_SIP_SINGO_ID ? m_strPrivateUserId.c_str() : nullptr;
}
const char* SingoConfig::GetDomainName(int id) const {
  return id == ZU_SIP_SINGO_ID ? m_strDomain.c_str() : nullptr;
}
const char* SingoConfig::GetUserPassword(int id) const {
  return id == ZU_SIP_SINGO_ID ? m_strPassword.c_str() : nullptr;
}

const char* SingoConfig::GetAssociatedUri(int index) const {
  if (index < 0) return nullptr;
  if (IsDirectMode()) {
    // With no registrar the configured identity is the one in use.
    static thread_local std::string bracketed;
    if (index != 0 || m_strPublicUserId.empty()) return nullptr;
    bracketed = "<" + m_strPublicUserId + ">";
    return bracketed.c_str();
  }
  return static_cast<size_t>(index) < m_vAssociatedUris.size()
             ? m_vAssociatedUris[static_cast<size_t>(index)].c_str()
             : nullptr;
}

int SingoConfig::GetPubGruu(char* buffer, int, unsigned size) const {
  if (!buffer || size == 0) return 0;
  size_t n = std::min<size_t>(m_strPubGruu.size(), size - 1);
  std::memcpy(buffer, m_strPubGruu.data(), n);
  buffer[n] = '\0';
  return n > 0 ? 1 : 0;
}

// Read each time: with sip.local_port 0 the port is known only once the
// SIP transport has bound it.
unsigned short SingoConfig::GetSipPort() const { return zuDplGetSipLocalPort(); }

int SingoConfig::IsUEBehindNAT(int) const { return (!IsDirectMode() && m_bBehindNat) ? 1 : 0; }

const char* SingoConfig::GetRegistrar() const {
  return m_strRegistrar.empty() ? nullptr : m_strRegistrar.c_str();
}

const char* SingoConfig::GetOutboundProxy() const {
  return m_strOutboundProxy.empty() ? nullptr : m_strOutboundProxy.c_str();
}

void SingoConfig::SetRegistration(std::vector<std::string> associatedUris, std::string pubGruu,
                                  bool behindNat) {
  m_vAssociatedUris = std::move(associatedUris);
  m_strPubGruu = std::move(pubGruu);
  m_bBehindNat = behindNat;
}

void SingoConfig::ClearRegistration() {
  m_vAssociatedUris.clear();
  m_strPubGruu.clear();
  m_bBehindNat = false;
}
