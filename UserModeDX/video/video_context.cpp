// The video context of a hardware context and its table of video operations: creation and teardown of the
// context's arrays, the parameter interface the device front end reads and writes, decode frames, and the
// forwarders that turn a call on the hardware context into a call through the current context's table.
#include <cstring>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "UserModeDX/video/video_services.h"
#include "platform/runtime/dxva.h"

namespace {

// Surface pointer attribute of the video state block; its first word is the video flag word.
constexpr uint32_t SURFACE_ATTR_VIDEO_STATE = 64;
// The two bits combine to 0x12. VideoDecodeBeginFrame ORs them into the surface's flag word, so
// bits already set there survive: 0x01 becomes 0x13.
constexpr uint32_t VIDEO_STATE_FRAME_BEGUN = 0x02 | 0x10;
// Kind bits of a hardware context that mark a Direct3D device context.
constexpr uint32_t HAL_KIND_DEVICE_BITS = 0x2 | 0x4;
// The hardware adapter status that the module's status query reads.
constexpr uint32_t VIDEO_STATUS_KIND = 1;
constexpr uint32_t VIDEO_ANSWER_68 = 68;

// Being constexpr, the table is filled during constant initialisation and can be used before
// dynamic initialisers run. The braces on ops null any member that is not assigned below. Callers
// test for null, so a new operation left out here is refused or skipped rather than called through
// a wild pointer.
constexpr VIDEO_OPS MakeVideoOps() {
    VIDEO_OPS ops{};
    ops.pfnRefreshVideoSurface = RefreshVideoSurface;
    ops.pfnSetOverlayRegistersDirect = SetOverlayRegistersDirect;
    ops.pfnVideoColorEnhanceControl = VideoColorEnhanceControl;
    ops.pfnSetCinematicModeControl = SetCinematicModeControl;
    ops.pfnInitVideoContext = InitVideoContext;
    ops.pfnFreeVideoContext = FreeVideoContext;
    ops.pfnQueryVideoSurfaceInfo = QueryVideoSurfaceInfo;
    ops.pfnNop7 = VideoOpNop;
    ops.pfnNop8 = VideoOpNop;
    ops.pfnProgramOverlaySource = ProgramOverlaySource;
    ops.pfnSetOverlayOutputMode = SetOverlayOutputMode;
    ops.pfnProgramOverlayFlipAddress = ProgramOverlayFlipAddress;
    ops.pfnProgramOverlayColorKey = ProgramOverlayColorKey;
    ops.pfnPrepareOverlaySource = PrepareOverlaySource;
    ops.pfnComputeOverlayScaledRect = ComputeOverlayScaledRect;
    ops.pfnSetOverlayColorControls = SetOverlayColorControls;
    ops.pfnSetOverlayOutputModeByRecord = SetOverlayOutputModeByRecord;
    ops.pfnApplyOverlayColorControls = ApplyOverlayColorControls;
    ops.pfnQueryOverlayUnit = QueryOverlayUnit;
    ops.pfnCreateVideoMixerBuffers = CreateVideoMixerBuffers;
    ops.pfnFreeVideoMixerBuffers = FreeVideoMixerBuffers;
    ops.pfnUpdateOverlayUnit = UpdateOverlayUnit;
    ops.pfnNop22 = VideoOpNop;
    ops.pfnQueryVideoCaps = QueryVideoCaps;
    ops.pfnDecodeExecutePicture = DecodeExecutePicture;
    ops.pfnRunDecodeEnginePasses = RunDecodeEnginePasses;
    ops.pfnNop26 = VideoOpNop;
    ops.pfnWaitDecodeTargetIdle = WaitDecodeTargetIdle;
    ops.pfnExecuteDecodeCopyPass = ExecuteDecodeCopyPass;
    ops.pfnSlot29 = VideoOpNop; // nothing calls it; a no-op rather than an empty slot
    ops.pfnVideoProcessBltCore = VideoProcessBltCore;
    ops.pfnColorEnhanceBlit = ColorEnhanceBlit;
    // The frame hooks do nothing in the filled rows. The lasting effect of a frame, the target
    // array and the surface flags, comes from VideoDecodeBeginFrame itself.
    ops.pfnBeginFrame = VideoOpNop;
    ops.pfnEndFrame = VideoOpNop;
    ops.pfnFlushDecodeShaderPass = FlushDecodeShaderPass;
    ops.pfnPrepareVideoResource = PrepareVideoResource;
    ops.pfnNop36 = VideoOpNop;
    ops.pfnNop37 = VideoOpNop;
    ops.pfnNop38 = VideoOpNop;
    ops.pfnQueryVideoTwoValueCap = QueryVideoTwoValueCap;
    ops.pfnNop40 = VideoOpNop;
    ops.pfnNop41 = VideoOpNop;
    ops.pfnNop42 = VideoOpNop;
    ops.pfnNop43 = VideoOpNop;
    ops.pfnNop44 = VideoOpNop;
    return ops;
}

// The first two rows hold the same functions but are separate objects, because VideoOpsRowOf tells
// rows apart by address. The last row is all null and makes CreateVideoContext give up at its
// pfnInitVideoContext test.
const VIDEO_OPS kVideoOps[VIDEO_OPS_ROWS] = {MakeVideoOps(), MakeVideoOps(), VIDEO_OPS{}};

VIDEO_CONTEXT* Current(HAL_CONTEXT* hal) {
    return hal ? hal->VideoContext : nullptr;
}

// Null covers a missing hardware context, no current video context and a context without a table,
// so forwarders need only one test before they look at a slot.
const VIDEO_OPS* CurrentOps(HAL_CONTEXT* hal) {
    const VIDEO_CONTEXT* video = Current(hal);
    return video ? video->Ops : nullptr;
}

// Frees one array of a slot and forgets it.
void FreeSlotArray(DXVA_BUFFER_SLOT& slot) {
    FreeTagged(slot.Surfaces);
    slot.Surfaces = nullptr;
}

// What a failed creation made, released: the arrays, the mixer state, the sync record and the block.
void DiscardVideoContext(HAL_CONTEXT* hal, VIDEO_CONTEXT* video) {
    // Called directly and not through Ops, because the row in use may be the empty one, whose
    // pfnFreeVideoContext is null. FreeVideoContext leaves the sync record and the block itself to
    // this function, and the block must go last since the record is read from it.
    FreeVideoContext(hal, video);
    if (video->SyncRecord)
        HwDestroySyncRecord(hal, video->SyncRecord);
    FreeTagged(video);
}

} // namespace

