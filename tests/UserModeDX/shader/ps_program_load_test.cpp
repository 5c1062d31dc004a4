// The draw-time validation of the pixel program: the fixed-function program built from the generator's list
// (prologue, application case, optimiser passes, compaction, register counts), slot 9's flow, the binding of
// shader and fixed-function variants, the epilogue refresh and the load decoded from the command buffer.
// The generator, the link and its neighbours are recording doubles here; expected words are worked by hand.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/ffpipe/ffpipe_services.h"
#include "UserModeDX/hal/cmdbuf_manager.h"
#include "UserModeDX/shader/ps_link.h"
#include "UserModeDX/shader/vs_binding.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "shared/placeholder_calls.h"
#include "tests/UserModeDX/shader/shader_fixture.h"
#include "tests/support/stand_ins.h"

// Checks how a pixel program is built, bound, linked and loaded by running the code under test
// between recording doubles. The doubles take over the functions' global names and, while the
// shared state behind D() is active, log their calls in order; otherwise they forward to the
// orx_real_ versions. The fixture points a context at zeroed blocks it owns and at a command
// buffer that captures words. A test sets the doubles' results, shapes one variant, calls a build,
// bind, validate or load entry point, and compares the variant, the register image and the packets
// parsed from the captured words.
ORX_REAL_DECLARE(GenerateFixedPixelProgram);
ORX_REAL_DECLARE(BuildFixedPixelShader);
ORX_REAL_DECLARE(EmitFixedPixelProgramEnd);
ORX_REAL_DECLARE(LinkPixelProgram);
ORX_REAL_DECLARE(LayoutPixelProgramPhases);
ORX_REAL_DECLARE(PatchPixelProgramForTextures);
ORX_REAL_DECLARE(ResetPixelProgramConstants);
ORX_REAL_DECLARE(AppendPixelProgramEpilogue);
ORX_REAL_DECLARE(SelectPixelConstUploads);
ORX_REAL_DECLARE(ComputePixelProgramConstants);
ORX_REAL_DECLARE(ResetFfPsConstSlots);
ORX_REAL_DECLARE(RewritePhaseTail);
ORX_REAL_DECLARE(RenameInstructionRegisters);
ORX_REAL_DECLARE(RemapNativeTemps);

namespace orx_test::load {

// What the doubles do while a test of this file runs (otherwise they pass every call on).
struct Doubles {
    // The doubles replace these functions for the whole test program, so the fixture turns this on
    // in SetUp and off in TearDown; left on, later tests elsewhere would get recordings instead of
    // results.
    bool active = false;
    // Tests compare the whole list, so an extra call, an absent call and a wrong order all fail.
    std::vector<std::string> calls;
    // generator: the instructions it appends (per phase, the phases after the first opened as the generator
    // closes a phase), the usage entries and the register count it leaves
    std::vector<std::vector<NATIVE_PS_INSTR>> phases;
    // Its length also becomes fetchCount, so an empty list gives a program with no usage entries.
    std::vector<uint16_t> usage;
    uint32_t registers = 0;
    // Returned after the instructions have been written, so a failure leaves a filled record
    // behind; zero is success.
    uint32_t generatorResult = 0;
    // Handed on through the programComplete pointer; a test that sets 0 expects bit 0 of the
    // epilogue control word to be clear.
    uint8_t complete = 1;
    // link and layout
    uint32_t linkResult = PS_LINKED;
    // Nonzero is a failed layout, which the binding turns into its own error 4.
    uint32_t layoutResult = 0;
    // The current variant at the moment of the link, which shows that the binding had made its
    // variant current before linking and not afterwards.
    PS_VARIANT* linkedVariant = nullptr;
    // optimiser passes
    struct Rename {
        // Index and count are relative to the phase, not to the whole program; last is 1 for the
        // closing phase.
        uint32_t index, count, last;
        // The number of fetches met earlier in the phase, minus one: -1 for a move ahead of the
        // first fetch, 0 after one fetch.
        int32_t fetches;
        // Compared by address with a place in the scratch, which proves where the pass was told
        // the phase begins.
        const NATIVE_PS_INSTR* phase;
    };
    std::vector<Rename> renames;
    std::vector<std::pair<const NATIVE_PS_INSTR*, uint32_t>> remaps;
    std::vector<std::pair<const NATIVE_PS_INSTR*, uint32_t>> tails;
    uint32_t tailDrop = 0;
    // the MSFFPS path's token program
    uint32_t buildFixedShaderResult = 0;
    uint32_t firstDword = 0;
};
// A function-local static gives the global doubles and the fixture one shared state, made on first
// use, so no order of static construction matters.
Doubles& D() {
    static Doubles d;
    return d;
}

} // namespace orx_test::load

using orx_test::load::D;

// Appends at the record's current instructionCount, so a prologue written earlier by the builder
// stays in front. The last phase is left open for the builder to close.
uint32_t GenerateFixedPixelProgram(CONTEXT_3D* c) {
    if (!D().active)
        return orx_real_GenerateFixedPixelProgram(c);
    D().calls.push_back("generate");
    FFPS_GENERATION& g = c->ffpsRecord->generation;
    for (size_t p = 0; p < D().phases.size(); ++p) {
        if (p != 0) {
            // Closes the running phase with the index of its last instruction from bit 18. The
            // count must not be 0 here or the subtraction wraps. Phases of 4 and 3 instructions
            // from an empty list give 3 here and a start of 4 in the next word.
            g.phaseWords[g.phaseIndex] |= (g.instructionCount - 1) << 18;
            ++g.phaseIndex;
            // Opens the next phase with its first instruction from bit 25; 0xA0 marks it as used,
            // where an unused phase holds 0x80.
            g.phaseWords[g.phaseIndex] = g.instructionCount << 25 | 0xA0;
        }
        for (const NATIVE_PS_INSTR& in : D().phases[p])
            g.instructions[g.instructionCount++] = in;
    }
    // Entries are written from index 0, replacing what the record held there.
    for (size_t k = 0; k < D().usage.size(); ++k)
        g.fetchWords[k] = D().usage[k];
    g.fetchCount = static_cast<uint32_t>(D().usage.size());
    g.nextDependentFetch = g.fetchCount;
    g.textureRegisterCount = D().registers;
    *g.programComplete = D().complete;
    return D().generatorResult;
}

// The third argument is part of the recorded text, so the test also checks its value: a limit of
// 32 temporaries is expected to give "end 16".
void EmitFixedPixelProgramEnd(CONTEXT_3D* c, FFPS_RECORD* r, uint32_t half) {
    if (!D().active)
        return orx_real_EmitFixedPixelProgramEnd(c, r, half);
    D().calls.push_back("end " + std::to_string(half));
    FFPS_GENERATION& g = r->generation;
    // Lets the test see that the builder keeps this bit when it completes the phase word of an
    // end-only program.
    g.phaseWords[0] |= 1u << 4;
    g.instructions[g.instructionCount++] = NATIVE_PS_INSTR{0x19E00, 0x17208, 0x440002, 0};
    *g.programComplete = 1;
}

// The current variant is read during the call because a failed link makes the binding clear it
// before the test can look.
uint32_t LinkPixelProgram(CONTEXT_3D* c) {
    if (!D().active)
        return orx_real_LinkPixelProgram(c);
    D().calls.push_back("link");
    D().linkedVariant = CurrentPixelVariant(c);
    return D().linkResult;
}

uint32_t LayoutPixelProgramPhases(CONTEXT_3D* c, PS_VARIANT* v) {
    if (!D().active)
        return orx_real_LayoutPixelProgramPhases(c, v);
    D().calls.push_back("layout");
    return D().layoutResult;
}

// Nothing is patched, so the entry in the call list is the sole trace; the same holds for the
// constant and epilogue doubles below.
void PatchPixelProgramForTextures(CONTEXT_3D* c, PS_VARIANT* v) {
    if (!D().active)
        return orx_real_PatchPixelProgramForTextures(c, v);
    D().calls.push_back("patch");
}

uint32_t ResetPixelProgramConstants(HAL_CONTEXT* hal) {
    if (!D().active)
        return orx_real_ResetPixelProgramConstants(hal);
    D().calls.push_back("reset constants");
    return 0;
}

void AppendPixelProgramEpilogue(CONTEXT_3D* c, PS_VARIANT* v) {
    if (!D().active)
        return orx_real_AppendPixelProgramEpilogue(c, v);
    D().calls.push_back("epilogue");
}

uint32_t SelectPixelConstUploads(HAL_CONTEXT* hal, PS_VARIANT* v) {
    if (!D().active)
        return orx_real_SelectPixelConstUploads(hal, v);
    D().calls.push_back("select uploads");
    return 0;
}

uint32_t ComputePixelProgramConstants(HAL_CONTEXT* hal, PS_VARIANT* v) {
    if (!D().active)
        return orx_real_ComputePixelProgramConstants(hal, v);
    D().calls.push_back("compute constants");
    return 0;
}

uint32_t ResetFfPsConstSlots(HAL_CONTEXT* hal) {
    if (!D().active)
        return orx_real_ResetFfPsConstSlots(hal);
    D().calls.push_back("reset slots");
    return 0;
}

// The token-form fixed-function generator: recorded with the result the test chooses (outside this file's
// tests the real one runs).
uint32_t BuildFixedPixelShader(CONTEXT_3D* c) {
    // Inactive, the call is forwarded, so tests in other files exercise the generator itself.
    if (!D().active)
        return orx_real_BuildFixedPixelShader(c);
    D().calls.push_back("build token program");
    return D().buildFixedShaderResult;
}

// Stand-ins of the optimiser's passes: the calls are recorded, nothing changes (outside this file's tests the
// real passes run).
uint32_t RenameInstructionRegisters(NATIVE_PS_INSTR* phase, uint32_t index, uint32_t count, uint32_t last, uint8_t* map,
                                    int32_t fetches) {
    if (!D().active)
        return orx_real_RenameInstructionRegisters(phase, index, count, last, map, fetches);
    D().renames.push_back({index, count, last, fetches, phase});
    return 0;
}

