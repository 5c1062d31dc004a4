// Back-end D's state-register accessor and its built-in tables: modes, timings, device configurations,
// refresh codes and panel sizes.
#include <array>

#include "miniport/cbios/cbios_d.h"
#include "miniport/cbios/cbios_registers.h"

namespace {

// Where each state register lives: sequencer or CRTC, and its index.
struct StateRegister {
    // Picks the register file for the row. True sends the access through the SR helpers and false
    // through the CR helpers, so the same index value can name two different registers.
    bool sequencer;
    UCHAR index;
};
// Row order is the contract: state number n sits at position n - 1, so inserting or moving a row
// renumbers every state after it. If CBIOS_D_STATE_COUNT grows without a new row here, the extra
// entry is zero-filled and silently becomes CRTC index 0 instead of failing to compile.
constexpr std::array<StateRegister, CBIOS_D_STATE_COUNT> kStateRegisters = {{
    {false, CBIOS_D_CR_ACTIVE_DEVICES},    // 1 active devices
    {false, CBIOS_D_CR_DISPLAY_POWER},     // 2 display power, memory clock code
    {false, CBIOS_D_CR_DISPLAY_KINDS},     // 3 display kinds of IGA1 and IGA2
    {false, CBIOS_D_CR_PANEL_SIZE},        // 4 panel size codes
    {false, CBIOS_D_CR_TV_OPTIONS},        // 5 TV options
    {false, CBIOS_D_CR_TV_CAPABILITY},     // 6 TV capability code
    {false, CBIOS_D_CR_TV_OUTPUT},         // 7 TV output type
    {false, CBIOS_D_CR_TV_CONNECTOR},      // 8 TV connector, panel expansion, TV encoder present
    {true, CBIOS_D_SR_FIRMWARE_SCRATCH_1}, // 9-11 firmware scratch
    {true, CBIOS_D_SR_FIRMWARE_SCRATCH_2},
    {true, CBIOS_D_SR_FIRMWARE_SCRATCH_3},
    {true, CBIOS_D_SR_MEMORY_SIZE},       // 12 video memory in 4 MB units
    {true, CBIOS_D_SR_IGA1_REFRESH},      // 13 IGA1 refresh code
    {false, CBIOS_D_CR_IGA1_MODE},        // 14 IGA1 mode byte
    {false, CBIOS_D_CR_PANEL_REFRESH},    // 15 panel and DVI refresh codes
    {false, CBIOS_D_CR_IGA2_MODE},        // 16 IGA2 mode byte
    {false, CBIOS_D_CR_FIRMWARE_SCRATCH}, // 17 firmware scratch
}};

// Shared by every real row of the mode table; only the terminator row carries 0 instead.
constexpr UCHAR kModeFlags = 0x85;
// Fills the last column of every real timing row; the terminator row has 0 there.
constexpr ULONG kConst = 0x1820;

} // namespace

// State numbers start at 1. Number 13, for example, reads kStateRegisters[12], whose sequencer
// flag is true, so the value comes from CbiosReadSR. A number out of range yields 0, which a
// caller cannot tell apart from a register that really holds 0.
UCHAR CbiosReadState_D(CBIOS_CONTEXT* context, ULONG index) {
    // This test has to come before the subtraction below: index is unsigned, so 0 - 1 would wrap
    // to a huge value and read far outside the array.
    if (index < 1 || index > CBIOS_D_STATE_COUNT) {
        return 0;
    }
    const StateRegister& reg = kStateRegisters[index - 1];
    return reg.sequencer ? CbiosReadSR(context, reg.index) : CbiosReadCR(context, reg.index);
}

// Uses the same numbering and table as CbiosReadState_D, so a state is written to the register it
// is read from. Mask and value are handed on untouched, and their meaning is that of CbiosModifySR
// and CbiosModifyCR. A number out of range is dropped without any sign to the caller.
void CbiosWriteState_D(CBIOS_CONTEXT* context, ULONG index, UCHAR mask, UCHAR value) {
    if (index < 1 || index > CBIOS_D_STATE_COUNT) {
        return;
    }
    const StateRegister& reg = kStateRegisters[index - 1];
    if (reg.sequencer) {
        CbiosModifySR(context, reg.index, mask, value);
    } else {
        CbiosModifyCR(context, reg.index, mask, value);
    }
}

