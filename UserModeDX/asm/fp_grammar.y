/* The fragment-program grammar: options, declarations and instructions up to END, building the program
   tree (symbols with parameter elements and state-token chains, and the instruction list). An instruction
   is appended as soon as its opcode is read; its operands then fill it. */
%code top {
#include <cstring>
#include <initializer_list>

#include "UserModeDX/asm/asm_fragment.h"
#include "UserModeDX/asm/asm_parse_support.h"
#include "UserModeDX/asm/asm_services.h"
}

%code requires {
#include "UserModeDX/asm/asm_fragment.h"
// The values and locations are trivially copyable: the stacks may be enlarged by copying.
#define ASMFPLTYPE_IS_TRIVIAL 1
#define ASMFPSTYPE_IS_TRIVIAL 1
}

%code provides {
int32_t AsmFpparse(ASM_PROGRAM* program);
}

%code {
#define AsmFplex AsmScanFragmentToken
static void AsmFperror(ASM_LOCATION* location, ASM_PROGRAM* program, const char* message);

namespace {

// Instruction opcodes of the program tree.
constexpr uint32_t kOpNop = 0;
constexpr uint32_t kOpMov = 1;
constexpr uint32_t kOpSinCos = 37;
constexpr uint32_t kOpKill = 65;
constexpr uint32_t kOpTexture = ASM_OPCODE_TEXTURE;
constexpr uint32_t kOpSin = 0x69;
constexpr uint32_t kOpCos = 0x6A;
constexpr uint32_t kOpEnd = 0xFFFF;
constexpr uint32_t kFlagSaturate = 1;
constexpr uint32_t kIdentitySwizzle = 0x03020100;
constexpr uint32_t kMaskAll = 15;
constexpr uint32_t kMaskSinCos = 3; // x and y
constexpr uint32_t kNegate = 1;

// State-token codes of the bindings.
enum : uint32_t {
    kCodeProgram = 1, kCodeState = 2, kCodeFragment = 3, kCodeResult = 5,
    kCodeEnv = 5, kCodeLocal = 6,
    kCodeColor = 1, kCodeTexcoord = 2, kCodeFogcoord = 3, kCodePosition = 4,
    kCodePrimary = 1, kCodeSecondary = 2,
    kCodeMaterial = 7, kCodeLight = 8, kCodeLightModel = 9, kCodeLightProd = 10, kCodeTexEnv = 11,
    kCodeFog = 12, kCodeDepth = 13, kCodeMatrix = 14,
    kCodeFront = 8, kCodeBack = 9, kCodeSceneColor = 9, kCodeSpot = 12, kCodeDirection = 8,
    kCodeAmbient = 3, kCodeDiffuse = 4, kCodeSpecular = 5, kCodeEmission = 6, kCodeShininess = 7,
    kCodeLightPosition = 10, kCodeAttenuation = 11, kCodeHalf = 13,
    kCodeEnvColor = 14, kCodeFogParams = 15, kCodeDepthRange = 16,
    kCodeNoModifier = 10, kCodeRow = 1, kCodeInverse = 11, kCodeTranspose = 12, kCodeInvTrans = 13,
    kCodeModelview = 17, kCodeProjection = 18, kCodeMvp = 19, kCodeTextureMatrix = 20, kCodePalette = 21,
    kCodeProgramMatrix = 22,
    kCodeResultDepth = 13,
};

// Error codes of the grammar.
enum : int32_t {
    kErrorDuplicate = 1, kErrorOptionInUse = 2, kErrorUndeclared = 3, kErrorRange = 4, kErrorReversedRange = 5,
    kErrorArraySize = 7, kErrorSwizzle = 10, kErrorWriteMask = 11, kErrorScalar = 12, kErrorKind = 17,
    kErrorUnsupported = 20,
};

// Value ranges of the indices (inclusive upper bounds).
constexpr int32_t kMaxLight = 7, kMaxTexEnv = 7, kMaxRow = 3, kMaxModelview = 254, kMaxTextureMatrix = 7,
                  kMaxPalette = 7, kMaxProgramMatrix = 31, kMaxProgramParameter = 255, kMaxTexcoord = 7,
                  kMaxTextureUnit = 7, kMaxArraySize = 320;

// A semantic error: code, last line and last column of the symbol.
void SemanticError(ASM_PROGRAM* program, int32_t code, const ASM_LOCATION& at) {
    ASM_PARSE_STATE* parse = program->parse;
    parse->errorCode = code;
    parse->errorLine = at.last_line;
    parse->errorColumn = at.last_column;
}

bool InRange(int32_t value, int32_t low, int32_t high) {
    return value >= low && value <= high;
}

constexpr uint32_t SingleItem(uint32_t index) {
    return ASM_ITEM_SINGLE | (index & 0xFF) << 8;
}

// A range item; equal bounds give a single index.
uint32_t RangeItem(uint32_t first, uint32_t last) {
    if (first == last)
        return SingleItem(first);
    uint32_t word = 0;
    AsmSetBindingItem(nullptr, &word, 0, ASM_ITEM_RANGE);
    AsmSetBindingItem(nullptr, &word, 2, first);
    AsmSetBindingItem(nullptr, &word, 3, last);
    return word;
}

// A token in front of a chain, with an item value (0: none).
ASM_STATE_TOKEN* Prepend(ASM_PROGRAM* program, uint32_t code, uint32_t item, ASM_STATE_TOKEN* next) {
    ASM_STATE_TOKEN* token = AsmNewStateTokenLinked(program, code, next);
    if (token != nullptr && item != 0)
        AsmSetStateTokenField(program, token, 2, reinterpret_cast<intptr_t>(&item));
    return token;
}

// A chain of up to five plain codes, first first; the item rides on the token at itemAt (1-based, 0 none).
ASM_STATE_TOKEN* Chain(ASM_PROGRAM* program, std::initializer_list<uint32_t> codes, uint32_t itemAt = 0,
                       uint32_t item = 0) {
    ASM_STATE_TOKEN* head = nullptr;
    uint32_t position = static_cast<uint32_t>(codes.size());
    for (auto it = codes.end(); it != codes.begin(); --position) {
        --it;
        head = Prepend(program, *it, position == itemAt ? item : 0, head);
        if (head == nullptr)
            return nullptr;
    }
    return head;
}

// The last token of a chain.
ASM_STATE_TOKEN* Last(ASM_STATE_TOKEN* chain) {
    while (chain != nullptr && chain->next != nullptr)
        chain = chain->next;
    return chain;
}

// Appends a chain behind another; null when either is null.
ASM_STATE_TOKEN* Append(ASM_STATE_TOKEN* chain, ASM_STATE_TOKEN* tail) {
    if (chain == nullptr || tail == nullptr)
        return nullptr;
    Last(chain)->next = tail;
    return chain;
}

// A constant element: the four values given (the others 0).
ASM_PARAM_ELEMENT* ConstantElement(ASM_PROGRAM* program, const float* values, uint32_t count) {
    ASM_PARAM_ELEMENT* element = AsmNewParamElementLinked(program, nullptr);
    if (element == nullptr)
        return nullptr;
    for (uint32_t k = 0; k < 4; ++k) {
        uint32_t bits = 0;
        // A short vector takes y = z = 0 and w = 1 for what it leaves out, as the language defines.
        const float value = k < count ? values[k] : (k == 3 ? 1.0f : 0.0f);
        std::memcpy(&bits, &value, sizeof bits);
        AsmSetElementField(program, element, k, static_cast<intptr_t>(bits));
    }
    return element;
}

// A scalar constant, in an operand or a "PARAM" statement alike, stands for (x, x, x, x).
ASM_PARAM_ELEMENT* ScalarElement(ASM_PROGRAM* program, float value) {
    const float values[4] = {value, value, value, value};
    return ConstantElement(program, values, 4);
}

// An element that a state or program chain expands into (one element per index of a range); the last of
// them in *last.
ASM_PARAM_ELEMENT* BindingElements(ASM_PROGRAM* program, ASM_STATE_TOKEN* chain) {
    if (chain == nullptr)
        return nullptr;
    ASM_PARAM_ELEMENT* element = AsmNewParamElementLinked(program, nullptr);
    if (element == nullptr || AsmExpandRangedElement(program, element, chain) == 0)
        return nullptr;
    return element;
}

ASM_PARAM_ELEMENT* LastElement(ASM_PARAM_ELEMENT* element) {
    while (element != nullptr && element->next != nullptr)
        element = element->next;
    return element;
}

// A declared symbol: kind and the element chain attached (element count = its length).
bool Declare(ASM_PROGRAM* program, ASM_NODE* symbol, uint32_t kind, ASM_PARAM_ELEMENT* elements) {
    AsmSetNodeField(program, symbol, 1, kind);
    if (elements == nullptr) {
        AsmSetNodeField(program, symbol, 5, 1);
        return true;
    }
    return AsmAttachElements(program, symbol, elements) != 0;
}

// A pseudo symbol under a fixed name with its elements: null when it cannot be had.
ASM_NODE* Pseudo(ASM_PROGRAM* program, const char* name, uint32_t kind, ASM_PARAM_ELEMENT* elements) {
    if (elements == nullptr && kind != ASM_KIND_SAMPLER)
        return nullptr;
    ASM_NODE* symbol = AsmAddSymbol(program, name);
    if (symbol == nullptr || !Declare(program, symbol, kind, elements))
        return nullptr;
    AsmSetNodeField(program, symbol, 5, 1);
    return symbol;
}

// The end of an alias, one step.
ASM_NODE* OneStep(ASM_NODE* symbol) {
    if (symbol != nullptr && symbol->kind == ASM_KIND_ALIAS && symbol->aliasTarget != nullptr)
        return symbol->aliasTarget;
    return symbol;
}

// The colour output pseudo symbol, created at its first use.
ASM_NODE* ColorOutput(ASM_PROGRAM* program) {
    ASM_NODE* output = AsmGetOutputSymbol(program);
    if (output != nullptr)
        return output;
    ASM_STATE_TOKEN* chain = Chain(program, {kCodeResult, kCodeColor});
    return chain != nullptr ? AsmCreateOutputSymbol(program, chain) : nullptr;
}

// The instruction being parsed.
ASM_INSTRUCTION* Current(ASM_PROGRAM* program) {
    return program->instructions->last;
}

// Appends an instruction at its opcode; the saturate flag for a "_SAT" form.
bool Open(ASM_PROGRAM* program, uint32_t opcode, bool saturate, uint8_t control = 0) {
    ASM_INSTRUCTION* in = AsmNewInstruction(program, opcode);
    if (in == nullptr)
        return false;
    if (saturate)
        AsmSetInstructionField(program, in, 2, kFlagSaturate);
    if (control != 0)
        AsmSetInstructionField(program, in, 3, control);
    return true;
}

// Destination and sources of the instruction being parsed.
void Fill(ASM_PROGRAM* program, ASM_DST_OPERAND* dst, std::initializer_list<ASM_SRC_OPERAND*> sources) {
    ASM_INSTRUCTION* in = Current(program);
    if (dst != nullptr)
        AsmSetInstructionField(program, in, 19, reinterpret_cast<intptr_t>(dst));
    uint32_t n = 0;
    for (ASM_SRC_OPERAND* src : sources)
        AsmSetInstructionField(program, in, 9 + n++, reinterpret_cast<intptr_t>(src));
    AsmSetInstructionField(program, in, 8, n);
}

// SCS writes the cosine into x and the sine into y and leaves z and w undefined, whatever the mask: the
// instruction keeps only the x and y of its mask (a colour output so written is then written partially).
// A mask without x and y writes nothing at all: the instruction becomes a NOP and null is returned.
ASM_INSTRUCTION* ClipSinCos(ASM_PROGRAM* program, ASM_INSTRUCTION* in, ASM_DST_OPERAND* dst) {
    const uint32_t mask = dst->writeMask & kMaskSinCos;
    if (mask == 0) {
        in->opcode = kOpNop;
        return nullptr;
    }
    if (mask != dst->writeMask) {
        AsmSetDstMask(program, dst, ASM_SELECT_WRITE_MASK, mask);
        if (AsmIsPartialOutputWrite(program, dst, mask))
            program->info->colorWrittenPartially = 1;
    }
    return in;
}

// A source reading element 0 of a constant symbol with the four values.
ASM_SRC_OPERAND* ConstantSource(ASM_PROGRAM* program, const float* values) {
    ASM_PARAM_ELEMENT* element = ConstantElement(program, values, 4);
    ASM_NODE* symbol = element != nullptr ? Pseudo(program, "CONST", ASM_KIND_PARAMETER, element) : nullptr;
    ASM_SRC_OPERAND* src = symbol != nullptr ? AsmNewSrcOperand(program, symbol, 0) : nullptr;
    if (src != nullptr)
        AsmSetSrcField(program, src, ASM_SELECT_SWIZZLE, kIdentitySwizzle);
    return src;
}

// The end of the program: a colour output written with a partial mask is rerouted through a temporary and
// moved to "_OUTPUT_C" as a whole; END is appended last.
bool FinishProgram(ASM_PROGRAM* program) {
    ASM_PROGRAM_INFO* info = program->info;
    ASM_NODE* color = AsmGetOutputSymbol(program);
    if (info->colorWrittenPartially != 0 && color != nullptr) {
        ASM_NODE* output = AsmAddSymbol(program, "_OUTPUT_C");
        if (output == nullptr)
            return false;
        AsmSetNodeField(program, output, 1, ASM_KIND_OUTPUT);
        AsmSetNodeField(program, output, 4, reinterpret_cast<intptr_t>(color->elements));
        AsmSetNodeField(program, output, 5, color->elementCount);
        if (color->elementCount != 0 && AsmNewRegInfo(program, output, color->elementCount) == nullptr)
            return false;
        // The first temporary that no instruction named after the colour output was first written.
        ASM_NODE* spare = nullptr;
        for (ASM_NODE* s = program->symbols->last != nullptr ? program->symbols->first : nullptr; s != nullptr;
             s = s->next) {
            if (s->kind == ASM_KIND_TEMPORARY && (s->flags & 1) == 0) {
                spare = s;
                break;
            }
        }
        if (spare != nullptr) {
            AsmSetNodeField(program, color, 1, ASM_KIND_ALIAS);
            AsmSetNodeField(program, color, 6, reinterpret_cast<intptr_t>(spare));
        } else {
            AsmSetNodeField(program, color, 1, ASM_KIND_TEMPORARY);
            if (color->regInfo == nullptr)
                return false;
        }
        AsmSetNodeField(program, color, 8, 0);
        AsmSetNodeField(program, color, 8, 0);
        if (!Open(program, kOpMov, false))
            return false;
        // The operands name the symbols as they stand (the colour symbol, not the end of its alias).
        auto* dst = static_cast<ASM_DST_OPERAND*>(AsmPoolAlloc(program, AsmPoolRequest(ASM_POOL_DST_OPERAND)));
        auto* src = static_cast<ASM_SRC_OPERAND*>(AsmPoolAlloc(program, AsmPoolRequest(ASM_POOL_SRC_OPERAND)));
        if (dst == nullptr || src == nullptr)
            return false;
        dst->symbol = output;
        dst->writeMask = kMaskAll;
        src->symbol = color;
        src->swizzle = kIdentitySwizzle;
        Fill(program, dst, {src});
    }
    return Open(program, kOpEnd, false);
}

// True when a token of the chain carries a range of indices.
bool HasRange(const ASM_STATE_TOKEN* chain) {
    for (; chain != nullptr; chain = chain->next)
        if (AsmItemKind(chain->item) == ASM_ITEM_RANGE)
            return true;
    return false;
}

ASM_STATE_TOKEN* Material(ASM_PROGRAM* program, uint32_t face, int32_t property) {
    return Chain(program, {kCodeState, kCodeMaterial, face, static_cast<uint32_t>(property)});
}

ASM_STATE_TOKEN* SceneColor(ASM_PROGRAM* program, uint32_t face) {
    return Chain(program, {kCodeState, kCodeLightModel, face, kCodeSceneColor});
}

ASM_STATE_TOKEN* LightProduct(ASM_PROGRAM* program, int32_t light, uint32_t face, int32_t property) {
    return Chain(program, {kCodeState, kCodeLightProd, face, static_cast<uint32_t>(property)}, 2,
                 SingleItem(static_cast<uint32_t>(light)));
}

// An extended-swizzle component: selector (0-3 letters, 4 zero, 5 one) with 0x10 for a negation, and the
// letter set it was written in while the swizzle is read.
constexpr int32_t kSelectorXyzw = 0x100, kSelectorRgba = 0x200;
uint32_t ExtSelector(int32_t component) {
    return static_cast<uint32_t>(component) & 0xFF;
}

// The options of the language: two groups of which a program may give one each (the fog modes and the
// precision hints).
struct OPTION_ROW {
    const char* name;
    uint32_t group;
};
enum : uint32_t { kGroupFog = 1, kGroupPrecision = 2 };
constexpr OPTION_ROW kOptions[] = {
    {"ARB_fog_exp", kGroupFog},
    {"ARB_fog_exp2", kGroupFog},
    {"ARB_fog_linear", kGroupFog},
    {"ARB_precision_hint_fastest", kGroupPrecision},
    {"ARB_precision_hint_nicest", kGroupPrecision},
};

const OPTION_ROW* FindOption(const char* name) {
    for (const OPTION_ROW& row : kOptions)
        if (std::strcmp(row.name, name) == 0)
            return &row;
    return nullptr;
}

// Why a new option is refused (an error code), or -1: an option the language does not have is not
// supported; a second member of a group contradicts the first.
int32_t OptionRefusal(ASM_PROGRAM* program, const char* name) {
    const OPTION_ROW* option = FindOption(name);
    if (option == nullptr)
        return kErrorUnsupported;
    for (const OPTION_ROW& other : kOptions) {
        const ASM_NODE* given = other.group == option->group ? AsmFindSymbol(program, other.name) : nullptr;
        if (given != nullptr && given->kind == ASM_KIND_OPTION)
            return kErrorOptionInUse;
    }
    return -1;
}

// Decision on the texture unit: one target per unit, kept in the unit's texture-unit word.
bool UnitTargetConflicts(ASM_PROGRAM* program, int32_t unit, uint32_t target) {
    uint32_t* word = program->info->firstTextureUnitWord;
    if (word == nullptr)
        return false;
    const uint32_t held = word[unit] & 0xFF;
    if (held != 0 && held != target)
        return true;
    word[unit] = AsmTextureUnitWord(target, static_cast<uint32_t>(unit));
    return false;
}

} // namespace
}

