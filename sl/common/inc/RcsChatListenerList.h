#pragma once
// What both chat managers keep of the host: the service callback tables
// with their user data, in the order they were added, and the calls that
// reach every one of them. Also the session-table key and the session
// set-up text both managers make the same way. Task-only.
#include <stdint.h>

#include "IMSList.h"
#include "KIMService.h"
#include "zu_settings.h"

class RcsChatListenerList : public IMSList {
 public:
  ~RcsChatListenerList() override;
  // Frees the node, never the host's table.
  int FreeNodeData(void* item) override;

  // Appends {table, user data} and tells that table at once whether the
  // service is available (status 0): 0 added, 1 no table or no memory.
  int AddTable(KRCS_IM_SERVICE_LISTENER* table, void* userData, bool available);
  // Removes the first node of that table: 0, or 1 when there is none.
  int RemoveTable(KRCS_IM_SERVICE_LISTENER* table);

  // One slot of every table, in order, skipping tables without it.
  void Availability(bool available, KRCS_STATUSCODE status);
  void SessionHandle(KRCS_STATUSCODE status, void* handle, const char* messageId, void* requestUserData);
  void Incoming(KRCS_SESSION_INFO* info, KRCS_INCOMING_CONTACT_INFO* contact, const char* messageId,
                KRCS_CONTENT_INFO* first);
  void Replaced(void* oldHandle, KRCS_SESSION_INFO* info);
  // A notification that arrived outside any chat.
  void Delivery(KRCS_DELIVERY_STATUS_INFO* info);
};

// The key of a manager's session table for its slot in the root's chat
// table: the slot in the low byte, a byte that varies from manager to
// manager above it, so that a handle of an earlier manager in the same slot
// is refused by a later one.
unsigned short RcsChatSessionKey(unsigned char index);
