// Lowering of texture reads for the bound textures: the records inserted per texture format, run on the
// record interpreter against what Direct3D gives for each format; the unbound sampler, the sRGB step, the
// border emulation, the per-application border rules and the sampler alpha bias.
//
// The fixture texture holds the value the texture unit returns for the stored texel (uniform over the 4x4
// texture). Signed formats arrive offset-binary in [0, 1] and Direct3D's value is 2x - 1; A8 arrives in y;
// video formats arrive as (Y, Cb, Cr, 1) and Direct3D's value is the BT.601 RGB of studio-range YCbCr.
#include <cmath>
#include <cstring>

#include "UserModeDX/base/heap_services.h"
#include "tests/UserModeDX/shader/ps_interpreters.h"
#include "tests/UserModeDX/shader/ps_link_fixture.h"

namespace orx_test {
namespace {

using psi::Vec4;

constexpr uint32_t kTexReg = 0;   // the texture register read
constexpr uint32_t kCoordReg = 5; // the coordinate it samples with
constexpr uint32_t kSampler = 2;  // the sampler (and stage) behind it
constexpr uint32_t kDestTemp = 3; // what the lowered MOV writes
constexpr uint32_t kFeatureConverted = 1u << 6;

class LowerTest : public PixelLinkTest {
protected:
    void SetUp() override {
        PixelLinkTest::SetUp();
        app_->NativeCount = 8;
        app_->Linking = 1;
        for (auto& slot : app_->TexSlots)
            slot = {0, 0, 0, PS_SLOT_FREE, 0};
        app_->TexSlots[kTexReg] = {kCoordReg, 4, 0, kSampler, 0};
        hal_->HwAdapter = &adapter_;
        adapter_.FeatureWord = &features_;
        texture_.KindFlags = SURFACE_KIND_TEXTURE;
        c_->stages[kSampler].texture = &texture_;
        for (uint32_t d = 0; d < PS_DRIVER_CONSTANTS; ++d) {
            float v[4];
            ComputeDriverPixelConstant(c_.get(), app_.get(), d, v);
            in_.DriverConstant[PS_DRIVER_CONST_REGISTER + d] = {v[0], v[1], v[2], v[3]};
        }
        in_.T[kCoordReg] = {0.25f, 0.5f, 0.75f, 1.0f};
    }

    // MOV r3 = t0 (all channels), the record the lowering works on.
    static SHADER_IR_RECORD Reader() {
        SHADER_IR_RECORD r{};
        r.Instr = {PS_DEFAULT_WORD0, PS_DEFAULT_WORD1, PS_DEFAULT_WORD2, PS_DEFAULT_WORD3};
        SetPsField(r.Instr, PS_OPCODE, NPS_MOV);
        SetPsField(r.Instr, PS_WRITE_MASK, 0xF);
        SetPsField(r.Instr, PS_DST_SEL, kDestTemp);
        SetPsField(r.Instr, PS_SRC0_SEL, PS_SEL_TEXTURE);
        SetPsField(r.Instr, PS_SRC0_SWIZZLE, PS_SWIZZLE_IDENTITY);
        SetPsField(r.Instr, PS_SCALE_CONTROL, 0);
        r.Flags = PS_IR_SRC0 | PS_IR_SRC0_TEXTURE | PS_IR_DST;
        r.DstKind = PS_KIND_TEMP;
        r.DstNumber = kDestTemp;
        r.DstClass = 3;
        r.Src[0] = {kTexReg, PS_KIND_TEXTURE};
        r.SrcClass[0] = 3;
        return r;
    }

    void Bind(uint32_t code, uint32_t flags = 0) {
        texture_.Format = code;
        texture_.KindFlags = SURFACE_KIND_TEXTURE | flags;
    }
    void Texel(const Vec4& v) {
        for (auto& row : in_.Tex[kSampler].Texel)
            for (auto& t : row)
                t = v;
    }

