// Direct3D 9 shader code format: version, instruction, parameter and comment tokens, the instruction
// opcodes, register types, modifiers and declaration usages, as the published token format defines them.
#pragma once

#include <cstdint>

// ---- version tokens
inline constexpr uint32_t D3DVS_VERSION(uint32_t major, uint32_t minor) {
    // The kind fills the high half, the major version bits 8 to 15 and the minor the low byte, so
    // version 3.0 gives 0xFFFE0300. Neither argument is masked: a minor above 255 would spill into
    // the major field.
    return 0xFFFE0000u | (major << 8) | minor;
}
// Differs from the vertex form only in bit 16: version 2.0 gives 0xFFFF0200. A pixel token is
// therefore numerically above a vertex token of any normal version, so order comparisons make
// sense only between tokens of one kind.
inline constexpr uint32_t D3DPS_VERSION(uint32_t major, uint32_t minor) {
    return 0xFFFF0000u | (major << 8) | minor;
}
// Works for both kinds because the mask drops the high half: 0xFFFE0300 shifted right by 8 is
// 0xFFFE03, and its low byte is 3.
inline constexpr uint32_t D3DSHADER_VERSION_MAJOR(uint32_t version) {
    return (version >> 8) & 0xFF;
}
inline constexpr uint32_t D3DSHADER_VERSION_MINOR(uint32_t version) {
    return version & 0xFF;
}
// Compare this with the token shifted right by 16, not with the whole token.
inline constexpr uint32_t D3DVS_VERSION_KIND = 0xFFFE; // high half of a vertex-shader version token
inline constexpr uint32_t D3DPS_VERSION_KIND = 0xFFFF; // high half of a pixel-shader version token

// ---- instruction token
inline constexpr uint32_t D3DSI_OPCODE_MASK = 0x0000FFFF;
// The meaning of this field depends on the opcode: IFC, BREAKC and SETP keep their comparison
// here, while TEX keeps its projected or biased variant.
inline constexpr uint32_t D3DSP_OPCODESPECIFICCONTROL_MASK = 0x00FF0000;
inline constexpr uint32_t D3DSP_OPCODESPECIFICCONTROL_SHIFT = 16;
// Counts the parameter dwords that follow, without the instruction token itself. A MOV with one
// destination and one source is 0x02000001. Shader model 1 streams leave the field zero, so a
// reader has to know their operand counts by opcode.
inline constexpr uint32_t D3DSI_INSTLENGTH_MASK = 0x0F000000;
inline constexpr uint32_t D3DSI_INSTLENGTH_SHIFT = 24;
// Marks a pixel shader 1.x instruction that is paired with the one before it.
inline constexpr uint32_t D3DSI_COISSUE = 0x40000000;
// The size takes bits 16 to 30 and so overlaps the control, length and co-issue fields. Test the
// opcode for D3DSIO_COMMENT before reading any of those. Bit 31 stays clear, which keeps a comment
// token distinct from a parameter token.
inline constexpr uint32_t D3DSHADER_COMMENTSIZE_MASK = 0x7FFF0000;
inline constexpr uint32_t D3DSHADER_COMMENTSIZE_SHIFT = 16;
inline constexpr uint32_t D3DSHADER_COMMENT(uint32_t dwords) {
    // The count covers the payload and not this token: 3 dwords give 0x0003FFFE. The mask cuts a
    // count above 32767 without notice, so 0x8000 would encode as an empty comment.
    return ((dwords << D3DSHADER_COMMENTSIZE_SHIFT) & D3DSHADER_COMMENTSIZE_MASK) | 0xFFFE;
}
inline constexpr uint32_t D3DSI_COMPARISON_SHIFT = D3DSP_OPCODESPECIFICCONTROL_SHIFT;

// Every parameter token has bit 31 set.
inline constexpr uint32_t D3DSP_PARAMETER_TOKEN = 0x80000000;

