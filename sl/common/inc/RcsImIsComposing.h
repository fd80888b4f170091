#pragma once

// Builds and reads is-composing documents (RFC 3994) through the platform
// XML library. Keeps the time of the last active state, which the next idle
// document carries. Task-only.

#include "RcsImXmlParserListener.h"

class RcsImIsComposing {
 public:
  // Refresh interval announced with an active state, in seconds.
  enum { kRefreshSeconds = 15 };

  explicit RcsImIsComposing(RcsImXmlParserListener* listener);
  virtual ~RcsImIsComposing();
  RcsImIsComposing(const RcsImIsComposing&) = delete;
  RcsImIsComposing& operator=(const RcsImIsComposing&) = delete;

  // Builds the local document (1 active, any other value idle) and hands it
  // to IsComposingLocalEvent; nothing is sent when it cannot be built.
  void IsComposingActive(int active);
  // Reports the peer's state (1 for "active", 0 for any other) through
  // IsComposingRemoteEvent; a refused document reports nothing.
  void ProcessRemoteIsComposingState(const char* xml, const char* from);

 private:
  RcsImXmlParserListener* m_pListener;
  char* m_pLastActive;  // 30 bytes, "" until the first active document
};