    // Lowers source 0 of the reader; records_ holds the inserted records followed by the reader.
    uint32_t Lower(SHADER_IR_RECORD reader = Reader()) {
        // Every lowering starts with the temporaries free, as each record of a link does.
        std::memset(app_->TempMap, 0, sizeof app_->TempMap);
        app_->VirtualInUse = 0;
        app_->Flags16 = 0;
        records_.assign(16, SHADER_IR_RECORD{});
        SHADER_IR_RECORD* cursor = records_.data();
        count_ = 1;
        const uint32_t r =
            LowerPixelInstruction(c_.get(), app_.get(), &reader, &cursor, records_.data() + 15, &count_, 0);
        inserted_ = static_cast<uint32_t>(cursor - records_.data());
        records_[inserted_] = reader;
        records_.resize(inserted_ + 1);
        return r;
    }
    // Runs the lowered list; the reader's destination.
    Vec4 Run() {
        psi::Outputs out;
        std::string error;
        EXPECT_TRUE(psi::RunPsRecords(records_.data(), static_cast<uint32_t>(records_.size()), in_, &out, &error,
                                      app_->TexSlots))
            << error;
        return out.Temp[kDestTemp];
    }

    HW_ADAPTER adapter_{};
    uint32_t features_ = 0;
    HAL_SURFACE texture_{};
    psi::Inputs in_{};
    std::vector<SHADER_IR_RECORD> records_;
    uint32_t count_ = 0, inserted_ = 0;
};

void ExpectNear(const Vec4& got, const Vec4& want, uint32_t mask, const std::string& what) {
    for (uint32_t k = 0; k < 4; ++k)
        if ((mask >> k) & 1) {
            EXPECT_NEAR(got[k], want[k], 2e-3f) << what << " component " << k;
        }
}

float Signed(float x) {
    return 2.0f * x - 1.0f;
}

// BT.601, studio range: (Y, Cb, Cr) in [0, 1] to RGB.
Vec4 Bt601(float y, float cb, float cr) {
    const float yy = 255.0f / 219.0f * (y - 16.0f / 255.0f);
    const float u = 255.0f / 224.0f * (cb - 128.0f / 255.0f), v = 255.0f / 224.0f * (cr - 128.0f / 255.0f);
    auto sat = [](float x) { return x < 0 ? 0.0f : (x > 1 ? 1.0f : x); };
    return {sat(yy + 1.402f * v), sat(yy - 0.344136f * u - 0.714136f * v), sat(yy + 1.772f * u), 0};
}

// Every format with a conversion, run against what Direct3D gives for it.
TEST_F(LowerTest, ConversionsMatchDirect3DPerFormat) {
    const Vec4 raw = {0.2f, 0.7f, 0.4f, 0.9f};
    struct Case {
        const char* name;
        uint32_t code;
        uint32_t surfaceFlags;
        uint32_t records;
        Vec4 want;
        uint32_t mask;
    };
    const Case cases[] = {
        {"A8", 2054, 0, 2, {0, 0, 0, raw[1]}, 0xF},
        {"V8U8", 4133, 0, 2, {Signed(raw[0]), Signed(raw[1]), 1, 1}, 0xF},
        {"L6V5U5", 4134, 0, 2, {Signed(raw[0]), Signed(raw[1]), raw[2], raw[3]}, 0xF},
        {"X8L8V8U8", 8256, 0, 2, {Signed(raw[0]), Signed(raw[1]), raw[2], raw[3]}, 0xF},
        {"Q8W8V8U8", 8257, 0, 1, {Signed(raw[0]), Signed(raw[1]), Signed(raw[2]), Signed(raw[3])}, 0xF},
        {"A2W10V10U10", 8269, 0, 2, {Signed(raw[0]), Signed(raw[1]), Signed(raw[2]), raw[3]}, 0xF},
        {"A4R4G4B4 rebuilt",
         4127,
         0x1000,
         2,
         {raw[1] + raw[2] / 16, raw[1] + raw[2] / 16, raw[1] + raw[2] / 16, raw[3] + raw[0] / 16},
         0xF},
        {"A4R4G4B4 as stored", 4127, 0, 0, raw, 0xF},
        {"A8R8G8B8 as stored", 8252, 0, 0, raw, 0xF},
        {"G16R16F as stored", 8265, 0, 1, {raw[0], raw[1], raw[2], raw[0]}, 0xF},
        {"R32F as stored", 8266, 0, 1, {raw[0], raw[1], raw[2], raw[0]}, 0xF},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Bind(k.code, k.surfaceFlags);
        Texel(raw);
        EXPECT_EQ(Lower(), k.records != 0 ? 1u : 0u);
        EXPECT_EQ(inserted_, k.records);
        EXPECT_EQ(count_, 1 + k.records);
        ExpectNear(Run(), k.want, k.mask, k.name);
        if (k.records != 0) {
            EXPECT_EQ(records_.back().Src[0].Kind, PS_KIND_TEMP);
            EXPECT_EQ(records_.back().SrcClass[0], 3u);
            EXPECT_NE(records_.back().Flags & (1u << 17), 0u);
        }
    }
}

// The video formats drawn onto a colour target give BT.601 RGB; onto a video target they stay as stored.
TEST_F(LowerTest, VideoFormatsConvertByBt601UnlessTheTargetIsVideo) {
    const Vec4 yuv[] = {{0.5f, 0.5f, 0.5f, 1}, {0.3f, 0.6f, 0.7f, 1}, {0.8f, 0.2f, 0.4f, 1}, {0.1f, 0.5f, 0.9f, 1}};
    for (uint32_t code : {2058u, 4121u, 4135u, 4136u, 4138u, 4143u}) {
        for (const Vec4& t : yuv) {
            SCOPED_TRACE(code);
            Bind(code);
            Texel(t);
            ASSERT_EQ(Lower(), 1u);
            EXPECT_EQ(inserted_, 3u);
            ExpectNear(Run(), Bt601(t[0], t[1], t[2]), 0x7, "video");
            EXPECT_EQ(GetPsField(records_[2].Instr, PS_FORMAT_FIXUP), 1u);
        }
    }
    // YUY2 onto a YUY2 target: a plain alpha move only gains the fix-up; a colour read gets one fixed-up move.
    target_->Format = 4135;
    Bind(4135);
    Texel(yuv[1]);
    SHADER_IR_RECORD alpha = Reader();
    SetPsField(alpha.Instr, PS_WRITE_MASK, PS_MASK_A);
    EXPECT_EQ(Lower(alpha), 0u);
    EXPECT_EQ(inserted_, 0u);
    EXPECT_EQ(GetPsField(records_[0].Instr, PS_FORMAT_FIXUP), 1u);
    EXPECT_EQ(records_[0].Src[0].Kind, PS_KIND_TEXTURE);
    EXPECT_EQ(Lower(), 1u);
    EXPECT_EQ(inserted_, 1u);
    EXPECT_EQ(GetPsField(records_[0].Instr, PS_OPCODE), NPS_MOV);
    EXPECT_EQ(GetPsField(records_[0].Instr, PS_FORMAT_FIXUP), 1u);
    ExpectNear(Run(), yuv[1], 0xF, "unconverted");
}

// The formats whose value comes from driver constants: the records and constants each one reads.
TEST_F(LowerTest, ConstantDrivenConversionsReadTheirConstants) {
    struct Case {
        uint32_t code;
        std::vector<uint32_t> opcodes;
        uint32_t constant; // driver constant of the first record's sources
    };
    const Case cases[] = {
        {4140, {NPS_DP4}, 22},                   // L16
        {8258, {NPS_DP2ADD, NPS_MOV}, 20},       // V16U16
        {8264, {NPS_DP3, NPS_DP3, NPS_MOV}, 21}, // G16R16
        {8254, {NPS_DP4}, 27},                   // D24X8
        {8255, {NPS_DP4}, 27},                   // D24S8
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.code);
        Bind(k.code);
        ASSERT_EQ(Lower(), 1u);
        ASSERT_EQ(inserted_, k.opcodes.size());
        bool readsConstant = false;
        for (uint32_t i = 0; i < inserted_; ++i) {
            EXPECT_EQ(GetPsField(records_[i].Instr, PS_OPCODE), k.opcodes[i]);
            for (uint32_t s = 0; s < 3; ++s)
                readsConstant |= records_[i].Src[s].Kind == PS_KIND_DRIVER_CONSTANT &&
                                 records_[i].Src[s].Number == PS_DRIVER_CONST_REGISTER + k.constant;
        }
        EXPECT_TRUE(readsConstant);
    }
    // The two-channel formats fill z and w with one.
    Bind(8264);
    Texel({0.1f, 0.2f, 0.3f, 0.4f});
    Lower();
    const Vec4 v = Run();
    EXPECT_FLOAT_EQ(v[2], 1.0f);
    EXPECT_FLOAT_EQ(v[3], 1.0f);
    // A depth texture with flag bit 1, or in a shader below 2.0, is read as stored.
    app_->TexSlots[kTexReg].Flags = 0x2;
    Bind(8254);
    EXPECT_EQ(Lower(), 0u);
    app_->TexSlots[kTexReg].Flags = 0;
    app_->VersionToken = 0xFFFF0104;
    EXPECT_EQ(Lower(), 0u);
}

// Programs that compare, under game-patch word 0H bit 1, scale plain colour formats by c2.w into a temporary
// written in format class 0; R5G6B5 is rebuilt only for the two admitted applications.
TEST_F(LowerTest, CompareScaleAndTheAdmittedR5G6B5Rebuild) {
    const Vec4 raw = {0.25f, 0.5f, 0.75f, 1.0f};
    Texel(raw);
    app_->MoreFlags = PS_MORE_CMP;
    hal_->GamePatch[GAME_PATCH_0_HIGH] = 1u << 1;
    for (uint32_t code : {2053u, 8252u, 8253u, 4124u, 66560u}) {
        SCOPED_TRACE(code);
        Bind(code);
        ASSERT_EQ(Lower(), 1u);
        ASSERT_EQ(inserted_, 1u);
        EXPECT_EQ(GetPsField(records_[0].Instr, PS_OPCODE), NPS_MUL);
        EXPECT_EQ(records_[0].DstClass, 0u);
        const float scale = in_.DriverConstant[PS_DRIVER_CONST_REGISTER + 2][3];
        ExpectNear(Run(), {raw[0] * scale, raw[1] * scale, raw[2] * scale, raw[3] * scale}, 0xF, "scaled");
    }
    // Without the patch bit, or without CMP and CND, nothing is inserted.
    hal_->GamePatch[GAME_PATCH_0_HIGH] = 0;
    EXPECT_EQ(Lower(), 0u);
    hal_->GamePatch[GAME_PATCH_0_HIGH] = 1u << 1;
    app_->MoreFlags = 0;
    EXPECT_EQ(Lower(), 0u);

    // The admitted applications rebuild R5G6B5 with two MADs, also past the screen of feature bit 6.
    Bind(4124, 0x10000);
    hal_->GamePatch[GAME_PATCH_2_HIGH] = 1u << 8;
    for (uint32_t app : {94u, 95u}) {
        for (uint32_t features : {0u, kFeatureConverted}) {
            hal_->ApplicationId = app;
            features_ = features;
            ASSERT_EQ(Lower(), 1u);
            ASSERT_EQ(inserted_, 2u);
            EXPECT_EQ(GetPsField(records_[0].Instr, PS_OPCODE), NPS_MAD);
            EXPECT_EQ(GetPsField(records_[1].Instr, PS_OPCODE), NPS_MAD);
        }
    }
    hal_->ApplicationId = 96;
    features_ = kFeatureConverted;
    EXPECT_EQ(Lower(), 0u);
}

// A texture unit that converts itself: its formats insert nothing and the slot's class becomes 0.
TEST_F(LowerTest, FeatureBit6SkipsItsFormats) {
    features_ = kFeatureConverted;
    SHADER_IR_RECORD reader = Reader();
    reader.Flags |= 1; // phase 1
    for (uint32_t code : {4140u, 8258u, 8265u, 8266u}) {
        SCOPED_TRACE(code);
        Bind(code);
        app_->FetchSlot[0][kTexReg].Format = 3;
        EXPECT_EQ(Lower(reader), 0u);
        EXPECT_EQ(inserted_, 0u);
        EXPECT_EQ(records_[0].SrcClass[0], 0u);
        EXPECT_EQ(app_->FetchSlot[0][kTexReg].Format, 0u);
    }
    // A8 and the plain colour formats are not screened in; V8U8 still converts.
    Bind(2054);
    EXPECT_EQ(Lower(), 0u);
    Bind(4133);
    EXPECT_EQ(Lower(), 1u);
    // Depth reads the stored y.
    Bind(8254);
    Texel({0.1f, 0.6f, 0.2f, 0.3f});
    ASSERT_EQ(Lower(), 1u);
    EXPECT_EQ(records_[0].SrcClass[0], 0u);
    ExpectNear(Run(), {0.6f, 0.6f, 0.6f, 0.6f}, 0xF, "depth");
}

// An unbound sampler reads (0, 0, 0, 1), as Direct3D 9 defines it (no colour, opaque), except for the one exempt
// application under its patch bit.
TEST_F(LowerTest, UnboundSamplerReadsZeroColourOpaque) {
    c_->stages[kSampler].texture = nullptr;
    c_->stages[kSampler].state[tstage::SRGBTEXTURE] = 1; // no sRGB step after the value
    in_.T[kCoordReg] = {0.3f, 0.3f, 0.3f, 0.3f};
    ASSERT_EQ(Lower(), 1u);
    EXPECT_EQ(inserted_, 2u); // the colour channels, then alpha
    ExpectNear(Run(), {0, 0, 0, 1}, 0xF, "unbound");

    hal_->ApplicationId = 187;
    EXPECT_EQ(Lower(), 1u); // without the patch bit the exemption does not hold
    hal_->GamePatch[GAME_PATCH_2_HIGH] = 1u << 7;
    EXPECT_EQ(Lower(), 0u);
    EXPECT_EQ(inserted_, 0u);
    EXPECT_EQ(records_[0].Src[0].Kind, PS_KIND_TEXTURE);
    hal_->ApplicationId = 186;
    EXPECT_EQ(Lower(), 1u);
}

// An sRGB texture adds one opcode-15 record; a register with flag bit 3 is never touched.
TEST_F(LowerTest, SrgbAddsOneRecordAndFlagBit3LeavesTheSource) {
    Bind(8253); // X8R8G8B8: no conversion of its own
    c_->stages[kSampler].state[tstage::SRGBTEXTURE] = 1;
    Texel({0.5f, 0.04f, 1.0f, 0.2f});
    ASSERT_EQ(Lower(), 1u);
    ASSERT_EQ(inserted_, 1u);
    EXPECT_EQ(count_, 2u);
    EXPECT_EQ(GetPsField(records_[0].Instr, PS_OPCODE), NPS_SRGB_TO_LINEAR);
    EXPECT_NE(records_[0].Flags & PS_IR_SRC0_TEXTURE, 0u);
    auto linear = [](float x) { return x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f); };
    // Direct3D 9 decodes the colour channels of an sRGB texture; alpha is read as stored.
    ExpectNear(Run(), {linear(0.5f), linear(0.04f), linear(1.0f), 0.2f}, 0xF, "srgb");

