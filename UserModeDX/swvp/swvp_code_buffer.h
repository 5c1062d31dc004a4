// The machine-code encoder of the software vertex processor: a growable byte buffer with labels and
// recorded jump fix-ups, one helper per instruction form with a fixed byte pattern, a stack-frame patch
// record, and a finalisation step that resolves fix-ups and shortens jumps.
//
// Positions in labels, fix-ups and the frame record are byte offsets from the buffer start, so growth
// (which moves the buffer) keeps them valid. All emitted code is 32-bit x86.
#pragma once

#include <cstdint>

// x86 register numbers (general, XMM and MMX registers share them).
inline constexpr uint8_t SWVP_EAX = 0;
inline constexpr uint8_t SWVP_ECX = 1;
inline constexpr uint8_t SWVP_EDX = 2;
inline constexpr uint8_t SWVP_EBX = 3;
inline constexpr uint8_t SWVP_ESP = 4;
inline constexpr uint8_t SWVP_EBP = 5;
inline constexpr uint8_t SWVP_ESI = 6;
inline constexpr uint8_t SWVP_EDI = 7;
// SIB index value that means "no index".
inline constexpr uint8_t SWVP_NO_INDEX = 4;

// Prefix choice of the helpers whose escape bytes are optional.
inline constexpr uint32_t SWVP_PREFIX_NONE = 0; // op
inline constexpr uint32_t SWVP_PREFIX_0F = 1;   // 0F op
inline constexpr uint32_t SWVP_PREFIX_660F = 2; // 66 0F op

// Jump types of a fix-up.
inline constexpr uint32_t SWVP_JUMP_UNCONDITIONAL = 0; // E9 rel32
inline constexpr uint32_t SWVP_JUMP_CONDITIONAL = 1;   // 0F 8x rel32
inline constexpr uint32_t SWVP_JUMP_CALL = 2;          // E8 rel32, or MOV EAX, imm32 / CALL EAX

inline constexpr uint32_t SWVP_CODE_INITIAL_CAPACITY = 8192;
inline constexpr uint32_t SWVP_CODE_GROWTH_STEP = 4096;
// The option bit of SwvpCompilerOptions that enables jump shortening.
inline constexpr uint32_t SWVP_OPTION_SHORTEN_JUMPS = 0x00400000;
// A position that is not set.
inline constexpr uint32_t SWVP_NO_POSITION = 0xFFFFFFFF;

struct SWVP_LABEL_NODE {
    uint32_t id;
    uint32_t position;
    SWVP_LABEL_NODE* next;
};

struct SWVP_FIXUP_NODE {
    uint32_t field;     // position of the displacement or immediate field
    uintptr_t target;   // label id (relative) or the value to write (absolute)
    uint32_t relative;  // 1 for a label reference
    uint32_t type;      // SWVP_JUMP_*
    uint32_t start;     // position of the instruction's first byte
    uint32_t shortened; // 1 once rewritten to its 8-bit form
    SWVP_FIXUP_NODE* next;
};

struct SWVP_FRAME_RECORD {
    uint32_t size;         // bytes of spill area, set by SwvpSetFrameSize
    uint32_t immediate;    // position of the SUB's imm32
    uint32_t reserveBegin; // the frame-reserving SUB ESP, imm32
    uint32_t reserveEnd;
    uint32_t releaseBegin; // the frame-releasing ADD ESP, imm32
    uint32_t releaseEnd;
    uint32_t baseRegister; // where the aligned frame saved ESP
    int32_t displacement;
};

// One buffer per compiler and per stage generator.
struct SWVP_CODE_BUFFER {
    SWVP_CODE_BUFFER();
    virtual ~SWVP_CODE_BUFFER();
    SWVP_CODE_BUFFER(const SWVP_CODE_BUFFER&) = delete;
    SWVP_CODE_BUFFER& operator=(const SWVP_CODE_BUFFER&) = delete;

    const uint32_t* tokens = nullptr; // the compiler's token copy, kept for reference
    uint32_t tokenBytes = 0;
    uint32_t capacity = 0;
    uint8_t* start = nullptr;
    uint8_t* cursor = nullptr;
    uint32_t labelCounter = 0;
    uint32_t finalised = 0;
    uint32_t overflow = 0;
    SWVP_FRAME_RECORD frame{};
    SWVP_LABEL_NODE* labels = nullptr;
    SWVP_LABEL_NODE* lastLabel = nullptr; // cursor cache: the last node and its index
    uint32_t lastLabelIndex = 0;
    SWVP_FIXUP_NODE* fixups = nullptr;
    SWVP_FIXUP_NODE* lastFixup = nullptr;
    uint32_t lastFixupIndex = 0;
    // Bounds that spare the duplicate searches of a placement: every listed fix-up's field is below
    // fixupFieldBound and every listed label's id below labelIdBound (fields only ever move down).
    uint64_t fixupFieldBound = 0;
    uint64_t labelIdBound = 0;
    alignas(16) uint8_t fallback[SWVP_CODE_INITIAL_CAPACITY];
};

// ---- buffer management
uint32_t SwvpCodeSize(const SWVP_CODE_BUFFER* buffer);
// The code once finalised, else null.
const uint8_t* SwvpCodePointer(const SWVP_CODE_BUFFER* buffer);
void SwvpEnsureRoom32(SWVP_CODE_BUFFER* buffer);
void SwvpEnsureRoom(SWVP_CODE_BUFFER* buffer, uint32_t bytes);
void SwvpGrowCode(SWVP_CODE_BUFFER* buffer, uint32_t extra);
void SwvpResetOverflow(SWVP_CODE_BUFFER* buffer);
uint32_t SwvpIsOverflowed(const SWVP_CODE_BUFFER* buffer);

