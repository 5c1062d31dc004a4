// The conversion of a stage's fetched texel into the value the stage combiners read: formats the texture
// unit returns raw (alpha-only, signed, wide and video formats) are brought to the colour a Direct3D stage
// sees, and sRGB textures are linearised. The stage's operand entry then names the converted value.
//
// Lane lists of the records are lane selector codes, lane 0 first (x 0, y 1, z 2, w 3).
#include "UserModeDX/ffpipe/ffps_generator.h"

namespace {

// Stage kinds (bits 0-3 of a stage's control word).
constexpr uint32_t kKindNone = 0, kKindA8 = 3, kKindLuminanceSigned = 4, kKindW10 = 5, kKindV8U8 = 6, kKindQ8W8V8U8 = 7,
                   kKindG16R16F = 8, kKindVideo = 9, kKindR32F = 10, kKindL16 = 11, kConvertKindV16U16 = 12,
                   kKindG16R16 = 13;

// Native opcodes of the conversions beside the ones every emitter writes.
constexpr uint32_t kOpDp4 = 7, kConvertOpBem = 11, kOpSrgb = 15;

// Constant indices of the conversions and the kinds they are requested with.
constexpr uint32_t kConvertConstNoTexture = 5, kConstNoTextureKind = 2;
constexpr uint32_t kConstV16U16 = 30, kConstL16 = 31, kConstVideoR = 32, kConstVideoG = 33, kConstVideoBA = 34,
                   kConstConversionKind = 0;

// Lane selectors.
constexpr uint32_t kConvertLanesIdentity = 0xE4;
constexpr uint32_t kConvertLanesYYYY = 0x55;
constexpr uint32_t kConvertLanesYZYZ = 0x99;
constexpr uint32_t kLanesZWXY = 0x4E;

// Write masks (bit 0 lane 0 ... bit 3 lane 3).
constexpr uint32_t kConvertMaskAll = 0xF, kMaskLanes12 = 0x6, kMaskLanes03 = 0x9, kMaskLanes012 = 0x7, kMaskLane3 = 0x8,
                   kMaskLane2 = 0x4, kMaskLane1 = 0x2;

// Word bits.
constexpr uint32_t kConvertWord0Clamp = 3u << 15;
constexpr uint32_t kWord0FormatFixup = 1u << 13; // the last record of a DP4 conversion
constexpr uint32_t kWord0ScaleShift = 17;
constexpr uint32_t kModifierBias = 2; // operand modifier: minus one half
constexpr uint32_t kConvertWord2Base = 1u << 22;
constexpr uint32_t kConvertWord2TimesTwoA = 1u << 19;
constexpr uint32_t kConvertEmptyBank = 2;

// Operand-entry words.
constexpr uint32_t kEntryClassMask = 3u << FFPS_OPD_CLASS_SHIFT;
constexpr uint32_t kEntrySwizzleMask = 0xFFu << FFPS_OPD_SWIZZLE_SHIFT;
constexpr uint32_t kEntryWideSwizzle = 0x24;
constexpr uint32_t kEntryIdentity = 0xE4u << FFPS_OPD_SWIZZLE_SHIFT;

// PrepareStageTexture's temporary 3 and the entry that names it (class 2, lanes 0xE4).
constexpr uint32_t kPreparedTemporary = 3;
constexpr uint32_t kPreparedEntry = 0x00E48310;

// Bit 6 of the first byte of the adapter's settings record: the texture unit returns most formats converted.
constexpr uint32_t kConvertSettingsConverted = 1u << 6;

uint32_t ConvertSettingsByte(const HAL_CONTEXT* hal) {
    return hal != nullptr && hal->HwAdapter != nullptr && hal->HwAdapter->FeatureWord != nullptr
               ? *hal->HwAdapter->FeatureWord & 0xFF
               : 0;
}

// One source slot of a conversion record.
struct SLOT {
    FFPS_REGISTER reg;
    uint32_t lanes;
    uint32_t bank;
    uint32_t modifier;
    uint32_t times2;
    bool used;
};

class Converter {
public:
    Converter(HAL_CONTEXT* hal, FFPS_RECORD* r, uint32_t stage) : hal_(hal), r_(r), stage_(stage) {
        banks_ = FfPsBanks(hal->Current3D);
    }

