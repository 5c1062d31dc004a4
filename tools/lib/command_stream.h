// The command-stream decoder: splits a command buffer (or a DMA buffer, or the words the engine received)
// into packets as the engine reads them, with the packet grammar the miniport's intake uses
// (shared/command_parser.h) - register packets with their register addresses and values, the
// engine's sync words, DMA, fence, NOP and split commands - and the check trailer that ends a command buffer.
// Tests compare streams packet by packet with it; the printer shows a captured buffer one packet per line.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orx_tools {

enum class PacketKind : uint8_t {
    Registers, // header, then one value per register from `reg` upwards in steps of 4
    Sync,      // a packet naming a register with bit 0 set (0x2069 is the engine's sync port): the wait amount in
               // the count field, one data word
    Dma,       // fetch `count` dwords from the address word (local memory or the aperture)
    Fence,     // write the value word into a fence-page slot (interrupt or polling form)
    Nop,
    Split,           // the index-buffer draw (0x20400000 form) and its address word, the command of a split record
    Draw,            // a draw with inline vertices or indices (the words after the header), or a sequential draw
    Copy,            // a memory copy: units, source, destination, 0
    Engine2D,        // a 2D-engine packet (blit, tiled row, fill) with its words
    Wait,            // the semaphore wait
    Flush,           // a flush word
    ContextSlot,     // the hardware context-slot restore words
    Macroblock,      // a macroblock decoder command: residual address, type and place, pattern, motion vectors
    LoopFilter,      // a loop-filter pass's control word: macroblock count, control data's size and address
    SubpictureBlend, // a palettised sub-picture blended onto the picture of register 0x2008
    BlockCopy,       // a surface copy's continuation: (source, destination, size) triplets
    Trailer,         // the three check words at the end of a command buffer
    Unknown,         // a word no packet starts with (one word)
    Truncated,       // a packet whose words run past the end of the stream
};
const char* PacketKindName(PacketKind kind);

struct Packet {
    PacketKind kind = PacketKind::Unknown;
    uint32_t offset = 0; // dword index of the header in the stream
    uint32_t header = 0;
    uint32_t reg = 0;             // Registers and Sync: the register named by the header
    uint32_t count = 0;           // Registers: values; Sync: the wait amount; Dma: dwords; Fence: the slot
    bool aperture = false;        // Dma: fetched from the aperture
    bool interrupt = false;       // Fence: the interrupt form
    bool trailerValid = false;    // Trailer: the fold of the whole buffer comes out at the seed
    std::vector<uint32_t> values; // the words after the header (Trailer: the three check words)

    // Packets compare by what they mean; where they stood does not matter.
    bool operator==(const Packet& other) const {
        return kind == other.kind && header == other.header && values == other.values &&
               trailerValid == other.trailerValid;
    }
};

// True when the last three words are a check trailer: every residue class of the fold over the buffer
// (packets and trailer) comes out at the seed.
bool CheckTrailerValid(std::span<const uint32_t> words);

// Splits the words into packets. With `trailer`, the last three words are taken as the check trailer (a
// packet that would reach into them is Truncated) and the last packet is the Trailer.
std::vector<Packet> DecodeCommandStream(std::span<const uint32_t> words, bool trailer);

// Packets built by hand, for expectations.
Packet RegistersPacket(uint32_t reg, std::vector<uint32_t> values);
Packet SyncPacket(uint32_t wait, uint32_t data, uint32_t reg = 0x2069);
Packet NopPacket();
Packet FencePacket(uint32_t slot, uint32_t value, bool interrupt = true);
Packet DmaPacket(uint32_t dwords, uint32_t address, bool aperture);
Packet TrailerPacket(std::span<const uint32_t> buffer); // the trailer the buffer ends with (validity computed)

// The register file's name of a register ("OUTPUT_CONTROL", "STREAM_ADDRESS[3]"; a sync packet's register with
// bit 0 set is the register's "port"), or empty for a register the file does not name.
std::string RegisterName(uint32_t reg);
// A register's word as the file reads it: a float register's value, else each field that is not 0 by name
// ("FLAT_SHADING 1, FOG_SOURCE 5"); empty for a register without fields, all fields 0 or outside the file.
std::string RegisterValueText(uint32_t reg, uint32_t value);
// One readable line: the offset, the kind and what it carries ("0012  regs  0x1F1C = 0x00000011, ...").
std::string FormatPacket(const Packet& packet);
// Every packet of a stream, one line each; a register packet of more than four registers continues on
// indented lines of four.
std::vector<std::string> FormatStream(std::span<const uint32_t> words, bool trailer);

// A native pixel instruction (its first three words) in the decode programs' reading notation
// ("dp4 r0.0{f0}, c0{f0}, r4 (x2^-4, g0x4)"): registers r, i, c, k, o and the fixed values 0.0, 1.0, 0.5;
// the written channels and non-identity swizzles as native channel digits; {fN} for a format other than 2;
// bias and minus as source modifiers; sat, x2^e and gN (source-scaling group other than 0x8) in parentheses.
std::string NativePsReading(uint32_t w0, uint32_t w1, uint32_t w2);
// A native vertex instruction (its two words) as "op dst.mask, sources": registers r and o for the destination,
// v, r, c and k for the sources (c[a0.x + n] relative), non-identity swizzles, "-" for a negated source.
std::string NativeVsReading(uint32_t w0, uint32_t w1);
// The value of an FP24 word (sign 23, exponent 16-22 with bias 63, mantissa 0-15), and the same as text.
double Fp24Value(uint32_t word);
std::string Fp24Text(uint32_t word);

} // namespace orx_tools