// ---- the table

const VIDEO_OPS* VideoOpsRow(uint32_t row) {
    return row < VIDEO_OPS_ROWS ? &kVideoOps[row] : nullptr;
}

// Finds the row by comparing the table's address, not its contents. A null context or a table
// outside kVideoOps gives VIDEO_OPS_ROWS, the same "no row" value that ChooseVideoOpsRow uses.
uint32_t VideoOpsRowOf(const VIDEO_CONTEXT* video) {
    for (uint32_t row = 0; video && row < VIDEO_OPS_ROWS; ++row) {
        if (video->Ops == &kVideoOps[row])
            return row;
    }
    return VIDEO_OPS_ROWS;
}

// The GPU's family index doubles as the row number. VIDEO_OPS_ROWS means no row fits, and
// CreateVideoContext then stops before allocating anything.
uint32_t ChooseVideoOpsRow(HAL_CONTEXT* hal) {
    const HW_GPU_INFO* gpu = FirstGpuInfo(hal);
    // An index equal to VIDEO_OPS_ROW_EMPTY is refused here too, so the empty row can only be
    // chosen by the simulator test below.
    if (!gpu || gpu->Head.FamilyIndex >= VIDEO_OPS_ROW_EMPTY)
        return VIDEO_OPS_ROWS;
    if (gpu->Head.FamilyIndex == HW_FAMILY_ROW_SIMULATED && UmdChipTraits(gpu->Head.ChipType).SimulatorFamilyRow)
        return VIDEO_OPS_ROW_EMPTY;
    return gpu->Head.FamilyIndex;
}

// Gives the array lengths that InitVideoContext allocates: VIDEO_DECODE_TARGETS entries for the
// target slot, one for each slot in kVideoOneEntrySlots, and 0 for a slot that gets no array.
// Change both together.
uint32_t VideoSlotArrayLength(uint32_t slot) {
    if (slot == DXVA_BUFFER_TARGET)
        return VIDEO_DECODE_TARGETS;
    for (uint32_t one : kVideoOneEntrySlots) {
        if (one == slot)
            return 1;
    }
    return 0;
}

// Fills slots that need no work. Through a forwarder it reports VIDEO_OK, whereas a null slot
// reports VIDEO_BAD_ARGUMENT, so replacing one with the other changes what callers see.
uint32_t VideoOpNop(HAL_CONTEXT* hal, void* request) {
    (void)hal;
    (void)request;
    return VIDEO_OK;
}

