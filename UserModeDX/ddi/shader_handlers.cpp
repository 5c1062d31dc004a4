// The shader, vertex-declaration and shader-constant handlers of a device. They record into the state block
// while one records, map the runtime's handles to the ids under which shaders are kept, share identical
// shaders between handles (aliasing: one compile for code that several handles name), store constants in the
// 3D context with their dirty marks, and call the shader layer of the hardware context. At teardown
// DestroyDeviceShaders releases everything the device created.
#include <algorithm>
#include <cstring>

#include "UserModeDX/ddi/device_handlers.h"
#include "UserModeDX/ddi/handle_table.h"
#include "UserModeDX/ddi/shader_ranges.h"
#include "UserModeDX/ddi/state_marking.h"
#include "UserModeDX/ddi/umd_device.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/shader_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/swgeom/clip_cull_services.h"

namespace {

// Tables of a kind's alias set.
inline constexpr uint32_t kHandleTable = 0, kCodeTable = 1, kObjectTable = 2;
// InterfaceVersion is compared with this at teardown. On such a device declarations and vertex
// functions are separate kinds with separate alias tables; on other versions the vertex alias set
// alone stands for both.
inline constexpr uint32_t kDirect3D9Interface = 5; // interface version index of Direct3D 9

// Change bits of a state block's flag word set by these handlers.
inline constexpr uint32_t kBlockLegacyShader = 0x4;
// Float constants have no bit in this group: RecordFloatConstants keeps a register list and a
// count in the block, while integer and boolean constants have a mask plus one of these bits.
inline constexpr uint32_t kBlockVsBool = 0x80;
inline constexpr uint32_t kBlockVsInt = 0x100;
inline constexpr uint32_t kBlockPixelShader = 0x400;
inline constexpr uint32_t kBlockDecl = 0x1000;
inline constexpr uint32_t kBlockVertexShader = 0x2000;
inline constexpr uint32_t kBlockPsBool = 0x4000;
inline constexpr uint32_t kBlockPsInt = 0x8000;

// As a signed HRESULT this is negative, so FAILED() holds for it, yet it differs from the E_FAIL
// and E_OUTOFMEMORY that LayerResult gives for a failed compile.
inline constexpr HRESULT kCreateRefused = static_cast<HRESULT>(-1);
inline constexpr uint32_t kDeclElementBytes = sizeof(D3DDDIVERTEXELEMENT);

// Runtime handles are small integers carried in a pointer type. The cast goes through uintptr_t
// and keeps the low 32 bits, which is the width of the keys in the handle tables.
uint32_t ShaderHandlersHandleValue(D3DDDI_HANDLE handle) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle));
}

// Null when the device has no hardware context or no 3D context is current. Callers must test the
// result; the setters then skip the context's copy and its dirty marks.
CONTEXT_3D* ShaderHandlersContext3DOf(const LH_DEVICE* device) {
    return device && device->Hal ? device->Hal->Current3D : nullptr;
}

// Any kind other than vertex or pixel selects the declaration set, so an out-of-range kind is not
// caught here. AliasShaderCreate, AliasShaderRelease and DestroyShaderAliasTables check the kind
// before they get this far.
LH_SHADER_ALIAS_TABLES& AliasSet(LH_DEVICE* device, uint32_t kind) {
    return kind == SHADER_ALIAS_VERTEX  ? device->VertexShaderAlias
           : kind == SHADER_ALIAS_PIXEL ? device->PixelShaderAlias
                                        : device->DeclAlias;
}

// Kind indexes both arrays, so it must be one of the three alias kinds. A nonzero setting turns
// sharing on; without a settings array, vertex and pixel shaders are shared and declarations are
// not. The setting is read again on each call, whereas the delete and set handlers go by whether a
// handle table exists.
bool AliasingOn(const LH_DEVICE* device, uint32_t kind) {
    static constexpr uint32_t kSetting[3] = {DS_VKTDW_VShaderAlias, DS_VKTDW_PShaderAlias, DS_VKTDW_DeclShaderAlias};
    static constexpr uint32_t kDefault[3] = {1, 1, 0};
    const uint32_t* settings = device->Hal ? device->Hal->Settings : nullptr;
    return (settings ? settings[kSetting[kind]] : kDefault[kind]) != 0;
}

HANDLE_HASH_TABLE* Table(LH_DEVICE* device, uint32_t kind, uint32_t which) {
    return AliasSet(device, kind).Tables[which];
}

// One table is enough to count, because creation makes the three one after another and can stop
// partway. Teardown uses this to choose between walking the alias tables and walking plain handle
// ranges.
bool HasTables(LH_DEVICE* device, uint32_t kind) {
    const LH_SHADER_ALIAS_TABLES& set = AliasSet(device, kind);
    return set.Tables[kHandleTable] || set.Tables[kCodeTable] || set.Tables[kObjectTable];
}

// The kind's table, created on first use.
HANDLE_HASH_TABLE* EnsureTable(LH_DEVICE* device, uint32_t kind, uint32_t which, uint32_t entrySize) {
    // A reference to the slot in the device's set, so a table created here is found again by later
    // calls.
    HANDLE_HASH_TABLE*& table = AliasSet(device, kind).Tables[which];
    if (!table)
        HandleTableCreate(device->Hal, &table, HANDLE_TABLE_BUCKETS, entrySize);
    return table;
}

// The id a mapped handle names; false for a handle the kind's handle table does not hold.
bool MapHandle(LH_DEVICE* device, uint32_t kind, uint32_t handle, uint32_t* id) {
    // The final 0 asks for a plain lookup; AliasShaderCreate passes 1 where a missing entry is to
    // be added.
    auto* entry = reinterpret_cast<SHADER_ALIAS_HANDLE_ENTRY*>(
        HandleTableLookup(device->Hal, Table(device, kind, kHandleTable), handle, 0));
    // On failure *id keeps its old value. Callers pass the address of the variable that also holds
    // the handle, so they must leave on false and not go on with an unmapped number.
    if (!entry || !entry->InUse)
        return false;
    *id = entry->Id;
    return true;
}

// The object owns its code copy, so the copy goes first, while the pointer to it can still be
// read. Null is accepted, which lets teardown pass an entry that never received an object.
void FreeObject(SHADER_ALIAS_OBJECT* object) {
    if (!object)
        return;
    if (object->Code)
        FreeTagged(object->Code);
    FreeTagged(object);
}

