// Binding slots of the vertex side: the declaration (slot 14), the legacy declaration-or-FVF binding (slot 13)
// and the vertex shader (slot 15), and the draw-time fit of the declaration's fetch list to the shader's inputs.
#include <algorithm>
#include <cstring>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/shader_entry.h"
#include "UserModeDX/shader/vs_binding.h"
#include "UserModeDX/state/shader_support_services.h"
#include "UserModeDX/state/state_services.h"

namespace {

constexpr uint32_t kReselectProgram = 0x4;     // vsShaderFlags: the vertex program has to be chosen again
constexpr uint32_t kOptionNoFormatMarks = 0x4; // vsOptionWord: no variant keys and no format-change marks
constexpr uint32_t kFvfPositionBits = 0x400E;  // position bits of an FVF word
constexpr uint32_t kFvfPositionScreen = 0x4;   // those bits for screen-space positions (x, y, z, 1 / w)
constexpr uint32_t kFetchBlock = RegisterBlockOf(R_001C60_FETCH_DESCRIPTORS); // register block of the fetch words
constexpr uint32_t kDriverGroupsViewport = 0x3;                               // driver-constant groups 0 and 1
constexpr uint8_t kHighestUnknown = 0xFF;

bool IsPointOrLine(uint32_t primitiveType) {
    return primitiveType >= 1 && primitiveType <= 3;
}

// An FVF code's cached record, built on first use. 0, or 3 when the cache cannot give one.
uint32_t FvfRecord(HAL_CONTEXT* context, CONTEXT_3D* c, uint32_t fvf, VS_DECL_RECORD** out) {
    *out = nullptr;
    VS_DECL_RECORD* record = nullptr;
    const uint32_t built = LookupFvfDeclaration(context, fvf, &record, sizeof(VS_DECL_RECORD));
    if (built > 1 || record == nullptr)
        return HAL_NO_MEMORY;
    if (built == 0) {
        BuildVertexDeclFromFvf(c, record, fvf);
        BuildVertexDeclTables(context, record);
        record->Decl.DeclFlags |= HW_DECL_FLAG_BUILT;
    }
    *out = record;
    return 0;
}

// The context holds one FVF record at a time: the new one is counted before the old one is let go.
void HoldDecl(CONTEXT_3D* c, VS_DECL_RECORD* record) {
    if (c->heldFvfDecl == record)
        return;
    HoldFvfDeclaration(record);
    if (c->heldFvfDecl != nullptr)
        DropFvfDeclaration(c->heldFvfDecl);
    c->heldFvfDecl = record;
}

// The vertex-format words of the fixed-function record follow the declaration; states 141 and 162 when they
// change.
void TakeVertexFormat(CONTEXT_3D* c, const VS_DECL_RECORD* record) {
    FFPS_RECORD* ff = c->ffpsRecord;
    if (ff == nullptr)
        return;
    const uint32_t broken = (record->Decl.DeclFlags & HW_DECL_FLAG_SLOT_ORDER_BROKEN) != 0 ? 1 : 0;
    const uint32_t flags =
        (ff->vertexFormatFlags & ~FFPS_FORMAT_SLOT_ORDER_BROKEN) | (broken != 0 ? FFPS_FORMAT_SLOT_ORDER_BROKEN : 0);
    if (((record->Decl.FvfCode ^ ff->vertexFvf) & kFvfPositionBits) != 0)
        MarkStateDirty(c, RSID_DEPTH_SCALE_CONSTANTS);
    const bool changed = record->Decl.FvfCode != ff->vertexFvf || record->Decl.ExtraInputs != ff->vertexFvfExtra ||
                         flags != ff->vertexFormatFlags;
    if (changed && (c->vsOptionWord & kOptionNoFormatMarks) == 0) {
        ff->vertexFvf = record->Decl.FvfCode;
        ff->vertexFvfExtra = record->Decl.ExtraInputs;
        ff->vertexFormatFlags = flags;
        MarkStateDirty(c, RSID_VERTEX_DECL);
    } else {
        ff->vertexFormatFlags = flags;
    }
}

void MarkDeclChanged(CONTEXT_3D* c) {
    if (c->engineDrawState != nullptr)
        c->engineDrawState->flags |= SHADER_FLAG_DECL_CHANGED;
}

// The output layout word of a bound shader: its texture-format word, or for a CPU-only program the component
// counts of its output-format block.
void SetOutputLayout(CONTEXT_3D* c, int32_t handle) {
    VS_OBJECT_ENTRY* entry = FindVertexShaderEntry(c, handle);
    if (entry == nullptr)
        return;
    if (entry->Program != nullptr && entry->Program->CannotRunOnHardware == 0 &&
        entry->Program->CompileState != nullptr) {
        c->outputLayoutWord = entry->Program->CompileState->TexFormatWord;
        return;
    }
    if (entry->SwRecord != nullptr && entry->SwRecord->OutputFormat != nullptr) {
        const auto* block = reinterpret_cast<const uint8_t*>(entry->SwRecord->OutputFormat);
        uint32_t word = 0;
        for (uint32_t i = 0; i < 8; ++i)
            word |= (block[SWVP_FORMAT_COMPONENTS + i] & 0xFu) << (4 * i);
        c->outputLayoutWord = word;
    }
}

// The software vertex path is the one whose rows carry the software finishing step.
bool SoftwarePath(const CONTEXT_3D* c) {
    return c->ops != nullptr && c->ops->pfnFinalizeVertexShader == &FinalizeVertexShaderSw;
}

// The program's DEF, DEFB and DEFI values go into the context's constant files; only changed float registers
// are marked for upload.
void LoadProgramConstants(CONTEXT_3D* c, VS_PROGRAM* program) {
    VS_COMPILE_STATE* state = program->CompileState;
    if (state == nullptr)
        return;
    for (uint32_t k = 0; k < state->PackedDefCount && state->PackedDefValues != nullptr; ++k) {
        const uint32_t r = state->PackedDefRegisters[k];
        if (r >= VS_FLOAT_CONSTANTS)
            continue;
        const float* value = state->PackedDefValues + 4 * k;
        c->vsDefMask[r / 32] |= 1u << (r % 32);
        if (std::memcmp(c->vsFloatConstants[r], value, sizeof(c->vsFloatConstants[0])) != 0) {
            std::memcpy(c->vsFloatConstants[r], value, sizeof(c->vsFloatConstants[0]));
            c->constMaskVs[r / 32] |= 1u << (r % 32);
        }
    }
    for (const VS_DEFB_ENTRY& b : state->DefB) {
        if (b.Defined == 0 || b.Register >= VS_BOOL_CONSTANTS)
            continue;
        c->vsBoolConstants[b.Register] = b.Value;
        c->vsBoolDirty.dirtyMask |= 1u << b.Register;
    }
    for (const VS_DEFI_ENTRY& i : state->DefI) {
        if (i.Defined == 0 || i.Register >= VS_INT_CONSTANTS)
            continue;
        if (std::memcmp(c->vsIntConstants[i.Register], i.Value, sizeof(i.Value)) != 0) {
            std::memcpy(c->vsIntConstants[i.Register], i.Value, sizeof(i.Value));
            c->vsIntDirty.dirtyMask |= 1u << i.Register;
        }
        c->vsIntFlags |= 1u << i.Register;
    }
}

// No application's vertex shader runs for the draws (none bound, a driver shader or the generated fixed-function
// program, or a declaration of pretransformed positions that draws without one): what the readers of
// `fixedFunction` ask, kept wherever the binding changes.
void NoteFixedFunction(CONTEXT_3D* c) {
    c->fixedFunction = c->currentVertexShader > 0 && c->programAbsent == 0 ? 0 : 1;
}

} // namespace

