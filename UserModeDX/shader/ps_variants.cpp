// The linked forms of a pixel shader: binding a shader (slot 19), the variant records in a most-recently-used
// circular list per shader (the fixed-function program keeps its variants in buckets by stage count), their
// upload buffers carved from the shader's constant buffers, the phase layout of a linked program, the pixel
// stage count (slot 42) and the empty constant slot (slot 37).
#include <algorithm>
#include <cstring>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/ps_compiler.h"
#include "UserModeDX/shader/ps_link.h"
#include "UserModeDX/shader/shader_entry.h"
#include "UserModeDX/shader/vs_compiler.h"
#include "UserModeDX/shader/vs_fixup.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

constexpr uint32_t kClassAlphaOnlyShader = 0x10; // class word bit 4: shader 60 writes alpha only
constexpr int32_t kAlphaOnlyShader = 60;
constexpr uint32_t kPatch2LProgramSize = 1u << 28;
constexpr uint32_t kPatch2HStageKey = (1u << 7) | (1u << 8);
constexpr uint32_t kVariantsApp357 = 357;
constexpr uint32_t kVariantsApp357Format = 0x203C;
constexpr uint32_t kApp357Side = 64;
constexpr uint32_t kApp357KeyBit = 1u << 6;
constexpr uint32_t kFfStages = 8;
constexpr uint32_t kFfKeyWords = 3 * kFfStages + 1;
constexpr uint32_t kUploadScaleBits = 0x4019999A; // 2.4000000953674316 as a single-precision value

// Control-word fields of a phase.
constexpr uint32_t kControlPresent = 1u << 5;
// Both the fetch and the carry count are five bits wide, so each holds 0 to 31: fetches in bits 8
// to 12, carries in bits 13 to 17.
constexpr uint32_t kControlFetchShift = 8;
constexpr uint32_t kControlCarryShift = 13;
constexpr uint32_t kControlCountMask = 0x1F;
// Indexed by the bit number in a phase's InputUse mask, whose order differs from the order in the
// control word: InputUse 0b00101 becomes bits 4 and 2, or 0x14. Entry 4 is also set for the phase
// that writes depth.
constexpr uint32_t kControlInput[5] = {1u << 4, 1u << 3, 1u << 2, 1u << 0, 1u << 1};

// The engine's own draw state wins over the shader support state. Both can be null, so callers
// check the result before they touch bind flags or the texture key.
ENGINE_DRAW_STATE* VariantsDraw(CONTEXT_3D* c) {
    return c->engineDrawState != nullptr ? c->engineDrawState : c->shaderSupport;
}

// The result points into the draw state itself, so it lives only as long as that state, and a null
// draw state gives a null bind state.
PIXEL_BIND_STATE* Bind(CONTEXT_3D* c) {
    ENGINE_DRAW_STATE* d = VariantsDraw(c);
    return d != nullptr ? &d->pixelBind : nullptr;
}

// A missing context or an index past the table reads as 0, so a test for a patch bit fails and the
// caller takes its unpatched path. Callers rely on this to use hal freely once such a test has
// succeeded.
uint32_t VariantsPatch(const HAL_CONTEXT* hal, uint32_t half) {
    return hal != nullptr && half < HAL_GAME_PATCH_WORDS ? hal->GamePatch[half] : 0;
}

uint32_t VariantsSetting(const HAL_CONTEXT* hal, uint32_t word) {
    return hal != nullptr && hal->Settings != nullptr && word < DRIVER_SETTINGS_WORDS ? hal->Settings[word] : 0;
}

// An entry may exist without a compile state. Callers take null to mean no DEF constants, no key
// mask and no size hint.
PS_COMPILE_STATE* VariantsStateOf(PS_OBJECT_ENTRY* e) {
    return e != nullptr ? static_cast<PS_COMPILE_STATE*>(e->compileState) : nullptr;
}

// The native-code scratch every variant's buffers point into; allocated on first use.
uint32_t EnsureScratch(HAL_CONTEXT* hal, CONTEXT_3D* c) {
    // There is one scratch per context and all variants point into it, so its contents belong to
    // whichever program was written there last. Whatever must outlast that has to be copied into
    // the variant or its upload buffer.
    if (c->nativeScratch != nullptr)
        return 0;
    POOL_BLOCK_REQUEST request{VS_SCRATCH_POOL, PS_SCRATCH_BYTES, 0, nullptr, nullptr};
    if (AllocPoolBlock(hal, &request) != 0 || request.Result == nullptr)
        return HAL_NO_MEMORY;
    std::memset(request.Result, 0, PS_SCRATCH_BYTES);
    c->nativeScratch = static_cast<NATIVE_VS_INSTR*>(request.Result);
    return 0;
}

// A cleared variant record with room for keyLength key words, its buffers in the scratch and itself as its
// own list; null when out of memory.
PS_VARIANT* VariantsNewVariant(CONTEXT_3D* c, uint32_t keyLength, uint32_t index) {
    void* block = nullptr;
    // Record and key share one allocation, the key directly behind the record, so FreeVariant
    // releases both together and the key can never grow past the length asked for here.
    const uint32_t bytes = PsVariantBytes(keyLength);
    if (AllocTagged(bytes, TAG_ENGINE_3D, &block) != 0 || block == nullptr)
        return nullptr;
    std::memset(block, 0, bytes);
    auto* v = static_cast<PS_VARIANT*>(block);
    v->Key = reinterpret_cast<uint32_t*>(v + 1);
    v->KeyLength = keyLength;
    auto* scratch = reinterpret_cast<uint8_t*>(c->nativeScratch);
    // Without a scratch the phase buffers stay null. LayoutPixelProgramPhases then counts such a
    // phase as empty, and InstallLibraryPixelVariant refuses the variant.
    if (scratch != nullptr) {
        for (uint32_t p = 0; p < PS_PHASES; ++p)
            v->PhaseBuffer[p] = reinterpret_cast<NATIVE_PS_INSTR*>(scratch + p * PS_PHASE_BUFFER_BYTES);
        v->EpilogueBuffer = reinterpret_cast<NATIVE_PS_INSTR*>(scratch + PS_EPILOGUE_OFFSET);
    }
    v->Index = index;
    // A ring of one lets VariantsUnlink and InsertBefore work without null checks, even on a
    // record that is in no list yet.
    v->Prev = v->Next = v;
    return v;
}

// Frees only what the record owns. An Upload carved from the entry's constant buffers stays with
// the entry, so only OwnUpload is released. The caller must first take the variant out of its
// ring, its bucket and the bind state, because nothing here clears pointers to it.
void FreeVariant(PS_VARIANT* v) {
    if (v->OwnUpload != nullptr)
        FreeTagged(v->OwnUpload);
    if (v->OwnCode != nullptr)
        FreeTagged(v->OwnCode);
    FreeTagged(v);
}

// The walk ends at the head or once the count passes variantLimit, so the result is at most
// variantLimit + 1: with a limit of 4, a longer ring answers 5. Callers need only know whether the
// count is below the limit.
uint32_t ListCount(const PS_OBJECT_ENTRY* e) {
    auto* head = static_cast<PS_VARIANT*>(e->firstVariant);
    if (head == nullptr)
        return 0;
    uint32_t n = 1;
    for (PS_VARIANT* v = head->Next; v != head && n <= e->variantLimit; v = v->Next)
        ++n;
    return n;
}

// Leaves v as a ring of one. The entry's firstVariant is not touched, so a caller that removes the
// head must choose a new one itself.
void VariantsUnlink(PS_VARIANT* v) {
    v->Prev->Next = v->Next;
    v->Next->Prev = v->Prev;
    v->Prev = v->Next = v;
}

// Since the ring is circular, inserting before the head appends at the tail: A B C becomes A B C
// X. Setting firstVariant to X afterwards turns the same ring into X A B C, which is how a variant
// becomes most recently used. v must not still be linked elsewhere, as its old neighbours are not
// updated.
void InsertBefore(PS_VARIANT* at, PS_VARIANT* v) {
    v->Next = at;
    v->Prev = at->Prev;
    at->Prev->Next = v;
    at->Prev = v;
}

// The walk holds the address of the link instead of the node, so removing the first variant of a
// chain needs no special case. A variant that was never put in a bucket has Bucket 0 from its
// cleared record; the search then runs to the end of chain 0 and changes nothing there.
void UnlinkFromBucket(PIXEL_BIND_STATE* b, PS_VARIANT* v) {
    if (b == nullptr || v->Bucket >= PIXEL_FF_BUCKETS)
        return;
    auto** link = reinterpret_cast<PS_VARIANT**>(&b->ffBuckets[v->Bucket]);
    while (*link != nullptr && *link != v)
        link = &(*link)->BucketNext;
    if (*link == v)
        *link = v->BucketNext;
    v->BucketNext = nullptr;
}

// The stage's bound texture surface, or null.
HAL_SURFACE* StageTexture(CONTEXT_3D* c, uint32_t stage) {
    if (stage >= CONTEXT3D_STAGE_RECORDS)
        return nullptr;
    return c->stages[stage].texture;
}

