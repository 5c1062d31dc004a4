// The 3D engine's front end: each draw's vertices fetched from the payload or the streams, run through the native
// vertex program, assembled into triangles and set up by the rasteriser (raster3d.h) under the setup registers.
//
// Registers read:
//   0x1A00      bits 0-8 the index of the program's last instruction, bits 24-27 input elements - 1
//   0x1000 on   the program, two words per instruction, up to the fixed constants at 0x1A00
//   0x0000 on   shader constant n at 0x0000 + 16 n (x, y, z, w); fixed constant k at 0x1A10 + 16 k
//   0x1C00      bits 4-7 streams - 1
//   0x1C10 + 4s stream s: its address, bit 0 in the aperture (else local memory), bit 1 the zero-stride form
//   0x1C50 on   one byte per stream: its stride in dwords
//   0x1C60 on   fetch descriptor bytes in fetch order: bits 0-1 dwords - 1, 2-5 format, 6 skip, 7 last
//   0x1F04      scissor left (bits 0-15) and top; 0x1F08 right and bottom, both inclusive
//   0x1F1C      bit 26 culling on, bit 27 the cull mode is not D3DCULL_CW, bit 28 wireframe
// Output register 0 of the program holds the position on screen in x, y, z and 1/w in w.
//
// The pixel program is not executed by the model yet: a draw is set up and its coverage counted, and the target
// is left as it was (Draw3D::written stays 0).
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/adapter/bounded_log.h"
#include "platform/adapter/command_processor.h"
#include "platform/adapter/native_vs.h"
#include "platform/adapter/raster3d.h"

