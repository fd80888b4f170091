#pragma once

// The MSRP media channel of a session: builds the local MSRP URL, opens the
// connection through the platform MSRP stack, sends chat messages one at a
// time from a queue, receives messages into a buffer, sends and receives
// files in chunks, and reports everything to its session through
// RcsMediaListener::HandleMediaEvent. Task-only: the session's calls, the
// stack's callbacks and the channel's own posted events all run on the
// platform task, so nothing here locks.

#include <stdint.h>

#include "IMSEventBase.h"
#include "IMSFile.h"
#include "IMSList.h"
#include "IMSRcs.h"
#include "ZUMSRPRequestProcessor.h"
#include "ZUMsrpSessionContents.h"
#include "ZUMsrpSessionListener.h"
#include "ZuMsrpSessionManager.h"
#include "zu_time.h"

class IMSDevice;
class IMSEvent;

enum RCS_MEDIA_EVENT : uint32_t {
  eRCS_MEDIA_EVT_STATE_CHANGED = 1,
  eRCS_MEDIA_EVT_SEND_READY = 2,
  eRCS_MEDIA_EVT_OUTGOING_CANCELLED = 3,
  eRCS_MEDIA_EVT_NETWORK_ERR_EV = 4,
  eRCS_MEDIA_EVT_BUFFER_SEND_TERMINATED = 6,
  eRCS_MEDIA_EVT_BUFFER_SEND_DONE = 7,
  eRCS_MEDIA_EVT_BUFFER_RECV_TERMINATED = 9,
  eRCS_MEDIA_EVT_BUFFER_RECV_DONE = 10,
  eRCS_MEDIA_EVT_FILE_SEND_TERMINATED = 12,
  eRCS_MEDIA_EVT_FILE_SEND_DONE = 13,
  eRCS_MEDIA_EVT_FILE_RECV_TERMINATED = 15,  // a received file could not be kept
  eRCS_MEDIA_EVT_FILE_RECV_DONE = 16,
  eRCS_MEDIA_EVT_PROGRESS_STATUS = 17,
};

enum RCS_MEDIA_STATE : uint32_t {
  RCS_MEDIA_INIT = 0,
  RCS_MEDIA_FAIL_TO_CONNECT = 3,
  RCS_MEDIA_CONNECTED = 4,
  RCS_MEDIA_DISCONNECTED = 7,
};

enum RCS_MEDIA_TRANSFER_TYPE : uint32_t {
  RCS_MEDIA_CHAT_TPT = 0,
  RCS_CHAT_SM_ONLY_TPT = 1,
  RCS_MEDIA_FILE_TPT = 2,
  RCS_MEDIA_WITH_CPIM_TPT = 3,
};

enum RCS_IM_CONTENT_TYPE : uint32_t {
  RCS_IM_CONTENT_NONE = 0,
  RCS_IM_CONTENT_OTHER = 1,
  RCS_IM_CONTENT_CPIM = 2,
  RCS_IM_CONTENT_ISCOMPOSING = 3,
};

enum RCS_MEDIA_PRIORITY : uint32_t {
  RCS_MEDIA_PRIORITY_NORMAL = 0,
  RCS_MEDIA_PRIORITY_HIGH = 1,
};

// Results of the channel's operations (besides the stack's own results,
// which are passed through).
enum : int {
  RCS_MEDIA_SUCCESS = 0,
  RCS_MEDIA_FAILURE = 1,
  RCS_MEDIA_INVALID_ARG = 5,
  RCS_MEDIA_NOTHING_TO_DO = 11,
  RCS_MEDIA_CANNOT_SEND = 13,
};

// The channel's own events (type 16), posted to itself.
enum : uint32_t {
  RCS_MEDIA_SENDING_DONE_EV = 1,  // the queue head was accepted by the stack
  RCS_MEDIA_READY_EV = 2,         // established: send what is queued
};

// What a chat send carries besides the bytes.
struct MEDIA_DATA_PARAM {
  char* pContentType;
};

