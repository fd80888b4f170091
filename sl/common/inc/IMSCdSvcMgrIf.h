#pragma once

// What the root object asks of the capability-discovery manager at start.
// The manager implements this interface; until one is plugged in,
// GetInstance answers NULL and the start goes on without it.
class IMSCdSvcMgrIf {
 public:
  virtual ~IMSCdSvcMgrIf();

  // The manager of the running task, made on first use; NULL when none can
  // be had.
  static IMSCdSvcMgrIf* GetInstance();
  // Installs the accessor of the manager (NULL: none) and returns the one it
  // replaces, so a test can put it back. Task-only.
  using Provider = IMSCdSvcMgrIf* (*)();
  static Provider SetProvider(Provider provider);

  // 1 initialised; anything else failed.
  virtual int RcsCdEnablerInit() = 0;
  // The manager's slot in the root's capability-discovery table.
  virtual void SetEnablerInstanceIndex(unsigned char index) = 0;
};
