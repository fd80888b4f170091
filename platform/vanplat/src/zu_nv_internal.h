// Raising NV-change indications, for the item store's writers and the test
// kit. Any thread; the calls are posted on the task.
#pragma once

namespace vanplat::internal {

// Posts one indication of item (below ZU_IMS_CONFIG_ITEM_LIMIT) to each
// registration; answers how many were posted.
int NvItemChanged(unsigned item);
// For zuDplIODeviceSetItem: when rc is 0 (stored), raises the indication of
// the configuration item that the NV path belongs to, if any. Returns rc.
int NvItemStored(const char* path, int rc);

}  // namespace vanplat::internal
