// One MSRP connection (RFC 4975 over TCP) of one media session. Created by
// ZuMsrpSessionManager::open, released with FreeObject. Task-only; every
// listener callback is posted on the task.
#ifndef VANSTACK_ZUMSRP_REQUEST_PROCESSOR_H
#define VANSTACK_ZUMSRP_REQUEST_PROCESSOR_H

#include "ZUMsrpSessionContents.h"
#include "ZUMsrpSessionListener.h"

class ZUMSRPRequestProcessor {
 public:
  ZUMSRPRequestProcessor(const ZUMSRPRequestProcessor&) = delete;
  ZUMSRPRequestProcessor& operator=(const ZUMSRPRequestProcessor&) = delete;

  // Non-zero when added (adding a listener twice keeps one entry).
  virtual int AddListener(ZUMsrpSessionListener* listener) = 0;
  // The listener gets nothing more, including events already queued.
  virtual void RemoveListener(ZUMsrpSessionListener* listener) = 0;

  // mode 0: a whole message (split into chunks by the stack); 0, 3, 5 or 9.
  // mode 1: one chunk of a message of totalLength bytes; 0, 1, 5 or 17
  // (see ZuMsrpSendData::iLendUntilReady for the bytes of a lent piece).
  // *sent is set to the bytes taken. extraHeaders must be NULL.
  virtual int Send(ZuMsrpSendData* data, void* extraHeaders, int mode, unsigned totalLength,
                   unsigned* sent) = 0;

  // Copies up to *length unread bytes of the message into buffer and sets
  // *length to the count: 0 more is ready, 16 nothing more for now, 15
  // nothing available (*length 0).
  virtual int ReceiveBytes(const char* messageId, char* buffer, unsigned* length) = 0;

  // Aborts the outgoing message in progress ("#"), then raises 6. Answers 0.
  virtual int CancelSend() = 0;

  // Flushes accepted bytes (within the linger time), closes with FIN, then
  // raises 5. Answers 0; a second call raises nothing.
  virtual int CloseConnection() = 0;

  // Releases the object: nothing is called back afterwards. Accepted
  // outgoing bytes are still flushed in the background.
  virtual void FreeObject() = 0;

 protected:
  ZUMSRPRequestProcessor() = default;
  virtual ~ZUMSRPRequestProcessor() = default;
};

#endif
