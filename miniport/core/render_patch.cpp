// DxgkDdiRender, DxgkDdiPatch and the patch-location encodings.
//
// The command buffer and its patch-location list come from user mode. The command buffer is read once
// through the guarded copy (the packets into the DMA buffer, the trailer into locals) and checked on the
// copy; each patch entry is checked on its copy in the output list before anything is written through it.
#include "miniport/core/render_patch.h"

#include <bit>
#include <cstddef>
#include <cstring>
#include <xmmintrin.h>

#include "miniport/core/allocations.h"
#include "miniport/core/display_control.h"
#include "miniport/core/entry_points.h"
#include "platform/kernel/guarded.h"
#include "shared/command_parser.h"
#include "shared/register_classes.h"

namespace {

enum class MemoryKind : uint8_t { Local, Aperture, Other };

MemoryKind KindOf(const VIEW_EXTENSION* view, const DXGK_ALLOCATIONLIST* allocation) {
    ULONG segment = allocation->SegmentId;
    if (segment == view->LocalSegmentId)
        return MemoryKind::Local;
    // An adapter without an aperture segment reports id 0, which no resident allocation has.
    if (view->ApertureSegmentId != 0 && segment == view->ApertureSegmentId)
        return MemoryKind::Aperture;
    return MemoryKind::Other;
}

ULONG LoadDword(const UCHAR* at) {
    ULONG v;
    std::memcpy(&v, at, sizeof v);
    return v;
}
void StoreDword(UCHAR* at, ULONG v) {
    std::memcpy(at, &v, sizeof v);
}

// Bits 1 and 0 of the memory-kind forms: 2 for local memory, 1 for the aperture.
ULONG KindBits(MemoryKind kind) {
    return kind == MemoryKind::Local ? 2u : kind == MemoryKind::Aperture ? 1u : 0u;
}

bool IsSplitClass(ULONG driverId) {
    return driverId == PATCH_SPLIT;
}

// The render target's and the depth buffers' word (classes 1-9): the address, with bit 0 set for the aperture and
// clear for local memory. The engine reads bit 0 as "not local" on every family, not on the BIOS engine families
// alone; an offset with bit 0 set must not turn a local address into an aperture one. Other memory (which the intake
// refuses) is marked not local on the BIOS engine families only.
inline ULONG PlainFamilyWord(ULONG a, MemoryKind kind, LONG family) {
    if (kind == MemoryKind::Other)
        return IsBiosEngineFamily(family) ? a | 1u : a;
    return kind == MemoryKind::Aperture ? a | 1u : a & ~1u;
}

// How each patch class writes the address: by table, one look-up for the class an entry names (every class from 64
// up writes the address as it is).
enum class PATCH_FORM : uint8_t {
    Plain,        // 0, 47, 50, 64 and up: P = A
    PlainFamily,  // 1-9: P = A, bit 0 set for the aperture and clear for local memory
    HighHalf,     // 10, 11: bits 16-30 of A into the low 15 bits
    ShiftedPair,  // 12-27: A >> 1 above bit 5, the memory kind in bit 31 of the next dword
    KindBit0,     // 28-43, 48, 49: A & ~3, bit 0 for the aperture
    Split,        // 44: A & ~1, bit 0 for the aperture, and a split record
    KindBits,     // 45: A & ~3, 2 local / 1 aperture
    AddKindBits,  // 46: (P & ~3) + (A & ~3), 2 local / 1 aperture
    OrLow28,      // 51, 52: P |= A & 0x0FFFFFFF
    Paragraph,    // 53, 54: a 16-byte address in the low 28 bits
    PlainBit0,    // 55: A | 1
    Page512,      // 56-58: A >> 9, the memory kind in bit 28
    DwordAddress, // 59: A >> 2 below the top two bits
    KeepLow2,     // 60, 61: A above the low two bits of P
    Aligned16,    // 62, 63: A & ~15, 2 local / 1 aperture
};
inline constexpr ULONG kPatchFormClasses = PATCH_PLAIN_FROM;
constexpr PATCH_FORM PatchFormOfClass(ULONG id) {
    if (id == PATCH_PLAIN || id == PATCH_PLAIN_47 || id == PATCH_PLAIN_50 || id >= PATCH_PLAIN_FROM)
        return PATCH_FORM::Plain;
    if (id <= PATCH_PLAIN_FAMILY_LAST)
        return PATCH_FORM::PlainFamily;
    if (id <= PATCH_HIGH_HALF_LAST)
        return PATCH_FORM::HighHalf;
    if (id <= PATCH_SHIFTED_PAIR_LAST)
        return PATCH_FORM::ShiftedPair;
    if (id <= PATCH_KIND_BIT0_LAST || id == PATCH_KIND_BIT0_48 || id == PATCH_KIND_BIT0_49)
        return PATCH_FORM::KindBit0;
    if (id == PATCH_SPLIT)
        return PATCH_FORM::Split;
    if (id == PATCH_KIND_BITS)
        return PATCH_FORM::KindBits;
    if (id == PATCH_ADD_KIND_BITS)
        return PATCH_FORM::AddKindBits;
    if (id <= PATCH_OR_LOW28_LAST)
        return PATCH_FORM::OrLow28;
    if (id <= PATCH_PARAGRAPH_LAST)
        return PATCH_FORM::Paragraph;
    if (id == PATCH_PLAIN_BIT0)
        return PATCH_FORM::PlainBit0;
    if (id <= PATCH_PAGE512_LAST)
        return PATCH_FORM::Page512;
    if (id == PATCH_DWORD_ADDRESS)
        return PATCH_FORM::DwordAddress;
    if (id <= PATCH_KEEP_LOW2_LAST)
        return PATCH_FORM::KeepLow2;
    return PATCH_FORM::Aligned16;
}
struct PATCH_FORM_TABLE {
    PATCH_FORM Form[kPatchFormClasses];
};
constexpr PATCH_FORM_TABLE BuildPatchForms() {
    PATCH_FORM_TABLE t{};
    for (ULONG id = 0; id < kPatchFormClasses; ++id)
        t.Form[id] = PatchFormOfClass(id);
    return t;
}
inline constexpr PATCH_FORM_TABLE PATCH_FORMS = BuildPatchForms();
inline PATCH_FORM PatchForm(ULONG id) {
    return id < kPatchFormClasses ? PATCH_FORMS.Form[id] : PATCH_FORM::Plain;
}
static_assert(PatchFormOfClass(PATCH_KIND_BIT0_49) == PATCH_FORM::KindBit0 &&
              PatchFormOfClass(PATCH_PLAIN_50) == PATCH_FORM::Plain &&
              PatchFormOfClass(PATCH_ALIGNED16_LAST) == PATCH_FORM::Aligned16 &&
              PatchFormOfClass(PATCH_OR_LOW28_FIRST) == PATCH_FORM::OrLow28);

// Writes address `a` (the allocation's address plus the entry's offset, in memory of `kind`) into the word at `at`
// (byte `patchOffset` of the buffer) in patch form `form` (that of the entry's class). A split patch with private data
// appends its record at the record counter, without it turns the command and its address into two NOP_COMMAND words.
[[gnu::always_inline]] inline void PatchWord(UCHAR* at, PATCH_FORM form, ULONG a, MemoryKind kind, LONG family,
                                             DMA_PRIVATE_DATA* privateData, ULONG* splitCounter, ULONG patchOffset) {
    ULONG p = LoadDword(at);
    switch (form) {
        case PATCH_FORM::Plain:
            p = a;
            break;
        case PATCH_FORM::PlainFamily:
            p = PlainFamilyWord(a, kind, family);
            break;
        case PATCH_FORM::HighHalf:
            p = (p & 0xFFFF8000u) | ((a & 0x7FFF0000u) >> 16);
            break;
        case PATCH_FORM::ShiftedPair: {
            p = (p & 0x3Fu) | ((a & 0xFFFFFF80u) >> 1);
            ULONG next = LoadDword(at + 4);
            if (kind == MemoryKind::Local)
                next &= 0x7FFFFFFFu;
            else if (kind == MemoryKind::Aperture)
                next |= 0x80000000u;
            StoreDword(at + 4, next);
            break;
        }
        case PATCH_FORM::KindBit0:
            if (kind == MemoryKind::Local)
                p = a & 0xFFFFFFFCu;
            else if (kind == MemoryKind::Aperture)
                p = (a & 0xFFFFFFFCu) | 1;
            break;
        case PATCH_FORM::Split:
            if (!privateData) {
                StoreDword(at - 4, NOP_COMMAND);
                p = NOP_COMMAND;
            } else {
                if (kind == MemoryKind::Local)
                    p = a & 0xFFFFFFFEu;
                else if (kind == MemoryKind::Aperture)
                    p = (a & 0xFFFFFFFEu) | 1;
                SPLIT_PATCH_RECORD record{patchOffset / 4 - 1, LoadDword(at - 4), p};
                auto* records = reinterpret_cast<UCHAR*>(privateData) + DMA_PRIVATE_DATA_HEADER_BYTES;
                std::memcpy(records + 4 * *splitCounter, &record, sizeof record);
                *splitCounter += 3;
            }
            break;
        case PATCH_FORM::KindBits:
            p = (a & 0xFFFFFFFCu) | KindBits(kind);
            break;
        case PATCH_FORM::AddKindBits:
            p = ((p & 0xFFFFFFFCu) + (a & 0xFFFFFFFCu)) | KindBits(kind);
            break;
        case PATCH_FORM::OrLow28:
            p |= a & 0x0FFFFFFFu;
            break;
        case PATCH_FORM::Paragraph:
            p &= 0xF0000000u;
            p |= family == CHIP_FAMILY_FIRST_BIOS ? (a & 0xFFFFFFF0u) >> 4 : a & 0x0FFFFFF0u;
            break;
        case PATCH_FORM::PlainBit0:
            p = a | 1;
            break;
        case PATCH_FORM::Page512:
            p = (p & 0xFFF80000u) | (a >> 9);
            if (kind == MemoryKind::Local)
                p &= 0xEFFFFFFFu;
            else if (kind == MemoryKind::Aperture)
                p |= 0x10000000u;
            break;
        case PATCH_FORM::DwordAddress:
            p = (p & 0xC0000000u) | (a >> 2);
            break;
        case PATCH_FORM::KeepLow2:
            p = (p & 3u) | (a & 0xFFFFFFFCu);
            break;
        case PATCH_FORM::Aligned16:
            p = (a & 0xFFFFFFF0u) | KindBits(kind);
            break;
    }
    StoreDword(at, p);
}

} // namespace

void ApplyPatchLocation(const VIEW_EXTENSION* view, void* dmaBuffer, DMA_PRIVATE_DATA* privateData, ULONG* splitCounter,
                        const D3DDDI_PATCHLOCATIONLIST* entry, const DXGK_ALLOCATIONLIST* allocation) {
    PatchWord(static_cast<UCHAR*>(dmaBuffer) + entry->PatchOffset, PatchForm(entry->DriverId),
              allocation->PhysicalAddress.u.LowPart + entry->AllocationOffset, KindOf(view, allocation),
              view->ChipFamily, privateData, splitCounter, entry->PatchOffset);
}

