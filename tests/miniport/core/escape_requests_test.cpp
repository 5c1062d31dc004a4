// The escape's dispatch by record size, the video-request escape's sub-commands against the recording
// video-request dispatcher, and hostile request records.
#include <algorithm>
#include <functional>
#include <string>

#include "escape_fixture.h"

namespace {

using orx_test::Doubles;
using orx_test::kEscapeCaller;
using orx_test::kOtherCaller;

// Checks how the driver's escape entry sorts records by size, answers version and sub-command
// requests, and refuses bad buffers. Most sub-command tests are tables run by SubCommandTest::Run,
// which scripts the answer of a recording video-request dispatcher, sends one request and compares
// the status, the record, the recorded calls and the caller's whole output buffer. The PCI
// identity test starts a board of its own for each bus kind. The last tests make guarded copies
// and pool allocations fail in turn, and check that a failed request leaves no partial result
// behind.
std::vector<uint8_t> Bytes(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> out;
    // The low byte goes first, so 0x277 becomes 77 02 00 00.
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(w >> (8 * i)));
    return out;
}

class EscapeDispatchTest : public orx_test::EscapeRig {};

TEST_F(EscapeDispatchTest, RecordsAreToldApartBySizeAndBadArgumentsRefused) {
    struct Row {
        const char* name;
        // Sends the request and returns its status. Rows that also check a value turn a wrong one
        // into STATUS_UNSUCCESSFUL, so that a single comparison in the loop covers both.
        std::function<NTSTATUS(EscapeDispatchTest&)> send;
        NTSTATUS status;
        int64_t code; // the request's code field afterwards, -1: not a request
    };
    const Row rows[] = {
        {"fence record at its size",
         [](EscapeDispatchTest& t) {
             Doubles().videoRequestOutput = {};
             // Set directly in the device state, so that an answer of 7 can only come from the
             // fence path reading the shared counter.
             t.Hw()->SharedCounter = 7;
             return t.Fence(FENCE_ESCAPE_COUNTER, FENCE_COUNTER_READ) == 7 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
         },
         STATUS_SUCCESS, -1},
        {"request at its size",
         [](EscapeDispatchTest& t) {
             // The version sits in the first input dword. An accepted check leaves 1 in Code.
             ESCAPE_REQUEST r = t.Request({0x3000}, 4, 0, ESCAPE_CODE_VERSION);
             NTSTATUS s = t.Send(r);
             return r.Code == 1 ? s : STATUS_UNSUCCESSFUL;
         },
         STATUS_SUCCESS, -1},
        {"20-byte record",
         [](EscapeDispatchTest& t) {
             // 20 bytes match neither record, and such a record is answered with success and left
             // as it was. The 0x5A fill makes any write to it visible.
             std::array<uint8_t, 20> record;
             record.fill(0x5A);
             NTSTATUS s = plat::dxgk::Escape(DxgkDdiEscape, t.adapter_->context, kEscapeCaller, record.data(), 20);
             for (uint8_t b : record)
                 if (b != 0x5A)
                     return STATUS_UNSUCCESSFUL;
             return s;
         },
         STATUS_SUCCESS, -1},
        {"null argument record", [](EscapeDispatchTest& t) { return DxgkDdiEscape(t.adapter_->context, nullptr); },
         STATUS_INVALID_PARAMETER, -1},
        {"null private data, request size",
         [](EscapeDispatchTest& t) {
             return plat::dxgk::Escape(DxgkDdiEscape, t.adapter_->context, kEscapeCaller, nullptr,
                                       sizeof(ESCAPE_REQUEST));
         },
         STATUS_INVALID_PARAMETER, -1},
        {"null private data, fence size",
         [](EscapeDispatchTest& t) {
             return plat::dxgk::Escape(DxgkDdiEscape, t.adapter_->context, kEscapeCaller, nullptr,
                                       sizeof(ESCAPE_FENCE_REQUEST));
         },
         STATUS_INVALID_PARAMETER, -1},
        {"null private data, other size",
         [](EscapeDispatchTest& t) {
             // An unknown size is harmless with data behind it, but the null pointer is refused
             // whatever the size says.
             return plat::dxgk::Escape(DxgkDdiEscape, t.adapter_->context, kEscapeCaller, nullptr, 20);
         },
         STATUS_INVALID_PARAMETER, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.send(*this), row.status);
        // None of these requests is a sub-command, so the video-request dispatcher must stay idle.
        EXPECT_TRUE(Doubles().videoRequests.empty());
    }
}

TEST_F(EscapeDispatchTest, VersionCheck) {
    // A wrong version and a short input end differently. 0x2000 in 4 bytes gives
    // STATUS_UNSUCCESSFUL and Code 0, while 3 bytes cannot hold the version, so the request is
    // refused and Code stays as sent.
    struct Row {
        uint32_t version;
        uint32_t inBytes;
        NTSTATUS status;
        uint32_t code;
    } rows[] = {
        {0x3000, 4, STATUS_SUCCESS, 1},
        {0x3000, 8, STATUS_SUCCESS, 1},
        {0x2000, 4, STATUS_UNSUCCESSFUL, 0},
        {0x3001, 4, STATUS_UNSUCCESSFUL, 0},
        {0x3000, 3, STATUS_INVALID_PARAMETER, ESCAPE_CODE_VERSION},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.version);
        SCOPED_TRACE(row.inBytes);
        ESCAPE_REQUEST r = Request({row.version}, row.inBytes, 0, ESCAPE_CODE_VERSION);
        EXPECT_EQ(Send(r), row.status);
        EXPECT_EQ(r.Code, row.code);
        // The direct call takes the version by value, so the row with 3 input bytes succeeds here
        // although its escape is refused.
        EXPECT_EQ(CheckEscapeVersion(View(), row.version),
                  row.version == 0x3000 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL);
    }
}

