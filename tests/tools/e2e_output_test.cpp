// The end-to-end program's output: a step served by a stand-in says so on its line, the last line counts the
// steps and says what the loadable modules cannot do yet instead of claiming a passed run, and a failing step
// makes the program exit non-zero.
#include <gtest/gtest.h>

#include <algorithm>

#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "UserModeDX/swgeom/swcull_services.h"
#include "tests/support/program_output.h"

namespace {

using ProgramRun = orx_test::ProgramOutput;

// The program's run with these arguments, made once per test process: every test of the run reads the same
// output (a run takes seconds, many more under the sanitizers or the emulator). The runs that pass all print
// the decoded streams and the result records (kFullRun); a test reads the lines or records it needs.
const ProgramRun& RunProgram(const std::string& arguments) {
    static std::map<std::string, ProgramRun> runs;
    const auto found = runs.find(arguments);
    if (found != runs.end())
        return found->second;
    return runs.emplace(arguments, orx_test::RunProgramOutput(std::string(ORX_E2E_COMMAND) + " " + arguments))
        .first->second;
}
const std::string kFullRun = "--decode --results";

bool Has(const std::string& line, const char* text) {
    return line.find(text) != std::string::npos;
}

// One step's result record as --results prints it: the step's name, whether it passed, and its values by name.
struct Result {
    std::string name;
    bool ok = false;
    std::vector<std::pair<std::string, std::string>> values; // in the order kept; a name may repeat
    // The first value of that name.
    std::string Text(const std::string& value) const {
        for (const auto& [name, text] : values)
            if (name == value)
                return text;
        return "(absent)";
    }
    long long Number(const std::string& value) const {
        const std::string text = Text(value);
        return text == "(absent)" ? -1 : std::stoll(text);
    }
};

// The records of the steps whose name begins with `prefix` ("bios." for all of the BIOS's), in the order run.
std::vector<Result> Results(const ProgramRun& run, const std::string& prefix) {
    std::vector<Result> results;
    for (const std::string& line : run.lines) {
        if (line.rfind("result " + prefix, 0) != 0)
            continue;
        Result r;
        std::stringstream fields(line.substr(7));
        std::string field;
        std::getline(fields, field, '\t');
        const size_t space = field.find(' ');
        r.name = field.substr(0, space);
        r.ok = space != std::string::npos && field.substr(space + 1) == "ok";
        while (std::getline(fields, field, '\t')) {
            const size_t equals = field.find('=');
            if (equals != std::string::npos)
                r.values.emplace_back(field.substr(0, equals), field.substr(equals + 1));
        }
        results.push_back(r);
    }
    return results;
}

// The one record of that name; a record named "(N records of NAME)" when the run kept none or several.
Result Only(const ProgramRun& run, const std::string& name) {
    std::vector<Result> same;
    for (const Result& r : Results(run, name))
        if (r.name == name)
            same.push_back(r);
    if (same.size() == 1)
        return same[0];
    Result none;
    none.name = "(" + std::to_string(same.size()) + " records of " + name + ")";
    return none;
}

// The one record of that name, into `*r`, for a test that reads its values: fails, naming the record, when the
// run kept none or several of that name or (with `mustPass`) when its step did not pass, with the values it kept.
::testing::AssertionResult FindRecord(const ProgramRun& run, const std::string& name, Result* r, bool mustPass) {
    *r = Only(run, name);
    if (r->name != name)
        return ::testing::AssertionFailure() << r->name;
    if (mustPass && !r->ok) {
        ::testing::AssertionResult failed = ::testing::AssertionFailure();
        failed << "step " << name << " did not pass:";
        for (const auto& [value, text] : r->values)
            failed << " " << value << "=" << text;
        return failed;
    }
    return ::testing::AssertionSuccess();
}
// A step that passed.
::testing::AssertionResult Record(const ProgramRun& run, const std::string& name, Result* r) {
    return FindRecord(run, name, r, true);
}
// A step that may also have failed or ended as a todo; the test reads what it found.
::testing::AssertionResult RecordOfAnyOutcome(const ProgramRun& run, const std::string& name, Result* r) {
    return FindRecord(run, name, r, false);
}

// Every value of that name in the record, in the order kept, as numbers.
std::vector<long long> Numbers(const Result& r, const std::string& value) {
    std::vector<long long> numbers;
    for (const auto& [name, text] : r.values)
        if (name == value)
            numbers.push_back(std::stoll(text));
    return numbers;
}

std::vector<std::string> Names(const std::vector<Result>& results) {
    std::vector<std::string> names;
    for (const Result& r : results)
        names.push_back(r.name);
    return names;
}

TEST(EndToEndOutput, StandInStepsSaySoAndTheLastLineClaimsNoPassedRun) {
    const ProgramRun& run = RunProgram(kFullRun);
    ASSERT_EQ(run.exitCode, 0);
    ASSERT_FALSE(run.lines.empty());
    int ok = 0;
    int standIn = 0;
    bool userModuleTodo = false;
    bool miniportModuleTodo = false;
    bool decoded = false;
    for (const std::string& line : run.lines) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(Has(line, "passed"));
        EXPECT_FALSE(line.rfind("FAIL", 0) == 0);
        if (line.rfind("ok   ", 0) == 0) {
            ++ok;
            standIn += Has(line, "(stand-in: ");
        }
        decoded = decoded || Has(line, "regs ");
        userModuleTodo = userModuleTodo || (line.rfind("todo the loadable user-mode driver cannot open", 0) == 0);
        miniportModuleTodo = miniportModuleTodo || (line.rfind("todo the loadable miniport cannot start", 0) == 0);
    }
    EXPECT_TRUE(decoded);
    // The chain runs on both drivers linked into the program, with no stand-in of a driver function.
    EXPECT_EQ(standIn, 0);
    // The started board's emulated BIOS (device 0x8E10: back-end B, no ROM parameter block in the board's ROM,
    // 64 MB in the memory size code its firmware left), by the steps' result records.
    const std::vector<Result> bios = Results(run, "bios.");
    ASSERT_EQ(Names(bios), (std::vector<std::string>{"bios.tables", "bios.memory", "bios.refresh", "bios.engineClock",
                                                     "bios.modeSet", "bios.post"}));
    for (const Result& r : bios)
        EXPECT_TRUE(r.ok) << r.name;
    EXPECT_EQ(bios[0].Text("backEnd"), "B");
    EXPECT_EQ(bios[0].Number("romParameterBlock"), 0);
    EXPECT_EQ(bios[0].Number("modes"), 97);
    EXPECT_EQ(bios[0].Number("timings"), 79);
    EXPECT_EQ(bios[1].Number("megabytes"), 64);
    EXPECT_EQ(bios[2].Number("mode"), 0x101);
    const std::vector<long long> rates = {60, 72, 75, 85, 100};
    ASSERT_EQ(bios[2].Number("count"), static_cast<long long>(rates.size()));
    for (size_t i = 0; i < rates.size(); ++i)
        EXPECT_EQ(bios[2].Number("hz" + std::to_string(i)), rates[i]) << i;
    EXPECT_EQ(bios[3].Number("set"), 2500000);
    EXPECT_EQ(bios[3].Number("readBack"), (34 * 143182 + (942 * 143182 >> 10)) >> 1) // (34 x ref + (942 x ref
                                                                                     // >> 10)) >> 1, 100 Hz units
        << "the engine clock the PLL gives from the 14.31818 MHz reference";
    // Output detection on that board (no parameter block: CRT and DVI on DDC bus 0, CRT2 and DVI2 on bus 1): the
    // analog monitor on bus 0 is the CRT (0x01), the DVI monitor on bus 1 the second DVI (0x10), whose first
    // detailed timing (02 3A 80 18 71 38 2D 40) is 1920 x 1080; nothing loads the TV encoder.
    const std::vector<Result> detection = Results(run, "detection.");
    ASSERT_EQ(Names(detection), (std::vector<std::string>{"detection.connected", "detection.dvi2"}));
    for (const Result& r : detection)
        EXPECT_TRUE(r.ok) << r.name;
    EXPECT_EQ(detection[0].Number("oem"), 0x0004);
    EXPECT_EQ(detection[0].Number("devices"), 0x11);
    EXPECT_EQ(detection[1].Number("ddcBus"), 1);
    EXPECT_EQ(detection[1].Number("width"), 1920);
    EXPECT_EQ(detection[1].Number("height"), 1080);
    // The children's descriptors on that board: the analog monitor's detailed timing BC 34 00 98 51 00 2A 40 is
    // 135.00 MHz, 1688 x 1066 (75 Hz); the DVI monitor's 1920 x 1080 at 60 Hz is the larger mode, so DVI2 (0x10)
    // offers the largest. A child's uid is the vendor id 0x547A over its output bit.
    const std::vector<Result> children = Results(run, "children.");
    ASSERT_EQ(Names(children), (std::vector<std::string>{"children.crt", "children.dvi2", "children.largest"}));
    for (const Result& r : children)
        EXPECT_TRUE(r.ok) << r.name;
    EXPECT_EQ(children[0].Number("uid"), 0x547A0001);
    EXPECT_EQ(children[0].Number("descriptorIsEdid"), 1);
    EXPECT_EQ(children[0].Number("width"), 1280);
    EXPECT_EQ(children[0].Number("height"), 1024);
    EXPECT_EQ(children[0].Number("hz"), (135000000 + 1688 * 1066 / 2) / (1688 * 1066)); // 75
    EXPECT_EQ(children[1].Number("uid"), 0x547A0010);
    EXPECT_EQ(children[1].Number("descriptorIsEdid"), 1);
    EXPECT_EQ(children[1].Number("width"), 1920);
    EXPECT_EQ(children[1].Number("height"), 1080);
    EXPECT_EQ(children[1].Number("hz"), 60);
    EXPECT_EQ(children[2].Number("crtWidth"), 1280);
    EXPECT_EQ(children[2].Number("crtHeight"), 1024);
    EXPECT_EQ(children[2].Number("dvi2Width"), 1920);
    EXPECT_EQ(children[2].Number("dvi2Height"), 1080);
    EXPECT_EQ(children[2].Number("outputs"), 0x10);
    // A mode set of 1024 x 768 at 60 Hz through the gate, decoded from the registers (the DMT timing: 65 MHz,
    // 1344 x 806), and the POST of a board its firmware did not start.
    const Result& modeSet = bios[4];
    EXPECT_EQ(modeSet.Number("iga"), 1);
    EXPECT_EQ(modeSet.Number("width"), 1024);
    EXPECT_EQ(modeSet.Number("height"), 768);
    EXPECT_EQ(modeSet.Number("bpp"), 32);
    EXPECT_EQ(modeSet.Number("hTotal"), 1344);
    EXPECT_EQ(modeSet.Number("vTotal"), 806);
    const long long clock = modeSet.Number("clock"); // 100 Hz units
    EXPECT_NEAR(clock / 10000.0, 65.0, 0.005) << "65.00 MHz to the printed two decimals";
    EXPECT_NEAR(clock * 100.0 / (1344.0 * 806.0), 60.0, 0.05) << "60.0 Hz to the printed decimal";
    EXPECT_EQ(bios[5].Number("megabytes"), 64);
    EXPECT_EQ(bios[5].Number("textMode3"), 1);
    EXPECT_EQ(bios[5].Number("outputsOff"), 1);
    // The BIOS of a 0x3122 board: the POST's state registers, its first modes, and mode 0x111 decoded from the
    // registers (640 x 480 at 60 Hz: 800 x 525 total, the nearest divider clock to 25.175 MHz).
    const std::vector<Result> scratch = Results(run, "scratchBios.");
    ASSERT_EQ(Names(scratch),
              (std::vector<std::string>{"scratchBios.post", "scratchBios.firstModes", "scratchBios.modeSet"}));
    for (const Result& r : scratch)
        EXPECT_TRUE(r.ok) << r.name;
    const std::vector<std::pair<const char*, long long>> postRegisters = {
        {"CR3B", 0x01}, {"CR3D", 0x44}, {"CR3E", 0x00}, {"CR3F", 0x22}, {"CR4E", 0x10}, {"SR39", 0x04}};
    for (const auto& [reg, value] : postRegisters)
        EXPECT_EQ(scratch[0].Number(reg), value) << reg;
    const std::vector<long long> firstModes = {0x111, 0x112, 0x114, 0x115};
    EXPECT_EQ(scratch[1].values.size(), firstModes.size());
    for (size_t i = 0; i < firstModes.size(); ++i)
        EXPECT_EQ(scratch[1].Number("mode" + std::to_string(i)), firstModes[i]) << i;
    EXPECT_EQ(scratch[2].Number("mode"), 0x111);
    EXPECT_EQ(scratch[2].Number("answer"), 0x004F);
    EXPECT_EQ(scratch[2].Number("iga"), 1);
    EXPECT_EQ(scratch[2].Number("hTotal"), 800);
    EXPECT_EQ(scratch[2].Number("vTotal"), 525);
    EXPECT_EQ(scratch[2].Number("hz"), 25235792);
    // View 0's mode list built from that BIOS's mode table: every entry of 1024 x 768, the 32-bit ones in both
    // pixel formats, one after the other.
    const std::vector<Result> count = Results(run, "modeList.count");
    ASSERT_EQ(count.size(), 1u);
    EXPECT_TRUE(count[0].ok);
    EXPECT_EQ(count[0].Number("entries"), 222);
    struct Mode {
        long long index, bpp;
        std::string format;
        long long hz;
        bool operator==(const Mode&) const = default;
    };
    std::vector<Mode> modes;
    for (const Result& r : Results(run, "modeList.entry")) {
        EXPECT_TRUE(r.ok) << r.Number("index");
        EXPECT_EQ(r.Number("width"), 1024);
        EXPECT_EQ(r.Number("height"), 768);
        modes.push_back({r.Number("index"), r.Number("bpp"), r.Text("format"), r.Number("hz")});
    }
    std::vector<Mode> expectedModes;
    long long index = 57;
    for (long long hz : {60, 70, 75, 85, 100, 130})
        expectedModes.push_back({index++, 16, "R5G6B5", hz});
    for (long long hz : {60, 70, 75, 85, 100, 130})
        for (const char* format : {"A8R8G8B8", "X8R8G8B8"})
            expectedModes.push_back({index++, 32, format, hz});
    EXPECT_EQ(modes.size(), expectedModes.size());
    EXPECT_TRUE(modes == expectedModes);
    const std::string expectedLast =
        "end-to-end run: " + std::to_string(ok) +
        " steps ok; loadable miniport: " + (miniportModuleTodo ? "not yet" : "starts an adapter") +
        "; loadable user-mode driver: " + (userModuleTodo ? "not yet" : "opens an adapter");
    EXPECT_EQ(run.lines.back(), expectedLast);
}

