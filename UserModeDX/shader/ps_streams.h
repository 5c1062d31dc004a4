// The token streams the pixel compiler compares an application's stream with: streams it patches, a
// stream it replaces with a stored program, and known streams it marks. The driver ships none of them, so
// none of these cases matches until a stream is stored here.
#pragma once

#include <cstdint>

inline constexpr uint32_t PS_STREAM_PATCH_A_BYTES = 80;
inline constexpr uint32_t PS_STREAM_PATCH_B_BYTES = 596;
inline constexpr uint32_t PS_STREAM_REPLACED_BYTES = 200;
inline constexpr uint32_t PS_STREAM_REPLACEMENT_BYTES = 32;
inline constexpr uint32_t PS_STREAM_KNOWN_556_BYTES = 556;
inline constexpr uint32_t PS_STREAM_KNOWN_136_COUNT = 5; // 432, 432, 504, 360 and 424 bytes

struct PS_STORED_STREAM {
    const uint32_t* Tokens;
    uint32_t Bytes;
};

struct PS_STORED_STREAMS {
    PS_STORED_STREAM PatchA;      // any application: token 6 takes token 3, token 15 is rewritten
    PS_STORED_STREAM PatchB;      // application 399: tokens 83 and 86 are rewritten
    PS_STORED_STREAM Replaced;    // compiled as Replacement under game-patch word 2L bit 27
    PS_STORED_STREAM Replacement; // a ps_1_1 program
    PS_STORED_STREAM Known136[PS_STREAM_KNOWN_136_COUNT];
    PS_STORED_STREAM Known556;
};

const PS_STORED_STREAMS* PixelStoredStreams();
