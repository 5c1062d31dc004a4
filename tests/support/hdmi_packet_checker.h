// An independent reading of HDMI data-island packets as a transmitter slot holds them (36 bytes: header, its
// parity, four subpackets of 7 bytes each followed by its parity): the BCH parity computed by polynomial
// division, and the AVI (CEA-861-D, version 2), audio (CEA-861-D) InfoFrames and the audio clock regeneration
// packet (HDMI 1.3a) decoded field by field.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace orx_test::hdmi {

// The BCH(64,56) / (32,24) parity of HDMI data islands: the remainder of M(x) * x^8 divided by
// G(x) = x^8 + x^7 + x^6 + 1, the bits of M taken in transmission order (each byte from bit 0), the remainder's
// x^k coefficient in bit 7 - k of the result.
uint8_t BchByDivision(std::span<const uint8_t> bytes);

// True when the header and every subpacket carry their BCH parity.
bool ParityValid(const std::array<uint8_t, 36>& packet);

// The payload byte PBn of an InfoFrame (PB0 is the checksum): subpacket n / 7, byte n % 7.
uint8_t Pb(const std::array<uint8_t, 36>& packet, int n);
// HB0 + HB1 + HB2 + PB0 ... PB(length) modulo 256: 0 for a correct InfoFrame.
uint8_t InfoFrameSum(const std::array<uint8_t, 36>& packet);

struct AviInfoFrame {
    int type, version, length;
    int y, a0, b, s; // colour format, active format present, bar info, scan
    int c, m, r;     // colorimetry, picture aspect, active format aspect
    int itc, ec, q, sc;
    int vic;
    int pixelRepetition;
};
AviInfoFrame DecodeAvi(const std::array<uint8_t, 36>& packet);

struct AudioInfoFrame {
    int type, version, length;
    int codingType, channelCount; // CT; CC + 1
    int sampleFrequency, sampleSize;
    int formatByte, channelAllocation, downmixInhibit, levelShift;
};
AudioInfoFrame DecodeAudio(const std::array<uint8_t, 36>& packet);

// The 20-bit N and CTS of one subpacket (0 to 3) of an audio clock regeneration packet.
struct ClockRegeneration {
    uint32_t n, cts;
};
ClockRegeneration DecodeClockRegeneration(const std::array<uint8_t, 36>& packet, int subpacket);

} // namespace orx_test::hdmi
