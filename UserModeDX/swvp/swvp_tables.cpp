// The IR operation table and the shared constant vectors with their process-wide address table.
#include "UserModeDX/swvp/swvp_compiler.h"
#include "UserModeDX/swvp/swvp_internal.h"
#include "UserModeDX/swvp/swvp_kernels.h"

namespace {

// cmpps predicates with bit 7 set.
constexpr uint32_t kCmpEq = 0x80, kCmpLt = 0x81, kCmpLe = 0x82, kCmpNe = 0x84, kCmpNlt = 0x85, kCmpNle = 0x86;

// The template deduces each kernel's own signature, so functions with different parameters can
// share one untyped pointer column. A caller has to cast back to the right signature before
// calling.
template <typename F> const void* Kernel(F f) {
    return reinterpret_cast<const void*>(f);
}

// Four equal lanes each, 16-byte aligned.
alignas(16) const uint32_t kVectors[SWVP_VEC_SHARED_COUNT][4] = {
    {0x3F800000, 0x3F800000, 0x3F800000, 0x3F800000}, // 1.0
    {0x3F000000, 0x3F000000, 0x3F000000, 0x3F000000}, // 0.5
    {0x40400000, 0x40400000, 0x40400000, 0x40400000}, // 3.0
    {0x219392EF, 0x219392EF, 0x219392EF, 0x219392EF}, // 1.0e-18
    {0x42FFFE01, 0x42FFFE01, 0x42FFFE01, 0x42FFFE01}, // 127.9961
    {0xC2FFFE01, 0xC2FFFE01, 0xC2FFFE01, 0xC2FFFE01}, // -127.9961
    {0x00000000, 0x00000000, 0x00000000, 0x00000000}, // 0.0
    {0xBF800000, 0xBF800000, 0xBF800000, 0xBF800000}, // -1.0
    {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF}, // magnitude mask
    {0x80000000, 0x80000000, 0x80000000, 0x80000000}, // sign mask
    {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, // all ones
    {0x0000007F, 0x0000007F, 0x0000007F, 0x0000007F}, // exponent bias 127
    {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF}, {0x4B800000, 0x4B800000, 0x4B800000, 0x4B800000}, // 2^24
    {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF},
};

// The code generator's own: the mantissa mask and all ones (after the shared vectors in the table).
alignas(16) const uint32_t kCodeGenVectors[2][4] = {
    {0x007FFFFF, 0x007FFFFF, 0x007FFFFF, 0x007FFFFF},
    {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
};

} // namespace

// Shared vectors take the first SWVP_VEC_SHARED_COUNT slots and the code generator's two follow
// directly. The entries are null until SwvpInitConstTables runs, so readers that may come earlier
// go through SwvpVectorLocation.
const uint32_t* SwvpConstVectorTable[SWVP_VECTOR_TABLE_SIZE] = {};

// Can run more than once: the CRC table and the addresses come out the same, and the kernel
// placeholders were already replaced in the templates by the first run.
void SwvpInitConstTables() {
    SwvpBuildCrcTable();
    SwvpPatchAllTemplates();
    for (uint32_t k = 0; k < SWVP_VEC_SHARED_COUNT; ++k)
        SwvpConstVectorTable[k] = kVectors[k];
    for (uint32_t k = 0; k < 2; ++k)
        SwvpConstVectorTable[SWVP_VEC_SHARED_COUNT + k] = kCodeGenVectors[k];
}

// Turns a vector index into the 32-bit address that generated code embeds. For example, k =
// SWVP_VEC_SHARED_COUNT + 1 gives the second code generator vector, all ones, both before and
// after initialisation.
uint32_t SwvpVectorLocation(uint32_t k) {
    const uint32_t* v = k < SWVP_VECTOR_TABLE_SIZE ? SwvpConstVectorTable[k] : nullptr;
    // Before initialisation the table is empty; the vectors' own addresses are the same ones it would hold.
    if (!v && k < SWVP_VEC_SHARED_COUNT)
        v = kVectors[k];
    else if (!v && k < SWVP_VEC_SHARED_COUNT + 2)
        v = kCodeGenVectors[k - SWVP_VEC_SHARED_COUNT];
    // An index past both groups arrives here as null, so callers must keep k below
    // SWVP_VEC_SHARED_COUNT + 2.
    return SwvpLocationOf(v);
}

// Rows hold no operation number, so position is the only link between a row and its operation; a
// new row must go in at the matching place. After the name, the first flag marks operations with
// two operands and the second those whose operands may be swapped: add has 1, 1 but sub has 1, 0.
// The two pointers are the SSE and the SSE2 kernel, equal where one kernel serves both. The last
// column is the cmpps predicate: cmpgt and cmpge use the negated forms NLE and NLT, which are also
// true when an operand is NaN.
const SWVP_IR_OP SwvpIrOpTable[SWVP_OP_COUNT] = {
    {"nop", 0, 0, 0, 0, nullptr, nullptr, 0},
    {"link", 0, 0, 0, 0, nullptr, nullptr, 0},
    {"add", 1, 1, 0x58, 0, nullptr, nullptr, 0},
    {"assign", 0, 0, 0x28, 0, nullptr, nullptr, 0},
    {"sub", 1, 0, 0x5C, 0, nullptr, nullptr, 0},
    {"mul", 1, 1, 0x59, 0, nullptr, nullptr, 0},
    {"max", 1, 1, 0x5F, 0, nullptr, nullptr, 0},
    {"min", 1, 1, 0x5D, 0, nullptr, nullptr, 0},
    {"rcp", 0, 0, 0x53, 0, nullptr, nullptr, 0},
    {"rsq", 0, 0, 0x52, 0, nullptr, nullptr, 0},
    {"xor", 1, 1, 0x57, 0, nullptr, nullptr, 0},
    {"load", 0, 0, 0x28, 0, nullptr, nullptr, 0},
    {"loadaddr", 0, 0, 0, 0, nullptr, nullptr, 0},
    {"loadclc", 0, 0, 0x28, 0, nullptr, nullptr, 0},
    {"loadabs", 0, 0, 0x28, 0, nullptr, nullptr, 0},
    {"f2i", 0, 0, 0, 0, nullptr, nullptr, 0},
    {"i2f", 0, 0, 0, 0, nullptr, nullptr, 0},
    {"and", 1, 1, 0x54, 0, nullptr, nullptr, 0},
    {"or", 1, 1, 0x56, 0, nullptr, nullptr, 0},
    {"pow", 1, 0, 0, 0, Kernel(SwvpKernelPowSse), Kernel(SwvpKernelPowSse2), 0},
    {"cmpgt", 1, 0, 0xC2, 0, nullptr, nullptr, kCmpNle},
    {"cmplt", 1, 0, 0xC2, 0, nullptr, nullptr, kCmpLt},
    {"cmpge", 1, 0, 0xC2, 0, nullptr, nullptr, kCmpNlt},
    {"cmpne", 1, 1, 0xC2, 0, nullptr, nullptr, kCmpNe},
    {"cmple", 1, 0, 0xC2, 0, nullptr, nullptr, kCmpLe},
    {"cmpeq", 1, 1, 0xC2, 0, nullptr, nullptr, kCmpEq},
    {"exppx", 0, 0, 0, 0, nullptr, nullptr, 0},
    {"exppz", 0, 0, 0, 0, Kernel(SwvpKernelExp2Sse), Kernel(SwvpKernelExp2Sse2), 0},
    {"logpx", 0, 0, 0, 0, nullptr, nullptr, 0},
    {"logpy", 0, 0, 0, 0, nullptr, nullptr, 0},
    {"logpz", 0, 0, 0, 0, Kernel(SwvpKernelLog2Sse), Kernel(SwvpKernelLog2Sse2), 0},
    {"exp", 0, 0, 0, 0, Kernel(SwvpKernelExp2Sse), Kernel(SwvpKernelExp2Sse2), 0},
    {"log", 0, 0, 0, 0, Kernel(SwvpKernelLog2Sse), Kernel(SwvpKernelLog2Sse2), 0},
    {"floor", 0, 0, 0, 0, nullptr, nullptr, 0},
    {"storeaddr", 0, 0, 0, 0, nullptr, nullptr, 0},
    {"sin", 0, 0, 0, 0, Kernel(SwvpKernelSin), Kernel(SwvpKernelSin), 0},
    {"cos", 0, 0, 0, 0, Kernel(SwvpKernelCos), Kernel(SwvpKernelCos), 0},
    {"litz", 1, 0, 0, 0, Kernel(SwvpKernelLitPower), Kernel(SwvpKernelLitPower), 0},
    {"getreladdr", 0, 0, 0, 0, nullptr, nullptr, 0},
};