// Unlinks and frees the code entry of this size and id.
void RemoveCodeEntry(LH_DEVICE* device, HANDLE_HASH_TABLE* table, uint32_t size, uint32_t id) {
    if (!table)
        return;
    // The bucket is chosen by code size, masked with bucketCount - 1, which works only for a
    // power-of-two bucket count. With 256 buckets, for example, sizes 40 and 296 both land in
    // bucket 40, so the loop must still compare the size itself.
    HANDLE_HASH_ENTRY** link = &table->buckets[size & (table->bucketCount - 1)];
    // Walking with a pointer to the link, not to the entry, lets the head of a bucket and an entry
    // in mid-chain be unlinked by the same assignment.
    for (; *link; link = &(*link)->next) {
        auto* entry = reinterpret_cast<SHADER_ALIAS_CODE_ENTRY*>(*link);
        if (entry->Size != size || entry->Id != id)
            continue;
        *link = (*link)->next;
        // The link was moved past the entry first; freeing before that would mean reading next
        // from released memory. The loop then returns, since the entry it stood on is gone.
        CtxFreeTagged(device->Hal, entry);
        --table->entryCount;
        return;
    }
}

// Folds the layer's result codes into three HRESULTs: success, out of memory, and E_FAIL for
// everything else.
HRESULT LayerResult(uint32_t result) {
    if (result == HAL_OK)
        return S_OK;
    return result == HAL_NO_MEMORY ? E_OUTOFMEMORY : E_FAIL;
}

// ---- the bytes of a token stream up to its end token

// Instruction tokens of a token stream: the comment opcode, DEF (whose four values are plain words in every
// version) and the end token.
inline constexpr uint32_t kCommentOpcode = 0xFFFE;
// DEF needs a case of its own in version 1: its values are raw floats whose top bit can be set or
// clear, so the bit 31 rule cannot find where it ends.
inline constexpr uint32_t kDefOpcode = 0x51;
inline constexpr uint32_t kDefOperandDwords = 5; // the destination and four values
inline constexpr uint32_t kEndToken = 0x0000FFFF;
inline constexpr uint32_t kFirstLengthVersion = 2; // from version 2 every instruction token holds its length

// The bytes of the stream from its version token to its end token included, when the end token lies within
// `size` bytes; `size` itself when it does not (the caller's bytes are all there is to read). Comments are skipped by
// their length, instructions of version 2 and up by theirs; in version 1 every parameter token has bit 31 set, so an
// instruction ends at the next token without it (DEF excepted, whose values are plain words).
uint32_t TokenStreamBytes(const uint32_t* code, uint32_t size) {
    // A trailing partial dword is never read, but the fallback returns still give back the size as
    // it came in, not rounded down.
    const uint32_t dwords = size / 4;
    if (code == nullptr || dwords < 2)
        return size;
    const uint32_t major = D3DSHADER_VERSION_MAJOR(code[0]);
    uint32_t at = 1;
    while (at < dwords) {
        const uint32_t token = code[at];
        // Tested only at instruction positions, so a comment or DEF value that happens to equal
        // the end token does not cut the stream short.
        if (token == kEndToken)
            return (at + 1) * 4;
        const uint32_t opcode = token & D3DSI_OPCODE_MASK;
        if (opcode == kCommentOpcode) {
            // The length field counts the dwords after the comment token, hence the extra 1: a
            // length of 3 moves on by 4. A length that runs past the buffer only ends the loop,
            // because the index is checked before the next read.
            at += 1 + ((token & D3DSHADER_COMMENTSIZE_MASK) >> D3DSHADER_COMMENTSIZE_SHIFT);
        } else if (major >= kFirstLengthVersion) {
            at += 1 + ((token & D3DSI_INSTLENGTH_MASK) >> D3DSI_INSTLENGTH_SHIFT);
        } else if (opcode == kDefOpcode) {
            at += 1 + kDefOperandDwords;
        } else {
            ++at;
            // The end token has bit 31 clear, so this inner loop stops on it and the outer loop
            // then recognises it. The bound comes first in the condition so that code[at] is not
            // read past the last dword.
            while (at < dwords && (code[at] & D3DSP_PARAMETER_TOKEN) != 0)
                ++at;
        }
    }
    return size;
}

// ---- shared creation: the id to compile under and the code to pass, or a result to answer at once
struct CREATE_PLAN {
    // When set, the handler returns `answer` straight away and the hardware layer is not called;
    // id and code are then empty.
    bool answerNow;
    HRESULT answer;
    uint32_t id;
    const void* code;
    // Tells the handler that this create holds the first reference to a new alias, which has to be
    // released again if the compile fails.
    bool aliased;
};

// Turns a create request into one of three outcomes. Without a handle table the handle is the id
// and the caller's code is compiled; with one, either the code is new and is compiled under the
// alias id, or the request is answered at once because the code is known or the alias could not be
// made.
CREATE_PLAN PlanCreate(LH_DEVICE* device, uint32_t kind, uint32_t handle, uint32_t size, const void* code) {
    CREATE_PLAN plan{false, S_OK, handle, code, false};
    SHADER_ALIAS_OBJECT_ENTRY* entry =
        AliasingOn(device, kind) ? AliasShaderCreate(device, handle, size, code, kind) : nullptr;
    // Tested after AliasShaderCreate, because that call is what creates the table on first use.
    // The test looks at the table and not at the setting: once a kind has a table, its delete and
    // set handlers map through it.
    if (!Table(device, kind, kHandleTable))
        return plan;
    // Reached for a handle that is already in use, a failed allocation, or a null code pointer
    // with a nonzero size. Compiling under the bare handle instead would leave a shader that the
    // set handler could not map.
    if (!entry)
        return {true, kCreateRefused, 0, nullptr, false};
    SHADER_ALIAS_OBJECT* object = entry->Object;
    // AliasShaderCreate has already counted this handle, so 1 means new code and 2 or more means
    // another handle brought the same code earlier.
    if (object->References > 1)
        return {true, S_OK, 0, nullptr, false}; // identical code is compiled already
    object->Size = size;
    object->Second = 0;
    plan.id = entry->Id;
    // The compile reads the alias's own copy of the code, the same bytes that later creates are
    // compared with.
    plan.code = object->Code;
    plan.aliased = true;
    return plan;
}

// A failed compile leaves no alias behind, so later identical code is compiled again.
void UndoAlias(LH_DEVICE* device, uint32_t kind, uint32_t handle) {
    // The failed create holds the only reference, so this release also removes the object, its
    // code copy and the code entry. The returned id is ignored because the layer has no shader
    // under it.
    AliasShaderRelease(device, handle, kind);
}

// The limit is one past the highest handle seen: handle 7 raises it to 8, and a later handle 3
// leaves it there. UINT32_MAX is excluded because adding 1 would wrap to 0.
void RaiseLimit(uint32_t& limit, uint32_t handle) {
    if (handle != UINT32_MAX && limit < handle + 1)
        limit = handle + 1;
}

// ---- constants

uint32_t LimitWord(const LH_DEVICE* device, HW_ENGINE_LIMIT word, uint32_t capacity) {
    const HAL_CONTEXT* hal = device->Hal;
    const uint32_t limit = hal && hal->EngineLimits ? hal->EngineLimits[word] : 0;
    return std::min(limit, capacity);
}

