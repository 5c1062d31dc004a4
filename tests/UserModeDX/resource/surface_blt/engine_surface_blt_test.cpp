// The engine's surface blit (slot 11) over a recorded 3D copy: the source's listeners hear of the copy (event 4
// with the flag word) before it runs, a copy from a resampled source marks the target only while it runs, and
// the 3D copy's answer is the blit's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

constexpr uint32_t kResampledSource = 0x80000; // flag word F
constexpr uint32_t kTargetMark = 0x1;          // B's second flag word while a resampled copy runs
constexpr uint32_t kOtherFlags2 = 0x40;

struct Heard {
    std::string what;
    uint32_t word; // the event, or B's second flag word at the draw
    uintptr_t argument;
};
std::vector<Heard> g_heard;
uint32_t g_answer = RE_OK;

uint32_t Listener(HAL_SURFACE*, uint32_t event, uint32_t, uint32_t, void* argument) {
    g_heard.push_back({"listener", event, reinterpret_cast<uintptr_t>(argument)});
    return 0;
}

} // namespace

// The 3D copy of slot 45 as the surface blit calls it.
uint32_t ResourceEngineBlt3D(HAL_CONTEXT*, BLT_REQUEST* r) {
    g_heard.push_back({"Blt3D", r->Target->Flags2, 0});
    return g_answer;
}

namespace {

class EngineSurfaceBlt : public ::testing::Test {
protected:
    void SetUp() override {
        g_heard.clear();
        g_answer = RE_OK;
        a.Width = b.Width = 16;
        a.Height = b.Height = 16;
        // A listener of copies (event 4) and one of locks only, which does not hear it.
        a.FirstListener = SURFACE_LISTENER{1, 2, 4, Listener, &lockListener};
        lockListener = SURFACE_LISTENER{3, 4, 2, Listener, nullptr};
        b.Flags2 = kOtherFlags2;
        request.Source = &a;
        request.Target = &b;
        request.Flags = flags;
    }
    HAL_CONTEXT hal{};
    HAL_SURFACE a{}, b{};
    SURFACE_LISTENER lockListener{};
    uint32_t flags[BLT_FLAGS_WORDS]{};
    BLT_REQUEST request{};
};

TEST_F(EngineSurfaceBlt, ListenersHearTheCopyFirstAndAResampledSourceMarksTheTargetWhileItRuns) {
    struct Case {
        const char* name;
        uint32_t f;
        uint32_t targetBefore;
        uint32_t answer;
        uint32_t atDraw;
    };
    const Case cases[] = {
        {"plain copy", 0x100, kOtherFlags2, RE_OK, kOtherFlags2},
        {"resampled source", kResampledSource | 0x100, kOtherFlags2, RE_OK, kOtherFlags2 | kTargetMark},
        {"resampled source, the mark already set", kResampledSource, kOtherFlags2 | kTargetMark, RE_OK,
         kOtherFlags2 | kTargetMark},
        {"a refused copy's answer", kResampledSource, kOtherFlags2, 1, kOtherFlags2 | kTargetMark},
        {"a failed copy's answer", 0, kOtherFlags2, RE_FAILURE, kOtherFlags2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_heard.clear();
        g_answer = c.answer;
        flags[BLT_FLAGS_MAIN] = c.f;
        b.Flags2 = c.targetBefore;
        EXPECT_EQ(ResourceEngineSurfaceBlt(&hal, &request), c.answer);
        ASSERT_EQ(g_heard.size(), 2u);
        EXPECT_EQ(g_heard[0].what, "listener");
        EXPECT_EQ(g_heard[0].word, 4u);
        EXPECT_EQ(g_heard[0].argument, uintptr_t{c.f});
        EXPECT_EQ(g_heard[1].what, "Blt3D");
        EXPECT_EQ(g_heard[1].word, c.atDraw);
        EXPECT_EQ(b.Flags2, c.targetBefore) << "the target's second flag word is as it was";
    }
}

TEST_F(EngineSurfaceBlt, AnIncompleteRequestReachesNothing) {
    BLT_REQUEST noSource = request;
    noSource.Source = nullptr;
    BLT_REQUEST noFlags = request;
    noFlags.Flags = nullptr;
    for (BLT_REQUEST* r : {&noSource, &noFlags})
        EXPECT_EQ(ResourceEngineSurfaceBlt(&hal, r), RE_BAD_REQUEST);
    EXPECT_EQ(ResourceEngineSurfaceBlt(nullptr, &request), RE_BAD_REQUEST);
    EXPECT_TRUE(g_heard.empty());
}

} // namespace
