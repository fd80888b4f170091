// The media channel's layer of the MSRP pair benchmark: what a file
// transfer costs through RCSMediaMsrp on top of the stack. The sender's
// channel sends a file of plan.total bytes from disk in chunks of the write
// size (the chunk buffer lent at Init); the receiver's channel writes what
// arrives into a file of its download directory, as a file-transfer session
// does, with its own 1 MiB receive buffer. Both on their platform task.
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "IMSDevice.h"
#include "IMSRcsMediaMsrp.h"
#include "msrp_pair.h"

namespace pairbench {
namespace {

constexpr const char* kFileName = "pair.bin";

std::filesystem::path NewDirectory(const char* what) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (std::string("vanrich_pair_") + what + "_XXXXXX")).string();
  if (!mkdtemp(tmpl.data())) return {};
  return tmpl;
}

// A channel of the file kind on the task, reporting to this listener.
class ChannelEnd : public RcsMediaListener {
 public:
  ~ChannelEnd() override {
    RunOnTask([&] {
      if (channel_) {
        channel_->RCSMedia_Close();
        delete channel_;
      }
      channel_ = nullptr;
    });
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  void HandleMediaEvent(RCS_MEDIA_DATA* d) override {
    switch (d->nEventID) {
      case eRCS_MEDIA_EVT_STATE_CHANGED:
        if (d->eMediaState == RCS_MEDIA_CONNECTED) connected_.Set();
        if (d->eMediaState == RCS_MEDIA_DISCONNECTED) Fail(d->nEventID);
        return;
      case eRCS_MEDIA_EVT_PROGRESS_STATUS:
        progress_.store(d->nLength);
        return;
      case eRCS_MEDIA_EVT_FILE_RECV_DONE:
      case eRCS_MEDIA_EVT_FILE_SEND_DONE:
        done_.Set();
        return;
      case eRCS_MEDIA_EVT_NETWORK_ERR_EV:
      case eRCS_MEDIA_EVT_FILE_RECV_TERMINATED:
      case eRCS_MEDIA_EVT_OUTGOING_CANCELLED:
        Fail(d->nEventID);
        return;
      default:
        return;
    }
  }

 protected:
  // On the task. chunk: a buffer lent to the channel (its send chunk), or
  // none for the channel's own.
  bool Make(std::vector<char>* chunk) {
    bool ok = false;
    RunOnTask([&] {
      channel_ = new (std::nothrow) RCSMediaMsrp();
      ok = channel_ &&
           channel_->RCSMedia_Init(RCS_MEDIA_FILE_TPT, chunk ? chunk->data() : nullptr,
                                   chunk ? static_cast<unsigned>(chunk->size()) : 0, nullptr,
                                   IMSDevice::GetInstance(), this) == 0 &&
           channel_->RCSMedia_SetDefaultFilePath(const_cast<char*>(dir_.c_str())) == 0;
    });
    return ok;
  }
  bool Urls(const std::string& local, const std::string& remote) {
    bool ok = false;
    RunOnTask([&] {
      ok = channel_->RCSMedia_SetLocalURL(const_cast<char*>(local.c_str())) == 0 &&
           channel_->RCSMedia_SetRemoteURL(const_cast<char*>(remote.c_str())) == 0;
    });
    return ok;
  }
  void Fail(uint32_t event) {
    if (!failed_.exchange(true)) std::fprintf(stderr, "channel: event %u\n", event);
    connected_.Set();
    done_.Set();
  }

  std::filesystem::path dir_;
  RCSMediaMsrp* channel_ = nullptr;
  Signal connected_, done_;
  std::atomic<uint64_t> progress_{0};
  std::atomic<bool> failed_{false};
};

class ChannelReceiver : public ChannelEnd, public Receiver {
 public:
  bool Prepare(const Plan& plan, std::string* address) override {
    dir_ = NewDirectory("rx");
    if (dir_.empty() || !Make(nullptr)) return false;
    bool saved = false;
    RunOnTask([&] { saved = channel_->RCSMedia_SaveFile(nullptr, kFileName, static_cast<unsigned>(plan.total)) == 0; });
    if (!saved) return false;
    for (int attempt = 0; attempt < 8; ++attempt) {
      uint16_t port = FreeLoopbackPort();
      bool opened = false;
      if (!Urls("msrp://127.0.0.1:" + std::to_string(port) + "/pairrx01", "msrp://127.0.0.1:9/pairtx01")) return false;
      RunOnTask([&] { opened = channel_->RCSMedia_Open(0, IMS_RCS_FT) == 0; });
      if (opened) {
        *address = std::to_string(port);
        return true;
      }
    }
    return false;
  }
  bool AwaitConnected(Clock::time_point deadline) override { return connected_.WaitUntil(deadline) && !failed_; }
  uint64_t Wait(const Plan& plan, Clock::time_point deadline) override {
    done_.WaitUntil(deadline);
    if (failed_) return progress_.load();
    // The file is whole on disk under its name once the done event came.
    std::error_code ec;
    uint64_t size = std::filesystem::file_size(dir_ / kFileName, ec);
    return ec ? progress_.load() : std::min<uint64_t>(size, plan.total);
  }
};

class ChannelSender : public ChannelEnd, public Sender {
 public:
  bool Connect(const Plan& plan, const std::string& address) override {
    dir_ = NewDirectory("tx");
    if (dir_.empty()) return false;
    {
      // The file to send: the runner's payload repeated (not timed).
      std::vector<char> block(std::max<unsigned>(plan.writeSize, 1u));
      for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
      std::ofstream out(dir_ / kFileName, std::ios::binary);
      for (uint64_t left = plan.total; left > 0;) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
      }
      if (!out.good()) return false;
    }
    chunk_.assign(plan.writeSize, '\0');
    if (!Make(&chunk_)) return false;
    if (!Urls("msrp://127.0.0.1:9/pairtx01", "msrp://127.0.0.1:" + address + "/pairrx01")) return false;
    bool opened = false;
    RunOnTask([&] { opened = channel_->RCSMedia_Open(1, IMS_RCS_FT) == 0; });
    // Established, the active end's empty SEND binds the receiver.
    return opened && connected_.WaitUntil(Clock::now() + std::chrono::seconds(20)) && !failed_;
  }
  bool Start(const Plan&, const std::vector<char>&) override {
    int r = 1;
    RunOnTask([&] {
      r = channel_->RCSMedia_SendFile(RCS_MEDIA_PRIORITY_NORMAL, dir_.c_str(), kFileName, "application/octet-stream",
                                      nullptr, nullptr, 0, nullptr);
    });
    return r == 0;
  }
  bool Finish() override {
    // The last 200 OK follows the receiver's last byte closely.
    done_.WaitUntil(Clock::now() + std::chrono::seconds(10));
    return !failed_;
  }

 private:
  std::vector<char> chunk_;
};

PairLayerRegistration g_channel({"channel",
                                 "RCSMediaMsrp file kind: a file from disk in chunks of the write size / "
                                 "written into the download directory, 1 MiB receive buffer",
                                 20, [] { return std::make_unique<ChannelSender>(); },
                                 [] { return std::make_unique<ChannelReceiver>(); }});

}  // namespace
}  // namespace pairbench
