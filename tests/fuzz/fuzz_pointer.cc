// DxgkDdiSetPointerShape and DxgkDdiSetPointerPosition as the graphics kernel calls them for the pointer the
// desktop sets: an input is a run of calls, each a shape (monochrome, colour or masked colour flag bits as the
// input has them, any width, height, pitch, hot spot and source) or a position (any source, coordinates and
// visibility). The shape's pixels are a buffer of exactly the bytes the shape describes (pitch x height, twice
// the rows for the AND and XOR masks of a monochrome shape), so a read past them is reported.
//
// Checked after every input: the live counts are back, and a valid 64 x 64 colour shape is still accepted
// and shown.
#include <cstdio>
#include <cstdlib>

#include "platform/dxgk/display_records.h"
#include "platform/kernel/control.h"
#include "tests/fuzz/fuzz_rig.h"

namespace {

using orx_fuzz::Input;

constexpr int kMostCalls = 8;
constexpr ULONG kMostPitch = 1024;
constexpr ULONG kPointerSide = 64; // the largest pointer the adapter announces
constexpr ULONG kColourBytesPerPixel = 4;

using Rig = orx_fuzz::StartedAdapter;

// A side: around the announced largest, or any word.
ULONG Side(Input& in) {
    const uint8_t b = in.Byte();
    return b & 0x80 ? in.Word() : b % (2 * kPointerSide + 2);
}

NTSTATUS Shape(Rig& rig, Input& in) {
    DXGKARG_SETPOINTERSHAPE s{};
    s.Flags.Value = in.Byte();
    s.Width = Side(in);
    s.Height = Side(in);
    s.Pitch = in.Word() % (kMostPitch + 1);
    s.XHot = in.Byte();
    s.YHot = in.Byte();
    s.VidPnSourceId = in.Byte() % 4;
    // The pixels the shape describes, when they fit in what the graphics kernel would hand over.
    const uint64_t rows = uint64_t{s.Height} * (s.Flags.Monochrome ? 2 : 1);
    const uint64_t bytes = rows * s.Pitch;
    std::vector<uint8_t> pixels;
    const bool nullPixels = (in.Byte() & 7) == 0;
    if (!nullPixels) {
        if (bytes > 2 * kPointerSide * kMostPitch)
            return STATUS_INVALID_PARAMETER; // never handed over: larger than any announced pointer
        pixels = in.Bytes(static_cast<size_t>(bytes));
        pixels.resize(static_cast<size_t>(bytes), 0x5A);
        s.pPixels = pixels.empty() ? nullptr : pixels.data();
    }
    return rig.gpu.Gpu().Table().DxgkDdiSetPointerShape(rig.gpu.Gpu().Adapter(), &s);
}

void Position(Rig& rig, Input& in) {
    DXGKARG_SETPOINTERPOSITION p{};
    p.VidPnSourceId = in.Byte() % 4;
    const uint8_t kind = in.Byte();
    p.X = static_cast<LONG>(kind & 1 ? in.Word() : in.Word() % 2200 - 100);
    p.Y = static_cast<LONG>(kind & 2 ? in.Word() : in.Word() % 1700 - 100);
    p.Flags.Value = in.Byte() & 1;
    rig.gpu.Gpu().Table().DxgkDdiSetPointerPosition(rig.gpu.Gpu().Adapter(), &p);
}

// A valid colour pointer, shown at a point on the screen: both calls must succeed.
void ExpectUsable(Rig& rig) {
    std::vector<uint8_t> pixels(kPointerSide * kPointerSide * kColourBytesPerPixel, 0x7F);
    DXGKARG_SETPOINTERSHAPE s{};
    s.Flags.Color = 1;
    s.Width = s.Height = kPointerSide;
    s.Pitch = kPointerSide * kColourBytesPerPixel;
    s.pPixels = pixels.data();
    DXGKARG_SETPOINTERPOSITION p{};
    p.X = 10;
    p.Y = 10;
    p.Flags.Visible = 1;
    const NTSTATUS shape = rig.gpu.Gpu().Table().DxgkDdiSetPointerShape(rig.gpu.Gpu().Adapter(), &s);
    const NTSTATUS position = rig.gpu.Gpu().Table().DxgkDdiSetPointerPosition(rig.gpu.Gpu().Adapter(), &p);
    if (shape != STATUS_SUCCESS || position != STATUS_SUCCESS) {
        std::fprintf(stderr, "pointer: a valid colour pointer was refused afterwards (shape 0x%08X, position 0x%08X)\n",
                     static_cast<unsigned>(shape), static_cast<unsigned>(position));
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Rig& rig = orx_fuzz::TheStartedAdapter();
    Input in(data, size);
    for (int i = 0; i < kMostCalls && in.Left() > 0; ++i) {
        if (in.Byte() & 1)
            Shape(rig, in);
        else
            Position(rig, in);
    }
    ExpectUsable(rig);
    orx_fuzz::ClearLogs(rig.gpu.Gpu());
    orx_fuzz::ExpectCounts(rig.counts, "pointer", "after the calls");
    return 0;
}