// ---------------------------------------------------------------- sub-commands
struct ExpectedCall {
    // What the dispatcher should have received. The lengths are those of the video request, which
    // can differ from the caller's: sub-command 60 sent with 16 output bytes goes on with 8.
    uint32_t code;
    uint32_t inLength;
    uint32_t outLength;
    std::vector<uint8_t> input;
};

// One sub-command request with its scripted answer and its full outcome. An empty list of calls
// means that the request must be settled without the dispatcher.
struct SubRow {
    std::string name;
    std::vector<uint32_t> input; // sub-command first
    // The length announced to the driver, not the size of the input list; a row may write two
    // dwords and announce only 4 bytes.
    uint32_t inBytes;
    uint32_t outBytes;
    // Changes the device state for this row only; Run puts the old state back afterwards.
    std::function<void(HW_DEVICE_EXTENSION*)> setup;
    // The dispatcher's scripted answer: Win32 status, bytes written, output bytes.
    uint32_t answerStatus;
    // Kept apart from the size of answerOutput, so that a row can report fewer or more bytes than
    // the dispatcher wrote.
    uint32_t answerInformation;
    std::vector<uint8_t> answerOutput;
    NTSTATUS status;
    // The Code field after the call: 1 on success, otherwise the value the failed request leaves
    // there, such as its video request code.
    uint32_t code;
    std::vector<ExpectedCall> calls;
    std::vector<uint8_t> reached; // the caller's output buffer afterwards (its first bytes; the rest stays 0xCC)
    int64_t outLengthAfter = -1;  // -1: unchanged
};

class SubCommandTest : public orx_test::EscapeRig {
protected:
    // Runs the rows in order on one adapter. The recorded calls, the scripted answer and the
    // output fill are reset for each row, so a row does not depend on the one before it.
    void Run(const std::vector<SubRow>& rows) {
        for (const SubRow& row : rows) {
            SCOPED_TRACE(row.name);
            Doubles().videoRequests.clear();
            Doubles().videoRequestStatus = row.answerStatus;
            Doubles().videoRequestInformation = row.answerInformation;
            Doubles().videoRequestOutput = row.answerOutput;
            // A copy of the whole device state, taken before setup touches it and written back at
            // the end of the row.
            HW_DEVICE_EXTENSION saved = *Hw();
            if (row.setup)
                row.setup(Hw());
            // The fill marks bytes that were not written; it has to come before the send.
            output_.fill(0xCC);
            ESCAPE_REQUEST r = Request(row.input, row.inBytes, row.outBytes);
            EXPECT_EQ(Send(r), row.status);
            EXPECT_EQ(r.Code, row.code);
            EXPECT_EQ(r.StatusBlock, nullptr) << "no kernel address goes back";
            // The driver works on copies of the buffers, so the record must come back with the
            // caller's own pointers and not with those of the copies.
            EXPECT_EQ(r.InputBuffer, input_.data());
            EXPECT_EQ(r.OutputBuffer, output_.data());
            // Some sub-commands set the length to the bytes they answered: 95 sent with 8 comes
            // back as 4. For the others -1 asks for the length as sent.
            EXPECT_EQ(r.OutputBufferLength, row.outLengthAfter < 0 ? row.outBytes : uint32_t(row.outLengthAfter));
            const auto& calls = Doubles().videoRequests;
            // Stops here on a mismatch, as the loop below indexes both lists with the same
            // counter.
            ASSERT_EQ(calls.size(), row.calls.size());
            for (size_t i = 0; i < calls.size(); ++i) {
                EXPECT_EQ(calls[i].view, View());
                EXPECT_EQ(calls[i].code, row.calls[i].code);
                EXPECT_EQ(calls[i].inputLength, row.calls[i].inLength);
                EXPECT_EQ(calls[i].outputLength, row.calls[i].outLength);
                EXPECT_EQ(calls[i].input, row.calls[i].input);
            }
            // Compares all 64 bytes and not just the answer. With four bytes reached, bytes 4 to
            // 63 must still be 0xCC, which catches a copy that runs too long.
            std::vector<uint8_t> expected(output_.size(), 0xCC);
            std::copy(row.reached.begin(), row.reached.end(), expected.begin());
            EXPECT_EQ(std::vector<uint8_t>(output_.begin(), output_.end()), expected);
            *Hw() = saved;
        }
    }
};

// Eight different bytes, so that a shifted or shortened copy cannot pass for the right one.
const std::vector<uint8_t> kAnswer8 = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