// Register + Count within the limit, compared wide so that a wrapped sum does not pass.
bool WithinLimit(const LH_SHADER_CONST_ARGS* arguments, uint32_t limit) {
    // Example: register 0xFFFFFFFF with count 2 gives 0x100000001 and is refused, whereas a 32-bit
    // sum would wrap to 1 and pass. The end is exclusive, so register 30 with count 2 passes a
    // limit of 32. Null data fails even for a count of 0.
    return arguments->Data && uint64_t{arguments->Register} + arguments->Count <= limit;
}

// Can be null while Recording is set. The handlers still return in that case, so a change made
// during recording does not reach the live state even when there is no block to hold it.
STATE_BLOCK* ShaderHandlersRecordingBlock(const LH_DEVICE* device) {
    return device->Recording ? device->CurrentStateBlock : nullptr;
}

// Appends {register, values} to a block's float list; a register already listed takes the new values, a new
// register beyond the list's capacity is dropped.
void RecordFloatConstants(float (*values)[4], uint16_t* indices, uint32_t* count, uint32_t capacity,
                          const LH_SHADER_CONST_ARGS* arguments) {
    const auto* data = static_cast<const float*>(arguments->Data);
    // The list is searched from the start for each register, and its order is that of first use.
    // Setting register 5, then 2, then 5 again leaves two entries, 5 with its newest values and 2.
    for (uint32_t k = 0; k < arguments->Count; ++k) {
        const uint32_t reg = arguments->Register + k;
        uint32_t at = 0;
        while (at < *count && indices[at] != reg)
            ++at;
        if (at == *count) {
            // Uses continue and not break, since later registers of the same call may already be
            // listed and must still take their new values.
            if (*count >= capacity)
                continue;
            indices[at] = static_cast<uint16_t>(reg);
            ++*count;
        }
        std::memcpy(values[at], data + 4 * k, sizeof values[at]);
    }
}

// Stores what changed of an integer file and lists each changed register once.
void StoreIntConstants(int32_t (*file)[4], CONTEXT3D_CONST_LIST& list, const LH_SHADER_CONST_ARGS* arguments) {
    // Each register takes four consecutive integers of the caller's data, so register Register + k
    // reads from element 4 * k.
    const auto* data = static_cast<const int32_t*>(arguments->Data);
    for (uint32_t k = 0; k < arguments->Count; ++k) {
        const uint32_t reg = arguments->Register + k;
        // Bytes equal to the stored ones leave no mark, so setting the same value again causes no
        // further work.
        if (std::memcmp(file[reg], data + 4 * k, sizeof file[reg]) == 0)
            continue;
        std::memcpy(file[reg], data + 4 * k, sizeof file[reg]);
        // The flag array keeps a register from entering the list twice, which bounds the count by
        // the number of registers. The flag, the list and the count have to be reset together by
        // whoever consumes them.
        if (!list.listed[reg]) {
            list.listed[reg] = 1;
            list.registers[list.count++] = static_cast<uint8_t>(reg);
        }
        // The shift is defined only for registers below 32; the callers' WithinLimit test bounds
        // the register before it gets here.
        list.dirtyMask |= 1u << reg;
    }
}

// The caller's data holds one 32-bit value per register, unlike the four of an integer constant.
void StoreBoolConstants(uint8_t* file, CONTEXT3D_CONST_LIST& list, const LH_SHADER_CONST_ARGS* arguments) {
    const auto* data = static_cast<const int32_t*>(arguments->Data);
    for (uint32_t k = 0; k < arguments->Count; ++k) {
        const uint32_t reg = arguments->Register + k;
        // Reduced to 0 or 1 before the comparison, so a change from 1 to another nonzero value
        // counts as no change.
        const uint8_t value = data[k] != 0 ? 1 : 0;
        if (file[reg] == value)
            continue;
        file[reg] = value;
        if (!list.listed[reg]) {
            list.listed[reg] = 1;
            list.registers[list.count++] = static_cast<uint8_t>(reg);
        }
        list.dirtyMask |= 1u << reg;
    }
}

// Recording compares nothing: a value equal to the current one is stored and marked too, because
// the block must set it again whatever the state is when it is applied. The mask shows which
// registers the block holds.
void RecordIntConstants(int32_t (*values)[4], uint32_t* mask, const LH_SHADER_CONST_ARGS* arguments) {
    const auto* data = static_cast<const int32_t*>(arguments->Data);
    for (uint32_t k = 0; k < arguments->Count; ++k) {
        const uint32_t reg = arguments->Register + k;
        std::memcpy(values[reg], data + 4 * k, sizeof values[reg]);
        *mask |= 1u << (reg & 31);
    }
}

// The block keeps the 32-bit value as given; StoreBoolConstants is the one that reduces it to 0 or
// 1.
void RecordBoolConstants(uint32_t* values, uint32_t* mask, const LH_SHADER_CONST_ARGS* arguments) {
    const auto* data = static_cast<const int32_t*>(arguments->Data);
    for (uint32_t k = 0; k < arguments->Count; ++k) {
        const uint32_t reg = arguments->Register + k;
        values[reg] = static_cast<uint32_t>(data[k]);
        *mask |= 1u << (reg & 31);
    }
}

// The constant record HalSetPixelShaderConst receives.
struct PIXEL_CONST_ARGS {
    uint32_t Register;
    uint32_t Count;
    const void* Data;
};

} // namespace

// ---- aliasing

SHADER_ALIAS_CODE_ENTRY* FindShaderCode(HAL_CONTEXT* hal, HANDLE_HASH_TABLE* table, uint32_t size, const void* code,
                                        uint32_t insert) {
    if (!table)
        return nullptr;
    // Entries are chained by code size alone, so only codes whose sizes share a bucket are ever
    // compared byte by byte. When the loop finds nothing, link is left on the null link at the end
    // of the chain, which is where a new entry is attached.
    HANDLE_HASH_ENTRY** link = &table->buckets[size & (table->bucketCount - 1)];
    for (; *link; link = &(*link)->next) {
        auto* entry = reinterpret_cast<SHADER_ALIAS_CODE_ENTRY*>(*link);
        if (entry->Size != size)
            continue;
        // Empty codes are all alike, and there are no bytes to compare, so the first entry of size
        // 0 is the match.
        if (size == 0)
            return entry;
        // Only the given size of both codes is compared.
        const SHADER_ALIAS_OBJECT* object = entry->Object;
        if (code && object && object->Code && std::memcmp(object->Code, code, size) == 0)
            return entry;
    }
    if (!insert)
        return nullptr;
    void* block = nullptr;
    if (CtxAllocTagged(hal, table->entrySize, TAG_GENERAL, &block) != HAL_OK || !block)
        return nullptr;
    // Clearing makes next null, which ends the chain, and InUse 0, by which AliasShaderCreate
    // tells a fresh entry from a match. Object is filled in by that caller too.
    std::memset(block, 0, table->entrySize);
    auto* entry = static_cast<SHADER_ALIAS_CODE_ENTRY*>(block);
    entry->Size = size;
    *link = reinterpret_cast<HANDLE_HASH_ENTRY*>(entry);
    ++table->entryCount;
    return entry;
}

