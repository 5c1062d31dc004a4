// The adapter's command side, attached to a register model: the command FIFO fed by the command window, the
// command processor that decodes what leaves it, the engine status, the interrupt status and enable
// registers, and the memory the engine fetches DMA buffers from.
//
// The processor decodes:
//   - register packets (0x9 in the top nibble, register in the low 16 bits, count - 1 in bits 18-27) into
//     a logged register file; a packet naming a register with bit 0 set (0x2069, the engine's sync port, and
//     the other sync forms the drivers write) is a sync word: its count field is a wait amount and one data
//     word follows;
//   - DMA 0x80000000 | n (local video memory) and 0x88000000 | n (the aperture), then the bus address:
//     the n dwords are fetched and decoded in turn;
//   - fences 0x38000000 | slot and 0x30000000 | slot (the slot in the low 24 bits), then the value: the value
//     goes into dword 3 of the slot in the fence page at the physical address in register 0x8520 (or in the
//     page given by SetFencePage); a slot beyond the page's kFencePageSlots writes nothing; the 0x38 form
//     also raises kEngineInterruptBit in the interrupt status;
//   - NOP words (0xE in the top nibble);
//   - draws (the draw log): vertices inline (0x1 in the top nibble: count x dwords-per-vertex words follow),
//     indices inline (0x2, bits 22 and 23 clear: the 16- or 32-bit indices follow), a sequential draw (0x2,
//     bit 23: nothing follows) and an index-buffer draw (0x2, bit 22: its address word follows; also logged as
//     a split command). Each draw is logged with its type, count, dwords per vertex or index size, payload or
//     address, and the stream registers 0x1C10 to 0x1C5C as they stand; a reserved bit set, or a payload
//     that runs past the end of the fetched buffer, is recorded as a violation;
//   - the 3D engine runs each draw (engine3d.cpp): the vertices from the inline payload or from the streams
//     (0x1C10 on, stride dwords at 0x1C50 on, fetch descriptors at 0x1C60 on) by the sequential count or the
//     indices, the native vertex program at 0x1000 (last instruction in bits 0-8 of 0x1A00) with the shader
//     constants at 0x0000 and the fixed constants at 0x1A10, then triangle set-up of lists, strips and fans with
//     the cull mode and scissor of the setup registers; what it does per draw is in Draws3D;
//   - the 2D engine's solid fill (0x44 in the top byte, form 0x27C in bits 1-9): destination address (bit 0:
//     the aperture), pitch word (pitch in bytes, bits 16-17 the format: 0 16-bit pixels, else 32-bit), clip
//     and key words when the header says so, position (y << 16 | x) and size (rows << 16 | width). Each pixel
//     becomes (old AND NOT mask) OR (value AND mask): the value from register 0x28B0, or with header bit 0
//     the 64 pattern dwords of 0x2300-0x23FC repeated along each row; the mask is register 0x28C0, cut to
//     bits 0-23 by the byte enables 0xF0FFF0FF in 0x28A0 and to bits 24-31 by 0x0F000F00. Pixels are placed
//     row by row at the pitch also when the pitch word asks for the tiled layout (bit 18): exact for fills of
//     whole tiles and for patterns, not for a part of a tiled surface. Pixels outside the mapped memory are
//     not written.
//   - the 2D engine's blit (0x44 in the top byte, form 0x240 with the size code in bits 2-5; the tiled-upload
//     row 0x44CC0270 is the 32-bit one): destination address (bit 0: the aperture), pitch word (pitch in bytes;
//     bits 16-17 the format, 0 16-bit pixels, else 32-bit; bit 18 the tiled placement), the clip words
//     (top << 16 | left, bottom << 16 | right, both inclusive) and the key word when the header says so,
//     position and size (rows << 16 | width), then the source: inline, a count N and N words holding the rows
//     one after the other, each padded to whole dwords; or from memory (bit 31 of the word after the size):
//     rows | 0x80000000, the source address (bit 1 local memory, bit 0 the aperture, the low two bits cleared
//     for the address) and the source pitch word (pitch in dwords from bit 12, dwords per row below). Raster
//     operation 0xCC copies; any other is logged as unsupported and writes nothing. Clip words keep pixels
//     outside them unwritten; with the key bits a source pixel that equals the key under the mask of register
//     0x28B8 is not written; every written pixel is (old AND NOT mask) OR (new AND mask) with the mask of
//     register 0x28C0. The tiled placement puts pixel (x, y) where the tiled layout of whole tiles does: tiles
//     of 4096 bytes, 128 x 16 pixels at 16 bits and 64 x 16 at 32 bits, tile T = row of tiles x NX + tile
//     column (NX = the pitch in whole 256-byte tile rows, rounded up), the pixel index inside the tile x0-x2,
//     y0-y2, the remaining x bits of the tile, y3; with the bank swizzle set (SetBankSwizzle) odd rows of tiles
//     flip tile-column bit 0 (mode 1, NX even) or bit 1 (mode 0, NX a multiple of 4). Surfaces lower or
//     narrower than one tile use smaller tiles in the driver's layout; the engine does not place those.
//   - the 2D surface copy (0x44 in the top byte, raster operation in bits 16-23, form 0x348), written by the
//     miniport's presents and paging and by the user-mode driver's engine copy: destination address and pitch
//     word, source address and pitch word, the key when both key bits 0x5000 are set (0x44CC5348), the source
//     point unless the operation reads no source (0x00, 0x55, 0xAA, 0xFF), then destination point and size.
//     Each pixel becomes the operation on source and destination (operations that mix in the pattern are
//     logged as unsupported and write nothing), through the write mask 0x28C0 like the fill's; with the key, a
//     source pixel equal to it under the key mask (register 0x28B8) leaves the destination pixel as it was.
//     Rows are read whole before they are written;
//     A continuation (form 0x048: the blit's command word with bits 8 and 9 clear) is followed by the source
//     point, the destination point and the size only, and blits on the surfaces of the blit before it; after
//     the surface set-up registers 0x2008-0x2014 (destination address, pitch word, source address, pitch word)
//     it blits on those surfaces instead; either way further triplets (words with a clear top nibble) may follow
//     the first, each run as a blit of its own on the same surfaces (the block copy);
//   - surfaces of the miniport's blit with bit 18 of the pitch word are tiled: 4 KB tiles (TileGeometryFor gives
//     their width in bytes and rows by pixel size), tiles row by row across the pitch, and inside a tile the
//     rows one after the other (the model's own inner layout; TiledByteOffset is its only definition);
//   - the DMA copy 0x70000000 | (n / 16 - 1), then source, destination and a zero word: an address with bit 1 set
//     is in local video memory, with bit 0 set in the aperture (through the GART table whose address register
//     0x8540 holds with bit 3 set, in the entry form SetGartEntryFormat names; without a table, the aperture the
//     model backs), with neither a system physical address. Copies go page by page outside local memory;
//   - the in-order waits 0x68000000, 0x61000000, 0x64000000 and 0x62000000 (counted; the model runs in order);
//   - register packets whose register has bit 16 set (0x1xxxx) write the display registers of the window at
//     the register's low 16 bits (a flip's 0x900181C0 and 0x900181C4 change what controller 1 scans out).
//   - the macroblock decoder's commands (0x5002xxxx: four words, then one word per motion vector, bits 28-31 of
//     the fourth word): recorded with the picture word (0x1D30) and the decoded target (0x2028) that stand at
//     the time; the decoder itself is not modelled, so nothing is written to the pictures.
//   - the sub-picture blend (0x46xx006B and five words: position, size, rows, the graphic's address, its pitch
//     word): recorded with the picture's address and pitch word (0x2008, 0x200C) that stand at the time; the
//     blend is not modelled, so the picture is not changed.
// Anything else is recorded as unknown (the word and where it stood) and skipped one word at a time.
// The logs of the stream and of what was decoded keep their most recent entries (bounded_log.h).
// These rules are the engine's only definition: a model of the GPU that is handed whole buffers instead of
// register writes (the user-mode stand-ins' fence executor) runs them through Decode.
//
// The engine can hang (Halt): words then wait in the FIFO whatever the mode, stepping runs nothing and the
// engine status reads busy, until a soft reset (a nonzero word written to R_008524_ENGINE_RESET) empties the
// FIFO, forgets a half-decoded packet and lets the engine run again. The interrupt line is raised while an
// enabled bit (R_008508_INTERRUPT_ENABLE) is set in the interrupt status.
//
// The processor takes over the model's MMIO read hook and event hook.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "platform/adapter/register_model.h"
#include "shared/register_classes.h"
#include "shared/registers.h"

