/* The vertex-program grammar: options, instructions and declarations up to "END", whose actions build the
   program tree (symbols, binding descriptors, parameter state items and the instruction list). A semantic
   error stores its code with the last line and column of the symbol it names and ends the parse at once. */
%code top {
#include <cstring>

#include "UserModeDX/asm/asm_assign.h"
#include "UserModeDX/asm/asm_parse_support.h"
#include "UserModeDX/asm/vp_scan.h"
}

%code requires {
#include <cstdint>
#include "UserModeDX/asm/asm_program.h"
#include "UserModeDX/asm/asm_tree.h"
// ASM_LOCATION is trivially copyable: the stacks may be enlarged by copying.
#define ASMVPLTYPE_IS_TRIVIAL 1
}

%code provides {
int AsmVplex(ASMVPSTYPE* value, ASM_LOCATION* location, ASM_PROGRAM* program);
}

%code {
static void AsmVperror(ASM_LOCATION* location, ASM_PROGRAM* program, const char* message);

namespace {

// Stores a semantic error at the last line and column of a symbol.
void VpError(ASM_PROGRAM* program, int32_t code, const ASM_LOCATION& at) {
    ASM_PARSE_STATE* parse = program->parse;
    parse->errorCode = code;
    parse->errorLine = at.last_line;
    parse->errorColumn = at.last_column;
}

constexpr uint32_t kIdentitySwizzle = 0x03020100u;
constexpr uint32_t kReplicate = 0x01010101u;
constexpr uint32_t kOpcodeEnd = 0xFFFF;
constexpr uint32_t kOpcodeMov = 1;
constexpr uint32_t kOpcodeDp4 = 9;
constexpr uint32_t kOpcodeAddressLoad = 101;
constexpr uint32_t kOpcodeSwz = 104;
constexpr uint32_t kMaskX = 1;
constexpr uint32_t kMaskAll = 15;
constexpr uint32_t kSelectorZero = 4;
constexpr uint32_t kSelectorOne = 5;
constexpr uint32_t kSelectorNegate = 0x10;
constexpr uint32_t kPositionInvariantCode = 0x10A130E2u; // state, matrix, mvp, no modifier, row
constexpr uint32_t kRowSlot = 4;
constexpr uint32_t kOutputPosition = 0; // result.position
// Declared temporaries are numbered from 1 (0 is the internal temporary).
constexpr uint32_t kMaxTemporaryNumber = ASM_MAX_DECLARED_TEMPORARIES + 1;
constexpr uint32_t kAttributeConventional = 1;
constexpr uint32_t kAttributeGeneric = 2;
constexpr uint32_t kGenericAttributes = 16;
constexpr uint32_t kMaxArraySize = 320;
constexpr char kPositionInvariant[] = "ARB_position_invariant";

// Internal codes of the state bindings.
enum : uint32_t {
    kCodeState = 2, kCodeProgram = 1,
    kCodeEnv = 5, kCodeLocal = 6, kCodeMaterial = 7, kCodeLight = 8, kCodeLightModel = 9, kCodeLightProd = 10,
    kCodeFog = 12, kCodeMatrix = 14, kCodeTexGen = 15, kCodeClip = 16, kCodePoint = 17,
    kCodeFront = 8, kCodeBack = 9, kCodeSpot = 12, kCodeDirection = 8, kCodeSceneColor = 9, kCodeAmbient = 3,
    kCodeFogColor = 14, kCodeFogParams = 15, kCodePlane = 25, kCodeSize = 26, kCodeAttenuation = 11,
    kCodeEye = 23, kCodeObject = 24, kModifierNone = 10,
};

constexpr uint32_t PackCode(uint32_t f1, uint32_t f2, uint32_t f3, uint32_t f4, uint32_t f5) {
    return (f1 & 0xF) | (f2 & 0xFF) << 4 | (f3 & 0xFF) << 12 | (f4 & 0xFF) << 20 | (f5 & 0xF) << 28;
}

// A matrix name: its code, its single-index slot and index.
constexpr int32_t PackMatrix(uint32_t code, uint32_t slot, uint32_t index) {
    return static_cast<int32_t>(code | slot << 8 | index << 16);
}

// What follows a matrix name: the modifier, whether rows were named and which.
constexpr uint32_t kTailRows = 0x100;
constexpr int32_t PackTail(uint32_t modifier, bool rows, uint32_t first, uint32_t last) {
    return static_cast<int32_t>(modifier | (rows ? kTailRows : 0) | first << 16 | last << 24);
}

ASM_STATE_ITEM* NewStateItem(ASM_PROGRAM* program, uint32_t code, uint16_t singleSlot, uint32_t singleIndex,
                             uint16_t rowSlot, uint32_t firstRow, uint32_t lastRow) {
    ASM_STATE_ITEM* item = AsmAppendStateItem(program);
    if (item == nullptr)
        return nullptr;
    item->codeWord = code;
    item->ref.singleSlot = singleSlot;
    item->ref.singleIndex = singleIndex;
    item->ref.rowSlot = rowSlot;
    item->ref.firstRow = firstRow;
    item->ref.lastRow = lastRow;
    return item;
}

ASM_STATE_ITEM* NewLiteralItem(ASM_PROGRAM* program, float x, float y, float z, float w) {
    ASM_STATE_ITEM* item = AsmAppendStateItem(program);
    if (item == nullptr)
        return nullptr;
    item->codeWord = 0;
    item->literal[0] = x;
    item->literal[1] = y;
    item->literal[2] = z;
    item->literal[3] = w;
    return item;
}

// The descriptor of a parameter binding of one state item.
ASM_BINDING_DESC* ItemDesc(ASM_PROGRAM* program, ASM_STATE_ITEM* item) {
    if (item == nullptr)
        return nullptr;
    return AsmNewBindingDesc(program, ASM_KIND_PARAMETER, AsmStateItemIndex(program, item), 1);
}

// A declared name, followed through aliases.
ASM_NODE* Declared(ASM_PROGRAM* program, const char* name) {
    ASM_NODE* symbol = AsmFindSymbol(program, name);
    for (uint32_t hops = 0; symbol != nullptr && symbol->kind == ASM_KIND_ALIAS && hops < 64; ++hops)
        symbol = symbol->aliasTarget;
    return symbol;
}

// Marks use element i of a descriptor. False when the use array cannot be had.
bool MarkUse(ASM_PROGRAM* program, ASM_BINDING_DESC* desc, uint32_t i) {
    uint32_t* use = AsmEnsureUseArray(program, desc);
    if (use == nullptr)
        return false;
    use[i] = 1;
    return true;
}

// The symbol that names an inline binding: found by the descriptor's internal name, or added with the kind
// and the descriptor. Element 0 of its descriptor is marked used.
ASM_NODE* InternalSymbol(ASM_PROGRAM* program, ASM_BINDING_DESC* desc, uint32_t kind) {
    if (desc == nullptr)
        return nullptr;
    char name[ASM_DESC_NAME_BYTES];
    AsmBindingDescName(program, desc, name);
    ASM_NODE* symbol = AsmFindSymbol(program, name);
    if (symbol == nullptr) {
        symbol = AsmAddSymbol(program, name);
        if (symbol == nullptr)
            return nullptr;
        AsmSetNodeField(program, symbol, 1, kind);
        AsmSetNodeField(program, symbol, 7, reinterpret_cast<intptr_t>(desc));
    }
    if (symbol->bindingDesc == nullptr || !MarkUse(program, symbol->bindingDesc, 0))
        return nullptr;
    return symbol;
}

// A relative record without address register.
ASM_REL_ADDRESS* PlainRel(ASM_PROGRAM* program, int32_t offset) {
    ASM_REL_ADDRESS* rel = AsmNewRelAddress(program);
    if (rel != nullptr)
        rel->offset = offset;
    return rel;
}

// A source operand of element 0 with a relative record (no address register, offset 0), identity swizzle.
ASM_SRC_OPERAND* PlainSrc(ASM_PROGRAM* program, ASM_NODE* symbol) {
    if (symbol == nullptr)
        return nullptr;
    ASM_SRC_OPERAND* src = AsmNewSrcOperand(program, symbol, 0);
    ASM_REL_ADDRESS* rel = src != nullptr ? PlainRel(program, 0) : nullptr;
    if (rel == nullptr)
        return nullptr;
    src->relAddress = rel;
    src->swizzle = kIdentitySwizzle;
    return src;
}

ASM_DST_OPERAND* Dst(ASM_PROGRAM* program, ASM_NODE* symbol, uint32_t mask) {
    if (symbol == nullptr)
        return nullptr;
    ASM_DST_OPERAND* dst = AsmNewDstOperand(program, symbol, 0);
    if (dst != nullptr)
        dst->writeMask = mask;
    return dst;
}

// Appends an instruction with its destination and sources.
ASM_INSTRUCTION* Append(ASM_PROGRAM* program, uint32_t opcode, ASM_DST_OPERAND* dst,
                        ASM_SRC_OPERAND* const* src, uint32_t count) {
    ASM_INSTRUCTION* in = AsmNewInstruction(program, opcode);
    if (in == nullptr)
        return nullptr;
    in->dst = dst;
    for (uint32_t k = 0; k < count; ++k)
        in->src[k] = src[k];
    in->srcCount = count;
    return in;
}

// The outcome of an action helper.
enum Outcome : int32_t { kDone = 0, kFailed = 1, kSemantic = 2 };

// An instruction: every source passed through the negative-offset rewrite from left to right, then the
// instruction appended.
Outcome Instruction(ASM_PROGRAM* program, uint32_t opcode, ASM_DST_OPERAND* dst, ASM_SRC_OPERAND** src,
                    const ASM_LOCATION* at, uint32_t count) {
    program->parse->vpWork->negativeOffsetCount = 0;
    for (uint32_t k = 0; k < count; ++k) {
        src[k] = AsmResolveNegativeOffset(program, src[k]);
        if (src[k] == nullptr) {
            if (AsmParseOutOfMemory(program))
                return kFailed;
            VpError(program, 20, at[k]);
            return kSemantic;
        }
    }
    return Append(program, opcode, dst, src, count) != nullptr ? kDone : kFailed;
}

// A conventional attribute name: refused when the generic binding of its number exists, else recorded.
Outcome Conventional(ASM_PROGRAM* program, uint32_t number, const ASM_LOCATION& vertex, ASM_BINDING_DESC** out) {
    uint32_t& entry = program->parse->vpWork->attributeBinding[number];
    if (entry == kAttributeGeneric) {
        VpError(program, 8, vertex);
        return kSemantic;
    }
    entry = kAttributeConventional;
    *out = AsmNewBindingDesc(program, ASM_KIND_ATTRIBUTE, number, 1);
    return *out != nullptr ? kDone : kFailed;
}

// Under position invariance the position is the option's alone: the program may not write it.
bool WritesInvariantPosition(ASM_PROGRAM* program, const ASM_NODE* output) {
    return (program->parse->vpWork->optionsSeen & ASM_VP_OPTION_POSITION_INVARIANT) != 0 &&
           output->kind == ASM_KIND_OUTPUT && output->bindingDesc != nullptr &&
           output->bindingDesc->number == kOutputPosition;
}

// A parameter array read with an address register must bind each state or program parameter once: the
// register an address selects would otherwise stand for two entries of the array. Literals may repeat.
bool BindsAParameterTwice(ASM_PROGRAM* program, const ASM_BINDING_DESC* array) {
    struct Entry {
        uint32_t code;
        uint32_t index;
        uint32_t row;
    };
    const uint32_t items = array->flags & ASM_DESC_COUNT_MASK;
    const ASM_STATE_ITEM* first = AsmStateItemAt(program, array->number);
    // Every entry against every later one (arrays hold at most kMaxArraySize registers).
    auto entryOf = [](const ASM_STATE_ITEM* item, uint32_t row) {
        return Entry{item->codeWord, item->ref.singleSlot != 0 ? item->ref.singleIndex : 0,
                     item->ref.rowSlot != 0 ? row : 0};
    };
    auto rowsOf = [](const ASM_STATE_ITEM* item, uint32_t* firstRow, uint32_t* lastRow) {
        const bool ranged = item->ref.rowSlot != 0 && item->ref.lastRow >= item->ref.firstRow;
        *firstRow = ranged ? item->ref.firstRow : 0;
        *lastRow = ranged ? item->ref.lastRow : 0;
    };
    const ASM_STATE_ITEM* a = first;
    for (uint32_t i = 0; i < items && a != nullptr; ++i, a = a->next) {
        if (a->codeWord == 0)
            continue;
        uint32_t aFirst = 0, aLast = 0;
        rowsOf(a, &aFirst, &aLast);
        for (uint32_t ra = aFirst; ra <= aLast; ++ra) {
            const Entry ea = entryOf(a, ra);
            const ASM_STATE_ITEM* b = a;
            for (uint32_t j = i; j < items && b != nullptr; ++j, b = b->next) {
                if (b->codeWord != ea.code)
                    continue;
                uint32_t bFirst = 0, bLast = 0;
                rowsOf(b, &bFirst, &bLast);
                for (uint32_t rb = (b == a ? ra + 1 : bFirst); rb <= bLast && rb >= bFirst; ++rb) {
                    const Entry eb = entryOf(b, rb);
                    if (eb.index == ea.index && eb.row == ea.row)
                        return true;
                }
            }
        }
    }
    return false;
}

// "OPTION ARB_position_invariant": four DP4 writing result position from the rows of the mvp matrix and
// vertex position.
bool PositionInvariant(ASM_PROGRAM* program) {
    ASM_NODE* position = InternalSymbol(program, AsmNewBindingDesc(program, ASM_KIND_OUTPUT, 0, 1), ASM_KIND_OUTPUT);
    if (position == nullptr)
        return false;
    for (uint32_t i = 0; i < 4; ++i) {
        ASM_STATE_ITEM* row = NewStateItem(program, kPositionInvariantCode, 0, 0, kRowSlot, i, i);
        ASM_NODE* matrix = InternalSymbol(program, ItemDesc(program, row), ASM_KIND_PARAMETER);
        ASM_NODE* vertex =
            InternalSymbol(program, AsmNewBindingDesc(program, ASM_KIND_ATTRIBUTE, 0, 1), ASM_KIND_ATTRIBUTE);
        if (vertex == nullptr)
            return false;
        program->parse->vpWork->attributeBinding[0] = kAttributeConventional;
        ASM_SRC_OPERAND* src[2] = {PlainSrc(program, matrix), PlainSrc(program, vertex)};
        ASM_DST_OPERAND* dst = Dst(program, position, 1u << i);
        if (src[0] == nullptr || src[1] == nullptr || dst == nullptr || Append(program, kOpcodeDp4, dst, src, 2) == nullptr)
            return false;
    }
    return true;
}

} // namespace

#define VP_FAIL(code, at)                                                                                              \
    do {                                                                                                               \
        VpError(program, (code), (at));                                                                                \
        YYABORT;                                                                                                       \
    } while (0)
#define VP_NEED(value)                                                                                                 \
    do {                                                                                                               \
        if ((value) == nullptr)                                                                                        \
            ASM_ACTION_FAILED(program);                                                                                \
    } while (0)
#define VP_OUTCOME(outcome)                                                                                            \
    do {                                                                                                               \
        const Outcome vpOutcome = (outcome);                                                                           \
        if (vpOutcome == kFailed)                                                                                      \
            ASM_ACTION_FAILED(program);                                                                                \
        if (vpOutcome == kSemantic)                                                                                    \
            YYABORT;                                                                                                   \
    } while (0)
}