// Ties three tables together: handle to id, code to id, and id to the counted object. On success
// the handle holds one reference, and AliasShaderRelease must be called once for it. On the
// failure paths below, the handle entry is removed again so that the handle can be used later.
SHADER_ALIAS_OBJECT_ENTRY* AliasShaderCreate(LH_DEVICE* device, uint32_t handle, uint32_t size, const void* code,
                                             uint32_t kind) {
    if (!device || kind > SHADER_ALIAS_DECL || (size && !code))
        return nullptr;
    HAL_CONTEXT* hal = device->Hal;
    HANDLE_HASH_TABLE* handles = EnsureTable(device, kind, kHandleTable, sizeof(SHADER_ALIAS_HANDLE_ENTRY));
    auto* handleEntry = reinterpret_cast<SHADER_ALIAS_HANDLE_ENTRY*>(HandleTableLookup(hal, handles, handle, 1));
    // A handle that is still in use is refused rather than remapped; otherwise the reference it
    // holds on its present object would never be given back.
    if (!handleEntry || handleEntry->InUse)
        return nullptr;
    handleEntry->InUse = 1;
    HANDLE_HASH_TABLE* codes = EnsureTable(device, kind, kCodeTable, sizeof(SHADER_ALIAS_CODE_ENTRY));
    HANDLE_HASH_TABLE* objects = EnsureTable(device, kind, kObjectTable, sizeof(SHADER_ALIAS_OBJECT_ENTRY));
    SHADER_ALIAS_CODE_ENTRY* codeEntry = FindShaderCode(hal, codes, size, code, 1);
    if (!codeEntry || !objects) {
        HandleTableRemove(hal, handles, handle);
        return nullptr;
    }
    // Set only at the end of a successful create, so it separates a match from an entry that
    // FindShaderCode has just added.
    if (codeEntry->InUse) {
        // Identical code exists: the handle shares its id.
        handleEntry->Id = codeEntry->Id;
        auto* objectEntry =
            reinterpret_cast<SHADER_ALIAS_OBJECT_ENTRY*>(HandleTableLookup(hal, objects, codeEntry->Id, 0));
        if (!objectEntry || !objectEntry->InUse || !objectEntry->Object) {
            HandleTableRemove(hal, handles, handle);
            return nullptr;
        }
        // The code entry stays as it is: one code entry and one object serve every handle that
        // shares the code, and only the reference count grows.
        objectEntry->Object->References++;
        return objectEntry;
    }
    // A new shader: choose its id.
    uint32_t& counter = device->AliasIdCounters[kind];
    if (kind == SHADER_ALIAS_DECL && (counter & 1) == 0)
        counter |= 1; // declaration ids stay odd
    // The handle itself becomes the id when it does not exceed the counter and no object has that
    // id. Otherwise the counter moves on and supplies one. With a pixel counter of 4, handle 3
    // keeps id 3 if that is free, while handle 9 gets id 5 and the counter becomes 5.
    uint32_t id = handle;
    if (counter < handle || HandleTableLookup(hal, objects, handle, 0)) {
        // Declarations step by 2 from an odd counter, so the parity holds: 1 leads to 3, then 5.
        // DestroyDeviceShaders likewise visits only odd declaration handles.
        id = counter + (kind == SHADER_ALIAS_DECL ? 2 : 1);
        counter = id;
    }
    auto* objectEntry = reinterpret_cast<SHADER_ALIAS_OBJECT_ENTRY*>(HandleTableLookup(hal, objects, id, 1));
    void* objectBlock = nullptr;
    void* codeCopy = nullptr;
    // The conditions run in order and stop at the first failure, so the cleanup below can judge by
    // the two block pointers and objectEntry what has to be undone. Code of size 0 needs no copy
    // and leaves Code null.
    const bool made = objectEntry && !objectEntry->InUse &&
                      AllocTagged(sizeof(SHADER_ALIAS_OBJECT), TAG_GENERAL, &objectBlock) == HAL_OK && objectBlock &&
                      (size == 0 || (AllocTagged(size, TAG_GENERAL, &codeCopy) == HAL_OK && codeCopy));
    if (!made) {
        if (objectBlock)
            FreeTagged(objectBlock);
        // An entry already in use belongs to another shader and must survive this failure; only
        // the one added for this attempt is removed.
        if (objectEntry && !objectEntry->InUse)
            HandleTableRemove(hal, objects, id);
        // The new code entry still has id 0 from its clearing, so size and 0 find it. Left in
        // place, it would stay in the chain without an object.
        RemoveCodeEntry(device, codes, size, 0);
        HandleTableRemove(hal, handles, handle);
        return nullptr;
    }
    // Nothing can fail from here on, so the entries are marked as used only once both allocations
    // exist.
    codeEntry->InUse = 1;
    codeEntry->Id = id;
    handleEntry->Id = id;
    objectEntry->InUse = 1;
    auto* object = static_cast<SHADER_ALIAS_OBJECT*>(objectBlock);
    std::memset(object, 0, sizeof *object);
    object->Size = size;
    object->References = 1;
    if (size) {
        std::memcpy(codeCopy, code, size);
        object->Code = static_cast<uint8_t*>(codeCopy);
    }
    // Both entries point to the same object, but only the object table's side is used to free it;
    // the code entry borrows the pointer for comparisons.
    codeEntry->Object = object;
    objectEntry->Object = object;
    return objectEntry;
}

// Drops one handle's reference. The result tells the delete handlers what to do: an id when the
// last reference went and the layer's shader must be deleted, 0 while other handles still share
// it, and SHADER_ALIAS_NOT_FOUND for a handle that is not mapped.
uint32_t AliasShaderRelease(LH_DEVICE* device, uint32_t handle, uint32_t kind) {
    if (!device || kind > SHADER_ALIAS_DECL)
        return SHADER_ALIAS_NOT_FOUND;
    HAL_CONTEXT* hal = device->Hal;
    HANDLE_HASH_TABLE* handles = Table(device, kind, kHandleTable);
    HANDLE_HASH_TABLE* objects = Table(device, kind, kObjectTable);
    auto* handleEntry = reinterpret_cast<SHADER_ALIAS_HANDLE_ENTRY*>(HandleTableLookup(hal, handles, handle, 0));
    if (!handleEntry || !handleEntry->InUse)
        return SHADER_ALIAS_NOT_FOUND;
    // Copied out because the entry is removed before the function returns.
    const uint32_t id = handleEntry->Id;
    auto* objectEntry = reinterpret_cast<SHADER_ALIAS_OBJECT_ENTRY*>(HandleTableLookup(hal, objects, id, 0));
    if (!objectEntry || !objectEntry->Object)
        return SHADER_ALIAS_NOT_FOUND;
    SHADER_ALIAS_OBJECT* object = objectEntry->Object;
    uint32_t result = 0;
    if (--object->References == 0) {
        // Must come before FreeObject, as the code entry is located by object->Size and holds a
        // pointer to the object.
        RemoveCodeEntry(device, Table(device, kind, kCodeTable), object->Size, id);
        FreeObject(object);
        HandleTableRemove(hal, objects, id);
        result = id;
    }
    // The handle goes whether or not the object did, so the same handle value can be created anew
    // with other code.
    HandleTableRemove(hal, handles, handle);
    return result;
}

