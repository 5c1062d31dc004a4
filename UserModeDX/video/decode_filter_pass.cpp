// Two engine passes beside the decode programs: the loop-filter pass over a decoded picture with its
// deblocking-control data, and the reference-preparation pass that completes the partial macroblocks of a
// reference picture on the CPU and runs the copy program over it. Both address pictures in the
// macroblock-tiled layout.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "UserModeDX/video/decode_programs.h"
#include "UserModeDX/video/decode_words.h"
#include "UserModeDX/video/video_services.h"

namespace {

// Phase words of register 0x28E0 and the engine mode of 0x2888 for both passes.
constexpr uint32_t kPhaseFirst = 0x20;
constexpr uint32_t kPhaseFilterThird = 0x00800000;
constexpr uint32_t kFilterPassEngineMode = 0x08823800;

// Pass words: the pass form of the picture word (with the motion-compensation form's bit), the copy pass marked by
// the IDCT bit besides; the picture types the filter pass takes; its passes.
constexpr uint32_t kFilterPassBits = S_001D30_PASS_FORM(1) | S_001D30_MOTION_FORM(1);
constexpr uint32_t kCopyPassBits = kFilterPassBits | S_001D30_IDCT(1);
constexpr uint32_t kIntraPass = 1, kForwardPass = 2, kBackwardPass = 3;
constexpr uint32_t kFilterPasses = 4;
constexpr uint32_t kIntraSecondPass = 2;
static_assert(G_001D30_PASS(~0u) >= kFilterPasses - 1 && G_001D30_HEIGHT(~0u) == G_001D30_WIDTH(~0u));

// The program form's reservation, and the control word's fields.
constexpr uint32_t kFilterProgramReserve = 172;
constexpr uint32_t kIntraFormReserve = 8;
constexpr uint32_t kControlAddressFlag = 0x80000000;
constexpr uint32_t kControlCountBase = 0x2800;

// The copy program (program C): one move to colour output 0.
constexpr uint32_t kCopyInstruction[decode::kInstructionWords] = {0x00001F10, 0xE4037208, 0x0045C802, 0};
constexpr uint32_t kCopyPassReserve = 19;
constexpr uint32_t kSinglePassReserve = 4;

// Byte of luma pixel (row, column) within a macroblock: four 8 x 8 blocks, left-right then top-bottom.
constexpr uint32_t LumaByte(uint32_t row, uint32_t column) {
    return ((row / 8) * 2 + column / 8) * MACROBLOCK_BLOCK_BYTES + (row % 8) * 8 + column % 8;
}
constexpr uint32_t kChromaBlock[2] = {MACROBLOCK_LUMA_BYTES, MACROBLOCK_LUMA_BYTES + MACROBLOCK_BLOCK_BYTES};

bool Kind161(const VIDEO_CONTEXT* video) {
    return video->DecodeKind == VIDEO_KIND_VC1_B;
}

// A width or height in macroblocks (the DXVA count less one) as the picture word's fields hold it.
uint32_t Macroblocks(uint32_t minus1) {
    return G_001D30_WIDTH(minus1 + 1);
}

} // namespace

void PadPartialMacroblocks(HAL_SURFACE* surface, uint32_t a, uint32_t b, uint32_t enabled) {
    if (!enabled || !surface)
        return;
    auto* data = static_cast<uint8_t*>(GetSurfaceAttributePtr(surface, decode::kAttrCpuMemory));
    const uint32_t n = GetSurfaceAttribute(surface, decode::kAttrWidth) / MACROBLOCK_PIXELS;
    const uint32_t c = GetSurfaceAttribute(surface, decode::kAttrHeight) / MACROBLOCK_PIXELS;
    if (!data || n < MACROBLOCK_MIN_FILTERED || c < MACROBLOCK_MIN_FILTERED)
        return; // no interior to complete
    const uint32_t lastColumn = n - 1 - MACROBLOCK_BORDER;
    const uint32_t lastRow = c - 1 - MACROBLOCK_BORDER;
    auto mb = [&](uint32_t y, uint32_t x) { return data + (static_cast<size_t>(y) * n + x) * MACROBLOCK_BYTES; };
    // A chroma block holds half the luma width; a single valid luma column still leaves chroma column 0 valid.
    if (a != 0 && a < MACROBLOCK_PIXELS) {
        const uint32_t ca = std::max(a / 2, 1u);
        for (uint32_t y = MACROBLOCK_BORDER; y <= lastRow; ++y) {
            uint8_t* m = mb(y, lastColumn);
            for (uint32_t r = 0; r < MACROBLOCK_PIXELS; ++r) {
                const uint8_t v = m[LumaByte(r, a - 1)];
                for (uint32_t col = a; col < MACROBLOCK_PIXELS; ++col)
                    m[LumaByte(r, col)] = v;
            }
            for (uint32_t block : kChromaBlock) {
                for (uint32_t r = 0; r < 8; ++r) {
                    uint8_t* row = m + block + r * 8;
                    std::fill(row + ca, row + 8, row[ca - 1]);
                }
            }
        }
    }
    if (b != 0 && b < MACROBLOCK_PIXELS) {
        const uint32_t cb = std::max(b / 2, 1u);
        for (uint32_t x = MACROBLOCK_BORDER; x <= lastColumn; ++x) {
            uint8_t* m = mb(lastRow, x);
            for (uint32_t r = b; r < MACROBLOCK_PIXELS; ++r) {
                for (uint32_t col = 0; col < MACROBLOCK_PIXELS; ++col)
                    m[LumaByte(r, col)] = m[LumaByte(b - 1, col)];
            }
            for (uint32_t block : kChromaBlock) {
                for (uint32_t r = cb; r < 8; ++r)
                    std::memcpy(m + block + r * 8, m + block + (cb - 1) * 8, 8);
            }
        }
    }
}

