// The output stage: after the program body has run on a batch of four vertices, generated code turns the
// context's output registers into four processed vertices in the device's layout (clip codes and user clip
// values in clip space, the divide by w, the viewport, colours, fog, point size and texture sets at their
// byte offsets) and moves the batch counters on.
//
// One generator per program variant keeps every version it generated, keyed by the output layout and the
// transform-state flag word. The generated code works one vertex at a time with integer and scalar SSE
// instructions, so one form runs on processors with and without SSE2; the per-vertex factor lives in the
// stage's own stack frame, so two devices never share it.
#include <cstddef>
#include <initializer_list>
#include <new>

#include "UserModeDX/swvp/swvp_compiler.h"
#include "UserModeDX/swvp/swvp_internal.h"
#include "UserModeDX/swvp/swvp_stage.h"

namespace {

// Transform-state flags the stage reads.
constexpr uint32_t kZBias = 0x1;
constexpr uint32_t kFactor = 0x2;
constexpr uint32_t kViewport = 0x4;
constexpr uint32_t kZMask = 0x8;
constexpr uint32_t kFloatColors = 0x10;
constexpr uint32_t kFixedPointSize = 0x20;
constexpr uint32_t kClipCodes = 0x40;
constexpr uint32_t kViewportMatrix = 0x80;
constexpr uint32_t kStaging = 0x100;
constexpr uint32_t kSymmetricZ = 0x200;
constexpr uint32_t kClipValues = 0x400;
constexpr uint32_t kPlaneCodes = 0x800;
constexpr uint32_t kDivideFlags = kViewportMatrix | kViewport | kFactor;

// Clip-code bits.
constexpr uint32_t kClipLeft = 0x1, kClipRight = 0x2, kClipTop = 0x4, kClipBottom = 0x8, kClipNear = 0x10,
                   kClipFar = 0x20, kClipPlane0 = 0x40;
constexpr uint32_t kGuardLeft = 0x1000, kGuardRight = 0x2000, kGuardTop = 0x4000, kGuardBottom = 0x8000;

// Byte offsets inside the output layout.
constexpr uint32_t kFmtPointSize = 12, kFmtColor0 = 14, kFmtFog = 22, kFmtTexCoord0 = 24, kFmtClipValues = 52;
constexpr uint32_t kMaxTexSets = 8;
constexpr uint32_t kPlanes = 6;

// Run-state displacements (EBX holds the run state).
constexpr int32_t kRsAccumulator = offsetof(SWVP_RUN_STATE, ClipAccumulator);
constexpr int32_t kRsStaging = offsetof(SWVP_RUN_STATE, Staging);
constexpr int32_t kRsViewport = offsetof(SWVP_RUN_STATE, Viewport);
constexpr int32_t kRsZBias = kRsViewport + 24;
constexpr int32_t kRsGuardBand = offsetof(SWVP_RUN_STATE, GuardBand);
constexpr int32_t kRsPlaneCount = offsetof(SWVP_RUN_STATE, PlaneCount);
constexpr int32_t kRsPlaneMask = offsetof(SWVP_RUN_STATE, PlaneMask);
constexpr int32_t kRsPlanes = offsetof(SWVP_RUN_STATE, Planes);
constexpr int32_t kRsPointSize = offsetof(SWVP_RUN_STATE, PointSize);
constexpr int32_t kRsClipDest = offsetof(SWVP_RUN_STATE, ClipDestination);
constexpr int32_t kRsCount = offsetof(SWVP_RUN_STATE, VertexCount);
constexpr int32_t kRsIndexList = offsetof(SWVP_RUN_STATE, IndexList);
constexpr int32_t kRsPositions = offsetof(SWVP_RUN_STATE, PositionArray);
constexpr int32_t kRsOutput = offsetof(SWVP_RUN_STATE, OutputAddress);
constexpr int32_t kRsTexLimit = offsetof(SWVP_RUN_STATE, TexCoordLimit);
constexpr uint32_t kStagingBytes = sizeof(SWVP_RUN_STATE::Staging);

// XMM registers of one vertex: clip-space x, y, z, w, the factor, two temporaries and zero.
constexpr uint8_t X = 0, Y = 1, Z = 2, W = 3, R = 4, T = 5, ZERO = 6, U = 7;

// Constants the code names by address.
const float kHalf = 0.5f;
const float kOne = 1.0f;
const float k255 = 255.0f;
const float kTinyW = 1.0f / 262144.0f; // 2^-18, the w that replaces 0.0

struct OUTPUT_KEY {
    SWVP_OUTPUT_FORMAT Format;
    uint32_t Flags;
};

bool SameKey(const OUTPUT_KEY& a, const OUTPUT_KEY& b) {
    return a.Flags == b.Flags && std::memcmp(&a.Format, &b.Format, sizeof(SWVP_OUTPUT_FORMAT)) == 0;
}

uint16_t FormatHalf(const SWVP_OUTPUT_FORMAT& f, uint32_t byte) {
    uint16_t v;
    std::memcpy(&v, reinterpret_cast<const uint8_t*>(&f) + byte, 2);
    return v;
}

} // namespace

