// Records handed to the MSRP stack: the set-up of a connection and the
// descriptor of one Send, with the result codes of the connection object.
#ifndef VANSTACK_ZU_MSRP_SESSION_CONTENTS_H
#define VANSTACK_ZU_MSRP_SESSION_CONTENTS_H

#include <cstdint>

// Filled by the caller for ZuMsrpSessionManager::open, which copies what it
// needs before returning and keeps neither the record nor pRxSLBuf.
struct ZUMsrpSessionContents {
  char* pLocalAdd = nullptr;   // msrp://host:port/session-id[;tcp]; IPv6 hosts in brackets
  char* pRemoteAdd = nullptr;  // the peer's URL in the same form
  unsigned bIsSend = 0;        // not used by the stack
  unsigned iAddressType = 0;   // 0 IPv4, 1 IPv6
  uint8_t iIsActiveEP = 0;     // 1 connect, 0 listen
  unsigned iRxSLBuffLen = 0;   // size of the caller's receive buffer: sets the delivery unit
  char* pRxSLBuf = nullptr;    // advisory only, never touched
  unsigned m_IsIMSession = 0;  // 1 chat: whole messages only (event 12)
  // Active end only: "host:port" ("[v6]:port") to connect to instead of
  // the host and port of pRemoteAdd (the peer's connection address and
  // media port when both ends speak CEMA). The paths of every request
  // still name pRemoteAdd. NULL: connect to pRemoteAdd.
  char* pConnectAdd = nullptr;
};

// One outgoing message or chunk. Borrowed for the duration of Send.
struct ZuMsrpSendData {
  char* pCallId = nullptr;    // the MSRP Message-ID
  char* pMimeType = nullptr;  // Content-Type
  unsigned iLength = 0;
  char* pData = nullptr;
  unsigned iDataLen = 0;
  unsigned iSuccessReportMode = 0;  // ignored: no Success-Report is asked for
  unsigned iFailureReportMode = 0;  // ignored: Failure-Report is always "yes"
};

// Results of ZUMSRPRequestProcessor operations.
enum ZuMsrpResult {
  ZUMSRP_CONTENT_OK = 0,
  ZUMSRP_NOT_CONNECTED = 1,         // mode 1: the connection is not usable
  ZUMSRP_SEND_FAIL = 3,             // mode 0: the connection is not usable
  ZUMSRP_PARSE_ERROR = 5,           // malformed descriptor
  ZUMSRP_RETRY_LATER = 9,           // mode 0: queue full, nothing taken
  ZUMSRP_CONTENT_UNAVAILABLE = 15,  // ReceiveBytes: nothing to read
  ZUMSRP_RECEIVE_COMPLETE = 16,     // ReceiveBytes: copied, nothing more pending
  ZUMSRP_WAIT_SEND = 17,            // mode 1: taken, queue above its bound
};

#endif
