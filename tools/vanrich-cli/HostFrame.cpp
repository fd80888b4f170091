#include "HostFrame.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

using nlohmann::json;

namespace vanrich_cli {
namespace {

std::mutex g_printMu;
// Numbers and outstanding requests, per family.
std::mutex g_stateMu;
std::condition_variable g_stateCv;
std::map<std::string, int> g_numbers;
std::map<std::string, std::set<int>> g_outstanding;

// The length of the valid UTF-8 sequence at text[i], or 0.
size_t SequenceAt(std::string_view t, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(t[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  if (n == 0 || i + n > t.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  // Overlong forms, surrogates and values past U+10FFFF.
  if (c == 0xE0 && b(i + 1) < 0xA0) return 0;
  if (c == 0xED && b(i + 1) > 0x9F) return 0;
  if (c == 0xF0 && b(i + 1) < 0x90) return 0;
  if (c == 0xF4 && b(i + 1) > 0x8F) return 0;
  return n;
}

void Sanitise(json& j) {
  if (j.is_string()) {
    j = ValidUtf8(j.get_ref<const std::string&>());
  } else if (j.is_array()) {
    for (auto& e : j) Sanitise(e);
  } else if (j.is_object()) {
    for (auto& [k, v] : j.items()) Sanitise(v);
  }
}

struct Word {
  std::string name;
  bool optional = false;
  bool rest = false;
};

std::vector<Word> ShapeOf(const std::string& shape) {
  std::vector<Word> words;
  std::istringstream in(shape);
  std::string w;
  while (in >> w) {
    Word word;
    word.optional = w.front() == '[';
    word.rest = w.find("...") != std::string::npos;
    word.name = w.substr(1, w.size() - 2);
    if (word.rest) word.name.erase(word.name.find("..."));
    words.push_back(word);
  }
  return words;
}

std::string_view TrimLeft(std::string_view s) {
  size_t p = s.find_first_not_of(" \t");
  return p == std::string_view::npos ? std::string_view() : s.substr(p);
}

// The next blank-separated word of s, removed from it.
std::string NextWord(std::string_view& s) {
  s = TrimLeft(s);
  size_t end = s.find_first_of(" \t");
  std::string w(s.substr(0, end));
  s = end == std::string_view::npos ? std::string_view() : s.substr(end);
  return w;
}

std::string Usage(const HostCommand& c) {
  std::string u = c.family;
  if (!c.verb.empty()) u += (u.empty() ? "" : " ") + c.verb;
  if (!c.shape.empty()) u += " " + c.shape;
  return u;
}

bool IsNumber(const std::string& s) {
  return !s.empty() && s.size() <= 9 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::vector<HostFamily>& HostFamilies() {
  static std::vector<HostFamily> families;
  return families;
}

HostFamilyRegistrar::HostFamilyRegistrar(HostFamily family) {
  auto& all = HostFamilies();
  all.push_back(std::move(family));
  std::stable_sort(all.begin(), all.end(), [](const HostFamily& a, const HostFamily& b) { return a.order < b.order; });
}

std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t n = SequenceAt(text, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string Unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'n' || text[i + 1] == '\\')) {
      out += text[i + 1] == 'n' ? '\n' : '\\';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

Frame& Frame::Get() {
  static Frame frame;
  return frame;
}

void Frame::Emit(json event, const std::string& human) {
  Sanitise(event);
  std::string line = (json_ ? event.dump(-1, ' ', false, json::error_handler_t::replace) : ValidUtf8(human)) + "\n";
  std::lock_guard lock(g_printMu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void Frame::Error(const std::string& text, const std::string& family, int id, int status) {
  json j{{"event", "error"}, {"text", text}};
  std::string human = "error: " + text;
  if (!family.empty()) j["family"] = family;
  if (id > 0) j["id"] = id;
  if (status >= 0) j["status"] = status;
  Emit(j, human);
}

int Frame::NextNumber(const std::string& family) {
  std::lock_guard lock(g_stateMu);
  return ++g_numbers[family];
}

int Frame::Begin(const std::string& family) {
  std::lock_guard lock(g_stateMu);
  int id = ++g_numbers[family];
  g_outstanding[family].insert(id);
  return id;
}

bool Frame::Finish(const std::string& family, int id) {
  std::lock_guard lock(g_stateMu);
  bool was = g_outstanding[family].erase(id) > 0;
  g_stateCv.notify_all();
  return was;
}

void Frame::WaitOutstanding(int ms) {
  std::map<std::string, std::set<int>> left;
  {
    std::unique_lock lock(g_stateMu);
    g_stateCv.wait_for(lock, std::chrono::milliseconds(ms), [] {
      for (const auto& [f, ids] : g_outstanding)
        if (!ids.empty()) return false;
      return true;
    });
    left.swap(g_outstanding);
  }
  for (const auto& [family, ids] : left)
    for (int id : ids)
      Error(family + " request " + std::to_string(id) + ": no answer within " + std::to_string(ms) + " ms", family,
            id);
}

const HostCommand* Frame::Parse(const std::string& line, HostArgs& args, std::string& error) const {
  args.clear();
  std::string_view rest(line);
  std::string first = NextWord(rest);
  std::string_view afterFirst = rest;
  std::string second = NextWord(rest);
  const HostCommand* found = nullptr;
  for (const HostFamily& f : HostFamilies()) {
    for (const HostCommand& c : f.commands) {
      std::string word = c.family.empty() ? c.verb : c.family;
      if (word != first) continue;
      if (c.family.empty() || c.verb.empty()) {
        found = &c;
        rest = afterFirst;
      } else if (c.verb == second) {
        found = &c;
      }
      if (found) break;
    }
    if (found) break;
  }
  if (!found) {
    error = "unknown command: " + line + " (commands: " + CommandList() + ")";
    return nullptr;
  }
  for (const Word& w : ShapeOf(found->shape)) {
    if (w.rest) {
      std::string_view text = TrimLeft(rest);
      if (text.empty()) {
        if (w.optional) continue;
        break;
      }
      args.push_back(Unescape(text));
      rest = {};
      continue;
    }
    std::string word = NextWord(rest);
    if (word.empty()) {
      if (w.optional) continue;
      error = "usage: " + Usage(*found);
      return nullptr;
    }
    if (w.name == "id" && !IsNumber(word)) {
      error = "usage: " + Usage(*found) + " (" + word + " is not a number)";
      return nullptr;
    }
    args.push_back(word);
  }
  size_t wanted = 0;
  for (const Word& w : ShapeOf(found->shape)) wanted += w.optional ? 0 : 1;
  if (args.size() < wanted || !TrimLeft(rest).empty()) {
    error = "usage: " + Usage(*found);
    return nullptr;
  }
  return found;
}

bool Frame::Run(const std::string& line) {
  if (TrimLeft(line).empty()) return true;
  HostArgs args;
  std::string error;
  const HostCommand* c = Parse(line, args, error);
  if (!c) {
    Error(error);
    return true;
  }
  if (c->family.empty() && c->verb == "quit") return false;
  c->run(*this, args);
  return true;
}

std::string Frame::CommandList() const {
  std::string out;
  for (const HostFamily& f : HostFamilies())
    for (const HostCommand& c : f.commands) out += (out.empty() ? "" : ", ") + Usage(c);
  return out;
}

std::string Frame::Help() const {
  std::ostringstream out;
  out << "Commands (from the arguments, or one a line on standard input):\n";
  for (const HostFamily& f : HostFamilies())
    for (const HostCommand& c : f.commands) {
      std::string u = Usage(c);
      out << "  " << u << std::string(u.size() < 34 ? 34 - u.size() : 1, ' ') << c.help << "\n";
    }
  out << "\nEvents (one line each; with --json one object with \"event\"):\n";
  for (const HostFamily& f : HostFamilies())
    for (const HostEvent& e : f.events) out << "  " << e.name << ": " << e.fields << "\n";
  out << "\nSettings of the [host] table:\n";
  for (const HostKey& k : HostKeys())
    out << "  host." << k.name << std::string(k.name.size() < 20 ? 20 - k.name.size() : 1, ' ') << "default "
        << k.fallback << "; " << k.meaning << "\n";
  return out.str();
}

namespace {

// The frame's own words and events.
HostFamilyRegistrar g_frameWords(HostFamily{
    "",
    {{"", "help", "", "prints the commands", [](Frame& f, const HostArgs&) {
        f.Emit({{"event", "help"}, {"text", f.Help()}}, f.Help());
      }},
     {"", "quit", "", "waits for outstanding requests (up to request_timeout_ms), then stops the service",
      [](Frame&, const HostArgs&) {}}},
    {{"status", "`status`: 0 start failed, 1 started, 2 data service closed, 3 data service ready", ""},
     {"ready",
      "`name`, `capabilities`, `in_call_only` (the listed services sent only during a call), `status` of setting "
      "them",
      ""},
     {"config_service", "`status` of the configuration service's creation (only with `dispositions`)", ""},
     {"config_success",
      "a provisioning document from the autoconfiguration client was taken; `version`, `title` when it carries a "
      "user message",
      ""},
     {"config_failure", "`code`, `text` of a failed provisioning", ""},
     {"help", "`text`", ""},
     {"error", "`text`; `family`, `id` and `status` (the library's return code) when they apply", ""},
     {"stopping", "none", ""}},
    nullptr,
    nullptr,
    0});

}  // namespace

}  // namespace vanrich_cli