// ---- instruction opcodes
enum D3DSHADER_INSTRUCTION_OPCODE_TYPE : uint32_t {
    D3DSIO_NOP = 0,
    D3DSIO_MOV = 1,
    D3DSIO_ADD = 2,
    D3DSIO_SUB = 3,
    D3DSIO_MAD = 4,
    D3DSIO_MUL = 5,
    D3DSIO_RCP = 6,
    D3DSIO_RSQ = 7,
    D3DSIO_DP3 = 8,
    D3DSIO_DP4 = 9,
    D3DSIO_MIN = 10,
    D3DSIO_MAX = 11,
    D3DSIO_SLT = 12,
    D3DSIO_SGE = 13,
    D3DSIO_EXP = 14,
    D3DSIO_LOG = 15,
    D3DSIO_LIT = 16,
    D3DSIO_DST = 17,
    D3DSIO_LRP = 18,
    D3DSIO_FRC = 19,
    // The matrix opcodes name one matrix register but read consecutive ones: M4x4 uses four rows
    // and M3x2 uses two, with one dot product per written component.
    D3DSIO_M4x4 = 20,
    D3DSIO_M4x3 = 21,
    D3DSIO_M3x4 = 22,
    D3DSIO_M3x3 = 23,
    D3DSIO_M3x2 = 24,
    D3DSIO_CALL = 25,
    D3DSIO_CALLNZ = 26,
    D3DSIO_LOOP = 27,
    D3DSIO_RET = 28,
    D3DSIO_ENDLOOP = 29,
    D3DSIO_LABEL = 30,
    // Followed by a usage token and then a destination parameter that names the declared register.
    D3DSIO_DCL = 31,
    D3DSIO_POW = 32,
    D3DSIO_CRS = 33,
    D3DSIO_SGN = 34,
    D3DSIO_ABS = 35,
    D3DSIO_NRM = 36,
    D3DSIO_SINCOS = 37,
    D3DSIO_REP = 38,
    D3DSIO_ENDREP = 39,
    D3DSIO_IF = 40,
    D3DSIO_IFC = 41,
    D3DSIO_ELSE = 42,
    D3DSIO_ENDIF = 43,
    D3DSIO_BREAK = 44,
    D3DSIO_BREAKC = 45,
    D3DSIO_MOVA = 46,
    // The destination of DEFB is followed by one raw value dword, and that of DEFI by four raw
    // integers.
    D3DSIO_DEFB = 47,
    D3DSIO_DEFI = 48,
    D3DSIO_TEXCOORD = 64,
    D3DSIO_TEXKILL = 65,
    D3DSIO_TEX = 66,
    D3DSIO_TEXBEM = 67,
    D3DSIO_TEXBEML = 68,
    D3DSIO_TEXREG2AR = 69,
    D3DSIO_TEXREG2GB = 70,
    D3DSIO_TEXM3x2PAD = 71,
    D3DSIO_TEXM3x2TEX = 72,
    D3DSIO_TEXM3x3PAD = 73,
    D3DSIO_TEXM3x3TEX = 74,
    D3DSIO_RESERVED0 = 75,
    D3DSIO_TEXM3x3SPEC = 76,
    D3DSIO_TEXM3x3VSPEC = 77,
    D3DSIO_EXPP = 78,
    D3DSIO_LOGP = 79,
    D3DSIO_CND = 80,
    // Four raw floats follow the destination. They are data, not parameter tokens, so bit 31 says
    // nothing about them: 1.0 is 0x3F800000 with the bit clear. Scanning for bit 31 to find the
    // next instruction would stop inside this one.
    D3DSIO_DEF = 81,
    D3DSIO_TEXREG2RGB = 82,
    D3DSIO_TEXDP3TEX = 83,
    D3DSIO_TEXM3x2DEPTH = 84,
    D3DSIO_TEXDP3 = 85,
    D3DSIO_TEXM3x3 = 86,
    D3DSIO_TEXDEPTH = 87,
    D3DSIO_CMP = 88,
    D3DSIO_BEM = 89,
    D3DSIO_DP2ADD = 90,
    D3DSIO_DSX = 91,
    D3DSIO_DSY = 92,
    D3DSIO_TEXLDD = 93,
    D3DSIO_SETP = 94,
    D3DSIO_TEXLDL = 95,
    D3DSIO_BREAKP = 96,
    // The special opcodes sit at the top of the 16-bit opcode field, well away from the ordinary
    // numbers.
    D3DSIO_PHASE = 0xFFFD,
    D3DSIO_COMMENT = 0xFFFE,
    D3DSIO_END = 0xFFFF,
};

