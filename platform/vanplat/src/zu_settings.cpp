#include "zu_settings.h"

#include <sys/stat.h>

#include <toml++/toml.h>

#include <cerrno>
#include <cstdio>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "settings_internal.h"
#include "vanplat_internal.h"
#include "zu_log.h"

namespace vanplat::internal {
namespace {

enum class Kind { kString, kInt, kChoice, kDigits, kTriple };

struct KeySpec {
  const char* key;
  Kind kind;
  const char* fallback;  // documented default, or nullptr
  long long min = 0;
  long long max = 0;     // kString: the most bytes; kDigits: length range
  const char* choices = nullptr;  // kChoice: "|a|b|c|"
};

// Every key the platform understands. An unknown key is an error at start,
// so a misspelt setting cannot silently fall back to its default.
constexpr const char* kDefaultFeatureTags =
    "+g.3gpp.icsi-ref=\"urn:urn-7:3gpp-service.ims.icsi.oma.cpm.session\";"
    "+g.3gpp.icsi-ref=\"urn:urn-7:3gpp-service.ims.icsi.oma.cpm.msg\";"
    "+g.3gpp.icsi-ref=\"urn:urn-7:3gpp-service.ims.icsi.oma.cpm.largemsg\";"
    "+g.3gpp.icsi-ref=\"urn:urn-7:3gpp-service.ims.icsi.oma.cpm.filetransfer\";"
    "+g.3gpp.iari-ref=\"urn:urn-7:3gpp-application.ims.iari.rcse.im\";"
    "+g.3gpp.iari-ref=\"urn:urn-7:3gpp-application.ims.iari.rcse.ft\";"
    "+g.3gpp.iari-ref=\"urn:urn-7:3gpp-application.ims.iari.rcse.is\";"
    "+g.3gpp.iari-ref=\"urn:urn-7:3gpp-application.ims.iari.rcse.dp\"";

const KeySpec kKeys[] = {
    {"state_dir", Kind::kString, nullptr, 0, 4095},
    {"log.file", Kind::kString, nullptr, 0, 4095},
    {"log.level", Kind::kInt, "4", 0, 5},
    {"log.source", Kind::kInt, "0", 0, 1},
    {"memlog.report_at_stop", Kind::kInt, "0", 0, 1},
    {"identity.public_user_id", Kind::kString, nullptr, 0, 99},
    {"identity.private_user_id", Kind::kString, nullptr, 0, 99},
    {"identity.home_domain", Kind::kString, nullptr, 0, 99},
    {"identity.password", Kind::kString, "", 0, 59},
    {"identity.display_name", Kind::kString, "", 0, 59},
    {"sip.registrar", Kind::kString, nullptr, 0, 99},
    {"sip.outbound_proxy", Kind::kString, nullptr, 0, 255},
    {"sip.local_port", Kind::kInt, "5060", 0, 65535},  // 0: any free port
    {"sip.transport", Kind::kChoice, "udp", 0, 0, "|udp|tcp|"},
    {"sip.feature_tags", Kind::kString, kDefaultFeatureTags, 0, 4095},
    {"sip.access_info", Kind::kTriple, nullptr},
    {"sip.registration_mode", Kind::kInt, nullptr, 0, 3},
    {"sip.register_expires", Kind::kInt, "3600", 60, 86400 * 7},
    {"sip.register_retry_s", Kind::kInt, "30", 1, 1800},
    {"sip.keepalive_s", Kind::kInt, "120", 0, 3600},
    {"sip.t1_ms", Kind::kInt, "500", 1, 60000},
    {"sip.t2_ms", Kind::kInt, "4000", 1, 600000},
    {"sip.t4_ms", Kind::kInt, "5000", 1, 600000},
    {"sip.instance_id", Kind::kString, nullptr, 0, 255},
    {"sip.access_network_info", Kind::kString, nullptr, 0, 255},
    {"sip.max_tcp_connections", Kind::kInt, "512", 1, 65535},
    {"sip.tcp_message_timeout_ms", Kind::kInt, "32000", 100, 600000},
    {"sip.tcp_idle_timeout_s", Kind::kInt, "600", 1, 86400},
    {"sip.max_conn_buffer", Kind::kInt, "262144", 4096, 262144},
    {"sip.max_total_buffer", Kind::kInt, "33554432", 65536, 1073741824},
    {"sip.max_server_transactions", Kind::kInt, "65536", 1, 1000000},
    {"msrp.port_min", Kind::kInt, "30001", 1, 65535},
    {"msrp.port_max", Kind::kInt, "39999", 1, 65535},
    {"msrp.send_chunk", Kind::kInt, "1048576", 4096, 2097152},
    {"msrp.read_size", Kind::kInt, "262144", 4096, 4194304},
    {"msrp.max_connections", Kind::kInt, "256", 1, 65535},
    {"device.imei", Kind::kDigits, nullptr, 14, 16},
    {"device.card_status", Kind::kInt, "1", 0, 255},
    {"nv.ims_operation_mode", Kind::kInt, nullptr, 0, 255},
    {"net.local_address", Kind::kString, "127.0.0.1", 0, 63},
    {"net.wlan_local_address", Kind::kString, nullptr, 0, 63},
    {"dcm.rat", Kind::kInt, "10", 0, 14},
    {"dcm.rat_mask", Kind::kInt, nullptr, 0, 0xFFFFFFFFll},
    {"dcm.vops", Kind::kInt, "1", 0, 1},
    {"dcm.wwan", Kind::kChoice, "up", 0, 0, "|up|down|fail|"},
    {"dcm.wlan", Kind::kChoice, "up", 0, 0, "|up|down|fail|"},
    {"dcm.apn", Kind::kString, "ims", 0, 55},
    {"dcm.profile_value", Kind::kInt, "0", 0, 0xFFFFFFFFll},
    {"dcm.offload", Kind::kInt, "65535", 0, 0xFFFF},
    {"dcm.allowed_wwan", Kind::kInt, "65535", 0, 0xFFFF},
    {"dcm.allowed_wlan", Kind::kInt, "65535", 0, 0xFFFF},
    {"ipc.autoconf_address", Kind::kString, "::1", 0, 63},
    {"ipc.autoconf_port", Kind::kInt, "2293", 1, 65535},
    {"fs.download_dir", Kind::kString, nullptr, 0, 4095},
    {"task.max_queue", Kind::kInt, "100000", 1, 100000000},
    {"cpim.max_body", Kind::kInt, "16777216", 1, 0xFFFFFFFFll},
    // Seeds of the presence, IP-call and OMA-DM items while they were never
    // stored (the library writes the presence item back once it publishes).
    {"presence.volte_provisioned", Kind::kInt, "0", 0, 1},
    {"presence.subscribe", Kind::kInt, "0", 0, 1},
    {"presence.gzip", Kind::kInt, "0", 0, 1},
    {"presence.publish_timer", Kind::kInt, "1200", 0, 0xFFFFFFFFll},
    {"presence.throttle", Kind::kInt, "60", 0, 0xFFFFFFFFll},
    {"presence.list_expiry", Kind::kInt, "30", 0, 0xFFFFFFFFll},
    {"presence.recovery_interval", Kind::kInt, "21600", 0, 0xFFFFFFFFll},
    {"presence.user_agent", Kind::kString, "", 0, 80},
    {"ip_call.volte_disabled", Kind::kInt, "0", 0, 1},
    {"ip_call.vt_calling", Kind::kInt, "0", 0, 1},
    {"ip_call.mobile_data", Kind::kInt, "0", 0, 1},
    {"oma_dm.mask", Kind::kInt, "0", 0, 0xFFFFFFFFll},
    {"oma_dm.wifi_calling", Kind::kInt, "2", 0, 255},
};

const KeySpec* Find(std::string_view key) {
  for (const KeySpec& k : kKeys)
    if (key == k.key) return &k;
  return nullptr;
}

struct Store {
  std::mutex mutex;
  std::string path;
  bool pathSet = false;
  bool started = false;
  bool loaded = false;
  int loadResult = 0;
  // Looked up by C string without making a key, so a read allocates nothing.
  std::map<std::string, std::string, std::less<>> file;
  std::map<std::string, std::string, std::less<>> overrides;
  // Why the file was refused: the key ("" for the file itself) and the
  // reason in words, never the value.
  std::string refusedKey;
  std::string refusedReason;
};

Store& S() {
  static Store* s = new Store;  // used until _exit by every thread
  return *s;
}

// Called while LoadSettings holds the store's lock.
void Refuse(const char* what, const std::string& key) {
  S().refusedKey = key;
  S().refusedReason = what;
  zuLogModuleEventSimple(ZU_LOG_FATAL, ZU_MOD_PLATFORM, __FILE__, __LINE__,
                         "settings: key '%s' %s", key, what);
}

// Checks one value against its key; fills text. The value itself never
// reaches the log, since it may be the password.
bool Accept(const KeySpec& rule, const std::string& key, const toml::node& node,
            std::string& text) {
  switch (rule.kind) {
    case Kind::kString:
    case Kind::kChoice:
    case Kind::kDigits: {
      const auto* s = node.as_string();
      if (!s) {
        Refuse("must be a string", key);
        return false;
      }
      text = s->get();
      if (text.find('\0') != std::string::npos) {
        Refuse("has a refused value", key);
        return false;
      }
      if (rule.kind == Kind::kString && text.size() > static_cast<size_t>(rule.max)) {
        Refuse("is longer than its field", key);
        return false;
      }
      if (rule.kind == Kind::kChoice &&
          std::string(rule.choices).find("|" + text + "|") == std::string::npos) {
        Refuse("has a refused value", key);
        return false;
      }
      if (rule.kind == Kind::kDigits) {
        bool digits = text.size() >= static_cast<size_t>(rule.min) &&
                      text.size() <= static_cast<size_t>(rule.max);
        for (char c : text) digits = digits && c >= '0' && c <= '9';
        if (!digits) {
          Refuse("has a refused value", key);
          return false;
        }
      }
      return true;
    }
    case Kind::kInt: {
      const auto* i = node.as_integer();
      if (!i) {
        Refuse("must be an integer", key);
        return false;
      }
      long long v = i->get();
      if (v < rule.min || v > rule.max) {
        Refuse("has a refused value", key);
        return false;
      }
      text = std::to_string(v);
      return true;
    }
    case Kind::kTriple: {
      const auto* a = node.as_array();
      if (!a || a->size() != 3) {
        Refuse("must be an array of three integers", key);
        return false;
      }
      text.clear();
      for (size_t n = 0; n < 3; ++n) {
        const auto* i = a->get(n)->as_integer();
        if (!i || i->get() < 0 || i->get() > 0xFFFFFFFFll) {
          Refuse("must be an array of three integers", key);
          return false;
        }
        if (n) text += ',';
        text += std::to_string(i->get());
      }
      return true;
    }
  }
  return false;
}

bool Walk(const toml::table& table, const std::string& prefix,
          std::map<std::string, std::string, std::less<>>& out) {
  for (auto&& [k, v] : table) {
    std::string key = prefix.empty() ? std::string(k.str()) : prefix + "." + std::string(k.str());
    if (prefix.empty() && key == "host") continue;  // the host program's own keys
    if (const auto* sub = v.as_table()) {
      if (!Walk(*sub, key, out)) return false;
      continue;
    }
    const KeySpec* rule = Find(key);
    if (!rule) {
      Refuse("is unknown", key);
      return false;
    }
    std::string text;
    if (!Accept(*rule, key, v, text)) return false;
    out[key] = text;
  }
  return true;
}

int LoadFile(const std::string& path, std::map<std::string, std::string, std::less<>>& out) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
    S().refusedKey.clear();
    S().refusedReason = S_ISDIR(st.st_mode) ? "the settings file is a directory" : std::strerror(errno);
    zuLogModuleEventSimple(ZU_LOG_FATAL, ZU_MOD_PLATFORM, __FILE__, __LINE__,
                           "settings: cannot read %s", path);
    return 2;
  }
  toml::table table;
  try {
    // The parser cannot survive a failed allocation (it ends the process),
    // so the kit's failures stay out of it; the entries it gives are copied
    // into the store below, where they can fail.
    vanplat::internal::PlatformEntry::Outside parser;
    table = toml::parse_file(path);
  } catch (const toml::parse_error& e) {
    // Only the position: the parser's text may quote the value.
    S().refusedKey.clear();
    S().refusedReason = "not valid TOML (line " + std::to_string(e.source().begin.line) + ")";
    zuLogModuleEventSimple(ZU_LOG_FATAL, ZU_MOD_PLATFORM, __FILE__, __LINE__,
                           "settings: %s is not valid TOML (line %u)", path,
                           static_cast<unsigned>(e.source().begin.line));
    return 3;
  }
  if (!Walk(table, "", out)) return 4;
  if (out.count("identity.password") && (st.st_mode & 077))
    zuLogModuleEventSimple(ZU_LOG_ALERT, ZU_MOD_PLATFORM, __FILE__, __LINE__,
                           "settings: %s holds the password and is readable by others", path);
  return 0;
}

