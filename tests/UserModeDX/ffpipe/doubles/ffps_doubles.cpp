/*
 * Test versions of the stage routines, each steered by the one FfPsDoubles object that FfDoubles
 * returns. With its real flag set, a routine that has an orx_real_ counterpart forwards to it at
 * once and leaves no entry in the call list. Otherwise it notes its name and arguments, and the
 * emitting ones then append marked records to the context's pixel program record. The answers a
 * routine gives, such as forms, component counts and temporaries, are read from the same object,
 * so a test must set them before it runs the code that calls in. The constant slot allocator has
 * no real counterpart and notes its call in both modes.
 */
#include "ffps_doubles.h"

#include "tests/support/stand_ins.h"

ORX_REAL_DECLARE(EmitStagesByTable);
ORX_REAL_DECLARE(SelectStageFormBump);
ORX_REAL_DECLARE(BeginGeneralPass);
ORX_REAL_DECLARE(BeginPairedPass);
ORX_REAL_DECLARE(EmitBumpEnvPair);
ORX_REAL_DECLARE(EmitBumpEnvGeneral);
ORX_REAL_DECLARE(EmitStageCombinerSingle);
ORX_REAL_DECLARE(EmitStageCombinerPaired);
ORX_REAL_DECLARE(AllocFfPsTemp);
ORX_REAL_DECLARE(FreeFfPsTemp);
ORX_REAL_DECLARE(StageReadsTexture);
ORX_REAL_DECLARE(EmitBorderColorEmulation);
ORX_REAL_DECLARE(GetTexCoordComponentCount);
ORX_REAL_DECLARE(FetchStageArgument);
ORX_REAL_DECLARE(FetchStageArgumentPhase1);

namespace orx_test {

// Built on first use and kept until the process ends, so calls, slots and settings left by one
// test are still there for the next unless it assigns a fresh object.
FfPsDoubles& FfDoubles() {
    static FfPsDoubles doubles;
    return doubles;
}

// Both arguments are cut to eight bits to keep them out of the routine number. ROUTINE_BUMP_PAIR
// with stages 1 and 2 gives word 3 as 0xD5020102, and an argument of -1 shows up as 0xFF.
NATIVE_PS_INSTR FfPsMark(uint32_t routine, uint32_t first, uint32_t second) {
    return NATIVE_PS_INSTR{0, 0, 29u << 27, FFPS_MARK | routine << 16 | (first & 0xFF) << 8 | (second & 0xFF)};
}

// Compares against a freshly built mark, so the same cut to eight bits applies: arguments that
// differ by 256 count as equal here. The call list keeps them in full.
bool IsFfPsMark(const NATIVE_PS_INSTR& instr, uint32_t routine, uint32_t first, uint32_t second) {
    const NATIVE_PS_INSTR mark = FfPsMark(routine, first, second);
    return instr.Word0 == mark.Word0 && instr.Word1 == mark.Word1 && instr.Word2 == mark.Word2 &&
           instr.Word3 == mark.Word3;
}

uint32_t CallCount(const std::string& name) {
    uint32_t n = 0;
    for (const FfPsCall& call : FfDoubles().calls)
        n += call.name == name ? 1 : 0;
    return n;
}

namespace {

// With marksPerCall at 0 the call is still noted but the record does not grow; larger values let a
// test fill the record faster.
void Mark(CONTEXT_3D* c, uint32_t routine, uint32_t first, uint32_t second) {
    for (uint32_t k = 0; k < FfDoubles().marksPerCall; ++k)
        AppendFfPsRecord(c->ffpsRecord, FfPsMark(routine, first, second));
}

void Note(const char* name, std::vector<int64_t> args) {
    FfDoubles().calls.push_back(FfPsCall{name, std::move(args)});
}

} // namespace
} // namespace orx_test

using namespace orx_test;

void EmitStagesByTable(CONTEXT_3D* c, int32_t first, int32_t last) {
    if (FfDoubles().real)
        return orx_real_EmitStagesByTable(c, first, last);
    Note("EmitStagesByTable", {first, last});
    // Taken at entry, before the mark or a changed CURRENT state, so the entry shows what the
    // caller had set up for this call.
    FfDoubles().fetchAtByTable.push_back(c->ffpsRecord->generation.argumentFetch);
    // An empty range still counts as a call, but it emits nothing and leaves the CURRENT state
    // alone.
    if (first > last)
        return;
    Mark(c, ROUTINE_BY_TABLE, static_cast<uint32_t>(first), static_cast<uint32_t>(last));
    if (FfDoubles().currentAfterByTable != 0)
        c->ffpsRecord->generation.currentState = FfDoubles().currentAfterByTable;
}

void EmitBumpEnvPair(CONTEXT_3D* c, uint32_t bumpStage, uint32_t nextStage, uint32_t luminance) {
    if (FfDoubles().real)
        return orx_real_EmitBumpEnvPair(c, bumpStage, nextStage, luminance);
    Note("EmitBumpEnvPair", {bumpStage, nextStage, luminance});
    Mark(c, ROUTINE_BUMP_PAIR, bumpStage, nextStage);
}

void EmitBumpEnvGeneral(CONTEXT_3D* c) {
    if (FfDoubles().real)
        return orx_real_EmitBumpEnvGeneral(c);
    Note("EmitBumpEnvGeneral", {});
    Mark(c, ROUTINE_BUMP_GENERAL, 0, 0);
}

