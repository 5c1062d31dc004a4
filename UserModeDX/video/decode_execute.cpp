// Decode execution: each compressed buffer of a DXVA decode device is stored in the video context and the
// buffers that start work produce it. The residual buffer drives the adapter's macroblock decoder (one command
// per macroblock, with its motion vectors), preceded by the IDCT pixel program in the MPEG-2 IDCT mode; the
// deblocking buffer runs the loop-filter pass. Every size, count, index and offset of the application's buffers
// is bounded before use, and the application's memory is only read.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "UserModeDX/resource/resource_services.h"
#include "UserModeDX/video/decode_programs.h"
#include "UserModeDX/video/decode_words.h"
#include "UserModeDX/video/video_services.h"

namespace {

// Video state word flags and attribute-44 flags the decoder sets and clears.
constexpr uint32_t kStateDecoded = 0x100;
// Includes bit 0x8, which is kStateYuy2View, so clearing this mask in RunDecodeEnginePasses also
// drops the YUY2 view bit. RunDecodeShaderPasses clears that single bit and leaves 0x200 and 0x400
// as they are.
constexpr uint32_t kStateDecodePending = 0x608;
constexpr uint32_t kStateYuy2View = 0x8;
constexpr uint32_t kFlagBit13 = 0x2000;
constexpr uint32_t kFlagMotionCompensated = 0x4000;
constexpr uint32_t kFlagRangeReduced = 0x8000;
constexpr uint32_t kInternalFormatDecodeBuffer = 12346;
constexpr uint32_t kAttrFormatCode = 35;

// Picture-parameter bits.
constexpr uint8_t kDeblockedFilterRan = 0x2;
constexpr uint8_t kDeblockedRefresh = 0x4;
constexpr uint8_t kDeblockedRangeReduced = 0x20;
constexpr uint8_t kAveragingInLoop = 0x08;
// Parallel tables: the value at index i of the first becomes the value at index i of the second.
// The test (value & 6) == 4 in EmitMacroblockCommand gives the same answer before and after, since
// 20, 21, 12 and 13 all pass it.
constexpr uint8_t kPrecisionRemapFrom[2] = {20, 21};
constexpr uint8_t kPrecisionRemapTo[2] = {12, 13};

// Macroblock control records.
constexpr uint32_t kIntraRecordBytes = 16;
// The 16 bytes of an intra record plus kVectors motion vectors of 4 bytes each: 16 + 4 * 4 = 32.
constexpr uint32_t kInterRecordBytes = 32;
constexpr uint32_t kVectorOffset = 16;
constexpr uint32_t kVectors = 4;
constexpr uint16_t kTypeIntra = 0x1;
constexpr uint16_t kTypeFourVectors = 0x8;
constexpr uint16_t kTypeHostResidual = 0x400;
constexpr uint16_t kTypeFieldSelect = 0x9000;

// Macroblock command words.
constexpr uint32_t kCommandBase = 0x50000000 | 0x20000;
constexpr uint32_t kCommandResidual = 0x18;
constexpr uint32_t kCommandResidualOverflow = 0x30;
// Four fixed words plus at most kVectors vector words. Both passes size their reservations or
// lists by this number, so a command form that grows must raise it.
constexpr uint32_t kCommandMaxWords = 8;
constexpr uint32_t kResidualAddressMask = 0x3FFFFFFF;
constexpr uint32_t kResidualIdctBit = 0x40000000;
constexpr uint32_t kResidualSpatialBits = 0xC0000000;
// The place of the overflow pattern in command word 3: bits 6 to 11 of wPC_Overflow shifted left
// by 16, so 0xFC0 becomes 0x0FC00000.
constexpr uint32_t kOverflowFieldMask = 0x0FC00000;

// The picture word's picture types.
constexpr uint32_t kPictureIntra = 1, kPictureForward = 2, kPictureBackward = 3;
// Seven register writes of two words: depth test, decode reset, residual base, the three surface
// words and the picture word. The depth test and the residual base are conditional, so a picture
// may use fewer. Another per-picture register needs this number raised too.
constexpr uint32_t kHeaderWords = 14;                // the per-picture words at most
constexpr uint32_t kResidualBaseHeader = 0x90021D00; // the residual base of a buffer in AGP memory

// Intensity-compensation pairs {wBitstreamFcodes, wBitstreamPCEelements} that mean "none".
constexpr uint16_t kNoCompensationWmv9 = 1;
constexpr uint16_t kNoCompensationVc1Frame = 32;
constexpr uint16_t kNoCompensationVc1Field = 8224;

// The done word of a fence the GPU has not reached yet.
constexpr uint32_t kDoneWordPending = 0;

bool MotionCompKind(uint32_t kind) {
    return kind == VIDEO_KIND_WMV9_B || kind == VIDEO_KIND_VC1_B;
}
// A superset of MotionCompKind: it adds the two C kinds. Those use the same vector mask table but
// not the shader pass or the four-vector rewrite, so the two tests are not interchangeable.
bool FilteredKind(uint32_t kind) {
    return kind == VIDEO_KIND_WMV9_B || kind == VIDEO_KIND_WMV9_C || kind == VIDEO_KIND_VC1_B ||
           kind == VIDEO_KIND_VC1_C;
}
bool InLoop(const VIDEO_CONTEXT* video, const DXVA_PictureParameters& p) {
    return (video->DecodeKind == VIDEO_KIND_VC1_B || video->DecodeKind == VIDEO_KIND_VC1_C) &&
           (p.bBidirectionalAveragingMode & kAveragingInLoop) != 0;
}
// Looks at the low four bits: exactly 1, or any value with bit 2 set. So 0x21 asks for a refresh
// (low bits 1), 0x04 does, while 0x02 and 0x03 do not.
bool RefreshAsked(const DXVA_PictureParameters& p) {
    const uint32_t d = p.bPicDeblocked & 0x0F;
    return d == 1 || (d & kDeblockedRefresh) != 0;
}

// Copied bytewise because a record may start at any byte offset the application chose; a direct
// 16-bit load would assume alignment.
uint16_t Read16(const uint8_t* at) {
    uint16_t v;
    std::memcpy(&v, at, sizeof v);
    return v;
}
uint32_t Read32(const uint8_t* at) {
    uint32_t v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

// The bytes [offset, offset + bytes) of a stored buffer: within the description's data size and, when read
// from the surface's mapped memory, within the surface's allocation. Null when they are not.
const uint8_t* BufferBytes(const DXVA_BUFFER_SLOT& slot, HAL_SURFACE* surface, uint64_t offset, uint64_t bytes) {
    if (offset + bytes > slot.DataSize)
        return nullptr;
    if (slot.Data)
        return static_cast<const uint8_t*>(slot.Data) + slot.DataOffset + offset;
    if (!surface)
        return nullptr;
    const auto* mapped = static_cast<const uint8_t*>(GetSurfaceAttributePtr(surface, decode::kAttrCpuMemory));
    // DataOffset counts from the start of the allocation, so it joins the sum here although the
    // check against DataSize leaves it out. With DataOffset 256 and 64 bytes at offset 0, the
    // surface must hold at least 320 bytes.
    if (!mapped || uint64_t{slot.DataOffset} + offset + bytes > surface->Size)
        return nullptr;
    return mapped + slot.DataOffset + offset;
}

const uint8_t* SlotBytes(const VIDEO_CONTEXT* video, uint32_t type, uint64_t bytes) {
    const DXVA_BUFFER_SLOT& slot = video->BufferSlots[type];
    return BufferBytes(slot, decode::SlotSurface(video, type), 0, bytes);
}
// The buffer just described: its data pointer, else its own surface's mapped memory.
const uint8_t* DescribedBytes(const VIDEO_CONTEXT* video, const DECODE_BUFFER_REQUEST& r, uint64_t bytes) {
    return BufferBytes(video->BufferSlots[r.Code], r.Surface, 0, bytes);
}

// The motion-vector mask of the table for kinds 145, 148, 161 and 162 and for the other kinds.
uint32_t MaskByTable(bool vc1Family, uint32_t p, uint32_t t, uint32_t r, uint16_t type) {
    const bool field = p == 1 || p == 2;
    if (vc1Family) {
        if (field)
            return r < 3 ? 1 : 5;
        if (p != 3)
            return 0;
        if (t == 2)
            return r < 3 ? 1 : 5;
        // Without either field-select bit the second vector of a direction is used instead of the
        // first: mask 2 (vector 1) in place of 1, and 10 (vectors 1 and 3) in place of 5.
        if (t == 1)
            return (type & kTypeFieldSelect) ? (r < 3 ? 1 : 5) : (r < 3 ? 2 : 10);
        return 0;
    }
    // Gives a direction both of its vectors: forward takes vectors 0 and 2 (mask 5), backward 1
    // and 3 (mask 10), both directions all four (mask 15). Where one vector per direction is
    // enough, r itself serves as the mask, as direction 3 selects vectors 0 and 1.
    auto spread = [](uint32_t dir) { return dir == 1 ? 5u : dir == 2 ? 10u : 15u; };
    if (field)
        return t == 2 ? spread(r) : t == 1 ? r : 3;
    if (p != 3)
        return 0;
    return t == 2 ? r : t == 1 ? spread(r) : 11;
}

// What the residual pass reads and writes, gathered once per picture.
struct ResidualPass {
    VIDEO_CONTEXT* video;
    // Held by value, so the checks and the emission of one pass work from the same parameters.
    DXVA_PictureParameters picture;
    HAL_SURFACE* residual;
    HAL_SURFACE* target;
    HAL_SURFACE* forward;
    HAL_SURFACE* backward;
    const uint8_t* control; // the control records: `records` of them lie within the buffer
    uint32_t count;
    // The smaller of `count` and what the buffer's size allows. It may be below `count` without
    // error, since skip runs let one record stand for several macroblocks.
    uint32_t records;
    uint32_t emitted; // macroblocks the loop emits
    uint32_t recordBytes;
    uint32_t residualBase; // GPU address of the residual data (the surface's address plus the data offset)
};

bool CheckRecords(ResidualPass* pass);

// Step 1 of both residual passes: the residual surface, the control records bounded by their buffer, the
// residual data bounded by its surface. 0, or 2.
uint32_t GatherResidualPass(HAL_CONTEXT* hal, ResidualPass* pass) {
    VIDEO_CONTEXT* video = hal->VideoContext;
    pass->video = video;
    pass->picture = decode::Picture(video);
    pass->residual = decode::SlotSurface(video, DXVA_BUFFER_RESIDUAL_DIFFERENCE);
    if (!pass->residual)
        return VIDEO_BAD_ARGUMENT;
    const DXVA_BUFFER_SLOT& residual = video->BufferSlots[DXVA_BUFFER_RESIDUAL_DIFFERENCE];
    // Checked once for the whole range. The walk then needs to compare a record's residual offset
    // with DataSize alone to know that it starts within the surface or at its end.
    if (uint64_t{residual.DataOffset} + residual.DataSize > pass->residual->Size)
        return VIDEO_BAD_ARGUMENT;
    // The record size follows the picture and not the macroblock: an intra macroblock in a
    // predicted picture still occupies 32 bytes.
    pass->recordBytes = pass->picture.bPicIntra ? kIntraRecordBytes : kInterRecordBytes;
    pass->count = video->BufferSlots[DXVA_BUFFER_MACROBLOCK_CONTROL].MacroblockCount;
    // The records the buffer holds (a skip run covers several macroblocks with one record).
    const DXVA_BUFFER_SLOT& control = video->BufferSlots[DXVA_BUFFER_MACROBLOCK_CONTROL];
    // With 1000 bytes of 32-byte records and a count of 99 this gives 31. Whether 31 records are
    // enough depends on their skip runs, which CheckRecords finds out.
    pass->records = static_cast<uint32_t>(std::min<uint64_t>(control.DataSize / pass->recordBytes, pass->count));
    pass->control = SlotBytes(video, DXVA_BUFFER_MACROBLOCK_CONTROL, uint64_t{pass->records} * pass->recordBytes);
    // With no records a null pointer is accepted, because the walk ends before it reads one: a
    // count of zero ends it at once, and a larger count is reported as an overrun.
    if (!pass->control && pass->records != 0)
        return VIDEO_BAD_ARGUMENT;
    pass->residualBase = GetSurfaceAttribute(pass->residual, SURFACE_ATTR_ADDRESS) + residual.DataOffset;
    // Must come last, as the walk reads the picture, the control pointer, both counts and the
    // record size set above.
    return CheckRecords(pass) ? VIDEO_OK : VIDEO_BAD_ARGUMENT;
}

// The per-picture surface words of the forward reference, the decoded target and the backward reference.
struct SurfaceWords {
    HAL_SURFACE* surface;
    uint32_t reg;
    uint32_t driverClass;
};

// Writes the three words; each address word's position goes to `positions` (forward, target, backward).
void PutReferenceWords(decode::PacketWriter& w, const ResidualPass& pass, uint32_t width,
                       const SurfaceWords (&words)[3], uint32_t (&positions)[3]) {
    for (uint32_t i = 0; i < 3; ++i) {
        w.Put(RegisterPacketHeader(words[i].reg, 1));
        positions[i] = w.used;
        w.Put(decode::SurfaceWordOf(words[i].surface, decode::FieldBits(pass.picture.bPicStructure), width));
    }
}
// Call only when the writer has not overflowed, since the positions must name words that were
// really written. The first entry that cannot be made ends the loop, and the caller then gives up
// the whole packet.
bool ReferenceWords(HAL_CONTEXT* hal, const decode::PacketWriter& w, const SurfaceWords (&words)[3],
                    const uint32_t (&positions)[3]) {
    for (uint32_t i = 0; i < 3; ++i) {
        if (!decode::Reference(hal, words[i].surface, 0, words[i].driverClass, w.start, w.start + positions[i]))
            return false;
    }
    return true;
}
SurfaceWords ForwardWord(const ResidualPass& pass) {
    return {pass.forward, R_002020_DECODE_FORWARD_REFERENCE, decode::kClassForward};
}

// Intra is tested first, so a picture with both flags set counts as intra.
uint32_t PictureType(const DXVA_PictureParameters& p) {
    return p.bPicIntra ? kPictureIntra : p.bPicBackwardPrediction ? kPictureBackward : kPictureForward;
}
// The picture word's fields both decode forms fill alike: the width in macroblocks, the decode form, the picture
// type, the structure and the second field.
uint32_t PictureWordCommon(const DXVA_PictureParameters& p) {
    return S_001D30_WIDTH(p.wPicWidthInMBminus1 + 1u) | S_001D30_DECODE_FORM(1) | S_001D30_TYPE(PictureType(p)) |
           S_001D30_STRUCTURE(p.bPicStructure) | S_001D30_SECOND_FIELD(p.bSecondField);
}

// One macroblock record, its skip run and residual offset, as the loop reads them.
struct LoopStep {
    const uint8_t* record;
    uint32_t column, row, run, residualOffset;
};

// The macroblock loop's walk over the records: each step is one record with its columns, cut at the right edge
// and at the macroblock count; false when the loop ends (count reached, residual offset beyond the data, an
// address beyond the picture).
struct MacroblockWalk {
    // A reference, so the pass must outlive the walk. CheckRecords depends on this as well: it
    // writes `emitted` into the same object once its walk has finished.
    const ResidualPass& pass;
    uint32_t handled = 0;
    uint32_t index = 0;
    bool overrun = false;

    // Each successful step takes one record and handles at least one macroblock, so the walk ends
    // after at most `count` steps whatever the records contain. Of the ways to end, running out of
    // records is the one that sets `overrun`; a bad offset or address ends the picture early with
    // the macroblocks so far.
    bool Next(LoopStep* step) {
        if (handled >= pass.count)
            return false;
        if (index >= pass.records) {
            overrun = true; // the count asks for more records than the buffer holds
            return false;
        }
        const uint8_t* r = pass.control + static_cast<size_t>(index) * pass.recordBytes;
        // The top byte is the number of skipped macroblocks after this one, the low 24 bits the
        // residual position in 32-bit words. 0x03000040 means three more macroblocks and byte
        // offset 0x40 * 4 = 256. The fields read here are taken at the same offsets in the 16-byte
        // and the 32-byte record.
        uint32_t snl = Read32(r + offsetof(DXVA_MBctrl_I_HostResidDiff_1, dwMB_SNL));
        // Keeps the top byte, so the skip run survives, and sets the offset to zero, so a stale
        // position in an uncoded macroblock cannot end the walk at the size check.
        if (Read16(r + offsetof(DXVA_MBctrl_I_HostResidDiff_1, wPatternCode)) == 0)
            snl &= 0xFF000000; // no coded blocks: no residual to address
        const uint32_t offset = (snl & 0xFFFFFF) * 4;
        const DXVA_BUFFER_SLOT& residual = pass.video->BufferSlots[DXVA_BUFFER_RESIDUAL_DIFFERENCE];
        if (offset > residual.DataSize)
            return false;
        const uint32_t widthMb = pass.picture.wPicWidthInMBminus1 + 1u;
        const uint32_t address = Read16(r + offsetof(DXVA_MBctrl_I_HostResidDiff_1, wMBaddress));
        // Without this bound the row could lie below the picture. In a picture 45 macroblocks
        // wide, address 100 becomes column 10, row 2.
        if (address >= widthMb * (pass.picture.wPicHeightInMBminus1 + 1u))
            return false;
        step->record = r;
        step->column = address % widthMb;
        step->row = address / widthMb;
        step->residualOffset = offset;
        uint32_t run = snl >> 24;
        // The run stops at the last column and does not continue on the next row. With a last
        // column of 44, column 40 and a run of 10 the run becomes 4, which covers columns 40 to
        // 44. The column is at most the last one, so the subtraction cannot go below zero.
        if (step->column + run >= pass.picture.wPicWidthInMBminus1)
            run = pass.picture.wPicWidthInMBminus1 - step->column;
        // One macroblock is the record's own, hence the minus one; `handled` is below `count`
        // here, so the difference is not negative.
        step->run = std::min(run, pass.count - handled - 1);
        handled += step->run + 1;
        ++index;
        return true;
    }
};

// The loop's walk done once without emitting: the records it reads must all lie within the buffer. Also
// counts the macroblocks the loop will emit, which the reservation covers.
bool CheckRecords(ResidualPass* pass) {
    MacroblockWalk walk{*pass};
    LoopStep step{};
    while (walk.Next(&step)) {
    }
    pass->emitted = walk.handled;
    return !walk.overrun;
}

} // namespace

// Writes the set of vectors that one macroblock uses, bit i for vector i. The answer is written on
// success alone, so a caller that ignores the result must set a default first, as
// EmitMacroblockCommand does with zero.
uint32_t SelectMotionVectorMask(HAL_CONTEXT* hal, uint32_t picStructure, uint32_t motionType, uint32_t direction,
                                const uint8_t* record, uint32_t* answer) {
    const VIDEO_CONTEXT* video = hal ? hal->VideoContext : nullptr;
    if (!video || !record || !answer)
        return VIDEO_BAD_ARGUMENT;
    const uint16_t type = Read16(record + offsetof(DXVA_MBctrl_I_HostResidDiff_1, wMBtype));
    // An intra macroblock has no prediction, so no vector may follow its command, even inside a
    // predicted picture.
    if (type & kTypeIntra) {
        *answer = 0;
        return VIDEO_OK;
    }
    const uint32_t kind = video->DecodeKind;
    const bool vc1Family = FilteredKind(kind);
    uint32_t mask = MaskByTable(vc1Family, picStructure, motionType, direction, type);
    // A four-vector macroblock ignores the table: the top four pattern bits each remove one
    // vector, bit 15 vector 0 down to bit 12 vector 3. Pattern 0x9000 gives 14 without bit 3,
    // which is 6, so vectors 1 and 2 stay.
    if (MotionCompKind(kind) && (type & kTypeFourVectors)) {
        const uint16_t pattern = Read16(record + offsetof(DXVA_MBctrl_I_HostResidDiff_1, wPatternCode));
        mask = (pattern & 0x8000) ? 14 : 15;
        if (pattern & 0x4000)
            mask &= ~2u;
        if (pattern & 0x2000)
            mask &= ~4u;
        if (pattern & 0x1000)
            mask &= ~8u;
    }
    *answer = mask;
    return VIDEO_OK;
}

// Builds one command at `out` and returns its length: four fixed words, then the selected vectors,
// so 4 to 8, or 0 for a null argument. There is no capacity check here; the caller must have room
// for kCommandMaxWords. `residualAddress` is in 32-bit words, which is why both callers divide the
// byte address by 4.
uint32_t EmitMacroblockCommand(HAL_CONTEXT* hal, uint32_t residualAddress, const uint8_t* record, uint32_t column,
                               uint32_t row, uint32_t* out) {
    const VIDEO_CONTEXT* video = hal ? hal->VideoContext : nullptr;
    if (!video || !record || !out)
        return 0;
    const DXVA_PictureParameters p = decode::Picture(video);
    const uint32_t kind = video->DecodeKind;
    const uint16_t type = Read16(record + offsetof(DXVA_MBctrl_I_HostResidDiff_1, wMBtype));
    const uint16_t pattern = Read16(record + offsetof(DXVA_MBctrl_I_HostResidDiff_1, wPatternCode));
    const uint16_t overflow = Read16(record + offsetof(DXVA_MBctrl_I_HostResidDiff_1, wPC_Overflow));
    // Decided for each macroblock: even in the IDCT mode a record flagged as host residual is sent
    // in the residual form.
    const bool idct = video->DecodeMode == VIDEO_MODE_MPEG2_IDCT && (type & kTypeHostResidual) == 0;
    const bool hostPool = GetSurfaceAttribute(decode::SlotSurface(video, DXVA_BUFFER_RESIDUAL_DIFFERENCE),
                                              decode::kAttrPool) != decode::kPoolLocal;

    // If none of the low three type bits is set, bit 1 (forward) is added, which matches the
    // direction 1 that the mask selection falls back to below. Column 10, row 2 puts 0x020A0000
    // above the type bits.
    uint32_t word2 = type | ((type & 7) == 0 ? 2u : 0u) | (column & 0xFF) << 16 | (row & 0xFF) << 24;
    uint32_t word3 = pattern & 0xFC0;
    // The overflow pattern is left out for intra macroblocks and in the IDCT form. Its bits land
    // in 22 to 27 and also decide the residual size in word 0 further down.
    if (!idct && (type & kTypeIntra) == 0)
        word3 |= (overflow & 0xFC0u) << 16;
    // These kinds take the whole 16-bit pattern in the low half. The high half is kept, so the
    // overflow bits placed just before survive.
    if (MotionCompKind(kind))
        word3 = (word3 & 0xFFFF0000) | pattern;
    // Vectors exist only in the 32-byte records of non-intra pictures.
    uint32_t mask = 0;
    // Motion type is bits 8 and 9 of the macroblock type, direction bits 1 and 2. Direction 0 is
    // replaced by forward so that the table has a valid case. For an intra picture the mask stays
    // 0, which also keeps the vector loop from reading past a 16-byte record.
    if (!p.bPicIntra)
        SelectMotionVectorMask(hal, p.bPicStructure, (type >> 8) & 3, ((type >> 1) & 3) ? (type >> 1) & 3 : 1, record,
                               &mask);
    // The mask takes the top four bits of word 3, so the command itself announces how many vector
    // words follow: mask 5 gives 0x50000000 and two vectors.
    word3 = (word3 & 0x0FFFFFFF) | (mask & 0xF) << 28;

    uint32_t word0 = kCommandBase | (hostPool ? 1u : 0u);
    if (idct) {
        uint32_t coefficients = 0;
        for (uint32_t i = 0; i < 6; ++i)
            coefficients += record[offsetof(DXVA_MBctrl_I_OffHostIDCT_1, bNumCoef) + i];
        // Takes four bytes per coefficient, rounds up to 32-byte units and stores the result as an
        // even number of 16-byte units, leaving bit 0 to the pool flag. Ten coefficients: (40 +
        // 31) >> 4 = 4, that is 64 bytes; eight give 2, that is 32 bytes; none gives 0.
        word0 |= ((4 * coefficients + 31) >> 4) & 0x1FFFE;
    } else {
        // Any overflow block doubles the size field from 0x18 to 0x30. Word 3 must already hold
        // the overflow bits when this is tested.
        word0 |= (word3 & kOverflowFieldMask) ? kCommandResidualOverflow : kCommandResidual;
    }
    // The top two bits of the word are flags, so the address has to be cut to 30 bits before they
    // are added.
    uint32_t word1 = residualAddress & kResidualAddressMask;
    if (idct)
        word1 |= kResidualIdctBit;
    if (MotionCompKind(kind) && p.bPicSpatialResid8 != 1)
        word1 |= kResidualSpatialBits;

    out[0] = word0;
    out[1] = word1;
    out[2] = word2;
    out[3] = word3;
    uint32_t n = 4;
    // The mask is applied to both 16-bit halves of a vector. The narrower masks strip the repeated
    // sign bits, so a component of -1 (0xFFFF) is sent as 0x3FFF or 0x1FFF, and other kinds pass
    // it unchanged.
    const uint32_t componentMask =
        MotionCompKind(kind) ? ((p.bMVprecisionAndChromaRelation & 6) == 4 ? 0x3FFF : 0x1FFF) : 0xFFFF;
    // Selected vectors are packed without gaps: mask 10 sends vectors 1 and 3 as words 4 and 5,
    // and the command is six words long.
    for (uint32_t i = 0; i < kVectors; ++i) {
        if (!(mask & (1u << i)))
            continue;
        const uint32_t v = Read32(record + kVectorOffset + 4 * i);
        out[n++] = (v & componentMask) | (v & (componentMask << 16));
    }
    return n;
}

// Decodes a picture directly into one command reservation: gather and check, choose the program,
// write the surface and picture words, then one command per macroblock. The WMV9_B and VC1_B kinds
// branch off to RunDecodeShaderPasses, which gathers everything again for itself.
uint32_t RunDecodeEnginePasses(HAL_CONTEXT* hal, void* request) {
    (void)request;
    if (!hal || !hal->VideoContext)
        return VIDEO_BAD_ARGUMENT;
    ResidualPass pass{};
    if (const uint32_t r = GatherResidualPass(hal, &pass))
        return r;
    VIDEO_CONTEXT* video = pass.video;
    const DXVA_PictureParameters& p = pass.picture;
    if (HW_GPU_INFO* gpu = FirstGpuInfo(hal))
        gpu->VideoFlags |= HW_VIDEO_FLAG_OVERLAYS_PENDING;

    bool idctLoaded = false;
    // With no records there is nothing to read, so the type falls back to host residual and the
    // IDCT program is not loaded.
    const uint16_t firstType =
        pass.records ? Read16(pass.control + offsetof(DXVA_MBctrl_I_HostResidDiff_1, wMBtype)) : kTypeHostResidual;
    // The first record decides which program is loaded for the whole picture, while
    // EmitMacroblockCommand looks at each record for the command form.
    if (video->DecodeMode == VIDEO_MODE_MPEG2_IDCT && (firstType & kTypeHostResidual) == 0) {
        if (const uint32_t r = LoadIdctPixelProgram(hal))
            return r;
        idctLoaded = true;
    } else if (MotionCompKind(video->DecodeKind)) {
        return RunDecodeShaderPasses(hal, request);
    }

    pass.target = decode::Target(video, p.wDecodedPictureIndex);
    if (!pass.target)
        return VIDEO_BLIT_FAILED;
    if (uint32_t* state = decode::VideoState(pass.target))
        *state &= ~kStateDecodePending;
    const uint32_t width = GetSurfaceAttribute(pass.target, decode::kAttrWidth);
    SetSurfaceAttribute(pass.target, decode::kAttrFlags,
                        GetSurfaceAttribute(pass.target, decode::kAttrFlags) & ~kFlagBit13);
    pass.forward = decode::Target(video, p.wForwardRefPictureIndex);
    pass.backward = decode::Target(video, p.wBackwardRefPictureIndex);
    // A picture may name no valid reference. The target stands in, so that the three surface
    // registers and their patch entries always have a surface.
    if (!pass.forward)
        pass.forward = pass.target;
    if (!pass.backward)
        pass.backward = pass.target;

    // Every handled macroblock gets one command of at most eight words and one reference.
    if (pass.emitted > (UINT32_MAX - kHeaderWords) / kCommandMaxWords)
        return VIDEO_NO_MEMORY;
    decode::PacketWriter w;
    CMDBUF_RESERVE_REQUEST reserve{kCommandMaxWords * pass.emitted + kHeaderWords, CMDBUF_CLASS_REGISTERS,
                                   &w.start, 0};
    // The four extra references are the forward, target and backward surfaces and the residual
    // base, the last of which is used for AGP memory alone.
    if (CmdBufReserveWithRefs(hal, &reserve, pass.emitted + 4) != HAL_OK || !w.start)
        return VIDEO_NO_MEMORY;
    w.capacity = reserve.DwordCount;
    if (!idctLoaded)
        w.Register(R_00288C_ALPHA_DEPTH_TEST, 0);
    w.Register(R_001D5C_DECODE_RESET, 0);
    bool referenced = true;
    // Local memory needs no base. The words written here come out of the two that kHeaderWords
    // sets aside for this case.
    if (GetSurfaceAttribute(pass.residual, decode::kAttrPool) == decode::kPoolAgp) {
        w.Put(kResidualBaseHeader);
        const uint32_t* at = w.Put(GetSurfaceAttribute(pass.residual, SURFACE_ATTR_ADDRESS) | 1);
        referenced = decode::Reference(hal, pass.residual, 0, decode::kClassResidualBase, w.start, at);
    }
    const SurfaceWords words[3] = {ForwardWord(pass),
                                   {pass.target, R_002028_DECODE_TARGET, decode::kClassDestination},
                                   {pass.backward, R_002024_DECODE_BACKWARD_REFERENCE, decode::kClassBackward}};
    uint32_t positions[3] = {};
    PutReferenceWords(w, pass, width, words, positions);
    referenced = referenced && !w.overflow && ReferenceWords(hal, w, words, positions);
    // Without all surface entries the address words cannot be trusted to be patched, so the packet
    // is marked as overflowed before Commit and the function leaves without a kickoff.
    if (!referenced) {
        w.overflow = true;
        w.Commit(hal);
        return VIDEO_NO_MEMORY;
    }
    w.Register(R_001D30_DECODE_PICTURE,
               PictureWordCommon(p) | S_001D30_IDCT(video->DecodeMode == VIDEO_MODE_MPEG2_IDCT));

    MacroblockWalk walk{pass};
    LoopStep step{};
    while (walk.Next(&step)) {
        bool stop = false;
        // The macroblocks of a skip run share one record and one residual address; the column
        // alone advances.
        for (uint32_t i = 0; i <= step.run && !stop; ++i) {
            const uint32_t mark = w.used;
            uint32_t* command = w.start + w.used;
            const uint32_t n = EmitMacroblockCommand(hal, (pass.residualBase + step.residualOffset) / 4, step.record,
                                                     step.column + i, step.row, command);
            // The command was written past the PacketWriter, so its position is moved by hand.
            // Room is ensured by the reservation, which counted eight words for each macroblock
            // CheckRecords found.
            w.used += n;
            const uint32_t residualOffset =
                video->BufferSlots[DXVA_BUFFER_RESIDUAL_DIFFERENCE].DataOffset + step.residualOffset;
            // Word 1 of the command holds the residual address, hence command + 1. The entry takes
            // the byte offset from the start of the surface, while the word itself carries the
            // full address divided by 4.
            if (!decode::Reference(hal, pass.residual, residualOffset, decode::kClassData, w.start, command + 1)) {
                w.used = mark; // the command without its patch entry does not go out
                stop = true;
            }
        }
        if (stop)
            break;
    }
    // The commands must be committed before the sync is emitted, and both before the kickoff. This
    // point is also reached after a stopped loop, so the macroblocks written up to then still go
    // out.
    w.Commit(hal);
    EmitSync3D(hal, 1);
    CmdBufKickoff(hal);
    return VIDEO_OK;
}

// Runs the loop filter if the picture's parameters ask for it and otherwise succeeds without
// emitting anything.
uint32_t FlushDecodeShaderPass(HAL_CONTEXT* hal, void* request) {
    (void)request;
    const VIDEO_CONTEXT* video = hal ? hal->VideoContext : nullptr;
    if (!video)
        return VIDEO_BAD_ARGUMENT;
    if (decode::Picture(video).bPicDeblocked & kDeblockedFilterRan)
        return RunDecodeFilterPass(hal);
    return VIDEO_OK;
}

// Does not block: it sets Answer to 1 while the fence is still pending. In the other cases Answer
// is left alone, so the caller must clear it beforehand and repeat the call to wait.
uint32_t WaitDecodeTargetIdle(HAL_CONTEXT* hal, void* request) {
    VIDEO_CONTEXT* video = hal ? hal->VideoContext : nullptr;
    auto* r = static_cast<DECODE_IDLE_REQUEST*>(request);
    if (!video || !r)
        return VIDEO_BAD_ARGUMENT;
    DXVA_BUFFER_SLOT& slot = video->BufferSlots[DXVA_BUFFER_RESIDUAL_DIFFERENCE];
    if (!slot.Surfaces || !r->Surface)
        return VIDEO_OK;
    // An empty first entry adopts a surface of the decode buffer format, so the comparison below
    // matches it at once and the fence is queried.
    if (GetSurfaceAttribute(r->Surface, kAttrFormatCode) == kInternalFormatDecodeBuffer && !slot.Surfaces[0])
        slot.Surfaces[0] = r->Surface;
    if (slot.Surfaces[0] == r->Surface) {
        SYNC_RECORD& fence = video->TargetFences[0];
        HwQuerySyncRecord(hal, &fence); // a fence without the valid marker is reported done
        if (fence.Done == kDoneWordPending)
            r->Answer = 1;
    }
    return VIDEO_OK;
}

namespace {

// The WMV9/VC-1 pass's work lists: command words in two lists and the references they need, each recorded
// with its list and its word position there, entered once the words have their final place.
struct RecordedReference {
    // Index of the address word within its own list, not within the command buffer. The final
    // place is the list's start in the buffer plus this number.
    uint32_t position;
    HAL_SURFACE* surface;
    uint32_t offset;
    uint32_t driverClass;
    uint32_t list;
};
constexpr uint32_t kWorkListExtraWords = 171;
// Smaller than RecordedReference where pointers take eight bytes; the allocation takes the larger
// of the two estimates for that reason.
constexpr uint32_t kWorkReferenceBytes = 20;
constexpr uint32_t kWorkReferenceExtra = 60;
constexpr uint32_t kConstantBlockHeader = RegisterPacketHeader(R_002A00_PS_CONSTANT_X, 160);
// Five register writes of two words: reset, three surface words, picture word. The second picture
// word after the lists is counted separately as the + 2 in the total.
constexpr uint32_t kShaderHeaderWords = 10;
constexpr uint32_t kTypeBackwardOnlyMask = 0x6;
constexpr uint32_t kTypeBackwardOnly = 0x4;

uint32_t ShaderPictureWord(const DXVA_PictureParameters& p) {
    return PictureWordCommon(p) | S_001D30_PRECISION(p.bMVprecisionAndChromaRelation) |
           S_001D30_FOUR_VECTORS(p.bPic4MVallowed) | S_001D30_WIDE_RESIDUAL(p.bPicSpatialResid8 != 1) |
           S_001D30_MOTION_FORM(1) | S_001D30_HEIGHT(p.wPicHeightInMBminus1 + 1u);
}

} // namespace

// Sorts the macroblock commands into two heap lists first and copies them into one reservation
// afterwards, so that the constants which the backward-only macroblocks need are loaded once
// between the lists. The commands therefore leave grouped by list and not in record order.
uint32_t RunDecodeShaderPasses(HAL_CONTEXT* hal, void* request) {
    (void)request;
    if (!hal || !hal->VideoContext)
        return VIDEO_BAD_ARGUMENT;
    ResidualPass pass{};
    if (const uint32_t r = GatherResidualPass(hal, &pass))
        return r;
    VIDEO_CONTEXT* video = pass.video;
    const DXVA_PictureParameters& p = pass.picture;
    const bool inLoop = InLoop(video, p);

    pass.backward = decode::Target(video, p.wBackwardRefPictureIndex);
    pass.forward = decode::Target(video, p.wForwardRefPictureIndex);
    pass.target = decode::Target(video, p.wDecodedPictureIndex);
    if (!pass.target)
        return VIDEO_BLIT_FAILED;
    if (uint32_t* state = decode::VideoState(pass.target))
        *state &= ~kStateYuy2View;
    // Marks the new picture so that a later picture which uses it as a reference runs the copy
    // pass first. It is set before the loop below, so a target that is named as its own reference
    // is prepared as well.
    pass.target->NeedsPreparation = 1;
    const uint32_t width = GetSurfaceAttribute(pass.target, decode::kAttrWidth);
    SetSurfaceAttribute(pass.target, decode::kAttrFlags,
                        GetSurfaceAttribute(pass.target, decode::kAttrFlags) & ~kFlagBit13);
    // Preparation is done once per surface: clearing the flag keeps a surface that serves as both
    // references from being copied twice. The fallback to the target comes after the check, so it
    // does not start a copy by itself.
    for (HAL_SURFACE** reference : {&pass.backward, &pass.forward}) {
        if (*reference && (*reference)->NeedsPreparation) {
            RunReferenceCopyPass(hal, *reference, 0);
            (*reference)->NeedsPreparation = 0;
        }
        if (!*reference)
            *reference = pass.target;
    }

    // The work lists: each macroblock takes one command of at most eight words and one reference.
    const uint64_t listBytes = (uint64_t{kCommandMaxWords} * pass.emitted + kWorkListExtraWords) * 8;
    const uint64_t referenceBytes =
        std::max<uint64_t>(uint64_t{kWorkReferenceBytes} * pass.emitted + kWorkReferenceExtra,
                           sizeof(RecordedReference) * (uint64_t{pass.emitted} + 3));
    if (listBytes > UINT32_MAX || referenceBytes > UINT32_MAX)
        return VIDEO_NO_MEMORY;
    auto* words = static_cast<uint32_t*>(PrivateHeapAllocSized(static_cast<uint32_t>(listBytes), TAG_VIDEO));
    auto* references =
        static_cast<RecordedReference*>(PrivateHeapAllocSized(static_cast<uint32_t>(referenceBytes), TAG_VIDEO));
    if (!words || !references) {
        PrivateHeapRelease(words);
        PrivateHeapRelease(references);
        return VIDEO_NO_MEMORY;
    }
    // The programs go out once the work blocks are had, so that a failed allocation leaves nothing emitted.
    AssembleDecodePixelProgram(hal, 0, nullptr, 0);
    // At least emitted + 3 by the size chosen above, so the limit in the loop does not cut off a
    // picture that CheckRecords has counted.
    const uint32_t maxReferences = static_cast<uint32_t>(referenceBytes / sizeof(RecordedReference));
    // List 0 (forward and two-way macroblocks) fills from the start, list 1 (backward only) from the middle.
    uint32_t* lists[2] = {words, words + kCommandMaxWords * pass.emitted};
    uint32_t used[2] = {0, 0};
    uint32_t referenceCount = 0;

    MacroblockWalk walk{pass};
    LoopStep step{};
    while (walk.Next(&step)) {
        const uint16_t type = Read16(step.record + offsetof(DXVA_MBctrl_I_HostResidDiff_1, wMBtype));
        // Backward set and forward clear. Macroblocks with neither bit go to list 0, in line with
        // the forward default in the command.
        const uint32_t list = (type & kTypeBackwardOnlyMask) == kTypeBackwardOnly ? 1 : 0;
        for (uint32_t i = 0; i <= step.run && referenceCount < maxReferences; ++i) {
            uint32_t* command = lists[list] + used[list];
            // Recorded before the command is built, while used[list] is still its first word; the
            // + 1 names the residual address word.
            references[referenceCount++] = {used[list] + 1, pass.residual,
                                            video->BufferSlots[DXVA_BUFFER_RESIDUAL_DIFFERENCE].DataOffset +
                                                step.residualOffset,
                                            decode::kClassData, list};
            used[list] += EmitMacroblockCommand(hal, (pass.residualBase + step.residualOffset) / 4, step.record,
                                                step.column + i, step.row, command);
        }
    }

    uint32_t answer = VIDEO_OK;
    // One header word plus the block, counted only when list 1 has commands. It must agree with
    // the condition under which the constants are written below.
    const uint32_t constantWords = used[1] ? 1 + DECODE_CONSTANT_WORDS : 0;
    const uint32_t total = kShaderHeaderWords + used[0] + constantWords + used[1] + 2;
    decode::PacketWriter w;
    CMDBUF_RESERVE_REQUEST reserve{total, CMDBUF_CLASS_REGISTERS, &w.start, 0};
    if (CmdBufReserveWithRefs(hal, &reserve, referenceCount + 3) != HAL_OK || !w.start) {
        answer = VIDEO_NO_MEMORY;
    } else {
        w.capacity = total;
        w.Register(R_001D5C_DECODE_RESET, 0);
        const SurfaceWords surfaceWords[3] = {
            ForwardWord(pass),
            {pass.target, R_002028_DECODE_TARGET, decode::kClassDestination},
            {pass.backward, R_002024_DECODE_BACKWARD_REFERENCE, decode::kClassBackward}};
        uint32_t positions[3] = {};
        PutReferenceWords(w, pass, width, surfaceWords, positions);
        const uint32_t picture = ShaderPictureWord(p);
        w.Register(R_001D30_DECODE_PICTURE, picture);
        // Taken after the picture word, so normally 10. If the first command has five words, the
        // second one's address word has position 6 and ends up at word 16.
        uint32_t listStart[2] = {w.used, 0};
        // Copied around the PacketWriter, so `used` is advanced by hand; the total reserved above
        // includes both lists.
        std::copy(lists[0], lists[0] + used[0], w.start + w.used);
        w.used += used[0];
        if (used[1]) {
            // The constant block is this call's own (never shared between devices).
            DECODE_CONSTANT_BLOCK constants{};
            // The order matters: the block is built first and the range constants are then reset
            // in it, before its words are copied out.
            BuildMotionCompConstants(hal, &constants, 0);
            ResetDecodeRangeConstants(hal, &constants);
            w.Put(kConstantBlockHeader);
            for (const auto& entry : constants.Entry)
                for (uint32_t c : entry)
                    w.Put(c);
            listStart[1] = w.used;
            std::copy(lists[1], lists[1] + used[1], w.start + w.used);
            w.used += used[1];
        }
        w.Register(R_001D30_DECODE_PICTURE, picture);
        // The patch entries wait until every word has its final place, because the lists moved
        // from the heap into the reservation. One failed entry gives up the whole packet.
        bool referenced = !w.overflow && ReferenceWords(hal, w, surfaceWords, positions);
        for (uint32_t i = 0; i < referenceCount && referenced; ++i) {
            const RecordedReference& r = references[i];
            referenced = decode::Reference(hal, r.surface, r.offset, r.driverClass, w.start,
                                           w.start + listStart[r.list] + r.position);
        }
        if (!referenced) {
            w.overflow = true;
            answer = VIDEO_NO_MEMORY;
        }
        w.Commit(hal);
    }
    // Intra pictures outside the in-loop mode are filtered here already. VideoDecodeExecute relies
    // on this: it returns early for the deblocking buffer of such a picture, so the two conditions
    // must stay in step.
    if (answer == VIDEO_OK && !inLoop && p.bPicIntra && (p.bPicDeblocked & kDeblockedFilterRan))
        RunDecodeFilterPass(hal);
    // Done after a failed reservation too, since AssembleDecodePixelProgram and the reference
    // copies come before it. The work lists can be released now, as their contents have been
    // copied.
    CmdBufKickoff(hal);
    PrivateHeapRelease(words);
    PrivateHeapRelease(references);
    return answer;
}

// Applies new picture parameters to the surfaces before any macroblock arrives: target geometry,
// decode flags and the intensity compensation of the forward reference. It expects the parameters
// as rewritten by HandlePictureParameters, with sizes in macroblocks. A picture index without a
// surface is skipped and not reported.
uint32_t DecodeExecutePicture(HAL_CONTEXT* hal, void* request) {
    VIDEO_CONTEXT* video = hal ? hal->VideoContext : nullptr;
    if (!video || !request)
        return VIDEO_BAD_ARGUMENT;
    DXVA_PictureParameters p;
    std::memcpy(&p, request, sizeof p);
    const uint32_t kind = video->DecodeKind;
    if (HAL_SURFACE* target = decode::Target(video, p.wDecodedPictureIndex)) {
        if (!MotionCompKind(kind)) {
            // The picture's size in pixels; it must fit the target's allocation.
            uint32_t width = (p.wPicWidthInMBminus1 + 1u) * (p.bMacroblockWidthMinus1 + 1u);
            uint32_t height = (p.wPicHeightInMBminus1 + 1u) * (p.bMacroblockHeightMinus1 + 1u);
            // A field holds half the lines of the frame that the surface stores. A field of 18
            // macroblock rows is 288 lines, so the surface height becomes 576.
            if (p.bPicStructure != 3)
                height *= 2;
            const uint32_t pitch = ResourceEngineComputePitch(hal, width, target->Format, target->KindFlags);
            // Compared in 64 bits and before the surface is changed, so a picture that does not
            // fit leaves the old geometry intact.
            if (uint64_t{pitch} * height > target->Size)
                return VIDEO_BAD_ARGUMENT;
            target->Width = width;
            target->Height = height;
            target->Pitch = pitch;
            const HW_GPU_INFO* gpu = FirstGpuInfo(hal);
            // Clamped to the last column of the tile table, since the surface's bytes per pixel
            // serve as an index into it.
            const uint32_t b = std::min(target->BytesPerPixel, HW_TILE_BYTES_PER_PIXEL_MAX - 1);
            const uint32_t tileWidth = gpu ? gpu->TileTable[HW_TILE_WIDTH_BYTES + b] : 0;
            const uint32_t tileRows = gpu ? gpu->TileTable[HW_TILE_ROWS + b] : 0;
            // Tile counts are rounded up so that a partly covered tile is included: a pitch of
            // 3000 with 512-byte tiles gives 6. A zero table entry leaves the old count and avoids
            // a division by zero.
            if (tileWidth)
                target->TilesAcross = (pitch + tileWidth - 1) / tileWidth;
            if (tileRows)
                target->TilesDown = (height + tileRows - 1) / tileRows;
            if (target->BitsPerPixel)
                target->AlignedWidth = pitch * 8 / target->BitsPerPixel;
        }
        if (uint32_t* state = decode::VideoState(target))
            *state |= kStateDecoded;
        if (MotionCompKind(kind)) {
            uint32_t flags = GetSurfaceAttribute(target, decode::kAttrFlags) | kFlagMotionCompensated;
            // Written in both directions, because the surface may be reused and must not keep the
            // range flag of an earlier picture.
            flags = (p.bPicDeblocked & kDeblockedRangeReduced) ? flags | kFlagRangeReduced : flags & ~kFlagRangeReduced;
            SetSurfaceAttribute(target, decode::kAttrFlags, flags);
            target->DecodeFlags &= ~SURFACE_DECODE_REFERENCE_ADJUSTED;
        }
    }
    if (MotionCompKind(kind)) {
        if (HAL_SURFACE* forward = decode::Target(video, p.wForwardRefPictureIndex)) {
            // The neutral value depends on kind and structure. 8224 is 0x2020, that is 32 in both
            // bytes, against a single 32 for a frame. A frame with 32 and 0 changes nothing, one
            // with 40 and 0 marks the forward surface with scale 40.
            const uint16_t expected = kind == VIDEO_KIND_WMV9_B ? kNoCompensationWmv9
                                      : p.bPicStructure == 3    ? kNoCompensationVc1Frame
                                                                : kNoCompensationVc1Field;
            if (p.wBitstreamFcodes != expected || p.wBitstreamPCEelements != 0) {
                forward->IntensityCompensation = 1;
                forward->IntensityScale = p.wBitstreamFcodes;
                forward->IntensityShift = p.wBitstreamPCEelements;
            }
        }
    }
    if (kind == VIDEO_KIND_WMV8_A || kind == VIDEO_KIND_WMV9_A || MotionCompKind(kind)) {
        HAL_SURFACE* deblocked = decode::Target(video, p.wDeblockedPictureIndex);
        if (deblocked && RefreshAsked(p))
            SetSurfaceAttribute(deblocked, decode::kAttrFlags,
                                GetSurfaceAttribute(deblocked, decode::kAttrFlags) & ~kFlagBit13);
    }
    return VIDEO_OK;
}

namespace {

// Type 1: the picture parameters, copied into the context first; the rewrites of kinds 145 and 161 apply to the
// copy, which slot 24 receives. The application's buffer is never written.
uint32_t HandlePictureParameters(HAL_CONTEXT* hal, VIDEO_CONTEXT* video, const DECODE_BUFFER_REQUEST& r) {
    const uint8_t* bytes = DescribedBytes(video, r, sizeof(DXVA_PictureParameters));
    if (!bytes)
        return VIDEO_BAD_ARGUMENT;
    DXVA_PictureParameters p;
    std::memcpy(&p, bytes, sizeof p);
    if (MotionCompKind(video->DecodeKind)) {
        if (video->DecodeKind == VIDEO_KIND_VC1_B) {
            // This kind passes pixel sizes minus one; the decoder works in macroblocks.
            p.bPicStructure &= 3;
            const uint32_t width = p.wPicWidthInMBminus1 + 1u;
            const uint32_t height = p.wPicHeightInMBminus1 + 1u;
            video->PictureSize[0] = width;
            video->PictureSize[1] = height;
            // Rounds pixels up to whole macroblocks: a height field of 1079 means 1080 pixels,
            // (1080 + 15) >> 4 = 68 rows, stored as 67. The exact pixel size stays available in
            // PictureSize.
            p.wPicWidthInMBminus1 = static_cast<uint16_t>(((width + 15) >> 4) - 1);
            p.wPicHeightInMBminus1 = static_cast<uint16_t>(((height + 15) >> 4) - 1);
        }
        for (uint32_t i = 0; i < 2; ++i) {
            if (p.bMVprecisionAndChromaRelation == kPrecisionRemapFrom[i]) {
                p.bMVprecisionAndChromaRelation = kPrecisionRemapTo[i];
                break;
            }
        }
    }
    // Must precede the call below and happen after the rewrites, since decode::Picture(video) in
    // the later passes is expected to see the converted values.
    std::memcpy(video->PictureParameters, &p, sizeof p);
    if (!video->Ops || !video->Ops->pfnDecodeExecutePicture)
        return VIDEO_BAD_ARGUMENT;
    return video->Ops->pfnDecodeExecutePicture(hal, video->PictureParameters);
}

// Type 5: the matrices whose load flag is exactly 1; a luma matrix also stands in for its chroma partner when
// that one is not loaded.
uint32_t HandleQuantMatrices(VIDEO_CONTEXT* video, const DECODE_BUFFER_REQUEST& r) {
    const uint8_t* bytes = DescribedBytes(video, r, sizeof(DXVA_QmatrixData));
    if (!bytes)
        return VIDEO_BAD_ARGUMENT;
    DXVA_QmatrixData q;
    std::memcpy(&q, bytes, sizeof q);
    constexpr uint32_t kIntraLuma = 0, kInterLuma = 1, kIntraChroma = 2, kInterChroma = 3;
    for (uint32_t m = 0; m < 4; ++m) {
        if (q.bNewQmatrix[m] == 1)
            std::memcpy(video->QuantMatrices[m], q.Qmatrix[m], sizeof q.Qmatrix[m]);
    }
    // Tested after the loop and against the new luma matrix. If neither luma nor chroma is loaded,
    // the stored chroma matrix stays as it was.
    if (q.bNewQmatrix[kIntraChroma] != 1 && q.bNewQmatrix[kIntraLuma] == 1)
        std::memcpy(video->QuantMatrices[kIntraChroma], q.Qmatrix[kIntraLuma], sizeof q.Qmatrix[kIntraLuma]);
    if (q.bNewQmatrix[kInterChroma] != 1 && q.bNewQmatrix[kInterLuma] == 1)
        std::memcpy(video->QuantMatrices[kInterChroma], q.Qmatrix[kInterLuma], sizeof q.Qmatrix[kInterLuma]);
    return VIDEO_OK;
}

// Type 13: the alpha-blend combination becomes one blend record for slot 28; its rectangles live in `blend`.
// 2 for bad indices or a record that does not fit its buffer; DECODE_BLEND_NO_GRAPHIC when there is no
// graphic to blend.
constexpr uint32_t DECODE_BLEND_NO_GRAPHIC = 0xFFFFFFFF;
constexpr uint32_t kConfigurationBlendOnly = 2;
// The record points at the other members and at rectangles inside `combination`, so the whole
// object must stay in place while the record is used; a copy would still point into the original.
struct BlendWork {
    SUBSTREAM_BLEND_RECORD record;
    DXVA_BlendCombination combination;
    RECT pictureSource;
    uint8_t palette[VIDEO_PROCESS_PALETTE_BYTES];
};

uint32_t HandleBlendCombination(HAL_CONTEXT* hal, VIDEO_CONTEXT* video, const DECODE_BUFFER_REQUEST& request,
                                BlendWork* work, OVERLAY_RECT* destination) {
    const uint8_t* bytes = DescribedBytes(video, request, sizeof(DXVA_BlendCombination));
    if (!bytes)
        return VIDEO_BAD_ARGUMENT;
    DXVA_BlendCombination& c = work->combination;
    std::memcpy(&c, bytes, sizeof c);
    SUBSTREAM_BLEND_RECORD& r = work->record;
    r = SUBSTREAM_BLEND_RECORD{};
    // Sixteenths of a pixel become whole pixels and the fraction is dropped: 11520 becomes 720.
    work->pictureSource = {c.PictureSourceRect16thPel.left / 16, c.PictureSourceRect16thPel.top / 16,
                           c.PictureSourceRect16thPel.right / 16, c.PictureSourceRect16thPel.bottom / 16};
    r.PictureSource = &work->pictureSource;
    r.PictureDestination = &c.PictureDestinationRect;
    r.GraphicSource = &c.GraphicSourceRect;
    r.GraphicDestination = &c.GraphicDestinationRect;
    r.Alpha = c.bWholePlaneAlpha;
    r.Color = reinterpret_cast<const uint8_t*>(&c.OutsideYUVcolor);
    r.Kind = video->ConfigurationType;
    if (video->ConfigurationType == kConfigurationBlendOnly) {
        r.BlendOn = c.bBlendOn;
        r.BlendDelay = c.wBlendDelay;
    } else {
        // Bounds the application's indices by the number of targets the device has and by the size
        // of the target array, before either one is looked up.
        const uint32_t count = std::min(video->BufferSlots[DXVA_BUFFER_TARGET].Count, VIDEO_DECODE_TARGETS);
        HAL_SURFACE* source = c.wPictureSourceIndex < count ? decode::Target(video, c.wPictureSourceIndex) : nullptr;
        HAL_SURFACE* blended =
            c.wBlendedDestinationIndex < count ? decode::Target(video, c.wBlendedDestinationIndex) : nullptr;
        if (!source || !blended)
            return VIDEO_BAD_ARGUMENT;
        r.Picture = source;
        r.Destination = blended;
    }
    HAL_SURFACE* ia44 = decode::SlotSurface(video, DXVA_BUFFER_IA44_SURFACE);
    HAL_SURFACE* ayuv = decode::SlotSurface(video, DXVA_BUFFER_AYUV_PALETTE);
    // An IA44 graphic takes precedence and cannot be drawn without its palette, so a missing
    // palette is an error. An AYUV surface carries its own colours and is used directly as the
    // graphic.
    if (ia44) {
        const uint8_t* palette = SlotBytes(video, DXVA_BUFFER_AYUV_PALETTE, VIDEO_PROCESS_PALETTE_BYTES);
        if (!palette)
            return VIDEO_BAD_ARGUMENT;
        std::memcpy(work->palette, palette, sizeof work->palette);
        r.Palette = work->palette;
        r.Graphic = ia44;
        r.GraphicStride = video->BufferSlots[DXVA_BUFFER_IA44_SURFACE].Stride;
    } else if (ayuv) {
        r.Graphic = ayuv;
        r.GraphicStride = video->BufferSlots[DXVA_BUFFER_AYUV_PALETTE].Stride;
    } else {
        return DECODE_BLEND_NO_GRAPHIC;
    }
    if (const uint32_t answer = VideoExecuteCopyPass(hal, &r))
        return answer;
    video->DecodeTarget = r.Destination;
    *destination = {c.PictureDestinationRect.left, c.PictureDestinationRect.top, c.PictureDestinationRect.right,
                    c.PictureDestinationRect.bottom};
    return VIDEO_OK;
}

// Step 2: the description goes into the slot of its type. 2 for a type beyond the slots or an index beyond the
// slot's surface array (nothing stored then).
uint32_t StoreDescription(VIDEO_CONTEXT* video, const DECODE_BUFFER_REQUEST& r) {
    if (r.Code >= VIDEO_BUFFER_SLOTS)
        return VIDEO_BAD_ARGUMENT;
    DXVA_BUFFER_SLOT& slot = video->BufferSlots[r.Code];
    const uint32_t length = VideoSlotArrayLength(r.Code);
    if (slot.Surfaces && r.BufferIndex >= length)
        return VIDEO_BAD_ARGUMENT;
    slot.Index = r.BufferIndex;
    slot.DataOffset = r.DataOffset;
    slot.DataSize = r.DataSize;
    slot.FirstMacroblock = r.FirstMacroblock;
    slot.MacroblockCount = r.MacroblockCount;
    slot.Width = r.Width;
    slot.Height = r.Height;
    slot.Stride = r.Stride;
    // The cast fits the slot's field type; the readers in BufferBytes take the pointer back as
    // const.
    slot.Data = const_cast<void*>(r.Data);
    if (slot.Surfaces)
        slot.Surfaces[r.BufferIndex] = r.Surface;
    return VIDEO_OK;
}

// Step 4: the cinematic overlay update after a residual, bitstream or blend buffer.
void ExecuteUpdateCinematic(HAL_CONTEXT* hal, VIDEO_CONTEXT* video, uint32_t type, const OVERLAY_RECT* destination) {
    if (!hal->Settings || hal->Settings[DS_VKTDW_CinematicMode] == 0)
        return;
    const DXVA_PictureParameters p = decode::Picture(video);
    CINEMATIC_UPDATE_REQUEST request{};
    request.Kind = type == DXVA_BUFFER_ALPHA_BLEND_COMBINATION ? CINEMATIC_KIND_BLEND
                   : p.bPicIntra                               ? CINEMATIC_KIND_INTRA
                   : p.bPicBackwardPrediction                  ? CINEMATIC_KIND_BACKWARD
                                                               : CINEMATIC_KIND_FORWARD;
    request.Surface = video->DecodeTarget;
    if (destination) {
        request.X0 = destination->Left;
        request.Y0 = destination->Top;
        request.Width = destination->Right;
        request.Height = destination->Bottom;
    }
    for (uint32_t unit = 0; unit < 2; ++unit) {
        OVERLAY_UNIT_QUERY query{OVERLAY_QUERY_CINEMATIC, unit, 0};
        OverlayQueryUnit(hal, &query);
        // A unit without an answer to the cinematic query is passed over.
        if (!query.Answer)
            continue;
        request.Unit = unit;
        // Switches the mode off for later buffers, since the setting is checked on entry. The loop
        // still offers the update to the other unit.
        if (UpdateCinematicOverlay(hal, &request) != VIDEO_OK)
            hal->Settings[DS_VKTDW_CinematicMode] = 0;
    }
}

} // namespace

// Entry point for one buffer of the application. The description is stored first, because the
// handlers and passes find their data through the slots; buffers that start work then run it, and
// the rest just wait in their slot. An error return leaves the stored description in place.
uint32_t VideoDecodeExecute(HAL_CONTEXT* hal, DECODE_BUFFER_REQUEST* request) {
    VIDEO_CONTEXT* video = hal ? hal->VideoContext : nullptr;
    if (!video || !request)
        return VIDEO_BAD_ARGUMENT;
    if (!request->Surface && !request->Data)
        return VIDEO_BAD_ARGUMENT;
    if (const uint32_t r = StoreDescription(video, *request))
        return r;
    // Read before the switch, so for a picture-parameter buffer these are still the previous
    // picture's values; that case does not use them.
    const DXVA_PictureParameters p = decode::Picture(video);
    const bool inLoop = InLoop(video, p);
    HAL_SURFACE* decoded = decode::Target(video, p.wDecodedPictureIndex);
    OVERLAY_RECT blendDestination{};
    const OVERLAY_RECT* destination = nullptr;
    BlendWork blend;
    switch (request->Code) {
        case DXVA_BUFFER_PICTURE_PARAMETERS:
            if (const uint32_t r = HandlePictureParameters(hal, video, *request))
                return r;
            break;
        case DXVA_BUFFER_RESIDUAL_DIFFERENCE:
            if (const uint32_t r = VideoRunDecodeEnginePasses(hal, video->DecodeTarget))
                return r;
            // Refreshes now if no later step will: either no filter was asked for, or the picture
            // is intra outside the in-loop mode and its deblocking buffer returns early below.
            // Otherwise the refresh waits until the filter has run.
            if (FilteredKind(video->DecodeKind) && RefreshAsked(p) &&
                (!(p.bPicDeblocked & kDeblockedFilterRan) || (p.bPicIntra && !inLoop)))
                VideoRefreshSurface(hal, nullptr, nullptr);
            // Set after the pass, which still receives the previous target as its argument, and
            // before the overlay update, which shows the new one.
            video->DecodeTarget = decoded;
            break;
        case DXVA_BUFFER_DEBLOCKING_CONTROL:
            if (!inLoop && p.bPicIntra && (p.bPicDeblocked & kDeblockedFilterRan))
                return VIDEO_OK; // the filter pass already ran with the residual pass
            if (const uint32_t r = VideoFlushDecodeShaderPass(hal, nullptr))
                return r;
            // Comes after the filter pass so that the refresh sees its output; this is the refresh
            // which the residual case held back.
            if (RefreshAsked(p))
                VideoRefreshSurface(hal, nullptr, nullptr);
            video->DecodeTarget = decoded;
            break;
        case DXVA_BUFFER_INVERSE_QUANTIZATION:
            if (const uint32_t r = HandleQuantMatrices(video, *request))
                return r;
            break;
        case DXVA_BUFFER_BITSTREAM:
            VideoDecodeNop26(hal, nullptr);
            video->DecodeTarget = decoded;
            break;
        case DXVA_BUFFER_ALPHA_BLEND_COMBINATION: {
            const uint32_t r = HandleBlendCombination(hal, video, *request, &blend, &blendDestination);
            // Nothing to blend counts as success, but returns before the overlay update, as no new
            // picture was produced.
            if (r == DECODE_BLEND_NO_GRAPHIC)
                return VIDEO_OK;
            if (r)
                return r;
            destination = &blendDestination;
            break;
        }
        default:
            break; // only stored
    }
    if (request->Code == DXVA_BUFFER_RESIDUAL_DIFFERENCE || request->Code == DXVA_BUFFER_BITSTREAM ||
        request->Code == DXVA_BUFFER_ALPHA_BLEND_COMBINATION)
        ExecuteUpdateCinematic(hal, video, request->Code, destination);
    return VIDEO_OK;
}
