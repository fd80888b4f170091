// A short SIP password (3 characters) never reaches the log, at the most
// verbose level: through a digest-challenged OPTIONS, and in the fields
// that carry it (set-up string, Authorization, a settings line).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "OptionService.h"
#include "RequestProcessor.h"
#include "zu_log.h"
#include "sip_test_support.h"

namespace vanstack {
namespace {

constexpr const char* kShort = "Zq!";

struct Codes : ResponseListener {
  std::vector<int> seen;
  void notifyResponse(CommonComponentsBase*, zuErrorCodes code) override { seen.push_back(code); }
};

class SipSecretLogTest : public siptest::SipKitTest {
 protected:
  void Configure() override {
    zuDplTestSetSetting("identity.password", kShort);
    zuDplTestSetSetting("identity.home_domain", "example.org");
    zuDplTestSetSetting("log.level", "0");
    zuDplTestCaptureLog(1);
  }
  std::unique_ptr<SipMessage> Take() {
    Run();
    auto all = peer_.ReceiveAll();
    return all.empty() ? nullptr : std::move(all.back());
  }
  siptest::SipUdpPeer peer_;
};

TEST_F(SipSecretLogTest, ShortPasswordNeverLogged) {
  const std::string setup = std::string("alice@example.org?example.org?") + kShort + "?sip:bob@" + peer_.hostport();
  RequestProcessor proc;
  Codes codes;
  std::string authorization;
  {
    OptionService o(&proc);
    o.SetResponseListener(&codes);
    ASSERT_EQ(0, o.Open(setup.c_str()));
    ASSERT_EQ(0, o.OptionEx());
    ASSERT_EQ(0, o.OptionExSend());
    auto first = Take();
    ASSERT_TRUE(first);
    peer_.SendTo(siptest::Answer(*first, 401,
                                 "WWW-Authenticate: Digest realm=\"example.org\", nonce=\"n1\", qop=\"auth\"\n"),
                 "127.0.0.1", sip_port_);
    auto retried = Take();
    ASSERT_TRUE(retried);
    ASSERT_NE(nullptr, retried->Header("Authorization"));
    authorization = *retried->Header("Authorization");
    peer_.SendTo(siptest::Answer(*retried, 200), "127.0.0.1", sip_port_);
    Run();
    EXPECT_FALSE(codes.seen.empty());
  }
  // Lines a careless caller might write: each field is masked.
  zuLogModuleEventSimple(ZU_LOG_NORMAL, ZU_MOD_PLATFORM, __FILE__, __LINE__, "open %s", setup);
  zuLogModuleEventSimple(ZU_LOG_NORMAL, ZU_MOD_PLATFORM, __FILE__, __LINE__, "Authorization: %s", authorization);
  zuLogModuleEventSimple(ZU_LOG_NORMAL, ZU_MOD_PLATFORM, __FILE__, __LINE__, "identity.password = \"%s\"", kShort);
  int lines = zuDplTestLogLineCount();
  ASSERT_GE(lines, 3);
  for (int i = 0; i < lines; ++i) {
    EXPECT_EQ(std::string::npos, std::string(zuDplTestLogLine(i)).find(kShort)) << zuDplTestLogLine(i);
  }
  EXPECT_GE(zuDplTestLogFind("<masked>"), 0);
}

}  // namespace
}  // namespace vanstack
