// The fixed-function vertex state of a device: the render-state recorder with its change and constant-dirty
// bits, the program key the change bits fold into, and the cache of generated vs_1_1 programs (512 nodes in
// nine most-recently-used lists, one per active stage count).
#include <cstring>

#include "UserModeDX/base/helpers_services.h"
#include "UserModeDX/ffpipe/ffpipe_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/shader_services.h"
#include "UserModeDX/state/device_record_services.h"
#include "UserModeDX/state/state_services.h"

static_assert(sizeof(FFVS_PROGRAM_NODE) * FFVS_PROGRAM_NODES <= FFVS_WORK_BUFFER_BYTES,
              "the node pool lives in the vertex block's work buffer");

namespace {

// Render states the recorder keeps.
constexpr uint32_t kRsRangeFogEnable = 48, kRsLighting = 137, kRsAmbient = 139, kRsFogVertexMode = 140,
                   kRsColorVertex = 141, kRsLocalViewer = 142, kRsNormalizeNormals = 143,
                   kRsDiffuseMaterialSource = 145, kRsEmissiveMaterialSource = 148, kRsVertexBlend = 151,
                   kRsClipPlaneEnable = 152, kRsPointScaleEnable = 157, kRsPointScaleA = 158, kRsPointScaleC = 160,
                   kRsIndexedVertexBlendEnable = 167, kRsTweenFactor = 170;
constexpr uint32_t kRsFogEnable = 28, kRsFogTableMode = 35;
// Material sources in render-state order (diffuse, specular, ambient, emissive) and their K3 colour-0 bits.
constexpr uint32_t kMaterialSourceBit[4] = {0x4, 0x10, 0x40, 0x100};
constexpr uint32_t kMcsColor1 = 1, kMcsColor2 = 2;

// Change bits.
constexpr uint32_t kChangeSpecular = 0x4, kChangeNormalize = 0x8, kChangeLocalViewer = 0x10, kChangeFog = 0x20,
                   kChangePoints = 0x40, kChangeMaterial = 0x80, kChangeBlend = 0x100, kChangeTexcoordIndex = 0x400,
                   kChangeTextureTransform = 0x800, kChangeLightSlots = 0xFF000, kChangeStageCount = 0x100000;
constexpr uint32_t kChangeLightSlot0 = 0x1000;

// Key words and their bits.
constexpr uint32_t K0 = 0, K1 = 1, K2 = 2, K3 = 3, K4 = 4, K5 = 5;
constexpr uint32_t kKeyCompared = 7;
constexpr uint32_t kK0Diffuse = 0x40, kK0Specular = 0x80;
constexpr uint32_t kK1SecondPosition = 0x4, kK1SecondNormal = 0x8;
constexpr uint32_t kK2Lighting = 0x1, kK2Normalize = 0x4, kK2LocalViewer = 0x8, kK2ColorVertex = 0x10,
                   kK2VertexFog = 0x20, kK2RangeFog = 0x40, kK2PointList = 0x80, kK2PointScale = 0x100,
                   kK2TweenPosition = 0x200, kK2TweenNormal = 0x400, kK2BlendShift = 11, kK2BlendBits = 0x1E00;
constexpr uint32_t kK2PointShift = 13, kK2DirectionalShift = 17, kK2SpotShift = 21, kK2LightBits = 0x1FFE000;
constexpr uint32_t kK3FogMode = 0x3, kK3MaterialBits = 0x3FC;
constexpr uint32_t kK5StageCountShift = 16;

// Constant-dirty bits: TransformLightChanges holds bits 0-31, ConstantChanges[0] bits 32-63.
constexpr uint32_t kDirtySceneAmbient = 1u << 24, kDirtyViewProjection = 1u << 26;
constexpr uint32_t kDirtyAmbientColor = 1u << (40 - 32), kDirtyTween = 1u << (41 - 32),
                   kDirtyPointScale = 1u << (52 - 32), kDirtyFog = 1u << (53 - 32);
constexpr uint32_t kBlendDirty[4] = {0, 0x33, 0x77, 0xFF};

constexpr uint32_t kFogNone = 0, kFogExp = 1, kFogExp2 = 2, kFogLinear = 3;
constexpr uint32_t kLightPoint = 1, kLightSpot = 2, kLightDirectional = 3;
constexpr uint32_t kPrimitivePointList = 1;
constexpr uint32_t kVertexBlendTweening = 255, kVertexBlendZeroWeights = 256;
constexpr uint32_t kFetchFormatColor = 4; // the fetch format of a D3DCOLOR element
constexpr uint32_t kClipPlaneRsid = RSID_CLIPPLANEENABLE;
constexpr uint32_t kFogVertexModeRsid = RSID_FOGVERTEXMODE;
constexpr uint32_t kStageCoordIndexMask = 0xF;
constexpr uint32_t kIdentityRouting = 0x76543210;
constexpr uint32_t kFixedConstantRegisters = 180; // c0 to c179 are ever marked dirty
constexpr uint32_t kK5StageCountMaskOff = 0xFFFF; // K5 without its stage count
constexpr uint32_t kGamePatchNaNGuard = 0x20000000;
constexpr uint32_t kReselectVertexProgram = 0x4; // vsShaderFlags: choose the vertex program again at validation

// The device's 3D context (the hardware context's when the device has not copied it).
CONTEXT_3D* ContextOf(LH_DEVICE* device) {
    if (device == nullptr)
        return nullptr;
    if (device->Current3D != nullptr)
        return device->Current3D;
    return device->Hal != nullptr ? device->Hal->Current3D : nullptr;
}

bool IsNaN(uint32_t bits) {
    return (bits & 0x7F800000u) == 0x7F800000u && (bits & 0x007FFFFFu) != 0;
}

float AsFloat(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

uint32_t AsBits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

void SetBit(uint32_t& word, uint32_t bit, bool on) {
    word = on ? word | bit : word & ~bit;
}

// Stores the value in its copy; false when it was equal (nothing changes then).
bool Store(uint32_t& copy, uint32_t value) {
    if (copy == value)
        return false;
    copy = value;
    return true;
}

FFVS_PROGRAM_NODE* Pool(FFVS_STATE* s) {
    return reinterpret_cast<FFVS_PROGRAM_NODE*>(s->WorkBuffer);
}

// ---- circular doubly linked lists
void Unlink(FFVS_PROGRAM_NODE*& list, FFVS_PROGRAM_NODE* node) {
    if (node->Next == node) {
        list = nullptr;
    } else {
        node->Previous->Next = node->Next;
        node->Next->Previous = node->Previous;
        if (list == node)
            list = node->Next;
    }
    node->Next = node->Previous = node;
}

void InsertHead(FFVS_PROGRAM_NODE*& list, FFVS_PROGRAM_NODE* node) {
    if (list == nullptr) {
        node->Next = node->Previous = node;
    } else {
        node->Next = list;
        node->Previous = list->Previous;
        list->Previous->Next = node;
        list->Previous = node;
    }
    list = node;
}

uint32_t ListOf(const FFVS_STATE* s) {
    return s->ActiveStageCount < FFVS_PROGRAM_LISTS ? s->ActiveStageCount : FFVS_PROGRAM_LISTS - 1;
}

// The light of a slot, or null when the slot is empty or names no light of the array.
const FF_LIGHT* SlotLight(const FFVS_STATE* s, uint32_t slot) {
    const int32_t index = s->LightSlots[slot];
    if (index < 0 || s->LightArray.Lights == nullptr)
        return nullptr;
    const auto i = static_cast<uint32_t>(index);
    if (i >= s->LightArray.Count || i >= s->LightArray.Capacity)
        return nullptr;
    return &s->LightArray.Lights[i];
}

} // namespace

void SetFixedVertexRenderState(LH_DEVICE* device, uint32_t state, uint32_t value) {
    FFVS_STATE* s = device != nullptr ? device->FfVertexState : nullptr;
    CONTEXT_3D* c = ContextOf(device);
    if (s == nullptr || c == nullptr)
        return;
    uint32_t& change = s->ProgramKeyChanges;
    uint32_t& features = s->Key[K2];
    switch (state) {
        case kRsRangeFogEnable:
            if (Store(c->renderStates[state], value)) {
                change |= kChangeFog;
                s->ConstantChanges[0] |= kDirtyFog;
            }
            return;
        case kRsLighting:
            if (Store(s->Lighting, value)) {
                SetBit(features, kK2Lighting, value & 1);
                change |= kChangeMaterial;
            }
            return;
        case kRsAmbient:
            if (Store(s->Ambient, value)) {
                s->TransformLightChanges |= kDirtySceneAmbient;
                s->ConstantChanges[0] |= kDirtyAmbientColor;
            }
            return;
        case kRsFogVertexMode:
            // The density factor of c34 differs between EXP and EXP2, so a new mode recomputes the fog group.
            if (Store(c->renderStates[state], value)) {
                s->FogMode = value;
                change |= kChangeFog;
                s->ConstantChanges[0] |= kDirtyFog;
                MarkStateDirty(c, kFogVertexModeRsid);
            }
            return;
        case kRsColorVertex:
            if (Store(s->ColorVertex, value))
                change |= kChangeMaterial;
            return;
        case kRsLocalViewer:
            if (Store(s->LocalViewer, value)) {
                SetBit(features, kK2LocalViewer, value & 1);
                change |= kChangeLocalViewer;
            }
            return;
        case kRsNormalizeNormals:
            if (Store(s->NormalizeNormals, value)) {
                SetBit(features, kK2Normalize, value & 1);
                change |= kChangeNormalize;
            }
            return;
        case kRsVertexBlend:
            if (Store(s->VertexBlend, value)) {
                change |= kChangeBlend;
                if (value >= 1 && value <= 3)
                    s->TransformLightChanges |= kBlendDirty[value];
            }
            return;
        case kRsClipPlaneEnable:
            if (Store(c->renderStates[state], value)) {
                MarkStateDirty(c, kClipPlaneRsid);
                s->TransformLightChanges |= kDirtyViewProjection;
            }
            return;
        case kRsPointScaleEnable:
            if (Store(s->PointScaleEnable, value))
                change |= kChangePoints;
            return;
        case kRsIndexedVertexBlendEnable:
            if (Store(s->IndexedVertexBlend, value))
                change |= kChangeBlend;
            return;
        case kRsTweenFactor: {
            if (IsNaN(value))
                return;
            uint32_t copy = AsBits(s->TweenFactor);
            if (Store(copy, value)) {
                s->TweenFactor = AsFloat(value);
                s->ConstantChanges[0] |= kDirtyTween;
            }
            return;
        }
        default:
            break;
    }
    if (state >= kRsDiffuseMaterialSource && state <= kRsEmissiveMaterialSource) {
        if (Store(s->MaterialSource[state - kRsDiffuseMaterialSource], value))
            change |= kChangeMaterial;
    } else if (state >= kRsPointScaleA && state <= kRsPointScaleC) {
        if (IsNaN(value))
            return; // infinities are kept
        uint32_t copy = AsBits(s->PointScale[state - kRsPointScaleA]);
        if (Store(copy, value)) {
            s->PointScale[state - kRsPointScaleA] = AsFloat(value);
            s->ConstantChanges[0] |= kDirtyPointScale;
        }
    }
}

void UpdateFixedVertexKey(LH_DEVICE* device) {
    FFVS_STATE* s = device != nullptr ? device->FfVertexState : nullptr;
    CONTEXT_3D* c = ContextOf(device);
    if (s == nullptr || c == nullptr)
        return;
    const uint32_t change = s->ProgramKeyChanges;
    uint32_t* k = s->Key;
    const uint32_t n = ListOf(s);
    // 1. The texture stages that are active.
    if (change & (kChangeTexcoordIndex | kChangeTextureTransform | kChangeStageCount)) {
        const uint32_t formMask = n >= 8 ? 0xFFFFFFFFu : (1u << (4 * n)) - 1;
        const uint32_t countMask = n >= 8 ? 0xFFFFu : (1u << (2 * n)) - 1;
        k[K4] = s->TexCoordForm & formMask;
        k[K5] = s->TransformCounts & countMask;
        if (k[K4] != 0)
            k[K5] |= (n & 0xF) << kK5StageCountShift;
    }
    // 2. Points.
    if (change & kChangePoints) {
        if (s->LastPrimitive == kPrimitivePointList) {
            k[K2] |= kK2PointList;
            SetBit(k[K2], kK2PointScale, s->PointScaleEnable != 0);
        } else {
            k[K2] &= ~(kK2PointList | kK2PointScale);
        }
    }
    // 3. Vertex fog.
    if (change & kChangeFog) {
        k[K3] &= ~kK3FogMode;
        if (c->renderStates[kRsFogEnable] != 0 && c->renderStates[kRsFogTableMode] == kFogNone) {
            k[K2] |= kK2VertexFog;
            SetBit(k[K2], kK2RangeFog, c->renderStates[kRsRangeFogEnable] != 0);
            const uint32_t mode = c->renderStates[kRsFogVertexMode];
            k[K3] |= mode == kFogExp ? 2 : mode == kFogExp2 ? 3 : mode == kFogLinear ? 1 : 0;
        } else {
            k[K2] &= ~(kK2VertexFog | kK2RangeFog);
        }
    }
    // 4. Colour-vertex material sources.
    if (change & kChangeMaterial) {
        k[K2] &= ~kK2ColorVertex;
        k[K3] &= ~kK3MaterialBits;
        if (s->Lighting != 0 && s->ColorVertex != 0) {
            for (uint32_t m = 0; m < 4; ++m) {
                if (s->MaterialSource[m] == kMcsColor1 && (k[K0] & kK0Diffuse))
                    k[K3] |= kMaterialSourceBit[m];
                else if (s->MaterialSource[m] == kMcsColor2 && (k[K0] & kK0Specular))
                    k[K3] |= kMaterialSourceBit[m] << 1;
            }
            k[K2] |= kK2ColorVertex;
        }
    }
    // 5. Blending and tweening. The palette transform may select any world matrix: all of them are uploaded.
    if (change & kChangeBlend) {
        k[K2] &= ~(kK2BlendBits | FFVS_K2_INDEXED_BITS);
        const uint32_t indexed = ComputeIndexedBlendBits(s, c->currentHwDecl);
        k[K2] |= indexed;
        if (indexed != 0)
            s->TransformLightChanges |= kBlendDirty[3];
        if (s->VertexBlend >= 1 && s->VertexBlend <= 3)
            k[K2] |= s->VertexBlend << kK2BlendShift;
        else if (s->VertexBlend == kVertexBlendTweening)
            k[K2] |=
                ((k[K1] & kK1SecondPosition) ? kK2TweenPosition : 0) | ((k[K1] & kK1SecondNormal) ? kK2TweenNormal : 0);
    }
    // 6. Lights by type; the slots hold at most eight.
    if (change & kChangeLightSlots) {
        k[K2] &= ~kK2LightBits;
        uint32_t counts[3] = {}; // directional, spot, point
        std::memset(s->LightTypeMask, 0, sizeof s->LightTypeMask);
        for (uint32_t slot = 0; slot < FF_LIGHT_SLOTS; ++slot) {
            if ((s->ActiveSlotMask & (1u << slot)) == 0)
                continue;
            const FF_LIGHT* light = SlotLight(s, slot);
            if (light == nullptr)
                continue;
            const uint32_t type = light->Words[0];
            const int group = type == kLightDirectional ? 0 : type == kLightSpot ? 1 : type == kLightPoint ? 2 : -1;
            if (group < 0)
                continue;
            ++counts[group];
            s->LightTypeMask[group] |= static_cast<uint8_t>(1u << slot);
        }
        k[K2] |= (counts[2] << kK2PointShift) | (counts[0] << kK2DirectionalShift) | (counts[1] << kK2SpotShift);
    }
    // The key now holds every change: nothing is left to fold in.
    s->ProgramKeyChanges = 0;
    static_assert(kChangeSpecular != 0 && kChangeLightSlot0 << 7 == 0x80000 && kK2Normalize == 0x4);
}

uint32_t ComputeIndexedBlendBits(const FFVS_STATE* s, const HW_VERTEX_DECL* decl) {
    if (s == nullptr || s->IndexedVertexBlend == 0 || decl == nullptr ||
        (decl->ExtraInputs & HW_DECL_EXTRA_BLENDINDICES) == 0)
        return 0;
    if (!((s->VertexBlend >= 1 && s->VertexBlend <= 3) || s->VertexBlend == kVertexBlendZeroWeights))
        return 0;
    uint32_t bits = FFVS_K2_INDEXED_BLEND;
    const uint32_t elements = decl->ElementCount < HW_DECL_MAX_ELEMENTS ? decl->ElementCount : HW_DECL_MAX_ELEMENTS;
    for (uint32_t i = 0; i < elements; ++i) {
        const HW_DECL_ELEMENT& e = decl->Elements[i];
        if (e.IsFiller == 0 && e.Usage == D3DDECLUSAGE_BLENDINDICES && e.UsageIndex == 0) {
            if (e.Format == kFetchFormatColor)
                bits |= FFVS_K2_INDEXED_COLOR;
            break;
        }
    }
    return bits;
}

uint32_t LookupFixedVertexShader(LH_DEVICE* device, FFVS_PROGRAM_NODE** out) {
    FFVS_STATE* s = device != nullptr ? device->FfVertexState : nullptr;
    if (s == nullptr || out == nullptr || s->WorkBuffer == nullptr)
        return 1;
    FFVS_PROGRAM_NODE*& list = s->Lists[ListOf(s)];
    s->FreshNode = nullptr;
    // 1. A hit moves to the head.
    if (FFVS_PROGRAM_NODE* head = list) {
        FFVS_PROGRAM_NODE* node = head;
        do {
            if (FixedVertexKeyDiffers(node->Key, s->Key) == 0) {
                if (node != list) {
                    Unlink(list, node);
                    InsertHead(list, node);
                }
                *out = node;
                return 0;
            }
            node = node->Next;
        } while (node != head);
    }
    FFVS_PROGRAM_NODE* node = nullptr;
    if (s->FailedNodes != nullptr) {
        // 2a. A node whose rebuild failed: it keeps its handle and has no program.
        node = s->FailedNodes;
        s->FailedNodes = node->Next != node ? node->Next : nullptr;
    } else if (s->NodesTaken < FFVS_PROGRAM_NODES) {
        // 2b. The next pool node, with the next handle.
        node = &Pool(s)[s->NodesTaken++];
        *node = FFVS_PROGRAM_NODE{0};
        node->Handle = -static_cast<int32_t>(++s->DriverShaderCount);
        s->FreshNode = node;
    } else {
        // 3. The least recently used node of this list, or of the lowest non-empty one; its program goes.
        uint32_t from = ListOf(s);
        if (s->Lists[from] == nullptr)
            for (from = 0; from < FFVS_PROGRAM_LISTS && s->Lists[from] == nullptr; ++from) {
            }
        if (from >= FFVS_PROGRAM_LISTS)
            return 1; // not reached: a full pool has its nodes in the lists
        node = s->Lists[from]->Previous;
        SHADER_HANDLE_ARGS release{node->Handle, 0};
        HalDeleteVertexShaderFunc(device->Hal, &release);
        Unlink(s->Lists[from], node);
    }
    node->Next = node->Previous = node;
    InsertHead(list, node);
    // The node at the head of its list takes the current key, so the next lookup finds it.
    std::memcpy(node->Key, s->Key, sizeof node->Key);
    *out = node;
    return 1;
}

uint32_t FixedVertexKeyDiffers(const uint32_t* a, const uint32_t* b) {
    if (a == nullptr || b == nullptr)
        return a != b ? 1 : 0;
    for (uint32_t i = 0; i < kKeyCompared; ++i)
        if (a[i] != b[i])
            return 1;
    return 0;
}

void DropFixedVertexNode(LH_DEVICE* device, FFVS_PROGRAM_NODE* node) {
    FFVS_STATE* s = device != nullptr ? device->FfVertexState : nullptr;
    if (s == nullptr || node == nullptr)
        return;
    Unlink(s->Lists[ListOf(s)], node);
    if (node == s->FreshNode && s->NodesTaken > 0 && node == &Pool(s)[s->NodesTaken - 1]) {
        --s->NodesTaken; // its handle is not reused: the next fresh node takes a new one
    } else {
        // A reused node waits aside with its handle, in a singly linked chain through Next.
        node->Next = s->FailedNodes != nullptr ? s->FailedNodes : node;
        s->FailedNodes = node;
    }
    s->FreshNode = nullptr;
}

uint32_t CreateFixedVertexShader(LH_DEVICE* device, FFVS_PROGRAM_NODE* node) {
    FFVS_STATE* s = device != nullptr ? device->FfVertexState : nullptr;
    if (s == nullptr || node == nullptr || s->TokenBuffer == nullptr)
        return 0;
    std::memset(s->TokenBuffer, 0, FFVS_TOKEN_BUFFER_BYTES);
    auto* tokens = reinterpret_cast<uint32_t*>(s->TokenBuffer);
    uint32_t bytes = 0;
    constexpr uint32_t kPositionField = 0x400E, kPretransformed = 4;
    const uint32_t built = (s->Key[K0] & kPositionField) == kPretransformed
                               ? BuildPretransformedVertexShader(device, tokens, &bytes)
                               : BuildFixedVertexShader(device, tokens, &bytes);
    if (built == 0 || bytes == 0 || bytes > FFVS_TOKEN_BUFFER_BYTES)
        return 0;
    SHADER_CREATE_ARGS create{node->Handle, tokens, nullptr, bytes, SHADER_CREATE_FROM_FIXED_FUNCTION};
    return HalCreateVertexShaderFunc(device->Hal, &create) == HAL_OK ? 1 : 0;
}

void MarkConstantRangeDirty(CONTEXT_3D* context, uint32_t first, uint32_t count) {
    if (context == nullptr)
        return;
    for (uint32_t r = first; r < CONTEXT3D_FF_VS_CONSTANTS && r - first < count; ++r)
        context->ffVsConstDirty[r / 32] |= 1u << (r % 32);
}

// The stages of the adapter's capability block. (The context's own stage count is not the adapter's: a routing
// word cut at it would send every stage to coordinate set 0.)
uint32_t AdapterStageCount(const CONTEXT_3D* c) {
    const HAL_CONTEXT* hal = c->owner;
    return hal != nullptr && hal->EngineLimits != nullptr ? hal->EngineLimits[HW_LIMIT_TEXTURE_STAGES] : 0;
}

uint32_t ComputeTexcoordRouting(LH_DEVICE* device) {
    CONTEXT_3D* c = ContextOf(device);
    if (c == nullptr)
        return 0;
    const uint32_t adapterStages = AdapterStageCount(c);
    const uint32_t stages = adapterStages < FF_STAGES_WITH_FIELDS ? adapterStages : FF_STAGES_WITH_FIELDS;
    uint32_t routing = 0;
    for (uint32_t i = 0; i < stages; ++i)
        routing |= (c->stages[i].state[tstage::TEXCOORDINDEX] & kStageCoordIndexMask) << (4 * i);
    return routing;
}

void UpdateFixedVertexShader(LH_DEVICE* device, uint32_t primitiveType) {
    FFVS_STATE* s = device != nullptr ? device->FfVertexState : nullptr;
    CONTEXT_3D* c = ContextOf(device);
    if (s == nullptr || c == nullptr)
        return;
    // 1. Nothing to draw without a declaration. A skip of an earlier draw does not carry over to this one.
    c->ffSkipDraw = CONTEXT3D_SKIP_NONE;
    const HW_VERTEX_DECL* decl = c->currentHwDecl;
    if (decl == nullptr)
        return;
    FFPS_STATE* pixel = device->FfPixelState;
    // 2. The application's vertex shader reads the application's constants.
    if (c->currentVertexShader > 0 && c->programAbsent == 0) {
        c->componentMap = kIdentityRouting;
        if (s->ConstantSourceIsApplication == 0) {
            c->vsConstImage = c->vsFloatConstants;
            c->vsConstDirtyBits = c->constMaskVs;
            SetBitRange(c, 0, kFixedConstantRegisters);
            s->ConstantSourceIsApplication = 1;
        }
        if (pixel != nullptr)
            pixel->TexcoordRouting = ComputeTexcoordRouting(device);
        return;
    }
    // 3. The draw's primitive type, declaration and stage count enter the change word.
    if ((s->LastPrimitive == kPrimitivePointList) != (primitiveType == kPrimitivePointList))
        s->ProgramKeyChanges |= kChangePoints;
    s->LastPrimitive = primitiveType;
    if (decl->FvfCode != s->Key[K0] || decl->ExtraInputs != s->Key[K1]) {
        s->Key[K0] = decl->FvfCode;
        s->Key[K1] = decl->ExtraInputs;
        s->ProgramKeyChanges |= kChangeMaterial | kChangeBlend;
    }
    // The form of the blend indices is not in K0 or K1: another declaration may bring another form.
    if (s->IndexedVertexBlend != 0 && ComputeIndexedBlendBits(s, decl) != (s->Key[K2] & FFVS_K2_INDEXED_BITS))
        s->ProgramKeyChanges |= kChangeBlend;
    uint32_t stages = device->Hal != nullptr ? HalGetPixelStageCount(device->Hal) : 0;
    stages = stages < FFVS_PROGRAM_LISTS ? stages : FFVS_PROGRAM_LISTS - 1;
    if (stages != s->ActiveStageCount) {
        s->ActiveStageCount = stages;
        s->ProgramKeyChanges |= kChangeStageCount;
    }
    // 4. Pre-transformed vertices draw without a vertex program.
    constexpr uint32_t kPositionField = 0x400E, kPretransformed = 4;
    if ((s->Key[K0] & kPositionField) == kPretransformed && s->PretransformedProgram == 0) {
        if (c->currentVertexShader != 0) {
            SHADER_HANDLE_ARGS none{0, 0};
            HalSetVertexShaderFunc(device->Hal, &none);
            MarkStateDirty(c, RSID_VERTEX_SHADER);
        }
        c->componentMap = ComputeTexcoordRouting(device);
        if (pixel != nullptr)
            pixel->TexcoordRouting = c->programAbsent != 0 ? kIdentityRouting : c->componentMap;
        return;
    }
    // 5. The program of the key: the current one when nothing changed, else found or built.
    FFVS_PROGRAM_NODE* node = nullptr;
    if (s->ProgramKeyChanges == 0 && c->currentVertexShader < 0 && s->Lists[ListOf(s)] != nullptr) {
        node = s->Lists[ListOf(s)];
    } else {
        if (s->ProgramKeyChanges != 0)
            UpdateFixedVertexKey(device);
        if (LookupFixedVertexShader(device, &node) != 0) {
            if (node == nullptr || CreateFixedVertexShader(device, node) == 0) {
                // The node leaves its list and nothing is bound: the draw is skipped.
                DropFixedVertexNode(device, node);
                c->ffSkipDraw = CONTEXT3D_SKIP_NO_PROGRAM;
                return;
            }
            node->Routing = s->TexcoordRouting;
            node->Sizes = s->TexcoordSizes;
            node->UsageMask = s->UsageMask;
        }
        // 6. Bind it.
        // The shader layer chooses the program again by itself only when the kind of program changes (none,
        // generated, application's): from one generated program to another it is asked to here, or the draw
        // would keep running the program it loaded before.
        if (c->currentVertexShader != node->Handle) {
            c->vsProgramChanged = 1;
            c->vsShaderFlags |= kReselectVertexProgram;
            SHADER_HANDLE_ARGS bind{node->Handle, 0};
            HalSetVertexShaderFunc(device->Hal, &bind);
            MarkStateDirty(c, RSID_VERTEX_SHADER);
        }
    }
    // 7. Routing and coordinate sizes of the program.
    c->componentMap = (node->Key[K4] == 0 && (node->Key[K5] & kK5StageCountMaskOff) == 0)
                          ? ComputeTexcoordRouting(device)
                          : node->Routing;
    c->outputLayoutWord = node->Sizes;
    // 8. The generated program reads this record's constant image.
    if (s->ConstantSourceIsApplication != 0) {
        c->vsConstImage = s->Constants;
        c->vsConstDirtyBits = c->ffVsConstDirty;
        MarkConstantRangeDirty(c, 0, kFixedConstantRegisters);
        s->ConstantSourceIsApplication = 0;
    }
    // 9. The pixel side reads the routing of the declaration or of the program.
    if (pixel != nullptr)
        pixel->TexcoordRouting = c->programAbsent != 0 ? kIdentityRouting : c->componentMap;
    // 10. Constants.
    if (s->TransformLightChanges != 0 || s->ConstantChanges[0] != 0)
        UploadFixedVertexConstants(device, node);
    // 11. A matrix the program reads holding a NaN skips the draw (game patch).
    if (IsGamePatchEnabled(device->Hal, 0, kGamePatchNaNGuard) != 0)
        c->ffSkipDraw = (s->UsedMatrixMask & s->NaNMask) != 0 ? CONTEXT3D_SKIP_NAN_MATRIX : CONTEXT3D_SKIP_NONE;
}
