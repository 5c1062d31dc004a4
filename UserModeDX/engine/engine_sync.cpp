// Pipeline flush and sync sequences that callers request by kind, and the wait before them on the chips
// that need it. Every sequence is reserved at exactly its length and committed whole.
#include "UserModeDX/engine/engine_emit.h"
#include "UserModeDX/engine/engine_emit_internal.h"
#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/hal/sim_channel_services.h"
#include "shared/registers.h"

namespace {

// Turns a sync kind into command words for the current chip. EmitPipelineSync picks the chip's
// numbers through ParametersFor, collects the words in a local array and hands them to
// WriteSequence at the end. Where a kind also needs the earlier wait, EmitPreSyncWait writes it at
// once in a reservation of its own, so it lands in the stream ahead of the words still being
// collected.
struct SyncParameters {
    uint32_t a, b, c, d;
};

// The sums taken from these differ by chip: a + b is 168 + 148 = 316 on a full-engine chip and 128
// + 128 = 256 on the others.
SyncParameters ParametersFor(uint32_t chip) {
    if (IsFullEngineChip(chip))
        return {168, 148, 513, chip == HW_CHIP_FIRST_BIOS ? 0x8000000Fu : 0x80000007u};
    return {128, 128, 453, 0x80000000u};
}

// Writes a fixed sequence in one reservation of its own length.
void WriteSequence(HAL_CONTEXT* hal, const uint32_t* words, uint32_t n) {
    // An unknown kind, or kind 8 when skipped, arrives here with no words and must not open a
    // reservation.
    if (n == 0)
        return;
    EMIT_WRITER writer;
    EmitBegin(&writer, hal, n);
    for (uint32_t i = 0; i < n; ++i)
        EmitWord(&writer, words[i]);
    EmitEnd(&writer);
}

} // namespace

// On chips without the full engine this writes nothing, so callers need no chip test of their own.
void EmitPreSyncWait(HAL_CONTEXT* hal, uint32_t n) {
    if (!IsFullEngineChip(EmitChipType(hal)))
        return;
    const uint32_t words[] = {SyncWaitWord(n), EmitImageWord(hal, IMG_REG_2068)};
    WriteSequence(hal, words, 2);
}

uint32_t EmitPipelineSync(HAL_CONTEXT* hal, uint32_t kind) {
    const uint32_t chip = EmitChipType(hal);
    const SyncParameters p = ParametersFor(chip);
    const uint32_t f = EmitLastSyncValue(hal);
    // put does not check the bound. The longest sequence is kind 2 on HW_CHIP_FIRST_BIOS: 8 words,
    // a header with 4 registers, then 2 more, 15 in all. A longer kind needs a larger array.
    uint32_t words[16];
    uint32_t n = 0;
    auto put = [&](uint32_t w) { words[n++] = w; };
    switch (kind) {
        case 0:
            if (EmitSetting(hal, DS_VKTDW_ZL1Buffer)) {
                put(SyncWaitWord(p.a + 5));
                put(f);
            } else {
                EmitPreSyncWait(hal, 100);
                put(EMIT_WORD_PIPE_FLUSH);
                put(p.d);
            }
            break;
        case 1:
            EmitPreSyncWait(hal, 100);
            put(EMIT_WORD_PIPE_FLUSH);
            put(p.d);
            put(SyncWaitWord(p.c));
            put(f);
            break;
        case 2:
            if (hal->SubmissionMode != HAL_SUBMIT_THROUGH_RUNTIME && EmitFamilyIndex(hal) == 0)
                SimCommand4(hal);
            EmitPreSyncWait(hal, 100);
            put(EMIT_WORD_PIPE_FLUSH);
            put(p.d);
            put(SyncWaitWord(p.c));
            put(EmitImageWord(hal, IMG_REG_2068));
            put(SyncWaitWord(2));
            put(f);
            put(EMIT_WORD_PIPE_FLUSH);
            put(EmitImageWord(hal, IMG_REG_2050));
            if (chip == HW_CHIP_FIRST_BIOS) {
                // The header announces four registers, so exactly four image words must follow it.
                put(RegisterPacketHeader(R_002054_ENGINE_CONFIG_EXTRA, 4));
                for (uint32_t i = 0; i < 4; ++i)
                    put(EmitImageWord(hal, IMG_REG_2054 + i));
            }
            put(SyncWaitWord(p.c));
            put(f);
            break;
        case 3:
            EmitPreSyncWait(hal, 100);
            put(EMIT_WORD_PIPE_FLUSH);
            put(p.d);
            put(EMIT_WORD_WAIT_ALL);
            put(f);
            break;
        case 4:
            put(EMIT_WORD_STREAM_WAIT);
            put(EmitImageWord(hal, IMG_REG_1C0C));
            break;
        case 5:
            put(SyncWaitWord(p.c));
            put(f);
            break;
        case 6:
            put(SyncWaitWord(p.a + p.b));
            put(f);
            break;
        case 7:
            EmitPreSyncWait(hal, 100);
            put(SyncWaitWord(p.a + p.b));
            put(f);
            put(EMIT_WORD_PIPE_FLUSH);
            put(p.d);
            put(SyncWaitWord(p.a + p.b));
            put(f);
            break;
        case 8:
            // With this capability bit set, neither the wait nor the flush goes out, which is why
            // the test precedes EmitPreSyncWait.
            if (EmitCapabilities(hal) & 0x20)
                break;
            EmitPreSyncWait(hal, 100);
            put(EMIT_WORD_PIPE_FLUSH);
            put(p.d);
            put(SyncWaitWord(p.c));
            put(f);
            break;
        default:
            break;
    }
    WriteSequence(hal, words, n);
    return 0;
}