struct SWVP_OUTPUT_GEN {
    SWVP_RUN_STATE* RunState;
    SWVP_CODE_BUFFER* Code;
    SWVP_CONTEXT* Context;
    SWVP_PROGRAM_INFO Info;
    SWVP_PROGRAM* Program;
    uint32_t Variant;
    const uint8_t* CurrentCode;
    uint32_t CurrentSize;
    SWVP_STAGE_CACHE<OUTPUT_KEY> Cache;
};

namespace {

// ---- scalar SSE forms
void Ss(SWVP_CODE_BUFFER* b, uint8_t op, uint8_t dst, uint8_t src) {
    SwvpEmitByteChecked(b, 0xF3);
    SwvpEmitRegReg(b, SWVP_PREFIX_0F, op, dst, src);
}
void Ps(SWVP_CODE_BUFFER* b, uint8_t op, uint8_t dst, uint8_t src) {
    SwvpEmitRegReg(b, SWVP_PREFIX_0F, op, dst, src);
}
constexpr uint8_t kMovss = 0x10, kStore = 0x11, kOutputAdd = 0x58, kMul = 0x59, kSub = 0x5C, kMin = 0x5D, kDiv = 0x5E,
                  kMax = 0x5F, kOutputMovaps = 0x28, kOutputAndps = 0x54, kOutputAndnps = 0x55, kOutputOrps = 0x56,
                  kXorps = 0x57;
void SsAbs(SWVP_CODE_BUFFER* b, uint8_t op, uint8_t xmm, uint32_t address) {
    SwvpEmitByteChecked(b, 0xF3);
    SwvpEmitAbs(b, op, xmm, address);
}
void SsAbs(SWVP_CODE_BUFFER* b, uint8_t op, uint8_t xmm, const float* address) {
    SsAbs(b, op, xmm, SwvpLocationOf(address));
}
// CMPSS a, b, predicate (0 EQ, 1 LT); then ORs `bit` into EDX where the lane test held.
void CompareBit(SWVP_CODE_BUFFER* b, uint8_t a, uint8_t other, uint8_t predicate, uint32_t bit) {
    SwvpEmitByteChecked(b, 0xF3);
    SwvpEmitRegRegImm8(b, SWVP_PREFIX_0F, 0xC2, a, other, predicate);
    SwvpEmitRegReg(b, SWVP_PREFIX_0F, 0x50, SWVP_ECX, a); // MOVMSKPS ECX, a
    swvp_stage::AluRegImm(b, 4, SWVP_ECX, 1);
    uint8_t shift = 0;
    while ((1u << shift) != bit)
        ++shift;
    swvp_stage::Shift(b, 4, SWVP_ECX, shift);
    swvp_stage::AluRegReg(b, 0x09, SWVP_EDX, SWVP_ECX); // OR EDX, ECX
}
// dst = a * x + b * y + c * z + d * w of the four floats at [EBX + disp] (dst and U are clobbered).
void PlaneValue(SWVP_CODE_BUFFER* b, uint8_t dst, int32_t disp) {
    swvp_stage::SseScalarMem(b, kMovss, dst, SWVP_EBX, disp);
    Ss(b, kMul, dst, X);
    for (uint8_t c = 1; c < 4; ++c) {
        swvp_stage::SseScalarMem(b, kMovss, U, SWVP_EBX, disp + 4 * c);
        Ss(b, kMul, U, c);
        Ss(b, kOutputAdd, dst, U);
    }
}
// CMP dword [EBX + disp], n; JB label
void SkipBelow(SWVP_CODE_BUFFER* b, int32_t disp, uint32_t n, uint32_t label) {
    SwvpEmitModRmMem(b, SWVP_PREFIX_NONE, 0x83, 7, SWVP_EBX, disp);
    SwvpEmitByteChecked(b, static_cast<uint8_t>(n));
    SwvpEmitJccLabel(b, 0x0F82, label);
}

struct PLAN {
    uint32_t variant;
    uint32_t flags;
    uint32_t stride;    // bytes between output vertices
    bool staging;       // vertices built in the run state's staging area
    uint32_t clipSlots; // 16-byte slots of the clip-code destination written per batch
};

// The address of component group c of an output register, through the program's output remapping. The remap
// list holds context offsets (the compiler's register addresses), the generated code absolute addresses: the
// look-up goes by offset, so a vs_3_0 program's declared outputs are read where the program wrote them.
uint32_t Group(const SWVP_OUTPUT_GEN* g, const SWVP_REGISTER* reg, uint32_t c) {
    const uint32_t base = SwvpLocationOf(g->Context);
    return base + SwvpOutputRemap(g->Program, SwvpLocationOf(reg) - base + 16 * c);
}

// Clip codes of one vertex into EDX and the clip-code destination (flag 0x40).
void EmitClipCodes(SWVP_CODE_BUFFER* b, const PLAN& p, uint32_t lane) {
    swvp_stage::AluRegReg(b, 0x31, SWVP_EDX, SWVP_EDX); // XOR EDX, EDX
    const auto half = [b](uint8_t reg) {                // T = (reg + w) / 2
        Ps(b, kOutputMovaps, T, reg);
        Ss(b, kOutputAdd, T, W);
        SsAbs(b, kMul, T, &kHalf);
    };
    half(X);
    Ps(b, kOutputMovaps, U, T);
    CompareBit(b, U, ZERO, 1, kClipLeft);
    Ps(b, kOutputMovaps, U, W);
    CompareBit(b, U, T, 1, kClipRight);
    half(Y);
    Ps(b, kOutputMovaps, U, W);
    CompareBit(b, U, T, 1, kClipTop);
    Ps(b, kOutputMovaps, U, T);
    CompareBit(b, U, ZERO, 1, kClipBottom);
    if (p.flags & kSymmetricZ)
        half(Z);
    else
        Ps(b, kOutputMovaps, T, Z);
    Ps(b, kOutputMovaps, U, T);
    CompareBit(b, U, ZERO, 1, kClipNear);
    Ps(b, kOutputMovaps, U, W);
    CompareBit(b, U, T, 1, kClipFar);
    if (p.variant == 0) {
        // Guard band: gx = k0 (x + w) / 2 + k1 w, gy = k2 (y + w) / 2 + k3 w.
        for (uint32_t axis = 0; axis < 2; ++axis) {
            half(axis == 0 ? X : Y);
            swvp_stage::SseScalarMem(b, kMul, T, SWVP_EBX, kRsGuardBand + 8 * static_cast<int32_t>(axis));
            Ps(b, kOutputMovaps, U, W);
            swvp_stage::SseScalarMem(b, kMul, U, SWVP_EBX, kRsGuardBand + 8 * static_cast<int32_t>(axis) + 4);
            Ss(b, kOutputAdd, T, U);
            Ps(b, kOutputMovaps, U, T);
            CompareBit(b, U, ZERO, 1, axis == 0 ? kGuardLeft : kGuardBottom);
            Ps(b, kOutputMovaps, U, W);
            Ss(b, kSub, U, T);
            CompareBit(b, U, ZERO, 1, axis == 0 ? kGuardRight : kGuardTop);
        }
    }
    if ((p.flags & kSymmetricZ) && (p.flags & kPlaneCodes)) {
        for (uint32_t k = 0; k < kPlanes; ++k) {
            const uint32_t skip = SwvpNewLabel(b);
            SwvpEmitModRmMem(b, SWVP_PREFIX_NONE, 0xF7, 0, SWVP_EBX, kRsPlaneMask); // TEST [mask], 1 << k
            SwvpEmitDword(b, 1u << k);
            SwvpEmitJccLabel(b, 0x0F84, skip);
            PlaneValue(b, T, kRsPlanes + 24 * static_cast<int32_t>(k));
            CompareBit(b, T, ZERO, 1, kClipPlane0 << k);
            SwvpPlaceLabel(b, skip);
        }
    }
    swvp_stage::Mov32Load(b, SWVP_ECX, SWVP_EBX, kRsClipDest);
    swvp_stage::Mov32Store(b, SWVP_ECX, 4 * static_cast<int32_t>(lane), SWVP_EDX);
}

// The viewport of x, y, z into the output position at [ESI + at]; w is stored by the caller.
void EmitViewport(SWVP_CODE_BUFFER* b, uint32_t flags, int32_t at, bool zBias) {
    if (flags & kViewportMatrix) {
        // Every row from the untransformed x, y, z.
        for (int32_t row = 0; row < 3; ++row) {
            const int32_t m = kRsViewport + 16 * row;
            swvp_stage::SseScalarMem(b, kMovss, T, SWVP_EBX, m);
            Ss(b, kMul, T, X);
            for (uint8_t c = 1; c < 3; ++c) {
                swvp_stage::SseScalarMem(b, kMovss, U, SWVP_EBX, m + 4 * c);
                Ss(b, kMul, U, c);
                Ss(b, kOutputAdd, T, U);
            }
            swvp_stage::SseScalarMem(b, kOutputAdd, T, SWVP_EBX, m + 12);
            swvp_stage::SseScalarMem(b, kStore, T, SWVP_ESI, at + 4 * row);
        }
        return;
    }
    if (flags & kViewport) {
        // (sx, sy, ox, oy, sz, oz): x' = (x + 1) sx + ox, y' = (1 - y) sy + oy, z' = z sz + oz.
        SsAbs(b, kMovss, T, &kOne);
        Ss(b, kOutputAdd, T, X);
        swvp_stage::SseScalarMem(b, kMul, T, SWVP_EBX, kRsViewport + 0);
        swvp_stage::SseScalarMem(b, kOutputAdd, T, SWVP_EBX, kRsViewport + 8);
        swvp_stage::SseScalarMem(b, kStore, T, SWVP_ESI, at);
        SsAbs(b, kMovss, T, &kOne);
        Ss(b, kSub, T, Y);
        swvp_stage::SseScalarMem(b, kMul, T, SWVP_EBX, kRsViewport + 4);
        swvp_stage::SseScalarMem(b, kOutputAdd, T, SWVP_EBX, kRsViewport + 12);
        swvp_stage::SseScalarMem(b, kStore, T, SWVP_ESI, at + 4);
        Ps(b, kOutputMovaps, T, Z);
        swvp_stage::SseScalarMem(b, kMul, T, SWVP_EBX, kRsViewport + 16);
        swvp_stage::SseScalarMem(b, kOutputAdd, T, SWVP_EBX, kRsViewport + 20);
        if (zBias)
            swvp_stage::SseScalarMem(b, kOutputAdd, T, SWVP_EBX, kRsZBias);
        swvp_stage::SseScalarMem(b, kStore, T, SWVP_ESI, at + 8);
        return;
    }
    for (uint8_t c = 0; c < 3; ++c)
        swvp_stage::SseScalarMem(b, kStore, c, SWVP_ESI, at + 4 * c);
}

// Position of one vertex of variants 0 and 1: clip codes, factor, clip values, z mask, divide, viewport.
void EmitPosition(SWVP_CODE_BUFFER* b, const SWVP_OUTPUT_GEN* g, const PLAN& p, uint32_t lane, int32_t at) {
    const SWVP_REGISTER* pos = &g->Context->Position;
    for (uint8_t c = 0; c < 4; ++c)
        SsAbs(b, kMovss, c, Group(g, pos, c) + 4 * lane);
    if (p.flags & kClipCodes)
        EmitClipCodes(b, p, lane);
    const bool divide = (p.flags & kDivideFlags) && g->Info.PositionWritten;
    if (p.flags & kDivideFlags) {
        if (g->Info.PositionWritten) {
            // w = 0.0 becomes 2^-18, then r = 1 / w.
            Ps(b, kOutputMovaps, U, W);
            SwvpEmitByteChecked(b, 0xF3);
            SwvpEmitRegRegImm8(b, SWVP_PREFIX_0F, 0xC2, U, ZERO, 0); // CMPEQSS
            SsAbs(b, kMovss, T, &kTinyW);
            Ps(b, kOutputAndps, T, U);
            Ps(b, kOutputAndnps, U, W);
            Ps(b, kOutputOrps, U, T);
            Ps(b, kOutputMovaps, W, U);
            SsAbs(b, kMovss, R, &kOne);
            Ss(b, kDiv, R, W);
        } else {
            SsAbs(b, kMovss, R, &kOne);
        }
    } else {
        Ps(b, kOutputMovaps, R, W);
    }
    if ((p.flags & kClipValues) && p.variant == 0 && FormatHalf(g->RunState->OutputFormat, kFmtClipValues)) {
        const int32_t values = at + FormatHalf(g->RunState->OutputFormat, kFmtClipValues);
        const uint32_t done = SwvpNewLabel(b);
        for (uint32_t plane = 0; plane < kPlanes; ++plane) {
            SkipBelow(b, kRsPlaneCount, plane + 1, done);
            PlaneValue(b, T, kRsPlanes + 24 * static_cast<int32_t>(plane));
            swvp_stage::SseScalarMem(b, kStore, T, SWVP_ESI, values + 4 * static_cast<int32_t>(plane));
        }
        SwvpPlaceLabel(b, done);
    }
    if (p.flags & kZMask) {
        // All ones where z < 0, to the destination and into the accumulator.
        Ps(b, kOutputMovaps, U, Z);
        SwvpEmitByteChecked(b, 0xF3);
        SwvpEmitRegRegImm8(b, SWVP_PREFIX_0F, 0xC2, U, ZERO, 1);
        SwvpEmitRegReg(b, SWVP_PREFIX_0F, 0x50, SWVP_EAX, U); // MOVMSKPS EAX, U
        swvp_stage::AluRegImm(b, 4, SWVP_EAX, 1);
        SwvpEmitRegReg(b, SWVP_PREFIX_NONE, 0xF7, 3, SWVP_EAX); // NEG EAX
        swvp_stage::Mov32Load(b, SWVP_ECX, SWVP_EBX, kRsClipDest);
        const int32_t slot = (p.flags & kClipCodes) ? 16 : 0;
        swvp_stage::Mov32Store(b, SWVP_ECX, slot + 4 * static_cast<int32_t>(lane), SWVP_EAX);
        SwvpEmitModRmMem(b, SWVP_PREFIX_NONE, 0x09, SWVP_EAX, SWVP_EBX,
                         kRsAccumulator + 4 * static_cast<int32_t>(lane)); // OR [acc + 4k], EAX
    }
    if (divide)
        for (uint8_t c = 0; c < 3; ++c)
            Ss(b, kMul, c, R);
    EmitViewport(b, p.flags, at, (p.flags & kZBias) != 0);
    swvp_stage::SseScalarMem(b, kStore, R, SWVP_ESI, at + 12);
}

// Position of one vertex of variant 2, read from the position array through the index words; its fourth
// float is the vertex's factor.
void EmitIndexedPosition(SWVP_CODE_BUFFER* b, const PLAN& p, uint32_t lane, int32_t at) {
    swvp_stage::AluRegReg(b, 0x31, SWVP_EAX, SWVP_EAX);
    if (lane > 0) {
        // Lanes past the count read lane 0's position.
        const uint32_t first = SwvpNewLabel(b);
        SkipBelow(b, kRsCount, lane + 1, first);
        swvp_stage::Mov32Load(b, SWVP_ECX, SWVP_EBX, kRsIndexList);
        SwvpEmitModRmMem(b, SWVP_PREFIX_0F, 0xB7, SWVP_EAX, SWVP_ECX, 2 * static_cast<int32_t>(lane));
        swvp_stage::Shift(b, 4, SWVP_EAX, 4);
        SwvpPlaceLabel(b, first);
    }
    SwvpEmitModRmMem(b, SWVP_PREFIX_NONE, 0x03, SWVP_EAX, SWVP_EBX, kRsPositions); // ADD EAX, [array]
    for (uint8_t c = 0; c < 4; ++c)
        swvp_stage::SseScalarMem(b, kMovss, c, SWVP_EAX, 4 * c);
    Ps(b, kOutputMovaps, R, W);
    EmitViewport(b, p.flags, at, false);
    swvp_stage::SseScalarMem(b, kStore, W, SWVP_ESI, at + 12);
}

// T = component c of a group, scaled by the factor with flag 0x2.
void LoadScaled(SWVP_CODE_BUFFER* b, const PLAN& p, uint32_t address) {
    SsAbs(b, kMovss, T, address);
    if (p.flags & kFactor)
        Ss(b, kMul, T, R);
}

// Whether a colour at `offset` has 16 bytes before the next attribute and the vertex's end.
bool FloatColorFits(const SWVP_OUTPUT_FORMAT& f, uint32_t offset, uint32_t stride) {
    if (uint32_t{offset} + 16 > stride || offset < 16)
        return false;
    for (uint32_t byte = kFmtPointSize; byte < kFmtTexCoord0 + 2 * kMaxTexSets; byte += 2) {
        const uint32_t other = FormatHalf(f, byte);
        if (other > offset && other < offset + 16)
            return false;
    }
    const uint32_t values = FormatHalf(f, kFmtClipValues);
    return !(values > offset && values < offset + 16);
}

void EmitColor(SWVP_CODE_BUFFER* b, const SWVP_OUTPUT_GEN* g, const PLAN& p, uint32_t n, uint32_t lane, int32_t at) {
    const SWVP_OUTPUT_FORMAT& f = g->RunState->OutputFormat;
    const uint32_t offset = FormatHalf(f, kFmtColor0 + 2 * n);
    const bool fogAlpha = (n == 1 || n == 3) && FormatHalf(f, kFmtFog) == offset;
    const auto source = [&](uint32_t c) {
        if (c == 3 && fogAlpha)
            return Group(g, &g->Context->Fog, 0) + 4 * lane;
        return Group(g, &g->Context->Color[n], c) + 4 * lane;
    };
    const int32_t dest = at + static_cast<int32_t>(offset);
    if ((p.flags & kFloatColors) && FloatColorFits(f, offset, p.stride)) {
        for (uint32_t c = 0; c < 4; ++c) {
            SsAbs(b, kMovss, T, source(c));
            Ss(b, kMax, T, ZERO);
            SsAbs(b, kMin, T, &kOne);
            if (p.flags & kFactor)
                Ss(b, kMul, T, R);
            swvp_stage::SseScalarMem(b, kStore, T, SWVP_ESI, dest + 4 * static_cast<int32_t>(c));
        }
        return;
    }
    // Packed 0xAARRGGBB: each component times 255 rounded in the current mode; a negative result (also the
    // integer-indefinite value of a NaN or an overflow) gives 0, one above 255 gives 255.
    swvp_stage::AluRegReg(b, 0x31, SWVP_EDX, SWVP_EDX);
    for (uint32_t c : {3u, 0u, 1u, 2u}) {
        LoadScaled(b, p, source(c));
        SsAbs(b, kMul, T, &k255);
        SwvpEmitByteChecked(b, 0xF3);
        SwvpEmitRegReg(b, SWVP_PREFIX_0F, 0x2D, SWVP_EAX, T); // CVTSS2SI EAX, T
        const uint32_t negative = SwvpNewLabel(b);
        const uint32_t inRange = SwvpNewLabel(b);
        swvp_stage::AluRegReg(b, 0x85, SWVP_EAX, SWVP_EAX);
        SwvpEmitJccLabel(b, 0x0F88, negative); // JS
        swvp_stage::AluRegImm(b, 7, SWVP_EAX, 255);
        SwvpEmitJccLabel(b, 0x0F86, inRange); // JBE
        SwvpEmitMovImm32(b, SWVP_EAX, 255);
        SwvpEmitJmpLabel(b, 0xE9, inRange);
        SwvpPlaceLabel(b, negative);
        swvp_stage::AluRegReg(b, 0x31, SWVP_EAX, SWVP_EAX);
        SwvpPlaceLabel(b, inRange);
        swvp_stage::Shift(b, 4, SWVP_EDX, 8);
        swvp_stage::AluRegReg(b, 0x09, SWVP_EDX, SWVP_EAX);
    }
    swvp_stage::Mov32Store(b, SWVP_ESI, dest, SWVP_EDX);
}

void EmitAttributes(SWVP_CODE_BUFFER* b, const SWVP_OUTPUT_GEN* g, const PLAN& p, uint32_t lane, int32_t at) {
    const SWVP_OUTPUT_FORMAT& f = g->RunState->OutputFormat;
    const SWVP_CONTEXT* ctx = g->Context;
    if (const uint32_t off = FormatHalf(f, kFmtPointSize)) {
        if (p.flags & kFixedPointSize)
            swvp_stage::Mov32Load(b, SWVP_EAX, SWVP_EBX, kRsPointSize);
        else
            SwvpEmitAbsNoEscape(b, 0x8B, SWVP_EAX, Group(g, &ctx->PointSize, 0) + 4 * lane);
        swvp_stage::Mov32Store(b, SWVP_ESI, at + static_cast<int32_t>(off), SWVP_EAX);
    }
    for (uint32_t n = 0; n < 4; ++n)
        if (FormatHalf(f, kFmtColor0 + 2 * n))
            EmitColor(b, g, p, n, lane, at);
    const uint32_t fog = FormatHalf(f, kFmtFog);
    if (fog && fog != FormatHalf(f, kFmtColor0 + 2) && fog != FormatHalf(f, kFmtColor0 + 6)) {
        LoadScaled(b, p, Group(g, &ctx->Fog, 0) + 4 * lane);
        swvp_stage::SseScalarMem(b, kStore, T, SWVP_ESI, at + static_cast<int32_t>(fog));
    }
    const bool exact = (f.FormatWord >> 16) != 0;
    const uint32_t done = SwvpNewLabel(b);
    for (uint32_t n = 0; n < kMaxTexSets; ++n) {
        const uint32_t off = FormatHalf(f, kFmtTexCoord0 + 2 * n);
        if (!off)
            break;
        SkipBelow(b, kRsTexLimit, n + 1, done);
        const uint32_t written = g->Info.TexCoordComponents[n];
        const uint32_t count = exact ? (written >= 1 && written <= 4 ? written : 0) : 2;
        for (uint32_t c = 0; c < count; ++c) {
            const int32_t dest = at + static_cast<int32_t>(off + 4 * c);
            if (!exact && c == 1 && written == 1) {
                swvp_stage::Mov32StoreImm(b, SWVP_ESI, dest, 0);
                continue;
            }
            LoadScaled(b, p, Group(g, &ctx->TexCoord[n], c) + 4 * lane);
            swvp_stage::SseScalarMem(b, kStore, T, SWVP_ESI, dest);
        }
    }
    SwvpPlaceLabel(b, done);
}

// End of batch: the staged vertices out, the counters on.
void EmitBatchEnd(SWVP_CODE_BUFFER* b, const PLAN& p) {
    const uint32_t batchBytes = 4 * p.stride;
    if (p.variant == 2) {
        // The index pointer moves to the next batch; its first word moves the position array (read only
        // while a next batch exists).
        const uint32_t last = SwvpNewLabel(b);
        swvp_stage::Mov32Load(b, SWVP_ECX, SWVP_EBX, kRsIndexList);
        swvp_stage::AluRegImm(b, 0, SWVP_ECX, 8);
        swvp_stage::Mov32Store(b, SWVP_EBX, kRsIndexList, SWVP_ECX);
        SwvpEmitModRmMem(b, SWVP_PREFIX_NONE, 0x83, 7, SWVP_EBX, kRsCount);
        SwvpEmitByteChecked(b, 4);
        SwvpEmitJccLabel(b, 0x0F86, last); // JBE
        SwvpEmitModRmMem(b, SWVP_PREFIX_0F, 0xB7, SWVP_EAX, SWVP_ECX, 0);
        swvp_stage::Shift(b, 4, SWVP_EAX, 4);
        SwvpEmitModRmMem(b, SWVP_PREFIX_NONE, 0x01, SWVP_EAX, SWVP_EBX, kRsPositions);
        SwvpPlaceLabel(b, last);
    }
    if (p.staging) {
        swvp_stage::Mov32Load(b, SWVP_EDI, SWVP_EBX, kRsOutput);
        const uint32_t blocks = (batchBytes + 12) / 16;
        for (uint32_t i = 0; i < blocks; ++i) {
            SwvpEmitModRmMem(b, SWVP_PREFIX_0F, 0x10, 0, SWVP_EBX, kRsStaging + 16 * static_cast<int32_t>(i));
            SwvpEmitModRmMem(b, SWVP_PREFIX_0F, 0x11, 0, SWVP_EDI, 16 * static_cast<int32_t>(i)); // MOVUPS
        }
    }
    swvp_stage::AluMemImm(b, 0, SWVP_EBX, kRsOutput, batchBytes);
    if (p.clipSlots)
        swvp_stage::AluMemImm(b, 0, SWVP_EBX, kRsClipDest, 16 * p.clipSlots);
    const uint32_t store = SwvpNewLabel(b);
    swvp_stage::Mov32Load(b, SWVP_EAX, SWVP_EBX, kRsCount);
    swvp_stage::AluRegImm(b, 5, SWVP_EAX, 4); // SUB EAX, 4
    SwvpEmitJccLabel(b, 0x0F83, store);       // JAE: more than three were left
    swvp_stage::AluRegReg(b, 0x31, SWVP_EAX, SWVP_EAX);
    SwvpPlaceLabel(b, store);
    swvp_stage::Mov32Store(b, SWVP_EBX, kRsCount, SWVP_EAX);
}

} // namespace