TEST(EndToEndOutput, VideoRequestLinesShowTheModesAndTheRefusedMapping) {
    const ProgramRun& run = RunProgram(kFullRun);
    ASSERT_EQ(run.exitCode, 0);
    Result count;
    ASSERT_TRUE(Record(run, "requests.modeCount", &count));
    EXPECT_EQ(count.Number("status"), 0);
    Result list;
    ASSERT_TRUE(Record(run, "requests.modeList", &list));
    EXPECT_EQ(list.Number("status"), 0);
    // The list's length is the count's modes of the count's record size.
    EXPECT_EQ(list.Number("bytes"), count.Number("modes") * count.Number("bytes"));
    // No mode has been set since the start: the current-mode entry is still empty.
    Result current;
    ASSERT_TRUE(Record(run, "requests.currentMode", &current));
    EXPECT_EQ(current.Number("beforeWidth"), 0);
    EXPECT_EQ(current.Number("beforeHeight"), 0);
    EXPECT_EQ(current.Number("beforeBpp"), 0);
    // The set-mode input is {bits per pixel, width, height, unused, refresh, flags}. The same numbers width first
    // ({1024, 768, 32, 60, 0, 0}) ask for 1024 bits per pixel at 768 x 32 and no refresh: no mode is that, the
    // request answers ERROR_INVALID_PARAMETER (87) and the current mode stays empty.
    constexpr long long kInvalidParameter = 87;
    EXPECT_EQ(current.Number("transposedStatus"), kInvalidParameter);
    EXPECT_EQ(current.Number("betweenWidth"), 0);
    EXPECT_EQ(current.Number("betweenHeight"), 0);
    EXPECT_EQ(current.Number("betweenBpp"), 0);
    // {32, 1024, 768, 0, 60, 0} sets 1024 x 768 at 32 bits and 60 Hz, which the current mode then reports.
    EXPECT_EQ(current.Number("setStatus"), 0);
    EXPECT_EQ(current.Number("afterWidth"), 1024);
    EXPECT_EQ(current.Number("afterHeight"), 768);
    EXPECT_EQ(current.Number("afterBpp"), 32);
    EXPECT_EQ(current.Number("afterHz"), 60);
    // The mapping is the kernel's alone: a user-mode process gets ERROR_INVALID_FUNCTION (1); the kernel gets
    // two ranges of a 64-bit offset and a pointer each.
    Result mapping;
    ASSERT_TRUE(Record(run, "requests.registerMapping", &mapping));
    EXPECT_EQ(mapping.Number("userStatus"), 1);
    EXPECT_EQ(mapping.Number("kernelStatus"), 0);
    EXPECT_EQ(mapping.Number("bytes"), static_cast<long long>(2 * (8 + sizeof(void*))));
}

// Application state set through the device functions marks exactly its ids, and a triangle drawn from
// application memory lands in the command buffer as one vertex packet after the dirty state.
TEST(EndToEndOutput, StateCallsMarkTheirIdsAndADrawReachesSlot34) {
    const ProgramRun& run = RunProgram(kFullRun);
    ASSERT_EQ(run.exitCode, 0);
    const std::vector<std::pair<const char*, std::vector<long long>>> marks = {
        {"marks.cullMode", {12}}, {"marks.viewport", {140}}, {"marks.streamSource", {142}}};
    for (const auto& [name, ids] : marks) {
        Result r;
        ASSERT_TRUE(Record(run, name, &r));
        EXPECT_EQ(Numbers(r, "id"), ids) << name;
    }
}

// Each draw through the device functions by its record: the path and the draw packets it wrote. From
// application memory the vertices go inline (path 0; the indexed draw gathers them) as one vertex packet of the
// triangle's three vertices, each the pretransformed position (D3DFVF_XYZRHW, four floats) and a colour
// (D3DFVF_DIFFUSE, one D3DCOLOR): five dwords, as the application gave them. From a vertex buffer the GPU fetches
// them (path 1, a sequential packet of three vertices); from an index buffer of 16-bit indices (D3DFMT_INDEX16) it
// reads three indices at the address word (path 3, after a NOP pair), which the miniport patched to the
// allocation's address; the adapter's draw log holds both draws.
TEST(EndToEndOutput, EveryDrawSaysItsPathAndPackets) {
    const ProgramRun& run = RunProgram(kFullRun);
    ASSERT_EQ(run.exitCode, 0);
    constexpr long long kTriangleList = 4;              // D3DPT_TRIANGLELIST
    constexpr long long kVertices = 3 * 1;              // one triangle of a list
    constexpr long long kDwordsPerVertex = 4 + 1;       // XYZRHW and DIFFUSE
    constexpr long long kIndexBits = 8 * sizeof(short); // D3DFMT_INDEX16
    const struct {
        const char* name;
        long long path;
        const char* form;
        long long dwords, indexBits, nopPair;
    } draws[] = {
        {"draw.inline", 0, "vertex", kDwordsPerVertex, 0, 0},
        {"draw.inlineIndexed", 0, "vertex", kDwordsPerVertex, 0, 0},
        {"draw.vertexBuffer", 1, "sequential", 0, 0, 0},
        {"draw.indexBuffer", 3, "indexBuffer", 0, kIndexBits, 1},
    };
    for (const auto& d : draws) {
        SCOPED_TRACE(d.name);
        Result r;
        ASSERT_TRUE(Record(run, d.name, &r));
        EXPECT_EQ(r.Number("path"), d.path);
        // One draw packet of the triangle.
        EXPECT_EQ(r.Text("form"), d.form);
        EXPECT_EQ(Numbers(r, "type"), (std::vector<long long>{kTriangleList}));
        EXPECT_EQ(Numbers(r, "count"), (std::vector<long long>{kVertices}));
        EXPECT_EQ(Numbers(r, "dwords"), (std::vector<long long>{d.dwords}));
        EXPECT_EQ(Numbers(r, "indexBits"), (std::vector<long long>{d.indexBits}));
        EXPECT_EQ(Numbers(r, "nopPair"), (std::vector<long long>{d.nopPair}));
        if (d.path == 0) {
            EXPECT_EQ(r.Number("verticesAsGiven"), 1);
        }
    }
    Result address;
    ASSERT_TRUE(Record(run, "draw.indexAddress", &address));
    EXPECT_EQ(address.Number("allocation"), 1);
    EXPECT_NE(address.Number("expected"), 0);
    EXPECT_EQ(address.Number("patched"), address.Number("expected"))
        << "the address word the engine read is the index buffer's place in the adapter's memory";
    EXPECT_EQ(address.Number("sequentialDraws"), 1);
    EXPECT_EQ(address.Number("indexBufferDraws"), 1);
    EXPECT_EQ(address.Number("violations"), 0);
}

// The vertex programs the draws ran, selected and built by the draw-time validation: the pretransformed
// triangle under the runtime's declaration runs the three-instruction fixed-function variant, one variant serves
// both draws of that state, and a vs_1_1 shader's variant is loaded at 0x1000 with its instruction count.
TEST(EndToEndOutput, TheDrawsReportTheirVertexPrograms) {
    const ProgramRun& run = RunProgram(kFullRun);
    ASSERT_EQ(run.exitCode, 0);
    const std::vector<Result> programs = Results(run, "vertexPrograms.");
    ASSERT_EQ(Names(programs), (std::vector<std::string>{"vertexPrograms.declaration", "vertexPrograms.fixed",
                                                         "vertexPrograms.variants", "vertexPrograms.shader"}));
    for (const Result& r : programs)
        EXPECT_TRUE(r.ok) << r.name;
    // POSITIONT and COLOR0 are the FVF D3DFVF_XYZRHW (0x004) | D3DFVF_DIFFUSE (0x040).
    EXPECT_EQ(programs[0].Number("answer"), 0);
    EXPECT_EQ(programs[0].Number("fvf"), 0x004 | 0x040);
    EXPECT_EQ(programs[1].Number("instructions"), 3);
    EXPECT_EQ(programs[2].Number("afterFirst"), 1);
    EXPECT_EQ(programs[2].Number("afterSecond"), 1);
    EXPECT_EQ(programs[2].Number("same"), 1);
    EXPECT_EQ(programs[3].Number("instructions"), 5);
    EXPECT_EQ(programs[3].Number("loaded"), 1) << "loaded at 0x1000";
}

