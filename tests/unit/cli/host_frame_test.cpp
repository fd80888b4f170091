// The host program's frame: lines split by each command's shape, the
// unknown-command message built from the table, per-family numbers, the
// wait for outstanding requests, and the text made valid UTF-8.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HostFrame.h"

namespace {

using vanrich_cli::Frame;
using vanrich_cli::HostArgs;
using vanrich_cli::ValidUtf8;

std::vector<HostArgs> g_ran;

// A family with the shapes the service families use.
vanrich_cli::HostFamilyRegistrar g_test(vanrich_cli::HostFamily{
    "chat",
    {{"chat", "send", "<id> <text...>", "sends a text", [](Frame&, const HostArgs& a) { g_ran.push_back(a); }},
     {"chat", "accept", "<id> [dir]", "accepts", [](Frame&, const HostArgs& a) { g_ran.push_back(a); }},
     {"chat", "close", "<id> [reason...]", "closes", [](Frame&, const HostArgs& a) { g_ran.push_back(a); }}},
    {{"chat_message", "`id`, `text`", ""}},
    nullptr,
    nullptr,
    30});

struct ParseCase {
  std::string line;
  bool ok;
  HostArgs args;  // or the start of the error
  std::string error;
};
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.line; }

class FrameParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(FrameParse, EachShapeTakesItsWords) {
  HostArgs args;
  std::string error;
  const vanrich_cli::HostCommand* c = Frame::Get().Parse(GetParam().line, args, error);
  EXPECT_EQ(GetParam().ok, c != nullptr) << error;
  if (c) {
    EXPECT_EQ(GetParam().args, args);
  } else {
    EXPECT_EQ(0u, error.find(GetParam().error)) << error;
  }
}

INSTANTIATE_TEST_SUITE_P(
    HostFrame, FrameParse,
    ::testing::Values(
        ParseCase{"chat send 2 hello  world", true, {"2", "hello  world"}, ""},
        ParseCase{"chat send 2 two\\nlines \\\\n kept", true, {"2", "two\nlines \\n kept"}, ""},
        ParseCase{"  chat   send 7   x", true, {"7", "x"}, ""},
        ParseCase{"chat send 2", false, {}, "usage: chat send <id> <text...>"},
        ParseCase{"chat send two hello", false, {}, "usage: chat send <id> <text...> (two is not a number)"},
        ParseCase{"chat accept 3", true, {"3"}, ""},
        ParseCase{"chat accept 3 /tmp/in", true, {"3", "/tmp/in"}, ""},
        ParseCase{"chat accept 3 /tmp/in extra", false, {}, "usage: chat accept <id> [dir]"},
        ParseCase{"chat close 4", true, {"4"}, ""},
        ParseCase{"chat close 4 gone for now", true, {"4", "gone for now"}, ""},
        ParseCase{"capabilities sip:bob@h", true, {"sip:bob@h"}, ""},
        ParseCase{"capabilities", false, {}, "usage: capabilities <uri>"},
        ParseCase{"capabilities a b", false, {}, "usage: capabilities <uri>"},
        ParseCase{"quit", true, {}, ""},
        ParseCase{"quit now", false, {}, "usage: quit"},
        ParseCase{"chat dance 1", false, {}, "unknown command: chat dance 1 (commands: "},
        ParseCase{"teleport", false, {}, "unknown command: teleport (commands: "}),
    [](const auto& i) { return "Case" + std::to_string(i.index); });

TEST(HostFrame, TheUnknownCommandMessageListsTheWholeTableInOrder) {
  HostArgs args;
  std::string error;
  Frame::Get().Parse("nope", args, error);
  EXPECT_EQ("unknown command: nope (commands: help, quit, capabilities <uri>, chat send <id> <text...>, "
            "chat accept <id> [dir], chat close <id> [reason...])",
            error);
  std::string help = Frame::Get().Help();
  EXPECT_NE(std::string::npos, help.find("chat accept <id> [dir]"));
  EXPECT_NE(std::string::npos, help.find("chat_message: `id`, `text`"));
  EXPECT_NE(std::string::npos, help.find("host.chat_tag"));
}

TEST(HostFrame, RunCallsTheHandlerAndQuitEndsTheLoop) {
  g_ran.clear();
  testing::internal::CaptureStdout();
  EXPECT_TRUE(Frame::Get().Run("chat send 1 hi"));
  EXPECT_TRUE(Frame::Get().Run(""));
  EXPECT_TRUE(Frame::Get().Run("chat send x hi"));  // refused: an error event, nothing run
  EXPECT_FALSE(Frame::Get().Run("quit"));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ((std::vector<HostArgs>{{"1", "hi"}}), g_ran);
  EXPECT_EQ("error: usage: chat send <id> <text...> (x is not a number)\n", out);
}

TEST(HostFrame, NumbersArePerFamilyAndLeftoverRequestsAreReportedAtTheWait) {
  Frame& f = Frame::Get();
  f.SetJson(true);
  int c1 = f.Begin("chat"), c2 = f.Begin("chat");
  int p1 = f.NextNumber("presence");
  EXPECT_EQ(c1 + 1, c2);
  EXPECT_EQ(1, p1);
  EXPECT_TRUE(f.Finish("chat", c1));
  EXPECT_FALSE(f.Finish("chat", c1)) << "finished once";
  testing::internal::CaptureStdout();
  f.WaitOutstanding(10);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ("{\"event\":\"error\",\"family\":\"chat\",\"id\":" + std::to_string(c2) + ",\"text\":\"chat request " +
                std::to_string(c2) + ": no answer within 10 ms\"}\n",
            out);
  EXPECT_FALSE(f.Finish("chat", c2)) << "given up at the wait";
  f.SetJson(false);
}

TEST(HostFrame, EveryPrintedStringIsValidUtf8) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"\xFF", "\xEF\xBF\xBD"},
      {"\xC3", "\xEF\xBF\xBD"},                        // cut short
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},        // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, ValidUtf8(c.in)) << c.in;
  Frame& f = Frame::Get();
  f.SetJson(true);
  testing::internal::CaptureStdout();
  f.Emit({{"event", "chat_message"}, {"text", "x\xFFy"}, {"list", {"\xC3"}}}, "");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ("{\"event\":\"chat_message\",\"list\":[\"\xEF\xBF\xBD\"],\"text\":\"x\xEF\xBF\xBDy\"}\n", out);
  f.SetJson(false);
}

}  // namespace
