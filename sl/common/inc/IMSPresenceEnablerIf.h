#pragma once

#include <stdint.h>

#include "KPresService.h"

// The presence enabler as the root object and the presence calls see it.
// The enabler implements this interface; until one is plugged in,
// GetInstance answers NULL and presence services cannot be created. Results
// are KRCS_STATUSCODE values unless said otherwise. Task-only.
class IMSPresenceEnablerIf {
 public:
  virtual ~IMSPresenceEnablerIf();

  // The enabler of the running task, made on first use; NULL when none can
  // be had.
  static IMSPresenceEnablerIf* GetInstance();
  // Installs the accessor of the enabler (NULL: none). Task-only.
  static void SetProvider(IMSPresenceEnablerIf* (*provider)());

  // The enabler-base state (1: created, not yet initialised).
  virtual uint32_t GetPresenceEnablerState() = 0;
  // 1 initialised, 0 failed.
  virtual int IMSPresenceEnablerInit() = 0;
  // "1.0" into version (bounded to 16 bytes); 5 for a NULL buffer.
  virtual int GetVersion(char* version, unsigned int* length) = 0;
  // 1 added (with its immediate callbacks), 0 not added.
  virtual int AddListener(KRCS_PRES_LISTENER* table, void* userData) = 0;
  // 1 removed, 0 not registered.
  virtual int RemoveListener(KRCS_PRES_LISTENER* table) = 0;
  // Records and strings are read during the call only.
  virtual int PublishMyCap(const KRCS_PRES_CAP_INFO* info, void* userData) = 0;
  virtual int GetContactCap(const char* contactUri, void* userData) = 0;
  virtual int GetContactListCap(char** contacts, unsigned int count, void* userData) = 0;
  virtual int SetNewFeatureTag(const char* tag, const KRCS_PRES_SERVICE_INFO* info,
                               void* userData) = 0;
  virtual int ReenableService() = 0;

 protected:
  IMSPresenceEnablerIf() = default;
};
