// Placeholders of the miniport core: entry points and core services that later modules build. Each is marked
// ORLIVEX_PLACEHOLDER (weak, so the real function or a test double takes its place), notes its call and answers as
// miniport/placeholder.h states, or the failure its callers handle where the list says so. When a module builds the
// real function, its placeholder leaves this file.
//
#include "miniport/core/adapter_startup.h"
#include "miniport/core/kernel_services.h"
#include "miniport/placeholder.h"
