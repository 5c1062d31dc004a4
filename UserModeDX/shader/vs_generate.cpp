// Building a selected vertex program variant (slot 17): the program's native records become final two-word
// instructions with every register resolved, every output written to its place in the output vertex and
// post-processed for the current state by the fix-up blocks, the position prologue where the program needs
// one, the flow records specialised on the current constants, and the code copied into the variant.
//
// The records are built in a work area of six-word records (the form the fix-up blocks write), one stream
// for the main program and one for the position prologue; both are then copied as two-word instructions into
// the halves of the program's register map block, where the flow fix-up reads them.
#include <cstring>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/shader_entry.h"
#include "UserModeDX/shader/vs_binding.h"
#include "UserModeDX/shader/vs_fixup.h"
#include "UserModeDX/state/shader_support_services.h"
#include "UserModeDX/state/state_services.h"

namespace {

constexpr uint32_t kRoom = VS_VARIANT_CODE_INSTRUCTIONS; // final instructions of the whole variant
constexpr uint32_t kFileInput = 0, kFileTemp = 1, kFileConst = 2, kFileDriver = 3;
constexpr uint32_t kGeneratePrimPointList = 1, kPrimTriangleList = 4, kPrimTriangleFan = 6;
constexpr uint32_t kRsFillMode = 8, kRsFogEnable = 28; // D3DRS_FILLMODE, D3DRS_FOGENABLE
constexpr uint32_t kGenerateFillPoint = 1;
constexpr uint32_t kDriverConstants = 30;          // driver constants the temporary map covers
constexpr uint32_t kPointSpriteOn = 0x1;           // ENGINE_DRAW_STATE::pointSpriteWord
constexpr uint32_t kSpriteCoordShift = 10;         // ENGINE_DRAW_STATE::texcoordWord bits 10-12
constexpr uint32_t kGenerateFlagKeepOutputs = 0x2; // program flags bit 1: no position prologue
constexpr uint32_t kRecordEnd = 0x80000000;
constexpr uint32_t kSizeClassShift = 28;
constexpr uint32_t kManyTemporaries = 1u << 30;
constexpr uint32_t kPatch2LSaturatedColour = 0x10000; // game-patch word 2L: a saturated copy of the first colour
constexpr uint32_t kWrittenExtraLayout = 0x20000;
constexpr uint32_t kOpcodePositionOut = 28;
constexpr uint32_t kReadsInputA = 0x2000; // third word: operand o reads an input at 0x2000 << 2o
// Output flags of a record: third word, and the fourth word's colours 3 and 4.
constexpr uint32_t VS_REC_FOG = 0x1, VS_REC_POINT_SIZE = 0x2, VS_REC_COLOR0 = 0x4, VS_REC_COLOR1 = 0x8,
                   VS_REC_TEXCOORD0 = 0x10, VS_REC_POSITION_W = 0x1000, VS_REC_POSITION_XYZ = 0x80000;
constexpr uint32_t VS_REC2_COLOR2 = 0x8000, VS_REC2_COLOR3 = 0x10000;

// Final word fields.
constexpr uint32_t kOutputBit = 1u << 8, kUpperBit = 1u << 10, kSaturateBit = 1u << 11;
constexpr uint32_t kBankShift = 15;
struct OperandField {
    uint32_t Swizzle, Negate, Reg, File;
};
constexpr OperandField kOperand[3] = {{44, 52, 53, 57}, {29, 37, 38, 42}, {19, 22, 23, 27}};

uint64_t WordOf(const NATIVE_VS_INSTR& r) {
    return uint64_t{r.Word[1]} << 32 | r.Word[0];
}
void SetWord(NATIVE_VS_INSTR* r, uint64_t w) {
    r->Word[0] = static_cast<uint32_t>(w);
    r->Word[1] = static_cast<uint32_t>(w >> 32);
}
uint32_t GenerateField(uint64_t w, uint32_t at, uint32_t bits) {
    return static_cast<uint32_t>((w >> at) & ((uint64_t{1} << bits) - 1));
}
void GeneratePut(uint64_t* w, uint32_t at, uint32_t bits, uint64_t value) {
    const uint64_t m = ((uint64_t{1} << bits) - 1) << at;
    *w = (*w & ~m) | ((value << at) & m);
}
uint32_t Opcode(const NATIVE_VS_INSTR& r) {
    return r.Word[1] >> 27;
}
// Sources an opcode reads: flow records none, the scalar and move forms one, MAD, the three-source form and
// the position output three, the rest two.
uint32_t SourceCount(const NATIVE_VS_INSTR& r) {
    switch (Opcode(r)) {
        case NVS_FLOW:
        case NVS_LOOP:
            return 0;
        case NVS_MOV:
        case NVS_LOG:
        case NVS_EXP:
        case NVS_RCP:
        case NVS_RSQ:
        case NVS_LIT:
        case NVS_ARL:
        case NVS_FRC:
        case NVS_SIN:
        case NVS_COS:
            return 1;
        case NVS_MAD:
        case NVS_THREE_SOURCE:
        case kOpcodePositionOut:
            return 3;
        default:
            return 2;
    }
}

// Where an output the record writes goes: kept back in a fixed slot, or the output vertex's entry.
struct OUTPUT_ROUTE {
    bool Writes;
    uint32_t EarlyBits; // the early-output bits that keep it back
    uint32_t Slot;
    uint32_t Entry;
    bool Colour;
    uint32_t Texcoord; // 8 when not a coordinate
};

OUTPUT_ROUTE RouteOf(const NATIVE_VS_INSTR& r) {
    const uint32_t w2 = r.Word[2], w3 = r.Word[3];
    if ((w2 & VS_REC_POSITION_XYZ) != 0)
        return {true, 0x1, VS_SLOT_POSITION, VS_ENTRY_POSITION, false, 8};
    if ((w2 & VS_REC_COLOR0) != 0)
        return {true, 0x4 | 0x8000, VS_SLOT_COLOR0, VS_ENTRY_COLOR0, true, 8};
    if ((w2 & VS_REC_COLOR1) != 0)
        return {true, 0x8 | 0x10000, VS_SLOT_COLOR0 + 1, VS_ENTRY_COLOR1, true, 8};
    if ((w3 & VS_REC2_COLOR2) != 0)
        return {true, 0x2000 | 0x20000, VS_SLOT_COLOR0 + 2, VS_ENTRY_COLOR2, true, 8};
    if ((w3 & VS_REC2_COLOR3) != 0)
        return {true, 0x4000 | 0x40000, VS_SLOT_COLOR0 + 3, VS_ENTRY_COLOR3, true, 8};
    if ((w2 & VS_REC_FOG) != 0)
        return {true, 0x10, VS_SLOT_FOG, VS_ENTRY_FOG, false, 8};
    for (uint32_t i = 0; i < 8; ++i)
        if ((w2 & (VS_REC_TEXCOORD0 << i)) != 0)
            return {true, 0x20u << i, VS_SLOT_TEXCOORD0 + i, VS_ENTRY_TEXCOORD0 + i, false, i};
    return {false, 0, 0, 0, false, 8};
}

// The work area of one build.
struct GENERATE_WORK {
    NATIVE_VS_INSTR Main[kRoom];
    NATIVE_VS_INSTR Prologue[kRoom];
};

struct BUILD_GENERATE {
    HAL_CONTEXT* Hal;
    CONTEXT_3D* C;
    VS_COMPILE_STATE* S;
    VS_PROGRAM* P;
    GENERATE_WORK* W;
    uint32_t Main = 0;     // main-stream cursor
    uint32_t Prologue = 0; // prologue cursor
    bool HasPrologue = false;
    bool PrologueOpen = true; // records copied after the position-w block are not part of the code
    bool Failed = false;
};

bool Kind8(const HAL_CONTEXT* hal) {
    return hal != nullptr && hal->Kind == HAL_CONTEXT_KIND_SHARED;
}

uint32_t GamePatch(const HAL_CONTEXT* hal, uint32_t word) {
    return hal != nullptr && word < HAL_GAME_PATCH_WORDS ? hal->GamePatch[word] : 0;
}

bool PointsDrawn(const CONTEXT_3D* c) {
    if (c->primitiveType == kGeneratePrimPointList)
        return true;
    return c->renderStates[kRsFillMode] == kGenerateFillPoint && c->primitiveType >= kPrimTriangleList &&
           c->primitiveType <= kPrimTriangleFan;
}

// Step b: fixed slots, mapped temporaries and driver constants. False when a register has no encoding.
bool ResolveRegisters(BUILD_GENERATE& b, NATIVE_VS_INSTR* r) {
    VS_COMPILE_STATE* s = b.S;
    const uint32_t w3 = r->Word[3];
    uint64_t w = WordOf(*r);
    // Destination.
    if ((r->Word[0] & kOutputBit) == 0) {
        uint32_t reg = r->Word[0] & 0xF;
        if ((w3 & NVS_FIX_DST) != 0)
            reg = AllocFixedRegister(b.Hal, s, reg);
        else if ((w3 & NVS_MAPPED_DST) != 0)
            reg = s->TempRegMap[reg];
        if (reg > 0xF)
            return false;
        GeneratePut(&w, 0, 4, reg);
    }
    const uint32_t sources = SourceCount(*r);
    for (uint32_t k = 0; k < sources; ++k) {
        const OperandField& f = kOperand[k];
        const uint32_t file = GenerateField(w, f.File, 2);
        uint32_t reg = GenerateField(w, f.Reg, 4);
        const bool driver =
            (k == 0 && (w3 & NVS_DRIVER_CONST_SRC0) != 0) || (k == 1 && (w3 & NVS_DRIVER_CONST_SRC1) != 0);
        if (file == kFileTemp) {
            if ((w3 & (NVS_FIX_SRC0 << k)) != 0)
                reg = AllocFixedRegister(b.Hal, s, reg);
            else if ((w3 & (NVS_MAPPED_SRC0 << k)) != 0)
                reg = s->TempRegMap[reg];
            if (reg > 0xF)
                return false;
            GeneratePut(&w, f.Reg, 4, reg);
        } else if (file == kFileConst && driver) {
            // A driver constant is read from the driver-constant file through the map.
            const uint32_t n = GenerateField(w, kBankShift, 4) << 4 | reg;
            if (n >= kDriverConstants)
                return false;
            const uint32_t mapped = s->TempRegMap[n];
            if (mapped > 0xFF)
                return false;
            for (uint32_t other = 0; other < sources; ++other)
                if (other != k && GenerateField(w, kOperand[other].File, 2) >= kFileConst &&
                    GenerateField(w, kBankShift, 4) != (mapped >> 4))
                    return false;
            GeneratePut(&w, f.File, 2, kFileDriver);
            GeneratePut(&w, f.Reg, 4, mapped & 0xF);
            GeneratePut(&w, kBankShift, 4, mapped >> 4);
        }
    }
    SetWord(r, w);
    return true;
}

// Step c: the destination of an output write.
void RouteDestination(BUILD_GENERATE& b, NATIVE_VS_INSTR* r, bool pointSizeRedirect) {
    VS_COMPILE_STATE* s = b.S;
    if ((r->Word[0] & kOutputBit) == 0)
        return;
    if ((r->Word[2] & VS_REC_POINT_SIZE) != 0) {
        if (!pointSizeRedirect)
            return;
        // The point size goes to its source temporary, or to the scratch slot, for the clamp block.
        const uint64_t w = WordOf(*r);
        uint32_t reg = GenerateField(w, kOperand[0].File, 2) == kFileTemp
                           ? GenerateField(w, kOperand[0].Reg, 4)
                           : AllocFixedRegister(b.Hal, s, VS_SLOT_SCRATCH);
        r->Word[0] = (r->Word[0] & ~(0xFu | kOutputBit | kUpperBit)) | (reg & 0xF);
        return;
    }
    const OUTPUT_ROUTE route = RouteOf(*r);
    if (!route.Writes)
        return; // the position's w alone keeps its register
    uint32_t w0 = r->Word[0] & ~(0xFu | kOutputBit | kUpperBit);
    if ((s->EarlyOutputs & route.EarlyBits) != 0) {
        w0 |= AllocFixedRegister(b.Hal, s, route.Slot) & 0xF;
    } else {
        w0 |= (s->Fixup.EntryRegister[route.Entry] & 0xF) | kOutputBit;
        if (s->Fixup.EntryHalf[route.Entry] != 0)
            w0 |= kUpperBit;
    }
    if (route.Colour)
        w0 |= kSaturateBit;
    r->Word[0] = w0;
}

// Copies main-stream words [from, to) into the prologue while it is open.
void CopyToPrologue(BUILD_GENERATE& b, uint32_t from, uint32_t to) {
    if (!b.HasPrologue || !b.PrologueOpen)
        return;
    for (uint32_t k = from; k < to; ++k) {
        if (b.Prologue >= kRoom) {
            b.Failed = true;
            return;
        }
        b.W->Prologue[b.Prologue++] = b.W->Main[k];
    }
}

// Writes the record at the main cursor; false when the room is gone.
bool GeneratePut(BUILD_GENERATE& b, const NATIVE_VS_INSTR& r) {
    if (b.Main >= kRoom)
        return false;
    b.W->Main[b.Main++] = r;
    return true;
}

// Step d: inputs. Fix-ups that replace or convert an input go in front of the record, which moves down.
void FixInputs(BUILD_GENERATE& b, uint32_t at) {
    VS_COMPILE_STATE* s = b.S;
    CONTEXT_3D* c = b.C;
    const uint32_t sources = SourceCount(b.W->Main[at]);
    if (sources == 0)
        return;
    // A stream that does not supply an input: a driver constant takes its place.
    const uint32_t flags = b.W->Main[at].Word[2];
    for (uint32_t k = 0; k < sources; ++k) {
        if ((flags & (kReadsInputA << (2 * k))) == 0)
            continue;
        const uint64_t w = WordOf(b.W->Main[b.Main - 1]);
        if (GenerateField(w, kOperand[k].File, 2) != kFileInput)
            continue;
        const uint32_t reg = GenerateField(w, kOperand[k].Reg, 4);
        uint32_t n = 0;
        EmitMissingInputMove(c, s, b.Main - 1, &n, s->AttributeClass[reg], k);
        b.Main += n;
    }
    // SHORT2 and SHORT4 inputs where the chip and the game patch fetch them normalised (ShortInputsConverted);
    // elsewhere the fetch gives their values as they are.
    uint32_t operand = 0, format = 0;
    const NATIVE_VS_INSTR record = b.W->Main[b.Main - 1];
    if (ShortInputsConverted(c) && FindShortFormatOperand(s, &record, &b.W->Main[b.Main - 1], &operand, &format) != 0) {
        uint32_t n = 0;
        EmitInputScale(c, s, b.Main - 1, &n, operand, format);
        if (n != 0)
            b.Main += n - 1;
    }
    ExchangeUbyte4nSelectors(c, s, &b.W->Main[b.Main - 1]);
}

// Input registers become the input slots of the current declaration, in every word of the record's stretch.
void MapInputSlots(BUILD_GENERATE& b, uint32_t from, uint32_t to) {
    for (uint32_t k = from; k < to; ++k) {
        NATIVE_VS_INSTR& r = b.W->Main[k];
        uint64_t w = WordOf(r);
        const uint32_t sources = SourceCount(r);
        for (uint32_t o = 0; o < sources; ++o) {
            if (GenerateField(w, kOperand[o].File, 2) != kFileInput)
                continue;
            const uint32_t reg = GenerateField(w, kOperand[o].Reg, 4);
            GeneratePut(&w, kOperand[o].Reg, 4, b.S->InputMap[reg] & 0xF);
        }
        SetWord(&r, w);
    }
}

// Step e: targets and flow records.
void NoteFlow(BUILD_GENERATE& b, const NATIVE_VS_INSTR& r, uint32_t at) {
    VS_COMPILE_STATE* s = b.S;
    const uint32_t w2 = r.Word[2];
    if ((w2 & NVS_FLOW_TARGET) != 0) {
        for (uint32_t i = 0; i < VS_FLOW_TABLE_ENTRIES; ++i) {
            if ((r.Word[4] & (1u << i)) == 0)
                continue;
            if ((w2 & NVS_FLOW_END_IF) != 0) {
                if (i < VS_IF_TABLE_ENTRIES) {
                    s->IfTable[i].Position[3] = static_cast<uint16_t>(at);
                    if (b.HasPrologue && b.PrologueOpen)
                        s->IfPrologue[i][3] = static_cast<uint16_t>(b.Prologue);
                }
            } else {
                s->Flow[i].Target = static_cast<uint16_t>(at);
                if (b.HasPrologue && b.PrologueOpen)
                    s->PrologueTarget[i] = static_cast<uint16_t>(b.Prologue);
            }
        }
    }
    if ((w2 & NVS_FLOW_SOURCE) == 0)
        return;
    const uint32_t index = (r.Word[0] >> 16) & 0x1FF;
    if ((w2 & NVS_FLOW_IF) != 0) {
        if (index < VS_IF_TABLE_ENTRIES) {
            s->IfTable[index].Position[0] = static_cast<uint16_t>(at);
            if (b.HasPrologue && b.PrologueOpen)
                s->IfPrologue[index][0] = static_cast<uint16_t>(b.Prologue);
        }
    } else if ((w2 & NVS_FLOW_ELSE) != 0) {
        if (index < VS_IF_TABLE_ENTRIES) {
            s->IfTable[index].Position[1] = static_cast<uint16_t>(at);
            s->IfTable[index].Position[2] = static_cast<uint16_t>(at + 1);
            if (b.HasPrologue && b.PrologueOpen) {
                s->IfPrologue[index][1] = static_cast<uint16_t>(b.Prologue);
                s->IfPrologue[index][2] = static_cast<uint16_t>(b.Prologue + 1);
            }
        }
    } else {
        auto list = [&](uint32_t position, uint8_t prologue) {
            if (s->FlowListCount >= VS_FLOW_LIST_ENTRIES) {
                b.Failed = true; // a flow record that cannot be specialised is never emitted
                return;
            }
            s->FlowList[s->FlowListCount] = static_cast<uint16_t>(position);
            s->FlowListPrologue[s->FlowListCount++] = prologue;
        };
        list(at, 0);
        if (b.HasPrologue && b.PrologueOpen)
            list(b.Prologue, 1);
    }
}

// Step h: the block of an output written straight to the output vertex, in place of the record at `at`.
uint32_t DirectOutputBlock(BUILD_GENERATE& b, const NATIVE_VS_INSTR& r, uint32_t at) {
    CONTEXT_3D* c = b.C;
    VS_COMPILE_STATE* s = b.S;
    uint32_t n = 0;
    const OUTPUT_ROUTE route = RouteOf(r);
    if (!route.Writes)
        return 1;
    if (route.Entry == VS_ENTRY_POSITION) {
        EmitPositionOutputBlock(c, s, &r, at, &n);
    } else if (route.Texcoord < 8) {
        const uint32_t i = route.Texcoord;
        const uint32_t wrap = c->renderStates[D3DRS_WRAP0 + i] & 3;
        const uint32_t mask = (r.Word[0] >> 4) & 0xF;
        if (((wrap & 1) != 0 && (mask & 1) != 0) || ((wrap & 2) != 0 && (mask & 2) != 0))
            EmitTexcoordWrapBlock(b.Hal, s, &r, at, &n);
        else
            EmitTexcoordOutputTransform(c, s, &r, at, &n, QueryTexcoordSampleKind(c, i));
    } else if (route.Colour) {
        EmitColorOutputMaskBlock(c, s, &r, at, &n);
    } else {
        EmitTexcoordOutputTransform(c, s, &r, at, &n, 0);
    }
    return n;
}

// Step j: the blocks at the end of the main program.
void EndOfMain(BUILD_GENERATE& b, bool pointSizeBlock, bool fogBlock) {
    CONTEXT_3D* c = b.C;
    VS_COMPILE_STATE* s = b.S;
    uint32_t n = 0;
    if (pointSizeBlock) {
        EmitDefaultPointSizeBlock(c, s, b.Main, &n);
        b.Main += n;
    }
    if (fogBlock) {
        EmitDefaultFogBlock(c, s, b.Main, &n);
        b.Main += n;
    }
    if ((s->EarlyOutputs & 0x1) != 0 && b.Main != 0)
        s->PositionIndex = static_cast<uint16_t>(b.Main - 1);
    for (uint32_t i = 0; i < 8; ++i) {
        const uint32_t fill = (s->FillMask >> (4 * i)) & 0xF;
        if (fill == 0)
            continue;
        EmitTexcoordDefaultFill(b.Hal, s, b.Main, &n, fill, i);
        b.Main += n;
    }
    EmitStagedOutputs(c, s, b.Main, &n, s->EarlyOutputs);
    b.Main += n;
    const uint32_t p = b.HasPrologue ? b.Prologue : 0;
    s->LastMain = static_cast<uint16_t>(p + b.Main - 1);
    if (s->PositionIndex == 0)
        s->PositionIndex = s->LastMain;
}

void ClearBuild(VS_COMPILE_STATE* s) {
    s->PrologueLength = 0;
    s->MainLength = 0;
    s->LastMain = 0;
}

uint32_t Refuse(CONTEXT_3D* c, VS_COMPILE_STATE* s) {
    ClearBuild(s);
    c->vsProgramRefused = 1;
    return VS_BUILD_TOO_LONG;
}

} // namespace

