// The display layer's service blocks: the adapter's registry entry points and the multi-adapter switch, the
// centre/expand settings, the AGP capability reads, the debug snapshot, the DAC palette, the output sequences,
// the address window and the utilities, on the register model and the registry stand-in.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <tuple>
#include <vector>

#include "display_fixture.h"
#include "platform/kernel/control.h"
#include "platform/kernel/hal_bus.h"
#include "platform/win32/cpuid.h"
#include "shared/adapter_info.h"
#include "shared/placeholder_calls.h"

namespace {

using plat::adapter::File;
using plat::adapter::Reg;

constexpr char kMultiGKey[] = "\\REGISTRY\\MACHINE\\SYSTEM\\CURRENTCONTROLSET\\Control\\Video\\VKT\\MultiG";

class AdapterServices : public orx_test::DisplayTest {
protected:
    void TearDown() override {
        // The snapshot test installs a CPUID profile for the whole process. Without this reset it
        // would carry over into whichever test runs next.
        plat::win32::ResetCpuid();
        DisplayTest::TearDown();
    }
    // Answers nothing both for a missing value and for data that is not exactly four bytes, so
    // comparing the result with a number fails in either case. The registry type is not looked at
    // here.
    static std::optional<uint32_t> StoredDword(std::string_view key, const char* name) {
        auto v = plat::reg::GetValue(key, name);
        if (!v || v->data.size() != 4)
            return std::nullopt;
        uint32_t d;
        std::memcpy(&d, v->data.data(), 4);
        return d;
    }
    // CR33 bit 2 flips after every read of CR33, starting clear, so a retrace wait (until set, until clear, until
    // set) reads clear, set, clear, set: four reads. Answers that count.
    size_t ToggleRetraceOnRead() {
        model.Set(File::Cr, 0x33, 0);
        model.SetEventHook([this](const plat::adapter::RegEvent& e) {
            // Only data-port reads of CR33 in the first controller's file flip the bit. Writes to
            // CR33 and reads of any other index leave it alone, so the driver may touch other
            // registers while it waits.
            if (e.reg == plat::adapter::Reg::CrData && e.file == File::Cr && e.index == 0x33 &&
                e.dir == plat::adapter::Dir::Read)
                model.Set(File::Cr, 0x33, uint8_t(model.Get(File::Cr, 0x33) ^ 0x04));
        });
        return 4;
    }
    size_t Cr33Reads() const {
        size_t reads = 0;
        // The condition is a bool added to the count, one for each matching event. The log holds
        // what has happened since the last ClearLog, so a test must clear it just before the
        // sequence it measures.
        for (const auto& e : model.EventsOf(plat::adapter::Reg::CrData))
            reads += e.file == File::Cr && e.index == 0x33 && e.dir == plat::adapter::Dir::Read;
        return reads;
    }
};

// ---------------------------------------------------------------- registry

TEST_F(AdapterServices, AdapterValuesGoToViewZeroFromVersion0x501On) {
    plat::dxgk::AdapterCallbacks second;
    // View 1 gets a device key of its own below the adapter's key, so the place where a value
    // lands tells which view's key was chosen.
    second.DeviceKey = std::string(plat::reg::kAdapterDeviceKey) + "\\Second";
    view1->DxgkInterface = second.Interface();
    struct {
        ULONG os;
        bool toViewZero;
    } rows[] = {{0x600, true}, {0x501, true}, {0x500, false}, {0x400, false}};
    // 0x501 and 0x500 sit on either side of the limit. The rows at 0x600 and 0x400 show that the
    // choice holds further away from it.
    for (auto row : rows) {
        SCOPED_TRACE(row.os);
        // Emptied for each row, as a value left by the row before would make the wrong key look
        // written.
        plat::reg::Reset();
        hw->OsVersionCode = row.os;
        const ULONG value = 0x1234;
        EXPECT_EQ(WriteAdapterRegistryParameter(view1, u"Probe", REG_DWORD, &value, 4), 0u);
        EXPECT_EQ(StoredDword(plat::reg::kAdapterDeviceKey, "Probe").has_value(), row.toViewZero);
        EXPECT_EQ(StoredDword(second.DeviceKey, "Probe").has_value(), !row.toViewZero);
        ULONG read = 7;
        // The read goes through view 1 as the write did, so it has to choose the same key. Had it
        // looked in the other one, the 7 would still stand.
        EXPECT_EQ(ReadAdapterRegistryParameter(view1, u"Probe", 0, CopyDwordRegistryValue, &read), 0u);
        EXPECT_EQ(read, 0x1234u);
        ULONG missing = 7;
        EXPECT_NE(ReadAdapterRegistryParameter(view1, u"Absent", 0, CopyDwordRegistryValue, &missing), 0u);
        EXPECT_EQ(missing, 7u) << "a missing value leaves the default";
    }
    plat::reg::ClearWriteLog();
    // The call still answers 0, so a caller cannot tell from the result that nothing was stored.
    // The log is cleared just before because the rows above did write.
    EXPECT_EQ(WriteAbsoluteRegistryDword(u"\\Registry\\Machine\\Software\\X", u"Y", 1), 0u);
    EXPECT_TRUE(plat::reg::WriteLog().empty()) << "absolute writes write nothing";
}

TEST_F(AdapterServices, MultiGReadsOnlyAWholeDword) {
    EXPECT_EQ(ReadMultiGEnabled(), 0u) << "no key";
    plat::reg::CreateKey(kMultiGKey);
    EXPECT_EQ(ReadMultiGEnabled(), 0u) << "no value";
    // The data is little-endian: {0, 1, 0, 0} is 256, whose low byte is clear, and it reads as
    // off, so being nonzero is not enough. All ones reads as 1 and not as the stored number. Data
    // shorter or longer than four bytes reads as off, even when its first byte is 1.
    struct {
        std::vector<uint8_t> data;
        ULONG enabled;
    } rows[] = {{{1, 0, 0, 0}, 1},
                {{0, 1, 0, 0}, 0},
                {{0xFF, 0xFF, 0xFF, 0xFF}, 1},
                {{1}, 0},
                {{1, 0}, 0},
                {std::vector<uint8_t>(8, 1), 0},
                {std::vector<uint8_t>(300, 1), 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.data.size());
        plat::reg::SetValue(kMultiGKey, "MultiG_Enabled", REG_DWORD, row.data.data(), row.data.size());
        EXPECT_EQ(ReadMultiGEnabled(), row.enabled);
    }
    // The rows of the wrong size leave the read early, and those paths too must close the key they
    // opened.
    EXPECT_EQ(plat::OpenKeyHandles(), 0u);
}

TEST_F(AdapterServices, MultiGWriteNeedsTheKey) {
    EXPECT_EQ(WriteMultiGEnabled(1), 0);
    EXPECT_FALSE(plat::reg::KeyExists(kMultiGKey)) << "nothing created";
    plat::reg::CreateKey(kMultiGKey);
    // The value is stored as given, 0x7F, and only the read brings it down to 1.
    EXPECT_EQ(WriteMultiGEnabled(0x7F), 1);
    EXPECT_EQ(StoredDword(kMultiGKey, "MultiG_Enabled"), 0x7Fu);
    EXPECT_EQ(plat::reg::GetValue(kMultiGKey, "MultiG_Enabled")->type, REG_DWORD);
    EXPECT_EQ(ReadMultiGEnabled(), 1u);
    EXPECT_EQ(plat::OpenKeyHandles(), 0u);
}

// ---------------------------------------------------------------- centre/expand

TEST_F(AdapterServices, CentreExpandSettingsAreReadRebuiltOrTaken) {
    InstallDisplayHwOps(view0, 0);
    hw->OsVersionCode = 0x600;
    // The panel-scaling query fails at the gate, so a rebuilt setting takes the default.
    orx_test::Doubles().bios.answer = [](CBIOS_REG_PACKET& p, size_t) {
        p.Eax = CBIOS_FAILURE;
        return ULONG(2);
    };
    // In the setting, 1 is centre, 2 is expand and 4 is keep aspect. A stored 3 asks for centre
    // and expand at once, so it is rebuilt from the default: with defaultExpand 0 that gives 1 + 4
    // = 5, with 1 it gives 2 + 4 = 6.
    struct Row {
        const char* what;
        ULONG device;
        std::vector<uint8_t> stored; // empty: missing
        UCHAR defaultExpand, keepAspect;
        ULONG word;                     // the setting word afterwards, from 0xC8 (bits outside 0x37 kept)
        // Can differ from the word. In the row without the keep-aspect capability, 5 goes to the
        // registry while the word only gets 1: the missing capability trims the word, not the
        // stored value. Nothing is written back when a usable value was found, even if the word
        // was trimmed.
        std::optional<ULONG> rewritten; // the value written back
    } rows[] = {
        {"centre and expand together", 0x2, {3, 0, 0, 0}, 0, 1, 0xC8 | 5, 5},
        {"missing, expand by default", 0x2, {}, 1, 1, 0xC8 | 6, 6},
        {"missing, no keep-aspect capability", 0x20, {}, 0, 0, 0xC8 | 1, 5},
        {"64 bytes count as missing", 0x2, std::vector<uint8_t>(64, 2), 1, 1, 0xC8 | 6, 6},
        {"a stored expand", 0x400, {0x16, 0, 0, 0}, 0, 1, 0xC8 | 0x16, std::nullopt},
        {"keep aspect cleared without the capability", 0x10, {0x06, 0, 0, 0}, 0, 0, 0xC8 | 0x02, std::nullopt},
        {"HDTV keeps its aspect bit", 0x8, {0x05, 0, 0, 0}, 0, 0, 0xC8 | 0x05, std::nullopt},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        plat::reg::Reset();
        const char* name = r.device == 0x2     ? "PanelCenterExpandMode"
                           : r.device == 0x20  ? "DVICenterExpandMode"
                           : r.device == 0x400 ? "DVI3CenterExpandMode"
                           : r.device == 0x10  ? "DVI2CenterExpandMode"
                                               : "HDTVCenterExpandMode";
        if (!r.stored.empty())
            PreloadBytes(name, r.stored);
        // The preload must come before this, or it would count as a write in the rows that expect
        // none.
        plat::reg::ClearWriteLog();
        hw->DefaultExpand = r.defaultExpand;
        hw->KeepAspectCapable = r.keepAspect;
        // 0xC8 has bits 3, 6 and 7 set, all outside the mask 0x37, so they must survive. The new
        // setting shows in the remaining bits: 0xC8 with 5 gives 0xCD.
        for (ULONG* w : {&hw->PanelScalingSetting, &hw->DviScalingSetting, &hw->Dvi2ScalingSetting,
                         &hw->Dvi3ScalingSetting, &hw->HdtvScalingSetting})
            *w = 0xC8;
        EXPECT_EQ(UpdateCenterExpandMode(view0, r.device), 0u);
        const ULONG word = r.device == 0x2     ? hw->PanelScalingSetting
                           : r.device == 0x20  ? hw->DviScalingSetting
                           : r.device == 0x400 ? hw->Dvi3ScalingSetting
                           : r.device == 0x10  ? hw->Dvi2ScalingSetting
                                               : hw->HdtvScalingSetting;
        EXPECT_EQ(word, r.word);
        if (r.rewritten) {
            EXPECT_EQ(StoredDword(plat::reg::kAdapterDeviceKey, name), *r.rewritten);
        } else {
            EXPECT_TRUE(plat::reg::WriteLog().empty());
        }
    }
    EXPECT_EQ(UpdateCenterExpandMode(view0, 0x1), 87u) << "the CRT has no setting";

    // A query that answers gives the panel's scaling mode: expand with keep aspect.
    plat::reg::Reset();
    // The last row left DefaultExpand at 0, so the default would now be 5, centre with keep
    // aspect. The 6 expected below can therefore only come from the answered query.
    hw->KeepAspectCapable = 1;
    hw->ControllerRecords[0].Devices = 0x2;
    orx_test::Doubles().bios.answer = [](CBIOS_REG_PACKET& p, size_t) {
        // Only the low 16 bits of both registers are compared. Other calls succeed too, but with
        // Ecx as the caller left it.
        if ((p.Eax & 0xFFFF) == 0x4F14 && (p.Ebx & 0xFFFF) == 0x0406)
            p.Ecx = 0x5;
        p.Eax = CBIOS_SUCCESS;
        return ULONG(0);
    };
    hw->PanelScalingSetting = 0xC8;
    EXPECT_EQ(UpdateCenterExpandMode(view0, 0x2), 0u);
    EXPECT_EQ(hw->PanelScalingSetting, 0xC8u | 6);
    EXPECT_EQ(StoredDword(plat::reg::kAdapterDeviceKey, "PanelCenterExpandMode"), 6u);
}

TEST_F(AdapterServices, SavedCentreExpandWords) {
    // 0x1C5 has bits inside and outside the mask. The panel's word is stored whole, while HDTV
    // keeps 0x1C5 & 0x37 = 0x05.
    hw->PanelScalingSetting = 0x1C5;
    hw->HdtvScalingSetting = 0x1C5;
    EXPECT_EQ(SaveCenterExpandMode(view0, 0x2), 0u);
    EXPECT_EQ(SaveCenterExpandMode(view0, 0x8), 0u);
    EXPECT_EQ(StoredDword(plat::reg::kAdapterDeviceKey, "PanelCenterExpandMode"), 0x1C5u);
    EXPECT_EQ(StoredDword(plat::reg::kAdapterDeviceKey, "HDTVCenterExpandMode"), 0x05u) << "HDTV: bits 0x37";
}

// ---------------------------------------------------------------- AGP

TEST_F(AdapterServices, AgpCapabilityOfTheAdapter) {
    uint8_t* c = callbacks->ConfigSpace;
    // The list starts at the pointer in byte 0x34. The entry at 0x60 has id 1 and links on to
    // 0x70, where id 2 is the AGP capability, so the walk has to follow one link before it finds
    // it.
    c[0x34] = 0x60;
    c[0x60] = 0x01;
    c[0x61] = 0x70;
    c[0x70] = 0x02;
    c[0x71] = 0x00;
    c[0x72] = 0x30;
    c[0x73] = 0xA5;
    UMD_ADAPTER_INFO info{};
    ReadAgpCapability(view0, &info);
    // The four bytes from 0x70 make 0xA5300002. The top byte is dropped, which leaves 0x300002.
    EXPECT_EQ(info.AgpCapability, 0x300002u);
    // A list that loops and never names the capability: the walk ends, nothing stored.
    c[0x61] = 0x60;
    info.AgpCapability = 9;
    ReadAgpCapability(view0, &info);
    EXPECT_EQ(info.AgpCapability, 9u);
}

TEST_F(AdapterServices, HostAgpRegisters) {
    std::array<uint8_t, 256> host{};
    host[0] = 0x54;
    host[1] = 0x5A;
    host[0x34] = 0x80;
    // The AGP capability, id 2, lies at 0x80, with its status four bytes further on and its
    // command eight.
    host[0x80] = 0x02;
    const ULONG status = 0x1F000207, command = 0x00000302;
    std::memcpy(&host[0x84], &status, 4);
    std::memcpy(&host[0x88], &command, 4);
    plat::SetPciConfigSpace(0, 0, host.data());
    ULONG out[3] = {};
    EXPECT_EQ(ReadHostAgpRegisters(view0, 0, out), 1u);
    EXPECT_EQ(out[0], 0x02u);
    // The command comes before the status in the output, the reverse of their order in
    // configuration space.
    EXPECT_EQ(out[1], command);
    EXPECT_EQ(out[2], status);
    EXPECT_EQ(ReadHostAgpRegisters(view0, 5, out), 0u) << "no such bus";
    // The simulated host bridge is shared state outside the fixture, so it is taken out again for
    // the tests that follow.
    plat::RemovePciConfigSpace(0, 0);
}

// ---------------------------------------------------------------- debug snapshot

ULONG ClockOfSelector(VIEW_EXTENSION*, ULONG selector, ULONG* mhz) {
    *mhz = 100 + selector;
    return 0;
}

TEST_F(AdapterServices, SnapshotGoldenOffsets) {
    SetMmio(true);
    hw->DeviceId = 0x8E10;
    hw->VendorId = 0x5A54;
    hw->SubsystemId = 0x0001;
    hw->SubsystemVendorId = 0x5A55;
    hw->VideoMemorySize = 0x4000000;
    hw->MemoryClock = 333;
    hw->ActiveDevices = 0x21;
    hw->DetectedDevices = 0x23;
    hw->ApplicationProfileId = 0x77;
    hw->ControllerRecords[0].State = 0xA1;
    hw->ControllerRecords[1].State = 0xB2;
    hw->SecondControllerActive = 1;
    view0->CurrentMode.Request = {32, 1024, 768, 0, 60, 0};
    view0->CurrentMode.Pitch = 4096;
    // The stub answers 100 plus the selector, so the clocks in the snapshot show which selector
    // was asked for: 104 at offset 68 means 4, and 105 at offset 76 means 5.
    view0->DisplayHwOps.pfnGetClockFrequency = ClockOfSelector;
    model.Set(File::Cr, 0x67, 0x5C);
    plat::win32::CpuidProfile profile;
    // Leaf 0 is given as EAX, EBX, ECX, EDX, but the vendor text is read in the order EBX, EDX,
    // ECX. 0x64636241 is "Abcd" in memory, EDX follows with "Efgh" and ECX with "Ijkl".
    profile.leaves[0] = {1, 0x64636241, 0x6C6B6A49, 0x68676645}; // "AbcdEfghIjkl"
    for (bool hasCpuid : {true, false}) {
        SCOPED_TRACE(hasCpuid);
        profile.hasCpuid = hasCpuid;
        plat::win32::SetCpuidProfile(profile);
        for (ULONG dual : {0u, 1u}) {
            hw->DualViewEnabled = UCHAR(dual);
            // Filled with 0xCC and 12 bytes longer than the length passed, so that skipped bytes
            // and a write past byte 1887 both show.
            std::vector<UCHAR> buffer(1900, 0xCC);
            // Asked through view 1 although the mode and the clock routine were set on view 0, so
            // the values checked below must come from view 0.
            CollectDebugSnapshot(view1, 0, buffer.data(), 1888);
            auto u16 = [&](size_t o) { return ULONG(buffer[o] | buffer[o + 1] << 8); };
            auto u32 = [&](size_t o) {
                ULONG v;
                std::memcpy(&v, &buffer[o], 4);
                return v;
            };
            EXPECT_EQ(u16(0), 0x8E10u);
            EXPECT_EQ(u16(2), 0x5A54u);
            EXPECT_EQ(u16(4), 0x0001u);
            EXPECT_EQ(u16(6), 0x5A55u);
            EXPECT_EQ(u32(8), 2u);
            EXPECT_EQ(u32(12), 26u);
            EXPECT_EQ(u32(28), 1u);
            EXPECT_EQ(u16(32), 0x547Au);
            EXPECT_EQ(u32(40), 0x4000000u);
            EXPECT_EQ(u32(60), 333u);
            EXPECT_EQ(u32(68), 104u) << "engine clock, selector 4, of view 0";
            EXPECT_EQ(u32(76), 105u);
            EXPECT_EQ(u32(84), 1024u) << "view 0's mode, whichever view asked";
            EXPECT_EQ(u32(88), 768u);
            EXPECT_EQ(u32(112), 0u);
            EXPECT_EQ(u32(152), 0x21u);
            EXPECT_EQ(buffer[164], dual);
            EXPECT_EQ(buffer[1208], 0x5C) << "CR67";
            EXPECT_EQ(buffer[1209], 1);
            EXPECT_EQ(buffer[1210], 0xA1);
            EXPECT_EQ(buffer[1211], 0xB2);
            EXPECT_EQ(u32(1212), 0x23u);
            // The detected devices are repeated here only with dual view on; otherwise the field
            // is written as 0 and not left at 0xCC.
            EXPECT_EQ(u32(1216), dual ? 0x23u : 0u);
            const char* text = hasCpuid ? "AbcdEfghIjkl" : "NOTSUPPCPUID";
            // Thirteen bytes are compared: the twelve characters and the closing 0 at offset 1316.
            // Byte 1317 is in the untouched list below.
            EXPECT_EQ(std::memcmp(&buffer[1304], text, 13), 0) << "with its terminating 0";
            // These 512 bytes must be cleared, not skipped. The assertion stops at the first wrong
            // byte and so does not report hundreds.
            for (size_t o = 1320; o < 1832; ++o)
                ASSERT_EQ(buffer[o], 0) << o;
            EXPECT_EQ(u32(1832), 0x77u);
            // Bytes the layout does not name stay as they were.
            for (size_t o : {25u, 26u, 27u, 179u, 200u, 1207u, 1220u, 1223u, 1317u, 1319u, 1836u, 1887u, 1888u})
                EXPECT_EQ(buffer[o], 0xCC) << o;
        }
    }
}

TEST_F(AdapterServices, SnapshotIntoAShortBufferWritesNothing) {
    std::vector<UCHAR> buffer(1888, 0xCC);
    // One byte short of the 1888 that the layout needs. The snapshot is all or nothing, with no
    // partial fill up to the given length.
    CollectDebugSnapshot(view0, 0, buffer.data(), 1887);
    for (UCHAR b : buffer)
        ASSERT_EQ(b, 0xCC);
    // A null buffer with a length that would be large enough: the length check alone does not stop
    // this call, so the pointer has to be checked as well.
    CollectDebugSnapshot(view0, 0, nullptr, 4096);
}

// ---------------------------------------------------------------- DAC

std::vector<uint8_t> Clut(USHORT first, std::vector<std::array<uint8_t, 4>> entries) {
    // Layout of the request: the count in bytes 0-1, the first entry's number in bytes 2-3, then
    // four bytes for each entry. One entry makes 8 bytes, and none leaves only the 4-byte header.
    std::vector<uint8_t> bytes(4 + 4 * entries.size());
    const USHORT count = USHORT(entries.size());
    std::memcpy(&bytes[0], &count, 2);
    std::memcpy(&bytes[2], &first, 2);
    for (size_t i = 0; i < entries.size(); ++i)
        std::memcpy(&bytes[4 + 4 * i], entries[i].data(), 4);
    return bytes;
}

TEST_F(AdapterServices, PaletteComponentsShiftByTheFourthSpareByte) {
    // The spare byte of the fourth entry, 2, is the right shift for all components of the request:
    // 0xFF becomes 0x3F, 0x80 becomes 0x20 and 0x04 becomes 0x01. The entries go to 10 through 13,
    // so the fourth is read back at 13.
    auto bytes = Clut(10, {{0xFF, 0x80, 0x04, 0}, {1, 2, 3, 0}, {4, 5, 6, 0}, {0xFC, 0xF0, 0x0F, 2}});
    model.Set(File::Sr, 0x47, 0xA5);
    EXPECT_EQ(LoadDacPalette(view0, reinterpret_cast<const VIDEO_CLUT*>(bytes.data()), ULONG(bytes.size()), 1), 0u);
    // DAC 1 is the second controller's: SR47 bits 0-1 = 2 put the palette ports on it.
    auto p = model.Palette(1, 10);
    EXPECT_EQ(p.r, 0x3F);
    EXPECT_EQ(p.g, 0x20);
    EXPECT_EQ(p.b, 0x01);
    EXPECT_EQ(model.Palette(1, 13).r, 0x3F);
    EXPECT_EQ(model.Palette(1, 13).b, 0x03);
    EXPECT_EQ(model.WritesTo(File::Sr, 0x47), (std::vector<uint8_t>{0xA6, 0xA5})) << "DAC 1, then restored";

    model.ClearLog();
    model.Set(File::Sr, 0x47, 0xA6);
    // A shift of 33 counts as 1, so 0x80 becomes 0x40. In C++ a 32-bit value must not be shifted
    // by 32 or more, which is why the count has to be reduced first.
    auto shift33 = Clut(0, {{0x80, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 33}});
    EXPECT_EQ(LoadDacPalette(view0, reinterpret_cast<const VIDEO_CLUT*>(shift33.data()), ULONG(shift33.size()), 0), 0u);
    EXPECT_EQ(model.Palette(0).r, 0x40) << "shift taken modulo 32";
    EXPECT_EQ(model.WritesTo(File::Sr, 0x47), (std::vector<uint8_t>{0xA5})) << "DAC 0 stays selected";
}

TEST_F(AdapterServices, AOneEntryPaletteReadsNothingPastItsRequest) {
    // Exactly eight bytes: a fourth entry's spare byte would lie outside (the sanitizer would see the read).
    auto bytes = Clut(255, {{0xFF, 0xFE, 0xFD, 9}});
    // A heap block of just the request's size. The spare byte of a fourth entry would be at 4 + 3
    // * 4 + 3 = 19, well outside these 8 bytes.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size()]);
    std::memcpy(exact.get(), bytes.data(), bytes.size());
    EXPECT_EQ(LoadDacPalette(view0, reinterpret_cast<const VIDEO_CLUT*>(exact.get()), 8, 0), 0u);
    // The entry's own spare byte is 9, and a shift by it would have left 0. With fewer than four
    // entries the components go through unchanged.
    EXPECT_EQ(model.Palette(255).r, 0xFF) << "shift 0";
    EXPECT_EQ(model.Palette(255).b, 0xFD);
}

TEST_F(AdapterServices, PaletteRequestsThatDoNotFitWriteNothing) {
    // Each row breaks one rule. Entries 250 to 259 run past 255 although 44 bytes is the right
    // length for ten of them; three entries need 4 + 12 = 16 bytes but only 12 are stated. A bad
    // range or count answers 87, a length that is too short 122.
    struct Row {
        const char* what;
        std::vector<uint8_t> bytes;
        ULONG length;
        ULONG result;
    } rows[] = {
        {"past entry 255", Clut(250, std::vector<std::array<uint8_t, 4>>(10)), 44, 87},
        {"first entry 256", Clut(256, {{1, 1, 1, 0}}), 8, 87},
        {"no entries", Clut(0, {}), 4, 87},
        {"shorter than its entries", Clut(0, std::vector<std::array<uint8_t, 4>>(3)), 12, 122},
        {"shorter than the header", Clut(0, {{1, 1, 1, 0}}), 3, 122},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        model.ClearLog();
        EXPECT_EQ(LoadDacPalette(view0, reinterpret_cast<const VIDEO_CLUT*>(r.bytes.data()), r.length, 1), r.result);
        EXPECT_TRUE(model.EventsOf(Reg::DacData).empty());
        // SR47 must stay untouched too, so the request has to be checked before the DAC is
        // selected, not just before the first colour is written.
        EXPECT_TRUE(model.WritesTo(File::Sr, 0x47).empty());
    }
}

// ---------------------------------------------------------------- output sequences

using Write = std::tuple<File, int, int>;

std::vector<Write> OutputWrites(const plat::adapter::RegisterModel& m) {
    // The file is part of the key because CR71 exists once for each controller. SR19 and SR1F are
    // watched although no expected list names them, so a stray write to either fails the row.
    static const std::set<std::pair<File, int>> kWatched = {{File::Cr, 0xC3}, {File::Cr, 0x71}, {File::CrIga2, 0x71},
                                                            {File::Sr, 0x32}, {File::Sr, 0x19}, {File::Sr, 0x0D},
                                                            {File::Sr, 0x1F}, {File::Sr, 0x26}};
    std::vector<Write> out;
    // The log's order is kept, so comparing with an expected list checks the sequence as well as
    // the values.
    for (const auto& e : m.Events())
        if ((e.reg == Reg::SrData || e.reg == Reg::CrData) && e.dir == plat::adapter::Dir::Write &&
            kWatched.count({e.file, int(e.index)}))
            out.emplace_back(e.file, int(e.index), int(e.value));
    return out;
}

TEST_F(AdapterServices, OutputSequencesForCrtAndDvi) {
    // 0x21 is the CRT (0x1) and the DVI output (0x20). The CRT goes on the first controller and
    // the DVI output on the second.
    hw->ActiveDevices = 0x21;
    view0->IgaDevices[0] = 0x1;
    view0->IgaDevices[1] = 0x20;
    const Write c3on{File::Cr, 0xC3, 0x00}, c3off{File::Cr, 0xC3, 0x80};
    // SR26 = 0x4F comes before each write to the second controller's CR71 and 0x00 follows it, so
    // that later CR accesses reach the first controller again.
    const Write sel{File::Sr, 0x26, 0x4F}, unsel{File::Sr, 0x26, 0x00};
    // From 0xFF, enabling clears bit 5 and then bit 1 of CR71 in two writes, 0xDF and 0xDD.
    // Disabling writes 0x22 at once, with just those two bits set. SR0D is last when enabling but
    // comes before SR32 and CR71 when disabling.
    struct Row {
        bool enable, second;
        std::vector<Write> expected;
    } rows[] = {
        {true,
         false,
         {c3on,
          {File::Sr, 0x32, 0x00},
          {File::Sr, 0x32, 0x0F},
          {File::Cr, 0x71, 0xDF},
          {File::Cr, 0x71, 0xDD},
          {File::Sr, 0x0D, 0x0F}}},
        {true,
         true,
         {c3on,
          {File::Sr, 0x32, 0x00},
          {File::Sr, 0x32, 0x0F},
          {File::Cr, 0x71, 0xDF},
          {File::Cr, 0x71, 0xDD},
          sel,
          sel,
          {File::CrIga2, 0x71, 0xDF},
          unsel,
          sel,
          {File::CrIga2, 0x71, 0xDD},
          unsel,
          {File::Sr, 0x0D, 0x0F}}},
        {false, false, {c3off, {File::Sr, 0x0D, 0x5F}, {File::Sr, 0x32, 0xF0}, {File::Cr, 0x71, 0x22}}},
        {false,
         true,
         {c3off,
          {File::Sr, 0x0D, 0x5F},
          {File::Sr, 0x32, 0xF0},
          {File::Cr, 0x71, 0x22},
          sel,
          sel,
          {File::CrIga2, 0x71, 0x22},
          unsel}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << (r.enable ? "enable" : "disable") << " second " << r.second);
        ResetPlaceholderCalls();
        // Bit 7 starts opposite to what the sequence should leave.
        model.Set(File::Cr, 0xC3, r.enable ? 0x80 : 0x00);
        for (File f : {File::Cr, File::CrIga2})
            model.Set(f, 0x71, 0xFF);
        for (int sr : {0x0D, 0x1F, 0x19, 0x32})
            model.Set(File::Sr, uint8_t(sr), 0xFF);
        hw->SecondControllerActive = r.second;
        // Installed afresh in each pass, which also starts CR33 from clear. Without it bit 2 would
        // never change, and the retrace wait would not see the edges it waits for.
        const size_t retraceReads = ToggleRetraceOnRead();
        model.ClearLog();
        EXPECT_EQ(r.enable ? EnableDisplayOutputs(view0) : DisableDisplayOutputs(view0), 1u);
        EXPECT_EQ(OutputWrites(model), r.expected);
        EXPECT_EQ(Cr33Reads(), retraceReads) << "one retrace wait, for the CRT on the first controller";
    }
    model.SetEventHook(nullptr);
}

TEST_F(AdapterServices, PoweredDownOutputsKeepTheirPowerRegisters) {
    hw->ActiveDevices = 0x41;
    view0->IgaDevices[0] = 0x1;
    view0->IgaDevices[1] = 0x40;
    // With this flag set, neither enabling nor disabling may touch SR0D or SR1F. The log is
    // cleared once before both calls, so the checks below cover the pair together.
    hw->PoweredDownFlag = 1;
    ToggleRetraceOnRead();
    model.ClearLog();
    EnableDisplayOutputs(view0);
    DisableDisplayOutputs(view0);
    EXPECT_TRUE(model.WritesTo(File::Sr, 0x0D).empty());
    EXPECT_TRUE(model.WritesTo(File::Sr, 0x1F).empty());
    EXPECT_EQ(model.WritesTo(File::Sr, 0x19).size(), 2u) << "CRT2 switches the output clock";
}

TEST_F(AdapterServices, DisplayEngineEnabledNeedsBothBits) {
    SetMmio(true);
    for (int port : {0, 1})
        for (int mmio : {0, 2}) {
            // Bit 0 of port 0x3C3 and bit 1 of MMIO 0x850C are tried in all four combinations, and
            // only both together count as enabled.
            model.PortWrite(0x3C3, uint8_t(port));
            model.MmioSet(0x850C, uint32_t(mmio), 1);
            EXPECT_EQ(IsDisplayEngineEnabled(view0), port && mmio ? 1u : 0u) << port << " " << mmio;
        }
}

// ---------------------------------------------------------------- address window

TEST_F(AdapterServices, WindowAddressesRoundTripThroughTheRegisters) {
    // All are multiples of 32, since only bits 5-31 survive the round trip. Several fill a single
    // range of bits, such as 5-7, 17-24, 25-27 or 28-31, so a field put in the wrong register
    // shows up by itself.
    const ULONG addresses[] = {0x00000000, 0x000000E0, 0x0001FFE0, 0x01FE0000, 0x0E000000,
                               0xF0000000, 0xFFFFFFE0, 0x12345660, 0xD00A0000, 0x80000020};
    // The second end is the start plus 640 KB in 32 bits, and it may wrap: 0xFFFFFFE0 gives
    // 0x0009FFE0. The encoding must carry an end below its start unchanged.
    for (ULONG start : addresses)
        for (ULONG end : {ULONG(0xFFFFFFE0), ULONG(start + 0xA0000) & ~0x1Fu}) {
            SCOPED_TRACE(testing::Message() << std::hex << start << " " << end);
            // SR95 gets the complement of SR94's kept bits, for example 0x0A beside 0x15, so
            // mixing up the two registers cannot pass.
            for (UCHAR kept : {UCHAR(0x00), UCHAR(0x1F), UCHAR(0x15)}) {
                const APERTURE_WINDOW_REGISTERS r = EncodeApertureWindow(start, end, kept, kept ^ 0x1F);
                EXPECT_EQ(r.Sr94 & 0x1F, kept) << "SR94 bits 0-4 kept";
                EXPECT_EQ(r.Sr95 & 0x1F, kept ^ 0x1F);
                ULONG s = 0, e = 0;
                DecodeApertureWindow(r, &s, &e);
                EXPECT_EQ(s, start);
                EXPECT_EQ(e, end);
            }
        }
    // SR94 = 0xFF and SR98 = 0: bits 17-24 of the start are 0 and bits 0-4 of SR94 do not leak into the word.
    APERTURE_WINDOW_REGISTERS r{};
    r.Sr94 = 0xFF;
    ULONG s = 1, e = 1;
    DecodeApertureWindow(r, &s, &e);
    EXPECT_EQ(s, 0x0E000000u);
    EXPECT_EQ(s & 0x01FE0000u, 0u);
}

TEST_F(AdapterServices, WindowSaveProgramAndRestore) {
    const UCHAR initial[8] = {0xBF, 0x0A, 0x2D, 0x34, 0x56, 0x2E, 0x35, 0x57};
    const UCHAR regs[8] = {0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0x9B};
    for (int i = 0; i < 8; ++i)
        model.Set(File::Sr, regs[i], initial[i]);
    model.Set(File::Cr, 0x56, 0x81);
    // Both index ports are set to values of their own, so that the checks after programming show
    // whether the caller's selected indexes were put back.
    model.PortWrite(0x3C4, 0x11);
    model.PortWrite(0x3D4, 0x22);
    SaveApertureWindow(view0);
    ULONG s = 0, e = 0;
    DecodeApertureWindow(
        {initial[0], initial[1], initial[2], initial[3], initial[4], initial[5], initial[6], initial[7]}, &s, &e);
    EXPECT_EQ(hw->SavedApertureStart, s);
    EXPECT_EQ(hw->SavedApertureEnd, e);

    hw->ApertureWindowStart = 0xD0100000;
    hw->ApertureWindowLength = 0xA0000;
    ProgramApertureWindow(view0);
    APERTURE_WINDOW_REGISTERS now{};
    // The eight registers are filled in as consecutive bytes. This relies on the structure being
    // eight bytes in the order SR94 to SR9B, the same order as in regs.
    UCHAR* bytes = &now.Sr94;
    for (int i = 0; i < 8; ++i)
        bytes[i] = model.Get(File::Sr, regs[i]);
    DecodeApertureWindow(now, &s, &e);
    EXPECT_EQ(s, 0xD0100000u);
    // The end is the start plus the length, 0xD0100000 + 0xA0000, and not the last byte inside the
    // window.
    EXPECT_EQ(e, 0xD01A0000u);
    EXPECT_EQ(now.Sr94 & 0x1F, 0x1F) << "bits 0-4 kept";
    EXPECT_EQ(now.Sr95 & 0x1F, 0x0A);
    // Only bit 6 is added to CR56: 0x81 becomes 0xC1, and restoring brings back 0x81.
    EXPECT_EQ(model.Get(File::Cr, 0x56), 0xC1) << "window on";
    EXPECT_EQ(model.SrIndex(), 0x11);
    EXPECT_EQ(model.CrIndex(), 0x22);

    RestoreApertureWindow(view0);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(model.Get(File::Sr, regs[i]), initial[i]) << i;
    EXPECT_EQ(model.Get(File::Cr, 0x56), 0x81) << "window off";
    EXPECT_EQ(model.SrIndex(), 0x11);
}

namespace {
// The aperture slot as the window set-up sees it: records the request and answers as told.
struct ApertureSlot {
    // The slot is a plain function pointer and cannot carry an object, so the record is static. It
    // outlasts a single call, and the test sets the count and the answer itself before each stage.
    static inline int calls = 0;
    // The mode starts at 99, so the 0 checked later must have been passed by a call.
    static inline ULONG pages = 0, mode = 99;
    static inline bool succeed = true;
    static BOOLEAN Allocate(VIEW_EXTENSION*, AGP_MEMORY_REQUEST* request, ULONG m) {
        ++calls;
        pages = request->PageCount;
        mode = m;
        // A refused request has already been counted and recorded, but its addresses are left as
        // the caller set them.
        if (!succeed)
            return FALSE;
        request->PhysicalAddress = 0xD0200000;
        request->VirtualAddress = 0x80340000;
        return TRUE;
    }
};
} // namespace

TEST_F(AdapterServices, WindowSetUpTakesAperturePages) {
    const UCHAR regs[8] = {0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0x9B};
    const UCHAR initial[8] = {0xBF, 0x0A, 0x2D, 0x34, 0x56, 0x2E, 0x35, 0x57};
    for (int i = 0; i < 8; ++i)
        model.Set(File::Sr, regs[i], initial[i]);
    model.Set(File::Cr, 0x56, 0x01);
    view0->DisplayHwOps.pfnAllocateUserAperturePages = &ApertureSlot::Allocate;

    // A chip without the window: nothing is asked for, nothing written.
    ApertureSlot::calls = 0;
    hw->ApertureWindowNeeded = 0;
    EXPECT_EQ(SetupApertureWindow(view0), 0u);
    EXPECT_EQ(ApertureSlot::calls, 0);
    EXPECT_EQ(model.Get(File::Cr, 0x56), 0x01);

    // The pages cannot be had: the window stays off with an empty range.
    hw->ApertureWindowNeeded = 1;
    // Leftover values from an earlier window: after the failure both must be 0, or later code
    // could take the old range for a valid one.
    hw->ApertureWindowStart = 0x12345678;
    hw->ApertureWindowLength = 0x1000;
    ApertureSlot::succeed = false;
    EXPECT_EQ(SetupApertureWindow(view0), 0u);
    EXPECT_EQ(ApertureSlot::calls, 1);
    EXPECT_EQ(hw->ApertureWindowStart, 0u);
    EXPECT_EQ(hw->ApertureWindowLength, 0u);
    EXPECT_EQ(model.Get(File::Cr, 0x56), 0x01) << "window still off";
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(model.Get(File::Sr, regs[i]), initial[i]) << i;

    // Success: 160 kernel-only pages; the old window is saved, the new one covers 640 KB from the region.
    ApertureSlot::succeed = true;
    EXPECT_EQ(SetupApertureWindow(view0), 1u);
    // 160 pages of 4 KB are 655360 bytes, which is the 0xA0000 checked as the window's length.
    EXPECT_EQ(ApertureSlot::pages, 160u);
    EXPECT_EQ(ApertureSlot::mode, 0u);
    EXPECT_EQ(hw->ApertureWindowStart, 0xD0200000u);
    // The physical address becomes the window's start, and the virtual address of the same pages
    // is kept here beside it.
    EXPECT_EQ(hw->ApertureWindowSecond, 0x80340000u);
    EXPECT_EQ(hw->ApertureWindowLength, 0xA0000u);
    ULONG s = 0, e = 0;
    DecodeApertureWindow(
        {initial[0], initial[1], initial[2], initial[3], initial[4], initial[5], initial[6], initial[7]}, &s, &e);
    EXPECT_EQ(hw->SavedApertureStart, s);
    EXPECT_EQ(hw->SavedApertureEnd, e);
    APERTURE_WINDOW_REGISTERS now{};
    UCHAR* bytes = &now.Sr94;
    for (int i = 0; i < 8; ++i)
        bytes[i] = model.Get(File::Sr, regs[i]);
    DecodeApertureWindow(now, &s, &e);
    EXPECT_EQ(s, 0xD0200000u);
    EXPECT_EQ(e, 0xD02A0000u);
    EXPECT_EQ(model.Get(File::Cr, 0x56), 0x41) << "window on";

    // No aperture slot filled (a chip without an aperture set): treated as pages not available.
    view0->DisplayHwOps.pfnAllocateUserAperturePages = nullptr;
    EXPECT_EQ(SetupApertureWindow(view0), 0u);
    EXPECT_EQ(hw->ApertureWindowLength, 0u);
}

// ---------------------------------------------------------------- GUID and utilities

TEST_F(AdapterServices, VideoParametersGuid) {
    SetVideoParametersGuid(view0);
    // Compared byte by byte, which also fixes the byte order of the first three GUID fields as
    // they lie in memory.
    const UCHAR expected[16] = {0x61, 0x20, 0xC6, 0x02, 0x97, 0x10, 0xD1, 0x11,
                                0x92, 0x0F, 0x00, 0xA0, 0x24, 0xDF, 0x15, 0x6E};
    EXPECT_EQ(std::memcmp(&hw->VideoParametersGuid, expected, 16), 0);
}

TEST_F(AdapterServices, Utilities) {
    plat::ClearStalls();
    DelayTenMicroseconds(3);
    // Three stalls of ten microseconds each and not one of thirty; a count of 0 adds no stall.
    EXPECT_EQ(plat::Stalls(), (std::vector<uint32_t>{10, 10, 10}));
    DelayTenMicroseconds(0);
    EXPECT_EQ(plat::Stalls().size(), 3u);

    struct {
        // Halves go up and not away from zero, as floor(x + 0.5) would do: -2.5 gives -2, while
        // -2.51 gives -3.
        double x, rounded;
    } rows[] = {{2.5, 3}, {2.4999, 2}, {-2.5, -2}, {-2.51, -3}, {0, 0}, {59.94, 60}};
    for (auto r : rows)
        EXPECT_EQ(RoundHalfUp(r.x), r.rounded) << r.x;

    // Must start cleared and be long enough for everything appended, since the append takes no
    // size and leaves the closing 0 to the buffer.
    WCHAR name[50] = {};
    AppendWideString(name, u"TzCRT.IGA");
    AppendWideString(name, u"1");
    EXPECT_EQ(std::u16string(name), u"TzCRT.IGA1");
    name[20] = u'#';
    AppendWideString(name, u".POSI");
    EXPECT_EQ(std::u16string(name), u"TzCRT.IGA1.POSI");
    // The first ten characters fill places 0 to 9 and ".POSI" fills 10 to 14, so 15 is the first
    // place after the text.
    EXPECT_EQ(name[15], 0) << "no terminator written: the cleared buffer ends it";
}

} // namespace