// ---- creation and teardown

uint32_t CreateVideoContext(HAL_CONTEXT* hal, VIDEO_CONTEXT** out) {
    // With nowhere to store the result nothing is created, and this still counts as success. On
    // later failures *out is set to null, so a caller that passes the hardware context's own field
    // loses its current context.
    if (!out)
        return VIDEO_OK;
    // The current context becomes the owner; read it before *out, which may be the hardware context's field.
    VIDEO_CONTEXT* current = Current(hal);
    const uint32_t row = ChooseVideoOpsRow(hal);
    void* block = nullptr;
    // The row is tested first, so an unsupported GPU costs no allocation.
    if (row >= VIDEO_OPS_ROWS || AllocTagged(sizeof(VIDEO_CONTEXT), TAG_VIDEO, &block) != HAL_OK || !block) {
        *out = nullptr;
        return VIDEO_NO_CONTEXT;
    }
    auto* video = static_cast<VIDEO_CONTEXT*>(block);
    // Few fields are set by hand. Cleanup after a failed initialisation reads slot pointers that
    // may never have been assigned, so this code depends on AllocTagged returning a zeroed block.
    video->PendingSelection = -1;
    video->Ops = &kVideoOps[row];
    // A missing sync record is not a reason to fail: the context then has none.
    SYNC_RECORD* record = nullptr;
    // The result is ignored on purpose: record starts as null and stays so if no sync record is
    // made.
    HwCreateSyncRecord(hal, &record);
    video->SyncRecord = record;
    // The empty row has no initialisation: such a context could do nothing, so none is made.
    if (!video->Ops->pfnInitVideoContext || video->Ops->pfnInitVideoContext(hal, video) != VIDEO_OK) {
        DiscardVideoContext(hal, video);
        *out = nullptr;
        return VIDEO_NO_CONTEXT;
    }
    // Only a Kind with bit 0x2 or 0x4 gets an owner: Kind 0x5 & 0x6 is 0x4, so it qualifies, while
    // Kind 0x1 does not. The first context on a device owns itself; one created while another is
    // current is owned by that one.
    if (hal->Kind & HAL_KIND_DEVICE_BITS)
        video->Owner = current ? current : video;
    *out = video;
    return VIDEO_OK;
}

// Allocates the mixer state first, then the slot arrays. On a failure it returns at once and keeps
// what it has already stored in the context; the caller must release that, as CreateVideoContext
// does through DiscardVideoContext.
uint32_t InitVideoContext(HAL_CONTEXT* hal, VIDEO_CONTEXT* video) {
    (void)hal;
    if (!video)
        return VIDEO_BAD_ARGUMENT;
    void* block = nullptr;
    if (AllocTagged(sizeof(VIDEO_MIXER_STATE), TAG_VIDEO, &block) != HAL_OK || !block)
        return VIDEO_NO_MEMORY;
    video->MixerState = static_cast<VIDEO_MIXER_STATE*>(block);
    // The target array of slot 0, then the one-entry arrays in their order.
    block = nullptr;
    if (AllocTagged(VIDEO_DECODE_TARGETS * sizeof(HAL_SURFACE*), TAG_VIDEO, &block) != HAL_OK || !block)
        return VIDEO_NO_MEMORY;
    video->BufferSlots[DXVA_BUFFER_TARGET].Surfaces = static_cast<HAL_SURFACE**>(block);
    for (uint32_t slot : kVideoOneEntrySlots) {
        // Cleared on each pass so that the null test cannot pass on the pointer left by the
        // previous allocation.
        block = nullptr;
        if (AllocTagged(sizeof(HAL_SURFACE*), TAG_VIDEO, &block) != HAL_OK || !block)
            return VIDEO_NO_MEMORY;
        video->BufferSlots[slot].Surfaces = static_cast<HAL_SURFACE**>(block);
    }
    return VIDEO_OK;
}

// Undoes InitVideoContext but leaves the context block and its sync record to the caller. Pointers
// are nulled as they are freed, which lets DestroyVideoContext read MixerState as the sign of an
// initialised context.
uint32_t FreeVideoContext(HAL_CONTEXT* hal, VIDEO_CONTEXT* video) {
    if (!video)
        return VIDEO_OK;
    ReleaseCinematicSurfaces(hal, video);
    // FreeSlotArray frees just the array of pointers; it does not release the surfaces those
    // entries name.
    FreeSlotArray(video->BufferSlots[DXVA_BUFFER_TARGET]);
    for (uint32_t slot : kVideoOneEntrySlots)
        FreeSlotArray(video->BufferSlots[slot]);
    if (video->MixerState) {
        FreeTagged(video->MixerState);
        video->MixerState = nullptr;
    }
    return VIDEO_OK;
}

