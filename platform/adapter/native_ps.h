// The executor of the native pixel instruction format: the pixel engine of the adapter model runs the program
// words the drivers load at 0x3000 through it, and the tests run the programs the user-mode driver builds.
//
// An instruction is four 32-bit words: word 0 destination (bits 0-5, bit 31 the temporary's high bit), write mask
// (9-12), saturate (15-16), result shift (17-19, a two's-complement exponent), result negation (20), source
// modifiers (22-24, 25-27, 28-30: bit 0 negate, 1 bias, 2 complement); word 1 sources A (0-6, swizzle 7-14) and B
// (17-23, swizzle 24-31); word 2 source C (2-8, swizzle 9-16), the scale-control group (19-22), the temporaries'
// high bits of sources A, B, C (23, 25, 26), the alpha co-issue flag (24) and the opcode (27-31). Channels are
// native: 0 blue, 1 green, 2 red, 3 alpha. Temporaries are five-bit numbers (0 to 31).
//
// Scale control: with bit 22 set, bits 19, 20, 21 double sources A, B, C; with it clear, bits 19-21 are a scale
// code (coded as the result shift) on the product of sources A and B of a multiply-add (on the two products of the
// two-component dot form), on source A of an add, and
// on the result of an instruction without source C (on the others it has no defined place and is refused).
// Alpha co-issue (move, multiply-add, add, multiply, linear interpolation and compare-select): the colour channels are
// computed as usual and the alpha from the operands the A slots of the three swizzles name (see CoIssuedAlpha in
// native_ps.cpp); bit 15 then saturates the alpha and bit 16 the colour channels.
//
// Destinations: 0x00-0x0F temporaries, 0x10-0x13 the outputs, 0x18 the depth output (its B channel), 0x20-0x3F the
// fetch slots. Word 0 bit 14 (export) discards the pixel when the value it flags is negative in a written channel:
// Direct3D 9's texkill, which the compiler writes as a move with that flag.
//
// Register formats (word 0 bits 7-8 the destination's, word 1 bits 15-16 and word 2 bits 0-1 and 17-18 the sources'):
// format 1 is a register pair whose positions hold two adjacent channels, B with G and R with A. A format-1 source
// reads in slots B and G the position its slot-B selector names, in slots R and A the one its slot-R selector
// names; a format-1 write of B covers B and G, of R covers R and A. The other formats hold one value per channel.
//
// Opcodes run, with their Direct3D 9 meaning: move, multiply-add, add (A + C), multiply, linear interpolation,
// three- and four-component dot products, two-component dot product plus add (crosswise within the channel pairs
// R, G and B, A: see PairDotAdd in native_ps.cpp), compare-select, the sRGB conversions of the colour channels
// (IEC 61966-2-1: 14 encodes a colour output for an sRGB target, 15 decodes an sRGB texel), logarithm (log2|x|),
// exponent, reciprocal, reciprocal square root (of |x|) and fraction (0-5, 7, 11, 12, 14-20). Every other opcode
// has no defined arithmetic and is refused. Source modifiers apply complement, bias, negation, then doubling.
// Everything is one float domain: the precision of the formats is not modelled.
// The two selecting opcodes take their control from source B, as the drivers encode them: linear interpolation is
// B x A + (1 - B) x C (Direct3D's lrp d, s0, s1, s2 is stored with s1 in A, s0 in B, s2 in C) and compare-select
// is B >= 0 ? A : C (cmp d, s0, s1, s2 is stored with s1 in A, s0 in B, s2 in C).
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat::adapter::nps {

inline constexpr uint32_t kWordsPerInstruction = 4;
inline constexpr uint32_t kInputs = 8, kTextures = 32, kTemps = 32, kConstants = 64, kOutputs = 4;
inline constexpr uint32_t kFetchSlots = 32;

// Source selects and destinations of the format.
inline constexpr uint32_t kSelectInput = 0x08, kSelectTemp = 0x10, kSelectTexture = 0x20, kSelectConstant = 0x40;
inline constexpr uint32_t kDestinationOutput = 0x10; // 0x10 + n: output n (0 the colour)
inline constexpr uint32_t kDestinationDepth = 0x18;  // the depth output, from the B channel
inline constexpr uint32_t kDestinationFetch = 0x20;  // 0x20 + n: fetch slot n, read by the next phase
inline constexpr uint32_t kPassThrough = 1u << 6;    // word 0: the fetch slot carries the value, not a texel

struct State {
    float input[kInputs][4] = {};
    float texture[kTextures][4] = {}; // texture registers (selects 0x20-0x3F): texels or carried values
    // What the phase wrote into its fetch slots (destinations 0x20-0x3F): the coordinates of a texture fetch, or
    // a value carried into the next phase. Bit n of fetchWritten: slot n was written; of fetchCarried: its last
    // write carried the value (the pass-through flag).
    float fetch[kFetchSlots][4] = {};
    uint32_t fetchWritten = 0, fetchCarried = 0;
    // A slot may be written both ways in one phase (a dependent fetch and a value carried beside it, as the
    // drivers' luminance bump stage does): each way keeps its own last value. Bit n of slotsSampled: slot n was
    // written without the pass-through flag (its coordinates in coordinates[n]); of slotsCarried: with it (the value
    // in carried[n]).
    float coordinates[kFetchSlots][4] = {}, carried[kFetchSlots][4] = {};
    uint32_t slotsSampled = 0, slotsCarried = 0;
    // The texture registers that hold a value (bit n: register n): the first phase's from the coordinate
    // descriptors, a later phase's those the phase before filled through its fetch slots. Reading another is outside
    // the model (Run fails there rather than read a value no phase gave).
    uint32_t textureFilled = ~0u;
    // The input registers that hold a value (bit n: input n, select 0x08 + n); reading another is outside the
    // model, as for the texture registers.
    uint32_t inputFilled = (1u << kInputs) - 1;
    float temp[kTemps][4] = {};
    float constant[kConstants][4] = {};
    float output[kOutputs][4] = {};
    // The channels each output received (bit c: channel c, the executor's order), by every write since the state
    // was made, and each output's last written value in every channel, before the write mask: the pixel engine
    // writes only the written channels of the colour output to the target, and its blend and alpha test see the
    // value the output instruction computed.
    uint8_t outputWritten[kOutputs] = {};
    float outputResult[kOutputs][4] = {};
    float depth = 0; // the depth output (destination 0x18), when depthWritten
    bool depthWritten = false;
    bool killed = false; // an instruction with the export flag wrote a negative value: the pixel is discarded
    // Format 1 read and written as register pairs (above); off, every format holds one value per channel, as the
    // optimiser's random-program checks run (they draw formats without pairing the registers).
    bool registerPairs = true;
};

// Constant slots. A slot is four 32-bit words written at 0x2A00 + 16 n in one of three encodings; each holds the
// four values in its own order, and every encoding fills the words in the executor's channel order but format 1:
//   0  four 24-bit floats (sign bit 23, exponent bits 16-22 biased by 63, bits 0-15 the fraction; exponent 0 is
//      zero whatever the fraction), stored B, G, R, A;
//   1  four 24-bit floats stored G, R, B, A (y, x, z, w);
//   2  four 12-bit fixed values in the low bits of each word (sign and magnitude: bit 11 the sign, bits 0-10 the
//      magnitude in 1/1024), stored B, G, R, A.
inline constexpr uint32_t kConstantFloat24 = 0, kConstantFloat24Swapped = 1, kConstantFixed12 = 2;

float ConstantFloat24(uint32_t word);
float ConstantFixed12(uint32_t word);

// The values of a slot of `format` in the executor's channel order (an unknown format reads as format 0).
void DecodeConstantSlot(const uint32_t words[4], uint32_t format, float out[4]);

// The encoding of a slot told from its words alone, as the pixel engine reads the slots the drivers write (the
// register writes carry no format): a slot whose words have no bit above bit 15 holds 12-bit fixed values, any other
// 24-bit floats in order B, G, R, A. This is exact for every slot the drivers' two conversions write: a 24-bit float
// of a value other than zero always has exponent bits (16-22), and one of zero is the word 0, which reads 0 in both
// forms. Format 1 cannot be told from format 0 by the words; the drivers write no constant slot in it.
uint32_t ConstantSlotFormatOfWords(const uint32_t words[4]);

// Runs `count` instructions of `words` (kWordsPerInstruction each) in order. False at the first instruction outside
// the model (an opcode without defined arithmetic, a source or destination register the model has no value for);
// *failedAt then names it.
bool Run(const uint32_t* words, size_t count, State* state, size_t* failedAt = nullptr);

// The opcode of an instruction.
inline uint32_t Opcode(const uint32_t* instruction) {
    return instruction[2] >> 27;
}

} // namespace plat::adapter::nps
