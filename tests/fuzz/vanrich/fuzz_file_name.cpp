// The received-file-name check on arbitrary bytes: whatever it accepts must
// be one plain component that, joined to a download directory, names a file
// directly inside it; the header-length scan of a received CPIM message
// must stay within its data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "IMSFile.h"
#include "IMSRcsMediaMsrp.h"
#include "zu_mem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  if (FT_FILEService::IsSafeReceivedName(text, size) == 1) {
    if (size == 0 || size > FT_FILEService::kMaxReceivedNameLength) abort();
    if (data[0] == '.') abort();
    for (size_t i = 0; i < size; ++i) {
      if (data[i] < 0x20 || data[i] == 0x7F || data[i] == '/' || data[i] == '\\') abort();
    }
    std::string name(text, size);
    char* joined = FT_FILEService::JoinPath("/storage/sdcard0/Download", name.c_str());
    if (joined) {
      std::string j(joined);
      __free(joined);
      const std::string dir = "/storage/sdcard0/Download/";
      if (j.compare(0, dir.size(), dir) != 0 || j.find('/', dir.size()) != std::string::npos) abort();
      std::string leaf = j.substr(dir.size());
      if (leaf == "." || leaf == ".." || leaf.empty()) abort();
    }
    char* temp = RCSMediaMsrp::TemporaryName(name.c_str());
    if (temp) {
      // The temporary name is never itself a name that would be accepted.
      if (FT_FILEService::IsSafeReceivedName(temp) != 0) abort();
      __free(temp);
    }
  }
  unsigned len = static_cast<unsigned>(size);
  unsigned hdr = RCSMediaMsrp::RetrieveCpimLength(text, len);
  if (hdr > len) abort();
  if (hdr != 0 && std::memcmp(text + hdr - 4, "\r\n\r\n", 4) != 0) abort();
  return 0;
}
