// The loader of the hardware-simulator library. The library is process-wide: loaded once, when all three of
// its entry points are there, and initialised with its set-up record. Nothing in this system loads it, so
// SimulatorLibraryLoaded stays 0 and every simulator path stays inert.
#include "UserModeDX/hal/hw_adapter.h"
#include "platform/simulator/simulator.h"
#include "platform/win32/library.h"

namespace {

// The set-up record: its size, then the model's options.
constexpr uint32_t kInitializeRecord[SIMULATOR_RECORD_WORDS] = {SIMULATOR_RECORD_WORDS * 4, 0, 0x10000000, 1, 0};

struct SimulatorLibrary {
    HMODULE Module;
    PFN_CMODELINITIALIZE Initialize;
    PFN_CMODELMMIO Mmio;
    PFN_FLUSHENGINE Flush;
};

SimulatorLibrary g_library{};

} // namespace

uint32_t LoadSimulatorLibrary() {
    if (g_library.Module)
        return 1;
    HMODULE module = LoadLibraryA(kSimulatorLibraryName);
    if (!module)
        return 0;
    auto initialize = reinterpret_cast<PFN_CMODELINITIALIZE>(GetProcAddress(module, kSimulatorInitializeName));
    auto mmio = reinterpret_cast<PFN_CMODELMMIO>(GetProcAddress(module, kSimulatorMmioName));
    auto flush = reinterpret_cast<PFN_FLUSHENGINE>(GetProcAddress(module, kSimulatorFlushName));
    if (!initialize || !mmio || !flush) {
        FreeLibrary(module);
        return 0;
    }
    g_library = {module, initialize, mmio, flush};
    initialize(kInitializeRecord);
    return 1;
}

void UnloadSimulatorLibrary() {
    if (g_library.Module)
        FreeLibrary(g_library.Module);
    g_library = {};
}

uint32_t SimulatorLibraryLoaded() {
    return g_library.Module ? 1 : 0;
}

PFN_CMODELMMIO SimulatorMmioEntry() {
    return g_library.Mmio;
}
