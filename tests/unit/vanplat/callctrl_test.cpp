// Call control: the one client, injected events, acknowledgements, and
// nothing after the client ends.
#include <cstring>
#include <string>
#include <vector>

#include "kit_fixture.h"
#include "zu_callctrl.h"

namespace {

struct Event {
  int type;
  ZuCallCtrlCbData data;
};

class CallCtrlTest : public KitTest {
 protected:
  void SetUp() override {
    KitTest::SetUp();
    StartManual();
  }
  // Acknowledges what asks for it, as the device manager does.
  static void OnEvent(ZuCallCtrlCbType type, ZuCallCtrlCbData* data, void* ud) {
    auto* self = static_cast<CallCtrlTest*>(ud);
    self->events.push_back(Event{type, *data});
    if (type == ZU_CALLCTRL_ACK_EVENT || type == ZU_CALLCTRL_OPRT_MODE) {
      EXPECT_EQ(0, zuDplCallCtrlAckEvent(self->handle, type, data->stAck.uAckToken));
    }
  }
  unsigned Init() {
    handle = zuDplCallCtrlInitialize(ZU_CALLCTRL_VERSION, 0, ZU_CALLCTRL_CLIENT_IMS, &OnEvent, this);
    return handle;
  }
  void Run() { zuDplTestRunUntilIdle(1000); }

  unsigned handle = 0;
  std::vector<Event> events;
};

TEST_F(CallCtrlTest, EventsReachTheClientAndAcknowledgementsAreRecorded) {
  ASSERT_NE(0u, Init());
  EXPECT_EQ(0u, zuDplCallCtrlInitialize(ZU_CALLCTRL_VERSION, 0, ZU_CALLCTRL_CLIENT_IMS, &OnEvent, this));

  ZuCallCtrlCbData incoming;
  std::memset(&incoming, 0, sizeof incoming);
  std::strcpy(incoming.stParty.szParty, "sip:+15551234567@example.com");
  incoming.stParty.eDigitMode = ZU_CALLCTRL_DIGIT_MODE_URI;
  incoming.stParty.uCallId = 3;
  ZuCallCtrlCbData ended;
  std::memset(&ended, 0, sizeof ended);
  ended.uCallId = 3;
  ZuCallCtrlCbData mode;
  std::memset(&mode, 0, sizeof mode);
  mode.stAck.uValue = ZU_OPRT_MODE_LOW_POWER;
  mode.stAck.uAckToken = 77;
  ZuCallCtrlCbData ack;
  std::memset(&ack, 0, sizeof ack);
  ack.stAck.uAckToken = 78;

  ASSERT_EQ(0, zuDplTestCallCtrlEvent(ZU_CALLCTRL_INCOMING, &incoming));
  ASSERT_EQ(0, zuDplTestCallCtrlEvent(ZU_CALLCTRL_ENDED, &ended));
  ASSERT_EQ(0, zuDplTestCallCtrlEvent(ZU_CALLCTRL_OPRT_MODE, &mode));
  ASSERT_EQ(0, zuDplTestCallCtrlEvent(ZU_CALLCTRL_ACK_EVENT, &ack));
  ASSERT_EQ(0, zuDplTestCallCtrlEvent(ZU_CALLCTRL_HOLD, nullptr));
  EXPECT_TRUE(events.empty());  // posted, never inline
  Run();

  ASSERT_EQ(5u, events.size());
  EXPECT_EQ(ZU_CALLCTRL_INCOMING, events[0].type);
  EXPECT_EQ(0, std::memcmp(&incoming, &events[0].data, sizeof incoming));
  EXPECT_EQ(ZU_CALLCTRL_ENDED, events[1].type);
  EXPECT_EQ(3, events[1].data.uCallId);
  EXPECT_EQ(unsigned{ZU_OPRT_MODE_LOW_POWER}, events[2].data.stAck.uValue);
  EXPECT_EQ(ZU_CALLCTRL_HOLD, events[4].type);
  EXPECT_EQ(0, events[4].data.aRaw[0]);

  int type = -1;
  unsigned token = 0;
  EXPECT_EQ(2, zuDplTestCallCtrlAcks(0, &type, &token));
  EXPECT_EQ(ZU_CALLCTRL_OPRT_MODE, type);
  EXPECT_EQ(77u, token);
  EXPECT_EQ(2, zuDplTestCallCtrlAcks(1, &type, &token));
  EXPECT_EQ(ZU_CALLCTRL_ACK_EVENT, type);
  EXPECT_EQ(78u, token);
  EXPECT_EQ(13, zuDplCallCtrlAckEvent(handle + 1, ZU_CALLCTRL_ACK_EVENT, 1));
  EXPECT_EQ(2, zuDplTestCallCtrlAcks(2, nullptr, nullptr));
}

TEST_F(CallCtrlTest, NothingAfterUnInitialize) {
  ASSERT_NE(0u, Init());
  unsigned first = handle;
  ASSERT_EQ(0, zuDplTestCallCtrlEvent(ZU_CALLCTRL_ORIGINATED, nullptr));
  EXPECT_EQ(0, zuDplCallCtrlUnInitialize(first));
  Run();
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(13, zuDplCallCtrlUnInitialize(first));
  EXPECT_EQ(1, zuDplTestCallCtrlEvent(ZU_CALLCTRL_ORIGINATED, nullptr));  // no client
  EXPECT_EQ(13, zuDplCallCtrlAckEvent(first, ZU_CALLCTRL_ACK_EVENT, 1));

  // A new client gets a new handle; the old one names nothing.
  ASSERT_NE(0u, Init());
  EXPECT_NE(first, handle);
  EXPECT_EQ(13, zuDplCallCtrlUnInitialize(first));
  ASSERT_EQ(0, zuDplTestCallCtrlEvent(ZU_CALLCTRL_ANSWERED, nullptr));
  Run();
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ(ZU_CALLCTRL_ANSWERED, events[0].type);
}

TEST_F(CallCtrlTest, RefusedInitializations) {
  EXPECT_EQ(0u, zuDplCallCtrlInitialize(ZU_CALLCTRL_VERSION, 0, ZU_CALLCTRL_CLIENT_IMS, nullptr, this));
  zuDplTestFailNext(ZU_KIT_OP_CALLCTRL_INITIALIZE, 1);
  EXPECT_EQ(0u, Init());
  EXPECT_NE(0u, Init());
}

}  // namespace
