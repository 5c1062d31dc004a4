// Pixel shader binding and its variants: the bind of slot 19, the selection of slot 43 with its most-recently
// used list and the fixed-function buckets, the upload buffers, the phase layout of a linked program, the
// stage count of slot 42, and the freeing of everything with the shader.
#include <cstring>
#include <memory>

#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/shader/ps_link.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "platform/win32/control.h"
#include "tests/UserModeDX/shader/ps_fixture.h"

namespace orx_test {
namespace {

using namespace ps;

class PsVariantTest : public PixelTest {
protected:
    void SetUp() override {
        PixelTest::SetUp();
        support_ = std::make_unique<SHADER_SUPPORT>();
        block_ = std::make_unique<PACKED_CONST_BLOCK>();
        dirty_ = std::make_unique<HW_REG_DIRTY_LIST>();
        context_.shaderSupport = support_.get();
        context_.engineDrawState = support_.get();
        context_.state.constBlock = block_.get();
        context_.state.regDirtyList = dirty_.get();
    }
    void TearDown() override {
        // The fixed-function entry's variants, as the engine's release deletes handle 0.
        if (context_.psTable != nullptr)
            FreePixelShaderVariants(&hal_, &context_.psTable[0]);
        PixelTest::TearDown();
    }

    // A ps_2_0 shader: a DEF constant, a texture read of t0 with s0, and a MUL.
    uint32_t CreateTextured(int32_t handle, float defValue = 0.5f) {
        return CreatePs(handle, Stream(2, 0)
                                    .dcl(kDclPlain, dt(0))
                                    .dcl(DclSampler(2), ds(0))
                                    .def(dc(3), defValue, 2.0f, 3.0f, 4.0f)
                                    .op(TEX, dr(0), {t(0), s(0)})
                                    .op(MUL, dr(0), {r(0), c(3)})
                                    .op(MOV, doC(0), {r(0)})
                                    .end());
    }
    uint32_t BindPs(int32_t handle) {
        int32_t args[2] = {handle, 0};
        return BindPixelShader(&hal_, args);
    }
    // The fixed-function entry as the engine's initialisation leaves it.
    void EnableFixedFunction() {
        PS_OBJECT_ENTRY& e0 = context_.psTable[0];
        e0.inUse = 1;
        e0.variantLimit = 128;
        e0.keyLength = 25;
        e0.constBufferSize = 768 * 128 / 16;
    }
    PS_VARIANT* Current() { return CurrentPixelVariant(&context_); }
    PIXEL_BIND_STATE& Bind() { return support_->pixelBind; }
    uint8_t& KeyByte(uint32_t k) { return support_->texture.key.bytes[k]; }
    // Marks a state change so that the selection compares keys again.
    uint32_t Select() {
        Bind().stateChanged = 1;
        return SelectPixelShaderVariant(&hal_);
    }
    uint32_t ListLength(int32_t handle) {
        auto* head = static_cast<PS_VARIANT*>(PsEntry(handle)->firstVariant);
        if (head == nullptr)
            return 0;
        uint32_t n = 1;
        for (PS_VARIANT* v = head->Next; v != head; v = v->Next)
            ++n;
        return n;
    }