// Two ways to the dispatcher are covered. Sub-commands 1, 21, 34 and 65 hand on the caller's
// lengths, while 7 and 95 ask for 4 bytes and 60 for 8, whatever larger room the caller offers.
// Refusals differ as well: 7 with 2 output bytes fails only after its request has run, 60 with 4
// bytes fails before it, and 95 with 7 bytes succeeds without doing anything.
TEST_F(SubCommandTest, TunnelledAndCopiedRequests) {
    // The Code left by a sub-command that is refused before any video request code is chosen.
    const uint32_t X = 0x3000;
    // The reported byte count decides how much goes back, bounded by the caller's buffer: 1 has
    // room for 8 and gets the 4 reported, 34 has room for 4 and gets 4 although 64 are reported. A
    // dispatcher status of 87 becomes STATUS_INVALID_PARAMETER and 122 becomes
    // STATUS_BUFFER_TOO_SMALL; in both cases Code keeps the video request code and the output
    // stays untouched.
    Run({
        {"1 below 4 output bytes", {1}, 4, 2, {}, 0, 0, {}, STATUS_UNSUCCESSFUL, 0x232400, {}, {}},
        {"21 without output", {21}, 4, 0, {}, 0, 0, {}, STATUS_UNSUCCESSFUL, 0x23242C, {}, {}},
        {"34 with 3 output bytes", {34}, 4, 3, {}, 0, 0, {}, STATUS_UNSUCCESSFUL, 0x232444, {}, {}},
        {"1 tunnelled: the bytes the dispatcher reports go back",
         {1, 9},
         8,
         8,
         {},
         0,
         4,
         kAnswer8,
         STATUS_SUCCESS,
         1,
         {{0x232400, 8, 8, Bytes({1, 9})}},
         {0x11, 0x22, 0x33, 0x44}},
        {"34 tunnelled: a report beyond the buffer is cut",
         {34},
         4,
         4,
         {},
         0,
         64,
         kAnswer8,
         STATUS_SUCCESS,
         1,
         {{0x232444, 4, 4, Bytes({34})}},
         {0x11, 0x22, 0x33, 0x44}},
        {"7 through a copy",
         {7},
         4,
         8,
         {},
         0,
         4,
         kAnswer8,
         STATUS_SUCCESS,
         1,
         {{0x23240C, 4, 4, Bytes({7})}},
         {0x11, 0x22, 0x33, 0x44}},
        {"7 with a short output",
         {7},
         4,
         2,
         {},
         0,
         4,
         kAnswer8,
         STATUS_UNSUCCESSFUL,
         0x23240C,
         {{0x23240C, 4, 4, Bytes({7})}},
         {}},
        {"95 through a copy",
         {95},
         4,
         8,
         {},
         0,
         4,
         kAnswer8,
         STATUS_SUCCESS,
         1,
         {{0x232408, 4, 4, Bytes({95})}},
         {0x11, 0x22, 0x33, 0x44},
         4},
        {"95 with a short output does nothing", {95}, 4, 7, {}, 0, 4, kAnswer8, STATUS_SUCCESS, 1, {}, {}},
        {"37", {37}, 4, 8, {}, 0, 0, {}, STATUS_SUCCESS, 1, {}, {}},
        {"60 with 4 output bytes", {60}, 4, 4, {}, 0, 8, kAnswer8, STATUS_UNSUCCESSFUL, 0x232414, {}, {}},
        {"60 with 8 output bytes",
         {60},
         4,
         8,
         {},
         0,
         8,
         kAnswer8,
         STATUS_SUCCESS,
         1,
         {{0x232414, 4, 8, Bytes({60})}},
         kAnswer8,
         8},
        {"60 with 16 output bytes answers 8",
         {60},
         4,
         16,
         {},
         0,
         8,
         kAnswer8,
         STATUS_SUCCESS,
         1,
         {{0x232414, 4, 8, Bytes({60})}},
         kAnswer8,
         8},
        {"65 with 28 output bytes", {65, 1, 2}, 12, 28, {}, 0, 0, {}, STATUS_UNSUCCESSFUL, 0x232544, {}, {}},
        {"65 with 32 output bytes",
         {65, 1, 2},
         12,
         32,
         {},
         0,
         8,
         kAnswer8,
         STATUS_SUCCESS,
         1,
         {{0x232544, 12, 32, Bytes({65, 1, 2})}},
         kAnswer8},
        {"65 with 8 input bytes", {65, 1}, 8, 32, {}, 0, 0, {}, STATUS_UNSUCCESSFUL, 0x232544, {}, {}},
        {"tunnel answering 87",
         {21},
         4,
         4,
         {},
         87,
         0,
         {},
         STATUS_INVALID_PARAMETER,
         0x23242C,
         {{0x23242C, 4, 4, Bytes({21})}},
         {}},
        {"tunnel answering 122",
         {1},
         4,
         4,
         {},
         122,
         0,
         {},
         STATUS_BUFFER_TOO_SMALL,
         0x232400,
         {{0x232400, 4, 4, Bytes({1})}},
         {}},
        {"copy answering 122",
         {95},
         4,
         8,
         {},
         122,
         0,
         {},
         STATUS_BUFFER_TOO_SMALL,
         0x232408,
         {{0x232408, 4, 4, Bytes({95})}},
         {}},
        {"unknown sub-command", {9999}, 4, 8, {}, 0, 0, {}, STATUS_INVALID_PARAMETER, X, {}, {}},
    });
}

