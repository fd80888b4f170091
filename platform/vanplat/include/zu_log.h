/* Logging. One call writes one line; never fails; any thread.
 * Levels: 3 normal, 4 alert, 5 fatal (0..2 are debug). Modules: 6070 RCS
 * layers, 6066 root object parts and presence, 6052 platform. */
#ifndef ZU_LOG_H
#define ZU_LOG_H

#include <stdint.h>

enum { ZU_LOG_NORMAL = 3, ZU_LOG_ALERT = 4, ZU_LOG_FATAL = 5 };
enum { ZU_MOD_RCS = 6070, ZU_MOD_RCS_CORE = 6066, ZU_MOD_PLATFORM = 6052 };

#ifdef __cplusplus
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

namespace vanplat {

// One formatting argument, typed by the caller's own type so that a
// conversion meeting the wrong kind prints "<?>" instead of reading garbage.
struct LogArg {
  enum Kind { kNone, kSigned, kUnsigned, kPointer, kString } kind = kNone;
  long long i = 0;
  unsigned long long u = 0;
  const void* p = nullptr;
  const char* s = nullptr;
  size_t slen = 0;  // for string_view arguments; SIZE_MAX for C strings
};

template <typename T>
LogArg MakeLogArg(const T& v) {
  LogArg a;
  using D = std::decay_t<T>;
  if constexpr (std::is_same_v<D, bool>) {
    a.kind = LogArg::kSigned;
    a.i = v ? 1 : 0;
  } else if constexpr (std::is_enum_v<D>) {
    a.kind = LogArg::kSigned;
    a.i = static_cast<long long>(v);
  } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
    a.kind = LogArg::kSigned;
    a.i = v;
  } else if constexpr (std::is_integral_v<D>) {
    a.kind = LogArg::kUnsigned;
    a.u = v;
  } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
    a.kind = LogArg::kString;
    a.s = v;
    a.slen = SIZE_MAX;
  } else if constexpr (std::is_same_v<D, std::string>) {
    a.kind = LogArg::kString;
    a.s = v.data();
    a.slen = v.size();
  } else if constexpr (std::is_same_v<D, std::string_view>) {
    a.kind = LogArg::kString;
    a.s = v.data();
    a.slen = v.size();
  } else if constexpr (std::is_same_v<D, std::nullptr_t>) {
    a.kind = LogArg::kPointer;
  } else if constexpr (std::is_pointer_v<D>) {
    a.kind = LogArg::kPointer;
    a.p = static_cast<const void*>(v);
  } else {
    static_assert(!sizeof(T*), "unsupported log argument type");
  }
  return a;
}

void LogWrite(int level, int module, const char* path, int line, const char* format,
              const LogArg* args, int count);

}  // namespace vanplat

template <typename... A>
inline void zuLogModuleEventSimple(int level, int module, const char* path, int line,
                                   const char* format, const A&... args) {
  static_assert(sizeof...(A) <= 3, "at most three log arguments");
  const vanplat::LogArg list[] = {vanplat::MakeLogArg(args)..., vanplat::LogArg{}};
  vanplat::LogWrite(level, module, path, line, format, list, static_cast<int>(sizeof...(A)));
}

#else
/* For C callers: three raw words, interpreted by the conversions. */
void zuLogModuleEventSimple(int level, int module, const char* path, int line,
                            const char* format, uintptr_t a1, uintptr_t a2, uintptr_t a3);
#endif

#endif