%define api.pure full
%define api.prefix {AsmFp}
%define api.location.type {ASM_LOCATION}
%define api.value.type {ASM_FP_VALUE}
%define parse.error custom
%locations
%parse-param {ASM_PROGRAM* program}
%lex-param {ASM_PROGRAM* program}
%define api.token.prefix {ASM_FP_}
%initial-action { @$ = ASM_LOCATION{}; }

%token OPTION 257 ATTRIB 258 PARAM 259 TEMP 260 OUTPUT 261 ALIAS 262 END 263
%token FRAGMENT 264 COLOR 265 PRIMARY 266 SECONDARY 267 TEXCOORD 268 FOGCOORD 269 POSITION 270 PROGRAM 271
%token ENV 272 LOCAL 273 STATE 274 MATERIAL 275 AMBIENT 276 DIFFUSE 277 SPECULAR 278 EMISSION 279
%token SHININESS 280 FRONT 281 BACK 282 LIGHT 283 LIGHTMODEL 284 LIGHTPROD 285 ATTENUATION 286 SPOT 287
%token DIRECTION 288 HALF 289 SCENECOLOR 290 TEXENV 291 FOG 292 PARAMS 293 DEPTH 294 RANGE 295 MATRIX 296
%token MODELVIEW 297 PROJECTION 298 MVP 299 TEXTURE 300 PALETTE 301 INVERSE 302 TRANSPOSE 303 INVTRANS 304
%token ROW 305 RESULT 306
%token ABS 307 FLR 308 FRC 309 LIT 310 MOV 311 ABS_SAT 312 FLR_SAT 313 FRC_SAT 314 LIT_SAT 315 MOV_SAT 316
%token ADD 317 DP3 318 DP4 319 DPH 320 DST 321 MAX 322 MIN 323 MUL 324 SGE 325 SLT 326 SUB 327 XPD 328
%token ADD_SAT 329 DP3_SAT 330 DP4_SAT 331 DPH_SAT 332 DST_SAT 333 MAX_SAT 334 MIN_SAT 335 MUL_SAT 336
%token SGE_SAT 337 SLT_SAT 338 SUB_SAT 339 XPD_SAT 340 CMP 341 LRP 342 MAD 343 CMP_SAT 344 LRP_SAT 345
%token MAD_SAT 346 COS 347 EX2 348 LG2 349 RCP 350 RSQ 351 SIN 352 SCS 353 COS_SAT 354 EX2_SAT 355
%token LG2_SAT 356 RCP_SAT 357 RSQ_SAT 358 SIN_SAT 359 SCS_SAT 360 POW 361 POW_SAT 362 TEX 363 TXP 364
%token TXB 365 TEX_SAT 366 TXP_SAT 367 TXB_SAT 368 KIL 369 SWZ 370 SWZ_SAT 371
%token TARGET_1D 372 TARGET_2D 373 TARGET_3D 374 TARGET_CUBE 375 TARGET_RECT 376
%token <text> COMPONENTS 377 IDENTIFIER 378
%token <integer> INTEGER 379
%token <number> FLOAT 380
%token DOTDOT 381

