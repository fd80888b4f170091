// The item store behind configuration groups and NV items. Not installed.
#pragma once

namespace vanplat::internal {

// Removes temporary files left by an interrupted write. Runs by itself at the
// first use of the store after a start; calling it at start is cheaper.
void ConfigGroupsStart();

// NV items by path ("/nv/item_files/..."), in the same store as the groups.
// Answers as zuDplIODeviceGetItem and zuDplIODeviceSetItem.
int ItemGet(const char* path, void* buffer, unsigned size);
int ItemSet(const char* path, const void* data, unsigned size);

}  // namespace vanplat::internal