// These sub-commands are answered from the driver's own state, so the rows expect no recorded
// call.
TEST_F(SubCommandTest, AnswersOfTheMiniport) {
    auto dual = [](UCHAR on) { return [on](HW_DEVICE_EXTENSION* hw) { hw->DualViewEnabled = on; }; };
    // The masks are translated on the way out, not copied. 0x21 comes back as 0x11: bit 1 stays
    // and device bit 0x20 becomes 0x10. The seven bits of 0x7F become the seven bits of 0x277.
    auto igas = [](HW_DEVICE_EXTENSION* hw) {
        hw->Iga1Device = 0x7F;
        hw->Iga2Device = 0x21;
    };
    auto chip = [](ULONG type) { return [type](HW_DEVICE_EXTENSION* hw) { hw->ChipType = type; }; };
    // Seven 16-bit characters, low byte first, and a terminating zero: 16 bytes. Sub-command 105
    // asks for 32 bytes of room all the same, and bytes 16 to 31 must keep their fill.
    const std::vector<uint8_t> name = {'T', 0, 'A', 0, 'V', 0, 'R', 0, 'U', 0, 'N', 0, 'E', 0, 0, 0};
    // A short buffer is not treated alike everywhere: 100 with 3 output bytes succeeds and writes
    // nothing, while 96 with 3 fails. 61 answers at 24 bytes, but at 28 it succeeds with no
    // output. In the row where 100 announces only 4 input bytes, 0x40 is in the caller's buffer
    // but outside the announced length, so the answer is the general 0x1FF and not 0x1C0FC.
    Run({
        {"61 with 24 bytes, dual view", {61}, 4, 24, dual(1), 0, 0, {}, STATUS_SUCCESS, 1, {}, Bytes({2})},
        {"61 with 24 bytes, one view", {61}, 4, 24, dual(0), 0, 0, {}, STATUS_SUCCESS, 1, {}, Bytes({0})},
        {"61 with 28 bytes", {61}, 4, 28, dual(1), 0, 0, {}, STATUS_SUCCESS, 1, {}, {}},
        {"96 controller 1", {96, 0}, 8, 4, igas, 0, 0, {}, STATUS_SUCCESS, 1, {}, Bytes({0x277})},
        {"96 controller 2", {96, 1}, 8, 4, igas, 0, 0, {}, STATUS_SUCCESS, 1, {}, Bytes({0x11})},
        {"96 selector 2", {96, 2}, 8, 4, igas, 0, 0, {}, STATUS_UNSUCCESSFUL, 0x3000, {}, {}},
        {"96 without a selector", {96}, 4, 4, igas, 0, 0, {}, STATUS_UNSUCCESSFUL, 0x3000, {}, {}},
        {"96 with a short output", {96, 0}, 8, 3, igas, 0, 0, {}, STATUS_UNSUCCESSFUL, 0x3000, {}, {}},
        {"100 with 0x40", {100, 0x40}, 8, 4, {}, 0, 0, {}, STATUS_SUCCESS, 1, {}, Bytes({0x1C0FC})},
        {"100 with another second dword", {100, 0x41}, 8, 4, {}, 0, 0, {}, STATUS_SUCCESS, 1, {}, Bytes({0x1FF})},
        {"100 without a second dword", {100, 0x40}, 4, 4, {}, 0, 0, {}, STATUS_SUCCESS, 1, {}, Bytes({0x1FF})},
        {"100 with a short output", {100, 0x40}, 8, 3, {}, 0, 0, {}, STATUS_SUCCESS, 1, {}, {}},
        {"105", {105}, 4, 32, {}, 0, 0, {}, STATUS_SUCCESS, 1, {}, name},
        {"105 with a short output", {105}, 4, 31, {}, 0, 0, {}, STATUS_UNSUCCESSFUL, 0x3000, {}, {}},
        {"122", {122, 5}, 8, 4, {}, 0, 0, {}, STATUS_SUCCESS, 1, {}, Bytes({0})},
        {"122 with a short input", {122}, 4, 4, {}, 0, 0, {}, STATUS_UNSUCCESSFUL, 0x3000, {}, {}},
        {"131 on chip type 0x3122", {131}, 4, 4, chip(0x3122), 0, 0, {}, STATUS_SUCCESS, 1, {}, {}},
        {"131 on another chip", {131}, 4, 4, chip(0x8E00), 0, 0, {}, STATUS_SUCCESS, 1, {}, {}},
        {"132 on chip type 0x3122", {132}, 4, 4, chip(0x3122), 0, 0, {}, STATUS_SUCCESS, 1, {}, {}},
        {"132 on another chip", {132}, 4, 4, chip(0x8C30), 0, 0, {}, STATUS_SUCCESS, 1, {}, {}},
    });
}

TEST_F(SubCommandTest, SubCommand124ClearsTheCallersFirstInputDword) {
    // 8 bytes cover both dwords and are accepted. With 4 the request fails, and the sub-command
    // number must still be in place.
    for (uint32_t inBytes : {8u, 4u}) {
        SCOPED_TRACE(inBytes);
        ESCAPE_REQUEST r = Request({124, 77}, inBytes, 4);
        EXPECT_EQ(Send(r), inBytes == 8 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL);
        // The change is made to the caller's input buffer, so the driver has to copy its input
        // back for this sub-command.
        EXPECT_EQ(InputWord(0), inBytes == 8 ? 0u : 124u);
        // Only the first dword is cleared; the second keeps its 77.
        EXPECT_EQ(InputWord(1), 77u);
        EXPECT_EQ(output_[0], 0xCC) << "the output is not written";
    }
}

