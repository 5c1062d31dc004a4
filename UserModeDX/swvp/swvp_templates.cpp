// Built-in program templates: the look-up by token length and CRC, the code copies and the patching of
// their address holes (constant base, shared constant vectors, math kernels).
#include <cstring>

#include "UserModeDX/base/alloc_services.h"
#include "UserModeDX/swvp/swvp_compiler.h"
#include "UserModeDX/swvp/swvp_internal.h"
#include "UserModeDX/swvp/swvp_kernels.h"

// Finds a ready-made program for a token stream and turns it into code that belongs to one
// SWVP_PROGRAM. SwvpFindTemplate yields an index, and SwvpUseTemplate copies that entry's code,
// patches the copy and attaches the fetch and output generators. Kernel addresses are the same for
// all programs, so SwvpPatchAllTemplates writes them once into the shared originals and later
// copies inherit them. Constant bases and vector addresses are patched per copy. With no table
// installed, look-ups answer -1 and index-based calls do nothing or fail.
SWVP_TEMPLATE_TABLE SwvpTemplates = {nullptr, nullptr, 0};

namespace {

// The CRC-32 polynomial in its most-significant-bit-first form, which is why the table and the CRC
// loop shift left.
constexpr uint32_t kCrcPolynomial = 0x04C11DB7;
constexpr uint32_t kKernelEnd = 0xF4F4F4FF;

uint32_t g_crcTable[256];
bool g_crcTableBuilt = false;

// The constant-vector table of the data pass, filled on its first call.
uint32_t g_vectorAddresses[SWVP_VEC_SHARED_COUNT];
// One fill is enough, because the vectors are static arrays whose addresses do not change.
bool g_vectorAddressesFilled = false;

struct KERNEL_PAIR {
    uint32_t Placeholder;
    const void* Kernel;
};

template <typename F> const void* KernelOf(F f) {
    return reinterpret_cast<const void*>(f);
}

// The math-kernel pairs; the end entry answers placeholders with no pair (0xF4F4F410) with 0.
const KERNEL_PAIR kKernels[] = {
    {0xF4F4F411, KernelOf(SwvpKernelPowSse)},   {0xF4F4F412, KernelOf(SwvpKernelPowSse2)},
    {0xF4F4F413, KernelOf(SwvpKernelExp2Sse)},  {0xF4F4F414, KernelOf(SwvpKernelExp2Sse2)},
    {0xF4F4F415, KernelOf(SwvpKernelLog2Sse)},  {0xF4F4F416, KernelOf(SwvpKernelLog2Sse2)},
    {0xF4F4F417, KernelOf(SwvpKernelSin)},      {0xF4F4F418, KernelOf(SwvpKernelCos)},
    {0xF4F4F419, KernelOf(SwvpKernelLitPower)}, {kKernelEnd, nullptr},
};

// Rejects the -1 of a failed SwvpFindTemplate, so its result can be passed on unchecked. The sign
// is tested before the cast, which would turn -1 into a huge index.
bool ValidIndex(int32_t index) {
    return index >= 0 && static_cast<uint32_t>(index) < SwvpTemplates.Count && SwvpTemplates.Entries;
}

// Placeholders and immediates sit at arbitrary byte offsets in the code, so words are moved with
// memcpy and not through a uint32_t pointer.
uint32_t LoadWord(const uint8_t* p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

void StoreWord(uint8_t* p, uint32_t w) {
    std::memcpy(p, &w, 4);
}

uint32_t KernelAddress(uint32_t placeholder) {
    const KERNEL_PAIR* k = kKernels;
    while (k->Placeholder != kKernelEnd && k->Placeholder != placeholder)
        ++k;
    return SwvpLocationOf(k->Kernel);
}

// Byte-wise scan: a word in [first, last] is replaced and the scan skips past it.
template <typename F> void ReplacePlaceholders(uint8_t* code, uint32_t size, uint32_t first, uint32_t last, F value) {
    if (!code || size < 4)
        return;
    // Instructions have no fixed alignment, so each byte offset is tried: with size 10 the last
    // word examined starts at 6. Skipping the replaced word keeps the new address from being taken
    // for a placeholder in turn.
    for (uint32_t p = 0; p + 4 <= size;) {
        const uint32_t w = LoadWord(code + p);
        if (w >= first && w <= last) {
            StoreWord(code + p, value(w));
            p += 4;
        } else {
            ++p;
        }
    }
}

} // namespace

// Entry i is the remainder of byte i placed in the top eight bits. For i = 1 seven shifts bring
// the bit to 0x80000000, and the eighth shifts it out and leaves the polynomial, 0x04C11DB7.
void SwvpBuildCrcTable() {
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ kCrcPolynomial : crc << 1;
        g_crcTable[i] = crc;
    }
    g_crcTableBuilt = true;
}

