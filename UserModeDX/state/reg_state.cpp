// Register blocks, the dirty list, the engine's number formats, the pixel-constant writers and the register
// packet writer.
#include "UserModeDX/state/reg_state.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "UserModeDX/base/heap_services.h"
#include "UserModeDX/state/context3d.h"
#include "platform/win32/win32.h"

namespace {

#ifdef NDEBUG
constexpr uint32_t kMisuseStopDefault = 0;
#else
constexpr uint32_t kMisuseStopDefault = 1;
#endif
// Release builds start at 0 and can never be switched to stopping, because SetStateMisuseStop also
// requires the build default to be nonzero.
uint32_t g_misuseStop = kMisuseStopDefault;

// Gives null when the context has no 3D state; the state's list pointer may itself be null.
// Callers test the result and then mark nothing.
HW_REG_DIRTY_LIST* DirtyListOf(CONTEXT_3D* context) {
    CONTEXT_3D_STATE* state = Context3DState(context);
    return state ? state->regDirtyList : nullptr;
}

// constBlock is tested before the address of its member is taken, since an address formed from a
// null block would not reliably compare as null.
PIXEL_CONSTANT_FILE* PixelFileOf(CONTEXT_3D* context) {
    CONTEXT_3D_STATE* state = Context3DState(context);
    return state && state->constBlock ? &state->constBlock->pixel : nullptr;
}

// Replaces bits 0 to 11 and keeps bits 12 to 31 of the slot: 0xABC00123 merged with 0x400 becomes
// 0xABC00400.
void MergeLow12(uint32_t& slot, uint32_t value) {
    slot = (slot & ~0xFFFu) | (value & 0xFFFu);
}

} // namespace

// ---- misuse

void ReportStateMisuse(const char* text) {
    char line[160];
    // Text too long for the buffer is cut to 159 characters, which also loses the newline.
    std::snprintf(line, sizeof(line), "Tavrune render state: %s\n", text);
    OutputDebugStringA(line);
    if (g_misuseStop) {
        std::fputs(line, stderr);
        std::abort();
    }
}

void SetStateMisuseStop(uint32_t enabled) {
    g_misuseStop = (enabled != 0 && kMisuseStopDefault != 0) ? 1 : 0;
}

// ---- dirty list

void MarkRegisterBlockDirty(CONTEXT_3D* context, uint32_t block, uint32_t start, uint32_t count) {
    MarkDirtyListBlock(DirtyListOf(context), block, start, count);
}

void MarkDirtyListBlock(HW_REG_DIRTY_LIST* list, uint32_t block, uint32_t start, uint32_t count) {
    // The number is checked before the list, so a bad block is reported even for a context without
    // a list. Block 0 is refused although the arrays have an entry for it.
    if (block == 0 || block > HW_REG_LAST_BLOCK) {
        ReportStateMisuse("register block number out of range");
        return;
    }
    if (!list)
        return;
    HW_REG_DIRTY_ENTRY& entry = list->entries[block];
    auto newStart = static_cast<uint16_t>(start);
    auto newCount = static_cast<uint16_t>(count);
    if (!entry.dirty) {
        // A clean block is never listed, so the list holds each block at most once and cannot overflow.
        list->blocks[list->count] = static_cast<uint16_t>(block);
        list->count = static_cast<uint16_t>(list->count + 1);
        entry.dirty = 1;
        entry.start = newStart;
        entry.length = newCount;
        return;
    }
    uint32_t s = entry.start;
    // The old end must be taken before the start is lowered, or the range would lose registers at
    // its tail.
    uint32_t end = s + entry.length;
    if (newStart < s) {
        s = newStart;
        entry.start = newStart;
    }
    // The union is one contiguous range, so a gap between two marks becomes dirty too: 10 to 13
    // followed by 20 to 21 gives start 10, length 12. The sum is formed in 32 bits so that it
    // cannot wrap at 16.
    uint32_t newEnd = static_cast<uint32_t>(newStart) + newCount;
    if (newEnd > end)
        end = newEnd;
    entry.length = static_cast<uint16_t>(end - s);
}

void SetRegisterDirtyBit(CONTEXT_3D* context, uint32_t n) {
    if (n >= VERTEX_CONSTANTS) {
        ReportStateMisuse("vertex constant number out of range");
        return;
    }
    HW_REG_DIRTY_LIST* list = DirtyListOf(context);
    if (!list)
        return;
    // Constant 70 is bit 6 of word 2.
    list->constantDirty[n / 32] |= 1u << (n % 32);
}

