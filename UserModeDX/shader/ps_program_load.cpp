// The draw-time validation of the pixel program (slot 9): the variant of the current state is linked or
// generated on first use, its epilogue and constants are kept current, and the phase words, the control and
// thread-control words, the texture-coordinate descriptors, the instruction words and the changed constants
// are written into the command buffer. The fixed-function program of the texture-stage state is built here
// from the generator's instruction list.
#include <algorithm>
#include <cstring>

#include "UserModeDX/base/chip_traits_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/ps_compiler.h"
#include "UserModeDX/shader/ps_link.h"
#include "UserModeDX/shader/shader_entry.h"
#include "UserModeDX/shader/shader_services.h"
#include "UserModeDX/shader/vs_binding.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "shared/registers.h"

namespace {

// ---- phase control words
constexpr uint32_t kPhaseFirstShift = 25; // chip type 1: bits 25-31 first instruction
constexpr uint32_t kPhaseLastShift = 18;  // chip type 1: bits 18-24 last instruction
constexpr uint32_t kPhaseIndexMask = 0x7F;
constexpr uint32_t kPhaseRegisterShift = 13; // bits 13-17: registers
constexpr uint32_t kPhaseRegisterMask = 0x1F;
constexpr uint32_t kPhaseUsed = 0xA0;   // phase 0's initial word
constexpr uint32_t kPhaseUnused = 0x80; // phases 1 to 3
constexpr uint32_t kProgramLoadPhaseEnabled = 1u << 5;
constexpr uint32_t kPhaseDiffuse = 1u << 4;
// The load: bits 1 and 6 cleared, 5 and 7 set; chip types 8 to 11 give the first instruction in quads.
constexpr uint32_t kPhaseLoadClear = (1u << 1) | (1u << 6);
constexpr uint32_t kPhaseLoadSet = (1u << 5) | (1u << 7);
constexpr uint32_t kPhaseLowBits = 0x3FFFF;   // bits 0-17 go out as the builder left them
constexpr uint32_t kPhaseQuadShift = 26;      // chip types 8-11: bits 26-31 first / 4
constexpr uint32_t kPhaseWideLastMask = 0xFF; // chip types 8-11: bits 18-25 last
constexpr uint32_t kPhaseFlagBits = 0x1D;     // bits 0, 2, 3 and 4 of the flag word
constexpr uint32_t kPhaseFlagBit1 = 0x2;      // bit 1 when the flag word or any phase word has it

// ---- native instructions
constexpr uint32_t kWord2OpcodeShift = 27; // third word bits 27-31: opcode
constexpr uint32_t kOpcodeRemoved = 29;
constexpr uint32_t kMoveLimit = 0x08000000; // third word below it: opcode 0, a move
constexpr uint32_t kFetchBit = 1u << 5;     // first word: a fetch
constexpr uint32_t kEndBits = 0xF << 9;     // first word bits 9-12: the instruction writes all channels
constexpr uint32_t kDroppedLow = 0xE8000000, kDroppedHigh = 0xEFFFFFFF; // compaction drops these third words
constexpr uint32_t kCapabilityBit17 = 1u << 17;
constexpr uint32_t kRegisterMapEntries = 40;

// ---- register-usage entries (the generator's fetch words)
constexpr uint16_t kUsageTexture = 1u << 13; // the entry is a texture register
constexpr uint32_t kUsageKindShift = 7;      // bits 7-8
constexpr uint16_t kUsageSecond = 1u << 5;
constexpr uint16_t kUsagePrologue = 0x2098; // the entry the prologue appends
constexpr uint32_t kFirstHighTemp = 8;

// ---- fixed-function prologue and application 357
constexpr uint32_t kPixelPrologue = 1u << 4; // pixel flags: two prologue instructions
constexpr uint32_t kProgramLoadApp357 = 357;
constexpr uint32_t kProgramLoadApp357Format = 0x203C;
constexpr uint32_t kApp357Words[3] = {0x1F00, 0x17220, 0x440002};
constexpr uint32_t kApp357Word1 = 0x15220;
constexpr uint32_t kApp276 = 276;

// ---- 0x1FF0, 0x1FF4 and the descriptors
constexpr uint32_t kControlCoordShift = 23; // 0x1FF0 bits 23-27
constexpr uint32_t kControlCoordMask = 0x1F;
constexpr uint32_t kControlBit29 = 1u << 29;
constexpr uint32_t kControlLowMask = 0x7FFFFF; // bits 0-22
constexpr uint32_t kDeviceLevelWide = 5;
constexpr uint32_t kFeatureControlLow = 0x400;
constexpr uint32_t kFeatureSwizzles = 0x800;
constexpr uint32_t kProgramLoadIdentitySwizzle = 0xE4E4E4E4;
constexpr uint32_t kSwizzleRegisters = 8;
constexpr uint32_t kProgramLoadDescriptorSamplerShift = 9;
constexpr uint16_t kDescriptorDelivers = 1u << 13; // the coordinate itself is delivered: no unit sampled
constexpr uint32_t kThreadShift = 25;
constexpr uint32_t kThreadMask = 0x7F;

// ---- register image
constexpr uint32_t kBlock1F00 = RegisterBlockOf(R_001F00_VS_OUTPUTS),
                   kBlock22E0 = RegisterBlockOf(R_0022E0_SAMPLER_SWIZZLE);
constexpr uint32_t k1F1CCompileSets = 1u << 19;

// ---- settings and patch words
constexpr uint32_t kSettingControlBit29 = 87;
constexpr uint32_t kSettingSetOffset = 124;
constexpr uint32_t kPatch0HRepatch = 1u << 5;
constexpr uint32_t kOptionOnce = 0x2; // HAL_CONTEXT option word bit 1

// ---- draw state
constexpr uint32_t kSoftwareOnly = DRAW_RESTRICT_SOFTWARE_ONLY;
constexpr uint32_t kRestrictExtraSet = 1u << 4; // the vertex variant's saved restrictions: an extra set
constexpr uint32_t kVertexControlExtra = 1u << 2;
constexpr uint32_t kRevalidatePixel = 1u << 5; // programChange bit 5
constexpr uint32_t kProgramLoadPrimPointList = 1;
constexpr uint32_t kProgramLoadFillPoint = 1;
constexpr uint32_t kPs14 = 0xFFFF0104;
constexpr uint32_t kProgramLoadTexIndexIdentity = 0x76543210;

constexpr uint32_t kProgramLoadInstrDwords = 4;
constexpr uint32_t kQuad = 4;

ENGINE_DRAW_STATE* ProgramLoadDraw(CONTEXT_3D* c) {
    return c->engineDrawState != nullptr ? c->engineDrawState : c->shaderSupport;
}
uint32_t& Img(CONTEXT_3D* c, uint32_t index) {
    return c->state.regImage->words[index];
}
uint32_t ProgramLoadSetting(const HAL_CONTEXT* hal, uint32_t index) {
    return hal != nullptr && hal->Settings != nullptr ? hal->Settings[index] : 0;
}
uint32_t ProgramLoadFeature(HAL_CONTEXT* hal) {
    return QueryAdapterFeatureWord(hal);
}
uint32_t Limit(const HAL_CONTEXT* hal, uint32_t index) {
    return hal != nullptr && hal->EngineLimits != nullptr ? hal->EngineLimits[index] : 0;
}
PS_OBJECT_ENTRY* EntryOf(CONTEXT_3D* c, int32_t handle) {
    return FindPixelShaderEntry(c, handle);
}
const PS_COMPILE_STATE* ProgramLoadStateOf(PS_OBJECT_ENTRY* e) {
    return e != nullptr ? static_cast<const PS_COMPILE_STATE*>(e->compileState) : nullptr;
}
bool FixedFunction(CONTEXT_3D* c) {
    return c->currentPixelShader == 0 && ProgramLoadSetting(c->owner, DS_VKTDW_MSFFPS) == 0;
}
VS_VARIANT* VertexVariant(CONTEXT_3D* c) {
    ENGINE_DRAW_STATE* d = ProgramLoadDraw(c);
    return d != nullptr ? d->currentVertexProgram : nullptr;
}
void SetCurrent(CONTEXT_3D* c, PS_VARIANT* v) {
    if (ENGINE_DRAW_STATE* d = ProgramLoadDraw(c))
        d->pixelBind.currentVariant = v;
}
uint32_t ProgramLoadOpcode(const NATIVE_PS_INSTR& in) {
    return in.Word2 >> kWord2OpcodeShift;
}

// The five buffers of a variant in the context's native-code scratch (allocated here when no compile or bind
// made it yet); false when it cannot be allocated.
bool PlaceBuffers(CONTEXT_3D* c, PS_VARIANT* v) {
    if (c->nativeScratch == nullptr) {
        POOL_BLOCK_REQUEST request{VS_SCRATCH_POOL, PS_SCRATCH_BYTES, 0, nullptr, nullptr};
        if (c->owner == nullptr || AllocPoolBlock(c->owner, &request) != 0 || request.Result == nullptr)
            return false;
        std::memset(request.Result, 0, PS_SCRATCH_BYTES);
        c->nativeScratch = static_cast<NATIVE_VS_INSTR*>(request.Result);
    }
    auto* base = reinterpret_cast<uint8_t*>(c->nativeScratch);
    for (uint32_t p = 0; p < PS_PHASES; ++p)
        v->PhaseBuffer[p] = reinterpret_cast<NATIVE_PS_INSTR*>(base + p * PS_PHASE_BUFFER_BYTES);
    v->EpilogueBuffer = reinterpret_cast<NATIVE_PS_INSTR*>(base + PS_EPILOGUE_OFFSET);
    return true;
}

uint32_t PhaseFirst(uint32_t word) {
    return word >> kPhaseFirstShift & kPhaseIndexMask;
}
uint32_t PhaseLast(uint32_t word) {
    return word >> kPhaseLastShift & kPhaseIndexMask;
}
uint32_t PhaseSize(uint32_t word) {
    const uint32_t first = PhaseFirst(word), last = PhaseLast(word);
    return last >= first ? last - first + 1 : 0;
}
void SetPhaseRange(uint32_t& word, uint32_t first, uint32_t last) {
    word = (word & ~(kPhaseIndexMask << kPhaseFirstShift | kPhaseIndexMask << kPhaseLastShift)) |
           (first & kPhaseIndexMask) << kPhaseFirstShift | (last & kPhaseIndexMask) << kPhaseLastShift;
}
void SetRegisters(uint32_t& word, uint32_t registers) {
    word = (word & ~(kPhaseRegisterMask << kPhaseRegisterShift)) | (registers & kPhaseRegisterMask)
                                                                       << kPhaseRegisterShift;
}

// Application 357 under the profile mask: the one-stage program on a 64 x 64 A8R8G8B8 texture whose first
// dword is all ones.
bool App357Case(CONTEXT_3D* c, uint32_t stages) {
    HAL_CONTEXT* hal = c->owner;
    if (hal == nullptr || hal->ApplicationId != kProgramLoadApp357 ||
        (hal->GamePatch[GAME_PATCH_2_HIGH] & GAME_PATCH_2H_APP_CASES) == 0 || stages != 1)
        return false;
    HAL_SURFACE* t = c->stages[0].texture;
    return t != nullptr && HalSurfaceFormatCode(t) == kProgramLoadApp357Format && HalSurfaceWidth(t) == 64 &&
           HalSurfaceHeight(t) == 64 && HalSurfaceFirstDword(t) == 0xFFFFFFFF;
}

// Optimisation of the fixed-function program phase by phase, then compaction (step 8).
void OptimisePhases(PS_VARIANT* v, NATIVE_PS_INSTR* list, uint32_t phases, uint32_t* count) {
    for (uint32_t p = 0; p < phases; ++p) {
        NATIVE_PS_INSTR* phase = list + PhaseFirst(v->PhaseControl[p]);
        const uint32_t n = PhaseSize(v->PhaseControl[p]);
        const uint32_t last = p + 1 == phases ? 1 : 0;
        uint8_t map[kRegisterMapEntries];
        for (uint32_t k = 0; k < kRegisterMapEntries; ++k)
            map[k] = static_cast<uint8_t>(k);
        int32_t fetches = -1;
        for (uint32_t j = 0; j < n; ++j) {
            if (ProgramLoadOpcode(phase[j]) == kOpcodeRemoved)
                continue;
            if ((phase[j].Word0 & kFetchBit) != 0)
                ++fetches;
            if (phase[j].Word2 < kMoveLimit)
                RenameInstructionRegisters(phase, j, n, last, map, fetches);
        }
        if (p + 1 < phases)
            RemapNativeTemps(list + PhaseFirst(v->PhaseControl[p + 1]), PhaseSize(v->PhaseControl[p + 1]), map);
    }
    // The tail of the last phase.
    uint32_t& lastWord = v->PhaseControl[phases - 1];
    const uint32_t tailSize = PhaseSize(lastWord);
    const uint32_t dropped =
        std::min(RewritePhaseTail(list + PhaseFirst(lastWord), tailSize), tailSize > 0 ? tailSize - 1 : 0);
    if (dropped != 0) {
        SetPhaseRange(lastWord, PhaseFirst(lastWord), PhaseLast(lastWord) - dropped);
        *count -= dropped;
    }
    // Compaction: instructions whose third word lies in the dropped range leave their phase.
    uint32_t out = 0;
    for (uint32_t p = 0; p < phases; ++p) {
        const uint32_t first = PhaseFirst(v->PhaseControl[p]), n = PhaseSize(v->PhaseControl[p]);
        const uint32_t start = out;
        for (uint32_t j = first; j < first + n && j < *count; ++j)
            if (list[j].Word2 < kDroppedLow || list[j].Word2 > kDroppedHigh)
                list[out++] = list[j];
        // An emptied phase keeps one place so that its range stays valid.
        const uint32_t kept = out - start;
        SetPhaseRange(v->PhaseControl[p], start, kept != 0 ? out - 1 : start);
    }
    *count = out;
    v->EndFlag = out != 0 && (list[out - 1].Word0 & kEndBits) == kEndBits ? 1 : 0;
}

} // namespace

