// Draw-time choice of a vertex program's variant (slot 44) and the driver-constant request of a draw.
#include <cstring>

#include "UserModeDX/base/chip_traits_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/shader_entry.h"
#include "UserModeDX/shader/vs_binding.h"
#include "UserModeDX/shader/vs_constants.h"
#include "UserModeDX/shader/vs_fixup.h"
#include "UserModeDX/state/shader_support_services.h"
#include "UserModeDX/state/state_services.h"

namespace {

constexpr uint32_t kPretransformedInput = 0x8;           // compile-state flag byte: pre-transformed input
constexpr uint32_t kRelativeConstants = 0x1;             // program flags: a relative constant read
constexpr uint32_t kPatchReducedRequest = 0x10000;       // game-patch word 0L
constexpr uint32_t kPatchTypeConversion = 0x4;           // game-patch word 0H: type codes 25 and 27 converted
constexpr uint32_t kPatchGroupSix = 0x8;                 // game-patch word 0H
constexpr uint32_t kPatchDriverShaderGroup4 = 0x4000000; // game-patch word 2L
constexpr uint32_t kPatchShaderGroup4 = 0x2000;          // game-patch word 2L
constexpr uint32_t kPatchGroup7 = 0x10000 | 0x40000000;  // game-patch word 2L
constexpr uint32_t kPrimPointList = 1;
constexpr uint32_t kFillPoint = 1;

// Writes the handle even when the lookup fails. A nonzero programAbsent forces handle 0, which the
// rest of the code treats as the fixed-function program, so that case still looks up an entry and
// can return a program.
VS_PROGRAM* CurrentProgram(CONTEXT_3D* c, int32_t* handle) {
    *handle = c->programAbsent == 0 ? c->currentVertexShader : 0;
    VS_OBJECT_ENTRY* entry = FindVertexShaderEntry(c, *handle);
    return entry != nullptr ? entry->Program : nullptr;
}

// The key words of the draw and the mask they are compared under.
void CurrentKey(const CONTEXT_3D* c, int32_t handle, const VS_PROGRAM* program, const uint32_t** key,
                const uint32_t** mask) {
    *key = nullptr;
    *mask = nullptr;
    if (handle == 0) {
        // Both pointers stay null here. KeyMatches then reads the key as zeros under a full mask,
        // so a variant matches only if its whole key is zero.
        if (c->ffpsRecord == nullptr)
            return;
        const bool pretransformed =
            program->CompileState != nullptr && (program->CompileState->FlagByte & kPretransformedInput) != 0;
        *key = c->ffpsRecord->ffVertexKey;
        *mask = c->ffpsRecord->ffVertexKeyMask[pretransformed ? 1 : 0];
        return;
    }
    // Same fallback as above: without a draw state or compile state the comparison runs against a
    // zero key under a full mask.
    if (c->engineDrawState == nullptr || program->CompileState == nullptr)
        return;
    *key = c->engineDrawState->vsStateKey;
    *mask = program->CompileState->VariantKeyMask;
}

// Bits cleared in the mask don't take part. With a stored word 0x12, a draw word 0x13 and mask
// 0xFFFFFFFE, the difference 0x1 is masked away and the word matches. A KeyLength of 0 matches
// everything. Non-null key and mask arrays must hold at least KeyLength words.
bool KeyMatches(const VS_VARIANT* v, const uint32_t* key, const uint32_t* mask) {
    for (uint32_t i = 0; i < v->KeyLength; ++i) {
        const uint32_t m = mask != nullptr ? mask[i] : 0xFFFFFFFFu;
        const uint32_t k = key != nullptr ? key[i] : 0;
        if (((v->Key[i] ^ k) & m) != 0)
            return false;
    }
    return true;
}

// The declaration is known to fit, or its maps equal those recorded in the variant (its bit is set then).
bool DeclMatches(CONTEXT_3D* c, VS_VARIANT* v, VS_PROGRAM* program) {
    const uint32_t handle = c->currentDeclHandle;
    // The bit caches an earlier successful comparison for this declaration handle, so the map
    // rebuild and the loop below are skipped.
    if (TestVariantDeclBit(v, handle) != 0)
        return true;
    VS_COMPILE_STATE* state = program->CompileState;
    // With nothing to compare the variant is accepted, but the bit stays clear, so a later call
    // with a declaration present still does the full comparison.
    if (state == nullptr || c->currentDecl == nullptr)
        return true;
    // Refreshes the maps in the shared compile state for the current declaration. It has to run
    // before the loop, which would otherwise compare maps left from another declaration.
    MatchDeclToShaderInputs(c, state->DeclCount, state->Decl, c->currentDecl, state);
    const uint32_t n = state->DeclCount < VS_MAX_DCL ? state->DeclCount : VS_MAX_DCL;
    for (uint32_t d = 0; d < n; ++d) {
        const uint32_t r = state->Decl[d].Register;
        // The register indexes both maps, so a value beyond their slots is passed over instead of
        // being read out of range.
        if (r >= VS_USAGE_SLOTS)
            continue;
        if (state->InputMap[r] != v->DeclArea->InputMap[r] || state->TypeMap[r] != v->DeclArea->TypeMap[r])
            return false;
    }
    SetVariantDeclBit(v, handle);
    return true;
}

// Prepares a recycled record for StartVariant. Its links and Index stay, since it keeps its place
// in the list. For handle 0 the old key is left alone, because StartVariant copies the
// fixed-function key over it when there is a record to copy from.
void ResetVariant(VS_VARIANT* v, int32_t handle) {
    v->Flags &= ~VS_VARIANT_RESTRICTED;
    v->UseCount = 0;
    v->SavedRestrictions = 0;
    v->OutputSelect = VS_REMAP_IDENTITY;
    v->ComponentCode = VS_COMPONENT_CODE_NEW;
    if (handle != 0) {
        std::memset(v->DeclArea, 0, sizeof(*v->DeclArea));
        std::memset(v->Key, 0, 4u * v->KeyLength);
    }
}

// A fresh variant's remap and, for the fixed-function program, its key.
void StartVariant(CONTEXT_3D* c, VS_VARIANT* v, int32_t handle, const VS_PROGRAM* program) {
    // Only the fixed-function key is stored at this point. A shader variant's key stays zero until
    // RecordVariantState copies the draw's key into it.
    if (handle == 0) {
        v->OutputRemap[0] = VS_REMAP_IDENTITY;
        v->OutputRemap[1] = VS_REMAP_IDENTITY;
        if (c->ffpsRecord != nullptr && v->KeyLength != 0)
            std::memcpy(v->Key, c->ffpsRecord->ffVertexKey,
                        4u * (v->KeyLength < FFPS_VERTEX_KEY_WORDS ? v->KeyLength : FFPS_VERTEX_KEY_WORDS));
    } else if (program->CompileState != nullptr) {
        v->OutputRemap[0] = program->CompileState->OutputRemap[0];
        v->OutputRemap[1] = program->CompileState->OutputRemap[1];
    }
}

// Leaves v's own links and the program's ListHead untouched. The caller must relink v at once and
// must not pass the head without moving ListHead itself.
void Unlink(VS_VARIANT* v) {
    v->Prev->Next = v->Next;
    v->Next->Prev = v->Prev;
}

// On a circular list, inserting before the head means appending at the tail. With A, B and head A,
// inserting C gives B, C, A. The old predecessor must be updated through at->Prev before that
// field is overwritten, or the link from B to C would be lost.
void LinkBefore(VS_VARIANT* v, VS_VARIANT* at) {
    v->Next = at;
    v->Prev = at->Prev;
    at->Prev->Next = v;
    at->Prev = v;
}

// A new record like the first one: key, declaration and code areas inside it.
VS_VARIANT* NewVariant(const VS_PROGRAM* program) {
    // One allocation holds the record, then the declaration area, the code and the key, so the
    // inner pointers live exactly as long as the block and must not be freed on their own.
    const uint32_t bytes = VsVariantBytes(program->KeyLength);
    void* block = nullptr;
    if (AllocTagged(bytes, TAG_ENGINE_3D, &block) != 0 || block == nullptr)
        return nullptr;
    // Zeroing gives the flags, use count, key and declaration maps a defined start. Prev and Next
    // are null until the caller links the record, and the caller also assigns Index.
    std::memset(block, 0, bytes);
    auto* v = static_cast<VS_VARIANT*>(block);
    auto* raw = static_cast<uint8_t*>(block);
    v->DeclArea = reinterpret_cast<VS_VARIANT_DECL_AREA*>(raw + sizeof(VS_VARIANT));
    v->Code = reinterpret_cast<uint32_t*>(raw + sizeof(VS_VARIANT) + sizeof(VS_VARIANT_DECL_AREA));
    v->Key = reinterpret_cast<uint32_t*>(raw + VS_VARIANT_BYTES_BEFORE_KEY);
    v->KeyLength = program->KeyLength;
    v->Version = program->FirstVariant != nullptr ? program->FirstVariant->Version : 0;
    v->OutputSelect = VS_REMAP_IDENTITY;
    v->ComponentCode = VS_COMPONENT_CODE_NEW;
    return v;
}

uint32_t PopCount(uint32_t x) {
    uint32_t n = 0;
    // Clears the lowest set bit on each pass, so the loop runs once per set bit: 0x16 becomes
    // 0x14, 0x10, then 0, giving 3.
    for (; x != 0; x &= x - 1)
        ++n;
    return n;
}

} // namespace