void MarkStateBitsDirty(CONTEXT_3D* context, uint32_t n) {
    constexpr uint32_t kBits = 4;
    if (n >= VERTEX_CONSTANTS) {
        ReportStateMisuse("dirty bit number out of range");
        return;
    }
    HW_REG_DIRTY_LIST* list = DirtyListOf(context);
    if (!list)
        return;
    // Word and bit are worked out anew for each bit, so n = 30 sets bits 30 and 31 of word 0 and
    // bits 0 and 1 of word 1.
    for (uint32_t bit = n; bit < n + kBits && bit < VERTEX_CONSTANTS; ++bit)
        list->constantDirty[bit / 32] |= 1u << (bit % 32);
}

// ---- number formats

uint32_t FloatToFloat24(uint32_t bits) {
    uint32_t top = bits & 0xFF000000u;
    uint32_t sign = (bits >> 31) << 23;
    uint32_t e = (bits >> 23) & 0xFF;
    if (e < 64)
        return top | sign; // zero, denormal or too small: a signed zero
    if (e >= 192)
        return top | sign | 0x7FFFFF; // too large, infinity or NaN: the largest magnitude
    // Subtracting 64 turns the bias of 127 into 63, and the low 7 mantissa bits are cut off, not
    // rounded. 1.0 (0x3F800000) gives exponent 63 and the result 0x3F3F0000.
    return top | sign | (e - 64) << 16 | ((bits >> 7) & 0xFFFF);
}

uint32_t StateFloatToFixed12(float x) {
    // NaN fails both range comparisons below and would otherwise reach the integer conversion,
    // where the result is undefined.
    if (x != x)
        return 0;
    // Compared in floating point, so that no out-of-range value reaches the integer conversion.
    float scaled = x * 1024.0f;
    if (scaled >= 2048.0f)
        return 0x7FF;
    if (scaled <= -2048.0f)
        return 0xFFF;
    // The conversion truncates toward zero: 0.5 gives 0x200, and -0.5 gives magnitude 0x200 with
    // the sign bit, 0xA00.
    auto b = static_cast<int32_t>(scaled);
    // The sign comes from x, not from the truncated value, so a tiny negative input gives 0x800, a
    // negative zero.
    if (x >= 0.0f)
        return static_cast<uint32_t>(b) & 0xFFF;
    return (static_cast<uint32_t>(-b) | 0x800) & 0xFFF;
}

uint32_t FloatToFixed9(float x) {
    if (x != x)
        return 0;
    // The half is added before truncation: 0.1 becomes 3.7 and is stored as 3.
    float scaled = x * 32.0f + 0.5f;
    int32_t a;
    if (scaled >= 256.0f)
        a = 255;
    else if (scaled <= -256.0f)
        a = -255;
    else
        a = static_cast<int32_t>(scaled);
    if (a > 255)
        a = 255;
    if (a < -255)
        a = -255;
    // The mask leaves nine bits of two's complement, so -255 is stored as 0x101.
    return static_cast<uint32_t>(a) & 0x1FF;
}

uint32_t ColorChannelToFixed12(uint32_t channel) {
    uint32_t b = channel & 0xFF;
    // Approximates b * 1024 / 255 in integers. The second term supplies what b * 4 lacks: 255
    // gives 1020 + 319 / 64 = 1024, and 128 gives 512 + 129 / 64 = 514.
    return b * 4 + (b + (b & 0x3F) + 1) / 64;
}

// ---- pixel constants

