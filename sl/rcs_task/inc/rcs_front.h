#pragma once

// The host-side front shared by the exported service families: each call
// checks its arguments, then fills a record through these helpers, which
// follow the command table for the result word and for what a record that
// was never run still has to release.

#include <stdint.h>

#include <initializer_list>
#include <type_traits>

#include "rcs_task.h"

// One argument word: a pointer, an integer, or a byte flag in the low bits.
template <typename T>
inline uintptr_t RcsWord(T value) {
  if constexpr (std::is_pointer_v<T> || std::is_null_pointer_v<T>)
    return reinterpret_cast<uintptr_t>(value);
  else
    return static_cast<uintptr_t>(value);
}

// A synchronous call: the arguments go into words 3 on, the preset into the
// command's result word. The result word once the task ran the command, or
// failValue when no record could be had or the task did not run it.
uintptr_t RcsCallSync(int id, const char* family, uintptr_t failValue,
                      std::initializer_list<uintptr_t> args, uintptr_t preset = 0);

// An asynchronous record with its argument words; NULL without memory.
RcsEvtData* RcsAsyncRecord(int id, std::initializer_list<uintptr_t> args);
// Releases a record that was never run: the copies its command releases
// after the handler, then the record.
void RcsDiscardRecord(RcsEvtData* record);
// Posts an asynchronous record: 0 queued (the task owns it from now on);
// otherwise it is discarded and failValue answered.
int RcsPostOrDiscard(RcsEvtData* record, int failValue);

// Copies a contact list into a compacted array, skipping NULL and empty
// entries. 0 done (*out may hold fewer than count strings, *copied says how
// many); 8 no memory for the array; 1 an entry could not be copied. Nothing
// is left allocated on failure.
int RcsCopyContactList(char* const* contacts, unsigned int count, char*** out, unsigned int* copied);

// The two query shapes capability discovery and presence share: words
// {handle, copied URI, request user data} and {handle, copied list, count,
// request user data}. 0 queued; 5 for a NULL or empty URI, a NULL list or a
// count of 0; 1 when a contact could not be copied; 8 no memory or not posted.
int RcsPostUriQuery(int id, void* handle, const char* uri, void* requestUserData);
int RcsPostContactListQuery(int id, void* handle, char* const* contacts, unsigned int count,
                            void* requestUserData);
