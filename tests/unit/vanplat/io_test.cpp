#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "vanplat_testkit.h"
#include "zu_io.h"
#include "zu_task.h"

namespace {

class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vanplat_io_XXXXXX";
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

ZuIODeviceProfile NewProfile(unsigned options = 0) {
  ZuIODeviceProfile p;
  std::memset(&p, 0, sizeof(p));
  p.eDeviceType = ZU_IO_DEVICE_FILE;
  p.uOptions = options;
  return p;
}

class App : public ZuAppInit {};

// Each test runs on the platform task, driven by hand from the test thread.
class IoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    zuDplTestEnable();
    zuDplTestReset();
  }
  void Start() {
    zuDplTestSetManualLoop(1);
    ASSERT_EQ(zuDplInitialize(&app_), 0);
    zuDplTestRunUntilIdle(100);
  }
  void TearDown() override { zuDplTestReset(); }
  std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }

  TempDir dir_;
  App app_;
};

enum class Existing { kNothing, kRegular, kSymlink, kFifo, kDirectory };

TEST_F(IoTest, OpenModeTable) {
  Start();
  struct Case {
    const char* name;
    Existing existing;
    int mode;
    unsigned options;
    int expect;
    const char* contentAfter;  // of the target; NULL: it does not exist
  };
  const Case cases[] = {
      {"read missing", Existing::kNothing, ZU_IO_MODE_READ, 0, 2, nullptr},
      {"read regular", Existing::kRegular, ZU_IO_MODE_READ, 0, 0, "hello"},
      {"read through a link", Existing::kSymlink, ZU_IO_MODE_READ, 0, 0, "hello"},
      {"read a link, no-follow", Existing::kSymlink, ZU_IO_MODE_READ, ZU_IO_OPT_NOFOLLOW, 2, "hello"},
      {"read a FIFO", Existing::kFifo, ZU_IO_MODE_READ, 0, 2, nullptr},
      {"read a directory", Existing::kDirectory, ZU_IO_MODE_READ, 0, 2, nullptr},
      {"write creates", Existing::kNothing, ZU_IO_MODE_WRITE, 0, 0, ""},
      {"write truncates", Existing::kRegular, ZU_IO_MODE_WRITE, 0, 0, ""},
      {"write, exclusive, new", Existing::kNothing, ZU_IO_MODE_WRITE, ZU_IO_OPT_EXCL, 0, ""},
      {"write, exclusive, existing", Existing::kRegular, ZU_IO_MODE_WRITE, ZU_IO_OPT_EXCL, 2, "hello"},
      {"write through a link", Existing::kSymlink, ZU_IO_MODE_WRITE, 0, 0, ""},
      {"write a link, no-follow", Existing::kSymlink, ZU_IO_MODE_WRITE, ZU_IO_OPT_NOFOLLOW, 2, "hello"},
      {"write a FIFO", Existing::kFifo, ZU_IO_MODE_WRITE, 0, 2, nullptr},
      {"read-write missing", Existing::kNothing, ZU_IO_MODE_READ_WRITE, 0, 2, nullptr},
      {"read-write regular", Existing::kRegular, ZU_IO_MODE_READ_WRITE, 0, 0, "hello"},
      {"read-write, both options", Existing::kRegular, ZU_IO_MODE_READ_WRITE,
       ZU_IO_OPT_NOFOLLOW | ZU_IO_OPT_EXCL, 0, "hello"},
      {"unknown mode", Existing::kRegular, 7, 0, 2, "hello"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = "f" + std::to_string(index++);
    std::string path = Path(name);
    std::string target = path;
    switch (c.existing) {
      case Existing::kNothing:
        break;
      case Existing::kRegular:
        WriteFile(path, "hello");
        break;
      case Existing::kSymlink:
        target = Path(name + ".target");
        WriteFile(target, "hello");
        ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
        break;
      case Existing::kFifo:
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        break;
      case Existing::kDirectory:
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        break;
    }
    ZuIODeviceProfile p = NewProfile(c.options);
    EXPECT_EQ(zuDplIODeviceOpen(&p, path.c_str(), c.mode), c.expect);
    if (c.expect == 0) {
      EXPECT_NE(p.iConnProfileId, 0u);
      EXPECT_EQ(p.stFileInfo.uSize, std::strlen(c.contentAfter));
      EXPECT_EQ(zuDplIODeviceClose(&p), 0);
    } else {
      EXPECT_EQ(p.iConnProfileId, 0u);
    }
    if (c.existing != Existing::kFifo && c.existing != Existing::kDirectory) {
      struct stat st {};
      bool exists = stat(target.c_str(), &st) == 0;
      EXPECT_EQ(exists, c.contentAfter != nullptr);
      if (exists && c.contentAfter) {
        EXPECT_EQ(ReadAll(target), c.contentAfter);
      }
    }
  }
}

TEST_F(IoTest, SecondOpenOfTheSameFileGivesInformationButNoHandle) {
  Start();
  std::string path = Path("shared");
  WriteFile(path, "0123456789");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);

  ZuIODeviceProfile first = NewProfile();
  ASSERT_EQ(zuDplIODeviceOpen(&first, path.c_str(), ZU_IO_MODE_READ), 0);
  EXPECT_EQ(first.stFileInfo.uSize, 10u);
  EXPECT_EQ(first.stFileInfo.uDate, static_cast<uint32_t>(st.st_mtime));

  // Through another name (a link) and in a truncating mode: the open file
  // must keep its content.
  std::string link = Path("link");
  ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
  ZuIODeviceProfile second = NewProfile();
  EXPECT_EQ(zuDplIODeviceOpen(&second, link.c_str(), ZU_IO_MODE_WRITE), 12);
  EXPECT_EQ(second.iConnProfileId, 0u);
  EXPECT_EQ(second.stFileInfo.uSize, 10u);
  EXPECT_EQ(second.stFileInfo.uDate, static_cast<uint32_t>(st.st_mtime));
  EXPECT_EQ(ReadAll(path), "0123456789");

  // The same profile again.
  uint32_t handle = first.iConnProfileId;
  EXPECT_EQ(zuDplIODeviceOpen(&first, path.c_str(), ZU_IO_MODE_READ), 12);
  EXPECT_EQ(first.iConnProfileId, handle);

  EXPECT_EQ(zuDplIODeviceClose(&first), 0);
  EXPECT_EQ(zuDplIODeviceClose(&first), 13);
  EXPECT_EQ(first.iConnProfileId, 0u);
  EXPECT_EQ(zuDplIODeviceOpen(&second, path.c_str(), ZU_IO_MODE_READ), 0);
  EXPECT_EQ(zuDplIODeviceClose(&second), 0);
}

