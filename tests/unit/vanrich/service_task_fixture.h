// The start and end every service-manager fixture on a live task shares:
// the device started with registration left to the test, one service tag
// made available, the manager tracked so the stop can prove nothing leaked,
// and the settings each fixture added cleared again.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>

#include "IMSCdSvcMgrIf.h"
#include "IMSMemTrack.h"
#include "IMSRcs.h"
#include "rcs_init.h"
#include "reserve.h"
#include "session_doubles.h"
#include "vanstack_testkit.h"

namespace sesstest {

class ServiceTaskTest : public SipTaskTest {
 public:
  static constexpr unsigned kMsrpPorts = 10;

 protected:
  // The device up with no registration client, then the tag's service
  // announced so the manager made next sees it available.
  void StartDevice(const char* tag) {
    IMSCdSvcMgrIf::SetProvider(nullptr);
    zuStackTestDisableRegistrationClient();
    IMSRcs::GetRcsObject()->IMSRcs_StartService(nullptr);
    Run();
    zuStackTestServiceAvailable(0, 0, tag);
    Run();
  }
  // Tracks a manager the test made, so TearDown can count it gone.
  template <class Mgr, class Made>
  static Mgr* Adopt(Made* made, int enablerIndex) {
    auto* mgr = IMS_Track(TYMEMLOG_CAT_CORE, __FILE__, __LINE__, static_cast<Mgr*>(made));
    mgr->SetEnablerInstanceIndex(enablerIndex);
    return mgr;
  }
  template <class Mgr>
  static void Release(Mgr*& mgr) {
    IMS_TrackDelete(TYMEMLOG_CAT_CORE, mgr);
    mgr = nullptr;
  }
  static void StopDevice() {
    IMSRcs::DeleteRcsObject();
    RcsInit::DeleteRcsInitObject();
  }
  // After SipTaskTest::TearDown: nothing tracked is left, and the
  // fixture's own settings go back to unset.
  static void EndDevice(std::initializer_list<const char*> settings) {
    EXPECT_EQ(0u, tymemlog_outstanding_total()) << "the tracker holds nothing after the stop";
    IMSCdSvcMgrIf::SetProvider(nullptr);
    for (const char* k : settings) zuDplTestSetSetting(k, nullptr);
  }
  // MSRP listens only inside a block of ports held for this test, so runs
  // in parallel never meet on a port.
  void ReserveMsrpPorts() {
    msrpPorts_.emplace(LocalAddress(), kMsrpPorts);
    portMin_ = std::to_string(msrpPorts_->Number());
    portMax_ = std::to_string(msrpPorts_->Number() + kMsrpPorts - 1);
    zuDplTestSetSetting("msrp.port_min", portMin_.c_str());
    zuDplTestSetSetting("msrp.port_max", portMax_.c_str());
  }

  std::optional<testnet::ReservedPort> msrpPorts_;
  std::string portMin_, portMax_;
};

}  // namespace sesstest
