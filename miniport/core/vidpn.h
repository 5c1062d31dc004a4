// VidPN support of the miniport core: the cached mode table and its format translation, the bandwidth filter of
// offered modes, and the steps of a commit (the mode of one source programmed and set).
#pragma once

#include "miniport/core/adapter_context.h"
#include "platform/dxgk/video.h"
#include "platform/dxgk/vidpn.h"

// Format and pixel-value access of a mode record's colour description; {D3DDDIFMT_UNKNOWN, uninitialised}
// for a description the table does not know.
struct MODE_FORMAT {
    D3DDDIFORMAT Format;
    D3DKMDT_PIXEL_VALUE_ACCESS_MODE Access;
};
MODE_FORMAT TranslateModeFormat(const VIDEO_MODE_INFORMATION& mode);

// The adapter's video modes as the video-request dispatcher reports them, fetched once and kept for the adapter's
// lifetime (freed at stop).
NTSTATUS QueryVideoModeTable(VIEW_EXTENSION* view, const VIDEO_MODE_INFORMATION** table, ULONG* count);

// TRUE when `mode` on `deviceBit` (next to `secondMode` on `secondDevice`, when given) passes the memory
// bandwidth check, or when the check is switched off by VKTDW_DisableBandwidthChecking.
BOOLEAN FilterModesByBandwidth(VIEW_EXTENSION* view, ULONG deviceBit, const VIDEO_MODE_INFORMATION* mode,
                               ULONG secondDevice, const VIDEO_MODE_INFORMATION* secondMode);

// The index of the first table entry that matches a pinned source mode's size and format and a target mode's
// refresh and scan-line ordering, or -1.
LONG MatchVideoMode(const VIDEO_MODE_INFORMATION* table, ULONG count, const D3DKMDT_VIDPN_SOURCE_MODE& source,
                    const D3DKMDT_VIDPN_TARGET_MODE* target);

// Programs the committed mode of `sourceIndex` onto its devices; `views` is the adapter's view pair.
NTSTATUS ProgramSourceMode(VIEW_EXTENSION* views, ULONG sourceIndex);
// Sets mode table entry `modeIndex` on `view` through the set-current-mode request; the request's own result.
NTSTATUS CommitSourceMode(VIEW_EXTENSION* views, VIEW_EXTENSION* view, ULONG modeIndex, ULONG sourceIndex);