PS_LOAD_WORK* GetPsLoadWork(HAL_CONTEXT* hal) {
    if (hal == nullptr || hal->ChipBlock == nullptr)
        return nullptr;
    return reinterpret_cast<PS_LOAD_WORK*>(static_cast<uint8_t*>(hal->ChipBlock) + PS_LOAD_WORK_OFFSET);
}

// ---- the fixed-function program

uint32_t BuildFixedFunctionPixelProgram(CONTEXT_3D* c, PS_VARIANT* v) {
    if (c == nullptr || v == nullptr || c->owner == nullptr)
        return PS_BIND_LINK_FAILED;
    HAL_CONTEXT* hal = c->owner;
    ENGINE_DRAW_STATE* d = ProgramLoadDraw(c);
    FFPS_RECORD* r = FfpsRecordOf(c->state.constBlock);
    // 1. Software processing: the fixed-function entry's variant, the one given untouched.
    if (d != nullptr && (d->DrawRestrictions & kSoftwareOnly) != 0) {
        PS_OBJECT_ENTRY* e = c->psTable;
        SetCurrent(c, e != nullptr ? static_cast<PS_VARIANT*>(e->firstVariant) : nullptr);
        return PS_BIND_OK;
    }
    if (r == nullptr || v->PhaseBuffer[0] == nullptr)
        return PS_BIND_LINK_FAILED;
    // 2. The generator writes into the variant.
    SetCurrent(c, v);
    FFPS_RECORD* const savedRecord = c->ffpsRecord;
    c->ffpsRecord = r;
    FFPS_GENERATION& g = r->generation;
    NATIVE_PS_INSTR* list = v->PhaseBuffer[0];
    uint8_t complete = 0;
    g.instructions = list;
    g.fetchWords = v->Descriptor;
    g.fetchCapacity = PS_VARIANT_DESCRIPTORS;
    g.phaseWords = v->PhaseControl;
    g.programComplete = &complete;
    g.binderByte0 = 0;
    g.carriedMoveCount = 0;
    g.binderHalf0 = 0;
    std::memset(g.binderWords, 0, sizeof g.binderWords);
    v->PhaseControl[0] = kPhaseUsed;
    for (uint32_t p = 1; p < PS_PHASES; ++p)
        v->PhaseControl[p] = kPhaseUnused;
    g.instructionCount = 0;
    g.phaseIndex = 0;
    std::memset(v->Descriptor, 0, sizeof v->Descriptor);

    // 3. Stages, and room for the prologue.
    const uint32_t stages = std::min<uint32_t>(c->texturing.activeStageCount, FFPS_STAGES) +
                            ((r->pixelFlags & FFPS_PIXEL_EXTRA_SET) != 0 ? 1 : 0);
    const bool prologue = (r->pixelFlags & kPixelPrologue) != 0;
    if (prologue)
        g.instructionCount = 2;
    const uint32_t halfTemps = Limit(hal, HW_LIMIT_PS_TEMPORARIES) / 2;

    // 4. The generator, or the end instruction alone.
    uint32_t failed = 0;
    if (stages > 0) {
        failed = FixedPixelPrograms().GenerateFixedPixelProgram(c);
        SetRegisters(v->PhaseControl[0], g.textureRegisterCount);
    } else {
        g.fetchCount = 0;
        g.nextDependentFetch = 0;
        g.textureRegisterCount = 0;
        g.carriedCount = 0;
        g.limitHit = 0;
        FixedPixelPrograms().EmitFixedPixelProgramEnd(c, r, halfTemps);
        failed = g.limitHit != 0 ? 1 : 0;
    }
    uint32_t count = g.instructionCount;
    const uint32_t phases = std::min<uint32_t>(g.phaseIndex + 1, PS_PHASES);
    if (failed != 0 || count == 0 || count > PS_PHASES * PS_PHASE_BUFFER_INSTRS - 2 ||
        g.fetchCount > PS_VARIANT_DESCRIPTORS) {
        c->ffpsRecord = savedRecord;
        return PS_BIND_LINK_FAILED;
    }

    // 5. Application 357.
    const uint32_t A = c->nativeRegisters[0], B = c->nativeRegisters[2];
    if (App357Case(c, stages)) {
        NATIVE_PS_INSTR& lastIn = list[count - 1];
        if (lastIn.Word0 == kApp357Words[0] && lastIn.Word1 == kApp357Words[1] && lastIn.Word2 == kApp357Words[2]) {
            lastIn.Word1 = kApp357Word1;
            list[count++] = NATIVE_PS_INSTR{(B | 0x200020) << 7, B << 15 | 0x7FA0, B << 17 | 0x1041FE42, 0};
            g.instructionCount = count;
        }
    }

    // 6. The prologue.
    if (prologue) {
        const uint32_t rc = g.textureRegisterCount, t = halfTemps;
        list[0] = NATIVE_PS_INSTR{((B | 0x1C) << 7) | (t - 1), (A << 15) | rc | 0x7220, 0x440002, 0};
        list[1] = NATIVE_PS_INSTR{((B | 0x40320) << 7) | (t - 1), (A << 15) | rc | 0x847FA0,
                                  (((A << 15) | rc | 0x2107FA0) * 4) | B, 0};
        const uint32_t used = std::min<uint32_t>(g.fetchCount, PS_VARIANT_DESCRIPTORS - 1);
        for (uint32_t k = 0; k < used; ++k)
            v->Descriptor[k] = static_cast<uint16_t>((v->Descriptor[k] & ~7u) | ((v->Descriptor[k] + 1) & 7));
        v->Descriptor[used] = kUsagePrologue;
        g.textureRegisterCount += 2;
        g.fetchCount = used + 1;
        ++g.nextDependentFetch;
        SetRegisters(v->PhaseControl[0], g.textureRegisterCount);
        v->PhaseControl[0] &= ~kPhaseDiffuse;
    }

    // 7. The open phase ends at the last instruction.
    uint32_t& open = v->PhaseControl[phases - 1];
    SetPhaseRange(open, PhaseFirst(open), count - 1);

    // 8. The optimiser's passes.
    v->EndFlag = (list[count - 1].Word0 & kEndBits) == kEndBits ? 1 : 0;
    if (d != nullptr && (d->flags & SHADER_FLAG_PIXEL_OPTIMISE) != 0)
        OptimisePhases(v, list, phases, &count);
    g.instructionCount = count;

    // 9. Registers: texture registers and temporaries from the usage table.
    const uint32_t used = std::min<uint32_t>(g.fetchCount, PS_VARIANT_DESCRIPTORS);
    uint32_t textures = 0, temps = 0, tempMask = 0, highMask = 0;
    for (uint32_t k = 0; k < used; ++k) {
        const uint16_t e = v->Descriptor[k];
        if ((e & kUsageTexture) != 0) {
            const uint32_t kind = e >> kUsageKindShift & 3;
            textures += kind == 3 || (kind == 2 && (e & kUsageSecond) != 0) ? 2 : 1;
        } else {
            tempMask |= 1u << k;
            ++temps;
            if (k >= kFirstHighTemp)
                highMask |= 1u << (k - kFirstHighTemp);
        }
    }
    v->TextureRegisters = static_cast<uint8_t>(textures);
    v->TempCount = static_cast<uint8_t>(temps);
    v->TempMask = tempMask;
    v->HighTempMask = highMask;
    v->UsageMasks[0] =
        g.binderByte0 | static_cast<uint32_t>(g.carriedMoveCount) << 8 | static_cast<uint32_t>(g.binderHalf0) << 16;
    for (uint32_t k = 0; k < 4; ++k)
        v->UsageMasks[k + 1] = g.binderWords[k];
    v->UsageCounts[0] = static_cast<uint16_t>(g.fetchCount);
    v->UsageCounts[1] = static_cast<uint16_t>(g.nextDependentFetch);
    // The descriptors sent: the stages' own, and the dependent fetches of bump stages from index 8 on, which the
    // engine samples a phase's coordinates with (descriptor 8 + n for coordinate register 0x20 + n).
    v->DescriptorCount = static_cast<uint8_t>(
        std::max<uint32_t>(used, std::min<uint32_t>(g.nextDependentFetch, PS_VARIANT_DESCRIPTORS)));
    v->TexcoordInputs = static_cast<uint8_t>(used);
    v->ConstSlots = static_cast<uint16_t>(2 * Limit(hal, HW_LIMIT_PS_FLOAT_CONSTANTS));

    // 10. The phases: pointers and counts; the last phase's count without the final instruction, as the
    // shader link leaves it.
    uint32_t rounded = 0;
    for (uint32_t p = 0; p < PS_PHASES; ++p) {
        v->PhaseBuffer[p] = p < phases ? list + PhaseFirst(v->PhaseControl[p]) : nullptr;
        v->PhaseCount[p] = static_cast<uint16_t>(p < phases ? PhaseSize(v->PhaseControl[p]) : 0);
        v->PhaseFetches[p] = 0;
        v->PhaseDescriptors[p] = 0;
    }
    for (uint32_t p = 0; p + 1 < phases; ++p)
        rounded += (v->PhaseCount[p] + kQuad - 1) & ~(kQuad - 1);
    v->PhaseCount[phases - 1] = static_cast<uint16_t>(v->PhaseCount[phases - 1] - 1);
    v->RoundedTotal = static_cast<uint16_t>(rounded + v->PhaseCount[phases - 1]);
    v->TotalMinusOne = static_cast<uint16_t>(count - 1);
    v->LastInstr = list + count - 1;
    v->FinalInstr = *v->LastInstr;
    v->HasFinalInstr = 1;
    v->NonEmptyPhases = static_cast<uint8_t>(phases);
    // Phase 0 reads every descriptor (one phase of fetches).
    v->PhaseDescriptors[0] = used >= 64 ? ~0ull : (1ull << used) - 1;
    v->PhaseFetches[0] = static_cast<uint8_t>(used);
    v->ProgramDwords = (v->RoundedTotal + 1u + PS_EPILOGUE_INSTRS) * kProgramLoadInstrDwords;

    // 11. Built; engines with capability bit 17 take bit 17 of every third word clear.
    if (d != nullptr)
        d->flags |= SHADER_FLAG_FF_PIXEL_BUILT;
    if ((ProgramLoadFeature(hal) & kCapabilityBit17) != 0)
        for (uint32_t k = 0; k < count; ++k)
            list[k].Word2 &= ~kCapabilityBit17;
    v->ColorWrite = complete != 0 ? 1 : 0;
    c->ffpsRecord = savedRecord;
    return PS_BIND_OK;
}