// The port the SIP transport bound; 0 while none is open.
std::atomic<unsigned> g_sipBoundPort{0};

void ResetSettings() {
  g_sipBoundPort = 0;
  Store& s = S();
  std::lock_guard lock(s.mutex);
  s.overrides.clear();
  s.file.clear();
  s.path.clear();
  s.pathSet = false;
  s.loaded = false;
  s.started = false;
  s.loadResult = 0;
  s.refusedKey.clear();
  s.refusedReason.clear();
}

struct Registrar {
  Registrar() { RegisterResetHook(&ResetSettings); }
} g_registrar;

}  // namespace

int LoadSettings() {
  Store& s = S();
  std::lock_guard lock(s.mutex);
  if (s.loaded) return s.loadResult;
  std::string path = s.path;
  if (!s.pathSet) {
    const char* env = std::getenv("VANRICH_SETTINGS");
    if (env && *env) path = env;
  }
  // Read into a map of its own, so a load that runs out of memory part way
  // leaves the store unloaded, to be tried again.
  std::map<std::string, std::string, std::less<>> file;
  int result = path.empty() ? 0 : LoadFile(path, file);
  if (result != 0) file.clear();
  s.file.swap(file);
  s.loadResult = result;
  s.loaded = true;
  return s.loadResult;
}

