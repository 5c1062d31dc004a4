// The attribute interface of the surface object and its one-field accessors.
#include <algorithm>
#include <array>
#include <cstring>

#include "UserModeDX/surface/hal_surface.h"

namespace {

// Reads and writes the fields of a surface by number. A 32-bit request goes through FindAttribute,
// which turns the id into a row of kAttributes, and the row's kind tells GetSurfaceAttribute and
// SetSurfaceAttribute where the value lives. The pointer pair switches on the id instead; its ids
// are written as characters but are numbers the table leaves free, such as '"', which is 34 and
// falls between rows 33 and 35. The accessors at the end skip the ids and touch the fields
// directly, so both ways share the same storage and see each other's writes.
enum AttributeKind : uint8_t {
    ATTR_FIELD,          // a whole 32-bit field
    ATTR_BITS,           // bits of a 32-bit field (shift, mask of the value)
    ATTR_BUFFER_WORD,    // a word of the buffer record (1-based number)
    ATTR_ALIGNED_ADDRESS // the low 32 bits of the aligned address
};

enum Direction : uint8_t { DIR_GET = 1, DIR_SET = 2, DIR_BOTH = 3 };

struct AttributeEntry {
    uint8_t Id;
    uint8_t Direction;
    AttributeKind Kind;
    // Null for buffer words and the aligned address, so only ATTR_FIELD and ATTR_BITS rows may be
    // followed through it.
    uint32_t HAL_SURFACE::*Field;
    uint8_t ShiftOrWord; // bit shift (ATTR_BITS) or buffer word number (ATTR_BUFFER_WORD)
    uint32_t Mask;       // of the value, before the shift
};

constexpr AttributeEntry AttributesWord(uint8_t id, uint8_t dir, uint32_t HAL_SURFACE::*field) {
    return {id, dir, ATTR_FIELD, field, 0, 0};
}
constexpr AttributeEntry Bits(uint8_t id, uint8_t dir, uint32_t HAL_SURFACE::*field, uint8_t shift, uint32_t mask) {
    return {id, dir, ATTR_BITS, field, shift, mask};
}
constexpr AttributeEntry Buffer(uint8_t id, uint8_t dir, uint8_t word) {
    return {id, dir, ATTR_BUFFER_WORD, nullptr, word, 0};
}

// Every attribute id, in id order.
constexpr AttributeEntry kAttributes[] = {
    AttributesWord(1, DIR_BOTH, &HAL_SURFACE::KindFlags),
    AttributesWord(2, DIR_BOTH, &HAL_SURFACE::LevelCount),
    AttributesWord(3, DIR_BOTH, &HAL_SURFACE::Log2AlignedWidth),
    AttributesWord(4, DIR_BOTH, &HAL_SURFACE::ColorKeyLow),
    AttributesWord(5, DIR_BOTH, &HAL_SURFACE::ColorKeyHigh),
    AttributesWord(6, DIR_BOTH, &HAL_SURFACE::Width),
    AttributesWord(7, DIR_BOTH, &HAL_SURFACE::Height),
    {8, DIR_BOTH, ATTR_ALIGNED_ADDRESS, nullptr, 0, 0},
    AttributesWord(9, DIR_BOTH, &HAL_SURFACE::AlignedWidth),
    AttributesWord(10, DIR_BOTH, &HAL_SURFACE::AlignedHeight),
    AttributesWord(12, DIR_BOTH, &HAL_SURFACE::BitsPerPixel),
    AttributesWord(13, DIR_BOTH, &HAL_SURFACE::BytesPerPixel),
    AttributesWord(15, DIR_BOTH, &HAL_SURFACE::Depth),
    AttributesWord(16, DIR_BOTH, &HAL_SURFACE::Pitch),
    AttributesWord(17, DIR_BOTH, &HAL_SURFACE::LevelIndex),
    Buffer(19, DIR_BOTH, 3),
    Buffer(20, DIR_BOTH, 11),
    Buffer(21, DIR_BOTH, 13),
    AttributesWord(22, DIR_BOTH, &HAL_SURFACE::AlignedPitch),
    Bits(23, DIR_BOTH, &HAL_SURFACE::Bits, SURFACE_BITS_ROTATION_SHIFT, 0xFF),
    Buffer(25, DIR_BOTH, 6),
    Buffer(26, DIR_BOTH, 7),
    AttributesWord(27, DIR_BOTH, &HAL_SURFACE::Attribute27),
    AttributesWord(28, DIR_BOTH, &HAL_SURFACE::SurfaceId),
    AttributesWord(29, DIR_BOTH, &HAL_SURFACE::LockFlags),
    Buffer(30, DIR_BOTH, 2),
    Buffer(31, DIR_BOTH, 5),
    Buffer(32, DIR_BOTH, 4),
    Buffer(33, DIR_SET, 1),
    AttributesWord(35, DIR_BOTH, &HAL_SURFACE::Format),
    Bits(41, DIR_BOTH, &HAL_SURFACE::Bits, SURFACE_BITS_SHAPE_SHIFT,
         SURFACE_BITS_SHAPE_MASK >> SURFACE_BITS_SHAPE_SHIFT),
    AttributesWord(44, DIR_BOTH, &HAL_SURFACE::Flags2),
    Bits(48, DIR_GET, &HAL_SURFACE::Bits, 17, 1),
    AttributesWord(49, DIR_SET, &HAL_SURFACE::LockViewSlot),
    AttributesWord(50, DIR_GET, &HAL_SURFACE::DepthMask),
    AttributesWord(51, DIR_BOTH, &HAL_SURFACE::Attribute51),
    Bits(53, DIR_GET, &HAL_SURFACE::Bits, 27, 1),
    AttributesWord(54, DIR_BOTH, &HAL_SURFACE::Pool),
    AttributesWord(55, DIR_BOTH, &HAL_SURFACE::ResourceHandle),
    AttributesWord(56, DIR_BOTH, &HAL_SURFACE::AllocationHandle),
    AttributesWord(57, DIR_BOTH, &HAL_SURFACE::KernelResourceHandle),
    AttributesWord(65, DIR_GET, &HAL_SURFACE::CopyBufferSize),
    AttributesWord(67, DIR_SET, &HAL_SURFACE::CopyBufferValid),
    AttributesWord(69, DIR_BOTH, &HAL_SURFACE::Log2AlignedHeight),
    AttributesWord(70, DIR_BOTH, &HAL_SURFACE::Attribute70),
    AttributesWord(73, DIR_BOTH, &HAL_SURFACE::TilesAcross),
    Bits(74, DIR_BOTH, &HAL_SURFACE::Bits2, 0, 1),
    AttributesWord(75, DIR_BOTH, &HAL_SURFACE::TilesDown),
    Bits(76, DIR_BOTH, &HAL_SURFACE::Bits, 20, 1),
    AttributesWord(77, DIR_SET, &HAL_SURFACE::Format),
    AttributesWord(78, DIR_BOTH, &HAL_SURFACE::AlignedDepth),
    AttributesWord(79, DIR_GET, &HAL_SURFACE::Size),
    AttributesWord(84, DIR_GET, &HAL_SURFACE::AlignedPitch),
    AttributesWord(85, DIR_GET, &HAL_SURFACE::Alignment),
    AttributesWord(96, DIR_GET, &HAL_SURFACE::Finished),
    AttributesWord(99, DIR_BOTH, &HAL_SURFACE::Flags3),
};

// Strict order also rules out a repeated id, whose later row would replace the earlier one in
// kAttributePositions.
constexpr bool IdsAscending() {
    for (size_t i = 1; i < std::size(kAttributes); ++i)
        if (kAttributes[i - 1].Id >= kAttributes[i].Id)
            return false;
    return true;
}
static_assert(IdsAscending());

// Position + 1 of each id's entry in kAttributes, 0 for an id without one: a lookup per call in place of a search
// (the draws ask for a buffer's size and address on every draw).
constexpr uint32_t kAttributeIdLimit = 100;
// Id 11 has no row, so id 12 is the eleventh: slot 12 holds 11 and slot 11 stays 0. The table is
// built at compile time, so a row with id 100 or more stops the build until kAttributeIdLimit is
// raised.
constexpr std::array<uint8_t, kAttributeIdLimit> kAttributePositions = [] {
    std::array<uint8_t, kAttributeIdLimit> positions{};
    for (size_t i = 0; i < std::size(kAttributes); ++i)
        positions[kAttributes[i].Id] = static_cast<uint8_t>(i + 1);
    return positions;
}();
// A row's position plus one has to fit the uint8_t slot, where 0 is already taken for "no row".
static_assert(std::size(kAttributes) < 255);

// Gives null both for an unknown id and for a known one that does not allow the asked direction:
// id 48 can be read but not set, id 33 set but not read.
const AttributeEntry* FindAttribute(uint32_t id, uint8_t direction) {
    if (id == 0 || id >= kAttributeIdLimit || kAttributePositions[id] == 0)
        return nullptr;
    const AttributeEntry* e = &kAttributes[kAttributePositions[id] - 1];
    return (e->Direction & direction) != 0 ? e : nullptr;
}

// Numbers count from 1, so word 11 is BufferRecord[10]. The number is not checked against the
// record's length; it has to come from a table row. A surface without a buffer record gives null.
uint32_t* BufferWord(HAL_SURFACE* surface, uint32_t number) {
    return surface->BufferRecord ? &surface->BufferRecord[number - 1] : nullptr;
}

} // namespace