// ---- binding

namespace {

uint32_t& EpilogueControl(CONTEXT_3D* c, uint32_t& spare) {
    FFPS_RECORD* f = FfpsRecordOf(c->state.constBlock);
    return f != nullptr ? f->vertexProgram.epilogueControl : spare;
}

// The texture-index word of a shader: nibble i names the coordinate set the shader's i-th declared
// texture-coordinate register reads (registers in ascending order; the undeclared nibbles keep the identity).
uint32_t ShaderTexIndexWord(const PS_COMPILE_STATE* q) {
    uint32_t word = kProgramLoadTexIndexIdentity;
    uint32_t i = 0;
    for (uint32_t n = 0; n < PS_TEXCOORD_INPUTS && i < 8; ++n) {
        if (q->TexcoordInput[n][0] == 0)
            continue;
        word = (word & ~(0xFu << (4 * i))) | (n & 0xF) << (4 * i);
        ++i;
    }
    return word;
}

// Drops a variant whose link failed: it stays to be linked, and no variant is current.
uint32_t LinkFailed(CONTEXT_3D* c, PS_VARIANT* v) {
    v->Flags = PS_VARIANT_MUST_LINK;
    SetCurrent(c, nullptr);
    return PS_BIND_LINK_FAILED;
}

} // namespace

