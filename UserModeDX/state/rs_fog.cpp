// Fog: the route (pixel program or blend unit), the fog source of register 0x2888, the fog colour, the vertex
// fog constant and the 64-entry fog table with its range register.
#include <cmath>

#include "UserModeDX/base/helpers_services.h"
#include "UserModeDX/state/rs_common.h"
#include "UserModeDX/state/rs_output.h"
#include "UserModeDX/state/shader_support_services.h"
#include "shared/registers.h"

namespace {

// Turns the Direct3D fog and specular render states into register image values, shader constants
// and flags in the FFPS record. The fog-state handlers pick the fog source and output mode, then
// finish through FinishFogState, which marks dependent state dirty and reselects the vertex
// program. The range handlers either build the fog table or, on the non-SwTnl path, load a vertex
// constant. BuildFogTable writes the source field again, because the table's range decides which
// source applies. Changed registers have to be marked by block or bit as well as written, so each
// write here is paired with a mark.
constexpr uint32_t kBlockFogTable = RegisterBlockOf(R_002800_FOG_TABLE),
                   kBlockFogRange = RegisterBlockOf(R_002880_FOG_RANGE),
                   kBlockFogColor = RegisterBlockOf(R_002894_FOG_COLOUR);
constexpr uint32_t kIndexFogRange = ImageIndexOf(R_002880_FOG_RANGE),
                   kIndexFogColor = ImageIndexOf(R_002894_FOG_COLOUR);
constexpr uint32_t kSourceComputedRange = 0, kSourceFixedRange = 2, kSourceVertex = 3, kSourceNoVertex = 4,
                   kSourceOff = 5;
constexpr uint32_t kFogConstant = 34;
constexpr uint32_t kTableEntries = 64, kTableRegisters = 16;
constexpr uint32_t kMaxRangeExponent = 18;
constexpr double kLn512 = 6.238324, kHalfLn512 = 3.119162;
// The whole position field has to be compared, because blended position formats share bit 0x4:
// XYZB1 is 0x6 and is not pretransformed.
constexpr uint32_t kFogPositionMask = 0x400E, kFogPositionXyzRhw = 0x4, kFvfFog = 0x2000;

void SetFogSource(CONTEXT_3D* c, uint32_t source) {
    // The register also holds fields owned by other states, so only the source field is replaced.
    // Callers mark the output control block themselves.
    uint32_t& r = rs::Reg(c, IMG_REG_2888);
    r = (r & C_002888_FOG_SOURCE) | S_002888_FOG_SOURCE(source);
}

uint32_t TableMode(const CONTEXT_3D* c) {
    return rs::Rs(c, D3DRS_FOGTABLEMODE) & 3;
}
uint32_t VertexMode(const CONTEXT_3D* c) {
    return rs::Rs(c, D3DRS_FOGVERTEXMODE) & 3;
}

// The fog route for fog on: 1 (pixel program) for float targets, else 2 (blend unit), 1 under 2L bit 6.
uint32_t FogRoute(const CONTEXT_3D* c) {
    uint32_t route = rs::FloatTarget(c) ? FFPS_FOG_ROUTE_PROGRAM : FFPS_FOG_ROUTE_BLEND_UNIT;
    if (route == FFPS_FOG_ROUTE_BLEND_UNIT && rs::PatchBit(c, GAME_PATCH_2_LOW, 6))
        route = FFPS_FOG_ROUTE_PROGRAM;
    return route;
}

// Steps 4 and 5 of the fog state: a changed output mode, the draw state's fog bit.
void FinishFogState(CONTEXT_3D* c, uint32_t mode, bool alwaysMarkBlend) {
    FFPS_RECORD* f = rs::Ffps(c);
    const bool fogOn = rs::Rs(c, D3DRS_FOGENABLE) != 0;
    // The stored mode is what detects a route change, so the epilogue is rebuilt only when the
    // mode differs. Output word bits 1 and 27 are also refreshed only then.
    if (mode != f->outputMode) {
        f->outputMode = mode;
        rs::SetDrawFlags(c, DRAW_FLAG_FOG_CHANGED);
        rs::SetBit(f->outputWord, 1, (mode & 1) != 0);
        rs::SetBit(f->outputWord, 27, fogOn);
        MarkStateDirty(c, RSID_FOG_BLEND);
        // The fog route chooses the blend unit's fog form or the program's fog blend, both set by the epilogue.
        rs::RebuildPixelEpilogue(c);
    } else if (alwaysMarkBlend) {
        MarkStateDirty(c, RSID_FOG_BLEND);
    }
    // The draw record may be absent. Its fog bit needs the state to be exactly 1, whereas fogOn
    // above accepts any non-zero value.
    if (rs::Draw(c))
        rs::SetBit(rs::Draw(c)->fogWord, 8, rs::Rs(c, D3DRS_FOGENABLE) == 1);
    rs::ReselectVertexProgram(c);
}

// The output mode with the fog route of the fog state. Fog off takes the route away: a route kept from fog that was
// on would move the fog into the pixel program at the next blended draw (rs_blend.cpp), which would then fog every
// blended pixel with fog off.
uint32_t NewMode(CONTEXT_3D* c) {
    // The other mode bits must survive, since FinishFogState stores the result as the complete
    // output mode.
    const uint32_t mode = rs::Ffps(c)->outputMode & ~FFPS_MODE_FOG_ROUTE;
    if (rs::Rs(c, D3DRS_FOGENABLE) == 0)
        return mode;
    return mode | FogRoute(c);
}

// A range value NaN counts as 0.
double Finite(double v) {
    return std::isnan(v) ? 0.0 : v;
}

// Scales a factor to a byte by truncation, so 0.5 gives 127. The negated test also sends NaN to 0,
// which keeps the integer cast defined.
uint32_t Saturate255(double factor) {
    const double v = factor * 255.0;
    if (!(v > 0.0))
        return 0;
    if (v >= 255.0)
        return 255;
    return static_cast<uint32_t>(v);
}

} // namespace

