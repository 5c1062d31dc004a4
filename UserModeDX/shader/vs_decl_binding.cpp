// Declaration binding: the fetch tables of a declaration record, the input maps of compiled programs, the
// variant records of a program and the declaration and program delete slots.
#include <cstring>

#include "UserModeDX/base/chip_traits_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/shader_entry.h"
#include "UserModeDX/shader/vs_binding.h"
#include "UserModeDX/state/state_services.h"

namespace {

// Both sides of a usage comparison are masked, so 0x83 and 0x03 count as the same usage.
constexpr uint8_t kUsageMask = 0x7F;       // bit 7 of the usage byte is not compared
constexpr uint32_t kPatchFetchTable = 0x4; // game-patch word 0H: the first fetch-format table on chip type 9
// Tested in the context's vsOptionWord. When it is set, InitVertexVariantList gives the first
// variant a key of zero words.
constexpr uint32_t kOptionNoKeys = 0x4;

// Rows 0 to 19 and 44 to 59 are common; rows 20 to 43 differ between the two tables.
constexpr VS_FETCH_FORMAT_ROW Row(uint32_t code, uint32_t which) {
    uint8_t format = 0, size = 0;
    if (code <= 3) {
        size = static_cast<uint8_t>(code);
    } else if (code <= 7) {
        format = 3;
    } else if (code == 8) {
        format = 6;
    } else if (code == 9) {
        format = 7;
    } else if (code == 10 || code == 11) {
        format = 1;
        size = code == 11 ? 1 : 0;
    } else if (code <= 19) {
        format = 2;
    } else if (code <= 43) {
        // Code 22 gives (22 - 20) / 2 = 1, which is odd, so size class 1; code 24 gives 2 and size
        // class 0. Codes 36 to 43 have size class 0 in both tables and differ only in the format,
        // 3 or 8.
        format = code <= 35 ? (which == 0 ? 5 : 9) : (which == 0 ? 3 : 8);
        // Pairs alternate from row 20: two rows of class 0, two of class 1, up to row 35.
        size = code <= 35 && ((code - 20) / 2) % 2 == 1 ? 1 : 0;
    } else {
        // 44 to 59: pairs of rows 4/4/5/5/4/4/5/5 with size classes 0/1 alternating per pair.
        const uint32_t pair = (code - 44) / 2;
        // Code 50 is pair 3: 3 / 2 = 1 selects format 5, and 3 % 2 = 1 selects size class 1. Code
        // 52 is pair 4 and starts over with format 4, size class 0.
        format = (pair / 2) % 2 == 0 ? 4 : 5;
        size = static_cast<uint8_t>(pair % 2);
    }
    return VS_FETCH_FORMAT_ROW{static_cast<uint8_t>(code), format, size};
}

// A function cannot return a bare array, so the rows travel inside a local struct. Being
// constexpr, both tables are built at compile time and stay valid for the life of the module.
template <uint32_t Which> constexpr auto MakeTable() {
    struct TABLE {
        VS_FETCH_FORMAT_ROW Rows[VS_FETCH_FORMAT_ROWS];
    } t{};
    for (uint32_t i = 0; i < VS_FETCH_FORMAT_ROWS; ++i)
        t.Rows[i] = Row(i, Which);
    return t;
}

constexpr auto kFirstTable = MakeTable<0>();
constexpr auto kSecondTable = MakeTable<1>();

// Folds each handle past the bitmap, including a negative one cast to unsigned, onto
// VS_DECL_BITMAP_BITS. The set, clear and test functions treat that value as out of range and must
// check it before they index the bitmap.
uint32_t VariantBit(uint32_t handle) {
    return handle < VS_DECL_BITMAP_BITS ? handle : VS_DECL_BITMAP_BITS;
}

// Walks every variant of a program once: the circular list, or the first variant alone.
template <typename F> void ForEachVariant(VS_PROGRAM* program, F&& f) {
    if (program == nullptr)
        return;
    if (program->ListHead == nullptr) {
        if (program->FirstVariant != nullptr)
            f(program->FirstVariant);
        return;
    }
    VS_VARIANT* v = program->ListHead;
    do {
        // Next is read before f runs because FreeVertexVariants passes a callback that frees v.
        // The loop condition compares pointer values only and does not read the head, which may be
        // gone by then. A callback must leave ListHead itself unchanged.
        VS_VARIANT* next = v->Next;
        f(v);
        v = next;
    } while (v != nullptr && v != program->ListHead);
}

} // namespace

