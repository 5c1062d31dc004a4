// The 2D engine's block copy: a blit continuation header (form 0x048) is followed by one or more (source point,
// destination point, size) triplets, each copied as a blit between the surfaces the engine holds: those the
// surface set-up registers (0x2008 destination address, 0x200C its pitch word, 0x2010 source address, 0x2014 its
// pitch word) name when written since the last surface copy, else those of the surface copy before it. A
// triplet's words have a clear top nibble, which no packet header has: the run ends at the next header. Every
// triplet is a blit of its own, its accesses checked like any blit's.
#include "platform/adapter/command_processor.h"

namespace plat::adapter {

namespace {
constexpr uint32_t kSetupFirst = R_002008_ENGINE2D_DESTINATION, kSetupLast = R_002014_ENGINE2D_SOURCE_PITCH;
constexpr uint32_t kContinuationWords = 4; // header and one triplet
constexpr uint32_t kBlitWords = 8;         // header, two surfaces, one triplet
constexpr uint32_t kTripletMask = 0xF0000000u;
} // namespace

void CommandProcessor::NoteBlockSetup(uint32_t reg) {
    if (reg >= kSetupFirst && reg <= kSetupLast)
        blockSetupFresh_ = true;
}

bool CommandProcessor::ContinueBlockRun(Decoder& d, uint32_t word) {
    if (!d.blockRun)
        return false;
    if ((word & kTripletMask) != 0) {
        d.blockRun = false;
        return false;
    }
    // The next triplet of the run: the header stays, this is its first word.
    d.words[0] = d.header;
    d.words[1] = word;
    d.count = 2;
    d.need = 2;
    return true;
}

bool CommandProcessor::RunBlockCopy(Decoder& d) {
    if (d.count != kContinuationWords) {
        blockSetupFresh_ = false; // a full blit names its own surfaces
        return false;
    }
    // The run's first triplet decides whose surfaces the whole run copies between.
    if (!d.blockRun)
        d.blockOnSetup = blockSetupFresh_;
    d.blockRun = true;
    if (!d.blockOnSetup)
        return false; // a continuation of the surface copy before it (RunSurfaceBlit)
    const uint32_t words[kBlitWords] = {d.words[0],
                                        EngineRegister(R_002008_ENGINE2D_DESTINATION),
                                        EngineRegister(R_00200C_ENGINE2D_DESTINATION_PITCH),
                                        EngineRegister(R_002010_ENGINE2D_SOURCE),
                                        EngineRegister(R_002014_ENGINE2D_SOURCE_PITCH),
                                        d.words[1],
                                        d.words[2],
                                        d.words[3]};
    RunSurfaceBlit(words, kBlitWords);
    return true;
}

} // namespace plat::adapter
