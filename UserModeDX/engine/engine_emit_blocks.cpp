// The emission table of the register blocks, the packet writer of one reservation, the border-colour
// conversion and the single-register dirty array.
#include <algorithm>

#include "UserModeDX/engine/engine_emit.h"
#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"

// Turns register values into command-buffer packets inside one reservation and keeps the per-block
// rules for doing so. EmitBegin opens the reservation, the packet functions advance the writer's
// shared cursor after checking room, EmitReference attaches an allocation to a word just written,
// and EmitEnd commits. A writer with a null base makes all of them do nothing, so a caller may run
// the whole sequence after a failed reservation. The border-colour and dirty-array functions stand
// apart: they work on a 3D context's state and emit nothing.
static_assert(IMG_REG_LAST + 1 == IMG_BIND_RENDER_TARGET);
// Every reservation keeps more list entries free than one emission adds (see CmdBufReserve).
static_assert(CMDBUF_MIN_FREE_LIST_ENTRIES >= EMIT_MAX_REFERENCES);

namespace {

constexpr EMIT_BLOCK Plain() {
    return {0, 0, 0, 0, 0};
}
constexpr EMIT_BLOCK Flags(uint16_t flags) {
    return {flags, 0, 0, 0, 0};
}
constexpr EMIT_BLOCK Deferred(uint8_t bit) {
    return {0, bit, 0, 0, 0};
}
// EMIT_REF is added here, so callers pass only the extra flags. Block 22, for example, gets flags
// 0x0004 | 0x0001 = 0x0005, deferred bit 0x10 and driver id 9. The casts are needed because the
// narrower fields are filled from wider values inside braces.
constexpr EMIT_BLOCK Ref(uint16_t flags, uint8_t deferred, uint32_t driverId, uint32_t binding) {
    return {static_cast<uint16_t>(flags | EMIT_REF), deferred, static_cast<uint8_t>(driverId),
            static_cast<uint16_t>(binding), 0};
}

} // namespace

// The position of a row is its block number, so a row added or moved in the middle shifts the
// rules of those after it. A missing row would still compile, since the array fills its tail with
// zeros. For blocks 3 and 31 the driver id is only a base, to which the stream or unit number is
// added.
const std::array<EMIT_BLOCK, HW_REG_BLOCK_COUNT> kEmitBlocks = {{
    Plain(),                                                                                     // 0
    Plain(),                                                                                     // 1
    Plain(),                                                                                     // 2
    {EMIT_STREAMS, 0, EMIT_ID_STREAM, IMG_BIND_STREAM, 0},                                       // 3
    Plain(),                                                                                     // 4
    Plain(),                                                                                     // 5
    Plain(),                                                                                     // 6
    Flags(EMIT_SPLIT_SKIP),                                                                      // 7
    Plain(),                                                                                     // 8
    Plain(),                                                                                     // 9
    Plain(),                                                                                     // 10
    Plain(),                                                                                     // 11
    Plain(),                                                                                     // 12
    Plain(),                                                                                     // 13
    Plain(),                                                                                     // 14
    Plain(),                                                                                     // 15
    Plain(),                                                                                     // 16
    Ref(EMIT_HANG_GUARD, 0, EMIT_ID_1FD0, IMG_BIND_1FD0),                                        // 17
    Flags(EMIT_HANG_GUARD),                                                                      // 18
    Ref(EMIT_HANG_GUARD, 0, EMIT_ID_1FE8, IMG_BIND_1FE8),                                        // 19
    Plain(),                                                                                     // 20
    Ref(EMIT_REF_SURFACE_OFFSET | EMIT_TARGET_ADJUST | EMIT_Z_REQUEST, 0, EMIT_ID_RENDER_TARGET, //
        IMG_BIND_RENDER_TARGET),                                                                 // 21
    Ref(EMIT_REF_WHEN_BOUND, EMIT_DEFER_2048, EMIT_ID_DEPTH, IMG_BIND_DEPTH),                    // 22
    Flags(EMIT_SYNC_VALUE),                                                                      // 23
    Plain(),                                                                                     // 24
    Plain(),                                                                                     // 25
    Plain(),                                                                                     // 26
    Flags(EMIT_FULL_ENGINE_ONLY),                                                                // 27
    Plain(),                                                                                     // 28
    Plain(),                                                                                     // 29
    Plain(),                                                                                     // 30
    {EMIT_REF | EMIT_REF_SURFACE_OFFSET, 0, EMIT_ID_TEXTURE, IMG_BIND_TEXTURE, 0},               // 31
    Plain(),                                                                                     // 32
    Plain(),                                                                                     // 33
    Plain(),                                                                                     // 34
    Plain(),                                                                                     // 35
    Deferred(EMIT_DEFER_2884),                                                                   // 36
    Flags(EMIT_FOLLOW_2888),                                                                     // 37
    Deferred(EMIT_DEFER_288C),                                                                   // 38
    Deferred(EMIT_DEFER_2890),                                                                   // 39
    Plain(),                                                                                     // 40
    Deferred(EMIT_DEFER_2898),                                                                   // 41
    Plain(),                                                                                     // 42
    Deferred(EMIT_DEFER_28F4),                                                                   // 43
    Plain(),                                                                                     // 44
    Plain(),                                                                                     // 45
    Plain(),                                                                                     // 46
    Plain(),                                                                                     // 47: border colours
    Flags(EMIT_SECOND_GPU),                                                                      // 48
}};

