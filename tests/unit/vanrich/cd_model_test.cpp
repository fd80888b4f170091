// The capability model: remote Contact texts to the capability word and the
// host's record, the own capability string in and out of a call, the
// record-to-word translation, and the rules that recognise a call's party.
#include <string>
#include <vector>

#include "IMSCdUtil.h"
#include "KRCSCDTypes.h"
#include "vanplat.h"

#include <gtest/gtest.h>

namespace {


struct ContactCase {
  const char* name;
  const char* contact;  // NULL: no Contact header
  uint32_t word;
};
void PrintTo(const ContactCase& c, std::ostream* os) { *os << c.name; }

class ContactTable : public ::testing::TestWithParam<ContactCase> {};

TEST_P(ContactTable, FeatureTagsGiveTheWordAndTheRecord) {
  const ContactCase& c = GetParam();
  const uint32_t word = IMSCdUtil::CdUtil_WordFromContact(c.contact);
  EXPECT_EQ(c.word, word) << std::hex << word;
  KRCSCDINFO* info = IMSCdUtil::CdUtil_NewCdInfo(word, 7);
  ASSERT_NE(nullptr, info);
  EXPECT_EQ(info->Registered, (c.word & KRCS_Registered) ? 1 : 0);
  EXPECT_EQ(info->Capable, info->stCapabilities.bImSupported);
  EXPECT_EQ(info->stCapabilities.bImSupported, (c.word & KRCS_IM) ? 1 : 0);
  EXPECT_EQ(info->stCapabilities.bFtSupported, (c.word & KRCS_FT) ? 1 : 0);
  EXPECT_EQ(info->stCapabilities.bIPVideoSupported, (c.word & KRCS_VT) ? 1 : 0);
  EXPECT_EQ(info->stCapabilities.bSMSupported, (c.word & KRCS_SM) ? 1 : 0);
  EXPECT_EQ(info->stCapabilities.bGeoPullSupported, (c.word & KRCS_GeoPull) ? 1 : 0);
  EXPECT_EQ(0, info->stCapabilities.bGeoPullFtSupported);
  EXPECT_EQ(nullptr, info->stCapabilities.ppExtensionList);
  EXPECT_EQ(7u, info->stCapabilities.uTime);
  // The record read back gives the same service bits.
  EXPECT_EQ(word, IMSCdUtil::CdUtil_WordFromCdInfo(0, info));
  IMSCdUtil::CdUtil_FreeCdInfo(info);
}

constexpr uint32_t R = KRCS_Registered;
INSTANTIATE_TEST_SUITE_P(
    Cd, ContactTable,
    ::testing::Values(
        ContactCase{"NoContact", nullptr, 0},
        ContactCase{"BareAddress", "<sip:bob@example.net>", R},
        ContactCase{"ImAndFt", "<sip:bob@h>;+g.3gpp.iari-ref=\"urn:urn-7:3gpp-application.ims.iari.rcse.im,"
                               "urn:urn-7:3gpp-application.ims.iari.rcse.ft\"",
                    R | KRCS_IM | KRCS_FT},
        ContactCase{"PercentEncoded", "<sip:bob@h>;+g.3gpp.iari-ref=\"urn%3Aurn-7%3A3gpp-application.ims.iari.rcse.im\"",
                    R | KRCS_IM},
        ContactCase{"NameInCapitals", "<sip:bob@h>;+G.3GPP.IARI-REF=\"urn:urn-7:3gpp-application.ims.iari.rcse.ft\"",
                    R | KRCS_FT},
        ContactCase{"MmtelVideoAndCsVoice",
                    "<sip:bob@h>;+g.3gpp.icsi-ref=\"urn%3Aurn-7%3A3gpp-service.ims.icsi.mmtel\";video;+g.3gpp.cs-voice",
                    R | KRCS_VoLTE | KRCS_VT | KRCS_VsDuringCS},
        ContactCase{"GeoPullFtIsNotGeoPull",
                    "<sip:bob@h>;+g.3gpp.iari-ref=\"urn:urn-7:3gpp-application.ims.iari.rcs.geopullft\"", R},
        ContactCase{"GeoPull", "<sip:bob@h>;+g.3gpp.iari-ref=\"urn:urn-7:3gpp-application.ims.iari.rcs.geopull\"",
                    R | KRCS_GeoPull},
        ContactCase{"VideoInDisplayNameOrUser", "\"video fan\" <sip:video@h>;expires=600", R},
        ContactCase{"VideoAsAValue", "<sip:bob@h>;+g.3gpp.iari-ref=\"video\"", R},
        ContactCase{"OneCpmIcsiOnly",
                    "<sip:bob@h>;+g.3gpp.icsi-ref=\"urn:urn-7:3gpp-service.ims.icsi.oma.cpm.msg\"", R},
        ContactCase{"BothCpmIcsis",
                    "<sip:bob@h>;+g.3gpp.icsi-ref=\"urn:urn-7:3gpp-service.ims.icsi.oma.cpm.msg,"
                    "urn:urn-7:3gpp-service.ims.icsi.oma.cpm.largemsg\"",
                    R | KRCS_SM},
        ContactCase{"IariUnderTheIcsiNameDoesNotCount",
                    "<sip:bob@h>;+g.3gpp.icsi-ref=\"urn:urn-7:3gpp-application.ims.iari.rcse.im\"", R},
        ContactCase{"TagsSpreadOverTwoValues",
                    "<sip:bob@a>;+g.3gpp.iari-ref=\"urn:urn-7:3gpp-application.ims.iari.rcse.dp\","
                    "<sip:bob@b>;+g.3gpp.iari-ref=\"urn:urn-7:3gpp-application.ims.iari.rcs.fthttp\"",
                    R | KRCS_PRESENCE | KRCS_FTHTTP},
        ContactCase{"ParameterisedValueWithSpaces",
                    "<sip:bob@h> ; +g.3gpp.iari-ref = \"urn:urn-7:3gpp-application.ims.iari.gsma-vs\" ;q=0.5",
                    R | KRCS_VS}));

struct OwnCase {
  const char* name;
  uint32_t word;
  int inCall;
  const char* expected;
};
void PrintTo(const OwnCase& c, std::ostream* os) { *os << c.name; }

class OwnStringTable : public ::testing::TestWithParam<OwnCase> {};

TEST_P(OwnStringTable, OwnCapabilityString) {
  const OwnCase& c = GetParam();
  char* text = IMSCdUtil::CdUtil_CapabilityString(c.word, c.inCall);
  ASSERT_NE(nullptr, text);
  EXPECT_STREQ(c.expected, text);
  __free(text);
}

INSTANTIATE_TEST_SUITE_P(
    Cd, OwnStringTable,
    ::testing::Values(
        OwnCase{"Nothing", 0, 0, ""},
        OwnCase{"RegisteredBitIsNotSent", KRCS_Registered, 1, ""},
        OwnCase{"Example", KRCS_IM | KRCS_FT | KRCS_PRESENCE | KRCS_VoLTE | KRCS_VT, 0,
                "+g.3gpp.icsi-ref=\"urn:urn-7:3gpp-service.ims.icsi.mmtel\";video;"
                "+g.3gpp.iari-ref=\"urn:urn-7:3gpp-application.ims.iari.rcse.dp,"
                "urn:urn-7:3gpp-application.ims.iari.rcse.im,urn:urn-7:3gpp-application.ims.iari.rcse.ft\""},
        OwnCase{"InCallServicesLeftOutOfACall", KRCS_IS | KRCS_VS | KRCS_VsDuringCS | KRCS_IM, 0,
                "+g.3gpp.iari-ref=\"urn:urn-7:3gpp-application.ims.iari.rcse.im\""},
        OwnCase{"InCallServicesInACall", KRCS_IS | KRCS_VS | KRCS_VsDuringCS | KRCS_IM, 1,
                "+g.3gpp.cs-voice;+g.3gpp.iari-ref=\"urn:urn-7:3gpp-application.ims.iari.rcse.is,"
                "urn:urn-7:3gpp-application.ims.iari.gsma-vs,urn:urn-7:3gpp-application.ims.iari.rcse.im\""},
        OwnCase{"StandaloneMessagingBothIcsis", KRCS_SM | KRCS_VoLTE, 0,
                "+g.3gpp.icsi-ref=\"urn:urn-7:3gpp-service.ims.icsi.mmtel,"
                "urn:urn-7:3gpp-service.ims.icsi.oma.cpm.msg,urn:urn-7:3gpp-service.ims.icsi.oma.cpm.largemsg\""},
        OwnCase{"SocialPresenceAndTheRest",
                KRCS_SP | KRCS_GeoPull | KRCS_GeoPush | KRCS_FTThumb | KRCS_FTSnF | KRCS_FTHTTP | KRCS_SnFGroupChat, 0,
                "+g.3gpp.iari-ref=\"urn:urn-7:3gpp-application.ims.iari.rcse.sp,"
                "urn:urn-7:3gpp-application.ims.iari.rcs.geopull,urn:urn-7:3gpp-application.ims.iari.rcs.geopush,"
                "urn:urn-7:3gpp-application.ims.iari.rcs.ftthumb,urn:urn-7:3gpp-application.ims.iari.rcs.ftstandfw,"
                "urn:urn-7:3gpp-application.ims.iari.rcs.fthttp,"
                "urn:urn-7:3gpp-application.ims.iari.rcs.fullsfgroupchat\""}));

TEST(CdModel, RecordToWordKeepsBitsWithoutAServiceAndIgnoresCapable) {
  KRCSCDINFO info{};
  info.Capable = 1;  // ignored: only bImSupported speaks for chat
  info.stCapabilities.bFtSupported = 1;
  info.stCapabilities.bGeoPullFtSupported = 1;  // no bit of its own
  const uint32_t spare = 0x20 | 0x40000;
  EXPECT_EQ(spare | KRCS_FT, IMSCdUtil::CdUtil_WordFromCdInfo(spare | KRCS_Registered | KRCS_IM, &info));
}

TEST(CdModel, JoinedValuesAreSeparatedByCommas) {
  const char* values[] = {"<sip:a@h>;video", "<sip:b@h>", nullptr};
  char* joined = IMSCdUtil::CdUtil_JoinValues(values);
  ASSERT_NE(nullptr, joined);
  EXPECT_STREQ("<sip:a@h>;video,<sip:b@h>", joined);
  __free(joined);
  const char* none[] = {nullptr};
  EXPECT_EQ(nullptr, IMSCdUtil::CdUtil_JoinValues(none));
  EXPECT_EQ(nullptr, IMSCdUtil::CdUtil_JoinValues(nullptr));
}

struct PartyCase {
  const char* uri;
  const char* party;
  int digitMode;
  bool same;
};
void PrintTo(const PartyCase& c, std::ostream* os) { *os << c.uri << " / " << c.party; }

class PartyTable : public ::testing::TestWithParam<PartyCase> {};

TEST_P(PartyTable, WholeNumbersAndUrisOnly) {
  const PartyCase& c = GetParam();
  EXPECT_EQ(c.same, IMSCdUtil::CdUtil_IsCallParty(c.uri, c.party, c.digitMode));
}

INSTANTIATE_TEST_SUITE_P(
    Cd, PartyTable,
    ::testing::Values(PartyCase{"sip:+15550100@example.org", "+15550100", 0, true},
                      PartyCase{"<sip:+15550100@example.org;user=phone>", "+15550100", 0, true},
                      PartyCase{"tel:+15550100", "+15550100", 0, true},
                      PartyCase{"sip:+155501001@example.org", "+15550100", 0, false},
                      PartyCase{"sip:+15550100;phone-context=x@example.org", "+15550100", 0, true},
                      PartyCase{"sip:115550100@example.org", "15550100", 0, false},
                      PartyCase{"sip:bob@Example.NET", "sip:bob@example.net", 2, true},
                      PartyCase{"sip:bob@example.net:5070", "sip:bob@example.net", 2, false},
                      PartyCase{"sip:bobby@example.net", "sip:bob@example.net", 2, false},
                      PartyCase{"sip:Bob@example.net", "sip:bob@example.net", 2, false},
                      PartyCase{"sips:bob@example.net", "sip:bob@example.net", 2, false},
                      PartyCase{"sip:bob@example.net", "", 0, false}));

struct AddressCase {
  const char* value;
  const char* address;  // NULL: refused
};
void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.value; }

