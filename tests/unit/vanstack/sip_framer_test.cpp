// Framing SIP messages out of a TCP byte stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SipHeaderList.h"
#include "SipStreamFramer.h"

namespace vanstack {
namespace {

std::string Message(const std::string& body, const std::string& length_line) {
  return "MESSAGE sip:b@h SIP/2.0\r\nVia: SIP/2.0/TCP h;branch=z9hG4bK1\r\n" + length_line +
         "\r\n\r\n" + body;
}

std::vector<std::string> Drain(SipStreamFramer& f, SipStreamFramer::Result* last) {
  std::vector<std::string> out;
  std::string m;
  while ((*last = f.Next(&m)) == SipStreamFramer::Result::kMessage) out.push_back(m);
  return out;
}

TEST(SipStreamFramer, SplitAndMergedInput) {
  const std::string a = Message("hello", "Content-Length: 5");
  const std::string b = Message("", "l: 0");
  const std::string c = Message("x\r\n\r\ny", "Content-Length:\r\n 6");  // folded, CRLFs in body
  const std::string stream = "\r\n\r\n" + a + b + "\r\n" + c;

  // Every split point and byte-at-a-time give the same three messages.
  for (size_t step : {size_t{1}, size_t{2}, size_t{7}, stream.size()}) {
    SipStreamFramer f;
    std::vector<std::string> got;
    SipStreamFramer::Result last = SipStreamFramer::Result::kNeedMore;
    for (size_t i = 0; i < stream.size(); i += step) {
      ASSERT_TRUE(f.Feed(std::string_view(stream).substr(i, step)));
      for (std::string& m : Drain(f, &last)) got.push_back(m);
      ASSERT_EQ(last, SipStreamFramer::Result::kNeedMore) << step;
    }
    EXPECT_EQ(got, (std::vector<std::string>{a, b, c})) << step;
    EXPECT_EQ(f.buffered(), 0u);
    EXPECT_EQ(f.TakePings(), 1u);
    EXPECT_EQ(f.TakePings(), 0u);
  }
}

TEST(SipStreamFramer, ErrorsCloseTheStream) {
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"no Content-Length", Message("", "Subject: x")},
      {"Content-Length not a number", Message("", "Content-Length: 1e3")},
      {"two different lengths", Message("", "Content-Length: 0\r\nl: 1")},
      {"body over the bound", Message("", "Content-Length: " + std::to_string(kSipMaxMessageSize))},
      {"header section never ends", std::string(kSipMaxMessageSize + 1, 'a')},
      {"bare LF line", "MESSAGE sip:b@h SIP/2.0\r\nVia: x\nl: 0\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SipStreamFramer f;
    f.Feed(c.bytes);
    std::string m;
    EXPECT_EQ(f.Next(&m), SipStreamFramer::Result::kError) << c.what;
    EXPECT_FALSE(f.Feed(Message("", "l: 0"))) << c.what;
    EXPECT_EQ(f.Next(&m), SipStreamFramer::Result::kError) << c.what;
  }

  // Right at the bound is still one message.
  const std::string head = Message("", "Content-Length: 0000000");
  const size_t body = kSipMaxMessageSize - head.size();
  const std::string big = Message(std::string(body, 'b'), "Content-Length: " +
                                                             std::string(7 - std::to_string(body).size(), '0') +
                                                             std::to_string(body));
  ASSERT_EQ(big.size(), kSipMaxMessageSize);
  SipStreamFramer f;
  f.Feed(big);
  std::string m;
  EXPECT_EQ(f.Next(&m), SipStreamFramer::Result::kMessage);
  EXPECT_EQ(m, big);
}

}  // namespace
}  // namespace vanstack
