#pragma once
// Both chat managers keep a session in their handle table while it lives
// and in a list of ended sessions until its expiry event; these are the
// removal rules they share.
#include "IMSHandleInxListMgr.h"
#include "IMSList.h"
#include "IMSMemTrack.h"
#include "zu_memlog.h"

namespace chatsessions {

// Takes the session out of both and deletes it.
template <class Session>
void Remove(IMSHandleInxListMgr& table, IMSList& ended, Session* session) {
  if (!session) return;
  table.InxList_RemoveItemByObject(session);
  ended.Remove(session);
  IMS_TrackDelete(TYMEMLOG_CAT_IM, session);
}

// Deletes every session, live or ended.
template <class Session>
void RemoveAll(IMSHandleInxListMgr& table, IMSList& ended, unsigned short slots) {
  for (unsigned short i = 0; i < slots; ++i)
    Remove(table, ended, static_cast<Session*>(table.InxList_GetObjectByIndex(i)));
  while (auto* s = static_cast<Session*>(ended.IteratorFirst())) Remove(table, ended, s);
}

// Deletes the session that ended under this handle. Only an ended one: a
// newer session that took the same table entry meanwhile is in the table,
// not in the list.
template <class Session>
void RemoveExpired(IMSHandleInxListMgr& table, IMSList& ended, void* handle) {
  for (auto* s = static_cast<Session*>(ended.IteratorFirst()); s; s = static_cast<Session*>(ended.IteratorMoveNext())) {
    if (s->GetSessionHandle() == handle) {
      Remove(table, ended, s);
      return;
    }
  }
}

}  // namespace chatsessions