// Picks the variant for the current draw and keeps the program's list in most-recently-used order.
// VS_SELECT_BUILD marks a first, new or recycled variant, VS_SELECT_REUSE one that was found.
// VS_SELECT_NO_MEMORY also covers a null argument, context or program, and *out is then null
// wherever out itself is valid.
uint32_t SelectVertexShaderVariant(HAL_CONTEXT* hal, VS_VARIANT** out) {
    if (out == nullptr)
        return VS_SELECT_NO_MEMORY;
    *out = nullptr;
    CONTEXT_3D* c = hal != nullptr ? hal->Current3D : nullptr;
    if (c == nullptr)
        return VS_SELECT_NO_MEMORY;
    int32_t handle = 0;
    VS_PROGRAM* program = CurrentProgram(c, &handle);
    if (program == nullptr || program->FirstVariant == nullptr)
        return VS_SELECT_NO_MEMORY;
    ENGINE_DRAW_STATE* ds = c->engineDrawState;
    VS_VARIANT* chosen = nullptr;
    uint32_t result = VS_SELECT_REUSE;
    bool foundAtHead = false;
    if (program->ListHead == nullptr) {
        // 1. The first variant becomes a list of one.
        chosen = program->FirstVariant;
        // Linking the record to itself makes the ring valid from the start, so Unlink and
        // LinkBefore need no null checks.
        chosen->Prev = chosen;
        chosen->Next = chosen;
        program->ListHead = chosen;
        program->VariantCount = 1;
        StartVariant(c, chosen, handle, program);
        result = VS_SELECT_BUILD;
    } else {
        // 2. Search only when something the variant depends on may have changed.
        const bool search = (c->vsShaderFlags & 0x4) != 0 || c->state.regDirtyList == nullptr ||
                            c->state.regDirtyList->count != 0 || ds == nullptr || ds->fetchProgramHandle != handle;
        if (!search) {
            // The head is the variant chosen by the previous selection, since step 5 moves it
            // there and library installs append at the tail. With no change reported it can be
            // taken without comparing.
            chosen = program->ListHead;
            foundAtHead = true;
        } else {
            // 3. The most recently used variant that fits the key and the declaration.
            const uint32_t* key = nullptr;
            const uint32_t* mask = nullptr;
            CurrentKey(c, handle, program, &key, &mask);
            VS_VARIANT* v = program->ListHead;
            do {
                // The cheap key test goes first. DeclMatches rewrites the compile state's maps and
                // may set a declaration bit, so it runs just for variants whose key already fits.
                if (KeyMatches(v, key, mask) && DeclMatches(c, v, program)) {
                    chosen = v;
                    break;
                }
                v = v->Next;
            } while (v != program->ListHead);
            foundAtHead = chosen == program->ListHead;
            if (chosen == nullptr) {
                // 4. A new variant below the limit, else the least recently used one.
                if (program->VariantCount < program->VariantLimit) {
                    chosen = NewVariant(program);
                    if (chosen == nullptr)
                        return VS_SELECT_NO_MEMORY;
                    // Index takes the count before the increment: the fourth variant gets Index 3
                    // and the count becomes 4.
                    chosen->Index = program->VariantCount++;
                    LinkBefore(chosen, program->ListHead);
                } else {
                    // The predecessor of the head is the tail, the variant that has gone longest
                    // without being chosen. In a list of one it is the head itself, and step 5
                    // then has nothing to move.
                    chosen = program->ListHead->Prev;
                    ResetVariant(chosen, handle);
                }
                StartVariant(c, chosen, handle, program);
                result = VS_SELECT_BUILD;
            }
        }
    }
    // 5. The chosen variant moves to the head.
    if (chosen != program->ListHead) {
        // Unlinking comes first, because LinkBefore overwrites the links that Unlink needs. For a
        // variant already at the tail the ring ends up unchanged and just ListHead moves.
        Unlink(chosen);
        LinkBefore(chosen, program->ListHead);
        program->ListHead = chosen;
    }
    // Refreshed on reuse as well, because the output selection belongs to the draw and is not part
    // of the key comparison.
    chosen->OutputSelect = c->outputSelectWord;
    if (handle < 0 && result == VS_SELECT_BUILD)
        chosen->ComponentCode = c->outputLayoutWord;
    // The flag survives only when the same program's head variant is taken again. A built variant,
    // one found further down the list or a changed handle clears it.
    if (ds != nullptr && handle == ds->fetchProgramHandle && foundAtHead && result == VS_SELECT_REUSE)
        chosen->Flags |= VS_VARIANT_AT_HEAD;
    else
        chosen->Flags &= ~VS_VARIANT_AT_HEAD;
    // ResetVariant zeroes this count, so a recycled variant starts again at 1.
    ++chosen->UseCount;
    *out = chosen;
    return result;
}

