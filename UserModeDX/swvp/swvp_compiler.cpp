// The compiler object and the preparation of a token stream: the filtered copy, the declaration and
// output bookkeeping, the instruction decoder, the per-variant dead-code pass and the compile driver.
#include "UserModeDX/swvp/swvp_compiler.h"

#include <cstring>
#include <new>

#include "UserModeDX/base/alloc_services.h"
#include "UserModeDX/swvp/swvp_code_buffer.h"
#include "UserModeDX/swvp/swvp_ir.h"
#include "platform/runtime/d3d9_shader_tokens.h"

namespace {

// Holds the caller's pointer, not a copy, so a reason must outlive the refusal; the reasons passed
// here are string literals. A successful compile does not reset it.
const char* g_lastRefusal = "";

// Register types (SwvpRegType numbering).
constexpr uint32_t kTemp = 0, kInput = 1, kConst = 2, kAddr = 3, kRastOut = 4, kAttrOut = 5, kTexOut = 6, kConstInt = 7,
                   kLoop = 15, kPredicate = 19;

// Context offsets of the register files.
constexpr uint32_t kTempBase = 0, kAddrBase = 2048, kInputBase = 2112, kRastOutBase = 3136, kAttrOutBase = 3456,
                   kTexOutBase = 3712, kOutputEnd = 4736, kPredicateBase = 4800;
// These are RASTOUT 0, 1 and 2 at a stride of 64: 3136, 3136 + 64 = 3200 and 3136 + 128 = 3264.
constexpr uint32_t kPositionSlot = 3136, kFogSlot = 3200, kPointSizeSlot = 3264;
// The scratch register a branch operand block writes: its x and y components lie in the context's scratch
// words (RASTOUT 27 = 3136 + 64 x 27 = 4864), apart from the loop save stacks at 3328.
constexpr uint32_t kOperandScratchNumber = 27;

// Whole version tokens, so a plain numeric comparison orders them. That holds because
// SwvpCopyTokens refuses a token whose upper half is not 0xFFFE.
constexpr uint32_t kVersion2 = 0xFFFE0200, kVersion3 = 0xFFFE0300;
// An opcode outside Direct3D's set that a vs_1_x token stream may still hold: a lone instruction token with no
// parameters, counted as one word like NOP.
constexpr uint32_t kOpcodeBareToken = 238;

// The upper half carries other fields, such as the length, a comparison code and the predication
// bit, so it must be masked off before comparing opcodes.
uint32_t Opcode(uint32_t token) {
    return token & 0xFFFF;
}

// Scalar-source opcodes: every component reads the w selector.
bool ScalarSource(uint32_t opcode) {
    // SwvpDecodeInstruction applies this to source 0 alone; the further sources of a three-operand
    // SINCOS keep their own swizzles.
    switch (opcode) {
        case D3DSIO_RCP:
        case D3DSIO_RSQ:
        case D3DSIO_EXP:
        case D3DSIO_LOG:
        case D3DSIO_EXPP:
        case D3DSIO_LOGP:
        case D3DSIO_SINCOS:
            return true;
        default:
            return false;
    }
}

// Matrix rows beyond the first by opcode (0 for others).
uint32_t MatrixRows(uint32_t opcode) {
    // The value counts the whole matrix, first row included: M4x4 gives 4, and
    // SwvpDecodeInstruction subtracts one to get the 3 extra registers.
    switch (opcode) {
        case D3DSIO_M4x4:
        case D3DSIO_M3x4:
            return 4;
        case D3DSIO_M4x3:
        case D3DSIO_M3x3:
            return 3;
        case D3DSIO_M3x2:
            return 2;
        default:
            return 0;
    }
}

// Registers in each file the compiler accepts.
uint32_t FileSize(SWVP_COMPILER* c, uint32_t type) {
    // A size of 0 marks a file the compiler does not take, which CheckRegister turns into a
    // refusal.
    switch (type) {
        case kTemp:
            return 32;
        case kInput:
            return 16;
        case kConst:
            return SWVP_FLOAT_REGISTERS;
        case kAddr:
            return 1;
        case kRastOut:
            // Accepting the scratch register stretches the file to 28 entries, but CheckRegister
            // still refuses numbers 3 to 26.
            return c->AcceptOperandScratch ? kOperandScratchNumber + 1 : 3;
        case kAttrOut:
            return 4;
        case kTexOut:
            return 16;
        case kConstInt:
            return SWVP_INT_REGISTERS;
        case kPredicate:
            return 1;
        default:
            return 0;
    }
}

// Selects the instructions whose first parameter the variant filter and the dead-code pass treat
// as a destination. The range 44 to 46 also takes in BREAK and BREAKC, which write no register, so
// SwvpSetupVariant excludes those two itself.
bool IsArithmetic(uint32_t op) {
    return (op >= 1 && op <= 24) || (op >= 32 && op <= 37) || (op >= 44 && op <= 46) || (op >= 64 && op <= 80) ||
           (op >= 82 && op <= 96) || (op >= 101 && op <= 104) || op == 107;
}

// True for flow control, declarations, definitions and NOP, whose parameters do not follow the
// destination-then-sources layout that SwvpDecodeInstruction reads.
bool NotDecoded(uint32_t op) {
    if ((op >= 25 && op <= 31) || (op >= 38 && op <= 43) || (op >= 47 && op <= 63) || op == 81 || op == 0)
        return true;
    if (op > 96) {
        // Above 96 just these five opcodes can be decoded, and only while SwvpInternalOpcodes is
        // set; the comment and end opcodes therefore count as not decoded.
        const bool internal = op == 101 || op == 102 || op == 103 || op == 104 || op == 107;
        return !(internal && SwvpInternalOpcodes);
    }
    return false;
}

// The result points into a list cell, so it must not be used after that cell is removed.
SWVP_LIVE_ENTRY* FindLive(SWVP_COMPILER* c, uint32_t type, uint32_t number) {
    for (auto* cell = c->Live.Head; cell; cell = cell->Next)
        if (cell->Item.Type == type && cell->Item.Number == number)
            return &cell->Item;
    return nullptr;
}

// Merges into an existing entry so that a register has one cell. FindLive stops at the first
// match, so a second cell for the same register would hide its mask bits.
void AddLive(SWVP_COMPILER* c, uint32_t type, uint32_t number, uint32_t mask) {
    // An entry stores the number in eight bits; without this test register 256 would be recorded
    // as register 0.
    if (!mask || number > 255)
        return;
    if (SWVP_LIVE_ENTRY* e = FindLive(c, type, number)) {
        e->Mask = static_cast<uint8_t>(e->Mask | mask);
        return;
    }
    SwvpListAdd(&c->Live,
                SWVP_LIVE_ENTRY{static_cast<uint8_t>(type), static_cast<uint8_t>(number), static_cast<uint8_t>(mask)});
}

void FreeRemap(SWVP_REMAP_NODE* n) {
    // Nodes are freed with the allocation switch at 0 because MapComponent allocates them with it
    // at 0; the caller's setting is put back afterwards.
    const uint32_t saved = SwvpAllocSwitch;
    SwvpAllocSwitch = 0;
    DrvFree(n);
    SwvpAllocSwitch = saved;
}

// Remap nodes keep context offsets in pointer-typed fields. The values are compared and converted
// back by SwvpOutputRemap, and are not addresses to dereference.
uint8_t* AsPointer(uint32_t offset) {
    return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(offset));
}

