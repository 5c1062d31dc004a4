/*
 * Supplies recording entry points for the simulator library and registers them under its name.
 * Each entry point answers 0 and appends its name and words to one process-wide list, which grows
 * until ResetSimulator clears it.
 */
#include "platform/simulator/simulator.h"

#include <map>
#include <string>

#include "platform/win32/library.h"

namespace plat::sim {

namespace {

std::vector<SimulatorCall>& Calls() {
    static std::vector<SimulatorCall> calls;
    return calls;
}

// Reads five words from a non-null pointer; null leaves the word list empty. The name is kept as a
// pointer, so it must outlive the record, as the header's constants do.
void SimulatorRecord(const char* name, const uint32_t* words) {
    SimulatorCall call{name, {}};
    if (words)
        call.words.assign(words, words + SIMULATOR_RECORD_WORDS);
    Calls().push_back(call);
}

} // namespace

uint32_t CModelInitialize(const uint32_t* record) {
    SimulatorRecord(kSimulatorInitializeName, record);
    return 0;
}

uint32_t CModelMMIO(const SIMULATOR_MMIO_REQUEST* request) {
    if (!request) {
        SimulatorRecord(kSimulatorMmioName, nullptr);
        return 0;
    }
    // The data pointer is followed only for a 4-byte request. Size 20, kind 1, reserved 0, bytes 4
    // and data pointing at 7 record {20, 1, 0, 4, 7}; with bytes 2 the last word is 0.
    const bool write = request->Data && request->Bytes == sizeof(uint32_t);
    const uint32_t words[SIMULATOR_RECORD_WORDS] = {request->Size, request->Kind, request->Reserved, request->Bytes,
                                                    write ? *request->Data : 0};
    SimulatorRecord(kSimulatorMmioName, words);
    return 0;
}

uint32_t FlushEngine() {
    SimulatorRecord(kSimulatorFlushName, nullptr);
    return 0;
}

const std::vector<SimulatorCall>& SimulatorCalls() {
    return Calls();
}

// An entry point not asked for is absent from the map rather than null. With all three false the
// library is still registered, with no exports.
void RegisterSimulatorLibrary(bool initialize, bool mmio, bool flush) {
    std::map<std::string, FARPROC> exports;
    if (initialize)
        exports[kSimulatorInitializeName] = reinterpret_cast<FARPROC>(&CModelInitialize);
    if (mmio)
        exports[kSimulatorMmioName] = reinterpret_cast<FARPROC>(&CModelMMIO);
    if (flush)
        exports[kSimulatorFlushName] = reinterpret_cast<FARPROC>(&FlushEngine);
    plat::win32::RegisterLibrary(kSimulatorLibraryName, exports);
}

void ResetSimulator() {
    Calls().clear();
}

} // namespace plat::sim
