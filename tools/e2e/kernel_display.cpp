// The miniport's display lines of the end-to-end program: video requests, display services, the power cycle,
// the display start, presents, the device configuration of a mode set, the gamma ramp, display escapes and paging.
#include "orx_build_paths.h"
#include "tools/e2e/e2e_steps.h"

namespace orx_e2e {

// Video requests as the graphics kernel hands them in: the mode requests, and a register mapping that a
// user-mode process may not have and a kernel component may.
void RunVideoRequests(plat::dxgk::GpuScheduler& gpu, Through through) {
    // Process id 0 stands for a kernel-mode caller in these requests; the register-mapping step
    // below sets it against a created process.
    constexpr plat::ProcessId kKernel = 0;
    // Reads dword `index` out of a byte answer. An answer that is too short yields 0 instead of a
    // read past its end, so a refused request shows up as zeros; index 7, for example, needs 32
    // bytes. The memcpy avoids assuming the bytes are aligned.
    auto word = [](const std::vector<uint8_t>& bytes, size_t index) {
        ULONG v = 0;
        if (bytes.size() >= (index + 1) * 4)
            std::memcpy(&v, bytes.data() + index * 4, 4);
        return v;
    };
    // Returns the same StepResult it was given, so a caller can go on chaining Set after the three
    // prefixed values.
    auto setMode = [&](StepResult& r, const std::string& prefix, const std::vector<uint8_t>& info) -> StepResult& {
        return r.Set(prefix + "Width", word(info, 2))
            .Set(prefix + "Height", word(info, 3))
            .Set(prefix + "Bpp", word(info, 6));
    };
    auto mode = [&](const std::vector<uint8_t>& info) {
        // VIDEO_MODE_INFORMATION: width, height and bits per plane at dwords 2, 3 and 6.
        return std::to_string(word(info, 2)) + "x" + std::to_string(word(info, 3)) + "x" +
               std::to_string(word(info, 6));
    };
    // The 8-byte answer holds two dwords, the number of modes and the size of one record. The
    // number sizes the output buffer of the list request, so this request has to come first.
    auto count = gpu.IoRequest(kKernel, 0, 0x230404, nullptr, 0, 8);
    const ULONG modes = word(count.output, 0);
    Step(StepResult("requests.modeCount", count.requestStatus == 0)
             .Set("status", count.requestStatus)
             .Set("modes", modes)
             .Set("bytes", word(count.output, 1)),
         "mode count (0x230404): " + std::to_string(modes) + " modes of " + std::to_string(word(count.output, 1)) +
             " bytes",
         through);
    // Room for every counted mode at 80 bytes each. If the count request failed, `modes` is 0 and
    // the list is asked for with no output space.
    auto list = gpu.IoRequest(kKernel, 0, 0x230400, nullptr, 0, modes * 80);
    std::string listed;
    StepResult listedResult("requests.modeList", list.requestStatus == 0);
    listedResult.Set("status", list.requestStatus).Set("bytes", list.information);
    // Steps record by record and drops a partial tail: an answer of 200 bytes gives the records at
    // 0 and 80, since 160 + 80 would pass the end.
    for (size_t at = 0; at + 80 <= list.output.size(); at += 80) {
        std::vector<uint8_t> info(list.output.begin() + at, list.output.begin() + at + 80);
        // The first dword of a record is its own length. A record that does not state 80 there,
        // such as one left at zero, is passed over.
        if (word(info, 0) == 80) {
            listed += " " + mode(info);
            setMode(listedResult, "mode", info);
        }
    }
    Step(listedResult,
         "listed modes (0x230400): " + std::to_string(list.information) + " bytes;" +
             (listed.empty() ? std::string(" none fits the memory check yet") : listed),
         through);
    // The set-mode request is six words: bits per pixel, width, height, (unused), refresh in hertz, flags. The
    // same numbers in the order width, height, bits per pixel, refresh ask for a mode of 1024 bits per pixel,
    // 768 x 32, no refresh: no such mode, so the request is refused and the current mode stays.
    auto before = gpu.IoRequest(kKernel, 0, 0x230408, nullptr, 0, 80);
    const ModeRequestWords transposed = {1024, 768, 32, 60, 0, 0};
    // The order matters: read the mode, send the transposed words, read again, send the proper
    // request, read a third time. The middle read is what shows the effect of the refused request
    // on its own.
    auto transposedSet = gpu.IoRequest(kKernel, 0, 0x23040C, transposed.data(), sizeof transposed, 0);
    auto between = gpu.IoRequest(kKernel, 0, 0x230408, nullptr, 0, 80);
    const ModeRequestWords request = ModeRequest(32, 1024, 768, 60);
    auto set = gpu.IoRequest(kKernel, 0, 0x23040C, request.data(), sizeof request, 0);
    auto after = gpu.IoRequest(kKernel, 0, 0x230408, nullptr, 0, 80);
    // The verdict rests on the five statuses, with the transposed request required to fail. The
    // three modes read are reported as values and do not decide it.
    StepResult current("requests.currentMode", before.requestStatus == 0 && between.requestStatus == 0 &&
                                                   after.requestStatus == 0 && set.requestStatus == 0 &&
                                                   transposedSet.requestStatus != 0);
    setMode(current, "before", before.output).Set("transposedStatus", transposedSet.requestStatus);
    setMode(current, "between", between.output).Set("setStatus", set.requestStatus);
    // VIDEO_MODE_INFORMATION's Frequency is dword 7.
    setMode(current, "after", after.output).Set("afterHz", word(after.output, 7));
    Step(current,
         "current mode (0x230408) " + mode(before.output) + "; width-first words answer " +
             std::to_string(transposedSet.requestStatus) + ", then " + mode(between.output) +
             "; set to 1024x768x32 at 60 Hz (0x23040C) answers " + std::to_string(set.requestStatus) + ", then " +
             mode(after.output),
         through);
    // Any process but 0 makes the caller a user-mode one. Both mapping requests below pass the
    // same ranges and the same output size, so the caller is the one thing that differs between
    // them.
    const plat::ProcessId app = plat::CreateProcess(0x4D30);
    const ULONG ranges[2] = {0, 0};
    // The output has room for two records of 8 bytes plus a pointer: 2 * (8 + 8) = 32 bytes in a
    // 64-bit build, 24 in a 32-bit one.
    auto refused = gpu.IoRequest(app, 0, 0x230460, ranges, sizeof ranges, 2 * (8 + sizeof(void*)));
    auto answered = gpu.IoRequest(kKernel, 0, 0x230460, ranges, sizeof ranges, 2 * (8 + sizeof(void*)));
    // The user-mode request has to fail with exactly ERROR_INVALID_FUNCTION, and the kernel one
    // has to fill the whole output. Another error code, or a shorter answer, fails the step.
    Step(StepResult("requests.registerMapping", refused.requestStatus == ERROR_INVALID_FUNCTION &&
                                                    answered.requestStatus == 0 &&
                                                    answered.information == 2 * (8 + sizeof(void*)))
             .Set("userStatus", refused.requestStatus)
             .Set("kernelStatus", answered.requestStatus)
             .Set("bytes", answered.information),
         "register mapping (0x230460): user-mode process answered " + std::to_string(refused.requestStatus) +
             ", kernel mode answered " + std::to_string(answered.requestStatus) + " with " +
             std::to_string(answered.information) + " bytes",
         through);
    plat::DestroyProcess(app);
}

// What the display services found at the start, and the CRT's EDID read over the software I2C master from the
// EEPROM the adapter model carries on the CRT's DDC port (a real monitor's block from tests/support/edid).
void ReportDisplayServices(plat::dxgk::GpuScheduler& gpu) {
    // These steps call the miniport's functions directly instead of sending requests, and their
    // results are all reported as Linked.
    constexpr Through kThrough = Through::Linked;
    VIEW_EXTENSION* view = ViewForSource(gpu.Adapter(), 0);
    HW_DEVICE_EXTENSION* hw = view ? view->HwDeviceExtension : nullptr;
    if (!hw) {
        Step(false, "display services: no view 0", kThrough);
        return;
    }
    // The probe writes two patterns 1 MB below the end of what it finds; the words there go back afterwards.
    uint8_t* video = gpu.Board().VideoMemory();
    const uint32_t videoBytes = gpu.Board().Spec().VideoMemoryBytes;
    uint8_t kept[8];
    // The place is worked out from the board's true size, so it covers the probe's writes when the
    // probe finds all the memory. On a 64 MB board it is 0x4000000 - 0x100000 = 0x3F00000.
    std::memcpy(kept, video + videoBytes - 0x100000, sizeof kept);
    const ULONG probed = ProbeVideoMemorySize(view);
    std::memcpy(video + videoBytes - 0x100000, kept, sizeof kept);
    Step(StepResult("services.memory", probed == videoBytes).Set("probed", probed).Set("board", videoBytes),
         "video memory probed: " + Hex(probed), kThrough);

    WCHAR wide[12] = {};
    const ULONG formatted = FormatBiosVersion(hw->BiosCapabilityFlags, wide, 12);
    std::string version;
    // Stops at the terminator or after 11 characters, the most a 12-character buffer can hold
    // beside its terminator. The narrowing cast keeps the low byte of each character, which is
    // enough for plain ASCII digits and dots.
    for (int i = 0; i < 11 && wide[i]; ++i)
        version += static_cast<char>(wide[i]);
    Step(StepResult("services.biosVersion", formatted == 0).Set("version", version), "BIOS version " + version,
         kThrough);
    // The verdict is fixed to true: either setting of the flag is acceptable, and the line just
    // records which one the start chose.
    Step(StepResult("services.multiAdapter", true).Set("on", hw->MultiGEnabled ? 1 : 0),
         std::string("multi-adapter operation ") + (hw->MultiGEnabled ? "on" : "off"), kThrough);

    std::FILE* file = std::fopen(ORX_SOURCE_DIR "/tests/support/edid/monitor-dvi-1.3-gtf.bin", "rb");
    std::vector<uint8_t> edid(128);
    // A file that did not open counts as 0 bytes read, so a missing fixture and a short one end in
    // the same failed step below.
    const size_t got = file ? std::fread(edid.data(), 1, edid.size(), file) : 0;
    if (file)
        std::fclose(file);
    // Leaves before the EEPROM is attached, so there is nothing to detach on this path.
    if (got != edid.size()) {
        Step(false, "edid: the fixture could not be read", kThrough);
        return;
    }
    // The EEPROM is attached to port 0 of the register model, and the reads below go through entry
    // 0 of the miniport's port table. Both indexes have to mean the same connector, or the I2C
    // master finds no device to answer.
    auto& ddc = gpu.Board().Registers().Ddc(0);
    ddc.AttachEeprom(edid);
    std::vector<uint8_t> read;
    // One I2C transaction per byte. 0xA0 is the 8-bit form of the EDID EEPROM's address 0x50, and
    // offsets 0 to 127 fit the UCHAR register number.
    for (int offset = 0; offset < 128; ++offset)
        read.push_back(I2cReadRegister(view, DDC_PORT_REGISTERS[0], 0xA0, static_cast<UCHAR>(offset)));
    // Detached as soon as the bytes are in, so later steps see the port without a monitor's EEPROM
    // again.
    ddc.Detach();
    static const uint8_t kHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    unsigned sum = 0;
    for (uint8_t b : read)
        sum += b;
    // Three separate checks: the bytes equal the fixture, they begin with the fixed EDID header,
    // and all 128 add up to a multiple of 256, as the block's last byte is chosen to make them. A
    // sum of 0x1200 passes, 0x1201 does not. `read` always holds 128 bytes here, so the 8-byte
    // compare stays inside it.
    const bool ok = read == edid && std::memcmp(read.data(), kHeader, 8) == 0 && sum % 256 == 0;
    Step(StepResult("services.edid", ok)
             .Set("bytes", read.size())
             .Set("equal", read == edid)
             .Set("header", std::memcmp(read.data(), kHeader, 8) == 0)
             .Set("checksum", sum % 256),
         ok ? "edid: 128 bytes over CR A0, header and checksum ok" : "edid: the bytes read differ", kThrough);
}

// The adapter switched Off and back On through the power entry: whether the display registers were saved,
// whether the POST ran, and how many GART entries came back as they were.
void ReportPowerCycle(plat::dxgk::GpuScheduler& gpu, const DRIVER_INITIALIZATION_DATA& table) {
    constexpr Through kThrough = Through::Linked;
    VIEW_EXTENSION* view = ViewForSource(gpu.Adapter(), 0);
    HW_DEVICE_EXTENSION* hw = view ? view->HwDeviceExtension : nullptr;
    // Covers a driver table without a power entry as well as a missing view; both give the same
    // failed step.
    if (!hw || !table.DxgkDdiSetPowerState) {
        Step(false, "power: no view 0", kThrough);
        return;
    }
    // Cleared first, so that a non-zero byte found after the switch to Off must have been written
    // by it. Without this, bytes from an earlier save would count as a new one.
    std::memset(view->RegisterSaveArea, 0, REGISTER_SAVE_REGIONS_BYTES);
    const ULONG* gart = hw->Aperture.GartEntries;
    // A copy of the entries, since the live table is what the power cycle may change. With no GART
    // the copy is empty, and both the entry count and the restored count come out as 0.
    const std::vector<ULONG> before =
        gart ? std::vector<ULONG>(gart, gart + hw->Aperture.PageCount) : std::vector<ULONG>{};
    // 0xFFFFFFFF is the device id by which the display driver model addresses the adapter itself
    // and not one of its child devices.
    const NTSTATUS off = table.DxgkDdiSetPowerState(gpu.MiniportContext(), 0xFFFFFFFF, PowerDeviceD3, PowerActionSleep);
    bool saved = false;
    for (size_t i = 0; i < REGISTER_SAVE_REGIONS_BYTES && !saved; ++i)
        saved = view->RegisterSaveArea[i] != 0;
    // Bit 0 of the state word is read twice, after Off and after On. Set and then cleared counts
    // as a POST that ran; if it was not set after Off, `postRan` stays false whatever On does.
    const bool postPending = (hw->AdapterStateWord & 1) != 0;
    const NTSTATUS on = table.DxgkDdiSetPowerState(gpu.MiniportContext(), 0xFFFFFFFF, PowerDeviceD0, PowerActionNone);
    const bool postRan = postPending && !(hw->AdapterStateWord & 1);
    size_t restored = 0;
    // Compares the live table, entry by entry, with the copy taken before Off; each match adds 1.
    for (size_t i = 0; i < before.size(); ++i)
        restored += gart && gart[i] == before[i];
    // The verdict needs both power calls to succeed and something to have been saved. The POST and
    // the restored entries are reported but do not decide it.
    Step(StepResult("power.cycle", off == STATUS_SUCCESS && on == STATUS_SUCCESS && saved)
             .Set("saved", saved)
             .Set("postRan", postRan)
             .Set("entries", before.size())
             .Set("restored", restored),
         std::string("power: off and on, registers ") + (saved ? "saved" : "not saved") + ", POST " +
             (postRan ? "ran" : "not run") + ", " + std::to_string(restored) + " GART entries restored",
         kThrough);
}

// The display start of the display driver model on the adapter the earlier steps used (after its power cycle): the
// modes the miniport offers, the committed mode and what the first controller scans out. A board without a sensed
// monitor gets one on the CRT as the last detection result, and the CRT as its active output when the
// configuration left none active.
void ReportDisplayStart(plat::dxgk::GpuScheduler& gpu) {
    auto* adapter = static_cast<ADAPTER_CONTEXT*>(gpu.MiniportContext());
    if (!adapter || !adapter->View[0].HwDeviceExtension)
        return Step(false, "display: no adapter context");
    HW_DEVICE_EXTENSION* hw = adapter->View[0].HwDeviceExtension;
    // Must come before the active devices are filled in, because those are derived from it.
    // Detected devices of 0x3, for example, give 0x1 as the active ones: just the CRT bit is taken
    // over.
    if (!hw->DetectedDevices)
        hw->DetectedDevices = 0x1;
    if (!hw->ActiveDevices)
        hw->ActiveDevices = hw->DetectedDevices & 0x1;
    std::vector<D3DKMDT_VIDPN_SOURCE_MODE> offered;
    const NTSTATUS status = gpu.StartDisplay({1024, 768, D3DDDIFMT_A8R8G8B8, 60}, &offered);
    std::string sizes;
    StepResult modes("display.modes", !offered.empty());
    modes.Set("offered", offered.size());
    // The count above covers the modes of every pixel format; only the A8R8G8B8 ones are listed by
    // size.
    for (const auto& m : offered)
        if (m.Format.Graphics.PixelFormat == D3DDDIFMT_A8R8G8B8) {
            const std::string size = std::to_string(m.Format.Graphics.VisibleRegionSize.cx) + "x" +
                                     std::to_string(m.Format.Graphics.VisibleRegionSize.cy);
            sizes += " " + size;
            modes.Set("size32", size);
        }
    Step(modes, "display: " + std::to_string(offered.size()) + " source modes offered, 32 bpp:" + sizes);
    const VIEW_EXTENSION& view = adapter->View[0];
    // Success also requires that no VidPN object is left over once the display start has returned.
    // The size, depth and refresh come from the miniport's own current mode, not from the numbers
    // asked for.
    Step(StepResult("display.commit", status == STATUS_SUCCESS && gpu.VidPnObjectsLeft() == 0)
             .Set("width", view.CurrentMode.Request.Width)
             .Set("height", view.CurrentMode.Request.Height)
             .Set("bpp", view.CurrentMode.Request.BitsPerPixel)
             .Set("hz", view.CurrentMode.Request.Refresh)
             .Set("status", unsigned(status)),
         "display: committed " + std::to_string(view.CurrentMode.Request.Width) + " x " +
             std::to_string(view.CurrentMode.Request.Height) + ", " +
             std::to_string(view.CurrentMode.Request.BitsPerPixel) + " bpp, " +
             std::to_string(view.CurrentMode.Request.Refresh) + " Hz: status " + Hex(unsigned(status)));
    const auto scanout = gpu.Scanout();
    const plat::dxgk::GpuAllocation* primary = gpu.Allocation(gpu.PrimaryAllocation());
    // Bit 31 of the scan-out address is masked off before the compare, so 0x80200000 matches a
    // primary at 0x00200000.
    Step(StepResult("display.scanout", primary && (scanout.address & 0x7FFFFFFF) == primary->address)
             .Set("address", scanout.address)
             .Set("primary", primary ? primary->address : 0),
         "display: scan-out address " + Hex(scanout.address) + ", pitch word " + Hex(scanout.pitch) +
             " (the shared primary)");
    // A pattern written into the primary is what the first controller shows, row by row.
    if (!primary || !primary->host)
        return;
    // i * 7 alone repeats every 256 bytes, so each 4096-byte page would look alike. The added page
    // number sets them apart: byte 0 is 0 and byte 4096 is 1, so a row taken from a neighbouring
    // page is noticed.
    for (uint32_t i = 0; i < primary->size; ++i)
        primary->host[i] = uint8_t(i * 7 + (i >> 12));
    const auto frame = gpu.Visible();
    const uint32_t rowBytes = frame.width * frame.bytesPerPixel;
    // An empty frame fails here; the loop below would otherwise have nothing to compare it with.
    bool same = !frame.scanout.pixels.empty();
    // The frame's rows are packed without gaps, while the primary's lie a pitch apart, hence the
    // two different strides. With rows of 4096 bytes and a pitch of 8192, row 2 is at 8192 in the
    // frame and at 16384 in the primary.
    for (uint32_t y = 0; same && y < frame.height; ++y)
        same = std::memcmp(frame.scanout.pixels.data() + size_t(y) * rowBytes,
                           primary->host + size_t(y) * frame.scanout.pitchBytes, rowBytes) == 0;
    Step(StepResult("display.visible", same)
             .Set("width", frame.width)
             .Set("height", frame.height)
             .Set("bytesPerPixel", frame.bytesPerPixel)
             .Set("pitch", frame.scanout.pitchBytes)
             .Set("equalsPrimary", same ? 1 : 0),
         "display: visible frame " + std::to_string(frame.width) + " x " + std::to_string(frame.height) + " x " +
             std::to_string(frame.bytesPerPixel) + " bytes at pitch " + std::to_string(frame.scanout.pitchBytes) +
             (same ? " equals the primary's memory" : " differs from the primary's memory"));
}

// A back buffer of the committed mode's size presented into the shared primary: the packets of the present,
// its fence, and the primary's first pixel (the primary is tiled: every pixel is checked at its tile place).
void ReportPresent(plat::dxgk::GpuScheduler& gpu, uint32_t device, bool decode) {
    // The present covers the whole primary one to one, so these have to equal the size committed
    // by the display start.
    constexpr uint32_t kWidth = 1024, kHeight = 768;
    const plat::ProcessId app = plat::CreateProcess(0x4D22);
    // One page standing in for user memory of the process. The private data below carries a
    // pointer into it, so it has to stay registered and alive while the allocation is created.
    std::vector<uint8_t> user(0x1000, 0);
    plat::AddUserRange(app, user.data(), user.size());
    UMD_SURFACE_DESC desc{};
    desc.KindFlags = SURFACE_KIND_BACK_BUFFER | SURFACE_KIND_RENDER_TARGET;
    desc.Width = desc.AlignedWidth = kWidth;
    desc.Height = desc.AlignedHeight = kHeight;
    desc.BitsPerPixel = 32;
    desc.AlignedPitch = kWidth * 4;
    // The row counted in units of 128 bytes: 1024 * 4 / 128 = 32.
    desc.TilesAcross = kWidth * 4 / 128;
    desc.FormatCode = 0x203C;
    std::memcpy(user.data(), &desc, sizeof desc);
    UMD_ALLOCATION_PRIVATE_DATA pd{};
    pd.Data.SegmentKind = UMD_SEGMENT_LOCAL;
    pd.Data.Size = kWidth * 4 * kHeight;
    pd.Data.Alignment = 0x1000;
    pd.Data.SurfaceDesc = reinterpret_cast<const UMD_SURFACE_DESC*>(user.data());
    plat::dxgk::AllocateCall call;
    call.allocationData.emplace_back(sizeof pd);
    std::memcpy(call.allocationData[0].data(), &pd, sizeof pd);
    const uint32_t marker = RESOURCE_MARKER;
    call.resourceData.resize(sizeof marker);
    std::memcpy(call.resourceData.data(), &marker, sizeof marker);
    const plat::dxgk::AllocateResult created = gpu.CreateAllocations(app, call, device);
    // Handle 0 stands for no allocation, which the test below treats as a failure.
    const D3DKMT_HANDLE back = created.handles.empty() ? 0 : created.handles[0];
    void* bits = nullptr;
    // Evaluated left to right, so Lock is tried only on a buffer that was really created.
    if (created.status != STATUS_SUCCESS || !back || gpu.Lock(back, &bits) != STATUS_SUCCESS) {
        Step(false, "present: no back buffer (" + Hex(unsigned(created.status)) + ")");
    } else {
        auto* pixels = static_cast<uint32_t*>(bits);
        // Each pixel carries its place: the low byte of the row in bits 16 to 23 and that of the
        // column in bits 8 to 15. Pixel x = 5, y = 2 is 0xFF020540, and the first pixel is
        // 0xFF000040.
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x)
                pixels[y * kWidth + x] = 0xFF000000u | (y & 0xFF) << 16 | (x & 0xFF) << 8 | 0x40;
        gpu.Unlock(back);
        // Drops what the engine model decoded for earlier work, so the blit count reported below
        // belongs to this present alone.
        gpu.Engine().ClearDecoded();
        plat::dxgk::GpuScheduler::PresentRequest request;
        request.device = device;
        request.source = back;
        request.destination = gpu.PrimaryAllocation();
        request.flags.Blt = 1;
        // Equal source and destination rectangles: the blit copies without scaling, which the
        // pixel-by-pixel compare below depends on.
        request.dstRect = request.srcRect = RECT{0, 0, int32_t(kWidth), int32_t(kHeight)};
        const auto result = gpu.Present(request);
        // The last fence of the present is the one to wait for, as it completes after the others.
        // A present without a fence becomes STATUS_INVALID_PARAMETER on the next line instead of a
        // wait for fence 0.
        const ULONG fence = result.fences.empty() ? 0 : result.fences.back();
        const NTSTATUS waited = fence ? gpu.WaitForFence(fence) : STATUS_INVALID_PARAMETER;
        const plat::dxgk::GpuSubmission* submitted = nullptr;
        // Finds the submission that carries the awaited fence; its command words are decoded
        // below. If there is none, the pointer stays null and the step fails.
        for (const auto& s : gpu.Submissions())
            if (s.fence == fence)
                submitted = &s;
        // The submitted packets in order: each one's kind, a register packet's first register and value, a 2D
        // packet's header.
        StepResult blit("present.blit", result.status == STATUS_SUCCESS && waited == STATUS_SUCCESS && submitted);
        blit.Set("status", uint32_t(result.status))
            .Set("fence", fence)
            .Set("dwords", submitted ? submitted->dma.size() : 0)
            .Set("blits", gpu.Engine().SurfaceBlits().size());
        if (submitted)
            for (const orx_tools::Packet& p : orx_tools::DecodeCommandStream(submitted->dma, false)) {
                blit.Set("packet", orx_tools::PacketKindName(p.kind));
                if (p.kind == orx_tools::PacketKind::Registers && !p.values.empty())
                    blit.Set("register", p.reg).Set("value", p.values[0]);
                if (p.kind == orx_tools::PacketKind::Engine2D)
                    blit.Set("engine2d", p.header);
            }
        Step(blit, "present: back buffer " + std::to_string(kWidth) + " x " + std::to_string(kHeight) +
                       " blitted: " + std::to_string(submitted ? submitted->dma.size() : 0) + " dwords, " +
                       std::to_string(gpu.Engine().SurfaceBlits().size()) + " blit, fence " + std::to_string(fence) +
                       ": status " + Hex(unsigned(result.status)));
        if (decode && submitted)
            PrintStream(submitted->dma, false, Through::Modules);
        const plat::dxgk::GpuAllocation* primary = gpu.Allocation(gpu.PrimaryAllocation());
        const auto* record = primary ? static_cast<const DRIVER_ALLOCATION*>(primary->driver) : nullptr;
        // Without a primary, its host memory or the driver's record of it, this is false and
        // neither loop runs.
        bool same = primary && primary->host && record;
        for (uint32_t y = 0; same && y < kHeight; ++y)
            for (uint32_t x = 0; same && x < kWidth; ++x) {
                // The driver's own record says how the primary is laid out. Tiled, the offset
                // comes from the tile function, given the column in bytes and the row; linear, it
                // is row times pitch plus column, so at a pitch of 4096 pixel x = 5, y = 2 is at 2
                // * 4096 + 20 = 8212.
                const uint64_t at = record->Tiled ? plat::adapter::TiledByteOffset(x * 4, y, record->PitchBytes, 4)
                                                  : uint64_t(y) * record->PitchBytes + x * 4;
                uint32_t v;
                std::memcpy(&v, primary->host + at, 4);
                same = v == pixels[y * kWidth + x];
            }
        uint32_t first = 0;
        // The compare above looks at memory; this looks at what the controller shows. If the frame
        // is too small, `first` stays 0, which can't equal the back buffer's first pixel
        // 0xFF000040.
        const auto frame = gpu.Visible();
        if (frame.scanout.pixels.size() >= 4)
            std::memcpy(&first, frame.scanout.pixels.data(), 4);
        Step(StepResult("present.primary", same && first == pixels[0])
                 .Set("firstPixel", first)
                 .Set("everyPixelEqual", same),
             "present: the primary's first pixel " + Hex(first) +
                 (same ? ", every pixel equals the back buffer's" : ", the primary differs from the back buffer"));
        // Comes after the compare, which still reads the back buffer through `pixels`.
        gpu.DestroyAllocations({back}, nullptr, false);
    }
    plat::RemoveUserRange(app, user.data());
    plat::DestroyProcess(app);
}

