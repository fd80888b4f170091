#pragma once

class IMSDeviceListener;

// What the core asks of the device and registration manager. The manager
// implements this interface; until one is plugged in, GetInstance answers
// NULL and everything that needs it reports the device manager missing.
class IMSDeviceIf {
 public:
  enum { eSERVICE_OPEN = 1, eSERVICE_CLOSED = 2 };

  virtual ~IMSDeviceIf();

  // The manager of the running task, made on first use; NULL when none can
  // be had.
  static IMSDeviceIf* GetInstance();
  // Installs the accessor of the manager (NULL: none) and returns the one it
  // replaces, so a test can put it back. Task-only.
  using Provider = IMSDeviceIf* (*)();
  static Provider SetProvider(Provider provider);

  // 1 done, 0 failed (the device manager's convention).
  virtual int IMSDevInitialize() = 0;
  virtual int IMSDevAddListener(IMSDeviceListener* listener) = 0;
  // Harmless for a listener never added.
  virtual int IMSDevRemoveListener(IMSDeviceListener* listener) = 0;
  // The request processor of a feature tag opened (1) or closed (2).
  virtual int IMSDevUpdateService(const char* featureTag, int state) = 0;
  // The current radio access technology (6: WLAN).
  virtual unsigned int IMSDevGetCurrentRat() = 0;

  // What the configuration manager asks after a new, refused or disabled
  // configuration: register every configured feature tag afresh, or withdraw
  // the whole registration. The bodies do nothing, as a device manager with
  // no registration client would.
  virtual void IMSDevTriggerRegistration();
  virtual void IMSDevTriggerDeRegistration();
};
