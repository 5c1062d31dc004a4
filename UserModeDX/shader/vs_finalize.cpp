// Finishing a compiled vertex program (slot 16), the CPU program's output layout (slot 33) and the vertex
// constant register packets of a draw.
#include <cstring>
#include <initializer_list>
#include <utility>

#include "UserModeDX/base/helpers_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/shader_entry.h"
#include "UserModeDX/shader/vs_binding.h"
#include "UserModeDX/shader/vs_constants.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/swvp/swvp_services.h"

namespace {

constexpr uint8_t kFinished = 0x1;
constexpr uint32_t kEndOfProgram = 0x80000000; // third word of the last record
constexpr uint32_t kTexCoords = 8;
constexpr uint32_t kUnusedCoordinate = 2;
constexpr uint32_t kDeclaredTexCoord0 = 0x20; // declared-outputs bit of coordinate 0
constexpr uint32_t kScratchSlot = 2;

// Components a write mask implies: 0 → 0, 1 → 1, 2 and 3 → 2, 4 to 7 → 3, 8 to 15 → 4.
uint32_t ComponentsOfMask(uint32_t mask) {
    if (mask == 0)
        return 0;
    if (mask == 1)
        return 1;
    if (mask < 4)
        return 2;
    if (mask < 8)
        return 3;
    return 4;
}

uint32_t Nibble(uint32_t word, uint32_t i) {
    return (word >> (4 * i)) & 0xF;
}

void SetNibble(uint32_t* word, uint32_t i, uint32_t value) {
    *word = (*word & ~(0xFu << (4 * i))) | ((value & 0xF) << (4 * i));
}

uint32_t Setting(const HAL_CONTEXT* context, uint32_t index) {
    return context->Settings != nullptr ? context->Settings[index] : 0;
}

constexpr uint32_t kAppSwapA = 303, kAppSwapB = 304, kAppBudget = 92;
constexpr uint32_t kRecordPositionW = 0x1000, kRecordPositionXyz = 0x80000;
constexpr uint8_t kFlagKeepOutputs = 0x2, kFlagRegisters = 0x4; // program flags bits 1 and 2
constexpr uint8_t kFlowCallEarly = 0x2, kFlowOutputInSubroutine = 0x4;
constexpr uint32_t kPatch2LKeepDriver = 0x4000000, kPatch2LKeepOther = 0x2000; // game-patch word 2L
constexpr uint32_t kRegisterBudget = 16, kSmallBudget = 8;
// Temporary fields of a record: destination (first word bits 0-3), operand A (second word bits 21-24), operand
// B (second word bits 6-9), operand C (first word bits 23-26).
struct TEMP_FIELD {
    uint32_t Word, Shift, Flag;
};
constexpr TEMP_FIELD kTempFields[4] = {
    {0, 0, NVS_MAPPED_DST}, {1, 21, NVS_MAPPED_SRC0}, {1, 6, NVS_MAPPED_SRC0 << 1}, {0, 23, NVS_MAPPED_SRC0 << 2}};

bool AppCase(const HAL_CONTEXT* hal, uint32_t app) {
    return hal->ApplicationId == app && (hal->GamePatch[GAME_PATCH_2_HIGH] & GAME_PATCH_2H_APP_CASES) != 0;
}

// The early-output mask with the partial-colour bits standing for their colours, plus the position.
uint32_t EarlyMask(uint32_t early) {
    uint32_t e = (early & 0x7FFF) | VSW_POSITION;
    if ((early & 0x8000) != 0)
        e |= VSW_COLOR0;
    if ((early & 0x10000) != 0)
        e |= VSW_COLOR1;
    if ((early & 0x20000) != 0)
        e |= VSW_DOT_COLOR0; // third colour
    if ((early & 0x40000) != 0)
        e |= VSW_DOT_COLOR1; // fourth colour
    return e;
}
// Only the position and the partially written colours.
uint32_t PartialMask(uint32_t early) {
    return EarlyMask(early & 0x78000);
}
uint32_t Bits(uint32_t v) {
    return CountSetBits(v);
}

// Step 7: the position's w written after its xyz comes first, so that the outputs need not wait.
void SwapPositionW(VS_PROGRAM* program, VS_COMPILE_STATE* state) {
    NATIVE_VS_INSTR* code = program->NativeCode;
    const uint32_t n = state->NativeCount;
    uint32_t w = n;
    for (uint32_t k = n; k-- > 0;)
        if ((code[k].Word[2] & kRecordPositionW) != 0 && (code[k].Word[2] & kRecordPositionXyz) == 0) {
            w = k;
            break;
        }
    if (w == n || w == 0)
        return;
    uint32_t first = w;
    while (first > 0 && (code[first - 1].Word[2] & kRecordPositionXyz) != 0 &&
           (code[first - 1].Word[2] & kRecordPositionW) == 0)
        --first;
    if (first == w)
        return;
    // The operations change places; the marks of a place in the program (flow, end of program) stay.
    constexpr uint32_t kPlaceBits = NVS_FLOW_BITS | kEndOfProgram;
    NATIVE_VS_INSTR a = code[first], b = code[w];
    const uint32_t aPlace = a.Word[2] & kPlaceBits, bPlace = b.Word[2] & kPlaceBits;
    const uint32_t aTargets = a.Word[4], bTargets = b.Word[4];
    a.Word[2] = (a.Word[2] & ~kPlaceBits) | bPlace;
    b.Word[2] = (b.Word[2] & ~kPlaceBits) | aPlace;
    a.Word[4] = bTargets;
    b.Word[4] = aTargets;
    code[first] = b;
    code[w] = a;
    state->ProgramFlags |= kFlagKeepOutputs;
}

// Registers the temporaries need when each one takes the first register free before its first definition
// (driver shaders keep the first temporary's register to itself); 0 when the live ranges do not cover them.
uint32_t AllocateTemporaries(const VS_COMPILE_STATE* state, bool keepFirst, uint8_t* reg) {
    const VS_TRANSLATE_WORK* work = state->Work;
    const uint32_t temps = state->NativeTempCount;
    if (work == nullptr || temps > VS_LIVE_RANGES || temps > kRegisterBudget)
        return 0;
    uint16_t lastUse[kRegisterBudget]{};
    uint32_t used = 0;
    for (uint32_t t = 0; t < temps; ++t) {
        const VS_LIVE_RANGE& range = work->LiveRange[t];
        uint32_t r = used;
        for (uint32_t k = keepFirst ? 1 : 0; k < used; ++k)
            if (lastUse[k] < range.FirstDef) {
                r = k;
                break;
            }
        if (r == used)
            ++used;
        lastUse[r] = range.LastUse;
        reg[t] = static_cast<uint8_t>(r);
    }
    return used;
}

// Registers left when a temporary joins an earlier unmerged one whose last use lies before its first definition.
uint32_t GreedyMergedCount(const VS_COMPILE_STATE* state) {
    const VS_TRANSLATE_WORK* work = state->Work;
    const uint32_t temps = state->NativeTempCount < VS_LIVE_RANGES ? state->NativeTempCount : VS_LIVE_RANGES;
    bool taken[VS_LIVE_RANGES]{};
    uint32_t left = temps;
    for (uint32_t t = 0; t < temps; ++t)
        for (uint32_t u = 0; u < t; ++u)
            if (!taken[u] && work->LiveRange[u].LastUse < work->LiveRange[t].FirstDef) {
                taken[u] = true;
                --left;
                break;
            }
    return left;
}

// Rewrites every record's temporary fields through the new register of each temporary.
void RenumberTemporaries(VS_PROGRAM* program, VS_COMPILE_STATE* state, const uint8_t* reg, uint32_t used) {
    for (uint32_t k = 0; k < state->NativeCount; ++k) {
        NATIVE_VS_INSTR& r = program->NativeCode[k];
        for (const TEMP_FIELD& f : kTempFields) {
            if ((r.Word[3] & f.Flag) == 0)
                continue;
            const uint32_t t = (r.Word[f.Word] >> f.Shift) & 0xF;
            if (t < state->NativeTempCount)
                r.Word[f.Word] = (r.Word[f.Word] & ~(0xFu << f.Shift)) | uint32_t{reg[t]} << f.Shift;
        }
    }
    state->NativeTempCount = static_cast<uint8_t>(used);
}

// Steps 9 to 12: the temporaries, the outputs kept back and the output register count.
void FinishRegisters(HAL_CONTEXT* hal, VS_PROGRAM* program, VS_COMPILE_STATE* state, int32_t handle) {
    const uint8_t flow = state->Work != nullptr ? state->Work->FlowFlags : 0;
    const bool callAndSubroutineOutput = (flow & kFlowCallEarly) != 0 && (flow & kFlowOutputInSubroutine) != 0;
    uint32_t temps = state->NativeTempCount;
    // 9. The register need, and the temporaries renumbered when that pays.
    uint32_t need = temps + 2 + Bits(EarlyMask(state->EarlyOutputs));
    if (need > kRegisterBudget || callAndSubroutineOutput)
        need = temps + 2 + Bits(PartialMask(state->EarlyOutputs));
    if (state->FlowCount != 0 || need <= kSmallBudget) {
        state->ProgramFlags &= static_cast<uint8_t>(~kFlagRegisters);
    } else {
        uint8_t reg[kRegisterBudget]{};
        const bool driver = handle < 0;
        const uint32_t used =
            (driver || GreedyMergedCount(state) < kSmallBudget) ? AllocateTemporaries(state, driver, reg) : 0;
        if (used != 0 && used <= temps) {
            RenumberTemporaries(program, state, reg, used);
            temps = used;
            state->ProgramFlags |= kFlagRegisters;
        } else if (need > kRegisterBudget) {
            state->ProgramFlags |= kFlagRegisters;
        } else {
            state->ProgramFlags &= static_cast<uint8_t>(~kFlagRegisters);
        }
    }
    // 10. Outputs kept back instead of a position prologue.
    if (callAndSubroutineOutput) {
        state->ProgramFlags &= static_cast<uint8_t>(~kFlagKeepOutputs);
        state->EarlyOutputs &= ~0x7FFFu;
    } else if ((state->ProgramFlags & kFlagKeepOutputs) == 0) {
        if (temps + 2 + Bits(EarlyMask(state->EarlyOutputs)) <= kRegisterBudget) {
            state->ProgramFlags |= kFlagKeepOutputs;
        } else {
            state->EarlyOutputs &= ~0x7FFEu;
        }
    }
    // 11. The output registers; outputs written twice are kept back while that fills no more registers.
    uint32_t outputs = 2 + Bits((state->ProgramFlags & kFlagKeepOutputs) != 0 ? EarlyMask(state->EarlyOutputs)
                                                                              : PartialMask(state->EarlyOutputs));
    if (hal->Kind == HAL_CONTEXT_KIND_DEVICE && (state->DuplicateOutputs & VSW_POSITION) != 0 &&
        (state->EarlyOutputs & VSW_POSITION) == 0 &&
        (hal->GamePatch[GAME_PATCH_2_LOW] & (handle < 0 ? kPatch2LKeepDriver : kPatch2LKeepOther)) != 0) {
        state->EarlyOutputs |= VSW_POSITION;
    }
    static constexpr uint32_t kTwiceOrder[] = {VSW_POSITION, VSW_COLOR0, VSW_COLOR1, VSW_FOG};
    auto keep = [&](uint32_t bit) {
        if ((state->DuplicateOutputs & bit) == 0 || (state->EarlyOutputs & bit) != 0)
            return true;
        if (temps + outputs == kSmallBudget || temps + outputs >= kRegisterBudget)
            return false;
        state->EarlyOutputs |= bit;
        ++outputs;
        return true;
    };
    bool more = true;
    for (uint32_t bit : kTwiceOrder)
        more = more && keep(bit);
    for (uint32_t i = 0; i < kTexCoords && more; ++i)
        more = keep(VSW_TEXCOORD0 << i);
    state->OutputRegCount = static_cast<uint8_t>(outputs);
    // 12. One application takes the register budget as exceeded once temporaries and outputs fill it.
    if (AppCase(hal, kAppBudget) && temps + outputs >= kRegisterBudget)
        state->ProgramFlags |= kFlagRegisters;
}

uint32_t* Packet(uint32_t* out, uint32_t byteAddress, const void* values) {
    out[0] = VS_CONST_PACKET | (byteAddress & VS_CONST_PACKET_ADDRESS_MASK);
    std::memcpy(out + 1, values, 16);
    return out + 5;
}

} // namespace

