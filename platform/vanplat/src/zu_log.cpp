#include "zu_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "clock_internal.h"
#include "log_internal.h"
#include "vanplat_internal.h"

namespace vanplat {
namespace {

constexpr size_t kMaxStringArg = 1024;
constexpr size_t kMaxLine = 4096;
constexpr const char* kMasked = "<masked>";

struct LogState {
  std::mutex mutex;
  int fd = 2;
  bool ownFd = false;
  int level = 3;
  bool source = false;
  std::string password;
  bool capture = false;
  std::vector<std::string> captured;
  std::string lastLine;  // keeps the text returned by LogCapturedLine alive
};

LogState& S() {
  static LogState* s = new LogState;  // lives until _exit; used by every thread
  return *s;
}

void AppendConversion(std::string& out, const std::string& directive, char conv, char length,
                      const LogArg* arg) {
  char buf[128];
  auto emitInt = [&](bool isSigned, long long sv, unsigned long long uv) {
    // Without a length modifier the value is taken as C would take an int.
    std::string f = directive;
    if (isSigned) {
      if (length == 0) sv = static_cast<int>(sv);
      f += "ll";
      f += conv;
      std::snprintf(buf, sizeof buf, f.c_str(), sv);
    } else {
      if (length == 0) uv = static_cast<unsigned>(uv);
      f += "ll";
      f += conv;
      std::snprintf(buf, sizeof buf, f.c_str(), uv);
    }
    out += buf;
  };
  if (!arg || arg->kind == LogArg::kNone) {
    out += "<?>";
    return;
  }
  switch (conv) {
    case 'd':
    case 'i':
      if (arg->kind == LogArg::kSigned)
        emitInt(true, arg->i, 0);
      else if (arg->kind == LogArg::kUnsigned)
        emitInt(true, static_cast<long long>(arg->u), 0);
      else
        out += "<?>";
      return;
    case 'u':
    case 'x':
    case 'X':
      if (arg->kind == LogArg::kSigned)
        emitInt(false, 0, static_cast<unsigned long long>(arg->i));
      else if (arg->kind == LogArg::kUnsigned)
        emitInt(false, 0, arg->u);
      else
        out += "<?>";
      return;
    case 'c':
      if (arg->kind == LogArg::kSigned || arg->kind == LogArg::kUnsigned) {
        std::string f = directive + "c";
        int c = arg->kind == LogArg::kSigned ? static_cast<int>(arg->i) : static_cast<int>(arg->u);
        std::snprintf(buf, sizeof buf, f.c_str(), static_cast<unsigned char>(c));
        out += buf;
      } else {
        out += "<?>";
      }
      return;
    case 'p':
      if (arg->kind == LogArg::kPointer || arg->kind == LogArg::kString) {
        const void* p = arg->kind == LogArg::kPointer ? arg->p : arg->s;
        std::snprintf(buf, sizeof buf, "%p", p);
        out += buf;
      } else {
        out += "<?>";
      }
      return;
    case 's': {
      if (arg->kind != LogArg::kString) {
        out += "<?>";
        return;
      }
      if (!arg->s) {
        out += "(null)";
        return;
      }
      size_t n = arg->slen == SIZE_MAX ? strnlen(arg->s, kMaxStringArg) : arg->slen;
      n = std::min(n, kMaxStringArg);
      // Honour width and precision by hand: the argument may not be
      // NUL-terminated within the bound.
      bool left = directive.find('-') != std::string::npos;
      size_t width = 0, precision = SIZE_MAX;
      size_t pos = 1;
      while (pos < directive.size() && std::strchr("-+ #0", directive[pos])) ++pos;
      while (pos < directive.size() && std::isdigit(static_cast<unsigned char>(directive[pos])))
        width = std::min<size_t>(width * 10 + (directive[pos++] - '0'), kMaxLine);
      if (pos < directive.size() && directive[pos] == '.') {
        precision = 0;
        ++pos;
        while (pos < directive.size() && std::isdigit(static_cast<unsigned char>(directive[pos])))
          precision = std::min<size_t>(precision * 10 + (directive[pos++] - '0'), kMaxLine);
      }
      n = std::min(n, precision);
      std::string pad(width > n ? width - n : 0, ' ');
      if (!left) out += pad;
      out.append(arg->s, n);
      if (left) out += pad;
      return;
    }
    default:
      out += "<?>";
  }
}

std::string Format(const char* format, const LogArg* args, int count) {
  std::string out;
  if (!format) return "(null)";
  int next = 0;
  for (const char* p = format; *p && out.size() < kMaxLine; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    const char* start = p++;
    if (*p == '%') {
      out += '%';
      continue;
    }
    std::string directive = "%";
    while (*p && std::strchr("-+ #0", *p)) directive += *p++;
    int digits = 0;
    while (*p && std::isdigit(static_cast<unsigned char>(*p)) && digits++ < 4) directive += *p++;
    if (*p == '.') {
      directive += *p++;
      digits = 0;
      while (*p && std::isdigit(static_cast<unsigned char>(*p)) && digits++ < 4) directive += *p++;
    }
    char length = 0;
    while (*p == 'l' || *p == 'h' || *p == 'z') length = *p++;
    if (!*p || !std::strchr("diuxXcps", *p)) {
      // Not a conversion we know: write it as it stands.
      out.append(start, static_cast<size_t>((*p ? p + 1 : p) - start));
      if (!*p) break;
      continue;
    }
    const LogArg* arg = next < count ? &args[next] : nullptr;
    ++next;
    AppendConversion(out, directive, *p, length, arg);
  }
  if (out.size() > kMaxLine) out.resize(kMaxLine);
  return out;
}

bool StartsWithNoCase(const std::string& s, size_t pos, const char* word) {
  size_t n = std::strlen(word);
  if (pos + n > s.size()) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(s[pos + i])) != word[i]) return false;
  return true;
}

