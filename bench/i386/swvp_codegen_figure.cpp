// The generated vertex code's figure, for the 32-bit build, where generated code runs: vertices per second of
// each compiled program of bench/swvp_codegen.cpp and of the fair four-lane interpreter on the same four
// vertices, and their ratio against the goal (the generated code at least 10x the interpreter). Google
// Benchmark has no 32-bit library here, so the program times itself: each side runs a fixed number of calls per
// sample on the thread's CPU clock (CLOCK_THREAD_CPUTIME_ID), the two sides' samples alternate, and the median
// of the samples is kept. Both sides are first checked against the tests' reference interpreter, vertex by
// vertex; a difference, or a program that does not compile, fails the run.
//
//   bench_swvp_codegen_figure [--samples N] [--calls N]   the figure (defaults: 7 samples of 20000 calls)
//   bench_swvp_codegen_figure --smoke [--emulated]        one sample of 16 calls: checks and runs, no figure
//
// Under an emulator (the machines here run 32-bit code only under qemu-i386) the figures are records only,
// not the goal's measurement; the goal is judged on a processor that runs 32-bit code itself, in a Release
// build (docs/measurements.md, "The generated vertex code's figure").
#include <cpuid.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/support/swvp_codegen_rig.h"

#ifndef ORX_FIGURE_BUILD_TYPE
#define ORX_FIGURE_BUILD_TYPE "unknown"
#endif

namespace {

using namespace orx_bench::codegen;

constexpr double kGoal = 10.0;
constexpr uint32_t kVerticesPerCall = 4;

struct OPTIONS {
    uint32_t samples = 7;
    uint32_t calls = 20000;
    bool smoke = false;
    bool emulated = false;
};

// The processor's brand string, or empty.
std::string Brand() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(0x80000000u, &a, &b, &c, &d) == 0 || a < 0x80000004u)
        return {};
    char text[49] = {};
    for (unsigned leaf = 0; leaf < 3; ++leaf) {
        __get_cpuid(0x80000002u + leaf, &a, &b, &c, &d);
        const unsigned words[4] = {a, b, c, d};
        std::memcpy(text + 16 * leaf, words, 16);
    }
    return text;
}

bool ParseCount(const char* text, uint32_t* out) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (end == text || *end != '\0' || value == 0 || value > 100000000ul)
        return false;
    *out = static_cast<uint32_t>(value);
    return true;
}

bool ParseOptions(int argc, char** argv, OPTIONS* options) {
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        if (arg == "--smoke") {
            options->smoke = true;
        } else if (arg == "--emulated") {
            options->emulated = true;
        } else if ((arg == "--samples" || arg == "--calls") && k + 1 < argc) {
            if (!ParseCount(argv[++k], arg == "--samples" ? &options->samples : &options->calls)) {
                std::fprintf(stderr, "%s takes a count from 1 to 100000000, not '%s'\n", arg.c_str(), argv[k]);
                return false;
            }
        } else {
            std::fprintf(stderr, "usage: %s [--samples N] [--calls N] [--smoke] [--emulated]\n", argv[0]);
            return false;
        }
    }
    if (options->smoke) {
        options->samples = 1;
        options->calls = 16;
    }
    return true;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

struct FIGURE {
    double compiledRate = 0; // vertices per second
    double fairRate = 0;
    uint32_t codeBytes = 0;
    double compileMicroseconds = 0;
};