void ExtendMacroblockBorder(HAL_SURFACE* surface) {
    if (!surface)
        return;
    auto* data = static_cast<uint8_t*>(GetSurfaceAttributePtr(surface, decode::kAttrCpuMemory));
    const uint32_t n = GetSurfaceAttribute(surface, decode::kAttrWidth) / MACROBLOCK_PIXELS;
    const uint32_t c = GetSurfaceAttribute(surface, decode::kAttrHeight) / MACROBLOCK_PIXELS;
    if (!data || n < MACROBLOCK_MIN_FILTERED || c < MACROBLOCK_MIN_FILTERED)
        return; // no interior to extend
    const uint32_t first = MACROBLOCK_BORDER;
    const uint32_t lastColumn = n - 1 - MACROBLOCK_BORDER;
    const uint32_t lastRow = c - 1 - MACROBLOCK_BORDER;
    auto mb = [&](uint32_t y, uint32_t x) { return data + (static_cast<size_t>(y) * n + x) * MACROBLOCK_BYTES; };
    // Per plane: the pixel at (row, column) of a macroblock; luma has 16 x 16 pixels in four blocks, each
    // chroma plane 8 x 8 in one.
    struct Plane {
        uint32_t size;
        uint32_t (*byte)(uint32_t, uint32_t);
    };
    const Plane planes[] = {
        {MACROBLOCK_PIXELS, [](uint32_t r, uint32_t col) { return LumaByte(r, col); }},
        {8, [](uint32_t r, uint32_t col) { return kChromaBlock[0] + r * 8 + col; }},
        {8, [](uint32_t r, uint32_t col) { return kChromaBlock[1] + r * 8 + col; }},
    };
    // The picture pixel a border pixel repeats: its macroblock and position clamped into the picture proper.
    for (const Plane& plane : planes) {
        const uint32_t last = plane.size - 1;
        for (uint32_t y = 0; y < c; ++y) {
            const bool rowInside = y >= first && y <= lastRow;
            for (uint32_t x = 0; x < n; ++x) {
                if (rowInside && x >= first && x <= lastColumn)
                    continue; // the picture itself
                const uint32_t sy = std::clamp(y, first, lastRow), sx = std::clamp(x, first, lastColumn);
                const uint8_t* source = mb(sy, sx);
                uint8_t* target = mb(y, x);
                for (uint32_t r = 0; r < plane.size; ++r) {
                    const uint32_t fromRow = y < first ? 0 : y > lastRow ? last : r;
                    for (uint32_t col = 0; col < plane.size; ++col) {
                        const uint32_t fromCol = x < first ? 0 : x > lastColumn ? last : col;
                        target[plane.byte(r, col)] = source[plane.byte(fromRow, fromCol)];
                    }
                }
            }
        }
    }
}

