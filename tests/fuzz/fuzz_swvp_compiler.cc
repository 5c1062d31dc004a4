// The software vertex compiler's front half on a token stream of any content, as the software vertex path
// hands it over: token preparation, the node list, every node's preparation (decoding, the variant pass,
// translation), liveness, and the DAG passes of every block; then the compile step through the interface. The
// stream lies on read-only pages and ends exactly where an inaccessible page begins, so a read past its last
// token faults. An input is the variant byte, then the token stream.
//
// Checked after every input: no live count (heap and C library blocks above all) differs from before.
#include <cstdlib>
#include <new>
#include <vector>

#include "UserModeDX/ddi/ddi_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/swvp/swvp_code_buffer.h"
#include "UserModeDX/swvp/swvp_compiler.h"
#include "UserModeDX/swvp/swvp_ir.h"
#include "platform/win32/control.h"
#include "tests/fuzz/fuzz_rig.h"

namespace {

using orx_fuzz::Input;

constexpr size_t kMostTokenBytes = 0x8000;

struct Rig {
    SWVP_CONTEXT* context = nullptr;
    orx_fuzz::LiveCounts counts;
};

Rig& TheRig() {
    static Rig* rig = [] {
        Rig* r = new Rig;
        if (CreatePrivateHeap() == 0)
            std::abort();
        SwvpInitialize();
        if (SwvpCreateContext(&r->context) != SWVP_OK || SwvpCreateConstStore(r->context) != SWVP_OK)
            std::abort();
        SwvpReleaseArena();
        r->counts = orx_fuzz::TakeCounts();
        return r;
    }();
    return *rig;
}

// The front half, with every refusal caught; the compiler and its buffer are freed on every way out.
void FrontHalf(SWVP_PROGRAM* program, const uint32_t* tokens, uint32_t bytes, uint32_t variant) {
    SwvpAllocSwitch = 1;
    auto* code = new (DrvAlloc(sizeof(SWVP_CODE_BUFFER))) SWVP_CODE_BUFFER();
    SWVP_COMPILER* compiler = nullptr;
    try {
        compiler = SwvpCreateCompiler(tokens, bytes, program, variant, code);
        if (compiler) {
            SWVP_IR_BUILDER* b = compiler->Builder;
            SwvpComputeSuccessors(b);
            SwvpPrepareNodes(b);
            SwvpComputeLiveness(b);
            for (uint32_t i = 0; i < b->NodeCount; ++i) {
                auto* block = dynamic_cast<SWVP_BLOCK_NODE*>(b->Nodes[i]);
                if (block && block->FrontEnd) {
                    SwvpCollectRoots(block->FrontEnd);
                    SwvpOptimizeBlock(block->FrontEnd);
                }
            }
        }
    } catch (const SWVP_REFUSAL&) {
    } catch (const std::bad_alloc&) {
    }
    SwvpDeleteCompiler(compiler);
    code->~SWVP_CODE_BUFFER();
    DrvFree(code);
    SwvpAllocSwitch = 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Rig& rig = TheRig();
    Input in(data, size);
    const uint32_t variant = in.Byte() % 3;
    std::vector<uint8_t> bytes = in.Bytes(kMostTokenBytes);
    bytes.resize(bytes.size() & ~size_t{3}); // whole tokens
    {
        orx_fuzz::ReadOnlyStream stream(bytes);
        const uint32_t length = static_cast<uint32_t>(bytes.size());
        SWVP_PROGRAM* program = nullptr;
        SwvpAllocSwitch = 0;
        if (SwvpAllocateProgram(rig.context, &program) != SWVP_OK || SwvpCreateRunState(program) != SWVP_OK)
            std::abort();
        program->Constants = rig.context->Constants;
        FrontHalf(program, stream.Tokens(), length, variant);
        SwvpAllocSwitch = 0;
        SwvpDestroyProgram(&program);
        // Through the interface: every variant the mask asks for.
        SWVP_PROGRAM* created = nullptr;
        if (SwvpCreateProgram(rig.context, &created, stream.Tokens(), length, 1u << variant, nullptr) == SWVP_OK)
            SwvpDestroyProgram(&created);
    }
    plat::win32::ClearDebugStrings();
    orx_fuzz::ExpectCounts(rig.counts, "swvp_compiler", "after the compilation");
    return 0;
}