// Columns start with mode number, mode byte, flags, width, height and bits per pixel; the eighth
// is the bytes in one line, width times bits per pixel over 8, so 1024 at 32 bits gives 4096.
// Resolutions come in pairs, 16 bit then 32 bit. The extra element is the 0xFFFF terminator that
// ends both mode searches, so new rows must go before it and CBIOS_D_MODE_ROWS must grow with
// them.
const CBIOS_D_MODE_ROW CbiosModeTable_D[CBIOS_D_MODE_ROWS + 1] = {
    {0x111, 0x33, kModeFlags, 640, 480, 16, 0, 1280, 0x44},
    {0x112, 0x34, kModeFlags, 640, 480, 32, 0, 2560, 0x44},
    {0x114, 0x38, kModeFlags, 800, 600, 16, 0, 1600, 0x55},
    {0x115, 0x39, kModeFlags, 800, 600, 32, 0, 3200, 0x55},
    {0x117, 0x3D, kModeFlags, 1024, 768, 16, 0, 2048, 0x66},
    {0x118, 0x3E, kModeFlags, 1024, 768, 32, 0, 4096, 0x66},
    {0x11A, 0x47, kModeFlags, 1280, 1024, 16, 0, 2560, 0x66},
    {0x11B, 0x48, kModeFlags, 1280, 1024, 32, 0, 5120, 0x66},
    {0x122, 0x4C, kModeFlags, 1600, 1200, 16, 0, 3200, 0x66},
    {0x124, 0x4D, kModeFlags, 1600, 1200, 32, 0, 6400, 0x66},
    {0x19A, 0x61, kModeFlags, 1920, 1440, 16, 0, 3840, 0x66},
    {0x19B, 0x62, kModeFlags, 1920, 1440, 32, 0, 7680, 0x66},
    {0x158, 0x6E, kModeFlags, 2048, 1536, 16, 0, 4096, 0x66},
    {0x159, 0x6F, kModeFlags, 2048, 1536, 32, 0, 8192, 0x66},
    {0x173, 0x71, kModeFlags, 720, 480, 16, 0, 1440, 0x80},
    {0x175, 0x72, kModeFlags, 720, 480, 32, 0, 2880, 0x80},
    {0x17E, 0x74, kModeFlags, 720, 576, 16, 0, 1440, 0x09},
    {0x17F, 0x75, kModeFlags, 720, 576, 32, 0, 2880, 0x09},
    {0x1BA, 0x65, kModeFlags, 720, 540, 16, 0, 1440, 0x0A},
    {0x1BB, 0x66, kModeFlags, 720, 540, 32, 0, 2880, 0x0A},
    {0x15D, 0x64, kModeFlags, 848, 480, 16, 0, 1696, 0x00},
    {0x15F, 0x65, kModeFlags, 848, 480, 32, 0, 3392, 0x00},
    {0x14F, 0x5A, kModeFlags, 1280, 960, 16, 0, 2560, 0x00},
    {0x16A, 0x5B, kModeFlags, 1280, 960, 32, 0, 5120, 0x00},
    {0x167, 0x4F, kModeFlags, 1920, 1080, 16, 0, 3840, 0x00},
    {0x168, 0x50, kModeFlags, 1920, 1080, 32, 0, 7680, 0x00},
    {0x148, 0x4E, kModeFlags, 1920, 1200, 16, 0, 3840, 0x00},
    {0x149, 0x4F, kModeFlags, 1920, 1200, 32, 0, 7680, 0x00},
    {0xFFFF, 0xFF, 0, 0, 0, 0, 0, 0, 0},
};