void DestroyShaderAliasTables(LH_DEVICE* device, uint32_t kind) {
    if (!device || kind > SHADER_ALIAS_DECL)
        return;
    HAL_CONTEXT* hal = device->Hal;
    LH_SHADER_ALIAS_TABLES& set = AliasSet(device, kind);
    // The handle and code tables hold only ids and borrowed pointers, so they can go first. The
    // objects are reached through the object table alone, which is kept until its entries have
    // been walked.
    HandleTableDestroy(hal, set.Tables[kHandleTable]);
    HandleTableDestroy(hal, set.Tables[kCodeTable]);
    set.Tables[kHandleTable] = nullptr;
    set.Tables[kCodeTable] = nullptr;
    HANDLE_HASH_TABLE* objects = set.Tables[kObjectTable];
    // The slot is cleared before the walk, so HasTables no longer reports this kind while its
    // shaders are being deleted.
    set.Tables[kObjectTable] = nullptr;
    if (!objects)
        return;
    for (uint32_t b = 0; b < objects->bucketCount; ++b) {
        // Each object is visited once however many handles shared it, so the layer gets one delete
        // per id. The entries themselves stay allocated until HandleTableDestroy after the loops,
        // which is why e->next can still be read after the body.
        for (HANDLE_HASH_ENTRY* e = objects->buckets[b]; e; e = e->next) {
            auto* entry = reinterpret_cast<SHADER_ALIAS_OBJECT_ENTRY*>(e);
            SHADER_ALIAS_OBJECT* object = entry->Object;
            const auto id = static_cast<int32_t>(entry->Id);
            SHADER_HANDLE_ARGS args{id, 0};
            if (kind == SHADER_ALIAS_PIXEL) {
                HalDeletePixelShader(hal, &args);
            } else if (kind == SHADER_ALIAS_DECL) {
                HalDeleteVertexShaderDecl(hal, &args);
            } else if (device->InterfaceVersion == kDirect3D9Interface) {
                HalDeleteVertexShaderFunc(hal, &args);
            } else {
                // Here the alias id stands for an odd declaration handle: id 3 gives 3 * 2 - 1 =
                // 5, the reverse of the (handle + 1) / 2 in SetVertexShaderLegacyHandler.
                SHADER_HANDLE_ARGS decl{id * 2 - 1, 0};
                HalDeleteVertexShaderDecl(hal, &decl);
                // Second is 0 as PlanCreate leaves it, so the function is deleted for any object
                // with code and skipped for one of size 0.
                if (object && object->Second < object->Size)
                    HalDeleteVertexShaderFunc(hal, &args);
            }
            FreeObject(object);
            entry->Object = nullptr;
        }
    }
    HandleTableDestroy(hal, objects);
}

// Deletes by alias table where a kind has one and by handle range where it has none. The ranges
// start at 1, since handle 0 stands for no shader, and end below the limits kept by RaiseLimit.
// Handles that were never created or are already deleted are passed to the layer as well.
uint32_t DestroyDeviceShaders(LH_DEVICE* device) {
    if (!device)
        return 0;
    HAL_CONTEXT* hal = device->Hal;
    auto deleteDecl = [&](uint32_t h) {
        SHADER_HANDLE_ARGS args{static_cast<int32_t>(h), 0};
        HalDeleteVertexShaderDecl(hal, &args);
    };
    auto deleteFunc = [&](uint32_t h) {
        SHADER_HANDLE_ARGS args{static_cast<int32_t>(h), 0};
        HalDeleteVertexShaderFunc(hal, &args);
    };
    // Only this interface walks declarations and vertex functions independently, so one kind may
    // be aliased while the other is not. In the other branches the vertex alias set decides for
    // both.
    if (device->InterfaceVersion == kDirect3D9Interface) {
        if (HasTables(device, SHADER_ALIAS_DECL))
            DestroyShaderAliasTables(device, SHADER_ALIAS_DECL);
        else
            for (uint32_t h = 1; h < device->DeclHandleLimit; h += 2)
                deleteDecl(h);
        if (HasTables(device, SHADER_ALIAS_VERTEX))
            DestroyShaderAliasTables(device, SHADER_ALIAS_VERTEX);
        else
            for (uint32_t h = 1; h < device->VertexShaderHandleLimit; ++h)
                deleteFunc(h);
    } else if (HasTables(device, SHADER_ALIAS_VERTEX)) {
        DestroyShaderAliasTables(device, SHADER_ALIAS_VERTEX);
    } else {
        // Steps of 2 from 1 visit the odd handles only; with a limit of 6 these are 1, 3 and 5.
        for (uint32_t h = 1; h < device->DeclHandleLimit; h += 2)
            deleteDecl(h);
        for (uint32_t h = 1; h < device->VertexShaderHandleLimit; h += 2)
            deleteFunc(h);
    }
    if (HasTables(device, SHADER_ALIAS_PIXEL)) {
        DestroyShaderAliasTables(device, SHADER_ALIAS_PIXEL);
    } else {
        for (uint32_t h = 1; h < device->PixelShaderHandleLimit; ++h) {
            SHADER_HANDLE_ARGS args{static_cast<int32_t>(h), 0};
            HalDeletePixelShader(hal, &args);
        }
    }
    // Tables of a kind a device of another interface never walks go as well, so that nothing is left.
    for (uint32_t kind = SHADER_ALIAS_VERTEX; kind <= SHADER_ALIAS_DECL; ++kind)
        if (HasTables(device, kind))
            DestroyShaderAliasTables(device, kind);
    if (device->LegacyShaderBitmap) {
        FreeTagged(device->LegacyShaderBitmap);
        // Pointer and word count are cleared together, so a second teardown finds nothing to free
        // and no reader sees a length without its bitmap.
        device->LegacyShaderBitmap = nullptr;
        device->LegacyShaderBitmapWords = 0;
    }
    return 0;
}

// ---- pixel shaders

