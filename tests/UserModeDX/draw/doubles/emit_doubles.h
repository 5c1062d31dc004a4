// The command buffer, buffers and state validation the emitter tests draw into: a buffer of settable size
// whose packets are recorded at commit, a submission that can be forced inside a chosen reservation, mapped
// buffers of known size with a count of open mappings, and a state validation that writes one marker packet.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

struct HAL_CONTEXT;
struct HAL_SURFACE;
struct CMDBUF_MANAGER;
struct CMDBUF_ALLOCATION_REQUEST;
struct VS_OBJECT_ENTRY;

namespace orx_test::emit {

inline constexpr uint32_t kStateMarker = 0x9000FFF0; // the packet the validation double writes

struct Buffer {
    void* Address = nullptr;
    uint32_t Size = 0;
    uint32_t Pool = 2;
    uint32_t GpuAddress = 0;
    uint32_t AllocationOffset = 0;
};

struct Reference {
    HAL_SURFACE* Surface;
    uint32_t AllocationOffset, DriverId, PacketWordIndex, PatchWordIndex;
};

struct State {
    std::vector<uint32_t> words;                  // the current buffer: committed words
    std::vector<std::vector<uint32_t>> submitted; // buffers handed on
    std::vector<uint32_t> classes;                // class of each reservation
    uint32_t reserves = 0;
    uint32_t failReserveAt = 0;   // the n-th reservation (1-based) gets no space
    uint32_t submitAtReserve = 0; // the n-th reservation finds the buffer submitted
    uint32_t validations = 0;
    uint32_t failValidationAt = 0;                // the n-th validation fails
    std::function<void(HAL_CONTEXT*)> onValidate; // runs inside every validation, before its marker
    int32_t openMappings = 0;
    uint32_t maps = 0, unmaps = 0, kickoffs = 0, forgets = 0;
    std::map<const HAL_SURFACE*, Buffer> buffers;
    std::vector<Reference> references;
    bool refuseReference = false;
    // The frame and slot doubles.
    std::vector<uint32_t> pipelineSyncs;      // kinds of EmitPipelineSync
    std::vector<uint32_t> surfaceUses;        // operation word of each TrackSurfaceUse
    std::vector<const void*> surfaceUseNames; // the context each one names
    uint32_t backlog = 0;                     // what CmdBufFlush reports
    uint32_t flushes = 0;
    uint32_t cullAnswer = 0;             // what SwcullIndexedTriangles answers
    std::vector<uint16_t> culledIndices; // the list it hands back
    uint32_t cullCalls = 0, controllerCalls = 0;
    VS_OBJECT_ENTRY* vertexShader = nullptr; // what FindVertexShaderEntry finds
};
State& E();
// Installs the recording command buffer into the context (capacity in bytes).
void Attach(HAL_CONTEXT* context, uint32_t bytes);
void Reset();
// The draw frame's steps (render-target preparation, profile skip, epilogue): real, or recorded for the entry
// tests (the default; Reset leaves the choice as it is).
void UseRealFrame(bool real);

} // namespace orx_test::emit