    // With a conversion, the step follows it and the converted value's class becomes 2.
    Bind(4133);
    ASSERT_EQ(Lower(), 1u);
    EXPECT_EQ(inserted_, 3u);
    EXPECT_EQ(records_[1].DstClass, 2u);
    EXPECT_EQ(GetPsField(records_[2].Instr, PS_OPCODE), NPS_SRGB_TO_LINEAR);

    app_->TexSlots[kTexReg].Flags = 0x8;
    const SHADER_IR_RECORD before = Reader();
    EXPECT_EQ(Lower(), 0u);
    EXPECT_EQ(inserted_, 0u);
    EXPECT_EQ(count_, 1u);
    EXPECT_EQ(std::memcmp(&records_[0], &before, sizeof before), 0);
}

// An sRGB A8 texture: both records of the A8 rebuild take the sRGB step's class, and the step follows them; the
// colour channels stay 0 and alpha is the stored alpha (Direct3D 9 decodes the colour channels only).
TEST_F(LowerTest, SrgbAfterTheA8RebuildMarksBothRecords) {
    Bind(2054);
    c_->stages[kSampler].state[tstage::SRGBTEXTURE] = 1;
    Texel({0.0f, 0.6f, 0.0f, 1.0f}); // A8 arrives in y
    ASSERT_EQ(Lower(), 1u);
    ASSERT_EQ(inserted_, 3u);
    EXPECT_EQ(count_, 4u);
    EXPECT_EQ(records_[0].DstClass, 2u);
    EXPECT_EQ(records_[1].DstClass, 2u);
    EXPECT_EQ(GetPsField(records_[2].Instr, PS_OPCODE), NPS_SRGB_TO_LINEAR);
    EXPECT_EQ(records_[3].Src[0].Kind, PS_KIND_TEMP);
    ExpectNear(Run(), {0, 0, 0, 0.6f}, 0xF, "srgb a8");
}