void SettingsStarted() {
  Store& s = S();
  std::lock_guard lock(s.mutex);
  s.started = true;
}

bool SettingGiven(const char* key) {
  Store& s = S();
  std::lock_guard lock(s.mutex);
  return s.overrides.count(key) || s.file.count(key);
}

void SetSettingOverride(const char* key, const char* value) {
  Store& s = S();
  std::lock_guard lock(s.mutex);
  if (value)
    s.overrides[key] = value;
  else
    s.overrides.erase(key);
}

const char* Setting(const char* key) {
  if (!key) return nullptr;
  Store& s = S();
  std::lock_guard lock(s.mutex);
  if (auto it = s.overrides.find(key); it != s.overrides.end()) return it->second.c_str();
  if (auto it = s.file.find(key); it != s.file.end()) return it->second.c_str();
  const KeySpec* rule = Find(key);
  return rule ? rule->fallback : nullptr;
}

long long SettingInt(const char* key, long long fallback) {
  const char* text = Setting(key);
  if (!text || !*text) return fallback;
  char* end = nullptr;
  long long v = std::strtoll(text, &end, 0);
  return (end && *end == '\0') ? v : fallback;
}

void PasswordForMasking(char* out, size_t size) {
  if (!out || size == 0) return;
  const char* pw = Setting("identity.password");
  out[0] = '\0';
  if (pw) std::snprintf(out, size, "%s", pw);
}

}  // namespace vanplat::internal