// ---- parameters

uint32_t ClassifyDecodeMode(const uint8_t* guid) {
    // The GUID arrives as raw bytes, so it is compared with memcmp, which puts no alignment demand
    // on the caller's buffer. Null or an unlisted GUID classifies as VIDEO_MODE_OTHER.
    if (!guid)
        return VIDEO_MODE_OTHER;
    if (std::memcmp(guid, &DXVA2_ModeMPEG2_IDCT, sizeof(GUID)) == 0)
        return VIDEO_MODE_MPEG2_IDCT;
    if (std::memcmp(guid, &DXVA2_ModeMPEG2_MoComp, sizeof(GUID)) == 0)
        return VIDEO_MODE_MPEG2_MOCOMP;
    if (std::memcmp(guid, &DXVA_ModeWMV9_B, sizeof(GUID)) == 0)
        return VIDEO_MODE_WMV9_B;
    return VIDEO_MODE_OTHER;
}

uint32_t GetVideoParam(HAL_CONTEXT* hal, VIDEO_PARAM* param) {
    VIDEO_CONTEXT* video = Current(hal);
    if (!video || !param)
        return VIDEO_BAD_ARGUMENT;
    // Output plays two parts: for the owner it receives the value itself, while for the target,
    // description and decode state it must already hold the address of the caller's buffer.
    switch (param->Type) {
        case VIDEO_PARAM_OWNER:
            param->Output = reinterpret_cast<uintptr_t>(video->Owner);
            return VIDEO_OK;
        case VIDEO_PARAM_TARGET: {
            auto* target = reinterpret_cast<VIDEO_TARGET*>(param->Output);
            if (!target)
                return VIDEO_BAD_ARGUMENT;
            *target = video->Target;
            return VIDEO_OK;
        }
        case VIDEO_PARAM_DESCRIPTION: {
            auto* description = reinterpret_cast<VIDEO_DECODE_DESCRIPTION*>(param->Output);
            if (!description || !description->Guid)
                return VIDEO_BAD_ARGUMENT;
            // The GUID is written through the caller's own pointer inside the description, so that
            // pointer must lead to room for the whole DeviceGuid; the description struct itself
            // receives only Word.
            std::memcpy(description->Guid, video->DeviceGuid, sizeof video->DeviceGuid);
            description->Word = video->DescriptionWord;
            return VIDEO_OK;
        }
        case VIDEO_PARAM_DECODE_STATE: {
            auto* word = reinterpret_cast<uint32_t*>(param->Output);
            if (!word)
                return VIDEO_BAD_ARGUMENT;
            *word = video->DecodeState;
            return VIDEO_OK;
        }
        default:
            break;
    }
    // Everything else is a capability of the table's row.
    if (!video->Ops || !video->Ops->pfnQueryVideoCaps)
        return VIDEO_BAD_ARGUMENT;
    return video->Ops->pfnQueryVideoCaps(hal, param);
}

uint32_t SetVideoParam(HAL_CONTEXT* hal, VIDEO_PARAM* param) {
    VIDEO_CONTEXT* video = Current(hal);
    // Unlike GetVideoParam, this reports VIDEO_OK on every path, including a missing context, a
    // null pointer or an unknown type. A caller cannot learn from the result whether anything was
    // stored.
    if (!video || !param)
        return VIDEO_OK;
    switch (param->Type) {
        case VIDEO_PARAM_OWNER:
            video->Owner = reinterpret_cast<VIDEO_CONTEXT*>(param->Input);
            break;
        case VIDEO_PARAM_PENDING_SELECTION: {
            // The selection belongs to the owner, so contexts with the same owner share one value.
            // Only one step is followed: an owner's own Owner is not consulted.
            VIDEO_CONTEXT* owner = video->Owner ? video->Owner : video;
            // Keeps the low 32 bits and reads them as signed, so an Input of 0xFFFFFFFF becomes
            // -1, the value a new context starts with.
            owner->PendingSelection = static_cast<int32_t>(static_cast<uint32_t>(param->Input));
            break;
        }
        case VIDEO_PARAM_TARGET:
            if (const auto* target = reinterpret_cast<const VIDEO_TARGET*>(param->Input))
                video->Target = *target;
            break;
        case VIDEO_PARAM_DESCRIPTION:
            if (const auto* description = reinterpret_cast<const VIDEO_DECODE_DESCRIPTION*>(param->Input)) {
                if (description->Guid)
                    std::memcpy(video->DeviceGuid, description->Guid, sizeof video->DeviceGuid);
                video->DescriptionWord = description->Word;
                // Classified from the GUID passed in, not from the stored copy, so a null Guid
                // gives VIDEO_MODE_OTHER while DeviceGuid keeps its earlier bytes.
                video->DecodeMode = ClassifyDecodeMode(description->Guid);
            }
            break;
        case VIDEO_PARAM_DECODE_STATE:
            video->DecodeState = static_cast<uint32_t>(param->Input);
            break;
        default:
            break;
    }
    return VIDEO_OK;
}

