// The machine-code encoder: byte patterns of every helper (checked against objdump as well), labels and
// fix-ups with jump shortening, stack-frame patch points, growth and overflow.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "UserModeDX/ddi/ddi_services.h"
#include "UserModeDX/swvp/swvp_code_buffer.h"
#include "support/disasm.h"
#include "swvp_fixture.h"

namespace {

using SwvpEncoder = orx_test::SwvpTest;
using SwvpEncoderLabels = orx_test::SwvpTest;
using SwvpEncoderFrames = orx_test::SwvpTest;
using SwvpEncoderBuffer = orx_test::SwvpTest;

using Bytes = std::vector<uint8_t>;

// Copies what has been emitted so far, from the start to the cursor, whether or not the buffer is
// finalised. SwvpCodePointer cannot serve here, as it gives null before finalisation. The copy
// stays valid after the buffer is destroyed.
Bytes Code(const SWVP_CODE_BUFFER& b) {
    return Bytes(b.start, b.cursor);
}

// Turns bytes into text so that a failed comparison prints readable hex. Two digits, a space and
// the terminating zero fill the four characters of the scratch array exactly.
std::string Hex(const Bytes& bytes) {
    std::string s;
    char part[4];
    for (uint8_t v : bytes) {
        std::snprintf(part, sizeof(part), "%02X ", v);
        s += part;
    }
    return s;
}

// One encoder call with two separate expectations: the bytes fix the encoding, and the text shows
// that those bytes mean the intended instruction. The callable gets an empty buffer, so what it
// emits starts at offset 0.
struct GoldenRow {
    const char* name;
    std::function<void(SWVP_CODE_BUFFER*)> emit;
    Bytes bytes;
    const char* text; // objdump's Intel-syntax rendering
};

// The table is built on the first call and returned by reference, so the row order is the same for
// every caller; GoldenBytesAndDecoding relies on that when it pairs rows with listings by index.
// As an example of the displacement rule, [ebx+0x40] fits a signed byte and gives ModRM 0x4B plus
// one byte, while [ebx+0x840] does not and gives ModRM 0x8B plus four bytes, 40 08 00 00.
const std::vector<GoldenRow>& GoldenRows() {
    static const std::vector<GoldenRow> rows = {
        // The displacement rule: none, one signed byte, four bytes.
        {"movaps [ebx+0x840]",
         [](auto* b) { SwvpEmitModRmMem(b, SWVP_PREFIX_0F, 0x28, 1, SWVP_EBX, 0x840); },
         {0x0F, 0x28, 0x8B, 0x40, 0x08, 0x00, 0x00},
         "movaps xmm1,XMMWORD PTR [ebx+0x840]"},
        {"movaps [ebx+0x40]",
         [](auto* b) { SwvpEmitModRmMem(b, SWVP_PREFIX_0F, 0x28, 1, SWVP_EBX, 0x40); },
         {0x0F, 0x28, 0x4B, 0x40},
         "movaps xmm1,XMMWORD PTR [ebx+0x40]"},
        {"movaps [ebx]",
         [](auto* b) { SwvpEmitModRmMem(b, SWVP_PREFIX_0F, 0x28, 1, SWVP_EBX, 0); },
         {0x0F, 0x28, 0x0B},
         "movaps xmm1,XMMWORD PTR [ebx]"},
        {"disp -128",
         [](auto* b) { SwvpEmitModRmMem(b, SWVP_PREFIX_0F, 0x28, 1, SWVP_EBX, -128); },
         {0x0F, 0x28, 0x4B, 0x80},
         "movaps xmm1,XMMWORD PTR [ebx-0x80]"},
        {"disp 127",
         [](auto* b) { SwvpEmitModRmMem(b, SWVP_PREFIX_0F, 0x28, 1, SWVP_EBX, 127); },
         {0x0F, 0x28, 0x4B, 0x7F},
         "movaps xmm1,XMMWORD PTR [ebx+0x7f]"},
        {"disp -129",
         [](auto* b) { SwvpEmitModRmMem(b, SWVP_PREFIX_0F, 0x28, 1, SWVP_EBX, -129); },
         {0x0F, 0x28, 0x8B, 0x7F, 0xFF, 0xFF, 0xFF},
         "movaps xmm1,XMMWORD PTR [ebx-0x81]"},
        {"disp 128",
         [](auto* b) { SwvpEmitModRmMem(b, SWVP_PREFIX_0F, 0x28, 1, SWVP_EBX, 128); },
         {0x0F, 0x28, 0x8B, 0x80, 0x00, 0x00, 0x00},
         "movaps xmm1,XMMWORD PTR [ebx+0x80]"},
        {"no escape, plain mov",
         [](auto* b) { SwvpEmitModRmMem(b, SWVP_PREFIX_NONE, 0x8B, SWVP_EAX, SWVP_ESI, 4); },
         {0x8B, 0x46, 0x04},
         "mov eax,DWORD PTR [esi+0x4]"},
        {"66 0F memory form",
         [](auto* b) { SwvpEmitModRmMem(b, SWVP_PREFIX_660F, 0x6F, 2, SWVP_EBX, 16); },
         {0x66, 0x0F, 0x6F, 0x53, 0x10},
         "movdqa xmm2,XMMWORD PTR [ebx+0x10]"},
        // [EBP + 0] cannot use mode 00 (that is an absolute address).
        {"[ebp+0]",
         [](auto* b) { SwvpEmitModRmMem(b, SWVP_PREFIX_0F, 0x28, 1, SWVP_EBP, 0); },
         {0x0F, 0x28, 0x4D, 0x00},
         "movaps xmm1,XMMWORD PTR [ebp+0x0]"},
        {"esp base takes a SIB byte",
         [](auto* b) { SwvpEmitModRmMem(b, SWVP_PREFIX_NONE, 0x8B, SWVP_EBX, SWVP_ESP, 20); },
         {0x8B, 0x5C, 0x24, 0x14},
         "mov ebx,DWORD PTR [esp+0x14]"},
        // Indirect forms through the context.
        {"mov [ebx+4936],esp",
         [](auto* b) { SwvpEmitOpModRmDisp32(b, 0x89, 2, SWVP_ESP, SWVP_EBX, 4936); },
         {0x89, 0xA3, 0x48, 0x13, 0x00, 0x00},
         "mov DWORD PTR [ebx+0x1348],esp"},
        {"call [ebx+4928]",
         [](auto* b) { SwvpEmitOpModRmDisp32(b, 0xFF, 2, 2, SWVP_EBX, 4928); },
         {0xFF, 0x93, 0x40, 0x13, 0x00, 0x00},
         "call DWORD PTR [ebx+0x1340]"},
        {"call [eax]",
         [](auto* b) { SwvpEmitOpModRmDisp32(b, 0xFF, 0, 2, SWVP_EAX, 0); },
         {0xFF, 0x10},
         "call DWORD PTR [eax]"},
        {"call eax", [](auto* b) { SwvpEmitOpModRmDisp32(b, 0xFF, 3, 2, SWVP_EAX, 77); }, {0xFF, 0xD0}, "call eax"},
        // SIB rows: index 100 means none.
        {"sib no index",
         [](auto* b) { SwvpEmitModRmSib(b, SWVP_PREFIX_0F, 0x28, 2, SWVP_ESP, SWVP_NO_INDEX, 16); },
         {0x0F, 0x28, 0x54, 0x24, 0x10},
         "movaps xmm2,XMMWORD PTR [esp+0x10]"},
        {"sib no index disp32",
         [](auto* b) { SwvpEmitModRmSib(b, SWVP_PREFIX_0F, 0x29, 7, SWVP_ESP, SWVP_NO_INDEX, 0x200); },
         {0x0F, 0x29, 0xBC, 0x24, 0x00, 0x02, 0x00, 0x00},
         "movaps XMMWORD PTR [esp+0x200],xmm7"},
        {"sib index",
         [](auto* b) { SwvpEmitModRmSib(b, SWVP_PREFIX_0F, 0x28, 0, SWVP_ESI, SWVP_EDI, 0x100); },
         {0x0F, 0x28, 0x84, 0x3E, 0x00, 0x01, 0x00, 0x00},
         "movaps xmm0,XMMWORD PTR [esi+edi*1+0x100]"},
        {"sib index disp0",
         [](auto* b) { SwvpEmitModRmSib(b, SWVP_PREFIX_0F, 0x58, 3, SWVP_ESI, SWVP_EDX, 0); },
         {0x0F, 0x58, 0x1C, 0x16},
         "addps xmm3,XMMWORD PTR [esi+edx*1]"},
        {"sib ebp base disp0",
         [](auto* b) { SwvpEmitModRmSib(b, SWVP_PREFIX_0F, 0x28, 1, SWVP_EBP, SWVP_NO_INDEX, 0); },
         {0x0F, 0x28, 0x4C, 0x25, 0x00},
         "movaps xmm1,XMMWORD PTR [ebp+eiz*1+0x0]"},
        {"sib no escape",
         [](auto* b) { SwvpEmitModRmSib(b, SWVP_PREFIX_NONE, 0x8D, SWVP_EAX, SWVP_EBX, SWVP_ECX, -8); },
         {0x8D, 0x44, 0x0B, 0xF8},
         "lea eax,[ebx+ecx*1-0x8]"},
        {"sib 66 0F",
         [](auto* b) { SwvpEmitModRmSib(b, SWVP_PREFIX_660F, 0x6F, 1, SWVP_ESP, SWVP_NO_INDEX, 32); },
         {0x66, 0x0F, 0x6F, 0x4C, 0x24, 0x20},
         "movdqa xmm1,XMMWORD PTR [esp+0x20]"},
        // Absolute rows.
        {"abs",
         [](auto* b) { SwvpEmitAbs(b, 0x59, 2, 0x12345678); },
         {0x0F, 0x59, 0x15, 0x78, 0x56, 0x34, 0x12},
         "mulps xmm2,XMMWORD PTR ds:0x12345678"},
        {"abs imm8",
         [](auto* b) { SwvpEmitAbs(b, 0xC6, 1, 0x1000, 1, 0x44); },
         {0x0F, 0xC6, 0x0D, 0x00, 0x10, 0x00, 0x00, 0x44},
         "shufps xmm1,XMMWORD PTR ds:0x1000,0x44"},
        {"abs 66 0F",
         [](auto* b) { SwvpEmitAbs660F(b, 0xDB, 3, 0x2000); },
         {0x66, 0x0F, 0xDB, 0x1D, 0x00, 0x20, 0x00, 0x00},
         "pand xmm3,XMMWORD PTR ds:0x2000"},
        {"abs no escape",
         [](auto* b) { SwvpEmitAbsNoEscape(b, 0x8B, SWVP_ECX, 0x3000); },
         {0x8B, 0x0D, 0x00, 0x30, 0x00, 0x00},
         "mov ecx,DWORD PTR ds:0x3000"},
        // Register forms and the three prefix choices.
        {"push ebx", [](auto* b) { SwvpEmitPush(b, SWVP_EBX); }, {0x53}, "push ebx"},
        {"pop edi", [](auto* b) { SwvpEmitPop(b, SWVP_EDI); }, {0x5F}, "pop edi"},
        {"mov esi,imm32",
         [](auto* b) { SwvpEmitMovImm32(b, SWVP_ESI, 0x11223344); },
         {0xBE, 0x44, 0x33, 0x22, 0x11},
         "mov esi,0x11223344"},
        {"regreg none",
         [](auto* b) { SwvpEmitRegReg(b, SWVP_PREFIX_NONE, 0x8B, SWVP_ECX, SWVP_EAX); },
         {0x8B, 0xC8},
         "mov ecx,eax"},
        {"regreg 0F",
         [](auto* b) { SwvpEmitRegReg(b, SWVP_PREFIX_0F, 0x28, 1, 2); },
         {0x0F, 0x28, 0xCA},
         "movaps xmm1,xmm2"},
        {"regreg 66 0F",
         [](auto* b) { SwvpEmitRegReg660F(b, 0xEF, 0, 0); },
         {0x66, 0x0F, 0xEF, 0xC0},
         "pxor xmm0,xmm0"},
        {"regreg prefix 66 0F",
         [](auto* b) { SwvpEmitRegReg(b, SWVP_PREFIX_660F, 0xFE, 4, 5); },
         {0x66, 0x0F, 0xFE, 0xE5},
         "paddd xmm4,xmm5"},
        {"regreg imm8 shufps",
         [](auto* b) { SwvpEmitRegRegImm8(b, SWVP_PREFIX_0F, 0xC6, 1, 1, 0x00); },
         {0x0F, 0xC6, 0xC9, 0x00},
         "shufps xmm1,xmm1,0x0"},
        {"regreg imm8 cmpps",
         [](auto* b) { SwvpEmitRegRegImm8(b, SWVP_PREFIX_0F, 0xC2, 0, 1, 1); },
         {0x0F, 0xC2, 0xC1, 0x01},
         "cmpltps xmm0,xmm1"},
        {"modrm mem imm8",
         [](auto* b) { SwvpEmitModRmMemImm8(b, 0xC2, 2, SWVP_EBX, 0x40, 2); },
         {0x0F, 0xC2, 0x53, 0x40, 0x02},
         "cmpleps xmm2,XMMWORD PTR [ebx+0x40]"},
        {"op byte", [](auto* b) { SwvpEmitOpByte(b, 0x6A, 0x10); }, {0x6A, 0x10}, "push 0x10"},
        {"op imm32",
         [](auto* b) { SwvpEmitOpImm32(b, 0x68, 0xDEADBEEF); },
         {0x68, 0xEF, 0xBE, 0xAD, 0xDE},
         "push 0xdeadbeef"},
        {"op16 imm32",
         [](auto* b) { SwvpEmitOp16Imm32(b, 0x81C4, 0x40); },
         {0x81, 0xC4, 0x40, 0x00, 0x00, 0x00},
         "add esp,0x40"},
        {"and esp,-32",
         [](auto* b) { SwvpEmitOpModRmImm32(b, 0x81, SwvpMakeModRm(3, 4, SWVP_ESP), 0xFFFFFFE0); },
         {0x81, 0xE4, 0xE0, 0xFF, 0xFF, 0xFF},
         "and esp,0xffffffe0"},
        {"imm8 prefix none",
         [](auto* b) { SwvpEmitOpModRmImm8(b, SWVP_PREFIX_NONE, 0x83, SwvpMakeModRm(3, 0, SWVP_EAX), 4); },
         {0x83, 0xC0, 0x04},
         "add eax,0x4"},
        {"imm8 prefix 0F",
         [](auto* b) { SwvpEmitOpModRmImm8(b, SWVP_PREFIX_0F, 0x72, SwvpMakeModRm(3, 2, 0), 23); },
         {0x0F, 0x72, 0xD0, 0x17},
         "psrld mm0,0x17"},
        {"imm8 prefix 66 0F",
         [](auto* b) { SwvpEmitOpModRmImm8(b, SWVP_PREFIX_660F, 0x72, SwvpMakeModRm(3, 2, 0), 23); },
         {0x66, 0x0F, 0x72, 0xD0, 0x17},
         "psrld xmm0,0x17"},
    };
    return rows;
}

TEST_F(SwvpEncoder, GoldenBytesAndDecoding) {
    // What each row emits, decoded by one objdump run with every row's bytes as a piece of its own.
    std::vector<Bytes> emitted;
    for (const GoldenRow& row : GoldenRows()) {
        // A new buffer for every row keeps the bytes of one helper apart from those of the next.
        SWVP_CODE_BUFFER b;
        row.emit(&b);
        emitted.push_back(Code(b));
    }
    const auto listings = orx_test::DisassembleEach(emitted);
    // The loop below indexes the listings by row number, so a missing listing has to stop the test
    // here.
    ASSERT_EQ(listings.size(), GoldenRows().size());
    for (size_t n = 0; n < GoldenRows().size(); ++n) {
        const GoldenRow& row = GoldenRows()[n];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Hex(emitted[n]), Hex(row.bytes));
        const auto& decoded = listings[n];
        ASSERT_EQ(decoded.size(), 1u) << "objdump must see exactly one instruction";
        // The decoded length is compared as well, so an instruction that reads correctly but
        // leaves bytes over, or takes too many, does not pass.
        EXPECT_EQ(decoded[0].length, row.bytes.size());
        EXPECT_EQ(decoded[0].text, row.text);
    }
}

