// Programs: creation through the template look-up or the compiler, the per-draw setters and the run.
#include <cstddef>
#include <cstring>
#include <new>

#include "UserModeDX/base/alloc_services.h"
#include "UserModeDX/swvp/swvp_code_buffer.h"
#include "UserModeDX/swvp/swvp_internal.h"
#include "platform/win32/virtual_memory.h"

namespace {

// Adding alignment - 1 and clearing the low bits rounds up, so the alignment must be a power of
// two. With 16, 0x1004 becomes 0x1013 and then 0x1010; an aligned address stays as it is.
template <typename T> T* AlignUp(void* p, uintptr_t alignment) {
    uintptr_t v = reinterpret_cast<uintptr_t>(p);
    return reinterpret_cast<T*>((v + alignment - 1) & ~(alignment - 1));
}

// AlignUp can move the record forward by as much as 15 bytes, so the block must hold at least that
// much beyond the record itself.
constexpr uint32_t RunStateAllocationSize() {
    return sizeof(SWVP_RUN_STATE) + 15 > SWVP_RUN_STATE_ALLOCATION ? static_cast<uint32_t>(sizeof(SWVP_RUN_STATE) + 15)
                                                                   : SWVP_RUN_STATE_ALLOCATION;
}

// Maps one flag to the index used in Code, CodeSize, FetchGen and OutputGen. A combination of
// flags, or zero, gives -1, which SwvpRunProgram rejects.
int VariantOfFlag(uint32_t flag) {
    switch (flag) {
        case SWVP_VARIANT_FULL:
            return 0;
        case SWVP_VARIANT_POSITION:
            return 1;
        case SWVP_VARIANT_NOT_POSITION:
            return 2;
        default:
            return -1;
    }
}

// Clears the pointers after freeing, so a later SwvpDestroyProgram does not free them again.
// CodeSize is left alone; SwvpReleaseVariants resets it itself.
void ReleaseVariant(SWVP_PROGRAM* p, uint32_t i) {
    if (p->FetchGen[i])
        SwvpDeleteFetchGen(p->FetchGen[i]);
    if (p->OutputGen[i])
        SwvpDeleteOutputGen(p->OutputGen[i]);
    DrvFree(p->Code[i]);
    p->FetchGen[i] = nullptr;
    p->OutputGen[i] = nullptr;
    p->Code[i] = nullptr;
}

// Deletes a compiler-side code buffer; it lives on the standard heap.
void DeleteCompilerBuffer(SWVP_CODE_BUFFER* code) {
    // The catch block in SwvpCreateProgram can get here before a buffer was made.
    if (!code)
        return;
    // The buffer was allocated with the switch at 1, but CompileVariant sets it to 0 on its way to
    // success. It goes back to 1 so that the buffer is torn down under the setting it was made
    // with.
    SwvpAllocSwitch = 1;
    code->~SWVP_CODE_BUFFER();
    DrvFree(code);
}

// One variant of a program: compile, then copy the code and create the stage generators when asked.
SWVP_RESULT CompileVariant(SWVP_PROGRAM* p, const uint32_t* tokens, uint32_t byteLength, uint32_t variant,
                           uint32_t mask, SWVP_CODE_BUFFER** compiler) {
    // Raw storage with placement new pairs with the explicit destructor call and DrvFree in
    // DeleteCompilerBuffer. The pointer reaches the caller before compilation starts, so the
    // caller can free the buffer after a failure or an exception.
    void* room = DrvAlloc(sizeof(SWVP_CODE_BUFFER));
    if (!room)
        return SWVP_FAILURE;
    *compiler = new (room) SWVP_CODE_BUFFER();
    (*compiler)->tokens = tokens;
    (*compiler)->tokenBytes = byteLength;
    // The compile step signals success with 1; every other value counts as a failure.
    if (!SwvpCompileSeam.CompileVariant ||
        SwvpCompileSeam.CompileVariant(tokens, byteLength, p, variant, *compiler) != 1)
        return SWVP_FAILURE;
    const uint8_t* code = SwvpCodePointer(*compiler);
    if (SwvpIsOverflowed(*compiler) || !code)
        return SWVP_FAILURE;
    // From here on the allocations belong to the program, and both paths that free them also run
    // with the switch at 0.
    SwvpAllocSwitch = 0;
    const uint32_t size = SwvpCodeSize(*compiler);
    // The size is recorded even for a variant outside the mask, so the caller learns it although
    // no code is kept.
    p->CodeSize[variant] = size;
    if (mask & (1u << variant)) {
        // A variant of size zero still gets a one-byte block, because a null Code entry means that
        // the variant is absent.
        p->Code[variant] = static_cast<uint8_t*>(DrvAlloc(size ? size : 1));
        if (!p->Code[variant])
            return SWVP_FAILURE;
        std::memcpy(p->Code[variant], code, size);
        // A generator that cannot be made fails the variant. Whatever was stored before that stays
        // in the program, and SwvpDestroyProgram frees it.
        p->FetchGen[variant] = SwvpCreateFetchGen(p->Context, variant);
        if (!p->FetchGen[variant])
            return SWVP_FAILURE;
        p->OutputGen[variant] = SwvpCreateOutputGen(p->Context, p, p->Info, variant);
        if (!p->OutputGen[variant])
            return SWVP_FAILURE;
    }
    return SWVP_OK;
}

} // namespace