// One event for the session. Lives on the channel's stack: valid only
// during HandleMediaEvent; the listener copies what it keeps.
struct RCS_MEDIA_DATA {
  uint32_t nEventID;      // RCS_MEDIA_EVENT
  const char* pContentType;  // the received content type, or NULL
  uint32_t eContentType;  // RCS_IM_CONTENT_TYPE, 0 in send events
  char* pData;            // received bytes followed by a NUL
  uint32_t nLength;       // bytes of pData, or a byte count of progress
  char szMessageId[10];   // at most 9 characters and a NUL
  uint32_t eMediaState;   // RCS_MEDIA_STATE, with event 1
};

class RcsMediaListener {
 public:
  virtual ~RcsMediaListener() = default;
  virtual void HandleMediaEvent(RCS_MEDIA_DATA* data) = 0;
};

// A queued chat message. pMessage is NULL in the record that stands for a
// message already handed to the stack.
struct RcsMsgRecord {
  char* pMessage;
  char* pContentType;
  char* pMessageId;
};

class RcsMsgList : public IMSList {
 public:
  ~RcsMsgList() override;
  int FreeNodeData(void* item) override;
  static void FreeRecord(RcsMsgRecord* r);
};

// What a session drives its media channel through.
class IMSRcsMedia {
 public:
  virtual ~IMSRcsMedia() = default;

  virtual int RCSMedia_Init(RCS_MEDIA_TRANSFER_TYPE type, char* rxBuffer, unsigned rxLength,
                            IMSEventBase* owner, IMSDevice* device, RcsMediaListener* listener) = 0;
  virtual int RCSMedia_SetRemoteURL(char* url) = 0;
  virtual int RCSMedia_SetLocalURL(char* url) = 0;
  virtual int RCSMedia_GetLocalURL(char* buffer, unsigned* length) = 0;
  virtual int RCSMedia_GetProgress(char*, unsigned*, unsigned*) = 0;
  virtual int RCSMedia_SetDefaultFilePath(char* path) = 0;
  virtual int RCSMedia_SetProgressInterval(unsigned) = 0;
  virtual uint32_t RCSMedia_GetState() = 0;
  virtual int RCSMedia_Open(int isSend, IMS_RCS_ENABLER_TYPE type) = 0;
  // 0 sent or queued (the channel sends it once connected and free); 1
  // refused (no id, no memory, the stack refused it).
  virtual int RCSMedia_SendContent(RCS_MEDIA_PRIORITY priority, char* data, unsigned length, char* messageId,
                                   unsigned* messageIdLength, MEDIA_DATA_PARAM* param) = 0;
  virtual int RCSMedia_SendFile(RCS_MEDIA_PRIORITY priority, const char* path, const char* name,
                                const char* contentType, char* messageIdOut, unsigned* messageIdOutLength,
                                unsigned startOffset, char* cpimHeader) = 0;
  virtual int RCSMedia_SaveFile(char*, const char* name, unsigned expectedSize) = 0;
  virtual int RCSMedia_Cancel(char*) = 0;
  virtual int RCSMedia_CancelAll() = 0;
  virtual int RCSMedia_ReadContent(char*, char*, unsigned*) = 0;
  virtual int RCSMedia_Close() = 0;
};

class RCSMediaMsrp : public IMSRcsMedia, public ZUMsrpSessionListener, public IMSEventBase {
 public:
  static constexpr unsigned kBufferSize = 1048576;  // receive buffer and send chunk
  static constexpr unsigned kUrlMax = 300;
  static constexpr unsigned kUrlMinBuffer = 45;     // a buffer this short is refused
  static constexpr const char* kDefaultDownloadPath = "/storage/sdcard0/Download";
  static constexpr const char* kCpimTail = "\r\n\r\n";
  static constexpr unsigned kCpimTailLen = 4;
  static constexpr unsigned kMessageIdMax = 9;

  RCSMediaMsrp();
  ~RCSMediaMsrp() override;
  RCSMediaMsrp(const RCSMediaMsrp&) = delete;
  RCSMediaMsrp& operator=(const RCSMediaMsrp&) = delete;

