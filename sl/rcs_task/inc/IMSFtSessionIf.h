#pragma once

#include "KFTService.h"
#include "KISService.h"
#include "KRCSRecords.h"

// A file-transfer session (also the session of an image share) as the
// file-transfer and image-share handlers see it. The file-transfer managers'
// and the image-share manager's GetSessionObjectBySessionHandle answer a
// pointer to this interface of the session (as void*), or NULL. Results are
// KRCS_STATUSCODE values (0 success). Task-only.
class IMSFtSessionIf {
 public:
  virtual ~IMSFtSessionIf() = default;

  // Accepts an incoming transfer into downloadPath (NULL: the default
  // download directory); the path is read only during the call.
  virtual int RcsFtSession_AcceptSession(void* requestUserData, char* downloadPath) = 0;
  virtual int RcsFtSession_RejectSession(void* requestUserData) = 0;
  virtual int CancelSession(void* requestUserData) = 0;
  // The session's one listener, replacing any earlier pair.
  virtual void AddSessionListener(KRCS_FT_SESSION_LISTENER* table, void* userData) = 0;
  // Clears the listener when table is the one kept.
  virtual void RemoveSessionListener(KRCS_FT_SESSION_LISTENER* table) = 0;
  // The same for the image-share table of an image-share session.
  virtual void AddImageShareListener(KRCS_IS_SESSION_LISTENER* table, void* userData) = 0;
  virtual void RemoveImageShareListener(KRCS_IS_SESSION_LISTENER* table) = 0;
  // A new description in *out, released again by FreeSessionInfo.
  virtual int GetSessionInfo(KRCS_SESSION_INFO** out) = 0;
  virtual int FreeSessionInfo(KRCS_SESSION_INFO* info) = 0;
  // A deep copy of the content in *out, released again by FreeContentInfo.
  virtual int GetContentInfo(KRCS_CONTENT_INFO** out) = 0;
  virtual int FreeContentInfo(KRCS_CONTENT_INFO* info) = 0;

  // The getters of the image-share calls; the texts stay the session's.
  virtual const char* GetSessionCallId() = 0;
  virtual const char* GetRemoteContact() = 0;
  virtual unsigned int GetUserSessionState() = 0;
  virtual unsigned int GetFilesizeRemaining() = 0;
  // Of the session's file object.
  virtual const char* GetFileName() = 0;
  virtual unsigned int GetFileLength() = 0;
  virtual const char* GetFileType() = 0;

 protected:
  IMSFtSessionIf() = default;
};