%define api.pure full
%define api.prefix {AsmVp}
%define api.location.type {ASM_LOCATION}
%define parse.error custom
%locations
%parse-param {ASM_PROGRAM* program}
%lex-param {ASM_PROGRAM* program}

%define api.token.prefix {ASM_VP_}
%initial-action { @$ = ASM_LOCATION{}; }

%union {
    int32_t integer;
    float number;
    const char* text;
    char* name;
    ASM_NODE* node;
    ASM_SRC_OPERAND* src;
    ASM_DST_OPERAND* dst;
    ASM_REL_ADDRESS* rel;
    ASM_BINDING_DESC* desc;
    ASM_STATE_ITEM* item;
}

%token END 257 OPTION 258
%token ARL 259 ABS 260 FLR 261 FRC 262 LIT 263 MOV 264 EX2 265 EXP 266 LG2 267 LOG 268 RCP 269 RSQ 270
%token POW 271 ADD 272 DP3 273 DP4 274 DPH 275 DST 276 MAX 277 MIN 278 MUL 279 SGE 280 SLT 281 SUB 282
%token XPD 283 MAD 284 SWZ 285
%token ATTRIB 286 VERTEX 287 POSITION 288 WEIGHT 289 NORMAL 290 COLOR 291 PRIMARY 292 SECONDARY 293
%token FOGCOORD 294 TEXCOORD 295 MATRIXINDEX 296 PARAM 297 STATE 298 MATERIAL 299 LIGHT 300
%token LIGHTMODEL 301 LIGHTPROD 302 TEXGEN 303 FOG 304 CLIP 305 PLANE 306 POINT 307 ROW 308 AMBIENT 309
%token DIFFUSE 310 SPECULAR 311 EMISSION 312 SHININESS 313 ATTENUATION 314 SPOT 315 HALF 316
%token DIRECTION 317 SCENECOLOR 318 EYE 319 OBJECT 320 PARAMS 321 SIZE 322 MATRIX 323 INVERSE 324
%token TRANSPOSE 325 INVTRANS 326 MODELVIEW 327 PROJECTION 328 MVP 329 TEXTURE 330 PALETTE 331
%token PROGRAM 332 LOCAL 333 ENV 334 RESULT 335 POINTSIZE 336 FRONT 337 BACK 338 TEMP 339 ADDRESS 340
%token OUTPUT 341 ALIAS 342
%token <text> IDENTIFIER 343
%token <integer> INTEGER 344
%token <number> FLOAT 345
%token <text> COMPONENTS 346
%token DOTDOT 347

