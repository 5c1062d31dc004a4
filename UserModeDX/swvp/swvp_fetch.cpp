// The fetch stage: before the program body runs on a batch of four vertices, generated code reads each
// needed element of the four vertices from its stream, converts it to floats and writes it lane by lane
// into the input register the program reads, then moves the stream bases on to the next batch.
//
// One generator per program variant keeps every version it generated, keyed by the input declaration, the
// stream strides and the stream-mask word. The generated code uses only integer, x87 and scalar SSE
// instructions, so one form runs on processors with and without SSE2.
#include <cstddef>
#include <initializer_list>
#include <new>

#include "UserModeDX/swvp/swvp_compiler.h"
#include "UserModeDX/swvp/swvp_internal.h"
#include "UserModeDX/swvp/swvp_stage.h"

namespace {

constexpr uint32_t kFetchMaxRows = 16;
constexpr uint32_t kStreams = 16;
constexpr uint32_t kInputRegisters = 16;
// Prefetch hints per stream and batch at most (one per 64 bytes of the next batch otherwise).
constexpr uint32_t kMaxPrefetchHints = 16;
constexpr uint32_t kCacheLine = 64;

// Run-state displacements the generated code addresses (EBX holds the run state).
constexpr int32_t kRsStreams = offsetof(SWVP_RUN_STATE, Streams);
constexpr int32_t kRsLanes = offsetof(SWVP_RUN_STATE, LanePointer);
constexpr int32_t kFetchRsCount = offsetof(SWVP_RUN_STATE, VertexCount);
constexpr int32_t kFetchRsIndexList = offsetof(SWVP_RUN_STATE, IndexList);
constexpr int32_t kStreamRecord = sizeof(SWVP_STREAM);
constexpr int32_t kStreamStride = offsetof(SWVP_STREAM, Stride);

struct FETCH_KEY {
    SWVP_INPUT_DECL Declaration;
    uint32_t Strides[kStreams];
    uint32_t StreamMask;
};

bool SameRow(const SWVP_INPUT_ELEMENT& a, const SWVP_INPUT_ELEMENT& b) {
    return a.Stream == b.Stream && a.Offset == b.Offset && a.Size == b.Size && a.Format == b.Format &&
           a.Register == b.Register && a.Skip == b.Skip;
}

bool FetchSameKey(const FETCH_KEY& a, const FETCH_KEY& b) {
    if (a.StreamMask != b.StreamMask || (a.StreamMask >> kStreams) != 0)
        return false;
    for (uint32_t s = 0; s < kStreams; ++s)
        if ((a.StreamMask >> s & 1) && a.Strides[s] != b.Strides[s])
            return false;
    for (uint32_t r = 0; r < kFetchMaxRows; ++r) {
        const SWVP_INPUT_ELEMENT& x = a.Declaration.Rows[r];
        const SWVP_INPUT_ELEMENT& y = b.Declaration.Rows[r];
        if ((x.End != 0) != (y.End != 0))
            return false;
        if (x.End)
            return true;
        if (!SameRow(x, y))
            return false;
    }
    return true;
}

// ---- element formats
enum class CONVERTER { Float, Color, UDec3, Dec3N, Half, UByte, SByte, Short, UShort, UInt, Int, Double };

struct FORMAT_ROW {
    uint32_t Code;
    CONVERTER Kind;
    uint32_t Components;
    float Divisor; // 0: not normalised
};

const FORMAT_ROW kFormats[] = {
    {4, CONVERTER::Color, 4, 255.0f},     {8, CONVERTER::UDec3, 3, 0.0f},       {9, CONVERTER::Dec3N, 3, 511.0f},
    {10, CONVERTER::Half, 2, 0.0f},       {11, CONVERTER::Half, 4, 0.0f},       {13, CONVERTER::UByte, 2, 0.0f},
    {14, CONVERTER::UByte, 3, 0.0f},      {15, CONVERTER::UByte, 4, 0.0f},      {17, CONVERTER::SByte, 2, 0.0f},
    {18, CONVERTER::SByte, 3, 0.0f},      {19, CONVERTER::SByte, 4, 0.0f},      {25, CONVERTER::Short, 2, 0.0f},
    {27, CONVERTER::Short, 4, 0.0f},      {29, CONVERTER::UInt, 2, 0.0f},       {30, CONVERTER::UInt, 3, 0.0f},
    {31, CONVERTER::UInt, 4, 0.0f},       {33, CONVERTER::Int, 2, 0.0f},        {34, CONVERTER::Int, 3, 0.0f},
    {35, CONVERTER::Int, 4, 0.0f},        {38, CONVERTER::UByte, 3, 255.0f},    {39, CONVERTER::UByte, 4, 255.0f},
    {45, CONVERTER::UShort, 2, 65535.0f}, {47, CONVERTER::UShort, 4, 65535.0f}, {49, CONVERTER::Short, 2, 32767.0f},
    {51, CONVERTER::Short, 4, 32767.0f},  {60, CONVERTER::Double, 1, 0.0f},     {61, CONVERTER::Double, 2, 0.0f},
    {62, CONVERTER::Double, 3, 0.0f},     {63, CONVERTER::Double, 4, 0.0f},
};

// The divisors the converters divide by, at fixed addresses the code names.
alignas(16) const float kDivisors[4] = {255.0f, 511.0f, 32767.0f, 65535.0f};

const float* DivisorAddress(float divisor) {
    for (const float& d : kDivisors)
        if (d == divisor)
            return &d;
    return nullptr;
}

// The converter row of a declaration row: the table's, or plain floats by element size (sizes other than
// 4, 8, 12 and 16 convert nothing).
FORMAT_ROW ConverterOf(const SWVP_INPUT_ELEMENT& row) {
    for (const FORMAT_ROW& f : kFormats)
        if (f.Code == row.Format)
            return f;
    const bool whole = row.Size >= 4 && row.Size <= 16 && row.Size % 4 == 0;
    return FORMAT_ROW{row.Format, CONVERTER::Float, whole ? row.Size / 4 : 0, 0.0f};
}

} // namespace