uint32_t RunSingleSurfacePass(HAL_CONTEXT* hal, HAL_SURFACE* surface) {
    VIDEO_CONTEXT* video = hal ? hal->VideoContext : nullptr;
    if (!surface || !video)
        return VIDEO_BLIT_FAILED;
    const DXVA_PictureParameters p = decode::Picture(video);
    decode::PacketWriter w;
    if (!w.Reserve(hal, kSinglePassReserve))
        return VIDEO_NO_MEMORY;
    w.Put(RegisterPacketHeader(R_002028_DECODE_TARGET, 1));
    const uint32_t* address = w.Put(decode::SurfaceWordOf(surface, decode::FieldBits(p.bPicStructure),
                                                          GetSurfaceAttribute(surface, decode::kAttrWidth)));
    w.Register(R_001D30_DECODE_PICTURE, S_001D30_WIDTH(p.wPicWidthInMBminus1 + 1u) | kCopyPassBits |
                                            S_001D30_HEIGHT(p.wPicHeightInMBminus1 + 1u));
    if (!decode::Reference(hal, surface, 0, decode::kClassDestination, w.start, address)) {
        w.overflow = true; // an address word without its patch entry must not go out
        w.Commit(hal);
        return VIDEO_NO_MEMORY;
    }
    w.Commit(hal);
    return VIDEO_OK;
}

uint32_t RunReferenceCopyPass(HAL_CONTEXT* hal, HAL_SURFACE* surface, uint32_t halfHeight) {
    VIDEO_CONTEXT* video = hal ? hal->VideoContext : nullptr;
    if (!surface || !video)
        return VIDEO_BLIT_FAILED;
    const DXVA_PictureParameters p = decode::Picture(video);
    const bool vc1 = Kind161(video);
    if (vc1) {
        const uint32_t a = video->PictureSize[0] & (MACROBLOCK_PIXELS - 1);
        const uint32_t b = video->PictureSize[1] & (MACROBLOCK_PIXELS - 1);
        if (a != 0 || b != 0)
            PadPartialMacroblocks(surface, a, b, p.bPicStructure == 3 && p.bPicExtrapolation == 1);
    }
    const uint32_t fieldBits =
        vc1 && (p.bPicStructure == 1 || p.bPicStructure == 2) ? 0 : decode::FieldBits(p.bPicStructure);
    const uint32_t height = vc1 && halfHeight ? (p.wPicHeightInMBminus1 + 1u) / 2 : p.wPicHeightInMBminus1 + 1u;
    decode::PacketWriter w;
    if (!w.Reserve(hal, kCopyPassReserve))
        return VIDEO_NO_MEMORY;
    w.Register(R_0028E0_PIXEL_PHASE, kPhaseFirst);
    w.Register(R_002888_OUTPUT_CONTROL, kFilterPassEngineMode);
    for (uint32_t word : {RegisterPacketHeader(R_0028E0_PIXEL_PHASE, 4), kPhaseFirst, 0u, 0u, 0u})
        w.Put(word);
    w.Put(RegisterPacketHeader(R_003000_PS_INSTRUCTION_WORD0, decode::kInstructionWords));
    for (uint32_t word : kCopyInstruction)
        w.Put(word);
    w.Put(RegisterPacketHeader(R_002028_DECODE_TARGET, 1));
    const uint32_t* address =
        w.Put(decode::SurfaceWordOf(surface, fieldBits, GetSurfaceAttribute(surface, decode::kAttrWidth)));
    w.Register(R_001D30_DECODE_PICTURE,
               S_001D30_WIDTH(p.wPicWidthInMBminus1 + 1u) | kCopyPassBits | S_001D30_HEIGHT(height));
    if (!decode::Reference(hal, surface, 0, decode::kClassDestination, w.start, address)) {
        w.overflow = true; // an address word without its patch entry must not go out
        w.Commit(hal);
        return VIDEO_NO_MEMORY;
    }
    w.Commit(hal);
    return VIDEO_OK;
}

