#include "UserModeDX/hal/process_state.h"

#include "UserModeDX/hal/cmdbuf_manager.h"
#include "UserModeDX/hal/hw_adapter.h"
#include "UserModeDX/hal/private_heap.h"
#include "UserModeDX/hal/request_service.h"

void ResetHalProcessState() {
    DestroyPrivateHeap();
    ResetRequestServiceState();
    ResetRuntimeHwAdapterOps();
    ResetCmdBufOps();
}
