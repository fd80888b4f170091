#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <thread>

#include "vanplat_testkit.h"
#include "zu_string.h"

namespace {

class StringsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zuDplTestEnable();
    zuDplTestReset();
  }
  void TearDown() override { zuDplTestReset(); }
};

// A buffer pre-filled with '#' so that writes past the terminator show.
struct Buffer {
  char bytes[16];
  Buffer() { std::memset(bytes, '#', sizeof(bytes)); }
  explicit Buffer(const char* initial) : Buffer() { std::memcpy(bytes, initial, std::strlen(initial) + 1); }
  std::string Text() const { return std::string(bytes, strnlen(bytes, sizeof(bytes))); }
};

struct CopyCase {
  const char* name;
  const char* src;
  size_t size;
  size_t count;  // for __strlncpy only
  const char* expect;  // NULL: the buffer is left untouched
  size_t result;
};

TEST_F(StringsTest, StrlcpyTable) {
  const CopyCase cases[] = {
      {"fit", "abc", 8, 0, "abc", 3},
      {"exact fit", "abc", 4, 0, "abc", 3},
      {"truncation", "abcdef", 4, 0, "abc", 6},
      {"size 1", "abc", 1, 0, "", 3},
      {"size 0", "abc", 0, 0, nullptr, 3},
      {"empty source", "", 4, 0, "", 0},
  };
  for (const CopyCase& c : cases) {
    SCOPED_TRACE(c.name);
    Buffer b;
    EXPECT_EQ(__strlcpy(b.bytes, c.src, c.size), c.result);
    if (c.expect) {
      EXPECT_EQ(b.Text(), c.expect);
    } else {
      EXPECT_EQ(b.bytes[0], '#');
    }
  }
}

TEST_F(StringsTest, StrlncpyTable) {
  const char unterminated[4] = {'w', 'x', 'y', 'z'};
  const CopyCase cases[] = {
      {"count limits", "abcdef", 8, 3, "abc", 3},
      {"count beyond source", "ab", 8, 10, "ab", 2},
      {"truncation by size", "abcdef", 3, 5, "ab", 5},
      {"size 1", "abc", 1, 3, "", 3},
      {"size 0", "abc", 0, 3, nullptr, 3},
      {"count 0", "abc", 8, 0, "", 0},
  };
  for (const CopyCase& c : cases) {
    SCOPED_TRACE(c.name);
    Buffer b;
    EXPECT_EQ(__strlncpy(b.bytes, c.src, c.size, c.count), c.result);
    if (c.expect) {
      EXPECT_EQ(b.Text(), c.expect);
    } else {
      EXPECT_EQ(b.bytes[0], '#');
    }
  }
  // The source need not be terminated within count.
  Buffer b;
  EXPECT_EQ(__strlncpy(b.bytes, unterminated, 8, sizeof(unterminated)), 4u);
  EXPECT_EQ(b.Text(), "wxyz");
}

struct CatCase {
  const char* name;
  const char* initial;  // NULL: a destination with no NUL at all
  const char* src;
  size_t size;
  size_t count;  // for __strlncat only
  const char* expect;  // NULL: the buffer is left untouched
  size_t result;
};

TEST_F(StringsTest, StrlcatTable) {
  const CatCase cases[] = {
      {"fit", "ab", "cd", 8, 0, "abcd", 4},
      {"exact fit", "ab", "cd", 5, 0, "abcd", 4},
      {"truncation", "ab", "cdef", 5, 0, "abcd", 6},
      {"full destination", "abcd", "ef", 5, 0, "abcd", 6},
      {"no NUL within size", "abcd", "ef", 3, 0, nullptr, 5},
      {"size 1, empty destination", "", "xyz", 1, 0, "", 3},
      {"size 1, no NUL within it", "ab", "xyz", 1, 0, nullptr, 4},
      {"size 0", "ab", "xyz", 0, 0, nullptr, 3},
  };
  for (const CatCase& c : cases) {
    SCOPED_TRACE(c.name);
    Buffer b(c.initial);
    Buffer before(c.initial);
    EXPECT_EQ(__strlcat(b.bytes, c.src, c.size), c.result);
    if (c.expect) {
      EXPECT_EQ(b.Text(), c.expect);
    } else {
      EXPECT_EQ(std::memcmp(b.bytes, before.bytes, sizeof(b.bytes)), 0);
    }
  }
}