// Shaders and a declaration from token fixtures report the ids they were kept under (a step, or "todo" while
// their compile reaches steps still to be built); a world matrix and a light report their change bits; a clear
// without a bound render target stops before the surface layer.
TEST(EndToEndOutput, ShadersTransformsLightsAndClearReportWhatTheyDid) {
    const ProgramRun& run = RunProgram(kFullRun);
    ASSERT_EQ(run.exitCode, 0);
    // The vertex shader and the declaration are kept under the handles 2 and 3 and set as those ids.
    const std::vector<std::pair<const char*, long long>> shaders = {{"shaders.vertex", 2}, {"shaders.declaration", 3}};
    for (const auto& [name, id] : shaders) {
        Result r;
        ASSERT_TRUE(Record(run, name, &r));
        EXPECT_EQ(r.Number("created"), 0) << name;
        EXPECT_EQ(r.Number("handle"), id) << name;
        EXPECT_EQ(r.Number("id"), id) << name;
    }
    Result world;
    ASSERT_TRUE(Record(run, "shaders.world", &world));
    EXPECT_EQ(world.Number("changes"), 0x11);
    Result light;
    ASSERT_TRUE(Record(run, "shaders.light", &light));
    EXPECT_EQ(light.Number("slot"), 0);
    EXPECT_EQ(light.Number("changes"), 0x00010100);
    EXPECT_EQ(light.Number("constants"), 0x00000800);
    EXPECT_EQ(light.Number("programKey"), 0x00001000);
    // The clear of flags 0x9 answers with the device's back buffer bound as render target 0.
    Result clear;
    ASSERT_TRUE(Record(run, "shaders.clear", &clear));
    EXPECT_EQ(clear.Number("answer"), 0);
    EXPECT_EQ(clear.Number("targetBound"), 1) << "the chain device's back buffer";
    // The pixel shader: created and set (S_OK) and bound under a driver id above 0.
    Result pixel;
    ASSERT_TRUE(Record(run, "shaders.pixel", &pixel));
    EXPECT_EQ(pixel.Number("created"), 0);
    EXPECT_EQ(pixel.Number("set"), 0);
    EXPECT_GT(pixel.Number("bound"), 0);
}

TEST(EndToEndOutput, DisplayServicesReportTheStartAndReadTheEdid) {
    const ProgramRun& run = RunProgram(kFullRun);
    ASSERT_EQ(run.exitCode, 0);
    const std::vector<Result> services = Results(run, "services.");
    ASSERT_EQ(Names(services), (std::vector<std::string>{"services.memory", "services.biosVersion",
                                                         "services.multiAdapter", "services.edid"}));
    for (const Result& r : services)
        EXPECT_TRUE(r.ok) << r.name;
    // The board's 64 MB found by the probe.
    EXPECT_EQ(services[0].Number("probed"), 64ll << 20);
    // The version the emulated BIOS reports, as HH.HH.HH.HH (upper-case hexadecimal digits).
    const std::string version = services[1].Text("version");
    ASSERT_EQ(version.size(), 11u) << version;
    for (size_t i = 0; i < version.size(); ++i) {
        const char c = version[i];
        if (i % 3 == 2)
            EXPECT_EQ(c, '.') << version;
        else
            EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c)) && !std::islower(static_cast<unsigned char>(c)))
                << version;
    }
    EXPECT_EQ(services[2].Number("on"), 0);
    // The EDID block read over the software I2C master: 128 bytes equal to the EEPROM's, the fixed header
    // 00 FF FF FF FF FF FF 00, and bytes summing to 0 modulo 256 (EDID 1.3).
    EXPECT_EQ(services[3].Number("bytes"), 128);
    EXPECT_EQ(services[3].Number("equal"), 1);
    EXPECT_EQ(services[3].Number("header"), 1);
    EXPECT_EQ(services[3].Number("checksum"), 0);
}

TEST(EndToEndOutput, ThePowerCycleSavesPostsAndRestoresTheGart) {
    const ProgramRun& run = RunProgram(kFullRun);
    ASSERT_EQ(run.exitCode, 0);
    Result power;
    ASSERT_TRUE(Record(run, "power.cycle", &power));
    EXPECT_EQ(power.Number("saved"), 1);
    EXPECT_EQ(power.Number("postRan"), 1);
    // Every entry of the aperture's table comes back.
    EXPECT_GT(power.Number("entries"), 0);
    EXPECT_EQ(power.Number("restored"), power.Number("entries"));
}

TEST(EndToEndOutput, TheDisplayStartCommitsAndScansOutThePrimary) {
    const ProgramRun& run = RunProgram(kFullRun);
    ASSERT_EQ(run.exitCode, 0);
    const std::vector<Result> display = Results(run, "display.");
    ASSERT_EQ(Names(display),
              (std::vector<std::string>{"display.modes", "display.commit", "display.scanout", "display.visible"}));
    for (const Result& r : display)
        EXPECT_TRUE(r.ok) << r.name;
    // The source modes offered include both sizes at 32 bpp.
    std::vector<std::string> sizes;
    for (const auto& [value, text] : display[0].values)
        if (value == "size32")
            sizes.push_back(text);
    EXPECT_GT(display[0].Number("offered"), 0);
    EXPECT_NE(std::find(sizes.begin(), sizes.end(), "1024x768"), sizes.end());
    EXPECT_NE(std::find(sizes.begin(), sizes.end(), "800x600"), sizes.end());
    EXPECT_EQ(display[1].Number("width"), 1024);
    EXPECT_EQ(display[1].Number("height"), 768);
    EXPECT_EQ(display[1].Number("bpp"), 32);
    EXPECT_EQ(display[1].Number("hz"), 60);
    EXPECT_EQ(display[1].Number("status"), 0);
    // The scan-out address is the shared primary's (the top bit aside).
    EXPECT_EQ(display[2].Number("address") & 0x7FFFFFFF, display[2].Number("primary"));
    EXPECT_EQ(display[3].Number("width"), 1024);
    EXPECT_EQ(display[3].Number("height"), 768);
    EXPECT_EQ(display[3].Number("bytesPerPixel"), 4);
    EXPECT_EQ(display[3].Number("pitch"), 4096);
    EXPECT_EQ(display[3].Number("equalsPrimary"), 1);
}

// A back buffer presented into the shared primary: the submitted packets (the register write that opens the
// copy, then the surface copy with the raster operation SRCCOPY, 0xCC), its fence, and the primary's memory equal
// to the back buffer's at every pixel. The program fills the back buffer with 0xFF000000 | (y & 0xFF) << 16 |
// (x & 0xFF) << 8 | 0x40, so its first pixel is 0xFF000040.
TEST(EndToEndOutput, APresentLandsTheBackBufferInThePrimary) {
    const ProgramRun& run = RunProgram(kFullRun);
    ASSERT_EQ(run.exitCode, 0);
    Result blit;
    ASSERT_TRUE(Record(run, "present.blit", &blit));
    EXPECT_EQ(blit.Number("status"), 0);
    EXPECT_GT(blit.Number("fence"), 0);
    EXPECT_EQ(blit.Number("dwords"), 10);
    EXPECT_EQ(blit.Number("blits"), 1);
    std::vector<std::string> kinds;
    for (const auto& [value, text] : blit.values)
        if (value == "packet")
            kinds.push_back(text);
    ASSERT_GE(kinds.size(), 2u);
    EXPECT_EQ(kinds[0], "regs");
    EXPECT_EQ(kinds[1], "2d");
    const std::vector<long long> registers = Numbers(blit, "register"), values = Numbers(blit, "value");
    ASSERT_FALSE(registers.empty());
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(registers[0], 0x28C0);
    EXPECT_EQ(values[0], 0xFFFFFFFF);
    constexpr long long kSrcCopy = 0xCC, kSurfaceCopyForm = 0x0348;
    const std::vector<long long> copies = Numbers(blit, "engine2d");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0] >> 16 & 0xFF, kSrcCopy);
    EXPECT_EQ(copies[0] & 0xFFFF, kSurfaceCopyForm);
    EXPECT_EQ(copies[0], 0x44CC0348);
    Result primary;
    ASSERT_TRUE(Record(run, "present.primary", &primary));
    const auto backBuffer = [](long long x, long long y) {
        return 0xFF000000ll | (y & 0xFF) << 16 | (x & 0xFF) << 8 | 0x40;
    };
    EXPECT_EQ(primary.Number("firstPixel"), backBuffer(0, 0));
    EXPECT_EQ(primary.Number("everyPixelEqual"), 1);
}

TEST(EndToEndOutput, AnAllocationIsZeroFilledEvictedAndRestoredByPagingBuffers) {
    const ProgramRun& run = RunProgram(kFullRun);
    ASSERT_EQ(run.exitCode, 0);
    Result paging;
    ASSERT_TRUE(Record(run, "paging", &paging));
    EXPECT_EQ(paging.Number("bytes"), 1 << 20);
    EXPECT_EQ(paging.Number("zeroFilled"), 1);
    // The fill is the first submission of its adapter; 256 single-page copies fit one buffer each way.
    EXPECT_EQ(paging.Number("fillFence"), 1);
    EXPECT_EQ(paging.Number("moved"), 1);
    EXPECT_EQ(paging.Number("outBuffers"), 1);
    EXPECT_EQ(paging.Number("inBuffers"), 1);
    EXPECT_EQ(paging.Number("equal"), 1);
}

TEST(EndToEndOutput, TheGammaRampReadsBackAsLoaded) {
    const ProgramRun& run = RunProgram(kFullRun);
    ASSERT_EQ(run.exitCode, 0);
    Result gamma;
    ASSERT_TRUE(Record(run, "gamma.ramp", &gamma));
    EXPECT_EQ(gamma.Number("loadStatus"), 0);
    EXPECT_EQ(gamma.Number("readStatus"), 0);
    // A DAC ramp has 256 entries per channel; every one reads back as loaded.
    EXPECT_EQ(gamma.Number("entries"), 256);
    EXPECT_EQ(gamma.Number("equal"), 256);
}

// Sub-command 1 answers the active devices of the configuration line in request bits (CRT 0x1, panel 0x2) plus
// 0x8 while a single view runs without a second DVI; sub-command 65 lists the CRT's current refresh and then
// its table's rates, the current one twice when the table offers none.
TEST(EndToEndOutput, DisplayEscapesAnswerTheActiveDevicesAndTheCrtRefreshList) {
    const ProgramRun& run = RunProgram(kFullRun);
    ASSERT_EQ(run.exitCode, 0);
    Result current;
    ASSERT_TRUE(RecordOfAnyOutcome(run, "configuration.current", &current));
    const long long configured = current.Number("devices");
    ASSERT_GE(configured, 0);
    Result active;
    ASSERT_TRUE(Record(run, "escapes.active", &active));
    EXPECT_EQ(active.Number("status"), 0);
    const long long reported = active.Number("devices");
    EXPECT_EQ(reported & 0x8, 0x8);
    // The CRT and the panel keep their bits in the request map.
    EXPECT_EQ(reported & 0x3, configured & 0x3);
    if (configured == 0) {
        EXPECT_EQ(reported, 0x8);
    }

    Result list;
    ASSERT_TRUE(Record(run, "escapes.refresh", &list));
    EXPECT_EQ(list.Number("status"), 0);
    const std::vector<long long> rates = Numbers(list, "hz");
    ASSERT_GE(rates.size(), 2u);
    for (long long hz : rates)
        EXPECT_TRUE(hz > 0 && hz <= 240) << hz;
    if (rates.size() == 2) {
        EXPECT_EQ(rates[0], rates[1]);
    }
}

// The TV's video parameters through the video-request path and the TV type through escape sub-command 34 agree
// with the board: no TV-class output gives no flags and standard 0x8000, and the escape is refused while no TV
// is connected; a TV type word is reported only with the TV interface's flags.
TEST(EndToEndOutput, TvVideoParametersAndTypeAgreeWithTheBoard) {
    const ProgramRun& run = RunProgram(kFullRun);
    ASSERT_EQ(run.exitCode, 0);
    Result parameters;
    ASSERT_TRUE(Record(run, "tv.parameters", &parameters));
    EXPECT_EQ(parameters.Number("status"), 0);
    const long long flags = parameters.Number("flags");
    const long long standard = parameters.Number("standard");
    Result type;
    ASSERT_TRUE(Record(run, "tv.type", &type));
    if (flags == 0) {
        EXPECT_EQ(standard, 0x8000);
        EXPECT_EQ(type.Number("refused"), 1);
        EXPECT_NE(type.Number("status"), 0);
    } else {
        EXPECT_EQ(flags & 0x3, 0x3);
    }
    if (type.Number("refused") == 0) {
        EXPECT_NE(flags, 0);
        EXPECT_EQ(type.Number("status"), 0);
        EXPECT_GE(type.Number("word"), 0);
    }
}

