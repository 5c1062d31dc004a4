// The graphics kernel's scheduler for one adapter, driving a miniport only through its registered entry
// points and the adapter model only through its registers:
//   - start: DxgkDdiAddDevice, a board with its register model and command processor, DxgkDdiStartDevice,
//     then the segments and capabilities through DxgkDdiQueryAdapterInfo;
//   - devices (DxgkDdiCreateDevice / DxgkDdiDestroyDevice) with their DMA buffers in the segment the miniport
//     asked for, and allocations placed in the segments as the video memory manager would;
//   - render -> patch -> submit of a command buffer with the next fence id, in submission order; a failure
//     the miniport answers from the render, the patch or the submission is handed back to the caller and
//     the buffer does not count as submitted (nothing waits for its fence);
//   - interrupts as the real kernel delivers them: while the adapter holds its interrupt line raised the
//     scheduler calls DxgkDdiInterruptRoutine at device level; a DPC the routine queued runs
//     DxgkDdiDpcRoutine; the fences DxgkCbNotifyInterrupt reports are the completed ones; an interrupt can
//     also be delivered while the line is low (another device sharing it), which the routine must decline;
//   - bounded waits: a fence that does not come back within the limit in virtual time ends the wait with
//     STATUS_IO_TIMEOUT and the hung submission is recorded; RecoverFromTimeout runs the miniport's reset
//     and restart and retires the lost submissions.
// Optionally every submitted command buffer is written to a folder (one file per fence).
//
// Deterministic: no threads; the engine runs as words arrive (or as the scheduler steps it) and virtual
// time advances by a fixed tick per scheduling step.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/adapter/command_processor.h"
#include "platform/adapter/pci_board.h"
#include "platform/dxgk/adapter_records.h"
#include "platform/dxgk/allocation_service.h"
#include "platform/dxgk/graphics_kernel.h"
#include "platform/dxgk/render_records.h"
#include "platform/dxgk/vidpn.h"

inline constexpr NTSTATUS STATUS_IO_TIMEOUT = static_cast<NTSTATUS>(0xC00000B5);