    std::unique_ptr<SHADER_SUPPORT> support_;
    std::unique_ptr<PACKED_CONST_BLOCK> block_;
    std::unique_ptr<HW_REG_DIRTY_LIST> dirty_;
};

TEST_F(PsVariantTest, BindCopiesDefConstantsAndTakesTheScratchOnce) {
    ASSERT_EQ(CreateTextured(1, 0.25f), 0u);
    ASSERT_EQ(CreateTextured(2, 0.75f), 0u);
    NATIVE_VS_INSTR* const scratch = context_.nativeScratch;
    ASSERT_NE(scratch, nullptr);
    ASSERT_EQ(BindPs(1), 0u);
    EXPECT_EQ(context_.currentPixelShader, 1);
    EXPECT_FLOAT_EQ(context_.psFloatConstants[3][0], 0.25f);
    EXPECT_FLOAT_EQ(context_.psFloatConstants[3][3], 4.0f);
    EXPECT_NE(context_.psFloatDirty[0] & (1u << 3), 0u);
    EXPECT_NE(Bind().flags2 & PIXEL_BIND_RELINK, 0u);
    auto* v = static_cast<PS_VARIANT*>(PsEntry(1)->singleVariant);
    ASSERT_NE(v, nullptr);
    auto* base = reinterpret_cast<uint8_t*>(scratch);
    for (uint32_t p = 0; p < PS_PHASES; ++p)
        EXPECT_EQ(reinterpret_cast<uint8_t*>(v->PhaseBuffer[p]), base + 3072 * p);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(v->EpilogueBuffer), base + 12288);
    EXPECT_EQ(v->Prev, v);
    EXPECT_EQ(v->Next, v);
    EXPECT_NE(PsEntry(1)->constBuffers[0], nullptr);
    // A second bind keeps the variant, the buffer and the scratch; the other shader's constant replaces it.
    ASSERT_EQ(BindPs(1), 0u);
    EXPECT_EQ(PsEntry(1)->singleVariant, v);
    ASSERT_EQ(BindPs(2), 0u);
    EXPECT_EQ(context_.nativeScratch, scratch);
    EXPECT_FLOAT_EQ(context_.psFloatConstants[3][0], 0.75f);
}

TEST_F(PsVariantTest, BadHandlesChangeNothing) {
    ASSERT_EQ(CreateTextured(1), 0u);
    ASSERT_EQ(BindPs(1), 0u);
    for (const int32_t h : {99, -99, 1 << 30, 0})
        EXPECT_EQ(BindPs(h), 1u) << h; // outside the table, or handle 0 not set up
    EXPECT_EQ(context_.currentPixelShader, 1);
    EXPECT_EQ(BindPixelShader(&hal_, nullptr), 1u);
}

// Fixed function bound after a shader marks the fixed-function stage count (id 201): the count the stages gave while
// the shader was bound reached the fixed-function record alone, and only that handler makes it the active one.
// Binding fixed function over itself, or a shader, marks nothing of it.
TEST_F(PsVariantTest, FixedFunctionAfterAShaderMarksTheStageCount) {
    ASSERT_EQ(CreateTextured(1), 0u);
    EnableFixedFunction();
    // Id 201 in a slot of its own, so that any other mark leaves it clear.
    RS_DIRTY_GROUP& group = context_.dirtyGroups[context_.stateClass[RSID_TEXTURE_TRANSFORM_ALL]];
    group.slot[RSID_TEXTURE_TRANSFORM_ALL] = 1;
    const auto marked = [&] {
        const bool dirty = group.mask[1] != 0;
        group.mask[1] = 0;
        return dirty;
    };
    ASSERT_EQ(BindPs(0), 0u);
    EXPECT_FALSE(marked()) << "fixed function over fixed function";
    ASSERT_EQ(BindPs(1), 0u);
    EXPECT_FALSE(marked()) << "a shader";
    ASSERT_EQ(BindPs(0), 0u);
    EXPECT_TRUE(marked()) << "fixed function after the shader";
    ASSERT_EQ(BindPs(0), 0u);
    EXPECT_FALSE(marked()) << "fixed function again";
}

TEST_F(PsVariantTest, MostRecentlyUsedReuseAndLeastRecentlyUsedRecycling) {
    ASSERT_EQ(CreateTextured(1), 0u);
    ASSERT_EQ(BindPs(1), 0u);
    ASSERT_EQ(Select(), 1u); // the preallocated variant starts the list
    PS_VARIANT* first = Current();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Flags, PS_VARIANT_NEW);
    EXPECT_EQ(first->UseCount, 1u);
    // Same key: the head, not new.
    EXPECT_EQ(Select(), 0u);
    EXPECT_EQ(Current(), first);
    EXPECT_EQ(first->UseCount, 2u);
    // A key byte the shader does not read (stage 1's kind) leaves the variant.
    KeyByte(PS_KEY_KIND_BYTES + 1) = 3;
    EXPECT_EQ(Select(), 0u);
    EXPECT_EQ(Current(), first);
    // Stage 0's kind is read: a new variant for each of 15 kinds, up to the limit of 16.
    std::vector<PS_VARIANT*> made{first};
    for (uint8_t kind = 1; kind < 16; ++kind) {
        KeyByte(PS_KEY_KIND_BYTES) = kind;
        ASSERT_EQ(Select(), 1u);
        EXPECT_EQ(Current()->Index, kind);
        made.push_back(Current());
    }
    EXPECT_EQ(ListLength(1), 16u);
    // Back to kind 3: found and moved to the front, written again.
    KeyByte(PS_KEY_KIND_BYTES) = 3;
    EXPECT_EQ(Select(), 0u);
    EXPECT_EQ(Current(), made[3]);
    EXPECT_EQ(PsEntry(1)->firstVariant, made[3]);
    EXPECT_NE(Current()->Flags & PS_VARIANT_WRITE_PROGRAM, 0u);
    // The 17th key recycles the least recently used (kind 0, the first), with its use count restarted.
    KeyByte(PS_KEY_KIND_BYTES) = 16;
    EXPECT_EQ(Select(), 1u);
    EXPECT_EQ(Current(), first);
    EXPECT_EQ(first->UseCount, 1u);
    EXPECT_EQ(ListLength(1), 16u);
    // A different constant layout makes a new variant (here the recycled next-oldest).
    PsState(1)->ConstLayout.AllocMask ^= 0x100000000ull;
    EXPECT_EQ(Select(), 1u);
    EXPECT_EQ(Current(), made[1]);
}

