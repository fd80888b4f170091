#ifndef _GNU_SOURCE
#define _GNU_SOURCE 1  // renameat2
#endif
#include "zu_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "vanplat_internal.h"
#include "zu_assert.h"
#include "zu_config_group_internal.h"
#include "zu_nv_internal.h"
#include "zu_task.h"

namespace {

using vanplat::internal::KitFailNext;

constexpr std::string_view kDownloadPrefix = "/storage/sdcard0/Download";

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void Reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

struct OpenFile {
  UniqueFd fd;
  dev_t dev = 0;
  ino_t ino = 0;
};

// The open files of the process by handle. The descriptor operations run
// on the task only; the lock keeps the table sound should a kit reset run
// from another thread.
class FileTable {
 public:
  static FileTable& Instance() {
    static FileTable* table = new FileTable;
    return *table;
  }

  bool IsOpen(dev_t dev, ino_t ino) {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& [id, file] : files_) {
      if (file.dev == dev && file.ino == ino) return true;
    }
    return false;
  }

  // A new non-zero handle for file (0 when the table is full).
  uint32_t Add(OpenFile file) {
    std::lock_guard<std::mutex> lock(mu_);
    for (uint32_t tries = 0; tries < 1000000; ++tries) {
      uint32_t id = next_++;
      if (id == 0 || files_.count(id)) continue;
      try {
        files_.emplace(id, std::move(file));
      } catch (...) {
        return 0;
      }
      return id;
    }
    return 0;
  }

  int Fd(uint32_t id) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = files_.find(id);
    return it == files_.end() ? -1 : it->second.fd.get();
  }

  bool Remove(uint32_t id) {
    std::lock_guard<std::mutex> lock(mu_);
    return files_.erase(id) > 0;
  }

  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    files_.clear();
    next_ = 1;
  }

 private:
  std::mutex mu_;
  uint32_t next_ = 1;
  std::map<uint32_t, OpenFile> files_;
};

void ResetFiles() { FileTable::Instance().Clear(); }

struct Registrar {
  Registrar() { vanplat::internal::RegisterResetHook(&ResetFiles); }
} g_registrar;

bool OnTask() {
  if (zuDplIsInDplContext()) return true;
  zuDplAssertFailed("file operation off the platform task", __FILE__, __LINE__);
  return false;
}

// Resolves a device path to a host path. A name under the download
// directory comes partly from the network, so a ".." component there,
// which could reach outside that directory, is refused.
bool MapPath(const char* path, std::string* out) {
  std::string_view p(path);
  const char* downloadDir = vanplat::internal::Setting("fs.download_dir");
  if (downloadDir && *downloadDir && p.substr(0, kDownloadPrefix.size()) == kDownloadPrefix &&
      (p.size() == kDownloadPrefix.size() || p[kDownloadPrefix.size()] == '/')) {
    std::string_view rest = p.substr(kDownloadPrefix.size());
    size_t start = 0;
    while (start < rest.size()) {
      size_t end = rest.find('/', start);
      if (end == std::string_view::npos) end = rest.size();
      if (rest.substr(start, end - start) == "..") return false;
      start = end + 1;
    }
    *out = std::string(downloadDir) + std::string(rest);
    return true;
  }
  *out = std::string(p);
  return true;
}

void FillInfo(ZuIOFileInfo* info, const struct stat& st) {
  long long mtime = static_cast<long long>(st.st_mtime);
  if (mtime < 0) mtime = 0;
  if (mtime > 0xffffffffll) mtime = 0xffffffffll;
  info->uDate = static_cast<uint32_t>(mtime);
  info->uReserved = 0;
  info->uSize = static_cast<uint64_t>(st.st_size);
}

int OpenRetry(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int ProfileFd(ZuIODeviceProfile* profile) {
  if (!profile || profile->iConnProfileId == 0) return -1;
  return FileTable::Instance().Fd(profile->iConnProfileId);
}

}  // namespace

