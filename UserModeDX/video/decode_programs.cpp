// The decode programs of the motion-compensation passes: their listings as constant data, their composition
// into the named programs, the program table, the choice of a picture's programs, the assembly into the
// command buffer and the constant block's builders (see decode_programs.h).
#include "UserModeDX/video/decode_programs.h"

#include <algorithm>
#include <cstring>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "shared/registers.h"

namespace {

// One row that replaces the row of the same index in a block.
struct DECODE_ROW {
    // Counts from the start of the block being patched, not from the start of the composed
    // program. ComposeDecodeProgram adds the block's offset, so the same patch rows work whether
    // the block comes first or after a prefix.
    uint32_t Index;
    NATIVE_PS_INSTR Instr;
};

// ---- the listings
// core F1: one reference, reads r4-r7.
constexpr NATIVE_PS_INSTR kCoreF1[] = {
    {0x00000300, 0xE4287240, 0x3845C802, 0}, {0x00000301, 0xE42A7240, 0x3845C802, 0},
    {0x00000302, 0xE42C7240, 0x3845C802, 0}, {0x00001F00, 0xE4237210, 0xD045C802, 0},
    {0x00001F01, 0xE4257211, 0xD045C802, 0}, {0x00000300, 0xE4207241, 0x3845C802, 0},
    {0x00000500, 0xE4227241, 0x3845C802, 0}, {0x00001F01, 0xE42D7214, 0xD845C802, 0},
    {0x00001F02, 0xE42F7215, 0xD845C802, 0}, {0x00001F03, 0xE42F7216, 0xE045C802, 0},
    {0x00000301, 0xE4227240, 0x3845C802, 0}, {0x00000302, 0xE4247240, 0x3845C802, 0},
    {0x00000303, 0xE4267240, 0x3845C802, 0}, {0x00001F01, 0xE4257211, 0xD045C802, 0},
    {0x00001F02, 0xE4277212, 0xD045C802, 0}, {0x00000900, 0xE4227241, 0x3845C802, 0},
    {0x00001100, 0xE4247241, 0x3845C802, 0}, {0x00001F00, 0xE4037200, 0xF045C802, 0},
    {0x00019F10, 0xE4017210, 0xA845C802, 0},
};
// B-plain: rows 0-2 and 7-9 of core F1 reading i0-i3.
constexpr DECODE_ROW kBPlainRows[] = {
    {0, {0x00000300, 0xE4107240, 0x3845C802, 0}}, {1, {0x00000301, 0xE4127240, 0x3845C802, 0}},
    {2, {0x00000302, 0xE4147240, 0x3845C802, 0}}, {7, {0x00001F01, 0xE4157208, 0xD845C802, 0}},
    {8, {0x00001F02, 0xE4177209, 0xD845C802, 0}}, {9, {0x00001F03, 0xE417720A, 0xE045C802, 0}},
};
// core F2: one reference with rounding, reads r4-r7.
constexpr NATIVE_PS_INSTR kCoreF2[] = {
    {0x00000200, 0xE4287240, 0x3845C802, 0}, {0x00000201, 0xE42A7240, 0x3845C802, 0},
    {0x00000202, 0xE42C7240, 0x3845C802, 0}, {0x00001E00, 0xE4227210, 0xD045C800, 0},
    {0x00001E01, 0xE4247211, 0xD045C800, 0}, {0x00001E00, 0x00887210, 0x08415510, 0},
    {0x00001E01, 0x00887211, 0x08415510, 0}, {0x00001E00, 0xE4027210, 0x0043C802, 0},
    {0x00001E01, 0xE4027211, 0x0043C802, 0}, {0x00080200, 0xE4207241, 0x3825C800, 0},
    {0x00080400, 0xE4227241, 0x3825C800, 0}, {0x00001F01, 0xE42D7214, 0xD845C802, 0},
    {0x00001F02, 0xE42F7215, 0xD845C802, 0}, {0x00001F03, 0xE42F7216, 0xE045C802, 0},
    {0x00000201, 0xE4227240, 0x3845C802, 0}, {0x00000202, 0xE4247240, 0x3845C802, 0},
    {0x00000203, 0xE4267240, 0x3845C802, 0}, {0x00001E01, 0xE4247211, 0xD045C800, 0},
    {0x00001E02, 0xE4267212, 0xD045C800, 0}, {0x00001E01, 0x00887211, 0x08415510, 0},
    {0x00001E02, 0x00887212, 0x08415510, 0}, {0x00001E01, 0xE4027211, 0x0043C802, 0},
    {0x00001E02, 0xE4027212, 0x0043C802, 0}, {0x00080800, 0xE4227241, 0x3825C800, 0},
    {0x00081000, 0xE4247241, 0x3825C800, 0}, {0x00001E00, 0x55887210, 0x0841FF10, 0},
    {0x00001E00, 0xE4027210, 0x0043C802, 0}, {0x00099F00, 0xE4027210, 0x1825C800, 0},
    {0x00001F00, 0xE4037200, 0xF045C802, 0}, {0x00001F10, 0xE4017210, 0xA845C802, 0},
};
// F-plain: rows 0-2 and 11-13 of core F2 reading i0-i3.
constexpr DECODE_ROW kFPlainRows[] = {
    {0, {0x00000200, 0xE4107240, 0x3845C802, 0}},  {1, {0x00000201, 0xE4127240, 0x3845C802, 0}},
    {2, {0x00000202, 0xE4147240, 0x3845C802, 0}},  {11, {0x00001F01, 0xE4157208, 0xD845C802, 0}},
    {12, {0x00001F02, 0xE4177209, 0xD845C802, 0}}, {13, {0x00001F03, 0xE417720A, 0xE045C802, 0}},
};
// core F3: two references, reads r6, r7, i2, i3.
constexpr NATIVE_PS_INSTR kCoreF3[] = {
    {0x00000300, 0xE42C7240, 0x3845C802, 0}, {0x00000301, 0xE42E7240, 0x3845C802, 0},
    {0x00001F02, 0xE42F7216, 0xE845C802, 0}, {0x00000303, 0xE4247240, 0x3845C802, 0},
    {0x00001F00, 0xE4237210, 0xD045C802, 0}, {0x00001F01, 0xE4277211, 0xD045C802, 0},
    {0x00000300, 0xE4207241, 0x3845C802, 0}, {0x00000500, 0xE4227241, 0x3845C802, 0},
    {0x00000304, 0xE4147242, 0x3845C802, 0}, {0x00000301, 0xE4167242, 0x3845C802, 0},
    {0x00001F02, 0xE417720A, 0xE845C802, 0}, {0x00000303, 0xE4247242, 0x3845C802, 0},
    {0x00001F04, 0xE4237214, 0xD045C802, 0}, {0x00001F01, 0xE4277211, 0xD045C802, 0},
    {0x00000304, 0xE4287243, 0x3845C802, 0}, {0x00000504, 0xE4227243, 0x3845C802, 0},
    {0x000E1F05, 0xE4037210, 0x0845C852, 0}, {0x00001F00, 0xE4037200, 0xF045C802, 0},
    {0x00019F10, 0xE4017215, 0xA845C802, 0},
};
// A-plain: rows 0-2 of core F3 reading i0, i1.
constexpr DECODE_ROW kAPlainRows[] = {
    {0, {0x00000300, 0xE4107240, 0x3845C802, 0}},
    {1, {0x00000301, 0xE4127240, 0x3845C802, 0}},
    {2, {0x00001F02, 0xE4137208, 0xE845C802, 0}},
};
// range expansion of i0-i3 into r4-r7.
constexpr NATIVE_PS_INSTR kPrefixX4[] = {
    {0x00819F04, 0xE4037208, 0x084DC80A, 0},
    {0x00819F05, 0xE4037209, 0x084DC80A, 0},
    {0x00819F06, 0xE403720A, 0x084DC80A, 0},
    {0x00819F07, 0xE403720B, 0x084DC80A, 0},
};
// range compression of i0-i3 into r4-r7, then into format 0.
constexpr NATIVE_PS_INSTR kPrefixC16[] = {
    {0x00801F04, 0xE4057208, 0x0805C80A, 0}, {0x00801F05, 0xE4057209, 0x0805C80A, 0},
    {0x00801F06, 0xE405720A, 0x0805C80A, 0}, {0x00801F07, 0xE405720B, 0x0805C80A, 0},
    {0x00001E04, 0xFF8B7214, 0x0801C800, 0}, {0x00001E05, 0xFF8B7215, 0x0801C800, 0},
    {0x00001E06, 0xFF8B7216, 0x0801C800, 0}, {0x00001E07, 0xFF8B7217, 0x0801C800, 0},
    {0x00001E04, 0xE4027214, 0x0043C802, 0}, {0x00001E05, 0xE4027215, 0x0043C802, 0},
    {0x00001E06, 0xE4027216, 0x0043C802, 0}, {0x00001E07, 0xE4027217, 0x0043C802, 0},
    {0x00081F04, 0xE4027214, 0x1825C800, 0}, {0x00081F05, 0xE4027215, 0x1825C800, 0},
    {0x00081F06, 0xE4027216, 0x1825C800, 0}, {0x00081F07, 0xE4027217, 0x1825C800, 0},
};
// intensity compensation of i0-i3 into r4-r7, then into format 0.
constexpr NATIVE_PS_INSTR kPrefixI12[] = {
    {0x00001E04, 0x008B7208, 0x0800AB14, 0}, {0x00001E05, 0x008B7209, 0x0800AB14, 0},
    {0x00001E06, 0x008B720A, 0x0800AB14, 0}, {0x00001E07, 0x008B720B, 0x0800AB14, 0},
    {0x00001E04, 0xE4027214, 0x0043C802, 0}, {0x00001E05, 0xE4027215, 0x0043C802, 0},
    {0x00001E06, 0xE4027216, 0x0043C802, 0}, {0x00001E07, 0xE4027217, 0x0043C802, 0},
    {0x00099F04, 0xE4027214, 0x1825C800, 0}, {0x00099F05, 0xE4027215, 0x1825C800, 0},
    {0x00099F06, 0xE4027216, 0x1825C800, 0}, {0x00099F07, 0xE4027217, 0x1825C800, 0},
};
// rows 0-3 of the I12 prefix compensating r4-r7 in place.
constexpr DECODE_ROW kI12rRows[] = {
    {0, {0x00001E04, 0x008B7214, 0x0800AB14, 0}},
    {1, {0x00001E05, 0x008B7215, 0x0800AB14, 0}},
    {2, {0x00001E06, 0x008B7216, 0x0800AB14, 0}},
    {3, {0x00001E07, 0x008B7217, 0x0800AB14, 0}},
};
// A family: range expansion of i0, i1 into r6, r7.
constexpr NATIVE_PS_INSTR kAExpand[] = {
    {0x10021F06, 0xE4037208, 0x0845C80A, 0},
    {0x10021F07, 0xE4037209, 0x0845C80A, 0},
    {0x00019F06, 0xE4037216, 0x0845C80A, 0},
    {0x00019F07, 0xE4037217, 0x0845C80A, 0},
};
// A family: range compression.
constexpr NATIVE_PS_INSTR kACompress[] = {
    {0x00801F06, 0xE4057208, 0x0805C80A, 0},
    {0x00801F07, 0xE4057209, 0x0805C80A, 0},
};
// A family: intensity compensation.
constexpr NATIVE_PS_INSTR kAIc[] = {
    {0x00019F06, 0x008B7208, 0x0800AB14, 0},
    {0x00019F07, 0x008B7209, 0x0800AB14, 0},
};
// A family: intensity compensation, then expansion.
constexpr NATIVE_PS_INSTR kAIcExpand[] = {
    {0x00019F06, 0x008B7208, 0x0800AB14, 0},
    {0x00019F07, 0x008B7209, 0x0800AB14, 0},
    {0x00819F06, 0xE4037216, 0x084DC80A, 0},
    {0x00819F07, 0xE4037217, 0x084DC80A, 0},
};
// A family: intensity compensation, then compression.
constexpr NATIVE_PS_INSTR kAIcCompress[] = {
    {0x00019F06, 0x008B7208, 0x0800AB14, 0},
    {0x00019F07, 0x008B7209, 0x0800AB14, 0},
    {0x00801F06, 0xE4057216, 0x0805C80A, 0},
    {0x00801F07, 0xE4057217, 0x0805C80A, 0},
};
// B family: expansion by c5 channel 2.
constexpr NATIVE_PS_INSTR kBExpand[] = {
    {0x00819F04, 0xAA8B7208, 0x0805C80A, 0},
    {0x00819F05, 0xAA8B7209, 0x0805C80A, 0},
    {0x00819F06, 0xAA8B720A, 0x0805C80A, 0},
    {0x00819F07, 0xAA8B720B, 0x0805C80A, 0},
};
// B family: compression by c5 channel 2.
constexpr NATIVE_PS_INSTR kBCompress[] = {
    {0x00801F04, 0xAA8B7208, 0x0805C80A, 0},
    {0x00801F05, 0xAA8B7209, 0x0805C80A, 0},
    {0x00801F06, 0xAA8B720A, 0x0805C80A, 0},
    {0x00801F07, 0xAA8B720B, 0x0805C80A, 0},
};
// B family: intensity compensation of i0-i3 into r4-r7.
constexpr NATIVE_PS_INSTR kBIc[] = {
    {0x00019F04, 0x008B7208, 0x0800AB14, 0},
    {0x00019F05, 0x008B7209, 0x0800AB14, 0},
    {0x00019F06, 0x008B720A, 0x0800AB14, 0},
    {0x00019F07, 0x008B720B, 0x0800AB14, 0},
};
// B family: expansion of r4-r7 after intensity compensation.
constexpr NATIVE_PS_INSTR kBIcExpandTail[] = {
    {0x00819F04, 0xAA8B7214, 0x0805C80A, 0},
    {0x00819F05, 0xAA8B7215, 0x0805C80A, 0},
    {0x00819F06, 0xAA8B7216, 0x0805C80A, 0},
    {0x00819F07, 0xAA8B7217, 0x0805C80A, 0},
};
// B family: compression of r4-r7 after intensity compensation.
constexpr NATIVE_PS_INSTR kBIcCompressTail[] = {
    {0x00801F04, 0xAA8B7214, 0x0805C80A, 0},
    {0x00801F05, 0xAA8B7215, 0x0805C80A, 0},
    {0x00801F06, 0xAA8B7216, 0x0805C80A, 0},
    {0x00801F07, 0xAA8B7217, 0x0805C80A, 0},
};
// D: the loop filter, reads i0, i1 and c35-c39, writes o0 and o1.
constexpr NATIVE_PS_INSTR kProgramD[] = {
    {0x00000700, 0xE4037708, 0x0045C802, 0}, {0x00001900, 0xE4032209, 0x0045C802, 0},
    {0x00001F05, 0xE4207263, 0x3841C802, 0}, {0x000A1F03, 0xE4037264, 0x0845C856, 0},
    {0x000A1F04, 0xE4037267, 0x0845C856, 0}, {0x10001F00, 0xE42B7213, 0x6045C852, 0},
    {0x00001F02, 0xE4217266, 0x2847C802, 0}, {0x00001F01, 0xE4107263, 0x3841C802, 0},
    {0x000A1F03, 0xE4037264, 0x0845C846, 0}, {0x000A1F04, 0xE4037267, 0x0845C846, 0},
    {0x10001F01, 0xE4237213, 0x6045C852, 0}, {0x00001F02, 0xE4127263, 0x3841C802, 0},
    {0x000A1F03, 0xE4037264, 0x0845C84A, 0}, {0x000A1F04, 0xE4037267, 0x0845C84A, 0},
    {0x10001F02, 0xE4257213, 0x6045C852, 0}, {0x00001F03, 0xE4257211, 0xD045C846, 0},
    {0x00001F03, 0xE4277210, 0x2847C802, 0}, {0x10001F04, 0xE4037213, 0x0845C842, 0},
    {0x000A1F01, 0xE4287265, 0x0845C802, 0}, {0x10001F04, 0xE42B7211, 0x6045C846, 0},
    {0x100A1F05, 0xE4037F88, 0x08440026, 0}, {0x00001F04, 0xE42B7200, 0x4047C802, 0},
    {0x00001F04, 0xE4077204, 0x0847C802, 0}, {0x00001F04, 0xE4057204, 0x0847C802, 0},
    {0x00001F04, 0xE4037204, 0x5847C802, 0}, {0x00041104, 0xF42B7A14, 0x6845E802, 0},
    {0x00040904, 0xE42B7214, 0x6845C802, 0}, {0x00040504, 0xD42B6A14, 0x6845A802, 0},
    {0x00040304, 0xC42B6214, 0x68458802, 0}, {0x10001F01, 0xE4037208, 0x0845C852, 0},
    {0x00001F10, 0xE4097211, 0x6847C822, 0}, {0x00001F02, 0xE4037209, 0x0845C852, 0},
    {0x00001F11, 0xE4097212, 0x6847C826, 0},
};
// C: copies i0 to o0.
constexpr NATIVE_PS_INSTR kProgramC[] = {
    {0x00001F10, 0xE4037208, 0x0045C802, 0},
};
// L-A: derives its rounding terms from c0 and c1, then filters i0-i3.
constexpr NATIVE_PS_INSTR kProgramLA[] = {
    {0x00001E05, 0xE4027240, 0x3845C800, 0}, {0x00001E08, 0xE4027241, 0x3845C800, 0},
    {0x10001E07, 0xE4022AC0, 0x1041C856, 0}, {0x10001E0A, 0xE4022AC1, 0x1041C862, 0},
    {0x00001E04, 0xE4347217, 0x1845C800, 0}, {0x00081E06, 0xE4307215, 0x182DC800, 0},
    {0x10001E00, 0xE4027216, 0x1041C806, 0}, {0x02401E01, 0xE4287201, 0x6041C804, 0},
    {0x10001E01, 0xE4207211, 0x6041C804, 0}, {0x02401E02, 0xE4287201, 0x6041C804, 0},
    {0x00401E02, 0xE4207201, 0x6041C848, 0}, {0x00401E03, 0xE4207201, 0x6041C804, 0},
    {0x00401E03, 0xE4287201, 0x6041C804, 0}, {0x00401E09, 0xE4207201, 0x6041C804, 0},
    {0x12001E09, 0xE4287219, 0x6041C804, 0}, {0x00401E09, 0xE42E7201, 0x6041C864, 0},
    {0x10001E09, 0xE4347219, 0x6041C804, 0}, {0x00001E07, 0xE4327200, 0x6041C85C, 0},
    {0x00401E0A, 0xE4327201, 0x6041C868, 0}, {0x00401E08, 0xE4327201, 0x6041C860, 0},
    {0x00001E08, 0xE4027218, 0x9045C802, 0}, {0x00081E09, 0xE4027201, 0x182DC800, 0},
    {0x000C1E00, 0xE4027201, 0x1835C800, 0}, {0x00001E08, 0xE4227219, 0x6041C860, 0},
    {0x00001E08, 0xE4247210, 0x6041C860, 0}, {0x00001E04, 0xE4227216, 0x6041C854, 0},
    {0x00001E04, 0xE4027214, 0x9045C802, 0}, {0x00001E0B, 0xE4027216, 0x9045C802, 0},
    {0x00001E0B, 0xE4367215, 0x1845C800, 0}, {0x00001E0B, 0xE422721B, 0x6041C804, 0},
    {0x00001E0B, 0xE4247215, 0x6041C86C, 0}, {0x00001E0B, 0xE430721B, 0x6041C854, 0},
    {0x00001E08, 0xE4307218, 0x6041C840, 0}, {0x00001E05, 0xE4027215, 0x9045C802, 0},
    {0x10001E06, 0xE4027202, 0x1041C852, 0}, {0x00001E06, 0xE42E7200, 0x6041C858, 0},
    {0x00001E06, 0xE4247200, 0x6041C858, 0}, {0x00001E09, 0xE4347200, 0x6041C808, 0},
    {0x00401E01, 0xE42E7201, 0x6041C84C, 0}, {0x00401E02, 0xE4347201, 0x6041C84C, 0},
    {0x00001E06, 0xE4227202, 0x6041C858, 0}, {0x00001E09, 0xE4247202, 0x6041C864, 0},
    {0x00081E09, 0xE4027219, 0x1825C800, 0}, {0x00081E06, 0xE4027216, 0x1825C800, 0},
    {0x00000200, 0xE4107240, 0x3845C802, 0}, {0x00000201, 0xE4127240, 0x3845C802, 0},
    {0x00000202, 0xE4147240, 0x3845C802, 0}, {0x00000300, 0xE42A7210, 0x1845C800, 0},
    {0x00000301, 0xE42A7211, 0x1845C800, 0}, {0x00000302, 0xE42A7212, 0x1845C800, 0},
    {0x00001F00, 0xE4237210, 0xD045C802, 0}, {0x00001F01, 0xE4257211, 0xD045C802, 0},
    {0x00001E00, 0xE4377210, 0x0841C858, 0}, {0x00001E01, 0xE4377211, 0x0841C858, 0},
    {0x00061E04, 0xE4027201, 0x181DC800, 0}, {0x00041E04, 0xE4027214, 0x1805C800, 0},
    {0x00001E0A, 0xE4287214, 0x1805C800, 0}, {0x00001E00, 0xE4287210, 0x0841C868, 0},
    {0x00001E01, 0xE4287211, 0x0841C868, 0}, {0x10001E00, 0xE4027210, 0x1041C86A, 0},
    {0x10001E01, 0xE4027211, 0x1041C86A, 0}, {0x00081E00, 0xE4027210, 0x1825C800, 0},
    {0x00081E01, 0xE4027211, 0x1825C800, 0}, {0x00000200, 0xE4207241, 0x3845C800, 0},
    {0x00000400, 0xE4227241, 0x3845C800, 0}, {0x00001F01, 0xE4157208, 0xD845C802, 0},
    {0x00001F02, 0xE4177209, 0xD845C802, 0}, {0x00001F03, 0xE417720A, 0xE045C802, 0},
    {0x00000201, 0xE4227240, 0x3845C802, 0}, {0x00000202, 0xE4247240, 0x3845C802, 0},
    {0x00000203, 0xE4267240, 0x3845C802, 0}, {0x00000301, 0xE42A7211, 0x1845C800, 0},
    {0x00000302, 0xE42A7212, 0x1845C800, 0}, {0x00000303, 0xE42A7213, 0x1845C800, 0},
    {0x00001F01, 0xE4257211, 0xD045C802, 0}, {0x00001F02, 0xE4277212, 0xD045C802, 0},
    {0x00001E01, 0xE4377211, 0x0841C858, 0}, {0x00001E02, 0xE4377212, 0x0841C858, 0},
    {0x00001E01, 0xE4287211, 0x0841C868, 0}, {0x00001E02, 0xE4287212, 0x0841C868, 0},
    {0x10001E01, 0xE4027211, 0x1041C86A, 0}, {0x10001E02, 0xE4027212, 0x1041C86A, 0},
    {0x00081E01, 0xE4027211, 0x1825C800, 0}, {0x00081E02, 0xE4027212, 0x1825C800, 0},
    {0x00000800, 0xE4227241, 0x3845C800, 0}, {0x00001000, 0xE4247241, 0x3845C800, 0},
    {0x00001F00, 0xE4307210, 0x0841C864, 0}, {0x00001E00, 0xE4297210, 0x0841C868, 0},
    {0x10001E00, 0xE4027210, 0x1041C86A, 0}, {0x00081F00, 0xE4027210, 0x1825C800, 0},
    {0x00001F00, 0xE4037200, 0xF045C802, 0}, {0x00019F10, 0xE4017210, 0xA845C802, 0},
};
// L-B: rows 34-41 of L-A.
constexpr DECODE_ROW kLBRows[] = {
    {34, {0x10001E09, 0xE4027202, 0x1041C862, 0}}, {35, {0x00001E09, 0xE4347200, 0x6041C864, 0}},
    {36, {0x00001E06, 0xE42E7200, 0x6041C808, 0}}, {37, {0x00401E01, 0xE42E7201, 0x6041C84C, 0}},
    {38, {0x00401E02, 0xE4347201, 0x6041C84C, 0}}, {39, {0x00001E06, 0xE4227202, 0x6041C858, 0}},
    {40, {0x00001E09, 0xE4247202, 0x6041C864, 0}}, {41, {0x00001F00, 0xE4037200, 0xF045C802, 0}},
};

// ---- composition: up to three blocks in order, each optionally with replaced rows
struct DECODE_SEGMENT {
    // A null pointer marks the end of a composition. Compositions with fewer than three blocks
    // leave the remaining segments value-initialised, and ComposeDecodeProgram stops at the first
    // of them.
    const NATIVE_PS_INSTR* Rows;
    uint32_t Count;
    // Null together with a zero PatchCount when the block is taken as listed.
    const DECODE_ROW* Patch;
    uint32_t PatchCount;
};
// Blocks are concatenated in array order, so a prefix that fills r4-r7 has to stand before the
// core that reads them. An empty segment between two filled ones would cut off everything after
// it.
struct DECODE_COMPOSITION {
    DECODE_SEGMENT Segments[3];
};

// Takes the count from the array type, so adding or removing a row of a listing cannot leave a
// stale count here.
template <size_t N> constexpr DECODE_SEGMENT Block(const NATIVE_PS_INSTR (&rows)[N]) {
    return {rows, N, nullptr, 0};
}
// The shared listing stays constant: the replacement rows are written over the copy in the output
// area. That is how one core serves both the plain program, which reads the interpolators
// directly, and the prefixed ones, which read the temporaries.
template <size_t N, size_t M>
constexpr DECODE_SEGMENT Patched(const NATIVE_PS_INSTR (&rows)[N], const DECODE_ROW (&patch)[M]) {
    return {rows, N, patch, M};
}

// Indexed by DECODE_PROGRAM_NAME.
constexpr DECODE_COMPOSITION kCompositions[DECODE_PROGRAM_NAMES] = {
    {{Patched(kCoreF2, kFPlainRows)}},                                     // F-plain
    {{Block(kPrefixX4), Block(kCoreF2)}},                                  // F-expand
    {{Block(kPrefixC16), Block(kCoreF2)}},                                 // F-compress
    {{Block(kPrefixI12), Block(kCoreF2)}},                                 // F-ic
    {{Block(kPrefixX4), Patched(kPrefixI12, kI12rRows), Block(kCoreF2)}},  // F-expand-ic
    {{Block(kPrefixC16), Patched(kPrefixI12, kI12rRows), Block(kCoreF2)}}, // F-compress-ic
    {{Patched(kCoreF3, kAPlainRows)}},                                     // A-plain
    {{Block(kAExpand), Block(kCoreF3)}},                                   // A-expand
    {{Block(kACompress), Block(kCoreF3)}},                                 // A-compress
    {{Block(kAIc), Block(kCoreF3)}},                                       // A-ic
    {{Block(kAIcExpand), Block(kCoreF3)}},                                 // A-ic-expand
    {{Block(kAIcCompress), Block(kCoreF3)}},                               // A-ic-compress
    {{Patched(kCoreF1, kBPlainRows)}},                                     // B-plain
    {{Block(kBExpand), Block(kCoreF1)}},                                   // B-expand
    {{Block(kBCompress), Block(kCoreF1)}},                                 // B-compress
    {{Block(kBIc), Block(kCoreF1)}},                                       // B-ic
    {{Block(kBIc), Block(kBIcExpandTail), Block(kCoreF1)}},                // B-ic-expand
    {{Block(kBIc), Block(kBIcCompressTail), Block(kCoreF1)}},              // B-ic-compress
    {{Block(kProgramD)}},                                                  // D
    {{Block(kProgramC)}},                                                  // C
    {{Block(kProgramLA)}},                                                 // L-A
    {{Patched(kProgramLA, kLBRows)}},                                      // L-B
};

// ---- the program table: the named program of each id, or kNoProgram
constexpr int8_t kNoProgram = -1;
// The index is the program id and slot 0 stands for no program. Ids 1-6 and 7-12 name the same six
// F programs, 13-18 are the A family, 19-24 the B family, 25 the loop filter and 26 the copy.
// SelectDecodePrograms returns these ids as literal numbers, so the order here and the numbers
// there must change together.
constexpr int8_t kTableFull[DECODE_PROGRAM_IDS + 1] = {
    kNoProgram,           DECODE_F_PLAIN,       DECODE_F_EXPAND, DECODE_F_COMPRESS, DECODE_F_IC, DECODE_F_EXPAND_IC,
    DECODE_F_COMPRESS_IC, DECODE_F_PLAIN,       DECODE_F_EXPAND, DECODE_F_COMPRESS, DECODE_F_IC, DECODE_F_EXPAND_IC,
    DECODE_F_COMPRESS_IC, DECODE_A_PLAIN,       DECODE_A_EXPAND, DECODE_A_COMPRESS, DECODE_A_IC, DECODE_A_IC_EXPAND,
    DECODE_A_IC_COMPRESS, DECODE_B_PLAIN,       DECODE_B_EXPAND, DECODE_B_COMPRESS, DECODE_B_IC, DECODE_B_IC_EXPAND,
    DECODE_B_IC_COMPRESS, DECODE_D_LOOP_FILTER, DECODE_C_COPY,
};
// Uses the same id numbering as kTableFull, so the selection code need not know which table is
// active. Here the plain, expand and compress ids of a family share one program: 1, 2 and 3 all
// give L-A, and 13, 14 and 15 all give A-plain. Rounding does separate the programs, as ids 7-10
// give L-B.
constexpr int8_t kTableLegacy[DECODE_PROGRAM_IDS + 1] = {
    kNoProgram,     DECODE_L_A,     DECODE_L_A, DECODE_L_A, DECODE_L_A, kNoProgram,     kNoProgram,
    DECODE_L_B,     DECODE_L_B,     DECODE_L_B, DECODE_L_B, kNoProgram, kNoProgram,     DECODE_A_PLAIN,
    DECODE_A_PLAIN, DECODE_A_PLAIN, kNoProgram, kNoProgram, kNoProgram, DECODE_B_PLAIN, DECODE_B_PLAIN,
    DECODE_B_PLAIN, kNoProgram,     kNoProgram, kNoProgram, kNoProgram, kNoProgram,
};

// ---- the pre-encoded tap tables (FP24 words)
constexpr uint32_t kTableP[][4] = {
    {0x000000, 0x3F0000, 0x000000, 0x000000}, {0xBBC000, 0x3EA800, 0x3D2000, 0x000000},
    {0xBC0000, 0x3E2000, 0x3E2000, 0x000000}, {0xBBC000, 0x3D2000, 0x3EA800, 0x000000},
    {0x000000, 0x430000, 0x000000, 0x000000}, {0xC10000, 0x44A800, 0x432000, 0xC08000},
    {0xBF0000, 0x422000, 0x422000, 0xBF0000}, {0xC08000, 0x432000, 0x44A800, 0xC10000},
    {0x000000, 0x410000, 0x000000, 0x000000}, {0x000000, 0x408000, 0x3F0000, 0x000000},
    {0x000000, 0x400000, 0x400000, 0x000000}, {0x000000, 0x3F0000, 0x408000, 0x000000},
    {0x000000, 0x3F0000, 0x000000, 0x000000}, {0x000000, 0x3F0000, 0x000000, 0x000000},
    {0x000000, 0x3F0000, 0x3F0000, 0x000000}, {0x000000, 0x000000, 0x3F0000, 0x000000},
};
// Two groups of four rows, so a group in kLegacyGroups that names this table may start only at row
// 0 or 4.
constexpr uint32_t kTableQ[][4] = {
    {0x000000, 0x3F0000, 0x000000, 0x000000}, {0xBBC000, 0x3EA800, 0x3D2000, 0x000000},
    {0xBC0000, 0x3E2000, 0x3E2000, 0x000000}, {0xBBC000, 0x3D2000, 0x3EA800, 0x000000},
    {0x000000, 0x3F0000, 0x000000, 0x000000}, {0xBB0000, 0x3EA800, 0x3D2000, 0xBA8000},
    {0xBB0000, 0x3E2000, 0x3E2000, 0xBB0000}, {0xBA8000, 0x3D2000, 0x3EA800, 0xBB0000},
};
// Also two groups of four rows. The backward groups of kLegacyGroups take rows 0-3 or 4-7 as their
// second and fourth group.
constexpr uint32_t kTableS[][4] = {
    {0x000000, 0x3F0000, 0x000000, 0x000000}, {0x000000, 0x3E8000, 0x3D0000, 0x000000},
    {0x000000, 0x3E0000, 0x3E0000, 0x000000}, {0x000000, 0x3D0000, 0x3E8000, 0x000000},
    {0x000000, 0x3F0000, 0x000000, 0x000000}, {0x000000, 0x3F0000, 0x000000, 0x000000},
    {0x000000, 0x3E0000, 0x3E0000, 0x000000}, {0x000000, 0x000000, 0x3F0000, 0x000000},
};

// ---- picture inputs
constexpr uint32_t kAttrStateWord = 44;        // the surface's state word
constexpr uint32_t kRangeReducedMark = 0x8000; // bit 15 of the state word
constexpr uint32_t kRefIntra = 1, kRefForward = 2, kRefBackward = 3;
constexpr uint8_t kMvQuarterBicubic = 4, kMvQuarterBicubicFull = 5, kMvHalfBilinear = 12, kMvHalfBilinearFull = 13;
constexpr uint32_t kFieldFormBit = 0x8; // bBidirectionalAveragingMode bit 3
constexpr uint8_t kTopField = 1, kBottomField = 2;

// Returns a view into the context's own parameter storage, valid no longer than the context. The
// context is dereferenced without a test, so callers check it for null first.
const DXVA_PictureParameters* Picture(const VIDEO_CONTEXT* video) {
    return reinterpret_cast<const DXVA_PictureParameters*>(video->PictureParameters);
}

// Folds a null HAL context and a context without video into one null result, so each caller needs
// a single test.
VIDEO_CONTEXT* Video(HAL_CONTEXT* hal) {
    return hal ? hal->VideoContext : nullptr;
}

// The decode target of a picture index, or null when the index lies past the eight targets or names none.
HAL_SURFACE* Target(const VIDEO_CONTEXT* video, uint32_t index) {
    const DXVA_BUFFER_SLOT& slot = video->BufferSlots[DXVA_BUFFER_TARGET];
    // The index comes straight from the picture parameters, so it is bounded here before it is
    // used as a subscript.
    if (!slot.Surfaces || index >= VIDEO_DECODE_TARGETS)
        return nullptr;
    // A slot inside the range can still be empty, which is why callers test the result even for a
    // valid index.
    return slot.Surfaces[index];
}

// Expects a surface that has already been tested for null. The callers compare this flag between
// reference and decoded picture; only a difference between the two leads to expansion or
// compression.
bool RangeReduced(HAL_SURFACE* surface) {
    return (GetSurfaceAttribute(surface, kAttrStateWord) & kRangeReducedMark) != 0;
}

// The four kinds accepted here are exactly the ones listed in kMotionGroups and kLegacyGroups. A
// kind added here without a row in both tables would run the motion programs with tap entries 0-15
// left at zero.
bool MotionCompensated(const DXVA_PictureParameters& p) {
    const uint8_t k = p.bMVprecisionAndChromaRelation;
    return p.bPicIntra == 0 &&
           (k == kMvQuarterBicubic || k == kMvQuarterBicubicFull || k == kMvHalfBilinear || k == kMvHalfBilinearFull);
}

// Intra is tested first, so a backward flag set on an intra picture has no effect on the result.
uint32_t ReferenceKind(const DXVA_PictureParameters& p) {
    if (p.bPicIntra)
        return kRefIntra;
    return p.bPicBackwardPrediction ? kRefBackward : kRefForward;
}

// bRcontrol as a table index: any non-zero value counts as 1.
uint32_t RoundingIndex(const DXVA_PictureParameters& p) {
    return p.bRcontrol != 0 ? 1 : 0;
}

// ---- table T
constexpr uint32_t kTapRoundingEntries = 2, kTapRangeRows = 9;
// First rows of the four-row groups in table T. Rows 0-1 hold the rounding entries and rows 2-19
// the two sets of nine range rows (2 + 2 x 9 = 20), which is why the groups start at 20. The last
// group starts at 48, so the table needs at least 52 rows.
constexpr uint32_t kTapA = 20, kTapC = 24, kTapE = 28, kTapG = 32, kTapA256 = 36, kTapB256 = 40, kTapD256 = 44,
                   kTapF256 = 48;
using FloatRow = float[4];
// Each row sums to 1, for example (-7 + 53 + 18) / 64, so an area of equal samples keeps its
// value.
constexpr FloatRow kSourceA[] = {{0, 1, 0, 0},
                                 {-7 / 64.f, 53 / 64.f, 18 / 64.f, 0},
                                 {-8 / 64.f, 36 / 64.f, 36 / 64.f, 0},
                                 {-7 / 64.f, 18 / 64.f, 53 / 64.f, 0}};
// Integer weights, not normalised: the rows sum to 1, 64, 16 and 64. The division is left to the
// factors that come from kSourceR.
constexpr FloatRow kSourceB[] = {{0, 1, 0, 0}, {-4, 53, 18, -3}, {-1, 9, 9, -1}, {-3, 18, 53, -4}};
// The rows of kSourceB divided by their own sums, so -1, 9, 9, -1 becomes sixteenths and the other
// two filters sixty-fourths.
constexpr FloatRow kSourceC[] = {{0, 1, 0, 0},
                                 {-4 / 64.f, 53 / 64.f, 18 / 64.f, -3 / 64.f},
                                 {-1 / 16.f, 9 / 16.f, 9 / 16.f, -1 / 16.f},
                                 {-3 / 64.f, 18 / 64.f, 53 / 64.f, -4 / 64.f}};
// Linear weights in quarters, four times the rows of kSourceE; every row sums to 4.
constexpr FloatRow kSourceD[] = {{0, 4, 0, 0}, {0, 3, 1, 0}, {0, 2, 2, 0}, {0, 1, 3, 0}};
// The normalised form of kSourceD: row r weighs the third column by r/4 and the second by the
// rest.
constexpr FloatRow kSourceE[] = {{0, 1, 0, 0}, {0, 0.75f, 0.25f, 0}, {0, 0.5f, 0.5f, 0}, {0, 0.25f, 0.75f, 0}};
// Four times the rows of kSourceG, with the weights in the first two columns instead of the middle
// two.
constexpr FloatRow kSourceF[] = {{4, 0, 0, 0}, {4, 0, 0, 0}, {2, 2, 0, 0}, {2, 2, 0, 0}};
// Rows 0 and 1 are equal, and so are rows 2 and 3, so the four positions reduce to two cases: one
// sample alone or the average of two.
constexpr FloatRow kSourceG[] = {{1, 0, 0, 0}, {1, 0, 0, 0}, {0.5f, 0.5f, 0, 0}, {0.5f, 0.5f, 0, 0}};
// Columns 0 and 1 are two scale factors whose product undoes a pair of kSourceB row sums, taken in
// the order 1, 64, 16. Row 4 stands for 64 and 64: 1/32 x 1/128 = 1/4096. Row 8 stands for 16 and
// 16: 1/2 x 1/128 = 1/256. Columns 2 and 3 are half of the matching divisor, such as 16 for 1/32,
// and are 0 where the factor is 1.
constexpr FloatRow kSourceR[kTapRangeRows] = {
    {1, 1, 0, 0},         {1 / 64.f, 1, 32, 0},          {1 / 16.f, 1, 8, 0},
    {1, 1 / 64.f, 0, 32}, {1 / 32.f, 1 / 128.f, 16, 64}, {1 / 8.f, 1 / 128.f, 4, 64},
    {1, 1 / 16.f, 0, 8},  {1 / 8.f, 1 / 128.f, 4, 64},   {0.5f, 1 / 128.f, 1, 64}};

// Scales in float before the conversion, because the FP24 word cannot be multiplied afterwards.
void ConvertRow(uint32_t out[4], const FloatRow& row, float factor) {
    for (uint32_t k = 0; k < 4; ++k)
        out[k] = FloatToFp24(row[k] * factor);
}

// The parameter type fixes the source at four rows, so a table of another length does not compile
// here.
void ConvertBlock(DECODE_TAP_TABLE& t, uint32_t first, const FloatRow (&rows)[4], float factor) {
    for (uint32_t r = 0; r < 4; ++r)
        ConvertRow(t[first + r], rows[r], factor);
}

// Builds the whole table in its constructor, so the function-local static in DecodeTapTable
// publishes it only when complete. Rows not filled by the constructor stay zero.
struct TapTableHolder {
    DECODE_TAP_TABLE t{};
    TapTableHolder() {
        for (uint32_t i = 0; i < kTapRoundingEntries; ++i) {
            // The last value is 8/16 = 0.5 for i = 0 and 7/16 = 0.4375 for i = 1. Here i is the
            // index that RoundingIndex later yields.
            const FloatRow row = {1.0f, 1 / 16.f, 0, static_cast<float>(8 - static_cast<int>(i)) / 16.f};
            ConvertRow(t[i], row, 1.0f);
        }
        // Writes the nine range rows twice, once per rounding index, so the builder can select a
        // set with a plain offset of nine rows.
        for (uint32_t i = 0; i < 2; ++i)
            for (uint32_t r = 0; r < kTapRangeRows; ++r) {
                const FloatRow& s = kSourceR[r];
                const float a = s[0], b = s[1], c = s[2], d = s[3];
                // The rounding term of the first factor, lowered by one unit when i = 0. For a =
                // 1/64 and c = 32 it is 31/64 when i = 0 and 32/64 when i = 1. A factor of exactly
                // 1 divides nothing, so it gets no rounding term.
                const float g = a == 1.0f ? 0.0f : (c - static_cast<float>(1 - static_cast<int>(i))) * a;
                // Works the other way round from g: here i = 1 takes the unit away. For b = 1/128
                // and d = 64 the term is 64/128 when i = 0 and 63/128 when i = 1.
                const float h = b == 1.0f ? 0.0f : (d - static_cast<float>(i)) * b;
                const FloatRow row = {a, b, g, h};
                // Set 1, row 3 lands at 2 + 9 + 3 = 14, for example.
                ConvertRow(t[kTapRoundingEntries + i * kTapRangeRows + r], row, 1.0f);
            }
        ConvertBlock(t, kTapA, kSourceA, 1.0f);
        ConvertBlock(t, kTapC, kSourceC, 1.0f);
        ConvertBlock(t, kTapE, kSourceE, 1.0f);
        ConvertBlock(t, kTapG, kSourceG, 1.0f);
        // The groups scaled by 256 are the ones kMotionGroups picks for pictures without backward
        // prediction; the unscaled groups above serve pictures with it. BuildMotionCompConstants
        // applies the same factor of 256 to its intensity terms, so the two have to stay in step.
        ConvertBlock(t, kTapA256, kSourceA, 256.0f);
        ConvertBlock(t, kTapB256, kSourceB, 256.0f);
        ConvertBlock(t, kTapD256, kSourceD, 256.0f);
        ConvertBlock(t, kTapF256, kSourceF, 256.0f);
    }
};

// Tap groups of entries 0-15 by motion-vector kind: {groups with backward prediction}, {groups without}.
struct TAP_GROUPS {
    // Compared with bMVprecisionAndChromaRelation; a kind without a row here selects no taps.
    uint8_t Kind;
    // Holds first rows in table T, not group numbers. Element k supplies the four rows for entries
    // 4k to 4k + 3.
    uint8_t Backward[4];
    uint8_t Forward[4];
};
// The two kinds ending in Full differ from their neighbours only in the second and fourth group,
// where E becomes G and D256 becomes F256.
constexpr TAP_GROUPS kMotionGroups[] = {
    {kMvQuarterBicubic, {kTapC, kTapE, kTapA, kTapE}, {kTapB256, kTapD256, kTapA256, kTapD256}},
    {kMvQuarterBicubicFull, {kTapC, kTapG, kTapA, kTapG}, {kTapB256, kTapF256, kTapA256, kTapF256}},
    {kMvHalfBilinear, {kTapE, kTapE, kTapE, kTapE}, {kTapD256, kTapD256, kTapD256, kTapD256}},
    {kMvHalfBilinearFull, {kTapE, kTapG, kTapE, kTapG}, {kTapD256, kTapF256, kTapD256, kTapF256}},
};
// The legacy groups: {table, first row} per group, with and without backward prediction.
enum LEGACY_TABLE : uint8_t { kP, kQ, kS };
// Names four consecutive rows: Row is the first of them and must leave three more in the table.
// Table P has sixteen rows, tables Q and S eight each.
struct LEGACY_GROUP {
    uint8_t Table;
    uint8_t Row;
};
// The legacy counterpart of TAP_GROUPS. It needs a table number beside the row because its taps
// are spread over three arrays.
struct LEGACY_GROUPS {
    uint8_t Kind;
    LEGACY_GROUP Backward[4];
    LEGACY_GROUP Forward[4];
};
// Groups without backward prediction come from table P alone, those with it from Q and S. As in
// kMotionGroups, the Full kinds change only the second and fourth group.
constexpr LEGACY_GROUPS kLegacyGroups[] = {
    {kMvQuarterBicubic, {{kQ, 4}, {kS, 0}, {kQ, 0}, {kS, 0}}, {{kP, 4}, {kP, 8}, {kP, 0}, {kP, 8}}},
    {kMvQuarterBicubicFull, {{kQ, 4}, {kS, 4}, {kQ, 0}, {kS, 4}}, {{kP, 4}, {kP, 12}, {kP, 0}, {kP, 12}}},
    {kMvHalfBilinear, {{kS, 0}, {kS, 0}, {kS, 0}, {kS, 0}}, {{kP, 8}, {kP, 8}, {kP, 8}, {kP, 8}}},
    {kMvHalfBilinearFull, {{kS, 0}, {kS, 4}, {kS, 0}, {kS, 4}}, {{kP, 8}, {kP, 12}, {kP, 8}, {kP, 12}}},
};

// Four groups of four entries fill entries 0-15, which is why the rounding rows start at 16.
constexpr uint32_t kGroupEntries = 4, kGroups = 4;
// The count equals kTapRangeRows, so one complete set of range rows goes to entries 16-24.
constexpr uint32_t kRoundingFirst = 16, kRoundingCount = 9;
// One step in the upper byte doubles the value: 0x3F to 0x40 goes from 1 to 2, and the eight steps
// from 0x3F to 0x47 give 256.
constexpr uint32_t kFp24One = 0x3F0000, kFp24Two = 0x400000, kFp24_256 = 0x470000;
constexpr uint32_t kFixed12One = 0x400;
constexpr uint32_t kRoundingBias = 32;
constexpr int64_t kChromaOffset = 8224; // 128 x 64 + 32
// With the shift below this gives an inversion: -64/64 = -1 and 16320/64 = 255, so a sample x
// turns into 255 - x when the stored shift is 0.
constexpr int32_t kNoScaleFactor = -64;
constexpr int64_t kNoScaleShift = 16320;
constexpr int32_t kScaleBias = 32;
// The stored shift is a six-bit number with a sign: values up to 31 stand as they are, 32 becomes
// -32 and 63 becomes -1.
constexpr int32_t kShiftWrap = 64, kShiftLimit = 31;
// The backward divisor is 64 x 256, so the offsets come out 256 times smaller than in the forward
// case, just like the unscaled taps used there.
constexpr float kForwardDivisor = 64.0f, kBackwardDivisor = 16384.0f;

// Does not check the range: first + count must stay inside the block and rows must point at count
// consecutive rows.
void CopyEntries(DECODE_CONSTANT_BLOCK* block, uint32_t first, const uint32_t (*rows)[4], uint32_t count) {
    for (uint32_t r = 0; r < count; ++r)
        std::copy_n(rows[r], 4, block->Entry[first + r]);
}

// ---- assembly
constexpr uint32_t kMaxAreaInstructions = 128;
// Tied to the length of kProgramD: if that listing grows past 36 rows, the copy program placed at
// this distance would overwrite its end.
constexpr uint32_t kLoopFilterSlot = 36; // 33 instructions of id 25 rounded up
// The index of the last loop filter instruction relative to its start, so it is one less than the
// row count of kProgramD.
constexpr uint32_t kLoopFilterLast = 32;
constexpr uint32_t kPhaseFirstFlag = 0x20;
constexpr uint32_t kSetupWord = 0x08823800;
// Outside the constants, the stream needs 2 + 2 + 5 words for the phase and output packets and one
// header each for the instructions and the constants, 11 in all. That leaves 160 of the 171 for
// the constant entries.
constexpr uint32_t kFixedWords = 171; // every word but the instructions, plus the upload header
// The 37 instructions are the loop filter's slot of 36 plus the single copy instruction, which
// gives 4 x 37 + 171 = 319 words.
constexpr uint32_t kNoMcWithCap = 4 * 37 + kFixedWords, kNoMcWithout = 195;
constexpr uint32_t kPacketClass3D = CMDBUF_CLASS_3D_FIRST;

// PhaseRange stores a start address divided by four, so each program has to begin at a multiple of
// four. For example, 33 becomes 36 and 36 stays.
uint32_t RoundUp4(uint32_t n) {
    return (n + 3) & ~3u;
}
// A phase word: the first instruction / 4 in bits 26-31, the last in bits 18-25.
uint32_t PhaseRange(uint32_t first, uint32_t last) {
    // The copy alone at instruction 36 gives 9 << 26 | 36 << 18 = 0x24900000. A start that is not
    // a multiple of four would be rounded down silently and the phase would begin in the program
    // before it.
    return (first / 4) << 26 | (last & 0xFF) << 18;
}

// Copies nothing for an id without a program, whose table entry is all zero. The room in the area
// is not checked here; see the sizes at its declaration in AssembleDecodePixelProgram.
void Place(NATIVE_PS_INSTR* area, uint32_t at, const DECODE_PROGRAM_ENTRY& e) {
    if (e.Count)
        std::copy_n(e.Instructions, e.Count, area + at);
}

// The picture's constants of step 6.
void PictureConstants(HAL_CONTEXT* hal, const DXVA_PictureParameters& p, bool mc, bool capability, uint32_t field,
                      DECODE_CONSTANT_BLOCK* block) {
    // The capability decides which tap layout is written, because the full and the legacy programs
    // expect different entries. The loop filter constants go in with the capability even for a
    // picture without motion compensation, since that filter still runs. With neither condition
    // the block keeps its zeros.
    if (mc && capability) {
        BuildMotionCompConstants(hal, block, field);
        BuildDeblockConstants(block, p.bReservedBits);
    } else if (mc) {
        BuildLegacyTapConstants(p.bMVprecisionAndChromaRelation, block, ReferenceKind(p));
    } else if (capability) {
        BuildDeblockConstants(block, p.bReservedBits);
    }
}

} // namespace

