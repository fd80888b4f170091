#include "zu_task.h"

#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <queue>
#include <thread>
#include <unordered_map>
#include <vector>

#include "clock_internal.h"
#include "log_internal.h"
#include "settings_internal.h"
#include "task_internal.h"
#include "vanplat_internal.h"
#include "zu_assert.h"
#include "zu_log.h"
#include "zu_memlog.h"

ZuAppInit::~ZuAppInit() { zuDplRemoveAppInit(this); }
void ZuAppInit::InitServiceModules(int) {}
void ZuAppInit::AppInitReserved1() {}
void ZuAppInit::AppInitReserved2() {}

namespace vanplat::internal {
namespace {

struct Item {
  enum Kind { kPost, kInit, kTimer, kFd } kind = kPost;
  void (*fn)(void*) = nullptr;
  void* ptr = nullptr;
  ZuAppInit* app = nullptr;
  unsigned id = 0;
  unsigned long long gen = 0;
  unsigned events = 0;
};

struct TimerRec {
  void (*cb)(void*) = nullptr;
  void* ud = nullptr;
  bool running = false;
  unsigned long long gen = 0;
};

struct HeapEntry {
  unsigned long long deadline;
  unsigned long long seq;  // start order breaks deadline ties
  unsigned id;
  unsigned long long gen;
  bool operator>(const HeapEntry& o) const {
    return deadline != o.deadline ? deadline > o.deadline : seq > o.seq;
  }
};

struct Watch {
  int fd = -1;
  unsigned events = 0;
  void (*cb)(int, unsigned, void*) = nullptr;
  void* ud = nullptr;
  bool queued = false;
};

enum class State { kNone, kRunning, kEnded };

struct Task {
  // Guards the queue, the state, the registration of the start-up object
  // and the idle flag: these are touched by host threads.
  std::mutex mu;
  std::condition_variable idleCv;
  std::deque<Item> queue;
  State state = State::kNone;
  bool idle = true;
  ZuAppInit* app = nullptr;
  size_t maxQueue = 100000;
  int refusePosts = 0;
  int dropped = 0;

  bool manual = false;
  std::thread::id manualOwner;
  std::thread thread;
  std::atomic<std::thread::id> taskThread{};

  int epfd = -1;
  int evfd = -1;

  // Touched only on the task thread (or by the kit once the task has ended).
  std::unordered_map<unsigned, TimerRec> timers;
  std::priority_queue<HeapEntry, std::vector<HeapEntry>, std::greater<HeapEntry>> heap;
  unsigned nextTimerId = 1;
  unsigned long long timerSeq = 0;
  std::unordered_map<int, Watch> watches;
  int nextWatchId = 1;
  std::atomic<unsigned long long> advanceTarget{0};  // virtual clock target

  void* registry = nullptr;
  void* (*registryCreate)() = nullptr;
  void (*registryDestroy)(void*) = nullptr;