// Makes the zero-filled program and its info record, or neither: when the second allocation fails,
// the first is freed and the caller's pointer becomes null.
SWVP_RESULT SwvpAllocateProgram(SWVP_CONTEXT* context, SWVP_PROGRAM** program) {
    auto* p = static_cast<SWVP_PROGRAM*>(DrvAlloc(sizeof(SWVP_PROGRAM)));
    *program = p;
    if (!p)
        return SWVP_OUT_OF_MEMORY;
    // The zero fill lets SwvpDestroyProgram handle a program whose creation stopped halfway, since
    // it tests for null generators, remap list and run state.
    std::memset(static_cast<void*>(p), 0, sizeof(SWVP_PROGRAM));
    p->Context = context;
    p->Info = static_cast<SWVP_PROGRAM_INFO*>(DrvAlloc(sizeof(SWVP_PROGRAM_INFO)));
    if (!p->Info) {
        DrvFree(p);
        *program = nullptr;
        return SWVP_OUT_OF_MEMORY;
    }
    std::memset(p->Info, 0, sizeof(SWVP_PROGRAM_INFO));
    return SWVP_OK;
}

SWVP_RESULT SwvpCreateRunState(SWVP_PROGRAM* program) {
    void* allocation = DrvAlloc(RunStateAllocationSize());
    if (!allocation)
        return SWVP_FAILURE;
    SWVP_RUN_STATE* rs = AlignUp<SWVP_RUN_STATE>(allocation, 16);
    std::memset(static_cast<void*>(rs), 0, sizeof(SWVP_RUN_STATE));
    // The aligned record may start past the beginning of its block, so the original pointer is
    // kept for SwvpDestroyProgram to free.
    rs->Allocation = allocation;
    rs->TexCoordLimit = 8;
    program->RunState = rs;
    return SWVP_OK;
}