void ApplyFogState(uint32_t, uint32_t, CONTEXT_3D* c) {
    FFPS_RECORD* f = rs::Ffps(c);
    // All fog flags are cleared first, so the fog-off path and each mode below start from none and
    // no flag of an earlier mode remains.
    f->vertexFlags &= ~(FFPS_VTX_FOG | FFPS_VTX_RANGE_FOG);
    f->generationInputs &= ~(FFPS_GEN_RANGE_FOG | FFPS_GEN_PLANE_FOG);
    f->vertexFogMode = 0;
    f->fogEnable = rs::Rs(c, D3DRS_FOGENABLE) & 1;
    const uint32_t mode = NewMode(c);
    if (rs::Rs(c, D3DRS_FOGENABLE) != 0) {
        const uint32_t vertexMode = VertexMode(c);
        if (vertexMode != rs::FOG_NONE) {
            f->vertexFlags |= FFPS_VTX_FOG;
            if (rs::Rs(c, D3DRS_RANGEFOGENABLE) != 0) {
                f->vertexFlags |= FFPS_VTX_RANGE_FOG;
                f->generationInputs |= FFPS_GEN_RANGE_FOG;
            } else {
                f->generationInputs |= FFPS_GEN_PLANE_FOG;
            }
            // The record numbers the modes linear 1, exp 2 and exp2 3, which is not Direct3D's
            // numbering.
            f->vertexFogMode = vertexMode == rs::FOG_LINEAR ? 1 : vertexMode == rs::FOG_EXP ? 2 : 3;
            SetFogSource(c, kSourceVertex);
        } else if (TableMode(c) == rs::FOG_NONE) {
            f->vertexFlags |= FFPS_VTX_FOG;
            SetFogSource(c, kSourceVertex);
        }
        MarkStateDirty(c, RSID_FOGSTART);
    } else {
        SetFogSource(c, kSourceOff);
    }
    rs::MarkBlock(c, HW_BLOCK_OUTPUT_CONTROL);
    FinishFogState(c, mode, false);
}