void SwvpGenerateOutputCode(SWVP_OUTPUT_GEN* g) {
    SWVP_CODE_BUFFER* b = g->Code;
    const SWVP_RUN_STATE* rs = g->RunState;
    PLAN p{};
    p.variant = g->Variant;
    p.flags = rs->TransformFlags;
    p.stride = p.variant == 1 ? 16 : rs->OutputFormat.VertexSize;
    // The staging area holds four vertices of a stride that is a multiple of four and at most 212 bytes;
    // other layouts are built in place.
    p.staging = (p.flags & kStaging) && p.stride % 4 == 0 && (4 * p.stride + 12) / 16 * 16 <= kStagingBytes;
    if (p.variant != 2)
        p.clipSlots = ((p.flags & kClipCodes) ? 1 : 0) + ((p.flags & kZMask) ? 1 : 0);

    for (uint8_t r : {SWVP_EAX, SWVP_ECX, SWVP_EDX, SWVP_EBX, SWVP_ESI, SWVP_EDI})
        SwvpEmitPush(b, r);
    SwvpEmitMovImm32(b, SWVP_EBX, SwvpLocationOf(rs));
    if (p.staging) {
        swvp_stage::AluRegReg(b, 0x89, SWVP_ESI, SWVP_EBX);
        swvp_stage::AluRegImm(b, 0, SWVP_ESI, static_cast<uint32_t>(kRsStaging));
    } else {
        swvp_stage::Mov32Load(b, SWVP_ESI, SWVP_EBX, kRsOutput);
    }
    Ps(b, kXorps, ZERO, ZERO);
    for (uint32_t lane = 0; lane < 4; ++lane) {
        const int32_t at = static_cast<int32_t>(lane * p.stride);
        if (p.variant == 2)
            EmitIndexedPosition(b, p, lane, at);
        else
            EmitPosition(b, g, p, lane, at);
        if (p.variant != 1)
            EmitAttributes(b, g, p, lane, at);
    }
    EmitBatchEnd(b, p);
    for (uint8_t r : {SWVP_EDI, SWVP_ESI, SWVP_EBX, SWVP_EDX, SWVP_ECX, SWVP_EAX})
        SwvpEmitPop(b, r);
    swvp_stage::Ret(b);
}

