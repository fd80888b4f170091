#pragma once

// What the core asks of the configuration manager. The manager implements
// this interface; until one is plugged in, GetInstance answers NULL and
// everything that needs it reports the configuration manager missing.
class IMSConfigMgrIf {
 public:
  virtual ~IMSConfigMgrIf();

  // The manager of the running task, made on first use; NULL when none can
  // be had.
  static IMSConfigMgrIf* GetInstance();
  // Installs the accessor of the manager (NULL: none) and returns the one it
  // replaces, so a test can put it back. Task-only.
  using Provider = IMSConfigMgrIf* (*)();
  static Provider SetProvider(Provider provider);

  // Loads the configuration groups at start; its result is informative.
  virtual int Initialize() = 0;
  // The operator mode (0 none, 2, 3, 4 or 6).
  virtual unsigned int GetOperationMode() = 0;

  // What the device manager reads and writes. Each has a body answering
  // as a manager with nothing configured would, so a manager that does not
  // serve one leaves the device manager on its defaults.

  // The feature-tag entry of an enabler type (0 to 20): the tag name and
  // value (either may be NULL; both owned by the manager and valid until
  // the entry changes) and the RAT mask word. 1 when the type has an entry.
  virtual int GetFeatureTagEntry(unsigned int type, const char** name, const char** value,
                                 unsigned int* ratMask);
  // 1 once Initialize has completed (the feature-tag list is then final).
  virtual unsigned int GetFeatureTagFlag();
  // The presence provisioning flag; 1 read, 0 not.
  virtual int GetPresenceConfig(int* voLTEProvisioned);
  // The registration test mode; 1 read, 0 not.
  virtual int GetRegConfig(unsigned char* testMode);
  // The VoLTE settings (NULL outputs skipped); 1 read, 0 not.
  virtual int GetKipcallConfig(int* mobileDataEnabled, int* vtCallingEnabled, int* voLTEEnabled);
  // Keep values the device manager re-read after a modem setting change.
  virtual void SetRegConfigTestMode(unsigned char testMode);
  virtual void SetVoLTEEnabled(int enabled);
  // Refreshes the SIP identity record; 1 done, 0 not.
  virtual int UpdateAppConfigParams();
  // The public user identity taken from the registration (at most 99
  // characters; the manager copies it).
  virtual void SetSipPublicUserId(const char* uri);
  // The value the platform gives with the data-connection parameters.
  virtual void SetProfileParameterValue(unsigned int value);
  // A registration failure that asks the autoconfiguration client for new
  // configuration; 1 reported, 0 when no autoconfiguration link exists.
  virtual int ReportRegistrationFailure(int failureReason);
};
