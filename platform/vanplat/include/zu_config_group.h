/* Configuration groups: fixed-size records of IMS settings, stored opaquely
 * by item id. With state_dir set each item is a file written atomically and
 * durably; without it the items live in memory for the life of the process.
 * Any thread; calls are short, synchronous and serialised by one lock. */
#ifndef ZU_CONFIG_GROUP_H
#define ZU_CONFIG_GROUP_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Item ids of the configuration groups; ids below ZU_IMS_CONFIG_ITEM_LIMIT
 * are valid, the named ones are those the configuration manager reads. */
typedef enum eZu_ims_Config_items {
  ZU_IMS_CONFIG_IMS_REGISTRATION = 0,
  ZU_IMS_CONFIG_VOIP = 2,
  ZU_IMS_CONFIG_SIP = 3,
  ZU_IMS_CONFIG_PLATFORM_LAYER = 5,
  ZU_IMS_CONFIG_PRESENCE = 9,
  ZU_IMS_CONFIG_IP_CALL = 11,
  ZU_IMS_CONFIG_OMA_DM = 12,
  ZU_IMS_CONFIG_PRESENCE_EXTENSION = 24,
  ZU_IMS_CONFIG_RCS_AUTOCONFIGURATION = 33,
  ZU_IMS_CONFIG_ITEM_LIMIT = 64
} eZu_ims_Config_items;

enum { ZU_CONFIG_GROUP_PAYLOAD_SIZE = 1040 };

/* 1044 bytes: the item id, then the item's bytes. */
typedef struct ZuConfigGroupRequest {
  uint32_t eItemId; /* eZu_ims_Config_items */
  uint8_t payload[ZU_CONFIG_GROUP_PAYLOAD_SIZE];
} ZuConfigGroupRequest;

/* Reads item r->eItemId into r->payload, zero-padded to 1040 bytes.
 * 0 read; 2 never stored and no seed; 3 unreadable or corrupt; 13 NULL or
 * an id of 64 or above. On failure the payload is left as it was. */
int zudpl_get_config_group_value(ZuConfigGroupRequest* r);
/* Stores all 1040 payload bytes of item r->eItemId, durable on return.
 * 0 stored; 4 write error; 6 no space; 13 invalid. The old value stays
 * intact on every failure. */
int zudpl_set_config_group_value(ZuConfigGroupRequest* r);

#ifdef __cplusplus
}
static_assert(sizeof(ZuConfigGroupRequest) == 1044, "configuration group request layout");
static_assert(offsetof(ZuConfigGroupRequest, payload) == 4, "configuration group payload offset");
#endif

#endif
