// The device manager's utilities: local MSRP ports, MSRP session ids,
// random identifiers and the local date-time text.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <string>

#include "device_doubles.h"
#include "reserve.h"

namespace {

class DeviceUtilsTest : public DeviceTest {};

// Holds a TCP port as another host program's MSRP listener would.
class PortHolder {
 public:
  explicit PortHolder(unsigned port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 1) == 0;
  }
  ~PortHolder() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return ok_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

TEST_F(DeviceUtilsTest, MsrpPortsCountUpWithinTheRangeAndSkipPortsInUse) {
  // A reserved range, so neither parallel test programs nor outgoing
  // connections meet here.
  testnet::ReservedPort range("127.0.0.1", 4);
  const unsigned p = range.Number();
  const std::string low = std::to_string(p), high = std::to_string(p + 3);
  zuDplTestSetSetting("msrp.port_min", low.c_str());
  zuDplTestSetSetting("msrp.port_max", high.c_str());
  StartTask();
  PortHolder held(p + 2);
  ASSERT_TRUE(held.ok());
  std::vector<unsigned> ports;
  for (int i = 0; i < 5; ++i) ports.push_back(Dev()->GetMSRPPort());
  EXPECT_EQ((std::vector<unsigned>{p, p + 1, p + 3, p, p + 1}), ports) << "the third is in use; the range wraps";
}

TEST_F(DeviceUtilsTest, TheDefaultRangeStartsAt30001) {
  StartTask();
  unsigned first = Dev()->GetMSRPPort();
  unsigned second = Dev()->GetMSRPPort();
  EXPECT_GE(first, 30001u);
  EXPECT_GT(second, first);
  EXPECT_LE(second, 39999u);
}

TEST_F(DeviceUtilsTest, SessionIdsAreTenRandomCharactersAndAHexCounter) {
  StartTask();
  std::set<std::string> randoms;
  for (unsigned n = 1; n <= 17; ++n) {
    char* id = Dev()->IMSDevGetUniqueMSRPSessionID();
    ASSERT_NE(nullptr, id);
    std::string s(id);
    IMSDevice::IMSDevFreeSessionID(id);
    ASSERT_LT(s.size(), 32u);
    ASSERT_EQ('-', s[10]);
    char hex[16];
    snprintf(hex, sizeof hex, "%x", n);
    EXPECT_EQ(hex, s.substr(11));
    randoms.insert(s.substr(0, 10));
  }
  EXPECT_EQ(17u, randoms.size()) << "drawn from the platform's random source";
  IMSDevice::IMSDevFreeSessionID(nullptr);
  zuDplTestFailAllocation(1);
  EXPECT_EQ(nullptr, Dev()->IMSDevGetUniqueMSRPSessionID());
}

TEST_F(DeviceUtilsTest, RandomIdentifiersHaveTheirLengthAndNeverStartWithADigit) {
  const std::string pool = "abcdefghijklmn123opq45rs67tuv89wxyz0fgh45op89adegiknqruwzbs";
  struct Case {
    short length;
    size_t written;
  } cases[] = {{0, 15}, {1, 1}, {10, 10}, {127, 127}, {200, 127}, {-3, 15}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    for (int round = 0; round < 50; ++round) {
      char out[130];
      ASSERT_EQ(1, IMSDevice::IMSDevGenerateRandomId(out, c.length));
      std::string s(out);
      ASSERT_EQ(c.written, s.size());
      EXPECT_FALSE(s[0] >= '0' && s[0] <= '9');
      EXPECT_EQ(std::string::npos, s.find_first_not_of(pool));
    }
  }
  EXPECT_EQ(0, IMSDevice::IMSDevGenerateRandomId(nullptr, 5));
}

TEST_F(DeviceUtilsTest, DateTimeIsLocalTimeWithItsZone) {
  struct Case {
    unsigned long long epochMs;
    int zoneMinutes;
    const char* text;
  } cases[] = {
      {1709609822000ULL, 330, "2024-03-05T09:07:02+05:30"},  // 03:37:02Z
      {1704067200000ULL, 0, "2024-01-01T00:00:00+00:00"},
      {1704067200000ULL, -90, "2023-12-31T22:30:00-01:30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TearDown();
    SetUp();
    zuDplTestUseVirtualClock(c.epochMs, c.zoneMinutes);
    StartTask();
    char out[IMSDevice::kDateTimeSize];
    ASSERT_EQ(1, IMSDevice::IMSDeviceCalculateDateTime(out));
    EXPECT_STREQ(c.text, out);
  }
  EXPECT_EQ(0, IMSDevice::IMSDeviceCalculateDateTime(nullptr));
}

}  // namespace