// BEGIN TV output configurations
// Without a TV connected (the run's first board) the escape's TV type request is refused; with a TV load on the
// second board's encoder sense the detection finds it, the video parameters carry the TV interface's flags with
// its standard, and the escape answers a TV type word.
TEST(EndToEndOutput, TvVideoParametersWithAndWithoutAConnectedTv) {
    const ProgramRun& run = RunProgram(kFullRun);
    ASSERT_EQ(run.exitCode, 0);
    Result withoutType;
    ASSERT_TRUE(Record(run, "tv.type", &withoutType));
    EXPECT_EQ(withoutType.Number("refused"), 1);
    const std::vector<Result> connected = Results(run, "tvConnected.");
    ASSERT_EQ(Names(connected), (std::vector<std::string>{"tvConnected.detection", "tvConnected.connected",
                                                          "tvConnected.parameters", "tvConnected.type"}));
    for (const Result& r : connected)
        EXPECT_TRUE(r.ok) << r.name;
    EXPECT_EQ(connected[0].Number("status"), 0);
    const long long detected = connected[0].Number("detected");
    EXPECT_EQ(detected & 0x4, 0x4) << "the TV's load is found";
    // The detection keeps what it found as the connected outputs, which the TV standard request reads.
    EXPECT_EQ(connected[1].Number("connected"), detected);
    EXPECT_EQ(connected[1].Number("standardStatus"), 0);

    EXPECT_EQ(connected[2].Number("status"), 0);
    EXPECT_EQ(connected[2].Number("flags") & 0x3, 0x3) << "TV mode and standard";
    EXPECT_NE(connected[2].Number("standard"), 0x8000);

    EXPECT_EQ(connected[3].Number("status"), 0);
    EXPECT_EQ(connected[3].Number("refused"), 0);
    EXPECT_GT(connected[3].Number("word"), 0);
}
// END TV output configurations

// A recorded state block marks nothing until executed, then the cull mode's id (12) and the viewport's (140),
// and the device has the recorded viewport (160 x 120); an event query answers S_FALSE until the GPU passed its
// fence and then S_OK with TRUE, leaving the application's data untouched before; in the submitted words of the
// query's end the engine sync comes before the fence packet; a colour fill of the rectangle (4, 4)-(12, 12) of a
// 32 x 32 texture reaches exactly that rectangle's texels.
TEST(EndToEndOutput, StateBlockEventQueryAndColourFillThroughTheDevice) {
    const ProgramRun& run = RunProgram(kFullRun);
    ASSERT_EQ(run.exitCode, 0);
    Result block;
    ASSERT_TRUE(Record(run, "stateBlock.executed", &block));
    EXPECT_EQ(block.Number("markedWhileRecording"), 0);
    EXPECT_EQ(Numbers(block, "id"), (std::vector<long long>{12, 140}));
    EXPECT_EQ(block.Number("viewportWidth"), 160);
    EXPECT_EQ(block.Number("viewportHeight"), 120);

    constexpr long long kSOk = 0, kSFalse = 1, kTrue = 1;
    Result query;
    ASSERT_TRUE(Record(run, "eventQuery.end", &query));
    EXPECT_EQ(query.Number("beforeAnswer"), kSFalse);
    EXPECT_EQ(query.Number("earlyUntouched"), 1);
    EXPECT_EQ(query.Number("afterAnswer"), kSOk);
    EXPECT_EQ(query.Number("value"), kTrue);
    EXPECT_GE(query.Number("syncAt"), 0) << "an engine sync in the query's submission";
    EXPECT_GT(query.Number("fenceAt"), query.Number("syncAt")) << "the fence packet after the sync";

    const long long left = 4, top = 4, right = 12, bottom = 12;
    Result fill;
    ASSERT_TRUE(Record(run, "colorFill.texels", &fill));
    EXPECT_EQ(fill.Number("answer"), kSOk);
    EXPECT_EQ(fill.Number("inside"), (right - left) * (bottom - top));
    EXPECT_EQ(fill.Number("outside"), 0);
}

TEST(EndToEndOutput, AFailingStepExitsNonZeroAndTheLastLineSaysFailed) {
    const ProgramRun& run = RunProgram("/nonexistent/module-folder");
    EXPECT_EQ(run.exitCode, 1);
    ASSERT_FALSE(run.lines.empty());
    bool failLine = false;
    for (const std::string& line : run.lines)
        failLine = failLine || line.rfind("FAIL load /nonexistent/module-folder/libOrlivex.so", 0) == 0;
    EXPECT_TRUE(failLine);
    EXPECT_EQ(run.lines.back(), "end-to-end run FAILED: 1 of 1 steps failed");
}

} // namespace

// A 320 x 240 render target bound through the device, the viewport (16, 8) 256 x 192 with depth 0.25 to 0.75
// and the scissor rectangle (32, 24) to (288, 216) with the test on reach the adapter model's register file
// after a draw: the scissor's left/top and inclusive right/bottom words, the depth range as 0.32 fixed-point
// values (0.25 and 0.75 of 2^32), a target in local memory with tile form 1 (32 bits per pixel).
TEST(EndToEndOutput, RenderTargetViewportAndScissorReachTheRegisterFile) {
    const ProgramRun& run = RunProgram(kFullRun);
    ASSERT_EQ(run.exitCode, 0);
    Result r;
    ASSERT_TRUE(Record(run, "state.targetViewportScissor", &r));
    EXPECT_EQ(r.Number("created"), 0);
    // The scissor's left/top word and its inclusive right/bottom word (288 - 1, 216 - 1).
    EXPECT_EQ(r.Number("r1F04"), 24 << 16 | 32);
    EXPECT_EQ(r.Number("r1F08"), (216 - 1) << 16 | (288 - 1));
    // The depth range as 0.32 fixed point.
    EXPECT_EQ(r.Number("r28F4"), static_cast<long long>(0.25 * 4294967296.0));
    EXPECT_EQ(r.Number("r28F8"), static_cast<long long>(0.75 * 4294967296.0));
    // The target in local memory (bit 0 clear); its pitch word with tile form 1 and bits 21-23 and 31.
    EXPECT_EQ(r.Number("r2040") & 1, 0);
    EXPECT_EQ(r.Number("r2044") >> 16, 0x80E4);
    EXPECT_EQ(r.Number("r2044") >> 18 & 3, 1);
    EXPECT_EQ(r.Number("r2044") & 0x1FFF, r.Number("pitch"));
}

// Cull CW, ZFUNC LESSEQUAL with depth writes and SRCALPHA/INVSRCALPHA blending set through the device functions
// reach the adapter model's register file: culling on and not CW-only off (bits 26-27 = 1, 0), clipping on
// (bit 18, CLIPPING's default), fog off (source 5), and, as no depth surface is bound to the device, the depth
// compare ALWAYS without depth writes; depth writes keep the derived alpha test off, so the application's
// ALWAYS 0 stays; stencil off.
TEST(EndToEndOutput, OutputMergerStateReachesTheRegisterFile) {
    const ProgramRun& run = RunProgram(kFullRun);
    ASSERT_EQ(run.exitCode, 0);
    Result r;
    ASSERT_TRUE(Record(run, "state.outputMerger", &r));
    const long long setup = r.Number("r1F1C"), output = r.Number("r2888"), test = r.Number("r288C");
    EXPECT_EQ(setup >> 26 & 3, 1) << "culling on, not CW-only off";
    EXPECT_EQ(setup >> 18 & 1, 1) << "clipping on";
    EXPECT_EQ(output >> 29, 5) << "fog off";
    EXPECT_EQ(test >> 29, 7) << "depth compare ALWAYS without a depth surface";
    EXPECT_EQ(test >> 23 & 1, 0) << "no depth writes";
    EXPECT_EQ(test >> 26 & 7, 7) << "alpha test ALWAYS";
    EXPECT_EQ(test >> 8 & 0xFF, 0) << "alpha reference 0";
    EXPECT_EQ(r.Number("r2890") >> 3 & 1, 0) << "stencil off";
    // Register 0x2888 field by field: the fog source (bits 29-31, 5 fog off), the target's format class (bits
    // 25-27: R5G6B5 0, the 1-5-5-5 formats 1, A4R4G4B4 2, A2R10G10B10 5, R32F 6, G16R16F 7, any other 32-bit
    // colour format such as the A8R8G8B8 back buffer 4), the engine default bit 18 of the full-engine chips (the
    // run's adapter is one), and in bits 6-13 the blend-control field c | (a | b << 2) << 4 that the pixel
    // program's link computes for blending in the blend unit: c 1 for a source factor of SRCALPHA, a 0 when the
    // destination factor is its inverse, b 0 for no ONE term.
    constexpr uint32_t kFogSourceShift = 29, kFogOff = 5;
    constexpr uint32_t kFormatClassShift = 25, kFormatClassA8R8G8B8 = 4;
    constexpr uint32_t kFullEngineDefault = 1u << 18;
    constexpr uint32_t kBlendFieldShift = 6, kBlendSourceAlpha = 1, kBlendInverseOfSource = 0, kBlendNoOneTerm = 0;
    constexpr uint32_t kBlendField = kBlendSourceAlpha | (kBlendInverseOfSource | kBlendNoOneTerm << 2) << 4;
    EXPECT_EQ(output >> 25 & 7, kFormatClassA8R8G8B8) << "the A8R8G8B8 back buffer's format class";
    EXPECT_EQ(output >> 6 & 0xFF, kBlendField) << "the pixel program's blend-control field, loaded with a target bound";
    EXPECT_EQ(setup, 0x04140000);
    EXPECT_EQ(output, kFogOff << kFogSourceShift | kFormatClassA8R8G8B8 << kFormatClassShift | kFullEngineDefault |
                          kBlendField << kBlendFieldShift);
    EXPECT_EQ(test, 0xFC400000);
    EXPECT_EQ(r.Number("r2890"), 0x000FFFF7);
}

namespace {

// One surface of a created resource: its index, size, pitch, offset in its allocation, and the allocation's size.
struct SurfaceEntry {
    unsigned index, size, pitch, offset, allocation;
};

} // namespace