// Checks and times one program; false with a message on stderr when a check fails.
bool Measure(const PROGRAM_CASE& program, const OPTIONS& options, FIGURE* figure) {
    const std::vector<uint32_t> tokens = program.tokens();
    const LANE_INPUTS in = FourVertices();
    COMPILED_RIG rig;
    std::string problem = rig.SetAndCheck(tokens, in);
    if (!problem.empty()) {
        std::fprintf(stderr, "%s: generated code: %s\n", program.name, problem.c_str());
        return false;
    }
    FAIR_INTERPRETER fair;
    problem = fair.Set(tokens, in);
    if (!problem.empty()) {
        std::fprintf(stderr, "%s: fair interpreter: %s\n", program.name, problem.c_str());
        return false;
    }
    std::vector<double> compiledSeconds, fairSeconds;
    bool ran = true;
    for (uint32_t sample = 0; sample < options.samples; ++sample) {
        double begin = ThreadSeconds();
        for (uint32_t call = 0; call < options.calls; ++call)
            rig.RunOnce();
        compiledSeconds.push_back(ThreadSeconds() - begin);
        begin = ThreadSeconds();
        for (uint32_t call = 0; call < options.calls; ++call)
            ran = fair.Run() && ran;
        fairSeconds.push_back(ThreadSeconds() - begin);
    }
    if (!ran) {
        std::fprintf(stderr, "%s: a fair interpreter run stopped\n", program.name);
        return false;
    }
    // The timed runs computed what the checked run did: the same inputs, the same outputs.
    problem = CompareWithReference(
        tokens, in, [&rig](uint32_t o, uint32_t k, uint32_t lane) { return rig.Output(o, k, lane); }, kCompiledRelative,
        kCompiledAbsolute);
    if (!problem.empty()) {
        std::fprintf(stderr, "%s: generated code after the timed runs: %s\n", program.name, problem.c_str());
        return false;
    }
    const double vertices = static_cast<double>(options.calls) * kVerticesPerCall;
    const double compiled = Median(compiledSeconds), interpreted = Median(fairSeconds);
    figure->compiledRate = compiled > 0 ? vertices / compiled : 0;
    figure->fairRate = interpreted > 0 ? vertices / interpreted : 0;
    figure->codeBytes = rig.CodeBytes;
    figure->compileMicroseconds = rig.CompileMicroseconds;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    OPTIONS options;
    if (!ParseOptions(argc, argv, &options))
        return 2;
    const std::string brand = Brand();
    const bool emulatedCpu = brand.find("QEMU") != std::string::npos;
    const bool recordsOnly = options.smoke || options.emulated || emulatedCpu;
    std::printf("generated vertex code against the fair four-lane interpreter (goal: at least %.0fx)\n", kGoal);
    std::printf("processor: %s; build: %s; %u sample(s) of %u calls (%u vertices each), median, thread CPU time\n",
                brand.empty() ? "(no brand string)" : brand.c_str(), ORX_FIGURE_BUILD_TYPE, options.samples,
                options.calls, kVerticesPerCall);
    std::printf("%-20s %16s %16s %9s %8s %11s  %s\n", "program", "compiled vert/s", "fair vert/s", "ratio", "code B",
                "compile us", "goal");
    int failed = 0;
    for (const PROGRAM_CASE& program : kPrograms) {
        FIGURE figure;
        if (!Measure(program, options, &figure)) {
            std::printf("%-20s ERROR (see above)\n", program.name);
            ++failed;
            continue;
        }
        const double ratio = figure.fairRate > 0 ? figure.compiledRate / figure.fairRate : 0;
        const char* status = recordsOnly ? "record only" : ratio >= kGoal ? "met" : "MISSED";
        std::printf("%-20s %16.4g %16.4g %8.2fx %8u %11.1f  %s\n", program.name, figure.compiledRate, figure.fairRate,
                    ratio, figure.codeBytes, figure.compileMicroseconds, status);
    }
    if (recordsOnly) {
        std::string why;
        if (options.emulated || emulatedCpu)
            why = "32-bit code runs under an emulator here";
        if (options.smoke)
            why += std::string(why.empty() ? "" : ", and ") + "a smoke run times one short sample";
        std::printf("these figures are records only, not the goal's measurement: %s. The goal is measured on a "
                    "processor that runs 32-bit code itself, in a Release build (docs/measurements.md, \"The generated vertex code's figure\").\n",
                    why.c_str());
    } else if (std::strcmp(ORX_FIGURE_BUILD_TYPE, "Release") != 0) {
        std::printf("note: the goal's figure is taken from a Release (-O2) build; this one is %s, where the "
                    "interpreter is compiled with other optimisation\n",
                    ORX_FIGURE_BUILD_TYPE);
    }
    std::printf("%d of %zu programs checked against the reference interpreter and timed\n",
                static_cast<int>(std::size(kPrograms)) - failed, std::size(kPrograms));
    return failed == 0 ? 0 : 1;
}
