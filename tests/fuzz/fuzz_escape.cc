// DxgkDdiEscape as a user process reaches it: the graphics kernel copies the process's record into the
// kernel and the miniport runs it while that process is current. An input is a run of escapes from one fresh
// process: fence requests (counter, page mapping, slots), video requests whose buffers lie anywhere in (or
// across the end of) the process's memory with any lengths, raw records of any size with whatever pointers
// they hold, and null records. The process then ends.
//
// Checked after every input: the live counts are back (the page mapping and the slots the process held went
// with it; the next process is handed the same first slot as before). Checked for every video request: a
// buffer longer than the escape's limit is refused and nothing of the caller's memory changes.
#include <cstdio>
#include <cstdlib>

#include "miniport/core/escapes.h"
#include "platform/kernel/control.h"
#include "shared/escape_records.h"
#include "tests/fuzz/fuzz_rig.h"

namespace {

using orx_fuzz::Input;

constexpr plat::ProcessId kCaller = 0x500;
constexpr plat::ProcessId kChecker = 0x600;
// The caller's memory: room for buffers a little past the escape's limit.
constexpr size_t kCallerBytes = ESCAPE_MAX_BUFFER_BYTES + 0x4000;
constexpr int kMostEscapes = 8;

struct Rig {
    orx_fuzz::GpuRig gpu;
    std::vector<uint8_t> memory;
    orx_fuzz::LiveCounts counts;
    uintptr_t firstSlot = 0;
};

// The first slot a fresh process is handed (then given back, and the process ends).
uintptr_t FirstSlotOfAFreshProcess(Rig& rig) {
    plat::CreateProcess(kChecker);
    ESCAPE_FENCE_REQUEST r{FENCE_ESCAPE_PAGE, FENCE_SLOT_ALLOCATE, 0, 0};
    const NTSTATUS s = rig.gpu.Gpu().Escape(kChecker, &r, sizeof r);
    plat::DestroyProcess(kChecker);
    return NT_SUCCESS(s) ? r.Result : ~uintptr_t(0);
}

Rig& TheRig() {
    static Rig* rig = [] {
        Rig* r = new Rig;
        r->gpu.Start();
        r->memory.assign(kCallerBytes, 0);
        r->firstSlot = FirstSlotOfAFreshProcess(*r);
        r->counts = orx_fuzz::TakeCounts();
        return r;
    }();
    return *rig;
}

// A length: small, around the limit, or any word.
uint32_t Length(Input& in) {
    const uint8_t kind = in.Byte();
    const uint32_t w = in.Word();
    switch (kind % 4) {
        case 0:
            return w % 64;
        case 1:
            return ESCAPE_MAX_BUFFER_BYTES - 8 + w % 16;
        case 2:
            return w % (kCallerBytes + 0x100);
        default:
            return w;
    }
}

// A buffer address: null, in the caller's memory at an offset, or any word.
void* Address(Input& in, Rig& rig) {
    const uint8_t kind = in.Byte();
    const uint32_t w = in.Word();
    switch (kind % 4) {
        case 0:
            return nullptr;
        case 3:
            return reinterpret_cast<void*>(uintptr_t{w});
        default:
            return rig.memory.data() + w % kCallerBytes;
    }
}

void VideoRequest(Input& in, Rig& rig) {
    ESCAPE_REQUEST r{};
    const uint8_t code = in.Byte();
    r.Code = code % 3 == 0 ? ESCAPE_CODE_VERSION : code % 3 == 1 ? ESCAPE_CODE_SUBCOMMAND : in.Word();
    r.StatusBlock = reinterpret_cast<void*>(uintptr_t{in.Word()});
    r.InputBuffer = Address(in, rig);
    r.InputBufferLength = Length(in);
    r.OutputBuffer = Address(in, rig);
    r.OutputBufferLength = Length(in);
    // The first words of the input buffer (the version or the sub-command, then its arguments).
    if (r.InputBuffer) {
        const uintptr_t at = reinterpret_cast<uintptr_t>(r.InputBuffer);
        const uintptr_t base = reinterpret_cast<uintptr_t>(rig.memory.data());
        if (at >= base && at < base + kCallerBytes) {
            const std::vector<uint8_t> words = in.Bytes(in.Byte() % 65);
            const size_t room = base + kCallerBytes - at;
            if (!words.empty())
                std::memcpy(rig.memory.data() + (at - base), words.data(), words.size() < room ? words.size() : room);
        }
    }
    const bool tooLong =
        r.InputBufferLength > ESCAPE_MAX_BUFFER_BYTES || r.OutputBufferLength > ESCAPE_MAX_BUFFER_BYTES;
    const std::vector<uint8_t> before = tooLong ? rig.memory : std::vector<uint8_t>{};
    const ESCAPE_REQUEST sent = r;
    const NTSTATUS status = rig.gpu.Gpu().Escape(kCaller, &r, sizeof r);
    if (tooLong) {
        // A buffer past the limit: refused, the record and the caller's memory as they were.
        if (status != STATUS_INVALID_PARAMETER || r.Code != sent.Code || rig.memory != before) {
            std::fprintf(stderr,
                         "escape: a buffer past the limit (input %u, output %u bytes) was not refused cleanly: "
                         "status 0x%08X\n",
                         static_cast<unsigned>(sent.InputBufferLength), static_cast<unsigned>(sent.OutputBufferLength),
                         static_cast<unsigned>(status));
            std::abort();
        }
    }
}

void FenceRequest(Input& in, Rig& rig) {
    ESCAPE_FENCE_REQUEST r{};
    r.Code = in.Byte() % 4;
    r.Operation = in.Byte() % 4;
    const uint8_t argument = in.Byte();
    r.Argument = argument & 0x80 ? in.Word() : argument % 8;
    r.Result = in.Word();
    rig.gpu.Gpu().Escape(kCaller, &r, sizeof r);
}

void RawRecord(Input& in, Rig& rig) {
    std::vector<uint8_t> record = in.Bytes(in.Byte() % 49);
    const ULONG size = static_cast<ULONG>(record.size());
    rig.gpu.Gpu().Escape(kCaller, size ? record.data() : nullptr, size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Rig& rig = TheRig();
    Input in(data, size);
    std::fill(rig.memory.begin(), rig.memory.end(), 0);
    plat::CreateProcess(kCaller);
    plat::AddUserRange(kCaller, rig.memory.data(), rig.memory.size());
    for (int i = 0; i < kMostEscapes && in.Left() > 0; ++i) {
        switch (in.Byte() % 4) {
            case 0:
                FenceRequest(in, rig);
                break;
            case 1:
                VideoRequest(in, rig);
                break;
            case 2:
                RawRecord(in, rig);
                break;
            default:
                rig.gpu.Gpu().Escape(kCaller, nullptr, in.Byte());
                break;
        }
    }
    plat::DestroyProcess(kCaller);
    orx_fuzz::ExpectCounts(rig.counts, "escape", "after the caller ended");
    if (FirstSlotOfAFreshProcess(rig) != rig.firstSlot) {
        std::fprintf(stderr, "escape: a fence slot stayed taken after its process ended\n");
        std::abort();
    }
    plat::ClearDebugOutput();
    return 0;
}
