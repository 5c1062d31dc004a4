// The built-in tables of back-ends A, B and C, and the resolution list of the video ROM's mode records.
#pragma once

#include "miniport/cbios/cbios_context.h"
#include "miniport/cbios/cbios_modes.h"

// Flags of a timing row: the miscellaneous-output polarity bits; a nonzero low nibble ends a refresh list.
inline constexpr UCHAR CBIOS_TIMING_NEGATIVE_HSYNC = 0x40;
inline constexpr UCHAR CBIOS_TIMING_NEGATIVE_VSYNC = 0x80;
inline constexpr UCHAR CBIOS_TIMING_POLARITY_MASK = 0xC0;
inline constexpr UCHAR CBIOS_TIMING_LIST_END_MASK = 0x0F;

inline constexpr ULONG CBIOS_PALETTE_ENTRIES_C = 248;

struct CBIOS_STATIC_TABLES {
    const CBIOS_MODE_ENTRY* Modes;
    ULONG ModeCount;
    const CBIOS_TIMING_ENTRY* Timings;
    ULONG TimingCount;
    const UCHAR* Palette; // red, green, blue per entry, 6 bits each
    ULONG PaletteEntries;
};

extern const CBIOS_STATIC_TABLES g_CbiosTablesA;
extern const CBIOS_STATIC_TABLES g_CbiosTablesB;
extern const CBIOS_STATIC_TABLES g_CbiosTablesC;

// The sizes the video ROM's mode records name by index (the same in every back-end).
struct CBIOS_RESOLUTION {
    USHORT Width;
    USHORT Height;
};
inline constexpr UCHAR CBIOS_RESOLUTION_COUNT = 40;
inline constexpr CBIOS_RESOLUTION kCbiosResolutions[CBIOS_RESOLUTION_COUNT] = {
    {320, 200},   {320, 240},   {400, 300},  {512, 384},   {640, 400},   {640, 480},   {720, 480},   {720, 576},
    {800, 480},   {800, 600},   {848, 480},  {1024, 480},  {1024, 600},  {1024, 768},  {1152, 864},  {1280, 768},
    {1280, 960},  {1280, 1024}, {1360, 768}, {1400, 1050}, {1600, 1200}, {1792, 1344}, {1856, 1344}, {1920, 1200},
    {1920, 1440}, {1920, 1080}, {1280, 720}, {1792, 1008}, {1200, 672},  {1648, 928},  {1104, 624},  {2048, 1536},
    {1280, 800},  {624, 416},   {672, 448},  {720, 540},   {1680, 1050}, {1440, 900},  {1600, 1000}, {3840, 2400},
};