uint32_t GenerateFfVertexProgram(CONTEXT_3D* c, VS_COMPILE_STATE* s, VS_PROGRAM* program) {
    if (c == nullptr || s == nullptr || program == nullptr || program->NativeCode == nullptr ||
        program->RegisterMap == nullptr || program->RegisterMapHigh == nullptr)
        return c != nullptr && s != nullptr ? Refuse(c, s) : VS_BUILD_TOO_LONG;
    HAL_CONTEXT* hal = c->owner;
    // 1. Setup: the indices, the flow bookkeeping, both halves of the map block and the fix-up state.
    s->LastMain = 0;
    s->PositionIndex = 0;
    s->FlowListCount = 0;
    for (uint16_t& t : s->PrologueTarget)
        t = VS_FLOW_UNRESOLVED;
    for (auto& p : s->IfPrologue)
        for (uint16_t& v : p)
            v = VS_FLOW_UNRESOLVED;
    for (VS_IF_ENTRY& e : s->IfTable)
        std::memset(e.Position, 0, sizeof e.Position);
    for (VS_FLOW_ENTRY& e : s->Flow)
        e.Target = VS_FLOW_UNRESOLVED;
    std::memset(program->RegisterMap, 0, VS_REGISTER_MAP_BYTES);
    void* area = nullptr;
    if (AllocTagged(sizeof(GENERATE_WORK), TAG_ENGINE_3D, &area) != 0 || area == nullptr)
        return Refuse(c, s);
    BUILD_GENERATE b{hal, c, s, program, static_cast<GENERATE_WORK*>(area)};
    std::memset(b.W, 0, sizeof(GENERATE_WORK));
    VS_FIXUP_STATE& f = s->Fixup;
    f = VS_FIXUP_STATE{};
    f.Program = b.W->Main;
    f.ProgramLimit = kRoom;
    f.ReservedRegister = -1;
    f.TempCount = s->NativeTempCount < VS_FIXUP_TEMPS ? s->NativeTempCount : VS_FIXUP_TEMPS;
    for (uint32_t t = 0; t < VS_FIXUP_TEMPS; ++t)
        f.TempLastUse[t] = VS_LIVE_FOREVER;
    if (s->ScratchUsed != 0 && f.TempCount != 0) {
        // The finishing step gave the scratch temporary the program's last register.
        f.SlotRegister[VS_SLOT_SCRATCH] = static_cast<uint16_t>(f.TempCount - 1);
        f.SlotAllocated[VS_SLOT_SCRATCH] = 1;
        f.ProgramWritesSlot2 = 1;
    }
    for (uint32_t k = 0; k < VS_FIXED_CONSTANTS; ++k)
        f.FixedConstant[k] = k < kDriverConstants ? s->TempRegMap[k] : 0xFFFF;
    f.StagingWord = s->EarlyOutputs;
    b.HasPrologue = (s->ProgramFlags & kGenerateFlagKeepOutputs) == 0;

    // 2. The blocks the draw adds.
    const bool points = PointsDrawn(c);
    const bool writesPointSize = (s->WrittenOutputs & VSW_POINT_SIZE) != 0;
    const bool pointSizeBlock = points && !writesPointSize;
    const bool pointSizeRedirect = points && writesPointSize && !Kind8(hal);
    const bool fogBlock = c->renderStates[kRsFogEnable] != 0 && (s->WrittenOutputs & VSW_FOG) == 0;

    // 3. The output layout, with the added output counted for its duration.
    const uint32_t written = s->WrittenOutputs;
    if (pointSizeBlock)
        s->WrittenOutputs |= VSW_POINT_SIZE;
    else if (fogBlock)
        s->WrittenOutputs |= VSW_FOG;
    const uint32_t header = BuildVertexProgramHeader(c, s);
    s->WrittenOutputs = written;
    if (header != 0) {
        ClearBuild(s);
        FreeTagged(area);
        return header;
    }

    // 4. Every record in order.
    const uint32_t records = s->NativeCount;
    bool mainEnded = false;
    for (uint32_t k = 0; k < records && !b.Failed; ++k) {
        NATIVE_VS_INSTR r = program->NativeCode[k];
        const uint32_t start = b.Main;
        f.CurrentIndex = static_cast<uint16_t>(start);
        f.Program = b.W->Main;
        // b-c. Registers and the output's destination.
        if (!ResolveRegisters(b, &r)) {
            b.Failed = true;
            break;
        }
        const bool outputRecord = (r.Word[0] & kOutputBit) != 0;
        RouteDestination(b, &r, pointSizeRedirect);
        if (!GeneratePut(b, r)) {
            b.Failed = true;
            break;
        }
        // d. Inputs.
        FixInputs(b, start);
        MapInputSlots(b, start, b.Main);
        // e. Flow bookkeeping at the record's first word.
        NoteFlow(b, r, start);
        const NATIVE_VS_INSTR placed = b.W->Main[b.Main - 1];
        // A first-colour write is followed by its saturated copy in slot 7.
        if ((r.Word[2] & VS_REC_COLOR0) != 0 && (GamePatch(hal, GAME_PATCH_2_LOW) & kPatch2LSaturatedColour) != 0) {
            NATIVE_VS_INSTR copy = placed;
            copy.Word[0] = (copy.Word[0] & ~(0xFFu | kOutputBit | kUpperBit)) | kSaturateBit | 0xF0 |
                           (AllocFixedRegister(hal, s, VS_SLOT_INPUT) & 0xF);
            if (!GeneratePut(b, copy)) {
                b.Failed = true;
                break;
            }
        }
        // f. The point size, redirected for the clamp.
        if ((r.Word[2] & VS_REC_POINT_SIZE) != 0 && pointSizeRedirect) {
            uint32_t n = 0;
            EmitPointSizeClampBlock(c, s, b.Main, &n, placed.Word[0] & 0xF, (placed.Word[0] >> 4) & 0xF);
            b.Main += n;
            UpdateFixedRegisterUse(hal, s, VS_SLOT_SCRATCH);
        }
        // g. The position's w: the block that computes 1/w, ahead of the record or in the prologue.
        if ((r.Word[2] & VS_REC_POSITION_W) != 0) {
            uint32_t n = 0;
            if (!b.HasPrologue) {
                const uint32_t at = b.Main - 1;
                EmitPositionWBlock(c, s, &placed, at, &n);
                if (n != 0) {
                    b.Main = at + n;
                    if (!GeneratePut(b, placed)) {
                        b.Failed = true;
                        break;
                    }
                }
            } else if (b.PrologueOpen) {
                CopyToPrologue(b, start, b.Main - 1);
                f.Program = b.W->Prologue;
                if (b.Prologue < kRoom) {
                    b.W->Prologue[b.Prologue] = placed;
                    EmitPositionWBlock(c, s, &placed, b.Prologue, &n);
                    b.Prologue += n;
                }
                f.Program = b.W->Main;
                b.PrologueOpen = false;
            }
        }
        // h. An output still written to the output vertex takes its block in place of the record.
        const bool direct =
            outputRecord && (b.W->Main[b.Main - 1].Word[0] & kOutputBit) != 0 && (r.Word[2] & VS_REC_POINT_SIZE) == 0;
        if (direct) {
            const uint32_t at = b.Main - 1;
            const uint32_t n = DirectOutputBlock(b, b.W->Main[at], at);
            if (n == 0 && f.Failed != 0) {
                b.Failed = true;
                break;
            }
            b.Main = at + (n != 0 ? n : 1);
        } else if ((r.Word[2] & VS_REC_POSITION_W) == 0) {
            // i. The plain path: the prologue receives the stretch as well.
            CopyToPrologue(b, start, b.Main);
        }
        if (f.Failed != 0)
            b.Failed = true;
        // j. The end of the main program.
        if (!mainEnded && ((r.Word[2] & NVS_FLOW_MAIN_END) != 0 || (r.Word[2] & kRecordEnd) != 0)) {
            mainEnded = true;
            EndOfMain(b, pointSizeBlock, fogBlock);
            if (f.Failed != 0)
                b.Failed = true;
        }
        // k. The final code holds 320 instructions.
        if (b.Main + (b.HasPrologue ? b.Prologue : 0) > kRoom)
            b.Failed = true;
        // l. The end of the program.
        if ((r.Word[2] & kRecordEnd) != 0)
            break;
    }
    if (!mainEnded && !b.Failed) {
        EndOfMain(b, pointSizeBlock, fogBlock);
        if (f.Failed != 0 || b.Main + (b.HasPrologue ? b.Prologue : 0) > kRoom)
            b.Failed = true;
    }
    f.Program = nullptr;
    if (b.Failed) {
        FreeTagged(area);
        return Refuse(c, s);
    }
    // The two streams as final two-word instructions in the halves of the map block.
    s->PrologueLength = static_cast<uint16_t>(b.HasPrologue ? b.Prologue : 0);
    s->MainLength = static_cast<uint16_t>(b.Main);
    auto* low = reinterpret_cast<uint32_t*>(program->RegisterMap);
    auto* high = reinterpret_cast<uint32_t*>(program->RegisterMapHigh);
    for (uint32_t k = 0; k < s->PrologueLength; ++k) {
        low[2 * k] = b.W->Prologue[k].Word[0];
        low[2 * k + 1] = b.W->Prologue[k].Word[1];
    }
    for (uint32_t k = 0; k < s->MainLength; ++k) {
        high[2 * k] = b.W->Main[k].Word[0];
        high[2 * k + 1] = b.W->Main[k].Word[1];
    }
    FreeTagged(area);
    return 0;
}

