// The cases of the video-request dispatcher that live in their own files: the memory, aperture and sharing
// requests and the companion services. Internal to the display services.
#pragma once

#include <cstring>

#include "miniport/core/kernel_services.h"
#include "miniport/display/display_services.h"

// A private request's buffers as dwords: only what the lengths cover is ever read or written.
struct PrivateRequest {
    VIEW_EXTENSION* view;
    HW_DEVICE_EXTENSION* hw;
    VIDEO_REQUEST_PACKET* packet;
    ULONG information = 0;

    bool InAtLeast(ULONG n) const { return packet->InputBuffer && packet->InputBufferLength >= n; }
    bool OutAtLeast(ULONG n) const { return packet->OutputBuffer && packet->OutputBufferLength >= n; }
    ULONG In(ULONG i) const {
        ULONG v;
        std::memcpy(&v, static_cast<const UCHAR*>(packet->InputBuffer) + 4 * i, 4);
        return v;
    }
    void Out(ULONG i, ULONG v) const { std::memcpy(static_cast<UCHAR*>(packet->OutputBuffer) + 4 * i, &v, 4); }
    void Out16(ULONG i, USHORT v) const { std::memcpy(static_cast<UCHAR*>(packet->OutputBuffer) + 2 * i, &v, 2); }
};

// One request under way: the view it came to, its packet, and the status it will report.
struct VideoRequest {
    VIEW_EXTENSION* view;
    VIDEO_REQUEST_PACKET* packet;
    ULONG status;
};

// Sets the status and the Information of the request.
void RequestFinish(VideoRequest& r, ULONG status, ULONG_PTR information);
void RequestSetInformation(VideoRequest& r, ULONG_PTR information);
// Input dword `index`, or 0 when the input does not hold it.
ULONG RequestInDword(const VideoRequest& r, ULONG index);

// Memory, aperture and sharing requests.
void AgpMemoryAllocate(VideoRequest& r);         // 0x2325C0
void AgpMemoryFree(VideoRequest& r);             // 0x2325C4
void ContiguousMemoryAllocate(VideoRequest& r);  // 0x232620
void ContiguousMemoryFree(VideoRequest& r);      // 0x232624
void SimulatorLink(VideoRequest& r);             // 0x23262C
void ApertureMapUserPages(VideoRequest& r);      // 0x232654
void ApertureUnmapUserPages(VideoRequest& r);    // 0x232658
void MapPhysicalRangeToProcess(VideoRequest& r); // 0x232660
void SharedSectionCreate(VideoRequest& r);       // 0x2326DC
void SharedSectionClose(VideoRequest& r);        // 0x2326E0
void IoSpaceMap(VideoRequest& r);                // 0x2327E0
void MultiGApertureShare(VideoRequest& r);       // 0x232C0C
// Companion services (0x23207C).
void CompanionServicesRequest(VideoRequest& r);

// The adapter's record of what the requests handed out (HW_DEVICE_EXTENSION::HandedOut): an entry of the
// calling process, or null; adding answers FALSE when the record is full.
HANDED_OUT_OBJECT* FindHandedOut(HW_DEVICE_EXTENSION* hw, HANDED_OUT_KIND kind, ULONG_PTR word0);
BOOLEAN AddHandedOut(HW_DEVICE_EXTENSION* hw, HANDED_OUT_KIND kind, ULONG_PTR word0, ULONG_PTR word1, ULONG_PTR word2,
                     ULONG size);
void DropHandedOut(HANDED_OUT_OBJECT* entry);
