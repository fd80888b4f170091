// Doubles for the device manager's tests: a configuration manager holding a
// feature-tag list the tests fill, service managers recording the device
// events they receive, and a fixture running a fresh platform task by hand
// on the virtual clock with the real device manager behind IMSDeviceIf.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "IMSCdSvcMgrIf.h"
#include "IMSConfigMgrIf.h"
#include "IMSDevEvent.h"
#include "IMSDevice.h"
#include "IMSEnablerBase.h"
#include "IMSRcs.h"
#include "rcs_init.h"
#include "vanplat.h"
#include "vanplat_testkit.h"
#include "vanstack_testkit.h"

inline constexpr const char* kPresenceTag = "urn:urn-7:3gpp-application.ims.iari.rcse.dp";
inline constexpr const char* kChatTag = "+g.oma.sip-im";
inline constexpr const char* kChatIcsi = "urn:urn-7:3gpp-service.ims.icsi.oma.cpm.session";
inline constexpr const char* kFtIari = "urn:urn-7:3gpp-application.ims.iari.rcse.ft";
inline constexpr const char* kRegisteredTags =
    "+g.3gpp.icsi-ref=\"urn:urn-7:3gpp-service.ims.icsi.oma.cpm.session\";"
    "+g.3gpp.iari-ref=\"urn:urn-7:3gpp-application.ims.iari.rcse.dp\"";

// A configuration manager whose feature-tag list the tests fill the way the
// real one fills it from its items and the autoconfiguration record.
class TestConfig : public IMSConfigMgrIf {
 public:
  struct Entry {
    std::optional<std::string> name, value;
    unsigned mask = 0;
  };

  int Initialize() override {
    ++initializes;
    FillDefaults();
    flag = 1;
    return 1;
  }
  unsigned int GetOperationMode() override { return mode; }

  // The list after a successful initialisation.
  void FillDefaults() {
    entries[8] = {"+g.3gpp.iari-ref", kPresenceTag, mode == 2 ? 0x3207u : 0u};
    if (mode == 2) {
      entries[4] = {"+g.3gpp.icsi-ref", "urn:urn-7:3gpp-service.ims.icsi.mmtel", 0x200};
      entries[5] = {"video", std::nullopt, 0x200};
    }
  }
  // As the configuration manager splits an autoconfigured tag: the name
  // before the first "=", the value after it; without "=" both are the text.
  void FillFeatureTagsForEnabler(unsigned type, const char* tag) {
    if (!tag || type >= 21) return;
    std::string t(tag, strnlen(tag, 127));
    size_t eq = t.find('=');
    Entry& e = entries[type];
    if (eq == std::string::npos) {
      e.name = t;
      e.value = t;
      return;
    }
    std::string n = t.substr(0, eq), v = t.substr(eq + 1);
    e.name = n.empty() ? std::nullopt : std::optional<std::string>(n);
    e.value = v.empty() ? std::nullopt : std::optional<std::string>(v);
  }

  int GetFeatureTagEntry(unsigned int type, const char** name, const char** value,
                         unsigned int* mask) override {
    if (type >= 21) return 0;
    const Entry& e = entries[type];
    *name = e.name ? e.name->c_str() : nullptr;
    *value = e.value ? e.value->c_str() : nullptr;
    *mask = e.mask;
    return 1;
  }
  unsigned int GetFeatureTagFlag() override { return flag; }
  int GetPresenceConfig(int* v) override {
    if (v) *v = presenceProvisioned;
    return 1;
  }
  int GetRegConfig(unsigned char* m) override {
    if (!readable || !m) return 0;
    *m = regTestMode;
    return 1;
  }
  int GetKipcallConfig(int*, int*, int* v) override {
    if (!readable) return 0;
    if (v) *v = voLTE;
    return 1;
  }
  void SetRegConfigTestMode(unsigned char m) override { storedTestModes.push_back(m); }
  void SetVoLTEEnabled(int e) override { storedVoLTE.push_back(e); }
  int UpdateAppConfigParams() override {
    ++appUpdates;
    return 1;
  }
  void SetSipPublicUserId(const char* uri) override { publicId = uri ? uri : "(null)"; }
  void SetProfileParameterValue(unsigned int v) override { profileValues.push_back(v); }
  int ReportRegistrationFailure(int reason) override {
    failures.push_back(reason);
    return 1;
  }

  Entry entries[21];
  unsigned mode = 0;
  unsigned flag = 0;
  int presenceProvisioned = 1;
  bool readable = true;
  unsigned char regTestMode = 7;
  int voLTE = 1;
  int initializes = 0, appUpdates = 0;
  std::string publicId;
  std::vector<unsigned> profileValues;
  std::vector<int> failures;
  std::vector<unsigned char> storedTestModes;
  std::vector<int> storedVoLTE;
};

// What a listener saw of one device event, copied while it was valid.
struct SeenEvent {
  uint32_t id = 0;
  const void* param = nullptr;  // identity of the payload copy
  uint32_t a = 0, b = 0;        // the first two words
  std::string tags;
  std::vector<unsigned char> call;
  bool onTask = false;
};

