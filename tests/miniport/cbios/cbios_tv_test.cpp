// The TV picture and filter controls (OEM 0x4F14, subfunctions xx07): the answers, the registers written, the
// SR26 frame and the range checks, on back-ends A, B and C.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "cbios_fixture.h"
#include "miniport/cbios/cbios_int10.h"
#include "miniport/cbios/cbios_services.h"
#include "miniport/cbios/cbios_tv.h"

namespace cbios_test {
namespace {

using plat::adapter::Dir;
using plat::adapter::File;
using plat::adapter::Reg;

// It must differ from 0x40, which the controls write to SR26; otherwise a control that left the
// register unrestored would still pass.
constexpr ULONG kSr26Entry = 0x4E; // a CRTC selection other than the controls' own

// Each test calls Start for a fresh back-end and standard code, then Call for one INT 10h request.
// It then compares the returned packet, the stored TvState bytes and the model's registers and
// event log with expected numbers.
class CbiosTvTest : public CbiosTest {
protected:
    // The order matters: the standard code has to be set before CbiosTvInitPicture, because the
    // initial picture depends on it. The log is cleared last, so that a test sees just the
    // accesses made after setup.
    void Start(BackEnd backEnd, ULONG code) {
        Create(backEnd);
        // Every register 0x11 but the bank selects.
        for (File f : {File::Sr, File::Sr2, File::Cr, File::CrIga2, File::CrBank7}) {
            // Indices 0x26 and 0x2A start at 0 in each of the five files. Several expectations
            // rest on these values: the bank bracket test expects SR2A to return to 0x00, and CRC0
            // on back-end B becomes 0x18 because its old value was 0x11.
            model.Fill(f, [](uint8_t i) { return i == 0x2A || i == 0x26 ? uint8_t{0} : uint8_t{0x11}; });
        }
        model.Set(File::Sr, 0x26, kSr26Entry);
        CbiosSetTvStandardCode(ctx.get(), code);
        CbiosTvInitPicture(ctx.get());
        model.ClearLog();
    }
    // DL replaces the low byte of edx, so the enable flag in bit 8 is passed through edx: dl 0
    // with edx 0x100 gives EDX 0x100. The dispatcher has to return 0 even for a refused request;
    // the refusal shows in AX of the returned packet.
    CBIOS_REG_PACKET Call(USHORT sub, ULONG dl, ULONG ecx, ULONG edx = 0, ULONG esi = 0) {
        CBIOS_REG_PACKET p{};
        p.Eax = CBIOS_FN_OEM;
        p.Ebx = sub;
        p.Ecx = ecx;
        p.Edx = (edx & ~0xFFu) | dl;
        p.Esi = esi;
        EXPECT_EQ(CbiosCallInt10(ctx.get(), &p), 0u);
        return p;
    }
    UCHAR Sr(UCHAR i) const { return model.Get(File::Sr, i); }
    // Data writes to register files other than SR26 once the control selected its CRTC (after the dispatcher's
    // unlocks).
    size_t RegisterWrites() const {
        size_t n = 0;
        bool inFrame = false;
        for (const auto& e : model.Events()) {
            const bool write = (e.reg == Reg::SrData || e.reg == Reg::CrData) && e.dir == Dir::Write;
            const bool sr26 = e.reg == Reg::SrData && e.index == 0x26;
            inFrame = inFrame || (write && sr26);
            n += inFrame && write && !sr26;
        }
        return n;
    }
    // Returns a copy, so a snapshot taken before a call stays unchanged while the control edits
    // the context.
    std::vector<UCHAR> State() const { return {ctx->TvState, ctx->TvState + CBIOS_TV_STATE_BYTES}; }
};

// The register is ANDed with mask before the comparison, so value may hold no bits outside mask.
// The same index can appear twice to check separate bits, as SR8E does in the saturation case.
struct Expect {
    File file;
    UCHAR index, mask, value;
};

struct ControlCase {
    const char* name;
    BackEnd backEnd;
    // Several codes can share one class: 0x23 is used below as a class 0 code, and 0x21 takes the
    // same defaults as 1 and 2.
    ULONG code; // standard code
    USHORT sub;
    ULONG dl, ecx, edx;
    ULONG ax;
    // With a mask of 0 and an output of 0 the ECX check passes whatever is returned; cases that
    // don't test ECX use this.
    ULONG ecxMask, ecxOut; // (ECX AND mask) afterwards
    std::vector<Expect> regs;
};

TEST_F(CbiosTvTest, ControlsAnswerAndWriteTheirRegisters) {
    // For the picture controls DL picks the action: 0 set, 1 get, 2 maximum, 3 default. The
    // contrast, brightness and overscan maximums are exclusive: contrast reports 32, accepts 31
    // and refuses 32. Contrast is stored with 8 added, so the initial 17 on class 0 reads back as
    // 9. Overscan carries the horizontal level in CL and the vertical one in CH, so 0x0703 means
    // vertical 7, horizontal 3. Subfunction 0x0C07 takes DL 9 without failing.
    const ControlCase cases[] = {
        {"contrast 31 on class 0",
         BackEnd::A,
         0,
         0x0307,
         0,
         31,
         0,
         0x004F,
         0,
         0,
         {{File::Sr, 0x80, 0xFF, 185},
          {File::Sr, 0x81, 0xFF, 255},
          {File::Sr, 0x82, 0xFF, 73},
          {File::Sr, 0x8E, 0x07, 0x00}}},
        {"contrast read back", BackEnd::A, 0, 0x0307, 1, 0, 0, 0x004F, 0xFF, 9, {}},
        {"contrast 32 fails", BackEnd::A, 0, 0x0307, 0, 32, 0, 0x014F, 0, 0, {}},
        {"contrast maximum class 0", BackEnd::A, 0, 0x0307, 2, 0, 0, 0x004F, 0xFF, 32, {}},
        {"contrast maximum class 7", BackEnd::A, 7, 0x0307, 2, 0, 0, 0x004F, 0xFF, 14, {}},
        {"contrast code 8 set: negative third weight",
         BackEnd::A,
         8,
         0x0307,
         0,
         8,
         0,
         0x004F,
         0,
         0,
         {{File::Sr, 0x80, 0xFF, 41}, {File::Sr, 0x81, 0xFF, 81}, {File::Sr, 0x82, 0xFF, 15}}},
        {"saturation 16 (hue 16) on class 0",
         BackEnd::A,
         0,
         0x0407,
         0,
         16,
         0,
         0x004F,
         0,
         0,
         {{File::Sr, 0x83, 0xFF, 159},
          {File::Sr, 0x86, 0xFF, 0xDB},
          {File::Sr, 0x8E, 0x20, 0x20},
          {File::Sr, 0x8E, 0x08, 0x00}}},
        {"hue 16 with saturation 16", BackEnd::C, 1, 0x0507, 0, 16, 0, 0x004F, 0, 0, {}},
        {"hue 32 fails", BackEnd::A, 0, 0x0507, 0, 32, 0, 0x014F, 0, 0, {}},
        {"brightness 63", BackEnd::A, 0, 0x0607, 0, 63, 0, 0x004F, 0, 0, {{File::Sr, 0x8F, 0x3F, 63}}},
        {"brightness 64 fails", BackEnd::A, 0, 0x0607, 0, 64, 0, 0x014F, 0, 0, {}},
        {"brightness maximum class 7", BackEnd::A, 7, 0x0607, 2, 0, 0, 0x004F, 0xFF, 58, {}},
        {"brightness maximum class 1", BackEnd::B, 1, 0x0607, 2, 0, 0, 0x004F, 0xFF, 64, {}},
        {"flicker on class 6, set", BackEnd::A, 6, 0x0707, 0, 1, 0, 0x014F, 0, 0, {}},
        {"flicker on class 6, get", BackEnd::A, 6, 0x0707, 1, 0, 0, 0x014F, 0, 0, {}},
        {"flicker on class 6, maximum", BackEnd::A, 6, 0x0707, 2, 0, 0, 0x014F, 0, 0, {}},
        {"flicker on class 6, default", BackEnd::A, 6, 0x0707, 3, 0, 0, 0x014F, 0, 0, {}},
        {"flicker 8 fails", BackEnd::A, 0, 0x0707, 0, 8, 0, 0x014F, 0, 0, {}},
        {"flicker maximum class 0 outside level 5", BackEnd::A, 0, 0x0707, 2, 0, 0, 0x004F, 0xFF, 1, {}},
        {"sharpness 0x5A enabled",
         BackEnd::A,
         0,
         0x0807,
         0,
         0x5A,
         0x100,
         0x004F,
         0,
         0,
         {{File::Sr, 0x73, 0xFF, 0x5A}, {File::Sr, 0x72, 0x02, 0x02}}},
        {"sharpness maximum", BackEnd::A, 0, 0x0807, 2, 0, 0, 0x004F, 0xFF, 255, {}},
        {"picture word enabled",
         BackEnd::A,
         0,
         0x0907,
         0,
         0x33221130,
         0x100,
         0x004F,
         0,
         0,
         {{File::Sr, 0x74, 0xFF, 0x30}, {File::Sr, 0x77, 0xFF, 0x33}, {File::Sr, 0x72, 0x0C, 0x08}}},
        {"picture word CL 64 fails", BackEnd::A, 0, 0x0907, 0, 0x40, 0, 0x014F, 0, 0, {}},
        {"picture word maximum fails", BackEnd::A, 0, 0x0907, 2, 0, 0, 0x014F, 0, 0, {}},
        {"overscan CL 3 on class 4 fails", BackEnd::A, 4, 0x0A07, 0, 0x0003, 0, 0x014F, 0, 0, {}},
        {"overscan CL 2 CH 6 on class 4",
         BackEnd::A,
         4,
         0x0A07,
         0,
         0x0602,
         0,
         0x004F,
         0,
         0,
         {{File::Sr, 0xA8, 0x08, 0x00}, {File::Sr, 0x7D, 0x0F, 7}}},
        {"overscan maximum class 4", BackEnd::A, 4, 0x0A07, 2, 0, 0, 0x004F, 0xFFFF, 0x0703, {}},
        {"overscan on class 7 fails", BackEnd::A, 7, 0x0A07, 0, 0, 0, 0x014F, 0, 0, {}},
        {"overscan high ECX bits fail", BackEnd::A, 0, 0x0A07, 0, 0x10102, 0, 0x014F, 0, 0, {}},
        {"overscan maximum B class 1", BackEnd::B, 1, 0x0A07, 2, 0, 0, 0x004F, 0xFFFF, 0x0606, {}},
        {"overscan maximum B class 2", BackEnd::B, 2, 0x0A07, 2, 0, 0, 0x004F, 0xFFFF, 0x0601, {}},
        {"overscan B class 4 set succeeds without action", BackEnd::B, 4, 0x0A07, 0, 0x0606, 0, 0x004F, 0, 0, {}},
        {"DL 4 fails", BackEnd::A, 0, 0x0307, 4, 1, 0, 0x014F, 0, 0, {}},
        {"luma and chroma on, class 3",
         BackEnd::A,
         3,
         0x0C07,
         9,
         3,
         0,
         0x004F,
         0,
         0,
         {{File::Sr, 0xEB, 0x08, 0x00}, {File::Sr, 0x9D, 0x18, 0x10}}},
        {"luma and chroma off",
         BackEnd::A,
         3,
         0x0C07,
         0,
         0,
         0,
         0x004F,
         0,
         0,
         {{File::Sr, 0xEB, 0x08, 0x08}, {File::Sr, 0x9D, 0x18, 0x00}}},
        {"chroma on class 5: level 21", BackEnd::A, 5, 0x0C07, 0, 2, 0, 0x004F, 0, 0, {{File::Sr, 0x9D, 0x18, 0x18}}},
        {"chroma on class 0, index 5: level 13",
         BackEnd::A,
         0x23,
         0x0C07,
         0,
         2,
         0,
         0x004F,
         0,
         0,
         {{File::Sr, 0x9D, 0x18, 0x08}}},
    };
    // Start runs again for each row, so rows don't see each other's state and can be reordered or
    // added freely.
    for (const ControlCase& c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.backEnd, c.code);
        // The answers 159 and -37 checked below belong to saturation 16, while the class starts
        // with another value. The state byte is set directly, so no register is written before the
        // call.
        if (c.sub == 0x0507) {
            ctx->TvState[CBIOS_TV_SATURATION] = 16;
        }
        // This setup is tied to the start of the case's name; renaming that row without changing
        // this string would drop the overscan index it needs.
        if (std::string(c.name).find("chroma on class 0") == 0) {
            ctx->TvState[CBIOS_TV_OVERSCAN] = 0x05; // index 5 (bit 7 clear: bits 0-2)
        }
        // Taken after the two adjustments above, so a difference found later can come from the
        // call alone.
        const std::vector<UCHAR> before = State();
        const CBIOS_REG_PACKET p = Call(c.sub, c.dl, c.ecx, c.edx);
        EXPECT_EQ(p.Eax & 0xFFFF, c.ax);
        EXPECT_EQ(p.Ecx & c.ecxMask, c.ecxOut);
        for (const Expect& e : c.regs) {
            EXPECT_EQ(model.Get(e.file, e.index) & e.mask, e.value) << std::hex << int(e.index);
        }
        // Hue and saturation feed the same registers: saturation 16 with hue 16 gives SR83 159 and
        // SR86 0xDB in the saturation case, and 0xDB read as a signed byte is the -37 expected
        // here.
        if (c.sub == 0x0507 && c.ax == 0x004F) {
            EXPECT_EQ(Sr(0x83), 159);
            EXPECT_EQ(static_cast<int8_t>(Sr(0x86)), -37);
            EXPECT_EQ(Sr(0x8E) & 0x40, 0x40); // the sign bit of SR86
        }
        // A refused request must have no partial effect: the range check has to come before the
        // first change to TvState or to a register.
        if (c.ax == 0x014F) {
            EXPECT_EQ(State(), before);
            EXPECT_EQ(RegisterWrites(), 0u);
        }
        // The frame: SR26 = 0x40 while the control runs, the entry value afterwards.
        EXPECT_EQ(Sr(0x26), kSr26Entry);
    }
}

// DL 0 to 4 and the three codes mix accepted and refused requests, and CL 0xFF is out of range for
// several of the sets. An early return that skips the restore would therefore show up here.
TEST_F(CbiosTvTest, EveryControlRestoresSr26OnEveryPath) {
    for (USHORT sub : {0x0307, 0x0407, 0x0507, 0x0607, 0x0707, 0x0807, 0x0907, 0x0A07, 0x0C07}) {
        for (ULONG dl = 0; dl <= 4; ++dl) {
            for (ULONG code : {0u, 4u, 7u}) {
                SCOPED_TRACE(testing::Message() << std::hex << sub << " DL " << dl << " code " << code);
                Start(BackEnd::A, code);
                (void)Call(sub, dl, 0xFF, 0x100);
                EXPECT_EQ(Sr(0x26), kSr26Entry);
                const auto writes = model.WritesTo(File::Sr, 0x26);
                // Exactly two writes are allowed, the selection and the restore. The check must be
                // fatal, since the next line indexes the vector.
                ASSERT_EQ(writes.size(), 2u);
                EXPECT_EQ(writes[0], 0x40);
            }
        }
    }
}

// The CL passed in differs from each expected answer, which proves that the default replaces the
// caller's value instead of echoing it.
TEST_F(CbiosTvTest, DefaultsFollowTheClass) {
    struct Case {
        ULONG code;
        UCHAR contrast, saturation, brightness, black, blank;
    };
    const Case cases[] = {{0, 9, 19, 0, 0xDB, 0x00}, {1, 10, 21, 5, 0xE5, 0x1B}, {2, 10, 21, 5, 0xE5, 0x1B},
                          {4, 9, 19, 0, 0xDB, 0x00}, {7, 8, 16, 0, 0x00, 0x00},  {0x21, 10, 21, 5, 0xE5, 0x1B}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Start(BackEnd::A, c.code);
        EXPECT_EQ(Call(0x0307, 3, 0x1F).Ecx & 0xFF, c.contrast);
        // ECX reports the contrast without the offset of 8 that the state byte carries: class 0
        // answers 9 and stores 17.
        EXPECT_EQ(ctx->TvState[CBIOS_TV_CONTRAST], c.contrast + 8);
        EXPECT_EQ(Call(0x0407, 3, 0x1F).Ecx & 0xFF, c.saturation);
        EXPECT_EQ(Call(0x0507, 3, 0x1F).Ecx & 0xFF, 16u);
        EXPECT_EQ(Call(0x0607, 3, 0x3F).Ecx & 0xFF, c.brightness);
        // SR79 and SR7A are read once all four defaults have run, so the expected levels go with
        // the class's default contrast and brightness, not with the initial picture.
        EXPECT_EQ(Sr(0x79), c.black);
        EXPECT_EQ(Sr(0x7A), c.blank);
    }
    // Codes above 10 keep the caller's CL for contrast, saturation and brightness; hue still defaults to 16.
    Start(BackEnd::A, 16);
    EXPECT_EQ(Call(0x0307, 3, 0x07).Ecx & 0xFF, 7u);
    EXPECT_EQ(Call(0x0407, 3, 0x05).Ecx & 0xFF, 5u);
    EXPECT_EQ(Call(0x0507, 3, 0x05).Ecx & 0xFF, 16u);
    EXPECT_EQ(Call(0x0607, 3, 0x21).Ecx & 0xFF, 0x21u);
    EXPECT_EQ(Sr(0x79), 0);
    // Flicker: CX OR the class's level, enabled; overscan: the default byte as a get reports it.
    Start(BackEnd::A, 2);
    CBIOS_REG_PACKET p = Call(0x0707, 3, 0);
    // 0x14 is the enable bit 0x10 with level 4 for class 2; CX was 0 and adds nothing.
    EXPECT_EQ(ctx->TvState[CBIOS_TV_FLICKER], 0x14);
    EXPECT_EQ(p.Edx & 0x100, 0x100u);
    p = Call(0x0A07, 3, 0);
    EXPECT_EQ(p.Ecx, 0x0405u); // 0x25: vertical 4, horizontal 5
    EXPECT_EQ(ctx->TvState[CBIOS_TV_OVERSCAN], 0x25);
    // Picture word: ECX 0, EDX 3, SR72 bits 2-3 = 01.
    p = Call(0x0907, 3, 0x12345678);
    // The nonzero ECX passed in shows that the control clears it. EDX 3 is the DL of the request
    // with the enable bit clear.
    EXPECT_EQ(p.Ecx, 0u);
    EXPECT_EQ(p.Edx, 3u);
    EXPECT_EQ(Sr(0x72) & 0x0C, 0x04);
}

// The flicker get on its own: EDX bit 8 follows the stored enable bit (and nothing else of EDX changes), CL the
// level bits 0-2 only at the overscan's vertical level 5; the bytes of ECX above CL stay.
TEST(CbiosGetTvFlicker, EnableBitAndLevelByVerticalLevel) {
    struct Case {
        UCHAR flicker, overscan;
        ULONG edxBit8, cl;
    };
    // The overscan byte keeps the vertical level in bits 3-5: 0x28 is 5 << 3, 0x20 is 4 << 3, 0x30
    // is 6 << 3, and 0xA8 is 0x28 with bit 7 added. In the flicker byte bit 4 is the enable and
    // bits 0-2 are the reported level, so 0x1F gives 7.
    const Case cases[] = {
        {0x15, 0x28, 0x100, 5}, // enabled, level 5, vertical level 5
        {0x05, 0x28, 0x000, 5}, // not enabled
        {0x1F, 0x2F, 0x100, 7}, // level bit 3 is not reported
        {0x16, 0x20, 0x100, 0}, // vertical level 4: no level
        {0x06, 0x30, 0x000, 0}, // vertical level 6
        {0x00, 0xA8, 0x000, 0}, // overscan enabled bit 7 does not matter; level 0
    };
    // The function is called directly, without the dispatcher or a register model; value
    // initialisation gives the context a known start, and the loop sets the two state bytes under
    // test.
    auto context = std::make_unique<CBIOS_CONTEXT>();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.flicker) << " " << int(c.overscan));
        context->TvState[CBIOS_TV_FLICKER] = c.flicker;
        context->TvState[CBIOS_TV_OVERSCAN] = c.overscan;
        // CL starts at 0xFF so that a level left unwritten can't pass for 0, and the marked upper
        // bytes reveal an overwrite that is too wide.
        CBIOS_REG_PACKET p{0x4F14, 0x0707, 0xABCD12FF, 0x5A5A00FF, 0, 0, 0};
        p.Edx = (c.edxBit8 ? 0u : 0x100u) | 0x5A5A00FFu; // the bit starts opposite to its answer
        CbiosGetTvFlicker(context.get(), &p);
        EXPECT_EQ(p.Edx & 0x100, c.edxBit8);
        EXPECT_EQ(p.Edx & ~0x100u, 0x5A5A00FFu);
        EXPECT_EQ(p.Ecx, 0xABCD1200u | c.cl);
    }
    // Null arguments have to be tolerated; returning from the call is the whole check.
    CbiosGetTvFlicker(nullptr, nullptr);
}

