// The shader entry points: handle tables, token copies, current bindings and the forwards to the 3D
// engine's shader slots.
#include "UserModeDX/shader/shader_entry.h"

#include <cstring>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/ps_compiler.h"
#include "UserModeDX/shader/vs_binding.h"
#include "UserModeDX/shader/vs_compiler.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/swvp/swvp_services.h"

namespace {

// Vertex entry calls check the handle and argument record, update the tables and bindings of
// Current3D, and pass the same record on to a function slot in its ops row, which
// FillShaderOpsSlots fills. A vertex create prepares its record or token copy before it calls its
// slot; a vertex delete calls the slot first and frees afterwards, so the slot can still find the
// object. Declarations sit at odd handles in declTable, shaders at signed handles around vsTable,
// and a legacy handle is looked up in both. The token copy kept at create feeds the CPU program
// that HalSetVertexShaderFunc builds when software processing is forced. The pixel calls only
// forward.
uint32_t EntrySetting(const HAL_CONTEXT* context, uint32_t index) {
    return context->Settings != nullptr ? context->Settings[index] : 0;
}

// A missing context and a context without a 3D part both come back as null, so callers need a
// single test.
CONTEXT_3D* Current(HAL_CONTEXT* context) {
    return context != nullptr ? context->Current3D : nullptr;
}

// The caller picks the slot by member pointer and chooses what a missing one means: creates and
// binds pass 4, so they fail, while deletes and the pixel constant call pass 0, so the absence
// does not count as an error.
uint32_t CallArgsSlot(HAL_CONTEXT* context, SHADER_ARGS_OP CONTEXT_3D_OPS::*slot, void* args, uint32_t absent) {
    CONTEXT_3D* c = Current(context);
    if (c == nullptr || c->ops == nullptr || c->ops->*slot == nullptr)
        return absent;
    return (c->ops->*slot)(context, args);
}

// A declaration handle that names an element of the array (odd and below its length).
VS_DECL_RECORD** DeclSlot(CONTEXT_3D* c, uint32_t handle) {
    // Even values are FVF codes and have no element. A negative handle arrives here as a large
    // unsigned number, for example -1 as 0xFFFFFFFF, and fails the length test.
    if ((handle & 1) == 0 || c->declTable == nullptr || handle >= c->declCount)
        return nullptr;
    return &c->declTable[handle];
}

// True while a handle holds no record: a create on it that is refused then leaves none behind (the device
// layer gives the handle number back, and a record kept for it would outlive the declaration it never held).
bool DeclSlotEmpty(const CONTEXT_3D* c, uint32_t handle) {
    return c->declTable == nullptr || handle >= c->declCount || c->declTable[handle] == nullptr;
}

// The draw side reads the current declaration's hardware layout: it follows the current record, and never
// outlives it.
void FollowCurrentDecl(CONTEXT_3D* c) {
    // currentHwDecl points into the record itself, so this has to run after each change of
    // currentDecl and before the old record's memory is reused.
    c->currentHwDecl = c->currentDecl != nullptr ? &c->currentDecl->Decl : nullptr;
}

// Pointer and size are cleared together, so a later release of the same entry does not free the
// block twice and a reader never pairs a size with a missing copy.
void FreeTokenCopy(VS_OBJECT_ENTRY* entry) {
    FreeTagged(entry->TokenCopy);
    entry->TokenCopy = nullptr;
    entry->TokenCopySize = 0;
}

} // namespace