void SetPixelConstantFixed12(HAL_CONTEXT*, CONTEXT_3D* context, uint32_t n, const float vector[4], uint32_t kind) {
    if (n > PIXEL_CONSTANT_LAST) {
        ReportStateMisuse("pixel constant number out of range");
        return;
    }
    PIXEL_CONSTANT_FILE* file = PixelFileOf(context);
    if (!file)
        return;
    // The bit is set before the vector is tested, so a null vector marks the constant dirty and
    // leaves its slots as they were. The 64-bit one is needed because n can exceed 31.
    file->dirtyMask |= uint64_t{1} << n;
    if (!vector)
        return;
    uint32_t* slots = file->slots[n];
    // Copies the bit pattern, as FloatToFloat24 takes raw bits; a numeric cast would change the
    // value.
    auto bitsOf = [](float f) {
        uint32_t u;
        std::memcpy(&u, &f, sizeof(u));
        return u;
    };
    const float x = vector[0], y = vector[1], z = vector[2], w = vector[3];
    switch (kind) {
        case PIXEL_KIND_FLOAT24:
            slots[0] = FloatToFloat24(bitsOf(z));
            slots[1] = FloatToFloat24(bitsOf(y));
            slots[2] = FloatToFloat24(bitsOf(x));
            slots[3] = FloatToFloat24(bitsOf(w));
            break;
        case PIXEL_KIND_FLOAT24_SWAPPED:
            slots[0] = FloatToFloat24(bitsOf(y));
            slots[1] = FloatToFloat24(bitsOf(x));
            slots[2] = FloatToFloat24(bitsOf(z));
            slots[3] = FloatToFloat24(bitsOf(w));
            break;
        // Unlike the float kinds, which replace whole slots, this one keeps bits 12 to 31 already
        // stored there.
        case PIXEL_KIND_FIXED12:
            MergeLow12(slots[0], StateFloatToFixed12(z));
            MergeLow12(slots[1], StateFloatToFixed12(y));
            MergeLow12(slots[2], StateFloatToFixed12(x));
            MergeLow12(slots[3], StateFloatToFixed12(w));
            break;
        default:
            break; // the dirty bit stays set
    }
}

void SetPixelConstantColor(HAL_CONTEXT*, CONTEXT_3D* context, uint32_t n, const uint32_t channels[4]) {
    if (n > PIXEL_CONSTANT_LAST) {
        ReportStateMisuse("pixel constant number out of range");
        return;
    }
    PIXEL_CONSTANT_FILE* file = PixelFileOf(context);
    if (!file)
        return;
    // As in SetPixelConstantFixed12, null channels still mark the constant dirty without changing
    // its slots.
    file->dirtyMask |= uint64_t{1} << n;
    if (!channels)
        return;
    uint32_t* slots = file->slots[n];
    MergeLow12(slots[PIXEL_SLOT_Z], ColorChannelToFixed12(channels[2]));
    MergeLow12(slots[PIXEL_SLOT_Y], ColorChannelToFixed12(channels[1]));
    MergeLow12(slots[PIXEL_SLOT_X], ColorChannelToFixed12(channels[0]));
    MergeLow12(slots[PIXEL_SLOT_W], ColorChannelToFixed12(channels[3]));
}

uint32_t StageHasTexture(const CONTEXT_3D*, const CONTEXT3D_STAGE* stage) {
    return stage != nullptr && stage->hasTexture != 0 ? 1 : 0;
}

uint32_t ReallocateTaggedBlock(void** holder, uint32_t size) {
    if (holder == nullptr)
        return 0;
    // The old block goes before the new one is requested, so its contents are not carried over,
    // and clearing the holder keeps a failed allocation from leaving a dangling pointer.
    if (*holder != nullptr)
        FreeTagged(*holder);
    *holder = nullptr;
    BUFFER_DESCRIPTOR descriptor{size, TAG_ENGINE_3D, 0, nullptr};
    if (AllocDescribedBuffer(nullptr, &descriptor) != 0 || descriptor.Block == nullptr)
        return 0;
    *holder = descriptor.Block;
    return 1;
}

// ---- register packets

uint32_t* WriteRegisterPacket(uint32_t* cursor, uint32_t address, const uint32_t* source, uint32_t n) {
    if (n == 0 || n > HW_REG_PACKET_MAX_VALUES) {
        ReportStateMisuse("register packet length out of range");
        return cursor;
    }
    if ((address & 3) != 0 || address >= HW_REG_ADDRESS_LIMIT) {
        ReportStateMisuse("register packet address out of range");
        return cursor;
    }
    // Null pointers return quietly, whereas a bad length or address is reported as misuse first.
    if (!cursor || !source)
        return cursor;
    cursor[0] = RegisterPacketHeader(address, n);
    // The caller must provide room for n + 1 dwords at cursor, and source must not overlap them.
    // With n = 3 the returned cursor is 4 dwords further on, ready for the next packet.
    std::memcpy(cursor + 1, source, n * sizeof(uint32_t));
    return cursor + 1 + n;
}
