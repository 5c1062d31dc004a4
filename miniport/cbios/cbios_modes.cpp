// Mode and timing look-ups. The tables belong to the back-end (or were built from the video ROM); nothing here
// changes them.
#include "miniport/cbios/cbios_modes.h"

#include "miniport/cbios/cbios_devices.h"
#include "miniport/cbios/cbios_int10.h"
#include "miniport/cbios/cbios_registers.h"
#include "miniport/cbios/cbios_services.h"

void CbiosReadModeNumber(CBIOS_CONTEXT* context, UCHAR* number) {
    // The replacement affects only the returned number; CR41 itself keeps its value.
    const UCHAR value = CbiosReadCR(context, CR_41_MODE_NUMBER);
    *number = value < CBIOS_FIRST_MODE_NUMBER ? CBIOS_DEFAULT_MODE_NUMBER : value;
}

// Stores the number unchecked. One below CBIOS_FIRST_MODE_NUMBER is kept in CR41, but
// CbiosReadModeNumber will return the default in its place.
void CbiosWriteModeNumber(CBIOS_CONTEXT* context, UCHAR number) {
    CbiosWriteCR(context, CR_41_MODE_NUMBER, number);
}

// The kind decides which pointer is the key; the other non-null pointers receive the matching
// values. Nothing is written when the look-up fails, and a null key finds nothing.
ULONG CbiosLookupMode(CBIOS_CONTEXT* context, USHORT* vbeNumber, UCHAR* internalNumber, ULONG* rowIndex, ULONG kind) {
    const CBIOS_MODE_ENTRY* table = context->pModeTable;
    const ULONG count = table ? context->ulModeCount : 0;
    // The value count, one past the last row, stands for "not found" in the two searches below.
    ULONG row = count;
    switch (kind) {
        case CBIOS_LOOKUP_BY_VBE:
            for (ULONG i = 0; vbeNumber && i < count; ++i) {
                // The first match wins if a number occurs in more than one row.
                if (table[i].VbeMode == *vbeNumber) {
                    row = i;
                    break;
                }
            }
            if (row == count) {
                return 0;
            }
            if (internalNumber) {
                *internalNumber = table[row].ModeNumber;
            }
            break;
        case CBIOS_LOOKUP_BY_NUMBER:
            for (ULONG i = 0; internalNumber && i < count; ++i) {
                if (table[i].ModeNumber == *internalNumber) {
                    row = i;
                    break;
                }
            }
            if (row == count) {
                return 0;
            }
            if (vbeNumber) {
                *vbeNumber = table[row].VbeMode;
            }
            break;
        case CBIOS_LOOKUP_BY_ROW:
            // Here the row index is the input, so it must not be null and must lie inside the
            // table.
            if (!rowIndex || *rowIndex >= count) {
                return 0;
            }
            if (vbeNumber) {
                *vbeNumber = table[*rowIndex].VbeMode;
            }
            if (internalNumber) {
                *internalNumber = table[*rowIndex].ModeNumber;
            }
            return 1;
        default:
            return 0;
    }
    if (rowIndex) {
        *rowIndex = row;
    }
    return 1;
}

// Finds a timing by size and rate, where refresh 0 asks for the first row of that size. Say row 4
// is 1024 x 768 at 60 and row 5 the same size at 75: refresh 75 gives index 5, and refresh 0 gives
// index 4.
ULONG CbiosFindTiming(CBIOS_CONTEXT* context, ULONG width, ULONG height, ULONG refresh, ULONG* index) {
    const CBIOS_TIMING_ENTRY* table = context->pTimingTable;
    const ULONG count = table ? context->ulTimingCount : 0;
    bool first = true;
    for (ULONG j = 0; j < count; ++j) {
        if (table[j].Width != width || table[j].Height != height) {
            continue;
        }
        // The first row of the right size is stored at once. If the rate is not found, the
        // function returns 0 but the index still names that row; it stays unwritten only when no
        // row has the size.
        if (first) {
            first = false;
            if (index) {
                *index = j;
            }
            if (refresh == 0) {
                return 1;
            }
        }
        if (table[j].Refresh == refresh) {
            if (index) {
                *index = j;
            }
            return 1;
        }
    }
    return 0;
}

