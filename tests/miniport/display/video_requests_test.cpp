// The video-request dispatcher: size rules, who may send what, the mutex and floating-point frame around every
// request, the mode, child-state and dual-view cases, hardware sequences, memory requests and the companion
// services.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sys/mman.h>
#include <vector>

#include "display_fixture.h"
#include "doubles/request_doubles.h"
#include "miniport/core/kernel_services.h"
#include "platform/kernel/control.h"

namespace orx_test {
namespace {

// What one request left behind. Information and output are kept as they were found, so a test can
// tell a value the dispatcher wrote from one it never touched. From SendShared the output is the
// whole shared buffer and can be longer than the output length sent: 12 bytes in and 4 out gives
// back 12.
struct Answer {
    ULONG status;
    ULONG_PTR information;
    std::vector<UCHAR> output;
};

// Preset in the status block before a request is sent. Finding it afterwards means the dispatcher
// wrote no Information at all, which is a different outcome from writing 0.
constexpr ULONG_PTR kUntouched = 0xABCD;

// The fixture puts one adapter into a state where most requests can run, and the two Send helpers
// carry a request through the dispatcher and back. The adapter and view hold plain pointers to the
// mutex and the mode table, so both are fixture members and live as long as the test body.
class VideoRequestTest : public DisplayTest {
protected:
    void SetUp() override {
        DisplayTest::SetUp();
        ResetRequestDoubles();
        // The aperture probe is done once for all adapters, so the record of it does not belong to
        // hw and outlives a test. Without this reset the companion-services test could find the
        // probe already done and count 0 instead of 1.
        ResetCompanionAperturePending();
        KeInitializeMutex(&mutex, 0);
        hw->HardwareMutex = &mutex;
        hw->OsVersionCode = 0x600;
        hw->VideoMemorySize = 64u << 20;
        // Starts as the whole of video memory, which is the state without dual view. The dual-view
        // test expects half of it after the enable and this value again after the disable.
        hw->PerViewVideoMemory = hw->VideoMemorySize;
        hw->ApertureSizeMb = 1;
        hw->GartAddressMode = 1;
        hw->FrameBufferWindowLength = 0x1000;
        // Three valid entries with widths 640, 800 and 960. The widths differ so that a test can
        // tell from the output which entries were listed, and the entry at index 1 (800) is made
        // the current mode below.
        for (int i = 0; i < 3; ++i) {
            modes[i].Valid = 1;
            modes[i].Info.Length = 80;
            modes[i].Info.ModeIndex = ULONG(i);
            modes[i].Info.VisScreenWidth = 640u + 160u * ULONG(i);
        }
        view0->ModeList = modes;
        view0->ModeCount = 3;
        view0->CurrentModeEntry = &modes[1];
    }
    void TearDown() override {
        // The previous mode is set outside the fixture's objects. Putting it back here means a
        // test that stopped while in user mode cannot hand that setting to the base class or to
        // the next test.
        plat::SetPreviousMode(KernelMode);
        DisplayTest::TearDown();
    }

    // Sends the request with its own input and output buffers (null for a length of 0).
    Answer Send(ULONG code, std::vector<UCHAR> input, ULONG outLength, VIEW_EXTENSION* view = nullptr) {
        // The 0xEE fill marks bytes the dispatcher did not write. The user-mode test relies on it
        // to show that a refused request leaves the output alone.
        std::vector<UCHAR> output(outLength, 0xEE);
        STATUS_BLOCK status{};
        status.Information = kUntouched;
        VIDEO_REQUEST_PACKET packet{code,
                                    &status,
                                    input.empty() ? nullptr : input.data(),
                                    ULONG(input.size()),
                                    outLength ? output.data() : nullptr,
                                    outLength};
        // The return value is expected to be true for refused requests too. Success or failure of
        // the request itself is read from the status block.
        EXPECT_TRUE(CallVideoRequest(view ? view : view0, &packet));
        return {status.Status, status.Information, output};
    }
    // The same with one buffer for input and output, as the buffered method hands them in.
    Answer SendShared(ULONG code, std::vector<UCHAR> input, ULONG outLength) {
        // Taken before the resize below, which changes input.size(). The packet must still name
        // the length the caller gave, or the size rules would see the larger shared length.
        const ULONG inLength = ULONG(input.size());
        // The one buffer must hold the longer of the two lengths. Bytes added here are 0, not the
        // 0xEE that Send uses, so untouched output bytes differ between the two helpers.
        input.resize(std::max<size_t>(input.size(), outLength), 0);
        STATUS_BLOCK status{};
        status.Information = kUntouched;
        VIDEO_REQUEST_PACKET packet{
            code, &status, inLength ? input.data() : nullptr, inLength, outLength ? input.data() : nullptr, outLength};
        EXPECT_TRUE(CallVideoRequest(view0, &packet));
        return {status.Status, status.Information, input};
    }
    // Packs dwords in the machine's byte order. The optional length only pads with zeros and
    // cannot cut words off: two words with a length of 4 still give 8 bytes.
    static std::vector<UCHAR> Dwords(std::vector<ULONG> words, size_t bytes = 0) {
        std::vector<UCHAR> v(std::max(bytes, words.size() * 4), 0);
        std::memcpy(v.data(), words.data(), words.size() * 4);
        return v;
    }
    // The index counts dwords, not bytes, and is not checked, so the buffer must hold at least
    // (index + 1) * 4 bytes. The copy avoids reading a ULONG through a byte pointer that may not
    // be aligned for it.
    static ULONG DwordAt(const std::vector<UCHAR>& bytes, size_t index) {
        ULONG v;
        std::memcpy(&v, bytes.data() + index * 4, 4);
        return v;
    }