// The end token as a whole.
inline constexpr uint32_t D3DVS_END() {
    // The bits above the opcode are zero, so the whole dword equals D3DSIO_END and can be compared
    // without masking.
    return 0x0000FFFF;
}
// Same value as the vertex form, so a token walker can stop without knowing the shader kind.
inline constexpr uint32_t D3DPS_END() {
    return 0x0000FFFF;
}

// ---- parameter tokens: register number and type
inline constexpr uint32_t D3DSP_REGNUM_MASK = 0x000007FF;
inline constexpr uint32_t D3DSP_REGTYPE_SHIFT = 28;
// Bit 3 of the type has to land on bit 11, hence a shift of 8 and not 11.
inline constexpr uint32_t D3DSP_REGTYPE_SHIFT2 = 8;
inline constexpr uint32_t D3DSP_REGTYPE_MASK = 0x70000000;
inline constexpr uint32_t D3DSP_REGTYPE_MASK2 = 0x00001800;

// Values reach 19 and need five bits, which is why the field is split. ADDR and TEXTURE share 3,
// and TEXCRDOUT and OUTPUT share 6; only the shader kind and version tell them apart.
enum D3DSHADER_PARAM_REGISTER_TYPE : uint32_t {
    D3DSPR_TEMP = 0,
    D3DSPR_INPUT = 1,
    D3DSPR_CONST = 2,
    D3DSPR_ADDR = 3,
    D3DSPR_TEXTURE = 3,
    D3DSPR_RASTOUT = 4,
    D3DSPR_ATTROUT = 5,
    D3DSPR_TEXCRDOUT = 6,
    D3DSPR_OUTPUT = 6,
    D3DSPR_CONSTINT = 7,
    D3DSPR_COLOROUT = 8,
    D3DSPR_DEPTHOUT = 9,
    D3DSPR_SAMPLER = 10,
    // A register number has 11 bits, so one type reaches 2048 registers. CONST2 to CONST4 continue
    // the float constants in further banks of 2048: CONST2 number 0 is constant 2048.
    D3DSPR_CONST2 = 11,
    D3DSPR_CONST3 = 12,
    D3DSPR_CONST4 = 13,
    D3DSPR_CONSTBOOL = 14,
    D3DSPR_LOOP = 15,
    D3DSPR_TEMPFLOAT16 = 16,
    D3DSPR_MISCTYPE = 17,
    D3DSPR_LABEL = 18,
    D3DSPR_PREDICATE = 19,
};

// Numbers of the rasteriser outputs.
enum D3DVS_RASTOUT_OFFSETS : uint32_t {
    // These go into the register-number field of a token of type D3DSPR_RASTOUT, so the fog output
    // is type 4, number 1.
    D3DSRO_POSITION = 0,
    D3DSRO_FOG = 1,
    D3DSRO_POINT_SIZE = 2,
};

// The type field split over bits 28-30 and 11-12.
inline constexpr uint32_t D3DSP_REGTYPE_BITS(uint32_t type) {
    // The low three type bits go to bits 28 to 30 and the upper two to bits 11 and 12. SAMPLER, 10
    // or binary 01010, gives 0x20000000 | 0x800 = 0x20000800. The masks drop what the shifts push
    // into neighbouring bits, including bit 31, so the caller still has to add
    // D3DSP_PARAMETER_TOKEN.
    return ((type << D3DSP_REGTYPE_SHIFT) & D3DSP_REGTYPE_MASK) |
           ((type << D3DSP_REGTYPE_SHIFT2) & D3DSP_REGTYPE_MASK2);
}
// Inverse of D3DSP_REGTYPE_BITS: 0x20000800 yields 2 | 8 = 10. Other token bits are masked off, so
// source and destination tokens can both be passed whole.
inline constexpr uint32_t D3DSP_REGTYPE_OF(uint32_t token) {
    return ((token & D3DSP_REGTYPE_MASK) >> D3DSP_REGTYPE_SHIFT) |
           ((token & D3DSP_REGTYPE_MASK2) >> D3DSP_REGTYPE_SHIFT2);
}

