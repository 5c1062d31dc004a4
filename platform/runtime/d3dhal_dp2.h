// The older Direct3D command-token stream (DrawPrimitives2): the request that carries a command buffer of
// tokens and a vertex buffer, the token header and the operation codes with their record layouts. This
// system's request also carries the byte size of both buffers and the entry count of the render-state array,
// so that a driver can bound everything the application wrote.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/runtime/hresult.h"

// A token whose records run past the command data, or that names data outside the vertex data.
inline constexpr HRESULT D3DERR_COMMAND_UNPARSED = static_cast<HRESULT>(0x88760BB8u);

// Asks the runtime to parse a token the driver does not know: *next receives the token after it.
using PFND3DHAL_PARSEUNKNOWNCOMMAND = HRESULT (*)(const void* command, const void** next);

inline constexpr uint32_t D3DHALDP2_USERMEMVERTICES = 0x1; // the vertex buffer is user memory
inline constexpr uint32_t D3DHALDP2_EXECUTEBUFFER = 0x2;   // render-state values go back into the array

struct D3DHAL_DRAWPRIMITIVES2DATA {
    void* hContext; // the driver's device
    uint32_t dwFlags;
    uint32_t dwVertexType; // FVF code
    uint8_t* pCommands;
    uint32_t CommandBufferSize; // bytes
    uint32_t dwCommandOffset;
    uint32_t dwCommandLength;
    const uint8_t* pVertices;
    uint32_t VertexBufferSize; // bytes
    uint32_t dwVertexOffset;
    uint32_t dwVertexLength;
    uint32_t* lpdwRStates; // the runtime's render-state array, or null
    uint32_t RStateCount;  // entries of lpdwRStates
    PFND3DHAL_PARSEUNKNOWNCOMMAND pfnParseUnknownCommand;
    HRESULT ddrval;
    uint32_t dwErrorOffset;
};

// The token header: operation, reserved byte, count of records (or primitives, or rectangles).
struct D3DHAL_DP2COMMAND {
    uint8_t bCommand;
    uint8_t bReserved;
    uint16_t wCount;
};
static_assert(sizeof(D3DHAL_DP2COMMAND) == 4);

enum D3DHAL_DP2OPERATION : uint8_t {
    D3DDP2OP_POINTS = 1,
    D3DDP2OP_INDEXEDLINELIST = 2,
    D3DDP2OP_INDEXEDTRIANGLELIST = 3,
    D3DDP2OP_RENDERSTATE = 8,
    D3DDP2OP_LINELIST = 15,
    D3DDP2OP_LINESTRIP = 16,
    D3DDP2OP_INDEXEDLINESTRIP = 17,
    D3DDP2OP_TRIANGLELIST = 18,
    D3DDP2OP_TRIANGLESTRIP = 19,
    D3DDP2OP_INDEXEDTRIANGLESTRIP = 20,
    D3DDP2OP_TRIANGLEFAN = 21,
    D3DDP2OP_INDEXEDTRIANGLEFAN = 22,
    D3DDP2OP_TRIANGLEFAN_IMM = 23,
    D3DDP2OP_LINELIST_IMM = 24,
    D3DDP2OP_TEXTURESTAGESTATE = 25,
    D3DDP2OP_INDEXEDTRIANGLELIST2 = 26,
    D3DDP2OP_INDEXEDLINELIST2 = 27,
    D3DDP2OP_VIEWPORTINFO = 28,
    D3DDP2OP_WINFO = 29,
    D3DDP2OP_SETPALETTE = 30,
    D3DDP2OP_UPDATEPALETTE = 31,
    D3DDP2OP_ZRANGE = 32,
    D3DDP2OP_SETMATERIAL = 33,
    D3DDP2OP_SETLIGHT = 34,
    D3DDP2OP_CREATELIGHT = 35,
    D3DDP2OP_SETTRANSFORM = 36,
    D3DDP2OP_TEXBLT = 38,
    D3DDP2OP_STATESET = 39,
    D3DDP2OP_SETPRIORITY = 40,
    D3DDP2OP_SETRENDERTARGET = 41,
    D3DDP2OP_CLEAR = 42,
    D3DDP2OP_SETTEXLOD = 43,
    D3DDP2OP_SETCLIPPLANE = 44,
    D3DDP2OP_SETSTREAMSOURCE = 49,
    D3DDP2OP_SETSTREAMSOURCEUM = 50,
    D3DDP2OP_SETINDICES = 51,
    D3DDP2OP_DRAWPRIMITIVE = 52,
    D3DDP2OP_DRAWINDEXEDPRIMITIVE = 53,
    D3DDP2OP_CLIPPEDTRIANGLEFAN = 58,
    D3DDP2OP_DRAWPRIMITIVE2 = 59,
    D3DDP2OP_DRAWINDEXEDPRIMITIVE2 = 60,
    D3DDP2OP_DRAWRECTPATCH = 61,
    D3DDP2OP_DRAWTRIPATCH = 62,
    D3DDP2OP_MULTIPLYTRANSFORM = 65,
    D3DDP2OP_SETSCISSORRECT = 79,
    D3DDP2OP_CREATEQUERY = 84,
    D3DDP2OP_DELETEQUERY = 90,
    D3DDP2OP_ISSUEQUERY = 91,
};

// ---- records
struct D3DHAL_DP2POINTS {
    uint16_t wCount;
    uint16_t wVStart;
};
struct D3DHAL_DP2STARTVERTEX { // the one record of the non-indexed list, strip and fan tokens
    uint16_t wVStart;
};
struct D3DHAL_DP2RENDERSTATE {
    uint32_t RenderState;
    uint32_t dwState;
};
struct D3DHAL_DP2TEXTURESTAGESTATE {
    uint16_t wStage;
    uint16_t TSState;
    uint32_t dwValue;
};
struct D3DHAL_DP2CLEAR { // followed by wCount rectangles of four 32-bit words
    uint32_t dwFlags;
    uint32_t dwFillColor;
    float dvFillZ;
    uint32_t dwFillStencil;
};
struct D3DHAL_DP2SETSTREAMSOURCEUM {
    uint32_t dwStream;
    uint32_t dwStride;
};
struct D3DHAL_DP2DRAWPRIMITIVE {
    uint32_t primType;
    uint32_t VStart;
    uint32_t PrimitiveCount;
};
struct D3DHAL_DP2DRAWPRIMITIVE2 {
    uint32_t primType;
    uint32_t FirstVertexOffset; // bytes
    uint32_t PrimitiveCount;
};
struct D3DHAL_DP2CREATEQUERY {
    uint32_t dwQueryID;
    uint32_t QueryType;
};
struct D3DHAL_DP2DELETEQUERY {
    uint32_t dwQueryID;
};
struct D3DHAL_DP2ISSUEQUERY {
    uint32_t dwQueryID;
    uint32_t dwFlags;
};
struct D3DHAL_DP2PATCH { // DRAWRECTPATCH and DRAWTRIPATCH: then the segment counts and the patch information
    uint32_t Handle;
    uint32_t Flags;
};
inline constexpr uint32_t D3DHAL_PATCH_SEGS = 0x1;
inline constexpr uint32_t D3DHAL_PATCH_INFO = 0x2;
inline constexpr uint32_t D3DHAL_RECTPATCH_SEGS_BYTES = 16;
inline constexpr uint32_t D3DHAL_RECTPATCH_INFO_BYTES = 28;
inline constexpr uint32_t D3DHAL_TRIPATCH_SEGS_BYTES = 12;
inline constexpr uint32_t D3DHAL_TRIPATCH_INFO_BYTES = 16;
