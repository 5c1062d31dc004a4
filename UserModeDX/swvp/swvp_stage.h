// What the fetch and output stage generators share: the cache of generated versions (newest first, never
// evicted), the allocation of their records on the private heap, and small emitters of the instruction forms
// both stages use.
#pragma once

#include <cstdint>
#include <cstring>

#include "UserModeDX/base/alloc_services.h"
#include "UserModeDX/swvp/swvp.h"
#include "UserModeDX/swvp/swvp_code_buffer.h"

// Values of a cache's cursor index and last-used index that mean "none".
inline constexpr uint32_t SWVP_STAGE_NO_CURSOR = 0x7FFFFFFF;
inline constexpr uint32_t SWVP_STAGE_NONE_USED = 0x0FFFFFFF;

// One cached version: its key, then the entry's own copy of the code.
template <typename Key> struct SWVP_STAGE_ENTRY {
    Key key;
    uint8_t* code;
    uint32_t size;
    SWVP_STAGE_ENTRY* next;
};

template <typename Key> struct SWVP_STAGE_CACHE {
    SWVP_STAGE_ENTRY<Key>* first = nullptr;
    uint32_t count = 0;
    uint32_t cursorIndex = SWVP_STAGE_NO_CURSOR;
    uint32_t lastUsed = SWVP_STAGE_NONE_USED;
    uint32_t generated = 0;
};

// The stages' records live on the private heap whatever the allocation switch says at the moment, so a
// block is always freed on the heap it came from.
class SwvpStageHeap {
public:
    SwvpStageHeap() : saved_(SwvpAllocSwitch) { SwvpAllocSwitch = 0; }
    ~SwvpStageHeap() { SwvpAllocSwitch = saved_; }
    SwvpStageHeap(const SwvpStageHeap&) = delete;
    SwvpStageHeap& operator=(const SwvpStageHeap&) = delete;

private:
    uint32_t saved_;
};

// The entry equal to the key (the last-used one first, then every entry from the newest), made the last-used
// entry; null when none is.
template <typename Key, typename Equal>
SWVP_STAGE_ENTRY<Key>* SwvpStageLookUp(SWVP_STAGE_CACHE<Key>* cache, const Key& key, Equal equal) {
    if (cache->lastUsed == SWVP_STAGE_NONE_USED)
        return nullptr;
    uint32_t index = 0;
    SWVP_STAGE_ENTRY<Key>* last = cache->first;
    for (; last && index < cache->lastUsed; last = last->next)
        ++index;
    if (last && equal(last->key, key))
        return last;
    index = 0;
    for (SWVP_STAGE_ENTRY<Key>* e = cache->first; e; e = e->next, ++index) {
        if (equal(e->key, key)) {
            cache->lastUsed = index;
            cache->cursorIndex = index;
            return e;
        }
    }
    return nullptr;
}

// Generation through `generate` (which emits one version into the code buffer), then finalisation and a
// copy into a new entry at the head of the cache. Null when the buffer overflowed or memory ran out; the
// code buffer is left empty and without overflow for the next attempt either way.
template <typename Key, typename Generate>
SWVP_STAGE_ENTRY<Key>* SwvpStageGenerate(SWVP_STAGE_CACHE<Key>* cache, SWVP_CODE_BUFFER* code, const Key& key,
                                         Generate generate) {
    SwvpStageHeap heap;
    SwvpResetOverflow(code);
    SwvpDeleteBytes(code, 0, SwvpCodeSize(code));
    code->finalised = 0;
    generate();
    SWVP_STAGE_ENTRY<Key>* entry = nullptr;
    if (!SwvpIsOverflowed(code) && SwvpFinalizeCode(code, SwvpCompilerOptions) == 1) {
        const uint32_t size = SwvpCodeSize(code);
        auto* copy = static_cast<uint8_t*>(DrvAlloc(size ? size : 1));
        entry = copy ? static_cast<SWVP_STAGE_ENTRY<Key>*>(DrvAlloc(sizeof(SWVP_STAGE_ENTRY<Key>))) : nullptr;
        if (entry) {
            std::memcpy(copy, SwvpCodePointer(code), size);
            std::memcpy(&entry->key, &key, sizeof(Key));
            entry->code = copy;
            entry->size = size;
            entry->next = cache->first;
            cache->first = entry;
            ++cache->count;
            cache->lastUsed = 0;
            cache->cursorIndex = 0;
            ++cache->generated;
        } else if (copy) {
            DrvFree(copy);
        }
    }
    SwvpReleaseFixups(code);
    SwvpResetOverflow(code);
    SwvpDeleteBytes(code, 0, SwvpCodeSize(code));
    code->finalised = 0;
    return entry;
}