namespace plat::adapter {

namespace raster {
struct State;
struct Stats;
} // namespace raster
struct PixelDraw; // one draw's pixel side under construction (engine3d.cpp)

inline constexpr uint32_t kCommandWindowFirst = 0x10000;
inline constexpr uint32_t kCommandWindowLast = 0x1FFFF;
inline constexpr uint32_t kFifoDepth = 464;
inline constexpr uint32_t kEngineIdleStatus = 0xA00000;
inline constexpr uint32_t kEngineBusyStatus = 0x200000; // what a running engine reads while the FIFO holds work
// The fence page: 1024 slots of 16 bytes, the value word at byte 12 of its slot.
inline constexpr uint32_t kFencePageSlots = 1024;
inline constexpr uint32_t kFenceSlotBytes = 16;
inline constexpr uint32_t kFenceValueOffset = 12;
// The engine interrupt a 0x38 fence raises: a bit of both engine masks (0x2F and 0x67).
inline constexpr uint32_t kEngineInterruptBit = 0x2;

// The in-order waits of the engine.
inline constexpr uint32_t kWaitBeforeCopy = 0x68000000u;
inline constexpr uint32_t kWaitAfterCopy = 0x61000000u;
inline constexpr uint32_t kWaitFlip1 = 0x64000000u;
inline constexpr uint32_t kWaitFlip2 = 0x62000000u;
bool IsEngineWait(uint32_t word);

// The tiled layout of 2D surfaces and of the DMA copy's view of them.
inline constexpr uint32_t kSurfaceTileBytes = 4096;
struct TileGeometry {
    uint32_t widthBytes;
    uint32_t rows;
};
TileGeometry TileGeometryFor(uint32_t bytesPerPixel);
// The byte offset in a tiled surface of pitch `pitchBytes` of the byte xBytes of row y.
uint64_t TiledByteOffset(uint32_t xBytes, uint32_t y, uint32_t pitchBytes, uint32_t bytesPerPixel);

// The forms of GART table entries: the driver GART's (frame in bits 0-29, 0x80000000 free), the software
// aperture's (frame << 4 in bits 4-23, bit 2 valid) and the linked partner's (frame in bits 0-19).
enum class GartEntryFormat { Driver, Software, Partner };

class CommandProcessor {
public:
    // fourEntryUnits: the occupancy register counts in units of 4 entries below 0x7F (families 9 and 11),
    // else in units of 8 below 0x3F.
    CommandProcessor(RegisterModel& model, bool fourEntryUnits);
    ~CommandProcessor();
    CommandProcessor(const CommandProcessor&) = delete;
    CommandProcessor& operator=(const CommandProcessor&) = delete;