// One block holds both sides: vsTable points at the entry of handle 0, and the block itself starts
// vsNegativeCount entries below it. Growth moves everything to a new block, so an entry pointer
// taken before this call must be looked up again after it.
uint32_t GrowVertexShaderTable(CONTEXT_3D* c, int32_t handle) {
    if (handle >= VS_HANDLE_LIMIT || handle <= -VS_HANDLE_LIMIT)
        return 1;
    const int64_t positive = c->vsPositiveCount;
    const int64_t negative = c->vsNegativeCount;
    int64_t growth = 0;
    const bool positiveSide = handle >= 0;
    if (positiveSide) {
        if (handle < positive)
            return 0;
        // The side at least doubles, which keeps reallocations rare. With 32 positive entries,
        // handle 40 needs 9 more and gets 32, making 64; handle 100 needs 69, which is more than
        // 32, so the side becomes 101.
        growth = handle - positive + 1;
        if (positive > growth)
            growth = positive;
    } else {
        // The handle is widened before it is negated. This test is one stricter than on the
        // positive side: with a count of 32, handles -1 to -31 count as covered, and -32 already
        // makes the side grow to 64.
        const int64_t wanted = -static_cast<int64_t>(handle);
        if (wanted < negative)
            return 0;
        growth = wanted - negative + 1;
        if (negative > growth)
            growth = negative;
    }
    // The sums are done in 64 bits because the allocator takes a 32-bit byte size and the counts
    // are stored as int32_t; both limits have to be tested before the casts below.
    const int64_t total = positive + negative + growth;
    const int64_t side = (positiveSide ? positive : negative) + growth;
    if (side > INT32_MAX || total * static_cast<int64_t>(sizeof(VS_OBJECT_ENTRY)) > UINT32_MAX)
        return 1;
    void* block = nullptr;
    if (AllocTagged(static_cast<uint32_t>(total * sizeof(VS_OBJECT_ENTRY)), TAG_ENGINE_3D, &block) != 0)
        return 3;
    auto* entries = static_cast<VS_OBJECT_ENTRY*>(block);
    // The start of the old block, not vsTable, is what must be copied from and freed, since
    // vsTable points inside the block.
    VS_OBJECT_ENTRY* oldBase = c->vsTable != nullptr ? c->vsTable - negative : nullptr;
    const size_t oldCount = static_cast<size_t>(positive + negative);
    // New negative entries belong at the low end, so the old ones move up by the growth. With 32
    // entries a side and a negative growth of 32, handle 0 moves from index 32 to index 64.
    // Positive growth adds at the high end and moves nothing.
    VS_OBJECT_ENTRY* destination = positiveSide ? entries : entries + growth;
    if (oldBase != nullptr && oldCount != 0)
        std::memcpy(destination, oldBase, oldCount * sizeof(VS_OBJECT_ENTRY));
    if (positiveSide)
        c->vsPositiveCount = static_cast<int32_t>(side);
    else
        c->vsNegativeCount = static_cast<int32_t>(side);
    // This relies on the count updated just above: the new negative count is the index of handle 0
    // in the new block.
    c->vsTable = entries + c->vsNegativeCount;
    FreeTagged(oldBase);
    return 0;
}

// Only four slots depend on softwarePath: vertex shader create and finalize, and the deletes of
// declarations and of shader code. The others are the same for both kinds of row.
void FillShaderOpsSlots(CONTEXT_3D_OPS* row, uint32_t softwarePath) {
    row->pfnLinkLegacyVertexShader = LinkLegacyVertexShader;
    row->pfnCreateVertexShaderDecl = CreateVertexDeclState;
    row->pfnCreateVertexShaderFunc = softwarePath != 0 ? CompileVertexShaderSw : CompileVertexShader;
    row->pfnSetVertexShaderLegacy = SetVertexShaderLegacy;
    row->pfnSetVertexShaderDecl = BindVertexDecl;
    row->pfnSetVertexShaderFunc = BindVertexShader;
    row->pfnFinalizeVertexShader = softwarePath != 0 ? FinalizeVertexShaderSw : FinalizeVertexShader;
    row->pfnCreatePixelShader = CompilePixelShader;
    row->pfnSetPixelShader = BindPixelShader;
    row->pfnDeleteLegacyVertexShader = DeleteLegacyVertexShaderNoOp;
    row->pfnDeleteVertexShaderDecl = softwarePath != 0 ? DeleteVertexDeclSw : DeleteVertexDecl;
    row->pfnDeleteVertexShaderFunc = softwarePath != 0 ? DeleteVertexShaderCodeSw : DeleteVertexShaderCode;
    row->pfnDeletePixelShader = DeletePixelShader;
    // These two slots are untyped pointers, so a caller must cast them back to the exact function
    // signature before calling; the compiler will not notice a mismatch if a signature changes.
    row->pfnMarkFinalPixelRecord = reinterpret_cast<void*>(&MarkFinalPixelRecord);
    row->pfnAllocPixelTempRegister = reinterpret_cast<void*>(&AllocPixelTempRegister);
    row->pfnLayoutSwVertexOutput = LayoutSwVertexOutput;
    row->pfnSetPixelShaderConst = SetPixelShaderConstNoOp;
    row->pfnGetPixelStageCount = GetPixelStageCount;
    row->pfnSelectVertexShaderVariant = SelectVertexShaderVariant;
    row->pfnBuildFfVertexProgram = BuildFfVertexProgram;
}

