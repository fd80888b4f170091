// Events: posting through the platform task, the synchronous send, device
// events and their payload copies, and the device listener list.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "IMSDevEvent.h"
#include "IMSDeviceListenerList.h"
#include "IMSEvent.h"
#include "IMSEventBase.h"
#include "IMSMemTrack.h"
#include "core_doubles.h"

namespace {

// Says when it is deleted, so the tests can see who deletes it and when.
class ProbeEvent : public IMSEvent {
 public:
  ProbeEvent(uint32_t id, bool* deleted) : IMSEvent(16, id, nullptr), m_pDeleted(deleted) {}
  ~ProbeEvent() override { *m_pDeleted = true; }
  bool* m_pDeleted;
};

class Target : public IMSEventBase {
 public:
  int IMS_EventHandler(IMSEvent* e) override {
    if (!e) return 0;
    seen.push_back(e->m_EvtId);
    inTask.push_back(zuDplIsInDplContext());
    if (auto* p = dynamic_cast<ProbeEvent*>(e)) aliveInHandler.push_back(!*p->m_pDeleted);
    if (auto* d = dynamic_cast<IMSDevEvent*>(e)) payloads.push_back(d->m_Param);
    return 1;
  }
  std::vector<uint32_t> seen;
  std::vector<int> inTask;
  std::vector<bool> aliveInHandler;
  std::vector<void*> payloads;
};

class EventTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    StartTask();
    baseCore_ = tymemlog_outstanding(TYMEMLOG_CAT_CORE);
    baseBlocks_ = zuDplTestLiveBlocks();
  }
  // Everything made by the test was released and recorded as such.
  void ExpectBalanced() {
    EXPECT_EQ(baseCore_, tymemlog_outstanding(TYMEMLOG_CAT_CORE));
    EXPECT_EQ(baseBlocks_, zuDplTestLiveBlocks());
    EXPECT_EQ(0u, tymemlog_anomalies());
  }
  ProbeEvent* NewProbe(uint32_t id, bool* deleted) {
    return IMS_NEW(TYMEMLOG_CAT_CORE, ProbeEvent, id, deleted);
  }
  unsigned baseCore_ = 0;
  long baseBlocks_ = 0;
  Target target_;
};

TEST_F(EventTest, PostedEventsRunLaterInOrderOnTheTaskAndAreDeletedAfterTheirHandler) {
  bool d1 = false, d2 = false;
  EXPECT_EQ(1, IMSEventBase::IMS_PostEvent(&target_, NewProbe(1, &d1)));
  EXPECT_EQ(1, IMSEventBase::IMS_PostEvent(&target_, NewProbe(2, &d2)));
  EXPECT_TRUE(target_.seen.empty()) << "never run inside the post";
  EXPECT_FALSE(d1);
  RunAll();
  EXPECT_EQ((std::vector<uint32_t>{1, 2}), target_.seen);
  EXPECT_EQ((std::vector<int>{1, 1}), target_.inTask);
  EXPECT_EQ((std::vector<bool>{true, true}), target_.aliveInHandler);
  EXPECT_TRUE(d1 && d2);
  ExpectBalanced();
}

// A target deleted while events wait for it is never called; its events are
// still deleted, and a new object at the same address does not get them.
TEST_F(EventTest, EventsForADeletedTargetAreDroppedNotDelivered) {
  bool d1 = false, d2 = false;
  auto* gone = new Target;
  EXPECT_EQ(1, IMSEventBase::IMS_PostEvent(gone, NewProbe(1, &d1)));
  EXPECT_EQ(1, IMSEventBase::IMS_PostEvent(&target_, NewProbe(2, &d2)));
  delete gone;
  auto* reborn = new Target;  // may well reuse the address
  RunAll();
  EXPECT_TRUE(reborn->seen.empty());
  EXPECT_EQ((std::vector<uint32_t>{2}), target_.seen);
  EXPECT_TRUE(d1 && d2);
  delete reborn;
  ExpectBalanced();
}

// Events still queued when the task ends are freed (the leak checker of
// the sanitizer build would see them otherwise).
TEST_F(EventTest, EventsStillQueuedWhenTheTaskEndsAreFreed) {
  bool deleted = false;
  EXPECT_EQ(1, IMSEventBase::IMS_PostEvent(&target_, NewProbe(9, &deleted)));
  zuDplTestReset();
  EXPECT_TRUE(deleted);
  EXPECT_TRUE(target_.seen.empty());
}

