#pragma once

// The registration observer. The framework registers by itself and reports
// to the derived object (the device manager) through these callbacks, always
// posted on the task; after UnsubscribeRegistrationStatus or destruction
// nothing more is delivered, queued items included.

enum eZuServiceStatus { ZU_SERVICE_STATUS_REGISTERED = 0 };

enum eZuRegistrationFailure {
  ZU_REG_FAILURE_NO_RESPONSE = 1,   // no response or transport failure
  ZU_REG_FAILURE_CREDENTIALS = 3,   // credentials rejected
  ZU_REG_FAILURE_FINAL = 4,         // any other final failure to REGISTER
  ZU_REG_FAILURE_CONFIGURATION = 8  // no identity, registrar unusable
};

enum eZuRegistrationStatus {
  ZU_REG_STATUS_SERVICE_REMOVED = 4,
  ZU_REG_STATUS_POWER_DOWN = 9,
  ZU_REG_STATUS_WAIT_UNPUBLISH = 10,
  ZU_REG_STATUS_POWER_UP = 17
};

enum eGenericRegStatus { ZU_GENERIC_REG_ACCESS_INFO = 0 };
enum eSipQoSReservationStatus { ZU_SIP_QOS_NONE = 0 };
enum eGenericTaskEvent { ZU_GENERIC_TASK_EVENT_NONE = 0 };

// {RAT, APN type, address type, 0}, given with GenericRegStatus.
struct ZuRegAccessInfo {
  unsigned uRat;
  unsigned uApnType;
  unsigned uAddressType;
  unsigned uReserved;
};

class RegisterServiceMonitor {
 public:
  RegisterServiceMonitor();
  virtual ~RegisterServiceMonitor();
  RegisterServiceMonitor(const RegisterServiceMonitor&) = delete;
  RegisterServiceMonitor& operator=(const RegisterServiceMonitor&) = delete;

  // Makes this object an observer; the current state follows at once
  // (posted). 1 subscribed, 0 off the task.
  int SubscribeRegistrationStatus(int stackId);
  // No more callbacks. 1 done.
  int UnsubscribeRegistrationStatus();
  // The outcome of an OPTIONS, PUBLISH, UNPUBLISH or SUBSCRIBE: recorded.
  int MethodResponse(const char* method, unsigned short code, int stackId);
  // Drops feature tags from the registration ("name=value" items separated
  // by ";", possibly quoted as a whole); RegistrationStatus(4) follows.
  int RemoveService(const char* tags, unsigned short length, int stackId);

  virtual void ServiceAvailable(eZuServiceStatus status, char* tags, unsigned short length);
  virtual void ServiceUnAvailable(eZuRegistrationFailure failure, unsigned short statusCode,
                                  char* reasonText, unsigned short reasonLength);
  virtual void ServiceAvailableWLAN(eZuServiceStatus status, char* tags, unsigned short length);
  virtual void ServiceUnAvailableWLAN(eZuRegistrationFailure failure, unsigned short statusCode,
                                      char* reasonText, unsigned short reasonLength);
  virtual void RegistrationStatus(eZuRegistrationStatus status);
  virtual void GenericRegStatus(eGenericRegStatus status, void* info);
  virtual void RegistrationCardStatus(int cardStatus);
  virtual void SipQosStatus(eSipQoSReservationStatus status);
  virtual void GenericUpdate(eGenericTaskEvent event);

 private:
  unsigned m_uId;
};
