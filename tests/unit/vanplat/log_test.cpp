#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "kit_fixture.h"

namespace {

class LogTest : public KitTest {
 protected:
  // The text of the only captured line, without its level and module.
  template <typename... A>
  std::string Formatted(const char* format, const A&... args) {
    zuDplTestCaptureLog(1);
    zuLogModuleEventSimple(3, 6070, __FILE__, __LINE__, format, args...);
    EXPECT_EQ(1, zuDplTestLogLineCount());
    const char* line = zuDplTestLogLine(0);
    std::string text = line ? line : "";
    zuDplTestCaptureLog(0);
    const std::string head = "L3 M6070 ";
    EXPECT_EQ(0u, text.rfind(head, 0));
    return text.substr(head.size());
  }
};

TEST_F(LogTest, EachArgumentIsFormattedByItsOwnType) {
  int x = 7;
  const char* none = nullptr;
  EXPECT_EQ("n=-5 u=4000000000 x=ff", Formatted("n=%d u=%lu x=%x", -5, 4000000000ul, 255u));
  EXPECT_EQ("X=FF", Formatted("X=%X", 255));
  EXPECT_EQ("[   ab|cd   ]", Formatted("[%5s|%-5s]", "ab", "cd"));
  EXPECT_EQ("c=A 100%", Formatted("c=%c %d%%", 'A', 100));
  EXPECT_EQ("(null)", Formatted("%s", none));
  EXPECT_EQ("<?>", Formatted("%s", 42)) << "a string conversion meeting an integer";
  EXPECT_EQ("<?>", Formatted("%d", &x)) << "an integer conversion meeting a pointer";
  EXPECT_EQ("<?>", Formatted("%d", "text"));
  EXPECT_EQ("1 <?>", Formatted("%d %d", 1)) << "a missing argument";
  EXPECT_EQ("-1", Formatted("%d", -1L));
  EXPECT_EQ("4294967295", Formatted("%u", -1)) << "an int taken as C would";
  EXPECT_EQ("abc", Formatted("%.3s", std::string("abcdef")));
  EXPECT_EQ("no args", Formatted("no args"));
}

TEST_F(LogTest, LongStringArgumentsAreBounded) {
  std::string big(5000, 'a');
  std::string text = Formatted("%s|", big.c_str());
  EXPECT_EQ(1025u, text.size());
  EXPECT_EQ('|', text.back());
}

TEST_F(LogTest, ControlBytesCannotForgeLines) {
  EXPECT_EQ("peer said INVITE\\x0D\\x0AL5 M6070 fake\\x09tab",
            Formatted("peer said %s", "INVITE\r\nL5 M6070 fake\ttab"));
}

struct MaskCase {
  const char* in;
  const char* out;
};

void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.in; }

class MaskTable : public LogTest, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(MaskTable, SecretsAreMasked) {
  zuDplTestSetSetting("identity.password", "hunter22");
  StartManual();  // the logger takes the password at start
  EXPECT_EQ(GetParam().out, Formatted("%s", GetParam().in));
}

INSTANTIATE_TEST_SUITE_P(
    Secrets, MaskTable,
    ::testing::Values(
        MaskCase{"Authorization: Digest username=\"a\", response=\"0123\"\r\nVia: x",
                 "Authorization: <masked>\\x0D\\x0AVia: x"},
        MaskCase{"proxy-authorization: Digest response=\"77\"", "proxy-authorization: <masked>"},
        MaskCase{"open sip:alice@a.example?sip:a.example?s3cr?t?sip:bob@b.example done",
                 "open sip:alice@a.example?sip:a.example?<masked>?sip:bob@b.example done"},
        MaskCase{"tel:+100?sip:a.example?pw?sip:b@c", "tel:+100?sip:a.example?<masked>?sip:b@c"},
        MaskCase{"password is hunter22, again hunter22", "password is <masked>, again <masked>"},
        MaskCase{"a question? sip:x is fine", "a question? sip:x is fine"},
        MaskCase{"identity.password = \"pw\"\nnext", "identity.password = <masked>\\x0Anext"},
        MaskCase{"Password:abc", "Password: <masked>"},
        MaskCase{"no password here", "no password here"},
        MaskCase{"set-up alice@a.example?a.example?abc?sip:bob@b.example", "set-up alice@a.example?a.example?<masked>?sip:bob@b.example"},
        MaskCase{"a?b?c?d is not one", "a?b?c?d is not one"}));

TEST_F(LogTest, LevelFilterDropsLowerLevelsButNeverFatal) {
  zuDplTestSetSetting("log.level", "5");
  StartManual();
  zuDplTestCaptureLog(1);
  zuLogModuleEventSimple(3, 6070, __FILE__, __LINE__, "normal");
  zuLogModuleEventSimple(4, 6070, __FILE__, __LINE__, "alert");
  zuLogModuleEventSimple(5, 6070, __FILE__, __LINE__, "fatal");
  ASSERT_EQ(1, zuDplTestLogLineCount());
  EXPECT_STREQ("L5 M6070 fatal", zuDplTestLogLine(0));
}

TEST_F(LogTest, FileLinesCarryUtcTimeAndOptionalSource) {
  char dir[] = "/tmp/vanplat-log-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir));
  std::string path = std::string(dir) + "/rcs.log";
  zuDplTestSetSetting("log.file", path.c_str());
  zuDplTestSetSetting("log.source", "1");
  zuDplTestUseVirtualClock(1709629622123ull, 330);  // 2024-03-05T09:07:02.123Z
  zuDplTestSetManualLoop(1);
  ASSERT_EQ(0, zuDplInitialize(&app));
  zuLogModuleEventSimple(4, 6066, "/src/sl/common/IMSRcs.cpp", 42, "hello %s", "world");
  zuDplTestReset();
  std::ifstream in(path);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(std::string::npos,
            content.find("2024-03-05T09:07:02.123Z L4 M6066 hello world [IMSRcs.cpp:42]\n"));
  struct stat st {};
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  unlink(path.c_str());
  rmdir(dir);
}

}  // namespace