struct SWVP_FETCH_GEN {
    uint32_t Variant;
    SWVP_RUN_STATE* RunState;
    SWVP_CODE_BUFFER* Code;
    SWVP_CONTEXT* Context;
    const uint8_t* CurrentCode;
    uint32_t CurrentSize;
    SWVP_STAGE_CACHE<FETCH_KEY> Cache;
};

namespace {

// Converts the integer in EAX to a float (divided by the divisor when one is given) and stores it at
// [EDI + disp].
void StoreIntAsFloat(SWVP_CODE_BUFFER* b, float divisor, int32_t disp) {
    swvp_stage::IntToFloat(b, 0, SWVP_EAX);
    if (divisor != 0.0f)
        swvp_stage::SseScalarAbs(b, 0x5E, 0, DivisorAddress(divisor)); // DIVSS XMM0, [divisor]
    swvp_stage::SseScalarMem(b, 0x11, 0, SWVP_EDI, disp);              // MOVSS [EDI + disp], XMM0
}

// MOVZX/MOVSX EAX, byte or word [ESI + disp].
void LoadSmall(SWVP_CODE_BUFFER* b, bool word, bool signedValue, int32_t disp) {
    const uint8_t op = static_cast<uint8_t>((signedValue ? 0xBE : 0xB6) + (word ? 1 : 0));
    SwvpEmitModRmMem(b, SWVP_PREFIX_0F, op, SWVP_EAX, SWVP_ESI, disp);
}

// One 16-bit half float at [ESI + src] to [EDI + disp]: (m + 1024 unless e = 0) x 2^(max(e, 1) - 25),
// exponent 31 included, the sign applied last.
void ConvertHalf(SWVP_CODE_BUFFER* b, int32_t src, int32_t disp) {
    LoadSmall(b, true, false, src);                     // EAX = h
    swvp_stage::AluRegReg(b, 0x89, SWVP_ECX, SWVP_EAX); // ECX = h
    swvp_stage::Shift(b, 5, SWVP_ECX, 10);              // ECX = h >> 10
    swvp_stage::AluRegImm(b, 4, SWVP_ECX, 31);          // ECX = e
    swvp_stage::AluRegReg(b, 0x89, SWVP_EDX, SWVP_EAX); // EDX = h
    swvp_stage::AluRegImm(b, 4, SWVP_EDX, 0x3FF);       // EDX = m
    const uint32_t denormal = SwvpNewLabel(b);
    const uint32_t scaled = SwvpNewLabel(b);
    swvp_stage::AluRegReg(b, 0x85, SWVP_ECX, SWVP_ECX); // TEST ECX, ECX
    SwvpEmitJccLabel(b, 0x0F84, denormal);              // JZ
    swvp_stage::AluRegImm(b, 1, SWVP_EDX, 0x400);       // m + 1024
    SwvpEmitJmpLabel(b, 0xE9, scaled);
    SwvpPlaceLabel(b, denormal);
    SwvpEmitMovImm32(b, SWVP_ECX, 1); // max(e, 1)
    SwvpPlaceLabel(b, scaled);
    swvp_stage::AluRegImm(b, 0, SWVP_ECX, 127 - 25);      // biased exponent of 2^(e - 25)
    swvp_stage::Shift(b, 4, SWVP_ECX, 23);                // as float bits
    swvp_stage::IntToFloat(b, 0, SWVP_EDX);               // XMM0 = mantissa value
    swvp_stage::Mov32Store(b, SWVP_EDI, disp, SWVP_ECX);  // the scale through the destination
    swvp_stage::SseScalarMem(b, 0x59, 0, SWVP_EDI, disp); // MULSS XMM0, [EDI + disp]
    swvp_stage::SseScalarMem(b, 0x11, 0, SWVP_EDI, disp); // MOVSS [EDI + disp], XMM0
    swvp_stage::AluRegImm(b, 4, SWVP_EAX, 0x8000);        // sign bit
    swvp_stage::Shift(b, 4, SWVP_EAX, 16);
    SwvpEmitModRmMem(b, SWVP_PREFIX_NONE, 0x31, SWVP_EAX, SWVP_EDI, disp); // XOR [EDI + disp], EAX
}

// The converter of one lane: ESI points at the element, EDI at the input register, `lane` picks the float
// of each component group.
void EmitConverter(SWVP_CODE_BUFFER* b, const FORMAT_ROW& f, uint32_t lane) {
    const auto dest = [lane](uint32_t component) { return static_cast<int32_t>(16 * component + 4 * lane); };
    switch (f.Kind) {
        case CONVERTER::Float:
            for (uint32_t c = 0; c < f.Components; ++c) {
                swvp_stage::Mov32Load(b, SWVP_EAX, SWVP_ESI, static_cast<int32_t>(4 * c));
                swvp_stage::Mov32Store(b, SWVP_EDI, dest(c), SWVP_EAX);
            }
            break;
        case CONVERTER::Color: {
            // x, y, z, w from bytes 2, 1, 0, 3.
            const int32_t byteOf[4] = {2, 1, 0, 3};
            for (uint32_t c = 0; c < 4; ++c) {
                LoadSmall(b, false, false, byteOf[c]);
                StoreIntAsFloat(b, f.Divisor, dest(c));
            }
            break;
        }
        case CONVERTER::UDec3:
        case CONVERTER::Dec3N:
            for (uint32_t c = 0; c < 3; ++c) {
                swvp_stage::Mov32Load(b, SWVP_EAX, SWVP_ESI, 0);
                if (f.Kind == CONVERTER::UDec3) {
                    swvp_stage::Shift(b, 5, SWVP_EAX, static_cast<uint8_t>(10 * c));
                    swvp_stage::AluRegImm(b, 4, SWVP_EAX, 0x3FF);
                } else {
                    swvp_stage::Shift(b, 4, SWVP_EAX, static_cast<uint8_t>(22 - 10 * c));
                    swvp_stage::Shift(b, 7, SWVP_EAX, 22);
                }
                StoreIntAsFloat(b, f.Divisor, dest(c));
            }
            break;
        case CONVERTER::Half:
            for (uint32_t c = 0; c < f.Components; ++c)
                ConvertHalf(b, static_cast<int32_t>(2 * c), dest(c));
            break;
        case CONVERTER::UByte:
        case CONVERTER::SByte:
            for (uint32_t c = 0; c < f.Components; ++c) {
                LoadSmall(b, false, f.Kind == CONVERTER::SByte, static_cast<int32_t>(c));
                StoreIntAsFloat(b, f.Divisor, dest(c));
            }
            break;
        case CONVERTER::Short:
        case CONVERTER::UShort:
            for (uint32_t c = 0; c < f.Components; ++c) {
                LoadSmall(b, true, f.Kind == CONVERTER::Short, static_cast<int32_t>(2 * c));
                StoreIntAsFloat(b, f.Divisor, dest(c));
            }
            break;
        case CONVERTER::UInt:
            // Exact: the word zero-extended to 64 bits through the x87 unit, rounded once to float.
            for (uint32_t c = 0; c < f.Components; ++c) {
                SwvpEmitOpByte(b, 0x6A, 0);                                                            // PUSH 0
                SwvpEmitModRmMem(b, SWVP_PREFIX_NONE, 0xFF, 6, SWVP_ESI, static_cast<int32_t>(4 * c)); // PUSH [ESI+]
                SwvpEmitModRmMem(b, SWVP_PREFIX_NONE, 0xDF, 5, SWVP_ESP, 0);                      // FILD qword [ESP]
                SwvpEmitModRmMem(b, SWVP_PREFIX_NONE, 0xD9, 3, SWVP_EDI, dest(c));                // FSTP dword
                SwvpEmitOpModRmImm8(b, SWVP_PREFIX_NONE, 0x83, SwvpMakeModRm(3, 0, SWVP_ESP), 8); // ADD ESP, 8
            }
            break;
        case CONVERTER::Int:
            for (uint32_t c = 0; c < f.Components; ++c) {
                swvp_stage::SseScalarMem(b, 0x2A, 0, SWVP_ESI, static_cast<int32_t>(4 * c)); // CVTSI2SS XMM0, [ESI+]
                swvp_stage::SseScalarMem(b, 0x11, 0, SWVP_EDI, dest(c));
            }
            break;
        case CONVERTER::Double:
            for (uint32_t c = 0; c < f.Components; ++c) {
                SwvpEmitModRmMem(b, SWVP_PREFIX_NONE, 0xDD, 0, SWVP_ESI, static_cast<int32_t>(8 * c)); // FLD qword
                SwvpEmitModRmMem(b, SWVP_PREFIX_NONE, 0xD9, 3, SWVP_EDI, dest(c));                     // FSTP dword
            }
            break;
    }
}

// CMP dword [EBX + count], n; JB label
void FetchSkipBelow(SWVP_CODE_BUFFER* b, uint32_t n, uint32_t label) {
    SwvpEmitModRmMem(b, SWVP_PREFIX_NONE, 0x83, 7, SWVP_EBX, kFetchRsCount);
    SwvpEmitByteChecked(b, static_cast<uint8_t>(n));
    SwvpEmitJccLabel(b, 0x0F82, label);
}

// The four lane pointers of a row: lane 0 at the stream's base plus the row's offset, lanes 1..3 one, two,
// three strides on (variants 0 and 1) or as many strides as their index words say (variant 2), each only
// while that many vertices remain; the others keep lane 0's vertex.
void EmitLanePointers(SWVP_CODE_BUFFER* b, uint32_t variant, const SWVP_INPUT_ELEMENT& row) {
    const int32_t stream = kRsStreams + kStreamRecord * static_cast<int32_t>(row.Stream);
    swvp_stage::Mov32Load(b, SWVP_EDX, SWVP_EBX, stream);
    if (row.Offset)
        swvp_stage::AluRegImm(b, 0, SWVP_EDX, row.Offset);
    swvp_stage::Mov32Load(b, SWVP_ECX, SWVP_EBX, stream + kStreamStride);
    for (int32_t k = 0; k < 4; ++k)
        swvp_stage::Mov32Store(b, SWVP_EBX, kRsLanes + 4 * k, SWVP_EDX);
    const uint32_t done = SwvpNewLabel(b);
    if (variant == 2)
        swvp_stage::Mov32Load(b, SWVP_ESI, SWVP_EBX, kFetchRsIndexList);
    for (uint32_t k = 1; k < 4; ++k) {
        FetchSkipBelow(b, k + 1, done);
        if (variant == 2) {
            SwvpEmitModRmMem(b, SWVP_PREFIX_0F, 0xB7, SWVP_EAX, SWVP_ESI, static_cast<int32_t>(2 * k));
            SwvpEmitRegReg(b, SWVP_PREFIX_0F, 0xAF, SWVP_EAX, SWVP_ECX); // IMUL EAX, ECX
            swvp_stage::AluRegReg(b, 0x01, SWVP_EAX, SWVP_EDX);          // ADD EAX, EDX
            swvp_stage::Mov32Store(b, SWVP_EBX, kRsLanes + 4 * static_cast<int32_t>(k), SWVP_EAX);
        } else {
            swvp_stage::AluRegReg(b, 0x01, SWVP_EDX, SWVP_ECX); // next vertex
            swvp_stage::Mov32Store(b, SWVP_EBX, kRsLanes + 4 * static_cast<int32_t>(k), SWVP_EDX);
        }
    }
    SwvpPlaceLabel(b, done);
}

// PREFETCHNTA [reg + disp]
void Prefetch(SWVP_CODE_BUFFER* b, uint8_t reg, int32_t disp) {
    SwvpEmitModRmMem(b, SWVP_PREFIX_0F, 0x18, 0, reg, disp);
}

// Moves each fetched stream of the stream-mask word on to the next batch and hints its data.
void EmitStreamAdvance(SWVP_CODE_BUFFER* b, uint32_t variant, uint32_t streams, const uint32_t* strides) {
    for (uint32_t s = 0; s < kStreams; ++s) {
        if (!(streams >> s & 1))
            continue;
        const int32_t base = kRsStreams + kStreamRecord * static_cast<int32_t>(s);
        if (variant != 2) {
            const uint32_t advance = 4 * strides[s];
            swvp_stage::AluMemImm(b, 0, SWVP_EBX, base, advance); // ADD [base], 4 x stride
            swvp_stage::Mov32Load(b, SWVP_EAX, SWVP_EBX, base);
            for (uint32_t at = 0, hints = 0; at < advance && hints < kMaxPrefetchHints; at += kCacheLine, ++hints)
                Prefetch(b, SWVP_EAX, static_cast<int32_t>(at));
            continue;
        }
        // Variant 2: the next batch's word 0 gives its lane-0 vertex. Past the last batch there is no next
        // word to read, so nothing moves (the run restores the bases anyway).
        const uint32_t last = SwvpNewLabel(b);
        SwvpEmitModRmMem(b, SWVP_PREFIX_NONE, 0x83, 7, SWVP_EBX, kFetchRsCount); // CMP count, 4
        SwvpEmitByteChecked(b, 4);
        SwvpEmitJccLabel(b, 0x0F86, last); // JBE
        swvp_stage::Mov32Load(b, SWVP_ESI, SWVP_EBX, kFetchRsIndexList);
        SwvpEmitModRmMem(b, SWVP_PREFIX_0F, 0xB7, SWVP_EAX, SWVP_ESI, 8);                // MOVZX EAX, word 4
        SwvpEmitOpModRmImm32(b, 0x69, SwvpMakeModRm(3, SWVP_EAX, SWVP_EAX), strides[s]); // IMUL EAX, EAX, stride
        SwvpEmitModRmMem(b, SWVP_PREFIX_NONE, 0x01, SWVP_EAX, SWVP_EBX, base);           // ADD [base], EAX
        swvp_stage::Mov32Load(b, SWVP_EAX, SWVP_EBX, base);
        Prefetch(b, SWVP_EAX, 0);
        for (int32_t k = 1; k < 4; ++k) {
            SwvpEmitModRmMem(b, SWVP_PREFIX_0F, 0xB7, SWVP_ECX, SWVP_ESI, 8 + 2 * k);
            SwvpEmitOpModRmImm32(b, 0x69, SwvpMakeModRm(3, SWVP_ECX, SWVP_ECX), strides[s]);
            SwvpEmitModRmSib(b, SWVP_PREFIX_0F, 0x18, 0, SWVP_EAX, SWVP_ECX, 0); // PREFETCHNTA [EAX + ECX]
        }
        SwvpPlaceLabel(b, last);
    }
}

} // namespace