TEST_F(PsVariantTest, UnchangedStateKeepsTheHead) {
    ASSERT_EQ(CreateTextured(1), 0u);
    ASSERT_EQ(BindPs(1), 0u);
    ASSERT_EQ(Select(), 1u);
    PS_VARIANT* v = Current();
    v->Flags = PS_VARIANT_ASSEMBLED | PS_VARIANT_FRESH; // linked and assembled
    Bind().stateChanged = 0;
    dirty_->count = 0;
    KeyByte(PS_KEY_KIND_BYTES + 1) = 5; // a byte the shader does not read
    EXPECT_EQ(SelectPixelShaderVariant(&hal_), 0u);
    EXPECT_EQ(Current(), v);
    EXPECT_EQ(v->Flags, PS_VARIANT_ASSEMBLED); // only bit 5 kept, no rewrite for the same head and shader
    // A key change nothing announced still finds the program of the new key.
    KeyByte(PS_KEY_KIND_BYTES) = 5;
    EXPECT_EQ(SelectPixelShaderVariant(&hal_), 1u);
    EXPECT_NE(Current(), v);
}

// A variant whose link failed (still to be linked) is linked again when it is chosen once more: selection keeps
// its must-link bit, so the binding never loads it as a linked program.
TEST_F(PsVariantTest, AVariantWhoseLinkFailedStaysToBeLinked) {
    ASSERT_EQ(CreateTextured(1), 0u);
    ASSERT_EQ(BindPs(1), 0u);
    ASSERT_EQ(Select(), 1u);
    PS_VARIANT* v = Current();
    v->Flags = PS_VARIANT_MUST_LINK; // as a failed link leaves it
    Bind().currentVariant = nullptr;
    Bind().stateChanged = 0;
    dirty_->count = 0;
    EXPECT_EQ(SelectPixelShaderVariant(&hal_), 0u);
    ASSERT_EQ(Current(), v);
    EXPECT_EQ(v->Flags & PS_VARIANT_MUST_LINK, PS_VARIANT_MUST_LINK);
}

TEST_F(PsVariantTest, FixedFunctionBucketsAndApplication357) {
    ASSERT_EQ(CreateTextured(1), 0u);
    EnableFixedFunction();
    FFPS_RECORD* ff = FfpsRecordOf(block_.get());
    context_.texturing.activeStageCount = 2;
    ff->pixelFlags = 0x12;
    ff->stageDescriptors[0][0] = 0xA;
    ff->stageDescriptors[1][2] = 0xB;
    ASSERT_EQ(BindPs(0), 0u);
    ASSERT_EQ(Select(), 1u);
    PS_VARIANT* a = Current();
    EXPECT_EQ(a->KeyLength, 7u); // 3 x 2 + 1
    EXPECT_EQ(a->Bucket, 2u);
    EXPECT_EQ(Bind().ffBuckets[2], a);
    EXPECT_EQ(a->Key[0], 0x12u);
    EXPECT_EQ(a->Key[6], 0xBu);
    EXPECT_EQ(a->StageBlock, &ff->stageDescriptors[0][0]);
    // Another stage word: a second variant in the same bucket.
    ff->stageDescriptors[1][2] = 0xC;
    ASSERT_EQ(Select(), 1u);
    PS_VARIANT* b = Current();
    EXPECT_NE(b, a);
    EXPECT_EQ(Bind().ffBuckets[2], b);
    // The first words again: a bucket hit, moved to the front of its chain.
    ff->stageDescriptors[1][2] = 0xB;
    EXPECT_EQ(Select(), 0u);
    EXPECT_EQ(Current(), a);
    EXPECT_EQ(Bind().ffBuckets[2], a);
    EXPECT_EQ(a->BucketNext, b);
    // No active stage: four key words, bucket 0.
    context_.texturing.activeStageCount = 0;
    ASSERT_EQ(Select(), 1u);
    EXPECT_EQ(Current()->KeyLength, 4u);
    EXPECT_EQ(Bind().ffBuckets[0], Current());

    // Application 357: the marker texture on stage 0 sets key bit 6.
    hal_.ApplicationId = 357;
    hal_.GamePatch[GAME_PATCH_2_HIGH] |= 1u << 7;
    HAL_SURFACE marker{};
    uint32_t memory[4] = {0xFFFFFFFF, 0, 0, 0};
    marker.Format = 0x203C;
    marker.Width = marker.Height = 64;
    marker.CpuAddress = memory;
    marker.Size = sizeof memory;
    context_.stages[0].texture = &marker;
    ASSERT_EQ(Select(), 1u);
    EXPECT_EQ(Current()->Key[0] & 0x40, 0x40u);
    memory[0] = 0; // another texture: the bit is clear and the earlier variant is found again
    EXPECT_EQ(Select(), 0u);
    EXPECT_EQ(Current()->Key[0] & 0x40, 0u);
    context_.stages[0].texture = nullptr;
}

