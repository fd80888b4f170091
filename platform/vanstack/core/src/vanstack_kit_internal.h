// Hooks between libvanstack and its test kit.
#pragma once

#include <string>
#include <vector>

namespace vanstack::kit {

// -1: no injected answer; 0: the kit says "unanswered"; 1: bytes injected.
int ConfigAnswer(int request, std::vector<unsigned char>& bytes);
bool RegistrationClientDisabled();
// Records a MethodResponse or RemoveService call for the kit to read.
void Record(const std::string& what, unsigned code);
// Counts one datagram read by the SIP transport's UDP socket.
void CountUdpRead();
// The card status reported at subscription (device.card_status, default 1).
unsigned SettingCardStatus();

}  // namespace vanstack::kit