// The BIOS functions a mode set's device configuration calls, in order (AX, and BX for 0x4F14).
std::vector<std::string> g_configurationCalls;
std::vector<std::pair<ULONG, ULONG>> g_configurationFunctions; // AX and, for 0x4F14, its BX sub-function (else 0)
// The BIOS entry that the logging function below passes calls on to. It has to be set before that
// function is installed, or the first call would go through a null pointer.
ULONG (*g_configurationInt10)(CBIOS_CONTEXT*, CBIOS_REG_PACKET*) = nullptr;
// Takes the place of the BIOS entry during one mode set: it notes the function and hands the same
// packet on, so the caller gets the real answer. The note is taken before the call because the
// BIOS writes its answer into the same registers.
ULONG LogConfigurationCall(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    const ULONG ax = packet->Eax & 0xFFFF;
    g_configurationCalls.push_back(ax == 0x4F14 ? Hex(ax) + "/" + Hex(packet->Ebx & 0xFFFF) : Hex(ax));
    g_configurationFunctions.emplace_back(ax, ax == 0x4F14 ? packet->Ebx & 0xFFFF : 0);
    return g_configurationInt10(context, packet);
}

// A mode set of 1024 x 768, 32 bits per pixel, 75 Hz through IOCTL_VIDEO_SET_CURRENT_MODE: its result, the
// current mode and active devices afterwards, and the BIOS functions the device configuration called.
void ReportDeviceConfiguration(plat::dxgk::GpuScheduler& gpu, Through through) {
    auto* adapter = static_cast<ADAPTER_CONTEXT*>(gpu.MiniportContext());
    VIEW_EXTENSION* view = adapter ? &adapter->View[0] : nullptr;
    CBIOS_CONTEXT* bios = view ? view->CbiosContext : nullptr;
    if (!bios) {
        Step(false, "configuration: no BIOS object", through);
        return;
    }
    // Until the device preference chooses them, the devices to configure are the ones active at the start.
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    // Only an unset value is filled in; a choice already made stays. What is set here remains in
    // the device extension after this function returns.
    if (hw->RequestedDevices == 0)
        hw->RequestedDevices = hw->ActiveDevices;
    g_configurationCalls.clear();
    g_configurationFunctions.clear();
    // Order matters: the real entry is saved first, then replaced.
    g_configurationInt10 = bios->ops.pfnInt10;
    bios->ops.pfnInt10 = LogConfigurationCall;
    const ModeRequestWords request = ModeRequest(32, 1024, 768, 75);
    const auto set = gpu.IoRequest(plat::ProcessId{0}, 0, 0x23040C, request.data(), sizeof request, 0);
    // Put back right after the request. Left in place, the next run would save the logging
    // function as the real entry and it would call itself without end; ReportBios, which names the
    // back-end by comparing this pointer, would also no longer recognise it.
    bios->ops.pfnInt10 = g_configurationInt10;
    // A reference to the miniport's live state, read after the request, so it shows what the mode
    // set left there.
    const MODE_REQUEST& mode = view->CurrentMode.Request;
    Step(StepResult("configuration.set", set.requestStatus == 0).Set("status", set.requestStatus),
         "configuration: set 1024x768x32 at 75 Hz answers " + std::to_string(set.requestStatus), through);
    Step(StepResult("configuration.current", mode.Width == 1024 && mode.Height == 768)
             .Set("width", mode.Width)
             .Set("height", mode.Height)
             .Set("bpp", mode.BitsPerPixel)
             .Set("hz", mode.Refresh)
             .Set("devices", hw->ActiveDevices),
         "configuration: current mode " + std::to_string(mode.Width) + "x" + std::to_string(mode.Height) + "x" +
             std::to_string(mode.BitsPerPixel) + " " + std::to_string(mode.Refresh) + " Hz, active devices " +
             Hex(hw->ActiveDevices),
         through);
    std::string calls;
    for (const std::string& c : g_configurationCalls)
        calls += " " + c;
    // Fails when no call was logged, that is, when the mode set never reached the BIOS.
    StepResult biosCalls("configuration.biosCalls", !g_configurationCalls.empty());
    for (const auto& [ax, bx] : g_configurationFunctions)
        biosCalls.Set("ax", ax).Set("bx", bx);
    Step(biosCalls, "configuration: BIOS calls" + calls, through);
}

