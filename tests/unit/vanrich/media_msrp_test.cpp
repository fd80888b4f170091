// The MSRP media channel in its buffer kind: two chat channels on loopback
// exchanging queued messages one at a time, the local MSRP URL, and how the
// stack's events reach the session, for both kinds.
#include <string.h>

#include "media_doubles.h"

namespace {

using mediatest::MediaTest;
using mediatest::RecordingListener;
using mediatest::Seen;

class MediaMsrpTest : public MediaTest {
 protected:
  static int Send(RCSMediaMsrp* c, const char* text, const char* id, const char* type = "text/plain") {
    MEDIA_DATA_PARAM param{const_cast<char*>(type)};
    unsigned idLen = static_cast<unsigned>(strlen(id));
    return c->RCSMedia_SendContent(RCS_MEDIA_PRIORITY_NORMAL, const_cast<char*>(text),
                                   static_cast<unsigned>(strlen(text)), const_cast<char*>(id), &idLen, &param);
  }
};

TEST_F(MediaMsrpTest, ChatMessagesLeaveOneAtATimeInOrderAndArriveWithTheirKind) {
  RecordingListener al, bl;
  RCSMediaMsrp* a = NewChannel(RCS_MEDIA_CHAT_TPT, &al);
  RCSMediaMsrp* b = NewChannel(RCS_MEDIA_CHAT_TPT, &bl);
  Connect(a, al, b, bl, IMS_RCS_IM, /*waitConnected=*/false);

  // Before the session is up everything is queued, which is a send handed
  // on (0), not a refusal.
  EXPECT_EQ(0, Send(a, "early one", "e1"));
  EXPECT_EQ(0, Send(a, "early two", "e2"));
  EXPECT_FALSE(al.Has(eRCS_MEDIA_EVT_BUFFER_SEND_DONE));
  ASSERT_TRUE(Pump([&] { return al.Of(eRCS_MEDIA_EVT_BUFFER_SEND_DONE).size() == 2; }));
  EXPECT_EQ(static_cast<uint32_t>(RCS_MEDIA_CONNECTED), a->RCSMedia_GetState());

  struct Case {
    const char* text;
    const char* id;
    const char* type;
    int result;  // of the send
    uint32_t kind;
  } cases[] = {
      {"first", "m1", "text/plain", 0, RCS_IM_CONTENT_OTHER},  // the queue is empty: out at once
      {"second", "m2", "message/CPIM", 0, RCS_IM_CONTENT_CPIM},  // one in flight: queued
      {"<isComposing/>", "m3", "application/im-iscomposing+xml", 0, RCS_IM_CONTENT_ISCOMPOSING},
      {"fourth", "a-very-long-message-id", "Message/Cpim", 0, RCS_IM_CONTENT_CPIM},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, Send(a, c.text, c.id, c.type)) << c.id;
  ASSERT_TRUE(Pump([&] { return bl.Of(eRCS_MEDIA_EVT_BUFFER_RECV_DONE).size() == 6; }));
  ASSERT_TRUE(Pump([&] { return al.Of(eRCS_MEDIA_EVT_BUFFER_SEND_DONE).size() == 6; }));

  std::vector<std::string> doneIds;
  for (const Seen* s : al.Of(eRCS_MEDIA_EVT_BUFFER_SEND_DONE)) doneIds.push_back(s->messageId);
  EXPECT_EQ((std::vector<std::string>{"e1", "e2", "m1", "m2", "m3", "a-very-lo"}), doneIds)
      << "one done event per message, in order, ids cut to 9 characters";
  EXPECT_EQ((std::vector<uint32_t>{eRCS_MEDIA_EVT_STATE_CHANGED, 7, 7, 7, 7, 7, 7}), al.Events());

  auto received = bl.Of(eRCS_MEDIA_EVT_BUFFER_RECV_DONE);
  EXPECT_EQ("early one", received[0]->data);
  EXPECT_EQ("early two", received[1]->data);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].id);
    const Seen* s = received[i + 2];
    EXPECT_EQ(cases[i].text, s->data);
    EXPECT_EQ(strlen(cases[i].text), s->length);
    EXPECT_EQ(cases[i].kind, s->kind);
    EXPECT_EQ(cases[i].type, s->contentType);
    EXPECT_EQ(std::string(cases[i].id).substr(0, 9), s->messageId);
  }
  EXPECT_EQ(eRCS_MEDIA_EVT_STATE_CHANGED, bl.seen.front().event);
  EXPECT_EQ(static_cast<uint32_t>(RCS_MEDIA_CONNECTED), bl.seen.front().state);
}

