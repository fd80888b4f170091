// Feeds peer SDP text to the reader. Whatever it accepts is written again,
// and the writer's text must be readable: the two sides agree on the grammar.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "dmx_app_sdp.h"
#include "zu_mem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > UINT16_MAX) return 0;
  dmx_app_sdp_container_type c{};
  dmx_app_sdp_text_type in{reinterpret_cast<const char*>(data), static_cast<uint16_t>(size)};
  if (dmx_app_oa_parse_sdp(&c, &in) != DMX_SDP_OK) return 0;

  static char buffer[UINT16_MAX];
  dmx_app_sdp_buffer_type out{buffer, UINT16_MAX};
  if (dmx_app_oa_generate_sdp(&c, &out) == DMX_SDP_OK) {
    dmx_app_sdp_container_type again{};
    dmx_app_sdp_text_type text{buffer, out.length};
    if (dmx_app_oa_parse_sdp(&again, &text) != DMX_SDP_OK) std::abort();
    __free(again.mlines.media_array);
  }
  __free(c.mlines.media_array);
  return 0;
}
