// A Kamailio presence server for the presence tests, on the shared
// Kamailio test helper: tests/integration/registrar/presence.cfg.in with
// its values, the users and the presence modules; its db_text tables are
// copied from the package's schema into a folder of the server's own. The
// caller gives it a reserved loopback address and port.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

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

  // With a list server: the resource-list template, its modules and tables,
  // and the rls-services document of owner (a user at the realm).
  struct ListServer {
    std::string owner;
    std::string document;
  };

  // digest: challenge REGISTER and PUBLISH; users: {auth user, password}.
  bool Start(const std::string& addr, int port, bool digest, const std::map<std::string, std::string>& users,
             const ListServer* lists = nullptr) {
    char tmpl[] = "/tmp/vanrich-presence-db-XXXXXX";
    if (!mkdtemp(tmpl)) return Fail("no temporary folder");
    db_ = tmpl;
    lists_ = lists != nullptr;
    if (!CopySchema()) return false;
    if (lists && !AddXcapRow(lists->owner, lists->document)) return Fail("xcap row not written");
    siptest::KamailioConfig cfg;
    cfg.template_path = lists ? VANRICH_PRESENCE_RLS_CFG : VANRICH_PRESENCE_CFG;
    cfg.values = {{"REALM", realm_}, {"DBDIR", db_}, {"DIGEST", digest ? "1" : "0"}};
    for (const auto& [user, pw] : users) cfg.users.push_back({user, pw});
    cfg.modules = {"db_text", "presence", "presence_xml"};
    if (lists) cfg.modules.insert(cfg.modules.end(), {"pua", "rls"});
    if (!kamailio_.Start(addr, port, cfg)) return Fail(kamailio_.error());
    return true;
  }
  // Stops the server and starts it again with empty tables: it knows no
  // publication any more.
  bool RestartEmpty() {
    if (!kamailio_.Stop()) return Fail("not stopped");
    if (!CopySchema()) return false;
    if (!kamailio_.Restart()) return Fail(kamailio_.error());
    return true;
  }
  // The domain the server takes as its own (before Start).
  void SetRealm(const std::string& realm) { realm_ = realm; }
  std::string Log() const { return kamailio_.Log(false); }
  int CountInLog(const std::string& text) const { return kamailio_.CountInLog(text); }
  const std::string& error() const { return error_; }

 private:
  static constexpr const char* kSchema = "/usr/share/kamailio/dbtext/kamailio";

  bool CopySchema() {
    std::error_code ec;
    std::vector<std::string> tables = {"version", "presentity", "active_watchers", "watchers", "xcap"};
    if (lists_) tables.insert(tables.end(), {"pua", "rls_presentity", "rls_watchers"});
    for (const std::string& table : tables) {
      std::filesystem::copy_file(std::string(kSchema) + "/" + table, db_ + "/" + table,
                                 std::filesystem::copy_options::overwrite_existing, ec);
      if (ec) return Fail("schema table " + table + " not copied");
    }
    return true;
  }

  // One rls-services row (doc_type 8) in the db_text xcap table; db_text
  // escapes its separator and line ends.
  bool AddXcapRow(const std::string& owner, const std::string& document) {
    std::string doc;
    for (char c : document) {
      if (c == ':' || c == '\\') doc += '\\';
      if (c == '\n') {
        doc += "\\n";
        continue;
      }
      doc += c;
    }
    FILE* f = fopen((db_ + "/xcap").c_str(), "a");
    if (!f) return false;
    std::string row = "1:" + owner + ":" + realm_ + ":" + doc + ":8:e1:0:/rls-services/global/index:0\n";
    bool ok = fputs(row.c_str(), f) >= 0;
    return fclose(f) == 0 && ok;
  }

  bool Fail(const std::string& why) {
    error_ = why;
    return false;
  }

  siptest::Kamailio kamailio_;
  std::string db_, error_;
  std::string realm_ = "example.org";
  bool lists_ = false;
};

}  // namespace vanrichtest