uint32_t FinalizeVertexShader(HAL_CONTEXT* hal, int32_t handle) {
    CONTEXT_3D* c = hal != nullptr ? hal->Current3D : nullptr;
    VS_OBJECT_ENTRY* entry = c != nullptr ? FindVertexShaderEntry(c, handle) : nullptr;
    VS_PROGRAM* program = entry != nullptr ? entry->Program : nullptr;
    if (program == nullptr || program->CompileState == nullptr)
        return 0;
    VS_COMPILE_STATE* state = program->CompileState;
    // 1. Finished; the last record ends the program. The count already holds exactly the records written.
    state->FlagByte |= kFinished;
    if (state->NativeCount != 0 && program->NativeCode != nullptr)
        program->NativeCode[state->NativeCount - 1].Word[2] |= kEndOfProgram;

    // 2. Component counts, fill mask, wide mask and, without cache gaps, the slots of the coordinates.
    const bool removeGaps = Setting(hal, DS_VKTDW_RemoveVCacheGaps) != 0;
    uint32_t coordToSlot = VS_REMAP_IDENTITY; // OutputRemap[0]: nibble i the slot of coordinate i
    uint32_t slotToCoord = VS_REMAP_IDENTITY; // OutputRemap[1]: nibble j the coordinate in slot j
    uint32_t slots = 0;
    state->FillMask = 0;
    state->WideMask = 0;
    for (uint32_t i = 0; i < kTexCoords; ++i) {
        const uint32_t mask = state->TexCoordMask[i] & 0xF;
        if (mask != 0 && mask != 1 && mask != 3 && mask != 7 && mask != 15)
            state->FillMask |= (~mask & 0xF) << (4 * i);
        const uint32_t components = ComponentsOfMask(mask);
        state->TexCoordMask[i] = static_cast<uint8_t>(components);
        if (components >= 3)
            state->WideMask |= static_cast<uint8_t>(1u << i);
        if (!removeGaps || (state->DeclaredOutputs & (kDeclaredTexCoord0 << i)) == 0)
            continue;
        uint32_t slot = slots;
        if (components < 3) {
            // Before the first slot that holds a 3- or 4-component coordinate; that slot and the later ones
            // move up by one.
            for (uint32_t j = 0; j < slots; ++j) {
                if (state->TexCoordMask[Nibble(slotToCoord, j)] >= 3) {
                    slot = j;
                    break;
                }
            }
            for (uint32_t j = slots; j > slot; --j) {
                const uint32_t moved = Nibble(slotToCoord, j - 1);
                SetNibble(&slotToCoord, j, moved);
                SetNibble(&coordToSlot, moved, j);
            }
        }
        SetNibble(&slotToCoord, slot, i);
        SetNibble(&coordToSlot, i, slot);
        ++slots;
    }
    if (removeGaps && slots != 0) {
        state->OutputRemap[0] = coordToSlot;
        state->OutputRemap[1] = slotToCoord;
        state->RemapCount = static_cast<uint8_t>(slots);
        // 3. The wide mask in slot order.
        uint8_t wide = 0;
        for (uint32_t j = 0; j < slots; ++j)
            if (state->TexCoordMask[Nibble(slotToCoord, j)] >= 3)
                wide |= static_cast<uint8_t>(1u << j);
        state->WideMask = wide;
    }
    // 4. The texture-format word.
    state->TexFormatWord = 0;
    for (uint32_t i = 0; i < kTexCoords; ++i) {
        const uint32_t n = state->TexCoordMask[i] != 0 ? state->TexCoordMask[i] : kUnusedCoordinate;
        state->TexFormatWord |= n << (4 * i);
    }
    // 5. The packed DEF list, in register order below the device's constant count.
    FreeTagged(state->PackedDefValues);
    FreeTagged(state->PackedDefRegisters);
    state->PackedDefValues = nullptr;
    state->PackedDefRegisters = nullptr;
    state->PackedDefCount = 0;
    if (state->DefCount != 0 && state->Work != nullptr) {
        void* values = nullptr;
        void* registers = nullptr;
        if (AllocTagged(state->DefCount * 16u, TAG_ENGINE_3D, &values) != 0 || values == nullptr)
            return 0;
        if (AllocTagged(state->DefCount * 2u, TAG_ENGINE_3D, &registers) != 0 || registers == nullptr) {
            FreeTagged(values);
            return 0;
        }
        state->PackedDefValues = static_cast<float*>(values);
        state->PackedDefRegisters = static_cast<uint16_t*>(registers);
        const uint32_t limit = VS_FLOAT_CONSTANTS;
        for (uint32_t r = 0; r < limit && state->PackedDefCount < state->DefCount; ++r) {
            if ((state->DefBitmap[r / 32] & (1u << (r % 32))) == 0)
                continue;
            std::memcpy(state->PackedDefValues + 4 * state->PackedDefCount, state->Work->DefValues[r], 16);
            state->PackedDefRegisters[state->PackedDefCount++] = static_cast<uint16_t>(r);
        }
    }
    // 6. The temporary map starts as the identity.
    for (uint32_t k = 0; k < 30; ++k)
        state->TempRegMap[k] = static_cast<uint16_t>(k);
    // 7. Two applications that rewrite the position after other outputs get the w write first.
    if ((AppCase(hal, kAppSwapA) || AppCase(hal, kAppSwapB)) && (state->WrittenOutputs & VSW_POSITION_REWRITTEN) != 0 &&
        program->NativeCode != nullptr)
        SwapPositionW(program, state);
    // 8-12. Temporaries, outputs kept back and the output register count.
    if (program->NativeCode != nullptr)
        FinishRegisters(hal, program, state, handle);
    else
        state->OutputRegCount = 2;
    // 13. The scratch temporary gets the next register.
    if (state->ScratchUsed != 0)
        ++state->NativeTempCount;
    (void)kScratchSlot;
    return 1;
}

