/*
 * Recomputes packet parity by long division and unpacks fields from the 36-byte packet. All
 * offsets come from one layout: header in bytes 0 to 2, its parity in byte 3, and subpacket s at 4
 * + 8s with its parity at 11 + 8s. The InfoFrame decoders read their payload through Pb, which
 * steps over the parity bytes. They check neither parity nor checksum; ParityValid and
 * InfoFrameSum do that separately.
 */
#include "support/hdmi_packet_checker.h"

namespace orx_test::hdmi {

uint8_t BchByDivision(std::span<const uint8_t> bytes) {
    constexpr uint32_t kGenerator = 0x1C1; // x^8 + x^7 + x^6 + 1
    // Long division, one message bit at a time: the remainder shifts up, the next bit enters at x^0, and the
    // generator is subtracted whenever the remainder reaches degree 8. Eight zero bits at the end multiply by x^8.
    uint32_t remainder = 0;
    // The remainder is below 0x100 after each call, so one conditional subtraction is enough: 0x80
    // shifts to 0x100 and leaves 0xC1.
    auto feed = [&](uint32_t bit) {
        remainder = (remainder << 1) | bit;
        if (remainder & 0x100)
            remainder ^= kGenerator;
    };
    for (uint8_t byte : bytes)
        for (int i = 0; i < 8; ++i)
            feed((byte >> i) & 1);
    for (int i = 0; i < 8; ++i)
        feed(0);
    uint8_t result = 0;
    // Mirrors the remainder. The one-byte message 0x80 leaves 0xC1, which comes out as 0x83.
    for (int k = 0; k < 8; ++k)
        if (remainder & (1u << k))
            result |= static_cast<uint8_t>(0x80 >> k);
    return result;
}

bool ParityValid(const std::array<uint8_t, 36>& p) {
    if (BchByDivision(std::span(p.data(), 3)) != p[3])
        return false;
    for (int s = 0; s < 4; ++s)
        if (BchByDivision(std::span(p.data() + 4 + 8 * s, 7)) != p[11 + 8 * s])
            return false;
    return true;
}

// n must lie in 0 to 27. PB9 is byte 2 of subpacket 1, at 4 + 8 + 2 = 14; n = 28 would index byte
// 36, past the end.
uint8_t Pb(const std::array<uint8_t, 36>& p, int n) {
    return p[4 + 8 * (n / 7) + n % 7];
}

uint8_t InfoFrameSum(const std::array<uint8_t, 36>& p) {
    unsigned sum = p[0] + p[1] + p[2];
    // The second bound keeps Pb inside the packet when the length byte is larger than the payload.
    for (int n = 0; n <= p[2] && n < 28; ++n)
        sum += Pb(p, n);
    return static_cast<uint8_t>(sum);
}

AviInfoFrame DecodeAvi(const std::array<uint8_t, 36>& p) {
    AviInfoFrame f{};
    f.type = p[0], f.version = p[1], f.length = p[2] & 0x1F;
    const uint8_t pb1 = Pb(p, 1), pb2 = Pb(p, 2), pb3 = Pb(p, 3);
    f.y = (pb1 >> 5) & 3, f.a0 = (pb1 >> 4) & 1, f.b = (pb1 >> 2) & 3, f.s = pb1 & 3;
    f.c = pb2 >> 6, f.m = (pb2 >> 4) & 3, f.r = pb2 & 0xF;
    f.itc = pb3 >> 7, f.ec = (pb3 >> 4) & 7, f.q = (pb3 >> 2) & 3, f.sc = pb3 & 3;
    f.vic = Pb(p, 4) & 0x7F;
    f.pixelRepetition = Pb(p, 5) & 0xF;
    return f;
}

AudioInfoFrame DecodeAudio(const std::array<uint8_t, 36>& p) {
    AudioInfoFrame f{};
    f.type = p[0], f.version = p[1], f.length = p[2] & 0x1F;
    const uint8_t pb1 = Pb(p, 1), pb2 = Pb(p, 2), pb5 = Pb(p, 5);
    f.codingType = pb1 >> 4;
    f.channelCount = (pb1 & 7) + 1;
    f.sampleFrequency = (pb2 >> 2) & 7;
    f.sampleSize = pb2 & 3;
    f.formatByte = Pb(p, 3);
    f.channelAllocation = Pb(p, 4);
    f.downmixInhibit = pb5 >> 7;
    f.levelShift = (pb5 >> 3) & 0xF;
    return f;
}

ClockRegeneration DecodeClockRegeneration(const std::array<uint8_t, 36>& p, int subpacket) {
    // Byte 0 is skipped; CTS comes first in the bytes, but N first in the result. N = 6144 is
    // 0x00, 0x18, 0x00 in bytes 4 to 6.
    const uint8_t* sb = p.data() + 4 + 8 * subpacket;
    return {uint32_t(sb[4] & 0xF) << 16 | uint32_t(sb[5]) << 8 | sb[6],
            uint32_t(sb[1] & 0xF) << 16 | uint32_t(sb[2]) << 8 | sb[3]};
}

} // namespace orx_test::hdmi
