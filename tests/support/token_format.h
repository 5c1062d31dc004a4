// What the vertex- and pixel-shader token writers of the tests share, from the public token format: where a
// parameter token keeps its register type, and which component a mask or swizzle letter names.
#pragma once

#include <cstdint>
#include <stdexcept>

namespace orx_test {

// The register type's bits of a parameter token: the low three bits at 28-30, the next two at 11-12.
constexpr uint32_t RegisterTypeBits(uint32_t type) {
    return (type & 7) << 28 | ((type >> 3) & 3) << 11;
}

// The component a letter names: x or r 0, y or g 1, z or b 2, w or a 3.
inline uint32_t ComponentOfLetter(char ch) {
    switch (ch) {
        case 'x':
        case 'r':
            return 0;
        case 'y':
        case 'g':
            return 1;
        case 'z':
        case 'b':
            return 2;
        case 'w':
        case 'a':
            return 3;
        default:
            throw std::invalid_argument("component letter");
    }
}

} // namespace orx_test