// A null surface, an unknown or set-only id and a missing buffer record all read as 0, which a
// caller cannot tell from a stored 0.
uint32_t GetSurfaceAttribute(HAL_SURFACE* surface, uint32_t id) {
    const AttributeEntry* e = surface ? FindAttribute(id, DIR_GET) : nullptr;
    if (!e)
        return 0;
    switch (e->Kind) {
        case ATTR_FIELD:
            return surface->*(e->Field);
        case ATTR_BITS:
            // Id 76 has shift 20 and mask 1: a field of 0x300000 becomes 3 after the shift and 1
            // after the mask.
            return (surface->*(e->Field) >> e->ShiftOrWord) & e->Mask;
        case ATTR_BUFFER_WORD: {
            const uint32_t* word = BufferWord(surface, e->ShiftOrWord);
            return word ? *word : 0;
        }
        case ATTR_ALIGNED_ADDRESS:
            return static_cast<uint32_t>(surface->AlignedAddress);
    }
    return 0;
}

// HAL_NOTHING_TO_DO means that nothing was stored. Only the named field changes; values derived
// from it, such as a pitch after a new width, are left to the caller.
uint32_t SetSurfaceAttribute(HAL_SURFACE* surface, uint32_t id, uint32_t value) {
    const AttributeEntry* e = surface ? FindAttribute(id, DIR_SET) : nullptr;
    if (!e)
        return HAL_NOTHING_TO_DO;
    switch (e->Kind) {
        case ATTR_FIELD:
            surface->*(e->Field) = value;
            return HAL_OK;
        case ATTR_BITS: {
            const uint32_t mask = e->Mask << e->ShiftOrWord;
            // Neighbouring bits keep their value and excess value bits are dropped: setting id 76
            // to 3 shifts to 0x300000, and the mask 0x100000 lets only bit 20 through.
            surface->*(e->Field) = (surface->*(e->Field) & ~mask) | ((value << e->ShiftOrWord) & mask);
            return HAL_OK;
        }
        case ATTR_BUFFER_WORD: {
            uint32_t* word = BufferWord(surface, e->ShiftOrWord);
            if (!word)
                return HAL_NOTHING_TO_DO;
            *word = value;
            return HAL_OK;
        }
        case ATTR_ALIGNED_ADDRESS:
            surface->AlignedAddress = value;
            return HAL_OK;
    }
    return HAL_NOTHING_TO_DO;
}