%type <integer> vectorOp scalarOp binaryOp sign extComp extSel materialProperty lightProperty productProperty
%type <integer> matrixName matrixTail matrixTailRest matrixModifier rowRange arraySize optTexIndex
%type <integer> texgenSource colorFace colorType resultColor
%type <number> number signedNumber
%type <name> name componentText
%type <node> dstReg
%type <dst> maskedDst
%type <src> vectorSrc scalarSrc srcReg addrComp
%type <rel> arrayIndex
%type <desc> attribBinding resultBinding paramSingle paramUse paramList paramItem
%type <item> stateSingle stateMatrixRow stateMatrixRows programSingle programMultiple constantDecl
%type <item> constantUse constantVector

%%

programText
    : start options statements END {
          ASM_INSTRUCTION* end = AsmNewInstruction(program, kOpcodeEnd);
          VP_NEED(end);
      }
    ;

start
    : %empty { AsmResetVpWork(program); }
    ;

options
    : options OPTION name ';' {
          if (std::strcmp($3, kPositionInvariant) != 0) // the terminating zero included
              VP_FAIL(20, @3);
          // An option given again changes nothing.
          ASM_VP_WORK* work = program->parse->vpWork;
          if ((work->optionsSeen & ASM_VP_OPTION_POSITION_INVARIANT) == 0) {
              work->optionsSeen |= ASM_VP_OPTION_POSITION_INVARIANT;
              if (!PositionInvariant(program))
                  ASM_ACTION_FAILED(program);
          }
      }
    | %empty
    ;

statements
    : statements statement
    | %empty
    ;

statement
    : instruction ';'
    | declaration ';'
    ;

name
    : IDENTIFIER {
          $$ = AsmCopyTokenText(program, $1);
          VP_NEED($$);
      }
    ;

componentText
    : COMPONENTS {
          $$ = AsmCopyTokenText(program, $1);
          VP_NEED($$);
      }
    ;

/* ---- instructions */

