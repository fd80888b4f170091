// The message/cpim writer (exact bytes) and reader (header case, white
// space, missing parts, over-long values, multipart bodies).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CPIMParser.h"
#include "vanplat_testkit.h"
#include "zu_mem.h"

namespace {

class CpimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zuDplTestEnable();
    zuDplTestReset();
    live_ = zuDplTestLiveBlocks();
  }
  void TearDown() override {
    zuDplTestFailAllocation(0);
    EXPECT_EQ(live_, zuDplTestLiveBlocks()) << "a test leaked platform blocks";
  }

  // Generates, checks the result, frees the block and answers the text.
  static std::string Generate(CPIMParser& p, int expected) {
    char* text = nullptr;
    unsigned size = 0;
    EXPECT_EQ(expected, p.CPIMParser_GenerateCPIMString(&text, &size));
    std::string out = text ? std::string(text) : std::string();
    if (text) {
      EXPECT_GE(size, 2048u);
      EXPECT_LT(out.size(), size);
    }
    __free(text);
    return out;
  }

  long live_ = 0;
};

// The reader is always given the length of what arrived.
int Parse(CPIMParser& p, const std::string& text) {
  return p.CPIMParser_ParseCPIMString(text.data(), static_cast<unsigned>(text.size()));
}

// The usual chat message: From, To, imdn id, two notifications, DateTime and
// a text body.
void FillChatMessage(CPIMParser& p, const char* body) {
  p.CPIMParser_Init();
  p.CPIMParser_SetImdnNs();
  p.CPIMParser_SetImdnNsHeader("Message-ID", "42");
  p.CPIMParser_SetCPIMHeader("From", "sip:anonymous@anonymous.invalid", nullptr);
  p.CPIMParser_SetCPIMHeader("To", "sip:anonymous@anonymous.invalid", nullptr);
  p.CPIMParser_SetCPIMHeader("DateTime", "2024-03-05T09:07:02+05:30", nullptr);
  EXPECT_EQ(0, p.CPIMParser_InitMimeBody());
  p.CPIMParser_SetMimeHeader("Content-Type", "text/plain", 0);
  EXPECT_EQ(0, p.CPIMParser_SetImdnNsHeader("Disposition-Notification", "positive-delivery"));
  EXPECT_EQ(0, p.CPIMParser_SetImdnNsHeader("Disposition-Notification", "display"));
  p.CPIMParser_SetMimeBody(body, static_cast<unsigned>(std::strlen(body)), 0);
}

TEST_F(CpimTest, WritesChatMessageExactly) {
  CPIMParser p;
  FillChatMessage(p, "hi");
  EXPECT_EQ(
      "From: <sip:anonymous@anonymous.invalid>\r\n"
      "To: <sip:anonymous@anonymous.invalid>\r\n"
      "NS: imdn <urn:ietf:params:imdn>\r\n"
      "imdn.Message-ID: 42\r\n"
      "imdn.Disposition-Notification:  positive-delivery, display\r\n"
      "DateTime: 2024-03-05T09:07:02+05:30\r\n"
      "\r\n"
      "Content-Length: 2\r\n"
      "Content-Type: text/plain\r\n"
      "\r\n"
      "hi\r\n",
      Generate(p, 0));
}