// The checked and unchecked writers have to produce the same layout, lowest byte first: 0x9ABCDEF0
// comes out as F0 DE BC 9A. The sizes add up to 1 + 1 + 2 + 2 + 4 + 4 + 3 = 17 bytes.
TEST_F(SwvpEncoder, DataHelpersWriteLittleEndian) {
    SWVP_CODE_BUFFER b;
    SwvpEmitByte(&b, 0xAA);
    SwvpEmitByteChecked(&b, 0xBB);
    SwvpEmitWord(&b, 0x1234);
    SwvpEmitWordUnchecked(&b, 0x5678);
    SwvpEmitDword(&b, 0x9ABCDEF0);
    SwvpEmitDwordUnchecked(&b, 0x01020304);
    const uint8_t raw[] = {1, 2, 3};
    SwvpEmitBytes(&b, raw, 3);
    EXPECT_EQ(Hex(Code(b)),
              Hex({0xAA, 0xBB, 0x34, 0x12, 0x78, 0x56, 0xF0, 0xDE, 0xBC, 0x9A, 0x04, 0x03, 0x02, 0x01, 1, 2, 3}));
    EXPECT_EQ(SwvpCodeSize(&b), 17u);
    EXPECT_EQ(SwvpCodePointer(&b), nullptr) << "code is handed out only once finalised";
}

