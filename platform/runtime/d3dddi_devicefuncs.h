// The device functions the runtime calls in the user-mode driver: the 99-member D3DDDI_DEVICEFUNCS in its
// published order, and the argument records of the members whose fields the driver's front end repacks.
// Records only passed through are declared by name; the modules that read them define them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/runtime/apientry.h"
#include "platform/runtime/hresult.h"

using D3DDDI_HANDLE = void*;

// Signed 32-bit edges in the Windows RECT layout, with right and bottom exclusive: {8, 8, 24, 40}
// covers 16 by 32 pixels. The Windows headers declare RECT as a typedef of another struct, so
// including them in the same translation unit as this definition is a redefinition error.
struct RECT {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

// Front and Back come after the four 2D edges, so the fields are not grouped as three minimums and
// three maximums. Positional initialisation must follow this order; the depth extent is Back -
// Front. The edges are unsigned, unlike those of RECT.
struct D3DDDIBOX {
    uint32_t Left;
    uint32_t Top;
    uint32_t Right;
    uint32_t Bottom;
    uint32_t Front;
    uint32_t Back;
};

// ---- argument records whose fields the front end reads
struct D3DDDIARG_RENDERSTATE {
    // Float-valued states travel in Value as raw bits, as in Direct3D 9: 1.0f arrives as
    // 0x3F800000. Reinterpret the word for those states; a numeric conversion would give a huge
    // number.
    uint32_t State;
    uint32_t Value;
};
struct D3DDDIARG_TEXTURESTAGESTATE {
    uint32_t Stage;
    uint32_t State;
    uint32_t Value;
};
// Only the register range is here; the values come as the second argument of the call. A float or
// integer register holds four components, so Count 3 means 12 values, or 48 bytes, while a boolean
// register is a single 32-bit value. Both aliases below are this same type, so the compiler can't
// tell the float, integer and boolean records apart.
struct D3DDDIARG_SETPIXELSHADERCONST {
    uint32_t Register;
    uint32_t Count;
};
using D3DDDIARG_SETPIXELSHADERCONSTI = D3DDDIARG_SETPIXELSHADERCONST;
using D3DDDIARG_SETPIXELSHADERCONSTB = D3DDDIARG_SETPIXELSHADERCONST;
// Same shape as the pixel-shader record but a separate type, so the two can't be passed for each
// other by mistake. The float setter for vertex shaders takes its data as const void*, where the
// pixel-shader one takes const float*.
struct D3DDDIARG_SETVERTEXSHADERCONST {
    uint32_t Register;
    uint32_t Count;
};
using D3DDDIARG_SETVERTEXSHADERCONSTI = D3DDDIARG_SETVERTEXSHADERCONST;
using D3DDDIARG_SETVERTEXSHADERCONSTB = D3DDDIARG_SETVERTEXSHADERCONST;
// Holds no address: the vertex data pointer is the call's second argument, userBuffer.
struct D3DDDIARG_SETSTREAMSOURCEUM {
    uint32_t Stream;
    uint32_t Stride;
};
struct D3DDDIARG_SETINDICES {
    D3DDDI_HANDLE hIndexBuffer;
    // Bytes per index: 2 for 16-bit indices, 4 for 32-bit ones.
    uint32_t Stride;
};
// VStart counts vertices and PrimitiveCount counts primitives, so the number of vertices read
// depends on PrimitiveType: 10 triangles need 30 vertices as a list but 12 as a strip.
struct D3DDDIARG_DRAWPRIMITIVE {
    uint32_t PrimitiveType;
    uint32_t VStart;
    uint32_t PrimitiveCount;
};
struct D3DDDIARG_DRAWINDEXEDPRIMITIVE {
    uint32_t PrimitiveType;
    // Signed, and added to each index after it is fetched: index 5 with a base of -2 selects
    // vertex 3. Treating it as unsigned breaks draws with a negative base.
    int32_t BaseVertexIndex;
    // MinIndex and NumVertices bound the index values before the base is added: 100 and 50 promise
    // indices from 100 to 149.
    uint32_t MinIndex;
    uint32_t NumVertices;
    uint32_t StartIndex;
    uint32_t PrimitiveCount;
};
// Unlike DRAWPRIMITIVE, the start is a byte offset into the vertex data and not a vertex number:
// with a stride of 32, vertex 10 is at offset 320.
struct D3DDDIARG_DRAWPRIMITIVE2 {
    uint32_t PrimitiveType;
    uint32_t FirstVertexOffset;
    uint32_t PrimitiveCount;
};
// Both BaseVertexOffset and StartIndexOffset are in bytes here, while the matching fields of
// DRAWINDEXEDPRIMITIVE count vertices and indices. With 16-bit indices, starting at index 6 means
// a StartIndexOffset of 12. MinIndex and NumVertices remain vertex counts.
struct D3DDDIARG_DRAWINDEXEDPRIMITIVE2 {
    uint32_t PrimitiveType;
    int32_t BaseVertexOffset;
    uint32_t MinIndex;
    uint32_t NumVertices;
    uint32_t StartIndexOffset;
    uint32_t PrimitiveCount;
};

// Operations of pfnStateSet.
inline constexpr uint32_t D3DHAL_STATESETBEGIN = 0;
// Closes the recording opened by BEGIN; the state calls made between the two form the block's
// contents.
inline constexpr uint32_t D3DHAL_STATESETEND = 1;
inline constexpr uint32_t D3DHAL_STATESETDELETE = 2;
// Applies the values stored in the block to the device.
inline constexpr uint32_t D3DHAL_STATESETEXECUTE = 3;
// The reverse of EXECUTE: refreshes the values stored in an existing block from the device's
// current state.
inline constexpr uint32_t D3DHAL_STATESETCAPTURE = 4;
// Makes a block from a predefined set of states instead of a recording; this is the operation that
// sbType belongs to.
inline constexpr uint32_t D3DHAL_STATESETCREATE = 5;
struct D3DHAL_DP2STATESET {
    uint32_t dwOperation;
    uint32_t dwParam; // the state-block handle
    uint32_t sbType;
};

// A request from the runtime to the driver, naming one resource. D3DDDICB_SETPRIORITY goes the
// other way, from driver to runtime, and can carry a list of kernel allocation handles with a
// priority for each.
struct D3DDDIARG_SETPRIORITY {
    D3DDDI_HANDLE hResource;
    uint32_t Priority;
};
// Flags says which of the colour, depth and stencil values apply, so a fill value whose bit is
// clear must be ignored. The rectangles are separate arguments of pfnClear.
struct D3DDDIARG_CLEAR {
    uint32_t Flags;
    uint32_t FillColor;
    float FillDepth;
    uint32_t FillStencil;
};
// Names a light slot only. Its properties arrive later through pfnSetLight with D3DDDI_LIGHT_DATA.
struct D3DDDIARG_CREATELIGHT {
    uint32_t Index;
};
struct D3DDDIARG_DESTROYLIGHT {
    uint32_t Index;
};

// Lock flags (D3DDDI_LOCKFLAGS as a word). Unlock flags: bit 0 NotifyOnly.
inline constexpr uint32_t D3DDDI_LOCK_READONLY = 0x1;
// These bits are numbered differently from the application's D3DLOCK_* flags, so the two words
// must not be mixed: D3DLOCK_DISCARD is 0x2000 in the Direct3D 9 headers, while DISCARD is 0x8
// here.
inline constexpr uint32_t D3DDDI_LOCK_WRITEONLY = 0x2;
// The caller promises not to touch data that earlier draws may still be reading, which is what
// allows a lock without waiting for them.
inline constexpr uint32_t D3DDDI_LOCK_NOOVERWRITE = 0x4;
// The old contents are no longer needed, so the caller must not expect to read them back.
inline constexpr uint32_t D3DDDI_LOCK_DISCARD = 0x8;
// This bit and the next two say which member of the union in D3DDDIARG_LOCK is filled in.
inline constexpr uint32_t D3DDDI_LOCK_RANGEVALID = 0x10;
inline constexpr uint32_t D3DDDI_LOCK_AREAVALID = 0x20;
inline constexpr uint32_t D3DDDI_LOCK_BOXVALID = 0x40;
inline constexpr uint32_t D3DDDI_LOCK_NOTIFYONLY = 0x80;
inline constexpr uint32_t D3DDDI_LOCK_MIGHTDRAWFROMLOCKED = 0x100;
inline constexpr uint32_t D3DDDI_LOCK_DONOTWAIT = 0x200; // D3DLOCK_DONOTWAIT: answer D3DERR_WASSTILLDRAWING, never wait
// Unlock flags have a numbering of their own: bit 0x1 means READONLY in a lock word and NOTIFYONLY
// in an unlock word, so a lock's Flags can't be reused for its unlock.
inline constexpr uint32_t D3DDDI_UNLOCK_NOTIFYONLY = 0x1;
// A span of bytes within a buffer: {256, 64} covers bytes 256 to 319.
struct D3DDDIRANGE {
    uint32_t Offset;
    uint32_t Size;
};
// Both request and answer: pfnLock takes it through a non-const pointer so that the driver can
// write the address and pitches into it.
struct D3DDDIARG_LOCK {
    D3DDDI_HANDLE hResource;
    uint32_t SubResourceIndex;
    // The three members overlay the same 24 bytes, so test the valid bits in Flags before reading
    // one. A Range of {256, 64} read as a Box would give Left 256 and Top 64. The union is
    // anonymous, so its members are reached directly on the record.
    union {
        D3DDDIBOX Box;     // BoxValid
        RECT Area;         // AreaValid
        D3DDDIRANGE Range; // RangeValid
    };
    void* pSurfData; // out
    // Bytes from one row to the next, which can exceed the bytes of a row's pixels. With a Pitch
    // of 512, row 3 starts 1536 bytes after row 0. SlicePitch is the same step between the depth
    // slices of a volume.
    uint32_t Pitch;
    uint32_t SlicePitch;
    uint32_t Flags; // D3DDDI_LOCK_*
};
// Carries no region and no address: the lock being ended is identified by the resource and
// sub-resource index alone.
struct D3DDDIARG_UNLOCK {
    D3DDDI_HANDLE hResource;
    uint32_t SubResourceIndex;
    uint32_t Flags; // D3DDDI_UNLOCK_*
};

// Size is the length of the shader code in bytes, although the code argument points to 32-bit
// tokens: 40 tokens give 160. ShaderHandle is the value that the set and delete calls for this
// shader receive later.
struct D3DDDIARG_CREATEVERTEXSHADERFUNC {
    uint32_t Size;
    D3DDDI_HANDLE ShaderHandle; // written by the driver
};
// The elements are the call's second argument, and NumVertexElements is the only bound on that
// array, since no end marker follows the last one.
struct D3DDDIARG_CREATEVERTEXSHADERDECL {
    uint32_t NumVertexElements;
    D3DDDI_HANDLE ShaderHandle; // written by the driver
};
// One element of a vertex declaration (D3DVERTEXELEMENT9): NumVertexElements of them, without the end marker.
struct D3DDDIVERTEXELEMENT {
    uint16_t Stream;
    // Byte offset of the element within one vertex of its stream; the stream's own starting offset
    // comes separately, from D3DDDIARG_SETSTREAMSOURCE.
    uint16_t Offset;
    uint8_t Type;   // D3DDECLTYPE
    uint8_t Method; // D3DDECLMETHOD
    uint8_t Usage;  // D3DDECLUSAGE
    // Tells apart elements with the same Usage, such as texture coordinate sets 0 and 1.
    uint8_t UsageIndex;
};
// Elements arrive as a packed array, so any change of size would misplace every element after the
// first.
static_assert(sizeof(D3DDDIVERTEXELEMENT) == 8);
// CodeSize is in bytes, like Size in the vertex-shader record.
struct D3DDDIARG_CREATEPIXELSHADER {
    uint32_t CodeSize;
    D3DDDI_HANDLE ShaderHandle; // written by the driver
};
struct D3DDDIARG_SETSTREAMSOURCE {
    uint32_t Stream;
    D3DDDI_HANDLE hVertexBuffer;
    // Offset and Stride are in bytes: vertex i starts at Offset + i * Stride, so with 64 and 32,
    // vertex 3 is at byte 160.
    uint32_t Offset;
    uint32_t Stride;
};
struct D3DDDIARG_COLORFILL {
    D3DDDI_HANDLE hResource;
    uint32_t SubResourceIndex;
    RECT DstRect;
    uint32_t Color;
    uint32_t Flags;
};
struct D3DDDIARG_DEPTHFILL {
    D3DDDI_HANDLE hResource;
    uint32_t SubResourceIndex;
    RECT DstRect;
    // A 32-bit integer word, unlike the float FillDepth of D3DDDIARG_CLEAR, so the two can't be
    // copied across without conversion.
    uint32_t Depth;
};
// Binds one surface of a resource to one of several target slots. The depth-stencil record below
// has neither a slot nor a sub-resource index.
struct D3DDDIARG_SETRENDERTARGET {
    uint32_t RenderTargetIndex;
    D3DDDI_HANDLE hRenderTarget;
    uint32_t SubResourceIndex;
};
struct D3DDDIARG_SETDEPTHSTENCIL {
    D3DDDI_HANDLE hZBuffer;
};
struct D3DDDIARG_GENERATEMIPSUBLEVELS {
    D3DDDI_HANDLE hResource;
    uint32_t Filter;
};

struct D3DDDIARG_VALIDATETEXTURESTAGESTATE {
    uint32_t NumPasses; // out
};
// Whole pixels and no depth range: MinZ and MaxZ of a Direct3D 9 viewport come through
// pfnSetZRange, so a viewport change can take two calls.
struct D3DDDIARG_VIEWPORTINFO {
    uint32_t X;
    uint32_t Y;
    uint32_t Width;
    uint32_t Height;
};
struct D3DDDIARG_ZRANGE {
    float MinZ;
    float MaxZ;
};
struct D3DDDIARG_WINFO {
    float WNear;
    float WFar;
};
struct D3DDDIARG_SETCLIPPLANE {
    uint32_t Index;
    // Plane coefficients A, B, C, D; a point is kept where A*x + B*y + C*z + D*w is at least 0.
    float Plane[4];
};

// Transform state numbers (D3DTRANSFORMSTATETYPE) and a 4x4 matrix, row by row.
struct D3DDDIARG_SETTRANSFORM {
    uint32_t State;
    // Direct3D multiplies row vectors, so in this row order the translation of a world matrix sits
    // in elements 12 to 14, not 3, 7 and 11.
    float Matrix[16];
};
static_assert(sizeof(D3DDDIARG_SETTRANSFORM) == 68);
// Identical in layout to D3DDDIARG_SETTRANSFORM, but this matrix is combined with the current one
// for State instead of replacing it.
struct D3DDDIARG_MULTIPLYTRANSFORM {
    uint32_t State;
    float Matrix[16];
};
static_assert(sizeof(D3DDDIARG_MULTIPLYTRANSFORM) == 68);
// D3DMATERIAL9: diffuse, ambient, specular and emissive colours (r, g, b, a), then the power.
struct D3DDDIARG_SETMATERIAL {
    float Diffuse[4];
    float Ambient[4];
    float Specular[4];
    float Emissive[4];
    float Power;
};
// Four colours of 16 bytes plus the 4-byte power give 68, with no padding.
static_assert(sizeof(D3DDDIARG_SETMATERIAL) == 68);
// Light command: 0 enable, 1 disable, 2 data (the D3DDDI_LIGHT of the second argument).
inline constexpr uint32_t D3DDDI_LIGHT_ENABLE = 0;
inline constexpr uint32_t D3DDDI_LIGHT_DISABLE = 1;
// The only one of the three commands that brings light properties with it.
inline constexpr uint32_t D3DDDI_LIGHT_DATA = 2;
// DataType holds one of the D3DDDI_LIGHT_* commands. Check it before reading the second argument
// of pfnSetLight, which has a meaning only for D3DDDI_LIGHT_DATA.
struct D3DDDIARG_SETLIGHT {
    uint32_t Index;
    uint32_t DataType;
};
static_assert(sizeof(D3DDDIARG_SETLIGHT) == 8);
// D3DLIGHT9.
struct D3DDDI_LIGHT {
    uint32_t Type; // 1 point, 2 spot, 3 directional
    float Diffuse[4];
    // Specular comes before Ambient here, while D3DDDIARG_SETMATERIAL has Ambient first. Copying
    // the colours of one record to the other as a block would swap the two.
    float Specular[4];
    float Ambient[4];
    float Position[3];
    float Direction[3];
    float Range;
    float Falloff;
    // Over distance d, intensity is scaled by 1 / (Attenuation0 + Attenuation1 * d + Attenuation2
    // * d * d): with 1, 0 and 0.25, a vertex at distance 2 gets half. Beyond Range the light has
    // no effect.
    float Attenuation0;
    float Attenuation1;
    float Attenuation2;
    // Theta is the full angle of a spotlight's inner cone and Phi that of the outer one, both in
    // radians.
    float Theta;
    float Phi;
};
// 4 bytes of type, 48 of colours, 24 of vectors and 28 of scalars make 104.
static_assert(sizeof(D3DDDI_LIGHT) == 104);

// The copy records of the blit functions.
struct D3DDDIARG_TEXBLT {
    // A copy without scaling, since the destination has a point but no size: a SrcRect of {8, 8,
    // 24, 40} sent to (0, 0) fills {0, 0, 16, 32}.
    D3DDDI_HANDLE hDstResource;
    int32_t DstX; // the destination point of SrcRect's top-left corner
    int32_t DstY;
    D3DDDI_HANDLE hSrcResource;
    RECT SrcRect;
    uint32_t CubeMapFace; // sub-resource index of both resources; 0: their first surfaces
};
// The volume form of the same unscaled copy: the destination extent is that of SrcBox. Its
// destination point is unsigned, while that of D3DDDIARG_TEXBLT is signed.
struct D3DDDIARG_VOLUMEBLT {
    D3DDDI_HANDLE hDstResource;
    uint32_t DstX;
    uint32_t DstY;
    uint32_t DstZ;
    D3DDDI_HANDLE hSrcResource;
    D3DDDIBOX SrcBox;
    uint32_t Flags;
};
// A linear copy, with both offsets and the size in bytes.
struct D3DDDIARG_BUFFERBLT {
    D3DDDI_HANDLE hDstResource;
    uint32_t DstOffset;
    D3DDDI_HANDLE hSrcResource;
    uint32_t SrcOffset;
    uint32_t Size;
};
// D3DDDIARG_BLT.Flags.
inline constexpr uint32_t D3DDDIBLT_POINT = 0x1;
inline constexpr uint32_t D3DDDIBLT_LINEAR = 0x2;
// The two colour-key bits say which side's pixels are compared with the record's single ColorKey;
// with neither set, ColorKey is to be ignored.
inline constexpr uint32_t D3DDDIBLT_SRCCOLORKEY = 0x4;
inline constexpr uint32_t D3DDDIBLT_DSTCOLORKEY = 0x8;
// Each side has its own rectangle, so the copy may stretch or shrink, and the POINT and LINEAR
// flags pick the filter. The source comes first in this record, whereas the three copy records
// above put the destination first.
struct D3DDDIARG_BLT {
    D3DDDI_HANDLE hSrcResource;
    uint32_t SrcSubResourceIndex;
    RECT SrcRect;
    D3DDDI_HANDLE hDstResource;
    uint32_t DstSubResourceIndex;
    RECT DstRect;
    uint32_t ColorKey;
    uint32_t Flags; // D3DDDIBLT_*
};

// Palettes of palettised textures.
inline constexpr uint32_t D3DDDISETPALETTE_ALPHA = 0x2000; // PaletteFlags: the entries carry alpha
// Ties a palette to a texture; the colours themselves are loaded by pfnUpdatePalette under the
// same PaletteHandle.
struct D3DDDIARG_SETPALETTE {
    uint32_t PaletteHandle;
    uint32_t PaletteFlags;
    D3DDDI_HANDLE hResource;
};
struct D3DDDIARG_UPDATEPALETTE {
    uint32_t PaletteHandle;
    // The update can be partial: a StartIndex of 16 with 32 entries replaces entries 16 to 47 from
    // 128 bytes of data.
    uint32_t StartIndex;
    uint32_t NumEntries; // entries of four bytes follow the record
};

// Queries. D3DDDIARG_ISSUEQUERY.Flags: bit 0 Begin, bit 1 End.
inline constexpr uint32_t D3DDDIQUERYTYPE_OCCLUSION = 9;
// The application's flags are the other way round: in Direct3D 9, D3DISSUE_END is bit 0 and
// D3DISSUE_BEGIN is bit 1. The word must be translated, not copied, or each begin would be taken
// for an end.
inline constexpr uint32_t D3DDDIISSUEQUERY_BEGIN = 0x1;
inline constexpr uint32_t D3DDDIISSUEQUERY_END = 0x2;
struct D3DDDIARG_CREATEQUERY {
    uint32_t QueryType;   // D3DDDIQUERYTYPE_*
    D3DDDI_HANDLE hQuery; // out: the driver's query
};
struct D3DDDIARG_ISSUEQUERY {
    D3DDDI_HANDLE hQuery;
    uint32_t Flags; // D3DDDIISSUEQUERY_*
};
// The record has no size field, so the number of bytes that may be written to pData follows from
// the type the query was created with.
struct D3DDDIARG_GETQUERYDATA {
    D3DDDI_HANDLE hQuery;
    void* pData; // the query's answer: a 32-bit BOOL for an event, a 32-bit count for occlusion
};

// ---- argument records passed through unchanged
struct D3DDDIARG_CREATERESOURCE;
// An incomplete type is enough for the pointer parameters below: code can hand such a pointer on,
// but reading a field or taking sizeof needs the definition.
struct D3DDDIARG_SETDISPLAYMODE;
struct D3DDDIARG_PRESENT;
struct D3DDDIVERTEXELEMENT;
struct D3DDDIARG_SETSTREAMSOURCEFREQ;
struct D3DDDIARG_SETCONVOLUTIONKERNELMONO;
struct D3DDDIARG_COMPOSERECTS;
struct D3DDDIARG_CREATEDECODEDEVICE;
struct D3DDDIARG_SETDECODERENDERTARGET;
struct D3DDDIARG_DECODEBEGINFRAME;
struct D3DDDIARG_DECODEENDFRAME;
struct D3DDDIARG_DECODEEXECUTE;
struct D3DDDIARG_DECODEEXTENSIONEXECUTE;
struct D3DDDIARG_CREATEVIDEOPROCESSDEVICE;
struct D3DDDIARG_VIDEOPROCESSENDFRAME;
struct D3DDDIARG_SETVIDEOPROCESSRENDERTARGET;
struct D3DDDIARG_VIDEOPROCESSBLT;
struct D3DDDIARG_CREATEEXTENSIONDEVICE;
struct D3DDDIARG_EXTENSIONEXECUTE;
struct D3DDDIARG_CREATEOVERLAY;
struct D3DDDIARG_UPDATEOVERLAY;
struct D3DDDIARG_FLIPOVERLAY;
struct D3DDDIARG_GETOVERLAYCOLORCONTROLS;
struct D3DDDIARG_SETOVERLAYCOLORCONTROLS;
struct D3DDDIARG_DESTROYOVERLAY;
struct D3DDDIARG_QUERYRESOURCERESIDENCY;
struct D3DDDIARG_OPENRESOURCE;
struct D3DDDIARG_GETCAPTUREALLOCATIONHANDLE;
struct D3DDDIARG_CAPTURETOSYSMEM;
struct D3DDDIARG_LOCKASYNC;
struct D3DDDIARG_UNLOCKASYNC;
struct D3DDDIARG_RENAME;

// Declares one function-pointer alias with hDevice as its first parameter. __VA_OPT__ (C++20)
// emits the comma only when more parameters follow: FLUSH becomes a function of hDevice alone, and
// DESTROYRESOURCE one of hDevice and hResource. The semicolon comes from the place of use.
#define ORX_DDI_FN(name, ...)                                                                                          \
    using PFND3DDDI_##name = HRESULT(APIENTRY*)(D3DDDI_HANDLE hDevice __VA_OPT__(, ) __VA_ARGS__)
// The parameter lists are part of the binary interface. Where APIENTRY is __stdcall, as on 32-bit
// Windows, the called function removes its arguments from the stack, so a missing or extra
// parameter here would corrupt the caller's stack.
ORX_DDI_FN(SETRENDERSTATE, const D3DDDIARG_RENDERSTATE*);
ORX_DDI_FN(UPDATEWINFO, const D3DDDIARG_WINFO*);
// A non-const record pointer lets the driver write into the record, here NumPasses.
ORX_DDI_FN(VALIDATEDEVICE, D3DDDIARG_VALIDATETEXTURESTAGESTATE*);
ORX_DDI_FN(SETTEXTURESTAGESTATE, const D3DDDIARG_TEXTURESTAGESTATE*);
ORX_DDI_FN(SETTEXTURE, uint32_t stage, D3DDDI_HANDLE hTexture);
ORX_DDI_FN(SETPIXELSHADER, D3DDDI_HANDLE hShader);
// The length of data isn't passed; it follows from Count in the record, four floats for each
// register.
ORX_DDI_FN(SETPIXELSHADERCONST, const D3DDDIARG_SETPIXELSHADERCONST*, const float* data);
ORX_DDI_FN(SETSTREAMSOURCEUM, const D3DDDIARG_SETSTREAMSOURCEUM*, const void* userBuffer);
ORX_DDI_FN(SETINDICES, const D3DDDIARG_SETINDICES*);
ORX_DDI_FN(SETINDICESUM, uint32_t indexSize, const void* userBuffer);
ORX_DDI_FN(DRAWPRIMITIVE, const D3DDDIARG_DRAWPRIMITIVE*, const uint32_t* flagBuffer);
ORX_DDI_FN(DRAWINDEXEDPRIMITIVE, const D3DDDIARG_DRAWINDEXEDPRIMITIVE*);
ORX_DDI_FN(DRAWRECTPATCH, const void*, const void*, const float*);
ORX_DDI_FN(DRAWTRIPATCH, const void*, const void*, const float*);
ORX_DDI_FN(DRAWPRIMITIVE2, const D3DDDIARG_DRAWPRIMITIVE2*);
// Takes the index data by pointer in the call itself, while DRAWINDEXEDPRIMITIVE has only a record
// and depends on indices set earlier.
ORX_DDI_FN(DRAWINDEXEDPRIMITIVE2, const D3DDDIARG_DRAWINDEXEDPRIMITIVE2*, uint32_t indicesSize, const void* indexBuffer,
           const uint32_t* flagBuffer);
ORX_DDI_FN(VOLBLT, const D3DDDIARG_VOLUMEBLT*);
ORX_DDI_FN(BUFBLT, const D3DDDIARG_BUFFERBLT*);
ORX_DDI_FN(TEXBLT, const D3DDDIARG_TEXBLT*);
ORX_DDI_FN(STATESET, D3DHAL_DP2STATESET*);
ORX_DDI_FN(SETPRIORITY, const D3DDDIARG_SETPRIORITY*);
// rects points to numRect rectangles; the count is the only bound on the array.
ORX_DDI_FN(CLEAR, const D3DDDIARG_CLEAR*, uint32_t numRect, const RECT* rects);
// entries holds NumEntries values of four bytes each, the first of them meant for palette slot
// StartIndex.
ORX_DDI_FN(UPDATEPALETTE, const D3DDDIARG_UPDATEPALETTE*, const void* entries);
ORX_DDI_FN(SETPALETTE, const D3DDDIARG_SETPALETTE*);
ORX_DDI_FN(SETVERTEXSHADERCONST, const D3DDDIARG_SETVERTEXSHADERCONST*, const void* data);
ORX_DDI_FN(MULTIPLYTRANSFORM, const D3DDDIARG_MULTIPLYTRANSFORM*);
ORX_DDI_FN(SETTRANSFORM, const D3DDDIARG_SETTRANSFORM*);
ORX_DDI_FN(SETVIEWPORT, const D3DDDIARG_VIEWPORTINFO*);
ORX_DDI_FN(SETZRANGE, const D3DDDIARG_ZRANGE*);
ORX_DDI_FN(SETMATERIAL, const D3DDDIARG_SETMATERIAL*);
ORX_DDI_FN(SETLIGHT, const D3DDDIARG_SETLIGHT*, const D3DDDI_LIGHT*);
ORX_DDI_FN(CREATELIGHT, const D3DDDIARG_CREATELIGHT*);
ORX_DDI_FN(DESTROYLIGHT, const D3DDDIARG_DESTROYLIGHT*);
ORX_DDI_FN(SETCLIPPLANE, const D3DDDIARG_SETCLIPPLANE*);
ORX_DDI_FN(GETINFO, uint32_t devInfoId, void* devInfo, uint32_t devInfoSize);
ORX_DDI_FN(LOCK, D3DDDIARG_LOCK*);
ORX_DDI_FN(UNLOCK, const D3DDDIARG_UNLOCK*);
ORX_DDI_FN(CREATERESOURCE, D3DDDIARG_CREATERESOURCE*);
ORX_DDI_FN(DESTROYRESOURCE, D3DDDI_HANDLE hResource);
ORX_DDI_FN(SETDISPLAYMODE, const D3DDDIARG_SETDISPLAYMODE*);
ORX_DDI_FN(PRESENT, const D3DDDIARG_PRESENT*);
ORX_DDI_FN(FLUSH);
ORX_DDI_FN(CREATEVERTEXSHADERFUNC, D3DDDIARG_CREATEVERTEXSHADERFUNC*, const uint32_t* code);
ORX_DDI_FN(DELETEVERTEXSHADERFUNC, D3DDDI_HANDLE hShader);
ORX_DDI_FN(SETVERTEXSHADERFUNC, D3DDDI_HANDLE hShader);
ORX_DDI_FN(CREATEVERTEXSHADERDECL, D3DDDIARG_CREATEVERTEXSHADERDECL*, const D3DDDIVERTEXELEMENT* elements);
ORX_DDI_FN(DELETEVERTEXSHADERDECL, D3DDDI_HANDLE hShader);
ORX_DDI_FN(SETVERTEXSHADERDECL, D3DDDI_HANDLE hShader);
ORX_DDI_FN(SETVERTEXSHADERCONSTI, const D3DDDIARG_SETVERTEXSHADERCONSTI*, const int32_t* data);
ORX_DDI_FN(SETVERTEXSHADERCONSTB, const D3DDDIARG_SETVERTEXSHADERCONSTB*, const int32_t* data);
ORX_DDI_FN(SETSCISSORRECT, const RECT*);
ORX_DDI_FN(SETSTREAMSOURCE, const D3DDDIARG_SETSTREAMSOURCE*);
ORX_DDI_FN(SETSTREAMSOURCEFREQ, const D3DDDIARG_SETSTREAMSOURCEFREQ*);
ORX_DDI_FN(SETCONVOLUTIONKERNELMONO, const D3DDDIARG_SETCONVOLUTIONKERNELMONO*);
ORX_DDI_FN(COMPOSERECTS, const D3DDDIARG_COMPOSERECTS*);
ORX_DDI_FN(BLT, const D3DDDIARG_BLT*);
ORX_DDI_FN(COLORFILL, const D3DDDIARG_COLORFILL*);
ORX_DDI_FN(DEPTHFILL, const D3DDDIARG_DEPTHFILL*);
ORX_DDI_FN(CREATEQUERY, D3DDDIARG_CREATEQUERY*);
ORX_DDI_FN(DESTROYQUERY, D3DDDI_HANDLE hQuery);
ORX_DDI_FN(ISSUEQUERY, const D3DDDIARG_ISSUEQUERY*);
// The record is const, but its pData still points to writable memory, and that is where the answer
// goes.
ORX_DDI_FN(GETQUERYDATA, const D3DDDIARG_GETQUERYDATA*);
ORX_DDI_FN(SETRENDERTARGET, const D3DDDIARG_SETRENDERTARGET*);
ORX_DDI_FN(SETDEPTHSTENCIL, const D3DDDIARG_SETDEPTHSTENCIL*);
ORX_DDI_FN(GENERATEMIPSUBLEVELS, const D3DDDIARG_GENERATEMIPSUBLEVELS*);
ORX_DDI_FN(SETPIXELSHADERCONSTI, const D3DDDIARG_SETPIXELSHADERCONSTI*, const int32_t* data);
ORX_DDI_FN(SETPIXELSHADERCONSTB, const D3DDDIARG_SETPIXELSHADERCONSTB*, const int32_t* data);
ORX_DDI_FN(CREATEPIXELSHADER, D3DDDIARG_CREATEPIXELSHADER*, const uint32_t* code);
ORX_DDI_FN(DELETEPIXELSHADER, D3DDDI_HANDLE hShader);
ORX_DDI_FN(CREATEDECODEDEVICE, D3DDDIARG_CREATEDECODEDEVICE*);
ORX_DDI_FN(DESTROYDECODEDEVICE, D3DDDI_HANDLE hDecode);
ORX_DDI_FN(SETDECODERENDERTARGET, const D3DDDIARG_SETDECODERENDERTARGET*);
ORX_DDI_FN(DECODEBEGINFRAME, D3DDDIARG_DECODEBEGINFRAME*);
ORX_DDI_FN(DECODEENDFRAME, D3DDDIARG_DECODEENDFRAME*);
ORX_DDI_FN(DECODEEXECUTE, const D3DDDIARG_DECODEEXECUTE*);
ORX_DDI_FN(DECODEEXTENSIONEXECUTE, const D3DDDIARG_DECODEEXTENSIONEXECUTE*);
ORX_DDI_FN(CREATEVIDEOPROCESSDEVICE, D3DDDIARG_CREATEVIDEOPROCESSDEVICE*);
ORX_DDI_FN(DESTROYVIDEOPROCESSDEVICE, D3DDDI_HANDLE hVideoProcessor);
ORX_DDI_FN(VIDEOPROCESSBEGINFRAME, D3DDDI_HANDLE hVideoProcessor);
ORX_DDI_FN(VIDEOPROCESSENDFRAME, D3DDDIARG_VIDEOPROCESSENDFRAME*);
ORX_DDI_FN(SETVIDEOPROCESSRENDERTARGET, const D3DDDIARG_SETVIDEOPROCESSRENDERTARGET*);
ORX_DDI_FN(VIDEOPROCESSBLT, const D3DDDIARG_VIDEOPROCESSBLT*);
ORX_DDI_FN(CREATEEXTENSIONDEVICE, D3DDDIARG_CREATEEXTENSIONDEVICE*);
ORX_DDI_FN(DESTROYEXTENSIONDEVICE, D3DDDI_HANDLE hExtension);
ORX_DDI_FN(EXTENSIONEXECUTE, const D3DDDIARG_EXTENSIONEXECUTE*);
ORX_DDI_FN(CREATEOVERLAY, D3DDDIARG_CREATEOVERLAY*);
ORX_DDI_FN(UPDATEOVERLAY, const D3DDDIARG_UPDATEOVERLAY*);
ORX_DDI_FN(FLIPOVERLAY, const D3DDDIARG_FLIPOVERLAY*);
ORX_DDI_FN(GETOVERLAYCOLORCONTROLS, D3DDDIARG_GETOVERLAYCOLORCONTROLS*);
ORX_DDI_FN(SETOVERLAYCOLORCONTROLS, const D3DDDIARG_SETOVERLAYCOLORCONTROLS*);
ORX_DDI_FN(DESTROYOVERLAY, const D3DDDIARG_DESTROYOVERLAY*);
// Takes only the device handle, which must not be used again once the device is destroyed.
ORX_DDI_FN(DESTROYDEVICE);
ORX_DDI_FN(QUERYRESOURCERESIDENCY, const D3DDDIARG_QUERYRESOURCERESIDENCY*);
ORX_DDI_FN(OPENRESOURCE, D3DDDIARG_OPENRESOURCE*);
ORX_DDI_FN(GETCAPTUREALLOCATIONHANDLE, D3DDDIARG_GETCAPTUREALLOCATIONHANDLE*);
ORX_DDI_FN(CAPTURETOSYSMEM, const D3DDDIARG_CAPTURETOSYSMEM*);
ORX_DDI_FN(LOCKASYNC, D3DDDIARG_LOCKASYNC*);
ORX_DDI_FN(UNLOCKASYNC, const D3DDDIARG_UNLOCKASYNC*);
ORX_DDI_FN(RENAME, const D3DDDIARG_RENAME*);
#undef ORX_DDI_FN

// One more than the last slot number, 98; the size check after the table uses it.
inline constexpr uint32_t D3DDDI_DEVICEFUNCS_COUNT = 99;

// The table that pDeviceFuncs of D3DDDIARG_CREATEDEVICE points to, for the driver to fill while a
// device is created. The runtime finds a function by its position, so inserting, removing or
// moving a member makes calls land in the wrong function. The slot numbers at the right must stay
// in step with the order.
struct D3DDDI_DEVICEFUNCS {
    PFND3DDDI_SETRENDERSTATE pfnSetRenderState;                           // 0
    PFND3DDDI_UPDATEWINFO pfnUpdateWInfo;                                 // 1
    PFND3DDDI_VALIDATEDEVICE pfnValidateDevice;                           // 2
    PFND3DDDI_SETTEXTURESTAGESTATE pfnSetTextureStageState;               // 3
    PFND3DDDI_SETTEXTURE pfnSetTexture;                                   // 4
    PFND3DDDI_SETPIXELSHADER pfnSetPixelShader;                           // 5
    PFND3DDDI_SETPIXELSHADERCONST pfnSetPixelShaderConst;                 // 6
    PFND3DDDI_SETSTREAMSOURCEUM pfnSetStreamSourceUm;                     // 7
    PFND3DDDI_SETINDICES pfnSetIndices;                                   // 8
    PFND3DDDI_SETINDICESUM pfnSetIndicesUm;                               // 9
    PFND3DDDI_DRAWPRIMITIVE pfnDrawPrimitive;                             // 10
    PFND3DDDI_DRAWINDEXEDPRIMITIVE pfnDrawIndexedPrimitive;               // 11
    PFND3DDDI_DRAWRECTPATCH pfnDrawRectPatch;                             // 12
    PFND3DDDI_DRAWTRIPATCH pfnDrawTriPatch;                               // 13
    // Slots 14 and 15 are distinct entry points with byte offsets in their records, so they can't
    // simply share an implementation with slots 10 and 11.
    PFND3DDDI_DRAWPRIMITIVE2 pfnDrawPrimitive2;                           // 14
    PFND3DDDI_DRAWINDEXEDPRIMITIVE2 pfnDrawIndexedPrimitive2;             // 15
    PFND3DDDI_VOLBLT pfnVolBlt;                                           // 16
    PFND3DDDI_BUFBLT pfnBufBlt;                                           // 17
    PFND3DDDI_TEXBLT pfnTexBlt;                                           // 18
    PFND3DDDI_STATESET pfnStateSet;                                       // 19
    PFND3DDDI_SETPRIORITY pfnSetPriority;                                 // 20
    PFND3DDDI_CLEAR pfnClear;                                             // 21
    PFND3DDDI_UPDATEPALETTE pfnUpdatePalette;                             // 22
    PFND3DDDI_SETPALETTE pfnSetPalette;                                   // 23
    PFND3DDDI_SETVERTEXSHADERCONST pfnSetVertexShaderConst;               // 24
    PFND3DDDI_MULTIPLYTRANSFORM pfnMultiplyTransform;                     // 25
    PFND3DDDI_SETTRANSFORM pfnSetTransform;                               // 26
    PFND3DDDI_SETVIEWPORT pfnSetViewport;                                 // 27
    PFND3DDDI_SETZRANGE pfnSetZRange;                                     // 28
    PFND3DDDI_SETMATERIAL pfnSetMaterial;                                 // 29
    PFND3DDDI_SETLIGHT pfnSetLight;                                       // 30
    PFND3DDDI_CREATELIGHT pfnCreateLight;                                 // 31
    PFND3DDDI_DESTROYLIGHT pfnDestroyLight;                               // 32
    PFND3DDDI_SETCLIPPLANE pfnSetClipPlane;                               // 33
    PFND3DDDI_GETINFO pfnGetInfo;                                         // 34
    PFND3DDDI_LOCK pfnLock;                                               // 35
    PFND3DDDI_UNLOCK pfnUnlock;                                           // 36
    PFND3DDDI_CREATERESOURCE pfnCreateResource;                           // 37
    PFND3DDDI_DESTROYRESOURCE pfnDestroyResource;                         // 38
    PFND3DDDI_SETDISPLAYMODE pfnSetDisplayMode;                           // 39
    PFND3DDDI_PRESENT pfnPresent;                                         // 40
    PFND3DDDI_FLUSH pfnFlush;                                             // 41
    // Vertex shading is split into a code object and a declaration object, each with its own
    // create, delete and set slots; pixel shaders have only the code object.
    PFND3DDDI_CREATEVERTEXSHADERFUNC pfnCreateVertexShaderFunc;           // 42
    PFND3DDDI_DELETEVERTEXSHADERFUNC pfnDeleteVertexShaderFunc;           // 43
    PFND3DDDI_SETVERTEXSHADERFUNC pfnSetVertexShaderFunc;                 // 44
    PFND3DDDI_CREATEVERTEXSHADERDECL pfnCreateVertexShaderDecl;           // 45
    PFND3DDDI_DELETEVERTEXSHADERDECL pfnDeleteVertexShaderDecl;           // 46
    PFND3DDDI_SETVERTEXSHADERDECL pfnSetVertexShaderDecl;                 // 47
    PFND3DDDI_SETVERTEXSHADERCONSTI pfnSetVertexShaderConstI;             // 48
    PFND3DDDI_SETVERTEXSHADERCONSTB pfnSetVertexShaderConstB;             // 49
    PFND3DDDI_SETSCISSORRECT pfnSetScissorRect;                           // 50
    PFND3DDDI_SETSTREAMSOURCE pfnSetStreamSource;                         // 51
    PFND3DDDI_SETSTREAMSOURCEFREQ pfnSetStreamSourceFreq;                 // 52
    PFND3DDDI_SETCONVOLUTIONKERNELMONO pfnSetConvolutionKernelMono;       // 53
    PFND3DDDI_COMPOSERECTS pfnComposeRects;                               // 54
    PFND3DDDI_BLT pfnBlt;                                                 // 55
    PFND3DDDI_COLORFILL pfnColorFill;                                     // 56
    PFND3DDDI_DEPTHFILL pfnDepthFill;                                     // 57
    PFND3DDDI_CREATEQUERY pfnCreateQuery;                                 // 58
    PFND3DDDI_DESTROYQUERY pfnDestroyQuery;                               // 59
    PFND3DDDI_ISSUEQUERY pfnIssueQuery;                                   // 60
    PFND3DDDI_GETQUERYDATA pfnGetQueryData;                               // 61
    PFND3DDDI_SETRENDERTARGET pfnSetRenderTarget;                         // 62
    PFND3DDDI_SETDEPTHSTENCIL pfnSetDepthStencil;                         // 63
    PFND3DDDI_GENERATEMIPSUBLEVELS pfnGenerateMipSubLevels;               // 64
    PFND3DDDI_SETPIXELSHADERCONSTI pfnSetPixelShaderConstI;               // 65
    PFND3DDDI_SETPIXELSHADERCONSTB pfnSetPixelShaderConstB;               // 66
    PFND3DDDI_CREATEPIXELSHADER pfnCreatePixelShader;                     // 67
    PFND3DDDI_DELETEPIXELSHADER pfnDeletePixelShader;                     // 68
    PFND3DDDI_CREATEDECODEDEVICE pfnCreateDecodeDevice;                   // 69
    PFND3DDDI_DESTROYDECODEDEVICE pfnDestroyDecodeDevice;                 // 70
    PFND3DDDI_SETDECODERENDERTARGET pfnSetDecodeRenderTarget;             // 71
    PFND3DDDI_DECODEBEGINFRAME pfnDecodeBeginFrame;                       // 72
    PFND3DDDI_DECODEENDFRAME pfnDecodeEndFrame;                           // 73
    PFND3DDDI_DECODEEXECUTE pfnDecodeExecute;                             // 74
    PFND3DDDI_DECODEEXTENSIONEXECUTE pfnDecodeExtensionExecute;           // 75
    PFND3DDDI_CREATEVIDEOPROCESSDEVICE pfnCreateVideoProcessDevice;       // 76
    PFND3DDDI_DESTROYVIDEOPROCESSDEVICE pfnDestroyVideoProcessDevice;     // 77
    PFND3DDDI_VIDEOPROCESSBEGINFRAME pfnVideoProcessBeginFrame;           // 78
    PFND3DDDI_VIDEOPROCESSENDFRAME pfnVideoProcessEndFrame;               // 79
    PFND3DDDI_SETVIDEOPROCESSRENDERTARGET pfnSetVideoProcessRenderTarget; // 80
    PFND3DDDI_VIDEOPROCESSBLT pfnVideoProcessBlt;                         // 81
    PFND3DDDI_CREATEEXTENSIONDEVICE pfnCreateExtensionDevice;             // 82
    PFND3DDDI_DESTROYEXTENSIONDEVICE pfnDestroyExtensionDevice;           // 83
    PFND3DDDI_EXTENSIONEXECUTE pfnExtensionExecute;                       // 84
    PFND3DDDI_CREATEOVERLAY pfnCreateOverlay;                             // 85
    PFND3DDDI_UPDATEOVERLAY pfnUpdateOverlay;                             // 86
    PFND3DDDI_FLIPOVERLAY pfnFlipOverlay;                                 // 87
    PFND3DDDI_GETOVERLAYCOLORCONTROLS pfnGetOverlayColorControls;         // 88
    PFND3DDDI_SETOVERLAYCOLORCONTROLS pfnSetOverlayColorControls;         // 89
    PFND3DDDI_DESTROYOVERLAY pfnDestroyOverlay;                           // 90
    PFND3DDDI_DESTROYDEVICE pfnDestroyDevice;                             // 91
    PFND3DDDI_QUERYRESOURCERESIDENCY pfnQueryResourceResidency;           // 92
    PFND3DDDI_OPENRESOURCE pfnOpenResource;                               // 93
    PFND3DDDI_GETCAPTUREALLOCATIONHANDLE pfnGetCaptureAllocationHandle;   // 94
    PFND3DDDI_CAPTURETOSYSMEM pfnCaptureToSysMem;                         // 95
    PFND3DDDI_LOCKASYNC pfnLockAsync;                                     // 96
    PFND3DDDI_UNLOCKASYNC pfnUnlockAsync;                                 // 97
    PFND3DDDI_RENAME pfnRename;                                           // 98
};
// Catches a member added or dropped, but not two members swapped, because function pointers have
// the same size.
static_assert(sizeof(D3DDDI_DEVICEFUNCS) == D3DDDI_DEVICEFUNCS_COUNT * sizeof(void*));
// This and the next three checks pin slots 20, 35, 64 and 91, so a member added in one stretch and
// removed in another is noticed even though the total still fits. With 4-byte pointers this one
// means offset 80. A swap between two pinned slots still passes, so compare the order by hand
// after an edit.
static_assert(offsetof(D3DDDI_DEVICEFUNCS, pfnSetPriority) == 20 * sizeof(void*));
static_assert(offsetof(D3DDDI_DEVICEFUNCS, pfnLock) == 35 * sizeof(void*));
static_assert(offsetof(D3DDDI_DEVICEFUNCS, pfnGenerateMipSubLevels) == 64 * sizeof(void*));
static_assert(offsetof(D3DDDI_DEVICEFUNCS, pfnDestroyDevice) == 91 * sizeof(void*));
