// Runs a program through the shell and keeps what it printed (standard output and error, line by line) and
// its exit status, for the tests of the tools' programs.
#pragma once

#include <string>
#include <vector>

namespace orx_test {

struct ProgramOutput {
    std::vector<std::string> lines;
    int exitCode = -1; // -1 when the program did not exit normally or could not be started
    bool Has(const std::string& text) const;
    std::string All() const; // every line, each ended by a newline
};

ProgramOutput RunProgramOutput(const std::string& command);

} // namespace orx_test