// ---- destination parameter
inline constexpr uint32_t D3DSP_WRITEMASK_0 = 0x00010000;
inline constexpr uint32_t D3DSP_WRITEMASK_1 = 0x00020000;
inline constexpr uint32_t D3DSP_WRITEMASK_2 = 0x00040000;
inline constexpr uint32_t D3DSP_WRITEMASK_3 = 0x00080000;
// The write mask lies inside the bits a source token uses for its swizzle, so a reader must know
// which role a parameter has before decoding it. A mask of x and z is 0x00050000.
inline constexpr uint32_t D3DSP_WRITEMASK_ALL = 0x000F0000;
inline constexpr uint32_t D3DSP_WRITEMASK_SHIFT = 16;

inline constexpr uint32_t D3DSP_DSTMOD_SHIFT = 20;
inline constexpr uint32_t D3DSP_DSTMOD_MASK = 0x00F00000;
inline constexpr uint32_t D3DSPDM_NONE = 0;
// The modifiers are already shifted and are separate bits, so they can be combined: saturate with
// partial precision is 0x00300000.
inline constexpr uint32_t D3DSPDM_SATURATE = 1u << D3DSP_DSTMOD_SHIFT;
inline constexpr uint32_t D3DSPDM_PARTIALPRECISION = 2u << D3DSP_DSTMOD_SHIFT;
inline constexpr uint32_t D3DSPDM_MSAMPCENTROID = 4u << D3DSP_DSTMOD_SHIFT;

inline constexpr uint32_t D3DSP_DSTSHIFT_SHIFT = 24;
// A signed four-bit power of two used by pixel shader 1.x: 1 doubles the result and 15, meaning
// -1, halves it. Sign-extend it after shifting down.
inline constexpr uint32_t D3DSP_DSTSHIFT_MASK = 0x0F000000;

// ---- source parameter
inline constexpr uint32_t D3DVS_ADDRESSMODE_SHIFT = 13;
inline constexpr uint32_t D3DVS_ADDRESSMODE_MASK = 1u << D3DVS_ADDRESSMODE_SHIFT;
inline constexpr uint32_t D3DVS_ADDRMODE_ABSOLUTE = 0;
// From vertex shader 2.0 and pixel shader 3.0 on, a relative source is followed by an extra token
// naming the index register, which counts towards the instruction length. Vertex shader 1.1 has no
// such token and implies a0.x.
inline constexpr uint32_t D3DVS_ADDRMODE_RELATIVE = 1u << D3DVS_ADDRESSMODE_SHIFT;
inline constexpr uint32_t D3DSHADER_ADDRESSMODE_SHIFT = 13;
inline constexpr uint32_t D3DSHADER_ADDRESSMODE_MASK = 1u << D3DSHADER_ADDRESSMODE_SHIFT;
inline constexpr uint32_t D3DSHADER_ADDRMODE_RELATIVE = 1u << D3DSHADER_ADDRESSMODE_SHIFT;