// Maps fixed-slot component `slot` to output register component `output`, replacing an older mapping.
void MapComponent(SWVP_PROGRAM* p, uint32_t slot, uint32_t output) {
    SWVP_REMAP_LIST* list = p->OutputRemap;
    // Walking by the address of the link lets the first node be unlinked like any other. After a
    // removal the link already refers to the next node, so it advances only when nothing was
    // removed.
    for (SWVP_REMAP_NODE** link = &list->First; *link;) {
        if ((*link)->FixedSlot == AsPointer(slot)) {
            SWVP_REMAP_NODE* dead = *link;
            *link = dead->Next;
            FreeRemap(dead);
            --list->Count;
        } else {
            link = &(*link)->Next;
        }
    }
    // The older mapping is already gone at this point, so a failed allocation leaves the slot
    // unmapped. The switch is restored before the throw so that the error path does not leave it
    // changed.
    const uint32_t saved = SwvpAllocSwitch;
    SwvpAllocSwitch = 0;
    auto* node = static_cast<SWVP_REMAP_NODE*>(DrvAlloc(sizeof(SWVP_REMAP_NODE)));
    SwvpAllocSwitch = saved;
    if (!node)
        throw std::bad_alloc();
    node->OutputComponent = AsPointer(output);
    node->FixedSlot = AsPointer(slot);
    node->Next = list->First;
    list->First = node;
    ++list->Count;
}

// The vs_3_0 output declarations, collected before the copy so that the variants can tell the position from
// the other outputs.
void CollectOutputDeclarations(SWVP_COMPILER* c, const uint32_t* tokens, uint32_t words) {
    // Starts after the version token and relies on the check in SwvpCopyTokens having passed: a
    // length of zero would keep this loop from advancing.
    for (uint32_t pos = 1; pos < words && tokens[pos] != SWVP_END_TOKEN;) {
        const uint32_t len = SwvpInstructionLength(&tokens[pos], c->Version);
        if (Opcode(tokens[pos]) == D3DSIO_DCL && len >= 3) {
            const uint32_t reg = tokens[pos + 2];
            if (SwvpRegType(reg) == kTexOut) {
                const uint32_t n = SwvpRegIndex(reg);
                // Declarations of outputs past 15 are passed over here, which keeps the shifts and
                // the OutputMask index in range.
                if (n < 16) {
                    if ((tokens[pos + 1] & 0xF) == 0)
                        c->PositionOutputs |= 1u << n;
                    else
                        c->OtherOutputs |= 1u << n;
                    // Masks add up because several declarations may share a register: one covering
                    // xy and another covering zw give 3 | 12 = 15.
                    c->OutputMask[n] = static_cast<uint8_t>(c->OutputMask[n] | ((reg >> 16) & 0xF));
                }
            }
        }
        pos += len;
    }
}

// Whether variant `variant` drops an instruction whose destination parameter is `dst`.
bool VariantDrops(const SWVP_COMPILER* c, uint32_t dst) {
    // Variant 1 keeps the position and drops the other outputs, variant 2 does the reverse, and
    // variant 0 drops nothing. Writes to temporaries are kept here; SwvpSetupVariant later finds
    // those that have become useless.
    const uint32_t type = SwvpRegType(dst);
    const uint32_t n = SwvpRegIndex(dst);
    bool position = false;
    bool other = false;
    if (c->Version >= kVersion3) {
        // A relative destination is chosen at run time, so it cannot be assigned to either group
        // and must stay.
        if (type != kTexOut || (dst & 0x2000) || n >= 16)
            return false;
        // A register declared both as position and as something else counts as position. An
        // undeclared output belongs to neither group and is kept.
        position = (c->PositionOutputs >> n) & 1;
        other = !position && ((c->OtherOutputs >> n) & 1);
    } else {
        position = type == kRastOut && n == 0;
        other = (type == kRastOut && (n == 1 || n == 2)) || type == kAttrOut || type == kTexOut;
    }
    return (c->Variant == 1 && other) || (c->Variant == 2 && position);
}

// Reads the parameter at *p within [.., limit); refuses when the instruction has no more tokens.
uint32_t Take(const uint32_t** p, const uint32_t* limit) {
    // The limit is the end of the current instruction, not of the stream, so a missing operand
    // cannot be filled from the next instruction's words.
    if (*p >= limit)
        SwvpRefuse("instruction shorter than its operands");
    return *(*p)++;
}

// Refuses a register outside its file; returns its number.
uint32_t CheckRegister(SWVP_COMPILER* c, uint32_t token, uint32_t extraRows = 0) {
    const uint32_t type = SwvpRegType(token);
    const uint32_t n = SwvpRegIndex(token);
    // The number is compared with the size first, so size - n cannot wrap. With 3 extra rows,
    // temporary 28 passes (3 < 4, rows 28 to 31), while 29 is refused because its last row would
    // be 32.
    const uint32_t size = FileSize(c, type);
    if (size == 0 || n >= size || extraRows >= size - n)
        SwvpRefuse("register outside its file");
    if (type == kRastOut && c->AcceptOperandScratch && n > 2 && n != kOperandScratchNumber)
        SwvpRefuse("register outside its file");
    return n;
}

} // namespace

// ---- refusal and allocation

void SwvpRefuse(const char* reason) {
    // Does not return, so code after a failed check may rely on the condition. SwvpCompile and
    // SwvpCompileTokens catch the exception and report SWVP_FAILURE.
    g_lastRefusal = reason;
    throw SWVP_REFUSAL{reason};
}