  void (*exitHook)(int) = nullptr;
  int lastExitStatus = -1;
  std::vector<void (*)()> startHooks;
};

Task& T() {
  static Task* t = new Task;  // lives until _exit; host threads may still post
  return *t;
}

uint32_t EpollEvents(unsigned events) {
  uint32_t e = 0;
  if (events & ZU_FD_READ) e |= EPOLLIN | EPOLLRDHUP;
  if (events & ZU_FD_WRITE) e |= EPOLLOUT;
  return e;
}

bool OnTask() { return T().taskThread.load() == std::this_thread::get_id(); }

void Wake() {
  Task& t = T();
  if (t.evfd >= 0) {
    uint64_t one = 1;
    ssize_t n = ::write(t.evfd, &one, sizeof one);
    (void)n;
  }
}

void Push(Item item) {
  // Caller holds t.mu.
  Task& t = T();
  t.queue.push_back(item);
  t.idle = false;
}

// Appends due timers in deadline order (ties in start order).
void GatherTimers() {
  Task& t = T();
  unsigned long long now = MonotonicMs();
  std::vector<Item> due;
  while (!t.heap.empty() && t.heap.top().deadline <= now) {
    HeapEntry e = t.heap.top();
    t.heap.pop();
    auto it = t.timers.find(e.id);
    if (it == t.timers.end() || it->second.gen != e.gen || !it->second.running) continue;
    Item item;
    item.kind = Item::kTimer;
    item.id = e.id;
    item.gen = e.gen;
    due.push_back(item);
  }
  if (due.empty()) return;
  std::lock_guard lock(t.mu);
  for (const Item& i : due) Push(i);
}

bool HasDueTimer() {
  Task& t = T();
  unsigned long long now = MonotonicMs();
  while (!t.heap.empty()) {
    const HeapEntry& e = t.heap.top();
    auto it = t.timers.find(e.id);
    if (it == t.timers.end() || it->second.gen != e.gen || !it->second.running) {
      t.heap.pop();  // stale entry of a stopped or restarted timer
      continue;
    }
    return e.deadline <= now;
  }
  return false;
}

// The next live deadline, or ~0 when none.
unsigned long long NextDeadline() {
  HasDueTimer();  // drops stale entries from the top
  Task& t = T();
  return t.heap.empty() ? ~0ull : t.heap.top().deadline;
}

void PollFds(int timeoutMs) {
  Task& t = T();
  if (t.epfd < 0) return;
  epoll_event events[64];
  int n;
  do {
    n = epoll_wait(t.epfd, events, 64, timeoutMs);
  } while (n < 0 && errno == EINTR);
  std::vector<Item> ready;
  for (int i = 0; i < n; ++i) {
    int id = events[i].data.fd;
    if (id == 0) {  // the wake-up eventfd
      uint64_t v;
      ssize_t r = ::read(t.evfd, &v, sizeof v);
      (void)r;
      continue;
    }
    auto it = t.watches.find(id);
    if (it == t.watches.end() || it->second.queued) continue;
    unsigned ev = 0;
    if (events[i].events & (EPOLLIN | EPOLLRDHUP)) ev |= ZU_FD_READ;
    if (events[i].events & EPOLLOUT) ev |= ZU_FD_WRITE;
    if (events[i].events & (EPOLLERR | EPOLLHUP)) ev |= ZU_FD_READ | ZU_FD_ERROR;
    ev &= it->second.events | ZU_FD_ERROR | ((ev & ZU_FD_ERROR) ? ZU_FD_READ : 0);
    if (!ev) continue;
    it->second.queued = true;
    Item item;
    item.kind = Item::kFd;
    item.id = static_cast<unsigned>(id);
    item.events = ev;
    ready.push_back(item);
  }
  if (ready.empty()) return;
  std::lock_guard lock(t.mu);
  for (const Item& i : ready) Push(i);
}

void DropQueue() {
  // Caller holds t.mu.
  Task& t = T();
  t.dropped += static_cast<int>(t.queue.size());
  t.queue.clear();
}

void RunItem(const Item& item) {
  Task& t = T();
  try {
    switch (item.kind) {
      case Item::kPost:
        item.fn(item.ptr);
        break;
      case Item::kInit: {
        bool current;
        {
          std::lock_guard lock(t.mu);
          current = t.app == item.app;
        }
        if (current) item.app->InitServiceModules(0);
        break;
      }
      case Item::kTimer: {
        auto it = t.timers.find(item.id);
        if (it == t.timers.end() || it->second.gen != item.gen || !it->second.running) break;
        it->second.running = false;
        // The callback may restart, stop or destroy the timer: nothing of it
        // is touched afterwards.
        it->second.cb(it->second.ud);
        break;
      }
      case Item::kFd: {
        auto it = t.watches.find(static_cast<int>(item.id));
        if (it == t.watches.end()) break;
        it->second.queued = false;
        it->second.cb(it->second.fd, item.events, it->second.ud);
        break;
      }
    }
  } catch (const std::exception& e) {
    zuLogModuleEventSimple(ZU_LOG_FATAL, ZU_MOD_PLATFORM, __FILE__, __LINE__,
                           "task: exception escaped an item: %s", e.what());
  } catch (...) {
    zuLogModuleEventSimple(ZU_LOG_FATAL, ZU_MOD_PLATFORM, __FILE__, __LINE__,
                           "task: exception escaped an item");
  }
}

// Pops and runs one item; false when the queue was empty or the task ended.
bool RunFront() {
  Task& t = T();
  Item item;
  {
    std::lock_guard lock(t.mu);
    if (t.state != State::kRunning || t.queue.empty()) return false;
    item = t.queue.front();
    t.queue.pop_front();
  }
  RunItem(item);
  std::lock_guard lock(t.mu);
  if (t.state == State::kEnded) DropQueue();
  return true;
}

size_t QueueSize() {
  Task& t = T();
  std::lock_guard lock(t.mu);
  return t.queue.size();
}

// Under the virtual clock, time moves only while the kit advances it, and
// only when nothing is left to run at the current instant.
bool AdvanceVirtualWhenIdle() {
  Task& t = T();
  if (!ClockIsVirtual()) return false;
  unsigned long long now = MonotonicMs();
  unsigned long long target = t.advanceTarget.load();
  if (target <= now) return false;
  unsigned long long next = NextDeadline();
  SetVirtualMonotonic(next < target ? next : target);
  return true;
}

void DestroyRegistry() {
  Task& t = T();
  if (t.registry && t.registryDestroy) {
    void* r = t.registry;
    t.registryDestroy(r);
  }
  t.registry = nullptr;
}

void LoopThread() {
  Task& t = T();
  t.taskThread = std::this_thread::get_id();
  if (t.registryCreate) t.registry = t.registryCreate();
  while (true) {
    {
      std::lock_guard lock(t.mu);
      if (t.state != State::kRunning) break;
    }
    GatherTimers();
    int timeout;
    if (QueueSize() > 0 || HasDueTimer()) {
      timeout = 0;
    } else if (AdvanceVirtualWhenIdle()) {
      continue;
    } else {
      std::unique_lock lock(t.mu);
      if (t.queue.empty() && t.state == State::kRunning) {
        t.idle = true;
        t.idleCv.notify_all();
      }
      lock.unlock();
      if (ClockIsVirtual()) {
        timeout = -1;
      } else {
        unsigned long long next = NextDeadline();
        unsigned long long now = MonotonicMs();
        timeout = next == ~0ull ? -1 : static_cast<int>(next > now ? std::min(next - now, 86400000ull) : 0);
      }
    }
    PollFds(timeout);
    GatherTimers();
    // Only what was queued at the start of this pass runs now; items queued
    // by these wait for the next pass, so nothing can starve the rest.
    size_t n = QueueSize();
    for (size_t i = 0; i < n; ++i)
      if (!RunFront()) break;
  }
  std::lock_guard lock(t.mu);
  DropQueue();
  t.idle = true;
  t.idleCv.notify_all();
}

}  // namespace

void TaskSetManual(bool on, std::thread::id owner) {
  Task& t = T();
  std::lock_guard lock(t.mu);
  t.manual = on;
  t.manualOwner = owner;
}

int TaskRunOne() {
  if (!OnTask()) return 0;
  if (QueueSize() == 0) {
    GatherTimers();
    PollFds(0);
    GatherTimers();
  }
  return RunFront() ? 1 : 0;
}

int TaskWaitIdle(int realMs) {
  Task& t = T();
  std::unique_lock lock(t.mu);
  bool ok = t.idleCv.wait_for(lock, std::chrono::milliseconds(realMs), [&] {
    return t.state != State::kRunning || (t.idle && t.queue.empty());
  });
  return ok ? 0 : 1;
}

void TaskAdvanceClock(unsigned long long ms) {
  Task& t = T();
  if (!ClockIsVirtual()) return;
  unsigned long long target = MonotonicMs() + ms;
  bool manual;
  {
    std::lock_guard lock(t.mu);
    manual = t.manual;
    t.advanceTarget = target;
    t.idle = false;
  }
  if (manual) {
    while (true) {
      while (TaskRunOne()) {
      }
      if (!AdvanceVirtualWhenIdle()) break;
    }
    return;
  }
  Wake();
  while (true) {
    TaskWaitIdle(60000);
    std::lock_guard lock(t.mu);
    if (t.state != State::kRunning || MonotonicMs() >= target) break;
  }
}

void TaskRefuseNextPosts(int n) {
  Task& t = T();
  std::lock_guard lock(t.mu);
  t.refusePosts = n;
}

int TaskDroppedItems() {
  Task& t = T();
  std::lock_guard lock(t.mu);
  return t.dropped;
}

void TaskSetExitHook(void (*hook)(int)) {
  Task& t = T();
  std::lock_guard lock(t.mu);
  t.exitHook = hook;
}

int TaskLastExitStatus() {
  Task& t = T();
  std::lock_guard lock(t.mu);
  return t.lastExitStatus;
}

void TaskReset() {
  Task& t = T();
  {
    std::lock_guard lock(t.mu);
    if (t.state == State::kRunning) t.state = State::kEnded;
  }
  Wake();
  if (t.thread.joinable()) t.thread.join();
  if (SettingInt("memlog.report_at_stop", 0) == 1) tymemlog_report("reset");
  // The task is gone: its registry is destroyed here, as the task would.
  t.taskThread = std::this_thread::get_id();
  DestroyRegistry();
  t.taskThread = std::thread::id();
  std::lock_guard lock(t.mu);
  t.queue.clear();
  t.timers.clear();
  t.heap = {};
  t.watches.clear();
  t.state = State::kNone;
  t.idle = true;
  t.app = nullptr;
  t.manual = false;
  t.refusePosts = 0;
  t.dropped = 0;
  t.exitHook = nullptr;
  t.lastExitStatus = -1;
  t.advanceTarget = 0;
  if (t.epfd >= 0) ::close(t.epfd);
  if (t.evfd >= 0) ::close(t.evfd);
  t.epfd = t.evfd = -1;
}

void RegisterStartHook(void (*hook)()) { T().startHooks.push_back(hook); }

}  // namespace vanplat::internal