uint32_t HalCreateVertexShaderDecl(HAL_CONTEXT* context, VS_DECL_CREATE_ARGS* args) {
    CONTEXT_3D* c = Current(context);
    if (c == nullptr || args == nullptr)
        return 1;
    const auto handle = static_cast<uint32_t>(args->Handle);
    // This has to be read before GetVertexDeclSlot, which can put a record in the slot and so hide
    // that the handle was empty.
    const bool fresh = DeclSlotEmpty(c, handle);
    VS_DECL_RECORD* record = nullptr;
    if (const uint32_t r = GetVertexDeclSlot(c, handle, &record); r != 0)
        return r;
    if (record == nullptr)
        return 1;
    const uint32_t built =
        context->Kind == HAL_CONTEXT_KIND_SHARED
            ? BuildVertexDeclFromElementsFixedFunction(context, args->Elements, args->ElementCount, record)
            : BuildVertexDeclFromElements(context, args->Elements, args->ElementCount, record);
    // The slot runs only once the elements have been accepted, and any builder refusal is reported
    // as 1. On failure the record is released only if this call introduced it; a handle that was
    // already occupied keeps its record.
    const uint32_t result = built != 0 ? 1 : CallArgsSlot(context, &CONTEXT_3D_OPS::pfnCreateVertexShaderDecl, args, 4);
    if (result != 0 && fresh)
        ReleaseVertexDeclSlot(c, handle);
    return result;
}

uint32_t HalCreateVertexShaderFunc(HAL_CONTEXT* context, SHADER_CREATE_ARGS* args) {
    CONTEXT_3D* c = Current(context);
    if (c == nullptr || args == nullptr || args->Tokens == nullptr || args->ByteSize == 0)
        return 1;
    // Growing comes before the lookup because it can move the table and leave an older entry
    // pointer dangling.
    if (const uint32_t r = GrowVertexShaderTable(c, args->Handle); r != 0)
        return r;
    VS_OBJECT_ENTRY* entry = FindVertexShaderEntry(c, args->Handle);
    if (entry == nullptr)
        return 1;
    // A create over a handle that still holds a program releases it first.
    if (entry->Program != nullptr || entry->SwRecord != nullptr) {
        // Force is set to 1 so that the release goes through whatever the state of the entry. The
        // slot runs before the two frees, while the entry still holds its program.
        SHADER_HANDLE_ARGS release{args->Handle, 1};
        CallArgsSlot(context, &CONTEXT_3D_OPS::pfnDeleteVertexShaderFunc, &release, 0);
        FreeVertexProgram(entry);
        FreeVertexSwRecord(entry);
    }
    // Any copy left from before is replaced by one of the new stream's size.
    FreeTokenCopy(entry);
    void* block = nullptr;
    if (AllocTagged(args->ByteSize, TAG_ENGINE_3D, &block) != 0)
        return 3;
    entry->TokenCopy = static_cast<uint32_t*>(block);
    entry->TokenCopySize = args->ByteSize;
    // The copy lets the entry outlive the caller's token buffer: a later bind may still have to
    // build the CPU program from it.
    std::memcpy(entry->TokenCopy, args->Tokens, args->ByteSize);
    const uint32_t r = CallArgsSlot(context, &CONTEXT_3D_OPS::pfnCreateVertexShaderFunc, args, 4);
    // A refused shader keeps no tokens, so a later bind cannot build a CPU program from a stream
    // that the compiler turned down.
    if (r != 0)
        FreeTokenCopy(entry);
    return r;
}

uint32_t HalSetVertexShaderDecl(HAL_CONTEXT* context, SHADER_HANDLE_ARGS* args) {
    CONTEXT_3D* c = Current(context);
    if (c == nullptr || args == nullptr)
        return 1;
    const auto handle = static_cast<uint32_t>(args->Handle);
    VS_DECL_RECORD** slot = nullptr;
    if ((handle & 1) != 0) {
        slot = DeclSlot(c, handle);
        if (slot == nullptr)
            return 1;
    }
    // The previous record is remembered so that the end of the function can tell a real change
    // from binding the same declaration again.
    VS_DECL_RECORD* before = c->currentDecl;
    c->currentDeclHandle = handle;
    // For an even handle the current record is left as it is here, and the slot decides what
    // becomes current. For an odd handle the record is already in place when the slot runs.
    if (slot != nullptr)
        c->currentDecl = *slot;
    const uint32_t r = CallArgsSlot(context, &CONTEXT_3D_OPS::pfnSetVertexShaderDecl, args, 4);
    FollowCurrentDecl(c);
    VS_DECL_RECORD* after = c->currentDecl;
    // A newly current record loses its prepared mark, so the software path has to prepare it
    // again; binding the same record twice keeps the mark. The comparison comes after the slot
    // call because the slot may change the current record too.
    if (after != nullptr && after != before)
        after->Decl.DeclFlags &= static_cast<uint8_t>(~HW_DECL_FLAG_SW_PREPARED);
    return r;
}

