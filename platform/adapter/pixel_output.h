// The pixel engine's output stage after the pixel program: the alpha test the program marks and the blend unit.
//
// Alpha test: an instruction with word 0 bit 21 (kAlphaTestMark) tests the alpha of the value it writes (of an
// output, the value before its write mask: nps::State::outputResult) against register 0x288C (bits 8-15 the
// reference, bits 26-28 the D3DCMPFUNC - 1); a pixel that fails is discarded. The alpha is compared as
// round(alpha x 255), clamped to [0, 1] first, as Direct3D 9 compares it with D3DRS_ALPHAREF.
//
// Blend unit: register 0x2888 bits 6-13 hold its mode, three fields that name a factor F, a form and a second term:
//   bits 6-8   F: 0 one, 1 the source alpha, 2 one minus the source alpha, 3 the destination colour,
//              4 the destination alpha, 5 the fog factor
//   bits 10-11 the form: 0 src x F + dst x (1 - F); 2 src x F + the second term; 1 the fog form
//   bits 12-13 the second term of forms 1 and 2: 0 none, 1 dst, 2 src (with F the destination colour)
// read as the Direct3D 9 pair of blend factors each mode stands for (BlendUnitFactors), so that src x F + dst x (1 -
// F) with F the source alpha is D3DBLEND_SRCALPHA with D3DBLEND_INVSRCALPHA. The forms F = one with no second term
// leave the program's colour as it is. Modes outside these are refused by name.
//
// The fog form (F the fog factor, form 1) is Direct3D 9's fog blend followed by the second term: the program's
// red, green and blue become f x src + (1 - f) x the fog colour (register 0x2894, a D3DCOLOR), its alpha stays, and
// the result is written as it is (no second term) or added to the destination (second term 1, the blend unit's
// form of D3DBLEND_ONE with D3DBLEND_ONE). The factor f is the vertex program's fog output, interpolated and
// clamped to [0, 1], when register 0x2888 bits 29-31 name the vertex as the fog source. The source "off" (5, what
// the user-mode driver writes for D3DRS_FOGENABLE off while the mode keeps the fog form) leaves the colour
// unfogged, as f = 1 would, before the second term; "no vertex fog value" is refused by name.
//
// Table fog (register 0x2888 bits 29-31 2, the fixed range, or 0, the computed range): f is read from the 64-entry
// fog table of registers 0x2800-0x283C (register 0x2800 + 8j holds entries 8j, 8j + 2, 8j + 4, 8j + 6 in bytes 0-3,
// register 0x2804 + 8j entries 8j + 1, 8j + 3, 8j + 5, 8j + 7; each entry is f x 255) at the pixel's depth d: over
// the fixed range the depth-buffer z, the table covering [0, 1]; over the computed range the eye depth w (1 over the
// interpolated 1/w), the table covering [2^n - 2^(n - k), 2^n] with k the bits 0-4 and n the bits 5-9 of register
// 0x2880. Entry i stands for the depth lo + i / 64 x (hi - lo); the model interpolates linearly between neighbouring
// entries and holds the first below the table and the last beyond it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/adapter/native_ps.h"
#include "platform/adapter/raster3d.h"
#include "shared/registers.h"

namespace plat::adapter::pixel_output {

inline constexpr uint32_t kAlphaTestMark = 1u << 21; // instruction word 0
inline constexpr uint32_t kBlendModeShift = 6;       // register 0x2888's blend fields, reported together as one byte
inline constexpr uint32_t kFogSourceVertex = 3, kFogSourceOff = 5;
inline constexpr uint32_t kFogSourceTableComputed = 0, kFogSourceTableFixed = 2;
inline constexpr uint32_t kFogTableRegisters = 16, kFogTableEntries = 64;

// The fog table and the depths it covers.
struct FogTable {
    uint8_t entries[kFogTableEntries] = {};
    bool byEyeDepth = false; // the computed range: the eye depth w; the fixed range: the depth-buffer z
    double low = 0.0, high = 1.0;
};
// The fog source of register 0x2888.
uint32_t FogSource(uint32_t register2888);
// Whether the fog source is one of the table's.
bool TableFog(uint32_t register2888);
// The table of registers 0x2800-0x283C (`table`, 16 words) over the range of the fog source.
FogTable ReadFogTable(const uint32_t table[kFogTableRegisters], uint32_t register2880, uint32_t register2888);
// The table's factor in [0, 1] at depth `depth` (z or w as the table says); a NaN depth gives the first entry.
float TableFogFactor(const FogTable& table, float depth);

struct AlphaTest {
    raster::Compare function = raster::Compare::Always;
    uint32_t reference = 0;
};
AlphaTest ReadAlphaTest(uint32_t register288C);
bool AlphaPasses(const AlphaTest& test, float alpha);

// Runs `count` instructions as nps::Run does, testing the alpha of every marked instruction's result; *passes is
// false when one of the tests failed (the pixel is discarded). False when an instruction cannot be executed
// (*failedAt names it).
bool RunWithAlphaTest(const uint32_t* words, size_t count, const AlphaTest& test, nps::State* state, size_t* failedAt,
                      bool* passes);
// Whether any of `count` instructions carries the alpha-test mark.
bool MarksAlphaTest(const uint32_t* words, size_t count);

// The blend unit's mode as raster state: *blend false when the mode leaves the colour as it is. Null when the
// mode is understood, else why it is refused.
const char* BlendUnitFactors(uint32_t register2888, bool* blend, raster::Blend* source, raster::Blend* destination);

// Whether the blend unit's mode is the fog form (F the fog factor with form 1).
bool IsFogForm(uint32_t register2888);
// Whether the colour is fogged (FogBlend) before it is blended: the fog form with the vertex or the table as the fog
// source.
bool FogBlends(uint32_t register2888);
// The fog form's blend of one pixel: `rgba` (R, G, B, A) takes f x rgba + (1 - f) x the fog colour in red, green
// and blue, with f clamped to [0, 1] (a NaN factor counts as 0: all fog).
void FogBlend(float rgba[4], float factor, uint32_t fogColour);

} // namespace plat::adapter::pixel_output