struct RoutableCase {
  std::string uri;
  bool direct;
  bool routable;
};
void PrintTo(const RoutableCase& c, std::ostream* os) { *os << c.uri.substr(0, 60) << (c.direct ? " direct" : ""); }

class RoutableUriTable : public ::testing::TestWithParam<RoutableCase> {};

TEST_P(RoutableUriTable, OnlyUrisSomeHopCanRouteAreQueried) {
  EXPECT_EQ(GetParam().routable, IMSCdUtil::CdUtil_IsRoutableUri(GetParam().uri.c_str(), GetParam().direct));
}

INSTANTIATE_TEST_SUITE_P(
    Cd, RoutableUriTable,
    ::testing::Values(RoutableCase{"sip:bob@127.0.0.1", true, true}, RoutableCase{"SIPS:bob@h:5061", true, true},
                      RoutableCase{"sip:h.example", true, true}, RoutableCase{"<sip:bob@[::1]:5060>", true, true},
                      RoutableCase{"Bob <sip:bob@h;transport=tcp>", true, true},
                      RoutableCase{"tel:+15550100", false, true}, RoutableCase{"tel:+15550100", true, false},
                      RoutableCase{"tel:", false, false}, RoutableCase{"sip:", true, false},
                      RoutableCase{"sip:bob@", true, false}, RoutableCase{"sip:bob@:5060", true, false},
                      RoutableCase{"sip:@h", true, false}, RoutableCase{"sip:bob@[::1", true, false},
                      RoutableCase{"sip:bob@[]", true, false}, RoutableCase{"<sip:bob@h", true, false},
                      RoutableCase{"sip:bob@h>", true, false}, RoutableCase{"mailto:bob@h", true, false},
                      RoutableCase{"bob@h", true, false}, RoutableCase{"", true, false},
                      RoutableCase{"sip:b@" + std::string(8192 - 6, 'h'), true, true},
                      RoutableCase{"sip:b@" + std::string(8192 - 5, 'h'), true, false}));

