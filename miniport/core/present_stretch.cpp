// The stretch and format conversion of a present: one textured quad drawn by the 3D engine into the
// destination, or into the tiled scratch area and blitted from there when the destination is not tiled.
#include <cstring>

#include "miniport/core/present.h"
#include "miniport/core/render_patch.h"
#include "shared/command_words.h"

namespace {

// The 3D engine's set-up for the quad, and the pixel programs: B1 samples the texture, B2 (the second-program
// formats) differs in one word, B3 converts the video formats (its packet of 20 pixel constants carries eight zero
// words and twelve constants). One packet a line.
// clang-format off
constexpr ULONG SETUP_BLOCK_A[31] = {
    RegisterPacketHeader(R_001A00_VERTEX_FETCH, 1),         0x81000001,
    RegisterPacketHeader(R_001000_VS_INSTRUCTION_WORD0, 4), 0x000001F0, 0x1801B000, 0x00000931, 0x1821B000,
    RegisterPacketHeader(R_001FF0_PIXEL_CONTROL, 2),        0x00800000, 0x00000002,
    RegisterPacketHeader(R_002280_TEXCOORD_DESCRIPTORS, 1), 0x00000088,
    RegisterPacketHeader(R_001C00_VERTEX_SETUP, 1),         0x00000C02,
    RegisterPacketHeader(R_001F98_RESAMPLE, 1),             0x00000000,
    RegisterPacketHeader(R_001C0C_STREAM_LEAD, 1),          0x00000000,
    RegisterPacketHeader(R_001C60_FETCH_DESCRIPTORS, 1),    0x00008103,
    RegisterPacketHeader(R_001F00_VS_OUTPUTS, 1),           0x00010000,
    RegisterPacketHeader(R_001F1C_SETUP, 1),                0x00000000,
    RegisterPacketHeader(R_001FD0_DEPTH_L1_BUFFER, 1),      0x00000000,
    RegisterPacketHeader(R_00288C_ALPHA_DEPTH_TEST, 2),     0xFC000000, 0x00000000,
    RegisterPacketHeader(R_002898_STENCIL_BACK, 1),         0x00000000};
constexpr ULONG PIXEL_PROGRAM_B1[10] = {
    RegisterPacketHeader(R_0028E0_PIXEL_PHASE, 4),          0x000020A0, 0x00000000, 0x00000000, 0x00000000,
    RegisterPacketHeader(R_003000_PS_INSTRUCTION_WORD0, 4), 0x00019F10, 0xE4037220, 0x0045C802, 0x00000000};
constexpr ULONG PIXEL_PROGRAM_B2[10] = {
    RegisterPacketHeader(R_0028E0_PIXEL_PHASE, 4),          0x000020A0, 0x00000000, 0x00000000, 0x00000000,
    RegisterPacketHeader(R_003000_PS_INSTRUCTION_WORD0, 4), 0x0001BF10, 0xE4037220, 0x0045C802, 0x00000000};
// The length is 1 + 4, 1 + 16 and 1 + 20 words. The emitting call passes 43 as a literal, so a
// change to the program has to change both, and PRESENT_STRETCH_MAX_WORDS must still cover the
// total.
constexpr ULONG PIXEL_PROGRAM_B3[43] = {
    RegisterPacketHeader(R_0028E0_PIXEL_PHASE, 4), 0x000C20A0, 0x00000000, 0x00000000, 0x00000000,
    RegisterPacketHeader(R_003000_PS_INSTRUCTION_WORD0, 16),
        0x00018801, 0xE4857220, 0x3845C800, 0x00000000, 0x00018401, 0xE4877220, 0x3845C800, 0x00000000,
        0x0001B201, 0xE4897220, 0x3845C800, 0x00000000, 0x00019F10, 0xE4027211, 0x0045C802, 0x00000000,
    RegisterPacketHeader(R_002A00_PS_CONSTANT_X, 20),
        0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000,
        0x003F9895, 0x00000000, 0x003F2A15, 0x00BEBF97, 0x00BEA03D, 0x00BD9129, 0x003F2A15, 0x003E1036,
        0x00000000, 0x00400234, 0x003F2A15, 0x00BF15EB};
// clang-format on

enum class Program { Sample, Second, Video };

// Bits is ORed into the output-control word beside the fixed 0xA0000800. The table's values stay
// within bits 25 to 27, so they never touch the fixed bits: 0x203C gives 0xA8000800.
struct RenderTargetFormat {
    ULONG HwFormat;
    ULONG Bits;
};
// 0x101C legitimately has Bits 0, the same value an unlisted format leaves behind, so a lookup
// needs its own found flag.
constexpr RenderTargetFormat RENDER_TARGET_FORMATS[] = {
    {0x101C, 0x0000000}, {0x101D, 0x2000000}, {0x101F, 0x4000000}, {0x1027, 0x6000000}, {0x1028, 0x6000000},
    {0x203C, 0x8000000}, {0x203D, 0x8000000}, {0x2046, 0xA000000}, {0x204A, 0xC000000}, {0x2049, 0xE000000}};

// Code shares a word with the texture's address, and Kind selects the pixel program. Formats may
// share a code and differ in program alone, as 0x101D and 0x101E do.
struct TextureFormat {
    ULONG HwFormat;
    ULONG Code;
    Program Kind;
};
// The list differs from the render targets: 0x2049 and 0x204A can be drawn into but not sampled,
// while 0x101E, 0x1020 and 0x102F can be sampled but not drawn into.
constexpr TextureFormat STRETCH_TEXTURE_FORMATS[] = {
    {0x101C, 4, Program::Sample},  {0x101D, 32, Program::Sample}, {0x101E, 32, Program::Second},
    {0x101F, 33, Program::Sample}, {0x1020, 33, Program::Second}, {0x1027, 39, Program::Video},
    {0x1028, 39, Program::Video},  {0x102F, 43, Program::Video},  {0x203C, 0, Program::Sample},
    {0x203D, 0, Program::Second},  {0x2046, 2, Program::Sample}};

constexpr ULONG CLASS_RENDER_TARGET = PATCH_PLAIN_FAMILY_FIRST;
constexpr ULONG CLASS_TEXTURE = PATCH_SHIFTED_PAIR_FIRST;
constexpr ULONG CLASS_BLIT_DESTINATION_PRESENT_STRETCH = PATCH_KIND_BIT0_48;
constexpr ULONG SYNC_PACKET_PRESENT_STRETCH = SyncWaitWord(513);
constexpr ULONG ENGINE_MODE_PACKET_PRESENT_STRETCH = RegisterPacketHeader(R_002050_ENGINE_CONFIG, 1);
constexpr ULONG QUAD_HEADER = 0x1C300004;

// Copies the bits instead of converting the value, so 1.0f becomes 0x3F800000. memcpy avoids the
// aliasing violation of a pointer cast.
ULONG FloatWord(float f) {
    ULONG w;
    std::memcpy(&w, &f, sizeof w);
    return w;
}

// Appends through the caller's PRESENT_WRITER, so the caller sees the advanced positions. Nothing
// here checks bounds; the room test at the top of BuildPresentStretchBlt has to cover every word
// and patch entry.
struct Out {
    VIEW_EXTENSION* View;
    PRESENT_WRITER* W;
    void Word(ULONG v) { *W->At++ = v; }
    void Words(const ULONG* v, ULONG n) {
        for (ULONG i = 0; i < n; ++i)
            Word(v[i]);
    }
    // Writes a word and records a patch entry for it. The position is taken before Word advances
    // it: a word 64 words into the buffer gets PatchOffset 256.
    void Address(ULONG value, ULONG index, ULONG driverId) {
        ULONG* at = W->At;
        Word(value);
        D3DDDI_PATCHLOCATIONLIST& e = *W->Patch++;
        // Clears the whole entry first, which also leaves AllocationOffset at zero: the address is
        // the allocation's start.
        e = D3DDDI_PATCHLOCATIONLIST{};
        e.AllocationIndex = index;
        e.SlotId = driverId;
        e.DriverId = driverId;
        e.PatchOffset = ULONG(reinterpret_cast<UCHAR*>(at) - W->Start);
        e.SplitOffset = W->SplitOffset;
        // The word is already in the buffer here, so the patch is not overwritten by it. With
        // SegmentId 0 the entry alone carries the address request.
        if (W->Allocations[index].SegmentId != 0) {
            ULONG counter = 0;
            ApplyPatchLocation(View, W->Start, nullptr, &counter, &e, &W->Allocations[index]);
        }
    }
};

} // namespace