template <typename Key> void SwvpStageFreeCache(SWVP_STAGE_CACHE<Key>* cache) {
    SwvpStageHeap heap;
    for (SWVP_STAGE_ENTRY<Key>* e = cache->first; e;) {
        SWVP_STAGE_ENTRY<Key>* next = e->next;
        DrvFree(e->code);
        DrvFree(e);
        e = next;
    }
    *cache = SWVP_STAGE_CACHE<Key>{};
}

// ---- instruction forms of the stages (32-bit x86; `base` is a general register)
namespace swvp_stage {

inline void Mov32Load(SWVP_CODE_BUFFER* b, uint8_t reg, uint8_t base, int32_t disp) {
    SwvpEmitModRmMem(b, SWVP_PREFIX_NONE, 0x8B, reg, base, disp);
}
inline void Mov32Store(SWVP_CODE_BUFFER* b, uint8_t base, int32_t disp, uint8_t reg) {
    SwvpEmitModRmMem(b, SWVP_PREFIX_NONE, 0x89, reg, base, disp);
}
// MOV dword [base + disp], imm32
inline void Mov32StoreImm(SWVP_CODE_BUFFER* b, uint8_t base, int32_t disp, uint32_t imm) {
    SwvpEmitModRmMem(b, SWVP_PREFIX_NONE, 0xC7, 0, base, disp);
    SwvpEmitDword(b, imm);
}
// ALU group 81 /op on a register with imm32 (op 0 ADD, 1 OR, 4 AND, 5 SUB, 7 CMP).
inline void AluRegImm(SWVP_CODE_BUFFER* b, uint8_t op, uint8_t reg, uint32_t imm) {
    SwvpEmitOpModRmImm32(b, 0x81, SwvpMakeModRm(3, op, reg), imm);
}
// ALU group 81 /op on memory with imm32.
inline void AluMemImm(SWVP_CODE_BUFFER* b, uint8_t op, uint8_t base, int32_t disp, uint32_t imm) {
    SwvpEmitModRmMem(b, SWVP_PREFIX_NONE, 0x81, op, base, disp);
    SwvpEmitDword(b, imm);
}
// Register-register ALU (op byte: 01 ADD, 09 OR, 21 AND, 31 XOR, 85 TEST, 89 MOV): rm op= reg.
inline void AluRegReg(SWVP_CODE_BUFFER* b, uint8_t op, uint8_t rm, uint8_t reg) {
    SwvpEmitRegReg(b, SWVP_PREFIX_NONE, op, reg, rm);
}
// Shift group C1 /op by imm8 (4 SHL, 5 SHR, 7 SAR).
inline void Shift(SWVP_CODE_BUFFER* b, uint8_t op, uint8_t reg, uint8_t count) {
    if (count)
        SwvpEmitOpModRmImm8(b, SWVP_PREFIX_NONE, 0xC1, SwvpMakeModRm(3, op, reg), count);
}
// An SSE scalar instruction F3 0F op with a memory operand.
inline void SseScalarMem(SWVP_CODE_BUFFER* b, uint8_t op, uint8_t xmm, uint8_t base, int32_t disp) {
    SwvpEmitByteChecked(b, 0xF3);
    SwvpEmitModRmMem(b, SWVP_PREFIX_0F, op, xmm, base, disp);
}
// An SSE scalar instruction F3 0F op with an absolute memory operand.
inline void SseScalarAbs(SWVP_CODE_BUFFER* b, uint8_t op, uint8_t xmm, const void* address) {
    SwvpEmitByteChecked(b, 0xF3);
    SwvpEmitAbs(b, op, xmm, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address)));
}
// CVTSI2SS xmm, r32
inline void IntToFloat(SWVP_CODE_BUFFER* b, uint8_t xmm, uint8_t reg) {
    SwvpEmitByteChecked(b, 0xF3);
    SwvpEmitRegReg(b, SWVP_PREFIX_0F, 0x2A, xmm, reg);
}
inline void Ret(SWVP_CODE_BUFFER* b) {
    SwvpEmitByteChecked(b, 0xC3);
}

} // namespace swvp_stage