using namespace vanplat::internal;

namespace {
int g_appId = 0;

bool RequireTask(const char* what) {
  if (OnTask()) return true;
  zuDplAssertFailed(what, __FILE__, __LINE__);
  return false;
}
}  // namespace

extern "C" int zuDplInitTaskInfo(int flags, int appId) {
  (void)flags;
  g_appId = appId;
  return 0;
}

namespace {

int Initialize(ZuAppInit* app) {
  Task& t = T();
  {
    std::lock_guard lock(t.mu);
    if (t.state == State::kEnded || t.app) return 2;
  }
  if (LoadSettings() != 0) return 5;
  SettingsStarted();
  LogConfigure();
  std::unique_lock lock(t.mu);
  if (t.state == State::kEnded || t.app) return 2;
  Item init;
  init.kind = Item::kInit;
  init.app = app;
  if (t.state == State::kRunning) {
    Push(init);  // first, so a failed allocation leaves nothing registered
    t.app = app;
    lock.unlock();
    Wake();
    return 0;
  }
  // Everything that allocates comes before the task is marked running.
  std::vector<void (*)()> hooks = t.startHooks;
  t.queue.push_back(init);
  t.maxQueue = static_cast<size_t>(SettingInt("task.max_queue", 100000));
  t.epfd = epoll_create1(EPOLL_CLOEXEC);
  t.evfd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (t.epfd < 0 || t.evfd < 0) {
    if (t.epfd >= 0) ::close(t.epfd);
    if (t.evfd >= 0) ::close(t.evfd);
    t.epfd = t.evfd = -1;
    t.queue.clear();
    return 5;
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = 0;  // watch ids start at 1; 0 is the wake-up descriptor
  epoll_ctl(t.epfd, EPOLL_CTL_ADD, t.evfd, &ev);
  t.app = app;
  t.state = State::kRunning;
  t.idle = false;
  bool manual = t.manual;
  lock.unlock();
  {
    // The hooks and the registry belong to other modules: their own
    // allocations are theirs, not this call's.
    PlatformEntry::Outside outside;
    for (auto hook : hooks) hook();
    if (manual) {
      t.taskThread = t.manualOwner;
      if (t.registryCreate) t.registry = t.registryCreate();
      return 0;
    }
  }
  // The task blocks asynchronous signals so the host's handling is untouched;
  // faults stay deliverable.
  sigset_t all, old;
  sigfillset(&all);
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT}) sigdelset(&all, s);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  try {
    t.thread = std::thread(LoopThread);
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    std::lock_guard relock(t.mu);
    t.state = State::kNone;
    t.queue.clear();
    t.app = nullptr;
    ::close(t.epfd);
    ::close(t.evfd);
    t.epfd = t.evfd = -1;
    return 5;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return 0;
}

}  // namespace