// Both format lookups finish before the first word is written, but a failed one only sets the
// status. Writing continues, so the caller's writer advances as for a drawn rectangle.
NTSTATUS BuildPresentStretchBlt(VIEW_EXTENSION* view, PRESENT_WRITER* writer, const RECT& srcRect, const RECT& dstRect,
                                const DRIVER_ALLOCATION* source, const DRIVER_ALLOCATION* destination, bool stretch) {
    // Width and Height later divide the texture coordinates, so zero must be refused here.
    if (!source->Width || !source->Height)
        return STATUS_GRAPHICS_UNSUPPORTED_SURFACE;
    const auto left = ULONG(writer->End - reinterpret_cast<const UCHAR*>(writer->At));
    // The longest path, the video program with an untiled destination, takes 147 words and three
    // patch entries, within the 180 and four required. Testing before any write lets the caller
    // stop at this rectangle and resume from it in the next call.
    if (left < 4 * PRESENT_STRETCH_MAX_WORDS || writer->PatchEnd - writer->Patch < 4)
        return STATUS_GRAPHICS_INSUFFICIENT_DMA_BUFFER;
    HW_DEVICE_EXTENSION* hw = view->HwDeviceExtension;
    const LONG family = view->ChipFamily;
    NTSTATUS status = STATUS_SUCCESS;

    KFLOATING_SAVE save;
    // The vertex and clip words need floating point in kernel mode. Both early returns lie before
    // this save; a return added below it must restore the state first.
    const NTSTATUS saved = KeSaveFloatingPointState(&save);

    // The source corners of this rectangle: its place in the destination rectangle of the whole present mapped
    // onto the source rectangle.
    RECT d = dstRect;
    const bool tiled = destination->Tiled != 0;
    // A destination of {100, 50, 300, 200} becomes {0, 0, 200, 150}. The clip rectangle and quad
    // use d, while the final blit uses dstRect to reach the real position.
    if (!tiled) // drawn into the scratch area at its origin
        d = RECT{0, 0, dstRect.right - dstRect.left, dstRect.bottom - dstRect.top};

    ULONG formatBits = 0;
    bool known = false;
    for (const RenderTargetFormat& f : RENDER_TARGET_FORMATS)
        if (f.HwFormat == destination->HwFormat) {
            formatBits = f.Bits;
            known = true;
        }
    if (!known)
        status = STATUS_GRAPHICS_CANNOT_COLOR_CONVERT;
    ULONG code = 0;
    Program program = Program::Sample;
    known = false;
    for (const TextureFormat& f : STRETCH_TEXTURE_FORMATS)
        if (f.HwFormat == source->HwFormat) {
            code = f.Code;
            program = f.Kind;
            known = true;
        }
    if (!known)
        status = STATUS_GRAPHICS_CANNOT_COLOR_CONVERT;

    // HwFormat >> 8 yields the pixel size: 0x203C gives 32 and 0x101C gives 16. The destination's
    // TilesPerRow also sets the row width when drawing into the scratch area.
    const ULONG destinationWord = ((destination->HwFormat >> 8) == 32 ? 0x40000 : 0) | (tiled ? 0x80000000 : 0) |
                                  (destination->TilesPerRow & 0x1FFF);
    // Height sits at bit 12 and width at bit 0, in 11 bits each: 1024 by 768 gives 0x300400.
    const ULONG sourceSize = (source->Height & 0x7FF) << 12 | (source->Width & 0x7FF);
    // A conversion at equal size moves the quad by half a pixel, so a corner at 10 is sent as 9.5;
    // a stretch keeps its corners.
    const float bias = stretch ? 0.0f : -0.5f;

    Out o{view, writer};
    o.Words(SETUP_BLOCK_A, 31);
    if (hw->MemoryConfigWordA) {
        o.Word(RegisterPacketHeader(R_001FF8_MEMORY_CONFIG, 1));
        o.Word(hw->MemoryConfigWordA);
    }
    if (family == CHIP_FAMILY_SECOND_BIOS || family == CHIP_FAMILY_FIRST_BIOS) {
        o.Word(RegisterPacketHeader(R_001FE8_STENCIL_L1_BUFFER, 1));
        o.Word(0);
        o.Word(RegisterPacketHeader(R_0020DC_Z_STATE, 1));
        o.Word(0xFC000000);
    }
    o.Word(RegisterPacketHeader(R_002888_OUTPUT_CONTROL, 1));
    o.Word(formatBits | 0xA0000800);
    // The render target: the destination, or the scratch area.
    o.Word(RENDER_TARGET_PAIR_HEADER);
    // The scratch area is not in the allocation list, so its offset is written directly and takes
    // no patch entry.
    if (tiled)
        o.Address(0, DXGK_PRESENT_DESTINATION_INDEX, CLASS_RENDER_TARGET);
    else
        o.Word(hw->ScratchAreaOffset);
    // The constant includes bit 31, so the scratch area is marked tiled here as well. The blit
    // that reads it back must agree.
    o.Word(destinationWord | 0x80A00000);
    // The clip rectangle.
    o.Word(RegisterPacketHeader(R_001F04_SCISSOR_TOP_LEFT, 4));
    o.Word((ULONG(d.top) & 0xFFFF) << 16 | (ULONG(d.left) & 0xFFFF));
    // For d = {0, 0, 200, 150} this is 0x009600C8; the same right and bottom edges follow as
    // floats.
    o.Word((ULONG(d.bottom) & 0xFFFF) << 16 | (ULONG(d.right) & 0xFFFF));
    o.Word(FloatWord(float(d.right)));
    o.Word(FloatWord(float(d.bottom)));
    // The texture: the source.
    o.Word(RegisterPacketHeader(R_002180_TEXTURE_ADDRESS, 4));
    o.Address(code, DXGK_PRESENT_SOURCE_INDEX, CLASS_TEXTURE);
    o.Word(sourceSize);
    o.Word(stretch ? 0xA00009 : 0xA00000);
    o.Word(hw->MemoryConfigWordB);
    o.Word(RegisterPacketHeader(R_002180_TEXTURE_ADDRESS, 2));
    // This second copy of the address word needs its own patch entry, since a patch reaches one
    // word.
    o.Address(code, DXGK_PRESENT_SOURCE_INDEX, CLASS_TEXTURE);
    o.Word(sourceSize);
    if (program == Program::Video)
        o.Words(PIXEL_PROGRAM_B3, 43);
    else if (program == Program::Second)
        o.Words(PIXEL_PROGRAM_B2, 10);
    else
        o.Words(PIXEL_PROGRAM_B1, 10);

    // The quad: top-left, bottom-left, bottom-right, top-right; x, y, 0, 1, u, v.
    o.Word(QUAD_HEADER);
    // Texture coordinates are fractions of the full source size, not of the source rectangle: a
    // right edge of 320 in a source 640 wide gives u = 0.5.
    const float sw = float(source->Width), sh = float(source->Height);
    const float s0x = float(srcRect.left), s1x = float(srcRect.right);
    const float s0y = float(srcRect.top), s1y = float(srcRect.bottom);
    // RECT serves as a point here, with left as x and top as y. The entries of corners, us and vs
    // pair up by index, so they must be reordered together.
    const RECT corners[4] = {
        {d.left, d.top, 0, 0}, {d.left, d.bottom, 0, 0}, {d.right, d.bottom, 0, 0}, {d.right, d.top, 0, 0}};
    const float us[4] = {s0x, s0x, s1x, s1x};
    const float vs[4] = {s0y, s1y, s1y, s0y};
    for (int i = 0; i < 4; ++i) {
        o.Word(FloatWord(float(corners[i].left) + bias));
        o.Word(FloatWord(float(corners[i].top) + bias));
        o.Word(FloatWord(0.0f));
        o.Word(FloatWord(1.0f));
        o.Word(FloatWord(us[i] / sw));
        o.Word(FloatWord(vs[i] / sh));
    }

    if (!tiled) {
        // From the scratch area into the destination by a 2D blit, then the engine's mode back.
        o.Word(SYNC_PACKET_PRESENT_STRETCH);
        o.Word(0);
        o.Word(0x68000000);
        o.Word(RegisterPacketHeader(R_0028C0_WRITE_MASK, 1));
        o.Word(0xFFFFFFFF);
        o.Word(PRESENT_BLIT_COMMAND);
        o.Address(0, DXGK_PRESENT_DESTINATION_INDEX, CLASS_BLIT_DESTINATION_PRESENT_STRETCH);
        o.Word(PresentSurfaceWord(destination));
        o.Word(hw->ScratchAreaOffset);
        // Pitch and format code are the destination's, with the tiled bit 18 added because the
        // scratch area was rendered tiled.
        o.Word(PresentSurfaceWord(destination) | 0x40000);
        // Source point 0, 0, matching the origin the quad was moved to.
        o.Word(0);
        o.Word(ULONG(dstRect.top) << 16 | (ULONG(dstRect.left) & 0xFFFF));
        // Position and size come from dstRect: {100, 50, 300, 200} gives the point 0x00320064 and
        // the size 0x009600C8.
        o.Word(ULONG(dstRect.bottom - dstRect.top) << 16 | (ULONG(dstRect.right - dstRect.left) & 0xFFFF));
        if (family == CHIP_FAMILY_SECOND_BIOS) {
            o.Word(SYNC_PACKET_PRESENT_STRETCH);
            o.Word(0);
        }
        o.Word(ENGINE_MODE_PACKET_PRESENT_STRETCH);
        o.Word(family == CHIP_FAMILY_FIRST_BIOS ? 0x8000000F : 0x80000007);
        o.Word(SYNC_PACKET_PRESENT_STRETCH);
        o.Word(0);
        o.Word(ENGINE_MODE_PACKET_PRESENT_STRETCH);
        // Puts the view's own initial word back after the temporary mode above, with a sync
        // between the two writes.
        o.Word(view->EngineInitWords[0]);
        o.Word(SYNC_PACKET_PRESENT_STRETCH);
        o.Word(0);
        o.Word(0x68000000);
    }
    // Restores only what a successful save has filled in.
    if (NT_SUCCESS(saved))
        KeRestoreFloatingPointState(&save);
    return status;
}
