// The tests' name for the adapter model's native pixel executor (platform/adapter/native_ps.h), taking the
// user-mode driver's instruction records.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "UserModeDX/shader/ps_native.h"
#include "platform/adapter/native_ps.h"

namespace orx_test {

using NativePsState = plat::adapter::nps::State;
static_assert(sizeof(NATIVE_PS_INSTR) == 4 * plat::adapter::nps::kWordsPerInstruction);

inline bool RunNativePs(std::span<const NATIVE_PS_INSTR> program, NativePsState* state, size_t* failedAt = nullptr) {
    std::vector<uint32_t> words;
    for (const NATIVE_PS_INSTR& i : program)
        words.insert(words.end(), {i.Word0, i.Word1, i.Word2, i.Word3});
    return plat::adapter::nps::Run(words.data(), program.size(), state, failedAt);
}

} // namespace orx_test