// Allocates the program, makes sure the context has its code buffer and constants, then handles
// the variants one by one. After the allocation, every failure is carried in result to a single
// exit that destroys the program. What the context gained stays with the context.
SWVP_RESULT SwvpCreateProgram(SWVP_CONTEXT* context, SWVP_PROGRAM** program, const uint32_t* tokens,
                              uint32_t byteLength, uint32_t variantMask, uint32_t* codeSizes) {
    if (!(variantMask & (SWVP_VARIANT_FULL | SWVP_VARIANT_POSITION | SWVP_VARIANT_NOT_POSITION)))
        return SWVP_BAD_ARGUMENT;
    if (!context || !program)
        return SWVP_BAD_ARGUMENT;
    if constexpr (!SWVP_CAN_EXECUTE) {
        // Only the 32-bit target runs generated code.
        *program = nullptr;
        return SWVP_FAILURE;
    }
    SwvpAllocSwitch = 0;
    if (SwvpAllocateProgram(context, program) != SWVP_OK)
        return SWVP_OUT_OF_MEMORY;
    SWVP_PROGRAM* p = *program;

    SWVP_RESULT result = SWVP_OK;
    // The buffer belongs to the context and serves all its programs. It is writable and executable
    // because SwvpRunProgram copies code into it and then calls it.
    if (!context->CodeBuffer) {
        context->CodeBuffer =
            static_cast<uint8_t*>(VirtualAlloc(nullptr, context->CodeBufferSize, MEM_COMMIT, PAGE_EXECUTE_READWRITE));
        if (!context->CodeBuffer)
            result = SWVP_FAILURE;
    }
    if (result == SWVP_OK && SwvpCreateConstStore(context) != SWVP_OK)
        result = SWVP_FAILURE;
    if (result == SWVP_OK) {
        p->Constants = context->Constants;
        if (SwvpCreateRunState(p) != SWVP_OK)
            result = SWVP_FAILURE;
    }

    // The mask is compared as a whole: full alone gives variant 0, position alone gives variant 1,
    // and any other mask walks all three. A mask of 4 therefore compiles variants 0 and 1 for
    // their sizes but keeps code for variant 2 only.
    uint32_t firstVariant = 0;
    uint32_t lastVariant = 2;
    if (variantMask == SWVP_VARIANT_FULL)
        lastVariant = 0;
    else if (variantMask == SWVP_VARIANT_POSITION)
        firstVariant = lastVariant = 1;

    SWVP_CODE_BUFFER* compiler = nullptr;
    for (uint32_t i = firstVariant; result == SWVP_OK && i <= lastVariant; ++i) {
        // An exception from the template or compile step ends here as an ordinary failure. The
        // compiler pointer is declared outside the loop so that the handler can free the buffer.
        try {
            // Set again on each pass, because the previous one ended with the switch at 0.
            SwvpAllocSwitch = 1;
            uint32_t templateSize = 0;
            int32_t index =
                SwvpCompileSeam.FindTemplate ? SwvpCompileSeam.FindTemplate(byteLength, tokens, &templateSize, i) : -1;
            if (index >= 0) {
                SwvpAllocSwitch = 0;
                p->CodeSize[i] = templateSize;
                if (variantMask & (1u << i))
                    result = SwvpCompileSeam.UseTemplate ? SwvpCompileSeam.UseTemplate(index, p, i) : SWVP_FAILURE;
            } else {
                result = CompileVariant(p, tokens, byteLength, i, variantMask, &compiler);
                DeleteCompilerBuffer(compiler);
                // Without this, an exception in a later pass would delete the same buffer twice.
                compiler = nullptr;
            }
        } catch (...) {
            DeleteCompilerBuffer(compiler);
            compiler = nullptr;
            result = SWVP_FAILURE;
        }
        SwvpAllocSwitch = 0;
    }

    SwvpAllocSwitch = 0;
    SwvpReleaseArena();
    if (result != SWVP_OK) {
        SwvpDestroyProgram(program);
        return SWVP_FAILURE;
    }
    // Variants that were not walked report 0 from the zero fill; a full-only program gives its
    // size followed by two zeros.
    if (codeSizes)
        for (uint32_t i = 0; i < SWVP_VARIANT_COUNT; ++i)
            codeSizes[i] = p->CodeSize[i];
    return SWVP_OK;
}

// Accepts null and half-built programs. The constants and the code buffer belong to the context
// and are not freed here.
SWVP_RESULT SwvpDestroyProgram(SWVP_PROGRAM** program) {
    SwvpAllocSwitch = 0;
    if (!program || !*program)
        return SWVP_OK;
    SWVP_PROGRAM* p = *program;
    if (p->OutputRemap) {
        for (SWVP_REMAP_NODE* n = p->OutputRemap->First; n;) {
            // The link must be read before the node that holds it is freed.
            SWVP_REMAP_NODE* next = n->Next;
            DrvFree(n);
            n = next;
        }
        DrvFree(p->OutputRemap);
    }
    for (uint32_t i = 0; i < SWVP_VARIANT_COUNT; ++i)
        ReleaseVariant(p, i);
    DrvFree(p->Info);
    if (p->RunState)
        DrvFree(p->RunState->Allocation);
    DrvFree(p);
    *program = nullptr;
    return SWVP_OK;
}

