#include "platform/dxgk/gpu_scheduler.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

#include "platform/dxgk/escape_service.h"
#include "platform/kernel/control.h"
#include "shared/registers.h"

namespace plat::dxgk {

namespace {

constexpr uint32_t kPlacementAlignment = 0x1000;

// The status bits of displays that run: input status 1's retrace bit (3) and each controller's vertical-blank
// bit (CR33 bit 2) are set for a short part of each frame, input status 1's display-disabled bit (0) for the
// blank of each line, counted in reads of the register. A driver that waits for either edge sees it within a
// frame's reads, as on a board that scans out; with the bits held clear each such wait ran to its poll limit
// (a quarter or a whole million reads, each one logged by the model).
constexpr plat::adapter::StatusScript kRetraceScript{plat::adapter::StatusScript::Toggle, 60, 4, false};
constexpr plat::adapter::StatusScript kBlankScript{plat::adapter::StatusScript::Toggle, 6, 2, false};

// The largest DMA buffer and private data the scheduler accepts from DxgkDdiCreateDevice.
constexpr ULONG kMaxDmaBufferBytes = 0x1000000;
constexpr ULONG kMaxPrivateDataBytes = 0x4000000;

uint32_t AlignUp(uint64_t value, uint32_t alignment) {
    return static_cast<uint32_t>((value + alignment - 1) / alignment * alignment);
}

PHYSICAL_ADDRESS Physical(uint64_t value) {
    PHYSICAL_ADDRESS p{};
    p.QuadPart = static_cast<LONGLONG>(value);
    return p;
}

} // namespace

GpuScheduler::GpuScheduler(const DRIVER_INITIALIZATION_DATA& table) : table_(table) {}

GpuScheduler::~GpuScheduler() {
    Stop();
}

const GpuSegment* GpuScheduler::Segment(ULONG id) const {
    for (const GpuSegment& s : segments_)
        if (s.id == id)
            return &s;
    return nullptr;
}

NTSTATUS GpuScheduler::Start(const GpuOptions& options) {
    if (started_ || !table_.DxgkDdiAddDevice || !table_.DxgkDdiStartDevice)
        return STATUS_INVALID_PARAMETER;
    options_ = options;
    callbacks_ = std::make_unique<AdapterCallbacks>();
    callbacks_->Agp.versionsOffered = options_.agpServices;
    board_ = std::make_unique<plat::adapter::PciBoard>(*callbacks_, options_.board);
    // The memory straps of a board whose firmware ends at 0x3C00000.
    auto& regs = board_->Registers();
    regs.Set(plat::adapter::File::Sr, 0x94, 0x20);
    regs.Set(plat::adapter::File::Sr, 0x96, 0xF0);
    regs.Set(plat::adapter::File::Sr, 0x97, 0xFF);
    regs.Set(plat::adapter::File::Sr, 0x98, 0xDF);
    // Nothing on the TV encoder's lines: its sense (SR1B bits 2-0) reads no load on any of them.
    regs.Set(plat::adapter::File::Sr, 0x1B, 0x07);
    regs.SetRetraceScript(kRetraceScript);
    regs.SetDisplayEnableScript(kBlankScript);
    for (int controller : {0, 1})
        regs.SetVerticalBlankScript(controller, kRetraceScript);
    engine_ = std::make_unique<plat::adapter::CommandProcessor>(regs, options_.fourEntryUnits);
    if (options_.engineWordsPerStep) {
        engine_->SetMode(plat::adapter::CommandProcessor::Mode::Stepped);
        engine_->SetDrainPerRead(options_.engineWordsPerStep);
    }
    std::vector<ULONG> outputs;
    for (ULONG i = 0; i < options_.firmwareOutputs; ++i)
        outputs.push_back(0x80000100 + i);
    callbacks_->ScriptAcpiMethod("_DOD", STATUS_SUCCESS, AcpiIntegerPackage(outputs));
    callbacks_->ScriptAcpiMethod("_DOS", STATUS_SUCCESS);

    NTSTATUS status = table_.DxgkDdiAddDevice(&board_->Pdo(), &context_);
    if (NT_SUCCESS(status))
        status = table_.DxgkDdiStartDevice(context_, nullptr, &callbacks_->Interface(), &sources_, &children_);
    if (NT_SUCCESS(status)) {
        started_ = true;
        DXGKARG_QUERYADAPTERINFO q{};
        q.Type = DXGKQAITYPE_DRIVERCAPS;
        q.pOutputData = &caps_;
        q.OutputDataSize = sizeof caps_;
        status = table_.DxgkDdiQueryAdapterInfo(context_, &q);
        if (NT_SUCCESS(status))
            status = QuerySegments();
    }
    if (!NT_SUCCESS(status)) {
        DbgPrint("graphics kernel: adapter start failed with 0x%08X\n", static_cast<unsigned>(status));
        Stop();
    }
    return status;
}

// Anonymous pages: page-aligned (the placement alignment) and zero until first written.
bool GpuScheduler::PageMapping::Map(size_t size) {
    static_assert(kPlacementAlignment == 0x1000, "anonymous mappings are aligned to the 4 KB page");
    Release();
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return false;
    base = p;
    bytes = size;
    return true;
}

void GpuScheduler::PageMapping::Release() {
    if (base)
        munmap(base, bytes);
    base = nullptr;
    bytes = 0;
}

NTSTATUS GpuScheduler::QuerySegments() {
    DXGK_QUERYSEGMENTIN in{};
    in.AgpApertureSize.QuadPart = static_cast<LONGLONG>(options_.agpApertureBytes);
    DXGK_QUERYSEGMENTOUT out{};
    DXGKARG_QUERYADAPTERINFO q{};
    q.Type = DXGKQAITYPE_QUERYSEGMENT;
    q.pInputData = &in;
    q.InputDataSize = sizeof in;
    q.pOutputData = &out;
    q.OutputDataSize = sizeof out;
    // The first call counts the segments, the second describes them.
    NTSTATUS status = table_.DxgkDdiQueryAdapterInfo(context_, &q);
    if (!NT_SUCCESS(status))
        return status;
    if (out.NbSegment == 0 || out.NbSegment > 8)
        return STATUS_INVALID_PARAMETER;
    std::vector<DXGK_SEGMENTDESCRIPTOR> descriptors(out.NbSegment);
    out.pSegmentDescriptor = descriptors.data();
    status = table_.DxgkDdiQueryAdapterInfo(context_, &q);
    if (!NT_SUCCESS(status))
        return status;
    pagingSegment_ = out.PagingBufferSegmentId;

    segments_.clear();
    size_t apertureBytes = 0;
    for (ULONG i = 0; i < out.NbSegment; ++i) {
        const DXGK_SEGMENTDESCRIPTOR& d = descriptors[i];
        GpuSegment s;
        s.id = i + 1;
        s.flags = d.Flags;
        if (d.Flags & (DXGK_SEGMENTFLAGS_APERTURE | DXGK_SEGMENTFLAGS_AGP)) {
            uint64_t bytes = (d.Flags & DXGK_SEGMENTFLAGS_AGP) ? options_.agpApertureBytes : d.Size;
            s.size = static_cast<uint32_t>(std::min<uint64_t>(bytes, options_.apertureModelBytes));
            apertureBytes = s.size;
        } else {
            s.size = std::min<uint32_t>(d.Size, options_.board.VideoMemoryBytes);
            s.host = board_->VideoMemory();
            // The engine reaches all of video memory, the areas above the segment too (the GART table, the
            // scratch surface).
            engine_->MapLocalMemory(0, s.host, options_.board.VideoMemoryBytes);
        }
        segments_.push_back(s);
    }
    if (apertureBytes) {
        // Whole pages: the aperture's pages are system pages that paging maps by their frames.
        if (!aperture_.Map(apertureBytes))
            return STATUS_NO_MEMORY;
        apertureHost_ = static_cast<uint8_t*>(aperture_.base);
        engine_->MapAperture(0, apertureHost_, apertureBytes);
        for (GpuSegment& s : segments_)
            if (s.flags & (DXGK_SEGMENTFLAGS_APERTURE | DXGK_SEGMENTFLAGS_AGP))
                s.host = apertureHost_;
    }
    pagingBytes_ = out.PagingBufferSize;
    if (options_.pageAllocations)
        ReservePagingPhysical();
    return STATUS_SUCCESS;
}

NTSTATUS GpuScheduler::EnumCofunctional(VidPn& vidPn, D3DKMDT_ENUMCOFUNCMODALITY_PIVOT_TYPE pivot, ULONG source,
                                        ULONG target) {
    DXGKARG_ENUMVIDPNCOFUNCMODALITY args{vidPn.Handle(), pivot, {source, target}};
    const NTSTATUS status = table_.DxgkDdiEnumVidPnCofuncModality(context_, &args);
    vidPnLeft_ += vidPn.Outstanding();
    return status;
}

NTSTATUS GpuScheduler::StartDisplay(const DisplayMode& requested, std::vector<D3DKMDT_VIDPN_SOURCE_MODE>* offered,
                                    const std::vector<ULONG>& targets) {
    NTSTATUS status = CommitDisplay(requested, offered, targets);
    if (!NT_SUCCESS(status))
        return status;
    const ULONG source = committed_->Paths().front().VidPnSourceId;

    // The shared primary of the committed mode, scanned out and shown.
    D3DKMDT_SHAREDPRIMARYSURFACEDATA surface{
        requested.width, requested.height, requested.format, {requested.refresh, 1}, source};
    DXGKARG_GETSTANDARDALLOCATIONDRIVERDATA standard{};
    standard.StandardAllocationType = D3DKMDT_STANDARDALLOCATION_SHAREDPRIMARYSURFACE;
    standard.pCreateSharedPrimarySurfaceData = &surface;
    status = table_.DxgkDdiGetStandardAllocationDriverData(context_, &standard);
    if (!NT_SUCCESS(status))
        return status;
    std::vector<uint8_t> data(standard.AllocationPrivateDriverDataSize);
    standard.pAllocationPrivateDriverData = data.data();
    status = table_.DxgkDdiGetStandardAllocationDriverData(context_, &standard);
    if (!NT_SUCCESS(status))
        return status;
    AllocateCall call;
    call.allocationData.push_back(std::move(data));
    AllocateResult created = CreateAllocations(0, call);
    if (!NT_SUCCESS(created.status) || created.handles.empty())
        return NT_SUCCESS(created.status) ? STATUS_UNSUCCESSFUL : created.status;
    primary_ = created.handles.front();
    status = SetSourceAddress(primary_, source, true);
    if (!NT_SUCCESS(status))
        return status;
    DXGKARG_SETVIDPNSOURCEVISIBILITY visibility{source, TRUE};
    return table_.DxgkDdiSetVidPnSourceVisibility(context_, &visibility);
}

NTSTATUS GpuScheduler::CommitDisplay(const DisplayMode& requested, std::vector<D3DKMDT_VIDPN_SOURCE_MODE>* offered,
                                     const std::vector<ULONG>& targets) {
    if (!started_ || !table_.DxgkDdiRecommendFunctionalVidPn || !table_.DxgkDdiEnumVidPnCofuncModality ||
        !table_.DxgkDdiIsSupportedVidPn || !table_.DxgkDdiCommitVidPn)
        return STATUS_INVALID_PARAMETER;
    // The recommendation gives the paths, unless the caller chose the targets.
    auto vidPn = std::make_unique<VidPn>();
    NTSTATUS status = STATUS_SUCCESS;
    if (targets.empty()) {
        VidPn recommended;
        DXGKARG_RECOMMENDFUNCTIONALVIDPN recommend{};
        recommend.hRecommendedFunctionalVidPn = recommended.Handle();
        recommend.RequestReason = 1;
        status = table_.DxgkDdiRecommendFunctionalVidPn(context_, &recommend);
        vidPnLeft_ += recommended.Outstanding();
        if (!NT_SUCCESS(status))
            return status;
        for (const auto& path : recommended.Paths())
            vidPn->AddPath(path.VidPnSourceId, path.VidPnTargetId);
    } else {
        for (ULONG target : targets)
            vidPn->AddPath(0, target);
    }
    if (vidPn->Paths().empty())
        return STATUS_GRAPHICS_INVALID_VIDPN_TOPOLOGY;
    const ULONG source = vidPn->Paths().front().VidPnSourceId;

    // The source modes offered; pin the requested one.
    status = EnumCofunctional(*vidPn, D3DKMDT_EPT_NOPIVOT, 0, 0);
    if (!NT_SUCCESS(status))
        return status;
    const VidPn::SourceSet* sources = vidPn->Sources(source);
    if (!sources)
        return STATUS_GRAPHICS_INVALID_VIDPN_SOURCEMODESET;
    long sourceId = -1;
    for (const auto& mode : sources->modes) {
        if (offered)
            offered->push_back(*mode);
        const auto& g = mode->Format.Graphics;
        if (sourceId < 0 && g.VisibleRegionSize.cx == requested.width && g.VisibleRegionSize.cy == requested.height &&
            g.PixelFormat == requested.format)
            sourceId = long(mode->Id);
    }
    if (sourceId < 0 || !vidPn->PinSourceMode(source, ULONG(sourceId)))
        return STATUS_GRAPHICS_VIDPN_MODALITY_NOT_SUPPORTED;

    // The target modes the pinned source leaves; pin the requested refresh on every path.
    status = EnumCofunctional(*vidPn, D3DKMDT_EPT_VIDPNSOURCE, source, 0);
    if (!NT_SUCCESS(status))
        return status;
    for (const auto& path : vidPn->Paths()) {
        const VidPn::TargetSet* targets = vidPn->Targets(path.VidPnTargetId);
        bool pinned = false;
        for (size_t i = 0; targets && !pinned && i < targets->modes.size(); ++i) {
            const auto& signal = targets->modes[i]->VideoSignalInfo;
            if (signal.ActiveSize.cx == requested.width && signal.ActiveSize.cy == requested.height &&
                signal.VSyncFreq.Numerator == requested.refresh * signal.VSyncFreq.Denominator &&
                signal.ScanLineOrdering == D3DDDI_VSSLO_PROGRESSIVE)
                pinned = vidPn->PinTargetMode(path.VidPnTargetId, targets->modes[i]->Id);
        }
        if (!pinned)
            return STATUS_GRAPHICS_VIDPN_MODALITY_NOT_SUPPORTED;
        status = EnumCofunctional(*vidPn, D3DKMDT_EPT_VIDPNTARGET, path.VidPnSourceId, path.VidPnTargetId);
        if (!NT_SUCCESS(status))
            return status;
    }

    // The support check, then the commit of every source.
    DXGKARG_ISSUPPORTEDVIDPN check{vidPn->Handle(), FALSE};
    status = table_.DxgkDdiIsSupportedVidPn(context_, &check);
    vidPnLeft_ += vidPn->Outstanding();
    if (!NT_SUCCESS(status))
        return status;
    if (!check.IsVidPnSupported)
        return STATUS_GRAPHICS_INVALID_VIDPN;
    DXGKARG_COMMITVIDPN commit{};
    commit.hFunctionalVidPn = vidPn->Handle();
    commit.AffectedVidPnSourceId = D3DDDI_ID_ALL;
    status = table_.DxgkDdiCommitVidPn(context_, &commit);
    vidPnLeft_ += vidPn->Outstanding();
    if (!NT_SUCCESS(status))
        return status;
    committed_ = std::move(vidPn);
    return STATUS_SUCCESS;
}

NTSTATUS GpuScheduler::SetSourceAddress(D3DKMT_HANDLE handle, ULONG source, bool modeChange) {
    const GpuAllocation* allocation = Allocation(handle);
    if (!started_ || !table_.DxgkDdiSetVidPnSourceAddress || !allocation || allocation->segment == 0)
        return STATUS_INVALID_PARAMETER;
    DXGKARG_SETVIDPNSOURCEADDRESS address{};
    address.VidPnSourceId = source;
    address.PrimarySegment = allocation->segment;
    address.PrimaryAddress.QuadPart = allocation->address;
    address.hAllocation = allocation->driver;
    address.Flags.ModeChange = modeChange ? 1 : 0;
    return table_.DxgkDdiSetVidPnSourceAddress(context_, &address);
}

GpuScheduler::VisibleFrame GpuScheduler::Visible(ULONG source, int controller, bool pixels) {
    VisibleFrame v;
    const D3DKMDT_VIDPN_SOURCE_MODE* mode = committed_ ? committed_->PinnedSourceMode(source) : nullptr;
    if (!board_ || !mode)
        return v;
    const auto& g = mode->Format.Graphics;
    switch (g.PixelFormat) {
        case D3DDDIFMT_A8R8G8B8:
        case D3DDDIFMT_X8R8G8B8:
        case D3DDDIFMT_A2R10G10B10:
            v.bytesPerPixel = 4;
            break;
        case D3DDDIFMT_R5G6B5:
            v.bytesPerPixel = 2;
            break;
        case D3DDDIFMT_P8:
            v.bytesPerPixel = 1;
            break;
        default:
            return v;
    }
    v.width = g.VisibleRegionSize.cx;
    v.height = g.VisibleRegionSize.cy;
    v.scanout = board_->ReadScanout(controller, v.width * v.bytesPerPixel, v.height, pixels);
    return v;
}

GpuScheduler::ScanoutRegisters GpuScheduler::Scanout() {
    if (!board_)
        return {};
    return {board_->Registers().MmioGet(R_0081C0_FLIP0_START), board_->Registers().MmioGet(R_0081C8_SCANOUT0_PITCH)};
}

void GpuScheduler::Stop() {
    if (started_ && committed_ && table_.DxgkDdiCommitVidPn) {
        // The display goes first: an empty VidPN switches every source off.
        VidPn empty;
        DXGKARG_COMMITVIDPN commit{};
        commit.hFunctionalVidPn = empty.Handle();
        commit.AffectedVidPnSourceId = D3DDDI_ID_ALL;
        table_.DxgkDdiCommitVidPn(context_, &commit);
        committed_.reset();
    }
    primary_ = 0;
    if (started_) {
        if (!NT_SUCCESS(WaitIdle()))
            RecoverFromTimeout();
        std::vector<D3DKMT_HANDLE> left;
        for (auto& [handle, a] : allocations_)
            left.push_back(handle);
        if (!left.empty())
            DestroyAllocations(left, nullptr, false);
        std::vector<uint32_t> devices;
        for (auto& [id, d] : devices_)
            devices.push_back(id);
        for (uint32_t id : devices)
            DestroyDevice(id);
        table_.DxgkDdiStopDevice(context_);
    }
    if (context_ && table_.DxgkDdiRemoveDevice)
        table_.DxgkDdiRemoveDevice(context_);
    context_ = nullptr;
    started_ = false;
    for (auto& [id, d] : devices_) {
        FreeDmaBuffer(d.dma[0]);
        FreeDmaBuffer(d.dma[1]);
        std::free(d.privateData);
    }
    devices_.clear();
    allocations_.clear();
    engine_.reset();
    board_.reset();
    callbacks_.reset();
    segments_.clear();
    ReleasePagingPhysical();
    aperture_.Release();
    apertureHost_ = nullptr;
}

NTSTATUS GpuScheduler::QueryAdapterInfo(DXGK_QUERYADAPTERINFOTYPE type, void* output, ULONG outputSize) {
    if (!started_)
        return STATUS_DEVICE_NOT_READY;
    DXGKARG_QUERYADAPTERINFO q{};
    q.Type = type;
    q.pOutputData = output;
    q.OutputDataSize = outputSize;
    return table_.DxgkDdiQueryAdapterInfo(context_, &q);
}

NTSTATUS GpuScheduler::Escape(ProcessId caller, void* data, ULONG size) {
    if (!started_ || !table_.DxgkDdiEscape)
        return STATUS_DEVICE_NOT_READY;
    return plat::dxgk::Escape(table_.DxgkDdiEscape, context_, caller, data, size);
}

NTSTATUS GpuScheduler::CreateOverlay(DXGKARG_CREATEOVERLAY* args) {
    if (!started_ || !table_.DxgkDdiCreateOverlay)
        return STATUS_DEVICE_NOT_READY;
    if (!args)
        return STATUS_INVALID_PARAMETER;
    return table_.DxgkDdiCreateOverlay(context_, args);
}

NTSTATUS GpuScheduler::DestroyOverlay(HANDLE overlay) {
    if (!started_ || !table_.DxgkDdiDestroyOverlay)
        return STATUS_DEVICE_NOT_READY;
    return table_.DxgkDdiDestroyOverlay(overlay);
}

GpuScheduler::IoAnswer GpuScheduler::IoRequest(ProcessId caller, ULONG source, ULONG code, const void* input,
                                               ULONG inputLength, ULONG outputLength) {
    IoAnswer answer{STATUS_DEVICE_NOT_READY, 0, 0, {}};
    if (!started_ || !table_.DxgkDdiDispatchIoRequest)
        return answer;
    std::vector<uint8_t> buffer(std::max(inputLength, outputLength), 0);
    if (inputLength)
        std::memcpy(buffer.data(), input, inputLength);
    STATUS_BLOCK block{};
    VIDEO_REQUEST_PACKET packet{
        code,        &block, inputLength ? buffer.data() : nullptr, inputLength, outputLength ? buffer.data() : nullptr,
        outputLength};
    const plat::ProcessId previousProcess = plat::CurrentProcessId();
    if (caller) {
        plat::SetCurrentProcess(caller);
        plat::SetPreviousMode(UserMode);
    }
    answer.status = table_.DxgkDdiDispatchIoRequest(context_, source, &packet);
    plat::SetPreviousMode(KernelMode);
    plat::SetCurrentProcess(previousProcess);
    answer.requestStatus = block.Status;
    answer.information = block.Information;
    const size_t returned = std::min<size_t>(block.Information, outputLength);
    answer.output.assign(buffer.begin(), buffer.begin() + returned);
    return answer;
}

// ---------------------------------------------------------------- devices

std::vector<uint32_t> GpuScheduler::PlacementMark() const {
    std::vector<uint32_t> mark;
    for (const GpuSegment& s : segments_)
        mark.push_back(s.next);
    return mark;
}

void GpuScheduler::ReleasePlacementsSince(const std::vector<uint32_t>& mark) {
    for (size_t i = 0; i < segments_.size() && i < mark.size(); ++i) {
        GpuSegment& s = segments_[i];
        if (!s.host || mark[i] >= s.next)
            continue;
        uint64_t highest = mark[i];
        const auto keep = [&](ULONG segment, const uint8_t* host, uint64_t bytes) {
            if (segment == s.id && host >= s.host && host < s.host + s.size)
                highest = std::max<uint64_t>(highest, uint64_t(host - s.host) + bytes);
        };
        for (const auto& [handle, a] : allocations_)
            keep(a.segment, a.host, a.size);
        for (const auto& [id, d] : devices_)
            for (const DmaBuffer& b : d.dma)
                keep(b.segment, b.host, b.bytes);
        keep(paging_.segment, paging_.host, paging_.bytes);
        if (highest < s.next)
            s.next = static_cast<uint32_t>(highest);
    }
}

bool GpuScheduler::PlaceDmaBuffer(Device& d, DmaBuffer& b) {
    const ULONG bytes = d.info.DmaBufferSize;
    ULONG set = d.info.DmaBufferSegmentSet;
    if (options_.dmaBufferSegment != kDmaBufferSegmentAnnounced)
        set = options_.dmaBufferSegment > 0 && options_.dmaBufferSegment <= 32 ? 1u << (options_.dmaBufferSegment - 1)
                                                                               : 0;
    for (ULONG id = 1; id <= 32; ++id) {
        if (!(set & (1u << (id - 1))))
            continue;
        for (GpuSegment& s : segments_) {
            if (s.id != id || !s.host)
                continue;
            const uint32_t at = AlignUp(s.next, kPlacementAlignment);
            if (uint64_t(at) + bytes > s.size)
                continue;
            s.next = at + bytes;
            b.segment = id;
            b.bytes = bytes;
            b.host = s.host + at;
            b.address = Physical(at);
            return true;
        }
    }
    if (set != 0 || options_.dmaBufferSegment > 0)
        return false;
    // No segment: the buffer lives in system memory the engine reaches by physical address.
    b.segment = 0;
    b.host = static_cast<uint8_t*>(
        MmAllocateContiguousMemorySpecifyCache(bytes, Physical(0), Physical(0xFFFFFFFF), Physical(0), MmCached));
    if (!b.host)
        return false;
    b.bytes = bytes;
    b.address = MmGetPhysicalAddress(b.host);
    return true;
}

void GpuScheduler::FreeDmaBuffer(DmaBuffer& b) {
    // Buffers in a segment go back with the segment; system memory is freed here.
    if (b.segment == 0 && b.host)
        MmFreeContiguousMemorySpecifyCache(b.host, b.bytes, MmCached);
    b.host = nullptr;
}

NTSTATUS GpuScheduler::CreateDevice(uint32_t* device) {
    if (!device)
        return STATUS_INVALID_PARAMETER;
    *device = 0;
    if (!started_ || !table_.DxgkDdiCreateDevice)
        return STATUS_DEVICE_NOT_READY;
    const uint32_t id = nextDevice_++;
    Device d;
    DXGKARG_CREATEDEVICE args{};
    args.hDevice = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(id));
    args.pInfo = &d.info;
    NTSTATUS status = table_.DxgkDdiCreateDevice(context_, &args);
    if (!NT_SUCCESS(status))
        return status;
    d.driver = args.hDevice;
    // What the device announced bounds every later submission; an announcement the graphics kernel cannot
    // honour ends the device.
    const DXGK_DEVICEINFO& info = d.info;
    bool ok = info.DmaBufferSize >= 0x1000 && info.DmaBufferSize <= kMaxDmaBufferBytes &&
              info.DmaBufferPrivateDataSize <= kMaxPrivateDataBytes;
    if (ok)
        ok = PlaceDmaBuffer(d, d.dma[0]) && PlaceDmaBuffer(d, d.dma[1]);
    if (ok && info.DmaBufferPrivateDataSize) {
        d.privateData = static_cast<uint8_t*>(std::calloc(info.DmaBufferPrivateDataSize, 1));
        ok = d.privateData != nullptr;
    }
    if (!ok) {
        DbgPrint("graphics kernel: device %u refused (DMA buffer 0x%X in set 0x%X, private data 0x%X)\n", id,
                 info.DmaBufferSize, info.DmaBufferSegmentSet, info.DmaBufferPrivateDataSize);
        FreeDmaBuffer(d.dma[0]);
        FreeDmaBuffer(d.dma[1]);
        std::free(d.privateData);
        if (table_.DxgkDdiDestroyDevice)
            table_.DxgkDdiDestroyDevice(d.driver);
        return STATUS_NO_MEMORY;
    }
    devices_[id] = d;
    // The allocations made with no device are opened on every device, this one too.
    std::vector<D3DKMT_HANDLE> shared;
    for (const auto& [handle, a] : allocations_)
        if (a.creator == 0)
            shared.push_back(handle);
    status = table_.DxgkDdiOpenAllocation ? OpenOn(devices_[id], shared, false) : STATUS_SUCCESS;
    if (!NT_SUCCESS(status)) {
        DestroyDevice(id);
        return status;
    }
    *device = id;
    return STATUS_SUCCESS;
}

