// Colour unpacking, packing and the scaled scatters of the four-wide library (soa_color.h). The Sse members
// use first-generation SSE, the Sse2 members SSE2 integer operations on XMM registers; none uses the MMX
// registers, so the x87 unit is left as it was. The x87 members compute in long double, the x87 format in
// both builds.
#include "UserModeDX/swgeom/soa_color.h"

#include <cmath>
#include <cstring>
#include <emmintrin.h>
#include <xmmintrin.h>

namespace {

using colorLd = long double;

inline constexpr uint32_t kAlphaMask = 0xFF000000u;
inline constexpr uint32_t kChannelMask = 0xFF;
// Serves both as the scale from channel float to channel integer and as the upper clamp bound of
// the SSE packers.
inline constexpr float kChannelMax = 255.0f;
// The float nearest 1/255, by which the Sse2 unpack multiplies.
inline constexpr float kInverse255 = 0.003921568859368563f;
// What the x87 integer store gives for a value it cannot represent (NaN included): the integer indefinite.
inline constexpr uint32_t kIntegerIndefinite = 0x80000000u;

// An aligned load: the address must be a multiple of 16, which the alignas on SOA_VECTOR gives to
// properly allocated vectors.
inline __m128 Load(const SOA_VECTOR* v) {
    return _mm_load_ps(v->lane);
}

// The four colour words as one integer vector.
inline __m128i Words(const uint32_t* c0, const uint32_t* c1, const uint32_t* c2, const uint32_t* c3) {
    // The setr form puts its first argument in lane 0, so lane i belongs to colour i. The four
    // words are read one at a time and need not be adjacent.
    return _mm_setr_epi32(static_cast<int>(*c0), static_cast<int>(*c1), static_cast<int>(*c2), static_cast<int>(*c3));
}

// The x87 channel: v clamped to [0, 1] (v < 0 first, then v > 1) and written back, then v 255 truncated.
uint32_t ChannelX87(float& v) {
    // A NaN fails both comparisons, so it is left in v as it was and reaches the NaN test below.
    if (v < 0.0f)
        v = 0.0f;
    if (v > 1.0f)
        v = 1.0f;
    // The cast below drops the fraction: v = 0.5 gives 127.5 and so 127, where the SSE packers
    // give 128 under round-to-nearest.
    const colorLd x = static_cast<colorLd>(v) * 255.0L;
    // Converting a NaN to an integer is undefined in C++, so it has to be caught before the cast.
    // The callers shift the returned value into place: in red and green its single set bit is
    // shifted out of the word, in blue it lands on bit 31.
    if (std::isnan(x))
        return kIntegerIndefinite;
    return static_cast<uint32_t>(x); // truncation toward zero
}

// The SSE channels of one vector: v 255 clamped to [0, 255], converted under the current rounding mode.
inline __m128 ScaledClamped(__m128 v) {
    // Scaling comes before clamping here, the reverse of ChannelX87, so the bounds are 0 and 255
    // and the input vector is not written. The clamp also guarantees that the converted integer
    // fits in one byte, on which the shifts and ORs of the packers depend.
    const __m128 x = _mm_mul_ps(v, _mm_set1_ps(kChannelMax));
    // The operand order matters: _mm_max_ps returns its second operand when either is NaN, so a
    // NaN channel becomes 0. With the operands swapped the NaN would pass through to the
    // conversion.
    return _mm_min_ps(_mm_max_ps(x, _mm_setzero_ps()), _mm_set1_ps(kChannelMax));
}

// Takes alpha as a finished vector, so the same code serves one alpha for all lanes and one alpha
// per lane; the caller decides how the vector is filled.
void PackSse2(const __m128i alpha, const SOA_VECTOR* r, const SOA_VECTOR* g, const SOA_VECTOR* b,
              uint32_t* const out[4]) {
    const __m128i ri = _mm_cvtps_epi32(ScaledClamped(Load(r)));
    const __m128i gi = _mm_cvtps_epi32(ScaledClamped(Load(g)));
    const __m128i bi = _mm_cvtps_epi32(ScaledClamped(Load(b)));
    // Red and green move into place by shifting the whole register left by two and one bytes: each lane's
    // upper bytes are zero, so nothing crosses into the next lane.
    __m128i word = _mm_or_si128(_mm_slli_si128(ri, 2), _mm_slli_si128(gi, 1));
    // Blue already stands in bits 0-7. Alpha is ORed in whole, so any bit set below bit 24 would
    // mix with the colour channels.
    word = _mm_or_si128(_mm_or_si128(word, bi), alpha);
    // The four words go through an aligned temporary because the destinations are independent
    // pointers, each written as a single word.
    alignas(16) uint32_t words[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(words), word);
    for (int i = 0; i < 4; ++i)
        *out[i] = words[i];
}

// The first-generation SSE counterpart of PackSse2. Lane i takes its alpha from alphaOfLane[i *
// alphaStride]: stride 0 reads the same word four times, stride 1 steps through four words.
void PackSse(const uint32_t* alphaOfLane, int alphaStride, const SOA_VECTOR* r, const SOA_VECTOR* g,
             const SOA_VECTOR* b, uint32_t* const out[4]) {
    // Clamping is done four lanes at a time, but the packed float-to-integer conversion on XMM
    // registers is an SSE2 instruction, and the older packed form writes MMX registers. The values
    // are therefore spilled here and converted one by one with the scalar instruction.
    alignas(16) float channels[3][4];
    _mm_store_ps(channels[0], ScaledClamped(Load(r)));
    _mm_store_ps(channels[1], ScaledClamped(Load(g)));
    _mm_store_ps(channels[2], ScaledClamped(Load(b)));
    // Example under round-to-nearest: red 1.0, green 0.5, blue 0 and alpha word 0xFF000000 convert
    // to 255, 128 and 0, and the word becomes 0xFFFF8000.
    for (int i = 0; i < 4; ++i) {
        // Lane by lane under the current rounding mode.
        const uint32_t red = static_cast<uint32_t>(_mm_cvtss_si32(_mm_set_ss(channels[0][i])));
        const uint32_t green = static_cast<uint32_t>(_mm_cvtss_si32(_mm_set_ss(channels[1][i])));
        const uint32_t blue = static_cast<uint32_t>(_mm_cvtss_si32(_mm_set_ss(channels[2][i])));
        *out[i] = alphaOfLane[i * alphaStride] | red << 16 | green << 8 | blue;
    }
}

// The colour vectors are not const because ChannelX87 takes each lane by reference and stores the
// clamped value back, so the caller's R, G and B are changed afterwards. The alpha stride works as
// in PackSse.
void PackX87(const uint32_t* alphaOfLane, int alphaStride, SOA_VECTOR* r, SOA_VECTOR* g, SOA_VECTOR* b,
             uint32_t* const out[4]) {
    for (int i = 0; i < 4; ++i) {
        // With red 1.0, green 0.5, blue 0 and alpha word 0xFF000000 truncation gives 255, 127 and
        // 0, so the word is 0xFFFF7F00, one step of green below the rounded SSE result.
        const uint32_t red = ChannelX87(r->lane[i]);
        const uint32_t green = ChannelX87(g->lane[i]);
        const uint32_t blue = ChannelX87(b->lane[i]);
        *out[i] = alphaOfLane[i * alphaStride] | red << 16 | green << 8 | blue;
    }
}

// alpha / 255 in double precision, rounded to float.
inline float AlphaFraction(uint32_t alpha) {
    // Expects a plain number, with 255 standing for 1.0, and not the in-place pattern 0xFF000000
    // that the packers take. Nothing is masked or clamped: a value above 255 gives a fraction
    // above 1.
    return static_cast<float>(static_cast<double>(alpha) / 255.0);
}

// Each record is completed in a local array and then copied out as 16 bytes, so the destinations
// need no 16-byte alignment, unlike those of ScatterColorSse. Alpha stride 0 repeats one alpha, 1
// takes one per lane.
void ScatterColorX87(const uint32_t* alphaOfLane, int alphaStride, const SOA_VECTOR* r, const SOA_VECTOR* g,
                     const SOA_VECTOR* b, float* const out[4], const SOA_VECTOR* s) {
    for (int i = 0; i < 4; ++i) {
        float channel[3] = {r->lane[i], g->lane[i], b->lane[i]}; // clamped in temporaries
        float record[4];
        for (int c = 0; c < 3; ++c) {
            // A NaN channel fails both comparisons and goes into the record as a NaN;
            // ScatterColorSse turns it into 0.
            if (channel[c] < 0.0f)
                channel[c] = 0.0f;
            if (channel[c] > 1.0f)
                channel[c] = 1.0f;
            // The product is formed in long double and rounded to float once, at the cast.
            record[c] = static_cast<float>(static_cast<colorLd>(channel[c]) * s->lane[i]);
        }
        // The alpha fraction is already rounded to float before it is scaled, the same fraction
        // that the SSE members use.
        record[3] = static_cast<float>(static_cast<colorLd>(AlphaFraction(alphaOfLane[i * alphaStride])) * s->lane[i]);
        std::memcpy(out[i], record, sizeof(record));
    }
}

// Works on whole vectors, one per component, and turns them into records only at the end. Alpha
// arrives as ready fractions, so the caller chooses between one value for all lanes and one per
// lane.
void ScatterColorSse(__m128 alpha, const SOA_VECTOR* r, const SOA_VECTOR* g, const SOA_VECTOR* b, float* const out[4],
                     const SOA_VECTOR* s) {
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), scale = Load(s);
    // Clamp first, then scale: the limit of 1 applies to the colour and not to the scaled result,
    // which may exceed 1. Zero stands as the second operand of the maximum, so a NaN channel
    // becomes 0.
    __m128 x = _mm_mul_ps(_mm_min_ps(_mm_max_ps(Load(r), zero), one), scale);
    __m128 y = _mm_mul_ps(_mm_min_ps(_mm_max_ps(Load(g), zero), one), scale);
    __m128 z = _mm_mul_ps(_mm_min_ps(_mm_max_ps(Load(b), zero), one), scale);
    __m128 w = _mm_mul_ps(alpha, scale);
    // Before the transpose x holds the four reds; afterwards it holds red, green, blue and alpha
    // of vertex 0, and y, z and w hold those of vertices 1 to 3.
    _MM_TRANSPOSE4_PS(x, y, z, w);
    // These are aligned stores and fault on a record that is not on a 16-byte boundary.
    _mm_store_ps(out[0], x);
    _mm_store_ps(out[1], y);
    _mm_store_ps(out[2], z);
    _mm_store_ps(out[3], w);
}