uint32_t SetVideoDecodeKind(HAL_CONTEXT* hal, VIDEO_DECODE_KIND_REQUEST* request) {
    VIDEO_CONTEXT* video = Current(hal);
    if (video && request)
        video->DecodeKind = request->Kind;
    return VIDEO_OK;
}

// ---- frames

uint32_t VideoDecodeBeginFrame(HAL_CONTEXT* hal, VIDEO_FRAME_REQUEST* request) {
    // Records the frame's surface under its subresource index, so that VideoDecodeEndFrame can
    // hand the same surface back for that index.
    VIDEO_CONTEXT* video = Current(hal);
    if (!video || !request)
        return VIDEO_BAD_ARGUMENT;
    DXVA_BUFFER_SLOT& targets = video->BufferSlots[DXVA_BUFFER_TARGET];
    const uint32_t index = request->SubResourceIndex;
    // An index beyond the target array is refused before anything is stored.
    if (index >= VIDEO_DECODE_TARGETS || !targets.Surfaces)
        return VIDEO_BAD_ARGUMENT;
    if (request->Target) {
        if (auto* state = static_cast<uint32_t*>(GetSurfaceAttributePtr(request->Target, SURFACE_ATTR_VIDEO_STATE)))
            *state |= VIDEO_STATE_FRAME_BEGUN;
    }
    targets.Index = index;
    // Count is one more than the highest index used and never shrinks here: starting from 0, index
    // 1 makes it 2, and a later index 0 leaves it at 2.
    if (index >= targets.Count)
        targets.Count = index + 1;
    // A null Target is stored as well, which clears the entry; only the flag update above is
    // skipped for it.
    targets.Surfaces[index] = request->Target;
    // The hook's result is dropped: by now the target is recorded, and the frame counts as begun.
    if (video->Ops && video->Ops->pfnBeginFrame)
        video->Ops->pfnBeginFrame(hal, request);
    return VIDEO_OK;
}

uint32_t VideoDecodeEndFrame(HAL_CONTEXT* hal, VIDEO_FRAME_REQUEST* request) {
    VIDEO_CONTEXT* video = Current(hal);
    if (!video || !request)
        return VIDEO_BAD_ARGUMENT;
    const DXVA_BUFFER_SLOT& targets = video->BufferSlots[DXVA_BUFFER_TARGET];
    if (request->SubResourceIndex >= VIDEO_DECODE_TARGETS || !targets.Surfaces)
        return VIDEO_BAD_ARGUMENT;
    // Target is an output here: whatever the caller put in it is overwritten with the entry for
    // the index, null if that entry is empty. The entry stays in the array after the frame ends.
    request->Target = targets.Surfaces[request->SubResourceIndex];
    if (video->Ops && video->Ops->pfnEndFrame)
        video->Ops->pfnEndFrame(hal, request);
    return VIDEO_OK;
}

// ---- forwarders

uint32_t VideoRefreshSurface(HAL_CONTEXT* hal, HAL_SURFACE* source, HAL_SURFACE* target) {
    // Answers VIDEO_OK even without a table or slot and drops the operation's own result, unlike
    // the forwarders generated below.
    const VIDEO_OPS* ops = CurrentOps(hal);
    if (ops && ops->pfnRefreshVideoSurface)
        ops->pfnRefreshVideoSurface(hal, source, target);
    return VIDEO_OK;
}