    // ---- the FIFO
    // Immediate: every word is executed as it arrives (the FIFO never fills). Stepped: words wait until the
    // test steps them, or until an occupancy read drains DrainPerRead of them.
    enum class Mode { Immediate, Stepped };
    void SetMode(Mode mode) { mode_ = mode; }
    void SetDrainPerRead(size_t words) { drainPerRead_ = words; }
    size_t Occupancy() const { return fifo_.size(); }
    size_t Step(size_t words); // executes up to that many queued words; returns how many ran
    size_t Overflows() const { return overflows_; }
    // Every word that entered the FIFO, in order (its window offset kept apart).
    const std::vector<uint32_t>& Stream() const { return stream_; }
    const std::vector<uint32_t>& StreamOffsets() const { return streamOffsets_; }
    // Words the stream log let go (the oldest ones, bounded_log.h) since ClearStream.
    uint64_t StreamDropped() const { return streamDropped_; }
    void ClearStream();
    size_t OccupancyReads() const { return occupancyReads_; }
    size_t StatusReads() const { return statusReads_; }
    // Bits 20 and up of the occupancy register: the scan line of display controller 2.
    void SetScanLine2(uint32_t line) { scanLine2_ = line; }

    // ---- the engine
    void HoldBusy(uint32_t status) {
        held_ = true;
        heldStatus_ = status;
    }
    void Release() { held_ = false; }
    // A hung engine: see the header comment.
    void Halt() { halted_ = true; }
    void Resume(); // an immediate engine then runs what waited
    bool Halted() const { return halted_; }
    size_t SoftResets() const { return softResets_; }