// ---- composition and table

uint32_t ComposeDecodeProgram(uint32_t name, DECODE_PROGRAM_AREA area) {
    // An unknown name reports zero instructions and leaves the area untouched.
    if (name >= DECODE_PROGRAM_NAMES)
        return 0;
    uint32_t n = 0;
    for (const DECODE_SEGMENT& s : kCompositions[name].Segments) {
        // Reaching the first empty segment ends the program.
        if (!s.Rows)
            break;
        // The area must hold the whole composition, as no limit is checked. The longest programs
        // are L-A and L-B with 92 rows.
        std::copy_n(s.Rows, s.Count, area.begin() + n);
        // Has to follow the copy, which would otherwise overwrite the replaced rows. In
        // F-expand-ic the second block starts at n = 4, so patch rows 0-3 land at 4-7.
        for (uint32_t k = 0; k < s.PatchCount; ++k)
            area[n + s.Patch[k].Index] = s.Patch[k].Instr;
        n += s.Count;
    }
    // The total over the blocks, for example 16 + 12 + 30 = 58 for F-compress-ic.
    return n;
}

// The table entries point into the set's own Programs storage. The set must therefore outlive each
// use of its table, and a plain copy of it would still point at the instructions of the original.
void BuildDecodeProgramTable(DECODE_PROGRAM_SET* set, uint32_t capability) {
    // Leaves ids without a program with a count of zero and a null pointer, which Place relies on.
    std::memset(static_cast<void*>(set), 0, sizeof *set);
    const int8_t* ids = capability ? kTableFull : kTableLegacy;
    // Remembers which names are already composed, so ids that share a name, such as 1 and 7 in the
    // full table, also share one copy of the instructions.
    uint32_t counts[DECODE_PROGRAM_NAMES] = {};
    for (uint32_t id = 1; id <= DECODE_PROGRAM_IDS; ++id) {
        if (ids[id] == kNoProgram)
            continue;
        const auto name = static_cast<uint32_t>(ids[id]);
        // Zero can stand for not yet composed because each composition has at least one row.
        if (!counts[name])
            counts[name] =
                ComposeDecodeProgram(name, DECODE_PROGRAM_AREA(set->Programs[name], DECODE_PROGRAM_MAX_INSTRUCTIONS));
        set->Table[id] = {counts[name], set->Programs[name]};
    }
}

