// The file-transfer layer of the MSRP pair benchmark: two host programs
// (vanrich-cli) on loopback in direct mode, one per process of the pair.
// The receiver's host accepts every file into a download directory of its
// own; the timed part runs from the sender's "ft send" to the receiver's
// ft_transferred, so it holds the session set-up (INVITE, 200, ACK), the
// sender's connect delay and the bytes, as a user of the library sees it.
// The hosts' peak RSS is printed once each transfer ended.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "msrp_pair.h"

namespace pairbench {
namespace {

std::filesystem::path NewDirectory(const char* what) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (std::string("vanrich_ftpair_") + what + "_XXXXXX")).string();
  if (!mkdtemp(tmpl.data())) return {};
  return tmpl;
}

// One vanrich-cli process with its settings, fed commands on stdin, read
// line by line on stdout.
class Host {
 public:
  ~Host() { Stop(); }
  bool Start(const std::filesystem::path& dir, const std::string& name, uint16_t sip, uint16_t msrp,
             const std::string& extra) {
    dir_ = dir;
    std::ofstream(dir / "host.toml") << "[identity]\npublic_user_id = \"sip:" << name << "@127.0.0.1\"\n"
                                     << "private_user_id = \"" << name << "@127.0.0.1\"\nhome_domain = \"127.0.0.1\"\n"
                                     << "[net]\nlocal_address = \"127.0.0.1\"\n[sip]\nlocal_port = " << sip << "\n"
                                     << "[msrp]\nport_min = " << msrp << "\nport_max = " << msrp << "\n"
                                     << "[host]\nname = \"" << name << "\"\ncapabilities = [\"ft\"]\n" << extra
                                     << "[fs]\ndownload_dir = \"" << (dir / "files").string() << "\"\n";
    std::filesystem::create_directories(dir / "files");
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      int devnull = open("/dev/null", O_WRONLY);
      if (devnull >= 0) dup2(devnull, 2);
      close(in[1]);
      close(out[0]);
      std::string settings = (dir / "host.toml").string();
      execl(VANRICH_CLI_PATH, VANRICH_CLI_PATH, "--settings", settings.c_str(), "--json", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
    return pid_ > 0;
  }
  void Send(const std::string& line) {
    std::string l = line + "\n";
    if (write(in_, l.data(), l.size()) < 0) std::perror("host input");
  }
  // Waits for a line holding text.
  bool WaitFor(const std::string& text, Clock::time_point deadline) {
    for (;;) {
      size_t nl;
      while ((nl = buffer_.find('\n')) != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        if (line.find(text) != std::string::npos) return true;
      }
      int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
      if (ms <= 0) return false;
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, ms) <= 0) return false;
      char buf[4096];
      ssize_t r = read(out_, buf, sizeof buf);
      if (r <= 0) return false;
      buffer_.append(buf, static_cast<size_t>(r));
    }
  }
  // The host's peak resident size in KiB (VmHWM).
  long PeakRssKib() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
  }
  void Stop() {
    if (pid_ <= 0) return;
    Send("quit");
    close(in_);
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      usleep(20000);
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    close(out_);
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buffer_;
  std::filesystem::path dir_;
};

class FtReceiver : public Receiver {
 public:
  bool Prepare(const Plan& plan, std::string* address) override {
    total_ = plan.total;
    uint16_t sip = FreeLoopbackPort(), msrp = FreeLoopbackPort();
    dir_ = NewDirectory("rx");
    if (dir_.empty() || !host_.Start(dir_, "bob", sip, msrp, "auto_accept = [\"ft\"]\n")) return false;
    if (!host_.WaitFor("\"ft_available\"", Clock::now() + std::chrono::seconds(20))) return false;
    *address = "sip:bob@127.0.0.1:" + std::to_string(sip);
    return true;
  }
  bool AwaitConnected(Clock::time_point) override { return true; }  // the session is set up in the timed part
  uint64_t Wait(const Plan& plan, Clock::time_point deadline) override {
    if (!host_.WaitFor("\"ft_transferred\"", deadline)) return 0;
    std::fprintf(stderr, "ft: receiving host peak RSS %ld KiB\n", host_.PeakRssKib());
    std::error_code ec;
    uint64_t size = std::filesystem::file_size(dir_ / "files" / "pair.bin", ec);
    return ec ? 0 : std::min<uint64_t>(size, plan.total);
  }

 private:
  Host host_;
  std::filesystem::path dir_;
  uint64_t total_ = 0;
};

class FtSender : public Sender {
 public:
  bool Connect(const Plan& plan, const std::string& address) override {
    peer_ = address;
    dir_ = NewDirectory("tx");
    if (dir_.empty()) return false;
    std::vector<char> block(std::max<unsigned>(plan.writeSize, 1u));
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
    file_ = (dir_ / "pair.bin").string();
    {
      std::ofstream out(file_, std::ios::binary);
      for (uint64_t left = plan.total; left > 0;) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
      }
    }
    uint16_t sip = FreeLoopbackPort(), msrp = FreeLoopbackPort();
    std::filesystem::path hostDir = dir_ / "host";
    std::filesystem::create_directories(hostDir);
    return host_.Start(hostDir, "alice", sip, msrp, "") &&
           host_.WaitFor("\"ft_available\"", Clock::now() + std::chrono::seconds(20));
  }
  bool Start(const Plan&, const std::vector<char>&) override {
    host_.Send("ft send " + peer_ + " " + file_);
    return true;
  }
  bool Finish() override {
    bool ok = host_.WaitFor("\"ft_transferred\"", Clock::now() + std::chrono::seconds(20));
    std::fprintf(stderr, "ft: sending host peak RSS %ld KiB\n", host_.PeakRssKib());
    host_.Stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    return ok;
  }

 private:
  Host host_;
  std::string peer_;
  std::string file_;
  std::filesystem::path dir_;
};

PairLayerRegistration g_ft({"ft",
                            "two vanrich-cli hosts: ft send of a file from disk to ft_transferred, written into the "
                            "receiver's download directory (session set-up and the 1 s connect delay included)",
                            30, [] { return std::make_unique<FtSender>(); },
                            [] { return std::make_unique<FtReceiver>(); }});

}  // namespace
}  // namespace pairbench