inline constexpr uint32_t D3DVS_SWIZZLE_SHIFT = 16;
inline constexpr uint32_t D3DVS_SWIZZLE_MASK = 0x00FF0000;
inline constexpr uint32_t D3DSP_SWIZZLE_SHIFT = 16;
inline constexpr uint32_t D3DSP_SWIZZLE_MASK = 0x00FF0000;
// In these names the first letter is the component being filled and the second the one read. Each
// takes two bits, starting with x at bit 16. The entries that read x are zero, so they can be ORed
// in but not tested with AND.
inline constexpr uint32_t D3DVS_X_X = 0u << D3DVS_SWIZZLE_SHIFT;
inline constexpr uint32_t D3DVS_X_Y = 1u << D3DVS_SWIZZLE_SHIFT;
inline constexpr uint32_t D3DVS_X_Z = 2u << D3DVS_SWIZZLE_SHIFT;
inline constexpr uint32_t D3DVS_X_W = 3u << D3DVS_SWIZZLE_SHIFT;
inline constexpr uint32_t D3DVS_Y_X = 0u << (D3DVS_SWIZZLE_SHIFT + 2);
inline constexpr uint32_t D3DVS_Y_Y = 1u << (D3DVS_SWIZZLE_SHIFT + 2);
inline constexpr uint32_t D3DVS_Y_Z = 2u << (D3DVS_SWIZZLE_SHIFT + 2);
inline constexpr uint32_t D3DVS_Y_W = 3u << (D3DVS_SWIZZLE_SHIFT + 2);
inline constexpr uint32_t D3DVS_Z_X = 0u << (D3DVS_SWIZZLE_SHIFT + 4);
inline constexpr uint32_t D3DVS_Z_Y = 1u << (D3DVS_SWIZZLE_SHIFT + 4);
inline constexpr uint32_t D3DVS_Z_Z = 2u << (D3DVS_SWIZZLE_SHIFT + 4);
inline constexpr uint32_t D3DVS_Z_W = 3u << (D3DVS_SWIZZLE_SHIFT + 4);
inline constexpr uint32_t D3DVS_W_X = 0u << (D3DVS_SWIZZLE_SHIFT + 6);
inline constexpr uint32_t D3DVS_W_Y = 1u << (D3DVS_SWIZZLE_SHIFT + 6);
inline constexpr uint32_t D3DVS_W_Z = 2u << (D3DVS_SWIZZLE_SHIFT + 6);
inline constexpr uint32_t D3DVS_W_W = 3u << (D3DVS_SWIZZLE_SHIFT + 6);
// Identity is 0x00E40000, not zero. A source token whose swizzle field was left at zero reads x
// into all four components, the same as D3DSP_REPLICATERED.
inline constexpr uint32_t D3DVS_NOSWIZZLE = D3DVS_X_X | D3DVS_Y_Y | D3DVS_Z_Z | D3DVS_W_W;
inline constexpr uint32_t D3DSP_NOSWIZZLE = D3DVS_NOSWIZZLE;
inline constexpr uint32_t D3DSP_REPLICATERED = D3DVS_X_X | D3DVS_Y_X | D3DVS_Z_X | D3DVS_W_X;
inline constexpr uint32_t D3DSP_REPLICATEGREEN = D3DVS_X_Y | D3DVS_Y_Y | D3DVS_Z_Y | D3DVS_W_Y;
inline constexpr uint32_t D3DSP_REPLICATEBLUE = D3DVS_X_Z | D3DVS_Y_Z | D3DVS_Z_Z | D3DVS_W_Z;
inline constexpr uint32_t D3DSP_REPLICATEALPHA = D3DVS_X_W | D3DVS_Y_W | D3DVS_Z_W | D3DVS_W_W;

inline constexpr uint32_t D3DSP_SRCMOD_SHIFT = 24;
inline constexpr uint32_t D3DSP_SRCMOD_MASK = 0x0F000000;
// An enumerated field and not a set of flags: ABSNEG is 12, while ABS | NEG gives 11, which is
// plain ABS. Mask with D3DSP_SRCMOD_MASK and compare for equality.
enum D3DSHADER_PARAM_SRCMOD_TYPE : uint32_t {
    D3DSPSM_NONE = 0u << D3DSP_SRCMOD_SHIFT,
    D3DSPSM_NEG = 1u << D3DSP_SRCMOD_SHIFT,
    D3DSPSM_BIAS = 2u << D3DSP_SRCMOD_SHIFT,
    D3DSPSM_BIASNEG = 3u << D3DSP_SRCMOD_SHIFT,
    D3DSPSM_SIGN = 4u << D3DSP_SRCMOD_SHIFT,
    D3DSPSM_SIGNNEG = 5u << D3DSP_SRCMOD_SHIFT,
    D3DSPSM_COMP = 6u << D3DSP_SRCMOD_SHIFT,
    D3DSPSM_X2 = 7u << D3DSP_SRCMOD_SHIFT,
    D3DSPSM_X2NEG = 8u << D3DSP_SRCMOD_SHIFT,
    D3DSPSM_DZ = 9u << D3DSP_SRCMOD_SHIFT,
    D3DSPSM_DW = 10u << D3DSP_SRCMOD_SHIFT,
    D3DSPSM_ABS = 11u << D3DSP_SRCMOD_SHIFT,
    D3DSPSM_ABSNEG = 12u << D3DSP_SRCMOD_SHIFT,
    // Logical negation, meant for boolean and predicate sources, where arithmetic NEG does not
    // apply.
    D3DSPSM_NOT = 13u << D3DSP_SRCMOD_SHIFT,
};

