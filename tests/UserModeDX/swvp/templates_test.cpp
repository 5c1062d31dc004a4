// Built-in templates on a test table: the CRC against its published check value, the length search with
// equal-length neighbours, the copies and their patching, and a program made from a template that runs.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "UserModeDX/swvp/swvp.h"
#include "UserModeDX/swvp/swvp_compiler.h"
#include "UserModeDX/swvp/swvp_kernels.h"
#include "doubles/stage_doubles.h"
#include "swvp_fixture.h"

namespace {

// Copied out byte by byte because the patch test reads fields at odd offsets such as 9 and 17,
// where dereferencing a uint32_t pointer would be a misaligned access.
uint32_t Word(const uint8_t* p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

// A table of four entries: lengths 8, 12, 12 (an equal-length pair) and 16.
class SwvpTemplateTest : public orx_test::SwvpTest {
protected:
    // The CRC table is built before the loop, since each entry's checksum comes from SwvpCrc32.
    // Entries run in ascending length with equal lengths side by side, the arrangement the search
    // tests move their window over.
    void SetUp() override {
        orx_test::SwvpTest::SetUp();
        SwvpBuildCrcTable();
        const uint32_t* streams[4] = {t8_, t12a_, t12b_, t16_};
        const uint32_t lengths[4] = {8, 12, 12, 16};
        for (uint32_t i = 0; i < 4; ++i) {
            // 16 bytes, matching the code size written into the entry below. The entry keeps a raw
            // pointer to this buffer, so a test that resizes the vector has to set Code again.
            code_[i].assign(16, static_cast<uint8_t>(0x90));
            entries_[i] = SWVP_TEMPLATE{lengths[i], 16,         SwvpCrc32(streams[i], lengths[i]),
                                        0,          1,          {0x10u + i, 0, 0},
                                        fixups_,    streams[i], code_[i].data()};
            info_[i] = SWVP_PROGRAM_INFO{};
            // A different count per entry, so a lookup that returns a neighbour's record shows up:
            // index 2 must give 3.
            info_[i].InputCount = i + 1;
        }
        // SwvpTemplates is a global, so the table found here is kept both for putting back and for
        // the empty-table checks.
        shipped_ = SwvpTemplates;
        SwvpTemplates = SWVP_TEMPLATE_TABLE{entries_, info_, 4};
    }
    void TearDown() override {
        // Put back first, because the test table points at arrays that are members of this fixture
        // and die with it.
        SwvpTemplates = shipped_;
        orx_test::SwvpTest::TearDown();
    }
    SWVP_TEMPLATE_TABLE shipped_{};

    const uint32_t t8_[2] = {0xFFFE0101, 0x0000FFFF};
    const uint32_t t12a_[3] = {0xFFFE0101, 0x00000001, 0x0000FFFF};
    // Differs from t12a_ only in the low byte of the second word, which is enough to give the two
    // equal-length entries different checksums: bytes 01 01 FF against 01 02 FF.
    const uint32_t t12b_[3] = {0xFFFE0101, 0x00000002, 0x0000FFFF};
    const uint32_t t16_[4] = {0xFFFE0101, 0x00000001, 0x00000002, 0x0000FFFF};
    // A fix-up names the last byte of its four-byte field, not the first: 7 stands for bytes 4 to
    // 7.
    const uint32_t fixups_[1] = {4 + 3}; // the field at byte 4
    std::vector<uint8_t> code_[4];
    SWVP_TEMPLATE entries_[4];
    SWVP_PROGRAM_INFO info_[4];
};

TEST_F(SwvpTemplateTest, CrcOverTheLowByteOfEveryWord) {
    // CRC-32/BZIP2 of the ASCII digits "123456789" is 0xFC891918; the high bytes of the words do not count.
    uint32_t digits[9];
    // The multiplier ends in a zero byte, so the digit alone fills the low byte while the upper
    // three change: the first words are 0x01020331 and 0x02040632.
    for (uint32_t i = 0; i < 9; ++i)
        digits[i] = (0x01020300u * (i + 1)) | static_cast<uint32_t>('1' + i);
    // The length is given in bytes of the word stream, so 36 here, though only nine bytes enter
    // the checksum.
    EXPECT_EQ(SwvpCrc32(digits, sizeof(digits)), 0xFC891918u);
    // Three words with the bytes 01, FF, 00, and another stream with the same low bytes: same CRC.
    const uint32_t a[3] = {0xFFFE0101, 0x0000FFFF, 0x00000000};
    const uint32_t b[3] = {0x12345601, 0xABCDEFFF, 0x77777700};
    const uint8_t bytes[3] = {0x01, 0xFF, 0x00};
    uint32_t crc = 0xFFFFFFFF; // bit-wise reference, MSB first
    for (uint8_t byte : bytes) {
        // Each byte enters at the top of the register and the result is inverted at the end, so
        // the loop checks the table-driven code without using its table.
        crc ^= static_cast<uint32_t>(byte) << 24;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    EXPECT_EQ(SwvpCrc32(a, 12), ~crc);
    EXPECT_EQ(SwvpCrc32(b, 12), ~crc);
    // No whole word means no byte is taken in, and the untouched start value 0xFFFFFFFF inverted
    // is 0.
    EXPECT_EQ(SwvpCrc32(a, 3), 0u) << "shorter than one word";
    EXPECT_EQ(SwvpCrc32(a, 0), 0u);
}

TEST_F(SwvpTemplateTest, FindByLengthCrcVariantAndWords) {
    // The low bytes are 01, 01, FF as in t12a_, so length and CRC both match and only a comparison
    // of the full words can turn this stream down.
    const uint32_t sameLowBytes[3] = {0x00000101, 0x12345601, 0xFFFFFFFF}; // CRC of t12a_, other words
    const uint32_t twenty[5] = {0xFFFE0101, 1, 2, 3, 0x0000FFFF};
    struct Case {
        const char* what;
        const uint32_t* tokens;
        uint32_t bytes;
        uint32_t variant;
        int32_t index;
    } cases[] = {
        {"shortest", t8_, 8, 0, 0},
        {"first of the equal-length pair", t12a_, 12, 0, 1},
        {"second of the equal-length pair", t12b_, 12, 0, 2},
        {"longest", t16_, 16, 0, 3},
        {"no entry of that length", twenty, 20, 0, -1},
        {"same CRC, other words", sameLowBytes, 12, 0, -1},
        {"variant 1 of a variant-0 template", t12a_, 12, 1, -1},
        {"variant 2", t16_, 16, 2, -1},
    };
    // Guards the premise of the same-CRC case: were the checksums different, that row would pass
    // without reaching the word comparison.
    ASSERT_EQ(SwvpCrc32(sameLowBytes, 12), SwvpCrc32(t12a_, 12));
    for (const Case& c : cases) {
        // A marker value shows that a miss leaves the caller's size alone, while a hit writes the
        // entry's code size, 16.
        uint32_t size = 0xEEEE;
        EXPECT_EQ(SwvpFindTemplate(c.bytes, c.tokens, &size, c.variant), c.index) << c.what;
        EXPECT_EQ(size, c.index >= 0 ? 16u : 0xEEEEu) << c.what;
    }
    // The pair is found from either side, whichever of the two the search lands on.
    SwvpTemplates.Count = 3; // the search now lands on index 1
    // The wanted entry lies after the landing point, so the search has to look at the following
    // neighbour. The size pointer may be null.
    EXPECT_EQ(SwvpFindTemplate(12, t12b_, nullptr, 0), 2);
    // Indices are relative to the moved start, so t12a_ is now 0 and lies before the landing
    // point. Info moves along with Entries because both arrays share one index.
    SwvpTemplates.Entries = entries_ + 1; // {12, 12, 16}: it lands on the second entry of the pair
    SwvpTemplates.Info = info_ + 1;
    EXPECT_EQ(SwvpFindTemplate(12, t12a_, nullptr, 0), 0);
    EXPECT_EQ(SwvpFindTemplate(12, t12b_, nullptr, 0), 1);
    // The shipped table is empty.
    EXPECT_EQ(shipped_.Count, 0u);
    SwvpTemplates = shipped_;
    EXPECT_EQ(SwvpFindTemplate(12, t12a_, nullptr, 0), -1);
}

TEST_F(SwvpTemplateTest, FlagsInfoAndCopiesOutsideTheTable) {
    EXPECT_EQ(SwvpGetTemplateFlags(0, 0), 0x10u);
    EXPECT_EQ(SwvpGetTemplateFlags(3, 0), 0x13u);
    // The second argument picks one of the entry's three flag words. Entry 3 holds {0x13, 0, 0},
    // so slot 1 reads 0, and slot 3 further down is past the end and also reads 0.
    EXPECT_EQ(SwvpGetTemplateFlags(3, 1), 0u);
    EXPECT_EQ(SwvpGetTemplateFlags(4, 0), 0u) << "index = count";
    EXPECT_EQ(SwvpGetTemplateFlags(-1, 0), 0u);
    EXPECT_EQ(SwvpGetTemplateFlags(0, 3), 0u);
    ASSERT_NE(SwvpGetTemplateInfo(2), nullptr);
    EXPECT_EQ(SwvpGetTemplateInfo(2)->InputCount, 3u);
    EXPECT_EQ(SwvpGetTemplateInfo(4), nullptr);
    EXPECT_EQ(SwvpCopyTemplateCode(4), nullptr);
    EXPECT_EQ(SwvpCopyTemplateCode(-1), nullptr);
    // Makes the next heap allocation fail, so a valid index still yields null; passing 0
    // afterwards switches the failure off again.
    plat::win32::HeapFailNth(1);
    EXPECT_EQ(SwvpCopyTemplateCode(0), nullptr) << "out of memory";
    plat::win32::HeapFailNth(0);
}

TEST_F(SwvpTemplateTest, PatchesConstantBaseVectorsAndKernels) {
    std::vector<uint8_t>& c = code_[1];
    // Growing to 32 bytes can move the buffer, hence the new Code pointer below. The four
    // placeholders take bytes 9-12, 13-16, 17-20 and 23-26, clear of each other and of the fix-up
    // field at 4-7.
    c.assign(32, 0x90);
    entries_[1].CodeSize = 32;
    entries_[1].Code = c.data();
    const uint32_t vectorAt17 = 0xF4F4F402; // 0.5, at an odd offset
    const uint32_t kernelAt9 = 0xF4F4F419;  // lit power
    const uint32_t noKernel = 0xF4F4F410;   // no pair: 0
    const uint32_t outOfRange = 0xF4F4F41A; // not a placeholder
    std::memcpy(c.data() + 17, &vectorAt17, 4);
    std::memcpy(c.data() + 9, &kernelAt9, 4);
    std::memcpy(c.data() + 13, &noKernel, 4);
    std::memcpy(c.data() + 23, &outOfRange, 4);

    SwvpPatchAllTemplates(); // kernels, in the table's own code
    EXPECT_EQ(Word(c.data() + 9), SwvpLocationOf(reinterpret_cast<const void*>(SwvpKernelLitPower)));
    EXPECT_EQ(Word(c.data() + 13), 0u);
    EXPECT_EQ(Word(c.data() + 17), vectorAt17) << "the kernel pass leaves vector placeholders";
    EXPECT_EQ(Word(c.data() + 23), outOfRange);
    // Snapshot taken after the first pass: patched fields no longer look like placeholders, so
    // running the pass again must leave every byte as it is.
    const std::vector<uint8_t> afterFirst = c;
    SwvpPatchAllTemplates();
    EXPECT_EQ(c, afterFirst) << "a second pass changes nothing";

    // The copy belongs to the caller and goes back through DrvFree; a forgotten one would fail the
    // fixture's live-block check.
    uint8_t* copy = SwvpCopyTemplateCode(1);
    ASSERT_NE(copy, nullptr);
    SwvpPatchTemplateConstants(1, copy, 0x12345678);
    SwvpPatchTemplateData(copy, 1);
    EXPECT_EQ(Word(copy + 4), 0x12345678u) << "fix-up 7 is the field at byte 4";
    EXPECT_EQ(Word(copy + 17), SwvpVectorLocation(SWVP_VEC_HALF)) << "placeholder at an odd offset";
    EXPECT_EQ(Word(copy + 9), Word(c.data() + 9)) << "kernel address untouched by the vector pass";
    EXPECT_EQ(Word(copy + 23), outOfRange);
    EXPECT_EQ(Word(c.data() + 17), vectorAt17) << "the table's code keeps its vector placeholders";
    DrvFree(copy);

    // A fix-up whose field would lie outside the code is skipped.
    const uint32_t badFixups[2] = {2, 29 + 3};
    entries_[1].Fixups = badFixups;
    entries_[1].FixupCount = 2;
    copy = SwvpCopyTemplateCode(1);
    ASSERT_NE(copy, nullptr);
    const std::vector<uint8_t> before(copy, copy + 32);
    SwvpPatchTemplateConstants(1, copy, 0xDEADBEEF);
    EXPECT_EQ(std::vector<uint8_t>(copy, copy + 32), before);
    DrvFree(copy);
}

// ---- a program made from a template

const uint32_t kTokens[] = {0xFFFE0101, 0x00000001, 0x0000FFFF};

// Runs whole programs through a real context, with the compile stages replaced by doubles that
// count calls and can be told to fail.
class SwvpTemplateProgramTest : public orx_test::SwvpTest {
protected:
    void SetUp() override {
        orx_test::SwvpTest::SetUp();
        swvp_doubles::Install();
        SwvpInitialize();
        ASSERT_EQ(SwvpCreateContext(&context_), SWVP_OK);
    }
    void TearDown() override {
        // The table is emptied before anything else is torn down, because the entry, info and code
        // it points to are locals of the test body and are already gone. The program is then
        // destroyed ahead of its context.
        SwvpTemplates = SWVP_TEMPLATE_TABLE{nullptr, nullptr, 0};
        SwvpDestroyProgram(&program_);
        EXPECT_EQ(SwvpDestroyContext(&context_), SWVP_OK);
        orx_test::SwvpTest::TearDown();
    }
    SWVP_CONTEXT* context_ = nullptr;
    SWVP_PROGRAM* program_ = nullptr;
};

TEST_F(SwvpTemplateProgramTest, AFoundTemplateIsPatchedAndRuns) {
    if (!SWVP_CAN_EXECUTE)
        GTEST_SKIP() << "programs exist only in the i386 build";
    // Compile once, then turn the compiled code into a template: its constant-base immediate becomes a
    // fix-up holding a wrong value, so only the patch makes it run.
    ASSERT_EQ(SwvpCreateProgram(context_, &program_, kTokens, sizeof(kTokens), 1, nullptr), SWVP_OK);
    const uint32_t base = SwvpLocationOf(context_->Constants->SplattedBase);
    // Code and info are copied out by value, since the program that owns them is destroyed before
    // the template is used.
    std::vector<uint8_t> code(program_->Code[0], program_->Code[0] + program_->CodeSize[0]);
    std::vector<uint32_t> fixups;
    // Every byte offset is tried because an immediate inside machine code has no alignment. A
    // match at p is recorded as p + 3, the last byte of the field.
    for (uint32_t p = 0; p + 4 <= code.size(); ++p)
        if (Word(code.data() + p) == base) {
            const uint32_t wrong = 0x0BADF00D;
            std::memcpy(code.data() + p, &wrong, 4);
            fixups.push_back(p + 3);
        }
    ASSERT_FALSE(fixups.empty()) << "the compiled code loads the constant base as an immediate";
    SWVP_PROGRAM_INFO info = *program_->Info;
    info.InputCount = 7; // marks the template's record
    ASSERT_EQ(SwvpDestroyProgram(&program_), SWVP_OK);

    SWVP_TEMPLATE entry{sizeof(kTokens),
                        static_cast<uint32_t>(code.size()),
                        SwvpCrc32(kTokens, sizeof(kTokens)),
                        0,
                        static_cast<uint32_t>(fixups.size()),
                        {0x1, 0, 0},
                        fixups.data(),
                        kTokens,
                        code.data()};
    SwvpTemplates = SWVP_TEMPLATE_TABLE{&entry, &info, 1};
    swvp_doubles::Compiles().failVariant = 0; // a compile would fail: only the template can make it
    // Taken after the first compile, so an unchanged count later shows that the second creation
    // never reached the compiler.
    const uint32_t compiles = swvp_doubles::Compiles().calls[0];
    uint32_t sizes[3] = {};
    ASSERT_EQ(SwvpCreateProgram(context_, &program_, kTokens, sizeof(kTokens), 1, sizes), SWVP_OK);
    EXPECT_EQ(swvp_doubles::Compiles().calls[0], compiles) << "nothing compiled";
    EXPECT_EQ(sizes[0], code.size());
    EXPECT_EQ(program_->Info->InputCount, 7u);
    EXPECT_EQ(program_->RunState->InputMask[0], 0x1u);
    // Subtracting 3 turns the fix-up back into the start of its field, where the wrong value must
    // have given way to the real constant base.
    EXPECT_EQ(Word(program_->Code[0] + fixups[0] - 3), base);

    struct Vertex {
        float v[4];
    };
    // Outputs start at -7, a value none of the checked results takes, so a vertex the program
    // failed to write is noticed.
    std::vector<Vertex> input(4), output(4, Vertex{{-7, -7, -7, -7}});
    for (uint32_t i = 0; i < 4; ++i)
        input[i] = Vertex{{static_cast<float>(i), 1.0f, 2.0f, 1.0f}};
    // Two four-float registers, a scale and an offset: each output is input * c0 + c1. Vertex 3
    // gives x = 3 * 2 + 1 = 7, y = 1 * 3 - 20 = -17 and z = 2 * 4 + 0.5 = 8.5, all exact in float,
    // so plain equality works.
    const float constants[8] = {2, 3, 4, 1, 1, -20, 0.5f, 0};
    ASSERT_EQ(SwvpSetFloatConstants(program_, 0, 2, constants), SWVP_OK);
    // The stride of 16 is the size of one Vertex, four floats.
    SWVP_STREAM stream{reinterpret_cast<const uint8_t*>(input.data()), 16};
    ASSERT_EQ(SwvpSetStream(program_, 0, &stream), SWVP_OK);
    ASSERT_EQ(SwvpSetVertexCount(program_, 4), SWVP_OK);
    ASSERT_EQ(SwvpSetOutputAddress(program_, output.data()), SWVP_OK);
    ASSERT_EQ(SwvpRunProgram(program_, 1), SWVP_OK);
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(output[i].v[0], i * 2.0f + 1) << i;
        EXPECT_EQ(output[i].v[1], 3.0f - 20) << i;
        EXPECT_EQ(output[i].v[2], 8.0f + 0.5f) << i;
    }
}

} // namespace
