// Record builders shared by the SDP tests: the records the chat and
// file-transfer sessions fill, with fixed times so the text is exact.
#ifndef VANSDP_TEST_UTIL_H
#define VANSDP_TEST_UTIL_H

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dmx_app_sdp.h"
#include "zu_mem.h"

namespace vansdp_test {

inline void Set(char* dst, size_t cap, const std::string& v) {
  std::memset(dst, 0, cap);
  std::memcpy(dst, v.data(), v.size() < cap ? v.size() : cap - 1);
}
#define VANSDP_SET(field, value) ::vansdp_test::Set((field), sizeof(field), (value))

// A container and the media lines it points to, owned together.
struct Sdp {
  dmx_app_sdp_container_type c{};
  std::vector<dmx_app_sdp_media_line_type> lines;

  // Room for every line up front, so references from AddLine stay valid.
  Sdp() { lines.reserve(DMX_SDP_MAX_MEDIA_LINES); }
  Sdp(const Sdp& o) : c(o.c), lines(o.lines) {
    lines.reserve(DMX_SDP_MAX_MEDIA_LINES);
    c.mlines.media_array = lines.empty() ? nullptr : lines.data();
  }
  Sdp& operator=(const Sdp&) = delete;

  dmx_app_sdp_media_line_type& AddLine() {
    lines.emplace_back();
    c.mlines.num_media_lines = static_cast<uint16_t>(lines.size());
    c.mlines.media_array = lines.data();
    return lines.back();
  }
};

inline void SessionPart(Sdp* s, uint8_t type, const std::string& addr, uint64_t time) {
  dmx_app_sdp_container_type& c = s->c;
  c.origin.present = 1;
  VANSDP_SET(c.origin.user_name, "-");
  c.origin.session_id = time;
  c.origin.session_version = time;
  VANSDP_SET(c.origin.net_type, "IN");
  c.origin.address.addr_type = type;
  VANSDP_SET(c.origin.address.addr, addr);
  c.session_name.present = 1;
  VANSDP_SET(c.session_name.name, "-");
  c.connection.present = 1;
  c.connection.address.addr_type = type;
  VANSDP_SET(c.connection.address.addr, addr);
  c.time.present = 1;
}

inline void MsrpLine(dmx_app_sdp_media_line_type* l, uint8_t type, const std::string& host,
                     uint16_t port, const std::string& session_id) {
  l->media.present = 1;
  l->media.kind = DMX_SDP_MEDIA_MESSAGE;
  l->media.port = port;
  l->media.port_flag = 1;
  l->media.protocol = DMX_SDP_PROTO_TCP_MSRP;
  l->msrp_path.present = 1;
  VANSDP_SET(l->msrp_path.host, host);
  l->msrp_path.addr_type = type;
  l->msrp_path.port = port;
  VANSDP_SET(l->msrp_path.session_id, session_id);
  VANSDP_SET(l->msrp_path.transport, "tcp");
}

inline void Types(dmx_app_sdp_types_type* t, std::initializer_list<uint8_t> codes) {
  t->present = 1;
  t->valid = 1;
  t->count = 0;
  for (uint8_t c : codes) t->codes[t->count++] = c;
}

// One-to-one chat offer: active, text/plain and IMDN, MaxSize1to1.
inline Sdp ChatOffer() {
  Sdp s;
  SessionPart(&s, DMX_SDP_ADDR_IPV4, "192.0.2.10", 3913000001ULL);
  dmx_app_sdp_media_line_type& l = s.AddLine();
  MsrpLine(&l, DMX_SDP_ADDR_IPV4, "192.0.2.10", 20000, "a1b2c3d4");
  l.setup = {1, DMX_SDP_SETUP_ACTIVE};
  l.max_size = {1, 1048576};
  Types(&l.accept_types, {DMX_SDP_CT_TEXT_PLAIN, DMX_SDP_CT_IMDN});
  return s;
}

// Group chat answer over IPv6: passive, any type, closed-group-chat token.
inline Sdp GroupChatAnswer() {
  Sdp s;
  SessionPart(&s, DMX_SDP_ADDR_IPV6, "2001:db8::5", 3913000002ULL);
  dmx_app_sdp_media_line_type& l = s.AddLine();
  MsrpLine(&l, DMX_SDP_ADDR_IPV6, "2001:db8::5", 20002, "peer-Sess_01");
  l.setup = {1, DMX_SDP_SETUP_PASSIVE};
  l.max_size = {1, 65536};
  Types(&l.accept_types, {DMX_SDP_CT_ANY});
  l.gen_attr.feature.present = 1;
  VANSDP_SET(l.gen_attr.feature.token,
             "org.3gpp.urn%3Aurn-7%3A3gpp-application.ims.iari.rcs.closedgroupchat");
  return s;
}

// File-transfer offer resuming at byte 101, with icon and CEMA.
inline Sdp FileTransferOffer() {
  Sdp s;
  SessionPart(&s, DMX_SDP_ADDR_IPV4, "198.51.100.7", 3913000003ULL);
  s.c.sess_attr.dir = DMX_SDP_DIR_SENDONLY;
  dmx_app_sdp_media_line_type& l = s.AddLine();
  MsrpLine(&l, DMX_SDP_ADDR_IPV4, "198.51.100.7", 20004, "ft88");
  l.direction = {1, DMX_SDP_DIR_SENDONLY};
  l.gen_attr.msrp_cema.valid = 1;
  Types(&l.accept_types, {DMX_SDP_CT_ANY});
  Types(&l.accept_wrapped_types, {DMX_SDP_CT_ANY});
  l.setup = {1, DMX_SDP_SETUP_ACTIVE};
  l.max_size = {0, 10240};  // not marked present: not written
  dmx_app_sdp_file_attr_type& f = l.message_attr.file_attr;
  f.present = 1;
  f.num_of_file_selectors = 1;
  VANSDP_SET(f.selector.name, "say \"hi\" 100%.jpg");
  f.selector.type_code = DMX_SDP_CT_IMAGE_JPEG;
  f.selector.size = 204800;
  VANSDP_SET(f.transfer_id, "Zk3qP0aXw9LmB2cD4eF6gH8iJ1kL3mN5");
  f.transfer_id_flag = 1;
  f.transfer_id_value = 1;
  VANSDP_SET(f.icon_cid, "a1B2c3D4e5F6");
  f.start_offset = 101;
  f.end_offset = 204800;
  return s;
}

inline int Generate(const dmx_app_sdp_container_type& c, std::string* text, uint16_t size = DMX_SDP_DEFAULT_BUFFER) {
  std::vector<char> buffer(size, 'x');
  dmx_app_sdp_buffer_type out{buffer.data(), size};
  int rc = dmx_app_oa_generate_sdp(&c, &out);
  text->assign(rc == 0 ? std::string(buffer.data(), out.length) : std::string());
  return rc;
}

// A parsed container that frees its media lines.
struct Parsed {
  dmx_app_sdp_container_type c{};
  int rc = -1;
  // Zeroed bytewise, padding included, so a test can compare the whole record.
  Parsed() { std::memset(&c, 0, sizeof c); }
  Parsed(const Parsed&) = delete;
  Parsed& operator=(const Parsed&) = delete;
  ~Parsed() { __free(c.mlines.media_array); }
  const dmx_app_sdp_media_line_type& line(int i) const { return c.mlines.media_array[i]; }
};

inline void Parse(const std::string& text, Parsed* p) {
  dmx_app_sdp_text_type in{text.data(), static_cast<uint16_t>(text.size())};
  p->rc = dmx_app_oa_parse_sdp(&p->c, &in);
}

}  // namespace vansdp_test

#endif
