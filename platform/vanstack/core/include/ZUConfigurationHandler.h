#pragma once

#include <cstdint>

// Framework configuration records, answered from the settings. Any thread.
class ZUConfigurationHandler {
 public:
  enum Request {
    kProfileParameters = 3,   // in {u32 RAT, u32 APN type}; out 68 bytes
    kOffload = 4,             // in {u32 RAT, u32 RAT mask, u32 service}; out u32
    kWwanAllowedServices = 5, // in {u32 RAT, u32 APN type}; out 16 x u32
    kWlanAllowedServices = 6, // as 5
  };

  // The profile-parameter record: address type, reserved, APN name, value.
  struct ProfileParameters {
    uint32_t uAddressType;
    uint32_t uReserved;
    char arrApnName[56];
    uint32_t uValue;
  };

  static ZUConfigurationHandler* GetInstance();
  // Non-zero answered; 0 unanswered (unknown request, NULL argument, or the
  // test kit's "unanswered").
  int zuGetConfiguration(int request, void* in, void* out);
};

static_assert(sizeof(ZUConfigurationHandler::ProfileParameters) == 68, "profile record layout");