void KeepVertexShaderDefConstants(CONTEXT_3D* c, uint32_t first, uint32_t count) {
    if (c == nullptr || first >= VS_FLOAT_CONSTANTS || SoftwarePath(c))
        return;
    const int32_t h = c->currentVertexShader;
    VS_OBJECT_ENTRY* entry = FindVertexShaderEntry(c, h);
    const VS_PROGRAM* program = entry != nullptr ? entry->Program : nullptr;
    // The programs whose constants the bind loads (BindVertexShader step 5).
    if (program == nullptr || program->CompileState == nullptr)
        return;
    const bool shared = c->owner != nullptr && c->owner->Kind == HAL_CONTEXT_KIND_SHARED;
    if (!shared && !(h >= 0 && program->CannotRunOnHardware == 0))
        return;
    const VS_COMPILE_STATE* state = program->CompileState;
    for (uint32_t k = 0; k < state->PackedDefCount && state->PackedDefValues != nullptr; ++k) {
        const uint32_t r = state->PackedDefRegisters[k];
        if (r < first || r - first >= count || r >= VS_FLOAT_CONSTANTS)
            continue;
        std::memcpy(c->vsFloatConstants[r], state->PackedDefValues + 4 * k, sizeof(c->vsFloatConstants[0]));
        c->constMaskVs[r / 32] |= 1u << (r % 32);
        c->vsDefMask[r / 32] |= 1u << (r % 32);
    }
}