void RemapNativeTemps(NATIVE_PS_INSTR* phase, uint32_t count, const uint8_t* map) {
    if (!D().active)
        return orx_real_RemapNativeTemps(phase, count, map);
    D().remaps.emplace_back(phase, count);
}

uint32_t RewritePhaseTail(NATIVE_PS_INSTR* phase, uint32_t count) {
    if (!D().active)
        return orx_real_RewritePhaseTail(phase, count);
    // Tests can check both where the tail begins and that the builder uses the returned drop
    // count.
    D().tails.emplace_back(phase, count);
    return D().tailDrop;
}

// There is no forwarding here: outside this file's tests the first dword of a surface reads as 0.
uint32_t HalSurfaceFirstDword(const HAL_SURFACE*) {
    return D().active ? D().firstDword : 0;
}

namespace orx_test {
namespace {

// The command buffer: one reservation's words, and what was committed.
struct Capture {
    // The fill does not have the top digit 9 of a packet header, so a gap in freshly written words
    // shows up in Packets. The buffer is renewed per test and not per load, so a later load can
    // still find words of an earlier one.
    std::vector<uint32_t> buffer = std::vector<uint32_t>(8192, 0xCDCDCDCD);
    // Sizes asked for, kept to check that a load never commits more than it reserved.
    std::vector<uint32_t> reserved;
    // Commits are appended, so a load made of several commits reads as one stream; Load clears it
    // first.
    std::vector<uint32_t> words;
    // Makes a reservation hand back a null address, as a command buffer without room.
    bool refuse = false;
};
Capture& Cap() {
    static Capture c;
    return c;
}
// The return value is 0 even when refusing, so the caller must notice the null write address. A
// request without an address pointer is still recorded.
uint32_t CaptureReserve(HAL_CONTEXT*, CMDBUF_RESERVE_REQUEST* r) {
    Cap().reserved.push_back(r->DwordCount);
    if (r->WriteAddress != nullptr)
        *r->WriteAddress = Cap().refuse ? nullptr : Cap().buffer.data();
    return 0;
}
// Copies from the start of the buffer because every reservation begins there; a second reservation
// before the commit would overwrite the first one's words.
uint32_t CaptureCommit(HAL_CONTEXT*, const uint32_t* n) {
    Cap().words.insert(Cap().words.end(), Cap().buffer.begin(), Cap().buffer.begin() + *n);
    return 0;
}

// One register packet as it was written.
struct Packet {
    // A byte address: neighbouring registers differ by 4, and a constant of four dwords takes 16.
    uint32_t address;
    std::vector<uint32_t> values;
};
// Splits the stream by its headers: top digit 9, the value count minus one in bits 18-27, the
// register address in bits 2-13. Four values at 0x28E0 have the header 0x900C28E0.
std::vector<Packet> Packets(const std::vector<uint32_t>& words) {
    std::vector<Packet> out;
    for (size_t i = 0; i < words.size();) {
        const uint32_t h = words[i];
        // A wrong header is reported without leaving the loop. The walk still ends, since each
        // step moves on by at least two words.
        EXPECT_EQ(h & 0xF0000000, 0x90000000u) << "word " << i;
        const uint32_t n = (h >> 18 & 0x3FF) + 1;
        Packet p{h & 0x3FFC, {}};
        // The second bound stops at the end of the stream, so a packet cut short yields fewer
        // values than its header promises instead of reading past the vector.
        for (uint32_t k = 0; k < n && i + 1 + k < words.size(); ++k)
            p.values.push_back(words[i + 1 + k]);
        out.push_back(p);
        i += 1 + n;
    }
    return out;
}
// Returns the first match or null. The pointer leads into the given vector, so assigning a new
// load to that vector invalidates it and the packet must be looked up again.
const Packet* Find(const std::vector<Packet>& packets, uint32_t address) {
    for (const Packet& p : packets)
        if (p.address == address)
            return &p;
    return nullptr;
}

// The bits of a phase in use; the first phase word of the end-only program starts from the same
// value.
constexpr uint32_t kPhaseUsed = 0xA0;
// The number is in the first two words, so an instruction can be recognised after it has moved:
// Instr(206) has the first word 0x1CE. The default third word is one that compaction keeps.
constexpr NATIVE_PS_INSTR Instr(uint32_t n, uint32_t word2 = 0x440002) {
    return NATIVE_PS_INSTR{0x100 + n, 0x7200 + n, word2, 0};
}

class PsLoadTest : public ShaderTest {
protected:
    // The base goes first, then the doubles are reset before anything can call them, so no
    // recording or chosen result passes from one test to the next.
    void SetUp() override {
        ShaderTest::SetUp();
        D() = load::Doubles{};
        D().active = true;
        Cap() = Capture{};
        ResetPlaceholderCalls();
        image_ = std::make_unique<HW_REG_IMAGE>();
        dirty_ = std::make_unique<HW_REG_DIRTY_LIST>();
        support_ = std::make_unique<SHADER_SUPPORT>();
        block_ = std::make_unique<PACKED_CONST_BLOCK>();
        variant_ = std::make_unique<PS_VARIANT>();
        scratch_ = std::make_unique<std::array<uint8_t, PS_SCRATCH_BYTES>>();
        upload_ = std::make_unique<std::array<uint32_t, PS_UPLOAD_DWORDS>>();
        vertex_ = std::make_unique<VS_VARIANT>();
        context_.state.regImage = image_.get();
        context_.state.regDirtyList = dirty_.get();
        context_.state.constBlock = block_.get();
        // Both context pointers name the same block, so a flag written through one is seen through
        // the other and tests can use support_ for either.
        context_.engineDrawState = support_.get();
        context_.shaderSupport = support_.get();
        // The context types its scratch for vertex instructions; the pixel side uses the same
        // memory, hence the cast here and the reverse one in Scratch.
        context_.nativeScratch = reinterpret_cast<NATIVE_VS_INSTR*>(scratch_->data());
        // On this chip type a phase word holds its start in units of four instructions; the
        // boundary test switches to type 1 for the other form.
        context_.chipType = 10;
        context_.nativeRegisters[0] = 0;
        context_.nativeRegisters[2] = 2;
        support_->pixelBind.currentVariant = variant_.get();
        support_->currentVertexProgram = vertex_.get();
        // The identity mapping: nibble i holds i.
        vertex_->OutputSelect = 0x76543210;
        // High enough that the vertex program's output count does not limit the interpolated sets
        // unless a test lowers it.
        vertex_->TexCoordCount = 8;
        variant_->Upload = upload_->data();
        variant_->UploadSize = PS_UPLOAD_DWORDS;
        // Stored as a pointer, so a test changes the capabilities by assigning features_ at any
        // time after SetUp.
        adapter_.FeatureWord = &features_;
        hal_.HwAdapter = &adapter_;
        ops_table_.pfnReserve = CaptureReserve;
        ops_table_.pfnCommit = CaptureCommit;
        manager_.Ops = &ops_table_;
        hal_.CmdBufManager = &manager_;
        entries_.fill(PS_OBJECT_ENTRY{});
        context_.psTable = entries_.data();
        context_.psPositiveCount = static_cast<int32_t>(entries_.size());
        // The entries share one compile state, so a test edits state_ whichever shader index it
        // binds.
        for (auto& e : entries_) {
            e.inUse = 1;
            e.compileState = &state_;
        }
        // Entry 0 is the fixed-function one; under software processing its first variant becomes
        // the current one.
        entries_[0].firstVariant = variant_.get();
    }
    void TearDown() override {
        // Switched off before the base teardown, so calls made from there reach the forwarded
        // functions.
        D().active = false;
        context_.nativeScratch = nullptr; // not a pool block here
        context_.psTable = nullptr;
        hal_.CmdBufManager = nullptr;
        hal_.HwAdapter = nullptr;
        ShaderTest::TearDown();
    }

    // Derived from the constant block that SetUp installs in the context, so values set here are
    // the ones the binding reads.
    FFPS_RECORD* Ff() { return FfpsRecordOf(block_.get()); }
    // The offset is in bytes, not instructions: the addition happens before the cast.
    NATIVE_PS_INSTR* Scratch(uint32_t offset) { return reinterpret_cast<NATIVE_PS_INSTR*>(scratch_->data() + offset); }
    // A variant made to be linked, with its buffers in the scratch.
    PS_VARIANT* NewVariant() {
        *variant_ = PS_VARIANT{};
        // The whole variant has just been cleared, so the flag and the upload buffer have to be
        // set again; without the buffer size a load would be refused.
        variant_->Flags = PS_VARIANT_NEW;
        variant_->Upload = upload_->data();
        variant_->UploadSize = PS_UPLOAD_DWORDS;
        return variant_.get();
    }
    // Lays the buffers out by hand because it calls the builder directly, without the binding that
    // would place them. The instructions are then found from Scratch(0) on.
    void Build() {
        PS_VARIANT* v = NewVariant();
        for (uint32_t p = 0; p < PS_PHASES; ++p)
            v->PhaseBuffer[p] = Scratch(p * PS_PHASE_BUFFER_BYTES);
        v->EpilogueBuffer = Scratch(PS_EPILOGUE_OFFSET);
        // A failed assertion leaves this helper alone, not the calling test, so later checks may
        // then fail as a consequence.
        ASSERT_EQ(BuildFixedFunctionPixelProgram(&context_, v), 0u);
    }
    // A linked variant: phases of the given counts (the last stored minus one, as the layout leaves it).
    void Linked(std::initializer_list<uint16_t> counts, uint16_t epilogue) {
        // Needs at least one phase and at least one instruction in the last, because the final
        // instruction is taken from there.
        PS_VARIANT* v = NewVariant();
        // Skips the link but asks the load to write the program and to treat the variant as newly
        // made.
        v->Flags = PS_VARIANT_WRITE_PROGRAM | PS_VARIANT_FRESH;
        uint32_t p = 0, total = 0;
        for (uint16_t n : counts) {
            v->PhaseBuffer[p] = Scratch(p * PS_PHASE_BUFFER_BYTES);
            // Instructions are numbered 100 per phase, so Instr(207) is the eighth of phase 2 and
            // cannot be mistaken for one of another phase.
            for (uint32_t k = 0; k < n; ++k)
                v->PhaseBuffer[p][k] = Instr(100 * p + k);
            v->PhaseCount[p] = n;
            // Bits 8 up get a different number for each phase, so that swapped phase words are
            // noticed; the 2 at bit 13 is a register count.
            v->PhaseControl[p] = kPhaseUsed | (p + 1) << 8 | 2u << 13;
            total += n;
            ++p;
        }
        // Counts of 5, 2 and 8 become 5, 2 and 7. The decrement must come before the next line,
        // which uses the reduced count as the index of the final instruction.
        v->PhaseCount[p - 1] = static_cast<uint16_t>(v->PhaseCount[p - 1] - 1);
        v->FinalInstr = v->PhaseBuffer[p - 1][v->PhaseCount[p - 1]];
        v->HasFinalInstr = 1;
        v->EpilogueBuffer = Scratch(PS_EPILOGUE_OFFSET);
        // Numbered from 900, apart from the phases' own. A load with an epilogue writes these in
        // place of the final instruction.
        for (uint32_t k = 0; k < epilogue; ++k)
            v->EpilogueBuffer[k] = Instr(900 + k);
        v->EpilogueCount = epilogue;
        v->NonEmptyPhases = static_cast<uint8_t>(p);
        (void)total;
    }
    // Returns the packets of this load alone. The expected status is a parameter because a refused
    // load must give 4 and not 0.
    std::vector<Packet> Load(uint32_t withProgram = 1, uint32_t withConstants = 1, uint32_t expect = 0) {
        Cap().words.clear();
        EXPECT_EQ(LoadPixelProgram(&hal_, variant_.get(), withProgram, withConstants), expect);
        return Packets(Cap().words);
    }

