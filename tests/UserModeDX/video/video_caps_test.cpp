// The DXVA capability answers of slot 23, by type, settings and capability word, and the first-generation
// configuration answer builder.
#include <tuple>
#include <utility>

#include "UserModeDX/video/video_guids.h"
#include "video_fixture.h"

namespace orx_test {
namespace {

// Puts numbered questions to GetVideoParam and compares the words or structures that come back. A
// test first sets what the answer depends on (settings words, the capability word, hal.GamePatch,
// gpu fields or the VideoDbl double), then asks through Ask or AskWord. SetUp makes the owner
// context, whose MixerState carries ConfigAccepted from one query to the next, so the tests that
// depend on that flag set it themselves first. The last two tests instead send requests to
// BuildDecodeQueryAnswer and look at both the reply and the mode or type left in a second context.
class VideoCapsTest : public VideoTest {
protected:
    void SetUp() override {
        VideoTest::SetUp();
        // Made after the base set-up and before the test body, because queries are refused when
        // the current context has no owner, as the orphan test shows.
        owner = Make(true);
    }
    // Both pointers travel as plain integers and no size goes with them, so T must be the
    // structure that this query type writes; a smaller one would be overrun. A null output gives
    // the compiler nothing to deduce T from, so it has to be spelled out at the call.
    template <typename T> uint32_t Ask(uint32_t type, const void* input, T* output) {
        VIDEO_PARAM param{type, reinterpret_cast<uintptr_t>(input), reinterpret_cast<uintptr_t>(output)};
        return GetVideoParam(&hal, &param);
    }
    // For questions whose input is a number and not an address: a format such as 4143 is passed as
    // the input word itself.
    uint32_t AskWord(uint32_t type, uintptr_t input, uint32_t* word) {
        VIDEO_PARAM param{type, input, reinterpret_cast<uintptr_t>(word)};
        return GetVideoParam(&hal, &param);
    }
    VIDEO_CONTEXT* owner = nullptr;
};

// Bit 0 of the capability word adds the WMV9_B entry, and the VC-1 setting puts VC1_B in front of
// it, but only while that bit is set. The lists therefore hold 9, 10 or 11 entries. The row
// 0xFFFFFFFE sets all bits except bit 0 and still gets the short list.
TEST_F(VideoCapsTest, TheGuidListGrowsWithTheMotionCompensationBitAndTheVc1Setting) {
    // Compared by index, so the order of these seven is checked as well as their presence; the
    // variable entries must come after them.
    const GUID* base[] = {&DXVA_ModeMPEG2_C,
                          &DXVA_ModeMPEG2_D,
                          &DXVA_DeinterlaceContainerDevice,
                          &ORX_DeinterlaceThreeSampleDevice,
                          &DXVA_DeinterlaceBobDevice,
                          &ORX_VideoAuxiliaryDevice,
                          &DXVA_ProcAmpControlDevice};
    struct Case {
        uint32_t caps;
        uint32_t vc1;
        std::vector<const GUID*> tail;
    };
    const Case cases[] = {
        {0, 0, {&DXVA_ModeWMV8_A, &DXVA_ModeWMV9_A}},
        {0, 1, {&DXVA_ModeWMV8_A, &DXVA_ModeWMV9_A}},
        {1, 0, {&DXVA_ModeWMV9_B, &DXVA_ModeWMV8_A, &DXVA_ModeWMV9_A}},
        {1, 1, {&DXVA_ModeVC1_B, &DXVA_ModeWMV9_B, &DXVA_ModeWMV8_A, &DXVA_ModeWMV9_A}},
        {0xFFFFFFFE, 1, {&DXVA_ModeWMV8_A, &DXVA_ModeWMV9_A}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "caps " << c.caps << " VC-1 " << c.vc1);
        capabilities = c.caps;
        settings.Words[DS_VKTDW_DXVAVC1Enable] = c.vc1;
        VIDEO_GUID_LIST list{};
        ASSERT_EQ(Ask(VIDEO_CAPS_GUID_LIST, nullptr, &list), VIDEO_OK);
        // Has to stop the test on a mismatch: the loop reads c.tail[i - 7], which would run past
        // the vector if the list were longer than expected.
        ASSERT_EQ(list.Count, 7 + c.tail.size());
        for (uint32_t i = 0; i < list.Count; ++i) {
            const GUID* expected = i < 7 ? base[i] : c.tail[i - 7];
            EXPECT_TRUE(*list.Guids[i] == *expected) << i;
        }
    }
}

TEST_F(VideoCapsTest, FormatsSubPictureAndAlphaBlendAnswers) {
    uint32_t format[3] = {};
    ASSERT_EQ(Ask(VIDEO_CAPS_TARGET_FORMAT, nullptr, format), VIDEO_OK);
    EXPECT_EQ(format[0], 1u);
    // The code reads from the low byte up: 0x54 T, 0x7A z, 0x34 4, 0x30 0.
    EXPECT_EQ(format[1], 0x30347A54u) << "'Tz40'";
    EXPECT_EQ(format[2], 16u);

    for (uint32_t sub : {0u, 1u, 2u}) {
        settings.Words[DS_VKTDW_SUBPICTYPE] = sub;
        // Built by hand because the reply replaces param.Output, and Ask would drop its local
        // param. 0x77 is only a marker, not an address, so this type must not write through it.
        VIDEO_PARAM param{VIDEO_CAPS_SUBPICTURE_TYPE, 0, 0x77};
        EXPECT_EQ(GetVideoParam(&hal, &param), VIDEO_OK);
        // Settings 1 and 2 both give 3, so the setting acts as zero or non-zero here.
        EXPECT_EQ(param.Output, sub ? 3u : 1u) << "the answer is the output word itself";
    }
    for (uint32_t blend : {0u, 1u}) {
        settings.Words[DS_VKTDW_FrontEndBlend] = blend;
        DXVA_ConfigAlphaCombine combine;
        // The 0xEE fill proves that the fields expected to be 0 were written and not just left
        // alone.
        std::memset(&combine, 0xEE, sizeof combine);
        ASSERT_EQ(Ask(VIDEO_CAPS_ALPHA_COMBINE, nullptr, &combine), VIDEO_OK);
        // The blend type is the inverse of the setting: FrontEndBlend 0 answers 1, and 1 answers
        // 0.
        EXPECT_EQ(combine.bConfigBlendType, blend ? 0 : 1);
        EXPECT_EQ(combine.bConfigPictureResizing, 0);
        EXPECT_EQ(combine.bConfigOnlyUsePicDestRectArea, 1);
        EXPECT_EQ(combine.bConfigGraphicResizing, 0);
        EXPECT_EQ(combine.bConfigWholePlaneAlpha, 0);
    }
    // Type 5 answers only for a non-zero input word.
    DXVA_DeinterlaceQueryAvailableModes modes{};
    // A zero input word still returns VIDEO_OK, so the result code cannot tell the caller that
    // nothing was answered; only the untouched Size of 0 shows it.
    ASSERT_EQ(Ask(VIDEO_CAPS_DEINTERLACE_MODES, nullptr, &modes), VIDEO_OK);
    EXPECT_EQ(modes.Size, 0u);
    // The input 1 is merely non-zero and must not be followed as a pointer. The Size of 520 covers
    // the whole structure: two 4-byte words and room for 32 GUIDs of 16 bytes, although only one
    // GUID is filled in.
    ASSERT_EQ(Ask(VIDEO_CAPS_DEINTERLACE_MODES, reinterpret_cast<void*>(uintptr_t{1}), &modes), VIDEO_OK);
    EXPECT_EQ(modes.Size, 520u);
    EXPECT_EQ(modes.NumGuids, 1u);
    EXPECT_TRUE(modes.Guids[0] == DXVA_DeinterlaceBobDevice);
    // Types 19, 21, 26.
    uint32_t target[4] = {};
    ASSERT_EQ(Ask(VIDEO_CAPS_PROCESS_TARGET, nullptr, target), VIDEO_OK);
    const uint32_t expectedTarget[4] = {1, 4135, 720, 480};
    EXPECT_EQ(std::memcmp(target, expectedTarget, sizeof target), 0);
    uint32_t word = 9;
    // The answer is bit 0 alone: 0x2000001 also has bit 25 set and must still give 1, not the raw
    // capability word.
    for (uint32_t caps : {0u, 1u, 0x2000001u}) {
        capabilities = caps;
        ASSERT_EQ(AskWord(VIDEO_CAPS_MOTION_COMP, 0, &word), VIDEO_OK);
        EXPECT_EQ(word, caps & 1) << caps;
    }
    ASSERT_EQ(AskWord(VIDEO_CAPS_TWO_PATH, 0, &word), VIDEO_OK);
    EXPECT_EQ(word, 2u);
}

// The BltEx setting adds 0xA0 to the base processing caps of 0x07, giving 0xA7, for the
// three-sample and bob devices only. These two differ in backward references (2 against 0) and in
// technology (4 against 2).
TEST_F(VideoCapsTest, DeinterlaceCapsForTheThreeDevices) {
    struct Case {
        const GUID* device;
        uint32_t bltEx;
        uint32_t backward;
        uint32_t technology;
        uint32_t processing;
    };
    const Case cases[] = {
        {&ORX_DeinterlaceThreeSampleDevice, 1, 2, 4, 0xA7}, {&ORX_DeinterlaceThreeSampleDevice, 0, 2, 4, 0x7},
        {&DXVA_DeinterlaceBobDevice, 1, 0, 2, 0xA7},        {&DXVA_DeinterlaceBobDevice, 0, 0, 2, 0x7},
        {&DXVA_DeinterlaceContainerDevice, 1, 0, 0, 0},     {&DXVA_ProcAmpControlDevice, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.device->Data1 << " BltEx " << c.bltEx);
        settings.Words[DS_VKTDW_DeinterlaceBltEx] = c.bltEx;
        DXVA_DeinterlaceCaps caps;
        std::memset(&caps, 0xEE, sizeof caps);
        ASSERT_EQ(Ask(VIDEO_CAPS_DEINTERLACE_CAPS, c.device, &caps), VIDEO_OK);
        EXPECT_EQ(caps.VideoProcessingCaps, c.processing);
        // A processing value of 0 also marks the rows for other devices. Their reply keeps the
        // 0xEE fill everywhere except the caps word, so the field checks below would not hold for
        // them.
        if (c.processing == 0) {
            EXPECT_EQ(caps.Size, 0xEEEEEEEEu) << "another device only clears its processing caps";
            continue;
        }
        EXPECT_EQ(caps.Size, 32u);
        EXPECT_EQ(caps.NumPreviousOutputFrames, 0u);
        EXPECT_EQ(caps.InputPool, 0u);
        EXPECT_EQ(caps.NumForwardRefSamples, 0u);
        EXPECT_EQ(caps.NumBackwardRefSamples, c.backward);
        EXPECT_EQ(caps.OutputFrameFormat, 0x32595559u) << "YUY2";
        EXPECT_EQ(caps.DeinterlaceTechnology, c.technology);
    }
}

// For kinds 12 and 13 the variant picks the reply: 1 sets raster order, host residuals and 8-bit
// residuals, 2 sets the accelerator flag, 3 sets raw bitstream, and the rows with 0 and 4 are
// cleared entirely. Kind 161 with variant 7 gets the same reply as kind 145 with variant 1.
TEST_F(VideoCapsTest, ConfigurationCheckForEveryKindAndVariant) {
    struct Case {
        uint32_t kind;
        uint32_t variant;
        bool cleared;
        uint8_t raw, raster, host, resid8, intraUnsigned, accelerator;
    };
    const Case cases[] = {
        {12, 1, false, 0, 1, 1, 1, 0, 0},  {13, 1, false, 0, 1, 1, 1, 0, 0},  {12, 2, false, 0, 0, 0, 0, 0, 1},
        {13, 2, false, 0, 0, 0, 0, 0, 1},  {12, 3, false, 1, 0, 0, 0, 0, 0},  {13, 3, false, 1, 0, 0, 0, 0, 0},
        {12, 0, true, 0, 0, 0, 0, 0, 0},   {13, 4, true, 0, 0, 0, 0, 0, 0},   {145, 1, false, 0, 1, 1, 0, 0, 0},
        {161, 7, false, 0, 1, 1, 0, 0, 0}, {148, 1, false, 0, 0, 0, 0, 0, 0}, {128, 1, false, 0, 1, 1, 0, 1, 0},
        {144, 1, false, 0, 1, 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " variant " << c.variant);
        // Reset for each row, since kinds 128 and 144 set the flag and a set flag turns a proposal
        // that equals its reply into a cleared one.
        owner->MixerState->ConfigAccepted = 0;
        VIDEO_CONFIG_CHECK in{};
        in.Kind = c.kind;
        in.Variant = c.variant;
        // An arbitrary value that the reply should carry through, which separates an edited
        // proposal from a reply built from nothing.
        in.Config.dwFunction = 0x1234;
        in.Config.bConfigIntraResidUnsigned = c.kind == 145 || c.kind == 161 ? 1 : 0; // cleared by the reply
        VIDEO_CONFIG_CHECK out;
        std::memset(&out, 0xEE, sizeof out);
        ASSERT_EQ(Ask(VIDEO_CAPS_CONFIG_CHECK, &in, &out), VIDEO_OK);
        const DXVA_ConfigPictureDecode& r = out.Config;
        if (c.cleared) {
            DXVA_ConfigPictureDecode zero{};
            EXPECT_EQ(std::memcmp(&r, &zero, sizeof zero), 0);
            continue;
        }
        EXPECT_EQ(r.dwFunction, 0x1234u) << "the rest of the proposal is kept";
        EXPECT_EQ(r.bConfigBitstreamRaw, c.raw);
        EXPECT_EQ(r.bConfigMBcontrolRasterOrder, c.raster);
        EXPECT_EQ(r.bConfigResidDiffHost, c.host);
        EXPECT_EQ(r.bConfigSpatialResid8, c.resid8);
        EXPECT_EQ(r.bConfigIntraResidUnsigned, c.intraUnsigned);
        EXPECT_EQ(r.bConfigResidDiffAccelerator, c.accelerator);
        // Of the kinds in the table only 128 and 144 set the flag; the others are answered without
        // touching it.
        EXPECT_EQ(owner->MixerState->ConfigAccepted, c.kind == 128 || c.kind == 144 ? 1u : 0u);
    }
}

// Plays the exchange in two rounds. The first proposal has no host residuals, the reply turns them
// on, and that difference gets it answered and sets the flag. Proposing that reply again changes
// nothing, and with the flag set an unchanged proposal comes back as all zeros.
TEST_F(VideoCapsTest, OnceAcceptedAProposalTheReplyOnlyRepeatsIsCleared) {
    for (uint32_t kind : {128u, 144u}) {
        SCOPED_TRACE(kind);
        owner->MixerState->ConfigAccepted = 0;
        VIDEO_CONFIG_CHECK in{};
        in.Kind = kind;
        in.Config.dwFunction = 0x55;
        VIDEO_CONFIG_CHECK out{};
        // A proposal the reply changes is answered and sets the flag.
        ASSERT_EQ(Ask(VIDEO_CAPS_CONFIG_CHECK, &in, &out), VIDEO_OK);
        EXPECT_EQ(out.Config.bConfigResidDiffHost, 1);
        EXPECT_EQ(owner->MixerState->ConfigAccepted, 1u);
        // The same reply proposed back equals the reply byte for byte: cleared.
        in.Config = out.Config;
        ASSERT_EQ(Ask(VIDEO_CAPS_CONFIG_CHECK, &in, &out), VIDEO_OK);
        DXVA_ConfigPictureDecode zero{};
        EXPECT_EQ(std::memcmp(&out.Config, &zero, sizeof zero), 0);
    }
    // The flag stays and also clears an equal proposal of another kind.
    VIDEO_CONFIG_CHECK in{};
    // For kind 145 the reply sets just raster order and host residuals, so a proposal that already
    // has both equals its reply. That is the condition under which the flag clears it.
    in.Kind = 145;
    in.Config.bConfigResidDiffHost = 1;
    in.Config.bConfigMBcontrolRasterOrder = 1;
    VIDEO_CONFIG_CHECK out{};
    out.Config.dwFunction = 7;
    ASSERT_EQ(Ask(VIDEO_CAPS_CONFIG_CHECK, &in, &out), VIDEO_OK);
    EXPECT_EQ(out.Config.dwFunction, 0u);
    // This is the check that tells the two outcomes apart: an answered reply would hold 1 here,
    // while dwFunction is 0 in the proposal and so would be 0 either way.
    EXPECT_EQ(out.Config.bConfigResidDiffHost, 0);
    // Without the flag the same proposal is answered.
    owner->MixerState->ConfigAccepted = 0;
    ASSERT_EQ(Ask(VIDEO_CAPS_CONFIG_CHECK, &in, &out), VIDEO_OK);
    EXPECT_EQ(out.Config.bConfigResidDiffHost, 1);
}

// The default answer takes only the function word from the proposal. The reserved word 0x99 and
// the grouped-coefficients flag are set on the way in so that their loss shows, while host
// residuals come from the choice for kind 12, variant 1.
TEST_F(VideoCapsTest, TheDefaultConfigurationCarriesTheFunctionWordAndNoEncryption) {
    VIDEO_CONFIG_CHECK in{};
    in.Kind = 12;
    in.Variant = 1;
    in.Config.dwFunction = 0x01000000;
    in.Config.dwReservedBits[0] = 0x99;
    in.Config.bConfig4GroupedCoefs = 1;
    VIDEO_CONFIG_CHECK out;
    std::memset(&out, 0xEE, sizeof out);
    ASSERT_EQ(Ask(VIDEO_CAPS_CONFIG_DEFAULT, &in, &out), VIDEO_OK);
    EXPECT_EQ(out.Config.dwFunction, 0x01000000u);
    EXPECT_EQ(out.Config.dwReservedBits[0], 0u);
    EXPECT_TRUE(out.Config.guidConfigBitstreamEncryption == DXVA_NoEncrypt);
    EXPECT_TRUE(out.Config.guidConfigMBcontrolEncryption == DXVA_NoEncrypt);
    EXPECT_TRUE(out.Config.guidConfigResidDiffEncryption == DXVA_NoEncrypt);
    EXPECT_EQ(out.Config.bConfigResidDiffHost, 1);
    EXPECT_EQ(out.Config.bConfig4GroupedCoefs, 0);
}

// With DXVA type 1, variant 2 follows from any one of these: the override setting, bit 0 of the
// first patch word, or a capability word without 0x10. Patch 2 leaves bit 0 clear and so stays at
// variant 1. The rows with type 0 and type 2 give 1 even when those conditions hold.
TEST_F(VideoCapsTest, TheDxvaVariantAndTheScanOutFormat) {
    struct Case {
        uint32_t type, override, patch, caps, variant;
    };
    const Case cases[] = {
        {1, 0, 0, 0x10, 1}, {1, 1, 0, 0x10, 2}, {1, 0, 1, 0x10, 2}, {1, 0, 0, 0, 2},
        {0, 1, 1, 0, 1},    {2, 0, 0, 0, 1},    {1, 0, 2, 0x10, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << c.override << c.patch << c.caps);
        settings.Words[DS_VKTDW_DXVAType] = c.type;
        settings.Words[DS_VKTDW_VideoDetectionOverride] = c.override;
        hal.GamePatch[0] = c.patch;
        capabilities = c.caps;
        uint32_t word = 0;
        ASSERT_EQ(AskWord(VIDEO_CAPS_DXVA_VARIANT, 0, &word), VIDEO_OK);
        EXPECT_EQ(word, c.variant);
    }
    // Formats 4135 and 4143 both scan out as 4135. The other values tried, including 0, fall back
    // to 8253, so an unknown format gets an answer and not an error.
    for (auto [format, scanout] :
         {std::pair{4135u, 4135u}, {4143u, 4135u}, {4142u, 8253u}, {21u, 8253u}, {0u, 8253u}}) {
        uint32_t word = 0;
        ASSERT_EQ(AskWord(VIDEO_CAPS_SCANOUT_FORMAT, format, &word), VIDEO_OK);
        EXPECT_EQ(word, scanout) << format;
    }
}

// The baseline that the validation tests change one field at a time. Its size of 36 is five 4-byte
// fields plus two ratios of 8 bytes; the queries that wrap it add their own leading words, which
// gives 40 and 44.
DXVA_VideoDesc GoodDesc() {
    return DXVA_VideoDesc{36, 720, 480, 2, 0x32595559, {30000, 1001}, {60000, 1001}};
}

TEST_F(VideoCapsTest, ProcAmpCapsForAValidQueryAndTwoForEachInvalidField) {
    DXVA_ProcAmpControlQueryCaps query{40, GoodDesc()};
    DXVA_ProcAmpControlCaps caps{};
    ASSERT_EQ(Ask(VIDEO_CAPS_PROCAMP_CAPS, &query, &caps), VIDEO_OK);
    EXPECT_EQ(caps.Size, 20u);
    EXPECT_EQ(caps.InputPool, 0u);
    EXPECT_EQ(caps.d3dOutputFormat, 0x32595559u);
    EXPECT_EQ(caps.ProcAmpControlProps, 0xFu);
    EXPECT_EQ(caps.VideoProcessingCaps, 7u);
    // Edges that are still valid.
    for (auto edit : {+[](DXVA_VideoDesc& d) { d.SampleFormat = 1; }, +[](DXVA_VideoDesc& d) { d.SampleFormat = 6; },
                      +[](DXVA_VideoDesc& d) { d.SampleWidth = 2048; }, +[](DXVA_VideoDesc& d) { d.SampleHeight = 1; },
                      +[](DXVA_VideoDesc& d) { d.OutputFrameFreq.Numerator = 0xFFFFFFFE; }}) {
        // Starting again from the good description keeps each case to a single changed field. The
        // unary plus on the lambdas turns them into function pointers of one type, which the
        // braced list needs.
        query.VideoDesc = GoodDesc();
        edit(query.VideoDesc);
        EXPECT_EQ(Ask(VIDEO_CAPS_PROCAMP_CAPS, &query, &caps), VIDEO_OK);
    }
    using Edit = void (*)(DXVA_VideoDesc&);
    // Together with the edges above, these rows fix the accepted ranges: size exactly 36, sample
    // format 1 to 6, width and height 1 to 2048. A frequency part of 0 or all ones is refused, but
    // 0xFFFFFFFE passes.
    const std::pair<const char*, Edit> invalid[] = {
        {"size 40", [](DXVA_VideoDesc& d) { d.Size = 40; }},
        {"size 0", [](DXVA_VideoDesc& d) { d.Size = 0; }},
        {"format UYVY", [](DXVA_VideoDesc& d) { d.d3dFormat = 0x59565955; }},
        {"sample format 0", [](DXVA_VideoDesc& d) { d.SampleFormat = 0; }},
        {"sample format 7", [](DXVA_VideoDesc& d) { d.SampleFormat = 7; }},
        {"width 0", [](DXVA_VideoDesc& d) { d.SampleWidth = 0; }},
        {"height 0", [](DXVA_VideoDesc& d) { d.SampleHeight = 0; }},
        {"width 2049", [](DXVA_VideoDesc& d) { d.SampleWidth = 2049; }},
        {"height 2049", [](DXVA_VideoDesc& d) { d.SampleHeight = 2049; }},
        {"input numerator 0", [](DXVA_VideoDesc& d) { d.InputSampleFreq.Numerator = 0; }},
        {"input denominator 0", [](DXVA_VideoDesc& d) { d.InputSampleFreq.Denominator = 0; }},
        {"output numerator all ones", [](DXVA_VideoDesc& d) { d.OutputFrameFreq.Numerator = 0xFFFFFFFF; }},
        {"output denominator all ones", [](DXVA_VideoDesc& d) { d.OutputFrameFreq.Denominator = 0xFFFFFFFF; }},
    };
    for (const auto& [name, edit] : invalid) {
        query.VideoDesc = GoodDesc();
        edit(query.VideoDesc);
        DXVA_ProcAmpControlCaps untouched;
        // A refused query must leave the caller's structure alone; the fill makes a partial write
        // to Size visible.
        std::memset(&untouched, 0xEE, sizeof untouched);
        EXPECT_EQ(Ask(VIDEO_CAPS_PROCAMP_CAPS, &query, &untouched), VIDEO_BAD_ARGUMENT) << name;
        EXPECT_EQ(untouched.Size, 0xEEEEEEEEu) << name << ": nothing answered";
    }
    EXPECT_EQ(Ask(VIDEO_CAPS_PROCAMP_CAPS, nullptr, &caps), VIDEO_BAD_ARGUMENT);
    EXPECT_EQ(Ask<DXVA_ProcAmpControlCaps>(VIDEO_CAPS_PROCAMP_CAPS, &query, nullptr), VIDEO_BAD_ARGUMENT);
}

// The property must be one known bit. 0 names none, 0x10 lies beyond the four, and 0x3 joins two
// of them; all three are refused with result 2.
TEST_F(VideoCapsTest, ProcAmpRangesPerProperty) {
    struct Case {
        uint32_t property;
        uint32_t result;
        float min, max, def, step;
    };
    const Case cases[] = {
        {DXVA_ProcAmp_Brightness, 0, -200, 200, 0, 1},
        {DXVA_ProcAmp_Contrast, 0, 0, 2, 1, 0.01f},
        {DXVA_ProcAmp_Hue, 0, -180, 180, 0, 0.1f},
        {DXVA_ProcAmp_Saturation, 0, 0, 2, 1, 0.01f},
        {0, 2, 0, 0, 0, 0},
        {0x10, 2, 0, 0, 0, 0},
        {0x3, 2, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        DXVA_ProcAmpControlQueryRange query{44, c.property, GoodDesc()};
        DXVA_VideoPropertyRange range{};
        ASSERT_EQ(Ask(VIDEO_CAPS_PROCAMP_RANGE, &query, &range), c.result) << c.property;
        if (c.result)
            continue;
        // Exact comparison is right here because the expected values are float constants, not
        // results of arithmetic.
        EXPECT_EQ(range.MinValue, c.min);
        EXPECT_EQ(range.MaxValue, c.max);
        EXPECT_EQ(range.DefaultValue, c.def);
        EXPECT_EQ(range.StepSize, c.step);
    }
    DXVA_ProcAmpControlQueryRange query{44, DXVA_ProcAmp_Hue, GoodDesc()};
    query.VideoDesc.SampleFormat = 9;
    DXVA_VideoPropertyRange range{};
    EXPECT_EQ(Ask(VIDEO_CAPS_PROCAMP_RANGE, &query, &range), VIDEO_BAD_ARGUMENT) << "an invalid query";
}

// The selection is handed out when the patch word has bit 7 or bit 8 (0x80, 0x100 or both) and the
// application number is one of 14 to 17. Bit 6 alone or application 18 gets 0xFFFFFFFF instead.
TEST_F(VideoCapsTest, ThePendingSelectionIsHandedOutOnceForTheSelectedApplications) {
    struct Case {
        uint32_t patch;
        uint32_t app;
        bool handed;
    };
    const Case cases[] = {
        {0x80, 14, true},  {0x100, 16, true}, {0x180, 15, true}, {0x80, 17, true},
        {0x80, 18, false}, {0x0, 14, false},  {0x40, 14, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "patch " << c.patch << " app " << c.app);
        VideoDbl().patchWord2High = c.patch;
        VideoDbl().applicationId = c.app;
        VideoDbl().log.clear();
        owner->PendingSelection = 5;
        uint32_t word = 0;
        ASSERT_EQ(AskWord(VIDEO_CAPS_PENDING_SELECTION, 0, &word), VIDEO_OK);
        // The first ask loads the patches once even when the answer is then withheld, because the
        // decision depends on them.
        EXPECT_EQ(VideoDbl().Count("LoadGamePatches"), 1u);
        EXPECT_EQ(word, c.handed ? 5u : 0xFFFFFFFFu);
        // Handing out resets the field to -1, the empty mark, which reads as 0xFFFFFFFF in the
        // answer word. A withheld selection stays at 5 for a later ask.
        EXPECT_EQ(owner->PendingSelection, c.handed ? -1 : 5);
        if (!c.handed)
            continue;
        // Handed out once: the next ask finds it empty and reloads nothing.
        VideoDbl().log.clear();
        ASSERT_EQ(AskWord(VIDEO_CAPS_PENDING_SELECTION, 0, &word), VIDEO_OK);
        EXPECT_EQ(word, 0xFFFFFFFFu);
        EXPECT_EQ(VideoDbl().Count("LoadGamePatches"), 0u);
    }
}

// The in-mode answer is 0 only when everything holds at once: 32 MB, memory type 1, width above
// 1024, height above 768 and more than 16 bits per pixel. The row 1025x769x17 is just past each
// limit, and the rows after it bring one condition back at a time.
TEST_F(VideoCapsTest, TheOverlayAnswersOnBothSidesOfTheirThresholds) {
    struct Case {
        uint32_t memoryMb;
        uint8_t f0, f1;
        uint32_t width, height, bpp;
        uint32_t memoryType;
        uint32_t allowed; // type 16
        // Does not follow from the allowed word: 800x600 with 32 MB gives 0 there and 1 here.
        uint32_t inMode;  // type 18
    };
    const Case cases[] = {
        {32, 0, 0, 800, 600, 16, 0, 0, 1},    {33, 0, 0, 800, 600, 16, 0, 1, 1},   {64, 1, 1, 1921, 1200, 16, 0, 0, 1},
        {64, 1, 1, 1920, 1200, 32, 0, 0, 1},  {64, 1, 1, 1920, 1200, 16, 0, 1, 1}, {64, 1, 0, 2048, 1536, 32, 0, 1, 1},
        {128, 1, 1, 2048, 1536, 32, 0, 1, 1}, {32, 0, 0, 1025, 769, 17, 1, 0, 0},  {32, 0, 0, 1024, 769, 32, 1, 0, 1},
        {32, 0, 0, 1280, 768, 32, 1, 0, 1},   {32, 0, 0, 1280, 1024, 16, 1, 0, 1}, {32, 0, 0, 1280, 1024, 32, 2, 0, 1},
        {33, 0, 0, 1280, 1024, 32, 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.memoryMb << " MB " << c.width << "x" << c.height << "x" << c.bpp);
        // Megabytes to bytes: 33 << 20 is 34603008, the first whole megabyte above the 32 MB
        // limit.
        gpu.Head.MemorySize = c.memoryMb << 20;
        gpu.FeatureBytes[0] = c.f0;
        gpu.FeatureBytes[1] = c.f1;
        gpu.Mode[0].Width = c.width;
        gpu.Mode[0].Height = c.height;
        gpu.Mode[0].BitsPerPixel = c.bpp;
        gpu.MemoryType = c.memoryType;
        uint32_t word = 9;
        ASSERT_EQ(AskWord(VIDEO_CAPS_OVERLAY_ALLOWED, 0, &word), VIDEO_OK);
        EXPECT_EQ(word, c.allowed);
        ASSERT_EQ(AskWord(VIDEO_CAPS_OVERLAY_IN_MODE, 0, &word), VIDEO_OK);
        EXPECT_EQ(word, c.inMode);
    }
    // Patch bit 0x400000 refuses formats 4127 and 4135 but leaves 4143 allowed. The neighbouring
    // bit 0x200000 has no effect on 4127.
    for (auto [format, patch, allowed] : {std::tuple{4127u, 0x400000u, 0u},
                                          {4135u, 0x400000u, 0u},
                                          {4143u, 0x400000u, 1u},
                                          {4127u, 0x200000u, 1u},
                                          {4135u, 0u, 1u}}) {
        hal.GamePatch[GAME_PATCH_2_LOW] = patch;
        uint32_t word = 9;
        ASSERT_EQ(AskWord(VIDEO_CAPS_OVERLAY_FORMAT, format, &word), VIDEO_OK);
        EXPECT_EQ(word, allowed) << format << " " << patch;
    }
}

// Without bit 25 (0x2000000) the force settings change nothing and the answer starts 1, 2. With
// it, the unforced answer is 2, 2, 4, forcing AGP gives 1, 4, and forcing local gives 1, 2 again.
TEST_F(VideoCapsTest, DecodeBufferPlacementFollowsCapabilityBit25AndTheForceSettings) {
    struct Case {
        uint32_t caps, agp, local;
        uint32_t answer[3];
    };
    const Case cases[] = {
        {0, 0, 0, {1, 2, 0}},         {0, 1, 0, {1, 2, 0}},         {0, 0, 1, {1, 2, 0}},
        {0x2000000, 0, 0, {2, 2, 4}}, {0x2000000, 1, 0, {1, 4, 0}}, {0x2000000, 0, 1, {1, 2, 0}},
    };
    for (const Case& c : cases) {
        capabilities = c.caps;
        settings.Words[DS_VKTDW_ForceAGPDecodeBuffer] = c.agp;
        settings.Words[DS_VKTDW_ForceLocalDecodeBuffer] = c.local;
        uint32_t answer[3] = {9, 9, 9};
        ASSERT_EQ(Ask(VIDEO_CAPS_DECODE_PLACEMENT, nullptr, answer), VIDEO_OK);
        EXPECT_EQ(answer[0], c.answer[0]) << c.caps << c.agp << c.local;
        EXPECT_EQ(answer[1], c.answer[1]);
        // The third word is compared only when the first is 2; in the other rows the 0 in the
        // table is filler and is not checked.
        if (c.answer[0] == 2) {
            EXPECT_EQ(answer[2], c.answer[2]);
        }
    }
}

TEST_F(VideoCapsTest, TheWidthLimitTheSharedWordAndTheSilentTypes) {
    for (auto [width, answer] : {std::pair{2032u, 1u}, {2033u, 0u}, {0u, 1u}, {0xFFFFFFFFu, 0u}}) {
        // The width is the second input word, and 2032 is the last value accepted. The comparison
        // must be unsigned, or 0xFFFFFFFF would count as -1 and pass.
        const uint32_t input[2] = {0x4000, width};
        uint32_t word = 9;
        ASSERT_EQ(Ask(VIDEO_CAPS_WIDTH_LIMIT, input, &word), VIDEO_OK);
        EXPECT_EQ(word, answer) << width;
    }
    owner->MixerState->SharedAnswer = 0xC0DE;
    uint32_t word = 0;
    ASSERT_EQ(AskWord(VIDEO_CAPS_SHARED_WORD, 0, &word), VIDEO_OK);
    EXPECT_EQ(word, 0xC0DEu);
    // These types return VIDEO_OK without writing, so a caller cannot learn from the result code
    // whether its word was filled in.
    for (uint32_t type : {25u, 27u, 30u, 0x12345u}) {
        word = 0x77;
        ASSERT_EQ(AskWord(type, 0, &word), VIDEO_OK) << type;
        EXPECT_EQ(word, 0x77u) << type << ": nothing answered";
    }
}

TEST_F(VideoCapsTest, NoOwnerRefusesEveryQueryAndNullOutputsAreRefused) {
    // Making this context also makes it the current one, so clearing its Owner is enough to have
    // the queries below refused through both entry points.
    VIDEO_CONTEXT* orphan = Make(true);
    orphan->Owner = nullptr;
    for (uint32_t type : {0u, 1u, 3u, 9u, 10u, 19u, 21u, 26u, 28u}) {
        uint32_t buffer[16] = {};
        VIDEO_PARAM param{type, 0, reinterpret_cast<uintptr_t>(buffer)};
        EXPECT_EQ(QueryVideoCaps(&hal, &param), VIDEO_BAD_ARGUMENT) << type;
        EXPECT_EQ(GetVideoParam(&hal, &param), VIDEO_BAD_ARGUMENT) << type;
    }
    // Puts a context with an owner back in place, so that the refusals below come from the null
    // output and not from the missing owner.
    SetVideoContext(&hal, owner);
    for (uint32_t type :
         {0u, 1u, 4u, 6u, 7u, 8u, 9u, 10u, 12u, 13u, 14u, 15u, 16u, 17u, 18u, 19u, 20u, 21u, 26u, 28u}) {
        const uint32_t input[2] = {1, 1};
        VIDEO_PARAM param{type, reinterpret_cast<uintptr_t>(input), 0};
        EXPECT_EQ(GetVideoParam(&hal, &param), VIDEO_BAD_ARGUMENT) << type;
    }
    EXPECT_EQ(QueryVideoCaps(&hal, nullptr), VIDEO_BAD_ARGUMENT);
}

TEST_F(VideoCapsTest, BufferDescriptionsRefuseAPictureBeyondTheDeviceBeforeCountingIt) {
    settings.Words[DS_VKTDW_DXVAType] = 1;
    settings.Words[DS_VKTDW_SUBPICTYPE] = 1;
    VIDEO_BUFFER_INFO_QUERY query{&DXVA_ModeWMV9_B, 720, 480};
    DXVA_BUFFER_INFO info[DXVA_BUFFER_INFO_COUNT];
    ASSERT_EQ(Ask(VIDEO_CAPS_BUFFER_INFO, &query, info), VIDEO_OK);
    EXPECT_EQ(info[DXVA_BUFFER_RESIDUAL_DIFFERENCE].FourCC, 0x54434449u) << "IDCT";
    EXPECT_EQ(info[DXVA_BUFFER_MACROBLOCK_CONTROL].FourCC, 0x4C54434Du) << "MCTL";
    EXPECT_EQ(info[DXVA_BUFFER_IA44_SURFACE].FourCC, 0x56555941u) << "AYUV";
    // The width of 720 is padded to 736, which is 23 x 32, and each pixel takes 4 bytes: 480 x 736
    // x 4 = 1413120.
    EXPECT_EQ(info[DXVA_BUFFER_IA44_SURFACE].BytesToAllocate, 480u * 736u * 4u);
    for (const DXVA_BUFFER_INFO& d : info) {
        EXPECT_EQ(d.Caps[0], 0x840u);
        EXPECT_EQ(d.Caps[1], 0x20004000u);
    }
    // Three inputs change together here: the decode GUID, the sub-picture setting and the DXVA
    // type. The residual and macroblock entries then carry no code, and the sub-picture surface
    // switches from AYUV to A4I4.
    query.DecodeGuid = &DXVA_ModeMPEG2_C;
    settings.Words[DS_VKTDW_SUBPICTYPE] = 0;
    settings.Words[DS_VKTDW_DXVAType] = 2;
    ASSERT_EQ(Ask(VIDEO_CAPS_BUFFER_INFO, &query, info), VIDEO_OK);
    EXPECT_EQ(info[DXVA_BUFFER_MACROBLOCK_CONTROL].FourCC, 0u);
    EXPECT_EQ(info[DXVA_BUFFER_RESIDUAL_DIFFERENCE].FourCC, 0u);
    EXPECT_EQ(info[DXVA_BUFFER_IA44_SURFACE].FourCC, 0x34493441u) << "A4I4";
    // Beyond the maximum picture size (2048 here): refused, nothing written.
    for (auto [w, h] : {std::pair{2049u, 16u}, {16u, 2049u}, {0xFFFFFFFFu, 0xFFFFFFFFu}, {0u, 16u}}) {
        // Width and height have to be checked before any size is computed: 0xFFFFFFFF x 0xFFFFFFFF
        // wraps to 1 in 32 bits and would look tiny. A zero width is refused too.
        query = {&DXVA_ModeMPEG2_C, w, h};
        std::memset(info, 0xEE, sizeof info);
        EXPECT_EQ(Ask(VIDEO_CAPS_BUFFER_INFO, &query, info), VIDEO_BAD_ARGUMENT) << w << "x" << h;
        EXPECT_EQ(info[0].NumCompBuffers, 0xEEEEEEEEu);
    }
}

// ---- the first-generation answer builder

TEST_F(VideoCapsTest, PictureDecodeAnswersAreAcceptedOrRefusedByTheVariantAndKind) {
    // Made after owner and therefore the current context, so the decode kind is read from it and
    // the resulting mode is stored in it.
    VIDEO_CONTEXT* video = Make(true);
    struct Case {
        uint32_t kind;
        uint32_t dxvaType; // 1 with detection off gives variant 2, 0 gives variant 1
        bool accepted;
        uint32_t mode;
    };
    for (const Case& c : {Case{12, 0, true, 1}, Case{12, 1, true, 2}, Case{145, 0, true, 1}, Case{148, 0, true, 1}}) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " DXVA type " << c.dxvaType);
        video->DecodeKind = c.kind;
        // Cleared so that the mode found afterwards must come from this request. In these rows it
        // equals the variant: 2 for DXVA type 1, otherwise 1.
        video->DecodeMode = 0;
        settings.Words[DS_VKTDW_DXVAType] = c.dxvaType;
        DXVA_ConfigPictureDecode in{};
        in.dwFunction = 0x01000300;
        in.dwReservedBits[1] = 0x42;
        // Any GUID other than DXVA_NoEncrypt would do; it shows that the reply overwrites the
        // encryption fields, while the reserved word is copied.
        in.guidConfigBitstreamEncryption = DXVA_ModeVC1_B;
        DXVA_ConfigPictureDecode out;
        std::memset(&out, 0xEE, sizeof out);
        DECODE_QUERY_REQUEST request{DXVA_QUERY_PICTURE_DECODE, &in, &out};
        ASSERT_EQ(BuildDecodeQueryAnswer(&hal, &request), VIDEO_OK);
        EXPECT_EQ(out.dwReservedBits[1], 0x42u);
        EXPECT_TRUE(out.guidConfigBitstreamEncryption == DXVA_NoEncrypt);
        EXPECT_TRUE(out.guidConfigResidDiffEncryption == DXVA_NoEncrypt);
        EXPECT_EQ(out.dwFunction, 0x01000800u) << "bits 8-9 cleared, bit 11 set";
        EXPECT_EQ(video->DecodeMode, c.mode);
    }
    // A kind whose configuration is cleared for the variant is refused.
    video->DecodeKind = 12;
    video->DecodeMode = 0;
    settings.Words[DS_VKTDW_DXVAType] = 0;
    DXVA_ConfigPictureDecode in{};
    in.dwFunction = 0x01000000;
    DXVA_ConfigPictureDecode out{};
    // Sets up a refusal: for kind 12, variant 1 the reply would set exactly the three fields
    // proposed below, so nothing changes, and with the flag set the configuration is cleared. The
    // flag is set through owner, yet it governs the answer for video.
    owner->MixerState->ConfigAccepted = 1;
    in.bConfigMBcontrolRasterOrder = 1;
    in.bConfigResidDiffHost = 1;
    in.bConfigSpatialResid8 = 1;
    DECODE_QUERY_REQUEST request{DXVA_QUERY_PICTURE_DECODE, &in, &out};
    ASSERT_EQ(BuildDecodeQueryAnswer(&hal, &request), VIDEO_OK);
    // A refusal still returns VIDEO_OK and is told only in the function word: 0x01000000 gains
    // bits 8, 9 and 11 (0xB00), where an accepted one has bit 11 alone. The decode mode keeps its
    // old value.
    EXPECT_EQ(out.dwFunction, 0x01000B00u) << "refused";
    EXPECT_EQ(video->DecodeMode, 0u);
}

TEST_F(VideoCapsTest, AlphaLoadAndCombinationAnswers) {
    VIDEO_CONTEXT* video = Make(true);
    settings.Words[DS_VKTDW_SUBPICTYPE] = 1;
    DXVA_ConfigAlphaLoad load{0x02000000, {1, 2, 3}, 0};
    DXVA_ConfigAlphaLoad loadOut;
    std::memset(&loadOut, 0xEE, sizeof loadOut);
    DECODE_QUERY_REQUEST request{DXVA_QUERY_ALPHA_LOAD, &load, &loadOut};
    ASSERT_EQ(BuildDecodeQueryAnswer(&hal, &request), VIDEO_OK);
    EXPECT_EQ(loadOut.dwFunction, 0x02000000u);
    EXPECT_EQ(loadOut.dwReservedBits[2], 3u);
    // Comes from the sub-picture setting and not from the request, which proposed 0; it is the
    // same 3 that the sub-picture type query gives for a non-zero setting.
    EXPECT_EQ(loadOut.bConfigDataType, 3);

    for (uint32_t frontEnd : {0u, 1u}) {
        settings.Words[DS_VKTDW_FrontEndBlend] = frontEnd;
        DXVA_ConfigAlphaCombine combine{};
        combine.dwFunction = 0x03000000;
        // Mirrors the driver's own combination for this setting, so that the proposal matches it
        // in full. Only a full match records the configuration type, 1 with front-end blending and
        // 2 without.
        combine.bConfigBlendType = frontEnd ? 0 : 1;
        combine.bConfigOnlyUsePicDestRectArea = 1;
        DXVA_ConfigAlphaCombine combineOut{};
        request = {DXVA_QUERY_ALPHA_COMBINATION, &combine, &combineOut};
        video->ConfigurationType = 0;
        ASSERT_EQ(BuildDecodeQueryAnswer(&hal, &request), VIDEO_OK);
        EXPECT_EQ(std::memcmp(&combineOut, &combine, sizeof combine), 0);
        EXPECT_EQ(video->ConfigurationType, frontEnd ? 1u : 2u);
        // A combination that differs from the driver's leaves the type alone.
        combine.bConfigGraphicResizing = 1;
        // Set back to 0 because the matching request just stored 1 or 2. The mismatch is still
        // answered with VIDEO_OK, so only the unchanged type reveals it.
        video->ConfigurationType = 0;
        ASSERT_EQ(BuildDecodeQueryAnswer(&hal, &request), VIDEO_OK);
        EXPECT_EQ(video->ConfigurationType, 0u);
    }
    request = {9, &load, &loadOut};
    EXPECT_EQ(BuildDecodeQueryAnswer(&hal, &request), VIDEO_BAD_ARGUMENT);
    request = {DXVA_QUERY_ALPHA_LOAD, nullptr, &loadOut};
    EXPECT_EQ(BuildDecodeQueryAnswer(&hal, &request), VIDEO_BAD_ARGUMENT);
}

} // namespace
} // namespace orx_test