// Application 357: stage 0 holds the 64 x 64 marker texture whose memory starts with 0xFFFFFFFF.
bool App357Marker(CONTEXT_3D* c) {
    HAL_SURFACE* t = StageTexture(c, 0);
    if (t == nullptr || t->Format != kVariantsApp357Format || t->Width != kApp357Side || t->Height != kApp357Side)
        return false;
    // The memory is read only after its address and size are checked, and by memcpy, so no
    // alignment of the address is assumed.
    if (t->CpuAddress == nullptr || t->Size < 4)
        return false;
    uint32_t first = 0;
    std::memcpy(&first, t->CpuAddress, 4);
    return first == 0xFFFFFFFF;
}

// The program and its epilogue in the upload buffer; a larger program gets a block of its own. 0, or 1 when
// out of memory (the variant keeps its buffer).
uint32_t FitProgramUpload(PS_VARIANT* v) {
    // RoundedTotal counts the last phase minus one, so the + 1 restores its final instruction. An
    // instruction takes four dwords: a RoundedTotal of 13 needs (14 + PS_EPILOGUE_INSTRS) * 4
    // dwords.
    v->ProgramDwords = (v->RoundedTotal + 1u + PS_EPILOGUE_INSTRS) * 4;
    if (v->ProgramDwords <= v->UploadSize)
        return 0;
    void* block = nullptr;
    // The new block is obtained before the old one is freed, so a failure leaves Upload and
    // UploadSize describing memory that is still valid.
    if (AllocTagged(v->ProgramDwords * 4, TAG_ENGINE_3D, &block) != 0 || block == nullptr)
        return 1;
    if (v->OwnUpload != nullptr)
        FreeTagged(v->OwnUpload);
    v->OwnUpload = block;
    // Upload now leaves the shader's constant buffer. The area carved there is not given back,
    // since that pool only moves forward until FreePixelShaderVariants resets it.
    v->Upload = static_cast<uint32_t*>(block);
    v->UploadSize = v->ProgramDwords;
    return 0;
}

} // namespace

uint32_t PsVariantBytes(uint32_t keyLength) {
    return static_cast<uint32_t>(sizeof(PS_VARIANT)) + keyLength * 4;
}

// Answers 0 for equal, as memcmp does, and a count of 0 compares equal. Callers with keys of
// varying length must compare the lengths first.
uint32_t WordsDiffer(const uint32_t* a, const uint32_t* b, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        if (a[i] != b[i])
            return 1;
    return 0;
}

// Null when there is no context or draw state, before a variant has been selected, and after the
// current one was freed. SelectPixelShaderVariant does not answer the variant itself, so this is
// how to reach its choice.
PS_VARIANT* CurrentPixelVariant(CONTEXT_3D* c) {
    PIXEL_BIND_STATE* b = c != nullptr ? Bind(c) : nullptr;
    return b != nullptr ? static_cast<PS_VARIANT*>(b->currentVariant) : nullptr;
}

// Carves the variant's upload area from the entry's current constant buffer and opens the next
// buffer when the rest is too small. Sizes are in dwords. Answers 1 on success and 0 when no
// buffer slot, room or memory is left, in which case the variant is unchanged.
uint32_t AllocVariantUploadBuffer(PS_OBJECT_ENTRY* e, PS_VARIANT* v, uint32_t sizeHint, uint32_t shaderBound) {
    uint32_t n = PS_UPLOAD_DWORDS;
    if (sizeHint != 0 && shaderBound != 0) {
        float scale;
        std::memcpy(&scale, &kUploadScaleBits, 4);
        // The added 0.5 rounds to nearest before the cast cuts off the fraction. A hint of 100
        // gives 240 + 8.5 = 248.5, so 248 instructions or 992 dwords, unless PS_UPLOAD_DWORDS is
        // smaller. The product is formed in 64 bits so that a large hint is capped instead of
        // wrapping.
        const float value = static_cast<float>(sizeHint) * scale + 8.0f + 0.5f;
        const uint64_t words = static_cast<uint64_t>(value) * 4;
        n = words >= PS_UPLOAD_DWORDS ? PS_UPLOAD_DWORDS : static_cast<uint32_t>(words);
    }
    // A request larger than a whole buffer is refused at once, since opening another buffer of the
    // same size could not satisfy it.
    const uint32_t size = e->constBufferSize;
    if (n > size || e->currentConstBuffer >= PS_CONST_BUFFERS)
        return 0;
    uint32_t index = e->currentConstBuffer;
    auto* current = static_cast<uint32_t*>(e->constBuffers[index]);
    // The free room is found by subtraction, which cannot wrap because constBufferUsed only
    // advances by amounts that were checked to fit.
    if (current != nullptr && size - e->constBufferUsed >= n) {
        v->Upload = current + e->constBufferUsed;
        e->constBufferUsed += n;
    } else {
        // The index moves on only when the current slot holds a buffer; an empty slot is filled in
        // place. The rest of the buffer left behind is not carved again.
        if (current != nullptr)
            ++index;
        if (index >= PS_CONST_BUFFERS)
            return 0;
        void* block = nullptr;
        if (AllocTagged(size * 4, TAG_ENGINE_3D, &block) != 0 || block == nullptr)
            return 0;
        // The entry is updated only after the allocation succeeded, so a failure leaves the pool's
        // index and used count as they were.
        e->constBuffers[index] = block;
        e->currentConstBuffer = index;
        v->Upload = static_cast<uint32_t*>(block);
        e->constBufferUsed = n;
    }
    v->UploadSize = n;
    return 1;
}

// args points to the shader handle. Answers 1 for a handle that cannot be bound and HAL_NO_MEMORY
// when an allocation fails. A failure at the constant buffer comes before the shader becomes
// current, while a failure at the first variant comes after, with the DEF constants already
// loaded.
uint32_t BindPixelShader(HAL_CONTEXT* hal, void* args) {
    CONTEXT_3D* c = hal != nullptr ? hal->Current3D : nullptr;
    if (c == nullptr || args == nullptr)
        return 1;
    const int32_t h = *static_cast<const int32_t*>(args);
    // The handle comes from the application: one outside the table, or not naming a shader, changes nothing.
    PS_OBJECT_ENTRY* e = FindPixelShaderEntry(c, h);
    if (e == nullptr || e->inUse == 0)
        return 1;
    ENGINE_DRAW_STATE* draw = VariantsDraw(c);
    PIXEL_BIND_STATE* b = Bind(c);
    // 1: the alpha-only shader of contexts that have one.
    if ((c->classWord & kClassAlphaOnlyShader) != 0 && draw != nullptr) {
        if (h == kAlphaOnlyShader)
            draw->pixelBindFlags |= DRAW_BIND_ALPHA_ONLY;
        else
            draw->pixelBindFlags &= ~DRAW_BIND_ALPHA_ONLY;
    }
    // 2: the first constant buffer of the entry's pool.
    if (e->constBufferSize != 0 && e->currentConstBuffer < PS_CONST_BUFFERS &&
        e->constBuffers[e->currentConstBuffer] == nullptr) {
        void* block = nullptr;
        if (AllocTagged(e->constBufferSize * 4, TAG_ENGINE_3D, &block) != 0 || block == nullptr)
            return HAL_NO_MEMORY;
        e->constBuffers[e->currentConstBuffer] = block;
        e->constBufferUsed = 0;
    }
    // 3-4: current, with its DEF constants in the context's constant file. The registers the shader bound before
    // defined take the application's values back first: a DEF value holds only while its shader is bound.
    // Back to the fixed-function stages: the stage count their state gave while a shader was bound reached only the
    // fixed-function record (id 201 leaves the active count to the shader then); it becomes the active one again.
    if (h == 0 && c->currentPixelShader != 0)
        MarkStateDirty(c, RSID_TEXTURE_TRANSFORM_ALL);
    // The handle is stored only now because the test above needs the shader that was bound before.
    c->currentPixelShader = h;
    // The mask holds one bit per register, 32 to a word: register 37 is bit 5 of word 1. A
    // restored register is also marked dirty, or the hardware would keep the old shader's DEF
    // value.
    for (uint32_t r = 0; r < PS_FLOAT_CONSTANTS; ++r) {
        if ((c->psDefMask[r / 32] & (1u << (r % 32))) == 0)
            continue;
        std::memcpy(c->psFloatConstants[r], c->psAppFloatConstants[r], sizeof c->psFloatConstants[r]);
        c->psFloatDirty[r / 32] |= 1u << (r % 32);
    }
    // The mask can be cleared only once its registers are restored, and must be before the new
    // shader's bits go in. Binding the same shader again therefore restores the application's
    // values and then lays the same DEF values over them.
    std::fill(std::begin(c->psDefMask), std::end(c->psDefMask), 0u);
    if (PS_COMPILE_STATE* s = VariantsStateOf(e)) {
        for (uint32_t r = 0; r < PS_CONSTANTS; ++r) {
            if (s->ConstKind[r] != PS_CONST_DEFINED)
                continue;
            // Only the active file is overwritten. The application's own copy in
            // psAppFloatConstants keeps its value, which is what lets the next bind undo this.
            std::memcpy(c->psFloatConstants[r], s->ConstValues[r], sizeof c->psFloatConstants[r]);
            c->psConstFlags[r] |= PS_CONSTFLAG_DEF;
            c->psFloatDirty[r / 32] |= 1u << (r % 32);
            c->psDefMask[r / 32] |= 1u << (r % 32);
        }
    }
    // 5: the preallocated first variant, with the scratch its buffers live in.
    if (e->variantLimit != 0 && e->singleVariant == nullptr) {
        // The scratch has to exist first, since VariantsNewVariant takes the phase buffer
        // addresses from it and would otherwise leave them null.
        if (EnsureScratch(hal, c) != 0)
            return HAL_NO_MEMORY;
        PS_VARIANT* v = VariantsNewVariant(c, e->keyLength, 0);
        if (v == nullptr)
            return HAL_NO_MEMORY;
        v->ShaderIndex = h;
        // The entry holds this variant apart from the ring. It joins the ring when
        // SelectPixelShaderVariant or InstallLibraryPixelVariant finds the ring empty, so the
        // first draw needs no new record.
        e->singleVariant = v;
    }
    // 6: the bind state.
    if (b != nullptr) {
        b->perDrawWord = 0;
        if ((VariantsPatch(hal, GAME_PATCH_2_LOW) & kPatch2LProgramSize) != 0) {
            PS_COMPILE_STATE* s = VariantsStateOf(e);
            b->programSize = h != 0 && s != nullptr ? s->CodeWords : 0;
        }
        // Set even when the same shader is bound again, so a repeated bind also asks for a relink.
        b->flags2 |= PIXEL_BIND_RELINK;
    }
    return 0;
}

