// The 8 x 8 inverse DCT of the MPEG-2 IDCT mode as a native pixel program of the 3D engine: two passes of dot
// products with the DCT basis (rows, then columns), the rounding constant added, and the results packed into the
// four colour outputs. The basis goes to the engine as 16 constants in its 24-bit float, a 17th holds the
// rounding term. Loading the program takes the pixel-shader state from the 3D context, so that state is marked
// for validation again.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "UserModeDX/video/decode_words.h"
#include "UserModeDX/video/native_ps_builders.h"
#include "UserModeDX/video/video_services.h"

namespace {

constexpr uint32_t kInstructions = IDCT_PROGRAM_INSTRUCTIONS;
constexpr uint32_t kConstants = 17;
constexpr uint32_t kReserveWords = 4 * kInstructions + 79;
constexpr uint32_t kEngineMode = 0x08822804;
constexpr uint32_t kPhaseWord = (((kInstructions - 1) << 18) & 0x3FC0000) | 0x20;
constexpr uint32_t kConstantsHeader = RegisterPacketHeader(R_002A00_PS_CONSTANT_X, 68); // 68 words from register 0x2A00

// Register codes and fields of the native instruction.
constexpr uint32_t kInput0 = 0x08;
constexpr uint32_t kTempCode = 0x10;
constexpr uint32_t kConstantCode = 0x40;
constexpr uint32_t kTempR8 = 8, kTempR9 = 9;
constexpr uint32_t kDotSecond = 0xE4007200;
constexpr uint32_t kDotThird = 0x3801C800 | 0x40000;
constexpr uint32_t kIdctAllChannels = 0x1E00;
constexpr uint32_t kResultTimes4 = 0x40000;
constexpr uint32_t kAddSecondR8 = 0xE4007218; // A = r8
constexpr uint32_t kAddThirdR9 = 0x1001C864;  // C = r9, opcode 2
constexpr uint32_t kAddThird = 0x1001C800;
constexpr uint32_t kAddSecondC16 = 0xE4007250; // A = c16
constexpr uint32_t kOp21Second = 0xE4007210;
constexpr uint32_t kOp21Third = 0xA805C800;
constexpr uint32_t kPackFirst = 0x1F10;
constexpr uint32_t kPackSecond[2] = {0xE42A7214, 0xE42E7216}; // (r4, r5) and (r6, r7)
constexpr uint32_t kPackThird[2] = {0xB005C800, 0xB805C800};  // opcodes 22 and 23

// The precision field: 0 on the first-BIOS chip, 2 on the others.
uint32_t Precision(HAL_CONTEXT* hal) {
    const HW_GPU_INFO* gpu = FirstGpuInfo(hal);
    return gpu && UmdChipTraits(gpu->Head.ChipType).ZeroIdctPrecision ? 0 : 2;
}

} // namespace

void EncodeDotProduct(uint32_t* slot, uint32_t destination, uint32_t writeMask, uint32_t destinationFormat, uint32_t a,
                      uint32_t aFormat, uint32_t b, bool bSwizzleReversed, uint32_t c, uint32_t bFormat) {
    slot[0] = (destination & 0xF) | (destinationFormat & 3) << 7 | (writeMask & 0xF) << 9;
    slot[1] = (kDotSecond & ~0xFF000000u) | (bSwizzleReversed ? 0x1Bu : 0xE4u) << 24 | (a & 0x7F) |
              (aFormat & 3) << 15 | (b & 0x7F) << 17;
    slot[2] = kDotThird | (c & 0x7F) << 2 | (bFormat & 3);
    slot[3] = 0;
}

