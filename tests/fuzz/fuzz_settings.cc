// The user-mode driver's settings read from the registry: any of the named values present with any type
// and any length (values of other lengths than a word are as likely as words), with the facts about the
// adapter the reading depends on. An input is the facts, then value records: the row whose name the value
// takes, its type, its length and its bytes.
//
// Checked after every input: the live counts (heap blocks, C library blocks, registry keys) are back, and a
// setting of the plain kind whose value is not exactly four bytes long keeps its default (a value of another
// length counts as missing).
#include <cstdio>
#include <cstdlib>
#include <map>

#include "UserModeDX/base/heap_services.h"
#include "UserModeDX/ddi/device_parts_services.h"
#include "UserModeDX/hal/driver_settings.h"
#include "UserModeDX/hal/process_state_services.h"
#include "platform/kernel/control.h"
#include "platform/registry/registry.h"
#include "platform/win32/control.h"
#include "tests/fuzz/fuzz_rig.h"

namespace {

using orx_fuzz::Input;

constexpr int kMostValues = 24;
constexpr uint32_t kFill = 0x5EED5EED;

struct Rig {
    orx_fuzz::LiveCounts counts;
    const DRIVER_SETTING_ROW* rows = nullptr;
    uint32_t rowCount = 0;
};

Rig& TheRig() {
    static Rig* rig = [] {
        Rig* r = new Rig;
        plat::ResetKernel();
        plat::reg::Reset();
        plat::win32::ResetWin32();
        ResetDriverProcessState();
        if (CreatePrivateHeap() == 0)
            std::abort();
        r->rows = DriverSettingRows(&r->rowCount);
        r->counts = orx_fuzz::TakeCounts();
        return r;
    }();
    return *rig;
}

uint32_t Length(Input& in) {
    const uint8_t b = in.Byte();
    switch (b % 4) {
        case 0:
        case 1:
            return 4;
        case 2:
            return b / 4 % 9;
        default:
            return b / 4;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Rig& rig = TheRig();
    plat::reg::Reset();
    Input in(data, size);
    const uint8_t f = in.Byte();
    uint8_t multiGpuEnable = in.Byte();
    DRIVER_SETTINGS_FACTS facts{static_cast<uint32_t>(f & 1), static_cast<uint32_t>((f >> 1) % 16),
                                static_cast<uint32_t>(1 + (f >> 5) % 4), (f & 0x80) ? &multiGpuEnable : nullptr};
    // The value records; the last one written under a name stands.
    std::map<uint32_t, uint32_t> lengthByRow;
    for (int i = 0; i < kMostValues && in.Left() > 0; ++i) {
        const uint32_t row = (uint32_t{in.Byte()} | uint32_t{in.Byte()} << 8) % rig.rowCount;
        const uint8_t t = in.Byte();
        const uint32_t type = t % 2 ? plat::reg::REG_DWORD : t / 2 % 8;
        const uint32_t length = Length(in);
        std::vector<uint8_t> bytes = in.Bytes(length);
        bytes.resize(length, 0);
        const std::string name = plat::reg::Narrow(rig.rows[row].Name);
        plat::reg::Preload(plat::reg::kAdapterDeviceKey, name, type, bytes.data(), bytes.size());
        for (uint32_t k = 0; k < rig.rowCount; ++k)
            if (plat::reg::Narrow(rig.rows[k].Name) == name)
                lengthByRow[k] = length;
    }

    DRIVER_SETTINGS block;
    std::fill(std::begin(block.Words), std::end(block.Words), kFill);
    ReadDriverSettingsWithFacts(nullptr, in.Byte() % 2, &block, &facts);

    for (const auto& [row, length] : lengthByRow) {
        const DRIVER_SETTING_ROW& r = rig.rows[row];
        if (r.Rule == SETTING_PLAIN && length != 4 && block.Words[r.Index] != r.Default) {
            std::fprintf(stderr, "settings: %s with a value of %u bytes became 0x%08X, not its default 0x%08X\n",
                         plat::reg::Narrow(r.Name).c_str(), static_cast<unsigned>(length),
                         static_cast<unsigned>(block.Words[r.Index]), static_cast<unsigned>(r.Default));
            std::abort();
        }
    }
    plat::win32::ClearDebugStrings();
    plat::ClearDebugOutput();
    orx_fuzz::ExpectCounts(rig.counts, "settings", "after the read");
    return 0;
}
