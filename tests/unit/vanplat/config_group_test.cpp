#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "vanplat_testkit.h"
#include "zu_config_group.h"
#include "zu_io.h"
#include "zu_settings.h"
#include "zu_task.h"

namespace {

class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vanplat_cfg_XXXXXX";
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    if (path_.empty()) return;
    // Restore permissions a test took away, so everything can be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec)) chmod(it->path().c_str(), 0700);
    }
    chmod(path_.c_str(), 0700);
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

ZuConfigGroupRequest Request(uint32_t id, unsigned char fill = 0) {
  ZuConfigGroupRequest r;
  std::memset(&r, 0, sizeof(r));
  r.eItemId = id;
  std::memset(r.payload, fill, sizeof(r.payload));
  return r;
}

// Reads an item; the payload is pre-filled so that untouched bytes show.
int Get(uint32_t id, ZuConfigGroupRequest* out, unsigned char prefill = 0xAA) {
  *out = Request(id, prefill);
  return zudpl_get_config_group_value(out);
}

std::vector<unsigned char> Payload(const ZuConfigGroupRequest& r) {
  return std::vector<unsigned char>(r.payload, r.payload + sizeof(r.payload));
}

std::vector<unsigned char> Pattern(unsigned char seed) {
  std::vector<unsigned char> bytes(ZU_CONFIG_GROUP_PAYLOAD_SIZE);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(seed + i * 7);
  return bytes;
}

int Set(uint32_t id, const std::vector<unsigned char>& bytes) {
  ZuConfigGroupRequest r = Request(id);
  std::memcpy(r.payload, bytes.data(), sizeof(r.payload));
  return zudpl_set_config_group_value(&r);
}

uint32_t Le32(const unsigned char* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

class App : public ZuAppInit {};

enum class Storage { kMemory, kFiles };

class StoreTest : public ::testing::Test {
 protected:
  virtual Storage storage() const = 0;

  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    zuDplTestEnable();
    zuDplTestReset();
  }
  void TearDown() override { zuDplTestReset(); }

  // A start of the platform: settings, then the task, driven by hand.
  void Start(const std::vector<std::pair<const char*, const char*>>& settings = {}) {
    if (storage() == Storage::kFiles) zuDplTestSetSetting("state_dir", StateDir().c_str());
    for (const auto& [key, value] : settings) zuDplTestSetSetting(key, value);
    zuDplTestSetManualLoop(1);
    ASSERT_EQ(zuDplInitialize(&app_), 0);
    zuDplTestRunUntilIdle(100);
  }
  void Restart(const std::vector<std::pair<const char*, const char*>>& settings = {}) {
    zuDplTestReset();
    Start(settings);
  }
  std::string StateDir() const { return dir_.path() + "/state"; }

  TempDir dir_;
  App app_;
};

// Every behaviour of the store, in memory and in files.
class ConfigGroupTest : public StoreTest, public ::testing::WithParamInterface<Storage> {
 protected:
  Storage storage() const override { return GetParam(); }
};

// What only files can show.
class ConfigGroupFileTest : public StoreTest {
 protected:
  Storage storage() const override { return Storage::kFiles; }
};

INSTANTIATE_TEST_SUITE_P(Storage, ConfigGroupTest,
                         ::testing::Values(Storage::kMemory, Storage::kFiles),
                         [](const ::testing::TestParamInfo<Storage>& p) {
                           return p.param == Storage::kMemory ? "Memory" : "Files";
                         });