TEST_F(CpimTest, WritesEveryHeaderKindInItsPlace) {
  CPIMParser p;
  p.CPIMParser_Init();
  p.CPIMParser_SetCPIMHeader("From", "sip:alice@example.com", "Alice");
  p.CPIMParser_SetCPIMHeader("To", "sip:bob@example.com", "Bob");
  p.CPIMParser_SetCPIMHeader("To", "sip:carol@example.com", nullptr);
  p.CPIMParser_SetCPIMHeader("cc", "sip:dave@example.com", "Dave");
  p.CPIMParser_SetCPIMHeader("cc", "sip:erin@example.com", nullptr);
  EXPECT_EQ(0, p.CPIMParser_SetCPIMSubjectHeader("Lunch", "en-GB"));
  EXPECT_EQ(0, p.CPIMParser_SetCPIMSubjectHeader("Plain", nullptr));
  p.CPIMParser_SetCPIMHeader("Require", "Foo", nullptr);
  p.CPIMParser_SetImdnNs();
  p.CPIMParser_SetImdnNsHeader("Message-ID", "abc");
  p.CPIMParser_SetImdnNsHeader("Original-To", "sip:orig@example.com");
  p.CPIMParser_SetImdnNsHeader("IMDN-Route", "<sip:route@example.com>");
  p.CPIMParser_SetImdnNsHeader("IMDN-Record-Route", "<sip:rr1@example.com>");
  p.CPIMParser_SetImdnNsHeader("IMDN-Record-Route", "<sip:rr2@example.com>");
  p.CPIMParser_SetImdnNsHeader("Disposition-Notification", "negative-delivery");
  p.CPIMParser_SetImdnNsHeader("X-Extra", "1");
  EXPECT_EQ(0, p.CPIMParser_SetCustomNs("MyFeatures", "mailto:ops@example.com"));
  EXPECT_EQ(0, p.CPIMParser_SetCustomNsHeader("MyFeatures", "PANI", "3GPP-E-UTRAN-FDD"));
  EXPECT_EQ(-1, p.CPIMParser_SetCustomNsHeader("Other", "PANI", "x"));
  p.CPIMParser_SetCPIMHeader("DateTime", "2024-01-01T00:00:00+00:00", nullptr);
  p.CPIMParser_SetCPIMHeader("X-Other", "v", nullptr);
  p.CPIMParser_InitMimeBody();
  p.CPIMParser_SetMimeHeader("Content-Type", "message/imdn+xml", 0);
  p.CPIMParser_SetMimeHeader("Content-Disposition", "notification", 0);
  p.CPIMParser_SetMimeBody("<x/>", 4, 0);
  EXPECT_EQ(
      "From: Alice <sip:alice@example.com>\r\n"
      "To: Bob <sip:bob@example.com>\r\n"
      "To: <sip:carol@example.com>\r\n"
      "cc: Dave <sip:dave@example.com>\r\n"
      "cc: <sip:erin@example.com>\r\n"
      "Subject: ;lang=en-GB Lunch\r\n"
      "Subject: Plain\r\n"
      "Require: Foo\r\n"
      "NS: imdn <urn:ietf:params:imdn>\r\n"
      "imdn.Message-ID: abc\r\n"
      "imdn.Original-To: sip:orig@example.com\r\n"
      "imdn.IMDN-Route: <sip:route@example.com>\r\n"
      "imdn.IMDN-Record-Route: <sip:rr1@example.com>\r\n"
      "imdn.IMDN-Record-Route: <sip:rr2@example.com>\r\n"
      "imdn.Disposition-Notification:  negative-delivery\r\n"
      "imdn.X-Extra: 1\r\n"
      "NS: MyFeatures <mailto:ops@example.com>\r\n"
      "MyFeatures.PANI: 3GPP-E-UTRAN-FDD\r\n"
      "DateTime: 2024-01-01T00:00:00+00:00\r\n"
      "X-Other: v\r\n"
      "\r\n"
      "Content-Length: 4\r\n"
      "Content-Type: message/imdn+xml\r\n"
      "Content-Disposition: notification\r\n"
      "\r\n"
      "<x/>\r\n",
      Generate(p, 0));
}

