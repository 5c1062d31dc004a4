// The decode programs read back by the command-stream decoder: every row of every listing decodes to the
// reading transcribed for it, and an assembled picture's stream prints its phase words, program and constants.
// The readings are transcribed separately from the driver's data, so that a slip in either shows.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "UserModeDX/hal/cmdbuf_manager.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/video/decode_programs.h"
#include "tools/lib/command_stream.h"

namespace {

// Holds the expected text of each decode program as short reusable blocks and checks the shipped
// programs and stream printer against it. Block, Patched and Join build a full listing from those
// blocks, and the first test composes each program and compares it row by row through
// NativePsReading. The next three tests cover how constant words are read, first as bare FP24
// values and then through FormatStream. The last test assembles a whole picture, where Reserve and
// Commit pass the words through two globals, so the stream must be committed before it is
// formatted.
struct ListingRow {
    // Row number inside its own block. It matters only when the row is used as a patch, where it
    // selects the entry to replace; Block ignores it and keeps array order.
    uint32_t index;
    // Compared as an exact string, so spacing, swizzle digits and the order of the modifiers in
    // brackets all count.
    const char* reading;
};

// ---- the readings of the listings
constexpr ListingRow CoreF1Reading[] = {
    {0, "dp4 r0.0, c0{f0}, r4"},    {1, "dp4 r1.0, c0{f0}, r5"},  {2, "dp4 r2.0, c0{f0}, r6"},
    {3, "op26 r0, r0, r1, 0.0"},    {4, "op26 r1, r1, r2, 0.0"},  {5, "dp4 r0.0, c1{f0}, r0"},
    {6, "dp4 r0.1, c1{f0}, r1"},    {7, "op27 r1, r4, r6, 0.0"},  {8, "op27 r2, r5, r7, 0.0"},
    {9, "op28 r3, r6, r7"},         {10, "dp4 r1.0, c0{f0}, r1"}, {11, "dp4 r2.0, c0{f0}, r2"},
    {12, "dp4 r3.0, c0{f0}, r3"},   {13, "op26 r1, r1, r2, 0.0"}, {14, "op26 r2, r2, r3, 0.0"},
    {15, "dp4 r0.2, c1{f0}, r1"},   {16, "dp4 r0.3, c1{f0}, r2"}, {17, "op30"},
    {18, "op21 o0, r0, 0.0 (sat)"},
};
// Replaces the six rows of the B core that read r4 to r7. The plain program has no prefix to fill
// those registers, so r4, r5, r6 and r7 become i0, i1, i2 and i3; row 7 turns from r4, r6 into i0,
// i2.
constexpr ListingRow BPlainRowsReading[] = {
    {0, "dp4 r0.0, c0{f0}, i0"}, {1, "dp4 r1.0, c0{f0}, i1"}, {2, "dp4 r2.0, c0{f0}, i2"},
    {7, "op27 r1, i0, i2, 0.0"}, {8, "op27 r2, i1, i3, 0.0"}, {9, "op28 r3, i2, i3"},
};
// Rows 9, 10, 23 and 24 fill lanes 0 to 3 of r0 one at a time, so the rows from 11 to 22 work in
// r1 to r3 and leave r0 alone. The core expects r4 to r7 to be loaded already and to stay intact
// up to row 13.
constexpr ListingRow CoreF2Reading[] = {
    {0, "dp4 r0.0{f0}, c0{f0}, r4"},
    {1, "dp4 r1.0{f0}, c0{f0}, r5"},
    {2, "dp4 r2.0{f0}, c0{f0}, r6"},
    {3, "op26 r0{f0}, r0{f0}, r1{f0}, 0.0"},
    {4, "op26 r1{f0}, r1{f0}, r2{f0}, 0.0"},
    {5, "mad r0{f0}, r0{f0}, c4.0000{f0}, c4.2222{f0}"},
    {6, "mad r1{f0}, r1{f0}, c4.0000{f0}, c4.2222{f0}"},
    {7, "mov r0{f0}, r0{f0}"},
    {8, "mov r1{f0}, r1{f0}"},
    {9, "dp4 r0.0{f0}, c1{f0}, r0{f0} (x2^-4, g0x4)"},
    {10, "dp4 r0.1{f0}, c1{f0}, r1{f0} (x2^-4, g0x4)"},
    {11, "op27 r1, r4, r6, 0.0"},
    {12, "op27 r2, r5, r7, 0.0"},
    {13, "op28 r3, r6, r7"},
    {14, "dp4 r1.0{f0}, c0{f0}, r1"},
    {15, "dp4 r2.0{f0}, c0{f0}, r2"},
    {16, "dp4 r3.0{f0}, c0{f0}, r3"},
    {17, "op26 r1{f0}, r1{f0}, r2{f0}, 0.0"},
    {18, "op26 r2{f0}, r2{f0}, r3{f0}, 0.0"},
    {19, "mad r1{f0}, r1{f0}, c4.0000{f0}, c4.2222{f0}"},
    {20, "mad r2{f0}, r2{f0}, c4.0000{f0}, c4.2222{f0}"},
    {21, "mov r1{f0}, r1{f0}"},
    {22, "mov r2{f0}, r2{f0}"},
    {23, "dp4 r0.2{f0}, c1{f0}, r1{f0} (x2^-4, g0x4)"},
    {24, "dp4 r0.3{f0}, c1{f0}, r2{f0} (x2^-4, g0x4)"},
    {25, "mad r0{f0}, r0{f0}, c4.1111{f0}, c4.3333{f0}"},
    {26, "mov r0{f0}, r0{f0}"},
    {27, "mul r0, r0{f0}, 1.0{f0} (sat, x2^-4, g0x4)"},
    {28, "op30"},
    {29, "op21 o0, r0, 0.0"},
};
// Same substitution as for the B core, at the row numbers where this core reads r4 to r7: 0 to 2
// and 11 to 13.
constexpr ListingRow FPlainRowsReading[] = {
    {0, "dp4 r0.0{f0}, c0{f0}, i0"}, {1, "dp4 r1.0{f0}, c0{f0}, i1"}, {2, "dp4 r2.0{f0}, c0{f0}, i2"},
    {11, "op27 r1, i0, i2, 0.0"},    {12, "op27 r2, i1, i3, 0.0"},    {13, "op28 r3, i2, i3"},
};
// Rows 0 to 7 filter r6 and r7 with c0 and c1, rows 8 to 15 filter i2 and i3 with c2 and c3, and
// row 16 averages the two results: (r0 * 1.0 + r4) * 2^-1.
constexpr ListingRow CoreF3Reading[] = {
    {0, "dp4 r0.0, c0{f0}, r6"},
    {1, "dp4 r1.0, c0{f0}, r7"},
    {2, "op29 r2, r6, r7"},
    {3, "dp4 r3.0, c0{f0}, r2"},
    {4, "op26 r0, r0, r1, 0.0"},
    {5, "op26 r1, r1, r3, 0.0"},
    {6, "dp4 r0.0, c1{f0}, r0"},
    {7, "dp4 r0.1, c1{f0}, r1"},
    {8, "dp4 r4.0, c2{f0}, i2"},
    {9, "dp4 r1.0, c2{f0}, i3"},
    {10, "op29 r2, i2, i3"},
    {11, "dp4 r3.0, c2{f0}, r2"},
    {12, "op26 r4, r4, r1, 0.0"},
    {13, "op26 r1, r1, r3, 0.0"},
    {14, "dp4 r4.0, c3{f0}, r4"},
    {15, "dp4 r4.1, c3{f0}, r1"},
    {16, "mad r5, r0, 1.0, r4 (x2^-1)"},
    {17, "op30"},
    {18, "op21 o0, r5, 0.0 (sat)"},
};
// Only the first pair of sources comes from registers in this core, so three rows are enough: r6
// becomes i0 and r7 becomes i1.
constexpr ListingRow APlainRowsReading[] = {
    {0, "dp4 r0.0, c0{f0}, i0"},
    {1, "dp4 r1.0, c0{f0}, i1"},
    {2, "op29 r2, i0, i1"},
};
// Writes r4 to r7, the registers the F core reads, so it can stand directly in front of that core
// without patching.
constexpr ListingRow PrefixX4Reading[] = {
    {0, "mad r4, bias i0, 1.0, 0.5 (sat, g0x9)"},
    {1, "mad r5, bias i1, 1.0, 0.5 (sat, g0x9)"},
    {2, "mad r6, bias i2, 1.0, 0.5 (sat, g0x9)"},
    {3, "mad r7, bias i3, 1.0, 0.5 (sat, g0x9)"},
};
// Sixteen rows in four groups of four, one row per register. Rows 0 to 3 read the inputs and the
// rest rework r4 to r7 in place, so the groups cannot be reordered.
constexpr ListingRow PrefixC16Reading[] = {
    {0, "mad r4, bias i0, 0.5, 0.5 (g0x0)"},
    {1, "mad r5, bias i1, 0.5, 0.5 (g0x0)"},
    {2, "mad r6, bias i2, 0.5, 0.5 (g0x0)"},
    {3, "mad r7, bias i3, 0.5, 0.5 (g0x0)"},
    {4, "mad r4{f0}, r4, c5.3333{f0}, 0.0{f0} (g0x0)"},
    {5, "mad r5{f0}, r5, c5.3333{f0}, 0.0{f0} (g0x0)"},
    {6, "mad r6{f0}, r6, c5.3333{f0}, 0.0{f0} (g0x0)"},
    {7, "mad r7{f0}, r7, c5.3333{f0}, 0.0{f0} (g0x0)"},
    {8, "mov r4{f0}, r4{f0}"},
    {9, "mov r5{f0}, r5{f0}"},
    {10, "mov r6{f0}, r6{f0}"},
    {11, "mov r7{f0}, r7{f0}"},
    {12, "mul r4, r4{f0}, 1.0{f0} (x2^-4, g0x4)"},
    {13, "mul r5, r5{f0}, 1.0{f0} (x2^-4, g0x4)"},
    {14, "mul r6, r6{f0}, 1.0{f0} (x2^-4, g0x4)"},
    {15, "mul r7, r7{f0}, 1.0{f0} (x2^-4, g0x4)"},
};
// Reads i0 to i3 directly, which is right only when it is the first prefix. Behind another prefix
// its first four rows must be patched, or the earlier result would be discarded.
constexpr ListingRow PrefixI12Reading[] = {
    {0, "mad r4{f0}, i0, c5.0000{f0}, c5.1111{f0} (g0x0)"},
    {1, "mad r5{f0}, i1, c5.0000{f0}, c5.1111{f0} (g0x0)"},
    {2, "mad r6{f0}, i2, c5.0000{f0}, c5.1111{f0} (g0x0)"},
    {3, "mad r7{f0}, i3, c5.0000{f0}, c5.1111{f0} (g0x0)"},
    {4, "mov r4{f0}, r4{f0}"},
    {5, "mov r5{f0}, r5{f0}"},
    {6, "mov r6{f0}, r6{f0}"},
    {7, "mov r7{f0}, r7{f0}"},
    {8, "mul r4, r4{f0}, 1.0{f0} (sat, x2^-4, g0x4)"},
    {9, "mul r5, r5{f0}, 1.0{f0} (sat, x2^-4, g0x4)"},
    {10, "mul r6, r6{f0}, 1.0{f0} (sat, x2^-4, g0x4)"},
    {11, "mul r7, r7{f0}, 1.0{f0} (sat, x2^-4, g0x4)"},
};
// Patch for the first four rows of PrefixI12Reading when another prefix runs before it: the source
// becomes r4 to r7, which that prefix has just written. Rows 4 to 11 read registers already and
// stay as they are.
constexpr ListingRow I12rRowsReading[] = {
    {0, "mad r4{f0}, r4, c5.0000{f0}, c5.1111{f0} (g0x0)"},
    {1, "mad r5{f0}, r5, c5.0000{f0}, c5.1111{f0} (g0x0)"},
    {2, "mad r6{f0}, r6, c5.0000{f0}, c5.1111{f0} (g0x0)"},
    {3, "mad r7{f0}, r7, c5.0000{f0}, c5.1111{f0} (g0x0)"},
};
// Works in two steps because the scale applies to the whole sum: (x - 0.5) * 2, then + 0.5. For x
// = 0.75 that gives 0.5 and then 1.0. Only the second step saturates, so the signed intermediate
// value survives.
constexpr ListingRow AExpandReading[] = {
    {0, "mad r6, i0, 1.0, -0.5 (x2^1)"},
    {1, "mad r7, i1, 1.0, -0.5 (x2^1)"},
    {2, "mad r6, r6, 1.0, 0.5 (sat)"},
    {3, "mad r7, r7, 1.0, 0.5 (sat)"},
};
// The A prefixes write r6 and r7 only, because the A core takes its second pair straight from i2
// and i3.
constexpr ListingRow ACompressReading[] = {
    {0, "mad r6, bias i0, 0.5, 0.5 (g0x0)"},
    {1, "mad r7, bias i1, 0.5, 0.5 (g0x0)"},
};
constexpr ListingRow AIcReading[] = {
    {0, "mad r6, i0, c5.0000{f0}, c5.1111{f0} (sat, g0x0)"},
    {1, "mad r7, i1, c5.0000{f0}, c5.1111{f0} (sat, g0x0)"},
};
// Rows 2 and 3 take r6 and r7 as source rather than i0 and i1, so they build on the result of rows
// 0 and 1.
constexpr ListingRow AIcExpandReading[] = {
    {0, "mad r6, i0, c5.0000{f0}, c5.1111{f0} (sat, g0x0)"},
    {1, "mad r7, i1, c5.0000{f0}, c5.1111{f0} (sat, g0x0)"},
    {2, "mad r6, bias r6, 1.0, 0.5 (sat, g0x9)"},
    {3, "mad r7, bias r7, 1.0, 0.5 (sat, g0x9)"},
};
constexpr ListingRow AIcCompressReading[] = {
    {0, "mad r6, i0, c5.0000{f0}, c5.1111{f0} (sat, g0x0)"},
    {1, "mad r7, i1, c5.0000{f0}, c5.1111{f0} (sat, g0x0)"},
    {2, "mad r6, bias r6, 0.5, 0.5 (g0x0)"},
    {3, "mad r7, bias r7, 0.5, 0.5 (g0x0)"},
};
// Differs from the compress block below only in the saturate flag; the scale comes from c5 lane 2
// in both, so the program text alone does not fix the factor.
constexpr ListingRow BExpandReading[] = {
    {0, "mad r4, bias i0, c5.2222, 0.5 (sat, g0x0)"},
    {1, "mad r5, bias i1, c5.2222, 0.5 (sat, g0x0)"},
    {2, "mad r6, bias i2, c5.2222, 0.5 (sat, g0x0)"},
    {3, "mad r7, bias i3, c5.2222, 0.5 (sat, g0x0)"},
};
constexpr ListingRow BCompressReading[] = {
    {0, "mad r4, bias i0, c5.2222, 0.5 (g0x0)"},
    {1, "mad r5, bias i1, c5.2222, 0.5 (g0x0)"},
    {2, "mad r6, bias i2, c5.2222, 0.5 (g0x0)"},
    {3, "mad r7, bias i3, c5.2222, 0.5 (g0x0)"},
};
// Serves three programs: alone before the core, or followed by one of the two tails below.
constexpr ListingRow BIcReading[] = {
    {0, "mad r4, i0, c5.0000{f0}, c5.1111{f0} (sat, g0x0)"},
    {1, "mad r5, i1, c5.0000{f0}, c5.1111{f0} (sat, g0x0)"},
    {2, "mad r6, i2, c5.0000{f0}, c5.1111{f0} (sat, g0x0)"},
    {3, "mad r7, i3, c5.0000{f0}, c5.1111{f0} (sat, g0x0)"},
};
// Numbered from 4 because it follows the four rows of BIcReading. It is appended through Block,
// which ignores the numbers; used as a patch on a four-row block it would be out of range.
constexpr ListingRow BIcExpandTailReading[] = {
    {4, "mad r4, bias r4, c5.2222, 0.5 (sat, g0x0)"},
    {5, "mad r5, bias r5, c5.2222, 0.5 (sat, g0x0)"},
    {6, "mad r6, bias r6, c5.2222, 0.5 (sat, g0x0)"},
    {7, "mad r7, bias r7, c5.2222, 0.5 (sat, g0x0)"},
};
constexpr ListingRow BIcCompressTailReading[] = {
    {4, "mad r4, bias r4, c5.2222, 0.5 (g0x0)"},
    {5, "mad r5, bias r5, c5.2222, 0.5 (g0x0)"},
    {6, "mad r6, bias r6, c5.2222, 0.5 (g0x0)"},
    {7, "mad r7, bias r7, c5.2222, 0.5 (g0x0)"},
};
// Rows 25 to 28 write lanes 3, 2, 1 and 0 of r4 in that order while also reading r4. Each of them
// reads lane 0, so lane 0 has to be written last. This listing writes two outputs, o0 in row 30
// and o1 in row 32.
constexpr ListingRow ProgramDReading[] = {
    {0, "mov r0.01, i0.2323"},
    {1, "mov r0.23, i1.0101"},
    {2, "dp4 r5, c35{f0}, r0"},
    {3, "mad r3, c36, 1.0, r5 (x2^-3)"},
    {4, "mad r4, c39, 1.0, r5 (x2^-3)"},
    {5, "cmp r0, r3, r5, -r4"},
    {6, "dp3 r2, c38, r0"},
    {7, "dp4 r1, c35{f0}, i0"},
    {8, "mad r3, c36, 1.0, r1 (x2^-3)"},
    {9, "mad r4, c39, 1.0, r1 (x2^-3)"},
    {10, "cmp r1, r3, r1, -r4"},
    {11, "dp4 r2, c35{f0}, i1"},
    {12, "mad r3, c36, 1.0, r2 (x2^-3)"},
    {13, "mad r4, c39, 1.0, r2 (x2^-3)"},
    {14, "cmp r2, r3, r2, -r4"},
    {15, "op26 r3, r1, r2, r1"},
    {16, "dp3 r3, r0, r3"},
    {17, "mad r4, r3, 1.0, -r0"},
    {18, "mad r1, c37{f0}, r4, 0.0 (x2^-3)"},
    {19, "cmp r4, r1, r5, -r1"},
    {20, "mad r5, i0.3333, 1.0, -i1.0000 (x2^-3)"},
    {21, "op8 r4, 0.0, r5, 0.0{f3}"},
    {22, "mad r4, k4, k3, 0.0{f3}"},
    {23, "mad r4, k4, 0.5, 0.0{f3}"},
    {24, "dp2add r4, k4, 1.0, 0.0{f3}"},
    {25, "op13 r4.3, r4.0133, r5.0133, 0.0.0133 (x2^2)"},
    {26, "op13 r4.2, r4, r5, 0.0 (x2^2)"},
    {27, "op13 r4.1, r4.0113, r5.0113, 0.0.0113 (x2^2)"},
    {28, "op13 r4.0, r4.0103, r5.0103, 0.0.0103 (x2^2)"},
    {29, "mad r1, i0, 1.0, -r4"},
    {30, "op13 o0, r1, k4, i0{f3}"},
    {31, "mad r2, i1, 1.0, r4"},
    {32, "op13 o1, r2, k4, i1{f3}"},
};
// The shortest listing, a single row; the assembled picture test finds the same instruction again
// in the last slot of its stream.
constexpr ListingRow ProgramCReading[] = {
    {0, "mov o0, i0"},
};
// Rows 0 and 1 add up the four entries of c0 and c1 by a dot product with 1.0. Row 33 inverts the
// c0 sum, and rows 47 to 49 and 71 to 73 multiply by it, so each c0 filter result is divided by
// the sum of its weights; weights adding up to 64 give a division by 64. Rows 57 to 60 add r10 and
// subtract it again, and both steps are listed because limited precision can change the value in
// between.
constexpr ListingRow ProgramLAReading[] = {
    {0, "dp4 r5{f0}, c0{f0}, 1.0{f0}"},
    {1, "dp4 r8{f0}, c1{f0}, 1.0{f0}"},
    {2, "add r7{f0}, c0.1111{f0}, -r5{f0}"},
    {3, "add r10{f0}, c1.1111{f0}, -r8{f0}"},
    {4, "mul r4{f0}, r7{f0}, r10{f0}"},
    {5, "mul r6{f0}, r5{f0}, r8{f0} (x2^-4, g0x5)"},
    {6, "add r0{f0}, r6{f0}, -1.0{f0}"},
    {7, "cmp r1{f0}, -1.0{f0}, -r4{f0}, 1.0{f0}"},
    {8, "cmp r1{f0}, r1{f0}, r0{f0}, -1.0{f0}"},
    {9, "cmp r2{f0}, -1.0{f0}, -r4{f0}, 1.0{f0}"},
    {10, "cmp r2{f0}, -1.0{f0}, r0{f0}, r2{f0}"},
    {11, "cmp r3{f0}, -1.0{f0}, r0{f0}, 1.0{f0}"},
    {12, "cmp r3{f0}, -1.0{f0}, r4{f0}, 1.0{f0}"},
    {13, "cmp r9{f0}, -1.0{f0}, r0{f0}, 1.0{f0}"},
    {14, "cmp r9{f0}, r9{f0}, -r4{f0}, -1.0{f0}"},
    {15, "cmp r9{f0}, -1.0{f0}, r7{f0}, r9{f0}"},
    {16, "cmp r9{f0}, r9{f0}, r10{f0}, -1.0{f0}"},
    {17, "cmp r7{f0}, 0.0{f0}, r9{f0}, r7{f0}"},
    {18, "cmp r10{f0}, -1.0{f0}, r9{f0}, r10{f0}"},
    {19, "cmp r8{f0}, -1.0{f0}, r9{f0}, r8{f0}"},
    {20, "rcp r8{f0}, r8{f0}"},
    {21, "mul r9{f0}, 1.0{f0}, 1.0{f0} (x2^-4, g0x5)"},
    {22, "mul r0{f0}, 1.0{f0}, 1.0{f0} (x2^-2, g0x6)"},
    {23, "cmp r8{f0}, r9{f0}, r1{f0}, r8{f0}"},
    {24, "cmp r8{f0}, r0{f0}, r2{f0}, r8{f0}"},
    {25, "cmp r4{f0}, r6{f0}, r1{f0}, r5{f0}"},
    {26, "rcp r4{f0}, r4{f0}"},
    {27, "rcp r11{f0}, r6{f0}"},
    {28, "mul r11{f0}, r5{f0}, r11{f0}"},
    {29, "cmp r11{f0}, r11{f0}, r1{f0}, 1.0{f0}"},
    {30, "cmp r11{f0}, r5{f0}, r2{f0}, r11{f0}"},
    {31, "cmp r11{f0}, r11{f0}, r8{f0}, r5{f0}"},
    {32, "cmp r8{f0}, r8{f0}, r8{f0}, r0{f0}"},
    {33, "rcp r5{f0}, r5{f0}"},
    {34, "add r6{f0}, 0.5{f0}, -r4{f0}"},
    {35, "cmp r6{f0}, 0.0{f0}, r7{f0}, r6{f0}"},
    {36, "cmp r6{f0}, 0.0{f0}, r2{f0}, r6{f0}"},
    {37, "cmp r9{f0}, 0.0{f0}, r10{f0}, 0.5{f0}"},
    {38, "cmp r1{f0}, -1.0{f0}, r7{f0}, r3{f0}"},
    {39, "cmp r2{f0}, -1.0{f0}, r10{f0}, r3{f0}"},
    {40, "cmp r6{f0}, 0.5{f0}, r1{f0}, r6{f0}"},
    {41, "cmp r9{f0}, 0.5{f0}, r2{f0}, r9{f0}"},
    {42, "mul r9{f0}, r9{f0}, 1.0{f0} (x2^-4, g0x4)"},
    {43, "mul r6{f0}, r6{f0}, 1.0{f0} (x2^-4, g0x4)"},
    {44, "dp4 r0.0{f0}, c0{f0}, i0"},
    {45, "dp4 r1.0{f0}, c0{f0}, i1"},
    {46, "dp4 r2.0{f0}, c0{f0}, i2"},
    {47, "mul r0.0, r0{f0}, r5{f0}"},
    {48, "mul r1.0, r1{f0}, r5{f0}"},
    {49, "mul r2.0, r2{f0}, r5{f0}"},
    {50, "op26 r0, r0, r1, 0.0"},
    {51, "op26 r1, r1, r2, 0.0"},
    {52, "mad r0{f0}, r0, r11{f0}, r6{f0}"},
    {53, "mad r1{f0}, r1, r11{f0}, r6{f0}"},
    {54, "mul r4{f0}, 1.0{f0}, 1.0{f0} (x2^3, g0x3)"},
    {55, "mul r4{f0}, r4{f0}, 1.0{f0} (x2^2, g0x0)"},
    {56, "mul r10{f0}, r4{f0}, r4{f0} (g0x0)"},
    {57, "mad r0{f0}, r0{f0}, r4{f0}, r10{f0}"},
    {58, "mad r1{f0}, r1{f0}, r4{f0}, r10{f0}"},
    {59, "add r0{f0}, r0{f0}, -r10{f0}"},
    {60, "add r1{f0}, r1{f0}, -r10{f0}"},
    {61, "mul r0{f0}, r0{f0}, 1.0{f0} (x2^-4, g0x4)"},
    {62, "mul r1{f0}, r1{f0}, 1.0{f0} (x2^-4, g0x4)"},
    {63, "dp4 r0.0{f0}, c1{f0}, r0{f0}"},
    {64, "dp4 r0.1{f0}, c1{f0}, r1{f0}"},
    {65, "op27 r1, i0, i2, 0.0"},
    {66, "op27 r2, i1, i3, 0.0"},
    {67, "op28 r3, i2, i3"},
    {68, "dp4 r1.0{f0}, c0{f0}, r1"},
    {69, "dp4 r2.0{f0}, c0{f0}, r2"},
    {70, "dp4 r3.0{f0}, c0{f0}, r3"},
    {71, "mul r1.0, r1{f0}, r5{f0}"},
    {72, "mul r2.0, r2{f0}, r5{f0}"},
    {73, "mul r3.0, r3{f0}, r5{f0}"},
    {74, "op26 r1, r1, r2, 0.0"},
    {75, "op26 r2, r2, r3, 0.0"},
    {76, "mad r1{f0}, r1, r11{f0}, r6{f0}"},
    {77, "mad r2{f0}, r2, r11{f0}, r6{f0}"},
    {78, "mad r1{f0}, r1{f0}, r4{f0}, r10{f0}"},
    {79, "mad r2{f0}, r2{f0}, r4{f0}, r10{f0}"},
    {80, "add r1{f0}, r1{f0}, -r10{f0}"},
    {81, "add r2{f0}, r2{f0}, -r10{f0}"},
    {82, "mul r1{f0}, r1{f0}, 1.0{f0} (x2^-4, g0x4)"},
    {83, "mul r2{f0}, r2{f0}, 1.0{f0} (x2^-4, g0x4)"},
    {84, "dp4 r0.2{f0}, c1{f0}, r1{f0}"},
    {85, "dp4 r0.3{f0}, c1{f0}, r2{f0}"},
    {86, "mad r0, r0{f0}, r8{f0}, r9{f0}"},
    {87, "mad r0{f0}, r0, r4{f0}, r10{f0}"},
    {88, "add r0{f0}, r0{f0}, -r10{f0}"},
    {89, "mul r0, r0{f0}, 1.0{f0} (x2^-4, g0x4)"},
    {90, "op30"},
    {91, "op21 o0, r0, 0.0 (sat)"},
};
// L-A derives r6 from r4 in three rows and sets r9 in one; here r9 is derived from r8 in two rows
// and r6 is set in one. That is one row less, so the op30 in row 41 fills the gap and row 42
// onwards keep their numbers, with 92 rows in both programs.
constexpr ListingRow LBRowsReading[] = {
    {34, "add r9{f0}, 0.5{f0}, -r8{f0}"},          {35, "cmp r9{f0}, 0.0{f0}, r10{f0}, r9{f0}"},
    {36, "cmp r6{f0}, 0.0{f0}, r7{f0}, 0.5{f0}"},  {37, "cmp r1{f0}, -1.0{f0}, r7{f0}, r3{f0}"},
    {38, "cmp r2{f0}, -1.0{f0}, r10{f0}, r3{f0}"}, {39, "cmp r6{f0}, 0.5{f0}, r1{f0}, r6{f0}"},
    {40, "cmp r9{f0}, 0.5{f0}, r2{f0}, r9{f0}"},   {41, "op30"},
};

using Readings = std::vector<std::string>;

// The array size is deduced from the argument, so adding a row needs no count to be updated. Rows
// land in array order whatever their index says.
template <size_t N> Readings Block(const ListingRow (&rows)[N]) {
    Readings r;
    for (const ListingRow& row : rows)
        r.push_back(row.reading);
    return r;
}
// A block with some rows replaced (rows numbered within the block).
template <size_t N, size_t M> Readings Patched(const ListingRow (&rows)[N], const ListingRow (&patch)[M]) {
    Readings r = Block(rows);
    // The checked at() throws for a patch index beyond the block, so a misnumbered patch row fails
    // the test instead of writing outside the vector.
    for (const ListingRow& row : patch)
        r.at(row.index) = row.reading;
    return r;
}
// Concatenates in argument order, which is the order of the rows in the program: prefixes first,
// core last. Row numbers restart in each part, so the position in the result is the only valid row
// number afterwards.
Readings Join(std::initializer_list<Readings> parts) {
    Readings r;
    for (const Readings& p : parts)
        r.insert(r.end(), p.begin(), p.end());
    return r;
}

// Each expected listing is built from the shared blocks, so a wrong row in a core block shows up
// in every program that includes it, while a single failing program points to its prefix or patch.
TEST(DecodeListings, EveryRowDecodesToItsReading) {
    struct Case {
        const char* name;
        uint32_t program;
        Readings rows;
    };
    // Lengths follow from the parts: F-expand-ic has 4 + 12 + 30 = 46 rows, F-compress-ic 16 + 12
    // + 30 = 58, and the plain variants have just the length of their core.
    const Case cases[] = {
        {"F-plain", DECODE_F_PLAIN, Patched(CoreF2Reading, FPlainRowsReading)},
        {"F-expand", DECODE_F_EXPAND, Join({Block(PrefixX4Reading), Block(CoreF2Reading)})},
        {"F-compress", DECODE_F_COMPRESS, Join({Block(PrefixC16Reading), Block(CoreF2Reading)})},
        {"F-ic", DECODE_F_IC, Join({Block(PrefixI12Reading), Block(CoreF2Reading)})},
        {"F-expand-ic", DECODE_F_EXPAND_IC,
         Join({Block(PrefixX4Reading), Patched(PrefixI12Reading, I12rRowsReading), Block(CoreF2Reading)})},
        {"F-compress-ic", DECODE_F_COMPRESS_IC,
         Join({Block(PrefixC16Reading), Patched(PrefixI12Reading, I12rRowsReading), Block(CoreF2Reading)})},
        {"A-plain", DECODE_A_PLAIN, Patched(CoreF3Reading, APlainRowsReading)},
        {"A-expand", DECODE_A_EXPAND, Join({Block(AExpandReading), Block(CoreF3Reading)})},
        {"A-compress", DECODE_A_COMPRESS, Join({Block(ACompressReading), Block(CoreF3Reading)})},
        {"A-ic", DECODE_A_IC, Join({Block(AIcReading), Block(CoreF3Reading)})},
        {"A-ic-expand", DECODE_A_IC_EXPAND, Join({Block(AIcExpandReading), Block(CoreF3Reading)})},
        {"A-ic-compress", DECODE_A_IC_COMPRESS, Join({Block(AIcCompressReading), Block(CoreF3Reading)})},
        {"B-plain", DECODE_B_PLAIN, Patched(CoreF1Reading, BPlainRowsReading)},
        {"B-expand", DECODE_B_EXPAND, Join({Block(BExpandReading), Block(CoreF1Reading)})},
        {"B-compress", DECODE_B_COMPRESS, Join({Block(BCompressReading), Block(CoreF1Reading)})},
        {"B-ic", DECODE_B_IC, Join({Block(BIcReading), Block(CoreF1Reading)})},
        {"B-ic-expand", DECODE_B_IC_EXPAND,
         Join({Block(BIcReading), Block(BIcExpandTailReading), Block(CoreF1Reading)})},
        {"B-ic-compress", DECODE_B_IC_COMPRESS,
         Join({Block(BIcReading), Block(BIcCompressTailReading), Block(CoreF1Reading)})},
        {"D", DECODE_D_LOOP_FILTER, Block(ProgramDReading)},
        {"C", DECODE_C_COPY, Block(ProgramCReading)},
        {"L-A", DECODE_L_A, Block(ProgramLAReading)},
        {"L-B", DECODE_L_B,
         [] {
             // Overwrites rows 34 to 41 of a copy of the L-A listing, the same operation as
             // Patched, and is called on the spot to initialise the table entry.
             Readings r = Block(ProgramLAReading);
             for (const ListingRow& row : LBRowsReading)
                 r.at(row.index) = row.reading;
             return r;
         }()},
    };
    for (const Case& c : cases) {
        // A fresh zeroed array for each program, so no instruction left from the previous case can
        // match by accident.
        std::array<NATIVE_PS_INSTR, DECODE_PROGRAM_MAX_INSTRUCTIONS> area{};
        const uint32_t n = ComposeDecodeProgram(c.program, area);
        // Must be fatal: the loop below indexes rows by n, which would run past the expected
        // listing if the program were longer. It also ends the test, so later programs are not
        // compared.
        ASSERT_EQ(n, c.rows.size()) << c.name;
        for (uint32_t i = 0; i < n; ++i)
            EXPECT_EQ(orx_tools::NativePsReading(area[i].Word0, area[i].Word1, area[i].Word2), c.rows[i])
                << c.name << " row " << i;
    }
}

// Pins the number format on which the constant printing in the later tests relies.
TEST(DecodeListings, Fp24Values) {
    struct Case {
        uint32_t word;
        double value;
    };
    // Bit 23 is the sign and the low 16 bits are the fraction. 0xBBC000 has exponent 0x3B = 59, so
    // it is -(1 + 0.75) * 2^-4 = -7/64; 0x44A800 is (1 + 0.65625) * 2^5 = 53. The word 0 must give
    // 0, not the 2^-63 that the formula alone would yield.
    const Case cases[] = {{0x3F0000, 1.0},    {0x470000, 256.0}, {0xBBC000, -7.0 / 64}, {0x44A800, 53.0},
                          {0x3DC000, 0.4375}, {0, 0.0},          {0x46FF00, 255.5}};
    // Exact comparison is valid because each of these values is a short binary fraction that a
    // double holds without rounding.
    for (const Case& c : cases)
        EXPECT_EQ(orx_tools::Fp24Value(c.word), c.value) << std::hex << c.word;
}

// A constant block does not say whether its words are FP24 or FIXED12: a word with bits set only among the low
// twelve prints both readings (FIXED12: sign bit 11, magnitude in units of 1/1024, so 0x400 is 1 and 0xA00 is
// -0.5; FP24: exponent bits 16-22 biased by 63, so 0x400 is (1 + 0x400 / 65536) * 2^-63), any other word FP24.
TEST(DecodeListings, PixelConstantWordsThatMayBeFixed12PrintBothForms) {
    // A slot is four words of four bytes, so register 0x2A10 is 16 bytes past 0x2A00 and the eight
    // values fill c1 and c2. The values sit on the edges of the rule: 0x7FF is the largest
    // positive FIXED12, 0x800 is a sign with no magnitude, and 0x1000 is the first word with a bit
    // above the low twelve.
    const orx_tools::Packet packet =
        orx_tools::RegistersPacket(0x2A10, {0x400, 0xA00, 0x003F0000, 0, 0x7FF, 0x800, 0x00BF0000, 0x1000});
    // FormatStream takes a raw stream, so the packet is flattened to its header followed by its
    // values.
    std::vector<uint32_t> words{packet.header};
    words.insert(words.end(), packet.values.begin(), packet.values.end());
    const std::vector<std::string> lines = orx_tools::FormatStream(words, false);
    // The expected text needs the same %g rounding to six significant digits as the printed line;
    // std::to_string would give a fixed-point form and show the tiny FP24 values as zero.
    auto g = [](double v) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", v);
        return std::string(text);
    };
    // 0xA00 is the sign bit 0x800 plus 0x200 = 512, hence -512/1024. The zero word also has no
    // high bits, yet it is expected with a single reading, since both forms give 0.
    const std::string c1 = "c1: 0x00000400 FIXED12 1 or FP24 " + g(std::ldexp(1.0 + 1024.0 / 65536, -63)) +
                           ", 0x00000A00 FIXED12 -0.5 or FP24 " + g(std::ldexp(1.0 + 2560.0 / 65536, -63)) +
                           ", 0x003F0000 1, 0x00000000 0";
    // 0x800 must keep its sign and print as -0, while 0x1000 is expected in FP24 form only.
    const std::string c2 = "c2: 0x000007FF FIXED12 " + g(2047.0 / 1024) + " or FP24 " +
                           g(std::ldexp(1.0 + 2047.0 / 65536, -63)) + ", 0x00000800 FIXED12 -0 or FP24 " +
                           g(std::ldexp(1.0 + 2048.0 / 65536, -63)) + ", 0x00BF0000 -1, 0x00001000 " +
                           g(std::ldexp(1.0 + 4096.0 / 65536, -63));
    // The three texts may appear on any lines and in any order; each flag stays set once a line
    // has matched.
    bool head = false, first = false, second = false;
    for (const std::string& line : lines) {
        head = head || line.find("0x2A10 (PS_CONSTANT_X[1]) 2 constants") != std::string::npos;
        first = first || line.find(c1) != std::string::npos;
        second = second || line.find(c2) != std::string::npos;
    }
    std::string all;
    for (const std::string& line : lines)
        all += line + "\n";
    EXPECT_TRUE(head) << all;
    EXPECT_TRUE(first) << c1 << "\n" << all;
    EXPECT_TRUE(second) << c2 << "\n" << all;
}

