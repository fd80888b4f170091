#pragma once

// Reads conference-information documents (RFC 4575) through the platform
// XML library and reports the users with their state. Task-only.

#include "IMSList.h"
#include "RcsImXmlParserListener.h"

// What the reported list describes.
enum RCS_IM_CONF_INFO_TYPE { RCS_IM_CONF_INFO_PARTIAL = 0, RCS_IM_CONF_INFO_FULL = 1 };

// A user's state, from the state of its one endpoint.
enum RCS_IM_CONF_USER_STATUS {
  RCS_IM_CONF_USER_JOINING = 0,
  RCS_IM_CONF_USER_CONNECTED = 1,
  RCS_IM_CONF_USER_DISCONNECTED = 2
};

// One user: its entity URI (pointing into the parsed document, valid during
// the callback) and its status.
struct ConfInfo {
  char* pURI;
  unsigned int uStatus;  // RCS_IM_CONF_USER_STATUS
};

// The users handed to OnConferenceInfoParsed; it owns its ConfInfo entries.
class RcsImConferenceInfoList : public IMSList {
 public:
  ~RcsImConferenceInfoList() override;
  int FreeNodeData(void* item) override;
};

class RcsImConferenceInfo {
 public:
  explicit RcsImConferenceInfo(RcsImXmlParserListener* listener);
  virtual ~RcsImConferenceInfo();
  RcsImConferenceInfo(const RcsImConferenceInfo&) = delete;
  RcsImConferenceInfo& operator=(const RcsImConferenceInfo&) = delete;

  // Reports the users of a full or partial document (also none) through
  // OnConferenceInfoParsed: 0 reported; 1 refused text, deleted or unknown
  // state, no users element, or no memory (then nothing was reported).
  int ProcessConferenceInfo(const char* xml);

 private:
  RcsImXmlParserListener* m_pListener;
};
