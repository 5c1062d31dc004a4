// The opcode table and the parameter decoders of the shader token front end.
#include "UserModeDX/shader/shader_decode.h"

#include <cstring>

#include "UserModeDX/shader/ps_compiler.h"
#include "UserModeDX/shader/shader_entry.h"
#include "UserModeDX/shader/vs_compiler.h"

namespace {

// Maps Direct3D shader instruction tokens to handler rows and unpacks their parameter tokens into
// a SHADER_INSN_DECODED. The table is indexed by opcode; each row carries operand counts, a vertex
// translator and a pixel check and emitter, with refusing stubs where a stage has no handler.
// LookupShaderOpcode reads the table through the current 3D context, and a row's source count
// feeds CountSourceTokens for shader models below 2.0. The destination and source decoders share
// the insn record and, for pixel shaders, the renumbering pairs in its compile state, so an rN
// gets the same temporary number wherever it appears in a shader.
constexpr SHADER_TRANSLATE_VS T = TranslateVsUnsupported;
// Fills the check column and the emit column alike, so a row without pixel support refuses at
// whichever of the two is called.
constexpr SHADER_CHECK_PS PU = PsOpcodeUnsupported;

// Builds a row with no pixel handlers. The dst and flow arguments are 0 or 1 in the table, while
// src is the number of source parameters, for example 3 for MAD and 4 for TEXLDD.
constexpr SHADER_OPCODE_ROW DecodeRow(uint32_t op, uint32_t dst, uint32_t flow, uint32_t src, SHADER_TRANSLATE_VS vs) {
    return SHADER_OPCODE_ROW{op, dst, flow, src, vs, PU, PU};
}
// A row whose pixel columns hold a check and an emitter.
constexpr SHADER_OPCODE_ROW RowPs(uint32_t op, uint32_t dst, uint32_t flow, uint32_t src, SHADER_TRANSLATE_VS vs,
                                  SHADER_CHECK_PS check, SHADER_EMIT_PS emit) {
    return SHADER_OPCODE_ROW{op, dst, flow, src, vs, check, emit};
}
// Opcode field 0 marks a hole: a caller that compares the row's opcode with the one it looked up
// sees a mismatch for 0x31 to 0x3F, since only NOP really has opcode 0. The handlers are still
// valid stubs, so calling through a hole does not dereference null.
constexpr SHADER_OPCODE_ROW Empty() {
    return SHADER_OPCODE_ROW{0, 0, 0, 0, T, PU, PU};
}

} // namespace