uint32_t BindPixelShaderVariant(HAL_CONTEXT* hal, PS_VARIANT* v) {
    CONTEXT_3D* c = hal != nullptr ? hal->Current3D : nullptr;
    ENGINE_DRAW_STATE* d = c != nullptr ? ProgramLoadDraw(c) : nullptr;
    if (c == nullptr || v == nullptr || d == nullptr)
        return PS_BIND_LINK_FAILED;
    uint32_t spare = 0;
    uint32_t& epilogue = EpilogueControl(c, spare);
    const int32_t h = c->currentPixelShader;
    PS_OBJECT_ENTRY* e = EntryOf(c, h);
    if (e == nullptr)
        return LinkFailed(c, v);
    // 1. An entry without a usable program: the epilogue alone changes.
    if (e->inUse == 0 || e->compileState == nullptr) {
        epilogue |= 1;
        d->changeFlags |= DRAW_CHANGE_PIXEL_EPILOGUE;
        return PS_BIND_OK;
    }
    const PS_COMPILE_STATE* q = ProgramLoadStateOf(e);
    VS_VARIANT* w = VertexVariant(c);
    // A program linked for other border-addressed samplers chooses the border colour for the wrong ones (the
    // variant's key does not hold the address modes): it is linked again.
    const uint32_t border = BorderCoordinateSamplers(c, q);
    if (v->BorderSamplers != border && v->LibraryVariant == 0)
        v->Flags |= PS_VARIANT_MUST_LINK;
    // The same for the samplers whose texels the program makes linear (D3DSAMP_SRGBTEXTURE is not in the key).
    const uint32_t srgb = SrgbTextureSamplers(c, q);
    if (v->SrgbSamplers != srgb && v->LibraryVariant == 0)
        v->Flags |= PS_VARIANT_MUST_LINK;
    if ((v->Flags & PS_VARIANT_MUST_LINK) != 0) {
        // 2. The first use of the state: patch, link and lay out.
        v->ShaderIndex = h;
        SetCurrent(c, v);
        v->Flags = PS_VARIANT_FRESH;
        PatchPixelProgramForTextures(c, v);
        if (!PlaceBuffers(c, v))
            return LinkFailed(c, v);
        ResetPixelProgramConstants(hal);
        if (LinkPixelProgram(c) != PS_LINKED || LayoutPixelProgramPhases(c, v) != 0)
            return LinkFailed(c, v);
        v->TexIndexWord = c->componentMap;
        v->BorderSamplers = static_cast<uint16_t>(border);
        v->SrgbSamplers = static_cast<uint16_t>(srgb);
    } else {
        // 3. The context's texture-index word for the shader's declarations (left as the vertex side made it
        // while a pretransformed or shader-less declaration is bound without the pretransformed adjustment);
        // then a linked variant is patched again for changed textures.
        if (c->programAbsent == 0 || c->pretransformed != 0)
            c->componentMap = ShaderTexIndexWord(q);
        bool repatch = false;
        if ((hal->GamePatch[GAME_PATCH_0_HIGH] & kPatch0HRepatch) != 0) {
            repatch = true;
            SetCurrent(c, v);
        } else if (q->VersionToken < kPs14) {
            repatch = d->textureStateCounter != v->TextureCounter;
        } else if (c->componentMap != v->TexIndexWord) {
            repatch = true;
            v->TexIndexWord = c->componentMap;
        }
        if (repatch) {
            PatchPixelProgramForTextures(c, v);
            v->Flags |= PS_VARIANT_RELOAD;
        }
        if (w != nullptr && w->ComponentCode != v->ComponentWord)
            v->Flags |= PS_VARIANT_RELOAD;
    }
    v->InterpolatedSets = q->DeclaredTexcoords;
    // 4. The counter it was patched for; the once-per-variant reload of the option word.
    v->TextureCounter = d->textureStateCounter;
    if ((hal->OptionWord & kOptionOnce) != 0 && v->OnceByte == 0) {
        SetCurrent(c, v);
        v->OnceByte = 1;
        v->Flags = PS_VARIANT_FRESH;
    }
    // 5. The epilogue's colour-write bit: a shader always writes colour.
    epilogue |= 1;
    return PS_BIND_OK;
}