// The results go into the binding: RequestWord, UploadCount and UsedConstants. The return value is
// 0 on every path and tells the caller nothing about success.
uint32_t ComputeVsOutputControl(CONTEXT_3D* context, VS_BINDING_RECORD* binding) {
    if (context == nullptr || binding == nullptr)
        return 0;
    const HAL_CONTEXT* hal = context->owner;
    // Without an owner the patch words and application id read as 0, so none of the patch or
    // application cases below applies.
    const uint32_t patch0L = hal != nullptr ? hal->GamePatch[GAME_PATCH_0_LOW] : 0;
    const uint32_t patch0H = hal != nullptr ? hal->GamePatch[GAME_PATCH_0_HIGH] : 0;
    const uint32_t patch2L = hal != nullptr ? hal->GamePatch[GAME_PATCH_2_LOW] : 0;
    const uint32_t app = hal != nullptr ? hal->ApplicationId : 0;
    int32_t handle = 0;
    VS_PROGRAM* program = CurrentProgram(context, &handle);
    const VS_COMPILE_STATE* state = program != nullptr ? program->CompileState : nullptr;
    const bool relative = state != nullptr && (state->ProgramFlags & kRelativeConstants) != 0;
    // 1. The viewport, depth and point groups.
    uint32_t request = (patch0L & kPatchReducedRequest) != 0 && app != 247 && app != 248 ? 0x7 : 0xF;
    // 2. Point sizes for drawn points.
    const uint32_t prim = context->primitiveType;
    // Point lists count as points, and so do primitive types 4 to 6 when the fill mode draws them
    // as points.
    const bool points = prim == kPrimPointList || (binding->FillMode == kFillPoint && prim >= 4 && prim <= 6);
    if (points) {
        const bool writesSize = state != nullptr && (state->WrittenOutputs & VSW_POINT_SIZE) != 0;
        // A program that writes its own point size asks for 0x80, others for 0x8. The latter
        // changes the word only after the reduced request: 0x7 becomes 0xF, while 0xF already
        // holds the bit.
        request |= writesSize ? 0x80 : 0x8;
    }
    // 3. Converted element types.
    if (UmdChipTraits(context->chipType).PatchedTypeConversion && (patch0H & kPatchTypeConversion) != 0 &&
        state != nullptr && ContainsShortInputFormat(state) != 0)
        request |= 0x8;
    // 4. Group 4.
    const uint32_t group4Patch = handle < 0 ? kPatchDriverShaderGroup4 : kPatchShaderGroup4;
    if (binding->PointSprite != 0 || relative ||
        (hal != nullptr && hal->Kind != HAL_CONTEXT_KIND_SHARED && (patch2L & group4Patch) != 0))
        request |= 0x10;
    // 5. The further groups.
    if (binding->TextureSizeEnabled != 0)
        request |= 0x20;
    if ((patch0H & kPatchGroupSix) != 0)
        request |= 0x40;
    if (((app == 257 || app == 258) && (binding->ProfileMask & 0x80) != 0) || (patch2L & kPatchGroup7) != 0 ||
        (binding->ProfileMask & 0x10) != 0)
        request |= 0x80;
    if (binding->MatrixObject != 0)
        request |= 0x700;
    if (binding->ExtraRequest != 0) {
        // One bit for the extra groups; a count that would name a bit past 31 is not set.
        const uint32_t n = PopCount(binding->ExtraRequest);
        if (VS_EXTRA_GROUP_FIRST + n < 32)
            request |= 1u << (VS_EXTRA_GROUP_FIRST + n);
    }
    binding->RequestWord = request;
    // 6. The application constants to upload.
    const bool shaderActive = handle != 0;
    // A relative read picks its constant at run time, so the compile state's count can't bound it
    // and the full range is uploaded. The fixed-function case and a missing compile state do the
    // same.
    binding->UploadCount = !shaderActive || relative || state == nullptr ? VS_FLOAT_CONSTANTS : state->AppConstantCount;
    // Marks every constant as used, in step with the full upload count chosen above.
    if (relative || !shaderActive)
        std::memset(binding->UsedConstants, 0xFF, sizeof(binding->UsedConstants));
    else if (state != nullptr)
        std::memcpy(binding->UsedConstants, state->UsedConstants, sizeof(binding->UsedConstants));
    return 0;
}