%type <integer> sign target texUnit optIndex optArraySize extComp extSel matrixModifier lightProp materialProp
%type <integer> prodProp rowIndex rowRange extSwizzle
%type <number> number signedNumber
%type <symbol> newName useName
%type <dst> maskedDst dstReg
%type <src> vectorSrc scalarSrc srcReg
%type <chain> attribBinding paramSingleBinding stateBinding stateItem programSingle matrixName matrixTail
%type <chain> resultBinding programItem
%type <element> paramSingle paramItem paramList constantVector inlineConstant

%%

program: options statements END {
             if (!FinishProgram(program))
                 ASM_ACTION_FAILED(program);
         }
       ;

options: %empty
       | options option
       ;

option: OPTION IDENTIFIER ';' {
            // An option given again changes nothing.
            const ASM_NODE* known = AsmFindSymbol(program, $2);
            if (known == nullptr || known->kind != ASM_KIND_OPTION) {
                const int32_t refusal = known != nullptr ? kErrorOptionInUse : OptionRefusal(program, $2);
                if (refusal >= 0) {
                    SemanticError(program, refusal, @2);
                    YYABORT;
                }
                ASM_NODE* symbol = AsmAddSymbol(program, $2);
                if (symbol == nullptr)
                    ASM_ACTION_FAILED(program);
                AsmSetNodeField(program, symbol, 1, ASM_KIND_OPTION);
            }
        }
      ;