    // ---- interrupts
    void RaiseInterrupt(uint32_t bits) { interruptStatus_ |= bits; }
    uint32_t InterruptStatus() const { return interruptStatus_; }
    // The line to the interrupt controller: an enabled status bit is set.
    bool InterruptLine() const { return (interruptStatus_ & model_.MmioGet(R_008508_INTERRUPT_ENABLE)) != 0; }

    // ---- words handed over directly
    // Runs one word through the decoder as if it had just left the FIFO (the FIFO, its stream log and a
    // halt are bypassed), continuing a packet an earlier word began.
    void Decode(uint32_t word) {
        executing_ = arriving_;
        Execute(top_, word, 0);
    }
    // Forgets a half-decoded packet: the next word is read as a header.
    void RestartDecoding() { top_ = Decoder{}; }
    // The fence page as host memory (kFencePageSlots slots): fences are written there instead of at the
    // physical address in R_008520_FENCE_PAGE_ADDRESS. nullptr goes back to the register.
    void SetFencePage(void* host) { fencePage_ = static_cast<uint8_t*>(host); }

    // ---- memory the engine fetches from
    void MapLocalMemory(uint32_t busAddress, void* host, size_t bytes) { local_[busAddress] = {host, bytes}; }
    void MapAperture(uint32_t busAddress, void* host, size_t bytes) { aperture_[busAddress] = {host, bytes}; }

    // ---- the memory a buffer may reach
    // The engine's memory: local video memory and the aperture by their bus offsets (the aperture before its
    // GART translation), system memory by physical address.
    enum class Space { Local, Aperture, System };
    struct AccessRange {
        Space space;
        uint64_t start;
        uint64_t bytes;
        // The range holds surfaces in the tiled layout (TiledByteOffset): the 3D engine places the pixels of a
        // render target and the texels of a texture there in that layout (the graphics kernel knows it from the
        // allocation's swizzled flag; the register words of the 3D engine carry no layout).
        bool tiled = false;
    };
    // The words that arrive from now on, until EndBuffer, belong to one DMA buffer whose memory is these ranges
    // (the allocations of its list and the buffer itself): every memory access the engine makes for them (buffer
    // fetches, fills, blits, surface copies, DMA copies, the progress write) must lie wholly inside one range, as
    // a GPU's page tables would have it. An access outside is not carried out and is reported as a fault. Words
    // that arrive outside a buffer (the miniport's own set-up and fence words, words handed over by Decode
    // without a buffer) are not restricted; fence writes go to the fence page and are not checked here.
    void BeginBuffer(std::vector<AccessRange> ranges);
    void EndBuffer();
    struct Fault {
        uint32_t buffer;       // numbered from 1 in the order of BeginBuffer
        const char* operation; // "fetch", "fill", "blit", "blit source", "surface copy", ...
        Space space;
        uint64_t address;  // the first access refused
        uint64_t bytes;    // its length
        uint64_t accesses; // accesses of the operation refused (pixels, pages)
    };
    const std::vector<Fault>& Faults() const { return faults_; }
    // Faults since ClearFaults, the log's dropped entries included.
    uint64_t FaultCount() const { return faults_.size() + faultsDropped_; }
    void ClearFaults() {
        faults_.clear();
        faultsDropped_ = 0;
    }

