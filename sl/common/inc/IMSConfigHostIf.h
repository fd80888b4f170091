#pragma once

#include "KConfigService.h"

// The host operations of the configuration manager, reached by the
// configuration calls and by the creation of the configuration service. The
// manager implements this interface next to IMSConfigMgrIf; a manager that
// does not is answered "not found". Results are KRCS_STATUSCODE values
// unless said otherwise. Task-only.
class IMSConfigHostIf {
 public:
  virtual ~IMSConfigHostIf();

  // The service's slot in the root's configuration table.
  virtual void SetEnablerInstanceIndex(unsigned char index) = 0;
  // Asks the autoconfiguration link for status reports; informative.
  virtual int RcsConfig_SubscribeRcsConfigStatus() = 0;
  // "1.0" into version (bounded to 16 bytes); 5 for a NULL buffer.
  virtual int RcsConfig_GetVersion(char* version, unsigned int* length) = 0;
  // 1 appended, 0 no memory.
  virtual int RcsConfig_AddListener(KRCS_CONFIG_SERVICE_LISTENER* table, void* userData) = 0;
  // 1 removed, 0 not registered.
  virtual int RcsConfig_RemoveListener(KRCS_CONFIG_SERVICE_LISTENER* table) = 0;
  virtual int RcsConfig_GetXMLConfigGroupValue(zuAutoConfigParamTypes type, void* buffer,
                                               int length) = 0;
  virtual int RcsConfig_SetDispositionConfig(KRCS_DISPOSITION_CONFIG config) = 0;
  virtual int RcsConfig_AcceptEvent(unsigned char accepted) = 0;

 protected:
  IMSConfigHostIf() = default;
};