TEST_F(SwvpEncoder, CallAbsFillsTheAddressAtFinalisation) {
    SWVP_CODE_BUFFER b;
    // The address is only a value to be stored; the code is decoded here and not run.
    const void* target = reinterpret_cast<const void*>(static_cast<uintptr_t>(0x0804ABCDu));
    SwvpEmitCallAbs(&b, target);
    // An absolute call is MOV EAX,imm32 followed by CALL EAX, so it overwrites EAX. The four
    // address bytes stay zero until finalisation writes 0x0804ABCD into them as CD AB 04 08.
    EXPECT_EQ(Hex(Code(b)), Hex({0xB8, 0, 0, 0, 0, 0xFF, 0xD0}));
    // Every option bit is set, jump shortening included, and the call still has to keep its seven
    // bytes.
    ASSERT_EQ(SwvpFinalizeCode(&b, 0xFFFFFFFF), 1u);
    EXPECT_EQ(Hex(Code(b)), Hex({0xB8, 0xCD, 0xAB, 0x04, 0x08, 0xFF, 0xD0})) << "calls are never shortened";
    ASSERT_NE(SwvpCodePointer(&b), nullptr);
    auto decoded = orx_test::Disassemble(b.start, SwvpCodeSize(&b));
    ASSERT_EQ(decoded.size(), 2u);
    EXPECT_EQ(decoded[0].text, "mov eax,0x804abcd");
    EXPECT_EQ(decoded[1].text, "call eax");
}

// ---- labels, fix-ups and shortening

constexpr uint32_t kShorten = SWVP_OPTION_SHORTEN_JUMPS;

// Emits n NOPs. Each is one byte and one instruction, so n is the exact distance added between a
// jump and its label, and the disassembler stays in step. The checked writer is used, so a long
// filler can make the buffer grow.
void Filler(SWVP_CODE_BUFFER* b, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        SwvpEmitByteChecked(b, 0x90);
}

// Reads the position from the buffer's label list, or gives SWVP_NO_POSITION for an id that was
// not placed. Shortening and byte deletion update positions in place, so the same id can give a
// smaller value after finalisation than before it.
uint32_t LabelPosition(const SWVP_CODE_BUFFER& b, uint32_t id) {
    for (const SWVP_LABEL_NODE* l = b.labels; l; l = l->next)
        if (l->id == id)
            return l->position;
    return SWVP_NO_POSITION;
}

// Counts the nodes left in the fix-up list, which shows whether a second fix-up replaced an
// earlier one or a deletion dropped one.
size_t FixupCount(const SWVP_CODE_BUFFER& b) {
    size_t n = 0;
    for (const SWVP_FIXUP_NODE* f = b.fixups; f; f = f->next)
        ++n;
    return n;
}