uint32_t BindFixedPixelProgramVariant(HAL_CONTEXT* hal, PS_VARIANT* v) {
    CONTEXT_3D* c = hal != nullptr ? hal->Current3D : nullptr;
    if (c == nullptr || v == nullptr || ProgramLoadDraw(c) == nullptr)
        return PS_BIND_LINK_FAILED;
    uint32_t spare = 0;
    uint32_t& epilogue = EpilogueControl(c, spare);
    FFPS_RECORD* f = FfpsRecordOf(c->state.constBlock);
    VS_VARIANT* w = VertexVariant(c);
    const uint32_t n = std::min<uint32_t>(c->texturing.activeStageCount, FFPS_STAGES);
    // 1. Application 276.
    if (hal->ApplicationId == kApp276 && (hal->GamePatch[GAME_PATCH_2_HIGH] & GAME_PATCH_2H_APP_CASES) != 0)
        AdjustStageCoordSizesApp276(c);
    // 2. The program of the stage state on first use, and again when the stages' coordinate sets (the routing
    // word, D3DTSS_TEXCOORDINDEX) changed: its fetch words name the sets, which the variant's key does not hold.
    const bool mustLink = (v->Flags & PS_VARIANT_MUST_LINK) != 0;
    if (mustLink || v->TexIndexWord != c->componentMap) {
        ResetFfPsConstSlots(hal);
        if (!PlaceBuffers(c, v))
            return LinkFailed(c, v);
        v->ShaderIndex = 0;
        if (BuildFixedFunctionPixelProgram(c, v) != PS_BIND_OK)
            return LinkFailed(c, v);
        v->Flags = mustLink ? PS_VARIANT_FRESH : PS_VARIANT_FRESH | PS_VARIANT_WRITE_PROGRAM;
        v->TexIndexWord = c->componentMap;
    } else if (w != nullptr && w->ComponentCode != v->ComponentWord) {
        v->Flags |= PS_VARIANT_RELOAD;
    }
    // 3. The highest coordinate set the stages read.
    const uint32_t select = w != nullptr ? w->OutputSelect : kProgramLoadTexIndexIdentity;
    const uint32_t components = w != nullptr ? w->ComponentCode : 0;
    const bool extraSet = w != nullptr && (w->SavedRestrictions & kRestrictExtraSet) != 0;
    const uint32_t offset = ProgramLoadSetting(hal, kSettingSetOffset);
    int32_t m = -1;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t s = select >> (4 * i) & 0xF;
        if (extraSet && offset != 0)
            ++s;
        if (s < 8)
            m = std::max<int32_t>(m, static_cast<int32_t>(components >> (4 * s) & 0xF));
    }
    int32_t top = m;
    if (extraSet && (offset == 0 || n == 0))
        ++top;
    if (f != nullptr && (f->vertexProgram.vertexControl & kVertexControlExtra) != 0)
        ++top;
    // 4. Points keep one more set than the vertex program writes.
    const uint32_t* rs = c->renderStates;
    const uint32_t prim = c->primitiveType;
    const bool sprites = rs[D3DRS_POINTSPRITEENABLE] != 0;
    const bool points = sprites && (prim == kProgramLoadPrimPointList || (rs[D3DRS_FILLMODE] == kProgramLoadFillPoint &&
                                                                          prim != 2 && prim != 3 && prim != 7));
    int32_t sets = top + 1;
    if (!points && w != nullptr)
        sets = std::min<int32_t>(sets, w->TexCoordCount);
    v->InterpolatedSets = static_cast<uint8_t>(std::clamp<int32_t>(sets, 0, 15));
    // 5. The epilogue's colour-write bit, as the variant has it.
    epilogue = (epilogue & ~1u) | (v->ColorWrite & 1);
    return PS_BIND_OK;
}

uint32_t RefreshPixelProgramEpilogue(HAL_CONTEXT* hal, PS_VARIANT* v) {
    CONTEXT_3D* c = hal != nullptr ? hal->Current3D : nullptr;
    ENGINE_DRAW_STATE* d = c != nullptr ? ProgramLoadDraw(c) : nullptr;
    if (d == nullptr || v == nullptr)
        return 0;
    uint32_t spare = 0;
    const uint32_t epilogue = EpilogueControl(c, spare);
    if (epilogue == v->EpilogueControl && (d->changeFlags & DRAW_CHANGE_PIXEL_EPILOGUE) == 0 && c->fullEmit == 0 &&
        (v->Flags & PS_VARIANT_FRESH) == 0)
        return 0;
    v->EpilogueBase = v->EpilogueCount;
    AppendPixelProgramEpilogue(c, v);
    v->EpilogueControl = epilogue;
    d->changeFlags &= ~DRAW_CHANGE_PIXEL_EPILOGUE;
    v->Flags |= PS_VARIANT_WRITE_PROGRAM | PS_VARIANT_EPILOGUE_CHANGED;
    return 1;
}

