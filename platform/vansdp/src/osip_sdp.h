// Owning handle of one osip2 SDP message, and the copies osip2 expects: its
// setters keep the pointers they are given and free them with the message.
#ifndef VANSDP_OSIP_SDP_H
#define VANSDP_OSIP_SDP_H

#include <osipparser2/osip_port.h>
#include <osipparser2/sdp_message.h>

#include <string_view>

namespace vansdp {

class OsipSdp {
 public:
  OsipSdp() { sdp_message_init(&m_); }
  ~OsipSdp() {
    if (m_ != nullptr) sdp_message_free(m_);
  }
  OsipSdp(const OsipSdp&) = delete;
  OsipSdp& operator=(const OsipSdp&) = delete;

  sdp_message_t* get() const { return m_; }
  explicit operator bool() const { return m_ != nullptr; }

 private:
  sdp_message_t* m_ = nullptr;
};

// A heap copy for osip2 to own, or NULL when there is no memory.
inline char* OsipCopy(std::string_view v) {
  char* p = static_cast<char*>(osip_malloc(v.size() + 1));
  if (p == nullptr) return nullptr;
  for (size_t i = 0; i < v.size(); ++i) p[i] = v[i];
  p[v.size()] = '\0';
  return p;
}

}  // namespace vansdp

#endif