NTSTATUS GpuScheduler::WaitDeviceIdle(uint32_t device) {
    ULONG last = 0;
    for (const GpuSubmission& s : submissions_)
        if (s.device == device)
            last = s.fence;
    return last ? WaitForFence(last) : STATUS_SUCCESS;
}

NTSTATUS GpuScheduler::DestroyDevice(uint32_t device) {
    auto it = devices_.find(device);
    if (it == devices_.end())
        return STATUS_INVALID_HANDLE;
    NTSTATUS waited = WaitDeviceIdle(device);
    if (!NT_SUCCESS(waited))
        RecoverFromTimeout();
    Device& d = it->second;
    // The device's allocation handles end before the device.
    std::vector<D3DKMT_HANDLE> open;
    for (const auto& [handle, mine] : d.opened)
        open.push_back(handle);
    CloseOn(d, open);
    NTSTATUS status = table_.DxgkDdiDestroyDevice ? table_.DxgkDdiDestroyDevice(d.driver) : STATUS_SUCCESS;
    FreeDmaBuffer(d.dma[0]);
    FreeDmaBuffer(d.dma[1]);
    std::free(d.privateData);
    devices_.erase(it);
    return NT_SUCCESS(waited) ? status : waited;
}

const DXGK_DEVICEINFO* GpuScheduler::DeviceInfo(uint32_t device) const {
    auto it = devices_.find(device);
    return it == devices_.end() ? nullptr : &it->second.info;
}