statements: %empty
          | statements instruction ';'
          | statements declaration ';'
          ;

/* ---- instructions */
instruction: vectorOp maskedDst ',' vectorSrc { Fill(program, $2, {$4}); }
           | scalarOp maskedDst ',' scalarSrc {
                 ASM_INSTRUCTION* in = Current(program);
                 if (in->opcode == kOpSinCos && ClipSinCos(program, in, $2) == nullptr) {
                     // writes only components that stay undefined: nothing to do
                 } else if (in->opcode == kOpSin || in->opcode == kOpCos || in->opcode == kOpSinCos) {
                     ASM_SRC_OPERAND* first = ConstantSource(program, kAsmSinCosConstant1);
                     ASM_SRC_OPERAND* second = first != nullptr ? ConstantSource(program, kAsmSinCosConstant2) : nullptr;
                     if (second == nullptr)
                         ASM_ACTION_FAILED(program);
                     Fill(program, $2, {$4, first, second});
                 } else {
                     Fill(program, $2, {$4});
                 }
             }
           | powOp maskedDst ',' scalarSrc ',' scalarSrc { Fill(program, $2, {$4, $6}); }
           | binaryOp maskedDst ',' vectorSrc ',' vectorSrc { Fill(program, $2, {$4, $6}); }
           | triOp maskedDst ',' vectorSrc ',' vectorSrc ',' vectorSrc { Fill(program, $2, {$4, $6, $8}); }
           | swzOp maskedDst ',' srcReg ',' extSwizzle {
                 AsmSetSrcField(program, $4, ASM_SELECT_SWIZZLE, static_cast<uint32_t>($6));
                 Fill(program, $2, {$4});
             }
           | texOp maskedDst ',' vectorSrc ',' texUnit ',' target {
                 if (UnitTargetConflicts(program, $6, static_cast<uint32_t>($8))) {
                     SemanticError(program, kErrorKind, @8);
                     YYABORT;
                 }
                 ASM_NODE* sampler = Pseudo(program, "SAMPLER", ASM_KIND_SAMPLER, nullptr);
                 ASM_SRC_OPERAND* unit = nullptr;
                 if (sampler != nullptr) {
                     AsmSetNodeField(program, sampler, 3, $6);
                     unit = AsmNewSrcOperand(program, sampler, 0);
                 }
                 if (unit == nullptr)
                     ASM_ACTION_FAILED(program);
                 AsmSetSrcField(program, unit, ASM_SELECT_SWIZZLE, kIdentitySwizzle);
                 Fill(program, $2, {$4, unit});
                 ASM_INSTRUCTION* in = Current(program);
                 AsmSetInstructionField(program, in, 4, $6);
                 AsmSetInstructionField(program, in, 5, $8);
             }
           | kilOp vectorSrc { Fill(program, nullptr, {$2}); }
           ;

vectorOp: ABS { if (!Open(program, 35, false)) ASM_ACTION_FAILED(program); }
        | FLR { if (!Open(program, 103, false)) ASM_ACTION_FAILED(program); }
        | FRC { if (!Open(program, 19, false)) ASM_ACTION_FAILED(program); }
        | LIT { if (!Open(program, 16, false)) ASM_ACTION_FAILED(program); }
        | MOV { if (!Open(program, 1, false)) ASM_ACTION_FAILED(program); }
        | ABS_SAT { if (!Open(program, 35, true)) ASM_ACTION_FAILED(program); }
        | FLR_SAT { if (!Open(program, 103, true)) ASM_ACTION_FAILED(program); }
        | FRC_SAT { if (!Open(program, 19, true)) ASM_ACTION_FAILED(program); }
        | LIT_SAT { if (!Open(program, 16, true)) ASM_ACTION_FAILED(program); }
        | MOV_SAT { if (!Open(program, 1, true)) ASM_ACTION_FAILED(program); }
        ;

scalarOp: COS { if (!Open(program, 106, false)) ASM_ACTION_FAILED(program); }
        | EX2 { if (!Open(program, 14, false)) ASM_ACTION_FAILED(program); }
        | LG2 { if (!Open(program, 15, false)) ASM_ACTION_FAILED(program); }
        | RCP { if (!Open(program, 6, false)) ASM_ACTION_FAILED(program); }
        | RSQ { if (!Open(program, 7, false)) ASM_ACTION_FAILED(program); }
        | SIN { if (!Open(program, 105, false)) ASM_ACTION_FAILED(program); }
        | SCS { if (!Open(program, 37, false)) ASM_ACTION_FAILED(program); }
        | COS_SAT { if (!Open(program, 106, true)) ASM_ACTION_FAILED(program); }
        | EX2_SAT { if (!Open(program, 14, true)) ASM_ACTION_FAILED(program); }
        | LG2_SAT { if (!Open(program, 15, true)) ASM_ACTION_FAILED(program); }
        | RCP_SAT { if (!Open(program, 6, true)) ASM_ACTION_FAILED(program); }
        | RSQ_SAT { if (!Open(program, 7, true)) ASM_ACTION_FAILED(program); }
        | SIN_SAT { if (!Open(program, 105, true)) ASM_ACTION_FAILED(program); }
        | SCS_SAT { if (!Open(program, 37, true)) ASM_ACTION_FAILED(program); }
        ;

powOp: POW { if (!Open(program, 32, false)) ASM_ACTION_FAILED(program); }
     | POW_SAT { if (!Open(program, 32, true)) ASM_ACTION_FAILED(program); }
     ;

binaryOp: ADD { if (!Open(program, 2, false)) ASM_ACTION_FAILED(program); }
        | DP3 { if (!Open(program, 8, false)) ASM_ACTION_FAILED(program); }
        | DP4 { if (!Open(program, 9, false)) ASM_ACTION_FAILED(program); }
        | DPH { if (!Open(program, 102, false)) ASM_ACTION_FAILED(program); }
        | DST { if (!Open(program, 17, false)) ASM_ACTION_FAILED(program); }
        | MAX { if (!Open(program, 11, false)) ASM_ACTION_FAILED(program); }
        | MIN { if (!Open(program, 10, false)) ASM_ACTION_FAILED(program); }
        | MUL { if (!Open(program, 5, false)) ASM_ACTION_FAILED(program); }
        | SGE { if (!Open(program, 13, false)) ASM_ACTION_FAILED(program); }
        | SLT { if (!Open(program, 107, false)) ASM_ACTION_FAILED(program); }
        | SUB { if (!Open(program, 3, false)) ASM_ACTION_FAILED(program); }
        | XPD { if (!Open(program, 33, false)) ASM_ACTION_FAILED(program); }
        | ADD_SAT { if (!Open(program, 2, true)) ASM_ACTION_FAILED(program); }
        | DP3_SAT { if (!Open(program, 8, true)) ASM_ACTION_FAILED(program); }
        | DP4_SAT { if (!Open(program, 9, true)) ASM_ACTION_FAILED(program); }
        | DPH_SAT { if (!Open(program, 102, true)) ASM_ACTION_FAILED(program); }
        | DST_SAT { if (!Open(program, 17, true)) ASM_ACTION_FAILED(program); }
        | MAX_SAT { if (!Open(program, 11, true)) ASM_ACTION_FAILED(program); }
        | MIN_SAT { if (!Open(program, 10, true)) ASM_ACTION_FAILED(program); }
        | MUL_SAT { if (!Open(program, 5, true)) ASM_ACTION_FAILED(program); }
        | SGE_SAT { if (!Open(program, 13, true)) ASM_ACTION_FAILED(program); }
        | SLT_SAT { if (!Open(program, 107, true)) ASM_ACTION_FAILED(program); }
        | SUB_SAT { if (!Open(program, 3, true)) ASM_ACTION_FAILED(program); }
        | XPD_SAT { if (!Open(program, 33, true)) ASM_ACTION_FAILED(program); }
        ;

