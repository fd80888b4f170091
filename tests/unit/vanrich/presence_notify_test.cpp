// The reading of presence NOTIFYs: the answer of each kind of body, the
// list indication in batches of 100, the Content-ID match, the
// Subscription-State, the feature tags of the received services.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IMSPresenceNotify.h"
#include "IMSPresenceXmlParser.h"
#include "SipCompression.h"
#include "presence_notify_bodies.h"
#include "zu_memlog.h"

namespace {

using namespace presnotify;

// Googletest builds a new fixture object for each TEST_F, so a test starts with its own codec and
// shares no decoding state with the others.
class PresenceNotify : public ::testing::Test {
 protected:
  // Runs after the test body has returned, also when an ASSERT ended it early, so results held in
  // the body's locals are already destroyed. The codec is deleted before the count is read; the
  // other way round, anything it still held would be counted as left over.
  void TearDown() override {
    delete codec_;
    codec_ = nullptr;
    EXPECT_EQ(0u, tymemlog_outstanding_total()) << "records left after the reading";
  }
  // A null type stands for a NOTIFY without a Content-Type header. The encoding comes before the
  // subscription state here, so a test that wants only a state has to pass nullptr for the
  // encoding.
  IMSPresNotifyResult Decode(const char* type, const std::string& body, const char* encoding = nullptr,
                             const char* state = nullptr) {
    return imspDecodeNotify(*codec_, type, encoding, state, body);
  }
  IMSPresenceXmlParser* codec_ = new IMSPresenceXmlParser;
};

// Uses EXPECT because a fatal ASSERT can't be used in a function that returns a value. If the
// encoding fails, the failure is recorded and the caller goes on with whatever is in out.
std::string Gzip(const std::string& s) {
  std::string out;
  EXPECT_TRUE(vanstack::SipGzipEncode(s, out));
  return out;
}

TEST_F(PresenceNotify, AnswerOfEachBody) {
  // Kept in a named local because the table rows store mp.c_str(); the string has to outlive the
  // loop that reads them.
  const std::string mp = MultipartType();
  // Two resources with the cids b1 and c1. The multipart rows below refer to these two when they
  // attach, omit or spoil a presence part.
  const std::string rlmi2 = Rlmi("sip:alice@x.net", {{"sip:bob@x.net", "b1"}, {"sip:carol@x.net", "c1"}});
  struct Case {
    const char* name;
    const char* type;  // NULL: no Content-Type
    std::string body;
    const char* encoding;
    unsigned short answer;
    IMSPresNotifyResult::Report report;
  };
  // The rows separate the ways of failing: 415 for a missing or unknown type, 480 for a body of a
  // known type that can't be unpacked or decoded, 400 for a broken multipart frame, 202 for a
  // refused RLMI. In a list, one usable presence part is enough for 200: the row with b1, a bad x
  // and c1 still reports kList. When no part is usable, the answer tells why: 415 if none has a
  // Content-ID, 480 if all fail to decode. The 4 MiB of spaces are valid gzip, yet are answered
  // 480.
  const std::vector<Case> cases = {
      {"empty body", "application/pidf+xml", "", nullptr, 200, IMSPresNotifyResult::kNothing},
      {"no content type", nullptr, Pidf("sip:bob@x.net"), nullptr, 415, IMSPresNotifyResult::kNothing},
      {"unknown content type", "text/plain", Pidf("sip:bob@x.net"), nullptr, 415, IMSPresNotifyResult::kNothing},
      {"type named inside another", "text/x-application/pidf+xml", Pidf("sip:bob@x.net"), nullptr, 415,
       IMSPresNotifyResult::kNothing},
      {"pidf, type in capitals", "Application/PIDF+XML", Pidf("sip:bob@x.net"), nullptr, 200,
       IMSPresNotifyResult::kContact},
      {"undecodable pidf", "application/pidf+xml", "<presence", nullptr, 480, IMSPresNotifyResult::kNothing},
      {"gzip pidf", "application/pidf+xml", Gzip(Pidf("sip:bob@x.net")), "GZIP", 200, IMSPresNotifyResult::kContact},
      {"bad gzip", "application/pidf+xml", "\x1f\x8b not gzip", "gzip", 480, IMSPresNotifyResult::kNothing},
      {"gzip bomb", "application/pidf+xml", Gzip(std::string(4u << 20, ' ')), "gzip", 480,
       IMSPresNotifyResult::kNothing},
      {"multipart without boundary", "multipart/related;type=\"application/rlmi+xml\"",
       Multipart({{"", rlmi2}}), nullptr, 400, IMSPresNotifyResult::kNothing},
      {"multipart without end delimiter", mp.c_str(), "--" + std::string(kBoundary) + "\r\n\r\n" + rlmi2, nullptr, 400,
       IMSPresNotifyResult::kNothing},
      {"first part empty", mp.c_str(), Multipart({{"Content-Type: application/rlmi+xml\r\n", ""}}), nullptr, 400,
       IMSPresNotifyResult::kNothing},
      {"rlmi with an entity declaration", mp.c_str(),
       Multipart({{"Content-Type: application/rlmi+xml\r\n", "<!DOCTYPE l [<!ENTITY e \"x\">]>" + rlmi2}}), nullptr,
       202, IMSPresNotifyResult::kNothing},
      {"rlmi only", mp.c_str(), Multipart({{"Content-Type: application/rlmi+xml\r\n", rlmi2}}), nullptr, 200,
       IMSPresNotifyResult::kList},
      {"every pidf part without content id", mp.c_str(),
       Multipart({{"", rlmi2}, {"Content-Type: application/pidf+xml\r\n", Pidf("sip:bob@x.net")}}), nullptr, 415,
       IMSPresNotifyResult::kNothing},
      {"every pidf part failing", mp.c_str(), Multipart({{"", rlmi2}, {"Content-ID: <b1>\r\n", "<presence"}}), nullptr,
       480, IMSPresNotifyResult::kNothing},
      {"a pidf part without body", mp.c_str(),
       Multipart({{"", rlmi2}, {"Content-ID: <c1>\r\n", ""}, {"Content-ID: <b1>\r\n", Pidf("sip:bob@x.net")}}),
       nullptr, 200, IMSPresNotifyResult::kList},
      {"a failed middle part", mp.c_str(),
       Multipart({{"", rlmi2}, {"Content-ID: <b1>\r\n", Pidf("sip:bob@x.net")}, {"Content-ID: <x>\r\n", "<bad"},
                  {"Content-ID: <c1>\r\n", Pidf("sip:carol@x.net")}}),
       nullptr, 200, IMSPresNotifyResult::kList},
      {"gzip multipart", mp.c_str(), Gzip(Multipart({{"", rlmi2}, {"Content-ID: <b1>\r\n", Pidf("sip:bob@x.net")}})),
       "gzip", 200, IMSPresNotifyResult::kList},
  };
  // Only EXPECT is used, so a failing row doesn't hide the rows after it; the trace adds the row's
  // name to the failure message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IMSPresNotifyResult r = Decode(c.type, c.body, c.encoding);
    EXPECT_EQ(c.answer, r.answer);
    EXPECT_EQ(c.report, r.report);
  }
}

