#pragma once

// Records and interfaces that the capability-discovery manager, its OPTIONS
// transactions and its in-library clients share. Task-only.

#include <stdint.h>

#include "IMSEventBase.h"
#include "KRCSCDTypes.h"
#include "KRCSRecords.h"

class RcsCdSession;

// A message body carried with an OPTIONS request or answer. Both texts are
// platform heap blocks owned by whoever holds the record.
struct OptionMsgInfo {
  char* pBody;
  char* pContentType;
};

// Call states of a tracked voice call (flags of dwCallState).
enum : uint32_t {
  eRCS_CD_CALL_ORIGINATED = 0x1,
  eRCS_CD_CALL_RECEIVED = 0x2,
  eRCS_CD_CALL_ANSWERED = 0x4,
  eRCS_CD_CALL_ON_HOLD = 0x10,
};

// One tracked voice call. A free record is all zero.
struct RcsCDCallInfo {
  static constexpr unsigned kPartySize = 136;  // party text, reserved word, digit mode
  int32_t bValid;
  uint8_t dwCallId;
  // The first bytes of the platform's call-control data: the party text
  // (NUL-terminated within its 128 bytes) and, at byte 132, the digit mode.
  uint8_t aParty[kPartySize];
  char* pSdpBody;      // never filled
  char* pContentType;  // never filled
  uint32_t dwCallState;

  const char* PartyText() const { return reinterpret_cast<const char*>(aParty); }
  int32_t DigitMode() const;
};

// What an in-library client (the image-share manager) hears of capability
// results. The manager does not own its clients: a client removes itself
// before it is deleted.
class RcsCdSvcMgrPrivateListener {
 public:
  virtual ~RcsCdSvcMgrPrivateListener();
  // A capability result; valid during the call only.
  virtual void ListenerCdUpdate(KRCS_STATUSCODE status, const char* uri, KRCSCDINFO* info,
                                const OptionMsgInfo* body);
  // Non-zero when the client wants results.
  virtual int NotifyCDUpdateDuringCall();
  // The client's verdict on the SDP body of an OPTIONS exchange during a
  // call: 1 with *kind 1 accepts image share, with *kind 6 video share. The
  // manager presets *kind to 22 (no share), so a client that keeps this
  // body accepts nothing.
  virtual int CheckInCallCodecs(int* kind, OptionMsgInfo* body);
};

// How an OPTIONS transaction reaches its manager.
class RcsCdSessionListener : public virtual IMSEventBase {
 public:
  ~RcsCdSessionListener() override;
  // A result to report; the record and body stay the transaction's.
  virtual void CdUpdate(KRCS_STATUSCODE status, char* uri, KRCSCDINFO* info, unsigned remoteCap,
                        OptionMsgInfo* body, unsigned sipCode, void* userData) = 0;
  // Enters the transaction in the session table: its handle, or NULL when
  // the table is full.
  virtual void* CdSessionCreated(RcsCdSession* session) = 0;
  // Removes and deletes the transaction the handle names.
  virtual void CdSessionExpired(void* handle, RcsCdSession* session, KRCS_STATUSCODE status) = 0;
  // 1 when the URI is the party of a running call.
  virtual int IsInCallWithRemoteParty(const char* uri) = 0;
};

// The payload of the event a finished transaction posts to its manager
// (IMSCdSessionEvent, type 4, id 1), a platform block freed with the event.
struct IMS_CDSESSION_EXPIRED_DATA {
  RcsCdSession* pSession;
  void* pHandle;
  uint32_t eStatus;
};

// What makes an IMSCdSessionEvent.
struct IMS_CDSESSION_EVT {
  uint32_t eEvtId;  // only 1 is made
  void* pData;      // IMS_CDSESSION_EXPIRED_DATA, handed to the event
};
