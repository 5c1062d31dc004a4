// Every EDID parser of the miniport on a block from outside the machine (a monitor's or sink's EEPROM, as a DDC
// read hands it over): the emulated BIOS's base-block parsers (the full summary and the reduced ones of back-ends
// B and C, each detailed timing) and its CEA extension parser with the extension's timing, the HDMI sink
// decoder with every item, audio and speaker entry taken, and the display services' readers (the monitor's range
// limits, the first detailed timing's pixel clock, the range check of a device's refresh table). An input is a
// flags byte (bit 0: make the checksums of both blocks right, so that most inputs reach past the check), then
// the bytes of the EEPROM. Parsers that take a length get a buffer of exactly the input's size; those whose
// contract is a whole block get the block, cut or padded with zeros, in a buffer of exactly that block.
//
// Checked after every input: the live counts are back (the sink decoder's lists freed), the sink decoder's
// item enumeration ends within a bound.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "miniport/cbios/cbios_cea.h"
#include "miniport/cbios/cbios_context.h"
#include "miniport/cbios/cbios_edid.h"
#include "miniport/core/adapter_context.h"
#include "miniport/display/display_services.h"
#include "miniport/outputs/hdmi_records.h"
#include "miniport/outputs/output_services.h"
#include "platform/kernel/control.h"
#include "tests/fuzz/fuzz_rig.h"

namespace {

using orx_fuzz::Input;

constexpr size_t kBlockBytes = 128;
constexpr size_t kMostBytes = 4 * kBlockBytes;
constexpr int kMostItems = 4096; // far above what 256 bytes can describe
constexpr ULONG kRefreshSlots = 6;

struct Rig {
    orx_fuzz::GpuRig gpu;
    VIEW_EXTENSION* view = nullptr;
    HDMI_MODULE_STATE* module = nullptr;
    orx_fuzz::LiveCounts counts;
};

Rig& TheRig() {
    static Rig* rig = [] {
        Rig* r = new Rig;
        r->gpu.Start();
        r->view = &static_cast<ADAPTER_CONTEXT*>(r->gpu.Gpu().MiniportContext())->View[0];
        r->module = HdmiModuleOf(r->view); // made once, kept by the adapter
        if (!r->view->HwDeviceExtension || !r->view->HwDeviceExtension->CbiosContext || !r->module) {
            std::fprintf(stderr, "edid: the started adapter has no BIOS context or HDMI module\n");
            std::abort();
        }
        r->counts = orx_fuzz::TakeCounts();
        return r;
    }();
    return *rig;
}

void FixChecksum(std::vector<uint8_t>& bytes, size_t block) {
    if (bytes.size() < (block + 1) * kBlockBytes)
        return;
    uint8_t sum = 0;
    for (size_t i = block * kBlockBytes; i < (block + 1) * kBlockBytes - 1; ++i)
        sum = static_cast<uint8_t>(sum + bytes[i]);
    bytes[(block + 1) * kBlockBytes - 1] = static_cast<uint8_t>(-sum);
}

// The bytes in a heap block of exactly `size` bytes (cut or padded with zeros).
std::unique_ptr<UCHAR[]> Exact(const std::vector<uint8_t>& bytes, size_t size) {
    auto block = std::make_unique<UCHAR[]>(size);
    std::fill(block.get(), block.get() + size, 0);
    std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(size, bytes.size())), block.get());
    return block;
}

