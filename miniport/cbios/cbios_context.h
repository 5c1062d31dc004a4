// The emulated video BIOS object of an adapter: its operation table, its state record, and the records that
// travel through its slot operations.
#pragma once

#include <cstddef>
#include <cstdint>

#include "miniport/display/display_services.h" // CBIOS_REG_PACKET
#include "platform/kernel/nt_types.h"
#include "shared/chip_roles.h"

struct CBIOS_CONTEXT;
struct VIEW_EXTENSION;
struct CBIOS_ROM_PARAMS;      // parameter block copied out of the video ROM
struct CBIOS_MODE_PAIR_QUERY; // argument of pfnValidateModePair

// ---------------------------------------------------------------- argument records of the slot operations

// Where the video ROM image can be read during CbiosCreate.
struct CBIOS_ROM_REF {
    const UCHAR* Image; // null when there is no image
    ULONG Length;       // 0x10000
};

struct CBIOS_EDID_REQUEST {
    UCHAR Bus; // DDC bus number
    UCHAR* Buffer;
    ULONG Length; // bytes
};

struct CBIOS_I2C_REQUEST {
    UCHAR Bus;
    UCHAR Slave;  // 8-bit form of the slave address
    UCHAR Offset; // register offset sent before the data of a write; ignored by a read
    UCHAR* Data;
    ULONG Length;
    ULONG Flags; // bit 0: the second byte read announces the reply length (DDC/CI)
};
inline constexpr ULONG CBIOS_I2C_FLAG_LENGTH_BYTE = 0x1;

// Optional argument of CbiosCallPost.
struct CBIOS_POST_ARGS {
    ULONG RestoreRegisters;
    ULONG SecondWord;
};
static_assert(sizeof(CBIOS_POST_ARGS) == 8);

// ---------------------------------------------------------------- register tables and bit-field lists

// One register-table row: new = (old AND AndMask) OR OrValue on register Index of class Class.
struct CBIOS_REG_ENTRY {
    UCHAR Class;
    UCHAR AndMask;
    UCHAR Index;
    UCHAR OrValue;
};
static_assert(sizeof(CBIOS_REG_ENTRY) == 4);

// One entry of a bit-field list; a list ends with an entry whose class is CBIOS_REG_FIELD_END.
struct CBIOS_REG_FIELD {
    UCHAR Class;
    UCHAR Mask;
    UCHAR Index;
    UCHAR Spare;
};
static_assert(sizeof(CBIOS_REG_FIELD) == 4);
inline constexpr UCHAR CBIOS_REG_FIELD_END = 0xE0;

// Register classes of the emulated BIOS (how a register is reached).
enum CBIOS_REG_CLASS : UCHAR {
    CBIOS_CLASS_CR = 0,
    CBIOS_CLASS_SR = 1,
    CBIOS_CLASS_AR = 2,
    CBIOS_CLASS_GR = 3,
    CBIOS_CLASS_MISC = 4,
    CBIOS_CLASS_CR_BANK8 = 7,  // SR2A = 0x08 during the access
    CBIOS_CLASS_CR_BANK4 = 8,  // SR2A = 0x04
    CBIOS_CLASS_CR_BANK46 = 9, // SR2A = 0x46 (0x06 on back-end B)
    CBIOS_CLASS_CR_IGA2 = 10,  // SR26 = 0x4F during the access
    CBIOS_CLASS_SR_BANK2 = 11, // SR2A bit 0 set during the access
};

// Classes of CbiosLoadIgaRegTable beyond 0 to 4.
enum CBIOS_IGA_REG_CLASS : UCHAR {
    CBIOS_IGA_CLASS_CR_OF_IGA = 5,
    CBIOS_IGA_CLASS_SR_BANK2 = 6,
    CBIOS_IGA_CLASS_CR_BIT3 = 7,
};

// ---------------------------------------------------------------- mode and timing rows

