// The miniport's output lines of the end-to-end program: output detection, the children's descriptors, the TV
// encoder's controls, video parameters and scaling, digital timings and the HDMI outputs.
#include "orx_build_paths.h"
#include "tools/e2e/e2e_steps.h"

namespace orx_e2e {

// Output detection on the started board (back-end B, no ROM parameter block: CRT and DVI on DDC bus 0, CRT2 and
// DVI2 on bus 1): the analog fixture on bus 0 and the DVI fixture on bus 1 of the adapter model, nothing on the TV
// encoder; OEM 0x0004 answers the connected outputs, 0x4F98 the second DVI's bus and native size.
void ReportOutputDetection(plat::dxgk::GpuScheduler& gpu) {
    constexpr Through kThrough = Through::Linked;
    auto* adapter = static_cast<ADAPTER_CONTEXT*>(gpu.MiniportContext());
    CBIOS_CONTEXT* bios = adapter ? adapter->View[0].CbiosContext : nullptr;
    auto readFixture = [](const char* path) {
        std::vector<uint8_t> bytes(128);
        std::FILE* file = std::fopen(path, "rb");
        const size_t got = file ? std::fread(bytes.data(), 1, bytes.size(), file) : 0;
        if (file)
            std::fclose(file);
        bytes.resize(got);
        return bytes;
    };
    const auto analog = readFixture(ORX_SOURCE_DIR "/tests/support/edid/monitor-analog-vga.bin");
    const auto digital = readFixture(ORX_SOURCE_DIR "/tests/support/edid/monitor-dvi-1.3-gtf.bin");
    if (!bios || analog.size() != 128 || digital.size() != 128) {
        Step(false, "detection: no BIOS object or no fixture", kThrough);
        return;
    }
    auto& registers = gpu.Board().Registers();
    constexpr uint8_t kTvSenseRegister = 0x1B, kTvNothing = 0x07;
    const uint8_t keptSense = registers.Get(plat::adapter::File::Sr, kTvSenseRegister);
    registers.Set(plat::adapter::File::Sr, kTvSenseRegister, kTvNothing);
    registers.Ddc(0).AttachEeprom(analog);
    registers.Ddc(1).AttachEeprom(digital);
    CBIOS_REG_PACKET detect{0x4F14, 0x0004, 0, 0, 0, 0, 0};
    (void)CbiosCallInt10(bios, &detect);
    CBIOS_REG_PACKET info{0x4F98, 0, 4, 0, 0, 0, 0};
    (void)CbiosCallInt10(bios, &info);
    registers.Ddc(0).Detach();
    registers.Ddc(1).Detach();
    registers.Set(plat::adapter::File::Sr, kTvSenseRegister, keptSense);
    Step(StepResult("detection.connected", (detect.Eax & 0xFFFF) == 0x004F)
             .Set("oem", 0x0004)
             .Set("devices", detect.Ecx & 0xFFFF),
         "detection: OEM 0x0004 connected " + Hex(detect.Ecx & 0xFFFF), kThrough);
    Step(StepResult("detection.dvi2", info.Edi != 0)
             .Set("ddcBus", info.Edx)
             .Set("width", info.Edi >> 16)
             .Set("height", info.Edi & 0xFFFF),
         "detection: DVI2 on DDC bus " + std::to_string(info.Edx) + ", native " + std::to_string(info.Edi >> 16) + "x" +
             std::to_string(info.Edi & 0xFFFF),
         kThrough);
}

// The TV contrast through the call gate (set 31, read back) with the encoder's SR80-SR82 from the adapter model,
// and a mode set on a DVI monitor whose EDID the output record holds, read back from the digital timing generator.
void ReportTvControlsAndDigitalTiming(plat::dxgk::GpuScheduler& gpu) {
    constexpr Through kThrough = Through::Linked;
    auto* adapter = static_cast<ADAPTER_CONTEXT*>(gpu.MiniportContext());
    VIEW_EXTENSION* view = adapter ? &adapter->View[0] : nullptr;
    CBIOS_CONTEXT* bios = view ? view->CbiosContext : nullptr;
    if (!bios) {
        Step(false, "tv: no BIOS object", kThrough);
        return;
    }
    const auto& registers = gpu.Board().Registers();
    auto sr = [&](UCHAR i) { return unsigned(registers.Get(plat::adapter::File::Sr, i)); };
    constexpr ULONG kContrast = 31;
    CBIOS_REG_PACKET set{0x4F14, 0x0307, kContrast, 0, 0, 0, 0};
    const ULONG gate = CallCbios(view, &set);
    CBIOS_REG_PACKET get{0x4F14, 0x0307, 0, 1, 0, 0, 0};
    (void)CallCbios(view, &get);
    char line[200];
    std::snprintf(line, sizeof line, "tv: contrast %u answered %04X, read back %u; SR80-SR82 %u %u %u",
                  unsigned(kContrast), unsigned(set.Eax & 0xFFFF), unsigned(get.Ecx & 0xFF), sr(0x80), sr(0x81),
                  sr(0x82));
    Step(StepResult("tv.contrast", gate == 0 && (set.Eax & 0xFFFF) == 0x004F && (get.Ecx & 0xFF) == kContrast)
             .Set("set", kContrast)
             .Set("answer", set.Eax & 0xFFFF)
             .Set("readBack", get.Ecx & 0xFF)
             .Set("SR80", sr(0x80))
             .Set("SR81", sr(0x81))
             .Set("SR82", sr(0x82)),
         line, kThrough);

    std::vector<uint8_t> edid(128);
    std::FILE* file = std::fopen(ORX_SOURCE_DIR "/tests/support/edid/monitor-dvi-1.3-gtf.bin", "rb");
    const size_t got = file ? std::fread(edid.data(), 1, edid.size(), file) : 0;
    if (file)
        std::fclose(file);
    if (got != edid.size()) {
        Step(false, "dvi: no EDID fixture", kThrough);
        return;
    }
    const USHORT keptDevices = bios->wIgaDevices[0];
    UCHAR keptEdid[CBIOS_EDID_BYTES];
    std::memcpy(keptEdid, bios->Sinks[0].SinkEdid, sizeof keptEdid);
    std::memcpy(bios->Sinks[0].SinkEdid, edid.data(), edid.size());
    bios->wIgaDevices[0] = CBIOS_DEV_DVI;
    CBIOS_REG_PACKET mode{0x4F80, 0, 1024u << 16 | 768, 32u << 16 | 6000, 0, 0, 0};
    const ULONG modeGate = CallCbios(view, &mode);
    bios->wIgaDevices[0] = keptDevices;
    std::memcpy(bios->Sinks[0].SinkEdid, keptEdid, sizeof keptEdid);
    const unsigned hTotal = ((sr(0x60) | (sr(0x66) & 1) << 8) + 5) * 8;
    const unsigned width = ((sr(0x61) | (sr(0x66) >> 1 & 1) << 8) + 1) * 8;
    const unsigned vTotal = (sr(0x68) | (sr(0x6E) & 7) << 8) + 2;
    const unsigned height = (sr(0x69) | (sr(0x6E) >> 4 & 7) << 8) + 1;
    std::snprintf(line, sizeof line,
                  "dvi: 1024x768 mode set answered %04X, timing generator %u x %u total, %u x %u active",
                  unsigned(mode.Eax & 0xFFFF), hTotal, vTotal, width, height);
    Step(StepResult("dvi.modeSet", modeGate == 0 && (mode.Eax & 0xFFFF) == 0x004F && width == 1024 && height == 768)
             .Set("answer", mode.Eax & 0xFFFF)
             .Set("hTotal", hTotal)
             .Set("vTotal", vTotal)
             .Set("width", width)
             .Set("height", height),
         line, kThrough);
}

// The children's descriptors through the graphics kernel's queries on the same board: the analog monitor on DDC
// bus 0 and the DVI monitor on bus 1 are found by the child status query; each descriptor is the monitor's EDID
// and its record keeps the EDID's preferred mode; the outputs whose EDID offers the largest mode are kept when the
// enumeration ends.
void ReportChildDescriptors(plat::dxgk::GpuScheduler& gpu, const DRIVER_INITIALIZATION_DATA& table) {
    constexpr Through kThrough = Through::Linked;
    auto* adapter = static_cast<ADAPTER_CONTEXT*>(gpu.MiniportContext());
    HW_DEVICE_EXTENSION* hw = adapter ? adapter->View[0].HwDeviceExtension : nullptr;
    auto readFixture = [](const char* path) {
        std::vector<uint8_t> bytes(128);
        std::FILE* file = std::fopen(path, "rb");
        const size_t got = file ? std::fread(bytes.data(), 1, bytes.size(), file) : 0;
        if (file)
            std::fclose(file);
        bytes.resize(got);
        return bytes;
    };
    const auto analog = readFixture(ORX_SOURCE_DIR "/tests/support/edid/monitor-analog-vga.bin");
    const auto digital = readFixture(ORX_SOURCE_DIR "/tests/support/edid/monitor-dvi-1.3-gtf.bin");
    if (!hw || !table.DxgkDdiQueryChildStatus || !table.DxgkDdiQueryDeviceDescriptor || analog.size() != 128 ||
        digital.size() != 128) {
        Step(false, "children: no adapter, no query or no fixture", kThrough);
        return;
    }
    auto& registers = gpu.Board().Registers();
    registers.Ddc(0).AttachEeprom(analog);
    registers.Ddc(1).AttachEeprom(digital);
    constexpr ULONG kCrt = 0x1, kDvi2 = 0x10;
    bool connected = true;
    for (ULONG code : {kCrt, kDvi2}) {
        DXGK_CHILD_STATUS status{};
        status.Type = StatusConnection;
        status.ChildUid = MakeChildUid(code);
        connected = table.DxgkDdiQueryChildStatus(adapter, &status, FALSE) == STATUS_SUCCESS &&
                    status.HotPlug.Connected && connected;
    }
    auto describe = [&](ULONG code, std::vector<uint8_t>& bytes) {
        bytes.assign(128, 0xEE);
        DXGK_DEVICE_DESCRIPTOR descriptor{0, 128, bytes.data()};
        return table.DxgkDdiQueryDeviceDescriptor(adapter, MakeChildUid(code), &descriptor);
    };
    std::vector<uint8_t> crtBytes, dviBytes;
    const NTSTATUS crtStatus = describe(kCrt, crtBytes);
    const NTSTATUS dviStatus = describe(kDvi2, dviBytes);
    // The enumeration's end: a child index past the last renews the largest-mode outputs.
    CHILD_EDID_RESULT end{};
    const CHILD_EDID_REQUEST past{20, sizeof end.Descriptor, 15, 0, nullptr};
    const ULONG endAnswer = ReadChildEdid(&adapter->View[0], &past, &end, end.Descriptor, &end.Length, 0);
    registers.Ddc(0).Detach();
    registers.Ddc(1).Detach();

    auto size = [](ULONG packed) { return std::to_string(packed >> 16) + "x" + std::to_string(packed & 0xFFFF); };
    const OUTPUT_DEVICE_RECORD& crt = hw->DeviceRecords[0];
    const OUTPUT_DEVICE_RECORD& dvi2 = hw->DeviceRecords[4];
    Step(StepResult("children.crt", connected && crtStatus == STATUS_SUCCESS && crtBytes == analog)
             .Set("uid", MakeChildUid(kCrt))
             .Set("descriptorIsEdid", crtBytes == analog ? 1 : 0)
             .Set("width", crt.PreferredResolution >> 16)
             .Set("height", crt.PreferredResolution & 0xFFFF)
             .Set("hz", crt.PreferredRefresh),
         "children: CRT " + Hex(MakeChildUid(kCrt)) + " descriptor is its 128-byte EDID, preferred " +
             size(crt.PreferredResolution) + " at " + std::to_string(crt.PreferredRefresh) + " Hz",
         kThrough);
    Step(StepResult("children.dvi2", connected && dviStatus == STATUS_SUCCESS && dviBytes == digital)
             .Set("uid", MakeChildUid(kDvi2))
             .Set("descriptorIsEdid", dviBytes == digital ? 1 : 0)
             .Set("width", dvi2.PreferredResolution >> 16)
             .Set("height", dvi2.PreferredResolution & 0xFFFF)
             .Set("hz", dvi2.PreferredRefresh),
         "children: DVI2 " + Hex(MakeChildUid(kDvi2)) + " descriptor is its 128-byte EDID, preferred " +
             size(dvi2.PreferredResolution) + " at " + std::to_string(dvi2.PreferredRefresh) + " Hz",
         kThrough);
    Step(StepResult("children.largest", endAnswer == CHILD_EDID_NO_MORE)
             .Set("crtWidth", crt.LargestEdidMode >> 16)
             .Set("crtHeight", crt.LargestEdidMode & 0xFFFF)
             .Set("dvi2Width", dvi2.LargestEdidMode >> 16)
             .Set("dvi2Height", dvi2.LargestEdidMode & 0xFFFF)
             .Set("outputs", hw->LargestEdidDevices),
         "children: largest EDID mode CRT " + size(crt.LargestEdidMode) + ", DVI2 " + size(dvi2.LargestEdidMode) +
             ", outputs " + Hex(hw->LargestEdidDevices),
         kThrough);
}

// The video ROM of a board with HDMI ports and no panel (capability bit 27, which makes the BIOS report the
// digital outputs as supported): the CRT on DDC bus 0, DVI with HDMI1 on bus 1, DVI3 with HDMI3 on bus 2.
plat::adapter::RomParameterBlock HdmiBoardRom() {
    plat::adapter::RomParameterBlock rom;
    constexpr uint32_t kNoPanel = 0x08000000, kDataRevision = 0x10;
    rom.Capabilities = kNoPanel | kDataRevision;
    // The ROM names the DVI connectors; HDMI1 and HDMI3 share them (and their bus bytes).
    constexpr uint16_t kCrt = 0x0001, kDvi = 0x0020, kDvi3 = 0x0400;
    rom.OutputFlags = kCrt | kDvi | kDvi3;
    rom.CrtBus = 0;
    rom.DviBus = 1;
    rom.Hdmi3Bus = 2;
    return rom;
}

// The outputs of a board with HDMI ports (back-end A, the ROM above): the analog monitor on the CRT's bus and an
// HDMI television with a CEA extension on HDMI1's. OEM 0x0004 answers the connected outputs and the HDMI sinks
// among them; 0x4FA0 walks HDMI1's list of CEA formats the television announced; the HDMI1 settings that start-up
// created in the fresh registry are read from the output's record and back through the settings request.
void ReportHdmiOutputs(const DRIVER_INITIALIZATION_DATA& table, Through through) {
    constexpr uint16_t kFirstBiosFamilyChip = 0x8E47;
    plat::dxgk::GpuScheduler gpu(table);
    plat::dxgk::GpuOptions options;
    options.board = plat::adapter::StandardBoard(kFirstBiosFamilyChip);
    options.board.RomParameters = HdmiBoardRom();
    if (gpu.Start(options) != STATUS_SUCCESS) {
        Step(false, "hdmi1: the HDMI board does not start", through);
        return;
    }
    VIEW_EXTENSION* view = ViewForSource(gpu.Adapter(), 0);
    HW_DEVICE_EXTENSION* hw = view ? view->HwDeviceExtension : nullptr;
    CBIOS_CONTEXT* bios = hw ? hw->CbiosContext : nullptr;
    auto readFixture = [](const char* path, size_t bytes) {
        std::vector<uint8_t> data(bytes);
        std::FILE* file = std::fopen(path, "rb");
        const size_t got = file ? std::fread(data.data(), 1, data.size(), file) : 0;
        if (file)
            std::fclose(file);
        data.resize(got);
        return data;
    };
    constexpr size_t kBlock = 128;
    const auto analog = readFixture(ORX_SOURCE_DIR "/tests/support/edid/monitor-analog-vga.bin", kBlock);
    const auto television = readFixture(ORX_SOURCE_DIR "/tests/support/edid/tv-hdmi-cta861.bin", 2 * kBlock);
    if (!bios || analog.size() != kBlock || television.size() != 2 * kBlock) {
        Step(false, "hdmi1: no BIOS object or no fixture", through);
        return;
    }
    constexpr ULONG kHdmi1 = 0x1000;
    auto& registers = gpu.Board().Registers();
    registers.Ddc(0).AttachEeprom(analog);
    registers.Ddc(1).AttachEeprom(television);
    CBIOS_REG_PACKET detect{0x4F14, 0x0004, 0, 0, 0, 0, 0};
    (void)CbiosCallInt10(bios, &detect);
    registers.Ddc(0).Detach();
    registers.Ddc(1).Detach();
    Step(
        StepResult("hdmi1.detection", (detect.Eax & 0xFFFF) == 0x004F && (detect.Ecx & kHdmi1) && (detect.Edx & kHdmi1))
            .Set("answer", detect.Eax & 0xFFFF)
            .Set("connected", detect.Ecx & 0xFFFF)
            .Set("sinks", detect.Edx & 0xFFFF),
        "hdmi1: OEM 0x0004 connected " + Hex(detect.Ecx & 0xFFFF) + ", HDMI sinks " + Hex(detect.Edx & 0xFFFF),
        through);

    // 0x4FA0: ECX answers the format at the cursor (1-based) when the sink lists it, EDX the next listed one.
    std::string formats;
    StepResult listed("hdmi1.formats", false);
    ULONG cursor = 0;
    for (int guard = 0; guard < 64; ++guard) {
        CBIOS_REG_PACKET walk{0x4FA0, 0, 0, cursor, kHdmi1, 0, 0};
        (void)CbiosCallInt10(bios, &walk);
        if ((walk.Eax & 0xFFFF) != 0x004F)
            break;
        if (walk.Ecx & 0xFFFF) {
            formats += " " + std::to_string(walk.Ecx & 0xFFFF);
            listed.Set("vic", walk.Ecx & 0xFFFF);
        }
        cursor = walk.Edx & 0xFFFF;
        if (cursor == 0)
            break;
    }
    listed.ok = !formats.empty();
    Step(listed, "hdmi1: CEA formats" + formats, through);

    // The settings request names the output by its port code (HDMI1: 0x800).
    constexpr ULONG kGetSetting = 0x232C38, kPortHdmi1 = 0x800, kAudio = 1, kAutoMode = 2;
    auto setting = [&](ULONG which) {
        const ULONG in[4] = {kGetSetting, kPortHdmi1, which, 0};
        const auto answer = gpu.IoRequest(plat::ProcessId{0}, 0, kGetSetting, in, sizeof in, 8);
        ULONG value = ~0u;
        if (answer.requestStatus == 0 && answer.output.size() >= 4)
            std::memcpy(&value, answer.output.data(), 4);
        return value;
    };
    const DEVICE_SETTINGS_RECORD& record = hw->DeviceSettings[DEVICE_SETTINGS_HDMI1];
    const ULONG audio = setting(kAudio), autoMode = setting(kAutoMode);
    Step(StepResult("hdmi1.settings",
                    record.DeviceBit == kHdmi1 && audio == record.AudioEnabled && autoMode == record.AutoMode)
             .Set("format", record.Format)
             .Set("width", record.Resolution >> 16)
             .Set("height", record.Resolution & 0xFFFF)
             .Set("hz", record.Refresh)
             .Set("signal", record.Signal)
             .Set("autoMode", autoMode)
             .Set("audio", audio),
         "hdmi1: settings format " + std::to_string(record.Format) + " (" + std::to_string(record.Resolution >> 16) +
             "x" + std::to_string(record.Resolution & 0xFFFF) + " at " + std::to_string(record.Refresh) +
             " Hz), signal " + std::to_string(record.Signal) + ", auto mode " + std::to_string(autoMode) + ", audio " +
             std::to_string(audio),
         through);
}

// The HDMI transmitter and its audio on a board whose BIOS has the HDMI3 output with audio (a first-BIOS-family
// chip): after the desktop moved to the television on HDMI3, read back from the transmitter's packet slots, the AVI
// InfoFrame's code, aspect and colour format, the audio InfoFrame's channels and rate, and the clock regeneration's N
// and CTS; then the audio request's refresh (0x2327C4 command 1), a capture position 10 entries on, and one DPC: the
// packets it queued.
void ReportHdmi(const DRIVER_INITIALIZATION_DATA& table, Through through) {
    constexpr uint16_t kFirstBiosFamilyChip = 0x8E47;
    // The television's output keeps the format the user chose for it: CEA format 16 (1920x1080p at 60 Hz), not
    // the one matching the desktop mode.
    constexpr uint32_t kFormat1080p60 = 16, kAutoModeOff = 0;
    plat::reg::SetValue(plat::reg::kAdapterDeviceKey, "HDMI3Format", REG_DWORD, &kFormat1080p60, 4);
    plat::reg::SetValue(plat::reg::kAdapterDeviceKey, "HDMI3AutoMode", REG_DWORD, &kAutoModeOff, 4);
    // The later reports find the registry without this choice.
    struct ForgetChoice {
        ~ForgetChoice() {
            plat::reg::DeleteValue(plat::reg::kAdapterDeviceKey, "HDMI3Format");
            plat::reg::DeleteValue(plat::reg::kAdapterDeviceKey, "HDMI3AutoMode");
        }
    } forget;
    plat::dxgk::GpuScheduler gpu(table);
    plat::dxgk::GpuOptions options;
    options.board = plat::adapter::StandardBoard(kFirstBiosFamilyChip);
    options.board.RomParameters = HdmiBoardRom();
    if (gpu.Start(options) != STATUS_SUCCESS) {
        Step(false, "hdmi: the HDMI board does not start", through);
        return;
    }
    VIEW_EXTENSION* view = ViewForSource(gpu.Adapter(), 0);
    HW_DEVICE_EXTENSION* hw = view ? view->HwDeviceExtension : nullptr;
    constexpr ULONG kHdmiAudioCapability = 0xA0000000;
    constexpr ULONG kHdmi3 = 0x200;
    if (!hw || (hw->CbiosCapabilities & kHdmiAudioCapability) != kHdmiAudioCapability || !hw->HdmiAudioRegion ||
        !(hw->SupportedDevices & kHdmi3)) {
        Step(false,
             "hdmi: the board's BIOS lists no HDMI3 output with audio (capabilities " +
                 Hex(hw ? hw->CbiosCapabilities : 0) + ", outputs " + Hex(hw ? hw->SupportedDevices : 0) +
                 ", audio region " + (hw && hw->HdmiAudioRegion ? "mapped" : "not mapped") + ")",
             through);
        return;
    }
    // The HDMI television on HDMI3's bus while the mode is set.
    std::vector<uint8_t> television(256);
    std::FILE* file = std::fopen(ORX_SOURCE_DIR "/tests/support/edid/tv-hdmi-cta861.bin", "rb");
    television.resize(file ? std::fread(television.data(), 1, television.size(), file) : 0);
    if (file)
        std::fclose(file);
    plat::adapter::RegisterModel& regs = gpu.Board().Registers();
    constexpr int kHdmi3Bus = 2;
    regs.Ddc(kHdmi3Bus).AttachEeprom(television);
    // The graphics kernel's child status query finds the television connected.
    DXGK_CHILD_STATUS status{};
    status.Type = StatusConnection;
    status.ChildUid = DeviceBitToChildUid(kHdmi3);
    const bool connected = table.DxgkDdiQueryChildStatus &&
                           table.DxgkDdiQueryChildStatus(gpu.MiniportContext(), &status, FALSE) == STATUS_SUCCESS &&
                           status.HotPlug.Connected;
    // The desktop moves to the television: the device switch (0x232404, HDMI3's own request bit) makes HDMI3
    // the requested output, then the graphics kernel commits a VidPN whose one path ends at HDMI3's child; its
    // mode set configures the output.
    constexpr ULONG kSwitchDevices = 0x232404, kSwitchToHdmi3 = 0x10000;
    const auto switched = gpu.IoRequest(plat::ProcessId{0}, 0, kSwitchDevices, &kSwitchToHdmi3, 4, 4);
    const NTSTATUS committed =
        gpu.StartDisplay({1024, 768, D3DDDIFMT_A8R8G8B8, 60}, nullptr, {DeviceBitToChildUid(kHdmi3)});
    regs.Ddc(kHdmi3Bus).Detach();
    if (!connected || switched.requestStatus != 0 || committed != STATUS_SUCCESS || !(hw->ActiveDevices & kHdmi3)) {
        // The configuration sends the InfoFrames only to an output it made active.
        Step(false,
             "hdmi: the mode set does not make HDMI3 active (television " +
                 std::string(connected ? "connected" : "not found connected") + ", switch " +
                 std::to_string(switched.requestStatus) + ", commit " + Hex(ULONG(committed)) + ", active " +
                 Hex(hw->ActiveDevices) + ")",
             through);
        return;
    }
    const auto avi = regs.PacketSlot(HDMI_SLOT_AVI_INFOFRAME);
    const auto audio = regs.PacketSlot(HDMI_SLOT_AUDIO_INFOFRAME);
    const auto clock = regs.PacketSlot(HDMI_SLOT_CLOCK_REGENERATION);
    // InfoFrame payload byte n lies in subpacket n / 7 (bytes 4 + 8k onwards).
    auto pb = [](const std::array<uint8_t, 36>& p, int n) { return p[4 + 8 * (n / 7) + n % 7]; };
    static const char* const kColour[] = {"RGB", "YCbCr 4:2:2", "YCbCr 4:4:4", "reserved"};
    static const unsigned kRateHz[] = {0, 32000, 44100, 48000, 88200, 96000, 176400, 192000};
    static const char* const kAspect[] = {"?", "4:3", "16:9", "?"};
    const unsigned vic = pb(avi, 4) & 0x7F, aspect = (pb(avi, 2) >> 4) & 3, colour = (pb(avi, 1) >> 5) & 3;
    const unsigned channels = (pb(audio, 1) & 7) + 1, rate = kRateHz[(pb(audio, 2) >> 2) & 7];
    const unsigned n = unsigned(clock[8] & 0xF) << 16 | clock[9] << 8 | clock[10];
    const unsigned cts = unsigned(clock[5] & 0xF) << 16 | clock[6] << 8 | clock[7];
    Step(StepResult("hdmi.infoFrames", avi[0] == 0x82 && audio[0] == 0x84 && clock[0] == 1)
             .Set("vic", vic)
             .Set("aspect", aspect)
             .Set("colour", colour)
             .Set("channels", channels)
             .Set("hz", rate)
             .Set("n", n)
             .Set("cts", cts),
         "hdmi: AVI VIC " + std::to_string(vic) + " " + kAspect[aspect] + " " + kColour[colour] + ", audio " +
             std::to_string(channels) + " ch " + std::to_string(rate / 1000) + " kHz N " + std::to_string(n) + " CTS " +
             std::to_string(cts),
         through);

    constexpr ULONG kAudioRequest = 0x2327C4, kRefresh = 1, kEntries = 10, kPacketsPerEntry = 5;
    const ULONG command = kRefresh;
    const auto refresh = gpu.IoRequest(plat::ProcessId{0}, 0, kAudioRequest, &command, sizeof command, 0);
    // The first DPC after a configuration starts the history at the capture start; the next one reads the entries.
    regs.MmioSet(R_00825C_HDMI_CAPTURE_POSITION, S_00825C_POSITION(HDMI_START_POSITION));
    gpu.Table().DxgkDdiDpcRoutine(gpu.MiniportContext());
    regs.MmioSet(R_00825C_HDMI_CAPTURE_POSITION, S_00825C_POSITION(HDMI_START_POSITION + kEntries));
    const uint32_t queuedBefore = regs.AudioRecordsQueued();
    gpu.Table().DxgkDdiDpcRoutine(gpu.MiniportContext());
    const uint32_t queued = regs.AudioRecordsQueued() - queuedBefore;
    Step(StepResult("hdmi.audio", refresh.requestStatus == 0 && queued == kEntries * kPacketsPerEntry)
             .Set("status", refresh.requestStatus)
             .Set("packets", queued),
         "hdmi audio: " + std::to_string(queued) + " packets queued", through);
}

// The TV's standard interface: the video-parameters get (0x230020) through the video-request path, and escape
// sub-command 34 (0x232444, the TV type word) from a process. Without a TV on the board the get reports no
// flags and standard 0x8000, and the escape's request answers 1.
void ReportTvVideoParameters(plat::dxgk::GpuScheduler& gpu, Through through, const std::string& label) {
    VIEW_EXTENSION* view = ViewForSource(gpu.Adapter(), 0);
    if (!view) {
        Step(false, label + ": no view 0", through);
        return;
    }
    VIDEOPARAMETERS get{};
    get.Guid = view->HwDeviceExtension->VideoParametersGuid;
    get.dwCommand = 1;
    auto answer = gpu.IoRequest(0, 0, 0x230020, &get, sizeof get, sizeof get);
    VIDEOPARAMETERS got{};
    std::memcpy(&got, answer.output.data(), std::min(answer.output.size(), sizeof got));
    // The records of the run's first board are "tv.*", those of the board with a TV connected "tvConnected.*".
    const std::string record = label == "tv" ? "tv." : "tvConnected.";
    Step(StepResult(record + "parameters", answer.requestStatus == 0 && answer.output.size() == sizeof got)
             .Set("status", answer.requestStatus)
             .Set("flags", got.dwFlags)
             .Set("standard", got.dwTVStandard),
         label + ": video parameters (0x230020) status " + std::to_string(answer.requestStatus) + ", flags " +
             Hex(got.dwFlags) + ", standard " + Hex(got.dwTVStandard),
         through);

    constexpr uint32_t kTvType = 34;
    std::vector<uint32_t> input = {kTvType, 0, 0}, output(1, 0xFFFFFFFFu);
    const plat::ProcessId tool = plat::CreateProcess(0x4D41);
    plat::AddUserRange(tool, input.data(), input.size() * 4);
    plat::AddUserRange(tool, output.data(), output.size() * 4);
    ESCAPE_REQUEST type{ESCAPE_CODE_SUBCOMMAND, nullptr, input.data(), 4, output.data(), 4};
    const NTSTATUS status = gpu.Escape(tool, &type, sizeof type);
    // The request's refusal comes back as the escape's failure status.
    const bool refused = status != STATUS_SUCCESS;
    const bool tvConnected = (view->HwDeviceExtension->ConnectedDevices & (DEVICE_TV | DEVICE_HDTV)) != 0;
    StepResult typeResult(record + "type", refused != tvConnected);
    typeResult.Set("status", uint64_t(uint32_t(status))).Set("refused", refused);
    if (!refused)
        typeResult.Set("word", output[0]);
    Step(typeResult,
         label + ": escape sub-command 34 (status " + Hex(unsigned(status)) + ") " +
             (refused ? std::string("refused: no TV connected") : "TV type word " + Hex(output[0])),
         through);
}

// BEGIN TV output configurations
// The video-parameters get and escape sub-command 34 on a board of its own with a TV load on the TV encoder's
// sense (SR1B): the detection request (0x23240C) finds it and keeps it in the connected mask that the TV requests
// read, so the TV standard request (0x23242C) answers, the get reports the TV interface's flags and the escape
// the TV type word. (The run's first board has no TV connected: its escape is refused.)
void ReportTvConnected(const DRIVER_INITIALIZATION_DATA& table, Through through) {
    constexpr uint8_t kTvSenseRegister = 0x1B, kTvLoad = 0x03;
    constexpr uint32_t kDetect = 0x23240C, kGetStandard = 0x23242C;
    const std::string label = "tv board: TV connected";
    plat::dxgk::GpuScheduler gpu(table);
    if (gpu.Start(plat::dxgk::GpuOptions{}) != STATUS_SUCCESS) {
        Step(false, label + ": the board does not start", through);
        return;
    }
    VIEW_EXTENSION* view = ViewForSource(gpu.Adapter(), 0);
    HW_DEVICE_EXTENSION* hw = view ? view->HwDeviceExtension : nullptr;
    if (!hw) {
        Step(false, label + ": no view 0", through);
        gpu.Stop();
        return;
    }
    gpu.Board().Registers().Set(plat::adapter::File::Sr, kTvSenseRegister, kTvLoad);
    const auto detected = gpu.IoRequest(0, 0, kDetect, nullptr, 0, 4);
    Step(StepResult("tvConnected.detection", detected.requestStatus == 0 && (hw->DetectedDevices & DEVICE_TV) != 0)
             .Set("status", detected.requestStatus)
             .Set("detected", hw->DetectedDevices),
         label + ": detection (0x23240C) status " + std::to_string(detected.requestStatus) + ", detected " +
             Hex(hw->DetectedDevices),
         through);
    // The detection fills the connected mask that the TV requests read: the TV standard request answers.
    const auto standard = gpu.IoRequest(0, 0, kGetStandard, nullptr, 0, 4);
    Step(StepResult("tvConnected.connected", (hw->ConnectedDevices & DEVICE_TV) != 0 && standard.requestStatus == 0)
             .Set("connected", hw->ConnectedDevices)
             .Set("standardStatus", standard.requestStatus),
         label + ": connected mask " + Hex(hw->ConnectedDevices) + ", TV standard (0x23242C) status " +
             std::to_string(standard.requestStatus),
         through);
    ReportTvVideoParameters(gpu, through, label);
    gpu.Stop();
}
// END TV output configurations

// The TV encoder's property requests from a kernel component: property 14 (SRC7 and SRC8 bits 0-6) set through
// 0x2320AC and read back through 0x2320A8.
void ReportTvEncoderProperty(plat::dxgk::GpuScheduler& gpu, Through through) {
    constexpr uint32_t kProperty = 14, kValue = 0x1234;
    const uint32_t set[2] = {kProperty, kValue};
    const auto written = gpu.IoRequest(0, 0, 0x2320AC, set, sizeof set, 0);
    const auto read = gpu.IoRequest(0, 0, 0x2320A8, &kProperty, sizeof kProperty, 4);
    uint32_t value = 0;
    if (read.output.size() == sizeof value)
        std::memcpy(&value, read.output.data(), sizeof value);
    char line[64];
    std::snprintf(line, sizeof line, "tv encoder: property %u = 0x%X", unsigned(kProperty), unsigned(value));
    Step(StepResult("tvEncoder.property", written.requestStatus == 0 && read.requestStatus == 0 && value == kValue)
             .Set("property", kProperty)
             .Set("setStatus", written.requestStatus)
             .Set("getStatus", read.requestStatus)
             .Set("value", value),
         line, through);
}

// The TV's contraction and position once a TV is among the active devices (the model has none connected, so the
// TV is added to the active devices and the first controller's): its standard loaded (the BIOS answers while the
// registry has none), the desktop fitted into its output mode, the contraction status and the position loaded
// and applied through the display operations.
void ReportTvScaling(plat::dxgk::GpuScheduler& gpu) {
    constexpr Through kThrough = Through::Linked;
    auto* adapter = static_cast<ADAPTER_CONTEXT*>(gpu.MiniportContext());
    VIEW_EXTENSION* view = adapter ? &adapter->View[0] : nullptr;
    if (!view || !view->HwDeviceExtension) {
        Step(false, "tv: no view 0", kThrough);
        return;
    }
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    const ULONG keptActive = hw->ActiveDevices, keptSupported = hw->SupportedDevices;
    const ULONG keptController = hw->ControllerRecords[0].Devices;
    hw->ActiveDevices |= DEVICE_TV;
    hw->SupportedDevices |= DEVICE_TV;
    hw->ControllerRecords[0].Devices |= DEVICE_TV;
    DEVICE_SETTINGS_RECORD& tv = hw->DeviceSettings[DEVICE_SETTINGS_TV];
    const ULONG standardStatus = TvLoadStandard(view, &tv);
    TvFitModeToOutput(view, &tv);
    TvReloadContractionStatus(view, &tv);
    const ULONG positionStatus = TvLoadAndApplyPosition(view, &tv);
    hw->ActiveDevices = keptActive, hw->SupportedDevices = keptSupported;
    hw->ControllerRecords[0].Devices = keptController;
    const TV_CONTRACTION_SET& set = tv.ShrinkContraction;
    const char* standard = tv.TvType <= 1 ? "NTSC" : tv.TvType <= 7 ? "PAL" : "other";
    char line[160];
    std::snprintf(line, sizeof line, "tv: %ux%u %s, contraction level %u/%u of %u, visible %ux%u, position {%u, %u}",
                  unsigned(tv.Resolution >> 16), unsigned(tv.Resolution & 0xFFFF), standard,
                  unsigned(set.DefaultHorizontalLevel), unsigned(set.DefaultVerticalLevel),
                  unsigned(set.MaximumHorizontalLevel), unsigned(tv.VisibleWidth), unsigned(tv.VisibleHeight),
                  unsigned(tv.HorizontalPosition), unsigned(tv.VerticalPosition));
    Step(StepResult("tv.scaling", standardStatus == 0 && positionStatus == 0 && tv.VisibleWidth != 0)
             .Set("width", tv.Resolution >> 16)
             .Set("height", tv.Resolution & 0xFFFF)
             .Set("standard", standard)
             .Set("horizontalLevel", set.DefaultHorizontalLevel)
             .Set("verticalLevel", set.DefaultVerticalLevel)
             .Set("maximumLevel", set.MaximumHorizontalLevel)
             .Set("visibleWidth", tv.VisibleWidth)
             .Set("visibleHeight", tv.VisibleHeight)
             .Set("horizontalPosition", tv.HorizontalPosition)
             .Set("verticalPosition", tv.VerticalPosition),
         line, kThrough);
}

} // namespace orx_e2e
