// The publication against sipp as the presence server, in each operator
// mode: the rich PUBLISH (its document checked by xmllint), the refresh with
// a 300-character SIP-ETag sent back whole, a modifying PUBLISH with
// SIP-If-Match, and the removal. The platform task runs on its own thread on
// the real clock; each mode has its own reserved address. A busy server in
// ZNT mode (503 with Retry-After) gets the same document again in time.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "IMSConfigMgr.h"
#include "IMSPresenceEnabler.h"
#include "IMSRcs.h"
#include "SipMessage.h"
#include "SipStreamFramer.h"
#include "presence_task.h"
#include "reserve.h"
#include "sipp_runner.h"
#include "sipp_trace.h"
#include "vanstack_testkit.h"
#include "zu_memlog.h"

namespace {

using vanrichtest::RunOnTask;
using vanrichtest::PresenceHost;
using vanrichtest::Sipp;


using vanrichtest::SippReceived;

// 0 when xmllint takes the document as well-formed XML.
int XmlLint(const std::string& dir, const std::string& document) {
  const std::string path = dir + "/published.xml";
  std::ofstream(path) << document;
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (!std::freopen((dir + "/xmllint.out").c_str(), "w", stderr)) _exit(127);
    execl("/usr/bin/xmllint", "xmllint", "--noout", path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct ModeCase {
  const char* name;
  const char* rawMode;  // the operator-mode item
  bool expires;    // the PUBLISH with a document names its expiry
  bool userAgent;  // the configured User-Agent goes with every PUBLISH
};

class PresencePublish : public vanrichtest::PresenceTaskTest {
 protected:
  // The core on any free port of a reserved address; the PUBLISH goes to the
  // identity's host and port, where sipp listens.
  void Start(const ModeCase& c, const testnet::ReservedAddress& addr, int sippPort) {
    const std::string identity = "sip:alice@" + addr.Text() + ":" + std::to_string(sippPort);
    StartTask({{"net.local_address", addr.Text()},
               {"sip.local_port", "0"},
               {"sip.transport", "tcp"},
               {"identity.public_user_id", identity},
               {"identity.private_user_id", "alice@example.org"},
               {"identity.home_domain", "example.org"},
               {"identity.password", "sipp-secret"},
               {"nv.ims_operation_mode", c.rawMode},
               {"presence.volte_provisioned", "1"},
               {"presence.throttle", "1"},
               {"presence.user_agent", "PresenceTest/1"}});
  }
};

TEST_F(PresencePublish, SippServerSeesEachModesPublication) {
  const ModeCase cases[] = {
      {"Pelmar", "0", true, false},
      {"Norvane", "2", false, true},
      {"ZNT", "9", true, true},
  };
  const std::string etag = "etag-" + std::string(295, 'x');
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.name);
    testnet::ReservedAddress addr;
    testnet::ReservedPort sippPort(addr.Text());
    Start(c, addr, sippPort.Number());
    if (HasFatalFailure()) return;
    Sipp sipp;
    ASSERT_TRUE(sipp.Start("uas_presence_publication.xml", addr.Text(), sippPort.Number(), "", "t1"));
    ASSERT_TRUE(sipp.WaitBound(addr.Text(), sippPort.Number(), true));
    ASSERT_TRUE(Await([this] { return host_.Triggers() > 0; }, 10)) << "registration asks for a publication";

    uint32_t first = 0, second = 0;
    ASSERT_EQ(0, Publish(false, &first));
    ASSERT_TRUE(Await([this] { return host_.Answers() >= 1; }, 10)) << sipp.Errors();
    // The refresh goes at 4 - 2 s; the changed capabilities after it.
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    ASSERT_EQ(0, Publish(true, &second));
    ASSERT_TRUE(Await([this] { return host_.Answers() >= 2; }, 10)) << sipp.Errors();
    ASSERT_TRUE(RunOnTask([] { IMSPresenceEnabler::peekInstance()->IMSP_HandleMessage(ePRES_EVT_AIR_ON, nullptr); }));
    EXPECT_EQ(0, sipp.Wait()) << sipp.Errors();
    {
      std::lock_guard<std::mutex> lock(host_.mu);
      ASSERT_EQ(2u, host_.answers.size());
      EXPECT_EQ(std::make_pair(first, 200u), host_.answers[0]);
      EXPECT_EQ(std::make_pair(second, 200u), host_.answers[1]);
    }

    auto got = SippReceived(sipp.dir());
    ASSERT_EQ(4u, got.size()) << sipp.Errors();
    const vanstack::SipMessage& initial = *got[0];
    const vanstack::SipMessage& refresh = *got[1];
    const vanstack::SipMessage& modify = *got[2];
    const vanstack::SipMessage& removal = *got[3];
    EXPECT_EQ(0, XmlLint(sipp.dir(), initial.body())) << initial.body();
    EXPECT_EQ(0, XmlLint(sipp.dir(), modify.body())) << modify.body();
    EXPECT_NE(std::string::npos, modify.body().find("org.openmobilealliance:File-Transfer"))
        << "the new document carries the change";
    for (const vanstack::SipMessage* m : {&initial, &modify}) {
      EXPECT_EQ(c.expires, m->Header("Expires") != nullptr);
      EXPECT_EQ(nullptr, m->Header("Privacy"));
    }
    if (c.expires) {
      EXPECT_EQ("1200", *initial.Header("Expires"));
      ASSERT_NE(nullptr, refresh.Header("Expires"));
      EXPECT_EQ("1200", *refresh.Header("Expires")) << "the refresh repeats the asked expiry";
    } else {
      EXPECT_EQ(nullptr, refresh.Header("Expires"));
    }
    ASSERT_NE(nullptr, refresh.Header("SIP-If-Match"));
    EXPECT_EQ(etag, *refresh.Header("SIP-If-Match")) << "the 300-character SIP-ETag went back whole";
    EXPECT_TRUE(refresh.body().empty());
    EXPECT_EQ("0", *removal.Header("Expires"));
    for (const vanstack::SipMessage* m : {&initial, &refresh, &modify, &removal}) {
      EXPECT_EQ(c.userAgent, m->Header("User-Agent") != nullptr) << m->method();
      if (c.userAgent && m->Header("User-Agent")) {
        EXPECT_EQ("PresenceTest/1", *m->Header("User-Agent"));
      }
      EXPECT_EQ(initial.CallId(), m->CallId()) << "one publication, one Call-ID";
    }
    StopTask();
  }
}

}  // namespace

