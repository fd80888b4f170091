// The messaging benches' two sides: one process's platform and library on
// its own address, and a text handed to a messaging manager the way the
// host interface hands it (the task's copy of the host's record, released
// after the call).
#pragma once

#include <functional>
#include <string>

#include "IMSRcs.h"
#include "KSMService.h"
#include "RcsSmSvcMgr.h"
#include "run_on_task.h"
#include "vanplat.h"
#include "vanplat_testkit.h"

namespace smbench {

struct App : ZuAppInit {
  void InitServiceModules(int) override {}
};

inline void OnTask(std::function<void()> fn) { testnet::RunOnTask(std::move(fn)); }

// Starts the platform and the library on addr:port as user (MSRP on 20
// ports from msrpPort when it is not 0); false on failure.
inline bool StartSide(const std::string& addr, int port, const std::string& user, const std::string& stateDir,
                      int msrpPort = 0) {
  zuDplTestEnable();
  zuDplTestReset();
  zuDplTestSetSetting("state_dir", stateDir.c_str());
  zuDplTestSetSetting("net.local_address", addr.c_str());
  zuDplTestSetSetting("sip.local_port", std::to_string(port).c_str());
  if (msrpPort) {
    zuDplTestSetSetting("msrp.port_min", std::to_string(msrpPort).c_str());
    zuDplTestSetSetting("msrp.port_max", std::to_string(msrpPort + 19).c_str());
  }
  zuDplTestSetSetting("log.level", "5");
  const std::string id = user + "@" + addr;
  zuDplTestSetSetting("identity.public_user_id", ("sip:" + id + ":" + std::to_string(port)).c_str());
  zuDplTestSetSetting("identity.private_user_id", id.c_str());
  zuDplTestSetSetting("identity.home_domain", addr.c_str());
  static App app;
  if (zuDplInitialize(&app) != 0 || zuDplTestWaitIdle(5000) != 0) return false;
  OnTask([] { IMSRcs::GetRcsObject()->IMSRcs_StartService(nullptr); });
  zuDplTestWaitIdle(5000);
  return true;
}

// On the task: sends text to one recipient.
inline void SendText(RcsSmSvcMgr* mgr, const std::string& recipient, const char* text, uint32_t dn) {
  std::string to = recipient;
  KRCS_RECIPIENT_INFO r{to.data(), nullptr, KRCS_COPY_CONTROL_TO};
  KRCS_CONTENT_INFO content{};
  content.eContentType = KRCS_CONTENT_TYPE_TEXT;
  content.pTextMsg = __strdup(text);
  KRCS_SM_MESSAGE_INFO m{};
  m.pRecipientList = &r;
  m.iRecipientCount = 1;
  m.pContent = &content;
  m.eDNReq = dn;
  mgr->RcsSmSvcMgr_SendStandaloneMessage(&m, nullptr);
  // What the task's copy of the host's record would release.
  __free(content.pTextMsg);
  if (content.pContent) {
    __free(content.pContent->pContentType);
    __free(content.pContent);
  }
  if (m.pIDHeaderInfo) {
    __free(m.pIDHeaderInfo->pConversationID);
    __free(m.pIDHeaderInfo->pContributionID);
    __free(m.pIDHeaderInfo);
  }
}

}  // namespace smbench
