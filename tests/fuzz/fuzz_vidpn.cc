// The VidPN entry points as the graphics kernel calls them with a VidPN it built (a target in one path at most,
// as its topology allows): DxgkDdiIsSupportedVidPn,
// DxgkDdiEnumVidPnCofuncModality (any pivot and ids), DxgkDdiCommitVidPn (any affected source and flags),
// DxgkDdiRecommendVidPnTopology and DxgkDdiUpdateActiveVidPnPresentPath. An input builds the VidPN: paths of
// any source and target ids (including ones the adapter does not have, and repeats) with any scaling, rotation
// and importance, then source and target modes of any size, format, refresh and scan-line ordering, each
// pinned or not; then a run of calls on it. After a successful commit the input ends as the graphics kernel
// ends a display: an empty VidPN committed for every source switches them all off.
//
// Checked after every call: the miniport released every VidPN object it acquired. After every input: the live
// counts are back where they were after the start (what a committed mode holds goes with the empty commit),
// and that empty commit succeeds.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/dxgk/vidpn.h"
#include "platform/kernel/control.h"
#include "tests/fuzz/fuzz_rig.h"

namespace {

using orx_fuzz::Input;
using plat::dxgk::VidPn;

constexpr int kMostPaths = 6;
constexpr int kMostModes = 12;
constexpr int kMostCalls = 8;

using Rig = orx_fuzz::StartedAdapter;

// The adapter keeps its mode table from the first VidPN call on: made before the counts are taken.
void MakeModeTable(orx_fuzz::GpuRig& rig) {
    VidPn warm;
    warm.AddPath(0, 0);
    warm.AddSourceMode(0, 1024, 768, D3DDDIFMT_A8R8G8B8, true);
    DXGKARG_ISSUPPORTEDVIDPN a{warm.Handle(), FALSE};
    rig.Gpu().Table().DxgkDdiIsSupportedVidPn(rig.Gpu().Adapter(), &a);
}

// An id: one the adapter has, one just past, or any word.
ULONG Id(Input& in) {
    const uint8_t b = in.Byte();
    if (b & 0x80)
        return b & 0x40 ? D3DDDI_ID_ALL : in.Word();
    return b % 5;
}

ULONG Side(Input& in) {
    static constexpr ULONG kSides[] = {0, 1, 480, 600, 640, 720, 768, 800, 1024, 1080, 1280, 1920, 2048, 4096};
    const uint8_t b = in.Byte();
    return b & 0x80 ? in.Word() : kSides[b % std::size(kSides)];
}

D3DDDIFORMAT Format(Input& in) {
    static constexpr D3DDDIFORMAT kFormats[] = {D3DDDIFMT_A8R8G8B8,    D3DDDIFMT_X8R8G8B8, D3DDDIFMT_R5G6B5,
                                                D3DDDIFMT_A2R10G10B10, D3DDDIFMT_P8,       D3DDDIFMT_UNKNOWN};
    const uint8_t b = in.Byte();
    return b & 0x80 ? static_cast<D3DDDIFORMAT>(in.Word()) : kFormats[b % std::size(kFormats)];
}

template <typename E> E Choice(Input& in, std::initializer_list<E> values) {
    const uint8_t b = in.Byte();
    if (b & 0x80)
        return static_cast<E>(in.Byte());
    return values.begin()[b % values.size()];
}

void Build(VidPn& v, Input& in) {
    const int paths = in.Byte() % (kMostPaths + 1);
    for (int i = 0; i < paths; ++i) {
        const ULONG source = Id(in), target = Id(in);
        const auto scaling = Choice(in, {D3DKMDT_VPPS_IDENTITY, D3DKMDT_VPPS_CENTERED, D3DKMDT_VPPS_STRETCHED,
                                         D3DKMDT_VPPS_UNPINNED, D3DKMDT_VPPS_NOTSPECIFIED});
        const auto rotation = Choice(in, {D3DKMDT_VPPR_IDENTITY, D3DKMDT_VPPR_ROTATE90, D3DKMDT_VPPR_ROTATE180,
                                          D3DKMDT_VPPR_UNPINNED, D3DKMDT_VPPR_NOTSPECIFIED});
        // The graphics kernel's topology holds a target in one path at most.
        bool taken = false;
        for (const D3DKMDT_VIDPN_PRESENT_PATH& p : v.Paths())
            taken = taken || p.VidPnTargetId == target;
        if (!taken)
            v.AddPath(source, target, scaling, rotation);
    }
    const int modes = in.Byte() % (kMostModes + 1);
    for (int i = 0; i < modes; ++i) {
        const uint8_t kind = in.Byte();
        const ULONG id = Id(in);
        const ULONG width = Side(in), height = Side(in);
        const bool pin = kind & 2;
        if (kind & 1) {
            const ULONG refresh = in.Byte() & 0x80 ? in.Word() : 56 + in.Byte() % 30;
            const auto ordering = Choice(in, {D3DDDI_VSSLO_PROGRESSIVE, D3DDDI_VSSLO_INTERLACED_UPPERFIELDFIRST,
                                              D3DDDI_VSSLO_INTERLACED_LOWERFIELDFIRST, D3DDDI_VSSLO_UNINITIALIZED});
            v.AddTargetMode(id, width, height, refresh, pin, ordering);
        } else {
            const D3DDDIFORMAT format = Format(in);
            const auto access =
                Choice(in, {D3DKMDT_PVAM_DIRECT, D3DKMDT_PVAM_PRESETPALETTE, D3DKMDT_PVAM_SETTABLEPALETTE});
            v.AddSourceMode(id, width, height, format, pin, access);
        }
    }
}

void ExpectReleased(const VidPn& v, const char* call) {
    if (v.Outstanding() != 0) {
        std::fprintf(stderr, "vidpn: %s left %ld VidPN objects acquired\n", call, v.Outstanding());
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Rig& rig = orx_fuzz::TheStartedAdapter(MakeModeTable);
    plat::dxgk::GpuScheduler& gpu = rig.gpu.Gpu();
    const DRIVER_INITIALIZATION_DATA& t = gpu.Table();
    const HANDLE adapter = gpu.Adapter();
    Input in(data, size);
    auto v = std::make_unique<VidPn>();
    Build(*v, in);
    bool committed = false;
    for (int i = 0; i < kMostCalls && in.Left() > 0; ++i) {
        switch (in.Byte() % 5) {
            case 0: {
                DXGKARG_ISSUPPORTEDVIDPN a{v->Handle(), FALSE};
                t.DxgkDdiIsSupportedVidPn(adapter, &a);
                ExpectReleased(*v, "IsSupportedVidPn");
                break;
            }
            case 1: {
                const auto pivot = static_cast<D3DKMDT_ENUMCOFUNCMODALITY_PIVOT_TYPE>(in.Byte() % 7);
                DXGKARG_ENUMVIDPNCOFUNCMODALITY a{v->Handle(), pivot, {Id(in), Id(in)}};
                t.DxgkDdiEnumVidPnCofuncModality(adapter, &a);
                ExpectReleased(*v, "EnumVidPnCofuncModality");
                break;
            }
            case 2: {
                DXGKARG_COMMITVIDPN a{};
                a.hFunctionalVidPn = v->Handle();
                a.AffectedVidPnSourceId = Id(in);
                a.MonitorConnectivityChecks = in.Byte() % 4;
                const uint8_t flags = in.Byte();
                a.Flags.PathPowerTransition = flags & 1;
                a.Flags.PathPoweredOff = (flags >> 1) & 1;
                if (t.DxgkDdiCommitVidPn(adapter, &a) == STATUS_SUCCESS)
                    committed = true;
                ExpectReleased(*v, "CommitVidPn");
                break;
            }
            case 3: {
                DXGKARG_RECOMMENDVIDPNTOPOLOGY a{v->Handle(), Id(in), ULONG{in.Byte()} % 4};
                t.DxgkDdiRecommendVidPnTopology(adapter, &a);
                ExpectReleased(*v, "RecommendVidPnTopology");
                break;
            }
            default: {
                auto a = std::make_unique<DXGKARG_UPDATEACTIVEVIDPNPRESENTPATH>();
                std::memset(a.get(), 0, sizeof *a);
                D3DKMDT_VIDPN_PRESENT_PATH& p = a->VidPnPresentPathInfo;
                p.VidPnSourceId = Id(in);
                p.VidPnTargetId = Id(in);
                p.ImportanceOrdinal = in.Byte() % 4;
                p.ContentTransformation.Scaling = static_cast<D3DKMDT_VIDPN_PRESENT_PATH_SCALING>(in.Byte() % 5);
                p.ContentTransformation.Rotation = static_cast<D3DKMDT_VIDPN_PRESENT_PATH_ROTATION>(in.Byte() % 6);
                p.VisibleFromActiveTLOffset = {in.Word() % 64, in.Word() % 64};
                p.VisibleFromActiveBROffset = {in.Word() % 64, in.Word() % 64};
                p.Content = in.Byte() % 4;
                t.DxgkDdiUpdateActiveVidPnPresentPath(adapter, a.get());
                break;
            }
        }
    }
    if (committed) {
        VidPn empty;
        DXGKARG_COMMITVIDPN off{};
        off.hFunctionalVidPn = empty.Handle();
        off.AffectedVidPnSourceId = D3DDDI_ID_ALL;
        const NTSTATUS status = t.DxgkDdiCommitVidPn(adapter, &off);
        ExpectReleased(empty, "the empty CommitVidPn");
        if (status != STATUS_SUCCESS) {
            std::fprintf(stderr, "vidpn: the empty commit failed afterwards (0x%08X)\n", static_cast<unsigned>(status));
            std::abort();
        }
    }
    orx_fuzz::ClearLogs(gpu);
    orx_fuzz::ExpectCounts(rig.counts, "vidpn", "after the calls");
    return 0;
}