void PreparePixelProgramConstants(HAL_CONTEXT* hal, PS_VARIANT* v) {
    CONTEXT_3D* c = hal != nullptr ? hal->Current3D : nullptr;
    if (c == nullptr)
        return;
    if (v == nullptr)
        v = CurrentPixelVariant(c);
    if (v == nullptr)
        return;
    const bool fresh = (v->Flags & PS_VARIANT_FRESH) != 0;
    if (FixedFunction(c)) {
        FFPS_RECORD* f = FfpsRecordOf(c->state.constBlock);
        if (fresh && f != nullptr) {
            const uint32_t halves = std::min<uint32_t>(f->constHalfSlotCount, PS_CONST_SLOTS * 2);
            v->HalfSlotCount = static_cast<uint16_t>(halves);
            std::memcpy(v->ConstHalves.Owner, f->constOwner, sizeof v->ConstHalves.Owner);
            std::memcpy(v->ConstHalves.Kind, f->constKind, sizeof v->ConstHalves.Kind);
            std::memcpy(v->ConstHalves.Format, f->constFormat, sizeof v->ConstHalves.Format);
        }
        SelectPixelConstUploads(hal, v);
        return;
    }
    const PS_COMPILE_STATE* q = ProgramLoadStateOf(EntryOf(c, c->currentPixelShader));
    if (fresh && q != nullptr) {
        v->HalfSlotCount = std::min<uint16_t>(q->ConstLayout.HalfSlotCount, PS_CONST_SLOTS * 2);
        v->ConstHalves = q->ConstLayout.Halves;
        v->ConstLayout = q->ConstLayout.AllocMask;
    }
    ComputePixelProgramConstants(hal, v);
}

// ---- the load

namespace {

static_assert(FFPS_HALF_SLOTS == PS_HALF_SLOTS);
constexpr uint32_t kProgramRegisterLimit =
    (HW_REG_ADDRESS_LIMIT - R_003000_PS_INSTRUCTION_WORD0) / 16; // instructions at 0x3000 up

// The phase layout in the upload buffer: phases in order, each but the last on a four-instruction boundary,
// then the epilogue (which begins with the final instruction).
struct PROGRAM_LAYOUT {
    uint32_t present[PS_PHASES];
    uint32_t first[PS_PHASES];
    uint32_t last;     // the last present phase
    uint32_t phases;   // present phases
    uint32_t epilogue; // instructions after the phases: the epilogue, or the final instruction alone
    uint32_t total;    // T
    bool valid;
};

PROGRAM_LAYOUT LayOut(const PS_VARIANT* v) {
    PROGRAM_LAYOUT L{};
    L.valid = true;
    uint32_t at = 0;
    for (uint32_t p = 0; p < PS_PHASES; ++p) {
        L.present[p] = (v->PhaseControl[p] & kProgramLoadPhaseEnabled) != 0 && v->PhaseBuffer[p] != nullptr;
        if (!L.present[p])
            continue;
        if (v->PhaseCount[p] > PS_PHASE_BUFFER_INSTRS)
            L.valid = false;
        L.first[p] = at;
        at += (v->PhaseCount[p] + kQuad - 1) & ~(kQuad - 1);
        L.last = p;
        ++L.phases;
    }
    if (L.phases == 0) {
        L.total = 0;
        return L;
    }
    // The last phase counts exactly.
    at = L.first[L.last] + v->PhaseCount[L.last];
    if (v->EpilogueCount > PS_EPILOGUE_INSTRS)
        L.valid = false;
    L.epilogue = v->EpilogueCount != 0 ? v->EpilogueCount : 1;
    L.total = at + L.epilogue;
    if (L.total > kProgramRegisterLimit)
        L.valid = false;
    return L;
}

// Copies the phases and the epilogue into the upload buffer (its size checked by the caller).
void Assemble(const PS_VARIANT* v, const PROGRAM_LAYOUT& L, bool phases, bool epilogue) {
    auto* upload = reinterpret_cast<NATIVE_PS_INSTR*>(v->Upload);
    if (phases) {
        std::memset(upload, 0, static_cast<size_t>(L.total) * sizeof(NATIVE_PS_INSTR));
        for (uint32_t p = 0; p < PS_PHASES; ++p)
            if (L.present[p] && v->PhaseCount[p] != 0)
                std::memcpy(upload + L.first[p], v->PhaseBuffer[p], v->PhaseCount[p] * sizeof(NATIVE_PS_INSTR));
    }
    if (phases || epilogue) {
        NATIVE_PS_INSTR* at = upload + L.first[L.last] + v->PhaseCount[L.last];
        if (v->EpilogueCount != 0)
            std::memcpy(at, v->EpilogueBuffer, v->EpilogueCount * sizeof(NATIVE_PS_INSTR));
        else
            *at = v->FinalInstr;
    }
}

// The phase words as the chip takes them (bits 18 to 31 by chip type).
void LoadPhaseWords(CONTEXT_3D* c, const PS_VARIANT* v, const PROGRAM_LAYOUT& L, uint32_t* P) {
    // The last phase's flag word: the inputs the epilogue reads.
    const uint32_t flags = v->EpilogueInput;
    uint32_t anyBit1 = flags & kPhaseFlagBit1;
    for (uint32_t p = 0; p < PS_PHASES; ++p) {
        P[p] = v->PhaseControl[p];
        anyBit1 |= P[p] & kPhaseFlagBit1;
        if (!L.present[p])
            continue;
        P[p] = (P[p] & ~kPhaseLoadClear) | kPhaseLoadSet;
        const uint32_t first = L.first[p];
        uint32_t last = first + v->PhaseCount[p] - 1;
        if (p == L.last)
            last = first + v->PhaseCount[p] + L.epilogue - 1;
        if (UmdChipTraits(c->chipType).SevenBitPhaseFields) {
            P[p] = (P[p] & kPhaseLowBits) | (first & kPhaseIndexMask) << kPhaseFirstShift |
                   (last & kPhaseIndexMask) << kPhaseLastShift;
        } else if (UmdChipTraits(c->chipType).QuadPhaseFields) {
            P[p] = (P[p] & kPhaseLowBits) | (first / kQuad) << kPhaseQuadShift |
                   (last & kPhaseWideLastMask) << kPhaseLastShift;
        }
    }
    if (L.phases != 0) {
        uint32_t& tail = P[L.last];
        // The epilogue's inputs join those the phase itself reads.
        tail |= (flags & kPhaseFlagBits) | anyBit1;
    }
}

bool SetImageField(CONTEXT_3D* c, uint32_t index, uint32_t mask, uint32_t value) {
    uint32_t& word = Img(c, index);
    const uint32_t next = (word & ~mask) | (value & mask);
    if (next == word)
        return false;
    word = next;
    return true;
}

} // namespace