struct CBIOS_MODE_ENTRY {
    USHORT Width;
    USHORT Height;
    UCHAR BitsPerPixel; // 4, 8, 16, 32
    UCHAR Reserved5;
    USHORT VbeMode;   // 0x100 to 0x27E
    UCHAR ModeNumber; // internal number, kept in CR41 while the mode is set
    UCHAR Reserved9;
    USHORT BytesPerLine;
    UCHAR BitsPerPixel2; // 15 reads as 16
    UCHAR Flags;         // bits 2-3 memory model; bits 1 and 3 default palette
    UCHAR ModeClass;
    UCHAR SizeIndex;
    UCHAR Refresh;
    UCHAR Reserved17[3];
    const UCHAR* FifoRecord;
};
static_assert(offsetof(CBIOS_MODE_ENTRY, VbeMode) == 6);
static_assert(offsetof(CBIOS_MODE_ENTRY, ModeNumber) == 8);
static_assert(offsetof(CBIOS_MODE_ENTRY, BitsPerPixel2) == 12);
static_assert(offsetof(CBIOS_MODE_ENTRY, Flags) == 13);
static_assert(offsetof(CBIOS_MODE_ENTRY, Refresh) == 16);
static_assert(offsetof(CBIOS_MODE_ENTRY, Reserved17) == 17);
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(CBIOS_MODE_ENTRY, FifoRecord) == 20);
static_assert(sizeof(CBIOS_MODE_ENTRY) == 24);
#endif

struct CBIOS_TIMING_ENTRY {
    USHORT Width;
    USHORT Height;
    UCHAR Refresh; // Hz
    UCHAR Reserved5[3];
    ULONG PixelClock; // 10 kHz units (100 Hz in the CEA rows)
    UCHAR Flags;      // bit 6 negative hsync, bit 7 negative vsync; low nibble ends a refresh list
    UCHAR Reserved13;
    USHORT HTotal;
    USHORT HDisplayEnd;
    USHORT HBlankStart;
    USHORT HBlankEnd;
    USHORT HSyncStart;
    USHORT HSyncEnd;
    USHORT VTotal;
    USHORT VDisplayEnd;
    USHORT VBlankStart;
    USHORT VBlankEnd;
    USHORT VSyncStart;
    USHORT VSyncEnd;
    USHORT Reserved38;
};
static_assert(sizeof(CBIOS_TIMING_ENTRY) == 40);
static_assert(offsetof(CBIOS_TIMING_ENTRY, Refresh) == 4);
static_assert(offsetof(CBIOS_TIMING_ENTRY, PixelClock) == 8);
static_assert(offsetof(CBIOS_TIMING_ENTRY, Flags) == 12);
static_assert(offsetof(CBIOS_TIMING_ENTRY, HTotal) == 14);
static_assert(offsetof(CBIOS_TIMING_ENTRY, VTotal) == 26);
static_assert(offsetof(CBIOS_TIMING_ENTRY, VSyncEnd) == 36);

// ---------------------------------------------------------------- display outputs

// One bit of the 16-bit device mask per display output.
inline constexpr USHORT CBIOS_DEV_CRT = 0x0001;
inline constexpr USHORT CBIOS_DEV_LCD = 0x0002;
inline constexpr USHORT CBIOS_DEV_TV = 0x0004;
inline constexpr USHORT CBIOS_DEV_HDTV = 0x0008;
inline constexpr USHORT CBIOS_DEV_DVI2 = 0x0010;
inline constexpr USHORT CBIOS_DEV_DVI = 0x0020;
inline constexpr USHORT CBIOS_DEV_CRT2 = 0x0040;
inline constexpr USHORT CBIOS_DEV_HDMI3 = 0x0200;
inline constexpr USHORT CBIOS_DEV_DVI3 = 0x0400;
inline constexpr USHORT CBIOS_DEV_HDMI1 = 0x1000;
inline constexpr USHORT CBIOS_DEV_HDMI2 = 0x2000;
inline constexpr USHORT CBIOS_DEV_HDMI4 = 0x4000;

// ---------------------------------------------------------------- the mode set

// What the mode-set worker hands to every step and output routine.
struct CBIOS_MODE_REQUEST {
    USHORT ModeNumber;  // the mode row's VBE number
    UCHAR InternalMode; // the value CR41 receives
    ULONG ModeRow;      // index of the row in the back-end's mode table
    USHORT RefreshX100; // requested refresh in 0.01 Hz, as the caller passed it
    ULONG Clear;        // 1 when the caller asked for the memory to be cleared
};