    std::unique_ptr<HW_REG_IMAGE> image_;
    std::unique_ptr<HW_REG_DIRTY_LIST> dirty_;
    std::unique_ptr<SHADER_SUPPORT> support_;
    std::unique_ptr<PACKED_CONST_BLOCK> block_;
    std::unique_ptr<PS_VARIANT> variant_;
    // Holds the four phase buffers one after another and then the epilogue buffer; the variant's
    // pointers lead into it.
    std::unique_ptr<std::array<uint8_t, PS_SCRATCH_BYTES>> scratch_;
    std::unique_ptr<std::array<uint32_t, PS_UPLOAD_DWORDS>> upload_;
    std::unique_ptr<VS_VARIANT> vertex_;
    std::array<PS_OBJECT_ENTRY, 4> entries_{};
    PS_COMPILE_STATE state_{};
    HW_ADAPTER adapter_{};
    uint32_t features_ = 0;
    CMDBUF_OPS ops_table_{};
    CMDBUF_MANAGER manager_{};
};

// ---- the fixed-function program

TEST_F(PsLoadTest, NoActiveStageGivesTheEndInstructionAloneInOnePhase) {
    // Half of this limit is what the end instruction's emitter receives.
    limits_[HW_LIMIT_PS_TEMPORARIES] = 32;
    Build();
    const PS_VARIANT& v = *variant_;
    // The exact list also shows that the generator is not called when there is no active stage.
    EXPECT_EQ(D().calls, std::vector<std::string>{"end 16"});
    EXPECT_EQ(v.NonEmptyPhases, 1u);
    // Phase 0: first 0, last 0, no registers, the end's bit 4 kept; the others untouched.
    EXPECT_EQ(v.PhaseControl[0], 0xA0u | 1u << 4);
    // 0x80 without bit 5 is the word of an unused phase.
    EXPECT_EQ(v.PhaseControl[1], 0x80u);
    EXPECT_EQ(v.PhaseControl[2], 0x80u);
    EXPECT_EQ(v.PhaseControl[3], 0x80u);
    // Totals are stored minus one, so a single instruction gives 0.
    EXPECT_EQ(v.TotalMinusOne, 0u);
    EXPECT_EQ(v.PhaseCount[0], 0u); // the final instruction is counted apart
    EXPECT_EQ(v.LastInstr, Scratch(0));
    EXPECT_EQ(v.FinalInstr.Word0, 0x19E00u);
    EXPECT_EQ(v.ColorWrite, 1u);
    EXPECT_NE(support_->flags & SHADER_FLAG_FF_PIXEL_BUILT, 0u);
    EXPECT_EQ(support_->pixelBind.currentVariant, variant_.get());
}

TEST_F(PsLoadTest, PrologueTakesTheFirstTwoInstructions) {
    limits_[HW_LIMIT_PS_TEMPORARIES] = 32; // t = 16
    context_.nativeRegisters[0] = 1;       // A
    context_.nativeRegisters[2] = 2;       // B
    context_.texturing.activeStageCount = 1;
    // This bit asks for the two opening instructions; the tests that leave it clear find the
    // generator's own list at the start of the scratch.
    Ff()->pixelFlags = 1u << 4;
    D().phases = {{Instr(1), Instr(2)}};
    // The first entry has 7 in its low three bits, so adding one must wrap to 0x2000 and not carry
    // into 0x2008.
    D().usage = {0x2007, 0x2011, 0x2022};
    D().registers = 3; // r
    Build();
    const PS_VARIANT& v = *variant_;
    const NATIVE_PS_INSTR* list = Scratch(0);
    // ((B | 0x1C) << 7) | (t - 1) = 0xF0F; (A << 15) | r | 0x7220 = 0xF223; 0x440002.
    EXPECT_EQ(list[0].Word0, 0xF0Fu);
    EXPECT_EQ(list[0].Word1, 0xF223u);
    EXPECT_EQ(list[0].Word2, 0x440002u);
    // ((B | 0x40320) << 7) | 15 = 0x201910F; (A << 15) | r | 0x847FA0 = 0x84FFA3;
    // ((A << 15 | r | 0x2107FA0) x 4) | B = 0x210FFA3 x 4 | 2 = 0x843FE8E.
    EXPECT_EQ(list[1].Word0, 0x201910Fu);
    EXPECT_EQ(list[1].Word1, 0x84FFA3u);
    EXPECT_EQ(list[1].Word2, 0x843FE8Eu);
    EXPECT_EQ(list[2].Word0, Instr(1).Word0);
    EXPECT_EQ(list[3].Word0, Instr(2).Word0);
    // Usage entries: low three bits + 1 modulo 8, then 0x2098.
    EXPECT_EQ(v.Descriptor[0], 0x2000u);
    EXPECT_EQ(v.Descriptor[1], 0x2012u);
    EXPECT_EQ(v.Descriptor[2], 0x2023u);
    EXPECT_EQ(v.Descriptor[3], 0x2098u);
    // Three generator entries plus the one the prologue adds.
    EXPECT_EQ(v.UsageCounts[0], 4u);
    EXPECT_EQ(v.UsageCounts[1], 4u);
    EXPECT_EQ(v.DescriptorCount, 4u);
    // Register count 3 + 2 in bits 13-17, bit 4 cleared, last instruction 3.
    EXPECT_EQ(v.PhaseControl[0] >> 13 & 0x1F, 5u);
    EXPECT_EQ(v.PhaseControl[0] & (1u << 4), 0u);
    EXPECT_EQ(v.PhaseControl[0] >> 18 & 0x7F, 3u);
    // Two prologue instructions and two from the generator make four, stored as 3.
    EXPECT_EQ(v.TotalMinusOne, 3u);
}

// The two rows differ in the texture's first dword. All ones clears bit 13 of the instruction's
// second word (0x17220 to 0x15220) and appends one instruction; the other value leaves the single
// instruction as generated.
TEST_F(PsLoadTest, Application357RewritesItsLastInstruction) {
    HAL_SURFACE texture{};
    texture.Format = 0x203C;
    texture.Width = 64;
    texture.Height = 64;
    context_.stages[0].texture = &texture;
    context_.texturing.activeStageCount = 1;
    context_.nativeRegisters[2] = 2; // B
    hal_.ApplicationId = 357;
    hal_.GamePatch[GAME_PATCH_2_HIGH] = 0x100;
    struct Case {
        uint32_t firstDword;
        uint32_t word1;
        uint32_t instructions;
    };
    for (const Case& k : {Case{0xFFFFFFFF, 0x15220, 2}, Case{0x12345678, 0x17220, 1}}) {
        D().firstDword = k.firstDword;
        // The same instruction goes in for both rows, so a difference in the result comes from the
        // first dword alone.
        D().phases = {{NATIVE_PS_INSTR{0x1F00, 0x17220, 0x440002, 0}}};
        Build();
        const NATIVE_PS_INSTR* list = Scratch(0);
        EXPECT_EQ(list[0].Word1, k.word1);
        EXPECT_EQ(variant_->TotalMinusOne + 1u, k.instructions);
        if (k.instructions == 2) {
            // ((B | 0x200020) << 7, (B << 15) | 0x7FA0, (B << 17) | 0x1041FE42, 0)
            EXPECT_EQ(list[1].Word0, 0x10001100u);
            EXPECT_EQ(list[1].Word1, 0x17FA0u);
            EXPECT_EQ(list[1].Word2, 0x1045FE42u);
        }
    }
}

// Under this restriction the builder reports success without generating anything, and takes the
// current variant from the fixed-function entry instead of from its argument.
TEST_F(PsLoadTest, SoftwareProcessingLeavesTheVariantUntouched) {
    support_->DrawRestrictions = DRAW_RESTRICT_SOFTWARE_ONLY;
    PS_VARIANT other{};
    other.Flags = 0x42;
    other.PhaseControl[0] = 0x1234;
    // A copy to compare byte by byte; the odd values set beforehand would expose a clearing as
    // well as a rewrite.
    const PS_VARIANT before = other;
    entries_[0].firstVariant = nullptr;
    EXPECT_EQ(BuildFixedFunctionPixelProgram(&context_, &other), 0u);
    EXPECT_EQ(std::memcmp(&before, &other, sizeof other), 0);
    EXPECT_TRUE(D().calls.empty());
    EXPECT_EQ(support_->pixelBind.currentVariant, nullptr); // the fixed-function entry has none
    // The second call, with the entry filled, shows that the current variant follows the entry.
    entries_[0].firstVariant = variant_.get();
    BuildFixedFunctionPixelProgram(&context_, &other);
    EXPECT_EQ(support_->pixelBind.currentVariant, variant_.get());
}

TEST_F(PsLoadTest, UsageEntriesGiveTheRegisterCounts) {
    context_.texturing.activeStageCount = 1;
    D().phases = {{Instr(1)}};
    struct Case {
        std::vector<uint16_t> usage;
        // Bit i of tempMask stands for usage entry i lacking bit 13; highMask repeats this from
        // entry 8 on. Entries 8 and 10 therefore give 0x500 and 0x5, as the last row expects.
        uint32_t textures, temps, tempMask, highMask;
    };
    // Entries with bit 13 count as texture registers, by one or two; the others count as
    // temporaries. In the fourth row the entries 0x0001, 0x2000 and 0x0002 give one texture
    // register, two temporaries and the mask 0x5.
    const Case cases[] = {
        {{0x2000, 0x2000}, 2, 0, 0, 0},
        {{0x2180}, 2, 0, 0, 0},         // bits 7-8 = 3: two registers
        {{0x2120, 0x2100}, 3, 0, 0, 0}, // kind 2 with bit 5: two; without: one
        {{0x0001, 0x2000, 0x0002}, 1, 2, 0x5, 0},
        {{0x2000, 0x2000, 0x2000, 0x2000, 0x2000, 0x2000, 0x2000, 0x2000, 0x0001, 0x2000, 0x0003}, 9, 2, 0x500, 0x5},
    };
    for (const Case& k : cases) {
        D().usage = k.usage;
        Build();
        EXPECT_EQ(variant_->TextureRegisters, k.textures);
        EXPECT_EQ(variant_->TempCount, k.temps);
        EXPECT_EQ(variant_->TempMask, k.tempMask);
        EXPECT_EQ(variant_->HighTempMask, k.highMask);
        EXPECT_EQ(variant_->UsageCounts[0], k.usage.size());
    }
}

// The removed instruction sits between two moves, so the passes must step over it while indices
// still count it: passes run first, compaction afterwards.
TEST_F(PsLoadTest, OptimiserPassesRunPerPhaseWithTheirArguments) {
    support_->flags |= SHADER_FLAG_PIXEL_OPTIMISE;
    context_.texturing.activeStageCount = 2;
    // The two third words differ in bit 28; the renaming pass is expected for the first kind only.
    const uint32_t move = 0x00440002, alu = 0x10440002;
    // Phase 0: fetch, move, removed, move; phase 1: move, fetch, move.
    D().phases = {{NATIVE_PS_INSTR{0x20, 0, alu, 0}, Instr(1, move), Instr(2, 29u << 27), Instr(3, move)},
                  {Instr(4, move), NATIVE_PS_INSTR{0x20, 0, alu, 0}, Instr(5, move)}};
    // One instruction of the last phase is reported as gone, on top of the one that compaction
    // drops.
    D().tailDrop = 1;
    Build();
    const NATIVE_PS_INSTR* list = Scratch(0);
    using R = load::Doubles::Rename;
    ASSERT_EQ(D().renames.size(), 4u);
    // The four moves in program order. Phase 1 begins at list + 4 because nothing has been
    // compacted yet, and its first move has no fetch before it, hence -1.
    const R expected[] = {{1, 4, 0, 0, list}, {3, 4, 0, 0, list}, {0, 3, 1, -1, list + 4}, {2, 3, 1, 0, list + 4}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(D().renames[i].index, expected[i].index) << i;
        EXPECT_EQ(D().renames[i].count, expected[i].count) << i;
        EXPECT_EQ(D().renames[i].last, expected[i].last) << i;
        EXPECT_EQ(D().renames[i].fetches, expected[i].fetches) << i;
        EXPECT_EQ(D().renames[i].phase, expected[i].phase) << i;
    }
    // Remapping and the tail rewrite are expected once, for the last phase, with its count of
    // three from before the drop.
    ASSERT_EQ(D().remaps.size(), 1u);
    EXPECT_EQ(D().remaps[0].first, list + 4);
    EXPECT_EQ(D().remaps[0].second, 3u);
    ASSERT_EQ(D().tails.size(), 1u);
    EXPECT_EQ(D().tails[0].first, list + 4);
    EXPECT_EQ(D().tails[0].second, 3u);
    // The tail lost one instruction and compaction the removed one: 5 in all, phase 1 from 3 to 4.
    EXPECT_EQ(variant_->TotalMinusOne, 4u);
    EXPECT_EQ(variant_->PhaseControl[0] >> 18 & 0x7F, 2u);
    // Phase 0 shrinks from four to three instructions, so the start of phase 1 moves from 4 to 3.
    EXPECT_EQ(variant_->PhaseControl[1] >> 25, 3u);
    EXPECT_EQ(variant_->PhaseControl[1] >> 18 & 0x7F, 4u);
    EXPECT_EQ(variant_->NonEmptyPhases, 2u);
    // Without bit 14 no pass runs.
    support_->flags &= ~SHADER_FLAG_PIXEL_OPTIMISE;
    D().renames.clear();
    D().tails.clear();
    Build();
    EXPECT_TRUE(D().renames.empty());
    EXPECT_TRUE(D().tails.empty());
    // All seven instructions remain, the marked one included: without the flag compaction does not
    // run either.
    EXPECT_EQ(variant_->TotalMinusOne, 6u);
}

// Probes both ends of the marked range. The top five bits of 0xE8000000 and 0xEFFFFFFF are 29 and
// these go; those of 0xF0000000 are 30 and it stays.
TEST_F(PsLoadTest, CompactionDropsTheMarkedThirdWords) {
    support_->flags |= SHADER_FLAG_PIXEL_OPTIMISE;
    context_.texturing.activeStageCount = 2;
    D().phases = {{Instr(1), Instr(2, 0xE8000000), Instr(3)}, {Instr(4, 0xEFFFFFFF), Instr(5, 0xF0000000), Instr(6)}};
    Build();
    const NATIVE_PS_INSTR* list = Scratch(0);
    // Six instructions become four. One is lost from each phase, so phase 1 must start at 2 and
    // end at 3.
    const uint32_t kept[] = {Instr(1).Word0, Instr(3).Word0, Instr(5).Word0, Instr(6).Word0};
    for (uint32_t k = 0; k < 4; ++k)
        EXPECT_EQ(list[k].Word0, kept[k]) << k;
    EXPECT_EQ(variant_->TotalMinusOne, 3u);
    EXPECT_EQ(variant_->PhaseControl[0] >> 25, 0u);
    EXPECT_EQ(variant_->PhaseControl[0] >> 18 & 0x7F, 1u);
    EXPECT_EQ(variant_->PhaseControl[1] >> 25, 2u);
    EXPECT_EQ(variant_->PhaseControl[1] >> 18 & 0x7F, 3u);
    // Phase 0 takes two places rounded to four, phase 1 one beside the final instruction.
    EXPECT_EQ(variant_->RoundedTotal, 4u + 1u);
}

// The second instruction has nothing but this bit in its third word, which shows that the clearing
// does not depend on the rest of the word.
TEST_F(PsLoadTest, CapabilityBit17ClearsBit17OfEveryThirdWord) {
    context_.texturing.activeStageCount = 1;
    D().phases = {{Instr(1, 0x20000 | 0x440002), Instr(2, 0x20000)}};
    // Each build takes the instructions anew from the double, so the bit is set again before the
    // second round.
    for (uint32_t feature : {0u, 1u << 17}) {
        features_ = feature;
        Build();
        const uint32_t bit = feature != 0 ? 0 : 0x20000;
        EXPECT_EQ(Scratch(0)[0].Word2 & 0x20000, bit);
        EXPECT_EQ(Scratch(0)[1].Word2 & 0x20000, bit);
    }
}

TEST_F(PsLoadTest, GeneratorFailureIsALinkFailure) {
    context_.texturing.activeStageCount = 1;
    D().phases = {{Instr(1)}};
    D().generatorResult = 4;
    // Set up by hand because Build asserts success, and here the builder must return the
    // generator's 4.
    PS_VARIANT* v = NewVariant();
    for (uint32_t p = 0; p < PS_PHASES; ++p)
        v->PhaseBuffer[p] = Scratch(p * PS_PHASE_BUFFER_BYTES);
    EXPECT_EQ(BuildFixedFunctionPixelProgram(&context_, v), 4u);
    // Through the binding: the current variant is cleared and slot 9 stops the draw.
    *v = PS_VARIANT{};
    v->Flags = PS_VARIANT_NEW;
    ops_.pfnSelectPixelShaderVariant = [](HAL_CONTEXT*) { return 1u; };
    EXPECT_EQ(ValidatePixelProgram(&hal_), 0u);
    EXPECT_EQ(context_.validateError, 4u);
    EXPECT_EQ(support_->pixelBind.currentVariant, nullptr);
    // Keeping the mark makes the next draw try again instead of loading a program that was never
    // completed.
    EXPECT_EQ(v->Flags, PS_VARIANT_MUST_LINK); // still to be linked
    EXPECT_TRUE(Cap().words.empty());
}

// ---- slot 9

TEST_F(PsLoadTest, Slot9ChoosesTheBindingAndStopsOnAFailedLink) {
    struct Case {
        const char* name;
        int32_t shader;
        // Without a shader, 1 selects the token program, which is linked like a shader. With a
        // shader bound it changes nothing.
        uint32_t msffps;
        bool mustLink;
        uint32_t tokenProgram; // BuildFixedPixelShader
        uint32_t link;
        std::vector<std::string> calls;
        // 1 lets the draw go on. A 0 with error 0 means that the token path took the draw; a 0
        // with error 4 means a failure.
        uint32_t result;
        uint32_t error;
    };
    // The order matters: patching and the constant reset come before the link, the layout needs a
    // successful link, and the epilogue follows the layout. The failing rows stop right after the
    // link.
    const std::vector<std::string> linked = {"patch",  "reset constants", "link",
                                             "layout", "epilogue",        "compute constants"};
    // The native fixed-function rows show no link and no layout, since the builder makes native
    // instructions directly.
    const Case cases[] = {
        {"fixed function, native",
         0,
         0,
         true,
         0,
         PS_LINKED,
         {"reset slots", "generate", "epilogue", "select uploads"},
         1,
         0},
        {"fixed function, native, linked before", 0, 0, false, 0, PS_LINKED, {"select uploads"}, 1, 0},
        {"token program made",
         0,
         1,
         true,
         0,
         PS_LINKED,
         {"build token program", "patch", "reset constants", "link", "layout", "epilogue", "compute constants"},
         1,
         0},
        {"token program took the draw", 0, 1, true, 1, PS_LINKED, {"build token program", "compute constants"}, 0, 0},
        {"token program, linked before", 0, 1, false, 0, PS_LINKED, {"compute constants"}, 1, 0},
        {"shader", 1, 0, true, 0, PS_LINKED, linked, 1, 0},
        {"shader under MSFFPS", 1, 1, true, 0, PS_LINKED, linked, 1, 0},
        {"shader link fails", 1, 0, true, 0, PS_LINK_TOO_LARGE, {"patch", "reset constants", "link"}, 0, 4},
        {"token program link fails",
         0,
         1,
         true,
         0,
         PS_LINK_TOO_LARGE,
         {"build token program", "patch", "reset constants", "link"},
         0,
         4},
    };
    ops_.pfnSelectPixelShaderVariant = [](HAL_CONTEXT*) { return 0u; };
    context_.texturing.activeStageCount = 1;
    D().phases = {{Instr(1)}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        NewVariant();
        variant_->Flags = k.mustLink ? PS_VARIANT_NEW : 0;
        variant_->ControlWord[1] = 0; // the thread control of a fresh variant is computed anew
        if (!k.mustLink)
            variant_->ShaderIndex = k.shader;
        // The epilogue control word as the binding leaves it: unchanged, so that only new variants rebuild.
        variant_->EpilogueControl = k.shader == 0 && k.msffps == 0 ? 0 : 1;
        // Set again for each row because a failed link clears the current variant.
        support_->pixelBind.currentVariant = variant_.get();
        context_.currentPixelShader = k.shader;
        Setting(DS_VKTDW_MSFFPS) = k.msffps;
        D().calls.clear();
        D().buildFixedShaderResult = k.tokenProgram;
        D().linkResult = k.link;
        context_.validateError = 0;
        // Otherwise words already known from the row before would be left out, and an empty
        // capture would look like a load that did not happen.
        context_.loadedValid = 0; // each case starts in a new buffer: the load writes what it has
        Cap().words.clear();
        EXPECT_EQ(ValidatePixelProgram(&hal_), k.result);
        EXPECT_EQ(D().calls, k.calls);
        EXPECT_EQ(context_.validateError, k.error);
        // A load took place exactly when the result is 1.
        EXPECT_EQ(!Cap().words.empty(), k.result == 1);
        // Expected even where the link fails, so the flag follows the bound shader and not the
        // success of the load.
        EXPECT_EQ(GetPsLoadWork(&hal_)->PixelShaderWasActive, k.shader != 0 ? 1u : 0u);
    }
}

TEST_F(PsLoadTest, Slot9WithoutAVariantStopsTheDraw) {
    // The selection itself leaves no variant. The lambda captures nothing, as a plain function
    // pointer requires, and reaches the block through the context.
    ops_.pfnSelectPixelShaderVariant = [](HAL_CONTEXT* h) {
        h->Current3D->engineDrawState->pixelBind.currentVariant = nullptr;
        return 0u;
    };
    context_.programChange = 0x20;
    EXPECT_EQ(ValidatePixelProgram(&hal_), 0u);
    EXPECT_EQ(context_.validateError, 4u);
    EXPECT_TRUE(D().calls.empty());
}

// ---- binding

TEST_F(PsLoadTest, LinkedVariantTakesTheFiveScratchPieces) {
    context_.currentPixelShader = 1;
    PS_VARIANT* v = NewVariant();
    ASSERT_EQ(BindPixelShaderVariant(&hal_, v), 0u);
    // Each phase buffer is 3072 bytes, 192 instructions of 16 bytes, so the epilogue buffer starts
    // at 4 x 3072 = 12288.
    const uint32_t offsets[] = {0, 3072, 6144, 9216};
    for (uint32_t p = 0; p < PS_PHASES; ++p)
        EXPECT_EQ(reinterpret_cast<uint8_t*>(v->PhaseBuffer[p]) - scratch_->data(), offsets[p]);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(v->EpilogueBuffer) - scratch_->data(), 12288);
    EXPECT_EQ(v->Flags, PS_VARIANT_FRESH);
    EXPECT_EQ(v->ShaderIndex, 1);
    EXPECT_EQ(D().linkedVariant, v); // linked as the current variant
    EXPECT_EQ(Ff()->vertexProgram.epilogueControl & 1, 1u);
    // A failed link: no current variant, 4, and the variant is still to be linked: binding it again links again
    // (and fails again) rather than loading a program that was never made.
    NewVariant();
    D().linkResult = PS_LINK_TOO_LARGE;
    EXPECT_EQ(BindPixelShaderVariant(&hal_, v), 4u);
    EXPECT_EQ(support_->pixelBind.currentVariant, nullptr);
    EXPECT_EQ(v->Flags, PS_VARIANT_MUST_LINK);
    // Cleared so that the list shows the second attempt alone; it must reach the link again.
    D().calls.clear();
    EXPECT_EQ(BindPixelShaderVariant(&hal_, v), 4u);
    EXPECT_EQ(D().calls, (std::vector<std::string>{"patch", "reset constants", "link"}));
    EXPECT_EQ(support_->pixelBind.currentVariant, nullptr);
    // A layout without memory for the program's upload block fails the same way.
    NewVariant();
    // The failures above left the pointer null, so without this the null check below would prove
    // nothing.
    support_->pixelBind.currentVariant = v;
    D().linkResult = PS_LINKED;
    D().layoutResult = 3;
    EXPECT_EQ(BindPixelShaderVariant(&hal_, v), 4u);
    EXPECT_EQ(support_->pixelBind.currentVariant, nullptr);
    // Without a scratch yet, the binding allocates it.
    NewVariant();
    // Hides the fixture's block so that the binding has to allocate one.
    context_.nativeScratch = nullptr;
    D().layoutResult = 0;
    EXPECT_EQ(BindPixelShaderVariant(&hal_, v), 0u);
    ASSERT_NE(context_.nativeScratch, nullptr);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(v->EpilogueBuffer) - reinterpret_cast<uint8_t*>(context_.nativeScratch),
              12288);
    // The block allocated by the binding goes back to the pool here, before the pointer is
    // replaced; TearDown merely clears the pointer and would leak it.
    POOL_BLOCK_RELEASE release{VS_SCRATCH_POOL, context_.nativeScratch};
    FreePoolBlock(&hal_, &release);
    context_.nativeScratch = reinterpret_cast<NATIVE_VS_INSTR*>(scratch_->data());
}

