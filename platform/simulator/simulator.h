// The hardware-simulator library as the user-mode driver's loader expects it: a module named "Fendrake.dll"
// exporting CModelInitialize (a 20-byte set-up record), CModelMMIO (a 20-byte register request) and
// FlushEngine. The stand-in's three entry points record their calls; a test registers the module with the
// entry points it chooses, or none.
#pragma once

#include <cstdint>
#include <vector>

inline constexpr const char* kSimulatorLibraryName = "Fendrake.dll";
inline constexpr const char* kSimulatorInitializeName = "CModelInitialize";
inline constexpr const char* kSimulatorMmioName = "CModelMMIO";
inline constexpr const char* kSimulatorFlushName = "FlushEngine";

// The 20-byte records of the two calls: five words, the first the record's size.
inline constexpr uint32_t SIMULATOR_RECORD_WORDS = 5;
// The register request: its size (20), the kind (1 a write), a word 0, the bytes written and where they are.
inline constexpr uint32_t SIMULATOR_MMIO_REQUEST_BYTES = 20;
inline constexpr uint32_t SIMULATOR_MMIO_WRITE = 1;
struct SIMULATOR_MMIO_REQUEST {
    uint32_t Size;
    uint32_t Kind;
    uint32_t Reserved;
    uint32_t Bytes;
    const uint32_t* Data;
};
static_assert(sizeof(void*) != 4 || sizeof(SIMULATOR_MMIO_REQUEST) == SIMULATOR_MMIO_REQUEST_BYTES);
using PFN_CMODELINITIALIZE = uint32_t (*)(const uint32_t* record);
using PFN_CMODELMMIO = uint32_t (*)(const SIMULATOR_MMIO_REQUEST* request);
using PFN_FLUSHENGINE = uint32_t (*)();

namespace plat::sim {

// The recording entry points.
uint32_t CModelInitialize(const uint32_t* record);
uint32_t CModelMMIO(const SIMULATOR_MMIO_REQUEST* request);
uint32_t FlushEngine();

struct SimulatorCall {
    const char* name;
    // The record's five words; for CModelMMIO the first four, then the dword its address points at (0 when
    // it names no 4-byte write).
    std::vector<uint32_t> words;
};
const std::vector<SimulatorCall>& SimulatorCalls();

// Registers "Fendrake.dll" with the entry points asked for (in the Win32 stand-in's library list).
void RegisterSimulatorLibrary(bool initialize, bool mmio, bool flush);
// Forgets the calls.
void ResetSimulator();

} // namespace plat::sim