// One CEA format as the look-ups copy it out of the format and timing tables.
struct CBIOS_CEA_FORMAT_RECORD {
    ULONG Number; // 1 to CBIOS_CEA_FORMAT_COUNT
    USHORT Width;
    USHORT Height;
    UCHAR Interlaced;
    USHORT RefreshX100[2];
    UCHAR Aspect;
    ULONG PixelClock; // 100 Hz units
};

// ---------------------------------------------------------------- HDMI sink records

inline constexpr int CBIOS_CEA_FORMAT_COUNT = 36;

struct CBIOS_CEA_SUPPORT {
    ULONG Native;
    ULONG Supported;
    UCHAR Source;   // 0 short video descriptor, 1 base-block detailed timing, 2 extension detailed timing
    UCHAR DtdIndex; // index of that detailed timing
};

struct CBIOS_HDMI_SINK {
    UCHAR SinkEdid[256];
    ULONG NativeModeIndex;
    CBIOS_CEA_SUPPORT Support[CBIOS_CEA_FORMAT_COUNT];
    ULONG HasHdmiVsdb;
    ULONG BasicAudio;
    ULONG HasCeaExtension;
    ULONG Underscan;
    ULONG YCbCr444;
    ULONG YCbCr422;
    ULONG NativeDtdCount;
    UCHAR ExtTag;
    UCHAR ExtRevision;
    UCHAR ExtDtdOffset;
    USHORT Format; // 1 to 36
    USHORT Signal;
};

// Records of Sinks[]: DVI, DVI2, DVI3, the spare, then HDMI ports 0 to 3.
inline constexpr int CBIOS_SINK_RECORDS = 8;
inline constexpr int CBIOS_SINK_SPARE = 3;
inline constexpr int CBIOS_SINK_FIRST_HDMI_PORT = 4;

// ---------------------------------------------------------------- the operation table

struct CBIOS_OPS {
    ULONG (*pfnInt10)(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet);
    void (*pfnPost)(CBIOS_CONTEXT* context);
    ULONG (*pfnScanRegisters)(CBIOS_CONTEXT* context, ULONG ignored);
    ULONG (*pfnReadEdid)(CBIOS_CONTEXT* context, CBIOS_EDID_REQUEST* request);
    ULONG (*pfnI2CRead)(CBIOS_CONTEXT* context, CBIOS_I2C_REQUEST* request);
    ULONG (*pfnI2CWrite)(CBIOS_CONTEXT* context, CBIOS_I2C_REQUEST* request);
    ULONG (*pfnGetDeviceKind)(CBIOS_CONTEXT* context, ULONG* kind, ULONG device);
    ULONG (*pfnFindDeviceTiming)(CBIOS_CONTEXT* context, ULONG width, ULONG height, ULONG device, ULONG* out);
    ULONG (*pfnSetClock)(CBIOS_CONTEXT* context, ULONG frequency, ULONG clockId, UCHAR selector);
    ULONG (*pfnGetClock)(CBIOS_CONTEXT* context, ULONG* frequency, ULONG clockId);
    ULONG (*pfnDestroy)(CBIOS_CONTEXT* context);
    ULONG (*pfnDetectDevice)(CBIOS_CONTEXT* context, ULONG deviceBits);
    USHORT (*pfnSenseDevice)(CBIOS_CONTEXT* context, ULONG flags);
    ULONG (*pfnSetIgaTiming)(CBIOS_CONTEXT* context, ULONG width, ULONG height, UCHAR refresh, UCHAR iga);
    ULONG (*pfnValidateModePair)(CBIOS_CONTEXT* context, CBIOS_MODE_PAIR_QUERY* query);
    ULONG (*pfnGetDeviceCeaTiming)(CBIOS_CONTEXT* context, ULONG device, CBIOS_CEA_FORMAT_RECORD* out);
    ULONG (*pfnGetCeaTiming)(CBIOS_CONTEXT* context, ULONG format, CBIOS_CEA_FORMAT_RECORD* out);
};
inline constexpr int CBIOS_OPS_SLOTS = 17;
static_assert(sizeof(CBIOS_OPS) == CBIOS_OPS_SLOTS * sizeof(void*));
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(CBIOS_OPS) == 68);
#endif