// The stop frees what is still queued without running it; the queue
// entries left behind then find nothing, even when a later event is
// posted in between.
TEST_F(EventTest, ReleasedPendingEventsAreFreedUnrunAndTheirEntriesFindNothing) {
  bool d1 = false, d2 = false, d3 = false;
  EXPECT_EQ(1, IMSEventBase::IMS_PostEvent(&target_, NewProbe(1, &d1)));
  EXPECT_EQ(1, IMSEventBase::IMS_PostEvent(&target_, NewProbe(2, &d2)));
  EXPECT_EQ(2u, IMSEventBase::IMS_ReleasePendingEvents());
  EXPECT_TRUE(d1 && d2);
  ExpectBalanced();
  EXPECT_EQ(1, IMSEventBase::IMS_PostEvent(&target_, NewProbe(3, &d3)));
  RunAll();
  EXPECT_EQ((std::vector<uint32_t>{3}), target_.seen) << "only the later event runs, once";
  EXPECT_TRUE(d3);
  EXPECT_EQ(0u, IMSEventBase::IMS_ReleasePendingEvents());
  ExpectBalanced();
}

TEST_F(EventTest, SentEventRunsAtOnceAndStaysTheSenders) {
  bool deleted = false;
  ProbeEvent ev(7, &deleted);
  EXPECT_EQ(1, IMSEventBase::IMS_SendEvent(&target_, &ev));
  EXPECT_EQ((std::vector<uint32_t>{7}), target_.seen);
  EXPECT_FALSE(deleted);
  EXPECT_EQ(1, IMSEventBase::IMS_SendEvent(nullptr, &ev));
  EXPECT_EQ(1, IMSEventBase::IMS_SendEvent(&target_, nullptr));
  EXPECT_EQ(1u, target_.seen.size());
}