HANDLE GpuScheduler::DriverDevice(uint32_t device) const {
    auto it = devices_.find(device);
    return it == devices_.end() ? nullptr : it->second.driver;
}

// ---------------------------------------------------------------- allocations

bool GpuScheduler::Place(GpuAllocation& a, const DXGK_ALLOCATIONINFO& info) {
    if (info.Size > 0xFFFFFFFFu)
        return false;
    a.swizzled = info.Flags.Swizzled != 0;
    const uint32_t size = std::max<uint32_t>(static_cast<uint32_t>(info.Size), 1);
    const uint32_t alignment = std::max<uint32_t>(info.Alignment, kPlacementAlignment);
    // The preferred segments first, then every segment the allocation may be read from.
    std::vector<ULONG> order;
    const ULONG preferred[] = {info.PreferredSegment.SegmentId0, info.PreferredSegment.SegmentId1,
                               info.PreferredSegment.SegmentId2, info.PreferredSegment.SegmentId3,
                               info.PreferredSegment.SegmentId4};
    for (ULONG id : preferred)
        if (id)
            order.push_back(id);
    for (ULONG id = 1; id <= 32; ++id)
        if (info.SupportedReadSegmentSet & (1u << (id - 1)))
            order.push_back(id);
    if (order.empty())
        order.push_back(1);
    for (ULONG id : order) {
        for (GpuSegment& s : segments_) {
            if (s.id != id || !s.host || alignment == 0)
                continue;
            const uint64_t at = (uint64_t(s.next) + alignment - 1) / alignment * alignment;
            if (at + size > s.size)
                continue;
            s.next = static_cast<uint32_t>(at + size);
            a.segment = id;
            a.address = static_cast<uint32_t>(at);
            a.size = size;
            a.host = s.host + at;
            return true;
        }
    }
    return false;
}