    KMUTEX mutex;
    MODE_ENTRY modes[3] = {};
};

// Lengths in the tables are built from this because several records carry addresses or handles, so
// their size follows the pointer width of the build.
constexpr ULONG kPtr = sizeof(ULONG_PTR);
// A row value meaning that Information must stay at kUntouched. It is negative so that it cannot
// be confused with a byte count, which is why the field is signed.
constexpr LONG kKeep = -1;

// One code with a size rule: the smallest input and output that pass, whether either length must be exact
// (one byte more also fails), the Information a short buffer leaves, and the double its body calls (or null).
struct SizeRow {
    ULONG code;
    ULONG in;
    ULONG out;
    bool exact;
    LONG infoOnShort;
    const char* body;
};

// A length of 0 means there is no rule for that side, and the test then skips the short request
// for it. Most rows leave Information alone on a short buffer; a few write 0, and 0x23207C writes
// the size it needs. New codes with a size rule belong here, and both table-driven tests then pick
// them up.
const SizeRow kSizeRows[] = {
    {0x230404, 0, 8, false, 0, "ValidateModeList"},
    {0x230408, 0, 80, false, 0, nullptr},
    {0x23040C, 24, 0, false, kKeep, "ApplyRefreshOverride"},
    {0x230464, 16, 0, false, kKeep, nullptr},
    {0x230480, 4, 4, false, kKeep, nullptr},
    {0x230484, 12, 4, false, kKeep, "ComputeStartupDeviceSet"},
    {0x230488, 12, 0, false, kKeep, "SetActiveDevices"},
    {0x23048C, 4, 0, true, kKeep, nullptr},
    {0x232008, 92, 92, false, kKeep, nullptr},
    {0x232018, 0, 508, false, kKeep, nullptr},
    {0x23201C, 0, 4, false, 0, nullptr},
    {0x232060, 4, 0, false, kKeep, "ProgramGammaRamp"},
    {0x232078, 0, 4, false, kKeep, nullptr},
    {0x23207C, 0, kPtr, false, LONG(kPtr), "ProbeAgpApertureSize"},
    {0x232080, 0, 4, false, kKeep, nullptr},
    {0x232084, 0, kPtr, false, kKeep, nullptr},
    {0x232094, 0, 112, false, kKeep, nullptr},
    {0x232098, 4, 0, false, kKeep, "CreateSharedBufferTable"},
    {0x23209C, 12, kPtr, false, kKeep, "ReferenceSharedBuffer"},
    {0x2320A0, 8, 0, false, kKeep, "ReleaseSharedBuffer"},
    {0x2320A8, 4, 4, false, kKeep, "TvEncoderGetProperty"},
    {0x2320AC, 8, 0, false, kKeep, "TvEncoderSetProperty"},
    {0x2320B8, 0, 4, false, kKeep, nullptr},
    {0x2320C0, 44, 0, false, kKeep, nullptr},
    {0x2325C4, AGP_MEMORY_REQUEST_BYTES, 0, true, kKeep, nullptr},
    {0x232620, AGP_MEMORY_REQUEST_BYTES, AGP_MEMORY_REQUEST_BYTES, true, kKeep, nullptr},
    {0x23262C, CMODEL_SYNC_REQUEST_BYTES, CMODEL_SYNC_REQUEST_BYTES, true, kKeep, nullptr},
    {0x232630, 4, 4, false, kKeep, nullptr},
    {0x232654, APERTURE_MAP_REQUEST_BYTES, APERTURE_MAP_REQUEST_BYTES, false, kKeep, nullptr},
    {0x232660, 16, 12, false, 0, nullptr},
    {0x232678, 16, 0, true, kKeep, nullptr},
    {0x2326FC, 4, 0, true, kKeep, nullptr},
    {0x232710, 4, 0, true, kKeep, nullptr},
    {0x2327C4, 4, 0, false, kKeep, "HdmiAudioIoctl"},
    {0x2327E0, 0, IO_SPACE_MAP_REQUEST_BYTES, true, kKeep, nullptr},
};

// Input that makes each body do its ordinary work: a child configuration of one CRT entry, a valid name.
std::vector<UCHAR> MinimumInput(const SizeRow& row) {
    std::vector<UCHAR> in(row.in, 0);
    // Count 1, then one pair of id 0x100 and state 1: 4 + 1 * 8 = 12 bytes, exactly the minimum
    // input. A zeroed buffer would name no device, and the body would not get as far as the double
    // the row names.
    if (row.code == 0x230484 || row.code == 0x230488) {
        const ULONG config[3] = {1, 0x100, 1};
        std::memcpy(in.data(), config, sizeof config);
    }
    // The page count follows two pointer-sized contexts, so its low byte is at 2 * kPtr, which is
    // 16 with 8-byte pointers.
    if (row.code == 0x232620)
        in[2 * kPtr] = 1; // one page
    return in;
}

// Each row is sent up to four times: input one byte short, output one byte short, too long where
// the length is exact, and at the minimum. The rows share one adapter and run in table order, so a
// row meets whatever state the earlier ones left.
TEST_F(VideoRequestTest, EverySizeRuleRefusesOneByteShortAndReachesItsBodyAtTheMinimum) {
    hw->DriverGartChip = 0;
    for (const SizeRow& row : kSizeRows) {
        SCOPED_TRACE(::testing::Message() << std::hex << row.code);
        if (row.in) {
            // The output length is the full one here, so the refusal can only come from the input
            // rule. The next block turns this round, with full input and a short output.
            std::vector<UCHAR> in = MinimumInput(row);
            in.pop_back();
            const Answer a = Send(row.code, in, row.out);
            EXPECT_EQ(a.status, ERROR_INSUFFICIENT_BUFFER);
            EXPECT_EQ(a.information, row.infoOnShort == kKeep ? kUntouched : ULONG_PTR(row.infoOnShort));
        }
        if (row.out) {
            const Answer a = Send(row.code, MinimumInput(row), row.out - 1);
            EXPECT_EQ(a.status, ERROR_INSUFFICIENT_BUFFER);
            EXPECT_EQ(a.information, row.infoOnShort == kKeep ? kUntouched : ULONG_PTR(row.infoOnShort));
        }
        // A side with length 0 stays at 0; a side with a length grows by one byte. For a row with
        // both, such as 0x232620, the single request is too long on both sides.
        if (row.exact) {
            std::vector<UCHAR> in = MinimumInput(row);
            if (row.in)
                in.push_back(0);
            EXPECT_EQ(Send(row.code, in, row.out ? row.out + 1 : 0).status, ERROR_INSUFFICIENT_BUFFER);
        }
        // Forgets calls made by the requests above, so the count of 1 below belongs to the
        // minimum-length request alone.
        Requests().calls.clear();
        const Answer a = Send(row.code, MinimumInput(row), row.out);
        // Only the size refusal is ruled out. With mostly zero input a body may well end in
        // another error, and that still proves the request got past its size rule.
        EXPECT_NE(a.status, ERROR_INSUFFICIENT_BUFFER);
        if (row.body) {
            EXPECT_EQ(Requests().Count(row.body), 1u) << row.body;
        }
    }
    AllowLeaks(); // the contiguous block and the mappings stay handed out
}

// With one buffer, a body that writes its answer before it has read all of its input would destroy
// that input. Sending the same request both ways and comparing status, Information and answer
// shows such an order.
TEST_F(VideoRequestTest, OneSharedBufferAnswersAsSeparateBuffers) {
    for (const SizeRow& row : kSizeRows) {
        if (row.code == 0x232620 || row.code == 0x23207C || row.code == 0x232084 || row.code == 0x23209C ||
            row.code == 0x2327E0)
            continue; // these hand out a fresh address each time
        SCOPED_TRACE(::testing::Message() << std::hex << row.code);
        const Answer separate = Send(row.code, MinimumInput(row), row.out);
        const Answer shared = SendShared(row.code, MinimumInput(row), row.out);
        EXPECT_EQ(separate.status, shared.status);
        EXPECT_EQ(separate.information, shared.information);
        // Compared where the body writes the whole answer (0x232008 and the simulator link write parts of it).
        const bool whole = row.code != 0x232008 && row.code != 0x23262C;
        // Bytes to compare: what Information reports, but no more than the output length.
        // kUntouched has to count as 0 first, because min(0xABCD, row.out) would pick row.out and
        // compare the 0xEE fill of one buffer with the input or zeros of the other.
        const size_t n =
            whole ? std::min<size_t>(separate.information == kUntouched ? 0 : separate.information, row.out) : 0;
        EXPECT_TRUE(std::equal(separate.output.begin(), separate.output.begin() + n, shared.output.begin()));
    }
    AllowLeaks();
}

// Codes that map memory into a process, hand out kernel addresses, free what a requester names, or switch
// interrupts and hardware lines, with input and output lengths their size rules pass.
struct KernelOnlyRow {
    ULONG code;
    ULONG in;
    ULONG out;
    bool builtHere; // its body is built on this platform (and so answers other than 1 from kernel mode)
};
// The lengths must pass each code's size rule, otherwise a refusal could come from the size and
// say nothing about the requester. For example, 8 + 2 * kPtr for 0x230474 is a process handle, two
// dwords and a requested address, as the share test further down lays them out.
const KernelOnlyRow kKernelOnly[] = {
    {0x230460, 8, 2 * (8 + kPtr), true},
    {0x230464, 16, 0, true},
    {0x230474, 8 + 2 * kPtr, 8 + kPtr, true},
    {0x230478, 8 + 2 * kPtr, 0, true},
    {0x232020, 8 + 2 * kPtr, 0, true},
    {0x232074, 0, 5 * kPtr, true},
    {0x23207C, 0, kPtr, true},
    {0x232084, 0, kPtr, true},
    {0x23208C, 8, 0, true},
    {0x232098, 4, 0, true},
    {0x23209C, 12, kPtr, true},
    {0x2320A0, 8, 0, true},
    {0x2320AC, 8, 0, true},
    {0x2320C4, 0, 0, true},
    {0x2320C8, 4, 4, true},
    {0x2320CC, 8, 0, true},
    {0x2325C0, AGP_MEMORY_REQUEST_BYTES, AGP_MEMORY_REQUEST_BYTES, true},
    {0x2325C4, AGP_MEMORY_REQUEST_BYTES, 0, true},
    {0x2325E0, 16, sizeof(USER_MEMORY_REQUEST), true},
    {0x2325E4, sizeof(USER_MEMORY_REQUEST), 0, true},
    {0x232620, AGP_MEMORY_REQUEST_BYTES, AGP_MEMORY_REQUEST_BYTES, true},
    {0x232624, AGP_MEMORY_REQUEST_BYTES, 0, true},
    {0x23262C, CMODEL_SYNC_REQUEST_BYTES, CMODEL_SYNC_REQUEST_BYTES, true},
    {0x232654, APERTURE_MAP_REQUEST_BYTES, APERTURE_MAP_REQUEST_BYTES, true},
    {0x232658, APERTURE_MAP_REQUEST_BYTES, APERTURE_MAP_REQUEST_BYTES, true},
    {0x232660, 16, 12, true},
    {0x2326DC, SHARED_SECTION_REQUEST_BYTES, SHARED_SECTION_REQUEST_BYTES, true},
    {0x2326E0, SHARED_SECTION_REQUEST_BYTES, SHARED_SECTION_REQUEST_BYTES, true},
    {0x2326FC, 4, 4, true},
    {0x232674, 0, 0, true},
    {0x232710, 4, 0, true},
    {0x2327E0, 0, IO_SPACE_MAP_REQUEST_BYTES, true},
    {0x232C0C, 12, 12, true},
};

// Runs the table twice. From user mode every code must be refused with no trace: no Information,
// no output byte, no double called, no callback, no register access, no new mapping. From kernel
// mode the same lengths must get some other status, which shows that the refusal depends on the
// requester.
TEST_F(VideoRequestTest, UserModeRequestersGetNotSupportedForKernelOnlyCodes) {
    model.ClearLog();
    plat::SetPreviousMode(UserMode);
    const size_t mappings = plat::IoSpaceLiveMappings();
    for (const KernelOnlyRow& row : kKernelOnly) {
        SCOPED_TRACE(::testing::Message() << std::hex << row.code);
        // Cleared for each row so that a leftover entry is reported under the code that caused it.
        // The register log is cleared once before the loop and checked once after it, so it covers
        // the rows together.
        callbacks->ClearLog();
        Requests().calls.clear();
        const Answer a = Send(row.code, std::vector<UCHAR>(row.in, 0), row.out);
        EXPECT_EQ(a.status, ERROR_INVALID_FUNCTION);
        EXPECT_EQ(a.information, kUntouched);
        EXPECT_TRUE(Requests().calls.empty());
        EXPECT_TRUE(callbacks->Log().empty());
        EXPECT_TRUE(std::all_of(a.output.begin(), a.output.end(), [](UCHAR b) { return b == 0xEE; }));
    }
    EXPECT_EQ(plat::IoSpaceLiveMappings(), mappings);
    EXPECT_EQ(model.Log().size(), 0u);
    EXPECT_EQ(hw->InterruptsEnabled, 0);

    plat::SetPreviousMode(KernelMode);
    for (const KernelOnlyRow& row : kKernelOnly) {
        if (!row.builtHere)
            continue;
        SCOPED_TRACE(::testing::Message() << std::hex << row.code);
        const Answer a = Send(row.code, std::vector<UCHAR>(row.in, 0), row.out);
        // The zeroed input is often not meaningful to the body, so errors are accepted here. The
        // one status ruled out is the refusal that user mode got.
        EXPECT_NE(a.status, ERROR_INVALID_FUNCTION);
    }
    AllowLeaks();
}

TEST_F(VideoRequestTest, UnknownCodesReachThePrivateDispatcherUnderTheMutex) {
    VIDEO_REQUEST_PACKET* seen = nullptr;
    // This runs inside the dispatcher, in the middle of the request, which is the only moment the
    // held mutex and the starting status can be seen. A mutex state of 0 means held and 1 means
    // free.
    Requests().privateRequest = [&](VIEW_EXTENSION* v, VIDEO_REQUEST_PACKET* p, ULONG* status) {
        EXPECT_EQ(v, view0);
        EXPECT_EQ(KeReadStateMutex(&mutex), 0) << "the mutex is held";
        EXPECT_EQ(*status, ERROR_INVALID_PARAMETER) << "the status variable starts at 87";
        seen = p;
        *status = 0x55;
    };
    // Whatever the private dispatcher leaves in the status variable must reach the requester
    // unchanged, so an arbitrary 0x55 is used.
    EXPECT_EQ(Send(0x232400, {}, 0).status, 0x55u);
    EXPECT_NE(seen, nullptr);
    EXPECT_EQ(KeReadStateMutex(&mutex), 1) << "the mutex is free afterwards";
    // Depth 0 means the floating-point save made for the request was matched by a restore.
    EXPECT_EQ(plat::FloatingSaveDepth(), 0);

    Requests().privateRequest = nullptr;
    EXPECT_EQ(Send(0x23047C, {}, 0).status, ERROR_INVALID_FUNCTION);
    // Sent without buffers, so codes with a size rule such as 0x230404 and 0x23048C end early. The
    // early ways out must also release the mutex and restore the floating-point state; a held
    // mutex would block the next request.
    for (ULONG code : {0x230404u, 0x230450u, 0x2325C0u, 0x23048Cu}) {
        Send(code, {}, 0);
        EXPECT_EQ(plat::FloatingSaveDepth(), 0);
        EXPECT_EQ(KeReadStateMutex(&mutex), 1);
    }
    // This test has sent six requests by now: one to the private hook, one without it and four in
    // the loop. Each is expected to save the floating-point state, including those that were
    // refused.
    EXPECT_GE(plat::FloatingSaveCount(), 6u);
}

TEST_F(VideoRequestTest, ModeListCountAndCurrentMode) {
    // A list one entry short.
    Answer a = Send(0x230400, {}, 3 * 80 - 1);
    EXPECT_EQ(a.status, ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(a.information, 0u);

    a = Send(0x230400, {}, 3 * 80);
    EXPECT_EQ(a.status, 0u);
    EXPECT_EQ(a.information, 240u);
    // An entry is 80 bytes, or 20 dwords, and the width is its third dword, after the length and
    // the index. Index 20 + 2 is therefore the width in the second entry.
    EXPECT_EQ(DwordAt(a.output, 20 + 2), 800u); // the second entry's width

    a = Send(0x230404, {}, 8);
    EXPECT_EQ(a.status, 0u);
    EXPECT_EQ(DwordAt(a.output, 0), 3u);
    EXPECT_EQ(DwordAt(a.output, 1), 80u);

    a = Send(0x230408, {}, 80);
    EXPECT_EQ(a.information, 80u);
    EXPECT_EQ(0, std::memcmp(a.output.data(), &modes[1].Info, 80));

    // Dual view: only entries that fit half the memory are counted and listed.
    hw->DualViewEnabled = 1;
    // The double now accepts widths up to 800, so 640 and 800 remain and 960 drops out. The count
    // and the list must agree on this, because a caller sizes the list buffer from the count.
    Requests().fitWidth = 800;
    a = Send(0x230404, {}, 8);
    EXPECT_EQ(DwordAt(a.output, 0), 2u);
    // 160 bytes are enough now, while the full list needed 240. The size check has to use the
    // filtered count, or this request would be refused.
    a = Send(0x230400, {}, 2 * 80);
    EXPECT_EQ(a.status, 0u);
    EXPECT_EQ(DwordAt(a.output, 2), 640u);
    EXPECT_EQ(DwordAt(a.output, 20 + 2), 800u);
}

// Lays out a child configuration as a count followed by id and state pairs. The count is passed
// separately from the pairs so that a test can claim more entries than the input holds.
std::vector<UCHAR> Configuration(std::vector<ULONG> pairs, ULONG count) {
    std::vector<ULONG> words{count};
    words.insert(words.end(), pairs.begin(), pairs.end());
    std::vector<UCHAR> bytes(words.size() * 4);
    std::memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
}

TEST_F(VideoRequestTest, ChildStateConfigurations) {
    hw->OemCode = 0;
    // 0x547A2000 is taken by SET (device 0x1000), not by VALIDATE.
    Requests().chooseDevices = 0x1000;
    // VALIDATE gives its verdict in the output dword: 0 for a configuration it does not accept, 1
    // for one it does. The status is 0 even for the verdict 0, so a caller has to look at both.
    Answer a = Send(0x230484, Configuration({0x547A2000, 1}, 1), 4);
    EXPECT_EQ(a.status, 0u);
    EXPECT_EQ(DwordAt(a.output, 0), 0u);
    a = Send(0x230484, Configuration({0x260, 1}, 1), 4);
    EXPECT_EQ(DwordAt(a.output, 0), 1u);
    a = Send(0x230488, Configuration({0x547A2000, 1}, 1), 0);
    EXPECT_EQ(a.status, 0u);
    EXPECT_EQ(hw->ActiveDevices, 0x1000u);
    // Only unknown ids: an empty mask.
    EXPECT_EQ(Send(0x230488, Configuration({0x999, 1}, 1), 0).status, ERROR_INVALID_PARAMETER);
    // A count larger than the input holds, including one whose bytes would overflow.
    EXPECT_EQ(Send(0x230484, Configuration({0x100, 1}, 2), 4).status, ERROR_INSUFFICIENT_BUFFER);
    // A pair takes 8 bytes, and 0x20000000 * 8 is 0x100000000, which is 0 in 32 bits. A size
    // computed that way would ask for just the 4 bytes of the count, and the 12-byte input would
    // pass. The request above is the plain case: count 2 needs 4 + 2 * 8 = 20 bytes and has 12.
    EXPECT_EQ(Send(0x230488, Configuration({0x100, 1}, 0x20000000), 0).status, ERROR_INSUFFICIENT_BUFFER);
}

// After a reset the mode set recomputes the device set (the dual-view rule, argument 1); where that finds no set,
// as with one connected output, the requested devices stay, and the mode set still has devices to configure.
TEST_F(VideoRequestTest, ModeSetAfterAResetKeepsTheDevicesWhenNoSetIsFound) {
    // Six dwords make 24 bytes, the smallest input the mode set accepts.
    const std::vector<UCHAR> mode = Dwords({32, 1024, 768, 0, 60, 0});
    // A nonzero directCall stands for a reset before the mode set. chosen is the device set the
    // double answers with, and 0 means none was found. In the first row chosen is 0x3 and the
    // requested devices stay 0x1, which shows the answer was not used at all.
    struct Row {
        const char* what;
        UCHAR directCall;
        ULONG chosen, requestedAfter;
        size_t recomputations;
    } rows[] = {
        {"no reset before: nothing recomputed", 0, 0x3, 0x1, 0},
        {"a set found", 1, 0x3, 0x3, 1},
        {"no set found", 1, 0, 0x1, 1},
    };
    for (const Row& r : rows) {
        // Call counts must start from zero for each row. The answer for this row is set after the
        // reset, so the reset cannot overwrite it.
        orx_test::ResetRequestDoubles();
        hw->RequestedDevices = 0x1;
        hw->DirectCallFlag = r.directCall;
        Requests().chooseDevices = r.chosen;
        EXPECT_EQ(Send(0x23040C, mode, 0).status, 0u) << r.what;
        EXPECT_EQ(hw->RequestedDevices, r.requestedAfter) << r.what;
        EXPECT_EQ(Requests().Count("ComputeStartupDeviceSet"), r.recomputations) << r.what;
        EXPECT_EQ(Requests().Count("ApplyRefreshOverride"), 1u) << r.what;
    }
    // With the real rule and a single connected output the recomputation finds no set.
    orx_test::ResetRequestDoubles();
    // Lets the real rule run instead of the double's fixed answer, so the result depends on the
    // device masks set below.
    Requests().realStartupDeviceSet = true;
    hw->UsableDevices = 0x7F7F;
    hw->ConnectedDevices = 0x1;
    hw->RequestedDevices = 0x1;
    hw->DirectCallFlag = 1;
    EXPECT_EQ(Send(0x23040C, mode, 0).status, 0u);
    EXPECT_EQ(hw->RequestedDevices, 0x1u);
}

TEST_F(VideoRequestTest, DualViewHalvesVideoMemoryOnceAndRestoresIt) {
    Requests().chooseDevices = 0x3;
    view0->DualViewWord = 1;
    // The enable is sent twice through the second view. Half of 64 MB is 32 MB, and a second
    // halving would give 16 MB, so the check below fails if the request does not notice that dual
    // view is already on. The mark, in contrast, is set on both calls.
    Send(0x23048C, Dwords({1}), 0, view1);
    Send(0x23048C, Dwords({1}), 0, view1);
    EXPECT_EQ(hw->PerViewVideoMemory, hw->VideoMemorySize / 2);
    EXPECT_EQ(hw->DualViewEnabled, 1);
    EXPECT_EQ(Requests().Count("SetDualViewMark"), 2u);
    EXPECT_EQ(Send(0x23048C, Dwords({0}), 0, view1).status, 0u);
    // Back to the full 64 MB after a single disable, although there were two enables: the state is
    // a switch, not a counter.
    EXPECT_EQ(hw->PerViewVideoMemory, hw->VideoMemorySize);
    EXPECT_EQ(hw->DualViewEnabled, 0);
    EXPECT_EQ(Requests().Count("ClearDualViewMark"), 1u);
    // A device-set choice of zero ends with 87.
    Requests().chooseDevices = 0;
    view0->DualViewWord = 1;
    EXPECT_EQ(Send(0x23048C, Dwords({1}), 0, view1).status, ERROR_INVALID_PARAMETER);
}

TEST_F(VideoRequestTest, InterruptEnableAndDisableAreEachDoneOnce) {
    // Reads the model directly, so looking at the register adds nothing to what the driver itself
    // did.
    const auto a0 = [&] { return model.Get(plat::adapter::File::CrBank8, 0xA0); };
    // Bit 4 is set beforehand to show that enabling and disabling change bit 0 alone: 0x10 becomes
    // 0x11 and then 0x10 again. A plain write of 1 or 0 would lose it.
    model.MmioSet(0x8508, 0x10);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(Send(0x232710, Dwords({1}), 0).status, 0u);
    EXPECT_EQ(model.MmioGet(0x8508), 0x11u);
    EXPECT_EQ(a0() & 1, 1);
    EXPECT_EQ(hw->InterruptsEnabled, 1);
    // Cleared after the first two enables, so any register access in the log comes from the
    // repeated one.
    model.ClearLog();
    Send(0x232710, Dwords({1}), 0);
    EXPECT_EQ(model.Log().size(), 0u) << "a repeated enable changes nothing";
    for (int i = 0; i < 2; ++i)
        Send(0x232710, Dwords({0}), 0);
    EXPECT_EQ(model.MmioGet(0x8508), 0x10u);
    EXPECT_EQ(a0() & 1, 0);
    EXPECT_EQ(hw->InterruptsEnabled, 0);
}

TEST_F(VideoRequestTest, EngineIdleCounterGoesThroughTheCommandWindow) {
    PreloadDword("VKTDW_EngIdleCounter", 0x12345678);
    model.MmioSet(0x31C08, 0xFF);
    model.ClearLog();
    EXPECT_EQ(Send(0x232674, {}, 0).status, 0u);
    std::vector<ULONG> written;
    // Keeps the writes to offset 0x10000, the start of the command window, in the order they were
    // made. Other register traffic of the request is left out of the comparison.
    for (const auto& access : model.Log())
        if (access.dir == plat::adapter::Dir::Write && access.offset == 0x10000)
            written.push_back(access.value);
    // Two pairs of command and data. The first data word is the registry value 0x12345678 with its
    // low 16 bits cleared. The second is the 0xFF preset at 0x31C08 with bit 3 cleared, which
    // gives 0xF7. The order matters, so the whole list is compared.
    EXPECT_EQ(written, (std::vector<ULONG>{0x90001C84, 0x12340000, 0x90001C08, 0xF7}));
}

TEST_F(VideoRequestTest, PublicAccessRangesPutTheCommandWindow64KbAboveTheRegisters) {
    // Real memory stands behind the physical range, so that mapping it yields an address the test
    // can compare.
    std::vector<UCHAR> registers(0x1000);
    hw->RegisterRangeStart.QuadPart = 0xE0000000;
    hw->RegisterRangeLength = 0x1000;
    plat::RegisterPhysicalRange(0xE0000000, registers.data(), registers.size());
    // The answer is two records of 8 + kPtr bytes, one per range. The address sits at offset 8 of
    // each, so the second one is at (8 + kPtr) + 8, which is the 16 + kPtr used below.
    const Answer a = Send(0x230460, Dwords({0, 0xE0000000}), 2 * (8 + kPtr));
    ASSERT_EQ(a.status, 0u);
    EXPECT_EQ(a.information, 2 * (8 + kPtr));
    ULONG_PTR first, second;
    std::memcpy(&first, a.output.data() + 8, kPtr);
    std::memcpy(&second, a.output.data() + 16 + kPtr, kPtr);
    // The second address is derived from the first, not mapped separately. It lies beyond the
    // 0x1000 bytes backed here, so the test compares it and does not read through it.
    EXPECT_EQ(second, first + 0x10000);
    EXPECT_EQ(reinterpret_cast<ULONG_PTR>(hw->MappedRegisters), first);
    // One unmap is enough, because there is one mapping behind both addresses. It has to happen
    // before the physical range is withdrawn.
    CbUnmapMemory(view0, reinterpret_cast<PVOID>(first));
    plat::UnregisterPhysicalRange(0xE0000000);
}

// ---------------------------------------------------------------- memory requests

struct FakeAgp {
    // Callbacks for an AGP interface that record what was given back. The interface takes plain
    // function pointers, so the state has to be static and survives from one test to the next;
    // Install clears the switch and the counters.
    static inline int reserveVirtualFails = 0;
    static inline int physicalReleases = 0, virtualReleases = 0, physicalFrees = 0;
    // Only the addresses of these two matter: they serve as the contexts the driver hands out and
    // must recognise again on a free.
    static inline ULONG physicalContext = 0x11, virtualContext = 0x22;
    static PHYSICAL_ADDRESS ReservePhysical(PVOID, ULONG, ULONG, PVOID* context) {
        *context = &physicalContext;
        PHYSICAL_ADDRESS a{};
        a.QuadPart = 0x40000000;
        return a;
    }
    static void ReleasePhysical(PVOID, PVOID) { ++physicalReleases; }
    static BOOLEAN CommitPhysical(PVOID, PVOID, ULONG, ULONG) { return TRUE; }
    static void FreePhysical(PVOID, PVOID, ULONG, ULONG) { ++physicalFrees; }
    // A failing reservation returns null and leaves the context unwritten, so the driver must not
    // use the context after a null return.
    static PVOID ReserveVirtual(PVOID, HANDLE, PVOID, PVOID* context) {
        if (reserveVirtualFails)
            return nullptr;
        *context = &virtualContext;
        return &virtualContext;
    }
    static void ReleaseVirtual(PVOID, PVOID) { ++virtualReleases; }
    static PVOID CommitVirtual(PVOID, PVOID, ULONG, ULONG) { return &virtualContext; }
    static void FreeVirtual(PVOID, PVOID, ULONG, ULONG) {}
    static void Install(HW_DEVICE_EXTENSION* hw) {
        // Must come before a test sets reserveVirtualFails, since it puts the switch back to 0.
        // The interface is then filled by position, so the order of the callbacks has to follow
        // the order of the structure's members.
        reserveVirtualFails = physicalReleases = virtualReleases = physicalFrees = 0;
        hw->AgpInterface = DXGK_AGP_INTERFACE{2,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              ReservePhysical,
                                              ReleasePhysical,
                                              CommitPhysical,
                                              FreePhysical,
                                              ReserveVirtual,
                                              ReleaseVirtual,
                                              CommitVirtual,
                                              FreeVirtual,
                                              0,
                                              nullptr};
        hw->AgpInterfacePresent = 1;
    }
};

// Builds the record for both directions. An allocation leaves the contexts at 0 and gets them in
// the answer; a free has to bring back the contexts it was given. The record is cut to the request
// length, which is the size the dispatcher checks.
std::vector<UCHAR> AgpRecord(ULONG pages, ULONG_PTR virtualContext = 0, ULONG_PTR physicalContext = 0) {
    AGP_MEMORY_REQUEST r{};
    r.VirtualContext = virtualContext;
    r.PhysicalContext = physicalContext;
    r.PageCount = pages;
    std::vector<UCHAR> bytes(AGP_MEMORY_REQUEST_BYTES);
    std::memcpy(bytes.data(), &r, bytes.size());
    return bytes;
}

TEST_F(VideoRequestTest, AgpMemoryBeyondTheApertureFailingReservationAndOverlargeFree) {
    FakeAgp::Install(hw.get());
    // 1 MB of aperture is 256 pages.
    Answer a = Send(0x2325C0, AgpRecord(257), AGP_MEMORY_REQUEST_BYTES);
    // 257 pages is one more than the aperture has. The record is still written, with a page count
    // of 0, so a caller that looks only at the record also sees that it got nothing.
    EXPECT_EQ(a.status, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(DwordAt(a.output, 2 * kPtr / 4), 0u) << "page count 0";

    // The physical side has been reserved and committed by the time the virtual reservation fails.
    // Both steps must be undone, one free and one release, and the committed count must not keep
    // the 16 pages.
    FakeAgp::reserveVirtualFails = 1;
    a = Send(0x2325C0, AgpRecord(16), AGP_MEMORY_REQUEST_BYTES);
    EXPECT_EQ(a.status, ERROR_INVALID_PARAMETER);
    EXPECT_EQ(FakeAgp::physicalReleases, 1) << "the physical reservation goes back";
    EXPECT_EQ(FakeAgp::physicalFrees, 1);
    EXPECT_EQ(hw->CommittedAgpPages, 0u);

    FakeAgp::reserveVirtualFails = 0;
    a = Send(0x2325C0, AgpRecord(16), AGP_MEMORY_REQUEST_BYTES);
    ASSERT_EQ(a.status, 0u);
    EXPECT_EQ(hw->CommittedAgpPages, 16u);
    const auto vc = reinterpret_cast<ULONG_PTR>(&FakeAgp::virtualContext);
    const auto pc = reinterpret_cast<ULONG_PTR>(&FakeAgp::physicalContext);
    // A record naming more pages than were handed out, or contexts of nobody's, is refused.
    EXPECT_EQ(Send(0x2325C4, AgpRecord(17, vc, pc), 0).status, ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Send(0x2325C4, AgpRecord(16, 0x1234, pc), 0).status, ERROR_INVALID_PARAMETER);
    // The record is right in every field, so this refusal can only come from the process. The
    // system process is restored before the last free, because the memory was handed out to it.
    plat::SetCurrentProcess(plat::CreateProcess(77));
    EXPECT_EQ(Send(0x2325C4, AgpRecord(16, vc, pc), 0).status, ERROR_INVALID_PARAMETER) << "another process";
    plat::SetCurrentProcess(plat::kSystemProcess);
    EXPECT_EQ(hw->CommittedAgpPages, 16u);
    // The same record that another process was refused with now succeeds. The three refusals did
    // not use up or damage the driver's entry for it.
    EXPECT_EQ(Send(0x2325C4, AgpRecord(16, vc, pc), 0).status, 0u);
    EXPECT_EQ(hw->CommittedAgpPages, 0u);
}

TEST_F(VideoRequestTest, AgpFreeOfMorePagesThanCommittedLeavesTheCount) {
    // Sends the free to the hook in DisplayHwOps, which reports success. What is left to test is
    // the accounting in the dispatcher.
    hw->DriverGartChip = 1;
    view0->DisplayHwOps.pfnFreeUserAperturePages = [](VIEW_EXTENSION*, AGP_MEMORY_REQUEST*) -> BOOLEAN { return TRUE; };
    hw->CommittedAgpPages = 4;
    EXPECT_EQ(Send(0x2325C4, AgpRecord(8), 0).status, 0u);
    // Taking 8 from 4 would go below zero, and an unsigned count would wrap to a huge number. The
    // count is left at 4 instead, while the request itself still succeeds.
    EXPECT_EQ(hw->CommittedAgpPages, 4u);
}

// The aperture share of a linked pair: two memory areas as large as video memory (24 MB: a chunk of 16 MB and
// one of 8 MB), area B's pages in this adapter's table and area A's in the partner's, from the first free page on.
class ApertureShareTest : public VideoRequestTest {
protected:
    // 0x1800000 bytes are 6144 pages. From page 3 they fill entries 3 to 6146 of 8192 and leave
    // 2048 free. The first usable page is 3, so the aperture offset in the answer is 3 * 4096 =
    // 0x3000.
    static constexpr ULONG kSize = 0x1800000, kPages = kSize / 4096, kTablePages = 8192, kFirst = 3;
    // Chosen far enough apart that the two 24 MB ranges do not overlap, and with different page
    // numbers (0x50000 and 0x60000) so that an entry shows which area it points to.
    static constexpr uint64_t kPhysicalA = 0x50000000, kPhysicalB = 0x60000000;
    void SetUp() override {
        VideoRequestTest::SetUp();
        hw->VideoMemorySize = kSize;
        // The device id and the view flag below are both conditions for the share. The refusal
        // test breaks them one at a time.
        hw->DeviceId = 0x8E45;
        view0->ViewFlags |= 0x200000;
        hw->GartTableSize = kTablePages * 4;
        // The control value is combined with the table address into the base register: 0x7F000000
        // and 0x8 give the 0x7F000008 that the test expects at 0x8540.
        hw->GartControl = 0x8;
        hw->GartTablePhysical.QuadPart = 0x7F000000;
        hw->Aperture.GartEntries = table.data();
        hw->Aperture.PageInUse = inUse.data();
        hw->Aperture.PageCount = hw->Aperture.FreePageCount = kTablePages;
        partner = std::make_unique<HW_DEVICE_EXTENSION>();
        partner->GartTableSize = kTablePages * 4;
        partner->Aperture.GartEntries = partnerTable.data();
        // The partner has no device model behind it. Its registers are a plain byte array, which
        // the tests read with memcpy.
        partner->MmioBase = partnerMmio.data();
        hw->PartnerExtension = partner.get();
        view0->DisplayHwOps.pfnUnmapAperturePages = UnmapGartPages;
        for (int i = 0; i < 2; ++i) {
            // Addresses a 32-bit record can carry.
            void* at = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | kLowMapping, -1, 0);
            // An assertion that fails here leaves SetUp early, but TearDown still runs. That is
            // why TearDown checks each area for null before unmapping it.
            ASSERT_NE(at, MAP_FAILED);
            area[i] = static_cast<uint8_t*>(at);
            // The record carries addresses as 32-bit values, so the whole area, not just its
            // start, must lie below 4 GB.
            ASSERT_LE(reinterpret_cast<uintptr_t>(at) + kSize, uintptr_t(0xFFFFFFFFu));
            plat::RegisterPhysicalRange(i == 0 ? kPhysicalA : kPhysicalB, at, kSize);
        }
    }
    void TearDown() override {
        // Must come first, because the share holds MDLs that lock the pages of both areas. It also
        // runs after tests that shared nothing or have already released, so a release with nothing
        // to do has to be harmless.
        ReleaseApertureShare(view0);
        plat::UnregisterPhysicalRange(kPhysicalA);
        plat::UnregisterPhysicalRange(kPhysicalB);
        for (uint8_t* a : area)
            if (a)
                munmap(a, kSize);
        VideoRequestTest::TearDown();
    }
    // Three dwords: area A, area B and a zero where the aperture offset comes back. That last slot
    // is the dword at index 2 of the answer.
    std::vector<UCHAR> Record() const {
        return Dwords({ULONG(reinterpret_cast<uintptr_t>(area[0])), ULONG(reinterpret_cast<uintptr_t>(area[1])), 0});
    }
    // 0x80000000 is the value both tables are filled with before a test, so any other value means
    // that a refused request wrote an entry.
    bool TablesUntouched() const {
        for (ULONG i = 0; i < kTablePages; ++i)
            if (table[i] != 0x80000000 || partnerTable[i] != 0x80000000)
                return false;
        return true;
    }
#ifdef MAP_32BIT
    // In a 64-bit process this flag asks for an address in the low part of the address space. A
    // 32-bit process needs no flag, because its addresses fit anyway.
    static constexpr int kLowMapping = sizeof(void*) == 8 ? MAP_32BIT : 0;
#else
    static constexpr int kLowMapping = 0;
#endif
    std::vector<ULONG> table = std::vector<ULONG>(kTablePages, 0x80000000);
    std::vector<ULONG> partnerTable = std::vector<ULONG>(kTablePages, 0x80000000);
    std::vector<ULONG> inUse = std::vector<ULONG>(kTablePages, 0);
    std::vector<UCHAR> partnerMmio = std::vector<UCHAR>(0x10000, 0);
    // The adapter keeps a plain pointer to this object, so the fixture owns it and keeps it alive
    // until after the release in TearDown.
    std::unique_ptr<HW_DEVICE_EXTENSION> partner;
    uint8_t* area[2] = {};
};

TEST_F(ApertureShareTest, AreaBGoesIntoThisTableAndAreaAIntoThePartners) {
    const size_t locked = plat::LockedMdlCount();
    const Answer a = SendShared(0x232C0C, Record(), 12);
    ASSERT_EQ(a.status, 0u);
    EXPECT_EQ(a.information, 12u);
    EXPECT_EQ(DwordAt(a.output, 2), kFirst * 4096);
    for (ULONG i = 0; i < kPages; ++i) {
        // Entries are page numbers that rise by one per page: entry 3 here is 0x60000 and the
        // last, entry 6146, is 0x617FF. The partner's run from 0x50000. These are assertions so
        // that one wrong start does not print 6144 failures.
        ASSERT_EQ(table[kFirst + i], ULONG(kPhysicalB >> 12) + i) << i;
        ASSERT_EQ(partnerTable[kFirst + i], ULONG(kPhysicalA >> 12) + i) << i;
    }
    // The entries on either side, 6147 and 2, still hold their fill value, so the range is neither
    // too long nor shifted.
    EXPECT_EQ(table[kFirst + kPages], 0x80000000u);
    EXPECT_EQ(table[kFirst - 1], 0x80000000u);
    ULONG partnerBase;
    std::memcpy(&partnerBase, partnerMmio.data() + 0x8540, 4);
    EXPECT_EQ(model.MmioGet(0x8540), 0x7F000008u);
    EXPECT_EQ(partnerBase, 0x7F000008u);
    EXPECT_EQ(hw->Aperture.UsedPageCount, kPages);
    EXPECT_EQ(hw->Aperture.FreePageCount, kTablePages - kPages);
    EXPECT_NE(ReadIndexedRegister(view0, REGISTER_CLASS_CR_SR2A_04, 0xA0) & 0x10, 0) << "GART access on";
    EXPECT_EQ(plat::LockedMdlCount(), locked + 4) << "two chunks of each area";

    // Asked again: the same answer, nothing new.
    const Answer again = Send(0x232C0C, Record(), 12);
    EXPECT_EQ(again.status, 0u);
    EXPECT_EQ(DwordAt(again.output, 2), kFirst * 4096);
    EXPECT_EQ(plat::LockedMdlCount(), locked + 4);

    // At stop the pages leave the aperture and the MDLs go.
    ReleaseApertureShare(view0);
    EXPECT_EQ(plat::LockedMdlCount(), locked);
    EXPECT_EQ(hw->Aperture.UsedPageCount, 0u);
    EXPECT_EQ(table[kFirst], 0x80000000u);
}

TEST_F(ApertureShareTest, RefusalsLeaveBothTablesAndNothingLocked) {
    // Each case breaks one condition of a share that would otherwise succeed. The last two fail
    // partway: the third MDL fails when two exist, and the fourth lock fails when three chunks are
    // locked, so they show that finished steps are undone.
    struct Case {
        const char* what;
        std::function<void()> arrange;
        ULONG in, out;
        ULONG status;
    };
    const Case cases[] = {
        {"no MultiG", [this] { view0->ViewFlags &= ~0x200000u; }, 12, 12, ERROR_INVALID_PARAMETER},
        {"another device", [this] { hw->DeviceId = 0x8E10; }, 12, 12, ERROR_INVALID_PARAMETER},
        {"input short", [] {}, 8, 12, ERROR_INSUFFICIENT_BUFFER},
        {"input long", [] {}, 16, 12, ERROR_INSUFFICIENT_BUFFER},
        {"output short", [] {}, 12, 8, ERROR_INSUFFICIENT_BUFFER},
        {"no partner", [this] { hw->PartnerExtension = nullptr; }, 12, 12, ERROR_INVALID_PARAMETER},
        {"third MDL fails", [] { plat::MdlAllocateFailNth(3); }, 12, 12, ERROR_INVALID_PARAMETER},
        {"locking fails", [] { plat::ProbeAndLockFailNth(4); }, 12, 12, ERROR_INVALID_PARAMETER},
    };
    const size_t locked = plat::LockedMdlCount();
    const size_t mdls = plat::MdlLiveCount();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Saved before the case changes it and put back at the end of the loop with the other
        // conditions. Otherwise a later case could be refused for an earlier case's reason and
        // prove nothing.
        const ULONG flags = view0->ViewFlags;
        c.arrange();
        std::vector<UCHAR> input = Record();
        input.resize(c.in, 0);
        const Answer a = Send(0x232C0C, input, c.out);
        EXPECT_EQ(a.status, c.status);
        EXPECT_TRUE(TablesUntouched());
        EXPECT_EQ(hw->Aperture.UsedPageCount, 0u);
        EXPECT_EQ(plat::LockedMdlCount(), locked);
        EXPECT_EQ(plat::MdlLiveCount(), mdls);
        view0->ViewFlags = flags;
        hw->DeviceId = 0x8E45;
        hw->PartnerExtension = partner.get();
        plat::MdlAllocateFailNth(0);
        plat::ProbeAndLockFailNth(0);
    }
}

// For a map request the MDL and offset stay 0 and come back in the answer; an unmap has to name
// both. An access of 0 asks for a lock for writing, 1 for reading only.
std::vector<UCHAR> ApertureRecord(const void* user, ULONG length, ULONG pages, ULONG_PTR mdl = 0, ULONG offset = 0,
                                  ULONG access = 0) {
    APERTURE_MAP_REQUEST r{};
    r.Access = access;
    r.UserAddress = reinterpret_cast<ULONG_PTR>(user);
    r.Length = length;
    r.PageCount = pages;
    r.Mdl = mdl;
    r.ApertureOffset = offset;
    std::vector<UCHAR> bytes(sizeof r);
    std::memcpy(bytes.data(), &r, sizeof r);
    return bytes;
}

TEST_F(VideoRequestTest, AperturePagesFailingLockAndForeignMdl) {
    static std::vector<UCHAR> buffer(8192);
    // Both hooks report success without doing anything, so the outcomes below depend on the
    // locking and on the driver's check of the MDL.
    view0->DisplayHwOps.pfnMapAperturePages = [](VIEW_EXTENSION*, PVOID, ULONG, ULONG) -> BOOLEAN { return TRUE; };
    view0->DisplayHwOps.pfnUnmapAperturePages = [](VIEW_EXTENSION*, ULONG, ULONG) -> BOOLEAN { return TRUE; };
    // Not the process's memory: the lock fails, the MDL goes, offset 8 stays zero.
    const size_t mdls = plat::MdlLiveCount();
    // The current process owns no range that covers this buffer, so the lock fails after the MDL
    // was allocated. The live count shows that the MDL was freed on that path.
    Answer a = Send(0x232654, ApertureRecord(buffer.data(), 8192, 2), APERTURE_MAP_REQUEST_BYTES);
    EXPECT_EQ(a.status, ERROR_INVALID_PARAMETER);
    APERTURE_MAP_REQUEST out;
    std::memcpy(&out, a.output.data(), sizeof out);
    EXPECT_EQ(out.Mdl, 0u);
    EXPECT_EQ(plat::MdlLiveCount(), mdls);

    const plat::ProcessId pid = plat::CreateProcess(90);
    plat::SetCurrentProcess(pid);
    plat::AddUserRange(pid, buffer.data(), buffer.size());
    a = Send(0x232654, ApertureRecord(buffer.data(), 8192, 2), APERTURE_MAP_REQUEST_BYTES);
    ASSERT_EQ(a.status, 0u);
    std::memcpy(&out, a.output.data(), sizeof out);
    // Page 3 is the first page handed out, as in the share of a linked pair.
    EXPECT_EQ(out.ApertureOffset, 3u * 4096);
    EXPECT_EQ(out.Marker0, AGP_REQUEST_MARKER_KERNEL);
    EXPECT_EQ(out.Marker1, AGP_REQUEST_MARKER_DRIVER);
    // An MDL the driver did not hand out, or one of another process, is refused.
    EXPECT_EQ(
        Send(0x232658, ApertureRecord(buffer.data(), 8192, 2, 0x5000, out.ApertureOffset), APERTURE_MAP_REQUEST_BYTES)
            .status,
        ERROR_INVALID_PARAMETER);
    // The MDL is now the right one but the caller is not. The refusal must leave the mapping
    // alone, because the owner still unmaps it below.
    plat::SetCurrentProcess(plat::kSystemProcess);
    EXPECT_EQ(
        Send(0x232658, ApertureRecord(buffer.data(), 8192, 2, out.Mdl, out.ApertureOffset), APERTURE_MAP_REQUEST_BYTES)
            .status,
        ERROR_INVALID_PARAMETER);
    plat::SetCurrentProcess(pid);
    EXPECT_EQ(
        Send(0x232658, ApertureRecord(buffer.data(), 8192, 2, out.Mdl, out.ApertureOffset), APERTURE_MAP_REQUEST_BYTES)
            .status,
        0u);
    EXPECT_EQ(plat::MdlLiveCount(), mdls);
    plat::SetCurrentProcess(plat::kSystemProcess);
}

TEST_F(VideoRequestTest, AperturePagesLockWithTheAccessAsked) {
    static std::vector<UCHAR> buffer(4096);
    view0->DisplayHwOps.pfnMapAperturePages = [](VIEW_EXTENSION*, PVOID, ULONG, ULONG) -> BOOLEAN { return TRUE; };
    view0->DisplayHwOps.pfnUnmapAperturePages = [](VIEW_EXTENSION*, ULONG, ULONG) -> BOOLEAN { return TRUE; };
    const plat::ProcessId pid = plat::CreateProcess(91);
    plat::SetCurrentProcess(pid);
    // The range belongs to the process but is read-only, so the requested access decides whether
    // the lock succeeds.
    plat::AddUserRange(pid, buffer.data(), buffer.size(), /*writable=*/false);
    const size_t mdls = plat::MdlLiveCount();
    // A read-only buffer cannot be locked for writing, but can for reading.
    EXPECT_EQ(Send(0x232654, ApertureRecord(buffer.data(), 4096, 1, 0, 0, 0), APERTURE_MAP_REQUEST_BYTES).status,
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(plat::MdlLiveCount(), mdls);
    Answer a = Send(0x232654, ApertureRecord(buffer.data(), 4096, 1, 0, 0, 1), APERTURE_MAP_REQUEST_BYTES);
    ASSERT_EQ(a.status, 0u);
    APERTURE_MAP_REQUEST out;
    std::memcpy(&out, a.output.data(), sizeof out);
    EXPECT_NE(out.Mdl, 0u);
    EXPECT_EQ(Send(0x232658, ApertureRecord(buffer.data(), 4096, 1, out.Mdl, out.ApertureOffset, 1),
                   APERTURE_MAP_REQUEST_BYTES)
                  .status,
              0u);
    EXPECT_EQ(plat::MdlLiveCount(), mdls);
    plat::SetCurrentProcess(plat::kSystemProcess);
}

TEST_F(VideoRequestTest, SimulatorOperationAboveSevenIsRefused) {
    std::vector<UCHAR> in(CMODEL_SYNC_REQUEST_BYTES, 0);
    // The operation number is at the start of the record, and 8 is the first value past the last
    // valid one, 7. The length is correct, yet the status is the one used for a short buffer, so
    // that status does not always mean a wrong length.
    in[0] = 8;
    EXPECT_EQ(Send(0x23262C, in, CMODEL_SYNC_REQUEST_BYTES).status, ERROR_INSUFFICIENT_BUFFER);
}

// Creating a section needs only the size. Closing one needs the view address and the section
// handle from the answer, and the tests pass a size of 0 there.
std::vector<UCHAR> SectionRecord(ULONG size, ULONG_PTR view = 0, ULONG_PTR section = 0) {
    SHARED_SECTION_REQUEST r{};
    r.Size = size;
    r.ViewAddress = view;
    r.Section = section;
    std::vector<UCHAR> bytes(sizeof r);
    std::memcpy(bytes.data(), &r, sizeof r);
    return bytes;
}

TEST_F(VideoRequestTest, SharedSectionsAreMappedIntoTheCallerAndClosedOnlyByIt) {
    const plat::ProcessId pid = plat::CreateProcess(91);
    plat::SetCurrentProcess(pid);
    // A failing map closes the section and passes the kernel's status on.
    plat::SectionMapFailNth(1);
    Answer a = Send(0x2326DC, SectionRecord(5000), SHARED_SECTION_REQUEST_BYTES);
    EXPECT_EQ(a.status, ULONG(STATUS_NO_MEMORY));
    EXPECT_EQ(plat::OpenSections(), 0u);

    a = Send(0x2326DC, SectionRecord(5000), SHARED_SECTION_REQUEST_BYTES);
    ASSERT_EQ(a.status, 0u);
    SHARED_SECTION_REQUEST out;
    std::memcpy(&out, a.output.data(), sizeof out);
    // 5000 bytes are rounded up to whole pages: 2 * 4096 = 8192. The caller gets the rounded size
    // back, and the whole of it is mapped writable.
    EXPECT_EQ(out.Size, 8192u);
    EXPECT_TRUE(plat::IsUserRange(pid, reinterpret_cast<void*>(out.ViewAddress), out.Size, true));
    // Another process, or a handle the driver did not hand out, cannot close it.
    plat::SetCurrentProcess(plat::kSystemProcess);
    EXPECT_EQ(Send(0x2326E0, SectionRecord(0, out.ViewAddress, out.Section), SHARED_SECTION_REQUEST_BYTES).status,
              ERROR_INVALID_PARAMETER);
    plat::SetCurrentProcess(pid);
    // The view address is right and the handle is off by one, so a match on the address alone is
    // not enough to close a section.
    EXPECT_EQ(Send(0x2326E0, SectionRecord(0, out.ViewAddress, out.Section + 1), SHARED_SECTION_REQUEST_BYTES).status,
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Send(0x2326E0, SectionRecord(0, out.ViewAddress, out.Section), SHARED_SECTION_REQUEST_BYTES).status, 0u);
    EXPECT_EQ(plat::OpenSections(), 0u);
    EXPECT_EQ(plat::SectionViews(), 0u);
    // After the close the range is no longer memory of the process: the view has gone along with
    // the section.
    EXPECT_FALSE(plat::IsUserRange(pid, reinterpret_cast<void*>(out.ViewAddress), 1, false));
    plat::SetCurrentProcess(plat::kSystemProcess);
}

// ---------------------------------------------------------------- companion services

TEST_F(VideoRequestTest, WaitCompareTable) {
    // The current value is compared with the target: 0 is equal, 1 not equal, 2 less, 3 less or
    // equal, 4 greater, 5 greater or equal. An unknown code, 6 here, does not hold even for equal
    // values.
    struct Row {
        ULONG compare, target, current;
        bool satisfied;
    };
    const Row rows[] = {
        {0, 5, 5, true},  {0, 5, 6, false}, {1, 5, 6, true},  {1, 5, 5, false}, {2, 5, 4, true},
        {2, 5, 5, false}, {3, 5, 5, true},  {3, 5, 0, true},  {3, 5, 6, false}, {4, 5, 6, true},
        {4, 5, 5, false}, {5, 5, 5, true},  {5, 5, 4, false}, {6, 5, 5, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.compare << " " << row.current);
        // Only the masked bits count.
        EXPECT_EQ(RegisterConditionHolds(row.current | 0xF00, row.target | 0x300, 0xFF, row.compare) != 0,
                  row.satisfied);
    }
    // A condition that already holds returns at the first test, without a stall, in either mode.
    volatile ULONG word = 5;
    for (UCHAR mode : {0, 1}) {
        hw->WaitMode = mode;
        const int64_t before = plat::Now();
        EXPECT_TRUE(WaitRegisterCondition(&word, 5, 0xFF, 3, view0));
        // The clock of the test platform moves when code stalls or waits, so an unchanged time
        // proves there was no wait.
        EXPECT_EQ(plat::Now(), before);
    }
}

TEST_F(VideoRequestTest, BoundedWaitGivesUpAfterPollsAndTwoMinutes) {
    hw->WaitMode = 1;
    // Nothing changes this word, so the condition cannot come true and the wait has to end by
    // itself.
    volatile ULONG word = 0;
    const int64_t stalled = plat::StalledMicroseconds();
    const int64_t start = plat::Now();
    EXPECT_FALSE(WaitRegisterCondition(&word, 1, 1, 0, view0));
    // 400000 polls with a stall of 5 microseconds each make 2000000 microseconds, or 2 seconds.
    EXPECT_EQ(plat::StalledMicroseconds() - stalled, 400000 * 5);
    // Time is counted in units of 100 ns. 2000000000 / 100 is the 2 seconds of polling and
    // 1200000000 is the two minutes that follow. The upper bound below allows 1000000 units, or
    // 0.1 seconds, more.
    EXPECT_GT(plat::Now() - start, 2000000000ll / 100 + 1200000000ll);
    EXPECT_LT(plat::Now() - start, 20000000ll + 1200000000ll + 1000000ll);
    EXPECT_FALSE(view0->WaitTimer.Inserted) << "the timer is cancelled";
}

TEST_F(VideoRequestTest, ReentryMutexCountsNestedAcquisitions) {
    KMUTEX reentry;
    KeInitializeMutex(&reentry, 0);
    hw->ReentryMutex = &reentry;
    // -1 means no owner. It comes back once the last acquisition is released.
    hw->ReentryOwner = -1;
    // Argument 1 takes the mutex and 0 gives it back. The depth goes 1, 2, 1, 0, and the kernel
    // mutex is freed only at 0, so a nested release does not let another thread in while the outer
    // caller still relies on it.
    EXPECT_TRUE(LockReentryMutex(hw.get(), 1));
    EXPECT_TRUE(LockReentryMutex(hw.get(), 1));
    EXPECT_EQ(hw->ReentryDepth, 2u);
    EXPECT_TRUE(LockReentryMutex(hw.get(), 0));
    EXPECT_EQ(hw->ReentryDepth, 1u);
    EXPECT_EQ(KeReadStateMutex(&reentry), 0) << "still held";
    EXPECT_TRUE(LockReentryMutex(hw.get(), 0));
    EXPECT_EQ(hw->ReentryDepth, 0u);
    EXPECT_EQ(hw->ReentryOwner, -1);
    EXPECT_EQ(KeReadStateMutex(&reentry), 1);
    // Without a re-entry mutex ("DisableReentryCheck") nothing changes.
    hw->ReentryMutex = nullptr;
    EXPECT_TRUE(LockReentryMutex(hw.get(), 1));
    EXPECT_EQ(hw->ReentryDepth, 0u);
    EXPECT_EQ(hw->ReentryOwner, -1);
}

TEST_F(VideoRequestTest, CompanionServicesProbeTheApertureOnceForAllAdapters) {
    Answer a = Send(0x23207C, {}, kPtr);
    ASSERT_EQ(a.status, 0u);
    ULONG_PTR address;
    std::memcpy(&address, a.output.data(), kPtr);
    // The answer is the address of the device extension itself. The companion finds the service
    // functions and the mutex in it, so those fields must be filled before the address is handed
    // out.
    EXPECT_EQ(address, reinterpret_cast<ULONG_PTR>(hw.get()));
    EXPECT_EQ(hw->pfnWaitRegisterCondition, &WaitRegisterCondition);
    EXPECT_EQ(hw->pfnLockReentryMutex, &LockReentryMutex);
    EXPECT_EQ(hw->HardwareMutexCopy, &mutex);
    EXPECT_EQ(Requests().Count("ProbeAgpApertureSize"), 1u);
    // A second adapter.
    ADAPTER_CONTEXT second{};
    HW_DEVICE_EXTENSION secondHw{};
    KMUTEX secondMutex;
    KeInitializeMutex(&secondMutex, 0);
    secondHw.HardwareMutex = &secondMutex;
    second.View[0].HwDeviceExtension = &secondHw;
    EXPECT_EQ(Send(0x23207C, {}, kPtr, &second.View[0]).status, 0u);
    // Still 1: the second adapter gets its answer without another probe, so the record of the
    // probe is shared and not kept per adapter.
    EXPECT_EQ(Requests().Count("ProbeAgpApertureSize"), 1u);
}

TEST_F(VideoRequestTest, RegistryNamesMustEndInsideTheInputAndValuesAreExactDwords) {
    PreloadDword("Answer", 42);
    // The flag adds 0 or 1 characters of two bytes each: "Answer" takes 14 bytes with its
    // terminator and 12 without. Leaving it out gives a name that runs to the very end of the
    // input.
    auto name = [](const std::u16string& text, bool terminate) {
        std::vector<UCHAR> bytes((text.size() + terminate) * 2, 0);
        std::memcpy(bytes.data(), text.data(), text.size() * 2);
        return bytes;
    };
    Answer a = Send(0x23201C, name(u"Answer", true), 4);
    EXPECT_EQ(a.status, 0u);
    EXPECT_EQ(DwordAt(a.output, 0), 42u);
    EXPECT_EQ(Send(0x23201C, name(u"Answer", false), 4).status, ERROR_INVALID_PARAMETER);
    // This name is terminated inside the input but is 256 characters long, so length is a reason
    // for refusal of its own.
    EXPECT_EQ(Send(0x23201C, name(std::u16string(256, u'A'), true), 4).status, ERROR_INVALID_PARAMETER);
    // The value is 8 bytes long and the output holds 4. It is refused and not cut down to its
    // first dword.
    PreloadBytes("Wide", {1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(Send(0x23201C, name(u"Wide", true), 4).status, ERROR_INVALID_PARAMETER);
}

TEST_F(VideoRequestTest, SmallServices) {
    EXPECT_EQ(ParseDecimalString(u"1234"), 1234u);
    EXPECT_EQ(ParseDecimalString(u""), 0u);
    hw->ActiveDevices = 0x2;
    EXPECT_FALSE(HasMonitorOutputActive(view0));
    // Each of these bits is enough when it is the only active device. Bit 0x2 above is the
    // counterexample.
    for (ULONG bit : {0x1u, 0x10u, 0x20u, 0x40u, 0x400u}) {
        hw->ActiveDevices = bit;
        EXPECT_TRUE(HasMonitorOutputActive(view0));
    }
    model.MmioSet(0x8280, 0xCAFE);
    EXPECT_EQ(ReadHdmiStatus(view0, 0), 0xCAFEu);
}

namespace video_requests_test {
namespace {
// The graphics kernel's map and unmap callbacks as the share request uses them: each map answers the next
// address of a series, or fails from the call numbered failFrom on (1-based; 0 never).
struct ShareMappings {
    static inline int failFrom = 0;
    static inline std::vector<PVOID> requestedAddresses; // the address each map call started from
    static inline std::vector<BOOLEAN> toUser;
    static inline std::vector<ULONGLONG> physical;
    static inline std::vector<PVOID> unmapped;
    // The call is recorded before it may fail, so the number of recorded calls includes the
    // failing one. The address passed in is saved first because a successful call overwrites it:
    // call 3 answers 0x300000.
    static NTSTATUS Map(HANDLE, PHYSICAL_ADDRESS at, ULONG, BOOLEAN, BOOLEAN user, MEMORY_CACHING_TYPE,
                        PVOID* address) {
        requestedAddresses.push_back(*address);
        toUser.push_back(user);
        physical.push_back(ULONGLONG(at.QuadPart));
        const int call = int(requestedAddresses.size());
        if (failFrom && call >= failFrom)
            return STATUS_UNSUCCESSFUL;
        *address = reinterpret_cast<PVOID>(ULONG_PTR(0x100000) * ULONG_PTR(call));
        return STATUS_SUCCESS;
    }
    static NTSTATUS Unmap(HANDLE, PVOID address) {
        unmapped.push_back(address);
        return STATUS_SUCCESS;
    }
    static void Install(VIEW_EXTENSION* view, int failingFrom) {
        // The lists are static, so they are emptied for each row. The call number is taken from
        // their length and must start again at 1.
        failFrom = failingFrom;
        requestedAddresses.clear();
        toUser.clear();
        physical.clear();
        unmapped.clear();
        view->DxgkInterface.DxgkCbMapMemory = Map;
        view->DxgkInterface.DxgkCbUnmapMemory = Unmap;
    }
};
// The same formula that Map uses, so a row can name a mapping by the number of the call that made
// it.
PVOID Address(int call) {
    return reinterpret_cast<PVOID>(ULONG_PTR(0x100000) * ULONG_PTR(call));
}
} // namespace
} // namespace video_requests_test

TEST_F(VideoRequestTest, ShareKeepsTheLastOfUpToEightProcessMappings) {
    using video_requests_test::Address;
    using video_requests_test::ShareMappings;
    hw->FrameBufferPhysical.QuadPart = 0xD0000000;
    const HANDLE process = reinterpret_cast<HANDLE>(ULONG_PTR(0x40));
    struct Row {
        const char* what;
        HANDLE handle;
        int failFrom;
        size_t maps;
        std::vector<PVOID> unmapped;
        ULONG status;
        PVOID kept;
    } rows[] = {
        {"system space: one mapping", nullptr, 0, 1, {}, 0, Address(1)},
        {"a process: eight, the last kept",
         process,
         0,
         8,
         {Address(1), Address(2), Address(3), Address(4), Address(5), Address(6), Address(7)},
         0,
         Address(8)},
        {"a process: the third fails", process, 3, 3, {Address(1)}, 0, Address(2)},
        {"a process: the first fails", process, 1, 1, {}, ULONG(STATUS_UNSUCCESSFUL), nullptr},
    };
    for (const Row& r : rows) {
        ShareMappings::Install(view0, r.failFrom);
        // Declared in the order the request expects: handle, offset, size, requested address. That
        // is 8 + 2 * kPtr bytes, which matches the length in the kernel-only table.
        struct {
            HANDLE ProcessHandle;
            ULONG ViewOffset;
            ULONG ViewSize;
            PVOID RequestedVirtualAddress;
        } in{r.handle, 0x100, 0x800, nullptr};
        std::vector<UCHAR> input(sizeof in);
        std::memcpy(input.data(), &in, sizeof in);
        const ULONG outBytes = 8 + kPtr;
        const Answer a = Send(0x230474, input, outBytes);
        EXPECT_EQ(a.status, r.status) << r.what;
        EXPECT_EQ(ShareMappings::requestedAddresses.size(), r.maps) << r.what;
        for (size_t i = 0; i < ShareMappings::requestedAddresses.size(); ++i) {
            // The process handle travels in the address variable of the map callback. It has to be
            // put back before each call, because the previous successful call replaced it with an
            // address.
            EXPECT_EQ(ShareMappings::requestedAddresses[i], r.handle) << r.what << " call " << i;
            EXPECT_EQ(ShareMappings::toUser[i], r.handle ? TRUE : FALSE) << r.what;
            EXPECT_EQ(ShareMappings::physical[i], 0xD0000100u) << r.what << ": an offset into the frame buffer";
        }
        EXPECT_EQ(ShareMappings::unmapped, r.unmapped) << r.what;
        if (r.status == 0) {
            EXPECT_EQ(a.information, outBytes) << r.what;
            EXPECT_EQ(DwordAt(a.output, 0), 0x100u) << r.what;
            EXPECT_EQ(DwordAt(a.output, 1), 0x800u) << r.what;
            PVOID kept;
            std::memcpy(&kept, a.output.data() + 8, kPtr);
            EXPECT_EQ(kept, r.kept) << r.what;
        } else {
            // Failure writes 0 here and does not leave Information untouched, unlike the size and
            // requester refusals checked earlier.
            EXPECT_EQ(a.information, 0u) << r.what;
        }
    }
}

TEST_F(VideoRequestTest, ResetOnPlatformTwoSwitchesTheDevicesAgainUnderTheSwitchBit) {
    hw->OemCode = 2;
    hw->ActiveDevices = DEVICE_CRT | DEVICE_DVI | DEVICE_HDTV; // HDTV is not among the switched devices
    hw->LastPowerState = 3;                                    // no recomputation of the device set
    // Bit 0 is set beforehand so the final check can show that taking and releasing bit 1 leaves
    // the rest of the register alone.
    model.Set(plat::adapter::File::Cr, 0xC2, 0x01);
    Doubles().bios.runs.clear();
    std::vector<UCHAR> crc2During;
    // Samples the register while each BIOS call is running, because the switch bit is released
    // again before the request returns. The 0x004F in Eax reports success to the driver.
    Doubles().bios.answer = [&](CBIOS_REG_PACKET& packet, size_t) {
        crc2During.push_back(model.Get(plat::adapter::File::Cr, 0xC2));
        packet.Eax = 0x004F;
        return 0u;
    };
    const Answer a = Send(0x230410, {}, 0);
    EXPECT_EQ(a.status, 0u);
    EXPECT_EQ(a.information, kUntouched);
    const ULONG mask = DEVICE_CRT | DEVICE_DVI;
    struct Call {
        ULONG ebx, ecx, edx;
    } expected[] = {{0x020A, 0, mask << 8 | mask}, {0x8003, mask, 0}, {0x020A, 1, mask}};
    // An assertion, because the loop below indexes the runs and must not go past a shorter list.
    ASSERT_EQ(Doubles().bios.runs.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const auto& in = Doubles().bios.runs[i].in;
        EXPECT_EQ(in.Eax & 0xFFFF, 0x4F14u) << i;
        EXPECT_EQ(in.Ebx & 0xFFFF, expected[i].ebx) << i;
        EXPECT_EQ(in.Ecx, expected[i].ecx) << i;
        EXPECT_EQ(in.Edx, expected[i].edx) << i;
        EXPECT_EQ(crc2During.at(i) & 0x02, 0x02) << "the switch bit is held during call " << i;
    }
    EXPECT_EQ(model.Get(plat::adapter::File::Cr, 0xC2), 0x01) << "the switch bit is released, bit 0 kept";
}

} // namespace
} // namespace orx_test