// Generates one forwarder per table slot. The slot's result is returned unchanged, and request is
// passed on without a null test, so checking it is left to the operation.
#define VIDEO_FORWARD(name, slot, type)                                                                                \
    uint32_t name(HAL_CONTEXT* hal, type* request) {                                                                   \
        const VIDEO_OPS* ops = CurrentOps(hal);                                                                        \
        if (!ops || !ops->slot)                                                                                        \
            return VIDEO_BAD_ARGUMENT;                                                                                 \
        return ops->slot(hal, request);                                                                                \
    }

VIDEO_FORWARD(VideoCreateMixerBuffers, pfnCreateVideoMixerBuffers, MIXER_BUFFER_REQUEST)
VIDEO_FORWARD(VideoFreeMixerBuffers, pfnFreeVideoMixerBuffers, MIXER_BUFFER_REQUEST)
VIDEO_FORWARD(VideoRunDecodeEnginePasses, pfnRunDecodeEnginePasses, void)
VIDEO_FORWARD(VideoDecodeNop26, pfnNop26, void)
VIDEO_FORWARD(VideoWaitDecodeTargetIdle, pfnWaitDecodeTargetIdle, void)
VIDEO_FORWARD(VideoExecuteCopyPass, pfnExecuteDecodeCopyPass, void)
VIDEO_FORWARD(VideoColorEnhanceBlit, pfnColorEnhanceBlit, void)
VIDEO_FORWARD(VideoFlushDecodeShaderPass, pfnFlushDecodeShaderPass, void)
#undef VIDEO_FORWARD

uint32_t VideoPrepareResource(HAL_CONTEXT* hal, HAL_SURFACE* surface, HAL_SURFACE** present) {
    // Written out by hand because its extra argument does not fit the single-request shape of
    // VIDEO_FORWARD.
    const VIDEO_OPS* ops = CurrentOps(hal);
    if (!ops || !ops->pfnPrepareVideoResource)
        return VIDEO_BAD_ARGUMENT;
    return ops->pfnPrepareVideoResource(hal, surface, present);
}

// ---- small routines

uint32_t* CopyDwordsAdvance(uint32_t* destination, const uint32_t* source, uint32_t n) {
    // Returns the position after the copied words so that packet writes can be chained. With n 0
    // the pointers are not read and destination comes back unchanged; memmove allows the ranges to
    // overlap.
    if (n)
        std::memmove(destination, source, n * sizeof(uint32_t));
    return destination + n;
}

uint32_t QueryVideoEngineStatus(HAL_CONTEXT* hal) {
    // Starts with a zero result, and HwQueryStatus's return value is not looked at.
    // AwaitEngineStatus depends on this zero or non-zero answer.
    HW_STATUS_QUERY query{VIDEO_STATUS_KIND, 0};
    HwQueryStatus(hal, &query);
    return query.Result;
}

namespace {

// The restart's register writes: four words from 0x2050, eight zero words from 0x2000, then 0x1D24.
constexpr uint32_t kRestartImageHeader = RegisterPacketHeader(R_002050_ENGINE_CONFIG, 4);
constexpr uint32_t kRestartImageWords = 4;
constexpr uint32_t kRestartClearHeader = 0x901C2000;
constexpr uint32_t kRestartClearWords = 8;
// Each header counts one word: 1 + 4 + 1 + 8 + 2 = 16, the final 2 being the header and value for
// 0x1D24. This is the size reserved, so it must grow with any packet added to VideoRestartEngine.
constexpr uint32_t kRestartDwords = 1 + kRestartImageWords + 1 + kRestartClearWords + 2;
constexpr uint32_t kRestartSyncKind = 2;

// Polls the status of kind 1 until it is zero (or non-zero); false when the bound ran out first.
bool AwaitEngineStatus(HAL_CONTEXT* hal, bool nonZero) {
    // The bound counts queries, not time, and there is no pause between them. VideoRestartEngine
    // waits twice, so it makes at most twice this many queries.
    for (uint32_t poll = 0; poll < VIDEO_RESTART_STATUS_POLLS; ++poll) {
        if ((QueryVideoEngineStatus(hal) != 0) == nonZero)
            return true;
    }
    return false;
}

} // namespace