// The gamma-ramp request (0x232060) in the 32-bit mode the configuration set: command 1 loads a ramp into the
// first controller's DAC, command 0 reads the 256 entries back, and they are compared with the ramp.
void ReportGammaRamp(plat::dxgk::GpuScheduler& gpu, Through through) {
    constexpr ULONG kGammaRequest = 0x232060, kSetRamp = 1, kReadDac = 0, kEntries = 256;
    // Two command words come before the ramp, so the request is 2 + 256 = 258 dwords, 1032 bytes,
    // and entry i sits at index 2 + i.
    std::vector<ULONG> set = {kSetRamp, 0};
    // Each of the three colour bytes follows a curve of its own, so swapped channels or shifted
    // entries don't compare equal. Entry 100 is 0x2C9B32: 300 & 0xFF = 0x2C, 255 - 100 = 0x9B and
    // 100 / 2 = 0x32.
    for (ULONG i = 0; i < kEntries; ++i)
        set.push_back((i * 3 & 0xFF) << 16 | (255 - i) << 8 | i / 2);
    const auto loaded = gpu.IoRequest(plat::ProcessId{0}, 0, kGammaRequest, set.data(), ULONG(set.size() * 4), 0);
    const ULONG read = kReadDac;
    const auto back = gpu.IoRequest(plat::ProcessId{0}, 0, kGammaRequest, &read, sizeof read, kEntries * 4);
    size_t same = 0;
    // An answer shorter than 256 entries is not compared at all; `same` stays 0 and the step
    // fails.
    for (ULONG i = 0; i < kEntries && back.output.size() >= kEntries * 4; ++i) {
        ULONG entry;
        std::memcpy(&entry, back.output.data() + i * 4, 4);
        same += entry == set[2 + i];
    }
    Step(StepResult("gamma.ramp", loaded.requestStatus == 0 && back.requestStatus == 0 && same == kEntries)
             .Set("loadStatus", loaded.requestStatus)
             .Set("readStatus", back.requestStatus)
             .Set("entries", kEntries)
             .Set("equal", same),
         "gamma: ramp loaded with command 1 (status " + std::to_string(loaded.requestStatus) +
             "), command 0 read back " + std::to_string(same) + " of 256 entries equal",
         through);
}