TEST_F(SubCommandTest, OutputDeviceRecordOf139) {
    // Prepares three device records whose index is the bit number of the device: record 1 is bit
    // 2, record 4 is bit 0x10, record 5 is bit 0x20. Their values all differ, so an answer taken
    // from the wrong record shows.
    auto devices = [](UCHAR platform, ULONG iga1, ULONG modeValue, ULONG secondValue) {
        return [=](HW_DEVICE_EXTENSION* hw) {
            // The rows need this chip type; on 0x8C30 the sub-command fails and leaves 0xFFFFFFFF
            // in Code.
            hw->ChipType = 0x8E00;
            hw->BiosPlatformFlag = platform;
            hw->Iga1Device = iga1;
            hw->DeviceRecords[1].IdentityValue = 0x12345678; // device bit 2
            hw->DeviceRecords[1].DeviceValue = 0xBEEF;
            hw->DeviceRecords[5].IdentityValue = 0xAABBCCDD; // device bit 0x20
            hw->DeviceRecords[5].DeviceValue = 0x0102;
            // Mode and second value go to records 5 and 4 alike, so one pair of arguments serves
            // selector 0x10 as well as selector 0x200.
            hw->DeviceRecords[5].ModeValue = modeValue;
            hw->DeviceRecords[5].SecondValue = secondValue;
            hw->DeviceRecords[4].IdentityValue = 0x00010002; // device bit 0x10
            hw->DeviceRecords[4].DeviceValue = 0x0304;
            hw->DeviceRecords[4].ModeValue = modeValue;
            hw->DeviceRecords[4].SecondValue = secondValue;
        };
    };
    // Words: identity high, identity low, kind, state, (kept), 16-bit value.
    auto record = [](uint16_t w0, uint16_t w1, uint16_t kind, uint16_t state, uint16_t w5) {
        std::vector<uint8_t> out;
        // The fifth word is not part of the answer, so it is expected to hold the output fill.
        for (uint16_t w : {w0, w1, kind, state, uint16_t(0xCCCC), w5}) {
            out.push_back(static_cast<uint8_t>(w));
            out.push_back(static_cast<uint8_t>(w >> 8));
        }
        return out;
    };
    // Selectors are not device bits: 0x10 reads record 5 (device bit 0x20) and 0x200 reads record
    // 4 (device bit 0x10). For these two the state is 1 only when the platform flag is set, the
    // controller mask holds the device bit, and the mode is 2, or 0 with a non-zero second value.
    // So mode 1 with second value 5 gives 0, and mode 0 with second value 3 gives 1. Selector 2
    // reports state 1 with no flag and an empty mask.
    Run({
        {"selector 2",
         {139, 2},
         8,
         12,
         devices(0, 0, 0, 0),
         0,
         0,
         {},
         STATUS_SUCCESS,
         1,
         {},
         record(0x1234, 0x5678, 1, 1, 0xBEEF)},
        {"selector 0x10 without the platform flag",
         {139, 0x10},
         8,
         12,
         devices(0, 0x20, 2, 0),
         0,
         0,
         {},
         STATUS_SUCCESS,
         1,
         {},
         record(0xAABB, 0xCCDD, 2, 0, 0x0102)},
        {"selector 0x10, device on, mode 2",
         {139, 0x10},
         8,
         12,
         devices(1, 0x20, 2, 0),
         0,
         0,
         {},
         STATUS_SUCCESS,
         1,
         {},
         record(0xAABB, 0xCCDD, 2, 1, 0x0102)},
        {"selector 0x10, device on, mode 1",
         {139, 0x10},
         8,
         12,
         devices(1, 0x20, 1, 5),
         0,
         0,
         {},
         STATUS_SUCCESS,
         1,
         {},
         record(0xAABB, 0xCCDD, 2, 0, 0x0102)},
        {"selector 0x200, mode 0 and second value 0",
         {139, 0x200},
         8,
         12,
         devices(1, 0x10, 0, 0),
         0,
         0,
         {},
         STATUS_SUCCESS,
         1,
         {},
         record(0x0001, 0x0002, 2, 0, 0x0304)},
        {"selector 0x200, mode 0 and second value 3",
         {139, 0x200},
         8,
         12,
         devices(1, 0x10, 0, 3),
         0,
         0,
         {},
         STATUS_SUCCESS,
         1,
         {},
         record(0x0001, 0x0002, 2, 1, 0x0304)},
        {"selector 0x200 without its controller bit",
         {139, 0x200},
         8,
         12,
         devices(1, 0x20, 2, 0),
         0,
         0,
         {},
         STATUS_SUCCESS,
         1,
         {},
         record(0x0001, 0x0002, 2, 0, 0x0304)},
        {"another selector", {139, 0x4}, 8, 12, devices(1, 0x20, 2, 0), 0, 0, {}, STATUS_UNSUCCESSFUL, 0x3000, {}, {}},
        {"a short output", {139, 2}, 8, 11, devices(1, 0x20, 2, 0), 0, 0, {}, STATUS_UNSUCCESSFUL, 0x3000, {}, {}},
        {"another chip",
         {139, 2},
         8,
         12,
         [](HW_DEVICE_EXTENSION* hw) { hw->ChipType = 0x8C30; },
         0,
         0,
         {},
         STATUS_UNSUCCESSFUL,
         0xFFFFFFFF,
         {},
         {}},
    });
}

TEST_F(SubCommandTest, OutputQueryOf140) {
    // Sets the three values that decide whether selectors 0x10 and 0x200 are passed on: chip type,
    // platform flag and the first controller's device mask.
    auto platform = [](ULONG chipType, UCHAR flag, ULONG iga1) {
        return [=](HW_DEVICE_EXTENSION* hw) {
            hw->ChipType = chipType;
            hw->BiosPlatformFlag = flag;
            hw->Iga1Device = iga1;
        };
    };
    // The video request gets the selector alone as its 4 input bytes, without the sub-command
    // number in front, and has 8 output bytes even when the caller offers 12.
    auto call = [](uint32_t selector) { return std::vector<ExpectedCall>{{0x23264C, 4, 8, Bytes({selector})}}; };
    // Selectors 2 and 0x40 go to the dispatcher without any set-up. 0x10 and 0x200 do so only on a
    // flagged board of the right chip type with their device bit set, 0x20 and 0x10 in turn. When
    // a condition is missing the request still succeeds, but the dispatcher is not called and a
    // single zero dword is written, so bytes 4 to 7 of the output keep their fill. Unknown
    // selectors and 4 bytes of room are refused.
    Run({
        {"selector 2", {140, 2}, 8, 8, {}, 0, 8, kAnswer8, STATUS_SUCCESS, 1, call(2), kAnswer8},
        {"selector 0x40", {140, 0x40}, 8, 12, {}, 0, 8, kAnswer8, STATUS_SUCCESS, 1, call(0x40), kAnswer8},
        {"selector 0x10 on a platform board",
         {140, 0x10},
         8,
         8,
         platform(0x8E00, 1, 0x20),
         0,
         8,
         kAnswer8,
         STATUS_SUCCESS,
         1,
         call(0x10),
         kAnswer8},
        {"selector 0x10 without the platform flag",
         {140, 0x10},
         8,
         8,
         platform(0x8E00, 0, 0x20),
         0,
         8,
         kAnswer8,
         STATUS_SUCCESS,
         1,
         {},
         Bytes({0})},
        {"selector 0x10 on another chip",
         {140, 0x10},
         8,
         8,
         platform(0x8C30, 1, 0x20),
         0,
         8,
         kAnswer8,
         STATUS_SUCCESS,
         1,
         {},
         Bytes({0})},
        {"selector 0x200 with its controller bit",
         {140, 0x200},
         8,
         8,
         platform(0x8E00, 1, 0x10),
         0,
         8,
         kAnswer8,
         STATUS_SUCCESS,
         1,
         call(0x200),
         kAnswer8},
        {"selector 0x200 without it",
         {140, 0x200},
         8,
         8,
         platform(0x8E00, 1, 0x20),
         0,
         8,
         kAnswer8,
         STATUS_SUCCESS,
         1,
         {},
         Bytes({0})},
        {"selector 0x400", {140, 0x400}, 8, 8, {}, 0, 8, kAnswer8, STATUS_UNSUCCESSFUL, 0x3000, {}, {}},
        {"selector 1", {140, 1}, 8, 8, {}, 0, 8, kAnswer8, STATUS_UNSUCCESSFUL, 0x3000, {}, {}},
        {"a short output", {140, 2}, 8, 4, {}, 0, 8, kAnswer8, STATUS_UNSUCCESSFUL, 0x3000, {}, {}},
        {"a failing request", {140, 2}, 8, 8, {}, 122, 0, {}, STATUS_BUFFER_TOO_SMALL, 0x23264C, call(2), {}},
    });
}