TEST_F(PsVariantTest, UploadSizeByTheHintFormula) {
    ASSERT_EQ(CreateTextured(1), 0u);
    PS_OBJECT_ENTRY* e = PsEntry(1);
    struct Row {
        uint32_t hint, bound, dwords;
    };
    // trunc(hint x 2.4 + 8.5) x 4, at most 768; 768 without a hint or a bound shader.
    const Row rows[] = {{0, 1, 768}, {10, 0, 768}, {10, 1, 128}, {1, 1, 40}, {76, 1, 760}, {77, 1, 768}, {500, 1, 768}};
    for (const Row& row : rows) {
        PS_VARIANT v{};
        ASSERT_EQ(AllocVariantUploadBuffer(e, &v, row.hint, row.bound), 1u);
        EXPECT_EQ(v.UploadSize, row.dwords) << row.hint;
        EXPECT_NE(v.Upload, nullptr);
    }
    // Carved one after the other from 768-dword buffers: the pool of 16 is used up, then it fails.
    FreePixelShaderVariants(&hal_, e);
    e->constBufferSize = 768;
    std::vector<uint32_t*> starts;
    for (uint32_t k = 0; k < 16; ++k) {
        PS_VARIANT v{};
        ASSERT_EQ(AllocVariantUploadBuffer(e, &v, 0, 0), 1u);
        starts.push_back(v.Upload);
    }
    EXPECT_EQ(e->currentConstBuffer, 15u);
    PS_VARIANT extra{};
    EXPECT_EQ(AllocVariantUploadBuffer(e, &extra, 0, 0), 0u);
    PS_VARIANT small{};
    EXPECT_EQ(AllocVariantUploadBuffer(e, &small, 1, 1), 0u);
}

TEST_F(PsVariantTest, LayoutWordsAndTheProgramsOwnBlock) {
    ASSERT_EQ(CreateTextured(1), 0u);
    ASSERT_EQ(BindPs(1), 0u);
    ASSERT_EQ(Select(), 1u);
    PS_VARIANT* v = Current();
    PS_COMPILE_STATE* s = PsState(1);
    PS_LINK_LAYOUT& L = s->LinkLayout;
    L = PS_LINK_LAYOUT{};
    L.Count[0] = 5;
    L.Count[1] = 0;
    L.Count[2] = 7;
    L.Fetches[0] = 3;
    L.Carries[2] = 2;
    L.InputUse[0] = 0x1;  // input 0
    L.InputUse[2] = 0x18; // inputs 3 and 4
    L.CarryData[0] = 0x00020000;
    L.CarryData[3] = 0xF0;
    NATIVE_PS_INSTR last{1, 2, 3, 4};
    v->PhaseBuffer[2][6] = last;
    ASSERT_EQ(LayoutPixelProgramPhases(&context_, v), 0u);
    EXPECT_EQ(v->PhaseControl[0], 0x20u | 3u << 8 | 0x10u);
    EXPECT_EQ(v->PhaseControl[1], 0u);
    EXPECT_EQ(v->PhaseControl[2], 0x20u | 2u << 13 | 0x1u | 0x2u);
    EXPECT_EQ(v->NonEmptyPhases, 2u);
    EXPECT_EQ(v->PhaseCount[0], 5u);
    EXPECT_EQ(v->PhaseCount[2], 6u);     // stored minus one
    EXPECT_EQ(v->RoundedTotal, 8u + 6u); // 5 rounded to 8, plus the last count
    EXPECT_EQ(v->TotalMinusOne, 11u);
    EXPECT_EQ(v->LastInstr, &v->PhaseBuffer[2][6]);
    EXPECT_EQ(v->CarryData[3], 0xF0u);
    // The final instruction is the variant's own copy: a compile that clears the scratch leaves it.
    ASSERT_EQ(v->HasFinalInstr, 1u);
    ASSERT_EQ(CreatePs(5, Stream(2, 0).op(MOV, doC(0), {c(0)}).end()), 0u);
    EXPECT_EQ(v->FinalInstr.Word0, 1u);
    EXPECT_EQ(v->FinalInstr.Word3, 4u);
    EXPECT_EQ(v->ProgramDwords, (14u + 1 + 32) * 4);
    EXPECT_GE(v->UploadSize, v->ProgramDwords);

    // A program of 192 instructions in one phase does not fit 768 dwords: a block of its own, freed with the
    // variant.
    L = PS_LINK_LAYOUT{};
    L.Count[0] = 192;
    ASSERT_EQ(LayoutPixelProgramPhases(&context_, v), 0u);
    EXPECT_NE(v->OwnUpload, nullptr);
    EXPECT_EQ(v->Upload, v->OwnUpload);
    EXPECT_EQ(v->UploadSize, (191u + 1 + 32) * 4);
    // Out of memory for that block: 3.
    L.Count[0] = 150;
    L.Count[1] = 100;
    plat::win32::HeapFailNth(1);
    EXPECT_EQ(LayoutPixelProgramPhases(&context_, v), 3u);
    plat::win32::HeapFailNth(0);
}