instruction
    : vectorOp maskedDst ',' vectorSrc {
          ASM_SRC_OPERAND* src[1] = {$4};
          VP_OUTCOME(Instruction(program, static_cast<uint32_t>($1), $2, src, &@4, 1));
      }
    | scalarOp maskedDst ',' scalarSrc {
          ASM_SRC_OPERAND* src[1] = {$4};
          VP_OUTCOME(Instruction(program, static_cast<uint32_t>($1), $2, src, &@4, 1));
      }
    | POW maskedDst ',' scalarSrc ',' scalarSrc {
          ASM_SRC_OPERAND* src[2] = {$4, $6};
          const ASM_LOCATION at[2] = {@4, @6};
          VP_OUTCOME(Instruction(program, 32, $2, src, at, 2));
      }
    | binaryOp maskedDst ',' vectorSrc ',' vectorSrc {
          ASM_SRC_OPERAND* src[2] = {$4, $6};
          const ASM_LOCATION at[2] = {@4, @6};
          VP_OUTCOME(Instruction(program, static_cast<uint32_t>($1), $2, src, at, 2));
      }
    | MAD maskedDst ',' vectorSrc ',' vectorSrc ',' vectorSrc {
          ASM_SRC_OPERAND* src[3] = {$4, $6, $8};
          const ASM_LOCATION at[3] = {@4, @6, @8};
          VP_OUTCOME(Instruction(program, 4, $2, src, at, 3));
      }
    | SWZ maskedDst ',' srcReg ',' extComp ',' extComp ',' extComp ',' extComp {
          $4->swizzle = static_cast<uint32_t>($6) | static_cast<uint32_t>($8) << 8 |
                        static_cast<uint32_t>($10) << 16 | static_cast<uint32_t>($12) << 24;
          ASM_SRC_OPERAND* src[1] = {$4};
          VP_OUTCOME(Instruction(program, kOpcodeSwz, $2, src, &@4, 1));
      }
    | ARL name componentText ',' scalarSrc {
          ASM_NODE* address = Declared(program, $2);
          if (address == nullptr)
              VP_FAIL(3, @2);
          if (address->kind != ASM_KIND_ADDRESS)
              VP_FAIL(9, @2);
          if (std::strcmp($3, "x") != 0)
              VP_FAIL(11, @3);
          ASM_SRC_OPERAND* src[1] = {$5};
          program->parse->vpWork->negativeOffsetCount = 0;
          src[0] = AsmResolveNegativeOffset(program, src[0]);
          if (src[0] == nullptr) {
              if (AsmParseOutOfMemory(program))
                  YYNOMEM;
              VP_FAIL(20, @5);
          }
          // The float source is kept in the internal temporary, then loaded into the address register.
          ASM_NODE* temp = InternalSymbol(program, AsmNewBindingDesc(program, ASM_KIND_TEMPORARY, 0, 1),
                                          ASM_KIND_TEMPORARY);
          ASM_DST_OPERAND* tempDst = Dst(program, temp, kMaskX);
          ASM_INSTRUCTION* move = tempDst != nullptr ? Append(program, kOpcodeMov, tempDst, src, 1) : nullptr;
          VP_NEED(move);
          move->internalMove = 1;
          ASM_DST_OPERAND* addressDst =
              address->bindingDesc != nullptr && MarkUse(program, address->bindingDesc, 0)
                  ? Dst(program, address, kMaskX)
                  : nullptr;
          ASM_INSTRUCTION* load =
              addressDst != nullptr ? Append(program, kOpcodeAddressLoad, addressDst, src, 1) : nullptr;
          VP_NEED(load);
      }
    ;

vectorOp
    : ABS { $$ = 35; } | FLR { $$ = 103; } | FRC { $$ = 19; } | LIT { $$ = 16; } | MOV { $$ = 1; }
    ;

scalarOp
    : EX2 { $$ = 14; } | EXP { $$ = 78; } | LG2 { $$ = 15; } | LOG { $$ = 79; } | RCP { $$ = 6; } | RSQ { $$ = 7; }
    ;

binaryOp
    : ADD { $$ = 2; } | DP3 { $$ = 8; } | DP4 { $$ = 9; } | DPH { $$ = 102; } | DST { $$ = 17; }
    | MAX { $$ = 11; } | MIN { $$ = 10; } | MUL { $$ = 5; } | SGE { $$ = 13; } | SLT { $$ = 107; }
    | SUB { $$ = 3; } | XPD { $$ = 33; }
    ;

extComp
    : sign extSel { $$ = $2 | ($1 != 0 ? static_cast<int32_t>(kSelectorNegate) : 0); }
    ;

extSel
    : INTEGER {
          if ($1 != 0 && $1 != 1)
              VP_FAIL(10, @1);
          $$ = $1 == 0 ? kSelectorZero : kSelectorOne;
          program->info->extendedSwizzle = 1;
      }
    | name {
          static constexpr char kLetters[] = "xyzw";
          const char* at = $1[0] != 0 && $1[1] == 0 ? std::strchr(kLetters, $1[0]) : nullptr;
          if (at == nullptr)
              VP_FAIL(10, @1);
          $$ = static_cast<int32_t>(at - kLetters);
      }
    ;

/* ---- operands */

maskedDst
    : dstReg {
          $$ = Dst(program, $1, kMaskAll);
          VP_NEED($$);
      }
    | dstReg componentText {
          uint32_t mask = 0;
          if (AsmParseWriteMask($2, &mask) == 0)
              VP_FAIL(11, @2);
          $$ = Dst(program, $1, mask);
          VP_NEED($$);
      }
    ;

dstReg
    : name {
          $$ = Declared(program, $1);
          if ($$ == nullptr)
              VP_FAIL(3, @1);
          if ($$->kind != ASM_KIND_TEMPORARY && $$->kind != ASM_KIND_OUTPUT)
              VP_FAIL(9, @1);
          // A register only written still needs its number.
          if ($$->bindingDesc == nullptr || !MarkUse(program, $$->bindingDesc, 0))
              ASM_ACTION_FAILED(program);
          if (WritesInvariantPosition(program, $$))
              VP_FAIL(9, @1);
      }
    | resultBinding {
          $$ = InternalSymbol(program, $1, ASM_KIND_OUTPUT);
          VP_NEED($$);
          if (WritesInvariantPosition(program, $$))
              VP_FAIL(9, @1);
      }
    ;

vectorSrc
    : sign srcReg {
          $$ = $2;
          $$->modifier = static_cast<uint32_t>($1);
      }
    | sign srcReg componentText {
          uint32_t swizzle = 0;
          if (AsmParseSwizzle($3, &swizzle) == 0)
              VP_FAIL(10, @3);
          $$ = $2;
          $$->swizzle = swizzle;
          $$->modifier = static_cast<uint32_t>($1);
      }
    ;

scalarSrc
    : sign srcReg componentText {
          uint32_t component = 0;
          if (AsmParseScalarSuffix($3, &component) == 0)
              VP_FAIL(12, @3);
          $$ = $2;
          $$->swizzle = component * kReplicate;
          $$->modifier = static_cast<uint32_t>($1);
      }
    ;