    FFPS_OPERAND& Entry() { return r_->generation.operands[stage_]; }
    const FFPS_BANKS& Banks() const { return banks_; }

    // The entry as a source slot (t), read with its own swizzle or the given lanes.
    SLOT Texel(uint32_t lanes = 0x100) {
        const uint32_t word = Entry().word;
        const uint32_t bank = hal_->Current3D->nativeRegisters[(word >> FFPS_OPD_CLASS_SHIFT) & 3];
        const uint32_t swizzle = (word >> FFPS_OPD_SWIZZLE_SHIFT) & 0xFF;
        return SLOT{DecodeFfPsOperand(word), lanes > 0xFF ? FfPsNativeLanes(swizzle) : lanes, bank, 0, 0, true};
    }
    static SLOT Register(uint32_t number, uint32_t bank, uint32_t lanes = kConvertLanesIdentity) {
        return SLOT{EncodeFfPsSourceRegister(number), lanes, bank, 0, 0, true};
    }
    // A constant slot of the pixel constant file; a file without room ends the generation.
    bool Constant(uint32_t index, uint32_t kind, uint32_t* registerNumber) {
        const uint32_t slot = AllocFfPsConstSlot(hal_, index, kind);
        if (slot > FFPS_MAX_CONSTANT_SLOT) {
            FailFfPsGeneration(r_);
            return false;
        }
        *registerNumber = FFPS_REG_CONSTANT + slot;
        return true;
    }
    // A fresh temporary; none left ends the generation (AllocFfPsTemp marks it).
    bool Temporary(uint32_t* temporary) {
        *temporary = AllocFfPsTemp(hal_);
        return *temporary != FFPS_NO_TEMPORARY;
    }

    // One record: opcode into temporary d of bank `bank` under the write mask, sources A, B (C empty).
    bool Emit(uint32_t opcode, uint32_t d, uint32_t bank, uint32_t mask, uint32_t word0Extra, uint32_t word2Extra,
              const SLOT& a, const SLOT& b = SLOT{}) {
        const FFPS_REGISTER dst = EncodeFfPsDestRegister(d);
        if (!dst.valid || !a.reg.valid || (b.used && !b.reg.valid)) {
            FailFfPsGeneration(r_);
            return false;
        }
        uint32_t w0 = dst.select | (bank & 3) << 7 | mask << 9 | a.modifier << 22 | dst.high << 31 | word0Extra;
        uint32_t w1 = a.reg.select | a.lanes << 7 | (a.bank & 3) << 15;
        uint32_t w2 = kConvertWord2Base | (opcode & 0x1F) << 27 | a.times2 << 19 | a.reg.high << 23 |
                      kConvertEmptyBank << 17 | word2Extra;
        if (b.used) {
            w0 |= b.modifier << 25;
            w1 |= b.reg.select << 17 | b.lanes << 24;
            w2 |= (b.bank & 3) | b.times2 << 20 | b.reg.high << 25;
        } else {
            w2 |= kConvertEmptyBank;
        }
        return AppendFfPsRecord(r_, NATIVE_PS_INSTR{w0, w1, w2, 0}) != 0;
    }