// Random mixes of forward and backward branches of every kind over filler, with labels placed more than
// once; every decoded branch must land where its label finally sits.
TEST_F(SwvpEncoderLabels, RandomBranchesLandOnTheirLabels) {
    // Every case is built and finalised first, then all are decoded by one objdump run.
    struct Built {
        uint32_t options;
        uint32_t seed;
        Bytes code;
        std::vector<uint32_t> targets; // where each branch's label finally sits, in emission order
    };
    std::vector<Built> cases;
    for (uint32_t options : {0u, kShorten}) {
        for (uint32_t seed = 1; seed <= 40; ++seed) {
            SCOPED_TRACE(::testing::Message() << "options " << options << " seed " << seed);
            // The generator is seeded with the loop's number, so a failing case can be repeated
            // from the options and seed in its trace.
            std::mt19937 rng(seed);
            SWVP_CODE_BUFFER b;
            std::vector<uint32_t> labels;
            for (int i = 0; i < 12; ++i)
                labels.push_back(SwvpNewLabel(&b));
            std::vector<uint32_t> placed(labels.size(), 0);
            std::vector<uint32_t> branchLabels; // label of each branch, in emission order
            const int steps = 60 + static_cast<int>(rng() % 60);
            for (int s = 0; s < steps; ++s) {
                uint32_t which = rng() % labels.size();
                // Six outcomes are drawn but only four have a case of their own; 4 and 5 both fall
                // to the filler, which adds 0 to 89 bytes. That spreads branch distances to both
                // sides of the short form's reach.
                switch (rng() % 6) {
                    case 0:
                        SwvpEmitJmpLabel(&b, 0xE9, labels[which]);
                        branchLabels.push_back(labels[which]);
                        break;
                    case 1:
                        // The low four bits run through all sixteen conditions. That includes
                        // 0x0F87, JA, which keeps its long form even when the label is near.
                        SwvpEmitJccLabel(&b, static_cast<uint16_t>(0x0F80 + rng() % 16), labels[which]);
                        branchLabels.push_back(labels[which]);
                        break;
                    case 2:
                        SwvpEmitCallLabel(&b, labels[which]);
                        branchLabels.push_back(labels[which]);
                        break;
                    case 3:
                        SwvpPlaceLabel(&b, labels[which]);
                        placed[which] = 1;
                        break;
                    default:
                        Filler(&b, rng() % 90);
                        break;
                }
            }
            // Labels the random steps did not reach are placed at the end of the code, because a
            // branch to an unplaced label would make finalisation return 0.
            for (size_t i = 0; i < labels.size(); ++i)
                if (!placed[i])
                    SwvpPlaceLabel(&b, labels[i]);
            const uint32_t before = SwvpCodeSize(&b);
            ASSERT_EQ(SwvpFinalizeCode(&b, options), 1u);
            // Without the option, finalisation only fills in displacements, so the size must not
            // change.
            if (!options) {
                EXPECT_EQ(SwvpCodeSize(&b), before);
            }
            Built built{options, seed, Bytes(b.start, b.start + SwvpCodeSize(&b)), {}};
            // The positions are read after finalisation, because shortening moves labels, and
            // while the buffer that owns the label list still exists. A label placed more than
            // once counts with its last position.
            for (uint32_t label : branchLabels)
                built.targets.push_back(LabelPosition(b, label));
            cases.push_back(std::move(built));
        }
    }
    std::vector<Bytes> pieces;
    for (const Built& c : cases)
        pieces.push_back(c.code);
    const auto listings = orx_test::DisassembleEach(pieces);
    ASSERT_EQ(listings.size(), cases.size());
    for (size_t n = 0; n < cases.size(); ++n) {
        const Built& c = cases[n];
        SCOPED_TRACE(::testing::Message() << "options " << c.options << " seed " << c.seed);
        const auto& code = listings[n];
        ASSERT_FALSE(code.empty());
        // Counts the branches met so far. Finalisation changes the length of branches but not
        // their order, so the k-th decoded branch belongs to the k-th recorded target.
        size_t k = 0;
        uint32_t end = 0;
        for (const auto& ins : code) {
            end = ins.offset + ins.length;
            int64_t target = orx_test::BranchTarget(ins);
            // A negative target marks an instruction that is not a branch, such as the filler's
            // NOPs.
            if (target < 0)
                continue;
            ASSERT_LT(k, c.targets.size()) << ins.text;
            EXPECT_EQ(target, c.targets[k]) << "branch " << k << ": " << ins.text;
            if (ins.mnemonic == "call") {
                EXPECT_EQ(ins.length, 5u);
            }
            if (!c.options) {
                EXPECT_GE(ins.length, 5u) << "nothing is shortened without the option";
            }
            ++k;
        }
        // Without this check, branches missing from the end of the listing would go unnoticed,
        // since the loop compares only those it finds.
        EXPECT_EQ(k, c.targets.size());
        EXPECT_EQ(end, c.code.size()) << "the listing covers the whole code";
    }
}

// The long JE takes 6 bytes and the short one 2, so 6 + 100 bytes become 102. The displacement
// counts from the end of the jump, which leaves exactly the 100 filler bytes.
TEST_F(SwvpEncoderLabels, ForwardConditionalOver100BytesBecomesShort) {
    SWVP_CODE_BUFFER b;
    uint32_t label = SwvpNewLabel(&b);
    SwvpEmitJccLabel(&b, 0x0F84, label);
    Filler(&b, 100);
    SwvpPlaceLabel(&b, label);
    ASSERT_EQ(SwvpFinalizeCode(&b, kShorten), 1u);
    ASSERT_EQ(SwvpCodeSize(&b), 102u);
    EXPECT_EQ(b.start[0], 0x74);
    EXPECT_EQ(b.start[1], 100);
    EXPECT_EQ(LabelPosition(b, label), 102u);
}

TEST_F(SwvpEncoderLabels, OptionClearKeepsLongForms) {
    SWVP_CODE_BUFFER b;
    uint32_t label = SwvpNewLabel(&b);
    SwvpEmitJccLabel(&b, 0x0F84, label);
    SwvpEmitJmpLabel(&b, 0xE9, label);
    Filler(&b, 10);
    SwvpPlaceLabel(&b, label);
    // Every option bit except the shortening one is set, so no other option may trigger it. The
    // label is at 21: the JE ends at 6 and stores 15, the JMP ends at 11 and stores 10.
    ASSERT_EQ(SwvpFinalizeCode(&b, ~kShorten), 1u);
    EXPECT_EQ(Hex(Bytes(b.start, b.start + 11)), Hex({0x0F, 0x84, 15, 0, 0, 0, 0xE9, 10, 0, 0, 0}));
}

// Both branches are well within short reach. The label is at 15, so JA, ending at 6, stores 9 and
// the call, ending at 11, stores 4, each in a full four-byte field.
TEST_F(SwvpEncoderLabels, JaAndCallStayLong) {
    SWVP_CODE_BUFFER b;
    uint32_t label = SwvpNewLabel(&b);
    SwvpEmitJccLabel(&b, 0x0F87, label);
    SwvpEmitCallLabel(&b, label);
    Filler(&b, 4);
    SwvpPlaceLabel(&b, label);
    ASSERT_EQ(SwvpFinalizeCode(&b, kShorten), 1u);
    EXPECT_EQ(Hex(Code(b)), Hex({0x0F, 0x87, 9, 0, 0, 0, 0xE8, 4, 0, 0, 0, 0x90, 0x90, 0x90, 0x90}));
}

// Shortening a jump moves everything behind it back: labels, later fix-ups and their displacements.
TEST_F(SwvpEncoderLabels, CodeBehindAShortenedJumpMovesBack) {
    struct Case {
        const char* name;
        bool conditional;
        // Bytes the short form gives back: a conditional jump goes from 6 to 2, an unconditional
        // one from 5 to 2.
        uint32_t saved;
    };
    for (const Case& c : {Case{"jcc", true, 4}, Case{"jmp", false, 3}}) {
        SCOPED_TRACE(c.name);
        SWVP_CODE_BUFFER b;
        uint32_t near = SwvpNewLabel(&b);
        uint32_t back = SwvpNewLabel(&b);
        uint32_t far = SwvpNewLabel(&b);
        Filler(&b, 3);
        SwvpPlaceLabel(&b, back);
        if (c.conditional)
            SwvpEmitJccLabel(&b, 0x0F85, near);
        else
            SwvpEmitJmpLabel(&b, 0xE9, near);
        Filler(&b, 20);
        SwvpPlaceLabel(&b, near);
        Filler(&b, 2);
        SwvpEmitCallLabel(&b, far);         // never shortened, but its field moves
        SwvpEmitJccLabel(&b, 0x0F87, back); // JA: stays long
        Filler(&b, 300);
        SwvpPlaceLabel(&b, far);
        // The positions have to be noted before finalisation, which changes them in the label
        // nodes themselves. With the conditional jump, near goes from 29 to 25 and far from 342 to
        // 338.
        const uint32_t nearBefore = LabelPosition(b, near);
        const uint32_t farBefore = LabelPosition(b, far);
        const uint32_t sizeBefore = SwvpCodeSize(&b);
        ASSERT_EQ(SwvpFinalizeCode(&b, kShorten), 1u);
        EXPECT_EQ(LabelPosition(b, near), nearBefore - c.saved);
        EXPECT_EQ(LabelPosition(b, far), farBefore - c.saved);
        // This label lies in front of the shortened jump, so it has to stay where it was.
        EXPECT_EQ(LabelPosition(b, back), 3u);
        EXPECT_EQ(SwvpCodeSize(&b), sizeBefore - c.saved);
        auto code = orx_test::Disassemble(b.start, SwvpCodeSize(&b));
        std::vector<int64_t> targets;
        for (const auto& ins : code)
            if (orx_test::BranchTarget(ins) >= 0)
                targets.push_back(orx_test::BranchTarget(ins));
        // In code order the targets are those of the shortened jump, the call and the JA. The last
        // two were emitted behind the removed bytes, so correct targets mean their displacements
        // were worked out from the moved positions.
        ASSERT_EQ(targets.size(), 3u);
        EXPECT_EQ(targets[0], LabelPosition(b, near));
        EXPECT_EQ(targets[1], LabelPosition(b, far));
        EXPECT_EQ(targets[2], 3);
    }
}