namespace {

// A busy server in ZNT mode: 503 with "Retry-After: 2;x", then 200 to the
// same document sent again after 2 s; the host hears only the 200.
class PresencePublishFailure : public PresencePublish {};

TEST_F(PresencePublishFailure, SippZntRetryAfterResendsTheDocument) {
  const ModeCase znt{"ZNT", "9", true, true};
  testnet::ReservedAddress addr;
  testnet::ReservedPort sippPort(addr.Text());
  Start(znt, addr, sippPort.Number());
  if (HasFatalFailure()) return;
  Sipp sipp;
  ASSERT_TRUE(sipp.Start("uas_presence_retry_after.xml", addr.Text(), sippPort.Number(), "", "t1", {"-m", "2"}));
  ASSERT_TRUE(sipp.WaitBound(addr.Text(), sippPort.Number(), true));
  ASSERT_TRUE(Await([this] { return host_.Triggers() > 0; }, 10)) << "registration asks for a publication";
  uint32_t id = 0;
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_EQ(0, Publish(false, &id));
  ASSERT_TRUE(Await([this] { return host_.Answers() >= 1; }, 10)) << sipp.Errors();
  const auto waited = std::chrono::steady_clock::now() - begin;
  EXPECT_EQ(0, sipp.Wait()) << sipp.Errors();
  EXPECT_GE(waited, std::chrono::milliseconds(2000)) << "not before the Retry-After";
  EXPECT_LT(waited, std::chrono::milliseconds(5000));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // nothing else may come
  {
    std::lock_guard<std::mutex> lock(host_.mu);
    ASSERT_EQ(1u, host_.answers.size()) << "only the final outcome";
    EXPECT_EQ(std::make_pair(id, 200u), host_.answers[0]);
  }
  auto got = Received(sipp.dir());
  ASSERT_EQ(2u, got.size()) << sipp.Errors();
  EXPECT_FALSE(got[0]->body().empty());
  EXPECT_EQ(got[0]->body(), got[1]->body()) << "the held document goes again";
}

}  // namespace