// The software vertex variant leaves the record's vertex fog flags alone and tests the table mode
// first, so a table mode wins over a vertex mode here.
void ApplyFogStateSwTnl(uint32_t, uint32_t, CONTEXT_3D* c) {
    const uint32_t mode = NewMode(c);
    if (rs::Rs(c, D3DRS_FOGENABLE) != 0) {
        if (TableMode(c) != rs::FOG_NONE) {
            MarkStateDirty(c, RSID_FOGSTART);
        } else {
            const HW_VERTEX_DECL* decl = c->currentDecl ? &c->currentDecl->Decl : nullptr;
            const bool pretransformed = decl && (decl->FvfCode & kFogPositionMask) == kFogPositionXyzRhw;
            const bool fogInput = decl && (decl->FvfCode & kFvfFog) != 0;
            // Any one of these can supply a per-vertex fog value: a vertex fog mode,
            // pretransformed positions, a bound vertex shader or a fog element in the declaration.
            // Without a declaration only the first and third count.
            const bool vertexFog =
                VertexMode(c) != rs::FOG_NONE || pretransformed || c->currentVertexShader != 0 || fogInput;
            SetFogSource(c, vertexFog ? kSourceVertex : kSourceNoVertex);
        }
    } else {
        SetFogSource(c, kSourceOff);
    }
    rs::MarkBlock(c, HW_BLOCK_OUTPUT_CONTROL);
    FinishFogState(c, mode, true);
}

