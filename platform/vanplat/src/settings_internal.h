// Loading of the settings file, for the task start.
#pragma once

namespace vanplat::internal {

// Reads the settings file (zuDplSetSettingsFile, else VANRICH_SETTINGS; none
// is allowed). 0 loaded; non-zero after a level-5 line naming the key or the
// line that was refused. Later calls answer the first outcome.
int LoadSettings();
// Marks the start as done: zuDplSetSettingsFile answers 2 from now on.
void SettingsStarted();

// Test kit: an override over the file; NULL value removes it.
void SetSettingOverride(const char* key, const char* value);

}  // namespace vanplat::internal
