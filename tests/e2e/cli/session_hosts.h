// Host programs of the session families (chat, file transfer) in the
// end-to-end tests: their settings, the host with its reserved addresses,
// waiting for events in any order, and the clean stop.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "HostProgram.h"
#include "reserve.h"

namespace e2e {

using nlohmann::json;
using testnet::ReservedAddress;
using testnet::ReservedPort;

inline constexpr int kSessionStartMs = 15000;
inline constexpr int kSessionEventMs = 20000;

// A host of one or more session families (caps: the quoted words of
// [host] capabilities): direct mode on its own address, or registered
// with the registrar at registrar (then its identity is name@rcs.example).
inline std::string SessionSettings(const std::string& name, const ReservedPort& sip, const ReservedPort& msrp,
                                   const std::string& caps, const std::string& extraHost,
                                   const ReservedPort* registrar) {
  const std::string& address = sip.Address();
  const std::string domain = registrar ? std::string("rcs.example") : address;
  std::string t = "[identity]\n"
                  "public_user_id = \"sip:" + name + "@" + domain + "\"\n"
                  "private_user_id = \"" + name + "@" + domain + "\"\n"
                  "home_domain = \"" + domain + "\"\n";
  if (registrar) t += "password = \"Sekr3t-e2e\"\n";
  t += "[net]\nlocal_address = \"" + address + "\"\n"
       "[sip]\nlocal_port = " + std::to_string(sip.Number()) + "\n";
  if (registrar) t += "registrar = \"sip:" + registrar->HostPort() + "\"\n";
  t += "[msrp]\nport_min = " + std::to_string(msrp.Number()) +
       "\nport_max = " + std::to_string(msrp.Number() + msrp.Count() - 1) + "\n"
       "[memlog]\nreport_at_stop = 1\n"
       "[host]\nname = \"" + name + "\"\ncapabilities = [" + caps + "]\nrequest_timeout_ms = 20000\n"
       "start_timeout_ms = 15000\n" + extraHost;
  return t;
}

struct SessionHost {
  SessionHost(const TempDir& dir, const std::string& name, const std::string& caps, const std::string& extraHost = "",
              const ReservedPort* registrar = nullptr)
      : log(dir.Path() + "/" + name + ".log"),
        settings(dir.Write(name + ".toml", SessionSettings(name, sip, msrp, caps, extraHost, registrar))),
        program(settings, {}, log),
        registered(registrar != nullptr) {}
  // The URI others reach this host's user at.
  std::string Uri(const std::string& user) const {
    return registered ? "sip:" + user + "@rcs.example" : "sip:" + user + "@" + sip.HostPort();
  }
  // The identity this host's user is known by (its From).
  std::string Identity(const std::string& user) const {
    return registered ? "sip:" + user + "@rcs.example" : "sip:" + user + "@" + sip.Address();
  }
  ReservedAddress address;
  ReservedPort sip{address.Text()};
  ReservedPort msrp{address.Text(), 20};
  std::string log;
  std::string settings;
  HostProgram program;
  bool registered;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// An event already printed, or the next one, that matches: the order of
// events from different callbacks is not fixed, and waiting skips others.
inline json Find(HostProgram& p, const std::function<bool(const json&)>& match, int ms = kSessionEventMs) {
  for (const json& j : p.Seen())
    if (match(j)) return j;
  return p.WaitFor(match, ms);
}

inline json WaitEvent(HostProgram& p, const std::string& name, int ms = kSessionEventMs) {
  return Find(p, [&](const json& j) { return j.value("event", "") == name; }, ms);
}

inline void QuitClean(SessionHost& h) {
  h.program.Send("quit");
  EXPECT_EQ(255, h.program.WaitExit(10000)) << "the library's stop ends the host with 255";
  std::string log = ReadFile(h.log);
  EXPECT_NE(std::string::npos, log.find(": 0 outstanding")) << log;
  EXPECT_EQ(std::string::npos, log.find("tymemlog outstanding")) << log;
}

}  // namespace e2e
