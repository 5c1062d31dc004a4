// The miniport's BIOS lines of the end-to-end program: the emulated BIOS of the started board, a mode set and the
// POST through the gate, the back-end that sets VBE modes itself, and the mode list built from the mode table.
#include "tools/e2e/e2e_steps.h"

namespace orx_e2e {

// The graphics kernel's side of the chain, on the miniport linked into this program: the adapter
// starts in the adapter model, a device submits a command buffer built by hand and its fence comes back
// through the interrupt routine.
// The emulated BIOS of the started adapter: its back-end and tables, the memory its adapter information reports,
// the refresh list of mode 0x101 and a set and read of the engine clock through the OEM functions.
void ReportBios(plat::dxgk::GpuScheduler& gpu, Through through) {
    auto* adapter = static_cast<ADAPTER_CONTEXT*>(gpu.MiniportContext());
    CBIOS_CONTEXT* bios = adapter ? adapter->View[0].CbiosContext : nullptr;
    if (!bios) {
        Step(false, "bios: no BIOS object", through);
        return;
    }
    const char* backEnd = bios->ops.pfnInt10 == CbiosInt10     ? "A"
                          : bios->ops.pfnInt10 == CbiosInt10_B ? "B"
                          : bios->ops.pfnInt10 == CbiosInt10_C ? "C"
                                                               : "D";
    Step(StepResult("bios.tables", bios->ulModeCount != 0 && bios->ulTimingCount != 0)
             .Set("backEnd", backEnd)
             .Set("romParameterBlock", bios->pRomParams ? 1 : 0)
             .Set("modes", bios->ulModeCount)
             .Set("timings", bios->ulTimingCount),
         std::string("bios: back-end ") + backEnd + ", " + (bios->pRomParams ? "a" : "no") + " ROM parameter block, " +
             std::to_string(bios->ulModeCount) + " modes, " + std::to_string(bios->ulTimingCount) + " timings",
         through);
    auto call = [&](ULONG eax, ULONG ebx, ULONG ecx, ULONG edx, ULONG edi) {
        CBIOS_REG_PACKET p{eax, ebx, ecx, edx, 0, edi, 0};
        (void)CbiosCallInt10(bios, &p);
        return p;
    };
    const CBIOS_REG_PACKET info = call(0x4F14, 0x0000, 0, 0, 0);
    Step(StepResult("bios.memory", (info.Eax & 0xFFFF) == 0x004F).Set("megabytes", (info.Esi & 0xFFFF) >> 4),
         "bios: adapter information reports " + std::to_string((info.Esi & 0xFFFF) >> 4) + " MB of video memory",
         through);
    std::string rates;
    std::vector<ULONG> hertz;
    ULONG cursor = 0;
    for (int i = 0; i < 16; ++i) {
        const CBIOS_REG_PACKET r = call(0x4F88, 0xFFFFFFFF, 0x101, cursor, 0);
        if ((r.Eax & 0xFFFF) != 0x004F || r.Ebx == 0xFFFFFFFF)
            break;
        rates += " " + std::to_string(r.Ebx / 100);
        hertz.push_back(r.Ebx / 100);
        if (r.Edx == 0)
            break;
        cursor = r.Edx;
    }
    StepResult refresh("bios.refresh", !rates.empty());
    refresh.Set("mode", 0x101).Set("count", hertz.size());
    for (size_t i = 0; i < hertz.size(); ++i)
        refresh.Set("hz" + std::to_string(i), hertz[i]);
    Step(refresh, "bios: refresh rates of mode 0x101:" + rates, through);
    constexpr ULONG kEngineClockId = 4, kEngineClock = 2500000; // 250 MHz in 100 Hz units
    const CBIOS_REG_PACKET set = call(0x4F14, 0x0005, kEngineClockId, 0, kEngineClock);
    const CBIOS_REG_PACKET get = call(0x4F14, 0x0105, kEngineClockId, 0, 0);
    Step(StepResult("bios.engineClock", (set.Eax & 0xFFFF) == 0x004F && (get.Eax & 0xFFFF) == 0x004F &&
                                            get.Edi > kEngineClock - 1000 && get.Edi < kEngineClock + 1000)
             .Set("set", kEngineClock)
             .Set("readBack", get.Edi),
         "bios: engine clock set to " + std::to_string(kEngineClock) + ", read back " + std::to_string(get.Edi) +
             " (100 Hz units)",
         through);
}

// A mode set through the BIOS gate, decoded from what the registers then hold, and the POST of a board the
// firmware did not start.
void ReportBiosModeSetAndPost(plat::dxgk::GpuScheduler& gpu, const DRIVER_INITIALIZATION_DATA& table, Through through) {
    auto* adapter = static_cast<ADAPTER_CONTEXT*>(gpu.MiniportContext());
    CBIOS_CONTEXT* bios = adapter ? adapter->View[0].CbiosContext : nullptr;
    if (!bios) {
        Step(false, "mode set: no BIOS object", through);
        return;
    }
    if (bios->wIgaDevices[0] == 0) {
        bios->wIgaDevices[0] = CBIOS_DEV_CRT;
    }
    CBIOS_REG_PACKET p{0x4F80, 0, 1024u << 16 | 768, 32u << 16 | 6000, 0, 0, 0};
    (void)CbiosCallInt10(bios, &p);
    auto cr = [&](UCHAR i) { return ULONG{CbiosReadCR(bios, i)}; };
    const ULONG hTotal = ((cr(0x00) | (cr(0x5D) & 1) << 8) + 5) * 8;
    const ULONG vTotal = (cr(0x06) | (cr(0x07) & 1) << 8 | (cr(0x07) >> 5 & 1) << 9 | (cr(0x5E) & 1) << 10) + 2;
    const ULONG width = ((cr(0x01) | (cr(0x5D) >> 1 & 1) << 8) + 1) * 8;
    const ULONG height =
        (cr(0x12) | (cr(0x07) >> 1 & 1) << 8 | (cr(0x07) >> 6 & 1) << 9 | (cr(0x5E) >> 1 & 1) << 10) + 1;
    ULONG clock = 0; // 100 Hz units, from the PLL fields
    (void)CbiosCallGetClock(bios, &clock, CBIOS_CLOCK_IGA1);
    const double refresh = hTotal && vTotal ? clock * 100.0 / (double(hTotal) * vTotal) : 0.0;
    const ULONG depth = (cr(0x67) >> 4) == 0xD ? 32 : (cr(0x67) >> 4) == 0x5 ? 16 : 8;
    char line[160];
    std::snprintf(line, sizeof line, "mode set: IGA1 %ux%u %u bpp, %.2f MHz, %u x %u, %.1f Hz", unsigned(width),
                  unsigned(height), unsigned(depth), clock / 10000.0, unsigned(hTotal), unsigned(vTotal), refresh);
    Step(StepResult("bios.modeSet", (p.Eax & 0xFFFF) == 0x004F && width == 1024 && height == 768)
             .Set("iga", 1)
             .Set("width", width)
             .Set("height", height)
             .Set("bpp", depth)
             .Set("clock", clock) // 100 Hz units
             .Set("hTotal", hTotal)
             .Set("vTotal", vTotal),
         line, through);

    plat::dxgk::GpuOptions options;
    options.board = plat::adapter::StandardBoard(gpu.Board().Spec().DeviceId, false);
    options.board.RegisterBase = 0xE8000000; // beside the first board
    options.board.FrameBufferBase = 0xC0000000;
    options.board.ClaimPorts = false; // the first board keeps the legacy ports
    plat::dxgk::GpuScheduler cold(table);
    const NTSTATUS status = cold.Start(options);
    auto* coldAdapter = static_cast<ADAPTER_CONTEXT*>(cold.MiniportContext());
    CBIOS_CONTEXT* posted = status == STATUS_SUCCESS && coldAdapter ? coldAdapter->View[0].CbiosContext : nullptr;
    if (!posted) {
        Step(false, "post: a board the firmware did not start did not start: " + Hex(unsigned(status)), through);
        return;
    }
    const ULONG megabytes = ULONG{CbiosGetMemorySize64K_B(posted)} >> 4;
    const bool textMode =
        CbiosReadCR(posted, CR_41_MODE_NUMBER) == 0x03 && CbiosPortRead(posted, CBIOS_PORT_MISC_READ) == 0x67;
    const bool screenOff = (CbiosReadSR(posted, SR_01_CLOCKING_MODE) & 0x20) != 0;
    Step(StepResult("bios.post", megabytes != 0 && textMode && screenOff)
             .Set("megabytes", megabytes)
             .Set("textMode3", textMode ? 1 : 0)
             .Set("outputsOff", screenOff ? 1 : 0),
         "post: " + std::to_string(megabytes) + " MB, " + (textMode ? "text mode 3" : "no text mode") + ", " +
             (screenOff ? "outputs off" : "outputs on"),
         through);
}

// The emulated BIOS of a 0x3122 board (the back-end that keeps its state in scratch registers), started as a
// posted adapter of its own beside the first board: the state registers its POST left, then through the call gate
// the first modes of its list and a mode set decoded from the register model.
void ReportScratchRegisterBios(const DRIVER_INITIALIZATION_DATA& table, Through through) {
    plat::dxgk::GpuOptions options;
    options.board = plat::adapter::StandardBoard(0x3122);
    options.board.VendorId = 0x547A;         // the vendor id under which the miniport takes any device id
    options.board.RegisterBase = 0xE8000000; // beside the first board
    options.board.FrameBufferBase = 0xC0000000;
    options.board.ClaimPorts = false; // the first board keeps the legacy ports
    plat::dxgk::GpuScheduler gpu(table);
    const NTSTATUS status = gpu.Start(options);
    auto* adapter = static_cast<ADAPTER_CONTEXT*>(gpu.MiniportContext());
    VIEW_EXTENSION* view = status == STATUS_SUCCESS && adapter ? &adapter->View[0] : nullptr;
    if (!view || !view->CbiosContext) {
        Step(false, "back-end D: a 0x3122 board did not start: " + Hex(unsigned(status)), through);
        return;
    }
    // The board counts as started by its firmware; the firmware's part is the BIOS's own POST.
    (void)CbiosCallPost(view->CbiosContext, nullptr);
    const plat::adapter::RegisterModel& registers = gpu.Board().Registers();
    auto cr = [&](UCHAR i) { return unsigned(registers.Get(plat::adapter::File::Cr, i)); };
    auto sr = [&](UCHAR i) { return unsigned(registers.Get(plat::adapter::File::Sr, i)); };
    char line[160];
    std::snprintf(line, sizeof line,
                  "back-end D: post left CR3B %02X CR3D %02X CR3E %02X CR3F %02X CR4E %02X SR39 %02X", cr(0x3B),
                  cr(0x3D), cr(0x3E), cr(0x3F), cr(0x4E), sr(0x39));
    Step(StepResult("scratchBios.post", cr(0x3B) == 0x01 && sr(0x39) == 0x04)
             .Set("CR3B", cr(0x3B))
             .Set("CR3D", cr(0x3D))
             .Set("CR3E", cr(0x3E))
             .Set("CR3F", cr(0x3F))
             .Set("CR4E", cr(0x4E))
             .Set("SR39", sr(0x39)),
         line, through);
    std::string modes;
    StepResult firstModes("scratchBios.firstModes", false);
    ULONG cursor = 0;
    for (int i = 0; i < 4; ++i) {
        CBIOS_REG_PACKET p{0x4F14, 0x0202, 0, cursor, 0, 0, 0};
        if (CallCbios(view, &p) != 0 || (p.Eax & 0xFFFF) != 0x004F)
            break;
        std::snprintf(line, sizeof line, " %03X", unsigned(p.Ecx & 0xFFFF));
        modes += line;
        firstModes.Set("mode" + std::to_string(i), p.Ecx & 0xFFFF);
        cursor = p.Edx & 0xFFFF;
        if (cursor == 0)
            break;
    }
    firstModes.ok = !modes.empty();
    Step(firstModes, "back-end D: first modes" + modes, through);
    CBIOS_REG_PACKET set{0x4F02, 0x111, 0, 0, 0, 0, 0};
    const ULONG gate = CallCbios(view, &set);
    const unsigned hTotal = ((cr(0x00) | (cr(0x36) >> 3 & 1) << 8) + 5) * 8;
    const unsigned vTotal = (cr(0x06) | (cr(0x07) & 1) << 8 | (cr(0x07) >> 5 & 1) << 9 | (cr(0x35) & 1) << 10) + 2;
    const unsigned n = sr(0x44) | (sr(0x45) & 3) << 8, post = (sr(0x45) >> 2) & 7, m = sr(0x46) & 0x7F;
    const unsigned long long clock = (n + 2) * 14318180ull / ((m + 2ull) << post);
    std::snprintf(line, sizeof line, "back-end D: mode 0x111 answered %04X, IGA1 %u x %u total, %llu Hz",
                  unsigned(set.Eax & 0xFFFF), hTotal, vTotal, clock);
    Step(StepResult("scratchBios.modeSet", gate == 0 && (set.Eax & 0xFFFF) == 0x004F && hTotal == 800 && vTotal == 525)
             .Set("mode", 0x111)
             .Set("answer", set.Eax & 0xFFFF)
             .Set("iga", 1)
             .Set("hTotal", hTotal)
             .Set("vTotal", vTotal)
             .Set("hz", clock),
         line, through);
}

// View 0's mode list as the start built it from the BIOS's mode table: the number of entries, and one line per
// entry of 1024 x 768 (index, size and depth, pixel format, refresh).
void ReportModeList(plat::dxgk::GpuScheduler& gpu, Through through) {
    auto* adapter = static_cast<ADAPTER_CONTEXT*>(gpu.MiniportContext());
    const VIEW_EXTENSION* view = adapter ? &adapter->View[0] : nullptr;
    Step(StepResult("modeList.count", view && view->ModeList && view->ModeCount)
             .Set("entries", view ? view->ModeCount : 0),
         "mode list: " + std::to_string(view ? view->ModeCount : 0) + " entries", through);
    if (!view || !view->ModeList)
        return;
    for (ULONG i = 0; i < view->ModeCount; ++i) {
        const VIDEO_MODE_INFORMATION& m = view->ModeList[i].Info;
        if (m.VisScreenWidth != 1024 || m.VisScreenHeight != 768)
            continue;
        const char* format = m.BitsPerPlane == 32   ? (m.NumberRedBits == 16 ? "X8R8G8B8" : "A8R8G8B8")
                             : m.BitsPerPlane == 16 ? "R5G6B5"
                             : m.BitsPerPlane == 15 ? "X1R5G5B5"
                                                    : "R8G8B8";
        Step(StepResult("modeList.entry", m.ModeIndex == i)
                 .Set("index", m.ModeIndex)
                 .Set("width", m.VisScreenWidth)
                 .Set("height", m.VisScreenHeight)
                 .Set("bpp", m.BitsPerPlane)
                 .Set("format", format)
                 .Set("hz", m.Frequency),
             "mode " + std::to_string(m.ModeIndex) + ": " + std::to_string(m.VisScreenWidth) + " x " +
                 std::to_string(m.VisScreenHeight) + " x " + std::to_string(m.BitsPerPlane) + " " + format + " " +
                 std::to_string(m.Frequency) + " Hz",
             through);
    }
}

} // namespace orx_e2e
