// Calls through a relatively addressed label: the lanes whose address values agree run the subroutine of their
// label-table entry together, under a mask word and lane mask of their own. The grouping runs in both builds
// with a recording caller; the routine generated code calls runs in the 32-bit build, from hand-written
// machine code, into hand-written subroutines of a hand-filled label table.
#include <cstddef>
#include <cstring>
#include <memory>
#include <sys/mman.h>
#include <vector>

#include "UserModeDX/swvp/swvp_codegen.h"
#include "swvp_fixture.h"

namespace {

// The context words the call uses (2048, 4912 and 4940 in the 32-bit layout): the address register's x
// component (one 32-bit value per lane), the lane mask (16 bytes) and the mask word (lane i in bit 4 + i).
constexpr uint32_t kAddressX = offsetof(SWVP_CONTEXT, Address);
constexpr uint32_t kLaneMaskAt = offsetof(SWVP_CONTEXT, LaneMask);
constexpr uint32_t kMaskWordAt = offsetof(SWVP_CONTEXT, ActiveLaneMask);

// The lane mask a group should get: all ones in the lanes of its mask word.
std::vector<uint32_t> LaneMaskOf(uint32_t group) {
    std::vector<uint32_t> words(4);
    for (uint32_t lane = 0; lane < 4; ++lane)
        words[lane] = (group >> (4 + lane)) & 1 ? 0xFFFFFFFFu : 0;
    return words;
}

struct Call {
    uint32_t entry;
    uint32_t maskWord;
    std::vector<uint32_t> laneMask;
    bool operator==(const Call& o) const {
        return entry == o.entry && maskWord == o.maskWord && laneMask == o.laneMask;
    }
};
std::ostream& operator<<(std::ostream& os, const Call& c) {
    return os << "{entry " << c.entry << ", mask 0x" << std::hex << c.maskWord << std::dec << "}";
}

struct Recorder {
    SWVP_CONTEXT* context;
    const void* const* table;
    std::vector<Call> calls;
};

void Record(const void* target, void* cookie) {
    auto* r = static_cast<Recorder*>(cookie);
    Call call{static_cast<uint32_t>(static_cast<const void* const*>(target) - r->table), r->context->ActiveLaneMask,
              std::vector<uint32_t>(r->context->LaneMask, r->context->LaneMask + 4)};
    r->calls.push_back(call);
}

class SwvpIndexedCall : public orx_test::SwvpTest {
protected:
    void SetUp() override {
        orx_test::SwvpTest::SetUp();
        context_ = std::make_unique<SWVP_CONTEXT>();
        for (uint32_t k = 0; k < 16; ++k)
            table_[k] = &table_[k]; // each entry names itself, so that the recorder can tell which one ran
    }
    // Address values as generated code keeps them: the register number times 64.
    void SetRegisters(std::initializer_list<int32_t> registers) {
        int32_t values[4];
        uint32_t lane = 0;
        for (int32_t r : registers)
            values[lane++] = r * 64;
        std::memcpy(reinterpret_cast<uint8_t*>(context_.get()) + kAddressX, values, sizeof(values));
    }
    std::vector<Call> Run(uint32_t mask, uint32_t label, uint32_t component = kAddressX) {
        Recorder recorder{context_.get(), table_, {}};
        const SWVP_INDEXED_CALL_ARGS args{table_, kLaneMaskAt, component, mask, 4 * label, kMaskWordAt};
        SwvpRunIndexedCall(reinterpret_cast<uint8_t*>(context_.get()), args, Record, &recorder);
        return recorder.calls;
    }
    std::unique_ptr<SWVP_CONTEXT> context_;
    const void* table_[16];
};

TEST_F(SwvpIndexedCall, LanesWithTheSameAddressRunTogether) {
    struct Case {
        const char* what;
        std::initializer_list<int32_t> registers;
        uint32_t mask, label;
        std::vector<Call> calls;
    };
    const Case cases[] = {
        {"one group of three, then a lane alone",
         {1, 3, 1, 1},
         0xF0,
         2,
         {{3, 0xD0, LaneMaskOf(0xD0)}, {5, 0x20, LaneMaskOf(0x20)}}},
        {"all lanes agree", {4, 4, 4, 4}, 0xF0, 0, {{4, 0xF0, LaneMaskOf(0xF0)}}},
        {"all lanes differ: lane order",
         {3, 2, 1, 0},
         0xF0,
         1,
         {{4, 0x10, LaneMaskOf(0x10)},
          {3, 0x20, LaneMaskOf(0x20)},
          {2, 0x40, LaneMaskOf(0x40)},
          {1, 0x80, LaneMaskOf(0x80)}}},
        {"inactive lanes neither call nor join", {0, 2, 2, 2}, 0xA0, 0, {{2, 0xA0, LaneMaskOf(0xA0)}}},
        {"bits 0-3 of the mask word are not lanes",
         {5, 6, 6, 6},
         0x3F,
         0,
         {{5, 0x10, LaneMaskOf(0x10)}, {6, 0x20, LaneMaskOf(0x20)}}},
        {"a negative register wraps to the table's end", {-1, 0, 0, 0}, 0x10, 0, {{15, 0x10, LaneMaskOf(0x10)}}},
        {"the table offset wraps at 16 entries", {0, 0, 0, 0}, 0x10, 20, {{4, 0x10, LaneMaskOf(0x10)}}},
        {"no active lane: no call", {1, 2, 3, 4}, 0x0F, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        context_->ActiveLaneMask = 0xABCD;
        SetRegisters(c.registers);
        EXPECT_EQ(Run(c.mask, c.label), c.calls);
        if (c.calls.empty()) {
            EXPECT_EQ(context_->ActiveLaneMask, 0xABCDu) << "nothing written";
        }
    }
}

// Offsets that would read or write past the context make no call and write nothing.
TEST_F(SwvpIndexedCall, OffsetsOutsideTheContextAreRefused) {
    SetRegisters({0, 0, 0, 0});
    context_->ActiveLaneMask = 0x77;
    EXPECT_TRUE(Run(0xF0, 0, sizeof(SWVP_CONTEXT) - 8).empty());
    EXPECT_TRUE(Run(0xF0, 0, 0xFFFFFFF0u).empty());
    Recorder recorder{context_.get(), table_, {}};
    SWVP_INDEXED_CALL_ARGS args{table_, sizeof(SWVP_CONTEXT) - 4, kAddressX, 0xF0, 0, kMaskWordAt};
    SwvpRunIndexedCall(reinterpret_cast<uint8_t*>(context_.get()), args, Record, &recorder);
    args = {table_, kLaneMaskAt, kAddressX, 0xF0, 0, sizeof(SWVP_CONTEXT) - 2};
    SwvpRunIndexedCall(reinterpret_cast<uint8_t*>(context_.get()), args, Record, &recorder);
    args = {nullptr, kLaneMaskAt, kAddressX, 0xF0, 0, kMaskWordAt};
    SwvpRunIndexedCall(reinterpret_cast<uint8_t*>(context_.get()), args, Record, &recorder);
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_EQ(context_->ActiveLaneMask, 0x77u);
}

#if defined(__i386__)

// The routine as generated code calls it: EBX the context, ESI the constant base, six arguments pushed and
// removed by the routine. Each subroutine of the table logs, in the context's temporaries, which entry ran,
// the mask word, ESI, EDI, EBP, its stack alignment and the lane mask.
class SwvpIndexedCallFromCode : public SwvpIndexedCall {
protected:
    void TearDown() override {
        if (exec_)
            munmap(exec_, kExecBytes);
        SwvpIndexedCall::TearDown();
    }
    static constexpr size_t kExecBytes = 4096;
    static constexpr uint32_t kEspBefore = 1984, kEspAfter = 1988, kEsiAfter = 1992, kEdiAfter = 1996, kEbpAfter = 2000;
    static constexpr uint32_t kConstantBase = 0x12345670, kEdi = 0x11223344, kEbp = 0x55667788;

    static void Put32(std::vector<uint8_t>& code, uint32_t v) {
        for (int k = 0; k < 4; ++k)
            code.push_back(static_cast<uint8_t>(v >> (8 * k)));
    }
    static std::vector<uint8_t> Subroutine(uint32_t id) {
        std::vector<uint8_t> c = {0x8B, 0x03,             // mov eax, [ebx]        (log count)
                                  0xC1, 0xE0, 0x06,       // shl eax, 6
                                  0x8D, 0x4C, 0x03, 0x40, // lea ecx, [ebx + eax + 64]
                                  0xC7, 0x01};            // mov dword [ecx], id
        Put32(c, id);
        const uint8_t rest[] = {0x8B, 0x93, 0x4C, 0x13, 0x00, 0x00, 0x89, 0x51, 0x04, // mask word -> [ecx + 4]
                                0x89, 0x71, 0x08,                                     // esi -> [ecx + 8]
                                0x89, 0x79, 0x0C,                                     // edi -> [ecx + 12]
                                0x89, 0x69, 0x10,                                     // ebp -> [ecx + 16]
                                0x89, 0xE2, 0x83, 0xE2, 0x0F, 0x89, 0x51, 0x14,       // esp & 15 -> [ecx + 20]
                                0x8B, 0x93, 0x30, 0x13, 0x00, 0x00, 0x89, 0x51, 0x20, // lane mask -> [ecx + 32 ...]
                                0x8B, 0x93, 0x34, 0x13, 0x00, 0x00, 0x89, 0x51, 0x24, //
                                0x8B, 0x93, 0x38, 0x13, 0x00, 0x00, 0x89, 0x51, 0x28, //
                                0x8B, 0x93, 0x3C, 0x13, 0x00, 0x00, 0x89, 0x51, 0x2C, //
                                0xFF, 0x03,                                           // inc dword [ebx]
                                0xC3};
        c.insert(c.end(), std::begin(rest), std::end(rest));
        return c;
    }
    std::vector<uint8_t> Caller(uint32_t table, uint32_t mask, uint32_t labelOffset) {
        std::vector<uint8_t> c = {0x53, 0x55, 0x56, 0x57, 0x8B, 0x5C, 0x24, 0x14}; // save; mov ebx, [esp + 20]
        c.push_back(0xBE), Put32(c, kConstantBase);
        c.push_back(0xBF), Put32(c, kEdi);
        c.push_back(0xBD), Put32(c, kEbp);
        c.push_back(0x89), c.push_back(0xA3), Put32(c, kEspBefore);
        for (uint32_t argument : {kMaskWordAt, labelOffset, mask, kAddressX, kLaneMaskAt, table})
            c.push_back(0x68), Put32(c, argument);
        c.push_back(0xB8), Put32(c, SwvpLocationOf(reinterpret_cast<const void*>(&SwvpHelperIndexedCall)));
        c.push_back(0xFF), c.push_back(0xD0);
        for (auto [modrm, at] :
             {std::pair<uint8_t, uint32_t>{0xA3, kEspAfter}, {0xB3, kEsiAfter}, {0xBB, kEdiAfter}, {0xAB, kEbpAfter}})
            c.push_back(0x89), c.push_back(modrm), Put32(c, at);
        for (uint8_t b : {0x5F, 0x5E, 0x5D, 0x5B, 0xC3})
            c.push_back(b);
        return c;
    }
    uint32_t Word(uint32_t at) const {
        uint32_t v;
        std::memcpy(&v, reinterpret_cast<const uint8_t*>(context_.get()) + at, 4);
        return v;
    }

    uint8_t* exec_ = nullptr;
};

TEST_F(SwvpIndexedCallFromCode, EachGroupRunsItsEntryWithTheCallersRegisters) {
    exec_ = static_cast<uint8_t*>(
        mmap(nullptr, kExecBytes, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(exec_, MAP_FAILED);
    const void* table[16];
    for (uint32_t k = 0; k < 16; ++k) {
        const std::vector<uint8_t> code = Subroutine(k);
        std::memcpy(exec_ + 1024 + 128 * k, code.data(), code.size());
        table[k] = exec_ + 1024 + 128 * k;
    }
    const std::vector<uint8_t> caller = Caller(SwvpLocationOf(table), 0xF0, 4 * 3);
    ASSERT_LT(caller.size(), 1024u);
    std::memcpy(exec_, caller.data(), caller.size());

    SetRegisters({2, 0, 2, 5}); // label 3: entries 5 (lanes 0 and 2), 3 (lane 1), 8 (lane 3)
    reinterpret_cast<void (*)(SWVP_CONTEXT*)>(exec_)(context_.get());

    ASSERT_EQ(Word(0), 3u) << "three groups";
    const uint32_t entries[] = {5, 3, 8}, masks[] = {0x50, 0x20, 0x80};
    for (uint32_t n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        const uint32_t at = 64 + 64 * n;
        EXPECT_EQ(Word(at), entries[n]);
        EXPECT_EQ(Word(at + 4), masks[n]) << "the mask word names the group";
        EXPECT_EQ(Word(at + 8), kConstantBase) << "ESI holds the constant base";
        EXPECT_EQ(Word(at + 12), kEdi);
        EXPECT_EQ(Word(at + 16), kEbp);
        EXPECT_EQ(Word(at + 20), 12u) << "entered as a call from a 16-byte aligned stack";
        for (uint32_t lane = 0; lane < 4; ++lane)
            EXPECT_EQ(Word(at + 32 + 4 * lane), LaneMaskOf(masks[n])[lane]) << "lane " << lane;
    }
    EXPECT_EQ(Word(kEspAfter), Word(kEspBefore)) << "the routine removed its six arguments";
    EXPECT_EQ(Word(kEsiAfter), kConstantBase);
    EXPECT_EQ(Word(kEdiAfter), kEdi);
    EXPECT_EQ(Word(kEbpAfter), kEbp);
}

#endif

} // namespace