// The conditional jump starts at 120 and ends at 122 once short, so its displacement back to 0 is
// -122. The second jump then starts at 322; even its short form would need -324, past the limit of
// -128, so it stays long, ends at 327 and stores -327.
TEST_F(SwvpEncoderLabels, BackwardJumpsShortenWithinReach) {
    SWVP_CODE_BUFFER b;
    uint32_t top = SwvpNewLabel(&b);
    SwvpPlaceLabel(&b, top);
    Filler(&b, 120);
    SwvpEmitJccLabel(&b, 0x0F8C, top); // reach -122 as a short jump
    Filler(&b, 200);
    SwvpEmitJmpLabel(&b, 0xE9, top); // too far
    ASSERT_EQ(SwvpFinalizeCode(&b, kShorten), 1u);
    EXPECT_EQ(b.start[120], 0x7C);
    EXPECT_EQ(static_cast<int8_t>(b.start[121]), -122);
    EXPECT_EQ(b.start[322], 0xE9);
    int32_t rel;
    std::memcpy(&rel, b.start + 323, 4);
    EXPECT_EQ(rel, -327);
}

// Fix-ups are identified by the position of their field, here 1 for both jumps. The second label
// ends up at 12 and the first at 17, while the jump ends at 5: a result of 7 shows the new target
// was used, and the old one would have given 12.
TEST_F(SwvpEncoderLabels, SecondFixupAtTheSameFieldReplacesTheFirst) {
    SWVP_CODE_BUFFER b;
    uint32_t first = SwvpNewLabel(&b);
    uint32_t second = SwvpNewLabel(&b);
    SwvpEmitJmpLabel(&b, 0xE9, first);
    b.cursor = b.start; // re-emit over the same bytes
    SwvpEmitJmpLabel(&b, 0xE9, second);
    EXPECT_EQ(FixupCount(b), 1u);
    Filler(&b, 7);
    SwvpPlaceLabel(&b, second);
    Filler(&b, 5);
    SwvpPlaceLabel(&b, first);
    ASSERT_EQ(SwvpFinalizeCode(&b, 0), 1u);
    int32_t rel;
    std::memcpy(&rel, b.start + 1, 4);
    EXPECT_EQ(rel, 7);
}

// The jump is emitted while its label is still at 0 and the label then moves to 8. Targets are
// looked up at finalisation, so the displacement is 8 - 5 = 3; the first position would have given
// -5.
TEST_F(SwvpEncoderLabels, ReplacingALabelMovesItsTarget) {
    SWVP_CODE_BUFFER b;
    uint32_t label = SwvpNewLabel(&b);
    SwvpPlaceLabel(&b, label);
    SwvpEmitJmpLabel(&b, 0xE9, label);
    Filler(&b, 3);
    SwvpPlaceLabel(&b, label);
    ASSERT_EQ(SwvpFinalizeCode(&b, 0), 1u);
    int32_t rel;
    std::memcpy(&rel, b.start + 1, 4);
    EXPECT_EQ(rel, 3);
}

// Counts the nodes carrying one id. LabelPosition stops at the first match and would not reveal a
// duplicate left behind by a second placement.
size_t LabelCount(const SWVP_CODE_BUFFER& b, uint32_t id) {
    size_t n = 0;
    for (const SWVP_LABEL_NODE* l = b.labels; l; l = l->next)
        n += l->id == id;
    return n;
}

// Replacement still finds the earlier node once positions have moved down, for labels placed out of id order
// and for the largest id.
TEST_F(SwvpEncoderLabels, ReplacementsAreFoundAfterMovesAndAtTheLargestId) {
    SWVP_CODE_BUFFER b;
    const uint32_t early = SwvpNewLabel(&b), late = SwvpNewLabel(&b);
    Filler(&b, 6);
    SwvpEmitJmpLabel(&b, 0xE9, late); // field 7
    Filler(&b, 4);
    SwvpDeleteBytes(&b, 0, 4); // the field moves to 3
    b.cursor = b.start + 2;    // re-emit the jump over its own bytes: same field 3
    SwvpEmitJmpLabel(&b, 0xE9, early);
    // One fix-up left means the lookup used the moved field, 3, and not the 7 it had when it was
    // first recorded.
    EXPECT_EQ(FixupCount(b), 1u);
    EXPECT_EQ(b.fixups->target, early);

    // The cursor is at 7 after the repeated jump. Both labels are placed there, then again at 9
    // after two filler bytes, so the position 9 below can only come from the second placement.
    SwvpPlaceLabel(&b, late);
    SwvpPlaceLabel(&b, early); // below the larger id placed first
    Filler(&b, 2);
    SwvpPlaceLabel(&b, late);
    SwvpPlaceLabel(&b, early);
    EXPECT_EQ(LabelCount(b, late), 1u);
    EXPECT_EQ(LabelCount(b, early), 1u);
    EXPECT_EQ(LabelPosition(b, early), 9u);

    // This id is not handed out by SwvpNewLabel; it is used directly to try the top of the 32-bit
    // range.
    const uint32_t largest = 0xFFFFFFFFu;
    SwvpPlaceLabel(&b, largest);
    Filler(&b, 1);
    SwvpPlaceLabel(&b, largest);
    EXPECT_EQ(LabelCount(b, largest), 1u);
    EXPECT_EQ(LabelPosition(b, largest), 10u);
}

// A jump to a label with no position cannot be resolved: finalisation returns 0 and the code
// pointer stays null, so the unfilled displacement is not handed out.
TEST_F(SwvpEncoderLabels, UnplacedLabelLeavesTheCodeUnfinalised) {
    SWVP_CODE_BUFFER b;
    SwvpEmitJmpLabel(&b, 0xE9, SwvpNewLabel(&b));
    EXPECT_EQ(SwvpFinalizeCode(&b, kShorten), 0u);
    EXPECT_EQ(SwvpCodePointer(&b), nullptr);
}

TEST_F(SwvpEncoderLabels, DeleteBytesMovesAndDropsPositions) {
    SWVP_CODE_BUFFER b;
    uint32_t early = SwvpNewLabel(&b);
    uint32_t late = SwvpNewLabel(&b);
    SwvpPlaceLabel(&b, early);
    Filler(&b, 4);
    SwvpEmitJmpLabel(&b, 0xE9, late);  // field 5..8, removed with the cut
    SwvpEmitJmpLabel(&b, 0xE9, early); // field 10, moves back
    SwvpPlaceLabel(&b, late);
    // The end of the range is exclusive: bytes 4 to 8, the whole first jump, are removed. The
    // second jump's start goes from 9 to 4 and its field from 10 to 5, the late label from 14 to
    // 9, and the early label at 0 stays.
    SwvpDeleteBytes(&b, 4, 9);
    EXPECT_EQ(FixupCount(b), 1u);
    EXPECT_EQ(b.fixups->field, 5u);
    EXPECT_EQ(b.fixups->start, 4u);
    EXPECT_EQ(LabelPosition(b, late), 9u);
    EXPECT_EQ(LabelPosition(b, early), 0u);
    EXPECT_EQ(SwvpCodeSize(&b), 9u);
    EXPECT_EQ(b.start[4], 0xE9);
}

// ---- shortening against the one-at-a-time form