// Only the low byte of each token enters the CRC, so the values stored in the template table must
// be computed the same way. Tokens that differ in their upper bytes alone give equal results,
// which is why SwvpFindTemplate also compares the words. Null or less than one token gives 0, and
// a trailing partial token is ignored.
uint32_t SwvpCrc32(const uint32_t* tokens, uint32_t byteLength) {
    if (!tokens || byteLength < 4)
        return 0;
    if (!g_crcTableBuilt)
        SwvpBuildCrcTable();
    uint32_t crc = 0xFFFFFFFF;
    for (uint32_t i = 0; i < byteLength / 4; ++i)
        crc = (crc << 8) ^ g_crcTable[((crc >> 24) ^ (tokens[i] & 0xFF)) & 0xFF];
    return ~crc;
}

// Needs the entries in ascending order of TokenBytes; several entries may share a length. Returns
// the index or -1, and writes codeSize only on a hit.
int32_t SwvpFindTemplate(uint32_t byteLength, const uint32_t* tokens, uint32_t* codeSize, uint32_t variant) {
    if (!tokens || !SwvpTemplates.Entries || SwvpTemplates.Count == 0)
        return -1;
    const uint32_t crc = SwvpCrc32(tokens, byteLength);
    // Binary search on the token length.
    int32_t low = 0;
    // The bounds are signed because high becomes -1 when even the first entry is too long, and
    // that ends the loop.
    int32_t high = static_cast<int32_t>(SwvpTemplates.Count) - 1;
    int32_t mid = -1;
    while (low <= high) {
        const int32_t m = (low + high) / 2;
        const uint32_t length = SwvpTemplates.Entries[m].TokenBytes;
        if (length == byteLength) {
            mid = m;
            break;
        }
        if (length < byteLength)
            low = m + 1;
        else
            high = m - 1;
    }
    if (mid < 0)
        return -1;
    // Every entry of that length, whichever of them the search landed on: CRC, variant and token words.
    while (mid > 0 && SwvpTemplates.Entries[mid - 1].TokenBytes == byteLength)
        --mid;
    for (uint32_t i = static_cast<uint32_t>(mid);
         i < SwvpTemplates.Count && SwvpTemplates.Entries[i].TokenBytes == byteLength; ++i) {
        const SWVP_TEMPLATE& t = SwvpTemplates.Entries[i];
        // The cheap tests go first; the word comparison below then settles equal CRCs.
        if (t.Crc != crc || t.Variant != variant || !t.Tokens)
            continue;
        if (std::memcmp(t.Tokens, tokens, (byteLength / 4) * 4) != 0)
            continue;
        if (codeSize)
            *codeSize = t.CodeSize;
        return static_cast<int32_t>(i);
    }
    return -1;
}

// The caller owns the copy. A template of size 0 still gets a one-byte block, so null means
// failure only.
uint8_t* SwvpCopyTemplateCode(int32_t index) {
    if (!ValidIndex(index))
        return nullptr;
    const SWVP_TEMPLATE& t = SwvpTemplates.Entries[index];
    auto* copy = static_cast<uint8_t*>(DrvAlloc(t.CodeSize ? t.CodeSize : 1));
    if (copy && t.CodeSize)
        std::memcpy(copy, t.Code, t.CodeSize);
    return copy;
}

uint32_t SwvpGetTemplateFlags(int32_t index, uint32_t j) {
    if (!ValidIndex(index) || j > 2)
        return 0;
    return SwvpTemplates.Entries[index].InputMask[j];
}

// Info runs parallel to Entries: the same index selects a template's code and its program
// description.
const SWVP_PROGRAM_INFO* SwvpGetTemplateInfo(int32_t index) {
    if (!ValidIndex(index) || !SwvpTemplates.Info)
        return nullptr;
    return &SwvpTemplates.Info[index];
}

