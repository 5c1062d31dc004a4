/*
 * Plays the kernel side of the render callback for a driver under test, keeping everything in one
 * process-wide state object. A caller adjusts the configuration, takes the first buffers, and then
 * each RenderCb call copies what was submitted out of the buffers in use, appends the record and
 * hands over the next set. Pointers in the in-use record lead into the block list, which grows
 * until ResetRenderStandIn empties both together. Nothing here locks, so calls must not overlap.
 */
#include "platform/runtime/render_standin.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace plat::runtime {

namespace {

// The blocks vector owns the memory, while inUse and whatever the driver holds are plain pointers
// into it. Clearing blocks therefore invalidates both at once.
struct RenderStandinState {
    RenderConfig config;
    std::vector<RenderCall> calls;
    std::vector<std::unique_ptr<uint8_t[]>> blocks; // every buffer and list handed out
    RenderBuffers inUse{};
};

RenderStandinState& RenderStandinStandin() {
    static RenderStandinState state;
    return state;
}

// Returns zero-filled memory for count entries, owned by the state's block list, so the caller
// must not free it. A count of 0 gives null and adds no block.
template <typename T> T* NewBlock(uint32_t count) {
    if (count == 0)
        return nullptr;
    RenderStandinState& s = RenderStandinStandin();
    // Exactly the bytes asked for: one past the end is outside the block.
    s.blocks.emplace_back(new uint8_t[static_cast<size_t>(count) * sizeof(T)]());
    return reinterpret_cast<T*>(s.blocks.back().get());
}

// Allocates one set with the sizes configured at this moment, so a configuration change shows up
// from the next set on. A size is nonzero only when its pointer is, which keeps each pair
// consistent.
RenderBuffers FreshBuffers() {
    const RenderConfig& c = RenderStandinStandin().config;
    RenderBuffers b{};
    b.commandBuffer = NewBlock<uint8_t>(c.commandBufferBytes);
    b.commandBufferSize = b.commandBuffer ? c.commandBufferBytes : 0;
    b.allocationList = NewBlock<D3DDDI_ALLOCATIONLIST>(c.allocationListEntries);
    b.allocationListSize = b.allocationList ? c.allocationListEntries : 0;
    b.patchLocationList = NewBlock<D3DDDI_PATCHLOCATIONLIST>(c.patchLocationListEntries);
    b.patchLocationListSize = b.patchLocationList ? c.patchLocationListEntries : 0;
    return b;
}

} // namespace

// Copies whole dwords only and drops a trailing remainder: 10 recorded bytes give 2 words. The
// copy goes through memcpy because the source is a byte vector, and the empty case is skipped
// because its data pointers may be null.
std::vector<uint32_t> RenderCall::Dwords() const {
    std::vector<uint32_t> words(commands.size() / 4);
    if (!words.empty())
        std::memcpy(words.data(), commands.data(), words.size() * 4);
    return words;
}

void ResetRenderStandIn() {
    RenderStandinState& s = RenderStandinStandin();
    s.config = RenderConfig{};
    s.calls.clear();
    s.blocks.clear();
    // The blocks are gone by now, so stale pointers here would make the next RenderCb read freed
    // memory. With nulls it records the counts but no contents until new buffers are taken.
    s.inUse = RenderBuffers{};
}

// Gives the live configuration by reference; a change takes effect at the next call that reads it,
// without any apply step.
RenderConfig& RenderStandInConfig() {
    return RenderStandinStandin().config;
}

const std::vector<RenderCall>& RenderCalls() {
    return RenderStandinStandin().calls;
}

// Set the sizes before calling this, since they are read here. Blocks from an earlier call stay
// allocated but are no longer the ones RenderCb reads.
RenderBuffers TakeInitialRenderBuffers() {
    RenderStandinStandin().inUse = FreshBuffers();
    return RenderStandinStandin().inUse;
}