TEST_F(PresenceNotify, ListResourcesCarryTheirPresenceByContentId) {
  // The RLMI's cid matches the part's Content-ID without regard to case and
  // without its angle brackets; the first of two equal Content-IDs counts;
  // an unmatched resource has no presence.
  const std::string rlmi = Rlmi("sip:alice@x.net;pres-list=dummy-rfc5367",
                                {{"sip:bob@x.net", "Bob-1"}, {"sip:carol@x.net", "carol-1"}, {"sip:dan@x.net", "d9"}});
  // The parts are set against three resources. Bob-1 finds bob-1, and carol-1 finds CAROL-1
  // although that header is in lower case and has no brackets. The second carol-1 part names
  // sip:other, so letting the last duplicate win would show up as a wrong presentity. The zz part
  // belongs to no resource and must not add a fourth.
  const std::string body = Multipart({{"", rlmi},
                                      {"Content-ID: <bob-1>\r\n", Pidf("sip:bob@x.net", {{kMmtelId, "1.0", true}})},
                                      {"content-id: CAROL-1\r\n", Pidf("sip:carol@x.net", {{kFtId, "2.0", false}})},
                                      {"Content-ID: <carol-1>\r\n", Pidf("sip:other@x.net")},
                                      {"Content-ID: <zz>\r\n", Pidf("sip:zed@x.net")}});
  // The temporary from MultipartType() lives until the end of this full expression, so its c_str()
  // is valid throughout the call.
  IMSPresNotifyResult r = Decode(MultipartType().c_str(), body, nullptr, "active;expires=30");
  ASSERT_EQ(200, r.answer);
  ASSERT_EQ(IMSPresNotifyResult::kList, r.report);
  // The list URI is reported without its parameters: the pres-list part given in the RLMI is gone.
  EXPECT_EQ("sip:alice@x.net", r.listUri);
  EXPECT_EQ(KRCS_PRES_SUBSCRIPTION_ACTIVE, r.subscription.state);
  EXPECT_EQ(30u, r.subscription.expires);
  // Fatal, since the checks below index the resources. Their order is that of the RLMI, not that
  // of the body parts.
  ASSERT_EQ(3u, r.resources.size());
  EXPECT_TRUE(r.resources[0].hasPresence);
  EXPECT_EQ("sip:bob@x.net", r.resources[0].presentity);
  ASSERT_EQ(1u, r.resources[0].tuples.size());
  EXPECT_EQ("+g.3gpp.icsi-ref=\"urn%3Aurn-7%3A3gpp-service.ims.icsi.mmtel\";video",
            r.resources[0].tuples[0].featureTag);
  EXPECT_EQ("sip:carol@x.net", r.resources[1].presentity);
  ASSERT_EQ(1u, r.resources[1].tuples.size());
  EXPECT_EQ("+g.3gpp.iari-ref=\"urn%3Aurn-7%3A3gpp-application.ims.iari.rcs.ftstandfw\"",
            r.resources[1].tuples[0].featureTag);
  EXPECT_FALSE(r.resources[2].hasPresence);
  EXPECT_TRUE(r.resources[2].tuples.empty());
}