// The PCI identity record on boards of each bus kind.
class EscapePciIdentityTest : public orx_test::StartRig {};

TEST_F(EscapePciIdentityTest, RecordOf106OnEachBus) {
    // The bus kind and the AGP values as start-up leaves them: an AGP board reads 0x8080-0x8088, a PCI
    // Express board does not, and a driver-GART chip reports no AGP values whatever was read.
    struct Row {
        const char* name;
        USHORT busType;
        UCHAR driverGart;
        // For AGP the word is put together from the status register: 0x003A0000 gives 0xA in bits
        // 0-3 and 3 in bits 4-7, so with 0x8000 and 0x100 the result is 0x813A. The other two rows
        // carry no AGP bits and read 0x8200.
        uint16_t busFlags;
        uint32_t agp84, agp88; // what the record holds at 16 and 20
    } rows[] = {
        {"AGP", 1, 0, 0x8000 | 0x100 | 0x0A | 0x3 << 4, 0x1F000204, 0x00000102},
        {"PCI Express", 2, 0, 0x8000 | 0x200, 0x1F000204, 0x00000102},
        {"driver GART", 2, 1, 0x8000 | 0x200, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        plat::adapter::BoardSpec spec = plat::adapter::StandardBoard(0x8E10);
        spec.RevisionId = 0x21;
        spec.Bus = 0x23; // the record keeps the low 5 bits
        // A new board for each row; it is dropped at the end of the row so that the next one
        // starts from nothing.
        orx_test::TestAdapter& a = AddAdapter(spec);
        ASSERT_EQ(Start(a), STATUS_SUCCESS);
        // Overwritten after the start, so the same board description can serve all three bus kinds
        // and the values do not depend on what start-up read.
        a.Hw()->BusType = row.busType;
        a.Hw()->DriverGartChip = row.driverGart;
        a.Hw()->AgpRegisters[0] = 0x003A0000; // AGP status: bits 16-19 0xA, bits 20-23 0x3
        a.Hw()->AgpRegisters[1] = 0x1F000204;
        a.Hw()->AgpRegisters[2] = 0x00000102;
        plat::CreateProcess(orx_test::kEscapeCaller);
        // The record has two sizes. 16 bytes get the short form, 28 the long one, and 32 still get
        // only 28.
        for (uint32_t outBytes : {16u, 28u, 32u}) {
            // Larger than the longest length sent, so that a write past the record lands in filled
            // bytes.
            alignas(4) std::array<uint8_t, 40> out;
            out.fill(0xCC);
            uint32_t in[2] = {106, 0};
            // The buffers are locals of this pass, so their ranges are registered here and removed
            // again before the arrays go out of scope.
            plat::AddUserRange(orx_test::kEscapeCaller, out.data(), out.size());
            plat::AddUserRange(orx_test::kEscapeCaller, in, sizeof in);
            ESCAPE_REQUEST r{ESCAPE_CODE_SUBCOMMAND, nullptr, in, 8, out.data(), outBytes};
            ASSERT_EQ(plat::dxgk::Escape(DxgkDdiEscape, a.context, orx_test::kEscapeCaller, &r, sizeof r),
                      STATUS_SUCCESS);
            // Reads a word low byte first, straight from the bytes, so the checks do not rely on a
            // structure layout.
            auto u16 = [&](int offset) { return uint16_t(out[offset] | out[offset + 1] << 8); };
            auto u32 = [&](int offset) { return uint32_t(u16(offset) | u16(offset + 2) << 16); };
            EXPECT_EQ(u16(0), 0x8E10);
            EXPECT_EQ(u16(2), 0);
            EXPECT_EQ(u16(4), spec.SubsystemVendorId);
            EXPECT_EQ(u16(6), spec.SubsystemId);
            // The bus number sits in the high byte: 0x23 & 0x1F is 3, which gives 0x0300.
            EXPECT_EQ(u16(8), 0x03 << 8) << "bus 0x23 cut to 5 bits, device and function 0";
            EXPECT_EQ(u16(10), a.Hw()->AdapterInfo.RevisionId);
            EXPECT_EQ(u16(12), row.busFlags);
            EXPECT_EQ(u16(14), 0);
            if (outBytes >= 28) {
                // The driver-GART row expects zeros here although the registers were loaded with
                // the same values as in the other rows.
                EXPECT_EQ(u32(16), row.agp84);
                EXPECT_EQ(u32(20), row.agp88);
                EXPECT_EQ(u32(24), 0u);
                EXPECT_EQ(out[28], 0xCC) << "28 bytes at most";
            } else {
                EXPECT_EQ(out[16], 0xCC) << "16 bytes only";
            }
            plat::RemoveUserRange(orx_test::kEscapeCaller, out.data());
            plat::RemoveUserRange(orx_test::kEscapeCaller, in);
        }
        // Short buffers.
        uint32_t in[2] = {106, 0};
        alignas(4) std::array<uint8_t, 16> out{};
        plat::AddUserRange(orx_test::kEscapeCaller, out.data(), out.size());
        plat::AddUserRange(orx_test::kEscapeCaller, in, sizeof in);
        // One byte less than the short form needs.
        ESCAPE_REQUEST shortOut{ESCAPE_CODE_SUBCOMMAND, nullptr, in, 8, out.data(), 15};
        EXPECT_EQ(plat::dxgk::Escape(DxgkDdiEscape, a.context, orx_test::kEscapeCaller, &shortOut, sizeof shortOut),
                  STATUS_UNSUCCESSFUL);
        // The input must hold two dwords, although the requests above leave the second one at 0.
        ESCAPE_REQUEST shortIn{ESCAPE_CODE_SUBCOMMAND, nullptr, in, 4, out.data(), 16};
        EXPECT_EQ(plat::dxgk::Escape(DxgkDdiEscape, a.context, orx_test::kEscapeCaller, &shortIn, sizeof shortIn),
                  STATUS_UNSUCCESSFUL);
        // The adapter goes before the process, and both are gone before the next row creates them
        // under the same ids.
        DropAdapters();
        plat::DestroyProcess(orx_test::kEscapeCaller);
    }
}

// ---------------------------------------------------------------- hostile request records
class EscapeBadInputTest : public orx_test::EscapeRig {};

TEST_F(EscapeBadInputTest, BuffersOutsideTheCallersRangeAreRefusedWithNothingWritten) {
    // Never registered as a user range of any process, so for the driver it counts as kernel
    // memory.
    uint8_t kernelBuffer[16] = {};
    struct Row {
        const char* name;
        // Breaks one thing in a request that is otherwise valid, so that a refusal can be traced
        // to that one change. The last two rows leave the record alone and arm a fault in a
        // guarded copy instead.
        std::function<void(ESCAPE_REQUEST&, EscapeBadInputTest&)> spoil;
    } rows[] = {
        {"input in kernel memory", [&](ESCAPE_REQUEST& r, EscapeBadInputTest&) { r.InputBuffer = kernelBuffer; }},
        {"output in kernel memory", [&](ESCAPE_REQUEST& r, EscapeBadInputTest&) { r.OutputBuffer = kernelBuffer; }},
        {"input of another process",
         [](ESCAPE_REQUEST& r, EscapeBadInputTest& t) { r.InputBuffer = t.otherBuffer_.data(); }},
        {"output of another process",
         [](ESCAPE_REQUEST& r, EscapeBadInputTest& t) { r.OutputBuffer = t.otherBuffer_.data(); }},
        {"input running past the range", [](ESCAPE_REQUEST& r, EscapeBadInputTest&) { r.InputBufferLength = 65; }},
        {"output running past the range", [](ESCAPE_REQUEST& r, EscapeBadInputTest&) { r.OutputBufferLength = 65; }},
        {"input length above 64 KB", [](ESCAPE_REQUEST& r, EscapeBadInputTest&) { r.InputBufferLength = 0x10001; }},
        {"output length above 64 KB", [](ESCAPE_REQUEST& r, EscapeBadInputTest&) { r.OutputBufferLength = 0x10001; }},
        {"no input", [](ESCAPE_REQUEST& r, EscapeBadInputTest&) { r.InputBuffer = nullptr; }},
        {"input length 0", [](ESCAPE_REQUEST& r, EscapeBadInputTest&) { r.InputBufferLength = 0; }},
        {"output length without output", [](ESCAPE_REQUEST& r, EscapeBadInputTest&) { r.OutputBuffer = nullptr; }},
        {"another code", [](ESCAPE_REQUEST& r, EscapeBadInputTest&) { r.Code = 9; }},
        {"a fault on the input copy", [](ESCAPE_REQUEST&, EscapeBadInputTest&) { plat::GuardedCopyFailNth(1); }},
        {"a fault on the output copy", [](ESCAPE_REQUEST&, EscapeBadInputTest&) { plat::GuardedCopyFailNth(2); }},
    };
    // Every row must fail before the dispatcher is called. That holds for the second copy as well,
    // since the caller's output is copied in ahead of the call.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Doubles().videoRequests.clear();
        // The scripted answer is a valid one, so a request that slipped through would leave
        // visible bytes in the output.
        Doubles().videoRequestInformation = 4;
        Doubles().videoRequestOutput = kAnswer8;
        std::memset(kernelBuffer, 0x77, sizeof kernelBuffer);
        otherBuffer_.fill(0x77);
        output_.fill(0xCC);
        // Sub-command 1 with 4 input and 8 output bytes, which succeeds when nothing is spoiled.
        ESCAPE_REQUEST r = Request({1}, 4, 8);
        row.spoil(r, *this);
        // Read after the spoiling, because one row changes Code itself.
        const uint32_t code = r.Code;
        EXPECT_EQ(Send(r), STATUS_INVALID_PARAMETER);
        // Disarms the fault, so that one which was not reached cannot hit the next row.
        plat::GuardedCopyFailNth(0);
        EXPECT_TRUE(Doubles().videoRequests.empty());
        EXPECT_EQ(r.Code, code);
        EXPECT_EQ(output_[0], 0xCC);
        for (uint8_t b : kernelBuffer)
            ASSERT_EQ(b, 0x77);
        for (uint8_t b : otherBuffer_)
            ASSERT_EQ(b, 0x77);
        // The input is compared only where the record still points at input_; in the other rows
        // the word is held against itself.
        EXPECT_EQ(InputWord(0), r.InputBuffer == input_.data() ? 1u : InputWord(0));
    }
}