TEST(EndToEndOutput, ResourcesThroughTheDeviceAreLaidOutAndReleasedSymmetrically) {
    const ProgramRun& run = RunProgram(kFullRun);
    ASSERT_EQ(run.exitCode, 0);
    // Per resource: the surfaces it has, and the one whose numbers follow from its size alone (a 256 x 256 level of
    // 4-byte pixels is 262144 bytes, the level after it 128 x 128; a 320 x 240 D24S8 buffer has rows of 1280 bytes).
    const struct {
        const char* name;
        size_t surfaces;
        SurfaceEntry known;
    } resources[] = {
        {"resources.texture", 9, {1, 128 * 128 * 4, 128 * 4, 256 * 256 * 4, 0}},
        {"resources.depth", 1, {0, 320 * 240 * 4, 320 * 4, 0, 0}},
        {"resources.buffer", 1, {0, 64 * 1024, 64 * 1024, 0, 0}},
    };
    for (const auto& r : resources) {
        SCOPED_TRACE(r.name);
        Result made;
        ASSERT_TRUE(Record(run, r.name, &made));
        EXPECT_EQ(made.Number("answer"), 0);
        const std::vector<long long> size = Numbers(made, "size"), pitch = Numbers(made, "pitch"),
                                     offset = Numbers(made, "offset"), allocation = Numbers(made, "allocation");
        ASSERT_EQ(size.size(), r.surfaces);
        ASSERT_EQ(pitch.size(), r.surfaces);
        ASSERT_EQ(offset.size(), r.surfaces);
        ASSERT_EQ(allocation.size(), r.surfaces);
        for (size_t i = 0; i < r.surfaces; ++i) {
            SCOPED_TRACE(i);
            EXPECT_NE(size[i], 0);
            EXPECT_NE(allocation[i], 0) << "the graphics kernel holds the surface's allocation";
            EXPECT_LE(offset[i] + size[i], allocation[i]) << "inside the allocation";
        }
        const size_t k = r.known.index;
        EXPECT_EQ(size[k], r.known.size);
        EXPECT_EQ(pitch[k], r.known.pitch);
        EXPECT_EQ(offset[k], r.known.offset);
    }
    Result destroyed;
    ASSERT_TRUE(Record(run, "resources.destroyed", &destroyed));
    EXPECT_GT(destroyed.Number("blocksMade"), destroyed.Number("blocksBefore"));
    EXPECT_EQ(destroyed.Number("blocksAfter"), destroyed.Number("blocksBefore"));
    // One or more allocations per resource.
    EXPECT_GE(destroyed.Number("allocationsMade"), destroyed.Number("allocationsBefore") + 3);
    EXPECT_EQ(destroyed.Number("allocationsAfter"), destroyed.Number("allocationsBefore"));
}

// A mode set of 1024 x 768 x 32 at 75 Hz through IOCTL_VIDEO_SET_CURRENT_MODE on the new-BIOS view: the devices
// are split over the controllers (0x4F90), the refreshes saved (0x4F82), the clocks read (0x4F14/0x0105) and the
// panel scaling queried (0x4F14/0x0406). The clocks read are the memory, engine and two pixel clocks the
// configuration records; the clock settings read the memory and engine clocks themselves only while the registry
// lacks "CurrentMClk" and "CurrentEClk", which the run's first mode set (the video-request step's) wrote. The
// CRT's device record has no resolution until output detection fills it, so its controller gets no mode of its
// own (no 0x4F80) and the configuration leaves no device active.
TEST(EndToEndOutput, ModeSetConfiguresTheDisplayDevices) {
    const ProgramRun& run = RunProgram(kFullRun);
    ASSERT_EQ(run.exitCode, 0);
    const std::vector<Result> configuration = Results(run, "configuration.");
    ASSERT_EQ(Names(configuration),
              (std::vector<std::string>{"configuration.set", "configuration.current", "configuration.biosCalls"}));
    for (const Result& r : configuration)
        EXPECT_TRUE(r.ok) << r.name;
    EXPECT_EQ(configuration[0].Number("status"), 0);
    EXPECT_EQ(configuration[1].Number("width"), 1024);
    EXPECT_EQ(configuration[1].Number("height"), 768);
    EXPECT_EQ(configuration[1].Number("bpp"), 32);
    EXPECT_EQ(configuration[1].Number("hz"), 75);
    EXPECT_EQ(configuration[1].Number("devices"), 0);
    // The BIOS functions by number (AX, and BX for the 0x4F14 sub-functions): the split, the refresh save, four
    // clock reads, the panel-scaling query.
    const std::vector<long long> ax = Numbers(configuration[2], "ax");
    const std::vector<long long> bx = Numbers(configuration[2], "bx");
    std::vector<std::pair<long long, long long>> calls;
    for (size_t i = 0; i < ax.size() && i < bx.size(); ++i)
        calls.emplace_back(ax[i], bx[i]);
    std::vector<std::pair<long long, long long>> expected = {{0x4F90, 0}, {0x4F82, 0}};
    constexpr int kMemoryEngineAndTwoPixelClocks = 4;
    for (int i = 0; i < kMemoryEngineAndTwoPixelClocks; ++i)
        expected.emplace_back(0x4F14, 0x0105);
    expected.emplace_back(0x4F14, 0x0406);
    EXPECT_EQ(ax.size(), bx.size());
    EXPECT_EQ(calls, expected);
}

// A 64 x 64 A8R8G8B8 texture created through the device and bound to stage 0 with MODULATE: after a draw,
// texture unit 0 holds format 0x00, the size 64 x 64 and type 0, and ValidateDevice answers S_OK in one pass
// (a "todo" line while the texture's creation still reaches steps to be built).
TEST(EndToEndOutput, TexturedDrawProgramsUnitZeroAndValidates) {
    const ProgramRun& run = RunProgram(kFullRun);
    ASSERT_EQ(run.exitCode, 0);
    Result r;
    ASSERT_TRUE(Record(run, "state.texturedDraw", &r));
    EXPECT_EQ(r.Number("word0") & 0x3F, 0x00) << "format";
    EXPECT_EQ(r.Number("word1") & 0xFFF, 64);
    EXPECT_EQ(r.Number("word1") >> 12 & 0xFFF, 64);
    EXPECT_EQ(r.Number("word1") >> 28 & 3, 0) << "type";
    EXPECT_EQ(r.Number("validate"), 0) << "S_OK";
    EXPECT_EQ(r.Number("passes"), 1);
}

TEST(EndToEndOutput, ASystemMemoryImageBlittedIntoATextureReadsBackFromVideoMemory) {
    const ProgramRun& run = RunProgram(kFullRun);
    ASSERT_EQ(run.exitCode, 0);
    Result r;
    ASSERT_TRUE(Record(run, "blit.systemImage", &r));
    EXPECT_EQ(r.Number("tiled"), 0);
    // One strip of inline pixels carries the whole 64 x 64 image; every texel reads back equal.
    EXPECT_EQ(r.Number("strips"), 1);
    EXPECT_EQ(r.Number("pixels"), 64 * 64);
    EXPECT_EQ(r.Number("equal"), 64 * 64);
    EXPECT_EQ(r.Number("answer"), 0);
}

TEST(EndToEndOutput, ABufferWriteGoesThroughTheEngineAndReadsBackFromVideoMemory) {
    const ProgramRun& run = RunProgram(kFullRun);
    ASSERT_EQ(run.exitCode, 0);
    Result r;
    ASSERT_TRUE(Record(run, "blit.bufferWrite", &r));
    EXPECT_GT(r.Number("packets"), 0);
    EXPECT_EQ(r.Number("match"), 1);
    EXPECT_EQ(r.Number("answer"), 0);
}

// An overlay on a written YUY2 surface, flipped three times: unit 0's window, format code and key as its
// registers hold them, and the tags of the three flip addresses. The creation and the flips succeed with every
// step they reach built (the source preparation included).
TEST(EndToEndOutput, AnOverlayProgramsUnitZeroAndItsFlipsCountTheirTags) {
    const ProgramRun& run = RunProgram(kFullRun);
    ASSERT_EQ(run.exitCode, 0);
    Result flips;
    ASSERT_TRUE(Record(run, "overlay.flips", &flips));
    EXPECT_EQ(flips.Number("x"), 100);
    EXPECT_EQ(flips.Number("y"), 50);
    EXPECT_EQ(flips.Number("width"), 200);
    EXPECT_EQ(flips.Number("height"), 100);
    EXPECT_EQ(flips.Number("format"), 1);
    EXPECT_EQ(flips.Text("key"), "none");
    EXPECT_EQ(Numbers(flips, "tag"), (std::vector<long long>{1, 2, 3}));
    EXPECT_EQ(flips.Number("markers"), 3);
    EXPECT_EQ(flips.Number("create"), 0);
    EXPECT_EQ(flips.Number("flip"), 0);
    EXPECT_EQ(flips.Text("reached"), "none") << "no step still to be built";
    // The overlay surface (made with the overlay flag) and the mixer surfaces it brought go when it is destroyed.
    Result destroyed;
    ASSERT_TRUE(Record(run, "overlay.destroyed", &destroyed));
    EXPECT_GT(destroyed.Number("made"), 1);
    EXPECT_EQ(destroyed.Number("left"), 0);
    EXPECT_EQ(destroyed.Number("answer"), 0);
}

// An intra MPEG-2 picture of 2 x 2 macroblocks through an IDCT decode device: one macroblock command per
// macroblock reaches the engine through the kernel's intake (the adapter model records them), after the IDCT
// program's upload of 84 instructions of four words and the three reference words; the picture word holds the
// width in macroblocks (2), the IDCT mode (bit 25), intra (1 in bits 27-28), bit 15 and the frame structure (3 in
// bits 29-31).
TEST(EndToEndOutput, AnIntraPictureDecodesIntoOneMacroblockCommandPerMacroblock) {
    const ProgramRun& run = RunProgram(kFullRun);
    ASSERT_EQ(run.exitCode, 0);
    constexpr long long kPictureWord = 2 | 1u << 25 | 1u << 27 | 1u << 15 | 3u << 29;
    Result r;
    ASSERT_TRUE(Record(run, "decode.intraPicture", &r));
    EXPECT_EQ(r.Number("commands"), 2 * 2);
    EXPECT_EQ(r.Number("uploadWords"), 84 * 4);
    EXPECT_EQ(r.Number("references"), 3);
    EXPECT_EQ(r.Number("picture"), kPictureWord);
    EXPECT_EQ(r.Number("recorded"), 2 * 2);
    EXPECT_EQ(r.Text("reached"), "none");
}

// ---- the video-process blit
// A progressive video-process device blits a YUY2 sample onto an A8R8G8B8 render target with the background
// Y 81, Cb 90, Cr 240. The fill value is that colour through the BT.601 studio-range conversion (R = 1.164 (Y - 16)
// + 1.596 (Cr - 128), G = 1.164 (Y - 16) - 0.392 (Cb - 128) - 0.813 (Cr - 128), B = 1.164 (Y - 16) + 2.017 (Cb -
// 128), truncated and clamped), and the adapter model's 2D fill wrote it into the target's corner. The sample's copy
// into RGB is a draw; the same blit again leaves the fill out.
TEST(EndToEndOutput, VideoProcessBltFillsTheBackgroundAndCopiesTheSample) {
    const ProgramRun& run = RunProgram(kFullRun);
    ASSERT_EQ(run.exitCode, 0);
    Result r;
    ASSERT_TRUE(Record(run, "videoProcess.blit", &r));
    auto channel = [](double v) { return v <= 0.0 ? 0u : v >= 255.0 ? 255u : static_cast<unsigned>(v); };
    const double y = 1.164 * (81 - 16), cb = 90 - 128, cr = 240 - 128;
    const unsigned rgb =
        channel(y + 1.596 * cr) << 16 | channel(y - 0.392 * cb - 0.813 * cr) << 8 | channel(y + 2.017 * cb);
    EXPECT_EQ(r.Number("fillValue"), rgb);
    EXPECT_EQ(r.Number("pixel00"), rgb) << "the adapter model's 2D fill wrote it into the target's corner";
    EXPECT_EQ(r.Number("fills"), 1);
    EXPECT_GT(r.Number("draws"), 0) << "the sample's copy is a draw";
    EXPECT_EQ(r.Number("againFills"), 0);
    EXPECT_GT(r.Number("againDraws"), 0);
}
// ---- end of the video-process blit