srcReg
    : name {
          ASM_NODE* symbol = Declared(program, $1);
          if (symbol == nullptr)
              VP_FAIL(3, @1);
          const bool parameter = symbol->kind == ASM_KIND_PARAMETER && symbol->bindingDesc != nullptr &&
                                 (symbol->bindingDesc->flags & ASM_DESC_ARRAY) == 0;
          if (symbol->kind != ASM_KIND_ATTRIBUTE && symbol->kind != ASM_KIND_TEMPORARY && !parameter)
              VP_FAIL(9, @1);
          if (symbol->bindingDesc == nullptr || !MarkUse(program, symbol->bindingDesc, 0))
              ASM_ACTION_FAILED(program);
          $$ = PlainSrc(program, symbol);
          VP_NEED($$);
      }
    | attribBinding {
          $$ = PlainSrc(program, InternalSymbol(program, $1, ASM_KIND_ATTRIBUTE));
          VP_NEED($$);
      }
    | name '[' arrayIndex ']' {
          ASM_NODE* symbol = Declared(program, $1);
          if (symbol == nullptr)
              VP_FAIL(3, @1);
          if (symbol->kind != ASM_KIND_PARAMETER || symbol->bindingDesc == nullptr ||
              (symbol->bindingDesc->flags & ASM_DESC_ARRAY) == 0)
              VP_FAIL(9, @1);
          ASM_BINDING_DESC* desc = symbol->bindingDesc;
          const bool relative = $3->addressOperand != nullptr;
          if (!relative && static_cast<uint32_t>($3->offset) >= AsmBindingDescRegisterCount(program, desc))
              VP_FAIL(6, @3);
          $$ = AsmNewSrcOperand(program, symbol, 0);
          uint32_t* use = AsmEnsureUseArray(program, desc);
          if ($$ == nullptr || use == nullptr)
              ASM_ACTION_FAILED(program);
          $$->relAddress = $3;
          $$->swizzle = kIdentitySwizzle;
          if (relative && BindsAParameterTwice(program, desc))
              VP_FAIL(17, @1);
          if (relative)
              desc->flags |= ASM_DESC_ALL_USED;
          else
              use[$3->offset] = 1;
      }
    | paramUse {
          $$ = PlainSrc(program, InternalSymbol(program, $1, ASM_KIND_PARAMETER));
          VP_NEED($$);
      }
    ;

arrayIndex
    : INTEGER {
          $$ = PlainRel(program, $1);
          VP_NEED($$);
      }
    | addrComp {
          $$ = PlainRel(program, 0);
          VP_NEED($$);
          $$->addressOperand = $1;
      }
    | addrComp '+' INTEGER {
          if ($3 > 63)
              VP_FAIL(4, @3);
          $$ = PlainRel(program, $3);
          VP_NEED($$);
          $$->addressOperand = $1;
      }
    | addrComp '-' INTEGER {
          if ($3 > 64)
              VP_FAIL(4, @3);
          $$ = PlainRel(program, -$3);
          VP_NEED($$);
          $$->addressOperand = $1;
      }
    ;

addrComp
    : name componentText {
          ASM_NODE* symbol = Declared(program, $1);
          if (symbol == nullptr)
              VP_FAIL(3, @1);
          if (symbol->kind != ASM_KIND_ADDRESS || $2[0] != 'x')
              VP_FAIL(9, @1);
          uint32_t component = 0;
          if (AsmParseScalarSuffix($2, &component) == 0)
              VP_FAIL(12, @2);
          if (symbol->bindingDesc == nullptr || !MarkUse(program, symbol->bindingDesc, 0))
              ASM_ACTION_FAILED(program);
          $$ = AsmNewSrcOperand(program, symbol, 0);
          VP_NEED($$);
          $$->swizzle = component * kReplicate;
      }
    ;

sign
    : %empty { $$ = 0; }
    | '-' { $$ = 1; }
    | '+' { $$ = 0; }
    ;

/* ---- declarations */

declaration
    : ATTRIB name '=' attribBinding {
          if (AsmFindSymbol(program, $2) != nullptr)
              VP_FAIL(1, @2);
          ASM_NODE* symbol = AsmAddSymbol(program, $2);
          VP_NEED(symbol);
          AsmSetNodeField(program, symbol, 1, ASM_KIND_ATTRIBUTE);
          AsmSetNodeField(program, symbol, 7, reinterpret_cast<intptr_t>($4));
      }
    | PARAM name '=' paramSingle {
          if (AsmFindSymbol(program, $2) != nullptr)
              VP_FAIL(1, @2);
          ASM_NODE* symbol = AsmAddSymbol(program, $2);
          VP_NEED(symbol);
          AsmSetNodeField(program, symbol, 1, ASM_KIND_PARAMETER);
          AsmSetNodeField(program, symbol, 7, reinterpret_cast<intptr_t>($4));
      }
    | PARAM name '[' arraySize ']' '=' '{' paramList '}' {
          if ($4 != 0 && static_cast<uint32_t>($4) != AsmBindingDescRegisterCount(program, $8))
              VP_FAIL(7, @4);
          if (AsmFindSymbol(program, $2) != nullptr)
              VP_FAIL(1, @2);
          ASM_NODE* symbol = AsmAddSymbol(program, $2);
          VP_NEED(symbol);
          $8->flags |= ASM_DESC_ARRAY;
          AsmSetNodeField(program, symbol, 1, ASM_KIND_PARAMETER);
          AsmSetNodeField(program, symbol, 7, reinterpret_cast<intptr_t>($8));
      }
    | TEMP { program->parse->vpWork->declMode = 1; } nameList { program->parse->vpWork->declMode = 0; }
    | ADDRESS { program->parse->vpWork->declMode = 2; } nameList { program->parse->vpWork->declMode = 0; }
    | OUTPUT name '=' resultBinding {
          if (AsmFindSymbol(program, $2) != nullptr)
              VP_FAIL(1, @2);
          ASM_NODE* symbol = AsmAddSymbol(program, $2);
          VP_NEED(symbol);
          AsmSetNodeField(program, symbol, 1, ASM_KIND_OUTPUT);
          AsmSetNodeField(program, symbol, 7, reinterpret_cast<intptr_t>($4));
      }
    | ALIAS name '=' name {
          ASM_NODE* target = AsmFindSymbol(program, $4);
          if (target == nullptr)
              VP_FAIL(3, @4);
          if (AsmFindSymbol(program, $2) != nullptr)
              VP_FAIL(1, @2);
          ASM_NODE* symbol = AsmAddSymbol(program, $2);
          VP_NEED(symbol);
          AsmSetNodeField(program, symbol, 1, ASM_KIND_ALIAS);
          AsmSetNodeField(program, symbol, 6, reinterpret_cast<intptr_t>(target));
          AsmSetNodeField(program, symbol, 7, reinterpret_cast<intptr_t>(target->bindingDesc));
      }
    ;

arraySize
    : %empty { $$ = 0; }
    | INTEGER {
          if ($1 < 1 || static_cast<uint32_t>($1) > kMaxArraySize)
              VP_FAIL(4, @1);
          $$ = $1;
      }
    ;

nameList
    : declaredName
    | nameList ',' declaredName
    ;

declaredName
    : name {
          ASM_VP_WORK* work = program->parse->vpWork;
          if (AsmFindSymbol(program, $1) != nullptr)
              VP_FAIL(1, @1);
          ASM_BINDING_DESC* desc = nullptr;
          uint32_t kind = 0;
          if (work->declMode == 1) {
              if (static_cast<uint32_t>(work->nextInternalTemp) >= kMaxTemporaryNumber)
                  VP_FAIL(15, @1);
              kind = ASM_KIND_TEMPORARY;
              desc = AsmNewBindingDesc(program, kind, static_cast<uint32_t>(work->nextInternalTemp), 1);
              ++work->nextInternalTemp;
          } else {
              if (work->addressCount != 0)
                  VP_FAIL(19, @1);
              kind = ASM_KIND_ADDRESS;
              desc = AsmNewBindingDesc(program, kind, work->addressCount, 1);
              ++work->addressCount;
          }
          VP_NEED(desc);
          ASM_NODE* symbol = AsmAddSymbol(program, $1);
          VP_NEED(symbol);
          AsmSetNodeField(program, symbol, 1, kind);
          AsmSetNodeField(program, symbol, 7, reinterpret_cast<intptr_t>(desc));
      }
    ;