// Emits one version of the fetch code for the generator's run state into its code buffer.
void SwvpGenerateFetchCode(SWVP_FETCH_GEN* g) {
    SWVP_CODE_BUFFER* b = g->Code;
    SWVP_RUN_STATE* rs = g->RunState;
    const uint32_t variant = g->Variant;
    for (uint8_t r : {SWVP_EAX, SWVP_ECX, SWVP_EDX, SWVP_EBX, SWVP_ESI, SWVP_EDI})
        SwvpEmitPush(b, r);
    SwvpEmitMovImm32(b, SWVP_EBX, SwvpLocationOf(rs));
    const uint32_t inputMask = rs->InputMask[variant];
    uint32_t used = 0;
    for (uint32_t r = 0; r < kFetchMaxRows; ++r) {
        const SWVP_INPUT_ELEMENT& row = rs->InputDecl.Rows[r];
        if (row.End)
            break;
        if (row.Register >= kInputRegisters || row.Stream >= kStreams || !(inputMask >> row.Register & 1))
            continue;
        used |= 1u << row.Stream;
        if (row.Skip)
            continue;
        const FORMAT_ROW f = ConverterOf(row);
        if (f.Components == 0)
            continue;
        EmitLanePointers(b, variant, row);
        SwvpEmitMovImm32(b, SWVP_EDI, SwvpLocationOf(&g->Context->Input[row.Register]));
        for (uint32_t lane = 0; lane < 4; ++lane) {
            swvp_stage::Mov32Load(b, SWVP_ESI, SWVP_EBX, kRsLanes + 4 * static_cast<int32_t>(lane));
            EmitConverter(b, f, lane);
        }
    }
    rs->StreamUseMask[variant] = used;
    uint32_t strides[kStreams];
    for (uint32_t s = 0; s < kStreams; ++s)
        strides[s] = rs->Streams[s].Stride;
    EmitStreamAdvance(b, variant, used & rs->DeclStreamMask, strides);
    for (uint8_t r : {SWVP_EDI, SWVP_ESI, SWVP_EBX, SWVP_EDX, SWVP_ECX, SWVP_EAX})
        SwvpEmitPop(b, r);
    swvp_stage::Ret(b);
}