// Lays the current shader's DEF values back over the registers first to first + count - 1, for use
// after constants in that range were written. Registers the shader does not define keep what was
// written. The mask bit is set as well, so the next bind knows which registers to hand back.
void KeepPixelShaderDefConstants(CONTEXT_3D* c, uint32_t first, uint32_t count) {
    if (c == nullptr || first >= PS_CONSTANTS)
        return;
    PS_OBJECT_ENTRY* e = FindPixelShaderEntry(c, c->currentPixelShader);
    const PS_COMPILE_STATE* s = e != nullptr && e->inUse != 0 ? VariantsStateOf(e) : nullptr;
    if (s == nullptr)
        return;
    // Comparing count with the registers left avoids overflow in the sum: first 4 with count
    // 0xFFFFFFFF would wrap to 3 and end the loop before it began, whereas here it is cut to
    // PS_CONSTANTS.
    const uint32_t end = count < PS_CONSTANTS - first ? first + count : PS_CONSTANTS;
    for (uint32_t r = first; r < end; ++r) {
        if (s->ConstKind[r] != PS_CONST_DEFINED)
            continue;
        std::memcpy(c->psFloatConstants[r], s->ConstValues[r], sizeof c->psFloatConstants[r]);
        c->psFloatDirty[r / 32] |= 1u << (r % 32);
        c->psDefMask[r / 32] |= 1u << (r % 32);
    }
}

// Picks the variant for the current shader and state, makes it the head of the entry's ring and
// the current variant. Answers 1 only when the variant is new or reused and so has to be linked. A
// 0 covers both an already known program and a failure; on the early failures the current variant
// stays what it was.
uint32_t SelectPixelShaderVariant(HAL_CONTEXT* hal) {
    CONTEXT_3D* c = hal != nullptr ? hal->Current3D : nullptr;
    if (c == nullptr)
        return 0;
    const int32_t h = c->currentPixelShader;
    PS_OBJECT_ENTRY* e = FindPixelShaderEntry(c, h);
    PIXEL_BIND_STATE* b = Bind(c);
    ENGINE_DRAW_STATE* draw = VariantsDraw(c);
    if (e == nullptr || b == nullptr || draw == nullptr)
        return 0;
    PS_COMPILE_STATE* s = VariantsStateOf(e);
    // 1: a prebuilt entry has its one variant.
    if (e->builtIn != 0) {
        auto* v = static_cast<PS_VARIANT*>(e->firstVariant != nullptr ? e->firstVariant : e->singleVariant);
        if (v == nullptr)
            return 0;
        // A prebuilt program never carries the new or write flags from here. Its upload area is
        // taken once, at the full size because the hint is 0.
        v->Flags = 0;
        if (v->Upload == nullptr)
            AllocVariantUploadBuffer(e, v, 0, 0);
        b->currentVariant = v;
        b->lastShader = h;
        return 0;
    }
    // 2-3: the key of the fixed-function program: its pixel flags and the words of the active stages.
    uint32_t ffKey[kFfKeyWords] = {};
    uint32_t ffLength = 0, bucket = 0;
    FFPS_RECORD* ff = c->state.constBlock != nullptr ? FfpsRecordOf(c->state.constBlock) : nullptr;
    if (h == 0) {
        if (ff == nullptr)
            return 0;
        // The active stage count, capped at 8, picks the bucket and the key length: 2 stages give
        // 2 * 3 + 1 = 7 words. With no active stage the key still includes stage 0, hence 4 words.
        // Eight stages give 25, which exactly fills ffKey.
        bucket = c->texturing.activeStageCount < kFfStages ? c->texturing.activeStageCount : kFfStages;
        ffLength = bucket != 0 ? 3 * bucket + 1 : 4;
        ffKey[0] = ff->pixelFlags;
        // Word 0 is taken by the pixel flags, so descriptors start at word 1: k = 5 reads stage 1,
        // word 1.
        for (uint32_t k = 1; k < ffLength; ++k)
            ffKey[k] = ff->stageDescriptors[(k - 1) / 3][(k - 1) % 3];
        // For this application the bit is forced either way, so it tells only whether the marker
        // texture is bound and never passes on a value from the pixel flags. Programs made with
        // and without the marker thus get different keys.
        if ((VariantsPatch(hal, GAME_PATCH_2_HIGH) & kPatch2HStageKey) != 0 && hal->ApplicationId == kVariantsApp357) {
            if (App357Marker(c))
                ffKey[0] |= kApp357KeyBit;
            else
                ffKey[0] &= ~kApp357KeyBit;
        }
        // A variant's key has room for the entry's keyLength words only, so this cap keeps the
        // later copy into it within its allocation.
        if (ffLength > e->keyLength)
            ffLength = e->keyLength;
    }
    uint32_t key[PS_STATE_KEY_BYTES / 4];
    std::memcpy(key, draw->texture.key.bytes, sizeof key);
    // The length is bounded by both the entry and the local key array, because comparing and
    // copying read from the one and write to the other.
    const uint32_t keyLength = e->keyLength < PS_STATE_KEY_BYTES / 4 ? e->keyLength : PS_STATE_KEY_BYTES / 4;

    auto* head = static_cast<PS_VARIANT*>(e->firstVariant);
    PS_VARIANT* v = nullptr;
    bool isNew = false;
    bool wasHead = false;
    if (head == nullptr) {
        // 4: the preallocated variant starts the list.
        v = static_cast<PS_VARIANT*>(e->singleVariant);
        // BindPixelShader makes this variant, so nothing can be selected for an entry that has not
        // been bound with a nonzero limit.
        if (v == nullptr)
            return 0;
        v->Prev = v->Next = v;
        v->Index = 0;
        e->firstVariant = v;
        if (v->Upload == nullptr)
            AllocVariantUploadBuffer(e, v, h != 0 && s != nullptr ? s->CodeWords : 0, h != 0);
        isNew = true;
    } else {
        const HW_REG_DIRTY_LIST* dirty = c->state.regDirtyList;
        // The quick path needs no pending state change, no dirty registers and the shader of the
        // previous selection. These flags only permit it; the key comparison below still decides.
        bool unchanged = b->stateChanged == 0 && (dirty == nullptr || dirty->count == 0) && h == b->lastShader;
        // The head is kept only while its key still is the current one: a key change that no change flag
        // announced never reuses a program linked for other textures.
        if (unchanged && h != 0) {
            const auto* mask = s != nullptr && s->Key != nullptr ? reinterpret_cast<const uint32_t*>(s->Key) : nullptr;
            unchanged = mask == nullptr || MaskedWordsDiffer(head->Key, key, mask, keyLength) == 0;
        } else if (unchanged) {
            // Fixed-function keys differ in length with the stage count, so the lengths are
            // compared before the words.
            unchanged = head->KeyLength == ffLength && WordsDiffer(head->Key, ffKey, ffLength) == 0;
        }
        if (unchanged) {
            v = head;
        } else if (h != 0) {
            // 5: the list from the head, compared under the shader's key mask and its constant layout.
            const auto* mask = s != nullptr && s->Key != nullptr ? reinterpret_cast<const uint32_t*>(s->Key) : nullptr;
            // The constant layout is part of a program's identity: two variants with the same
            // masked key but different layouts place their constants differently and cannot stand
            // in for one another.
            const uint64_t layout = s != nullptr ? s->ConstLayout.AllocMask : 0;
            PS_VARIANT* at = head;
            uint32_t walked = 0;
            // Starts at the head and visits at most variantLimit variants, so the walk ends even
            // if it does not come back to the head.
            do {
                const bool keyEqual =
                    mask != nullptr ? MaskedWordsDiffer(at->Key, key, mask, keyLength) == 0 : keyLength == 0;
                if (keyEqual && at->ConstLayout == layout) {
                    v = at;
                    break;
                }
                at = at->Next;
            } while (at != head && ++walked < e->variantLimit);
        } else {
            // The bucket of the stage count; a hit moves to the front of its chain.
            auto** link = reinterpret_cast<PS_VARIANT**>(&b->ffBuckets[bucket]);
            // The hit is cut out first and then pushed in front: a, b, c with a hit on b becomes
            // a, c and then b, a, c. If the hit is already first, both steps touch the same slot
            // and the chain ends as it began.
            while (*link != nullptr) {
                PS_VARIANT* at = *link;
                if (at->KeyLength == ffLength && WordsDiffer(at->Key, ffKey, ffLength) == 0) {
                    *link = at->BucketNext;
                    at->BucketNext = static_cast<PS_VARIANT*>(b->ffBuckets[bucket]);
                    b->ffBuckets[bucket] = at;
                    v = at;
                    break;
                }
                link = &at->BucketNext;
            }
        }
        if (v == nullptr) {
            // No match: a new variant below the limit, else (or when out of memory) the least recently used.
            const uint32_t count = ListCount(e);
            if (count < e->variantLimit) {
                v = VariantsNewVariant(c, e->keyLength, count);
                // A new variant without an upload area is useless, so it is dropped. It is in no
                // ring or bucket yet, so FreeVariant alone is enough.
                if (v != nullptr &&
                    AllocVariantUploadBuffer(e, v, h != 0 && s != nullptr ? s->CodeWords : 0, h != 0) == 0) {
                    FreeVariant(v);
                    v = nullptr;
                }
                if (v != nullptr)
                    InsertBefore(head, v);
            }
            if (v == nullptr) {
                // Each selection moves its variant to the head, so the one before the head has
                // waited longest. With a ring of one this is the head itself. The record keeps its
                // buffers and upload area and only gets a new key and program.
                v = head->Prev;
                v->UseCount = 0;
                // This has to happen while v->Bucket still names the old chain, because the new
                // bucket number is written further down. Left in place, the variant would stay in
                // a chain that its key no longer matches.
                if (h == 0)
                    UnlinkFromBucket(b, v);
            }
            isNew = true;
        }
        // Recorded before the reordering, since afterwards every chosen variant is the head. The
        // program write below depends on the difference.
        wasHead = v == head;
        if (v != head) {
            VariantsUnlink(v);
            InsertBefore(head, v);
            e->firstVariant = v;
        }
    }
    // 6: the key the variant was made for.
    v->ShaderIndex = h;
    if (h == 0) {
        // StageBlock points into the live fixed-function record and is not a copy, so it follows
        // later changes of the stage descriptors. ff cannot be null here, as the function has
        // already returned in that case.
        if (VariantsSetting(hal, DS_VKTDW_MSFFPS) == 0)
            v->StageBlock = &ff->stageDescriptors[0][0];
        // A variant that was found again is in its chain already; pushing it a second time would
        // make the chain loop.
        if (isNew) {
            v->Bucket = bucket;
            v->KeyLength = ffLength;
            std::memcpy(v->Key, ffKey, ffLength * 4);
            v->BucketNext = static_cast<PS_VARIANT*>(b->ffBuckets[bucket]);
            b->ffBuckets[bucket] = v;
        }
    } else if (isNew) {
        // The key is stored whole, without the mask. The mask is applied at each comparison, to
        // both sides.
        std::memcpy(v->Key, key, keyLength * 4);
        v->ConstLayout = s != nullptr ? s->ConstLayout.AllocMask : 0;
    }
    // 7: current, with the flags the draw-time binding reads.
    ++v->UseCount;
    if (isNew) {
        // Assigned, not or-ed, so a reused variant loses the assembled and write flags of the
        // program it held before.
        v->Flags = PS_VARIANT_NEW;
    } else {
        // A variant whose link failed stays to be linked: binding it as linked would load an empty program.
        v->Flags &= PS_VARIANT_ASSEMBLED | PS_VARIANT_MUST_LINK;
        // The program may be left unwritten only if the same variant was used last. Being the head
        // is not enough: shader A, then B, then A again finds A's head unchanged although B's
        // program was selected in between.
        if (!(wasHead && h == b->lastShader))
            v->Flags |= PS_VARIANT_WRITE_PROGRAM;
    }
    b->currentVariant = v;
    b->lastShader = h;
    return isNew ? 1 : 0;
}