void BiosParsers(Rig& rig, const std::vector<uint8_t>& bytes) {
    const auto base = Exact(bytes, kBlockBytes);
    auto summary = std::make_unique<EDID_SUMMARY>();
    CbiosParseEdid(base.get(), summary.get());
    auto reduced = std::make_unique<EDID_SUMMARY_B>();
    CbiosParseEdid_B(base.get(), reduced.get());
    CbiosParseEdid_C(base.get(), reduced.get());
    for (ULONG i = 0; i < EDID_DETAILED_COUNT; ++i) {
        const std::vector<uint8_t> d(base.get() + EDID_DETAILED_OFFSET + i * EDID_DESCRIPTOR_BYTES,
                                     base.get() + EDID_DETAILED_OFFSET + (i + 1) * EDID_DESCRIPTOR_BYTES);
        const auto descriptor = Exact(d, EDID_DESCRIPTOR_BYTES);
        EDID_DETAILED_TIMING timing{};
        CbiosParseDetailedTiming(descriptor.get(), &timing);
    }
    // The CEA extension of an HDMI port's sink, kept in the BIOS context as a DDC read stores it.
    CBIOS_CONTEXT* context = rig.view->HwDeviceExtension->CbiosContext;
    for (int port = 0; port < CBIOS_SINK_RECORDS - CBIOS_SINK_FIRST_HDMI_PORT; ++port) {
        CBIOS_HDMI_SINK& sink = context->Sinks[CBIOS_SINK_FIRST_HDMI_PORT + port];
        const CBIOS_HDMI_SINK before = sink;
        std::fill(std::begin(sink.SinkEdid), std::end(sink.SinkEdid), UCHAR{0});
        std::copy(bytes.begin(),
                  bytes.begin() + static_cast<std::ptrdiff_t>(std::min(sizeof sink.SinkEdid, bytes.size())),
                  sink.SinkEdid);
        CbiosParseCeaExtension(context, &sink);
        EDID_DETAILED_TIMING timing{};
        CbiosParseExtensionTiming(context, &timing, static_cast<ULONG>(port));
        sink = before; // the adapter's own sink as it was
    }
}

void SinkDecoder(Rig& rig, const std::vector<uint8_t>& bytes) {
    const auto held = Exact(bytes, bytes.size());
    HDMI_MODULE_STATE* m = rig.module;
    if (HdmiDecodeSinkBytes(m, bytes.empty() ? nullptr : held.get(), static_cast<ULONG>(bytes.size())) == 1) {
        SINK_ITEM item{};
        SINK_AUDIO_ITEM audio{};
        SINK_SPEAKER_ITEM speaker{};
        char text[128];
        int items = 0;
        while (EdidNextItem(m, &item) && ++items < kMostItems) {
        }
        while (EdidNextAudio(m, &audio) && ++items < kMostItems)
            EdidAudioText(&audio, text, sizeof text);
        while (EdidNextSpeaker(m, &speaker) && ++items < kMostItems) {
        }
        if (items >= kMostItems) {
            std::fprintf(stderr, "edid: the sink decoder's enumeration did not end\n");
            std::abort();
        }
    }
    HdmiFreeSinkLists(m);
    m->EdidBytes = nullptr; // the bytes go with this input
    m->EdidLength = 0;
}

void DisplayReaders(Rig& rig, const std::vector<uint8_t>& bytes) {
    HW_DEVICE_EXTENSION* hw = rig.view->HwDeviceExtension;
    OUTPUT_DEVICE_RECORD& crt = hw->DeviceRecords[0];
    UCHAR saved[sizeof crt.Edid];
    std::copy(std::begin(crt.Edid), std::end(crt.Edid), saved);
    const MONITOR_LIMITS limits = rig.view->MonitorLimits;
    std::fill(std::begin(crt.Edid), std::end(crt.Edid), UCHAR{0});
    std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(sizeof crt.Edid, bytes.size())),
              crt.Edid);
    ReadMonitorRangeLimits(rig.view, 0);
    const auto base = Exact(bytes, kBlockBytes);
    EdidFirstPixelClock(rig.view, base.get());
    for (ULONG slot = 0; slot < kRefreshSlots; ++slot)
        IsTimingInMonitorRange(rig.view, &crt, slot);
    std::copy(std::begin(saved), std::end(saved), crt.Edid);
    rig.view->MonitorLimits = limits;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Rig& rig = TheRig();
    Input in(data, size);
    const uint8_t flags = in.Byte();
    std::vector<uint8_t> bytes = in.Bytes(kMostBytes);
    if (flags & 1) {
        FixChecksum(bytes, 0);
        FixChecksum(bytes, 1);
    }
    BiosParsers(rig, bytes);
    SinkDecoder(rig, bytes);
    DisplayReaders(rig, bytes);
    orx_fuzz::ClearLogs(rig.gpu.Gpu());
    orx_fuzz::ExpectCounts(rig.counts, "edid", "after the parsers");
    return 0;
}
