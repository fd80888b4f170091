/* NV-change indications: one posted call per changed configuration item,
 * raised when an item is changed by anything but the library's own
 * zudpl_set_config_group_value (an NV item written with
 * zuDplIODeviceSetItem, or the test kit). Task-only. */
#ifndef ZU_NV_H
#define ZU_NV_H

#include "zu_config_group.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*ZuNvChangeCb)(eZu_ims_Config_items item, void* ud);

/* Registers cb with ud (registering the same pair again is a no-op); each
 * changed item is then one call posted on the task. At most 8 pairs.
 * 1 registered; 0 for a NULL callback, a full table or a failure. */
int zuDplRegNVChangeInd(ZuNvChangeCb cb, void* ud);
/* Removes the pair; nothing queued for it is delivered afterwards.
 * 1 removed, 0 unknown. */
int zuDplDeRegNVChangeInd(ZuNvChangeCb cb, void* ud);

#ifdef __cplusplus
}
#endif

#endif