TEST_F(CpimTest, WriterResults) {
  struct Case {
    const char* name;
    bool from, imdn, messageId, body;
    int result;
    const char* text;
  } cases[] = {
      {"no From", false, true, true, true, 1, ""},
      {"imdn without id", true, true, false, true, 4, "From: <sip:a@x>\r\nTo: <>\r\nNS: imdn <urn:ietf:params:imdn>\r\n"},
      {"no body", true, false, false, false, 9, "From: <sip:a@x>\r\nTo: <>\r\n\r\nContent-Type: text/plain\r\n"},
      {"no imdn", true, false, false, true, 0,
       "From: <sip:a@x>\r\nTo: <>\r\n\r\nContent-Length: 1\r\nContent-Type: text/plain\r\n\r\nz\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CPIMParser p;
    p.CPIMParser_Init();
    if (c.from) p.CPIMParser_SetCPIMHeader("From", "sip:a@x", nullptr);
    if (c.imdn) p.CPIMParser_SetImdnNs();
    if (c.messageId) p.CPIMParser_SetImdnNsHeader("Message-ID", "1");
    p.CPIMParser_SetMimeHeader("Content-Type", "text/plain", 0);
    if (c.body) p.CPIMParser_SetMimeBody("z", 1, 0);
    EXPECT_EQ(c.text, Generate(p, c.result));
  }
  CPIMParser p;
  unsigned size = 0;
  char* text = nullptr;
  EXPECT_EQ(-1, p.CPIMParser_GenerateCPIMString(nullptr, &size));
  EXPECT_EQ(-1, p.CPIMParser_GenerateCPIMString(&text, nullptr));
}

// A file announced by its length: the header block ends after the MIME
// headers, the sender adds the empty line and the bytes.
TEST_F(CpimTest, WritesLengthWithoutBytesForAFile) {
  CPIMParser p;
  p.CPIMParser_Init();
  p.CPIMParser_SetCPIMHeader("From", "sip:a@x", nullptr);
  p.CPIMParser_SetCPIMHeader("To", "sip:b@x", nullptr);
  p.CPIMParser_SetMimeHeader("Content-Type", "image/png", 0);
  p.CPIMParser_SetMimeBody(nullptr, 5000, 0);
  const std::string header = Generate(p, 9);
  EXPECT_EQ("From: <sip:a@x>\r\nTo: <sip:b@x>\r\n\r\nContent-Length: 5000\r\nContent-Type: image/png\r\n", header);
  // As the receiving channel hands it over: up to the empty line the
  // sender added; the length is read, the bytes are in the file.
  CPIMParser r;
  ASSERT_EQ(0, Parse(r, header + "\r\n"));
  char* length = r.GetMimeHeaderValForContentAtIndex("Content-Length", 0);
  EXPECT_STREQ("5000", length);
  __free(length);
  EXPECT_STREQ("image/png", r.GetMimeHeaderValForContentAtIndex("Content-Type", 0));
}

TEST_F(CpimTest, SixthDispositionIsRefused) {
  CPIMParser p;
  FillChatMessage(p, "x");
  EXPECT_EQ(0, p.CPIMParser_SetImdnNsHeader("Disposition-Notification", "processing"));
  EXPECT_EQ(0, p.CPIMParser_SetImdnNsHeader("Disposition-Notification", "negative-delivery"));
  EXPECT_EQ(0, p.CPIMParser_SetImdnNsHeader("Disposition-Notification", "delivered"));
  EXPECT_EQ(-1, p.CPIMParser_SetImdnNsHeader("Disposition-Notification", "display"));
  EXPECT_EQ(-1, p.CPIMParser_SetImdnNsHeader("Disposition-Notification", "nothing known"));
  EXPECT_NE(std::string::npos,
            Generate(p, 0).find("imdn.Disposition-Notification:  positive-delivery, display, processing, "
                                "negative-delivery, delivered\r\n"));
}

TEST_F(CpimTest, MultipartTypeGetsAGeneratedBoundary) {
  CPIMParser p;
  p.CPIMParser_Init();
  p.CPIMParser_SetCPIMHeader("From", "sip:a@x", nullptr);
  p.CPIMParser_SetMimeHeader("Content-Type", "multipart/mixed", 0);
  p.CPIMParser_SetMimeBody("b", 1, 0);
  std::string text = Generate(p, 0);
  const std::string boundary = p.GetContainer().m_arrBoundary;
  ASSERT_EQ(14u, boundary.size());
  EXPECT_FALSE(boundary[0] >= '0' && boundary[0] <= '9');
  EXPECT_NE(std::string::npos, text.find("Content-Type: multipart/mixed;boundary=\"" + boundary + "\"\r\n"));
  // Kept: a second generation writes the same one.
  EXPECT_EQ(text, Generate(p, 0));
}

// A value taken from the network or the host cannot add a header line.
TEST_F(CpimTest, LineBreaksInValuesAreRefused) {
  CPIMParser p;
  FillChatMessage(p, "ok");
  p.CPIMParser_SetCPIMHeader("X-Inject", "a\r\nimdn.Message-ID: evil", nullptr);
  p.CPIMParser_SetCPIMHeader("To", "sip:b@x", "Bob\r\nEvil: 1");
  p.CPIMParser_SetCPIMHeader("Bad:Name", "v", nullptr);
  EXPECT_EQ(-1, p.CPIMParser_SetCPIMSubjectHeader("line\nbreak", nullptr));
  EXPECT_EQ(-1, p.CPIMParser_SetImdnNsHeader("Original-To", "x\rEvil: 1"));
  EXPECT_EQ(-1, p.CPIMParser_SetCustomNs("p", "u\n"));
  EXPECT_EQ(-1, p.CPIMParser_SetMimeHeader("Content-Type", "text/plain\r\nX: 1", 0));
  std::string text = Generate(p, 0);
  EXPECT_EQ(std::string::npos, text.find("evil"));
  EXPECT_EQ(std::string::npos, text.find("Evil"));
  EXPECT_EQ(std::string::npos, text.find("Bad"));
  EXPECT_EQ(std::string::npos, text.find("X-Inject"));
}

// A message longer than the usual block is written whole, never cut below
// its Content-Length.
TEST_F(CpimTest, LongBodyIsWrittenWhole) {
  std::string body(5000, 'a');
  body[4999] = 'Z';
  CPIMParser p;
  FillChatMessage(p, body.c_str());
  std::string text = Generate(p, 0);
  EXPECT_NE(std::string::npos, text.find("Content-Length: 5000\r\n"));
  EXPECT_EQ("Z\r\n", text.substr(text.size() - 3));

  // Past what 16 bits could size: 100 KiB, whole, with the block sized to it.
  std::string big(100 * 1024, 'b');
  big.back() = 'E';
  CPIMParser q;
  FillChatMessage(q, big.c_str());
  char* out = nullptr;
  unsigned size = 0;
  ASSERT_EQ(0, q.CPIMParser_GenerateCPIMString(&out, &size));
  std::string written(out);
  __free(out);
  EXPECT_GT(size, written.size());
  EXPECT_NE(std::string::npos, written.find("Content-Length: 102400\r\n"));
  EXPECT_EQ(big + "\r\n", written.substr(written.size() - big.size() - 2));
}

// A 1 MiB body of every byte value but NUL, with empty lines and bare CRs
// and LFs inside, goes out and comes back byte for byte.
TEST_F(CpimTest, OneMiBBodyRoundTripsByteIdentical) {
  std::string body(1 << 20, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(1 + (i * 7 + i / 251) % 255);
  for (size_t at : {size_t{0}, size_t{4096}, body.size() / 2, body.size() - 4}) body.replace(at, 4, "\r\n\r\n");
  CPIMParser w;
  FillChatMessage(w, body.c_str());
  char* text = nullptr;
  unsigned size = 0;
  ASSERT_EQ(0, w.CPIMParser_GenerateCPIMString(&text, &size));
  const std::string wire(text);
  __free(text);
  ASSERT_GT(wire.size(), body.size());
  for (bool withLength : {true, false}) {
    SCOPED_TRACE(withLength);
    std::string in = wire;
    if (!withLength) {
      in.erase(in.find("Content-Length: "), std::strlen("Content-Length: 1048576\r\n"));
      in.resize(in.size() - 2);  // without a length the body runs to the end
    }
    CPIMParser r;
    ASSERT_EQ(0, Parse(r, in));
    unsigned n = 0;
    const char* got = r.GetMimeContentAtIndex(&n, 0);
    ASSERT_EQ(body.size(), n);
    EXPECT_TRUE(std::string(got, n) == body);
    EXPECT_STREQ("42", r.CPIMParser_GetImdnNsHeader("Message-ID", 0));
  }
}

// The reader reads only the length it is given, and no body above the
// maximum body (the setting, 16 MiB unless set) in either form.
TEST_F(CpimTest, BodiesAboveTheMaximumAreRefused) {
  const std::string head = "From: <sip:f@x>\r\n\r\nContent-Type: text/plain\r\n";
  auto withLength = [&](size_t n) {
    return head + "Content-Length: " + std::to_string(n) + "\r\n\r\n" + std::string(n, 'x');
  };
  auto withoutLength = [&](size_t n) { return head + "\r\n" + std::string(n, 'x'); };
  struct Case {
    const char* label;
    const char* setting;  // NULL: the default
    size_t body;
    int result;
  } cases[] = {
      {"default, exactly the maximum", nullptr, 16777216, 0},
      {"default, one byte more", nullptr, 16777217, -1},
      {"set, exactly", "1024", 1024, 0},
      {"set, one more", "1024", 1025, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.setting) zuDplTestSetSetting("cpim.max_body", c.setting);
    for (const std::string& text : {withLength(c.body), withoutLength(c.body)}) {
      CPIMParser r;
      EXPECT_EQ(c.result, Parse(r, text));
      unsigned n = 0;
      r.GetMimeContentAtIndex(&n, 0);
      EXPECT_EQ(c.result == 0 ? c.body : 0u, n);
    }
    CPIMParser w;
    w.CPIMParser_Init();
    std::string bytes(c.body, 'y');
    EXPECT_EQ(c.result, w.CPIMParser_SetMimeBody(bytes.data(), static_cast<unsigned>(bytes.size()), 0));
    zuDplTestSetSetting("cpim.max_body", "16777216");
  }
  // A Content-Length past 32 bits is refused, not wrapped.
  CPIMParser r;
  EXPECT_EQ(-1, Parse(r, head + "Content-Length: 4294967297\r\n\r\nx"));
  // A file announced by its length is not held by the parser: not bounded.
  CPIMParser f;
  f.CPIMParser_Init();
  EXPECT_EQ(0, f.CPIMParser_SetMimeBody(nullptr, 200u << 20, 0));
  // What lies past the given length is never read.
  const std::string text = withoutLength(10) + "tail";
  CPIMParser g;
  ASSERT_EQ(0, g.CPIMParser_ParseCPIMString(text.data(), static_cast<unsigned>(text.size() - 4)));
  unsigned n = 0;
  const char* body = g.GetMimeContentAtIndex(&n, 0);
  EXPECT_EQ(std::string(10, 'x'), std::string(body, n));
}

TEST_F(CpimTest, WriterSurvivesEveryAllocationFailure) {
  auto build = [](CPIMParser& p) {
    p.CPIMParser_Init();
    p.CPIMParser_SetCPIMHeader("From", "sip:a@x", nullptr);
    p.CPIMParser_SetCPIMHeader("To", "sip:b@x", nullptr);
    p.CPIMParser_SetCPIMHeader("To", "sip:c@x", nullptr);
    p.CPIMParser_SetCPIMHeader("cc", "sip:d@x", nullptr);
    p.CPIMParser_SetCPIMHeader("cc", "sip:e@x", nullptr);
    p.CPIMParser_SetCPIMSubjectHeader("s1", nullptr);
    p.CPIMParser_SetCPIMSubjectHeader("s2", nullptr);
    p.CPIMParser_SetCPIMHeader("X-A", "1", nullptr);
    p.CPIMParser_SetImdnNs();
    p.CPIMParser_SetImdnNsHeader("Message-ID", "m");
    p.CPIMParser_SetImdnNsHeader("IMDN-Record-Route", "<sip:r@x>");
    p.CPIMParser_SetImdnNsHeader("X-B", "2");
    p.CPIMParser_SetCustomNs("n1", "<u1>");
    p.CPIMParser_SetCustomNsHeader("n1", "h", "v");
    p.CPIMParser_SetMimeHeader("Content-Type", "text/plain", 0);
    p.CPIMParser_SetMimeBody("body", 4, 0);
    char* text = nullptr;
    unsigned size = 0;
    int r = p.CPIMParser_GenerateCPIMString(&text, &size);
    std::string out = r == 0 && text ? text : "";
    __free(text);
    return out;
  };
  CPIMParser whole;
  long before = zuDplTestAllocationCount();
  const std::string full = build(whole);
  const long needed = zuDplTestAllocationCount() - before;
  ASSERT_GT(needed, 5);
  for (long n = 1; n <= needed; ++n) {
    SCOPED_TRACE(n);
    CPIMParser p;
    zuDplTestFailAllocation(static_cast<int>(n));
    std::string out = build(p);
    zuDplTestFailAllocation(0);
    // Either the entry that could not be had is missing, or nothing was
    // written; never a broken text.
    if (!out.empty()) {
      EXPECT_NE(full, out);
      EXPECT_EQ("\r\nbody\r\n", out.substr(out.size() - 8));
    }
  }
}

// ---------------------------------------------------------------- reader

TEST_F(CpimTest, ReadsWhatItWrites) {
  CPIMParser w;
  FillChatMessage(w, "hello");
  w.CPIMParser_SetCPIMHeader("cc", "sip:c@x", "C");
  char* text = nullptr;
  unsigned size = 0;
  ASSERT_EQ(0, w.CPIMParser_GenerateCPIMString(&text, &size));
  CPIMParser r;
  ASSERT_EQ(0, Parse(r, text));
  __free(text);
  EXPECT_STREQ("sip:anonymous@anonymous.invalid", r.CPIMParser_GetCPIMHeaderAtIndex("From", 0));
  EXPECT_STREQ("sip:anonymous@anonymous.invalid", r.CPIMParser_GetCPIMHeaderAtIndex("To", 0));
  EXPECT_STREQ("sip:c@x", r.CPIMParser_GetCPIMHeaderAtIndex("cc", 0));
  EXPECT_STREQ("2024-03-05T09:07:02+05:30", r.CPIMParser_GetCPIMHeaderAtIndex("DateTime", 0));
  EXPECT_EQ(1, r.CPIMParser_IsImdnNameSpace());
  EXPECT_STREQ("42", r.CPIMParser_GetImdnNsHeader("Message-ID", 0));
  EXPECT_EQ(2, r.CPIMParser_GetImdnHeaderCount("Disposition-Notification"));
  EXPECT_STREQ("positive-delivery", r.CPIMParser_GetImdnNsHeader("Disposition-Notification", 0));
  EXPECT_STREQ("display", r.CPIMParser_GetImdnNsHeader("Disposition-Notification", 1));
  EXPECT_EQ(nullptr, r.CPIMParser_GetImdnNsHeader("Disposition-Notification", 2));
  EXPECT_STREQ("text/plain", r.GetMimeHeaderValForContentAtIndex("Content-Type", 0));
  char* len = r.GetMimeHeaderValForContentAtIndex("Content-Length", 0);
  EXPECT_STREQ("5", len);
  __free(len);
  unsigned n = 0;
  const char* body = r.GetMimeContentAtIndex(&n, 0);
  EXPECT_EQ("hello", std::string(body, n));
  EXPECT_EQ(0, r.CPIMParser_IsMultipart());
  EXPECT_EQ(0, r.CPIMParser_GetMultipartCount());
}

struct HeaderCase {
  const char* name;
  const char* line;   // one CPIM header line, without CRLF
  const char* get;    // "cpim:<name>:<index>", "imdn:<name>:<index>", "lang:<index>", "dn" (display name of From)
  const char* expect; // NULL: absent
  int result = 0;     // of the parse; -1: a value that does not fit its field
};

class CpimHeaderTable : public CpimTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(CpimHeaderTable, Reads) {
  const HeaderCase& c = GetParam();
  std::string msg = std::string("From: <sip:f@x>\r\nNS: imdn <urn:ietf:params:imdn>\r\n") + c.line +
                    "\r\n\r\nContent-Type: text/plain\r\n\r\nbody\r\n";
  CPIMParser r;
  ASSERT_EQ(c.result, Parse(r, msg));
  if (c.result != 0) return;
  std::string get = c.get;
  const char* got = nullptr;
  auto field = [&](size_t at) {
    size_t colon = get.find(':', at);
    return get.substr(at, colon - at);
  };
  if (get.rfind("cpim:", 0) == 0) {
    std::string name = field(5);
    got = r.CPIMParser_GetCPIMHeaderAtIndex(name.c_str(), std::stoi(get.substr(get.rfind(':') + 1)));
  } else if (get.rfind("imdn:", 0) == 0) {
    std::string name = field(5);
    got = r.CPIMParser_GetImdnNsHeader(name.c_str(), std::stoi(get.substr(get.rfind(':') + 1)));
  } else if (get.rfind("lang:", 0) == 0) {
    const CPIMSubjectHeader* s = &r.GetContainer().m_stSubject;
    for (int i = std::stoi(get.substr(5)); i > 0 && s; --i) s = s->m_pNext;
    got = s ? s->m_arrLanguage : nullptr;
  } else if (get == "dn") {
    got = r.GetContainer().m_arrFromDisplayName;
  } else if (get.rfind("ns:", 0) == 0) {
    std::string prefix = field(3);
    got = r.CPIMParser_GetCustomNsHeaderVal(prefix.c_str(), get.substr(get.rfind(':') + 1).c_str());
  }
  if (c.expect)
    EXPECT_STREQ(c.expect, got);
  else
    EXPECT_EQ(nullptr, got);
}

// Values one byte longer than their fields, and ones that just fit.
const std::string kLongLine = "X-Long: " + std::string(300, 'v');
const std::string kFullOther = "X-Long: " + std::string(299, 'v');
const std::string kFullOtherValue(299, 'v');
const std::string kId99 = "imdn.Message-ID: " + std::string(99, '7');
const std::string kId99Value(99, '7');
const std::string kId100 = "imdn.Message-ID: " + std::string(100, '7');
const std::string kFromUri100 = "From: <sip:" + std::string(96, 'u') + ">";
const std::string kToName100 = "To: " + std::string(100, 'n') + " <sip:t@x>";
const std::string kDateTime100 = "DateTime: " + std::string(100, '1');
const std::string kRoute100 = "imdn.IMDN-Route: <" + std::string(98, 'r') + ">";
const std::string kRecordRoute100 = "imdn.IMDN-Record-Route: <" + std::string(98, 'r') + ">";
const std::string kOriginalTo300 = "imdn.Original-To: <" + std::string(298, 'o') + ">";
const std::string kNsUri100 = "NS: p <" + std::string(100, 'u') + ">";
const std::string kLongName = std::string(50, 'N') + ": v";
const std::string kDnPiece = "imdn.Disposition-Notification: display, " + std::string(50, 'd');

INSTANTIATE_TEST_SUITE_P(
    Cases, CpimHeaderTable,
    ::testing::Values(
        HeaderCase{"ToPlain", "To: <sip:t@x>", "cpim:To:0", "sip:t@x"},
        HeaderCase{"ToUpper", "TO: <sip:t@x>", "cpim:To:0", "sip:t@x"},
        HeaderCase{"CcUpper", "CC: <sip:c@x>", "cpim:cc:0", "sip:c@x"},
        HeaderCase{"NoSpaceAfterColon", "To:<sip:t@x>", "cpim:To:0", "sip:t@x"},
        HeaderCase{"TabsAndTrailingSpace", "DateTime:\t 2024-01-01T00:00:00Z  ", "cpim:DateTime:0",
                   "2024-01-01T00:00:00Z"},
        HeaderCase{"ToIndexPastEnd", "To: <sip:t@x>", "cpim:To:1", nullptr},
        HeaderCase{"ToWithoutBrackets", "To: sip:t@x", "cpim:To:0", nullptr},
        HeaderCase{"FromTwoWordName", "FROM: John Doe <sip:jd@x>", "dn", "John"},
        HeaderCase{"FromTwoWordUri", "FROM: John Doe <sip:jd@x>", "cpim:From:0", "sip:jd@x"},
        HeaderCase{"SubjectLang", "Subject: ;lang=en Hello there", "cpim:Subject:0", "Hello there"},
        HeaderCase{"SubjectLangTag", "Subject: ;lang=en Hello there", "lang:0", "en"},
        HeaderCase{"SubjectPlain", "Subject: Just text", "cpim:Subject:0", "Just text"},
        HeaderCase{"SubjectPlainNoTag", "Subject: Just text", "lang:0", ""},
        HeaderCase{"OtherHeader", "X-Thing: yes", "cpim:X-Thing:0", "yes"},
        HeaderCase{"ImdnMessageId", "imdn.Message-ID: 77", "imdn:Message-ID:0", "77"},
        HeaderCase{"DnSpaced", "imdn.Disposition-Notification:positive-delivery ,display", "imdn:Disposition-Notification:1",
                   "display"},
        HeaderCase{"DnFirst", "imdn.Disposition-Notification: positive-delivery, display",
                   "imdn:Disposition-Notification:0", "positive-delivery"},
        HeaderCase{"OriginalToWithComma", "imdn.Original-To: \"Doe, J\" <sip:j@x>", "imdn:Original-To:0",
                   "\"Doe, J\" <sip:j@x>"},
        HeaderCase{"RecordRoute", "imdn.IMDN-Record-Route: <sip:rr@x>", "imdn:IMDN-Record-Route:0", "<sip:rr@x>"},
        HeaderCase{"ImdnPrefixCaseMatters", "IMDN.Message-ID: 9", "imdn:Message-ID:0", nullptr},
        HeaderCase{"CustomUndeclaredDropped", "zz.Foo: 1", "ns:zz:Foo", nullptr},
        HeaderCase{"FullOtherValueKept", kFullOther.c_str(), "cpim:X-Long:0", kFullOtherValue.c_str()},
        HeaderCase{"MessageIdOf99Kept", kId99.c_str(), "imdn:Message-ID:0", kId99Value.c_str()},
        HeaderCase{"OverLongValueRefused", kLongLine.c_str(), "", nullptr, -1},
        HeaderCase{"MessageIdOf100Refused", kId100.c_str(), "", nullptr, -1},
        HeaderCase{"FromUriOf100Refused", kFromUri100.c_str(), "", nullptr, -1},
        HeaderCase{"ToDisplayNameOf100Refused", kToName100.c_str(), "", nullptr, -1},
        HeaderCase{"DateTimeOf100Refused", kDateTime100.c_str(), "", nullptr, -1},
        HeaderCase{"ImdnRouteOf100Refused", kRoute100.c_str(), "", nullptr, -1},
        HeaderCase{"RecordRouteOf100Refused", kRecordRoute100.c_str(), "", nullptr, -1},
        HeaderCase{"OriginalToOf300Refused", kOriginalTo300.c_str(), "", nullptr, -1},
        HeaderCase{"NamespaceUriOf100Refused", kNsUri100.c_str(), "", nullptr, -1},
        HeaderCase{"HeaderNameOf50Refused", kLongName.c_str(), "", nullptr, -1},
        HeaderCase{"DispositionPieceOf50Refused", kDnPiece.c_str(), "", nullptr, -1},
        HeaderCase{"RegionalLanguageTagKept", "Subject: ;lang=en-GB Hello", "lang:0", "en-GB"},
        HeaderCase{"LanguageTagOf36Refused", "Subject: ;lang=abcdefgh-abcdefgh-abcdefgh-abcdefgh-abc Hello", "", nullptr, -1}),
    [](const ::testing::TestParamInfo<HeaderCase>& tp) { return std::string(tp.param.name); });

TEST_F(CpimTest, CustomNamespaceNeedsItsExactPrefix) {
  const char* msg =
      "From: <sip:f@x>\r\n"
      "NS: IMDN <urn:ietf:params:imdn>\r\n"
      "NS: MyFeatures <mailto:ops@example.com>\r\n"
      "IMDN.Message-ID: 5\r\n"
      "MyFeatures.PANI: cell\r\n"
      "\r\n"
      "Content-Type: text/plain\r\n"
      "\r\n"
      "b\r\n";
  CPIMParser r;
  ASSERT_EQ(0, Parse(r, msg));
  EXPECT_EQ(0, r.CPIMParser_IsImdnNameSpace());
  EXPECT_EQ(nullptr, r.CPIMParser_GetImdnNsHeader("Message-ID", 0));
  EXPECT_STREQ("5", r.CPIMParser_GetCustomNsHeaderVal("IMDN", "Message-ID"));
  EXPECT_STREQ("cell", r.CPIMParser_GetCustomNsHeaderVal("MyFeatures", "PANI"));
  EXPECT_EQ(2, r.CPIMParser_GetCustomNameSpaceNameCount());
}

struct BodyCase {
  const char* name;
  std::string text;
  int result;
  const char* body;  // expected bytes when parsed
};

class CpimBodyTable : public CpimTest, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(CpimBodyTable, Reads) {
  const BodyCase& c = GetParam();
  CPIMParser r;
  ASSERT_EQ(c.result, Parse(r, c.text));
  if (c.result != 0) return;
  unsigned n = 0;
  const char* body = r.GetMimeContentAtIndex(&n, 0);
  EXPECT_EQ(std::string(c.body), std::string(body ? body : "", n));
}

const std::string kHead = "From: <sip:f@x>\r\n\r\nContent-Type: text/plain\r\n";

// A literal with NUL bytes inside, as it stands.
template <size_t N>
std::string Bytes(const char (&text)[N]) {
  return std::string(text, N - 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CpimBodyTable,
    ::testing::Values(
        BodyCase{"FiveCharsAndCrlf", kHead + "\r\nhello\r\n", 0, "hello\r\n"},
        BodyCase{"NoLengthReadsToTheEnd", kHead + "\r\npara1\r\n\r\npara2\r\n", 0, "para1\r\n\r\npara2\r\n"},
        BodyCase{"LengthKeepsEmptyLine", "From: <sip:f@x>\r\n\r\nContent-Length: 14\r\n\r\npara1\r\n\r\npara2\r\n", 0,
                 "para1\r\n\r\npara2"},
        // The header of a file that follows on the media channel.
        BodyCase{"HeaderOnlyWithLengthHasNoBody",
                 "From: <sip:f@x>\r\n\r\nContent-Length: 209715200\r\nContent-Type: image/png\r\n\r\n", 0, ""},
        BodyCase{"LengthBeyondTextRefused", "From: <sip:f@x>\r\n\r\nContent-Length: 99\r\n\r\nab\r\n", -1, ""},
        BodyCase{"NoCrlfReadsToTheEnd", kHead + "\r\nhello", 0, "hello"},
        BodyCase{"HeaderBlockOnly", kHead + "\r\n", 0, ""},
        BodyCase{"NoEmptyLineAtAll", "From: <sip:f@x>\r\nabc\r\n", 0, "From: <sip:f@x>\r\nabc\r\n"},
        BodyCase{"NulInHeaderRefused", Bytes("From: <sip:f\0x@x>\r\n\r\n\r\nb"), -1, ""},
        BodyCase{"NulInMimeHeaderRefused", Bytes("From: <a>\r\n\r\nX: a\0b\r\n\r\nb"), -1, ""},
        BodyCase{"LongMimeValueRefused", "From: <a>\r\n\r\nContent-ID: " + std::string(300, 'i') + "\r\n\r\nb", -1, ""},
        BodyCase{"HugeHeaderBlockRefused", [] {
                   std::string block = "From: <a>\r\n";
                   while (block.size() <= 65536) block += "X-A: 1234567\r\n";
                   return block + "\r\nContent-Type: text/plain\r\n\r\nb";
                 }(), -1, ""},
        BodyCase{"TooShort", "x", -1, ""},
        BodyCase{"HeaderWithoutColon", "From <f@x>\r\n\r\n\r\nb\r\n", -1, ""}));

TEST_F(CpimTest, NulInBodyIsKept) {
  std::string text("From: <a>\r\n\r\nContent-Length: 3\r\n\r\na\0b\r\n", 39);
  CPIMParser r;
  ASSERT_EQ(0, Parse(r, text));
  unsigned n = 0;
  const char* body = r.GetMimeContentAtIndex(&n, 0);
  EXPECT_EQ(std::string("a\0b", 3), std::string(body, n));
}

TEST_F(CpimTest, NoEmptyLineMeansNoHeaders) {
  CPIMParser r;
  EXPECT_EQ(0, Parse(r, "From: <sip:f@x>\r\nTo: <sip:t@x>\r\n"));
  EXPECT_EQ(nullptr, r.CPIMParser_GetCPIMHeaderAtIndex("From", 0));
  EXPECT_EQ(0, r.CPIMParser_ParseCPIMString(nullptr, 0));
}

TEST_F(CpimTest, ReadsMultipartBody) {
  const char* msg =
      "From: <sip:f@x>\r\n"
      "\r\n"
      "Content-Type: multipart/mixed;boundary=\"b0undary\"\r\n"
      "\r\n"
      "--b0undary\r\n"
      "Content-Type: text/plain\r\n"
      "Content-ID: <p1@x>\r\n"
      "\r\n"
      "first\r\n"
      "--b0undary\r\n"
      "Content-Type: application/resource-lists+xml\r\n"
      "Content-Disposition: recipient-list\r\n"
      "\r\n"
      "<r/>\r\n"
      "--b0undary--\r\n";
  CPIMParser r;
  ASSERT_EQ(0, Parse(r, msg));
  EXPECT_EQ(1, r.CPIMParser_IsMultipart());
  ASSERT_EQ(2, r.CPIMParser_GetMultipartCount());
  unsigned n = 0;
  const char* b = r.GetMimeContentAtIndex(&n, 0);
  EXPECT_EQ("first", std::string(b, n));
  EXPECT_STREQ("text/plain", r.GetMimeHeaderValForContentAtIndex("Content-Type", 0));
  EXPECT_STREQ("<p1@x>", r.GetMimeHeaderValForContentAtIndex("Content-ID", 0));
  b = r.GetMimeContentAtIndex(&n, 1);
  EXPECT_EQ("<r/>", std::string(b, n));
  EXPECT_STREQ("application/resource-lists+xml", r.GetMimeHeaderValForContentAtIndex("Content-Type", 1));
  EXPECT_EQ(nullptr, r.GetMimeContentAtIndex(&n, 2));
  EXPECT_EQ(nullptr, r.GetMimeHeaderValForContentAtIndex("Content-Type", 2));
}

TEST_F(CpimTest, MultipartWithoutClosingDelimiterHasNoParts) {
  CPIMParser r;
  ASSERT_EQ(0, Parse(r,
                   "From: <a>\r\n\r\nContent-Type: multipart/mixed; boundary=zz\r\n\r\n--zz\r\n\r\nbody\r\n"));
  EXPECT_EQ(1, r.CPIMParser_IsMultipart());
  EXPECT_EQ(0, r.CPIMParser_GetMultipartCount());
  EXPECT_STREQ("zz", r.GetContainer().m_arrBoundary);
}

// Many short header lines cannot grow the container without bound in any
// field, and a parse after a parse starts from nothing.
TEST_F(CpimTest, RepeatedParseStartsClean) {
  std::string msg = "From: <sip:f@x>\r\n";
  for (int i = 0; i < 200; ++i) msg += "To: <sip:t" + std::to_string(i) + "@x>\r\n";
  msg += "\r\nContent-Type: text/plain\r\n\r\nb\r\n";
  CPIMParser r;
  ASSERT_EQ(0, Parse(r, msg));
  EXPECT_EQ(200, r.CPIMParser_GetCPIMHeaderCount("To"));
  ASSERT_EQ(0, Parse(r, "From: <sip:g@x>\r\n\r\nContent-Type: text/plain\r\n\r\nb\r\n"));
  EXPECT_EQ(0, r.CPIMParser_GetCPIMHeaderCount("To"));
  EXPECT_STREQ("sip:g@x", r.CPIMParser_GetCPIMHeaderAtIndex("From", 0));
}

TEST_F(CpimTest, ReaderFailsCleanlyWithoutMemory) {
  std::string msg = "From: <sip:f@x>\r\nTo: <sip:a@x>\r\nTo: <sip:b@x>\r\nX-A: 1\r\n\r\nContent-Type: text/plain\r\n\r\nbody\r\n";
  for (int n = 1; n <= 4; ++n) {
    CPIMParser r;
    zuDplTestFailAllocation(n);
    int result = Parse(r, msg);
    zuDplTestFailAllocation(0);
    EXPECT_TRUE(result == 0 || result == -1);
  }
}

}  // namespace