// Device mask, height, width, rate, polarity, 0, clock, PLL bytes, 0, CRTC values, constant.
const CBIOS_D_TIMING_ROW CbiosTimingTable_D[CBIOS_D_TIMING_ROWS + 1] = {
    {0x01,
     480,
     640,
     60,
     0xC0,
     0,
     25175000,
     {0x8B, 0x10, 0x03},
     0,
     {800, 640, 648, 144, 656, 96, 525, 480, 488, 29, 490, 2},
     kConst},
    {0x22,
     480,
     640,
     60,
     0xC0,
     0,
     25175000,
     {0x8B, 0x10, 0x03},
     0,
     {800, 640, 640, 160, 656, 96, 525, 480, 480, 45, 490, 2},
     kConst},
    {0x23,
     480,
     640,
     72,
     0xC0,
     0,
     31500000,
     {0x2A, 0x08, 0x03},
     0,
     {832, 640, 640, 192, 664, 40, 520, 480, 480, 40, 489, 3},
     kConst},
    {0x23,
     480,
     640,
     75,
     0xC0,
     0,
     31500000,
     {0x2A, 0x08, 0x03},
     0,
     {840, 640, 640, 200, 656, 64, 500, 480, 480, 20, 481, 3},
     kConst},
    {0x23,
     480,
     640,
     85,
     0xC0,
     0,
     36000000,
     {0x5E, 0x09, 0x21},
     0,
     {832, 640, 640, 192, 696, 56, 509, 480, 480, 29, 481, 3},
     kConst},
    {0x23,
     600,
     800,
     60,
     0x00,
     0,
     40000000,
     {0xBE, 0x0A, 0x3D},
     0,
     {1056, 800, 800, 256, 840, 128, 628, 600, 600, 28, 601, 4},
     kConst},
    {0x23,
     600,
     800,
     72,
     0x00,
     0,
     50000000,
     {0x6E, 0x0B, 0x3D},
     0,
     {1040, 800, 800, 240, 856, 120, 666, 600, 600, 66, 637, 6},
     kConst},
    {0x23,
     600,
     800,
     75,
     0x00,
     0,
     49500000,
     {0xE2, 0x09, 0x21},
     0,
     {1056, 800, 800, 256, 816, 80, 625, 600, 600, 25, 601, 3},
     kConst},
    {0x23,
     600,
     800,
     85,
     0x00,
     0,
     56250000,
     {0x35, 0x04, 0x05},
     0,
     {1048, 800, 800, 248, 832, 64, 631, 600, 600, 31, 601, 3},
     kConst},
    {0x23,
     768,
     1024,
     60,
     0xC0,
     0,
     65000000,
     {0xB4, 0x0C, 0x03},
     0,
     {1344, 1024, 1024, 320, 1048, 136, 806, 768, 768, 38, 771, 6},
     kConst},
    {0x23,
     768,
     1024,
     70,
     0xC0,
     0,
     75000000,
     {0xDA, 0x04, 0x13},
     0,
     {1328, 1024, 1024, 304, 1048, 136, 806, 768, 768, 38, 771, 6},
     kConst},
    {0x23,
     768,
     1024,
     75,
     0x00,
     0,
     78750000,
     {0x14, 0x04, 0x00},
     0,
     {1312, 1024, 1024, 288, 1040, 96, 800, 768, 768, 32, 769, 3},
     kConst},
    {0x23,
     768,
     1024,
     85,
     0x00,
     0,
     94500000,
     {0x40, 0x04, 0x03},
     0,
     {1376, 1024, 1024, 352, 1072, 96, 808, 768, 768, 40, 769, 3},
     kConst},
    {0x23,
     1024,
     1280,
     60,
     0x00,
     0,
     108000000,
     {0x0E, 0x06, 0x21},
     0,
     {1688, 1280, 1280, 408, 1328, 112, 1066, 1024, 1024, 42, 1025, 3},
     kConst},
    {0x23,
     1024,
     1280,
     75,
     0x00,
     0,
     135000000,
     {0x40, 0x00, 0x05},
     0,
     {1688, 1280, 1280, 408, 1296, 144, 1066, 1024, 1024, 42, 1025, 3},
     kConst},
    {0x23,
     1024,
     1280,
     85,
     0x00,
     0,
     157500000,
     {0x14, 0x00, 0x00},
     0,
     {1728, 1280, 1280, 448, 1344, 160, 1072, 1024, 1024, 48, 1025, 3},
     kConst},
    {0x23,
     1200,
     1600,
     60,
     0x00,
     0,
     162000000,
     {0x8A, 0x01, 0x21},
     0,
     {2160, 1600, 1600, 560, 1664, 192, 1250, 1200, 1200, 50, 1201, 3},
     kConst},
    {0x23,
     1200,
     1600,
     65,
     0x00,
     0,
     175500000,
     {0xAB, 0x01, 0x21},
     0,
     {2160, 1600, 1600, 560, 1664, 192, 1250, 1200, 1200, 50, 1201, 3},
     kConst},
    {0x23,
     1200,
     1600,
     70,
     0x00,
     0,
     189000000,
     {0x40, 0x00, 0x03},
     0,
     {2160, 1600, 1600, 560, 1664, 192, 1250, 1200, 1200, 50, 1201, 3},
     kConst},
    {0x23,
     1200,
     1600,
     75,
     0x00,
     0,
     202500000,
     {0x61, 0x00, 0x05},
     0,
     {2160, 1600, 1600, 560, 1664, 192, 1250, 1200, 1200, 50, 1201, 3},
     kConst},
    {0x23,
     1200,
     1600,
     85,
     0x00,
     0,
     229500000,
     {0x2F, 0x02, 0x21},
     0,
     {2160, 1600, 1600, 560, 1664, 192, 1250, 1200, 1200, 50, 1201, 3},
     kConst},
    {0x23,
     1440,
     1920,
     60,
     0x40,
     0,
     234000000,
     {0x3A, 0x02, 0x21},
     0,
     {2600, 1920, 1920, 680, 2048, 208, 1500, 1440, 1440, 60, 1441, 3},
     kConst},
    {0x23,
     1440,
     1920,
     75,
     0x40,
     0,
     297000000,
     {0xD4, 0x02, 0x21},
     0,
     {2640, 1920, 1920, 720, 2064, 224, 1500, 1440, 1440, 60, 1441, 3},
     kConst},
    {0x23,
     1536,
     2048,
     60,
     0x40,
     0,
     267250000,
     {0x36, 0x00, 0x01},
     0,
     {2800, 2048, 2048, 752, 2200, 224, 1589, 1536, 1536, 53, 1539, 4},
     kConst},
    {0x23,
     480,
     848,
     60,
     0x00,
     0,
     33750000,
     {0x40, 0x08, 0x05},
     0,
     {1088, 848, 848, 240, 864, 112, 517, 480, 480, 37, 486, 8},
     kConst},
    {0x23,
     768,
     1280,
     60,
     0x80,
     0,
     79500000,
     {0xB9, 0x07, 0x54},
     0,
     {1664, 1280, 1280, 384, 1344, 128, 798, 768, 768, 30, 771, 7},
     kConst},
    {0x23,
     960,
     1280,
     60,
     0x00,
     0,
     108000000,
     {0x0E, 0x06, 0x21},
     0,
     {1800, 1280, 1280, 520, 1376, 112, 1000, 960, 960, 40, 961, 3},
     kConst},
    {0x23,
     960,
     1280,
     85,
     0x00,
     0,
     148500000,
     {0x69, 0x01, 0x21},
     0,
     {1728, 1280, 1280, 448, 1344, 160, 1011, 960, 960, 51, 961, 3},
     kConst},
    {0x23,
     1050,
     1400,
     60,
     0x80,
     0,
     121750000,
     {0xF2, 0x03, 0x75},
     0,
     {1864, 1400, 1400, 464, 1488, 144, 1089, 1050, 1050, 39, 1053, 4},
     kConst},
    {0x23,
     1200,
     1920,
     60,
     0x80,
     0,
     154600000,
     {0x6A, 0x04, 0x03},
     0,
     {2120, 1920, 1920, 200, 1984, 32, 1212, 1200, 1200, 12, 1203, 3},
     kConst},
    {0xFF, 0, 0, 0, 0, 0, 0, {0, 0, 0}, 0, {}, 0},
};