    // ---- what was decoded
    struct Fetch {
        uint32_t command; // the DMA command word
        uint32_t address;
        bool ok; // the range was mapped
    };
    struct RegisterWrite {
        uint32_t reg;
        uint32_t value;
    };
    struct FenceWrite {
        uint32_t command;
        uint32_t value;
        bool ok; // written: the slot lies in the page and the page was reachable
    };
    struct SplitCommand {
        uint32_t command;
        uint32_t address;
    };
    struct Fill {
        uint32_t header, address, pitchWord, position, size;
        bool ok; // the destination was mapped
    };
    // The progress write: a write of 0x2098 with bits 0-1 set stores register 0x2094's value at the address in
    // its other bits (local memory).
    struct ProgressWrite {
        uint32_t address;
        uint32_t value;
        bool ok; // written: the four bytes lie in mapped local memory
    };
    // The semaphore wait (0xA000000C): logged with the value of 0x1CBC; the model has one GPU, so it never
    // blocks.
    static constexpr uint32_t kSemaphoreWaitCommand = 0xA000000Cu;
    struct SemaphoreWait {
        uint32_t value;
    };
    const std::vector<ProgressWrite>& ProgressWrites() const { return progressWrites_; }
    const std::vector<SemaphoreWait>& SemaphoreWaits() const { return semaphoreWaits_; }
    const std::vector<Fill>& Fills() const { return fills_; }
    // The surface copies (form 0x348, the miniport's and the user-mode driver's) and their continuation.
    struct SurfaceBlit {
        uint32_t header, dstAddress, dstPitch, srcAddress, srcPitch, key, srcPoint, dstPoint, size;
        bool ok;        // the destination was mapped, and the source when the operation reads it
        bool supported; // the raster operation is one the model carries out (no pattern in it)
    };
    const std::vector<SurfaceBlit>& SurfaceBlits() const { return surfaceBlits_; }
    // The macroblock decoder's commands, as they came (the words), with the decode registers then.
    struct MacroblockCommand {
        uint32_t words[8];
        uint32_t count;   // 4 and one per motion vector
        uint32_t picture; // register 0x1D30
        uint32_t target;  // register 0x2028
    };
    const std::vector<MacroblockCommand>& MacroblockCommands() const { return macroblocks_; }
    uint64_t MacroblockCommandsDropped() const { return macroblocksDropped_; }
    // The sub-picture blends, as they came, with the picture registers then.
    struct SubpictureBlendCommand {
        uint32_t words[6];
        uint32_t picture;      // register 0x2008
        uint32_t picturePitch; // register 0x200C
    };
    const std::vector<SubpictureBlendCommand>& SubpictureBlends() const { return subpictureBlends_; }
    uint64_t SubpictureBlendsDropped() const { return subpictureBlendsDropped_; }
    struct Copy {
        uint32_t header, source, destination, bytes;
        bool ok; // every page of both sides was reachable
    };
    const std::vector<Copy>& Copies() const { return copies_; }
    size_t Waits() const { return waits_; }
    void SetGartEntryFormat(GartEntryFormat format) { gartEntryFormat_ = format; }
    struct Blit {
        uint32_t header, address, pitchWord, position, size;
        bool memorySource;
        uint32_t sourceAddress, sourcePitchWord; // memory source
        uint32_t dataWords;                      // inline source: the count N
        uint32_t written;                        // pixels written
        bool ok;                                 // destination and source mapped, inline data long enough
        bool supported;                          // raster operation 0xCC and a known pixel format
    };
    const std::vector<Blit>& Blits() const { return blits_; }
    // The bank swizzle of the tiled placement (off until set); mode as the GPU's bank-mode byte.
    void SetBankSwizzle(bool on, uint32_t mode) {
        bankSwizzle_ = on;
        bankMode_ = mode;
    }
    const std::vector<Fetch>& Fetches() const { return fetches_; }
    const std::vector<RegisterWrite>& RegisterWrites() const { return registerWrites_; }
    const std::vector<FenceWrite>& Fences() const { return fences_; }
    const std::vector<SplitCommand>& SplitCommands() const { return splits_; }
    // The draw log.
    enum class DrawForm { Vertices, Indices, Sequential, IndexBuffer };
    static constexpr uint32_t kStreamRegisterCount = 20; // to 0x1C5C
    struct Draw {
        uint32_t header;
        DrawForm form;
        uint32_t type;                 // bits 27-25
        uint32_t count;                // bits 17-0
        uint32_t dwordsPerVertex;      // vertices inline
        uint32_t indexBytes;           // indices inline and the index-buffer draw: 2 or 4
        uint32_t address;              // the index-buffer draw
        std::vector<uint32_t> payload; // the words after the header (vertices or packed indices)
        uint32_t streams[kStreamRegisterCount];
    };
    struct DrawViolation {
        uint32_t header;
        const char* what;
    };
    const std::vector<Draw>& Draws() const { return draws_; }
    // What the 3D engine did with each draw (engine3d.cpp): the vertices it fetched and ran, the triangles it set
    // up and culled, and the pixel centres they covered inside the scissor. `refused` names why the engine did
    // not carry a draw out (nullptr when it did); a refused draw leaves every surface as it was.
    struct Draw3D {
        uint32_t header;
        const char* refused;
        uint32_t detail; // the opcode, format or index the refusal names
        uint64_t vertices, triangles, culled, covered, written;
        // Why the pixel side of a draw that was set up did not run (nullptr when it ran): the target and the
        // depth surface are then left as they were.
        const char* pixelsRefused = nullptr;
        uint32_t pixelDetail = 0;       // the opcode, field, format or address the pixel refusal names
        uint64_t lines = 0, points = 0; // lines and points set up (triangles counts the triangles)
    };
    const std::vector<Draw3D>& Draws3D() const { return draws3D_; }
    uint64_t Draws3DDropped() const { return draws3DDropped_; }
    const std::vector<DrawViolation>& DrawViolations() const { return drawViolations_; }
    uint32_t EngineRegister(uint32_t reg) const;
    // The 3D register file: every register a packet wrote, with its last value.
    const std::map<uint32_t, uint32_t>& RegisterFile() const { return engineRegisters_; }
    size_t SyncWords() const { return syncWords_; }
    size_t Nops() const { return nops_; }
    size_t UnknownWords() const { return unknown_; }
    // Values of register packets that ran past the last register of their window (dropped).
    size_t RegistersPastWindow() const { return registersPastWindow_; }
    struct UnknownWord {
        uint32_t word;
        uint32_t depth;   // 0: from the FIFO; 1 and up: inside a fetched buffer (nesting level)
        uint32_t address; // the bus address of the word inside a fetched buffer (0 from the FIFO)
    };
    const std::vector<UnknownWord>& Unknowns() const { return unknowns_; }
    // Entries the logs of what was decoded let go (the oldest ones, bounded_log.h) since ClearDecoded.
    uint64_t FetchesDropped() const { return fetchesDropped_; }
    uint64_t RegisterWritesDropped() const { return registerWritesDropped_; }
    uint64_t FencesDropped() const { return fencesDropped_; }
    uint64_t SplitCommandsDropped() const { return splitsDropped_; }
    uint64_t DrawsDropped() const { return drawsDropped_; }
    uint64_t UnknownsDropped() const { return unknownsDropped_; }
    // Forgets what was decoded (fetches, register writes and file, fences, splits, draws and their violations,
    // counts, unknown words).
    void ClearDecoded();

private:
    struct Range {
        void* host;
        size_t bytes;
    };
    struct Decoder {
        uint32_t header = 0;
        uint32_t need = 0;
        uint32_t reg = 0;
        uint32_t words[10] = {}; // a 2D packet's or a copy's words so far
        uint32_t count = 0;
        bool drawing = false; // the payload words go to the open draw
        Draw draw{};
        bool sourcePart = false;    // a blit's fixed words are in; its source words follow
        bool blockRun = false;      // a block copy's triplets may follow (block_copy.cpp)
        bool blockOnSetup = false;  // the run copies between the set-up registers' surfaces, not the last copy's
        std::vector<uint32_t> data; // a blit's source words
    };
    void RunFill(const uint32_t* words, uint32_t count);
    void RunSurfaceBlit(const uint32_t* words, uint32_t count);
    void LogMacroblock(const uint32_t* words, uint32_t count);
    void LogSubpictureBlend(const uint32_t* words);
    void RunDmaCopy(const uint32_t* words);
    // The block copy (block_copy.cpp): a blit continuation and every (source, destination, size) triplet after
    // it, on the surfaces of the set-up registers 0x2008-0x2014 or of the surface copy before it.
    void NoteBlockSetup(uint32_t reg);
    bool ContinueBlockRun(Decoder& d, uint32_t word);
    bool RunBlockCopy(Decoder& d);
    // One operation's accesses checked against the ranges of the buffer being executed (engine_access.cpp): Ok
    // says whether the access of `bytes` at `offset` from the operation's base may be carried out; the refused
    // ones become one fault when the operation ends.
    class Access {
    public:
        Access(CommandProcessor& engine, const char* operation, Space space, uint64_t base)
            : engine_(engine), operation_(operation), space_(space), base_(base) {}
        ~Access();
        Access(const Access&) = delete;
        Access& operator=(const Access&) = delete;
        bool Ok(uint64_t offset, uint64_t bytes);
        // Whether the range lies inside the buffer's memory, without counting a refusal: a whole row is asked
        // first, and only a row that is not wholly inside goes pixel by pixel through Ok.
        bool Within(uint64_t offset, uint64_t bytes);