const VS_FETCH_FORMAT_ROW* FetchFormatTable(uint32_t which) {
    return which == 0 ? kFirstTable.Rows : kSecondTable.Rows;
}

// The first table needs both the chip trait and the game-patch bit; a null context counts as
// unpatched and gets the second table.
const VS_FETCH_FORMAT_ROW* SelectFetchFormatTable(const HAL_CONTEXT* context, uint32_t chipType) {
    const bool patch = context != nullptr && (context->GamePatch[GAME_PATCH_0_HIGH] & kPatchFetchTable) != 0;
    return FetchFormatTable(UmdChipTraits(chipType).PatchedFetchFormats && patch ? 0 : 1);
}

// Rebuilds the record's tables from its element list, so it can be run again on the same record.
// It returns 0 in each case, even for a null record, and CreateVertexDeclState hands that on as
// its success value.
uint32_t BuildVertexDeclTables(HAL_CONTEXT* context, VS_DECL_RECORD* record) {
    if (record == nullptr)
        return 0;
    const CONTEXT_3D* c = context != nullptr ? context->Current3D : nullptr;
    const VS_FETCH_FORMAT_ROW* table = SelectFetchFormatTable(context, c != nullptr ? c->chipType : 0);
    std::memset(record->UsageMap, 0, sizeof(record->UsageMap));
    std::memset(record->InputSlots, 0, sizeof(record->InputSlots));
    std::memset(record->FetchBytes, 0, sizeof(record->FetchBytes));
    // The element count is clamped so that neither the element array nor the per-element tables
    // are overrun.
    const uint32_t count =
        record->Decl.ElementCount < HW_DECL_MAX_ELEMENTS ? record->Decl.ElementCount : HW_DECL_MAX_ELEMENTS;
    // Running number of the real elements. Fillers do not advance it: real, filler, real receives
    // the numbers 0 and 1, and the filler's InputSlots entry stays 0 from the memset.
    uint8_t next = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const HW_DECL_ELEMENT& e = record->Decl.Elements[i];
        uint8_t size = 0, format = 0;
        if (e.IsFiller != 0) {
            // A filler stores its dword count minus one: 16 bytes give 3, 8 bytes give 1. Sizes up
            // to 4 are handled apart because 0 to 3 bytes would make the subtraction wrap.
            size = e.Size <= 4 ? 0 : static_cast<uint8_t>((e.Size / 4 - 1) & FETCH_DESC_DWORDS_MASK);
        } else {
            // A type code without a row fetches as format 0, size class 0 (never past the table).
            if (e.Format < VS_FETCH_FORMAT_ROWS) {
                size = table[e.Format].SizeClass;
                format = table[e.Format].Format;
            }
            record->InputSlots[i] = next;
            // Indexed by the element's own input slot, not by its position. If two elements name
            // the same slot, the later one wins; a slot that no element names reads 0, the same as
            // the first real element.
            if (e.InputSlot < VS_USAGE_SLOTS)
                record->UsageMap[e.InputSlot] = next;
            ++next;
        }
        record->FetchBytes[i] =
            static_cast<uint8_t>(size | (format << VS_FETCH_FORMAT_SHIFT) | (e.IsFiller != 0 ? FETCH_DESC_SKIP : 0));
    }
    // The end mark goes on the last element even if it is a filler. The guard keeps count - 1 from
    // wrapping on an empty declaration.
    if (count != 0)
        record->FetchBytes[count - 1] |= FETCH_DESC_LAST;
    // Four descriptor bytes share a dword, rounded up: 5 elements take 2 dwords.
    record->FetchDwordCount = (count + 3) / 4;
    return 0;
}

