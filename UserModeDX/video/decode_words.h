// Shared steps of the decode passes inside the video module: the current picture's parameters, the decode
// targets by index, the surface words the macroblock decoder reads (address, field bits, width, pool) and the
// writer that puts register words into one reserved packet and enters its address words as allocation
// references.
#pragma once

#include <cstdint>
#include <cstring>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "UserModeDX/video/video_services.h"
#include "platform/runtime/dxva.h"
#include "shared/command_words.h"
#include "shared/registers.h"

namespace decode {

// Surface attributes the decode passes read.
inline constexpr uint32_t kAttrWidth = 6;
inline constexpr uint32_t kAttrHeight = 7;
inline constexpr uint32_t kAttrCpuMemory = 38;
inline constexpr uint32_t kAttrFlags = 44;
inline constexpr uint32_t kAttrPool = 54;
inline constexpr uint32_t kAttrVideoState = 64;
inline constexpr uint32_t kPoolLocal = 2;
inline constexpr uint32_t kPoolAgp = 4;

// Allocation reference classes of the decode words.
inline constexpr uint32_t kClassResidualBase = 55;
inline constexpr uint32_t kClassForward = 56;
inline constexpr uint32_t kClassBackward = 57;
inline constexpr uint32_t kClassDestination = 58;
inline constexpr uint32_t kClassData = 59;

inline constexpr uint32_t kInstructionWords = 4; // one native pixel instruction

// The copy of the current picture's parameters (zero without a context).
inline DXVA_PictureParameters Picture(const VIDEO_CONTEXT* video) {
    DXVA_PictureParameters p{};
    if (video)
        std::memcpy(&p, video->PictureParameters, sizeof p);
    return p;
}

// A decode target by index: null for an index of 8 or more or an empty entry.
inline HAL_SURFACE* Target(const VIDEO_CONTEXT* video, uint32_t index) {
    if (!video || index >= VIDEO_DECODE_TARGETS)
        return nullptr;
    const DXVA_BUFFER_SLOT& slot = video->BufferSlots[DXVA_BUFFER_TARGET];
    return slot.Surfaces ? slot.Surfaces[index] : nullptr;
}

// The surface of a one-entry slot at its current index (null beyond the slot's array).
inline HAL_SURFACE* SlotSurface(const VIDEO_CONTEXT* video, uint32_t type) {
    if (!video || type >= VIDEO_BUFFER_SLOTS)
        return nullptr;
    const DXVA_BUFFER_SLOT& slot = video->BufferSlots[type];
    if (!slot.Surfaces || slot.Index >= VideoSlotArrayLength(type))
        return nullptr;
    return slot.Surfaces[slot.Index];
}

inline uint32_t* VideoState(HAL_SURFACE* surface) {
    return surface ? static_cast<uint32_t*>(GetSurfaceAttributePtr(surface, kAttrVideoState)) : nullptr;
}

// The field bits of bPicStructure: 2 for a frame (3), 1 for a top field (1), 3 for a bottom field (2).
inline constexpr uint32_t FieldBits(uint32_t picStructure) {
    return static_cast<uint32_t>(picStructure != 1) << 1 | static_cast<uint32_t>(picStructure != 3);
}

// The surface word of registers 0x2020, 0x2024 and 0x2028 (one layout): the address / 512, the field bits (bit 0
// a field picture, bit 1 the other field bit), the width (bits 4-10) / 16, set outside local video memory.
inline constexpr uint32_t SurfaceWord(uint32_t address, uint32_t fieldBits, uint32_t width, uint32_t pool) {
    return S_002028_ADDRESS(address >> 9) | S_002028_FIELD(fieldBits) | S_002028_OTHER_FIELD(fieldBits >> 1) |
           S_002028_WIDTH(width >> 4) | S_002028_MEMORY(pool != kPoolLocal);
}
inline uint32_t SurfaceWordOf(HAL_SURFACE* surface, uint32_t fieldBits, uint32_t width) {
    return SurfaceWord(GetSurfaceAttribute(surface, SURFACE_ATTR_ADDRESS), fieldBits, width,
                       GetSurfaceAttribute(surface, kAttrPool));
}

// An allocation reference for an address word already written; false when the lists had no room.
inline bool Reference(HAL_CONTEXT* hal, HAL_SURFACE* surface, uint32_t offset, uint32_t driverClass,
                      const uint32_t* packet, const uint32_t* word) {
    CMDBUF_ALLOCATION_REQUEST r{};
    r.Surface = surface;
    r.AllocationOffset = offset;
    r.DriverId = driverClass;
    r.Packet = packet;
    r.PatchWord = word;
    return CmdBufAddAllocation(hal, &r) != CMDBUF_NO_INDEX;
}

// Words written into one reservation, bounded by it; address words record their references, entered once the
// words are final.
struct PacketWriter {
    uint32_t* start = nullptr;
    uint32_t capacity = 0;
    uint32_t used = 0;
    bool overflow = false;

    bool Reserve(HAL_CONTEXT* hal, uint32_t words, uint32_t packetClass = CMDBUF_CLASS_REGISTERS) {
        CMDBUF_RESERVE_REQUEST r{words, packetClass, &start, 0};
        if (CmdBufReserve(hal, &r) != HAL_OK || !start) {
            start = nullptr;
            return false;
        }
        capacity = words;
        return true;
    }
    uint32_t* Put(uint32_t word) {
        if (used >= capacity) {
            overflow = true;
            return nullptr;
        }
        start[used] = word;
        return &start[used++];
    }
    void Register(uint32_t reg, uint32_t value) {
        Put(RegisterPacketHeader(reg, 1));
        Put(value);
    }
    // Commits what was written; nothing when a word did not fit.
    void Commit(HAL_CONTEXT* hal) {
        const uint32_t n = overflow ? 0 : used;
        CmdBufCommit(hal, &n);
    }
};

} // namespace decode
