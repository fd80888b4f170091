#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "kit_fixture.h"

namespace {

class SettingsTest : public KitTest {
 protected:
  void SetUp() override {
    KitTest::SetUp();
    char tmpl[] = "/tmp/vanplat-settings-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir_ = tmpl;
  }
  void TearDown() override {
    KitTest::TearDown();
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  // Writes the file and starts the task on it; answers zuDplInitialize.
  int StartWith(const std::string& toml, mode_t mode = 0600) {
    path_ = dir_ + "/settings.toml";
    std::ofstream(path_) << toml;
    chmod(path_.c_str(), mode);
    EXPECT_EQ(0, zuDplSetSettingsFile(path_.c_str()));
    zuDplTestCaptureLog(1);
    zuDplTestSetManualLoop(1);
    return zuDplInitialize(&app);
  }
  bool LogHas(const char* text) { return zuDplTestLogFind(text) >= 0; }
  bool LogMentions(const char* secret) {
    for (int i = 0; i < zuDplTestLogLineCount(); ++i)
      if (std::strstr(zuDplTestLogLine(i), secret)) return true;
    return false;
  }

  std::string dir_, path_;
};

struct BadCase {
  const char* name;
  const char* toml;
  const char* logged;
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class BadSettings : public SettingsTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadSettings, StartFailsWithAnErrorNamingTheKeyNotTheValue) {
  EXPECT_EQ(5, StartWith(GetParam().toml));
  EXPECT_TRUE(LogHas(GetParam().logged)) << GetParam().logged;
  EXPECT_FALSE(LogMentions("Sekr3tValue"));
  EXPECT_EQ(0, zuDplSwitchToDplContext([](void*) {}, nullptr)) << "no task after a failed start";
  // The check a host makes before the start gives the same key and reason.
  char key[64] = "x", reason[64] = "x";
  EXPECT_NE(0, zuDplCheckSettings(key, sizeof key, reason, sizeof reason));
  EXPECT_NE('\0', reason[0]);
  EXPECT_EQ(nullptr, std::strstr(reason, "Sekr3tValue"));
  std::string said = *key ? "key '" + std::string(key) + "' " + reason : std::string(reason);
  EXPECT_TRUE(LogHas(said.c_str())) << said;
}

TEST_F(SettingsTest, TheCheckBeforeTheStartAnswersWhatTheStartWill) {
  path_ = dir_ + "/settings.toml";
  std::ofstream(path_) << "[log]\nlevel = 9\n";
  ASSERT_EQ(0, zuDplSetSettingsFile(path_.c_str()));
  char key[64], reason[64];
  EXPECT_NE(0, zuDplCheckSettings(key, sizeof key, reason, sizeof reason));
  EXPECT_STREQ("log.level", key);
  EXPECT_STREQ("has a refused value", reason);
  EXPECT_NE(0, zuDplCheckSettings(nullptr, 0, nullptr, 0)) << "NULL buffers are allowed";
  EXPECT_EQ(2, zuDplSetSettingsFile(path_.c_str())) << "the file is read: too late to name another";
  zuDplTestSetManualLoop(1);
  EXPECT_EQ(5, zuDplInitialize(&app));
}

TEST_F(SettingsTest, AnAcceptedFileChecksCleanAndTheLogLevelCanBeSetBeforeTheStart) {
  path_ = dir_ + "/settings.toml";
  std::ofstream(path_) << "[sip]\nlocal_port = 5070\n";
  ASSERT_EQ(0, zuDplSetSettingsFile(path_.c_str()));
  EXPECT_EQ(5, zuDplSetLogLevel(6));
  EXPECT_EQ(0, zuDplSetLogLevel(3));
  char key[64] = "x", reason[64] = "x";
  EXPECT_EQ(0, zuDplCheckSettings(key, sizeof key, reason, sizeof reason));
  EXPECT_STREQ("", key);
  EXPECT_STREQ("", reason);
  zuDplTestSetManualLoop(1);
  ASSERT_EQ(0, zuDplInitialize(&app));
  EXPECT_EQ(2, zuDplSetLogLevel(4)) << "after the start";
  EXPECT_STREQ("3", zuDplGetSetting("log.level"));
}

TEST_F(SettingsTest, TheKeyListNamesEveryKeyOnceWithWarningsAsTheDefaultLevel) {
  std::set<std::string> keys;
  unsigned n = 0;
  for (; const char* k = zuDplSettingKeyAt(n); ++n) keys.insert(k);
  EXPECT_EQ(n, keys.size());
  EXPECT_TRUE(keys.count("log.level") && keys.count("sip.local_port") && keys.count("task.max_queue"));
  EXPECT_EQ(nullptr, zuDplSettingKeyAt(n + 1000));
  EXPECT_STREQ("4", zuDplGetSetting("log.level"));
}

INSTANTIATE_TEST_SUITE_P(
    Settings, BadSettings,
    ::testing::Values(
        BadCase{"UnknownKey", "[sip]\nlocal_prot = 5060\n", "settings: key 'sip.local_prot' is unknown"},
        BadCase{"UnknownTable", "[sipp]\nlocal_port = 5060\n", "key 'sipp.local_port' is unknown"},
        BadCase{"WrongType", "[sip]\nlocal_port = \"5060\"\n", "key 'sip.local_port' must be an integer"},
        BadCase{"OutOfRange", "[sip]\nlocal_port = 70000\n", "key 'sip.local_port' has a refused value"},
        BadCase{"NegativePort", "[sip]\nlocal_port = -1\n", "key 'sip.local_port' has a refused value"},
        BadCase{"BadChoice", "[sip]\ntransport = \"sctp\"\n", "key 'sip.transport' has a refused value"},
        BadCase{"PasswordTooLong",
                "[identity]\npassword = \"Sekr3tValue-Sekr3tValue-Sekr3tValue-Sekr3tValue-Sekr3tValue-x\"\n",
                "key 'identity.password' is longer than its field"},
        BadCase{"PasswordWrongType", "[identity]\npassword = 12345\n",
                "key 'identity.password' must be a string"},
        BadCase{"ImeiNotDigits", "[device]\nimei = \"35Sekr3tValue\"\n", "key 'device.imei' has a refused value"},
        BadCase{"NotToml", "[identity\npassword = \"Sekr3tValue\"\n", "is not valid TOML (line 1)"}),
    [](const auto& tp) { return std::string(tp.param.name); });

TEST_F(SettingsTest, SipPortZeroIsAcceptedAsAnyFreePort) {
  ASSERT_EQ(0, StartWith("[sip]\nlocal_port = 0\n"));
  EXPECT_STREQ("0", zuDplGetSetting("sip.local_port"));
  EXPECT_EQ(0, zuDplGetSipLocalPort()) << "nothing bound yet";
}

TEST_F(SettingsTest, MissingFileFailsTheStartNamingThePath) {
  ASSERT_EQ(0, zuDplSetSettingsFile("/nonexistent/vanrich.toml"));
  zuDplTestCaptureLog(1);
  zuDplTestSetManualLoop(1);
  EXPECT_EQ(5, zuDplInitialize(&app));
  EXPECT_TRUE(LogHas("settings: cannot read /nonexistent/vanrich.toml"));
}

TEST_F(SettingsTest, ValuesDefaultsAndTheIdentityRecord) {
  ASSERT_EQ(0, StartWith("[identity]\n"
                         "public_user_id = \"sip:alice@rcs.example\"\n"
                         "private_user_id = \"alice@rcs.example\"\n"
                         "home_domain = \"rcs.example\"\n"
                         "password = \"Sekr3tValue\"\n"
                         "[sip]\nlocal_port = 5070\naccess_info = [10, 1, 2]\n"
                         "[device]\nimei = \"356938035643809\"\n"
                         "[host]\nanything = { goes = true }\n"));
  EXPECT_STREQ("5070", zuDplGetSetting("sip.local_port"));
  EXPECT_STREQ("10,1,2", zuDplGetSetting("sip.access_info"));
  EXPECT_STREQ("udp", zuDplGetSetting("sip.transport"));
  EXPECT_STREQ("30001", zuDplGetSetting("msrp.port_min"));
  EXPECT_EQ(nullptr, zuDplGetSetting("sip.registrar")) << "direct mode by default";
  EXPECT_EQ(nullptr, zuDplGetSetting("host.anything"));
  EXPECT_EQ(2, zuDplSetSettingsFile(path_.c_str())) << "too late";

  ZuStructAppConfigParams p;
  ASSERT_EQ(1, zuDplGetSystemConfigurationParams(&p));
  EXPECT_STREQ("sip:alice@rcs.example", p.m_arrSipPublicUserId);
  EXPECT_STREQ("alice@rcs.example", p.m_arrSipPrivateUserId);
  EXPECT_STREQ("Sekr3tValue", p.m_arrSipUserPassword);
  EXPECT_EQ(11, p.m_iSipPasswdLength);
  EXPECT_STREQ("", p.m_arrSipRegistrar);
  EXPECT_EQ(0, zuDplGetSystemConfigurationParams(nullptr));

  char imei[300];
  EXPECT_EQ(1, zuDplGetIMEI(imei, sizeof imei));
  EXPECT_STREQ("356938035643809", imei);
  EXPECT_EQ(0, zuDplGetIMEI(imei, 10));

  // The password never reaches the log, whatever a caller writes.
  zuLogModuleEventSimple(3, 6070, __FILE__, __LINE__, "open %s",
                         "sip:alice@rcs.example?sip:rcs.example?Sekr3tValue?sip:bob@rcs.example");
  zuLogModuleEventSimple(3, 6070, __FILE__, __LINE__, "oops %s", p.m_arrSipUserPassword);
  EXPECT_FALSE(LogMentions("Sekr3tValue"));
}

TEST_F(SettingsTest, NoIdentityLeavesTheRecordCleared) {
  ASSERT_EQ(0, StartWith("[identity]\npublic_user_id = \"sip:a@b\"\n"));
  ZuStructAppConfigParams p;
  std::memset(&p, 0x55, sizeof p);
  EXPECT_EQ(0, zuDplGetSystemConfigurationParams(&p));
  ZuStructAppConfigParams zero{};
  EXPECT_EQ(0, std::memcmp(&zero, &p, sizeof p));
  char imei[20];
  EXPECT_EQ(0, zuDplGetIMEI(imei, sizeof imei));
}

TEST_F(SettingsTest, PasswordInAFileOthersCanReadIsWarned) {
  ASSERT_EQ(0, StartWith("[identity]\npassword = \"Sekr3tValue\"\n", 0644));
  EXPECT_TRUE(LogHas("holds the password and is readable by others"));
  EXPECT_FALSE(LogMentions("Sekr3tValue"));
}

}  // namespace
