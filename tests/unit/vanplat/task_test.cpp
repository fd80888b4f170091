/*
 * Drives the platform's task queue through its C calls: accepted posts must run later, on one task
 * thread, in the order each host thread made them. With the manual loop, items wait until the test
 * calls zuDplTestRunOne or zuDplTestRunUntilIdle; with the threaded loop, a test calls
 * zuDplTestWaitIdle before it reads results. Callbacks are plain function pointers and cannot
 * capture, so results travel through the user pointer or through static variables.
 */
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "kit_fixture.h"

namespace {

struct Trace {
  // Guards both vectors, which Record fills on the task thread and the test thread reads.
  std::mutex mu;
  std::vector<std::pair<int, int>> runs;  // {thread, sequence}
  std::vector<std::thread::id> threads;
};

struct Post {
  Trace* trace;
  int thread;
  int seq;
};

// Takes ownership of the Post and frees it after recording, so a Post must be handed over at most
// once and never be null.
void Record(void* p) {
  auto* post = static_cast<Post*>(p);
  std::lock_guard lock(post->trace->mu);
  post->trace->runs.emplace_back(post->thread, post->seq);
  post->trace->threads.push_back(std::this_thread::get_id());
  delete post;
}

TEST_F(KitTest, PostsFromEightThreadsRunOnOneTaskThreadInEachThreadsOrder) {
  StartThreaded();
  constexpr int kThreads = 8, kPosts = 2000;
  Trace trace;
  std::vector<std::thread> hosts;
  std::vector<std::thread::id> hostIds(kThreads);
  // t is captured by value because the loop goes on changing it. Each host writes just its own
  // hostIds slot, so the vector needs no lock; the joins below make the slots readable.
  for (int t = 0; t < kThreads; ++t)
    hosts.emplace_back([&, t] {
      hostIds[t] = std::this_thread::get_id();
      for (int i = 0; i < kPosts; ++i)
        ASSERT_EQ(1, zuDplSwitchToDplContext(&Record, new Post{&trace, t, i}));
    });
  // Joining first means all 16000 posts are made before the wait; otherwise the queue could be
  // idle between two posts.
  for (auto& h : hosts) h.join();
  ASSERT_EQ(0, zuDplTestWaitIdle(10000));

  std::lock_guard lock(trace.mu);
  ASSERT_EQ(static_cast<size_t>(kThreads * kPosts), trace.runs.size());
  // A missing key starts at 0, so each thread must count 0, 1, 2 and so on, while threads may
  // interleave freely: {0,0} {3,0} {0,1} passes, {0,1} before {0,0} fails.
  std::map<int, int> next;
  for (auto [thread, seq] : trace.runs) EXPECT_EQ(next[thread]++, seq) << "thread " << thread;
  for (auto id : trace.threads) {
    EXPECT_EQ(trace.threads.front(), id);
    for (auto host : hostIds) EXPECT_NE(host, id);
  }
  EXPECT_EQ(1, app.inits);
}

TEST_F(KitTest, InitServiceModulesRunsOnceAndFirst) {
  // Record would dereference the null argument, so this line relies on the post being refused with
  // 0.
  EXPECT_EQ(0, zuDplSwitchToDplContext(&Record, nullptr)) << "no task yet";
  zuDplTestUseVirtualClock(0, 0);
  zuDplTestSetManualLoop(1);
  ASSERT_EQ(0, zuDplInitialize(&app));
  std::atomic<int> initsSeenByPost{-1};
  auto probe = [](void* p) { static_cast<std::atomic<int>*>(p)->store(1); };
  ASSERT_EQ(1, zuDplSwitchToDplContext(probe, &initsSeenByPost));
  // Exactly one item runs here. app.inits reaching 1 while the probe still holds -1 shows that the
  // initialisation was queued ahead of the post.
  ASSERT_EQ(1, zuDplTestRunOne());
  EXPECT_EQ(1, app.inits);
  EXPECT_EQ(-1, initsSeenByPost.load()) << "the post ran before InitServiceModules";
  zuDplTestRunUntilIdle(10);
  EXPECT_EQ(1, initsSeenByPost.load());
  // Answer 2 means the object was not taken, and the unchanged init count below shows that nothing
  // was queued for it either.
  EXPECT_EQ(2, zuDplInitialize(&app)) << "second registration";
  zuDplTestRunUntilIdle(10);
  EXPECT_EQ(1, app.inits);
  EXPECT_EQ(13, zuDplInitialize(nullptr));
}

TEST_F(KitTest, RemovedStartUpObjectIsNotInitialised) {
  zuDplTestUseVirtualClock(0, 0);
  zuDplTestSetManualLoop(1);
  {
    RecordingApp shortLived;
    ASSERT_EQ(0, zuDplInitialize(&shortLived));
  }  // its destructor unregisters it before the queued call runs
  zuDplTestRunUntilIdle(10);
  // app was not registered yet, so there is nothing to remove and the answer is 2 rather than 0.
  EXPECT_EQ(2, zuDplRemoveAppInit(&app));
  ASSERT_EQ(0, zuDplInitialize(&app)) << "the running task takes a new object";
  zuDplTestRunUntilIdle(10);
  EXPECT_EQ(1, app.inits);
}

TEST_F(KitTest, PostFromTheTaskNeverRunsInline) {
  StartManual();
  static bool innerRan;
  static bool innerRanBeforeReturn;
  innerRan = innerRanBeforeReturn = false;
  auto outer = [](void*) {
    EXPECT_EQ(1, zuDplSwitchToDplContext([](void*) { innerRan = true; }, nullptr));
    // Copies the flag straight after the post returns. An inline run would already have set it;
    // the copy staying false while innerRan ends true proves the item was deferred.
    innerRanBeforeReturn = innerRan;
  };
  ASSERT_EQ(1, zuDplSwitchToDplContext(outer, nullptr));
  zuDplTestRunUntilIdle(10);
  EXPECT_FALSE(innerRanBeforeReturn);
  EXPECT_TRUE(innerRan);
}

TEST_F(KitTest, RefusedPostsQueueNothing) {
  zuDplTestSetSetting("task.max_queue", "3");
  StartManual();
  static int runs;
  runs = 0;
  auto count = [](void*) { ++runs; };
  // The next two posts use up both forced refusals, so the third, with a null function, is refused
  // on its own account.
  zuDplTestRefuseNextPosts(2);
  EXPECT_EQ(0, zuDplSwitchToDplContext(count, nullptr));
  EXPECT_EQ(0, zuDplSwitchToDplContext(count, nullptr));
  EXPECT_EQ(0, zuDplSwitchToDplContext(nullptr, nullptr));
  // The return value counts the items run, so 0 shows that no refused post left an entry behind.
  EXPECT_EQ(0, zuDplTestRunUntilIdle(10));
  EXPECT_EQ(0, runs);
  // With the limit at 3, these posts fill the queue and the fourth is refused. Nothing may run in
  // between, as that would free a slot.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(1, zuDplSwitchToDplContext(count, nullptr));
  EXPECT_EQ(0, zuDplSwitchToDplContext(count, nullptr)) << "queue full";
  EXPECT_EQ(3, zuDplTestRunUntilIdle(10));
  EXPECT_EQ(3, runs);
}

TEST_F(KitTest, ExceptionEscapingAnItemIsLoggedAndTheLoopGoesOn) {
  StartManual();
  zuDplTestCaptureLog(1);
  static bool after;
  after = false;
  zuDplSwitchToDplContext([](void*) { throw std::runtime_error("boom"); }, nullptr);
  zuDplSwitchToDplContext([](void*) { after = true; }, nullptr);
  zuDplTestRunUntilIdle(10);
  EXPECT_TRUE(after);
  int line = zuDplTestLogFind("exception escaped an item: boom");
  ASSERT_GE(line, 0);
  // rfind with position 0 can match only at the start of the line, which makes this a prefix test.
  EXPECT_EQ(0, std::string(zuDplTestLogLine(line)).rfind("L5 M6052 ", 0));
}

int g_exitStatus = 0;
// Records the status and returns, so the test process survives an exit request and can inspect
// what followed.
void ExitHook(int status) { g_exitStatus = status; }

TEST_F(KitTest, ReplacedExitStepEndsTheTaskAndDropsQueuedItems) {
  zuDplTestSetExitHook(&ExitHook);
  StartManual();
  static bool ranAfterExit;
  ranAfterExit = false;
  // Both items are queued before the loop runs. The first ends the task, so the second is never
  // called and accounts for the single dropped item.
  zuDplSwitchToDplContext([](void*) { zuDplExitProcess(-1); }, nullptr);
  zuDplSwitchToDplContext([](void*) { ranAfterExit = true; }, nullptr);
  zuDplTestRunUntilIdle(10);
  EXPECT_FALSE(ranAfterExit);
  EXPECT_EQ(-1, g_exitStatus);
  EXPECT_EQ(-1, zuDplTestLastExitStatus());
  EXPECT_EQ(1, zuDplTestDroppedItems());
  EXPECT_EQ(0, zuDplSwitchToDplContext([](void*) {}, nullptr));
  RecordingApp other;
  EXPECT_EQ(2, zuDplInitialize(&other)) << "ended until the kit's reset";
}

TEST_F(KitTest, ThreadedExitEndsTheLoopThread) {
  zuDplTestSetExitHook(&ExitHook);
  StartThreaded();
  // The exit is requested from the loop thread itself; the wait must still return 0 instead of
  // timing out.
  ASSERT_EQ(1, zuDplSwitchToDplContext([](void*) { zuDplExitProcess(3); }, nullptr));
  ASSERT_EQ(0, zuDplTestWaitIdle(5000));
  EXPECT_EQ(3, zuDplTestLastExitStatus());
  EXPECT_EQ(0, zuDplSwitchToDplContext([](void*) {}, nullptr));
}

TEST_F(KitTest, OnlyTheTaskIsInTheTaskContext) {
  StartThreaded();
  EXPECT_EQ(0, zuDplIsInDplContext());
  EXPECT_EQ(nullptr, zuDplTlsGet());
  // Starting at -1 tells an item that never ran from one that ran and was answered 0.
  static std::atomic<int> inside{-1};
  zuDplSwitchToDplContext([](void*) { inside = zuDplIsInDplContext(); }, nullptr);
  ASSERT_EQ(0, zuDplTestWaitIdle(5000));
  EXPECT_EQ(1, inside.load());
}

struct FdProbe {
  int calls = 0;
  unsigned events = 0;
  int fd = -1;
};

// Reads the pending bytes because the watch is level-triggered: a byte left in the pipe would call
// this again and spoil the call count.
void OnFd(int fd, unsigned events, void* ud) {
  auto* p = static_cast<FdProbe*>(ud);
  ++p->calls;
  p->events = events;
  char buf[16];
  if (events & ZU_FD_READ) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    (void)n;
  }
}