// Chooses the fog source, derives a power-of-two range that covers the fog, then samples the fog
// curve at 64 points of that range. The mode m must not be FOG_NONE, because any value other than
// the two exponential ones is treated as linear.
void BuildFogTable(CONTEXT_3D* c, uint32_t m) {
    const double wNear = c->wNear, wFar = c->wFar;
    const double density = rs::RsFloat(c, D3DRS_FOGDENSITY);
    const double fogStart = rs::RsFloat(c, D3DRS_FOGSTART), fogEnd = rs::RsFloat(c, D3DRS_FOGEND);
    // Step 1: the fog source.
    uint32_t source = kSourceComputedRange;
    // Near and far W both 1 give no W range to work with, so the table then spans 0 to 1, except
    // for linear range fog.
    const bool unitW = wNear == 1.0 && wFar == 1.0;
    if (rs::Rs(c, D3DRS_RANGEFOGENABLE) != 0) {
        if (m != rs::FOG_LINEAR && unitW)
            source = kSourceFixedRange;
    } else if (unitW || rs::AppCase(c, 372) || rs::AppCase(c, 373) ||
               ((rs::AppCase(c, 196) || rs::AppCase(c, 197)) && fogStart == 0.0 && fogEnd == 1.0) ||
               (wNear * wFar < 0.0 && m != rs::FOG_LINEAR)) {
        source = kSourceFixedRange;
    }
    SetFogSource(c, source);
    double lo = 0.0, hi = 1.0;
    // The fixed source keeps lo and hi at 0 and 1 and leaves the range register untouched.
    if (source != kSourceFixedRange) {
        // Step 2: start and end.
        double s = 1.0, e = 1.0;
        if (m == rs::FOG_LINEAR) {
            s = fogStart;
            e = fogEnd;
        } else {
            // Distance at which exp fog has fallen to 1/512, which is 0.498 of 255 and so
            // truncates to 0; the exp2 factor is lower still at its distance. Density 0.1 in exp
            // mode gives about 62.4. Zero density gives infinity, which the far W or the exponent
            // cap limits.
            const double reach = (m == rs::FOG_EXP ? kLn512 : kHalfLn512) / density;
            if (rs::PatchBit(c, GAME_PATCH_2_HIGH, 5)) {
                s = 1.0;
                e = reach + 1.0;
            } else {
                s = wNear > 1.0 ? wNear : 1.0;
                e = std::fmin(s + reach, wFar);
            }
        }
        s = Finite(s);
        e = Finite(e);
        // Step 3: the end exponent (capped), the octaves and the start exponent.
        uint32_t n = 0;
        // Finds the smallest n with 2^n at or above the end. An end beyond 2^18 is cut off there,
        // and an end of 1 or less gives n = 0.
        while (n < kMaxRangeExponent && std::ldexp(1.0, static_cast<int>(n)) < e)
            ++n;
        const double top = std::ldexp(1.0, static_cast<int>(n));
        uint32_t k = 0;
        // First guess at how many times the range can be halved towards its top. For start 100 and
        // end 120, n is 7 and d is 28; 16 is the largest power below 28, so k = 7 - 4 = 3.
        if (n != 0 && !(s < 1.0)) {
            const double d = top - s;
            k = n;
            for (int j = static_cast<int>(n) - 1; j >= 0; --j) {
                if (std::ldexp(1.0, j) < d) {
                    k = n - static_cast<uint32_t>(j);
                    break;
                }
            }
        }
        int f = -1;
        // Capping the start keeps an infinite value from reaching the integer cast.
        if (!(s < 1.0))
            f = std::min(static_cast<int>(std::floor(std::log2(std::fmin(s, 1e30)))), 127);
        double g = std::ldexp(1.0, static_cast<int>(n - k));
        // Widens the range until its lower bound is no higher than the power of two at or below
        // the start. Continuing the example, f is 6 and g grows from 16 to 64 while k falls to 1,
        // so the table covers 64 to 128.
        while (k > 0 && std::ldexp(1.0, f) < top - g) {
            g *= 2.0;
            --k;
        }
        uint32_t range = 0;
        rs::SetField(range, 0, 5, k);
        rs::SetField(range, 5, 5, n);
        // Both exponents are stored with a bias of 127, so f = -1, used for a start below 1,
        // becomes 126.
        rs::SetField(range, 10, 8, static_cast<uint32_t>(f + 127));
        rs::SetField(range, 18, 8, n + 127);
        rs::Reg(c, kIndexFogRange) = range;
        rs::MarkBlock(c, kBlockFogRange);
        lo = top - g;
        hi = top;
    }
    // Steps 5 and 6: the entries, packed two registers per eight.
    uint8_t entries[kTableEntries];
    for (uint32_t i = 0; i < kTableEntries; ++i) {
        // Dividing by 64 rather than 63 means hi itself is not sampled. Over 64 to 128 each entry
        // advances by 1, so entry 46 is z = 110.
        const double z = lo + (static_cast<double>(i) / kTableEntries) * (hi - lo);
        double factor;
        if (m == rs::FOG_EXP) {
            factor = std::exp(-(density * z));
        } else if (m == rs::FOG_EXP2) {
            const double t = density * z;
            factor = std::exp(-(t * t));
        } else if (z >= fogEnd) {
            factor = 0.0;
        } else if (z <= fogStart) {
            factor = 1.0;
        } else {
            factor = (fogEnd - z) / (fogEnd - fogStart);
        }
        entries[i] = static_cast<uint8_t>(Saturate255(factor));
    }
    // Even and odd entries go to separate registers, lowest byte first: the first pair holds
    // entries 0, 2, 4, 6 and 1, 3, 5, 7.
    for (uint32_t j = 0; j < kTableRegisters / 2; ++j) {
        uint32_t even = 0, odd = 0;
        for (uint32_t b = 0; b < 4; ++b) {
            even |= static_cast<uint32_t>(entries[8 * j + 2 * b]) << (8 * b);
            odd |= static_cast<uint32_t>(entries[8 * j + 2 * b + 1]) << (8 * b);
        }
        rs::Reg(c, IMG_REG_2800 + 2 * j) = even;
        rs::Reg(c, IMG_REG_2800 + 2 * j + 1) = odd;
    }
    MarkRegisterBlockDirty(c, kBlockFogTable, 0, kTableRegisters);
    // The source field set earlier lies in this block, not in the table's.
    rs::MarkBlock(c, HW_BLOCK_OUTPUT_CONTROL);
}

