// The older Direct3D command-token stream (DrawPrimitives2): the request that carries a command buffer of
// tokens and a vertex buffer, the token header and the operation codes with their record layouts. This
// system's request also carries the byte size of both buffers and the entry count of the render-state array,
// so that a driver can bound everything the application wrote.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/runtime/d3dddi_devicefuncs.h"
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
    // Without D3DHALDP2_USERMEMVERTICES the vertex data is this buffer resource (pVertices is then not read).
    void* hVertexBuffer;
    // The resources the tokens name: a surface word w of a token is entry w - 1; 0 names no surface.
    void* const* phSurfaces;
    uint32_t NumSurfaces;
    // Written back: bytes of a vertex-buffer resource the walk read through the CPU (noted as its lock), or 0.
    uint32_t dwLockedVertexBytes;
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
    D3DDP2OP_CREATEVERTEXSHADER = 45,
    D3DDP2OP_DELETEVERTEXSHADER = 46,
    D3DDP2OP_SETVERTEXSHADER = 47,
    D3DDP2OP_SETVERTEXSHADERCONST = 48,
    D3DDP2OP_CREATEPIXELSHADER = 54,
    D3DDP2OP_DELETEPIXELSHADER = 55,
    D3DDP2OP_SETPIXELSHADER = 56,
    D3DDP2OP_SETPIXELSHADERCONST = 57,
    D3DDP2OP_VOLUMEBLT = 63,
    D3DDP2OP_BUFFERBLT = 64,
    D3DDP2OP_CREATEVERTEXSHADERDECL = 71,
    D3DDP2OP_DELETEVERTEXSHADERDECL = 72,
    D3DDP2OP_SETVERTEXSHADERDECL = 73,
    D3DDP2OP_CREATEVERTEXSHADERFUNC = 74,
    D3DDP2OP_DELETEVERTEXSHADERFUNC = 75,
    D3DDP2OP_SETVERTEXSHADERFUNC = 76,
    D3DDP2OP_SETVERTEXSHADERCONSTI = 77,
    D3DDP2OP_SETSTREAMSOURCE2 = 80,
    D3DDP2OP_BLT = 81,
    D3DDP2OP_COLORFILL = 82,
    D3DDP2OP_SETVERTEXSHADERCONSTB = 83,
    D3DDP2OP_SETRENDERTARGET2 = 85,
    D3DDP2OP_SETDEPTHSTENCIL = 86,
    D3DDP2OP_GENERATEMIPSUBLEVELS = 89,
    D3DDP2OP_SETPIXELSHADERCONSTI = 93,
    D3DDP2OP_SETPIXELSHADERCONSTB = 94,
    D3DDP2OP_SETSTREAMSOURCEFREQ = 95,
    D3DDP2OP_SURFACEBLT = 96,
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

// ---- indexed and inline-vertex draws
// INDEXEDLINELIST: count records; INDEXEDLINELIST2: a start vertex, then count records.
struct D3DHAL_DP2INDEXEDLINELIST {
    uint16_t wV1;
    uint16_t wV2;
};
// INDEXEDTRIANGLELIST: count records with their edge flags.
struct D3DHAL_DP2INDEXEDTRIANGLELIST {
    uint16_t wV1;
    uint16_t wV2;
    uint16_t wV3;
    uint16_t wFlags;
};
// INDEXEDTRIANGLELIST2: a start vertex, then count records.
struct D3DHAL_DP2INDEXEDTRIANGLELIST2 {
    uint16_t wV1;
    uint16_t wV2;
    uint16_t wV3;
};
// INDEXEDLINESTRIP, INDEXEDTRIANGLESTRIP and INDEXEDTRIANGLEFAN: a start vertex, then count + 1 (lines) or
// count + 2 (triangles) 16-bit indices. LINELIST_IMM: 2 x count vertices follow the header. TRIANGLEFAN_IMM:
// this record, then count + 2 vertices starting at the next 4-byte boundary of the command buffer.
struct D3DHAL_DP2TRIANGLEFAN_IMM {
    uint32_t dwEdgeFlags;
};
struct D3DHAL_DP2DRAWINDEXEDPRIMITIVE {
    uint32_t primType;
    int32_t BaseVertexIndex;
    uint32_t MinIndex;
    uint32_t NumVertices;
    uint32_t StartIndex;
    uint32_t PrimitiveCount;
};
struct D3DHAL_CLIPPEDTRIANGLEFAN {
    uint32_t FirstVertexOffset; // bytes
    uint32_t dwEdgeFlags;
    uint32_t PrimitiveCount;
};
struct D3DHAL_DP2DRAWINDEXEDPRIMITIVE2 {
    uint32_t primType;
    int32_t BaseVertexOffset; // bytes
    uint32_t MinIndex;
    uint32_t NumVertices;
    uint32_t StartIndexOffset; // bytes
    uint32_t PrimitiveCount;
};

// ---- palettes
struct D3DHAL_DP2SETPALETTE {
    uint32_t dwPaletteHandle;
    uint32_t dwPaletteFlags;
    uint32_t dwSurfaceHandle;
};
struct D3DHAL_DP2UPDATEPALETTE { // followed by wNumEntries entries of four bytes
    uint32_t dwPaletteHandle;
    uint16_t wStartIndex;
    uint16_t wNumEntries;
};