TEST_F(IoTest, SizesAbove4GiBAreReportedInFull) {
  Start();
  std::string path = Path("big");
  const off_t size = (5ll << 30) + 3;
  {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    int rc = ftruncate(fd, size);
    close(fd);
    if (rc != 0) GTEST_SKIP() << "no sparse files here";
  }
  ZuIODeviceProfile p = NewProfile(ZU_IO_OPT_NOFOLLOW);
  ASSERT_EQ(zuDplIODeviceOpen(&p, path.c_str(), ZU_IO_MODE_READ), 0);
  EXPECT_EQ(p.stFileInfo.uSize, static_cast<uint64_t>(size));
  EXPECT_EQ(zuDplIODeviceClose(&p), 0);
}

TEST_F(IoTest, WriteReadAndSeekOptions) {
  Start();
  std::string path = Path("data");
  ZuIODeviceProfile p = NewProfile();
  ASSERT_EQ(zuDplIODeviceOpen(&p, path.c_str(), ZU_IO_MODE_WRITE), 0);
  unsigned written = 0;
  ASSERT_EQ(zuDplIODeviceWrite(&p, "hello world", 11, &written, 1), 0);
  EXPECT_EQ(written, 11u);
  ASSERT_EQ(zuDplIODeviceClose(&p), 0);

  ASSERT_EQ(zuDplIODeviceOpen(&p, path.c_str(), ZU_IO_MODE_READ_WRITE), 0);
  struct Case {
    const char* name;
    int option;
    unsigned offset;
    int expect;
    const char* next;  // the bytes read after the seek
  };
  // Each row starts after reading 4 bytes ("hell"), position 4.
  const Case cases[] = {
      {"from the start", ZU_IO_SEEK_START, 6, 0, "world"},
      {"back from the current position", ZU_IO_SEEK_BACK, 3, 0, "ello "},
      {"back to 0", ZU_IO_SEEK_BACK, 4, 0, "hello"},
      {"back below 0", ZU_IO_SEEK_BACK, 5, 5, "o wor"},
      {"to the end", ZU_IO_SEEK_END, 0, 0, ""},
      {"past the end", ZU_IO_SEEK_END, 10, 0, ""},
      {"unknown option", 3, 0, 5, "o wor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char buf[16] = {};
    unsigned got = 0;
    ASSERT_EQ(zuDplIODeviceSeek(&p, 0, ZU_IO_SEEK_START), 0);
    ASSERT_EQ(zuDplIODeviceRead(&p, buf, 4, &got), 0);
    EXPECT_EQ(zuDplIODeviceSeek(&p, c.offset, static_cast<eIO_SEEK_OPTION>(c.option)), c.expect);
    std::memset(buf, 0, sizeof(buf));
    ASSERT_EQ(zuDplIODeviceRead(&p, buf, 5, &got), 0);
    EXPECT_EQ(std::string(buf, got), c.next);
  }
  // A short read happens only at the end of the file.
  char buf[32];
  unsigned got = 0;
  ASSERT_EQ(zuDplIODeviceSeek(&p, 0, ZU_IO_SEEK_START), 0);
  ASSERT_EQ(zuDplIODeviceRead(&p, buf, sizeof(buf), &got), 0);
  EXPECT_EQ(got, 11u);
  EXPECT_EQ(zuDplIODeviceClose(&p), 0);

  // Without a handle.
  EXPECT_EQ(zuDplIODeviceRead(&p, buf, 4, &got), 13);
  EXPECT_EQ(zuDplIODeviceWrite(&p, "x", 1, &written, 1), 13);
  EXPECT_EQ(zuDplIODeviceSeek(&p, 0, ZU_IO_SEEK_START), 13);
}

TEST_F(IoTest, DiskFullAndOtherFailuresThroughTheKit) {
  Start();
  std::string path = Path("full");
  ZuIODeviceProfile p = NewProfile();
  ASSERT_EQ(zuDplIODeviceOpen(&p, path.c_str(), ZU_IO_MODE_WRITE), 0);
  unsigned written = 99;
  ASSERT_EQ(zuDplTestFailNext(ZU_KIT_OP_IO_WRITE, 1), 0);
  EXPECT_EQ(zuDplIODeviceWrite(&p, "abc", 3, &written, 1), 6);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(zuDplIODeviceWrite(&p, "abc", 3, &written, 0), 0);
  EXPECT_EQ(written, 3u);
  EXPECT_EQ(zuDplIODeviceClose(&p), 0);
  EXPECT_EQ(ReadAll(path), "abc");

  ZuIODeviceProfile q = NewProfile();
  ASSERT_EQ(zuDplTestFailNext(ZU_KIT_OP_IO_OPEN, 1), 0);
  EXPECT_EQ(zuDplIODeviceOpen(&q, path.c_str(), ZU_IO_MODE_READ), 2);
  EXPECT_EQ(q.iConnProfileId, 0u);

  unsigned long long freeBytes = 0;
  EXPECT_EQ(zuDplIOGetFSStat(dir_.path().c_str(), &freeBytes), 0);
  EXPECT_GT(freeBytes, 0u);
  ASSERT_EQ(zuDplTestFailNext(ZU_KIT_OP_IO_FSSTAT, 1), 0);
  EXPECT_EQ(zuDplIOGetFSStat(dir_.path().c_str(), &freeBytes), 2);
  EXPECT_EQ(zuDplIOGetFSStat(Path("missing").c_str(), &freeBytes), 2);
  EXPECT_EQ(zuDplIOGetFSStat(nullptr, &freeBytes), 13);
}

TEST_F(IoTest, DeleteTable) {
  Start();
  WriteFile(Path("file"), "x");
  ASSERT_EQ(mkdir(Path("dir").c_str(), 0700), 0);
  struct Case {
    const char* name;
    const char* path;  // NULL: a NULL path
    int expect;
  };
  const Case cases[] = {
      {"existing file", "file", 0}, {"deleted again", "file", 2}, {"missing", "none", 2},
      {"a directory", "dir", 4},    {"NULL path", nullptr, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = c.path ? Path(c.path) : std::string();
    EXPECT_EQ(zuDplIODeviceDelete(c.path ? path.c_str() : nullptr), c.expect);
  }
}

TEST_F(IoTest, DownloadPathsMapUnderTheDownloadDirectory) {
  std::string downloads = Path("dl");
  ASSERT_EQ(mkdir(downloads.c_str(), 0700), 0);
  zuDplTestSetSetting("fs.download_dir", downloads.c_str());
  Start();
  ZuIODeviceProfile p = NewProfile(ZU_IO_OPT_NOFOLLOW | ZU_IO_OPT_EXCL);
  ASSERT_EQ(zuDplIODeviceOpen(&p, "/storage/sdcard0/Download/pic.jpg", ZU_IO_MODE_WRITE), 0);
  unsigned written = 0;
  ASSERT_EQ(zuDplIODeviceWrite(&p, "jpg", 3, &written, 1), 0);
  ASSERT_EQ(zuDplIODeviceClose(&p), 0);
  EXPECT_EQ(ReadAll(downloads + "/pic.jpg"), "jpg");

  unsigned long long freeBytes = 0;
  EXPECT_EQ(zuDplIOGetFSStat("/storage/sdcard0/Download", &freeBytes), 0);
  // A network-supplied name must not climb out of the download directory.
  ZuIODeviceProfile q = NewProfile(ZU_IO_OPT_NOFOLLOW);
  EXPECT_EQ(zuDplIODeviceOpen(&q, "/storage/sdcard0/Download/../escape", ZU_IO_MODE_WRITE), 13);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/escape"));
  EXPECT_EQ(zuDplIODeviceDelete("/storage/sdcard0/Download/pic.jpg"), 0);
  EXPECT_FALSE(std::filesystem::exists(downloads + "/pic.jpg"));
}

TEST_F(IoTest, BadArgumentsAndCallsOffTheTask) {
  Start();
  std::string path = Path("arg");
  WriteFile(path, "x");
  ZuIODeviceProfile p = NewProfile();
  EXPECT_EQ(zuDplIODeviceOpen(nullptr, path.c_str(), ZU_IO_MODE_READ), 13);
  EXPECT_EQ(zuDplIODeviceOpen(&p, nullptr, ZU_IO_MODE_READ), 13);
  EXPECT_EQ(zuDplIODeviceClose(nullptr), 13);
  ZuIODeviceProfile wrongType = NewProfile();
  wrongType.eDeviceType = 1;
  EXPECT_EQ(zuDplIODeviceOpen(&wrongType, path.c_str(), ZU_IO_MODE_READ), 13);

  int before = zuDplTestAssertCount();
  int rc = -1;
  std::thread host([&] { rc = zuDplIODeviceOpen(&p, path.c_str(), ZU_IO_MODE_READ); });
  host.join();
  EXPECT_EQ(rc, 13);
  EXPECT_EQ(p.iConnProfileId, 0u);
  EXPECT_EQ(zuDplTestAssertCount(), before + 1);
}

}  // namespace