// Lane i of a vector stored as one float through an integer move (SSE2), for the one- and three-component
// scatters.
inline void StoreLane(float* p, __m128 v, int lane) {
    __m128i bits = _mm_castps_si128(v);
    // The final move reads only lane 0, so the wanted lane is first shifted down by 4 bytes per
    // lane. The shift count must be a compile-time constant, hence one case per lane; lane 0 needs
    // no shift and takes the default.
    switch (lane) {
        case 1:
            bits = _mm_srli_si128(bits, 4);
            break;
        case 2:
            bits = _mm_srli_si128(bits, 8);
            break;
        case 3:
            bits = _mm_srli_si128(bits, 12);
            break;
        default:
            break;
    }
    const int32_t word = _mm_cvtsi128_si32(bits);
    // Copies the four bytes as a bit pattern, so p needs no 16-byte alignment and the neighbouring
    // floats are untouched.
    std::memcpy(p, &word, sizeof(word));
}

// N, the number of components per record, is also the length of the input array, so a list of the
// wrong length does not compile. Component c of record i is in[c] lane i times s lane i.
template <int N> void ScatterScaledX87(const SOA_VECTOR* const (&in)[N], const SOA_VECTOR* s, float* const out[4]) {
    for (int i = 0; i < 4; ++i) {
        float record[N];
        for (int c = 0; c < N; ++c)
            record[c] = static_cast<float>(static_cast<colorLd>(in[c]->lane[i]) * s->lane[i]);
        // Writes exactly 4 N bytes, for example 12 for three components, so whatever follows the
        // components in the caller's record is kept.
        std::memcpy(out[i], record, sizeof(record));
    }
}

} // namespace

