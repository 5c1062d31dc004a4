// The slots whose answer is fixed for a row.
#include "UserModeDX/resource/resource_engine.h"

uint32_t ResourceEngineReserved5Family0(HAL_CONTEXT*, BLT_REQUEST*) {
    return RE_NOT_SUPPORTED;
}
uint32_t ResourceEngineReserved5(HAL_CONTEXT*, BLT_REQUEST*) {
    return RE_NOT_SUPPORTED;
}
uint32_t ResourceEngineReserved10Family0(HAL_CONTEXT*, BLT_REQUEST*) {
    return RE_NOT_SUPPORTED;
}
uint32_t ResourceEngineReserved10(HAL_CONTEXT*, BLT_REQUEST*) {
    return RE_NOT_SUPPORTED;
}
uint32_t ResourceEngineTransferFamily0(HAL_CONTEXT*, BLT_REQUEST*) {
    return RE_NOT_SUPPORTED;
}
uint32_t ResourceEngineReleaseLevelStorage(HAL_CONTEXT*, void*) {
    return RE_OK;
}
uint32_t ResourceEngineNop25(HAL_CONTEXT*, void*) {
    return RE_OK;
}
uint32_t ResourceOpNop(HAL_CONTEXT*, void*) {
    return RE_OK;
}
// Until the multi-GPU patch replaces it, the slot has nothing to copy between GPUs.
uint32_t ResourceEngineMultiGpuSync(HAL_CONTEXT*, MULTI_GPU_SYNC_RECORD*) {
    return RE_NOT_SUPPORTED;
}