/* ---- attribute bindings */

attribBinding
    : VERTEX '.' POSITION      { VP_OUTCOME(Conventional(program, 0, @1, &$$)); }
    | VERTEX '.' WEIGHT        { VP_OUTCOME(Conventional(program, 1, @1, &$$)); }
    | VERTEX '.' WEIGHT '[' INTEGER ']' {
          if ($5 > 3)
              VP_FAIL(20, @5);
          if ($5 != 0) {
              if (program->parse->vpWork->attributeBinding[15] == kAttributeGeneric)
                  VP_FAIL(8, @1);
              VP_FAIL(18, @5);
          }
          VP_OUTCOME(Conventional(program, 1, @1, &$$));
      }
    | VERTEX '.' NORMAL        { VP_OUTCOME(Conventional(program, 2, @1, &$$)); }
    | VERTEX '.' COLOR         { VP_OUTCOME(Conventional(program, 3, @1, &$$)); }
    | VERTEX '.' COLOR '.' PRIMARY   { VP_OUTCOME(Conventional(program, 3, @1, &$$)); }
    | VERTEX '.' COLOR '.' SECONDARY { VP_OUTCOME(Conventional(program, 4, @1, &$$)); }
    | VERTEX '.' FOGCOORD      { VP_OUTCOME(Conventional(program, 5, @1, &$$)); }
    | VERTEX '.' TEXCOORD      { VP_OUTCOME(Conventional(program, 8, @1, &$$)); }
    | VERTEX '.' TEXCOORD '[' INTEGER ']' {
          if ($5 > 7)
              VP_FAIL(4, @5);
          VP_OUTCOME(Conventional(program, 8 + static_cast<uint32_t>($5), @1, &$$));
      }
    | VERTEX '.' MATRIXINDEX '[' INTEGER ']' { VP_FAIL(20, @1); }
    | VERTEX '.' ATTRIB '[' INTEGER ']' {
          if (static_cast<uint32_t>($5) >= kGenericAttributes)
              VP_FAIL(4, @5);
          uint32_t& entry = program->parse->vpWork->attributeBinding[$5];
          if (entry == kAttributeConventional)
              VP_FAIL(8, @1);
          entry = kAttributeGeneric;
          $$ = AsmNewBindingDesc(program, ASM_KIND_ATTRIBUTE, static_cast<uint32_t>($5), 1);
          VP_NEED($$);
      }
    ;

/* ---- parameter bindings */

paramSingle
    : stateSingle     { $$ = ItemDesc(program, $1); VP_NEED($$); }
    | stateMatrixRow  { $$ = ItemDesc(program, $1); VP_NEED($$); }
    | programSingle   { $$ = ItemDesc(program, $1); VP_NEED($$); }
    | constantDecl    { $$ = ItemDesc(program, $1); VP_NEED($$); }
    ;

paramUse
    : stateSingle     { $$ = ItemDesc(program, $1); VP_NEED($$); }
    | stateMatrixRow  { $$ = ItemDesc(program, $1); VP_NEED($$); }
    | programSingle   { $$ = ItemDesc(program, $1); VP_NEED($$); }
    | constantUse     { $$ = ItemDesc(program, $1); VP_NEED($$); }
    ;

paramList
    : paramItem { $$ = $1; }
    | paramList ',' paramItem {
          $$ = $1;
          $$->flags = ($$->flags & ~ASM_DESC_COUNT_MASK) |
                      (($$->flags & ASM_DESC_COUNT_MASK) + ($3->flags & ASM_DESC_COUNT_MASK));
      }
    ;

paramItem
    : stateSingle     { $$ = ItemDesc(program, $1); VP_NEED($$); }
    | stateMatrixRows { $$ = ItemDesc(program, $1); VP_NEED($$); }
    | programMultiple { $$ = ItemDesc(program, $1); VP_NEED($$); }
    | constantDecl    { $$ = ItemDesc(program, $1); VP_NEED($$); }
    ;

stateSingle
    : STATE '.' MATERIAL '.' materialProperty {
          $$ = NewStateItem(program, PackCode(kCodeState, kCodeMaterial, kCodeFront, $5, 0), 3, 0, 0, 0, 0);
          VP_NEED($$);
      }
    | STATE '.' MATERIAL '.' FRONT '.' materialProperty {
          $$ = NewStateItem(program, PackCode(kCodeState, kCodeMaterial, kCodeFront, $7, 0), 3, 0, 0, 0, 0);
          VP_NEED($$);
      }
    | STATE '.' MATERIAL '.' BACK '.' materialProperty {
          $$ = NewStateItem(program, PackCode(kCodeState, kCodeMaterial, kCodeBack, $7, 0), 3, 0, 0, 0, 0);
          VP_NEED($$);
      }
    | STATE '.' LIGHT '[' INTEGER ']' '.' lightProperty {
          if ($5 > 7)
              VP_FAIL(4, @5);
          $$ = NewStateItem(program, PackCode(kCodeState, kCodeLight, $8, 0, 0), 1, $5, 0, 0, 0);
          VP_NEED($$);
      }
    | STATE '.' LIGHT '[' INTEGER ']' '.' SPOT '.' DIRECTION {
          if ($5 > 7)
              VP_FAIL(4, @5);
          $$ = NewStateItem(program, PackCode(kCodeState, kCodeLight, kCodeSpot, kCodeDirection, 0), 1, $5, 0, 0, 0);
          VP_NEED($$);
      }
    | STATE '.' LIGHTMODEL '.' AMBIENT {
          $$ = NewStateItem(program, PackCode(kCodeState, kCodeLightModel, kCodeAmbient, 0, 0), 2, 0, 0, 0, 0);
          VP_NEED($$);
      }
    | STATE '.' LIGHTMODEL '.' SCENECOLOR {
          $$ = NewStateItem(program, PackCode(kCodeState, kCodeLightModel, kCodeFront, kCodeSceneColor, 0), 3, 0, 0,
                            0, 0);
          VP_NEED($$);
      }
    | STATE '.' LIGHTMODEL '.' FRONT '.' SCENECOLOR {
          $$ = NewStateItem(program, PackCode(kCodeState, kCodeLightModel, kCodeFront, kCodeSceneColor, 0), 3, 0, 0,
                            0, 0);
          VP_NEED($$);
      }
    | STATE '.' LIGHTMODEL '.' BACK '.' SCENECOLOR {
          $$ = NewStateItem(program, PackCode(kCodeState, kCodeLightModel, kCodeBack, kCodeSceneColor, 0), 3, 0, 0,
                            0, 0);
          VP_NEED($$);
      }
    | STATE '.' LIGHTPROD '[' INTEGER ']' '.' productProperty {
          if ($5 > 7)
              VP_FAIL(4, @5);
          $$ = NewStateItem(program, PackCode(kCodeState, kCodeLightProd, kCodeFront, $8, 0), 1, $5, 0, 0, 0);
          VP_NEED($$);
      }
    | STATE '.' LIGHTPROD '[' INTEGER ']' '.' FRONT '.' productProperty {
          if ($5 > 7)
              VP_FAIL(4, @5);
          $$ = NewStateItem(program, PackCode(kCodeState, kCodeLightProd, kCodeFront, $10, 0), 1, $5, 0, 0, 0);
          VP_NEED($$);
      }
    | STATE '.' LIGHTPROD '[' INTEGER ']' '.' BACK '.' productProperty {
          if ($5 > 7)
              VP_FAIL(4, @5);
          $$ = NewStateItem(program, PackCode(kCodeState, kCodeLightProd, kCodeBack, $10, 0), 1, $5, 0, 0, 0);
          VP_NEED($$);
      }
    | STATE '.' TEXGEN optTexIndex '.' EYE texgenSource {
          $$ = NewStateItem(program, PackCode(kCodeState, kCodeTexGen, kCodeEye, $7, 0), 1, $4, 0, 0, 0);
          VP_NEED($$);
      }
    | STATE '.' TEXGEN optTexIndex '.' OBJECT texgenSource {
          $$ = NewStateItem(program, PackCode(kCodeState, kCodeTexGen, kCodeObject, $7, 0), 1, $4, 0, 0, 0);
          VP_NEED($$);
      }
    | STATE '.' FOG '.' COLOR {
          $$ = NewStateItem(program, PackCode(kCodeState, kCodeFog, kCodeFogColor, 0, 0), 2, 0, 0, 0, 0);
          VP_NEED($$);
      }
    | STATE '.' FOG '.' PARAMS {
          $$ = NewStateItem(program, PackCode(kCodeState, kCodeFog, kCodeFogParams, 0, 0), 2, 0, 0, 0, 0);
          VP_NEED($$);
      }
    | STATE '.' CLIP '[' INTEGER ']' '.' PLANE {
          if ($5 > 31)
              VP_FAIL(4, @5);
          $$ = NewStateItem(program, PackCode(kCodeState, kCodeClip, kCodePlane, 0, 0), 1, $5, 0, 0, 0);
          VP_NEED($$);
      }
    | STATE '.' POINT '.' SIZE {
          $$ = NewStateItem(program, PackCode(kCodeState, kCodePoint, kCodeSize, 0, 0), 2, 0, 0, 0, 0);
          VP_NEED($$);
      }
    | STATE '.' POINT '.' ATTENUATION {
          $$ = NewStateItem(program, PackCode(kCodeState, kCodePoint, kCodeAttenuation, 0, 0), 2, 0, 0, 0, 0);
          VP_NEED($$);
      }
    ;