    // The entry names temporary d in class 2 (bank B2) or class 0 (bank B0).
    void EntryToTemporary(uint32_t d, uint32_t operandClass) {
        Entry().word =
            kEntryIdentity | operandClass << FFPS_OPD_CLASS_SHIFT | d << FFPS_OPD_INDEX_SHIFT | FFPS_REG_TEMP;
        Entry().second = nullptr;
    }

private:
    HAL_CONTEXT* hal_;
    FFPS_RECORD* r_;
    uint32_t stage_;
    FFPS_BANKS banks_{};
};

// The bias-and-times-2 move of a signed format's lanes: (t - 0.5) * 2.
SLOT Expanded(SLOT t) {
    t.modifier = kModifierBias;
    return t;
}

// X, the bank of the signed and video conversions: B0 (class 0) for a dot-product stage, else B2 (class 2).
bool ConvertKind(Converter& cv, uint32_t kind, uint32_t noTextureRegister, bool intoB0, bool settingsConverted) {
    const FFPS_BANKS& banks = cv.Banks();
    const uint32_t bankX = intoB0 ? banks.b0 : banks.b2;
    const uint32_t classX = intoB0 ? FFPS_CLASS_0 : FFPS_CLASS_2;
    uint32_t d = 0;
    if (settingsConverted) {
        // The texture unit converts these itself: L16 and V16U16 only lose their class, the plain kinds stay.
        if (kind == kKindL16 || kind == kConvertKindV16U16) {
            cv.Entry().word &= ~kEntryClassMask;
            cv.Entry().second = nullptr;
            return true;
        }
        if (kind <= kKindA8 || kind > kKindG16R16)
            return true;
    }
    switch (kind) {
        case kKindNone: {
            // No texture: the stage reads the no-texture constant.
            const uint32_t slot = noTextureRegister - FFPS_REG_CONSTANT;
            cv.Entry().word = kEntryIdentity | FFPS_CLASS_2 << FFPS_OPD_CLASS_SHIFT | slot << FFPS_OPD_INDEX_SHIFT |
                              FFPS_REG_CONSTANT;
            cv.Entry().second = nullptr;
            return true;
        }
        case kKindA8: {
            // The alpha arrives in lane 1: spread it and scale by the no-texture constant (0, 0, 0, 1).
            if (!cv.Temporary(&d))
                return false;
            const SLOT t = cv.Texel(kConvertLanesYYYY);
            if (!cv.Emit(NPSOP_MUL, d, banks.b2, kConvertMaskAll, kConvertWord0Clamp, 0, t,
                         Converter::Register(noTextureRegister, banks.b2)))
                return false;
            cv.EntryToTemporary(d, FFPS_CLASS_2);
            return true;
        }
        case kKindLuminanceSigned:
        case kKindW10:
        case kKindV8U8:
        case kKindQ8W8V8U8: {
            // Signed lanes expand from [0, 1] to [-1, 1]; the unsigned ones move as fetched.
            if (!cv.Temporary(&d))
                return false;
            const SLOT t = cv.Texel();
            uint32_t signedMask = kConvertMaskAll, plainMask = 0;
            if (kind == kKindLuminanceSigned) {
                signedMask = kMaskLanes12;
                plainMask = kMaskLanes03;
            } else if (kind == kKindW10) {
                signedMask = kMaskLanes012;
                plainMask = kMaskLane3;
            }
            if (!cv.Emit(NPSOP_MOV, d, bankX, signedMask, 0, kConvertWord2TimesTwoA, Expanded(t)))
                return false;
            if (plainMask != 0 && !cv.Emit(NPSOP_MOV, d, bankX, plainMask, 0, 0, t))
                return false;
            cv.EntryToTemporary(d, classX);
            return true;
        }
        case kKindG16R16F:
        case kKindR32F:
            // Float formats are read as fetched, in class 0 with lanes (x, y, z, x).
            cv.Entry().word = (cv.Entry().word & ~(kEntryClassMask | kEntrySwizzleMask)) |
                              kEntryWideSwizzle << FFPS_OPD_SWIZZLE_SHIFT;
            cv.Entry().second = nullptr;
            return true;
        case kKindVideo: {
            // Colour-space conversion: one DP4 per output lane with its row of the conversion constants.
            if (!cv.Temporary(&d))
                return false;
            const SLOT t = cv.Texel();
            struct Row {
                uint32_t index, mask, last;
            };
            const Row rows[] = {{kConstVideoR, kMaskLane2, 0},
                                {kConstVideoG, kMaskLane1, 0},
                                {kConstVideoBA, kMaskLanes03, kWord0FormatFixup}};
            for (const Row& row : rows) {
                uint32_t k = 0;
                if (!cv.Constant(row.index, kConstConversionKind, &k))
                    return false;
                if (!cv.Emit(kOpDp4, d, bankX, row.mask, kConvertWord0Clamp | row.last, 0,
                             Converter::Register(k, banks.b0), t))
                    return false;
            }
            cv.EntryToTemporary(d, classX);
            return true;
        }
        case kKindL16: {
            uint32_t k = 0;
            if (!cv.Temporary(&d) || !cv.Constant(kConstL16, kConstConversionKind, &k))
                return false;
            if (!cv.Emit(kOpDp4, d, banks.b0, kConvertMaskAll, kWord0FormatFixup, 0, Converter::Register(k, banks.b0),
                         cv.Texel()))
                return false;
            cv.EntryToTemporary(d, FFPS_CLASS_0);
            return true;
        }
        case kConvertKindV16U16:
        case kKindG16R16: {
            uint32_t k = 0;
            if (!cv.Temporary(&d) || !cv.Constant(kConstV16U16, kConstConversionKind, &k))
                return false;
            const bool g16r16 = kind == kKindG16R16;
            const uint32_t scale = g16r16 ? 1u << kWord0ScaleShift : 0;
            const SLOT t = g16r16 ? cv.Texel(kLanesZWXY) : cv.Texel();
            if (!cv.Emit(kConvertOpBem, d, banks.b0, kMaskLanes12, scale, 0,
                         Converter::Register(k, banks.b0, kConvertLanesYZYZ), t))
                return false;
            if (!cv.Emit(NPSOP_MOV, d, banks.b0, kMaskLanes03, 0, 0, Converter::Register(FFPS_REG_ONE, banks.b0)))
                return false;
            cv.EntryToTemporary(d, FFPS_CLASS_0);
            return true;
        }
        default:
            // Kinds 1 and 2 and the unused codes: the texel as fetched.
            return true;
    }
}

} // namespace