namespace plat::dxgk {

// GpuOptions::dmaBufferSegment: the DMA buffers go where the device's announcement says.
inline constexpr int32_t kDmaBufferSegmentAnnounced = -1;

struct GpuOptions {
    plat::adapter::BoardSpec board = plat::adapter::StandardBoard(0x8E10);
    // The occupancy register's unit (see CommandProcessor).
    bool fourEntryUnits = false;
    // Outputs the firmware lists for the adapter.
    ULONG firmwareOutputs = 2;
    // The AGP aperture the graphics kernel offers in the segment query (0: none).
    uint64_t agpApertureBytes = 0;
    // The AGP services' versions the graphics kernel offers (0: none; see AgpServices).
    int agpServices = 0;
    // The most aperture memory the model backs (an aperture segment larger than this is cut down).
    uint32_t apertureModelBytes = 0x1000000;
    // Where every device's DMA buffers are placed: kDmaBufferSegmentAnnounced for the segments the device
    // announced, 0 for system memory, or a segment id whatever the device announced (a miniport must run a
    // buffer from any of its segments).
    int32_t dmaBufferSegment = kDmaBufferSegmentAnnounced;
    // Engine: 0 runs each word as it arrives; otherwise words wait in the FIFO and each scheduling step runs
    // this many (and a read of the occupancy register as many).
    size_t engineWordsPerStep = 0;
    // Waits: the limit and the virtual time one scheduling step takes (100 ns units).
    int64_t fenceTimeout = 20000000; // 2 s
    int64_t stepTime = 10000;        // 1 ms
    // When not empty, every submitted command buffer is written there as "submission-<fence>.bin".
    std::string recordFolder;
    // Paging through DxgkDdiBuildPagingBuffer: every placed allocation is filled with zeros, one in the driver's
    // aperture segment is mapped into the aperture before that fill and unmapped when it is destroyed.
    bool pageAllocations = false;
};

// A segment as the miniport described it, with the host memory that backs it in the model.
struct GpuSegment {
    ULONG id = 0;
    ULONG flags = 0;
    uint32_t size = 0; // bytes the model backs
    uint8_t* host = nullptr;
    uint32_t next = 0; // placement: the first free byte (a simple bump allocator)
};

struct SystemPages;

// One allocation of the graphics kernel: its handles, its place and the last fence that used it.
struct GpuAllocation {
    D3DKMT_HANDLE handle = 0;
    HANDLE driver = nullptr; // the miniport's record
    uint32_t creator = 0;    // the device it was created through (0: none, see CreateAllocations)
    ULONG segment = 0;
    uint32_t address = 0; // in the segment's address space
    uint32_t size = 0;
    uint8_t* host = nullptr;
    bool referenced = false; // false until a submission used it: render sees it not resident
    ULONG lastFence = 0;
    uint32_t locks = 0;
    bool apertureMapped = false;          // its pages are in the aperture (a driver aperture segment)
    bool swizzled = false;                // the driver lays it out tiled (DXGK_ALLOCATIONINFOFLAGS_SWIZZLED)
    std::shared_ptr<SystemPages> evicted; // evicted: its bytes are in these system pages
};

// System pages an allocation is evicted to, described by one MDL: one run of consecutive physical pages, or
// (fragmented) each page at a physical address of its own, in descending order with gaps between them.
struct SystemPages {
    MDL mdl{};
    uint8_t* host = nullptr;
    uint32_t bytes = 0;
    std::vector<uint64_t> registered;
    SystemPages() = default;
    SystemPages(const SystemPages&) = delete;
    SystemPages& operator=(const SystemPages&) = delete;
    ~SystemPages();
};

struct GpuSubmission {
    ULONG fence = 0;
    uint32_t device = 0;
    ULONG commandBytes = 0;                        // bytes of the command buffer (with its trailer)
    ULONG dmaBytes = 0;                            // bytes DxgkDdiRender wrote
    std::vector<uint32_t> command;                 // the command buffer as submitted
    std::vector<uint32_t> dma;                     // the DMA buffer after patching
    std::vector<D3DDDI_PATCHLOCATIONLIST> patches; // the patch-location list as submitted
    // What the DMA buffer's patching used: the miniport's patch locations (offsets into the DMA buffer), and per
    // allocation list entry the allocation's handle (0 for an empty entry) and its address in its segment then.
    std::vector<D3DDDI_PATCHLOCATIONLIST> dmaPatches;
    std::vector<D3DKMT_HANDLE> allocations;
    std::vector<uint32_t> allocationAddresses;
    bool aborted = false; // never ran: refused by DxgkDdiSubmitCommand or retired by a timeout recovery
};

struct GpuHang {
    ULONG fence = 0;     // the fence waited for
    uint32_t device = 0; // the device whose submission carried the oldest fence that did not come back
    ULONG hungFence = 0;
    ULONG completed = 0; // the last fence reported complete
    int64_t waited = 0;  // virtual time waited
};

class GpuScheduler {
public:
    // The entry points are taken from the registration table (a loaded module's or DriverEntry's).
    explicit GpuScheduler(const DRIVER_INITIALIZATION_DATA& table);
    ~GpuScheduler();
    GpuScheduler(const GpuScheduler&) = delete;
    GpuScheduler& operator=(const GpuScheduler&) = delete;