// Slot 14.
namespace {
uint32_t BindVertexDeclSteps(HAL_CONTEXT* context, void* args) {
    auto* handleArgs = static_cast<SHADER_HANDLE_ARGS*>(args);
    CONTEXT_3D* c = context != nullptr ? context->Current3D : nullptr;
    if (c == nullptr || handleArgs == nullptr)
        return 1;
    c->vsShaderFlags |= kReselectProgram;
    const auto handle = static_cast<uint32_t>(handleArgs->Handle);
    if ((handle & 1) == 0) {
        VS_DECL_RECORD* record = nullptr;
        if (const uint32_t r = FvfRecord(context, c, handle, &record); r != 0)
            return r;
        HoldDecl(c, record);
        c->currentDecl = record;
    } else if (c->heldFvfDecl != nullptr) {
        DropFvfDeclaration(c->heldFvfDecl);
        c->heldFvfDecl = nullptr;
    }
    if (VS_DECL_RECORD* record = c->currentDecl; record != nullptr) {
        c->programAbsent = record->Decl.Pretransformed != 0 || c->currentVertexShader == 0 ? 1 : 0;
        TakeVertexFormat(c, record);
        MarkDeclChanged(c);
    }
    MarkStateDirty(c, RSID_STREAM_SOURCES);
    return 0;
}
} // namespace

uint32_t BindVertexDecl(HAL_CONTEXT* context, void* args) {
    const uint32_t r = BindVertexDeclSteps(context, args);
    if (context != nullptr && context->Current3D != nullptr)
        NoteFixedFunction(context->Current3D);
    return r;
}

// Slot 13: a declaration handle or an FVF code.
namespace {
uint32_t SetVertexShaderLegacySteps(HAL_CONTEXT* context, void* args) {
    auto* handleArgs = static_cast<SHADER_HANDLE_ARGS*>(args);
    CONTEXT_3D* c = context != nullptr ? context->Current3D : nullptr;
    if (c == nullptr || handleArgs == nullptr)
        return 1;
    const auto handle = static_cast<uint32_t>(handleArgs->Handle);
    int32_t shader = handleArgs->Handle;
    if ((handle & 1) == 0) {
        c->currentVertexShader = 0;
        c->programAbsent = 1;
        VS_DECL_RECORD* record = nullptr;
        if (handle != 0) {
            if (const uint32_t r = FvfRecord(context, c, handle, &record); r != 0)
                return r;
            // Only screen-space positions draw without a vertex program; untransformed ones take the generated
            // fixed-function program, as the same code bound as a declaration does. (The record is shared by
            // every binding of the code: marking it here would also strip the program from those.)
            record->Decl.Pretransformed = (handle & kFvfPositionBits) == kFvfPositionScreen ? 1 : 0;
            HoldDecl(c, record);
        }
        c->currentDeclHandle = handle;
        c->currentDecl = record;
        shader = 0;
    } else if (c->heldFvfDecl != nullptr) {
        DropFvfDeclaration(c->heldFvfDecl);
        c->heldFvfDecl = nullptr;
    }
    if (VS_DECL_RECORD* record = c->currentDecl; record != nullptr) {
        const bool declOnly = record->Decl.Pretransformed != 0;
        if (!declOnly) {
            const HW_VERTEX_DECL& d = record->Decl;
            for (uint32_t k = 0; k < d.ConstantCount && d.ConstantValues != nullptr && d.ConstantIndices != nullptr;
                 ++k) {
                const uint32_t r = d.ConstantIndices[k];
                if (r >= VS_FLOAT_CONSTANTS)
                    continue;
                std::memcpy(c->vsFloatConstants[r], d.ConstantValues + 4 * k, sizeof(c->vsFloatConstants[0]));
                c->constMaskVs[r / 32] |= 1u << (r % 32);
            }
        } else {
            shader = 0;
        }
        c->currentVertexShader = shader;
        // As a declaration binds: no program until one is bound (the generated one, for an FVF code).
        c->programAbsent = declOnly || shader == 0 ? 1 : 0;
        TakeVertexFormat(c, record);
        MarkDeclChanged(c);
    } else {
        shader = 0;
        c->currentVertexShader = 0;
        c->programAbsent = 1;
    }
    if (shader > 0)
        SetOutputLayout(c, shader);
    if (shader != 0 && SoftwarePath(c))
        return 0;
    return InitVertexVariantList(c, shader) == 0 ? HAL_NO_MEMORY : 0;
}
} // namespace

