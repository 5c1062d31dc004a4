// Shader, declaration and constant handlers of a device, over a recording shader layer: aliasing of identical
// code, the ids handles map to, what teardown deletes, the constant limits and dirty marks, and what a
// recording state block keeps. Expected values come from the handlers' description.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "handler_fixture.h"

namespace shader_handlers_test {

namespace {

using orx_test::DevDoubles;
using orx_test::HandlerTest;
using orx_test::MarkLog;
using orx_test::W;

D3DDDI_HANDLE H(uint32_t value) {
    return reinterpret_cast<D3DDDI_HANDLE>(static_cast<uintptr_t>(value));
}

const uint32_t kCodeA[4] = {0xFFFF0200, 0x0200001F, 0x80000000, 0x0000FFFF};
const uint32_t kCodeB[4] = {0xFFFF0200, 0x0200001F, 0x80000001, 0x0000FFFF};

class ShaderHandlers : public HandlerTest {
protected:
    void SetUp() override {
        HandlerTest::SetUp();
        limits[HW_LIMIT_VS_FLOAT_CONSTANTS] = 256;
        limits[HW_LIMIT_VS_INT_CONSTANTS] = 16;
        limits[HW_LIMIT_VS_BOOL_CONSTANTS] = 16;
        limits[HW_LIMIT_PS_FLOAT_CONSTANTS] = 40;
    }
    HRESULT CreatePs(uint32_t handle, const uint32_t* code, uint32_t size = sizeof kCodeA) {
        D3DDDIARG_CREATEPIXELSHADER args{size, H(handle)};
        return CreatePixelShaderHandler(&device, &args, code);
    }
    HRESULT CreateVs(uint32_t handle, const uint32_t* code, uint32_t size = sizeof kCodeA) {
        D3DDDIARG_CREATEVERTEXSHADERFUNC args{size, H(handle)};
        return CreateVertexShaderFuncHandler(&device, &args, code);
    }
    HRESULT CreateDecl(uint32_t handle, const std::vector<D3DDDIVERTEXELEMENT>& elements) {
        D3DDDIARG_CREATEVERTEXSHADERDECL args{static_cast<uint32_t>(elements.size()), H(handle)};
        return CreateVertexShaderDeclHandler(&device, &args, elements.data());
    }
    // The handles the shader layer received for a function, in order.
    std::vector<uint32_t> Calls(const std::string& name) const {
        std::vector<uint32_t> out;
        for (const orx_test::DeviceCall& call : DevDoubles().log)
            if (call.name == name)
                out.push_back(static_cast<uint32_t>(call.args[1]));
        return out;
    }
    HRESULT Constants(HRESULT (*handler)(LH_DEVICE*, const LH_SHADER_CONST_ARGS*), uint32_t reg, uint32_t count,
                      const void* data) {
        const LH_SHADER_CONST_ARGS args{reg, count, data};
        return handler(&device, &args);
    }
};

TEST_F(ShaderHandlers, IdenticalPixelCodeIsCompiledOnce) {
    EXPECT_EQ(CreatePs(5, kCodeA), S_OK);
    EXPECT_EQ(CreatePs(6, kCodeA), S_OK);
    ASSERT_EQ(Calls("HalCreatePixelShader").size(), 1u);
    // The layer compiled the private copy, not the caller's buffer.
    const orx_test::DeviceCall* create = DevDoubles().Last("HalCreatePixelShader");
    EXPECT_NE(create->args[2], W(kCodeA));
    EXPECT_EQ(create->args[3], sizeof kCodeA);
    const uint32_t id = static_cast<uint32_t>(create->args[1]);
    // Both handles set the one shader.
    SetPixelShaderHandler(&device, H(5));
    SetPixelShaderHandler(&device, H(6));
    EXPECT_EQ(Calls("HalSetPixelShader"), (std::vector<uint32_t>{id, id}));
    EXPECT_EQ(MarkLog(), (std::vector<uint32_t>{RSID_PIXEL_SHADER, RSID_PIXEL_SHADER}));
    // Different code of the same size is a shader of its own.
    EXPECT_EQ(CreatePs(7, kCodeB), S_OK);
    EXPECT_EQ(Calls("HalCreatePixelShader").size(), 2u);
    // The first delete keeps the shader, the second deletes it.
    DeletePixelShaderHandler(&device, H(5));
    EXPECT_TRUE(Calls("HalDeletePixelShader").empty());
    DeletePixelShaderHandler(&device, H(6));
    EXPECT_EQ(Calls("HalDeletePixelShader"), (std::vector<uint32_t>{id}));
    // A deleted or never-created handle deletes nothing and sets nothing.
    DeletePixelShaderHandler(&device, H(6));
    DeletePixelShaderHandler(&device, H(99));
    EXPECT_EQ(Calls("HalDeletePixelShader").size(), 1u);
    EXPECT_EQ(SetPixelShaderHandler(&device, H(6)), E_FAIL);
    EXPECT_EQ(Calls("HalSetPixelShader").size(), 2u);
    // Handle 0 (fixed function) is passed on without a lookup.
    EXPECT_EQ(SetPixelShaderHandler(&device, H(0)), S_OK);
    EXPECT_EQ(Calls("HalSetPixelShader").back(), 0u);
}

TEST_F(ShaderHandlers, AHandleInUseOrAFailedCompileLeavesNoAlias) {
    EXPECT_EQ(CreatePs(5, kCodeA), S_OK);
    EXPECT_EQ(CreatePs(5, kCodeB), static_cast<HRESULT>(-1)); // the handle is taken
    EXPECT_EQ(Calls("HalCreatePixelShader").size(), 1u);
    // A compile the layer refuses is reported, and identical code later is compiled again.
    DevDoubles().shaderLayerResults["HalCreatePixelShader"] = 4;
    EXPECT_EQ(CreatePs(8, kCodeB), E_FAIL);
    DevDoubles().shaderLayerResults["HalCreatePixelShader"] = 0;
    EXPECT_EQ(CreatePs(9, kCodeB), S_OK);
    EXPECT_EQ(Calls("HalCreatePixelShader").size(), 3u);
    EXPECT_EQ(SetPixelShaderHandler(&device, H(8)), E_FAIL);
    DevDoubles().shaderLayerResults["HalCreatePixelShader"] = 3;
    EXPECT_EQ(CreatePs(10, kCodeA + 1, 8), E_OUTOFMEMORY);
}

// A size larger than the token stream: only the tokens up to the end token are read and kept, as the token
// format defines the end (comments skipped by their length, instructions of version 2 by theirs, DEF's four
// values as plain words in every version). Each stream lies in a buffer of its own exact length, so a read past
// its end token is a read past the buffer.
TEST_F(ShaderHandlers, OnlyTheTokensUpToTheEndTokenAreRead) {
    constexpr uint32_t kEnd = 0x0000FFFF, kClaimedSize = 4096;
    struct Case {
        const char* name;
        bool pixel;
        std::vector<uint32_t> tokens; // the stream, its end token last
    };
    const Case cases[] = {
        {"vs_1_1: def with an end-token value, mov oPos, v0",
         false,
         {0xFFFE0101, 0x00000051, 0xA00F0000, kEnd, 0x3F800000, 0, 0, 0x00000001, 0xC00F0000, 0x90E40000, kEnd}},
        {"vs_2_0: def with an end-token value",
         false,
         {0xFFFE0200, 0x05000051, 0xA00F0000, kEnd, 0, 0, 0, 0x02000001, 0xC00F0000, 0xA0E40000, kEnd}},
        {"ps_2_0: a comment holding an end token, dcl_2d, mov",
         true,
         {0xFFFF0200, 0x0002FFFE, kEnd, 0x12345678, 0x0200001F, 0x90000000, 0xA00F0800, 0x02000001, 0x800F0000,
          0xB0E40000, kEnd}},
    };
    uint32_t handle = 20;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::unique_ptr<uint32_t[]> exact(new uint32_t[k.tokens.size()]);
        std::copy(k.tokens.begin(), k.tokens.end(), exact.get());
        const char* layer = k.pixel ? "HalCreatePixelShader" : "HalCreateVertexShaderFunc";
        const size_t before = Calls(layer).size();
        EXPECT_EQ(k.pixel ? CreatePs(handle, exact.get(), kClaimedSize) : CreateVs(handle, exact.get(), kClaimedSize),
                  S_OK);
        ++handle;
        ASSERT_EQ(Calls(layer).size(), before + 1);
        const orx_test::DeviceCall* create = DevDoubles().Last(layer);
        EXPECT_EQ(create->args[3], k.tokens.size() * 4);
        const auto* kept = reinterpret_cast<const uint32_t*>(create->args[2]);
        ASSERT_NE(kept, nullptr);
        EXPECT_TRUE(std::equal(k.tokens.begin(), k.tokens.end(), kept));
    }
}

// A declaration of no elements declares no vertex: refused, and the layer is not asked.
TEST_F(ShaderHandlers, ADeclarationWithoutElementsIsRefused) {
    EXPECT_EQ(CreateDecl(3, {}), E_INVALIDARG);
    EXPECT_TRUE(Calls("HalCreateVertexShaderDecl").empty());
    EXPECT_EQ(CreateDecl(5, {{0, 0, 2, 0, 0, 0}}), S_OK);
    EXPECT_EQ(Calls("HalCreateVertexShaderDecl").size(), 1u);
}

TEST_F(ShaderHandlers, CodeIsComparedWithinItsSizeOnly) {
    // The same first eight bytes under a size of 8 match each other but not the 16-byte code.
    EXPECT_EQ(CreateVs(1, kCodeA, 8), S_OK);
    EXPECT_EQ(CreateVs(2, kCodeB, 8), S_OK);
    EXPECT_EQ(CreateVs(3, kCodeA, 16), S_OK);
    EXPECT_EQ(Calls("HalCreateVertexShaderFunc").size(), 2u);
    // Size 0 matches size 0.
    EXPECT_EQ(CreateVs(4, nullptr, 0), S_OK);
    EXPECT_EQ(CreateVs(5, nullptr, 0), S_OK);
    EXPECT_EQ(Calls("HalCreateVertexShaderFunc").size(), 3u);
    HANDLE_HASH_TABLE* codes = device.VertexShaderAlias.Tables[1];
    ASSERT_NE(codes, nullptr);
    EXPECT_EQ(FindShaderCode(&hal, codes, 16, kCodeA, 0)->Size, 16u);
    EXPECT_EQ(FindShaderCode(&hal, codes, 16, kCodeB, 0), nullptr);
    EXPECT_EQ(codes->entryCount, 3u);
}

TEST_F(ShaderHandlers, VertexShadersMapTheirHandlesAndWriteTheCurrentRecord) {
    EXPECT_EQ(CreateVs(3, kCodeA), S_OK);
    const uint32_t id = Calls("HalCreateVertexShaderFunc").at(0);
    EXPECT_EQ(device.VertexShaderHandleLimit, 4u);
    EXPECT_EQ(SetVertexShaderFuncHandler(&device, H(3)), S_OK);
    EXPECT_EQ(Calls("HalSetVertexShaderFunc"), (std::vector<uint32_t>{id}));
    EXPECT_EQ(c->currentShaderRecord[0], id);
    EXPECT_EQ(MarkLog(), (std::vector<uint32_t>{RSID_VERTEX_SHADER}));
    EXPECT_EQ(SetVertexShaderFuncHandler(&device, H(12)), E_FAIL);
    // The legacy form looks up (handle + 1) / 2 and uses id x 2 - 1.
    MarkLog().clear();
    EXPECT_EQ(SetVertexShaderLegacyHandler(&device, H(5)), S_OK);
    EXPECT_EQ(Calls("HalSetVertexShaderLegacy"), (std::vector<uint32_t>{id * 2 - 1}));
    EXPECT_EQ(c->currentShaderRecord[0], id * 2 - 1);
    EXPECT_EQ(MarkLog(), (std::vector<uint32_t>{RSID_VERTEX_SHADER_LEGACY}));
    EXPECT_EQ(SetVertexShaderLegacyHandler(&device, H(9)), E_FAIL);
    EXPECT_EQ(SetVertexShaderLegacyHandler(&device, H(4)), S_OK); // even: passed as it is
    EXPECT_EQ(Calls("HalSetVertexShaderLegacy").back(), 4u);
    // Deletes at or above the limit are ignored.
    DeleteVertexShaderFuncHandler(&device, H(4));
    EXPECT_TRUE(Calls("HalDeleteVertexShaderFunc").empty());
    DeleteVertexShaderFuncHandler(&device, H(3));
    EXPECT_EQ(Calls("HalDeleteVertexShaderFunc"), (std::vector<uint32_t>{id}));
}

TEST_F(ShaderHandlers, DeclarationsPassThroughUnlessAliased) {
    const std::vector<D3DDDIVERTEXELEMENT> elements = {{0, 0, 2, 0, 0, 0}, {0, 12, 4, 0, 10, 0}};
    // VKTDW_DeclShaderAlias 0: the handle reaches the layer unchanged, with the caller's elements.
    EXPECT_EQ(CreateDecl(7, elements), S_OK);
    const orx_test::DeviceCall* create = DevDoubles().Last("HalCreateVertexShaderDecl");
    EXPECT_EQ(create->args[1], 7u);
    EXPECT_EQ(create->args[2], W(elements.data()));
    EXPECT_EQ(create->args[3], 2u);
    EXPECT_EQ(device.DeclAlias.Tables[0], nullptr);
    SetVertexShaderDeclHandler(&device, H(7));
    EXPECT_EQ(Calls("HalSetVertexShaderDecl"), (std::vector<uint32_t>{7}));
    EXPECT_EQ(c->currentShaderRecord[0], 7u);
    // A vertex shader set afterwards overwrites the record the declaration wrote.
    CreateVs(1, kCodeA);
    SetVertexShaderFuncHandler(&device, H(1));
    EXPECT_EQ(c->currentShaderRecord[0], Calls("HalCreateVertexShaderFunc").at(0));
    DeleteVertexShaderDeclHandler(&device, H(7));
    EXPECT_EQ(Calls("HalDeleteVertexShaderDecl"), (std::vector<uint32_t>{7}));
}

TEST_F(ShaderHandlers, AliasedDeclarationIdsStayOdd) {
    settings.Words[DS_VKTDW_DeclShaderAlias] = 1;
    const std::vector<D3DDDIVERTEXELEMENT> a = {{0, 0, 2, 0, 0, 0}};
    const std::vector<D3DDDIVERTEXELEMENT> b = {{0, 0, 3, 0, 0, 0}};
    const std::vector<D3DDDIVERTEXELEMENT> d = {{1, 0, 3, 0, 0, 0}};
    for (uint32_t handle : {9u, 11u, 13u})
        EXPECT_EQ(CreateDecl(handle, handle == 9 ? a : handle == 11 ? b : d), S_OK);
    EXPECT_EQ(CreateDecl(15, a), S_OK); // shares the first
    const std::vector<uint32_t> ids = Calls("HalCreateVertexShaderDecl");
    ASSERT_EQ(ids.size(), 3u);
    for (uint32_t id : ids)
        EXPECT_EQ(id & 1, 1u) << id;
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_NE(ids[1], ids[2]);
    // The layer received the private copy of the elements.
    EXPECT_NE(DevDoubles().Last("HalCreateVertexShaderDecl")->args[2], W(d.data()));
    // An unknown aliased declaration ends the set silently.
    EXPECT_EQ(SetVertexShaderDeclHandler(&device, H(17)), S_OK);
    EXPECT_TRUE(Calls("HalSetVertexShaderDecl").empty());
    SetVertexShaderDeclHandler(&device, H(15));
    EXPECT_EQ(Calls("HalSetVertexShaderDecl"), (std::vector<uint32_t>{ids[0]}));
}

TEST_F(ShaderHandlers, TeardownDeletesEveryShaderCreated) {
    struct Row {
        const char* name;
        uint32_t interfaceVersion;
        bool vertexAlias;
        size_t funcDeletes, declDeletes, pixelDeletes;
    } const rows[] = {
        {"Direct3D 9, aliased", 5, true, 3, 2, 2},
        {"Direct3D 9, not aliased", 5, false, 3, 2, 2},
        {"older interface, aliased", 3, true, 3, 3, 2}, // a declaration per vertex shader
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        settings.Words[DS_VKTDW_VShaderAlias] = r.vertexAlias ? 1 : 0;
        device.InterfaceVersion = r.interfaceVersion;
        DevDoubles().log.clear();
        // Three distinct vertex shaders under four handles, two declarations, two pixel shaders under three.
        CreateVs(1, kCodeA);
        CreateVs(2, kCodeB);
        CreateVs(3, kCodeA + 1, 8);
        if (r.vertexAlias)
            CreateVs(4, kCodeA);
        CreateDecl(1, {{0, 0, 2, 0, 0, 0}});
        CreateDecl(3, {{0, 0, 3, 0, 0, 0}});
        CreatePs(1, kCodeA);
        CreatePs(2, kCodeA);
        CreatePs(3, kCodeB);
        DevDoubles().log.clear();
        DestroyDeviceShaders(&device);
        EXPECT_EQ(Calls("HalDeleteVertexShaderFunc").size(), r.funcDeletes);
        EXPECT_EQ(Calls("HalDeleteVertexShaderDecl").size(), r.declDeletes);
        EXPECT_EQ(Calls("HalDeletePixelShader").size(), r.pixelDeletes);
        for (const LH_SHADER_ALIAS_TABLES* set :
             {&device.VertexShaderAlias, &device.PixelShaderAlias, &device.DeclAlias})
            for (HANDLE_HASH_TABLE* table : set->Tables)
                EXPECT_EQ(table, nullptr);
        device.VertexShaderHandleLimit = device.DeclHandleLimit = device.PixelShaderHandleLimit = 0;
        device.AliasIdCounters[0] = device.AliasIdCounters[1] = device.AliasIdCounters[2] = 0;
    }
}

TEST_F(ShaderHandlers, RecordingKeepsTheHandleAndTheChangeBit) {
    CreateVs(1, kCodeA);
    DevDoubles().log.clear();
    Record();
    const struct {
        const char* name;
        HRESULT (*set)(LH_DEVICE*, D3DDDI_HANDLE);
        uint32_t STATE_BLOCK::*field;
        uint32_t bit;
    } rows[] = {
        {"pixel shader", SetPixelShaderHandler, &STATE_BLOCK::PixelShaderHandle, 0x400},
        {"vertex shader", SetVertexShaderFuncHandler, &STATE_BLOCK::VertexShaderHandle, 0x2000},
        {"declaration", SetVertexShaderDeclHandler, &STATE_BLOCK::VertexDeclHandle, 0x1000},
        {"legacy shader", SetVertexShaderLegacyHandler, &STATE_BLOCK::LegacyVertexShaderHandle, 0x4},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        block->StateFlags = 0;
        EXPECT_EQ(r.set(&device, H(1)), S_OK);
        EXPECT_EQ(block.get()->*r.field, 1u);
        EXPECT_EQ(block->StateFlags, r.bit);
    }
    EXPECT_TRUE(DevDoubles().log.empty()); // the layer is not reached
    // Applying also keeps the handle in the current block (the shadow block), without a change bit.
    device.Recording = 0;
    block->StateFlags = 0;
    SetVertexShaderFuncHandler(&device, H(1));
    EXPECT_EQ(block->VertexShaderHandle, 1u);
    EXPECT_EQ(block->StateFlags, 0u);
}

// ---- constants

TEST_F(ShaderHandlers, ConstantsBeyondTheLimitChangeNothing) {
    std::vector<float> floats(4 * 300, 1.0f);
    std::vector<int32_t> ints(4 * 20, 7);
    const struct {
        const char* name;
        HRESULT (*handler)(LH_DEVICE*, const LH_SHADER_CONST_ARGS*);
        uint32_t limit;
        const void* data;
        bool (*changed)(const CONTEXT_3D&, uint32_t reg);
    } rows[] = {
        {"vertex float", SetVertexShaderConstHandler, 256, floats.data(),
         [](const CONTEXT_3D& c, uint32_t r) { return c.vsFloatConstants[r][0] != 0.0f; }},
        {"vertex integer", SetVertexShaderConstIHandler, 16, ints.data(),
         [](const CONTEXT_3D& c, uint32_t r) { return c.vsIntConstants[r][0] != 0; }},
        {"vertex boolean", SetVertexShaderConstBHandler, 16, ints.data(),
         [](const CONTEXT_3D& c, uint32_t r) { return c.vsBoolConstants[r] != 0; }},
        {"pixel float", SetPixelShaderConstHandler, 40, floats.data(),
         [](const CONTEXT_3D& c, uint32_t r) { return c.psFloatConstants[r][0] != 0.0f; }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::fill(std::begin(c->constMaskVs), std::end(c->constMaskVs), 0u);
        Constants(r.handler, r.limit - 2, 3, r.data); // one above the limit
        Constants(r.handler, 0xFFFFFFFF, 2, r.data);  // wraps to 1 in 32 bits
        Constants(r.handler, 2, 0xFFFFFFFF, r.data);  // likewise
        for (uint32_t reg = 0; reg < r.limit; ++reg)
            EXPECT_FALSE(r.changed(*c, reg)) << reg;
        EXPECT_EQ(c->constMaskVs[7], 0u);
        // Exactly up to the limit is accepted.
        Constants(r.handler, r.limit - 2, 2, r.data);
        EXPECT_TRUE(r.changed(*c, r.limit - 1));
    }
}

TEST_F(ShaderHandlers, PixelIntegerAndBooleanConstantsNeedTheirLimitWords) {
    const int32_t ints[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    Constants(SetPixelShaderConstIHandler, 0, 1, ints);
    Constants(SetPixelShaderConstBHandler, 0, 1, ints);
    EXPECT_EQ(c->psIntConstants[0][0], 0);
    EXPECT_EQ(c->psBoolConstants[0], 0);
    EXPECT_EQ(c->psIntDirty.count + c->psBoolDirty.count, 0u);
    limits[HW_LIMIT_PS_INT_CONSTANTS] = 16;
    limits[HW_LIMIT_PS_BOOL_CONSTANTS] = 16;
    Constants(SetPixelShaderConstIHandler, 3, 2, ints);
    Constants(SetPixelShaderConstBHandler, 3, 1, ints);
    EXPECT_EQ(c->psIntConstants[4][3], 8);
    EXPECT_EQ(c->psIntDirty.dirtyMask, 0x18u);
    EXPECT_EQ(c->psBoolConstants[3], 1);
    EXPECT_EQ(c->psBoolDirty.dirtyMask, 0x8u);
}

TEST_F(ShaderHandlers, VertexFloatConstantsMarkOnlyWhatChanged) {
    const float values[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    Constants(SetVertexShaderConstHandler, 31, 2, values);
    EXPECT_EQ(c->constMaskVs[0], 0x80000000u);
    EXPECT_EQ(c->constMaskVs[1], 0x1u);
    EXPECT_EQ(c->vsFloatConstants[32][3], 8.0f);
    c->constMaskVs[0] = c->constMaskVs[1] = 0;
    Constants(SetVertexShaderConstHandler, 31, 2, values);
    EXPECT_EQ(c->constMaskVs[0], 0u);
    EXPECT_EQ(c->constMaskVs[1], 0u);
}

TEST_F(ShaderHandlers, IntegerAndBooleanConstantsListARegisterOnce) {
    const int32_t first[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const int32_t second[8] = {1, 2, 3, 4, 9, 6, 7, 8};
    Constants(SetVertexShaderConstIHandler, 5, 2, first);
    Constants(SetVertexShaderConstIHandler, 5, 2, second);
    Constants(SetVertexShaderConstIHandler, 5, 2, second);
    EXPECT_EQ(c->vsIntDirty.count, 2u);
    EXPECT_EQ(c->vsIntDirty.registers[0], 5);
    EXPECT_EQ(c->vsIntDirty.registers[1], 6);
    EXPECT_EQ(c->vsIntDirty.dirtyMask, 0x60u);
    EXPECT_EQ(c->vsIntConstants[6][0], 9);
    const int32_t flags[3] = {0, 5, 1};
    Constants(SetVertexShaderConstBHandler, 0, 3, flags); // register 0 unchanged (0)
    Constants(SetVertexShaderConstBHandler, 1, 1, flags + 2);
    EXPECT_EQ(c->vsBoolDirty.count, 2u);
    EXPECT_EQ(c->vsBoolDirty.registers[0], 1);
    EXPECT_EQ(c->vsBoolDirty.registers[1], 2);
    EXPECT_EQ(c->vsBoolDirty.dirtyMask, 0x6u);
}

TEST_F(ShaderHandlers, RecordedConstantsGoOnlyToTheBlock) {
    Record();
    const float values[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const int32_t ints[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    limits[HW_LIMIT_PS_INT_CONSTANTS] = 16;
    limits[HW_LIMIT_PS_BOOL_CONSTANTS] = 16;
    Constants(SetVertexShaderConstHandler, 10, 2, values);
    Constants(SetVertexShaderConstIHandler, 3, 1, ints);
    Constants(SetVertexShaderConstBHandler, 4, 2, ints);
    Constants(SetPixelShaderConstHandler, 7, 1, values);
    Constants(SetPixelShaderConstIHandler, 1, 2, ints);
    Constants(SetPixelShaderConstBHandler, 15, 1, ints);
    EXPECT_EQ(block->VertexConstantCount, 2u);
    EXPECT_EQ(block->VertexConstantIndices[1], 11);
    EXPECT_EQ(block->VertexConstants[1][3], 8.0f);
    EXPECT_EQ(block->VertexIntMask, 0x8u);
    EXPECT_EQ(block->VertexIntConstants[3][2], 3);
    EXPECT_EQ(block->VertexBoolMask, 0x30u);
    EXPECT_EQ(block->VertexBoolConstants[5], 2u);
    EXPECT_EQ(block->PixelConstantCount, 1u);
    EXPECT_EQ(block->PixelConstantIndices[0], 7);
    EXPECT_EQ(block->PixelIntMask, 0x6u);
    EXPECT_EQ(block->PixelBoolMask, 0x8000u);
    EXPECT_EQ(block->StateFlags, 0x100u | 0x80u | 0x8000u | 0x4000u);
    // Nothing reached the 3D context.
    EXPECT_EQ(c->vsFloatConstants[10][0], 0.0f);
    EXPECT_EQ(c->constMaskVs[0], 0u);
    EXPECT_EQ(c->vsIntDirty.count + c->vsBoolDirty.count + c->psIntDirty.count + c->psBoolDirty.count, 0u);
    EXPECT_EQ(c->psFloatConstants[7][0], 0.0f);
}

TEST_F(ShaderHandlers, ARecordedRegisterSetManyTimesKeepsOneEntry) {
    Record();
    float values[4] = {1, 2, 3, 4};
    for (uint32_t i = 0; i < 1000; ++i) {
        values[0] = static_cast<float>(i);
        Constants(SetVertexShaderConstHandler, 17, 1, values);
        Constants(SetPixelShaderConstHandler, 3, 1, values);
    }
    EXPECT_EQ(block->VertexConstantCount, 1u);
    EXPECT_EQ(block->VertexConstants[0][0], 999.0f);
    EXPECT_EQ(block->PixelConstantCount, 1u);
    // A full list drops new registers.
    std::vector<float> many(4 * 256, 2.0f);
    Constants(SetVertexShaderConstHandler, 0, 256, many.data());
    EXPECT_EQ(block->VertexConstantCount, 256u);
    limits[HW_LIMIT_PS_FLOAT_CONSTANTS] = 224;
    Constants(SetPixelShaderConstHandler, 0, 224, many.data());
    EXPECT_EQ(block->PixelConstantCount, 224u);
}

// Direct3D 9's register ranges of each shader version (the shader model's published register counts): the last
// register of every listed type is created, the one past it is refused with D3DERR_INVALIDCALL before the shader
// layer is asked, and the refused handle stays free. Vertex-shader float constants are the device's (256 here).
TEST_F(ShaderHandlers, EveryVersionRefusesRegistersPastItsRanges) {
    constexpr HRESULT kInvalidCall = static_cast<HRESULT>(0x8876086Cu);
    constexpr uint32_t kParam = 0x80000000, kAllMask = 0x000F0000, kIdentity = 0x00E40000, kEnd = 0x0000FFFF;
    constexpr uint32_t kMov = 1, kDcl = 31, kSampler2d = 0x90000000;
    struct Row {
        bool pixel;
        uint32_t major, minor;
        uint32_t type;  // the register type
        uint32_t count; // Direct3D 9's number of registers of the type in the version
        bool written;   // an output (written by mov) or a sampler (declared); otherwise read by mov
    };
    const Row rows[] = {
        {true, 1, 1, D3DSPR_CONST, 8, false},    {true, 1, 1, D3DSPR_TEMP, 2, false},
        {true, 1, 1, D3DSPR_TEXTURE, 4, false},  {true, 1, 1, D3DSPR_INPUT, 2, false},
        {true, 1, 3, D3DSPR_CONST, 8, false},    {true, 1, 4, D3DSPR_CONST, 8, false},
        {true, 1, 4, D3DSPR_TEMP, 6, false},     {true, 1, 4, D3DSPR_TEXTURE, 6, false},
        {true, 2, 0, D3DSPR_CONST, 32, false},   {true, 2, 0, D3DSPR_TEMP, 12, false},
        {true, 2, 0, D3DSPR_TEXTURE, 8, false},  {true, 2, 0, D3DSPR_SAMPLER, 16, true},
        {true, 2, 0, D3DSPR_COLOROUT, 4, true},  {true, 3, 0, D3DSPR_CONST, 224, false},
        {true, 3, 0, D3DSPR_INPUT, 10, false},   {true, 3, 0, D3DSPR_TEMP, 32, false},
        {false, 1, 1, D3DSPR_CONST, 256, false}, {false, 1, 1, D3DSPR_TEMP, 12, false},
        {false, 1, 1, D3DSPR_INPUT, 16, false},  {false, 1, 1, D3DSPR_TEXCRDOUT, 8, true},
        {false, 1, 1, D3DSPR_ATTROUT, 2, true},  {false, 1, 1, D3DSPR_RASTOUT, 3, true},
        {false, 2, 0, D3DSPR_TEMP, 12, false},   {false, 2, 0, D3DSPR_CONST, 256, false},
        {false, 3, 0, D3DSPR_OUTPUT, 12, true},  {false, 3, 0, D3DSPR_SAMPLER, 4, true},
        {false, 3, 0, D3DSPR_TEMP, 32, false},
    };
    const auto reg = [](uint32_t type, uint32_t number) { return kParam | D3DSP_REGTYPE_BITS(type) | number; };
    // mov/dcl naming register `number` of the row's type, in the row's version.
    const auto stream = [&](const Row& row, uint32_t number) {
        const uint32_t version = (row.pixel ? 0xFFFF0000u : 0xFFFE0000u) | row.major << 8 | row.minor;
        // Version 2 and up carry the instruction length in the instruction token.
        const uint32_t length = row.major >= 2 ? 2u << 24 : 0;
        std::vector<uint32_t> code{version};
        if (row.type == D3DSPR_SAMPLER)
            code.insert(code.end(), {kDcl | length, kSampler2d, reg(row.type, number) | kAllMask});
        else if (row.written)
            code.insert(code.end(),
                        {kMov | length, reg(row.type, number) | kAllMask, reg(D3DSPR_CONST, 0) | kIdentity});
        else
            code.insert(code.end(), {kMov | length, reg(D3DSPR_TEMP, 0) | kAllMask, reg(row.type, number) | kIdentity});
        code.push_back(kEnd);
        return code;
    };
    uint32_t handle = 100;
    for (const Row& row : rows) {
        for (const uint32_t number : {row.count - 1, row.count}) {
            SCOPED_TRACE(std::string(row.pixel ? "ps_" : "vs_") + std::to_string(row.major) + "_" +
                         std::to_string(row.minor) + " type " + std::to_string(row.type) + " #" +
                         std::to_string(number));
            const char* layer = row.pixel ? "HalCreatePixelShader" : "HalCreateVertexShaderFunc";
            const auto create = [&](const std::vector<uint32_t>& code) {
                const auto size = static_cast<uint32_t>(code.size() * 4);
                return row.pixel ? CreatePs(handle, code.data(), size) : CreateVs(handle, code.data(), size);
            };
            const size_t before = Calls(layer).size();
            const bool inside = number < row.count;
            EXPECT_EQ(create(stream(row, number)), inside ? S_OK : kInvalidCall);
            EXPECT_EQ(Calls(layer).size(), before + (inside ? 1 : 0));
            // The refused handle was not taken: a shader within the ranges is created under it.
            if (!inside) {
                EXPECT_EQ(create(stream(row, 0)), S_OK);
            }
            ++handle;
        }
    }
}

} // namespace

} // namespace shader_handlers_test
