// The register model of a pixel program: temporary numbers, native registers, pairs, carries, the register
// maps, and the small operations of the 3D context's row (per-draw flags and the register triple).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "tests/UserModeDX/shader/ps_fixture.h"

namespace orx_test {
namespace {

// Fixture that gives every test its own zeroed and reset compile state, bound to the fixture's
// context. The tests call the register functions directly and then read the state's tables, so the
// calls inside one test build on each other: which register comes next depends on what was taken
// or freed before. The tables are kept per phase, and tests pick different phases to keep their
// cases apart. Tests that need only the device or the context use PixelTest itself.
class PsRegisterTest : public PixelTest {
protected:
    // The base class runs first because the context and the HAL object used here belong to it. The
    // context and version are filled in before the reset, so a test starts as a 2.0 program unless
    // it changes the token itself.
    void SetUp() override {
        PixelTest::SetUp();
        state_ = std::make_unique<PS_COMPILE_STATE>();
        // Clears the padding as well as the fields; later tests compare whole states byte by byte.
        std::memset(state_.get(), 0, sizeof(PS_COMPILE_STATE));
        state_->Context = &context_;
        state_->VersionToken = D3DPS_VERSION(2, 0);
        ResetPixelCompileState(&hal_, state_.get());
    }
    PS_COMPILE_STATE* S() { return state_.get(); }
    std::unique_ptr<PS_COMPILE_STATE> state_;
};

TEST_F(PsRegisterTest, ResetGivesTheStartingRecords) {
    EXPECT_EQ(S()->NativeCount, 32u);
    EXPECT_EQ(S()->FrontSlot, 0u);
    // Load slots are taken from both ends of the table. The back end counts downwards, so a start
    // of 40 means that the first back slot handed out is 39.
    EXPECT_EQ(S()->BackSlot, 40u);
    EXPECT_EQ(S()->BackSlot2, 40u);
    for (uint32_t p = 0; p < PS_PHASES; ++p) {
        EXPECT_EQ(S()->Phases[p].One, 1u);
        EXPECT_EQ(S()->Phases[p].Phase, p);
        EXPECT_EQ(S()->Phases[p].Two, 2u);
        // The last entries, 39 and 31, are the ones looked at, which catches a reset loop that
        // stops short. A native temporary starts free with state 0, a fetch slot starts in state
        // 3, and both start with format 3, the class that a lookup later reports for an unmapped
        // register.
        EXPECT_EQ(S()->FetchSlot[p][39].State, 3u);
        EXPECT_EQ(S()->FetchSlot[p][39].Format, 3u);
        EXPECT_EQ(S()->NativeTemp[p][31].State, 0u);
        EXPECT_EQ(S()->NativeTemp[p][31].Format, 3u);
        EXPECT_EQ(S()->TextureMap[p][5].Kind, PS_KIND_TEXTURE);
        EXPECT_EQ(S()->TextureMap[p][5].Valid, 0u);
    }
    EXPECT_EQ(S()->TexSlots[12].Texture, PS_SLOT_FREE);
    // The entry at [0][1] starts as 1 while its neighbours in both directions stay 0, so exchanged
    // indices would show here.
    EXPECT_EQ(S()->Renumber[0][1], 1u);
    EXPECT_EQ(S()->Renumber[0][0], 0u);
    EXPECT_EQ(S()->Renumber[5][1], 0u);
    EXPECT_EQ(S()->Inputs[1].Kind, PS_KIND_INPUT);
    EXPECT_EQ(S()->Inputs[1].Location, 1u);
    EXPECT_EQ(S()->Inputs[1].Class, 2u);
}

// Drives the allocator of compile numbers through its whole range, then through the link's range,
// the two ways of giving numbers back, and the smallest limit. The count in VirtualInUse is
// checked beside the returned number because the number alone does not tell whether anything was
// taken.
TEST_F(PsRegisterTest, TemporaryNumbersAsATable) {
    // N = 32: compile numbers 1 to 46; the flag rises when 31 numbers are in use before an allocation.
    EXPECT_EQ(AllocPixelTempRegister(&hal_, S(), PS_USE_DEFINED), 1u);
    // Allocation k sees k - 1 numbers in use, so the last one here sees 30 and stays just under
    // the threshold of 31.
    for (uint32_t k = 2; k <= 31; ++k)
        ASSERT_EQ(AllocPixelTempRegister(&hal_, S(), PS_USE_DEFINED), k);
    EXPECT_EQ(S()->Flags16 & PS_F16_OVERFLOW, 0u);
    // Set by hand so that the next allocation can be seen to clear it: raising the overflow flag
    // also drops the final-move flag.
    S()->Flags16 |= PS_F16_FINAL_MOV;
    EXPECT_EQ(AllocPixelTempRegister(&hal_, S(), PS_USE_DEFINED), 32u); // the 32nd in use raises the flag
    EXPECT_NE(S()->Flags16 & PS_F16_OVERFLOW, 0u);
    EXPECT_EQ(S()->Flags16 & PS_F16_FINAL_MOV, 0u);
    for (uint32_t k = 33; k <= 46; ++k)
        ASSERT_EQ(AllocPixelTempRegister(&hal_, S(), PS_USE_DEFINED), k);
    // The 47 is a failure value, not a taken number: the count stays at 46 and entry 47 keeps
    // state 0. The call does not return zero on failure, so a caller cannot test for that.
    EXPECT_EQ(AllocPixelTempRegister(&hal_, S(), PS_USE_DEFINED), 47u); // none left: N + 15
    EXPECT_EQ(S()->VirtualInUse, 46u);
    EXPECT_EQ(S()->TempMap[0][47].State, 0u);

    // the link's numbers start at 16
    ResetPixelCompileState(&hal_, S());
    // Set after the reset, so it holds for the allocations that follow whatever the reset does to
    // it.
    S()->Linking = 1;
    EXPECT_EQ(AllocPixelTempRegister(&hal_, S(), PS_USE_ONE_INSTRUCTION), 16u);
    EXPECT_EQ(AllocPixelTempRegister(&hal_, S(), PS_USE_ONE_INSTRUCTION), 17u);
    // freeing a defined number changes nothing; a one-instruction number is released
    S()->TempMap[0][17].State = PS_USE_DEFINED;
    // Number 17 was turned into a defined one by writing its state directly, so the count is still
    // 2. The free must leave both the state and the count alone; the release that follows then
    // takes back 16, and the count falls to 1.
    FreePixelTempRegister(S(), 17, 0);
    EXPECT_EQ(S()->TempMap[0][17].State, PS_USE_DEFINED);
    EXPECT_EQ(S()->VirtualInUse, 2u);
    ReleaseInstructionTemps(&hal_, S(), 0);
    EXPECT_EQ(S()->TempMap[0][16].State, 0u);
    EXPECT_EQ(S()->VirtualInUse, 1u);
    // freeing a free number keeps the count
    FreePixelTempRegister(S(), 16, 0);
    // A second free of the same number must not lower the count again, or the allocator would
    // believe that it has more room than it has.
    EXPECT_EQ(S()->VirtualInUse, 1u);

    // N of 1 or less hands out the first number without allocating
    limits_[15] = 1;
    ResetPixelCompileState(&hal_, S());
    S()->Linking = 0;
    // The same 1 came back from the first allocation at N = 32, but there it was counted. Here
    // nothing is taken, so asking again would not move on to another number.
    EXPECT_EQ(AllocPixelTempRegister(&hal_, S(), PS_USE_DEFINED), 1u);
    EXPECT_EQ(S()->VirtualInUse, 0u);
}

// Native registers are handed out from 1 upwards; register 0 does not come from the allocator in
// these tests. Unlike the compile numbers, where the 32nd allocation raises the flag and still
// succeeds, the 32nd request here raises the flag and fails. The value 32 is one past the last
// register and must not be used as an index.
TEST_F(PsRegisterTest, NativeRegistersAndTheirRelease) {
    // With N = 32, the 31st allocation in a phase takes register 31 without the flag; the 32nd raises it and
    // returns 32 without allocating.
    for (uint32_t k = 1; k <= 30; ++k)
        ASSERT_EQ(AllocNativeTemp(&hal_, S(), 2, PS_USE_NATIVE), k);
    EXPECT_EQ(AllocNativeTemp(&hal_, S(), 2, PS_USE_NATIVE), 31u);
    EXPECT_EQ(S()->Flags16 & PS_F16_OVERFLOW, 0u);
    EXPECT_EQ(AllocNativeTemp(&hal_, S(), 2, PS_USE_NATIVE), 32u);
    EXPECT_NE(S()->Flags16 & PS_F16_OVERFLOW, 0u);
    EXPECT_EQ(S()->NativeInUse[2], 31u);
    EXPECT_EQ(S()->NativeInUse[1], 0u); // phases apart
    EXPECT_EQ(AllocNativeTemp(&hal_, S(), 1, PS_USE_NATIVE), 1u);

    // state 2 is never freed; another register is freed and its temporary's map entry forgets it
    S()->NativeTemp[2][5].State = PS_USE_DEFINED;
    // A register whose state says defined survives the free. It also stays counted, which is why
    // the total further down falls from 31 to 30 and not to 29.
    FreeNativeTemp(S(), 5, 2);
    EXPECT_EQ(S()->NativeTemp[2][5].State, PS_USE_DEFINED);
    // The arguments after the state are register type and number, then kind, location and class,
    // then the phase: temporary 9 now lives in native register 6 of phase 2, with class 3.
    MapShaderRegister(&context_, S(), D3DSPR_TEMP, 9, PS_KIND_TEMP, 6, 3, 2);
    S()->NativeTemp[2][6].State = PS_USE_NATIVE;
    // Given a nonzero value so that the free can be seen to clear it together with the valid mark.
    // A stale entry would let temporary 9 keep pointing at a register that may be handed out
    // again.
    S()->TempMap[2][9].DefCount = 2;
    FreeNativeTemp(S(), 6, 2);
    EXPECT_EQ(S()->NativeTemp[2][6].State, 0u);
    EXPECT_EQ(S()->TempMap[2][9].Valid, 0u);
    EXPECT_EQ(S()->TempMap[2][9].DefCount, 0u);
    EXPECT_EQ(S()->NativeInUse[2], 30u);
    // out of range does nothing
    FreeNativeTemp(S(), 200, 2);
    FreeNativeTemp(S(), 1, 9);
    // A phase that does not exist gives the same answer as a phase with no registers left, so
    // callers have one value to test for.
    EXPECT_EQ(AllocNativeTemp(&hal_, S(), 9, PS_USE_NATIVE), 32u);
}

// Checks the step from a Direct3D temporary to the native register that holds it. An existing
// mapping is reused, a missing one is created, and a failed allocation leaves the map untouched.
// The one exception to reuse is r0 in register 0 once a colour output has been written.
TEST_F(PsRegisterTest, NativeTemporaryOfADirect3DTemporary) {
    // unmapped: a new register, mapped with format 3, and still taken afterwards
    const uint32_t r = GetNativeTempForD3DTemp(&context_, S(), 1, nullptr, 4);
    EXPECT_EQ(r, 1u);
    EXPECT_EQ(S()->TempMap[1][4].Valid, 1u);
    EXPECT_EQ(S()->TempMap[1][4].Location, 1u);
    // The new register must stay taken after the call. If it were released, the allocation two
    // lines below would return 1 again and two values would share a register.
    EXPECT_NE(S()->NativeTemp[1][1].State, 0u);
    EXPECT_EQ(GetNativeTempForD3DTemp(&context_, S(), 1, nullptr, 4), 1u); // mapped: the same
    EXPECT_EQ(AllocNativeTemp(&hal_, S(), 1, PS_USE_NATIVE), 2u);
    // r0 in register 0 after the colour output was written: register 0 stays defined, r0 moves
    MapShaderRegister(&context_, S(), D3DSPR_TEMP, 0, PS_KIND_TEMP, 0, 3, 1);
    // As long as no colour output has been written, r0 may sit in register 0 and the mapping is
    // returned unchanged.
    EXPECT_EQ(GetNativeTempForD3DTemp(&context_, S(), 1, nullptr, 0), 0u);
    S()->ColorOutputMask = 0xF;
    // Registers 1 and 2 are already taken in this phase, so r0 moves to 3. Its old place, register
    // 0, is marked defined, a state that the free function does not release.
    EXPECT_EQ(GetNativeTempForD3DTemp(&context_, S(), 1, nullptr, 0), 3u);
    EXPECT_EQ(S()->NativeTemp[1][0].State, PS_USE_DEFINED);
    // none left: N, and nothing is mapped
    for (uint32_t k = 4; k < 32; ++k)
        AllocNativeTemp(&hal_, S(), 1, PS_USE_NATIVE);
    // The loop took registers 4 to 31, so nothing is left. The valid mark must stay clear, or a
    // later lookup would treat 32 as a real location.
    EXPECT_EQ(GetNativeTempForD3DTemp(&context_, S(), 1, nullptr, 7), 32u);
    EXPECT_EQ(S()->TempMap[1][7].Valid, 0u);
}

// Follows a pair from creation through its queries to its release, then the half-made pairs and
// the failures. A register's half is stored twice, in the pair table and in the native record,
// with opposite values; code that changes one must keep the other in step.
TEST_F(PsRegisterTest, RegisterPairs) {
    // mode 2: the register (table half 1) and a new register (table half 0); the native records keep the
    // opposite halves
    const uint32_t a = AllocNativeTemp(&hal_, S(), 0, PS_USE_NATIVE);
    // The returned pointer leads into the pair table itself, so later calls on the same register
    // show through it.
    PS_PAIR_ENTRY* e = PairNativeTemp(&hal_, a, S(), 0, 2);
    ASSERT_NE(e, nullptr);
    const uint32_t b = e->Partner;
    EXPECT_EQ(b, 2u);
    EXPECT_EQ(e->Half, 1u);
    EXPECT_EQ(e->Flags, PS_PAIR_PAIRED);
    EXPECT_EQ(S()->Pairs[0][b].Partner, a);
    EXPECT_EQ(S()->Pairs[0][b].Half, 0u);
    EXPECT_EQ(S()->NativeTemp[0][a].Half, 0u);
    EXPECT_EQ(S()->NativeTemp[0][b].Half, 1u);
    EXPECT_EQ(S()->NativeTemp[0][b].Paired, 1u);
    EXPECT_EQ(GetPairHalves(&hal_, a, S(), 0, 0), a); // the half-1 register first
    EXPECT_EQ(GetPairHalves(&hal_, a, S(), 0, 1), b);
    // Asking through either member gives the same order, so a caller need not know which of the
    // two it holds.
    EXPECT_EQ(GetPairHalves(&hal_, b, S(), 0, 0), a);
    // Mode 4 packs both numbers into one 64-bit value, the half-1 register in the low 32 bits and
    // its partner in the high 32. With a = 1 and b = 2 this is 0x200000001.
    EXPECT_EQ(GetPairHalves(&hal_, a, S(), 0, 4), static_cast<uint64_t>(a) | static_cast<uint64_t>(b) << 32);
    // unpairing frees the new register
    EXPECT_EQ(S()->NativeInUse[0], 2u);
    // Only the partner that was taken for the pair is given back. Register a was allocated by the
    // test, so it stays in use and the count goes from 2 to 1.
    UnpairNativeTemp(a, S(), 0);
    EXPECT_EQ(S()->Pairs[0][a].Flags, 0u);
    EXPECT_EQ(S()->Pairs[0][b].Flags, 0u);
    EXPECT_EQ(S()->NativeTemp[0][b].State, 0u);
    EXPECT_EQ(S()->NativeInUse[0], 1u);

    // modes 0 and 1: paired without partner; a later mode-2 (or matching) request adds the partner
    PS_PAIR_ENTRY* z = PairNativeTemp(&hal_, 7, S(), 3, 0);
    EXPECT_EQ(z->Partner, PS_NO_PARTNER);
    EXPECT_EQ(z->Half, 1u);
    EXPECT_EQ(PairNativeTemp(&hal_, 8, S(), 3, 1)->Half, 0u);
    PairNativeTemp(&hal_, 7, S(), 3, 0); // mode equals neither... 0 != half 1: nothing
    EXPECT_EQ(z->Partner, PS_NO_PARTNER);
    // Mode 0 recorded half 1 for register 7, and mode 1 alone records half 0, as register 8 shows.
    // A request for the half that is still missing is therefore what completes the pair; repeating
    // the first request changes nothing.
    PairNativeTemp(&hal_, 7, S(), 3, 1); // mode 1 equals half 1: the partner is made
    EXPECT_EQ(z->Partner, 1u);
    EXPECT_EQ(S()->Pairs[3][1].Half, 0u);
    PairNativeTemp(&hal_, 8, S(), 3, 3);
    EXPECT_EQ(S()->Pairs[3][8].Partner, PS_NO_PARTNER);
    // no register left: the pair stays without partner and nothing is indexed past the table
    for (uint32_t k = 0; k < 40; ++k)
        AllocNativeTemp(&hal_, S(), 1, PS_USE_NATIVE);
    // Running out still returns the entry, so a non-null pointer does not mean that the pair was
    // made; the paired flag has to be looked at. Null is what comes back for a register number
    // outside the table, as the next check shows.
    PS_PAIR_ENTRY* full = PairNativeTemp(&hal_, 3, S(), 1, 2);
    EXPECT_EQ(full->Flags & PS_PAIR_PAIRED, 0u);
    EXPECT_EQ(PairNativeTemp(&hal_, 40, S(), 1, 2), nullptr);
}

// Carry records form one list per phase, numbered in the order they were appended. A search goes
// by the last three values given to the append, except that kind 3, a texture register, is matched
// without the third.
TEST_F(PsRegisterTest, CarryRecords) {
    PS_CARRY_RECORD* a = AppendCarryRecord(S(), 1, 5, 0, 9, 0, 2);
    PS_CARRY_RECORD* b = AppendCarryRecord(S(), 1, 3, 3, 3, 3, 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->Index, 0u);
    EXPECT_EQ(b->Index, 1u);
    EXPECT_EQ(b->Slot, 1u);
    PS_CARRY_RECORD* found = nullptr;
    // Matches the last three values of the first append, 9, 0 and 2. The first two, 5 and 0, are
    // not passed to the search at all.
    EXPECT_EQ(FindCarryRecord(S(), 1, 9, 0, 2, &found), 1u);
    EXPECT_EQ(found, a);
    EXPECT_EQ(FindCarryRecord(S(), 1, 9, 0, 3, &found), 0u);
    EXPECT_EQ(FindCarryRecord(S(), 1, 3, 3, 77, &found), 1u); // texture registers by register alone
    EXPECT_EQ(found, b);
    EXPECT_EQ(FindCarryRecord(S(), 2, 9, 0, 2, &found), 0u);
    // Starts at 2 because two records are already in the list; the loop fills the remaining places
    // exactly.
    for (uint32_t k = 2; k < PS_CARRIES; ++k)
        ASSERT_NE(AppendCarryRecord(S(), 1, k, 0, k, 0, 0), nullptr);
    EXPECT_EQ(AppendCarryRecord(S(), 1, 0, 0, 0, 0, 0), nullptr); // the list is full
    EXPECT_EQ(AppendCarryRecord(S(), 4, 0, 0, 0, 0, 0), nullptr);
}

// A table of lookups over a state with four mappings. An unmapped register answers with its own
// kind and number, a mapped one with its new place, and a number or phase out of range gives 0.
TEST_F(PsRegisterTest, LookupsAsATable) {
    MapShaderRegister(&context_, S(), D3DSPR_TEMP, 6, PS_KIND_TEXTURE, 12, 1, 0);
    S()->FetchSlot[0][12].Format = 1;
    MapShaderRegister(&context_, S(), D3DSPR_TEXTURE, 2, PS_KIND_TEMP, 20, 3, 0);
    // The mapping was made with class 3 but the row expects 0, so for a location in a native
    // register the class comes from the register's use record and not from the map entry.
    S()->NativeTemp[0][20].Format = 0;
    MapShaderRegister(&context_, S(), PS_REGTYPE_DRIVER_TEXTURE, 4, PS_KIND_DRIVER_TEXTURE, 4, 3, 3);
    MapShaderRegister(&context_, S(), D3DSPR_INPUT, 3, PS_KIND_TEXTURE, 7, 1, 0);
    struct Row {
        const char* what;
        uint32_t type, number, phase;
        uint32_t ok, kind, location, cls;
    };
    // Two rows need care. The driver constant 3 comes back as location 43, that is 40 + 3. The
    // driver texture was mapped in phase 3 and is found from phase 2, because driver textures are
    // not kept per phase, whereas temporary 6 is unknown in phase 1.
    const Row rows[] = {
        {"temporary never mapped", 0, 9, 0, 1, 0, 9, 3},
        {"temporary mapped onto a fetch slot", 0, 6, 0, 1, 3, 12, 1},
        {"same temporary in another phase", 0, 6, 1, 1, 0, 6, 3},
        {"temporary number past the map", 0, 64, 0, 0, 0, 0, 0},
        {"input", 1, 1, 0, 1, 1, 1, 2},
        {"input remapped", 1, 3, 0, 1, 3, 7, 1},
        {"input past v7", 1, 8, 0, 0, 0, 0, 0},
        {"constant", 2, 31, 0, 1, 2, 31, 0},
        {"constant c32", 2, 32, 0, 0, 0, 0, 0},
        {"texture never mapped", 3, 5, 0, 1, 3, 5, 3},
        {"texture mapped onto a temporary", 3, 2, 0, 1, 0, 20, 0},
        {"luminance value (texture register 47) never mapped", 3, 47, 0, 1, 3, 47, 3},
        {"texture past the map", 3, 48, 0, 0, 0, 0, 0},
        {"fetch slot", 33, 4, 0, 1, 33, 4, 3},
        {"driver constant 3", 35, 3, 0, 1, 35, 43, 0},
        {"driver texture loaded (any phase)", 36, 4, 2, 1, 36, 4, 3},
        {"driver texture not loaded", 36, 5, 0, 1, 36, 5, 3},
        {"type 37", 37, 1, 0, 1, 37, 1, 2},
        {"colour output", 8, 1, 0, 1, 8, 1, 2},
        {"phase past the last", 0, 1, 4, 0, 0, 0, 0},
    };
    for (const Row& row : rows) {
        uint32_t kind = 0, location = 0, cls = 0;
        EXPECT_EQ(LookupShaderRegister(S(), row.type, row.number, &kind, &location, &cls, row.phase), row.ok)
            << row.what;
        // After a refused lookup the outputs are not compared, so callers should not read them
        // either.
        if (row.ok == 0)
            continue;
        EXPECT_EQ(kind, row.kind) << row.what;
        EXPECT_EQ(location, row.location) << row.what;
        EXPECT_EQ(cls, row.cls) << row.what;
    }
    // Looking up a constant has a side effect: it marks the constant as used.
    EXPECT_EQ(S()->ConstMap[31], PS_CONST_USED);
    // type 37 and above map nothing
    PS_COMPILE_STATE before = *S();
    MapShaderRegister(&context_, S(), 37, 1, 0, 1, 1, 0);
    MapShaderRegister(&context_, S(), 0, 1, 0, 1, 1, 7);
    EXPECT_EQ(std::memcmp(&before, S(), sizeof before), 0);
}

// The use records are tables chosen by kind and phase. Driver textures have one table for all
// phases, so phase 3 still gives its first entry, and constants have none, so the result is null
// and must be checked.
TEST_F(PsRegisterTest, UseRecordsByKind) {
    EXPECT_EQ(GetRegisterUseRecord(S(), PS_KIND_TEMP, 2), &S()->NativeTemp[2][0]);
    EXPECT_EQ(GetRegisterUseRecord(S(), PS_KIND_TEXTURE, 1), &S()->FetchSlot[1][0]);
    EXPECT_EQ(GetRegisterUseRecord(S(), PS_KIND_DRIVER_TEXTURE, 3), &S()->DriverTexture[0]);
    EXPECT_EQ(GetRegisterUseRecord(S(), PS_KIND_CONSTANT, 0), nullptr);
    // The values after the kind are location 6, class 2, held number 11, state 3 and phase 1; the
    // class ends up in the record's format field.
    SetRegisterUseRecord(&context_, S(), PS_KIND_TEXTURE, 6, 2, 11, 3, 1);
    EXPECT_EQ(S()->FetchSlot[1][6].State, 3u);
    EXPECT_EQ(S()->FetchSlot[1][6].Held, 11u);
    EXPECT_EQ(S()->FetchSlot[1][6].Format, 2u);
    // with the overflow flag, class 1 on a temporary also goes to the location's partner (format 1)
    S()->Pairs[0][4].Partner = 9;
    S()->Flags16 |= PS_F16_OVERFLOW;
    SetRegisterUseRecord(&context_, S(), PS_KIND_TEMP, 4, 1, 13, 0, 0);
    EXPECT_EQ(S()->NativeTemp[0][9].Held, 13u);
    EXPECT_EQ(S()->NativeTemp[0][9].Format, 1u);
    SetRegisterUseRecord(&context_, S(), PS_KIND_TEMP, 5, 1, 14, 0, 0);   // no partner
    SetRegisterUseRecord(&context_, S(), PS_KIND_TEMP, 200, 1, 14, 0, 0); // outside: nothing
    EXPECT_EQ(NativeRegFormat(S(), 0, 9, 0), 1u);
    EXPECT_EQ(NativeRegFormat(S(), 1, 6, 3), 2u);
    // A location outside the tables reads as format 3, the same as a register whose record was
    // never set, so the two cannot be told apart by the format.
    EXPECT_EQ(NativeRegFormat(S(), 1, 99, 3), 3u);
}

// Texture loads take slots from the front or the back of one table of 40 and also note the texture
// register in the state key. The fourth value after the state chooses the end: 1 takes the next
// slot from the front, 0 the next from the back.
TEST_F(PsRegisterTest, TextureLoadSlots) {
    PS_STATE_KEY key{};
    S()->Key = &key;
    S()->VersionToken = D3DPS_VERSION(1, 3);
    EXPECT_EQ(AddTextureLoadSlot(S(), 2, 3, 1, 1, 0x80000001u, 0, 9), 0u);
    EXPECT_EQ(AddTextureLoadSlot(S(), 5, 1, 0, 0, 0, 1, 0), 39u);
    EXPECT_EQ(AddTextureLoadSlot(S(), 6, 2, 1, 0, 2, 0, 0), 38u);
    const PS_TEX_SLOT& front = S()->TexSlots[0];
    EXPECT_EQ(front.Coordinate, 2u);
    EXPECT_EQ(front.Kind, 4u);
    EXPECT_EQ(front.Flags, 0x1u | 0x2u | 0x4u | 0x8u);
    EXPECT_EQ(front.Texture, 3u);
    EXPECT_EQ(front.Extra, 9u);
    EXPECT_EQ(S()->TexSlots[39].Flags, 0x1u);
    EXPECT_EQ(S()->TexSlots[38].Flags, 0x2u | 0x8u); // flag a from the back sets only bit 3
    EXPECT_EQ(key.TextureUsed[3], 0xFFu);
    EXPECT_EQ(key.TextureMask, 0xEu);
    EXPECT_EQ(key.TextureMask2, 0xEu);
    // Three bits per texture register, starting at three times its number: registers 3, 1 and 2
    // fill bits 9 to 11, 3 to 5 and 6 to 8, together 0xFF8.
    EXPECT_EQ(key.TextureBits, 7ull << 9 | 7ull << 3 | 7ull << 6);
    // The first load used register 3 and the later ones 1 and 2, so the highest number must not
    // follow the latest load.
    EXPECT_EQ(S()->HighestTexture, 3u);
    EXPECT_EQ(IsTextureRegisterLoaded(S(), 1), 1u);
    EXPECT_EQ(IsTextureRegisterLoaded(S(), 4), 0u);
    SetTextureSlotKind(S(), 39, 7);
    EXPECT_EQ(S()->TexSlots[39].Kind, 7u);
    SetTextureSlotKind(S(), 40, 7); // outside: nothing
    // a texture register outside the key, and slots running out, are refused
    EXPECT_EQ(AddTextureLoadSlot(S(), 0, 16, 0, 1, 0, 0, 0), PS_SLOT_FREE);
    // The refused load took no slot, so the front goes on at 1. Slots 38 and 39 belong to the
    // back, which leaves 1 to 37; after that the two ends meet and both directions are refused.
    for (uint32_t k = 1; k < 38; ++k)
        ASSERT_EQ(AddTextureLoadSlot(S(), 0, 0, 0, 1, 0, 0, 0), k);
    EXPECT_EQ(AddTextureLoadSlot(S(), 0, 0, 0, 1, 0, 0, 0), PS_SLOT_FREE);
    EXPECT_EQ(AddTextureLoadSlot(S(), 0, 0, 0, 0, 0, 0, 0), PS_SLOT_FREE);
    // The key is a local of this test while the state lives until the fixture is destroyed, so the
    // pointer must not outlast the test body.
    S()->Key = nullptr;
}

// The last phase is used because a write past the end of its tables would land in whatever follows
// them in the structure and not in another phase of the same table. Comparing the whole state
// before and after exposes such a write.
TEST_F(PsRegisterTest, ExhaustingPhaseThreeWritesNothingPastItsTables) {
    // Everything the last phase owns is cleared in both copies; the rest must not change.
    auto clearPhaseThree = [](PS_COMPILE_STATE& s) {
        std::memset(s.NativeTemp[3], 0, sizeof s.NativeTemp[3]);
        std::memset(s.TempMap[3], 0, sizeof s.TempMap[3]);
        std::memset(s.Pairs[3], 0, sizeof s.Pairs[3]);
        std::memset(s.Carry[3], 0, sizeof s.Carry[3]);
        s.NativeInUse[3] = 0;
        s.CarryCount[3] = 0;
        s.CarrySlot[3] = 0;
        // The flags are shared by all phases, but the overflow flag is expected to rise here, so
        // they are left out of the comparison.
        s.Flags16 = 0;
    };
    auto before = std::make_unique<PS_COMPILE_STATE>();
    std::memcpy(before.get(), S(), sizeof(PS_COMPILE_STATE)); // bytes, padding included
    // Twice the table size, so that the second half of the indices lies outside the tables and the
    // range checks are exercised as well as the exhaustion.
    for (uint32_t k = 0; k < 2 * PS_TEMP_NUMBERS; ++k) {
        AllocNativeTemp(&hal_, S(), 3, PS_USE_NATIVE);
        PairNativeTemp(&hal_, k, S(), 3, 2);
        AppendCarryRecord(S(), 3, k, 0, k, 0, 1);
    }
    // The second round reads, unpairs and frees with the same indices; these calls need the same
    // bounds as the allocating ones.
    for (uint32_t k = 0; k < 2 * PS_TEMP_NUMBERS; ++k) {
        GetNativeTempForD3DTemp(&context_, S(), 3, nullptr, k);
        GetPairHalves(&hal_, k, S(), 3, 2);
        UnpairNativeTemp(k, S(), 3);
        FreeNativeTemp(S(), k, 3);
    }
    EXPECT_EQ(S()->CarryCount[3], PS_CARRIES);
    EXPECT_NE(S()->Flags16 & PS_F16_OVERFLOW, 0u);
    auto after = std::make_unique<PS_COMPILE_STATE>();
    std::memcpy(after.get(), S(), sizeof(PS_COMPILE_STATE));
    // Clearing the same parts in both copies removes the permitted changes; any difference that
    // remains is a write outside phase 3's own tables.
    clearPhaseThree(*before);
    clearPhaseThree(*after);
    EXPECT_EQ(std::memcmp(before.get(), after.get(), sizeof(PS_COMPILE_STATE)), 0);
}

// ---- the 3D context's row

TEST_F(PixelTest, DrawQuirkFlagsByCapabilityPatchAndApplication) {
    HW_GPU_INFO gpu{};
    HW_ADAPTER adapter{};
    adapter.GpuInfo = &gpu;
    adapter.GpuCount = 1;
    hal_.HwAdapter = &adapter;
    struct Row {
        uint32_t capability, patch2H, application, in, out;
    };
    // A nonzero capability replaces the whole word by 0x08; zero clears bit 3 and keeps the rest,
    // so 0xFF becomes 0xF7. Bit 0 is then added for applications 90, 199, 302 and 344 when 0x80 or
    // 0x100 is set in the patch word, as in 0x08 | 0x01 = 0x09. The bits 0x40 and 0x200 do not
    // have this effect, nor does application 91.
    const Row rows[] = {
        {0, 0, 0, 0xFF, 0xF7},       {0, 0, 0, 0x08, 0x00},      {5, 0, 0, 0xF0, 0x08},
        {5, 0x80, 90, 0xF0, 0x09},   {0, 0x80, 90, 0x02, 0x03},  {0, 0x100, 199, 0x00, 0x01},
        {0, 0x180, 344, 0x08, 0x01}, {0, 0x80, 302, 0x00, 0x01}, {0, 0, 90, 0x00, 0x00},
        {0, 0, 90, 0x01, 0x01},      {0, 0x80, 91, 0x00, 0x00},  {0, 0x40, 90, 0x00, 0x00},
        {1, 0x200, 302, 0x01, 0x08},
    };
    for (const Row& row : rows) {
        gpu.DrawQuirkCapability = row.capability;
        hal_.GamePatch[GAME_PATCH_2_HIGH] = row.patch2H;
        hal_.ApplicationId = row.application;
        uint32_t flags = row.in;
        EXPECT_EQ(QueryDrawQuirkFlags(&hal_, &flags), row.out);
        EXPECT_EQ(flags, row.out) << row.capability << " " << row.patch2H << " " << row.application;
    }
    // Without an adapter the result is that of a zero capability: bit 3 goes and 0x0F becomes
    // 0x07. It also stops the HAL object from pointing at a local.
    hal_.HwAdapter = nullptr;
    uint32_t flags = 0x0F;
    QueryDrawQuirkFlags(&hal_, &flags);
    EXPECT_EQ(flags, 0x07u);
}

// Reads the defaults first, then stores three distinct values so that an exchanged order would
// show. The last check looks into the context, where the triple is kept.
TEST_F(PixelTest, RegisterTriple) {
    uint32_t a = 0, b = 0, c = 0;
    EXPECT_EQ(GetRegisterTripleDefaults(&hal_, &a, &b, &c), 0u);
    EXPECT_EQ(a, 17148u);
    EXPECT_EQ(b, 28412u);
    EXPECT_EQ(c, 22780u);
    EXPECT_EQ(SetRegisterTriple(&hal_, 1, 2, 3), 0u);
    EXPECT_EQ(GetRegisterTriple(&hal_, &a, &b, &c), 0u);
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);
    EXPECT_EQ(c, 3u);
    EXPECT_EQ(context_.registerTriple[2], 3u);
    ShaderHookNoOp();
}

TEST_F(PsRegisterTest, UndecidedVersionGivesFormatTwo) {
    // The neighbour 0xFFFFFFFD is in the list to show that one exact value is meant and not a
    // range of high tokens.
    for (const uint32_t version : {0xFFFFFFFCu, D3DPS_VERSION(2, 0), D3DPS_VERSION(1, 4), 0xFFFFFFFDu, 0u}) {
        S()->VersionToken = version;
        EXPECT_EQ(UndecidedFormatDefault(S()), version == 0xFFFFFFFCu ? 2u : 0u) << version;
    }
    EXPECT_EQ(UndecidedFormatDefault(nullptr), 0u);
}

TEST_F(PsRegisterTest, ChannelCountsOfTheWriteMaskAndOfASwizzle) {
    // Write mask: bit 0 B, 1 G, 2 R, 3 A. Swizzle: four 2-bit channel codes.
    for (uint32_t mask = 0; mask < 16; ++mask) {
        NATIVE_PS_INSTR in{};
        SetPsField(in, PS_WRITE_MASK, mask);
        // Adds up the four mask bits; 0xB, for example, gives 1 + 1 + 0 + 1 = 3. The empty mask
        // gives 0.
        const uint32_t want = (mask & 1) + (mask >> 1 & 1) + (mask >> 2 & 1) + (mask >> 3 & 1);
        EXPECT_EQ(CountWriteMaskChannels(in), want) << mask;
    }
    // Packs four channel codes, the first in the lowest two bits: swizzle(2, 1, 0, 2) is 2 + 4 + 0
    // + 128 = 134. It names channel 2 twice, so its row expects 3 distinct channels.
    auto swizzle = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a | b << 2 | c << 4 | d << 6; };
    struct Row {
        uint32_t swizzle, distinct;
    };
    const Row rows[] = {{swizzle(0, 1, 2, 3), 4}, {swizzle(3, 3, 3, 3), 1}, {swizzle(0, 0, 1, 1), 2},
                        {swizzle(2, 1, 0, 2), 3}, {swizzle(0, 0, 0, 0), 1}, {swizzle(1, 3, 1, 3), 2}};
    for (uint32_t source = 0; source < 3; ++source)
        for (const Row& r : rows) {
            SCOPED_TRACE(testing::Message() << "source " << source << " swizzle " << r.swizzle);
            NATIVE_PS_INSTR in{};
            // The other sources read every channel, so that only the asked one decides.
            for (uint32_t k = 0; k < 3; ++k)
                SetPsField(in, PS_SRC_SWIZZLE[k], k == source ? r.swizzle : swizzle(0, 1, 2, 3));
            EXPECT_EQ(CountSourceChannels(in, source), r.distinct);
        }
    // There are three sources, 0 to 2; an index past them gives 0.
    EXPECT_EQ(CountSourceChannels(NATIVE_PS_INSTR{}, 3), 0u);
}