TEST_F(PsVariantTest, PostOptimisationCorrections) {
    ASSERT_EQ(CreateTextured(1), 0u);
    ASSERT_EQ(BindPs(1), 0u);
    ASSERT_EQ(Select(), 1u);
    PS_VARIANT* v = Current();
    PS_LINK_LAYOUT& L = PsState(1)->LinkLayout;
    L = PS_LINK_LAYOUT{};
    L.Count[0] = L.Count[1] = 4;
    L.Fetches[0] = 5;
    L.Carries[1] = 5;
    L.CarryData[0] = 5u << 8;
    v->CarryCorrection[0] = 2;
    Setting(DS_VKTDW_PPS_PostOptimization) = 0;
    ASSERT_EQ(LayoutPixelProgramPhases(&context_, v), 0u);
    EXPECT_EQ(v->PhaseControl[0] >> 8 & 0x1F, 5u);
    EXPECT_EQ(v->CarryCorrection[0], 2u);
    Setting(DS_VKTDW_PPS_PostOptimization) = 1;
    ASSERT_EQ(LayoutPixelProgramPhases(&context_, v), 0u);
    EXPECT_EQ(v->PhaseControl[0] >> 8 & 0x1F, 3u);
    EXPECT_EQ(v->PhaseControl[1] >> 13 & 0x1F, 3u);
    EXPECT_EQ(v->CarryData[0] >> 8 & 0xFF, 3u);
    EXPECT_EQ(v->CarryCorrection[0], 0u);
}

TEST_F(PsVariantTest, PixelStageCount) {
    ASSERT_EQ(CreateTextured(1), 0u);
    ASSERT_EQ(BindPs(1), 0u);
    PsState(1)->HighestTexture = 2;
    EXPECT_EQ(GetPixelStageCount(&hal_), 3u);
    // Fixed function: the leading stages that do something, up to caps word 0 (8).
    EnableFixedFunction();
    ASSERT_EQ(BindPs(0), 0u);
    for (uint32_t s = 0; s < 16; ++s)
        context_.stages[s].state[tstage::COLOROP] = 1; // DISABLE
    EXPECT_EQ(GetPixelStageCount(&hal_), 0u);
    context_.stages[0].state[tstage::COLOROP] = 4; // MODULATE, with the diffuse argument
    context_.stages[0].state[tstage::COLORARG1] = 0;
    context_.stages[0].state[tstage::COLORARG2] = 0;
    EXPECT_EQ(GetPixelStageCount(&hal_), 1u);
    EXPECT_EQ(SetPixelShaderConstNoOp(&hal_, nullptr), 0u);
}

// Every allocation of the bind and the selection failing in turn: 3 or reuse, and no block left behind
// (the fixture's tear-down counts live heap blocks).
TEST_F(PsVariantTest, OutOfMemoryAtEachAllocation) {
    ASSERT_EQ(CreateTextured(1), 0u);
    ASSERT_EQ(CreateTextured(2), 0u);
    // The bind's constant buffer and its variant.
    for (size_t n = 1; n <= 2; ++n) {
        plat::win32::HeapFailNth(n);
        EXPECT_EQ(BindPs(2), 3u) << n;
        plat::win32::HeapFailNth(0);
    }
    ASSERT_EQ(BindPs(1), 0u);
    ASSERT_EQ(Select(), 1u);
    PS_VARIANT* first = Current();
    // A new variant whose record, or whose upload buffer, cannot be allocated: the least recently used is
    // reused.
    for (size_t n = 1; n <= 2; ++n) {
        KeyByte(PS_KEY_KIND_BYTES) = static_cast<uint8_t>(n);
        PsEntry(1)->constBufferUsed = PsEntry(1)->constBufferSize; // the upload needs a new buffer
        plat::win32::HeapFailNth(n);
        EXPECT_EQ(Select(), 1u);
        plat::win32::HeapFailNth(0);
        EXPECT_EQ(Current(), first);
        EXPECT_EQ(ListLength(1), 1u);
    }
}

} // namespace
} // namespace orx_test

namespace orx_test {
namespace {

using namespace ps;

// The descriptor word of a ps_2_0 texture read per stage texture: the kind code by the texture's shape, the
// stage, the component count the declaration gave (a cube map reads three of two), and the sampled flag.
TEST_F(PsVariantTest, DescriptorWordsForTheBoundTextures) {
    struct Row {
        const char* mask;
        uint32_t shape; // 0: no texture
        uint32_t kind, count;
    };
    const Row rows[] = {{"xy", 0, 1, 2}, {"xy", 1, 0, 2}, {"xy", 2, 1, 2},  {"xyz", 2, 1, 3},
                        {"xy", 3, 2, 2}, {"xy", 4, 3, 3}, {"xyzw", 4, 3, 4}};
    HAL_SURFACE texture{};
    context_.currentVertexShader = 1; // coordinates come from a vertex shader, not the fixed-function path
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.mask << " shape " << row.shape);
        ASSERT_EQ(CreatePs(1, Stream(2, 0)
                                  .dcl(kDclPlain, dt(0).m(row.mask))
                                  .dcl(DclSampler(2), ds(0))
                                  .op(TEX, dr(0), {t(0), s(0)})
                                  .op(MOV, doC(0), {r(0)})
                                  .end()),
                  0u);
        ASSERT_EQ(BindPs(1), 0u);
        ASSERT_EQ(Select(), 1u);
        texture.Bits = row.shape << SURFACE_BITS_SHAPE_SHIFT;
        context_.stages[0].texture = row.shape != 0 ? &texture : nullptr;
        PS_VARIANT* v = Current();
        PatchPixelProgramForTextures(&context_, v);
        PS_COMPILE_STATE* s = PsState(1);
        ASSERT_GE(s->FrontSlot, 1u);
        const uint32_t w = v->Descriptor[0];
        EXPECT_EQ(w & 7, s->TexSlots[0].Coordinate & 7u);
        EXPECT_EQ(w >> 3 & 3, row.count - 1);
        EXPECT_EQ(w >> 9 & 15, 0u);
        const uint32_t kind = (w & (1u << 13)) != 0 && row.kind == 3 ? 2 : row.kind;
        EXPECT_EQ(w >> 7 & 3, kind);
        EXPECT_EQ(StageTextureKindCode(&context_, 0), row.kind);
        EXPECT_EQ(v->DescriptorCount, s->Descriptors.Count);
        int32_t handle = 1;
        DeletePixelShader(&hal_, &handle);
    }
    context_.stages[0].texture = nullptr;
}

