// Generate, parse and compare: every field a session writes comes back, and
// writing the parsed record again gives the same text.
#include <gtest/gtest.h>

#include <string>

#include "sdp_test_util.h"

using namespace vansdp_test;

namespace {

// The count is asserted first so that the loop does not compare entries that only one side has.
// The assertion leaves this function only; the caller carries on with the other fields.
void ExpectSameTypes(const dmx_app_sdp_types_type& a, const dmx_app_sdp_types_type& b) {
  ASSERT_EQ(a.count, b.count);
  for (int i = 0; i < a.count; ++i) EXPECT_EQ(a.codes[i], b.codes[i]) << i;
}

// Takes the record that was written as a and the one read back as b. The order matters, because
// file_transfer is checked on b alone.
void ExpectSameLine(const dmx_app_sdp_media_line_type& a, const dmx_app_sdp_media_line_type& b) {
  EXPECT_EQ(a.media.present, b.media.present);
  EXPECT_EQ(a.media.kind, b.media.kind);
  EXPECT_EQ(a.media.port, b.media.port);
  EXPECT_EQ(a.media.port_flag, b.media.port_flag);
  EXPECT_EQ(a.media.protocol, b.media.protocol);
  ExpectSameTypes(a.accept_types, b.accept_types);
  ExpectSameTypes(a.accept_wrapped_types, b.accept_wrapped_types);
  EXPECT_EQ(a.max_size.present, b.max_size.present);
  // An absent size is not written, so its value has no way to come back.
  if (a.max_size.present) {
    EXPECT_EQ(a.max_size.value, b.max_size.value);
  }
  EXPECT_EQ(a.msrp_path.present, b.msrp_path.present);
  EXPECT_STREQ(a.msrp_path.host, b.msrp_path.host);
  EXPECT_EQ(a.msrp_path.addr_type, b.msrp_path.addr_type);
  EXPECT_EQ(a.msrp_path.port, b.msrp_path.port);
  EXPECT_STREQ(a.msrp_path.session_id, b.msrp_path.session_id);
  EXPECT_STREQ(a.msrp_path.transport, b.msrp_path.transport);
  EXPECT_EQ(a.setup.present, b.setup.present);
  EXPECT_EQ(a.setup.role, b.setup.role);
  EXPECT_EQ(a.direction.present, b.direction.present);
  EXPECT_EQ(a.direction.dir, b.direction.dir);
  EXPECT_EQ(a.gen_attr.msrp_cema.valid, b.gen_attr.msrp_cema.valid);
  EXPECT_EQ(a.gen_attr.feature.present, b.gen_attr.feature.present);
  EXPECT_STREQ(a.gen_attr.feature.token, b.gen_attr.feature.token);
  const auto& fa = a.message_attr.file_attr;
  const auto& fb = b.message_attr.file_attr;
  EXPECT_EQ(fa.present, fb.present);
  EXPECT_EQ(fa.num_of_file_selectors, fb.num_of_file_selectors);
  if (fa.num_of_file_selectors > 0) {
    EXPECT_STREQ(fa.selector.name, fb.selector.name);
    EXPECT_EQ(fa.selector.type_code, fb.selector.type_code);
    EXPECT_EQ(fa.selector.size, fb.selector.size);
    // The reader derives this flag from the file attributes, so it is held against 1 and not
    // against a.
    EXPECT_EQ(b.file_transfer, 1);
  }
  EXPECT_STREQ(fa.transfer_id, fb.transfer_id);
  EXPECT_EQ(fa.transfer_id_flag, fb.transfer_id_flag);
  EXPECT_EQ(fa.transfer_id_value, fb.transfer_id_value);
  EXPECT_STREQ(fa.icon_cid, fb.icon_cid);
  EXPECT_EQ(fa.start_offset, fb.start_offset);
  EXPECT_EQ(fa.end_offset, fb.end_offset);
}

// Holds a function and not a finished record, so each test builds a fresh one when it runs.
struct Case {
  const char* name;
  Sdp (*make)();
};

class SdpRoundTrip : public ::testing::TestWithParam<Case> {};

// Runs a record through writer, reader and writer again. The field checks show that the reader
// understood the text, and the final text comparison covers whatever the writer puts out,
// including the order of lines.
TEST_P(SdpRoundTrip, FieldsComeBack) {
  Sdp s = GetParam().make();
  std::string text;
  ASSERT_EQ(Generate(s.c, &text), DMX_SDP_OK);
  Parsed p;
  Parse(text, &p);
  ASSERT_EQ(p.rc, DMX_SDP_OK) << text;

  const dmx_app_sdp_container_type& a = s.c;
  const dmx_app_sdp_container_type& b = p.c;
  EXPECT_EQ(b.origin.present, 1);
  EXPECT_STREQ(a.origin.user_name, b.origin.user_name);
  EXPECT_EQ(a.origin.session_id, b.origin.session_id);
  EXPECT_EQ(a.origin.session_version, b.origin.session_version);
  EXPECT_STREQ(a.origin.net_type, b.origin.net_type);
  EXPECT_EQ(a.origin.address.addr_type, b.origin.address.addr_type);
  EXPECT_STREQ(a.origin.address.addr, b.origin.address.addr);
  EXPECT_STREQ(a.session_name.name, b.session_name.name);
  EXPECT_EQ(a.connection.present, b.connection.present);
  EXPECT_EQ(a.connection.address.addr_type, b.connection.address.addr_type);
  EXPECT_STREQ(a.connection.address.addr, b.connection.address.addr);
  EXPECT_EQ(a.time.start, b.time.start);
  EXPECT_EQ(a.time.stop, b.time.stop);
  EXPECT_EQ(a.sess_attr.dir, b.sess_attr.dir);
  // Has to stop on a mismatch, as the loop indexes both arrays by the count of a.
  ASSERT_EQ(a.mlines.num_media_lines, b.mlines.num_media_lines);
  for (int i = 0; i < a.mlines.num_media_lines; ++i) {
    SCOPED_TRACE(i);
    ExpectSameLine(a.mlines.media_array[i], b.mlines.media_array[i]);
    // The reader gives a line without its own c= the session's connection, so this is expected to
    // be 1 whatever a holds.
    EXPECT_EQ(b.mlines.media_array[i].connection.present, 1);
  }

  std::string again;
  ASSERT_EQ(Generate(p.c, &again), DMX_SDP_OK);
  EXPECT_EQ(again, text);
}

Sdp WithoutSetup() {
  // An answer made without a remote description: no a=setup, and parsing
  // gives "not set" with the present flag cleared.
  Sdp s = ChatOffer();
  // Clears the flag and the role together, because ExpectSameLine compares both.
  s.lines[0].setup = {0, DMX_SDP_SETUP_NOT_SET};
  return s;
}

Sdp HostNamePathAndSeveralLines() {
  Sdp s = GroupChatAnswer();
  dmx_app_sdp_media_line_type& l = s.AddLine();
  MsrpLine(&l, DMX_SDP_ADDR_HOST, "ue1.example.org", 2855, "h0st");
  // These come after MsrpLine so that they replace whatever it put into the line.
  l.media.protocol = DMX_SDP_PROTO_TCP_TLS_MSRP;
  l.setup = {1, DMX_SDP_SETUP_HOLDCONN};
  l.direction = {1, DMX_SDP_DIR_RECVONLY};
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SdpRoundTrip,
    ::testing::Values(Case{"ChatOffer", ChatOffer}, Case{"GroupChatAnswer", GroupChatAnswer},
                      Case{"FileTransferOffer", FileTransferOffer},
                      Case{"WithoutSetup", WithoutSetup},
                      Case{"HostNamePathAndSeveralLines", HostNamePathAndSeveralLines}),
    [](const ::testing::TestParamInfo<Case>& tp) { return std::string(tp.param.name); });

TEST(SdpRoundTrip, AnswerBuiltFromParsedOffer) {
  // What the file-transfer answer does: copy the peer's lines as parsed,
  // put in the local address and port, answer passive and receive only.
  Sdp offer = FileTransferOffer();
  std::string text;
  ASSERT_EQ(Generate(offer.c, &text), DMX_SDP_OK);
  Parsed remote;
  Parse(text, &remote);
  ASSERT_EQ(remote.rc, DMX_SDP_OK);

  Sdp answer;
  SessionPart(&answer, DMX_SDP_ADDR_IPV4, "192.0.2.200", 3913000009ULL);
  answer.c.sess_attr.dir = DMX_SDP_DIR_RECVONLY;
  dmx_app_sdp_media_line_type& l = answer.AddLine();
  // Copies the whole line, so the accepted types, the session id ft88 and the file attributes
  // carry over. What belongs to the peer's end has to be replaced afterwards, or the answer would
  // send its own address back to it.
  l = remote.line(0);
  // The port stands in the m= line and again in the path, and both must be changed together.
  l.media.port = 30000;
  l.msrp_path.port = 30000;
  VANSDP_SET(l.msrp_path.host, "192.0.2.200");
  l.setup = {1, DMX_SDP_SETUP_PASSIVE};
  l.direction = {1, DMX_SDP_DIR_RECVONLY};
  // Cleared because the copy brought the offer's value along; the reply has no a=msrp-cema line.
  l.gen_attr.msrp_cema.valid = 0;

  std::string reply;
  ASSERT_EQ(Generate(answer.c, &reply), DMX_SDP_OK);
  // The a=recvonly appears twice, once from the session attributes before the m= line and once
  // from the line itself. The file name was decoded by the reader to say "hi" 100%.jpg, and the
  // writer encodes it again, so %22 and %25 are back.
  EXPECT_EQ(reply,
            "v=0\r\n"
            "o=- 3913000009 3913000009 IN IP4 192.0.2.200\r\n"
            "s=-\r\n"
            "c=IN IP4 192.0.2.200\r\n"
            "t=0 0\r\n"
            "a=recvonly\r\n"
            "m=message 30000 TCP/MSRP *\r\n"
            "a=accept-types:*\r\n"
            "a=accept-wrapped-types:*\r\n"
            "a=path:msrp://192.0.2.200:30000/ft88;tcp\r\n"
            "a=setup:passive\r\n"
            "a=recvonly\r\n"
            "a=file-selector:name:\"say %22hi%22 100%25.jpg\" type:image/jpeg size:204800\r\n"
            "a=file-transfer-id:Zk3qP0aXw9LmB2cD4eF6gH8iJ1kL3mN5\r\n"
            "a=file-icon:cid:a1B2c3D4e5F6\r\n"
            "a=file-range:101-204800\r\n");
}

}  // namespace