// Read this only after a failure: a compile that fails for want of memory, or that succeeds,
// leaves the reason of an earlier refusal in place.
const char* SwvpLastRefusal() {
    return g_lastRefusal;
}

// Failure is reported by exception, so callers need no null test. Callers that need cleared memory
// clear it themselves.
void* SwvpAllocChecked(uint32_t size) {
    void* p = DrvAlloc(size);
    if (!p)
        throw std::bad_alloc();
    return p;
}

// ---- token fields

uint32_t SwvpRegType(uint32_t parameter) {
    // The type is split across the token: bits 28-30 give its low three bits and bits 11-12 its
    // high two. Type 19 is stored as 3 and 2, since 3 | (2 << 3) = 19. Types 11 to 13 are further
    // banks of float constants and fold into the constant file.
    const uint32_t type = ((parameter >> 28) & 7) | (((parameter >> 11) & 3) << 3);
    return (type >= 11 && type <= 13) ? kConst : type;
}

uint32_t SwvpRegIndex(uint32_t parameter) {
    const uint32_t type = ((parameter >> 28) & 7) | (((parameter >> 11) & 3) << 3);
    const uint32_t n = parameter & 0x7FF;
    // Each further constant bank continues the numbering by 2048, so register 5 of type 11 becomes
    // constant 2053. CheckRegister then tests that number against the file size.
    return (type >= 11 && type <= 13) ? n + 2048 * (type - 10) : n;
}

uint32_t SwvpInstructionLength(const uint32_t* instruction, uint32_t version) {
    const uint32_t token = *instruction;
    // Comments must be tested first, for all versions: their length lies in bits 16-30, not in the
    // field other instructions use.
    if (Opcode(token) == SWVP_COMMENT)
        return ((token >> 16) & 0x7FFF) + 1;
    // From vs_2_0 on, the token states how many words follow it, so an unknown opcode can still be
    // stepped over.
    if (version >= kVersion2)
        return ((token >> 24) & 0xF) + 1;
    // A vs_1_x stream states no lengths, so they follow from the opcode: one word for the
    // instruction, one for the destination and one per source. MAD, for example, takes 1 + 1 + 3 =
    // 5.
    const uint32_t op = Opcode(token);
    switch (op) {
        case D3DSIO_NOP:
        case kOpcodeBareToken:
        case D3DSIO_END:
            return 1;
        case D3DSIO_MOV:
        case D3DSIO_RCP:
        case D3DSIO_RSQ:
        case D3DSIO_EXP:
        case D3DSIO_LOG:
        case D3DSIO_LIT:
        case D3DSIO_FRC:
        case D3DSIO_DCL:
        case D3DSIO_EXPP:
        case D3DSIO_LOGP:
        case SWVP_OPCODE_ADDRESS_FLOOR:
        case SWVP_OPCODE_FLOOR:
            return 3;
        case D3DSIO_ADD:
        case D3DSIO_SUB: // two sources, like ADD
        case D3DSIO_MUL:
        case D3DSIO_DP3:
        case D3DSIO_DP4:
        case D3DSIO_MIN:
        case D3DSIO_MAX:
        case D3DSIO_SLT:
        case D3DSIO_SGE:
        case D3DSIO_DST:
        case D3DSIO_M4x4:
        case D3DSIO_M4x3:
        case D3DSIO_M3x4:
        case D3DSIO_M3x3:
        case D3DSIO_M3x2:
        case SWVP_OPCODE_HOMOGENEOUS_DOT:
        case SWVP_OPCODE_EXTENDED_SWIZZLE:
        case SWVP_OPCODE_SLT_INTERNAL:
            return 4;
        case D3DSIO_MAD:
            return 5;
        case D3DSIO_DEF:
            // The instruction word, the destination and four literal values.
            return 6;
        default:
            // Zero means unknown. SwvpCopyTokens refuses on it, as it can neither find the next
            // instruction nor advance.
            return 0;
    }
}

uint32_t SwvpSourceCount(uint32_t opcode, uint32_t version) {
    // Counts source parameters as operands, not registers: a matrix instruction has two, although
    // its second one names several consecutive registers.
    switch (opcode) {
        case D3DSIO_MOV:
        case D3DSIO_RCP:
        case D3DSIO_RSQ:
        case D3DSIO_EXP:
        case D3DSIO_LOG:
        case D3DSIO_LIT:
        case D3DSIO_FRC:
        case D3DSIO_ABS:
        case D3DSIO_NRM:
        case D3DSIO_MOVA:
        case D3DSIO_EXPP:
        case D3DSIO_LOGP:
        case SWVP_OPCODE_ADDRESS_FLOOR:
        case SWVP_OPCODE_FLOOR:
            return 1;
        case D3DSIO_ADD:
        case D3DSIO_SUB:
        case D3DSIO_MUL:
        case D3DSIO_DP3:
        case D3DSIO_DP4:
        case D3DSIO_MIN:
        case D3DSIO_MAX:
        case D3DSIO_SLT:
        case D3DSIO_SGE:
        case D3DSIO_DST:
        case D3DSIO_M4x4:
        case D3DSIO_M4x3:
        case D3DSIO_M3x4:
        case D3DSIO_M3x3:
        case D3DSIO_M3x2:
        case D3DSIO_POW:
        case D3DSIO_CRS:
        case D3DSIO_SETP:
        case SWVP_OPCODE_HOMOGENEOUS_DOT:
        // The second source of this opcode is a plain immediate word, which SwvpDecodeInstruction
        // stores without reading it as a register.
        case SWVP_OPCODE_EXTENDED_SWIZZLE:
        case SWVP_OPCODE_SLT_INTERNAL:
            return 2;
        case D3DSIO_MAD:
        case D3DSIO_LRP:
        case D3DSIO_SGN:
            return 3;
        case D3DSIO_SINCOS:
            // Before vs_3_0 SINCOS carries two additional constant operands, which have to be
            // consumed as sources.
            return version >= kVersion3 ? 1 : 3;
        default:
            return 0;
    }
}