// A library record of the textured shader, linked ahead of time into two phases: two instructions in phase 0
// and two in phase 1 (the last, stored minus one); its code follows the token stream in the data block.
struct LibraryFixture {
    std::vector<uint8_t> data;
    PS_LIBRARY_RECORD record{};
    PS_PROGRAM_LIBRARY library{};
    NATIVE_PS_INSTR code[4]{};

    explicit LibraryFixture(const std::vector<uint32_t>& tokens) {
        const uint32_t bytes = static_cast<uint32_t>(tokens.size() * 4);
        for (uint32_t k = 0; k < 4; ++k)
            code[k] = {0x100u + k, 0xE4017200u + k, 0x0045C802u, k};
        code[3].Word0 = 0xFu << PS_WRITE_MASK.Shift; // the final instruction writes all four channels
        data.resize(bytes + sizeof code);
        std::memcpy(data.data(), tokens.data(), bytes);
        std::memcpy(data.data() + bytes, code, sizeof code);
        record.DataOffset = 0;
        record.Size = bytes;
        record.KeyLength = PS_LIBRARY_KEY_WORDS;
        for (uint32_t k = 0; k < PS_LIBRARY_DESCRIPTORS; ++k)
            record.Descriptor[k] = static_cast<uint16_t>(0x1000 + k);
        record.PhaseControl[0] = 0x11;
        record.PhaseControl[1] = 0x21;
        record.TexcoordInputs = 1;
        record.DescriptorCount = 1;
        record.NonEmptyPhases = 2;
        record.CarryData[0] = 0x0100;
        record.PhaseCount[0] = 2;
        record.PhaseCount[1] = 1;
        record.RoundedTotal = 5;
        record.TotalMinusOne = 3;
        record.CodeOffset = bytes;
        library = PS_PROGRAM_LIBRARY{&record, 1, data.data(), static_cast<uint32_t>(data.size()), 0};
    }
};

TEST_F(PsVariantTest, LibraryInstallCopiesTheRecordsVariantOnce) {
    ASSERT_EQ(CreateTextured(1), 0u);
    LibraryFixture lib(
        PsEntry(1)->tokenCopy != nullptr
            ? std::vector<uint32_t>(static_cast<const uint32_t*>(PsEntry(1)->tokenCopy),
                                    static_cast<const uint32_t*>(PsEntry(1)->tokenCopy) + PsEntry(1)->tokenCopySize / 4)
            : std::vector<uint32_t>{});
    context_.programLibrary = &lib.library;
    context_.currentPixelShader = 0;
    ASSERT_EQ(InstallLibraryPixelVariant(&context_, 1, &lib.record, lib.data.data()), 1u);
    EXPECT_EQ(context_.currentPixelShader, 0); // the bind is undone
    ASSERT_EQ(ListLength(1), 1u);
    auto* v = static_cast<PS_VARIANT*>(PsEntry(1)->firstVariant);
    EXPECT_EQ(v->LibraryVariant, 1u);
    EXPECT_EQ(v->ShaderIndex, 1);
    EXPECT_EQ(v->Descriptor[7], 0x1007u);
    EXPECT_EQ(v->DescriptorCount, 1u);
    EXPECT_EQ(v->PhaseControl[1], 0x21u);
    EXPECT_EQ(v->NonEmptyPhases, 2u);
    EXPECT_EQ(v->PhaseCount[0], 2u);
    EXPECT_EQ(v->PhaseCount[1], 1u); // as the layout stores the last phase
    EXPECT_EQ(v->RoundedTotal, 5u);
    EXPECT_EQ(std::memcmp(v->PhaseBuffer[0], &lib.code[0], 2 * sizeof(NATIVE_PS_INSTR)), 0);
    EXPECT_EQ(std::memcmp(v->PhaseBuffer[1], &lib.code[2], 2 * sizeof(NATIVE_PS_INSTR)), 0);
    EXPECT_EQ(v->LastInstr, v->PhaseBuffer[1] + 1);
    EXPECT_EQ(std::memcmp(&v->FinalInstr, &lib.code[3], sizeof(NATIVE_PS_INSTR)), 0);
    EXPECT_EQ(v->LastWritesAll, 1u);
    EXPECT_NE(v->Upload, nullptr);
    EXPECT_GE(v->UploadSize, v->ProgramDwords);
    EXPECT_EQ(v->Flags & PS_VARIANT_MUST_LINK, 0u); // linked already

    // The same key again: present, nothing added. The draw with that key selects it without a link.
    EXPECT_EQ(InstallLibraryPixelVariant(&context_, 1, &lib.record, lib.data.data()), 1u);
    EXPECT_EQ(ListLength(1), 1u);
    ASSERT_EQ(BindPs(1), 0u);
    EXPECT_EQ(Select(), 0u);
    EXPECT_EQ(Current(), v);

    // Another key under the shader's mask (texture register 0's type bits): a second variant at the tail.
    PS_LIBRARY_RECORD other = lib.record;
    other.Key[0] = 1;
    other.Descriptor[0] = 0x2222;
    EXPECT_EQ(InstallLibraryPixelVariant(&context_, 1, &other, lib.data.data()), 1u);
    ASSERT_EQ(ListLength(1), 2u);
    auto* head = static_cast<PS_VARIANT*>(PsEntry(1)->firstVariant);
    EXPECT_EQ(head->Prev->Descriptor[0], 0x2222u);
    EXPECT_EQ(head->Prev->Key[0], 1u);

    // At the limit: not installed.
    PsEntry(1)->variantLimit = 2;
    other.Key[0] = 2;
    EXPECT_EQ(InstallLibraryPixelVariant(&context_, 1, &other, lib.data.data()), 0u);
    EXPECT_EQ(ListLength(1), 2u);
    PsEntry(1)->variantLimit = PS_VARIANT_LIMIT;

    // Out of memory for the record: nothing kept.
    const size_t before = plat::win32::HeapLiveBlocks();
    plat::win32::HeapFailNth(1);
    EXPECT_EQ(InstallLibraryPixelVariant(&context_, 1, &other, lib.data.data()), 0u);
    plat::win32::HeapFailNth(0);
    EXPECT_EQ(plat::win32::HeapLiveBlocks(), before);
    EXPECT_EQ(ListLength(1), 2u);
    context_.programLibrary = nullptr;
}