triOp: CMP { if (!Open(program, 88, false)) ASM_ACTION_FAILED(program); }
     | LRP { if (!Open(program, 18, false)) ASM_ACTION_FAILED(program); }
     | MAD { if (!Open(program, 4, false)) ASM_ACTION_FAILED(program); }
     | CMP_SAT { if (!Open(program, 88, true)) ASM_ACTION_FAILED(program); }
     | LRP_SAT { if (!Open(program, 18, true)) ASM_ACTION_FAILED(program); }
     | MAD_SAT { if (!Open(program, 4, true)) ASM_ACTION_FAILED(program); }
     ;

swzOp: SWZ { if (!Open(program, ASM_OPCODE_SWZ, false)) ASM_ACTION_FAILED(program); }
     | SWZ_SAT { if (!Open(program, ASM_OPCODE_SWZ, true)) ASM_ACTION_FAILED(program); }
     ;

texOp: TEX { if (!Open(program, kOpTexture, false)) ASM_ACTION_FAILED(program); }
     | TXP { if (!Open(program, kOpTexture, false, ASM_CONTROL_PROJECTIVE)) ASM_ACTION_FAILED(program); }
     | TXB { if (!Open(program, kOpTexture, false, ASM_CONTROL_BIASED)) ASM_ACTION_FAILED(program); }
     | TEX_SAT { if (!Open(program, kOpTexture, true)) ASM_ACTION_FAILED(program); }
     | TXP_SAT { if (!Open(program, kOpTexture, true, ASM_CONTROL_PROJECTIVE)) ASM_ACTION_FAILED(program); }
     | TXB_SAT { if (!Open(program, kOpTexture, true, ASM_CONTROL_BIASED)) ASM_ACTION_FAILED(program); }
     ;

kilOp: KIL { if (!Open(program, kOpKill, false)) ASM_ACTION_FAILED(program); }
     ;

texUnit: TEXTURE { $$ = 0; }
       | TEXTURE '[' INTEGER ']' {
             if (!InRange($3, 0, kMaxTextureUnit)) {
                 SemanticError(program, kErrorRange, @3);
                 YYABORT;
             }
             $$ = $3;
         }
       ;

target: TARGET_1D { $$ = ASM_TARGET_1D; }
      | TARGET_2D { $$ = ASM_TARGET_2D; }
      | TARGET_3D { $$ = ASM_TARGET_3D; }
      | TARGET_CUBE { $$ = ASM_TARGET_CUBE; }
      | TARGET_RECT { $$ = ASM_TARGET_RECT; }
      ;

/* ---- operands */
maskedDst: dstReg {
               AsmSetDstMask(program, $1, ASM_SELECT_WRITE_MASK, kMaskAll);
               if (AsmIsOutputOperand(program, $1))
                   program->info->colorWritten = 1;
               $$ = $1;
           }
         | dstReg COMPONENTS {
               uint32_t mask = 0;
               if (AsmParseWriteMask($2, &mask) == 0) {
                   SemanticError(program, kErrorWriteMask, @2);
                   YYABORT;
               }
               AsmSetDstMask(program, $1, ASM_SELECT_WRITE_MASK, mask);
               if (AsmIsPartialOutputWrite(program, $1, mask))
                   program->info->colorWrittenPartially = 1;
               if (AsmIsOutputOperand(program, $1))
                   program->info->colorWritten = 1;
               $$ = $1;
           }
         ;

dstReg: useName {
            ASM_NODE* symbol = OneStep($1);
            if (symbol->kind != ASM_KIND_TEMPORARY && symbol->kind != ASM_KIND_OUTPUT) {
                SemanticError(program, kErrorKind, @1);
                YYABORT;
            }
            if (($$ = AsmNewDstOperand(program, $1, 0)) == nullptr)
                ASM_ACTION_FAILED(program);
        }
      | resultBinding {
            ASM_NODE* symbol = nullptr;
            if (AsmIsResultColorTokens(program, $1))
                symbol = ColorOutput(program);
            else
                symbol = Pseudo(program, "OUTPUT", ASM_KIND_OUTPUT, BindingElements(program, $1));
            if (symbol == nullptr || ($$ = AsmNewDstOperand(program, symbol, 0)) == nullptr)
                ASM_ACTION_FAILED(program);
        }
      ;

vectorSrc: sign srcReg {
               AsmSetSrcField(program, $2, ASM_SELECT_SWIZZLE, kIdentitySwizzle);
               AsmSetSrcField(program, $2, ASM_SELECT_MODIFIER, $1 < 0 ? kNegate : 0);
               $$ = $2;
           }
         | sign srcReg COMPONENTS {
               uint32_t swizzle = 0;
               if (AsmParseSwizzle($3, &swizzle) == 0) {
                   SemanticError(program, kErrorSwizzle, @3);
                   YYABORT;
               }
               AsmSetSrcField(program, $2, ASM_SELECT_SWIZZLE, swizzle);
               AsmSetSrcField(program, $2, ASM_SELECT_MODIFIER, $1 < 0 ? kNegate : 0);
               $$ = $2;
           }
         ;

scalarSrc: sign srcReg COMPONENTS {
               uint32_t component = 0;
               if (AsmParseScalarSuffix($3, &component) == 0) {
                   SemanticError(program, kErrorScalar, @3);
                   YYABORT;
               }
               AsmSetSrcField(program, $2, ASM_SELECT_SWIZZLE, component * 0x01010101u);
               AsmSetSrcField(program, $2, ASM_SELECT_MODIFIER, $1 < 0 ? kNegate : 0);
               $$ = $2;
           }
         ;

sign: %empty { $$ = 1; }
    | '-' { $$ = -1; }
    | '+' { $$ = 1; }
    ;

srcReg: useName {
            const uint32_t kind = OneStep($1)->kind;
            if (kind != ASM_KIND_ATTRIBUTE && kind != ASM_KIND_PARAMETER && kind != ASM_KIND_TEMPORARY) {
                SemanticError(program, kErrorKind, @1);
                YYABORT;
            }
            if (($$ = AsmNewSrcOperand(program, $1, 0)) == nullptr)
                ASM_ACTION_FAILED(program);
        }
      | useName '[' INTEGER ']' {
            ASM_NODE* symbol = OneStep($1);
            if (symbol->kind != ASM_KIND_PARAMETER) {
                SemanticError(program, kErrorKind, @1);
                YYABORT;
            }
            if ($3 < 0 || static_cast<uint32_t>($3) >= symbol->elementCount) {
                SemanticError(program, kErrorRange, @1);
                YYABORT;
            }
            if (($$ = AsmNewSrcOperand(program, $1, static_cast<uint32_t>($3))) == nullptr)
                ASM_ACTION_FAILED(program);
        }
      | attribBinding {
            ASM_NODE* symbol = Pseudo(program, "INPUT", ASM_KIND_ATTRIBUTE, BindingElements(program, $1));
            if (symbol == nullptr || ($$ = AsmNewSrcOperand(program, symbol, 0)) == nullptr)
                ASM_ACTION_FAILED(program);
        }
      | paramSingleBinding {
            ASM_NODE* symbol = Pseudo(program, "CONST", ASM_KIND_PARAMETER, BindingElements(program, $1));
            if (symbol == nullptr || ($$ = AsmNewSrcOperand(program, symbol, 0)) == nullptr)
                ASM_ACTION_FAILED(program);
        }
      | inlineConstant {
            ASM_NODE* symbol = Pseudo(program, "CONST", ASM_KIND_PARAMETER, $1);
            if (symbol == nullptr || ($$ = AsmNewSrcOperand(program, symbol, 0)) == nullptr)
                ASM_ACTION_FAILED(program);
        }
      ;