uint32_t LoadPixelProgram(HAL_CONTEXT* hal, PS_VARIANT* v, uint32_t withProgram, uint32_t withConstants) {
    CONTEXT_3D* c = hal != nullptr ? hal->Current3D : nullptr;
    ENGINE_DRAW_STATE* d = c != nullptr ? ProgramLoadDraw(c) : nullptr;
    if (d == nullptr || v == nullptr || c->state.regImage == nullptr)
        return PS_BIND_LINK_FAILED;
    PS_LOAD_WORK* work = GetPsLoadWork(hal);
    HW_REG_DIRTY_LIST* list = c->state.regDirtyList;
    VS_VARIANT* w = VertexVariant(c);
    const bool fixed = FixedFunction(c);
    const PS_COMPILE_STATE* q = fixed ? nullptr : ProgramLoadStateOf(EntryOf(c, c->currentPixelShader));
    const uint32_t features = ProgramLoadFeature(hal);
    const PROGRAM_LAYOUT L = LayOut(v);
    const uint32_t descriptors = v->DescriptorCount;
    if (!L.valid || descriptors > PS_VARIANT_DESCRIPTORS)
        return PS_BIND_LINK_FAILED;
    // The program must fit the upload buffer it is assembled in.
    const bool writeProgram = withProgram != 0 && (v->Flags & PS_VARIANT_WRITE_PROGRAM) != 0 && L.total != 0;
    if (writeProgram && (v->Upload == nullptr || L.total * kProgramLoadInstrDwords > v->UploadSize))
        return PS_BIND_LINK_FAILED;

    // 1. Descriptors: not for the unchanged variant loaded last.
    uint32_t k = 0;
    if (withProgram != 0) {
        if (c->fullEmit != 0)
            v->Flags |= PS_VARIANT_RELOAD;
        const bool unchanged =
            (v->Flags & (PS_VARIANT_RELOAD | PS_VARIANT_FRESH)) == 0 && work != nullptr && work->LastLoaded == v;
        if (!unchanged) {
            v->Flags |= PS_VARIANT_RELOAD;
            k = (descriptors + 1) / 2;
            const uint32_t coordinates = v->LibraryVariant != 0 ? descriptors : v->TexcoordInputs;
            v->ControlWord[0] = (v->ControlWord[0] & ~(kControlCoordMask << kControlCoordShift)) |
                                (coordinates & kControlCoordMask) << kControlCoordShift;
        }
    }
    // 2. The phase words and register 0x2888.
    uint32_t P[PS_PHASES];
    for (uint32_t p = 0; p < PS_PHASES; ++p)
        P[p] = Img(c, IMG_REG_28E0 + p);
    if ((v->Flags & PS_VARIANT_WRITE_PROGRAM) != 0) {
        bool changed = SetImageField(c, IMG_REG_2888, ~C_002888_BLEND_CONTROL, S_002888_BLEND_CONTROL(v->Field2888));
        changed =
            SetImageField(c, IMG_REG_2888, ~C_002888_PHASE_FOLLOW, S_002888_PHASE_FOLLOW(v->Bit2888 != 0)) || changed;
        if (changed)
            MarkRegisterBlockDirty(c, HW_BLOCK_OUTPUT_CONTROL, 0, 1);
        LoadPhaseWords(c, v, L, P);
        for (uint32_t p = 0; p < PS_PHASES; ++p)
            Img(c, IMG_REG_28E0 + p) = P[p];
    }
    // 3. Swizzles.
    if ((features & kFeatureSwizzles) != 0) {
        bool changed = false;
        for (uint32_t i = 0; i < kSwizzleRegisters; ++i) {
            const uint32_t word = q != nullptr ? q->IdentitySwizzles[i] : kProgramLoadIdentitySwizzle;
            changed = SetImageField(c, IMG_REG_22E0 + i, ~0u, word) || changed;
        }
        if (changed)
            MarkRegisterBlockDirty(c, kBlock22E0, 0, kSwizzleRegisters);
    }
    // 4. The interpolated coordinate sets.
    const uint32_t sets = (Img(c, IMG_REG_1F1C) & k1F1CCompileSets) != 0 || w == nullptr || fixed ? v->InterpolatedSets
                                                                                                  : w->TexCoordCount;
    if (SetImageField(c, IMG_REG_1F00, ~C_001F00_COORDINATE_SETS, S_001F00_COORDINATE_SETS(sets)))
        MarkRegisterBlockDirty(c, kBlock1F00, 0, 1);
    // 5. Thread control.
    const uint32_t threadsBefore = v->ControlWord[1] >> kThreadShift & kThreadMask;
    bool threadsChanged = false;
    if ((v->Flags & PS_VARIANT_FRESH) != 0 || (d->changeFlags & DRAW_CHANGE_PIXEL_THREADS) != 0 ||
        G_001F00_SHADE(Img(c, IMG_REG_1F00)) != v->ThreadShadeCode) {
        ComputePixelThreadControl(c, v, P);
        threadsChanged = (v->ControlWord[1] >> kThreadShift & kThreadMask) != threadsBefore;
    }
    // 6. Room for every packet below.
    const uint32_t constants = std::min<uint32_t>(v->HalfSlotCount / 2, PS_CONST_SLOTS);
    const uint32_t T = writeProgram ? L.total : 0;
    const uint32_t dwords = 10 + k + 4 * T + constants + (withConstants != 0 ? 4 * constants : 0);
    // Without the program the words are written aside first: a load that finds everything in place reserves
    // and commits nothing, and one that sends a few words reserves exactly those.
    constexpr uint32_t kAsideDwords = 10 + (PS_VARIANT_DESCRIPTORS + 1) / 2 + 5 * PS_CONST_SLOTS;
    uint32_t aside[kAsideDwords];
    const bool writeAside = T == 0 && dwords <= kAsideDwords;
    uint32_t* base = nullptr;
    if (writeAside) {
        base = aside;
    } else {
        CMDBUF_RESERVE_REQUEST request{dwords, EMIT_PACKET_CLASS, &base, 0};
        CmdBufReserve(hal, &request);
        if (base == nullptr)
            return PS_BIND_LINK_FAILED;
    }
    // 7. The phase words, unless the engine has them from the last load of this buffer.
    static_assert(PS_PHASES == CONTEXT3D_LOADED_PHASES);
    uint32_t* out = base;
    if (c->fullEmit != 0 || (c->loadedValid & CONTEXT3D_LOADED_PHASES_WORDS) == 0 ||
        std::memcmp(c->loadedPhaseWords, P, sizeof c->loadedPhaseWords) != 0) {
        out = WriteRegisterPacket(out, R_0028E0_PIXEL_PHASE, P, PS_PHASES);
        std::memcpy(c->loadedPhaseWords, P, sizeof c->loadedPhaseWords);
        c->loadedValid |= CONTEXT3D_LOADED_PHASES_WORDS;
    }
    // 8. The control words and the descriptors.
    if (w != nullptr && w->ComponentCode != v->ComponentWord)
        v->Flags |= PS_VARIANT_RELOAD;
    if ((v->Flags & PS_VARIANT_RELOAD) != 0 || threadsChanged) {
        // The vertex program's coordinate layout the variant is loaded for.
        v->ComponentWord = w != nullptr ? w->ComponentCode : 0;
        if (ProgramLoadSetting(hal, kSettingControlBit29) != 0)
            v->ControlWord[0] |= kControlBit29;
        if ((features & kFeatureControlLow) != 0)
            v->ControlWord[0] = (v->ControlWord[0] & ~kControlLowMask) | (c->deviceLevel >= kDeviceLevelWide ? 1 : 0);
        out = WriteRegisterPacket(out, R_001FF0_PIXEL_CONTROL, v->ControlWord, 2);
    }
    if (k != 0) {
        v->ComponentWord = w != nullptr ? w->ComponentCode : 0;
        uint16_t words[PS_VARIANT_DESCRIPTORS + 1] = {};
        uint16_t samplers = 0;
        for (uint32_t j = 0; j < descriptors; ++j) {
            uint16_t word = v->Descriptor[j];
            if (c->vsActive != 0 && word != 0 && w != nullptr)
                word = static_cast<uint16_t>((word & ~7u) | (w->ComponentCode >> (4 * (word & 7)) & 7));
            words[j] = word;
            samplers = static_cast<uint16_t>(samplers | 1u << (word >> kProgramLoadDescriptorSamplerShift & 0xF));
        }
        v->SamplerMask = samplers;
        // An odd count leaves the high half of the last register: a descriptor that delivers its coordinate,
        // so that it names no unit the engine would fetch from (a zero there would name unit 0).
        if (descriptors % 2 != 0)
            words[descriptors] = kDescriptorDelivers;
        uint32_t registers[(PS_VARIANT_DESCRIPTORS + 1) / 2];
        for (uint32_t j = 0; j < k; ++j)
            registers[j] = words[2 * j] | static_cast<uint32_t>(words[2 * j + 1]) << 16;
        out = WriteRegisterPacket(out, R_002280_TEXCOORD_DESCRIPTORS, registers, k);
    }
    // 9. The program.
    if (writeProgram) {
        const bool fresh = (v->Flags & PS_VARIANT_FRESH) != 0;
        const bool assembled = (v->Flags & PS_VARIANT_ASSEMBLED) != 0 && !fresh;
        Assemble(v, L, !assembled, !assembled || (v->Flags & PS_VARIANT_EPILOGUE_CHANGED) != 0);
        out = WriteRegisterPacket(out, R_003000_PS_INSTRUCTION_WORD0, v->Upload, 4 * T);
        v->Flags |= PS_VARIANT_ASSEMBLED;
    } else if (withProgram == 0 && threadsChanged && (v->Flags & PS_VARIANT_RELOAD) == 0) {
        out = WriteRegisterPacket(out, R_001FF4_PIXEL_THREAD_CONTROL, &v->ControlWord[1], 1);
    }
    // 10. The constants: the whole image, or the runs of dirty ones.
    if (withConstants != 0 && constants != 0) {
        const uint64_t mask =
            list != nullptr ? list->pixelSlotMask[0] | static_cast<uint64_t>(list->pixelSlotMask[1]) << 32 : ~0ull;
        const bool wasActive = work != nullptr && work->PixelShaderWasActive != 0;
        const auto* image = reinterpret_cast<const uint32_t*>(v->ConstImage);
        static_assert(PS_CONST_SLOTS == CONTEXT3D_LOADED_PS_CONSTANTS);
        const size_t imageBytes = size_t{constants} * 16;
        const bool engineHasImage = c->fullEmit == 0 && (c->loadedValid & CONTEXT3D_LOADED_PIXEL_CONSTANTS) != 0 &&
                                    c->loadedPixelConstantCount == constants &&
                                    std::memcmp(c->loadedPixelConstants, image, imageBytes) == 0;
        if (engineHasImage) {
            // The engine holds this very image from the last load of this buffer: nothing to send.
        } else if (c->currentPixelShader != 0 || wasActive || mask == ~0ull) {
            out = WriteRegisterPacket(out, R_002A00_PS_CONSTANT_X, image, 4 * constants);
            std::memcpy(c->loadedPixelConstants, image, imageBytes);
            c->loadedPixelConstantCount = constants;
            c->loadedValid |= CONTEXT3D_LOADED_PIXEL_CONSTANTS;
        } else {
            c->loadedValid &= ~CONTEXT3D_LOADED_PIXEL_CONSTANTS;
            for (uint32_t n = 0; n < constants;) {
                if ((mask >> n & 1) == 0) {
                    ++n;
                    continue;
                }
                uint32_t l = 0;
                while (n + l < constants && (mask >> (n + l) & 1) != 0)
                    ++l;
                out = WriteRegisterPacket(out, R_002A00_PS_CONSTANT_X + 16 * n, image + 4 * n, 4 * l);
                n += l;
            }
        }
    }
    // 11. Commit; what was loaded.
    const auto used = static_cast<uint32_t>(out - base);
    if (!writeAside) {
        CmdBufCommit(hal, &used);
    } else if (used != 0) {
        uint32_t* room = nullptr;
        CMDBUF_RESERVE_REQUEST request{used, EMIT_PACKET_CLASS, &room, 0};
        CmdBufReserve(hal, &request);
        if (room == nullptr) {
            // Nothing reached the engine: the words go out whole with the next load.
            c->loadedValid &= ~(CONTEXT3D_LOADED_PHASES_WORDS | CONTEXT3D_LOADED_PIXEL_CONSTANTS);
            v->Flags |= PS_VARIANT_RELOAD;
            return PS_BIND_LINK_FAILED;
        }
        std::memcpy(room, aside, size_t{used} * 4);
        CmdBufCommit(hal, &used);
    }
    // Loaded: the control words and descriptors go again only when something marks the variant once more.
    v->Flags &= ~PS_VARIANT_RELOAD;
    d->lastLoadedPixelShader = c->currentPixelShader;
    d->lastPixelVariant = v;
    if (work != nullptr)
        work->LastLoaded = v;
    if (list != nullptr)
        list->pixelSlotMask[0] = list->pixelSlotMask[1] = 0;
    return PS_BIND_OK;
}

