// Logger configuration and capture, for the platform's own modules.
#pragma once

#include <string>

namespace vanplat::internal {

// Reads log.file, log.level, log.source and the password to mask from the
// settings; called when the settings have been loaded.
void LogConfigure();
void LogFlush();

// Test kit capture.
void LogCapture(bool on);
const char* LogCapturedLine(int i);
int LogCapturedCount();
int LogFind(const char* text);

// Exposed for tests of the formatter: masking and escaping of one text.
std::string LogMask(const std::string& text, const std::string& password);

}  // namespace vanplat::internal
