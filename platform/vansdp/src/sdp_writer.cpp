// dmx_app_oa_generate_sdp: the record becomes an osip2 SDP message, whose
// text osip2 writes with CRLF line ends. Every text taken from the record is
// checked before it goes into a line, so a record filled from untrusted input
// cannot inject lines or break the grammar; attribute values are formatted
// here (sdp_values.cpp).
#include <cstring>
#include <string>
#include <vector>

#include "dmx_app_sdp.h"
#include "osip_sdp.h"
#include "sdp_values.h"
#include "zu_log.h"
#include "zu_time.h"

namespace vansdp {
namespace {

// Copies handed to one osip2 setter. They are freed here unless the setter
// took them (Release after it succeeded).
class Copies {
 public:
  Copies() = default;
  Copies(const Copies&) = delete;
  Copies& operator=(const Copies&) = delete;
  // Frees whatever is still listed, so an early return after a failed copy or a failed setter
  // needs no cleanup of its own.
  ~Copies() {
    for (char* p : list_) osip_free(p);
  }
  // A failed copy only clears ok_. Callers make all their copies first and test ok() once, before
  // any pointer reaches the setter.
  char* operator()(std::string_view v) {
    char* p = OsipCopy(v);
    if (p == nullptr) ok_ = false;
    list_.push_back(p);
    return p;
  }
  bool ok() const { return ok_; }
  // Forgets the pointers without freeing them. Calling it before the setter has succeeded would
  // leak them; leaving it out afterwards would free strings the message now owns.
  void Release() { list_.clear(); }

