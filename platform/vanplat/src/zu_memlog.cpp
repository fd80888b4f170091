#include "zu_memlog.h"

#include <array>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>
#include <algorithm>
#include <cstdio>

#include "vanplat_internal.h"
#include "zu_log.h"

namespace {

constexpr unsigned kBuckets = 33;  // 0..31 apart, 32 for all others

struct Record {
  unsigned category;
  std::string file;
  int line;
  unsigned size;
  unsigned long long sequence;
};

// The tracker's storage uses the standard allocator, never __malloc, so the
// test kit's allocation failures do not disturb the bookkeeping.
struct Tracker {
  std::mutex mutex;
  std::unordered_map<void*, Record> records;
  std::array<unsigned, kBuckets> outstanding{};
  unsigned anomalies = 0;
  unsigned long long sequence = 0;
};

Tracker& T() {
  static Tracker* t = new Tracker;  // never destroyed: used until _exit
  return *t;
}

unsigned Bucket(unsigned category) { return category < 32 ? category : 32; }

void ResetTracker() {
  Tracker& t = T();
  std::lock_guard lock(t.mutex);
  t.records.clear();
  t.outstanding.fill(0);
  t.anomalies = 0;
}

struct Registrar {
  Registrar() { vanplat::internal::RegisterResetHook(&ResetTracker); }
} g_registrar;

}  // namespace

extern "C" void tymemlog_add(unsigned category, const char* file, int line, void* ptr,
                             unsigned size) {
  if (!ptr) return;
  Tracker& t = T();
  bool replaced = false;
  {
    std::lock_guard lock(t.mutex);
    auto it = t.records.find(ptr);
    if (it != t.records.end()) {
      --t.outstanding[Bucket(it->second.category)];
      ++t.anomalies;
      replaced = true;
      t.records.erase(it);
    }
    t.records.emplace(ptr, Record{category, file ? file : "", line, size, ++t.sequence});
    ++t.outstanding[Bucket(category)];
  }
  if (replaced)
    zuLogModuleEventSimple(ZU_LOG_ALERT, ZU_MOD_PLATFORM, __FILE__, __LINE__,
                           "tymemlog: pointer added twice (category %u, %s:%d)", category,
                           file ? file : "", line);
}

extern "C" void tymemlog_remove(unsigned category, void* ptr) {
  if (!ptr) return;
  Tracker& t = T();
  enum { kOk, kUnknown, kMismatch } outcome = kOk;
  unsigned recorded = 0;
  {
    std::lock_guard lock(t.mutex);
    auto it = t.records.find(ptr);
    if (it == t.records.end()) {
      outcome = kUnknown;
      ++t.anomalies;
    } else {
      recorded = it->second.category;
      if (recorded != category) {
        outcome = kMismatch;
        ++t.anomalies;
      }
      --t.outstanding[Bucket(recorded)];
      t.records.erase(it);
    }
  }
  if (outcome == kUnknown)
    zuLogModuleEventSimple(ZU_LOG_ALERT, ZU_MOD_PLATFORM, __FILE__, __LINE__,
                           "tymemlog: remove of an unknown pointer (category %u)", category);
  else if (outcome == kMismatch)
    zuLogModuleEventSimple(ZU_LOG_ALERT, ZU_MOD_PLATFORM, __FILE__, __LINE__,
                           "tymemlog: removed under category %u, added under %u", category,
                           recorded);
}

extern "C" unsigned tymemlog_outstanding(unsigned category) {
  Tracker& t = T();
  std::lock_guard lock(t.mutex);
  return t.outstanding[Bucket(category)];
}

extern "C" unsigned tymemlog_outstanding_total(void) {
  Tracker& t = T();
  std::lock_guard lock(t.mutex);
  return static_cast<unsigned>(t.records.size());
}

extern "C" unsigned tymemlog_anomalies(void) {
  Tracker& t = T();
  std::lock_guard lock(t.mutex);
  return t.anomalies;
}

extern "C" void tymemlog_report(const char* reason) {
  Tracker& t = T();
  std::vector<Record> outstanding;
  {
    std::lock_guard lock(t.mutex);
    for (auto& [ptr, rec] : t.records) outstanding.push_back(rec);
  }
  std::sort(outstanding.begin(), outstanding.end(),
            [](const Record& a, const Record& b) { return a.sequence < b.sequence; });
  zuLogModuleEventSimple(ZU_LOG_ALERT, ZU_MOD_PLATFORM, __FILE__, __LINE__,
                         "tymemlog report (%s): %u outstanding", reason ? reason : "",
                         static_cast<unsigned>(outstanding.size()));
  for (const Record& r : outstanding) {
    char where[160];
    std::snprintf(where, sizeof where, "%s:%d", r.file.c_str(), r.line);
    zuLogModuleEventSimple(ZU_LOG_ALERT, ZU_MOD_PLATFORM, __FILE__, __LINE__,
                           "tymemlog outstanding: category %u at %s, %u bytes", r.category,
                           where, r.size);
  }
}