class AddressTable : public ::testing::TestWithParam<AddressCase> {};

TEST_P(AddressTable, AddressOfAHeaderValue) {
  char out[64];
  const AddressCase& c = GetParam();
  bool ok = IMSCdUtil::CdUtil_AddressOf(c.value, out, sizeof out);
  ASSERT_EQ(c.address != nullptr, ok);
  if (ok) {
    EXPECT_STREQ(c.address, out);
  }
}

INSTANTIATE_TEST_SUITE_P(Cd, AddressTable,
                         ::testing::Values(AddressCase{"\"Bob\" <sip:bob@h>;tag=12", "sip:bob@h"},
                                           AddressCase{"sip:bob@h;tag=12", "sip:bob@h"},
                                           AddressCase{"  sip:bob@h  ", "sip:bob@h"},
                                           AddressCase{"<sip:bob@h", nullptr}, AddressCase{"<>", nullptr},
                                           AddressCase{"<sip:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa@h>",
                                                       nullptr}));

TEST(CdModel, SendableUris) {
  EXPECT_TRUE(IMSCdUtil::CdUtil_IsSendableUri("sip:bob@example.net;transport=tcp"));
  EXPECT_FALSE(IMSCdUtil::CdUtil_IsSendableUri(nullptr));
  EXPECT_FALSE(IMSCdUtil::CdUtil_IsSendableUri(""));
  EXPECT_FALSE(IMSCdUtil::CdUtil_IsSendableUri("sip:bob@example.net?subject=x"));
  EXPECT_FALSE(IMSCdUtil::CdUtil_IsSendableUri("sip:bob@example.net\r\nX: y"));
  EXPECT_FALSE(IMSCdUtil::CdUtil_IsSendableUri(std::string(IMSCdUtil::kMaxUriLength + 1, 'a').c_str()));
}

}  // namespace
