// The driver's library shaders: a built-in entry takes its DEF constants and its ready-linked program from its
// library record, and a malformed record leaves the entry without a variant.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "UserModeDX/shader/ps_link.h"
#include "UserModeDX/state/shader_support_services.h"
#include "tests/UserModeDX/shader/ps_fixture.h"

namespace orx_test::ps_library_test {
namespace {

using namespace orx_test::ps;

// Built-in entries use negative handles. The handle is separate from the record index: the tests
// create handle -2 from record 0.
constexpr int32_t kHandle = -2;

// A library data block written field by field, and the records that point into it.
struct LibraryData {
    // Positions in this block are kept as byte offsets, because the vector may move its storage
    // whenever it grows.
    std::vector<uint8_t> bytes;
    // Copies the raw bytes to the end without padding and returns the offset of the first one,
    // which is the size before the insert.
    uint32_t Append(const void* p, size_t n) {
        const auto at = static_cast<uint32_t>(bytes.size());
        bytes.insert(bytes.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
        return at;
    }
    // The DEF constants: the registers, then four floats per register.
    uint32_t Constants(const std::vector<int32_t>& registers, const std::vector<std::array<float, 4>>& values) {
        // The returned offset is that of the register list; the values follow directly, so with
        // three registers they start 12 bytes after it.
        const uint32_t at = Append(registers.data(), registers.size() * 4);
        for (const auto& v : values)
            Append(v.data(), 16);
        return at;
    }
    uint32_t Code(const std::vector<NATIVE_PS_INSTR>& code) { return Append(code.data(), code.size() * 16); }
};

// Word3 is exactly n, so a test can tell which instruction ended up where by reading that one
// word. For n below 0x100 the sum in Word0 stays under 0x200 and cannot disturb the channel flags.
constexpr NATIVE_PS_INSTR Instr(uint32_t n, uint32_t word0Flags = 0) {
    return NATIVE_PS_INSTR{0x100 + n + word0Flags, 0x7200 + n, 0x440002, n};
}
// The four channel bits in word 0 of the final instruction; together they are 0x1E00.
constexpr uint32_t kAllChannels = 0x200 | 0x400 | 0x800 | 0x1000;

class PsLibraryTest : public PixelTest {
protected:
    // The library lives in this fixture, so the context lets go of it before the base class tears
    // down.
    void TearDown() override {
        context_.programLibrary = nullptr;
        PixelTest::TearDown();
    }
    // A record of a two-phase program (3 and 2 instructions, the final one in phase 2) with the given constants.
    PS_LIBRARY_RECORD Record(uint32_t finalFlags = kAllChannels) {
        PS_LIBRARY_RECORD r{};
        std::vector<NATIVE_PS_INSTR> code;
        for (uint32_t k = 0; k < 4; ++k)
            code.push_back(Instr(k));
        // The phases lie back to back in the code: instructions 0 to 2 are phase 1, 3 and 4 are
        // phase 2, and only this last one carries the flags.
        code.push_back(Instr(4, finalFlags));
        r.CodeOffset = data_.Code(code);
        r.PhaseInstructions[0] = 3;
        r.PhaseInstructions[1] = 2;
        r.EndPhase = 2;
        r.DescriptorCount = 3;
        // Gives 0, 0x201 and 0x402, then zeros for the unused descriptors.
        for (uint32_t k = 0; k < PS_LIBRARY_DESCRIPTORS; ++k)
            r.Descriptor[k] = static_cast<uint16_t>(k < 3 ? 0x200 * k + k : 0);
        r.ControlWord[0] = 0x11;
        r.ControlWord[1] = 0x22;
        // Gives 0x1A0 and 0x2A0 for the two used phases and 0x80 for the rest.
        for (uint32_t p = 0; p < PS_PHASES; ++p)
            r.PhaseControl[p] = p < 2 ? 0xA0u | (p + 1) << 8 : 0x80u;
        // The middle constant, register -1, has values of its own (the nines), so a loader that
        // skipped its place would give register 5 the wrong values.
        r.ConstOffset = data_.Constants({2, -1, 5}, {{1, 2, 3, 4}, {9, 9, 9, 9}, {-1, 0.5f, 0.25f, 8}});
        r.ConstCount = 3;
        return r;
    }
    // Stores raw pointers into records_ and data_, so everything must be appended before this
    // call; a later append could leave the library pointing at released storage.
    void Install(std::vector<PS_LIBRARY_RECORD> records) {
        records_ = std::move(records);
        library_ = PS_PROGRAM_LIBRARY{records_.data(), static_cast<uint32_t>(records_.size()), data_.bytes.data(),
                                      static_cast<uint32_t>(data_.bytes.size()), 0};
        context_.programLibrary = &library_;
    }
    // The record index takes the place of a token stream, whose pointers stay null. A result of 0
    // does not show that the record was accepted: malformed ones return 0 too, so the tests look
    // at the entry itself.
    uint32_t CreateBuiltIn(int32_t handle, uint32_t index) {
        SHADER_CREATE_ARGS args{handle, nullptr, nullptr, index, PS_CREATE_BUILT_IN};
        return CompilePixelShader(&hal_, &args);
    }
    PS_VARIANT* Variant(int32_t handle) { return static_cast<PS_VARIANT*>(PsEntry(handle)->firstVariant); }

