// The connection object handed to the library: one MSRP session end over
// one TCP connection. Implements ZUMSRPRequestProcessor. Task-only.
#ifndef VANSTACK_MSRP_SESSION_H
#define VANSTACK_MSRP_SESSION_H

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "MsrpConnection.h"
#include "MsrpSocket.h"
#include "MsrpStack.h"
#include "MsrpTransaction.h"
#include "MsrpUri.h"
#include "MsrpWriter.h"
#include "ZUMSRPRequestProcessor.h"

struct ZuDcmProfile;

namespace vanstack {

class MsrpSession final : public ZUMSRPRequestProcessor, public MsrpConnectionOwner {
 public:
  struct Config {
    MsrpUri local;
    MsrpUri remote;
    SocketAddress localAddress;
    SocketAddress remoteAddress;
    bool active = false;
    bool chat = false;
    unsigned deliveryUnit = 0;
    int pdpId = 0;
    ZuDcmProfile* profile = nullptr;
  };

  MsrpSession(MsrpStack& stack, Config cfg);
  ~MsrpSession() override;

  // Starts connecting or waiting; false when nothing could be started.
  bool Begin();

  // Passive end: whether a first SEND with these paths is for this end.
  bool MatchesFirstSend(const MsrpTransaction& t) const;
  // Passive end: takes the connection that carried the matching SEND.
  void Bind(std::unique_ptr<MsrpConnection> c);
  size_t RingCapacity() const;

  // Runs the oldest queued event.
  void DispatchEvent();

  // ZUMSRPRequestProcessor.
  int AddListener(ZUMsrpSessionListener* l) override;
  void RemoveListener(ZUMsrpSessionListener* l) override;
  int Send(ZuMsrpSendData* d, void* extraHeaders, int mode, unsigned totalLength, unsigned* sent) override;
  int ReceiveBytes(const char* messageId, char* buffer, unsigned* length) override;
  int CancelSend() override;
  int CloseConnection() override;
  void FreeObject() override;

  // MsrpConnectionOwner.
  void OnConnected(MsrpConnection& c, bool ok) override;
  void OnReceive(MsrpConnection& c, MsrpParser::Event ev, uint64_t begin, uint64_t end) override;
  size_t InputBudget(MsrpConnection& c) override;
  uint64_t OldestPinned(MsrpConnection& c) override;
  void SpillAll(MsrpConnection& c) override;
  void OnWritten(MsrpConnection& c, uint64_t tag) override;
  void OnQueueShrunk(MsrpConnection& c) override;
  void OnPeerClosed(MsrpConnection& c) override;
  void OnFailed(MsrpConnection& c) override;
  void OnCloseDone(MsrpConnection& c, bool clean) override;

 private:
  enum class State { kConnecting, kWaiting, kEstablished, kClosing, kDead };

  struct Event {
    int id;
    bool hasHeaders = false;
    ZuMsrpMessageHeaders headers{};
    unsigned length = 0;
  };

  // A received message: its unread bytes are ring ranges, after any bytes
  // spilled out of the ring.
  struct Range {
    uint64_t begin;
    uint64_t end;
  };
  struct InMessage {
    std::string id;
    std::string contentType;
    uint64_t received = 0;  // body bytes taken so far (the next chunk starts after them)
    std::string spill;
    size_t spillRead = 0;
    std::deque<Range> ranges;
    uint64_t unread = 0;
    bool complete = false;
    bool eventQueued = false;
  };

  // The request being received.
  struct Incoming {
    bool active = false;
    std::string tid;
    bool answerable = false;    // both paths present: a response can be addressed
    std::vector<MsrpUri> from;  // the request's From-Path, kept only for a success report
    std::optional<MsrpReportMode> failureReport;
    std::optional<MsrpReportMode> successReport;
    std::optional<MsrpByteRange> range;
    InMessage* msg = nullptr;
    bool isSend = false;
    bool discard = false;  // body dropped
    int code = 0;          // answer at the end line; 0 none
    bool answered = false;
    uint64_t chunkBytes = 0;
  };

