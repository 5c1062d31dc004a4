// The decode and video-process device functions over a recording video module.
#include <cstring>

#include "UserModeDX/surface/surface_formats.h"
#include "shared/escape_records.h"
#include "video_fixture.h"

namespace orx_test {
namespace {

// The value of Direct3D 9's D3DERR_INVALIDCALL. The cast is needed because HRESULT is signed and
// the unsigned literal is above its positive range.
constexpr HRESULT kInvalidCall = static_cast<HRESULT>(0x8876086Cu);
// A GUID outside the named modes of the creation table. The low byte of its first field, 0x77, is
// also the kind that table expects, so a driver that swapped in a fixed default for unknown GUIDs
// would show up.
constexpr GUID kUnknownGuid{0x12345677, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};

// Fields not named here stay zero. The GUID is held by pointer, so it must outlive the call that
// uses these arguments.
D3DDDIARG_CREATEDECODEDEVICE DecodeArgs(const GUID* guid, uint32_t width = 720, uint32_t height = 480) {
    D3DDDIARG_CREATEDECODEDEVICE args{};
    args.pGuid = guid;
    args.VideoDesc.SampleWidth = width;
    args.VideoDesc.SampleHeight = height;
    // The code's bytes, read from the lowest up, are 0x59, 0x55, 0x59, 0x32: the characters Y, U,
    // Y, 2.
    args.VideoDesc.Format = 0x32595559; // YUY2
    return args;
}

// Filters the recorded escapes down to the fence counter's operations, in the order they were
// issued. Callers compare the whole list, so escapes left over from an earlier table row would
// break the comparison unless the log is reset first.
std::vector<uint32_t> CounterOperations() {
    std::vector<uint32_t> operations;
    for (const plat::runtime::EscapeCall& call : plat::runtime::EscapeCalls())
        if (call.code == FENCE_ESCAPE_COUNTER)
            operations.push_back(call.operation);
    return operations;
}

class DecodeEntryTest : public VideoEntryTest {
protected:
    // A decoder with its render target set and a frame begun.
    VIDEO_CONTEXT* DecoderInFrame(void* target, uint32_t index = 0) {
        // The checks in this helper are EXPECT rather than ASSERT because a fatal gtest assertion
        // returns void and cannot be used in a function with a result. The caller owns the decoder
        // and must destroy it.
        D3DDDIARG_CREATEDECODEDEVICE create = DecodeArgs(&DXVA2_ModeMPEG2_IDCT);
        EXPECT_EQ(LH_CreateDecodeDevice(device.get(), &create), S_OK);
        D3DDDIARG_SETDECODERENDERTARGET set{create.hDecode, target, index};
        EXPECT_EQ(LH_SetDecodeRenderTarget(device.get(), &set), S_OK);
        D3DDDIARG_DECODEBEGINFRAME begin{create.hDecode, nullptr, 0};
        EXPECT_EQ(LH_DecodeBeginFrame(device.get(), &begin), S_OK);
        return static_cast<VIDEO_CONTEXT*>(create.hDecode);
    }
};

// ---- creation and destruction

struct CreateCase {
    // Shown through SCOPED_TRACE, so that a failure in the shared loop body names its row.
    const char* name;
    const GUID* guid;
    uint32_t width;
    uint32_t height;
    // Anything other than S_OK sends the row down the branch that expects no context and no
    // counting.
    HRESULT result;
    uint32_t kind; // 0: no device
    // The exact counter operations creation must issue. Destruction is expected to append one
    // decrement when this list is not empty, and nothing when it is.
    std::vector<uint32_t> escapesAtCreation;
};

TEST_F(DecodeEntryTest, CreationTableKindsEscapesAndCounterBalance) {
    // The size limit is tested from both sides: kMaxSurfaceDimension itself is accepted in the
    // MoComp row and one more is refused. The two MPEG-2 modes share kind 12 and leave the fence
    // counter alone, while the other accepted rows raise it once.
    const CreateCase cases[] = {
        {"zero width", &DXVA2_ModeMPEG2_IDCT, 0, 480, E_INVALIDARG, 0, {}},
        {"above the engine limit", &DXVA2_ModeMPEG2_IDCT, kMaxSurfaceDimension + 1, 480, E_INVALIDARG, 0, {}},
        {"MPEG-2 IDCT", &DXVA2_ModeMPEG2_IDCT, 720, 480, S_OK, 12, {}},
        {"MPEG-2 MoComp", &DXVA2_ModeMPEG2_MoComp, kMaxSurfaceDimension, 480, S_OK, 12, {}},
        {"WMV9_B", &DXVA_ModeWMV9_B, 720, 480, S_OK, 0x91, {FENCE_COUNTER_INCREMENT}},
        {"VC1_B", &DXVA_ModeVC1_B, 720, 480, S_OK, 0xA1, {FENCE_COUNTER_INCREMENT}},
        {"WMV8_A", &DXVA_ModeWMV8_A, 720, 480, S_OK, 0x80, {FENCE_COUNTER_INCREMENT}},
        {"unknown GUID", &kUnknownGuid, 720, 480, S_OK, 0x77, {FENCE_COUNTER_INCREMENT}},
    };
    for (const CreateCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row must start from empty recordings and a zero count, because the checks below
        // compare exact sizes and totals and not differences from the previous row.
        ResetVideoDoubles();
        plat::runtime::ResetEscapeStandIn();
        decodeCount = 0;
        D3DDDIARG_CREATEDECODEDEVICE args = DecodeArgs(c.guid, c.width, c.height);
        EXPECT_EQ(LH_CreateDecodeDevice(device.get(), &args), c.result);
        ExpectOwnContextCurrent();
        EXPECT_EQ(CounterOperations(), c.escapesAtCreation);
        // A refused row must fail before a context is requested. There is nothing to destroy, so
        // the rest of the loop body is skipped.
        if (c.result != S_OK) {
            EXPECT_EQ(args.hDecode, nullptr);
            EXPECT_TRUE(VideoCallsOf("CreateVideoContext").empty());
            EXPECT_EQ(decodeCount, 0u);
            continue;
        }
        auto* video = static_cast<VIDEO_CONTEXT*>(args.hDecode);
        // Fatal, because the lines below read through this pointer.
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(decodeCount, 1u);
        // The context was current while it was described, and remembers its owner and GUID.
        const auto kinds = VideoCallsOf("SetVideoDecodeKind");
        ASSERT_EQ(kinds.size(), 1u);
        EXPECT_EQ(kinds[0].current, video);
        // The order is width, height, format, kind. The WMV9_B row, for example, expects 720, 480,
        // 0x32595559, 0x91.
        EXPECT_EQ(kinds[0].words, (std::vector<uintptr_t>{c.width, c.height, 0x32595559, c.kind}));
        EXPECT_EQ(video->Owner, &ownVideo);
        EXPECT_EQ(std::memcmp(video->DeviceGuid, c.guid, sizeof(GUID)), 0);
        EXPECT_EQ(video->DescriptionWord, 0u);

        EXPECT_EQ(LH_DestroyDecodeDevice(device.get(), video), S_OK);
        ExpectOwnContextCurrent();
        const auto destroys = VideoCallsOf("DestroyVideoContext");
        ASSERT_EQ(destroys.size(), 1u);
        // The decoder's context has to be current while it is destroyed, and the check above shows
        // that the device's own context is current again once the call returns.
        EXPECT_EQ(destroys[0].current, video);
        EXPECT_EQ(decodeCount, 0u);
        // Every decoder that raised the miniport's counter lowers it again: it is back at 0.
        std::vector<uint32_t> expected = c.escapesAtCreation;
        if (!expected.empty())
            expected.push_back(FENCE_COUNTER_DECREMENT);
        // A WMV9_B row ends with an increment followed by a decrement. An MPEG-2 row ends with an
        // empty list, so an unmatched decrement fails here too.
        EXPECT_EQ(CounterOperations(), expected);
        EXPECT_EQ(plat::runtime::SharedEscapeCounter(), 0u);
    }
}

TEST_F(DecodeEntryTest, FailedContextCreationLeavesNoDevice) {
    // Names the module function that the double must refuse. The arguments are otherwise valid, so
    // the result comes from this failure alone.
    Video().failing = {"CreateVideoContext"};
    D3DDDIARG_CREATEDECODEDEVICE args = DecodeArgs(&DXVA_ModeWMV9_B);
    EXPECT_EQ(LH_CreateDecodeDevice(device.get(), &args), E_OUTOFMEMORY);
    EXPECT_EQ(args.hDecode, nullptr);
    // The list must be empty, not merely balanced: a decoder whose context could not be made may
    // not raise the counter even for a moment.
    EXPECT_TRUE(CounterOperations().empty());
    EXPECT_EQ(decodeCount, 0u);
    ExpectOwnContextCurrent();
}

// ---- frames

TEST_F(DecodeEntryTest, RenderTargetMustBeADecodeFormat) {
    D3DDDIARG_CREATEDECODEDEVICE create = DecodeArgs(&DXVA2_ModeMPEG2_IDCT);
    ASSERT_EQ(LH_CreateDecodeDevice(device.get(), &create), S_OK);
    auto* video = static_cast<VIDEO_CONTEXT*>(create.hDecode);
    // The position in the list given to NewResource is the sub-resource index. This resource has a
    // surface at index 0, so its format is the reason for the refusal.
    void* rgb = NewResource({NewSurface(21)});
    D3DDDIARG_SETDECODERENDERTARGET set{create.hDecode, rgb, 0};
    EXPECT_EQ(LH_SetDecodeRenderTarget(device.get(), &set), kInvalidCall);
    set.SubResourceIndex = 1; // beyond the resource
    // The format is acceptable here, which leaves index 1 in a resource of one entry as the sole
    // reason for the refusal.
    set.hRenderTarget = NewResource({NewSurface(SURFACE_FORMAT_TZ40)});
    EXPECT_EQ(LH_SetDecodeRenderTarget(device.get(), &set), kInvalidCall);
    // Zero is the state before a target has been accepted. Neither refused call may advance it,
    // otherwise a frame could begin without a usable target.
    EXPECT_EQ(video->DecodeState, 0u);
    for (uint32_t format : {SURFACE_FORMAT_TZ40, SURFACE_FORMAT_YUY2}) {
        // Entry 0 is deliberately empty. A driver that looked at the first entry instead of the
        // requested one would find no surface and fail.
        void* target = NewResource({nullptr, NewSurface(format)});
        set = {create.hDecode, target, 1};
        EXPECT_EQ(LH_SetDecodeRenderTarget(device.get(), &set), S_OK);
        EXPECT_EQ(video->Target.Resource, target);
        EXPECT_EQ(video->Target.SubResourceIndex, 1u);
        EXPECT_EQ(video->DecodeState, 1u);
    }
    ExpectOwnContextCurrent();
    // A null decoder does nothing.
    set.hDecode = nullptr;
    EXPECT_EQ(LH_SetDecodeRenderTarget(device.get(), &set), S_OK);
    LH_DestroyDecodeDevice(device.get(), video);
}

// The states seen here are 1 for a target set, 2 for a frame begun, 3 for executing and 4 for
// ended. Execute and end frame store their state even when they refuse the call, so a failed call
// still moves the decoder on.
TEST_F(DecodeEntryTest, FrameStatesOrderTheCalls) {
    D3DDDIARG_CREATEDECODEDEVICE create = DecodeArgs(&DXVA2_ModeMPEG2_IDCT);
    ASSERT_EQ(LH_CreateDecodeDevice(device.get(), &create), S_OK);
    auto* video = static_cast<VIDEO_CONTEXT*>(create.hDecode);
    HAL_SURFACE* surface = NewSurface(SURFACE_FORMAT_TZ40);
    void* target = NewResource({surface});

    // Execute before a frame is begun fails, and still leaves the executing state.
    D3DDDIARG_DECODEEXECUTE execute{create.hDecode, 0, nullptr};
    // The buffer count is zero, so no description can be at fault: the same arguments succeed
    // further down, once a frame has begun.
    EXPECT_EQ(LH_DecodeExecute(device.get(), &execute), E_FAIL);
    EXPECT_EQ(video->DecodeState, 3u);
    // End frame from the render-target state is refused.
    video->DecodeState = 1;
    D3DDDIARG_DECODEENDFRAME end{create.hDecode, nullptr};
    EXPECT_EQ(LH_DecodeEndFrame(device.get(), &end), kInvalidCall);
    // The refused end frame has still moved the state from 1 to 4.
    EXPECT_EQ(video->DecodeState, 4u);
    // Begin frame without a render target is refused.
    D3DDDIARG_DECODEBEGINFRAME begin{create.hDecode, nullptr, 0};
    EXPECT_EQ(LH_DecodeBeginFrame(device.get(), &begin), kInvalidCall);
    // The refusal has to come from the driver's own check, before the video module hears of the
    // frame.
    EXPECT_TRUE(VideoCallsOf("VideoDecodeBeginFrame").empty());

    D3DDDIARG_SETDECODERENDERTARGET set{create.hDecode, target, 0};
    ASSERT_EQ(LH_SetDecodeRenderTarget(device.get(), &set), S_OK);
    EXPECT_EQ(LH_DecodeBeginFrame(device.get(), &begin), S_OK);
    EXPECT_EQ(video->DecodeState, 2u);
    EXPECT_EQ(LH_DecodeExecute(device.get(), &execute), S_OK);
    EXPECT_EQ(LH_DecodeEndFrame(device.get(), &end), S_OK);
    EXPECT_EQ(video->DecodeState, 4u);
    const auto begins = VideoCallsOf("VideoDecodeBeginFrame");
    ASSERT_EQ(begins.size(), 1u);
    EXPECT_EQ(begins[0].current, video);
    // The module receives the surface found in the target, not the resource handle that the caller
    // passed in.
    EXPECT_EQ(begins[0].words, (std::vector<uintptr_t>{0, reinterpret_cast<uintptr_t>(surface)}));
    const auto ends = VideoCallsOf("VideoDecodeEndFrame");
    ASSERT_EQ(ends.size(), 1u);
    // The end of a frame must name the same target as its beginning.
    EXPECT_EQ(ends[0].words, begins[0].words);

    // The engine's refusal of a frame is E_FAIL; its answer at the end of a frame does not matter.
    Video().failing = {"VideoDecodeBeginFrame", "VideoDecodeEndFrame"};
    // No new render target is set after the previous end frame. Getting E_FAIL and not
    // kInvalidCall shows that the old target still counts and that the call reached the module.
    EXPECT_EQ(LH_DecodeBeginFrame(device.get(), &begin), E_FAIL);
    EXPECT_EQ(LH_DecodeEndFrame(device.get(), &end), S_OK);
    ExpectOwnContextCurrent();
    LH_DestroyDecodeDevice(device.get(), video);
}

// Three descriptions go in and one request comes out: an unknown type or a missing buffer is
// passed over without failing the call.
TEST_F(DecodeEntryTest, ExecuteBuildsOneRequestPerKnownBuffer) {
    VIDEO_CONTEXT* video = DecoderInFrame(NewResource({NewSurface(SURFACE_FORMAT_TZ40)}));
    HAL_SURFACE* first = NewSurface(0, 0x100);
    HAL_SURFACE* second = NewSurface(0, 0x2000);
    void* buffers = NewResource({first, second});
    DXVADDI_DECODEBUFFERDESC descs[3]{};
    // The range ends at 0x10 + 0x1F0 = 0x200. That fits the 0x2000 bytes of the surface at index 1
    // but not the 0x100 bytes of the one at index 0, so the bounds check must use the indexed
    // surface.
    descs[0] = {buffers, 151, 1, 0x10, 0x1F0, 7, 9, 720, 480, 1440, 0, nullptr};
    descs[1] = {buffers, 157, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr};    // a type outside the table
    descs[2] = {nullptr, 150, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, nullptr}; // no buffer
    D3DDDIARG_DECODEEXECUTE execute{video, 3, descs};
    EXPECT_EQ(LH_DecodeExecute(device.get(), &execute), S_OK);
    ASSERT_EQ(Video().decodeRequests.size(), 1u);
    const DECODE_BUFFER_REQUEST& r = Video().decodeRequests[0];
    // Type 151 from the description is translated to code 2 before it reaches the module.
    EXPECT_EQ(r.Code, 2u);
    EXPECT_EQ(r.BufferIndex, 1u);
    EXPECT_EQ(r.DataOffset, 0x10u);
    EXPECT_EQ(r.DataSize, 0x1F0u);
    EXPECT_EQ(r.FirstMacroblock, 7u);
    EXPECT_EQ(r.MacroblockCount, 9u);
    EXPECT_EQ(r.Width, 720u);
    EXPECT_EQ(r.Height, 480u);
    EXPECT_EQ(r.Stride, 1440u);
    EXPECT_EQ(r.Zero9, 0u);
    // BufferIndex is 1, yet Surface stays at entry 0: the request carries the index separately and
    // does not resolve it to the second surface.
    EXPECT_EQ(r.Surface, first); // the first surface of the buffer's resource
    EXPECT_EQ(r.Data, nullptr);
    EXPECT_EQ(VideoCallsOf("VideoDecodeExecute")[0].current, video);

    // The engine's refusal stops the walk with E_FAIL.
    Video().failing = {"VideoDecodeExecute"};
    EXPECT_EQ(LH_DecodeExecute(device.get(), &execute), E_FAIL);
    ExpectOwnContextCurrent();
    LH_DestroyDecodeDevice(device.get(), video);
}

// A player unlocks its buffers before it executes them: the driver maps every buffer of the call itself, holds
// the mappings while any buffer's work runs (one buffer's work reads the others') and gives them back after,
// whether the work succeeded or not; a buffer the application still holds locked keeps its lock.
TEST_F(DecodeEntryTest, ExecuteReadsBuffersThroughItsOwnMapping) {
    VIDEO_CONTEXT* video = DecoderInFrame(NewResource({NewSurface(SURFACE_FORMAT_TZ40)}));
    HAL_SURFACE* control = NewSurface(0, 0x100);
    HAL_SURFACE* residual = NewSurface(0, 0x2000);
    HAL_SURFACE* held = NewSurface(0, 0x100);
    // Stands for a lock taken before the call, so that the driver's own mapping can be told apart
    // from it in the counts below.
    held->AllocationLockCount = 1; // still locked by the application
    DXVADDI_DECODEBUFFERDESC descs[3]{};
    descs[0] = {NewResource({control}), 151, 0, 0, 0x40, 0, 4, 0, 0, 0, 0, nullptr};
    descs[1] = {NewResource({residual}), 152, 0, 0, 0x1000, 0, 0, 0, 0, 0, 0, nullptr};
    descs[2] = {NewResource({held}), 150, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, nullptr};
    D3DDDIARG_DECODEEXECUTE execute{video, 3, descs};
    // The accepting pass must come first, because the failure set in the second pass remains in
    // force until it is cleared after the loop.
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "the module refuses the first buffer" : "every buffer runs");
        Video().decodeRequests.clear();
        Video().decodeMappings.clear();
        if (refused)
            Video().failing = {"VideoDecodeExecute"};
        EXPECT_EQ(LH_DecodeExecute(device.get(), &execute), refused ? E_FAIL : S_OK);
        // A refusal stops the walk at the first buffer, so one mapping count is recorded instead
        // of three.
        const size_t ran = refused ? 1u : 3u;
        ASSERT_EQ(Video().decodeMappings.size(), ran);
        // While any request ran, every buffer of the call was mapped.
        EXPECT_EQ(Video().decodeMappings[0], 1u);
        if (!refused) {
            EXPECT_EQ(Video().decodeMappings[1], 1u);
            // The held buffer counts its earlier lock plus the driver's mapping, 1 + 1 = 2. The
            // other two started at 0 and show 1.
            EXPECT_EQ(Video().decodeMappings[2], 2u);
        }
        EXPECT_EQ(control->AllocationLockCount, 0u) << "the driver's mapping is given back";
        EXPECT_EQ(residual->AllocationLockCount, 0u);
        // A driver that reset the count to zero, instead of undoing its own mapping, would drop
        // the application's lock here.
        EXPECT_EQ(held->AllocationLockCount, 1u) << "the application's lock stays";
    }
    Video().failing = {};
    LH_DestroyDecodeDevice(device.get(), video);
}