    // ---- the adapter
    NTSTATUS Start(const GpuOptions& options = {});
    // The display start of the display driver model, after Start: the functional VidPN the miniport
    // recommends gives the paths; on a fresh VidPN with those paths the miniport's cofunctional source modes are
    // offered (copied to *offered), the requested one is pinned, the target modes it leaves are offered (source
    // pivot) and the one of the requested refresh is pinned, the target pivot follows, then the support check and
    // the commit of every source. Every answer comes from the miniport; any failure is returned.
    struct DisplayMode {
        ULONG width = 0;
        ULONG height = 0;
        D3DDDIFORMAT format = D3DDDIFMT_UNKNOWN;
        ULONG refresh = 0;
    };
    // `targets`, when given, are the targets source 0 shows, as a display control panel chooses them, in place of
    // the recommended paths.
    NTSTATUS StartDisplay(const DisplayMode& requested, std::vector<D3DKMDT_VIDPN_SOURCE_MODE>* offered = nullptr,
                          const std::vector<ULONG>& targets = {});
    // The display start up to the commit alone, as the graphics kernel changes the mode: the controllers keep the
    // primary they scan until a source address (SetSourceAddress) gives them the new one.
    NTSTATUS CommitDisplay(const DisplayMode& requested, std::vector<D3DKMDT_VIDPN_SOURCE_MODE>* offered = nullptr,
                           const std::vector<ULONG>& targets = {});
    // The VidPN of the last successful display start (null before one), and the VidPN objects a miniport call
    // left acquired during the display start (0 when every call released what it acquired).
    // After the commit the display start creates the shared primary of the committed mode
    // (DxgkDdiGetStandardAllocationDriverData, then CreateAllocations), makes it the source's scan-out
    // (DxgkDdiSetVidPnSourceAddress) and shows the source (DxgkDdiSetVidPnSourceVisibility).
    D3DKMT_HANDLE PrimaryAllocation() const { return primary_; }
    // What the first display controller scans out, as its registers hold it: the address word (bit 31: taken at
    // the next vertical blank) and the pitch word.
    struct ScanoutRegisters {
        uint32_t address = 0;
        uint32_t pitch = 0;
    };
    ScanoutRegisters Scanout();
    // DxgkDdiSetVidPnSourceAddress of a live allocation placed in a segment (its segment, address and driver
    // record), as the graphics kernel flips or, with modeChange, sets a new primary. STATUS_INVALID_PARAMETER for
    // an unknown or unplaced allocation.
    NTSTATUS SetSourceAddress(D3DKMT_HANDLE allocation, ULONG source = 0, bool modeChange = true);
    // What is visible on `controller` (0: the first) for `source`: the committed VidPN's pinned source mode gives
    // the size and format, the controller's scan-out registers the place in video memory. Without a committed
    // mode for the source the frame is empty. Without `pixels` only the size, format and registers are read.
    struct VisibleFrame {
        uint32_t width = 0;
        uint32_t height = 0;
        uint32_t bytesPerPixel = 0;
        plat::adapter::ScanoutFrame scanout;
    };
    VisibleFrame Visible(ULONG source = 0, int controller = 0, bool pixels = true);
    const VidPn* CommittedVidPn() const { return committed_.get(); }
    long VidPnObjectsLeft() const { return vidPnLeft_; }
    // Waits for the engine (bounded), destroys what is left (allocations, devices), stops and removes the
    // adapter and frees the model's memory. Safe to call twice.
    void Stop();
    bool Started() const { return started_; }
    HANDLE Adapter() const { return context_; }
    AdapterCallbacks& Callbacks() { return *callbacks_; }
    plat::adapter::PciBoard& Board() { return *board_; }
    // The miniport's adapter context, for programs that look into the started adapter.
    PVOID MiniportContext() const { return context_; }
    plat::adapter::CommandProcessor& Engine() { return *engine_; }
    const DRIVER_INITIALIZATION_DATA& Table() const { return table_; }
    const GpuOptions& Options() const { return options_; }
    ULONG SourceCount() const { return sources_; }
    ULONG ChildCount() const { return children_; }
    const std::vector<GpuSegment>& Segments() const { return segments_; }
    const GpuSegment* Segment(ULONG id) const;
    // Placement is a bump in each segment that never takes back the space of what was destroyed. A long run
    // (the fuzz harnesses) takes a mark (every segment's first free byte) and, once what it placed since is
    // destroyed, gives the space back: each segment's first free byte goes down to the end of the highest
    // allocation or DMA buffer still placed in it, never below the mark. Space below a live placement stays
    // taken, as the bump allocator has it.
    std::vector<uint32_t> PlacementMark() const;
    void ReleasePlacementsSince(const std::vector<uint32_t>& mark);
    ULONG PagingBufferSegmentId() const { return pagingSegment_; }
    const DXGK_DRIVERCAPS& DriverCaps() const { return caps_; }
    // DxgkDdiQueryAdapterInfo as the runtime's adapter-information callback asks it.
    NTSTATUS QueryAdapterInfo(DXGK_QUERYADAPTERINFOTYPE type, void* output, ULONG outputSize);
    // DxgkDdiEscape with the caller's record (copied in and out), the caller's process current.
    NTSTATUS Escape(ProcessId caller, void* data, ULONG size);
    // DxgkDdiCreateOverlay (the driver's overlay handle comes back in args->hOverlay) and DxgkDdiDestroyOverlay.
    NTSTATUS CreateOverlay(DXGKARG_CREATEOVERLAY* args);
    NTSTATUS DestroyOverlay(HANDLE overlay);
    // DxgkDdiDispatchIoRequest by the buffered method: one system buffer of the larger of the two lengths holds
    // the input, zero-filled past it, and the answer. From a user-mode process (caller nonzero: that process
    // current, previous mode UserMode) or from a kernel component (caller 0).
    struct IoAnswer {
        NTSTATUS status;
        ULONG requestStatus;
        ULONG_PTR information;
        std::vector<uint8_t> output; // the first `information` bytes of the buffer (at most the output length)
    };
    IoAnswer IoRequest(ProcessId caller, ULONG source, ULONG code, const void* input, ULONG inputLength,
                       ULONG outputLength);