  // A SEND waiting for its response.
  struct Pending {
    std::string tid;
    uint64_t group = 0;
    bool lastOfMode1 = false;
    bool written = false;
    uint64_t deadline = 0;
  };
  // The last chunk queued for a mode-1 message: the next piece of the same
  // message may grow it while nothing of it is written.
  struct LastChunk {
    bool valid = false;
    uint64_t seq = 0;
    uint64_t group = 0;
    uint64_t start = 0;  // offset of its first byte in the message
    uint64_t length = 0;
    std::string tid;
  };
  // A chunk whose body is written from lent pieces as they come, with
  // Byte-Range end "*": consecutive lent pieces of one message share one
  // transaction instead of one each. It is ended (its end line queued) when
  // it reaches the send chunk or the message's end, before anything else is
  // queued on the connection, and when the sender goes idle.
  struct OpenChunk {
    bool valid = false;
    uint64_t seq = 0;
    uint64_t group = 0;
    uint64_t next = 0;    // message offset after its last byte
    uint64_t length = 0;  // body bytes so far
    std::string tid;
    char seam[16] = {};  // the last body bytes, for the end-line check across pieces
    size_t seamLen = 0;
  };
  struct Mode1 {
    uint64_t offset = 0;
    uint64_t total = 0;
    uint64_t group = 0;
  };

  static void OnSetupTimer(void* self);
  static void OnTransactionTimer(void* self);
  static void OnIdleTimer(void* self);

  void Raise(int id);
  void RaiseReceive(int id, const InMessage& m);
  std::string NewTransactionId(std::string_view body);
  int QueueMessage(std::string_view messageId, std::string_view contentType, const char* data,
                   uint64_t length, uint64_t offset, uint64_t total, uint64_t group, bool completesMode1,
                   bool mode1 = false, bool lend = false);
  // Grows the last queued chunk of the same mode-1 message by this piece;
  // false when it cannot (then the piece becomes a chunk of its own).
  // Queues a lent piece of a mode-1 message into the open chunk; false when
  // it cannot (the piece holds this session's id prefix).
  bool QueueLent(std::string_view messageId, std::string_view contentType, const char* data, uint64_t length,
                 uint64_t offset, uint64_t total, uint64_t group);
  // Queues the open chunk's end line; the one that reaches the message's
  // total completes it.
  void EndOpenChunk(MsrpContinuation flag);
  // Queues an item after ending the open chunk.
  void Put(MsrpConnection::Item&& item);
  bool GrowLastChunk(const MsrpSendFields& fields, const char* data, uint64_t length, uint64_t offset,
                     uint64_t total, uint64_t group, bool completesMode1);
  void Respond(int code);
  void SendSuccessReport(const InMessage& m);
  void AbortOutgoing(uint64_t group);
  void AbortIncoming(InMessage* m, int code);
  void DropMessage(const std::string& id);
  void OnRequestStart(const MsrpTransaction& t);
  void OnResponse(const MsrpTransaction& t);
  void OnEndLine(MsrpContinuation flag);
  void CheckBackPressure();
  void ArmTransactionTimer();
  void Die(int event);
  uint64_t MaxMessage() const;
  bool ChunkBodyDone() const;
  bool AllBytesIn() const;
  bool PathsMatch(const MsrpTransaction& t) const;

  MsrpStack& stack_;
  uint64_t id_ = 0;
  Config cfg_;
  std::vector<MsrpUri> localPath_;
  std::vector<MsrpUri> remotePath_;
  // Our SENDs' To-Path and From-Path lines, formatted once.
  std::string sendPaths_;
  // The path texts of the last request whose paths matched this end's, and
  // the path lines of responses to the last request answered: requests on
  // a bound connection repeat them, so bytes are compared, not URIs.
  mutable std::string matchedTo_;
  mutable std::string matchedFrom_;
  std::string answerTo_;
  std::string answerFrom_;
  std::string answerPaths_;
  State state_;
  std::unique_ptr<MsrpConnection> conn_;
  PlatformTimer setupTimer_;
  PlatformTimer txnTimer_;
  bool closeCalled_ = false;
  bool waiting_ = false;

  std::vector<ZUMsrpSessionListener*> listeners_;
  std::deque<Event> events_;

  // Outgoing.
  std::string tidPrefix_;
  uint64_t tidCounter_ = 0;
  uint64_t nextGroup_ = 1;
  uint64_t nextSeq_ = 1;
  std::map<uint64_t, Pending> pending_;  // by sequence: written in this order
  std::unordered_map<std::string, uint64_t> pendingByTid_;
  std::unordered_map<std::string, Mode1> mode1_;
  bool backPressured_ = false;
  LastChunk last_;
  OpenChunk open_;
  PlatformTimer idleTimer_;

  // Incoming.
  std::unordered_map<std::string, std::unique_ptr<InMessage>> in_;
  std::deque<std::string> completeUnread_;
  Incoming cur_;
};

}  // namespace vanstack

#endif