uint32_t SwvpRegisterAddress(SWVP_COMPILER* compiler, uint32_t registerToken) {
    // A register takes 64 bytes, 16 for each component, so a component lies at the register
    // address plus 16 times its index. The files adjoin: 32 temporaries end at 2048, where the
    // address register starts, and 16 inputs from 2112 end at 3136.
    const uint32_t type = SwvpRegType(registerToken);
    const uint32_t n = SwvpRegIndex(registerToken);
    switch (type) {
        case kTemp:
            return kTempBase + 64 * n;
        case kInput:
            return kInputBase + 64 * n;
        case kConst:
            // Constants live in the constant store rather than the context, so this value comes
            // from SwvpLocationOf and is not a context offset.
            return SwvpLocationOf(compiler->Constants->SplattedBase + 64 * static_cast<size_t>(n));
        case kAddr:
            return kAddrBase + 64 * n;
        case kRastOut:
            return kRastOutBase + 64 * n;
        case kAttrOut:
            return kAttrOutBase + 64 * n;
        case kTexOut:
            return kTexOutBase + 64 * n;
        case kConstInt:
            // Integer registers grow downwards below the splatted base, 16 bytes each: number 0
            // lies at base - 288 and number 1 at base - 304.
            return SwvpLocationOf(compiler->Constants->SplattedBase - 272 - 16 * (static_cast<ptrdiff_t>(n) + 1));
        case kPredicate:
            return kPredicateBase + 64 * n;
        default:
            // Zero is also the address of temporary 0, so it cannot serve as an error value;
            // callers here run CheckRegister first.
            return 0;
    }
}

uint32_t SwvpOutputRemap(const SWVP_PROGRAM* program, uint32_t address) {
    // Before vs_3_0 the outputs are already written to their fixed slots, so the address stands as
    // it is.
    if (!program || program->VersionToken < kVersion3 || !program->OutputRemap)
        return address;
    // Works on single components. If output 3 is declared as a full position, 3136 is turned into
    // 3712 + 192 = 3904 and 3152 into 3920; an address without a mapping is returned unchanged.
    for (const SWVP_REMAP_NODE* n = program->OutputRemap->First; n; n = n->Next)
        if (n->FixedSlot == AsPointer(address))
            return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(n->OutputComponent));
    return address;
}

// ---- the filtered copy

uint32_t SwvpCopyTokens(SWVP_COMPILER* compiler, const uint32_t* tokens, uint32_t byteLength) {
    // Rounds down, so trailing bytes that do not fill a word are ignored. Two words, a version and
    // an end token, are the least a stream can hold.
    const uint32_t words = byteLength / 4;
    if (words < 2 || !tokens)
        SwvpRefuse("stream too short");
    const uint32_t version = tokens[0];
    const uint32_t major = (version >> 8) & 0xFF;
    if ((version & 0xFFFF0000) != 0xFFFE0000 || major < 1 || major > 3)
        SwvpRefuse("not a vertex-shader version");
    compiler->Version = version;

    // Validate the structure first: every instruction's length is known and fits, and the end token exists.
    uint32_t pos = 1;
    for (;;) {
        if (pos >= words)
            SwvpRefuse("end token missing");
        if (tokens[pos] == SWVP_END_TOKEN)
            break;
        const uint32_t len = SwvpInstructionLength(&tokens[pos], version);
        if (len == 0)
            SwvpRefuse("instruction without a length");
        // The subtraction cannot wrap because pos is below words here, while adding len to pos
        // could pass the end.
        if (len > words - pos)
            SwvpRefuse("instruction runs past the end");
        pos += len;
    }
    // Must come before the copy, since VariantDrops consults the collected sets while instructions
    // are being filtered.
    if (version >= kVersion3)
        CollectOutputDeclarations(compiler, tokens, words);

    uint32_t* out = compiler->TokenCopy;
    uint32_t written = 0;
    out[written++] = version;
    // Needs no bounds checks: the loop above has shown that the lengths fit and that the end token
    // exists. The copy is never longer than the input, as it only leaves instructions out.
    for (pos = 1; tokens[pos] != SWVP_END_TOKEN;) {
        const uint32_t token = tokens[pos];
        const uint32_t len = SwvpInstructionLength(&tokens[pos], version);
        const uint32_t op = Opcode(token);
        bool keep = op != SWVP_COMMENT && op != D3DSIO_NOP;
        // The length test protects the read of the next word, since an opcode in the arithmetic
        // ranges such as BREAK may have no parameters.
        if (keep && compiler->Variant != 0 && len >= 2 && IsArithmetic(op) && VariantDrops(compiler, tokens[pos + 1]))
            keep = false;
        if (keep) {
            std::memcpy(out + written, tokens + pos, 4 * static_cast<size_t>(len));
            // Writes the length into the token as vs_2_0 does, so later passes can read copies of
            // all versions alike. A five-word MAD gets 4 in bits 24-27.
            if (version < kVersion2)
                out[written] = (token & ~0x0F000000u) | ((len - 1) << 24);
            written += len;
        }
        pos += len;
    }
    out[written++] = SWVP_END_TOKEN;
    compiler->TokenCopyWords = written;
    return written / 4;
}

// ---- declarations and outputs

void SwvpRecordDeclarations(SWVP_COMPILER* compiler, const uint32_t* dcl) {
    // Reads the length field directly, which works for vs_1_x too because the filtered copy has
    // filled it in.
    if (((dcl[0] >> 24) & 0xF) + 1 < 3)
        SwvpRefuse("declaration without its register");
    const uint32_t usageToken = dcl[1];
    const uint32_t reg = dcl[2];
    const uint32_t type = SwvpRegType(reg);
    if (type != kInput && type != kTexOut)
        return; // samplers and other declarations carry nothing for the compiler
    CheckRegister(compiler, reg);
    const uint32_t address = SwvpRegisterAddress(compiler, reg);
    SWVP_PROGRAM_INFO* info = compiler->Info;
    const uint32_t usage = usageToken & 0xF;
    const uint32_t index = (usageToken >> 16) & 0xF;
    if (address >= kInputBase && address < kRastOutBase) {
        // Inputs are appended in declaration order, and a register declared twice takes two
        // entries.
        const uint32_t k = info->InputCount;
        if (k >= 16)
            SwvpRefuse("more than 16 input declarations");
        info->InputUsage[k] = usage;
        info->InputUsageIndex[k] = index;
        info->InputRegister[k] = SwvpRegIndex(reg);
        info->InputCount = k + 1;
        return;
    }
    // Without a remap list there is nowhere to record where an output goes, so output declarations
    // are skipped.
    if (address < kTexOutBase || address >= kOutputEnd || !compiler->Program->OutputRemap)
        return;
    const uint32_t mask = (reg >> 16) & 0xF;
    uint32_t slot;
    switch (usage) {
        case D3DDECLUSAGE_POSITION:
            // The position counts as written only when its declaration covers all four components;
            // a later position declaration overwrites this result.
            info->PositionWritten = mask == 0xF ? 1 : 0;
            slot = kPositionSlot;
            break;
        case D3DDECLUSAGE_PSIZE:
            info->PointSizeWritten = 1;
            slot = kPointSizeSlot;
            break;
        case D3DDECLUSAGE_TEXCOORD:
            // There are eight fixed texture coordinate slots and four color slots; a declaration
            // with a higher index gets no mapping.
            if (index >= 8)
                return;
            info->TexCoordWritten[index] = 1;
            slot = kTexOutBase + 64 * index;
            break;
        case D3DDECLUSAGE_COLOR:
            if (index >= 4)
                return;
            info->ColorWritten[index] = 1;
            slot = kAttrOutBase + 64 * index;
            break;
        case D3DDECLUSAGE_FOG:
            info->FogWritten = 1;
            slot = kFogSlot;
            break;
        default:
            return;
    }
    // Declared components are packed from the start of the slot. For output 2 with mask zw as
    // texture coordinate 1, slot component 3776 maps to 3872 and 3792 to 3888, and mapped ends at
    // 2.
    uint32_t mapped = 0;
    for (uint32_t comp = 0; comp < 4; ++comp) {
        if (!(mask & (1u << comp)))
            continue;
        MapComponent(compiler->Program, slot + 16 * mapped, address + 16 * comp);
        ++mapped;
    }
    // Usage 5 is D3DDECLUSAGE_TEXCOORD, whose index was limited to 7 above, so the array index is
    // in range.
    if (usage == 5)
        info->TexCoordComponents[index] = mapped;
}