void EmitBorderColorEmulation(CONTEXT_3D* c, uint32_t stage, uint32_t allocate) {
    if (FfDoubles().real)
        return orx_real_EmitBorderColorEmulation(c, stage, allocate);
    Note("EmitBorderColorEmulation", {stage, allocate});
    Mark(c, ROUTINE_BORDER, stage, allocate);
    // The bound keeps a stage number past the last one from writing outside borderDone; such a
    // call is still noted and marked.
    if (FfDoubles().borderSetsDone && stage < FFPS_STAGES)
        c->ffpsRecord->generation.borderDone[stage] = 1;
}

void BeginGeneralPass(HAL_CONTEXT* hal) {
    if (FfDoubles().real)
        return orx_real_BeginGeneralPass(hal);
    Note("BeginGeneralPass", {});
    Mark(hal->Current3D, ROUTINE_BEGIN_GENERAL, 0, 0);
}

void BeginPairedPass(HAL_CONTEXT* hal) {
    if (FfDoubles().real)
        return orx_real_BeginPairedPass(hal);
    Note("BeginPairedPass", {});
    Mark(hal->Current3D, ROUTINE_BEGIN_PAIRED, 0, 0);
}

uint32_t SelectStageFormBump(CONTEXT_3D* c, uint32_t stage, uint32_t* argumentWord) {
    if (FfDoubles().real)
        return orx_real_SelectStageFormBump(c, stage, argumentWord);
    Note("SelectStageFormBump", {stage});
    *argumentWord = 0;
    // Stages past the table get form 5 in place of an out-of-range read of forms.
    return stage < FFPS_STAGES ? FfDoubles().forms[stage] : 5;
}

void EmitStageCombinerSingle(CONTEXT_3D* c, uint32_t stage, uint32_t* argumentWord) {
    if (FfDoubles().real)
        return orx_real_EmitStageCombinerSingle(c, stage, argumentWord);
    Note("EmitStageCombinerSingle", {stage, *argumentWord});
    Mark(c, ROUTINE_SINGLE, stage, *argumentWord);
    // The hook runs after the mark is appended, so anything it adds to the record follows this
    // stage's mark.
    if (FfDoubles().onSingle)
        FfDoubles().onSingle(c, stage);
}

void EmitStageCombinerPaired(CONTEXT_3D* c, uint32_t stage, uint32_t* argumentWord) {
    if (FfDoubles().real)
        return orx_real_EmitStageCombinerPaired(c, stage, argumentWord);
    Note("EmitStageCombinerPaired", {stage, *argumentWord});
    Mark(c, ROUTINE_PAIRED, stage, *argumentWord);
}

uint32_t GetTexCoordComponentCount(CONTEXT_3D* c, uint32_t stage) {
    if (FfDoubles().real)
        return orx_real_GetTexCoordComponentCount(c, stage);
    Note("GetTexCoordComponentCount", {stage});
    if (stage >= FFPS_STAGES)
        return 2;
    // Copies the stage's word at the moment of the call, so a test can check it even if the caller
    // changes or restores the state afterwards.
    FfDoubles().transformSeen[stage] = c->stages[stage].state[24];
    return FfDoubles().components[stage];
}

uint32_t StageReadsTexture(HAL_CONTEXT* hal, uint32_t stage) {
    if (FfDoubles().real)
        return orx_real_StageReadsTexture(hal, stage);
    Note("StageReadsTexture", {stage});
    // With readsTexture at 5, stages 0 and 2 answer 1 and the others 0. The shift needs a stage
    // below 32.
    return (FfDoubles().readsTexture >> stage) & 1;
}

uint32_t FetchStageArgument(HAL_CONTEXT* hal, uint32_t stage, uint32_t code) {
    if (FfDoubles().real)
        return orx_real_FetchStageArgument(hal, stage, code);
    Note("FetchStageArgument", {stage, code});
    return FFPS_REG_DIFFUSE;
}

uint32_t FetchStageArgumentPhase1(HAL_CONTEXT* hal, uint32_t stage, uint32_t code) {
    if (FfDoubles().real)
        return orx_real_FetchStageArgumentPhase1(hal, stage, code);
    Note("FetchStageArgumentPhase1", {stage, code});
    return FFPS_REG_DIFFUSE;
}

uint32_t AllocFfPsTemp(HAL_CONTEXT* hal) {
    if (FfDoubles().real) {
        // The one forwarding routine that also keeps what the real one answered, in order, so a
        // test can compare the temporaries handed out with those used.
        FfDoubles().temporariesHanded.push_back(orx_real_AllocFfPsTemp(hal));
        return FfDoubles().temporariesHanded.back();
    }
    Note("AllocFfPsTemp", {});
    return FfDoubles().temporaryAnswer;
}

void FreeFfPsTemp(HAL_CONTEXT* hal, uint32_t temporary) {
    if (FfDoubles().real)
        return orx_real_FreeFfPsTemp(hal, temporary);
    Note("FreeFfPsTemp", {temporary});
}

uint16_t AllocFfPsConstSlot(HAL_CONTEXT*, uint32_t index, uint32_t kind) {
    Note("AllocFfPsConstSlot", {index, kind});
    if (FfDoubles().real && !FfDoubles().noSlots) {
        // try_emplace leaves an existing entry alone, so a repeated index gets its first slot back
        // and nextSlot moves only for a new one. Starting at 20, indexes 7, 9, 7 give 20, 21, 20;
        // outside real mode the same calls give 20, 21, 22.
        auto [it, added] = FfDoubles().slotOfIndex.try_emplace(index, FfDoubles().nextSlot);
        if (added)
            ++FfDoubles().nextSlot;
        return static_cast<uint16_t>(it->second);
    }
    // noSlots wins in both modes and does not use up a slot number.
    return static_cast<uint16_t>(FfDoubles().noSlots ? 0xFFFF : FfDoubles().nextSlot++);
}