extern "C" int zuDplInitialize(ZuAppInit* app) {
  if (!app) return 13;
  return Guarded(5, [app] { return Initialize(app); });
}

extern "C" int zuDplRemoveAppInit(ZuAppInit* app) {
  Task& t = T();
  std::lock_guard lock(t.mu);
  if (!app || t.app != app) return 2;
  t.app = nullptr;
  return 0;
}

extern "C" int zuDplSwitchToDplContext(void (*fn)(void*), void* ptr) {
  if (!fn) return 0;
  Task& t = T();
  {
    std::lock_guard lock(t.mu);
    if (t.state != State::kRunning) return 0;
    if (t.refusePosts > 0) {
      --t.refusePosts;
      return 0;
    }
    if (t.queue.size() >= t.maxQueue) return 0;
    Item item;
    item.kind = Item::kPost;
    item.fn = fn;
    item.ptr = ptr;
    // No memory for the queue: refused, nothing queued.
    if (!Guarded(false, [&] {
          Push(item);
          return true;
        }))
      return 0;
  }
  // From the task itself the loop sees the queue before it next blocks:
  // no wake-up write (and read) is needed.
  if (!OnTask()) Wake();
  return 1;
}

extern "C" int zuDplIsInDplContext(void) { return OnTask() ? 1 : 0; }