// Releases all variants and constant buffers of an entry and leaves it empty, ready to be bound
// again. Without a current context the memory is still freed, but there is no bind state in which
// pointers could be cleared.
void FreePixelShaderVariants(HAL_CONTEXT* hal, PS_OBJECT_ENTRY* e) {
    if (e == nullptr)
        return;
    CONTEXT_3D* c = hal != nullptr ? hal->Current3D : nullptr;
    PIXEL_BIND_STATE* b = c != nullptr ? Bind(c) : nullptr;
    ENGINE_DRAW_STATE* draw = c != nullptr ? VariantsDraw(c) : nullptr;
    // Bucket chains, the current variant and the last drawn variant are reached from outside the
    // entry, so each must let go of a variant before its memory is freed.
    auto forget = [&](PS_VARIANT* v) {
        if (b != nullptr) {
            UnlinkFromBucket(b, v);
            if (b->currentVariant == v)
                b->currentVariant = nullptr;
        }
        if (draw != nullptr && draw->lastPixelVariant == v)
            draw->lastPixelVariant = nullptr;
    };
    auto* head = static_cast<PS_VARIANT*>(e->firstVariant);
    auto* single = static_cast<PS_VARIANT*>(e->singleVariant);
    // The preallocated variant may be in the ring or still outside it. The flag makes sure it is
    // freed exactly once in both cases.
    bool singleFreed = false;
    if (head != nullptr) {
        PS_VARIANT* v = head;
        uint32_t freed = 0;
        do {
            // The successor must be read before the record is freed. The loop's end test compares
            // only the head's address and does not read its memory.
            PS_VARIANT* next = v->Next;
            singleFreed = singleFreed || v == single;
            forget(v);
            FreeVariant(v);
            v = next;
        } while (v != head && ++freed < e->variantLimit + 1);
    }
    if (single != nullptr && !singleFreed) {
        forget(single);
        FreeVariant(single);
    }
    e->firstVariant = nullptr;
    e->singleVariant = nullptr;
    // The upload areas carved from these buffers end with them, which is why the variants pointing
    // there go first.
    for (void*& buffer : e->constBuffers) {
        if (buffer != nullptr)
            FreeTagged(buffer);
        buffer = nullptr;
    }
    e->currentConstBuffer = 0;
    e->constBufferUsed = 0;
}