// A display tool's escapes from a process of its own, as 24-byte video-request records: sub-command 1 answers the
// active devices in request bits, sub-command 65 the CRT's refresh list (the sub-command word is the list's mode
// word, so every rate goes through the monitor-range check; the list ends with a 0).
void ReportDisplayEscapes(plat::dxgk::GpuScheduler& gpu, Through through) {
    constexpr uint32_t kActiveDevices = 1, kRefreshList = 65, kRequestBitCrt = 0x1, kEscapeDone = 1;
    std::vector<uint32_t> input(3, 0), output(8, 0);
    const plat::ProcessId tool = plat::CreateProcess(0x4D40);
    // The buffers are registered by address, so neither vector may be resized until its range is
    // removed at the end.
    plat::AddUserRange(tool, input.data(), input.size() * 4);
    plat::AddUserRange(tool, output.data(), output.size() * 4);

    // Three words again, like the vector's first contents, so the storage registered above is
    // reused. A longer list could move the buffer out of the registered range.
    input = {kActiveDevices, 0, 0};
    ESCAPE_REQUEST active{ESCAPE_CODE_SUBCOMMAND, nullptr, input.data(), 4, output.data(), 4};
    const NTSTATUS activeStatus = gpu.Escape(tool, &active, sizeof active);
    // The escape answers in the record it was given: Code goes in as the sub-command code and has
    // to come back as 1. The status is cast to 32 bits before it is widened, or 0xC000000D would
    // be reported as 0xFFFFFFFFC000000D.
    Step(StepResult("escapes.active", activeStatus == STATUS_SUCCESS && active.Code == kEscapeDone)
             .Set("status", uint64_t(uint32_t(activeStatus)))
             .Set("devices", output[0]),
         "escapes: sub-command 1 (status " + Hex(unsigned(activeStatus)) + ") reports active devices " + Hex(output[0]),
         through);

    input = {kRefreshList, kRequestBitCrt, 0};
    // Filled with a value other than 0, so that a 0 found below is an end mark the escape wrote
    // and not a word left from the vector's creation.
    std::fill(output.begin(), output.end(), 0xFFFFFFFFu);
    ESCAPE_REQUEST list{ESCAPE_CODE_SUBCOMMAND, nullptr, input.data(), 12, output.data(), 32};
    const NTSTATUS listStatus = gpu.Escape(tool, &list, sizeof list);
    std::string rates;
    bool ended = false;
    StepResult listed("escapes.refresh", false);
    listed.Set("status", uint64_t(uint32_t(listStatus)));
    // Eight words at most. A list with no 0 among them leaves `ended` false and fails the step,
    // and so does an escape that wrote nothing.
    for (uint32_t rate : output) {
        if (rate == 0) {
            ended = true;
            break;
        }
        rates += " " + std::to_string(rate);
        listed.Set("hz", rate);
    }
    listed.ok = listStatus == STATUS_SUCCESS && list.Code == kEscapeDone && ended;
    Step(listed,
         "escapes: sub-command 65 (status " + Hex(unsigned(listStatus)) + ") lists the CRT's refresh rates" +
             (rates.empty() ? std::string(" (none)") : rates),
         through);

    plat::RemoveUserRange(tool, input.data());
    plat::RemoveUserRange(tool, output.data());
    plat::DestroyProcess(tool);
}

