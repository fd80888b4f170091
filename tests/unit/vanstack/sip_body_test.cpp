// Multipart bodies and gzip bodies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SipCompression.h"
#include "SipMultipart.h"
#include "zu_mem.h"

namespace vanstack {
namespace {

TEST(SipMultipart, WriterProducesCanonicalTextAndReadsBack) {
  SipMultipartWriter w;
  const std::string binary("\0\r\n--b\xff", 7);  // binary-safe, even a look-alike delimiter
  ASSERT_TRUE(w.OpenBoundary("--b"));
  ASSERT_TRUE(w.SetPartHeaders({{"Content-Type", "application/sdp"}}));
  ASSERT_TRUE(w.SetPartBody("v=0\r\n"));
  ASSERT_TRUE(w.OpenBoundary("\r\n\r\n"));
  ASSERT_TRUE(w.OpenBoundary("--b"));
  ASSERT_TRUE(w.SetPartHeaders({{"Content-Type", "application/octet-stream"}, {"Content-ID", "<1@h>"}}));
  ASSERT_TRUE(w.SetPartBody(binary));
  ASSERT_TRUE(w.CloseBoundary("--b--"));
  const std::string expected = std::string(
      "--b\r\nContent-Type: application/sdp\r\n\r\nv=0\r\n"
      "\r\n--b\r\nContent-Type: application/octet-stream\r\nContent-ID: <1@h>\r\n\r\n") +
      binary + "\r\n--b--\r\n";
  EXPECT_EQ(w.body(), expected);

  // The look-alike inside the binary part is followed by a byte that no
  // delimiter allows, so it does not split the part.
  std::vector<SipBodyPart> parts;
  ASSERT_TRUE(SplitSipMultipart(w.body(), "b", parts));
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(*parts[0].headers.Find("content-type"), "application/sdp");
  EXPECT_EQ(parts[0].body, "v=0\r\n");
  EXPECT_EQ(*parts[1].headers.Find("Content-ID"), "<1@h>");
  EXPECT_EQ(parts[1].body, binary);

  // Headers that would inject lines are refused and nothing is written.
  std::string before = w.body();
  EXPECT_FALSE(w.SetPartHeaders({{"Content-Type", "text/plain\r\nX: y"}}));
  EXPECT_FALSE(w.SetPartHeaders({{"Bad Name", "v"}}));
  EXPECT_EQ(w.body(), before);
  w.Release();
  EXPECT_TRUE(w.body().empty());
}

TEST(SipMultipart, ReaderTolerancesAndRefusals) {
  EXPECT_EQ(SipMultipartBoundary("multipart/mixed; boundary=\"a b\""), "a b");
  EXPECT_EQ(SipMultipartBoundary("Multipart/Related;type=\"application/sdp\";BOUNDARY=xyz"), "xyz");
  EXPECT_EQ(SipMultipartBoundary("application/sdp; boundary=x"), std::nullopt);
  EXPECT_EQ(SipMultipartBoundary("multipart/mixed"), std::nullopt);
  EXPECT_EQ(SipMultipartBoundary("multipart/mixed;boundary=" + std::string(71, 'a')), std::nullopt);

  // Preamble, padding after a delimiter, a part without headers, a folded
  // part header, a part Content-Length that lies, a nested multipart kept
  // whole, and an epilogue.
  const std::string body =
      "preamble\r\n--b  \r\n\r\nno headers\r\n--b\r\nContent-Type: text/plain;\r\n charset=utf-8\r\n"
      "Content-Length: 1\r\n\r\nlonger than one\r\n--b\r\nContent-Type: multipart/mixed;boundary=c\r\n\r\n"
      "--c\r\n\r\ninner\r\n--c--\r\n--b--\r\nepilogue";
  std::vector<SipBodyPart> parts;
  ASSERT_TRUE(SplitSipMultipart(body, "b", parts));
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_TRUE(parts[0].headers.empty());
  EXPECT_EQ(parts[0].body, "no headers");
  EXPECT_EQ(*parts[1].headers.Find("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(parts[1].body, "longer than one");
  EXPECT_EQ(parts[2].body, "--c\r\n\r\ninner\r\n--c--");

  struct Case {
    const char* what;
    std::string body;
  } bad[] = {
      {"no closing delimiter", "--b\r\n\r\npart\r\n--b\r\n\r\nmore"},
      {"no delimiter at all", "just text"},
      {"part over 65535", "--b\r\n\r\n" + std::string(kSipMaxMultipartPart + 1, 'x') + "\r\n--b--"},
      {"malformed part header", "--b\r\nno colon here\r\n\r\nx\r\n--b--"},
      {"part header too long", "--b\r\nX: " + std::string(kSipMaxHeaderFieldSize, 'x') + "\r\n\r\nx\r\n--b--"},
  };
  for (const Case& c : bad) {
    EXPECT_FALSE(SplitSipMultipart(c.body, "b", parts)) << c.what;
    EXPECT_TRUE(parts.empty()) << c.what;
  }
  std::string at_bound = "--b\r\n\r\n" + std::string(kSipMaxMultipartPart, 'x') + "\r\n--b--";
  EXPECT_TRUE(SplitSipMultipart(at_bound, "b", parts));
}

TEST(SipCompression, RoundTripAndBounds) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "<presence entity=\"sip:a@h\"/>";
  char* packed = nullptr;
  int packed_len = compMessageWithDeflate(text.data(), static_cast<unsigned>(text.size()), &packed);
  ASSERT_GT(packed_len, 0);
  ASSERT_NE(packed, nullptr);
  EXPECT_EQ(static_cast<unsigned char>(packed[0]), 0x1f);  // gzip magic
  EXPECT_EQ(static_cast<unsigned char>(packed[1]), 0x8b);

  char* plain = nullptr;
  int plain_len = DeCompressGzipData(nullptr, packed, static_cast<unsigned>(packed_len), &plain);
  ASSERT_EQ(plain_len, static_cast<int>(text.size()));
  EXPECT_EQ(std::string(plain, static_cast<size_t>(plain_len)), text);
  EXPECT_EQ(plain[plain_len], '\0');
  __free(plain);

  // Truncated input, trailing garbage and non-gzip input fail and hand out nothing.
  std::string gz(packed, static_cast<size_t>(packed_len));
  __free(packed);
  for (const std::string& in : {gz.substr(0, gz.size() - 1), gz.substr(0, 10), gz + "x",
                                std::string("not gzip at all")}) {
    plain = reinterpret_cast<char*>(1);
    EXPECT_EQ(DeCompressGzipData(nullptr, in.data(), static_cast<unsigned>(in.size()), &plain), 0);
    EXPECT_EQ(plain, nullptr);
  }
  EXPECT_EQ(DeCompressGzipData(nullptr, nullptr, 0, &plain), 0);

  // The inflated bound: exactly the bound passes, one byte more fails.
  std::string out;
  std::string exact(kSipMaxInflatedBody, 'z');
  ASSERT_TRUE(SipGzipEncode(exact, gz));
  EXPECT_TRUE(SipGzipDecode(gz, out));
  EXPECT_EQ(out.size(), kSipMaxInflatedBody);
  ASSERT_TRUE(SipGzipEncode(exact + "z", gz));
  EXPECT_LT(gz.size(), 4096u);  // a small text that would inflate past the bound
  EXPECT_FALSE(SipGzipDecode(gz, out));
  EXPECT_EQ(DeCompressGzipData(nullptr, gz.data(), static_cast<unsigned>(gz.size()), &plain), 0);
}

}  // namespace
}  // namespace vanstack
