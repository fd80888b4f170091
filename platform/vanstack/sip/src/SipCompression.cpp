#include "SipCompression.h"

#include <zlib.h>

#include <cstring>

#include "zu_mem.h"

namespace vanstack {
namespace {

// 16 + MAX_WBITS: zlib's gzip wrapper (RFC 1952), not raw or zlib streams.
constexpr int kGzipWindow = 16 + MAX_WBITS;
constexpr size_t kChunk = 16384;

}  // namespace

bool SipGzipDecode(std::string_view in, std::string& out, size_t limit) {
  out.clear();
  if (in.empty() || in.size() > UINT32_MAX) return false;
  z_stream z{};
  if (inflateInit2(&z, kGzipWindow) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  std::string result;
  unsigned char chunk[kChunk];
  int rc = Z_OK;
  bool ok = false;
  for (;;) {
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;  // data, memory or buffer error
    size_t got = sizeof chunk - z.avail_out;
    // Stop at the bound instead of inflating a bomb to its full size.
    if (result.size() + got > limit) break;
    result.append(reinterpret_cast<char*>(chunk), got);
    if (rc == Z_STREAM_END) {
      ok = z.avail_in == 0;  // bytes after the member are not ours to ignore
      break;
    }
    if (got == 0 && z.avail_in == 0) break;  // truncated input
  }
  inflateEnd(&z);
  if (!ok) return false;
  out = std::move(result);
  return true;
}

bool SipGzipEncode(std::string_view in, std::string& out) {
  out.clear();
  if (in.size() > UINT32_MAX) return false;
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindow, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return false;
  }
  std::string result;
  result.resize(deflateBound(&z, static_cast<uLong>(in.size())) + 32);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(result.data());
  z.avail_out = static_cast<uInt>(result.size());
  int rc = deflate(&z, Z_FINISH);
  size_t produced = result.size() - z.avail_out;
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return false;
  result.resize(produced);
  out = std::move(result);
  return true;
}

}  // namespace vanstack

namespace {

int HandOut(const std::string& data, char** out) {
  if (data.empty() || data.size() > static_cast<size_t>(INT32_MAX)) return 0;
  char* p = static_cast<char*>(__malloc(data.size() + 1));
  if (p == nullptr) return 0;
  std::memcpy(p, data.data(), data.size());
  p[data.size()] = '\0';
  *out = p;
  return static_cast<int>(data.size());
}

}  // namespace

int DeCompressGzipData(CommonComponentsBase*, const char* data, unsigned length, char** out) {
  if (out == nullptr) return 0;
  *out = nullptr;
  if (data == nullptr) return 0;
  std::string plain;
  if (!vanstack::SipGzipDecode(std::string_view(data, length), plain)) return 0;
  return HandOut(plain, out);
}

int compMessageWithDeflate(const char* data, unsigned length, char** out) {
  if (out == nullptr) return 0;
  *out = nullptr;
  if (data == nullptr) return 0;
  std::string packed;
  if (!vanstack::SipGzipEncode(std::string_view(data, length), packed)) return 0;
  return HandOut(packed, out);
}
