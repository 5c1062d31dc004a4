// Single-pixel converters between internal surface formats and the process-wide matrix that holds them.
//
// A converter takes one source pixel (its bytes read little-endian, zero-extended to 32 bits) and returns the
// target pixel in the low bytes of the result. The matrix is indexed by the dense converter index of the two
// codes; a null cell is a pair that cannot be converted. Next to it lies the row form: per non-null cell a
// function converting n packed pixels, built from the same per-pixel definition.
#pragma once

#include <cstdint>

#include "UserModeDX/surface/surface_services.h"

using PIXEL_CONVERTER = uint32_t (*)(uint32_t pixel);
using PIXEL_ROW_CONVERTER = void (*)(const void* source, void* target, uint32_t count);

inline constexpr uint32_t PIXEL_CONVERTER_INDEX_COUNT = 72;

struct PIXEL_CONVERTER_MATRIX {
    PIXEL_CONVERTER Cells[PIXEL_CONVERTER_INDEX_COUNT][PIXEL_CONVERTER_INDEX_COUNT]; // [source][target]
};

struct PIXEL_ROW_CONVERTER_MATRIX {
    PIXEL_ROW_CONVERTER Cells[PIXEL_CONVERTER_INDEX_COUNT][PIXEL_CONVERTER_INDEX_COUNT];
};

// Dense index 0-71 of a code; every code outside the index table gives 0 (DXT1's index).
uint32_t FormatToConverterIndex(uint32_t code);
// True for the 73 codes of the index table.
bool IsConverterIndexFormat(uint32_t code);

uint32_t ConvertUnsupported(uint32_t pixel);

#define ORX_PIXEL_CONVERTER(src, dst) uint32_t Convert##src##To##dst(uint32_t pixel);
#include "UserModeDX/resource/pixel_converters.inc"
#include "UserModeDX/resource/pixel_converters_unplaced.inc"
#undef ORX_PIXEL_CONVERTER
// Same-format converters of the 8-bit block formats, held by no cell: a block has no single pixel, 0.
uint32_t ConvertDXT2ToDXT2(uint32_t pixel);
uint32_t ConvertF133128ToF133128(uint32_t pixel);
uint32_t ConvertDXT4ToDXT4(uint32_t pixel);

// The families of row kernels, narrowest first. A row converter is built from the widest family the processor
// runs that has a kernel for its pair (a family holds the narrower ones); the pixels it writes are the same in
// every family.
enum class PIXEL_ROW_KERNELS : uint32_t {
    Sse2 = 0,  // 128-bit vectors (the plain loop where the build has no SSE2)
    Ssse3 = 1, // 128-bit vectors with byte shuffles and lookups, for the rows that gain most from them
    Avx2 = 2,  // 256-bit vectors with byte shuffles, for the rows that gain most from them
};

// The widest family of row kernels this processor runs.
PIXEL_ROW_KERNELS WidestPixelRowKernels();

// Fills the 425 cells of the grid and the cells outside it (the same values on every call), the row form from
// the widest family of row kernels the processor runs.
void BuildPixelConverterMatrix();
// The same with the row form from no wider a family than `widest` (a test builds the matrix with each family in
// turn, so that every kernel runs).
void BuildPixelConverterMatrixWith(PIXEL_ROW_KERNELS widest);
// The cell for the pair, or null. Null also when either code is not one of the 73 codes of the index table:
// an unknown code shares DXT1's index, and converting it as DXT1 would write zeros and report success.
PIXEL_CONVERTER GetPixelConverter(uint32_t sourceCode, uint32_t targetCode);
PIXEL_ROW_CONVERTER GetPixelRowConverter(uint32_t sourceCode, uint32_t targetCode);

// The process-wide matrices, for inspection.
const PIXEL_CONVERTER_MATRIX& PixelConverterMatrix();
const PIXEL_ROW_CONVERTER_MATRIX& PixelRowConverterMatrix();
// Test reset: both matrices back to null.
void ResetPixelConverterMatrix();
