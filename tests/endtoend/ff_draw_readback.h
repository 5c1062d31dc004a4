// What the end-to-end tests of fixed-function pixel programs share: the vertex record they draw (position, diffuse
// and specular colours, one coordinate set), colours as Direct3D 9 defines them for a D3DCOLOR, the stages of the
// cascade reference, the engine's registers and pixel program read back per draw from the command stream, and the
// run of that program on the test-side native pixel executor with known texels and interpolated colours. Every
// reference stays in its test (tests/UserModeDX/ffpipe/ffps_cascade.h computes the stage cascade).
//
// What the native side assumes: the texture unit returns stage n's texel into the texture register its fetch word
// names (descriptor j fills texture register j; bits 9-12 name the sampler); register 0x08 is the diffuse colour and
// 0x09 the specular colour; channels are in the engine's order (blue, green, red, alpha); constants arrive as four
// words per slot in the same order, each slot as 24-bit floats or, with every upper half clear, as 12-bit fixed
// values; the program's colour is register 0 after the last instruction.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dxgk/gpu_scheduler.h"
#include "tests/UserModeDX/ffpipe/ffps_cascade.h"
#include "tests/UserModeDX/shader/ps_program_mode.h"
#include "tools/lib/command_stream.h"

namespace orx_test::ffdraw {

namespace cascade = orx_test::cascade;
namespace psp = orx_test::psp;

// Registers: the vertex constants, the pixel program's instructions, its descriptors and constants.
inline constexpr uint32_t kRegVertexConstants = 0x0000, kRegVertexConstantsEnd = 0x1000;
inline constexpr uint32_t kRegPixelProgram = 0x3000;
inline constexpr uint32_t kRegDescriptors = 0x2280, kRegDescriptorsEnd = 0x22A8;
inline constexpr uint32_t kRegPixelConstants = 0x2A00;
inline constexpr uint32_t kPixelConstantSlots = 64, kFormatFloat24 = 0, kFormatFixed12 = 2;
inline constexpr uint32_t kDescriptorCoordinates = 1u << 13, kDescriptorSamplerShift = 9;
// Colours in [0, 1] after the program and the byte a D3DCOLOR holds: one step of 1/255 and the executor's rounding.
inline constexpr double kColourTolerance = 1.0 / 255 + 1e-3;

// One vertex: position, diffuse and specular colours, one coordinate set.
struct FfDrawVertex {
    float x, y, z;
    uint32_t diffuse, specular; // D3DCOLOR
    float u, v;
};

// The colour a D3DCOLOR stands for (what the rasteriser interpolates for equal vertex colours), R G B A.
inline cascade::Colour ColourOf(uint32_t argb) {
    return {(argb >> 16 & 0xFF) / 255.0, (argb >> 8 & 0xFF) / 255.0, (argb & 0xFF) / 255.0, (argb >> 24) / 255.0};
}
inline psp::Vec4 VecOf(const cascade::Colour& c) {
    return {float(c[0]), float(c[1]), float(c[2]), float(c[3])};
}

// A stage of the cascade reference from its operations and arguments (the texture is the caller's).
inline cascade::Stage MakeStage(uint32_t colourOp, uint32_t colourArg1, uint32_t colourArg2, uint32_t alphaOp,
                                uint32_t alphaArg1, uint32_t alphaArg2) {
    cascade::Stage s;
    s.colourOp = colourOp;
    s.colourArg1 = colourArg1;
    s.colourArg2 = colourArg2;
    s.alphaOp = alphaOp;
    s.alphaArg1 = alphaArg1;
    s.alphaArg2 = alphaArg2;
    return s;
}

// The Direct3D 9 colour of one pixel: the cascade, then the specular colour added to red, green and blue when
// D3DRS_SPECULARENABLE is set.
inline cascade::Colour CascadeColour(const std::vector<cascade::Stage>& stages, const cascade::Pixel& p,
                                     bool specular) {
    cascade::Colour out = cascade::RunCascade(stages, p);
    if (specular)
        for (uint32_t ch = 0; ch < 3; ++ch)
            out[ch] = std::clamp(out[ch] + p.specular[ch], 0.0, 1.0);
    return out;
}

// What the engine holds at a draw (registers, last value wins; the last pixel program) and what came between this
// draw and the one before (or the first submission read): the packets other than draws, the pixel program packets
// and the vertex constant words among them.
struct DrawReadback {
    std::map<uint32_t, uint32_t> registers;
    std::vector<uint32_t> program;
    uint32_t programPackets = 0;
    uint32_t vertexConstantWords = 0;
    std::vector<orx_tools::Packet> since;
};

// The draws of the submissions from `from` on. `engine` holds what the engine held before them (registers and
// program stay in the engine from one buffer to the next) and, on return, after them.
inline std::vector<DrawReadback> ReadDraws(const plat::dxgk::GpuScheduler& gpu, size_t from, DrawReadback* engine) {
    using orx_tools::Packet;
    using orx_tools::PacketKind;
    std::vector<DrawReadback> draws;
    DrawReadback& open = *engine;
    open.programPackets = open.vertexConstantWords = 0;
    open.since.clear();
    const auto& all = gpu.Submissions();
    for (size_t i = from; i < all.size(); ++i) {
        for (const Packet& p : orx_tools::DecodeCommandStream(all[i].command, true)) {
            if (p.kind == PacketKind::Draw || p.kind == PacketKind::Split) {
                draws.push_back(open);
                open.programPackets = open.vertexConstantWords = 0;
                open.since.clear();
                continue;
            }
            open.since.push_back(p);
            if (p.kind != PacketKind::Registers)
                continue;
            // A program's descriptors come whole: registers past those the load wrote are not the program's.
            if (p.reg == kRegDescriptors)
                open.registers.erase(open.registers.lower_bound(kRegDescriptors),
                                     open.registers.lower_bound(kRegDescriptorsEnd));
            for (size_t k = 0; k < p.values.size(); ++k) {
                const uint32_t reg = p.reg + 4 * uint32_t(k);
                open.registers[reg] = p.values[k];
                if (reg >= kRegVertexConstants && reg < kRegVertexConstantsEnd)
                    ++open.vertexConstantWords;
            }
            if (p.reg == kRegPixelProgram) {
                open.program = p.values;
                ++open.programPackets;
            }
        }
    }
    return draws;
}

// The texture-coordinate descriptors the engine holds: 16-bit words, two to a register, the first in the low half.
inline std::vector<uint16_t> Descriptors(const DrawReadback& r) {
    std::vector<uint16_t> out;
    for (uint32_t reg = kRegDescriptors; reg < kRegDescriptorsEnd; reg += 4) {
        const auto it = r.registers.find(reg);
        if (it == r.registers.end())
            break;
        out.push_back(uint16_t(it->second));
        out.push_back(uint16_t(it->second >> 16));
    }
    return out;
}

// The samplers of the descriptors that sample (not those that pass coordinates on), in descriptor order.
inline std::vector<uint32_t> SampledSamplers(const DrawReadback& r) {
    std::vector<uint32_t> out;
    for (uint16_t d : Descriptors(r))
        if (d != 0 && (d & kDescriptorCoordinates) == 0)
            out.push_back(d >> kDescriptorSamplerShift & 0xF);
    return out;
}

inline std::string Listing(const std::vector<uint32_t>& program) {
    std::string text;
    for (size_t k = 0; k + 3 < program.size(); k += 4)
        text += "  " + std::to_string(k / 4) + ": " +
                orx_tools::NativePsReading(program[k], program[k + 1], program[k + 2]) + "\n";
    return text;
}

// Runs the program the engine holds at `r` on the native executor: each sampling descriptor's texture register
// holds the texel of its sampler (`texels`, by sampler; a sampler past them leaves its register undefined);
// temporaries and texture registers without a value hold NaN, so a read of one shows in the result.
inline ::testing::AssertionResult RunPixelProgram(const DrawReadback& r, const std::vector<cascade::Colour>& texels,
                                                  const cascade::Pixel& p, cascade::Colour* out) {
    if (r.program.empty() || r.program.size() % 4 != 0)
        return ::testing::AssertionFailure() << "no pixel program reached the engine";
    psp::Machine m;
    const float nan = std::nanf("");
    for (psp::Vec4& t : m.Temp)
        t = {nan, nan, nan, nan};
    for (psp::Vec4& t : m.Texture)
        t = {nan, nan, nan, nan};
    m.Input[0] = VecOf(p.diffuse);
    m.Input[1] = VecOf(p.specular);
    const std::vector<uint16_t> descriptors = Descriptors(r);
    for (size_t j = 0; j < descriptors.size() && j < 8; ++j) {
        const uint16_t d = descriptors[j];
        const uint32_t sampler = d >> kDescriptorSamplerShift & 0xF;
        if (d == 0 || (d & kDescriptorCoordinates) != 0 || sampler >= texels.size())
            continue;
        m.Texture[j] = VecOf(texels[sampler]);
    }
    std::vector<uint8_t> image(16 * kPixelConstantSlots, 0);
    for (uint32_t n = 0; n < kPixelConstantSlots; ++n) {
        uint32_t words[4] = {};
        bool fixed = true;
        for (uint32_t k = 0; k < 4; ++k) {
            const auto it = r.registers.find(kRegPixelConstants + 16 * n + 4 * k);
            words[k] = it != r.registers.end() ? it->second : 0;
            // A 24-bit float of a value at or above 2^-47 has exponent bits in the upper half; the 12-bit fixed
            // form keeps its value in the lower half alone.
            fixed = fixed && (words[k] >> 16) == 0;
        }
        m.SlotFormat[n] = uint16_t(fixed ? kFormatFixed12 : kFormatFloat24);
        std::memcpy(image.data() + 16 * n, words, 16);
    }
    m.ConstImage = image.data();
    m.ConstImageBytes = uint32_t(image.size());
    std::vector<NATIVE_PS_INSTR> program;
    for (size_t k = 0; k + 3 < r.program.size(); k += 4)
        program.push_back({r.program[k], r.program[k + 1], r.program[k + 2], r.program[k + 3]});
    std::string error;
    if (!psp::RunPsProgram(program.data(), uint32_t(program.size()), &m, &error))
        return ::testing::AssertionFailure() << "the executor stopped: " << error << "\n" << Listing(r.program);
    if (m.OutputMask != 0xF)
        return ::testing::AssertionFailure() << "the program writes colour channels " << m.OutputMask << "\n"
                                             << Listing(r.program);
    *out = {m.Output[0], m.Output[1], m.Output[2], m.Output[3]};
    return ::testing::AssertionSuccess();
}

// The program the engine holds at `r`, run as above, gives `want` within the colour tolerance (the program's
// values clamped to [0, 1] as the target stores them).
inline ::testing::AssertionResult GivesColour(const DrawReadback& r, const std::vector<cascade::Colour>& texels,
                                              const cascade::Pixel& p, const cascade::Colour& want) {
    cascade::Colour got{};
    if (::testing::AssertionResult ran = RunPixelProgram(r, texels, p, &got); !ran)
        return ran;
    for (uint32_t ch = 0; ch < 4; ++ch)
        if (std::isnan(got[ch]) || std::fabs(std::clamp(got[ch], 0.0, 1.0) - want[ch]) > kColourTolerance) {
            std::ostringstream os;
            os << "channel "
               << "RGBA"[ch] << ": the program gives (" << got[0] << ", " << got[1] << ", " << got[2] << ", " << got[3]
               << "), Direct3D (" << want[0] << ", " << want[1] << ", " << want[2] << ", " << want[3] << ")\n"
               << Listing(r.program);
            return ::testing::AssertionFailure() << os.str();
        }
    return ::testing::AssertionSuccess();
}

} // namespace orx_test::ffdraw