namespace plat::adapter {

namespace {

constexpr uint32_t kProgramControlRegister = 0x1A00;
constexpr uint32_t kProgramLastMask = 0x1FF;
constexpr uint32_t kElementsShift = 24, kElementsMask = 0xF;
constexpr uint32_t kProgramRegister = 0x1000;
constexpr uint32_t kProgramStoreEnd = 0x1A00; // the instruction store ends where the vertex control begins
constexpr uint32_t kProgramWordsPerInstruction = 2;
constexpr uint32_t kOpcodeShift = 27; // in the instruction's second word
constexpr uint32_t kShaderConstantRegister = 0x0000;
constexpr uint32_t kShaderConstants = 256;
constexpr uint32_t kFixedConstantRegister = 0x1A10;
constexpr uint32_t kFixedConstants = (0x1C00 - kFixedConstantRegister) / 16;
constexpr uint32_t kStreamControlRegister = 0x1C00;
constexpr uint32_t kStreamCountShift = 4, kStreamCountMask = 0xF;
constexpr uint32_t kStreamAddressRegister = 0x1C10;
constexpr uint32_t kStreamApertureBit = 0x1, kStreamFlagBits = 0x3;
constexpr uint32_t kStrideRegister = 0x1C50;
constexpr uint32_t kDescriptorRegister = 0x1C60;
constexpr uint32_t kDescriptorBytes = 32;
constexpr uint32_t kDescriptorDwordsMask = 0x3, kDescriptorFormatShift = 2, kDescriptorFormatMask = 0xF;
constexpr uint32_t kDescriptorSkip = 0x40, kDescriptorLast = 0x80;
constexpr uint32_t kFetchFloat = 0;       // 1 to 4 32-bit floats
constexpr uint32_t kFetchColourBytes = 3; // four unsigned bytes, a D3DCOLOR
constexpr uint32_t kScissorTopLeftRegister = 0x1F04, kScissorBottomRightRegister = 0x1F08;
constexpr uint32_t kSetupRegister = 0x1F1C;
constexpr uint32_t kSetupCullOn = 1u << 26, kSetupCullNotCw = 1u << 27, kSetupWireframe = 1u << 28;
constexpr uint32_t kMaxInputs = 16;
// The most pixel positions one draw may make the model examine: sixteen full 4096 x 4096 targets. A draw past it
// is refused, so that a hostile packet cannot hold the host for hours.
constexpr uint64_t kPixelBudgetPerDraw = 16ull * 4096 * 4096;
// Primitive types of the draw header (bits 25-27), D3DPRIMITIVETYPE's numbers.
enum : uint32_t { kPointList = 1, kLineList, kLineStrip, kTriangleList, kTriangleStrip, kTriangleFan };

float AsFloat(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// A D3DCOLOR element (bytes B, G, R, A in memory) as Direct3D 9 hands it to the program: (R, G, B, A) in [0, 1].
nvs::Vec4 FetchColour(uint32_t argb) {
    return {static_cast<float>(argb >> 16 & 0xFF) / 255.0f, static_cast<float>(argb >> 8 & 0xFF) / 255.0f,
            static_cast<float>(argb & 0xFF) / 255.0f, static_cast<float>(argb >> 24) / 255.0f};
}

// The vertices of triangle t of a primitive, Direct3D 9 order: a strip's odd triangles swap their first two
// vertices so that every triangle of the strip keeps the first one's winding.
void TriangleVertices(uint32_t type, uint32_t t, uint32_t out[3]) {
    if (type == kTriangleList) {
        out[0] = 3 * t, out[1] = 3 * t + 1, out[2] = 3 * t + 2;
    } else if (type == kTriangleStrip) {
        out[0] = (t & 1) ? t + 1 : t, out[1] = (t & 1) ? t : t + 1, out[2] = t + 2;
    } else {
        out[0] = 0, out[1] = t + 1, out[2] = t + 2;
    }
}

uint32_t TriangleCount(uint32_t type, uint32_t vertices) {
    if (type == kTriangleList)
        return vertices / 3;
    return vertices >= 3 ? vertices - 2 : 0;
}

} // namespace

void CommandProcessor::RunDraw3D(const Draw& draw) {
    Draw3D out{draw.header, nullptr, 0, 0, 0, 0, 0, 0};
    auto refuse = [&](const char* why, uint32_t detail) {
        out.refused = why;
        out.detail = detail;
        AppendToLog(draws3D_, out, draws3DDropped_);
    };
    const uint32_t type = draw.type;
    if (type == kPointList || type == kLineList || type == kLineStrip)
        return refuse("points and lines are not rasterised", type);
    if (type != kTriangleList && type != kTriangleStrip && type != kTriangleFan)
        return refuse("unknown primitive type", type);
    const uint32_t setup = RegisterOr(kSetupRegister, 0);
    if (setup & kSetupWireframe)
        return refuse("wireframe fill is not rasterised", setup);

    // The program and its constants.
    const uint32_t control = RegisterOr(kProgramControlRegister, 0);
    const uint32_t instructions = (control & kProgramLastMask) + 1;
    if (kProgramRegister + uint64_t(instructions) * kProgramWordsPerInstruction * 4 > kProgramStoreEnd)
        return refuse("vertex program longer than the instruction store", instructions);
    std::vector<uint32_t> program(size_t(instructions) * kProgramWordsPerInstruction);
    for (uint32_t i = 0; i < program.size(); ++i) {
        const auto it = engineRegisters_.find(kProgramRegister + 4 * i);
        if (it == engineRegisters_.end())
            return refuse("vertex program word not loaded", i);
        program[i] = it->second;
    }
    auto in = std::make_unique<nvs::Inputs>();
    for (uint32_t n = 0; n < kShaderConstants; ++n)
        for (uint32_t k = 0; k < 4; ++k)
            in->C[n][k] = AsFloat(RegisterOr(kShaderConstantRegister + 16 * n + 4 * k, 0));
    for (uint32_t n = 0; n < kFixedConstants; ++n)
        for (uint32_t k = 0; k < 4; ++k)
            in->K[n][k] = AsFloat(RegisterOr(kFixedConstantRegister + 16 * n + 4 * k, 0));

    // The fetch descriptors, to the one with the last bit.
    std::vector<uint8_t> descriptors;
    for (uint32_t i = 0; i < kDescriptorBytes; ++i) {
        const uint8_t d = static_cast<uint8_t>(RegisterOr(kDescriptorRegister + (i & ~3u), 0) >> (8 * (i & 3)));
        descriptors.push_back(d);
        if (d & kDescriptorLast)
            break;
    }
    if (descriptors.empty() || !(descriptors.back() & kDescriptorLast))
        return refuse("fetch descriptors without a last one", 0);
    const uint32_t elements = (control >> kElementsShift & kElementsMask) + 1;
    const uint32_t streams = (RegisterOr(kStreamControlRegister, 0) >> kStreamCountShift & kStreamCountMask) + 1;
    const bool inlineVertices = draw.form == DrawForm::Vertices;

    // The vertex indices of the draw.
    std::vector<uint32_t> indices;
    if (inlineVertices || draw.form == DrawForm::Sequential) {
        if (inlineVertices && draw.dwordsPerVertex == 0)
            return refuse("inline vertices of no dwords", 0);
        const uint32_t count =
            inlineVertices ? static_cast<uint32_t>(draw.payload.size() / draw.dwordsPerVertex) : draw.count;
        for (uint32_t i = 0; i < count; ++i)
            indices.push_back(i);
    } else if (draw.form == DrawForm::Indices) {
        for (uint32_t i = 0; i < draw.count; ++i) {
            const size_t word = draw.indexBytes == 4 ? i : i / 2;
            if (word >= draw.payload.size())
                return refuse("indices past the packet", i);
            const uint32_t w = draw.payload[word];
            indices.push_back(draw.indexBytes == 4 ? w : (i & 1) ? w >> 16 : w & 0xFFFF);
        }
    } else {
        const bool aperture = (draw.address & kStreamApertureBit) != 0;
        const uint32_t base = draw.address & ~kStreamFlagBits;
        uint64_t room = 0;
        const uint8_t* host = Locate(base, aperture, &room);
        Access access(*this, "index fetch", aperture ? Space::Aperture : Space::Local, base);
        const uint64_t bytes = uint64_t(draw.count) * draw.indexBytes;
        if (!access.Ok(0, bytes) || host == nullptr || bytes > room)
            return refuse("indices outside their allocation", draw.address);
        for (uint32_t i = 0; i < draw.count; ++i) {
            uint32_t v = 0;
            std::memcpy(&v, host + uint64_t(i) * draw.indexBytes, draw.indexBytes);
            indices.push_back(v);
        }
    }

    // Each vertex: fetch its inputs, run the program, keep the screen position.
    std::vector<raster::Vertex> vertices(indices.size());
    nvs::Outputs result;
    std::string error;
    for (size_t v = 0; v < indices.size(); ++v) {
        const uint32_t index = indices[v];
        uint32_t input = 0;
        size_t next = 0;
        for (uint32_t s = 0; s < (inlineVertices ? 1u : streams); ++s) {
            const uint32_t word = RegisterOr(kStreamAddressRegister + 4 * s, 0);
            const uint32_t strideDwords = RegisterOr(kStrideRegister + (s & ~3u), 0) >> (8 * (s & 3)) & 0xFF;
            const bool aperture = (word & kStreamApertureBit) != 0;
            const uint32_t base = word & ~kStreamFlagBits;
            const uint32_t* inlineWords = nullptr;
            uint64_t room = 0;
            const uint8_t* host = nullptr;
            uint64_t vertexAt = 0;
            if (inlineVertices) {
                inlineWords = draw.payload.data() + uint64_t(index) * draw.dwordsPerVertex;
            } else {
                host = Locate(base, aperture, &room);
                vertexAt = uint64_t(index) * strideDwords * 4;
            }
            Access access(*this, "vertex fetch", aperture ? Space::Aperture : Space::Local, base);
            // This stream's descriptors: all of them for one stream, else as many as its stride holds.
            uint32_t dwords = 0;
            while (next < descriptors.size()) {
                if (streams > 1 && !inlineVertices && dwords >= strideDwords)
                    break;
                const uint8_t d = descriptors[next++];
                const uint32_t n = (d & kDescriptorDwordsMask) + 1;
                const uint32_t format = d >> kDescriptorFormatShift & kDescriptorFormatMask;
                const uint32_t at = dwords;
                dwords += n;
                if ((d & kDescriptorSkip) && !(d & kDescriptorLast))
                    continue;
                if (inlineVertices && at + n > draw.dwordsPerVertex)
                    return refuse("fetch descriptors past the inline vertex", at + n);
                uint32_t words[4] = {};
                if (inlineVertices) {
                    std::memcpy(words, inlineWords + at, 4 * n);
                } else {
                    const uint64_t offset = vertexAt + 4ull * at;
                    if (!access.Ok(offset, 4ull * n) || host == nullptr || offset + 4ull * n > room)
                        return refuse("vertex fetch outside its allocation", index);
                    std::memcpy(words, host + offset, 4 * n);
                }
                if (input >= kMaxInputs || input >= elements)
                    continue;
                nvs::Vec4 value{0.0f, 0.0f, 0.0f, 1.0f};
                if (format == kFetchFloat) {
                    for (uint32_t k = 0; k < n; ++k)
                        value[k] = AsFloat(words[k]);
                } else if (format == kFetchColourBytes && n == 1) {
                    value = FetchColour(words[0]);
                } else {
                    return refuse("vertex fetch format not executed", format);
                }
                in->V[input++] = value;
            }
        }
        uint32_t failed = 0;
        if (!nvs::Run(program.data(), instructions, kProgramWordsPerInstruction, *in, &result, &error, nvs::Form::Final,
                      &failed))
            return refuse("vertex program instruction not executed (its opcode)",
                          program[size_t(kProgramWordsPerInstruction) * failed + 1] >> kOpcodeShift);
        const nvs::Vec4& position = result.Register[0];
        raster::Vertex& rv = vertices[v];
        rv.x = position[0];
        rv.y = position[1];
        rv.z = position[2];
        rv.rhw = position[3];
    }
    out.vertices = vertices.size();

    // Set-up under the scissor and the cull mode; the pixel side is not run (see the header comment).
    raster::State state;
    const uint32_t topLeft = RegisterOr(kScissorTopLeftRegister, 0);
    const uint32_t bottomRight = RegisterOr(kScissorBottomRightRegister, 0);
    state.target.width = (bottomRight & 0xFFFF) + 1;
    state.target.height = (bottomRight >> 16) + 1;
    state.scissor = true;
    state.scissorLeft = static_cast<int32_t>(topLeft & 0xFFFF);
    state.scissorTop = static_cast<int32_t>(topLeft >> 16);
    state.scissorRight = static_cast<int32_t>(state.target.width);
    state.scissorBottom = static_cast<int32_t>(state.target.height);
    state.cull = !(setup & kSetupCullOn)          ? raster::Cull::None
                 : (setup & kSetupCullNotCw) != 0 ? raster::Cull::CounterClockwise
                                                  : raster::Cull::Clockwise;
    state.maxVisits = kPixelBudgetPerDraw;
    raster::Stats stats;
    const uint32_t triangles = TriangleCount(type, static_cast<uint32_t>(vertices.size()));
    for (uint32_t t = 0; t < triangles; ++t) {
        uint32_t v[3];
        TriangleVertices(type, t, v);
        raster::DrawTriangle(state, vertices[v[0]], vertices[v[1]], vertices[v[2]], &stats);
    }
    if (stats.overBudget)
        return refuse("draw beyond the model's pixel budget", 0);
    out.triangles = stats.triangles;
    out.culled = stats.culled;
    out.covered = stats.covered;
    out.written = stats.written;
    AppendToLog(draws3D_, out, draws3DDropped_);
}

} // namespace plat::adapter