// Recording appends inputs, so Prepare skips it once the info record holds any; otherwise
// compiling a second variant of the same program would list them again.
void SwvpRecordAllDeclarations(SWVP_COMPILER* compiler, const uint32_t* copy) {
    const uint32_t* end = copy + compiler->TokenCopyWords;
    for (const uint32_t* p = copy + 1; p; p = SwvpNextToken(p, end))
        if (Opcode(*p) == D3DSIO_DCL)
            SwvpRecordDeclarations(compiler, p);
}

void SwvpRecordOutputWrite(SWVP_COMPILER* compiler, const SWVP_DECODED* record, uint32_t destinationToken) {
    // Before vs_3_0 outputs are not declared, so the flags come from the writes themselves as
    // SwvpDecodeInstruction meets them. The test goes by address, so it needs the real
    // DestAddress, before any replacement for relative addressing.
    SWVP_PROGRAM_INFO* info = compiler->Info;
    const uint32_t a = record->DestAddress;
    const uint32_t mask = (destinationToken >> 16) & 0xF;
    if (a == kPositionSlot) {
        // Only a write that includes w marks the position as written.
        if (mask & 8)
            info->PositionWritten = 1;
    } else if (a == kFogSlot) {
        info->FogWritten = 1;
    } else if (a == kPointSizeSlot) {
        info->PointSizeWritten = 1;
    } else if (a >= kAttrOutBase && a < kAttrOutBase + 4 * 64) {
        info->ColorWritten[(a - kAttrOutBase) / 64] = 1;
    } else if (a >= kTexOutBase && a < kTexOutBase + 8 * 64) {
        const uint32_t n = (a - kTexOutBase) / 64;
        // The count reaches up to the highest component written, so a write to z alone gives 3. It
        // only grows, and a later narrower write cannot reduce it.
        const uint32_t count = (mask & 8) ? 4 : (mask & 4) ? 3 : (mask & 2) ? 2 : (mask & 1) ? 1 : 0;
        if (count > info->TexCoordComponents[n]) {
            info->TexCoordComponents[n] = count;
            info->TexCoordWritten[n] = 1;
        }
    }
}

// ---- decoding

