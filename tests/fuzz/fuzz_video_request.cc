// DxgkDdiDispatchIoRequest as a user process reaches it: the request goes through the graphics kernel by the
// buffered method (one system buffer of the larger of the two lengths holds the input and then the answer),
// with that process current and the previous mode user. An input is a run of requests from one fresh
// process, each with a code of the dispatcher's range (or any word), any source, and input and output of any
// length up to a limit; the input's bytes are the input's. The process then ends.
//
// Checked after every input: the live counts are back once the process has ended (what a request handed
// to the process went with it), and no request that succeeded answered more bytes than its output holds.
// What the adapter makes at the first request that needs it and keeps until it stops (the HDMI module state)
// is made before the counts are taken: it belongs to the adapter, not to an input.
#include <cstdio>
#include <cstdlib>

#include "platform/kernel/control.h"
#include "tests/fuzz/fuzz_rig.h"

namespace {

using orx_fuzz::Input;

constexpr plat::ProcessId kCaller = 0x700;
constexpr int kMostRequests = 6;
constexpr uint32_t kFirstCode = 0x230000; // the dispatcher's codes: 0x230000 .. 0x232FFC, a multiple of 4
constexpr uint32_t kCodeSpan = 0x3000;
constexpr ULONG kMostBytes = 0x2000;
constexpr size_t kCallerBytes = 0x10000;

struct Rig {
    orx_fuzz::GpuRig gpu;
    std::vector<uint8_t> memory;
    orx_fuzz::LiveCounts counts;
};

Rig& TheRig() {
    static Rig* rig = [] {
        Rig* r = new Rig;
        r->gpu.Start();
        r->memory.assign(kCallerBytes, 0);
        orx_fuzz::MakeKeptAdapterState(r->gpu);
        r->counts = orx_fuzz::TakeCounts();
        return r;
    }();
    return *rig;
}

// A length: small, a few dwords, or any up to the limit.
ULONG Length(Input& in) {
    const uint8_t kind = in.Byte();
    switch (kind % 4) {
        case 0:
            return 0;
        case 1:
            return (kind >> 2) % 8 * 4;
        case 2:
            return kind >> 2;
        default:
            return in.Word() % (kMostBytes + 1);
    }
}

void OneRequest(Rig& rig, Input& in) {
    const uint8_t c = in.Byte();
    const ULONG code = c == 0xFF ? in.Word() : kFirstCode + (in.Word() % kCodeSpan & ~3u);
    const ULONG source = c % 3;
    const ULONG inputLength = Length(in);
    const ULONG outputLength = Length(in);
    std::vector<uint8_t> input = in.Bytes(inputLength);
    input.resize(inputLength, 0);
    const plat::dxgk::GpuScheduler::IoAnswer answer =
        rig.gpu.Gpu().IoRequest(kCaller, source, code, input.data(), inputLength, outputLength);
    if (answer.information > outputLength && answer.requestStatus == 0) {
        std::fprintf(stderr, "video_request: request 0x%06X answered %zu bytes into an output of %u\n",
                     static_cast<unsigned>(code), static_cast<size_t>(answer.information),
                     static_cast<unsigned>(outputLength));
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Rig& rig = TheRig();
    Input in(data, size);
    std::fill(rig.memory.begin(), rig.memory.end(), 0);
    plat::CreateProcess(kCaller);
    plat::AddUserRange(kCaller, rig.memory.data(), rig.memory.size());
    for (int i = 0; i < kMostRequests && in.Left() > 0; ++i)
        OneRequest(rig, in);
    plat::DestroyProcess(kCaller);
    orx_fuzz::ClearLogs(rig.gpu.Gpu());
    orx_fuzz::ExpectCounts(rig.counts, "video_request", "after the caller ended");
    return 0;
}
