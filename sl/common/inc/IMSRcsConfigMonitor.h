#pragma once

// The link to the platform's autoconfiguration client: a loopback datagram
// port on which short text commands go out and typed binary replies come
// back. ImsRcsConfigMonitor owns the port and the subscription with its
// retry timer; IMSConfigMgrIPCHandler, the configuration manager's monitor,
// acts on the replies. Everything runs on the platform task.

#include <stdint.h>

#include "MafTimer.h"
#include "zu_net.h"

class IMSConfigMgr;

// Reply types of the autoconfiguration client.
enum KRCS_CONFIG_IPC_TYPE : uint16_t {
  KRCS_IPC_AUTOCONFIG_REQUEST_SENT = 1,
  KRCS_IPC_AUTOCONFIG_SUCCESSRESPONSE_RECEIVED = 2,
  KRCS_IPC_AUTOCONFIG_FAILURE_RESPONSE_RECEIVED = 3,
  KRCS_IPC_NVGROUP_DATA = 4,
  KRCS_IPC_OMADAM_DATA = 5,
};

// The header of a reply (little-endian), followed by wLength data bytes.
struct KRCS_CONFIG_IPC {
  uint16_t wType;
  uint16_t wCode;  // response code (types 2, 3, 5) or group (type 4)
  uint16_t wLength;
  uint16_t wReserved;
};
static_assert(sizeof(KRCS_CONFIG_IPC) == 8, "autoconfiguration reply header");

// The commands of the link.
#define KRCS_IPC_CMD_SUBSCRIBE "Subscribe https status"
#define KRCS_IPC_CMD_UNSUBSCRIBE "Unsubscribe https status"
#define KRCS_IPC_CMD_REG_FAILED "IMS Registration Failed"
#define KRCS_IPC_CMD_REJECT "Reject config status"

// One reply as the decoder saw it; data points into the received buffer.
struct KRCS_CONFIG_IPC_REPLY {
  uint16_t wType;
  uint16_t wCode;
  uint16_t wLength;
  const char* pData;
};

class ImsRcsConfigMonitor : public MafTimer {
 public:
  enum { eStatusIdle = 0, eStatusSubscribing = 1 };
  static constexpr int kFastRetries = 30;
  static constexpr int kFastRetryMs = 500;
  static constexpr int kSlowRetryMs = 15000;
  static constexpr uint16_t kMaxGroupRecord = 1024;

  // Opens the port; without it every command answers 0.
  ImsRcsConfigMonitor();
  ~ImsRcsConfigMonitor() override;

  // The retry timer.
  void TimerEventCallback() override;
  // A received reply (already checked by the decoder); the plain monitor
  // does nothing with it.
  virtual void RcsConfigStatus(char* buffer);

  // 1 when the subscription started (totalRetryTime 0: no limit), else 0.
  int SubscribeRcsConfigStatus(unsigned int totalRetryTime);
  // 1 when the command was sent while subscribing, else 0; the retry timer
  // is stopped either way.
  int UnsubscribeRcsConfigStatus();
  // 1 sent (the monitor becomes idle), 0 not.
  int UpdateRegistrationFailureStatus();
  int UpdateRejectConfigStatus();

  // The port callback given to the platform; user data is the monitor.
  static void handleIPCMessage(NetConnProfile* profile, DplnetNetAddr* addr, void* buffer, void* userData);
  void handleMessage(NetConnProfile* profile, DplnetNetAddr* addr, void* buffer);

  // Decodes a datagram of length bytes: 1 when it is a whole reply (the
  // header, then exactly the data its length field announces), else 0.
  static int DecodeReply(const void* datagram, uint32_t length, KRCS_CONFIG_IPC_REPLY* reply);

  int GetStatus() const { return m_iStatus; }
  int GetRetryCount() const { return m_iRetryCnt; }
  int GetElapsedRetryTime() const { return m_iElapsedRetryTime; }
  NetConnProfile* GetConnProfile() const { return m_pConnProfile; }

 protected:
  // 1 when the command went out as one datagram.
  int SendCommand(const char* text);

 private:
  // Starts the timer for the next retry and counts it; 1 started.
  int ScheduleRetry();

  NetConnProfile* m_pConnProfile = nullptr;
  int32_t m_iRetryCnt = 0;
  int32_t m_iElapsedRetryTime = 0;
  int32_t m_iTotalRetryTime = 0;
  int32_t m_iStatus = eStatusIdle;
};

class IMSConfigMgrIPCHandler : public ImsRcsConfigMonitor {
 public:
  explicit IMSConfigMgrIPCHandler(IMSConfigMgr* manager) : m_pIMSConfigMgr(manager) {}
  ~IMSConfigMgrIPCHandler() override = default;

  void RcsConfigStatus(char* buffer) override;
  // Applies a configuration document: storedConfig 0 for a server answer,
  // 1 for the device's stored document delivered with a failure.
  void UseConfigXML(char* xml, int storedConfig);
  // Clears the stored configuration and withdraws the registration.
  void TriggerDeRegistrationClearConfig();

 private:
  void ProcessSuccess(const KRCS_CONFIG_IPC_REPLY& reply);
  void ProcessFailure(const KRCS_CONFIG_IPC_REPLY& reply);
  void ProcessNvData(const KRCS_CONFIG_IPC_REPLY& reply);
  void ProcessOmaDm(const KRCS_CONFIG_IPC_REPLY& reply);
  // A terminated heap copy of the data, or NULL.
  static char* CopyData(const KRCS_CONFIG_IPC_REPLY& reply);
  void DelayedRegistration();

  IMSConfigMgr* m_pIMSConfigMgr;
};
