// Mode and timing look-ups. The tables belong to the back-end (or were built from the video ROM); nothing here
// changes them.
#include "miniport/cbios/cbios_modes.h"

#include "miniport/cbios/cbios_registers.h"

void CbiosReadModeNumber(CBIOS_CONTEXT* context, UCHAR* number) {
    const UCHAR value = CbiosReadCR(context, CBIOS_MODE_NUMBER_REGISTER);
    *number = value < CBIOS_FIRST_MODE_NUMBER ? CBIOS_DEFAULT_MODE_NUMBER : value;
}

void CbiosWriteModeNumber(CBIOS_CONTEXT* context, UCHAR number) {
    CbiosWriteCR(context, CBIOS_MODE_NUMBER_REGISTER, number);
}

ULONG CbiosLookupMode(CBIOS_CONTEXT* context, USHORT* vbeNumber, UCHAR* internalNumber, ULONG* rowIndex, ULONG kind) {
    const CBIOS_MODE_ENTRY* table = context->pModeTable;
    const ULONG count = table ? context->ulModeCount : 0;
    ULONG row = count;
    switch (kind) {
        case CBIOS_LOOKUP_BY_VBE:
            for (ULONG i = 0; vbeNumber && i < count; ++i) {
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

ULONG CbiosFindTiming(CBIOS_CONTEXT* context, ULONG width, ULONG height, ULONG refresh, ULONG* index) {
    const CBIOS_TIMING_ENTRY* table = context->pTimingTable;
    const ULONG count = table ? context->ulTimingCount : 0;
    bool first = true;
    for (ULONG j = 0; j < count; ++j) {
        if (table[j].Width != width || table[j].Height != height) {
            continue;
        }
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
    if (!CbiosFindTiming(context, width, height, 0, &first)) {
        return 0;
    }
    const CBIOS_TIMING_ENTRY* table = context->pTimingTable;
    for (ULONG i = 0; i <= cursor && first + i < context->ulTimingCount; ++i) {
        const CBIOS_TIMING_ENTRY& t = table[first + i];
        const bool sameSize = t.Width == width && t.Height == height;
        if (sameSize && i == cursor) {
            if (refresh) {
                *refresh = t.Refresh;
            }
            return 1;
        }
        if (!sameSize || (t.Flags & 0x0F) != 0) {
            return 0;
        }
    }
    return 0;
}