// ---- blits and fills (surface words name entries of the request's surface table)
struct D3DHAL_DP2TEXBLT {
    uint32_t dwDDDestSurface;
    uint32_t dwDDSrcSurface;
    int32_t DestX; // where the source rectangle's top-left corner lands
    int32_t DestY;
    RECT rSrc;
    uint32_t dwFlags; // the cube face: sub-resource index of both
};
struct D3DHAL_DP2VOLUMEBLT {
    uint32_t dwDDDestSurface;
    uint32_t dwDDSrcSurface;
    uint32_t dwDestX;
    uint32_t dwDestY;
    uint32_t dwDestZ;
    D3DDDIBOX srcBox;
    uint32_t dwFlags;
};
struct D3DHAL_DP2BUFFERBLT {
    uint32_t dwDDDestSurface;
    uint32_t dwDDSrcSurface;
    uint32_t dwOffset; // destination byte offset
    uint32_t SrcOffset;
    uint32_t SrcSize;
    uint32_t dwFlags;
};
struct D3DHAL_DP2BLT { // BLT and SURFACEBLT
    uint32_t dwSource;
    RECT rSource;
    uint32_t dwSourceMipLevel;
    uint32_t dwDest;
    RECT rDest;
    uint32_t dwDestMipLevel;
    uint32_t Flags; // D3DDDIBLT_*
};
using D3DHAL_DP2SURFACEBLT = D3DHAL_DP2BLT;
struct D3DHAL_DP2COLORFILL {
    uint32_t dwSurface;
    RECT rRect;
    uint32_t Color;
};
struct D3DHAL_DP2GENERATEMIPSUBLEVELS {
    uint32_t hSurface;
    uint32_t Filter;
};

// ---- render targets and streams
struct D3DHAL_DP2SETRENDERTARGET {
    uint32_t hRenderTarget;
    uint32_t hZBuffer; // 0: no depth buffer
};
struct D3DHAL_DP2SETRENDERTARGET2 {
    uint32_t RTIndex;
    uint32_t hRenderTarget;
};
struct D3DHAL_DP2SETDEPTHSTENCIL {
    uint32_t hZBuffer;
};
struct D3DHAL_DP2SETSTREAMSOURCE {
    uint32_t dwStream;
    uint32_t dwVBHandle;
    uint32_t dwStride;
};
struct D3DHAL_DP2SETSTREAMSOURCE2 {
    uint32_t dwStream;
    uint32_t dwVBHandle;
    uint32_t dwOffset;
    uint32_t dwStride;
};
struct D3DHAL_DP2SETINDICES {
    uint32_t dwVBHandle;
    uint32_t dwStride;
};
struct D3DHAL_DP2SETSTREAMSOURCEFREQ {
    uint32_t dwStream;
    uint32_t dwDivider;
};

// ---- shaders, declarations and constants
// CREATEVERTEXSHADER: then dwDeclSize bytes of vertex elements (8 bytes each) and dwCodeSize bytes of code.
struct D3DHAL_DP2CREATEVERTEXSHADER {
    uint32_t dwHandle;
    uint32_t dwDeclSize;
    uint32_t dwCodeSize;
};
struct D3DHAL_DP2VERTEXSHADER { // the delete and set tokens of shaders and declarations
    uint32_t dwHandle;
};
using D3DHAL_DP2PIXELSHADER = D3DHAL_DP2VERTEXSHADER;
// The constant tokens: then dwCount registers of 16 bytes (float and integer) or 4 bytes (boolean).
struct D3DHAL_DP2SETVERTEXSHADERCONST {
    uint32_t dwRegister;
    uint32_t dwCount;
};
using D3DHAL_DP2SETPIXELSHADERCONST = D3DHAL_DP2SETVERTEXSHADERCONST;
struct D3DHAL_DP2CREATEVERTEXSHADERDECL { // then dwNumVertexElements elements of 8 bytes
    uint32_t dwHandle;
    uint32_t dwNumVertexElements;
};
struct D3DHAL_DP2CREATEVERTEXSHADERFUNC { // then dwSize bytes of code
    uint32_t dwHandle;
    uint32_t dwSize;
};
struct D3DHAL_DP2CREATEPIXELSHADER { // then dwCodeSize bytes of code
    uint32_t dwHandle;
    uint32_t dwCodeSize;
};

// The record sizes of the format.
static_assert(sizeof(D3DHAL_DP2INDEXEDTRIANGLELIST) == 8 && sizeof(D3DHAL_DP2INDEXEDTRIANGLELIST2) == 6);
static_assert(sizeof(D3DHAL_DP2DRAWINDEXEDPRIMITIVE) == 24 && sizeof(D3DHAL_DP2DRAWINDEXEDPRIMITIVE2) == 24);
static_assert(sizeof(D3DHAL_CLIPPEDTRIANGLEFAN) == 12 && sizeof(D3DHAL_DP2UPDATEPALETTE) == 8);
static_assert(sizeof(D3DHAL_DP2TEXBLT) == 36 && sizeof(D3DHAL_DP2VOLUMEBLT) == 48);
static_assert(sizeof(D3DHAL_DP2BUFFERBLT) == 24 && sizeof(D3DHAL_DP2BLT) == 52 && sizeof(D3DHAL_DP2COLORFILL) == 24);
static_assert(sizeof(D3DHAL_DP2SETSTREAMSOURCE2) == 16 && sizeof(D3DHAL_DP2CREATEVERTEXSHADER) == 12);
