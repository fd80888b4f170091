// dmx_app_oa_parse_sdp: osip2 splits the received text into lines and
// fields; the values of the lines and attributes are checked and copied here.
// The text comes from a peer, so every copy is bounded, every number checked,
// and the record is filled only when the whole SDP was accepted.
#include <cstring>
#include <string>
#include <vector>

#include "dmx_app_sdp.h"
#include "osip_sdp.h"
#include "sdp_values.h"
#include "zu_log.h"
#include "zu_mem.h"

namespace vansdp {
namespace {

// Rewrites the received text in the one form handed to osip2: every line
// "<letter>=<value>" ended by CRLF. Bare LF line ends are accepted, trailing
// empty lines dropped. osip2's parser reads past the end of its input on some
// malformed line structures (a lone CR, a line without "x="), so those are
// refused here, before it sees them. A NUL inside the given length is not SDP.
bool Canonical(const char* text, size_t n, std::string* out) {
  std::string_view rest(text, n);
  while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) {
    rest.remove_suffix(1);
  }
  // A text made of line ends alone has no SDP line and is refused.
  if (rest.empty()) return false;
  out->reserve(rest.size() + rest.size() / 8 + 2);
  while (!rest.empty()) {
    size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // An empty line between two others fails the size test here; only the trailing ones were
    // dropped above.
    if (line.size() < 2 || line[0] < 'a' || line[0] > 'z' || line[1] != '=') return false;
    // One CR before the LF is already gone, so a CR found now stands inside the line. The explicit
    // length 2 makes the NUL part of the search set.
    if (line.find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos) return false;
    out->append(line).append("\r\n");
  }
  return true;
}

// A string_view must not be built from a null pointer, so a field that osip2 left unset becomes an
// empty view.
std::string_view Text(const char* p) { return p != nullptr ? std::string_view(p) : std::string_view(); }

// Serves both the session's c= line and a media line's own. The present flag is set last, so a
// refused line does not count as present.
int ReadConnection(const sdp_connection_t* in, dmx_app_sdp_connection_type* out) {
  if (in == nullptr || in->c_nettype == nullptr || in->c_addrtype == nullptr ||
      in->c_addr == nullptr) {
    return DMX_SDP_ERR_SYNTAX;
  }
  if (!ParseAddrType(in->c_addrtype, &out->address.addr_type)) return DMX_SDP_ERR_VALUE;
  if (!CopyText(out->net_type, Text(in->c_nettype)) ||
      !CopyText(out->address.addr, Text(in->c_addr))) {
    return DMX_SDP_ERR_TOO_LONG;
  }
  out->present = 1;
  return DMX_SDP_OK;
}

int ReadSession(sdp_message_t* m, dmx_app_sdp_container_type* c) {
  // A missing v= line reads as empty text and is refused here as well.
  if (Text(sdp_message_v_version_get(m)) != "0") return DMX_SDP_ERR_VALUE;
  c->version = 0;

  dmx_app_sdp_origin_type& o = c->origin;
  const char* user = sdp_message_o_username_get(m);
  const char* id = sdp_message_o_sess_id_get(m);
  const char* version = sdp_message_o_sess_version_get(m);
  const char* net = sdp_message_o_nettype_get(m);
  const char* type = sdp_message_o_addrtype_get(m);
  const char* addr = sdp_message_o_addr_get(m);
  if (user == nullptr || id == nullptr || version == nullptr || net == nullptr ||
      type == nullptr || addr == nullptr) {
    return DMX_SDP_ERR_SYNTAX;
  }
  // Both ids must be plain decimals that fit 64 bits; text such as "12a" ends the parse with the
  // number error.
  if (!ParseU64(id, &o.session_id) || !ParseU64(version, &o.session_version)) {
    return DMX_SDP_ERR_NUMBER;
  }
  if (!ParseAddrType(type, &o.address.addr_type)) return DMX_SDP_ERR_VALUE;
  if (!CopyText(o.user_name, Text(user)) || !CopyText(o.net_type, Text(net)) ||
      !CopyText(o.address.addr, Text(addr))) {
    return DMX_SDP_ERR_TOO_LONG;
  }
  o.present = 1;

  if (const char* name = sdp_message_s_name_get(m)) {
    if (!CopyText(c->session_name.name, Text(name))) return DMX_SDP_ERR_TOO_LONG;
    c->session_name.present = 1;
  }
  if (m->c_connection != nullptr) {
    int rc = ReadConnection(m->c_connection, &c->connection);
    if (rc != DMX_SDP_OK) return rc;
  }
  // Only the first t= line is read. A start without a stop gives an empty view, which ParseU64
  // refuses.
  if (const char* start = sdp_message_t_start_time_get(m, 0)) {
    if (!ParseU64(start, &c->time.start) ||
        !ParseU64(Text(sdp_message_t_stop_time_get(m, 0)), &c->time.stop)) {
      return DMX_SDP_ERR_NUMBER;
    }
    c->time.present = 1;
  }
  // Position -1 asks osip2 for the session-level attributes. Directions alone are used here, and
  // the last one wins.
  for (int i = 0; const char* field = sdp_message_a_att_field_get(m, -1, i); ++i) {
    uint8_t dir = DirectionOf(field);
    if (dir != DMX_SDP_DIR_NONE) c->sess_attr.dir = dir;
  }
  return DMX_SDP_OK;
}

// Logs the attribute a refusal came from; the peer's value itself is not
// logged, and the name is cut so that a long one cannot flood the log.
int Refuse(int rc, std::string_view what) {
  zuLogModuleEventSimple(ZU_LOG_ALERT, ZU_MOD_PLATFORM, __FILE__, __LINE__,
                         "SDP refused: bad %s (error %d)", what.substr(0, 40), rc);
  // The code comes back unchanged, so a caller can log and return in one statement.
  return rc;
}

// Matches one attribute by name, ignoring case, and stores its checked value in the media record.
// When an attribute is repeated, the later values replace the earlier ones. A result other than 0
// makes ReadMediaLine refuse the whole SDP, while an unknown name returns 0 and changes nothing.
int ReadAttribute(std::string_view name, std::string_view value, bool has_value,
                  dmx_app_sdp_media_line_type* l) {
  int rc = DMX_SDP_OK;
  dmx_app_sdp_file_attr_type& f = l->message_attr.file_attr;
  if (EqualsNoCase(name, "accept-types")) {
    // ParseTypes resets the count but not the codes behind it, so the record is cleared first in
    // case the line repeats the attribute.
    l->accept_types = {};
    rc = ParseTypes(value, &l->accept_types);
  } else if (EqualsNoCase(name, "accept-wrapped-types")) {
    l->accept_wrapped_types = {};
    rc = ParseTypes(value, &l->accept_wrapped_types);
  } else if (EqualsNoCase(name, "max-size")) {
    if (!ParseU32(Trim(value), &l->max_size.value)) return DMX_SDP_ERR_NUMBER;
    l->max_size.present = 1;
  } else if (EqualsNoCase(name, "path")) {
    int urls = 0;
    rc = ParsePath(value, &l->msrp_path, &urls);
    if (rc == DMX_SDP_OK && urls > 1) {
      zuLogModuleEventSimple(ZU_LOG_ALERT, ZU_MOD_PLATFORM, __FILE__, __LINE__,
                             "SDP path of %d URLs: relays are not supported, using the last",
                             urls);
    }
  } else if (EqualsNoCase(name, "setup")) {
    rc = ParseSetup(value, &l->setup.role);
    l->setup.present = rc == DMX_SDP_OK ? 1 : 0;
  } else if (uint8_t dir = DirectionOf(name); dir != DMX_SDP_DIR_NONE) {
    l->direction.present = 1;
    l->direction.dir = dir;
  } else if (EqualsNoCase(name, "msrp-cema")) {
    l->gen_attr.msrp_cema.valid = 1;
  } else if (EqualsNoCase(name, "feature")) {
    std::string_view token = Trim(value);
    if (!IsWord(token)) return DMX_SDP_ERR_VALUE;
    if (!CopyText(l->gen_attr.feature.token, token)) return DMX_SDP_ERR_TOO_LONG;
    l->gen_attr.feature.present = 1;
  } else if (EqualsNoCase(name, "file-selector")) {
    // A bare a=file-selector still marks the line as a file transfer; its selector is then left
    // unfilled.
    if (has_value) rc = ParseFileSelector(value, &f.selector);
    if (rc == DMX_SDP_OK) {
      f.present = 1;
      f.num_of_file_selectors = 1;
      l->file_transfer = 1;
    }
  } else if (EqualsNoCase(name, "file-transfer-id")) {
    std::string_view id = Trim(value);
    if (!IsToken(id)) return DMX_SDP_ERR_VALUE;
    if (!CopyText(f.transfer_id, id)) return DMX_SDP_ERR_TOO_LONG;
    f.transfer_id_flag = 1;
    f.transfer_id_value = 1;
  } else if (EqualsNoCase(name, "file-icon")) {
    // Only a reference to a body part ("cid:") can be resolved; other URIs
    // are left unused.
    std::string_view icon = Trim(value);
    // More than 4 characters means that an id follows the prefix; a bare "cid:" is passed over
    // like other URIs.
    if (icon.size() > 4 && EqualsNoCase(icon.substr(0, 4), "cid:")) {
      std::string_view cid = icon.substr(4);
      if (!IsWord(cid)) return DMX_SDP_ERR_VALUE;
      if (!CopyText(f.icon_cid, cid)) return DMX_SDP_ERR_TOO_LONG;
    }
  } else if (EqualsNoCase(name, "file-range")) {
    rc = ParseFileRange(value, &f.start_offset, &f.end_offset);
  } else if (EqualsNoCase(name, "file-disposition")) {
    std::string_view d = Trim(value);
    if (!IsToken(d)) return DMX_SDP_ERR_VALUE;
    if (!CopyText(f.disposition, d)) return DMX_SDP_ERR_TOO_LONG;
  }
  // Any other attribute is not used.
  return rc;
}

// Fills one zeroed media record: first the m= fields, then the connection, then the attributes.
// ReadSession must have run before, because the session's connection is the fallback for a line
// without its own.
int ReadMediaLine(sdp_message_t* m, int pos, const dmx_app_sdp_container_type& session,
                  dmx_app_sdp_media_line_type* l) {
  dmx_app_sdp_media_type& md = l->media;
  std::string_view kind = Text(sdp_message_m_media_get(m, pos));
  std::string_view port = Text(sdp_message_m_port_get(m, pos));
  std::string_view proto = Text(sdp_message_m_proto_get(m, pos));
  if (kind.empty() || port.empty() || proto.empty()) return DMX_SDP_ERR_SYNTAX;
  md.present = 1;
  md.port_flag = 1;
  md.kind = MediaKindOf(kind);
  // A known media word is stored as its code only; the text is kept just for words without a code.
  if (md.kind == DMX_SDP_MEDIA_OTHER && !CopyText(md.kind_text, kind)) {
    return Refuse(DMX_SDP_ERR_TOO_LONG, "media");
  }
  md.protocol = ProtocolOf(proto);
  if (md.protocol == DMX_SDP_PROTO_OTHER && !CopyText(md.protocol_text, proto)) {
    return Refuse(DMX_SDP_ERR_TOO_LONG, "protocol");
  }
  if (!ParseU16(port, &md.port)) return Refuse(DMX_SDP_ERR_NUMBER, "port");
  std::string formats;
  // Joins the formats with single blanks, so "0", "8" and "101" become "0 8 101". The size test
  // inside the loop stops a long list early instead of collecting all of it first.
  for (int i = 0; const char* p = sdp_message_m_payload_get(m, pos, i); ++i) {
    if (i > 0) formats.push_back(' ');
    formats.append(p);
    if (formats.size() >= sizeof md.formats) return Refuse(DMX_SDP_ERR_TOO_LONG, "formats");
  }
  if (!CopyText(md.formats, formats)) return Refuse(DMX_SDP_ERR_TOO_LONG, "formats");

  // In a zeroed record role 0 would mean active, so the role is set to "not set" before the
  // attributes are read; a=setup then overwrites it.
  l->setup.role = DMX_SDP_SETUP_NOT_SET;
  l->setup.present = 0;
  if (sdp_connection_t* conn = sdp_message_connection_get(m, pos, 0)) {
    int rc = ReadConnection(conn, &l->connection);
    if (rc != DMX_SDP_OK) return Refuse(rc, "c= line");
  } else {
    // Copied with its present flag, so without a session-level c= the line's connection stays
    // marked absent.
    l->connection = session.connection;
  }

  for (int i = 0; sdp_attribute_t* a = sdp_message_attribute_get(m, pos, i); ++i) {
    if (a->a_att_field == nullptr) continue;
    std::string_view name = a->a_att_field;
    // Text() makes a missing value and an empty one look alike, so the difference is passed on
    // separately.
    int rc = ReadAttribute(name, Text(a->a_att_value), a->a_att_value != nullptr, l);
    if (rc != DMX_SDP_OK) return Refuse(rc, name);
  }
  return DMX_SDP_OK;
}

// Runs the steps in a fixed order: canonical text, osip2, session part, media lines, then the
// output array. Everything is collected in locals and copied to the caller's record at the end, so
// each refusal on the way leaves that record untouched.
int Parse(dmx_app_sdp_container_type* out, const dmx_app_sdp_text_type& in) {
  std::string text;
  if (!Canonical(in.text, in.length, &text)) return Refuse(DMX_SDP_ERR_SYNTAX, "line structure");
  // Owns the message until this function returns. The pointers read from it end with it, which is
  // why the readers copy text into the records.
  OsipSdp sdp;
  if (!sdp) return DMX_SDP_ERR_MEMORY;
  if (sdp_message_parse(sdp.get(), text.c_str()) != 0) return Refuse(DMX_SDP_ERR_SYNTAX, "text");

  dmx_app_sdp_container_type c{};
  int rc = ReadSession(sdp.get(), &c);
  if (rc != DMX_SDP_OK) return Refuse(rc, "session part");

  int count = 0;
  // With two m= lines the loop passes positions 0 and 1 and ends with count 2. A 17th line is
  // refused before any media record is allocated.
  while (!sdp_message_endof_media(sdp.get(), count)) {
    if (++count > DMX_SDP_MAX_MEDIA_LINES) return Refuse(DMX_SDP_ERR_TOO_LONG, "m= count");
  }
  // The vector zeroes its elements, and ReadMediaLine relies on that for the fields it does not
  // set.
  std::vector<dmx_app_sdp_media_line_type> lines(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    if ((rc = ReadMediaLine(sdp.get(), i, c, &lines[static_cast<size_t>(i)])) != DMX_SDP_OK) {
      return rc;
    }
  }
  // Without a session-level c= the first media-level one stands for the session.
  if (!c.connection.present) {
    for (const dmx_app_sdp_media_line_type& l : lines) {
      if (l.connection.present) {
        c.connection = l.connection;
        break;
      }
    }
  }

  // This is the last step that can fail, so no later error path has to free the array. With no m=
  // line the pointer stays null and the count 0.
  if (count > 0) {
    size_t bytes = lines.size() * sizeof(dmx_app_sdp_media_line_type);
    auto* array = static_cast<dmx_app_sdp_media_line_type*>(__malloc(bytes));
    if (array == nullptr) return DMX_SDP_ERR_MEMORY;
    std::memcpy(array, lines.data(), bytes);
    c.mlines.media_array = array;
    c.mlines.num_media_lines = static_cast<uint16_t>(count);
  }
  *out = c;
  return DMX_SDP_OK;
}

}  // namespace
}  // namespace vansdp

// Success overwrites the whole record, including media_array, so the caller must not pass one that
// still owns an array.
extern "C" int dmx_app_oa_parse_sdp(dmx_app_sdp_container_type* c, const dmx_app_sdp_text_type* in) {
  if (c == nullptr || in == nullptr || in->text == nullptr || in->length == 0) {
    return DMX_SDP_ERR_ARGUMENT;
  }
  return vansdp::Parse(c, *in);
}