NTSTATUS GpuScheduler::OpenOn(Device& d, const std::vector<D3DKMT_HANDLE>& handles, bool create) {
    std::vector<DXGK_OPENALLOCATIONINFO> entries;
    for (D3DKMT_HANDLE h : handles) {
        if (d.opened.count(h))
            continue;
        DXGK_OPENALLOCATIONINFO e{};
        e.hAllocation = h;
        entries.push_back(e);
    }
    if (entries.empty())
        return STATUS_SUCCESS;
    if (!table_.DxgkDdiOpenAllocation)
        return STATUS_NOT_SUPPORTED;
    DXGKARG_OPENALLOCATION args{};
    args.NumAllocations = static_cast<ULONG>(entries.size());
    args.pOpenAllocation = entries.data();
    args.Flags.Create = create ? 1 : 0;
    NTSTATUS status = table_.DxgkDdiOpenAllocation(d.driver, &args);
    if (!NT_SUCCESS(status))
        return status;
    for (const DXGK_OPENALLOCATIONINFO& e : entries)
        d.opened[e.hAllocation] = e.hDeviceSpecificAllocation;
    return STATUS_SUCCESS;
}

void GpuScheduler::CloseOn(Device& d, const std::vector<D3DKMT_HANDLE>& handles) {
    std::vector<HANDLE> mine;
    for (D3DKMT_HANDLE h : handles) {
        auto it = d.opened.find(h);
        if (it == d.opened.end())
            continue;
        if (it->second)
            mine.push_back(it->second);
        d.opened.erase(it);
    }
    if (mine.empty() || !table_.DxgkDdiCloseAllocation)
        return;
    DXGKARG_CLOSEALLOCATION args{};
    args.NumAllocations = static_cast<ULONG>(mine.size());
    args.pOpenHandleList = mine.data();
    table_.DxgkDdiCloseAllocation(d.driver, &args);
}