namespace {

// The offsets an entry may name inside L bytes of packets: a whole dword inside the packets; for the
// shifted pair also the dword after it; for the split class the command word before it, after the end of
// the previous split pair (splitEnd, in dwords).
[[gnu::always_inline]] inline bool PatchOffsetFits(const D3DDDI_PATCHLOCATIONLIST& entry, ULONG length,
                                                   ULONG* splitEnd) {
    const ULONG offset = entry.PatchOffset;
    if (offset % 4 != 0 || offset > length || length - offset < 4)
        return false;
    if (entry.DriverId >= PATCH_SHIFTED_PAIR_FIRST && entry.DriverId <= PATCH_SHIFTED_PAIR_LAST && length - offset < 8)
        return false;
    if (IsSplitClass(entry.DriverId)) {
        if (offset < 4 || offset / 4 - 1 < *splitEnd)
            return false;
        *splitEnd = offset / 4 + 1;
    }
    return true;
}

// ---------------------------------------------------------------- command-stream intake
bool IsShiftedPair(ULONG id) {
    return id >= PATCH_SHIFTED_PAIR_FIRST && id <= PATCH_SHIFTED_PAIR_LAST;
}

inline constexpr ULONG kNoEntry = 0xFFFFFFFFu; // past every byte offset a buffer can have

// What every entry's check needs of the allocation-list entry it names, which depends on that list entry alone: worked
// out once per list entry when the buffer starts for the first kKnownAllocations list entries (nearly every buffer's
// whole list), so that an entry's check is its offset, order and reach; for a list entry past those, when an entry
// names it, from the same records an entry's check reads in any case. What only some classes and words need (the
// placement alignment of a class that rounds wide, the decodable surface of a picture word) is read where they are
// checked.
struct ALLOCATION_FACTS {
    ULONG Bytes;      // the allocation's size (when it names memory)
    ULONG Address;    // where it lies now (the low 32 bits of its physical address), when resident
    uint8_t Foreign;  // opened for another device (or a closed record): every entry on it is refused
    uint8_t Named;    // a record with its allocation: it names memory (an empty entry does not)
    uint8_t Written;  // the buffer declares it writes the allocation
    uint8_t Tiled;    // made tiled: the engine lays out a render target there in tiles
    uint8_t Resident; // in a segment now: its entries are patched here (else by DxgkDdiPatch)
    MemoryKind Kind;  // the memory of the segment it lies in
    uint8_t Kinds;    // the memory kinds it may lie in when patched (kMayBe...; 0: not known)
};
static_assert(sizeof(ALLOCATION_FACTS) == 16);
inline constexpr ULONG kKnownAllocations = 128;

// The memory kinds an allocation may lie in when its entries are patched: the segment it lies in now, and the
// segments it was made for (the aperture too when it may be placed there). 0 when neither is known.
inline constexpr uint8_t kMayBeLocal = 1, kMayBeAperture = 2, kMayBeOther = 4;
uint8_t MayBeKind(MemoryKind kind) {
    return kind == MemoryKind::Local ? kMayBeLocal : kind == MemoryKind::Aperture ? kMayBeAperture : kMayBeOther;
}
// `kind`: the memory of the segment the allocation lies in now (when resident).
[[gnu::always_inline]] inline uint8_t PlacementKinds(const DXGK_ALLOCATIONLIST& listed, MemoryKind kind,
                                                     const DRIVER_ALLOCATION* record, const VIEW_EXTENSION* view) {
    uint8_t kinds = listed.SegmentId != 0 ? MayBeKind(kind) : 0;
    if (record->SegmentId != 0) {
        DXGK_ALLOCATIONLIST made{};
        made.SegmentId = record->SegmentId;
        kinds |= MayBeKind(KindOf(view, &made));
        if (record->ApertureAlso && view->ApertureSegmentId != 0)
            kinds |= kMayBeAperture;
    }
    return kinds;
}

[[gnu::always_inline]] inline ALLOCATION_FACTS FactsOf(const DXGK_ALLOCATIONLIST& listed, const DEVICE_NODE* device,
                                                        const VIEW_EXTENSION* view) {
    const auto* opened = static_cast<const DEVICE_ALLOCATION*>(listed.hDeviceSpecificAllocation);
    const DRIVER_ALLOCATION* record = opened ? opened->Allocation : nullptr;
    ALLOCATION_FACTS facts{};
    facts.Address = listed.PhysicalAddress.u.LowPart;
    facts.Resident = listed.SegmentId != 0;
    facts.Kind = KindOf(view, &listed);
    facts.Foreign = !OpenedForDevice(listed.hDeviceSpecificAllocation, device);
    facts.Written = listed.WriteOperation;
    if (record) [[likely]] {
        facts.Named = 1;
        facts.Bytes = record->AllocationSize;
        facts.Tiled = record->Tiled != 0;
        facts.Kinds = PlacementKinds(listed, facts.Kind, record, view);
    }
    return facts;
}

// The allocation record of list entry `index` (inside the list), null when the entry names none.
const DRIVER_ALLOCATION* RecordOf(const DXGK_ALLOCATIONLIST* allocations, ULONG index) {
    const auto* opened = static_cast<const DEVICE_ALLOCATION*>(allocations[index].hDeviceSpecificAllocation);
    return opened ? opened->Allocation : nullptr;
}

// The surface the macroblock decoder may write in an allocation made as one (else none): its description was checked
// against the allocation's size at creation, and is held to it here once more, as the surface is all the unit's words
// are bounded by.
DECODE_SURFACE DecodableSurface(const DRIVER_ALLOCATION* a) {
    if (!a || uint64_t{a->PitchBytes} * a->AlignedHeight > a->AllocationSize)
        return {0, 0};
    const DECODE_SURFACE picture = DecodeSurface(a->HwFormat, a->PitchPixels, a->AlignedHeight, a->PitchBytes, a->Tiled);
    constexpr uint32_t kMost = 0xFFFF; // more than any macroblock row reaches
    return {picture.Columns < kMost ? picture.Columns : kMost, picture.Lines < kMost ? picture.Lines : kMost};
}

// What an entry's checks and patch need of its class beyond its form, one look-up for all: whether its patch also
// writes the dword after the word (the shifted pairs), leaves a split record (the split class), rounds the address
// past what every placement keeps whole, or adds the address to the word the process wrote.
inline constexpr uint8_t kClassPair = 1, kClassSplit = 2, kClassWideRounding = 4, kClassAdds = 8;
struct CLASS_TRAIT_TABLE {
    uint8_t Traits[kPatchFormClasses];
};
constexpr CLASS_TRAIT_TABLE BuildClassTraits() {
    CLASS_TRAIT_TABLE t{};
    for (ULONG id = 0; id < kPatchFormClasses; ++id)
        t.Traits[id] =
            static_cast<uint8_t>((id >= PATCH_SHIFTED_PAIR_FIRST && id <= PATCH_SHIFTED_PAIR_LAST ? kClassPair : 0) |
                                 (id == PATCH_SPLIT ? kClassSplit : 0) |
                                 (PatchClassRounding(id) > PLACEMENT_ALIGNMENT_LEAST ? kClassWideRounding : 0) |
                                 (id == PATCH_ADD_KIND_BITS ? kClassAdds : 0));
    return t;
}
inline constexpr CLASS_TRAIT_TABLE CLASS_TRAITS = BuildClassTraits();
// Every class from 64 up is plain and rounds nothing.
static_assert(PatchClassRounding(PATCH_PLAIN_FROM) <= PLACEMENT_ALIGNMENT_LEAST &&
              PatchClassRounding(0xFFFFFFFFu) <= PLACEMENT_ALIGNMENT_LEAST);
// An entry's class as its checks and patch need it: its traits (the low byte) and its patch form (the high byte), one
// look-up for both.
struct CLASS_INFO {
    uint16_t Word;
    constexpr uint8_t Traits() const { return static_cast<uint8_t>(Word); }
    constexpr PATCH_FORM Form() const { return static_cast<PATCH_FORM>(Word >> 8); }
};
constexpr CLASS_INFO MakeClassInfo(uint8_t traits, PATCH_FORM form) {
    return {static_cast<uint16_t>(traits | static_cast<ULONG>(form) << 8)};
}
struct CLASS_INFO_TABLE {
    CLASS_INFO Info[kPatchFormClasses];
};
constexpr CLASS_INFO_TABLE BuildClassInfo() {
    CLASS_INFO_TABLE t{};
    for (ULONG id = 0; id < kPatchFormClasses; ++id)
        t.Info[id] = MakeClassInfo(CLASS_TRAITS.Traits[id], PATCH_FORMS.Form[id]);
    return t;
}
inline constexpr CLASS_INFO_TABLE CLASS_INFOS = BuildClassInfo();
constexpr CLASS_INFO ClassInfo(ULONG id) {
    return id < kPatchFormClasses ? CLASS_INFOS.Info[id] : MakeClassInfo(0, PATCH_FORM::Plain);
}
static_assert(ClassInfo(PATCH_ADD_KIND_BITS).Traits() == kClassAdds &&
              ClassInfo(PATCH_ADD_KIND_BITS).Form() == PATCH_FORM::AddKindBits &&
              ClassInfo(PATCH_PLAIN_FROM).Word == MakeClassInfo(0, PATCH_FORM::Plain).Word);

// The patch list walked once, forwards with the packets. Every entry is taken when the cursor first reaches it:
// copied into the output list (which user mode cannot reach) and checked there: its allocation index, the device
// its allocation was opened for, its offset, its order, and the private data a split record needs. The packets
// then decide the entries at their address words; an entry on any other word refuses the buffer.
struct PATCH_CURSOR {
    const D3DDDI_PATCHLOCATIONLIST* In;
    D3DDDI_PATCHLOCATIONLIST* Out;
    ULONG Count;
    ULONG Next;       // the entry the cursor stands on (taken when below Count)
    ULONG NextOffset; // its PatchOffset; kNoEntry past the last entry
    ULONG PairEnd;    // the dword after the last shifted-pair entry passed; kNoEntry before any
    const DXGK_ALLOCATIONLIST* Allocations;
    ULONG AllocationCount; // the entries of Allocations (0 when there is no list: every index is outside it)
    ULONG KnownCount;      // the list entries whose facts Known holds: min(AllocationCount, kKnownAllocations)
    const DEVICE_NODE* Device;
    const VIEW_EXTENSION* View;        // the adapter view the buffer renders on (its display controllers' modes)
    const ALLOCATION_FACTS* Known;     // the facts of list entries [0, min(AllocationCount, kKnownAllocations))
    const UCHAR* Words;                // the copy of the packets the entries patch
    ULONG Length;                      // its bytes
    ULONG SplitEnd;                    // the dword after the last split pair, in dwords
    ULONG PrivateUsed;                 // the private data the split records taken so far need
    ULONG PrivateSize;                 // the private data there is
    UCHAR* Patched;                    // the packets' copy the entries are patched into (Words, writable)
    DMA_PRIVATE_DATA* PrivateData;     // where split records go
    ULONG SplitCounter;                // the dwords of split records written so far
    const ALLOCATION_FACTS* NextFacts; // the facts of the allocation the entry the cursor stands on names
    ALLOCATION_FACTS FarFacts;         // those facts, for a list entry past the known ones
    CLASS_INFO NextClass;              // the traits and patch form of the class of the entry the cursor stands on
    ULONG LastWordAt;                  // Length - 4: the last offset a dword of the packets may start at
    LONG Family;                       // the chip family of the adapter (patch forms depend on it)
    NTSTATUS Refusal;                  // the status of an entry refused by itself; success while the packets decide
};

// The facts of list entry `index` past the known ones (below AllocationCount), into the cursor's own.
[[gnu::noinline]] const ALLOCATION_FACTS* FarFacts(PATCH_CURSOR* c, ULONG index) {
    c->FarFacts = FactsOf(c->Allocations[index], c->Device, c->View);
    return &c->FarFacts;
}

// The facts of list entry `index` (below AllocationCount).
[[gnu::always_inline]] inline const ALLOCATION_FACTS* Facts(PATCH_CURSOR* c, ULONG index) {
    return index < c->KnownCount ? &c->Known[index] : FarFacts(c, index);
}

// Checks entry n by itself, on its copy `out` in the output list, whose class is `info`: STATUS_SUCCESS, or the status
// it is refused with. `facts` gets the facts of the allocation it names once its index is known to be inside the
// list.
[[gnu::always_inline]] inline NTSTATUS EntryFaultOf(PATCH_CURSOR* c, const D3DDDI_PATCHLOCATIONLIST* out,
                                                    CLASS_INFO info, const ALLOCATION_FACTS** facts) {
    const uint8_t traits = info.Traits();
    if (traits & kClassSplit) {
        c->PrivateUsed += sizeof(SPLIT_PATCH_RECORD);
        if (c->PrivateSize < c->PrivateUsed)
            return STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER;
    }
    // The list index inside the allocation list (a missing list has no entries).
    if (out->AllocationIndex >= c->AllocationCount)
        return STATUS_ILLEGAL_INSTRUCTION;
    // The entry must name an allocation opened for the rendering device, never one of another device.
    *facts = Facts(c, out->AllocationIndex);
    if ((*facts)->Foreign)
        return STATUS_INVALID_PARAMETER;
    const ULONG offset = out->PatchOffset;
    if (offset % 4 != 0 || offset > c->LastWordAt ||
        ((traits & (kClassPair | kClassSplit)) && !PatchOffsetFits(*out, c->Length, &c->SplitEnd)))
        return STATUS_ILLEGAL_INSTRUCTION;
    return STATUS_SUCCESS;
}

// Copies entry n into the output list and checks it there by itself (EntryFaultOf). `info` gets its class.
[[gnu::always_inline]] inline NTSTATUS EntryFault(PATCH_CURSOR* c, ULONG n, const ALLOCATION_FACTS** facts,
                                                  CLASS_INFO* info) {
    D3DDDI_PATCHLOCATIONLIST* out = c->Out + n;
    std::memcpy(out, c->In + n, sizeof *out);
    *info = ClassInfo(out->DriverId);
    return EntryFaultOf(c, out, *info, facts);
}

// Entry n's check by itself (EntryFaultOf), out of line: an entry of a class with traits, or one whose allocation's
// facts Known does not hold.
[[gnu::noinline]] NTSTATUS RareEntryFault(PATCH_CURSOR* c, const D3DDDI_PATCHLOCATIONLIST* out) {
    return EntryFaultOf(c, out, c->NextClass, &c->NextFacts);
}

// The check by itself of an entry of a class without traits on a list entry past those whose facts Known holds (a
// buffer of many allocations): EntryFaultOf's checks in their order, the facts worked out into the cursor's own.
[[gnu::noinline]] NTSTATUS FarEntryFault(PATCH_CURSOR* c, const D3DDDI_PATCHLOCATIONLIST* out) {
    c->FarFacts = FactsOf(c->Allocations[out->AllocationIndex], c->Device, c->View);
    c->NextFacts = &c->FarFacts;
    const ULONG offset = out->PatchOffset;
    if (c->FarFacts.Foreign)
        return STATUS_INVALID_PARAMETER;
    if (offset % 4 != 0 || offset > c->LastWordAt)
        return STATUS_ILLEGAL_INSTRUCTION;
    return STATUS_SUCCESS;
}

// Takes entry n: checked by itself, then in order after the one before (the user-mode driver writes its entries in
// the order of the words they patch). False when it is refused. The common entry (a class without traits, on a list
// entry whose facts Known holds) has the checks of EntryFaultOf in their order inline, any other them out of line.
[[gnu::always_inline]] inline bool TakeEntry(PATCH_CURSOR* c, ULONG n) {
    D3DDDI_PATCHLOCATIONLIST* out = c->Out + n;
    std::memcpy(out, c->In + n, sizeof *out);
    const CLASS_INFO info = ClassInfo(out->DriverId);
    c->NextClass = info;
    const ULONG index = out->AllocationIndex;
    NTSTATUS fault = STATUS_SUCCESS;
    if (info.Traits() == 0 && index < c->KnownCount) [[likely]] {
        c->NextFacts = &c->Known[index];
        const ULONG offset = out->PatchOffset;
        if (c->NextFacts->Foreign) [[unlikely]]
            fault = STATUS_INVALID_PARAMETER;
        else if (offset % 4 != 0 || offset > c->LastWordAt) [[unlikely]]
            fault = STATUS_ILLEGAL_INSTRUCTION;
    } else if (info.Traits() == 0 && index < c->AllocationCount) {
        fault = FarEntryFault(c, out);
    } else {
        fault = RareEntryFault(c, out);
    }
    if (!NT_SUCCESS(fault)) [[unlikely]] {
        c->Refusal = fault;
        return false;
    }
    // NextOffset still holds the offset of entry n - 1 (0 before the first).
    const ULONG offset = out->PatchOffset;
    if (offset < c->NextOffset) [[unlikely]]
        return false;
    c->NextOffset = offset;
    return true;
}

// The entries copied and checked so far: those before the cursor and the one it stands on.
ULONG EntriesTaken(const PATCH_CURSOR* c) {
    return c->Next < c->Count ? c->Next + 1 : c->Count;
}

// The status of a refused buffer. An entry wrong by itself decides it wherever it stands in the list, as a list
// that is wrong whatever the packets say; so after an entry out of order, or a packet refused, the entries not yet
// taken are checked by themselves, and the first wrong one gives its status. Else the buffer is invalid.
NTSTATUS RefusalStatus(PATCH_CURSOR* c) {
    if (!NT_SUCCESS(c->Refusal))
        return c->Refusal;
    for (ULONG n = EntriesTaken(c); n < c->Count; ++n) {
        const ALLOCATION_FACTS* facts = nullptr;
        CLASS_INFO info{};
        const NTSTATUS fault = EntryFault(c, n, &facts, &info);
        if (!NT_SUCCESS(fault))
            return fault;
    }
    return STATUS_INVALID_PARAMETER;
}

// A refused buffer is left as it was copied: the words the entries taken so far patched (a shifted pair's two) are
// read again from the caller's buffer. Nothing of a refused buffer reaches the engine.
void RestorePatchedWords(const PATCH_CURSOR* c, UCHAR* dma, const UCHAR* command) {
    const ULONG patched = c->Next < c->Count ? c->Next : c->Count;
    for (ULONG n = 0; n < patched; ++n) {
        const ULONG at = c->Out[n].PatchOffset;
        (void)SafeCopyFromUser(dma + at, command + at, IsShiftedPair(c->Out[n].DriverId) ? 8 : 4);
    }
}

// Starts the cursor on the first entry.
bool StartCursor(PATCH_CURSOR* c) {
    c->Next = 0;
    c->PairEnd = kNoEntry;
    if (c->Count == 0) {
        c->NextOffset = kNoEntry;
        return true;
    }
    c->NextOffset = 0;
    return TakeEntry(c, 0);
}

// Steps past the entry the cursor stands on and takes the next.
[[gnu::always_inline]] inline bool StepEntry(PATCH_CURSOR* c) {
    if (c->NextClass.Traits() & kClassPair) [[unlikely]]
        c->PairEnd = c->NextOffset + 4;
    if (++c->Next == c->Count) [[unlikely]] {
        c->NextOffset = kNoEntry;
        return true;
    }
    return TakeEntry(c, c->Next);
}

// Whether the cursor stands at or after byte `at`, the word the walk decides next: the walk decides every address
// word where it stands, so an entry before `at` that the cursor has not taken at an address word sits on a word the
// walk takes as data (a header, a pitch, a count, a register no address is written to), and the buffer is refused.
// Patched, such a word would become an address in a form the engine reads as something else; a register the
// address table forgot would take an address unchecked; a class-44 entry there would make the miniport send the
// word before it to the engine as a command.
[[gnu::always_inline]] inline bool NoEntryBefore(const PATCH_CURSOR* c, ULONG at) {
    return c->NextOffset >= at;
}

// A packet header at byte `at`: no entry patches it, and no shifted-pair entry reaches it from the dword before.
inline bool HeaderUntouched(PATCH_CURSOR* c, ULONG at) {
    return NoEntryBefore(c, at) && c->NextOffset != at && c->PairEnd != at;
}

// Whether class `id` may patch a word of classes [first, last] or `other` (REGISTER_NO_OTHER_CLASS is no class an
// entry may carry). Every class a word takes lies below 64: by a mask.
constexpr uint64_t ClassMask(ULONG first, ULONG last, ULONG other) {
    const uint64_t range =
        first <= last && first < 64 ? (~uint64_t{0} >> (63 - (last < 63 ? last : 63))) & (~uint64_t{0} << first) : 0;
    return other < 64 ? range | uint64_t{1} << other : range;
}
static_assert(ClassMask(PATCH_SHIFTED_PAIR_FIRST, PATCH_SHIFTED_PAIR_LAST, REGISTER_NO_OTHER_CLASS) == 0x0FFFF000u &&
              ClassMask(1, 0, REGISTER_NO_OTHER_CLASS) == 0 &&
              ClassMask(PATCH_KIND_BIT0_48, PATCH_KIND_BIT0_48, PATCH_KEEP_LOW2_FIRST) ==
                  (uint64_t{1} << 48 | uint64_t{1} << 60));

// What an address word may hold: its entries' classes ([first, last] or other, kept as a mask), the memory its unit
// reads through each (MEMORY_KIND_RULE: `kind` for [first, last], `kindOther` for the other class), the bytes the
// engine reaches from the address, whether the engine writes there through a word the allocation list must mark for
// writing, and whether the word may stand for "nothing bound" (an address register of the 3D state).
struct ADDRESS_WORD {
    constexpr ADDRESS_WORD(ULONG first, ULONG last, MEMORY_KIND_RULE kind, uint64_t reach = 0,
                           bool declaredWrite = false, bool nothingBound = false, ULONG ownBits = 0,
                           ULONG other = REGISTER_NO_OTHER_CLASS, MEMORY_KIND_RULE kindOther = MEMORY_KIND_RULE::Unset)
        : Classes(ClassMask(first, last, other)), Reach(reach), OwnBits(ownBits), DeclaredWrite(declaredWrite),
          NothingBound(nothingBound),
          KindRules(static_cast<uint8_t>(static_cast<ULONG>(kind) | static_cast<ULONG>(kindOther) << 4)),
          OtherClass(static_cast<uint8_t>(
              other < 64 && !(ClassMask(first, last, REGISTER_NO_OTHER_CLASS) >> other & 1) ? other : kNoOtherClass)) {}
    static constexpr uint8_t kNoOtherClass = 0xFF;
    uint64_t Classes; // bit id: class id may patch the word
    uint64_t Reach;
    ULONG OwnBits; // bits of the word the patch keeps inside the address: the process's word must hold none
    bool DeclaredWrite;
    bool NothingBound;
    uint8_t KindRules;  // the rule of [first, last] in bits 0-3, of the other class in bits 4-7
    uint8_t OtherClass; // the other class (kNoOtherClass: none)
    // The memory the word's unit reads through an entry of class `id` (one the word takes).
    constexpr MEMORY_KIND_RULE KindOf(ULONG id) const {
        return static_cast<MEMORY_KIND_RULE>(id == OtherClass ? KindRules >> 4 : KindRules & 0xF);
    }
};
static_assert(sizeof(ADDRESS_WORD) == 24);
[[gnu::always_inline]] inline bool ClassFits(const ADDRESS_WORD& word, ULONG id) {
    return id < 64 && (word.Classes >> id & 1);
}

// The end of EntryReachInside for an entry of a class with traits (out of line: rare in a buffer): the allocation made
// with the alignment of a class that rounds the address past what any placement keeps whole, the offset a whole
// number of its units; the word's address bits added to the offset for a class that adds the allocation's address to
// them. Returns the room (the bytes from the address to the end of the allocation), or kReachRefused.
inline constexpr uint64_t kReachRefused = ~uint64_t{0};
[[gnu::noinline]] uint64_t ClassReachInside(const PATCH_CURSOR* c, const ALLOCATION_FACTS& facts,
                                            const D3DDDI_PATCHLOCATIONLIST& entry, ULONG value, const ADDRESS_WORD& word,
                                            uint8_t traits) {
    if (traits & kClassWideRounding) {
        const ULONG rounding = PatchClassRounding(entry.DriverId);
        // The placement alignment the allocation was made with (0: none given); the entry names one (facts.Named).
        const DRIVER_ALLOCATION* record = RecordOf(c->Allocations, entry.AllocationIndex);
        const ULONG alignment = record ? record->Alignment : 0;
        if (alignment == 0 || alignment % rounding != 0 || entry.AllocationOffset % rounding != 0)
            return kReachRefused;
    }
    uint64_t offset = entry.AllocationOffset;
    if (traits & kClassAdds)
        offset += value & 0xFFFFFFFCu;
    const uint64_t bytes = facts.Bytes;
    if (offset >= bytes || word.Reach > bytes - offset)
        return kReachRefused;
    return bytes - offset;
}

// Whether the address an entry gives a word, with everything the engine reaches from it, lies inside the
// allocation the entry names. The offset is taken whole (64 bits), never wrapped: one below the allocation is
// 4 GB past it. Class 46 adds the allocation's address to the word the user-mode driver wrote, so that word's
// address bits count as offset too. An empty list entry names no memory: the user-mode driver points a 3D
// address register with nothing bound at it (a word of 0, offset 0), which the graphics kernel patches to the
// address 0 it gives such an entry, the same 0 an unbound stream or depth register holds with no entry at all;
// any other use of it would give the engine an address of the process's choosing.
// `room` gets the bytes from the address to the end of that allocation (0 for an empty entry).
// The entry is the one the cursor stands on, whose allocation's facts it holds.
// `kOwnBits`: the word may have bits of the process's own inside the address (ADDRESS_WORD::OwnBits); false for words
// that have none.
template <bool kOwnBits>
[[gnu::always_inline]] inline bool EntryReachInside(const PATCH_CURSOR* c, const D3DDDI_PATCHLOCATIONLIST& entry,
                                                    ULONG value, const ADDRESS_WORD& word, uint64_t* room) {
    const ALLOCATION_FACTS& facts = *c->NextFacts;
    *room = 0;
    if (kOwnBits && (value & word.OwnBits))
        return false;
    if (!facts.Named) [[unlikely]]
        return word.NothingBound && entry.AllocationOffset == 0 && value == 0;
    if (word.DeclaredWrite && !facts.Written) [[unlikely]]
        return false;
    const uint8_t traits = c->NextClass.Traits();
    if (traits != 0) [[unlikely]] {
        const uint64_t left = ClassReachInside(c, facts, entry, value, word, traits);
        *room = left == kReachRefused ? 0 : left;
        return left != kReachRefused;
    }
    const uint64_t offset = entry.AllocationOffset;
    const uint64_t bytes = facts.Bytes;
    if (offset >= bytes) [[unlikely]]
        return false;
    *room = bytes - offset;
    return word.Reach <= *room;
}

// The decodable surface a picture word's entries leave: the narrowest of those they name, each counted only where the
// entry names the allocation's first byte (where the surface its description gives starts; any other offset shifts
// the whole picture past its end).
DECODE_SURFACE NarrowerPicture(const PATCH_CURSOR* c, DECODE_SURFACE so_far, const D3DDDI_PATCHLOCATIONLIST& entry) {
    if (entry.AllocationOffset != 0)
        return {0, 0};
    const DECODE_SURFACE named = DecodableSurface(RecordOf(c->Allocations, entry.AllocationIndex));
    return {so_far.Columns < named.Columns ? so_far.Columns : named.Columns,
            so_far.Lines < named.Lines ? so_far.Lines : named.Lines};
}

// What the entries on a word leave so far: whether all were allowed, whether any names an allocation made tiled or
// one the buffer does not declare it writes, and the fewest bytes any leaves from the address to the end of its
// allocation.
struct WORD_ENTRIES {
    bool Allowed;
    uint8_t Tiled;
    uint64_t Fewest;
    uint8_t Unwritten = 0;
};

// Whether the memory the entry's allocation may lie in when patched is the memory the word's unit reads through the
// entry's class `id` (MEMORY_KIND_RULE); a word whose kind field the process wrote gets the field of that memory here,
// over whatever the process put there, before the entry's patch (which keeps it). An empty entry names no memory: the
// word stands for nothing bound. A rule the caller resolves (the residual base) or none refuses.
[[gnu::always_inline]] inline bool KindAllowed(PATCH_CURSOR* c, ULONG at, const ADDRESS_WORD& word, ULONG id,
                                               const ALLOCATION_FACTS& facts) {
    if (!facts.Named)
        return true;
    const MEMORY_KIND_RULE rule = word.KindOf(id);
    const uint8_t kinds = facts.Kinds;
    switch (rule) {
        case MEMORY_KIND_RULE::Written:
            return !(kinds & kMayBeOther);
        case MEMORY_KIND_RULE::Local:
            return kinds == kMayBeLocal;
        case MEMORY_KIND_RULE::Aperture:
            return kinds == kMayBeAperture;
        case MEMORY_KIND_RULE::LocalKindField:
        case MEMORY_KIND_RULE::KindField:
            if (kinds != kMayBeLocal && (rule == MEMORY_KIND_RULE::LocalKindField || kinds != kMayBeAperture))
                return false;
            StoreDword(c->Patched + at, (LoadDword(c->Patched + at) & ~KIND_FIELD_MASK) |
                                            (kinds == kMayBeAperture ? KIND_FIELD_APERTURE : 0u));
            return true;
        case MEMORY_KIND_RULE::Unset:
        case MEMORY_KIND_RULE::ResidualBase:
            break;
    }
    return false;
}

// The entry the cursor stands on, on the word at byte `at` (the process wrote `value` there): allowed on the word,
// patched into it (when its allocation is resident now; the graphics kernel has DxgkDdiPatch patch the others), and
// stepped past. `so_far` is what the entries before it on the word left.
template <bool kOwnBits>
[[gnu::always_inline]] inline WORD_ENTRIES EntryOnWordAllowed(PATCH_CURSOR* c, ULONG at, ULONG value,
                                                              const ADDRESS_WORD& word, DECODE_SURFACE* picture,
                                                              WORD_ENTRIES so_far) {
    const D3DDDI_PATCHLOCATIONLIST& entry = c->Out[c->Next];
    // The word's classes, or its other class where it has one (REGISTER_NO_OTHER_CLASS is no class an entry may
    // carry: an entry of that driver id is patched as a plain address, without the bits the word needs).
    if (!ClassFits(word, entry.DriverId)) [[unlikely]]
        return {false, 0, 0};
    uint64_t left = 0;
    const ALLOCATION_FACTS& facts = *c->NextFacts;
    const uint8_t tiled = so_far.Tiled | facts.Tiled;
    if (picture)
        *picture = NarrowerPicture(c, *picture, entry);
    if (!EntryReachInside<kOwnBits>(c, entry, value, word, &left)) [[unlikely]]
        return {false, 0, 0};
    if (!KindAllowed(c, at, word, entry.DriverId, facts)) [[unlikely]]
        return {false, 0, 0};
    if (facts.Resident) {
        // The form of the render target's and depth buffers' classes first, the one of most entries.
        const PATCH_FORM form = c->NextClass.Form();
        const ULONG a = facts.Address + entry.AllocationOffset;
        if (form == PATCH_FORM::PlainFamily)
            StoreDword(c->Patched + at, PlainFamilyWord(a, facts.Kind, c->Family));
        else
            PatchWord(c->Patched + at, form, a, facts.Kind, c->Family, c->PrivateData, &c->SplitCounter, at);
    }
    if (!StepEntry(c)) [[unlikely]]
        return {false, 0, 0};
    return {true, tiled, left < so_far.Fewest ? left : so_far.Fewest,
            static_cast<uint8_t>(so_far.Unwritten | !facts.Written)};
}

// The entries after the first on the word at byte `at`, while the cursor stands on it (rare: out of line).
template <bool kOwnBits>
[[gnu::noinline]] WORD_ENTRIES FurtherEntriesOnWordAllowed(PATCH_CURSOR* c, ULONG at, ULONG value,
                                                           const ADDRESS_WORD& word, DECODE_SURFACE* picture,
                                                           WORD_ENTRIES so_far) {
    do {
        so_far = EntryOnWordAllowed<kOwnBits>(c, at, value, word, picture, so_far);
        if (!so_far.Allowed)
            return so_far;
    } while (c->NextOffset == at);
    return so_far;
}

// The entries on the address word at byte `at`, where the cursor stands: every one has a fitting class and leaves the
// engine's reach inside its allocation. `room` gets the fewest bytes any of them leaves from the address to the end of
// its allocation, the most a later packet may reach from that address; `tiled` (when given) whether any names an
// allocation made tiled, `picture` (when given) the narrowest decodable surface they name, `writeListed` (when given)
// whether the buffer declares it writes every allocation they name.
// Each entry is patched into the word as soon as it is checked, in the order of the list; every entry's check reads
// the word as the process wrote it.
template <bool kOwnBits = true>
[[gnu::always_inline]] inline bool EntriesOnWordAllowed(PATCH_CURSOR* c, ULONG at, const ADDRESS_WORD& word,
                                                        uint64_t* room, bool* tiled, DECODE_SURFACE* picture,
                                                        bool* writeListed = nullptr) {
    const ULONG value = LoadDword(c->Words + at);
    WORD_ENTRIES entries =
        EntryOnWordAllowed<kOwnBits>(c, at, value, word, picture, {true, 0, ENGINE_REACH_IMPOSSIBLE});
    if (entries.Allowed && c->NextOffset == at) [[unlikely]]
        entries = FurtherEntriesOnWordAllowed<kOwnBits>(c, at, value, word, picture, entries);
    if (!entries.Allowed)
        return false;
    *room = entries.Fewest;
    if (tiled)
        *tiled = entries.Tiled != 0;
    if (writeListed)
        *writeListed = entries.Unwritten == 0;
    return true;
}

// An address word at byte `at`: at least one entry patches it (none stands before it), and every one that does is
// allowed on it (EntriesOnWordAllowed). Inline in the display packets' walk; out of line for the other packets.
[[gnu::always_inline]] inline bool AddressCoveredInline(PATCH_CURSOR* c, ULONG at, const ADDRESS_WORD& word,
                                                        uint64_t* room, bool* tiled = nullptr,
                                                        DECODE_SURFACE* picture = nullptr) {
    uint64_t fewest = 0;
    if (c->NextOffset != at || !EntriesOnWordAllowed(c, at, word, &fewest, tiled, picture))
        return false;
    if (room)
        *room = fewest;
    return true;
}
bool AddressCovered(PATCH_CURSOR* c, ULONG at, const ADDRESS_WORD& word, uint64_t* room = nullptr) {
    return AddressCoveredInline(c, at, word, room);
}

// The data words of a packet before byte `end` carry no entry: the cursor, past the packet's address words
// decided so far, stands on no entry before `end`. An entry may sit only on an address word: one on a size,
// pitch or position word would change it after its reach was checked (patched to an address, a size word of a
// few pixels becomes a rectangle of thousands of rows).
bool DataWordsClear(const PATCH_CURSOR* c, ULONG end) {
    return c->NextOffset >= end;
}

// The vertex streams a draw fetches from: bits 4-7 of the stream control register hold the count of streams less
// one; stream s's address stands in 0x1C10 + 4s, the address registers' row of the streams.
inline constexpr ULONG kStreamCountShift = 4;
inline constexpr ULONG kStreamCountMask = 0xF;
inline constexpr ULONG kStreamAddressRegisters = kStreamCountMask + 1;
static_assert(AddressRegisterRow(R_001C10_STREAM_ADDRESS)->First == R_001C10_STREAM_ADDRESS &&
              AddressRegisterRow(R_001C10_STREAM_ADDRESS)->Count == kStreamAddressRegisters);
static_assert(kStreamAddressRegisters <= 32);
constexpr ULONG StreamsFetched(ULONG control) {
    return (control >> kStreamCountShift & kStreamCountMask) + 1;
}

// The data words the intake reads the extents of this buffer's surfaces from, in register order: the stream control
// register, the streams' strides and the fetch descriptors, the macroblock decoder's picture word, the draw's scissor
// corner, the 2D set-up's pitch words,
// the render target's and the depth buffers' pitch words, each texture unit's size and sampler words and the
// texture-coordinate descriptors. Each is data no entry may sit on (patched, a pitch or size word would change after
// the reach was checked); its value is kept in its row.
inline constexpr ULONG kStreamControlRow = 0;
inline constexpr ULONG kStrideRow = 1; // the stride bytes of streams 4k to 4k + 3 in row 1 + k
inline constexpr ULONG kFetchRow = kStrideRow + STREAM_STRIDE_REGISTERS; // fetch descriptor bytes 4k to 4k + 3
inline constexpr ULONG kDecodePictureRow = kFetchRow + FETCH_DESCRIPTOR_REGISTERS; // the macroblock decoder's picture
inline constexpr ULONG kScissorRow = kDecodePictureRow + 1;
inline constexpr ULONG kDestinationPitchRow = kScissorRow + 1;
inline constexpr ULONG kSourcePitchRow = kScissorRow + 2;
inline constexpr ULONG kTargetPitchRow = kScissorRow + 3;
inline constexpr ULONG kDepthPitchRow = kScissorRow + 4;
inline constexpr ULONG kZDepthPitchRow = kScissorRow + 5;
inline constexpr ULONG kUnitSizeRow = kScissorRow + 6; // unit u's size word in this row + 2u, its sampler word next
inline constexpr ULONG kUnitSamplerRow = kUnitSizeRow + 1;
inline constexpr ULONG kDescriptorRow = kUnitSizeRow + 2 * TEXTURE_UNITS; // descriptor register k in this + k
inline constexpr ULONG kDataWords = kDescriptorRow + TEXTURE_DESCRIPTOR_REGISTERS;
struct DATA_WORD_TABLE {
    ULONG Register[kDataWords];
};
constexpr DATA_WORD_TABLE BuildDataWords() {
    DATA_WORD_TABLE t{};
    t.Register[kStreamControlRow] = R_001C00_VERTEX_SETUP;
    for (ULONG k = 0; k < STREAM_STRIDE_REGISTERS; ++k)
        t.Register[kStrideRow + k] = R_001C50_STREAM_STRIDES + 4 * k;
    for (ULONG k = 0; k < FETCH_DESCRIPTOR_REGISTERS; ++k)
        t.Register[kFetchRow + k] = R_001C60_FETCH_DESCRIPTORS + 4 * k;
    t.Register[kDecodePictureRow] = R_001D30_DECODE_PICTURE;
    t.Register[kScissorRow] = R_001F08_SCISSOR_BOTTOM_RIGHT;
    t.Register[kDestinationPitchRow] = R_00200C_ENGINE2D_DESTINATION_PITCH;
    t.Register[kSourcePitchRow] = R_002014_ENGINE2D_SOURCE_PITCH;
    t.Register[kTargetPitchRow] = R_002044_TARGET_CONTROL;
    t.Register[kDepthPitchRow] = R_00204C_DEPTH_FORMAT;
    t.Register[kZDepthPitchRow] = R_0020F4_Z_STATE_DEPTH_PITCH;
    for (ULONG u = 0; u < TEXTURE_UNITS; ++u) {
        t.Register[kUnitSizeRow + 2 * u] = R_002180_TEXTURE_ADDRESS + TEXTURE_UNIT_STRIDE * u + 4;
        t.Register[kUnitSamplerRow + 2 * u] =
            R_002180_TEXTURE_ADDRESS + TEXTURE_UNIT_STRIDE * u + TEXTURE_SAMPLER_OFFSET;
    }
    for (ULONG k = 0; k < TEXTURE_DESCRIPTOR_REGISTERS; ++k)
        t.Register[kDescriptorRow + k] = R_002280_TEXCOORD_DESCRIPTORS + 4 * k;
    return t;
}
inline constexpr DATA_WORD_TABLE DATA_WORDS = BuildDataWords();
constexpr bool DataWordsSorted() {
    for (ULONG n = 1; n < kDataWords; ++n)
        if (DATA_WORDS.Register[n] <= DATA_WORDS.Register[n - 1])
            return false;
    return true;
}
static_assert(DataWordsSorted());
// The span of registers whose words the intake reads: from the stream control register to the last descriptor.
inline constexpr ULONG kCheckedRegisterLow = DATA_WORDS.Register[0];
inline constexpr ULONG kCheckedRegisterHigh = DATA_WORDS.Register[kDataWords - 1];
static_assert(kCheckedRegisterLow < ADDRESS_REGISTER_LOW && kCheckedRegisterHigh > ADDRESS_REGISTER_HIGH);
inline constexpr ULONG kCheckedSpan = (kCheckedRegisterHigh - kCheckedRegisterLow) / 4 + 1;
// The register of data row `row`, by its dword index from kCheckedRegisterLow.
constexpr ULONG DataIndex(ULONG row) {
    return (DATA_WORDS.Register[row] - kCheckedRegisterLow) / 4;
}

// The registers of the checked span a packet's values are decided by, by their dword index r from
// kCheckedRegisterLow: the data words, whose values are noted (for each r the data words of the 64 registers from
// it, bit k for register r + k: a packet finds those among its values with one look-up of its first, 64 values at a
// time), and the registers that are decided where the walk meets them (for each r the first at or after it,
// kStepsEnd past the last): the address registers, the decoder's picture register (it starts a pass over the
// decoded target) and the 2D set-up registers (written, they make the engine take their surfaces for a block copy).
constexpr bool IsAddressRegister(ULONG reg) {
    return reg >= ADDRESS_REGISTER_LOW && reg <= ADDRESS_REGISTER_HIGH && reg % 4 == 0 &&
           ADDRESS_REGISTER_LOOKUP.Next[(reg - ADDRESS_REGISTER_LOW) / 4] == (reg - ADDRESS_REGISTER_LOW) / 4;
}
constexpr bool IsSetUpRegister(ULONG reg) {
    return reg >= R_002008_ENGINE2D_DESTINATION && reg <= R_002014_ENGINE2D_SOURCE_PITCH;
}
constexpr bool IsStepRegister(ULONG reg) {
    return IsAddressRegister(reg) || reg == R_001D30_DECODE_PICTURE || IsSetUpRegister(reg);
}
// Every such register lies among the address registers (their steps share one table).
static_assert(R_001D30_DECODE_PICTURE > ADDRESS_REGISTER_LOW && R_001D30_DECODE_PICTURE < ADDRESS_REGISTER_HIGH &&
              R_002008_ENGINE2D_DESTINATION > ADDRESS_REGISTER_LOW &&
              R_002014_ENGINE2D_SOURCE_PITCH < ADDRESS_REGISTER_HIGH);
// What NextStep gives past the last step: the index of the register after the window, which lies past every packet's
// last value (a packet's walk over its steps ends at the first step past its end).
inline constexpr ULONG kStepsEnd = (REGISTER_WINDOW_LAST + 4 - kCheckedRegisterLow) / 4;
static_assert(kStepsEnd > kCheckedSpan && kStepsEnd <= 0xFFFF);
struct CHECKED_SPAN_MASKS {
    uint64_t DataFrom[kCheckedSpan];
    uint16_t NextStep[kCheckedSpan + 1];
};
constexpr CHECKED_SPAN_MASKS BuildCheckedSpanMasks() {
    CHECKED_SPAN_MASKS m{};
    bool data[kCheckedSpan + 64] = {};
    for (ULONG row = 0; row < kDataWords; ++row)
        data[DataIndex(row)] = true;
    for (ULONG r = 0; r < kCheckedSpan; ++r)
        for (ULONG k = 0; k < 64; ++k)
            m.DataFrom[r] |= uint64_t{data[r + k]} << k;
    m.NextStep[kCheckedSpan] = static_cast<uint16_t>(kStepsEnd);
    for (ULONG r = kCheckedSpan; r-- > 0;)
        m.NextStep[r] = IsStepRegister(kCheckedRegisterLow + 4 * r) ? static_cast<uint16_t>(r) : m.NextStep[r + 1];
    return m;
}
inline constexpr CHECKED_SPAN_MASKS CHECKED_SPAN = BuildCheckedSpanMasks();
static_assert((ADDRESS_REGISTER_LOW - kCheckedRegisterLow) % 4 == 0);

// The low bits for the registers from one to `last` places after it (at most 64).
constexpr uint64_t SpanBitsThrough(ULONG last) {
    return last >= 63 ? ~uint64_t{0} : (uint64_t{2} << last) - 1;
}
static_assert(SpanBitsThrough(0) == 1 && SpanBitsThrough(5) == 0x3F && SpanBitsThrough(70) == ~uint64_t{0});

// Where the intake keeps an address register's word: the streams', the draw surfaces', the texture units' and the 2D
// set-up's each in its own slot; every other address register (decoder pictures, the progress address, ...) in one
// slot nothing reads.
inline constexpr ULONG kStreamSlot = 0; // stream s in slot s
inline constexpr ULONG kTargetSlot = kStreamSlot + kStreamAddressRegisters;
inline constexpr ULONG kDepthSlot = kTargetSlot + 1;
inline constexpr ULONG kZDepthSlot = kDepthSlot + 1;
inline constexpr ULONG kUnitSlot = kZDepthSlot + 1; // unit u in slot kUnitSlot + u
inline constexpr ULONG kDestinationSlot = kUnitSlot + TEXTURE_UNITS;
inline constexpr ULONG kSourceSlot = kDestinationSlot + 1;
inline constexpr ULONG kDepthCompanionSlot = kSourceSlot + 1;
inline constexpr ULONG kStencilCompanionSlot = kDepthCompanionSlot + 1;
inline constexpr ULONG kForwardPictureSlot = kStencilCompanionSlot + 1; // the decoder's pictures: forward reference,
inline constexpr ULONG kBackwardPictureSlot = kForwardPictureSlot + 1;  // backward reference,
inline constexpr ULONG kDecodeTargetSlot = kBackwardPictureSlot + 1;    // decoded target
inline constexpr ULONG kResidualBaseSlot = kDecodeTargetSlot + 1;       // the macroblock decoder's residual base
inline constexpr ULONG kUnreadSlot = kResidualBaseSlot + 1;
inline constexpr ULONG kAddressSlots = kUnreadSlot + 1;
constexpr ULONG AddressSlot(ULONG reg) {
    if (reg >= R_001C10_STREAM_ADDRESS && reg < R_001C10_STREAM_ADDRESS + 4 * kStreamAddressRegisters)
        return kStreamSlot + (reg - R_001C10_STREAM_ADDRESS) / 4;
    if (reg == R_002040_RENDER_TARGET)
        return kTargetSlot;
    if (reg == R_002048_DEPTH_BUFFER)
        return kDepthSlot;
    if (reg == R_0020F0_Z_STATE_DEPTH)
        return kZDepthSlot;
    if (reg >= R_002180_TEXTURE_ADDRESS && (reg - R_002180_TEXTURE_ADDRESS) % TEXTURE_UNIT_STRIDE == 0 &&
        (reg - R_002180_TEXTURE_ADDRESS) / TEXTURE_UNIT_STRIDE < TEXTURE_UNITS)
        return kUnitSlot + (reg - R_002180_TEXTURE_ADDRESS) / TEXTURE_UNIT_STRIDE;
    if (reg == R_002008_ENGINE2D_DESTINATION)
        return kDestinationSlot;
    if (reg == R_002010_ENGINE2D_SOURCE)
        return kSourceSlot;
    if (reg == DEPTH_COMPANION_REGISTER)
        return kDepthCompanionSlot;
    if (reg == STENCIL_COMPANION_REGISTER)
        return kStencilCompanionSlot;
    if (reg == R_002020_DECODE_FORWARD_REFERENCE)
        return kForwardPictureSlot;
    if (reg == R_002024_DECODE_BACKWARD_REFERENCE)
        return kBackwardPictureSlot;
    if (reg == R_002028_DECODE_TARGET)
        return kDecodeTargetSlot;
    if (reg == R_001D00_DECODE_RESIDUAL_BASE)
        return kResidualBaseSlot;
    return kUnreadSlot;
}

// The 2D surfaces a block copy works on, as this buffer set them up. A block copy's continuation copies between
// the surfaces the engine holds: those the set-up registers name (0x2008 the destination, 0x200C its pitch word,
// 0x2010 the source, 0x2014 its pitch word) when any of them was written after the last surface copy, else the
// last surface copy's. It passes only when this buffer set those surfaces itself, else it would copy between
// surfaces a buffer before it (perhaps another process's) left there, and each of its triplets must keep both
// rectangles inside the allocations the surfaces' entries name.
struct BLOCK_SURFACE {
    bool Address;  // its address word was covered by this buffer's entries
    bool Pitch;    // its pitch word was written by this buffer
    uint64_t Room; // the bytes from its address to the end of its allocation
    ULONG PitchWord;
};
// A surface a draw writes: the render target or a depth buffer, as this buffer set its address and pitch words.
using DRAW_SURFACE = BLOCK_SURFACE;
//
// The vertex streams likewise: a draw from the streams fetches from streams 0..n-1 at the addresses their registers
// hold, n from the stream control register. Left from a buffer before (another process's, or 0 for "nothing
// bound"), those would have the engine read memory this buffer never named; the user-mode driver writes its whole
// state at the start of every buffer, so such a draw passes only when this buffer wrote the stream control register
// and every fetched stream's address with an entry that names memory (not the empty entry, not the 0 of an unbound
// stream).
//
// The register packets note what they write with no decision of their own: the value of every data word by its
// register (when the first packet that reads them comes: SettledSetup), and for every address register its word and
// its room (the bytes from its address to the end of the allocation its entries name; 0 for an empty entry or an
// unbound 0) by its slot. The draws and block copies read the surfaces from there.
//
// An overlay unit as this buffer set it: its start (covered by the buffer's entries: the room they leave, and
// whether the allocation was made tiled) and the source words (OVERLAY_UNITS: the pitch word, the vertical and the
// horizontal scale) this buffer wrote; the unit keeps the words a buffer before left for those it did not write.
// No register packet whose data words wait to be noted (BUFFER_SETUP::PendingFrom).
inline constexpr ULONG kNothingPending = 0xFFFFFFFFu;
struct OVERLAY_SETUP {
    bool Start;
    bool Tiled;
    uint8_t WordSet; // bit k: word k was written by this buffer
    uint64_t Room;
    ULONG Words[OVERLAY_SOURCE_WORDS];
};
struct BUFFER_SETUP {
    bool Written[kCheckedSpan];      // data word r (register kCheckedRegisterLow + 4r) was written by this buffer
    bool AddressSet[kAddressSlots];  // an address register of slot k was written by this buffer
    bool Tiled[kAddressSlots];       // the address register of slot k names an allocation made tiled
    bool WriteListed[kAddressSlots]; // the buffer declares it writes every allocation slot k's entries name
    ULONG Shadow[kCheckedSpan];      // the value this buffer last wrote to data word r
    ULONG AddressWord[kAddressSlots];
    uint64_t Room[kAddressSlots];
    BLOCK_SURFACE CopyDestination; // this buffer's last surface copy
    BLOCK_SURFACE CopySource;
    bool Registers; // a set-up register was written after this buffer's last surface copy, or with none before
    bool Copy;      // this buffer had a surface copy
    OVERLAY_SETUP Overlay[2];
    uint8_t OverlayPending;    // bit u: overlay unit u was written in the run of display packets not yet decided
    DECODE_SURFACE Picture[3]; // the surfaces the decoder's picture words name, by slot from kForwardPictureSlot
    // The header (byte offset in the copy) of the first register packet whose data words are not noted yet
    // (kNothingPending: none): it and the packets after it up to where the walk stands are all register packets,
    // noted by SettledSetup before anything reads a data word. Most register packets are followed by more of them,
    // not by what reads them, and their data words lie in the copy, unchanged, until then.
    ULONG PendingFrom;
};

// Data row `row` was written by this buffer (the setup settled: no packet pending).
inline bool DataWritten(const BUFFER_SETUP& s, ULONG row) {
    return s.Written[DataIndex(row)];
}
// The value of data row `row` as this buffer last wrote it (when DataWritten).
inline ULONG DataOf(const BUFFER_SETUP& s, ULONG row) {
    return s.Shadow[DataIndex(row)];
}

// Notes the data words among the packet's values for span registers [from, to] as this buffer's: each value (that of
// register r at byte base + 4r of the copy `copy`) and that it was written.
[[gnu::always_inline]] inline void NoteDataWords(BUFFER_SETUP* s, ULONG from, ULONG to, const UCHAR* copy, ULONG base) {
    for (ULONG r0 = from; r0 <= to; r0 += 64) {
        for (uint64_t words = CHECKED_SPAN.DataFrom[r0] & SpanBitsThrough(to - r0); words != 0; words &= words - 1) {
            const ULONG r = r0 + static_cast<ULONG>(std::countr_zero(words));
            s->Shadow[r] = LoadDword(copy + (base + 4 * r));
            s->Written[r] = true;
        }
    }
}

// The header bits of an engine register packet that is no sync: its kind, the sync bit and the display window.
inline constexpr ULONG kEngineRegisterHeaderMask = 0xF0000000u | REGISTER_DISPLAY_WINDOW | REGISTER_SYNC_BIT;
static_assert((REGISTER_PACKET & ~0xF0000000u) == 0);

// Notes the data words of the pending register packets, those from byte PendingFrom of the copy `copy` to byte `end`
// (where the walk stands), in their order. They stand in the copy as written: no entry patches a data word, and a
// shifted pair's patch of the word after its address settles them first.
[[gnu::noinline]] void SettleDataWords(BUFFER_SETUP* s, const UCHAR* copy, ULONG end) {
    for (ULONG at = s->PendingFrom; at < end;) {
        const ULONG header = LoadDword(copy + at);
        const ULONG count = PacketCount(header);
        const ULONG first = RegisterPacketFirst(header), last = first + 4 * (count - 1);
        if ((header & kEngineRegisterHeaderMask) == REGISTER_PACKET && last >= kCheckedRegisterLow &&
            first <= kCheckedRegisterHigh) {
            const ULONG from = ((first < kCheckedRegisterLow ? kCheckedRegisterLow : first) - kCheckedRegisterLow) / 4;
            const ULONG to = ((last < kCheckedRegisterHigh ? last : kCheckedRegisterHigh) - kCheckedRegisterLow) / 4;
            NoteDataWords(s, from, to, copy, at + 4 + kCheckedRegisterLow - first);
        }
        at += 4 * (1 + count);
    }
    s->PendingFrom = kNothingPending;
}

// The setup with every data word the packets before byte `end` of the copy `copy` wrote noted: what the draws,
// copies and decoder commands read.
inline const BUFFER_SETUP& SettledSetup(BUFFER_SETUP* s, const UCHAR* copy, ULONG end) {
    if (s->PendingFrom != kNothingPending)
        SettleDataWords(s, copy, end);
    return *s;
}

// A register packet at byte `headerAt` whose values reach the checked span: its data words noted when something
// reads them.
[[gnu::always_inline]] inline void NoteDataWordsLater(BUFFER_SETUP* s, ULONG headerAt) {
    s->PendingFrom = headerAt < s->PendingFrom ? headerAt : s->PendingFrom;
}
inline bool AddressWritten(const BUFFER_SETUP& s, ULONG slot) {
    return s.AddressSet[slot];
}
// A surface as this buffer set its address register (slot) and pitch word (data row).
inline BLOCK_SURFACE SurfaceOf(const BUFFER_SETUP& s, ULONG slot, ULONG pitchRow) {
    return {AddressWritten(s, slot), DataWritten(s, pitchRow), s.Room[slot], DataOf(s, pitchRow)};
}

// A draw that fetches from the streams: this buffer set the count and streams 0..n-1, each with memory named.
bool StreamsSet(const BUFFER_SETUP& setup) {
    if (!DataWritten(setup, kStreamControlRow))
        return false;
    const ULONG streams = StreamsFetched(DataOf(setup, kStreamControlRow));
    for (ULONG s = 0; s < streams; ++s)
        if (!AddressWritten(setup, kStreamSlot + s) || setup.Room[kStreamSlot + s] == 0)
            return false;
    return true;
}

// The byte of a register row group (strides, fetch descriptors) as this buffer wrote it, else `unknown`.
inline ULONG ByteOfRows(const BUFFER_SETUP& s, ULONG firstRow, ULONG n, ULONG unknown) {
    const ULONG row = firstRow + n / 4;
    return DataWritten(s, row) ? DataOf(s, row) >> (8 * (n % 4)) & 0xFFu : unknown;
}

// A sequential draw of `count` vertices fetches, from each stream s the draw fetches, vertices 0..count-1 at its
// stride, and from each vertex the dwords of the fetch descriptors the stream takes: all of them for one stream,
// else, in fetch order, as many as the stream's stride holds (the last one taken may end past it). Each stream's
// reach, (count - 1) strides and the furthest dword its descriptors read, must lie inside the room its entries left.
// A stride or descriptor byte this buffer did not write is whatever a buffer before it left: taken at its widest
// (a stride of 255 dwords, a descriptor of 4 dwords that is not the last).
bool SequentialStreamsInside(const BUFFER_SETUP& s, ULONG count) {
#ifdef ORX_PLANTED_BOUND_FAULT
    // Planted for the fuzzing test that must find it (never in the driver): each stream held to its first vertex.
    count = count != 0 ? 1 : 0;
#endif
    if (count == 0)
        return true;
    const ULONG streams = StreamsFetched(DataOf(s, kStreamControlRow));
    ULONG descriptors[FETCH_DESCRIPTOR_BYTES];
    ULONG taken = 0;
    while (taken < FETCH_DESCRIPTOR_BYTES) {
        descriptors[taken] = ByteOfRows(s, kFetchRow, taken, FETCH_DESCRIPTOR_DWORDS_MASK);
        if (descriptors[taken++] & FETCH_DESCRIPTOR_LAST)
            break;
    }
    ULONG next = 0;
    for (ULONG stream = 0; stream < streams; ++stream) {
        const ULONG stride = ByteOfRows(s, kStrideRow, stream, 0xFFu);
        ULONG dwords = 0, furthest = 0;
        while (next < taken) {
            if (streams > 1 && dwords >= stride)
                break;
            const ULONG d = descriptors[next++];
            const ULONG n = (d & FETCH_DESCRIPTOR_DWORDS_MASK) + 1;
            dwords += n;
            if (!(d & FETCH_DESCRIPTOR_SKIP) || (d & FETCH_DESCRIPTOR_LAST))
                furthest = dwords;
        }
        if (furthest == 0)
            continue;
        const uint64_t reach = uint64_t{count - 1} * stride * 4 + uint64_t{furthest} * 4;
        if (reach > s.Room[kStreamSlot + stream])
            return false;
    }
    return true;
}

// The units a descriptor register's two descriptors sample.
uint16_t DescriptorUnits(ULONG word) {
    uint16_t units = 0;
    for (ULONG half = 0; half < 2; ++half) {
        const ULONG d = word >> (16 * half) & 0xFFFFu;
        if (!(d & TEXTURE_DESCRIPTOR_DIRECT))
            units |= static_cast<uint16_t>(1u << (d >> TEXTURE_DESCRIPTOR_UNIT_SHIFT & TEXTURE_DESCRIPTOR_UNIT_MASK));
    }
    return units;
}

// What the intake does at each register a packet's walk stops at (IsStepRegister), by the shared look-up of the
// address registers (ADDRESS_REGISTER_LOOKUP): for an address register what its word may hold and the slot it is
// noted in. A plain address register (its entries write its word alone; no picture, no refusal) is decided inline;
// every other step is rare in a buffer and is decided out of line, by its traits:
inline constexpr uint8_t kStepRefused = 1;         // no entry may cover it
inline constexpr uint8_t kStepPair = 2;            // a shifted-pair row: its entry also writes the dword after it
inline constexpr uint8_t kStepPictureWord = 4;     // a decoder picture word: the surface its entries name is noted too
inline constexpr uint8_t kStepPictureRegister = 8; // the decoder's picture register: a pass over the decoded target
inline constexpr uint8_t kStepSetUp = 16;          // a 2D set-up register: the block copies' surfaces are its own now
inline constexpr uint8_t kStepNoAddress = 32;      // no address register (the picture register, a set-up pitch word)
struct ADDRESS_STEP {
    ADDRESS_WORD Word{1, 0,
                      MEMORY_KIND_RULE::Local}; // what its word may hold (the progress address has no empty entry)
    uint8_t Rare;                               // its traits above (0: a plain address register)
    bool UnboundZero;                           // 0 with no entry stands for nothing bound
    uint8_t Slot;                               // where its word is noted
};
static_assert(sizeof(ADDRESS_STEP) <= 32);
struct ADDRESS_STEP_TABLE {
    ADDRESS_STEP Steps[kCheckedSpan]; // by dword index from kCheckedRegisterLow (step registers only)
};
// The step of register `reg` of the checked span.
constexpr ULONG StepIndex(ULONG reg) {
    return (reg - kCheckedRegisterLow) / 4;
}
constexpr ADDRESS_STEP_TABLE BuildAddressSteps() {
    ADDRESS_STEP_TABLE t{};
    for (ULONG r = 0; r < kCheckedSpan; ++r) {
        const ULONG reg = kCheckedRegisterLow + 4 * r;
        ADDRESS_STEP& step = t.Steps[r];
        if (reg == R_001D30_DECODE_PICTURE)
            step.Rare = kStepPictureRegister | kStepNoAddress;
        if (IsSetUpRegister(reg))
            step.Rare = static_cast<uint8_t>(kStepSetUp | (IsAddressRegister(reg) ? 0 : kStepNoAddress));
        if (!IsAddressRegister(reg))
            continue;
        const ADDRESS_REGISTER_ROW& row =
            ADDRESS_REGISTERS[ADDRESS_REGISTER_LOOKUP.Row[(reg - ADDRESS_REGISTER_LOW) / 4]];
        step.UnboundZero = row.UnboundZero;
        step.Slot = static_cast<uint8_t>(AddressSlot(reg));
        step.Rare = static_cast<uint8_t>(
            step.Rare | (row.Access == REGISTER_ACCESS::None ? kStepRefused : 0) |
            (row.ClassFirst == PATCH_SHIFTED_PAIR_FIRST ? kStepPair : 0) |
            (step.Slot >= kForwardPictureSlot && step.Slot <= kDecodeTargetSlot ? kStepPictureWord : 0));
        // Every register whose memory the engine writes (targets, depth buffers, the 2D destination, decoded
        // pictures, the progress value) needs an allocation the buffer declares it writes: the graphics kernel
        // schedules by that flag, and memory listed for reading only must stay as it is. The progress address has no
        // empty entry. No register word has bits of the process's own inside the address (its entries are checked
        // without: EntriesOnWordAllowed<false>). A depth buffer is written only by a draw with depth writes on: its
        // write flag is asked by the draw (DrawSurfacesSet), which reads the pitch word that says so.
        const bool depthBuffer = step.Slot == kDepthSlot || step.Slot == kZDepthSlot;
        step.Word = {row.ClassFirst,
                     row.ClassLast,
                     row.Kind,
                     row.MinimumBytes,
                     row.Access == REGISTER_ACCESS::Writes && !depthBuffer,
                     reg != R_002098_PROGRESS_ADDRESS,
                     0,
                     row.ClassOther,
                     row.KindOther};
    }
    return t;
}
inline constexpr ADDRESS_STEP_TABLE ADDRESS_STEPS = BuildAddressSteps();
// No data word is an address register (a register both would be checked one way only).
constexpr bool DataWordsHoldNoAddress() {
    for (ULONG n = 0; n < kDataWords; ++n)
        if (AddressRegisterRow(DATA_WORDS.Register[n]))
            return false;
    return true;
}
static_assert(DataWordsHoldNoAddress());
static_assert(ADDRESS_STEPS.Steps[StepIndex(R_002040_RENDER_TARGET)].Slot == kTargetSlot &&
              ADDRESS_STEPS.Steps[StepIndex(R_002040_RENDER_TARGET)].Rare == 0 &&
              ADDRESS_STEPS.Steps[StepIndex(R_001C9C_CONTEXT_SAVE_ADDRESS)].Rare & kStepRefused);
static_assert(ADDRESS_STEPS.Steps[StepIndex(R_002180_TEXTURE_ADDRESS)].Rare == kStepPair &&
              ADDRESS_STEPS.Steps[StepIndex(R_002028_DECODE_TARGET)].Rare == kStepPictureWord &&
              ADDRESS_STEPS.Steps[StepIndex(R_002008_ENGINE2D_DESTINATION)].Rare == kStepSetUp &&
              ADDRESS_STEPS.Steps[StepIndex(R_002014_ENGINE2D_SOURCE_PITCH)].Rare == (kStepSetUp | kStepNoAddress));

// The levels a sampled unit reaches: those its sampler word gives when this buffer wrote it, else (the engine keeps
// the word a buffer before left) the most any sampler word gives.
ULONG UnitLevels(const BUFFER_SETUP& s, ULONG u) {
    return DataWritten(s, kUnitSamplerRow + 2 * u) ? TextureSamplerLevels(DataOf(s, kUnitSamplerRow + 2 * u))
                                                   : TEXTURE_LEVELS_MOST;
}

// A draw (of any form: every draw writes the render target) passes only with the surfaces it writes and samples set
// by this buffer, each reaching no further than its allocation: the render target over the scissor's rectangle;
// with the depth test or depth writes on, the depth buffer and the Z state's copy of it likewise, and both level-1
// companion words set by this buffer, each switched on reaching the rectangle's blocks inside its memory; every texture
// unit a descriptor written by this buffer samples, every level its sampler word reaches. The render target and a
// depth buffer in use must name memory: set with the empty entry (nothing bound) they would give the engine the
// address 0 the graphics kernel gives such an entry, whatever the aperture maps there (another process's memory).
// A sampled unit likewise: set with the empty entry it names no memory, and the engine would fetch texels from
// address 0 (the user-mode driver binds its own 1 x 1 texture to a stage sampled with no texture, and its
// descriptors' padding samples no unit). The pitch word of the depth buffer must be this buffer's too, as it
// decides whether the depth buffer is used at all.
bool DrawSurfacesSet(const BUFFER_SETUP& s) {
    const DRAW_SURFACE target = SurfaceOf(s, kTargetSlot, kTargetPitchRow);
    const DRAW_SURFACE depth = SurfaceOf(s, kDepthSlot, kDepthPitchRow);
    const DRAW_SURFACE zDepth = SurfaceOf(s, kZDepthSlot, kZDepthPitchRow);
    const ULONG scissor = DataOf(s, kScissorRow);
    if (!DataWritten(s, kScissorRow) || !target.Address || !target.Pitch || target.Room == 0)
        return false;
    // In tiled memory the engine reads the pitch field as tiles and places the pixels in whole tiles.
    const bool tiledTarget = s.Tiled[kTargetSlot];
    if ((tiledTarget ? TiledRenderTargetReach(target.PitchWord, scissor)
                     : RenderTargetReach(target.PitchWord, scissor)) > target.Room)
        return false;
    if (!depth.Pitch)
        return false;
    if (DepthBufferUsed(depth.PitchWord)) {
        if (!depth.Address || DepthBufferReach(depth.PitchWord, scissor) > depth.Room)
            return false;
        if (!zDepth.Address || !zDepth.Pitch || DepthBufferReach(zDepth.PitchWord, scissor) > zDepth.Room)
            return false;
        // Depth writes on (in either pitch word) write the depth buffer: both words' allocations must be listed for
        // writing. With writes off the test only reads it, and memory listed for reading serves.
        if ((G_00204C_DEPTH_WRITES(depth.PitchWord) | G_00204C_DEPTH_WRITES(zDepth.PitchWord)) &&
            !(s.WriteListed[kDepthSlot] && s.WriteListed[kZDepthSlot]))
            return false;
        // The level-1 companions: this buffer's words (a word a buffer before left may name memory that is no longer
        // the process's), each switched on only with memory named that holds the blocks of the scissor's rectangle.
        constexpr struct {
            ULONG Slot, Register;
        } kCompanions[] = {{kDepthCompanionSlot, DEPTH_COMPANION_REGISTER},
                           {kStencilCompanionSlot, STENCIL_COMPANION_REGISTER}};
        for (const auto& companion : kCompanions) {
            if (!AddressWritten(s, companion.Slot))
                return false;
            const ULONG word = s.AddressWord[companion.Slot];
            if (CompanionOn(companion.Register, word) &&
                CompanionReach(companion.Register, word, scissor) > s.Room[companion.Slot])
                return false;
        }
    }
    // The units the descriptors this buffer wrote sample (a descriptor register it did not write samples none).
    ULONG units = 0;
    for (ULONG k = 0; k < TEXTURE_DESCRIPTOR_REGISTERS; ++k)
        if (DataWritten(s, kDescriptorRow + k))
            units |= DescriptorUnits(DataOf(s, kDescriptorRow + k));
    for (ULONG u = 0; u < TEXTURE_UNITS; ++u) {
        if (!(units >> u & 1))
            continue;
        if (!AddressWritten(s, kUnitSlot + u) || !DataWritten(s, kUnitSizeRow + 2 * u))
            return false;
        const uint64_t room = s.Room[kUnitSlot + u];
        if (room == 0)
            return false;
        // In tiled memory the texels lie in whole tiles.
        const ULONG address = s.AddressWord[kUnitSlot + u], size = DataOf(s, kUnitSizeRow + 2 * u);
        if ((s.Tiled[kUnitSlot + u] ? TiledTextureReach(address, size, UnitLevels(s, u))
                                    : TextureReach(address, size, UnitLevels(s, u))) > room)
            return false;
    }
    return true;
}

// Notes an address register's word and room in its slot, and whether its allocation was made tiled.
inline void NoteAddress(BUFFER_SETUP* setup, ULONG slot, ULONG word, uint64_t room, bool tiled = false,
                        bool writeListed = false) {
    setup->AddressWord[slot] = word;
    setup->Room[slot] = room;
    setup->AddressSet[slot] = true;
    setup->Tiled[slot] = tiled;
    setup->WriteListed[slot] = writeListed;
}

// Notes the surface a decoder picture word's entries name (slot from kForwardPictureSlot to kDecodeTargetSlot), for
// the macroblock commands after it.
inline void NotePicture(BUFFER_SETUP* setup, ULONG slot, DECODE_SURFACE picture) {
    setup->Picture[slot - kForwardPictureSlot] = picture;
}

// A write of the picture register drives a pass over the decoded target (the filter and copy passes work on the whole
// picture it gives, the macroblock commands after it on their places): the target's word set by this buffer (one
// left by a buffer before may name another process's memory), naming a surface the unit decodes into, with the
// widths and height the words give inside it.
bool PicturePassInsideTarget(const BUFFER_SETUP& s, ULONG picture) {
    return AddressWritten(s, kDecodeTargetSlot) && LoopFilterInside(s.Picture[kDecodeTargetSlot - kForwardPictureSlot],
                                                                    s.AddressWord[kDecodeTargetSlot], picture, 0);
}

// An address register's word at byte `at` of a register packet, where the walk stands (every entry before it
// decided): covered by its entries, or 0 with no entry where the row lets an unbound register be 0. The word is
// noted in its slot; a decoder picture word (`picture`) also with the surface its entries name, for the macroblock
// commands after it.
[[gnu::always_inline]] inline bool AddressStepAllowed(PATCH_CURSOR* c, const ADDRESS_STEP& step, ULONG at,
                                                      BUFFER_SETUP* setup, bool picture) {
    const ULONG word = LoadDword(c->Words + at);
    if (c->NextOffset != at) {
        // No entry on the word: an unbound register of such a row written as 0, no entry left before it; any other
        // value needs an entry.
        if (word != 0 || !step.UnboundZero || !NoEntryBefore(c, at)) [[unlikely]]
            return false;
        NoteAddress(setup, step.Slot, 0, 0);
        return true;
    }
    uint64_t room = 0;
    bool tiled = false, writeListed = false;
    DECODE_SURFACE surface{~0u, ~0u};
    if (!EntriesOnWordAllowed<false>(c, at, step.Word, &room, &tiled, picture ? &surface : nullptr, &writeListed))
        return false;
    // An empty entry leaves no room: it names no memory.
    NoteAddress(setup, step.Slot, word, room, tiled, writeListed);
    if (picture)
        NotePicture(setup, step.Slot, room != 0 ? surface : DECODE_SURFACE{0, 0});
    return true;
}

// A step with traits (ADDRESS_STEP::Rare) at byte `at` of a register packet that ends before byte `packetEnd`. A 2D
// set-up register makes the block copies take the set-up registers' surfaces. The picture register starts a pass over
// the decoded target as the engine holds it when the value lands: this buffer's target word from a packet before (a
// later register of this packet lands after it). A register no entry may cover is refused, and so is a shifted-pair
// row's register as the packet's last value, as its entry also writes the dword after it; the data words noted so far
// are noted from the copy before that patch changes the dword.
[[gnu::noinline]] bool RareStepAllowed(PATCH_CURSOR* c, const ADDRESS_STEP& step, ULONG at, ULONG packetEnd,
                                       BUFFER_SETUP* setup) {
    const bool notLast = at + 4 < packetEnd;
    if (step.Rare & kStepSetUp)
        setup->Registers = true;
    if (step.Rare & kStepPictureRegister)
        return PicturePassInsideTarget(*setup, LoadDword(c->Words + at));
    if (step.Rare & kStepNoAddress)
        return true;
    if ((step.Rare & kStepRefused) || ((step.Rare & kStepPair) && !notLast))
        return false;
    if (step.Rare & kStepPair)
        SettledSetup(setup, c->Words, packetEnd);
    return AddressStepAllowed(c, step, at, setup, step.Rare & kStepPictureWord);
}

// The values of an engine register packet from `first` to `last` that the intake checks. Those inside the span of
// the data words are noted, as this buffer's (the draws and block copies read their data words from there), when
// something reads them; each register the walk stops at is decided by its step where it stands, in register order,
// an address register's entries checked and patched there. An entry on any other value (a data word among them) is
// left where it is, and refuses the buffer when the walk reaches it (at the next address word or header).
[[gnu::always_inline]] inline bool CheckedRegistersAllowed(PATCH_CURSOR* c, ULONG first, ULONG headerAt, ULONG count,
                                                           BUFFER_SETUP* setup) {
    // The packet's values from the checked span's register `from` (its dword index from kCheckedRegisterLow); the
    // value of span register r stands at byte base + 4r of the copy (the sum wraps back into the packet for every r
    // of the packet), the packet ends before byte `end`.
    const ULONG from = first < kCheckedRegisterLow ? 0 : (first - kCheckedRegisterLow) / 4;
    const ULONG base = headerAt + 4 + kCheckedRegisterLow - first;
    const ULONG end = headerAt + 4 + 4 * count;
    NoteDataWordsLater(setup, headerAt);
    // Each step up to the packet's end (a step past the checked span is kStepsEnd, whose place lies past the end).
    for (ULONG r = CHECKED_SPAN.NextStep[from], at = base + 4 * r; at < end;
         r = CHECKED_SPAN.NextStep[r + 1], at = base + 4 * r) {
        const ADDRESS_STEP& step = ADDRESS_STEPS.Steps[r];
        if (step.Rare ? !RareStepAllowed(c, step, at, end, setup) : !AddressStepAllowed(c, step, at, setup, false))
            return false;
    }
    return true;
}

// A register packet to the display registers: aligned, wholly inside the writable block and clear of the scan-out
// pitch words, every address word covered. A flip start names its allocation by the entry's offset alone (no bit of
// the process's own inside the address) and leaves the whole frame the controller scans inside it. An overlay start's
// room and the overlay source words the packet writes are noted for the decision at the end of the run of display
// packets (OverlaySourcesInside).
bool DisplayRegistersAllowed(PATCH_CURSOR* c, ULONG header, ULONG headerAt, ULONG count, BUFFER_SETUP* setup) {
    if (!DisplayRegistersWritable(header, count))
        return false;
    const ULONG first = PacketRegister(header);
    const ULONG last = first + 4 * (count - 1);
    for (const DISPLAY_ADDRESS_ROW& row : DISPLAY_ADDRESS_REGISTERS) {
        if (row.Register < first || row.Register > last)
            continue;
        const ULONG at = headerAt + 4 * (1 + (row.Register - first) / 4);
        ADDRESS_WORD word{row.Class, row.Class, row.Memory};
        if (row.Kind == DISPLAY_ADDRESS_KIND::FlipStart) {
            word.Reach = FlipFrameBytes(c->View, row.Unit);
            word.OwnBits = FLIP_START_ADDRESS_BITS;
            if (word.Reach == 0)
                return false;
            if (!AddressCovered(c, at, word))
                return false;
            continue;
        }
        OVERLAY_SETUP& unit = setup->Overlay[row.Unit];
        bool tiled = false;
        if (!AddressCoveredInline(c, at, word, &unit.Room, &tiled))
            return false;
        unit.Start = true;
        unit.Tiled = tiled;
        setup->OverlayPending |= static_cast<uint8_t>(1u << row.Unit);
    }
    for (ULONG u = 0; u < 2; ++u) {
        const ULONG registers[OVERLAY_SOURCE_WORDS] = {OVERLAY_UNITS[u].Pitch, OVERLAY_UNITS[u].VerticalScale,
                                                       OVERLAY_UNITS[u].HorizontalScale};
        for (ULONG k = 0; k < OVERLAY_SOURCE_WORDS; ++k) {
            if (registers[k] < first || registers[k] > last)
                continue;
            OVERLAY_SETUP& unit = setup->Overlay[u];
            unit.Words[k] = LoadDword(c->Words + headerAt + 4 * (1 + (registers[k] - first) / 4));
            unit.WordSet = static_cast<uint8_t>(unit.WordSet | 1u << k);
            setup->OverlayPending |= static_cast<uint8_t>(1u << u);
        }
    }
    return true;
}

// The source words overlay unit u holds after this buffer's words so far: this buffer's where it wrote them, else
// those the buffers the intake accepted before left (the adapter's record). False when a word is not known.
bool OverlayWordsNow(const VIEW_EXTENSION* view, const OVERLAY_SETUP& unit, ULONG u,
                     ULONG (&words)[OVERLAY_SOURCE_WORDS]) {
    ULONG kept[OVERLAY_SOURCE_WORDS] = {};
    UCHAR known = 0;
    if (unit.WordSet != (1u << OVERLAY_SOURCE_WORDS) - 1) {
        HW_DEVICE_EXTENSION* hw = view ? view->HwDeviceExtension : nullptr;
        if (!hw)
            return false;
        KIRQL irql;
        KeAcquireSpinLock(&hw->OverlaySourceLock, &irql);
        std::memcpy(kept, hw->OverlaySourceWords[u], sizeof kept);
        known = hw->OverlaySourceKnown[u];
        KeReleaseSpinLock(&hw->OverlaySourceLock, irql);
    }
    for (ULONG k = 0; k < OVERLAY_SOURCE_WORDS; ++k) {
        if (unit.WordSet >> k & 1)
            words[k] = unit.Words[k];
        else if (known >> k & 1)
            words[k] = kept[k];
        else
            return false;
    }
    return true;
}

// The overlay units the run of display packets just ended wrote: each scans from a start this buffer set (a start
// left by a buffer before, perhaps another process's, is no start this buffer may give a source to), over the source
// its words now give, and all of it lies inside the allocation the start's entries name. Decided at the end of the
// run, as a source's start and its words come in packets of their own (the start first).
bool OverlaySourcesInside(const VIEW_EXTENSION* view, BUFFER_SETUP* setup) {
    for (ULONG u = 0; u < 2; ++u) {
        if (!(setup->OverlayPending >> u & 1))
            continue;
        const OVERLAY_SETUP& unit = setup->Overlay[u];
        ULONG words[OVERLAY_SOURCE_WORDS];
        if (!unit.Start || !OverlayWordsNow(view, unit, u, words))
            return false;
        if (OverlaySourceReach(words[0], words[1], words[2], unit.Tiled) > unit.Room)
            return false;
    }
    setup->OverlayPending = 0;
    return true;
}

// Keeps the overlay source words of an accepted buffer as the ones the units now hold.
void RecordOverlaySources(const VIEW_EXTENSION* view, const OVERLAY_SETUP (&overlay)[2]) {
    HW_DEVICE_EXTENSION* hw = view ? view->HwDeviceExtension : nullptr;
    if (!hw || (overlay[0].WordSet | overlay[1].WordSet) == 0)
        return;
    KIRQL irql;
    KeAcquireSpinLock(&hw->OverlaySourceLock, &irql);
    for (ULONG u = 0; u < 2; ++u)
        for (ULONG k = 0; k < OVERLAY_SOURCE_WORDS; ++k)
            if (overlay[u].WordSet >> k & 1) {
                hw->OverlaySourceWords[u][k] = overlay[u].Words[k];
                hw->OverlaySourceKnown[u] = static_cast<UCHAR>(hw->OverlaySourceKnown[u] | 1u << k);
            }
    KeReleaseSpinLock(&hw->OverlaySourceLock, irql);
}

// A polling fence to a slot the calling process holds from the fence escape.
bool FenceSlotHeld(const VIEW_EXTENSION* view, ULONG header) {
    if ((header & FENCE_COMMAND_TYPE_MASK) != FENCE_COMMAND_POLLING)
        return false;
    const ULONG slot = header & FENCE_COMMAND_SLOT_MASK;
    if (slot < FENCE_FIRST_USER_SLOT || slot >= FENCE_PAGE_SLOTS)
        return false;
    if (ReadAcquire(reinterpret_cast<const volatile LONG*>(&view->FenceSlotMap[slot])) != 1)
        return false;
    return view->FenceSlotOwner[slot] == PsGetCurrentProcessId();
}

// A register packet of `count` values: a display one by the display rule; an engine one must stay inside the
// engine window (a register field carried past 0xFFFC would reach the display registers) and passes on its range
// alone unless it reaches the registers the intake checks (one comparison: most packets of a buffer reach none).
inline bool RegisterPacketAllowed(PATCH_CURSOR* c, ULONG header, ULONG headerAt, ULONG count, BUFFER_SETUP* setup) {
    if (header & REGISTER_DISPLAY_WINDOW)
        return DisplayRegistersAllowed(c, header, headerAt, count, setup);
    if (!RegisterPacketInWindow(header, count))
        return false;
    const ULONG first = RegisterPacketFirst(header);
    const ULONG last = first + 4 * (count - 1);
    if (last < kCheckedRegisterLow || first > kCheckedRegisterHigh)
        return true;
    return CheckedRegistersAllowed(c, first, headerAt, count, setup);
}

// A 2D packet other than the surface copy: the destination (class 48) with the rectangle its position and size
// words give; a blit from memory also its source (class 46) with as many rows at the source's pitch. Every other
// word is data and carries no entry.
bool Engine2DAllowed(PATCH_CURSOR* c, const UCHAR* words, ULONG header, ULONG byteAt, ULONG packetWords) {
    auto word = [&](ULONG k) { return LoadDword(words + byteAt + 4 * k); };
    const ULONG sourceAt = Engine2DFixedWords(header);
    const ULONG pitchWord = word(2), position = word(sourceAt - 2), size = word(sourceAt - 1);
    const ULONG end = byteAt + 4 * packetWords;
    if (!AddressCovered(c, byteAt + 4,
                        {PATCH_KIND_BIT0_48, PATCH_KIND_BIT0_48, MEMORY_KIND_RULE::Written,
                         Engine2DSurfaceReach(pitchWord, position, size), true}))
        return false;
    if (!Engine2DBlitForm(header) || sourceAt >= packetWords || !(word(sourceAt) & ENGINE2D_MEMORY_SOURCE))
        return DataWordsClear(c, end);
    const ULONG sourceAddressAt = byteAt + 4 * (sourceAt + 1);
    return DataWordsClear(c, sourceAddressAt) &&
           AddressCovered(c, sourceAddressAt,
                          {PATCH_ADD_KIND_BITS, PATCH_ADD_KIND_BITS, MEMORY_KIND_RULE::Written,
                           Engine2DMemorySourceReach(word(sourceAt + 2), size, Engine2DBytesPerPixel(pitchWord))}) &&
           DataWordsClear(c, end);
}

// What a copy of the rectangle `size` between two surfaces reaches: the destination's rectangle at
// `destinationPoint` at its pitch word, and (when the raster operation reads the source) the source's at
// `sourcePoint` at its own, the engine reading a source pixel as wide as the destination's.
struct COPY_REACH {
    uint64_t Destination;
    uint64_t Source;
};
COPY_REACH CopyReach(ULONG header, ULONG destinationPitch, ULONG sourcePitch, ULONG sourcePoint, ULONG destinationPoint,
                     ULONG size) {
    COPY_REACH reach{Engine2DSurfaceReach(destinationPitch, destinationPoint, size), 0};
    if (Engine2DRopUsesSource(header)) {
        const ULONG wider = Engine2DBytesPerPixel(destinationPitch), narrower = Engine2DBytesPerPixel(sourcePitch);
        reach.Source = Engine2DSurfaceReach(sourcePitch, sourcePoint, size);
        if (reach.Source != 0 && wider > narrower)
            reach.Source += wider - narrower;
    }
    return reach;
}

// The surface copy: the destination (class 48) and the source (class 49), each with the rectangle at its own
// point and pitch word; every other word is data and carries no entry. Its surfaces are kept for a continuation.
bool SurfaceCopyAllowed(PATCH_CURSOR* c, const UCHAR* words, ULONG header, ULONG byteAt, ULONG packetWords,
                        BUFFER_SETUP* setup) {
    auto word = [&](ULONG k) { return LoadDword(words + byteAt + 4 * k); };
    const ULONG destinationPitch = word(2), sourcePitch = word(4);
    const ULONG size = word(packetWords - 1), destinationPoint = word(packetWords - 2);
    const ULONG sourcePoint = Engine2DRopUsesSource(header) ? word(packetWords - 3) : 0;
    const COPY_REACH reach = CopyReach(header, destinationPitch, sourcePitch, sourcePoint, destinationPoint, size);
    const ULONG sourceAt = byteAt + 4 * ENGINE2D_COPY_SOURCE_WORD;
    uint64_t destinationRoom = 0, sourceRoom = 0;
    if (!AddressCovered(c, byteAt + 4,
                        {PATCH_KIND_BIT0_48, PATCH_KIND_BIT0_48, MEMORY_KIND_RULE::Written, reach.Destination, true},
                        &destinationRoom) ||
        !DataWordsClear(c, sourceAt) ||
        !AddressCovered(c, sourceAt, {PATCH_KIND_BIT0_49, PATCH_KIND_BIT0_49, MEMORY_KIND_RULE::Written, reach.Source},
                        &sourceRoom) ||
        !DataWordsClear(c, byteAt + 4 * packetWords))
        return false;
    setup->CopyDestination = {true, true, destinationRoom, destinationPitch};
    setup->CopySource = {true, true, sourceRoom, sourcePitch};
    setup->Copy = true;
    setup->Registers = false;
    return true;
}

// A block copy's continuation: (source point, destination point, size) triplets, all data, on the surfaces the
// engine holds, which this buffer must have set up (BUFFER_SETUP); each triplet's rectangles stay inside them.
bool BlockCopyAllowed(const PATCH_CURSOR* c, const UCHAR* words, ULONG header, ULONG byteAt, ULONG packetWords,
                      const BUFFER_SETUP& setup) {
    if (!DataWordsClear(c, byteAt + 4 * packetWords))
        return false;
    const BLOCK_SURFACE destination =
        setup.Registers ? SurfaceOf(setup, kDestinationSlot, kDestinationPitchRow) : setup.CopyDestination;
    const BLOCK_SURFACE source = setup.Registers ? SurfaceOf(setup, kSourceSlot, kSourcePitchRow) : setup.CopySource;
    if (!setup.Registers && !setup.Copy)
        return false;
    if (!destination.Address || !destination.Pitch || !source.Address || !source.Pitch)
        return false;
    for (ULONG k = 1; k + ENGINE2D_TRIPLET_WORDS <= packetWords; k += ENGINE2D_TRIPLET_WORDS) {
        const ULONG at = byteAt + 4 * k;
        const COPY_REACH reach = CopyReach(header, destination.PitchWord, source.PitchWord, LoadDword(words + at),
                                           LoadDword(words + at + 4), LoadDword(words + at + 8));
        if (reach.Destination > destination.Room || reach.Source > source.Room)
            return false;
    }
    return true;
}

// A sub-picture blend (header, position, size, rows, the graphic's address, its pitch word): the rectangle at the
// position in the picture the engine holds, which this buffer set, and the graphic's rows inside its allocation.
bool SubpictureBlendAllowed(PATCH_CURSOR* c, const UCHAR* words, ULONG byteAt, const BUFFER_SETUP& setup) {
    auto word = [&](ULONG k) { return LoadDword(words + byteAt + 4 * k); };
    const ULONG position = word(1), size = word(2), rows = word(3), pitchWord = word(5);
    if (!setup.Registers && !setup.Copy)
        return false;
    const BLOCK_SURFACE picture =
        setup.Registers ? SurfaceOf(setup, kDestinationSlot, kDestinationPitchRow) : setup.CopyDestination;
    if (!picture.Address || !picture.Pitch || picture.Room == 0 ||
        SubpicturePictureReach(picture.PitchWord, position, size) > picture.Room)
        return false;
    return AddressCovered(c, byteAt + 4 * SUBPICTURE_BLEND_ADDRESS_WORD,
                          {PATCH_KEEP_LOW2_LAST, PATCH_KEEP_LOW2_LAST, MEMORY_KIND_RULE::KindField,
                           SubpictureGraphicReach(size, rows, pitchWord)});
}

// A macroblock command writes 16 x 16 pixels of the decoded target and reads the same place of both references, as
// the unit holds them: the three picture words and the picture register, each of which this buffer must have set
// (one left by a buffer before may name another process's memory), each picture word with entries naming a surface
// the unit decodes into at its allocation's start. The widths, height and place those words give lie inside every
// one of the three surfaces; each motion vector after the pattern word moves the read of both references, and the
// block it reads (with its interpolation, chroma too) lies inside each of them. `command` holds the command's words.
bool MacroblockInsidePictures(const BUFFER_SETUP& s, const UCHAR* command) {
    if (!DataWritten(s, kDecodePictureRow))
        return false;
    const ULONG place = LoadDword(command + 4 * MACROBLOCK_PLACE_WORD);
    const ULONG picture = DataOf(s, kDecodePictureRow);
    const ULONG column = place >> MACROBLOCK_COLUMN_SHIFT & MACROBLOCK_PLACE_MASK;
    const ULONG row = place >> MACROBLOCK_ROW_SHIFT & MACROBLOCK_PLACE_MASK;
    for (ULONG slot = kForwardPictureSlot; slot <= kDecodeTargetSlot; ++slot) {
        if (!AddressWritten(s, slot) ||
            !DecodeInside(s.Picture[slot - kForwardPictureSlot], s.AddressWord[slot], picture, column, row))
            return false;
    }
    const ULONG vectors = LoadDword(command + 4 * MACROBLOCK_PATTERN_WORD) >> MACROBLOCK_VECTOR_SHIFT;
    const UCHAR* vector = command + 4 * MACROBLOCK_FIXED_WORDS;
    for (ULONG index = 0; index < MACROBLOCK_VECTORS; ++index) {
        if (!(vectors >> index & 1))
            continue;
        const ULONG word = LoadDword(vector);
        vector += 4;
        for (ULONG slot = kForwardPictureSlot; slot <= kBackwardPictureSlot; ++slot) {
            if (!MacroblockVectorInside(s.Picture[slot - kForwardPictureSlot], s.AddressWord[slot], picture, place,
                                        index, word))
                return false;
        }
    }
    return true;
}

// A loop-filter control word filters the decoded target over the picture register's picture, one control entry for
// each of its macroblocks: the target's word and the picture register set by this buffer, inside the target.
bool LoopFilterInsideTarget(const BUFFER_SETUP& s, ULONG header) {
    return DataWritten(s, kDecodePictureRow) && AddressWritten(s, kDecodeTargetSlot) &&
           LoopFilterInside(s.Picture[kDecodeTargetSlot - kForwardPictureSlot], s.AddressWord[kDecodeTargetSlot],
                            DataOf(s, kDecodePictureRow), header >> LOOP_FILTER_COUNT_SHIFT & LOOP_FILTER_COUNT_MASK);
}

// The memory the macroblock decoder reads a residual or deblocking-control word's data in (class 59, whose word holds
// no memory-kind bit): the aperture once this buffer set the residual base (class 55, an aperture address), else
// local memory.
MEMORY_KIND_RULE ResidualKind(const BUFFER_SETUP& s) {
    return AddressWritten(s, kResidualBaseSlot) ? MEMORY_KIND_RULE::Aperture : MEMORY_KIND_RULE::Local;
}

// How far ahead of the packet walk the copy is asked into the first-level cache.
constexpr ULONG kWalkPrefetchBytes = 512;

// Steps over the run of engine register packets from dword `at` (of `dwords`) that reach no register the intake
// checks, as long as their headers lie before `limit` (the word of the cursor's next entry: no entry on them, none
// to step over before them), and returns where the run ends, for the walk to decide the packet there. Such packets
// pass on their range alone; an entry on one of their values refuses the buffer at the next header, as in the walk.
// Most packets of a buffer are such, in runs: this loop does only what they need.
inline ULONG PlainRegisterRun(const UCHAR* words, ULONG at, ULONG dwords, ULONG limit, ULONG pairEnd) {
    while (at < limit) {
        const ULONG header = LoadDword(words + 4 * at);
        if ((header & kEngineRegisterHeaderMask) != REGISTER_PACKET || 4 * at == pairEnd)
            break;
        const ULONG count = PacketCount(header);
        const ULONG first = RegisterPacketFirst(header);
        const ULONG last = first + 4 * (count - 1); // at most 0xFFFC + 4 * 1023: no wrap
        if (count >= dwords - at || last > REGISTER_WINDOW_LAST ||
            (last >= kCheckedRegisterLow && first <= kCheckedRegisterHigh))
            break;
        at += 1 + count;
    }
    return at;
}

// Walks the packets of the copy (`dwords` words at `words`) and decides every one by its kind. The patch entries
// are in PatchOffset order. True when the buffer may reach the engine; `overlay` then gets the overlay units as
// the buffer set them.
bool CommandStreamAllowed(const VIEW_EXTENSION* view, const UCHAR* words, ULONG dwords, PATCH_CURSOR* cursor,
                          OVERLAY_SETUP (&overlay)[2]) {
    ULONG at = 0;
    BUFFER_SETUP setup{};
    setup.PendingFrom = kNothingPending;
    while (at < dwords) {
        // The packet's words are read from the kernel copy; ParseCommandPacket sees only what is left.
        const ULONG byteAt = 4 * at;
        // Each header's place depends on the one before, so the walk waits on every load it misses: ask for the
        // copy's lines a little ahead (the packets lie in order; a hint past the end is ignored).
        _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(words) + byteAt + kWalkPrefetchBytes),
                     _MM_HINT_T0);
        const ULONG header = LoadDword(words + byteAt);
        // The end of a run of display packets that wrote an overlay unit: the unit's source decided.
        if (setup.OverlayPending &&
            (header & kEngineRegisterHeaderMask) != (REGISTER_PACKET | REGISTER_DISPLAY_WINDOW) &&
            !OverlaySourcesInside(view, &setup)) [[unlikely]]
            return false;
        // An engine register packet, nearly every packet of a buffer, with the cursor's next entry past its header
        // (nothing to step over, no entry on it) and no shifted pair's second word there: decided here with only
        // what it needs, as RegisterPacketAllowed decides it. Its length is its count; one outside the registers the
        // intake checks passes on its range alone. An entry on its plain values refuses the buffer at the next header.
        if ((header & kEngineRegisterHeaderMask) == REGISTER_PACKET && byteAt < cursor->NextOffset &&
            byteAt != cursor->PairEnd) [[likely]] {
            const ULONG count = PacketCount(header);
            if (count < dwords - at) {
                const ULONG first = RegisterPacketFirst(header);
                const ULONG last = first + 4 * (count - 1); // at most 0xFFFC + 4 * 1023: no wrap
                if (last > REGISTER_WINDOW_LAST)
                    return false;
                if (last >= kCheckedRegisterLow && first <= kCheckedRegisterHigh) {
                    if (!CheckedRegistersAllowed(cursor, first, byteAt, count, &setup))
                        return false;
                    at += 1 + count;
                    continue;
                }
                // The packets after a plain one are most often plain too.
                const ULONG entryAt = cursor->NextOffset / 4;
                at = PlainRegisterRun(words, at + 1 + count, dwords, entryAt < dwords ? entryAt : dwords,
                                      cursor->PairEnd);
                continue;
            }
        }
        if (!HeaderUntouched(cursor, byteAt))
            return false;
        // Register packets, nearly every packet of a buffer, are taken by their length here; the parser gives
        // the same kind and length for them and decides every other packet.
        if (header >> 28 == REGISTER_PACKET >> 28 && !(PacketRegister(header) & REGISTER_SYNC_BIT) &&
            PacketCount(header) < dwords - at) {
            const ULONG count = PacketCount(header);
            if (!RegisterPacketAllowed(cursor, header, byteAt, count, &setup))
                return false;
            at += 1 + count;
            continue;
        }
        const auto* packet = reinterpret_cast<const uint32_t*>(words + 4 * at);
        const COMMAND_PACKET p = ParseCommandPacket(packet, dwords - at);
        // What the packets below read of the buffer's set-up, with the data words of the register packets before
        // them noted.
        const BUFFER_SETUP& settled = SettledSetup(&setup, words, byteAt);
        switch (p.Kind) {
            case COMMAND_PACKET_KIND::Registers:
                // Written everywhere by the user-mode driver's state emission. Values pass as they are, except
                // that every address-carrying register needs its patch entry.
                if (!RegisterPacketAllowed(cursor, header, byteAt, p.Words - 1, &setup))
                    return false;
                break;
            case COMMAND_PACKET_KIND::Sync:
                // Pipeline syncs and waits. The sync form of the progress address register is no wait the
                // user-mode driver writes: refused.
                if (PacketRegister(header) == PROGRESS_SYNC_REGISTER)
                    return false;
                break;
            case COMMAND_PACKET_KIND::DrawVertices: // inline vertices: data only, fetched from the packet
                if (!DrawSurfacesSet(settled))
                    return false;
                break;
            case COMMAND_PACKET_KIND::Nop:           // padding
            case COMMAND_PACKET_KIND::SemaphoreWait: // holds the engine until its semaphore reaches a value
            case COMMAND_PACKET_KIND::Flush:         // flush words: no address
                break;
            case COMMAND_PACKET_KIND::DrawIndices: // inline indices: data, but the vertices come from the streams
                // The vertices an index names are the application's choice: the streams are bounded by their first
                // dword only.
                if (!StreamsSet(settled) || !DrawSurfacesSet(settled))
                    return false;
                break;
            case COMMAND_PACKET_KIND::DrawSequential: // draws vertices 0..count-1 from the streams
                if (!StreamsSet(settled) || !SequentialStreamsInside(settled, header & DRAW_COUNT_MASK) ||
                    !DrawSurfacesSet(settled))
                    return false;
                break;
            case COMMAND_PACKET_KIND::DrawIndexBuffer:
                // The index buffer's address word is the one command behind class 44; the engine reads the
                // header's count of indices from it, and the vertices from the streams.
                if (!StreamsSet(settled) || !DrawSurfacesSet(settled))
                    return false;
                if (!AddressCovered(cursor, byteAt + 4,
                                    {PATCH_SPLIT, PATCH_SPLIT, MEMORY_KIND_RULE::Written, IndexBufferBytes(header)}))
                    return false;
                break;
            case COMMAND_PACKET_KIND::Fence:
                // The user-mode driver's sync records and query markers: the polling form to a slot the process
                // holds. Slots 0 and 1 are the miniport's; the interrupt form is the miniport's alone.
                if (!FenceSlotHeld(view, header))
                    return false;
                break;
            case COMMAND_PACKET_KIND::DmaCopy: {
                // The resource engine's memory copies: both address words patched by classes 62 and 63, each
                // with the copy's whole length inside its allocation; the destination (the second) on one the
                // buffer declares it writes.
                const ADDRESS_WORD source{PATCH_ALIGNED16_FIRST, PATCH_ALIGNED16_LAST, MEMORY_KIND_RULE::Written,
                                          DmaCopyBytes(header)};
                ADDRESS_WORD destination = source;
                destination.DeclaredWrite = true;
                if (!AddressCovered(cursor, byteAt + 4, source) || !AddressCovered(cursor, byteAt + 8, destination))
                    return false;
                break;
            }
            case COMMAND_PACKET_KIND::Engine2D:
                // The resource engine's blits, tiled rows, fills and surface copies.
                if ((header & ENGINE2D_FORM_MASK) == ENGINE2D_FORM_SURFACE_COPY) {
                    if (!SurfaceCopyAllowed(cursor, words, header, byteAt, p.Words, &setup))
                        return false;
                } else if (!Engine2DAllowed(cursor, words, header, byteAt, p.Words)) {
                    return false;
                }
                break;
            case COMMAND_PACKET_KIND::Macroblock:
                // The decode passes' macroblock commands: the residual address word patched by class 59, with
                // the residual's size from the header; the type, place, pattern and vector words are data. The
                // pictures it writes and reads, its place in them and where its vectors move the reads, as this
                // buffer set them.
                if (!MacroblockInsidePictures(settled, words + byteAt))
                    return false;
                if (!AddressCovered(cursor, byteAt + 4 * MACROBLOCK_ADDRESS_WORD,
                                    {PATCH_DWORD_ADDRESS, PATCH_DWORD_ADDRESS, ResidualKind(settled),
                                     MacroblockResidualBytes(header)}))
                    return false;
                break;
            case COMMAND_PACKET_KIND::LoopFilter:
                // The loop-filter pass's control words: the deblocking-control address word patched by class 59,
                // with the control data's size from the header; the target it filters as this buffer set it.
                if (!LoopFilterInsideTarget(settled, header))
                    return false;
                if (!AddressCovered(cursor, byteAt + 4 * LOOP_FILTER_ADDRESS_WORD,
                                    {PATCH_DWORD_ADDRESS, PATCH_DWORD_ADDRESS, ResidualKind(settled),
                                     LoopFilterControlBytes(header)}))
                    return false;
                break;
            case COMMAND_PACKET_KIND::BlockCopy:
                // The resource engine's block copy and a surface copy's continuation: points and sizes only, on
                // surfaces this buffer set up before.
                if (!BlockCopyAllowed(cursor, words, header, byteAt, p.Words, settled))
                    return false;
                break;
            case COMMAND_PACKET_KIND::SubpictureBlend:
                // The video blit's palettised sub-picture: the graphic's address word patched by class 61, keeping
                // the memory kind the user-mode driver put in its low bits, with every row of the graphic inside its
                // allocation; the picture it is blended onto is the 2D destination the engine holds (register 0x2008
                // and its pitch word, or the last surface copy's), which this buffer must have set, with the blended
                // rectangle inside it.
                if (!SubpictureBlendAllowed(cursor, words, byteAt, settled))
                    return false;
                break;
            case COMMAND_PACKET_KIND::Dma:
                // DMA commands name any bus address and are written only by the miniport (and the
                // direct-hardware ring kick, never under runtime submission).
            case COMMAND_PACKET_KIND::ContextSlot:
                // The hardware context-slot restore: raw save addresses with no patch entry.
            case COMMAND_PACKET_KIND::Unknown:
                // No packet the user-mode driver writes.
            case COMMAND_PACKET_KIND::Truncated:
                // A packet whose words run past the end of the buffer.
                return false;
        }
        at += p.Words;
    }
    // The entries after the last address word, and the overlay units of a run of display packets that ends the buffer.
    if (!NoEntryBefore(cursor, 4 * dwords) || (setup.OverlayPending && !OverlaySourcesInside(view, &setup)))
        return false;
    std::memcpy(overlay, setup.Overlay, sizeof overlay);
    return true;
}
} // namespace

