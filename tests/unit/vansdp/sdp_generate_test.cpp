// The writer produces one exact text per record, refuses records whose texts
// would break or inject lines, and never overruns the caller's buffer.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sdp_test_util.h"
#include "zu_time.h"

using namespace vansdp_test;

TEST(SdpGenerate, ChatOfferIsByteExact) {
  std::string text;
  ASSERT_EQ(Generate(ChatOffer().c, &text), DMX_SDP_OK);
  EXPECT_EQ(text,
            "v=0\r\n"
            "o=- 3913000001 3913000001 IN IP4 192.0.2.10\r\n"
            "s=-\r\n"
            "c=IN IP4 192.0.2.10\r\n"
            "t=0 0\r\n"
            "m=message 20000 TCP/MSRP *\r\n"
            "a=accept-types:text/plain message/imdn+xml\r\n"
            "a=max-size:1048576\r\n"
            "a=path:msrp://192.0.2.10:20000/a1b2c3d4;tcp\r\n"
            "a=setup:active\r\n");
}

TEST(SdpGenerate, GroupChatAnswerOverIpv6IsByteExact) {
  std::string text;
  ASSERT_EQ(Generate(GroupChatAnswer().c, &text), DMX_SDP_OK);
  EXPECT_EQ(text,
            "v=0\r\n"
            "o=- 3913000002 3913000002 IN IP6 2001:db8::5\r\n"
            "s=-\r\n"
            "c=IN IP6 2001:db8::5\r\n"
            "t=0 0\r\n"
            "m=message 20002 TCP/MSRP *\r\n"
            "a=accept-types:*\r\n"
            "a=max-size:65536\r\n"
            "a=path:msrp://[2001:db8::5]:20002/peer-Sess_01;tcp\r\n"
            "a=setup:passive\r\n"
            "a=feature:org.3gpp.urn%3Aurn-7%3A3gpp-application.ims.iari.rcs.closedgroupchat\r\n");
}

TEST(SdpGenerate, FileTransferOfferIsByteExact) {
  std::string text;
  ASSERT_EQ(Generate(FileTransferOffer().c, &text), DMX_SDP_OK);
  EXPECT_EQ(text,
            "v=0\r\n"
            "o=- 3913000003 3913000003 IN IP4 198.51.100.7\r\n"
            "s=-\r\n"
            "c=IN IP4 198.51.100.7\r\n"
            "t=0 0\r\n"
            "a=sendonly\r\n"
            "m=message 20004 TCP/MSRP *\r\n"
            "a=accept-types:*\r\n"
            "a=accept-wrapped-types:*\r\n"
            "a=path:msrp://198.51.100.7:20004/ft88;tcp\r\n"
            "a=setup:active\r\n"
            "a=sendonly\r\n"
            "a=msrp-cema\r\n"
            "a=file-selector:name:\"say %22hi%22 100%25.jpg\" type:image/jpeg size:204800\r\n"
            "a=file-transfer-id:Zk3qP0aXw9LmB2cD4eF6gH8iJ1kL3mN5\r\n"
            "a=file-icon:cid:a1B2c3D4e5F6\r\n"
            "a=file-range:101-204800\r\n");
}

TEST(SdpGenerate, DefaultsForUnsetSessionParts) {
  // Only the origin is given: name "-", "IN", t=0 0, no c= line, and the
  // session id and version from the platform clock.
  Sdp s;
  s.c.origin.present = 1;
  VANSDP_SET(s.c.origin.address.addr, "10.0.0.1");
  uint64_t before = zuDplGetTimeInSeconds();
  std::string text;
  ASSERT_EQ(Generate(s.c, &text), DMX_SDP_OK);
  uint64_t after = zuDplGetTimeInSeconds();

  const std::string head = "v=0\r\no=- ";
  ASSERT_EQ(text.compare(0, head.size(), head), 0) << text;
  size_t pos = head.size();
  uint64_t id = std::stoull(text.substr(pos));
  pos = text.find(' ', pos) + 1;
  uint64_t version = std::stoull(text.substr(pos));
  EXPECT_GE(id, before);
  EXPECT_LE(id, after);
  EXPECT_EQ(version, id);
  EXPECT_EQ(text.substr(text.find(" IN ")), " IN IP4 10.0.0.1\r\ns=-\r\nt=0 0\r\n");
}

