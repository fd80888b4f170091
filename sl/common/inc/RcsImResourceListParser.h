#pragma once

// Writes and reads resource-lists documents (RFC 4826) with the copy-control
// attribute of RFC 5364, through the platform XML library. Keeps no state
// between calls. Task-only.

#include "RcsImXmlParserListener.h"

class RcsImResourceListParser {
 public:
  // Size of the caller's output area: the document and its NUL.
  enum { kOutputSize = 3584 };
  // Longest entry URI written or read, with what is appended to it.
  enum { kMaxUri = 299 };

  explicit RcsImResourceListParser(RcsImXmlParserListener* listener);
  virtual ~RcsImResourceListParser();
  RcsImResourceListParser(const RcsImResourceListParser&) = delete;
  RcsImResourceListParser& operator=(const RcsImResourceListParser&) = delete;

  // Writes the document for a SessionInputs record into out (kOutputSize
  // bytes): the chat participants when the record has a participant list,
  // else the standalone-message recipients. 0 written; 1 failure, and then
  // out holds an empty text.
  int GenerateResourceList(void* input, char* out);
  // Reports every list of a received document through OnResourceListParsed,
  // in document order. 0 when at least one list was reported; 1 otherwise,
  // and then nothing was reported.
  int ProcessResourceList(char* xml);

 private:
  RcsImXmlParserListener* m_pListener;
};
