/*
 * Starts a simulated adapter and user process for the fuzz harnesses, and ends the program with
 * abort() when an input leaves something behind or touches memory it should not. A harness starts
 * a rig once, takes a snapshot of the live counts, runs an input, and compares a new snapshot with
 * the old one. The platform behind these calls is global state, so a later start wipes what an
 * earlier rig set up. Allocations travel from the process's memory through the scheduler to the
 * miniport, and come back as handles, with 0 standing for a refusal.
 */
#include "tests/fuzz/fuzz_rig.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "UserModeDX/ddi/umd_device.h"
#include "platform/dxgk/allocation_service.h"
#include "platform/kernel/control.h"
#include "platform/registry/registry.h"
#include "platform/win32/control.h"
#include "shared/allocation_data.h"
#include "shared/command_words.h"
#include "tests/support/allocation_call.h"

namespace orx_fuzz {

LiveCounts TakeCounts() {
    LiveCounts c;
    c.pool = plat::PoolLiveBlocks();
    c.contiguous = plat::ContiguousLiveBlocks();
    c.ioMappings = plat::IoSpaceLiveMappings();
    c.mdls = plat::MdlLiveCount();
    c.lockedMdls = plat::LockedMdlCount();
    c.userMappings = plat::UserMappingCount();
    c.kernelFiles = plat::OpenFileHandles();
    c.kernelHandles = plat::dxgk::LiveHandles();
    c.heaps = plat::win32::HeapCount();
    c.heapBlocks = plat::win32::HeapLiveBlocks();
    c.crtBlocks = plat::win32::CrtLiveBlocks();
    c.win32Files = plat::win32::OpenFileHandles();
    c.registryKeys = plat::win32::OpenRegistryKeys();
    return c;
}

void ExpectCounts(const LiveCounts& before, const char* harness, const char* when, bool allowFewer) {
    const LiveCounts now = TakeCounts();
    struct Row {
        const char* name;
        size_t was, is;
    };
    const Row rows[] = {
        {"pool blocks", before.pool, now.pool},
        {"contiguous blocks", before.contiguous, now.contiguous},
        {"I/O space mappings", before.ioMappings, now.ioMappings},
        {"MDLs", before.mdls, now.mdls},
        {"locked MDLs", before.lockedMdls, now.lockedMdls},
        {"user mappings", before.userMappings, now.userMappings},
        {"kernel file handles", before.kernelFiles, now.kernelFiles},
        {"graphics kernel handles", before.kernelHandles, now.kernelHandles},
        {"user-mode heaps", before.heaps, now.heaps},
        {"user-mode heap blocks", before.heapBlocks, now.heapBlocks},
        {"C library blocks", before.crtBlocks, now.crtBlocks},
        {"user-mode file handles", before.win32Files, now.win32Files},
        {"registry keys open", before.registryKeys, now.registryKeys},
    };
    bool leaked = false;
    for (const Row& r : rows) {
        // With a count of 5 before and 4 now, the strict comparison reports a difference while
        // `allowFewer` accepts it; 6 is reported either way. The loop goes on after a mismatch so
        // that one run prints each differing row before the abort.
        if (allowFewer ? r.is > r.was : r.is != r.was) {
            std::fprintf(stderr, "%s: %s: %s %zu, was %zu\n", harness, when, r.name, r.is, r.was);
            leaked = true;
        }
    }
    if (leaked) {
        const std::string report = plat::PoolLeakReport();
        if (!report.empty())
            std::fprintf(stderr, "%s", report.c_str());
        std::abort();
    }
}

void GpuRig::Start(const plat::dxgk::GpuOptions& options) {
    Stop();
    plat::ResetKernel();
    plat::reg::Reset();
    plat::win32::ResetWin32();
    plat::dxgk::ResetGraphicsKernel();
    plat::CreateProcess(kApp);
    // Sized before its address is registered and left at that size until Stop(): a resize could
    // move the bytes, and both the registered range and the descriptor pointers from
    // AllocateSurface() refer to this address.
    user_.assign(kUserBytes, 0);
    plat::AddUserRange(kApp, user_.data(), user_.size());
    // Cleared so that no entry point from an earlier start survives; DriverEntry then fills the
    // InitData that the scheduler is built from.
    driver_ = DRIVER_OBJECT{};
    if (DriverEntry(&driver_, &registryPath_) != STATUS_SUCCESS) {
        std::fprintf(stderr, "fuzz rig: DriverEntry failed\n%s", plat::DebugOutput().c_str());
        std::abort();
    }
    gpu_ = std::make_unique<plat::dxgk::GpuScheduler>(driver_.InitData);
    if (gpu_->Start(options) != STATUS_SUCCESS) {
        std::fprintf(stderr, "fuzz rig: the adapter did not start\n%s", plat::DebugOutput().c_str());
        std::abort();
    }
}

void GpuRig::Stop() {
    // Without a scheduler there is nothing to undo, which lets Start() and the destructor call
    // this on a rig that never started or has already stopped.
    if (!gpu_)
        return;
    // The scheduler goes first, while the miniport it was built on is still loaded; the unload
    // entry and the end of the process follow.
    gpu_.reset();
    if (driver_.InitData.DxgkDdiUnload)
        driver_.InitData.DxgkDdiUnload();
    plat::DestroyProcess(kApp);
    user_.clear();
    // Checked before ResetKernel(), so that the counts still show what the stop itself failed to
    // release.
    if (plat::ContiguousLiveBlocks() != 0 || plat::dxgk::LiveHandles() != 0 || !plat::PoolLeakReport().empty() ||
        plat::MdlLiveCount() != 0 || plat::IoSpaceLiveMappings() != 0 || plat::UserMappingCount() != 0) {
        std::fprintf(stderr, "fuzz rig: the adapter's stop left memory behind\n%s", plat::PoolLeakReport().c_str());
        std::abort();
    }
    plat::ResetKernel();
}

uint32_t GpuRig::NewDevice() {
    uint32_t device = 0;
    if (gpu_->CreateDevice(&device) != STATUS_SUCCESS) {
        std::fprintf(stderr, "fuzz rig: no device\n");
        std::abort();
    }
    return device;
}

D3DKMT_HANDLE GpuRig::Allocate(uint32_t segmentKind, uint32_t bytes) {
    plat::dxgk::AllocateResult r = gpu_->CreateAllocations(kApp, orx_test::UserAllocationCall(segmentKind, bytes));
    // A success without any handle also gives 0, so the caller has one value to test and
    // handles[0] is never read from an empty list.
    return r.status == STATUS_SUCCESS && !r.handles.empty() ? r.handles[0] : 0;
}

D3DKMT_HANDLE GpuRig::AllocateSurface(const UMD_SURFACE_DESC& desc, uint32_t bytes, uint32_t device,
                                      size_t userOffset) {
    if (userOffset + sizeof desc > user_.size())
        return 0;
    std::memcpy(user_.data() + userOffset, &desc, sizeof desc);
    plat::dxgk::AllocateCall call = orx_test::UserAllocationCall(UMD_SEGMENT_LOCAL, bytes);
    // The private data is held as plain bytes, so it is copied into a typed object, changed and
    // copied back. Only the descriptor pointer is replaced; the other fields stay as
    // UserAllocationCall() set them.
    UMD_ALLOCATION_PRIVATE_DATA pd;
    std::memcpy(&pd, call.allocationData[0].data(), sizeof pd);
    // Points at the copy in the process's registered memory, not at the caller's `desc`. A later
    // call with the same `userOffset` overwrites that descriptor.
    pd.Data.SurfaceDesc = reinterpret_cast<const UMD_SURFACE_DESC*>(user_.data() + userOffset);
    std::memcpy(call.allocationData[0].data(), &pd, sizeof pd);
    plat::dxgk::AllocateResult r = gpu_->CreateAllocations(kApp, call, device);
    return r.status == STATUS_SUCCESS && !r.handles.empty() ? r.handles[0] : 0;
}

StartedAdapter& TheStartedAdapter(void (*prepare)(GpuRig&)) {
    // Runs on the first call only: a `prepare` passed to a later call is ignored. The object is
    // never deleted, so the rig's destructor does not run at exit.
    static StartedAdapter* adapter = [prepare] {
        auto* a = new StartedAdapter;
        a->gpu.Start();
        if (prepare)
            prepare(a->gpu);
        a->counts = TakeCounts();
        return a;
    }();
    return *adapter;
}

void MakeKeptAdapterState(GpuRig& rig) {
    constexpr ULONG kHdmiAudioRequest = 0x2327C4;
    constexpr ULONG kCommandWithoutEffect = 2;
    constexpr ULONG kFromAKernelComponent = 0;
    const ULONG command = kCommandWithoutEffect;
    const plat::dxgk::GpuScheduler::IoAnswer answer =
        rig.Gpu().IoRequest(kFromAKernelComponent, 0, kHdmiAudioRequest, &command, sizeof command, 0);
    if (answer.status != STATUS_SUCCESS || answer.requestStatus != 0) {
        std::fprintf(stderr, "fuzz rig: the HDMI audio request that makes the adapter's HDMI state failed (0x%x, %u)\n",
                     static_cast<unsigned>(answer.status), static_cast<unsigned>(answer.requestStatus));
        std::abort();
    }
}

void ExpectNoEngineFault(plat::dxgk::GpuScheduler& gpu, const char* harness) {
    const plat::adapter::CommandProcessor& engine = gpu.Engine();
    if (engine.FaultCount() == 0)
        return;
    // The count decides and the list only adds detail, so a fault with no recorded entry still
    // ends the program.
    if (!engine.Faults().empty()) {
        const plat::adapter::CommandProcessor::Fault& f = engine.Faults().front();
        std::fprintf(stderr, "%s: the engine reached outside the buffer's allocations: %s of %llu bytes at 0x%llx\n",
                     harness, f.operation, static_cast<unsigned long long>(f.bytes),
                     static_cast<unsigned long long>(f.address));
    } else {
        std::fprintf(stderr, "%s: the engine reached outside the buffer's allocations\n", harness);
    }
    std::abort();
}

void ClearLogs(plat::dxgk::GpuScheduler& gpu) {
    // Drops the faults that ExpectNoEngineFault() looks at, so that check has to come before this
    // call.
    gpu.Engine().ClearFaults();
    gpu.Callbacks().ClearLog();
    gpu.ForgetRetiredRecords();
    gpu.Engine().ClearStream();
    gpu.Engine().ClearDecoded();
    gpu.Board().Registers().ClearLog();
    plat::ClearDebugOutput();
}

D3DKMT_HANDLE PlacePattern(GpuRig& rig, plat::ProcessId process, uint32_t device, uint32_t bytes, uint8_t pattern,
                           const char* harness) {
    plat::dxgk::GpuScheduler& gpu = rig.Gpu();
    const plat::dxgk::AllocateResult made =
        gpu.CreateAllocations(process, orx_test::UserAllocationCall(UMD_SEGMENT_LOCAL, bytes), device);
    void* bits = nullptr;
    if (made.status != STATUS_SUCCESS || made.handles.empty() || gpu.Lock(made.handles[0], &bits) != STATUS_SUCCESS) {
        std::fprintf(stderr, "%s: another process's allocation was refused\n", harness);
        std::abort();
    }
    std::memset(bits, pattern, bytes);
    // Released here because ExpectPattern() takes its own lock on the returned handle.
    gpu.Unlock(made.handles[0]);
    return made.handles[0];
}

void ExpectPattern(GpuRig& rig, D3DKMT_HANDLE allocation, uint32_t bytes, uint8_t pattern, const char* harness,
                   const char* when) {
    plat::dxgk::GpuScheduler& gpu = rig.Gpu();
    void* bits = nullptr;
    if (gpu.Lock(allocation, &bits) != STATUS_SUCCESS) {
        // One recovery and one more attempt; a second refusal ends the program.
        gpu.RecoverFromTimeout();
        if (gpu.Lock(allocation, &bits) != STATUS_SUCCESS) {
            std::fprintf(stderr, "%s: another process's allocation cannot be locked %s\n", harness, when);
            std::abort();
        }
    }
    const auto* held = static_cast<const uint8_t*>(bits);
    for (uint32_t i = 0; i < bytes; ++i) {
        if (held[i] != pattern) {
            std::fprintf(stderr, "%s: byte %u of another process's allocation changed %s (0x%02X)\n", harness, i, when,
                         held[i]);
            std::abort();
        }
    }
    gpu.Unlock(allocation);
}

ReadOnlyStream::ReadOnlyStream(const std::vector<uint8_t>& bytes) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages. With 4096-byte pages, 10 bytes give data_ = 4096 and size_ = 8192,
    // and the stream starts at offset 4086, its last byte just before the guard page. Tokens() is
    // aligned only when the length is a multiple of four.
    data_ = (bytes.size() + page - 1) / page * page;
    // An empty stream still gets one readable page; start_ then equals the guard page's address,
    // so even the first read faults.
    if (data_ == 0)
        data_ = page;
    size_ = data_ + page;
    void* block = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        std::abort();
    base_ = static_cast<uint8_t*>(block);
    start_ = base_ + data_ - bytes.size();
    if (!bytes.empty())
        std::memcpy(start_, bytes.data(), bytes.size());
    // Protection comes after the copy, which needs the pages writable.
    if (mprotect(base_, data_, PROT_READ) != 0 || mprotect(base_ + data_, page, PROT_NONE) != 0)
        std::abort();
}