// '"', '@' and 'e' give addresses inside the surface, which are good only while the surface
// exists. The other ids give a stored pointer, which may itself be null, so null does not prove
// that the id is unknown.
void* GetSurfaceAttributePtr(HAL_SURFACE* surface, uint32_t id) {
    if (!surface)
        return nullptr;
    switch (id) {
        case '"':
            return &surface->PixelFormat;
        case '$':
            return surface->LinearShadow;
        case '%':
        case 'G':
            return surface->HizCompanion;
        case '&':
            return surface->CpuAddress;
        case '\'':
            return surface->Resampled;
        case '(':
            return surface->FaceFirst;
        case '+':
            // Companion is a separate record, and its surface counts only while Present is set.
            return surface->Companion && surface->Companion->Present ? surface->Companion->Surface : nullptr;
        case '4':
        case 'f':
            // This can point at the surface's own Allocation or at a different one, whereas 'e'
            // gives the surface's own block whatever is current.
            return surface->CurrentAllocation;
        case '@':
            return &surface->VideoPlane;
        case 'B':
            return surface->CopyBuffer;
        case 'D':
            return surface->DeferredNext;
        case 'H':
            return surface->Dependent;
        case 'a':
            return surface->StoredPointer;
        case 'b':
            return surface->NextAttachment;
        case 'e':
            return &surface->Allocation;
        default:
            return nullptr;
    }
}