SWVP_OUTPUT_GEN* SwvpCreateOutputGen(SWVP_CONTEXT* context, SWVP_PROGRAM* program, SWVP_PROGRAM_INFO* info,
                                     uint32_t variant) {
    if (variant > 2)
        return nullptr;
    SwvpStageHeap heap;
    void* room = DrvAlloc(sizeof(SWVP_OUTPUT_GEN));
    void* codeRoom = room ? DrvAlloc(sizeof(SWVP_CODE_BUFFER)) : nullptr;
    if (!codeRoom) {
        DrvFree(room);
        return nullptr;
    }
    auto* g = new (room) SWVP_OUTPUT_GEN{};
    g->Context = context;
    g->Program = program;
    g->Variant = variant;
    if (info)
        g->Info = *info;
    g->Code = new (codeRoom) SWVP_CODE_BUFFER();
    return g;
}

void SwvpDeleteOutputGen(SWVP_OUTPUT_GEN* g) {
    if (!g)
        return;
    SwvpStageFreeCache(&g->Cache);
    SwvpStageHeap heap;
    g->Code->~SWVP_CODE_BUFFER();
    DrvFree(g->Code);
    DrvFree(g);
}

void SwvpSetOutputRunState(SWVP_OUTPUT_GEN* g, SWVP_RUN_STATE* runState) {
    if (g)
        g->RunState = runState;
}

uint32_t SwvpGetOutputCode(SWVP_OUTPUT_GEN* g) {
    if (!g || !g->RunState || g->RunState->VertexCount == 0 || !g->Context)
        return 0;
    OUTPUT_KEY key{};
    key.Format = g->RunState->OutputFormat;
    key.Flags = g->RunState->TransformFlags;
    SWVP_STAGE_ENTRY<OUTPUT_KEY>* e = SwvpStageLookUp(&g->Cache, key, SameKey);
    if (!e)
        e = SwvpStageGenerate(&g->Cache, g->Code, key, [g] { SwvpGenerateOutputCode(g); });
    if (!e)
        return 0;
    g->CurrentCode = e->code;
    g->CurrentSize = e->size;
    return 1;
}

const uint8_t* SwvpOutputCurrentCode(const SWVP_OUTPUT_GEN* g) {
    return g ? g->CurrentCode : nullptr;
}

uint32_t SwvpOutputCurrentSize(const SWVP_OUTPUT_GEN* g) {
    return g ? g->CurrentSize : 0;
}

uint32_t SwvpOutputVersionsGenerated(const SWVP_OUTPUT_GEN* g) {
    return g ? g->Cache.generated : 0;
}