// The first column is the search code. In rows for two devices it is the OR of the fourth and
// fifth columns: 0x21 is 0x20 with 0x01, and 0x06 is 0x02 with 0x04. Rows for a single device hold
// 0xFF in both of those columns. The last row, with code 0xFF, is the terminator.
const CBIOS_D_CONFIG_ROW CbiosConfigTable_D[CBIOS_D_CONFIG_ROWS + 1] = {
    {0x01, 0x01, 0, 0xFF, 0xFF, 0, 0}, {0x20, 0x20, 0, 0xFF, 0xFF, 0, 0}, {0x02, 0x02, 1, 0xFF, 0xFF, 0, 0},
    {0x04, 0x04, 0, 0xFF, 0xFF, 0, 0}, {0x21, 0x20, 0, 0x20, 0x01, 0, 1}, {0x03, 0x02, 1, 0x02, 0x01, 1, 0},
    {0x22, 0x02, 1, 0x02, 0x20, 1, 0}, {0x05, 0xFF, 0, 0x01, 0x04, 0, 1}, {0x06, 0xFF, 0, 0x02, 0x04, 1, 0},
    {0x24, 0xFF, 0, 0x20, 0x04, 1, 0}, {0xFF, 0xFF, 0, 0xFF, 0xFF, 0, 0},
};