    // ---- devices (numbered from 1)
    NTSTATUS CreateDevice(uint32_t* device);
    // Waits for the device's work (bounded), then DxgkDdiDestroyDevice.
    NTSTATUS DestroyDevice(uint32_t device);
    const DXGK_DEVICEINFO* DeviceInfo(uint32_t device) const;
    HANDLE DriverDevice(uint32_t device) const;
    size_t LiveDevices() const { return devices_.size(); }

    // ---- allocations
    // DxgkDdiCreateAllocation with the private data (allocation_service.h), then each allocation placed in a
    // segment it may be read from. When placement fails the allocations are destroyed again.
    // Created through a device (`device` not 0), the allocations are opened on that device at once
    // (DxgkDdiOpenAllocation); another device uses them only after OpenAllocations. Created with no device
    // (the runtime stand-in's adapter-wide allocations), they are opened on every device, and on every device
    // created later.
    AllocateResult CreateAllocations(ProcessId caller, const AllocateCall& call, uint32_t device = 0);
    // DxgkDdiOpenAllocation on the device for allocations it did not create; the device's allocation lists
    // then name them by the handles the miniport returned. Opening one twice keeps the first handle.
    NTSTATUS OpenAllocations(uint32_t device, const std::vector<D3DKMT_HANDLE>& handles);
    // DxgkDdiCloseAllocation of the device's handles for these allocations (those it has open).
    NTSTATUS CloseAllocations(uint32_t device, const std::vector<D3DKMT_HANDLE>& handles);
    // The handle the miniport returned when the device opened the allocation, or null.
    HANDLE DeviceAllocation(uint32_t device, D3DKMT_HANDLE handle) const;
    // Waits (bounded) for the work that uses them, closes them on every device that has them open, then
    // DxgkDdiDestroyAllocation.
    NTSTATUS DestroyAllocations(const std::vector<D3DKMT_HANDLE>& handles, HANDLE hResource, bool destroyResource);
    const GpuAllocation* Allocation(D3DKMT_HANDLE handle) const;
    size_t LiveAllocations() const { return allocations_.size(); }
    // A CPU mapping of the allocation's memory once the GPU work that references it has completed (bounded
    // wait; without `wait` at once). STATUS_INVALID_HANDLE for an unknown handle; STATUS_IO_TIMEOUT when the
    // work does not finish.
    NTSTATUS Lock(D3DKMT_HANDLE handle, void** data, bool wait = true);
    NTSTATUS Unlock(D3DKMT_HANDLE handle);

