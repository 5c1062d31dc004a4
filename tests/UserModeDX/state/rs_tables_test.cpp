// The two render-state handler tables against a transcription kept in the shape the tables are described in
// (handler rows, then the lists of no-op rows by class, then the software table's differences on top), the
// slot grouping the dirty groups will build from them, and the choice and patching of a context's copy.
#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/render_state_ids.h"
#include "UserModeDX/state/state_services.h"
#include "state_fixture.h"

namespace {

using orx_test::StateTest;
using Ids = std::vector<uint32_t>;
using Table = std::array<RS_HANDLER_ENTRY, RS_ID_COUNT>;

// Both ends are included, so Span(83, 86) gives 83, 84, 85, 86. A first above last gives an empty
// list.
Ids Span(uint32_t first, uint32_t last) {
    Ids ids;
    for (uint32_t i = first; i <= last; ++i)
        ids.push_back(i);
    return ids;
}
// Concatenates in argument order without sorting or dropping repeats, so callers that compare the
// result with an ascending list must write it that way or pass it through Sorted. In the brace
// lists below, {70, 106} means those two ids and nothing between them; a range has to be written
// with Span.
Ids Join(std::initializer_list<Ids> parts) {
    Ids ids;
    for (const Ids& p : parts)
        ids.insert(ids.end(), p.begin(), p.end());
    return ids;
}

// One handler row: the hardware table's handler, the software table's (null: the row is hardware only, and the
// software differences below say what replaces it), the class and the ids.
struct HandlerRow {
    // Goes into the hardware table. It also fills the software table while that one is being built
    // if the row's software handler is null.
    RS_HANDLER hardware;
    RS_HANDLER software;
    // Holds for each id of the row and for both tables at first. An id whose class differs in the
    // software table gets its new class from the overrides at the end of TranscribedTable.
    uint32_t cls;
    Ids ids;
};

// The list is built on the first call and shared by later ones. Row order carries no meaning,
// because TranscribedTable places entries by id; what matters is that an id occurs once across
// these rows and the no-op lists.
const std::vector<HandlerRow>& HandlerRows() {
    // Handlers such as IgnoreStateId0 and IgnoreLinePattern belong here and not in the no-op
    // lists. They are functions distinct from IgnoreRenderState, so their ids do take a slot of
    // their own.
    static const std::vector<HandlerRow> rows = {
        {IgnoreStateId0, IgnoreStateId0, 0, {0}},
        {ApplyRenderTargets, ApplyRenderTargets, 0, {1}},
        {ApplyDepthState, ApplyDepthState, 1, {2, 3, 7, 13}},
        {ApplyFillMode, ApplyFillMode, 0, {4}},
        {ApplyShadeMode, ApplyShadeMode, 0, {5}},
        {IgnoreLinePattern, IgnoreLinePattern, 0, {6}},
        {ApplyAlphaTestEnable, ApplyAlphaTestEnable, 0, {8}},
        {ApplyLastPixel, ApplyLastPixel, 0, {9}},
        {ApplyBlendState, ApplyBlendState, 2, Join({{10, 11, 71}, Span(83, 86), {182}})},
        {ApplyCullMode, ApplyCullMode, 0, {12, 171}},
        {ApplyAlphaRef, ApplyAlphaRef, 0, {14}},
        {ApplyAlphaFunc, ApplyAlphaFunc, 0, {15}},
        {ApplyDitherEnable, ApplyDitherEnable, 1, {16}},
        {ApplyAlphaBlendEnable, nullptr, 0, {17}},
        {ApplyFogState, ApplyFogStateSwTnl, 1, {18, 21, 31, 46}},
        {ApplySpecularEnable, ApplySpecularEnableSwTnl, 0, {19}},
        {ApplyFogColor, ApplyFogColor, 0, {20}},
        {ApplyFogRange, ApplyFogRangeSwTnl, 2, Span(23, 25)},
        {IgnoreStateId26, IgnoreStateId26, 0, {26}},
        {ApplyEdgeAntialias, ApplyEdgeAntialias, 0, {27}},
        {ApplyStateId28, ApplyStateId28, 1, {28}},
        {ApplyDepthBias, ApplyDepthBias, 1, {29, 30}},
        {ApplyStencilState, ApplyStencilState, 2, Join({Span(32, 40), Span(76, 80)})},
        {ApplyPixelConstant4, ApplyPixelConstant4, 0, {41}},
        {ApplyTextureWrap, ApplyTextureWrap, 0, {42}},
        {ApplyClippingEnable, ApplyClippingEnable, 2, {43}},
        {ApplyStateId44, IgnoreStateIdSwTnl, 1, {44}},
        {ApplyUserClipPlanes, ApplyUserClipPlanes, 2, {57, 58}},
        {ApplyPointSize, ApplyPointSize, 0, Span(59, 61)},
        {ApplyPointSpriteEnable, ApplyPointSpriteEnable, 1, {62}},
        {ApplyColorWriteEnable, ApplyColorWriteEnable, 1, {69}},
        {ApplyViewportAndScissor, ApplyViewportAndScissor, 1, {72, 73, 140}},
        {ApplySlopeScaleDepthBias, ApplySlopeScaleDepthBias, 0, {74}},
        {ApplyAntialiasedLine, ApplyAntialiasedLine, 1, {75}},
        {ApplyBlendFactor, ApplyBlendFactor, 0, {81}},
        {ApplySrgbWrite, ApplySrgbWrite, 0, {82}},
        {ApplyTextureBinding, ApplyTextureBinding, 0, {87}},
        {ApplyTextureStageOps, ApplyTextureStageOps, 0, Join({Span(88, 93), Span(114, 116)})},
        {ApplyBumpEnvMatrix, ApplyBumpEnvMatrix, 0, Span(94, 97)},
        {ApplyTexCoordIndex, ApplyTexCoordIndexSwTnl, 1, {98}},
        {IgnoreTextureAddressAll, IgnoreTextureAddressAll, 0, {99}},
        {ApplyAddressU, ApplyAddressU, 1, {100}},
        {ApplyAddressV, ApplyAddressV, 1, {101}},
        {ApplyBorderColor, ApplyBorderColor, 0, {102}},
        {ApplyTextureFilter, ApplyTextureFilter, 1, {103, 104, 105, 109}},
        {ApplyMipLodBias, ApplyMipLodBias, 2, {107}},
        {ApplyMaxMipLevel, ApplyMaxMipLevel, 2, {108}},
        {ApplyBumpEnvLuminance, ApplyBumpEnvLuminance, 0, {110, 111}},
        {ApplyTextureTransformFlags, ApplyTextureTransformFlagsSwTnl, 1, {112}},
        {ApplyAddressW, ApplyAddressW, 1, {113}},
        {ApplyStageConstantColor, ApplyStageConstantColor, 0, {117}},
        {ApplySrgbTexture, ApplySrgbTexture, 0, {118}},
        {IgnoreElementIndex, IgnoreElementIndex, 0, {119}},
        {ApplyTextureCoordScale, ApplyTextureCoordScale, 0, {130, 131}},
        {ApplyTextureScaleFlags, ApplyTextureScaleFlags, 0, {132}},
        {ApplyStageConstantVector, ApplyStageConstantVector, 0, {133}},
        {ApplyStageConstantPairs, ApplyStageConstantPairs, 1, {134}},
        {ApplyStageFractionControl, nullptr, 0, Span(136, 138)},
        {ApplyWInfo, ApplyWInfo, 0, {139}},
        {ApplyDepthScaleConstants, ApplyDepthScaleConstants, 2, {141}},
        {ApplyStreamSources, ApplyStreamSources, 0, {142}},
        {ApplyVertexShaderConstRange, ApplyVertexShaderConstRange, 0, {156}},
        {IgnoreStateId160, IgnoreStateId160, 0, {160}},
        {ApplyVertexOutputState, ApplyVertexOutputStateSwTnl, 0, {162}},
        {ApplyPrimitiveType, ApplyPrimitiveType, 0, {163}},
        {IgnoreStateId164, IgnoreStateId164, 0, {164}},
        {IgnoreStateId165, IgnoreStateId165, 0, {165}},
        {IgnoreStateId168, IgnoreStateId168, 0, {168}},
        {IgnoreStateId170, IgnoreStateId170, 0, {170}},
        {IgnoreStateId174, IgnoreStateId174, 0, {174}},
        {IgnoreStateId178, IgnoreStateId178, 0, {178}},
        {IgnoreStateId179, IgnoreStateId179, 0, {179}},
        {IgnoreStateId180, IgnoreStateId180, 0, {180, 181}},
        {ApplyStateId169, ApplyStateId169, 0, {169}},
        {ApplyStateId172, ApplyStateId172, 0, {172}},
        {RefreshDepthBiasAndViewport, RefreshDepthBiasAndViewport, 0, Span(175, 177)},
        {ApplyLineWidth, ApplyLineWidth, 0, {183}},
        {ApplyStateId185, ApplyStateId185, 0, {185}},
        {ApplyStateId187, ApplyStateId187, 0, {187}},
        {ApplyStateId192, ApplyStateId192, 0, {192}},
        {ApplyUserConstant188, nullptr, 0, {188}},
        {ApplyUserConstant189, nullptr, 0, {189}},
        {ApplyUserConstant190, nullptr, 0, {190}},
        {ApplyUserConstantPair191, nullptr, 0, {191}},
        {ApplyRenderTargetRotation, ApplyRenderTargetRotation, 0, {193}},
        {ApplyStateId195, ApplyStateId195, 0, {195}},
        {ApplyDepthBounds, nullptr, 0, {196}},
        {ApplyPixelPipelineDerived, ApplyPixelPipelineDerived, 2, {200}},
        {RefreshTextureTransformAll, RefreshTextureTransformAll, 1, {201}},
        {ApplyRenderTargetCompression, ApplyRenderTargetCompression, 3, {206}},
        {ApplyRenderTargetFeature207, ApplyRenderTargetFeature207, 3, {207}},
        {ApplyPipelineFlag208, ApplyPipelineFlag208, 3, {208}},
        {ApplyPipelineFlag209, ApplyPipelineFlag209, 3, {209}},
    };
    return rows;
}

// The no-op rows of the hardware table, by class.
const Ids kIgnoredClass0 = Join({Span(64, 68),
                                 {70, 106},
                                 Span(120, 129),
                                 {135},
                                 Span(143, 146),
                                 Span(148, 155),
                                 Span(157, 159),
                                 {161, 173, 186, 197},
                                 Span(202, 205)});
// In the software table these ids split up: 22, 50 and 63 stay as they are, 45 and 147 move to
// class 0, and the others get IgnoreStateIdSwTnl.
const Ids kIgnoredClass1 = Join({{22, 45}, Span(47, 56), {63, 147, 166, 167, 184, 194}});
const Ids kIgnoredClass2 = {198, 199};
// Ids that share IgnoreStateIdSwTnl in class 1 of the software table. Id 44 comes from a handler
// row, the others from kIgnoredClass1. Id 50 is left out on purpose of the two spans, since it
// keeps IgnoreRenderState. The list must stay ascending, because it is also used as an expected
// slot group.
const Ids kSwTnlRebuild = Join({{44}, Span(47, 49), Span(51, 56), {166, 167, 184, 194}});

// A table under construction. Put overwrites without complaint, which the software overrides
// depend on; a caller that wants to catch duplicates checks set before calling it.
struct Expected {
    Table rows{};
    // Records which ids were written. The row alone could not tell, as a zeroed row has class 0,
    // which is a valid class.
    std::array<bool, RS_ID_COUNT> set{};
    void Put(uint32_t id, uint32_t cls, RS_HANDLER handler) {
        rows[id] = {cls, handler};
        set[id] = true;
    }
};

// Builds the hardware shape first, checks that it names each id exactly once, and only then lays
// the software changes on top. The checks are non-fatal, so a table is returned even when one
// fails, and the failure counts against the test that called.
Table TranscribedTable(bool software) {
    Expected t;
    for (const HandlerRow& row : HandlerRows()) {
        for (uint32_t id : row.ids) {
            EXPECT_FALSE(t.set[id]) << "id " << id << " twice in the transcription";
            // A null software handler falls back to the hardware one, so the row is provisionally
            // filled. The null rows are 17, 136 to 138, 188 to 191 and 196, and the overrides
            // below replace all of them. A new null row needs an override too, or the hardware
            // handler stays in the expected software table.
            t.Put(id, row.cls, software && row.software ? row.software : row.hardware);
        }
    }
    for (auto [cls, ids] : {std::pair{0u, &kIgnoredClass0}, {1u, &kIgnoredClass1}, {2u, &kIgnoredClass2}}) {
        for (uint32_t id : *ids) {
            EXPECT_FALSE(t.set[id]) << "id " << id << " twice in the transcription";
            t.Put(id, cls, IgnoreRenderState);
        }
    }
    // Has to run before the overrides, which could otherwise fill a gap in the transcription and
    // hide it.
    for (uint32_t id = 0; id < RS_ID_COUNT; ++id)
        EXPECT_TRUE(t.set[id]) << "id " << id << " missing from the transcription";
    if (software) {
        // Id 17 changes both class and handler: from ApplyAlphaBlendEnable in class 0 to
        // ApplyBlendState in class 2, which makes it a member of the blend group.
        t.Put(17, 2, ApplyBlendState);
        // Id 44 already has this handler and class from its row, so writing it again changes
        // nothing; the other ids were no-ops until here.
        for (uint32_t id : kSwTnlRebuild)
            t.Put(id, 1, IgnoreStateIdSwTnl);
        // Only the class changes, from 2 to 0. The id is alone in its slot in either class, so the
        // shared groups stay the same, though later class 2 slots move down: id 108 has slot 7 in
        // the hardware table and 6 in the software table.
        t.Put(107, 0, ApplyMipLodBias);
        for (uint32_t id : Join({Span(136, 138), Span(188, 191), {196}}))
            t.Put(id, 0, IgnoreRenderState);
        // Ids 45, 147 and 159 are no-ops in both tables and differ in class alone. The slot tests
        // cannot see this, since a no-op has slot 0 in whatever class; only the row comparison
        // does.
        t.Put(45, 0, IgnoreRenderState);
        t.Put(147, 0, IgnoreRenderState);
        t.Put(159, 3, IgnoreRenderState);
    }
    return t.rows;
}

// The pointer carries no length, so it must lead to RS_ID_COUNT entries. The result is a snapshot
// that later changes to the source do not reach.
Table Copy(const RS_HANDLER_ENTRY* rows) {
    Table t;
    std::copy(rows, rows + RS_ID_COUNT, t.begin());
    return t;
}

// Compares class and handler separately for each id, so a failure names the id and the half that
// differs, and one bad row does not hide the next.
void ExpectSameRows(const Table& actual, const Table& expected, const char* what) {
    for (uint32_t id = 0; id < RS_ID_COUNT; ++id) {
        EXPECT_EQ(actual[id].cls, expected[id].cls) << what << " id " << id;
        EXPECT_EQ(actual[id].handler, expected[id].handler) << what << " id " << id;
    }
}

TEST(RenderStateTables, RowsAndClassesFollowTheTranscription) {
    ExpectSameRows(Copy(kRsHandlerTableHw), TranscribedTable(false), "hardware");
    ExpectSameRows(Copy(kRsHandlerTableSw), TranscribedTable(true), "software");
    // The bound on the class matters to Slots, which visits only classes below RS_CLASS_COUNT: an
    // id with a larger class would silently keep slot 0 and look like a no-op.
    for (const RS_HANDLER_TABLE* table : {&kRsHandlerTableHw, &kRsHandlerTableSw}) {
        for (uint32_t id = 0; id < RS_ID_COUNT; ++id) {
            EXPECT_LT((*table)[id].cls, RS_CLASS_COUNT) << id;
            EXPECT_NE((*table)[id].handler, nullptr) << id;
        }
    }
}

// ---- slot groups: ids of one class naming one handler share a slot, numbered from 1 per class in id order;
// IgnoreRenderState keeps slot 0. (The dirty groups of the 3D context are built by this rule.)
std::array<uint32_t, RS_ID_COUNT> Slots(const Table& t) {
    // Zero is the starting value and stays for the ids skipped below, which is how
    // IgnoreRenderState ends up with slot 0.
    std::array<uint32_t, RS_ID_COUNT> slots{};
    // Numbering restarts for each class, so a slot number means something only together with its
    // class. In class 2 of the hardware table, 10 and 11 get slot 1, 23 to 25 slot 2, 32 to 40
    // slot 3, 43 slot 4, 57 and 58 slot 5, and then 71 returns to slot 1 because its handler was
    // met at id 10.
    for (uint32_t cls = 0; cls < RS_CLASS_COUNT; ++cls) {
        std::map<RS_HANDLER, uint32_t> given;
        uint32_t next = 1;
        for (uint32_t id = 0; id < RS_ID_COUNT; ++id) {
            if (t[id].cls != cls || t[id].handler == IgnoreRenderState)
                continue;
            // An insertion happens only for a handler not yet seen in this class; otherwise the
            // slot given earlier comes back. The counter therefore advances only when a number was
            // really used, which leaves no gaps.
            auto [it, added] = given.try_emplace(t[id].handler, next);
            if (added)
                ++next;
            slots[id] = it->second;
        }
    }
    return slots;
}

// The sets of ids that share a non-zero slot.
std::set<Ids> SharedSlots(const Table& t) {
    std::array<uint32_t, RS_ID_COUNT> slots = Slots(t);
    // Keyed by class and slot, as slot 1 of one class is unrelated to slot 1 of another. Ids are
    // appended in rising order, so the expected groups must be ascending to compare equal.
    std::map<std::pair<uint32_t, uint32_t>, Ids> groups;
    for (uint32_t id = 0; id < RS_ID_COUNT; ++id) {
        if (slots[id] != 0)
            groups[{t[id].cls, slots[id]}].push_back(id);
    }
    std::set<Ids> shared;
    for (const auto& [key, ids] : groups) {
        // A slot with a single id is left out, so these sets do not show whether such an id
        // changed its slot or class.
        if (ids.size() > 1)
            shared.insert(ids);
    }
    return shared;
}

// Returns the no-op ids of all classes in rising order, which is why the tests sort their joined
// lists before comparing.
Ids SlotZero(const Table& t) {
    std::array<uint32_t, RS_ID_COUNT> slots = Slots(t);
    Ids ids;
    for (uint32_t id = 0; id < RS_ID_COUNT; ++id) {
        if (slots[id] == 0)
            ids.push_back(id);
    }
    return ids;
}

// Takes its argument by value, so the caller's list keeps its order.
Ids Sorted(Ids ids) {
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Matches the rows of HandlerRows that hold more than one id. Adding an id to a single-id row, or
// splitting a group, has to be repeated here, with the ids of a group in ascending order.
const std::set<Ids> kHardwareShared = {
    {2, 3, 7, 13},
    Join({{10, 11, 71}, Span(83, 86), {182}}),
    {12, 171},
    {18, 21, 31, 46},
    Span(23, 25),
    {29, 30},
    Join({Span(32, 40), Span(76, 80)}),
    {57, 58},
    Span(59, 61),
    {72, 73, 140},
    Join({Span(88, 93), Span(114, 116)}),
    Span(94, 97),
    {103, 104, 105, 109},
    {110, 111},
    {130, 131},
    Span(136, 138),
    Span(175, 177),
    {180, 181},
};

// The two checks complement each other: one finds ids wrongly joined or separated, the other finds
// an id that gained or lost a real handler.
TEST(RenderStateTables, HardwareSlotGroupsAreExactlyTheSharedHandlers) {
    Table hw = Copy(kRsHandlerTableHw);
    EXPECT_EQ(SharedSlots(hw), kHardwareShared);
    EXPECT_EQ(SlotZero(hw), Sorted(Join({kIgnoredClass0, kIgnoredClass1, kIgnoredClass2})));
}

// Starts from the hardware groups and applies the differences, so a change to a group common to
// both tables is made once, in kHardwareShared.
TEST(RenderStateTables, SoftwareSlotGroupsDifferAsListed) {
    std::set<Ids> expected = kHardwareShared;
    expected.erase(Join({{10, 11, 71}, Span(83, 86), {182}}));
    // Id 17 stands between 11 and 71 because groups are compared element by element in id order.
    expected.insert(Join({{10, 11, 17, 71}, Span(83, 86), {182}}));
    // These three become IgnoreRenderState in the software table and so drop to slot 0, where the
    // list further down expects them.
    expected.erase(Span(136, 138));
    expected.insert(kSwTnlRebuild);
    Table sw = Copy(kRsHandlerTableSw);
    EXPECT_EQ(SharedSlots(sw), expected);
    Ids ignored = Join({kIgnoredClass0, kIgnoredClass1, kIgnoredClass2, Span(136, 138), Span(188, 191), {196}});
    // The joined list still holds the class 1 no-ops that the software table gives to
    // IgnoreStateIdSwTnl. That handler takes a slot, so those ids must come out. Id 44 was not in
    // the list, and looking for it does no harm.
    std::erase_if(ignored, [](uint32_t id) {
        return std::find(kSwTnlRebuild.begin(), kSwTnlRebuild.end(), id) != kSwTnlRebuild.end();
    });
    EXPECT_EQ(SlotZero(sw), Sorted(ignored));
}

// ---- choice and patching of the context's copy

struct PatchInput {
    // The defaults describe a context that gets the hardware table with no row patched, so a case
    // below names only the inputs it changes.
    uint32_t forceSoftware = 0;
    uint32_t word0L = 0, word0H = 0, word2L = 0, word2H = 0;
    uint32_t application = 0;
    uint32_t chipType = 1;
    uint32_t kind = HAL_CONTEXT_KIND_DEVICE;
    uint32_t mode = HAL_SUBMIT_THROUGH_RUNTIME;
};

struct PatchCase {
    const char* name;
    PatchInput in;
    // Chooses the table the expected copy starts from; the flags after it are independent of this
    // one and can be combined with it, as in the case for chip 11 on the software path.
    bool software;
    bool bindingCompat; // the texture binding row
    bool maxMipCompat;  // the maximum mip level row
    bool chip11Rows;    // addresses U, V, W and the border colour
    bool alternate;     // fill mode, cull mode (two ids), streams, scissor and viewport
};

// Holds the inputs of SelectRenderStateTable. They are spread over three places: the settings
// block, the HAL context and the chip type in the state context.
class RenderStateTableChoice : public StateTest {
protected:
    HAL_CONTEXT hal_{};
    std::array<uint32_t, DRIVER_SETTINGS_WORDS> settings_{};

    // Resets the HAL context and settings before filling them, so nothing carries over from one
    // case to the next. The handler table of the state context is not reset, which means a
    // selection must also get rid of the rows patched by the case before it. Settings points into
    // the fixture and is valid as long as the fixture lives.
    void Apply(const PatchInput& in) {
        hal_ = HAL_CONTEXT{};
        settings_.fill(0);
        settings_[DS_VKTDW_ForceSWTLPath] = in.forceSoftware;
        hal_.Settings = settings_.data();
        hal_.GamePatch[GAME_PATCH_0_LOW] = in.word0L;
        hal_.GamePatch[GAME_PATCH_0_HIGH] = in.word0H;
        hal_.GamePatch[GAME_PATCH_2_LOW] = in.word2L;
        hal_.GamePatch[GAME_PATCH_2_HIGH] = in.word2H;
        hal_.ApplicationId = in.application;
        hal_.Kind = in.kind;
        hal_.SubmissionMode = in.mode;
        s().state.chipType = in.chipType;
    }
};

// Starts from the shared table and replaces handlers only. Classes are left alone, so a patch that
// altered a class would fail the row comparison.
Table ExpectedCopy(const PatchCase& c) {
    Table t = Copy(c.software ? kRsHandlerTableSw : kRsHandlerTableHw);
    t[RSID_TEXTURE].handler = c.bindingCompat ? ApplyTextureBindingCompat : ApplyTextureBinding;
    t[RSID_SAMP_MAXMIPLEVEL].handler = c.maxMipCompat ? ApplyMaxMipLevelCompat : ApplyMaxMipLevel;
    if (c.chip11Rows) {
        t[RSID_SAMP_ADDRESSU].handler = ApplyAddressUChip11;
        t[RSID_SAMP_ADDRESSV].handler = ApplyAddressVChip11;
        t[RSID_SAMP_BORDERCOLOR].handler = ApplyBorderColorChip11;
        t[RSID_SAMP_ADDRESSW].handler = ApplyAddressWChip11;
    }
    if (c.alternate) {
        t[RSID_FILLMODE].handler = ApplyFillModeAlt;
        // Ids 12 and 171 share a slot and must change together. If only one were patched, the two
        // would have different handlers and Slots would split the group. The same holds for the
        // three scissor and viewport ids below.
        t[RSID_CULLMODE].handler = t[RSID_CULLMODE_AGAIN].handler = ApplyCullModeAlt;
        t[RSID_STREAM_SOURCES].handler = ApplyStreamSourcesAlt;
        t[RSID_SCISSORTESTENABLE].handler = t[RSID_SCISSOR_RECT].handler = t[RSID_VIEWPORT].handler =
            ApplyViewportAndScissorAlt;
    }
    return t;
}

// The first entry must stay the default case, because NoSettingsBlockMeansTheHardwareTable uses it
// by index. Many cases come in pairs, one that triggers a patch and one just outside the
// condition: bit 11 of word 0L counts and bit 12 does not, and application 136 needs 0x080 in word
// 2H while 0x200 has no effect. Application 258 gets the binding patch on chip 9 but not on chip
// 11.
const PatchCase kPatchCases[] = {
    {"default", {}, false, false, false, false, false},
    {"forced software path", {.forceSoftware = 1}, true, false, false, false, false},
    {"word 2L bit 0", {.word2L = 0x1}, false, true, false, false, false},
    {"word 0L bit 8", {.word0L = 0x100}, false, true, false, false, false},
    {"word 0L bit 11", {.word0L = 0x800}, false, true, false, false, false},
    {"word 0L bit 12 outside the mask", {.word0L = 0x1000}, false, false, false, false, false},
    {"word 0H bit 5", {.word0H = 0x20}, false, true, false, false, false},
    {"word 0H bit 4", {.word0H = 0x10}, false, false, false, false, false},
    {"application 258 on chip 9", {.application = 258, .chipType = 9}, false, true, false, false, false},
    {"application 258 on chip 11", {.application = 258, .chipType = 11}, false, false, false, true, false},
    {"2H 0x080 with application 136", {.word2H = 0x080, .application = 136}, false, true, false, false, false},
    {"2H 0x100 with application 282", {.word2H = 0x100, .application = 282}, false, true, false, false, false},
    {"2H 0x180 with application 137", {.word2H = 0x180, .application = 137}, false, false, false, false, false},
    {"application 136 without profile bits", {.word2H = 0x200, .application = 136}, false, false, false, false, false},
    {"2H 0x180 with application 242", {.word2H = 0x180, .application = 242}, false, false, true, false, false},
    {"2H 0x180 with application 60", {.word2H = 0x180, .application = 60}, false, false, true, false, false},
    {"2H 0x180 with application 204", {.word2H = 0x180, .application = 204}, false, false, true, false, false},
    {"application 204 without profile bits", {.application = 204}, false, false, false, false, false},
    {"chip 11", {.chipType = 11}, false, false, false, true, false},
    {"chip 9", {.chipType = 9}, false, false, false, false, false},
    {"chip 11 on the software path", {.forceSoftware = 1, .chipType = 11}, true, false, false, true, false},
    {"kind 8 through the runtime", {.kind = HAL_CONTEXT_KIND_SHARED}, false, false, false, false, true},
    {"kind 8 in mode 0", {.kind = HAL_CONTEXT_KIND_SHARED, .mode = 0}, false, false, false, false, false},
    {"kind 4 through the runtime", {.kind = HAL_CONTEXT_KIND_DEVICE}, false, false, false, false, false},
};

TEST_F(RenderStateTableChoice, ChoosesTheTableAndPatchesTheCopyOnly) {
    // Taken before the first selection. ExpectedCopy reads the live tables, so a patch written
    // into a shared table would leak into the expected rows as well; these snapshots still reveal
    // it at the end.
    const Table hwBefore = Copy(kRsHandlerTableHw);
    const Table swBefore = Copy(kRsHandlerTableSw);
    // All cases run on the same context, so their order also tests leftovers: the chip 9 case
    // right after chip 11 expects the ordinary address and border rows back.
    for (const PatchCase& c : kPatchCases) {
        Apply(c.in);
        SelectRenderStateTable(ctx(), &hal_);
        // Compares addresses: the context must use its own copy and not point at a shared table.
        // The assertion is fatal since the checks after it read through this pointer.
        ASSERT_EQ(s().state.handlerTable, s().state.handlerCopy) << c.name;
        ExpectSameRows(Copy(s().state.handlerTable), ExpectedCopy(c), c.name);
        // The dirty groups are numbered from the table before it is patched: patching must not move an id to
        // another group.
        EXPECT_EQ(Slots(Copy(s().state.handlerTable)), Slots(c.software ? swBefore : hwBefore)) << c.name;
    }
    EXPECT_EQ(std::memcmp(hwBefore.data(), kRsHandlerTableHw, sizeof(kRsHandlerTableHw)), 0);
    EXPECT_EQ(std::memcmp(swBefore.data(), kRsHandlerTableSw, sizeof(kRsHandlerTableSw)), 0);
}

// Selects for two contexts with different chip types from one HAL context. A patch stored anywhere
// shared would show up in the second context, or change the first one after the fact.
TEST_F(RenderStateTableChoice, EachContextKeepsItsOwnChipRows) {
    orx_test::StateContextStandIn other;
    Apply({.chipType = 11});
    SelectRenderStateTable(ctx(), &hal_);
    // Apply sets the chip type of the fixture's context only, so the second one is given its value
    // by hand.
    other.state.chipType = 1;
    SelectRenderStateTable(other.context(), &hal_);
    EXPECT_EQ(s().state.handlerTable[RSID_SAMP_ADDRESSU].handler, ApplyAddressUChip11);
    EXPECT_EQ(s().state.handlerTable[RSID_SAMP_ADDRESSW].handler, ApplyAddressWChip11);
    EXPECT_EQ(other.state.handlerTable[RSID_SAMP_ADDRESSU].handler, ApplyAddressU);
    EXPECT_EQ(other.state.handlerTable[RSID_SAMP_BORDERCOLOR].handler, ApplyBorderColor);
    // The source table must still have the ordinary handler after a chip 11 selection.
    EXPECT_EQ(kRsHandlerTableHw[RSID_SAMP_ADDRESSU].handler, ApplyAddressU);
    // Selecting again starts from the table: a context that changes its inputs loses the old rows.
    s().state.chipType = 1;
    SelectRenderStateTable(ctx(), &hal_);
    EXPECT_EQ(s().state.handlerTable[RSID_SAMP_ADDRESSU].handler, ApplyAddressU);
}

// Covers the null inputs: a missing settings block counts as the software path not being forced,
// while a missing context or HAL context makes the call do nothing.
TEST_F(RenderStateTableChoice, NoSettingsBlockMeansTheHardwareTable) {
    Apply({});
    // Must follow Apply, which points Settings at the fixture's block.
    hal_.Settings = nullptr;
    SelectRenderStateTable(ctx(), &hal_);
    ExpectSameRows(Copy(s().state.handlerTable), ExpectedCopy(kPatchCases[0]), "no settings");
    SelectRenderStateTable(nullptr, &hal_); // no context record: nothing to do
    // Cleared first because the earlier selection left a valid pointer here; without this, a call
    // that wrongly selected a table could not be told from one that did nothing.
    s().state.handlerTable = nullptr;
    SelectRenderStateTable(ctx(), nullptr);
    EXPECT_EQ(s().state.handlerTable, nullptr);
}

// The sub-index takes five bits from bit 16 up. In 0xFFE30064 the upper half 0xFFE3 has bits 0 and
// 1 set, then three clear bits, so the result is 3 and the set bits above are ignored; the lower
// half 0x0064 is id 100.
TEST(RenderStateIds, IdAndSubIndexFields) {
    EXPECT_EQ(RenderStateIdNumber(0xFFE3'0064u), 100u);
    EXPECT_EQ(RenderStateSubIndex(0xFFE3'0064u), 3u);
    EXPECT_EQ(MakeRenderStateId(100, 3), 0x0003'0064u);
    // A sub-index too large for the field is cut and does not spill into higher bits: 0x25 is
    // binary 100101, its low five bits are 5, and 87 is 0x57.
    EXPECT_EQ(MakeRenderStateId(87, 0x25), 0x0005'0057u);
}

} // namespace
