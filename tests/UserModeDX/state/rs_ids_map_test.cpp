// The software handler table as the hardware table plus the rows that differ (pinned against the differences
// as the two tables were written out in full), and the map from Direct3D render states to internal ids checked
// against the public D3DRENDERSTATETYPE numbers.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>

#include "UserModeDX/state/render_state_ids.h"

namespace {

struct Row {
    uint32_t id;
    uint32_t cls;
    RS_HANDLER handler;
};

// Every row in which the software table differs from the hardware table, by id number, copied from the two
// tables as they were written out row by row.
const Row kSoftwareDifferences[] = {
    {17, 2, ApplyBlendState},
    {18, 1, ApplyFogStateSwTnl},
    {19, 0, ApplySpecularEnableSwTnl},
    {21, 1, ApplyFogStateSwTnl},
    {23, 2, ApplyFogRangeSwTnl},
    {24, 2, ApplyFogRangeSwTnl},
    {25, 2, ApplyFogRangeSwTnl},
    {31, 1, ApplyFogStateSwTnl},
    {44, 1, IgnoreStateIdSwTnl},
    {45, 0, IgnoreRenderState},
    {46, 1, ApplyFogStateSwTnl},
    {47, 1, IgnoreStateIdSwTnl},
    {48, 1, IgnoreStateIdSwTnl},
    {49, 1, IgnoreStateIdSwTnl},
    {51, 1, IgnoreStateIdSwTnl},
    {52, 1, IgnoreStateIdSwTnl},
    {53, 1, IgnoreStateIdSwTnl},
    {54, 1, IgnoreStateIdSwTnl},
    {55, 1, IgnoreStateIdSwTnl},
    {56, 1, IgnoreStateIdSwTnl},
    {98, 1, ApplyTexCoordIndexSwTnl},
    {107, 0, ApplyMipLodBias},
    {112, 1, ApplyTextureTransformFlagsSwTnl},
    {136, 0, IgnoreRenderState},
    {137, 0, IgnoreRenderState},
    {138, 0, IgnoreRenderState},
    {147, 0, IgnoreRenderState},
    {159, 3, IgnoreRenderState},
    {162, 0, ApplyVertexOutputStateSwTnl},
    {166, 1, IgnoreStateIdSwTnl},
    {167, 1, IgnoreStateIdSwTnl},
    {184, 1, IgnoreStateIdSwTnl},
    {188, 0, IgnoreRenderState},
    {189, 0, IgnoreRenderState},
    {190, 0, IgnoreRenderState},
    {191, 0, IgnoreRenderState},
    {194, 1, IgnoreStateIdSwTnl},
    {196, 0, IgnoreRenderState},
};

// What the hardware table held in those rows.
const Row kHardwareAtDifferences[] = {
    {17, 0, ApplyAlphaBlendEnable},
    {18, 1, ApplyFogState},
    {19, 0, ApplySpecularEnable},
    {21, 1, ApplyFogState},
    {23, 2, ApplyFogRange},
    {24, 2, ApplyFogRange},
    {25, 2, ApplyFogRange},
    {31, 1, ApplyFogState},
    {44, 1, ApplyStateId44},
    {45, 1, IgnoreRenderState},
    {46, 1, ApplyFogState},
    {47, 1, IgnoreRenderState},
    {48, 1, IgnoreRenderState},
    {49, 1, IgnoreRenderState},
    {51, 1, IgnoreRenderState},
    {52, 1, IgnoreRenderState},
    {53, 1, IgnoreRenderState},
    {54, 1, IgnoreRenderState},
    {55, 1, IgnoreRenderState},
    {56, 1, IgnoreRenderState},
    {98, 1, ApplyTexCoordIndex},
    {107, 2, ApplyMipLodBias},
    {112, 1, ApplyTextureTransformFlags},
    {136, 0, ApplyStageFractionControl},
    {137, 0, ApplyStageFractionControl},
    {138, 0, ApplyStageFractionControl},
    {147, 1, IgnoreRenderState},
    {159, 0, IgnoreRenderState},
    {162, 0, ApplyVertexOutputState},
    {166, 1, IgnoreRenderState},
    {167, 1, IgnoreRenderState},
    {184, 1, IgnoreRenderState},
    {188, 0, ApplyUserConstant188},
    {189, 0, ApplyUserConstant189},
    {190, 0, ApplyUserConstant190},
    {191, 0, ApplyUserConstantPair191},
    {194, 1, IgnoreRenderState},
    {196, 0, ApplyDepthBounds},
};
static_assert(std::size(kSoftwareDifferences) == std::size(kHardwareAtDifferences));

TEST(RenderStateTables, SoftwareTableIsTheHardwareTableWithTheListedRows) {
    std::set<uint32_t> listed;
    for (size_t i = 0; i < std::size(kSoftwareDifferences); ++i) {
        const Row& sw = kSoftwareDifferences[i];
        const Row& hw = kHardwareAtDifferences[i];
        ASSERT_EQ(sw.id, hw.id);
        listed.insert(sw.id);
        EXPECT_EQ(kRsHandlerTableSw[sw.id].cls, sw.cls) << "software id " << sw.id;
        EXPECT_EQ(kRsHandlerTableSw[sw.id].handler, sw.handler) << "software id " << sw.id;
        EXPECT_EQ(kRsHandlerTableHw[hw.id].cls, hw.cls) << "hardware id " << hw.id;
        EXPECT_EQ(kRsHandlerTableHw[hw.id].handler, hw.handler) << "hardware id " << hw.id;
        EXPECT_TRUE(sw.cls != hw.cls || sw.handler != hw.handler) << "listed id " << sw.id << " does not differ";
    }
    ASSERT_EQ(listed.size(), std::size(kSoftwareDifferences)) << "an id listed twice";
    for (uint32_t id = 0; id < RS_ID_COUNT; ++id) {
        EXPECT_NE(kRsHandlerTableHw[id].handler, nullptr) << "hardware id " << id;
        EXPECT_NE(kRsHandlerTableSw[id].handler, nullptr) << "software id " << id;
        if (listed.count(id))
            continue;
        EXPECT_EQ(kRsHandlerTableSw[id].cls, kRsHandlerTableHw[id].cls) << "id " << id;
        EXPECT_EQ(kRsHandlerTableSw[id].handler, kRsHandlerTableHw[id].handler) << "id " << id;
    }
}

// ---- Direct3D render state to internal id

struct MapCase {
    uint32_t state; // the public D3DRENDERSTATETYPE number
    RENDER_STATE_ID id;
};

const MapCase kMapCases[] = {
    {7, RSID_ZENABLE},                                  // D3DRS_ZENABLE
    {8, RSID_FILLMODE},                                 // D3DRS_FILLMODE
    {9, RSID_SHADEMODE},                                // D3DRS_SHADEMODE
    {14, RSID_ZWRITEENABLE},                            // D3DRS_ZWRITEENABLE
    {15, RSID_ALPHATESTENABLE},                         // D3DRS_ALPHATESTENABLE
    {16, RSID_LASTPIXEL},                               // D3DRS_LASTPIXEL
    {19, RSID_SRCBLEND},                                // D3DRS_SRCBLEND
    {20, RSID_DESTBLEND},                               // D3DRS_DESTBLEND
    {22, RSID_CULLMODE},                                // D3DRS_CULLMODE
    {23, RSID_ZFUNC},                                   // D3DRS_ZFUNC
    {24, RSID_ALPHAREF},                                // D3DRS_ALPHAREF
    {25, RSID_ALPHAFUNC},                               // D3DRS_ALPHAFUNC
    {26, RSID_DITHERENABLE},                            // D3DRS_DITHERENABLE
    {27, RSID_ALPHABLENDENABLE},                        // D3DRS_ALPHABLENDENABLE
    {28, RSID_FOGENABLE},                               // D3DRS_FOGENABLE
    {29, RSID_SPECULARENABLE},                          // D3DRS_SPECULARENABLE
    {34, RSID_FOGCOLOR},                                // D3DRS_FOGCOLOR
    {35, RSID_FOGTABLEMODE},                            // D3DRS_FOGTABLEMODE
    {36, RSID_FOGSTART},                                // D3DRS_FOGSTART
    {37, RSID_FOGEND},                                  // D3DRS_FOGEND
    {38, RSID_FOGDENSITY},                              // D3DRS_FOGDENSITY
    {47, RSID_ZBIAS},                                   // D3DRS_ZBIAS of the older interfaces
    {52, RSID_STENCILENABLE},                           // D3DRS_STENCILENABLE
    {53, RSID_STENCILFAIL},                             // D3DRS_STENCILFAIL
    {56, RSID_STENCILFUNC},                             // D3DRS_STENCILFUNC
    {59, RSID_STENCILWRITEMASK},                        // D3DRS_STENCILWRITEMASK
    {128, MakeRenderStateId(RSID_WRAP, 0)},             // D3DRS_WRAP0
    {131, MakeRenderStateId(RSID_WRAP, 3)},             // D3DRS_WRAP3
    {135, MakeRenderStateId(RSID_WRAP, 7)},             // D3DRS_WRAP7
    {136, RSID_CLIPPING},                               // D3DRS_CLIPPING
    {140, RSID_FOGVERTEXMODE},                          // D3DRS_FOGVERTEXMODE
    {152, RSID_CLIPPLANEENABLE},                        // D3DRS_CLIPPLANEENABLE
    {154, RSID_POINTSIZE},                              // D3DRS_POINTSIZE
    {155, RSID_POINTSIZE_MIN},                          // D3DRS_POINTSIZE_MIN
    {156, RSID_POINTSPRITEENABLE},                      // D3DRS_POINTSPRITEENABLE
    {161, RSID_MULTISAMPLEANTIALIAS},                   // D3DRS_MULTISAMPLEANTIALIAS
    {162, RSID_MULTISAMPLEMASK},                        // D3DRS_MULTISAMPLEMASK
    {166, RSID_POINTSIZE_MAX},                          // D3DRS_POINTSIZE_MAX
    {168, MakeRenderStateId(RSID_COLORWRITEENABLE, 0)}, // D3DRS_COLORWRITEENABLE
    {171, RSID_BLENDOP},                                // D3DRS_BLENDOP
    {174, RSID_SCISSORTESTENABLE},                      // D3DRS_SCISSORTESTENABLE
    {175, RSID_SLOPESCALEDEPTHBIAS},                    // D3DRS_SLOPESCALEDEPTHBIAS
    {176, RSID_ANTIALIASEDLINEENABLE},                  // D3DRS_ANTIALIASEDLINEENABLE
    {185, RSID_TWOSIDEDSTENCILMODE},                    // D3DRS_TWOSIDEDSTENCILMODE
    {186, RSID_CCW_STENCILFAIL},                        // D3DRS_CCW_STENCILFAIL
    {189, RSID_CCW_STENCILFUNC},                        // D3DRS_CCW_STENCILFUNC
    {190, MakeRenderStateId(RSID_COLORWRITEENABLE, 1)}, // D3DRS_COLORWRITEENABLE1
    {192, MakeRenderStateId(RSID_COLORWRITEENABLE, 3)}, // D3DRS_COLORWRITEENABLE3
    {193, RSID_BLENDFACTOR},                            // D3DRS_BLENDFACTOR
    {194, RSID_SRGBWRITEENABLE},                        // D3DRS_SRGBWRITEENABLE
    {195, RSID_DEPTHBIAS},                              // D3DRS_DEPTHBIAS
    {206, RSID_SEPARATEALPHABLENDENABLE},               // D3DRS_SEPARATEALPHABLENDENABLE
    {207, RSID_SRCBLENDALPHA},                          // D3DRS_SRCBLENDALPHA
    {208, RSID_DESTBLENDALPHA},                         // D3DRS_DESTBLENDALPHA
    {209, RSID_BLENDOPALPHA},                           // D3DRS_BLENDOPALPHA
};

TEST(RenderStateMap, PublicStatesMapToTheirIds) {
    for (const MapCase& c : kMapCases)
        EXPECT_EQ(RenderStateIdOfD3DRS(c.state), c.id) << "state " << c.state;
}

TEST(RenderStateMap, IdsCarryTheNumbersTheHandlerTablesUse) {
    // The ids the device marks for these states are the rows whose handlers serve them.
    EXPECT_EQ(kRsHandlerTableHw[RenderStateIdNumber(RenderStateIdOfD3DRS(7))].handler, ApplyDepthState);
    EXPECT_EQ(kRsHandlerTableHw[RenderStateIdNumber(RenderStateIdOfD3DRS(27))].handler, ApplyAlphaBlendEnable);
    EXPECT_EQ(kRsHandlerTableHw[RenderStateIdNumber(RenderStateIdOfD3DRS(194))].handler, ApplySrgbWrite);
    EXPECT_EQ(kRsHandlerTableHw[RenderStateIdNumber(RenderStateIdOfD3DRS(133))].handler, ApplyTextureWrap);
    EXPECT_EQ(kRsHandlerTableHw[RenderStateIdNumber(RenderStateIdOfD3DRS(191))].handler, ApplyColorWriteEnable);
    EXPECT_EQ(kRsHandlerTableHw[RenderStateIdNumber(RenderStateIdOfD3DRS(140))].handler, ApplyFogState);
    EXPECT_EQ(kRsHandlerTableHw[RenderStateIdNumber(RenderStateIdOfD3DRS(209))].handler, ApplyBlendState);
    EXPECT_EQ(RenderStateIdOfD3DRS(7), 3u);
    EXPECT_EQ(RenderStateIdOfD3DRS(27), 17u);
    EXPECT_EQ(RenderStateIdOfD3DRS(194), 82u);
    EXPECT_EQ(RenderStateIdOfD3DRS(191), 0x0002'0045u); // id 69, sub-index 2
}

TEST(RenderStateMap, UnknownStatesMapToNone) {
    // 0 and 255 are not states; 1 to 6 and 17, 18, 21 are legacy states that stand for stage 0's texture
    // state; 60 (TEXTUREFACTOR) and 137 (LIGHTING) are kept outside the 3D context; 198 and 205 are WRAP8 and
    // WRAP15, which the engine does not use; 256 and above lie outside the state words.
    for (uint32_t state : {0u, 1u, 3u, 5u, 6u, 17u, 18u, 21u, 60u, 137u, 139u, 163u, 198u, 205u, 210u, 255u, 256u,
                           0x10007u, 0xFFFFFFFFu}) {
        EXPECT_EQ(RenderStateIdOfD3DRS(state), RSID_NONE) << "state " << state;
    }
    EXPECT_GE(RenderStateIdNumber(RSID_NONE), RS_ID_COUNT);
}

} // namespace
