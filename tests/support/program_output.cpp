/*
 * Runs a shell command to completion and splits its merged output into lines that callers can
 * search or rejoin.
 */
#include "tests/support/program_output.h"

#include <sys/wait.h>

#include <cstdio>

namespace orx_test {

bool ProgramOutput::Has(const std::string& text) const {
    for (const std::string& line : lines)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

std::string ProgramOutput::All() const {
    std::string all;
    for (const std::string& line : lines)
        all += line + "\n";
    return all;
}

ProgramOutput RunProgramOutput(const std::string& command) {
    ProgramOutput run;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return run;
    std::string line;
    for (int c = std::fgetc(pipe); c != EOF; c = std::fgetc(pipe)) {
        if (c == '\n') {
            run.lines.push_back(line);
            line.clear();
        } else {
            line += static_cast<char>(c);
        }
    }
    // Keeps a last line that has no newline: "a\nb" and "a\nb\n" both give two lines.
    if (!line.empty())
        run.lines.push_back(line);
    // Reached only after end of output; pclose waits for the shell and returns its status, and a
    // signal death becomes -1.
    const int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

} // namespace orx_test
