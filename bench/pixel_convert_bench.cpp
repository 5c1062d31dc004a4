// Pixel conversion of a 1024 x 1024 image row by row, every figure also as a ratio to memcpy of the same
// bytes in the same run (counter "x_memcpy": N pixels against memcpy of N x the larger bytes per pixel of
// the pair; above 1 is faster than memcpy; both timed as whole loops).
//
// - PerPixel: one call per pixel through the pointer from GetPixelConverter, as the CPU copies call it;
// - Row_<source>To<target>: one call per row through GetPixelRowConverter, for every straight cell of the
//   matrix (goal: 0.25 x memcpy or better in every cell);
//
// Row figures, x_memcpy, median of 3 on a shared loaded machine (run-to-run spread up to about +-30%): before
// and after the eight-pixel channel rows (SSE2, four channels in 16-bit lanes, Decode8/Encode8). 30 of 133 rows
// are still below 0.25: the rows from and to the 3-byte F6201 (0.16-0.24: the three-byte spread and pack cost
// about as much as the conversion), and rows between the 16-bit formats or from them to L8/F2051/F2052/F4132
// (0.16-0.24: eight 2-byte pixels per 128-bit step against a memcpy of 2 bytes a pixel, about 35 vector
// operations a step); R8G8B8ToA8R8G8B8 keeps its block loop, its 0.24 is the spread. Name, before, after:
//   A1R5G5B5ToA4R4G4B4   0.10 0.16   A1R5G5B5ToA8         0.79 0.85   A1R5G5B5ToA8B8G8R8   0.18 0.42
//   A1R5G5B5ToA8R8G8B8   0.16 0.47   A1R5G5B5ToF2051      0.18 0.22   A1R5G5B5ToF2052      0.18 0.22
//   A1R5G5B5ToF4132      0.17 0.18   A1R5G5B5ToF6201      0.09 0.17   A1R5G5B5ToF8270      0.17 0.37
//   A1R5G5B5ToL8         0.17 0.24   A1R5G5B5ToR5G6B5     0.19 0.19   A4R4G4B4ToA1R5G5B5   0.16 0.21
//   A4R4G4B4ToA8         0.59 0.60   A4R4G4B4ToA8B8G8R8   0.21 0.45   A4R4G4B4ToA8R8G8B8   0.20 0.43
//   A4R4G4B4ToF2051      0.35 0.44   A4R4G4B4ToF2052      0.32 0.33   A4R4G4B4ToF4132      0.25 0.33
//   A4R4G4B4ToF6201      0.10 0.16   A4R4G4B4ToF8270      0.22 0.44   A4R4G4B4ToL8         0.35 0.33
//   A4R4G4B4ToR5G6B5     0.22 0.25   A8B8G8R8ToA1R5G5B5   0.22 0.39   A8B8G8R8ToA4R4G4B4   0.19 0.29
//   A8B8G8R8ToA8         0.68 0.65   A8B8G8R8ToA8R8G8B8   0.39 0.32   A8B8G8R8ToF2051      0.31 0.38
//   A8B8G8R8ToF2052      0.26 0.42   A8B8G8R8ToF4132      0.19 0.25   A8B8G8R8ToF6201      0.23 0.19
//   A8B8G8R8ToL8         0.24 0.36   A8B8G8R8ToR5G6B5     0.29 0.52   A8R8G8B8ToA1R5G5B5   0.21 0.34
//   A8R8G8B8ToA4R4G4B4   0.36 0.40   A8R8G8B8ToA8         0.79 0.81   A8R8G8B8ToA8B8G8R8   0.27 0.35
//   A8R8G8B8ToF2051      0.29 0.48   A8R8G8B8ToF2052      0.25 0.42   A8R8G8B8ToF4132      0.25 0.38
//   A8R8G8B8ToF6201      0.22 0.24   A8R8G8B8ToF8270      0.25 0.34   A8R8G8B8ToL8         0.28 0.35
//   A8R8G8B8ToR5G6B5     0.47 0.46   A8R8G8B8ToX8R8G8B8   0.36 0.35   A8ToA1R5G5B5         0.62 0.99
//   A8ToA4R4G4B4         0.36 0.46   A8ToA8B8G8R8         0.79 1.24   A8ToA8R8G8B8         0.92 0.70
//   A8ToF2051            0.95 0.87   A8ToF2052            0.55 0.85   A8ToF4132            0.97 0.75
//   A8ToF8270            1.30 0.68   A8ToL8               1.15 0.51   F2051ToA1R5G5B5      0.52 0.50
//   F2051ToA4R4G4B4      0.29 0.41   F2051ToA8            0.50 0.83   F2051ToA8B8G8R8      0.51 0.65
//   F2051ToA8R8G8B8      0.52 0.64   F2051ToF2052         0.92 0.63   F2051ToF4132         0.75 0.68
//   F2051ToF6201         0.17 0.24   F2051ToF8270         0.51 0.78   F2051ToL8            0.80 0.79
//   F2051ToR5G6B5        0.51 0.36   F2052ToA1R5G5B5      0.29 0.25   F2052ToA4R4G4B4      0.14 0.25
//   F2052ToA8            0.37 0.41   F2052ToA8B8G8R8      0.36 0.61   F2052ToA8R8G8B8      0.32 0.51
//   F2052ToF2051         0.39 0.40   F2052ToF4132         0.45 0.34   F2052ToF6201         0.14 0.20
//   F2052ToF8270         0.33 0.55   F2052ToL8            0.38 0.54   F2052ToR5G6B5        0.31 0.29
//   F4132ToA1R5G5B5      0.23 0.31   F4132ToA4R4G4B4      0.14 0.31   F4132ToA8            1.00 0.72
//   F4132ToA8B8G8R8      0.33 0.92   F4132ToA8R8G8B8      0.34 0.67   F4132ToF2051         0.72 1.02
//   F4132ToF6201         0.15 0.25   F4132ToF8270         0.33 0.65   F4132ToL8            1.12 0.83
//   F4132ToR5G6B5        0.35 0.39   F6201ToA1R5G5B5      0.12 0.19   F6201ToA4R4G4B4      0.08 0.19
//   F6201ToA8            2.21 3.46   F6201ToA8B8G8R8      0.23 0.24   F6201ToA8R8G8B8      0.17 0.25
//   F6201ToF2051         0.12 0.21   F6201ToF2052         0.11 0.17   F6201ToF4132         0.11 0.18
//   F6201ToF8270         0.13 0.22   F6201ToL8            0.12 0.19   F6201ToR5G6B5        0.11 0.22
//   F8270ToA1R5G5B5      0.21 0.31   F8270ToA4R4G4B4      0.14 0.31   F8270ToA8            0.70 0.78
//   F8270ToA8B8G8R8      0.20 0.29   F8270ToA8R8G8B8      0.30 0.30   F8270ToF2051         0.25 0.35
//   F8270ToF2052         0.24 0.33   F8270ToF4132         0.25 0.32   F8270ToF6201         0.16 0.22
//   F8270ToL8            0.26 0.39   F8270ToR5G6B5        0.25 0.43   L8ToA1R5G5B5         0.50 0.44
//   L8ToA4R4G4B4         0.29 0.44   L8ToA8               0.50 1.15   L8ToA8B8G8R8         0.43 0.73
//   L8ToA8R8G8B8         0.59 0.61   L8ToF2051            0.94 0.88   L8ToF2052            0.55 0.78
//   L8ToF4132            1.09 0.74   L8ToF6201            0.16 0.27   L8ToF8270            0.58 0.80
//   L8ToR5G6B5           0.40 0.35   R5G6B5ToA1R5G5B5     0.20 0.23   R5G6B5ToA4R4G4B4     0.11 0.19
//   R5G6B5ToA8           2.93 2.79   R5G6B5ToA8B8G8R8     0.22 0.46   R5G6B5ToA8R8G8B8     0.28 0.27
//   R5G6B5ToF2051        0.17 0.21   R5G6B5ToF2052        0.18 0.18   R5G6B5ToF4132        0.18 0.21
//   R5G6B5ToF6201        0.10 0.18   R5G6B5ToF8270        0.21 0.47   R5G6B5ToL8           0.18 0.18
//   R5G6B5ToX8R8G8B8     0.25 0.25   R8G8B8ToA8R8G8B8     0.33 0.24   X8B8G8R8ToA1R5G5B5   0.26 0.37
//   X8B8G8R8ToA8R8G8B8   0.41 0.47
// Then the rows between R5G6B5 and A1R5G5B5 as three masks and shifts on eight pixels in 16-bit lanes (median of
// 3, the same run's memcpy): R5G6B5ToA1R5G5B5 0.23 -> 0.41, A1R5G5B5ToR5G6B5 0.19 -> 0.50 (reached). The other
// rows below 0.25 above (the 3-byte F6201 rows, the rows to A4R4G4B4, the 16-bit rows to grey) are not yet.
// Then three-byte pixels loaded in pairs into 64-bit lanes and split with shifts (no spread by byte shuffles),
// stored with four overlapping eight-byte stores, rows between whole-byte layouts as byte moves in 32-bit lanes,
// three-byte rows to luminance by PSADBW, 5- and 6-bit fields expanded by one high multiply (one run, median of 5
// on the same loop and its memcpy, thread CPU time, machine under a load of ~40): F6201ToF2051 0.40,
// F6201ToF2052 0.36, F6201ToL8 0.40, F6201ToF4132 0.36, F6201ToA8R8G8B8 0.39, F6201ToA8B8G8R8 0.54,
// F6201ToF8270 0.39, F6201ToA1R5G5B5 0.27, F6201ToR5G6B5 0.25. Still below 0.25 in that run: F6201ToA4R4G4B4
// 0.20, A1R5G5B5ToA4R4G4B4 0.22, A4R4G4B4ToA1R5G5B5 0.20, A1R5G5B5ToF2052 0.24 (the others within the noise of
// 0.25, which is about +-0.03 between runs): about 25 vector operations per eight pixels against a memcpy of
// two or three bytes a pixel.
// Then those four rows on kernels of their own (R5G6B5 and A1R5G5B5 to A4R4G4B4: red and blue nibbles from one
// saturating add in one 16-bit lane, blue expanded by a shift and red's high multiply, sixteen pixels a step;
// A4R4G4B4 to A1R5G5B5: the nibbles widened by adding fields to themselves; F6201 to A4R4G4B4: the add of 7 on the
// packed bytes, nibbles gathered by two shifted adds in 32-bit lanes). x_memcpy, median of 3, two runs of this
// program (thread CPU time, load 15-19 on 8 cores): R5G6B5ToA4R4G4B4 0.30 / 0.31, A1R5G5B5ToA4R4G4B4 0.29 /
// 0.27, A4R4G4B4ToA1R5G5B5 0.41 / 0.36 (reached); F6201ToA4R4G4B4 0.23 / 0.24 (not reached: about 35 operations
// per eight pixels, nearly half of them the load and spread of three-byte pixels into lanes). The same loop over the
// same bytes with the old channel-form row in the same run (median of 7): new over old 1.3-1.45x, 1.4x, 2.0-2.1x and
// 1.3-1.4x. F4132ToA4R4G4B4 (unchanged) 0.30 / 0.32 in the same runs.
// Then F6201ToA4R4G4B4 sixteen pixels a step in four independent groups, each group's two pairs from one
// eight-byte load per 64-bit half (no unpack), the loop free to read two bytes past a step that a pixel follows.
// Same run, same bytes, thread CPU time, the former eight-pixel row and the new one in a one-off harness (each
// round both rows and a memcpy, median of 21-31 rounds): new over old 1.07-1.19x in five runs, 1.02x in one at a
// load near 30. This program, median of 3, eight runs at a load of 13-17: 0.26, 0.23, 0.26, 0.23,
// 0.24, 0.22, 0.25, 0.27, where R5G6B5ToA4R4G4B4 (0.30-0.31 in the runs above) gave 0.23-0.31: not reached in
// every run. What is left is arithmetic: about ten vector operations per four pixels (the saturating add, the
// split into lanes, the nibble gather), each needed with SSE2, against a memcpy of twelve bytes.
// Then rows with kernels of their own where a field converts directly (x_memcpy, median of 3, one program run at a
// load near 20, before -> after): A4R4G4B4ToR5G6B5 0.21 -> 0.32-0.37 (a nibble times 17 is its channel: red and
// blue in one 16-bit multiply), F6201ToR5G6B5 0.22 -> 0.30 and F6201ToA1R5G5B5 0.20 -> 0.26 (each byte keeps its
// field's bits as the pairs are split, every field one shift from its place), F2052ToA4R4G4B4 0.22 -> 0.42 and
// F2052ToA1R5G5B5 0.23 -> 0.36 (sixteen pixels in 8-bit lanes), F2051ToF6201 0.25 -> 0.33-0.43 and F2052ToF6201
// 0.22 -> 0.30-0.35 (the grey byte spread by unpacks). The store of eight three-byte pixels now writes its last
// pair as it lies, two bytes over the next pixel, while one follows, and the channel rows into F6201 take sixteen
// a step: R5G6B5ToF6201 0.20 -> 0.24-0.29, A1R5G5B5ToF6201 0.21 -> 0.23-0.30, A4R4G4B4ToF6201 0.22 -> 0.23-0.29.
// R5G6B5ToA8R8G8B8 (and into X8R8G8B8) left its 32-bit-lane kernel for the channel form: 0.22-0.26 -> 0.60.
// Then the rows from R5G6B5, A1R5G5B5 and A4R4G4B4 into F2051, L8, F2052 and F4132 straight from the fields (the
// luminance from the fields' sum, no channel vectors; sixteen pixels a step, one pack and one store into a one-byte
// target): the former and the new row over the same bytes in one harness (median of 7 rounds, thread CPU time, load
// near 35), new over former 1.23-1.64x; this program, two runs: those twelve rows 0.36-0.53. Still about the goal:
// the 16-bit rows into F6201 (0.23-0.34), F6201 into the 16-bit formats (0.24-0.26), R5G6B5 and A1R5G5B5 into
// A4R4G4B4 (0.24-0.33).
// Then twenty rows in 256-bit vectors where the processor runs AVX2 (byte shuffles for the three-byte layout and for
// nibble lookups; the SSE2 rows stay as the fallback and finish each row), each also measured as RowSse2_<pair> with
// the matrix built from the SSE2 kernels only. One whole run (median of 3, load about 22), SSE2 -> AVX2:
// R5G6B5ToA4R4G4B4 0.32 -> 0.60, A1R5G5B5ToA4R4G4B4 0.26 -> 0.48, R5G6B5ToF6201 0.23 -> 0.78, A1R5G5B5ToF6201
// 0.27 -> 0.81, A4R4G4B4ToF6201 0.26 -> 0.70, F6201ToR5G6B5 0.24 -> 0.68, F6201ToA1R5G5B5 0.22 -> 0.63,
// F6201ToA4R4G4B4 0.23 -> 0.58, A4R4G4B4ToR5G6B5 0.33 -> 0.60, L8ToR5G6B5 0.55 -> 0.76, F2051ToR5G6B5 0.32 -> 1.06,
// F2052ToR5G6B5 0.38 -> 0.90, F6201 into F2051, L8, F2052, F4132 0.26-0.33 -> 0.89-0.98. Every other row of that
// run reached 0.25 but A8R8G8B8ToA8B8G8R8 (0.23; 0.30 in the run before). Then the six rows between the four-byte
// whole-byte layouts by one byte shuffle per eight pixels (they went through the channel form): 0.35-0.42 -> 0.89-1.01.
// Then a family with SSSE3 byte shuffles for processors without AVX2 (PSHUFB for the three-byte layout, byte moves and
// sixteen-entry lookups, PMADDUBSW to sum or join bytes), each row also measured as Row_Ssse3_<pair> with the matrix
// built from the SSE2 and SSSE3 kernels (registered where the processor runs SSSE3; same goal as Row_), its SSE2 row as
// RowSse2_<pair>. Two runs (median of 3, load 2.5-3.5; those rows alone, then the whole program), SSE2 -> SSSE3, and
// instructions per row of 1024 pixels from callgrind: the 16-bit formats into F6201 0.25-0.31 -> 0.41-0.52 (4,860-5,055
// -> 3,121-3,379), F6201 into R5G6B5, A1R5G5B5, A4R4G4B4 0.23-0.25 -> 0.43-0.47 (4,860-5,363 -> 3,053-3,444), F6201
// into the grey formats 0.28-0.37 -> 0.56-0.63 (4,378-4,636 -> 2,661-2,855), between the three- and four-byte
// whole-byte layouts 0.28-0.62 -> 0.91-1.09 (3,882-6,433 -> 1,702-1,841), the four-byte layouts into A4R4G4B4 0.31-0.40
// -> 0.69-0.84 (4,762-6,039 -> 2,335-2,463), F2052ToR5G6B5 0.39 -> 0.92-1.01 (2,965 -> 1,240); one run: between the
// four-byte layouts 0.36-0.50 -> 0.79-0.95 (4,630-5,397 -> 1,179-1,438), the four-byte layouts into A1R5G5B5 0.32-0.41
// -> 0.54-0.71 (4,628-5,652 -> 2,462-2,912), F4132ToA4R4G4B4 0.30 -> 0.49 (2,962 -> 2,078). F4132ToA1R5G5B5 took a
// plain SSE2 row for every family: 0.30 -> 0.39-0.50 (2,963 -> 1,943), L8 and F2051 into A4R4G4B4 one in 8-bit lanes:
// F2051 0.29 -> 0.55-0.58, L8 0.35-0.51 -> 0.55-0.57 (2,454 -> 1,364). All 133 rows as a processor with SSSE3 but not
// AVX2 runs them (the Row_ rows built with that family, then the SSE2-only program, one run each at a load of 5-7): all
// reach 0.25, lowest A1R5G5B5ToA4R4G4B4 0.29, R5G6B5ToA4R4G4B4 0.31, A4R4G4B4ToR5G6B5 0.33 (SSE2 rows: a lookup does
// not shorten their arithmetic); with SSE2 only F6201ToA1R5G5B5 0.22, F6201ToR5G6B5 0.24 and F6201ToA4R4G4B4 0.24
// missed it.
// Then the SSE2 rows between F6201 and the 16-bit formats on kernels of their own. From F6201: four 16-byte loads
// starting a byte before pixels 0-3 of a step hold every pixel whole in a lane, SHUFPS gathers the even and the odd
// pixels, one PMADDWD places red and green, one shift blue, the odd pixels join the even ones moved up by 16 and one
// PSHUFD orders them. Into F6201: two vectors of words whose unpack gives each pair's 64-bit lane moved up by a byte
// (a multiply by 256 in the even lanes only), one shift a pair to join it. Instructions per row of 1024 pixels
// (callgrind) and x_memcpy, median of 3, two runs of the old and the new program one after the other (load 2-4):
//   F6201ToR5G6B5      5,298 -> 3,617   0.246 / 0.248 -> 0.348 / 0.349
//   F6201ToA1R5G5B5    5,363 -> 3,747   0.240 / 0.232 -> 0.344 / 0.341
//   F6201ToA4R4G4B4    4,860 -> 4,133   0.243 / 0.245 -> 0.307 / 0.315
//   R5G6B5ToF6201      5,055 -> 3,904   0.257 / 0.246 -> 0.302 / 0.314
//   A1R5G5B5ToF6201    5,054 -> 3,904   0.257 / 0.252 -> 0.309 / 0.303
//   A4R4G4B4ToF6201    4,860 -> 3,649   0.251 / 0.245 -> 0.327 / 0.323
// Unchanged and still about the goal in those runs: A1R5G5B5ToA4R4G4B4 0.24-0.25, R5G6B5ToA4R4G4B4 0.25-0.27,
// F6201ToF2052 0.25-0.26, F6201ToA8R8G8B8 0.26.
// Then R5G6B5 and A1R5G5B5 into A4R4G4B4 with the alpha nibble from green's saturating add (0xFF added to green's
// empty high byte; the 1-bit alpha kept in the lane green is multiplied in, its byte 0x21 or 0 plus 0x6F, nibble 9 or
// 6, then one exclusive or with 6), and F6201 into F4132, F2051, L8 and F2052 on the even and odd three-byte lanes of
// the rows into the 16-bit formats (the luminance one PMADDWD by 85 per four pixels, no PSADBW sums of pairs).
// Instructions per row of 1024 pixels (callgrind) and x_memcpy, median of 3, the old and the new program one after
// the other (load 2-8), five pairs of runs for the rows into A4R4G4B4 and three for the F6201 rows:
//   A1R5G5B5ToA4R4G4B4  3,299 -> 2,916   0.275 0.284 0.266 0.274 0.287 -> 0.317 0.312 0.304 0.304 0.320
//   R5G6B5ToA4R4G4B4    3,038 -> 2,718   0.300 0.295 0.292 0.303 0.303 -> 0.341 0.346 0.344 0.343 0.345
//   F6201ToF4132        4,636 -> 3,620   0.327 0.315 0.327 -> 0.403 0.409 0.414
//   F6201ToF2052        4,636 -> 3,553   0.271 0.281 0.301 -> 0.411 0.379 0.384
//   F6201ToL8           4,378 -> 3,612   0.344 0.320 0.347 -> 0.411 0.390 0.423
//   F6201ToF2051        4,378 -> 3,612   0.347 0.316 0.350 -> 0.411 0.377 0.427
// Lowest of the other RowSse2_ rows in the three whole runs after the change: F6201ToA8R8G8B8 0.27-0.32, F6201ToF8270
// 0.27-0.32, A8B8G8R8ToA4R4G4B4 0.26-0.30, A8R8G8B8ToF6201 0.27-0.37, F8270ToA4R4G4B4 0.28-0.31 (rows whose code did
// not change moved by up to 0.2 between these runs: F2051ToR5G6B5 0.32-0.55).
// Then F6201 into A8R8G8B8 and F8270 on the same lanes: a pixel's bytes reversed (two shifts and an OR, two word
// shuffles) with the alpha byte set, F8270 one shift further; four unpacks order the pixels. Instructions per row and
// x_memcpy (two pairs of runs of those rows, load 2-5): F6201ToA8R8G8B8 6,433 -> 4,887, 0.299 0.319 -> 0.469 0.457;
// F6201ToF8270 6,304 -> 5,143, 0.317 0.316 -> 0.428 0.398.
// Then A8B8G8R8ToA4R4G4B4 off the channel form: the nibbles of all bytes, red with blue and green with alpha each one
// PMADDWD to their place, the pixel less 32768 packed and its top bit flipped back. 6,039 -> 4,252 instructions per
// row, x_memcpy 0.268 0.297 -> 0.403 0.380 (two pairs of runs, load about 3). Two whole runs of the old program and
// of the one before that change, one after the other (load 2-4): after the changes every RowSse2_ row at 0.267 or
// more, the lowest F8270ToF6201 0.280 / 0.267 (unchanged code, 0.350 / 0.374 in the old program's runs),
// A8B8G8R8ToA4R4G4B4 0.272 / 0.268 (before its kernel), F8270ToA4R4G4B4 0.313 / 0.276, A1R5G5B5ToA4R4G4B4 0.285 /
// 0.318, A8R8G8B8ToA4R4G4B4 0.297 / 0.297; F6201ToF2052 0.406 / 0.354, F6201ToA8R8G8B8 0.405 / 0.411.
//
// - Build: BuildPixelConverterMatrix, run at every device creation (goal: at most 10 us).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>