// The stage number sits in the descriptor from bit 9 upwards, and the answer depends on the format
// of the texture bound to that stage.
TEST_F(PsRegisterTest, SignedTextureFormatsOfTheDescriptorsStage) {
    // The internal codes of V8U8, L6V5U5, X8L8V8U8, Q8W8V8U8, V16U16 and A2W10V10U10, and some unsigned ones.
    const uint32_t high[] = {0x1025, 0x1026, 0x2040, 0x2041, 0x2042, 0x204D};
    const uint32_t plain[] = {0x203F, 0x203E, 0x2043, 0x1024, 0x0, 0x204C};
    HAL_SURFACE texture{};
    for (uint32_t stage : {0u, 3u, 7u}) {
        const uint32_t descriptor = stage << 9 | 0x1 | 3u << 3; // coordinate 1, four components: not looked at
        context_.stages[stage].texture = &texture;
        for (const uint32_t format : high) {
            texture.Format = format;
            EXPECT_EQ(StageHasHighPrecisionFormat(&context_, descriptor), 1u) << stage << " " << format;
            // Flipping bit 9 moves to the neighbouring stage, 3 to 2 for instance, which has no
            // texture. A function that ignored the stage bits would still answer 1.
            EXPECT_EQ(StageHasHighPrecisionFormat(&context_, descriptor ^ (1u << 9)), 0u) << "the other stage";
        }
        for (const uint32_t format : plain) {
            texture.Format = format;
            EXPECT_EQ(StageHasHighPrecisionFormat(&context_, descriptor), 0u) << stage << " " << format;
        }
        // Unbound before the next round, so that no more than one stage has a texture at a time
        // and the check of the other stage stays meaningful.
        context_.stages[stage].texture = nullptr;
        texture.Format = 0x1025;
        EXPECT_EQ(StageHasHighPrecisionFormat(&context_, descriptor), 0u) << "no texture";
    }
    EXPECT_EQ(StageHasHighPrecisionFormat(nullptr, 0), 0u);
    EXPECT_EQ(StageHasHighPrecisionFormat(&context_, 15u << 9), 0u);
}