// Stores in the variant what KeyMatches and DeclMatches later compare against, so a following draw
// with the same state finds it again.
void RecordVariantState(CONTEXT_3D* context, VS_VARIANT* variant, int32_t handle, VS_PROGRAM* program,
                        uint32_t declHandle) {
    if (context == nullptr || variant == nullptr || program == nullptr)
        return;
    // The program's maps for this declaration.
    VS_COMPILE_STATE* state = program->CompileState;
    if (state != nullptr && context->currentDecl != nullptr)
        MatchDeclToShaderInputs(context, state->DeclCount, state->Decl, context->currentDecl, state);
    // Negative handles get no bit here, so their first DeclMatches call compares the maps and sets
    // it on success.
    if (handle >= 0)
        SetVariantDeclBit(variant, declHandle);
    // The fixed-function key was already copied by StartVariant, and this program records no
    // declaration maps.
    if (handle == 0)
        return;
    if (context->engineDrawState != nullptr) {
        // The smaller length bounds the copy on both sides, the variant's key and the draw state's
        // key.
        const uint32_t n =
            variant->KeyLength < SHADER_VS_STATE_KEY_WORDS ? variant->KeyLength : SHADER_VS_STATE_KEY_WORDS;
        std::memcpy(variant->Key, context->engineDrawState->vsStateKey, 4u * n);
    }
    if (state != nullptr) {
        // These are the maps just rebuilt for the current declaration. Copying them before that
        // call would record another declaration's layout.
        std::memcpy(variant->DeclArea->InputMap, state->InputMap, VS_USAGE_SLOTS);
        std::memcpy(variant->DeclArea->TypeMap, state->TypeMap, VS_USAGE_SLOTS);
    }
    variant->DeclArea->DeclHandle = declHandle;
}