using vanplat::internal::Setting;

extern "C" int zuDplSetSettingsFile(const char* path) {
  if (!path) return 13;
  auto& s = vanplat::internal::S();
  std::lock_guard lock(s.mutex);
  if (s.started || s.loaded) return 2;
  // No memory for the copy: 5, and the path set before (if any) stays.
  return vanplat::internal::Guarded(5, [&] {
    s.path = path;
    s.pathSet = true;
    return 0;
  });
}

extern "C" const char* zuDplGetSetting(const char* key) { return Setting(key); }

extern "C" int zuDplCheckSettings(char* key, unsigned keySize, char* reason, unsigned reasonSize) {
  int rc = vanplat::internal::LoadSettings();
  auto& s = vanplat::internal::S();
  std::string k, why;
  {
    std::lock_guard lock(s.mutex);
    k = s.refusedKey;
    why = s.refusedReason;
  }
  if (rc == 0) k.clear(), why.clear();
  if (key && keySize) std::snprintf(key, keySize, "%s", k.c_str());
  if (reason && reasonSize) std::snprintf(reason, reasonSize, "%s", why.c_str());
  return rc;
}

extern "C" const char* zuDplSettingKeyAt(unsigned index) {
  using vanplat::internal::kKeys;
  return index < sizeof kKeys / sizeof kKeys[0] ? kKeys[index].key : nullptr;
}

