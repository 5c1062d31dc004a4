// The vertex fetch unit's formats (vertex_fetch.h).
#include "platform/adapter/vertex_fetch.h"

#include <cmath>
#include <cstring>

namespace plat::adapter::vfetch {

namespace {

// The divisors of the normalised formats, Direct3D 9's: the largest value of the field's own range (the signed
// ones by their largest positive value, so that the most negative code reads a little below -1).
constexpr float kByteScale = 255.0f, kUnsignedShortScale = 65535.0f, kShortScale = 32767.0f, kTenBitScale = 511.0f;

// Shifting left by 22 drops everything above bit 9 and puts bit 9 in the sign position, so the
// shift back down extends the sign: 0x1FF gives 511, 0x200 gives -512 and 0x3FF gives -1.
float SignedTen(uint32_t bits) {
    return static_cast<float>(static_cast<int32_t>(bits << 22) >> 22);
}

} // namespace

float HalfToFloat(uint16_t h) {
    const uint32_t sign = h >> 15, exponent = h >> 10 & 0x1F, mantissa = h & 0x3FF;
    float magnitude;
    // A zero exponent has no implied leading bit, so the mantissa counts steps of 2^-24. Otherwise
    // 0x400 adds that bit and the exponent is rebased by 25 (bias 15 plus 10 mantissa bits):
    // 0x3C00 has exponent 15 and gives 1024 * 2^-10 = 1.
    if (exponent == 0)
        magnitude = std::ldexp(static_cast<float>(mantissa), -24);
    else if (exponent == 0x1F)
        magnitude = mantissa == 0 ? INFINITY : NAN;
    else
        magnitude = std::ldexp(static_cast<float>(mantissa | 0x400), static_cast<int>(exponent) - 25);
    // The sign is applied last, so 0x8000 gives -0 and 0xFC00 gives minus infinity.
    return sign ? -magnitude : magnitude;
}

bool Expand(uint32_t format, uint32_t dwords, const uint32_t* words, nvs::Vec4* out) {
    // Components the format does not fill keep these values.
    nvs::Vec4 v{0.0f, 0.0f, 0.0f, 1.0f};
    if (dwords < 1 || dwords > 4)
        return false;
    // Unpacks two 16-bit fields a dword, low half first. With one dword only x and y are written;
    // with two, w comes from the high half of words[1].
    const auto halves = [&](auto convert) {
        if (dwords > 2)
            return false;
        for (uint32_t k = 0; k < 2 * dwords; ++k)
            v[k] = convert(static_cast<uint16_t>(words[k / 2] >> (16 * (k % 2))));
        return true;
    };
    const auto bytes = [&](float scale) {
        if (dwords != 1)
            return false;
        for (uint32_t k = 0; k < 4; ++k)
            v[k] = static_cast<float>(words[0] >> (8 * k) & 0xFF) / scale;
        return true;
    };
    bool ok = false;
    switch (format) {
        case kFloat:
            // Copies the bit pattern without a numeric conversion.
            for (uint32_t k = 0; k < dwords; ++k)
                std::memcpy(&v[k], &words[k], 4);
            ok = true;
            break;
        case kHalf:
            ok = halves([](uint16_t h) { return HalfToFloat(h); });
            break;
        case kUnsignedBytes:
            ok = bytes(1.0f);
            break;
        case kUnsignedBytesNormal:
            ok = bytes(kByteScale);
            break;
        case kColourBytes:
            ok = bytes(kByteScale);
            // The low byte, blue, was unpacked into v[0]; the swap puts red there. 0xFF804020 ends
            // as (0x80, 0x40, 0x20, 0xFF) / 255. After a refused dword count the swap only touches
            // the local v, which is then dropped.
            std::swap(v[0], v[2]);
            break;
        case kUnsignedShortsNormal:
            ok = halves([](uint16_t s) { return static_cast<float>(s) / kUnsignedShortScale; });
            break;
        case kShortsNormal:
            ok = halves([](uint16_t s) { return static_cast<float>(static_cast<int16_t>(s)) / kShortScale; });
            break;
        case kShorts:
            ok = halves([](uint16_t s) { return static_cast<float>(static_cast<int16_t>(s)); });
            break;
        case kUnsignedTenBits:
        case kTenBitsNormal:
            if (dwords != 1)
                break;
            // Bits 30-31 are ignored and w stays 1.
            for (uint32_t k = 0; k < 3; ++k) {
                const uint32_t bits = words[0] >> (10 * k) & 0x3FF;
                v[k] = format == kUnsignedTenBits ? static_cast<float>(bits) : SignedTen(bits) / kTenBitScale;
            }
            ok = true;
            break;
        default:
            break;
    }
    // On failure the caller's vector is left untouched.
    if (ok)
        *out = v;
    return ok;
}

} // namespace plat::adapter::vfetch