uint32_t SetVertexShaderLegacy(HAL_CONTEXT* context, void* args) {
    const uint32_t r = SetVertexShaderLegacySteps(context, args);
    if (context != nullptr && context->Current3D != nullptr)
        NoteFixedFunction(context->Current3D);
    return r;
}

// Slot 15.
namespace {
uint32_t BindVertexShaderSteps(HAL_CONTEXT* context, void* args) {
    auto* handleArgs = static_cast<SHADER_HANDLE_ARGS*>(args);
    CONTEXT_3D* c = context != nullptr ? context->Current3D : nullptr;
    if (c == nullptr || handleArgs == nullptr)
        return 1;
    const int32_t h = handleArgs->Handle;
    const int32_t o = c->currentVertexShader;
    // 1. Choose the program again when the kind of program changes.
    if ((h < 0 && o == 0) || (o != 0 && (h == 0 || (o >= 0 && h < 0))))
        c->vsShaderFlags |= kReselectProgram;
    // 2. The user clip planes are loaded in clip space for an application's shader and through the fixed-function
    // matrices otherwise: they are loaded again when the draw changes sides. Between a driver shader and the
    // others, also the point-or-line flag.
    if ((h < 0) != (o < 0) || (h > 0) != (o > 0))
        MarkStateDirty(c, RSID_CLIPPLANEENABLE);
    if ((h < 0) != (o < 0)) {
        if (ENGINE_DRAW_STATE* ds = c->engineDrawState; ds != nullptr) {
            const uint8_t flag = o < 0 && IsPointOrLine(c->primitiveType) ? 1 : 0;
            if (flag != ds->pointsOrLines)
                c->vsConstDirtyMask |= kDriverGroupsViewport;
            ds->pointsOrLines = flag;
        }
    }
    // 3. The current handle and its output layout. The registers the shader bound before defined with DEF take
    // the application's values back (a DEF value holds only while its shader is bound), except those the new
    // shader defines itself, which step 5 writes.
    uint32_t newDefs[VS_FLOAT_CONSTANTS / 32] = {};
    if (h > 0 && !SoftwarePath(c)) {
        VS_OBJECT_ENTRY* next = FindVertexShaderEntry(c, h);
        const VS_PROGRAM* program = next != nullptr ? next->Program : nullptr;
        const VS_COMPILE_STATE* state = program != nullptr ? program->CompileState : nullptr;
        if (state != nullptr && state->PackedDefValues != nullptr &&
            (context->Kind == HAL_CONTEXT_KIND_SHARED || program->CannotRunOnHardware == 0))
            for (uint32_t k = 0; k < state->PackedDefCount; ++k)
                if (const uint32_t r = state->PackedDefRegisters[k]; r < VS_FLOAT_CONSTANTS)
                    newDefs[r / 32] |= 1u << (r % 32);
    }
    for (uint32_t r = 0; r < VS_FLOAT_CONSTANTS; ++r) {
        if ((c->vsDefMask[r / 32] & ~newDefs[r / 32] & (1u << (r % 32))) == 0)
            continue;
        if (std::memcmp(c->vsFloatConstants[r], c->vsAppFloatConstants[r], sizeof(c->vsFloatConstants[0])) != 0) {
            std::memcpy(c->vsFloatConstants[r], c->vsAppFloatConstants[r], sizeof(c->vsFloatConstants[0]));
            c->constMaskVs[r / 32] |= 1u << (r % 32);
        }
    }
    std::fill(std::begin(c->vsDefMask), std::end(c->vsDefMask), 0u);
    c->currentVertexShader = h;
    if (h > 0)
        SetOutputLayout(c, h);
    // 4. The program-absent word. A declaration-only record leaves the fixed-function program without a new
    // variant; a shader bound under it still takes its constants and its first variant, which it needs as soon
    // as a declaration with a program is set.
    if (const VS_DECL_RECORD* record = c->currentDecl; record != nullptr) {
        if (record->Decl.Pretransformed != 0) {
            c->programAbsent = 1;
            if (h == 0)
                return 0;
        } else if (h == 0) {
            c->programAbsent = 1;
            return InitVertexVariantList(c, 0) == 0 ? HAL_NO_MEMORY : 0;
        } else {
            c->programAbsent = 0;
        }
    }
    if (h == 0)
        return InitVertexVariantList(c, 0) == 0 ? HAL_NO_MEMORY : 0;
    // 5. The program's own constants.
    if (SoftwarePath(c))
        return 0;
    VS_OBJECT_ENTRY* entry = FindVertexShaderEntry(c, h);
    VS_PROGRAM* program = entry != nullptr ? entry->Program : nullptr;
    if (program != nullptr &&
        (context->Kind == HAL_CONTEXT_KIND_SHARED || (h >= 0 && program->CannotRunOnHardware == 0)))
        LoadProgramConstants(c, program);
    // 6. Its first variant.
    return InitVertexVariantList(c, h) == 0 ? HAL_NO_MEMORY : 0;
}
} // namespace