uint32_t BuildFfVertexProgram(HAL_CONTEXT* hal, VS_VARIANT* variant, uint32_t declHandle) {
    CONTEXT_3D* c = hal != nullptr ? hal->Current3D : nullptr;
    if (c == nullptr || variant == nullptr)
        return VS_BUILD_TOO_LONG;
    // 1. A restricted variant is not built.
    if ((variant->Flags & VS_VARIANT_RESTRICTED) != 0)
        return 1;
    // 2. The program of the draw and its maps for the declaration.
    const bool active = c->programAbsent == 0 && c->currentVertexShader != 0;
    const int32_t handle = active ? c->currentVertexShader : 0;
    VS_OBJECT_ENTRY* entry = FindVertexShaderEntry(c, handle);
    VS_PROGRAM* program = entry != nullptr ? entry->Program : nullptr;
    VS_COMPILE_STATE* s = program != nullptr ? program->CompileState : nullptr;
    if (s == nullptr || program->CannotRunOnHardware != 0) {
        c->vsProgramRefused = 1;
        return VS_BUILD_TOO_LONG;
    }
    const bool driverElsewhere = handle < 0 && program->DeclarationId != declHandle;
    const bool oddUnchecked = (declHandle & 1) != 0 && TestVariantDeclBit(variant, declHandle) == 0;
    if ((driverElsewhere || oddUnchecked || Kind8(hal)) && c->currentDecl != nullptr) {
        MatchDeclToShaderInputs(c, s->DeclCount, s->Decl, c->currentDecl, s);
        if (handle >= 0)
            SetVariantDeclBit(variant, declHandle);
    }
    program->DeclarationId = declHandle;
    // 3. The build's fields.
    s->WrittenOutputs &= ~kWrittenExtraLayout;
    s->PrologueLength = 0;
    s->MainLength = 0;
    s->FlowListCount = 0;
    uint32_t texCount = s->TexCoordCount;
    // 4. The point-sprite coordinate keeps the position back and takes its own register after the others.
    const ENGINE_DRAW_STATE* ds = c->engineDrawState;
    const bool sprite = ds != nullptr && (ds->pointSpriteWord & kPointSpriteOn) != 0;
    const uint32_t spriteCoord = ds != nullptr ? (ds->texcoordWord >> kSpriteCoordShift) & 7 : 0;
    const uint32_t early = s->EarlyOutputs;
    const uint32_t writtenBefore = s->WrittenOutputs;
    if (sprite) {
        s->EarlyOutputs |= 0x1;
        if (spriteCoord > texCount)
            texCount = spriteCoord;
    }
    // 5. The code.
    const uint32_t result = GenerateFfVertexProgram(c, s, program);
    s->EarlyOutputs = early;
    s->WrittenOutputs = writtenBefore;
    variant->OutputRemap[0] = s->OutputRemap[0];
    variant->OutputRemap[1] = s->OutputRemap[1];
    variant->RemapCount = s->RemapCount;
    if (result != 0)
        return result;
    // 6. The flow records on the current constants.
    if (s->FlowCount != 0 && FixVertexProgramFlow(hal, s, program) != 0)
        return VS_BUILD_TOO_LONG;
    // 7. Prologue, then main stream, into the variant.
    const uint32_t p = s->PrologueLength, m = s->MainLength;
    if (variant->Code == nullptr || p + m > kRoom) {
        c->vsProgramRefused = 1;
        return VS_BUILD_TOO_LONG;
    }
    std::memcpy(variant->Code, program->RegisterMap, 8u * p);
    std::memcpy(variant->Code + 2 * p, program->RegisterMapHigh, 8u * m);
    variant->InstructionCount = static_cast<uint16_t>(p + m);
    variant->LastMain = s->LastMain;
    variant->ProgramField = s->LastMain;
    variant->PositionIndex = s->PositionIndex;
    // 8. The output vertex's size class and the temporaries bit.
    const uint32_t dwords = s->Fixup.TotalComponents;
    const uint32_t cls = dwords <= 16 ? 0 : (dwords <= 32 ? 1 : 2);
    variant->ControlWord = (variant->ControlWord & ~(3u << kSizeClassShift | kManyTemporaries)) |
                           cls << kSizeClassShift | (s->Fixup.TempCount > 8 ? kManyTemporaries : 0);
    // 9. The output control word from the layout's flag word; the sprite coordinate takes the next slot.
    const uint32_t layout = s->Fixup.OutputFlags;
    uint32_t control = layout & (0xFFu | 0xFu << 16 | 0xFu << 27 | 1u << 31);
    variant->SavedRestrictions &= ~0x10u;
    uint32_t count = (control >> 16) & 0xF;
    if (sprite) {
        const uint32_t shift = 4 * spriteCoord;
        variant->OutputRemap[0] = (variant->OutputRemap[0] & ~(0xFu << shift)) | (count & 0xF) << shift;
        control |= count < 8 ? 1u << count : 0;
        ++count;
    }
    control = (control & ~(0xFu << 16)) | (count & 0xF) << 16;
    variant->OutputControl = control;
    variant->TexCoordCount = static_cast<uint8_t>(count);
    (void)texCount;
    // 10. The key and the declaration's maps.
    RecordVariantState(c, variant, handle, program, declHandle);
    return 0;
}
