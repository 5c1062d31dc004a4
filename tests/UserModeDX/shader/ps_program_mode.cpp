#include "tests/UserModeDX/shader/ps_program_mode.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "platform/adapter/native_ps.h"

namespace orx_test::psp {

namespace {

constexpr uint32_t kComponentOfChannel[4] = {2, 1, 0, 3}; // B G R A -> z y x w

uint32_t Field(uint32_t word, uint32_t shift, uint32_t width) {
    return (word >> shift) & ((1u << width) - 1);
}

} // namespace

// A constant slot is read as the adapter model reads it (one reading of the encodings), in machine order.
float DecodePsFloat24(uint32_t bits) {
    return plat::adapter::nps::ConstantFloat24(bits);
}

float DecodePsFixed12(uint32_t bits) {
    return plat::adapter::nps::ConstantFixed12(bits);
}

Vec4 DecodeConstSlot(const uint8_t* image, uint32_t slot, uint32_t format) {
    uint32_t d[4];
    std::memcpy(d, image + 16 * slot, 16);
    float native[4]; // B G R A
    plat::adapter::nps::DecodeConstantSlot(d, format, native);
    return {native[2], native[1], native[0], native[3]};
}

float LinearToSrgb(float x) {
    return x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 1.0f / 2.4f) - 0.055f;
}

float SrgbToLinear(float x) {
    return x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f);
}

namespace {

// Machine registers hold x y z w (R G B A); the model's hold the native channels B G R A. (Written out: the tests
// are compiled unoptimised and run these for every register of every run.)
void MachineToNative(const Vec4& v, float* out) {
    const float* x = v.data();
    out[0] = x[2];
    out[1] = x[1];
    out[2] = x[0];
    out[3] = x[3];
}

Vec4 MachineFromNative(const float* in) {
    return {in[2], in[1], in[0], in[3]};
}

// The constant registers of the last image decoded, kept while the image's bytes and its slot formats stay the
// same (a test runs one program on many pixels with one image).
struct DecodedConstants {
    bool Valid = false;
    uint32_t Bytes = 0;
    uint8_t Copy[16 * plat::adapter::nps::kConstants]{};
    uint16_t SlotFormat[plat::adapter::nps::kConstants]{};
    float Native[plat::adapter::nps::kConstants][4]{};
};

void LoadConstants(const Machine& m, plat::adapter::nps::State* state) {
    namespace nps = plat::adapter::nps;
    static_assert(sizeof m.SlotFormat >= sizeof DecodedConstants::SlotFormat);
    thread_local DecodedConstants cache;
    const uint32_t bytes = m.ConstImage == nullptr ? 0 : std::min<uint32_t>(m.ConstImageBytes, sizeof cache.Copy);
    const bool same = cache.Valid && cache.Bytes == bytes &&
                      (bytes == 0 || std::memcmp(cache.Copy, m.ConstImage, bytes) == 0) &&
                      std::memcmp(cache.SlotFormat, m.SlotFormat, sizeof cache.SlotFormat) == 0;
    if (!same) {
        // Constant slots decoded from the image by their slot format; a slot past the image has no value (NaN).
        const float undefined = std::nanf("");
        for (uint32_t slot = 0; slot < nps::kConstants; ++slot) {
            const bool inImage = m.ConstImage != nullptr && 16 * (slot + 1) <= m.ConstImageBytes;
            MachineToNative(inImage ? DecodeConstSlot(m.ConstImage, slot, m.SlotFormat[slot])
                                    : Vec4{undefined, undefined, undefined, undefined},
                            cache.Native[slot]);
        }
        cache.Valid = true;
        cache.Bytes = bytes;
        if (bytes != 0)
            std::memcpy(cache.Copy, m.ConstImage, bytes);
        std::memcpy(cache.SlotFormat, m.SlotFormat, sizeof cache.SlotFormat);
    }
    std::memcpy(state->constant, cache.Native, sizeof state->constant);
}

// The channels (x y z w bits) an instruction writes to the colour output, as the executor counts them.
uint32_t ColourChannelsWritten(uint32_t w0, bool pairs) {
    uint32_t mask = Field(w0, 9, 4);
    if (pairs && Field(w0, 7, 2) == 1) // a register pair: B covers B and G, R covers R and A
        mask = ((mask & PS_MASK_B) != 0 ? PS_MASK_B | PS_MASK_G : 0) |
               ((mask & PS_MASK_R) != 0 ? PS_MASK_R | PS_MASK_A : 0);
    uint32_t xyzw = 0;
    for (uint32_t ch = 0; ch < 4; ++ch)
        if ((mask >> ch) & 1)
            xyzw |= 1u << kComponentOfChannel[ch];
    return xyzw;
}

} // namespace