// The shortening as it was first written, kept as the reference: walk the fix-ups, shorten the first jump that
// fits, delete its spare bytes, and start the walk again from the head; store every field once nothing more
// fits.
uint32_t FinalizeShorteningOneAtATime(SWVP_CODE_BUFFER* b, uint32_t options) {
    if (b->overflow)
        return 0;
    // The last node of an id, as the finalisation's table keeps it. The walk below moves label positions but
    // adds or removes no label node, so the nodes are looked up once.
    std::unordered_map<uintptr_t, const SWVP_LABEL_NODE*> lastOfId;
    // Later nodes overwrite earlier ones in the map, which leaves the last node of each id.
    for (const SWVP_LABEL_NODE* l = b->labels; l; l = l->next)
        lastOfId[l->id] = l;
    auto lookup = [&](uintptr_t id) -> const SWVP_LABEL_NODE* {
        const auto it = lastOfId.find(id);
        return it == lastOfId.end() ? nullptr : it->second;
    };
    // A field can start at any byte offset, so the value is copied in bytewise and not stored
    // through an integer pointer.
    auto store = [](uint8_t* at, uint32_t value) { std::memcpy(at, &value, 4); };
    uint32_t result = 1;
    const bool shorten = (options & SWVP_OPTION_SHORTEN_JUMPS) != 0;
    SWVP_FIXUP_NODE* f = b->fixups;
    while (f) {
        // An absolute fix-up holds the address itself as its target; it needs no label and does
        // not depend on where the code finally sits.
        if (!f->relative) {
            store(b->start + f->field, static_cast<uint32_t>(f->target));
            f = f->next;
            continue;
        }
        const SWVP_LABEL_NODE* label = lookup(f->target);
        // A missing label fails the whole result, but the walk goes on, so the other jumps are
        // still shortened and their fields filled. The comparison test checks that state too.
        if (!label) {
            result = 0;
            f = f->next;
            continue;
        }
        // Signed 64-bit arithmetic is needed because a backward label lies below the field and the
        // difference is negative.
        const int64_t distance = static_cast<int64_t>(label->position) - static_cast<int64_t>(f->field);
        // The reach is judged with the long form's bytes still in place. For a JE over 100 bytes
        // the label is at 106 and the field at 2, so 103 is tested; after the cut they are at 102
        // and 1, and 100 is stored. A forward jump therefore has to fit with a few bytes to spare.
        // The shortened flag stops a jump from being cut twice.
        if (shorten && !f->shortened && distance - 1 >= -128 && distance - 1 <= 127) {
            uint8_t* insn = b->start + f->start;
            // The second byte of a long conditional jump is 0x80 to 0x8F, and subtracting 0x10
            // gives the short opcode, for example 0x84 to 0x74. JA, 0x87, is left out and keeps
            // its long form.
            if (f->type == SWVP_JUMP_CONDITIONAL && insn[1] >= 0x80 && insn[1] <= 0x8F && insn[1] != 0x87) {
                insn[0] = static_cast<uint8_t>(insn[1] - 0x10);
                insn[1] = static_cast<uint8_t>(static_cast<int8_t>(distance - 1));
                f->shortened = 1;
                // The short form has one opcode byte where the long one has two, so the field
                // moves to start + 1. This comes before the cut, which begins at start + 2,
                // because a fix-up whose field lies inside deleted bytes is dropped.
                f->field -= 1;
                SwvpDeleteBytes(b, f->start + 2, f->start + 6);
                // The cut moved what lies behind it, so displacements already stored may be stale
                // and jumps that were too far may now fit. Starting over handles both. The walk
                // ends because each restart marks one more jump as shortened.
                f = b->fixups;
                continue;
            }
            // Both forms of JMP have a single opcode byte, so the field stays at start + 1 and
            // only three bytes go. The displacement byte is written on the restarted walk, through
            // the branch for shortened jumps.
            if (f->type == SWVP_JUMP_UNCONDITIONAL) {
                insn[0] = 0xEB;
                f->shortened = 1;
                SwvpDeleteBytes(b, f->start + 2, f->start + 5);
                f = b->fixups;
                continue;
            }
        }
        // A displacement counts from the end of the instruction, which is where the field ends:
        // one byte past its start in the short form, four in the long form. Calls and jumps out of
        // reach take the second path.
        if (f->shortened)
            b->start[f->field] = static_cast<uint8_t>(static_cast<int8_t>(distance - 1));
        else
            store(b->start + f->field, static_cast<uint32_t>(static_cast<int32_t>(distance - 4)));
        f = f->next;
    }
    // The buffer counts as finalised only when every relative fix-up found its label.
    if (result)
        b->finalised = 1;
    return result;
}

// A generated program of many jumps forward and backward whose distances sit around the reach of the short
// form: labels every few bytes, each jump aimed at a label a few places away, runs of jumps to one label
// (shortening one brings the next within reach), JA and calls that stay long, absolute calls, a frame whose
// size is set at the end, labels placed twice, and sometimes a label never placed.
void EmitBoundaryProgram(SWVP_CODE_BUFFER* b, uint32_t seed, uint32_t jumps) {
    // All choices come from this one generator, so equal seed and jump count give equal programs.
    // The comparison test depends on that, since it builds the program twice, once for each
    // finalisation.
    std::mt19937 rng(seed);
    std::vector<uint32_t> labels;
    for (uint32_t i = 0; i < jumps / 2 + 2; ++i)
        labels.push_back(SwvpNewLabel(b));
    const uint32_t span = 8 + rng() % 24; // how many labels away a jump reaches
    uint32_t nextPlace = 0;
    const bool framed = rng() % 2 == 0;
    if (framed)
        SwvpBeginFrame(b);
    auto pickLabel = [&]() {
        // Picks a label within span places of the next one to be placed and clamps it to the list.
        // With nextPlace 3 and span 8 the range -5 to 11 becomes 0 to 11. Indices below nextPlace
        // are already placed and give backward jumps, the others forward ones.
        int64_t at = static_cast<int64_t>(nextPlace) + static_cast<int64_t>(rng() % (2 * span + 1)) - span;
        if (at < 0)
            at = 0;
        if (at >= static_cast<int64_t>(labels.size()))
            at = static_cast<int64_t>(labels.size()) - 1;
        return labels[static_cast<size_t>(at)];
    };
    // The count is advanced inside the cases, and only for jumps; calls and filler do not count. A
    // run of 2 to 9 jumps can carry the total past the requested number.
    for (uint32_t emitted = 0; emitted < jumps;) {
        switch (rng() % 10) {
            case 0:
            case 1:
            case 2:
                SwvpEmitJmpLabel(b, 0xE9, pickLabel());
                ++emitted;
                break;
            case 3:
            case 4:
            case 5:
                SwvpEmitJccLabel(b, static_cast<uint16_t>(0x0F80 + rng() % 16), pickLabel());
                ++emitted;
                break;
            case 6: { // a run of jumps to one label
                const uint32_t target = pickLabel();
                for (uint32_t k = 0, n = 2 + rng() % 8; k < n; ++k, ++emitted) {
                    if (rng() % 2)
                        SwvpEmitJccLabel(b, 0x0F84, target);
                    else
                        SwvpEmitJmpLabel(b, 0xE9, target);
                }
                break;
            }
            case 7:
                if (rng() % 4 == 0)
                    SwvpEmitCallAbs(b, reinterpret_cast<const void*>(static_cast<uintptr_t>(0x1000 + rng() % 0x1000)));
                else
                    SwvpEmitCallLabel(b, pickLabel());
                break;
            default:
                Filler(b, rng() % 14);
                break;
        }
        // Labels are placed in index order, on average one every three steps, which is what ties a
        // distance in label numbers to a distance in bytes.
        if (nextPlace < labels.size() && rng() % 3 == 0)
            SwvpPlaceLabel(b, labels[nextPlace++]);
        if (nextPlace > 0 && rng() % 97 == 0)
            SwvpPlaceLabel(b, labels[rng() % nextPlace]); // placed again: the label moves here
    }
    // About one program in eight omits its last label. Finalisation fails for such a program only
    // if some branch aims at that label.
    const bool leaveOneUnplaced = rng() % 8 == 0;
    while (nextPlace < labels.size() - (leaveOneUnplaced ? 1 : 0)) {
        Filler(b, rng() % 6);
        SwvpPlaceLabel(b, labels[nextPlace++]);
    }
    if (framed) {
        // The size is 0, 16 or 32. With zero, the frame's SUB and ADD are removed when the frame
        // ends, so positions recorded earlier have already moved once before any shortening.
        SwvpSetFrameSize(b, 16 * (rng() % 3));
        SwvpEndFrame(b);
    }
}