uint32_t RunDecodeFilterPass(HAL_CONTEXT* hal) {
    VIDEO_CONTEXT* video = hal ? hal->VideoContext : nullptr;
    if (!video)
        return VIDEO_BAD_ARGUMENT;
    const DXVA_PictureParameters p = decode::Picture(video);
    HAL_SURFACE* target = decode::Target(video, p.wDecodedPictureIndex);
    if (!target)
        return VIDEO_BLIT_FAILED;
    const bool inLoop = (video->DecodeKind == VIDEO_KIND_VC1_B || video->DecodeKind == VIDEO_KIND_VC1_C) &&
                        (p.bBidirectionalAveragingMode & 0x10) != 0;
    const bool programForm = inLoop || p.bPicIntra == 0;
    const uint32_t width = Macroblocks(p.wPicWidthInMBminus1);
    const uint32_t heightMb = Macroblocks(p.wPicHeightInMBminus1);
    const uint32_t base = S_001D30_HEIGHT(heightMb) | S_001D30_WIDTH(width) | kFilterPassBits;
    uint32_t e = base | S_001D30_TYPE(kIntraPass);
    if (p.bPicIntra == 0)
        e = base | S_001D30_TYPE(p.bPicBackwardPrediction != 0 ? kBackwardPass : kForwardPass);
    auto passWord = [&](uint32_t index) { return e | S_001D30_PASS(index); };

    if (!programForm) {
        // The passes filter the picture the target register names: this buffer names it itself (the word a buffer
        // before left may be another picture, or another process's memory).
        decode::PacketWriter w;
        if (!w.Reserve(hal, kIntraFormReserve))
            return VIDEO_NO_MEMORY;
        w.Put(RegisterPacketHeader(R_002028_DECODE_TARGET, 1));
        const uint32_t* destination = w.Put(decode::SurfaceWordOf(target, decode::FieldBits(p.bPicStructure),
                                                                  GetSurfaceAttribute(target, decode::kAttrWidth)));
        w.Register(R_001D30_DECODE_PICTURE, passWord(0));
        w.Register(R_001D30_DECODE_PICTURE, passWord(kIntraSecondPass));
        if (!decode::Reference(hal, target, 0, decode::kClassDestination, w.start, destination)) {
            w.overflow = true; // an address word without its patch entry must not go out
            w.Commit(hal);
            return VIDEO_NO_MEMORY;
        }
        w.Commit(hal);
        return VIDEO_OK;
    }

    HAL_SURFACE* control = decode::SlotSurface(video, DXVA_BUFFER_DEBLOCKING_CONTROL);
    if (!control)
        return VIDEO_BAD_ARGUMENT;
    const uint32_t offset = video->BufferSlots[DXVA_BUFFER_DEBLOCKING_CONTROL].DataOffset;
    const uint32_t m = width * heightMb;
    const uint32_t k = static_cast<uint32_t>(GetSurfaceAttribute(control, decode::kAttrPool) != decode::kPoolLocal) |
                       (((6 * m + 31) >> 4) & 0x1FFFE) | ((m & 0x7FF) | kControlCountBase) << 17;
    const uint32_t controlAddress =
        ((GetSurfaceAttribute(control, SURFACE_ATTR_ADDRESS) + offset) >> 2) | kControlAddressFlag;
    NATIVE_PS_INSTR program[DECODE_PROGRAM_MAX_INSTRUCTIONS] = {};
    if (ComposeDecodeProgram(DECODE_D_LOOP_FILTER, program) != LOOP_FILTER_PROGRAM_INSTRUCTIONS)
        return VIDEO_NO_MEMORY;

    decode::PacketWriter w;
    if (!w.Reserve(hal, kFilterProgramReserve))
        return VIDEO_NO_MEMORY;
    w.Register(R_0028E0_PIXEL_PHASE, kPhaseFirst);
    w.Register(R_002888_OUTPUT_CONTROL, kFilterPassEngineMode);
    for (uint32_t word : {RegisterPacketHeader(R_0028E0_PIXEL_PHASE, 4), kPhaseFirst, 0u, kPhaseFilterThird, 0u})
        w.Put(word);
    w.Put(RegisterPacketHeader(R_003000_PS_INSTRUCTION_WORD0, LOOP_FILTER_PROGRAM_WORDS));
    for (uint32_t i = 0; i < LOOP_FILTER_PROGRAM_INSTRUCTIONS; ++i) {
        for (uint32_t word : {program[i].Word0, program[i].Word1, program[i].Word2, program[i].Word3})
            w.Put(word);
    }
    w.Put(RegisterPacketHeader(R_002028_DECODE_TARGET, 1));
    const uint32_t* destination = w.Put(decode::SurfaceWordOf(target, decode::FieldBits(p.bPicStructure),
                                                              GetSurfaceAttribute(target, decode::kAttrWidth)));
    bool referenced = decode::Reference(hal, target, 0, decode::kClassDestination, w.start, destination);
    for (uint32_t pass = 0; pass < kFilterPasses && referenced; ++pass) {
        w.Register(R_001D30_DECODE_PICTURE, passWord(pass));
        w.Put(k);
        const uint32_t* address = w.Put(controlAddress);
        referenced = decode::Reference(hal, control, offset, decode::kClassData, w.start, address);
    }
    if (!referenced) {
        w.overflow = true;
        w.Commit(hal);
        return VIDEO_NO_MEMORY;
    }
    w.Commit(hal);
    return VIDEO_OK;
}