uint32_t FfPsNativeLanes(uint32_t d3dSwizzle) {
    uint32_t lanes = 0;
    for (uint32_t lane = 0; lane < 4; ++lane) {
        const uint32_t component = PS_COMPONENT_CHANNEL[lane];
        lanes |= static_cast<uint32_t>(PS_COMPONENT_CHANNEL[(d3dSwizzle >> (2 * component)) & 3]) << (2 * lane);
    }
    return lanes;
}

uint32_t ConvertStageTexel(CONTEXT_3D* context, uint32_t kind, uint32_t stage, uint32_t dotProduct, uint32_t srgb) {
    HAL_CONTEXT* hal = context != nullptr ? context->owner : nullptr;
    FFPS_RECORD* r = context != nullptr ? context->ffpsRecord : nullptr;
    if (hal == nullptr || r == nullptr || hal->Current3D != context || stage >= FFPS_STAGES)
        return 0;
    Converter cv(hal, r, stage);
    // The no-texture constant is requested first, whatever the kind.
    const uint32_t noTexture = AllocFfPsConstSlot(hal, kConvertConstNoTexture, kConstNoTextureKind);
    if (noTexture > FFPS_MAX_CONSTANT_SLOT) {
        FailFfPsGeneration(r);
        return 0;
    }
    const FFPS_BANKS& banks = cv.Banks();
    const bool intoB0 = dotProduct != 0 && srgb == 0;
    const bool converted = (ConvertSettingsByte(hal) & kConvertSettingsConverted) != 0;
    if (!ConvertKind(cv, kind, FFPS_REG_CONSTANT + noTexture, intoB0, converted))
        return 0;
    if (srgb != 0) {
        // sRGB textures: linearise the value as converted so far into a temporary of bank B0.
        uint32_t e = 0;
        if (!cv.Temporary(&e) || !cv.Emit(kOpSrgb, e, banks.b0, kConvertMaskAll, 0, 0, cv.Texel()))
            return 0;
        cv.EntryToTemporary(e, FFPS_CLASS_0);
    }
    return 1;
}