// Where a slot's words read both ways, the line names the form the adapter model's pixel engine takes: FIXED12
// when no word of the slot has a bit above bit 15 (the texture factor's (0.25, 0.5, 1, 0.75) in 1/1024 units),
// FP24 when another word of the slot is a float (1.0 = 0x3F0000).
TEST(DecodeListings, AConstantThatReadsBothWaysNamesTheFormTheEngineTakes) {
    // Twelve values give three slots: c0 with small words only, c1 mixing 0x400 with the float
    // 0x3F0000, and c2 all zero. The word 0x400 occurs in both c0 and c1, so the choice must
    // depend on its neighbours and not on the word itself.
    const orx_tools::Packet packet =
        orx_tools::RegistersPacket(0x2A00, {0x100, 0x200, 0x400, 0x300, 0x400, 0, 0x003F0000, 0, 0, 0, 0, 0});
    std::vector<uint32_t> words{packet.header};
    words.insert(words.end(), packet.values.begin(), packet.values.end());
    const std::vector<std::string> lines = orx_tools::FormatStream(words, false);
    std::string c0, c1, c2;
    for (const std::string& line : lines) {
        // Looks at the first lowercase c of the line only, so a slot line is recognised when its
        // label comes before any other c. A heading with the word constants stops at "con" and is
        // skipped.
        const size_t at = line.find("c");
        if (at == std::string::npos)
            continue;
        if (line.compare(at, 3, "c0:") == 0)
            c0 = line;
        else if (line.compare(at, 3, "c1:") == 0)
            c1 = line;
        else if (line.compare(at, 3, "c2:") == 0)
            c2 = line;
    }
    EXPECT_NE(c0.find("reads the slot as FIXED12"), std::string::npos) << c0;
    EXPECT_NE(c1.find("reads the slot as FP24"), std::string::npos) << c1;
    // A slot of zeros reads 0 either way: nothing to choose.
    EXPECT_EQ(c2.find("reads the slot"), std::string::npos) << c2;
    // Without this the check above would also pass if the c2 line had not been found, because an
    // empty string contains nothing.
    EXPECT_FALSE(c2.empty());
}