materialProperty
    : AMBIENT { $$ = 3; } | DIFFUSE { $$ = 4; } | SPECULAR { $$ = 5; } | EMISSION { $$ = 6; } | SHININESS { $$ = 7; }
    ;

productProperty
    : AMBIENT { $$ = 3; } | DIFFUSE { $$ = 4; } | SPECULAR { $$ = 5; }
    ;

lightProperty
    : AMBIENT { $$ = 3; } | DIFFUSE { $$ = 4; } | SPECULAR { $$ = 5; } | POSITION { $$ = 10; }
    | ATTENUATION { $$ = 11; } | HALF { $$ = 13; }
    ;

optTexIndex
    : %empty { $$ = 0; }
    | '[' INTEGER ']' {
          if ($2 > 7)
              VP_FAIL(4, @2);
          $$ = $2;
      }
    ;

texgenSource
    : componentText {
          static constexpr char kLetters[] = "strq";
          const char* at = $1[0] != 0 && $1[1] == 0 ? std::strchr(kLetters, $1[0]) : nullptr;
          if (at == nullptr)
              VP_FAIL(10, @1);
          $$ = 14 + static_cast<int32_t>(at - kLetters);
      }
    ;

/* state.matrix.M[.X].row[i]: one row */
stateMatrixRow
    : STATE '.' MATRIX '.' matrixName '.' ROW '[' INTEGER ']' {
          if ($9 > 3)
              VP_FAIL(4, @9);
          const uint32_t m = static_cast<uint32_t>($5);
          $$ = NewStateItem(program, PackCode(kCodeState, kCodeMatrix, m & 0xFF, kModifierNone, 1), m >> 8 & 0xFF,
                            m >> 16, kRowSlot, $9, $9);
          VP_NEED($$);
      }
    | STATE '.' MATRIX '.' matrixName '.' matrixModifier '.' ROW '[' INTEGER ']' {
          if ($11 > 3)
              VP_FAIL(4, @11);
          const uint32_t m = static_cast<uint32_t>($5);
          $$ = NewStateItem(program, PackCode(kCodeState, kCodeMatrix, m & 0xFF, $7, 1), m >> 8 & 0xFF, m >> 16,
                            kRowSlot, $11, $11);
          VP_NEED($$);
      }
    ;

/* state.matrix.M[.X][.row[a..b]] in a parameter array: rows 0-3 when none are named */
stateMatrixRows
    : STATE '.' MATRIX '.' matrixName matrixTail {
          const uint32_t m = static_cast<uint32_t>($5);
          const uint32_t t = static_cast<uint32_t>($6);
          const bool rows = (t & kTailRows) != 0;
          $$ = NewStateItem(program, PackCode(kCodeState, kCodeMatrix, m & 0xFF, t & 0xFF, 1), m >> 8 & 0xFF, m >> 16,
                            kRowSlot, rows ? t >> 16 & 0xFF : 0, rows ? t >> 24 : 3);
          VP_NEED($$);
      }
    ;

matrixTail
    : %empty { $$ = PackTail(kModifierNone, false, 0, 0); }
    | '.' matrixTailRest { $$ = $2; }
    ;

matrixTailRest
    : ROW '[' rowRange ']' { $$ = $3 | static_cast<int32_t>(kModifierNone); }
    | matrixModifier { $$ = PackTail(static_cast<uint32_t>($1), false, 0, 0); }
    | matrixModifier '.' ROW '[' rowRange ']' { $$ = $5 | $1; }
    ;

rowRange
    : INTEGER {
          if ($1 > 3)
              VP_FAIL(4, @1);
          $$ = PackTail(0, true, static_cast<uint32_t>($1), static_cast<uint32_t>($1));
      }
    | INTEGER DOTDOT INTEGER {
          if ($1 > 3)
              VP_FAIL(4, @1);
          if ($3 > 3)
              VP_FAIL(4, @3);
          if ($1 > $3)
              VP_FAIL(5, @1);
          $$ = PackTail(0, true, static_cast<uint32_t>($1), static_cast<uint32_t>($3));
      }
    ;

matrixModifier
    : INVERSE { $$ = 11; } | TRANSPOSE { $$ = 12; } | INVTRANS { $$ = 13; }
    ;