// The blit front end's routes: DXT1 blocks from system memory are copied by the CPU and land in video memory
// unchanged; the copy between two equal surfaces in video memory is the engine's slot 8, whose surface copy
// packet passes the kernel's intake and is carried out by the adapter model.
TEST(EndToEndOutput, TextureAndSurfaceBlitsNameTheirRoute) {
    const ProgramRun& run = RunProgram(kFullRun);
    ASSERT_EQ(run.exitCode, 0);
    Result texBlt;
    ASSERT_TRUE(Record(run, "blit.texBlt", &texBlt));
    EXPECT_EQ(texBlt.Number("packets"), 0) << "the CPU copies the blocks";
    EXPECT_EQ(texBlt.Number("equal"), (16 / 4) * (16 / 4)) << "every 4 x 4 DXT1 block";
    EXPECT_EQ(texBlt.Number("answer"), 0);
    Result blt;
    ASSERT_TRUE(Record(run, "blit.surfaces", &blt));
    EXPECT_EQ(blt.Number("engineSlot8"), 1);
    EXPECT_EQ(blt.Number("equal"), 32 * 32);
    EXPECT_EQ(blt.Number("header"), 0x44CC0348);
    EXPECT_EQ(Numbers(blt, "patchId"), (std::vector<long long>{48, 49}));
    EXPECT_EQ(blt.Number("answer"), 0);
}

// A stretched copy between two surfaces in video memory goes through a temporary surface to the 3D engine's
// copy, which makes its plain-copy pixel program (5) and submits the quad's draw; the adapter model does not
// rasterise, so the line compares no pixels.
TEST(EndToEndOutput, StretchedBlitGoesThroughTheThreeDEngine) {
    const ProgramRun& run = RunProgram(kFullRun);
    ASSERT_EQ(run.exitCode, 0);
    Result r;
    ASSERT_TRUE(Record(run, "blit.stretched", &r));
    EXPECT_EQ(r.Text("programs"), "5") << "the plain-copy pixel program, made by this copy alone";
    EXPECT_GT(r.Number("draws"), 0);
    EXPECT_EQ(r.Number("answer"), 0);
}

// The software-processed triangle: on the 32-bit target the CPU's vertex code runs the vs_1_1 transform, and the
// vertices handed to stream 0 are the shader's clip-space positions mapped by the 320 x 240 viewport: x' = (x + 1) x
// 160, y' = (1 - y) x 120, z and 1/w as they are, colours passed through. Elsewhere the draw reports its failure.
TEST(EndToEndOutput, SoftwareProcessedTriangleHandsTheViewportMappedVertices) {
    const ProgramRun& run = RunProgram(kFullRun);
    ASSERT_EQ(run.exitCode, 0);
    Result r;
    ASSERT_TRUE(Record(run, "swvp.draw", &r));
    if (sizeof(void*) != 4) {
        EXPECT_EQ(r.Number("drawAnswer"), 4) << "the draw module's failure";
        EXPECT_EQ(r.Number("packet"), 0) << "no vertex packet";
        return;
    }
    EXPECT_EQ(r.Number("answer"), 0);
    EXPECT_EQ(r.Number("packet"), 1);
    // The shader halves x and y of the clip-space corners (-1, -1), (1, -1) and (0, 1).
    const float clip[3][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.0f, 0.5f}};
    const long long colours[3] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
    for (int v = 0; v < 3; ++v) {
        SCOPED_TRACE(v);
        const std::string n = std::to_string(v);
        EXPECT_FLOAT_EQ(std::stof(r.Text("x" + n)), (clip[v][0] + 1) * 160);
        EXPECT_FLOAT_EQ(std::stof(r.Text("y" + n)), (1 - clip[v][1]) * 120);
        EXPECT_FLOAT_EQ(std::stof(r.Text("z" + n)), 0.5f);
        EXPECT_FLOAT_EQ(std::stof(r.Text("r" + n)), 1.0f);
        EXPECT_EQ(r.Number("colour" + n), colours[v]);
    }
}

// The triangle's pixel side after a full re-emission: one phase (word 0 used, with the diffuse input, its last
// instruction 1 in bits 18-25; 1 to 3 unused), the control words with 128 threads held as 0 and bit 1 set, two
// instructions at 0x3000 (the stage's colour, then the move into the bound render target) and the constants at
// 0x2A00 (the program checks that these packets are among the draw's words).
TEST(EndToEndOutput, TheTrianglesPixelProgramIsLoaded) {
    const ProgramRun& run = RunProgram(kFullRun);
    ASSERT_EQ(run.exitCode, 0);
    Result r;
    ASSERT_TRUE(Record(run, "draw.pixelProgram", &r));
    // The program: the stage's one instruction, and the epilogue's one move into the target. A phase word holds
    // bit 7 always, bit 5 when the phase is used, the variant's flag bit 4 (set when its epilogue is built), the
    // phase's first instruction / 4 in bits 26-31 and its last instruction in bits 18-25; the last phase's last
    // instruction counts the epilogue too.
    constexpr long long kStageInstructions = 1, kEpilogueInstructions = 1, kFirstInstruction = 0;
    constexpr long long kPhaseDefined = 1 << 7, kPhaseUsed = 1 << 5, kEpilogueBuilt = 1 << 4;
    constexpr long long kLastInstruction = kFirstInstruction + kStageInstructions - 1 + kEpilogueInstructions;
    constexpr long long kPhase0 =
        kPhaseDefined | kPhaseUsed | kEpilogueBuilt | kFirstInstruction / 4 << 26 | kLastInstruction << 18;
    EXPECT_EQ(Numbers(r, "phase"), (std::vector<long long>{kPhase0, kPhaseDefined, kPhaseDefined, kPhaseDefined}));
    EXPECT_EQ(Numbers(r, "control"), (std::vector<long long>{0x00000000, 0x00000002}));
    EXPECT_EQ(r.Number("phasesUsed"), 1);
    EXPECT_EQ(r.Number("instructions"), kStageInstructions + kEpilogueInstructions);
    EXPECT_GT(r.Number("constants"), 0) << "constants loaded at 0x2A00";
}

TEST(EndToEndOutput, TheFixedFunctionPixelProgramOfAnExtraCoordinateSetIsOneOutputMove) {
    const ProgramRun& run = RunProgram(kFullRun);
    ASSERT_EQ(run.exitCode, 0);
    // mov_sat r0.rgba, v0: one instruction whose four words are as below, phase word 0 0x000000B0.
    Result r;
    ASSERT_TRUE(Record(run, "ffpipe.extraCoordinates", &r));
    EXPECT_EQ(r.Number("result"), 0);
    EXPECT_EQ(r.Number("count"), 1);
    EXPECT_EQ(r.Number("opcode"), 0) << "mov";
    EXPECT_EQ(r.Number("saturate"), 3);
    EXPECT_EQ(r.Number("destination"), 0);
    EXPECT_EQ(r.Number("mask"), 0xF) << "rgba";
    EXPECT_EQ(r.Number("source"), 0x08) << "v0";
    EXPECT_EQ(r.Number("word0"), 0x00019F00);
    EXPECT_EQ(r.Number("word1"), 0x00017208);
    EXPECT_EQ(r.Number("word2"), 0x00440002);
    EXPECT_EQ(r.Number("word3"), 0x00000000);
    EXPECT_EQ(r.Number("phase0"), 0xB0);
}

TEST(EndToEndOutput, CapabilitiesAndTheRulesOfAListedApplication) {
    const ProgramRun& run = RunProgram(kFullRun);
    ASSERT_EQ(run.exitCode, 0);
    Result caps;
    ASSERT_TRUE(Record(run, "caps.device", &caps));
    EXPECT_EQ(caps.Number("formats"), 38);
    EXPECT_EQ(caps.Number("maxTextureWidth"), 2048);
    // D3DVS_VERSION(2, 0) and D3DPS_VERSION(2, 0): 0xFFFE and 0xFFFF over the major and minor bytes.
    EXPECT_EQ(caps.Number("vertexShader"), 0xFFFE0000ll | 2 << 8 | 0);
    EXPECT_EQ(caps.Number("pixelShader"), 0xFFFF0000ll | 2 << 8 | 0);
    // The one query type offered is D3DQUERYTYPE_EVENT (8).
    EXPECT_EQ(Numbers(caps, "queryType"), (std::vector<long long>{8}));
    Result application;
    ASSERT_TRUE(Record(run, "caps.application", &application));
    EXPECT_EQ(application.Number("id"), 92);
    EXPECT_EQ(application.Number("flags"), 0x09000080);
    EXPECT_EQ(application.Number("drawHook"), 1);
    EXPECT_EQ(application.Number("idAfter"), 0);
}

// The triangles drawn through the device functions reach the adapter model: its draw log holds the draw
// packets the decoder finds in the submitted words, header and payload alike, with no structural violation.
TEST(EndToEndOutput, TheAdaptersDrawLogAgreesWithTheDecodedSubmission) {
    const ProgramRun& run = RunProgram(kFullRun);
    ASSERT_EQ(run.exitCode, 0);
    // The earlier draws went out with the vertex-program steps; this submission holds the one further triangle:
    // three vertices of five dwords (pretransformed position, four, and a colour, one).
    Result r;
    ASSERT_TRUE(Record(run, "draw.log", &r));
    EXPECT_EQ(r.Number("packets"), 1);
    EXPECT_EQ(Numbers(r, "count"), (std::vector<long long>{3}));
    EXPECT_EQ(Numbers(r, "dwordsPerVertex"), (std::vector<long long>{4 + 1}));
}

// A 64 x 64 render target cleared through pfnClear, whole and then the rectangle (8, 8, 24, 24): the adapter
// model ran two 2D fills and its video memory holds the colours inside and outside the rectangle; the submitted
// words hold each fill with its place, size and value.
TEST(EndToEndOutput, AClearThroughTheDeviceReachesTheAdaptersMemory) {
    const ProgramRun& run = RunProgram(kFullRun);
    ASSERT_EQ(run.exitCode, 0);
    Result clear;
    ASSERT_TRUE(Record(run, "clear.target", &clear));
    EXPECT_EQ(clear.Number("fills"), 2);
    EXPECT_EQ(clear.Number("every"), 1) << "every pixel holds its colour";
    EXPECT_EQ(clear.Number("pixel00"), 0xFF336699);
    EXPECT_EQ(clear.Number("pixel1010"), 0xFF00FF00);
    EXPECT_EQ(clear.Number("pixel6363"), 0xFF336699);
    // The submitted words: two fill packets, the whole 64 x 64 target (the viewport after SetRenderTarget is the
    // whole target) and the rectangle {8, 8, 24, 24} at (8, 8), 16 x 16, each with its clear colour (D3DCOLOR is
    // A8R8G8B8, the target's format) in the fill value register before it; the rectangle's fill stands between two
    // writes of 0x1D24.
    const std::vector<long long> x = Numbers(clear, "fillX"), y = Numbers(clear, "fillY");
    const std::vector<long long> width = Numbers(clear, "fillWidth"), height = Numbers(clear, "fillHeight");
    const std::vector<long long> colour = Numbers(clear, "fillColour"), bracketed = Numbers(clear, "bracketed");
    ASSERT_EQ(x.size(), 2u);
    ASSERT_EQ(y.size(), 2u);
    ASSERT_EQ(width.size(), 2u);
    ASSERT_EQ(height.size(), 2u);
    ASSERT_EQ(colour.size(), 2u);
    ASSERT_EQ(bracketed.size(), 2u);
    EXPECT_EQ(x[0], 0);
    EXPECT_EQ(y[0], 0);
    EXPECT_EQ(width[0], 64);
    EXPECT_EQ(height[0], 64);
    EXPECT_EQ(colour[0], 0xFF336699);
    EXPECT_EQ(x[1], 8);
    EXPECT_EQ(y[1], 8);
    EXPECT_EQ(width[1], 24 - 8);
    EXPECT_EQ(height[1], 24 - 8);
    EXPECT_EQ(colour[1], 0xFF00FF00);
    EXPECT_EQ(bracketed[1], 1);
}