void MaskAuthorization(std::string& s) {
  const char* word = "authorization:";
  for (size_t i = 0; i < s.size(); ++i) {
    if (!StartsWithNoCase(s, i, word)) continue;
    size_t from = i + std::strlen(word);
    size_t to = s.find_first_of("\r\n", from);
    if (to == std::string::npos) to = s.size();
    s.replace(from, to - from, std::string(" ") + kMasked);
    i = from + std::strlen(kMasked);
  }
}

// "identity?domain?password?target" (the domain with or without "sip:"):
// the third field is the password. The string is split at the first two
// and the last "?", so a password may itself hold "?"; the target after
// the last one is a sip:, sips: or tel: URI.
void MaskSetupString(std::string& s) {
  size_t tokenStart = 0;
  while (tokenStart < s.size()) {
    while (tokenStart < s.size() && std::isspace(static_cast<unsigned char>(s[tokenStart]))) ++tokenStart;
    size_t tokenEnd = tokenStart;
    while (tokenEnd < s.size() && !std::isspace(static_cast<unsigned char>(s[tokenEnd]))) ++tokenEnd;
    if (tokenEnd == tokenStart) break;
    size_t first = s.find('?', tokenStart);
    size_t second = first < tokenEnd ? s.find('?', first + 1) : std::string::npos;
    size_t last = s.rfind('?', tokenEnd - 1);
    if (second != std::string::npos && second < tokenEnd && last > second &&
        (StartsWithNoCase(s, last + 1, "sip:") || StartsWithNoCase(s, last + 1, "sips:") ||
         StartsWithNoCase(s, last + 1, "tel:"))) {
      s.replace(second + 1, last - second - 1, kMasked);
      tokenEnd = second + 1 + std::strlen(kMasked) + (tokenEnd - last);
    }
    tokenStart = tokenEnd;
  }
}

// A settings key naming a password ("identity.password = ...",
// "password: ..."): its value, to the end of the line, whatever its length.
void MaskPasswordField(std::string& s) {
  const char* word = "password";
  const size_t n = std::strlen(word);
  for (size_t i = 0; i + n <= s.size(); ++i) {
    if (!StartsWithNoCase(s, i, word)) continue;
    size_t p = i + n;
    while (p < s.size() && (s[p] == ' ' || s[p] == '\t')) ++p;
    if (p >= s.size() || (s[p] != '=' && s[p] != ':')) continue;
    size_t from = p + 1;
    size_t to = s.find_first_of("\r\n", from);
    if (to == std::string::npos) to = s.size();
    s.replace(from, to - from, std::string(" ") + kMasked);
    i = from + std::strlen(kMasked);
  }
}

// A last resort for a password written outside the fields above. A short
// one would match ordinary text everywhere, so only 4 bytes or more are
// searched for; the fields are masked whatever the length.
void MaskPassword(std::string& s, const std::string& password) {
  if (password.size() < 4) return;
  size_t pos = 0;
  while ((pos = s.find(password, pos)) != std::string::npos) {
    s.replace(pos, password.size(), kMasked);
    pos += std::strlen(kMasked);
  }
}

std::string Escape(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string TimeStamp() {
  unsigned long long ms = internal::WallMs();
  time_t secs = static_cast<time_t>(ms / 1000);
  tm b{};
  gmtime_r(&secs, &b);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03uZ", b.tm_year + 1900,
                b.tm_mon + 1, b.tm_mday, b.tm_hour, b.tm_min, b.tm_sec,
                static_cast<unsigned>(ms % 1000));
  return buf;
}

void WriteAll(int fd, const std::string& line) {
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void ResetLog() {
  LogState& s = S();
  std::lock_guard lock(s.mutex);
  s.capture = false;
  s.captured.clear();
}

struct Registrar {
  Registrar() { internal::RegisterResetHook(&ResetLog); }
} g_registrar;

}  // namespace