#include "UserModeDX/resource/resource_services.h"
#include "bench/support/baselines.h"

namespace {

// The image's side; a smoke run converts 64 x 64 pixels (every row converter still runs whole steps and loops).
uint32_t Side() {
    return bench::SmokeRun() ? 64 : 1024;
}

using Buffer = bench::AlignedBuffer;

// The row or pixel loop and its memcpy baseline, both timed as whole loops.
template <typename Body, typename Baseline>
void Measure(benchmark::State& state, size_t bytes, Body body, Baseline baseline) {
    bench::MeasureAgainstMemcpy(state, bytes, body, baseline);
}

void Convert(benchmark::State& state, uint32_t source, uint32_t target, bool rowForm,
             PIXEL_ROW_KERNELS family = PIXEL_ROW_KERNELS::Avx2) {
    BuildPixelConverterMatrixWith(family);
    const uint32_t sb = SurfaceFormatBytesPerPixel(source);
    const uint32_t db = SurfaceFormatBytesPerPixel(target);
    const uint32_t side = Side();
    const size_t pixels = size_t{side} * side;
    const size_t wide = pixels * std::max(sb, db);
    Buffer src(pixels * sb), dst(pixels * db), copySrc(wide), copyDst(wide);
    PIXEL_CONVERTER pixel = GetPixelConverter(source, target);
    PIXEL_ROW_CONVERTER row = GetPixelRowConverter(source, target);
    if (pixel == nullptr || row == nullptr) {
        state.SkipWithError("pair has no converter");
        return;
    }
    auto baseline = [&] { std::memcpy(copyDst.data, copySrc.data, wide); };
    if (rowForm) {
        Measure(
            state, wide,
            [&] {
                for (uint32_t y = 0; y < side; ++y)
                    row(src.data + size_t{y} * side * sb, dst.data + size_t{y} * side * db, side);
            },
            baseline);
    } else {
        Measure(
            state, wide,
            [&] {
                for (uint32_t y = 0; y < side; ++y) {
                    const uint8_t* s = src.data + size_t{y} * side * sb;
                    uint8_t* d = dst.data + size_t{y} * side * db;
                    for (uint32_t x = 0; x < side; ++x, s += sb, d += db) {
                        uint32_t v = 0;
                        std::memcpy(&v, s, sb);
                        const uint32_t out = pixel(v);
                        std::memcpy(d, &out, db);
                    }
                }
            },
            baseline);
    }
}

#define PAIR(name, s, d)                                                                                               \
    void PerPixel_##name(benchmark::State& state) {                                                                    \
        Convert(state, s, d, false);                                                                                   \
    }                                                                                                                  \
    BENCHMARK(PerPixel_##name)->UseManualTime()->Unit(benchmark::kMicrosecond);

PAIR(A8R8G8B8ToR5G6B5, SURFACE_FORMAT_A8R8G8B8, SURFACE_FORMAT_R5G6B5)
PAIR(R5G6B5ToA8R8G8B8, SURFACE_FORMAT_R5G6B5, SURFACE_FORMAT_A8R8G8B8)
PAIR(A8R8G8B8ToA4R4G4B4, SURFACE_FORMAT_A8R8G8B8, SURFACE_FORMAT_A4R4G4B4)
PAIR(A1R5G5B5ToA8R8G8B8, SURFACE_FORMAT_A1R5G5B5, SURFACE_FORMAT_A8R8G8B8)
PAIR(L8ToA8R8G8B8, SURFACE_FORMAT_L8, SURFACE_FORMAT_A8R8G8B8)
PAIR(A8R8G8B8ToL8, SURFACE_FORMAT_A8R8G8B8, SURFACE_FORMAT_L8)

// Every straight cell of the matrix: each named converter's pair, and R5G6B5 into X8R8G8B8 that reuses one.
struct StraightCell {
    const char* Name;
    uint32_t Source;
    uint32_t Target;
};

#define ORX_PIXEL_CONVERTER(src, dst) {"Row_" #src "To" #dst, SURFACE_FORMAT_##src, SURFACE_FORMAT_##dst},
const StraightCell kStraightCells[] = {
#include "UserModeDX/resource/pixel_converters.inc"
    {"Row_R5G6B5ToX8R8G8B8", SURFACE_FORMAT_R5G6B5, SURFACE_FORMAT_X8R8G8B8},
};
#undef ORX_PIXEL_CONVERTER

void BuildMatrix(benchmark::State& state) {
    for (auto _ : state) {
        BuildPixelConverterMatrix();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BuildMatrix)->Unit(benchmark::kMicrosecond);

// The cells whose row has a kernel in 256-bit vectors or with SSSE3 byte shuffles where the processor runs them: each
// also measured with the matrix built from the SSE2 kernels only, as RowSse2_<pair>, so that one run gives both
// figures.
const StraightCell kWideCells[] = {
    {"RowSse2_R5G6B5ToA4R4G4B4", SURFACE_FORMAT_R5G6B5, SURFACE_FORMAT_A4R4G4B4},
    {"RowSse2_A1R5G5B5ToA4R4G4B4", SURFACE_FORMAT_A1R5G5B5, SURFACE_FORMAT_A4R4G4B4},
    {"RowSse2_R5G6B5ToF6201", SURFACE_FORMAT_R5G6B5, SURFACE_FORMAT_F6201},
    {"RowSse2_A1R5G5B5ToF6201", SURFACE_FORMAT_A1R5G5B5, SURFACE_FORMAT_F6201},
    {"RowSse2_A4R4G4B4ToF6201", SURFACE_FORMAT_A4R4G4B4, SURFACE_FORMAT_F6201},
    {"RowSse2_F6201ToR5G6B5", SURFACE_FORMAT_F6201, SURFACE_FORMAT_R5G6B5},
    {"RowSse2_F6201ToA1R5G5B5", SURFACE_FORMAT_F6201, SURFACE_FORMAT_A1R5G5B5},
    {"RowSse2_F6201ToA4R4G4B4", SURFACE_FORMAT_F6201, SURFACE_FORMAT_A4R4G4B4},
    {"RowSse2_A4R4G4B4ToR5G6B5", SURFACE_FORMAT_A4R4G4B4, SURFACE_FORMAT_R5G6B5},
    {"RowSse2_L8ToR5G6B5", SURFACE_FORMAT_L8, SURFACE_FORMAT_R5G6B5},
    {"RowSse2_F2051ToR5G6B5", SURFACE_FORMAT_F2051, SURFACE_FORMAT_R5G6B5},
    {"RowSse2_F2052ToR5G6B5", SURFACE_FORMAT_F2052, SURFACE_FORMAT_R5G6B5},
    {"RowSse2_F6201ToF2051", SURFACE_FORMAT_F6201, SURFACE_FORMAT_F2051},
    {"RowSse2_F6201ToL8", SURFACE_FORMAT_F6201, SURFACE_FORMAT_L8},
    {"RowSse2_F6201ToF2052", SURFACE_FORMAT_F6201, SURFACE_FORMAT_F2052},
    {"RowSse2_F6201ToF4132", SURFACE_FORMAT_F6201, SURFACE_FORMAT_F4132},
    {"RowSse2_A8R8G8B8ToA8B8G8R8", SURFACE_FORMAT_A8R8G8B8, SURFACE_FORMAT_A8B8G8R8},
    {"RowSse2_A8R8G8B8ToF8270", SURFACE_FORMAT_A8R8G8B8, SURFACE_FORMAT_F8270},
    {"RowSse2_A8B8G8R8ToA8R8G8B8", SURFACE_FORMAT_A8B8G8R8, SURFACE_FORMAT_A8R8G8B8},
    {"RowSse2_F8270ToA8R8G8B8", SURFACE_FORMAT_F8270, SURFACE_FORMAT_A8R8G8B8},
    {"RowSse2_F8270ToA8B8G8R8", SURFACE_FORMAT_F8270, SURFACE_FORMAT_A8B8G8R8},
    {"RowSse2_X8B8G8R8ToA8R8G8B8", SURFACE_FORMAT_X8B8G8R8, SURFACE_FORMAT_A8R8G8B8},
    {"RowSse2_F6201ToA8R8G8B8", SURFACE_FORMAT_F6201, SURFACE_FORMAT_A8R8G8B8},
    {"RowSse2_F6201ToA8B8G8R8", SURFACE_FORMAT_F6201, SURFACE_FORMAT_A8B8G8R8},
    {"RowSse2_F6201ToF8270", SURFACE_FORMAT_F6201, SURFACE_FORMAT_F8270},
    {"RowSse2_R8G8B8ToA8R8G8B8", SURFACE_FORMAT_R8G8B8, SURFACE_FORMAT_A8R8G8B8},
    {"RowSse2_A8R8G8B8ToF6201", SURFACE_FORMAT_A8R8G8B8, SURFACE_FORMAT_F6201},
    {"RowSse2_A8B8G8R8ToF6201", SURFACE_FORMAT_A8B8G8R8, SURFACE_FORMAT_F6201},
    {"RowSse2_F8270ToF6201", SURFACE_FORMAT_F8270, SURFACE_FORMAT_F6201},
    {"RowSse2_A8R8G8B8ToA4R4G4B4", SURFACE_FORMAT_A8R8G8B8, SURFACE_FORMAT_A4R4G4B4},
    {"RowSse2_A8B8G8R8ToA4R4G4B4", SURFACE_FORMAT_A8B8G8R8, SURFACE_FORMAT_A4R4G4B4},
    {"RowSse2_F8270ToA4R4G4B4", SURFACE_FORMAT_F8270, SURFACE_FORMAT_A4R4G4B4},
    {"RowSse2_A8R8G8B8ToA1R5G5B5", SURFACE_FORMAT_A8R8G8B8, SURFACE_FORMAT_A1R5G5B5},
    {"RowSse2_A8B8G8R8ToA1R5G5B5", SURFACE_FORMAT_A8B8G8R8, SURFACE_FORMAT_A1R5G5B5},
    {"RowSse2_F8270ToA1R5G5B5", SURFACE_FORMAT_F8270, SURFACE_FORMAT_A1R5G5B5},
    {"RowSse2_X8B8G8R8ToA1R5G5B5", SURFACE_FORMAT_X8B8G8R8, SURFACE_FORMAT_A1R5G5B5},
    {"RowSse2_F4132ToA4R4G4B4", SURFACE_FORMAT_F4132, SURFACE_FORMAT_A4R4G4B4},
};

// The cells whose row has a kernel with SSSE3 byte shuffles, measured with the matrix built from the SSE2 and SSSE3
// kernels (as on a processor that runs SSSE3 but not AVX2), as Row_Ssse3_<pair>, and registered only where the
// processor runs SSSE3. Their SSE2 rows are among the RowSse2_ rows.
const StraightCell kSsse3Cells[] = {
    {"Row_Ssse3_R5G6B5ToF6201", SURFACE_FORMAT_R5G6B5, SURFACE_FORMAT_F6201},
    {"Row_Ssse3_A1R5G5B5ToF6201", SURFACE_FORMAT_A1R5G5B5, SURFACE_FORMAT_F6201},
    {"Row_Ssse3_A4R4G4B4ToF6201", SURFACE_FORMAT_A4R4G4B4, SURFACE_FORMAT_F6201},
    {"Row_Ssse3_F6201ToR5G6B5", SURFACE_FORMAT_F6201, SURFACE_FORMAT_R5G6B5},
    {"Row_Ssse3_F6201ToA1R5G5B5", SURFACE_FORMAT_F6201, SURFACE_FORMAT_A1R5G5B5},
    {"Row_Ssse3_F6201ToA4R4G4B4", SURFACE_FORMAT_F6201, SURFACE_FORMAT_A4R4G4B4},
    {"Row_Ssse3_F6201ToA8R8G8B8", SURFACE_FORMAT_F6201, SURFACE_FORMAT_A8R8G8B8},
    {"Row_Ssse3_F6201ToA8B8G8R8", SURFACE_FORMAT_F6201, SURFACE_FORMAT_A8B8G8R8},
    {"Row_Ssse3_F6201ToF8270", SURFACE_FORMAT_F6201, SURFACE_FORMAT_F8270},
    {"Row_Ssse3_R8G8B8ToA8R8G8B8", SURFACE_FORMAT_R8G8B8, SURFACE_FORMAT_A8R8G8B8},
    {"Row_Ssse3_A8R8G8B8ToF6201", SURFACE_FORMAT_A8R8G8B8, SURFACE_FORMAT_F6201},
    {"Row_Ssse3_A8B8G8R8ToF6201", SURFACE_FORMAT_A8B8G8R8, SURFACE_FORMAT_F6201},
    {"Row_Ssse3_F8270ToF6201", SURFACE_FORMAT_F8270, SURFACE_FORMAT_F6201},
    {"Row_Ssse3_F6201ToF2051", SURFACE_FORMAT_F6201, SURFACE_FORMAT_F2051},
    {"Row_Ssse3_F6201ToL8", SURFACE_FORMAT_F6201, SURFACE_FORMAT_L8},
    {"Row_Ssse3_F6201ToF2052", SURFACE_FORMAT_F6201, SURFACE_FORMAT_F2052},
    {"Row_Ssse3_F6201ToF4132", SURFACE_FORMAT_F6201, SURFACE_FORMAT_F4132},
    {"Row_Ssse3_A8R8G8B8ToA4R4G4B4", SURFACE_FORMAT_A8R8G8B8, SURFACE_FORMAT_A4R4G4B4},
    {"Row_Ssse3_A8B8G8R8ToA4R4G4B4", SURFACE_FORMAT_A8B8G8R8, SURFACE_FORMAT_A4R4G4B4},
    {"Row_Ssse3_F8270ToA4R4G4B4", SURFACE_FORMAT_F8270, SURFACE_FORMAT_A4R4G4B4},
    {"Row_Ssse3_F2052ToR5G6B5", SURFACE_FORMAT_F2052, SURFACE_FORMAT_R5G6B5},
    {"Row_Ssse3_A8R8G8B8ToA8B8G8R8", SURFACE_FORMAT_A8R8G8B8, SURFACE_FORMAT_A8B8G8R8},
    {"Row_Ssse3_A8R8G8B8ToF8270", SURFACE_FORMAT_A8R8G8B8, SURFACE_FORMAT_F8270},
    {"Row_Ssse3_A8B8G8R8ToA8R8G8B8", SURFACE_FORMAT_A8B8G8R8, SURFACE_FORMAT_A8R8G8B8},
    {"Row_Ssse3_F8270ToA8R8G8B8", SURFACE_FORMAT_F8270, SURFACE_FORMAT_A8R8G8B8},
    {"Row_Ssse3_F8270ToA8B8G8R8", SURFACE_FORMAT_F8270, SURFACE_FORMAT_A8B8G8R8},
    {"Row_Ssse3_X8B8G8R8ToA8R8G8B8", SURFACE_FORMAT_X8B8G8R8, SURFACE_FORMAT_A8R8G8B8},
    {"Row_Ssse3_A8R8G8B8ToA1R5G5B5", SURFACE_FORMAT_A8R8G8B8, SURFACE_FORMAT_A1R5G5B5},
    {"Row_Ssse3_A8B8G8R8ToA1R5G5B5", SURFACE_FORMAT_A8B8G8R8, SURFACE_FORMAT_A1R5G5B5},
    {"Row_Ssse3_F8270ToA1R5G5B5", SURFACE_FORMAT_F8270, SURFACE_FORMAT_A1R5G5B5},
    {"Row_Ssse3_X8B8G8R8ToA1R5G5B5", SURFACE_FORMAT_X8B8G8R8, SURFACE_FORMAT_A1R5G5B5},
    {"Row_Ssse3_F4132ToA4R4G4B4", SURFACE_FORMAT_F4132, SURFACE_FORMAT_A4R4G4B4},
};

// The straight cells, one benchmark each, registered as the program starts.
[[maybe_unused]] const bool kStraightCellsRegistered = [] {
    for (const StraightCell& cell : kStraightCells) {
        benchmark::RegisterBenchmark(
            cell.Name, [cell](benchmark::State& state) { Convert(state, cell.Source, cell.Target, true); })
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
    }
    for (const StraightCell& cell : kWideCells) {
        benchmark::RegisterBenchmark(cell.Name,
                                     [cell](benchmark::State& state) {
                                         Convert(state, cell.Source, cell.Target, true, PIXEL_ROW_KERNELS::Sse2);
                                     })
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
    }
    if (WidestPixelRowKernels() >= PIXEL_ROW_KERNELS::Ssse3) {
        for (const StraightCell& cell : kSsse3Cells) {
            benchmark::RegisterBenchmark(cell.Name,
                                         [cell](benchmark::State& state) {
                                             Convert(state, cell.Source, cell.Target, true, PIXEL_ROW_KERNELS::Ssse3);
                                         })
                ->UseManualTime()
                ->Unit(benchmark::kMicrosecond);
        }
    }
    return true;
}();

} // namespace
