// The driver's library shaders: a built-in entry is not compiled. Its library record gives the DEF constants,
// which go into the entry's compile state with the map of the constant slots the program reads, and the program
// itself ready-linked, which becomes the entry's one variant: bound, selected and loaded like a linked shader.
#include <cstring>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/ps_compiler.h"
#include "UserModeDX/shader/ps_link.h"
#include "UserModeDX/shader/shader_entry.h"
#include "UserModeDX/state/shader_support_services.h"
#include "UserModeDX/state/state_services.h"

namespace {

constexpr uint32_t kLibraryVersion = 0xFFFF0200;   // the version a library shader's compile state takes
constexpr int32_t kNoRegister = -1;                // a constant slot that holds no DEF register
constexpr uint32_t kWritesAllChannels = 0xFu << 9; // first word bits 9-12: the instruction writes r, g, b and a
constexpr uint8_t kOnceDone = 255;                 // the variant never takes the once-per-variant reload
constexpr uint32_t kTexIndexIdentity = 0x76543210; // coordinate set i read by texture-coordinate register i
constexpr uint32_t kInstrBytes = sizeof(NATIVE_PS_INSTR);
constexpr uint32_t kInstrDwords = kInstrBytes / 4;
constexpr uint32_t kDefBytes = 4 + 4 * sizeof(float); // a register number and its four values

const PS_PROGRAM_LIBRARY* LibraryOf(HAL_CONTEXT* hal) {
    CONTEXT_3D* c = hal != nullptr ? hal->Current3D : nullptr;
    auto* library = c != nullptr ? static_cast<const PS_PROGRAM_LIBRARY*>(c->programLibrary) : nullptr;
    return library != nullptr && library->Records != nullptr && library->Data != nullptr ? library : nullptr;
}

const PS_LIBRARY_RECORD* RecordOf(const PS_PROGRAM_LIBRARY* library, uint32_t index) {
    return library != nullptr && index < library->Count ? &library->Records[index] : nullptr;
}

// True when [offset, offset + bytes) lies inside the library's data block.
bool InData(const PS_PROGRAM_LIBRARY* library, uint64_t offset, uint64_t bytes) {
    return offset <= library->DataSize && bytes <= library->DataSize - offset;
}

int32_t ReadRegister(const uint8_t* at) {
    int32_t r;
    std::memcpy(&r, at, sizeof r);
    return r;
}

// The phases a record's program occupies and its instruction count; 0 when the record's layout is malformed:
// no end phase 1 to 4, an end phase without its final instruction, a phase past the end phase with
// instructions, a phase beyond its buffer, too many descriptors, or code outside the data block.
uint32_t CheckedInstructionCount(const PS_PROGRAM_LIBRARY* library, const PS_LIBRARY_RECORD& r) {
    if (r.EndPhase < 1 || r.EndPhase > PS_PHASES || r.DescriptorCount > PS_VARIANT_DESCRIPTORS)
        return 0;
    uint32_t total = 0;
    for (uint32_t p = 0; p < PS_PHASES; ++p) {
        const uint32_t n = r.PhaseInstructions[p];
        if (p >= r.EndPhase ? n != 0 : n > PS_PHASE_BUFFER_INSTRS)
            return 0;
        total += n;
    }
    if (r.PhaseInstructions[r.EndPhase - 1] == 0 || !InData(library, r.CodeOffset, uint64_t{total} * kInstrBytes))
        return 0;
    return total;
}

} // namespace

void CopyPixelShaderDefConstants(HAL_CONTEXT* hal, PS_OBJECT_ENTRY* entry, int32_t, uint32_t index) {
    const PS_PROGRAM_LIBRARY* library = LibraryOf(hal);
    const PS_LIBRARY_RECORD* record = RecordOf(library, index);
    auto* q = entry != nullptr ? static_cast<PS_COMPILE_STATE*>(entry->compileState) : nullptr;
    if (record == nullptr || q == nullptr)
        return;
    // Two half-slots per constant, within the slots a source can name; every register a DEF names or -1.
    const uint32_t count = record->ConstCount;
    if (count > PS_CONST_SLOTS || !InData(library, record->ConstOffset, uint64_t{count} * kDefBytes))
        return;
    const uint8_t* registers = library->Data + record->ConstOffset;
    const uint8_t* values = registers + 4 * count;
    for (uint32_t k = 0; k < count; ++k) {
        const int32_t r = ReadRegister(registers + 4 * k);
        if (r != kNoRegister && (r < 0 || static_cast<uint32_t>(r) >= PS_CONSTANTS))
            return;
    }
    PS_CONST_MAP& m = q->ConstLayout;
    for (uint32_t k = 0; k < count; ++k) {
        const int32_t r = ReadRegister(registers + 4 * k);
        const uint32_t j = 2 * k;
        // The slot's first half names the register (0 for a slot without one), the second completes it.
        m.Halves.Owner[j] = static_cast<uint16_t>(r == kNoRegister ? 0 : r);
        m.Halves.Kind[j] = PS_HALF_D3D;
        m.Halves.Format[j] = static_cast<uint16_t>(PS_CONST_FORMAT_FLOAT_ZYXW);
        m.Halves.Owner[j + 1] = 0;
        m.Halves.Kind[j + 1] = PS_HALF_SECOND;
        m.Halves.Format[j + 1] = 0;
        if (j + 1 < 64)
            m.AllocMask |= 3ull << j;
        if (r == kNoRegister)
            continue;
        std::memcpy(q->ConstValues[r], values + 4 * sizeof(float) * k, 4 * sizeof(float));
        q->ConstKind[r] = PS_CONST_DEFINED;
        q->ConstMap[r] |= PS_CONST_USED;
        PS_CONST_ENTRY& e = m.Entries[PS_DRIVER_CONSTANTS + r];
        e.Slot = static_cast<uint16_t>(k);
        e.Flags |= PS_CONST_ENTRY_ALLOCATED;
    }
    m.HalfSlotCount = static_cast<uint8_t>(2 * count);
    q->VersionToken = kLibraryVersion;
}