// Drops the code and generators of the chosen variants while the program lives on; a mask of 5
// drops variants 0 and 2. Running a dropped variant then fails, because its Code entry is null.
SWVP_RESULT SwvpReleaseVariants(SWVP_PROGRAM* program, uint32_t mask) {
    if (!program)
        return SWVP_BAD_ARGUMENT;
    SwvpAllocSwitch = 0;
    for (uint32_t i = 0; i < SWVP_VARIANT_COUNT; ++i) {
        if (!(mask & (1u << i)))
            continue;
        ReleaseVariant(program, i);
        program->CodeSize[i] = 0;
    }
    return SWVP_OK;
}

// The record stays owned by the program, so the pointer is valid only until SwvpDestroyProgram.
SWVP_RESULT SwvpGetProgramInfo(SWVP_PROGRAM* program, SWVP_PROGRAM_INFO** info) {
    if (!program || !info)
        return SWVP_BAD_ARGUMENT;
    *info = program->Info;
    return SWVP_OK;
}

// ---- per-draw state

SWVP_RESULT SwvpSetTransformState(SWVP_PROGRAM* program, uint32_t flags, const SWVP_TRANSFORM_STATE* state) {
    if (!program || !program->RunState)
        return SWVP_BAD_ARGUMENT;
    // SWVP_TS_ZBIAS counts only together with a viewport bit. It is cleared before the null check,
    // so a call with that bit alone needs no state.
    if (!(flags & (SWVP_TS_VIEWPORT | SWVP_TS_VIEWPORT_MATRIX)))
        flags &= ~SWVP_TS_ZBIAS;
    const uint32_t reading = SWVP_TS_ZBIAS | SWVP_TS_VIEWPORT | SWVP_TS_CLIP_DEST | SWVP_TS_POINT_SIZE |
                             SWVP_TS_GUARD_BAND | SWVP_TS_VIEWPORT_MATRIX | SWVP_TS_PLANES;
    if ((flags & reading) && !state)
        return SWVP_BAD_ARGUMENT;
    SWVP_RUN_STATE* rs = program->RunState;
    // The flags are replaced as a whole, whereas fields whose bit is not set keep their values
    // from earlier calls.
    rs->TransformFlags = flags;
    // The 48-byte copy includes the 24 bytes of the plain viewport, so the matrix form wins when
    // both bits are set.
    if (flags & SWVP_TS_VIEWPORT_MATRIX) {
        std::memcpy(rs->Viewport, state->Viewport, 48);
    } else {
        if (flags & SWVP_TS_VIEWPORT)
            std::memcpy(rs->Viewport, state->Viewport, 24);
        if (flags & SWVP_TS_ZBIAS)
            rs->Viewport[6] = state->Viewport[6];
    }
    if (flags & SWVP_TS_POINT_SIZE)
        rs->PointSize = state->PointSize;
    if (flags & SWVP_TS_CLIP_DEST)
        rs->ClipDestination = state->ClipDestination;
    // This group brings its own clip destination, whether or not SWVP_TS_CLIP_DEST is set.
    // SWVP_TS_PLANE_MASK has an effect only inside it.
    if (flags & SWVP_TS_GUARD_BAND) {
        std::memcpy(rs->GuardBand, state->GuardBand, 16);
        rs->ClipDestination = state->ClipDestination;
        if (flags & SWVP_TS_PLANE_MASK) {
            rs->PlaneMask = state->PlaneMask;
            std::memcpy(rs->Planes, state->Planes, sizeof(rs->Planes));
        }
    }
    if (flags & SWVP_TS_PLANES) {
        // Six slots exist; a larger count would make the output stage read past them.
        const uint32_t count = state->PlaneCount < 6 ? state->PlaneCount : 6;
        rs->PlaneCount = count;
        for (uint32_t k = 0; k < count; ++k)
            std::memcpy(rs->Planes[k].Plane, state->Planes[k].Plane, 16);
    }
    return SWVP_OK;
}

// Zero is allowed and makes a run of an otherwise ready program succeed without doing anything.
SWVP_RESULT SwvpSetVertexCount(SWVP_PROGRAM* program, uint32_t count) {
    if (!program || !program->RunState)
        return SWVP_BAD_ARGUMENT;
    program->RunState->VertexCount = count;
    return SWVP_OK;
}