TEST_P(ConfigGroupTest, RoundTripOfWholeRecords) {
  Start();
  for (uint32_t id : {9u, 33u, 63u}) {
    SCOPED_TRACE(id);
    std::vector<unsigned char> bytes = Pattern(static_cast<unsigned char>(id));
    ASSERT_EQ(Set(id, bytes), 0);
    ZuConfigGroupRequest r;
    ASSERT_EQ(Get(id, &r), 0);
    EXPECT_EQ(r.eItemId, id);
    EXPECT_EQ(Payload(r), bytes);
  }
  // A second write replaces the first.
  ASSERT_EQ(Set(9, Pattern(1)), 0);
  ZuConfigGroupRequest r;
  ASSERT_EQ(Get(9, &r), 0);
  EXPECT_EQ(Payload(r), Pattern(1));

  if (GetParam() == Storage::kFiles) {
    struct stat st {};
    ASSERT_EQ(stat((StateDir() + "/config").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((StateDir() + "/config/item-9").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, ZU_CONFIG_GROUP_PAYLOAD_SIZE);
  }
}

TEST_P(ConfigGroupTest, InvalidAndUnknownItems) {
  Start();
  ZuConfigGroupRequest r = Request(64);
  EXPECT_EQ(zudpl_get_config_group_value(&r), 13);
  EXPECT_EQ(zudpl_set_config_group_value(&r), 13);
  EXPECT_EQ(zudpl_get_config_group_value(nullptr), 13);
  EXPECT_EQ(zudpl_set_config_group_value(nullptr), 13);
  // Never stored and without a seed: the caller's payload stays as it was.
  for (uint32_t id : {2u, 33u, 40u}) {
    SCOPED_TRACE(id);
    ASSERT_EQ(Get(id, &r), 2);
    EXPECT_EQ(Payload(r), std::vector<unsigned char>(ZU_CONFIG_GROUP_PAYLOAD_SIZE, 0xAA));
  }
}

TEST_P(ConfigGroupTest, SeedsAndTheSipPortOverlay) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> settings;
    uint32_t registrationMode;
    unsigned port;
    int operationModeResult;
    unsigned char operationMode;
    unsigned short bound = 0;  // the port the SIP transport reports, 0 for none
  };
  const Case cases[] = {
      {"no settings", {}, 0, 5060, 2, 0},
      {"all given",
       {{"sip.registration_mode", "2"}, {"sip.local_port", "5070"}, {"nv.ims_operation_mode", "1"}},
       2,
       5070,
       0,
       1},
      {"any free port, not bound yet", {{"sip.local_port", "0"}}, 0, 0, 2, 0},
      {"any free port, bound", {{"sip.local_port", "0"}}, 0, 40123, 2, 0, 40123},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    std::filesystem::remove_all(StateDir(), ec);
    Restart(c.settings);
    zuDplSetSipBoundPort(c.bound);
    EXPECT_EQ(c.port, zuDplGetSipLocalPort());
    ZuConfigGroupRequest r;
    std::vector<unsigned char> expect(ZU_CONFIG_GROUP_PAYLOAD_SIZE, 0);

    ASSERT_EQ(Get(ZU_IMS_CONFIG_IMS_REGISTRATION, &r), 0);
    EXPECT_EQ(Le32(r.payload + 4), c.registrationMode);
    expect[4] = static_cast<unsigned char>(c.registrationMode);
    EXPECT_EQ(Payload(r), expect);

    ASSERT_EQ(Get(ZU_IMS_CONFIG_PLATFORM_LAYER, &r), 0);
    EXPECT_EQ(Payload(r), std::vector<unsigned char>(ZU_CONFIG_GROUP_PAYLOAD_SIZE, 0));

    ASSERT_EQ(Get(ZU_IMS_CONFIG_SIP, &r), 0);
    expect.assign(ZU_CONFIG_GROUP_PAYLOAD_SIZE, 0);
    expect[2] = static_cast<unsigned char>(c.port & 0xff);
    expect[3] = static_cast<unsigned char>(c.port >> 8);
    EXPECT_EQ(Payload(r), expect);

    unsigned char mode = 0xEE;
    EXPECT_EQ(zuDplIODeviceGetItem(ZU_NV_IMS_OPERATION_MODE_PATH, &mode, 1), c.operationModeResult);
    EXPECT_EQ(mode, c.operationModeResult == 0 ? c.operationMode : 0xEE);

    // A stored SIP record keeps its bytes, except the port, which always
    // follows the port in use.
    std::vector<unsigned char> stored = Pattern(5);
    ASSERT_EQ(Set(ZU_IMS_CONFIG_SIP, stored), 0);
    ASSERT_EQ(Get(ZU_IMS_CONFIG_SIP, &r), 0);
    stored[2] = expect[2];
    stored[3] = expect[3];
    EXPECT_EQ(Payload(r), stored);
    zuDplSetSipBoundPort(0);
  }
}

