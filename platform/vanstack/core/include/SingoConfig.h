#pragma once

#include <string>
#include <vector>

#include "ZuSingletonBaseClass.h"

enum { ZU_SIP_SINGO_ID = 0 };

// The SIP identity of the task, kept in registry slot 3. The configured
// values come from the settings; the registration values are written by the
// registration client after each 2xx to REGISTER. Task-only.
class SingoConfig : public ZuSingletonBaseClass {
 public:
  // The slot-3 object, made and registered on first use; NULL without a
  // registry (after the assertion and "Globals is NULL").
  static SingoConfig* GetInstance();

  // 1 loaded, 0 when the public or private id is missing. May be called again.
  int Init();

  // With id 0: the text, "" when not configured; NULL for another id. The
  // password is never logged or shown.
  const char* GetPublicUserId(int id = ZU_SIP_SINGO_ID) const;
  const char* GetPrivateUserId(int id = ZU_SIP_SINGO_ID) const;
  const char* GetDomainName(int id = ZU_SIP_SINGO_ID) const;
  const char* GetUserPassword(int id = ZU_SIP_SINGO_ID) const;

  // The index-th P-Associated-URI entry of the last registration, as
  // received; in direct mode entry 0 is "<public id>". NULL beyond the list.
  const char* GetAssociatedUri(int index) const;
  // The pub-gruu of the registration, at most size - 1 characters, or "";
  // 1 when non-empty.
  int GetPubGruu(char* buffer, int stackId, unsigned size = 300) const;
  // The SIP port in use: the bound one once the transport is open.
  unsigned short GetSipPort() const;
  // 1 when the registrar saw another address than the registered contact.
  int IsUEBehindNAT(int stackId) const;
  void SetAccessType(unsigned rat) { m_uAccessType = rat; }
  unsigned GetAccessType() const { return m_uAccessType; }

  const char* GetDisplayName() const { return m_strDisplayName.c_str(); }
  // NULL in direct mode (no registrar configured).
  const char* GetRegistrar() const;
  const char* GetOutboundProxy() const;
  const char* GetTransport() const { return m_strTransport.c_str(); }
  bool IsDirectMode() const { return m_strRegistrar.empty(); }

  // Written by the registration client from a 2xx to REGISTER.
  void SetRegistration(std::vector<std::string> associatedUris, std::string pubGruu, bool behindNat);
  void ClearRegistration();

  ~SingoConfig() override;

 private:
  SingoConfig();

  std::string m_strPublicUserId, m_strPrivateUserId, m_strDomain, m_strDisplayName;
  std::string m_strPassword;
  std::string m_strRegistrar, m_strOutboundProxy, m_strTransport;
  unsigned m_uAccessType = 0;
  std::vector<std::string> m_vAssociatedUris;
  std::string m_strPubGruu;
  bool m_bBehindNat = false;
};
