// The command capture: the GPU memory image, the command memory and an information text, written through the
// adapter-shared record's file callbacks. Every size comes from the record: the ring's own size for the
// command memory, its used part bounded by that size.
#include <algorithm>
#include <cstring>

#include "UserModeDX/base/helpers_services.h"
#include "UserModeDX/hal/adapter_shared.h"
#include "UserModeDX/hal/cmdbuf_manager.h"
#include "UserModeDX/hal/hw_adapter.h"
#include "UserModeDX/hal/sim_channel_services.h"

namespace {

// Null unless open, write and close are all set, so code holding a record calls them without
// testing each again.
const ADAPTER_SHARED_RECORD* CaptureRecord(HAL_CONTEXT* hal) {
    if (!hal || !hal->AdapterShared)
        return nullptr;
    const auto* shared = static_cast<const ADAPTER_SHARED_RECORD*>(hal->AdapterShared);
    const ADAPTER_FILE_CALLBACKS& f = shared->Files;
    return f.pfnOpen && f.pfnWrite && f.pfnClose ? shared : nullptr;
}

// The handle of an opened file, or ADAPTER_FILE_NO_HANDLE.
int32_t Open(const ADAPTER_SHARED_RECORD* shared, const char16_t* path, uint32_t directory) {
    int32_t handle = ADAPTER_FILE_NO_HANDLE;
    const int32_t result = shared->Files.pfnOpen(&handle, path, directory ? 0 : 1, directory);
    // A negative result discards whatever the callback stored in the handle, so callers have a
    // single value to test.
    return result < 0 ? ADAPTER_FILE_NO_HANDLE : handle;
}

// Null data or zero bytes write nothing, which lets callers pass on a missing GPU or ring
// unchecked. The position the callback fills in is not used.
void Write(const ADAPTER_SHARED_RECORD* shared, int32_t handle, const void* data, uint32_t bytes) {
    if (!data || bytes == 0)
        return;
    uint32_t position = 0;
    shared->Files.pfnWrite(handle, data, bytes, &position);
}

const void* GpuImage(HAL_CONTEXT* hal) {
    const HW_GPU_INFO* gpu = FirstGpuInfo(hal);
    return gpu ? reinterpret_cast<const void*>(gpu->LocalMemoryBase) : nullptr;
}

// The bytes of the ring the driver has used, never beyond the ring.
uint32_t RingUsedBytes(const CMDBUF_RING_RECORD* ring) {
    // With a 0x4000-byte ring, an end offset of 0x5000 gives 0x4000 and one of 0x1000 gives
    // 0x1000.
    return ring ? std::min(ring->DriverEndOffset, ring->SizeBytes) : 0;
}

// The information text: five lines "<label> = XXXXXXXX"; returns its length (without the zero).
constexpr uint32_t kInfoBytes = 256;
// `text` must hold the whole result, as nothing here checks its size: the labels take 142
// characters, digits and line ends 50, the zero one, so 193 of kInfoBytes. A longer label or
// another line counts against that.
uint32_t FormatInfo(const CMDBUF_RING_RECORD* ring, char* text) {
    // Only the low 32 bits of the address fit the eight digits: 0x7FF612345678 is shown as
    // 12345678.
    const uint32_t start = ring ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ring->Start)) : 0;
    const struct {
        const char* label;
        uint32_t value;
    } lines[] = {
        {"Engine status MM31c90 = ", 0}, // not read
        {"lpcmDMAManager->pBeg = ", start},
        {"lpcmDMAManager->ppInUseByHW = ", ring ? ring->HardwareOffset : 0},
        {"lpcmDMAManager->LastIssuedEventTag = ", ring ? ring->LastTagOffset : 0},
        {"lpcmDMAManager->UnUseBySW = ", ring ? ring->DriverEndOffset : 0},
    };
    char* p = text;
    for (const auto& line : lines) {
        p = CopyText(p, line.label) + std::strlen(line.label);
        p = WriteHex8Digits(line.value, p);
        p = CopyText(p, "\r\n") + 2;
    }
    *p = 0;
    return static_cast<uint32_t>(p - text);
}

} // namespace

// Dumps the whole command memory, not just its used part. The image comes first, and a file that
// fails to open ends the loop, so the commands are then not attempted.
void WriteCaptureFiles(HAL_CONTEXT* hal) {
    const ADAPTER_SHARED_RECORD* shared = CaptureRecord(hal);
    if (!shared)
        return;
    const struct {
        const char16_t* path;
        const void* data;
        uint32_t bytes;
    } files[] = {
        {CAPTURE_GPU_IMAGE, GpuImage(hal), shared->Capture.GpuImageBytes},
        {CAPTURE_COMMANDS, shared->Capture.CommandMemory, shared->Ring ? shared->Ring->SizeBytes : 0},
    };
    for (const auto& file : files) {
        const int32_t handle = Open(shared, file.path, 0);
        if (handle == ADAPTER_FILE_NO_HANDLE)
            return;
        Write(shared, handle, file.data, file.bytes);
        shared->Files.pfnClose(handle);
    }
}

void WriteCaptureInfo(HAL_CONTEXT* hal) {
    const ADAPTER_SHARED_RECORD* shared = CaptureRecord(hal);
    if (!shared)
        return;
    // The folder is opened before the files and its handle closed at once; a failure here does not
    // stop the capture.
    const int32_t folder = Open(shared, CAPTURE_FOLDER, 1);
    if (folder != ADAPTER_FILE_NO_HANDLE)
        shared->Files.pfnClose(folder);
    const int32_t commands = Open(shared, CAPTURE_COMMANDS, 0);
    const int32_t image = Open(shared, CAPTURE_GPU_IMAGE, 0);
    const int32_t info = Open(shared, CAPTURE_INFO, 0);
    // All three files must be open before any is written.
    if (commands != ADAPTER_FILE_NO_HANDLE && image != ADAPTER_FILE_NO_HANDLE && info != ADAPTER_FILE_NO_HANDLE) {
        const CMDBUF_RING_RECORD* ring = shared->Ring;
        Write(shared, commands, ring ? ring->Start : nullptr, RingUsedBytes(ring));
        Write(shared, image, GpuImage(hal), shared->Capture.GpuImageBytes);
        char text[kInfoBytes];
        // FormatInfo fills `text` while the arguments are evaluated, so the text is complete
        // before Write runs.
        Write(shared, info, text, FormatInfo(ring, text));
    }
    // Runs even when nothing was written, so a partly failed open leaves no handle behind.
    for (int32_t handle : {commands, image, info})
        if (handle != ADAPTER_FILE_NO_HANDLE)
            shared->Files.pfnClose(handle);
}