SWVP_FETCH_GEN* SwvpCreateFetchGen(SWVP_CONTEXT* context, uint32_t variant) {
    if (variant > 2)
        return nullptr;
    SwvpStageHeap heap;
    void* room = DrvAlloc(sizeof(SWVP_FETCH_GEN));
    void* codeRoom = room ? DrvAlloc(sizeof(SWVP_CODE_BUFFER)) : nullptr;
    if (!codeRoom) {
        DrvFree(room);
        return nullptr;
    }
    auto* g = new (room) SWVP_FETCH_GEN{};
    g->Variant = variant;
    g->Context = context;
    g->Code = new (codeRoom) SWVP_CODE_BUFFER();
    return g;
}

void SwvpDeleteFetchGen(SWVP_FETCH_GEN* g) {
    if (!g)
        return;
    SwvpStageFreeCache(&g->Cache);
    SwvpStageHeap heap;
    g->Code->~SWVP_CODE_BUFFER();
    DrvFree(g->Code);
    DrvFree(g);
}

void SwvpSetFetchRunState(SWVP_FETCH_GEN* g, SWVP_RUN_STATE* runState) {
    if (g)
        g->RunState = runState;
}

uint32_t SwvpGetFetchCode(SWVP_FETCH_GEN* g) {
    if (!g || !g->RunState || g->RunState->VertexCount == 0 || !g->Context)
        return 0;
    const SWVP_RUN_STATE* rs = g->RunState;
    FETCH_KEY key{};
    key.Declaration = rs->InputDecl;
    for (uint32_t s = 0; s < kStreams; ++s)
        key.Strides[s] = rs->Streams[s].Stride;
    key.StreamMask = rs->DeclStreamMask;
    SWVP_STAGE_ENTRY<FETCH_KEY>* e = SwvpStageLookUp(&g->Cache, key, FetchSameKey);
    if (e) {
        // The stream-use mask belongs to the version taken.
        g->RunState->StreamUseMask[g->Variant] = 0;
        for (uint32_t r = 0; r < kFetchMaxRows && !e->key.Declaration.Rows[r].End; ++r) {
            const SWVP_INPUT_ELEMENT& row = e->key.Declaration.Rows[r];
            if (row.Register < kInputRegisters && row.Stream < kStreams &&
                (rs->InputMask[g->Variant] >> row.Register & 1))
                g->RunState->StreamUseMask[g->Variant] |= 1u << row.Stream;
        }
    } else {
        e = SwvpStageGenerate(&g->Cache, g->Code, key, [g] { SwvpGenerateFetchCode(g); });
    }
    if (!e)
        return 0;
    g->CurrentCode = e->code;
    g->CurrentSize = e->size;
    return 1;
}

const uint8_t* SwvpFetchCurrentCode(const SWVP_FETCH_GEN* g) {
    return g ? g->CurrentCode : nullptr;
}

uint32_t SwvpFetchCurrentSize(const SWVP_FETCH_GEN* g) {
    return g ? g->CurrentSize : 0;
}

uint32_t SwvpFetchVersionsGenerated(const SWVP_FETCH_GEN* g) {
    return g ? g->Cache.generated : 0;
}