namespace {

constexpr uint32_t kFvfPositionMask = 0x400E; // position bits of an FVF word
constexpr uint32_t kFvfPretransformed = 0x4;  // those bits for pretransformed positions
constexpr uint32_t kLibraryInstrBytes = 8;    // two words per final instruction
constexpr uint32_t kLibraryTypeStride = 4;    // the type map keeps one byte every four

// Subtracting after the first test avoids the wrap that offset + bytes could suffer. With 100 data
// bytes, offset 90 and 16 bytes, 10 remain and the range is rejected. An offset past the end fails
// before the subtraction.
bool InsideData(uint32_t offset, uint64_t bytes, uint32_t dataBytes) {
    return offset <= dataBytes && dataBytes - offset >= bytes;
}

// The key of a library record is compared as the selection compares the draw's key: the fixed-function
// program's under the mask of its position kind, a shader's under its compile state's key mask.
const uint32_t* LibraryKeyMask(const CONTEXT_3D* c, int32_t handle, const VS_PROGRAM* program) {
    if (handle == 0) {
        if (c->ffpsRecord == nullptr)
            return nullptr;
        // The position kind comes from the FVF word here: 0x144 masked with 0x400E gives 0x4 and
        // selects mask 1, while 0x142 gives 0x2 and selects mask 0.
        const bool pretransformed = (c->ffpsRecord->vertexFvf & kFvfPositionMask) == kFvfPretransformed;
        return c->ffpsRecord->ffVertexKeyMask[pretransformed ? 1 : 0];
    }
    return program->CompileState != nullptr ? program->CompileState->VariantKeyMask : nullptr;
}

} // namespace