TEST_F(KitTest, WatchedDescriptorsAreLevelTriggeredAndStopAtUnwatch) {
  StartManual();
  int fds[2];
  ASSERT_EQ(0, ::pipe2(fds, O_NONBLOCK | O_CLOEXEC));
  FdProbe probe;
  int id = zuDplWatchFd(fds[0], ZU_FD_READ, &OnFd, &probe);
  ASSERT_GT(id, 0);
  EXPECT_EQ(0, zuDplTestRunUntilIdle(10));
  ASSERT_EQ(1, ::write(fds[1], "x", 1));
  EXPECT_EQ(1, zuDplTestRunUntilIdle(10));
  EXPECT_EQ(1, probe.calls);
  EXPECT_EQ(static_cast<unsigned>(ZU_FD_READ), probe.events);

  // A queued callback is dropped by the unwatch.
  ASSERT_EQ(1, ::write(fds[1], "y", 1));
  static int watchId;
  watchId = id;
  // The byte is already readable when this item is queued. probe.calls staying at 1 shows that its
  // callback never ran, so "y" is still in the pipe for the next watch.
  zuDplSwitchToDplContext([](void*) { zuDplUnwatchFd(watchId); }, nullptr);
  zuDplTestRunUntilIdle(10);
  EXPECT_EQ(1, probe.calls);

  // A closed peer arrives as read plus error.
  FdProbe hup;
  ASSERT_GT(zuDplWatchFd(fds[0], ZU_FD_READ, &OnFd, &hup), 0);
  ::close(fds[1]);
  // One pass only: a pipe whose write end is closed stays ready, so running until idle could call
  // back repeatedly.
  zuDplTestRunOne();
  EXPECT_EQ(1, hup.calls);
  EXPECT_TRUE(hup.events & ZU_FD_READ);
  ::close(fds[0]);
  EXPECT_EQ(0, zuDplWatchFd(-1, ZU_FD_READ, &OnFd, &probe));
}

TEST_F(KitTest, TaskOnlyOperationsOffTheTaskAssertAndFail) {
  StartThreaded();
  int before = zuDplTestAssertCount();
  EXPECT_EQ(0u, zuDplTimerCreate([](void*) {}, nullptr));
  // Descriptor 0 is not negative, unlike the -1 refused above, so this refusal concerns the
  // calling thread. Each of the two calls must raise one assertion.
  EXPECT_EQ(0, zuDplWatchFd(0, ZU_FD_READ, &OnFd, nullptr));
  EXPECT_EQ(before + 2, zuDplTestAssertCount());
}

}  // namespace
