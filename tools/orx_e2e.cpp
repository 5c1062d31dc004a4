// The end-to-end program: drives the drivers through the platform's stand-ins and says what happened.
// It exits non-zero when a step fails.
#include <cstdio>
#include <string>

#include "platform/dxgk/graphics_kernel.h"
#include "platform/kernel/control.h"

namespace {

int g_failures;

void Step(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    if (!ok)
        ++g_failures;
}

std::string Hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

} // namespace

int main(int argc, char** argv) {
    std::string dir = argc > 1 ? argv[1] : ORX_MODULE_DIR;
    std::string module = dir + "/libOrlivex.so";

    plat::dxgk::MiniportLoader loader;
    if (!loader.Load(module)) {
        Step(false, "load " + module + ": " + loader.Error());
        return 1;
    }
    Step(true, "loaded " + module);
    Step(loader.EntryStatus() == STATUS_SUCCESS,
         "DriverEntry returned " + Hex(static_cast<unsigned>(loader.EntryStatus())));
    const DRIVER_INITIALIZATION_DATA& table = loader.Table();
    Step(table.Version == 0x104E, "interface version " + Hex(table.Version));
    int filled = 0;
    for (int i = 0; i < plat::dxgk::kEntryPointMembers; ++i)
        filled += plat::dxgk::EntryPointAt(table, i) != nullptr;
    Step(filled == 57, "entry points registered: " + std::to_string(filled));
    if (!table.DxgkDdiAddDevice || !table.DxgkDdiRemoveDevice)
        return 1;

    PVOID context = nullptr;
    NTSTATUS status = table.DxgkDdiAddDevice(nullptr, &context);
    Step(status == STATUS_SUCCESS && context != nullptr,
         "adapter context created: status " + Hex(static_cast<unsigned>(status)) + ", " +
             std::to_string(plat::PoolLiveBlocks(0x7A54)) + " pool block");
    if (context) {
        status = table.DxgkDdiRemoveDevice(context);
        Step(status == STATUS_SUCCESS, "adapter context freed: status " + Hex(static_cast<unsigned>(status)));
    }
    Step(plat::PoolLiveBlocks() == 0, "pool blocks left: " + std::to_string(plat::PoolLiveBlocks()));
    loader.Unload();

    std::printf("%s\n", g_failures ? "end-to-end run FAILED" : "end-to-end run passed");
    return g_failures ? 1 : 0;
}
