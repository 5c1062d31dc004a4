// Identifiers both deliverables use.
#pragma once

#include <cstdint>

// Pool tag of every miniport block ("Tz" in memory).
inline constexpr uint32_t ORX_POOL_TAG = 0x7A54;

// Child device ids: this prefix in the high 16 bits, the output code in the low 16 bits.
inline constexpr uint32_t ORX_CHILD_UID_PREFIX = 0x547A;
inline constexpr uint32_t MakeChildUid(uint32_t outputCode) {
    return ORX_CHILD_UID_PREFIX << 16 | (outputCode & 0xFFFF);
}

// Every check word of a command buffer's trailer starts at this seed; the miniport refuses a buffer whose
// words do not fold back to it.
inline constexpr uint32_t CMDBUF_CHECK_SEED = 0x5A7A4C3Bu;