// The presence, IP-call and OMA-DM items start from their documented
// defaults with the settings over them while they were never stored; once
// stored, the stored bytes are read back instead.
TEST_P(ConfigGroupTest, PresenceIpCallAndDmSeeds) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> settings;
    uint32_t publishTimer, throttle, listExpiry, recovery, dmMask;
    unsigned char subscribe, provisioned, gzip, vt, data, voLTEDisabled, wifi;
    const char* agent;
  };
  const std::string agent80(80, 'u');
  const Case cases[] = {
      {"defaults", {}, 1200, 60, 30, 21600, 0, 0, 0, 0, 0, 0, 0, 2, ""},
      {"all given",
       {{"presence.volte_provisioned", "1"}, {"presence.subscribe", "1"}, {"presence.gzip", "1"},
        {"presence.publish_timer", "4294967295"}, {"presence.throttle", "1"}, {"presence.list_expiry", "90"},
        {"presence.recovery_interval", "7"}, {"presence.user_agent", agent80.c_str()},
        {"ip_call.volte_disabled", "1"}, {"ip_call.vt_calling", "1"}, {"ip_call.mobile_data", "1"},
        {"oma_dm.mask", "4294967295"}, {"oma_dm.wifi_calling", "1"}},
       0xFFFFFFFFu, 1, 90, 7, 0xFFFFFFFFu, 1, 1, 1, 1, 1, 1, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    std::filesystem::remove_all(StateDir(), ec);
    Restart(c.settings);
    ZuConfigGroupRequest r;
    ASSERT_EQ(Get(ZU_IMS_CONFIG_PRESENCE, &r), 0);
    EXPECT_EQ(Le32(r.payload + 0), c.publishTimer);
    EXPECT_EQ(Le32(r.payload + 4), 86400u);
    EXPECT_EQ(Le32(r.payload + 8), c.throttle);
    EXPECT_EQ(Le32(r.payload + 12), c.listExpiry);
    EXPECT_EQ(r.payload[16], c.subscribe);
    EXPECT_EQ(Le32(r.payload + 20), 77760000u);
    EXPECT_EQ(Le32(r.payload + 24), 60u);
    EXPECT_EQ(Le32(r.payload + 28), 604800u);
    EXPECT_EQ(Le32(r.payload + 32), 500u);
    EXPECT_EQ(r.payload[36], c.provisioned);
    EXPECT_EQ(r.payload[37], 0) << "no SIP-ETag";
    EXPECT_EQ(Le32(r.payload + 168), 0u);
    EXPECT_EQ(Le32(r.payload + 172), 1200u);
    EXPECT_EQ(r.payload[176], c.gzip);
    EXPECT_EQ(r.payload[177], 30);

    ASSERT_EQ(Get(ZU_IMS_CONFIG_PRESENCE_EXTENSION, &r), 0);
    EXPECT_EQ(Le32(r.payload + 4), c.recovery);
    EXPECT_EQ(r.payload[8], 0) << "modem presence";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.payload + 9)), c.agent ? c.agent : agent80);

    ASSERT_EQ(Get(ZU_IMS_CONFIG_IP_CALL, &r), 0);
    EXPECT_EQ(r.payload[33], c.vt);
    EXPECT_EQ(r.payload[34], c.data);
    EXPECT_EQ(r.payload[35], c.voLTEDisabled);

    ASSERT_EQ(Get(ZU_IMS_CONFIG_OMA_DM, &r), 0);
    EXPECT_EQ(Le32(r.payload + 4), c.dmMask);
    EXPECT_EQ(r.payload[8], c.wifi);

    // Stored bytes win over the seed.
    ASSERT_EQ(Set(ZU_IMS_CONFIG_PRESENCE, Pattern(3)), 0);
    ASSERT_EQ(Get(ZU_IMS_CONFIG_PRESENCE, &r), 0);
    EXPECT_EQ(Payload(r), Pattern(3));
  }
}