TEST_F(PsLoadTest, LinkedVariantIsPatchedAgainWhenItsStateChanged) {
    struct Case {
        const char* name;
        uint32_t patch0H;
        uint32_t version;
        uint32_t counter;   // the draw state's; the variant keeps 5
        uint32_t texIndex;  // rebuilt from the shader's declarations; the variant keeps 0x76543210
        uint32_t component; // the vertex variant's; the variant keeps 0x22
        bool patched;
        // Every patched row also reloads, but the last row reloads without a patch: a new
        // component word changes what is sent and not the program.
        bool reload;
    };
    const Case cases[] = {
        {"nothing changed, ps_1_3", 0, 0xFFFF0103, 5, 0x76543210, 0x22, false, false},
        {"nothing changed, ps_2_0", 0, 0xFFFF0200, 5, 0x76543210, 0x22, false, false},
        {"game-patch word 0H bit 5", 0x20, 0xFFFF0200, 5, 0x76543210, 0x22, true, true},
        {"ps_1_3 and a new counter", 0, 0xFFFF0103, 6, 0x76543210, 0x22, true, true},
        {"ps_1_3 ignores the texture-index word", 0, 0xFFFF0103, 5, 0x76543211, 0x22, false, false},
        {"ps_1_4 and a new texture-index word", 0, 0xFFFF0104, 5, 0x76543211, 0x22, true, true},
        {"ps_2_0 ignores the counter", 0, 0xFFFF0200, 6, 0x76543210, 0x22, false, false},
        {"the component word alone", 0, 0xFFFF0200, 5, 0x76543210, 0x33, false, true},
    };
    context_.currentPixelShader = 1;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        PS_VARIANT* v = NewVariant();
        v->Flags = 0;
        v->TextureCounter = 5;
        v->TexIndexWord = 0x76543210;
        v->ComponentWord = 0x22;
        // Starting from null shows which rows make the variant current; the expectation at the end
        // of the loop names just the game-patch row.
        support_->pixelBind.currentVariant = nullptr;
        hal_.GamePatch[GAME_PATCH_0_HIGH] = k.patch0H;
        state_.VersionToken = k.version;
        support_->textureStateCounter = k.counter;
        std::memset(state_.TexcoordInput, 0, sizeof state_.TexcoordInput);
        if (k.texIndex == 0x76543211)
            state_.TexcoordInput[1][0] = 0xF; // t1 alone: the first declaration reads set 1
        // A value no row expects, so the comparison can succeed only if the word has been rebuilt.
        context_.componentMap = 0x12345678;
        vertex_->ComponentCode = k.component;
        D().calls.clear();
        EXPECT_EQ(BindPixelShaderVariant(&hal_, v), 0u);
        EXPECT_EQ(!D().calls.empty() && D().calls[0] == "patch", k.patched);
        EXPECT_EQ((v->Flags & PS_VARIANT_RELOAD) != 0, k.reload);
        // The counter is stored even where it does not cause a patch, as in the ps_2_0 row with 6.
        EXPECT_EQ(v->TextureCounter, k.counter);
        // From ps_1_4 on the variant takes the rebuilt word; ps_1_3 keeps its old one.
        EXPECT_EQ(v->TexIndexWord, k.version >= 0xFFFF0104 ? k.texIndex : 0x76543210u);
        EXPECT_EQ(support_->pixelBind.currentVariant, k.patch0H != 0 ? v : nullptr);
    }
}