uint32_t VideoRestartEngine(HAL_CONTEXT* hal) {
    // The register image comes from the current 3D context, so a restart needs one even though it
    // is a video operation. Both image and GPU information are checked before anything touches the
    // engine.
    const HW_REG_IMAGE* image = hal && hal->Current3D ? hal->Current3D->state.regImage : nullptr;
    const HW_GPU_INFO* gpu = hal ? FirstGpuInfo(hal) : nullptr;
    if (!image || !gpu)
        return VIDEO_BAD_ARGUMENT;
    WaitForIdle(hal, nullptr);
    // The status falls to 0 while the engine restarts and rises again once it runs; a status that never moves
    // must not hold the caller.
    if (!AwaitEngineStatus(hal, false) || !AwaitEngineStatus(hal, true))
        return VIDEO_BLIT_FAILED;
    // Space is reserved only after both waits succeed, so a timeout leaves no half-written packet
    // in the command buffer.
    uint32_t* at = nullptr;
    CMDBUF_RESERVE_REQUEST reserve{kRestartDwords, CMDBUF_CLASS_REGISTERS, &at, 0};
    if (CmdBufReserve(hal, &reserve) != HAL_OK || !at)
        return VIDEO_NO_MEMORY;
    uint32_t* p = at;
    *p++ = kRestartImageHeader;
    // Copies four consecutive image words starting at IMG_REG_2050, matching the count in the
    // header just written; the two must stay equal.
    p = CopyDwordsAdvance(p, &image->words[IMG_REG_2050], kRestartImageWords);
    *p++ = kRestartClearHeader;
    for (uint32_t k = 0; k < kRestartClearWords; ++k)
        *p++ = 0;
    *p++ = ENGINE2D_BRACKET_HEADER;
    *p++ = gpu->Saved1D24;
    // Counted from the words really written, which comes to 16 here, the same as the reservation.
    const uint32_t n = static_cast<uint32_t>(p - at);
    CmdBufCommit(hal, &n);
    HwWriteGpuConfig(hal);
    EmitSync3D(hal, kRestartSyncKind);
    return VIDEO_OK;
}

uint32_t VideoAnswerZero(HAL_CONTEXT* hal, void* request) {
    (void)hal;
    (void)request;
    return VIDEO_OK;
}

uint32_t VideoAnswer68(HAL_CONTEXT* hal, uint32_t* out) {
    (void)hal;
    if (!out)
        return VIDEO_BAD_ARGUMENT;
    *out = VIDEO_ANSWER_68;
    return VIDEO_OK;
}

uint32_t VideoAnswerCinematicMode(HAL_CONTEXT* hal, uint32_t* out) {
    // A missing hardware context or settings table is not an error: the answer is then 0. Only a
    // null out is refused.
    if (!out)
        return VIDEO_BAD_ARGUMENT;
    *out = hal && hal->Settings ? hal->Settings[DS_VKTDW_CinematicMode] : 0;
    return VIDEO_OK;
}

// ---- the scaler record the resource engine's 3D copies read, through the query registered here when the
// driver is loaded (so that the subsystems' own tests and tools reach it as the driver does)
const VIDEO_SCALER_STATE* VideoScalerState(const HAL_CONTEXT* hal) {
    // The pointer leads into the current video context itself, not to a copy. It is valid only
    // while that context exists, and must be fetched again after SetVideoContext switches
    // contexts.
    return hal && hal->VideoContext ? &hal->VideoContext->Scaler : nullptr;
}

namespace video_scaler_query {
namespace {
// The initialiser is run for its side effect, the registration; the bool exists only to give it a
// place, hence maybe_unused.
[[maybe_unused]] const bool kRegistered = RegisterVideoScalerQuery(&VideoScalerState);
} // namespace
} // namespace video_scaler_query

// ---- the hardware context's video context and overlay parameters: its teardown, the current one's exchange,
// the surface-information query through its table, and the overlay parameters (the device layer calls them
// through video_services.h).

uint32_t DestroyVideoContext(HAL_CONTEXT* context, VIDEO_CONTEXT* video) {
    if (!context || !video)
        return HAL_OK;
    VIDEO_CONTEXT* previous = context->VideoContext;
    // FreeVideoIntermediateSurfaces takes only the hardware context, so the context being
    // destroyed is made current for the call and the earlier one is put back afterwards.
    context->VideoContext = video;
    FreeVideoIntermediateSurfaces(context);
    context->VideoContext = previous;
    if (video->DeinterlaceRecord) {
        FreeTagged(video->DeinterlaceRecord);
        video->DeinterlaceRecord = nullptr;
    }
    // The sync record goes whenever there is one; the arrays only when the context was initialised.
    if (video->SyncRecord) {
        HwDestroySyncRecord(context, video->SyncRecord);
        video->SyncRecord = nullptr;
    }
    // MixerState is the first thing InitVideoContext allocates, so non-null marks a context whose
    // arrays may exist. This must run before the block is freed, as the table's function works on
    // its fields.
    if (video->MixerState && video->Ops && video->Ops->pfnFreeVideoContext)
        video->Ops->pfnFreeVideoContext(context, video);
    FreeTagged(video);
    return HAL_OK;
}