uint32_t HalSetVertexShaderFunc(HAL_CONTEXT* context, SHADER_HANDLE_ARGS* args) {
    CONTEXT_3D* c = Current(context);
    if (c == nullptr || args == nullptr)
        return 1;
    VS_OBJECT_ENTRY* entry = FindVertexShaderEntry(c, args->Handle);
    if (entry == nullptr)
        return 1;
    VS_SW_RECORD* record = entry->SwRecord;
    // The CPU program is prepared only when the setting forces it, and never for handle 0, the
    // fixed-function program.
    if (EntrySetting(context, DS_VKTDW_ForceSWTLPath) != 0 && args->Handle != 0 && record != nullptr) {
        // The program is built at the first bind and Compiled keeps later binds from repeating it.
        // The flag is set only after the program, its information and the format block are all
        // there, so a bind that failed earlier tries again next time.
        if (record->Compiled == 0) {
            if (entry->TokenCopy == nullptr)
                return 4;
            const uint32_t mask = EntrySetting(context, DS_VKTDW_SwCull) != 0 ? 7 : 1;
            if (SwvpCreateProgram(c->swvpContext, &record->Program, entry->TokenCopy, entry->TokenCopySize, mask,
                                  record->CodeSize) != 0)
                return 4;
            SWVP_PROGRAM_INFO* info = nullptr;
            if (SwvpGetProgramInfo(record->Program, &info) != 0 || info == nullptr) {
                SwvpDestroyProgram(&record->Program);
                return 4;
            }
            // The format block belongs to the record and is allocated once; an attempt that finds
            // one already there uses it again.
            if (record->OutputFormat == nullptr) {
                void* block = nullptr;
                if (AllocTagged(SWVP_OUTPUT_FORMAT_BYTES, TAG_ENGINE_3D, &block) != 0) {
                    SwvpDestroyProgram(&record->Program);
                    return 3;
                }
                record->OutputFormat = static_cast<SWVP_OUTPUT_FORMAT*>(block);
            }
            record->VariantMask |= mask;
            record->Compiled = 1;
            // The layout step receives the program information and the format block, so it has to
            // run before the block is handed to the program below.
            if (c->ops != nullptr && c->ops->pfnLayoutSwVertexOutput != nullptr) {
                SW_VERTEX_LAYOUT_REQUEST layout{entry, info, record->OutputFormat};
                c->ops->pfnLayoutSwVertexOutput(context, &layout);
            }
            SwvpSetOutputFormat(record->Program, record->OutputFormat);
        }
        // From here on the work is repeated at every software bind, not just the first, because
        // another shader or the application may have written the same constant registers in
        // between.
        SwvpApplyProgramConstants(record->Program);
        const SWVP_CONST_DEFS* defs = nullptr;
        if (SwvpGetProgramConstantDefs(record->Program, &defs) == 0 && defs != nullptr) {
            // The lists come from another subsystem: every count and register is bounded here.
            for (uint32_t k = 0; k < defs->FloatCount && k < 256; ++k) {
                const SWVP_FLOAT_DEF& d = defs->Float[k];
                // A definition whose register lies past the array is skipped, and the rest of the
                // list is still applied.
                if (d.Register < VS_FLOAT_CONSTANTS)
                    std::memcpy(c->vsFloatConstants[d.Register], d.Value, sizeof(c->vsFloatConstants[0]));
            }
            for (uint32_t k = 0; k < defs->IntCount && k < 16; ++k) {
                const SWVP_INT_DEF& d = defs->Int[k];
                if (d.Register < VS_INT_CONSTANTS)
                    std::memcpy(c->vsIntConstants[d.Register], &d, sizeof(c->vsIntConstants[0]));
            }
            for (uint32_t k = 0; k < defs->BoolCount && k < 16; ++k) {
                const SWVP_BOOL_DEF& d = defs->Bool[k];
                if (d.Register < VS_BOOL_CONSTANTS)
                    c->vsBoolConstants[d.Register] = d.Value;
            }
        }
    }
    // The slot is called on the software path as well: the CPU program is prepared in addition to
    // the normal bind, not in place of it.
    return CallArgsSlot(context, &CONTEXT_3D_OPS::pfnSetVertexShaderFunc, args, 4);
}