SWVP_RESULT SwvpSetOutputAddress(SWVP_PROGRAM* program, void* address) {
    if (!program || !program->RunState)
        return SWVP_BAD_ARGUMENT;
    program->RunState->OutputAddress = static_cast<uint8_t*>(address);
    return SWVP_OK;
}

SWVP_RESULT SwvpSetOutputFormat(SWVP_PROGRAM* program, const SWVP_OUTPUT_FORMAT* format) {
    if (!program || !program->RunState || !format)
        return SWVP_BAD_ARGUMENT;
    program->RunState->OutputFormat = *format;
    return SWVP_OK;
}

SWVP_RESULT SwvpSetInputDeclaration(SWVP_PROGRAM* program, const SWVP_INPUT_DECL* declaration, uint32_t streamMask) {
    if (!program || !program->RunState || !declaration)
        return SWVP_BAD_ARGUMENT;
    program->RunState->InputDecl = *declaration;
    program->RunState->DeclStreamMask = streamMask;
    return SWVP_OK;
}

// Slots 0 to 15 are valid, matching the sixteen streams that SwvpRunProgram saves and restores.
SWVP_RESULT SwvpSetStream(SWVP_PROGRAM* program, uint32_t index, const SWVP_STREAM* stream) {
    if (!program || !program->RunState || !stream || index > 15)
        return SWVP_BAD_ARGUMENT;
    program->RunState->Streams[index] = *stream;
    return SWVP_OK;
}

// Only the pointer is stored, so the list must outlive the run. The count shares its field with
// SwvpSetVertexCount, and the later call wins.
SWVP_RESULT SwvpSetIndexRange(SWVP_PROGRAM* program, const uint16_t* indices, uint32_t count) {
    if (!program || !program->RunState)
        return SWVP_BAD_ARGUMENT;
    program->RunState->IndexList = indices;
    program->RunState->VertexCount = count;
    return SWVP_OK;
}

SWVP_RESULT SwvpSetIndexAddress(SWVP_PROGRAM* program, const void* positions) {
    if (!program || !program->RunState)
        return SWVP_BAD_ARGUMENT;
    program->RunState->PositionArray = static_cast<const uint8_t*>(positions);
    return SWVP_OK;
}

// Merges the four lanes into one mask: 1, 0, 4 and 0 give 5. The lanes are cleared just before
// generated code runs, so a run that returns early leaves the earlier result.
SWVP_RESULT SwvpGetClipFlags(SWVP_PROGRAM* program, uint32_t* flags) {
    if (!flags || !program || !program->RunState)
        return SWVP_BAD_ARGUMENT;
    const uint32_t* lanes = program->RunState->ClipAccumulator;
    *flags = lanes[0] | lanes[1] | lanes[2] | lanes[3];
    return SWVP_OK;
}

// ---- the run

namespace {

#if defined(__i386__)
// The 28 bytes are the size of the x87 environment that fnstenv stores in 32-bit protected mode.
struct X87Saved {
    uint16_t control;
    uint8_t environment[28];
};

// fnstenv masks all floating-point exceptions after storing, so the control word is loaded again
// at once.
void SaveX87(X87Saved* saved) {
    __asm__ volatile("fnstcw %0\n\tfnstenv %1\n\tfldcw %0"
                     : "=m"(saved->control), "=m"(saved->environment)
                     :
                     : "memory");
}

// emms empties the register tags that MMX code leaves marked as in use, before the saved
// environment and control word return.
void RestoreX87(const X87Saved* saved) {
    __asm__ volatile("emms\n\tfldenv %1\n\tfldcw %0" : : "m"(saved->control), "m"(saved->environment) : "memory");
}

using SwvpEntry = void(__attribute__((cdecl)) *)(SWVP_CONTEXT*);
#endif

} // namespace

