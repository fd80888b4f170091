// The device manager on the real platform in direct mode, without any test
// kit fault: the host's start reports 1 and then 3 (data service ready), and
// the managers become available from the registration the framework posts
// at subscription.
#include "device_doubles.h"

namespace {

using device_test::g_hostStatuses;

class DeviceDirectTest : public DeviceTest {};

TEST_F(DeviceDirectTest, StartGivesOneThenThreeAndTheManagersBecomeAvailable) {
  zuDplTestSetSetting("identity.public_user_id", "sip:alice@example.net");
  zuDplTestSetSetting("identity.private_user_id", "alice@example.net");
  zuDplTestSetSetting("identity.home_domain", "example.net");
  HostStart(/*disableClient=*/false);
  EXPECT_EQ((std::vector<unsigned>{1, 3}), g_hostStatuses);
  IMSDevice* device = IMSDevice::PeekInstance();
  ASSERT_NE(nullptr, device);
  EXPECT_EQ(2u, device->GetOverallStatus()) << "direct mode registers at once";
  EXPECT_EQ(1u, device->IsPDPConnectedWWAN());
  EXPECT_EQ(ZU_OPRT_MODE_ONLINE, device->GetOprtMode());
  EXPECT_EQ("sip:alice@example.net", config_.publicId) << "from the first associated URI";

  // Managers made after the start (the tag-less ones join at construction,
  // the others in their initialisation) hear the registration at once.
  ProbeEnabler* cd = Tagless();
  ProbeEnabler* chat = Tagged(kChatTag);
  ProbeEnabler* ft = Tagged("+g.3gpp.iari-ref=\"urn:urn-7:3gpp-application.ims.iari.rcse.ft\"");
  ProbeEnabler* presence = Tagged(kPresenceTag);
  RunAll();
  for (ProbeEnabler* m : {cd, chat, ft, presence}) {
    EXPECT_TRUE(m->Available());
    EXPECT_EQ((std::vector<uint32_t>{2}), m->RegStatuses());
  }
  // Nothing has loaded the records yet (the configuration manager does
  // after a configuration), so presence too lives on the overall status.
  EXPECT_EQ(nullptr, device->GetRecord(8)->pFeatureTagValue);
}

}  // namespace
