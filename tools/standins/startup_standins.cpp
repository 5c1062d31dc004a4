// Start-up stand-ins of the end-to-end chain, in one place. Two neighbours of the adapter start are not built
// yet, and without them a start finds no video memory and fails:
//   - the emulated BIOS's adapter-information call (INT 10h OEM function 0x0000): answered with what the
//     adapter model's board carries, 64 MB of video memory and a CRT output, firmware version 1.0.0.0;
//   - the display services' mode-list build: answered "built" with no modes, so that the start lays out the
//     video memory.
// They replace the weak placeholders only in programs that link the miniport statically and name this file
// (the end-to-end tests and program); the loadable module keeps its placeholders. When the BIOS layer and the
// display services build these functions, this file goes.
#include "miniport/cbios/cbios_services.h"
#include "miniport/display/display_services.h"

void CbiosGetAdapterInfo(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    (void)context;
    if (!packet)
        return;
    packet->Eax = CBIOS_SUCCESS;
    packet->Ebx = 0x01000000;
    packet->Esi = 0x0001u << 16 | 0x0400u; // devices: CRT; memory: 0x400 units of 64 KB
}

ULONG BuildModeList(VIEW_EXTENSION* view) {
    (void)view;
    return 0;
}