// Rows without pixel columns of their own hold the refusing default there: pixel shaders cannot use them.
const SHADER_OPCODE_ROW SHADER_OPCODE_TABLE[SHADER_OPCODE_ROWS] = {
    RowPs(0x00, 0, 0, 0, TranslateVsNop, CheckPsAccept, EmitPsNop),       // NOP
    RowPs(0x01, 1, 0, 1, TranslateVsMov, CheckPsMov, EmitPsMov),          // MOV
    RowPs(0x02, 1, 0, 2, TranslateVsAdd, CheckPsStandard, EmitPsAdd),     // ADD
    RowPs(0x03, 1, 0, 2, TranslateVsSub, CheckPsStandard, EmitPsSub),     // SUB
    RowPs(0x04, 1, 0, 3, TranslateVsMad, CheckPsStandard, EmitPsMad),     // MAD
    RowPs(0x05, 1, 0, 2, TranslateVsMul, CheckPsStandard, EmitPsMul),     // MUL
    RowPs(0x06, 1, 0, 1, TranslateVsRcp, CheckPsStandard, EmitPsRcp),     // RCP
    RowPs(0x07, 1, 0, 1, TranslateVsRsq, CheckPsStandard, EmitPsRsq),     // RSQ
    RowPs(0x08, 1, 0, 2, TranslateVsDp3, CheckPsDp3, EmitPsDp3),          // DP3
    RowPs(0x09, 1, 0, 2, TranslateVsDp4, CheckPsStandard, EmitPsDp4),     // DP4
    RowPs(0x0A, 1, 0, 2, TranslateVsMin, CheckPsAccept, EmitPsMin),       // MIN
    RowPs(0x0B, 1, 0, 2, TranslateVsMax, CheckPsAccept, EmitPsMax),       // MAX
    DecodeRow(0x0C, 1, 0, 2, TranslateVsSlt),                             // SLT
    RowPs(0x0D, 1, 0, 2, TranslateVsSge, CheckPsAccept, EmitPsSge),       // SGE
    RowPs(0x0E, 1, 0, 1, TranslateVsExp, CheckPsStandard, EmitPsExp),     // EXP
    RowPs(0x0F, 1, 0, 1, TranslateVsLog, CheckPsStandard, EmitPsLog),     // LOG
    RowPs(0x10, 1, 0, 1, TranslateVsLit, CheckPsAccept, EmitPsLit),       // LIT
    RowPs(0x11, 1, 0, 2, TranslateVsDst, CheckPsAccept, EmitPsDst),       // DST
    RowPs(0x12, 1, 0, 3, TranslateVsLrp, CheckPsStandard, EmitPsLrp),     // LRP
    RowPs(0x13, 1, 0, 1, TranslateVsFrc, CheckPsStandard, EmitPsFrc),     // FRC
    RowPs(0x14, 1, 0, 2, TranslateVsM4x4, CheckPsMatrix, EmitPsMatrix),   // M4x4
    RowPs(0x15, 1, 0, 2, TranslateVsM4x3, CheckPsMatrix, EmitPsMatrix),   // M4x3
    RowPs(0x16, 1, 0, 2, TranslateVsM3x4, CheckPsMatrix, EmitPsMatrix),   // M3x4
    RowPs(0x17, 1, 0, 2, TranslateVsM3x3, CheckPsMatrix, EmitPsMatrix),   // M3x3
    RowPs(0x18, 1, 0, 2, TranslateVsM3x2, CheckPsMatrix, EmitPsMatrix),   // M3x2
    DecodeRow(0x19, 0, 1, 1, TranslateVsCall),                            // CALL
    DecodeRow(0x1A, 0, 1, 1, TranslateVsCallNz),                          // CALLNZ
    DecodeRow(0x1B, 0, 1, 2, TranslateVsLoop),                            // LOOP
    DecodeRow(0x1C, 0, 1, 0, TranslateVsRet),                             // RET
    DecodeRow(0x1D, 0, 1, 0, TranslateVsEndLoop),                         // ENDLOOP
    DecodeRow(0x1E, 0, 0, 1, TranslateVsLabel),                           // LABEL
    RowPs(0x1F, 0, 0, 0, TranslateVsDcl, CheckPsDcl, EmitPsDcl),          // DCL
    RowPs(0x20, 1, 0, 2, TranslateVsPow, CheckPsStandard, EmitPsPow),     // POW
    RowPs(0x21, 1, 0, 2, TranslateVsCrs, CheckPsCrs, EmitPsCrs),          // CRS
    DecodeRow(0x22, 1, 0, 2, TranslateVsSgn),                             // SGN
    RowPs(0x23, 1, 0, 1, TranslateVsAbs, CheckPsStandard, EmitPsAbs),     // ABS
    RowPs(0x24, 1, 0, 1, TranslateVsNrm, CheckPsNrm, EmitPsNrm),          // NRM
    RowPs(0x25, 1, 0, 3, TranslateVsSinCos, CheckPsAccept, EmitPsSinCos), // SINCOS
    DecodeRow(0x26, 0, 1, 1, TranslateVsRep),                             // REP
    DecodeRow(0x27, 0, 1, 0, TranslateVsEndRep),                          // ENDREP
    DecodeRow(0x28, 0, 1, 1, TranslateVsIf),                              // IF
    DecodeRow(0x29, 0, 1, 2, T),                                          // IFC
    DecodeRow(0x2A, 0, 1, 0, TranslateVsElse),                            // ELSE
    DecodeRow(0x2B, 0, 1, 0, TranslateVsEndIf),                           // ENDIF
    DecodeRow(0x2C, 0, 1, 0, T),                                          // BREAK
    DecodeRow(0x2D, 1, 1, 1, T),                                          // BREAKC
    DecodeRow(0x2E, 1, 0, 1, TranslateVsMova),                            // MOVA
    DecodeRow(0x2F, 0, 0, 0, TranslateVsDefb),                            // DEFB
    DecodeRow(0x30, 0, 0, 0, TranslateVsDefi),                            // DEFI
    Empty(),
    Empty(),
    Empty(),
    Empty(),
    Empty(), // 0x31-0x35
    Empty(),
    Empty(),
    Empty(),
    Empty(),
    Empty(), // 0x36-0x3A
    Empty(),
    Empty(),
    Empty(),
    Empty(),
    Empty(),                                                            // 0x3B-0x3F
    RowPs(0x40, 1, 0, 1, T, CheckPsTexcoord, EmitPsTexcoord),           // TEXCOORD
    RowPs(0x41, 1, 0, 0, T, CheckPsTexkill, EmitPsTexkill),             // TEXKILL
    RowPs(0x42, 1, 0, 1, T, CheckPsTex, EmitPsTex),                     // TEX
    RowPs(0x43, 1, 0, 1, T, CheckPsTexturePair, EmitPsTexBem),          // TEXBEM
    RowPs(0x44, 1, 0, 1, T, CheckPsTexturePair, EmitPsTexBem),          // TEXBEML
    RowPs(0x45, 1, 0, 1, T, CheckPsTexturePair, EmitPsTexReg2),         // TEXREG2AR
    RowPs(0x46, 1, 0, 1, T, CheckPsTexturePair, EmitPsTexReg2),         // TEXREG2GB
    RowPs(0x47, 1, 0, 1, T, CheckPsTexturePair, EmitPsTexPad),          // TEXM3x2PAD
    RowPs(0x48, 1, 0, 1, T, CheckPsTexturePair, EmitPsTexM3x2Tex),      // TEXM3x2TEX
    RowPs(0x49, 1, 0, 1, T, CheckPsTexturePair, EmitPsTexPad),          // TEXM3x3PAD
    RowPs(0x4A, 1, 0, 1, T, CheckPsTexturePair, EmitPsTexM3x3Tex),      // TEXM3x3TEX
    DecodeRow(0x4B, 0, 0, 0, T),                                        // reserved
    RowPs(0x4C, 1, 0, 2, T, CheckPsTexturePairSpec, EmitPsTexM3x3Spec), // TEXM3x3SPEC
    RowPs(0x4D, 1, 0, 1, T, CheckPsTexturePair, EmitPsTexM3x3Spec),     // TEXM3x3VSPEC
    DecodeRow(0x4E, 1, 0, 1, TranslateVsExpp),                          // EXPP
    DecodeRow(0x4F, 1, 0, 1, TranslateVsLogp),                          // LOGP
    RowPs(0x50, 1, 0, 3, T, CheckPsCompare, EmitPsCnd),                 // CND
    RowPs(0x51, 0, 0, 0, TranslateVsDef, CheckPsDef, EmitPsDef),        // DEF
    RowPs(0x52, 1, 0, 1, T, CheckPsTexturePair12, EmitPsTexReg2),       // TEXREG2RGB
    RowPs(0x53, 1, 0, 1, T, CheckPsTexturePair12, EmitPsTexDp3),        // TEXDP3TEX
    RowPs(0x54, 1, 0, 1, T, CheckPsTexM3x2Depth, EmitPsTexM3x2Depth),   // TEXM3x2DEPTH
    RowPs(0x55, 1, 0, 1, T, CheckPsTexturePair12, EmitPsTexDp3),        // TEXDP3
    RowPs(0x56, 1, 0, 1, T, CheckPsTexturePair12, EmitPsTexM3x3),       // TEXM3x3
    RowPs(0x57, 1, 0, 0, T, CheckPsTexDepth, EmitPsTexDepth),           // TEXDEPTH
    RowPs(0x58, 1, 0, 3, T, CheckPsCompare, EmitPsCmp),                 // CMP
    RowPs(0x59, 1, 0, 2, T, CheckPsAccept, EmitPsBem),                  // BEM
    RowPs(0x5A, 1, 0, 3, T, CheckPsAccept, EmitPsDp2Add),               // DP2ADD
    DecodeRow(0x5B, 1, 0, 1, T),                                        // DSX
    DecodeRow(0x5C, 1, 0, 1, T),                                        // DSY
    DecodeRow(0x5D, 1, 0, 4, T),                                        // TEXLDD
    DecodeRow(0x5E, 1, 0, 2, T),                                        // SETP
    DecodeRow(0x5F, 1, 0, 2, T),                                        // TEXLDL
    DecodeRow(0x60, 1, 1, 0, T),                                        // BREAKP
    DecodeRow(0x61, 1, 1, 0, T),                                        // driver opcode without producer
    RowPs(0x62, 1, 0, 3, T, CheckPsAccept, EmitPsDriverTernary),        // driver three-source pixel operations
    RowPs(0x63, 1, 0, 3, T, CheckPsAccept, EmitPsDriverTernary),
    RowPs(0x64, 1, 0, 3, T, CheckPsAccept, EmitPsDriverTernary),
    DecodeRow(0x65, 1, 0, 1, TranslateVsArl),                               // address load with bias
    RowPs(0x66, 1, 0, 2, TranslateVsDph, CheckPsDp3, EmitPsDph),            // DPH
    RowPs(0x67, 1, 0, 1, TranslateVsFlr, CheckPsStandard, EmitPsFlr),       // FLR
    RowPs(0x68, 0, 0, 0, TranslateVsSwz, CheckPsStandard, EmitPsSwz),       // SWZ
    RowPs(0x69, 1, 0, 3, T, CheckPsSinCosScalar, EmitPsSin),                // SIN
    RowPs(0x6A, 1, 0, 3, T, CheckPsSinCosScalar, EmitPsCos),                // COS
    RowPs(0x6B, 1, 0, 2, TranslateVsSlt, CheckPsAccept, EmitPsSltFragment), // SLT of fragment programs
    DecodeRow(SHADER_OP_THREE_SOURCE, 1, 0, 3, TranslateVsThreeSource),     // row 0x6C
};