TEST_F(EscapeBadInputTest, BuffersAbove64KbAreRefusedInsideTheCallersRange) {
    // Buffers of the caller's own user memory, longer than the limit: only the limit can refuse them.
    constexpr uint32_t kLimit = 0x10000;
    // 16 bytes more than the limit, so a length of 0x10001 is still inside the registered range
    // and the range check cannot be what refuses it.
    std::vector<uint8_t> bigInput(kLimit + 16, 0), bigOutput(kLimit + 16, 0xCC);
    plat::AddUserRange(kEscapeCaller, bigInput.data(), bigInput.size());
    plat::AddUserRange(kEscapeCaller, bigOutput.data(), bigOutput.size());
    // Only the first dword of the big input matters; the rest is zero.
    const uint32_t subCommand = 1;
    std::memcpy(bigInput.data(), &subCommand, sizeof subCommand);
    struct Row {
        const char* name;
        uint32_t inBytes;
        uint32_t outBytes;
        NTSTATUS status;
    } rows[] = {
        {"input of 0x10001 bytes", kLimit + 1, 8, STATUS_INVALID_PARAMETER},
        {"output of 0x10001 bytes", 4, kLimit + 1, STATUS_INVALID_PARAMETER},
        {"both of 0x10000 bytes", kLimit, kLimit, STATUS_SUCCESS},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Doubles().videoRequests.clear();
        Doubles().videoRequestInformation = 4;
        Doubles().videoRequestOutput = kAnswer8;
        std::fill(bigOutput.begin(), bigOutput.end(), 0xCC);
        ESCAPE_REQUEST r{ESCAPE_CODE_SUBCOMMAND, nullptr, bigInput.data(), row.inBytes, bigOutput.data(), row.outBytes};
        EXPECT_EQ(Send(r), row.status);
        if (row.status == STATUS_SUCCESS) {
            EXPECT_EQ(Doubles().videoRequests.size(), 1u);
            // The first byte of the scripted answer, which shows that the full-sized request
            // really ran.
            EXPECT_EQ(bigOutput[0], 0x11);
        } else {
            EXPECT_TRUE(Doubles().videoRequests.empty());
            EXPECT_EQ(r.Code, ESCAPE_CODE_SUBCOMMAND);
            EXPECT_EQ(bigOutput[0], 0xCC);
        }
    }
    // The ranges are removed while the vectors are still alive, so the process keeps no range over
    // freed memory.
    plat::RemoveUserRange(kEscapeCaller, bigInput.data());
    plat::RemoveUserRange(kEscapeCaller, bigOutput.data());
}

