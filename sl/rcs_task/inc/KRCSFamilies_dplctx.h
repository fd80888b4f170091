#pragma once

// The task-side handlers of the service creation, capability-discovery,
// presence and configuration families, for the command table.
#include "KCDService_dplctx.h"
#include "KConfigService_dplctx.h"
#include "KPresService_dplctx.h"
#include "KRCSServices_dplctx.h"
