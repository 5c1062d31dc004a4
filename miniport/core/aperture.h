// The aperture page map the driver keeps for its own GART table (or the software aperture of the simulated
// engine and of simulator mode), and the user aperture regions the display services hand out. The operations
// themselves are declared with the kernel services (kernel_services.h); this header holds their records.
#pragma once

#include "platform/kernel/ntddk.h"
#include "shared/registers.h"

// One region of user aperture pages (paged pool, tag APERTURE_POOL_TAG): its pages in the aperture, the
// mappings made for the requester, and the MDL of the system pages behind it.
struct USER_APERTURE_REGION {
    ULONG FirstPage;
    ULONG PageCount;
    PVOID KernelMapping;
    PVOID UserMapping;
    ULONGLONG ApertureOffset;
    PMDL Mdl;
    USER_APERTURE_REGION* Next;
    USER_APERTURE_REGION* Previous;
    HANDLE OwnerProcess; // the process the user mapping lives in (null for a kernel-only region)
};

// The page map of the aperture. FreePageCount + UsedPageCount = PageCount at all times.
struct APERTURE_STATE {
    ULONG* PageInUse;   // per page: 0 free, 1 mapped
    ULONG* PageShadow;  // per page: the entry as set up; released at stop
    ULONG* GartEntries; // kernel mapping of the GART table
    ULONG FreePageCount;
    ULONG PageCount;
    ULONG UsedPageCount;
    USER_APERTURE_REGION* UserRegionList;
};

inline constexpr ULONG APERTURE_POOL_TAG = 0x7A54;
inline constexpr ULONG APERTURE_PAGE_BYTES = 4096;

// GART table entries: the driver-GART format keeps the frame number, the software format shifts it by 4 and
// marks the entry valid.
inline constexpr ULONG GART_ENTRY_FREE = 0x80000000;
inline constexpr ULONG GART_ENTRY_FRAME_MASK = 0x3FFFFFFF;
inline constexpr ULONG GART_PARTNER_FRAME_MASK = 0xFFFFF;
inline constexpr ULONG SOFTWARE_ENTRY_FREE = 0;
inline constexpr ULONG SOFTWARE_ENTRY_VALID = 4;
inline constexpr ULONG SOFTWARE_ENTRY_MASK = 0xFFFFFF;
constexpr ULONG SoftwareApertureEntry(ULONG frame) {
    return ((frame << 4) & SOFTWARE_ENTRY_MASK) | SOFTWARE_ENTRY_VALID;
}

// The GART base register and its words: the control bits, and the word written when no page is mapped.
inline constexpr ULONG GART_CONTROL_ENABLE = S_008540_ENABLE(1);
inline constexpr ULONG GART_CONTROL_LARGE_TABLE = S_008540_LARGE_TABLE(1);
inline constexpr ULONG GART_LARGE_TABLE_BYTES = 0x80000;
inline constexpr ULONG GART_BASE_IDLE = 0x24;

// The owner word of a kernel-only user region, and the cookie a live region's request carries.
inline constexpr ULONG USER_APERTURE_KERNEL_OWNER = 0xDEADBEEF;
inline constexpr ULONG USER_APERTURE_COOKIE = 0x12345678;

// Modes of AllocateUserAperturePages.
inline constexpr ULONG USER_APERTURE_KERNEL_ONLY = 0;
inline constexpr ULONG USER_APERTURE_KERNEL_AND_USER = 1;

// The system-memory window: 1024 aperture pages when the machine has more than 256 MB, else 256; the
// contiguous block of chips without a driver GART.
inline constexpr ULONG SYSTEM_WINDOW_LARGE_PAGES = 1024;
inline constexpr ULONG SYSTEM_WINDOW_SMALL_PAGES = 256;
inline constexpr ULONGLONG SYSTEM_WINDOW_LARGE_MEMORY = 256ull << 20;
inline constexpr ULONG SYSTEM_WINDOW_CONTIGUOUS_BYTES = 0x400000;

struct VIEW_EXTENSION;
// Releases what the aperture holds at stop: every user region with its mappings and pages, the system-memory
// window, both page arrays and the GART table mapping.
void ReleaseAperture(VIEW_EXTENSION* view);
