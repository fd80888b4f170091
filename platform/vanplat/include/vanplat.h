/* libvanplat: the platform services every layer uses. */
#ifndef VANPLAT_H
#define VANPLAT_H

#include "zu_assert.h"
#include "zu_log.h"
#include "zu_mem.h"
#include "zu_memlog.h"
#include "zu_random.h"
#include "zu_settings.h"
#include "zu_string.h"
#include "zu_task.h"
#include "zu_time.h"
#include "zu_io.h"
#include "zu_config_group.h"
#include "zu_net.h"
#include "zu_dcm.h"
#include "zu_callctrl.h"
#include "zu_nv.h"

#endif
