#pragma once

// The capability cache: records of parties by URI. Nothing fills it yet, so
// every lookup misses and every request goes to the network. Task-only.

#include <stdint.h>

#include "IMSList.h"

struct CapDBRecord {
  static constexpr unsigned kUriSize = 129;  // 128 characters and the NUL
  char szUri[kUriSize];
  uint32_t uCapWord;
  uint32_t uTime;  // milliseconds
  char** ppExtensionList;  // platform blocks, owned
  uint32_t uExtensionCount;
};

class IMSCdDB : public IMSList {
 public:
  ~IMSCdDB() override;
  // Frees a record's extension list and the record.
  int FreeNodeData(void* item) override;
  // The record whose URI equals uri exactly, or NULL.
  CapDBRecord* GetRecord(const char* uri);
  // Keeps a record for uri (refused when it does not fit: 0); 1 kept.
  int AddRecord(const char* uri, uint32_t word, uint32_t timeMs);
};