void LogWrite(int level, int module, const char* path, int line, const char* format,
              const LogArg* args, int count) {
  LogState& s = S();
  int threshold;
  bool withSource;
  std::string password;
  {
    std::lock_guard lock(s.mutex);
    threshold = s.level;
    withSource = s.source;
    password = s.password;
  }
  if (level < threshold && level < 5) return;
  std::string text = internal::LogMask(Format(format, args, count), password);
  char head[48];
  std::snprintf(head, sizeof head, "L%d M%d ", level, module);
  std::string body = head + text;
  if (withSource) {
    const char* base = path ? std::strrchr(path, '/') : nullptr;
    body += " [";
    body += base ? base + 1 : (path ? path : "");
    body += ':';
    body += std::to_string(line);
    body += ']';
  }
  std::string full = TimeStamp() + " " + body + "\n";
  std::lock_guard lock(s.mutex);
  if (s.capture) s.captured.push_back(body);
  WriteAll(s.fd, full);
}

namespace internal {

std::string LogMask(const std::string& text, const std::string& password) {
  std::string s = text;
  MaskPassword(s, password);
  MaskAuthorization(s);
  MaskSetupString(s);
  MaskPasswordField(s);
  s = Escape(s);
  if (s.size() > kMaxLine) s.resize(kMaxLine);
  return s;
}

void LogConfigure() {
  LogState& s = S();
  // Tests read the normal lines of the code under test, so the test kit
  // keeps level 3 unless a test asks for another.
  int level = KitEnabled() && !SettingGiven("log.level") ? 3 : static_cast<int>(SettingInt("log.level", 4));
  bool source = SettingInt("log.source", 0) == 1;
  char pw[64] = {0};
  PasswordForMasking(pw, sizeof pw);
  const char* file = Setting("log.file");
  int fd = -1;
  if (file && *file) fd = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  std::lock_guard lock(s.mutex);
  s.level = level;
  s.source = source;
  s.password = pw;
  std::memset(pw, 0, sizeof pw);
  if (s.ownFd) ::close(s.fd);
  s.ownFd = fd >= 0;
  s.fd = fd >= 0 ? fd : 2;
}

void LogFlush() {
  LogState& s = S();
  std::lock_guard lock(s.mutex);
  if (s.ownFd) ::fsync(s.fd);
}

void LogCapture(bool on) {
  LogState& s = S();
  std::lock_guard lock(s.mutex);
  s.capture = on;
  s.captured.clear();
}

const char* LogCapturedLine(int i) {
  LogState& s = S();
  std::lock_guard lock(s.mutex);
  if (i < 0 || static_cast<size_t>(i) >= s.captured.size()) return nullptr;
  s.lastLine = s.captured[static_cast<size_t>(i)];
  return s.lastLine.c_str();
}

int LogCapturedCount() {
  LogState& s = S();
  std::lock_guard lock(s.mutex);
  return static_cast<int>(s.captured.size());
}

int LogFind(const char* text) {
  if (!text) return -1;
  LogState& s = S();
  std::lock_guard lock(s.mutex);
  for (size_t i = 0; i < s.captured.size(); ++i)
    if (s.captured[i].find(text) != std::string::npos) return static_cast<int>(i);
  return -1;
}

}  // namespace internal
}  // namespace vanplat

// The C entry point: three raw words interpreted by the conversions. A C
// caller passes pointers for %s/%p and integers otherwise, as with printf.
extern "C" void zuLogModuleEventSimple(int level, int module, const char* path, int line,
                                       const char* format, uintptr_t a1, uintptr_t a2,
                                        uintptr_t a3) {
  using vanplat::LogArg;
  LogArg args[3];
  uintptr_t words[3] = {a1, a2, a3};
  // Assign each word the kind its conversion expects, in order.
  int n = 0;
  for (const char* p = format; p && *p && n < 3; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    while (*p && std::strchr("-+ #0123456789.lhz", *p)) ++p;
    if (!*p) break;
    LogArg& a = args[n];
    if (*p == 's') {
      a.kind = LogArg::kString;
      a.s = reinterpret_cast<const char*>(words[n]);
      a.slen = SIZE_MAX;
    } else if (*p == 'p') {
      a.kind = LogArg::kPointer;
      a.p = reinterpret_cast<const void*>(words[n]);
    } else if (*p == 'd' || *p == 'i') {
      a.kind = LogArg::kSigned;
      a.i = static_cast<long long>(static_cast<intptr_t>(words[n]));
    } else {
      a.kind = LogArg::kUnsigned;
      a.u = words[n];
    }
    ++n;
  }
  vanplat::LogWrite(level, module, path, line, format, args, n);
}
