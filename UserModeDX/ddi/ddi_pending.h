// The record the placeholders of ddi_pending.cpp keep: each handler the device functions reach before its
// module is built notes its name and arguments and marks the device function to answer E_NOTIMPL.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/runtime/hresult.h"

inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);

struct DDI_PENDING_CALL {
    std::string Name;
    std::vector<uintptr_t> Arguments; // as the placeholder received them, fields of records spread out
};

// Notes a call and marks the device function that runs it.
void NoteDdiPendingCall(const char* name, std::vector<uintptr_t> arguments);
// True once after a placeholder ran; clears the mark.
bool TakeDdiPendingMark();
// What a device function answers: E_NOTIMPL when a placeholder ran during it, else its own result.
HRESULT DdiSlotResult(HRESULT result);

const std::vector<DDI_PENDING_CALL>& DdiPendingCalls();
void ResetDdiPendingCalls();