uint32_t HalSetVertexShaderLegacy(HAL_CONTEXT* context, SHADER_HANDLE_ARGS* args) {
    CONTEXT_3D* c = Current(context);
    if (c == nullptr || args == nullptr)
        return 1;
    const auto handle = static_cast<uint32_t>(args->Handle);
    // Handle 0 clears both the declaration and the shader. An odd handle selects a declaration
    // record, and any other even value is an FVF code that is left to the slot.
    if (handle == 0) {
        c->currentDeclHandle = 0;
        c->currentDecl = nullptr;
        c->currentVertexShader = 0;
    } else if ((handle & 1) != 0) {
        VS_DECL_RECORD** slot = DeclSlot(c, handle);
        if (slot == nullptr)
            return 1;
        c->currentDecl = *slot;
    }
    const uint32_t r = CallArgsSlot(context, &CONTEXT_3D_OPS::pfnSetVertexShaderLegacy, args, 4);
    FollowCurrentDecl(c);
    return r;
}

uint32_t HalDeleteVertexShaderDecl(HAL_CONTEXT* context, SHADER_HANDLE_ARGS* args) {
    CONTEXT_3D* c = Current(context);
    if (c == nullptr || args == nullptr)
        return 1;
    const auto handle = static_cast<uint32_t>(args->Handle);
    if ((handle & 1) == 0)
        return 0; // an FVF code: nothing to delete
    VS_DECL_RECORD** slot = DeclSlot(c, handle);
    if (slot == nullptr)
        return 1;
    // The slot is told while the record is still in the table, so that it can read it; its result
    // is not used.
    CallArgsSlot(context, &CONTEXT_3D_OPS::pfnDeleteVertexShaderDecl, args, 0);
    VS_DECL_RECORD* record = *slot;
    if (record == nullptr)
        return 1;
    // A record that is still bound is unbound before it is freed, and currentHwDecl is cleared
    // with it, since it points into the same memory.
    if (c->currentDecl == record) {
        c->currentDecl = nullptr;
        FollowCurrentDecl(c);
    }
    // The two constant arrays are reached only through the record, so they have to go before it.
    FreeTagged(record->Decl.ConstantValues);
    FreeTagged(record->Decl.ConstantIndices);
    FreeTagged(record);
    *slot = nullptr;
    return 0;
}

uint32_t HalDeleteVertexShaderFunc(HAL_CONTEXT* context, SHADER_HANDLE_ARGS* args) {
    CONTEXT_3D* c = Current(context);
    if (c == nullptr || args == nullptr)
        return 1;
    VS_OBJECT_ENTRY* entry = FindVertexShaderEntry(c, args->Handle);
    if (entry == nullptr)
        return 1;
    // Without Force, an entry whose InUse is 0 is treated like an unknown handle. Teardown and
    // replacement set Force to get past this test.
    if (args->Force == 0 && entry->InUse == 0)
        return 1;
    CallArgsSlot(context, &CONTEXT_3D_OPS::pfnDeleteVertexShaderFunc, args, 0);
    FreeTokenCopy(entry);
    return 0;
}

uint32_t HalCreateVertexShaderLegacy(HAL_CONTEXT* context, SHADER_CREATE_ARGS* args) {
    CONTEXT_3D* c = Current(context);
    if (c == nullptr || args == nullptr || args->DeclTokens == nullptr)
        return 1;
    const auto handle = static_cast<uint32_t>(args->Handle);
    const bool fresh = DeclSlotEmpty(c, handle);
    VS_DECL_RECORD* record = nullptr;
    if (const uint32_t r = GetVertexDeclSlot(c, handle, &record); r != 0)
        return r;
    if (record == nullptr)
        return 1;
    const uint32_t declarationOnly = args->Tokens == nullptr ? 1 : 0;
    // Without shader tokens the create is a declaration alone, and the builder is told so by the
    // last argument.
    uint32_t declared = BuildShaderVertexDecl(context, args->DeclTokens, record, declarationOnly);
    // The declaration slot gets a SHADER_CREATE_ARGS here but a VS_DECL_CREATE_ARGS from
    // HalCreateVertexShaderDecl. Handle, the first field, is the only one the two records share,
    // so code in that slot must not read further without knowing which create called it.
    if (declared == 0)
        declared = CallArgsSlot(context, &CONTEXT_3D_OPS::pfnCreateVertexShaderDecl, args, 4);
    if (declared != 0) {
        if (fresh)
            ReleaseVertexDeclSlot(c, handle);
        return declared;
    }
    if (args->Tokens != nullptr) {
        if (const uint32_t r = HalCreateVertexShaderFunc(context, args); r != 0)
            return r;
        // Linking comes last because it needs both halves, the declaration and the compiled
        // shader, under the same handle.
        if (const uint32_t r = CallArgsSlot(context, &CONTEXT_3D_OPS::pfnLinkLegacyVertexShader, args, 4); r != 0)
            return r;
    }
    return 0;
}

