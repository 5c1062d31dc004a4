// What both drivers' placeholders have in common: the section that marks them and the record of their calls.
//
// A placeholder stands for a function that a later module builds. It is weak, so that the real function or a
// test double takes its place in any link, and it sits in the section ".text.placeholder", so that the build
// can list every placeholder and fail when one is linked beside the real function of the same name (the
// placeholder check of tools/check). Each driver states its answers in its own header: miniport/placeholder.h
// and UserModeDX/placeholder.h.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#define ORX_PLACEHOLDER_FUNCTION __attribute__((weak, noinline, section(".text.placeholder")))

struct PLACEHOLDER_CALL {
    std::string Name;
    std::vector<uintptr_t> Arguments; // as the placeholder received them, fields of records spread out
};

namespace placeholder_detail {
struct PLACEHOLDER_LOG {
    std::vector<PLACEHOLDER_CALL> calls;
};
inline PLACEHOLDER_LOG& Log() {
    static PLACEHOLDER_LOG log;
    return log;
}
// The mark, apart from the log: a plain word initialised at load (no guard to test, no log to reach), since every
// device function takes it twice, a draw among them. One for the process, as the log is.
inline constinit bool mark = false;
} // namespace placeholder_detail

// Notes a call of a placeholder and sets the mark that TakePlaceholderMark reads.
inline void NotePlaceholderCall(const char* name, std::initializer_list<uintptr_t> arguments = {}) {
    placeholder_detail::Log().calls.push_back({name, std::vector<uintptr_t>(arguments)});
    placeholder_detail::mark = true;
}
// True once after a placeholder ran; clears the mark.
inline bool TakePlaceholderMark() {
    const bool mark = placeholder_detail::mark;
    placeholder_detail::mark = false;
    return mark;
}
// Clears the mark without reading it: what a device function does on entry, so that a placeholder that ran
// before it (outside any device function) does not make it answer as if it had reached one.
inline void ClearPlaceholderMark() {
    placeholder_detail::mark = false;
}
// Every placeholder call since the last reset, in order.
inline const std::vector<PLACEHOLDER_CALL>& PlaceholderCalls() {
    return placeholder_detail::Log().calls;
}
inline void ResetPlaceholderCalls() {
    placeholder_detail::Log() = {};
    placeholder_detail::mark = false;
}
// A pointer or a float as a recorded argument.
inline uintptr_t PlaceholderWord(const void* pointer) {
    return reinterpret_cast<uintptr_t>(pointer);
}
