// The machine status word (the low word of CR0) as the driver sees it. Reading it with SMSW is left to
// the stand-in: it answers EM (bit 2) clear unless a test sets another value, so the host never executes
// the instruction.
#pragma once

#include <cstdint>

inline constexpr uint32_t MSW_EM = 0x4; // floating-point emulation

uint32_t ReadMachineStatusWord();

namespace plat::win32 {

void SetMachineStatusWord(uint32_t value);
uint32_t MachineStatusWordReads();
void ResetMachineStatusWord(); // back to the default (EM clear), reads counted from 0

} // namespace plat::win32