// ---- slot 9

uint32_t ValidatePixelProgram(HAL_CONTEXT* hal) {
    CONTEXT_3D* c = hal != nullptr ? hal->Current3D : nullptr;
    if (c == nullptr || ProgramLoadDraw(c) == nullptr)
        return 0;
    // 1. The variant of the state key.
    if (c->ops != nullptr && c->ops->pfnSelectPixelShaderVariant != nullptr)
        c->ops->pfnSelectPixelShaderVariant(hal);
    else
        SelectPixelShaderVariant(hal);
    PS_VARIANT* v = CurrentPixelVariant(c);
    if (v == nullptr) {
        c->validateError = PS_BIND_LINK_FAILED;
        return 0;
    }
    // 2. Bind the fixed-function program or the shader.
    const bool psActive = c->currentPixelShader != 0;
    uint32_t r;
    if (!psActive && ProgramLoadSetting(hal, DS_VKTDW_MSFFPS) == 0) {
        r = BindFixedPixelProgramVariant(hal, v);
    } else {
        r = 0;
        if (!psActive && (v->Flags & PS_VARIANT_MUST_LINK) != 0)
            r = FixedPixelPrograms().BuildFixedPixelShader(c);
        if (r == 0)
            r = BindPixelShaderVariant(hal, v);
    }
    if (r == PS_BIND_LINK_FAILED) {
        c->validateError = PS_BIND_LINK_FAILED;
    } else {
        // 3. The epilogue and the constants.
        RefreshPixelProgramEpilogue(hal, v);
        PreparePixelProgramConstants(hal, v);
        // 4. The load.
        if (r == 0) {
            r = LoadPixelProgram(hal, v, 1, 1);
            if (r != 0)
                c->validateError = PS_BIND_LINK_FAILED;
        }
    }
    // 5. What the next validation compares with.
    if (PS_LOAD_WORK* work = GetPsLoadWork(hal)) {
        work->PixelShaderWasActive = psActive ? 1 : 0;
        work->PrevVsActive = c->vsActive;
    }
    c->programChange &= ~kRevalidatePixel;
    return r == 0 ? 1 : 0;
}
