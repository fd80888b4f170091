// A Kamailio presence server for the presence tests, on the shared
// Kamailio test helper: tests/integration/registrar/presence.cfg.in with
// its values, the users and the presence modules; its db_text tables are
// copied from the package's schema into a folder of the server's own. The
// caller gives it a reserved loopback address and port.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "sip_kamailio.h"

namespace vanrichtest {

class PresenceServer {
 public:
  PresenceServer() = default;
  ~PresenceServer() {
    kamailio_.Stop();
    std::error_code ec;
    if (!db_.empty()) std::filesystem::remove_all(db_, ec);
  }
  PresenceServer(const PresenceServer&) = delete;
  PresenceServer& operator=(const PresenceServer&) = delete;

  static bool Available() {
    return siptest::Kamailio::Available() && std::filesystem::exists(kSchema) &&
           std::filesystem::exists(std::string(VANSTACK_KAMAILIO_MODULES) + "/presence.so");
  }

  // digest: challenge REGISTER and PUBLISH; users: {auth user, password};
  // realm: the domain it serves.
  bool Start(const std::string& addr, int port, bool digest, const std::map<std::string, std::string>& users,
             const std::string& realm = "example.org") {
    char tmpl[] = "/tmp/vanrich-presence-db-XXXXXX";
    if (!mkdtemp(tmpl)) return Fail("no temporary folder");
    db_ = tmpl;
    if (!CopySchema()) return false;
    siptest::KamailioConfig cfg;
    cfg.template_path = VANRICH_PRESENCE_CFG;
    cfg.values = {{"REALM", realm}, {"DBDIR", db_}, {"DIGEST", digest ? "1" : "0"}};
    for (const auto& [user, pw] : users) cfg.users.push_back({user, pw});
    cfg.modules = {"db_text", "presence", "presence_xml"};
    if (!kamailio_.Start(addr, port, cfg)) return Fail(kamailio_.error());
    return true;
  }
  // Stops the server and starts it again with empty presence tables: it
  // knows no publication any more.
  bool RestartEmpty() {
    if (!kamailio_.Stop()) return Fail("not stopped");
    if (!CopySchema()) return false;
    if (!kamailio_.Restart()) return Fail(kamailio_.error());
    return true;
  }
  std::string Log() const { return kamailio_.Log(false); }
  int CountInLog(const std::string& text) const { return kamailio_.CountInLog(text); }
  const std::string& error() const { return error_; }

 private:
  static constexpr const char* kSchema = "/usr/share/kamailio/dbtext/kamailio";

  bool CopySchema() {
    std::error_code ec;
    for (const char* table : {"version", "presentity", "active_watchers", "watchers", "xcap"}) {
      std::filesystem::copy_file(std::string(kSchema) + "/" + table, db_ + "/" + table,
                                 std::filesystem::copy_options::overwrite_existing, ec);
      if (ec) return Fail(std::string("schema table ") + table + " not copied");
    }
    return true;
  }

  bool Fail(const std::string& why) {
    error_ = why;
    return false;
  }

  siptest::Kamailio kamailio_;
  std::string db_, error_;
};

}  // namespace vanrichtest
