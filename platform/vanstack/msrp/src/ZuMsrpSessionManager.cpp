#include "ZuMsrpSessionManager.h"

#include <algorithm>
#include <cstdlib>

#include "Globals.h"
#include "MsrpSession.h"
#include "MsrpStack.h"
#include "MsrpUri.h"
#include "zu_log.h"
#include "zu_settings.h"
#include "zu_task.h"

using vanstack::MsrpSession;
using vanstack::MsrpStack;
using vanstack::MsrpUri;
using vanstack::SocketAddress;

ZuMsrpSessionManager* ZuMsrpSessionManager::GetInstance() {
  Globals* g = zuDplTlsGet();
  if (!g) return nullptr;
  ZuSingletonBaseClass* obj = g->GetSingObj(Globals::kSlotMsrpSessionManager);
  if (!obj) {
    auto* m = new ZuMsrpSessionManager;
    if (!g->RegisterSingObj(Globals::kSlotMsrpSessionManager, m)) {
      delete m;
      return nullptr;
    }
    return m;
  }
  return static_cast<ZuMsrpSessionManager*>(obj);
}

namespace {

unsigned SettingOr(const char* key, unsigned fallback) {
  const char* v = zuDplGetSetting(key);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  unsigned long n = std::strtoul(v, &end, 10);
  return end && *end == '\0' && n > 0 && n <= 0xFFFFFFFFul ? static_cast<unsigned>(n) : fallback;
}

}  // namespace

ZuMsrpSessionManager::ZuMsrpSessionManager() : m_pStack(std::make_unique<MsrpStack>()) {
  Settings& s = m_pStack->settings;
  s.sendChunk = SettingOr("msrp.send_chunk", s.sendChunk);
  s.readSize = SettingOr("msrp.read_size", s.readSize);
}

ZuMsrpSessionManager::~ZuMsrpSessionManager() = default;

void ZuMsrpSessionManager::SetSettings(const Settings& s) { m_pStack->settings = s; }

const ZuMsrpSessionManager::Settings& ZuMsrpSessionManager::GetSettings() const {
  return m_pStack->settings;
}

namespace {

// An MSRP URL the stack can use: plain msrp (TLS is not offered), a
// numeric host, a port and a session id.
std::optional<MsrpUri> UsableUrl(const char* text) {
  if (!text) return std::nullopt;
  auto u = MsrpUri::Parse(text);
  if (!u || u->secure || !u->port || *u->port == 0 || u->sessionId.empty()) return std::nullopt;
  if (!u->transport.empty() && u->transport != "tcp") return std::nullopt;
  return u;
}

// "host:port" or "[v6]:port" with a numeric host and a port above 0.
std::optional<SocketAddress> ConnectAddress(const char* text) {
  if (!text) return std::nullopt;
  std::string_view t(text);
  size_t colon = t.rfind(':');
  if (colon == std::string_view::npos || colon + 1 >= t.size()) return std::nullopt;
  std::string_view host = t.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  unsigned long port = 0;
  for (char c : t.substr(colon + 1)) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<unsigned long>(c - '0');
    if (port > 65535) return std::nullopt;
  }
  if (port == 0 || host.empty()) return std::nullopt;
  return SocketAddress::FromHostPort(host, static_cast<uint16_t>(port));
}

}  // namespace

int ZuMsrpSessionManager::open(ZUMsrpSessionContents* c, ZUMSRPRequestProcessor** out, int pdpId,
                               ZuDcmProfile* profile) {
  if (!c || !out || !zuDplIsInDplContext()) return 1;
  *out = nullptr;
  auto local = UsableUrl(c->pLocalAdd);
  auto remote = UsableUrl(c->pRemoteAdd);
  if (!local || !remote) {
    zuLogModuleEventSimple(ZU_LOG_ALERT, ZU_MOD_PLATFORM, __FILE__, __LINE__,
                           "MSRP open: malformed local or remote URL");
    return 1;
  }
  const Settings& s = m_pStack->settings;
  MsrpSession::Config cfg;
  cfg.active = c->iIsActiveEP == 1;
  cfg.chat = c->m_IsIMSession == 1;
  // One byte under the buffer the caller lends: the channel puts a NUL
  // after the data.
  unsigned unit = c->iRxSLBuffLen > 1 ? c->iRxSLBuffLen - 1 : s.defaultDeliveryUnit;
  cfg.deliveryUnit = std::clamp(unit, 1u, std::max(1u, s.maxDeliveryUnit));
  cfg.pdpId = pdpId;
  cfg.profile = profile;
  auto la = SocketAddress::FromHostPort(local->host, cfg.active ? 0 : *local->port);
  auto ra = SocketAddress::FromHostPort(remote->host, *remote->port);
  if (cfg.active && c->pConnectAdd) {
    ra = ConnectAddress(c->pConnectAdd);
    if (!ra) {
      zuLogModuleEventSimple(ZU_LOG_ALERT, ZU_MOD_PLATFORM, __FILE__, __LINE__,
                             "MSRP open: malformed connect address");
      return 1;
    }
  }
  if (!la || !ra || (cfg.active && la->family() != ra->family())) {
    zuLogModuleEventSimple(ZU_LOG_ALERT, ZU_MOD_PLATFORM, __FILE__, __LINE__,
                           "MSRP open: hosts must be numeric addresses of one family");
    return 1;
  }
  cfg.localAddress = *la;
  cfg.remoteAddress = *ra;
  cfg.local = std::move(*local);
  cfg.remote = std::move(*remote);
  auto* session = new MsrpSession(*m_pStack, std::move(cfg));
  if (!session->Begin()) {
    delete session;
    return 1;
  }
  *out = session;
  return 0;
}