inline SeenEvent Describe(const IMSEvent* e) {
  SeenEvent s;
  s.id = e->m_EvtId;
  s.param = e->m_Param;
  s.onTask = zuDplIsInDplContext() == 1;
  if (!e->m_Param) return s;
  switch (e->m_EvtId) {
    case eIMS_DEVICE_EVT_RAT_CHANGE:
    case eIMS_DEVICE_EVT_OPRT_MODE: {
      auto* w = static_cast<const uint32_t*>(e->m_Param);
      s.a = w[0];
      s.b = w[1];
      break;
    }
    case eIMS_DEVICE_EVT_CALL_CTRL: {
      auto* c = static_cast<const IMS_DEV_CALL_CTRL_DATA*>(e->m_Param);
      s.a = c->eCallbackType;
      if (c->pCallCtrlData) {
        auto* bytes = static_cast<const unsigned char*>(c->pCallCtrlData);
        s.call.assign(bytes, bytes + IMSDevEvent::kCallCtrlDataSize);
      }
      break;
    }
    case eIMS_DEVICE_EVT_REG_STATUS: {
      auto* r = static_cast<const IMS_DEV_REG_STATUS_DATA*>(e->m_Param);
      s.a = r->eStatus;
      s.b = r->bFlag;
      s.tags = r->pFeatureTags ? r->pFeatureTags : "";
      break;
    }
    default:
      s.a = *static_cast<const uint32_t*>(e->m_Param);
      break;
  }
  return s;
}

// A service manager: without a tag it joins the device listeners at
// construction (capability discovery, the shared SIP service manager); with
// one it joins when told, as the tagged managers do in their initialisation.
class ProbeEnabler : public IMSEnablerBase {
 public:
  ProbeEnabler() = default;
  explicit ProbeEnabler(const char* tag) : IMSEnablerBase(tag) {}
  void Join() {
    if (m_pDevice) m_pDevice->IMSDevAddListener(this);
  }
  int IMS_EventHandler(IMSEvent* e) override {
    if (e) seen.push_back(Describe(e));
    return IMSEnablerBase::IMS_EventHandler(e);
  }
  int DoRegInit() override {
    ++regInits;
    return 1;
  }
  int DoUnRegCleanup() override {
    ++cleanups;
    return 1;
  }
  int DoForceCleanup() override { return 1; }
  void SetEnablerInstanceIndex(unsigned char) override {}

  std::vector<SeenEvent> Of(uint32_t id) const {
    std::vector<SeenEvent> out;
    for (const SeenEvent& s : seen)
      if (s.id == id) out.push_back(s);
    return out;
  }
  std::vector<uint32_t> RegStatuses() const {
    std::vector<uint32_t> out;
    for (const SeenEvent& s : Of(eIMS_DEVICE_EVT_REG_STATUS)) out.push_back(s.a);
    return out;
  }
  bool Available() const { return GetEnablerState() == eIMS_ENABLER_STATE_SERVICE_AVAILABLE; }

  std::vector<SeenEvent> seen;
  int regInits = 0, cleanups = 0;
};

namespace device_test {
inline TestConfig* g_config = nullptr;
inline std::vector<unsigned> g_hostStatuses;
inline void OnHostStatus(unsigned s) { g_hostStatuses.push_back(s); }
}  // namespace device_test

class DeviceTest : public ::testing::Test {
 protected:
  struct App : ZuAppInit {};

  void SetUp() override {
    zuDplTestEnable();
    zuDplTestReset();
    zuDplTestSetExitHook([](int) {});
    zuDplTestUseVirtualClock(0, 0);
    zuDplTestSetManualLoop(1);
    // A start opens the SIP listener: any free port.
    zuDplTestSetSetting("sip.local_port", "0");
    device_test::g_config = &config_;
    device_test::g_hostStatuses.clear();
    IMSConfigMgrIf::SetProvider([]() -> IMSConfigMgrIf* { return device_test::g_config; });
    IMSDeviceIf::SetProvider([]() -> IMSDeviceIf* { return IMSDevice::GetInstance(); });
    IMSCdSvcMgrIf::SetProvider(nullptr);
    baseline_ = tymemlog_outstanding(TYMEMLOG_CAT_CORE);
  }
  void TearDown() override {
    probes_.clear();  // managers leave the device listeners before it goes
    IMSRcs::DeleteRcsObject();
    RcsInit::DeleteRcsInitObject();
    zuDplTestReset();
    EXPECT_EQ(baseline_, tymemlog_outstanding(TYMEMLOG_CAT_CORE)) << "tracker back to zero after stop";
    IMSConfigMgrIf::SetProvider(nullptr);
    device_test::g_config = nullptr;
  }

  // A task without the root: the tests drive the device manager directly.
  void StartTask() {
    zuStackTestDisableRegistrationClient();
    ASSERT_EQ(0, zuDplInitialize(&app_));
    RunAll();
  }
  // The start as the host makes it: the root's start finds the device and
  // configuration managers and initialises them.
  void HostStart(bool disableClient = true) {
    if (disableClient) zuStackTestDisableRegistrationClient();
    RcsInit::GetRcsInitObject()->RcsInit_StartService(&device_test::OnHostStatus);
    RunAll();
  }
  static int RunAll() { return zuDplTestRunUntilIdle(100000); }
  static IMSDevice* Dev() { return IMSDevice::GetInstance(); }

  ProbeEnabler* Tagless() {
    probes_.push_back(std::make_unique<ProbeEnabler>());
    return probes_.back().get();
  }
  ProbeEnabler* Tagged(const char* tag) {
    probes_.push_back(std::make_unique<ProbeEnabler>(tag));
    probes_.back()->Join();
    return probes_.back().get();
  }

  App app_;
  TestConfig config_;
  std::vector<std::unique_ptr<ProbeEnabler>> probes_;
  unsigned baseline_ = 0;
};
