// The colour-enhancement (slot 2) and cinematic-mode (slot 3) property interfaces: answers, range checks, the
// registry write-back and its order, and when the overlay is updated.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UserModeDX/hal/hal_context.h"
#include "UserModeDX/hal/hw_adapter.h"
#include "UserModeDX/surface/surface_services.h"
#include "UserModeDX/video/video_services.h"
#include "doubles/video_doubles.h"

namespace {

using orx_test::VideoDbl;

// The settings words, the video context and the mixer state are plain members wired into one HAL
// context, so a test sets a value directly, calls the interface and reads the same word back.
// Registry writes end up in the video double.
class ColorEnhanceTest : public ::testing::Test {
protected:
    // The doubles are global and are reset before and after each test, so recorded writes cannot
    // leak into the next one. The HAL context points at settings.Words itself, not at a copy,
    // which is why Mode() and its neighbours see each change at once.
    void SetUp() override {
        orx_test::ResetVideoDoubles();
        adapter.GpuInfo = &gpu;
        adapter.GpuCount = 1;
        hal.HwAdapter = &adapter;
        hal.Kind = HAL_CONTEXT_KIND_DEVICE;
        hal.Settings = settings.Words;
        settings.Words[DS_VKTDW_TinzelColor] = 0x80808080;
        video.Ops = VideoOpsRow(0);
        video.MixerState = &mixer;
        video.Owner = &video;
        video.Overlay.OverlaySurface = &surface; // never written: an update only defers it
        hal.VideoContext = &video;
    }
    void TearDown() override { orx_test::ResetVideoDoubles(); }

    struct Answer {
        uint32_t result;
        int32_t status;
        uint32_t size;
    };
    // The size word goes in as the capacity in bytes and comes back as the bytes answered. The
    // output is filled with 0xEEEEEEEE and the status with 99, so a word the call leaves alone
    // stays recognisable. The default capacity of 64 is exactly the 16 output words.
    Answer Call(std::vector<uint32_t> input, uint32_t capacity = 64) {
        output.assign(16, 0xEEEEEEEE);
        uint32_t size = capacity;
        int32_t status = 99;
        COLOR_ENHANCE_REQUEST r{input.data(), output.data(), &size, &status};
        const uint32_t result = VideoColorEnhanceControl(&hal, &r);
        return {result, status, size};
    }
    uint32_t& Mode() { return settings.Words[DS_VKTDW_TinzelMode]; }
    uint32_t& Level() { return settings.Words[DS_VKTDW_TinzelLevel]; }
    uint32_t& Color() { return settings.Words[DS_VKTDW_TinzelColor]; }
    uint32_t& Median() { return settings.Words[DS_VKTDW_MedianFilter]; }
    // Keeps the order of the writes, so a test can compare the sequence as well as the set of
    // names.
    std::vector<std::u16string> WrittenNames() const {
        std::vector<std::u16string> names;
        for (const auto& w : VideoDbl().registryWrites)
            names.push_back(w.name);
        return names;
    }