// Turns the linker's per-phase results into control words, sizes and an upload area. It goes by
// the variant's own ShaderIndex, not the bound shader. The counts are copied afresh from the link
// layout on each call, so the minus one applied to the last phase does not add up. Answers 0, 1
// for missing input, or HAL_NO_MEMORY.
uint32_t LayoutPixelProgramPhases(CONTEXT_3D* c, PS_VARIANT* v) {
    if (c == nullptr || v == nullptr)
        return 1;
    PS_COMPILE_STATE* s = VariantsStateOf(FindPixelShaderEntry(c, v->ShaderIndex));
    if (s == nullptr)
        return 1;
    const PS_LINK_LAYOUT& L = s->LinkLayout;
    // 1: the counts of the link.
    for (uint32_t p = 0; p < PS_PHASES; ++p)
        v->PhaseCount[p] = L.Count[p];
    // 2: the control words of the non-empty phases.
    uint32_t nonEmpty = 0, total = 0, last = PS_PHASES;
    for (uint32_t p = 0; p < PS_PHASES; ++p) {
        // A control word of 0 marks a phase as empty, and the rounding below as well as
        // LibraryCodeInstrs rely on that. A filled phase is never 0 because the present bit is
        // always in it.
        v->PhaseControl[p] = 0;
        if (v->PhaseCount[p] == 0 || v->PhaseBuffer[p] == nullptr)
            continue;
        // With 3 fetches and 2 carries the word is 0x20 + 0x300 + 0x4000 = 0x4320, before the
        // input bits.
        uint32_t w = kControlPresent | (L.Carries[p] & kControlCountMask) << kControlCarryShift |
                     (L.Fetches[p] & kControlCountMask) << kControlFetchShift;
        for (uint32_t i = 0; i < 5; ++i)
            if ((L.InputUse[p] >> i & 1) != 0)
                w |= kControlInput[i];
        if (v->WritesDepth != 0 && v->DepthPhase == p)
            w |= kControlInput[4];
        v->PhaseControl[p] = w;
        ++nonEmpty;
        total += v->PhaseCount[p];
        last = p;
    }
    // 3: the carry data.
    std::memcpy(v->CarryData, L.CarryData, sizeof v->CarryData);
    // 4: the rounded sizes, the last phase's count stored minus one.
    v->NonEmptyPhases = static_cast<uint8_t>(nonEmpty);
    v->TexcoordInputs = s->DeclaredTexcoords;
    v->HasFinalInstr = 0;
    v->LastInstr = nullptr;
    // A program without instructions is a valid result with zero sizes. Returning here also avoids
    // indexing the phase arrays with last, which would still be PS_PHASES.
    if (nonEmpty == 0) {
        v->RoundedTotal = 0;
        v->TotalMinusOne = 0;
        v->ProgramDwords = 0;
        return 0;
    }
    // Phases before the last are padded to a multiple of four instructions; the last is not. With
    // phases of 5 and 6 instructions the first takes 8, the second is stored as 5, RoundedTotal is
    // 13 and TotalMinusOne is 10.
    uint32_t rounded = 0;
    for (uint32_t p = 0; p < last; ++p)
        if (v->PhaseControl[p] != 0)
            rounded += (v->PhaseCount[p] + 3u) & ~3u;
    // The pointer is taken from the full count, so this line must come before the count is
    // lowered.
    v->LastInstr = v->PhaseBuffer[last] + (v->PhaseCount[last] - 1);
    v->PhaseCount[last] = static_cast<uint16_t>(v->PhaseCount[last] - 1);
    v->RoundedTotal = static_cast<uint16_t>(rounded + v->PhaseCount[last]);
    v->TotalMinusOne = static_cast<uint16_t>(total - 1);
    // The final instruction is kept in the variant: the scratch it lies in is overwritten by later compiles.
    v->FinalInstr = *v->LastInstr;
    v->HasFinalInstr = 1;
    if (FitProgramUpload(v) != 0)
        return HAL_NO_MEMORY;
    // 5: the corrections of the optimiser at the three boundaries.
    HAL_CONTEXT* hal = c->owner;
    if (VariantsSetting(hal, DS_VKTDW_PPS_PostOptimization) != 0) {
        // Lowers one five-bit field and stops at 0, so a correction larger than the count cannot
        // borrow from the neighbouring fields.
        auto minus = [](uint32_t word, uint32_t shift, uint32_t by) {
            uint32_t n = word >> shift & kControlCountMask;
            n = n > by ? n - by : 0;
            return (word & ~(kControlCountMask << shift)) | n << shift;
        };
        for (uint32_t k = 0; k + 1 < PS_PHASES; ++k) {
            // What one phase no longer hands over, the next no longer receives. A correction of 1
            // at boundary 0 lowers the fetch count of phase 0, the carry count of phase 1 and byte
            // 1 of the first carry word, which belongs to phase 1.
            const uint32_t by = v->CarryCorrection[k];
            if (by == 0)
                continue;
            v->PhaseControl[k] = minus(v->PhaseControl[k], kControlFetchShift, by);
            v->PhaseControl[k + 1] = minus(v->PhaseControl[k + 1], kControlCarryShift, by);
            const uint32_t shift = 8 * (k + 1);
            uint32_t carries = v->CarryData[0] >> shift & 0xFF;
            carries = carries > by ? carries - by : 0;
            v->CarryData[0] = (v->CarryData[0] & ~(0xFFu << shift)) | carries << shift;
            // Cleared once applied, so the same correction is not subtracted again.
            v->CarryCorrection[k] = 0;
        }
    }
    return 0;
}

// InstallLibraryPixelVariant copies the descriptors by the size of the variant's array and bounds
// the key by the library's word count, so the record and the variant must agree on both.
static_assert(PS_LIBRARY_DESCRIPTORS == PS_VARIANT_DESCRIPTORS);
static_assert(PS_LIBRARY_KEY_WORDS == PS_STATE_KEY_BYTES / 4);

namespace {

// The instructions of a library record's code, phase after phase, or 0 when its counts or its code do not fit
// the phase buffers and the library's data block.
uint32_t LibraryCodeInstrs(const PS_LIBRARY_RECORD& L, const PS_PROGRAM_LIBRARY* library, uint32_t* last) {
    uint32_t total = 0, nonEmpty = 0;
    *last = PS_PHASES;
    // The non-empty phases are those with a control word; the last of them holds the final instruction.
    for (uint32_t p = 0; p < PS_PHASES; ++p)
        if (L.PhaseControl[p] != 0) {
            *last = p;
            ++nonEmpty;
        }
    // A record with no filled phase, or whose own count of filled phases disagrees with its
    // control words, is refused.
    if (*last >= PS_PHASES || nonEmpty != L.NonEmptyPhases)
        return 0;
    for (uint32_t p = 0; p < PS_PHASES; ++p) {
        // The last phase is stored minus one, so a stored 5 stands for 6 instructions. A phase
        // without a control word must have no instructions, or the code after it would be read
        // from the wrong place.
        const uint32_t n = L.PhaseCount[p] + (p == *last ? 1u : 0u);
        if (n > PS_PHASE_BUFFER_INSTRS || (L.PhaseControl[p] == 0 && n != 0))
            return 0;
        total += n;
    }
    // The size is computed in 64 bits, and the offset is checked before it is subtracted from the
    // block size, so neither step can wrap around and let a bad offset pass.
    const uint64_t bytes = static_cast<uint64_t>(total) * sizeof(NATIVE_PS_INSTR);
    if (library == nullptr || library->Data == nullptr || L.CodeOffset > library->DataSize ||
        library->DataSize - L.CodeOffset < bytes)
        return 0;
    return total;
}

} // namespace

// Adds an already linked program from the library to a shader's variants. Answers 1 when it was
// added or a variant with its key is already there, and 0 when the record does not fit or a
// resource is missing.
uint32_t InstallLibraryPixelVariant(CONTEXT_3D* c, int32_t handle, const PS_LIBRARY_RECORD* record,
                                    const uint8_t* data) {
    HAL_CONTEXT* hal = c != nullptr ? c->owner : nullptr;
    if (hal == nullptr || record == nullptr || data == nullptr)
        return 0;
    const PS_LIBRARY_RECORD& L = *record;
    const auto* library = static_cast<const PS_PROGRAM_LIBRARY*>(c->programLibrary);
    uint32_t last = PS_PHASES;
    // The code's bounds were checked against the context's library, so data must be that library's
    // own block; with another pointer the check would say nothing.
    if (library == nullptr || library->Data != data || LibraryCodeInstrs(L, library, &last) == 0 ||
        L.KeyLength > PS_LIBRARY_KEY_WORDS)
        return 0;
    // 1: bind the shader, then make the former shader current again.
    const int32_t before = c->currentPixelShader;
    int32_t h = handle;
    const uint32_t bound = BindPixelShader(hal, &h);
    c->currentPixelShader = before;
    PS_OBJECT_ENTRY* e = FindPixelShaderEntry(c, handle);
    if (bound != 0 || e == nullptr)
        return 0;
    PS_COMPILE_STATE* s = VariantsStateOf(e);
    const uint32_t keyLength = e->keyLength < PS_LIBRARY_KEY_WORDS ? e->keyLength : PS_LIBRARY_KEY_WORDS;
    // 2: a variant with the record's key is the program already there.
    auto* head = static_cast<PS_VARIANT*>(e->firstVariant);
    if (head != nullptr) {
        const auto* mask = s != nullptr && s->Key != nullptr ? reinterpret_cast<const uint32_t*>(s->Key) : nullptr;
        PS_VARIANT* at = head;
        uint32_t walked = 0;
        do {
            // Shader keys are compared under the mask over the entry's key length. Fixed-function
            // keys have no mask and vary in length, so there the length must match as well.
            const bool equal = handle != 0 ? (mask != nullptr ? MaskedWordsDiffer(at->Key, L.Key, mask, keyLength) == 0
                                                              : keyLength == 0)
                                           : at->KeyLength == L.KeyLength && L.KeyLength <= keyLength &&
                                                 WordsDiffer(at->Key, L.Key, L.KeyLength) == 0;
            if (equal)
                return 1;
            at = at->Next;
        } while (at != head && ++walked < e->variantLimit);
    }
    // 3: a new variant at the tail of the list, or the preallocated one for the first.
    const uint32_t count = ListCount(e);
    // A full ring is left alone: a library program never displaces a variant that is already in
    // use.
    if (count >= e->variantLimit)
        return 0;
    PS_VARIANT* v = nullptr;
    if (head == nullptr) {
        v = static_cast<PS_VARIANT*>(e->singleVariant);
        // The code is copied into the phase buffers below, so a variant without a scratch cannot
        // be used.
        if (v == nullptr || v->PhaseBuffer[0] == nullptr)
            return 0;
    } else {
        v = VariantsNewVariant(c, e->keyLength, count);
        if (v == nullptr)
            return 0;
        if (v->PhaseBuffer[0] == nullptr) {
            FreeVariant(v);
            return 0;
        }
    }
    if (v->Upload == nullptr && AllocVariantUploadBuffer(e, v, 0, 0) == 0) {
        // Only a variant made in this call is freed. The preallocated one belongs to the entry,
        // which still points to it.
        if (v != e->singleVariant)
            FreeVariant(v);
        return 0;
    }
    // 4: the record's words.
    const uint32_t copied = handle != 0 ? keyLength : (L.KeyLength < keyLength ? L.KeyLength : keyLength);
    std::memcpy(v->Key, L.Key, copied * 4);
    if (handle == 0)
        v->KeyLength = copied;
    std::memcpy(v->Descriptor, L.Descriptor, sizeof v->Descriptor);
    std::memcpy(v->PhaseControl, L.PhaseControl, sizeof v->PhaseControl);
    std::memcpy(v->CarryData, L.CarryData, sizeof v->CarryData);
    v->TexcoordInputs = L.TexcoordInputs;
    v->DescriptorCount = L.DescriptorCount;
    v->WritesDepth = L.WritesDepth;
    v->NonEmptyPhases = L.NonEmptyPhases;
    v->RoundedTotal = L.RoundedTotal;
    v->TotalMinusOne = L.TotalMinusOne;
    // 5: the code, phase after phase; the last phase holds one instruction more than its stored count.
    const uint8_t* code = data + L.CodeOffset;
    // The library packs the phases without padding, so the read position moves by the exact
    // instruction count, while each phase goes to the start of its own buffer.
    for (uint32_t p = 0; p < PS_PHASES; ++p) {
        v->PhaseCount[p] = L.PhaseCount[p];
        const uint32_t n = L.PhaseCount[p] + (p == last ? 1u : 0u);
        if (n != 0)
            std::memcpy(v->PhaseBuffer[p], code, n * sizeof(NATIVE_PS_INSTR));
        code += n * sizeof(NATIVE_PS_INSTR);
    }
    // As the stored count is one less than the real one, it is also the index of the final
    // instruction: 6 instructions are stored as 5, and the last sits at index 5.
    v->LastInstr = v->PhaseBuffer[last] + L.PhaseCount[last];
    v->FinalInstr = *v->LastInstr;
    v->HasFinalInstr = 1;
    // 0xF means that all four components are written.
    v->LastWritesAll = GetPsField(v->FinalInstr, PS_WRITE_MASK) == 0xF ? 1 : 0;
    if (FitProgramUpload(v) != 0) {
        if (v != e->singleVariant)
            FreeVariant(v);
        return 0;
    }
    v->ShaderIndex = handle;
    v->LibraryVariant = 1;
    // The program is already linked, so it is marked to be written but not as new, which would
    // send it through the linker.
    v->Flags = PS_VARIANT_WRITE_PROGRAM;
    if (head == nullptr) {
        v->Prev = v->Next = v;
        v->Index = 0;
        e->firstVariant = v;
    } else {
        // Goes in at the tail and firstVariant stays as it is, so a preloaded program is the first
        // candidate for reuse until a selection moves it to the head.
        InsertBefore(head, v);
    }
    return 1;
}