// An event handed to the post belongs to the queue: when it cannot be
// queued it is released, not leaked, and the handler never sees it.
TEST_F(EventTest, UndeliverableEventsAreReleasedAndReportedAsNotQueued) {
  struct Case {
    const char* name;
    bool nullTarget;
    int refusePosts;
    int failAllocation;
  } cases[] = {
      {"no target", true, 0, 0},
      {"platform refuses the post", false, 1, 0},
      {"no memory for the queue node", false, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool deleted = false;
    ProbeEvent* ev = NewProbe(3, &deleted);
    if (c.refusePosts) zuDplTestRefuseNextPosts(c.refusePosts);
    if (c.failAllocation) zuDplTestFailAllocation(c.failAllocation);
    EXPECT_EQ(0, IMSEventBase::IMS_PostEvent(c.nullTarget ? nullptr : &target_, ev));
    EXPECT_TRUE(deleted);
    RunAll();
    EXPECT_TRUE(target_.seen.empty());
    ExpectBalanced();
  }
  EXPECT_EQ(1, IMSEventBase::IMS_PostEvent(&target_, nullptr));
  EXPECT_EQ(0, RunAll());
}

TEST_F(EventTest, DeviceEventsCarryTheirOwnCopyOfEachKindOfData) {
  IMS_DEV_RAT_CHANGE_DATA rat{3, 6};
  IMS_DEV_OPRT_MODE_DATA mode{5, 6};
  unsigned char platformCall[IMSDevEvent::kCallCtrlDataSize];
  for (unsigned i = 0; i < sizeof platformCall; ++i) platformCall[i] = static_cast<unsigned char>(i);
  IMS_DEV_CALL_CTRL_DATA call{9, platformCall};
  char tags[] = "+g.3gpp.icsi-ref";
  IMS_DEV_REG_STATUS_DATA reg{2, tags, 1};
  uint32_t word = 15;

  struct Case {
    uint32_t id;
    void* data;
  } cases[] = {{1, &rat}, {2, &call}, {3, &mode}, {4, &reg}, {5, &word}, {6, &word}, {7, &word}, {8, &word}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    IMSDevEvent* ev = IMSDevEvent::Create(IMS_DEVICE_EVT{c.id, c.data});
    ASSERT_NE(nullptr, ev);
    EXPECT_EQ(1u, ev->m_EvtType);
    EXPECT_EQ(c.id, ev->m_EvtId);
    ASSERT_NE(nullptr, ev->m_Param);
    EXPECT_NE(c.data, ev->m_Param);
    switch (c.id) {
      case 1:
        EXPECT_EQ(6u, static_cast<IMS_DEV_RAT_CHANGE_DATA*>(ev->m_Param)->eNewRat);
        break;
      case 2: {
        auto* p = static_cast<IMS_DEV_CALL_CTRL_DATA*>(ev->m_Param);
        EXPECT_EQ(9u, p->eCallbackType);
        ASSERT_NE(nullptr, p->pCallCtrlData);
        EXPECT_NE(static_cast<void*>(platformCall), p->pCallCtrlData);
        platformCall[10] = 0xEE;  // the platform changes its block afterwards
        EXPECT_EQ(10, static_cast<unsigned char*>(p->pCallCtrlData)[10]);
        EXPECT_EQ(163, static_cast<unsigned char*>(p->pCallCtrlData)[163]);
        break;
      }
      case 3:
        EXPECT_EQ(6u, static_cast<IMS_DEV_OPRT_MODE_DATA*>(ev->m_Param)->eNewMode);
        break;
      case 4: {
        auto* p = static_cast<IMS_DEV_REG_STATUS_DATA*>(ev->m_Param);
        EXPECT_EQ(2u, p->eStatus);
        EXPECT_EQ(1u, p->bFlag);
        ASSERT_NE(nullptr, p->pFeatureTags);
        EXPECT_NE(tags, p->pFeatureTags);
        EXPECT_STREQ(tags, p->pFeatureTags);
        break;
      }
      default:
        EXPECT_EQ(15u, *static_cast<uint32_t*>(ev->m_Param));
        break;
    }
    IMS_TrackDelete(TYMEMLOG_CAT_CORE, ev);
    ExpectBalanced();
  }
}

TEST_F(EventTest, DeviceEventEdgeCases) {
  uint32_t word = 1;
  EXPECT_EQ(nullptr, IMSDevEvent::Create(IMS_DEVICE_EVT{0, &word})) << "id below the range";
  EXPECT_EQ(nullptr, IMSDevEvent::Create(IMS_DEVICE_EVT{9, &word})) << "id above the range";

  char empty[] = "";
  IMS_DEV_REG_STATUS_DATA reg{2, empty, 0};
  IMSDevEvent* ev = IMSDevEvent::Create(IMS_DEVICE_EVT{4, &reg});
  ASSERT_NE(nullptr, ev);
  EXPECT_EQ(nullptr, static_cast<IMS_DEV_REG_STATUS_DATA*>(ev->m_Param)->pFeatureTags);
  IMS_TrackDelete(TYMEMLOG_CAT_CORE, ev);

  // The call-control copy is the second block: without it the event still
  // goes, with no copy.
  unsigned char platformCall[IMSDevEvent::kCallCtrlDataSize] = {};
  IMS_DEV_CALL_CTRL_DATA call{1, platformCall};
  zuDplTestFailAllocation(2);
  ev = IMSDevEvent::Create(IMS_DEVICE_EVT{2, &call});
  ASSERT_NE(nullptr, ev);
  EXPECT_EQ(nullptr, static_cast<IMS_DEV_CALL_CTRL_DATA*>(ev->m_Param)->pCallCtrlData);
  IMS_TrackDelete(TYMEMLOG_CAT_CORE, ev);

  // Registration tags that cannot be copied make no event: a listener would
  // otherwise take it for a registration without tags.
  char tags[] = "+g.oma.sip-im";
  reg.pFeatureTags = tags;
  zuDplTestFailAllocation(2);
  EXPECT_EQ(nullptr, IMSDevEvent::Create(IMS_DEVICE_EVT{4, &reg}));
  zuDplTestFailAllocation(1);
  EXPECT_EQ(nullptr, IMSDevEvent::Create(IMS_DEVICE_EVT{7, &word}));
  ExpectBalanced();

  zuDplTestCaptureLog(1);
  { IMSDevEvent unknown(1, 42, nullptr); }
  EXPECT_GE(zuDplTestLogFind("unknown handled event check if something needs to be deleted for "
                             "m_EvtId: [42]"),
            0);
}

TEST_F(EventTest, EachListenerGetsItsOwnPostedDeviceEvent) {
  Target other;
  uint32_t ready = 15;
  IMS_DEVICE_EVT evt{7, &ready};
  EXPECT_EQ(1, IMSDevEvent::PostTo(&target_, evt));
  EXPECT_EQ(1, IMSDevEvent::PostTo(&other, evt));
  EXPECT_EQ(0, IMSDevEvent::PostTo(&other, IMS_DEVICE_EVT{12, &ready}));
  EXPECT_EQ(0, IMSDevEvent::PostTo(nullptr, evt));
  RunAll();
  ASSERT_EQ(1u, target_.payloads.size());
  ASSERT_EQ(1u, other.payloads.size());
  EXPECT_NE(target_.payloads[0], other.payloads[0]);
  ExpectBalanced();
}

TEST_F(EventTest, DeviceListenerListNeverReleasesItsListeners) {
  RecordingEnabler a, b;  // on the stack: releasing them would be caught
  {
    IMSDeviceListenerList list;
    EXPECT_EQ(1, list.Append(static_cast<IMSDeviceListener*>(&a)));
    EXPECT_EQ(1, list.Append(static_cast<IMSDeviceListener*>(&b)));
    EXPECT_EQ(&a, list.IteratorFirst());
    EXPECT_EQ(&b, list.IteratorMoveNext());
    EXPECT_EQ(1, list.DeleteList());
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(1, list.Append(static_cast<IMSDeviceListener*>(&a)));
  }
  ExpectBalanced();
}

}  // namespace