uint32_t PrepareStageTexture(CONTEXT_3D* context, uint32_t stage, uint32_t kind, uint32_t* textureRegister, const void*,
                             uint8_t* selector) {
    HAL_CONTEXT* hal = context != nullptr ? context->owner : nullptr;
    FFPS_RECORD* r = context != nullptr ? context->ffpsRecord : nullptr;
    if (hal == nullptr || r == nullptr || hal->Current3D != context || stage >= FFPS_STAGES ||
        textureRegister == nullptr || selector == nullptr)
        return 0;
    // The no-texture constant is requested on every call.
    const uint32_t b = AllocFfPsConstSlot(hal, kConvertConstNoTexture, kConstNoTextureKind);
    if (b > FFPS_MAX_CONSTANT_SLOT) {
        FailFfPsGeneration(r);
        return 0;
    }
    Converter cv(hal, r, stage);
    const uint32_t k = cv.Banks().b2; // every register here is in the bank of operand class 2
    const bool converted = (ConvertSettingsByte(hal) & kConvertSettingsConverted) != 0;
    // With the settings flag the texture unit serves all but the signed kinds; kind 9 still takes the border.
    const bool serve = converted ? kind >= kKindLuminanceSigned && kind <= kKindQ8W8V8U8 : kind <= kKindQ8W8V8U8;
    const bool border = converted ? kind == kKindVideo : kind > kKindQ8W8V8U8;
    if (!serve && !border)
        return 0;
    uint32_t result = 0;
    if (serve) {
        const SLOT t = Converter::Register(*textureRegister, k);
        bool ok = true;
        bool toTemporary = true;
        switch (kind) {
            case kKindNone:
                cv.Entry() = FFPS_OPERAND{kEntryIdentity | FFPS_CLASS_2 << FFPS_OPD_CLASS_SHIFT |
                                              b << FFPS_OPD_INDEX_SHIFT | FFPS_REG_CONSTANT,
                                          nullptr};
                *textureRegister = FFPS_REG_CONSTANT + b;
                *selector = kConvertLanesIdentity;
                toTemporary = false;
                result = 1;
                break;
            case kKindA8:
                ok = cv.Emit(NPSOP_MUL, kPreparedTemporary, k, kConvertMaskAll, kConvertWord0Clamp, 0,
                             Converter::Register(*textureRegister, k, kConvertLanesYYYY),
                             Converter::Register(FFPS_REG_CONSTANT + b, k));
                break;
            case kKindLuminanceSigned:
            case kKindW10: {
                const bool w10 = kind == kKindW10;
                ok = cv.Emit(NPSOP_MOV, kPreparedTemporary, k, w10 ? kMaskLanes012 : kMaskLanes12, 0,
                             kConvertWord2TimesTwoA, Expanded(t)) &&
                     cv.Emit(NPSOP_MOV, kPreparedTemporary, k, w10 ? kMaskLane3 : kMaskLanes03, 0, 0, t);
                result = 1;
                break;
            }
            case kKindV8U8:
            case kKindQ8W8V8U8:
                ok = cv.Emit(NPSOP_MOV, kPreparedTemporary, k, kConvertMaskAll, 0, kConvertWord2TimesTwoA, Expanded(t));
                result = 1;
                break;
            default: // kinds 1 and 2: read as fetched
                toTemporary = false;
                break;
        }
        if (!ok)
            return 0;
        if (toTemporary) {
            // D3DTA_TEXTURE now reads temporary 3, for this stage's later fetches too.
            cv.Entry() = FFPS_OPERAND{kPreparedEntry, nullptr};
            *textureRegister = FFPS_REG_TEMP + kPreparedTemporary;
            *selector = kConvertLanesIdentity;
        }
    }
    // The border step: once the stage's border colour is emulated, the texture is the entry's register.
    EmitBorderColorEmulation(context, stage, 0);
    if (r->generation.borderDone[stage] != 0) {
        const FFPS_OPERAND& entry = r->generation.operands[stage];
        *textureRegister = (entry.word & 0xFF) | ((entry.word >> FFPS_OPD_INDEX_SHIFT) & 0x3F);
        *selector = kConvertLanesIdentity;
    }
    return result;
}