// Everything finalisation may change, copied into plain values so that two buffers can be compared
// with ==. The label and fix-up lists keep their order, so a difference in order also counts as a
// difference.
struct FinalisedState {
    uint32_t result;
    Bytes code;
    std::vector<std::pair<uint32_t, uint32_t>> labels; // id, position
    std::vector<std::array<uint32_t, 4>> fixups;       // field, start, type, shortened
    std::array<uint32_t, 5> frame;
};

// Runs either finalisation through the same signature and takes the snapshot afterwards. It is
// taken even when the result is 0, so the two forms also have to agree on the state they leave
// after a failure.
FinalisedState Finalise(SWVP_CODE_BUFFER* b, uint32_t (*finalise)(SWVP_CODE_BUFFER*, uint32_t)) {
    FinalisedState s{};
    s.result = finalise(b, kShorten);
    s.code = Code(*b);
    for (const SWVP_LABEL_NODE* l = b->labels; l; l = l->next)
        s.labels.emplace_back(l->id, l->position);
    for (const SWVP_FIXUP_NODE* f = b->fixups; f; f = f->next)
        s.fixups.push_back({f->field, f->start, f->type, f->shortened});
    s.frame = {b->frame.immediate, b->frame.reserveBegin, b->frame.reserveEnd, b->frame.releaseBegin,
               b->frame.releaseEnd};
    return s;
}

TEST_F(SwvpEncoderLabels, ShorteningEqualsTheOneAtATimeFormAtTheReachBoundary) {
    uint32_t shortAtTheEdge = 0, longJustBeyond = 0, shortened = 0, unfinalised = 0;
    for (uint32_t seed = 1; seed <= 120; ++seed) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        // Every third seed builds a long program of 600 jumps; the others ask for 60 to 149.
        const uint32_t jumps = seed % 3 == 0 ? 600 : 60 + seed % 90;
        SWVP_CODE_BUFFER reference;
        SWVP_CODE_BUFFER b;
        EmitBoundaryProgram(&reference, seed, jumps);
        EmitBoundaryProgram(&b, seed, jumps);
        // If the two inputs differed, a mismatch further down would say nothing about the
        // finalisation, so the test stops here.
        ASSERT_EQ(Code(reference), Code(b)) << "the generator repeats itself";
        const FinalisedState want = Finalise(&reference, FinalizeShorteningOneAtATime);
        const FinalisedState got = Finalise(&b, SwvpFinalizeCode);
        EXPECT_EQ(got.result, want.result);
        ASSERT_TRUE(got.code == want.code) << "got\n" << Hex(got.code) << "\nwant\n" << Hex(want.code);
        EXPECT_EQ(got.labels, want.labels);
        EXPECT_EQ(got.fixups, want.fixups);
        EXPECT_EQ(got.frame, want.frame);
        unfinalised += want.result == 0;
        // How near the reach the cases come: short displacements at the edge, long ones just beyond it.
        for (const SWVP_FIXUP_NODE* f = reference.fixups; f; f = f->next) {
            // Absolute fix-ups and calls have no short form and would distort the counts.
            if (!f->relative || f->type == SWVP_JUMP_CALL)
                continue;
            if (f->shortened) {
                ++shortened;
                const int8_t d = static_cast<int8_t>(reference.start[f->field]);
                shortAtTheEdge += d >= 120 || d <= -120;
            } else {
                int32_t d;
                std::memcpy(&d, reference.start + f->field, 4);
                // The long form stores distance - 4 while the reach test uses distance - 1, hence
                // the 3. A stored 125 means 128 was tested, one more than the short form allows.
                const int32_t shortForm = d + 3; // as measured from the long form's field, less one
                longJustBeyond += (shortForm >= 128 && shortForm <= 136) || (shortForm >= -136 && shortForm <= -129);
            }
        }
    }
    // These minimums guard the test itself: should the generator stop producing distances on both
    // sides of the limit, or programs that cannot be finalised, the comparison above would pass
    // without having tried them.
    EXPECT_GT(shortened, 1000u);
    EXPECT_GT(shortAtTheEdge, 20u);
    EXPECT_GT(longJustBeyond, 20u);
    EXPECT_GT(unfinalised, 0u);
}

// ---- frames

TEST_F(SwvpEncoderFrames, AlignedFrameOfSizeZeroLosesItsSubAndJumpsStillLand) {
    SWVP_CODE_BUFFER b;
    uint32_t top = SwvpNewLabel(&b);
    uint32_t done = SwvpNewLabel(&b);
    SwvpPlaceLabel(&b, top);
    SwvpEmitJccLabel(&b, 0x0F84, done); // jumps across the SUB that will disappear
    // No size is set for this frame, so it stays zero, and the six-byte SUB is taken out again
    // when the frame ends.
    SwvpBeginAlignedFrame(&b, 4936, SWVP_EBX);
    Filler(&b, 2);
    SwvpEmitJmpLabel(&b, 0xE9, top);
    SwvpEndAlignedFrame(&b);
    SwvpPlaceLabel(&b, done);
    // Options 0 rules out shortening, so the SUB is the only thing that moves code. The JE ends at
    // 6 and the last label is at 31, giving 25; the JMP ends at 25 and goes back to 0, giving -25,
    // or E7 FF FF FF.
    ASSERT_EQ(SwvpFinalizeCode(&b, 0), 1u);
    // JE, MOV [EBX+4936],ESP, AND ESP,-32, 2 x NOP, JMP, MOV ESP,[EBX+4936]
    Bytes expected = {0x0F, 0x84, 25,   0,    0,    0,    0x89, 0xA3, 0x48, 0x13, 0,    0,    0x81, 0xE4, 0xE0, 0xFF,
                      0xFF, 0xFF, 0x90, 0x90, 0xE9, 0xE7, 0xFF, 0xFF, 0xFF, 0x8B, 0xA3, 0x48, 0x13, 0,    0};
    EXPECT_EQ(Hex(Code(b)), Hex(expected));
    auto code = orx_test::Disassemble(b.start, SwvpCodeSize(&b));
    ASSERT_EQ(code.size(), 7u);
    EXPECT_EQ(orx_test::BranchTarget(code[0]), 31);
    EXPECT_EQ(orx_test::BranchTarget(code[5]), 0);
    EXPECT_EQ(code[6].text, "mov esp,DWORD PTR [ebx+0x1348]");
}