TEST_F(StringsTest, StrlncatTable) {
  const CatCase cases[] = {
      {"count limits", "ab", "cdef", 8, 2, "abcd", 4},
      {"count beyond source", "ab", "c", 8, 9, "abc", 3},
      {"truncation by size", "ab", "cdef", 4, 3, "abc", 5},
      {"no NUL within size", "abcd", "efgh", 2, 3, nullptr, 5},
      {"size 1, empty destination", "", "xyz", 1, 2, "", 2},
      {"size 0", "ab", "xyz", 0, 2, nullptr, 2},
  };
  for (const CatCase& c : cases) {
    SCOPED_TRACE(c.name);
    Buffer b(c.initial);
    Buffer before(c.initial);
    EXPECT_EQ(__strlncat(b.bytes, c.src, c.size, c.count), c.result);
    if (c.expect) {
      EXPECT_EQ(b.Text(), c.expect);
    } else {
      EXPECT_EQ(std::memcmp(b.bytes, before.bytes, sizeof(b.bytes)), 0);
    }
  }
}

TEST_F(StringsTest, ItoaLTable) {
  struct Case {
    long value;
    int radix;
    size_t size;
    const char* expect;  // NULL: the call answers NULL
  };
  const Case cases[] = {
      {0, 10, 2, "0"},
      {-42, 10, 8, "-42"},
      {LONG_MIN, 10, 32, "-9223372036854775808"},
      {LONG_MAX, 10, 32, "9223372036854775807"},
      {12345, 10, 6, "12345"},
      {12345, 10, 5, nullptr},  // the NUL does not fit
      {-1, 10, 2, nullptr},
      {255, 16, 8, "ff"},
      {-1, 16, 17, "ffffffffffffffff"},  // no sign outside radix 10
      {5, 2, 8, "101"},
      {35, 36, 2, "z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + " radix " + std::to_string(c.radix) + " size " +
                 std::to_string(c.size));
    char buffer[40];
    std::memset(buffer, '#', sizeof(buffer));
    char* result = __itoaL(c.value, buffer, c.radix, c.size);
    if (c.expect) {
      EXPECT_EQ(result, buffer);
      EXPECT_STREQ(buffer, c.expect);
    } else {
      EXPECT_EQ(result, nullptr);
      EXPECT_STREQ(buffer, "");
    }
  }
  char untouched = '#';
  EXPECT_EQ(__itoaL(7, &untouched, 10, 0), nullptr);
  EXPECT_EQ(untouched, '#');
}

TEST_F(StringsTest, AtoiTable) {
  struct Case {
    const char* text;
    int expect;
  };
  const Case cases[] = {
      {"42", 42},
      {"  \t-17abc", -17},
      {"+5", 5},
      {"", 0},
      {"abc", 0},
      {"- 3", 0},
      {"2147483647", INT_MAX},
      {"99999999999999999999999", INT_MAX},
      {"-2147483648", INT_MIN},
      {"-99999999999999999999999", INT_MIN},
      {nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "NULL");
    EXPECT_EQ(__atoi(c.text), c.expect);
  }
}

TEST_F(StringsTest, CompareAndSearch) {
  EXPECT_EQ(__stricmp("Hello", "hELLO"), 0);
  EXPECT_LT(__stricmp("abc", "ABD"), 0);
  EXPECT_GT(__stricmp("abcd", "ABC"), 0);
  EXPECT_LT(__stricmp("a", "\xe9"), 0);  // bytes above 127 compare unsigned
  EXPECT_LT(__strcmp("a", "b"), 0);
  EXPECT_EQ(__strncmp("abcX", "abcY", 3), 0);
  const char text[] = "one two";
  EXPECT_EQ(__strstr(text, "two"), text + 4);
  EXPECT_EQ(__strstr(text, ""), text);
  EXPECT_EQ(__strchr(text, ' '), text + 3);
  EXPECT_EQ(__strchr(text, '\0'), text + 7);
  EXPECT_EQ(__memchr(text, 't', sizeof(text)), text + 4);
  char upper[] = "sip/2.0 ok-\xe9";
  EXPECT_EQ(zuDplStrToUpper(upper), upper);
  EXPECT_STREQ(upper, "SIP/2.0 OK-\xe9");
}

