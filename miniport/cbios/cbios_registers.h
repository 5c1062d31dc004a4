// Register access of the emulated BIOS: the VGA-compatible block reached through the register window, the
// register classes (with the banked extended CRs and SRs), register tables, bit-field lists, the unlocks, the
// bounded retrace waits, the DAC, load-sense sampling and the plain CR/SR primitives.
//
// Nothing here takes a lock: an index/data pair and the bank selection around it must not interleave with
// another access to the same adapter, which the callers of the emulated BIOS guarantee.
#pragma once

#include "miniport/cbios/cbios_context.h"
#include "shared/vga_indices.h"

// VGA ports as offsets from pVgaBase.
inline constexpr ULONG CBIOS_PORT_AR_INDEX = 0x3C0;
inline constexpr ULONG CBIOS_PORT_AR_READ = 0x3C1;
inline constexpr ULONG CBIOS_PORT_MISC_WRITE = 0x3C2; // input status 0 when read
inline constexpr ULONG CBIOS_PORT_SR_INDEX = 0x3C4;
inline constexpr ULONG CBIOS_PORT_SR_DATA = 0x3C5;
inline constexpr ULONG CBIOS_PORT_DAC_MASK = 0x3C6;
inline constexpr ULONG CBIOS_PORT_DAC_READ_INDEX = 0x3C7;
inline constexpr ULONG CBIOS_PORT_DAC_WRITE_INDEX = 0x3C8;
inline constexpr ULONG CBIOS_PORT_DAC_DATA = 0x3C9;
inline constexpr ULONG CBIOS_PORT_MISC_READ = 0x3CC;
inline constexpr ULONG CBIOS_PORT_GR_INDEX = 0x3CE;
inline constexpr ULONG CBIOS_PORT_GR_DATA = 0x3CF;
inline constexpr ULONG CBIOS_PORT_CR_INDEX = 0x3D4;
inline constexpr ULONG CBIOS_PORT_CR_DATA = 0x3D5;
inline constexpr ULONG CBIOS_PORT_STATUS1 = 0x3DA;

inline constexpr UCHAR CBIOS_CR11_PROTECT = 0x80; // CR11 bit 7: CR00-CR07 write-protected

inline constexpr UCHAR CBIOS_SR01_SCREEN_OFF = 0x20; // SR01 bit 5

// Input status 1 bits.
inline constexpr UCHAR CBIOS_STATUS1_DISPLAY_DISABLED = 0x01;
inline constexpr UCHAR CBIOS_STATUS1_RETRACE = 0x08;

// Poll bounds of the waits (reads of input status 1 per phase).
inline constexpr ULONG CBIOS_RETRACE_POLLS = 0x10000;
inline constexpr ULONG CBIOS_COLOR_WAIT_POLLS = 0x40000;
inline constexpr ULONG CBIOS_NEXT_RETRACE_POLLS = 0x100000;

// SR2A bank values of the banked CR classes.
inline constexpr UCHAR CBIOS_BANK_CLASS7 = 0x08;
inline constexpr UCHAR CBIOS_BANK_CLASS8 = 0x04;
inline constexpr UCHAR CBIOS_BANK_CLASS9 = 0x46;
inline constexpr UCHAR CBIOS_BANK_CLASS9_B = 0x06;

// ---------------------------------------------------------------- window accessors
UCHAR CbiosPortRead(CBIOS_CONTEXT* context, ULONG port);
void CbiosPortWrite(CBIOS_CONTEXT* context, ULONG port, UCHAR value);
// One 16-bit store: index in the low byte, data in the high byte.
void CbiosPortWriteWord(CBIOS_CONTEXT* context, ULONG port, USHORT value);

// ---------------------------------------------------------------- classes (A and C; _B for back-end B)
UCHAR CbiosReadReg(CBIOS_CONTEXT* context, UCHAR regClass, UCHAR index);
UCHAR CbiosReadReg_B(CBIOS_CONTEXT* context, UCHAR regClass, UCHAR index);
void CbiosWriteReg(CBIOS_CONTEXT* context, UCHAR regClass, UCHAR index, UCHAR orValue, UCHAR andMask);
void CbiosWriteReg_B(CBIOS_CONTEXT* context, UCHAR regClass, UCHAR index, UCHAR orValue, UCHAR andMask);

