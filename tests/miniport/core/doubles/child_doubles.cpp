/*
 * Supplies scripted replies for child-device BIOS calls and records what callers ask for. The
 * fakes and ReadChildEdid share the single ChildDoubles object, so a test sets replies there and
 * reads the logged calls back. The BIOS fakes are reached through the ops table, which
 * InstallBiosOps must fill first.
 */
#include "child_doubles.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace orx_test {
namespace {

ULONG FakeDetect(CBIOS_CONTEXT*, ULONG deviceBit) {
    Children().detectCalls.push_back(deviceBit);
    auto it = Children().detect.find(deviceBit);
    // A bit with no scripted entry yields 0, and find keeps the lookup from adding one.
    return it == Children().detect.end() ? 0 : it->second;
}

USHORT FakeSense(CBIOS_CONTEXT*, ULONG flags) {
    Children().senseCalls.push_back(flags);
    return Children().senseMask;
}

ULONG FakeReadEdid(CBIOS_CONTEXT*, CBIOS_EDID_REQUEST* request) {
    Children().readEdidBuses.push_back(request->Bus);
    Children().readEdidLengths.push_back(request->Length);
    return Children().readEdidResult;
}

ULONG FakeI2CWrite(CBIOS_CONTEXT*, CBIOS_I2C_REQUEST* request) {
    // The payload is copied into the record, so it stays readable after the caller's buffer is
    // gone.
    Children().i2cWrites.push_back({request->Bus, request->Slave, request->Offset,
                                    std::vector<uint8_t>(request->Data, request->Data + request->Length),
                                    request->Length, request->Flags});
    return Children().i2cResult;
}

ULONG FakeI2CRead(CBIOS_CONTEXT*, CBIOS_I2C_REQUEST* request) {
    Children().i2cReads.push_back({request->Bus, request->Slave, request->Offset, {}, request->Length, request->Flags});
    const auto& reply = Children().i2cReply;
    // Copies the shorter of the two sizes: a 4-byte reply to an 8-byte read leaves the last 4
    // bytes untouched.
    std::memcpy(request->Data, reply.data(), std::min<size_t>(reply.size(), request->Length));
    return Children().i2cResult;
}

} // namespace

ChildDoubles& Children() {
    static ChildDoubles d;
    return d;
}

CBIOS_CONTEXT* BiosContext() {
    static std::unique_ptr<CBIOS_CONTEXT> context = [] {
        auto c = std::make_unique<CBIOS_CONTEXT>();
        std::memset(c.get(), 0, sizeof(CBIOS_CONTEXT));
        return c;
    }();
    return context.get();
}

// hasDetect and hasSense are sampled here only, so call this again after changing either.
void InstallBiosOps() {
    CBIOS_OPS& ops = BiosContext()->ops;
    ops.pfnDetectDevice = Children().hasDetect ? FakeDetect : nullptr;
    ops.pfnSenseDevice = Children().hasSense ? FakeSense : nullptr;
    ops.pfnReadEdid = FakeReadEdid;
    ops.pfnI2CRead = FakeI2CRead;
    ops.pfnI2CWrite = FakeI2CWrite;
}

void ResetChildDoubles() {
    // Defaults must be restored before installing, because the install reads the flags. Other
    // context fields keep their values.
    Children() = ChildDoubles{};
    InstallBiosOps();
}

} // namespace orx_test

using orx_test::Children;

ULONG ReadChildEdid(VIEW_EXTENSION*, const CHILD_EDID_REQUEST* request, CHILD_EDID_RESULT* result, UCHAR* descriptor,
                    ULONG* length, ULONG_PTR) {
    auto& d = Children();
    d.childEdidRequests.push_back(*request);
    // This status returns before any output is written, though the request is already logged.
    if (d.childEdidResult == 123)
        return 123;
    result->Kind = d.childEdidKind;
    const size_t n = std::min<size_t>(d.childEdid.size(), sizeof result->Descriptor);
    std::memcpy(descriptor, d.childEdid.data(), n);
    *length = static_cast<ULONG>(n);
    return d.childEdidResult;
}