// Linear search on the full mode number. The whole ULONG is compared, so a number with extra high
// bits set, such as 0x4117, does not find row 0x117. The result points into the constant table: it
// stays valid for the life of the program and must not be freed. Null means the mode is not
// listed.
const CBIOS_D_MODE_ROW* CbiosFindMode_D(ULONG modeNumber) {
    for (const CBIOS_D_MODE_ROW& row : CbiosModeTable_D) {
        // Testing the terminator before the match keeps a request for 0xFFFF from returning the
        // empty last row.
        if (row.wMode == 0xFFFF) {
            break;
        }
        if (row.wMode == modeNumber) {
            return &row;
        }
    }
    return nullptr;
}

// Mode bytes are not unique in the table, and the first row in table order wins. Byte 0x4F returns
// mode 0x167 (1920x1080, 16 bit), not 0x149, and 0x65 returns 0x1BA, not 0x15F. Reordering rows
// therefore changes results here, though not in CbiosFindMode_D.
const CBIOS_D_MODE_ROW* CbiosFindModeByte_D(UCHAR modeByte) {
    for (const CBIOS_D_MODE_ROW& row : CbiosModeTable_D) {
        if (row.wMode == 0xFFFF) {
            break;
        }
        if (row.bModeByte == modeByte) {
            return &row;
        }
    }
    return nullptr;
}

// The code must match exactly; it is not tested bit by bit. Code 0x03 finds its row, while 0, or a
// combination without a row such as 0x07, gives null. Code 0xFF also gives null, because the
// terminator check comes first.
const CBIOS_D_CONFIG_ROW* CbiosFindConfig_D(UCHAR code) {
    for (const CBIOS_D_CONFIG_ROW& row : CbiosConfigTable_D) {
        if (row.bCode == 0xFF) {
            break;
        }
        if (row.bCode == code) {
            return &row;
        }
    }
    return nullptr;
}

// Size and rate must match exactly, with no fallback to a nearby rate: 1280x1024 has rows for 60,
// 75 and 85, so 72 returns null. Rows store height before width, the reverse of the parameters
// here. A row's clock fits its totals: for 1024x768 at 60, 65000000 / (1344 * 806) is about 60.
const CBIOS_D_TIMING_ROW* CbiosFindTiming_D(ULONG device, ULONG width, ULONG height, ULONG rate) {
    for (const CBIOS_D_TIMING_ROW& row : CbiosTimingTable_D) {
        // Only the low byte is tested for the end mark, so a real row must never have all eight
        // low device bits set, or the search would stop there.
        if ((row.ulDevices & 0xFF) == 0xFF) {
            break;
        }
        // One shared device bit is enough, and the first such row wins. At 640x480 and 60, device
        // 0x01 gets the first row, with blanking from 648, and 0x02 or 0x20 gets the second, with
        // blanking from 640; a combined 0x21 gets the first. No row has bit 0x04, so that device
        // alone finds nothing, as does 0.
        if ((row.ulDevices & device) != 0 && row.wWidth == width && row.wHeight == height && row.bRefresh == rate) {
            return &row;
        }
    }
    return nullptr;
}