NTSTATUS GpuScheduler::OpenAllocations(uint32_t device, const std::vector<D3DKMT_HANDLE>& handles) {
    auto dit = devices_.find(device);
    if (!started_ || dit == devices_.end())
        return STATUS_INVALID_HANDLE;
    for (D3DKMT_HANDLE h : handles)
        if (!allocations_.count(h))
            return STATUS_INVALID_HANDLE;
    return OpenOn(dit->second, handles, false);
}

NTSTATUS GpuScheduler::CloseAllocations(uint32_t device, const std::vector<D3DKMT_HANDLE>& handles) {
    auto dit = devices_.find(device);
    if (!started_ || dit == devices_.end())
        return STATUS_INVALID_HANDLE;
    CloseOn(dit->second, handles);
    return STATUS_SUCCESS;
}

HANDLE GpuScheduler::DeviceAllocation(uint32_t device, D3DKMT_HANDLE handle) const {
    auto dit = devices_.find(device);
    if (dit == devices_.end())
        return nullptr;
    auto it = dit->second.opened.find(handle);
    return it == dit->second.opened.end() ? nullptr : it->second;
}

AllocateResult GpuScheduler::CreateAllocations(ProcessId caller, const AllocateCall& call, uint32_t device) {
    AllocateResult result;
    if (!started_ || (device && !devices_.count(device))) {
        result.status = started_ ? STATUS_INVALID_HANDLE : STATUS_DEVICE_NOT_READY;
        return result;
    }
    result = Allocate(table_.DxgkDdiCreateAllocation, context_, caller, call);
    if (!NT_SUCCESS(result.status))
        return result;
    std::vector<GpuAllocation> placed;
    bool ok = true;
    for (size_t i = 0; i < result.handles.size() && ok; ++i) {
        GpuAllocation a;
        a.handle = result.handles[i];
        a.driver = result.info[i].hAllocation;
        a.creator = device;
        ok = Place(a, result.info[i]);
        placed.push_back(a);
    }
    // Created through a device: opened on it at once. Created with no device: opened on every device.
    if (ok && device)
        ok = NT_SUCCESS(OpenOn(devices_[device], result.handles, true));
    for (auto it = devices_.begin(); ok && !device && it != devices_.end(); ++it)
        ok = NT_SUCCESS(OpenOn(it->second, result.handles, false));
    if (!ok) {
        DbgPrint("graphics kernel: no segment can hold the allocations, or the device cannot open them\n");
        for (auto& [id, d] : devices_)
            CloseOn(d, result.handles);
        Deallocate(table_.DxgkDdiDestroyAllocation, context_, result.handles, result.hResource,
                   result.resourceHandle != 0);
        AllocateResult failed;
        failed.status = STATUS_NO_MEMORY;
        return failed;
    }
    for (const GpuAllocation& a : placed)
        allocations_[a.handle] = a;
    // Paged in: mapped into the aperture where it lies there, and filled with zeros.
    for (size_t i = 0; options_.pageAllocations && i < result.handles.size(); ++i) {
        const NTSTATUS paged = PageIn(allocations_[result.handles[i]]);
        if (!NT_SUCCESS(paged)) {
            DbgPrint("graphics kernel: paging allocation %u in failed with 0x%08X\n", result.handles[i],
                     static_cast<unsigned>(paged));
            DestroyAllocations(result.handles, result.hResource, result.resourceHandle != 0);
            AllocateResult failed;
            failed.status = paged;
            return failed;
        }
    }
    return result;
}