ULONG CbiosGetModeRefresh(CBIOS_CONTEXT* context, USHORT vbeNumber, ULONG cursor, UCHAR* refresh) {
    ULONG row = 0;
    if (!CbiosLookupMode(context, &vbeNumber, nullptr, &row, CBIOS_LOOKUP_BY_VBE)) {
        return 0;
    }
    const ULONG width = context->pModeTable[row].Width;
    const ULONG height = context->pModeTable[row].Height;
    ULONG first = 0;
    // Refresh 0 returns the start of the size's run of rows. Success also proves that the timing
    // table is present, so it is not checked again below.
    if (!CbiosFindTiming(context, width, height, 0, &first)) {
        return 0;
    }
    const CBIOS_TIMING_ENTRY* table = context->pTimingTable;
    // Walks row by row from the start of the run instead of jumping to the cursor, because any row
    // on the way may end the list. The table bound also stops a huge cursor.
    for (ULONG i = 0; i <= cursor && first + i < context->ulTimingCount; ++i) {
        const CBIOS_TIMING_ENTRY& t = table[first + i];
        const bool sameSize = t.Width == width && t.Height == height;
        if (sameSize && i == cursor) {
            if (refresh) {
                *refresh = t.Refresh;
            }
            return 1;
        }
        // A row of another size ends the list, and so does a row with any of its low four flag
        // bits set, though that row itself can still be returned. If the third row carries such a
        // flag, cursors 0 to 2 succeed and cursor 3 fails.
        if (!sameSize || (t.Flags & 0x0F) != 0) {
            return 0;
        }
    }
    return 0;
}

// ---------------------------------------------------------------- mode search

ULONG CbiosFindMode(CBIOS_CONTEXT* context, const CBIOS_REG_PACKET* packet, CBIOS_MODE_MATCH* out) {
    if (!out || !packet || !context->pModeTable) {
        return 0;
    }
    const ULONG width = packet->Ecx >> 16;
    const ULONG height = packet->Ecx & 0xFFFF;
    // Depth is in bits 16-23 of EDX. The rate in the low word plays no part in the search, and out
    // is written only on a match.
    const ULONG depth = (packet->Edx >> 16) & 0xFF;
    for (ULONG i = 0; i < context->ulModeCount; ++i) {
        const CBIOS_MODE_ENTRY& row = context->pModeTable[i];
        if (row.Width == width && row.Height == height && row.BitsPerPixel == depth) {
            out->VbeMode = row.VbeMode;
            out->ModeNumber = row.ModeNumber;
            out->RowIndex = i;
            return 1;
        }
    }
    return 0;
}

// ---------------------------------------------------------------- scan-line length (VBE 0x4F06)

namespace {

// The offset: CR13 its low byte, CR51 bits 4-6 its bits 8-10.
constexpr UCHAR kOffsetHighBits = 0x70;
// The complement of kOffsetHighBits: CR51 bits 0-3 and 7 are not part of the offset and must
// survive a write.
constexpr UCHAR kOffsetHighKeep = 0x8F;
// The widest pitch CbiosSetScanLine accepts, 1023 units of 8 bytes or 8184 bytes. The eleven
// offset bits could hold up to 0x7FF.
constexpr ULONG kMaxOffsetUnits = 0x3FF;
constexpr ULONG kOffsetUnitBytes = 8;
// Goes into AH, so a done answer of 0x004F becomes 0x024F.
constexpr ULONG kPitchTooLarge = 0x0200;
constexpr UCHAR kQuadPitchFlags = 3;  // a row whose flags equal 3 counts its lines at four times the pitch
constexpr UCHAR kPaletteFlags = 0x0A; // flags bits 1 and 3: the mode loads the default palette
// Entries 248 to 255 are not loaded and keep their colours.
constexpr ULONG kPaletteEntriesLoaded = 248;

// Returns null for a missing table or an index past its end. Callers must test for it; those here
// then leave the packet or the pitch as it was.
const CBIOS_MODE_ENTRY* Row(CBIOS_CONTEXT* context, ULONG rowIndex) {
    return context->pModeTable && rowIndex < context->ulModeCount ? &context->pModeTable[rowIndex] : nullptr;
}

ULONG DepthOf(const CBIOS_MODE_ENTRY& row) {
    // A 15-bit pixel occupies 16 bits of memory. Without this, 15 / 8 would count one byte per
    // pixel instead of two.
    return row.BitsPerPixel2 == 15 ? 16 : row.BitsPerPixel2;
}

// Offset d (8-byte units) into CR13 and CR51 bits 4-6. CR51 bit 6 belongs to the offset too: it is cleared with
// the others so that a narrower mode does not keep an earlier wide mode's high bit.
void WriteOffset(CBIOS_CONTEXT* context, ULONG d) {
    // An offset of 0x280 (5120 bytes) puts 0x80 in CR13 and 0x20 in CR51. CbiosGetScanLine shifts
    // the 0x20 back left by four to get 0x200 and adds the 0x80.
    CbiosWriteCR(context, CR_13_OFFSET, static_cast<UCHAR>(d & 0xFF));
    CbiosWriteReg(context, CBIOS_CLASS_CR, CR_51_EXTENDED_OFFSET, static_cast<UCHAR>((d >> 4) & kOffsetHighBits),
                  kOffsetHighKeep);
}

bool IsBackEndB(const CBIOS_CONTEXT* context) {
    // The back-end is recognised by its dispatcher, so this depends on pfnInt10 of back-end B
    // staying CbiosInt10_B.
    return context->ops.pfnInt10 == CbiosInt10_B;
}

} // namespace

