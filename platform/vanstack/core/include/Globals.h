#pragma once

#include "ZuSingletonBaseClass.h"

// The per-task registry of singletons: slots 0 to 20, one object each.
// Created by the platform before the task's first item and destroyed when
// the task ends; reach it with zuDplTlsGet() on the task.
class Globals {
 public:
  static constexpr int kSlots = 21;

  // Slots the framework and the library use.
  enum Slot {
    kSlotSipStack = 1,  // the SIP transport, transactions and dialogs
    // The registration client: emptied before the SIP core, so that its
    // de-registration at task end can still leave.
    kSlotRegistrationClient = 2,
    kSlotSingoConfig = 3,
    kSlotMsrpSessionManager = 10,
    kSlotConfigMgr = 12,
    kSlotDevice = 13,
    kSlotCdSvcMgr = 14,
    kSlotSipSvcMgr = 16,
  };

  Globals() = default;
  // Empties the slots in descending order, clearing each before deleting its
  // object, so a destructor asking for an already-deleted singleton gets NULL.
  ~Globals();
  Globals(const Globals&) = delete;
  Globals& operator=(const Globals&) = delete;

  // The object in slot n, or NULL; n outside 0..20 raises the assertion.
  ZuSingletonBaseClass* GetSingObj(int n);
  // 1 stored (the registry owns it); 0 for a bad slot, NULL, or a slot
  // holding another object (assertion; the caller keeps ownership).
  int RegisterSingObj(int n, ZuSingletonBaseClass* obj);

 private:
  ZuSingletonBaseClass* m_slots[kSlots] = {};
};