matrixName
    : MODELVIEW { $$ = PackMatrix(17, 2, 0); }
    | MODELVIEW '[' INTEGER ']' {
          if ($3 > 254)
              VP_FAIL(4, @3);
          $$ = PackMatrix(17, 2, static_cast<uint32_t>($3));
      }
    | PROJECTION { $$ = PackMatrix(18, 0, 0); }
    | MVP { $$ = PackMatrix(19, 0, 0); }
    | TEXTURE { $$ = PackMatrix(20, 2, 0); }
    | TEXTURE '[' INTEGER ']' {
          if ($3 > 7)
              VP_FAIL(4, @3);
          $$ = PackMatrix(20, 2, static_cast<uint32_t>($3));
      }
    | PALETTE '[' INTEGER ']' {
          if ($3 > 7)
              VP_FAIL(4, @3);
          $$ = PackMatrix(21, 2, static_cast<uint32_t>($3));
      }
    | PROGRAM '[' INTEGER ']' {
          if ($3 > 31)
              VP_FAIL(4, @3);
          $$ = PackMatrix(22, 2, static_cast<uint32_t>($3));
      }
    ;

programSingle
    : PROGRAM '.' ENV '[' INTEGER ']' {
          if ($5 > 255)
              VP_FAIL(4, @5);
          $$ = NewStateItem(program, PackCode(kCodeProgram, kCodeEnv, 0, 0, 0), 0, 0, 1, $5, $5);
          VP_NEED($$);
      }
    | PROGRAM '.' LOCAL '[' INTEGER ']' {
          if ($5 > 255)
              VP_FAIL(4, @5);
          $$ = NewStateItem(program, PackCode(kCodeProgram, kCodeLocal, 0, 0, 0), 0, 0, 1, $5, $5);
          VP_NEED($$);
      }
    ;

programMultiple
    : programSingle { $$ = $1; }
    | PROGRAM '.' ENV '[' INTEGER DOTDOT INTEGER ']' {
          if ($5 > 255)
              VP_FAIL(4, @5);
          if ($7 > 255)
              VP_FAIL(4, @7);
          if ($5 > $7)
              VP_FAIL(5, @5);
          $$ = NewStateItem(program, PackCode(kCodeProgram, kCodeEnv, 0, 0, 0), 0, 0, 1, $5, $7);
          VP_NEED($$);
      }
    | PROGRAM '.' LOCAL '[' INTEGER DOTDOT INTEGER ']' {
          if ($5 > 255)
              VP_FAIL(4, @5);
          if ($7 > 255)
              VP_FAIL(4, @7);
          if ($5 > $7)
              VP_FAIL(5, @5);
          $$ = NewStateItem(program, PackCode(kCodeProgram, kCodeLocal, 0, 0, 0), 0, 0, 1, $5, $7);
          VP_NEED($$);
      }
    ;

/* constants: a scalar is replicated into all four components; a short vector takes y = z = 0 and w = 1 */
constantDecl
    : signedNumber {
          $$ = NewLiteralItem(program, $1, $1, $1, $1);
          VP_NEED($$);
      }
    | constantVector { $$ = $1; }
    ;

constantUse
    : number {
          $$ = NewLiteralItem(program, $1, $1, $1, $1);
          VP_NEED($$);
      }
    | constantVector { $$ = $1; }
    ;

constantVector
    : '{' signedNumber '}' {
          $$ = NewLiteralItem(program, $2, 0.0f, 0.0f, 1.0f);
          VP_NEED($$);
      }
    | '{' signedNumber ',' signedNumber '}' {
          $$ = NewLiteralItem(program, $2, $4, 0.0f, 1.0f);
          VP_NEED($$);
      }
    | '{' signedNumber ',' signedNumber ',' signedNumber '}' {
          $$ = NewLiteralItem(program, $2, $4, $6, 1.0f);
          VP_NEED($$);
      }
    | '{' signedNumber ',' signedNumber ',' signedNumber ',' signedNumber '}' {
          $$ = NewLiteralItem(program, $2, $4, $6, $8);
          VP_NEED($$);
      }
    ;

signedNumber
    : sign number { $$ = $1 != 0 ? -$2 : $2; }
    ;

number
    : FLOAT { $$ = $1; }
    | INTEGER { $$ = static_cast<float>($1); }
    ;

/* ---- result bindings */

resultBinding
    : RESULT '.' POSITION  { $$ = AsmNewBindingDesc(program, ASM_KIND_OUTPUT, 0, 1); VP_NEED($$); }
    | RESULT '.' COLOR resultColor {
          $$ = AsmNewBindingDesc(program, ASM_KIND_OUTPUT, static_cast<uint32_t>($4), 1);
          VP_NEED($$);
      }
    | RESULT '.' FOGCOORD  { $$ = AsmNewBindingDesc(program, ASM_KIND_OUTPUT, 5, 1); VP_NEED($$); }
    | RESULT '.' POINTSIZE { $$ = AsmNewBindingDesc(program, ASM_KIND_OUTPUT, 6, 1); VP_NEED($$); }
    | RESULT '.' TEXCOORD  { $$ = AsmNewBindingDesc(program, ASM_KIND_OUTPUT, 7, 1); VP_NEED($$); }
    | RESULT '.' TEXCOORD '[' INTEGER ']' {
          if ($5 > 7)
              VP_FAIL(4, @5);
          $$ = AsmNewBindingDesc(program, ASM_KIND_OUTPUT, 7 + static_cast<uint32_t>($5), 1);
          VP_NEED($$);
      }
    ;

/* the colour output: T + 2F + 1 with face F (front 0, back 1) and type T (primary 0, secondary 1) */
resultColor
    : %empty { $$ = 1; }
    | '.' colorType { $$ = $2 + 1; }
    | '.' colorFace { $$ = 2 * $2 + 1; }
    | '.' colorFace '.' colorType { $$ = $4 + 2 * $2 + 1; }
    ;

colorFace
    : FRONT { $$ = 0; } | BACK { $$ = 1; }
    ;

colorType
    : PRIMARY { $$ = 0; } | SECONDARY { $$ = 1; }
    ;

%%

// The parser's token source: the scanner's value in the member the token's type names.
int AsmVplex(ASMVPSTYPE* value, ASM_LOCATION* location, ASM_PROGRAM* program) {
    ASM_VP_TOKEN_VALUE token{};
    const int32_t code = AsmScanVertexToken(&token, location, program);
    std::memset(value, 0, sizeof *value);
    if (code == ASM_VP_IDENTIFIER || code == ASM_VP_COMPONENTS)
        value->text = token.text;
    else if (code == ASM_VP_FLOAT)
        value->number = token.number;
    else
        value->integer = token.integer;
    return code;
}

static void AsmVperror(ASM_LOCATION* location, ASM_PROGRAM* program, const char* message) {
    (void)message;
    AsmParserStackError(program, location);
}

static int yyreport_syntax_error(const yypcontext_t* context, ASM_PROGRAM* program) {
    AsmParserSyntaxError(program, yypcontext_location(context));
    return 0;
}

int32_t AsmParseVertexGrammar(ASM_PROGRAM* program) {
    ASM_PARSE_STATE* parse = program->parse;
    parse->errorCode = ASM_ERROR_NONE;
    const int result = AsmVpparse(program);
    if (result == 1 && parse->errorCode > ASM_ERROR_SYNTAX)
        return -1; // a semantic error, or a full fixed pool
    return result;
}