ULONG CbiosReadRegField(CBIOS_CONTEXT* context, const CBIOS_REG_FIELD* list);
ULONG CbiosReadRegField_B(CBIOS_CONTEXT* context, const CBIOS_REG_FIELD* list);
void CbiosWriteRegField(CBIOS_CONTEXT* context, ULONG value, const CBIOS_REG_FIELD* list);
void CbiosWriteRegField_B(CBIOS_CONTEXT* context, ULONG value, const CBIOS_REG_FIELD* list);

// Packs bits of EDID bytes as the field read packs register bits. The list holds three-byte entries
// {marker, byte offset, bit mask} and ends with a marker of 0xFF; the byte of an entry is
// data[offset + block * 18]. The caller's lists and blocks stay inside its EDID buffer.
ULONG CbiosGatherEdidBits(const UCHAR* data, ULONG block, const UCHAR* list);

// ---------------------------------------------------------------- tables
ULONG CbiosLoadRegTable(CBIOS_CONTEXT* context, const CBIOS_REG_ENTRY* entries, ULONG count);
ULONG CbiosLoadRegValues(CBIOS_CONTEXT* context, const CBIOS_REG_ENTRY* entries, ULONG count, const UCHAR* values);
void CbiosLoadIgaRegTable(CBIOS_CONTEXT* context, ULONG iga, const CBIOS_REG_ENTRY* entries, ULONG count,
                          const UCHAR* values);
void CbiosSaveAndLoadRegs(CBIOS_CONTEXT* context, const CBIOS_REG_ENTRY* entries, ULONG count, UCHAR* saved);
void CbiosSaveAndLoadRegs_B(CBIOS_CONTEXT* context, const CBIOS_REG_ENTRY* entries, ULONG count, UCHAR* saved);
void CbiosRestoreRegs(CBIOS_CONTEXT* context, const CBIOS_REG_ENTRY* entries, ULONG count, const UCHAR* saved);
void CbiosRestoreRegs_B(CBIOS_CONTEXT* context, const CBIOS_REG_ENTRY* entries, ULONG count, const UCHAR* saved);

// ---------------------------------------------------------------- unlocks and display-controller selects
void CbiosUnlockSequencer(CBIOS_CONTEXT* context);
void CbiosUnlockCrtc(CBIOS_CONTEXT* context);
void CbiosSelectIga1Regs(CBIOS_CONTEXT* context); // SR26 = 0x40
void CbiosSelectIga2Regs(CBIOS_CONTEXT* context); // SR26 = 0x4F

// ---------------------------------------------------------------- bounded waits on input status 1
void CbiosWaitRetrace(CBIOS_CONTEXT* context);
void CbiosWaitNoRetrace(CBIOS_CONTEXT* context);
void CbiosWaitRetraceEnd(CBIOS_CONTEXT* context);
void CbiosWaitRetraceStart(CBIOS_CONTEXT* context);
ULONG CbiosWaitNextRetrace(CBIOS_CONTEXT* context);
ULONG CbiosWaitVsyncIfColor(CBIOS_CONTEXT* context);
ULONG CbiosWaitBlankIfColor(CBIOS_CONTEXT* context);

// ---------------------------------------------------------------- DAC and load sensing
void CbiosWriteDac(CBIOS_CONTEXT* context, UCHAR index, UCHAR red, UCHAR green, UCHAR blue);
void CbiosReadDac(CBIOS_CONTEXT* context, UCHAR* red, UCHAR* green, UCHAR* blue);
ULONG CbiosSetSenseColor(CBIOS_CONTEXT* context);
UCHAR CbiosSampleSense(CBIOS_CONTEXT* context);

// ---------------------------------------------------------------- plain CR/SR primitives
UCHAR CbiosReadCR(CBIOS_CONTEXT* context, UCHAR index);
void CbiosWriteCR(CBIOS_CONTEXT* context, UCHAR index, UCHAR value);
UCHAR CbiosReadSR(CBIOS_CONTEXT* context, UCHAR index);
void CbiosWriteSR(CBIOS_CONTEXT* context, UCHAR index, UCHAR value);
// new = (old AND NOT mask) OR (value AND mask): the mask names the bits that change.
void CbiosModifyCR(CBIOS_CONTEXT* context, UCHAR index, UCHAR mask, UCHAR value);
void CbiosModifySR(CBIOS_CONTEXT* context, UCHAR index, UCHAR mask, UCHAR value);

// ms milliseconds as ms x 20 stalls of 50 microseconds.
void CbiosDelay(ULONG milliseconds);