void BuildIdctProgram(uint32_t precision, uint32_t* words) {
    const uint32_t p = precision & 3;
    uint32_t* at = words;
    auto put = [&](uint32_t w0, uint32_t w1, uint32_t w2) {
        at[0] = w0;
        at[1] = w1;
        at[2] = w2;
        at[3] = 0;
        at += 4;
    };
    // Rows: r_k = basis . input for four groups.
    for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t j = k & 1;
        const uint32_t inputA = kInput0 + (k < 2 ? 0 : 2);
        for (uint32_t ch = 0; ch < 4; ++ch, at += 4)
            EncodeDotProduct(at, kTempR8, 1u << ch, p, kConstantCode + 4 * j + ch, p, inputA, false, 0, 2);
        for (uint32_t ch = 0; ch < 4; ++ch, at += 4)
            EncodeDotProduct(at, kTempR9, 1u << ch, p, kConstantCode + 8 + 4 * j + ch, p, inputA + 1, false, 0, 2);
        put(p << 7 | kIdctAllChannels | kResultTimes4 | k, kAddSecondR8, kAddThirdR9);
    }
    for (uint32_t i = 0; i < 4; ++i)
        put(p << 7 | kIdctAllChannels | i, (kOp21Second + i) | p << 15, kOp21Third | p);
    // Columns: r4..r7 from pairs of the row results, each with the rounding constant added.
    struct Column {
        uint32_t lowBase, lowSource, highSource;
    };
    constexpr Column kColumns[4] = {{0, 0, 2}, {0, 1, 3}, {4, 0, 2}, {4, 1, 3}};
    for (uint32_t m = 4; m < 8; ++m) {
        const Column& col = kColumns[m - 4];
        for (uint32_t ch = 0; ch < 4; ++ch, at += 4)
            EncodeDotProduct(at, kTempR8, 1u << ch, p, kConstantCode + col.lowBase + ch, p, kTempCode + col.lowSource,
                             false, 0, p);
        for (uint32_t ch = 0; ch < 4; ++ch, at += 4)
            EncodeDotProduct(at, kTempR9, 1u << ch, p, kConstantCode + 8 + col.lowBase + ch, p,
                             kTempCode + col.highSource, false, 0, p);
        put(p << 7 | kIdctAllChannels | m, kAddSecondR8, kAddThirdR9);
        put(p << 7 | kIdctAllChannels | m, kAddSecondC16 | p << 15, p << 17 | kAddThird | (kTempCode + m) << 2);
    }
    // Pack (r4, r5) into outputs 0 and 1 and (r6, r7) into outputs 2 and 3.
    for (uint32_t i = 0; i < 4; ++i)
        put(kPackFirst + i, kPackSecond[i / 2] | p << 15, kPackThird[i & 1] | p);
}

void BuildIdctConstants(HAL_CONTEXT* hal, uint32_t* words) {
    // M[u][x] = c(u) cos((2x + 1) u pi / 16), c(0) = 1/sqrt(8), c(u) = 1/2 otherwise, held as floats.
    float basis[8][8];
    for (uint32_t u = 0; u < 8; ++u) {
        const double cu = u == 0 ? 1.0 / std::sqrt(8.0) : 0.5;
        for (uint32_t x = 0; x < 8; ++x)
            basis[u][x] = static_cast<float>(cu * std::cos((2.0 * x + 1.0) * u * M_PI / 16.0));
    }
    auto fp24 = [](float f) {
        uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        return FloatToFp24(bits);
    };
    for (uint32_t i = 0; i < 8; ++i) {
        for (uint32_t u = 0; u < 4; ++u) {
            words[4 * i + u] = fp24(basis[u][i]);
            words[4 * (8 + i) + u] = fp24(basis[4 + u][i]);
        }
    }
    const uint32_t rounding = Precision(hal) == 0 ? fp24(1.0f / 512.0f) : 2u;
    for (uint32_t ch = 0; ch < 4; ++ch)
        words[4 * 16 + ch] = rounding;
}

uint32_t LoadIdctPixelProgram(HAL_CONTEXT* hal) {
    if (!hal)
        return VIDEO_BAD_ARGUMENT;
    std::array<uint32_t, IDCT_PROGRAM_WORDS> program{};
    BuildIdctProgram(Precision(hal), program.data());
    std::array<uint32_t, 4 * kConstants> constants{};
    BuildIdctConstants(hal, constants.data());

    // The program replaces the pixel shader the 3D state set up.
    if (CONTEXT_3D* c = hal->Current3D) {
        MarkStateDirty(c, RSID_UNNAMED_160);
        MarkStateDirty(c, RSID_PIXEL_SHADER);
    }
    decode::PacketWriter w;
    if (!w.Reserve(hal, kReserveWords))
        return VIDEO_NO_MEMORY;
    w.Register(R_0028E0_PIXEL_PHASE, kPhaseWord);
    w.Register(R_002888_OUTPUT_CONTROL, kEngineMode);
    for (uint32_t word : {RegisterPacketHeader(R_0028E0_PIXEL_PHASE, 4), kPhaseWord, 0u, 0u, 0u})
        w.Put(word);
    w.Put(RegisterPacketHeader(R_003000_PS_INSTRUCTION_WORD0, IDCT_PROGRAM_WORDS));
    for (uint32_t word : program)
        w.Put(word);
    w.Put(kConstantsHeader);
    for (uint32_t word : constants)
        w.Put(word);
    w.Commit(hal);
    return VIDEO_OK;
}