void CbiosGetScanLine(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet, ULONG rowIndex) {
    const CBIOS_MODE_ENTRY* row = Row(context, rowIndex);
    if (!row) {
        return;
    }
    const ULONG d =
        CbiosReadCR(context, CR_13_OFFSET) + ((CbiosReadCR(context, CR_51_EXTENDED_OFFSET) & kOffsetHighBits) << 4);
    const ULONG bytes = (d * kOffsetUnitBytes) & 0xFFFF;
    const ULONG depth = DepthOf(*row);
    packet->Ebx = bytes;
    packet->Ecx = depth == 4 ? bytes * 2 : depth >= 8 ? bytes / (depth / 8) : 0;
    // Computed in 64 bits because 4096 MB in bytes no longer fits in a ULONG.
    const uint64_t memory = uint64_t{CbiosGetMemoryMB(context)} << 20;
    const uint64_t lineBytes = row->Flags == kQuadPitchFlags ? uint64_t{bytes} * 4 : bytes;
    // Number of lines that fit in video memory: 64 MB at 5120 bytes per line gives 13107. An
    // offset of zero answers 0 instead of dividing by it.
    packet->Edx = lineBytes ? static_cast<ULONG>(memory / lineBytes) : 0;
}

void CbiosSetScanLine(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet, ULONG rowIndex) {
    const CBIOS_MODE_ENTRY* row = Row(context, rowIndex);
    if (!row) {
        return;
    }
    const ULONG depth = DepthOf(*row);
    // CX holds pixels unless BL asks for bytes, in which case it is first converted to whole
    // pixels so that both requests share the path below.
    uint64_t pixels = packet->Ecx & 0xFFFF;
    if ((packet->Ebx & 0xFF) == CBIOS_SCAN_LINE_SET_BYTES) {
        pixels = depth == 4 ? pixels * 8 : depth >= 8 ? pixels / (depth / 8) : 0;
    }
    uint64_t bytes = pixels * depth / 8;
    // A pitch narrower than the mode's own line is raised to it, so a request of 0 sets the mode's
    // default pitch.
    if (bytes < row->BytesPerLine) {
        bytes = row->BytesPerLine;
    }
    // Rounds up to whole 8-byte units: 1361 bytes become 171 units, or 1368 bytes.
    const uint64_t d = (bytes + kOffsetUnitBytes - 1) / kOffsetUnitBytes;
    // At 32 bits per pixel, 2048 pixels need 8192 bytes or 1024 units, one too many. Only AH
    // changes then; the registers of the hardware and the rest of the packet stay as they were.
    if (d > kMaxOffsetUnits) {
        packet->Eax = (packet->Eax & ~0xFF00u) | kPitchTooLarge;
        return;
    }
    WriteOffset(context, static_cast<ULONG>(d));
    // Reads the offset back, so the caller learns the pitch really in use, which may be larger
    // than the one requested.
    CbiosGetScanLine(context, packet, rowIndex);
}

void CbiosGetMaxScanLine(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet, ULONG rowIndex) {
    const CBIOS_MODE_ENTRY* row = Row(context, rowIndex);
    // The height check protects the division below. On this path the packet is left unchanged.
    if (!row || row->Height == 0) {
        return;
    }
    // The size comes in units of 64 KB, with a separate reader for back-end B. It is held in 64
    // bits so that the multiplication by 65536 can't overflow.
    const uint64_t units = IsBackEndB(context) ? CbiosGetMemorySize64K_B(context) : CbiosGetMemorySize64K(context);
    const ULONG q = static_cast<ULONG>((units * 65536 / row->Height) & 0xFFFF);
    const ULONG limit = DepthOf(*row) * 1023;
    packet->Ebx = q >> 3;
    packet->Ecx = q < limit ? q : limit;
    packet->Edx = 0;
}

// ---------------------------------------------------------------- display-controller pitch and palette

namespace {
// The register writer is passed in because back-end B has its own; everything else is common to
// the back-ends.
void SetIgaPitchWith(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga,
                     void (*write)(CBIOS_CONTEXT*, UCHAR, UCHAR, UCHAR, UCHAR)) {
    const CBIOS_MODE_ENTRY* row = request ? Row(context, request->ModeRow) : nullptr;
    if (!row) {
        return;
    }
    const ULONG c = (row->BytesPerLine + kOffsetUnitBytes - 1) / kOffsetUnitBytes;
    // Both controllers are programmed through the same CR indexes, so controller 1's registers are
    // selected first. The row check above comes before this, so an early return can't leave them
    // selected.
    if (iga == 1) {
        CbiosSelectIga2Regs(context);
    }
    write(context, CBIOS_CLASS_CR, CR_13_OFFSET, static_cast<UCHAR>(c & 0xFF), 0);
    write(context, CBIOS_CLASS_CR, CR_51_EXTENDED_OFFSET, static_cast<UCHAR>((c >> 4) & kOffsetHighBits),
          kOffsetHighKeep);
    // Goes back to controller 1's counterpart, the normal selection, so that later CR accesses do
    // not land on the second controller.
    if (iga == 1) {
        CbiosSelectIga1Regs(context);
    }
}
} // namespace