// Touches neither the instruction nor the output pointer, so a caller must not read a native
// instruction after a 0 result.
uint32_t TranslateVsUnsupported(CONTEXT_3D*, SHADER_INSN_DECODED*, NATIVE_VS_INSTR**) {
    return 0;
}

// Returns 0 without writing the record pointer, as check and as emitter.
uint32_t PsOpcodeUnsupported(HAL_CONTEXT*, SHADER_INSN_DECODED*, SHADER_IR_RECORD**) {
    return 0;
}

// Success is 0 here and failure is 4, the reverse of the decoders below, where 0 means failure. On
// failure *row is left unwritten, so test the result before using it. Success does not mean that
// the opcode exists: holes and opcodes beyond the table also return 0, and only the row's opcode
// field tells them apart.
uint32_t LookupShaderOpcode(HAL_CONTEXT* context, const SHADER_OPCODE_ROW** row, SHADER_INSN_DECODED*,
                            uint32_t opcode) {
    // An opcode beyond the table gets the first empty row, whose opcode field (0) never equals it.
    static constexpr SHADER_OPCODE_ROW kNoRow = Empty();
    // The table comes from the context rather than from SHADER_OPCODE_TABLE directly, so a missing
    // context, a missing 3D context and an unset table pointer all end in the same error.
    const SHADER_OPCODE_ROW* table = nullptr;
    if (context != nullptr && context->Current3D != nullptr)
        table = context->Current3D->opcodeTable;
    // The bounds check that follows assumes that whatever table the context points to has at least
    // SHADER_OPCODE_ROWS entries.
    if (table == nullptr)
        return 4;
    *row = opcode < SHADER_OPCODE_ROWS ? &table[opcode] : &kNoRow;
    return 0;
}

