#include "platform/win32/machine_status.h"

namespace {

// PE and MP set, EM clear: a protected-mode processor with its floating-point unit present.
constexpr uint32_t kDefaultStatusWord = 0x0003;

uint32_t g_statusWord = kDefaultStatusWord;
uint32_t g_reads = 0;

} // namespace

uint32_t ReadMachineStatusWord() {
    ++g_reads;
    return g_statusWord;
}

namespace plat::win32 {

void SetMachineStatusWord(uint32_t value) {
    g_statusWord = value;
}

uint32_t MachineStatusWordReads() {
    return g_reads;
}

void ResetMachineStatusWord() {
    g_statusWord = kDefaultStatusWord;
    g_reads = 0;
}

} // namespace plat::win32
