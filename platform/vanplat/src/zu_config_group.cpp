#include "zu_config_group.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "task_internal.h"
#include "vanplat_internal.h"
#include "zu_config_group_internal.h"
#include "zu_io.h"
#include "zu_log.h"
#include "zu_random.h"
#include "zu_settings.h"

namespace vanplat::internal {
namespace {

constexpr unsigned kPayload = ZU_CONFIG_GROUP_PAYLOAD_SIZE;
// NV items are small records; the bound keeps a tool's mistake from filling
// the state directory.
constexpr unsigned kMaxItemSize = 64 * 1024;
constexpr size_t kMaxItemPath = 512;
// Temporary files carry a marker with a byte no item path may contain, so
// the start-up sweep can never remove a real item.
constexpr const char* kTempMarker = "~tmp";

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }
  void Adopt(int fd) {
    Reset();
    fd_ = fd;
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now and reports the close's own error (it may carry a write error).
  int Close() {
    int rc = 0;
    if (fd_ >= 0) rc = close(fd_);
    fd_ = -1;
    return rc;
  }
  void Reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

int WriteErrorCode(int err) { return (err == ENOSPC || err == EDQUOT) ? 6 : 4; }

int OpenRetry(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Creates each missing directory of path with mode 0700: 0, 4 or 6.
int MakeDirs(const std::string& path) {
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string prefix = path.substr(0, pos);
    if (mkdir(prefix.c_str(), 0700) == 0) continue;
    int err = errno;
    struct stat st {};
    if (err == EEXIST && stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return err == EEXIST ? 4 : WriteErrorCode(err);
  }
  return 0;
}

int WriteAll(int fd, const unsigned char* data, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return WriteErrorCode(errno);
    if (w == 0) return 4;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return 0;
}

// Replaces dir/name by data so that a crash leaves the old file or the new
// one, never a mixture: a temporary file in the same directory, written
// whole and synced, renamed over the item, then the directory synced.
int WriteFileAtomic(const std::string& dir, const std::string& name, const void* data, size_t n) {
  int rc = MakeDirs(dir);
  if (rc != 0) return rc;
  std::string finalPath = dir + "/" + name;
  std::string tempPath;
  UniqueFd fd;
  for (int attempt = 0; attempt < 8 && !fd.valid(); ++attempt) {
    unsigned char salt[6] = {};
    if (zuDplGetRandomBytes(salt, sizeof(salt)) != 0) return 4;
    char hex[sizeof(salt) * 2 + 1];
    for (size_t i = 0; i < sizeof(salt); ++i) {
      static const char kDigits[] = "0123456789abcdef";
      hex[2 * i] = kDigits[salt[i] >> 4];
      hex[2 * i + 1] = kDigits[salt[i] & 0xf];
    }
    hex[sizeof(hex) - 1] = '\0';
    tempPath = finalPath + kTempMarker + hex;
    fd.Adopt(OpenRetry(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid() && errno != EEXIST) return WriteErrorCode(errno);
  }
  if (!fd.valid()) return 4;
  rc = WriteAll(fd.get(), static_cast<const unsigned char*>(data), n);
  if (rc == 0 && fsync(fd.get()) != 0) rc = WriteErrorCode(errno);
  if (fd.Close() != 0 && rc == 0) rc = WriteErrorCode(errno);
  if (rc == 0 && rename(tempPath.c_str(), finalPath.c_str()) != 0) rc = WriteErrorCode(errno);
  if (rc != 0) {
    unlink(tempPath.c_str());
    return rc;
  }
  UniqueFd dirFd(OpenRetry(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A file system that cannot sync a directory (EINVAL) gives what it can.
  if (!dirFd.valid() || (fsync(dirFd.get()) != 0 && errno != EINVAL)) {
    zuLogModuleEventSimple(ZU_LOG_ALERT, ZU_MOD_PLATFORM, __FILE__, __LINE__,
                           "item store: directory sync failed (errno %d)", errno);
    return 4;
  }
  return 0;
}

// Reads at most max bytes of a regular file: 0 read (*got set), 2 missing,
// 3 unreadable. A symbolic link or special file planted in the state
// directory is refused rather than followed or waited on.
int ReadUpTo(const std::string& path, unsigned char* out, size_t max, size_t* got) {
  *got = 0;
  UniqueFd fd(OpenRetry(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return (errno == ENOENT || errno == ENOTDIR) ? 2 : 3;
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return 3;
  while (*got < max) {
    ssize_t r = read(fd.get(), out + *got, max - *got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return 3;
    if (r == 0) break;
    *got += static_cast<size_t>(r);
  }
  return 0;
}

// Removes the temporary files under dir (and its subdirectories).
void SweepTemporaries(const std::string& dir, int depth) {
  if (depth > 32) return;
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> subdirs;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string full = dir + "/" + name;
    struct stat st {};
    if (lstat(full.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      subdirs.push_back(full);
    } else if (S_ISREG(st.st_mode) && name.find(kTempMarker) != std::string::npos) {
      if (unlink(full.c_str()) == 0) {
        zuLogModuleEventSimple(ZU_LOG_NORMAL, ZU_MOD_PLATFORM, __FILE__, __LINE__,
                               "item store: removed an interrupted write %s", name);
      }
    }
  }
  closedir(d);
  for (const std::string& sub : subdirs) SweepTemporaries(sub, depth + 1);
}

// Absolute, components of [A-Za-z0-9_.-] separated by single "/", and no
// "." or ".." component, so an item always stays inside the store.
bool ValidItemPath(const char* path) {
  if (!path || path[0] != '/') return false;
  size_t len = std::strlen(path);
  if (len > kMaxItemPath) return false;
  size_t start = 1;
  for (size_t i = 1; i <= len; ++i) {
    char c = path[i];
    if (c == '/' || c == '\0') {
      std::string_view part(path + start, i - start);
      if (part.empty() || part == "." || part == "..") return false;
      start = i + 1;
      continue;
    }
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string StateDir() {
  const char* dir = Setting("state_dir");
  return (dir && *dir) ? std::string(dir) : std::string();
}

void PutLe32(unsigned char* at, unsigned long long v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xff);
}

class ItemStore {
 public:
  static ItemStore& Instance() {
    // Never destroyed: a host thread may still read an item while the
    // process exits.
    static ItemStore* store = new ItemStore;
    return *store;
  }

  // Each task start sweeps again, even when the store was used before it.
  void Start() {
    std::string state = StateDir();
    std::lock_guard<std::mutex> lock(mu_);
    started_ = false;
    StartLocked(state);
  }

  int GetGroup(unsigned id, unsigned char (&out)[kPayload]) {
    std::string state = StateDir();
    std::lock_guard<std::mutex> lock(mu_);
    StartLocked(state);
    std::memset(out, 0, kPayload);
    int rc;
    if (state.empty()) {
      auto it = groups_.find(id);
      rc = 2;
      if (it != groups_.end()) {
        std::memcpy(out, it->second.data(), it->second.size());
        rc = 0;
      }
    } else {
      // One byte over the record size tells a corrupt file from a full one.
      unsigned char buf[kPayload + 1];
      size_t got = 0;
      rc = ReadUpTo(GroupPath(state, id), buf, sizeof(buf), &got);
      if (rc == 0 && got > kPayload) rc = 3;
      if (rc == 0) std::memcpy(out, buf, got);
    }
    if (rc == 2 && SeedGroup(id, out)) rc = 0;
    if (rc == 0 && id == ZU_IMS_CONFIG_SIP) {
      // The SIP port always follows the port in use (the bound one when
      // the settings ask for any free port), so every reader agrees.
      unsigned port = zuDplGetSipLocalPort();
      out[2] = static_cast<unsigned char>(port & 0xff);
      out[3] = static_cast<unsigned char>((port >> 8) & 0xff);
    }
    return rc;
  }

  int SetGroup(unsigned id, const unsigned char* data) {
    std::string state = StateDir();
    std::lock_guard<std::mutex> lock(mu_);
    StartLocked(state);
    if (!state.empty()) {
      return WriteFileAtomic(state + "/config", "item-" + std::to_string(id), data, kPayload);
    }
    try {
      groups_[id].assign(data, data + kPayload);
    } catch (const std::bad_alloc&) {
      return 4;
    }
    return 0;
  }

  int GetItem(const char* path, void* buffer, unsigned size) {
    std::string state = StateDir();
    std::lock_guard<std::mutex> lock(mu_);
    StartLocked(state);
    std::vector<unsigned char> bytes;
    int rc;
    if (state.empty()) {
      auto it = items_.find(path);
      rc = 2;
      if (it != items_.end()) {
        bytes = it->second;
        rc = 0;
      }
    } else {
      // No item is longer than the bound, so a larger request is short anyway.
      try {
        bytes.resize(size > kMaxItemSize ? kMaxItemSize : size);
      } catch (const std::bad_alloc&) {
        return 3;
      }
      size_t got = 0;
      rc = ReadUpTo(state + "/items" + path, bytes.data(), size, &got);
      bytes.resize(got);
    }
    if (rc == 2 && std::strcmp(path, ZU_NV_IMS_OPERATION_MODE_PATH) == 0) {
      const char* given = Setting("nv.ims_operation_mode");
      long long mode = SettingInt("nv.ims_operation_mode", -1);
      if (given && mode >= 0 && mode <= 255) {
        bytes.assign(1, static_cast<unsigned char>(mode));
        rc = 0;
      }
    }
    if (rc != 0) return rc;
    if (bytes.size() < size) return 3;
    if (size > 0) std::memcpy(buffer, bytes.data(), size);
    return 0;
  }

  int SetItem(const char* path, const void* data, unsigned size) {
    std::string state = StateDir();
    std::lock_guard<std::mutex> lock(mu_);
    StartLocked(state);
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    if (!state.empty()) {
      std::string full = state + "/items" + path;
      size_t slash = full.rfind('/');
      return WriteFileAtomic(full.substr(0, slash), full.substr(slash + 1), bytes, size);
    }
    try {
      items_[path].assign(bytes, bytes + size);
    } catch (const std::bad_alloc&) {
      return 4;
    }
    return 0;
  }

  void Reset() {
    std::lock_guard<std::mutex> lock(mu_);
    started_ = false;
    groups_.clear();
    items_.clear();
  }

 private:
  static std::string GroupPath(const std::string& state, unsigned id) {
    return state + "/config/item-" + std::to_string(id);
  }

  // Seeds of items that were never stored; false when the item has none.
  static bool SeedGroup(unsigned id, unsigned char (&out)[kPayload]) {
    switch (id) {
      case ZU_IMS_CONFIG_IMS_REGISTRATION: {
        if (Setting("sip.registration_mode")) {
          long long mode = SettingInt("sip.registration_mode", 0);
          if (mode >= 0 && mode <= 0xffffffffll) PutLe32(out + 4, static_cast<unsigned long long>(mode));
        }
        return true;
      }
      case ZU_IMS_CONFIG_SIP:
      case ZU_IMS_CONFIG_PLATFORM_LAYER:
        return true;
      case ZU_IMS_CONFIG_PRESENCE:
        SeedPresence(out);
        return true;
      case ZU_IMS_CONFIG_IP_CALL:
        out[33] = SettingByte("ip_call.vt_calling", 0);
        out[34] = SettingByte("ip_call.mobile_data", 0);
        out[35] = SettingByte("ip_call.volte_disabled", 0);
        return true;
      case ZU_IMS_CONFIG_OMA_DM:
        PutLe32(out + 4, SettingU32("oma_dm.mask", 0));
        out[8] = SettingByte("oma_dm.wifi_calling", 2);
        return true;
      case ZU_IMS_CONFIG_PRESENCE_EXTENSION: {
        PutLe32(out + 4, SettingU32("presence.recovery_interval", 21600));
        // The User-Agent text runs from byte 9, at most 80 characters.
        const char* agent = Setting("presence.user_agent");
        if (agent) {
          size_t n = std::strlen(agent);
          if (n > 80) n = 80;
          std::memcpy(out + 9, agent, n);
        }
        return true;
      }
      default:
        return false;
    }
  }

  static unsigned long long SettingU32(const char* key, unsigned long long fallback) {
    long long v = SettingInt(key, static_cast<long long>(fallback));
    return (v >= 0 && v <= 0xffffffffll) ? static_cast<unsigned long long>(v) : fallback;
  }
  static unsigned char SettingByte(const char* key, unsigned char fallback) {
    long long v = SettingInt(key, fallback);
    return (v >= 0 && v <= 255) ? static_cast<unsigned char>(v) : fallback;
  }

  // The presence item from the defaults of its table, with the settings
  // over them. A zeroed record would count as configured (a publish timer
  // of 0 would ask for Expires 0), so every field starts from its default.
  static void SeedPresence(unsigned char (&out)[kPayload]) {
    PutLe32(out + 0, SettingU32("presence.publish_timer", 1200));
    PutLe32(out + 4, 86400);  // publish expiry
    PutLe32(out + 8, SettingU32("presence.throttle", 60));
    PutLe32(out + 12, SettingU32("presence.list_expiry", 30));
    out[16] = SettingByte("presence.subscribe", 0);
    PutLe32(out + 20, 77760000);  // capability information expiry
    PutLe32(out + 24, 60);
    PutLe32(out + 28, 604800);  // polling period
    PutLe32(out + 32, 500);     // most entries of a list
    out[36] = SettingByte("presence.volte_provisioned", 0);
    PutLe32(out + 172, 1200);  // last negotiated expiry
    out[176] = SettingByte("presence.gzip", 0);
    out[177] = 30;  // subscription margin
  }

  void StartLocked(const std::string& state) {
    if (started_) return;
    started_ = true;
    if (state.empty()) {
      zuLogModuleEventSimple(ZU_LOG_ALERT, ZU_MOD_PLATFORM, __FILE__, __LINE__,
                             "item store: no state_dir, configuration items are kept in memory "
                             "and nothing is persisted");
      return;
    }
    SweepTemporaries(state + "/config", 0);
    SweepTemporaries(state + "/items", 0);
  }

  std::mutex mu_;
  bool started_ = false;
  std::map<unsigned, std::vector<unsigned char>> groups_;
  std::map<std::string, std::vector<unsigned char>, std::less<>> items_;
};

void ResetStore() { ItemStore::Instance().Reset(); }

void StartStore() { ItemStore::Instance().Start(); }

struct Registrar {
  Registrar() {
    RegisterResetHook(&ResetStore);
    RegisterStartHook(&StartStore);
  }
} g_registrar;

}  // namespace

void ConfigGroupsStart() { ItemStore::Instance().Start(); }

int ItemGet(const char* path, void* buffer, unsigned size) {
  if (!ValidItemPath(path) || (!buffer && size > 0)) return 13;
  return ItemStore::Instance().GetItem(path, buffer, size);
}

int ItemSet(const char* path, const void* data, unsigned size) {
  if (!ValidItemPath(path) || (!data && size > 0) || size > kMaxItemSize) return 13;
  return ItemStore::Instance().SetItem(path, data, size);
}

}  // namespace vanplat::internal

using vanplat::internal::ItemStore;

extern "C" int zudpl_get_config_group_value(ZuConfigGroupRequest* r) {
  if (!r || r->eItemId >= ZU_IMS_CONFIG_ITEM_LIMIT) return 13;
  if (vanplat::internal::KitFailNext(ZU_KIT_OP_GROUP_GET)) return 3;
  unsigned char out[ZU_CONFIG_GROUP_PAYLOAD_SIZE];
  int rc = ItemStore::Instance().GetGroup(r->eItemId, out);
  if (rc == 0) std::memcpy(r->payload, out, sizeof(out));
  return rc;
}

extern "C" int zudpl_set_config_group_value(ZuConfigGroupRequest* r) {
  if (!r || r->eItemId >= ZU_IMS_CONFIG_ITEM_LIMIT) return 13;
  if (vanplat::internal::KitFailNext(ZU_KIT_OP_GROUP_SET)) return 4;
  return ItemStore::Instance().SetGroup(r->eItemId, r->payload);
}
