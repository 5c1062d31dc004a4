// The per-pixel definition every converter and row converter is built from: decode into four 8-bit channels,
// encode into the target, with the pairs whose result is defined directly instead.
#pragma once

#include <cstdint>

namespace pixel_kernels {

enum class Fmt {
    F2051,
    F2052,
    L8,
    A8,
    R5G6B5,
    A1R5G5B5,
    A4R4G4B4,
    F6201,
    A8R8G8B8,
    A8B8G8R8,
    F8270,
    F4132,
    X8R8G8B8,
    X8B8G8R8,
    R8G8B8,
};

struct Rgba {
    uint32_t R, G, B, A;
};

constexpr uint32_t FmtBytes(Fmt f) {
    switch (f) {
        case Fmt::F2051:
        case Fmt::F2052:
        case Fmt::L8:
        case Fmt::A8:
            return 1;
        case Fmt::R5G6B5:
        case Fmt::A1R5G5B5:
        case Fmt::A4R4G4B4:
        case Fmt::F4132:
            return 2;
        case Fmt::F6201:
        case Fmt::R8G8B8:
            return 3;
        default:
            return 4;
    }
}

constexpr uint32_t Expand5(uint32_t x) {
    return (x << 3) | (x >> 2);
}
constexpr uint32_t Expand6(uint32_t x) {
    return (x << 2) | (x >> 4);
}
constexpr uint32_t Luminance(const Rgba& c) {
    return ((c.R + c.G + c.B) * 85) >> 8;
}
// Channel to nibble: add 7, saturate, keep the top four bits.
constexpr uint32_t Nibble(uint32_t c) {
    return (c + 7 > 255 ? 255 : c + 7) >> 4;
}

template <Fmt S> constexpr Rgba Decode(uint32_t v) {
    if constexpr (S == Fmt::F2051 || S == Fmt::L8) {
        const uint32_t l = v & 0xFF; // luminance formats are opaque
        return {l, l, l, 255};
    } else if constexpr (S == Fmt::F2052) {
        const uint32_t g = 17 * ((v >> 4) & 0xF);
        return {g, g, g, 17 * (v & 0xF)};
    } else if constexpr (S == Fmt::A8) {
        return {0, 0, 0, v & 0xFF};
    } else if constexpr (S == Fmt::R5G6B5) {
        return {Expand5((v >> 11) & 0x1F), Expand6((v >> 5) & 0x3F), Expand5(v & 0x1F), 255};
    } else if constexpr (S == Fmt::A1R5G5B5) {
        return {Expand5((v >> 10) & 0x1F), Expand5((v >> 5) & 0x1F), Expand5(v & 0x1F), (v & 0x8000) ? 255u : 0u};
    } else if constexpr (S == Fmt::A4R4G4B4) {
        return {17 * ((v >> 8) & 0xF), 17 * ((v >> 4) & 0xF), 17 * (v & 0xF), 17 * ((v >> 12) & 0xF)};
    } else if constexpr (S == Fmt::F6201) {
        return {v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, 255};
    } else if constexpr (S == Fmt::R8G8B8) {
        return {(v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF, 255};
    } else if constexpr (S == Fmt::A8R8G8B8) {
        return {(v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF, v >> 24};
    } else if constexpr (S == Fmt::A8B8G8R8) {
        return {v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24};
    } else if constexpr (S == Fmt::X8B8G8R8) {
        return {v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, 255};
    } else if constexpr (S == Fmt::F8270) {
        return {v >> 24, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF};
    } else {
        static_assert(S == Fmt::F4132, "format has no decoder");
        const uint32_t l = v & 0xFF; // luminance low, alpha high
        return {l, l, l, (v >> 8) & 0xFF};
    }
}

template <Fmt D> constexpr uint32_t Encode(const Rgba& c) {
    if constexpr (D == Fmt::F2051 || D == Fmt::L8) {
        return Luminance(c);
    } else if constexpr (D == Fmt::A8) {
        return c.A;
    } else if constexpr (D == Fmt::F2052) {
        return (Luminance(c) & 0xF0) | 0x0F; // alpha is not carried
    } else if constexpr (D == Fmt::R5G6B5) {
        return ((c.R >> 3) << 11) | ((c.G >> 2) << 5) | (c.B >> 3);
    } else if constexpr (D == Fmt::A1R5G5B5) {
        return ((c.A >> 7) << 15) | ((c.R >> 3) << 10) | ((c.G >> 3) << 5) | (c.B >> 3);
    } else if constexpr (D == Fmt::A4R4G4B4) {
        return (Nibble(c.A) << 12) | (Nibble(c.R) << 8) | (Nibble(c.G) << 4) | Nibble(c.B);
    } else if constexpr (D == Fmt::F6201) {
        return c.R | (c.G << 8) | (c.B << 16);
    } else if constexpr (D == Fmt::A8R8G8B8 || D == Fmt::X8R8G8B8) {
        return (c.A << 24) | (c.R << 16) | (c.G << 8) | c.B;
    } else if constexpr (D == Fmt::A8B8G8R8) {
        return (c.A << 24) | (c.B << 16) | (c.G << 8) | c.R;
    } else if constexpr (D == Fmt::F8270) {
        return (c.R << 24) | (c.G << 16) | (c.B << 8) | c.A;
    } else {
        static_assert(D == Fmt::F4132, "format has no encoder");
        return (c.A << 8) | Luminance(c);
    }
}

template <Fmt S, Fmt D> constexpr uint32_t ConvertPixel(uint32_t v) {
    constexpr bool greySource = S == Fmt::F2051 || S == Fmt::L8;
    constexpr bool greyTarget = D == Fmt::F2051 || D == Fmt::L8;
    if constexpr (greySource && greyTarget) {
        return v & 0xFF;
    } else if constexpr (greySource && D == Fmt::F2052) {
        return (v & 0xF0) | 0x0F;
    } else if constexpr (greySource && D == Fmt::F4132) {
        return 0xFF00 | (v & 0xFF);
    } else if constexpr (S == Fmt::F2052 && greyTarget) {
        return 17 * ((v >> 4) & 0xF); // the grey nibble expanded, no luminance
    } else if constexpr (S == Fmt::F2052 && D == Fmt::F4132) {
        return (17 * (v & 0xF) << 8) | (17 * ((v >> 4) & 0xF));
    } else if constexpr (S == Fmt::A8 && D == Fmt::F2051) {
        return v & 0xFF;
    } else if constexpr (S == Fmt::A8 && D == Fmt::L8) {
        return 254; // the luminance of white
    } else if constexpr (S == Fmt::A8 && D == Fmt::F2052) {
        return 0xF0 | ((v & 0xFF) >> 4);
    } else if constexpr (S == Fmt::A8 && D == Fmt::F4132) {
        return ((v & 0xFF) << 8) | 0xFF;
    } else if constexpr (S == Fmt::F4132 && greyTarget) {
        return v & 0xFF;
    } else if constexpr (S == Fmt::A8R8G8B8 && D == Fmt::X8R8G8B8) {
        return v & 0x00FFFFFF;
    } else {
        return Encode<D>(Decode<S>(v));
    }
}

inline uint32_t LoadPixel(const uint8_t* p, uint32_t bytes) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < bytes; ++i) {
        v |= static_cast<uint32_t>(p[i]) << (8 * i);
    }
    return v;
}

inline void StorePixel(uint8_t* p, uint32_t bytes, uint32_t v) {
    for (uint32_t i = 0; i < bytes; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// The plain row loop over the per-pixel definition; fixed byte counts let the compiler fold the loads.
template <Fmt S, Fmt D> void ConvertRowScalar(const void* source, void* target, uint32_t count) {
    constexpr uint32_t sb = FmtBytes(S);
    constexpr uint32_t db = FmtBytes(D);
    const auto* s = static_cast<const uint8_t*>(source);
    auto* d = static_cast<uint8_t*>(target);
    for (uint32_t i = 0; i < count; ++i) {
        StorePixel(d + i * db, db, ConvertPixel<S, D>(LoadPixel(s + i * sb, sb)));
    }
}

} // namespace pixel_kernels