// ---- constants

const DECODE_TAP_TABLE& DecodeTapTable() {
    static const TapTableHolder holder; // thread-safe one-time initialisation, never freed
    return holder.t;
}

// The fixed extent is part of the type, so changing the number of rows in the table also means
// changing this signature.
std::span<const uint32_t[4], 16> DecodeLegacyTableP() {
    return std::span<const uint32_t[4], 16>(kTableP);
}
std::span<const uint32_t[4], 8> DecodeLegacyTableQ() {
    return std::span<const uint32_t[4], 8>(kTableQ);
}
std::span<const uint32_t[4], 8> DecodeLegacyTableS() {
    return std::span<const uint32_t[4], 8>(kTableS);
}

// Fills entries 0-24 and the rounding entry from table T, then the two range entries from the
// surfaces. It writes only what it can determine and never clears the block, so the caller passes
// one that is already zeroed. A null context or block is ignored.
void BuildMotionCompConstants(HAL_CONTEXT* hal, DECODE_CONSTANT_BLOCK* block, uint32_t field) {
    VIDEO_CONTEXT* video = Video(hal);
    if (!video || !block)
        return;
    const DXVA_PictureParameters& p = *Picture(video);
    const DECODE_TAP_TABLE& t = DecodeTapTable();
    const bool backward = p.bPicBackwardPrediction != 0;

    // Entries 0-15: four tap groups by motion-vector kind.
    for (const TAP_GROUPS& g : kMotionGroups) {
        // If no kind matches, entries 0-15 keep what the caller put there.
        if (g.Kind != p.bMVprecisionAndChromaRelation)
            continue;
        for (uint32_t k = 0; k < kGroups; ++k)
            CopyEntries(block, k * kGroupEntries, &t[backward ? g.Backward[k] : g.Forward[k]], kGroupEntries);
    }
    // Entries 16-24 and 32: the rounding entries of bRcontrol.
    const uint32_t rc = RoundingIndex(p);
    // The start is row 2 when bRcontrol is zero and row 2 + 9 = 11 otherwise.
    CopyEntries(block, kRoundingFirst, &t[kTapRoundingEntries + kTapRangeRows * rc], kRoundingCount);
    CopyEntries(block, DECODE_ENTRY_ROUNDING, &t[rc], 1);

    // Entries 33 and 34 from the forward reference and the decoded picture.
    HAL_SURFACE* reference = Target(video, p.wForwardRefPictureIndex);
    HAL_SURFACE* decoded = Target(video, p.wDecodedPictureIndex);
    // Without both surfaces the range cannot be compared, so entries 33 and 34 keep the caller's
    // values while the taps and rounding entries stay written.
    if (!reference || !decoded)
        return;
    float range = 1.0f;
    const bool referenceReduced = RangeReduced(reference), decodedReduced = RangeReduced(decoded);
    // Equal states need no scaling, even if both pictures are reduced. A reduced reference for a
    // normal picture is doubled; a normal reference for a reduced picture is halved.
    if (referenceReduced != decodedReduced)
        range = decodedReduced ? 0.5f : 2.0f;
    const uint32_t rangeWord = FloatToFixed12(range);

    // Without intensity compensation both entries get fixed factors, and only the range word
    // depends on the pictures.
    if (!reference->IntensityCompensation) {
        for (uint32_t e : {DECODE_ENTRY_RANGE_CHROMA, DECODE_ENTRY_RANGE_LUMA}) {
            block->Entry[e][0] = kFp24Two;
            block->Entry[e][1] = kFp24Two;
            block->Entry[e][2] = rangeWord;
            block->Entry[e][3] = kFp24_256;
        }
        return;
    }
    // The stored words are read as signed 32-bit values and then widened, so the multiplications
    // by 128 and 256 below cannot overflow.
    int64_t s = static_cast<int32_t>(reference->IntensityScale);
    int64_t h = static_cast<int32_t>(reference->IntensityShift);
    // The scale and shift words hold two packed bytes, one per field, only when all of these
    // conditions are met; otherwise the whole word is one value.
    const bool fieldForm = (video->DecodeKind == VIDEO_KIND_VC1_B || video->DecodeKind == VIDEO_KIND_VC1_C) &&
                           (p.bBidirectionalAveragingMode & kFieldFormBit) &&
                           (p.bPicStructure == kTopField || p.bPicStructure == kBottomField);
    if (fieldForm) {
        // An odd field takes the high byte and an even one the low byte: a scale word of 0x2010
        // gives 0x20 for field 1 and 0x10 for field 0.
        if (field & 1) {
            s >>= 8;
            h >>= 8;
        } else {
            s &= 0xFF;
            h &= 0xFF;
        }
    }
    // Must come after the byte has been picked, since the sign belongs to the single value and not
    // to the packed word.
    if (h > kShiftLimit)
        h -= kShiftWrap;
    int64_t scale, shift;
    // A stored scale of zero is a special case and does not mean a factor of 32/64. It selects the
    // inversion, where the shift counts double and with the opposite sign.
    if (s == 0) {
        scale = kNoScaleFactor;
        shift = kNoScaleShift - 128 * h;
    } else {
        // The factor is in sixty-fourths, so a stored scale of 32 gives 64/64 and leaves the
        // samples unscaled.
        scale = s + kScaleBias;
        shift = 64 * h;
    }
    // Adds half of 64, so the later division by 64 rounds to nearest. The chroma offset already
    // includes this 32.
    shift += kRoundingBias;
    float a, y, z;
    // With s = 16 and h = 5, scale is 48 and shift is 320 + 32 = 352. Forward this gives a = 192,
    // z = 5.5 and y = (8224 - 6144) / 64 = 32.5; backward, each is 256 times smaller. The chroma
    // offset leaves out the shift and keeps the neutral value 128 in place: 128 x 48/64 + 32.5 =
    // 128.5, where the half is rounding.
    if (!backward) {
        a = static_cast<float>(256 * scale) / kForwardDivisor;
        z = static_cast<float>(shift) / kForwardDivisor;
        y = static_cast<float>(kChromaOffset - 128 * scale) / kForwardDivisor;
    } else {
        a = static_cast<float>(scale) / kForwardDivisor;
        z = static_cast<float>(shift) / kBackwardDivisor;
        y = static_cast<float>(kChromaOffset - 128 * scale) / kBackwardDivisor;
    }
    // Chroma and luma share the factor and differ only in the second word, the offset.
    const uint32_t chroma[4] = {FloatToFp24(a), FloatToFp24(y), rangeWord, kFp24_256};
    const uint32_t luma[4] = {FloatToFp24(a), FloatToFp24(z), rangeWord, kFp24_256};
    std::copy_n(chroma, 4, block->Entry[DECODE_ENTRY_RANGE_CHROMA]);
    std::copy_n(luma, 4, block->Entry[DECODE_ENTRY_RANGE_LUMA]);
}

