// The benchmark table (tools/bench_table.py) read from planted results: a row that misses its goal is named again at
// the table's end, where a table whose goals are all met says so; neither a missed nor a met goal fails the table.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "tests/support/program_output.h"

namespace {

// A results file of cmdbuf_bench as the program writes it: the commit of 4,096 dwords (goal: at least 0.5x memcpy) at
// `ratio`, and the commit of 4 dwords (no goal) at 0.2.
std::string CommitResults(double ratio) {
    auto row = [](const char* name, double xMemcpy) {
        return std::string("{\"name\": \"") + name + "\", \"run_name\": \"" + name +
               "\", \"run_type\": \"aggregate\", \"aggregate_name\": \"median\", \"iterations\": 3, \"real_time\": "
               "100.0, \"cpu_time\": 100.0, \"time_unit\": \"ns\", \"x_memcpy\": " +
               std::to_string(xMemcpy) + "}";
    };
    return "{\"benchmarks\": [" + row("BM_Commit/4", 0.2) + ", " + row("BM_Commit/4096", ratio) + "]}";
}

struct Table {
    orx_test::ProgramOutput output;
    std::vector<std::string> lines; // the lines after the table's rows and its blank line
};

// The table of one planted results file.
Table TableOf(const std::string& results) {
    char dir[] = "/tmp/bench_table_testXXXXXX";
    EXPECT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/bench_cmdbuf_bench.json";
    std::ofstream(path) << results;
    Table t;
    t.output = orx_test::RunProgramOutput(std::string(ORX_PYTHON) + " " + ORX_BENCH_TABLE + " " + path);
    std::remove(path.c_str());
    rmdir(dir);
    bool after = false;
    for (const std::string& line : t.output.lines) {
        if (after)
            t.lines.push_back(line);
        after = after || line.empty();
    }
    return t;
}

TEST(BenchTable, EndsByNamingTheRowsThatMissedTheirGoal) {
    const Table missed = TableOf(CommitResults(0.3));
    ASSERT_EQ(missed.output.exitCode, 0) << missed.output.All();
    ASSERT_GE(missed.lines.size(), 3u) << missed.output.All();
    const size_t n = missed.lines.size();
    EXPECT_EQ(missed.lines[n - 2], "MISSED: 1 row(s) do not meet their goal:") << missed.output.All();
    EXPECT_EQ(missed.lines[n - 1], "  cmdbuf_bench BM_Commit/4096: 0.300 against >= 0.5x memcpy")
        << missed.output.All();

    const Table met = TableOf(CommitResults(0.7));
    ASSERT_EQ(met.output.exitCode, 0) << met.output.All();
    ASSERT_FALSE(met.lines.empty()) << met.output.All();
    EXPECT_EQ(met.lines.back(), "every goal met") << met.output.All();
    EXPECT_FALSE(met.output.Has("MISSED")) << met.output.All();
}

} // namespace
