// The built-in mode, timing and palette tables of back-ends A, B and C, and the resolution list that the video
// ROM's mode records index.
//
// Mode rows are built at compile time from the resolution groups below; internal mode numbers run from 0x18 in
// row order, except that 1280 x 768 reuses the numbers of 1600 x 1200 and 1280 x 800 those of 1400 x 1050 (a
// look-up by number finds the earlier row). Timing rows are encoded at compile time from each rate's published
// figures: VESA DMT where DMT lists the size and rate, CEA-861 for 720 x 480, 720 x 576, 1280 x 720 and
// 1920 x 1080 at CEA rates, and VESA CVT with standard blanking otherwise. A character clock is 8 pixels.
#include "miniport/cbios/cbios_tables.h"

#include <array>

namespace {

// ---------------------------------------------------------------- resolution groups

constexpr int kMaxDepths = 4;
struct MODE_GROUP {
    USHORT Width;
    USHORT Height;
    std::array<UCHAR, kMaxDepths> Depths; // rising, 4 first where present; 0 ends the list
    std::array<USHORT, kMaxDepths> Vbe;   // the standard VBE numbers where they exist
};

// A's groups in table order.
constexpr MODE_GROUP kGroupsA[] = {
    {320, 200, {8, 16, 32}, {0x130, 0x10E, 0x10F}},
    {320, 240, {8, 16, 32}, {0x131, 0x132, 0x133}},
    {400, 300, {8, 16, 32}, {0x134, 0x135, 0x136}},
    {512, 384, {8, 16, 32}, {0x137, 0x138, 0x139}},
    {640, 400, {8, 16, 32}, {0x100, 0x13A, 0x13B}},
    {640, 480, {8, 16, 32}, {0x101, 0x111, 0x112}},
    {720, 480, {8, 16, 32}, {0x13C, 0x13D, 0x13E}},
    {720, 576, {8, 16, 32}, {0x13F, 0x140, 0x141}},
    {800, 600, {4, 8, 16, 32}, {0x102, 0x103, 0x114, 0x115}},
    {1024, 768, {4, 8, 16, 32}, {0x104, 0x105, 0x117, 0x118}},
    {1280, 720, {8, 16, 32}, {0x142, 0x143, 0x144}},
    {1280, 1024, {4, 8, 16, 32}, {0x106, 0x107, 0x11A, 0x11B}},
    {1600, 1200, {8, 16, 32}, {0x120, 0x122, 0x124}},
    {1400, 1050, {8, 16, 32}, {0x145, 0x146, 0x147}},
    {1920, 1080, {8, 16, 32}, {0x148, 0x149, 0x14A}},
    {1920, 1440, {8, 16, 32}, {0x14B, 0x14C, 0x14D}},
    {848, 480, {8, 16, 32}, {0x14E, 0x14F, 0x150}},
    {1152, 864, {8, 16, 32}, {0x151, 0x152, 0x153}},
    {1280, 768, {8, 16, 32}, {0x179, 0x17A, 0x17B}},
    {1280, 960, {8, 16, 32}, {0x154, 0x155, 0x156}},
    {1360, 768, {8, 16, 32}, {0x157, 0x158, 0x159}},
    {1200, 672, {8, 16, 32}, {0x15A, 0x15B, 0x15C}},
    {1792, 1008, {8, 16, 32}, {0x15D, 0x15E, 0x15F}},
    {1104, 624, {8, 16, 32}, {0x160, 0x161, 0x162}},
    {1648, 928, {8, 16, 32}, {0x163, 0x164, 0x165}},
    {2048, 1536, {8, 16, 32}, {0x166, 0x167, 0x168}},
    {1280, 800, {8, 16, 32}, {0x17C, 0x17D, 0x17E}},
    {624, 416, {8, 16, 32}, {0x169, 0x16A, 0x16B}},
    {672, 448, {8, 16, 32}, {0x16C, 0x16D, 0x16E}},
    {1920, 1200, {8, 16, 32}, {0x16F, 0x170, 0x171}},
    {720, 540, {8, 16, 32}, {0x172, 0x173, 0x174}},
    {1680, 1050, {8, 16, 32}, {0x175, 0x176, 0x177}},
    {1440, 900, {8, 16, 32}, {0x178, 0x17F, 0x180}},
    {1600, 1000, {8, 16, 32}, {0x181, 0x182, 0x183}},
    {900, 600, {16, 32}, {0x184, 0x185}},
    {1088, 612, {16, 32}, {0x186, 0x187}},
    {1600, 900, {16, 32}, {0x188, 0x189}},
    {960, 600, {16, 32}, {0x18A, 0x18B}},
    {1366, 768, {16, 32}, {0x18C, 0x18D}},
};
constexpr int kGroupCount = sizeof kGroupsA / sizeof kGroupsA[0];

// Groups whose rows reuse the internal numbers of an earlier group.
struct NUMBER_REUSE {
    USHORT Width, Height;           // the group that reuses
    USHORT OwnerWidth, OwnerHeight; // the group whose numbers it takes
};
constexpr NUMBER_REUSE kReuse[] = {{1280, 768, 1600, 1200}, {1280, 800, 1400, 1050}};

// The display-FIFO records of the mode rows (byte 0 for the first display controller, byte 4 for the second).
constexpr UCHAR kFifoPlanar[8] = {0x1F, 0, 0, 0, 0x1F, 0, 0, 0};
constexpr UCHAR kFifo8[8] = {0x1F, 0, 0, 0, 0x1F, 0, 0, 0};
constexpr UCHAR kFifo16[8] = {0x3F, 0, 0, 0, 0x3F, 0, 0, 0};
constexpr UCHAR kFifo32[8] = {0x7F, 0, 0, 0, 0x7F, 0, 0, 0};

constexpr UCHAR kFlagsPacked8 = 0xBA;   // packed pixel, default palette
constexpr UCHAR kFlagsDirect = 0xB2;    // direct colour
constexpr UCHAR kFlagsPlanar = 0x36;    // planar
constexpr UCHAR kFlagsPlanar800 = 0x06; // planar, 800 x 600
constexpr UCHAR kFlagsPacked800 = 0x8A; // packed pixel, 800 x 600
constexpr UCHAR kFlagsDirect800 = 0x82; // direct colour, 800 x 600
constexpr UCHAR kSizeNotListed = 0xFF;

constexpr UCHAR SizeIndexOf(USHORT width, USHORT height) {
    for (UCHAR i = 0; i < CBIOS_RESOLUTION_COUNT; ++i) {
        if (kCbiosResolutions[i].Width == width && kCbiosResolutions[i].Height == height) {
            return i;
        }
    }
    return kSizeNotListed;
}

// A class that grows with the mode's frame size, 1 for the smallest to 12 for 2048 x 1536 x 32.
constexpr UCHAR ModeClassOf(ULONG width, ULONG height, ULONG depth) {
    constexpr ULONG kLimits[] = {256u << 10, 512u << 10, 1u << 20, 3u << 19, 2u << 20, 3u << 20,
                                 4u << 20,   5u << 20,   6u << 20, 8u << 20, 10u << 20};
    const ULONG bytes = width * height * depth / 8;
    UCHAR cls = 1;
    for (ULONG limit : kLimits) {
        if (bytes <= limit) {
            return cls;
        }
        ++cls;
    }
    return cls;
}

constexpr UCHAR RefreshOf(USHORT width, USHORT height) {
    if ((width == 320 && height == 200) || (width == 640 && height == 400)) {
        return 70;
    }
    if (width == 720 && height == 480) {
        return 75;
    }
    if (width * height < 640 * 480) {
        return 72;
    }
    return 60;
}

constexpr CBIOS_MODE_ENTRY ModeRow(const MODE_GROUP& g, UCHAR depth, USHORT vbe, UCHAR number) {
    CBIOS_MODE_ENTRY row{};
    row.Width = g.Width;
    row.Height = g.Height;
    row.BitsPerPixel = depth;
    row.VbeMode = vbe;
    row.ModeNumber = number;
    row.BytesPerLine = static_cast<USHORT>(depth == 4 ? g.Width / 8 : g.Width * depth / 8);
    row.BitsPerPixel2 = depth;
    const bool is800 = g.Width == 800 && g.Height == 600;
    row.Flags = depth == 4   ? (is800 ? kFlagsPlanar800 : kFlagsPlanar)
                : depth == 8 ? (is800 ? kFlagsPacked800 : kFlagsPacked8)
                             : (is800 ? kFlagsDirect800 : kFlagsDirect);
    row.ModeClass = ModeClassOf(g.Width, g.Height, depth);
    row.SizeIndex = SizeIndexOf(g.Width, g.Height);
    row.Refresh = RefreshOf(g.Width, g.Height);
    row.FifoRecord = depth == 4 ? kFifoPlanar : depth == 8 ? kFifo8 : depth == 16 ? kFifo16 : kFifo32;
    return row;
}

// Which groups and rows a back-end leaves out of A's table.
struct OMISSION {
    USHORT Width, Height;
    UCHAR Depth; // 0: the whole group
};
constexpr OMISSION kOmittedB[] = {{900, 600, 0},  {960, 600, 0},   {1088, 612, 0}, {1366, 768, 0}, {1440, 900, 0},
                                  {1600, 900, 0}, {1600, 1000, 0}, {1024, 768, 4}, {1280, 1024, 4}};
constexpr OMISSION kOmittedC[] = {{960, 600, 0}, {1366, 768, 0}};

template <size_t N> constexpr bool Omitted(const OMISSION (&list)[N], USHORT width, USHORT height, UCHAR depth) {
    for (const OMISSION& o : list) {
        if (o.Width == width && o.Height == height && (o.Depth == 0 || o.Depth == depth)) {
            return true;
        }
    }
    return false;
}

constexpr size_t kModesA = 115;
constexpr size_t kModesB = 97;
constexpr size_t kModesC = 111;

// A's rows with internal numbers, minus a back-end's omissions.
template <size_t Count, size_t N>
constexpr std::array<CBIOS_MODE_ENTRY, Count> BuildModes(const OMISSION (&omitted)[N]) {
    std::array<CBIOS_MODE_ENTRY, Count> rows{};
    // Internal numbers of every group of A, reused groups taking their owner's.
    std::array<UCHAR, kGroupCount> firstNumber{};
    UCHAR next = CBIOS_FIRST_MODE_NUMBER;
    for (int i = 0; i < kGroupCount; ++i) {
        const MODE_GROUP& g = kGroupsA[i];
        bool reused = false;
        for (const NUMBER_REUSE& r : kReuse) {
            if (r.Width == g.Width && r.Height == g.Height) {
                for (int j = 0; j < i; ++j) {
                    if (kGroupsA[j].Width == r.OwnerWidth && kGroupsA[j].Height == r.OwnerHeight) {
                        firstNumber[i] = firstNumber[j];
                    }
                }
                reused = true;
            }
        }
        if (!reused) {
            firstNumber[i] = next;
            for (UCHAR depth : g.Depths) {
                next = static_cast<UCHAR>(next + (depth ? 1 : 0));
            }
        }
    }
    size_t n = 0;
    for (int i = 0; i < kGroupCount; ++i) {
        const MODE_GROUP& g = kGroupsA[i];
        for (int d = 0; d < kMaxDepths && g.Depths[d]; ++d) {
            if (Omitted(omitted, g.Width, g.Height, g.Depths[d])) {
                continue;
            }
            if (n < Count) {
                rows[n] = ModeRow(g, g.Depths[d], g.Vbe[d], static_cast<UCHAR>(firstNumber[i] + d));
            }
            ++n;
        }
    }
    if (n != Count) {
        throw "mode row count differs from the table size";
    }
    return rows;
}

constexpr OMISSION kOmittedNone[] = {{0, 0, 0}};
constexpr std::array<CBIOS_MODE_ENTRY, kModesA> kModeTableA = BuildModes<kModesA>(kOmittedNone);
constexpr std::array<CBIOS_MODE_ENTRY, kModesB> kModeTableB = BuildModes<kModesB>(kOmittedB);
constexpr std::array<CBIOS_MODE_ENTRY, kModesC> kModeTableC = BuildModes<kModesC>(kOmittedC);

// ---------------------------------------------------------------- timing rows

constexpr UCHAR kNegH = CBIOS_TIMING_NEGATIVE_HSYNC;
constexpr UCHAR kNegV = CBIOS_TIMING_NEGATIVE_VSYNC;

// One rate's published figures: active, front porch, sync and back porch in pixels or lines (interlaced rows:
// the frame's lines), the clock in units of 10 kHz and the sync polarity.
struct AXIS {
    USHORT Active, Front, Sync, Back;
};
struct STANDARD_TIMING {
    USHORT Width, Height;
    UCHAR Refresh;
    ULONG Clock;
    AXIS H, V;
    UCHAR NegativeH, NegativeV;
};

// Per size its rates in rising order (1024 x 768: the interlaced 43 Hz rate last, outside the enumerated list).
constexpr STANDARD_TIMING kTimingsA[] = {
    {320, 200, 70, 575, {320, 8, 32, 40}, {200, 3, 6, 6}, kNegH, 0},            // CVT
    {320, 240, 60, 600, {320, 8, 32, 40}, {240, 3, 4, 6}, kNegH, 0},            // CVT
    {400, 300, 60, 925, {400, 16, 32, 48}, {300, 3, 4, 7}, kNegH, 0},           // CVT
    {512, 384, 60, 1525, {512, 16, 48, 64}, {384, 3, 4, 10}, kNegH, 0},         // CVT
    {640, 400, 70, 2325, {640, 16, 64, 80}, {400, 3, 6, 11}, kNegH, 0},         // CVT
    {640, 400, 85, 3150, {640, 32, 64, 96}, {400, 1, 3, 41}, kNegH, 0},         // DMT
    {640, 480, 60, 2517, {640, 16, 96, 48}, {480, 10, 2, 33}, kNegH, kNegV},    // DMT
    {640, 480, 72, 3150, {640, 24, 40, 128}, {480, 9, 3, 28}, kNegH, kNegV},    // DMT
    {640, 480, 75, 3150, {640, 16, 64, 120}, {480, 1, 3, 16}, kNegH, kNegV},    // DMT
    {640, 480, 85, 3600, {640, 56, 56, 80}, {480, 1, 3, 25}, kNegH, kNegV},     // DMT
    {640, 480, 100, 4250, {640, 32, 64, 96}, {480, 3, 4, 25}, kNegH, 0},        // CVT
    {720, 480, 60, 2700, {720, 16, 62, 60}, {480, 9, 6, 30}, kNegH, kNegV},     // CEA
    {720, 576, 50, 2700, {720, 12, 64, 68}, {576, 5, 5, 39}, kNegH, kNegV},     // CEA
    {800, 600, 56, 3600, {800, 24, 72, 128}, {600, 1, 2, 22}, 0, 0},            // DMT
    {800, 600, 60, 4000, {800, 40, 128, 88}, {600, 1, 4, 23}, 0, 0},            // DMT
    {800, 600, 72, 5000, {800, 56, 120, 64}, {600, 37, 6, 23}, 0, 0},           // DMT
    {800, 600, 75, 4950, {800, 16, 80, 160}, {600, 1, 3, 21}, 0, 0},            // DMT
    {800, 600, 85, 5625, {800, 32, 64, 152}, {600, 1, 3, 27}, 0, 0},            // DMT
    {800, 600, 100, 6725, {800, 48, 80, 128}, {600, 3, 4, 32}, kNegH, 0},       // CVT
    {1024, 768, 60, 6500, {1024, 24, 136, 160}, {768, 3, 6, 29}, kNegH, kNegV}, // DMT
    {1024, 768, 70, 7500, {1024, 24, 136, 144}, {768, 3, 6, 29}, kNegH, kNegV}, // DMT
    {1024, 768, 75, 7875, {1024, 16, 96, 176}, {768, 1, 3, 28}, 0, 0},          // DMT
    {1024, 768, 85, 9450, {1024, 48, 96, 208}, {768, 1, 3, 36}, 0, 0},          // DMT
    {1024, 768, 100, 11225, {1024, 72, 104, 176}, {768, 3, 4, 41}, kNegH, 0},   // CVT
    {1024, 768, 130, 15025, {1024, 80, 104, 184}, {768, 3, 4, 56}, kNegH, 0},   // CVT
    {1024, 768, 43, 4490, {1024, 8, 176, 56}, {768, 1, 8, 40}, 0, 0},           // DMT
    {1280, 720, 50, 7425, {1280, 440, 40, 220}, {720, 5, 5, 20}, 0, 0},         // CEA
    {1280, 720, 60, 7425, {1280, 110, 40, 220}, {720, 5, 5, 20}, 0, 0},         // CEA
    {1280, 1024, 60, 10800, {1280, 48, 112, 248}, {1024, 1, 3, 38}, 0, 0},      // DMT
    {1280, 1024, 70, 12900, {1280, 88, 136, 224}, {1024, 3, 7, 35}, kNegH, 0},  // CVT
    {1280, 1024, 75, 13500, {1280, 16, 144, 248}, {1024, 1, 3, 38}, 0, 0},      // DMT
    {1280, 1024, 85, 15750, {1280, 64, 160, 224}, {1024, 1, 3, 44}, 0, 0},      // DMT
    {1280, 1024, 100, 18950, {1280, 96, 136, 232}, {1024, 3, 7, 53}, kNegH, 0}, // CVT
    {1600, 1200, 60, 16200, {1600, 64, 192, 304}, {1200, 1, 3, 46}, 0, 0},      // DMT
    {1600, 1200, 65, 17550, {1600, 64, 192, 304}, {1200, 1, 3, 46}, 0, 0},      // DMT
    {1600, 1200, 70, 18900, {1600, 64, 192, 304}, {1200, 1, 3, 46}, 0, 0},      // DMT
    {1600, 1200, 75, 20250, {1600, 64, 192, 304}, {1200, 1, 3, 46}, 0, 0},      // DMT
    {1600, 1200, 85, 22950, {1600, 64, 192, 304}, {1200, 1, 3, 46}, 0, 0},      // DMT
    {1400, 1050, 60, 12175, {1400, 88, 144, 232}, {1050, 3, 4, 32}, kNegH, 0},  // DMT
    {1400, 1050, 75, 15600, {1400, 104, 144, 248}, {1050, 3, 4, 42}, kNegH, 0}, // DMT
    {1400, 1050, 85, 17950, {1400, 104, 152, 256}, {1050, 3, 4, 48}, kNegH, 0}, // DMT
    {1920, 1080, 50, 14850, {1920, 528, 44, 148}, {1080, 4, 5, 36}, 0, 0},      // CEA
    {1920, 1080, 60, 14850, {1920, 88, 44, 148}, {1080, 4, 5, 36}, 0, 0},       // CEA
    {1920, 1440, 60, 23400, {1920, 128, 208, 344}, {1440, 1, 3, 56}, kNegH, 0}, // DMT
    {1920, 1440, 75, 29700, {1920, 144, 224, 352}, {1440, 1, 3, 56}, kNegH, 0}, // DMT
    {848, 480, 60, 3375, {848, 16, 112, 112}, {480, 6, 8, 23}, 0, 0},           // DMT
    {848, 480, 75, 4100, {848, 40, 80, 120}, {480, 3, 10, 11}, kNegH, 0},       // CVT
    {1152, 864, 60, 8175, {1152, 64, 120, 184}, {864, 3, 4, 26}, kNegH, 0},     // CVT
    {1152, 864, 70, 9675, {1152, 72, 120, 192}, {864, 3, 4, 31}, kNegH, 0},     // CVT
    {1152, 864, 75, 10800, {1152, 64, 128, 256}, {864, 1, 3, 32}, 0, 0},        // DMT
    {1152, 864, 85, 11975, {1152, 80, 120, 200}, {864, 3, 4, 39}, kNegH, 0},    // CVT
    {1280, 768, 60, 7950, {1280, 64, 128, 192}, {768, 3, 7, 20}, kNegH, 0},     // DMT
    {1280, 768, 75, 10225, {1280, 80, 128, 208}, {768, 3, 7, 27}, kNegH, 0},    // DMT
    {1280, 768, 85, 11750, {1280, 80, 136, 216}, {768, 3, 7, 31}, kNegH, 0},    // DMT
    {1280, 960, 60, 10800, {1280, 96, 112, 312}, {960, 1, 3, 36}, 0, 0},        // DMT
    {1280, 960, 75, 13000, {1280, 88, 136, 224}, {960, 3, 4, 38}, kNegH, 0},    // CVT
    {1280, 960, 85, 14850, {1280, 64, 160, 224}, {960, 1, 3, 47}, 0, 0},        // DMT
    {1360, 768, 60, 8550, {1360, 64, 112, 256}, {768, 3, 6, 18}, 0, 0},         // DMT
    {1200, 672, 60, 6500, {1200, 56, 120, 176}, {672, 3, 10, 14}, kNegH, 0},    // CVT
    {1792, 1008, 60, 14950, {1792, 112, 184, 296}, {1008, 3, 5, 30}, kNegH, 0}, // CVT
    {1104, 624, 60, 5475, {1104, 40, 112, 152}, {624, 3, 10, 12}, kNegH, 0},    // CVT
    {1648, 928, 60, 12550, {1648, 96, 168, 264}, {928, 3, 10, 22}, kNegH, 0},   // CVT
    {2048, 1536, 60, 26725, {2048, 152, 224, 376}, {1536, 3, 4, 49}, kNegH, 0}, // CVT
    {2048, 1536, 75, 33900, {2048, 160, 224, 384}, {1536, 3, 4, 63}, kNegH, 0}, // CVT
    {1280, 800, 60, 8350, {1280, 72, 128, 200}, {800, 3, 6, 22}, kNegH, 0},     // DMT
    {1280, 800, 75, 10650, {1280, 80, 128, 208}, {800, 3, 6, 29}, kNegH, 0},    // DMT
    {1280, 800, 85, 12250, {1280, 80, 136, 216}, {800, 3, 6, 34}, kNegH, 0},    // DMT
    {624, 416, 60, 1975, {624, 16, 56, 72}, {416, 3, 10, 6}, kNegH, 0},         // CVT
    {672, 448, 60, 2325, {672, 16, 64, 80}, {448, 3, 10, 6}, kNegH, 0},         // CVT
    {1920, 1200, 60, 19325, {1920, 136, 200, 336}, {1200, 3, 6, 36}, kNegH, 0}, // DMT
    {1920, 1200, 75, 24525, {1920, 136, 208, 344}, {1200, 3, 6, 46}, kNegH, 0}, // DMT
    {720, 540, 60, 3050, {720, 24, 72, 96}, {540, 3, 4, 15}, kNegH, 0},         // CVT
    {1680, 1050, 60, 14625, {1680, 104, 176, 280}, {1050, 3, 6, 30}, kNegH, 0}, // DMT
    {1680, 1050, 75, 18700, {1680, 120, 176, 296}, {1050, 3, 6, 40}, kNegH, 0}, // DMT
    {1680, 1050, 85, 21475, {1680, 128, 176, 304}, {1050, 3, 6, 46}, kNegH, 0}, // DMT
    {1440, 900, 60, 10650, {1440, 80, 152, 232}, {900, 3, 6, 25}, kNegH, 0},    // DMT
    {1440, 900, 75, 13675, {1440, 96, 152, 248}, {900, 3, 6, 33}, kNegH, 0},    // DMT
    {1440, 900, 85, 15700, {1440, 104, 152, 256}, {900, 3, 6, 39}, kNegH, 0},   // DMT
    {1600, 1000, 60, 13225, {1600, 96, 168, 264}, {1000, 3, 6, 29}, kNegH, 0},  // CVT
    {900, 600, 60, 4250, {900, 28, 88, 120}, {600, 3, 10, 11}, kNegH, 0},       // CVT
    {1088, 612, 60, 5300, {1088, 48, 104, 152}, {612, 3, 5, 16}, kNegH, 0},     // CVT
    {1600, 900, 60, 10800, {1600, 24, 80, 96}, {900, 1, 3, 96}, 0, 0},          // DMT
    {960, 600, 60, 4525, {960, 32, 96, 128}, {600, 3, 6, 15}, kNegH, 0},        // CVT
    {1366, 768, 60, 8550, {1366, 70, 143, 213}, {768, 3, 3, 24}, 0, 0},         // DMT
    {1366, 768, 75, 10900, {1366, 74, 144, 224}, {768, 3, 10, 24}, kNegH, 0},   // CVT
};
constexpr size_t kTimingsCountA = sizeof kTimingsA / sizeof kTimingsA[0];
static_assert(kTimingsCountA == 85);

// Rounds pixels to character clocks.
constexpr USHORT Chars(ULONG pixels) {
    return static_cast<USHORT>((pixels + 4) / 8);
}

constexpr CBIOS_TIMING_ENTRY EncodeTiming(const STANDARD_TIMING& t) {
    CBIOS_TIMING_ENTRY row{};
    row.Width = t.Width;
    row.Height = t.Height;
    row.Refresh = t.Refresh;
    row.PixelClock = t.Clock;
    row.Flags = static_cast<UCHAR>(t.NegativeH | t.NegativeV);
    const ULONG hTotal = t.H.Active + t.H.Front + t.H.Sync + t.H.Back;
    const USHORT activeChars = static_cast<USHORT>((t.H.Active + 7) / 8);
    const USHORT totalChars = Chars(hTotal);
    row.HTotal = static_cast<USHORT>(totalChars - 5);
    row.HDisplayEnd = static_cast<USHORT>(activeChars - 1);
    row.HBlankStart = activeChars;
    row.HBlankEnd = static_cast<USHORT>((totalChars - 2) & 0x3F);
    row.HSyncStart = Chars(t.H.Active + t.H.Front);
    row.HSyncEnd = static_cast<USHORT>(Chars(t.H.Active + t.H.Front + t.H.Sync) & 0x1F);
    const ULONG vTotal = t.V.Active + t.V.Front + t.V.Sync + t.V.Back;
    row.VTotal = static_cast<USHORT>(vTotal - 2);
    row.VDisplayEnd = static_cast<USHORT>(t.V.Active - 1);
    row.VBlankStart = static_cast<USHORT>(t.V.Active - 1);
    row.VBlankEnd = static_cast<USHORT>((vTotal - 2) & 0xFF);
    row.VSyncStart = static_cast<USHORT>(t.V.Active + t.V.Front);
    row.VSyncEnd = static_cast<USHORT>((t.V.Active + t.V.Front + t.V.Sync) & 0x0F);
    return row;
}

// The rows of 640 x 480 at 60 Hz and 1360 x 768 at 60 Hz as the back-ends carry them.
constexpr CBIOS_TIMING_ENTRY kVga60 = {640, 480, 60, {},  2517, 0xC0, 0, 95,  79, 80,
                                       34,  82,  30, 523, 479,  487,  5, 490, 12, 0};
constexpr CBIOS_TIMING_ENTRY k1360x768B = {1360, 768, 60, {},  8463, 0,   0,  217, 169, 170,
                                           28,   178, 4,  793, 767,  767, 25, 769, 4,   0};
// The last enumerated rate of 1024 x 768: its nonzero flag nibble keeps the interlaced row out of the list.
constexpr UCHAR kEndsRefreshList = 0x01;

struct SIZE_OMISSION {
    USHORT Width, Height;
};
constexpr SIZE_OMISSION kTimingOmittedB[] = {{900, 600}, {960, 600}, {1088, 612}, {1366, 768}, {1600, 900}};
constexpr SIZE_OMISSION kTimingOmittedC[] = {{960, 600}, {1366, 768}};
constexpr SIZE_OMISSION kTimingOmittedNone[] = {{0, 0}};

template <size_t Count, size_t N>
constexpr std::array<CBIOS_TIMING_ENTRY, Count> BuildTimings(const SIZE_OMISSION (&omitted)[N], bool rowB1360) {
    std::array<CBIOS_TIMING_ENTRY, Count> rows{};
    size_t n = 0;
    for (const STANDARD_TIMING& t : kTimingsA) {
        bool skip = false;
        for (const SIZE_OMISSION& o : omitted) {
            skip = skip || (o.Width == t.Width && o.Height == t.Height);
        }
        if (skip) {
            continue;
        }
        CBIOS_TIMING_ENTRY row = EncodeTiming(t);
        if (t.Width == 640 && t.Height == 480 && t.Refresh == 60) {
            row = kVga60;
        } else if (rowB1360 && t.Width == 1360 && t.Height == 768 && t.Refresh == 60) {
            row = k1360x768B;
        } else if (t.Width == 1024 && t.Height == 768 && t.Refresh == 130) {
            row.Flags = static_cast<UCHAR>(row.Flags | kEndsRefreshList);
        }
        if (n < Count) {
            rows[n] = row;
        }
        ++n;
    }
    if (n != Count) {
        throw "timing row count differs from the table size";
    }
    return rows;
}

constexpr std::array<CBIOS_TIMING_ENTRY, 85> kTimingTableA = BuildTimings<85>(kTimingOmittedNone, false);
constexpr std::array<CBIOS_TIMING_ENTRY, 79> kTimingTableB = BuildTimings<79>(kTimingOmittedB, true);
constexpr std::array<CBIOS_TIMING_ENTRY, 82> kTimingTableC = BuildTimings<82>(kTimingOmittedC, true);

// ---------------------------------------------------------------- default palette

// The default palette of the VGA's 256-colour mode (6-bit components): 16 EGA colours, 16 grey levels, then
// nine blocks of 24 hues (three intensities by three saturations), then black.
constexpr UCHAR kEga[16][3] = {{0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},
                               {42, 21, 0},  {42, 42, 42}, {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
                               {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
constexpr UCHAR kGrey[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
constexpr UCHAR kBlockLevels[9][5] = {{0, 16, 31, 47, 63}, {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63},
                                      {0, 7, 14, 21, 28},  {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28},
                                      {0, 4, 8, 12, 16},   {8, 10, 12, 14, 16},  {11, 12, 13, 15, 16}};
// Level indexes (0 lowest, 4 highest) of red, green and blue around the hue circle.
constexpr UCHAR kHues[24][3] = {{0, 0, 4}, {1, 0, 4}, {2, 0, 4}, {3, 0, 4}, {4, 0, 4}, {4, 0, 3}, {4, 0, 2}, {4, 0, 1},
                                {4, 0, 0}, {4, 1, 0}, {4, 2, 0}, {4, 3, 0}, {4, 4, 0}, {3, 4, 0}, {2, 4, 0}, {1, 4, 0},
                                {0, 4, 0}, {0, 4, 1}, {0, 4, 2}, {0, 4, 3}, {0, 4, 4}, {0, 3, 4}, {0, 2, 4}, {0, 1, 4}};

template <size_t Entries> constexpr std::array<UCHAR, Entries * 3> BuildPalette() {
    std::array<UCHAR, Entries * 3> p{};
    for (size_t i = 0; i < Entries; ++i) {
        UCHAR rgb[3] = {0, 0, 0};
        if (i < 16) {
            rgb[0] = kEga[i][0], rgb[1] = kEga[i][1], rgb[2] = kEga[i][2];
        } else if (i < 32) {
            rgb[0] = rgb[1] = rgb[2] = kGrey[i - 16];
        } else if (i < 32 + 9 * 24) {
            const size_t block = (i - 32) / 24;
            const size_t hue = (i - 32) % 24;
            for (int c = 0; c < 3; ++c) {
                rgb[c] = kBlockLevels[block][kHues[hue][c]];
            }
        }
        for (int c = 0; c < 3; ++c) {
            p[i * 3 + c] = rgb[c];
        }
    }
    return p;
}

constexpr std::array<UCHAR, 256 * 3> kPalette256 = BuildPalette<256>();
constexpr std::array<UCHAR, CBIOS_PALETTE_ENTRIES_C* 3> kPalette248 = BuildPalette<CBIOS_PALETTE_ENTRIES_C>();

} // namespace

// ---------------------------------------------------------------- the tables of each back-end

const CBIOS_STATIC_TABLES g_CbiosTablesA = {kModeTableA.data(),   kModeTableA.size(), kTimingTableA.data(),
                                            kTimingTableA.size(), kPalette256.data(), 256};
const CBIOS_STATIC_TABLES g_CbiosTablesB = {kModeTableB.data(),   kModeTableB.size(), kTimingTableB.data(),
                                            kTimingTableB.size(), kPalette256.data(), 256};
const CBIOS_STATIC_TABLES g_CbiosTablesC = {kModeTableC.data(),   kModeTableC.size(), kTimingTableC.data(),
                                            kTimingTableC.size(), kPalette248.data(), CBIOS_PALETTE_ENTRIES_C};