namespace {
// Refresh codes by rate; the index of a rate in this list is its code (0 and codes 14 and 15 have none).
constexpr std::array<UCHAR, 14> kRateOfCode = {60, 56, 65, 70, 72, 75, 80, 85, 90, 100, 120, 86, 94, 50};
} // namespace

// Inverse of CbiosRefreshRate_D for the listed rates: 75 gives code 5, which turns back into 75.
// An unlisted rate does not survive the round trip: 77 gives 0, which reads back as 60.
ULONG CbiosRefreshCode_D(ULONG rate) {
    // Starts at 1 because 60, at position 0, gets its code from the final return.
    for (ULONG code = 1; code < kRateOfCode.size(); ++code) {
        if (kRateOfCode[code] == rate) {
            return code;
        }
    }
    return 0; // 60 Hz and every rate without a code
}

// Code 0 gives 60, and codes of 14 or more give 0 instead of reading past the list. A result of 0
// therefore means no rate is known, and callers should not divide by it.
ULONG CbiosRefreshRate_D(ULONG code) {
    return code < kRateOfCode.size() ? kRateOfCode[code] : 0;
}

namespace {
// Packs width into the upper 16 bits and height into the lower 16, so 800x600 becomes 0x03200258.
// The height must fit in 16 bits, or it would spill into the width.
constexpr ULONG Size(ULONG width, ULONG height) {
    return width << 16 | height;
}
} // namespace

// Several codes share a size: 9 to 11 repeat code 2, and 12 to 15 repeat codes 3 to 6 in order.
// Code 0 and anything above 15 fall to the default of 640x480, so the result is never 0 and does
// not reveal an unknown code.
ULONG CbiosPanelSize_D(ULONG code) {
    switch (code) {
        case 1:
            return Size(800, 600);
        case 2:
        case 9:
        case 10:
        case 11:
            return Size(1024, 768);
        case 3:
        case 12:
            return Size(1280, 768);
        case 4:
        case 13:
            return Size(1280, 1024);
        case 5:
        case 14:
            return Size(1400, 1050);
        case 6:
        case 15:
            return Size(1600, 1200);
        case 7:
            return Size(1280, 800);
        case 8:
            return Size(800, 480);
        default:
            return Size(640, 480);
    }
}

// Not interchangeable with CbiosPanelSize_D. Codes 0, 1 and 3 to 6 agree, but the default here is
// 1024x768, which also serves code 2. Code 7 therefore gives 1024x768 here and 1280x800 there, and
// code 12 gives 1024x768 here and 1280x768 there.
ULONG CbiosSecondPanelSize_D(ULONG code) {
    switch (code) {
        case 0:
            return Size(640, 480);
        case 1:
            return Size(800, 600);
        case 3:
            return Size(1280, 768);
        case 4:
            return Size(1280, 1024);
        case 5:
            return Size(1400, 1050);
        case 6:
            return Size(1600, 1200);
        default:
            return Size(1024, 768);
    }
}

BOOLEAN CbiosEncoderWrite_D(CBIOS_CONTEXT*, UCHAR, UCHAR) {
    return FALSE; // no encoder is attached: nothing is written
}

// Counterpart of CbiosEncoderWrite_D. The arguments are ignored and the result is a constant 0, so
// it carries no error signal; only the write reports failure.
UCHAR CbiosEncoderRead_D(CBIOS_CONTEXT*, UCHAR) {
    return 0;
}

// The buffer and length are never touched. After TRUE the buffer still holds whatever the caller
// left in it, so a caller must clear it beforehand or check the contents, not rely on the return
// value alone.
BOOLEAN CbiosReadEdid_D(CBIOS_CONTEXT*, UCHAR, UCHAR*, ULONG) {
    return TRUE; // the second DDC path is not wired: success without data
}