namespace {

uint32_t RegisterType(uint32_t token) {
    return D3DSP_REGTYPE_OF(token);
}

// Returns the full version token of a vertex shader, or 0 when it is not known. The kind is tested
// before the cast because CompileState is untyped and points to a PS_COMPILE_STATE for pixel
// shaders. A result of 0 compares lower than any real version, so callers treat it as older than
// 2.0.
uint32_t DecodeVersionOf(const SHADER_INSN_DECODED* insn) {
    if (insn->ShaderKind != SHADER_KIND_VERTEX || insn->CompileState == nullptr)
        return 0;
    return static_cast<const VS_COMPILE_STATE*>(insn->CompileState)->VersionToken;
}

using PS_ALLOC_TEMP_OP = uint32_t (*)(HAL_CONTEXT*, PS_COMPILE_STATE*, uint32_t);

// The compile's temporary number of a pixel rN: the recorded one, or a new one taken through slot 25 at
// the first use. 0 when rN lies outside the renumbering pairs or no number is left.
uint32_t RenumberPixelTemp(HAL_CONTEXT* context, SHADER_INSN_DECODED* insn, uint32_t* number) {
    auto* state = static_cast<PS_COMPILE_STATE*>(insn->CompileState);
    // Without a compile state there is nothing to renumber against, so this counts as success and
    // the register keeps its number from the token.
    if (state == nullptr)
        return 1;
    // Guards the Renumber index, since the number comes straight from the token's register field.
    if (*number >= PS_D3D_TEMPS)
        return 0;
    // pair[0] holds the assigned number and pair[1] tells whether it is assigned. The separate
    // flag is needed because 0 can be a real temporary number.
    uint8_t* pair = state->Renumber[*number];
    if (pair[1] == 0) {
        CONTEXT_3D* c = context != nullptr ? context->Current3D : nullptr;
        // The slot is stored under another function pointer type, so the function placed there
        // must really have the PS_ALLOC_TEMP_OP signature; the compiler cannot check it.
        auto alloc = reinterpret_cast<PS_ALLOC_TEMP_OP>(
            c != nullptr && c->ops != nullptr ? c->ops->pfnAllocPixelTempRegister : nullptr);
        if (alloc == nullptr)
            return 0;
        const uint32_t t = alloc(context, state, PS_USE_DEFINED);
        // Both limits matter: the first catches the allocator's "none left" value, the second
        // keeps t inside TempMap. Nothing has been recorded yet, so a failed allocation leaves the
        // pair unassigned.
        if (t >= PixelTempNone(state) || t >= PS_TEMP_NUMBERS)
            return 0;
        pair[0] = static_cast<uint8_t>(t);
        pair[1] = 1;
        // Keeps the reverse mapping in step with the pair. If r5 is first met and the allocator
        // returns 2, Renumber[5] becomes {2, 1} and TempMap[0][2].D3DNumber becomes 5; later uses
        // of r5 return 2 without allocating.
        state->TempMap[0][t].D3DNumber = static_cast<uint8_t>(*number);
    }
    *number = pair[0];
    return 1;
}

} // namespace