TEST_F(EscapeBadInputTest, TheKernelCopiesAreTaggedPoolBlocksAndAFailedOneChangesNothing) {
    // A request whose sub-command changes its input (124 clears the first dword), so that every copy is used.
    const size_t tagged = plat::PoolLiveBlocks(NonPagedPool, ORX_POOL_TAG);
    const size_t attempts = plat::PoolAllocationCount();
    ESCAPE_REQUEST ok = Request({124, 0}, 8, 8);
    ASSERT_EQ(Send(ok), STATUS_SUCCESS);
    // Compares calls made rather than blocks held, because the copies are already freed by the
    // time the request returns.
    EXPECT_GT(plat::PoolAllocationCount(), attempts) << "the copies come from the pool";
    EXPECT_EQ(plat::PoolLiveBlocks(NonPagedPool, ORX_POOL_TAG), tagged) << "and go back to it";
    EXPECT_EQ(InputWord(0), 0u);
    // Each pool call of the request fails in turn (at least the first, whatever the count above said).
    const size_t copies = std::max<size_t>(plat::PoolAllocationCount() - attempts, 1);
    for (size_t failing = 1; failing <= copies; ++failing) {
        SCOPED_TRACE(failing);
        Doubles().videoRequests.clear();
        output_.fill(0xCC);
        ESCAPE_REQUEST r = Request({124, 0}, 8, 8);
        // Copied before the send, for a byte-for-byte comparison of the record. It includes the
        // status block pointer, which a successful request would have cleared.
        const ESCAPE_REQUEST before = r;
        plat::PoolFailNth(failing);
        // Whichever allocation fails, the status is the same and the clearing of the input dword
        // must not have reached the caller.
        EXPECT_EQ(Send(r), STATUS_NO_MEMORY);
        plat::PoolFailNth(0);
        EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0) << "the record is unchanged";
        EXPECT_EQ(InputWord(0), 124u) << "the input is unchanged";
        for (uint8_t b : output_)
            ASSERT_EQ(b, 0xCC);
        EXPECT_TRUE(Doubles().videoRequests.empty());
        // When a later allocation fails, the blocks taken before it have to be freed; otherwise
        // the count would rise with each pass.
        EXPECT_EQ(plat::PoolLiveBlocks(NonPagedPool, ORX_POOL_TAG), tagged);
    }
}

TEST_F(EscapeBadInputTest, TheDispatcherWorksOnKernelCopiesAndTheStatusBlockIsCleared) {
    // What the dispatcher receives is not the caller's memory: writing the packet's buffers does not reach the
    // caller beyond the bytes reported.
    Doubles().videoRequestInformation = 2;
    // The scripted output is eight bytes long but only two are reported, so the third byte must
    // not reach the caller.
    Doubles().videoRequestOutput = kAnswer8;
    ESCAPE_REQUEST r = Request({1}, 4, 8);
    ASSERT_EQ(Send(r), STATUS_SUCCESS);
    EXPECT_EQ(output_[0], 0x11);
    EXPECT_EQ(output_[1], 0x22);
    EXPECT_EQ(output_[2], 0xCC) << "only the reported bytes go back";
    EXPECT_EQ(r.StatusBlock, nullptr);
}

TEST_F(EscapeBadInputTest, AFaultWhileAnsweringIsReported) {
    Doubles().videoRequestInformation = 4;
    Doubles().videoRequestOutput = kAnswer8;
    ESCAPE_REQUEST r = Request({1}, 4, 8);
    // The third copy comes after the dispatcher has run, so unlike the first two faults this one
    // hits a request whose work is already done.
    plat::GuardedCopyFailNth(3); // input in, output in, answer out
    EXPECT_EQ(Send(r), STATUS_INVALID_PARAMETER);
    plat::GuardedCopyFailNth(0);
    // The failed copy leaves no part of the answer in the caller's buffer.
    EXPECT_EQ(output_[0], 0xCC);
}

} // namespace