  // --- IMSRcsMedia ---
  int RCSMedia_Init(RCS_MEDIA_TRANSFER_TYPE type, char* rxBuffer, unsigned rxLength, IMSEventBase* owner,
                    IMSDevice* device, RcsMediaListener* listener) override;
  int RCSMedia_SetRemoteURL(char* url) override;
  int RCSMedia_SetLocalURL(char* url) override;
  // Where a connecting channel dials instead of the remote URL's host and
  // port ("host:port", "[v6]:port"); the remote URL stays the peer's path.
  // NULL: the remote URL's. 0, or 1 when the copy cannot be made.
  int RCSMedia_SetConnectAddress(const char* hostPort);
  // Writes "msrp://host:port/session-id" bounded by *length and by kUrlMax.
  // 0; 1 without device, local host or session id; 5 for a NULL buffer or
  // *length of kUrlMinBuffer or less.
  int RCSMedia_GetLocalURL(char* buffer, unsigned* length) override;
  int RCSMedia_GetProgress(char*, unsigned*, unsigned*) override { return RCS_MEDIA_FAILURE; }
  int RCSMedia_SetDefaultFilePath(char* path) override;
  int RCSMedia_SetProgressInterval(unsigned) override { return RCS_MEDIA_FAILURE; }
  uint32_t RCSMedia_GetState() override { return m_eMediaState; }
  int RCSMedia_Open(int isSend, IMS_RCS_ENABLER_TYPE type) override;
  int RCSMedia_SendContent(RCS_MEDIA_PRIORITY priority, char* data, unsigned length, char* messageId,
                           unsigned* messageIdLength, MEDIA_DATA_PARAM* param) override;
  // Sends path/name (a name the host gave) as one MSRP message in chunks,
  // from startOffset, with the CPIM header in front and the tail after it
  // when cpimHeader is given. 0 started; 1 when the file cannot be opened, a
  // name is missing, the offset lies beyond the file, the message would not
  // fit in 32 bits, or the header cannot be kept.
  int RCSMedia_SendFile(RCS_MEDIA_PRIORITY priority, const char* path, const char* name, const char* contentType,
                        char* messageIdOut, unsigned* messageIdOutLength, unsigned startOffset,
                        char* cpimHeader) override;
  // Prepares the receive of a file named by the peer into the download
  // directory. The name is reduced by FT_FILEService::ReduceReceivedName;
  // fallback (the caller's "file-" and 8 characters of its transfer id or
  // Message-ID; NULL: "file-" and 8 random characters) stands in when
  // nothing of it is usable. The data goes to a new temporary file named
  // from the reduced name; once the whole file is written it takes the
  // first free name of "name.ext", "name (1).ext", "name (2).ext", ...
  // (an existing file is never replaced), which FileInfo().GetFileName()
  // gives after the receive ended. A receive that does not complete leaves
  // nothing. 0 ready; 1 refused (no usable name, too little free space,
  // the file cannot be created).
  int RCSMedia_SaveFile(char* fallback, const char* name, unsigned expectedSize) override;
  int RCSMedia_Cancel(char*) override;
  int RCSMedia_CancelAll() override;
  int RCSMedia_ReadContent(char*, char*, unsigned*) override { return RCS_MEDIA_FAILURE; }
  int RCSMedia_Close() override;

  // As RCSMedia_SaveFile, for a transfer that may be resumed: an earlier
  // partial receive of the same name (kept under the temporary name) is
  // continued at its end, its size becoming the start offset, and a receive
  // that does not complete keeps what it wrote for the next attempt. A
  // partial larger than expectedSize belongs to another file: it is left
  // alone and the receive starts anew under the next numbered name. With
  // fresh an earlier partial is not continued: the receive starts at 0 over
  // it, and what it writes is still kept when it does not complete.
  int RCSMedia_SaveFileResumable(const char* name, unsigned expectedSize, const char* fallback = nullptr,
                                 bool fresh = false);

  // --- IMSEventBase: the channel's own events ---
  int IMS_EventHandler(IMSEvent* event) override;
  // --- ZUMsrpSessionListener: the stack's events ---
  void update(EventObject& ev) override;

  unsigned GetBufferLen() const { return m_sizeofpBuf; }
  FT_FILEService& FileInfo() { return mFileInfo; }
  // The temporary name a receive of name is written under (__malloc).
  static char* TemporaryName(const char* name);

 private:
  // Chat path.
  int rcsMedia_addImList(const char* text, const char* id, const char* contentType);
  int SendBufferedMsrpMessages();
  int SendMsrpMessage(char* data, unsigned length, char* id, char* contentType);
  void SendDummyPacket();
  void DeleteFirstMessageInQueue(char* idOut);
  void SendPostEventToSession(uint32_t id, void* param);
  void SendHeadAndPostDone();