// 250 is no multiple of 100, so the test covers two full batches and a shorter last one of 50.
TEST_F(PresenceNotify, ListOf250ResourcesGoesOutIn100s) {
  std::vector<std::pair<std::string, std::string>> resources;
  std::vector<std::pair<std::string, std::string>> parts;
  for (int i = 0; i < 250; ++i) {
    std::string uri = "sip:u" + std::to_string(i) + "@x.net";
    resources.push_back({uri, "c" + std::to_string(i)});
  }
  parts.push_back({"", Rlmi("sip:alice@x.net", resources)});
  // Part i carries the cid c followed by i, the same one resource i was given above, so each
  // resource gets exactly one tuple.
  for (int i = 0; i < 250; ++i)
    parts.push_back({"Content-ID: <c" + std::to_string(i) + ">\r\n", Pidf(resources[i].first, {{kDpId, "1.0", false}})});
  IMSPresNotifyResult r = Decode(MultipartType().c_str(), Multipart(parts));
  ASSERT_EQ(200, r.answer);
  std::vector<unsigned> batches;
  std::vector<std::string> presentities;
  // The list URI, request id and subscription state are checked in each batch, because a host
  // receiving the second or third one needs them as much as the first.
  IMSPresListIndication::ForEachBatch(r, 0x100005u, [&](const KRCS_PRES_RLMI_INFO& rlmi, const KRCS_PRES_RES_INFO* res,
                                                        unsigned n) {
    batches.push_back(n);
    EXPECT_STREQ("sip:alice@x.net", rlmi.pListUri);
    EXPECT_EQ(0x100005u, rlmi.uRequestId);
    // No Subscription-State: terminated with expires 0.
    EXPECT_EQ(KRCS_PRES_SUBSCRIPTION_TERMINATED, rlmi.eSubscriptionState);
    EXPECT_EQ(nullptr, rlmi.pReason);
    // The index starts at 0 again in each batch, as res points to that batch's n entries. A
    // failing ASSERT leaves only the lambda, not the test; later batches still run, and the total
    // of 250 checked afterwards reveals the entries skipped.
    for (unsigned i = 0; i < n; ++i) {
      ASSERT_NE(nullptr, res[i].pPresentity);
      // Copied into a string, so the checks after the walk don't depend on pointers handed to the
      // callback.
      presentities.push_back(res[i].pPresentity);
      ASSERT_EQ(1u, res[i].uTupleCount);
      EXPECT_NE(nullptr, res[i].pTuples[0].pFeatureTag);
    }
  });
  EXPECT_EQ((std::vector<unsigned>{100, 100, 50}), batches);
  ASSERT_EQ(250u, presentities.size());
  // With the total of 250, the first and last names show that the batches keep the list's order
  // from end to end.
  EXPECT_EQ("sip:u0@x.net", presentities.front());
  EXPECT_EQ("sip:u249@x.net", presentities.back());
}

// An oversized list is refused as a whole, with no shortened list reported. The tests fix only
// that 250 resources pass and 10000 don't; they don't say where the limit lies between.
TEST_F(PresenceNotify, TenThousandResourcesAreRefused) {
  std::vector<std::pair<std::string, std::string>> resources;
  for (int i = 0; i < 10000; ++i) resources.push_back({"sip:u" + std::to_string(i) + "@x.net", ""});
  IMSPresNotifyResult r = Decode(MultipartType().c_str(), Multipart({{"", Rlmi("sip:alice@x.net", resources)}}));
  EXPECT_EQ(400, r.answer);
  EXPECT_EQ(IMSPresNotifyResult::kNothing, r.report);
}