ReadOnlyStream::~ReadOnlyStream() {
    munmap(base_, size_);
}

DeviceRig* OpenDeviceRig(const char* harness) {
    auto* r = new DeviceRig;
    plat::dxgk::GpuOptions options;
    options.agpApertureBytes = 0x1000000;
    r->gpu.Start(options);
    if (DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr) != 1)
        std::abort();
    // Needs the started scheduler and the kApp process from Start(). The runtime is declared after
    // the rig in DeviceRig, so it is destroyed before it.
    r->runtime = std::make_unique<plat::runtime::KernelRuntime>(r->gpu.Gpu(), kApp);
    r->runtime->PrepareOpenAdapter(&r->open, &r->adapterFuncs);
    if (::OpenAdapter(&r->open) != S_OK) {
        std::fprintf(stderr, "%s: OpenAdapter failed\n", harness);
        std::abort();
    }
    if (!r->runtime->CreateDevice(&r->create))
        std::abort();
    // Set after the runtime has handled `create`, so these are the values the driver's
    // CreateDevice receives.
    r->create.Interface = 9;
    r->create.Version = 1;
    r->create.pDeviceFuncs = &r->funcs;
    if (r->adapterFuncs.pfnCreateDevice(r->open.hAdapter, &r->create) != S_OK) {
        std::fprintf(stderr, "%s: CreateDevice failed\n", harness);
        std::abort();
    }
    auto* device = static_cast<UMD_DEVICE*>(r->create.hDevice);
    r->hal = device && device->LhDevice ? device->LhDevice->Hal : nullptr;
    // The counts are not taken here; the harness takes them once it has the rig.
    if (r->hal == nullptr || r->hal->Current3D == nullptr)
        std::abort();
    return r;
}

} // namespace orx_fuzz