const uint32_t* SwvpDecodeInstruction(SWVP_COMPILER* compiler, SWVP_DECODED* record, const uint32_t* instruction,
                                      const uint32_t* end) {
    // Fields not set below must read as zero: an undecoded record has Live 0 and no sources, and a
    // source without relative addressing leaves those fields untouched.
    std::memset(record, 0, sizeof(*record));
    const uint32_t token = *instruction;
    const uint32_t version = compiler->Version;
    // Passing kVersion2 is right for all versions because the filtered copy has the length in the
    // token. The instruction must therefore come from that copy, not from the caller's stream.
    const uint32_t len = SwvpInstructionLength(instruction, kVersion2);
    if (len > static_cast<uint32_t>(end - instruction))
        SwvpRefuse("instruction runs past the end");
    const uint32_t* limit = instruction + len;
    // Equal instructions give equal hashes, but not the reverse: XOR ignores order, so swapping
    // two operand words leaves the value unchanged.
    uint32_t hash = 0x5A5A5A5A;
    for (uint32_t k = 0; k < len; ++k)
        hash ^= instruction[k];
    record->Hash = hash;
    const uint32_t op = Opcode(token);
    record->Opcode = op;
    if (NotDecoded(op)) {
        record->Flags = SWVP_DEC_NOT_DECODED;
        return limit;
    }
    if (op == D3DSIO_SETP) {
        // Three bits can hold 0 to 7, but only 1 to 6 name a comparison.
        record->Compare = (token >> 16) & 7;
        if (record->Compare < 1 || record->Compare > 6)
            SwvpRefuse("comparison code outside 1-6");
    }
    // Instructions start out live; SwvpSetupVariant may clear this later, and does so only for
    // straight-line programs.
    record->Live = 1;
    const bool predicated = (token >> 28) & 1;

    const uint32_t* p = instruction + 1;
    const uint32_t dst = Take(&p, limit);
    const uint32_t dstType = SwvpRegType(dst);
    // Constants never being a destination is also what lets the dead-code pass leave them out of
    // its live list.
    if (dstType == kInput || dstType == kConst || dstType == kConstInt)
        SwvpRefuse("destination not writable");
    record->DestType = dstType;
    record->DestNumber = CheckRegister(compiler, dst);
    record->DestAddress = SwvpRegisterAddress(compiler, dst);
    if (record->DestAddress >= kAddrBase && record->DestAddress < kInputBase)
        record->Flags |= SWVP_DEC_ADDRESS_DEST;
    if (((dst >> 20) & 0xF) == 1)
        record->Flags |= SWVP_DEC_SATURATE;
    // The write mask occupies the low four bits of Flags, where SwvpSetupVariant reads it, so the
    // other flags have to stay clear of those bits.
    record->Flags |= (dst >> 16) & 0xF;
    // Has to run before the block below, which replaces DestAddress with the staging address and
    // so hides which output was meant.
    if (version < kVersion3)
        SwvpRecordOutputWrite(compiler, record, dst);
    if (dst & 0x2000) {
        if (dstType == kTemp || dstType == kAddr || dstType == kPredicate)
            SwvpRefuse("relative destination in this file");
        record->DestAddress = SWVP_RELATIVE_STAGING;
        // From vs_2_0 on, a relative operand is followed by a word naming the address register. It
        // is consumed here so that the sources are read from the right place; vs_1_x has no such
        // word.
        if (version >= kVersion2)
            Take(&p, limit);
    }
    // The predicate parameter sits between the destination and the sources and has to be stepped
    // over.
    if (predicated)
        Take(&p, limit);

    const uint32_t count = SwvpSourceCount(op, version);
    record->SourceCount = count;
    for (uint32_t i = 0; i < count; ++i) {
        SWVP_DECODED_SOURCE& s = record->Source[i];
        if (op == SWVP_OPCODE_EXTENDED_SWIZZLE && i == 1) {
            s.Relative = SWVP_REL_IMMEDIATE;
            s.Number = Take(&p, limit);
            break;
        }
        const uint32_t src = Take(&p, limit);
        const uint32_t type = SwvpRegType(src);
        if (type != kTemp && type != kInput && type != kConst && type != kAddr)
            SwvpRefuse("source register type");
        s.Type = type;
        // The second operand of a matrix instruction names its first row, and the following
        // registers are read as well, so the whole run has to fit in the file.
        s.Number = CheckRegister(compiler, src, i == 1 && MatrixRows(op) ? MatrixRows(op) - 1 : 0);
        const uint32_t address = SwvpRegisterAddress(compiler, src);
        switch (src & D3DSP_SRCMOD_MASK) {
            case D3DSPSM_NONE:
                s.Modifier = 0;
                break;
            case D3DSPSM_NEG:
                s.Modifier = SWVP_MOD_NEGATE;
                break;
            case D3DSPSM_ABS:
                s.Modifier = SWVP_MOD_ABS;
                break;
            case D3DSPSM_ABSNEG:
                s.Modifier = SWVP_MOD_NEGATE_ABS;
                break;
            default:
                SwvpRefuse("source modifier");
        }
        if (src & 0x2000) {
            if (type != kConst && type != kInput)
                SwvpRefuse("relative source in this file");
            // Shifts the flag by the source index, which needs the flags for sources 0 to 2 to be
            // consecutive bits.
            record->Flags |= SWVP_DEC_RELATIVE_SOURCE0 << i;
            if (version >= kVersion2) {
                const uint32_t rel = Take(&p, limit);
                const uint32_t relType = SwvpRegType(rel);
                if (SwvpRegIndex(rel) != 0 || (relType != kLoop && relType != kAddr))
                    SwvpRefuse("relative register");
                s.RelativeType = relType;
                if (relType == kLoop) {
                    s.Relative = SWVP_REL_LOOP;
                    s.RelativeMask = 0;
                } else {
                    // The first selector of the swizzle picks the address component: y gives
                    // component 1, mask 2 and address 2048 + 16 = 2064.
                    const uint32_t comp = (rel >> 16) & 3;
                    s.Relative = SWVP_REL_ADDRESS;
                    s.RelativeMask = 1u << comp;
                    s.RelativeAddress = kAddrBase + 16 * comp;
                }
            } else {
                // In vs_1_x the register is implied: relative addressing uses the x component of
                // the address register.
                s.Relative = SWVP_REL_ADDRESS;
                s.RelativeType = kAddr;
                s.RelativeMask = 1;
                s.RelativeAddress = kAddrBase;
            }
            s.RelativeNumber = 0;
        }
        s.RawSwizzle = (src >> 16) & 0xFF;
        s.Swizzle = s.RawSwizzle;
        // Turns each two-bit selector into an address. The identity swizzle 0xE4 yields offsets 0,
        // 16, 32 and 48, while 0x55 yields 16 four times.
        for (uint32_t k = 0; k < 4; ++k)
            s.Component[k] = address + 16 * ((s.Swizzle >> (2 * k)) & 3);
        if (i == 0 && ScalarSource(op)) {
            // Multiplying by 0x55 copies the selector into all four positions: selector 2 becomes
            // 0xAA. RawSwizzle keeps the value from the token.
            const uint32_t sel = (src >> 22) & 3;
            for (uint32_t k = 0; k < 4; ++k)
                s.Component[k] = address + 16 * sel;
            s.Swizzle = sel * 0x55;
        }
    }
    return limit;
}

// ---- the per-variant dead-code pass