// Writes the five entries c35-c39 that the loop filter program reads. The block is used without a
// null test, unlike in BuildMotionCompConstants.
void BuildDeblockConstants(DECODE_CONSTANT_BLOCK* block, uint32_t value) {
    constexpr uint32_t kDeblockEntries = 5;
    constexpr uint32_t kRawFour = 4, kRawMask = 0x803;
    // The four weights sum to zero, so equal samples contribute nothing to the filter.
    const uint32_t taps[4] = {FloatToFp24(0.5f), FloatToFp24(-1.25f), FloatToFp24(1.25f), FloatToFp24(-0.5f)};
    const uint32_t five = FloatToFp24(5.0f);
    // The five entries assembled locally and copied in one step.
    uint32_t local[kDeblockEntries][4];
    std::copy_n(taps, 4, local[0]);
    // This row, the caller's value and the mask row go in as raw integers, while the taps and the
    // 5.0 are FP24 words. Converting them would change their bits.
    std::fill_n(local[1], 4, kRawFour);
    std::fill_n(local[2], 4, five);
    std::fill_n(local[3], 4, value);
    std::fill_n(local[4], 4, kRawMask);
    CopyEntries(block, DECODE_ENTRY_DEBLOCK, local, kDeblockEntries);
}

// Fills entries 0-15 only; an unknown precision leaves them as they are. No rounding entries are
// written, since L-A and L-B derive their rounding terms from c0 and c1.
void BuildLegacyTapConstants(uint32_t mvPrecision, DECODE_CONSTANT_BLOCK* block, uint32_t referenceKind) {
    // Any kind other than forward takes the backward groups, intra included. Assembly calls this
    // only for motion-compensated pictures, which are never intra.
    const bool backward = referenceKind != kRefForward;
    // The order must match LEGACY_TABLE, whose values are the subscripts.
    const uint32_t(*tables[])[4] = {kTableP, kTableQ, kTableS};
    for (const LEGACY_GROUPS& g : kLegacyGroups) {
        if (g.Kind != mvPrecision)
            continue;
        for (uint32_t k = 0; k < kGroups; ++k) {
            const LEGACY_GROUP& group = backward ? g.Backward[k] : g.Forward[k];
            // For quarter bicubic without backward prediction, group 1 is table P from row 8, so
            // rows 8-11 go to entries 4-7.
            CopyEntries(block, k * kGroupEntries, tables[group.Table] + group.Row, kGroupEntries);
        }
    }
}