NTSTATUS GpuScheduler::DestroyAllocations(const std::vector<D3DKMT_HANDLE>& handles, HANDLE hResource,
                                          bool destroyResource) {
    if (!started_)
        return STATUS_DEVICE_NOT_READY;
    NTSTATUS waited = STATUS_SUCCESS;
    for (D3DKMT_HANDLE h : handles) {
        auto it = allocations_.find(h);
        if (it == allocations_.end())
            return STATUS_INVALID_HANDLE;
        // Memory in use by the engine is freed only after the work that uses it has completed.
        if (it->second.lastFence && !FenceDone(it->second.lastFence) && NT_SUCCESS(waited))
            waited = WaitForFence(it->second.lastFence);
    }
    // Pages in the aperture leave it.
    for (D3DKMT_HANDLE h : handles) {
        GpuAllocation& a = allocations_[h];
        if (a.apertureMapped)
            MapAperturePages(a, false);
    }
    // Every device that has them open closes them first.
    for (auto& [id, d] : devices_)
        CloseOn(d, handles);
    NTSTATUS status = Deallocate(table_.DxgkDdiDestroyAllocation, context_, handles, hResource, destroyResource);
    for (D3DKMT_HANDLE h : handles)
        allocations_.erase(h);
    return NT_SUCCESS(waited) ? status : waited;
}

