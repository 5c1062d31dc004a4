// The flow tables of a vertex compile: label, loop and return-point entries, the IF table, and the fields of
// flow records that name table entries.
#include "UserModeDX/shader/vs_compiler.h"

// Hands out slots in a compile's flow and IF tables and packs 9-bit indices into two-word flow
// records. Slots are taken lowest first, and a full table gives VS_FLOW_NONE, which must be tested
// before indexing. The packed fields first name a table entry; the flow fix-up reads them back and
// overwrites them with final instruction positions.
uint32_t FindOrAddFlowEntry(VS_COMPILE_STATE* state, uint8_t kind, uint16_t key) {
    // Only labels share an entry by key; another kind takes a new slot even when its key repeats.
    if (kind == VS_FLOW_LABEL) {
        for (uint32_t k = 0; k < VS_FLOW_TABLE_ENTRIES; ++k) {
            const VS_FLOW_ENTRY& e = state->Flow[k];
            if (e.InUse != 0 && e.Kind == VS_FLOW_LABEL && e.Key == key)
                return k;
        }
    }
    for (uint32_t k = 0; k < VS_FLOW_TABLE_ENTRIES; ++k) {
        VS_FLOW_ENTRY& e = state->Flow[k];
        if (e.InUse != 0)
            continue;
        e = VS_FLOW_ENTRY{};
        e.Target = VS_FLOW_UNRESOLVED;
        e.Key = key;
        e.ConditionRegister = VS_FLOW_UNCONDITIONAL;
        e.ConditionSense = 1;
        e.InUse = 1;
        e.Kind = kind;
        return k;
    }
    return VS_FLOW_NONE;
}

uint32_t FindInnermostOpenLoop(const VS_COMPILE_STATE* state) {
    // Slots fill upwards, so the highest loop still unresolved is the latest opened, provided no
    // slot was freed meanwhile.
    for (uint32_t k = VS_FLOW_TABLE_ENTRIES; k-- > 0;) {
        const VS_FLOW_ENTRY& e = state->Flow[k];
        if (e.InUse != 0 && e.Kind == VS_FLOW_LOOP && e.Target == VS_FLOW_UNRESOLVED)
            return k;
    }
    return VS_FLOW_NONE;
}

uint32_t AddIfTableEntry(VS_COMPILE_STATE* state, uint16_t boolRegister, uint8_t sense) {
    for (uint32_t k = 0; k < VS_IF_TABLE_ENTRIES; ++k) {
        VS_IF_ENTRY& e = state->IfTable[k];
        if (e.InUse != 0)
            continue;
        e = VS_IF_ENTRY{};
        e.BoolRegister = boolRegister;
        e.ConditionSense = sense;
        e.InUse = 1;
        return k;
    }
    return VS_FLOW_NONE;
}

void SetFlowSecondIndex(NATIVE_VS_INSTR* record, uint32_t index) {
    // Index 341 splits into 21 in the top six bits here and 5 in the second word's low three.
    record->Word[0] = (record->Word[0] & 0x03FFFFFFu) | (index & 0x3F) << 26;
    record->Word[1] = (record->Word[1] & ~7u) | ((index >> 6) & 7);
}

uint32_t GetFlowSecondIndex(const NATIVE_VS_INSTR* record) {
    return record->Word[0] >> 26 | (record->Word[1] & 7) << 6;
}

void SetLoopEntryIndex(NATIVE_VS_INSTR* record, uint32_t index) {
    // Index 300 leaves 44 here and 1 in the second word's bit 0; the integer register above that
    // bit survives.
    record->Word[0] = (record->Word[0] & 0x00FFFFFFu) | (index & 0xFF) << 24;
    record->Word[1] = (record->Word[1] & ~1u) | ((index >> 8) & 1);
}

uint32_t GetLoopEntryIndex(const NATIVE_VS_INSTR* record) {
    return record->Word[0] >> 24 | (record->Word[1] & 1) << 8;
}