TEST(SdpGenerate, OtherMediaKindsAndFileSelectorTypeText) {
  Sdp s;
  SessionPart(&s, DMX_SDP_ADDR_IPV4, "192.0.2.1", 7);
  dmx_app_sdp_media_line_type& a = s.AddLine();
  a.media = {1, DMX_SDP_MEDIA_AUDIO, 49170, 0, DMX_SDP_PROTO_RTP_AVP, "", "", "0 8"};
  a.direction = {1, DMX_SDP_DIR_SENDRECV};
  dmx_app_sdp_media_line_type& skipped = s.AddLine();  // not present: not written
  skipped.media.port = 1;
  dmx_app_sdp_media_line_type& o = s.AddLine();
  o.media = {1, DMX_SDP_MEDIA_OTHER, 9, 0, DMX_SDP_PROTO_OTHER, "x-board", "UDP/BFCP", ""};
  o.message_attr.file_attr.num_of_file_selectors = 1;
  VANSDP_SET(o.message_attr.file_attr.selector.type_text, "video/mp4;codecs=avc1");
  o.message_attr.file_attr.selector.type_code = DMX_SDP_CT_UNKNOWN;
  o.message_attr.file_attr.end_offset = 5;
  VANSDP_SET(o.message_attr.file_attr.disposition, "attachment");
  std::string text;
  ASSERT_EQ(Generate(s.c, &text), DMX_SDP_OK);
  EXPECT_EQ(text.substr(text.find("m=")),
            "m=audio 49170 RTP/AVP 0 8\r\n"
            "a=sendrecv\r\n"
            "m=x-board 9 UDP/BFCP *\r\n"
            "a=file-selector:type:video/mp4;codecs=avc1 size:0\r\n"
            "a=file-range:0-5\r\n"
            "a=file-disposition:attachment\r\n");
}

TEST(SdpGenerate, BufferBoundIsExact) {
  std::string text;
  ASSERT_EQ(Generate(ChatOffer().c, &text), DMX_SDP_OK);
  const uint16_t n = static_cast<uint16_t>(text.size());

  // The text and its NUL fit exactly; one byte less is refused and leaves
  // only an empty string in the buffer.
  std::string exact;
  EXPECT_EQ(Generate(ChatOffer().c, &exact, static_cast<uint16_t>(n + 1)), DMX_SDP_OK);
  EXPECT_EQ(exact, text);

  std::vector<char> small(n, 'x');
  dmx_app_sdp_buffer_type out{small.data(), n};
  Sdp s = ChatOffer();
  EXPECT_EQ(dmx_app_oa_generate_sdp(&s.c, &out), DMX_SDP_ERR_TOO_LONG);
  EXPECT_EQ(small[0], '\0');
  EXPECT_EQ(small[1], 'x');
  EXPECT_EQ(out.length, n);
}

TEST(SdpGenerate, NullArgumentsAreRefused) {
  Sdp s = ChatOffer();
  char buffer[16];
  dmx_app_sdp_buffer_type out{buffer, sizeof buffer};
  dmx_app_sdp_buffer_type no_buffer{nullptr, 16};
  dmx_app_sdp_buffer_type no_room{buffer, 0};
  EXPECT_EQ(dmx_app_oa_generate_sdp(nullptr, &out), DMX_SDP_ERR_ARGUMENT);
  EXPECT_EQ(dmx_app_oa_generate_sdp(&s.c, nullptr), DMX_SDP_ERR_ARGUMENT);
  EXPECT_EQ(dmx_app_oa_generate_sdp(&s.c, &no_buffer), DMX_SDP_ERR_ARGUMENT);
  EXPECT_EQ(dmx_app_oa_generate_sdp(&s.c, &no_room), DMX_SDP_ERR_ARGUMENT);
}

struct BadRecord {
  const char* name;
  std::function<void(Sdp*)> spoil;
  int rc;
};

class SdpGenerateRefuses : public ::testing::TestWithParam<BadRecord> {};

TEST_P(SdpGenerateRefuses, Record) {
  Sdp s = FileTransferOffer();
  GetParam().spoil(&s);
  std::string text;
  EXPECT_EQ(Generate(s.c, &text), GetParam().rc);
}

dmx_app_sdp_media_line_type& Line(Sdp* s) { return s->lines[0]; }