TEST_F(PsVariantTest, LibraryRecordsWhoseCodeDoesNotFitInstallNothing) {
    ASSERT_EQ(CreateTextured(1), 0u);
    LibraryFixture lib({0xFFFF0200, 0x0000FFFF});
    context_.programLibrary = &lib.library;
    struct Case {
        const char* what;
        void (*spoil)(PS_LIBRARY_RECORD&);
    } cases[] = {
        {"code past the data", [](PS_LIBRARY_RECORD& r) { r.CodeOffset += 16; }},
        {"a phase past its buffer", [](PS_LIBRARY_RECORD& r) { r.PhaseCount[0] = PS_PHASE_BUFFER_INSTRS + 1; }},
        {"a count in a phase without a control word", [](PS_LIBRARY_RECORD& r) { r.PhaseCount[2] = 1; }},
        {"a non-empty count that disagrees", [](PS_LIBRARY_RECORD& r) { r.NonEmptyPhases = 3; }},
        {"no phase at all",
         [](PS_LIBRARY_RECORD& r) {
             r.PhaseControl[0] = r.PhaseControl[1] = 0;
             r.NonEmptyPhases = 0;
         }},
        {"a key longer than the record's", [](PS_LIBRARY_RECORD& r) { r.KeyLength = PS_LIBRARY_KEY_WORDS + 1; }},
    };
    const size_t before = plat::win32::HeapLiveBlocks();
    for (const Case& k : cases) {
        PS_LIBRARY_RECORD r = lib.record;
        k.spoil(r);
        EXPECT_EQ(InstallLibraryPixelVariant(&context_, 1, &r, lib.data.data()), 0u) << k.what;
        EXPECT_EQ(ListLength(1), 0u) << k.what;
    }
    EXPECT_EQ(plat::win32::HeapLiveBlocks(), before);
    // A data block other than the library's.
    std::vector<uint8_t> copy = lib.data;
    EXPECT_EQ(InstallLibraryPixelVariant(&context_, 1, &lib.record, copy.data()), 0u);
    context_.programLibrary = nullptr;
}

TEST_F(PsVariantTest, RebindingTheCurrentShaderLoadsItsDefinitionsAgain) {
    ASSERT_EQ(CreateTextured(1, 0.25f), 0u);
    ASSERT_EQ(BindPs(1), 0u);
    context_.psFloatConstants[3][0] = 9.0f;
    context_.psFloatDirty[0] = 0;
    ASSERT_EQ(BindCurrentPixelShader(&hal_), 0u);
    EXPECT_EQ(context_.currentPixelShader, 1);
    EXPECT_FLOAT_EQ(context_.psFloatConstants[3][0], 0.25f);
    EXPECT_NE(context_.psFloatDirty[0] & (1u << 3), 0u);
    // A current handle that names no shader, or no 3D context, binds nothing.
    context_.currentPixelShader = 77;
    EXPECT_EQ(BindCurrentPixelShader(&hal_), 1u);
    EXPECT_EQ(context_.currentPixelShader, 77);
    EXPECT_EQ(BindCurrentPixelShader(nullptr), 1u);
}