// Sets factor 1, offset 0 and range 1 in both range entries. The fourth word is left alone, so it
// keeps the 256 from BuildMotionCompConstants or the zero of a fresh block.
void ResetDecodeRangeConstants(HAL_CONTEXT*, DECODE_CONSTANT_BLOCK* block) {
    for (uint32_t e : {DECODE_ENTRY_RANGE_CHROMA, DECODE_ENTRY_RANGE_LUMA}) {
        block->Entry[e][0] = kFp24One;
        block->Entry[e][1] = 0;
        block->Entry[e][2] = kFixed12One;
    }
}

void DecodeConstantsNoOp() {}

// ---- choice and assembly

void SelectDecodePrograms(HAL_CONTEXT* hal, uint32_t* second, uint32_t* first) {
    constexpr uint32_t kFirstPlain = 1, kFirstPlainRounded = 7, kSecondPlain = 13;
    VIDEO_CONTEXT* video = Video(hal);
    const DXVA_PictureParameters* p = video ? Picture(video) : nullptr;
    const bool rounded = p && p->bRcontrol != 0;
    // These defaults remain when there is no video context or when one of the two surfaces is
    // absent.
    uint32_t f = rounded ? kFirstPlainRounded : kFirstPlain, s = kSecondPlain;
    HAL_SURFACE* reference = p ? Target(video, p->wForwardRefPictureIndex) : nullptr;
    HAL_SURFACE* decoded = p ? Target(video, p->wDecodedPictureIndex) : nullptr;
    if (reference && decoded) {
        const bool ic = reference->IntensityCompensation != 0;
        const bool referenceReduced = RangeReduced(reference), decodedReduced = RangeReduced(decoded);
        // Expand and compress exclude each other, and both are false when the two pictures have
        // the same range state. The chained conditions below depend on that.
        const bool expand = referenceReduced && !decodedReduced;
        const bool compress = decodedReduced && !referenceReduced;
        // With backward prediction the first program comes from the B family and the second from
        // the A family, always with the same treatment: compensation with expansion gives 23 and
        // 17. Rounding plays no part in these ids.
        if (p->bPicBackwardPrediction) {
            if (ic) {
                f = expand ? 23 : compress ? 24 : 22;
                s = expand ? 17 : compress ? 18 : 16;
            } else {
                f = expand ? 20 : compress ? 21 : 19;
                s = expand ? 14 : compress ? 15 : 13;
            }
        } else if (ic) {
            // Only the first program varies here; the second stays at 13, the plain A program. Id
            // 6 also serves rounded pictures, because ids 6 and 12 have the same entry in either
            // table.
            f = expand ? (rounded ? 11 : 5) : compress ? 6 : (rounded ? 10 : 4);
        } else {
            // The rounded ids lie six above the unrounded ones: 1, 2, 3 become 7, 8, 9. In the
            // full table both name the same programs, in the legacy table L-A and L-B.
            f = expand ? (rounded ? 8 : 2) : compress ? (rounded ? 9 : 3) : (rounded ? 7 : 1);
        }
    }
    // Either output may be null if the caller wants only one id.
    if (second)
        *second = s;
    if (first)
        *first = f;
}