    LibraryData data_;
    std::vector<PS_LIBRARY_RECORD> records_;
    PS_PROGRAM_LIBRARY library_{};
};

TEST_F(PsLibraryTest, DefConstantsAndTheirMapGoIntoTheCompileState) {
    Install({Record()});
    ASSERT_EQ(CreateBuiltIn(kHandle, 0), 0u);
    const PS_COMPILE_STATE* q = PsState(kHandle);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->VersionToken, 0xFFFF0200u);
    // registers 2 and 5 are defined; the slot with -1 defines nothing
    const float two[4] = {1, 2, 3, 4}, five[4] = {-1, 0.5f, 0.25f, 8};
    EXPECT_EQ(std::memcmp(q->ConstValues[2], two, 16), 0);
    EXPECT_EQ(std::memcmp(q->ConstValues[5], five, 16), 0);
    for (uint32_t r = 0; r < PS_CONSTANTS; ++r)
        EXPECT_EQ(q->ConstKind[r], r == 2 || r == 5 ? PS_CONST_DEFINED : 0u) << r;
    // the map: two half-slots per listed constant, the first naming the register (0 for -1)
    const PS_CONST_MAP& m = q->ConstLayout;
    // Three listed constants times two half-slots; the -1 constant still takes its pair.
    ASSERT_EQ(m.HalfSlotCount, 6u);
    const uint16_t owners[3] = {2, 0, 5};
    for (uint32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(m.Halves.Owner[2 * k], owners[k]) << k;
        EXPECT_EQ(m.Halves.Kind[2 * k], PS_HALF_D3D) << k;
        EXPECT_EQ(m.Halves.Kind[2 * k + 1], PS_HALF_SECOND) << k;
    }
    // One bit per half-slot in use: six half-slots give binary 111111.
    EXPECT_EQ(m.AllocMask, 0x3Full);
    // Entries holds the driver constants first, then the Direct3D registers. Register 5 is third
    // in the list, so it gets slot 2, which is half-slots 4 and 5.
    EXPECT_EQ(m.Entries[PS_DRIVER_CONSTANTS + 5].Slot, 2u);
    // the bind copied the DEF values into the context's constant file
    EXPECT_EQ(std::memcmp(context_.psFloatConstants[5], five, 16), 0);
}

TEST_F(PsLibraryTest, ConstantsThatDoNotFitCopyNothing) {
    struct Case {
        const char* what;
        std::vector<int32_t> registers;
        // Set apart from the list's length, so that a record can claim more constants than it
        // lists.
        uint32_t count;
        bool pastData;
    };
    // In the first case register 2 is valid and comes before the bad one, yet it must stay
    // undefined too: one bad constant rejects the whole set.
    const Case cases[] = {
        {"a register past c31", {2, 32}, 2, false},
        {"a negative register other than -1", {-2}, 1, false},
        {"more constants than slots", {1}, PS_CONST_SLOTS + 1, false},
        {"values past the data block", {1, 2}, 2, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        data_ = LibraryData{};
        PS_LIBRARY_RECORD r = Record();
        std::vector<std::array<float, 4>> values(k.registers.size(), {7, 7, 7, 7});
        // This second constant block goes at the very end of the data, after the one Record wrote.
        // For two registers it covers bytes 140 to 179, so moving the offset by 4 makes the values
        // end at 184 in a block of 180.
        r.ConstOffset = data_.Constants(k.registers, values);
        r.ConstCount = k.count;
        if (k.pastData)
            r.ConstOffset += 4; // the last constant's values end 4 bytes past the block
        Install({r});
        ASSERT_EQ(CreateBuiltIn(kHandle, 0), 0u);
        const PS_COMPILE_STATE* q = PsState(kHandle);
        // The token stays 0 when the constants are refused, where an accepted record gives
        // 0xFFFF0200.
        EXPECT_EQ(q->VersionToken, 0u);
        EXPECT_EQ(q->ConstLayout.HalfSlotCount, 0u);
        for (uint32_t n = 0; n < PS_CONSTANTS; ++n)
            EXPECT_EQ(q->ConstKind[n], 0u) << n;
        int32_t handle = kHandle;
        // Frees the handle so that the next case creates its entry afresh.
        DeletePixelShader(&hal_, &handle);
    }
}

TEST_F(PsLibraryTest, ProgramBecomesTheEntrysReadyLinkedVariant) {
    Install({Record()});
    context_.currentPixelShader = 0;
    ASSERT_EQ(CreateBuiltIn(kHandle, 0), 0u);
    EXPECT_EQ(context_.currentPixelShader, 0); // the application's binding stays
    PS_OBJECT_ENTRY* e = PsEntry(kHandle);
    PS_VARIANT* v = Variant(kHandle);
    ASSERT_NE(v, nullptr);
    // a one-element circular list
    EXPECT_EQ(v, e->singleVariant);
    EXPECT_EQ(v->Next, v);
    EXPECT_EQ(v->Prev, v);
    // the phases, the end phase's count without its final instruction
    EXPECT_EQ(v->PhaseCount[0], 3u);
    EXPECT_EQ(v->PhaseCount[1], 1u);
    EXPECT_EQ(v->PhaseCount[2], 0u);
    EXPECT_EQ(v->PhaseBuffer[2], nullptr);
    for (uint32_t k = 0; k < 3; ++k)
        EXPECT_EQ(v->PhaseBuffer[0][k].Word3, k);
    EXPECT_EQ(v->PhaseBuffer[1][0].Word3, 3u);
    // Points just past the one instruction left in phase 2, the place the final instruction had
    // before it was taken out.
    EXPECT_EQ(v->LastInstr, v->PhaseBuffer[1] + 1);
    EXPECT_EQ(v->FinalInstr.Word3, 4u);
    EXPECT_EQ(v->HasFinalInstr, 1u);
    // Phase 2 still counts, since instruction 3 remains in it.
    EXPECT_EQ(v->NonEmptyPhases, 2u);
    // Four instructions left in the phases plus the separate final one.
    EXPECT_EQ(v->RoundedTotal, 4u + 1u);
    EXPECT_EQ(v->TotalMinusOne, 4u);
    EXPECT_NE(v->EpilogueBuffer, nullptr);
    // the words of the record
    EXPECT_EQ(v->DescriptorCount, 3u);
    EXPECT_EQ(v->Descriptor[1], 0x201u);
    EXPECT_EQ(v->Descriptor[2], 0x402u);
    EXPECT_EQ(v->ControlWord[0], 0x11u);
    EXPECT_EQ(v->ControlWord[1], 0x22u);
    EXPECT_EQ(v->PhaseControl[1], 0x2A0u);
    EXPECT_EQ(v->PhaseControl[3], 0x80u);
    EXPECT_EQ(v->OnceByte, 255u);
    EXPECT_EQ(v->LibraryVariant, 1u);
    EXPECT_EQ(v->ShaderIndex, kHandle);
    // the constant map of the compile state
    EXPECT_EQ(v->HalfSlotCount, 6u);
    EXPECT_EQ(v->ConstHalves.Owner[4], 5u);
    // the code is the variant's own: a later link in the shared scratch does not touch it
    std::memset(context_.nativeScratch, 0xAB, PS_SCRATCH_BYTES);
    // Had the phase buffer been part of the scratch, this word would now read 0xABABABAB.
    EXPECT_EQ(v->PhaseBuffer[0][2].Word3, 2u);
    // a second preparation keeps the variant
    EXPECT_EQ(PreparePixelShaderRecord(&hal_, e, kHandle, 0), 1u);
    EXPECT_EQ(Variant(kHandle), v);
}

TEST_F(PsLibraryTest, ColorWriteFlagNeedsAllFourChannelBits) {
    const struct {
        // The middle two cases each drop one bit, the lowest and then the highest of the four.
        uint32_t flags;
        uint8_t expected;
    } cases[] = {{kAllChannels, 1}, {kAllChannels & ~0x200u, 0}, {kAllChannels & ~0x1000u, 0}, {0, 0}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.flags);
        data_ = LibraryData{};
        Install({Record(k.flags)});
        ASSERT_EQ(CreateBuiltIn(kHandle, 0), 0u);
        ASSERT_NE(Variant(kHandle), nullptr);
        EXPECT_EQ(Variant(kHandle)->ColorWrite, k.expected);
        int32_t handle = kHandle;
        DeletePixelShader(&hal_, &handle);
    }
}

TEST_F(PsLibraryTest, MalformedProgramLeavesTheEntryWithoutAVariant) {
    struct Case {
        const char* what;
        void (*edit)(PS_LIBRARY_RECORD&);
    };
    // Phases count from 1 here, so PhaseInstructions[3] is phase 4, after end phase 2, and end
    // phase 3 has no instructions. In the last case the offset plus the 80 bytes of code wraps in
    // 32 bits to 0x40, which would look like a position inside the block; the range check must not
    // be fooled by that.
    const Case cases[] = {
        {"end phase 0", [](PS_LIBRARY_RECORD& r) { r.EndPhase = 0; }},
        {"end phase 5", [](PS_LIBRARY_RECORD& r) { r.EndPhase = 5; }},
        {"an empty end phase", [](PS_LIBRARY_RECORD& r) { r.EndPhase = 3; }},
        {"instructions after the end phase", [](PS_LIBRARY_RECORD& r) { r.PhaseInstructions[3] = 1; }},
        {"a phase past its buffer", [](PS_LIBRARY_RECORD& r) { r.PhaseInstructions[0] = PS_PHASE_BUFFER_INSTRS + 1; }},
        {"41 descriptors", [](PS_LIBRARY_RECORD& r) { r.DescriptorCount = PS_VARIANT_DESCRIPTORS + 1; }},
        {"code past the data block", [](PS_LIBRARY_RECORD& r) { r.CodeOffset = 0xFFFFFFF0u; }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        data_ = LibraryData{};
        PS_LIBRARY_RECORD r = Record();
        // The edit is applied to a well-formed record, so each case is refused for its one change
        // alone.
        k.edit(r);
        Install({r});
        ASSERT_EQ(CreateBuiltIn(kHandle, 0), 0u);
        PS_OBJECT_ENTRY* e = PsEntry(kHandle);
        EXPECT_EQ(e->firstVariant, nullptr);
        // Preparing the entry again from the same record must fail as well, rather than report a
        // variant that is not there.
        EXPECT_EQ(PreparePixelShaderRecord(&hal_, e, kHandle, 0), 0u);
        EXPECT_EQ(PreparePixelShaderRecord(&hal_, e, kHandle, 1), 0u); // no such record
        int32_t handle = kHandle;
        DeletePixelShader(&hal_, &handle);
    }
}

TEST_F(PsLibraryTest, DeleteFreesTheVariantsOwnBlocks) {
    Install({Record()});
    // the first use of the scratch and the handle table stay with the context
    ASSERT_EQ(CreateBuiltIn(-1, 0), 0u);
    const size_t before = plat::win32::HeapLiveBlocks();
    ASSERT_EQ(CreateBuiltIn(kHandle, 0), 0u);
    // Without a variant the final comparison could pass without testing anything.
    ASSERT_NE(Variant(kHandle), nullptr);
    EXPECT_GT(plat::win32::HeapLiveBlocks(), before);
    int32_t handle = kHandle;
    ASSERT_EQ(DeletePixelShader(&hal_, &handle), 0u);
    // An exact match means the delete gave back everything this creation allocated, the variant's
    // blocks included.
    EXPECT_EQ(plat::win32::HeapLiveBlocks(), before);
}

} // namespace
} // namespace orx_test::ps_library_test