uint32_t BindVertexShader(HAL_CONTEXT* context, void* args) {
    const uint32_t r = BindVertexShaderSteps(context, args);
    if (context != nullptr && context->Current3D != nullptr)
        NoteFixedFunction(context->Current3D);
    return r;
}

uint32_t MapVertexShaderInputs(CONTEXT_3D* context, VS_COMPILE_STATE* state, uint32_t force) {
    if (context == nullptr || state == nullptr || context->currentDecl == nullptr)
        return 0;
    const VS_DECL_RECORD* record = context->currentDecl;
    VS_OBJECT_ENTRY* entry = FindVertexShaderEntry(context, context->currentVertexShader);
    const VS_PROGRAM* program = entry != nullptr ? entry->Program : nullptr;
    const ENGINE_DRAW_STATE* ds = context->engineDrawState;
    // 1. The input map again when anything it depends on changed.
    if (state->HighestInputSlot == kHighestUnknown || force != 0 ||
        (program != nullptr && program->DeclarationId != context->currentDeclHandle) ||
        (ds != nullptr && ds->fetchProgramHandle != context->currentVertexShader)) {
        MatchDeclToShaderInputs(context, state->DeclCount, state->Decl, record, state);
        uint8_t highest = 0;
        for (uint32_t r = 0; r < 16; ++r)
            if ((state->InputUsed & (1u << r)) != 0 && state->InputMap[r] > highest)
                highest = state->InputMap[r];
        state->HighestInputSlot = highest;
    }
    // 2. Every input the declaration gives is fetched.
    const uint32_t elements =
        record->Decl.ElementCount < HW_DECL_MAX_ELEMENTS ? record->Decl.ElementCount : HW_DECL_MAX_ELEMENTS;
    uint32_t inputs = 0;
    for (uint32_t k = 0; k < elements; ++k)
        if (record->Decl.Elements[k].IsFiller == 0)
            ++inputs;
    const uint32_t highest = state->HighestInputSlot;
    if (highest + 1 >= inputs)
        return 0;
    // 3. The fetch list ends at the highest used input.
    uint8_t bytes[HW_DECL_MAX_ELEMENTS];
    std::memcpy(bytes, record->FetchBytes, sizeof bytes);
    if (elements != 0)
        bytes[elements - 1] &= static_cast<uint8_t>(~FETCH_DESC_LAST);
    uint32_t last = 0, fetched = 0, counted = 0;
    for (uint32_t k = 0; k < elements; ++k) {
        fetched += (bytes[k] & FETCH_DESC_DWORDS_MASK) + 1u;
        if ((bytes[k] & FETCH_DESC_SKIP) == 0) {
            if (record->InputSlots[k] == highest) {
                last = k;
                ++counted;
                break;
            }
            ++counted;
        }
    }
    bytes[last] |= FETCH_DESC_LAST;
    uint32_t* words = context->state.regImage->words;
    words[IMG_REG_1A00] = W_001A00_ELEMENTS(words[IMG_REG_1A00], counted - 1);
    const uint32_t fetchWords = (last + 4) / 4;
    std::memcpy(&words[kHwRegBlocks[kFetchBlock].firstIndex], bytes, 4 * fetchWords);
    MarkRegisterBlockDirty(context, kFetchBlock, 0, fetchWords);
    if (context->engineDrawState != nullptr)
        context->engineDrawState->flags |= SHADER_FLAG_FETCH_ADJUSTED;
    // 4. The dwords of each vertex after the last fetched input.
    const uint32_t stream = record->Decl.Elements[0].Stream < CONTEXT3D_STREAMS ? record->Decl.Elements[0].Stream : 0;
    return ((context->streams[stream].stride / 4) - fetched) & 0xFFu;
}
