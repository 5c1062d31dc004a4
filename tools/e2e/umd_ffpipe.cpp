// The user-mode driver's fixed-function lines of the end-to-end program: the fixed vertex program, the cached and
// generated fixed pixel programs and the texture-stage program.
#include "tools/e2e/e2e_steps.h"

namespace orx_e2e {

// The command-token stream fed to the interpreter of a device of its own: a render state, a viewport and a
// one-triangle list over three vertices of user memory walk to the end; a stream whose second token's records run
// past the command data stops there with 0x88760BB8 and that token's offset.
// The generated fixed-function vertex program a command-stream draw makes current: a declaration of position,
// normal and colour is set through the device functions with lighting on (one directional light enabled), and
// the make-current step runs for a triangle list as the command-stream interpreter runs it before a draw: the
// program's token count, its instruction names and the handle bound.
void ReportFixedVertexProgram(UMD_DEVICE* umd, const D3DDDI_DEVICEFUNCS& funcs, void* hDevice) {
    constexpr Through kThrough = Through::Linked;
    LH_DEVICE* device = umd->LhDevice;
    CONTEXT_3D* c = device && device->Hal ? device->Hal->Current3D : nullptr;
    FFVS_STATE* s = device ? device->FfVertexState : nullptr;
    if (c == nullptr || s == nullptr || s->TokenBuffer == nullptr) {
        Step(false, "chain: fixed-function vertex program: no 3D context or vertex state", kThrough);
        return;
    }
    constexpr uint8_t kFloat3 = 2, kColor = 4, kPosition = 0, kNormal = 3, kColour = 10;
    static const D3DDDIVERTEXELEMENT kElements[] = {
        {0, 0, kFloat3, 0, kPosition, 0}, {0, 12, kFloat3, 0, kNormal, 0}, {0, 24, kColor, 0, kColour, 0}};
    D3DDDIARG_CREATEVERTEXSHADERDECL decl{3, nullptr};
    const HRESULT made = funcs.pfnCreateVertexShaderDecl(hDevice, &decl, kElements);
    const HRESULT set = made == S_OK ? funcs.pfnSetVertexShaderDecl(hDevice, decl.ShaderHandle) : made;
    constexpr uint32_t kRsLighting = 137, kLightDirectional = 3, kTriangleList = 4;
    const D3DDDIARG_RENDERSTATE lighting{kRsLighting, 1};
    bool ok = made == S_OK && set == S_OK && funcs.pfnSetRenderState(hDevice, &lighting) == S_OK;
    D3DDDIARG_CREATELIGHT create{0};
    ok = ok && funcs.pfnCreateLight(hDevice, &create) == S_OK;
    D3DDDIARG_SETLIGHT enable{0, D3DDDI_LIGHT_DATA};
    D3DDDI_LIGHT light{};
    light.Type = kLightDirectional;
    light.Diffuse[0] = light.Diffuse[1] = light.Diffuse[2] = light.Diffuse[3] = 1;
    light.Direction[2] = 1;
    ok = ok && funcs.pfnSetLight(hDevice, &enable, &light) == S_OK;
    enable.DataType = D3DDDI_LIGHT_ENABLE;
    ok = ok && funcs.pfnSetLight(hDevice, &enable, nullptr) == S_OK;
    ResetPlaceholderCalls();
    UpdateFixedVertexShader(device, kTriangleList);
    // The token buffer keeps the program of the last build: version, then instructions up to the end token.
    static const char* const kNames[] = {"nop", "mov", "add", "sub", "mad",  "mul",  "rcp",  "rsq",
                                         "dp3", "dp4", "min", "max", "slt",  "sge",  "exp",  "log",
                                         "lit", "dst", "lrp", "frc", "m4x4", "m4x3", "m3x4", "m3x3"};
    constexpr uint32_t kDcl = 31, kEnd = 0x0000FFFF, kDclParams = 2;
    const auto* tokens = reinterpret_cast<const uint32_t*>(s->TokenBuffer);
    const uint32_t limit = FFVS_TOKEN_BUFFER_BYTES / 4;
    uint32_t count = 1, declarations = 0;
    std::string names;
    std::vector<uint32_t> opcodes; // the instructions' opcodes, declarations apart
    for (uint32_t i = 1; i < limit; ++count) {
        const uint32_t op = tokens[i] & 0xFFFF;
        if (tokens[i] == kEnd)
            break;
        if (op == kDcl) {
            ++declarations;
            count += kDclParams;
            i += 1 + kDclParams;
            continue;
        }
        // Parameters follow until the next instruction token (bit 31 clear).
        uint32_t j = i + 1;
        while (j < limit && (tokens[j] & 0x80000000u) != 0)
            ++j;
        count += j - i - 1;
        names += (names.empty() ? "" : " ") + std::string(op < std::size(kNames) ? kNames[op] : "?");
        opcodes.push_back(op);
        i = j;
    }
    ++count; // the end token
    StepResult vertex("ffpipe.vertexProgram",
                      ok && tokens[0] == 0xFFFE0101 && c->currentVertexShader < 0 && c->ffSkipDraw == 0);
    vertex.Set("version", tokens[0]).Set("tokens", count).Set("declarations", declarations);
    for (uint32_t op : opcodes)
        vertex.Set("opcode", op);
    vertex.Set("handle", std::to_string(c->currentVertexShader));
    Step(vertex,
         "chain: fixed-function vertex program for position, normal, colour and one directional light: " +
             std::to_string(count) + " tokens, " + std::to_string(declarations) + " dcl, " + names + ", handle " +
             std::to_string(c->currentVertexShader) + " bound",
         kThrough);
}

// The cached fixed-function pixel program a command-stream draw makes current: with VKTDW_MSFFPS 1 a 64 x 64
// A8R8G8B8 texture is bound to stage 0 with MODULATE(TEXTURE, DIFFUSE) for colour and alpha, and a one-triangle
// command stream is drawn: the ps_2_0 program's token count, its declarations and instruction names, and the
// handle bound.
void ReportCachedFixedPixelProgram(UMD_DEVICE* umd, const D3DDDI_DEVICEFUNCS& funcs, void* hDevice) {
    constexpr Through kThrough = Through::Linked;
    LH_DEVICE* device = umd->LhDevice;
    HAL_CONTEXT* hal = device ? device->Hal : nullptr;
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    FFPS_STATE* s = device ? device->FfPixelState : nullptr;
    if (c == nullptr || s == nullptr || s->TokenBuffer == nullptr || hal->Settings == nullptr) {
        Step(false, "chain: cached fixed-function pixel program: no 3D context or pixel state", kThrough);
        return;
    }
    constexpr uint32_t kFormatA8R8G8B8 = 21, kColorOp = 1, kColorArg1 = 2, kColorArg2 = 3, kAlphaOp = 4, kAlphaArg1 = 5,
                       kAlphaArg2 = 6, kModulate = 4, kArgDiffuse = 0, kArgTexture = 2;
    static const D3DDDI_SURFACEINFO level{64, 64, 0, nullptr, 0, 0};
    void* texture = CreateOneSurface(funcs, hDevice, kFormatA8R8G8B8, D3DDDIPOOL_VIDEOMEMORY, D3DDDI_RESOURCE_TEXTURE,
                                     &level, 0x7F96, true);
    bool ok = texture != nullptr && funcs.pfnSetTexture(hDevice, 0, texture) == S_OK;
    const D3DDDIARG_TEXTURESTAGESTATE stages[] = {{0, kColorOp, kModulate},     {0, kColorArg1, kArgTexture},
                                                  {0, kColorArg2, kArgDiffuse}, {0, kAlphaOp, kModulate},
                                                  {0, kAlphaArg1, kArgTexture}, {0, kAlphaArg2, kArgDiffuse}};
    for (const D3DDDIARG_TEXTURESTAGESTATE& stage : stages)
        ok = ok && funcs.pfnSetTextureStageState(hDevice, &stage) == S_OK;
    const uint32_t savedSetting = hal->Settings[DS_VKTDW_MSFFPS];
    hal->Settings[DS_VKTDW_MSFFPS] = 1;
    // One triangle list of three transformed, coloured vertices from user memory.
    std::vector<uint8_t> stream;
    auto add = [&stream](const auto& record) {
        const auto* at = reinterpret_cast<const uint8_t*>(&record);
        stream.insert(stream.end(), at, at + sizeof record);
    };
    add(D3DHAL_DP2COMMAND{D3DDP2OP_TRIANGLELIST, 0, 1});
    add(D3DHAL_DP2STARTVERTEX{0});
    static const uint32_t vertices[3][5] = {{0x00000000, 0x00000000, 0x3F000000, 0x3F800000, 0xFFFF0000},
                                            {0x43A00000, 0x00000000, 0x3F000000, 0x3F800000, 0xFF00FF00},
                                            {0x00000000, 0x43700000, 0x3F000000, 0x3F800000, 0xFF0000FF}};
    std::vector<uint8_t> buffer(stream.begin(), stream.end());
    buffer.resize(stream.size() + 64);
    D3DHAL_DRAWPRIMITIVES2DATA request{};
    request.hContext = device;
    request.dwFlags = D3DHALDP2_USERMEMVERTICES;
    request.dwVertexType = 0x44;
    request.pCommands = buffer.data();
    request.CommandBufferSize = static_cast<uint32_t>(buffer.size());
    request.dwCommandLength = static_cast<uint32_t>(stream.size());
    request.pVertices = reinterpret_cast<const uint8_t*>(vertices);
    request.VertexBufferSize = sizeof vertices;
    request.dwVertexLength = sizeof vertices;
    ResetPlaceholderCalls();
    ExecuteCommandStream(&request);
    hal->Settings[DS_VKTDW_MSFFPS] = savedSetting;
    // The program ends right before byte 2048 of the token buffer's body: find its version token.
    const auto* tokens = reinterpret_cast<const uint32_t*>(s->TokenBuffer);
    constexpr uint32_t kBody = 2048 / 4, kVersion = 0xFFFF0200, kEnd = 0x0000FFFF, kDcl = 31, kDclParams = 2;
    const uint32_t limit = FFPS_TOKEN_BUFFER_BYTES / 4;
    uint32_t first = kBody;
    for (uint32_t back = 1; back <= 7 && first == kBody; ++back)
        if (tokens[kBody - back] == kVersion)
            first = kBody - back;
    static const struct {
        uint32_t op;
        const char* name;
    } kNames[] = {{1, "mov"}, {2, "add"},  {3, "sub"},  {4, "mad"},      {5, "mul"},    {6, "rcp"},
                  {8, "dp3"}, {18, "lrp"}, {35, "abs"}, {65, "texkill"}, {66, "texld"}, {90, "dp2add"}};
    uint32_t count = 1, declarations = 0;
    std::string names;
    std::vector<uint32_t> opcodes; // the instructions' opcodes, declarations apart
    for (uint32_t i = first + 1; first != kBody && i < limit; ++count) {
        if (tokens[i] == kEnd)
            break;
        const uint32_t op = tokens[i] & 0xFFFF;
        if (op == kDcl) {
            ++declarations;
            count += kDclParams;
            i += 1 + kDclParams;
            continue;
        }
        const uint32_t length = (tokens[i] >> 24) & 0xF; // parameters, in the token's length field
        count += length;
        std::string name = "?";
        for (const auto& n : kNames)
            if (n.op == op)
                name = n.name;
        names += (names.empty() ? "" : " ") + name;
        opcodes.push_back(op);
        i += 1 + length;
    }
    ++count;
    (void)funcs.pfnSetTexture(hDevice, 0, nullptr);
    if (texture != nullptr)
        (void)funcs.pfnDestroyResource(hDevice, texture);
    StepResult pixel("ffpipe.cachedPixelProgram",
                     ok && request.ddrval == S_OK && first != kBody && c->currentPixelShader < 0 && c->ffSkipDraw == 0);
    pixel.Set("version", first != kBody ? tokens[first] : 0).Set("tokens", count).Set("declarations", declarations);
    for (uint32_t op : opcodes)
        pixel.Set("opcode", op);
    pixel.Set("handle", std::to_string(c->currentPixelShader));
    Step(pixel,
         "chain: cached fixed-function pixel program of a command-stream triangle (VKTDW_MSFFPS 1, stage 0 "
         "MODULATE(TEXTURE, DIFFUSE)): " +
             std::to_string(count) + " tokens, " + std::to_string(declarations) + " dcl, " + names + ", handle " +
             std::to_string(c->currentPixelShader) + " bound",
         kThrough);
}

// Points the generation of the fixed-function pixel program at the caller's instruction list, phase and fetch
// words (40 of them), and runs it.
uint32_t GenerateFixedProgramInto(CONTEXT_3D* c, FFPS_GENERATION& g, NATIVE_PS_INSTR* list, uint32_t* phases,
                                  uint16_t (&fetch)[40], uint8_t* complete) {
    g.instructions = list;
    g.instructionCount = 0;
    g.phaseWords = phases;
    g.phaseIndex = 0;
    g.fetchWords = fetch;
    g.fetchCapacity = 40;
    g.programComplete = complete;
    return GenerateFixedPixelProgram(c);
}

// The fixed-function pixel program of a state with no texture stage and an extra coordinate set: the program
// object is set up here as the pixel-program binder does (the binder is not built yet), the generation runs,
// and its one instruction is read back field by field through the instruction format.
void ReportFixedPixelProgram(HAL_CONTEXT* hal) {
    constexpr Through kThrough = Through::Linked;
    CONTEXT_3D* c = hal->Current3D;
    FFPS_RECORD* record = c ? FfpsRecordOf(c->state.constBlock) : nullptr;
    if (record == nullptr) {
        Step(false, "chain: fixed-function pixel program: no constant block", kThrough);
        return;
    }
    FFPS_RECORD* const savedRecord = c->ffpsRecord;
    const FFPS_RECORD savedContents = *record;
    NATIVE_PS_INSTR list[4] = {};
    uint32_t phases[4] = {0xA0, 0x80, 0x80, 0x80};
    uint16_t fetch[40] = {};
    uint8_t complete = 0;
    c->ffpsRecord = record;
    record->pixelFlags = FFPS_PIXEL_EXTRA_SET; // no stage, an extra coordinate set
    FFPS_GENERATION& g = record->generation;
    const uint32_t result = GenerateFixedProgramInto(c, g, list, phases, fetch, &complete);
    const uint32_t count = g.instructionCount;
    *record = savedContents;
    c->ffpsRecord = savedRecord;

    static const char* const kOpcodes[] = {"mov", "mad", "add", "mul", "lrp", "dp3"};
    const NATIVE_PS_INSTR& in = list[0];
    const uint32_t opcode = GetPsField(in, PS_OPCODE);
    const uint32_t mask = GetPsField(in, PS_WRITE_MASK);
    const uint32_t source = GetPsField(in, PS_SRC0_SEL);
    std::string text = opcode < 6 ? kOpcodes[opcode] : "op" + std::to_string(opcode);
    text += GetPsField(in, PS_SATURATE) == 3 ? "_sat" : "";
    text += " r" + std::to_string(GetPsField(in, PS_DST_SEL)) + ".";
    text += std::string(mask & 4 ? "r" : "") + (mask & 2 ? "g" : "") + (mask & 1 ? "b" : "") + (mask & 8 ? "a" : "");
    text += source >= 0x08 && source < 0x10 ? ", v" + std::to_string(source - 0x08) : ", select " + Hex(source);
    Step(StepResult("ffpipe.extraCoordinates", result == 0 && count == 1 && complete == 1)
             .Set("result", result)
             .Set("count", count)
             .Set("opcode", opcode)
             .Set("saturate", GetPsField(in, PS_SATURATE))
             .Set("destination", GetPsField(in, PS_DST_SEL))
             .Set("mask", mask)
             .Set("source", source)
             .Set("word0", in.Word0)
             .Set("word1", in.Word1)
             .Set("word2", in.Word2)
             .Set("word3", in.Word3)
             .Set("phase0", phases[0]),
         "chain: fixed-function pixel program with no stage and an extra coordinate set: " + std::to_string(count) +
             " instruction, " + text + " (" + Hex(in.Word0) + " " + Hex(in.Word1) + " " + Hex(in.Word2) + " " +
             Hex(in.Word3) + "), phase word 0 " + Hex(phases[0]),
         kThrough);
}

// Two texture stages set through the device (MODULATE of the texture and the diffuse colour, then ADD of the
// texture factor) and a triangle drawn into a 64 x 64 render target of its own; the fixed-function pixel program
// of that state is then generated with the program object set up here as the pixel-program binder does (the
// binder is not built yet): its instruction count, the stages' fetch words and phase word 0.
void ReportFixedStageProgram(HAL_CONTEXT* hal, const D3DDDI_DEVICEFUNCS& funcs, void* hDevice) {
    constexpr Through kThrough = Through::Linked;
    constexpr uint32_t kFormatA8R8G8B8 = 21, kColorOp = 1, kColorArg1 = 2, kColorArg2 = 3, kDisable = 1, kModulate = 4,
                       kAdd = 7, kArgDiffuse = 0, kArgCurrent = 1, kArgTexture = 2, kArgTFactor = 3;
    static const D3DDDI_SURFACEINFO level{64, 64, 0, nullptr, 0, 0};
    ResetPlaceholderCalls();
    void* texture = CreateOneSurface(funcs, hDevice, kFormatA8R8G8B8, D3DDDIPOOL_VIDEOMEMORY, D3DDDI_RESOURCE_TEXTURE,
                                     &level, 0x7F86, true);
    CONTEXT_3D* c = hal->Current3D;
    FFPS_RECORD* record = c ? FfpsRecordOf(c->state.constBlock) : nullptr;
    if (texture == nullptr || record == nullptr) {
        Step(false, "chain: fixed-function stage program: no texture or no constant block", kThrough);
        return;
    }
    bool ok = funcs.pfnSetTexture(hDevice, 0, texture) == S_OK;
    const D3DDDIARG_TEXTURESTAGESTATE stages[] = {{0, kColorOp, kModulate},     {0, kColorArg1, kArgTexture},
                                                  {0, kColorArg2, kArgDiffuse}, {1, kColorOp, kAdd},
                                                  {1, kColorArg1, kArgCurrent}, {1, kColorArg2, kArgTFactor}};
    for (const D3DDDIARG_TEXTURESTAGESTATE& stage : stages)
        ok = ok && funcs.pfnSetTextureStageState(hDevice, &stage) == S_OK;
    // The triangle, into a render target of this step (an earlier step destroyed the one it drew into).
    void* target = CreateOneSurface(funcs, hDevice, kFormatA8R8G8B8, D3DDDIPOOL_VIDEOMEMORY,
                                    D3DDDI_RESOURCE_RENDERTARGET, &level, 0x7F87, true);
    const D3DDDIARG_SETRENDERTARGET bind{0, target, 0};
    bool drawn = target != nullptr && funcs.pfnSetRenderTarget(hDevice, &bind) == S_OK;
    const D3DDDIARG_DRAWPRIMITIVE draw{4, 0, 1};
    if (drawn) {
        (void)funcs.pfnDrawPrimitive(hDevice, &draw, nullptr); // later steps of the draw may still be to be built
        drawn = c->validateError == 0;
    }

    FFPS_RECORD* const savedRecord = c->ffpsRecord;
    FFPS_GENERATION& g = record->generation;
    const FFPS_GENERATION savedGeneration = g;
    static NATIVE_PS_INSTR list[800] = {}; // the shader scratch the binder points the list at
    uint32_t phases[4] = {0xA0, 0x80, 0x80, 0x80};
    uint16_t fetch[40] = {};
    uint8_t complete = 0;
    const uint32_t savedFlags = record->pixelFlags;
    c->ffpsRecord = record;
    // The draw's validation applies the stage operations and the stage count: applied here as it would.
    ApplyTextureStageOps(0, 0x3, c);
    RefreshTextureTransformAll(0, 0, c);
    const uint32_t stageCount = std::min<uint32_t>(c->texturing.activeStageCount, 8);
    const bool described =
        (record->stageDescriptors[0][1] & 0x1F) == kModulate && (record->stageDescriptors[1][1] & 0x1F) == kAdd;
    record->pixelFlags = (savedFlags & ~FFPS_PIXEL_STAGE_COUNT) | stageCount;
    const uint32_t result = GenerateFixedProgramInto(c, g, list, phases, fetch, &complete);
    const uint32_t count = g.instructionCount;
    g = savedGeneration;
    record->pixelFlags = savedFlags;
    c->ffpsRecord = savedRecord;
    // Stage 1 back to its default, and the state applied again, for the steps after this one.
    const D3DDDIARG_TEXTURESTAGESTATE reset[] = {
        {1, kColorOp, kDisable}, {1, kColorArg1, kArgTexture}, {1, kColorArg2, kArgCurrent}};
    for (const D3DDDIARG_TEXTURESTAGESTATE& stage : reset)
        (void)funcs.pfnSetTextureStageState(hDevice, &stage);
    (void)funcs.pfnSetTexture(hDevice, 0, nullptr);
    ApplyTextureStageOps(0, 0x3, c);
    RefreshTextureTransformAll(0, 0, c);
    (void)funcs.pfnDestroyResource(hDevice, texture);
    if (target != nullptr) {
        (void)RestoreBackBuffer(funcs, hDevice); // the device's back buffer is target 0 again
        (void)funcs.pfnDestroyResource(hDevice, target);
    }

    std::string words;
    for (uint32_t i = 0; i < stageCount && i < 8; ++i)
        words += (i ? " " : "") + Hex(fetch[i]);
    StepResult stagesResult("ffpipe.twoStages", ok && drawn && described && result == 0 && count > 0);
    stagesResult.Set("drawn", drawn)
        .Set("described", described)
        .Set("stages", stageCount)
        .Set("instructions", count)
        .Set("result", result)
        .Set("phase0", phases[0]);
    for (uint32_t i = 0; i < stageCount && i < 8; ++i)
        stagesResult.Set("fetch", fetch[i]);
    Step(stagesResult,
         "chain: fixed-function stages MODULATE(TEXTURE, DIFFUSE) then ADD(CURRENT, TFACTOR) set, triangle " +
             std::string(drawn ? "drawn" : "not drawn") + ": " + std::to_string(stageCount) + " stages" +
             (described ? "" : " not described") + ", program " + std::to_string(count) + " instructions (result " +
             std::to_string(result) + "), fetch words " + (words.empty() ? "none" : words) + ", phase word 0 " +
             Hex(phases[0]),
         kThrough);
}

} // namespace orx_e2e