uint32_t FinalizeVertexShaderSw(HAL_CONTEXT*, int32_t) {
    return 1;
}

void LayoutSwVertexOutput(HAL_CONTEXT* hal, SW_VERTEX_LAYOUT_REQUEST* request) {
    if (request == nullptr || request->Info == nullptr || request->Format == nullptr)
        return;
    const SWVP_PROGRAM_INFO& info = *request->Info;
    auto* block = reinterpret_cast<uint8_t*>(request->Format);
    std::memset(block, 0, sizeof(SWVP_OUTPUT_FORMAT));
    static constexpr uint32_t kAttributeBits[6] = {0x20, 0x40, 0x80, 0, 0, 0x2000};
    const uint32_t present[6] = {info.PointSizeWritten, info.ColorWritten[0], info.ColorWritten[1],
                                 info.ColorWritten[2],  info.ColorWritten[3], info.FogWritten};
    uint32_t format = 4;
    uint32_t offset = 16;
    for (uint32_t a = 0; a < 6; ++a) {
        if (present[a] == 0)
            continue;
        const auto at = static_cast<uint16_t>(offset);
        std::memcpy(block + SWVP_FORMAT_ATTRIBUTE_OFFSETS + 2 * a, &at, 2);
        format |= kAttributeBits[a];
        offset += 4;
    }
    uint32_t n = kTexCoords;
    const CONTEXT_3D* c = hal != nullptr ? hal->Current3D : nullptr;
    if (c != nullptr && c->stageCount != 0 && c->stageCount < n)
        n = c->stageCount;
    uint32_t count = 0;
    for (uint32_t i = 0; i < n; ++i)
        if (info.TexCoordWritten[i] != 0)
            count = i + 1;
    static constexpr uint32_t kFormatBits[5] = {0, 3, 0, 1, 2};
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t components = info.TexCoordComponents[i];
        if (components == 0 || components > 4)
            components = 2;
        const auto at = static_cast<uint16_t>(offset);
        std::memcpy(block + SWVP_FORMAT_TEXCOORD_OFFSETS + 2 * i, &at, 2);
        block[SWVP_FORMAT_COMPONENTS + i] = static_cast<uint8_t>(components);
        format |= kFormatBits[components] << (16 + 2 * i);
        offset += 4 * components;
    }
    format |= count << 8;
    std::memcpy(block, &format, 4);
    const auto stride = static_cast<uint16_t>(offset);
    std::memcpy(block + SWVP_FORMAT_STRIDE, &stride, 2);
}