bool RunPsProgram(const NATIVE_PS_INSTR* program, uint32_t count, Machine* m, std::string* error) {
    namespace nps = plat::adapter::nps;
    static_assert(sizeof(NATIVE_PS_INSTR) == nps::kWordsPerInstruction * sizeof(uint32_t));
    nps::State stateOfRun;
    nps::State* const state = &stateOfRun;
    state->registerPairs = m->FormatOnePairs;
    for (uint32_t n = 0; n < nps::kInputs; ++n)
        MachineToNative(m->Input[n], state->input[n]);
    for (uint32_t n = 0; n < nps::kTemps; ++n)
        MachineToNative(m->Temp[n], state->temp[n]);
    for (uint32_t n = 0; n < nps::kTextures; ++n)
        MachineToNative(m->Texture[n], state->texture[n]);
    LoadConstants(*m, state);
    MachineToNative(m->Output, state->output[0]);
    // A fetch-slot write lands in the texture register of the same number unless the phases keep them apart. The
    // executor changes only the fetch slots it reports written, and those are copied back below, so the slots
    // keep the machine's values from one instruction to the next without being copied in again.
    for (uint32_t n = 0; n < nps::kFetchSlots; ++n)
        MachineToNative(m->SeparateFetchSlots ? m->Fetch[n] : m->Texture[n], state->fetch[n]);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t* words = &program[i].Word0;
        state->fetchWritten = 0;
        state->depthWritten = false;
        if (!nps::Run(words, 1, state)) {
            if (error != nullptr)
                *error = "instruction " + std::to_string(i) + " (opcode " + std::to_string(nps::Opcode(words)) +
                         ") is refused by the pixel executor";
            return false;
        }
        for (uint32_t n = 0; n < nps::kFetchSlots && (state->fetchWritten >> n) != 0; ++n)
            if ((state->fetchWritten >> n) & 1) {
                (m->SeparateFetchSlots ? m->Fetch[n] : m->Texture[n]) = MachineFromNative(state->fetch[n]);
                if (!m->SeparateFetchSlots)
                    MachineToNative(m->Texture[n], state->texture[n]);
            }
        if (state->depthWritten)
            m->Depth = state->depth;
        if (Field(words[0], 0, 6) == PS_DSTSEL_COLOR)
            m->OutputMask |= ColourChannelsWritten(words[0], m->FormatOnePairs);
        if (Field(words[0], 14, 1) != 0)
            ++m->Exports;
    }
    for (uint32_t n = 0; n < nps::kTemps; ++n)
        m->Temp[n] = MachineFromNative(state->temp[n]);
    m->Output = MachineFromNative(state->output[0]);
    m->Discarded = m->Discarded || state->killed;
    return true;
}

bool RunLinkedProgram(const LinkedPhase* phases, Machine* m, CarryFn carry, void* user, std::string* error) {
    const float undefined = std::nanf("");
    m->SeparateFetchSlots = true;
    for (Vec4& t : m->Fetch)
        t = {undefined, undefined, undefined, undefined};
    for (uint32_t p = 0; p < 4; ++p) {
        if (phases[p].Count == 0)
            continue;
        for (Vec4& t : m->Temp)
            t = {undefined, undefined, undefined, undefined};
        if (!RunPsProgram(phases[p].Code, phases[p].Count, m, error)) {
            if (error != nullptr)
                *error = "phase " + std::to_string(p) + ": " + *error;
            return false;
        }
        if (p + 1 < 4) {
            Vec4 written[64];
            std::memcpy(written, m->Fetch, sizeof written);
            for (Vec4& t : m->Texture)
                t = {undefined, undefined, undefined, undefined};
            for (Vec4& t : m->Fetch)
                t = {undefined, undefined, undefined, undefined};
            if (carry != nullptr)
                carry(user, p + 1, written, m->Texture);
        }
    }
    return true;
}

} // namespace orx_test::psp