// Accepts fewer ids than the getter: '$' and '4', for example, are read-only and end in the
// default case. Storing a null pointer succeeds but also returns null, so the result shows success
// only for non-null pointers.
void* SetSurfaceAttributePtr(HAL_SURFACE* surface, uint32_t id, void* pointer) {
    if (!surface || id < '"' || id > 'D')
        return nullptr;
    switch (id) {
        case '"':
            if (!pointer)
                return nullptr; // nothing to copy from
            // The one id that copies contents instead of keeping the pointer, so the caller must
            // supply a full pixel format record and may release it afterwards. The result is the
            // surface's own record, not the argument.
            std::memcpy(&surface->PixelFormat, pointer, sizeof surface->PixelFormat);
            return &surface->PixelFormat;
        case '&':
            surface->CpuAddress = pointer;
            return pointer;
        case '\'':
            surface->Resampled = static_cast<HAL_SURFACE*>(pointer);
            return pointer;
        case '(':
            surface->FaceFirst = static_cast<HAL_SURFACE*>(pointer);
            return pointer;
        case '+':
            if (!surface->Companion || !surface->Companion->Present)
                return nullptr;
            surface->Companion->Surface = static_cast<HAL_SURFACE*>(pointer);
            return pointer;
        case 'B':
            surface->CopyBuffer = pointer;
            return pointer;
        case 'D':
            surface->DeferredNext = static_cast<HAL_SURFACE*>(pointer);
            return pointer;
        default:
            return nullptr;
    }
}

// ---- one-field accessors with callers
uint32_t GetSurfaceFormat(HAL_SURFACE* surface) {
    return surface ? surface->Format : 0;
}
// Changes only the format code, as ids 35 and 77 do. PixelFormat, BitsPerPixel and BytesPerPixel
// keep their old values, so a caller that needs them to agree must set them too.
uint32_t SetSurfaceFormat(HAL_SURFACE* surface, uint32_t code) {
    if (!surface)
        return HAL_NOTHING_TO_DO;
    surface->Format = code;
    return HAL_OK;
}
// The buffer must hold a whole pixel format record. It is returned even when the surface is null,
// and is then left unwritten.
void* CopySurfacePixelFormat(void* buffer, HAL_SURFACE* surface) {
    if (buffer && surface)
        std::memcpy(buffer, &surface->PixelFormat, sizeof surface->PixelFormat);
    return buffer;
}
void* GetSurfaceUserMemory(HAL_SURFACE* surface) {
    return surface ? surface->CpuAddress : nullptr;
}
void SetSurfaceUserMemory(HAL_SURFACE* surface, void* pointer) {
    if (surface)
        surface->CpuAddress = pointer;
}
// Gives the aligned address at full pointer width, while attribute 8 returns just its low 32 bits.
// For a 16-bit shadow set up by PrepareFormatShadow this is the CPU address of the primary.
void* GetSurfaceAltMemory(HAL_SURFACE* surface) {
    return surface ? reinterpret_cast<void*>(surface->AlignedAddress) : nullptr;
}
// The memory comes from the LinearShadow surface, the one that pointer id '$' returns.
void* GetParentUserMemory(HAL_SURFACE* surface) {
    return surface && surface->LinearShadow ? surface->LinearShadow->CpuAddress : nullptr;
}