// Locks through the device write into the adapter model's memory of the allocation: the 8-bit surface's
// rectangle {4, 2, 36, 6} starts 2 rows of 64 bytes and 4 bytes in, the 32-bit surface's {4, 2, 12, 6} 2 rows of
// 256 bytes and 16 bytes in (linear: the model's tile table offers no tiles), the buffer's range 256 bytes in.
TEST(EndToEndOutput, LocksThroughTheDeviceWriteIntoTheAdaptersMemory) {
    const ProgramRun& run = RunProgram(kFullRun);
    ASSERT_EQ(run.exitCode, 0);
    std::vector<Result> locks;
    for (const Result& r : Results(run, "lock"))
        if (r.name == "lock")
            locks.push_back(r);
    // Each rectangle's first byte: top rows of the pitch plus left pixels of the pixel size.
    const struct {
        const char* kind;
        long long written, offset;
    } expected[] = {
        {"surface", (36 - 4) * (6 - 2), 2 * 64 + 4 * 1},
        {"32-bit surface", (12 - 4) * 4 * (6 - 2), 2 * 256 + 4 * 4},
        {"vertex buffer", 512, 256},
    };
    ASSERT_EQ(locks.size(), std::size(expected));
    for (size_t i = 0; i < locks.size(); ++i) {
        SCOPED_TRACE(expected[i].kind);
        EXPECT_EQ(locks[i].Text("kind"), expected[i].kind);
        EXPECT_TRUE(locks[i].ok);
        EXPECT_EQ(locks[i].Number("written"), expected[i].written);
        EXPECT_EQ(locks[i].Number("offset"), expected[i].offset);
        EXPECT_EQ(locks[i].Number("matches"), 1) << "adapter memory matches";
    }
}

// A frame's resources through the device: created through the miniport's allocation entry, the dynamic buffer
// locked through pfnLockCb with a vertex written into the adapter's memory, the render target presented (the
// run starts no display, so pfnPresentCb finds no primary), both destroyed.
TEST(EndToEndOutput, FrameResourcesAreCreatedLockedPresentedAndDestroyed) {
    const ProgramRun& run = RunProgram(kFullRun);
    ASSERT_EQ(run.exitCode, 0);
    // The render target (64 x 64 of 4 bytes) and the 4096-byte buffer, each an allocation the miniport made; the
    // graphics kernel's allocation handles have 0x4 in their top digit.
    Result created;
    ASSERT_TRUE(Record(run, "frame.created", &created));
    EXPECT_EQ(Numbers(created, "answer"), (std::vector<long long>{0, 0}));
    EXPECT_EQ(Numbers(created, "madeByMiniport"), (std::vector<long long>{1, 1}));
    const std::vector<long long> handles = Numbers(created, "handle"), bytes = Numbers(created, "bytes");
    ASSERT_EQ(handles.size(), 2u);
    ASSERT_EQ(bytes.size(), 2u);
    for (long long handle : handles)
        EXPECT_EQ(handle >> 28, 0x4) << handle;
    EXPECT_GE(bytes[0], 64 * 64 * 4);
    EXPECT_GE(bytes[1], 4096);
    EXPECT_EQ(created.Number("allocationsMade"), 2);
    // Locked with discard: one pfnLockCb answering S_OK, none to unlock (a dynamic buffer stays mapped), the vertex
    // in the adapter's memory.
    Result locked;
    ASSERT_TRUE(Record(run, "frame.locked", &locked));
    EXPECT_EQ(locked.Number("lockCbs"), 1);
    EXPECT_EQ(locked.Number("lockCbAnswer"), 0);
    EXPECT_EQ(locked.Number("unlockCbs"), 0);
    EXPECT_EQ(locked.Number("written"), 1);
    // The present reaches the runtime's pfnPresentCb; with no display started it finds no primary and the
    // present answers E_FAIL (a "todo"), else S_OK.
    Result present;
    ASSERT_TRUE(RecordOfAnyOutcome(run, "frame.present", &present));
    EXPECT_EQ(present.Number("handle"), handles[0]);
    EXPECT_EQ(present.Number("reachedRuntime"), 1);
    const long long kEFail = 0x80004005;
    if (!present.ok) {
        EXPECT_EQ(present.Number("answer"), kEFail);
    }
    Result destroyed;
    ASSERT_TRUE(Record(run, "frame.destroyed", &destroyed));
    EXPECT_EQ(destroyed.Number("freed"), 1);
    EXPECT_EQ(destroyed.Number("live"), 0);
}

// The TV contrast set through the call gate reads back and reaches the encoder's luma registers (31 + 8 times
// the weights 76, 152 and 30 over 16, the second clamped to 255); a mode set on the DVI monitor programs the
// digital timing generator with the mode's size.
TEST(EndToEndOutput, TvContrastAndTheDviTimingGeneratorReadBack) {
    const ProgramRun& run = RunProgram(kFullRun);
    ASSERT_EQ(run.exitCode, 0);
    Result contrast;
    ASSERT_TRUE(Record(run, "tv.contrast", &contrast));
    EXPECT_EQ(contrast.Number("set"), 31);
    EXPECT_EQ(contrast.Number("answer"), 0x004F);
    EXPECT_EQ(contrast.Number("readBack"), 31);
    const long long weights[3] = {76, 152, 30};
    const char* registers[3] = {"SR80", "SR81", "SR82"};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(contrast.Number(registers[i]), std::min(255ll, (31 + 8) * weights[i] / 16)) << registers[i];
    Result dvi;
    ASSERT_TRUE(Record(run, "dvi.modeSet", &dvi));
    EXPECT_EQ(dvi.Number("answer"), 0x004F);
    EXPECT_EQ(dvi.Number("width"), 1024);
    EXPECT_EQ(dvi.Number("height"), 768);
    EXPECT_GT(dvi.Number("hTotal"), 1024);
    EXPECT_GT(dvi.Number("vTotal"), 768);
}

TEST(EndToEndOutput, TwoFixedFunctionStagesGiveTheirPixelProgram) {
    const ProgramRun& run = RunProgram(kFullRun);
    ASSERT_EQ(run.exitCode, 0);
    // The triangle is drawn with the two stages set. MODULATE's colour and the texture's alpha (SELECTARG1, the
    // default), then ADD's colour and the alpha moved on (DISABLE): four records. Stage 0 fetches its texture with two
    // coordinates; stage 1 has none.
    Result r;
    ASSERT_TRUE(Record(run, "ffpipe.twoStages", &r));
    EXPECT_EQ(r.Number("drawn"), 1);
    EXPECT_EQ(r.Number("described"), 1);
    EXPECT_EQ(r.Number("stages"), 2);
    EXPECT_EQ(r.Number("instructions"), 4);
    EXPECT_EQ(r.Number("result"), 0);
    EXPECT_EQ(Numbers(r, "fetch"), (std::vector<long long>{0x00000088, 0x00002028}));
    EXPECT_EQ(r.Number("phase0"), 0xB0);
}

// A board whose ROM names DVI connectors carrying HDMI1 and HDMI3, with the analog monitor on the CRT's bus and an
// HDMI television on HDMI1's: detection finds both and marks HDMI1 a sink; HDMI1's format list is the television's
// short video descriptors (edid-decode reads VICs 1, 16 and 4 in the fixture, tv-hdmi-cta861.txt), walked in
// table order; start-up made HDMI1's settings in the fresh registry: format 1 (640x480 at 60 Hz), RGB, automatic
// mode and audio on, the same through the settings request.
TEST(EndToEndOutput, HdmiPortsDetectedListedAndSetUp) {
    const ProgramRun& run = RunProgram(kFullRun);
    ASSERT_EQ(run.exitCode, 0);
    const std::vector<Result> hdmi1 = Results(run, "hdmi1.");
    ASSERT_EQ(Names(hdmi1), (std::vector<std::string>{"hdmi1.detection", "hdmi1.formats", "hdmi1.settings"}));
    for (const Result& r : hdmi1)
        EXPECT_TRUE(r.ok) << r.name;
    EXPECT_EQ(hdmi1[0].Number("answer"), 0x004F);
    EXPECT_EQ(hdmi1[0].Number("connected"), 0x1001);
    EXPECT_EQ(hdmi1[0].Number("sinks"), 0x1000);
    EXPECT_EQ(Numbers(hdmi1[1], "vic"), (std::vector<long long>{1, 4, 16}));
    // VIC 1 is 640 x 480 progressive at 60 Hz (CEA-861).
    EXPECT_EQ(hdmi1[2].Number("format"), 1);
    EXPECT_EQ(hdmi1[2].Number("width"), 640);
    EXPECT_EQ(hdmi1[2].Number("height"), 480);
    EXPECT_EQ(hdmi1[2].Number("hz"), 60);
    EXPECT_EQ(hdmi1[2].Number("signal"), 0);
    EXPECT_EQ(hdmi1[2].Number("autoMode"), 1);
    EXPECT_EQ(hdmi1[2].Number("audio"), 1);
}

// The HDMI report: on a board whose BIOS lists the HDMI3 output, after the device switch to the television and
// the commit of a VidPN whose path ends at HDMI3, the AVI and audio InfoFrames and the clock regeneration read
// back from the transmitter's slots, and one DPC's packets after the audio request and ten capture entries.
// Outside references: CEA-861 gives VIC 16 as 1920x1080p at 60 Hz, 16:9, 148.5 MHz; the HDMI specification's
// table for 48 kHz at 148.5 MHz gives N 6144 and CTS 148500. Each capture entry carries ten samples, five
// two-channel sample packets.
TEST(EndToEndOutput, HdmiTransmitterAndAudioAfterTheModeSet) {
    const ProgramRun& run = RunProgram(kFullRun);
    ASSERT_EQ(run.exitCode, 0);
    const std::vector<Result> hdmi = Results(run, "hdmi.");
    ASSERT_EQ(Names(hdmi), (std::vector<std::string>{"hdmi.infoFrames", "hdmi.audio"}));
    for (const Result& r : hdmi)
        EXPECT_TRUE(r.ok) << r.name;
    // The AVI InfoFrame's picture aspect field M1M0 is 2 for 16:9 and its colour field Y1Y0 0 for RGB (CEA-861).
    EXPECT_EQ(hdmi[0].Number("vic"), 16);
    EXPECT_EQ(hdmi[0].Number("aspect"), 2);
    EXPECT_EQ(hdmi[0].Number("colour"), 0);
    EXPECT_EQ(hdmi[0].Number("channels"), 2);
    EXPECT_EQ(hdmi[0].Number("hz"), 48000);
    // 128 fs = f TMDS x N / CTS: N 6144 (128 x 48) and CTS the TMDS clock in kHz.
    EXPECT_EQ(hdmi[0].Number("n"), 128 * 48);
    EXPECT_EQ(hdmi[0].Number("cts"), 148500);
    EXPECT_EQ(hdmi[1].Number("status"), 0);
    EXPECT_EQ(hdmi[1].Number("packets"), 10 * 5);
}

// The native optimiser on a linked shader: per-phase instruction counts with the post-optimisation setting at 0
// and at 1, the second program never larger than the first.
TEST(EndToEndOutput, PixelOptimiserNeverGrowsTheProgram) {
    const ProgramRun& run = RunProgram(kFullRun);
    ASSERT_EQ(run.exitCode, 0);
    Result r;
    ASSERT_TRUE(Record(run, "optimiser.phases", &r));
    const std::vector<long long> a = Numbers(r, "post0"), b = Numbers(r, "post1");
    ASSERT_EQ(a.size(), 4u) << "four phases";
    ASSERT_EQ(b.size(), 4u) << "four phases";
    long long totalA = 0, totalB = 0;
    for (int p = 0; p < 4; ++p)
        totalA += a[p], totalB += b[p];
    EXPECT_GT(totalA, 0);
    EXPECT_LE(totalB, totalA);
}