TEST_P(ConfigGroupTest, FailuresLeaveTheOldValueReadable) {
  Start();
  ASSERT_EQ(Set(9, Pattern(1)), 0);
  ASSERT_EQ(zuDplTestFailNext(ZU_KIT_OP_GROUP_SET, 1), 0);
  EXPECT_EQ(Set(9, Pattern(2)), 4);
  ZuConfigGroupRequest r;
  ASSERT_EQ(Get(9, &r), 0);
  EXPECT_EQ(Payload(r), Pattern(1));

  ASSERT_EQ(zuDplTestFailNext(ZU_KIT_OP_GROUP_GET, 1), 0);
  EXPECT_EQ(Get(9, &r), 3);
  EXPECT_EQ(Payload(r), std::vector<unsigned char>(ZU_CONFIG_GROUP_PAYLOAD_SIZE, 0xAA));
  ASSERT_EQ(Get(9, &r), 0);
  EXPECT_EQ(Payload(r), Pattern(1));

  // A real write error: the directory refuses new files.
  if (GetParam() == Storage::kFiles && geteuid() != 0) {
    std::string config = StateDir() + "/config";
    ASSERT_EQ(chmod(config.c_str(), 0500), 0);
    EXPECT_EQ(Set(9, Pattern(3)), 4);
    ASSERT_EQ(chmod(config.c_str(), 0700), 0);
    ASSERT_EQ(Get(9, &r), 0);
    EXPECT_EQ(Payload(r), Pattern(1));
  }
}

TEST_P(ConfigGroupTest, ValuesSurviveARestart) {
  Start();
  ASSERT_EQ(Set(2, Pattern(9)), 0);
  const unsigned char item[] = {1, 2, 3};
  ASSERT_EQ(zuDplIODeviceSetItem("/nv/item_files/ims/custom", item, sizeof(item)), 0);
  Restart();
  ZuConfigGroupRequest r;
  unsigned char back[3] = {};
  if (GetParam() == Storage::kFiles) {
    ASSERT_EQ(Get(2, &r), 0);
    EXPECT_EQ(Payload(r), Pattern(9));
    ASSERT_EQ(zuDplIODeviceGetItem("/nv/item_files/ims/custom", back, sizeof(back)), 0);
    EXPECT_EQ(std::memcmp(back, item, sizeof(item)), 0);
  } else {
    // Memory items last for the life of the process only.
    EXPECT_EQ(Get(2, &r), 2);
    EXPECT_EQ(zuDplIODeviceGetItem("/nv/item_files/ims/custom", back, sizeof(back)), 2);
  }
}

TEST_P(ConfigGroupTest, MemoryStoreSaysNothingIsPersisted) {
  zuDplTestCaptureLog(1);
  Start();
  int line = zuDplTestLogFind("nothing is persisted");
  if (GetParam() == Storage::kMemory) {
    ASSERT_GE(line, 0);
    EXPECT_NE(std::strstr(zuDplTestLogLine(line), "L4 M6052"), nullptr);
    ZuConfigGroupRequest r;
    EXPECT_EQ(Get(2, &r), 2);
    int said = 0;
    for (int i = 0; i < zuDplTestLogLineCount(); ++i) {
      if (std::strstr(zuDplTestLogLine(i), "nothing is persisted")) ++said;
    }
    EXPECT_EQ(said, 1);
  } else {
    EXPECT_EQ(line, -1);
  }
  zuDplTestCaptureLog(0);
}

