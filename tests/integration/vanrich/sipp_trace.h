// The requests and responses a sipp run received, read back from its
// message trace (-trace_msg) in its folder. One TCP read may hold several
// messages. sipp writes a binary body only up to its first NUL: such a
// message is returned with its headers intact and its body wrong.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "SipMessage.h"
#include "SipStreamFramer.h"

namespace vanrichtest {

inline std::vector<std::shared_ptr<vanstack::SipMessage>> SippReceived(const std::string& dir) {
  std::vector<std::shared_ptr<vanstack::SipMessage>> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    if (e.path().filename().string().find("_messages.log") == std::string::npos) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    const std::string marker = "message received [";
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
      size_t start = text.find("\n\n", at);
      if (start == std::string::npos) break;
      start += 2;
      // Up to the next entry; a body cut at a NUL is completed from the
      // trace's following text (its bytes are then not the body's).
      size_t end = text.find(marker, start);
      vanstack::SipStreamFramer framer;
      framer.Feed(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
      std::string msg;
      while (framer.Next(&msg) == vanstack::SipStreamFramer::Result::kMessage)
        if (auto m = vanstack::SipMessage::Parse(msg)) out.push_back(std::move(m));
    }
  }
  return out;
}

}  // namespace vanrichtest
