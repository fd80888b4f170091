// The MSRP stack of the task: creates connection objects and owns what
// they share (listening sockets, connections waiting for their first
// SEND, connections flushing after FreeObject). Kept in registry slot 10.
// Task-only.
#ifndef VANSTACK_ZU_MSRP_SESSION_MANAGER_H
#define VANSTACK_ZU_MSRP_SESSION_MANAGER_H

#include <cstdint>
#include <memory>

#include "ZUMSRPRequestProcessor.h"
#include "ZUMsrpSessionContents.h"
#include "ZuSingletonBaseClass.h"

struct ZuDcmProfile;

namespace vanstack {
class MsrpStack;
}

class ZuMsrpSessionManager : public ZuSingletonBaseClass {
 public:
  // Bounds and time-outs. The manager starts from these defaults, with
  // msrp.send_chunk and msrp.read_size taken from the platform settings.
  struct Settings {
    unsigned connectTimeoutMs = 30000;       // active end: no connection in time raises 0
    unsigned passiveWaitMs = 30000;          // passive end: no matching first SEND raises 0
    uint64_t maxReceivedChunk = 2097152;     // body bytes of one received chunk
    uint64_t maxChatMessage = 1048575;       // channels with m_IsIMSession 1
    uint64_t maxOtherMessage = 4294967295u;  // other channels (streamed)
    unsigned defaultDeliveryUnit = 1048575;  // when no receive buffer size is given
    unsigned maxDeliveryUnit = 16777215;     // bound on a caller's receive buffer size
    unsigned sendChunk = 1048576;            // bigger bodies are split (msrp.send_chunk)
    unsigned readSize = 262144;              // most bytes asked of one read (msrp.read_size)
    uint64_t sendQueue = 4194304;            // queued bytes before 9 or 17
    unsigned transactionTimeoutMs = 30000;   // no response to a SEND raises 14
    unsigned lingerMs = 10000;               // flush time after a close
  };

  // The task's manager (created on first use), or NULL without a registry.
  static ZuMsrpSessionManager* GetInstance();

  ZuMsrpSessionManager();
  ~ZuMsrpSessionManager() override;
  ZuMsrpSessionManager(const ZuMsrpSessionManager&) = delete;
  ZuMsrpSessionManager& operator=(const ZuMsrpSessionManager&) = delete;

  // 0 and *out set to a new connection object; non-zero for a NULL
  // argument, a malformed URL or a port that cannot be listened on. A
  // passive end is listening before this returns.
  int open(ZUMsrpSessionContents* contents, ZUMSRPRequestProcessor** out, int pdpId,
           ZuDcmProfile* profile);

  // Applies to connections opened afterwards.
  void SetSettings(const Settings& s);
  const Settings& GetSettings() const;

  vanstack::MsrpStack& stack() { return *m_pStack; }

 private:
  std::unique_ptr<vanstack::MsrpStack> m_pStack;
};

#endif