    HW_GPU_INFO gpu{};
    HW_ADAPTER adapter{};
    DRIVER_SETTINGS settings{};
    HAL_CONTEXT hal{};
    VIDEO_CONTEXT video{};
    VIDEO_MIXER_STATE mixer{};
    HAL_SURFACE surface{};
    std::vector<uint32_t> output;
};

TEST_F(ColorEnhanceTest, KindsAndTheirCapacities) {
    struct Case {
        const char* what;
        std::vector<uint32_t> input;
        uint32_t capacity;
        Answer answer;
        uint32_t first; // output word 0 when answered
    };
    // Input word 0 is the kind. Too little room gives result 2 with status 0 and size 0, while
    // kinds 6, 8 and 9 also give result 2 but leave the size at its capacity. The smallest rooms
    // follow from the answers: one word for modes and ranges, two for a single property, four for
    // a list with one pair.
    const Case cases[] = {
        {"modes", {0}, 4, {0, 1, 4}, 0x1E39},
        {"modes without room", {0}, 3, {2, 0, 0}, 0xEEEEEEEE},
        {"range of 32", {1, 32}, 4, {0, 1, 4}, 31},
        {"range of 1024", {1, 1024}, 4, {0, 1, 4}, 0xFFBCFFFF},
        {"range of 2048", {1, 2048}, 4, {0, 1, 4}, 0},
        {"range without room", {1, 32}, 0, {2, 0, 0}, 0xEEEEEEEE},
        {"get one", {3}, 8, {0, 1, 8}, 0},
        {"get one without room", {3}, 7, {2, 0, 0}, 0xEEEEEEEE},
        {"get list without room", {5}, 15, {2, 0, 0}, 0xEEEEEEEE},
        {"kind 6", {6}, 64, {2, -1, 64}, 0xEEEEEEEE},
        {"kind 8", {8}, 64, {2, -1, 64}, 0xEEEEEEEE},
        {"kind 9", {9}, 64, {2, 0, 64}, 0xEEEEEEEE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Answer a = Call(c.input, c.capacity);
        EXPECT_EQ(a.result, c.answer.result);
        EXPECT_EQ(a.status, c.answer.status);
        EXPECT_EQ(a.size, c.answer.size);
        EXPECT_EQ(output[0], c.first);
    }
    EXPECT_TRUE(VideoDbl().registryWrites.empty());
}

// Each kind's body called under its own name answers as the kind does through slot 2.
TEST_F(ColorEnhanceTest, KindBodiesAnswerUnderTheirNames) {
    using Body = uint32_t (*)(HAL_CONTEXT*, COLOR_ENHANCE_REQUEST*);
    struct Case {
        const char* what;
        Body body;
        std::vector<uint32_t> input;
        uint32_t capacity;
        Answer answer;
        std::vector<uint32_t> words; // the first output words when answered
    };
    // 0x421 is 1 | 32 | 1024: two bits that share the level and one that uses the colour word. The
    // three-pair list below follows from it: mode, count 3, then (1, 2), (32, 2) and (1024,
    // colour), eight words or 32 bytes.
    Mode() = 0x421;
    Level() = 2;
    Color() = 0x80BC8080;
    const Case cases[] = {
        {"modes", QueryColorEnhanceModes, {0}, 4, {0, 1, 4}, {0x1E39}},
        {"modes without room", QueryColorEnhanceModes, {0}, 0, {2, 0, 0}, {0xEEEEEEEE}},
        {"range of 8", QueryColorEnhanceRange, {1, 8}, 4, {0, 1, 4}, {2}},
        {"range of 256", QueryColorEnhanceRange, {1, 256}, 4, {0, 1, 4}, {7}},
        {"range of 1024", QueryColorEnhanceRange, {1, 1024}, 4, {0, 1, 4}, {0xFFBCFFFF}},
        {"range of 4096", QueryColorEnhanceRange, {1, 4096}, 4, {0, 1, 4}, {0}},
        {"range without room", QueryColorEnhanceRange, {1, 8}, 3, {2, 0, 0}, {0xEEEEEEEE}},
        {"get one: the level", GetColorEnhanceProperty, {3}, 8, {0, 1, 8}, {0x421, 2}},
        {"get one without room", GetColorEnhanceProperty, {3}, 4, {2, 0, 0}, {0xEEEEEEEE}},
        {"get list, three pairs", GetColorEnhanceList, {5}, 40, {0, 1, 32}, {0x421, 3, 1, 2, 32, 2, 1024, 0x80BC8080}},
        {"get list, room for one", GetColorEnhanceList, {5}, 16, {0, 0, 16}, {0x421, 1, 1, 2}},
        {"get list without room", GetColorEnhanceList, {5}, 12, {2, 0, 0}, {0xEEEEEEEE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The request is built here because Call goes through the dispatcher, while this loop has
        // to enter each body directly.
        output.assign(16, 0xEEEEEEEE);
        uint32_t size = c.capacity;
        int32_t status = 99;
        std::vector<uint32_t> input = c.input;
        COLOR_ENHANCE_REQUEST r{input.data(), output.data(), &size, &status};
        EXPECT_EQ(c.body(&hal, &r), c.answer.result);
        EXPECT_EQ(status, c.answer.status);
        EXPECT_EQ(size, c.answer.size);
        EXPECT_EQ(std::vector<uint32_t>(output.begin(), output.begin() + c.words.size()), c.words);
    }
    EXPECT_TRUE(VideoDbl().registryWrites.empty());

    // The setters: {8, 2} on 0x421 keeps only the colour bit; a list replaces the mode.
    uint32_t size = 64;
    int32_t status = 99;
    // The words are kind, bit and value. Bit 8 replaces the level bits 1 and 32 of 0x421 and
    // leaves 1024 in place, so the mode becomes 0x400 | 8 = 0x408.
    std::vector<uint32_t> one = {2, 8, 2};
    COLOR_ENHANCE_REQUEST set{one.data(), nullptr, &size, &status};
    EXPECT_EQ(SetColorEnhanceProperty(&hal, &set), 0u);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(Mode(), 0x408u);
    // After the kind come the pair count and the pairs. The new mode is built from the listed bits
    // alone, 1024 | 32 = 0x420, so the 8 set just before is gone.
    std::vector<uint32_t> list = {4, 2, 1024, 0x80808080, 32, 5};
    size = 64;
    COLOR_ENHANCE_REQUEST setList{list.data(), nullptr, &size, &status};
    EXPECT_EQ(SetColorEnhanceList(&hal, &setList), 0u);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(Mode(), 0x420u);
    EXPECT_EQ(Color(), 0x80808080u);
    EXPECT_EQ(Level(), 5u);
}

TEST_F(ColorEnhanceTest, SetOneChecksItsRange) {
    struct Case {
        const char* what;
        uint32_t mode, bit, value;
        int32_t status;
        uint32_t modeAfter, levelAfter, colorAfter;
    };
    // Status 1 means stored, 0 a value out of range and 3 a bit that cannot be set; in the last
    // two cases mode, level and colour must all stay as they were. The brightness is the byte at
    // bits 16 to 23: 0xBC = 188 is the highest accepted and 0xBD = 189 is refused.
    const Case cases[] = {
        {"8 on 0x401 keeps only the colour bit", 0x401, 8, 2, 1, 0x408, 2, 0x80808080},
        {"level above its bit's limit", 0x401, 8, 3, 0, 0x401, 0, 0x80808080},
        {"256 up to 7", 0, 256, 7, 1, 256, 7, 0x80808080},
        {"brightness 188 keeps every bit", 0x21, 1024, 0x00BC0000, 1, 0x421, 0, 0x00BC0000},
        {"brightness 189", 0x21, 1024, 0x00BD0000, 0, 0x21, 0, 0x80808080},
        {"2048 is not a setter's bit", 0x21, 2048, 0, 3, 0x21, 0, 0x80808080},
        {"mode 0 takes the level", 0x21, 0, 5, 1, 0, 5, 0x80808080},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All three words are set again for each row, because an accepted row changes them and
        // would spoil the next row's expectations.
        Mode() = c.mode;
        Level() = 0;
        Color() = 0x80808080;
        EXPECT_EQ(Call({2, c.bit, c.value}).status, c.status);
        EXPECT_EQ(Mode(), c.modeAfter);
        EXPECT_EQ(Level(), c.levelAfter);
        EXPECT_EQ(Color(), c.colorAfter);
    }
}

TEST_F(ColorEnhanceTest, ListReplacesTheModeAndWritesInOrder) {
    Mode() = 0x21;
    Level() = 9;
    EXPECT_EQ(Call({4, 2, 1024, 0x80808080, 32, 5}).status, 1);
    EXPECT_EQ(Mode(), 0x420u);
    EXPECT_EQ(Color(), 0x80808080u);
    EXPECT_EQ(Level(), 5u);
    EXPECT_EQ(Median(), 0u);
    // Each pair writes its own value and then the median filter, in list order; the mode follows
    // once, after the last pair.
    EXPECT_EQ(WrittenNames(),
              (std::vector<std::u16string>{u"VKTDW_TinzelColor", u"VKTDW_MedianFilter", u"VKTDW_TinzelLevel",
                                           u"VKTDW_MedianFilter", u"VKTDW_TinzelMode"}));
    for (const auto& w : VideoDbl().registryWrites)
        EXPECT_EQ(w.kind, 1u);             // source 0: stored
    EXPECT_EQ(video.Overlay.Deferred, 1u); // the overlay was updated

    // A colour word below the list's brightness floor puts all four settings back and rewrites them.
    VideoDbl().registryWrites.clear();
    // The first pair has already stored level 3 when the second is refused for its brightness byte
    // 0x40, so the rollback has to restore the settings and the registry too. The first two names
    // below belong to the accepted pair and the other four to the restoring.
    EXPECT_EQ(Call({4, 2, 32, 3, 1024, 0x00400000}).status, 0);
    EXPECT_EQ(Mode(), 0x420u);
    EXPECT_EQ(Level(), 5u);
    EXPECT_EQ(Color(), 0x80808080u);
    EXPECT_EQ(WrittenNames(),
              (std::vector<std::u16string>{u"VKTDW_TinzelLevel", u"VKTDW_MedianFilter", u"VKTDW_TinzelLevel",
                                           u"VKTDW_TinzelColor", u"VKTDW_TinzelMode", u"VKTDW_MedianFilter"}));
    // An unknown bit ends the list the same way with status -1; an empty list leaves mode and median at 0.
    EXPECT_EQ(Call({4, 1, 64, 0}).status, -1);
    EXPECT_EQ(Mode(), 0x420u);
    EXPECT_EQ(Call({4, 0}).status, 0);
    EXPECT_EQ(Mode(), 0u);
}

TEST_F(ColorEnhanceTest, GetListStopsWhenItsRoomEnds) {
    Mode() = 0x421;
    Level() = 4;
    Color() = 0x11223344;
    // 16 bytes hold the mode, the count and one pair. Bits 32 and 1024 find no room, which status
    // 0 reports, and the count says how many pairs were really written.
    Answer a = Call({5}, 16);
    EXPECT_EQ(a.status, 0); // set bits left over
    EXPECT_EQ(a.size, 16u);
    EXPECT_EQ(std::vector<uint32_t>(output.begin(), output.begin() + 4), (std::vector<uint32_t>{0x421, 1, 1, 4}));

    a = Call({5}, 40);
    EXPECT_EQ(a.status, 1);
    EXPECT_EQ(a.size, 32u);
    EXPECT_EQ(std::vector<uint32_t>(output.begin(), output.begin() + 8),
              (std::vector<uint32_t>{0x421, 3, 1, 4, 32, 4, 1024, 0x11223344}));

    Mode() = 0;
    a = Call({5}, 40);
    EXPECT_EQ(a.status, 1);
    EXPECT_EQ(a.size, 8u);
    EXPECT_EQ(std::vector<uint32_t>(output.begin(), output.begin() + 4), (std::vector<uint32_t>{0, 1, 0, 0}));
}

TEST_F(ColorEnhanceTest, ChangesFromAnotherSourceAreNotStored) {
    // The view index is the source of the change. With index 1 the setting still changes in
    // memory, but the writes carry kind 2 instead of the 1 seen for source 0.
    hal.ViewIndex = 1;
    EXPECT_EQ(Call({2, 32, 7}).status, 1);
    EXPECT_EQ(Mode(), 32u);
    ASSERT_EQ(VideoDbl().registryWrites.size(), 2u);
    EXPECT_EQ(VideoDbl().registryWrites[0].kind, 2u);
}

TEST_F(ColorEnhanceTest, CinematicModeControl) {
    struct Case {
        const char* what;
        uint32_t code, flags, value;
        uint32_t result;
        int32_t status;
        uint32_t output, cinematicAfter;
    };
    // Each row starts with the mode on. Code 152 answers 0x44, the two flags that the other codes
    // need: 0x40 to read with 153 and 0x04 to set with 154. Without its flag a read still succeeds
    // but answers 0, and a set answers result 0 with status 0 and changes nothing.
    const Case cases[] = {
        {"query", 152, 0, 0, 0, 1, 0x44, 1},
        {"get", 153, 0x40, 0, 0, 1, 1, 1},
        {"get without the flags", 153, 0, 0, 0, 1, 0, 1},
        {"set without the flags", 154, 0, 0, 0, 0, 0xEEEEEEEE, 1},
        {"set", 154, 0x04, 0, 0, 1, 0xEEEEEEEE, 0},
        {"unknown code", 155, 0x04, 0, 2, -1, 0xEEEEEEEE, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        settings.Words[DS_VKTDW_CinematicMode] = 1;
        VideoDbl().registryWrites.clear();
        // The flags are input word 1 and the value is word 2.
        const uint32_t input[3] = {0, c.flags, c.value};
        uint32_t out = 0xEEEEEEEE, size = 0;
        int32_t status = 99;
        CINEMATIC_CONTROL_REQUEST r{c.code, input, &out, &size, &status};
        EXPECT_EQ(SetCinematicModeControl(&hal, &r), c.result);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(out, c.output);
        EXPECT_EQ(settings.Words[DS_VKTDW_CinematicMode], c.cinematicAfter);
        if (c.code == 154 && c.status == 1) {
            ASSERT_EQ(VideoDbl().registryWrites.size(), 1u);
            EXPECT_EQ(VideoDbl().registryWrites[0].kind, 3u); // always stored
        }
    }
}

TEST_F(ColorEnhanceTest, CinematicChangeUpdatesOnlyATwoPathDesktopWithACountedOverlay) {
    struct Case {
        const char* what;
        uint32_t modeWord, pathFlags, count, from, to;
        bool updated;
    };
    // The first two rows meet all the conditions: two display paths, 0x4 or 0x8 in the flags of
    // path 1, a counted overlay and a value that really changes. Each later row breaks just one of
    // them.
    const Case cases[] = {
        {"two paths, path 1 marked, counted", 2, 0x4, 1, 0, 1, true},
        {"switching off", 2, 0x8, 1, 1, 0, true},
        {"single path", 1, 0x4, 1, 0, 1, false},
        {"path 1 not marked", 2, 0, 1, 0, 1, false},
        {"no overlay counted", 2, 0x4, 0, 0, 1, false},
        {"no change", 2, 0x4, 1, 1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gpu.Mode[0].HasMode = c.modeWord;
        gpu.DisplayPaths[1].Flags = c.pathFlags;
        gpu.OverlaySource[0].OverlayCount = c.count;
        settings.Words[DS_VKTDW_CinematicMode] = c.from;
        // Cleared for each row, so that a 1 afterwards comes from this call. The setting itself
        // must be stored in every row, whether or not the overlay is updated.
        video.Overlay.Deferred = 0;
        EXPECT_EQ(SetCinematicMode(&hal, c.to), VIDEO_OK);
        EXPECT_EQ(settings.Words[DS_VKTDW_CinematicMode], c.to);
        EXPECT_EQ(video.Overlay.Deferred, c.updated ? 1u : 0u);
    }
}

} // namespace
