// What the connection objects of one task share: the settings, the live
// sessions by id (posted callbacks look them up, so nothing is called on
// a freed session), the listening sockets of passive ends, accepted
// connections waiting for their first SEND, and connections still
// flushing after FreeObject. Owned by ZuMsrpSessionManager. Task-only.
#ifndef VANSTACK_MSRP_STACK_H
#define VANSTACK_MSRP_STACK_H

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "MsrpConnection.h"
#include "MsrpSocket.h"
#include "ZuMsrpSessionManager.h"

namespace vanstack {

class MsrpSession;

class MsrpStack : public MsrpConnectionOwner {
 public:
  using Settings = ZuMsrpSessionManager::Settings;

  // Accepted connections waiting for their first SEND, per listener.
  static constexpr size_t kMaxUnbound = 16;
  // How long accepting pauses when the process is out of descriptors.
  static constexpr unsigned kAcceptRetryMs = 1000;

  MsrpStack();
  ~MsrpStack() override;
  MsrpStack(const MsrpStack&) = delete;
  MsrpStack& operator=(const MsrpStack&) = delete;

  Settings settings;

  uint64_t Register(MsrpSession* s);
  void Unregister(uint64_t id);
  MsrpSession* Find(uint64_t id) const;

  // Queues a call of the session's DispatchEvent on the task.
  bool PostSessionEvent(uint64_t id);

  // Passive ends wait on a listening socket for the local address and port.
  bool AddWaiter(const SocketAddress& local, MsrpSession* s);
  void RemoveWaiter(MsrpSession* s);

  // Takes a connection whose session is gone; it finishes its close
  // sequence and is destroyed afterwards.
  void AdoptLingering(std::unique_ptr<MsrpConnection> c);

  MsrpParser::Limits ParserLimits() const;

  // MsrpConnectionOwner, for unbound and lingering connections.
  void OnReceive(MsrpConnection& c, MsrpParser::Event ev, uint64_t begin, uint64_t end) override;
  void OnPeerClosed(MsrpConnection& c) override;
  void OnFailed(MsrpConnection& c) override;
  void OnFinished(MsrpConnection& c) override;
  void OnDeadline(MsrpConnection& c) override;

 private:
  struct Listener {
    SocketAddress address;
    UniqueFd fd;
    FdWatch watch;
    std::vector<MsrpSession*> waiting;
    bool paused = false;  // out of descriptors: not watched until the retry
  };
  struct Unbound {
    std::unique_ptr<MsrpConnection> conn;
    Listener* listener;
  };

  static void OnAcceptReady(int fd, unsigned events, void* ud);
  static void OnPosted(void* token);
  void Accept(Listener* l);
  void CloseListener(Listener* l);
  void ScheduleReap();
  void Reap();
  Unbound* FindUnbound(MsrpConnection& c);
  // Connections held: every session counts as one, plus those waiting for
  // their first SEND and those still flushing.
  size_t HeldConnections() const;
  static void OnAcceptRetry(void* ud);
  void ResumeAccepting();

  uint64_t nextId_ = 1;
  std::unordered_map<uint64_t, MsrpSession*> sessions_;
  std::vector<std::unique_ptr<Listener>> listeners_;
  std::vector<Unbound> unbound_;
  std::vector<std::unique_ptr<MsrpConnection>> lingering_;
  std::vector<std::unique_ptr<MsrpConnection>> dead_;
  bool reapPosted_ = false;
  size_t maxConnections_ = 256;  // msrp.max_connections
  PlatformTimer acceptRetry_{&MsrpStack::OnAcceptRetry, this};
};

}  // namespace vanstack

#endif
