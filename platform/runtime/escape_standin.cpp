/*
 * Answers a driver's escape calls from one static state: a shared counter and a page of 16-byte
 * fence slots. EscapeCb copies the request out, lets Answer act on it, copies it back and logs the
 * call. The accessors let a test read or set slot values, inject failures and inspect the log.
 * State persists between calls until ResetEscapeStandIn clears it.
 */
#include "platform/runtime/escape_standin.h"

#include <array>
#include <cstring>

#include "shared/escape_records.h"

namespace plat::runtime {

namespace {

struct EscapeStandinState {
    EscapeConfig config;
    std::vector<EscapeCall> calls;
    alignas(16) std::array<uint8_t, kFencePageBytes> page{};
    std::array<uint8_t, kFenceSlots> inUse{};
    uint32_t counter = 0;
};

EscapeStandinState& Standin() {
    static EscapeStandinState state;
    return state;
}

// The value is the last word of a 16-byte slot, so slot 3 is at byte 3 * 16 + 12 = 60. There is no
// range check; callers must make sure that slot is below kFenceSlots.
uint32_t* ValueWord(uint32_t slot) {
    return reinterpret_cast<uint32_t*>(Standin().page.data() + 16 * slot + 12);
}

HRESULT Answer(ESCAPE_FENCE_REQUEST& r) {
    EscapeStandinState& s = Standin();
    if (r.Code == FENCE_ESCAPE_COUNTER) {
        if (r.Operation == FENCE_COUNTER_READ)
            r.Result = s.counter;
        else if (r.Operation == FENCE_COUNTER_INCREMENT)
            ++s.counter;
        else if (r.Operation == FENCE_COUNTER_DECREMENT && s.counter != 0)
            --s.counter;
        return S_OK;
    }
    if (r.Code != FENCE_ESCAPE_PAGE)
        return E_INVALIDARG;
    switch (r.Operation) {
        case FENCE_PAGE_MAP:
            r.Result = s.config.mapAnswersZero ? 0 : reinterpret_cast<uintptr_t>(s.page.data());
            return S_OK;
        case FENCE_SLOT_ALLOCATE:
            // A forced answer neither marks a slot as used nor clears it.
            if (s.config.overrideSlot) {
                r.Result = s.config.slotAnswer;
                return S_OK;
            }
            // Takes the lowest free slot and zeroes it, so a reused slot does not show its
            // previous owner's value. When none is free, Result stays unchanged.
            for (uint32_t i = kFirstFreeFenceSlot; i < kFenceSlots; ++i) {
                if (!s.inUse[i]) {
                    s.inUse[i] = 1;
                    std::memset(s.page.data() + 16 * i, 0, 16);
                    r.Result = i;
                    return S_OK;
                }
            }
            return kNoFreeFenceSlot;
        case FENCE_SLOT_FREE:
            if (r.Argument < kFenceSlots)
                s.inUse[r.Argument] = 0;
            return S_OK;
        default:
            return E_INVALIDARG;
    }
}

} // namespace

void ResetEscapeStandIn() {
    EscapeStandinState& s = Standin();
    s.config = EscapeConfig{};
    s.calls.clear();
    s.page.fill(0);
    s.inUse.fill(0);
    s.counter = 0;
}

EscapeConfig& EscapeStandInConfig() {
    return Standin().config;
}

const std::vector<EscapeCall>& EscapeCalls() {
    return Standin().calls;
}

// Drops only the log; slots, counter and configuration carry on.
void ClearEscapeCalls() {
    Standin().calls.clear();
}

uint8_t* FencePageBase() {
    return Standin().page.data();
}

uint32_t FenceSlotValue(uint32_t slot) {
    return slot < kFenceSlots ? *ValueWord(slot) : 0;
}

void SetFenceSlotValue(uint32_t slot, uint32_t value) {
    if (slot < kFenceSlots)
        *ValueWord(slot) = value;
}

uint32_t SharedEscapeCounter() {
    return Standin().counter;
}

bool FenceSlotInUse(uint32_t slot) {
    return slot < kFenceSlots && Standin().inUse[slot] != 0;
}

HRESULT APIENTRY EscapeCb(void* hAdapter, void* arguments) {
    EscapeStandinState& s = Standin();
    auto* escape = static_cast<D3DDDICB_ESCAPE*>(arguments);
    EscapeCall call{hAdapter, escape ? escape->PrivateDriverDataSize : 0, 0, 0, 0, 0, S_OK};
    if (!escape)
        call.status = E_INVALIDARG;
    if (escape && escape->PrivateDriverDataSize == sizeof(ESCAPE_FENCE_REQUEST) && escape->pPrivateDriverData) {
        ESCAPE_FENCE_REQUEST request;
        std::memcpy(&request, escape->pPrivateDriverData, sizeof request);
        call.code = request.Code;
        call.operation = request.Operation;
        call.argument = request.Argument;
        // A configured failure skips Answer, so neither the state nor the driver's buffer changes,
        // yet the request is still logged.
        if (s.config.failStatus == S_OK) {
            call.status = Answer(request);
            std::memcpy(escape->pPrivateDriverData, &request, sizeof request);
        }
        call.result = request.Result;
    }
    if (escape && s.config.failStatus != S_OK)
        call.status = s.config.failStatus;
    // Any other size: success with nothing done, as the miniport answers.
    s.calls.push_back(call);
    return call.status;
}

} // namespace plat::runtime