uint32_t PreparePixelShaderRecord(HAL_CONTEXT* hal, PS_OBJECT_ENTRY* entry, int32_t handle, uint32_t index) {
    CONTEXT_3D* c = hal != nullptr ? hal->Current3D : nullptr;
    if (c == nullptr || entry == nullptr)
        return 0;
    // 1. The bind makes the entry's first variant; the shader the application has bound stays current.
    const int32_t bound = c->currentPixelShader;
    int32_t h = handle;
    const uint32_t r = BindPixelShader(hal, &h);
    c->currentPixelShader = bound;
    if (r != 0)
        return 0;
    if (entry->firstVariant != nullptr)
        return 1;
    auto* v = static_cast<PS_VARIANT*>(entry->singleVariant);
    const PS_LIBRARY_RECORD* record = RecordOf(LibraryOf(hal), index);
    const auto* q = static_cast<const PS_COMPILE_STATE*>(entry->compileState);
    if (v == nullptr || record == nullptr || q == nullptr)
        return 0;
    const PS_PROGRAM_LIBRARY* library = LibraryOf(hal);
    const uint32_t total = CheckedInstructionCount(library, *record);
    if (total == 0)
        return 0;
    // 2. The program and an epilogue buffer in a block of the variant's own.
    void* block = nullptr;
    if (AllocTagged((total + PS_EPILOGUE_INSTRS) * kInstrBytes, TAG_ENGINE_3D, &block) != 0 || block == nullptr)
        return 0;
    auto* code = static_cast<NATIVE_PS_INSTR*>(block);
    std::memcpy(code, library->Data + record->CodeOffset, total * kInstrBytes);
    std::memset(code + total, 0, PS_EPILOGUE_INSTRS * kInstrBytes);
    if (v->OwnCode != nullptr)
        FreeTagged(v->OwnCode);
    v->OwnCode = block;
    // 3. The phases: the end phase's count without its final instruction, as the link leaves it.
    const uint32_t end = record->EndPhase - 1u;
    uint32_t at = 0, rounded = 0, nonEmpty = 0;
    for (uint32_t p = 0; p < PS_PHASES; ++p) {
        const uint32_t n = record->PhaseInstructions[p];
        v->PhaseBuffer[p] = p <= end ? code + at : nullptr;
        v->PhaseCount[p] = static_cast<uint16_t>(n);
        v->PhaseControl[p] = record->PhaseControl[p];
        if (n != 0)
            ++nonEmpty;
        if (p < end)
            rounded += (n + 3u) & ~3u;
        at += n;
    }
    v->EpilogueBuffer = code + total;
    v->EpilogueCount = 0;
    v->LastInstr = code + total - 1;
    v->FinalInstr = *v->LastInstr;
    v->HasFinalInstr = 1;
    v->PhaseCount[end] = static_cast<uint16_t>(v->PhaseCount[end] - 1);
    v->RoundedTotal = static_cast<uint16_t>(rounded + v->PhaseCount[end]);
    v->TotalMinusOne = static_cast<uint16_t>(total - 1);
    v->NonEmptyPhases = static_cast<uint8_t>(nonEmpty);
    v->ProgramDwords = (v->RoundedTotal + 1u + PS_EPILOGUE_INSTRS) * kInstrDwords;
    // 4. Descriptors, control words, the colour-write flag and the bind state.
    std::memcpy(v->Descriptor, record->Descriptor, sizeof v->Descriptor);
    v->DescriptorCount = record->DescriptorCount;
    v->TexcoordInputs = record->DescriptorCount;
    v->ControlWord[0] = record->ControlWord[0];
    v->ControlWord[1] = record->ControlWord[1];
    const bool all = (v->FinalInstr.Word0 & kWritesAllChannels) == kWritesAllChannels;
    v->ColorWrite = all ? 1 : 0;
    v->LastWritesAll = all ? 1 : 0;
    v->OnceByte = kOnceDone;
    v->LibraryVariant = 1;
    v->ShaderIndex = handle;
    v->TexIndexWord = kTexIndexIdentity;
    // 5. The constant map of the compile state.
    v->HalfSlotCount = q->ConstLayout.HalfSlotCount;
    v->ConstHalves = q->ConstLayout.Halves;
    v->ConstLayout = q->ConstLayout.AllocMask;
    // 6. A program larger than the pool's upload buffers gets one of its own.
    if (v->ProgramDwords > PS_UPLOAD_DWORDS && v->ProgramDwords > v->UploadSize) {
        void* upload = nullptr;
        if (AllocTagged(v->ProgramDwords * 4, TAG_ENGINE_3D, &upload) != 0 || upload == nullptr)
            return 0;
        if (v->OwnUpload != nullptr)
            FreeTagged(v->OwnUpload);
        v->OwnUpload = upload;
        v->Upload = static_cast<uint32_t*>(upload);
        v->UploadSize = v->ProgramDwords;
    }
    // 7. The one-element circular list.
    v->Prev = v->Next = v;
    v->Index = 0;
    entry->firstVariant = v;
    return 1;
}