uint32_t* EmitVsConstantPackets(CONTEXT_3D* context, VS_BINDING_RECORD* binding, uint32_t* out) {
    if (context == nullptr || binding == nullptr || out == nullptr)
        return out;
    // 1. Program constants: the dirty ones among those used, or every used one on a full upload. They are the
    // application's, or those of the generated fixed-function program while it is current (the constant source
    // the fixed-function vertex state points the context at).
    if (binding->UploadCount != 0) {
        const float(*values)[4] = context->vsConstImage != nullptr ? context->vsConstImage : context->vsFloatConstants;
        uint32_t* dirty = context->vsConstDirtyBits != nullptr ? context->vsConstDirtyBits : context->constMaskVs;
        static_assert(CONTEXT3D_FF_VS_CONSTANTS / 32 == CONTEXT3D_CONST_MASK_WORDS);
        for (uint32_t g = 0; g < CONTEXT3D_CONST_MASK_WORDS; ++g) {
            uint32_t bits = binding->FullUpload != 0 ? binding->UsedConstants[g] : dirty[g] & binding->UsedConstants[g];
            dirty[g] &= ~bits;
            while (bits != 0) {
                const uint32_t b = static_cast<uint32_t>(__builtin_ctz(bits));
                bits &= bits - 1;
                const uint32_t reg = 32 * g + b;
                out = Packet(out, 16 * reg, values[reg]);
            }
        }
    }
    // 2. Driver constants: the requested groups and the pending ones.
    float(&v)[CONTEXT3D_DRIVER_VS_CONSTANTS][4] = context->driverVsConstants;
    const uint32_t wanted = binding->RequestWord | context->vsConstDirtyMask;
    // The groups hold what the engine was last sent: a recomputed group that comes out the same is not sent
    // again, except in a full emission. Each group is compared as it is recomputed, so a draw that asks for
    // nothing new costs a few compares and copies nothing.
    uint32_t written = 0;
    const bool full = context->fullEmit != 0;
    auto put = [&](uint32_t group, const float(&values)[4]) {
        if (full || std::memcmp(v[group], values, sizeof values) != 0) {
            std::memcpy(v[group], values, sizeof values);
            written |= 1u << group;
        }
    };
    // Groups whose words are recomputed one by one keep their other words.
    auto putWords = [&](uint32_t group, std::initializer_list<std::pair<uint32_t, float>> words) {
        float values[4];
        std::memcpy(values, v[group], sizeof values);
        for (const auto& [k, x] : words)
            values[k] = x;
        put(group, values);
    };
    if ((wanted & 0x3) != 0) {
        const CONTEXT3D_VIEWPORT& vp = context->viewport;
        if ((wanted & 0x1) != 0)
            putWords(0, {{0, static_cast<float>(vp.width) * 0.5f},
                         {1, -(static_cast<float>(vp.height) * 0.5f)},
                         {2, vp.maxZ - vp.minZ}});
        if ((wanted & 0x2) != 0) {
            const bool pointOrLine = context->primitiveType >= 1 && context->primitiveType <= 3;
            putWords(1, {{0, static_cast<float>(vp.x) + static_cast<float>(vp.width) * 0.5f},
                         {1, static_cast<float>(vp.y) + static_cast<float>(vp.height) * 0.5f},
                         {2, pointOrLine ? vp.minZ : vp.minZ + binding->DepthOffset}});
        }
    }
    if ((wanted & 0x81) != 0) {
        float size = binding->PointSize;
        if (size > binding->PointSizeMax)
            size = binding->PointSizeMax;
        if (size < binding->PointSizeMin)
            size = binding->PointSizeMin;
        putWords(3, {{2, size}});
        putWords(7, {{1, binding->PointSizeMax}, {2, binding->PointSizeMin}});
    }
    // Extra groups from group 19; they end at group 31.
    if (binding->ExtraRequest != 0) {
        uint32_t group = VS_EXTRA_GROUP_FIRST;
        uint32_t k = 0;
        for (uint32_t bit = 0; bit < 27 && group < CONTEXT3D_DRIVER_VS_CONSTANTS; ++bit) {
            if ((binding->ExtraRequest & (1u << bit)) == 0)
                continue;
            if (binding->ExtraValues != nullptr) {
                float values[4];
                std::memcpy(values, binding->ExtraValues + 4 * k, sizeof values);
                put(group, values);
            } else if (full) {
                written |= 1u << group;
            }
            ++group;
            ++k;
        }
    }
    // 3. Every changed or pending group goes out and leaves the pending bitmap.
    const uint32_t emit = written | (context->vsConstDirtyMask & wanted);
    context->vsConstDirtyMask &= ~emit;
    for (uint32_t bits = emit; bits != 0; bits &= bits - 1) {
        const uint32_t k = static_cast<uint32_t>(__builtin_ctz(bits));
        out = Packet(out, VS_DRIVER_CONST_ADDRESS + 16 * k, v[k]);
    }
    return out;
}