/* An inline scalar is replicated into all four components; its sign is the operand's. */
inlineConstant: number {
                    if (($$ = ScalarElement(program, $1)) == nullptr)
                        ASM_ACTION_FAILED(program);
                }
              | constantVector { $$ = $1; }
              ;

extSwizzle: extComp ',' extComp ',' extComp ',' extComp {
                // The letters come from one set, xyzw or rgba (0 and 1 go with either).
                const int32_t sets = ($1 | $3 | $5 | $7) & (kSelectorXyzw | kSelectorRgba);
                if (sets == (kSelectorXyzw | kSelectorRgba)) {
                    SemanticError(program, kErrorSwizzle, @7);
                    YYABORT;
                }
                $$ = static_cast<int32_t>(ExtSelector($1) | ExtSelector($3) << 8 | ExtSelector($5) << 16 |
                                          ExtSelector($7) << 24);
            }
          ;

extComp: sign extSel { $$ = $2 | ($1 < 0 ? 0x10 : 0); }
       ;

extSel: INTEGER {
            if ($1 != 0 && $1 != 1) {
                SemanticError(program, kErrorSwizzle, @1);
                YYABORT;
            }
            $$ = $1 == 0 ? 4 : 5;
        }
      | IDENTIFIER {
            const char* t = $1;
            int32_t selector = -1;
            if (t[0] != 0 && t[1] == 0) {
                switch (t[0]) {
                    case 'x': case 'r': selector = 0; break;
                    case 'y': case 'g': selector = 1; break;
                    case 'z': case 'b': selector = 2; break;
                    case 'w': case 'a': selector = 3; break;
                    default: break;
                }
            }
            if (selector < 0) {
                SemanticError(program, kErrorSwizzle, @1);
                YYABORT;
            }
            $$ = selector | (std::strchr("xyzw", t[0]) != nullptr ? kSelectorXyzw : kSelectorRgba);
        }
      ;

useName: IDENTIFIER {
             if (($$ = AsmFindSymbol(program, $1)) == nullptr) {
                 SemanticError(program, kErrorUndeclared, @1);
                 YYABORT;
             }
         }
       ;

newName: IDENTIFIER {
             if (AsmFindSymbol(program, $1) != nullptr) {
                 SemanticError(program, kErrorDuplicate, @1);
                 YYABORT;
             }
             if (($$ = AsmAddSymbol(program, $1)) == nullptr)
                 ASM_ACTION_FAILED(program);
         }
       ;

/* ---- declarations */
declaration: ATTRIB newName '=' attribBinding {
                 if (!Declare(program, $2, ASM_KIND_ATTRIBUTE, BindingElements(program, $4)) || $2->elements == nullptr)
                     ASM_ACTION_FAILED(program);
             }
           | PARAM newName '=' paramSingle {
                 if (!Declare(program, $2, ASM_KIND_PARAMETER, $4))
                     ASM_ACTION_FAILED(program);
             }
           | PARAM newName '[' optArraySize ']' '=' '{' paramList '}' {
                 if (!Declare(program, $2, ASM_KIND_PARAMETER, $8))
                     ASM_ACTION_FAILED(program);
                 if ($4 != 0 && static_cast<uint32_t>($4) != $2->elementCount) {
                     SemanticError(program, kErrorArraySize, @4);
                     YYABORT;
                 }
             }
           | TEMP tempList
           | OUTPUT newName '=' resultBinding {
                 if (AsmIsResultColorTokens(program, $4)) {
                     ASM_NODE* color = ColorOutput(program);
                     if (color == nullptr)
                         ASM_ACTION_FAILED(program);
                     AsmSetNodeField(program, $2, 1, ASM_KIND_ALIAS);
                     AsmSetNodeField(program, $2, 6, reinterpret_cast<intptr_t>(color));
                 } else {
                     ASM_PARAM_ELEMENT* element = BindingElements(program, $4);
                     if (element == nullptr || !Declare(program, $2, ASM_KIND_OUTPUT, element))
                         ASM_ACTION_FAILED(program);
                 }
             }
           | ALIAS newName '=' useName {
                 AsmSetNodeField(program, $2, 1, ASM_KIND_ALIAS);
                 AsmSetNodeField(program, $2, 6, reinterpret_cast<intptr_t>($4));
             }
           ;

tempList: newName {
              if (!Declare(program, $1, ASM_KIND_TEMPORARY, nullptr) || $1->regInfo == nullptr)
                  ASM_ACTION_FAILED(program);
          }
        | tempList ',' newName {
              if (!Declare(program, $3, ASM_KIND_TEMPORARY, nullptr) || $3->regInfo == nullptr)
                  ASM_ACTION_FAILED(program);
          }
        ;

optArraySize: %empty { $$ = 0; }
            | INTEGER {
                  if (!InRange($1, 1, kMaxArraySize)) {
                      SemanticError(program, kErrorRange, @1);
                      YYABORT;
                  }
                  $$ = $1;
              }
            ;

paramSingle: paramSingleBinding {
                 if (($$ = BindingElements(program, $1)) == nullptr)
                     ASM_ACTION_FAILED(program);
             }
           | signedNumber {
                 if (($$ = ScalarElement(program, $1)) == nullptr)
                     ASM_ACTION_FAILED(program);
             }
           | constantVector { $$ = $1; }
           ;

paramList: paramItem { $$ = $1; }
         | paramItem ',' paramList {
               LastElement($1)->next = $3;
               $$ = $1;
           }
         ;

paramItem: stateBinding {
               if (($$ = BindingElements(program, $1)) == nullptr)
                   ASM_ACTION_FAILED(program);
           }
         | programSingle {
               if (($$ = BindingElements(program, $1)) == nullptr)
                   ASM_ACTION_FAILED(program);
           }
         | signedNumber {
               if (($$ = ScalarElement(program, $1)) == nullptr)
                   ASM_ACTION_FAILED(program);
           }
         | constantVector { $$ = $1; }
         | programItem {
               if (($$ = BindingElements(program, $1)) == nullptr)
                   ASM_ACTION_FAILED(program);
           }
         ;

constantVector: '{' signedNumber '}' {
                    const float v[1] = {$2};
                    if (($$ = ConstantElement(program, v, 1)) == nullptr)
                        ASM_ACTION_FAILED(program);
                }
              | '{' signedNumber ',' signedNumber '}' {
                    const float v[2] = {$2, $4};
                    if (($$ = ConstantElement(program, v, 2)) == nullptr)
                        ASM_ACTION_FAILED(program);
                }
              | '{' signedNumber ',' signedNumber ',' signedNumber '}' {
                    const float v[3] = {$2, $4, $6};
                    if (($$ = ConstantElement(program, v, 3)) == nullptr)
                        ASM_ACTION_FAILED(program);
                }
              | '{' signedNumber ',' signedNumber ',' signedNumber ',' signedNumber '}' {
                    const float v[4] = {$2, $4, $6, $8};
                    if (($$ = ConstantElement(program, v, 4)) == nullptr)
                        ASM_ACTION_FAILED(program);
                }
              ;

