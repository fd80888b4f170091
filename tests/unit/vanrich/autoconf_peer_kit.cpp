// The in-process half of the autoconfiguration stand-in: unit tests point
// the platform's settings at the peer directly.
#include "autoconf_peer.h"
#include "vanplat_testkit.h"

void AutoconfPeer::Configure() const {
  zuDplTestSetSetting("ipc.autoconf_address", address());
  zuDplTestSetSetting("ipc.autoconf_port", std::to_string(port_).c_str());
}