// The lengths are 160 characters for the list URI, 210 for the entity and 300 for the cid.
// Comparing whole strings makes any cut to a fixed buffer fail.
TEST_F(PresenceNotify, LongTextsReachTheHostWhole) {
  const std::string entity = "sip:" + std::string(200, 'b') + "@x.net";
  const std::string cid(300, 'c');
  const std::string body = Multipart({{"", Rlmi("sip:" + std::string(150, 'l') + "@x.net", {{entity, cid}})},
                                      {"Content-ID: <" + cid + ">\r\n", Pidf(entity, {{kDpId, "1.0", false}})}});
  IMSPresNotifyResult r = Decode(MultipartType().c_str(), body);
  ASSERT_EQ(200, r.answer);
  EXPECT_EQ("sip:" + std::string(150, 'l') + "@x.net", r.listUri);
  ASSERT_EQ(1u, r.resources.size());
  EXPECT_EQ(entity, r.resources[0].uri);
  // The uri comes from the RLMI and the presentity from the PIDF part, so this also proves that
  // the 300-character cid was matched.
  EXPECT_EQ(entity, r.resources[0].presentity);
}

TEST_F(PresenceNotify, SubscriptionStateIsParsedNotSearched) {
  struct Case {
    const char* value;
    uint32_t state, expires;
    const char* reason;
  };
  // The values inactive and activeX both contain the word active, so a substring search would
  // accept them; they must give UNKNOWN. Case, blanks and quotes around a value don't matter. An
  // expires of 99999999999 is held at 4294967, where plain 32-bit wrapping would give 1215752191,
  // and -5 becomes 0.
  const Case cases[] = {
      {nullptr, KRCS_PRES_SUBSCRIPTION_TERMINATED, 0, ""},
      {"terminated;reason=deactivated", KRCS_PRES_SUBSCRIPTION_TERMINATED, 0, "deactivated"},
      {"active;expires=3600", KRCS_PRES_SUBSCRIPTION_ACTIVE, 3600, ""},
      {" Pending ; expires = 20 ; reason=\"probation\"", KRCS_PRES_SUBSCRIPTION_PENDING, 20, "probation"},
      {"inactive", KRCS_PRES_SUBSCRIPTION_UNKNOWN, 0, ""},
      {"active;expires=99999999999", KRCS_PRES_SUBSCRIPTION_ACTIVE, 4294967, ""},
      {"active;expires=-5", KRCS_PRES_SUBSCRIPTION_ACTIVE, 0, ""},
      {"activeX", KRCS_PRES_SUBSCRIPTION_UNKNOWN, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(none)");
    IMSPresSubscriptionState s = imspParseSubscibeStatus(c.value);
    EXPECT_EQ(c.state, s.state);
    EXPECT_EQ(c.expires, s.expires);
    EXPECT_EQ(c.reason, s.reason);
  }
}

TEST_F(PresenceNotify, FeatureTagOfEachService) {
  struct Case {
    const char* serviceId;
    const char* version;
    bool video;
    const char* tag;  // NULL: none
  };
  // The service id is matched without regard to case, and the version can change the tag: file
  // transfer 2.0 gives ftstandfw, 1.0 gives rcse.ft. Video adds a suffix to the mmtel tag.
  // StandaloneMsg puts two identifiers, separated by a comma, inside one quoted value.
  const Case cases[] = {
      {"org.openmobilealliance:File-Transfer", "2.0", false,
       "+g.3gpp.iari-ref=\"urn%3Aurn-7%3A3gpp-application.ims.iari.rcs.ftstandfw\""},
      {"org.openmobilealliance:file-transfer", "1.0", false,
       "+g.3gpp.iari-ref=\"urn%3Aurn-7%3A3gpp-application.ims.iari.rcse.ft\""},
      {kMmtelId, "1.0", false, "+g.3gpp.icsi-ref=\"urn%3Aurn-7%3A3gpp-service.ims.icsi.mmtel\""},
      {kMmtelId, "1.0", true, "+g.3gpp.icsi-ref=\"urn%3Aurn-7%3A3gpp-service.ims.icsi.mmtel\";video"},
      {"org.openmobilealliance:IM-session", "2.0", false, nullptr},
      {"org.openmobilealliance:ChatSession", "2.0", false,
       "+g.3gpp.iari-ref=\"urn%3Aurn-7%3A3gpp-application.ims.iari.rcse.im\""},
      {"org.openmobilealliance:StandaloneMsg", "9", false,
       "+g.3gpp.icsi-ref=\"urn%3Aurn-7%3A3gpp-service.ims.icsi.oma.cpm.msg,"
       "urn%3Aurn-7%3A3gpp-service.ims.icsi.oma.cpm.largemsg\""},
      {"urn:nope", "1.0", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.serviceId) + " " + c.version);
    zuRichPresenceInfo t;
    t.serviceId = c.serviceId;
    t.version = c.version;
    t.video = c.video ? 1 : 0;
    std::string tag;
    // The return value says whether the service has a tag at all. Comparing it with the row
    // catches both a missing tag and one invented for an unknown service.
    EXPECT_EQ(c.tag != nullptr, imspFeatureTagOf(t, &tag));
    if (c.tag) {
      // Compares text, not addresses, because one side is a std::string.
      EXPECT_EQ(c.tag, tag);
    }
  }
}

}  // namespace