 private:
  std::vector<char*> list_;
  bool ok_ = true;
};

// Position -1 puts the attribute at session level, 0 and up under that media line. A null value
// writes the bare form "a=name", as the direction words and msrp-cema need.
int AddAttribute(sdp_message_t* m, int pos, std::string_view name, const std::string* value) {
  Copies cp;
  char* n = cp(name);
  char* v = value != nullptr ? cp(*value) : nullptr;
  if (!cp.ok()) return DMX_SDP_ERR_MEMORY;
  if (sdp_message_a_attribute_add(m, pos, n, v) != 0) return DMX_SDP_ERR_MEMORY;
  cp.Release();
  return DMX_SDP_OK;
}

// Takes literals, words and temporary strings. A plain nullptr argument still resolves to the
// pointer overload above, so it means "no value" and never reaches this one.
int AddAttribute(sdp_message_t* m, int pos, std::string_view name, std::string_view value) {
  std::string v(value);
  return AddAttribute(m, pos, name, &v);
}

std::string_view NetType(const char (&field)[DMX_SDP_NET_TYPE_SIZE]) {
  std::string_view v = FieldText(field);
  return v.empty() ? std::string_view("IN") : v;
}

// Checks the origin, name and direction before writing anything, then adds the v, o, s, c and t
// lines and a direction attribute. A bad connection is only found after the first three are in the
// message, so on error the caller must drop the message.
int WriteSession(const dmx_app_sdp_container_type& c, sdp_message_t* m) {
  const dmx_app_sdp_origin_type& o = c.origin;
  std::string_view user = FieldText(o.user_name);
  if (user.empty()) user = "-";
  std::string_view addr = FieldText(o.address.addr);
  const char* addr_type = AddrTypeWord(o.address.addr_type);
  // IsWord also refuses an empty text, so the user name and network type pass only because their
  // defaults were put in first.
  if (!IsWord(user) || !IsWord(NetType(o.net_type)) || !IsWord(addr) || addr_type == nullptr) {
    return DMX_SDP_ERR_VALUE;
  }
  // Session id and version come from the platform clock unless the caller
  // gave them, so that tests on a virtual clock see fixed numbers.
  uint64_t now = zuDplGetTimeInSeconds();
  // Each number falls back on its own: id 7 with version 0 gives 7 and the current time in
  // seconds.
  uint64_t id = o.session_id != 0 ? o.session_id : now;
  uint64_t version = o.session_version != 0 ? o.session_version : now;

  std::string_view name = c.session_name.present ? FieldText(c.session_name.name) : "";
  if (name.empty()) name = "-";
  if (!IsLineText(name)) return DMX_SDP_ERR_VALUE;
  // Range check made here because DirectionWord's result is used further down without a null test.
  if (c.sess_attr.dir > DMX_SDP_DIR_SENDRECV) return DMX_SDP_ERR_VALUE;

  {
    Copies cp;
    char* v = cp("0");
    // The short circuit keeps the setter from being called with a missing copy. Each block has its
    // own Copies, so ownership passes over one setter at a time.
    if (!cp.ok() || sdp_message_v_version_set(m, v) != 0) return DMX_SDP_ERR_MEMORY;
    cp.Release();
  }
  {
    Copies cp;
    char* a = cp(user);
    char* b = cp(std::to_string(id));
    char* d = cp(std::to_string(version));
    char* e = cp(NetType(o.net_type));
    char* f = cp(addr_type);
    char* g = cp(addr);
    if (!cp.ok() || sdp_message_o_origin_set(m, a, b, d, e, f, g) != 0) return DMX_SDP_ERR_MEMORY;
    cp.Release();
  }
  {
    Copies cp;
    char* v = cp(name);
    if (!cp.ok() || sdp_message_s_name_set(m, v) != 0) return DMX_SDP_ERR_MEMORY;
    cp.Release();
  }
  if (c.connection.present) {
    std::string_view caddr = FieldText(c.connection.address.addr);
    const char* ctype = AddrTypeWord(c.connection.address.addr_type);
    if (!IsWord(caddr) || ctype == nullptr || !IsWord(NetType(c.connection.net_type))) {
      return DMX_SDP_ERR_VALUE;
    }
    Copies cp;
    char* a = cp(NetType(c.connection.net_type));
    char* b = cp(ctype);
    char* d = cp(caddr);
    // -1 makes this the session's own connection line; the two null arguments are the multicast
    // TTL and address count, which are left out.
    if (!cp.ok() || sdp_message_c_connection_add(m, -1, a, b, d, nullptr, nullptr) != 0) {
      return DMX_SDP_ERR_MEMORY;
    }
    cp.Release();
  }
  {
    // SDP requires a time line, so one is written even without a time in the record; "0 0" stands
    // for a session with no set start or end.
    uint64_t start = c.time.present ? c.time.start : 0;
    uint64_t stop = c.time.present ? c.time.stop : 0;
    Copies cp;
    char* a = cp(std::to_string(start));
    char* b = cp(std::to_string(stop));
    if (!cp.ok() || sdp_message_t_time_descr_add(m, a, b) != 0) return DMX_SDP_ERR_MEMORY;
    cp.Release();
  }
  if (c.sess_attr.dir != DMX_SDP_DIR_NONE) {
    return AddAttribute(m, -1, DirectionWord(c.sess_attr.dir), nullptr);
  }
  return DMX_SDP_OK;
}

// Adds one media line and its attributes. pos must be the index the new line gets in the message,
// since the formats and attributes are attached through it.
int WriteMediaLine(const dmx_app_sdp_media_line_type& l, int pos, sdp_message_t* m) {
  const dmx_app_sdp_media_type& md = l.media;
  // The free text counts only for the OTHER code; with a known code it is ignored and the table
  // word is used. A code without a word is refused.
  std::string_view kind = md.kind == DMX_SDP_MEDIA_OTHER ? FieldText(md.kind_text)
                                                         : std::string_view();
  if (md.kind != DMX_SDP_MEDIA_OTHER) {
    const char* w = MediaWord(md.kind);
    if (w == nullptr) return DMX_SDP_ERR_VALUE;
    kind = w;
  }
  std::string_view proto = md.protocol == DMX_SDP_PROTO_OTHER ? FieldText(md.protocol_text)
                                                              : std::string_view();
  if (md.protocol != DMX_SDP_PROTO_OTHER) {
    const char* w = ProtocolWord(md.protocol);
    if (w == nullptr) return DMX_SDP_ERR_VALUE;
    proto = w;
  }
  if (!IsWord(kind) || !IsWord(proto)) return DMX_SDP_ERR_VALUE;
  std::string_view formats = FieldText(md.formats);
  if (formats.empty()) formats = "*";
  if (!IsLineText(formats)) return DMX_SDP_ERR_VALUE;

  {
    Copies cp;
    char* a = cp(kind);
    char* b = cp(std::to_string(md.port));
    char* d = cp(proto);
    if (!cp.ok() || sdp_message_m_media_add(m, a, b, nullptr, d) != 0) return DMX_SDP_ERR_MEMORY;
    cp.Release();
  }
  // Adds the formats one at a time: "0 8 101" gives "0", then "8", then "101". When no blank is
  // left, end is npos, so substr takes the whole remainder and the loop ends.
  for (std::string_view rest = Trim(formats); !rest.empty();) {
    size_t end = rest.find_first_of(" \t");
    std::string_view f = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : Trim(rest.substr(end));
    // Stricter than the line check above, which only rules out CR, LF, NUL and an empty text.
    if (!IsWord(f)) return DMX_SDP_ERR_VALUE;
    Copies cp;
    char* p = cp(f);
    if (!cp.ok() || sdp_message_m_payload_add(m, pos, p) != 0) return DMX_SDP_ERR_MEMORY;
    cp.Release();
  }

  std::string v;
  int rc = DMX_SDP_OK;
  // A present flag without codes leaves nothing to write: the grammar
  // needs at least one type.
  if (l.accept_types.count > 0) {
    if ((rc = FormatTypes(l.accept_types, &v)) != DMX_SDP_OK) return rc;
    if ((rc = AddAttribute(m, pos, "accept-types", &v)) != DMX_SDP_OK) return rc;
  }
  if (l.accept_wrapped_types.count > 0) {
    if ((rc = FormatTypes(l.accept_wrapped_types, &v)) != DMX_SDP_OK) return rc;
    if ((rc = AddAttribute(m, pos, "accept-wrapped-types", &v)) != DMX_SDP_OK) return rc;
  }
  if (l.max_size.present) {
    if ((rc = AddAttribute(m, pos, "max-size", std::to_string(l.max_size.value))) != DMX_SDP_OK) {
      return rc;
    }
  }
  // A filled host is enough to write the path, even when the present flag is off.
  if (l.msrp_path.present || l.msrp_path.host[0] != '\0') {
    // The URL scheme follows the protocol code of the media line, so both always agree on TLS.
    bool msrps = md.protocol == DMX_SDP_PROTO_TCP_TLS_MSRP;
    if ((rc = FormatPath(l.msrp_path, msrps, &v)) != DMX_SDP_OK) return rc;
    if ((rc = AddAttribute(m, pos, "path", &v)) != DMX_SDP_OK) return rc;
  }
  if (l.setup.present && l.setup.role != DMX_SDP_SETUP_NOT_SET) {
    const char* w = SetupWord(l.setup.role);
    // Must come before the call: building a string_view from a null pointer is undefined.
    if (w == nullptr) return DMX_SDP_ERR_VALUE;
    if ((rc = AddAttribute(m, pos, "setup", w)) != DMX_SDP_OK) return rc;
  }
  if (l.direction.present && l.direction.dir != DMX_SDP_DIR_NONE) {
    const char* w = DirectionWord(l.direction.dir);
    if (w == nullptr) return DMX_SDP_ERR_VALUE;
    if ((rc = AddAttribute(m, pos, w, nullptr)) != DMX_SDP_OK) return rc;
  }
  if (l.gen_attr.msrp_cema.valid) {
    if ((rc = AddAttribute(m, pos, "msrp-cema", nullptr)) != DMX_SDP_OK) return rc;
  }
  if (l.gen_attr.feature.present) {
    std::string_view token = FieldText(l.gen_attr.feature.token);
    if (!IsWord(token)) return DMX_SDP_ERR_VALUE;
    if ((rc = AddAttribute(m, pos, "feature", token)) != DMX_SDP_OK) return rc;
  }
  const dmx_app_sdp_file_attr_type& f = l.message_attr.file_attr;
  // Either the flag or a non-zero count triggers the line. The file fields below depend on
  // neither; each is written when it is itself filled.
  if (f.present || f.num_of_file_selectors > 0) {
    if ((rc = FormatFileSelector(f.selector, &v)) != DMX_SDP_OK) return rc;
    if ((rc = AddAttribute(m, pos, "file-selector", &v)) != DMX_SDP_OK) return rc;
  }
  if (f.transfer_id[0] != '\0') {
    std::string_view id = FieldText(f.transfer_id);
    if (!IsToken(id)) return DMX_SDP_ERR_VALUE;
    if ((rc = AddAttribute(m, pos, "file-transfer-id", id)) != DMX_SDP_OK) return rc;
  }
  if (f.icon_cid[0] != '\0') {
    std::string_view cid = FieldText(f.icon_cid);
    if (!IsWord(cid)) return DMX_SDP_ERR_VALUE;
    // The record holds the bare id and the prefix is added here, so "a1" is written as "cid:a1".
    if ((rc = AddAttribute(m, pos, "file-icon", "cid:" + std::string(cid))) != DMX_SDP_OK) {
      return rc;
    }
  }
  // Both offsets at 0 mean no range and write nothing; 1 and 4096 give "1-4096".
  if (f.start_offset != 0 || f.end_offset != 0) {
    v = std::to_string(f.start_offset) + "-" + std::to_string(f.end_offset);
    if ((rc = AddAttribute(m, pos, "file-range", &v)) != DMX_SDP_OK) return rc;
  }
  if (f.disposition[0] != '\0') {
    std::string_view d = FieldText(f.disposition);
    if (!IsToken(d)) return DMX_SDP_ERR_VALUE;
    if ((rc = AddAttribute(m, pos, "file-disposition", d)) != DMX_SDP_OK) return rc;
  }
  return DMX_SDP_OK;
}

// Checks the record's outline, builds the message, then copies its text out. The caller's buffer
// and length are touched only once everything has succeeded.
int Generate(const dmx_app_sdp_container_type& c, dmx_app_sdp_buffer_type* out) {
  // An absent or empty origin address is reported as missing; one that is filled but malformed
  // gives a value error later, from WriteSession.
  if (!c.origin.present || c.origin.address.addr[0] == '\0') return DMX_SDP_ERR_MISSING;
  if (c.mlines.num_media_lines > 0 && c.mlines.media_array == nullptr) return DMX_SDP_ERR_ARGUMENT;
  if (c.mlines.num_media_lines > DMX_SDP_MAX_MEDIA_LINES) return DMX_SDP_ERR_VALUE;

  OsipSdp sdp;
  if (!sdp) return DMX_SDP_ERR_MEMORY;
  int rc = WriteSession(c, sdp.get());
  if (rc != DMX_SDP_OK) return rc;
  int pos = 0;
  for (uint16_t i = 0; i < c.mlines.num_media_lines; ++i) {
    const dmx_app_sdp_media_line_type& l = c.mlines.media_array[i];
    // Skipped entries do not advance pos. With entries 0 and 2 present, entry 2 is written at
    // position 1, matching its index in the message.
    if (!l.media.present) continue;
    if ((rc = WriteMediaLine(l, pos, sdp.get())) != DMX_SDP_OK) return rc;
    ++pos;
  }

  char* text = nullptr;
  if (sdp_message_to_str(sdp.get(), &text) != 0 || text == nullptr) {
    osip_free(text);
    return DMX_SDP_ERR_MEMORY;
  }
  size_t n = std::strlen(text);
  // The terminator must fit too: a text of 299 characters needs a length of 300. A longer one is
  // refused, not cut.
  if (n + 1 > out->length) {
    osip_free(text);
    return DMX_SDP_ERR_TOO_LONG;
  }
  std::memcpy(out->buffer, text, n + 1);
  // length is the buffer's capacity on entry and the text length without terminator on return, so
  // a caller reusing the buffer must set it again.
  out->length = static_cast<uint16_t>(n);
  osip_free(text);
  return DMX_SDP_OK;
}

}  // namespace
}  // namespace vansdp

// The buffer is checked and emptied before the record is looked at, so every later error leaves an
// empty string and an unchanged length. A zero length is refused because even the terminator would
// have no room.
extern "C" int dmx_app_oa_generate_sdp(const dmx_app_sdp_container_type* c,
                                        dmx_app_sdp_buffer_type* out) {
  if (out == nullptr || out->buffer == nullptr || out->length == 0) return DMX_SDP_ERR_ARGUMENT;
  out->buffer[0] = '\0';
  if (c == nullptr) return DMX_SDP_ERR_ARGUMENT;
  int rc = vansdp::Generate(*c, out);
  if (rc != DMX_SDP_OK) {
    zuLogModuleEventSimple(ZU_LOG_ALERT, ZU_MOD_PLATFORM, __FILE__, __LINE__,
                           "SDP not generated: error %d", rc);
  }
  return rc;
}