// Returns 1 on success and 0 on failure. A token without the parameter bit leaves insn untouched,
// but a failed renumbering comes after the fields and the Present flag are written, so insn must
// not be used after a 0 result.
uint32_t DecodeDstToken(HAL_CONTEXT* context, const uint32_t* token, SHADER_INSN_DECODED* insn) {
    const uint32_t t = *token;
    if ((t & D3DSP_PARAMETER_TOKEN) == 0)
        return 0;
    SHADER_DST_DECODED& dst = insn->Dst;
    insn->Present |= SHADER_HAS_DST;
    dst.Type = RegisterType(t);
    // Shifted down so that bit 0 is x and bit 3 is w: a token of 0x800F0001 gives mask 15 and
    // register 1, and a mask of .xy gives 3.
    dst.WriteMask = (t & D3DSP_WRITEMASK_ALL) >> D3DSP_WRITEMASK_SHIFT;
    dst.ResultModifier = (t & D3DSP_DSTMOD_MASK) >> D3DSP_DSTMOD_SHIFT;
    dst.Register = t & D3DSP_REGNUM_MASK;
    if (insn->ShaderKind == SHADER_KIND_PIXEL) {
        // The raw four-bit field, not sign-extended: a _d2 modifier, which is -1 in the token,
        // arrives here as 15. For vertex shaders Shift is not written at all.
        dst.Shift = (t & D3DSP_DSTSHIFT_MASK) >> D3DSP_DSTSHIFT_SHIFT;
        // Only temporaries are renumbered; other register types keep the token's number. Register
        // is replaced in place, so later stages see the compile's number and not rN.
        if (dst.Type == D3DSPR_TEMP && RenumberPixelTemp(context, insn, &dst.Register) == 0)
            return 0;
    }
    return 1;
}