TEST_P(ConfigGroupTest, NvItemsTable) {
  Start();
  const unsigned char data[] = {7, 8, 9, 10};
  ASSERT_EQ(zuDplIODeviceSetItem("/nv/item_files/a", data, sizeof(data)), 0);
  struct Case {
    const char* path;
    unsigned size;
    int expect;
  };
  const Case cases[] = {
      {"/nv/item_files/a", 1, 0},
      {"/nv/item_files/a", 4, 0},
      {"/nv/item_files/a", 5, 3},
      {"/nv/item_files/b", 1, 2},
      {"nv/item_files/a", 1, 13},
      {"/nv/../a", 1, 13},
      {"/nv/item_files/a b", 1, 13},
      {"/nv//a", 1, 13},
      {"/nv/item_files/a~tmp", 1, 13},
      {"", 1, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " size " + std::to_string(c.size));
    unsigned char buf[8] = {};
    EXPECT_EQ(zuDplIODeviceGetItem(c.path, buf, c.size), c.expect);
    if (c.expect == 0) {
      EXPECT_EQ(std::memcmp(buf, data, c.size), 0);
    }
  }
  EXPECT_EQ(zuDplIODeviceGetItem(nullptr, nullptr, 0), 13);
  EXPECT_EQ(zuDplIODeviceSetItem("/nv/../x", data, 1), 13);
  EXPECT_EQ(zuDplIODeviceSetItem("/nv/x", nullptr, 1), 13);
  if (GetParam() == Storage::kFiles) {
    EXPECT_TRUE(std::filesystem::is_regular_file(StateDir() + "/items/nv/item_files/a"));
  }
}

TEST_F(ConfigGroupFileTest, StaleTemporaryFilesAreRemovedAtStart) {
  std::string config = StateDir() + "/config";
  std::string items = StateDir() + "/items/nv";
  std::filesystem::create_directories(config);
  std::filesystem::create_directories(items);
  std::vector<unsigned char> old = Pattern(4);
  std::ofstream(config + "/item-9", std::ios::binary)
      .write(reinterpret_cast<const char*>(old.data()), static_cast<std::streamsize>(old.size()));
  std::ofstream(config + "/item-9~tmp0123456789ab") << "half a write";
  std::ofstream(items + "/mode~tmpabcdef012345") << "x";
  Start();
  EXPECT_FALSE(std::filesystem::exists(config + "/item-9~tmp0123456789ab"));
  EXPECT_FALSE(std::filesystem::exists(items + "/mode~tmpabcdef012345"));
  ZuConfigGroupRequest r;
  ASSERT_EQ(Get(9, &r), 0);
  EXPECT_EQ(Payload(r), old);
}

TEST_F(ConfigGroupFileTest, OversizedFileIsCorrupt) {
  std::string config = StateDir() + "/config";
  std::filesystem::create_directories(config);
  std::ofstream(config + "/item-12") << std::string(ZU_CONFIG_GROUP_PAYLOAD_SIZE + 1, 'x');
  std::ofstream(config + "/item-11") << "short";
  Start();
  ZuConfigGroupRequest r;
  EXPECT_EQ(Get(12, &r), 3);
  ASSERT_EQ(Get(11, &r), 0);  // shorter files are zero-padded
  std::vector<unsigned char> expect(ZU_CONFIG_GROUP_PAYLOAD_SIZE, 0);
  std::memcpy(expect.data(), "short", 5);
  EXPECT_EQ(Payload(r), expect);
}

// Readers on other threads always see one whole record, never a mixture.
TEST_P(ConfigGroupTest, ConcurrentWritersAndReaders) {
  Start();
  ASSERT_EQ(Set(24, std::vector<unsigned char>(ZU_CONFIG_GROUP_PAYLOAD_SIZE, 1)), 0);
  const int rounds = GetParam() == Storage::kFiles ? 10 : 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([t, rounds] {
      auto value = static_cast<unsigned char>(t + 2);
      for (int i = 0; i < rounds; ++i) {
        EXPECT_EQ(Set(24, std::vector<unsigned char>(ZU_CONFIG_GROUP_PAYLOAD_SIZE, value)), 0);
      }
    });
    threads.emplace_back([rounds] {
      for (int i = 0; i < rounds; ++i) {
        ZuConfigGroupRequest r;
        ASSERT_EQ(Get(24, &r), 0);
        std::vector<unsigned char> bytes = Payload(r);
        EXPECT_EQ(bytes, std::vector<unsigned char>(bytes.size(), bytes[0]));
      }
    });
  }
  for (auto& th : threads) th.join();
}

}  // namespace