// Border emulation: the border colour when an enabled coordinate lies outside [0, 1], the texel otherwise. The
// coordinate comes from the descriptor the link added to deliver it (a direct slot, flag 0x8): texture register
// kTexReg itself holds the texel, whose components always lie in [0, 1].
TEST_F(LowerTest, BorderColourOutsideTheEnabledCoordinates) {
    constexpr uint32_t kCopy = 6; // the coordinate-delivering descriptor
    constexpr uint32_t Z = 2, W = 3;
    app_->TexSlots[kCopy] = {kCoordReg, 4, 0x8, kSampler, 0};
    // Texture register kCoordReg samples at coordinate kCoordReg too (as register n does in ps_1_x): it holds a
    // texel, never the coordinate.
    app_->TexSlots[kCoordReg] = {kCoordReg, 4, 0, kSampler, 0};
    support_->texture.borderMask = 1u << kSampler;
    Bind(8252);
    const Vec4 texel = {0.1f, 0.2f, 0.3f, 0.4f}, border = {0.9f, 0.8f, 0.7f, 0.6f};
    Texel(texel);
    in_.DriverConstant[PS_DRIVER_CONST_REGISTER + 31 + kSampler] = border;
    in_.DriverConstant[PS_DRIVER_CONST_REGISTER + 47 + kSampler] = {1, 1, 0, 0}; // u and v emulated
    struct Case {
        Vec4 coord;
        uint32_t divide; // the component a projected read divides by, 0 for none
        bool outside;
    };
    const Case cases[] = {
        {{0.5f, 0.5f, 0.5f, 1}, 0, false},  {{1.5f, 0.5f, 0.5f, 1}, 0, true},
        {{0.5f, -0.25f, 0.5f, 1}, 0, true}, {{0.5f, 0.5f, 3.0f, 1}, 0, false}, // w not enabled
        {{0.0f, 1.0f, 0.5f, 1}, 0, false},  {{1.5f, 1.5f, 0.5f, 1}, 0, true},
        {{1.0f, 1.0f, 0.5f, 2}, W, false},  {{3.0f, 1.0f, 0.5f, 2}, W, true},
        {{-1.0f, 1.0f, 0.5f, 4}, W, true},  {{3.0f, 1.0f, 2.0f, 9}, Z, true}, // divided by z: u = 1.5
        {{1.5f, 0.5f, 2.0f, 9}, Z, false},                                    // divided by z: (0.75, 0.25)
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.coord[0] << "," << k.coord[1] << " / " << k.divide);
        app_->TexSlots[kTexReg].Flags = k.divide != 0 ? 0x2 : 0;
        app_->Descriptors.BorderCoordinate[kTexReg] =
            static_cast<uint8_t>((kCopy + 1) | k.divide << PS_BORDER_DIVIDE_SHIFT);
        in_.T[kCoordReg] = k.coord;
        ASSERT_EQ(Lower(), 1u);
        EXPECT_EQ(inserted_, k.divide != 0 ? 6u : 4u);
        ExpectNear(Run(), k.outside ? border : texel, 0xF, "border");
    }
    // After a conversion the texel is the converted one.
    app_->TexSlots[kTexReg].Flags = 0;
    app_->Descriptors.BorderCoordinate[kTexReg] = kCopy + 1;
    Bind(2054);
    in_.T[kCoordReg] = {0.5f, 0.5f, 0.5f, 1};
    ASSERT_EQ(Lower(), 1u);
    EXPECT_EQ(inserted_, 6u);
    ExpectNear(Run(), {0, 0, 0, texel[1]}, 0xF, "A8 inside");
    in_.T[kCoordReg] = {0.5f, 1.5f, 0.5f, 1};
    ASSERT_EQ(Lower(), 1u);
    ExpectNear(Run(), border, 0xF, "A8 outside");
    // Without a delivered coordinate (a computed one) the read is left to the unit's clamp.
    Bind(8252);
    app_->Descriptors.BorderCoordinate[kTexReg] = PS_BORDER_NONE;
    EXPECT_EQ(Lower(), 0u);
    // Not for a sampler outside the mask.
    app_->Descriptors.BorderCoordinate[kTexReg] = kCopy + 1;
    support_->texture.borderMask = 1u;
    EXPECT_EQ(Lower(), 0u);
}