TEST_F(PsVariantTest, FetchComponentCountByTheSlotFlagsAndTheTextureKind) {
    // Slot flags: bit 0 read as a source, bit 1 projected, bit 3 sampled directly. Kind codes: 0 and 1 the
    // one- and two-coordinate textures, 2 and 3 those read with three coordinates.
    struct Row {
        uint8_t flags, maximum;
        uint32_t kind, count;
    };
    const Row rows[] = {
        {0x0, 4, 0, 2}, {0x0, 4, 1, 2}, {0x0, 4, 2, 3}, {0x0, 4, 3, 3}, {0x1, 4, 0, 4},
        {0x2, 4, 1, 4}, {0x3, 4, 3, 4}, {0x8, 4, 3, 2}, {0x9, 4, 2, 2}, {0xA, 4, 0, 2},
        {0x1, 3, 0, 3}, {0x0, 1, 2, 1}, {0x8, 1, 0, 1}, {0x4, 4, 0, 2}, {0x4, 4, 2, 3},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "flags " << int(r.flags) << " max " << int(r.maximum) << " kind " << r.kind);
        PS_TEX_SLOT d{};
        d.Flags = r.flags;
        d.Kind = r.maximum;
        EXPECT_EQ(FetchDescriptorComponentCount(d, r.kind), r.count);
    }
}

TEST_F(PsVariantTest, WrapAddressingOfTexturedStagesBelowTheCount) {
    constexpr uint32_t kWrap = 1, kMirror = 2, kClamp = 3;
    HAL_SURFACE texture{};
    struct Row {
        const char* name;
        uint32_t stages;     // the count asked about
        uint32_t textured;   // stages with a texture (bit per stage)
        uint32_t u[4], v[4]; // D3DSAMP_ADDRESSU and ADDRESSV per stage
        uint32_t want;
    };
    const Row rows[] = {
        {"no texture", 4, 0x0, {kWrap, kWrap, kWrap, kWrap}, {kWrap, kWrap, kWrap, kWrap}, 0},
        {"stage 0 wraps U", 1, 0x1, {kWrap, kClamp, kClamp, kClamp}, {kClamp, kClamp, kClamp, kClamp}, 1},
        {"stage 0 wraps V", 1, 0x1, {kClamp, kClamp, kClamp, kClamp}, {kWrap, kClamp, kClamp, kClamp}, 1},
        {"wrap outside the count", 2, 0x7, {kClamp, kMirror, kWrap, kClamp}, {kClamp, kClamp, kClamp, kClamp}, 0},
        {"wrap inside the count", 3, 0x7, {kClamp, kMirror, kWrap, kClamp}, {kClamp, kClamp, kClamp, kClamp}, 1},
        {"wrapping stage without a texture",
         4,
         0xB,
         {kClamp, kClamp, kWrap, kClamp},
         {kClamp, kClamp, kWrap, kClamp},
         0},
        {"mirror and clamp only", 4, 0xF, {kMirror, kClamp, kMirror, kClamp}, {kClamp, kMirror, kClamp, kMirror}, 0},
        {"count 0", 0, 0xF, {kWrap, kWrap, kWrap, kWrap}, {kWrap, kWrap, kWrap, kWrap}, 0},
        {"count past the stages", 1000, 0x8, {kClamp, kClamp, kClamp, kWrap}, {kClamp, kClamp, kClamp, kClamp}, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        for (uint32_t s = 0; s < CONTEXT3D_STAGE_RECORDS; ++s) {
            context_.stages[s].texture = s < 4 && (r.textured >> s & 1) != 0 ? &texture : nullptr;
            context_.stages[s].state[tstage::ADDRESSU] = s < 4 ? r.u[s] : kWrap;
            context_.stages[s].state[tstage::ADDRESSV] = s < 4 ? r.v[s] : kWrap;
        }
        EXPECT_EQ(StageUsesWrapAddressing(&context_, r.stages), r.want);
    }
    for (uint32_t s = 0; s < CONTEXT3D_STAGE_RECORDS; ++s)
        context_.stages[s].texture = nullptr;
    EXPECT_EQ(StageUsesWrapAddressing(nullptr, 8), 0u);
}

TEST(PsBitRangeTest, LowestAndHighestSetBitOfAWord) {
    struct Row {
        uint32_t word, low, high;
    };
    const Row rows[] = {{0x1, 0, 0},    {0x80000000, 31, 31}, {0x80000001, 0, 31}, {0x00F0, 4, 7},
                        {0x0100, 8, 8}, {0xFFFFFFFF, 0, 31},  {0x00012400, 10, 16}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.word);
        uint32_t low = 99, high = 99;
        EXPECT_EQ(LowestAndHighestSetBit(r.word, &low, &high), 1u);
        EXPECT_EQ(low, r.low);
        EXPECT_EQ(high, r.high);
    }
    uint32_t low = 99, high = 99;
    EXPECT_EQ(LowestAndHighestSetBit(0, &low, &high), 0u);
    EXPECT_EQ(low, 99u);
    EXPECT_EQ(high, 99u);
}

} // namespace
} // namespace orx_test
