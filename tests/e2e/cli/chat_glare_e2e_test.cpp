// Two host programs in direct mode that open a chat with each other at the
// same moment: whichever of the crossing INVITEs each side keeps, both
// settle on one chat, which carries texts both ways and closes on both.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>

#include "HostProgram.h"
#include "reserve.h"
#include "session_hosts.h"

namespace {

using e2e::HostProgram;
using e2e::QuitClean;
using e2e::SessionHost;
using e2e::TempDir;
using e2e::WaitEvent;
using nlohmann::json;

constexpr int kStartMs = e2e::kSessionStartMs;
constexpr int kEventMs = e2e::kSessionEventMs;

// What one host has said of its chats so far.
struct Chats {
  std::map<int, bool> open;  // number -> established
  // The one chat left when every other has ended and it is up; else 0.
  int Survivor() const {
    int up = 0;
    for (const auto& [id, established] : open) {
      if (!established || up) return 0;
      up = id;
    }
    return up;
  }
  void Take(const json& j) {
    const std::string e = j.value("event", "");
    const int id = j.value("id", 0);
    if (e == "chat_opening" || e == "chat_incoming" || e == "chat_replaced") open.emplace(id, false);
    if (e == "chat_established" && open.count(id)) open[id] = true;
    if (e == "chat_closed" || (e == "chat_created" && j.value("status", 0) != 0)) open.erase(id);
  }
};

// Reads the host's chat events until one chat is up and every other one
// has ended; its number, or 0 when that does not happen within ms.
int Settle(HostProgram& p, Chats& chats, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (int id = chats.Survivor()) return id;
    const int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    json j = p.WaitFor([](const json& e) { return e.value("event", "").rfind("chat_", 0) == 0; }, std::max(left, 1));
    if (j.value("event", "") == "timeout") break;
    chats.Take(j);
  }
  return chats.Survivor();
}

TEST(HostProgramE2e, ChatMessagingGlareLeavesOneChatOnBothSides) {
  TempDir dir;
  const std::string accept = "auto_accept = [\"chat\"]\n";
  SessionHost alice(dir, "alice", "\"im\"", accept);
  SessionHost bob(dir, "bob", "\"im\"", accept);
  for (SessionHost* h : {&alice, &bob}) {
    ASSERT_EQ("ready", WaitEvent(h->program, "ready", kStartMs).value("event", ""));
    ASSERT_EQ("chat_available", WaitEvent(h->program, "chat_available", kStartMs).value("event", ""));
  }
  // Both at once: the two INVITEs cross on the way.
  alice.program.Send("chat open " + bob.Uri("bob"));
  bob.program.Send("chat open " + alice.Uri("alice"));
  Chats ac, bc;
  const int a = Settle(alice.program, ac, kEventMs);
  const int b = Settle(bob.program, bc, kEventMs);
  ASSERT_GT(a, 0) << "alice kept no single chat";
  ASSERT_GT(b, 0) << "bob kept no single chat";
  // The two are the ends of one chat.
  alice.program.Send("chat send " + std::to_string(a) + " hello bob");
  json atBob = e2e::Find(bob.program, [&](const json& j) {
    return j.value("event", "") == "chat_message" && j.value("id", -1) == b;
  });
  EXPECT_EQ("hello bob", atBob.value("text", "")) << atBob.dump();
  bob.program.Send("chat send " + std::to_string(b) + " hello alice");
  json atAlice = e2e::Find(alice.program, [&](const json& j) {
    return j.value("event", "") == "chat_message" && j.value("id", -1) == a;
  });
  EXPECT_EQ("hello alice", atAlice.value("text", "")) << atAlice.dump();
  alice.program.Send("chat close " + std::to_string(a));
  EXPECT_EQ("chat_closed", e2e::Find(bob.program, [&](const json& j) {
                             return j.value("event", "") == "chat_closed" && j.value("id", -1) == b;
                           }).value("event", ""));
  QuitClean(alice);
  QuitClean(bob);
}

}  // namespace