NTSTATUS DxgkDdiRender(HANDLE context, DXGKARG_RENDER* args) {
    auto* node = static_cast<DEVICE_NODE*>(context);
    if (!node || !args)
        return STATUS_INVALID_PARAMETER;
    // A length below the trailer would wrap, an unaligned one would misplace the trailer.
    if (args->CommandLength < CMDBUF_CHECK_TRAILER_BYTES || args->CommandLength % 4 != 0)
        return STATUS_ILLEGAL_INSTRUCTION;
    const ULONG length = args->CommandLength - CMDBUF_CHECK_TRAILER_BYTES;
    if (length == 0)
        return STATUS_ILLEGAL_INSTRUCTION;
    if (args->DmaSize <= length || !args->pDmaBuffer)
        return STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER;

    // One guarded read of the command buffer: the packets into the DMA buffer, folded into the check words as
    // they are copied (dword i into word i mod 3), then the trailer into locals and onto the fold. The caller's
    // buffer is never written, and the fold covers exactly the bytes that were copied.
    auto* dma = static_cast<UCHAR*>(args->pDmaBuffer);
    CMDBUF_CHECK_TRAILER trailer;
    const auto* command = static_cast<const UCHAR*>(args->pCommand);
    ULONG fold[3] = {0, 0, 0};
    if (!NT_SUCCESS(SafeCopyFromUserFolding(dma, command, length, fold)) ||
        !NT_SUCCESS(SafeCopyFromUser(&trailer, command + length, sizeof trailer)))
        return STATUS_PRIVILEGED_INSTRUCTION;
    for (ULONG k = 0; k < 3; ++k)
        fold[k] ^= trailer.Words[k];
    const ULONG dwords = length / 4;
    // Every fold must come back to the seed, or the buffer was changed after the user-mode driver sealed it.
    if (fold[0] != CMDBUF_CHECK_SEED || fold[1] != CMDBUF_CHECK_SEED || fold[2] != CMDBUF_CHECK_SEED)
        return STATUS_ILLEGAL_INSTRUCTION;

    // The private data must at least hold its header.
    auto* privateData = static_cast<DMA_PRIVATE_DATA*>(args->pDmaBufferPrivateData);
    if (!privateData || args->DmaBufferPrivateDataSize < DMA_PRIVATE_DATA_HEADER_BYTES)
        return STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER;
    PVOID start = dma;
    std::memcpy(reinterpret_cast<UCHAR*>(privateData) + offsetof(DMA_PRIVATE_DATA, DmaBufferVirtual), &start,
                sizeof start);
    ULONG privateUsed = DMA_PRIVATE_DATA_HEADER_BYTES;

    // The output patch list must take every input entry, and a non-empty list needs both lists.
    if (args->PatchLocationListOutSize < args->PatchLocationListInSize)
        return STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER;
    if (args->PatchLocationListInSize != 0 && (!args->pPatchLocationListIn || !args->pPatchLocationListOut))
        return STATUS_INVALID_PARAMETER;

    // The packets, decided kind by kind on the copy before anything is patched into it, with the patch list
    // walked beside them: every entry is checked on its copy in the output list, which user mode cannot reach.
    D3DDDI_PATCHLOCATIONLIST* const first = args->pPatchLocationListOut;
    const ULONG entries = args->PatchLocationListInSize;
    PATCH_CURSOR cursor{};
    cursor.In = args->pPatchLocationListIn;
    cursor.Out = first;
    cursor.Count = entries;
    cursor.Allocations = args->pAllocationList;
    cursor.AllocationCount = args->pAllocationList ? args->AllocationListSize : 0;
    cursor.KnownCount = 0;
    cursor.Device = node;
    cursor.View = node->Adapter;
    cursor.Family = node->Adapter ? node->Adapter->ChipFamily : 0;
    // The facts of the list entries the patch list may name, worked out once for the whole buffer.
    ALLOCATION_FACTS known[kKnownAllocations];
    cursor.Known = known;
    if (entries != 0 && args->pAllocationList) {
        const ULONG listed =
            args->AllocationListSize < kKnownAllocations ? args->AllocationListSize : kKnownAllocations;
        for (ULONG a = 0; a < listed; ++a)
            known[a] = FactsOf(args->pAllocationList[a], node, node->Adapter);
        cursor.KnownCount = listed;
    }
    cursor.Words = dma;
    cursor.Patched = dma;
    cursor.PrivateData = privateData;
    cursor.Length = length;
    cursor.LastWordAt = length - 4;
    cursor.PrivateUsed = privateUsed;
    cursor.PrivateSize = args->DmaBufferPrivateDataSize;
    cursor.Refusal = STATUS_SUCCESS;
    OVERLAY_SETUP overlay[2];
    if (!StartCursor(&cursor) || !CommandStreamAllowed(node->Adapter, dma, dwords, &cursor, overlay)) {
        RestorePatchedWords(&cursor, dma, command);
        return RefusalStatus(&cursor);
    }
    privateUsed = cursor.PrivateUsed;
    args->pPatchLocationListOut = first + entries;
    // The overlay source words the buffer leaves in the units, for the flips of later buffers.
    RecordOverlaySources(node->Adapter, overlay);

    // Advance the DMA buffer and its private data past what this call used.
    args->pDmaBuffer = dma + length;
    args->pDmaBufferPrivateData = reinterpret_cast<UCHAR*>(privateData) + privateUsed;
    return STATUS_SUCCESS;
}