// The texture-index word of the context: nibble i names the coordinate set of the shader's i-th declared
// texture-coordinate register; a pretransformed or shader-less declaration leaves the vertex side's word
// unless the pretransformed adjustment is on.
TEST_F(PsLoadTest, TextureIndexWordIsRebuiltFromTheShadersDeclarations) {
    struct Case {
        const char* name;
        std::vector<uint32_t> declared;
        uint32_t programAbsent, adjustment;
        uint32_t word;
    };
    // Declared registers fill the nibbles from the lowest up and the rest keep the identity. For
    // t2 and t5 nibble 0 is 2, nibble 1 is 5 and nibbles 2-7 stay 2-7, giving 0x76543252.
    const Case cases[] = {
        {"no declarations: identity", {}, 0, 0, 0x76543210},
        {"t0 and t1", {0, 1}, 0, 0, 0x76543210},
        {"t2 and t5", {2, 5}, 0, 0, 0x76543252},
        {"t3, t4, t7 and t9", {3, 4, 7, 9}, 0, 0, 0x76549743},
        {"eight declarations from t8", {8, 9, 10, 11, 12, 13, 14, 15}, 0, 0, 0xFEDCBA98},
        {"shader-less declaration: left alone", {2, 5}, 1, 0, 0x12345678},
        {"shader-less with the adjustment on", {2, 5}, 1, 1, 0x76543252},
    };
    context_.currentPixelShader = 1;
    state_.VersionToken = 0xFFFF0200;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        PS_VARIANT* v = NewVariant();
        v->Flags = 0;
        // The declarations live in the shared compile state, so those of the row before must be
        // cleared.
        std::memset(state_.TexcoordInput, 0, sizeof state_.TexcoordInput);
        for (uint32_t n : k.declared)
            state_.TexcoordInput[n][0] = 0x3;
        context_.programAbsent = k.programAbsent;
        context_.pretransformed = k.adjustment;
        // The word as the vertex side would leave it; the row that must not touch it expects
        // exactly this value back.
        context_.componentMap = 0x12345678;
        EXPECT_EQ(BindPixelShaderVariant(&hal_, v), 0u);
        EXPECT_EQ(context_.componentMap, k.word);
    }
    context_.programAbsent = 0;
    context_.pretransformed = 0;
}

