// The MSRP media channel: object, URL, opening and closing, the chat path,
// the buffer-kind receive and the mapping of the stack's events. The file
// kind's send loop and receive-into-file live in IMSRcsMediaMsrpFile.cpp.
#include "IMSRcsMediaMsrp.h"

#include <stdio.h>
#include <string.h>

#include "IMSDevice.h"
#include "IMSEvent.h"
#include "IMSMemTrack.h"
#include "vanplat.h"

// Carries chat messages and files over one MSRP connection and turns the stack's events into media
// events for a listener. Callers go through Init, the URL setters and Open; stack events then
// reach update(), which splits them by transfer type into a chat and a file path. Outgoing chat
// text is sent directly or waits in m_pMessageList, whose head is also the marker of the message
// in flight. Events the object posts to itself move that queue on. The receive buffer, owned or
// lent by the caller, is shared by both paths.
#define MEDIA_LOG(level, ...) zuLogModuleEventSimple(level, ZU_MOD_RCS, __FILE__, __LINE__, __VA_ARGS__)

namespace {

constexpr const char* kCpimType = "message/CPIM";
constexpr const char* kIsComposingType = "application/im-iscomposing+xml";

// A NUL-terminated copy of the first length bytes of data, cut at a NUL
// inside them.
char* CopyBytes(const char* data, unsigned length) {
  // The data need not be terminated, since strnlen stops at length. With length 5 and the bytes a,
  // b, NUL, c, d, n is 2 and the copy is "ab". The caller frees the result.
  size_t n = strnlen(data, length);
  auto* out = static_cast<char*>(__malloc(n + 1));
  if (!out) return nullptr;
  __memcpy(out, data, n);
  out[n] = '\0';
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// The message queue

RcsMsgList::~RcsMsgList() { DeleteList(); }

// The record owns its three strings, and a NULL text is normal here: a marker of a sent message
// has none.
void RcsMsgList::FreeRecord(RcsMsgRecord* r) {
  if (!r) return;
  __free(r->pMessage);
  __free(r->pContentType);
  __free(r->pMessageId);
  __free(r);
}

int RcsMsgList::FreeNodeData(void* item) {
  FreeRecord(static_cast<RcsMsgRecord*>(item));
  return 1;
}

// ---------------------------------------------------------------------------
// Object

RCSMediaMsrp::RCSMediaMsrp() = default;

// The connection and its listener entry are not touched here; RCSMedia_Close is what ends them, so
// it has to come first. Close leaves NULL in the pointers it frees, which keeps the frees below
// from hitting them twice.
RCSMediaMsrp::~RCSMediaMsrp() {
  // A receive the session never saw through leaves nothing under any name
  // the host could take for a whole file.
  DiscardReceive();
  // DiscardReceive has already closed a file being received, so one still open here belongs to a
  // send.
  if (mFileInfo.IsOpen()) mFileInfo.Close();
  __free(m_pDefault_path);
  __free(m_pCpimHeader);
  __free(m_stMsrpSendInfo.pCallId);
  __free(m_stMsrpSendInfo.pMimeType);
  __free(stMsrpContents.pLocalAdd);
  __free(stMsrpContents.pRemoteAdd);
  __free(stMsrpContents.pConnectAdd);
  if (m_bOwnBuf) __free(m_pBuf);
  delete m_pMessageList;
}

int RCSMediaMsrp::RCSMedia_Init(RCS_MEDIA_TRANSFER_TYPE type, char* rxBuffer, unsigned rxLength,
                                IMSEventBase* /*owner: the channel posts to itself*/, IMSDevice* device,
                                RcsMediaListener* listener) {
  m_pListener = listener;
  m_pDeviceRef = device;
  m_pMsrpSessionMgrRef = ZuMsrpSessionManager::GetInstance();
  if (!m_pMsrpSessionMgrRef) {
    MEDIA_LOG(ZU_LOG_ALERT, "<RCSMediaMsrp> Init: no MSRP session manager");
    return RCS_MEDIA_FAILURE;
  }
  // A buffer handed in replaces the present one and stays the caller's, which m_bOwnBuf = false
  // records for every later free. Without one, a buffer from an earlier use is kept with its size.
  if (rxBuffer && rxLength) {
    if (m_bOwnBuf) __free(m_pBuf);
    m_pBuf = rxBuffer;
    m_sizeofpBuf = rxLength;
    m_bOwnBuf = false;
  } else if (!m_pBuf) {
    m_sizeofpBuf = 0;
  }
  m_eMediaTransferType = type;
  // Types 1 to 4 count as no IM session: type 3 gives 0, while 0 or 5 gives 1. Open reads this to
  // decide whether to allocate a receive buffer beforehand.
  stMsrpContents.m_IsIMSession = (type >= 1 && type <= 4) ? 0 : 1;
  RCSMedia_SetDefaultFilePath(const_cast<char*>(kDefaultDownloadPath));
  m_eMediaState = RCS_MEDIA_INIT;
  m_uMessageIdCounter = 1;
  return RCS_MEDIA_SUCCESS;
}

// NULL clears the stored URL and returns failure, unlike RCSMedia_SetConnectAddress, where NULL is
// a valid way to have no such address.
int RCSMediaMsrp::RCSMedia_SetRemoteURL(char* url) {
  __free(stMsrpContents.pRemoteAdd);
  stMsrpContents.pRemoteAdd = url ? __strdup(url) : nullptr;
  return stMsrpContents.pRemoteAdd ? RCS_MEDIA_SUCCESS : RCS_MEDIA_FAILURE;
}

int RCSMediaMsrp::RCSMedia_SetLocalURL(char* url) {
  __free(stMsrpContents.pLocalAdd);
  stMsrpContents.pLocalAdd = url ? __strdup(url) : nullptr;
  return stMsrpContents.pLocalAdd ? RCS_MEDIA_SUCCESS : RCS_MEDIA_FAILURE;
}

int RCSMediaMsrp::RCSMedia_SetConnectAddress(const char* hostPort) {
  __free(stMsrpContents.pConnectAdd);
  stMsrpContents.pConnectAdd = hostPort ? __strdup(hostPort) : nullptr;
  // Fails only when an address was given and could not be copied; clearing it with NULL is a
  // success.
  return !hostPort || stMsrpContents.pConnectAdd ? RCS_MEDIA_SUCCESS : RCS_MEDIA_FAILURE;
}

int RCSMediaMsrp::RCSMedia_GetLocalURL(char* buffer, unsigned* length) {
  // The buffer must be larger than kUrlMinBuffer; a length equal to it is already refused.
  if (!buffer || !length || *length <= kUrlMinBuffer) return RCS_MEDIA_INVALID_ARG;
  if (!m_pDeviceRef) return RCS_MEDIA_FAILURE;
  char host[ZU_DPL_HOST_BUF_LEN] = {};
  int kind = m_pDeviceRef->IMSDevGetLocalHost(IMS_RCS_IM, host);
  host[sizeof host - 1] = '\0';
  if (kind == 0 || host[0] == '\0') {
    // Without a local address the URL would name no host at all.
    MEDIA_LOG(ZU_LOG_ALERT, "<RCSMediaMsrp> GetLocalURL: no local host");
    return RCS_MEDIA_FAILURE;
  }
  // Keeps the low 16 bits, the range of a TCP port.
  unsigned port = m_pDeviceRef->GetMSRPPort() & 0xFFFFu;
  char* id = m_pDeviceRef->IMSDevGetUniqueMSRPSessionID();
  if (!id) return RCS_MEDIA_FAILURE;
  // Bounded by the caller's buffer as well as by the URL limit.
  size_t cap = *length < kUrlMax ? *length : kUrlMax;
  // Kind 1 puts the host in bare; any other non-zero kind gets square brackets, as an IPv6 literal
  // needs them to keep its colons apart from the one before the port.
  snprintf(buffer, cap, kind == 1 ? "msrp://%s:%u/%s" : "msrp://[%s]:%u/%s", host, port, id);
  // The id came from the device object and goes back through its own release function, after
  // snprintf has copied it into the URL.
  IMSDevice::IMSDevFreeSessionID(id);
  return RCS_MEDIA_SUCCESS;
}

int RCSMediaMsrp::RCSMedia_SetDefaultFilePath(char* path) {
  if (!path) return RCS_MEDIA_INVALID_ARG;
  // Copied before the old path is freed, so a failed allocation leaves the previous directory in
  // force.
  char* copy = __strdup(path);
  if (!copy) return RCS_MEDIA_FAILURE;
  __free(m_pDefault_path);
  m_pDefault_path = copy;
  return RCS_MEDIA_SUCCESS;
}

// Needs a successful Init for the device and session manager, and the URLs set before it, because
// stMsrpContents is handed to the stack as it stands. isSend also decides who is the active end,
// which later sends the first empty SEND.
int RCSMediaMsrp::RCSMedia_Open(int isSend, IMS_RCS_ENABLER_TYPE type) {
  if (!m_pDeviceRef) return RCS_MEDIA_FAILURE;
  unsigned pdpId = m_pDeviceRef->IMSDevGetPdpID(type);
  if (!m_pMsrpSessionMgrRef) return RCS_MEDIA_FAILURE;
  if (m_pZuMsrpReqProcessor) return RCS_MEDIA_FAILURE;  // one connection per channel
  m_bIsTcpActive = static_cast<uint32_t>(isSend);
  char host[ZU_DPL_HOST_BUF_LEN] = {};
  // The same local-host kind that shapes the URL: kind 1 becomes address type 0, everything else
  // 1.
  stMsrpContents.iAddressType = m_pDeviceRef->IMSDevGetLocalHost(IMS_RCS_IM, host) == 1 ? 0 : 1;
  stMsrpContents.bIsSend = static_cast<unsigned>(isSend);
  stMsrpContents.iIsActiveEP = isSend == 1 ? 1 : 0;
  // Only a receiver outside an IM session gets its buffer now. The other cases allocate on first
  // need, in ReceiveIntoBuffer or EnsureBuffer. If memory fails, the open still goes on, with a
  // NULL buffer of length 0.
  if (isSend == 0 && stMsrpContents.m_IsIMSession == 0 && !m_pBuf) {
    m_pBuf = static_cast<char*>(__malloc(kBufferSize));
    if (m_pBuf) {
      __memset(m_pBuf, 0, kBufferSize);
      m_sizeofpBuf = kBufferSize;
      m_bOwnBuf = true;
    } else {
      MEDIA_LOG(ZU_LOG_ALERT, "<RCSMediaMsrp> Open: no memory for the receive buffer");
    }
  }
  stMsrpContents.pRxSLBuf = m_pBuf;
  stMsrpContents.iRxSLBuffLen = m_pBuf ? m_sizeofpBuf : 0;
  ZuDcmProfile* profile = m_pDeviceRef->IMSDevGetDcmConnProfile(type);
  int r = m_pMsrpSessionMgrRef->open(&stMsrpContents, &m_pZuMsrpReqProcessor, static_cast<int>(pdpId), profile);
  if (r != 0 || !m_pZuMsrpReqProcessor) {
    MEDIA_LOG(ZU_LOG_ALERT, "<RCSMediaMsrp> Open: the MSRP stack refused [%d]", r);
    // Back to NULL, so that the one-connection check above does not block another attempt.
    m_pZuMsrpReqProcessor = nullptr;
    return RCS_MEDIA_FAILURE;
  }
  if (m_pZuMsrpReqProcessor->AddListener(this) == 0) return RCS_MEDIA_FAILURE;
  return RCS_MEDIA_SUCCESS;
}

// ---------------------------------------------------------------------------
// Chat path

int RCSMediaMsrp::RCSMedia_SendContent(RCS_MEDIA_PRIORITY, char* data, unsigned length, char* messageId,
                                       unsigned* messageIdLength, MEDIA_DATA_PARAM* param) {
  // The message id is the caller's and is only read here, whereas RCSMedia_SendFile draws one and
  // writes it out.
  if (!messageId || !messageIdLength) return RCS_MEDIA_INVALID_ARG;
  if (!m_pMessageList) {
    m_pMessageList = new (std::nothrow) RcsMsgList();
    if (!m_pMessageList) return RCS_MEDIA_FAILURE;
  }
  char* contentType = param ? param->pContentType : nullptr;
  // Sending directly is allowed only with an empty queue; otherwise a new message would overtake
  // those waiting, or the one whose marker is still at the head.
  if (m_pMessageList->IsEmpty() && m_eMediaState == RCS_MEDIA_CONNECTED) {
    int r = SendMsrpMessage(data, length, messageId, contentType);
    if (r == ZUMSRP_CONTENT_OK) {
      // The marker has an id but no text. It keeps the queue non-empty until the posted done event
      // removes it, so messages arriving meanwhile line up behind it.
      auto* marker = static_cast<RcsMsgRecord*>(__malloc(sizeof(RcsMsgRecord)));
      if (marker) {
        *marker = RcsMsgRecord{nullptr, nullptr, __strdup(messageId)};
        if (!marker->pMessageId || !m_pMessageList->Append(marker)) {
          RcsMsgList::FreeRecord(marker);
          marker = nullptr;
        }
      }
      if (marker)
        SendPostEventToSession(RCS_MEDIA_SENDING_DONE_EV, nullptr);
      else
        MEDIA_LOG(ZU_LOG_ALERT, "<RCSMediaMsrp> SendContent: sent, but no memory to follow it");
      // The stack has the message, so this is a success even without a marker; in that case no
      // done event follows from the queue.
      return RCS_MEDIA_SUCCESS;
    }
    // The stack could not take it yet, so a copy is queued and offered again, at the latest on a
    // send-ready event.
    if (r == ZUMSRP_RETRY_LATER)
      return rcsMedia_addImList(data ? CopyBytes(data, length) : nullptr, messageId, contentType) ? RCS_MEDIA_SUCCESS
                                                                                                 : RCS_MEDIA_FAILURE;
    return RCS_MEDIA_FAILURE;
  }
  // Queued until the channel is connected and free: handed on, as a send.
  return rcsMedia_addImList(data ? CopyBytes(data, length) : nullptr, messageId, contentType) ? RCS_MEDIA_SUCCESS
                                                                                               : RCS_MEDIA_FAILURE;
}

// Takes ownership of text (a heap copy, or NULL).
int RCSMediaMsrp::rcsMedia_addImList(const char* text, const char* id, const char* contentType) {
  // From here the text is freed on every failure path, directly or with its record, so the caller
  // must not free it.
  char* ownText = const_cast<char*>(text);
  auto* r = static_cast<RcsMsgRecord*>(__malloc(sizeof(RcsMsgRecord)));
  if (!r) {
    __free(ownText);
    return 0;
  }
  *r = RcsMsgRecord{ownText, contentType ? __strdup(contentType) : nullptr, id ? __strdup(id) : nullptr};
  // A text that was meant to be there but could not be copied drops the
  // message, as does any other copy that failed.
  bool lost = (!text) || (contentType && !r->pContentType) || (id && !r->pMessageId);
  if (lost) {
    RcsMsgList::FreeRecord(r);
    MEDIA_LOG(ZU_LOG_ALERT, "<RCSMediaMsrp> a message could not be queued");
    return 0;
  }
  // Read before Append, which makes the list non-empty. Only a message that became the head may be
  // sent at once; one behind others waits for the done event of its predecessor.
  bool wasEmpty = m_pMessageList->IsEmpty();
  if (!m_pMessageList->Append(r)) {
    RcsMsgList::FreeRecord(r);
    return 0;
  }
  if (wasEmpty && m_eMediaState == RCS_MEDIA_CONNECTED) SendHeadAndPostDone();
  return 1;
}

void RCSMediaMsrp::SendHeadAndPostDone() {
  // The done event is posted only when the stack took the message. On any other result the head
  // stays, and a later ready, done or send-ready event tries again.
  if (SendBufferedMsrpMessages() == ZUMSRP_CONTENT_OK) SendPostEventToSession(RCS_MEDIA_SENDING_DONE_EV, nullptr);
}

int RCSMediaMsrp::SendBufferedMsrpMessages() {
  if (!m_pMessageList || m_pMessageList->IsEmpty()) return RCS_MEDIA_NOTHING_TO_DO;
  auto* head = static_cast<RcsMsgRecord*>(m_pMessageList->IteratorFirst());
  // A head without text is the marker of a message already handed over, so nothing is sent until
  // it is removed.
  if (!head || !head->pMessage) return RCS_MEDIA_CANNOT_SEND;
  int r = SendMsrpMessage(head->pMessage, static_cast<unsigned>(__strlen(head->pMessage)), head->pMessageId,
                          head->pContentType);
  if (r == ZUMSRP_CONTENT_OK) {
    // Now with the stack: the head becomes the marker of the message in
    // flight, so a later send-ready cannot hand it over a second time.
    __free(head->pMessage);
    head->pMessage = nullptr;
  }
  return r;
}

// Lends the caller's pointers to the shared descriptor for a single Send. The descriptor's own id
// and type are put back on each path after the swap; otherwise the next free of them would release
// memory of the caller or of a queue record. Data and type must both be present, or both be
// missing for an empty SEND.
int RCSMediaMsrp::SendMsrpMessage(char* data, unsigned length, char* id, char* contentType) {
  if (!m_pMsrpSessionMgrRef || !m_pZuMsrpReqProcessor || !id) return RCS_MEDIA_CANNOT_SEND;
  ZuMsrpSendData& d = m_stMsrpSendInfo;
  char* ownId = d.pCallId;  // the file kind keeps its own id and type here
  char* ownType = d.pMimeType;
  d = ZuMsrpSendData{};
  if (!data && !contentType) {
    d.pCallId = id;
  } else if (!data || !contentType) {
    d.pCallId = ownId;
    d.pMimeType = ownType;
    return RCS_MEDIA_CANNOT_SEND;
  } else {
    d.pCallId = id;
    d.pMimeType = contentType;
    d.iLength = length;
    d.pData = data;
    d.iDataLen = length;
    d.iSuccessReportMode = 2;
    d.iFailureReportMode = 2;
  }
  unsigned sent = 0;
  // A standalone message is sent as one whole chunked message, so that the
  // stack tells when the peer has answered its last chunk: the sender
  // reports success only then. Queued whole, a full queue is no failure.
  const bool whole = m_eMediaTransferType == RCS_CHAT_SM_ONLY_TPT && data && length > 0;
  int r = m_pZuMsrpReqProcessor->Send(&d, nullptr, whole ? 1 : 0, length, &sent);
  if (whole && r == ZUMSRP_WAIT_SEND) r = ZUMSRP_CONTENT_OK;
  d = ZuMsrpSendData{};
  d.pCallId = ownId;
  d.pMimeType = ownType;
  return r;
}

void RCSMediaMsrp::SendDummyPacket() {
  char id[kMessageIdMax + 1] = {};
  // The remainder keeps the id to at most nine digits: counter 1 gives "1", and 1000000000 gives
  // "0".
  snprintf(id, sizeof id, "%u", m_uMessageIdCounter % 1000000000u);
  ++m_uMessageIdCounter;
  int r = SendMsrpMessage(nullptr, 0, id, nullptr);
  MEDIA_LOG(ZU_LOG_NORMAL, "<RCSMediaMsrp> empty SEND [%s] result [%d]", id, r);
}

// idOut must hold kMessageIdMax + 1 bytes and becomes empty when nothing is queued. The id is
// copied before the record that owns it is freed.
void RCSMediaMsrp::DeleteFirstMessageInQueue(char* idOut) {
  idOut[0] = '\0';
  if (!m_pMessageList || m_pMessageList->IsEmpty()) return;
  auto* head = static_cast<RcsMsgRecord*>(m_pMessageList->IteratorFirst());
  m_pMessageList->IteratorRemoveCurrent();
  if (head && head->pMessageId) __strlcpy(idOut, head->pMessageId, kMessageIdMax + 1);
  RcsMsgList::FreeRecord(head);
}

void RCSMediaMsrp::SendPostEventToSession(uint32_t id, void* param) {
  IMSEvent* ev = IMS_NEW(TYMEMLOG_CAT_CORE, IMSEvent, eIMS_EVT_TYPE_MEDIA, id, param);
  if (!ev) {
    MEDIA_LOG(ZU_LOG_ALERT, "<RCSMediaMsrp> no memory for an event");
    return;
  }
  // Addressed to this object itself, so the event comes back through IMS_EventHandler.
  IMSEventBase::IMS_PostEvent(this, ev);
}

int RCSMediaMsrp::IMS_EventHandler(IMSEvent* event) {
  if (!event || event->m_EvtType != eIMS_EVT_TYPE_MEDIA) return 0;
  if (event->m_EvtId == RCS_MEDIA_SENDING_DONE_EV) {
    char id[kMessageIdMax + 1];
    // The marker has to go first, or the next send would find a head without text and stop. With A
    // in flight and B waiting, A is removed, B is sent and becomes the marker with its own done
    // event, and then the listener hears that A is done.
    DeleteFirstMessageInQueue(id);
    SendHeadAndPostDone();
    RCS_MEDIA_DATA d;
    InitData(d, eRCS_MEDIA_EVT_BUFFER_SEND_DONE, id);
    Notify(d);
  } else if (event->m_EvtId == RCS_MEDIA_READY_EV) {
    // Sends the first message queued before the connection was up; the done events then carry the
    // rest along.
    SendHeadAndPostDone();
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Events of the stack

void RCSMediaMsrp::InitData(RCS_MEDIA_DATA& d, uint32_t event, const char* messageId) {
  d = RCS_MEDIA_DATA{};
  d.nEventID = event;
  if (messageId) __strlcpy(d.szMessageId, messageId, sizeof d.szMessageId);
}

void RCSMediaMsrp::Notify(RCS_MEDIA_DATA& d) {
  if (m_pListener) m_pListener->HandleMediaEvent(&d);
}

void RCSMediaMsrp::update(EventObject& ev) {
  // Events of another class are ignored.
  auto* e = dynamic_cast<ZuMsrpSessionEvent*>(&ev);
  if (!e) return;
  if (m_eMediaTransferType == RCS_MEDIA_CHAT_TPT || m_eMediaTransferType == RCS_CHAT_SM_ONLY_TPT)
    handleEventforIM(*e);
  else
    handleEventforFT(*e);
}

void RCSMediaMsrp::handleEventforIM(ZuMsrpSessionEvent& ev) {
  RCS_MEDIA_DATA d;
  // Event id 0 means nothing to report: a case that leaves it so ends without a call to the
  // listener.
  InitData(d, 0, nullptr);
  switch (ev.GetEvent()) {
    case ZUE_MSRP_SESSION_OUTGOING_ESTABLISHED_EV:
    case ZUE_MSRP_SESSION_INCOMING_ESTABLISHED_EV:
      // The active end sends its empty SEND before the state turns to connected and before the
      // queue is started, so no chat message goes ahead of it.
      if (m_bIsTcpActive == 1) SendDummyPacket();
      m_eMediaState = RCS_MEDIA_CONNECTED;
      SendPostEventToSession(RCS_MEDIA_READY_EV, nullptr);
      d.nEventID = eRCS_MEDIA_EVT_STATE_CHANGED;
      d.eMediaState = RCS_MEDIA_CONNECTED;
      break;
    case ZUE_MSRP_SESSION_INCOMING_TERMINATED_EV:
    case ZUE_MSRP_SESSION_INCOMING_CANCELLED_EV:
    case ZUE_MSRP_SESSION_CLOSED_EV:
    case ZUE_MSRP_SESSION_OUTGOING_CANCELLED_EV:
      d.nEventID = eRCS_MEDIA_EVT_STATE_CHANGED;
      d.eMediaState = RCS_MEDIA_DISCONNECTED;
      break;
    case ZUE_MSRP_SESSION_FAILURE_EV:
      // The connection never came up (refused, timed out, no matching
      // first SEND): the session must hear it, or it would wait for ever.
      m_eMediaState = RCS_MEDIA_FAIL_TO_CONNECT;
      d.nEventID = eRCS_MEDIA_EVT_STATE_CHANGED;
      d.eMediaState = RCS_MEDIA_FAIL_TO_CONNECT;
      break;
    case ZUE_MSRP_SESSION_RECEIVING_DONE_EV:
    case ZUE_MSRP_RECV_AND_STORE_CONTENT_EV:
      // Returns without the common Notify, since ReceiveIntoBuffer reports the message itself, or
      // drops it without a report.
      ReceiveIntoBuffer(ev.GetHeaders(), ev.GetDataLength());
      return;
    case 13:  // sending done: not raised by this stack, mapped all the same
      d.nEventID = eRCS_MEDIA_EVT_BUFFER_SEND_DONE;
      if (ev.GetHeaders()) __strlcpy(d.szMessageId, ev.GetHeaders()->messageId, sizeof d.szMessageId);
      break;
    case ZUE_MSRP_SESSION_NETWORK_ERR_EV:
      d.nEventID = eRCS_MEDIA_EVT_NETWORK_ERR_EV;
      break;
    case ZUE_MSRP_SESSION_SEND_READY_EV:
      SendHeadAndPostDone();
      d.nEventID = eRCS_MEDIA_EVT_SEND_READY;
      break;
    case ZUE_MSRP_SESSION_LAST_200OK_RECEIVED_EV:
      // This done event carries no message id, unlike the one IMS_EventHandler sends when a marker
      // leaves the queue.
      m_bMSRPWorking = 0;
      d.nEventID = eRCS_MEDIA_EVT_BUFFER_SEND_DONE;
      break;
    default:
      break;
  }
  if (d.nEventID != 0) Notify(d);
}

void RCSMediaMsrp::ReceiveIntoBuffer(const ZuMsrpMessageHeaders* headers, unsigned pending) {
  if (!headers || !m_pZuMsrpReqProcessor) return;
  if (!m_pBuf) {
    m_pBuf = static_cast<char*>(__malloc(kBufferSize));
    if (!m_pBuf) {
      MEDIA_LOG(ZU_LOG_ALERT, "<RCSMediaMsrp> no memory for the receive buffer: message not reported");
      return;
    }
    m_sizeofpBuf = kBufferSize;
    m_bOwnBuf = true;
  }
  // There must be room for at least one byte and the closing NUL.
  if (m_sizeofpBuf < 2) return;
  // With a buffer of 100 bytes, 99 pending bytes are accepted and 100 are dropped.
  if (pending > m_sizeofpBuf - 1) {
    // A message cut to the buffer would reach the session as a different
    // one: it is read off and dropped whole.
    MEDIA_LOG(ZU_LOG_ALERT, "<RCSMediaMsrp> a message of %u bytes above the %u-byte buffer: dropped", pending,
              m_sizeofpBuf - 1);
    // The buffer serves as scratch space here, at its full size as no NUL is added. The loop ends
    // on the first status other than OK or on a read of 0 bytes, so it cannot spin on an empty
    // stream.
    for (int r = ZUMSRP_CONTENT_OK; r == ZUMSRP_CONTENT_OK;) {
      unsigned n = m_sizeofpBuf;
      r = m_pZuMsrpReqProcessor->ReceiveBytes(headers->messageId, m_pBuf, &n);
      if (n == 0) break;
    }
    return;
  }
  // One byte is kept for the NUL put after the message.
  unsigned len = m_sizeofpBuf - 1;
  m_pZuMsrpReqProcessor->ReceiveBytes(headers->messageId, m_pBuf, &len);
  // Keeps the index of the NUL written below inside the buffer, whatever length came back.
  if (len > m_sizeofpBuf - 1) len = m_sizeofpBuf - 1;
  RCS_MEDIA_DATA d;
  InitData(d, eRCS_MEDIA_EVT_BUFFER_RECV_DONE, headers->messageId);
  d.eContentType = RCS_IM_CONTENT_OTHER;
  // The first CPIM or is-composing entry decides the kind and ends the search. Without one the
  // kind stays OTHER, and pContentType is left at the last type listed before an empty entry.
  for (int i = 0; i < ZuMsrpMessageHeaders::kMaxContents; ++i) {
    const char* type = headers->contents[i].contentType;
    if (type[0] == '\0') break;
    d.pContentType = type;
    if (__stricmp(type, kCpimType) == 0) {
      d.eContentType = RCS_IM_CONTENT_CPIM;
      break;
    }
    if (__stricmp(type, kIsComposingType) == 0) {
      d.eContentType = RCS_IM_CONTENT_ISCOMPOSING;
      break;
    }
  }
  m_pBuf[len] = '\0';
  d.pData = m_pBuf;
  d.nLength = len;
  // The text and the content type are lent for the length of this call. The next message
  // overwrites the buffer, so a listener that needs them longer must copy them.
  Notify(d);
}

// ---------------------------------------------------------------------------
// Cancel and close

int RCSMediaMsrp::RCSMedia_Cancel(char*) { return RCSMedia_CancelAll(); }

// Cancelling by message id ends up here too, so it stops all sending. A refusal by the stack is
// only logged; failure is returned just when there is no connection.
int RCSMediaMsrp::RCSMedia_CancelAll() {
  if (!m_pZuMsrpReqProcessor) return RCS_MEDIA_FAILURE;
  m_bMSRPWorking = 0;
  int r = m_pZuMsrpReqProcessor->CancelSend();
  if (r != 0) MEDIA_LOG(ZU_LOG_ALERT, "<RCSMediaMsrp> CancelSend failed [%d]", r);
  return RCS_MEDIA_SUCCESS;
}

int RCSMediaMsrp::RCSMedia_CloseConnection() {
  // Cleared even without a connection, because the file send loop does not start a pass unless
  // this is 1.
  m_bMSRPWorking = 0;
  if (!m_pZuMsrpReqProcessor) return RCS_MEDIA_NOTHING_TO_DO;
  // The request processor and the listener entry stay, so RCSMedia_Close can still release them
  // afterwards.
  return m_pZuMsrpReqProcessor->CloseConnection();
}

int RCSMediaMsrp::RCSMedia_Close() {
  m_bMSRPWorking = 0;
  if (m_pZuMsrpReqProcessor) {
    RCSMedia_CloseConnection();
    // The listener is taken off before the object is freed, and the pointer is cleared last, which
    // also lets RCSMedia_Open run again.
    m_pZuMsrpReqProcessor->RemoveListener(this);
    m_pZuMsrpReqProcessor->FreeObject();
    m_pZuMsrpReqProcessor = nullptr;
  }
  // Comes before the general file close because it also deletes the temporary file of a receive
  // that cannot be resumed. Queued messages and the download directory survive Close and are freed
  // with the object.
  DiscardReceive();
  if (mFileInfo.IsOpen()) mFileInfo.Close();
  __free(m_pCpimHeader);
  m_pCpimHeader = nullptr;
  __free(m_stMsrpSendInfo.pCallId);
  __free(m_stMsrpSendInfo.pMimeType);
  // Resetting the whole descriptor drops the two pointers just freed, which the destructor frees
  // again.
  m_stMsrpSendInfo = ZuMsrpSendData{};
  __free(stMsrpContents.pLocalAdd);
  __free(stMsrpContents.pRemoteAdd);
  __free(stMsrpContents.pConnectAdd);
  stMsrpContents.pLocalAdd = stMsrpContents.pRemoteAdd = stMsrpContents.pConnectAdd = nullptr;
  FreeBuffer();
  return RCS_MEDIA_SUCCESS;
}

void RCSMediaMsrp::FreeBuffer() {
  // A buffer given at Init stays the caller's.
  if (m_bOwnBuf) {
    __free(m_pBuf);
    m_pBuf = nullptr;
    m_sizeofpBuf = 0;
    m_bOwnBuf = false;
  }
  // The stack's contents refer to the same buffer, so this pointer is cleared even when the buffer
  // is the caller's; the next Open sets it anew.
  stMsrpContents.pRxSLBuf = nullptr;
  m_stMsrpSendInfo.pData = nullptr;
}