    // ---- submission
    struct RenderRequest {
        uint32_t device = 0;
        ProcessId caller = kSystemProcess; // the process whose memory holds the command buffer
        const void* command = nullptr;
        ULONG commandLength = 0; // bytes, trailer included
        const D3DDDI_ALLOCATIONLIST* allocations = nullptr;
        ULONG allocationCount = 0;
        const D3DDDI_PATCHLOCATIONLIST* patches = nullptr;
        ULONG patchCount = 0;
    };
    struct RenderResult {
        NTSTATUS status = STATUS_UNSUCCESSFUL; // the graphics kernel's refusal or DxgkDdiRender's answer
        ULONG fence = 0;                       // 0 when nothing was submitted
        ULONG dmaBytes = 0;
    };
    // Checks the request against what the device announced (sizes, list lengths, handles), then render ->
    // patch -> submit with the next fence id. Nothing reaches the miniport when the check fails. An allocation
    // list entry with handle 0 is an empty entry (a unit with nothing bound): it reaches the miniport with no
    // record, not resident and at address 0; any other unknown handle is refused. A known allocation reaches
    // the miniport by the device-specific handle of the rendering device. One created through another device
    // and never opened on this one is refused with STATUS_INVALID_PARAMETER before the miniport sees the
    // buffer, as the graphics kernel refuses a handle the caller did not create or open (the miniport's own
    // check, a list entry must be opened for the rendering device, stays behind it). One made with no device
    // that the device has closed is refused as unknown.
    RenderResult Render(const RenderRequest& request);
    const std::vector<GpuSubmission>& Submissions() const { return submissions_; }

    // A present: DxgkDdiPresent into a fresh DMA buffer, then patch and submit (with the present flag, and
    // FlipWithNoWait when the present asks for it) with the next fence id, as long as the miniport answers
    // STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER and wrote something (at most kMaxPresentPasses buffers). The
    // source (allocation list entry 1) may be 0 for a colour fill, the destination (entry 2) is 0 for a flip.
    struct PresentRequest {
        uint32_t device = 0;
        D3DKMT_HANDLE source = 0;
        D3DKMT_HANDLE destination = 0;
        DXGK_PRESENTFLAGS flags{};
        ULONG color = 0;
        RECT dstRect{};
        RECT srcRect{};
        std::vector<RECT> subRects;
        ULONG flipInterval = 0;
    };
    struct PresentResult {
        NTSTATUS status = STATUS_UNSUCCESSFUL; // the refusal, or the last answer of DxgkDdiPresent
        std::vector<ULONG> fences;             // one per submitted buffer
        std::vector<ULONG> passOffsets;        // MultipassOffset handed to each call
    };
    static constexpr int kMaxPresentPasses = 64;
    PresentResult Present(const PresentRequest& request);

    // ---- paging
    // One paging operation: DxgkDdiBuildPagingBuffer into the paging buffer (in the segment the miniport named
    // for it), each buffer that holds words submitted with the paging flag and the next fence id, and repeated
    // with a fresh buffer as long as the miniport answers STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER having written
    // something (at most kMaxPagingPasses buffers). The operation's arguments are taken as given; the buffer
    // fields are the scheduler's.
    struct PagingResult {
        NTSTATUS status = STATUS_UNSUCCESSFUL; // the refusal, or the last answer of DxgkDdiBuildPagingBuffer
        std::vector<ULONG> fences;             // one per submitted buffer
        std::vector<ULONG> passOffsets;        // MultipassOffset handed to each call
    };
    static constexpr int kMaxPagingPasses = 4096;
    PagingResult Page(DXGKARG_BUILDPAGINGBUFFER args);
    // Evicts an allocation: its bytes are copied by the engine into system pages (contiguous or fragmented),
    // an aperture allocation's pages leave the aperture, and its place is handed on (the scheduler overwrites
    // it). STATUS_INVALID_HANDLE for an unknown allocation, STATUS_INVALID_PARAMETER for one already evicted.
    NTSTATUS Evict(D3DKMT_HANDLE handle, bool fragmented = false);
    // Brings an evicted allocation back to its place (mapped again in the aperture) and copies its bytes back
    // from the system pages; nothing to do for a resident one. Render, present and lock do it themselves.
    NTSTATUS MakeResident(D3DKMT_HANDLE handle);
    bool Resident(D3DKMT_HANDLE handle) const;
    // The fences of the paging buffers submitted so far.
    const std::vector<ULONG>& PagingFences() const { return pagingFences_; }