    private:
        CommandProcessor& engine_;
        const char* operation_;
        Space space_;
        uint64_t base_;
        uint64_t refused_ = 0, firstAddress_ = 0, firstBytes_ = 0;
        const AccessRange* last_ = nullptr;
    };
    // The range of the buffer being executed that holds the access, or null.
    const AccessRange* Permitted(Space space, uint64_t address, uint64_t bytes) const;
    void RunTagged(uint32_t tag, uint32_t word);
    static Space SpaceOf2D(uint32_t address) { return (address & 1u) ? Space::Aperture : Space::Local; }
    uint8_t* Resolve2D(uint32_t address, uint64_t* room) const;
    uint8_t* ResolveCopy(uint32_t address, uint32_t bytes) const;
    uint32_t WriteMask() const;
    void BlitWord(Decoder& d, uint32_t word);
    void RunBlit(const Decoder& d);
    uint8_t* Locate(uint32_t address, bool aperture, uint64_t* room) const;
    uint64_t TiledOffset(uint32_t x, uint32_t y, uint32_t unit, uint32_t pitch) const;
    void BeginDraw(Decoder& d, uint32_t header);
    void RunDraw3D(const Draw& draw); // engine3d.cpp
    // The pixel side of a draw that was set up: the program per covered pixel, depth, and the writes to the target.
    using DrawTriangles = std::function<void(const raster::State&, raster::Stats*)>;
    // `setsWritten[c]`: the components of coordinate set c the vertex program wrote at every vertex.
    void RunPixels(const raster::State& setup, const raster::Stats& coverage, const DrawTriangles& drawAll,
                   const uint8_t* setsWritten, Draw3D* out); // engine3d.cpp
    // RunPixels' steps (engine3d.cpp), in the order it runs them, each false when it refused the draw: the pixel
    // program's phases, words and constants, tried once; the texture units it samples; the render target; the
    // depth buffer and the stencil; the alpha test, the blend unit and the fog.
    bool ReadPixelProgram(PixelDraw& d) const;
    bool BindTextureUnits(PixelDraw& d, const uint8_t* setsWritten);
    bool BindRenderTarget(PixelDraw& d, const raster::Stats& coverage);
    bool BindDepthStencil(PixelDraw& d);
    bool ReadOutputStage(PixelDraw& d) const;
    // Whether the memory at `address` lies in a range of the executing buffer that holds tiled surfaces.
    bool TiledMemory(Space space, uint64_t address) const; // engine3d.cpp
    void EndDraw(Decoder& d);
    uint32_t RegisterOr(uint32_t reg, uint32_t value) const;
    void Arrive(uint32_t offset, uint32_t word);
    void SoftReset();
    void Execute(Decoder& d, uint32_t word, int depth, uint32_t address = 0);
    void RunFetch(uint32_t command, uint32_t address, int depth);
    void WriteFence(uint32_t command, uint32_t value);
    void WriteProgress(uint32_t addressWord);
    bool ReadHook(uint32_t offset, int width, uint32_t& value);
    uint32_t OccupancyValue() const;