signedNumber: sign number { $$ = $1 < 0 ? -$2 : $2; }
            ;

number: INTEGER { $$ = static_cast<float>($1); }
      | FLOAT { $$ = $1; }
      ;

/* ---- bindings: state-token chains */
attribBinding: FRAGMENT '.' COLOR {
                   if (($$ = Chain(program, {kCodeFragment, kCodeColor, kCodePrimary})) == nullptr)
                       ASM_ACTION_FAILED(program);
               }
             | FRAGMENT '.' COLOR '.' PRIMARY {
                   if (($$ = Chain(program, {kCodeFragment, kCodeColor, kCodePrimary})) == nullptr)
                       ASM_ACTION_FAILED(program);
               }
             | FRAGMENT '.' COLOR '.' SECONDARY {
                   if (($$ = Chain(program, {kCodeFragment, kCodeColor, kCodeSecondary})) == nullptr)
                       ASM_ACTION_FAILED(program);
               }
             | FRAGMENT '.' TEXCOORD optIndex {
                   if (!InRange($4, 0, kMaxTexcoord)) {
                       SemanticError(program, kErrorRange, @4);
                       YYABORT;
                   }
                   if (($$ = Chain(program, {kCodeFragment, kCodeTexcoord}, 2, SingleItem($4))) == nullptr)
                       ASM_ACTION_FAILED(program);
               }
             | FRAGMENT '.' FOGCOORD {
                   if (($$ = Chain(program, {kCodeFragment, kCodeFogcoord})) == nullptr)
                       ASM_ACTION_FAILED(program);
               }
             | FRAGMENT '.' POSITION {
                   if (($$ = Chain(program, {kCodeFragment, kCodePosition})) == nullptr)
                       ASM_ACTION_FAILED(program);
               }
             ;

/* An optional "[n]": 0 when absent; the location is the integer's. */
optIndex: %empty { $$ = 0; }
        | '[' INTEGER ']' { $$ = $2; @$ = @2; }
        ;

resultBinding: RESULT '.' COLOR {
                   if (($$ = Chain(program, {kCodeResult, kCodeColor})) == nullptr)
                       ASM_ACTION_FAILED(program);
               }
             | RESULT '.' DEPTH {
                   if (($$ = Chain(program, {kCodeResult, kCodeResultDepth})) == nullptr)
                       ASM_ACTION_FAILED(program);
               }
             ;

/* A single state or program binding: a matrix row range or a whole matrix is not one. */
paramSingleBinding: stateBinding {
                        if (HasRange($1)) {
                            AsmParserSyntaxError(program, &yylloc);
                            YYABORT;
                        }
                        $$ = $1;
                    }
                  | programSingle { $$ = $1; }
                  ;

programSingle: PROGRAM '.' ENV '[' INTEGER ']' {
                   if (!InRange($5, 0, kMaxProgramParameter)) {
                       SemanticError(program, kErrorRange, @5);
                       YYABORT;
                   }
                   if (($$ = Chain(program, {kCodeProgram, kCodeEnv}, 2, SingleItem($5))) == nullptr)
                       ASM_ACTION_FAILED(program);
               }
             | PROGRAM '.' LOCAL '[' INTEGER ']' {
                   if (!InRange($5, 0, kMaxProgramParameter)) {
                       SemanticError(program, kErrorRange, @5);
                       YYABORT;
                   }
                   if (($$ = Chain(program, {kCodeProgram, kCodeLocal}, 2, SingleItem($5))) == nullptr)
                       ASM_ACTION_FAILED(program);
               }
             ;

programItem: PROGRAM '.' ENV '[' INTEGER DOTDOT INTEGER ']' {
                 if (!InRange($5, 0, kMaxProgramParameter)) { SemanticError(program, kErrorRange, @5); YYABORT; }
                 if (!InRange($7, 0, kMaxProgramParameter)) { SemanticError(program, kErrorRange, @7); YYABORT; }
                 if ($7 < $5) { SemanticError(program, kErrorReversedRange, @5); YYABORT; }
                 if (($$ = Chain(program, {kCodeProgram, kCodeEnv}, 2, RangeItem($5, $7))) == nullptr)
                     ASM_ACTION_FAILED(program);
             }
           | PROGRAM '.' LOCAL '[' INTEGER DOTDOT INTEGER ']' {
                 if (!InRange($5, 0, kMaxProgramParameter)) { SemanticError(program, kErrorRange, @5); YYABORT; }
                 if (!InRange($7, 0, kMaxProgramParameter)) { SemanticError(program, kErrorRange, @7); YYABORT; }
                 if ($7 < $5) { SemanticError(program, kErrorReversedRange, @5); YYABORT; }
                 if (($$ = Chain(program, {kCodeProgram, kCodeLocal}, 2, RangeItem($5, $7))) == nullptr)
                     ASM_ACTION_FAILED(program);
             }
           ;

materialProp: AMBIENT { $$ = kCodeAmbient; }
            | DIFFUSE { $$ = kCodeDiffuse; }
            | SPECULAR { $$ = kCodeSpecular; }
            | EMISSION { $$ = kCodeEmission; }
            | SHININESS { $$ = kCodeShininess; }
            ;

prodProp: AMBIENT { $$ = kCodeAmbient; }
        | DIFFUSE { $$ = kCodeDiffuse; }
        | SPECULAR { $$ = kCodeSpecular; }
        ;

lightProp: AMBIENT { $$ = kCodeAmbient; }
         | DIFFUSE { $$ = kCodeDiffuse; }
         | SPECULAR { $$ = kCodeSpecular; }
         | POSITION { $$ = kCodeLightPosition; }
         | ATTENUATION { $$ = kCodeAttenuation; }
         | HALF { $$ = kCodeHalf; }
         ;

/* "state." and an item; a matrix may stand whole or with a row range (parameter arrays only). */
stateBinding: STATE '.' stateItem { $$ = $3; }
            ;

