// Process-wide state of the software vertex processor, its initialisation and the CPU probe.
#include "UserModeDX/base/alloc_services.h"
#include "UserModeDX/swvp/swvp_internal.h"
#include "platform/win32/cpuid.h"
#include "platform/win32/machine_status.h"

// Holds the process-wide words of the vertex processor and brings them up and down. SwvpInitialize
// builds the constant tables first, then probes the CPU and sets the two option words. The arena
// comes up separately: its first chunk is allocated on demand and g_arenaSetUp remembers that.
// SwvpResetProcessState returns all of this to its start values, so that set-up can run again.
SWVP_CPU_INFO SwvpCpuInfo = {0, 0};
uint32_t SwvpCompilerOptions = 0;
uint32_t SwvpInternalOpcodes = 0;
SWVP_ARENA SwvpArena = {nullptr, nullptr, 0};
SWVP_REGISTER_OFFSETS SwvpRegisterOffsets = {};

namespace {

constexpr uint32_t kCpuidMmx = 1u << 23;
constexpr uint32_t kCpuidSse = 1u << 25;
constexpr uint32_t kCpuidSse2 = 1u << 26;

} // namespace

// Returns 0 without usable SSE, 1 with SSE and 2 with SSE2 as well. SwvpCpuInfo is written only on
// success, so a 0 leaves its old contents.
uint32_t SwvpDetectCpu() {
    if (!CpuidSupported())
        return 0;
    // Leaf 0 reports the highest basic leaf, so leaf 1 may be queried only when this is not 0.
    if (CpuidQuery(0).Eax == 0)
        return 0;
    const uint32_t edx = CpuidQuery(1).Edx;
    if (!(edx & kCpuidMmx))
        return 0;
    // With the EM bit set, SSE instructions fault even though CPUID reports them.
    if (!(edx & kCpuidSse) || (ReadMachineStatusWord() & MSW_EM))
        return 0;
    SwvpCpuInfo.Sse = 1;
    SwvpCpuInfo.Sse2 = (edx & kCpuidSse2) ? 1 : 0;
    return SwvpCpuInfo.Sse2 ? 2 : 1;
}

void SwvpInitCpu() {
    SwvpDetectCpu(); // a processor without SSE leaves both words clear and compilation fails later
    SwvpInternalOpcodes = 1;
    SwvpCompilerOptions = 0xFFFFFFFF;
}

SWVP_RESULT SwvpInitialize() {
    SwvpInitConstTables();
    SwvpInitCpu();
    return SWVP_OK;
}

void SwvpReleaseArena() {
    for (SWVP_ARENA_CHUNK* chunk = SwvpArena.First; chunk;) {
        // The link lies inside the block, so it is read before the block is freed.
        SWVP_ARENA_CHUNK* next = chunk->Next;
        DrvFree(chunk);
        chunk = next;
    }
    SwvpArena = SWVP_ARENA{nullptr, nullptr, 0};
}

namespace {
bool g_arenaSetUp = false;
} // namespace

// The first SwvpCreateContext of the process sets up the arena with one chunk.
bool SwvpSetUpArenaOnce() {
    if (g_arenaSetUp)
        return true;
    auto* chunk = static_cast<SWVP_ARENA_CHUNK*>(DrvAlloc(SWVP_ARENA_CHUNK_SIZE));
    if (!chunk)
        return false;
    // The chunk header occupies the start of its own block, so the usable size is smaller by the
    // header.
    uint8_t* free = reinterpret_cast<uint8_t*>(chunk) + sizeof(SWVP_ARENA_CHUNK);
    *chunk =
        SWVP_ARENA_CHUNK{free, nullptr, static_cast<uint32_t>(SWVP_ARENA_CHUNK_SIZE - sizeof(SWVP_ARENA_CHUNK)), free};
    SwvpArena = SWVP_ARENA{chunk, chunk, 1};
    g_arenaSetUp = true;
    return true;
}

void SwvpResetProcessState() {
    SwvpAllocSwitch = 0;
    SwvpReleaseArena();
    // Must go with the arena: left true, SwvpSetUpArenaOnce would report success with no chunk
    // present.
    g_arenaSetUp = false;
    SwvpCpuInfo = SWVP_CPU_INFO{0, 0};
    SwvpCompilerOptions = 0;
    SwvpInternalOpcodes = 0;
    SwvpRegisterOffsets = SWVP_REGISTER_OFFSETS{};
    SwvpCompileSeam = SwvpDefaultCompileSeam();
}