// ---- unpacking

void SoaUnpackColorAlphaBitsSse2(const uint32_t* c0, const uint32_t* c1, const uint32_t* c2, const uint32_t* c3,
                                 SOA_VECTOR* outA, SOA_VECTOR* outR, SOA_VECTOR* outG, SOA_VECTOR* outB) {
    const __m128i words = Words(c0, c1, c2, c3);
    const __m128i channel = _mm_set1_epi32(kChannelMask);
    const __m128 inverse = _mm_set1_ps(kInverse255);
    // An integer store, with no conversion to float: the lanes of outA must be read as bits. Bits
    // 0-23 are zero, which is the form the per-lane alpha packers require of their alpha words.
    _mm_store_si128(reinterpret_cast<__m128i*>(outA->lane),
                    _mm_and_si128(words, _mm_set1_epi32(static_cast<int>(kAlphaMask))));
    // The mask after the shift removes alpha, leaving at most 255, which the signed integer
    // conversion represents exactly. A full channel, 255 times the rounded inverse, is about
    // 1.000000059 and rounds to exactly 1.0 under round-to-nearest.
    _mm_store_ps(outR->lane, _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(words, 16), channel)), inverse));
    _mm_store_ps(outG->lane, _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(words, 8), channel)), inverse));
    _mm_store_ps(outB->lane, _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(words, channel)), inverse));
}

