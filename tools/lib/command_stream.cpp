#include "tools/lib/command_stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/adapter/native_ps.h"
#include "shared/command_parser.h"
#include "shared/command_words.h"
#include "shared/identifiers.h"
#include "shared/register_classes.h"
#include "shared/registers.h"

namespace orx_tools {

namespace {

constexpr uint32_t kTrailerWords = 3;
constexpr uint32_t kFlipMarker = 0x68000000;                // the in-order wait an overlay flip starts with
constexpr uint32_t kDisplayBlock = REGISTER_DISPLAY_WINDOW; // register packets with this header bit write 0x1xxxx
constexpr size_t kRegistersPerLine = 4;

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}
std::string Hex4(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

// The decoder's kind of a packet the shared grammar classified.
PacketKind KindOf(COMMAND_PACKET_KIND kind) {
    switch (kind) {
        case COMMAND_PACKET_KIND::Registers:
            return PacketKind::Registers;
        case COMMAND_PACKET_KIND::Sync:
            return PacketKind::Sync;
        case COMMAND_PACKET_KIND::Nop:
            return PacketKind::Nop;
        case COMMAND_PACKET_KIND::DrawVertices:
        case COMMAND_PACKET_KIND::DrawIndices:
        case COMMAND_PACKET_KIND::DrawSequential:
            return PacketKind::Draw;
        case COMMAND_PACKET_KIND::DrawIndexBuffer:
            return PacketKind::Split;
        case COMMAND_PACKET_KIND::Fence:
            return PacketKind::Fence;
        case COMMAND_PACKET_KIND::Dma:
            return PacketKind::Dma;
        case COMMAND_PACKET_KIND::DmaCopy:
            return PacketKind::Copy;
        case COMMAND_PACKET_KIND::Engine2D:
            return PacketKind::Engine2D;
        case COMMAND_PACKET_KIND::SemaphoreWait:
            return PacketKind::Wait;
        case COMMAND_PACKET_KIND::Flush:
            return PacketKind::Flush;
        case COMMAND_PACKET_KIND::ContextSlot:
            return PacketKind::ContextSlot;
        case COMMAND_PACKET_KIND::Macroblock:
            return PacketKind::Macroblock;
        case COMMAND_PACKET_KIND::LoopFilter:
            return PacketKind::LoopFilter;
        case COMMAND_PACKET_KIND::SubpictureBlend:
            return PacketKind::SubpictureBlend;
        case COMMAND_PACKET_KIND::BlockCopy:
            return PacketKind::BlockCopy;
        case COMMAND_PACKET_KIND::Truncated:
            return PacketKind::Truncated;
        case COMMAND_PACKET_KIND::Unknown:
            break;
    }
    return PacketKind::Unknown;
}

} // namespace

const char* PacketKindName(PacketKind kind) {
    switch (kind) {
        case PacketKind::Registers:
            return "regs";
        case PacketKind::Sync:
            return "sync";
        case PacketKind::Dma:
            return "dma";
        case PacketKind::Fence:
            return "fence";
        case PacketKind::Nop:
            return "nop";
        case PacketKind::Split:
            return "split";
        case PacketKind::Draw:
            return "draw";
        case PacketKind::Copy:
            return "copy";
        case PacketKind::Engine2D:
            return "2d";
        case PacketKind::Wait:
            return "wait";
        case PacketKind::Flush:
            return "flush";
        case PacketKind::ContextSlot:
            return "ctxslot";
        case PacketKind::Macroblock:
            return "mb";
        case PacketKind::LoopFilter:
            return "filter";
        case PacketKind::SubpictureBlend:
            return "blend";
        case PacketKind::BlockCopy:
            return "2d";
        case PacketKind::Trailer:
            return "trailer";
        case PacketKind::Unknown:
            return "unknown";
        case PacketKind::Truncated:
            return "truncated";
    }
    return "?";
}

bool CheckTrailerValid(std::span<const uint32_t> words) {
    if (words.size() < kTrailerWords)
        return false;
    uint32_t fold[3] = {0, 0, 0};
    const size_t packets = words.size() - kTrailerWords;
    for (size_t i = 0; i < packets; ++i)
        fold[i % 3] ^= words[i];
    for (size_t k = 0; k < kTrailerWords; ++k)
        fold[k] ^= words[packets + k];
    return fold[0] == CMDBUF_CHECK_SEED && fold[1] == CMDBUF_CHECK_SEED && fold[2] == CMDBUF_CHECK_SEED;
}

namespace {
// Packets only the miniport writes (presents and paging buffers), which the intake's grammar does not take from
// user mode: the in-order waits of paging and flips.
COMMAND_PACKET KernelPacket(uint32_t h) {
    if (h == 0x61000000u || h == 0x62000000u || h == 0x64000000u)
        return {COMMAND_PACKET_KIND::SemaphoreWait, 1};
    return {COMMAND_PACKET_KIND::Unknown, 0};
}
} // namespace

std::vector<Packet> DecodeCommandStream(std::span<const uint32_t> words, bool trailer) {
    std::vector<Packet> packets;
    const bool hasTrailer = trailer && words.size() >= kTrailerWords;
    const size_t end = hasTrailer ? words.size() - kTrailerWords : words.size();
    size_t i = 0;
    while (i < end) {
        Packet p;
        p.offset = static_cast<uint32_t>(i);
        p.header = words[i];
        // The packet's length and kind from the grammar the miniport's intake uses; it reads only up to `end`.
        COMMAND_PACKET parsed = KernelPacket(words[i]);
        if (parsed.Words == 0)
            parsed = ParseCommandPacket(words.data() + i, static_cast<uint32_t>(end - i));
        p.kind = KindOf(parsed.Kind);
        const uint32_t follow = parsed.Words - 1;
        p.values.assign(words.begin() + i + 1, words.begin() + i + 1 + follow);
        if (p.kind == PacketKind::Truncated) {
            packets.push_back(std::move(p));
            break;
        }
        switch (p.kind) {
            case PacketKind::Registers:
                p.reg = PacketRegister(p.header);
                p.count = follow;
                break;
            case PacketKind::Sync:
                p.reg = PacketRegister(p.header);
                p.count = PacketCount(p.header);
                break;
            case PacketKind::Dma:
                p.count = p.header & DMA_COMMAND_COUNT_MASK;
                p.aperture = (p.header & DMA_COMMAND_TYPE_MASK) == DMA_COMMAND_APERTURE;
                break;
            case PacketKind::Fence:
                p.count = p.header & FENCE_COMMAND_SLOT_MASK;
                p.interrupt = (p.header & FENCE_COMMAND_TYPE_MASK) == FENCE_COMMAND;
                break;
            default:
                break;
        }
        packets.push_back(std::move(p));
        i += 1 + follow;
    }
    if (hasTrailer)
        packets.push_back(TrailerPacket(words));
    return packets;
}

Packet RegistersPacket(uint32_t reg, std::vector<uint32_t> values) {
    Packet p;
    p.kind = PacketKind::Registers;
    p.reg = reg;
    p.count = static_cast<uint32_t>(values.size());
    p.header = RegisterPacketHeader(reg, p.count);
    p.values = std::move(values);
    return p;
}

Packet SyncPacket(uint32_t wait, uint32_t data, uint32_t reg) {
    Packet p;
    p.kind = PacketKind::Sync;
    p.reg = reg;
    p.count = wait;
    p.header = RegisterPacketHeader(reg, wait);
    p.values = {data};
    return p;
}

Packet NopPacket() {
    Packet p;
    p.kind = PacketKind::Nop;
    p.header = NOP_COMMAND;
    return p;
}

Packet FencePacket(uint32_t slot, uint32_t value, bool interrupt) {
    Packet p;
    p.kind = PacketKind::Fence;
    p.count = slot;
    p.interrupt = interrupt;
    p.header = (interrupt ? FENCE_COMMAND : FENCE_COMMAND_POLLING) | slot;
    p.values = {value};
    return p;
}

Packet DmaPacket(uint32_t dwords, uint32_t address, bool aperture) {
    Packet p;
    p.kind = PacketKind::Dma;
    p.count = dwords;
    p.aperture = aperture;
    p.header = (aperture ? DMA_COMMAND_APERTURE : DMA_COMMAND_LOCAL) | dwords;
    p.values = {address};
    return p;
}

Packet TrailerPacket(std::span<const uint32_t> buffer) {
    Packet p;
    p.kind = PacketKind::Trailer;
    if (buffer.size() < kTrailerWords)
        return p;
    p.offset = static_cast<uint32_t>(buffer.size() - kTrailerWords);
    p.header = buffer[p.offset];
    p.values.assign(buffer.end() - kTrailerWords, buffer.end());
    p.trailerValid = CheckTrailerValid(buffer);
    return p;
}

namespace {

// The registers the long packets print in a form of their own: the pixel program (four words an instruction, up to
// the end of the register space), the pixel constants (four registers each) and the vertex program (two words an
// instruction).
constexpr uint32_t kPixelConstants = R_002A00_PS_CONSTANT_X, kPixelConstantCount = 64;
constexpr uint32_t kPixelProgram = R_003000_PS_INSTRUCTION_WORD0, kPixelProgramEnd = kPixelProgram + 16 * 256;
constexpr uint32_t kVertexProgram = R_001000_VS_INSTRUCTION_WORD0, kVertexProgramEnd = R_001A00_VERTEX_FETCH;

std::string FloatWordText(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return text;
}

} // namespace

std::string RegisterName(uint32_t reg) {
    // A sync packet names the sync register with bit 0 set.
    const bool port = (reg & 3u) != 0;
    uint32_t index = 0;
    const REGISTER_ROW* row = FindPacketRegisterRow(reg & ~3u, &index);
    if (!row)
        return "";
    std::string name = row->Name;
    if (row->Count > 1)
        name += "[" + std::to_string(index) + "]";
    return port ? name + " port" : name;
}

std::string RegisterValueText(uint32_t reg, uint32_t value) {
    uint32_t index = 0;
    const REGISTER_ROW* row = FindPacketRegisterRow(reg, &index);
    if (!row)
        return "";
    if (row->Kind == REGISTER_KIND::Float)
        return FloatWordText(value);
    std::string text;
    for (const REGISTER_FIELD_ROW& field : REGISTER_FIELD_ROWS) {
        if (field.Address != row->Address)
            continue;
        const uint32_t v = value >> field.Shift & RegisterFieldMask(field.Bits);
        if (v == 0)
            continue;
        text += (text.empty() ? "" : ", ") + std::string(field.Name) + " ";
        text += field.Kind == REGISTER_KIND::Float ? FloatWordText(v) : std::to_string(v);
    }
    return text;
}

namespace {

uint32_t DrawType(uint32_t header) {
    return header >> DRAW_TYPE_SHIFT & DRAW_TYPE_MASK;
}

// Dwords per vertex of an inline-vertex draw header.
uint32_t DrawVertexDwords(uint32_t header) {
    return header >> 19 & 0x3F;
}

bool IsVertexDraw(uint32_t header) {
    return (header & 0xF0000000u) == DRAW_VERTEX_PACKET;
}

bool IsSequentialDraw(uint32_t header) {
    return (header & 0xF0C00000u) == DRAW_SEQUENTIAL_PACKET;
}

// The header fields of a draw with inline vertices or indices, or of a sequential draw.
std::string DrawFields(uint32_t header) {
    const std::string type = "type " + std::to_string(DrawType(header)) + ", ";
    const uint32_t count = header & DRAW_COUNT_MASK;
    if (IsVertexDraw(header))
        return "vertices, " + type + std::to_string(count) + " x " + std::to_string(DrawVertexDwords(header)) +
               " dwords";
    if (IsSequentialDraw(header))
        return "sequential, " + type + std::to_string(count) + " vertices";
    return "indices, " + type + std::to_string(count) + " x " + ((header & DRAW_INDEX_32BIT) ? "32" : "16") + "-bit";
}

// The payload of a draw packet: each vertex on its own line (its dwords in hex, each with its value as a
// float), or the indices, sixteen to a line.
void AppendDrawPayload(const Packet& p, std::vector<std::string>* lines) {
    const std::string indent(17, ' ');
    if (IsVertexDraw(p.header)) {
        const uint32_t dwords = DrawVertexDwords(p.header);
        if (dwords == 0)
            return;
        for (size_t v = 0; v * dwords < p.values.size(); ++v) {
            std::string line = indent + "v" + std::to_string(v) + ":";
            for (size_t d = v * dwords; d < std::min(p.values.size(), (v + 1) * dwords); ++d)
                line += " " + Hex(p.values[d]) + " (" + FloatWordText(p.values[d]) + ")";
            lines->push_back(line);
        }
        return;
    }
    if (IsSequentialDraw(p.header))
        return;
    std::vector<uint32_t> indices;
    const uint32_t count = p.header & DRAW_COUNT_MASK;
    for (uint32_t k = 0; k < count; ++k) {
        if (p.header & DRAW_INDEX_32BIT) {
            if (k >= p.values.size())
                break;
            indices.push_back(p.values[k]);
        } else {
            if (k / 2 >= p.values.size())
                break;
            indices.push_back(p.values[k / 2] >> (16 * (k % 2)) & 0xFFFF);
        }
    }
    constexpr size_t kIndicesPerLine = 16;
    for (size_t k = 0; k < indices.size(); k += kIndicesPerLine) {
        std::string line = indent + "indices";
        for (size_t i = k; i < std::min(indices.size(), k + kIndicesPerLine); ++i)
            line += " " + std::to_string(indices[i]);
        lines->push_back(line);
    }
}

// A 2D-engine packet by field: form and raster operation, destination and its pitch word, clip, key, position,
// size and the source (inline dword count, or the memory source's rows, address and pitch); inline pixel data is
// not printed.
std::string Engine2DFields(const Packet& p) {
    const uint32_t h = p.header;
    const std::vector<uint32_t>& v = p.values;
    const bool fill = (h & ENGINE2D_FORM_MASK) == ENGINE2D_FORM_FILL;
    char rop[8], code[8];
    std::snprintf(rop, sizeof rop, "0x%02X", (h >> 16) & 0xFFu);
    std::snprintf(code, sizeof code, "0x%02X", h & ENGINE2D_SIZE_CODE_MASK);
    std::string line = Hex(h) + (fill ? " fill" : " blit") + " rop " + rop;
    if (!fill && (h & ENGINE2D_SIZE_CODE_MASK))
        line += " size code " + std::string(code);
    size_t i = 0;
    auto next = [&](uint32_t* word) {
        if (i >= v.size())
            return false;
        *word = v[i++];
        return true;
    };
    uint32_t destination = 0, pitch = 0;
    if (!next(&destination) || !next(&pitch))
        return line;
    line += ", to " + std::string((destination & 1u) ? "aperture " : "local ") + Hex(destination & ~1u) + " pitch " +
            std::to_string(pitch & ENGINE2D_PITCH_MASK) + " format " +
            std::to_string((pitch >> ENGINE2D_FORMAT_SHIFT) & ENGINE2D_FORMAT_MASK) +
            ((pitch & ENGINE2D_PITCH_TILED) ? " tiled" : "");
    uint32_t a = 0, b = 0;
    if ((h & ENGINE2D_CLIP_BITS) && next(&a) && next(&b))
        line += ", clip (" + std::to_string(a & 0xFFFF) + ", " + std::to_string(a >> 16) + ")-(" +
                std::to_string(b & 0xFFFF) + ", " + std::to_string(b >> 16) + ")";
    const bool keyed = (h & ENGINE2D_KEY_BITS) == ENGINE2D_KEY_BITS && !fill;
    if (keyed && next(&a))
        line += ", key " + Hex(a);
    if (!next(&a) || !next(&b))
        return line;
    line += ", at (" + std::to_string(a & 0xFFFF) + ", " + std::to_string(a >> 16) + ") " + std::to_string(b & 0xFFFF) +
            " x " + std::to_string(b >> 16);
    uint32_t source = 0;
    if (fill || !next(&source))
        return line;
    uint32_t address = 0, sourcePitch = 0;
    if ((source & ENGINE2D_MEMORY_SOURCE) && next(&address) && next(&sourcePitch))
        line += ", from memory: " + std::to_string(source & ~ENGINE2D_MEMORY_SOURCE) + " rows at " + Hex(address) +
                " pitch " + std::to_string(sourcePitch >> ENGINE2D_SOURCE_PITCH_SHIFT) + " dwords, " +
                std::to_string(sourcePitch & ENGINE2D_SOURCE_ROW_MASK) + " per row";
    else if (!(source & ENGINE2D_MEMORY_SOURCE))
        line += ", inline " + std::to_string(source) + " dwords";
    return line;
}

} // namespace

std::string FormatPacket(const Packet& p) {
    char at[16];
    std::snprintf(at, sizeof at, "%05u  ", p.offset);
    std::string line = std::string(at) + PacketKindName(p.kind);
    line.append(10 - std::string(PacketKindName(p.kind)).size(), ' ');
    auto named = [](uint32_t reg) {
        std::string n = RegisterName(reg);
        return Hex4(reg) + (n.empty() ? "" : " (" + n + ")");
    };
    switch (p.kind) {
        case PacketKind::Registers:
            for (size_t k = 0; k < p.values.size(); ++k) {
                if (k)
                    line += ", ";
                // Bit 16 of the header puts the registers in the display block (0x1xxxx). The register field
                // never carries into the other window: values past the window's last register are dropped.
                const uint64_t inWindow = uint64_t{p.reg} + 4 * uint64_t{k};
                if (inWindow > REGISTER_WINDOW_LAST) {
                    line += "past the window = " + Hex(p.values[k]);
                    continue;
                }
                const uint32_t reg = (p.header & kDisplayBlock) | static_cast<uint32_t>(inWindow);
                line += named(reg) + " = " + Hex(p.values[k]);
                if (const std::string fields = RegisterValueText(reg, p.values[k]); !fields.empty())
                    line += " [" + fields + "]";
            }
            break;
        case PacketKind::Sync:
            line += named(p.reg) + " wait " + std::to_string(p.count) + ", data " + Hex(p.values[0]);
            break;
        case PacketKind::Dma:
            line +=
                std::to_string(p.count) + " dwords from " + (p.aperture ? "aperture " : "local ") + Hex(p.values[0]);
            break;
        case PacketKind::Fence:
            line += "slot " + std::to_string(p.count) + " = " + Hex(p.values[0]) +
                    (p.interrupt ? ", interrupt" : ", polled");
            break;
        case PacketKind::Nop:
            line += Hex(p.header);
            break;
        case PacketKind::Split:
            line += Hex(p.header) + " index buffer, type " + std::to_string(DrawType(p.header)) + ", " +
                    std::to_string(p.header & DRAW_COUNT_MASK) + " x " + ((p.header & DRAW_INDEX_32BIT) ? "32" : "16") +
                    "-bit indices at " + Hex(p.values[0]);
            break;
        case PacketKind::Draw:
            line += Hex(p.header) + " " + DrawFields(p.header);
            break;
        case PacketKind::Engine2D:
            // The surface copy prints its words as they stand.
            if ((p.header & ENGINE2D_FORM_MASK) == ENGINE2D_FORM_SURFACE_COPY) {
                line += Hex(p.header) + " surface blit";
                for (uint32_t v : p.values)
                    line += " " + Hex(v);
                break;
            }
            line += Engine2DFields(p);
            break;
        case PacketKind::Wait:
            if (p.header == SEMAPHORE_WAIT_COMMAND) {
                line += Hex(p.header) + " semaphore, until it reaches " + Hex4(R_001CBC_SEMAPHORE_VALUE) + " (" +
                        RegisterName(R_001CBC_SEMAPHORE_VALUE) + ")";
                break;
            }
            [[fallthrough]];
        case PacketKind::Flush:
            // The in-order wait that starts every overlay flip (and the kernel's copies).
            if (p.header == kFlipMarker && p.values.empty()) {
                line += Hex(p.header) + " in-order wait (overlay flip marker)";
                break;
            }
            [[fallthrough]];
        case PacketKind::Copy:
        case PacketKind::ContextSlot:
            line += Hex(p.header);
            for (uint32_t v : p.values)
                line += " " + Hex(v);
            break;
        case PacketKind::Macroblock: {
            // Column and row, the residual address in bytes (IDCT coefficients with bit 30), wMBtype, the
            // pattern word and the motion vectors.
            const uint32_t address = p.values[0] & 0x3FFFFFFFu;
            line += Hex(p.header) + " (" + std::to_string(p.values[1] >> 16 & 0xFF) + ", " +
                    std::to_string(p.values[1] >> 24) + ") residual " + Hex(address * 4) +
                    ((p.values[0] & 0x40000000u) ? " idct" : "") + ", type " + Hex4(p.values[1] & 0xFFFF) +
                    ", pattern " + Hex(p.values[2]);
            for (size_t k = MACROBLOCK_FIXED_WORDS - 1; k < p.values.size(); ++k)
                line += (k == MACROBLOCK_FIXED_WORDS - 1 ? ", vectors " : " ") + Hex(p.values[k]);
            break;
        }
        case PacketKind::LoopFilter:
            // The picture's macroblock count, the control data's size and address in bytes.
            line += Hex(p.header) + " loop filter over " +
                    std::to_string(p.header >> LOOP_FILTER_COUNT_SHIFT & LOOP_FILTER_COUNT_MASK) +
                    " macroblocks, control " + std::to_string(LoopFilterControlBytes(p.header)) + " bytes at " +
                    Hex((p.values[0] & 0x3FFFFFFFu) * 4) + ((p.header & 1u) ? " (not local)" : "");
            break;
        case PacketKind::BlockCopy:
            // Each triplet: source point, destination point and size, (x, y) in the low and high halves.
            line += Hex(p.header) + " blit continued";
            for (size_t k = 0; k + ENGINE2D_TRIPLET_WORDS <= p.values.size(); k += ENGINE2D_TRIPLET_WORDS) {
                auto point = [](uint32_t w) {
                    return "(" + std::to_string(w & 0xFFFF) + ", " + std::to_string(w >> 16) + ")";
                };
                line += (k ? "; " : ": ") + point(p.values[k]) + " to " + point(p.values[k + 1]) + " " +
                        std::to_string(p.values[k + 2] & 0xFFFF) + " x " + std::to_string(p.values[k + 2] >> 16);
            }
            break;
        case PacketKind::SubpictureBlend: {
            // Onto the picture of 0x2008 at the destination position: the graphic's size and rows, its address
            // with the memory kind in bits 0-1, its pitch and the dwords of a row.
            const uint32_t* v = p.values.data();
            const uint32_t address = v[SUBPICTURE_BLEND_ADDRESS_WORD - 1];
            line += Hex(p.header) + " sub-picture at (" + std::to_string(v[0] & 0xFFF) + ", " +
                    std::to_string(v[0] >> 16 & 0xFFF) + ") " + std::to_string(v[1] & 0xFFF) + " x " +
                    std::to_string(v[1] >> 16 & 0xFFF) + ", " + std::to_string(v[2] & 0x3FFFFFFFu) + " rows from " +
                    Hex(address & ~3u) + " kind " + std::to_string(address & 3u) + " pitch " +
                    std::to_string(v[4] >> 10 & ~3u) + ", " + std::to_string(v[4] & 0xFFF) + " dwords a row";
            break;
        }
        case PacketKind::Trailer:
            for (uint32_t v : p.values)
                line += Hex(v) + " ";
            line += p.trailerValid ? "(valid)" : "(INVALID)";
            break;
        case PacketKind::Unknown:
            line += Hex(p.header);
            break;
        case PacketKind::Truncated:
            line += Hex(p.header) + " with " + std::to_string(p.values.size()) + " of its words";
            break;
    }
    return line;
}

namespace {

constexpr uint32_t kInstructionWords = 4;
const std::string kContinuation(17, ' ');

// The first line of a long register packet printed in a form of its own: offset, kind, first register, and
// what follows.
std::string LongPacketHead(const Packet& p, const std::string& what) {
    char at[16];
    std::snprintf(at, sizeof at, "%05u  ", p.offset);
    return std::string(at) + "regs      " + Hex4(p.reg) + " (" + RegisterName(p.reg) + ") " + what;
}

// An upload of whole instructions whose fourth words are all 0 (the decode programs): one instruction to a
// line, its words and its reading. Other uploads keep the register form.
bool AppendPixelProgram(const Packet& p, std::vector<std::string>* lines) {
    if ((p.header & kDisplayBlock) || p.reg < kPixelProgram || p.reg >= kPixelProgramEnd ||
        (p.reg - kPixelProgram) % (4 * kInstructionWords) != 0 || p.values.size() % kInstructionWords != 0)
        return false;
    for (size_t k = 3; k < p.values.size(); k += kInstructionWords)
        if (p.values[k] != 0)
            return false;
    const uint32_t first = (p.reg - kPixelProgram) / (4 * kInstructionWords);
    const size_t count = p.values.size() / kInstructionWords;
    lines->push_back(LongPacketHead(p, std::to_string(count) + " instructions"));
    for (size_t i = 0; i < count; ++i) {
        const uint32_t* w = &p.values[i * kInstructionWords];
        char text[64];
        std::snprintf(text, sizeof text, "i%-3u %08X %08X %08X  ", first + static_cast<uint32_t>(i), w[0], w[1], w[2]);
        lines->push_back(kContinuation + text + NativePsReading(w[0], w[1], w[2]));
    }
    return true;
}

// An upload of whole vertex instructions (two words each): one instruction to a line, its words and its reading.
bool AppendVertexProgram(const Packet& p, std::vector<std::string>* lines) {
    constexpr uint32_t kVertexWords = 2;
    if ((p.header & kDisplayBlock) || p.reg < kVertexProgram ||
        uint64_t{p.reg} + 4 * uint64_t{p.values.size()} > kVertexProgramEnd ||
        (p.reg - kVertexProgram) % (4 * kVertexWords) != 0 || p.values.size() % kVertexWords != 0)
        return false;
    const uint32_t first = (p.reg - kVertexProgram) / (4 * kVertexWords);
    const size_t count = p.values.size() / kVertexWords;
    lines->push_back(LongPacketHead(p, std::to_string(count) + " vertex instructions"));
    for (size_t i = 0; i < count; ++i) {
        const uint32_t* w = &p.values[i * kVertexWords];
        char text[48];
        std::snprintf(text, sizeof text, "i%-3u %08X %08X  ", first + static_cast<uint32_t>(i), w[0], w[1]);
        lines->push_back(kContinuation + text + NativeVsReading(w[0], w[1]));
    }
    return true;
}

// A pixel constant word with its value. The driver loads a constant either as four FP24 words (sign bit 23,
// exponent bits 16-22 biased by 63, 16 bits of fraction) or as four FIXED12 words (sign bit 11, magnitude bits
// 0-10 in units of 1/1024), and the packet does not say which. A word with bits set only among the low 12 reads
// both ways (as FP24 it is a number below 2^-47, as FIXED12 one of magnitude up to 2): both forms are printed.
// Any other word is read as FP24.
constexpr uint32_t kFixed12Bits = 0xFFF;

std::string PixelConstantWordText(uint32_t word) {
    constexpr uint32_t kFixed12Sign = 0x800, kFixed12Magnitude = 0x7FF;
    constexpr double kFixed12Unit = 1.0 / 1024;
    if (word == 0 || (word & ~kFixed12Bits) != 0)
        return Fp24Text(word);
    const double fixed = (word & kFixed12Magnitude) * kFixed12Unit * ((word & kFixed12Sign) ? -1.0 : 1.0);
    char text[24];
    std::snprintf(text, sizeof text, "%g", fixed);
    return std::string("FIXED12 ") + text + " or FP24 " + Fp24Text(word);
}

// A block of whole constants: one constant to a line, each word with its value (PixelConstantWordText).
bool AppendPixelConstants(const Packet& p, std::vector<std::string>* lines) {
    if ((p.header & kDisplayBlock) || p.reg < kPixelConstants || p.reg >= kPixelConstants + 16 * kPixelConstantCount ||
        (p.reg - kPixelConstants) % 16 != 0 || p.values.size() % 4 != 0)
        return false;
    const uint32_t first = (p.reg - kPixelConstants) / 16;
    const size_t count = p.values.size() / 4;
    lines->push_back(LongPacketHead(p, std::to_string(count) +
                                           " constants, each word as FP24 (both forms where it may be FIXED12)"));
    for (size_t i = 0; i < count; ++i) {
        std::string line = kContinuation + "c" + std::to_string(first + i) + ":";
        bool twoForms = false;
        for (size_t c = 0; c < 4; ++c) {
            const uint32_t word = p.values[i * 4 + c];
            line += (c ? ", " : " ") + Hex(word) + " " + PixelConstantWordText(word);
            twoForms = twoForms || (word != 0 && (word & ~kFixed12Bits) == 0);
        }
        // Which of the two the adapter model's pixel engine takes: it tells a slot's form by all four words.
        if (twoForms)
            line +=
                plat::adapter::nps::ConstantSlotFormatOfWords(&p.values[i * 4]) == plat::adapter::nps::kConstantFixed12
                    ? "; the adapter model reads the slot as FIXED12"
                    : "; the adapter model reads the slot as FP24";
        lines->push_back(line);
    }
    return true;
}

// The sub-picture palette as the video blit loads it (256 values from 0x2400): the header, then one line per
// alpha level (the top byte) with its 16 entries' colours.
bool AppendSubpicturePalette(const Packet& p, std::vector<std::string>* lines) {
    if ((p.header & kDisplayBlock) || p.reg != R_002400_SUBPICTURE_PALETTE ||
        p.values.size() != SUBPICTURE_PALETTE_ENTRIES)
        return false;
    lines->push_back(LongPacketHead(p, Hex(p.header) + ", 16 alpha levels of 16 entries"));
    for (size_t level = 0; level < SUBPICTURE_PALETTE_ENTRIES; level += 16) {
        char head[32];
        std::snprintf(head, sizeof head, "alpha 0x%02X:", p.values[level] >> 24);
        std::string line = kContinuation + head;
        for (size_t k = level; k < level + 16; ++k) {
            char entry[16];
            std::snprintf(entry, sizeof entry, " %06X", p.values[k] & 0xFFFFFFu);
            line += entry;
        }
        lines->push_back(line);
    }
    return true;
}

} // namespace

std::vector<std::string> FormatStream(std::span<const uint32_t> words, bool trailer) {
    std::vector<std::string> lines;
    for (const Packet& p : DecodeCommandStream(words, trailer)) {
        if (p.kind == PacketKind::Draw) {
            lines.push_back(FormatPacket(p));
            AppendDrawPayload(p, &lines);
            continue;
        }
        if (p.kind != PacketKind::Registers || p.values.size() <= kRegistersPerLine) {
            lines.push_back(FormatPacket(p));
            continue;
        }
        if (AppendPixelProgram(p, &lines) || AppendVertexProgram(p, &lines) || AppendPixelConstants(p, &lines) ||
            AppendSubpicturePalette(p, &lines))
            continue;
        // A long register packet: its registers a few to a line, the later lines indented under the first.
        for (size_t k = 0; k < p.values.size(); k += kRegistersPerLine) {
            Packet part = p;
            part.reg = p.reg + 4 * static_cast<uint32_t>(k);
            part.values.assign(p.values.begin() + k,
                               p.values.begin() + std::min(p.values.size(), k + kRegistersPerLine));
            std::string line = FormatPacket(part);
            if (k)
                line.replace(0, 17, std::string(17, ' '));
            lines.push_back(line);
        }
    }
    return lines;
}

namespace {
// The vertex instruction's fields (low word first): destination register (bits 0-3), write mask (4-7), output
// register (8), upper half (10), saturate (11), relative selector of the constant operand (12-14), constant group
// (15-18), operand C swizzle mode (19-21), negate (22), register (23-26), file (27-28); in the high word operand B's
// swizzle (its low five bits 0-4 with the low word's bits 29-31), negate (5), register (6-9), file (10-11); operand
// A's swizzle (12-19), negate (20), register (21-24), file (25-26); the opcode (27-31).
struct VsOpcode {
    const char* name;
    uint32_t sources;
};
constexpr VsOpcode kVsOpcodes[32] = {
    {"add", 2},  {"mul", 2},  {"mad", 3}, {"mov", 1}, {"dp3", 2}, {"dp4", 2}, {"min", 2}, {"max", 2},
    {"slt", 2},  {"sge", 2},  {"log", 1}, {"exp", 1}, {"rcp", 1}, {"rsq", 1}, {"lit", 1}, {"dst", 2},
    {"", 0},     {"", 0},     {"", 0},    {"", 0},    {"", 0},    {"", 0},    {"", 0},    {"", 0},
    {"flow", 0}, {"flow", 0}, {"arl", 1}, {"frc", 1}, {"pos", 3}, {"sin", 1}, {"cos", 1}, {"", 0}};

std::string VsSource(uint32_t w0, uint32_t file, uint32_t reg, uint32_t swizzle, bool negate) {
    static const char kFiles[] = {'v', 'r', 'c', 'k'};
    static const char kComponents[] = {'x', 'y', 'z', 'w'};
    std::string text = negate ? "-" : "";
    text += kFiles[file & 3];
    if (file >= 2) {
        const uint32_t full = (w0 >> 15 & 0xF) << 4 | reg;
        const uint32_t relative = w0 >> 12 & 7;
        text += relative >= 4 ? "[a0." + std::string(1, kComponents[relative - 4]) + " + " + std::to_string(full) + "]"
                              : std::to_string(full);
    } else {
        text += std::to_string(reg);
    }
    if (swizzle != 0x1B) {
        text += '.';
        for (uint32_t c = 0; c < 4; ++c)
            text += kComponents[swizzle >> (6 - 2 * c) & 3];
    }
    return text;
}
} // namespace

std::string NativeVsReading(uint32_t w0, uint32_t w1) {
    static const char kComponents[] = {'x', 'y', 'z', 'w'};
    const uint32_t op = w1 >> 27;
    const VsOpcode& code = kVsOpcodes[op];
    std::string text = *code.name ? code.name : "op" + std::to_string(op);
    if (w0 & 0x800)
        text += "_sat";
    text += std::string(" ") + ((w0 & 0x100) ? "o" : "r") + std::to_string(w0 & 0xF);
    const uint32_t mask = w0 >> 4 & 0xF;
    if (mask != 0xF) {
        text += '.';
        for (uint32_t c = 0; c < 4; ++c)
            if (mask & (1u << c))
                text += kComponents[c];
    }
    if (w0 & 0x400)
        text += " (upper half)";
    const uint32_t swizzleB = (w1 & 0x1F) << 3 | w0 >> 29;
    const uint32_t mode = w0 >> 19 & 7;
    const std::string sources[3] = {VsSource(w0, w1 >> 25 & 3, w1 >> 21 & 0xF, w1 >> 12 & 0xFF, (w1 >> 20 & 1) != 0),
                                    VsSource(w0, w1 >> 10 & 3, w1 >> 6 & 0xF, swizzleB, (w1 >> 5 & 1) != 0),
                                    VsSource(w0, w0 >> 27 & 3, w0 >> 23 & 0xF,
                                             mode == 0   ? 0x1B
                                             : mode >= 4 ? (mode - 4) * 0x55
                                                         : 0x1B,
                                             (w0 >> 22 & 1) != 0) +
                                        (mode != 0 && mode < 4 ? " (swizzle mode " + std::to_string(mode) + ")" : "")};
    for (uint32_t k = 0; k < code.sources; ++k)
        text += ", " + sources[k];
    return text;
}

} // namespace orx_tools
