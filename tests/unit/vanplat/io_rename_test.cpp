// Renames that never replace, existence without following links, and the
// TCP port probe.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "kit_fixture.h"

namespace {

class RenameTest : public KitTest {
 protected:
  void SetUp() override {
    KitTest::SetUp();
    char tmpl[] = "/tmp/vanplat-rename-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir_ = tmpl;
    zuDplTestSetSetting("fs.download_dir", dir_.c_str());
    StartManual();
  }
  void TearDown() override {
    KitTest::TearDown();
    std::string cmd = "rm -rf " + dir_;
    ASSERT_EQ(0, system(cmd.c_str()));
  }
  std::string Device(const std::string& name) { return "/storage/sdcard0/Download/" + name; }
  void Make(const std::string& name, const std::string& text) { std::ofstream(dir_ + "/" + name) << text; }
  std::string Read(const std::string& name) {
    std::ifstream in(dir_ + "/" + name);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::string dir_;
};

TEST_F(RenameTest, RenameNeverReplacesAndExistsSeesLinksAndFifos) {
  Make("a.part", "new");
  Make("taken", "old");
  ASSERT_EQ(0, symlink("/nonexistent", (dir_ + "/dangling").c_str()));
  ASSERT_EQ(0, mkfifo((dir_ + "/fifo").c_str(), 0600));

  EXPECT_EQ(2, zuDplIODeviceRename(Device("a.part").c_str(), Device("taken").c_str()));
  EXPECT_EQ("old", Read("taken"));
  EXPECT_EQ(2, zuDplIODeviceRename(Device("a.part").c_str(), Device("dangling").c_str()))
      << "a link is a taken name too";
  EXPECT_EQ(0, zuDplIODeviceRename(Device("a.part").c_str(), Device("a").c_str()));
  EXPECT_EQ("new", Read("a"));
  EXPECT_EQ(0, zuDplIODeviceExists(Device("a.part").c_str()));
  EXPECT_EQ(4, zuDplIODeviceRename(Device("missing").c_str(), Device("b").c_str()));
  EXPECT_EQ(13, zuDplIODeviceRename(nullptr, Device("b").c_str()));

  for (const char* name : {"a", "dangling", "fifo"}) EXPECT_EQ(1, zuDplIODeviceExists(Device(name).c_str())) << name;
  EXPECT_EQ(0, zuDplIODeviceExists(Device("nothing").c_str()));
  EXPECT_EQ(0, zuDplIODeviceExists(nullptr));
}

TEST_F(KitTest, TcpPortProbeSeesAListenerOnAnyLocalAddress) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
  ASSERT_EQ(0, ::listen(fd, 1));
  socklen_t len = sizeof a;
  ASSERT_EQ(0, ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len));
  unsigned short port = ntohs(a.sin_port);
  EXPECT_EQ(1, zuDplNetTcpPortInUse(port));
  ::close(fd);
  EXPECT_EQ(0, zuDplNetTcpPortInUse(port));
}

}  // namespace