void SwvpSetupVariant(SWVP_COMPILER* compiler, SWVP_DECODED* records, uint32_t count, uint32_t straightLine) {
    SWVP_RUN_STATE* rs = compiler->Program->RunState;
    const uint32_t variant = compiler->Variant < 3 ? compiler->Variant : 0;
    // With branches or loops one backward walk cannot tell what is live, so no instruction is
    // dropped and all 16 inputs are reported as read.
    if (!straightLine) {
        if (rs)
            rs->InputMask[variant] = 0xFFFF;
        return;
    }
    SwvpListClear(&compiler->Live);
    if (compiler->Version >= kVersion3) {
        for (uint32_t n = 0; n < 16; ++n) {
            const bool position = (compiler->PositionOutputs >> n) & 1;
            const bool other = !position && ((compiler->OtherOutputs >> n) & 1);
            const bool kept =
                (variant == 0 && (position || other)) || (variant == 1 && position) || (variant == 2 && other);
            // The live list starts with the outputs this variant must deliver; what does not
            // contribute to them is found dead.
            if (kept)
                AddLive(compiler, kTexOut, n, compiler->OutputMask[n] ? compiler->OutputMask[n] : 0xF);
        }
    } else {
        // Below vs_3_0 the output files are fixed, so the starting set needs no declarations. Of
        // fog and point size only the x component is wanted.
        if (variant == 0 || variant == 1)
            AddLive(compiler, kRastOut, 0, 0xF);
        if (variant == 0 || variant == 2) {
            AddLive(compiler, kRastOut, 1, 1);
            AddLive(compiler, kRastOut, 2, 1);
            for (uint32_t n = 0; n < 4; ++n)
                AddLive(compiler, kAttrOut, n, 0xF);
            for (uint32_t n = 0; n < 8; ++n)
                AddLive(compiler, kTexOut, n, 0xF);
        }
    }
    bool allInputs = false;
    // Runs from last to first so that the uses of a value have been seen before the instruction
    // that writes it.
    for (uint32_t r = count; r-- > 0;) {
        SWVP_DECODED& d = records[r];
        if (!IsArithmetic(d.Opcode) || (d.Flags & SWVP_DEC_NOT_DECODED) || d.Opcode == 44 || d.Opcode == 45)
            continue;
        const uint32_t rows = MatrixRows(d.Opcode);
        const uint32_t savedCount = d.SourceCount;
        // Adds the further matrix rows as temporary extra sources so that the instructions writing
        // them stay live. M4x4 with temporary 4 gains 5, 6 and 7 and has five sources; the
        // original count is restored before the record is left.
        if (rows && d.Source[1].Type == kTemp) {
            for (uint32_t k = 1; k < rows; ++k) {
                SWVP_DECODED_SOURCE& row = d.Source[1 + k];
                row = d.Source[1];
                for (uint32_t c = 0; c < 4; ++c)
                    row.Component[c] += 64 * k;
                row.Number += k;
                row.Type = kTemp;
            }
            d.SourceCount = 1 + rows;
        }
        const uint32_t mask = d.Flags & 0xF;
        uint32_t liveWritten;
        if (d.DestAddress == SWVP_RELATIVE_STAGING) {
            liveWritten = mask; // the register is chosen at run time: always kept
            d.Live = 1;
        } else {
            // The instruction is dead when nothing later needs any component it writes. Its
            // sources are then not added, so the instructions feeding it can turn out dead as
            // well.
            SWVP_LIVE_ENTRY* e = FindLive(compiler, d.DestType, d.DestNumber);
            if (!e || !(e->Mask & mask)) {
                d.Live = 0;
                d.SourceCount = savedCount;
                continue;
            }
            liveWritten = e->Mask & mask;
            // Type and number are copied because the cell holding the entry goes away in the
            // removal; the mask given is 0 since that is what the cell now contains.
            const SWVP_LIVE_ENTRY old = *e;
            e->Mask = static_cast<uint8_t>(e->Mask & ~mask);
            if (!e->Mask)
                SwvpListRemove(&compiler->Live, SWVP_LIVE_ENTRY{old.Type, old.Number, 0});
            d.Live = 1;
        }
        uint32_t read;
        // Dot products, matrix rows and the like read fixed components whatever part of the result
        // is used; the default case reads just the components whose results are live.
        switch (d.Opcode) {
            case D3DSIO_DP3:
            case D3DSIO_M3x4:
            case D3DSIO_M3x3:
            case D3DSIO_M3x2:
                read = 7;
                break;
            case D3DSIO_DP4:
            case D3DSIO_LIT:
            case D3DSIO_M4x4:
            case D3DSIO_M4x3:
            case D3DSIO_CRS:
            case D3DSIO_NRM:
                read = 15;
                break;
            default:
                read = liveWritten;
                break;
        }
        for (uint32_t i = 0; i < d.SourceCount; ++i) {
            const SWVP_DECODED_SOURCE& s = d.Source[i];
            if (s.Relative == SWVP_REL_IMMEDIATE)
                continue;
            uint32_t srcMask = 0;
            // Translates positions into register components through the swizzle. With y live and
            // swizzle 0x1B (wzyx), position 1 selects component 2, so z becomes live.
            for (uint32_t k = 0; k < 4; ++k)
                if (read & (1u << k))
                    srcMask |= 1u << ((s.Swizzle >> (2 * k)) & 3);
            if (s.Type != kConst)
                AddLive(compiler, s.Type, s.Number, srcMask);
            // The address component must be live too, or the instruction that loads it would be
            // dropped.
            if (s.Relative == SWVP_REL_ADDRESS)
                AddLive(compiler, kAddr, 0, s.RelativeMask);
            if (s.Relative != SWVP_REL_NONE && s.Type == kInput)
                allInputs = true; // the input is chosen at run time
        }
        d.SourceCount = savedCount;
    }
    uint32_t inputs = allInputs ? 0xFFFF : 0;
    // Inputs still live at the start of the program are the ones it reads; each sets the bit of
    // its register number.
    for (auto* cell = compiler->Live.Head; cell; cell = cell->Next)
        if (cell->Item.Type == kInput && cell->Item.Number < 16)
            inputs |= 1u << cell->Item.Number;
    if (rs)
        rs->InputMask[variant] = inputs;
    SwvpListClear(&compiler->Live);
}

// ---- construction, compilation, destruction

SWVP_COMPILER::~SWVP_COMPILER() {
    SwvpListClear(&Live);
    // The builder was constructed in place in a DrvAlloc block, so its destructor is called
    // explicitly before the block is freed.
    if (Builder) {
        Builder->~SWVP_IR_BUILDER();
        DrvFree(Builder);
    }
    // Only a store made by Prepare is freed; one borrowed from the program is not. Allocation has
    // to be freed first because its pointer is kept inside the record.
    if (OwnedConstants) {
        DrvFree(OwnedConstants->Allocation);
        DrvFree(OwnedConstants);
    }
    DrvFree(OwnedInfo);
    DrvFree(TokenCopy);
    DrvFree(CallArea);
}

void SwvpDeleteCompiler(SWVP_COMPILER* compiler) {
    if (!compiler)
        return;
    // The code generator was created from this compiler, so it is deleted while the compiler still
    // exists.
    if (compiler->CodeGen)
        SwvpDeleteCodeGen(compiler->CodeGen);
    compiler->CodeGen = nullptr;
    compiler->~SWVP_COMPILER();
    DrvFree(compiler);
}

