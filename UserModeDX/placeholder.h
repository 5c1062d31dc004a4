// The user-mode driver's placeholders: functions that later modules build. Each is defined once, in the
// pending.cpp of the folder that will provide it, declared in that folder's interface header, and marked
// with TAVRUNE_PLACEHOLDER. When its module builds the real function, the placeholder leaves pending.cpp, and a
// pending.cpp left empty goes. One remains: DirectCmdBufOps (hal/pending.cpp), the direct-hardware submission.
//
// Every placeholder notes its call (NotePlaceholderCall: name and arguments) and answers by the kind of its
// result:
//   HRESULT (device functions, allocation calls)    E_NOTIMPL            PLACEHOLDER_HRESULT
//   the driver's internal results (0, 1, 3, 4, 5)   HAL_NOT_AVAILABLE    PLACEHOLDER_RESULT
//   a pointer                                       null
//   a count, a size, a word read                    0
//   nothing (handlers, notifications)               does nothing
// A placeholder whose callers already handle a documented failure of that function answers that failure
// instead, and its comment says which; a device function that reached a placeholder answers E_NOTIMPL
// (TakePlaceholderMark).
#pragma once

#include "platform/runtime/hresult.h"
#include "shared/placeholder_calls.h"

#define TAVRUNE_PLACEHOLDER ORX_PLACEHOLDER_FUNCTION

inline constexpr HRESULT PLACEHOLDER_HRESULT = E_NOTIMPL;
inline constexpr uint32_t PLACEHOLDER_RESULT = 5; // HAL_NOT_AVAILABLE: the operation is not available