NTSTATUS DxgkDdiPatch(HANDLE adapter, const DXGKARG_PATCH* args) {
    if (!adapter || !args)
        return STATUS_SUCCESS;
    if (args->Flags.Paging)
        return STATUS_SUCCESS;
    auto* view = static_cast<const VIEW_EXTENSION*>(adapter);
    auto* privateData = static_cast<DMA_PRIVATE_DATA*>(args->pDmaBufferPrivateData);
    if (privateData) {
        PVOID start = args->pDmaBuffer;
        std::memcpy(reinterpret_cast<UCHAR*>(privateData) + offsetof(DMA_PRIVATE_DATA, DmaBufferVirtual), &start,
                    sizeof start);
    }
    if (!args->pPatchLocationList || !args->pAllocationList || !args->pDmaBuffer)
        return STATUS_SUCCESS;
    // The entries were checked by DxgkDdiRender; only the list index is checked again, as the lists are
    // handed back by the graphics kernel.
    ULONG splitCounter = 0;
    for (ULONG n = 0; n < args->PatchLocationListSubmissionLength; ++n) {
        const ULONG at = args->PatchLocationListSubmissionStart + n;
        if (at < n || at >= args->PatchLocationListSize)
            break;
        const D3DDDI_PATCHLOCATIONLIST* entry = &args->pPatchLocationList[at];
        if (entry->AllocationIndex >= args->AllocationListSize)
            continue;
        const DXGK_ALLOCATIONLIST* listed = &args->pAllocationList[entry->AllocationIndex];
        ApplyPatchLocation(view, args->pDmaBuffer, privateData, &splitCounter, entry, listed);
        // A flip start (the only words of these classes): the controller scans this allocation once the buffer runs.
        if (entry->DriverId == PATCH_OR_LOW28_FIRST || entry->DriverId == PATCH_OR_LOW28_LAST) {
            const auto* opened = static_cast<const DEVICE_ALLOCATION*>(listed->hDeviceSpecificAllocation);
            NoteFlipPatched(view, entry->DriverId - PATCH_OR_LOW28_FIRST, opened ? opened->Allocation : nullptr,
                            entry->AllocationOffset);
        }
    }
    return STATUS_SUCCESS;
}
