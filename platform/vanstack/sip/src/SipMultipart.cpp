#include "SipMultipart.h"

#include "SipParser.h"

namespace vanstack {
namespace {

std::string_view Trim(std::string_view s) { return TrimSipWhitespace(s); }

// After "--boundary": "--" closes, optional padding and CRLF opens a part.
// Anything else means the text only looked like a delimiter.
enum class Delim { kNone, kOpen, kClose };
Delim DelimiterAt(std::string_view body, size_t after, size_t* part_start) {
  if (body.substr(after, 2) == "--") return Delim::kClose;
  size_t i = after;
  while (i < body.size() && (body[i] == ' ' || body[i] == '\t')) ++i;
  if (body.substr(i, 2) != "\r\n") return Delim::kNone;
  *part_start = i + 2;
  return Delim::kOpen;
}

}  // namespace

std::optional<std::string> SipMultipartBoundary(std::string_view content_type) {
  std::string_view v = Trim(content_type);
  size_t semi = v.find(';');
  std::string_view type = Trim(v.substr(0, semi));
  if (!SipEqualsNoCase(type, "multipart/mixed") && !SipEqualsNoCase(type, "multipart/related")) {
    return std::nullopt;
  }
  while (semi != std::string_view::npos) {
    size_t start = semi + 1;
    // Find the end of this parameter, quotes respected.
    bool quoted = false;
    size_t end = start;
    for (; end < v.size(); ++end) {
      if (quoted) {
        if (v[end] == '\\') ++end;
        else if (v[end] == '"') quoted = false;
      } else if (v[end] == '"') {
        quoted = true;
      } else if (v[end] == ';') {
        break;
      }
    }
    std::string_view param = Trim(v.substr(start, end - start));
    semi = end < v.size() ? end : std::string_view::npos;
    size_t eq = param.find('=');
    if (eq == std::string_view::npos || !SipEqualsNoCase(Trim(param.substr(0, eq)), "boundary")) {
      continue;
    }
    std::string_view b = Trim(param.substr(eq + 1));
    if (b.size() >= 2 && b.front() == '"' && b.back() == '"') b = b.substr(1, b.size() - 2);
    // RFC 2046 section 5.1.1: 1 to 70 characters.
    if (b.empty() || b.size() > 70 || b.find_first_of(std::string_view("\r\n\0\"", 4)) != std::string_view::npos) {
      return std::nullopt;
    }
    return std::string(b);
  }
  return std::nullopt;
}

bool SplitSipMultipart(std::string_view body, std::string_view boundary,
                       std::vector<SipBodyPart>& parts) {
  parts.clear();
  if (boundary.empty() || boundary.size() > 70) return false;
  std::string dash = "--";
  dash.append(boundary.data(), boundary.size());
  std::string delim = "\r\n" + dash;

  // The first delimiter may open the body; text before it is preamble.
  size_t at;
  if (body.substr(0, dash.size()) == dash) {
    at = 0;
  } else {
    size_t f = body.find(delim);
    if (f == std::string_view::npos) return false;
    at = f + 2;
  }
  size_t part_start = 0;
  Delim d = DelimiterAt(body, at + dash.size(), &part_start);
  if (d != Delim::kOpen) return false;

  for (;;) {
    // The next real delimiter ends this part.
    size_t search = part_start;
    size_t next;
    size_t next_start = 0;
    for (;;) {
      size_t f = body.find(delim, search);
      if (f == std::string_view::npos) {
        parts.clear();
        return false;  // no closing delimiter
      }
      d = DelimiterAt(body, f + delim.size(), &next_start);
      if (d != Delim::kNone) {
        next = f;
        break;
      }
      search = f + 1;
    }

    std::string_view part = body.substr(part_start, next - part_start);
    SipBodyPart p;
    std::string block;
    if (part.empty()) {
      // an empty part: no headers, no body
    } else if (part.substr(0, 2) == "\r\n") {
      p.body.assign(part.substr(2));
    } else {
      size_t end = SipParser::FindHeaderEnd(part);
      if (end == std::string_view::npos) {
        block.assign(part);  // headers only, no body
        block += "\r\n";
      } else {
        block.assign(part.substr(0, end - 2));
        p.body.assign(part.substr(end));
      }
    }
    if (p.body.size() > kSipMaxMultipartPart ||
        SipParser::ParseHeaderBlock(block, p.headers) != SipParseError::kNone) {
      parts.clear();
      return false;
    }
    parts.push_back(std::move(p));
    if (d == Delim::kClose) return true;
    part_start = next_start;
  }
}

bool SipMultipartWriter::OpenBoundary(std::string_view t) {
  if (t.substr(0, 2) == "--") {
    if (!body_.empty()) body_ += "\r\n";
    body_.append(t.data(), t.size());
    body_ += "\r\n";
    return true;
  }
  if (t.find_first_not_of("\r\n") == std::string_view::npos) return true;
  body_.append(t.data(), t.size());
  return true;
}

bool SipMultipartWriter::SetPartHeaders(const std::vector<SipHeaderField>& fields) {
  for (const SipHeaderField& f : fields) {
    if (!SipHeaderList::IsValidName(f.name) || !SipHeaderList::IsValidValue(f.value)) return false;
  }
  for (const SipHeaderField& f : fields) {
    body_ += f.name;
    body_ += ": ";
    body_ += f.value;
    body_ += "\r\n";
  }
  body_ += "\r\n";
  return true;
}

bool SipMultipartWriter::SetPartBody(std::string_view bytes) {
  body_.append(bytes.data(), bytes.size());
  return true;
}

bool SipMultipartWriter::CloseBoundary(std::string_view t) {
  body_ += "\r\n";
  body_.append(t.data(), t.size());
  body_ += "\r\n";
  return true;
}

}  // namespace vanstack