extern "C" Globals* zuDplTlsGet(void) {
  if (!OnTask()) return nullptr;
  return static_cast<Globals*>(T().registry);
}

extern "C" int zuDplRegisterTaskRegistry(void* (*create)(void), void (*destroy)(void*)) {
  Task& t = T();
  std::lock_guard lock(t.mu);
  t.registryCreate = create;
  t.registryDestroy = destroy;
  return 0;
}

extern "C" void zuDplExitProcess(int status) {
  Task& t = T();
  zuLogModuleEventSimple(ZU_LOG_NORMAL, ZU_MOD_PLATFORM, __FILE__, __LINE__,
                         "zuDplExitProcess: status %d", status);
  if (OnTask()) DestroyRegistry();
  if (SettingInt("memlog.report_at_stop", 0) == 1) tymemlog_report("exit");
  LogFlush();
  void (*hook)(int);
  {
    std::lock_guard lock(t.mu);
    hook = t.exitHook;
    t.lastExitStatus = status;
  }
  if (!hook) ::_exit(status & 0xFF);
  hook(status);
  std::lock_guard lock(t.mu);
  if (t.state == State::kRunning) t.state = State::kEnded;
  t.timers.clear();
  t.heap = {};
  t.watches.clear();
  t.idle = true;
  t.idleCv.notify_all();
}