// ---- the packet writer

void EmitBegin(EMIT_WRITER* writer, HAL_CONTEXT* hal, uint32_t n) {
    *writer = EMIT_WRITER{hal, nullptr, nullptr, 0, 0, 0};
    uint32_t* at = nullptr;
    CMDBUF_RESERVE_REQUEST request{n, EMIT_PACKET_CLASS, &at, 0};
    CmdBufReserve(hal, &request);
    // The reservation's result code is not looked at; the pointer alone decides. When it stays
    // null the writer keeps a null base and zero reserved dwords, which HasRoom refuses.
    if (!at)
        return;
    writer->base = at;
    writer->cursor = at;
    writer->reserved = n;
}

void EmitEnd(EMIT_WRITER* writer) {
    if (!writer->base)
        return;
    // Pointer difference counts dwords, not bytes. It may be less than the reservation, even 0.
    auto used = static_cast<uint32_t>(writer->cursor - writer->base);
    CmdBufCommit(writer->hal, &used);
    // Clearing these makes a second EmitEnd do nothing and refuses later writes. The deferred and
    // requests bits are left alone, so they can still be read after the commit.
    writer->base = nullptr;
    writer->cursor = nullptr;
    writer->reserved = 0;
}

namespace {

// Room for n more dwords in the reservation; a pass that would write past it is an internal fault.
bool HasRoom(EMIT_WRITER* writer, uint32_t n) {
    if (!writer->base)
        return false;
    auto used = static_cast<uint32_t>(writer->cursor - writer->base);
    // Comparing with the remainder avoids overflow in used + n. It relies on the cursor never
    // passing the reservation: with 7 reserved and 5 used, 2 remain and a request for 3 is
    // refused.
    if (n > writer->reserved - used) {
        ReportStateMisuse("emission larger than its reservation");
        return false;
    }
    return true;
}

} // namespace

void EmitWord(EMIT_WRITER* writer, uint32_t word) {
    if (!HasRoom(writer, 1))
        return;
    *writer->cursor++ = word;
}

uint32_t* EmitValuePacket(EMIT_WRITER* writer, uint32_t address, const uint32_t* values, uint32_t n) {
    if (n == 0 || address >= HW_REG_ADDRESS_LIMIT)
        return nullptr;
    // Register addresses step by 4, so the distance to the limit is divided by 4. With the limit
    // at 0x4000, a packet from 0x3FF8 keeps at most 2 values. Clipping comes before the room check
    // so that only what will be written is counted.
    n = std::min({n, (HW_REG_ADDRESS_LIMIT - address) / 4, HW_REG_PACKET_MAX_VALUES});
    // One dword more than the values, for the packet header.
    if (!HasRoom(writer, n + 1))
        return nullptr;
    uint32_t* first = writer->cursor + 1;
    writer->cursor = WriteRegisterPacket(writer->cursor, address, values, n);
    // The pointer is given out only when the cursor moved by exactly the header and n values;
    // otherwise the caller gets null, which EmitReference ignores.
    return writer->cursor == first + n ? first : nullptr;
}

uint32_t* EmitImagePacket(EMIT_WRITER* writer, const HW_REG_IMAGE* image, uint32_t address, uint32_t index,
                          uint32_t n) {
    // Also protects the next subtraction, which would wrap for an index beyond the last register
    // word.
    if (index > IMG_REG_LAST)
        return nullptr;
    // The binding words follow the last register word directly, so a longer run would send them
    // out as register values.
    n = std::min(n, IMG_REG_LAST + 1 - index);
    return EmitValuePacket(writer, address, &image->words[index], n);
}

// The run's constructor has checked at compile time that its registers have consecutive image
// words, so nothing is checked again here.
uint32_t* EmitImagePacket(EMIT_WRITER* writer, const HW_REG_IMAGE* image, EMIT_IMAGE_RUN run) {
    return EmitImagePacket(writer, image, run.address, run.index, run.count);
}