// Adds a prebuilt variant to a program's list without making it the current one. Returns 1 when it
// was added or an equal key is already present, and 0 when the record is rejected, the program is
// unavailable, the list is full or allocation fails. The bounds checks come before any change to
// the program.
uint32_t InstallLibraryVertexVariant(CONTEXT_3D* c, int32_t handle, const VS_LIBRARY_RECORD* record,
                                     const uint8_t* data, uint32_t dataBytes) {
    if (c == nullptr || record == nullptr || data == nullptr)
        return 0;
    const VS_LIBRARY_RECORD& L = *record;
    // The record comes from outside: its code and type map must lie inside the data and fit a variant.
    if (L.InstructionCount > VS_VARIANT_CODE_INSTRUCTIONS ||
        !InsideData(L.CodeOffset, uint64_t{L.InstructionCount} * kLibraryInstrBytes, dataBytes) ||
        (handle != 0 && !InsideData(L.TypeMapOffset, uint64_t{VS_USAGE_SLOTS} * kLibraryTypeStride, dataBytes)))
        return 0;
    if (InitVertexVariantList(c, handle) == 0)
        return 0;
    VS_OBJECT_ENTRY* entry = FindVertexShaderEntry(c, handle);
    VS_PROGRAM* program = entry != nullptr ? entry->Program : nullptr;
    if (program == nullptr || program->FirstVariant == nullptr)
        return 0;
    // A variant whose key equals the record's is the program already there.
    const uint32_t keyLength = program->KeyLength < VS_VARIANT_KEY_WORDS ? program->KeyLength : VS_VARIANT_KEY_WORDS;
    const uint32_t* mask = LibraryKeyMask(c, handle, program);
    VS_VARIANT* head = program->ListHead;
    if (head != nullptr) {
        VS_VARIANT* v = head;
        // The walk ends on returning to the head, and the count limits it as well, so it visits at
        // most VariantCount records when the list is not empty.
        uint32_t walked = 0;
        do {
            if (KeyMatches(v, L.Key, mask))
                return 1;
            v = v->Next;
        } while (v != head && ++walked < program->VariantCount);
    }
    // A new variant at the tail of the list, or the first variant while the list is unused.
    VS_VARIANT* v = nullptr;
    if (head == nullptr) {
        v = program->FirstVariant;
    } else {
        // A full list refuses the record. Unlike the selection, installing never recycles a
        // variant that draws may be using.
        if (program->VariantCount >= program->VariantLimit)
            return 0;
        v = NewVariant(program);
        if (v == nullptr)
            return 0;
    }
    // Both kinds of program start with the identity remap here, whereas StartVariant gives a
    // shader the remap from its compile state.
    v->OutputRemap[0] = VS_REMAP_IDENTITY;
    v->OutputRemap[1] = VS_REMAP_IDENTITY;
    v->OutputSelect = VS_REMAP_IDENTITY;
    v->ComponentCode = VS_COMPONENT_CODE_NEW;
    std::memcpy(v->Key, L.Key, 4u * keyLength);
    // The instruction count was checked against both the variant's code area and the data size,
    // which is what bounds this copy.
    std::memcpy(v->Code, data + L.CodeOffset, size_t{L.InstructionCount} * kLibraryInstrBytes);
    v->InstructionCount = L.InstructionCount;
    v->LastMain = L.LastMain;
    v->PositionIndex = L.PositionIndex;
    v->TexCoordCount = L.TexCoordCount;
    v->RemapCount = L.RemapCount;
    v->OutputControl = L.OutputControl;
    v->ControlWord = L.ControlWord;
    v->ProgramField = L.ProgramField;
    // The at-head flag describes a selection result, so a value stored in the record must not
    // carry over.
    v->Flags = L.Flags & ~VS_VARIANT_AT_HEAD;
    v->UseCount = 0;
    if (handle != 0) {
        std::memcpy(v->DeclArea->InputMap, L.InputMap, VS_USAGE_SLOTS);
        // Packs the spread-out type bytes into the variant's dense map: register 3 is read from
        // TypeMapOffset + 12.
        for (uint32_t r = 0; r < VS_USAGE_SLOTS; ++r)
            v->DeclArea->TypeMap[r] = data[L.TypeMapOffset + r * kLibraryTypeStride];
    }
    // The first variant needs the same self-linked ring that the selection would build. With
    // ListHead set, the next selection searches the list instead of starting this variant afresh.
    if (head == nullptr) {
        v->Prev = v;
        v->Next = v;
        v->Index = 0;
        program->ListHead = v;
        program->VariantCount = 1;
    } else {
        v->Index = program->VariantCount++;
        // Placing it before the head makes it the tail, so ListHead still names the last selected
        // variant. It is also the first candidate for recycling until a draw selects it.
        LinkBefore(v, head);
    }
    return 1;
}