  // Platform events by kind.
  void handleEventforIM(ZuMsrpSessionEvent& ev);
  void handleEventforFT(ZuMsrpSessionEvent& ev);
  // pending: the bytes the stack holds for the message; one that does not
  // fit the buffer is dropped, never cut.
  void ReceiveIntoBuffer(const ZuMsrpMessageHeaders* headers, unsigned pending);
  void ReceiveIntoFile(int event, const ZuMsrpMessageHeaders* headers);
  void Notify(RCS_MEDIA_DATA& d);
  static void InitData(RCS_MEDIA_DATA& d, uint32_t event, const char* messageId);

  // File path.
  int PrepareReceive(const char* fallback, const char* name, unsigned expectedSize, bool resumable, bool fresh);
  int OpenTemporary(const char* temp, unsigned expectedSize, bool resumable, bool fresh, bool* created);
  bool FinishReceive();
  void FailReceive(const char* why);
  void DiscardReceive();
  bool WriteReceived(const char* data, unsigned length);
  void rcsFtSession_Send();
  int rcsFtSession_OnSend(unsigned* sent);
  int rcsFtSession_Recv(char* buffer, unsigned* length, const char* messageId);
  void Update_SessionProgressState(uint32_t bytes);
  void FreeBuffer();
  int RCSMedia_CloseConnection();
  static unsigned retrieveCpimLength(const char* data, unsigned length);
  bool EnsureBuffer();
  // A fresh MSRP Message-ID of kMessageIdMax characters for a file send,
  // unlike every id of this channel still in flight.
  void NewMessageId(char* out);
  bool MessageIdInFlight(const char* id);

 public:
  // Exposed for the checks of the received-message framing.
  static unsigned RetrieveCpimLength(const char* data, unsigned length) { return retrieveCpimLength(data, length); }

 private:
  ZuMsrpSessionManager* m_pMsrpSessionMgrRef = nullptr;
  ZUMSRPRequestProcessor* m_pZuMsrpReqProcessor = nullptr;
  ZUMsrpSessionContents stMsrpContents{};
  ZuMsrpSendData m_stMsrpSendInfo{};
  uint32_t m_Msrp_reSend_flag = 0;
  uint32_t m_bIsTcpActive = 0;
  uint32_t m_bMSRPWorking = 0;
  FT_FILEService mFileInfo;
  IMSDevice* m_pDeviceRef = nullptr;
  char* m_pBuf = nullptr;
  unsigned m_sizeofpBuf = 0;
  bool m_bOwnBuf = false;  // the working buffer is the channel's, not the caller's
  unsigned mDatalen = 0;
  uint32_t m_uTotalMessageSize = 0;
  char* m_pDefault_path = nullptr;
  char* m_pCpimHeader = nullptr;
  unsigned m_nCpimHdrLen = 0;
  unsigned m_nCpimTailLen = 0;
  uint32_t m_eMediaState = RCS_MEDIA_INIT;
  RcsMsgList* m_pMessageList = nullptr;
  uint32_t m_uMessageIdCounter = 1;
  RCS_MEDIA_TRANSFER_TYPE m_eMediaTransferType = RCS_MEDIA_CHAT_TPT;
  RcsMediaListener* m_pListener = nullptr;
  ZuJulianTime m_stStartTime{};
  ZuJulianTime m_stEndTime{};

  // Send bookkeeping of the file kind.
  bool m_bTailSent = false;
  // The ids of the latest file sends, whose reports may still come.
  static constexpr unsigned kFileIdsKept = 8;
  char m_arrFileIds[kFileIdsKept][kMessageIdMax + 1] = {};
  unsigned m_nNextFileId = 0;

  // Receive bookkeeping of the file kind.
  char* m_pRecvTempName = nullptr;  // the temporary file's name, own copy
  bool m_bRecvOpen = false;         // a received file is open and not yet settled
  bool m_bRecvResumable = false;    // keep a partial file for a later resume
  bool m_bRecvHeaderDone = false;   // CPIM kind: the header was looked for
  uint32_t m_uRecvLimit = 0;        // most file bytes the receive may write
  char m_arrTailHold[kCpimTailLen] = {};  // CPIM kind: the last bytes seen, held back
  unsigned m_nTailHold = 0;
};