HRESULT CreatePixelShaderHandler(LH_DEVICE* device, D3DDDIARG_CREATEPIXELSHADER* arguments, const uint32_t* code) {
    if (!device || !arguments)
        return E_INVALIDARG;
    const uint32_t handle = ShaderHandlersHandleValue(arguments->ShaderHandle);
    // Only the tokens up to the end token are read and kept: a size beyond them may lie past the caller's buffer.
    const uint32_t size = TokenStreamBytes(code, arguments->CodeSize);
    // Runs before the limit is raised or an alias made, so a rejected shader leaves no trace in
    // the device.
    if (const HRESULT ranges = CheckShaderRegisterRanges(code, size / 4, true, 0); ranges != S_OK)
        return ranges;
    // With aliasing on, teardown and delete find pixel shaders through the tables, so the handle
    // range matters only without it. The vertex handler differs: it raises its limit in both
    // cases.
    if (!AliasingOn(device, SHADER_ALIAS_PIXEL))
        RaiseLimit(device->PixelShaderHandleLimit, handle);
    const CREATE_PLAN plan = PlanCreate(device, SHADER_ALIAS_PIXEL, handle, size, code);
    if (plan.answerNow)
        return plan.answer;
    SHADER_CREATE_ARGS args{static_cast<int32_t>(plan.id), static_cast<const uint32_t*>(plan.code), nullptr, size, 0};
    const HRESULT result = LayerResult(HalCreatePixelShader(device->Hal, &args));
    // A plan without an alias has nothing to take back, and a create that joined existing code has
    // already returned above.
    if (result != S_OK && plan.aliased)
        UndoAlias(device, SHADER_ALIAS_PIXEL, handle);
    return result;
}

HRESULT DeletePixelShaderHandler(LH_DEVICE* device, D3DDDI_HANDLE shader) {
    if (!device)
        return S_OK;
    uint32_t id = ShaderHandlersHandleValue(shader);
    // From here id is the alias id, not the runtime's handle. Result 0 means other handles still
    // use the shader, so deleting it in the layer would take it from them.
    if (Table(device, SHADER_ALIAS_PIXEL, kHandleTable)) {
        id = AliasShaderRelease(device, id, SHADER_ALIAS_PIXEL);
        if (id == 0 || id == SHADER_ALIAS_NOT_FOUND)
            return S_OK;
    } else if (id >= device->PixelShaderHandleLimit) {
        return S_OK;
    }
    SHADER_HANDLE_ARGS args{static_cast<int32_t>(id), 0};
    HalDeletePixelShader(device->Hal, &args);
    return S_OK;
}

HRESULT SetPixelShaderHandler(LH_DEVICE* device, D3DDDI_HANDLE shader) {
    if (!device)
        return S_OK;
    uint32_t id = ShaderHandlersHandleValue(shader);
    // The block receives the runtime's handle, not the alias id, and receives it whenever a block
    // is current. Only the flag below, set while recording, marks the value as part of the block.
    if (STATE_BLOCK* block = device->CurrentStateBlock)
        block->PixelShaderHandle = id;
    if (device->Recording) {
        if (STATE_BLOCK* block = ShaderHandlersRecordingBlock(device))
            block->StateFlags |= kBlockPixelShader;
        return S_OK;
    }
    // Handle 0 skips the mapping and goes to the layer as 0. The map call overwrites id with the
    // alias id, so everything below works with the id the shader was compiled under.
    if (id && Table(device, SHADER_ALIAS_PIXEL, kHandleTable) && !MapHandle(device, SHADER_ALIAS_PIXEL, id, &id))
        return E_FAIL;
    SHADER_HANDLE_ARGS args{static_cast<int32_t>(id), 0};
    const uint32_t result = HalSetPixelShader(device->Hal, &args);
    // The state is marked whatever the layer answered; the result is translated only afterwards.
    if (CONTEXT_3D* c = ShaderHandlersContext3DOf(device))
        MarkStateDirty(c, RSID_PIXEL_SHADER);
    return LayerResult(result);
}

// ---- vertex shaders and declarations

HRESULT CreateVertexShaderFuncHandler(LH_DEVICE* device, D3DDDIARG_CREATEVERTEXSHADERFUNC* arguments,
                                      const uint32_t* code) {
    if (!device || !arguments)
        return E_INVALIDARG;
    const uint32_t handle = ShaderHandlersHandleValue(arguments->ShaderHandle);
    // Only the tokens up to the end token are read and kept: a size beyond them may lie past the caller's buffer.
    const uint32_t size = TokenStreamBytes(code, arguments->Size);
    // The same limit bounds SetVertexShaderConstHandler, so a shader is checked against the
    // registers that can be set.
    const uint32_t floatConstants = LimitWord(device, HW_LIMIT_VS_FLOAT_CONSTANTS, VS_FLOAT_CONSTANTS);
    if (const HRESULT ranges = CheckShaderRegisterRanges(code, size / 4, false, floatConstants); ranges != S_OK)
        return ranges;
    // Raised even with aliasing on, because DeleteVertexShaderFuncHandler tests the handle against
    // this limit before it looks at the alias table. A handle beyond the limit would never be
    // released.
    RaiseLimit(device->VertexShaderHandleLimit, handle);
    const CREATE_PLAN plan = PlanCreate(device, SHADER_ALIAS_VERTEX, handle, size, code);
    if (plan.answerNow)
        return plan.answer;
    SHADER_CREATE_ARGS args{static_cast<int32_t>(plan.id), static_cast<const uint32_t*>(plan.code), nullptr, size, 0};
    const HRESULT result = LayerResult(HalCreateVertexShaderFunc(device->Hal, &args));
    if (result != S_OK && plan.aliased)
        UndoAlias(device, SHADER_ALIAS_VERTEX, handle);
    return result;
}

HRESULT DeleteVertexShaderFuncHandler(LH_DEVICE* device, D3DDDI_HANDLE shader) {
    if (!device)
        return S_OK;
    uint32_t id = ShaderHandlersHandleValue(shader);
    // Compared while id is still the runtime's handle; after the release below it is an alias id,
    // to which this limit does not apply.
    if (id >= device->VertexShaderHandleLimit)
        return S_OK;
    if (Table(device, SHADER_ALIAS_VERTEX, kHandleTable)) {
        id = AliasShaderRelease(device, id, SHADER_ALIAS_VERTEX);
        if (id == 0 || id == SHADER_ALIAS_NOT_FOUND)
            return S_OK;
    }
    SHADER_HANDLE_ARGS args{static_cast<int32_t>(id), 0};
    HalDeleteVertexShaderFunc(device->Hal, &args);
    return S_OK;
}