TEST_F(PsLoadTest, FixedFunctionInterpolatedSets) {
    struct Case {
        const char* name;
        uint32_t stages;
        // Bit 4 needs one set more. With setting 124 the stages read from set 1 on instead:
        // nibbles 1 and 0 give a maximum of 1 and so two sets.
        uint32_t restrictions; // the vertex variant's saved restrictions
        uint32_t setting124;
        uint32_t vertexControl;
        // Direct3D values: fill 1 is point and 3 is solid; primitive 1 is a point list, 2 a line
        // list and 4 a triangle list.
        uint32_t sprites, fill, primitive;
        // The count is cut to this, unless sprites are enabled and points are really drawn, from a
        // point list or from triangles with point fill.
        uint32_t outputSets;
        uint32_t expected;
    };
    // Texture-index word 0x76543210; component word nibbles: set 0 -> 3, set 1 -> 1, set 2 -> 0.
    const Case cases[] = {
        {"no stage", 0, 0, 0, 0, 0, 3, 4, 8, 0},
        {"two stages: max nibble 3, four sets", 2, 0, 0, 0, 0, 3, 4, 8, 4},
        {"limited by the vertex program's outputs", 2, 0, 0, 0, 0, 3, 4, 2, 2},
        {"restriction bit 4 with dword 124: sets shift by one", 2, 0x10, 1, 0, 0, 3, 4, 8, 2},
        {"restriction bit 4 without dword 124: one more", 2, 0x10, 0, 0, 0, 3, 4, 8, 5},
        {"restriction bit 4, no stage", 0, 0x10, 1, 0, 0, 3, 4, 8, 1},
        {"vertex control bit 2: one more", 2, 0, 0, 0x4, 0, 3, 4, 8, 5},
        {"point sprites on a point list pass the output limit", 2, 0, 0, 0, 1, 3, 1, 2, 4},
        {"point sprites with point fill on a triangle list", 2, 0, 0, 0, 1, 1, 4, 2, 4},
        {"point sprites with point fill on a line list stay limited", 2, 0, 0, 0, 1, 1, 2, 2, 2},
        {"point fill without sprites stays limited", 2, 0, 0, 0, 0, 1, 4, 2, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        PS_VARIANT* v = NewVariant();
        v->Flags = 0;
        context_.texturing.activeStageCount = k.stages;
        vertex_->SavedRestrictions = k.restrictions;
        vertex_->ComponentCode = 0x0013;
        vertex_->TexCoordCount = static_cast<uint8_t>(k.outputSets);
        Setting(124) = k.setting124;
        Ff()->vertexProgram.vertexControl = k.vertexControl;
        context_.renderStates[D3DRS_POINTSPRITEENABLE] = k.sprites;
        context_.renderStates[D3DRS_FILLMODE] = k.fill;
        context_.primitiveType = k.primitive;
        EXPECT_EQ(BindFixedPixelProgramVariant(&hal_, v), 0u);
        EXPECT_EQ(v->InterpolatedSets, k.expected);
    }
}

TEST_F(PsLoadTest, FixedFunctionBindingRebuildsOnlyANewVariant) {
    context_.texturing.activeStageCount = 1;
    D().phases = {{Instr(1)}};
    // Differs from the default so that the epilogue control check below sees a value that came
    // from the generator.
    D().complete = 0;
    PS_VARIANT* v = NewVariant();
    EXPECT_EQ(BindFixedPixelProgramVariant(&hal_, v), 0u);
    EXPECT_EQ(D().calls, (std::vector<std::string>{"reset slots", "generate"}));
    EXPECT_EQ(v->Flags, PS_VARIANT_FRESH);
    EXPECT_EQ(Ff()->vertexProgram.epilogueControl & 1, 0u); // the colour-write flag of the program
    // A built variant: reloaded only for another vertex component word.
    v->Flags = 0;
    // Makes the variant agree with the vertex side, so that there is no reason left to reload.
    v->ComponentWord = vertex_->ComponentCode;
    D().calls.clear();
    BindFixedPixelProgramVariant(&hal_, v);
    EXPECT_TRUE(D().calls.empty());
    EXPECT_EQ(v->Flags, 0u);
    // Flipping one bit is enough for a reload, still without generating the program again.
    vertex_->ComponentCode ^= 1;
    BindFixedPixelProgramVariant(&hal_, v);
    EXPECT_EQ(v->Flags, PS_VARIANT_RELOAD);
}

// ---- epilogue

TEST_F(PsLoadTest, EpilogueIsRebuiltUnlessAllFourConditionsHold) {
    // Each set bit of the mask breaks one condition: fresh variant, different control word, change
    // flag, full emission. Mask 0 alone keeps the epilogue; the other fifteen rebuild it.
    for (uint32_t mask = 0; mask < 16; ++mask) {
        PS_VARIANT* v = NewVariant();
        v->Flags = (mask & 1) != 0 ? PS_VARIANT_FRESH : 0;
        v->EpilogueControl = 1;
        v->EpilogueCount = 3;
        Ff()->vertexProgram.epilogueControl = (mask & 2) != 0 ? 0 : 1;
        support_->changeFlags = (mask & 4) != 0 ? DRAW_CHANGE_PIXEL_EPILOGUE : 0;
        context_.fullEmit = (mask & 8) != 0 ? 1 : 0;
        D().calls.clear();
        const uint32_t expected = mask != 0 ? 1 : 0;
        EXPECT_EQ(RefreshPixelProgramEpilogue(&hal_, v), expected) << mask;
        // One call even when several conditions are broken at once.
        EXPECT_EQ(D().calls.size(), expected) << mask;
        if (expected != 0) {
            EXPECT_EQ(v->EpilogueControl, Ff()->vertexProgram.epilogueControl);
            // The base takes over the epilogue count set above.
            EXPECT_EQ(v->EpilogueBase, 3u);
            // The change flag is used up by the rebuild; left set, it would cause another one at
            // the next draw.
            EXPECT_EQ(support_->changeFlags & DRAW_CHANGE_PIXEL_EPILOGUE, 0u);
            EXPECT_EQ(v->Flags & (PS_VARIANT_WRITE_PROGRAM | PS_VARIANT_EPILOGUE_CHANGED),
                      PS_VARIANT_WRITE_PROGRAM | PS_VARIANT_EPILOGUE_CHANGED);
        }
    }
}

// ---- the load

TEST_F(PsLoadTest, PhasesStartOnFourInstructionBoundaries) {
    struct Case {
        uint32_t chipType;
        // Includes the final instruction: 1 adds nothing past it and the last index is 19, while 3
        // makes it 21.
        uint16_t epilogue;
        uint32_t words[3];
    };
    // Phases of 5, 2 and 8: starts 0, 8 and 12, lasts 4, 9 and 19 + e (e: epilogue instructions past the final).
    auto quad = [](uint32_t first, uint32_t last, uint32_t low) { return first / 4 << 26 | last << 18 | low; };
    // The older form keeps the start itself at bit 25, with seven bits for the last instruction.
    auto narrow = [](uint32_t first, uint32_t last, uint32_t low) { return first << 25 | last << 18 | low; };
    const uint32_t low[3] = {0xA0 | 1u << 8 | 2u << 13, 0xA0 | 2u << 8 | 2u << 13, 0xA0 | 3u << 8 | 2u << 13};
    // Phase 1's bit 1 goes to the last phase.
    const uint32_t tail = low[2] | 0x2;
    const Case cases[] = {
        {10, 1, {quad(0, 4, low[0]), quad(8, 9, low[1]), quad(12, 19, tail)}},
        {10, 3, {quad(0, 4, low[0]), quad(8, 9, low[1]), quad(12, 21, tail)}},
        {1, 1, {narrow(0, 4, low[0]), narrow(8, 9, low[1]), narrow(12, 19, tail)}},
    };
    for (const Case& k : cases) {
        context_.chipType = k.chipType;
        Linked({5, 2, 8}, k.epilogue);
        variant_->PhaseControl[1] |= 0x42; // bits 1 and 6 go, 5 and 7 stay
        const auto packets = Load();
        const Packet* phases = Find(packets, 0x28E0);
        ASSERT_NE(phases, nullptr);
        // The packet carries the words of all four phases, and the unused one goes out as 0.
        ASSERT_EQ(phases->values.size(), 4u);
        for (uint32_t p = 0; p < 3; ++p)
            EXPECT_EQ(phases->values[p], k.words[p]) << k.chipType << " phase " << p;
        EXPECT_EQ(phases->values[3], 0u);
        EXPECT_EQ(image_->words[IMG_REG_28E0], k.words[0]);
        // The program: 12 + 7 phase places, then the epilogue.
        const Packet* program = Find(packets, 0x3000);
        ASSERT_NE(program, nullptr);
        // Phase 0 takes 5 places rounded to 8, phase 1 takes 2 rounded to 4, and the last phase
        // gives 7 without its final instruction: 8 + 4 + 7 = 19.
        const uint32_t T = 19 + k.epilogue;
        ASSERT_EQ(program->values.size(), 4 * T);
        auto word0 = [&](uint32_t i) { return program->values[4 * i]; };
        EXPECT_EQ(word0(0), Instr(0).Word0);
        EXPECT_EQ(word0(4), Instr(4).Word0);
        EXPECT_EQ(word0(5), 0u); // padding to the boundary
        EXPECT_EQ(word0(8), Instr(100).Word0);
        EXPECT_EQ(word0(12), Instr(200).Word0);
        EXPECT_EQ(word0(18), Instr(206).Word0);
        EXPECT_EQ(word0(19), Instr(900).Word0); // the epilogue, which begins with the final instruction
        // The reservation must cover everything that was committed; writing past it would run into
        // memory that was not granted.
        EXPECT_GE(Cap().reserved.back(), Cap().words.size());
    }
    // The epilogue's inputs join those the last phase reads (fog, bit 2; input 4, bit 1); its own diffuse stays.
    Linked({3}, 1);
    // The phase's own bit 4 must survive the joining: 0x10 with bits 2 and 1 added is 0x16.
    variant_->PhaseControl[0] |= 1u << 4;
    variant_->EpilogueInput = PS_EPI_INPUT_2 | PS_EPI_INPUT_4;
    const auto withInputs = Load();
    ASSERT_NE(Find(withInputs, 0x28E0), nullptr);
    EXPECT_EQ(Find(withInputs, 0x28E0)->values[0] & 0x1F, 0x16u);
    // Without an epilogue the final instruction closes the program.
    Linked({3}, 0);
    const auto packets = Load();
    const Packet* program = Find(packets, 0x3000);
    ASSERT_NE(program, nullptr);
    // Two phase instructions and the final one, four dwords each; the last phase is not padded to
    // a boundary.
    ASSERT_EQ(program->values.size(), 12u);
    EXPECT_EQ(program->values[8], Instr(2).Word0);
}

// A library shader's ready-linked variant is loaded like a linked one: its phases, its final instruction, its
// descriptors with their count as the coordinate-register field of 0x1FF0.
TEST_F(PsLoadTest, LibraryVariantLoadsItsOwnProgram) {
    std::vector<NATIVE_PS_INSTR> code;
    for (uint32_t k = 0; k < 5; ++k)
        code.push_back(Instr(k));
    PS_LIBRARY_RECORD record{};
    record.CodeOffset = 0;
    record.PhaseInstructions[0] = 3;
    record.PhaseInstructions[1] = 2;
    // The phases from this index on are unused, which matches the two control words of 0x80 below.
    record.EndPhase = 2;
    record.DescriptorCount = 3;
    record.Descriptor[0] = 0x001;
    record.Descriptor[1] = 0x202;
    record.Descriptor[2] = 0x403;
    record.PhaseControl[0] = kPhaseUsed | 1u << 8;
    record.PhaseControl[1] = kPhaseUsed | 2u << 8;
    record.PhaseControl[2] = record.PhaseControl[3] = 0x80;
    PS_PROGRAM_LIBRARY library{&record, 1, reinterpret_cast<const uint8_t*>(code.data()),
                               static_cast<uint32_t>(code.size() * sizeof(NATIVE_PS_INSTR)), 0};
    context_.programLibrary = &library;
    PS_OBJECT_ENTRY& e = entries_[2];
    e.variantLimit = 16;
    e.builtIn = 1;
    // No shader is current while the record is prepared, and the check after the call requires
    // that preparing one does not bind it.
    context_.currentPixelShader = 0;
    ASSERT_EQ(PreparePixelShaderRecord(&hal_, &e, 2, 0), 1u);
    EXPECT_EQ(context_.currentPixelShader, 0);
    auto* v = static_cast<PS_VARIANT*>(e.firstVariant);
    ASSERT_NE(v, nullptr);
    context_.currentPixelShader = 2;
    // Asks for the program to be written, with the link left out.
    v->Flags = PS_VARIANT_WRITE_PROGRAM;
    v->Upload = upload_->data();
    v->UploadSize = PS_UPLOAD_DWORDS;
    Cap().words.clear();
    ASSERT_EQ(LoadPixelProgram(&hal_, v, 1, 0), 0u);
    const auto packets = Packets(Cap().words);
    // Phase 0 at 0 (rounded to 4), phase 1 at 4, the final instruction after it.
    const Packet* program = Find(packets, 0x3000);
    ASSERT_NE(program, nullptr);
    // Phase 0 fills 3 places rounded to 4, phase 1 adds 1 beside its final instruction, and that
    // one makes 6.
    ASSERT_EQ(program->values.size(), 4u * 6);
    const uint32_t expected[6] = {Instr(0).Word0, Instr(1).Word0, Instr(2).Word0, 0, Instr(3).Word0, Instr(4).Word0};
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(program->values[4 * i], expected[i]) << i;
    const Packet* phases = Find(packets, 0x28E0);
    ASSERT_NE(phases, nullptr);
    EXPECT_EQ(phases->values[0] >> 26, 0u);
    EXPECT_EQ(phases->values[0] >> 18 & 0xFF, 2u);
    EXPECT_EQ(phases->values[1] >> 26, 1u);
    EXPECT_EQ(phases->values[1] >> 18 & 0xFF, 5u);
    const Packet* control = Find(packets, 0x1FF0);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->values[0] >> 23 & 0x1F, 3u);
    const Packet* descriptors = Find(packets, 0x2280);
    ASSERT_NE(descriptors, nullptr);
    ASSERT_EQ(descriptors->values.size(), 2u);
    // Two descriptors share a dword, the earlier one in the low half.
    EXPECT_EQ(descriptors->values[0], 0x2020001u);
    // An odd count: the high half pads with a descriptor that delivers its coordinate (bit 13), naming no unit.
    EXPECT_EQ(descriptors->values[1], 0x20000403u);
    // The library record and its code are locals of this test, so the variant is released and the
    // context's pointer cleared before they go out of scope.
    FreePixelShaderVariants(&hal_, &e);
    context_.programLibrary = nullptr;
    context_.currentPixelShader = 0;
}