TEST_F(SwvpEncoderFrames, NonzeroFramesPatchTheirSizes) {
    {
        SWVP_CODE_BUFFER b;
        SwvpBeginAlignedFrame(&b, 0, SWVP_EBP);
        // The 48 requested come out as 64, the next multiple of 32, so ESP keeps the alignment the
        // AND gave it. The closing MOV restores ESP from EBP and needs no size.
        SwvpSetFrameSize(&b, 48);
        SwvpEndAlignedFrame(&b);
        // MOV EBP,ESP; AND ESP,-32; SUB ESP,64; MOV ESP,EBP
        EXPECT_EQ(Hex(Code(b)),
                  Hex({0x8B, 0xEC, 0x81, 0xE4, 0xE0, 0xFF, 0xFF, 0xFF, 0x81, 0xEC, 64, 0, 0, 0, 0x8B, 0xE5}));
    }
    {
        SWVP_CODE_BUFFER b;
        SwvpBeginFrame(&b);
        SwvpEmitPush(&b, SWVP_EDX);
        // The size is set after the SUB has been emitted and is patched back into it. The
        // requested 32 becomes 60, and the same value has to appear in SUB and ADD, or ESP would
        // not return to where it was.
        SwvpSetFrameSize(&b, 32);
        SwvpEndFrame(&b);
        EXPECT_EQ(Hex(Code(b)), Hex({0x81, 0xEC, 60, 0, 0, 0, 0x52, 0x81, 0xC4, 60, 0, 0, 0}));
        auto code = orx_test::Disassemble(b.start, SwvpCodeSize(&b));
        ASSERT_EQ(code.size(), 3u);
        EXPECT_EQ(code[0].text, "sub esp,0x3c");
        EXPECT_EQ(code[2].text, "add esp,0x3c");
    }
}

// No size is set, so both six-byte instructions vanish and only the PUSH remains between the jump
// and its label: the JMP ends at 5, the label is at 6 and the displacement is 1.
TEST_F(SwvpEncoderFrames, ZeroFrameRemovesSubAndAdd) {
    SWVP_CODE_BUFFER b;
    uint32_t label = SwvpNewLabel(&b);
    SwvpEmitJmpLabel(&b, 0xE9, label);
    SwvpBeginFrame(&b);
    SwvpEmitPush(&b, SWVP_EDX);
    SwvpEndFrame(&b);
    SwvpPlaceLabel(&b, label);
    SwvpEmitPop(&b, SWVP_EDX);
    ASSERT_EQ(SwvpFinalizeCode(&b, 0), 1u);
    EXPECT_EQ(Hex(Code(b)), Hex({0xE9, 1, 0, 0, 0, 0x52, 0x5A}));
}

// ---- growth and overflow

TEST_F(SwvpEncoderBuffer, GrowsPast8192AndKeepsTheBytes) {
    SWVP_CODE_BUFFER b;
    EXPECT_EQ(b.capacity, 8192u);
    // Multiplying by 7 gives neighbouring bytes different values, so bytes lost or shifted while
    // the block is moved show up in the comparison below.
    for (uint32_t i = 0; i < 9000; ++i)
        SwvpEmitByteChecked(&b, static_cast<uint8_t>(i * 7));
    // One growth step of 4096 on top of 8192 is enough for 9000 bytes.
    EXPECT_EQ(b.capacity, 12288u);
    EXPECT_FALSE(SwvpIsOverflowed(&b));
    ASSERT_EQ(SwvpCodeSize(&b), 9000u);
    for (uint32_t i = 0; i < 9000; ++i)
        ASSERT_EQ(b.start[i], static_cast<uint8_t>(i * 7)) << i;
    // EnsureRoom grows by the request rounded up to 4 KB.
    SwvpEnsureRoom(&b, 5000);
    EXPECT_EQ(b.capacity, 12288u + 8192u);
}

// A failed growth, on whichever heap the switch selects, leaves the buffer overflowed: the cursor is back
// at the start, finalisation resolves nothing, and only SwvpResetOverflow clears the state.
TEST_F(SwvpEncoderBuffer, FailedGrowthLeavesOverflowSet) {
    for (uint32_t heapSwitch : {0u, 1u}) {
        SCOPED_TRACE(heapSwitch ? "standard heap" : "private heap");
        // The switch is global, so it is put back at the end of each pass. The inner block makes
        // sure the buffer is destroyed first, while the heap it was created with is still
        // selected.
        SwvpAllocSwitch = heapSwitch;
        {
            SWVP_CODE_BUFFER b;
            ASSERT_FALSE(SwvpIsOverflowed(&b));
            // The label and its jump could be resolved without trouble, so the 0 from finalisation
            // below can only come from the overflow.
            uint32_t label = SwvpNewLabel(&b);
            SwvpEmitJmpLabel(&b, 0xE9, label);
            SwvpPlaceLabel(&b, label);
            // The failure is armed after construction and after the jump was recorded, so the
            // allocation it hits is the growth and not an earlier one.
            if (heapSwitch)
                plat::win32::CrtFailNth(1);
            else
                plat::win32::HeapFailNth(1);
            for (uint32_t i = 0; i < 8200; ++i)
                SwvpEmitByteChecked(&b, 0x90);
            EXPECT_TRUE(SwvpIsOverflowed(&b));
            EXPECT_EQ(b.capacity, 8192u);
            EXPECT_LT(SwvpCodeSize(&b), 8192u) << "the cursor went back to the start";
            // One byte fits easily at the rewound cursor, yet a write that succeeds must not hide
            // the bytes lost before it.
            SwvpEmitPush(&b, SWVP_EAX);
            EXPECT_TRUE(SwvpIsOverflowed(&b)) << "overflow stays until it is reset";
            EXPECT_EQ(SwvpFinalizeCode(&b, kShorten), 0u);
            EXPECT_EQ(SwvpCodePointer(&b), nullptr);
            SwvpResetOverflow(&b);
            EXPECT_FALSE(SwvpIsOverflowed(&b));
            EXPECT_EQ(SwvpCodeSize(&b), 0u);
        }
        SwvpAllocSwitch = 0;
    }
}

// A failed construction works in the fallback area inside the object, which is never handed to a heap.
TEST_F(SwvpEncoderBuffer, FailedConstructionUsesTheFallbackArea) {
    for (uint32_t heapSwitch : {0u, 1u}) {
        SCOPED_TRACE(heapSwitch ? "standard heap" : "private heap");
        SwvpAllocSwitch = heapSwitch;
        {
            // Armed before the buffer exists, so it is the constructor's own allocation that
            // fails.
            if (heapSwitch)
                plat::win32::CrtFailNth(1);
            else
                plat::win32::HeapFailNth(1);
            SWVP_CODE_BUFFER b;
            EXPECT_EQ(b.start, b.fallback);
            EXPECT_TRUE(SwvpIsOverflowed(&b));
            // The failed construction leaves the overflow set. After the reset the buffer takes
            // short code like any other, only inside the object.
            SwvpResetOverflow(&b);
            SwvpEmitMovImm32(&b, SWVP_EAX, 0x01020304);
            EXPECT_EQ(Hex(Code(b)), Hex({0xB8, 4, 3, 2, 1}));
        }
        {
            // One failure is armed and the constructor uses it up, so the growth that follows gets
            // its heap block.
            if (heapSwitch)
                plat::win32::CrtFailNth(1);
            else
                plat::win32::HeapFailNth(1);
            SWVP_CODE_BUFFER b;
            SwvpResetOverflow(&b);
            for (uint32_t i = 0; i < 8200; ++i)
                SwvpEmitByteChecked(&b, static_cast<uint8_t>(i));
            EXPECT_NE(b.start, b.fallback) << "growth leaves the fallback area for a heap block";
            EXPECT_FALSE(SwvpIsOverflowed(&b));
            // The last index holds 8199 modulo 256, which is 7. Finding it there shows that
            // writing went on without a gap after the move to the heap block.
            EXPECT_EQ(b.start[8199], static_cast<uint8_t>(8199));
        }
        SwvpAllocSwitch = 0;
    }
}

} // namespace