// The valid description comes first in every case. If checking and running were interleaved, it
// would already have produced a request by the time the bad one was found.
TEST_F(DecodeEntryTest, ExecuteChecksEveryDescriptionBeforeRunningAny) {
    VIDEO_CONTEXT* video = DecoderInFrame(NewResource({NewSurface(SURFACE_FORMAT_TZ40)}));
    void* buffers = NewResource({NewSurface(0, 0x100), nullptr});
    // Covers the surface exactly, 0 + 0x100 = 0x100, so it ends on the last byte without passing
    // it.
    const DXVADDI_DECODEBUFFERDESC good{buffers, 150, 0, 0, 0x100, 0, 0, 0, 0, 0, 0, nullptr};
    struct Case {
        const char* name;
        // The resource has two entries, so index 2 is the first one beyond it. The third case ends
        // at 0x80 + 0x81 = 0x101, one byte too far. In the fourth, 0xFFFFFFF0 + 0x20 wraps to 0x10
        // in 32 bits, which a plain comparison of the sum with the size would let through.
        DXVADDI_DECODEBUFFERDESC bad;
    } cases[] = {
        {"index beyond the resource", {buffers, 156, 2, 0, 0x10, 0, 0, 0, 0, 0, 0, nullptr}},
        {"no surface at the index", {buffers, 156, 1, 0, 0x10, 0, 0, 0, 0, 0, 0, nullptr}},
        {"range past the surface", {buffers, 156, 0, 0x80, 0x81, 0, 0, 0, 0, 0, 0, nullptr}},
        {"range that wraps", {buffers, 156, 0, 0xFFFFFFF0u, 0x20, 0, 0, 0, 0, 0, 0, nullptr}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Video().decodeRequests.clear();
        DXVADDI_DECODEBUFFERDESC descs[2] = {good, c.bad};
        D3DDDIARG_DECODEEXECUTE execute{video, 2, descs};
        EXPECT_EQ(LH_DecodeExecute(device.get(), &execute), E_INVALIDARG);
        EXPECT_TRUE(Video().decodeRequests.empty());
        ExpectOwnContextCurrent();
    }
    // A missing array is refused when the count is not zero. With a count of zero, the frame-state
    // test passes a null array and succeeds.
    D3DDDIARG_DECODEEXECUTE noArray{video, 1, nullptr};
    EXPECT_EQ(LH_DecodeExecute(device.get(), &noArray), E_INVALIDARG);
    LH_DestroyDecodeDevice(device.get(), video);
}

TEST_F(DecodeEntryTest, ExtensionExecuteOnlyLogs) {
    D3DDDIARG_DECODEEXTENSIONEXECUTE args{};
    // The comparison below is with the complete list of debug strings, so earlier output has to be
    // dropped first.
    plat::win32::ClearDebugStrings();
    EXPECT_EQ(LH_DecodeExtensionExecute(device.get(), &args), S_OK);
    EXPECT_EQ(plat::win32::DebugStrings(), std::vector<std::string>{"LH_DXVA::LH_DecodeExtensionExecute\r\n"});
    EXPECT_TRUE(Video().calls.empty());
}

// ---- video-process devices

class VideoProcessTest : public VideoEntryTest {
protected:
    // Builds a description that is accepted with a video-process GUID, so a test can spoil one
    // field and know the cause of the refusal.
    D3DDDIARG_CREATEVIDEOPROCESSDEVICE ProcessArgs(const GUID* guid) {
        D3DDDIARG_CREATEVIDEOPROCESSDEVICE args{};
        args.pVideoProcGuid = guid;
        args.VideoDesc.SampleWidth = 720;
        args.VideoDesc.SampleHeight = 480;
        args.VideoDesc.SampleFormat = 2;
        args.VideoDesc.Format = 0x32595559; // YUY2
        args.VideoDesc.InputSampleFreq = {30, 1};
        args.VideoDesc.OutputFrameFreq = {30, 1};
        return args;
    }
    // Returns a processor that already has its render target, taken from entry 0 of the resource.
    // The caller must destroy it.
    VIDEO_CONTEXT* Processor(const GUID* guid, void* target) {
        D3DDDIARG_CREATEVIDEOPROCESSDEVICE args = ProcessArgs(guid);
        EXPECT_EQ(LH_CreateVideoProcessDevice(device.get(), &args), S_OK);
        D3DDDIARG_SETVIDEOPROCESSRENDERTARGET set{args.hVideoProcess, target, 0};
        EXPECT_EQ(LH_SetVideoProcessRenderTarget(device.get(), &set), S_OK);
        return static_cast<VIDEO_CONTEXT*>(args.hVideoProcess);
    }
    // The samples are passed by pointer, so the array must outlive the arguments, and later edits
    // to it are seen by the blit. Alpha is left at zero.
    D3DDDIARG_VIDEOPROCESSBLT BltArgs(VIDEO_CONTEXT* processor, const DXVADDI_VIDEOSAMPLE* samples, uint32_t count) {
        D3DDDIARG_VIDEOPROCESSBLT args{};
        args.TargetFrame = 100;
        args.hVideoProcess = processor;
        args.TargetRect = {0, 0, 720, 480};
        // The high and low bytes differ in every component, so a request built from the wrong half
        // would be noticed.
        args.BackgroundColor = {0x1180, 0x2280, 0x33FF, 0xFF00};
        args.DestFormat = 2;
        args.DestFlags = 0x5;
        args.pSrcSurfaces = samples;
        args.NumSrcSurfaces = count;
        return args;
    }
    DXVADDI_VIDEOSAMPLE Sample(void* resource, uint32_t format = 2) {
        DXVADDI_VIDEOSAMPLE sample{};
        sample.Start = 10;
        sample.End = 20;
        sample.SampleFormat = format;
        sample.SrcResource = resource;
        sample.SrcRect = {0, 0, 720, 480};
        sample.DstRect = {8, 8, 360, 240};
        // Gives the palette entries different contents, so that a shifted or repeated entry is
        // visible. Entry 15, for instance, holds 0x0F, 0x80, 0x1F, 0xFF.
        for (uint32_t i = 0; i < DXVADDI_PALETTE_ENTRIES; ++i)
            sample.Pal[i] = {static_cast<uint8_t>(i), 0x80, static_cast<uint8_t>(0x10 + i), 0xFF};
        return sample;
    }
};

TEST_F(VideoProcessTest, CreationChecksGuidAndDescriptionAndMakesMixerBuffers) {
    // The description is valid here, so the decode GUID is what gets refused. The next attempt
    // does the reverse, with a proper GUID and a zero width.
    D3DDDIARG_CREATEVIDEOPROCESSDEVICE args = ProcessArgs(&DXVA2_ModeMPEG2_IDCT);
    EXPECT_EQ(LH_CreateVideoProcessDevice(device.get(), &args), E_INVALIDARG);
    args = ProcessArgs(&DXVA2_VideoProcBobDevice);
    args.VideoDesc.SampleWidth = 0;
    EXPECT_EQ(LH_CreateVideoProcessDevice(device.get(), &args), E_INVALIDARG);
    EXPECT_TRUE(VideoCallsOf("CreateVideoContext").empty());

    Video().mixerNeeds = {1, 4135, 1024, 512};
    args = ProcessArgs(&DXVA2_VideoProcBobDevice);
    ASSERT_EQ(LH_CreateVideoProcessDevice(device.get(), &args), S_OK);
    auto* video = static_cast<VIDEO_CONTEXT*>(args.hVideoProcess);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->DescriptionWord, 1u);
    EXPECT_EQ(video->Owner, &ownVideo);
    const auto mixers = VideoCallsOf("VideoCreateMixerBuffers");
    ASSERT_EQ(mixers.size(), 1u);
    // The needs set above as 4135, 1024, 512 arrive reordered as 1024, 512, 4135, which catches
    // arguments passed straight through.
    EXPECT_EQ(mixers[0].words, (std::vector<uintptr_t>{0, 1024, 512, 4135, 0}));
    EXPECT_EQ(mixers[0].current, &ownVideo); // asked of the device's own context
    ExpectOwnContextCurrent();

    EXPECT_EQ(LH_DestroyVideoProcessDevice(device.get(), video), S_OK);
    EXPECT_EQ(VideoCallsOf("DestroyVideoContext")[0].current, video);
    const auto frees = VideoCallsOf("VideoFreeMixerBuffers");
    // The mixer buffers must be freed exactly once, along with the processor they were made for.
    ASSERT_EQ(frees.size(), 1u);
    EXPECT_EQ(frees[0].words, (std::vector<uintptr_t>{0, 0, 0, 0, 0}));
    ExpectOwnContextCurrent();
}