    // ---- fences and interrupts
    ULONG LastSubmittedFence() const { return lastSubmitted_; }
    ULONG CompletedFence() const { return completed_; }
    bool FenceDone(ULONG fence) const { return fence <= completed_; }
    // The fences of one device's submissions that have completed, in order (an aborted one never did).
    std::vector<ULONG> CompletedFences(uint32_t device) const;
    // One scheduling step: the engine runs, a raised interrupt line reaches DxgkDdiInterruptRoutine, a queued
    // DPC runs, virtual time advances by one step.
    void Pump();
    // Delivers one interrupt whether or not the adapter raised its line (as a shared line does): the
    // interrupt routine at device level, then a DPC it queued, then the notifications. Returns the
    // routine's answer (whether the interrupt was the adapter's).
    bool Interrupt();
    // Pumps until the fence is reported complete: STATUS_SUCCESS, or STATUS_IO_TIMEOUT after the limit (the
    // hang is recorded). A fence never submitted is STATUS_INVALID_PARAMETER.
    NTSTATUS WaitForFence(ULONG fence);
    NTSTATUS WaitIdle() { return lastSubmitted_ ? WaitForFence(lastSubmitted_) : STATUS_SUCCESS; }
    const std::optional<GpuHang>& LastHang() const { return hang_; }
    // DxgkDdiResetFromTimeout and DxgkDdiRestartFromTimeout; the submissions still pending are retired as
    // aborted. Returns the reset's status.
    NTSTATUS RecoverFromTimeout();
    size_t Interrupts() const { return interrupts_; }
    size_t Dpcs() const { return dpcs_; }
    // For a long run of many inputs on one adapter (the fuzz harnesses): takes the interrupt notifications not
    // yet taken, then forgets the records that only grow: the notifications the callbacks logged, and the
    // submissions whose fences came back or that a recovery retired. Submissions still in flight stay, so that
    // waits and the hang record are as before. (Clearing the callbacks' notifications any other way makes the
    // scheduler miss the next ones until their count is back where it was.)
    void ForgetRetiredRecords();

private:
    NTSTATUS EnumCofunctional(VidPn& vidPn, D3DKMDT_ENUMCOFUNCMODALITY_PIVOT_TYPE pivot, ULONG source, ULONG target);
    std::unique_ptr<VidPn> committed_;
    D3DKMT_HANDLE primary_ = 0;
    long vidPnLeft_ = 0;

