#include "IMSCdDB.h"

#include <string.h>

#include "vanplat.h"

IMSCdDB::~IMSCdDB() { DeleteList(); }

int IMSCdDB::FreeNodeData(void* item) {
  auto* record = static_cast<CapDBRecord*>(item);
  if (!record) return 1;
  if (record->ppExtensionList) {
    for (uint32_t i = 0; i < record->uExtensionCount; ++i) __free(record->ppExtensionList[i]);
    __free(record->ppExtensionList);
  }
  __free(record);
  return 1;
}

CapDBRecord* IMSCdDB::GetRecord(const char* uri) {
  if (!uri) return nullptr;
  for (void* item = IteratorFirst(); item; item = IteratorMoveNext()) {
    auto* record = static_cast<CapDBRecord*>(item);
    if (strcmp(record->szUri, uri) == 0) return record;
  }
  return nullptr;
}

int IMSCdDB::AddRecord(const char* uri, uint32_t word, uint32_t timeMs) {
  if (!uri || !*uri || strlen(uri) >= CapDBRecord::kUriSize) return 0;
  auto* record = static_cast<CapDBRecord*>(__malloc(sizeof(CapDBRecord)));
  if (!record) return 0;
  memset(record, 0, sizeof *record);
  __strlcpy(record->szUri, uri, sizeof record->szUri);
  record->uCapWord = word;
  record->uTime = timeMs;
  if (!Append(record)) {
    __free(record);
    return 0;
  }
  return 1;
}