void EmitReference(EMIT_WRITER* writer, uint32_t handle, uint32_t offset, uint32_t driverId, const uint32_t* packet,
                   const uint32_t* patchWord) {
    // A null patch word means the packet was not written, so a packet function's result can be
    // passed in unchecked. References must be added before EmitEnd, which clears the base.
    if (!writer->base || !patchWord)
        return;
    CMDBUF_ALLOCATION_REQUEST request{};
    request.IsHandle = 1;
    request.Handle = handle;
    request.AllocationOffset = offset;
    request.DriverId = driverId;
    // The packet's start is its header, one dword before the first value word that the packet
    // functions return.
    request.Packet = packet;
    request.PatchWord = patchWord;
    CmdBufAddAllocation(writer->hal, &request);
}

// ---- border colours

uint32_t ConvertBorderColorValue(uint32_t argb, uint32_t formatCode) {
    const uint32_t a = argb >> 24, r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
    switch (formatCode) {
        case 39: {
            // Integer forms of 0.257R + 0.504G + 0.098B + 16 and the two colour differences: every sum is
            // positive, so the division truncates as the conversion requires, and both builds agree.
            uint32_t y = (257 * r + 504 * g + 98 * b + 16000) / 1000;
            // Adding 128000 before subtracting keeps the sum at 16055 or more. White gives y =
            // 235045 / 1000 = 235 and 128 for both differences, so 0xFFEB8080; black gives
            // 0xFF108080. The source alpha is not used.
            uint32_t cb = (439 * b + 128000 - 148 * r - 291 * g) / 1000;
            uint32_t cr = (439 * r + 128000 - 368 * g - 71 * b) / 1000;
            return 0xFF000000u | y << 16 | cb << 8 | cr;
        }
        case 41:
        case 49:
            // Red and green are halved and moved to the upper half of their bytes, while alpha and
            // blue pass unchanged. Green 0x40 becomes (0x40 + 0x100) << 7 = 0xA000, that is byte
            // 0xA0, and 0x80FF4000 becomes 0x80FFA000.
            return ((g & 0xFE) + 0x100) << 7 | ((r & 0xFE) + 0x100) << 15 | a << 24 | b;
        case 46:
            // Each colour c fills a ten-bit field with 2c + 0x200: red from bit 0, green from bit
            // 10, blue from bit 20. A colour of 0 gives 0x200 and 255 gives 0x3FE.
            return (g + 0x100) << 11 | (b + 0x100) << 21 | (2 * r + 0x200) | a << 30;
        case 47:
        case 48:
            // All four channels become 0x80 + c / 2 in their own bytes. Subtracting 0x80 from
            // alpha gives the same byte as adding it, because the shift drops the wrapped upper
            // bits: alpha 0 yields 0x80000000.
            return ((g & 0xFE) + 0x100) << 7 | ((r & 0xFE) + 0x100) << 15 | ((a >> 1) - 0x80) << 24 | ((b >> 1) + 0x80);
        default:
            return argb;
    }
}

uint32_t ConvertBorderColor(CONTEXT_3D* context, uint32_t k) {
    CONTEXT_3D_STATE* state = Context3DState(context);
    if (!state || !state->regImage || k >= HW_TEXTURE_UNITS)
        return 0;
    const uint32_t* words = state->regImage->words;
    // The format code is the low six bits of the unit's first image word. The result therefore
    // changes with the unit's format even when the colour word stays the same.
    return ConvertBorderColorValue(words[IMG_BORDER_COLOR + k], words[ImageTextureUnitWord(k, 0)] & 0x3F);
}

// ---- the single-register dirty array

void ResetStageCache(CONTEXT_3D* context) {
    CONTEXT_3D_STATE* state = Context3DState(context);
    if (!state || !state->regDirtyList)
        return;
    // Sets every bit, which marks all the single registers dirty rather than clearing anything.
    for (uint32_t& word : state->regDirtyList->constantDirty)
        word = 0xFFFFFFFFu;
}

uint32_t AnySingleRegisterDirty(CONTEXT_3D* context) {
    CONTEXT_3D_STATE* state = Context3DState(context);
    if (!state || !state->regDirtyList)
        return 0;
    // The words are merged, so a nonzero result says that something is dirty but not in which
    // word. A context without a dirty list gives 0, the same as one with nothing dirty.
    uint32_t any = 0;
    for (uint32_t word : state->regDirtyList->constantDirty)
        any |= word;
    return any;
}