// ---- an assembled picture through the decoder

std::vector<uint32_t> g_scratch;
// Receives the words of the most recent commit. Both buffers are globals because the two callbacks
// are plain functions with no state of their own.
std::vector<uint32_t> g_stream;
// Stands in for the command buffer: hands out a pointer into g_scratch that holds DwordCount words
// and returns 0 for success. The pointer is good only until the next reserve, which refills the
// vector and may move it.
uint32_t Reserve(HAL_CONTEXT*, CMDBUF_RESERVE_REQUEST* r) {
    // Zero filling means that words the assembler does not write read as zero and the result does
    // not depend on an earlier reserve.
    g_scratch.assign(r->DwordCount, 0);
    *r->WriteAddress = g_scratch.data();
    return 0;
}
// Keeps the first *n words of the reservation, so *n must not exceed the DwordCount reserved
// before. It replaces g_stream instead of appending, so the size check in the test below counts a
// single commit.
uint32_t Commit(HAL_CONTEXT*, const uint32_t* n) {
    g_stream.assign(g_scratch.begin(), g_scratch.begin() + *n);
    return 0;
}

// Runs the real assembler against the two callbacks and a hand-built context. The context holds
// raw pointers to these locals, so they all have to outlive the assemble call.
TEST(DecodeListings, AssembledPictureStreamPrintsInstructionsAndConstants) {
    CMDBUF_OPS ops{};
    ops.pfnReserve = Reserve;
    ops.pfnCommit = Commit;
    CMDBUF_MANAGER manager{};
    manager.Ops = &ops;
    // Reached through the adapter's FeatureWord pointer, not copied into it, so it needs to be a
    // variable with its own storage.
    uint32_t capability = DECODE_CAP_PROGRAMS;
    HW_ADAPTER adapter{};
    adapter.FeatureWord = &capability;
    // The unique_ptr keeps ownership; hal only borrows the address.
    auto video = std::make_unique<VIDEO_CONTEXT>();
    HAL_CONTEXT hal{};
    hal.HwAdapter = &adapter;
    hal.CmdBufManager = &manager;
    hal.Kind = HAL_CONTEXT_KIND_DEVICE;
    hal.SubmissionMode = HAL_SUBMIT_THROUGH_RUNTIME;
    hal.CommandBufferSize = 0x40000;
    hal.VideoContext = video.get();
    // A P picture with rounding control 1 and quarter-sample bicubic vectors: programs 7 and 13.
    auto* p = reinterpret_cast<DXVA_PictureParameters*>(video->PictureParameters);
    // These two fields are the only picture parameters the test sets, so they alone pick the
    // program and constants expected below.
    p->bMVprecisionAndChromaRelation = 4;
    p->bRcontrol = 1;
    // Removes whatever an earlier run left behind, so the size check cannot pass on old words if
    // nothing is committed.
    g_stream.clear();
    ASSERT_EQ(AssembleDecodePixelProgram(&hal, 0, nullptr, 0), 0u);
    // Four words for each of 89 instruction slots plus 171 others, 527 in all. The check is fatal
    // since the text checks below make no sense on a stream of another length.
    ASSERT_EQ(g_stream.size(), 4u * 89 + 171);

    const std::vector<std::string> lines = orx_tools::FormatStream(g_stream, false);
    // Substring search over all lines, so these checks prove that a text is present but not where
    // in the stream it stands.
    auto find = [&](const std::string& text) {
        for (const std::string& line : lines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(find("0x2888 (OUTPUT_CONTROL) = 0x08823800"));
    // LAST 29 is the index of the last of the 30 F-plain rows. It starts at bit 18 of the word: 29
    // << 18 is 0x740000, and the low bits 0x20 are FLAGS 32.
    EXPECT_TRUE(find("0x28E0 (PIXEL_PHASE[0]) = 0x00740020 [FLAGS 32, RUNS 1, LAST 29]"));
    EXPECT_TRUE(find("0x3000 (PS_INSTRUCTION_WORD0[0]) 89 instructions"));
    // Row 0 of the patched F listing: it reads i0, where the unpatched core would read r4. The
    // three hexadecimal words are printed in front of the reading.
    EXPECT_TRUE(find("i0   00000200 E4107240 3845C802  dp4 r0.0{f0}, c0{f0}, i0"));
    EXPECT_TRUE(find("i29  00001F10 E4017210 A845C802  op21 o0, r0, 0.0"));
    // The F program ends at i29, so i30 is the first slot after it.
    EXPECT_TRUE(find("i30  00000000 00000000 00000000  ")) << "padding is all-zero";
    // Last of the 89 slots, holding the one-row copy program.
    EXPECT_TRUE(find("i88  00001F10 E4037208 0045C802  mov o0, i0"));
    EXPECT_TRUE(find("0x2A00 (PS_CONSTANT_X[0]) 40 constants, each word as FP24 (both forms where it may be FIXED12)"));
    // 0x3B0000 has exponent 59, so it is 2^-4 = 0.0625; 0x3DC000 is 1.75 * 2^-2 = 0.4375.
    EXPECT_TRUE(find("c32: 0x003F0000 1, 0x003B0000 0.0625, 0x00000000 0, 0x003DC000 0.4375"));
    // 0x414000 is (1 + 0.25) * 2^2 = 5, the same in all four lanes.
    EXPECT_TRUE(find("c37: 0x00414000 5, 0x00414000 5, 0x00414000 5, 0x00414000 5"));
}

} // namespace