TEST_F(MediaMsrpTest, ManyLargeMessagesInARowArriveWholeAndInOrder) {
  ZuMsrpSessionManager::Settings tight = ZuMsrpSessionManager::GetInstance()->GetSettings();
  tight.sendQueue = 70000;  // a message waiting in the stack makes it answer retry-later
  ZuMsrpSessionManager::GetInstance()->SetSettings(tight);
  RecordingListener al, bl;
  RCSMediaMsrp* a = NewChannel(RCS_MEDIA_CHAT_TPT, &al);
  RCSMediaMsrp* b = NewChannel(RCS_MEDIA_CHAT_TPT, &bl);
  Connect(a, al, b, bl, IMS_RCS_IM);
  std::vector<std::string> texts;
  for (int i = 0; i < 12; ++i) {
    std::string t(200000 + i, static_cast<char>('a' + i));
    texts.push_back(t);
    std::string id = "big" + std::to_string(i);
    Send(a, texts.back().c_str(), id.c_str());
  }
  ASSERT_TRUE(Pump([&] { return bl.Of(eRCS_MEDIA_EVT_BUFFER_RECV_DONE).size() == texts.size(); }));
  ASSERT_TRUE(Pump([&] { return al.Of(eRCS_MEDIA_EVT_BUFFER_SEND_DONE).size() == texts.size(); }));
  auto received = bl.Of(eRCS_MEDIA_EVT_BUFFER_RECV_DONE);
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_TRUE(received[i]->data == texts[i]) << i;
  auto done = al.Of(eRCS_MEDIA_EVT_BUFFER_SEND_DONE);
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ("big" + std::to_string(i), done[i]->messageId);
}

TEST_F(MediaMsrpTest, LocalUrlNamesHostPortAndAFreshSessionId) {
  RecordingListener l;
  RCSMediaMsrp* c = NewChannel(RCS_MEDIA_CHAT_TPT, &l);
  struct Case {
    bool nullBuffer;
    unsigned length;
    int result;
  } cases[] = {{true, 300, 5}, {false, 0, 5}, {false, 45, 5}, {false, 46, 0}, {false, 300, 0}, {false, 1000, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.length);
    std::vector<char> buf(k.length + 16, 'X');
    unsigned len = k.length;
    EXPECT_EQ(k.result, c->RCSMedia_GetLocalURL(k.nullBuffer ? nullptr : buf.data(), &len));
    EXPECT_EQ(k.length, len) << "the length is not changed";
    if (k.result != 0) continue;
    std::string url(buf.data());
    EXPECT_LT(url.size(), std::min(k.length, 300u)) << "bounded by the buffer";
    EXPECT_EQ('X', buf[k.length]) << "nothing written past the buffer";
    ASSERT_EQ(0u, url.rfind("msrp://127.0.0.1:", 0)) << url;
    unsigned port = static_cast<unsigned>(std::stoul(url.substr(17)));
    EXPECT_GE(port, MsrpPortMin()) << url;
    EXPECT_LT(port, MsrpPortMin() + kMsrpPorts) << url;
  }
  std::string u1 = LocalUrl(c), u2 = LocalUrl(c);
  EXPECT_NE(u1, u2) << "a new port and session id each time";
  size_t slash = u1.rfind('/');
  ASSERT_NE(std::string::npos, slash);
  EXPECT_EQ('-', u1[slash + 11]) << u1;

  zuDplTestSetLocalAddress(ZU_DCM_SIDE_WWAN, "::1");
  std::string v6 = LocalUrl(c);
  EXPECT_EQ(0u, v6.rfind("msrp://[::1]:", 0)) << v6;

  RCSMediaMsrp* orphan = NewChannel(RCS_MEDIA_CHAT_TPT, &l);
  orphan->RCSMedia_Init(RCS_MEDIA_CHAT_TPT, nullptr, 0, nullptr, nullptr, &l);
  char buf[300];
  unsigned len = sizeof buf;
  EXPECT_EQ(1, orphan->RCSMedia_GetLocalURL(buf, &len)) << "no device";
  EXPECT_EQ(1, orphan->RCSMedia_Open(1, IMS_RCS_IM)) << "no device";
}