void SoaUnpackColorAlphaBitsX87(const uint32_t* c0, const uint32_t* c1, const uint32_t* c2, const uint32_t* c3,
                                SOA_VECTOR* outA, SOA_VECTOR* outR, SOA_VECTOR* outG, SOA_VECTOR* outB) {
    // All four colours are read before any output vector is written.
    const uint32_t words[4] = {*c0, *c1, *c2, *c3};
    uint32_t alpha[4];
    float r[4], g[4], b[4];
    for (int i = 0; i < 4; ++i) {
        // Alpha stays in place as an integer pattern, while the colour channels below are shifted
        // down, masked and divided.
        alpha[i] = words[i] & kAlphaMask;
        r[i] = static_cast<float>(static_cast<colorLd>(words[i] >> 16 & kChannelMask) / 255.0L);
        g[i] = static_cast<float>(static_cast<colorLd>(words[i] >> 8 & kChannelMask) / 255.0L);
        b[i] = static_cast<float>(static_cast<colorLd>(words[i] & kChannelMask) / 255.0L);
    }
    // Copied as bytes, so the alpha pattern reaches the float lanes unconverted.
    std::memcpy(outA->lane, alpha, sizeof(alpha));
    std::memcpy(outR->lane, r, sizeof(r));
    std::memcpy(outG->lane, g, sizeof(g));
    std::memcpy(outB->lane, b, sizeof(b));
}

void SoaUnpackColorX87(const uint32_t* c0, const uint32_t* c1, const uint32_t* c2, const uint32_t* c3, SOA_VECTOR* outA,
                       SOA_VECTOR* outR, SOA_VECTOR* outG, SOA_VECTOR* outB) {
    const uint32_t words[4] = {*c0, *c1, *c2, *c3};
    float channel[4][4]; // alpha, red, green, blue
    // The shift 24 - 8 c runs through 24, 16, 8 and 0, which selects alpha, red, green and blue in
    // the order of the rows. Alpha becomes a fraction here, not the bit pattern of the AlphaBits
    // routines.
    for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 4; ++c)
            channel[c][i] = static_cast<float>(static_cast<colorLd>(words[i] >> (24 - 8 * c) & kChannelMask) / 255.0L);
    std::memcpy(outA->lane, channel[0], sizeof(channel[0]));
    std::memcpy(outR->lane, channel[1], sizeof(channel[1]));
    std::memcpy(outG->lane, channel[2], sizeof(channel[2]));
    std::memcpy(outB->lane, channel[3], sizeof(channel[3]));
}

// ---- packing

