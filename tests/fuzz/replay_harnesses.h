// The harnesses of the replay program: each harness's entry under a name of its own (the build names it
// orx_fuzz_replay_<name>), listed in a table the build writes from tests/fuzz/harnesses.txt.
#pragma once

#include <cstddef>
#include <cstdint>

struct ReplayHarness {
    const char* Name;
    int (*Run)(const uint8_t* data, size_t size);
};

extern const ReplayHarness kReplayHarnesses[];
extern const size_t kReplayHarnessCount;