void SwvpPatchTemplateConstants(int32_t index, uint8_t* code, uint32_t constantBase) {
    if (!ValidIndex(index) || !code)
        return;
    const SWVP_TEMPLATE& t = SwvpTemplates.Entries[index];
    for (uint32_t k = 0; t.Fixups && k < t.FixupCount; ++k) {
        // With CodeSize 10, f = 9 names bytes 6 to 9 and is patched, while f = 10 would leave only
        // three bytes and is skipped. The middle test comes before the subtraction, which would
        // otherwise wrap.
        const uint32_t f = t.Fixups[k];
        // The field is the 32-bit immediate at f - 3; a field outside the code is skipped.
        if (f < 3 || f - 3 > t.CodeSize || t.CodeSize - (f - 3) < 4)
            continue;
        StoreWord(code + (f - 3), constantBase);
    }
}

void SwvpPatchTemplateData(uint8_t* code, int32_t index) {
    if (!g_vectorAddressesFilled) {
        for (uint32_t k = 0; k < SWVP_VEC_SHARED_COUNT; ++k)
            g_vectorAddresses[k] = SwvpVectorLocation(k);
        g_vectorAddressesFilled = true;
    }
    if (!ValidIndex(index))
        return;
    ReplacePlaceholders(code, SwvpTemplates.Entries[index].CodeSize, SWVP_PLACEHOLDER_VECTOR_FIRST,
                        SWVP_PLACEHOLDER_VECTOR_LAST,
                        [](uint32_t w) { return g_vectorAddresses[w - SWVP_PLACEHOLDER_VECTOR_FIRST]; });
}

void SwvpPatchTemplateKernels(uint8_t* code, int32_t index) {
    if (!ValidIndex(index))
        return;
    ReplacePlaceholders(code, SwvpTemplates.Entries[index].CodeSize, SWVP_PLACEHOLDER_KERNEL_FIRST,
                        SWVP_PLACEHOLDER_KERNEL_LAST, KernelAddress);
}

// Writes into the entries' own code, so that memory must be writable, and it has to run before a
// template is copied.
void SwvpPatchAllTemplates() {
    for (uint32_t i = 0; SwvpTemplates.Entries && i < SwvpTemplates.Count; ++i)
        SwvpPatchTemplateKernels(SwvpTemplates.Entries[i].Code, static_cast<int32_t>(i));
}

// A failure before the code is attached leaves the program unchanged. A later one undoes nothing:
// the code, masks, info and a fetch generator already made stay in the program.
SWVP_RESULT SwvpUseTemplate(int32_t index, SWVP_PROGRAM* program, uint32_t variant) {
    if (!program || variant >= SWVP_VARIANT_COUNT || !ValidIndex(index))
        return SWVP_FAILURE;
    const SWVP_PROGRAM_INFO* info = SwvpGetTemplateInfo(index);
    if (!info || !program->Info || !program->RunState || !program->Constants)
        return SWVP_FAILURE;
    uint8_t* code = SwvpCopyTemplateCode(index);
    if (!code)
        return SWVP_FAILURE;
    program->Code[variant] = code;
    program->CodeSize[variant] = SwvpTemplates.Entries[index].CodeSize;
    // Both patches go to the copy, because the original must keep its fields for programs with
    // another constant base.
    SwvpPatchTemplateConstants(index, code, SwvpLocationOf(program->Constants->SplattedBase));
    SwvpPatchTemplateData(code, index);
    for (uint32_t j = 0; j < 3; ++j)
        program->RunState->InputMask[j] = SwvpGetTemplateFlags(index, j);
    // Has to precede SwvpCreateOutputGen, which is handed program->Info.
    std::memcpy(program->Info, info, sizeof(SWVP_PROGRAM_INFO));
    program->FetchGen[variant] = SwvpCreateFetchGen(program->Context, variant);
    if (!program->FetchGen[variant])
        return SWVP_FAILURE;
    program->OutputGen[variant] = SwvpCreateOutputGen(program->Context, program, program->Info, variant);
    if (!program->OutputGen[variant])
        return SWVP_FAILURE;
    return SWVP_OK;
}