// ---------------------------------------------------------------- the state record

inline constexpr int CBIOS_REG_TABLE_SLOTS = 12;
inline constexpr int CBIOS_DEVICE_INDEXES = 7; // device indexes of 0x4F92
inline constexpr ULONG CBIOS_SENSE_SAVE_BYTES = 128;
inline constexpr ULONG CBIOS_EDID_BYTES = 256;
inline constexpr ULONG CBIOS_TV_STATE_BYTES = 16;

struct CBIOS_CONTEXT {
    CBIOS_OPS ops;
    CBIOS_ROM_PARAMS* pRomParams;
    USHORT wEdidDevices;
    const CBIOS_MODE_ENTRY* pModeTable;
    ULONG ulModeCount;
    const CBIOS_TIMING_ENTRY* pTimingTable;
    ULONG ulTimingCount;
    const UCHAR* pPalette; // 256 entries of red, green, blue
    ULONG ulCeaCount;
    const CBIOS_TIMING_ENTRY* pCeaTimingTable;
    const void* pCeaFormatTable;
    ULONG ulMemClockOverride;
    ULONG ulEngineClockOverride;
    UCHAR SenseRegSave[CBIOS_SENSE_SAVE_BYTES];
    const CBIOS_REG_ENTRY* pRomRegTable[CBIOS_REG_TABLE_SLOTS];
    ULONG ulRomRegCount[CBIOS_REG_TABLE_SLOTS];
    const CBIOS_REG_ENTRY* pStaticRegTable[CBIOS_REG_TABLE_SLOTS];
    ULONG ulStaticRegCount[CBIOS_REG_TABLE_SLOTS];
    VIEW_EXTENSION* pCallingView;
    UCHAR* pMmioBase;
    UCHAR* pVgaBase; // pMmioBase + 0x8000; each VGA port at its port number
    ULONG bPostedByFirmware;
    ULONG ulChipId;
    ULONG ulPciDeviceId;
    ULONG ulBoardType;
    ULONG ulFamily;
    ULONG ulChipRevision;
    UCHAR bRegisterGeneration;
    UCHAR bMemoryType;
    LONGLONG llFrameBufferPhys;
    ULONG ulVideoMemorySize;
    ULONG ulBackEndDWord;
    // The TV encoder's setting, its two state words (read combined as first << 8 | second) and its flag byte;
    // zero unless the adapter sets them. Back-end D's TV programming reads them with the encoder kind
    // (ulBackEndDWord) and ulPciDeviceId for the one chip whose TV port needs its IGA select rewritten.
    ULONG ulTvEncoderSetting;
    ULONG ulTvEncoderState[2];
    UCHAR bTvEncoderFlags;
    UCHAR bCallingViewIndex;
    ULONG bRestoreRegisters;
    ULONG ulPostArg1;
    UCHAR* pRegisterSave;
    USHORT wIgaDevices[2];
    UCHAR bIgaRefresh[2];
    ULONG ulIgaModeRow[2];
    UCHAR bDevicePower[8];
    ULONG bNoPanel;
    UCHAR EdidCrt[CBIOS_EDID_BYTES];
    UCHAR EdidCrt2[CBIOS_EDID_BYTES];
    UCHAR EdidPanel[CBIOS_EDID_BYTES];
    USHORT wSinkDevices;
    CBIOS_HDMI_SINK Sinks[CBIOS_SINK_RECORDS];
    UCHAR TvState[CBIOS_TV_STATE_BYTES];
    ULONG ulFrameBufferLength; // bytes of the frame-buffer aperture at llFrameBufferPhys; 0 not known
};

// The VGA register window lies this far into the register space.
inline constexpr ULONG CBIOS_VGA_WINDOW_OFFSET = 0x8000;

// Results of the back-end operations.
inline constexpr ULONG CBIOS_OP_OK = 0;
inline constexpr ULONG CBIOS_OP_FAILED = 3;
inline constexpr ULONG CBIOS_OP_TOO_LONG = 5;
