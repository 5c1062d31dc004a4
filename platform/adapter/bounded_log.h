// The adapter model's logs keep their most recent entries: once a log holds 2 * kLogKeep entries, the older
// entries beyond the last kLogKeep are dropped and counted. Memory stays bounded over a long run (a fuzzer
// sends millions of inputs through one adapter), and a test still reads at least the last kLogKeep entries
// of what it did, in order; a test that checks fewer entries than that sees exactly what it saw before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace plat::adapter {

inline constexpr size_t kLogKeep = 32768;

// Appends an entry; `dropped` counts the entries the log has let go since it was last cleared.
template <class T> void AppendToLog(std::vector<T>& log, const T& entry, uint64_t& dropped) {
    if (log.size() >= 2 * kLogKeep) {
        const size_t drop = log.size() - kLogKeep;
        log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(drop));
        dropped += drop;
    }
    log.push_back(entry);
}

} // namespace plat::adapter
