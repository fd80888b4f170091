#pragma once
// The participants of a group chat as the conference focus reports them,
// shared by both chat variants: the list a session keeps (the invited or
// offered participants, then what the focus's conference information
// says) and the host's state of each reported user. Task-only.
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "KIMService.h"

class RcsChatParticipants {
 public:
  // Longest URI kept or reported; longer ones are dropped, never cut.
  static constexpr size_t kMaxUri = 299;

  // A URI that may be kept: present, not empty, at most kMaxUri bytes, no
  // control byte.
  static bool Usable(const char* uri);
  bool Contains(const char* uri) const;
  // Appends an unlisted usable URI: true when it is listed afterwards.
  bool Add(const char* uri);
  // Removes the first equal item (exact comparison).
  void Remove(const char* uri);
  const std::vector<std::string>& Items() const { return m_Items; }

 private:
  std::vector<std::string> m_Items;
};

// The host's participant state of a conference user status: joining 1,
// connected 2, disconnected 3, anything else 0.
uint32_t RcsChatParticipantState(unsigned status);

// Tells the host's slot 6 (when set) of one user: a KRCS_PARTICIPANT with
// the URI, no display name and the host state, count 1, living only
// during the call.
void RcsChatReportParticipant(const KRCS_IM_SESSION_LISTENER* table, void* sessionHandle, void* userData,
                              const char* uri, unsigned status);

// Applies one parsed conference-information user list (the
// RcsImConferenceInfoList handed to OnConferenceInfoParsed) to list, in
// document order: report(uri, status) for every usable entry, then a
// disconnected user leaves the list and any other joins it once.
void RcsChatApplyConferenceInfo(RcsChatParticipants& list, void* users,
                                const std::function<void(const char* uri, unsigned status)>& report);