void SoaPackColorSse2(const uint32_t* alpha, SOA_VECTOR* r, SOA_VECTOR* g, SOA_VECTOR* b, uint32_t* p0, uint32_t* p1,
                      uint32_t* p2, uint32_t* p3) {
    uint32_t* const out[4] = {p0, p1, p2, p3};
    // The single alpha word is repeated in every lane.
    PackSse2(_mm_set1_epi32(static_cast<int>(*alpha)), r, g, b, out);
}
void SoaPackColorSse(const uint32_t* alpha, SOA_VECTOR* r, SOA_VECTOR* g, SOA_VECTOR* b, uint32_t* p0, uint32_t* p1,
                     uint32_t* p2, uint32_t* p3) {
    uint32_t* const out[4] = {p0, p1, p2, p3};
    // Stride 0: every lane reads the same alpha word.
    PackSse(alpha, 0, r, g, b, out);
}
void SoaPackColorX87(const uint32_t* alpha, SOA_VECTOR* r, SOA_VECTOR* g, SOA_VECTOR* b, uint32_t* p0, uint32_t* p1,
                     uint32_t* p2, uint32_t* p3) {
    uint32_t* const out[4] = {p0, p1, p2, p3};
    // Stride 0 again; r, g and b come back clamped to [0, 1].
    PackX87(alpha, 0, r, g, b, out);
}
void SoaPackColorPerLaneAlphaSse2(const uint32_t* alphas, SOA_VECTOR* r, SOA_VECTOR* g, SOA_VECTOR* b, uint32_t* p0,
                                  uint32_t* p1, uint32_t* p2, uint32_t* p3) {
    uint32_t* const out[4] = {p0, p1, p2, p3};
    // The alpha words already stand in lane order, so they are loaded directly as the vector that
    // PackSse2 ORs in.
    PackSse2(_mm_load_si128(reinterpret_cast<const __m128i*>(alphas)), r, g, b, out);
}
void SoaPackColorPerLaneAlphaSse(const uint32_t* alphas, SOA_VECTOR* r, SOA_VECTOR* g, SOA_VECTOR* b, uint32_t* p0,
                                 uint32_t* p1, uint32_t* p2, uint32_t* p3) {
    uint32_t* const out[4] = {p0, p1, p2, p3};
    // Stride 1: lane i reads alphas[i], one word at a time, so the array needs no 16-byte
    // alignment here.
    PackSse(alphas, 1, r, g, b, out);
}
void SoaPackColorPerLaneAlphaX87(const uint32_t* alphas, SOA_VECTOR* r, SOA_VECTOR* g, SOA_VECTOR* b, uint32_t* p0,
                                 uint32_t* p1, uint32_t* p2, uint32_t* p3) {
    uint32_t* const out[4] = {p0, p1, p2, p3};
    // Stride 1, and as in the single-alpha member the clamped channels are written back.
    PackX87(alphas, 1, r, g, b, out);
}

// ---- scaled scatter

void SoaScatterScaled1X87(const SOA_VECTOR* a, const SOA_VECTOR* s, float* p0, float* p1, float* p2, float* p3) {
    const SOA_VECTOR* const in[1] = {a};
    float* const out[4] = {p0, p1, p2, p3};
    ScatterScaledX87<1>(in, s, out);
}
void SoaScatterScaled1Sse2(const SOA_VECTOR* a, const SOA_VECTOR* s, float* p0, float* p1, float* p2, float* p3) {
    // The products are formed in single precision under the current rounding mode, then stored
    // lane by lane.
    const __m128 x = _mm_mul_ps(Load(a), Load(s));
    StoreLane(p0, x, 0);
    StoreLane(p1, x, 1);
    StoreLane(p2, x, 2);
    StoreLane(p3, x, 3);
}
void SoaScatterScaled2X87(const SOA_VECTOR* a, const SOA_VECTOR* b, const SOA_VECTOR* s, float* p0, float* p1,
                          float* p2, float* p3) {
    const SOA_VECTOR* const in[2] = {a, b};
    float* const out[4] = {p0, p1, p2, p3};
    ScatterScaledX87<2>(in, s, out);
}
void SoaScatterScaled2Sse(const SOA_VECTOR* a, const SOA_VECTOR* b, const SOA_VECTOR* s, float* p0, float* p1,
                          float* p2, float* p3) {
    const __m128 scale = Load(s);
    const __m128 x = _mm_mul_ps(Load(a), scale), y = _mm_mul_ps(Load(b), scale);
    const __m128 low = _mm_unpacklo_ps(x, y), high = _mm_unpackhi_ps(x, y); // x0 y0 x1 y1, x2 y2 x3 y3
    // Each store writes 8 bytes, one record's pair, and needs no 16-byte alignment. The __m64 type
    // appears only as a pointer type; the data moves straight from the XMM register.
    _mm_storel_pi(reinterpret_cast<__m64*>(p0), low);
    _mm_storeh_pi(reinterpret_cast<__m64*>(p1), low);
    _mm_storel_pi(reinterpret_cast<__m64*>(p2), high);
    _mm_storeh_pi(reinterpret_cast<__m64*>(p3), high);
}
void SoaScatterScaled3X87(const SOA_VECTOR* a, const SOA_VECTOR* b, const SOA_VECTOR* c, const SOA_VECTOR* s, float* p0,
                          float* p1, float* p2, float* p3) {
    const SOA_VECTOR* const in[3] = {a, b, c};
    float* const out[4] = {p0, p1, p2, p3};
    ScatterScaledX87<3>(in, s, out);
}
void SoaScatterScaled3Sse2(const SOA_VECTOR* a, const SOA_VECTOR* b, const SOA_VECTOR* c, const SOA_VECTOR* s,
                           float* p0, float* p1, float* p2, float* p3) {
    const __m128 scale = Load(s);
    const __m128 x = _mm_mul_ps(Load(a), scale), y = _mm_mul_ps(Load(b), scale), z = _mm_mul_ps(Load(c), scale);
    float* const out[4] = {p0, p1, p2, p3};
    // Three single-float stores per record keep the write to 12 bytes; a full vector store would
    // overwrite the float after the third component.
    for (int i = 0; i < 4; ++i) {
        StoreLane(out[i], x, i);
        StoreLane(out[i] + 1, y, i);
        StoreLane(out[i] + 2, z, i);
    }
}
void SoaScatterScaled4X87(const SOA_VECTOR* a, const SOA_VECTOR* b, const SOA_VECTOR* c, const SOA_VECTOR* d,
                          const SOA_VECTOR* s, float* p0, float* p1, float* p2, float* p3) {
    // The order of this array is the order of the components in each record.
    const SOA_VECTOR* const in[4] = {a, b, c, d};
    float* const out[4] = {p0, p1, p2, p3};
    ScatterScaledX87<4>(in, s, out);
}
void SoaScatterScaled4Sse(const SOA_VECTOR* a, const SOA_VECTOR* b, const SOA_VECTOR* c, const SOA_VECTOR* d,
                          const SOA_VECTOR* s, float* p0, float* p1, float* p2, float* p3) {
    const __m128 scale = Load(s);
    __m128 x = _mm_mul_ps(Load(a), scale), y = _mm_mul_ps(Load(b), scale);
    __m128 z = _mm_mul_ps(Load(c), scale), w = _mm_mul_ps(Load(d), scale);
    _MM_TRANSPOSE4_PS(x, y, z, w);
    // After the transpose each vector is one whole record. The stores are unaligned, so these
    // records may lie at any float address, unlike those of ScatterColorSse.
    _mm_storeu_ps(p0, x);
    _mm_storeu_ps(p1, y);
    _mm_storeu_ps(p2, z);
    _mm_storeu_ps(p3, w);
}