HRESULT SetVertexShaderFuncHandler(LH_DEVICE* device, D3DDDI_HANDLE shader) {
    if (!device)
        return S_OK;
    uint32_t id = ShaderHandlersHandleValue(shader);
    if (STATE_BLOCK* block = device->CurrentStateBlock)
        block->VertexShaderHandle = id;
    if (device->Recording) {
        if (STATE_BLOCK* block = ShaderHandlersRecordingBlock(device))
            block->StateFlags |= kBlockVertexShader;
        return S_OK;
    }
    if (id && Table(device, SHADER_ALIAS_VERTEX, kHandleTable) && !MapHandle(device, SHADER_ALIAS_VERTEX, id, &id))
        return E_FAIL;
    CONTEXT_3D* c = ShaderHandlersContext3DOf(device);
    if (c) {
        // The whole record is cleared so that no word of an earlier shader remains beside the new
        // id. The three vertex setters share this record, and the latest call determines its first
        // word.
        std::fill(std::begin(c->currentShaderRecord), std::end(c->currentShaderRecord), 0u);
        c->currentShaderRecord[0] = id;
    }
    SHADER_HANDLE_ARGS args{static_cast<int32_t>(id), 0};
    const uint32_t result = HalSetVertexShaderFunc(device->Hal, &args);
    if (c)
        MarkStateDirty(c, RSID_VERTEX_SHADER);
    return LayerResult(result);
}

HRESULT SetVertexShaderLegacyHandler(LH_DEVICE* device, D3DDDI_HANDLE shader) {
    if (!device)
        return S_OK;
    uint32_t id = ShaderHandlersHandleValue(shader);
    if (STATE_BLOCK* block = device->CurrentStateBlock)
        block->LegacyVertexShaderHandle = id;
    if (device->Recording) {
        if (STATE_BLOCK* block = ShaderHandlersRecordingBlock(device))
            block->StateFlags |= kBlockLegacyShader;
        return S_OK;
    }
    // An odd handle names a shader program; its alias is kept under (handle + 1) / 2.
    if (id && (id & 1) && Table(device, SHADER_ALIAS_VERTEX, kHandleTable)) {
        uint32_t alias = 0;
        if (!MapHandle(device, SHADER_ALIAS_VERTEX, (id + 1) / 2, &alias))
            return E_FAIL;
        id = alias * 2 - 1;
    }
    CONTEXT_3D* c = ShaderHandlersContext3DOf(device);
    if (c) {
        std::fill(std::begin(c->currentShaderRecord), std::end(c->currentShaderRecord), 0u);
        c->currentShaderRecord[0] = id;
    }
    SHADER_HANDLE_ARGS args{static_cast<int32_t>(id), 0};
    const uint32_t result = HalSetVertexShaderLegacy(device->Hal, &args);
    if (c)
        MarkStateDirty(c, RSID_VERTEX_SHADER_LEGACY);
    return LayerResult(result);
}

HRESULT CreateVertexShaderDeclHandler(LH_DEVICE* device, D3DDDIARG_CREATEVERTEXSHADERDECL* arguments,
                                      const D3DDDIVERTEXELEMENT* elements) {
    if (!device || !arguments)
        return E_INVALIDARG;
    const uint32_t handle = ShaderHandlersHandleValue(arguments->ShaderHandle);
    const uint32_t count = arguments->NumVertexElements;
    // Computed in 64 bits so that a huge element count cannot wrap to a small size; the test below
    // then ensures that the narrowing cast for PlanCreate loses nothing.
    const uint64_t bytes = uint64_t{count} * kDeclElementBytes;
    if (count == 0 || elements == nullptr || bytes > UINT32_MAX)
        return E_INVALIDARG; // a declaration without elements declares no vertex
    // Needed with and without aliasing, since the delete handler uses the limit as its first test,
    // as for vertex functions.
    RaiseLimit(device->DeclHandleLimit, handle);
    const CREATE_PLAN plan = PlanCreate(device, SHADER_ALIAS_DECL, handle, static_cast<uint32_t>(bytes), elements);
    if (plan.answerNow)
        return plan.answer;
    // The layer takes the element count, whereas the alias tables work in bytes. Equal byte size
    // means equal count, so declarations that share an alias also agree in this argument.
    VS_DECL_CREATE_ARGS args{static_cast<int32_t>(plan.id), static_cast<const D3DDDIVERTEXELEMENT*>(plan.code), count};
    const HRESULT result = LayerResult(HalCreateVertexShaderDecl(device->Hal, &args));
    if (result != S_OK && plan.aliased)
        UndoAlias(device, SHADER_ALIAS_DECL, handle);
    return result;
}

HRESULT DeleteVertexShaderDeclHandler(LH_DEVICE* device, D3DDDI_HANDLE declaration) {
    if (!device)
        return S_OK;
    uint32_t id = ShaderHandlersHandleValue(declaration);
    if (id >= device->DeclHandleLimit)
        return S_OK;
    if (Table(device, SHADER_ALIAS_DECL, kHandleTable)) {
        // Keeps the layer's declaration alive until the last handle with the same elements is
        // deleted; only then is a usable id returned.
        id = AliasShaderRelease(device, id, SHADER_ALIAS_DECL);
        if (id == 0 || id == SHADER_ALIAS_NOT_FOUND)
            return S_OK;
    }
    SHADER_HANDLE_ARGS args{static_cast<int32_t>(id), 0};
    HalDeleteVertexShaderDecl(device->Hal, &args);
    return S_OK;
}

HRESULT SetVertexShaderDeclHandler(LH_DEVICE* device, D3DDDI_HANDLE declaration) {
    if (!device)
        return S_OK;
    uint32_t id = ShaderHandlersHandleValue(declaration);
    if (STATE_BLOCK* block = device->CurrentStateBlock)
        block->VertexDeclHandle = id;
    if (device->Recording) {
        if (STATE_BLOCK* block = ShaderHandlersRecordingBlock(device))
            block->StateFlags |= kBlockDecl;
        return S_OK;
    }
    if (id && Table(device, SHADER_ALIAS_DECL, kHandleTable) && !MapHandle(device, SHADER_ALIAS_DECL, id, &id))
        return S_OK; // an unknown declaration ends the call silently
    if (CONTEXT_3D* c = ShaderHandlersContext3DOf(device)) {
        std::fill(std::begin(c->currentShaderRecord), std::end(c->currentShaderRecord), 0u);
        c->currentShaderRecord[0] = id;
    }
    SHADER_HANDLE_ARGS args{static_cast<int32_t>(id), 0};
    // The layer's result is not passed on: like an unknown handle above, a failure here still
    // gives S_OK.
    HalSetVertexShaderDecl(device->Hal, &args);
    return S_OK;
}

// ---- constants