// Records the submission first and answers afterwards, so a call that is scripted to fail still
// appears in the log with its contents. Only a null argument goes unrecorded.
HRESULT APIENTRY RenderCb(void* hDevice, D3DDDICB_RENDER* arguments) {
    RenderStandinState& s = RenderStandinStandin();
    if (!arguments)
        return E_INVALIDARG;
    RenderCall call{};
    call.device = hDevice;
    call.commandLength = arguments->CommandLength;
    call.commandOffset = arguments->CommandOffset;
    call.numAllocations = arguments->NumAllocations;
    call.numPatchLocations = arguments->NumPatchLocations;
    call.result = s.config.status;
    // The runtime knows its own buffer and lists: copy what the counts name, within what it handed out.
    const RenderBuffers& in = s.inUse;
    if (in.commandBuffer) {
        // The sum is taken in 64 bits so that a large offset plus length cannot wrap. With a
        // 0x40000-byte buffer, offset 0x3FFF0 and length 0x20 give end 0x40000, so 16 bytes are
        // copied while commandLength still reports 0x20. An offset beyond the buffer is clamped to
        // end and copies nothing.
        uint64_t end =
            std::min<uint64_t>(uint64_t{arguments->CommandOffset} + arguments->CommandLength, in.commandBufferSize);
        uint64_t begin = std::min<uint64_t>(arguments->CommandOffset, end);
        const auto* bytes = static_cast<const uint8_t*>(in.commandBuffer);
        call.commands.assign(bytes + begin, bytes + end);
    }
    if (in.allocationList)
        call.allocations.assign(in.allocationList,
                                in.allocationList + std::min(arguments->NumAllocations, in.allocationListSize));
    if (in.patchLocationList)
        call.patchLocations.assign(in.patchLocationList, in.patchLocationList + std::min(arguments->NumPatchLocations,
                                                                                         in.patchLocationListSize));
    s.calls.push_back(std::move(call));

    // On this path the arguments are left untouched and the same buffers stay in use, so the
    // driver's next submission is read from them. Otherwise a failing status still comes with a
    // full set of new buffers.
    if (s.config.status != S_OK && !s.config.failureGivesNewBuffers)
        return s.config.status;

    RenderBuffers fresh = FreshBuffers();
    const uint32_t zero = s.config.zeroMembers;
    // Each bit suppresses one member independently of its partner. A member answered as 0 leaves
    // the matching in-use field as it was in the checks below.
    arguments->pNewCommandBuffer = zero & kKeepCommandBuffer ? nullptr : fresh.commandBuffer;
    arguments->NewCommandBufferSize = zero & kKeepCommandBufferSize ? 0 : fresh.commandBufferSize;
    arguments->pNewAllocationList = zero & kKeepAllocationList ? nullptr : fresh.allocationList;
    arguments->NewAllocationListSize = zero & kKeepAllocationListSize ? 0 : fresh.allocationListSize;
    arguments->pNewPatchLocationList = zero & kKeepPatchLocationList ? nullptr : fresh.patchLocationList;
    arguments->NewPatchLocationListSize = zero & kKeepPatchLocationListSize ? 0 : fresh.patchLocationListSize;
    // What the driver adopts is what the runtime treats as in use from now on.
    if (arguments->pNewCommandBuffer)
        s.inUse.commandBuffer = arguments->pNewCommandBuffer;
    if (arguments->NewCommandBufferSize)
        s.inUse.commandBufferSize = arguments->NewCommandBufferSize;
    if (arguments->pNewAllocationList)
        s.inUse.allocationList = arguments->pNewAllocationList;
    if (arguments->NewAllocationListSize)
        s.inUse.allocationListSize = arguments->NewAllocationListSize;
    if (arguments->pNewPatchLocationList)
        s.inUse.patchLocationList = arguments->pNewPatchLocationList;
    if (arguments->NewPatchLocationListSize)
        s.inUse.patchLocationListSize = arguments->NewPatchLocationListSize;
    return s.config.status;
}

// Value initialisation leaves the other entries null, so a driver given this table can call
// nothing but the render callback.
D3DDDI_DEVICECALLBACKS RenderOnlyCallbacks() {
    D3DDDI_DEVICECALLBACKS callbacks{};
    callbacks.pfnRenderCb = RenderCb;
    return callbacks;
}

} // namespace plat::runtime