extern "C" {

int zuDplIODeviceOpen(ZuIODeviceProfile* profile, const char* path, int mode) {
  if (!profile || !path || !*path || profile->eDeviceType != ZU_IO_DEVICE_FILE)
    return ZU_IO_ERROR_BAD_ARGUMENT;
  if (!OnTask()) return ZU_IO_ERROR_BAD_ARGUMENT;
  std::string hostPath;
  if (!MapPath(path, &hostPath)) return ZU_IO_ERROR_BAD_ARGUMENT;
  const bool noFollow = (profile->uOptions & ZU_IO_OPT_NOFOLLOW) != 0;

  if (profile->iConnProfileId != 0) {
    struct stat st {};
    if (fstatat(AT_FDCWD, hostPath.c_str(), &st, noFollow ? AT_SYMLINK_NOFOLLOW : 0) == 0 &&
        S_ISREG(st.st_mode)) {
      FillInfo(&profile->stFileInfo, st);
    }
    return ZU_IO_ERROR_ALREADY_OPEN;
  }
  if (KitFailNext(ZU_KIT_OP_IO_OPEN)) return ZU_IO_ERROR_OPEN;

  // Non-blocking until the regular-file check, so a FIFO planted under the
  // path cannot block the task in open.
  int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (noFollow) flags |= O_NOFOLLOW;
  bool truncate = false;
  switch (mode) {
    case ZU_IO_MODE_READ:
      flags |= O_RDONLY;
      break;
    case ZU_IO_MODE_WRITE:
      flags |= O_WRONLY | O_CREAT;
      if (profile->uOptions & ZU_IO_OPT_EXCL) {
        flags |= O_EXCL;
      } else {
        // Truncated only once it is known not to be open already, so a
        // second open cannot empty a file that is being read.
        truncate = true;
      }
      break;
    case ZU_IO_MODE_READ_WRITE:
      flags |= O_RDWR;
      break;
    default:
      return ZU_IO_ERROR_OPEN;
  }
  OpenFile file;
  // Received files are the user's own: the host may widen them.
  file.fd = UniqueFd(OpenRetry(hostPath.c_str(), flags, 0600));
  if (!file.fd.valid()) return ZU_IO_ERROR_OPEN;
  struct stat st {};
  if (fstat(file.fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return ZU_IO_ERROR_OPEN;
  FileTable& table = FileTable::Instance();
  if (table.IsOpen(st.st_dev, st.st_ino)) {
    FillInfo(&profile->stFileInfo, st);
    return ZU_IO_ERROR_ALREADY_OPEN;
  }
  if (truncate) {
    if (ftruncate(file.fd.get(), 0) != 0 || fstat(file.fd.get(), &st) != 0) return ZU_IO_ERROR_OPEN;
  }
  int fl = fcntl(file.fd.get(), F_GETFL);
  if (fl < 0 || fcntl(file.fd.get(), F_SETFL, fl & ~O_NONBLOCK) != 0) return ZU_IO_ERROR_OPEN;
  file.dev = st.st_dev;
  file.ino = st.st_ino;
  uint32_t id = table.Add(std::move(file));
  if (id == 0) return ZU_IO_ERROR_OPEN;
  FillInfo(&profile->stFileInfo, st);
  profile->iConnProfileId = id;
  return ZU_IO_ERROR_OK;
}

int zuDplIODeviceRead(ZuIODeviceProfile* profile, char* buffer, unsigned size, unsigned* read) {
  if (!profile || !read || (!buffer && size > 0)) return ZU_IO_ERROR_BAD_ARGUMENT;
  *read = 0;
  if (!OnTask()) return ZU_IO_ERROR_BAD_ARGUMENT;
  int fd = ProfileFd(profile);
  if (fd < 0) return ZU_IO_ERROR_BAD_ARGUMENT;
  unsigned done = 0;
  while (done < size) {
    ssize_t r = ::read(fd, buffer + done, size - done);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      *read = done;
      return ZU_IO_ERROR_READ;
    }
    if (r == 0) break;
    done += static_cast<unsigned>(r);
  }
  *read = done;
  return ZU_IO_ERROR_OK;
}

int zuDplIODeviceWrite(ZuIODeviceProfile* profile, const char* buffer, unsigned size,
                       unsigned* written, int flag) {
  if (!profile || !written || (!buffer && size > 0) || (flag != 0 && flag != 1))
    return ZU_IO_ERROR_BAD_ARGUMENT;
  *written = 0;
  if (!OnTask()) return ZU_IO_ERROR_BAD_ARGUMENT;
  int fd = ProfileFd(profile);
  if (fd < 0) return ZU_IO_ERROR_BAD_ARGUMENT;
  if (KitFailNext(ZU_KIT_OP_IO_WRITE)) return ZU_IO_ERROR_NO_SPACE;
  unsigned done = 0;
  while (done < size) {
    ssize_t w = ::write(fd, buffer + done, size - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      *written = done;
      return (errno == ENOSPC || errno == EDQUOT) ? ZU_IO_ERROR_NO_SPACE : ZU_IO_ERROR_WRITE;
    }
    done += static_cast<unsigned>(w);
    if (flag == 0 || w == 0) break;
  }
  *written = done;
  return (flag == 1 && done < size) ? ZU_IO_ERROR_WRITE : ZU_IO_ERROR_OK;
}

int zuDplIODeviceSeek(ZuIODeviceProfile* profile, unsigned offset, eIO_SEEK_OPTION option) {
  if (!profile) return ZU_IO_ERROR_BAD_ARGUMENT;
  if (!OnTask()) return ZU_IO_ERROR_BAD_ARGUMENT;
  int fd = ProfileFd(profile);
  if (fd < 0) return ZU_IO_ERROR_BAD_ARGUMENT;
  off_t target;
  switch (static_cast<int>(option)) {
    case ZU_IO_SEEK_BACK: {
      off_t current = lseek(fd, 0, SEEK_CUR);
      if (current < 0 || current < static_cast<off_t>(offset)) return ZU_IO_ERROR_SEEK;
      target = current - static_cast<off_t>(offset);
      return lseek(fd, target, SEEK_SET) < 0 ? ZU_IO_ERROR_SEEK : ZU_IO_ERROR_OK;
    }
    case ZU_IO_SEEK_END:
      return lseek(fd, static_cast<off_t>(offset), SEEK_END) < 0 ? ZU_IO_ERROR_SEEK : ZU_IO_ERROR_OK;
    case ZU_IO_SEEK_START:
      return lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0 ? ZU_IO_ERROR_SEEK : ZU_IO_ERROR_OK;
    default:
      return ZU_IO_ERROR_SEEK;
  }
}

int zuDplIODeviceClose(ZuIODeviceProfile* profile) {
  if (!profile) return ZU_IO_ERROR_BAD_ARGUMENT;
  uint32_t id = profile->iConnProfileId;
  profile->iConnProfileId = 0;
  if (!OnTask()) return ZU_IO_ERROR_BAD_ARGUMENT;
  if (id == 0 || !FileTable::Instance().Remove(id)) return ZU_IO_ERROR_BAD_ARGUMENT;
  return ZU_IO_ERROR_OK;
}

int zuDplIODeviceDelete(const char* path) {
  if (!path || !*path) return ZU_IO_ERROR_BAD_ARGUMENT;
  if (!OnTask()) return ZU_IO_ERROR_BAD_ARGUMENT;
  std::string hostPath;
  if (!MapPath(path, &hostPath)) return ZU_IO_ERROR_BAD_ARGUMENT;
  if (unlink(hostPath.c_str()) == 0) return ZU_IO_ERROR_OK;
  return (errno == ENOENT || errno == ENOTDIR) ? ZU_IO_ERROR_OPEN : ZU_IO_ERROR_WRITE;
}

int zuDplIODeviceRename(const char* from, const char* to) {
  if (!from || !*from || !to || !*to) return ZU_IO_ERROR_BAD_ARGUMENT;
  if (!OnTask()) return ZU_IO_ERROR_BAD_ARGUMENT;
  std::string a, b;
  if (!MapPath(from, &a) || !MapPath(to, &b)) return ZU_IO_ERROR_BAD_ARGUMENT;
  if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE) == 0)
    return ZU_IO_ERROR_OK;
  if (errno == EEXIST) return ZU_IO_ERROR_OPEN;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return ZU_IO_ERROR_WRITE;
  // File systems without the no-replace rename: a hard link fails on a
  // taken name just the same.
  if (link(a.c_str(), b.c_str()) == 0) {
    unlink(a.c_str());
    return ZU_IO_ERROR_OK;
  }
  return errno == EEXIST ? ZU_IO_ERROR_OPEN : ZU_IO_ERROR_WRITE;
}