namespace {

// Fills the compiler in a fixed order: the copy needs its buffer, the declarations need the
// constant store, the info record and the remap list, and the builder needs the finished copy.
// Owned blocks are stored in members, so that SwvpDeleteCompiler can release them when a step
// throws.
void Prepare(SWVP_COMPILER* c, const uint32_t* tokens, uint32_t byteLength, SWVP_PROGRAM* program) {
    // 1. Constant store, info record and token copy.
    c->Constants = program->Constants;
    if (!c->Constants) {
        c->OwnedConstants = static_cast<SWVP_CONST_STORE*>(SwvpAllocChecked(sizeof(SWVP_CONST_STORE)));
        std::memset(c->OwnedConstants, 0, sizeof(SWVP_CONST_STORE));
        void* block = SwvpAllocChecked(SWVP_CONST_BLOCK_SIZE);
        std::memset(block, 0, SWVP_CONST_BLOCK_SIZE);
        uint8_t* base = static_cast<uint8_t*>(block) + SWVP_CONST_BELOW_BASE;
        // Rounds up to a multiple of 32, which can move the base by as much as 31 bytes; an
        // address ending in 0x10 moves to 0x20. The original block pointer is kept separately for
        // freeing.
        base = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(base) + 31) & ~uintptr_t(31));
        c->OwnedConstants->Allocation = block;
        c->OwnedConstants->SplattedBase = base;
        // This equals the address SwvpRegisterAddress computes for integer register 0, so the two
        // must be changed together.
        c->OwnedConstants->IntegerBase = base - 272 - 16;
        c->OwnedConstants->PlainBase = base + SWVP_PLAIN_OFFSET;
        c->OwnedConstants->TotalSize = SWVP_CONST_BLOCK_SIZE;
        c->Constants = c->OwnedConstants;
    }
    c->Info = program->Info;
    if (!c->Info) {
        c->OwnedInfo = static_cast<SWVP_PROGRAM_INFO*>(SwvpAllocChecked(sizeof(SWVP_PROGRAM_INFO)));
        std::memset(c->OwnedInfo, 0, sizeof(SWVP_PROGRAM_INFO));
        c->Info = c->OwnedInfo;
    }
    // The doubling is done in 64 bits so that a large length is caught by the limit below instead
    // of wrapping to a small buffer.
    const uint64_t copyBytes = (2 * static_cast<uint64_t>(byteLength)) & ~uint64_t(1);
    if (copyBytes < 8 || copyBytes > 0x7FFFFFFF)
        SwvpRefuse("stream length");
    c->TokenCopy = static_cast<uint32_t*>(SwvpAllocChecked(static_cast<uint32_t>(copyBytes)));
    c->TokenCopyCapacity = static_cast<uint32_t>(copyBytes / 4);
    // 2. The filtered copy.
    c->TokenCount = SwvpCopyTokens(c, tokens, byteLength);
    // 3. The version; the output remap list of a vs_3_0 program.
    program->VersionToken = c->Version;
    if (c->Version >= kVersion3 && !program->OutputRemap) {
        SwvpAllocSwitch = 0;
        program->OutputRemap = static_cast<SWVP_REMAP_LIST*>(DrvAlloc(sizeof(SWVP_REMAP_LIST)));
        SwvpAllocSwitch = 1;
        if (!program->OutputRemap)
            throw std::bad_alloc();
        program->OutputRemap->First = nullptr;
        program->OutputRemap->Count = 0;
    }
    // 4. The input list, once per program.
    if (c->Info->InputCount == 0)
        SwvpRecordAllDeclarations(c, c->TokenCopy);
    // 5. The IR builder over the copy.
    void* room = SwvpAllocChecked(sizeof(SWVP_IR_BUILDER));
    c->Builder = new (room) SWVP_IR_BUILDER();
    std::memset(c->BlockScratch, 0, sizeof(c->BlockScratch));
    SwvpIrBuilderInit(c->Builder, c->TokenCopy, c->TokenCopyWords, c);
}

} // namespace

// Returns null only when the compiler object itself cannot be allocated. Failures during
// preparation arrive as exceptions, after the half-built object has been deleted.
SWVP_COMPILER* SwvpCreateCompiler(const uint32_t* tokens, uint32_t byteLength, SWVP_PROGRAM* program, uint32_t variant,
                                  SWVP_CODE_BUFFER* code) {
    void* room = DrvAlloc(sizeof(SWVP_COMPILER));
    if (!room)
        return nullptr;
    auto* c = new (room) SWVP_COMPILER();
    c->Code = code;
    c->Program = program;
    c->Variant = variant;
    try {
        Prepare(c, tokens, byteLength, program);
    } catch (...) {
        SwvpDeleteCompiler(c);
        throw;
    }
    return c;
}

uint32_t SwvpCompile(SWVP_COMPILER* compiler) {
    // An overflowed buffer cannot yield usable code, so no generator is created for it.
    if (!compiler->Code || SwvpIsOverflowed(compiler->Code))
        return SWVP_FAILURE;
    if (!SwvpCpuInfo.Sse2 && !SwvpCpuInfo.Sse)
        return SWVP_FAILURE;
    // The second argument is 1 with SSE2 and 0 when the processor offers only SSE.
    compiler->CodeGen = SwvpCreateCodeGen(compiler, SwvpCpuInfo.Sse2 ? 1 : 0);
    if (!compiler->CodeGen)
        return SWVP_FAILURE;
    uint32_t result = SWVP_FAILURE;
    // Caught here rather than in the caller so that the fixups and the code generator are still
    // released below.
    try {
        result = SwvpRunNodePasses(compiler->Builder) == 1 ? 1 : SWVP_FAILURE;
    } catch (const SWVP_REFUSAL&) {
        result = SWVP_FAILURE; // a limit of the code generator, found while emitting
    } catch (const std::bad_alloc&) {
        result = SWVP_FAILURE;
    }
    if (result == 1 && SwvpFinalizeCode(compiler->Code, SwvpCompilerOptions) != 1)
        result = SWVP_FAILURE;
    // Runs after success and failure alike, and after SwvpFinalizeCode has finished with the
    // buffer.
    SwvpReleaseFixups(compiler->Code);
    if (SwvpIsOverflowed(compiler->Code))
        result = SWVP_FAILURE; // the buffer overflowed during emission
    SwvpDeleteCodeGen(compiler->CodeGen);
    // Cleared so that SwvpDeleteCompiler does not delete the generator a second time.
    compiler->CodeGen = nullptr;
    return result;
}

uint32_t SwvpCompileTokens(const uint32_t* tokens, uint32_t byteLength, SWVP_PROGRAM* program, uint32_t variant,
                           SWVP_CODE_BUFFER* code) {
    // Stays null when creation throws, since SwvpCreateCompiler has then cleaned up already, and
    // SwvpDeleteCompiler accepts null. A failed compile does not undo what Prepare stored in the
    // program, such as its version token or remap list.
    SWVP_COMPILER* compiler = nullptr;
    uint32_t result = SWVP_FAILURE;
    try {
        compiler = SwvpCreateCompiler(tokens, byteLength, program, variant, code);
        if (compiler)
            result = SwvpCompile(compiler);
    } catch (const SWVP_REFUSAL&) {
        result = SWVP_FAILURE;
    } catch (const std::bad_alloc&) {
        result = SWVP_FAILURE;
    }
    SwvpDeleteCompiler(compiler);
    return result;
}