// ---- declarations: the usage token that follows a DCL instruction token
inline constexpr uint32_t D3DSP_DCL_USAGE_SHIFT = 0;
inline constexpr uint32_t D3DSP_DCL_USAGE_MASK = 0x0000000F;
inline constexpr uint32_t D3DSP_DCL_USAGEINDEX_SHIFT = 16;
// The index separates several inputs of one usage: TEXCOORD 3 is 5 | (3 << 16) = 0x00030005, or
// 0x80030005 with the parameter bit.
inline constexpr uint32_t D3DSP_DCL_USAGEINDEX_MASK = 0x000F0000;

// Vertex declaration elements use the same numbers, which is how a shader input finds its vertex
// data: by usage and index, not by register number. Values must stay below 16 to fit
// D3DSP_DCL_USAGE_MASK.
enum D3DDECLUSAGE : uint32_t {
    D3DDECLUSAGE_POSITION = 0,
    D3DDECLUSAGE_BLENDWEIGHT = 1,
    D3DDECLUSAGE_BLENDINDICES = 2,
    D3DDECLUSAGE_NORMAL = 3,
    D3DDECLUSAGE_PSIZE = 4,
    D3DDECLUSAGE_TEXCOORD = 5,
    D3DDECLUSAGE_TANGENT = 6,
    D3DDECLUSAGE_BINORMAL = 7,
    D3DDECLUSAGE_TESSFACTOR = 8,
    D3DDECLUSAGE_POSITIONT = 9,
    D3DDECLUSAGE_COLOR = 10,
    D3DDECLUSAGE_FOG = 11,
    D3DDECLUSAGE_DEPTH = 12,
    D3DDECLUSAGE_SAMPLE = 13,
};

// ---- vertex declarations: element types and methods, and the flexible vertex format (FVF) bits
enum D3DDECLTYPE : uint32_t {
    D3DDECLTYPE_FLOAT1 = 0,
    D3DDECLTYPE_FLOAT2 = 1,
    D3DDECLTYPE_FLOAT3 = 2,
    D3DDECLTYPE_FLOAT4 = 3,
    D3DDECLTYPE_D3DCOLOR = 4,
    D3DDECLTYPE_UBYTE4 = 5,
    D3DDECLTYPE_SHORT2 = 6,
    D3DDECLTYPE_SHORT4 = 7,
    // The N suffix marks normalised types: a byte of 255 reads as 1.0 here but as 255.0 with
    // UBYTE4.
    D3DDECLTYPE_UBYTE4N = 8,
    D3DDECLTYPE_SHORT2N = 9,
    D3DDECLTYPE_SHORT4N = 10,
    D3DDECLTYPE_USHORT2N = 11,
    D3DDECLTYPE_USHORT4N = 12,
    D3DDECLTYPE_UDEC3 = 13,
    D3DDECLTYPE_DEC3N = 14,
    D3DDECLTYPE_FLOAT16_2 = 15,
    D3DDECLTYPE_FLOAT16_4 = 16,
    D3DDECLTYPE_UNUSED = 17,
};
inline constexpr uint32_t D3DDECLMETHOD_DEFAULT = 0;