// With a shader bound, the count follows from its highest texture. Otherwise it is the length of
// the unbroken run of stages that pass the test from stage 0: if 0 and 1 pass and 2 fails, the
// answer is 2 whatever stage 3 holds. Negative handles take the second path too, and without
// engine limits it answers 0.
uint32_t GetPixelStageCount(HAL_CONTEXT* hal) {
    CONTEXT_3D* c = hal != nullptr ? hal->Current3D : nullptr;
    if (c == nullptr)
        return 0;
    if (c->currentPixelShader > 0) {
        PS_COMPILE_STATE* s = VariantsStateOf(FindPixelShaderEntry(c, c->currentPixelShader));
        return s != nullptr ? s->HighestTexture + 1u : 0;
    }
    uint32_t limit = hal->EngineLimits != nullptr ? hal->EngineLimits[0] : 0;
    if (limit > TEXTURE_STAGES)
        limit = TEXTURE_STAGES;
    uint32_t n = 0;
    while (n < limit && StageUsesNonTextureArgument(c->stages, n))
        ++n;
    return n;
}

uint32_t SetPixelShaderConstNoOp(HAL_CONTEXT*, void*) {
    return 0;
}

// ---- texture-coordinate descriptors

namespace {

constexpr uint32_t kVariantsProjected = 0x100; // D3DTTFF_PROJECTED
constexpr uint32_t kVariantsCapsTextureSlots = 14;
constexpr uint32_t kPatch0LSampledAsSource = 1u << 30;
constexpr uint32_t kPatch2LFourComponents = 1u << 17;
constexpr uint32_t kVariantsFeatureTextureKinds = 1u << 30;
constexpr uint32_t kApp21 = 21;
constexpr int32_t kApp21Shader = 5;
constexpr uint32_t kVideoFormatA = 0x203F, kVideoFormatB = 0x203E;
constexpr uint32_t kShapeCube = 4;
// In descriptor terms this is coordinate 0, count field 1 (two components) and kind 1; only the
// sampler is added to it.
constexpr uint16_t kExtraDescriptorBase = 0x88;
// Stands both for a sampler not looked up yet and for one that got no descriptor, so a failed
// lookup is tried again on the next call.
constexpr uint8_t kUnknown = 0xFF;

// Descriptor word fields.
constexpr uint32_t kDescCoordinate = 0x7;
// The fields fill 16 bits, and the count is stored minus one. Coordinate 1 with two components,
// kind 1 and stage 3 is 0x1 + 0x8 + 0x80 + 0x600 = 0x689.
constexpr uint32_t kVariantsDescCountShift = 3, kDescCount = 0x3u << 3;
constexpr uint32_t kDescSource = 1u << 5;
constexpr uint32_t kVariantsDescProjected = 1u << 6;
constexpr uint32_t kDescKindShift = 7, kVariantsDescKind = 0x3u << 7;
constexpr uint32_t kDescStageShift = 9, kDescStage = 0xFu << 9;
constexpr uint32_t kDescDirect = 1u << 13;
constexpr uint32_t kVariantsDescExtraShift = 14, kDescExtra = 0x3u << 14;
// Descriptor flags of a texture-load slot.
constexpr uint8_t kFlagSource = 0x1, kFlagProjected = 0x2, kFlagTwoComponents = 0x4, kFlagDirect = 0x8;

// A stage or state number outside the tables reads as 0, so the helpers below need no checks of
// their own.
uint32_t StageState(const CONTEXT_3D* c, uint32_t stage, uint32_t n) {
    return stage < CONTEXT3D_STAGE_RECORDS && n < CONTEXT3D_STAGE_STATES ? c->stages[stage].state[n] : 0;
}

bool StageProjected(const CONTEXT_3D* c, uint32_t stage) {
    return (StageState(c, stage, tstage::TEXTURETRANSFORMFLAGS) & kVariantsProjected) != 0;
}

// Only the low three bits name a coordinate set; the generation mode that Direct3D keeps in the
// upper bits of this state is dropped.
uint32_t TexCoordIndex(const CONTEXT_3D* c, uint32_t stage) {
    return StageState(c, stage, tstage::TEXCOORDINDEX) & kDescCoordinate;
}

uint32_t Shape(const HAL_SURFACE* t) {
    return (t->Bits & SURFACE_BITS_SHAPE_MASK) >> SURFACE_BITS_SHAPE_SHIFT;
}

// The value is masked after the shift, so one that is too wide loses its upper bits instead of
// spilling into the next field.
uint32_t SetField(uint32_t w, uint32_t mask, uint32_t shift, uint32_t value) {
    return (w & ~mask) | ((value << shift) & mask);
}

} // namespace

// Translates the surface's shape number into the descriptor's kind code: 1 to 0, 2 to 1, cube to
// 3, everything else to 2. A stage without a texture gets 1, the same as shape 2.
uint32_t StageTextureKindCode(CONTEXT_3D* c, uint32_t stage) {
    const HAL_SURFACE* t = c != nullptr ? StageTexture(c, stage) : nullptr;
    if (t == nullptr)
        return 1;
    switch (Shape(t)) {
        case 1:
            return 0;
        case 2:
            return 1;
        case kShapeCube:
            return 3;
        default:
            return 2;
    }
}

uint32_t FfTexCoordComponentCount(CONTEXT_3D* c, uint32_t coordinate, uint32_t stage) {
    // With the projection bit removed, what remains is the component count of the transform. A
    // value outside 1 to 4, such as 0 for a disabled transform, leaves the choice to the vertex
    // format.
    const uint32_t count = StageState(c, stage, tstage::TEXTURETRANSFORMFLAGS) & ~kVariantsProjected;
    if (count >= 1 && count <= 4)
        return count;
    // The size field of the coordinate set the stage names in the bound vertex format.
    static constexpr uint32_t kSizeCode[4] = {2, 3, 4, 1};
    const FFPS_RECORD* ff = c->state.constBlock != nullptr ? FfpsRecordOf(c->state.constBlock) : nullptr;
    const uint32_t set = TexCoordIndex(c, coordinate);
    const uint32_t fvf = ff != nullptr ? ff->vertexFvf : 0;
    return kSizeCode[(fvf >> (16 + 2 * set)) & 3];
}