// NULL pointers raise the assertion and give the empty result; with a zero
// length they are allowed, as in C.
TEST_F(StringsTest, NullArgumentsAssertAndGiveEmptyResults) {
  char buf[4] = "abc";
  struct Case {
    const char* name;
    bool asserts;
    bool (*call)(char* buf);
  };
  const Case cases[] = {
      {"memset NULL", true, [](char*) { return __memset(nullptr, 0, 4) == nullptr; }},
      {"memset NULL, 0 bytes", false, [](char*) { return __memset(nullptr, 0, 0) == nullptr; }},
      {"memcpy NULL source", true, [](char* b) { return __memcpy(b, nullptr, 2) == nullptr; }},
      {"memcpy NULL, 0 bytes", false, [](char* b) { return __memcpy(b, nullptr, 0) == b; }},
      {"memcmp NULL", true, [](char* b) { return __memcmp(b, nullptr, 2) == 0; }},
      {"memchr NULL", true, [](char*) { return __memchr(nullptr, 'a', 2) == nullptr; }},
      {"strlen NULL", true, [](char*) { return __strlen(nullptr) == 0; }},
      {"strcmp NULL", true, [](char* b) { return __strcmp(nullptr, b) == 0; }},
      {"strncmp NULL, 0 bytes", false, [](char* b) { return __strncmp(nullptr, b, 0) == 0; }},
      {"strstr NULL", true, [](char* b) { return __strstr(b, nullptr) == nullptr; }},
      {"strchr NULL", true, [](char*) { return __strchr(nullptr, 'a') == nullptr; }},
      {"strtok NULL delimiters", true, [](char* b) { return __strtok(b, nullptr) == nullptr; }},
      {"stricmp NULL", true, [](char* b) { return __stricmp(b, nullptr) == 0; }},
      {"strlcpy NULL source", true, [](char* b) { return __strlcpy(b, nullptr, 4) == 0; }},
      {"strlcat NULL destination", true, [](char* b) { return __strlcat(nullptr, b, 4) == 0; }},
      {"itoaL NULL", true, [](char*) { return __itoaL(1, nullptr, 10, 4) == nullptr; }},
      {"toupper NULL", true, [](char*) { return zuDplStrToUpper(nullptr) == nullptr; }},
      {"memscpy NULL source", true, [](char* b) { return zuDplMemscpy(b, 4, nullptr, 2) == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int before = zuDplTestAssertCount();
    EXPECT_TRUE(c.call(buf));
    EXPECT_EQ(zuDplTestAssertCount() - before, c.asserts ? 1 : 0);
    EXPECT_STREQ(buf, "abc");
  }
}

TEST_F(StringsTest, StrtokKeepsItsPositionPerThread) {
  char mine[] = "a,b,,c";
  EXPECT_STREQ(__strtok(mine, ","), "a");
  std::thread other([] {
    char theirs[] = "x;y";
    EXPECT_STREQ(__strtok(theirs, ";"), "x");
    EXPECT_STREQ(__strtok(nullptr, ";"), "y");
    EXPECT_EQ(__strtok(nullptr, ";"), nullptr);
  });
  other.join();
  EXPECT_STREQ(__strtok(nullptr, ","), "b");
  EXPECT_STREQ(__strtok(nullptr, ","), "c");
  EXPECT_EQ(__strtok(nullptr, ","), nullptr);
  std::thread fresh([] { EXPECT_EQ(__strtok(nullptr, ","), nullptr); });
  fresh.join();
}

TEST_F(StringsTest, MemscpyCopiesOrRefusesWithAnAlert) {
  zuDplTestCaptureLog(1);
  const char src[] = "0123456789";
  char dst[8];
  std::memset(dst, 'x', sizeof(dst));
  EXPECT_EQ(zuDplMemscpy(dst, sizeof(dst), src, 8), 8u);
  EXPECT_EQ(std::memcmp(dst, src, 8), 0);
  EXPECT_EQ(zuDplTestLogFind("zuDplMemscpy - dst buffer size less than source size"), -1);

  std::memset(dst, 'x', sizeof(dst));
  EXPECT_EQ(zuDplMemscpy(dst, sizeof(dst), src, 9), 0u);
  EXPECT_EQ(std::string(dst, sizeof(dst)), std::string(sizeof(dst), 'x'));
  int line = zuDplTestLogFind("zuDplMemscpy - dst buffer size less than source size");
  ASSERT_GE(line, 0);
  const char* text = zuDplTestLogLine(line);
  ASSERT_NE(text, nullptr);
  EXPECT_NE(std::strstr(text, "L4 M6052"), nullptr) << text;
  zuDplTestCaptureLog(0);
}

}  // namespace
