// DxgkDdiQueryAdapterInfo as the graphics kernel calls it: for the runtime's adapter-information callback
// (the user-mode driver's private adapter data, whose output size the process chooses), for the driver
// capabilities and for the segments. An input is a run of queries, each of any type with an input and an
// output of any size; both are buffers of exactly that size (so a read or write past them is reported), or
// null. A segment query is made as the graphics kernel makes it: a count call, then, when the input asks,
// the call with an array of as many descriptors as the count answered.
//
// Checked after every input: the live counts are back, and once the start's segment query is repeated the
// private adapter data and the capabilities answer what they answered after the start.
#include <cstdio>
#include <cstdlib>

#include "platform/dxgk/adapter_records.h"
#include "platform/kernel/control.h"
#include "shared/adapter_info.h"
#include "tests/fuzz/fuzz_rig.h"

namespace {

using orx_fuzz::Input;

constexpr int kMostQueries = 6;
constexpr ULONG kMostBytes = 0x400;
constexpr ULONG kMostDescriptors = 8;
constexpr uint64_t kAgpApertureBytes = 0x1000000;

struct Rig {
    orx_fuzz::GpuRig gpu;
    orx_fuzz::LiveCounts counts;
    std::vector<uint8_t> adapterInfo;
    std::vector<uint8_t> caps;
};

NTSTATUS Query(Rig& rig, DXGK_QUERYADAPTERINFOTYPE type, void* input, ULONG inputSize, void* output, ULONG outputSize) {
    DXGKARG_QUERYADAPTERINFO q{type, input, inputSize, output, outputSize};
    return rig.gpu.Gpu().Table().DxgkDdiQueryAdapterInfo(rig.gpu.Gpu().Adapter(), &q);
}

// The segment query of the adapter start (count, then describe), which fixes the view's segment ids again.
void RepeatStartSegmentQuery(Rig& rig) {
    DXGK_QUERYSEGMENTIN in{};
    in.AgpApertureSize.QuadPart = static_cast<LONGLONG>(kAgpApertureBytes);
    DXGK_QUERYSEGMENTOUT out{};
    NTSTATUS s = Query(rig, DXGKQAITYPE_QUERYSEGMENT, &in, sizeof in, &out, sizeof out);
    std::vector<DXGK_SEGMENTDESCRIPTOR> segments(out.NbSegment <= kMostDescriptors ? out.NbSegment : 0);
    out.pSegmentDescriptor = segments.data();
    if (s == STATUS_SUCCESS && !segments.empty())
        s = Query(rig, DXGKQAITYPE_QUERYSEGMENT, &in, sizeof in, &out, sizeof out);
    if (s != STATUS_SUCCESS || segments.empty()) {
        std::fprintf(stderr, "adapter_info: the start's segment query failed afterwards (0x%08X)\n",
                     static_cast<unsigned>(s));
        std::abort();
    }
}

std::vector<uint8_t> Answer(Rig& rig, DXGK_QUERYADAPTERINFOTYPE type, size_t bytes) {
    std::vector<uint8_t> out(bytes, 0);
    if (Query(rig, type, nullptr, 0, out.data(), static_cast<ULONG>(bytes)) != STATUS_SUCCESS)
        out.clear();
    return out;
}

Rig& TheRig() {
    static Rig* rig = [] {
        Rig* r = new Rig;
        plat::dxgk::GpuOptions options;
        options.agpApertureBytes = kAgpApertureBytes;
        r->gpu.Start(options);
        r->adapterInfo = Answer(*r, DXGKQAITYPE_UMDRIVERPRIVATE, sizeof(UMD_ADAPTER_INFO));
        r->caps = Answer(*r, DXGKQAITYPE_DRIVERCAPS, sizeof(DXGK_DRIVERCAPS));
        if (r->adapterInfo.empty() || r->caps.empty()) {
            std::fprintf(stderr, "adapter_info: the adapter did not answer its queries after the start\n");
            std::abort();
        }
        r->counts = orx_fuzz::TakeCounts();
        return r;
    }();
    return *rig;
}

// A size: one of the records' sizes give or take a little, or any up to the limit.
ULONG Size(Input& in) {
    const uint8_t b = in.Byte();
    static constexpr ULONG kRecordSizes[] = {sizeof(UMD_ADAPTER_INFO), sizeof(DXGK_DRIVERCAPS),
                                             sizeof(DXGK_QUERYSEGMENTIN), sizeof(DXGK_QUERYSEGMENTOUT)};
    if (b & 0x80)
        return in.Word() % (kMostBytes + 1);
    const ULONG base = kRecordSizes[b % 4];
    const int change = static_cast<int>((b >> 2) % 9) - 4;
    return static_cast<ULONG>(static_cast<int>(base) + change);
}

void OneQuery(Rig& rig, Input& in) {
    const uint8_t t = in.Byte();
    const auto type = static_cast<DXGK_QUERYADAPTERINFOTYPE>(t & 0x80 ? in.Word() : t % 4);
    const uint8_t nulls = in.Byte();
    std::vector<uint8_t> input = in.Bytes(Size(in));
    std::vector<uint8_t> output(Size(in), 0);
    const std::vector<uint8_t> outputStart = in.Bytes(output.size());
    std::copy(outputStart.begin(), outputStart.end(), output.begin());
    void* inputData = (nulls & 1) || input.empty() ? nullptr : input.data();
    void* outputData = (nulls & 2) || output.empty() ? nullptr : output.data();
    const auto inputSize = static_cast<ULONG>(input.size());
    const auto outputSize = static_cast<ULONG>(output.size());
    const bool segmentQuery =
        type == DXGKQAITYPE_QUERYSEGMENT && outputData && outputSize == sizeof(DXGK_QUERYSEGMENTOUT);
    if (!segmentQuery) {
        Query(rig, type, inputData, inputSize, outputData, outputSize);
        return;
    }
    // The graphics kernel's two calls: the count, then the descriptors in an array of that many.
    DXGK_QUERYSEGMENTOUT out{};
    std::memcpy(&out, output.data(), sizeof out);
    out.pSegmentDescriptor = nullptr;
    if (Query(rig, type, inputData, inputSize, &out, sizeof out) != STATUS_SUCCESS || !(nulls & 4))
        return;
    if (out.NbSegment == 0 || out.NbSegment > kMostDescriptors)
        return;
    std::vector<DXGK_SEGMENTDESCRIPTOR> segments(out.NbSegment);
    out.pSegmentDescriptor = segments.data();
    Query(rig, type, inputData, inputSize, &out, sizeof out);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Rig& rig = TheRig();
    Input in(data, size);
    for (int i = 0; i < kMostQueries && in.Left() > 0; ++i)
        OneQuery(rig, in);
    RepeatStartSegmentQuery(rig);
    if (Answer(rig, DXGKQAITYPE_UMDRIVERPRIVATE, sizeof(UMD_ADAPTER_INFO)) != rig.adapterInfo ||
        Answer(rig, DXGKQAITYPE_DRIVERCAPS, sizeof(DXGK_DRIVERCAPS)) != rig.caps) {
        std::fprintf(stderr, "adapter_info: the adapter's answers changed after the queries\n");
        std::abort();
    }
    plat::ClearDebugOutput();
    orx_fuzz::ExpectCounts(rig.counts, "adapter_info", "after the queries");
    return 0;
}
