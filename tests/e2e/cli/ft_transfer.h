// Helpers of the end-to-end file-transfer cases that move a file's bytes:
// hosts with a download directory of their own, files of patterned bytes,
// and waiting for a transfer's events.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "HostProgram.h"
#include "session_hosts.h"
#include "sip_kamailio.h"

namespace e2e {

// The [host] lines of a file-transfer host, then its [fs] table: files it
// is sent go to downloads (created here).
inline std::string FtExtra(const std::string& downloads, const std::string& host = "") {
  std::filesystem::create_directories(downloads);
  return host + "[fs]\ndownload_dir = \"" + downloads + "\"\n";
}

// A file of n bytes that differ from place to place, so that a shifted,
// repeated or missing chunk shows.
inline std::string MakePatternFile(const std::string& path, uint64_t n, unsigned seed = 7) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string block(1 << 20, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (uint64_t done = 0; done < n;) {
    size_t k = static_cast<size_t>(std::min<uint64_t>(block.size(), n - done));
    for (size_t i = 0; i < k; ++i) {
      x = x * 1103515245u + 12345u;
      block[i] = static_cast<char>(x >> 24);
    }
    out.write(block.data(), static_cast<std::streamsize>(k));
    done += k;
  }
  return path;
}

// Byte-for-byte equality of two files.
inline bool SameBytes(const std::string& a, const std::string& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa || !fb) return false;
  if (std::filesystem::file_size(a) != std::filesystem::file_size(b)) return false;
  std::string ba(1 << 20, '\0'), bb(1 << 20, '\0');
  while (fa && fb) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    if (fa.gcount() != fb.gcount() || ba.compare(0, static_cast<size_t>(fa.gcount()), bb, 0,
                                                 static_cast<size_t>(fb.gcount())) != 0)
      return false;
  }
  return true;
}

inline json WaitFtEvent(HostProgram& p, const std::string& name, int id, int ms = kSessionEventMs) {
  return Find(p, [&](const json& j) { return j.value("event", "") == name && j.value("id", -1) == id; }, ms);
}

// The ft_progress byte counts of transfer id seen so far, in order.
inline std::vector<uint64_t> ProgressOf(HostProgram& p, int id) {
  std::vector<uint64_t> out;
  for (const json& j : p.Seen())
    if (j.value("event", "") == "ft_progress" && j.value("id", -1) == id) out.push_back(j.value("bytes", 0ull));
  return out;
}

inline bool SawEvent(HostProgram& p, const std::string& name, int id) {
  for (const json& j : p.Seen())
    if (j.value("event", "") == name && j.value("id", -1) == id) return true;
  return false;
}

// Kamailio as the registrar of alice and bob (realm rcs.example, the
// password the session hosts use), on the reserved proxy address.
inline bool StartFtRegistrar(siptest::Kamailio& registrar, const testnet::ReservedAddress& address,
                             const testnet::ReservedPort& port) {
  siptest::KamailioConfig cfg;
  cfg.template_path = siptest::Kamailio::RegistrarTemplate();
  cfg.values = {{"REALM", "rcs.example"}, {"MAX_EXPIRES", "3600"}};
  cfg.users = {{"alice@rcs.example", "Sekr3t-e2e"}, {"bob@rcs.example", "Sekr3t-e2e"}};
  return registrar.Start(address.Text(), port.Number(), cfg);
}

}  // namespace e2e