inline constexpr uint32_t D3DFVF_RESERVED0 = 0x001;
// The position bits form one code, not flags: XYZB1 (0x006) equals XYZ | XYZRHW. Mask first, then
// compare. Bit 14 belongs to the mask because XYZW is XYZ plus that bit.
inline constexpr uint32_t D3DFVF_POSITION_MASK = 0x400E;
inline constexpr uint32_t D3DFVF_XYZ = 0x002;
inline constexpr uint32_t D3DFVF_XYZRHW = 0x004;
inline constexpr uint32_t D3DFVF_XYZB1 = 0x006;
inline constexpr uint32_t D3DFVF_XYZB2 = 0x008;
inline constexpr uint32_t D3DFVF_XYZB3 = 0x00A;
inline constexpr uint32_t D3DFVF_XYZB4 = 0x00C;
inline constexpr uint32_t D3DFVF_XYZB5 = 0x00E;
inline constexpr uint32_t D3DFVF_XYZW = 0x4002;
inline constexpr uint32_t D3DFVF_NORMAL = 0x010;
inline constexpr uint32_t D3DFVF_PSIZE = 0x020;
inline constexpr uint32_t D3DFVF_DIFFUSE = 0x040;
inline constexpr uint32_t D3DFVF_SPECULAR = 0x080;
inline constexpr uint32_t D3DFVF_TEXCOUNT_MASK = 0xF00;
inline constexpr uint32_t D3DFVF_TEXCOUNT_SHIFT = 8;
// The last blend weight slot then holds four packed byte indices in place of a float.
inline constexpr uint32_t D3DFVF_LASTBETA_UBYTE4 = 0x1000;
inline constexpr uint32_t D3DFVF_FOG = 0x2000; // a separate fog value (the FVF-equivalent summary's bit)
inline constexpr uint32_t D3DFVF_LASTBETA_D3DCOLOR = 0x8000;
// Texture coordinate set n: size code 0 two floats, 1 three, 2 four, 3 one, in bits 16 + 2n.
inline constexpr uint32_t D3DFVF_TEXTUREFORMAT2 = 0;
inline constexpr uint32_t D3DFVF_TEXTUREFORMAT3 = 1;
inline constexpr uint32_t D3DFVF_TEXTUREFORMAT4 = 2;
inline constexpr uint32_t D3DFVF_TEXTUREFORMAT1 = 3;
inline constexpr uint32_t D3DFVF_TEXCOORDSIZE(uint32_t code, uint32_t set) {
    // Set 1 with three floats is 1 << 18 = 0x00040000. The set must be 0 to 7, since set 8 would
    // shift by 32, which is undefined, and a code above 3 would run into the next set.
    return code << (set * 2 + 16);
}

// ---- legacy vertex-shader declaration tokens (the pre-9 declaration stream): the kind in bits 29 to 31
inline constexpr uint32_t D3DVSD_TOKENTYPESHIFT = 29;
enum D3DVSD_TOKENTYPE : uint32_t {
    D3DVSD_TOKEN_NOP = 0,
    D3DVSD_TOKEN_STREAM = 1,
    D3DVSD_TOKEN_STREAMDATA = 2,
    D3DVSD_TOKEN_TESSELLATOR = 3,
    D3DVSD_TOKEN_CONSTMEM = 4,
    D3DVSD_TOKEN_EXT = 5,
    D3DVSD_TOKEN_END = 7,
};
inline constexpr uint32_t D3DVSD_DATALOADTYPE_SKIP = 1u << 28; // stream data: skip dwords instead of a register
inline constexpr uint32_t D3DVSD_END() {
    // All ones, so its top three bits read as D3DVSD_TOKEN_END, 7.
    return 0xFFFFFFFFu;
}
inline constexpr uint32_t D3DVSD_STREAM(uint32_t stream) {
    // Selects the stream that the following data tokens read from. Stream 1 is 0x20000001.
    return (D3DVSD_TOKEN_STREAM << D3DVSD_TOKENTYPESHIFT) | stream;
}
inline constexpr uint32_t D3DVSD_REG(uint32_t reg, uint32_t type) {
    // No offset is stored: elements follow one another in the stream, so the order of tokens sets
    // the layout. A three-float element (type 2) for register 3 is 0x40020003.
    return (D3DVSD_TOKEN_STREAMDATA << D3DVSD_TOKENTYPESHIFT) | (type << 16) | reg;
}
inline constexpr uint32_t D3DVSD_SKIP(uint32_t dwords) {
    // Advances past unused data, counted in dwords and not bytes: skipping 2 gives 0x50020000.
    return (D3DVSD_TOKEN_STREAMDATA << D3DVSD_TOKENTYPESHIFT) | D3DVSD_DATALOADTYPE_SKIP | (dwords << 16);
}
inline constexpr uint32_t D3DVSD_CONST(uint32_t first, uint32_t count) {
    // One register starting at 4 gives 0x82000004, followed by four data dwords per register. The
    // count has bits 25 to 28, so 15 is the limit; 16 would carry into bit 29 and turn the token
    // into an EXT.
    return (D3DVSD_TOKEN_CONSTMEM << D3DVSD_TOKENTYPESHIFT) | (count << 25) | first;
}
inline constexpr uint32_t D3DVSD_EXT(uint32_t dwords) {
    // The count in bits 24 to 28 tells a reader how many dwords to step over: 2 gives 0xA2000000.
    // Above 31 it would change the token kind.
    return (D3DVSD_TOKEN_EXT << D3DVSD_TOKENTYPESHIFT) | (dwords << 24);
}