uint32_t SetVideoContext(HAL_CONTEXT* context, VIDEO_CONTEXT* video) {
    // Only switches the pointer; the context that was current is not freed and remains the
    // caller's to keep or destroy. Null is accepted and leaves no current context.
    if (context)
        context->VideoContext = video;
    return HAL_OK;
}

uint32_t CallVideoLockOp(HAL_CONTEXT* context, void* argument) {
    const VIDEO_CONTEXT* video = context ? context->VideoContext : nullptr;
    if (!video || !video->Ops || !video->Ops->pfnQueryVideoSurfaceInfo)
        return HAL_NOT_AVAILABLE;
    return video->Ops->pfnQueryVideoSurfaceInfo(context, argument);
}

uint32_t SetOverlayParams(HAL_CONTEXT* context, OVERLAY_PARAMS* params) {
    VIDEO_CONTEXT* video = context ? context->VideoContext : nullptr;
    if (!video || !params)
        return HAL_NOT_AVAILABLE;
    // Both remembered sources are dropped with each new set of parameters, whether or not the
    // surface has changed.
    video->PreviousSources[0] = nullptr;
    video->PreviousSources[1] = nullptr;
    // Field by field: the deferred word between the flags and the keys is the overlay engine's own.
    OVERLAY_STATE& state = video->Overlay;
    state.Flags = params->Flags;
    state.KeyLow = params->KeyLow;
    state.KeyHigh = params->KeyHigh;
    state.KeyMode = params->KeyMode;
    state.SourceRect = params->SourceRect;
    state.DestinationRect = params->DestinationRect;
    state.OverlaySurface = params->Surface;
    // The prepared pair starts out equal to the requested source, and both units start with the
    // same window and source rectangle.
    state.PreparedRect = params->SourceRect;
    state.PreparedSurface = params->Surface;
    state.Unit[0].Window = params->DestinationRect;
    state.Unit[0].Source = params->SourceRect;
    // Copies the whole unit, so any other field of unit 1 is also replaced by unit 0's current
    // value.
    state.Unit[1] = state.Unit[0];
    // The parameters are already stored, so a missing slot still counts as success.
    if (!video->Ops || !video->Ops->pfnNop8)
        return HAL_OK;
    return video->Ops->pfnNop8(context, params);
}

uint32_t GetOverlayParams(HAL_CONTEXT* context, OVERLAY_PARAMS* params) {
    const VIDEO_CONTEXT* video = context ? context->VideoContext : nullptr;
    if (!video || !params)
        return HAL_NOT_AVAILABLE;
    // Returns the values as SetOverlayParams stored them; the prepared and per-unit copies are not
    // reported.
    const OVERLAY_STATE& state = video->Overlay;
    params->Flags = state.Flags;
    params->KeyLow = state.KeyLow;
    params->KeyHigh = state.KeyHigh;
    params->KeyMode = state.KeyMode;
    params->SourceRect = state.SourceRect;
    params->DestinationRect = state.DestinationRect;
    params->Surface = state.OverlaySurface;
    params->TwoPath = 0;
    params->Word14 = 0;
    const HW_GPU_INFO* gpu = FirstGpuInfo(context);
    // The two-path capability is asked for only when HasMode is exactly 2; otherwise TwoPath keeps
    // the 0 set above.
    if (gpu && gpu->Mode[0].HasMode == 2) {
        uint32_t answer = 0;
        VIDEO_PARAM param{HAL_VIDEO_PARAM_TWO_PATH, 0, reinterpret_cast<uintptr_t>(&answer)};
        // The result can be ignored because answer starts at 0: if the query is refused and writes
        // nothing, TwoPath stays 0. Only an answer of exactly 1 sets it.
        GetVideoParam(context, &param);
        if (answer == 1)
            params->TwoPath = 1;
    }
    return HAL_OK;
}

uint32_t HalVideoNop22(HAL_CONTEXT* context) {
    const VIDEO_CONTEXT* video = context ? context->VideoContext : nullptr;
    // Passes a null request, so whatever fills this slot must accept one. A missing context, table
    // or slot counts as success, unlike in the VIDEO_FORWARD functions.
    return video && video->Ops && video->Ops->pfnNop22 ? video->Ops->pfnNop22(context, nullptr) : HAL_OK;
}
