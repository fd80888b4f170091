// Doubles for the media channel's tests: a session listener recording every
// media event (copied while it is valid), and a fixture that brings up the
// device manager on a fresh platform task driven by hand, with a registered
// data connection on loopback and a download directory of its own, so that
// two channels can talk MSRP over real loopback TCP.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "IMSMemTrack.h"
#include "IMSRcsMediaMsrp.h"
#include "device_doubles.h"
#include "reserve.h"

namespace mediatest {

struct Seen {
  uint32_t event = 0;
  std::string contentType;
  bool hasContentType = false;
  uint32_t kind = 0;
  std::string data;
  uint32_t length = 0;
  std::string messageId;
  uint32_t state = 0;
};

class RecordingListener : public RcsMediaListener {
 public:
  void HandleMediaEvent(RCS_MEDIA_DATA* d) override {
    Seen s;
    s.event = d->nEventID;
    s.hasContentType = d->pContentType != nullptr;
    if (d->pContentType) s.contentType = d->pContentType;
    s.kind = d->eContentType;
    if (d->pData) s.data.assign(d->pData, d->nLength);
    s.length = d->nLength;
    s.messageId = d->szMessageId;
    s.state = d->eMediaState;
    seen.push_back(s);
    if (onEvent) onEvent(s);
  }
  std::vector<uint32_t> Events() const {
    std::vector<uint32_t> out;
    for (const Seen& s : seen) out.push_back(s.event);
    return out;
  }
  // The events other than progress, in order.
  std::vector<uint32_t> MainEvents() const {
    std::vector<uint32_t> out;
    for (const Seen& s : seen)
      if (s.event != eRCS_MEDIA_EVT_PROGRESS_STATUS) out.push_back(s.event);
    return out;
  }
  std::vector<const Seen*> Of(uint32_t event) const {
    std::vector<const Seen*> out;
    for (const Seen& s : seen)
      if (s.event == event) out.push_back(&s);
    return out;
  }
  bool Has(uint32_t event) const { return !Of(event).empty(); }
  bool Connected() const {
    for (const Seen& s : seen)
      if (s.event == eRCS_MEDIA_EVT_STATE_CHANGED && s.state == RCS_MEDIA_CONNECTED) return true;
    return false;
  }

  std::vector<Seen> seen;
  std::function<void(const Seen&)> onEvent;
};

inline std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteAll(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Bytes that differ from position to position, so a shifted or repeated
// chunk shows.
inline std::string Pattern(size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

inline std::vector<std::string> Listing(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The MSRP ports of each test are a reserved run of 20, so that tests run
// side by side as separate processes (and other runs on the machine) do not
// meet on a listening port.
class MediaTest : public DeviceTest {
 protected:
  static constexpr unsigned kMsrpPorts = 20;

  void SetUp() override {
    DeviceTest::SetUp();
    char tmpl[] = "/tmp/vanrich_media_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    root_ = tmpl;
    download_ = root_ / "download";
    outside_ = root_ / "outside";
    std::filesystem::create_directories(download_);
    std::filesystem::create_directories(outside_);
    zuDplTestSetSetting("fs.download_dir", download_.c_str());
    msrpPorts_.emplace("127.0.0.1", kMsrpPorts);
    portMin_ = std::to_string(MsrpPortMin());
    portMax_ = std::to_string(MsrpPortMin() + kMsrpPorts - 1);
    zuDplTestSetSetting("msrp.port_min", portMin_.c_str());
    zuDplTestSetSetting("msrp.port_max", portMax_.c_str());
    HostStart();
    ASSERT_EQ(0, zuStackTestServiceAvailable(0, 0, kRegisteredTags));
    RunAll();
    ASSERT_EQ(1, Dev()->imsDevIsPDPConnected());
  }

  void TearDown() override {
    for (RCSMediaMsrp* c : channels_) {
      c->RCSMedia_Close();
      IMS_TrackDelete(TYMEMLOG_CAT_FT, c);
    }
    channels_.clear();
    Settle();
    DeviceTest::TearDown();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  RCSMediaMsrp* NewChannel(RCS_MEDIA_TRANSFER_TYPE type, RcsMediaListener* listener) {
    RCSMediaMsrp* c = IMS_NEW(TYMEMLOG_CAT_FT, RCSMediaMsrp);
    EXPECT_NE(nullptr, c);
    EXPECT_EQ(0, c->RCSMedia_Init(type, nullptr, 0, nullptr, Dev(), listener));
    channels_.push_back(c);
    return c;
  }

  static std::string LocalUrl(RCSMediaMsrp* c) {
    char url[300] = {};
    unsigned len = sizeof url;
    EXPECT_EQ(0, c->RCSMedia_GetLocalURL(url, &len));
    return url;
  }

  // The sender connects (active end, send flag 1) to the receiver, which
  // listens; both get their URLs the way the sessions build them.
  void Connect(RCSMediaMsrp* sender, RecordingListener& sl, RCSMediaMsrp* receiver, RecordingListener& rl,
               IMS_RCS_ENABLER_TYPE type, bool waitConnected = true) {
    std::string s = LocalUrl(sender), r = LocalUrl(receiver);
    ASSERT_EQ(0, sender->RCSMedia_SetLocalURL(s.data()));
    ASSERT_EQ(0, sender->RCSMedia_SetRemoteURL(r.data()));
    ASSERT_EQ(0, receiver->RCSMedia_SetLocalURL(r.data()));
    ASSERT_EQ(0, receiver->RCSMedia_SetRemoteURL(s.data()));
    ASSERT_EQ(0, receiver->RCSMedia_Open(0, type));
    ASSERT_EQ(0, sender->RCSMedia_Open(1, type));
    if (waitConnected) {
      ASSERT_TRUE(Pump([&] { return sl.Connected() && rl.Connected(); }));
    }
  }

  // Runs the task until pred holds or the real-time bound passes.
  static bool Pump(const std::function<bool()>& pred, int realMs = 30000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    while (!pred()) {
      if (zuDplTestRunOne() == 0 && std::chrono::steady_clock::now() > end) return false;
    }
    return true;
  }
  // Runs until idle and nothing arrives for a short while.
  static void Settle() {
    for (int idle = 0; idle < 200;) idle = zuDplTestRunOne() ? 0 : idle + 1;
  }

  std::filesystem::path root_, download_, outside_;
  std::vector<RCSMediaMsrp*> channels_;

  unsigned MsrpPortMin() const { return msrpPorts_->Number(); }

 private:
  std::optional<testnet::ReservedPort> msrpPorts_;
  std::string portMin_, portMax_;
};

}  // namespace mediatest
