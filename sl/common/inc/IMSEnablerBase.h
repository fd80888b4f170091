#pragma once

#include <stdint.h>

#include "IMSDeviceListener.h"

class IMSConfigMgrIf;
class IMSDeviceIf;
class MafTimer;

enum IMS_ENABLER_STATE : uint32_t {
  eIMS_ENABLER_STATE_NONE = 0,         // a device or configuration singleton was missing
  eIMS_ENABLER_STATE_CREATED = 1,
  eIMS_ENABLER_STATE_INITIALISED = 2,  // also after the final cleanup of an unregistration
  eIMS_ENABLER_STATE_UNREG_IN_PROGRESS = 3,
  eIMS_ENABLER_STATE_SERVICE_AVAILABLE = 4,
};

// Base of every service manager. Its device-event handler drives the manager
// through registration (DoRegInit) and unregistration (DoUnRegCleanup, then
// DoForceCleanup at once or after a grace period when the device goes to
// low-power mode). Task-only.
class IMSEnablerBase : public IMSDeviceListener {
 public:
  static constexpr unsigned kUnRegGraceMs = 2000;

  // Without a feature tag: joins the device listeners at once.
  IMSEnablerBase();
  // With the manager's registration tag (copied; NULL allowed). Does not
  // join the device listeners: the manager does that in its initialisation.
  explicit IMSEnablerBase(const char* featureTag);
  ~IMSEnablerBase() override;

  // The device-event state machine; every manager's own handler calls it
  // first. 0 for a NULL event, else 1.
  int IMS_EventHandler(IMSEvent* event) override;
  char* IMS_GetFeatureTagString() override;

  // The manager opens its SIP request processing; 1 = success.
  virtual int DoRegInit() = 0;
  // Registration lost or low-power mode: start releasing sessions.
  virtual int DoUnRegCleanup() = 0;
  // The final cleanup; 1 = done.
  virtual int DoForceCleanup() = 0;
  // The root's slot of this manager, after its handle was made.
  virtual void SetEnablerInstanceIndex(unsigned char index) = 0;
  // The session named by a session handle; the base has none.
  virtual void* GetSessionObjectBySessionHandle(void* sessionHandle);

  // 0 in state 0 (construction failed); otherwise state 2 and 1.
  int EnablerBaseInit();
  int isRegistered() const { return m_eIMSEnablerState == eIMS_ENABLER_STATE_SERVICE_AVAILABLE; }
  uint32_t GetEnablerState() const { return m_eIMSEnablerState; }

  // DoForceCleanup; when it answers 1 the device manager hears the tag's
  // processor closed and the state goes back to 2.
  void imsEnablerUnRegDoFinalCleanup(int timerId, unsigned int unused);
  // The grace timer's callback; data is the enabler.
  static void imsEnablerUnRegCleanupTimer(int timerId, unsigned int unused, void* enabler);

 protected:
  IMSDeviceIf* m_pDevice = nullptr;
  IMSConfigMgrIf* m_pConfigMgr = nullptr;
  uint32_t m_eIMSEnablerState = eIMS_ENABLER_STATE_NONE;
  char* m_pFeatureTag = nullptr;
  MafTimer* m_pUnRegCleanupTimer = nullptr;

 private:
  void HandleLowPowerMode();
  void HandleRegStatus(void* payload);
  void StopGraceTimer();
};
