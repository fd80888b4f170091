#include "IMSFile.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <string_view>

#include "vanplat.h"

#define FILE_LOG(level, ...) zuLogModuleEventSimple(level, ZU_MOD_RCS, __FILE__, __LINE__, __VA_ARGS__)

namespace {


char* CopyText(const char* s) { return s ? __strdup(s) : nullptr; }

int PlatformMode(FILE_OPEN_TYPE mode) {
  switch (mode) {
    case OPEN_WRITE_BINARY:
      return ZU_IO_MODE_WRITE;
    case OPEN_READ_BINARY:
      return ZU_IO_MODE_READ;
    case OPEN_READ_WRITE_BINARY:
      return ZU_IO_MODE_READ_WRITE;
  }
  return -1;
}


// Length of the UTF-8 sequence starting at s (at most n bytes), 0 when it
// is not a well-formed, shortest-form sequence of a scalar value.
size_t Utf8Sequence(const unsigned char* s, size_t n) {
  unsigned c = s[0];
  if (c < 0x80) return 1;
  size_t len;
  unsigned cp;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (n < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (s[i] & 0x3F);
  }
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
  // C1 controls are control bytes too, even when well encoded.
  if (cp >= 0x80 && cp <= 0x9F) return 0;
  return len;
}

// Marks that reorder the text around them, so that a displayed name reads
// otherwise than it is ("txt.exe" shown as "exe.txt"): U+202A..U+202E and
// U+2066..U+2069.
bool IsBidiControl(const unsigned char* s, size_t n) {
  if (n != 3 || s[0] != 0xE2) return false;
  return (s[1] == 0x80 && s[2] >= 0xAA && s[2] <= 0xAE) || (s[1] == 0x81 && s[2] >= 0xA6 && s[2] <= 0xA9);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Where the extension of name[0, len) starts: its last dot, when what
// follows is short enough to be one and something stands before it; len
// when there is none.
size_t ExtensionStart(const char* name, size_t len) {
  for (size_t i = len; i > 1; --i) {
    if (name[i - 1] != '.') continue;
    size_t dot = i - 1;
    return len - dot <= FT_FILEService::kMaxExtensionLength && len - dot > 1 ? dot : len;
  }
  return len;
}

// Steps of the reduction, on a std::string that holds the bytes.
std::string PlainName(const char* given) {
  std::string_view in(given);
  size_t slash = in.find_last_of("/\\");
  if (slash != std::string_view::npos) in.remove_prefix(slash + 1);
  std::string out;
  out.reserve(in.size());
  auto* s = reinterpret_cast<const unsigned char*>(in.data());
  for (size_t i = 0; i < in.size();) {
    if (s[i] < 0x20 || s[i] == 0x7F) {
      ++i;
      continue;
    }
    size_t n = Utf8Sequence(s + i, in.size() - i);
    if (n == 0) {
      ++i;  // not UTF-8 (or a C1 control): dropped, the rest read on
      continue;
    }
    if (!IsBidiControl(s + i, n)) out.append(in.data() + i, n);
    i += n;
  }
  size_t lead = out.find_first_not_of('.');
  out.erase(0, lead == std::string::npos ? out.size() : lead);
  while (!out.empty() && (out.back() == '.' || IsBlank(out.back()))) out.pop_back();
  return out;
}

// Cuts the stem of a plain name so that the whole leaves room for " (n)".
std::string FitName(std::string name) {
  const size_t budget = FT_FILEService::kMaxReceivedNameLength - FT_FILEService::kCopySuffixRoom;
  if (name.size() <= budget) return name;
  size_t ext = ExtensionStart(name.data(), name.size());
  std::string extension = name.substr(ext);
  size_t cut = budget - extension.size();
  // Back to the start of a UTF-8 sequence.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  std::string stem = name.substr(0, cut);
  while (!stem.empty() && (stem.back() == '.' || IsBlank(stem.back()))) stem.pop_back();
  return stem + extension;
}

char* HeapText(const std::string& s) {
  auto* out = static_cast<char*>(__malloc(s.size() + 1));
  if (!out) return nullptr;
  __memcpy(out, s.data(), s.size());
  out[s.size()] = '\0';
  return out;
}

}  // namespace

FT_FILEService::FT_FILEService() { iFileProfile.eDeviceType = ZU_IO_DEVICE_FILE; }

FT_FILEService::~FT_FILEService() {
  if (IsOpen()) Close();
  __free(m_pHash);
  __free(mpFilePath);
  __free(mpFileName);
  __free(m_pFileType);
}

char* FT_FILEService::JoinPath(const char* dir, const char* name) {
  if (!dir || !name) return nullptr;
  size_t a = __strlen(dir), b = __strlen(name);
  auto* out = static_cast<char*>(__malloc(a + b + 2));
  if (!out) return nullptr;
  __memcpy(out, dir, a);
  out[a] = '/';
  __memcpy(out + a + 1, name, b);
  out[a + b + 1] = '\0';
  return out;
}

int FT_FILEService::Open(const char* path, const char* name, FILE_OPEN_TYPE mode, unsigned options) {
  int platformMode = PlatformMode(mode);
  if (platformMode < 0 || !path || !name) return 2;
  char* full = JoinPath(path, name);
  if (!full) return -1;
  iFileProfile.uOptions = options;
  int r = zuDplIODeviceOpen(&iFileProfile, full, platformMode);
  iFileProfile.uOptions = 0;
  __free(full);
  if (r != ZU_IO_ERROR_OK) {
    FILE_LOG(ZU_LOG_ALERT, "<FT_FILEService> Open failed [%d] mode [%d]", r, static_cast<int>(mode));
    return 2;
  }
  if (iFileProfile.stFileInfo.uSize > UINT32_MAX) {
    // Every size and counter of a transfer is 32 bits wide.
    FILE_LOG(ZU_LOG_ALERT, "<FT_FILEService> Open refused: file larger than 4 GiB");
    Close();
    return 2;
  }
  CopyFileInfo(path, name);
  return 0;
}

int FT_FILEService::CopyFileInfo(const char* path, const char* name) {
  if (!IsOpen()) return 0;
  if (!mpFileName && name) SetFileName(name);
  if (mpFileName) {
    const char* dot = __strchr(mpFileName, '.');
    if (dot) {
      char* type = CopyText(dot + 1);
      if (type) {
        __free(m_pFileType);
        m_pFileType = type;
      }
    }
  }
  SetFilePath(path);
  mFileDate = iFileProfile.stFileInfo.uDate;
  if (iFileProfile.stFileInfo.uSize != 0) mFileSize = static_cast<uint32_t>(iFileProfile.stFileInfo.uSize);
  return 1;
}

int FT_FILEService::Read(char* buffer, unsigned size, int* read) {
  if (!buffer) return 8;
  if (!read) return 3;
  unsigned got = 0;
  int r = zuDplIODeviceRead(&iFileProfile, buffer, size, &got);
  *read = static_cast<int>(got);
  return r == ZU_IO_ERROR_OK ? 0 : 3;
}

int FT_FILEService::Write(char* buffer, int size, int* written) {
  if (size < 1 || !buffer || !IsOpen()) return 4;
  unsigned done = 0;
  m_iLastWriteResult = zuDplIODeviceWrite(&iFileProfile, buffer, static_cast<unsigned>(size), &done, 1);
  if (written) *written = static_cast<int>(done);
  return m_iLastWriteResult == ZU_IO_ERROR_OK ? 0 : 4;
}

int FT_FILEService::Seek(unsigned offset, eIO_SEEK_OPTION option) {
  return zuDplIODeviceSeek(&iFileProfile, offset, option) == ZU_IO_ERROR_OK ? 0 : -1;
}

int FT_FILEService::Close() {
  if (!IsOpen()) return -1;
  return zuDplIODeviceClose(&iFileProfile);
}

int FT_FILEService::Delete() {
  char* full = JoinPath(mpFilePath, mpFileName);
  if (!full) return -1;
  int r = zuDplIODeviceDelete(full);
  __free(full);
  return r == ZU_IO_ERROR_OK ? 0 : -1;
}

uint32_t FT_FILEService::GetProgressStatus(int direction) const {
  return (direction == 1 ? mSent : mReceived) + mFileStartOffset;
}

int FT_FILEService::SetFileName(const char* name) {
  if (!name) {
    __free(mpFileName);
    mpFileName = nullptr;
    return 0;
  }
  char* copy = CopyText(name);
  if (!copy) return 0;
  __free(mpFileName);
  mpFileName = copy;
  return 1;
}

int FT_FILEService::SetFilePath(const char* path) {
  if (!path) {
    int had = mpFilePath ? 1 : 0;
    __free(mpFilePath);
    mpFilePath = nullptr;
    return had;
  }
  if (path == mpFilePath) return 1;
  char* copy = CopyText(path);
  if (!copy) return 0;
  __free(mpFilePath);
  mpFilePath = copy;
  return 1;
}

uint32_t FT_FILEService::GetFileSizeInDisk(const char* path, const char* name, unsigned options) {
  if (!path || !name) return 0;
  char* full = JoinPath(path, name);
  if (!full) return 0;
  ZuIODeviceProfile profile{};
  profile.eDeviceType = ZU_IO_DEVICE_FILE;
  profile.uOptions = options;
  int r = zuDplIODeviceOpen(&profile, full, ZU_IO_MODE_READ);
  __free(full);
  uint64_t size = 0;
  if (r == ZU_IO_ERROR_OK) {
    size = profile.stFileInfo.uSize;
    zuDplIODeviceClose(&profile);
  } else if (r == ZU_IO_ERROR_ALREADY_OPEN) {
    size = profile.stFileInfo.uSize;
  }
  return size > UINT32_MAX ? 0 : static_cast<uint32_t>(size);
}

int FT_FILEService::CalcFileHash() {
  if (!m_pHash) {
    m_pHash = static_cast<char*>(__malloc(kHashBufferSize));
    if (!m_pHash) return 0;
  }
  __memset(m_pHash, 0, kHashBufferSize);
  Seek(0, ZU_IO_SEEK_START);
  return 1;
}

int FT_FILEService::IsSafeReceivedName(const char* name, size_t length) {
  if (!name || length == 0 || length > kMaxReceivedNameLength) return 0;
  auto* s = reinterpret_cast<const unsigned char*>(name);
  // A leading dot covers ".", ".." and the temporary names of receives.
  if (s[0] == '.') return 0;
  for (size_t i = 0; i < length;) {
    unsigned c = s[i];
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return 0;
    size_t n = Utf8Sequence(s + i, length - i);
    if (n == 0) return 0;
    i += n;
  }
  // Trailing dots and spaces are dropped by some storage file systems,
  // which would make a different name than the one checked.
  unsigned last = s[length - 1];
  if (last == '.' || last == ' ') return 0;
  return 1;
}

int FT_FILEService::IsSafeReceivedName(const char* name) {
  if (!name) return 0;
  size_t n = strnlen(name, kMaxReceivedNameLength + 1);
  return IsSafeReceivedName(name, n);
}

char* FT_FILEService::ReduceReceivedName(const char* peerName, const char* fallback) {
  for (const char* given : {peerName, fallback}) {
    if (!given) continue;
    std::string name = FitName(PlainName(given));
    // The cut may leave a stem of blanks before a dotted extension: the
    // same rules once more, and the check every received name passes.
    name = PlainName(name.c_str());
    if (IsSafeReceivedName(name.data(), name.size())) return HeapText(name);
  }
  return nullptr;
}

char* FT_FILEService::NumberedName(const char* name, unsigned n) {
  if (!name) return nullptr;
  if (n == 0) return CopyText(name);
  size_t len = __strlen(name);
  size_t ext = ExtensionStart(name, len);
  char suffix[16];
  snprintf(suffix, sizeof suffix, " (%u)", n);
  std::string out(name, ext);
  out += suffix;
  out.append(name + ext, len - ext);
  return HeapText(out);
}

int FT_FILEService::RenameNoReplace(const char* dir, const char* from, const char* to) {
  char* src = JoinPath(dir, from);
  char* dst = JoinPath(dir, to);
  int rc = (src && dst) ? zuDplIODeviceRename(src, dst) : 4;
  __free(src);
  __free(dst);
  return rc == 13 ? 4 : rc;
}

int FT_FILEService::NameExists(const char* dir, const char* name) {
  char* full = JoinPath(dir, name);
  int exists = full ? zuDplIODeviceExists(full) : 0;
  __free(full);
  return exists;
}