HRESULT SetVertexShaderConstHandler(LH_DEVICE* device, const LH_SHADER_CONST_ARGS* arguments) {
    // Out-of-range registers or missing data end the call with S_OK and no effect; a range that is
    // only partly valid is dropped whole, not clipped. The other five constant handlers follow the
    // same rule with their own limits.
    if (!device || !arguments ||
        !WithinLimit(arguments, LimitWord(device, HW_LIMIT_VS_FLOAT_CONSTANTS, VS_FLOAT_CONSTANTS)))
        return S_OK;
    if (device->Recording) {
        if (STATE_BLOCK* block = ShaderHandlersRecordingBlock(device))
            RecordFloatConstants(block->VertexConstants, block->VertexConstantIndices, &block->VertexConstantCount,
                                 static_cast<uint32_t>(std::size(block->VertexConstantIndices)), arguments);
        return S_OK;
    }
    CONTEXT_3D* c = ShaderHandlersContext3DOf(device);
    // The application's values are stored without a comparison, separate from vsFloatConstants,
    // whose change test below decides about the dirty marks.
    if (c && arguments->Count)
        std::memcpy(c->vsAppFloatConstants[arguments->Register], arguments->Data,
                    sizeof(c->vsAppFloatConstants[0]) * arguments->Count);
    // The length is in 32-bit values, four per register. When the call reports no change, neither
    // the dirty range nor the DEF constants are touched.
    if (c && arguments->Count &&
        MathCopyIfChanged(c->vsFloatConstants[arguments->Register], arguments->Data, 4 * arguments->Count)) {
        SetBitRange(c, arguments->Register, arguments->Count);
        KeepVertexShaderDefConstants(c, arguments->Register, arguments->Count);
    }
    return S_OK;
}

HRESULT SetVertexShaderConstIHandler(LH_DEVICE* device, const LH_SHADER_CONST_ARGS* arguments) {
    if (!device || !arguments ||
        !WithinLimit(arguments, LimitWord(device, HW_LIMIT_VS_INT_CONSTANTS, VS_INT_CONSTANTS)))
        return S_OK;
    if (device->Recording) {
        if (STATE_BLOCK* block = ShaderHandlersRecordingBlock(device)) {
            RecordIntConstants(block->VertexIntConstants, &block->VertexIntMask, arguments);
            // Set beside the mask: the flag says that the block holds integer constants at all,
            // the mask says which.
            block->StateFlags |= kBlockVsInt;
        }
        return S_OK;
    }
    if (CONTEXT_3D* c = ShaderHandlersContext3DOf(device))
        StoreIntConstants(c->vsIntConstants, c->vsIntDirty, arguments);
    return S_OK;
}

HRESULT SetVertexShaderConstBHandler(LH_DEVICE* device, const LH_SHADER_CONST_ARGS* arguments) {
    if (!device || !arguments ||
        !WithinLimit(arguments, LimitWord(device, HW_LIMIT_VS_BOOL_CONSTANTS, VS_BOOL_CONSTANTS)))
        return S_OK;
    if (device->Recording) {
        if (STATE_BLOCK* block = ShaderHandlersRecordingBlock(device)) {
            RecordBoolConstants(block->VertexBoolConstants, &block->VertexBoolMask, arguments);
            block->StateFlags |= kBlockVsBool;
        }
        return S_OK;
    }
    if (CONTEXT_3D* c = ShaderHandlersContext3DOf(device))
        StoreBoolConstants(c->vsBoolConstants, c->vsBoolDirty, arguments);
    return S_OK;
}

HRESULT SetPixelShaderConstHandler(LH_DEVICE* device, const LH_SHADER_CONST_ARGS* arguments) {
    if (!device || !arguments ||
        !WithinLimit(arguments, LimitWord(device, HW_LIMIT_PS_FLOAT_CONSTANTS, PS_FLOAT_CONSTANTS)))
        return S_OK;
    if (device->Recording) {
        if (STATE_BLOCK* block = ShaderHandlersRecordingBlock(device))
            RecordFloatConstants(block->PixelConstants, block->PixelConstantIndices, &block->PixelConstantCount,
                                 static_cast<uint32_t>(std::size(block->PixelConstantIndices)), arguments);
        return S_OK;
    }
    CONTEXT_3D* c = ShaderHandlersContext3DOf(device);
    if (!c)
        return S_OK;
    const auto* data = static_cast<const float*>(arguments->Data);
    for (uint32_t k = 0; k < arguments->Count; ++k) {
        const uint32_t reg = arguments->Register + k;
        std::memcpy(c->psFloatConstants[reg], data + 4 * k, sizeof c->psFloatConstants[reg]);
        std::memcpy(c->psAppFloatConstants[reg], data + 4 * k, sizeof c->psAppFloatConstants[reg]);
        // One bit per register in 32-bit words: register 37 sets bit 5 of word 1. Unlike the
        // vertex path, every register written is marked, with no comparison first.
        c->psFloatDirty[reg / 32] |= 1u << (reg % 32);
    }
    // Comes after the loop because it works on the register range that the loop has just
    // overwritten.
    KeepPixelShaderDefConstants(c, arguments->Register, arguments->Count);
    // The layer is called for constants only when the fixed-function pixel state asks for it;
    // otherwise the values wait in the 3D context under their dirty bits. It receives the caller's
    // original data.
    if (device->FfPixelState && device->FfPixelState->ConstantRefreshFlag) {
        PIXEL_CONST_ARGS args{arguments->Register, arguments->Count, arguments->Data};
        HalSetPixelShaderConst(device->Hal, &args);
    }
    return S_OK;
}

HRESULT SetPixelShaderConstIHandler(LH_DEVICE* device, const LH_SHADER_CONST_ARGS* arguments) {
    if (!device || !arguments ||
        !WithinLimit(arguments, LimitWord(device, HW_LIMIT_PS_INT_CONSTANTS, PS_INT_CONSTANTS)))
        return S_OK;
    if (device->Recording) {
        if (STATE_BLOCK* block = ShaderHandlersRecordingBlock(device)) {
            RecordIntConstants(block->PixelIntConstants, &block->PixelIntMask, arguments);
            block->StateFlags |= kBlockPsInt;
        }
        return S_OK;
    }
    // The integer and boolean paths call no layer function: the value, the register list and the
    // dirty mask in the context are all that a later consumer has to go by.
    if (CONTEXT_3D* c = ShaderHandlersContext3DOf(device))
        StoreIntConstants(c->psIntConstants, c->psIntDirty, arguments);
    return S_OK;
}

HRESULT SetPixelShaderConstBHandler(LH_DEVICE* device, const LH_SHADER_CONST_ARGS* arguments) {
    if (!device || !arguments ||
        !WithinLimit(arguments, LimitWord(device, HW_LIMIT_PS_BOOL_CONSTANTS, PS_BOOL_CONSTANTS)))
        return S_OK;
    if (device->Recording) {
        if (STATE_BLOCK* block = ShaderHandlersRecordingBlock(device)) {
            RecordBoolConstants(block->PixelBoolConstants, &block->PixelBoolMask, arguments);
            block->StateFlags |= kBlockPsBool;
        }
        return S_OK;
    }
    if (CONTEXT_3D* c = ShaderHandlersContext3DOf(device))
        StoreBoolConstants(c->psBoolConstants, c->psBoolDirty, arguments);
    return S_OK;
}