void SoaScatterColorScaledX87(const uint32_t* alpha, const SOA_VECTOR* r, const SOA_VECTOR* g, const SOA_VECTOR* b,
                              float* p0, float* p1, float* p2, float* p3, const SOA_VECTOR* s) {
    float* const out[4] = {p0, p1, p2, p3};
    ScatterColorX87(alpha, 0, r, g, b, out, s);
}
void SoaScatterColorScaledSse(const uint32_t* alpha, const SOA_VECTOR* r, const SOA_VECTOR* g, const SOA_VECTOR* b,
                              float* p0, float* p1, float* p2, float* p3, const SOA_VECTOR* s) {
    float* const out[4] = {p0, p1, p2, p3};
    // The fraction is computed once and repeated in all lanes; the scale still differs per lane,
    // so the stored alphas can differ.
    ScatterColorSse(_mm_set1_ps(AlphaFraction(*alpha)), r, g, b, out, s);
}
void SoaScatterColorScaledPerLaneAlphaX87(const uint32_t* alphas, const SOA_VECTOR* r, const SOA_VECTOR* g,
                                          const SOA_VECTOR* b, float* p0, float* p1, float* p2, float* p3,
                                          const SOA_VECTOR* s) {
    float* const out[4] = {p0, p1, p2, p3};
    ScatterColorX87(alphas, 1, r, g, b, out, s);
}
void SoaScatterColorScaledPerLaneAlphaSse(const uint32_t* alphas, const SOA_VECTOR* r, const SOA_VECTOR* g,
                                          const SOA_VECTOR* b, float* p0, float* p1, float* p2, float* p3,
                                          const SOA_VECTOR* s) {
    float* const out[4] = {p0, p1, p2, p3};
    // The four fractions are formed one at a time in double precision and placed with alphas[0] in
    // lane 0, so each one meets the scale of its own vertex.
    const __m128 alpha = _mm_setr_ps(AlphaFraction(alphas[0]), AlphaFraction(alphas[1]), AlphaFraction(alphas[2]),
                                     AlphaFraction(alphas[3]));
    ScatterColorSse(alpha, r, g, b, out, s);
}