TEST_F(PsLoadTest, DescriptorsAndProgramSkippedForTheUnchangedLastLoadedVariant) {
    Linked({2}, 1);
    variant_->DescriptorCount = 3;
    variant_->TexcoordInputs = 3;
    variant_->Descriptor[0] = 0x0011;
    variant_->Descriptor[1] = 0x0212;
    variant_->Descriptor[2] = 0x0413;
    auto packets = Load();
    const Packet* d = Find(packets, 0x2280);
    ASSERT_NE(d, nullptr);
    // The fourth half pads the odd count: a descriptor that delivers its coordinate (bit 13), naming no unit.
    EXPECT_EQ(d->values, (std::vector<uint32_t>{0x02120011, 0x20000413}));
    // The unit number sits from bit 9 up: the three descriptors name units 0, 1 and 2, which gives
    // the mask 7.
    EXPECT_EQ(variant_->SamplerMask, 0x7u);
    EXPECT_NE(Find(packets, 0x3000), nullptr);
    // The skipping tested next depends on this pointer being the same variant.
    EXPECT_EQ(GetPsLoadWork(&hal_)->LastLoaded, variant_.get());
    // The same variant again, nothing changed: nothing at all, the engine has the phase words of the last load.
    variant_->Flags = PS_VARIANT_ASSEMBLED;
    packets = Load();
    EXPECT_EQ(Find(packets, 0x2280), nullptr);
    EXPECT_EQ(Find(packets, 0x3000), nullptr);
    EXPECT_EQ(Find(packets, 0x1FF0), nullptr);
    EXPECT_EQ(packets.size(), 0u);
    // In a new buffer (the engine's copy forgotten) the phase words go again, alone.
    context_.loadedValid = 0;
    packets = Load();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].address, 0x28E0u);
    // A full re-emission sends the descriptors and control words again.
    context_.fullEmit = 1;
    packets = Load();
    EXPECT_NE(Find(packets, 0x2280), nullptr);
    EXPECT_NE(Find(packets, 0x1FF0), nullptr);
    context_.fullEmit = 0;
    // With a vertex shader, the coordinate code of each descriptor comes from the vertex variant.
    context_.vsActive = 1;
    vertex_->ComponentCode = 0x0000F5A0; // set 1 -> 2 (A & 7), set 2 -> 5, set 3 -> 7
    variant_->Flags = PS_VARIANT_RELOAD;
    packets = Load();
    d = Find(packets, 0x2280);
    ASSERT_NE(d, nullptr);
    // The low three bits of a descriptor are its set and the rest is kept: 0x0011 becomes 0x0012,
    // 0x0212 becomes 0x0215 and 0x0413 becomes 0x0417.
    EXPECT_EQ(d->values, (std::vector<uint32_t>{0x02150012, 0x20000417}));
}

