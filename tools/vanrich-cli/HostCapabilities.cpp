#include "HostCapabilities.h"

#include <cstddef>
#include <utility>

namespace vanrich_cli {
namespace {

struct Flag {
  const char* name;
  uint8_t KRCSCAPABILITIES::*field;
};

const Flag kFlags[] = {
    {"im", &KRCSCAPABILITIES::bImSupported},
    {"ft", &KRCSCAPABILITIES::bFtSupported},
    {"ft-thumb", &KRCSCAPABILITIES::bFtThumbSupported},
    {"ft-snf", &KRCSCAPABILITIES::bFtSnFSupported},
    {"ft-http", &KRCSCAPABILITIES::bFtHttpSupported},
    {"is", &KRCSCAPABILITIES::bIsSupported},
    {"vs-during-cs", &KRCSCAPABILITIES::bVsDuringCSSupported},
    {"vs", &KRCSCAPABILITIES::bVsSupported},
    {"sp", &KRCSCAPABILITIES::bSpSupported},
    {"presence", &KRCSCAPABILITIES::bCDViaPresenceSupported},
    {"ip-voice", &KRCSCAPABILITIES::bIPVoiceSupported},
    {"ip-video", &KRCSCAPABILITIES::bIPVideoSupported},
    {"geo-pull-ft", &KRCSCAPABILITIES::bGeoPullFtSupported},
    {"geo-pull", &KRCSCAPABILITIES::bGeoPullSupported},
    {"geo-push", &KRCSCAPABILITIES::bGeoPushSupported},
    {"sm", &KRCSCAPABILITIES::bSMSupported},
    {"snf-group-chat", &KRCSCAPABILITIES::bFullSnFGroupChatSupported},
};

}  // namespace

const std::vector<std::string>& CapabilityNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (const Flag& f : kFlags) n.emplace_back(f.name);
    return n;
  }();
  return names;
}

bool FillCapabilities(const std::vector<std::string>& names, KRCSCDINFO& record,
                      std::string& unknown) {
  for (const std::string& name : names) {
    bool found = false;
    for (const Flag& f : kFlags) {
      if (name != f.name) continue;
      record.stCapabilities.*(f.field) = 1;
      found = true;
    }
    if (!found) {
      unknown = name;
      return false;
    }
  }
  record.Capable = record.stCapabilities.bImSupported;
  return true;
}

std::vector<std::string> NamesOf(const KRCSCAPABILITIES& caps) {
  std::vector<std::string> out;
  for (const Flag& f : kFlags)
    if (caps.*(f.field)) out.emplace_back(f.name);
  return out;
}

}  // namespace vanrich_cli
