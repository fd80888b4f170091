// Hand-written peer SDPs: what the reader tolerates, what it keeps, and what
// it refuses. A refused SDP leaves the caller's record as it was.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sdp_test_util.h"

using namespace vansdp_test;

namespace {

// Session lines shared by most texts in this file. There is no m= line, so a case can append its
// own, and the closing CRLF lets the next line be glued straight on. The c= address is what a
// media line without a c= of its own ends up with. It is an array, not a pointer, because
// NullAndEmptyArgumentsAreRefused takes its length with sizeof.
const char kHead[] =
    "v=0\r\n"
    "o=peer 2890844526 2890844527 IN IP4 203.0.113.9\r\n"
    "s= \r\n"
    "c=IN IP4 203.0.113.9\r\n"
    "t=0 0\r\n";

// Puts one chat line with a good path behind kHead, then the attributes under test. Each attribute
// passed in must be a whole line with its own line end. A case that passes its own a=path
// therefore sends two path lines, and the refusal comes from the second.
std::string Msrp(const std::string& attributes) {
  return std::string(kHead) + "m=message 7394 TCP/MSRP *\r\n" +
         "a=path:msrp://203.0.113.9:7394/s1;tcp\r\n" + attributes;
}

// One accepted text and the expectations on the record read from it. The name becomes the suffix
// of the test name, so it must be unique in the table and hold only characters that googletest
// allows there.
struct PeerSdp {
  const char* name;
  std::string text;
  std::function<void(const dmx_app_sdp_container_type&)> check;
};

class SdpParseAccepts : public ::testing::TestWithParam<PeerSdp> {};

TEST_P(SdpParseAccepts, PeerSdp) {
  Parsed p;
  Parse(GetParam().text, &p);
  // Stops here on a refusal, because the check functions index media_array, which a refused text
  // leaves null.
  ASSERT_EQ(p.rc, DMX_SDP_OK);
  GetParam().check(p.c);
}

// Shorthand for one media line of the record. The index is not checked, so i must be below
// num_media_lines; cases with several lines assert the count before they use it.
const dmx_app_sdp_media_line_type& L(const dmx_app_sdp_container_type& c, int i = 0) {
  return c.mlines.media_array[i];
}

INSTANTIATE_TEST_SUITE_P(
    Table, SdpParseAccepts,
    ::testing::Values(
        PeerSdp{"SessionPartAndChatLine",
                Msrp("a=accept-types:message/cpim text/plain\r\n"
                     "a=accept-wrapped-types:*\r\n"
                     "a=max-size:4294967295\r\n"
                     "a=setup:passive\r\n"
                     "a=msrp-cema\r\n"
                     "a=sendrecv\r\n"),
                [](const dmx_app_sdp_container_type& c) {
                  EXPECT_EQ(c.origin.present, 1);
                  EXPECT_STREQ(c.origin.user_name, "peer");
                  // Both numbers are above 2147483647, so a signed 32-bit field could not hold
                  // them. They differ by one, which would show an id and a version that had been
                  // swapped.
                  EXPECT_EQ(c.origin.session_id, 2890844526ULL);
                  EXPECT_EQ(c.origin.session_version, 2890844527ULL);
                  EXPECT_STREQ(c.origin.net_type, "IN");
                  EXPECT_EQ(c.origin.address.addr_type, DMX_SDP_ADDR_IPV4);
                  EXPECT_STREQ(c.origin.address.addr, "203.0.113.9");
                  EXPECT_EQ(c.connection.present, 1);
                  EXPECT_STREQ(c.connection.address.addr, "203.0.113.9");
                  EXPECT_EQ(c.time.present, 1);
                  // The a=sendrecv stands after the m= line and so belongs to that line alone; the
                  // session direction stays at none.
                  EXPECT_EQ(c.sess_attr.dir, DMX_SDP_DIR_NONE);
                  // Must be an assertion that ends the check, since L(c) reads element 0 right
                  // after it.
                  ASSERT_EQ(c.mlines.num_media_lines, 1);
                  const auto& l = L(c);
                  EXPECT_EQ(l.media.kind, DMX_SDP_MEDIA_MESSAGE);
                  EXPECT_EQ(l.media.protocol, DMX_SDP_PROTO_TCP_MSRP);
                  EXPECT_EQ(l.media.port, 7394);
                  EXPECT_STREQ(l.media.formats, "*");
                  ASSERT_EQ(l.accept_types.count, 2);
                  // Codes come in the order in which the peer listed the types.
                  EXPECT_EQ(l.accept_types.codes[0], DMX_SDP_CT_MESSAGE_CPIM);
                  EXPECT_EQ(l.accept_types.codes[1], DMX_SDP_CT_TEXT_PLAIN);
                  ASSERT_EQ(l.accept_wrapped_types.count, 1);
                  // A bare * is a type of its own here and takes a place in the list, so the count
                  // is 1, not 0.
                  EXPECT_EQ(l.accept_wrapped_types.codes[0], DMX_SDP_CT_ANY);
                  EXPECT_EQ(l.max_size.present, 1);
                  // 4294967295 is 2^32 - 1, the largest value the field takes. MaxSizeOverflows
                  // sends one more and is refused.
                  EXPECT_EQ(l.max_size.value, 4294967295U);
                  EXPECT_EQ(l.setup.present, 1);
                  EXPECT_EQ(l.setup.role, DMX_SDP_SETUP_PASSIVE);
                  // This attribute has no value; its mere presence sets the flag.
                  EXPECT_EQ(l.gen_attr.msrp_cema.valid, 1);
                  EXPECT_EQ(l.direction.present, 1);
                  EXPECT_EQ(l.direction.dir, DMX_SDP_DIR_SENDRECV);
                  EXPECT_EQ(l.msrp_path.present, 1);
                  EXPECT_STREQ(l.msrp_path.host, "203.0.113.9");
                  EXPECT_EQ(l.msrp_path.addr_type, DMX_SDP_ADDR_IPV4);
                  EXPECT_EQ(l.msrp_path.port, 7394);
                  EXPECT_STREQ(l.msrp_path.session_id, "s1");
                  EXPECT_STREQ(l.msrp_path.transport, "tcp");
                  // A message line counts as a file transfer only when file attributes come with
                  // it; compare FileTransferOffer.
                  EXPECT_EQ(l.file_transfer, 0);
                }},
        PeerSdp{"SeveralMediaLinesActpassIpv6",
                "v=0\r\no=- 1 1 IN IP6 2001:db8::1\r\ns=-\r\nc=IN IP6 2001:db8::1\r\nt=0 0\r\n"
                "a=recvonly\r\n"
                "m=audio 49170 RTP/AVP 0 8 97\r\n"
                "a=rtpmap:97 iLBC/8000\r\n"
                "m=message 2855 TCP/TLS/MSRP *\r\n"
                "a=path:msrps://[2001:DB8::1]:2855/x/y=z+;tcp\r\n"
                "a=setup:actpass\r\n"
                "m=video 0 RTP/AVP 31\r\n",
                [](const dmx_app_sdp_container_type& c) {
                  EXPECT_EQ(c.connection.address.addr_type, DMX_SDP_ADDR_IPV6);
                  EXPECT_STREQ(c.connection.address.addr, "2001:db8::1");
                  // Here the direction stands before the first m= line, so it goes to the session
                  // attributes and not to the audio line.
                  EXPECT_EQ(c.sess_attr.dir, DMX_SDP_DIR_RECVONLY);
                  ASSERT_EQ(c.mlines.num_media_lines, 3);
                  EXPECT_EQ(L(c, 0).media.kind, DMX_SDP_MEDIA_AUDIO);
                  EXPECT_EQ(L(c, 0).media.protocol, DMX_SDP_PROTO_RTP_AVP);
                  // The format list is kept as one string and not split into numbers.
                  EXPECT_STREQ(L(c, 0).media.formats, "0 8 97");
                  // A missing a=setup shows in two ways, the role "not set" and a cleared present
                  // flag. Code that builds records by hand has to keep the two in step.
                  EXPECT_EQ(L(c, 0).setup.role, DMX_SDP_SETUP_NOT_SET);
                  EXPECT_EQ(L(c, 0).setup.present, 0);
                  const auto& m = L(c, 1);
                  EXPECT_EQ(m.media.protocol, DMX_SDP_PROTO_TCP_TLS_MSRP);
                  EXPECT_EQ(m.setup.role, DMX_SDP_SETUP_ACTPASS);
                  EXPECT_EQ(m.msrp_path.addr_type, DMX_SDP_ADDR_IPV6);
                  // The brackets are dropped and the peer's upper case is kept. Colons inside the
                  // brackets belong to the address; only the one after the closing bracket starts
                  // the port.
                  EXPECT_STREQ(m.msrp_path.host, "2001:DB8::1");
                  // The session id runs from the first slash after the port up to the semicolon,
                  // so a further slash, = and + are part of it.
                  EXPECT_STREQ(m.msrp_path.session_id, "x/y=z+");
                  // This line has no c= of its own, so the session's IPv6 address is filled in.
                  EXPECT_EQ(m.connection.address.addr_type, DMX_SDP_ADDR_IPV6);
                  EXPECT_EQ(L(c, 2).media.kind, DMX_SDP_MEDIA_VIDEO);
                  // Port 0, which in SDP marks a stream as not in use, is a valid number. The line
                  // is kept in its place, so indexes still match the order of the m= lines.
                  EXPECT_EQ(L(c, 2).media.port, 0);
                }},
        PeerSdp{"SeveralPathUrlsKeepTheLast",
                std::string(kHead) + "m=message 7394 TCP/MSRP *\r\n"
                    "a=path:msrp://relay.example.net:9000/r7;tcp  msrp://peer.example.com/p9;tcp;x=1\r\n",
                [](const dmx_app_sdp_container_type& c) {
                  // With several URLs in one a=path, the last is the peer's own end and the
                  // earlier ones are relays on the way, so only the last is kept. The two blanks
                  // between them count as one separator.
                  const auto& p = L(c).msrp_path;
                  EXPECT_STREQ(p.host, "peer.example.com");
                  EXPECT_EQ(p.addr_type, DMX_SDP_ADDR_HOST);
                  // The last URL has no port. The default must be used, and the relay's 9000 must
                  // not linger from the URL before it.
                  EXPECT_EQ(p.port, DMX_SDP_MSRP_DEFAULT_PORT);
                  EXPECT_STREQ(p.session_id, "p9");
                  // The transport ends at the next semicolon, so the extra parameter x=1 is left
                  // out.
                  EXPECT_STREQ(p.transport, "tcp");
                }},
        PeerSdp{"UnknownTypesAndAttributes",
                std::string(kHead) + "m=message 7394 tcp/msrp *\r\n"
                    "a=x-unknown:whatever value\r\n"
                    "a=accept-types:application/x-foo Message/CPIM text/*\r\n"
                    "a=ACCEPT-WRAPPED-TYPES: TEXT/PLAIN  image/PNG \r\n"
                    "a=Path:MSRP://user@203.0.113.9:7394/s1;TCP\r\n"
                    "a=inactive\r\n",
                [](const dmx_app_sdp_container_type& c) {
                  const auto& l = L(c);
                  // The peer wrote tcp/msrp in lower case; protocol words match whatever their
                  // case.
                  EXPECT_EQ(l.media.protocol, DMX_SDP_PROTO_TCP_MSRP);
                  // Three types are listed but only Message/CPIM has a code. The others are passed
                  // over without an error and take no slot, so the known one sits at index 0.
                  ASSERT_EQ(l.accept_types.count, 1);
                  EXPECT_EQ(l.accept_types.codes[0], DMX_SDP_CT_MESSAGE_CPIM);
                  // The text keeps the whole list as sent, including types without a code and the
                  // peer's own spelling.
                  EXPECT_STREQ(l.accept_types.text, "application/x-foo Message/CPIM text/*");
                  // The attribute name is in upper case, and there are blanks before, between and
                  // after the types. None of these blanks yields an empty entry.
                  ASSERT_EQ(l.accept_wrapped_types.count, 2);
                  EXPECT_EQ(l.accept_wrapped_types.codes[0], DMX_SDP_CT_TEXT_PLAIN);
                  EXPECT_EQ(l.accept_wrapped_types.codes[1], DMX_SDP_CT_IMAGE_PNG);
                  // The "user@" part in front of the host is skipped.
                  EXPECT_STREQ(l.msrp_path.host, "203.0.113.9");
                  // Unlike the scheme and the types, which are only matched, the transport is
                  // stored as text and so keeps its upper case.
                  EXPECT_STREQ(l.msrp_path.transport, "TCP");
                  // The a=inactive line is accepted, yet the direction is reported as absent.
                  EXPECT_EQ(l.direction.present, 0);
                }},
        PeerSdp{"LfLineEndsAndMediaLevelConnection",
                "v=0\no=- 5 6 IN IP4 198.51.100.1\ns=chat\nt=0 0\n"
                "m=message 9 TCP/MSRP *\nc=IN IP6 2001:db8::9\n"
                "a=path:msrp://[2001:db8::9]:9/abc;tcp\n"
                "m=message 10 TCP/MSRP *\nc=IN IP4 198.51.100.2\n",
                [](const dmx_app_sdp_container_type& c) {
                  // Lines may end in a bare LF as well as in CRLF.
                  EXPECT_STREQ(c.session_name.name, "chat");
                  // No session-level c=: the first media-level one stands in.
                  EXPECT_EQ(c.connection.present, 1);
                  EXPECT_EQ(c.connection.address.addr_type, DMX_SDP_ADDR_IPV6);
                  EXPECT_STREQ(c.connection.address.addr, "2001:db8::9");
                  ASSERT_EQ(c.mlines.num_media_lines, 2);
                  EXPECT_STREQ(L(c, 1).connection.address.addr, "198.51.100.2");
                  EXPECT_STREQ(L(c, 0).msrp_path.session_id, "abc");
                }},
        PeerSdp{"MediaConnectionOverridesSession",
                std::string(kHead) + "m=message 1 TCP/MSRP *\r\nc=IN IP4 192.0.2.77\r\n"
                    "m=message 2 TCP/MSRP *\r\n",
                [](const dmx_app_sdp_container_type& c) {
                  EXPECT_STREQ(c.connection.address.addr, "203.0.113.9");
                  EXPECT_STREQ(L(c, 0).connection.address.addr, "192.0.2.77");
                  EXPECT_STREQ(L(c, 1).connection.address.addr, "203.0.113.9");
                }},
        PeerSdp{"FileTransferOffer",
                Msrp("a=sendonly\r\n"
                     "a=file-selector:size:1024 hash:sha-1:72:24:5F:E8 "
                     "name:\"My%20%22photo%22 \xC3\xA9.png\" type:image/png\r\n"
                     "a=file-transfer-id:vBnG916bdberum2fFEABR2\r\n"
                     "a=file-disposition:render\r\n"
                     "a=file-date:creation:\"Mon, 15 May 2006 15:01:31 +0300\"\r\n"
                     "a=file-icon:cid:id2@alicepc.example.com\r\n"
                     "a=file-range:1-*\r\n"),
                [](const dmx_app_sdp_container_type& c) {
                  const auto& l = L(c);
                  // No attribute says "file transfer" outright; the flag follows from the file
                  // attributes on the line.
                  EXPECT_EQ(l.file_transfer, 1);
                  const auto& f = l.message_attr.file_attr;
                  EXPECT_EQ(f.present, 1);
                  EXPECT_EQ(f.num_of_file_selectors, 1);
                  // The percent codes are undone, %20 to a blank and %22 to a quote, while the raw
                  // UTF-8 bytes pass through unchanged. The hash that stands before the name in
                  // the selector does not keep the name from being read.
                  EXPECT_STREQ(f.selector.name, "My \"photo\" \xC3\xA9.png");
                  EXPECT_EQ(f.selector.type_code, DMX_SDP_CT_IMAGE_PNG);
                  EXPECT_STREQ(f.selector.type_text, "image/png");
                  EXPECT_EQ(f.selector.size, 1024U);
                  EXPECT_STREQ(f.transfer_id, "vBnG916bdberum2fFEABR2");
                  // Reading a transfer id sets both the flag and the value to 1; the id itself is
                  // only in the text field.
                  EXPECT_EQ(f.transfer_id_flag, 1U);
                  EXPECT_EQ(f.transfer_id_value, 1U);
                  EXPECT_STREQ(f.disposition, "render");
                  EXPECT_STREQ(f.icon_cid, "id2@alicepc.example.com");
                  // The start is stored as written. The open end becomes 0 and is not replaced by
                  // the file size of 1024.
                  EXPECT_EQ(f.start_offset, 1U);
                  EXPECT_EQ(f.end_offset, 0U);  // "*"
                  EXPECT_EQ(l.direction.dir, DMX_SDP_DIR_SENDONLY);
                }},
        PeerSdp{"FileTypeWithoutCodeKeepsText",
                Msrp("a=file-selector:type:video/MP4;codecs=\"avc1 mp4a\" size:18446744073709551615\r\n"
                     "a=file-range:501-1000\r\n"),
                [](const dmx_app_sdp_container_type& c) {
                  const auto& f = L(c).message_attr.file_attr;
                  // A type without a code does not make the selector fail, in contrast to a
                  // malformed one such as "image/".
                  EXPECT_EQ(f.selector.type_code, DMX_SDP_CT_UNKNOWN);
                  // The blank inside the quoted codecs value does not end the type. If it did, the
                  // text would be cut short and the size behind it would be lost.
                  EXPECT_STREQ(f.selector.type_text, "video/MP4;codecs=\"avc1 mp4a\"");
                  // 2^64 - 1, the largest size that fits; FileSizeOverflows sends one more.
                  EXPECT_EQ(f.selector.size, 18446744073709551615ULL);
                  EXPECT_STREQ(f.selector.name, "");
                  EXPECT_EQ(f.start_offset, 501U);
                  EXPECT_EQ(f.end_offset, 1000U);
                }},
        PeerSdp{"NoMediaLinesAndTrailingEmptyLines", std::string(kHead) + "\r\n\n",
                [](const dmx_app_sdp_container_type& c) {
                  // Empty lines are tolerated at the very end only; EmptyLineInside has one before
                  // an m= line and is refused.
                  EXPECT_EQ(c.mlines.num_media_lines, 0);
                  // Without media lines no array is made, so the pointer has to be tested, or the
                  // count, before it is used.
                  EXPECT_EQ(c.mlines.media_array, nullptr);
                }},
        PeerSdp{"SixteenMediaLines",
                [] {
                  // The lambda is called on the spot, so the table holds a finished string. Each
                  // line's port equals its index, which lets the check below see that the order
                  // was kept.
                  std::string sdp(kHead);
                  for (int i = 0; i < 16; ++i) sdp += "m=message " + std::to_string(i) + " TCP/MSRP *\r\n";
                  return sdp;
                }(),
                [](const dmx_app_sdp_container_type& c) {
                  // Sixteen lines is the most a record takes; SeventeenMediaLines goes one over.
                  ASSERT_EQ(c.mlines.num_media_lines, 16);
                  EXPECT_EQ(L(c, 15).media.port, 15);
                }}),
    [](const ::testing::TestParamInfo<PeerSdp>& tp) { return std::string(tp.param.name); });

// One refused text and the exact code it must give. The table uses SYNTAX for text that is not
// built from proper lines, NUMBER for digits that are malformed or overflow, VALUE for words or
// forms that are not accepted, and TOO_LONG for a field or a list past its bound.
struct RefusedSdp {
  const char* name;
  std::string text;
  int rc;
};

class SdpParseRefuses : public ::testing::TestWithParam<RefusedSdp> {};

TEST_P(SdpParseRefuses, PeerSdp) {
  Parsed p;
  Parse(GetParam().text, &p);
  // Not an assertion, so the record is still compared when the code is a different one.
  EXPECT_EQ(p.rc, GetParam().rc);
  // The record is left as it was given: zeroed, with no array to free.
  dmx_app_sdp_container_type zero;
  // Cleared with memset because memcmp also compares the padding between fields, which an
  // initializer need not set to zero.
  std::memset(&zero, 0, sizeof zero);
  EXPECT_EQ(std::memcmp(&p.c, &zero, sizeof zero), 0);
}

// Filler for cases that go just past a bound. Bounds differ by field, and fixed text counts too:
// "image/" plus Long(122) is 128 characters. FieldsFillingTheirBoundExactlyAreKept tests the
// accepting side for two fields.
std::string Long(size_t n) { return std::string(n, 'a'); }

// Each text is meant to have one defect, so that the code points to one rule. NulInsideText gives
// the length 7 explicitly; without it the string would stop at the NUL and the case would test
// "a=x" instead. RangeEndNotNumeric ends in the letter O, not in a zero.
INSTANTIATE_TEST_SUITE_P(
    Table, SdpParseRefuses,
    ::testing::Values(
        RefusedSdp{"NotSdp", "hello\r\n", DMX_SDP_ERR_SYNTAX},
        RefusedSdp{"UnknownLineType", std::string(kHead) + "x=1\r\n", DMX_SDP_ERR_SYNTAX},
        RefusedSdp{"LineWithoutType", std::string(kHead) + "[c<t=0 0\r\n", DMX_SDP_ERR_SYNTAX},
        RefusedSdp{"LoneCarriageReturn", std::string(kHead) + "a=x\ra=y\r\n", DMX_SDP_ERR_SYNTAX},
        RefusedSdp{"EmptyLineInside", std::string(kHead) + "\r\nm=message 1 TCP/MSRP *\r\n",
                   DMX_SDP_ERR_SYNTAX},
        RefusedSdp{"OnlyLineEnds", "\r\n\n", DMX_SDP_ERR_SYNTAX},
        RefusedSdp{"NulInsideText", std::string(kHead) + std::string("a=x\0y\r\n", 7),
                   DMX_SDP_ERR_SYNTAX},
        RefusedSdp{"Version1", "v=1\r\no=- 1 1 IN IP4 1.2.3.4\r\ns=-\r\nt=0 0\r\n",
                   DMX_SDP_ERR_VALUE},
        RefusedSdp{"OriginIdNotNumeric", "v=0\r\no=- 12a 1 IN IP4 1.2.3.4\r\ns=-\r\nt=0 0\r\n",
                   DMX_SDP_ERR_NUMBER},
        RefusedSdp{"OriginVersionOverflows",
                   "v=0\r\no=- 1 18446744073709551616 IN IP4 1.2.3.4\r\ns=-\r\nt=0 0\r\n",
                   DMX_SDP_ERR_NUMBER},
        RefusedSdp{"OriginAddressTooLong",
                   "v=0\r\no=- 1 1 IN IP4 " + Long(256) + "\r\ns=-\r\nt=0 0\r\n",
                   DMX_SDP_ERR_TOO_LONG},
        RefusedSdp{"AddressTypeUnknown", "v=0\r\no=- 1 1 IN IP5 1.2.3.4\r\ns=-\r\nt=0 0\r\n",
                   DMX_SDP_ERR_VALUE},
        RefusedSdp{"TimeNotNumeric", "v=0\r\no=- 1 1 IN IP4 1.2.3.4\r\ns=-\r\nt=now 0\r\n",
                   DMX_SDP_ERR_NUMBER},
        RefusedSdp{"PortNotNumeric", std::string(kHead) + "m=message 7x TCP/MSRP *\r\n",
                   DMX_SDP_ERR_NUMBER},
        RefusedSdp{"PortOverflows", std::string(kHead) + "m=message 65536 TCP/MSRP *\r\n",
                   DMX_SDP_ERR_NUMBER},
        RefusedSdp{"MediaWordTooLong",
                   std::string(kHead) + "m=" + Long(32) + " 1 TCP/MSRP *\r\n",
                   DMX_SDP_ERR_TOO_LONG},
        RefusedSdp{"SeventeenMediaLines",
                   [] {
                     std::string sdp(kHead);
                     // All lines are alike and valid on their own, so only their number can cause
                     // the refusal.
                     for (int i = 0; i < 17; ++i) sdp += "m=message 1 TCP/MSRP *\r\n";
                     return sdp;
                   }(),
                   DMX_SDP_ERR_TOO_LONG},
        RefusedSdp{"MaxSizeOverflows", Msrp("a=max-size:4294967296\r\n"), DMX_SDP_ERR_NUMBER},
        RefusedSdp{"MaxSizeSigned", Msrp("a=max-size:-1\r\n"), DMX_SDP_ERR_NUMBER},
        RefusedSdp{"PathSessionIdTooLong",
                   Msrp("a=path:msrp://h:1/" + Long(256) + ";tcp\r\n"), DMX_SDP_ERR_TOO_LONG},
        RefusedSdp{"PathHostTooLong", Msrp("a=path:msrp://" + Long(256) + ":1/s;tcp\r\n"),
                   DMX_SDP_ERR_TOO_LONG},
        RefusedSdp{"PathPortNotNumeric", Msrp("a=path:msrp://h:x1/s;tcp\r\n"),
                   DMX_SDP_ERR_NUMBER},
        RefusedSdp{"PathWithoutTransport", Msrp("a=path:msrp://h:1/s\r\n"), DMX_SDP_ERR_VALUE},
        RefusedSdp{"PathOtherScheme", Msrp("a=path:sip://h:1/s;tcp\r\n"), DMX_SDP_ERR_VALUE},
        RefusedSdp{"PathBadSessionId", Msrp("a=path:msrp://h:1/a%b;tcp\r\n"), DMX_SDP_ERR_VALUE},
        RefusedSdp{"PathUnclosedBracket", Msrp("a=path:msrp://[::1:1/s;tcp\r\n"),
                   DMX_SDP_ERR_VALUE},
        RefusedSdp{"SetupUnknown", Msrp("a=setup:sometimes\r\n"), DMX_SDP_ERR_VALUE},
        RefusedSdp{"TooManyKnownTypes",
                   Msrp("a=accept-types:" + [] {
                     std::string types;
                     // Repeats are not merged, so one type seventeen times fills seventeen places.
                     // The value is just 17 * 11 = 187 characters, which keeps this apart from
                     // TypesValueTooLong, where two types make 263.
                     for (int i = 0; i < 17; ++i) types += "text/plain ";
                     return types;
                   }() + "\r\n"),
                   DMX_SDP_ERR_TOO_LONG},
        RefusedSdp{"TypesValueTooLong",
                   Msrp("a=accept-types:text/plain application/" + Long(240) + "\r\n"),
                   DMX_SDP_ERR_TOO_LONG},
        RefusedSdp{"TypeWithoutSlash", Msrp("a=accept-types:text\r\n"), DMX_SDP_ERR_VALUE},
        RefusedSdp{"FeatureTooLong", Msrp("a=feature:" + Long(256) + "\r\n"),
                   DMX_SDP_ERR_TOO_LONG},
        RefusedSdp{"FileNameTooLong", Msrp("a=file-selector:name:\"" + Long(256) + "\"\r\n"),
                   DMX_SDP_ERR_TOO_LONG},
        RefusedSdp{"FileNameDecodesToLineEnd", Msrp("a=file-selector:name:\"a%0Db\"\r\n"),
                   DMX_SDP_ERR_VALUE},
        RefusedSdp{"FileNameDecodesToNul", Msrp("a=file-selector:name:\"a%00b\"\r\n"),
                   DMX_SDP_ERR_VALUE},
        RefusedSdp{"FileNameBadPercent", Msrp("a=file-selector:name:\"a%G1\"\r\n"),
                   DMX_SDP_ERR_VALUE},
        RefusedSdp{"FileNameUnquoted", Msrp("a=file-selector:name:a.txt\r\n"), DMX_SDP_ERR_VALUE},
        RefusedSdp{"FileNameUnclosedQuote", Msrp("a=file-selector:name:\"a b\r\n"),
                   DMX_SDP_ERR_VALUE},
        RefusedSdp{"FileTypeWithoutSubtype", Msrp("a=file-selector:type:image/\r\n"),
                   DMX_SDP_ERR_VALUE},
        RefusedSdp{"FileSizeNotNumeric", Msrp("a=file-selector:size:12k\r\n"),
                   DMX_SDP_ERR_NUMBER},
        RefusedSdp{"FileSizeOverflows", Msrp("a=file-selector:size:18446744073709551616\r\n"),
                   DMX_SDP_ERR_NUMBER},
        RefusedSdp{"FileTypeTooLong", Msrp("a=file-selector:type:image/" + Long(122) + "\r\n"),
                   DMX_SDP_ERR_TOO_LONG},
        RefusedSdp{"TransferIdTooLong", Msrp("a=file-transfer-id:" + Long(257) + "\r\n"),
                   DMX_SDP_ERR_TOO_LONG},
        RefusedSdp{"IconTooLong", Msrp("a=file-icon:cid:" + Long(129) + "\r\n"),
                   DMX_SDP_ERR_TOO_LONG},
        RefusedSdp{"RangeNotNumeric", Msrp("a=file-range:a-10\r\n"), DMX_SDP_ERR_NUMBER},
        RefusedSdp{"RangeEndNotNumeric", Msrp("a=file-range:1-1O\r\n"), DMX_SDP_ERR_NUMBER},
        RefusedSdp{"RangeWithoutDash", Msrp("a=file-range:10\r\n"), DMX_SDP_ERR_VALUE},
        RefusedSdp{"RangeOverflows", Msrp("a=file-range:1-18446744073709551616\r\n"),
                   DMX_SDP_ERR_NUMBER}),
    [](const ::testing::TestParamInfo<RefusedSdp>& tp) { return std::string(tp.param.name); });

TEST(SdpParse, FieldsFillingTheirBoundExactlyAreKept) {
  // 255 characters fit a 256-byte field; 256 were refused above.
  Parsed p;
  // The transfer id holds one character more than the session id: 256 fit here, and
  // TransferIdTooLong is refused with 257.
  Parse(Msrp("a=path:msrp://h:1/" + Long(255) + ";tcp\r\n"
             "a=file-transfer-id:" + Long(256) + "\r\n"),
        &p);
  ASSERT_EQ(p.rc, DMX_SDP_OK);
  // Comparing as strings also shows that a completely filled field is still terminated.
  EXPECT_EQ(std::string(p.line(0).msrp_path.session_id), Long(255));
  EXPECT_EQ(std::string(p.line(0).message_attr.file_attr.transfer_id), Long(256));
}

TEST(SdpParse, NullAndEmptyArgumentsAreRefused) {
  dmx_app_sdp_container_type c{};
  // Two separate ways to have no text: a good pointer with length 0, and a null pointer with a
  // length that claims 5 characters. Each must be refused by itself.
  dmx_app_sdp_text_type empty{"", 0};
  dmx_app_sdp_text_type no_text{nullptr, 5};
  // The 1 taken off is the array's closing NUL, which would otherwise count as part of the text.
  // This text is well formed, so in the first call the null record is the only reason to refuse.
  dmx_app_sdp_text_type ok{kHead, static_cast<uint16_t>(sizeof kHead - 1)};
  EXPECT_EQ(dmx_app_oa_parse_sdp(nullptr, &ok), DMX_SDP_ERR_ARGUMENT);
  EXPECT_EQ(dmx_app_oa_parse_sdp(&c, nullptr), DMX_SDP_ERR_ARGUMENT);
  EXPECT_EQ(dmx_app_oa_parse_sdp(&c, &empty), DMX_SDP_ERR_ARGUMENT);
  EXPECT_EQ(dmx_app_oa_parse_sdp(&c, &no_text), DMX_SDP_ERR_ARGUMENT);
}

TEST(SdpParse, OnlyTheGivenLengthIsRead) {
  // The length ends the text: a second SDP glued behind it is not seen.
  std::string text = Msrp("") + "garbage that is not SDP";
  // Points into text, which has to outlive the call. The given length ends at the last CRLF, and
  // no NUL stands there, so a reader that looked for one would run into the garbage and refuse the
  // whole.
  dmx_app_sdp_text_type in{text.data(), static_cast<uint16_t>(Msrp("").size())};
  Parsed p;
  // Calls the parser directly, since the length must differ from that of the string.
  p.rc = dmx_app_oa_parse_sdp(&p.c, &in);
  ASSERT_EQ(p.rc, DMX_SDP_OK);
  EXPECT_EQ(p.c.mlines.num_media_lines, 1);
}

}  // namespace