stateItem: MATERIAL '.' materialProp { $$ = Material(program, kCodeFront, $3); if ($$ == nullptr) ASM_ACTION_FAILED(program); }
         | MATERIAL '.' FRONT '.' materialProp { $$ = Material(program, kCodeFront, $5); if ($$ == nullptr) ASM_ACTION_FAILED(program); }
         | MATERIAL '.' BACK '.' materialProp { $$ = Material(program, kCodeBack, $5); if ($$ == nullptr) ASM_ACTION_FAILED(program); }
         | LIGHT '[' INTEGER ']' '.' lightProp {
               if (!InRange($3, 0, kMaxLight)) { SemanticError(program, kErrorRange, @3); YYABORT; }
               if (($$ = Chain(program, {kCodeState, kCodeLight, static_cast<uint32_t>($6)}, 2, SingleItem($3))) ==
                   nullptr)
                   ASM_ACTION_FAILED(program);
           }
         | LIGHT '[' INTEGER ']' '.' SPOT '.' DIRECTION {
               if (!InRange($3, 0, kMaxLight)) { SemanticError(program, kErrorRange, @3); YYABORT; }
               if (($$ = Chain(program, {kCodeState, kCodeLight, kCodeSpot, kCodeDirection}, 2, SingleItem($3))) ==
                   nullptr)
                   ASM_ACTION_FAILED(program);
           }
         | LIGHTMODEL '.' AMBIENT {
               if (($$ = Chain(program, {kCodeState, kCodeLightModel, kCodeAmbient})) == nullptr)
                   ASM_ACTION_FAILED(program);
           }
         | LIGHTMODEL '.' SCENECOLOR { $$ = SceneColor(program, kCodeFront); if ($$ == nullptr) ASM_ACTION_FAILED(program); }
         | LIGHTMODEL '.' FRONT '.' SCENECOLOR { $$ = SceneColor(program, kCodeFront); if ($$ == nullptr) ASM_ACTION_FAILED(program); }
         | LIGHTMODEL '.' BACK '.' SCENECOLOR { $$ = SceneColor(program, kCodeBack); if ($$ == nullptr) ASM_ACTION_FAILED(program); }
         | LIGHTPROD '[' INTEGER ']' '.' prodProp {
               if (!InRange($3, 0, kMaxLight)) { SemanticError(program, kErrorRange, @3); YYABORT; }
               if (($$ = LightProduct(program, $3, kCodeFront, $6)) == nullptr) ASM_ACTION_FAILED(program);
           }
         | LIGHTPROD '[' INTEGER ']' '.' FRONT '.' prodProp {
               if (!InRange($3, 0, kMaxLight)) { SemanticError(program, kErrorRange, @3); YYABORT; }
               if (($$ = LightProduct(program, $3, kCodeFront, $8)) == nullptr) ASM_ACTION_FAILED(program);
           }
         | LIGHTPROD '[' INTEGER ']' '.' BACK '.' prodProp {
               if (!InRange($3, 0, kMaxLight)) { SemanticError(program, kErrorRange, @3); YYABORT; }
               if (($$ = LightProduct(program, $3, kCodeBack, $8)) == nullptr) ASM_ACTION_FAILED(program);
           }
         | TEXENV optIndex '.' COLOR {
               if (!InRange($2, 0, kMaxTexEnv)) { SemanticError(program, kErrorRange, @2); YYABORT; }
               if (($$ = Chain(program, {kCodeState, kCodeTexEnv, kCodeEnvColor}, 2, SingleItem($2))) == nullptr)
                   ASM_ACTION_FAILED(program);
           }
         | FOG '.' COLOR {
               if (($$ = Chain(program, {kCodeState, kCodeFog, kCodeEnvColor})) == nullptr)
                   ASM_ACTION_FAILED(program);
           }
         | FOG '.' PARAMS {
               if (($$ = Chain(program, {kCodeState, kCodeFog, kCodeFogParams})) == nullptr)
                   ASM_ACTION_FAILED(program);
           }
         | DEPTH '.' RANGE {
               if (($$ = Chain(program, {kCodeState, kCodeDepth, kCodeDepthRange})) == nullptr)
                   ASM_ACTION_FAILED(program);
           }
         | MATRIX '.' matrixName matrixTail {
               ASM_STATE_TOKEN* head = Chain(program, {kCodeState, kCodeMatrix});
               if (($$ = Append(head, Append($3, $4))) == nullptr)
                   ASM_ACTION_FAILED(program);
           }
         ;

/* The modifier (none: 10) and the row token with its row or row range; a whole matrix is rows 0 to 3. */
matrixTail: %empty {
                if (($$ = Chain(program, {kCodeNoModifier, kCodeRow}, 2, RangeItem(0, kMaxRow))) == nullptr)
                    ASM_ACTION_FAILED(program);
            }
          | '.' ROW '[' rowRange ']' {
                if (($$ = Chain(program, {kCodeNoModifier, kCodeRow}, 2, static_cast<uint32_t>($4))) == nullptr)
                    ASM_ACTION_FAILED(program);
            }
          | '.' matrixModifier {
                if (($$ = Chain(program, {static_cast<uint32_t>($2), kCodeRow}, 2, RangeItem(0, kMaxRow))) == nullptr)
                    ASM_ACTION_FAILED(program);
            }
          | '.' matrixModifier '.' ROW '[' rowRange ']' {
                if (($$ = Chain(program, {static_cast<uint32_t>($2), kCodeRow}, 2, static_cast<uint32_t>($6))) == nullptr)
                    ASM_ACTION_FAILED(program);
            }
          ;

/* The item word of a row or a row range. */
rowRange: rowIndex { $$ = static_cast<int32_t>(SingleItem(static_cast<uint32_t>($1))); }
        | rowIndex DOTDOT rowIndex {
              if ($3 < $1) { SemanticError(program, kErrorReversedRange, @1); YYABORT; }
              $$ = static_cast<int32_t>(RangeItem(static_cast<uint32_t>($1), static_cast<uint32_t>($3)));
          }
        ;

rowIndex: INTEGER {
              if (!InRange($1, 0, kMaxRow)) { SemanticError(program, kErrorRange, @1); YYABORT; }
              $$ = $1;
          }
        ;

matrixModifier: INVERSE { $$ = kCodeInverse; }
              | TRANSPOSE { $$ = kCodeTranspose; }
              | INVTRANS { $$ = kCodeInvTrans; }
              ;

matrixName: MODELVIEW optIndex {
                if (!InRange($2, 0, kMaxModelview)) { SemanticError(program, kErrorRange, @2); YYABORT; }
                if (($$ = Chain(program, {kCodeModelview}, 1, SingleItem($2))) == nullptr)
                    ASM_ACTION_FAILED(program);
            }
          | PROJECTION {
                if (($$ = Chain(program, {kCodeProjection})) == nullptr)
                    ASM_ACTION_FAILED(program);
            }
          | MVP {
                if (($$ = Chain(program, {kCodeMvp})) == nullptr)
                    ASM_ACTION_FAILED(program);
            }
          | TEXTURE optIndex {
                if (!InRange($2, 0, kMaxTextureMatrix)) { SemanticError(program, kErrorRange, @2); YYABORT; }
                if (($$ = Chain(program, {kCodeTextureMatrix}, 1, SingleItem($2))) == nullptr)
                    ASM_ACTION_FAILED(program);
            }
          | PALETTE '[' INTEGER ']' {
                if (!InRange($3, 0, kMaxPalette)) { SemanticError(program, kErrorRange, @3); YYABORT; }
                if (($$ = Chain(program, {kCodePalette}, 1, SingleItem($3))) == nullptr)
                    ASM_ACTION_FAILED(program);
            }
          | PROGRAM '[' INTEGER ']' {
                if (!InRange($3, 0, kMaxProgramMatrix)) { SemanticError(program, kErrorRange, @3); YYABORT; }
                if (($$ = Chain(program, {kCodeProgramMatrix}, 1, SingleItem($3))) == nullptr)
                    ASM_ACTION_FAILED(program);
            }
          ;

%%

static void AsmFperror(ASM_LOCATION* location, ASM_PROGRAM* program, const char* message) {
    (void)message;
    AsmParserStackError(program, location);
}

static int yyreport_syntax_error(const yypcontext_t* context, ASM_PROGRAM* program) {
    AsmParserSyntaxError(program, yypcontext_location(context));
    return 0;
}

const float kAsmSinCosConstant1[4] = {-1.5500992e-6f, -2.1701389e-5f, 0.0026041667f, 0.00026041668f};
const float kAsmSinCosConstant2[4] = {-0.020833334f, -0.125f, 1.0f, 0.5f};

int32_t AsmParseFragmentGrammar(ASM_PROGRAM* program) {
    const int32_t result = AsmFpparse(program);
    // A semantic error has stored its code (1 and up); a syntax error stores 0.
    if (result == 1 && program->parse->errorCode > 0)
        return -1;
    return result;
}
