// The miniport's placeholders: functions that later modules build. Each is defined once, in the pending.cpp
// of the folder that will provide it, declared in that folder's interface header, and marked with
// ORLIVEX_PLACEHOLDER. When its module builds the real function, the placeholder leaves pending.cpp, and a
// pending.cpp left empty goes. None remains in the miniport today; the convention stays for the next one.
//
// Every placeholder notes its call (NotePlaceholderCall) and answers by the kind of its result:
//   NTSTATUS (entry points, kernel services)        STATUS_NOT_IMPLEMENTED
//   a video-request status (Win32 code), and the    ERROR_INVALID_FUNCTION
//   status of a display operation or start-up step
//   BOOLEAN                                         FALSE
//   a BIOS call (the packet's EAX)                  0
//   a pointer                                       null
//   a count, a size, a word read                    0
//   nothing                                         does nothing
// A placeholder whose callers already handle a documented failure of that function answers that failure
// instead (for example 0xFFFFFFFF for a clock that cannot be read), and its comment says which.
#pragma once

#include "platform/kernel/ntddk.h"
#include "shared/placeholder_calls.h"

#define ORLIVEX_PLACEHOLDER ORX_PLACEHOLDER_FUNCTION