// ESI holds the width in its high half and the height in its low half. In the first four rows the
// CRC0 result is 0x11 with ECX bits 2-3 merged in: 2 << 2 gives 0x19. In the rows with 0x400 set
// it is the low byte of ECX with bit 0 set, so 0x40 gives 0x41.
TEST_F(CbiosTvTest, OutputTypeSetsTheStandardCode) {
    struct Case {
        ULONG ecx, esi, code, crc0;
    };
    const Case cases[] = {
        {2 << 2, 720u << 16 | 540, 0x21, 0x19},
        {0 << 2, 720u << 16 | 576, 0x23, 0x11},
        {1 << 2, 1024u << 16 | 768, 4, 0x15},
        {3 << 2, 640u << 16 | 480, 1, 0x1D},
        {0x400 | 0x00, 0, 7, 0x01},
        {0x400 | 0x40, 0, 16, 0x41},
        {0x400 | 0x30, 0, 8, 0x31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Start(BackEnd::A, 0);
        model.Set(File::Sr, 0x26, 0x40); // CRC0 of the first display controller
        const CBIOS_REG_PACKET p = Call(0x0007, c.ecx & 0xFF, c.ecx, 0, c.esi);
        EXPECT_EQ(p.Eax, 0x004Fu);
        EXPECT_EQ(CbiosGetTvStandardCode(ctx.get()), c.code);
        EXPECT_EQ(model.Get(File::Cr, 0xC0), c.crc0);
        // Subfunction 0x0107 reads back the CRC0 value that the call before it wrote.
        EXPECT_EQ(Call(0x0107, 0, 0).Ecx, c.crc0);
    }
    // This relies on the last row of the loop, which left standard code 8 in the context; a row
    // added after it would change the answer.
    EXPECT_EQ(CbiosGetTvStandard(ctx.get()), 8u);
    CbiosSetTvStandardCode(ctx.get(), 0x21);
    // The standard is coarser than the code: 0x21 is reported as 2.
    EXPECT_EQ(CbiosGetTvStandard(ctx.get()), 2u);
    EXPECT_EQ(Call(0x0207, 0, 0).Ecx, 0xF007u);
    // Back-end B clears CRC0 bits 0-3.
    Start(BackEnd::B, 0);
    model.Set(File::Sr, 0x26, 0x40);
    (void)Call(0x0007, 0, 2 << 2, 0, 800u << 16 | 600);
    // The old 0x11 loses bits 0-3 and becomes 0x10, then 2 << 2 is merged in, giving 0x18.
    EXPECT_EQ(model.Get(File::Cr, 0xC0), 0x18);
    EXPECT_EQ(CbiosGetTvStandardCode(ctx.get()), 2u);
}

// EDX is a cursor: each call returns one mode in ECX and the next position in EDX. The end is ECX
// 0xFFFF with EDX back at 0, so a caller that ignores the end marker would start the list again.
TEST_F(CbiosTvTest, ModeListsAndCursorEnds) {
    Start(BackEnd::A, 0);
    std::vector<ULONG> list;
    ULONG cursor = 0;
    // Six modes and the end marker take seven calls; the bound of 10 stops the loop if the marker
    // doesn't come.
    for (int i = 0; i < 10; ++i) {
        CBIOS_REG_PACKET p{};
        // ECX is the list number going in and the mode coming out, so the packet is rebuilt for
        // each step and just the cursor is carried over.
        p.Eax = CBIOS_FN_OEM, p.Ebx = 0x8207, p.Ecx = 2, p.Edx = cursor;
        CbiosCallInt10(ctx.get(), &p);
        EXPECT_EQ(p.Eax, 0x004Fu);
        list.push_back(p.Ecx);
        cursor = p.Edx;
        if (p.Ecx == 0xFFFF) {
            EXPECT_EQ(cursor, 0u);
            break;
        }
    }
    EXPECT_EQ(list, (std::vector<ULONG>{0x1A0, 0x1A1, 0x1A2, 0x1A6, 0x1A7, 0x1A8, 0xFFFF}));
    CBIOS_REG_PACKET p{};
    p.Eax = CBIOS_FN_OEM, p.Ebx = 0x8207, p.Ecx = 2, p.Edx = 5;
    CbiosCallInt10(ctx.get(), &p);
    // Positions count from 0: cursor 5 is the sixth and last mode, and the returned 6 is the
    // position of the end marker.
    EXPECT_EQ(p.Ecx, 0x1A8u);
    EXPECT_EQ(p.Edx, 6u);
    // A cursor at or past the end marker, and lists without modes, read the end.
    for (ULONG cl : {1u, 2u, 0u, 3u, 9u}) {
        for (ULONG edx : {6u, 7u, 0xFFFFFFFFu}) {
            p = CBIOS_REG_PACKET{};
            p.Eax = CBIOS_FN_OEM, p.Ebx = 0x8207, p.Ecx = cl, p.Edx = edx;
            CbiosCallInt10(ctx.get(), &p);
            EXPECT_EQ(p.Ecx, 0xFFFFu);
            EXPECT_EQ(p.Edx, 0u);
        }
    }
    p = CBIOS_REG_PACKET{};
    p.Eax = CBIOS_FN_OEM, p.Ebx = 0x8207, p.Ecx = 1, p.Edx = 0;
    CbiosCallInt10(ctx.get(), &p);
    EXPECT_EQ(p.Ecx, 0x1A3u);
}

TEST_F(CbiosTvTest, OverscanSetStoresLevelsAndRestartsTheEncoder) {
    Start(BackEnd::A, 1);
    // Set after Start, because Start fills the CR file with 0x11 and would overwrite it.
    model.Set(File::Cr, 0x6B, 0x04); // TV in the device word
    model.ClearLog();
    const CBIOS_REG_PACKET p = Call(0x0A07, 0, 0x0302, 0x100);
    EXPECT_EQ(p.Eax, 0x004Fu);
    // Enable in bit 7, vertical 3 in bits 3-5 and horizontal 2 in bits 0-2: 0x80 + 0x18 + 0x02 =
    // 0x9A.
    EXPECT_EQ(ctx->TvState[CBIOS_TV_OVERSCAN], 0x80 | 3 << 3 | 2);
    EXPECT_EQ(Sr(0x70) & 0x02, 0x02);
    EXPECT_EQ(Sr(0x7D) & 0x07, 3);
    // The horizontal width: 640 - 20 x (6 - 2 - 1) = 580, scale 580 x 0x8000 / 640.
    const ULONG scale = 580u * 0x8000 / 640;
    EXPECT_EQ(Sr(0xDF), scale & 0xFF);
    EXPECT_EQ(Sr(0xDE), (scale >> 8) & 0x7F);
    EXPECT_EQ(Sr(0x74), 580 & 0xFF);
    EXPECT_EQ((Sr(0x71) >> 4) & 7, 580 >> 8);
    // The taps of vertical level 3 (flicker level 3 is on) and the coefficients of the on row.
    const CBIOS_TV_TABLES& t = CbiosTvTables();
    EXPECT_EQ(Sr(0x78), t.TapsOn[1][3][0]);
    EXPECT_EQ(Sr(0x90), t.TapsOn[1][3][3]);
    EXPECT_EQ(Sr(0xB0), t.CoefOn[3][0]);
    EXPECT_EQ(Sr(0xBA), t.CoefOn[3][10]);
    // CR3D bit 0 low, then high.
    const auto cr3d = model.WritesTo(File::Cr, 0x3D);
    // Fatal, because both entries are indexed next. The low and then high level is the restart
    // pulse, so the order of the two writes matters.
    ASSERT_EQ(cr3d.size(), 2u);
    EXPECT_EQ(cr3d[0] & 1, 0);
    EXPECT_EQ(cr3d[1] & 1, 1);
    // Get reports what was set.
    const CBIOS_REG_PACKET get = Call(0x0A07, 1, 0, 0);
    EXPECT_EQ(get.Ecx, 0x0302u);
    EXPECT_EQ(get.Edx & 0x100, 0x100u);
}

TEST_F(CbiosTvTest, ScalingOfClassesAboveTwoUsesTheContractionRow) {
    Start(BackEnd::A, 3); // limits 7 and 7
    // Enabled with level 0. The enable bit is what selects the ScaleCoefOn rows checked below.
    ctx->TvState[CBIOS_TV_FLICKER] = 0x10;
    (void)Call(0x0A07, 0, 0x0402, 0); // vertical 4: contraction 7 - 4 - 1 = 2
    const CBIOS_TV_TABLES& t = CbiosTvTables();
    // In these tables the first index 0 stands for class 3, and the second is the contraction,
    // here 2.
    EXPECT_EQ(Sr(0x7D) & 0x0F, t.ScaleLevel[0][2] & 0x0F);
    EXPECT_EQ(Sr(0x71) & 0x0F, 1);
    // The ratio is cut to 9 bits: the low eight go to SR90 and the ninth to SR92 bit 0.
    const ULONG ratio = (t.ScalePair[0][2][0] * 300u / t.ScalePair[0][2][1]) & 0x1FF;
    EXPECT_EQ(Sr(0x90), ratio & 0xFF);
    EXPECT_EQ(Sr(0x92) & 1, ratio >> 8);
    // The second half of the row went to bank 1 last; enabled filter ends on bank 0.
    EXPECT_EQ(Sr(0xB0), t.ScaleCoefOn[0][2][11]);
    EXPECT_EQ(Sr(0xA8) & 0x08, 0);
    // Vertical 6: contraction 0, the class's own level 6 and bank 1 cleared.
    (void)Call(0x0A07, 0, 0x0602, 0);
    EXPECT_EQ(Sr(0x7D) & 0x0F, 6);
    // 7 - 6 - 1 = 0 means no scaling, so coefficients left by the previous call must not survive.
    EXPECT_EQ(Sr(0xB0), 0);
}

TEST_F(CbiosTvTest, BackEndBOverscanRunsItsThreeStepsInOrder) {
    Start(BackEnd::B, 0);
    // Makes the line length in SR91 and SR92 read as something other than 720, since at 720 the
    // third step is skipped.
    model.Set(File::Sr, 0x91, 0x00);
    model.ClearLog();
    const CBIOS_REG_PACKET p = Call(0x0A07, 0, 0x0203, 0x100); // enabled: index = vertical level 2
    EXPECT_EQ(p.Eax, 0x004Fu);
    const CBIOS_TV_TABLES& t = CbiosTvTables();
    EXPECT_EQ(Sr(0x0E), t.TimingB[0][2][0]);
    EXPECT_EQ(Sr(0x0F), t.TimingB[0][2][1]);
    EXPECT_EQ(Sr(0xE0), t.TapsB[0][2][0]);
    EXPECT_EQ(Sr(0xEF), t.TapsB[0][2][15]);
    EXPECT_EQ(model.Get(File::Cr, 0xE0), t.TimingRowB[0][2][0]);
    EXPECT_EQ(Sr(0x7B), t.TimingRowB[0][2][12]);
    // Order: the clock (SR0E), its latch (SR15 bit 5 set then cleared), the taps (SRE0), the timing row (SR7B).
    size_t sr0e = 0, latchSet = 0, latchClear = 0, sre0 = 0, sr7b = 0;
    for (size_t i = 0; i < model.Events().size(); ++i) {
        const auto& e = model.Events()[i];
        if (e.reg != Reg::SrData || e.dir != Dir::Write || e.file != File::Sr) {
            continue;
        }
        // The !sr0e test keeps the first match; later writes to the same register don't move the
        // recorded position.
        if (e.index == 0x0E && !sr0e)
            sr0e = i + 1;
        if (e.index == 0x15 && (e.value & 0x20) && !latchSet)
            latchSet = i + 1;
        // A clear counts once the set has been seen, so an earlier SR15 write with bit 5 low isn't
        // mistaken for the end of the latch pulse.
        if (e.index == 0x15 && !(e.value & 0x20) && latchSet && !latchClear)
            latchClear = i + 1;
        if (e.index == 0xE0 && !sre0)
            sre0 = i + 1;
        if (e.index == 0x7B && !sr7b)
            sr7b = i + 1;
    }
    // With sr0e nonzero, the strictly rising chain also proves that the other four writes took
    // place.
    EXPECT_TRUE(sr0e && sr0e < latchSet && latchSet < latchClear && latchClear < sre0 && sre0 < sr7b);
    // CRF2 bit 7 was written inside the CR bank that SR2A = 0x08 selects, and SR2A went back.
    EXPECT_EQ(model.Get(File::CrBank7, 0xF2) & 0x80, (t.TimingB[0][2][3] & 1) << 7);
    EXPECT_EQ(Sr(0x2A) & 0x08, 0);

    // A line length that already reads 720 skips the timing row.
    Start(BackEnd::B, 0);
    // 720 is 0x2D0: SR91 gets the low byte 0xD0, and the upper bits, 2, go to SR92 bits 1-2 as
    // 0x04.
    model.Set(File::Sr, 0x91, 720 & 0xFF);
    model.Set(File::Sr, 0x92, ((720 >> 8) & 3) << 1);
    model.ClearLog();
    (void)Call(0x0A07, 0, 0x0203, 0x100);
    EXPECT_TRUE(model.WritesTo(File::Sr, 0x7B).empty());
    // The taps must still be written; the skip covers the timing row, not the whole overscan set.
    EXPECT_FALSE(model.WritesTo(File::Sr, 0xE0).empty());
}

// The initial picture isn't the set of DL 3 defaults. Class 4 starts with saturation 21 where its
// default is 19, and class 2 starts with brightness 1 where its default is 5. Class 9 has no
// overscan, so its default byte and both limits are 0.
TEST_F(CbiosTvTest, InitialPictureAndLimitsPerClass) {
    struct Case {
        ULONG code;
        UCHAR contrast, saturation, brightness, flicker, overscan, v, h;
    };
    const Case cases[] = {{0, 17, 19, 0, 0x13, 0x1C, 6, 6},
                          {2, 18, 21, 1, 0x14, 0x25, 6, 6},
                          {4, 17, 21, 0, 0x10, 0x16, 7, 3},
                          {9, 17, 16, 0, 0, 0, 0, 0},
                          {0x24, 17, 19, 0, 0x13, 0x1C, 6, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Start(BackEnd::A, c.code);
        EXPECT_EQ(ctx->TvState[CBIOS_TV_HUE], 16);
        EXPECT_EQ(ctx->TvState[CBIOS_TV_CONTRAST], c.contrast);
        EXPECT_EQ(ctx->TvState[CBIOS_TV_SATURATION], c.saturation);
        EXPECT_EQ(ctx->TvState[CBIOS_TV_BRIGHTNESS], c.brightness);
        EXPECT_EQ(ctx->TvState[CBIOS_TV_FLICKER], c.flicker);
        EXPECT_EQ(ctx->TvState[CBIOS_TV_OVERSCAN], c.overscan);
        UCHAR d = 0, v = 0, h = 0;
        CbiosGetTvOverscanLimits(ctx.get(), &d, &v, &h);
        // The default reported with the limits has to equal the overscan byte that the initial
        // picture stored.
        EXPECT_EQ(d, c.overscan);
        EXPECT_EQ(v, c.v);
        EXPECT_EQ(h, c.h);
    }
    // Coefficients are held to the range of a signed 9-bit number, -256 to 255, with both ends
    // included.
    EXPECT_EQ(CbiosClampTvCoef(-300), -256);
    EXPECT_EQ(CbiosClampTvCoef(256), 255);
    EXPECT_EQ(CbiosClampTvCoef(-256), -256);
    // Hue 16 is the neutral middle: the cosine term is 0 there and -255 at hue 0.
    EXPECT_EQ(CbiosTvHueCos(0), -255);
    EXPECT_EQ(CbiosTvHueCos(16), 0);
    EXPECT_EQ(CbiosTvHueSin(32), 0);
}

// ECX 1 asks for luma alone. The 14 entries of the class's row are split: 0-6 go to the plain CR
// file and 7-13 to the CR bank behind SR2A, where entry 7 lands at 0xFF and entry 13 at 0xF4.
TEST_F(CbiosTvTest, LumaFilterWritesItsRowInsideTheBankBracket) {
    Start(BackEnd::A, 2);
    model.ClearLog();
    (void)Call(0x0C07, 0, 1);
    const CBIOS_TV_TABLES& t = CbiosTvTables();
    EXPECT_EQ(model.Get(File::Cr, 0xD5), t.Luma[2][0]);
    EXPECT_EQ(model.Get(File::Cr, 0xDF), t.Luma[2][6]);
    EXPECT_EQ(model.Get(File::CrBank7, 0xFF), t.Luma[2][7]);
    EXPECT_EQ(model.Get(File::CrBank7, 0xF4), t.Luma[2][13]);
    // 0x08 opens the bank and 0x00 is the value SR2A held before. A missing close would send later
    // CR writes to the wrong bank.
    EXPECT_EQ(model.WritesTo(File::Sr, 0x2A), (std::vector<uint8_t>{0x08, 0x00}));
    // Classes above 5 clear SREB bit 3 and write no coefficients.
    Start(BackEnd::A, 7);
    (void)Call(0x0C07, 0, 1);
    EXPECT_EQ(Sr(0xEB) & 0x08, 0);
    // Start cleared the log, so an empty list means that this call wrote nothing to CRD5, the
    // first register of the row.
    EXPECT_TRUE(model.WritesTo(File::Cr, 0xD5).empty());
}

} // namespace
} // namespace cbios_test