// Paging through the miniport on an adapter of its own: an allocation zero-filled by a paging buffer when it is
// placed, then evicted to fragmented system pages and made resident again, its bytes compared.
void ReportPaging(const DRIVER_INITIALIZATION_DATA& table) {
    constexpr uint32_t kBytes = 0x100000;
    plat::dxgk::GpuOptions options;
    // Has to be set before Start, which takes the options.
    options.pageAllocations = true;
    plat::dxgk::GpuScheduler gpu(table);
    NTSTATUS status = gpu.Start(options);
    plat::dxgk::AllocateResult created;
    if (status == STATUS_SUCCESS) {
        // The same kind of allocation call as for the back buffer, but without a surface
        // description and made by the system process: a plain 1 MB block.
        UMD_ALLOCATION_PRIVATE_DATA pd{};
        pd.Data.SegmentKind = UMD_SEGMENT_LOCAL;
        pd.Data.Size = kBytes;
        pd.Data.Alignment = 0x1000;
        plat::dxgk::AllocateCall call;
        call.allocationData.emplace_back(sizeof pd);
        std::memcpy(call.allocationData[0].data(), &pd, sizeof pd);
        const uint32_t marker = RESOURCE_MARKER;
        call.resourceData.resize(sizeof marker);
        std::memcpy(call.resourceData.data(), &marker, sizeof marker);
        created = gpu.CreateAllocations(plat::kSystemProcess, call);
        status = created.status;
    }
    const D3DKMT_HANDLE h = created.handles.empty() ? 0 : created.handles[0];
    void* bits = nullptr;
    if (status != STATUS_SUCCESS || !h || gpu.Lock(h, &bits) != STATUS_SUCCESS) {
        Step(false, "paging: no paged adapter or allocation (" + Hex(unsigned(status)) + ")");
        return;
    }
    auto* bytes = static_cast<uint8_t*>(bits);
    bool zero = true;
    // Checked before anything is written, because the pattern below destroys the evidence of the
    // zero fill.
    for (uint32_t i = 0; i < kBytes; ++i)
        zero = zero && bytes[i] == 0;
    // Taken now, while the newest paging fence is still that of the placement; the eviction adds
    // further ones.
    const ULONG fill = gpu.PagingFences().empty() ? 0 : gpu.PagingFences().back();
    // i * 13 repeats every 256 bytes, so the page number is added to tell the 256 pages apart:
    // page 3 starts with 3. Pages restored in the wrong order therefore show up in the compare.
    for (uint32_t i = 0; i < kBytes; ++i)
        bytes[i] = uint8_t(i * 13 + i / 4096);
    // Copied while the allocation is still locked; both compares below use this copy and not the
    // allocation.
    const std::vector<uint8_t> expected(bytes, bytes + kBytes);
    gpu.Unlock(h);
    const size_t before = gpu.PagingFences().size();
    const NTSTATUS evicted = gpu.Evict(h, true);
    const plat::dxgk::GpuAllocation* a = gpu.Allocation(h);
    // A success status alone does not prove a move. The memory at the old placement must also no
    // longer hold the pattern.
    const bool moved = evicted == STATUS_SUCCESS && a && std::memcmp(a->host, expected.data(), kBytes) != 0;
    // The fence list only grows here, so differences give the buffers of each direction. With 1
    // entry before, 3 after the eviction and 5 after the restore, it is 2 out and 5 - 1 - 2 = 2
    // in.
    const size_t outBuffers = gpu.PagingFences().size() - before;
    const NTSTATUS restored = gpu.MakeResident(h);
    const size_t inBuffers = gpu.PagingFences().size() - before - outBuffers;
    // Reads the host pointer again through the allocation record, so it compares the place the
    // allocation has now.
    const bool same = restored == STATUS_SUCCESS && a && std::memcmp(a->host, expected.data(), kBytes) == 0;
    Step(StepResult("paging", zero && moved && same)
             .Set("bytes", kBytes)
             .Set("zeroFilled", zero)
             .Set("fillFence", fill)
             .Set("moved", moved)
             .Set("outBuffers", outBuffers)
             .Set("inBuffers", inBuffers)
             .Set("equal", same),
         "paging: 1 MB zero-filled at placement (fence " + std::to_string(fill) +
             "), evicted to 256 fragmented pages in " + std::to_string(outBuffers) +
             " paging buffer(s) and restored in " + std::to_string(inBuffers) + ": " +
             (same ? "every byte equal" : "the bytes differ"));
    gpu.DestroyAllocations({h}, nullptr, false);
}

} // namespace orx_e2e