uint32_t HalDeleteVertexShaderLegacy(HAL_CONTEXT* context, SHADER_HANDLE_ARGS* args) {
    CONTEXT_3D* c = Current(context);
    if (c == nullptr || args == nullptr)
        return 1;
    VS_DECL_RECORD** slot = DeclSlot(c, static_cast<uint32_t>(args->Handle));
    // The declaration has to be examined before it is deleted, because Pretransformed is read from
    // its record. Only a pretransformed declaration skips the shader delete; a handle without a
    // record still goes through it.
    if (slot == nullptr || *slot == nullptr || (*slot)->Decl.Pretransformed == 0)
        HalDeleteVertexShaderFunc(context, args);
    HalDeleteVertexShaderDecl(context, args);
    CallArgsSlot(context, &CONTEXT_3D_OPS::pfnDeleteLegacyVertexShader, args, 0);
    return 0;
}

uint32_t HalCreatePixelShader(HAL_CONTEXT* context, SHADER_CREATE_ARGS* args) {
    return CallArgsSlot(context, &CONTEXT_3D_OPS::pfnCreatePixelShader, args, 4);
}

uint32_t HalSetPixelShader(HAL_CONTEXT* context, void* args) {
    return CallArgsSlot(context, &CONTEXT_3D_OPS::pfnSetPixelShader, args, 4);
}

uint32_t HalGetPixelStageCount(HAL_CONTEXT* context) {
    CONTEXT_3D* c = Current(context);
    if (c == nullptr || c->ops == nullptr || c->ops->pfnGetPixelStageCount == nullptr)
        return 0;
    // This slot takes the context alone, so it cannot go through CallArgsSlot; a missing slot
    // gives a count of 0.
    return c->ops->pfnGetPixelStageCount(context);
}

uint32_t HalSetPixelShaderConst(HAL_CONTEXT* context, void* args) {
    return CallArgsSlot(context, &CONTEXT_3D_OPS::pfnSetPixelShaderConst, args, 0);
}

uint32_t HalDeletePixelShader(HAL_CONTEXT* context, void* args) {
    CallArgsSlot(context, &CONTEXT_3D_OPS::pfnDeletePixelShader, args, 0);
    return 0;
}

void ReleaseVertexShaderObjects(HAL_CONTEXT* context) {
    CONTEXT_3D* c = Current(context);
    if (c == nullptr)
        return;
    SHADER_HANDLE_ARGS fixedFunction{0, 1};
    HalDeleteVertexShaderFunc(context, &fixedFunction);
    // Declarations exist only at odd handles, hence the start at 1 and the step of 2.
    for (uint32_t handle = 1; c->declTable != nullptr && handle < c->declCount; handle += 2) {
        if (c->declTable[handle] == nullptr)
            continue;
        SHADER_HANDLE_ARGS decl{static_cast<int32_t>(handle), 1};
        HalDeleteVertexShaderDecl(context, &decl);
    }
    if (c->vsTable == nullptr)
        return;
    // The walk covers both sides of the table: with 32 negative and 64 positive entries it runs
    // from -32 to 63. Handle 0 is met again here and is released a second time only if something
    // is still attached to it.
    for (int32_t h = -c->vsNegativeCount; h < c->vsPositiveCount; ++h) {
        VS_OBJECT_ENTRY* entry = c->vsTable + h;
        if (entry->Program != nullptr || entry->SwRecord != nullptr || entry->InUse != 0) {
            SHADER_HANDLE_ARGS release{h, 1};
            CallArgsSlot(context, &CONTEXT_3D_OPS::pfnDeleteVertexShaderFunc, &release, 0);
            FreeVertexProgram(entry);
            FreeVertexSwRecord(entry);
        }
        // Token copies are freed outside the test above, so an entry that holds a copy but no
        // program is covered too.
        FreeTokenCopy(entry);
    }
}
