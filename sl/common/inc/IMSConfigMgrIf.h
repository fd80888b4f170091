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
  // Installs the accessor of the manager (NULL: none). Task-only.
  static void SetProvider(IMSConfigMgrIf* (*provider)());

  // Loads the configuration groups at start; its result is informative.
  virtual int Initialize() = 0;
  // The operator mode (0 none, 2, 3, 4 or 6).
  virtual unsigned int GetOperationMode() = 0;
};