    struct DmaBuffer {
        ULONG segment = 0; // 0: system memory
        ULONG bytes = 0;
        uint8_t* host = nullptr;
        PHYSICAL_ADDRESS address{};
        ULONG busyFence = 0;
    };
    struct Device {
        HANDLE driver = nullptr;
        DXGK_DEVICEINFO info{};
        DmaBuffer dma[2];
        int nextDma = 0;
        uint8_t* privateData = nullptr;
        std::map<D3DKMT_HANDLE, HANDLE> opened; // the miniport's handle of each allocation open on the device
    };
    // Patch and submit of a buffer a miniport call built into b (nothing submitted when the patch fails). s is
    // the submission's record as the caller started it (its command and patch list); the rest is filled here.
    NTSTATUS PatchAndSubmit(GpuSubmission s, Device& d, DmaBuffer& b, std::vector<DXGK_ALLOCATIONLIST>& list,
                            const std::vector<GpuAllocation*>& used, const std::vector<D3DDDI_PATCHLOCATIONLIST>& out,
                            ULONG patchCount, ULONG written, ULONG privateUsed, DXGK_SUBMITCOMMANDFLAGS flags,
                            ULONG* fence);
    NTSTATUS OpenOn(Device& d, const std::vector<D3DKMT_HANDLE>& handles, bool create);
    void CloseOn(Device& d, const std::vector<D3DKMT_HANDLE>& handles);
    NTSTATUS QuerySegments();
    bool PlaceDmaBuffer(Device& d, DmaBuffer& b);
    void FreeDmaBuffer(DmaBuffer& b);
    bool Place(GpuAllocation& a, const DXGK_ALLOCATIONINFO& info);
    // Paging of one allocation at placement (map, zero fill) and at destruction (unmap); the aperture map.
    NTSTATUS PageIn(GpuAllocation& a);
    NTSTATUS MapAperturePages(GpuAllocation& a, bool map);
    bool InDriverAperture(const GpuAllocation& a) const;
    NTSTATUS WaitPaged(const PagingResult& r);
    // The memory a submitted buffer may reach in the adapter model: its allocations, the buffer itself and, for
    // the miniport's own buffers (present, paging), the driver's area above the local segment.
    using AccessRange = plat::adapter::CommandProcessor::AccessRange;
    AccessRange SegmentRange(ULONG segment, uint64_t address, uint64_t bytes) const;
    void AddDriverArea(std::vector<AccessRange>& ranges) const;
    std::vector<AccessRange> PagingRanges(const DXGKARG_BUILDPAGINGBUFFER& args) const;
    NTSTATUS SubmitPaging(ULONG written, ULONG* fence, std::vector<AccessRange> ranges);
    std::unique_ptr<SystemPages> MakeSystemPages(uint32_t bytes, bool fragmented);
    void ReservePagingPhysical();
    void ReleasePagingPhysical();
    void TakeNotifications();
    void Record(const GpuSubmission& s) const;
    NTSTATUS WaitDeviceIdle(uint32_t device);
    bool CallInterruptRoutine();
    void RunQueuedDpc();

    DRIVER_INITIALIZATION_DATA table_{};
    GpuOptions options_;
    std::unique_ptr<AdapterCallbacks> callbacks_;
    std::unique_ptr<plat::adapter::PciBoard> board_;
    std::unique_ptr<plat::adapter::CommandProcessor> engine_;
    PVOID context_ = nullptr;
    bool started_ = false;
    ULONG sources_ = 0, children_ = 0;
    DXGK_DRIVERCAPS caps_{};
    std::vector<GpuSegment> segments_;
    // The aperture the model backs: whole pages the system maps zeroed on first touch, so that an adapter start
    // costs nothing for the megabytes no test reaches. apertureHost_ is its first byte.
    struct PageMapping {
        void* base = nullptr;
        size_t bytes = 0;
        PageMapping() = default;
        PageMapping(const PageMapping&) = delete;
        PageMapping& operator=(const PageMapping&) = delete;
        ~PageMapping() { Release(); }
        bool Map(size_t size);
        void Release();
    };
    PageMapping aperture_;
    uint8_t* apertureHost_ = nullptr; // registered at physical apertureBacking_ while paging is on
    uint64_t apertureBacking_ = 0;
    uint64_t nextSystemPhysical_ = 0, systemPhysicalEnd_ = 0;
    DmaBuffer paging_;
    ULONG pagingBytes_ = 0;
    std::vector<ULONG> pagingFences_;
    ULONG pagingSegment_ = 0;
    std::map<uint32_t, Device> devices_;
    uint32_t nextDevice_ = 1;
    std::map<D3DKMT_HANDLE, GpuAllocation> allocations_;
    std::vector<GpuSubmission> submissions_;
    ULONG lastSubmitted_ = 0, completed_ = 0;
    size_t notificationsSeen_ = 0;
    size_t interrupts_ = 0, dpcs_ = 0;
    std::optional<GpuHang> hang_;
};

} // namespace plat::dxgk