// The fixup is dropped only when four conditions hold together: phase 0, the copied-coordinate
// flag on the record, the direct bit in the descriptor, and a component field of 3, which stands
// for four components. The first row meets all four and each later row breaks one.
TEST_F(PsRegisterTest, FormatFixupOfACopiedCoordinateReadInFull) {
    constexpr uint32_t kCopiedCoordinate = 1u << 21, kDirect = 1u << 13;
    struct Row {
        const char* name;
        uint32_t phase, irFlags, descriptor, cleared;
    };
    const Row rows[] = {
        {"direct, four components", 0, kCopiedCoordinate, kDirect | 3u << 3, 1},
        {"direct, three components", 0, kCopiedCoordinate, kDirect | 2u << 3, 0},
        {"not direct", 0, kCopiedCoordinate, 3u << 3, 0},
        {"not a copied coordinate", 0, 0, kDirect | 3u << 3, 0},
        {"later phase", 1, kCopiedCoordinate, kDirect | 3u << 3, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        SHADER_IR_RECORD x{};
        x.Flags = r.irFlags;
        NATIVE_PS_INSTR emitted{};
        // The field starts at 1 so that clearing it is visible, and the full write mask beside it
        // shows that no neighbouring bits are touched.
        SetPsField(emitted, PS_FORMAT_FIXUP, 1);
        SetPsField(emitted, PS_WRITE_MASK, 0xF);
        EXPECT_EQ(ClearFormatFixupForFullCoordinate(r.phase, x, r.descriptor, &emitted), r.cleared);
        EXPECT_EQ(GetPsField(emitted, PS_FORMAT_FIXUP), r.cleared != 0 ? 0u : 1u);
        EXPECT_EQ(GetPsField(emitted, PS_WRITE_MASK), 0xFu);
    }
    SHADER_IR_RECORD x{};
    x.Flags = kCopiedCoordinate;
    // All the other conditions are met, so the 0 comes from the null instruction alone.
    EXPECT_EQ(ClearFormatFixupForFullCoordinate(0, x, kDirect | 3u << 3, nullptr), 0u);
}

namespace ps_registers_test {
namespace {

// Builds a decoded pixel instruction with a destination and the listed sources, read with the
// plain .xyzw swizzle. The present bits of the sources follow one another from source 0, so they
// are made by shifting. The list must not be longer than the instruction's source array.
SHADER_INSN_DECODED DepthInsn(PS_COMPILE_STATE* state, uint32_t opcode, uint32_t dstType, uint32_t dstNumber,
                              uint32_t mask, std::initializer_list<std::pair<uint32_t, uint32_t>> sources) {
    SHADER_INSN_DECODED insn{};
    insn.ShaderKind = SHADER_KIND_PIXEL;
    insn.CompileState = state;
    insn.Opcode = opcode;
    SetDecodedDst(&insn.Dst, dstType, dstNumber, 0, 0, mask, 0);
    insn.Present = SHADER_HAS_DST;
    uint32_t k = 0;
    for (const auto& [type, number] : sources) {
        SetDecodedSrc(&insn.Src[k], type, number, 0, 0, 1, 2, 3);
        insn.Present |= SHADER_HAS_SRC0 << k;
        ++k;
    }
    return insn;
}

} // namespace
} // namespace ps_registers_test

// Recording stores a depth as that many low bits, 1 as 0x1, 2 as 0x3 and 3 as 0x7, per written
// channel. Texture registers are indexed by their number, temporaries from a base, and the colour
// output has its own array. Computing a depth takes the largest level found among the sources and
// the destination.
TEST_F(PsRegisterTest, DependencyDepthCountsTheLevelsOfSourcesAndDestination) {
    using ps_registers_test::DepthInsn;
    // r1.x at depth 2, t3 at depth 1 (by records of instructions of those depths).
    SHADER_INSN_DECODED w = DepthInsn(S(), D3DSIO_MOV, D3DSPR_TEMP, 1, 0x1, {{D3DSPR_CONST, 0}});
    w.TexDepth = 2;
    RecordDependencyDepth(&w);
    EXPECT_EQ(S()->Depth[PS_DEP_TEMP_BASE + 1][0], 0x3u);
    EXPECT_EQ(S()->Depth[PS_DEP_TEMP_BASE + 1][1], 0u); // only the written channel
    w = DepthInsn(S(), D3DSIO_MOV, D3DSPR_TEXTURE, 3, 0xF, {{D3DSPR_CONST, 0}});
    w.TexDepth = 1;
    RecordDependencyDepth(&w);
    EXPECT_EQ(S()->Depth[3][2], 0x1u);
    w = DepthInsn(S(), D3DSIO_MOV, D3DSPR_COLOROUT, 0, 0xF, {{D3DSPR_CONST, 0}});
    w.TexDepth = 1;
    RecordDependencyDepth(&w);
    EXPECT_EQ(S()->ColorDepth[3], 0x1u);
    // r5 written at depth 3 before; r6 placed in texture register 4 (depth 1) with its own entry at depth 2.
    w = DepthInsn(S(), D3DSIO_MOV, D3DSPR_TEMP, 5, 0x8, {{D3DSPR_CONST, 0}});
    w.TexDepth = 3;
    RecordDependencyDepth(&w);
    S()->Depth[4][0] = 0x1;
    S()->Depth[PS_DEP_TEMP_BASE + 6][1] = 0x3;
    MapShaderRegister(&context_, S(), D3DSPR_TEMP, 6, PS_KIND_TEXTURE, 4, 3, 0);

    struct Row {
        const char* what;
        SHADER_INSN_DECODED insn;
        uint32_t depth;
    };
    // The row reading t3 and r1 expects 2, the larger of 1 and 2, not their sum. The last row
    // expects 2 as well, which shows that r6's own entry still counts after it was placed in a
    // texture register. Later checks pick rows 0 and 4 by index, so the order matters.
    const Row rows[] = {
        {"constants only", DepthInsn(S(), D3DSIO_ADD, D3DSPR_TEMP, 2, 0xF, {{D3DSPR_CONST, 0}, {D3DSPR_CONST, 1}}), 0},
        {"reads r1", DepthInsn(S(), D3DSIO_ADD, D3DSPR_TEMP, 2, 0xF, {{D3DSPR_CONST, 0}, {D3DSPR_TEMP, 1}}), 2},
        {"reads t3 then r1", DepthInsn(S(), D3DSIO_ADD, D3DSPR_TEMP, 2, 0xF, {{D3DSPR_TEXTURE, 3}, {D3DSPR_TEMP, 1}}),
         2},
        {"reads t3", DepthInsn(S(), D3DSIO_MOV, D3DSPR_TEMP, 2, 0xF, {{D3DSPR_TEXTURE, 3}}), 1},
        {"writes r5", DepthInsn(S(), D3DSIO_MOV, D3DSPR_TEMP, 5, 0x1, {{D3DSPR_CONST, 0}}), 3},
        {"writes the colour output", DepthInsn(S(), D3DSIO_MOV, D3DSPR_COLOROUT, 0, 0xF, {{D3DSPR_CONST, 0}}), 1},
        {"writes r6 placed in t4", DepthInsn(S(), D3DSIO_MOV, D3DSPR_TEMP, 6, 0xF, {{D3DSPR_CONST, 0}}), 2},
    };
    for (const Row& row : rows) {
        SHADER_INSN_DECODED insn = row.insn;
        EXPECT_EQ(ComputeDependencyDepth(&insn), row.depth) << row.what;
    }
    // A stored depth is returned as it is.
    SHADER_INSN_DECODED stored = rows[0].insn;
    // This instruction reads only constants and would give 0 if it were computed again.
    stored.TexDepth = 3;
    EXPECT_EQ(ComputeDependencyDepth(&stored), 3u);
    // The retry pass counts sources only, and records by assignment.
    S()->Flags |= PS_STATE_RETRY;
    // Outside the retry pass the same instruction gave 3, all of it from its destination; with the
    // destination left out, its constant source gives 0.
    SHADER_INSN_DECODED r5 = rows[4].insn;
    EXPECT_EQ(ComputeDependencyDepth(&r5), 0u);
    r5.TexDepth = 1;
    // Preset to depth 3 so that the two ways of recording differ: ORing 0x1 into 0x7 would leave
    // 0x7, while an assignment gives 0x1.
    S()->Depth[PS_DEP_TEMP_BASE + 5][0] = 0x7;
    RecordDependencyDepth(&r5);
    EXPECT_EQ(S()->Depth[PS_DEP_TEMP_BASE + 5][0], 0x1u); // x: assigned, not ORed
    EXPECT_EQ(S()->Depth[PS_DEP_TEMP_BASE + 5][3], 0x7u); // w: not written again
}

// The component mask says which channels of a source register are really read: the channels the
// operation uses, taken through the swizzle. The second half tests for instructions that read
// three different texture registers.
TEST_F(PsRegisterTest, SourceComponentMaskAndThreeTextureOperands) {
    using ps_registers_test::DepthInsn;
    SHADER_INSN_DECODED mul = DepthInsn(S(), D3DSIO_MUL, D3DSPR_TEMP, 1, 0x3, {{D3DSPR_CONST, 0}, {D3DSPR_CONST, 1}});
    SetDecodedSrc(&mul.Src[1], D3DSPR_CONST, 1, 0, 2, 3, 0, 1); // .zwxy
    EXPECT_EQ(SourceComponentMask(&mul, 1), 0xCu);              // x and y read z and w
    EXPECT_EQ(SourceComponentMask(&mul, 0), 0x3u);
    SHADER_INSN_DECODED dp3 = DepthInsn(S(), D3DSIO_DP3, D3DSPR_TEMP, 1, 0x1, {{D3DSPR_CONST, 0}, {D3DSPR_CONST, 1}});
    SetDecodedSrc(&dp3.Src[0], D3DSPR_CONST, 0, 0, 3, 3, 1, 0); // .wwyx: x, y, z read w, w, y
    // The destination writes x alone, but a three-component product reads its first three swizzle
    // entries whatever the write mask is: w, w and y give bits 3 and 1, which is 0xA.
    EXPECT_EQ(SourceComponentMask(&dp3, 0), 0xAu);
    SHADER_INSN_DECODED dp4 = DepthInsn(S(), D3DSIO_DP4, D3DSPR_TEMP, 1, 0x1, {{D3DSPR_CONST, 0}, {D3DSPR_CONST, 1}});
    EXPECT_EQ(SourceComponentMask(&dp4, 1), 0xFu);
    // Changed only after the checks above, since they depend on version 2.0: the same
    // multiplication gave 0xC there. The table below runs with this version too.
    S()->VersionToken = D3DPS_VERSION(1, 4);
    EXPECT_EQ(SourceComponentMask(&mul, 1), 0xFu); // every channel below 2.0

    struct Row {
        const char* what;
        SHADER_INSN_DECODED insn;
        uint32_t expected;
    };
    // The three registers must differ, but their order does not matter, as the CMP row shows. The
    // last row is used again by its index 5 further down, so new rows must not move it.
    const Row rows[] = {
        {"MAD of three texture registers",
         DepthInsn(S(), D3DSIO_MAD, D3DSPR_TEMP, 1, 0xF,
                   {{D3DSPR_TEXTURE, 0}, {D3DSPR_TEXTURE, 1}, {D3DSPR_TEXTURE, 2}}),
         1},
        {"the third repeats the first",
         DepthInsn(S(), D3DSIO_MAD, D3DSPR_TEMP, 1, 0xF,
                   {{D3DSPR_TEXTURE, 0}, {D3DSPR_TEXTURE, 1}, {D3DSPR_TEXTURE, 0}}),
         0},
        {"CMP of three texture registers",
         DepthInsn(S(), D3DSIO_CMP, D3DSPR_TEMP, 1, 0xF,
                   {{D3DSPR_TEXTURE, 2}, {D3DSPR_TEXTURE, 1}, {D3DSPR_TEXTURE, 0}}),
         1},
        {"a constant among them",
         DepthInsn(S(), D3DSIO_LRP, D3DSPR_TEMP, 1, 0xF, {{D3DSPR_TEXTURE, 0}, {D3DSPR_CONST, 1}, {D3DSPR_TEXTURE, 2}}),
         0},
        {"not an opcode of the test",
         DepthInsn(S(), D3DSIO_ADD, D3DSPR_TEMP, 1, 0xF,
                   {{D3DSPR_TEXTURE, 0}, {D3DSPR_TEXTURE, 1}, {D3DSPR_TEXTURE, 2}}),
         0},
        {"temporary, constant, input without the application",
         DepthInsn(S(), D3DSIO_MAD, D3DSPR_TEMP, 1, 0xF, {{D3DSPR_TEMP, 2}, {D3DSPR_CONST, 3}, {D3DSPR_INPUT, 1}}), 0},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ReadsThreeTextureOperands(&hal_, S(), &row.insn), row.expected) << row.what;
    // Set after the table has run, because the last row has to give 0 first. With this application
    // and its patch bit, the same temporary, constant and input are accepted.
    hal_.ApplicationId = 308;
    hal_.GamePatch[GAME_PATCH_2_HIGH] = GAME_PATCH_2H_APP_CASES;
    EXPECT_EQ(ReadsThreeTextureOperands(&hal_, S(), &rows[5].insn), 1u);
}

} // namespace
} // namespace orx_test
