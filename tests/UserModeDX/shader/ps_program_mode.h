// Program mode of the native pixel tests: runs NATIVE_PS_INSTR words as a linked program holds them on the
// adapter model's pixel executor (plat::adapter::nps), which is the one executor of the format. What this layer adds
// is the tests' view of the registers:
//  - registers as x y z w (R G B A), converted to and from the executor's native channels B G R A;
//  - constant slots decoded from the variant's constant image by the slot's format word (0: 24-bit floats z, y, x,
//    w; 1: 24-bit floats y, x, z, w; 2: 12-bit fixed values z, y, x, w in the low half of each dword), as the
//    constant loader turns them into register values; a slot past the image reads NaN;
//  - a fetch-slot write (destination 0x20 + n) lands in texture register n, or, in linked-program mode, in Fetch[n]
//    for the carry into the next phase;
//  - the colour-output channels written, the depth output, the number of instructions run with Export and whether
//    an exported value discarded the pixel.
// An instruction the executor refuses fails the run and names the instruction.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "UserModeDX/shader/ps_native.h"

namespace orx_test::psp {

using Vec4 = std::array<float, 4>; // x y z w = R G B A

struct Machine {
    Vec4 Temp[32]{};
    Vec4 Input[8]{};
    Vec4 Texture[64]{};
    Vec4 Output{};
    uint32_t OutputMask = 0; // channels written, x y z w as bits 0 to 3
    float Depth = 0;
    uint32_t Exports = 0;                // instructions run with Export
    bool Discarded = false;              // an exported value was negative
    const uint8_t* ConstImage = nullptr; // 16 bytes per slot
    uint32_t ConstImageBytes = 0;
    uint16_t SlotFormat[64]{};
    // Linked-program mode: fetch-slot writes go here, apart from the texture results the phase reads.
    bool SeparateFetchSlots = false;
    Vec4 Fetch[64]{};
    // Format 1 as register pairs (the executor's reading); off for programs whose formats are drawn at random.
    bool FormatOnePairs = true;
};

// The four values of constant slot `slot` of an image in format `format`.
Vec4 DecodeConstSlot(const uint8_t* image, uint32_t slot, uint32_t format);
float DecodePsFloat24(uint32_t bits);
float DecodePsFixed12(uint32_t bits);
float LinearToSrgb(float x);
float SrgbToLinear(float x);

bool RunPsProgram(const NATIVE_PS_INSTR* program, uint32_t count, Machine* m, std::string* error);

// Linked-program mode: the four phase buffers run in order. Every phase starts with undefined temporaries
// (NaN), so a value that crosses a phase other than through a fetch slot shows. What a phase wrote to its
// fetch slots (Fetch[n] for DstSel 0x20 + n) is handed to `carry`, which fills the texture-result
// registers of the next phase (sampling a fixture texture, or passing the value on).
struct LinkedPhase {
    const NATIVE_PS_INSTR* Code = nullptr;
    uint32_t Count = 0;
};
using CarryFn = void (*)(void* user, uint32_t nextPhase, const Vec4* written, Vec4* next);
bool RunLinkedProgram(const LinkedPhase* phases, Machine* m, CarryFn carry, void* user, std::string* error);

} // namespace orx_test::psp