// The post-optimisation passes on a shader ending in an RGB multiply, an alpha add and a saturating move: with
// the setting at 1 the program is shorter and its last phase holds the co-issued instruction; at 0 it has none.
TEST(EndToEndOutput, PixelOptimiserTailCoIssuesTheColour) {
    const ProgramRun& run = RunProgram(kFullRun);
    ASSERT_EQ(run.exitCode, 0);
    Result r;
    ASSERT_TRUE(Record(run, "optimiser.tail", &r));
    EXPECT_LT(r.Number("total1"), r.Number("total0"));
    EXPECT_EQ(r.Number("coIssued0"), 0);
    EXPECT_EQ(r.Number("coIssued1"), 1);
}

TEST(EndToEndOutput, CommandStreamWalksItsTokensAndStopsAtOneRunningPastTheEnd) {
    const ProgramRun& run = RunProgram(kFullRun);
    Result walked;
    ASSERT_TRUE(Record(run, "commandStream.walk", &walked));
    EXPECT_EQ(walked.Number("tokens"), 3);
    EXPECT_EQ(walked.Number("result"), 0);
    // D3DERR_COMMAND_UNPARSED is MAKE_D3DHRESULT(3000): facility 0x876, severity 1; the bad token is the second,
    // after the first token's 12 bytes.
    Result stopped;
    ASSERT_TRUE(Record(run, "commandStream.pastTheEnd", &stopped));
    EXPECT_EQ(stopped.Number("result"), (1ll << 31) | (0x876ll << 16) | 3000);
    EXPECT_EQ(stopped.Number("offset"), 12);
}

// The command-stream draw's generated vertex program for a lit vertex with one directional light: three
// declarations, the transforms, the light's ambient and diffuse terms and the colour output; 51 tokens by the
// vs_1_1 token format (version, 3 x 3 declaration tokens, 11 instructions with their parameters, end).
TEST(EndToEndOutput, FixedFunctionVertexProgramIsBuiltAndBound) {
    const ProgramRun& run = RunProgram(kFullRun);
    ASSERT_EQ(run.exitCode, 0);
    Result r;
    ASSERT_TRUE(Record(run, "ffpipe.vertexProgram", &r));
    // D3DVS_VERSION(1, 1), and the instructions by their D3DSIO opcodes: m4x3 m4x4 m3x3 mov mov add dp3 lit mad
    // mov mov.
    constexpr long long kMov = 1, kAdd = 2, kMad = 4, kDp3 = 8, kLit = 16, kM4x4 = 20, kM4x3 = 21, kM3x3 = 23;
    EXPECT_EQ(r.Number("version"), 0xFFFE0000ll | 1 << 8 | 1);
    EXPECT_EQ(r.Number("declarations"), 3);
    const std::vector<long long> opcodes = {kM4x3, kM4x4, kM3x3, kMov, kMov, kAdd, kDp3, kLit, kMad, kMov, kMov};
    EXPECT_EQ(Numbers(r, "opcode"), opcodes);
    // The vs_1_1 token format: the version, three declarations of three tokens, each instruction with its
    // parameters (a destination and its sources), the end token.
    const long long parameters = 3 + 3 + 3 + 2 + 2 + 3 + 3 + 2 + 4 + 2 + 2;
    EXPECT_EQ(r.Number("tokens"), 1 + 3 * 3 + static_cast<long long>(opcodes.size()) + parameters + 1);
    EXPECT_EQ(r.Text("handle"), "-1");
}

// The command-stream triangle's cached ps_2_0 program for one MODULATE stage of a bound texture: dcl v0, t0.xy
// and a 2D sampler, the sample into r4, the combined multiply and the output move; 22 tokens by the ps_2_0
// token format (version, 3 x 3 declaration tokens, texld 4, mul 4, mov 3, end), under the second driver handle
// (the stream's first triangle, drawn with the default stages, made the first).
TEST(EndToEndOutput, CachedFixedFunctionPixelProgramIsBuiltAndBound) {
    const ProgramRun& run = RunProgram(kFullRun);
    ASSERT_EQ(run.exitCode, 0);
    Result r;
    ASSERT_TRUE(Record(run, "ffpipe.cachedPixelProgram", &r));
    // D3DPS_VERSION(2, 0); texld (D3DSIO_TEX, 66), mul (5), mov (1).
    EXPECT_EQ(r.Number("version"), 0xFFFF0000ll | 2 << 8 | 0);
    EXPECT_EQ(r.Number("declarations"), 3);
    EXPECT_EQ(Numbers(r, "opcode"), (std::vector<long long>{66, 5, 1}));
    // The ps_2_0 token format: version, 3 x 3 declaration tokens, texld 4, mul 4, mov 3, end.
    EXPECT_EQ(r.Number("tokens"), 1 + 3 * 3 + 4 + 4 + 3 + 1);
    EXPECT_EQ(r.Text("handle"), "-2");
}

// Triangles under point fill and antialiased wireframe are drawn by the CPU-side emitters as one point packet
// and one line-list packet; an indexed list under the vertex-cache runs goes as one index packet per run.
TEST(EndToEndOutput, FillModesAndCacheRunsSayTheirPacketForms) {
    const ProgramRun& run = RunProgram(kFullRun);
    ASSERT_EQ(run.exitCode, 0);
    constexpr long long kPointList = 1, kLineList = 2, kTriangleList = 4; // D3DPRIMITIVETYPE
    // The fill modes' packets carry pretransformed vertices of five dwords: a point per corner, a line per edge.
    const struct {
        const char* name;
        long long path;
        std::vector<long long> types, counts, dwords;
    } cases[] = {
        {"fill.point", 4, {kPointList}, {3}, {5}},
        {"fill.wireframe", 8, {kLineList}, {2 * 3}, {5}},
        // 36 indices cut by the simulated cache after 18 and 33 indices: index packets of 18, 15 and 3.
        {"fill.cacheRuns", 1, {kTriangleList, kTriangleList, kTriangleList}, {18, 33 - 18, 36 - 33}, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Result r;
        ASSERT_TRUE(Record(run, c.name, &r));
        EXPECT_EQ(r.Number("path"), c.path);
        EXPECT_EQ(Numbers(r, "type"), c.types);
        EXPECT_EQ(Numbers(r, "count"), c.counts);
        EXPECT_EQ(Numbers(r, "dwords"), c.dwords);
    }
}

// A palette through the device: pfnSetPalette on a P8 texture, pfnUpdatePalette of entries 0-3 (red, green, blue,
// white), and the entries in the hardware's R5G6B5 layout (the published 5-6-5 packing).
TEST(EndToEndOutput, PaletteEntriesAreConvertedToTheHardwareLayout) {
    const ProgramRun& run = RunProgram(kFullRun);
    ASSERT_EQ(run.exitCode, 0);
    Result palette;
    ASSERT_TRUE(Record(run, "palette.entries", &palette));
    // The entries as the runtime passes them (red in the low byte), packed 5-6-5 with red at the top.
    const unsigned entries[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu};
    std::vector<long long> expected;
    for (unsigned e : entries) {
        const unsigned r = e & 0xFF, g = e >> 8 & 0xFF, b = e >> 16 & 0xFF;
        expected.push_back((r >> 3) << 11 | (g >> 2) << 5 | b >> 3);
    }
    EXPECT_EQ(Numbers(palette, "entry"), expected);
    EXPECT_EQ(palette.Number("memoryReached"), 1) << "the palette's allocation is in the adapter model";
    EXPECT_EQ(palette.Number("memoryMatches"), 1) << "the palette's allocation is written";
}

TEST(EndToEndOutput, TvEncoderPropertyReadsBackWhatAKernelRequesterSet) {
    const ProgramRun& run = RunProgram(kFullRun);
    ASSERT_EQ(run.exitCode, 0);
    Result encoder;
    ASSERT_TRUE(Record(run, "tvEncoder.property", &encoder));
    EXPECT_EQ(encoder.Number("property"), 14);
    EXPECT_EQ(encoder.Number("setStatus"), 0);
    EXPECT_EQ(encoder.Number("getStatus"), 0);
    EXPECT_EQ(encoder.Number("value"), 0x1234);
}

// The TV's fit after the 1024x768 mode set, worked by hand: the board's chip offers the TV 1024x768 for a
// desktop above 800x600; a quarter of the width aligned to 32 is 256 pixels, 192 lines at the desktop's aspect;
// the current level 6 of 8 leaves 768 + 6 x 32 = 960 by 576 + 6 x 24 = 720 visible. The view's fixed-step flag
// makes both steps 2 pixels: levels 192 / 2 = 96 and 144 / 2 = 72 of 256 / 2 = 128. The position is the
// encoder's NTSC 1024x768 defaults (201 in 181-223, 31 in 30-42), the ranges made symmetric around them.
TEST(EndToEndOutput, TvContractionAndPositionAfterTheModeSet) {
    const ProgramRun& run = RunProgram(kFullRun);
    ASSERT_EQ(run.exitCode, 0);
    Result tv;
    ASSERT_TRUE(Record(run, "tv.scaling", &tv));
    EXPECT_EQ(tv.Number("width"), 1024);
    EXPECT_EQ(tv.Number("height"), 768);
    EXPECT_EQ(tv.Text("standard"), "NTSC");
    const long long range = 1024 / 4 / 32 * 32; // 256 pixels
    const long long lines = range * 768 / 1024; // 192
    const long long step = 2, level = 6;
    EXPECT_EQ(tv.Number("horizontalLevel"), lines / step);         // 96
    EXPECT_EQ(tv.Number("verticalLevel"), (lines * 3 / 4) / step); // 72
    EXPECT_EQ(tv.Number("maximumLevel"), range / step);            // 128
    EXPECT_EQ(tv.Number("visibleWidth"), 768 + level * 32);        // 960
    EXPECT_EQ(tv.Number("visibleHeight"), 576 + level * 24);       // 720
    EXPECT_EQ(tv.Number("horizontalPosition"), 201);
    EXPECT_EQ(tv.Number("verticalPosition"), 31);
}

// CPU clipping: the application's quirk word asks for it, and with VKTDW_SwCull the controller publishes the
// columns 0, 4, 5 and 6 of its start row (the base row, 1 or 2 by the adapter's memory, plus level 3). On the
// 32-bit target the triangle with one vertex behind the near plane leaves a four-sided remainder: two clipped
// triangles, drawn as one triangle list (slot 2) from the work area. Elsewhere the draw reports its failure.
TEST(EndToEndOutput, ClippedDrawIssuesTheRemainderAndThresholdsArePublished) {
    const ProgramRun& run = RunProgram(kFullRun);
    ASSERT_EQ(run.exitCode, 0);
    Result thresholds;
    ASSERT_TRUE(Record(run, "swcull.thresholds", &thresholds));
    bool matchesStartRow = false;
    for (uint32_t row : {4u, 5u}) {
        const SWCULL_LEVEL_ROW& r = SwcullLevelTable()[row];
        matchesStartRow |=
            r.MinVertexCount == thresholds.Number("minimum") && r.DrawWorkDivisor == thresholds.Number("draw") &&
            r.CullWorkDivisor == thresholds.Number("transform") && r.MaxPositionProgram == thresholds.Number("bound");
    }
    EXPECT_TRUE(matchesStartRow);

    Result clipped;
    ASSERT_TRUE(Record(run, "swcull.clippedDraw", &clipped));
    EXPECT_EQ(clipped.Number("quirk") & 1, 1) << "the application's quirk word asks for CPU clipping";
    if (sizeof(void*) != 4) {
        EXPECT_EQ(clipped.Number("drawAnswer"), 4);
        EXPECT_TRUE(Numbers(clipped, "slot").empty()) << "nothing issued";
        return;
    }
    // A triangle with one vertex behind the near plane leaves a four-sided remainder: two triangles, one list.
    EXPECT_EQ(clipped.Number("answer"), 0);
    EXPECT_EQ(Numbers(clipped, "slot"), (std::vector<long long>{2}));
    EXPECT_EQ(Numbers(clipped, "primitives"), (std::vector<long long>{2}));
}