extern "C" int zuDplWatchFd(int fd, unsigned events, void (*cb)(int, unsigned, void*), void* ud) {
  if (!RequireTask("zuDplWatchFd on the task")) return 0;
  Task& t = T();
  if (fd < 0 || !cb || t.epfd < 0 || (events & ~(ZU_FD_READ | ZU_FD_WRITE))) return 0;
  int id = t.nextWatchId++;
  epoll_event ev{};
  ev.events = EpollEvents(events);
  ev.data.fd = id;
  if (epoll_ctl(t.epfd, EPOLL_CTL_ADD, fd, &ev) != 0) return 0;
  Watch w;
  w.fd = fd;
  w.events = events;
  w.cb = cb;
  w.ud = ud;
  if (!Guarded(false, [&] {
        t.watches[id] = w;
        return true;
      })) {
    epoll_ctl(t.epfd, EPOLL_CTL_DEL, fd, nullptr);
    return 0;
  }
  return id;
}

extern "C" int zuDplModifyFdWatch(int id, unsigned events) {
  if (!RequireTask("zuDplModifyFdWatch on the task")) return 1;
  Task& t = T();
  auto it = t.watches.find(id);
  if (it == t.watches.end() || (events & ~(ZU_FD_READ | ZU_FD_WRITE))) return 1;
  epoll_event ev{};
  ev.events = EpollEvents(events);
  ev.data.fd = id;
  if (epoll_ctl(t.epfd, EPOLL_CTL_MOD, it->second.fd, &ev) != 0) return 1;
  it->second.events = events;
  return 0;
}

extern "C" void zuDplUnwatchFd(int id) {
  if (!RequireTask("zuDplUnwatchFd on the task")) return;
  Task& t = T();
  auto it = t.watches.find(id);
  if (it == t.watches.end()) return;
  epoll_ctl(t.epfd, EPOLL_CTL_DEL, it->second.fd, nullptr);
  t.watches.erase(it);  // a queued callback finds no watch and is dropped
}

extern "C" unsigned zuDplTimerCreate(void (*cb)(void*), void* ud) {
  if (!RequireTask("zuDplTimerCreate on the task") || !cb) return 0;
  Task& t = T();
  unsigned id = t.nextTimerId++;
  if (id == 0) id = t.nextTimerId++;
  TimerRec r;
  r.cb = cb;
  r.ud = ud;
  return Guarded(0u, [&] {
    t.timers[id] = r;
    return id;
  });
}

extern "C" int zuDplTimerStart(unsigned id, unsigned ms) {
  if (!RequireTask("zuDplTimerStart on the task")) return 1;
  Task& t = T();
  auto it = t.timers.find(id);
  if (it == t.timers.end()) return 1;
  // The deadline goes in first: without memory for it the timer stays as it
  // was (running or not) and the start answers 1.
  return Guarded(1, [&] {
    t.heap.push(HeapEntry{MonotonicMs() + ms, t.timerSeq + 1, id, it->second.gen + 1});
    ++t.timerSeq;
    ++it->second.gen;
    it->second.running = true;
    return 0;
  });
}

extern "C" void zuDplTimerStop(unsigned id) {
  if (!RequireTask("zuDplTimerStop on the task")) return;
  Task& t = T();
  auto it = t.timers.find(id);
  if (it == t.timers.end()) return;
  it->second.running = false;
  ++it->second.gen;  // drops a queued expiry
}

extern "C" int zuDplTimerIsRunning(unsigned id) {
  if (!RequireTask("zuDplTimerIsRunning on the task")) return 0;
  Task& t = T();
  auto it = t.timers.find(id);
  return (it != t.timers.end() && it->second.running) ? 1 : 0;
}

extern "C" void zuDplTimerDestroy(unsigned id) {
  if (!RequireTask("zuDplTimerDestroy on the task")) return;
  T().timers.erase(id);
}
