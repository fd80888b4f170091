#include "rcs_front.h"

#include "KRCSRecords.h"

#include "vanplat.h"

namespace {

void FillWords(RcsEvtData* r, std::initializer_list<uintptr_t> args) {
  int n = 3;
  for (uintptr_t a : args) RCS_EVT_WORD(r, n++) = a;
}

void FreeList(char** list, unsigned int count) {
  if (!list) return;
  for (unsigned int i = 0; i < count; ++i) __free(list[i]);
  __free(list);
}

}  // namespace

uintptr_t RcsCallSync(int id, const char* family, uintptr_t failValue,
                      std::initializer_list<uintptr_t> args, uintptr_t preset) {
  const RcsCommand* c = RcsCommandFor(static_cast<uintptr_t>(id));
  RcsEvtData* r = RcsAllocRecord(id);
  if (!c || !r) {
    __free(r);
    return failValue;
  }
  FillWords(r, args);
  if (c->resultWord >= 3) RCS_EVT_WORD(r, c->resultWord) = preset;
  uintptr_t result = failValue;
  if (RcsRunSync(r, family) == 1 && c->resultWord >= 3) result = RCS_EVT_WORD(r, c->resultWord);
  __free(r);
  return result;
}

RcsEvtData* RcsAsyncRecord(int id, std::initializer_list<uintptr_t> args) {
  RcsEvtData* r = RcsAllocRecord(id);
  if (r) FillWords(r, args);
  return r;
}

void RcsDiscardRecord(RcsEvtData* r) {
  if (!r) return;
  const RcsCommand* c = RcsCommandFor(r->eEvtId);
  switch (c ? c->release : RCS_RELEASE_NONE) {
    case RCS_RELEASE_NONE:
      break;
    case RCS_RELEASE_WORD3_STRING:
      __free(reinterpret_cast<void*>(RCS_EVT_WORD(r, 3)));
      break;
    case RCS_RELEASE_WORD4_STRING:
      __free(reinterpret_cast<void*>(RCS_EVT_WORD(r, 4)));
      break;
    case RCS_RELEASE_CONTACT_LIST:
      FreeList(reinterpret_cast<char**>(RCS_EVT_WORD(r, 4)), static_cast<unsigned>(RCS_EVT_WORD(r, 5)));
      break;
    case RCS_RELEASE_BY_FUNCTION:
      if (c->releaser) {
        c->releaser(r);
        return;
      }
      break;
    case RCS_RELEASE_FUNCTION:
      if (c->releaser) c->releaser(r);
      break;
  }
  __free(r);
}

int RcsPostOrDiscard(RcsEvtData* r, int failValue) {
  if (RcsPostAsync(r)) return 0;
  RcsDiscardRecord(r);
  return failValue;
}

int RcsCopyContactList(char* const* contacts, unsigned int count, char*** out, unsigned int* copied) {
  *out = nullptr;
  *copied = 0;
  auto** list = static_cast<char**>(__malloc(count * sizeof(char*)));
  if (!list) return 8;
  unsigned int n = 0;
  for (unsigned int i = 0; i < count; ++i) {
    if (!contacts[i] || contacts[i][0] == '\0') continue;
    list[n] = __strdup(contacts[i]);
    if (!list[n]) {
      FreeList(list, n);
      return 1;
    }
    ++n;
  }
  *out = list;
  *copied = n;
  return 0;
}

int RcsPostUriQuery(int id, void* handle, const char* uri, void* requestUserData) {
  if (!uri || uri[0] == '\0') return KRCS_INVALID_ARGUMENT;
  RcsEvtData* r = RcsAsyncRecord(id, {RcsWord(handle), 0, RcsWord(requestUserData)});
  if (!r) return KRCS_OUT_OF_MEMORY;
  char* copy = __strdup(uri);
  if (!copy) {
    RcsDiscardRecord(r);
    return KRCS_OUT_OF_MEMORY;
  }
  RCS_EVT_WORD(r, 4) = RcsWord(copy);
  return RcsPostOrDiscard(r, KRCS_OUT_OF_MEMORY);
}

int RcsPostContactListQuery(int id, void* handle, char* const* contacts, unsigned int count,
                            void* requestUserData) {
  if (!contacts || count == 0) return KRCS_INVALID_ARGUMENT;
  char** list = nullptr;
  unsigned int copied = 0;
  if (int failed = RcsCopyContactList(contacts, count, &list, &copied)) return failed;
  RcsEvtData* r = RcsAsyncRecord(id, {RcsWord(handle), RcsWord(list), copied, RcsWord(requestUserData)});
  if (!r) {
    for (unsigned int i = 0; i < copied; ++i) __free(list[i]);
    __free(list);
    return KRCS_OUT_OF_MEMORY;
  }
  return RcsPostOrDiscard(r, KRCS_OUT_OF_MEMORY);
}