// Decodes one source into Src[index]. With relative non-null, it also reports whether a separate
// address token follows, which the caller then has to step over.
uint32_t DecodeSrcToken(HAL_CONTEXT* context, const uint32_t* token, uint32_t index, SHADER_INSN_DECODED* insn,
                        uint32_t* relative) {
    const uint32_t t = *token;
    // Cleared before any check, so the caller reads a defined value even when decoding fails.
    if (relative != nullptr)
        *relative = 0;
    // Indexes 0 to 3 cover the largest source count in the table, the 4 of TEXLDD.
    if ((t & D3DSP_PARAMETER_TOKEN) == 0 || index > 3)
        return 0;
    // Bits 13 to 15 hold the relative flag and the address component that the vertex path reads
    // below. Pixel sources with any of them set are refused rather than decoded with the
    // addressing dropped.
    if (insn->ShaderKind == SHADER_KIND_PIXEL && (t & 0xE000) != 0)
        return 0;
    SHADER_SRC_DECODED& src = insn->Src[index];
    // One flag per source, placed in consecutive bits from SHADER_HAS_SRC0 upward, so the shift
    // relies on those flags being adjacent.
    insn->Present |= SHADER_HAS_SRC0 << index;
    src.Type = RegisterType(t);
    // Two bits per component, x first. The identity swizzle 0xE4 unpacks to 0, 1, 2, 3, and .wzyx,
    // 0x1B, to 3, 2, 1, 0.
    for (uint32_t c = 0; c < 4; ++c)
        src.Select[c] = (t >> (D3DSP_SWIZZLE_SHIFT + 2 * c)) & 3;
    src.Modifier = (t & D3DSP_SRCMOD_MASK) >> D3DSP_SRCMOD_SHIFT;
    src.Register = t & D3DSP_REGNUM_MASK;
    // Shares the pairs with the destination decoder, so a read of r5 finds the number its write
    // was given. If the read comes first, it takes the number itself.
    if (insn->ShaderKind == SHADER_KIND_PIXEL && src.Type == D3DSPR_TEMP &&
        RenumberPixelTemp(context, insn, &src.Register) == 0)
        return 0;
    if (insn->ShaderKind != SHADER_KIND_PIXEL) {
        src.Relative = (t >> 13) & 1;
        src.AddressComponent = (t >> 14) & 3;
        // From vs_2_0 on, the address register has a token of its own after the source; in vs_1_1
        // the flag in the source token is all there is. An unknown version counts as 0 and so
        // reports no extra token, although src.Relative stays set.
        if (src.Relative != 0 && DecodeVersionOf(insn) >= D3DVS_VERSION(2, 0) && relative != nullptr)
            *relative = 1;
    }
    return 1;
}

// Tells how many source tokens follow the destination. It takes the count from the instruction
// itself where the shader model encodes it and falls back on the table row where it does not.
uint32_t CountSourceTokens(uint32_t versionToken, uint32_t instructionToken, uint32_t rowSourceCount) {
    // The low word is major version times 256 plus minor, so one comparison serves vertex and
    // pixel shaders: 2.0 is 0x0200 and 1.4 is 0x0104.
    if ((versionToken & 0xFFFF) >= 0x0200) {
        const uint32_t length = (instructionToken & D3DSI_INSTLENGTH_MASK) >> D3DSI_INSTLENGTH_SHIFT;
        // The length leaves out the instruction token, and one more is taken off for the
        // destination: an ADD of length 3 gives 2. The test also keeps a length of 0 from wrapping
        // around in unsigned arithmetic.
        return length > 1 ? length - 1 : 0;
    }
    const uint32_t opcode = instructionToken & D3DSI_OPCODE_MASK;
    // Before ps_1_4 these two name only a destination, as in "tex t0", whereas ps_1_4 adds a
    // source, as in "texld r0, t0". Their rows say 1 source, which fits only the 1.4 form, so the
    // older versions are corrected here.
    if ((opcode == D3DSIO_TEXCOORD || opcode == D3DSIO_TEX) && versionToken != D3DPS_VERSION(1, 4))
        return 0;
    return rowSourceCount;
}