// Slot 10: the legacy link has nothing to do.
uint32_t LinkLegacyVertexShader(HAL_CONTEXT*, void*) {
    return 0;
}

// Slot 11: the declaration of the handle gets its fetch tables.
uint32_t CreateVertexDeclState(HAL_CONTEXT* context, void* args) {
    auto* create = static_cast<VS_DECL_CREATE_ARGS*>(args);
    CONTEXT_3D* c = context != nullptr ? context->Current3D : nullptr;
    if (c == nullptr || create == nullptr)
        return 1;
    const auto handle = static_cast<uint32_t>(create->Handle);
    // Declaration handles are odd, so an even one is rejected before the table is read. The cast
    // to unsigned turns a negative handle into a large number that the range check refuses.
    if ((handle & 1) == 0 || c->declTable == nullptr || handle >= c->declCount || c->declTable[handle] == nullptr)
        return 1;
    return BuildVertexDeclTables(context, c->declTable[handle]);
}

// Slot 20.
uint32_t DeleteLegacyVertexShaderNoOp(HAL_CONTEXT*, void*) {
    return 0;
}

// Links each declared shader register to the element with the same usage and usage index, then
// stores that element's running number and type code under the register. It needs InputSlots from
// BuildVertexDeclTables. The result is 1 whether or not anything matched.
uint32_t MatchDeclToShaderInputs(CONTEXT_3D*, uint32_t declCount, const VS_DECL_ENTRY* decl,
                                 const VS_DECL_RECORD* record, VS_COMPILE_STATE* state) {
    if (decl == nullptr || record == nullptr || state == nullptr)
        return 1;
    const uint32_t elements =
        record->Decl.ElementCount < HW_DECL_MAX_ELEMENTS ? record->Decl.ElementCount : HW_DECL_MAX_ELEMENTS;
    const uint32_t n = declCount < VS_MAX_DCL ? declCount : VS_MAX_DCL;
    for (uint32_t d = 0; d < n; ++d) {
        const uint32_t reg = decl[d].Register;
        if (reg >= VS_USAGE_SLOTS)
            continue;
        // Without a match, 0 and 0 are still stored, so a declared register does not keep values
        // from an earlier declaration.
        uint8_t slot = 0, type = 0;
        for (uint32_t k = 0; k < elements; ++k) {
            const HW_DECL_ELEMENT& e = record->Decl.Elements[k];
            if (e.IsFiller == 0 && (e.Usage & kUsageMask) == (decl[d].Usage & kUsageMask) &&
                e.UsageIndex == decl[d].UsageIndex) {
                slot = record->InputSlots[k];
                type = e.Format;
                // The first matching element wins.
                break;
            }
        }
        state->InputMap[reg] = slot;
        state->TypeMap[reg] = type;
    }
    return 1;
}

void MapLegacyDeclInputs(HAL_CONTEXT* context, const VS_DECL_RECORD* record, int32_t handle) {
    CONTEXT_3D* c = context != nullptr ? context->Current3D : nullptr;
    VS_OBJECT_ENTRY* entry = c != nullptr ? FindVertexShaderEntry(c, handle) : nullptr;
    if (entry == nullptr || entry->Program == nullptr || entry->Program->CompileState == nullptr || record == nullptr)
        return;
    VS_COMPILE_STATE* state = entry->Program->CompileState;
    // No usage matching here: the element's input slot is itself the register number, so UsageMap
    // already has the layout of InputMap. The whole input map is replaced, while TypeMap changes
    // only for slots that a real element names.
    std::memcpy(state->InputMap, record->UsageMap, VS_USAGE_SLOTS);
    const uint32_t elements =
        record->Decl.ElementCount < HW_DECL_MAX_ELEMENTS ? record->Decl.ElementCount : HW_DECL_MAX_ELEMENTS;
    for (uint32_t k = 0; k < elements; ++k) {
        const HW_DECL_ELEMENT& e = record->Decl.Elements[k];
        if (e.IsFiller == 0 && e.InputSlot < VS_USAGE_SLOTS)
            state->TypeMap[e.InputSlot] = e.Format;
    }
}