// Works in two modes. With constantsOnly it writes one constant packet at the caller's cursor and
// touches no command buffer. Otherwise it lays out the programs in a local area, reserves command
// buffer space once, and writes phase words, instructions and constants; in that mode the cursor
// is not used.
uint32_t AssembleDecodePixelProgram(HAL_CONTEXT* hal, uint32_t constantsOnly, uint32_t** cursor, uint32_t field) {
    VIDEO_CONTEXT* video = Video(hal);
    if (!video)
        return VIDEO_BAD_ARGUMENT;
    const DXVA_PictureParameters& p = *Picture(video);
    // This one flag selects the program table, the constant layout and whether the loop filter and
    // copy passes exist, so all three agree within a call.
    const bool capability = (VideoCapabilityWord(hal) & DECODE_CAP_PROGRAMS) != 0;
    const bool mc = MotionCompensated(p);

    // Starts at zero, so entries that no builder fills are uploaded as zeros and not as stack
    // contents.
    DECODE_CONSTANT_BLOCK block{};
    if (constantsOnly) {
        // Checked before anything is built, so a bad cursor leaves no trace.
        if (!cursor || !*cursor)
            return VIDEO_BAD_ARGUMENT;
        PictureConstants(hal, p, mc, capability, field, &block);
        // Must follow PictureConstants, whose range entries it replaces with neutral ones.
        ResetDecodeRangeConstants(hal, &block);
        uint32_t* out = *cursor;
        *out++ = RegisterPacketHeader(R_002A00_PS_CONSTANT_X, DECODE_CONSTANT_WORDS);
        // The caller must provide room for the header and DECODE_CONSTANT_WORDS words; the cursor
        // is moved past them only after the copy.
        std::memcpy(out, block.Entry, sizeof block.Entry);
        *cursor = out + DECODE_CONSTANT_WORDS;
        return VIDEO_OK;
    }

    // Steps 1 to 5: the table, the instruction area and the phase words.
    DECODE_PROGRAM_SET set; // the work areas of this call (about 32 KB), zeroed by the table build
    BuildDecodeProgramTable(&set, capability);
    // Zeroed so that the gaps left by rounding up to four hold zero words. The largest layout
    // fits: F-compress-ic takes 58 rows, rounded to 60, A-plain ends at 79, rounded to 80, and the
    // loop filter slot and the copy bring it to 117. The legacy pair reaches 92 + 19 = 111,
    // rounded to 112.
    NATIVE_PS_INSTR area[kMaxAreaInstructions] = {};
    uint32_t n = 0, phase[4] = {};
    uint32_t reserve;
    if (mc) {
        uint32_t first = 0, second = 0;
        SelectDecodePrograms(hal, &second, &first);
        const DECODE_PROGRAM_ENTRY& a = set.Table[first];
        const DECODE_PROGRAM_ENTRY& b2 = set.Table[second];
        // The start of the second program. With F-plain and A-plain, the 30 rows of the first are
        // rounded to 32, the second fills 32-50, and the next free start is 52.
        const uint32_t c = RoundUp4(a.Count);
        const uint32_t b = RoundUp4(c + b2.Count);
        Place(area, 0, a);
        Place(area, c, b2);
        // The first program begins at instruction 0, so only its last index is needed besides the
        // flag: 29 << 18 for F-plain.
        phase[0] = (a.Count ? a.Count - 1 : 0) << 18 | kPhaseFirstFlag;
        phase[1] = PhaseRange(c, c + b2.Count - 1);
        if (capability) {
            // In the same example the loop filter occupies 52-84 and the copy stands at 88.
            const uint32_t m = b + kLoopFilterSlot;
            Place(area, b, set.Table[DECODE_ID_LOOP_FILTER]);
            Place(area, m, set.Table[DECODE_ID_COPY]);
            phase[2] = PhaseRange(b, b + kLoopFilterLast);
            phase[3] = PhaseRange(m, m);
            // The copy is a single instruction, so nothing is uploaded after it; the example gives
            // 89 instructions.
            n = m + 1;
        } else {
            // Includes the zero rows that pad the second program to a multiple of four.
            n = b;
        }
        // With 89 instructions this reserves 4 x 89 + 171 = 527 words.
        reserve = 4 * n + kFixedWords;
    } else if (capability) {
        Place(area, 0, set.Table[DECODE_ID_LOOP_FILTER]);
        Place(area, kLoopFilterSlot, set.Table[DECODE_ID_COPY]);
        n = kLoopFilterSlot + 1;
        // No motion programs are loaded, so the first phase carries just its flag and the second
        // stays zero. The loop filter moves to the start of the area.
        phase[0] = kPhaseFirstFlag;
        phase[2] = PhaseRange(0, kLoopFilterLast);
        phase[3] = PhaseRange(kLoopFilterSlot, kLoopFilterSlot);
        reserve = kNoMcWithCap;
    } else {
        // Here n stays 0, so no instruction packet is written and the phase words are all zero.
        reserve = kNoMcWithout;
    }

    // Step 6: the constants.
    PictureConstants(hal, p, mc, capability, field, &block);

    // Step 7: one reservation, the words in order, one commit of the words written.
    uint32_t* at = nullptr;
    // The reservation is an upper limit fixed before any word is written, so a packet added below
    // must also be counted in kFixedWords and in the two constants for pictures without motion
    // compensation.
    CMDBUF_RESERVE_REQUEST request{reserve, kPacketClass3D, &at, 0};
    if (CmdBufReserve(hal, &request) != HAL_OK || !at)
        return VIDEO_NO_MEMORY; // no space: nothing written
    uint32_t* w = at;
    *w++ = RegisterPacketHeader(R_0028E0_PIXEL_PHASE, 1);
    *w++ = phase[0];
    *w++ = RegisterPacketHeader(R_002888_OUTPUT_CONTROL, 1);
    *w++ = kSetupWord;
    *w++ = RegisterPacketHeader(R_0028E0_PIXEL_PHASE, 4);
    // Repeats the first phase word, because this packet covers all four phases from the same
    // register on.
    w = std::copy_n(phase, 4, w);
    // Skips the packet altogether for an empty program, as its header would announce zero words.
    if (n) {
        *w++ = RegisterPacketHeader(R_003000_PS_INSTRUCTION_WORD0, 4 * n);
        // Relies on an instruction being exactly four 32-bit words, the same factor used in the
        // header count, the reservation and the advance of w.
        std::memcpy(w, area, n * sizeof(NATIVE_PS_INSTR));
        w += 4 * n;
    }
    *w++ = RegisterPacketHeader(R_002A00_PS_CONSTANT_X, DECODE_CONSTANT_WORDS);
    std::memcpy(w, block.Entry, sizeof block.Entry);
    w += DECODE_CONSTANT_WORDS;
    // Counted from the pointers, so the commit covers just what was written even where the
    // reservation was larger.
    const auto written = static_cast<uint32_t>(w - at);
    CmdBufCommit(hal, &written);
    return VIDEO_OK;
}