// The stack's events, delivered straight to channels that have no
// connection, map to the session's events as the table says.
TEST_F(MediaMsrpTest, StackEventsMapToMediaEventsByKind) {
  struct Case {
    int stackEvent;
    std::vector<uint32_t> buffer;  // events for a chat channel
    uint32_t bufferState;          // media state of the first one
    std::vector<uint32_t> file;    // events for a file channel
  } cases[] = {
      // A chat channel that never came up tells its session so.
      {0, {eRCS_MEDIA_EVT_STATE_CHANGED}, 3, {eRCS_MEDIA_EVT_NETWORK_ERR_EV}},
      {1, {eRCS_MEDIA_EVT_STATE_CHANGED}, 4, {eRCS_MEDIA_EVT_STATE_CHANGED}},
      {2, {eRCS_MEDIA_EVT_STATE_CHANGED}, 4, {eRCS_MEDIA_EVT_STATE_CHANGED}},
      {3, {eRCS_MEDIA_EVT_STATE_CHANGED}, 7, {}},
      {4, {eRCS_MEDIA_EVT_STATE_CHANGED}, 7, {}},
      {5, {eRCS_MEDIA_EVT_STATE_CHANGED}, 7, {}},
      {6, {eRCS_MEDIA_EVT_STATE_CHANGED}, 7, {eRCS_MEDIA_EVT_OUTGOING_CANCELLED}},
      {7, {}, 0, {}},
      {8, {}, 0, {}},
      {9, {}, 0, {}},
      {14, {eRCS_MEDIA_EVT_NETWORK_ERR_EV}, 0, {eRCS_MEDIA_EVT_NETWORK_ERR_EV}},
      {19, {eRCS_MEDIA_EVT_SEND_READY}, 0, {}},
      {20, {}, 0, {}},
      {21, {}, 0, {}},
      {22, {eRCS_MEDIA_EVT_BUFFER_SEND_DONE}, 0, {eRCS_MEDIA_EVT_FILE_SEND_DONE}},
      {23, {}, 0, {}},
      {1000, {}, 0, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.stackEvent);
    RecordingListener bl, fl;
    RCSMediaMsrp* chat = NewChannel(RCS_MEDIA_CHAT_TPT, &bl);
    RCSMediaMsrp* file = NewChannel(RCS_MEDIA_FILE_TPT, &fl);
    ZuMsrpSessionEvent ev(k.stackEvent, nullptr, 0);
    chat->update(ev);
    file->update(ev);
    Settle();
    EXPECT_EQ(k.buffer, bl.Events());
    if (!bl.seen.empty()) {
      EXPECT_EQ(k.bufferState, bl.seen[0].state);
    }
    EXPECT_EQ(k.file, fl.Events());
    const bool established = k.stackEvent == 1 || k.stackEvent == 2;
    EXPECT_EQ(established ? 4u : (k.stackEvent == 0 ? 3u : 0u), chat->RCSMedia_GetState());
    EXPECT_EQ(established ? 4u : 0u, file->RCSMedia_GetState());
  }
}

TEST_F(MediaMsrpTest, TheEndOfTheSessionIsReportedButTheStateStaysAndCloseIsIdempotent) {
  RecordingListener al, bl;
  RCSMediaMsrp* a = NewChannel(RCS_MEDIA_CHAT_TPT, &al);
  RCSMediaMsrp* b = NewChannel(RCS_MEDIA_CHAT_TPT, &bl);
  Connect(a, al, b, bl, IMS_RCS_IM);
  EXPECT_EQ(0, a->RCSMedia_CancelAll());
  ASSERT_TRUE(Pump([&] { return al.seen.size() >= 2; }));
  EXPECT_EQ(eRCS_MEDIA_EVT_STATE_CHANGED, al.seen.back().event);
  EXPECT_EQ(static_cast<uint32_t>(RCS_MEDIA_DISCONNECTED), al.seen.back().state);
  EXPECT_EQ(static_cast<uint32_t>(RCS_MEDIA_CONNECTED), a->RCSMedia_GetState());

  long before = zuDplTestLiveBlocks();
  EXPECT_EQ(0, a->RCSMedia_Close());
  EXPECT_LT(zuDplTestLiveBlocks(), before) << "the URLs and the connection went";
  EXPECT_EQ(0, a->RCSMedia_Close());
  EXPECT_EQ(1, a->RCSMedia_CancelAll()) << "no connection";
  EXPECT_EQ(1, Send(a, "after close", "x1")) << "queued, never sent";
  size_t seen = al.seen.size();
  SettleTimers();
  EXPECT_EQ(seen, al.seen.size()) << "a closed channel reports nothing, timers included";
}

TEST_F(MediaMsrpTest, RefusedArgumentsAndInertOperations) {
  RecordingListener l;
  RCSMediaMsrp* c = NewChannel(RCS_MEDIA_CHAT_TPT, &l);
  unsigned idLen = 2;
  EXPECT_EQ(5, c->RCSMedia_SendContent(RCS_MEDIA_PRIORITY_NORMAL, const_cast<char*>("x"), 1, nullptr, &idLen,
                                        nullptr));
  EXPECT_EQ(5, c->RCSMedia_SendContent(RCS_MEDIA_PRIORITY_NORMAL, const_cast<char*>("x"), 1,
                                        const_cast<char*>("id"), nullptr, nullptr));
  EXPECT_EQ(5, c->RCSMedia_SetDefaultFilePath(nullptr));
  EXPECT_EQ(1, c->RCSMedia_GetProgress(nullptr, nullptr, nullptr));
  EXPECT_EQ(1, c->RCSMedia_SetProgressInterval(10));
  EXPECT_EQ(1, c->RCSMedia_ReadContent(nullptr, nullptr, nullptr));
  EXPECT_EQ(1, c->RCSMedia_Cancel(nullptr));
  EXPECT_EQ(0u, c->GetBufferLen());
  EXPECT_EQ(1, c->RCSMedia_SendFile(RCS_MEDIA_PRIORITY_NORMAL, nullptr, "a", nullptr, nullptr, nullptr, 0, nullptr));
  EXPECT_EQ(1, c->RCSMedia_SendFile(RCS_MEDIA_PRIORITY_NORMAL, "/tmp", nullptr, nullptr, nullptr, nullptr, 0, nullptr));
  EXPECT_TRUE(l.seen.empty());
}

}  // namespace