INSTANTIATE_TEST_SUITE_P(
    Table, SdpGenerateRefuses,
    ::testing::Values(
        BadRecord{"NoOrigin", [](Sdp* s) { s->c.origin.present = 0; }, DMX_SDP_ERR_MISSING},
        BadRecord{"NoOriginAddress", [](Sdp* s) { s->c.origin.address.addr[0] = 0; },
                  DMX_SDP_ERR_MISSING},
        BadRecord{"LinesWithoutArray", [](Sdp* s) { s->c.mlines.media_array = nullptr; },
                  DMX_SDP_ERR_ARGUMENT},
        BadRecord{"TooManyLines", [](Sdp* s) { s->c.mlines.num_media_lines = 17; },
                  DMX_SDP_ERR_VALUE},
        BadRecord{"SessionNameWithLineEnd",
                  [](Sdp* s) { VANSDP_SET(s->c.session_name.name, "x\r\na=evil"); },
                  DMX_SDP_ERR_VALUE},
        BadRecord{"OriginAddressWithBlank",
                  [](Sdp* s) { VANSDP_SET(s->c.origin.address.addr, "1.2.3.4 x"); },
                  DMX_SDP_ERR_VALUE},
        BadRecord{"OriginAddressType", [](Sdp* s) { s->c.origin.address.addr_type = 2; },
                  DMX_SDP_ERR_VALUE},
        BadRecord{"ConnectionWithoutAddress",
                  [](Sdp* s) { s->c.connection.address.addr[0] = 0; }, DMX_SDP_ERR_VALUE},
        BadRecord{"SessionDirection", [](Sdp* s) { s->c.sess_attr.dir = 4; }, DMX_SDP_ERR_VALUE},
        BadRecord{"MediaKind", [](Sdp* s) { Line(s).media.kind = 7; }, DMX_SDP_ERR_VALUE},
        BadRecord{"OtherKindWithoutWord",
                  [](Sdp* s) { Line(s).media.kind = DMX_SDP_MEDIA_OTHER; }, DMX_SDP_ERR_VALUE},
        BadRecord{"Protocol", [](Sdp* s) { Line(s).media.protocol = 4; }, DMX_SDP_ERR_VALUE},
        BadRecord{"ContentTypeCode", [](Sdp* s) { Line(s).accept_types.codes[0] = 10; },
                  DMX_SDP_ERR_VALUE},
        BadRecord{"TypeCount", [](Sdp* s) { Line(s).accept_wrapped_types.count = 17; },
                  DMX_SDP_ERR_VALUE},
        BadRecord{"PathHostWithSlash",
                  [](Sdp* s) { VANSDP_SET(Line(s).msrp_path.host, "a/b"); }, DMX_SDP_ERR_VALUE},
        BadRecord{"PathIpv6HostNotHex",
                  [](Sdp* s) {
                    Line(s).msrp_path.addr_type = DMX_SDP_ADDR_IPV6;
                    VANSDP_SET(Line(s).msrp_path.host, "example.com");
                  },
                  DMX_SDP_ERR_VALUE},
        BadRecord{"PathSessionIdWithSemicolon",
                  [](Sdp* s) { VANSDP_SET(Line(s).msrp_path.session_id, "a;b"); },
                  DMX_SDP_ERR_VALUE},
        BadRecord{"PathTransport",
                  [](Sdp* s) { VANSDP_SET(Line(s).msrp_path.transport, "t c"); },
                  DMX_SDP_ERR_VALUE},
        BadRecord{"SetupRole", [](Sdp* s) { Line(s).setup.role = 5; }, DMX_SDP_ERR_VALUE},
        BadRecord{"MediaDirection", [](Sdp* s) { Line(s).direction.dir = 9; },
                  DMX_SDP_ERR_VALUE},
        BadRecord{"FeatureWithBlank",
                  [](Sdp* s) {
                    Line(s).gen_attr.feature.present = 1;
                    VANSDP_SET(Line(s).gen_attr.feature.token, "a b");
                  },
                  DMX_SDP_ERR_VALUE},
        BadRecord{"FileTypeWithoutSlash",
                  [](Sdp* s) {
                    VANSDP_SET(Line(s).message_attr.file_attr.selector.type_text, "jpeg");
                  },
                  DMX_SDP_ERR_VALUE},
        BadRecord{"TransferIdNotToken",
                  [](Sdp* s) { VANSDP_SET(Line(s).message_attr.file_attr.transfer_id, "a:b"); },
                  DMX_SDP_ERR_VALUE},
        BadRecord{"IconWithBlank",
                  [](Sdp* s) { VANSDP_SET(Line(s).message_attr.file_attr.icon_cid, "a b"); },
                  DMX_SDP_ERR_VALUE},
        BadRecord{"TextLongerThanBuffer",
                  [](Sdp* s) {
                    // Sixteen lines of long hosts and ids exceed 3584 bytes.
                    const dmx_app_sdp_media_line_type first = s->lines[0];
                    s->lines.assign(16, first);
                    for (auto& l : s->lines) {
                      VANSDP_SET(l.msrp_path.host, std::string(200, 'h'));
                      l.msrp_path.addr_type = DMX_SDP_ADDR_HOST;
                    }
                    s->c.mlines.media_array = s->lines.data();
                    s->c.mlines.num_media_lines = 16;
                  },
                  DMX_SDP_ERR_TOO_LONG}),
    [](const ::testing::TestParamInfo<BadRecord>& tp) { return std::string(tp.param.name); });