const GpuAllocation* GpuScheduler::Allocation(D3DKMT_HANDLE handle) const {
    auto it = allocations_.find(handle);
    return it == allocations_.end() ? nullptr : &it->second;
}

NTSTATUS GpuScheduler::Lock(D3DKMT_HANDLE handle, void** data, bool wait) {
    if (!data)
        return STATUS_INVALID_PARAMETER;
    *data = nullptr;
    auto it = allocations_.find(handle);
    if (it == allocations_.end())
        return STATUS_INVALID_HANDLE;
    GpuAllocation& a = it->second;
    if (a.evicted) {
        NTSTATUS status = MakeResident(handle);
        if (!NT_SUCCESS(status))
            return status;
    }
    if (wait && a.lastFence && !FenceDone(a.lastFence)) {
        NTSTATUS status = WaitForFence(a.lastFence);
        if (!NT_SUCCESS(status))
            return status;
    }
    ++a.locks;
    *data = a.host;
    return STATUS_SUCCESS;
}

NTSTATUS GpuScheduler::Unlock(D3DKMT_HANDLE handle) {
    auto it = allocations_.find(handle);
    if (it == allocations_.end())
        return STATUS_INVALID_HANDLE;
    if (it->second.locks == 0)
        return STATUS_INVALID_PARAMETER;
    --it->second.locks;
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------- submission

GpuScheduler::RenderResult GpuScheduler::Render(const RenderRequest& request) {
    RenderResult result;
    auto dit = devices_.find(request.device);
    if (!started_ || dit == devices_.end()) {
        result.status = STATUS_INVALID_HANDLE;
        return result;
    }
    Device& d = dit->second;
    // What the real graphics kernel refuses before the miniport sees it.
    if (!request.command || request.commandLength == 0 || request.commandLength > d.info.DmaBufferSize ||
        request.allocationCount > d.info.AllocationListSize || request.patchCount > d.info.PatchLocationListSize ||
        (request.allocationCount && !request.allocations) || (request.patchCount && !request.patches)) {
        result.status = STATUS_INVALID_PARAMETER;
        return result;
    }
    std::vector<DXGK_ALLOCATIONLIST> list(request.allocationCount);
    std::vector<GpuAllocation*> used(request.allocationCount);
    for (ULONG i = 0; i < request.allocationCount; ++i) {
        list[i] = DXGK_ALLOCATIONLIST{};
        used[i] = nullptr;
        // An empty entry (handle 0) names no allocation: the driver references a unit with nothing bound. It
        // reaches the miniport as not resident, with no record and address 0.
        if (request.allocations[i].hAllocation == 0)
            continue;
        auto it = allocations_.find(request.allocations[i].hAllocation);
        if (it == allocations_.end()) {
            result.status = STATUS_INVALID_HANDLE;
            return result;
        }
        GpuAllocation& a = it->second;
        if (a.evicted) {
            const NTSTATUS back = MakeResident(a.handle);
            if (!NT_SUCCESS(back)) {
                result.status = back;
                return result;
            }
        }
        used[i] = &a;
        // The device names the allocation by its own handle. One the device did not create and never opened is
        // another's: refused before the miniport sees the buffer, as the graphics kernel refuses it, so that no
        // list entry ever stands for memory the calling device cannot reach.
        HANDLE mine = nullptr;
        if (!table_.DxgkDdiOpenAllocation) {
            mine = a.driver;
        } else if (auto own = d.opened.find(a.handle); own != d.opened.end()) {
            mine = own->second;
        } else {
            auto creator = devices_.find(a.creator);
            result.status = creator != devices_.end() && creator->second.opened.count(a.handle)
                                ? STATUS_INVALID_PARAMETER
                                : STATUS_INVALID_HANDLE;
            return result;
        }
        list[i].hDeviceSpecificAllocation = mine;
        list[i].WriteOperation = request.allocations[i].WriteOperation;
        // An allocation no submission used yet is paged in only after the render: the patch places it.
        list[i].SegmentId = a.referenced ? a.segment : 0;
        list[i].PhysicalAddress = Physical(a.referenced ? a.address : 0);
    }

    DmaBuffer& b = d.dma[d.nextDma];
    if (b.busyFence && !FenceDone(b.busyFence)) {
        NTSTATUS status = WaitForFence(b.busyFence);
        if (!NT_SUCCESS(status)) {
            result.status = status;
            return result;
        }
    }

    std::vector<D3DDDI_PATCHLOCATIONLIST> in(request.patches, request.patches + request.patchCount);
    std::vector<D3DDDI_PATCHLOCATIONLIST> out(in.size() + 1);
    DXGKARG_RENDER render{};
    render.pCommand = request.command;
    render.CommandLength = request.commandLength;
    render.pDmaBuffer = b.host;
    render.DmaSize = d.info.DmaBufferSize;
    render.pDmaBufferPrivateData = d.privateData;
    render.DmaBufferPrivateDataSize = d.info.DmaBufferPrivateDataSize;
    render.pAllocationList = list.data();
    render.AllocationListSize = static_cast<ULONG>(list.size());
    render.pPatchLocationListIn = in.data();
    render.PatchLocationListInSize = static_cast<ULONG>(in.size());
    render.pPatchLocationListOut = out.data();
    render.PatchLocationListOutSize = static_cast<ULONG>(out.size());
    render.DmaBufferSegmentId = b.segment;
    render.DmaBufferPhysicalAddress = b.address;
    const ProcessId previous = CurrentProcessId();
    SetCurrentProcess(request.caller);
    result.status = table_.DxgkDdiRender(d.driver, &render);
    SetCurrentProcess(previous);
    if (!NT_SUCCESS(result.status))
        return result;
    const auto* dmaEnd = static_cast<uint8_t*>(render.pDmaBuffer);
    const auto* privateEnd = static_cast<uint8_t*>(render.pDmaBufferPrivateData);
    if (dmaEnd < b.host || dmaEnd > b.host + d.info.DmaBufferSize ||
        (d.privateData &&
         (privateEnd < d.privateData || privateEnd > d.privateData + d.info.DmaBufferPrivateDataSize))) {
        DbgPrint("graphics kernel: the render moved its buffers out of range\n");
        result.status = STATUS_INVALID_PARAMETER;
        return result;
    }
    const ULONG written = static_cast<ULONG>(dmaEnd - b.host);
    const ULONG privateUsed = d.privateData ? static_cast<ULONG>(privateEnd - d.privateData) : 0;
    const ULONG patchCount = static_cast<ULONG>(render.pPatchLocationListOut - out.data());
    result.dmaBytes = written;

    GpuSubmission s;
    s.device = request.device;
    s.commandBytes = request.commandLength;
    s.command.resize(request.commandLength / 4);
    std::memcpy(s.command.data(), request.command, s.command.size() * 4);
    s.patches = in;
    ULONG fence = 0;
    result.status = PatchAndSubmit(std::move(s), d, b, list, used, out, patchCount, written, privateUsed,
                                   DXGK_SUBMITCOMMANDFLAGS{}, &fence);
    if (NT_SUCCESS(result.status))
        result.fence = fence;
    return result;
}

void GpuScheduler::Record(const GpuSubmission& s) const {
    char name[64];
    std::snprintf(name, sizeof name, "/submission-%06u.bin", static_cast<unsigned>(s.fence));
    const std::string path = options_.recordFolder + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        DbgPrint("graphics kernel: cannot record %s\n", path.c_str());
        return;
    }
    for (uint32_t w : s.command) {
        const uint8_t bytes[4] = {uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)};
        std::fwrite(bytes, 1, 4, f);
    }
    std::fclose(f);
}