    RegisterModel& model_;
    bool fourEntryUnits_;
    Mode mode_ = Mode::Immediate;
    size_t drainPerRead_ = 0;
    std::deque<uint32_t> fifo_;
    std::deque<uint32_t> fifoTags_; // the buffer each waiting word belongs to (0: none)
    uint32_t arriving_ = 0, executing_ = 0, nextBuffer_ = 1;
    std::map<uint32_t, std::vector<AccessRange>> buffers_;
    std::vector<Fault> faults_;
    uint64_t faultsDropped_ = 0;
    Decoder top_;
    size_t overflows_ = 0;
    std::vector<uint32_t> stream_, streamOffsets_;
    size_t occupancyReads_ = 0, statusReads_ = 0;
    uint32_t scanLine2_ = 0;
    bool held_ = false;
    uint32_t heldStatus_ = 0;
    bool halted_ = false;
    size_t softResets_ = 0;
    uint32_t interruptStatus_ = 0;
    std::map<uint32_t, Range> local_, aperture_;
    uint8_t* fencePage_ = nullptr;
    std::vector<Fetch> fetches_;
    std::vector<RegisterWrite> registerWrites_;
    std::vector<FenceWrite> fences_;
    std::vector<SplitCommand> splits_;
    std::vector<Draw> draws_;
    std::vector<Draw3D> draws3D_;
    uint64_t draws3DDropped_ = 0;
    std::vector<DrawViolation> drawViolations_;
    uint64_t drawsDropped_ = 0;
    std::vector<Fill> fills_;
    uint64_t fillsDropped_ = 0;
    std::vector<Blit> blits_;
    std::vector<SurfaceBlit> surfaceBlits_;
    uint64_t surfaceBlitsDropped_ = 0;
    std::vector<MacroblockCommand> macroblocks_;
    uint64_t macroblocksDropped_ = 0;
    std::vector<SubpictureBlendCommand> subpictureBlends_;
    uint64_t subpictureBlendsDropped_ = 0;
    std::vector<Copy> copies_;
    uint64_t copiesDropped_ = 0;
    size_t waits_ = 0;
    GartEntryFormat gartEntryFormat_ = GartEntryFormat::Driver;
    uint32_t lastSurfaceBlit_[9] = {};
    uint32_t lastSurfaceBlitCount_ = 0;
    bool lastSurfaceBlitKeyed_ = false;
    bool blockSetupFresh_ = false; // the set-up registers were written since the last full blit
    uint64_t blitsDropped_ = 0;
    bool bankSwizzle_ = false;
    uint32_t bankMode_ = 0;
    std::vector<ProgressWrite> progressWrites_;
    std::vector<SemaphoreWait> semaphoreWaits_;
    uint64_t progressDropped_ = 0, waitsDropped_ = 0;
    std::map<uint32_t, uint32_t> engineRegisters_;
    // The same register file as a table of the engine window's dword registers, each with whether a packet wrote it
    // (a register no packet wrote holds 0): a draw reads every constant and program word, each in one step (the map
    // stays the file's ordered listing).
    static constexpr uint32_t kRegisterTableDwords = 0x10000 / 4;
    std::vector<uint32_t> registerValues_ = std::vector<uint32_t>(kRegisterTableDwords, 0);
    std::vector<uint8_t> registerWritten_ = std::vector<uint8_t>(kRegisterTableDwords, 0);
    // The register's value when a packet wrote it: true, else false and *value untouched.
    bool FindRegister(uint32_t reg, uint32_t* value) const;
    void SetRegister(uint32_t reg, uint32_t value);
    size_t syncWords_ = 0, nops_ = 0, unknown_ = 0, registersPastWindow_ = 0;
    std::vector<UnknownWord> unknowns_;
    uint64_t streamDropped_ = 0, fetchesDropped_ = 0, registerWritesDropped_ = 0, fencesDropped_ = 0,
             splitsDropped_ = 0, unknownsDropped_ = 0;
};

} // namespace plat::adapter