// ---- labels and fix-ups
uint32_t SwvpNewLabel(SWVP_CODE_BUFFER* buffer);
void SwvpPlaceLabel(SWVP_CODE_BUFFER* buffer, uint32_t id);
// opcode E9 (the only unconditional form the generators use)
void SwvpEmitJmpLabel(SWVP_CODE_BUFFER* buffer, uint8_t opcode, uint32_t label);
// opcode16 0x0F80..0x0F8F, emitted high byte first
void SwvpEmitJccLabel(SWVP_CODE_BUFFER* buffer, uint16_t opcode16, uint32_t label);
void SwvpEmitCallLabel(SWVP_CODE_BUFFER* buffer, uint32_t label);
void SwvpEmitCallAbs(SWVP_CODE_BUFFER* buffer, const void* function);
// Resolves every fix-up and marks the buffer finalised. Returns 1; 0 (not finalised) when the buffer
// overflowed or a fix-up names a label that was never placed.
uint32_t SwvpFinalizeCode(SWVP_CODE_BUFFER* buffer, uint32_t options);
void SwvpReleaseFixups(SWVP_CODE_BUFFER* buffer);
// Removes the bytes [from, to) and moves every later position back.
void SwvpDeleteBytes(SWVP_CODE_BUFFER* buffer, uint32_t from, uint32_t to);

// ---- stack-frame patch points
void SwvpBeginAlignedFrame(SWVP_CODE_BUFFER* buffer, int32_t displacement, uint8_t baseRegister);
void SwvpEndAlignedFrame(SWVP_CODE_BUFFER* buffer);
void SwvpBeginFrame(SWVP_CODE_BUFFER* buffer);
void SwvpEndFrame(SWVP_CODE_BUFFER* buffer);
void SwvpSetFrameSize(SWVP_CODE_BUFFER* buffer, uint32_t bytes);

// ---- instruction helpers
constexpr uint8_t SwvpMakeModRm(uint32_t mode, uint32_t reg, uint32_t rm) {
    return static_cast<uint8_t>(((mode & 3) << 6) | ((reg & 7) << 3) | (rm & 7));
}

void SwvpEmitByte(SWVP_CODE_BUFFER* buffer, uint8_t value); // no room check
void SwvpEmitByteChecked(SWVP_CODE_BUFFER* buffer, uint8_t value);
void SwvpEmitWord(SWVP_CODE_BUFFER* buffer, uint16_t value);
void SwvpEmitWordUnchecked(SWVP_CODE_BUFFER* buffer, uint16_t value);
void SwvpEmitDword(SWVP_CODE_BUFFER* buffer, uint32_t value);
void SwvpEmitDwordUnchecked(SWVP_CODE_BUFFER* buffer, uint32_t value);
void SwvpEmitPointer(SWVP_CODE_BUFFER* buffer, const void* pointer); // low 32 bits of the address
void SwvpEmitBytes(SWVP_CODE_BUFFER* buffer, const uint8_t* bytes, uint32_t length);
void SwvpEmitPush(SWVP_CODE_BUFFER* buffer, uint8_t reg);
void SwvpEmitPop(SWVP_CODE_BUFFER* buffer, uint8_t reg);
void SwvpEmitMovImm32(SWVP_CODE_BUFFER* buffer, uint8_t reg, uint32_t value);
void SwvpEmitRegReg(SWVP_CODE_BUFFER* buffer, uint32_t prefix, uint8_t op, uint8_t reg, uint8_t rm);
void SwvpEmitRegReg660F(SWVP_CODE_BUFFER* buffer, uint8_t op, uint8_t reg, uint8_t rm);
void SwvpEmitRegRegImm8(SWVP_CODE_BUFFER* buffer, uint32_t prefix, uint8_t op, uint8_t reg, uint8_t rm, uint8_t imm);
void SwvpEmitModRmMem(SWVP_CODE_BUFFER* buffer, uint32_t prefix, uint8_t op, uint8_t reg, uint8_t base,
                      int32_t displacement);
void SwvpEmitModRmMemImm8(SWVP_CODE_BUFFER* buffer, uint8_t op, uint8_t reg, uint8_t base, int32_t displacement,
                          uint8_t imm);
void SwvpEmitModRmSib(SWVP_CODE_BUFFER* buffer, uint32_t prefix, uint8_t op, uint8_t reg, uint8_t base, uint8_t index,
                      int32_t displacement);
void SwvpEmitAbs(SWVP_CODE_BUFFER* buffer, uint8_t op, uint8_t reg, uint32_t address, uint32_t withImm8 = 0,
                 uint8_t imm = 0);
void SwvpEmitAbs660F(SWVP_CODE_BUFFER* buffer, uint8_t op, uint8_t reg, uint32_t address);
void SwvpEmitAbsNoEscape(SWVP_CODE_BUFFER* buffer, uint8_t op, uint8_t reg, uint32_t address);
void SwvpEmitOpModRmDisp32(SWVP_CODE_BUFFER* buffer, uint8_t op, uint32_t mode, uint8_t reg, uint8_t rm,
                           int32_t displacement);
void SwvpEmitOpByte(SWVP_CODE_BUFFER* buffer, uint8_t op, uint8_t imm);
void SwvpEmitOpImm32(SWVP_CODE_BUFFER* buffer, uint8_t op, uint32_t imm);
void SwvpEmitOp16Imm32(SWVP_CODE_BUFFER* buffer, uint16_t op16, uint32_t imm);
void SwvpEmitOpModRmImm32(SWVP_CODE_BUFFER* buffer, uint8_t op, uint8_t modrm, uint32_t imm);
void SwvpEmitOpModRmImm8(SWVP_CODE_BUFFER* buffer, uint32_t prefix, uint8_t op, uint8_t modrm, uint8_t imm);