// ---------------------------------------------------------------- fences and interrupts

std::vector<ULONG> GpuScheduler::CompletedFences(uint32_t device) const {
    std::vector<ULONG> fences;
    for (const GpuSubmission& s : submissions_)
        if (s.device == device && s.fence <= completed_ && !s.aborted)
            fences.push_back(s.fence);
    return fences;
}

void GpuScheduler::TakeNotifications() {
    const auto& records = callbacks_->Interrupts;
    for (; notificationsSeen_ < records.size(); ++notificationsSeen_) {
        const DXGKARGCB_NOTIFY_INTERRUPT_DATA& r = records[notificationsSeen_];
        ULONG fence = 0;
        if (r.InterruptType == DXGK_INTERRUPT_DMA_COMPLETED)
            fence = r.DmaCompleted.SubmissionFenceId;
        else if (r.InterruptType == DXGK_INTERRUPT_DMA_PREEMPTED)
            fence = r.DmaPreempted.LastCompletedFenceId;
        else
            continue;
        // A fence the scheduler never handed out cannot complete anything.
        if (fence > lastSubmitted_) {
            DbgPrint("graphics kernel: fence %u reported, only %u submitted\n", fence, lastSubmitted_);
            continue;
        }
        completed_ = std::max(completed_, fence);
    }
}

bool GpuScheduler::CallInterruptRoutine() {
    if (!table_.DxgkDdiInterruptRoutine)
        return false;
    KIRQL old;
    KeRaiseIrql(DEVICE_LEVEL, &old);
    const bool mine = table_.DxgkDdiInterruptRoutine(context_, 0) != FALSE;
    KeLowerIrql(old);
    ++interrupts_;
    return mine;
}

void GpuScheduler::RunQueuedDpc() {
    if (!callbacks_->DpcQueued || !table_.DxgkDdiDpcRoutine)
        return;
    callbacks_->DpcQueued = false;
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    table_.DxgkDdiDpcRoutine(context_);
    KeLowerIrql(old);
    ++dpcs_;
}

void GpuScheduler::Pump() {
    if (!started_)
        return;
    if (options_.engineWordsPerStep)
        engine_->Step(options_.engineWordsPerStep);
    if (engine_->InterruptLine())
        CallInterruptRoutine();
    RunQueuedDpc();
    TakeNotifications();
    AdvanceTime(options_.stepTime);
}

bool GpuScheduler::Interrupt() {
    if (!started_)
        return false;
    const bool mine = CallInterruptRoutine();
    RunQueuedDpc();
    TakeNotifications();
    return mine;
}

NTSTATUS GpuScheduler::WaitForFence(ULONG fence) {
    if (!started_)
        return STATUS_DEVICE_NOT_READY;
    if (fence == 0 || fence > lastSubmitted_)
        return STATUS_INVALID_PARAMETER;
    const int64_t start = Now();
    TakeNotifications();
    while (!FenceDone(fence)) {
        const int64_t waited = Now() - start;
        if (waited >= options_.fenceTimeout) {
            GpuHang h;
            h.fence = fence;
            h.completed = completed_;
            h.waited = waited;
            h.hungFence = completed_ + 1;
            for (const GpuSubmission& s : submissions_)
                if (s.fence == h.hungFence)
                    h.device = s.device;
            hang_ = h;
            DbgPrint("graphics kernel: fence %u of device %u did not come back within %lld (last completed %u)\n",
                     h.hungFence, h.device, static_cast<long long>(waited), h.completed);
            return STATUS_IO_TIMEOUT;
        }
        Pump();
    }
    return STATUS_SUCCESS;
}

void GpuScheduler::ForgetRetiredRecords() {
    TakeNotifications();
    callbacks_->Interrupts.clear();
    notificationsSeen_ = 0;
    std::erase_if(submissions_, [this](const GpuSubmission& s) { return s.aborted || FenceDone(s.fence); });
}

NTSTATUS GpuScheduler::RecoverFromTimeout() {
    if (!started_)
        return STATUS_DEVICE_NOT_READY;
    NTSTATUS status = table_.DxgkDdiResetFromTimeout ? table_.DxgkDdiResetFromTimeout(context_) : STATUS_SUCCESS;
    if (table_.DxgkDdiRestartFromTimeout)
        table_.DxgkDdiRestartFromTimeout(context_);
    TakeNotifications();
    for (GpuSubmission& s : submissions_)
        if (s.fence > completed_)
            s.aborted = true;
    completed_ = lastSubmitted_;
    return status;
}

} // namespace plat::dxgk