int zuDplIODeviceExists(const char* path) {
  if (!path || !*path || !OnTask()) return 0;
  std::string hostPath;
  if (!MapPath(path, &hostPath)) return 0;
  struct stat st {};
  return lstat(hostPath.c_str(), &st) == 0 ? 1 : 0;
}

int zuDplIODeviceGetItem(const char* path, void* buffer, unsigned size) {
  return vanplat::internal::ItemGet(path, buffer, size);
}

int zuDplIODeviceSetItem(const char* path, const void* data, unsigned size) {
  return vanplat::internal::NvItemStored(path, vanplat::internal::ItemSet(path, data, size));
}

int zuDplIOGetFSStat(const char* directory, unsigned long long* freeBytes) {
  if (!directory || !*directory || !freeBytes) return ZU_IO_ERROR_BAD_ARGUMENT;
  if (!OnTask()) return ZU_IO_ERROR_BAD_ARGUMENT;
  std::string hostPath;
  if (!MapPath(directory, &hostPath)) return ZU_IO_ERROR_BAD_ARGUMENT;
  if (KitFailNext(ZU_KIT_OP_IO_FSSTAT)) return ZU_IO_ERROR_OPEN;
  struct stat st {};
  if (stat(hostPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ZU_IO_ERROR_OPEN;
  struct statvfs vfs {};
  if (statvfs(hostPath.c_str(), &vfs) != 0) return ZU_IO_ERROR_OPEN;
  unsigned long long bytes = 0;
  if (__builtin_mul_overflow(static_cast<unsigned long long>(vfs.f_bavail),
                             static_cast<unsigned long long>(vfs.f_frsize), &bytes)) {
    bytes = ~0ull;
  }
  *freeBytes = bytes;
  return ZU_IO_ERROR_OK;
}

}  // extern "C"