TEST_F(VideoProcessTest, FailedMixerBuffersDestroyTheNewProcessor) {
    Video().mixerNeeds = {1, 4135, 1024, 512};
    Video().failing = {"VideoCreateMixerBuffers"};
    D3DDDIARG_CREATEVIDEOPROCESSDEVICE args = ProcessArgs(&DXVA2_VideoProcProgressiveDevice);
    EXPECT_EQ(LH_CreateVideoProcessDevice(device.get(), &args), E_OUTOFMEMORY);
    EXPECT_EQ(args.hVideoProcess, nullptr);
    // The context was created before the mixer buffers failed, so the driver has to destroy it
    // again or it would leak.
    EXPECT_TRUE(Video().live.empty());
    ExpectOwnContextCurrent();
    // Without mixer needs nothing is made or freed.
    Video() = VideoDoubles{};
    args = ProcessArgs(&DXVA2_VideoProcProgressiveDevice);
    ASSERT_EQ(LH_CreateVideoProcessDevice(device.get(), &args), S_OK);
    LH_DestroyVideoProcessDevice(device.get(), args.hVideoProcess);
    // Creation and destruction must agree: a processor that made no mixer buffers may not ask for
    // any to be freed.
    EXPECT_TRUE(VideoCallsOf("VideoCreateMixerBuffers").empty());
    EXPECT_TRUE(VideoCallsOf("VideoFreeMixerBuffers").empty());
}