void CbiosSetIgaPitch(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga) {
    SetIgaPitchWith(context, request, iga, CbiosWriteReg);
}

void CbiosSetIgaPitch_B(CBIOS_CONTEXT* context, const CBIOS_MODE_REQUEST* request, UCHAR iga) {
    SetIgaPitchWith(context, request, iga, CbiosWriteReg_B);
}

void CbiosLoadDefaultPalette(CBIOS_CONTEXT* context, ULONG rowIndex) {
    // The DAC mask is opened to 0xFF for every mode, even one that loads no palette, and is
    // written only if it differs.
    if (CbiosPortRead(context, CBIOS_PORT_DAC_MASK) != 0xFF) {
        CbiosPortWrite(context, CBIOS_PORT_DAC_MASK, 0xFF);
    }
    const CBIOS_MODE_ENTRY* row = Row(context, rowIndex);
    // Both flag bits must be set: 0x0A passes, while 0x02 or 0x08 alone does not.
    if (!row || (row->Flags & kPaletteFlags) != kPaletteFlags || !context->pPalette) {
        return;
    }
    for (ULONG i = 0; i < kPaletteEntriesLoaded; ++i) {
        // The palette holds three bytes per entry, so entry 10 starts at byte 30 and pPalette must
        // supply at least 744 bytes.
        const UCHAR* rgb = context->pPalette + 3 * i;
        CbiosWriteDac(context, static_cast<UCHAR>(i), rgb[0], rgb[1], rgb[2]);
    }
}

void CbiosClearScreen(CBIOS_CONTEXT*) {
    // The mode set's clear step: the memory is not cleared here.
}

// ---------------------------------------------------------------- small look-ups

ULONG CbiosTvSubstituteMode(CBIOS_CONTEXT* context, UCHAR internalNumber, UCHAR* substitute) {
    if (internalNumber < CBIOS_FIRST_MODE_NUMBER) {
        return 0;
    }
    ULONG row = 0;
    UCHAR number = internalNumber;
    if (!CbiosLookupMode(context, nullptr, &number, &row, CBIOS_LOOKUP_BY_NUMBER)) {
        return 0;
    }
    const CBIOS_MODE_ENTRY& mode = context->pModeTable[row];
    // A mode that fits within 1024 x 768 needs no substitute and answers 0 with *substitute
    // cleared. The earlier failure returns leave *substitute untouched.
    if (mode.Width <= 1024 && mode.Height <= 768) {
        if (substitute) {
            *substitute = 0;
        }
        return 0;
    }
    // The 1024 x 768 mode of the same depth.
    CBIOS_REG_PACKET query{};
    // Built in the packet layout that CbiosFindMode reads. A 1280 x 1024 mode at 32 bits thus
    // looks for 1024 x 768 at 32 bits.
    query.Ecx = 1024u << 16 | 768u;
    query.Edx = static_cast<ULONG>(mode.BitsPerPixel) << 16;
    CBIOS_MODE_MATCH match{};
    if ((mode.BitsPerPixel == 8 || mode.BitsPerPixel == 16 || mode.BitsPerPixel == 32) &&
        CbiosFindMode(context, &query, &match) && substitute) {
        *substitute = match.ModeNumber;
    }
    // Answers 1 for any mode that is too large, even if no substitute was found. *substitute is
    // then unwritten, so the caller should set it beforehand.
    return 1;
}

ULONG CbiosGetPortFormatClock(CBIOS_CONTEXT* context, ULONG port) {
    // Comparing the port with the number of HDMI records, instead of adding first, keeps a huge
    // port from wrapping past the check.
    if (port >= CBIOS_SINK_RECORDS - CBIOS_SINK_FIRST_HDMI_PORT || !context->pCeaTimingTable) {
        return 0;
    }
    const ULONG format = context->Sinks[CBIOS_SINK_FIRST_HDMI_PORT + port].Format;
    // Formats count from 1 and 0 has no table row, so it must be rejected before the subtraction
    // below; format 4 reads row 3.
    if (format == 0 || format > context->ulCeaCount) {
        return 0;
    }
    return context->pCeaTimingTable[format - 1].PixelClock;
}