extern "C" int zuDplSetLogLevel(int level) {
  if (level < 0 || level > 5) return 5;
  auto& s = vanplat::internal::S();
  {
    std::lock_guard lock(s.mutex);
    if (s.started) return 2;
  }
  vanplat::internal::SetSettingOverride("log.level", std::to_string(level).c_str());
  return 0;
}
extern "C" unsigned short zuDplGetSipLocalPort(void) {
  if (unsigned bound = vanplat::internal::g_sipBoundPort.load()) return static_cast<unsigned short>(bound);
  long long port = vanplat::internal::SettingInt("sip.local_port", 5060);
  return static_cast<unsigned short>(port >= 0 && port <= 65535 ? port : 5060);
}

extern "C" void zuDplSetSipBoundPort(unsigned short port) { vanplat::internal::g_sipBoundPort = port; }

namespace {
void CopyField(char* field, size_t size, const char* value) {
  if (!value) return;
  size_t n = std::strlen(value);
  if (n >= size) return;  // refused at load; never cut here either
  std::memcpy(field, value, n + 1);
}
}  // namespace

extern "C" int zuDplGetSystemConfigurationParams(ZuStructAppConfigParams* p) {
  if (!p) return 0;
  std::memset(p, 0, sizeof *p);
  const char* pub = Setting("identity.public_user_id");
  const char* priv = Setting("identity.private_user_id");
  if (!pub || !*pub || !priv || !*priv) return 0;
  CopyField(p->m_arrSipPublicUserId, sizeof p->m_arrSipPublicUserId, pub);
  CopyField(p->m_arrSipPrivateUserId, sizeof p->m_arrSipPrivateUserId, priv);
  CopyField(p->m_arrSipDisplayName, sizeof p->m_arrSipDisplayName, Setting("identity.display_name"));
  CopyField(p->m_arrSipUserPassword, sizeof p->m_arrSipUserPassword, Setting("identity.password"));
  CopyField(p->m_arrSipHomeDomain, sizeof p->m_arrSipHomeDomain, Setting("identity.home_domain"));
  CopyField(p->m_arrSipRegistrar, sizeof p->m_arrSipRegistrar, Setting("sip.registrar"));
  p->m_iSipPasswdLength = static_cast<uint8_t>(std::strlen(p->m_arrSipUserPassword));
  return 1;
}

extern "C" int zuDplGetIMEI(char* buffer, unsigned size) {
  const char* imei = Setting("device.imei");
  if (!buffer || !imei || !*imei) return 0;
  size_t n = std::strlen(imei);
  if (n + 1 > size) return 0;
  std::memcpy(buffer, imei, n + 1);
  return 1;
}