// Writes three words, 12 bytes, in the order Caps2, Caps3, Caps4; SetSurfaceCapsEx reads the same
// layout.
void* GetSurfaceCapsEx(void* buffer, HAL_SURFACE* surface) {
    if (buffer && surface) {
        const uint32_t words[3] = {surface->Caps2, surface->Caps3, surface->Caps4};
        std::memcpy(buffer, words, sizeof words);
    }
    return buffer;
}
void SetSurfaceCapsEx(HAL_SURFACE* surface, const void* source, uint32_t bytes) {
    if (!surface || !source)
        return;
    // Starting from the present values lets a short source replace just the front part: 4 bytes
    // change Caps2 alone. Anything past 12 bytes is ignored.
    uint32_t words[3] = {surface->Caps2, surface->Caps3, surface->Caps4};
    std::memcpy(words, source, std::min<uint32_t>(bytes, sizeof words));
    surface->Caps2 = words[0];
    surface->Caps3 = words[1];
    surface->Caps4 = words[2];
}
void CopySurfaceCapsEx(HAL_SURFACE* target, const HAL_SURFACE* source) {
    if (!target || !source)
        return;
    target->Caps2 = source->Caps2;
    target->Caps3 = source->Caps3;
    target->Caps4 = source->Caps4;
}
// Copies the first caps word only; CopySurfaceCapsEx carries the other three, so a full copy needs
// both calls.
void CopySurfaceCaps(HAL_SURFACE* target, const HAL_SURFACE* source) {
    if (target && source)
        target->Caps = source->Caps;
}
void SetSurfaceCaps(HAL_SURFACE* surface, const void* source, uint32_t bytes) {
    if (surface && source)
        std::memcpy(&surface->Caps, source, std::min<uint32_t>(bytes, sizeof surface->Caps));
}

// A bad index and an empty slot both give null. SetSubResourceSurface reports a bad index and
// accepts a null entry, which empties the slot.
HAL_SURFACE* GetSubResourceSurface(HAL_SURFACE* surface, uint32_t index) {
    return surface && index < SURFACE_SUBRESOURCES ? surface->SubResources[index] : nullptr;
}
uint32_t SetSubResourceSurface(HAL_SURFACE* surface, uint32_t index, HAL_SURFACE* entry) {
    if (!surface || index >= SURFACE_SUBRESOURCES)
        return HAL_NOTHING_TO_DO;
    surface->SubResources[index] = entry;
    return HAL_OK;
}
void* GetSurfaceLegacyRecord(HAL_SURFACE* surface) {
    return surface ? surface->LegacyRecord : nullptr;
}
void SetSurfaceLegacyHandle(HAL_SURFACE* surface, uintptr_t handle) {
    if (surface)
        surface->LegacyHandle = handle;
}
// Textures are walked along their levels and other surfaces along their attachments. Pointer id
// 'b' returns NextAttachment whatever the kind.
HAL_SURFACE* GetNextSubSurface(HAL_SURFACE* surface) {
    if (!surface)
        return nullptr;
    return (surface->KindFlags & SURFACE_KIND_TEXTURE) ? surface->NextLevel : surface->NextAttachment;
}
// Any non-zero value sets the bit, unlike SetSurfaceLockHint, which looks at bit 0 alone and so
// clears its hint for a value of 2.
void SetSurfaceStateBit1(HAL_SURFACE* surface, uint32_t set) {
    if (surface)
        surface->State = set ? (surface->State | 0x2u) : (surface->State & ~0x2u);
}
uint32_t GetSurfaceOwner(HAL_SURFACE* surface) {
    return surface ? surface->OwnerId : 0;
}
uint32_t SetSurfaceLockHint(HAL_SURFACE* surface, uint32_t bit) {
    if (!surface)
        return HAL_NOTHING_TO_DO;
    surface->Bits = (bit & 1) ? (surface->Bits | SURFACE_BITS_LOCK_HINT) : (surface->Bits & ~SURFACE_BITS_LOCK_HINT);
    return HAL_OK;
}
// Index 11 is word 12 in the table's counting, which no attribute row reaches. Without a buffer
// record the value is dropped silently.
void SetSurfaceAuxFlag(HAL_SURFACE* surface, uint32_t value) {
    if (surface && surface->BufferRecord)
        surface->BufferRecord[11] = value;
}
