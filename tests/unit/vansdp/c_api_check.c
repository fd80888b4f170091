/* The public header is plain C: this file only has to compile as C. */
#include "dmx_app_sdp.h"

int vansdp_c_api_check(void);

int vansdp_c_api_check(void) {
  dmx_app_sdp_container_type c = {0};
  char buffer[DMX_SDP_DEFAULT_BUFFER];
  dmx_app_sdp_buffer_type out = {buffer, sizeof buffer};
  dmx_app_sdp_text_type in = {"v=0\n", 4};
  int rc = dmx_app_oa_generate_sdp(&c, &out);
  return rc + dmx_app_oa_parse_sdp(&c, &in);
}
