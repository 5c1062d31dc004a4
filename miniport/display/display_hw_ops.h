// The per-view table of display hardware operations. Each slot takes the view first.
#pragma once

#include <cstddef>

#include "platform/kernel/nt_types.h"

struct VIEW_EXTENSION;
struct USER_APERTURE_REQUEST;

inline constexpr int DISPLAY_HW_OPS_SLOTS = 60;

// Slots are typed and named as the display services fill them; the ones the miniport core reaches by name
// are declared here, the rest of the 60 are kept in order as untyped entries until their operations exist.
struct DISPLAY_HW_OPS {
    void* Slot[DISPLAY_HW_OPS_SLOTS];
};
static_assert(sizeof(DISPLAY_HW_OPS) == DISPLAY_HW_OPS_SLOTS * sizeof(void*));