// Joins the program, fetch and output code in the context's buffer and calls it until no vertices
// are left. The flag must name exactly one variant, and that variant's code must have been kept.
SWVP_RESULT SwvpRunProgram(SWVP_PROGRAM* program, uint32_t runFlag) {
    const int variant = VariantOfFlag(runFlag);
    if (!program || variant < 0)
        return SWVP_BAD_ARGUMENT;
    SWVP_RUN_STATE* rs = program->RunState;
    SWVP_CONTEXT* context = program->Context;
    if (!program->Code[variant] || !rs || !context)
        return SWVP_FAILURE;
    if (rs->VertexCount == 0)
        return SWVP_OK;
    SWVP_FETCH_GEN* fetch = program->FetchGen[variant];
    SWVP_OUTPUT_GEN* output = program->OutputGen[variant];
    if (!fetch || !output)
        return SWVP_FAILURE;
    // Both generators receive the run state before they are asked for code; a zero answer from
    // either one stops the run.
    SwvpSetFetchRunState(fetch, rs);
    SwvpSetOutputRunState(output, rs);
    if (!SwvpGetFetchCode(fetch) || !SwvpGetOutputCode(output))
        return SWVP_BAD_ARGUMENT;
    const uint8_t* fetchCode = SwvpFetchCurrentCode(fetch);
    const uint8_t* outputCode = SwvpOutputCurrentCode(output);
    const uint64_t programSize = program->CodeSize[variant];
    const uint64_t fetchSize = SwvpFetchCurrentSize(fetch);
    const uint64_t outputSize = SwvpOutputCurrentSize(output);
    if (!fetchCode || !outputCode)
        return SWVP_BAD_ARGUMENT;
    // The 64-bit sum of three 32-bit sizes cannot wrap, and the limit below keeps the rounded size
    // within 32 bits.
    const uint64_t needed = programSize + fetchSize + outputSize;
    if (needed > 0x40000000u)
        return SWVP_FAILURE;
    // The rounding always leaves room past the needed size. With a step of 4096, for example, both
    // 5000 and 4096 would give 8192.
    if (!context->CodeBuffer || needed > context->CodeBufferSize) {
        // Commit the larger buffer first; the old one goes only once the new one exists.
        const uint32_t size =
            static_cast<uint32_t>((needed + SWVP_CODE_BUFFER_STEP) & ~uint64_t(SWVP_CODE_BUFFER_STEP - 1));
        auto* grown = static_cast<uint8_t*>(VirtualAlloc(nullptr, size, MEM_COMMIT, PAGE_EXECUTE_READWRITE));
        if (!grown)
            return SWVP_FAILURE;
        if (context->CodeBuffer)
            VirtualFree(context->CodeBuffer, 0, MEM_RELEASE);
        context->CodeBuffer = grown;
        context->CodeBufferSize = size;
    }
    uint8_t* buffer = context->CodeBuffer;
    // Copied on every run, since another program of the context may have used the buffer. With
    // sizes 100, 40 and 60, the fetch code starts at 100 and the output code at 140.
    std::memcpy(buffer, program->Code[variant], programSize);
    std::memcpy(buffer + programSize, fetchCode, fetchSize);
    std::memcpy(buffer + programSize + fetchSize, outputCode, outputSize);
    context->FetchCode = buffer + programSize;
    context->OutputCode = buffer + programSize + fetchSize;

#if defined(__i386__)
    std::memset(rs->ClipAccumulator, 0, sizeof(rs->ClipAccumulator));
    // The count, output address and streams are put back after the run, so the caller can run
    // again without repeating the setters.
    const uint32_t savedCount = rs->VertexCount;
    uint8_t* const savedOutput = rs->OutputAddress;
    SWVP_STREAM savedStreams[16];
    std::memcpy(savedStreams, rs->Streams, sizeof(savedStreams));
    X87Saved x87;
    SaveX87(&x87);
    auto entry = reinterpret_cast<SwvpEntry>(reinterpret_cast<uintptr_t>(buffer));
    // The loop relies on the generated code to bring VertexCount down to zero, in one call or
    // several.
    while (rs->VertexCount != 0)
        entry(context);
    RestoreX87(&x87);
    rs->VertexCount = savedCount;
    rs->OutputAddress = savedOutput;
    std::memcpy(rs->Streams, savedStreams, sizeof(savedStreams));
    return SWVP_OK;
#else
    // On other targets the code is assembled in the buffer but not executed, and the run state's
    // count, output address and streams stay as they were.
    return SWVP_FAILURE;
#endif
}
