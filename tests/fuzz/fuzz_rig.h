// What every fuzz harness shares: the platform's live counts taken before an input and checked after it (a
// difference is a leak and ends the program, so that the fuzzer keeps the input), a reader of the input's
// bytes, and an adapter started as the graphics kernel starts it, with a device and a user process whose
// memory holds what the process sends.
//
// The harnesses are plain functions (LLVMFuzzerTestOneInput); the replay program (replay_main.cc) runs the
// corpus through them without libFuzzer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "miniport/core/entry_points.h"
#include "platform/dxgk/gpu_scheduler.h"
#include "platform/runtime/d3dddi_devicefuncs.h"
#include "platform/runtime/kernel_runtime.h"
#include "shared/allocation_data.h"
#include "tests/support/check_trailer.h"

struct HAL_CONTEXT;

namespace orx_fuzz {

// The platform's live counts: kernel pool, contiguous memory, I/O mappings, MDLs, user mappings, kernel file
// handles, the graphics kernel's handles, and the user-mode heaps, C library blocks, files and keys.
struct LiveCounts {
    size_t pool = 0;
    size_t contiguous = 0;
    size_t ioMappings = 0;
    size_t mdls = 0;
    size_t lockedMdls = 0;
    size_t userMappings = 0;
    size_t kernelFiles = 0;
    size_t kernelHandles = 0;
    size_t heaps = 0;
    size_t heapBlocks = 0;
    size_t crtBlocks = 0;
    size_t win32Files = 0;
    size_t registryKeys = 0;
};
LiveCounts TakeCounts();
// Ends the program (abort) with a line per count that differs from `before` (with `allowFewer`, only per count
// above it: an input may release a block the driver keeps between calls).
void ExpectCounts(const LiveCounts& before, const char* harness, const char* when, bool allowFewer = false);

// Reads an input front to back; past its end every read gives zeros.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint32_t Word() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= uint32_t{Byte()} << (8 * i);
        return v;
    }
    // Up to `bytes` bytes (fewer at the end of the input).
    std::vector<uint8_t> Bytes(size_t bytes) {
        const size_t n = bytes < Left() ? bytes : Left();
        std::vector<uint8_t> out(data_ + at_, data_ + at_ + n);
        at_ += n;
        return out;
    }
    std::vector<uint8_t> Rest() { return Bytes(Left()); }
    size_t Left() const { return size_ - at_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

inline constexpr plat::ProcessId kApp = 0x4D20;
inline constexpr size_t kUserBytes = 0x40000;

using orx_test::WithCheckTrailer;

// An adapter started by the graphics kernel's scheduler from the miniport's registration (DriverEntry), with
// a user process (kApp) whose memory is `user`. Stop() destroys what is left and unloads the miniport.
class GpuRig {
public:
    GpuRig() = default;
    ~GpuRig() { Stop(); }
    GpuRig(const GpuRig&) = delete;
    GpuRig& operator=(const GpuRig&) = delete;

    // Resets the platform, then DriverEntry and the start. Ends the program when the start fails.
    void Start(const plat::dxgk::GpuOptions& options = {});
    void Stop();
    bool Started() const { return gpu_ != nullptr; }
    plat::dxgk::GpuScheduler& Gpu() { return *gpu_; }
    uint32_t NewDevice();
    // One allocation of the user-mode kind in a segment kind; 0 when refused.
    D3DKMT_HANDLE Allocate(uint32_t segmentKind, uint32_t bytes);
    // One surface in local memory as the user-mode driver asks for it: the descriptor placed in the process's
    // memory at `userOffset` and named by the private data; created through `device` (0: none). 0 when refused.
    D3DKMT_HANDLE AllocateSurface(const UMD_SURFACE_DESC& desc, uint32_t bytes, uint32_t device, size_t userOffset);
    uint8_t* User() { return user_.data(); }

private:
    std::vector<uint8_t> user_;
    DRIVER_OBJECT driver_{};
    UNICODE_STRING registryPath_{};
    std::unique_ptr<plat::dxgk::GpuScheduler> gpu_;
};

// An adapter started once for the whole run (the default options), with the live counts taken once it is
// started and `prepare` (when given) has run.
struct StartedAdapter {
    GpuRig gpu;
    LiveCounts counts;
};
StartedAdapter& TheStartedAdapter(void (*prepare)(GpuRig&) = nullptr);

// Makes the state the adapter creates at the first request that needs it and keeps until it stops, so that
// live counts taken afterwards do not count it against an input: the HDMI module state (the adapter's, made
// by the first HDMI audio request of any caller, released at the stop). Ends the program when the request is
// refused.
void MakeKeptAdapterState(GpuRig& rig);

// Ends the program, naming `harness` and the first access, when the engine reported an access outside the
// allocations of the buffer it was running (the adapter model refuses such an access, as a GPU fault).
void ExpectNoEngineFault(plat::dxgk::GpuScheduler& gpu, const char* harness);

// Forgets what the graphics kernel, the engine and the registers logged for the last input, and the
// scheduler's records of the submissions that are over, so that a run of millions of inputs on one adapter
// stays small.
void ClearLogs(plat::dxgk::GpuScheduler& gpu);

// Another process's allocation in local memory, created through `device` (placed after everything placed so
// far) and filled with `pattern`; the program ends when it is refused.
D3DKMT_HANDLE PlacePattern(GpuRig& rig, plat::ProcessId process, uint32_t device, uint32_t bytes, uint8_t pattern,
                           const char* harness);
// Ends the program, naming `harness` and `when`, when a byte of that allocation is no longer the pattern (an
// engine that does not come back first is recovered).
void ExpectPattern(GpuRig& rig, D3DKMT_HANDLE allocation, uint32_t bytes, uint8_t pattern, const char* harness,
                   const char* when);

// A byte stream on read-only pages that ends exactly where a page that cannot be read begins, so that a read
// past its last byte faults.
class ReadOnlyStream {
public:
    explicit ReadOnlyStream(const std::vector<uint8_t>& bytes);
    ~ReadOnlyStream();
    ReadOnlyStream(const ReadOnlyStream&) = delete;
    ReadOnlyStream& operator=(const ReadOnlyStream&) = delete;
    const uint32_t* Tokens() const { return reinterpret_cast<const uint32_t*>(start_); }

private:
    uint8_t* base_ = nullptr;
    uint8_t* start_ = nullptr;
    size_t data_ = 0;
    size_t size_ = 0;
};

// A Direct3D 9 device opened through the runtime stand-in (the user-mode driver's OpenAdapter and CreateDevice,
// the graphics kernel and the miniport behind them), with the device's hardware context. Ends the program,
// naming `harness`, when any step fails.
struct DeviceRig {
    GpuRig gpu;
    std::unique_ptr<plat::runtime::KernelRuntime> runtime;
    D3DDDIARG_OPENADAPTER open{};
    D3DDDI_ADAPTERFUNCS adapterFuncs{};
    D3DDDIARG_CREATEDEVICE create{};
    D3DDDI_DEVICEFUNCS funcs{};
    HAL_CONTEXT* hal = nullptr;
    LiveCounts counts;
};
DeviceRig* OpenDeviceRig(const char* harness);

} // namespace orx_fuzz