TEST_F(PsLoadTest, DirtyFixedFunctionConstantsGoOutInRuns) {
    Linked({1}, 1);
    variant_->Flags = 0;
    // Two half slots make a constant of four dwords, so the image is 200 dwords long.
    variant_->HalfSlotCount = 100; // 50 constants
    auto* image = reinterpret_cast<uint32_t*>(variant_->ConstImage);
    for (uint32_t k = 0; k < 200; ++k)
        image[k] = 0xC0000000 | k;
    // Constants 30 to 32 lie across the boundary of the two mask words and must still form one
    // run; 40 stands alone. Constant n is at 0x2A00 + 16n, so the runs start at 0x2BE0 and 0x2C80.
    dirty_->pixelSlotMask[0] = 0xC0000000; // 30, 31
    dirty_->pixelSlotMask[1] = 0x00000101; // 32, 40
    auto packets = Load();
    const Packet* run = Find(packets, 0x2BE0);
    ASSERT_NE(run, nullptr);
    ASSERT_EQ(run->values.size(), 12u);
    EXPECT_EQ(run->values[0], 0xC0000000u | 120);
    EXPECT_EQ(run->values[11], 0xC0000000u | 131);
    const Packet* single = Find(packets, 0x2C80);
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(single->values, (std::vector<uint32_t>{0xC00000A0, 0xC00000A1, 0xC00000A2, 0xC00000A3}));
    std::vector<uint32_t> addresses;
    for (const Packet& packet : packets)
        addresses.push_back(packet.address);
    EXPECT_EQ(addresses, (std::vector<uint32_t>{0x28E0, 0x1FF0, 0x2BE0, 0x2C80}));
    // The load clears the masks, otherwise the same constants would go out with each draw.
    EXPECT_EQ(dirty_->pixelSlotMask[0] | dirty_->pixelSlotMask[1], 0u);
    EXPECT_GE(Cap().reserved.back(), Cap().words.size());
    // A pixel shader sends its whole image.
    context_.currentPixelShader = 1;
    variant_->Flags = 0;
    // One dirty bit is set, yet the shader path must send the full 200 dwords: it does not go by
    // the mask.
    dirty_->pixelSlotMask[0] = 1;
    packets = Load();
    const Packet* all = Find(packets, 0x2A00);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(all->values.size(), 200u);
    EXPECT_EQ(packets.size(), 1u) << "the phase words are the engine's already";
    // The same image again: the engine has it.
    packets = Load();
    EXPECT_EQ(Find(packets, 0x2A00), nullptr);
    // Fixed function after a shader was active sends its whole (changed) image, and so it does when every
    // constant is dirty.
    image[0] ^= 1;
    context_.currentPixelShader = 0;
    // After a shader the constant registers hold its values, so the dirty mask does not tell what
    // the engine needs.
    GetPsLoadWork(&hal_)->PixelShaderWasActive = 1;
    packets = Load();
    ASSERT_NE(Find(packets, 0x2A00), nullptr);
    EXPECT_EQ(Find(packets, 0x2A00)->values.size(), 200u);
    // Cleared so that the next full upload can come from the full masks alone.
    GetPsLoadWork(&hal_)->PixelShaderWasActive = 0;
    // Changes the image once more, because an image the engine already has would not be sent.
    image[0] ^= 2;
    // All 64 bits are set although there are 50 constants; the upload still ends at 200 dwords.
    dirty_->pixelSlotMask[0] = dirty_->pixelSlotMask[1] = 0xFFFFFFFF;
    packets = Load();
    ASSERT_NE(Find(packets, 0x2A00), nullptr);
    EXPECT_EQ(Find(packets, 0x2A00)->values.size(), 200u);
    // Without constants nothing of them goes out.
    dirty_->pixelSlotMask[0] = 1;
    packets = Load(1, 0);
    EXPECT_EQ(Find(packets, 0x2A00), nullptr);
}

// 0xE4 in each byte is the identity swizzle, component i reading component i. The words reach the
// image only with feature 0x800, and the range of eight registers is marked only when a value
// differs.
TEST_F(PsLoadTest, SwizzlesOnlyWithTheFeatureAndMarkedOnlyOnChange) {
    Linked({1}, 1);
    variant_->Flags = 0;
    Load();
    EXPECT_EQ(image_->words[IMG_REG_22E0], 0u);
    EXPECT_EQ(dirty_->entries[32].dirty, 0u);
    features_ = 0x800;
    Load();
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(image_->words[IMG_REG_22E0 + i], 0xE4E4E4E4u);
    EXPECT_EQ(dirty_->entries[32].dirty, 1u);
    EXPECT_EQ(dirty_->entries[32].length, 8u);
    *dirty_ = HW_REG_DIRTY_LIST{};
    // The image already holds these words, so the freshly cleared dirty list must stay clean.
    Load();
    EXPECT_EQ(dirty_->entries[32].dirty, 0u);
    // A pixel shader's compile state gives its own words.
    context_.currentPixelShader = 1;
    // One word differs from its neighbours, which shows that the words are taken from the compile
    // state by position.
    state_.IdentitySwizzles[3] = 0x1B1B1B1B;
    Load();
    EXPECT_EQ(image_->words[IMG_REG_22E0 + 3], 0x1B1B1B1Bu);
    EXPECT_EQ(dirty_->entries[32].dirty, 1u);
}

TEST_F(PsLoadTest, ControlWordFollowsTheSettingTheFeatureAndTheDeviceLevel) {
    struct Case {
        // Setting 87 decides bit 29. Feature 0x400 replaces the low 23 bits, with 1 from level 5
        // on and 0 below.
        uint32_t setting87, feature, level, word;
    };
    // 0x12345678 with bits 23-27 := 3 is 0x11B45678; bit 29; the low 23 bits 1 from level 5 on.
    const Case cases[] = {
        {0, 0, 5, 0x11B45678},     {1, 0, 5, 0x31B45678},     {1, 0x400, 5, 0x31800001},
        {1, 0x400, 4, 0x31800000}, {0, 0x400, 6, 0x11800001},
    };
    for (const Case& k : cases) {
        Linked({1}, 1);
        // Replaces the flags of a fresh variant, so the load sends the control words again without
        // writing the program.
        variant_->Flags = PS_VARIANT_RELOAD;
        variant_->ControlWord[0] = 0x12345678;
        variant_->TexcoordInputs = 3;
        Setting(87) = k.setting87;
        features_ = k.feature;
        context_.deviceLevel = static_cast<uint8_t>(k.level);
        const auto packets = Load();
        const Packet* control = Find(packets, 0x1FF0);
        ASSERT_NE(control, nullptr);
        ASSERT_EQ(control->values.size(), 2u);
        EXPECT_EQ(control->values[0], k.word);
        EXPECT_EQ(control->values[1], variant_->ControlWord[1]);
    }
}

TEST_F(PsLoadTest, InterpolatedSetsAndThreadControlReachTheRegisters) {
    Linked({2}, 1);
    variant_->InterpolatedSets = 3;
    // Different from the variant's 3, so the register shows which of the two counts was used.
    vertex_->TexCoordCount = 5;
    // Fixed function: the binding's count.
    Load();
    EXPECT_EQ(image_->words[IMG_REG_1F00] >> 16 & 0xF, 3u);
    EXPECT_EQ(dirty_->entries[6].dirty, 1u);
    // One phase: 128 threads, held as 0; the thread control was computed for the fresh variant.
    EXPECT_EQ(variant_->ControlWord[1] >> 25, 0u);
    EXPECT_EQ(variant_->ControlWord[1] & 2, 2u);
    // A shader: the vertex program's output sets unless register 0x1F1C bit 19 asks for the shader's.
    context_.currentPixelShader = 1;
    Load();
    EXPECT_EQ(image_->words[IMG_REG_1F00] >> 16 & 0xF, 5u);
    // Written straight into the register image, where the load looks it up.
    image_->words[IMG_REG_1F1C] = 1u << 19;
    Load();
    EXPECT_EQ(image_->words[IMG_REG_1F00] >> 16 & 0xF, 3u);
}

TEST_F(PsLoadTest, LoadRefusesWhatDoesNotFit) {
    struct Case {
        const char* name;
        uint16_t phase;
        uint16_t epilogue;
        uint8_t descriptors;
        uint32_t uploadSize;
    };
    // Each row breaks one limit. In the last, eight phase instructions and one of the epilogue
    // need 36 dwords where 32 are available.
    const Case cases[] = {
        {"phase count past its buffer", 193, 1, 0, PS_UPLOAD_DWORDS},
        {"epilogue past its buffer", 4, 33, 0, PS_UPLOAD_DWORDS},
        {"descriptors past 40", 4, 1, 41, PS_UPLOAD_DWORDS},
        {"program past the upload buffer", 192, 1, 0, PS_UPLOAD_DWORDS},
        {"program past a small upload buffer", 8, 1, 0, 32},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The variant is first built small and valid and its counts are raised afterwards, so the
        // helper itself never writes past the scratch.
        Linked({4}, 1);
        variant_->PhaseCount[0] = k.phase;
        variant_->EpilogueCount = k.epilogue;
        variant_->DescriptorCount = k.descriptors;
        variant_->UploadSize = k.uploadSize;
        // The refusal must come before anything is committed; half a program in the command buffer
        // could not be taken back.
        Load(1, 1, 4);
        EXPECT_TRUE(Cap().words.empty());
    }
    // Through slot 9 the draw stops.
    ops_.pfnSelectPixelShaderVariant = [](HAL_CONTEXT*) { return 0u; };
    context_.currentPixelShader = 1;
    Linked({9}, 1); // nine instructions: 36 dwords
    variant_->UploadSize = 32;
    EXPECT_EQ(ValidatePixelProgram(&hal_), 0u);
    EXPECT_EQ(context_.validateError, 4u);
    // A command buffer without room stops it too.
    Linked({2}, 1);
    // Here the program fits, so the error can come only from the null write address.
    Cap().refuse = true;
    context_.validateError = 0;
    EXPECT_EQ(ValidatePixelProgram(&hal_), 0u);
    EXPECT_EQ(context_.validateError, 4u);
}

} // namespace
} // namespace orx_test