// The count comes from the shader's declaration from version 2.0 on, else from the vertex
// program's outputs, else from the fixed-function state. It is then adjusted for cube textures and
// capped by the slot. The result is always 1 to 4, which callers need because they store it minus
// one in two bits.
uint32_t TexCoordComponentCount(CONTEXT_3D* c, const PS_COMPILE_STATE* s, uint32_t n, const PS_TEX_SLOT& d) {
    HAL_CONTEXT* hal = c->owner;
    uint32_t r = 0;
    if (s->VersionToken >= D3DPS_VERSION(2, 0)) {
        r = s->TexcoordInput[n % PS_TEXCOORD_INPUTS][1];
    } else if (c->currentVertexShader != 0) {
        // The vertex program's output layout: four bits per texture coordinate, its component count.
        r = (c->outputLayoutWord >> (4 * (n & 7))) & 0xF;
        if (r == 3 && (VariantsPatch(hal, GAME_PATCH_2_LOW) & kPatch2LFourComponents) != 0 &&
            (d.Flags & kFlagDirect) != 0)
            r = 4;
        // Projection needs one more component for the divisor, so two become three; four is
        // already the most there can be.
        if ((d.Flags & kFlagProjected) != 0 && r < 4)
            ++r;
    } else {
        r = FfTexCoordComponentCount(c, n, d.Texture);
    }
    const HAL_SURFACE* t = StageTexture(c, d.Texture);
    if (t != nullptr && Shape(t) == kShapeCube && r == 2)
        r = 3;
    // The slot's Kind serves as an upper limit on components here. A Kind of 0 would leave
    // nothing, which the last line turns into 1.
    if (r > d.Kind)
        r = d.Kind;
    return r == 0 ? 1 : (r > 4 ? 4 : r);
}

// Finds or adds the direct descriptor that goes with the sampler of descriptor k and remembers it
// per sampler, so several descriptors on one sampler share the answer. D.Count and the cache must
// have been set up first, as PatchPixelProgramForTextures does.
uint32_t ShareSamplerDescriptor(CONTEXT_3D* c, PS_COMPILE_STATE* s, PS_VARIANT* v, uint32_t k) {
    (void)c;
    PS_DESCRIPTOR_STATE& D = s->Descriptors;
    if (k >= PS_VARIANT_DESCRIPTORS)
        return kUnknown;
    const uint32_t w = v->Descriptor[k];
    const uint32_t sampler = (w & kDescStage) >> kDescStageShift;
    if (D.SamplerCache[sampler] != kUnknown)
        return D.SamplerCache[sampler];
    uint32_t found = kUnknown;
    for (uint32_t i = 0; i < D.Count && i < PS_VARIANT_DESCRIPTORS; ++i) {
        const uint32_t o = v->Descriptor[i];
        if ((o & kDescDirect) != 0 && (o & (kDescCoordinate | kDescCount)) == (w & (kDescCoordinate | kDescCount)) &&
            (o & kVariantsDescProjected) != (w & kVariantsDescProjected) && (o & kDescExtra) == 0) {
            found = i;
            break;
        }
    }
    // Shared descriptors grow upwards from the coordinate range and must stop below BackSlot,
    // where the fetch descriptors begin.
    uint32_t limit = s->BackSlot < PS_VARIANT_DESCRIPTORS ? s->BackSlot : PS_VARIANT_DESCRIPTORS;
    if (D.Count < limit) {
        if (found == kUnknown) {
            found = D.Count++;
            v->Descriptor[found] = static_cast<uint16_t>(
                (w & (kDescCoordinate | kDescCount | kVariantsDescProjected | kVariantsDescKind | kDescStage)) |
                kDescDirect);
        }
    } else {
        found = kUnknown;
    }
    D.SamplerCache[sampler] = static_cast<uint8_t>(found);
    return found;
}

// Gives the components a fetch reads: two for a direct read, four for a source or projected read,
// three for volume and cube textures, else two. The slot's Kind caps it, so a cube with Kind 2
// answers 2. With Kind 0 the result is 0, and the caller has to raise it to 1.
uint32_t FetchDescriptorComponentCount(const PS_TEX_SLOT& d, uint32_t kindCode) {
    constexpr uint32_t kKindVolume = 2, kKindCube = 3; // kind codes of the textures read with three coordinates
    uint32_t g = 2;
    if ((d.Flags & kFlagDirect) != 0)
        g = 2;
    else if ((d.Flags & (kFlagSource | kFlagProjected)) != 0)
        g = 4;
    else if (kindCode == kKindVolume || kindCode == kKindCube)
        g = 3;
    return g < d.Kind ? g : d.Kind;
}

namespace {

// For coordinate descriptor k when it samples a border-emulated sampler: a descriptor that delivers the same
// coordinate (one already there, or a new one at `count` below `limit`), kept in the compile state with the
// component a projected read divides by. Answers the descriptor count.
uint32_t AddBorderCoordinate(CONTEXT_3D* c, PS_COMPILE_STATE* s, PS_VARIANT* v, uint32_t k, uint32_t count,
                             uint32_t limit) {
    const uint32_t w = v->Descriptor[k];
    const uint32_t sampler = s->TexSlots[k].Texture;
    // A direct descriptor delivers a coordinate already, and a sampler without border emulation
    // needs none beside its texel. The range check on the sampler also keeps the shift valid.
    if ((w & kDescDirect) != 0 || sampler >= PS_SAMPLERS || ((BorderEmulatedSamplers(c) >> sampler) & 1) == 0)
        return count;
    const uint32_t same = kDescCoordinate | kDescCount;
    // The value of count means not found. After a new descriptor is appended, found still holds
    // the old count, which is exactly the new index, so both cases continue the same way.
    uint32_t found = count;
    for (uint32_t i = 0; i < count && found == count; ++i) {
        const uint32_t o = v->Descriptor[i];
        if ((o & kDescDirect) != 0 && (o & kDescExtra) == 0 && (o & same) == (w & same))
            found = i;
    }
    if (found == count) {
        if (count >= limit || count >= PS_VARIANT_DESCRIPTORS)
            return count; // no room: the sampler acts as clamp
        v->Descriptor[count++] = static_cast<uint16_t>((w & (same | kVariantsDescKind | kDescStage)) | kDescDirect);
    }
    // The field is the count minus one and so also the zero-based index of the last component:
    // three components give 2, the divisor of a projected read. A divide value of 0 means no
    // division.
    const uint32_t last = (w & kDescCount) >> kVariantsDescCountShift; // the component the count names last
    const uint32_t divide = (w & kVariantsDescProjected) != 0 ? last : 0;
    s->Descriptors.BorderCoordinate[k] = static_cast<uint8_t>((found + 1) | divide << PS_BORDER_DIVIDE_SHIFT);
    return count;
}

} // namespace

uint32_t BorderCoordinateSamplers(CONTEXT_3D* c, const PS_COMPILE_STATE* s) {
    if (c == nullptr || s == nullptr)
        return 0;
    // The coordinate descriptors and the fetch slots (a computed coordinate) that sample.
    uint32_t read = 0;
    // Direct slots only pass a coordinate on and are left out. The range check keeps the shift
    // within the mask for slots that name no sampler.
    for (const PS_TEX_SLOT& slot : s->TexSlots)
        if (slot.Texture < PS_SAMPLERS && (slot.Flags & kFlagDirect) == 0)
            read |= 1u << slot.Texture;
    return read & BorderEmulatedSamplers(c);
}

// Runs the whole bind again for the shader that is already current, so its DEF constants are
// reloaded and a relink is requested.
uint32_t BindCurrentPixelShader(HAL_CONTEXT* hal) {
    CONTEXT_3D* c = hal != nullptr ? hal->Current3D : nullptr;
    if (c == nullptr)
        return 1;
    int32_t h = c->currentPixelShader;
    return BindPixelShader(hal, &h);
}