// Does nothing with fog off; ApplyFogState marks RSID_FOGSTART when fog is on. A table mode takes
// precedence, and the vertex constant is then not updated.
void ApplyFogRange(uint32_t, uint32_t, CONTEXT_3D* c) {
    if (rs::Rs(c, D3DRS_FOGENABLE) == 0)
        return;
    if (TableMode(c) != rs::FOG_NONE) {
        BuildFogTable(c, TableMode(c));
        return;
    }
    const float density = rs::RsFloat(c, D3DRS_FOGDENSITY);
    const float start = rs::RsFloat(c, D3DRS_FOGSTART), end = rs::RsFloat(c, D3DRS_FOGEND);
    float* v = rs::VertexConstant(c, kFogConstant);
    v[0] = density * 1.201122f;
    v[2] = density * 1.442694f;
    // Equal start and end would divide by zero, so the slope is 0 and v[1] alone fixes the result.
    if (end == start) {
        v[1] = rs::IsKind8(c) ? 1.0f : 0.0f;
        v[3] = 0.0f;
    } else {
        // These make v[1] - z * v[3] equal the linear factor (end - z) / (end - start). Start 10
        // and end 30 give 1.5 and 0.05, so z = 20 yields 0.5.
        v[1] = end / (end - start);
        v[3] = 1.0f / (end - start);
    }
    SetRegisterDirtyBit(c, kFogConstant);
}

// Only the table matters on this path; the vertex fog constant is not written.
void ApplyFogRangeSwTnl(uint32_t, uint32_t, CONTEXT_3D* c) {
    if (rs::Rs(c, D3DRS_FOGENABLE) != 0 && TableMode(c) != rs::FOG_NONE)
        BuildFogTable(c, TableMode(c));
}

void ApplyFogColor(uint32_t, uint32_t, CONTEXT_3D* c) {
    const uint32_t color = rs::Rs(c, D3DRS_FOGCOLOR);
    rs::Reg(c, kIndexFogColor) = color;
    rs::MarkBlock(c, kBlockFogColor);
    // The register takes the packed colour as it is, but the constant needs red, green, blue,
    // alpha order: 0x80FF4020 becomes 255, 64, 32, 128.
    const uint32_t channels[4] = {color >> 16 & 0xFF, color >> 8 & 0xFF, color & 0xFF, color >> 24};
    SetPixelConstantColor(c->owner, c, PIXEL_CONST_FOG_COLOR, channels);
}

// The fixed-function pixel program adds the specular colour in its epilogue: it is built again at the next draw.
void ApplySpecularEnable(uint32_t, uint32_t, CONTEXT_3D* c) {
    FFPS_RECORD* f = rs::Ffps(c);
    const bool on = rs::Rs(c, D3DRS_SPECULARENABLE) != 0;
    rs::SetBit(f->vertexFlags, 1, on);
    // Follows the vertex colour word, not the specular state, and is refreshed here along with it.
    rs::SetBit(f->vertexFlags, 15, c->vertexColorWord != 0);
    rs::SetBit(f->outputWord, 3, on);
    rs::RebuildPixelEpilogue(c);
    rs::ReselectVertexProgram(c);
}

// Updates only the output word, leaving the vertex flags that ApplySpecularEnable also sets.
void ApplySpecularEnableSwTnl(uint32_t, uint32_t, CONTEXT_3D* c) {
    rs::SetBit(rs::Ffps(c)->outputWord, 3, rs::Rs(c, D3DRS_SPECULARENABLE) != 0);
    rs::RebuildPixelEpilogue(c);
    rs::ReselectVertexProgram(c);
}
