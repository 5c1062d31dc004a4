// A started adapter and user processes with buffers of their own, for sending escapes as the graphics kernel
// does.
#pragma once

#include <array>
#include <cstring>
#include <vector>

#include "miniport/core/escapes.h"
#include "platform/dxgk/escape_service.h"
#include "start_rig.h"

namespace orx_test {

// Builds the setting the escape tests share: one started adapter, two user processes, and small
// buffers registered as the user memory of one process or the other. SetUp must have run before
// the helpers are used, since they reach the adapter through adapter_. A test fills a request with
// Request or calls Fence directly, and Send passes the record to the driver's escape entry under a
// chosen process id.
inline constexpr plat::ProcessId kEscapeCaller = 0x100;
inline constexpr plat::ProcessId kOtherCaller = 0x200;

class EscapeRig : public StartRig {
public:
    void SetUp() override {
        StartRig::SetUp();
        adapter_ = &AddAdapter(0x8E10); // chip type 0x8E00, family 9
        ASSERT_EQ(Start(*adapter_), STATUS_SUCCESS);
        plat::CreateProcess(kEscapeCaller);
        plat::CreateProcess(kOtherCaller);
        // Each buffer is registered for one process only, so a request that names the other
        // process's buffer can be refused.
        plat::AddUserRange(kEscapeCaller, input_.data(), input_.size());
        plat::AddUserRange(kEscapeCaller, output_.data(), output_.size());
        plat::AddUserRange(kOtherCaller, otherBuffer_.data(), otherBuffer_.size());
        output_.fill(0xCC);
    }

    VIEW_EXTENSION* View() { return adapter_->View(0); }
    HW_DEVICE_EXTENSION* Hw() { return adapter_->Hw(); }

    // The record's own size is passed along, and the driver tells the two kinds of record apart by
    // it.
    NTSTATUS Send(ESCAPE_REQUEST& request, plat::ProcessId caller = kEscapeCaller) {
        return plat::dxgk::Escape(DxgkDdiEscape, adapter_->context, caller, &request, sizeof request);
    }
    NTSTATUS Send(ESCAPE_FENCE_REQUEST& request, plat::ProcessId caller = kEscapeCaller) {
        return plat::dxgk::Escape(DxgkDdiEscape, adapter_->context, caller, &request, sizeof request);
    }
    // A fence request; its result, or ~0 when it failed.
    uintptr_t Fence(uint32_t code, uint32_t operation, uint32_t argument = 0, plat::ProcessId caller = kEscapeCaller,
                    NTSTATUS* status = nullptr) {
        ESCAPE_FENCE_REQUEST r{code, operation, argument, 0};
        NTSTATUS s = Send(r, caller);
        if (status)
            *status = s;
        return NT_SUCCESS(s) ? r.Result : ~uintptr_t(0);
    }

    // A sub-command request over the caller's buffers: the input dwords, and the lengths.
    ESCAPE_REQUEST Request(const std::vector<uint32_t>& words, uint32_t inBytes, uint32_t outBytes,
                           uint32_t code = ESCAPE_CODE_SUBCOMMAND) {
        // Clears what an earlier request left behind. The words must fit the 64 bytes, so 16 at
        // most; inBytes is independent of them and may announce fewer.
        std::memset(input_.data(), 0, input_.size());
        std::memcpy(input_.data(), words.data(), words.size() * 4);
        // The status block starts as a non-null dummy, so that a test can see it cleared.
        return ESCAPE_REQUEST{code, reinterpret_cast<void*>(0x1234), input_.data(), inBytes, output_.data(), outBytes};
    }
    uint32_t InputWord(int index) const {
        uint32_t v;
        std::memcpy(&v, input_.data() + index * 4, 4);
        return v;
    }

    TestAdapter* adapter_ = nullptr;
    // 64 bytes exactly: a length of 65 already runs past the registered range.
    alignas(8) std::array<uint8_t, 64> input_{};
    alignas(8) std::array<uint8_t, 64> output_{};
    alignas(8) std::array<uint8_t, 64> otherBuffer_{};
};

} // namespace orx_test