// Rebuilds the descriptors of a variant from the shader's texture slots and the textures and stage
// states of the moment. It reads the slots of the current shader and writes that shader's
// descriptor state, so v must be a variant of the bound shader.
void PatchPixelProgramForTextures(CONTEXT_3D* c, PS_VARIANT* v) {
    if (c == nullptr || v == nullptr)
        return;
    HAL_CONTEXT* hal = c->owner;
    const int32_t h = c->currentPixelShader;
    PS_COMPILE_STATE* s = VariantsStateOf(FindPixelShaderEntry(c, h));
    if (s == nullptr)
        return;
    PS_DESCRIPTOR_STATE& D = s->Descriptors;
    PIXEL_BIND_STATE* b = Bind(c);
    const uint32_t samplerMask = b != nullptr ? b->samplerMask : 0;
    const bool below2 = s->VersionToken < D3DPS_VERSION(2, 0);
    const bool from14 = s->VersionToken >= D3DPS_VERSION(1, 4);
    const bool ffHardware = c->currentVertexShader == 0;
    const bool msffps = VariantsSetting(hal, DS_VKTDW_MSFFPS) != 0;
    const bool kindsInFeature = (QueryAdapterFeatureWord(hal) & kVariantsFeatureTextureKinds) != 0;
    uint32_t caps14 = hal != nullptr && hal->EngineLimits != nullptr ? hal->EngineLimits[kVariantsCapsTextureSlots] : 0;
    if (caps14 > PS_VARIANT_DESCRIPTORS)
        caps14 = PS_VARIANT_DESCRIPTORS;
    // Coordinates fill the slots from 0 up, fetches from firstFetch to the limit, and the gap
    // between takes what is added later. With FrontSlot 3, BackSlot 12 and a limit of 16, slots 0
    // to 2 and 12 to 15 are filled and 3 to 11 are free. The clamps keep coordCount <= firstFetch
    // <= caps14, on which the loops below depend.
    uint32_t coordCount = s->FrontSlot < PS_VARIANT_DESCRIPTORS ? s->FrontSlot : PS_VARIANT_DESCRIPTORS;
    const uint32_t firstFetch = s->BackSlot < caps14 ? s->BackSlot : caps14;
    if (coordCount > firstFetch)
        coordCount = firstFetch;
    // 1-2
    if (below2)
        D.HighestCoordinate = 1;
    // f becomes the first stage with a texture, and TEXTURE_STAGES means that there is none.
    uint32_t f = TEXTURE_STAGES;
    for (uint32_t st = 0; st < TEXTURE_STAGES && f == TEXTURE_STAGES; ++st)
        if (StageTexture(c, st) != nullptr)
            f = st;

    // The rules both ranges share after the coordinate and the count (steps 5 to 11).
    auto finish = [&](uint32_t k, uint32_t w, const PS_TEX_SLOT& d, uint32_t st, bool fetch) {
        // The order in here matters: the video rule may set the projected bit and the
        // two-component rule may clear it, while the cube rule at the end has the last word.
        w = SetField(w, kDescExtra, kVariantsDescExtraShift, d.Extra);
        if ((VariantsPatch(hal, GAME_PATCH_0_LOW) & kPatch0LSampledAsSource) != 0 && (w & kDescDirect) != 0 &&
            (hal->ApplicationId != kApp21 || (h == kApp21Shader && (k == 4 || k == 5))))
            w |= kDescSource;
        // A count field of 1 means two components and 3 means four. Only a projected coordinate
        // from a vertex program gets all four; with fixed-function vertices a projected coordinate
        // keeps the count it came with.
        if ((d.Flags & kFlagTwoComponents) != 0) {
            if (fetch) {
                w = SetField(w, kDescCount, kVariantsDescCountShift, 1);
                w &= ~kVariantsDescProjected;
            } else if (!StageProjected(c, st)) {
                w = SetField(w, kDescCount, kVariantsDescCountShift, 1);
            } else if (c->currentVertexShader != 0) {
                w = SetField(w, kDescCount, kVariantsDescCountShift, 3);
            }
        }
        if ((w & kDescDirect) != 0 && (w & kVariantsDescKind) >> kDescKindShift == 3)
            w = SetField(w, kVariantsDescKind, kDescKindShift, 2);
        if (below2 && (w & kDescCoordinate) + 1 > D.HighestCoordinate)
            D.HighestCoordinate = static_cast<uint8_t>((w & kDescCoordinate) + 1);
        const HAL_SURFACE* t = StageTexture(c, st);
        const bool video = t != nullptr && (t->Format == kVideoFormatA || t->Format == kVideoFormatB);
        if ((w & kDescDirect) == 0 && (below2 || (d.Flags & kFlagProjected) != 0 || h < 0) && video) {
            w = SetField(w, kDescExtra, kVariantsDescExtraShift, 2);
            w |= kVariantsDescProjected;
        }
        // Kind 3 is the cube, whose coordinate is a direction, so no projected bit may survive
        // from any earlier step.
        if ((w & kVariantsDescKind) >> kDescKindShift == 3)
            w &= ~kVariantsDescProjected;
        return w;
    };
    // A slot that samples a stage with neither a texture nor a sampler bit falls back to the first
    // textured stage: if stage 3 is empty and stage 1 is the first with a texture, it uses 1.
    // Without textures it uses stage 0. Direct slots keep their own stage.
    auto stageOf = [&](const PS_TEX_SLOT& d) {
        uint32_t st = d.Texture & 15;
        if ((d.Flags & kFlagDirect) == 0 && StageTexture(c, st) == nullptr && ((samplerMask >> st) & 1) == 0)
            st = f == TEXTURE_STAGES ? 0 : f;
        return st;
    };

    // 3: the coordinate descriptors.
    for (uint32_t k = 0; k < coordCount; ++k) {
        const PS_TEX_SLOT& d = s->TexSlots[k];
        const uint32_t st = stageOf(d);
        uint32_t w = 0;
        const bool direct = from14 || ((d.Flags & kFlagDirect) != 0 && (d.Flags & kFlagTwoComponents) == 0);
        uint32_t n = 0;
        if (direct) {
            w = (d.Coordinate & kDescCoordinate) | ((d.Flags & kFlagProjected) != 0 ? kVariantsDescProjected : 0);
            n = w & kDescCoordinate;
            if (ffHardware) {
                w = (w & ~kDescCoordinate) | (msffps ? TexCoordIndex(c, st) : TexCoordIndex(c, d.Coordinate & 15));
                // The unmapped coordinate is handed on because FfTexCoordComponentCount looks up
                // its coordinate set itself.
                n = d.Coordinate;
            }
        } else {
            w = TexCoordIndex(c, st) | (StageProjected(c, st) ? kVariantsDescProjected : 0);
            n = w & kDescCoordinate;
        }
        if ((d.Flags & kFlagSource) != 0)
            w |= kDescSource;
        w |= StageTextureKindCode(c, st) << kDescKindShift | st << kDescStageShift;
        if ((d.Flags & kFlagDirect) != 0)
            w |= kDescDirect;
        w = SetField(w, kDescCount, kVariantsDescCountShift, TexCoordComponentCount(c, s, n, d) - 1);
        v->Descriptor[k] = static_cast<uint16_t>(finish(k, w, d, st, false));
    }
    // 4: the fetch descriptors.
    uint32_t copied = 0;
    for (uint32_t k = firstFetch; k < caps14; ++k) {
        const PS_TEX_SLOT& d = s->TexSlots[k];
        const uint32_t st = stageOf(d);
        const uint32_t kind = StageTextureKindCode(c, st);
        uint32_t w = (from14 ? (d.Flags & kFlagProjected) != 0 : StageProjected(c, st)) ? kVariantsDescProjected : 0;
        if ((d.Flags & kFlagSource) != 0)
            w |= kDescSource;
        w |= kind << kDescKindShift | st << kDescStageShift;
        if ((d.Flags & kFlagDirect) != 0)
            w |= kDescDirect;
        const uint32_t g = FetchDescriptorComponentCount(d, kind);
        w = SetField(w, kDescCount, kVariantsDescCountShift, (g == 0 ? 1 : g) - 1);
        w = finish(k, w, d, st, true);
        if (kindsInFeature && (w & kDescExtra) >> kVariantsDescExtraShift == 2 && (w & kDescDirect) == 0) {
            // The descriptor also goes below the fetches; the fetch itself reads plainly.
            if (firstFetch >= copied + 1 && firstFetch - 1 - copied >= coordCount)
                v->Descriptor[firstFetch - 1 - copied] = static_cast<uint16_t>(w);
            ++copied;
            w = (w & ~(kVariantsDescKind | kDescExtra)) | kVariantsDescProjected;
        }
        v->Descriptor[k] = static_cast<uint16_t>(w);
    }
    // 5: the extra descriptor of the bind state.
    if (b != nullptr && (b->flagsByte & PIXEL_BIND_EXTRA_DESCRIPTOR) != 0 && coordCount < firstFetch) {
        // Sampler 2 gives 0x400 + 0x88 = 0x488. It takes the first free slot after the
        // coordinates, and ExtraIndex keeps where it went.
        v->Descriptor[coordCount] =
            static_cast<uint16_t>((D.ExtraSampler & 15) << kDescStageShift | kExtraDescriptorBase);
        D.ExtraIndex = static_cast<uint8_t>(coordCount);
        ++coordCount;
    }
    // The coordinates of border-emulated samplers: the program chooses the border colour where a coordinate
    // leaves the unit range, so it needs the coordinate itself beside the texel the descriptor samples.
    std::memset(D.BorderCoordinate, PS_BORDER_NONE, sizeof D.BorderCoordinate);
    // The bound is fixed before the loop because coordCount grows inside it; the descriptors added
    // there are direct and need no coordinate of their own.
    const uint32_t sampled = coordCount;
    for (uint32_t k = 0; k < sampled; ++k)
        coordCount = AddBorderCoordinate(c, s, v, k, coordCount, firstFetch);
    // 6: descriptors shared per sampler.
    D.Count = static_cast<uint8_t>(coordCount);
    std::memset(D.SamplerCache, kUnknown, sizeof D.SamplerCache);
    // coordCount stays put while D.Count grows, so descriptors added by sharing fall into the
    // skipped gap and are not shared again themselves.
    for (uint32_t k = 0; k < caps14; ++k) {
        if (k >= coordCount && k < firstFetch)
            continue;
        if (((samplerMask >> ((v->Descriptor[k] & kDescStage) >> kDescStageShift)) & 1) != 0)
            ShareSamplerDescriptor(c, s, v, k);
    }
    // The descriptor count: the coordinates alone, or every slot up to the fetch limit.
    v->DescriptorCount = static_cast<uint8_t>(firstFetch == caps14 ? D.Count : caps14);
}