TEST_F(VideoProcessTest, BltEarlyReturnsDoNothing) {
    VIDEO_CONTEXT* processor = Processor(&DXVA2_VideoProcBobDevice, NewResource({NewSurface(SURFACE_FORMAT_YUY2)}));
    void* source = NewResource({NewSurface(SURFACE_FORMAT_YUY2)});
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing. The values 0x108
        // and 0x300 have extra high bits set, and the format is judged as 8 and 0 without them.
        void (*edit)(D3DDDIARG_VIDEOPROCESSBLT&, DXVADDI_VIDEOSAMPLE&);
    } cases[] = {
        {"no samples", [](D3DDDIARG_VIDEOPROCESSBLT& a, DXVADDI_VIDEOSAMPLE&) { a.NumSrcSurfaces = 0; }},
        {"target frame -1", [](D3DDDIARG_VIDEOPROCESSBLT& a, DXVADDI_VIDEOSAMPLE&) { a.TargetFrame = -1; }},
        {"destination format 8", [](D3DDDIARG_VIDEOPROCESSBLT& a, DXVADDI_VIDEOSAMPLE&) { a.DestFormat = 0x108; }},
        {"negative alpha",
         [](D3DDDIARG_VIDEOPROCESSBLT& a, DXVADDI_VIDEOSAMPLE&) {
             // The first member is the fraction in 65536ths and the second the whole part, so this
             // is -1.0.
             a.Alpha = {0, -1};
         }},
        {"sample format 0", [](D3DDDIARG_VIDEOPROCESSBLT&, DXVADDI_VIDEOSAMPLE& s) { s.SampleFormat = 0x300; }},
        {"sample format 8", [](D3DDDIARG_VIDEOPROCESSBLT&, DXVADDI_VIDEOSAMPLE& s) { s.SampleFormat = 8; }},
        {"interlaced, end at start",
         [](D3DDDIARG_VIDEOPROCESSBLT&, DXVADDI_VIDEOSAMPLE& s) {
             // The end time is made equal to the start so that the sample covers no time at all.
             s.SampleFormat = 3;
             s.End = s.Start;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Video().calls.clear();
        // Built anew for each row, so that one case's edit cannot carry over into the next. The
        // arguments point at this object, and the edit made after BltArgs therefore reaches the
        // blit.
        DXVADDI_VIDEOSAMPLE sample = Sample(source);
        D3DDDIARG_VIDEOPROCESSBLT args = BltArgs(processor, &sample, 1);
        c.edit(args, sample);
        // These cases are skipped work and not errors: the caller gets S_OK although the module is
        // never called.
        EXPECT_EQ(LH_VideoProcessBlt(device.get(), &args), S_OK);
        EXPECT_TRUE(Video().calls.empty());
        ExpectOwnContextCurrent();
    }
    LH_DestroyVideoProcessDevice(device.get(), processor);
}

// Both published devices describe the whole blit to the video module: the front end copies nothing itself.
TEST_F(VideoProcessTest, BothDevicesBuildTheRequestWithBackgroundAndPalettes) {
    const struct {
        const char* name;
        const GUID* guid;
    } devices[] = {{"progressive", &DXVA2_VideoProcProgressiveDevice}, {"bob", &DXVA2_VideoProcBobDevice}};
    for (const auto& d : devices) {
        SCOPED_TRACE(d.name);
        ResetVideoDoubles();
        HAL_SURFACE* targetSurface = NewSurface(SURFACE_FORMAT_YUY2);
        VIDEO_CONTEXT* processor = Processor(d.guid, NewResource({targetSurface}));
        HAL_SURFACE* a = NewSurface(SURFACE_FORMAT_YUY2);
        HAL_SURFACE* b = NewSurface(SURFACE_FORMAT_YUY2);
        // The first resource keeps entry 0 empty and its surface at entry 1, so the sample's index
        // has to be followed to find it.
        DXVADDI_VIDEOSAMPLE samples[2] = {Sample(NewResource({nullptr, a}), 3), Sample(NewResource({b}), 3)};
        samples[0].SrcSubResourceIndex = 1; // the sample's surface is the entry it names
        samples[1].Start = 20;
        samples[1].End = 30;
        samples[1].SampleFlags = 0x7;
        // A recognisable last entry. At four bytes each, entry 15 starts at byte 15 * 4 = 60 of
        // the flattened palette, which is where the checks below look.
        samples[1].Pal[15] = {1, 2, 3, 4};
        D3DDDIARG_VIDEOPROCESSBLT args = BltArgs(processor, samples, 2);
        args.Alpha = {0x8000, 0}; // one half
        EXPECT_EQ(LH_VideoProcessBlt(device.get(), &args), S_OK);
        EXPECT_TRUE(VideoCallsOf("HalBlt").empty());
        ASSERT_EQ(Video().bltRequests.size(), 1u);
        // A reference into the recording, so it must not be used after the list is cleared or
        // grows.
        const VIDEO_PROCESS_BLT_REQUEST& r = Video().bltRequests[0];
        EXPECT_EQ(std::memcmp(r.DeviceGuid, d.guid, sizeof r.DeviceGuid), 0);
        // The high byte of each background component, in the order Cr, Cb, Y, alpha.
        EXPECT_EQ(std::vector<uint8_t>(r.BackgroundBytes, r.BackgroundBytes + 4),
                  (std::vector<uint8_t>{0x11, 0x22, 0x33, 0xFF}));
        // 0x8000 / 0x10000 + 0 = 0.5.
        EXPECT_FLOAT_EQ(r.PlanarAlpha, 0.5f);
        EXPECT_EQ(r.Target, targetSurface);
        // The addresses are compared: the request refers to the caller's rectangle and holds no
        // copy, so the arguments must stay alive while the module works.
        EXPECT_EQ(r.TargetRect, &args.TargetRect);
        EXPECT_EQ(r.TargetFrame, 100);
        EXPECT_EQ(r.SampleCount, 2u);
        EXPECT_EQ(r.DestFormat, 2u);
        EXPECT_EQ(r.DestFlags, 5u);
        // Each surface appears twice in the request, in the Sources array and in its sample's own
        // record, and the two must agree.
        EXPECT_EQ(r.Sources[0], a);
        EXPECT_EQ(r.Sources[1], b);
        EXPECT_EQ(r.Samples[0].Source, a);
        EXPECT_EQ(r.Samples[0].SampleFormat, 3u);
        EXPECT_EQ(r.Samples[1].Start, 20);
        EXPECT_EQ(r.Samples[1].End, 30);
        EXPECT_EQ(r.Samples[1].Source, b);
        EXPECT_EQ(r.Samples[1].SampleFlags, 7u);
        EXPECT_EQ(r.Samples[1].SourceRect, &samples[1].SrcRect);
        EXPECT_EQ(r.Samples[1].DestinationRect, &samples[1].DstRect);
        // Each palette entry as its four bytes.
        EXPECT_EQ(std::memcmp(r.Palettes[1], samples[1].Pal, sizeof samples[1].Pal), 0);
        EXPECT_EQ(r.Palettes[1][60], 1u);
        EXPECT_EQ(r.Palettes[1][63], 4u);
        EXPECT_EQ(VideoCallsOf("RunVideoProcessBlt")[0].current, processor);
        ExpectOwnContextCurrent();
        // A sub-resource index beyond the sample's resource is refused before the video module is called.
        samples[0].SrcSubResourceIndex = 2;
        Video().calls.clear();
        // The first sample's resource has two entries, so index 2 is just past its end.
        EXPECT_EQ(LH_VideoProcessBlt(device.get(), &args), E_INVALIDARG);
        EXPECT_TRUE(VideoCallsOf("RunVideoProcessBlt").empty());
        ExpectOwnContextCurrent();
        LH_DestroyVideoProcessDevice(device.get(), processor);
    }
}

TEST_F(VideoProcessTest, BobRefusalsLeaveTheDeviceContextCurrent) {
    HAL_SURFACE* targetSurface = NewSurface(SURFACE_FORMAT_YUY2);
    VIDEO_CONTEXT* processor = Processor(&DXVA2_VideoProcBobDevice, NewResource({targetSurface}));
    // One more sample than a request can hold. They can all share a single resource, because only
    // their number matters to the first check.
    std::vector<DXVADDI_VIDEOSAMPLE> samples(VIDEO_PROCESS_MAX_SAMPLES + 1,
                                             Sample(NewResource({NewSurface(SURFACE_FORMAT_YUY2)})));
    // More samples than the request has room for.
    D3DDDIARG_VIDEOPROCESSBLT args = BltArgs(processor, samples.data(), VIDEO_PROCESS_MAX_SAMPLES + 1);
    EXPECT_EQ(LH_VideoProcessBlt(device.get(), &args), E_INVALIDARG);
    // A sample without a surface.
    args.NumSrcSurfaces = 2;
    // The shared resource has one entry, so index 1 names no surface. The count is already down to
    // 2, which rules out the size limit as the cause.
    samples[1].SrcSubResourceIndex = 1;
    EXPECT_EQ(LH_VideoProcessBlt(device.get(), &args), E_INVALIDARG);
    samples[1].SrcSubResourceIndex = 0;
    // The engine refuses.
    Video().failing = {"RunVideoProcessBlt"};
    // A blit refused by the module is reported as E_INVALIDARG, whereas the decode calls turn a
    // refusal into E_FAIL.
    EXPECT_EQ(LH_VideoProcessBlt(device.get(), &args), E_INVALIDARG);
    // The whole set of samples the request has room for is accepted.
    Video().failing.clear();
    Video().bltRequests.clear();
    // Exactly the limit, which together with the first case fixes the boundary between accepted
    // and refused counts.
    args.NumSrcSurfaces = VIDEO_PROCESS_MAX_SAMPLES;
    EXPECT_EQ(LH_VideoProcessBlt(device.get(), &args), S_OK);
    ASSERT_EQ(Video().bltRequests.size(), 1u);
    EXPECT_EQ(Video().bltRequests[0].SampleCount, VIDEO_PROCESS_MAX_SAMPLES);
    // Without a render target.
    D3DDDIARG_SETVIDEOPROCESSRENDERTARGET set{processor, nullptr, 0};
    LH_SetVideoProcessRenderTarget(device.get(), &set);
    // The same arguments succeeded just above, so the cleared target is the reason for this
    // refusal.
    EXPECT_EQ(LH_VideoProcessBlt(device.get(), &args), E_INVALIDARG);
    ExpectOwnContextCurrent();
    // The recordings were not cleared in this test, so this covers both the blit the module
    // refused and the one it accepted.
    for (const VideoCall& call : VideoCallsOf("RunVideoProcessBlt"))
        EXPECT_EQ(call.current, processor);
    LH_DestroyVideoProcessDevice(device.get(), processor);
}

} // namespace
} // namespace orx_test