// ---- variants
uint32_t VsVariantBytes(uint32_t keyLength) {
    // The key is the tail of the block, so only its length varies the size; 10 key words add 40
    // bytes.
    return VS_VARIANT_BYTES_BEFORE_KEY + keyLength * 4;
}

void SetVariantDeclBit(VS_VARIANT* variant, uint32_t handle) {
    const uint32_t bit = VariantBit(handle);
    // Handle 13 lands in byte 1, mask 0x20. A handle beyond the bitmap is ignored without an
    // error, and TestVariantDeclBit then reports 0 for it.
    if (variant != nullptr && variant->DeclArea != nullptr && bit < VS_DECL_BITMAP_BITS)
        variant->DeclArea->Bitmap[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
}

void ClearVariantDeclBit(VS_VARIANT* variant, uint32_t handle) {
    const uint32_t bit = VariantBit(handle);
    if (variant != nullptr && variant->DeclArea != nullptr && bit < VS_DECL_BITMAP_BITS)
        variant->DeclArea->Bitmap[bit / 8] &= static_cast<uint8_t>(~(1u << (bit % 8)));
}

uint32_t TestVariantDeclBit(const VS_VARIANT* variant, uint32_t handle) {
    const uint32_t bit = VariantBit(handle);
    if (variant == nullptr || variant->DeclArea == nullptr || bit >= VS_DECL_BITMAP_BITS)
        return 0;
    return (variant->DeclArea->Bitmap[bit / 8] >> (bit % 8)) & 1u;
}

void FreeVertexVariants(VS_PROGRAM* program) {
    if (program == nullptr)
        return;
    // InitVertexVariantList places the declaration area, code and key in the variant's own
    // allocation, so these are not freed separately.
    ForEachVariant(program, [](VS_VARIANT* v) { FreeTagged(v); });
    // InitVertexVariantList does nothing while FirstVariant is set, so clearing it is what lets a
    // new first variant be made.
    program->FirstVariant = nullptr;
    program->ListHead = nullptr;
    program->VariantCount = 0;
}

// Gives a program its first, empty variant. It returns 1 also when there is nothing to do, such as
// no program or a variant already present; 0 means that the allocation failed, and the program is
// then unchanged.
uint32_t InitVertexVariantList(CONTEXT_3D* context, int32_t handle) {
    VS_OBJECT_ENTRY* entry = context != nullptr ? FindVertexShaderEntry(context, handle) : nullptr;
    VS_PROGRAM* program = entry != nullptr ? entry->Program : nullptr;
    if (program == nullptr || program->CannotRunOnHardware != 0 || program->FirstVariant != nullptr)
        return 1;
    const bool noKeys = (context->vsOptionWord & kOptionNoKeys) != 0;
    // The option bit overrides the handle: with it even handle 0 has no key. Otherwise handle 0
    // uses the fixed key length and other handles the shader one.
    const uint32_t keyLength = noKeys ? 0 : (handle == 0 ? VS_KEY_WORDS_FIXED : VS_VARIANT_KEY_WORDS);
    const uint16_t limit = handle == 0 || noKeys ? VS_VARIANT_LIMIT_FIXED : VS_VARIANT_LIMIT_SHADER;
    const uint32_t version = handle == 0 || program->CompileState == nullptr ? 0 : program->CompileState->VersionToken;
    void* block = nullptr;
    if (AllocTagged(VsVariantBytes(keyLength), TAG_ENGINE_3D, &block) != 0 || block == nullptr)
        return 0;
    std::memset(block, 0, VsVariantBytes(keyLength));
    auto* v = static_cast<VS_VARIANT*>(block);
    uint8_t* bytes = static_cast<uint8_t*>(block);
    // These pointers lead into the same block. The key starts at a fixed offset behind the code,
    // so its length does not move the other parts, and the size must come from VsVariantBytes with
    // the same key length.
    v->DeclArea = reinterpret_cast<VS_VARIANT_DECL_AREA*>(bytes + sizeof(VS_VARIANT));
    v->Code = reinterpret_cast<uint32_t*>(bytes + sizeof(VS_VARIANT) + sizeof(VS_VARIANT_DECL_AREA));
    v->Key = reinterpret_cast<uint32_t*>(bytes + VS_VARIANT_BYTES_BEFORE_KEY);
    v->KeyLength = keyLength;
    v->Version = version;
    v->OutputSelect = VS_REMAP_IDENTITY;
    v->ComponentCode = VS_COMPONENT_CODE_NEW;
    v->OutputRemap[0] = VS_REMAP_IDENTITY;
    v->OutputRemap[1] = VS_REMAP_IDENTITY;
    // The variant is a ring of one, but ListHead is not set and the count stays 0; ForEachVariant
    // reaches it through FirstVariant.
    v->Prev = v;
    v->Next = v;
    program->FirstVariant = v;
    program->KeyLength = keyLength;
    program->VariantLimit = limit;
    program->VariantCount = 0;
    context->vsVersionWord = version;
    return 1;
}

// Slot 21: the declaration's bit leaves every variant of every program (handle 0's program excluded).
uint32_t DeleteVertexDecl(HAL_CONTEXT* context, void* args) {
    auto* handleArgs = static_cast<SHADER_HANDLE_ARGS*>(args);
    CONTEXT_3D* c = context != nullptr ? context->Current3D : nullptr;
    if (c == nullptr || handleArgs == nullptr || c->vsTable == nullptr)
        return 0;
    if (context->Kind == HAL_CONTEXT_KIND_SHARED)
        return 0;
    const auto handle = static_cast<uint32_t>(handleArgs->Handle);
    // With 2 negative and 3 positive entries this visits -2, -1, 1 and 2. A bit left behind would
    // make TestVariantDeclBit still report the deleted handle as bound.
    for (int32_t h = -c->vsNegativeCount; h < c->vsPositiveCount; ++h) {
        if (h == 0)
            continue;
        VS_OBJECT_ENTRY* e = FindVertexShaderEntry(c, h);
        if (e != nullptr)
            ForEachVariant(e->Program, [handle](VS_VARIANT* v) { ClearVariantDeclBit(v, handle); });
    }
    return 0;
}

uint32_t DeleteVertexDeclSw(HAL_CONTEXT*, void*) {
    return 0;
}

namespace {

// Shared by both delete slots. It returns 1 if the handle has no program, unlike DeleteVertexDecl,
// which returns 0 when it finds nothing to do.
uint32_t DeleteProgram(HAL_CONTEXT* context, void* args) {
    auto* handleArgs = static_cast<SHADER_HANDLE_ARGS*>(args);
    CONTEXT_3D* c = context != nullptr ? context->Current3D : nullptr;
    if (c == nullptr || handleArgs == nullptr)
        return 1;
    VS_OBJECT_ENTRY* entry = FindVertexShaderEntry(c, handleArgs->Handle);
    if (entry == nullptr || entry->Program == nullptr)
        return 1;
    FreeVertexProgram(entry);
    FreeVertexSwRecord(entry);
    return 0;
}

} // namespace

// Slot 22: the program with its map block, compile state, packed DEF list, native code, variants and CPU
// program. The software path never makes the map block or native code; the same release covers both.
uint32_t DeleteVertexShaderCode(HAL_CONTEXT* context, void* args) {
    return DeleteProgram(context, args);
}

uint32_t DeleteVertexShaderCodeSw(HAL_CONTEXT* context, void* args) {
    return DeleteProgram(context, args);
}