// The per-application rules of the border emulation.
TEST_F(LowerTest, MatchAppPixelShaderCaseTable) {
    HAL_SURFACE stage0{}, stage1{};
    uint32_t memory0 = 0x2083EF, memory1 = 0x20;
    auto dxt1 = [](HAL_SURFACE& s, uint32_t* memory) {
        s.Format = 66560;
        s.Width = s.Height = 64;
        s.CpuAddress = memory;
        s.Size = 4;
    };
    struct Case {
        const char* name;
        uint32_t app;
        uint32_t features;
        uint32_t patch2L;
        int setup; // 0 none, 1 stage 1 A8R8G8B8 128 x 8, 2 both DXT1 marked, 3 stage 1 unmarked
        uint32_t want;
    };
    const Case cases[] = {
        {"any application", 12, 0, 0, 0, 1},
        {"feature bit 6", 12, kFeatureConverted, 0, 0, 0},
        {"stored-stream application", 264, 0, 1u << 8, 0, 0},
        {"263 plain", 263, 0, 0, 0, 1},
        {"263 with the 128 x 8 texture", 263, 0, 0, 1, 0},
        {"263 with the marked DXT1 pair", 263, 0, 0, 2, 0},
        {"263 with an unmarked DXT1", 263, 0, 0, 3, 1},
        {"other application with the pair", 262, 0, 0, 2, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        hal_->ApplicationId = k.app;
        features_ = k.features;
        hal_->GamePatch[GAME_PATCH_2_LOW] = k.patch2L;
        stage0 = {};
        stage1 = {};
        c_->stages[0].texture = &stage0;
        c_->stages[1].texture = &stage1;
        memory1 = 0x20;
        if (k.setup == 1) {
            stage1.Format = 8252;
            stage1.Width = 128;
            stage1.Height = 8;
        } else if (k.setup >= 2) {
            dxt1(stage0, &memory0);
            dxt1(stage1, &memory1);
            if (k.setup == 3)
                memory1 = 0x21;
        }
        EXPECT_EQ(MatchAppPixelShaderCase(c_.get()), k.want);
    }
}

// Running out of room or temporaries writes nothing past the area and fails the attempt.
TEST_F(LowerTest, NoRoomFailsTheAttempt) {
    Bind(4135); // three records
    std::array<SHADER_IR_RECORD, 3> area{};
    SHADER_IR_RECORD reader = Reader();
    SHADER_IR_RECORD* cursor = area.data();
    uint32_t count = 1;
    EXPECT_EQ(LowerPixelInstruction(c_.get(), app_.get(), &reader, &cursor, area.data() + 2, &count, 0), 0u);
    EXPECT_LE(cursor, area.data() + 2);
    EXPECT_EQ(count, 1u);
    EXPECT_NE(app_->Flags16 & PS_F16_OVERFLOW, 0u);
    EXPECT_EQ(area[2].Flags, 0u);
    // Out-of-range slots and register numbers are refused.
    EXPECT_EQ(LowerPixelInstruction(c_.get(), app_.get(), &reader, &cursor, area.data() + 3, &count, 3), 0u);
    reader.Src[0].Number = PS_TEXTURE_SLOTS;
    EXPECT_EQ(LowerPixelInstruction(c_.get(), app_.get(), &reader, &cursor, area.data() + 3, &count, 0), 0u);
    // A texture register whose record names no sampler is left alone.
    reader = Reader();
    app_->TexSlots[kTexReg].Texture = PS_SLOT_FREE;
    cursor = area.data();
    EXPECT_EQ(LowerPixelInstruction(c_.get(), app_.get(), &reader, &cursor, area.data() + 3, &count, 0), 0u);
    EXPECT_EQ(cursor, area.data());
}

// The sampler alpha bias: r.w grows by the bias of sampler s (component s mod 4 of constant 63 + s / 4).
TEST_F(LowerTest, SamplerAlphaBiasAddsTheSamplersComponent) {
    for (uint32_t s : {0u, 3u, 6u, 13u}) {
        SCOPED_TRACE(s);
        SHADER_IR_RECORD reader = Reader();
        reader.Src[0] = {kDestTemp, PS_KIND_TEMP};
        std::array<SHADER_IR_RECORD, 2> list{};
        SHADER_IR_RECORD* cursor = list.data();
        uint32_t count = 1;
        ASSERT_EQ(AddSamplerAlphaBias(c_.get(), app_.get(), &reader, &cursor, list.data() + 1, &count, s), 1u);
        EXPECT_EQ(count, 2u);
        EXPECT_EQ(cursor, list.data() + 1);
        psi::Inputs in{};
        in.DriverConstant[PS_DRIVER_CONST_REGISTER + 63 + s / 4] = {0.1f, 0.2f, 0.3f, 0.4f};
        psi::Outputs out;
        out = {};
        std::string error;
        // r3 starts at 0: the record writes r3.w = 0 + bias, leaving x, y, z.
        ASSERT_TRUE(psi::RunPsRecords(list.data(), 1, in, &out, &error)) << error;
        EXPECT_FLOAT_EQ(out.Temp[kDestTemp][3], 0.1f * static_cast<float>(s % 4 + 1));
        EXPECT_FLOAT_EQ(out.Temp[kDestTemp][0], 0.0f);
    }
    // No room left in the record list: nothing is written, the count stays, and the answer says so.
    SHADER_IR_RECORD reader = Reader();
    reader.Src[0] = {kDestTemp, PS_KIND_TEMP};
    std::array<SHADER_IR_RECORD, 1> full{};
    SHADER_IR_RECORD* cursor = full.data();
    uint32_t count = 1;
    EXPECT_EQ(AddSamplerAlphaBias(c_.get(), app_.get(), &reader, &cursor, full.data(), &count, 2), 0u);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(cursor, full.data());
    EXPECT_EQ(AddSamplerAlphaBias(c_.get(), app_.get(), &reader, &cursor, full.data() + 1, &count, PS_SAMPLERS), 0u)
        << "a sampler past the register file";
    EXPECT_EQ(count, 1u);
}

// The alternative list of a kind-8 context is the Direct3D kill test dcl s, dcl t, texld A, t, s; add B, A, -0.5;
// texkill B on the compile state's sampler and coordinate, with two fresh temporaries; a sampler or coordinate
// past the register files gives no list.
TEST_F(LowerTest, AltPixelListKillsOnTheSampledTexelBelowOneHalf) {
    ASSERT_NE(CreatePrivateHeap(), 0u); // the list's room comes from the driver's heap
    app_->AltSampler = 3;
    app_->AltCoordinate = 6;
    uint32_t count = 99;
    SHADER_INSN_DECODED* list = BuildAltPixelList(hal_.get(), app_.get(), &count);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(count, 5u);
    constexpr uint32_t kDcl = 31, kAdd = 2, kTexkill = 65, kTex = 66, kTemp = 0, kTexture = 3, kSamplerType = 10;
    const uint32_t opcodes[5] = {kDcl, kDcl, kTex, kAdd, kTexkill};
    for (uint32_t k = 0; k < 5; ++k) {
        EXPECT_EQ(list[k].Opcode, opcodes[k]) << k;
        EXPECT_EQ(list[k].ShaderKind, 0xFFFFu) << k;
        EXPECT_EQ(list[k].CompileState, app_.get()) << k;
    }
    // The declarations: the sampler and the coordinate, x and y, as texture operations.
    EXPECT_EQ(list[0].Dst.Type, kSamplerType);
    EXPECT_EQ(list[0].Dst.Register, 3u);
    EXPECT_EQ(list[1].Dst.Type, kTexture);
    EXPECT_EQ(list[1].Dst.Register, 6u);
    for (uint32_t k = 0; k < 2; ++k) {
        EXPECT_EQ(list[k].Dst.WriteMask, 0x3u);
        EXPECT_NE(list[k].Dst.IrFlags & PS_IR_FETCH, 0u);
    }
    // texld A, t6, s3.
    const SHADER_INSN_DECODED& tex = list[2];
    EXPECT_EQ(tex.Dst.Type, kTemp);
    const uint32_t a = tex.Dst.Register;
    EXPECT_EQ(tex.Src[0].Type, kTexture);
    EXPECT_EQ(tex.Src[0].Register, 6u);
    EXPECT_EQ(tex.Src[1].Type, kSamplerType);
    EXPECT_EQ(tex.Src[1].Register, 3u);
    // add B, A, -(one half).x: the built-in vector of one half, negated.
    const SHADER_INSN_DECODED& add = list[3];
    const uint32_t b = add.Dst.Register;
    EXPECT_NE(a, b);
    EXPECT_EQ(add.Src[0].Type, kTemp);
    EXPECT_EQ(add.Src[0].Register, a);
    EXPECT_EQ(add.Src[1].Type, uint32_t(PS_KIND_LITERAL));
    EXPECT_EQ(add.Src[1].Register, 2u);
    EXPECT_EQ(add.Src[1].Modifier, 1u);
    for (uint32_t c = 0; c < 4; ++c)
        EXPECT_EQ(add.Src[1].Select[c], 0u);
    // texkill B.
    EXPECT_EQ(list[4].Dst.Type, kTemp);
    EXPECT_EQ(list[4].Dst.Register, b);
    FreeAltPixelList(list);

    app_->AltSampler = PS_SAMPLERS;
    count = 99;
    EXPECT_EQ(BuildAltPixelList(hal_.get(), app_.get(), &count), nullptr);
    EXPECT_EQ(count, 0u);
    FreeAltPixelList(nullptr);
    DestroyPrivateHeap();
}

} // namespace
} // namespace orx_test
