// Queries through the device: event queries against the runtime's fence page (the escape stand-in hands out the
// slots, the fence executor plays the GPU writing the fences), the refusal of occlusion queries by the device
// function, the occlusion paths of the handlers with recording hardware query operations on the simulator chip
// and on another chip, and the command-stream responses.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "UserModeDX/ddi/device_handlers.h"
#include "device_fixture.h"
#include "platform/runtime/escape_standin.h"
#include "platform/runtime/fence_executor.h"

namespace {

struct QueryOpCall {
    std::string name;
    void* first;
    uintptr_t second;
    LH_QUERY_SNAPSHOTS snapshots; // the simulator operations' argument as it arrived
};

struct QueryOps {
    std::vector<QueryOpCall> calls;
    // What HwReadQueryOp finds in a snapshot: its 64-bit counter, and whether the GPU has written it.
    std::vector<std::pair<SYNC_RECORD*, uint64_t>> counters;
    bool countersDone = true;

    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const QueryOpCall& c : calls)
            names.push_back(c.name + (c.name == "Issue" ? "/" + std::to_string(c.second) : ""));
        return names;
    }
};
QueryOps g_ops;

uint32_t RecordIssue(HAL_CONTEXT*, void* first, void* second) {
    g_ops.calls.push_back({"Issue", first, reinterpret_cast<uintptr_t>(second), {}});
    return 0;
}
uint32_t RecordRead(HAL_CONTEXT*, void* first, void* second) {
    g_ops.calls.push_back({"Read", first, 0, {}});
    auto* record = static_cast<SYNC_RECORD*>(first);
    for (const auto& [snapshot, value] : g_ops.counters)
        if (snapshot == record)
            std::memcpy(second, &value, sizeof value);
    record->Done = g_ops.countersDone ? 1 : 0;
    return 0;
}
uint32_t RecordOp23(HAL_CONTEXT*, void* argument) {
    g_ops.calls.push_back({"Op23", nullptr, 0, *static_cast<LH_QUERY_SNAPSHOTS*>(argument)});
    return 0;
}
uint32_t RecordOp24(HAL_CONTEXT*, void* argument) {
    g_ops.calls.push_back({"Op24", nullptr, 0, *static_cast<LH_QUERY_SNAPSHOTS*>(argument)});
    return 0;
}

constexpr uint32_t kEvent = 8, kOcclusion = 9;

class QueryTest : public orx_test::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        plat::runtime::ResetEscapeStandIn();
        plat::runtime::ResetFenceExecutor();
        g_ops = QueryOps{};
        deviceCallbacks.pfnEscapeCb = plat::runtime::EscapeCb;
        adapter = Open();
        ASSERT_NE(adapter, nullptr);
        device = Create(adapter, &funcs);
        ASSERT_NE(device, nullptr);
        lh = device->LhDevice;
        hal = lh->Hal;
        savedOps = hal->HwAdapter->Ops;
        savedChip = FirstGpuInfo(hal)->Head.ChipType;
        recording = *savedOps;
        recording.pfnIssueQueryOp = RecordIssue;
        recording.pfnReadQueryOp = RecordRead;
        recording.pfnQueryOp23 = RecordOp23;
        recording.pfnQueryOp24 = RecordOp24;
    }
    void TearDown() override {
        if (hal) {
            hal->HwAdapter->Ops = savedOps;
            FirstGpuInfo(hal)->Head.ChipType = savedChip;
        }
        DeviceTest::TearDown();
        plat::runtime::ResetEscapeStandIn();
        plat::runtime::ResetFenceExecutor();
    }
    // The occlusion tests: recording query operations, and the chip type the handlers read.
    void RecordingOps(uint32_t chipType) {
        hal->HwAdapter->Ops = &recording;
        FirstGpuInfo(hal)->Head.ChipType = chipType;
    }

    D3DDDI_HANDLE CreateQuery(uint32_t type, HRESULT expected = S_OK) {
        D3DDDIARG_CREATEQUERY a{type, nullptr};
        EXPECT_EQ(funcs.pfnCreateQuery(device, &a), expected);
        return a.hQuery;
    }
    HRESULT Issue(D3DDDI_HANDLE query, uint32_t flags) {
        const D3DDDIARG_ISSUEQUERY a{query, flags};
        return funcs.pfnIssueQuery(device, &a);
    }
    HRESULT GetData(D3DDDI_HANDLE query, void* data) {
        const D3DDDIARG_GETQUERYDATA a{query, data};
        return funcs.pfnGetQueryData(device, &a);
    }
    LH_QUERY_NODE* Handler(uint32_t id, uint32_t type) {
        const LH_QUERY_CREATE create{id, type};
        EXPECT_EQ(CreateQueryHandler(lh, &create), S_OK);
        return FindQueryNode(lh, id);
    }
    HRESULT IssueHandler(uint32_t id, uint32_t operation) {
        const LH_QUERY_ISSUE issue{id, operation};
        return IssueQueryHandler(lh, &issue);
    }
    size_t QueryCount() const {
        size_t n = 0;
        for (const LH_LIST_ENTRY* e = lh->QueryList.Next; e != &lh->QueryList; e = e->Next)
            ++n;
        return n;
    }
    std::vector<uint32_t> IssuedIds() const {
        std::vector<uint32_t> ids;
        for (const LH_LIST_ENTRY* e = lh->IssuedQueryList.Next; e != &lh->IssuedQueryList; e = e->Next)
            ids.push_back(reinterpret_cast<const LH_QUERY_NODE*>(reinterpret_cast<const uint8_t*>(e) -
                                                                 offsetof(LH_QUERY_NODE, IssuedLink))
                              ->Id);
        return ids;
    }

    UMD_ADAPTER* adapter = nullptr;
    UMD_DEVICE* device = nullptr;
    LH_DEVICE* lh = nullptr;
    HAL_CONTEXT* hal = nullptr;
    D3DDDI_DEVICEFUNCS funcs{};
    const HW_ADAPTER_OPS* savedOps = nullptr;
    HW_ADAPTER_OPS recording{};
    uint32_t savedChip = 0;
};

// ---------------------------------------------------------------- event queries through the device functions

TEST_F(QueryTest, EventQueryAnswersFromItsFenceAndGivesItsSlotBack) {
    D3DDDI_HANDLE query = CreateQuery(kEvent);
    ASSERT_NE(query, nullptr);
    // Before its end the event counts as happened, and says so.
    uint32_t data = 0xCCCCCCCC;
    EXPECT_EQ(GetData(query, &data), S_OK);
    EXPECT_EQ(data, 1u);

    const size_t buffersBefore = plat::runtime::RenderCalls().size();
    ASSERT_EQ(Issue(query, D3DDDIISSUEQUERY_END), S_OK);
    EXPECT_GT(plat::runtime::RenderCalls().size(), buffersBefore); // the end was kicked off
    const auto* node = static_cast<LH_QUERY_NODE*>(query);
    ASSERT_NE(node->EndRecord, nullptr);
    const uint32_t slot = node->EndRecord->SlotIndex;
    EXPECT_TRUE(plat::runtime::FenceSlotInUse(slot));
    EXPECT_EQ(IssuedIds(), std::vector<uint32_t>{node->Id});

    // The GPU has not passed the fence: S_FALSE, nothing written.
    for (int poll = 0; poll < 2; ++poll) {
        data = 0xCCCCCCCC;
        EXPECT_EQ(GetData(query, &data), S_FALSE);
        EXPECT_EQ(data, 0xCCCCCCCCu);
    }
    EXPECT_GE(plat::runtime::ExecuteSubmittedFences(), 1u);
    EXPECT_EQ(GetData(query, &data), S_OK);
    EXPECT_EQ(data, 1u);
    EXPECT_EQ(GetData(query, nullptr), S_OK); // no buffer: nothing written

    ASSERT_EQ(funcs.pfnDestroyQuery(device, query), S_OK);
    EXPECT_FALSE(plat::runtime::FenceSlotInUse(slot));
    EXPECT_EQ(QueryCount(), 0u);
    EXPECT_TRUE(IssuedIds().empty());
}

TEST_F(QueryTest, DeviceFunctionsCheckTypesFlagsAndHandles) {
    struct Row {
        uint32_t type;
        HRESULT result;
    } rows[] = {{7, E_INVALIDARG}, {kOcclusion, D3DERR_NOTAVAILABLE}, {0, E_INVALIDARG}, {kEvent, S_OK}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.type);
        const size_t before = QueryCount();
        D3DDDI_HANDLE query = CreateQuery(r.type, r.result);
        EXPECT_EQ(QueryCount(), before + (r.result == S_OK ? 1 : 0));
        if (r.result != S_OK) {
            EXPECT_EQ(query, nullptr);
        }
    }
    D3DDDI_HANDLE query = CreateQuery(kEvent);
    // Begin and End together count as a begin, which does nothing for an event; no flag is refused.
    EXPECT_EQ(Issue(query, D3DDDIISSUEQUERY_BEGIN | D3DDDIISSUEQUERY_END), S_OK);
    EXPECT_EQ(static_cast<LH_QUERY_NODE*>(query)->EndRecord, nullptr);
    EXPECT_TRUE(IssuedIds().empty());
    EXPECT_EQ(Issue(query, 0), E_INVALIDARG);
    // A handle that is none of the device's queries.
    uint64_t stranger[8] = {};
    uint32_t data = 0;
    EXPECT_EQ(Issue(stranger, D3DDDIISSUEQUERY_END), E_INVALIDARG);
    EXPECT_EQ(GetData(stranger, &data), E_INVALIDARG);
    EXPECT_EQ(funcs.pfnDestroyQuery(device, stranger), E_INVALIDARG);
    EXPECT_EQ(funcs.pfnDestroyQuery(device, query), S_OK);
    EXPECT_EQ(funcs.pfnDestroyQuery(device, query), E_INVALIDARG);
}

TEST_F(QueryTest, HandlersKeepOcclusionQueriesAndRefuseDuplicateIds) {
    const LH_QUERY_CREATE occlusion{40, kOcclusion}, duplicate{40, kEvent}, other{41, 3};
    EXPECT_EQ(CreateQueryHandler(lh, &occlusion), S_OK);
    EXPECT_EQ(CreateQueryHandler(lh, &duplicate), E_INVALIDARG);
    EXPECT_EQ(CreateQueryHandler(lh, &other), E_INVALIDARG);
    const LH_QUERY_NODE* node = FindQueryNode(lh, 40);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->Type, kOcclusion);
    EXPECT_EQ(node->DataSize, 4u);
    EXPECT_EQ(node->IssuedLink.Next, &node->IssuedLink);
    EXPECT_EQ(IssueHandler(99, LH_QUERY_OP_END), E_INVALIDARG);
    EXPECT_EQ(DestroyQueryHandler(lh, 99), E_INVALIDARG);
    // An occlusion query answers S_OK without data.
    uint32_t data = 0xCCCCCCCC;
    EXPECT_EQ(GetData(const_cast<LH_QUERY_NODE*>(node), &data), S_OK);
    EXPECT_EQ(data, 0xCCCCCCCCu);
    EXPECT_EQ(DestroyQueryHandler(lh, 40), S_OK);
}

// ---------------------------------------------------------------- occlusion through the handlers

TEST_F(QueryTest, OcclusionOnAnotherChipStartsSnapshotsAndStopsTheCounter) {
    RecordingOps(HW_CHIP_SECOND_BIOS);
    LH_QUERY_NODE* a = Handler(1, kOcclusion);
    LH_QUERY_NODE* b = Handler(2, kOcclusion);
    LH_QUERY_NODE* never = Handler(3, kOcclusion);
    lh->QueryIssueCounter = 7;

    // The first active query starts the counter; the second takes a snapshot.
    ASSERT_EQ(IssueHandler(1, LH_QUERY_OP_BEGIN), S_OK);
    EXPECT_EQ(g_ops.Names(), (std::vector<std::string>{"Issue/3", "Issue/1"}));
    EXPECT_EQ(a->BeginSnapshot, nullptr);
    EXPECT_EQ(a->IssueCountAtBegin, 7u);
    EXPECT_EQ(lh->ActiveOcclusionQueries, 1u);
    g_ops.calls.clear();
    ASSERT_EQ(IssueHandler(2, LH_QUERY_OP_BEGIN), S_OK);
    ASSERT_NE(b->BeginSnapshot, nullptr);
    EXPECT_EQ(g_ops.Names(), (std::vector<std::string>{"Issue/3", "Issue/0"}));
    EXPECT_EQ(g_ops.calls[1].first, b->BeginSnapshot);
    EXPECT_EQ(lh->ActiveOcclusionQueries, 2u);

    // Drawing happened: the ends take end snapshots; the last one stops the counter.
    lh->QueryIssueCounter = 9;
    g_ops.calls.clear();
    ASSERT_EQ(IssueHandler(2, LH_QUERY_OP_END), S_OK);
    ASSERT_NE(b->EndSnapshot, nullptr);
    ASSERT_NE(b->EndRecord, nullptr);
    EXPECT_EQ(b->EndSnapshot->GpuMask, 1u);
    EXPECT_EQ(b->EndRecord->GpuMask, 1u);
    EXPECT_EQ(g_ops.Names(), std::vector<std::string>{"Issue/0"});
    EXPECT_EQ(g_ops.calls[0].first, b->EndSnapshot);
    EXPECT_EQ(lh->ActiveOcclusionQueries, 1u);
    g_ops.calls.clear();
    ASSERT_EQ(IssueHandler(1, LH_QUERY_OP_END), S_OK);
    EXPECT_EQ(g_ops.Names(), (std::vector<std::string>{"Issue/0", "Issue/2"}));
    EXPECT_EQ(lh->ActiveOcclusionQueries, 0u);
    EXPECT_EQ(a->State, LH_QUERY_ENDED | LH_QUERY_BEGUN);

    // An end without a begin only marks the query ended and lists it.
    g_ops.calls.clear();
    const size_t buffers = plat::runtime::RenderCalls().size();
    ASSERT_EQ(IssueHandler(3, LH_QUERY_OP_END), S_OK);
    EXPECT_TRUE(g_ops.calls.empty());
    EXPECT_EQ(plat::runtime::RenderCalls().size(), buffers);
    EXPECT_EQ(never->State, LH_QUERY_ENDED);
    EXPECT_EQ(never->EndRecord, nullptr);
    EXPECT_EQ(IssuedIds(), (std::vector<uint32_t>{2, 1, 3}));
}

TEST_F(QueryTest, OcclusionWithoutDrawingAndUnderTheCounterPatch) {
    RecordingOps(HW_CHIP_SECOND_BIOS);
    // No draw between begin and end: the count is 0 at once, no end snapshot.
    LH_QUERY_NODE* idle = Handler(1, kOcclusion);
    ASSERT_EQ(IssueHandler(1, LH_QUERY_OP_BEGIN), S_OK);
    g_ops.calls.clear();
    ASSERT_EQ(IssueHandler(1, LH_QUERY_OP_END), S_OK);
    EXPECT_EQ(idle->Ready, 1u);
    EXPECT_EQ(idle->Result, 0u);
    EXPECT_EQ(idle->EndSnapshot, nullptr);
    EXPECT_EQ(g_ops.Names(), std::vector<std::string>{"Issue/2"});

    // The flag-1 game patch leaves the counter alone on both ends, and the active count too.
    hal->CompatibilityFlags |= 1;
    LH_QUERY_NODE* patched = Handler(2, kOcclusion);
    g_ops.calls.clear();
    ASSERT_EQ(IssueHandler(2, LH_QUERY_OP_BEGIN), S_OK);
    lh->QueryIssueCounter += 5;
    ASSERT_EQ(IssueHandler(2, LH_QUERY_OP_END), S_OK);
    EXPECT_TRUE(g_ops.calls.empty());
    EXPECT_EQ(lh->ActiveOcclusionQueries, 0u);
    EXPECT_EQ(patched->State, LH_QUERY_ENDED | LH_QUERY_BEGUN);
    EXPECT_EQ(patched->EndSnapshot, nullptr);
}

TEST_F(QueryTest, OcclusionOnTheSimulatorChipRunsItsTwoOperations) {
    RecordingOps(HW_CHIP_SIMULATOR);
    LH_QUERY_NODE* q = Handler(5, kOcclusion);
    lh->QueryIssueCounter = 3;
    ASSERT_EQ(IssueHandler(5, LH_QUERY_OP_BEGIN), S_OK);
    ASSERT_EQ(g_ops.Names(), std::vector<std::string>{"Op23"});
    EXPECT_EQ(g_ops.calls[0].snapshots.BeginSnapshot, &q->BeginSnapshot);
    EXPECT_EQ(g_ops.calls[0].snapshots.EndSnapshot, &q->EndSnapshot);
    EXPECT_EQ(q->IssueCountAtBegin, 3u);
    EXPECT_EQ(lh->ActiveOcclusionQueries, 1u);

    lh->QueryIssueCounter = 4;
    g_ops.calls.clear();
    ASSERT_EQ(IssueHandler(5, LH_QUERY_OP_END), S_OK);
    ASSERT_EQ(g_ops.Names(), std::vector<std::string>{"Op24"});
    EXPECT_EQ(g_ops.calls[0].snapshots.ActiveCount, 1u);
    EXPECT_EQ(lh->ActiveOcclusionQueries, 0u);
    EXPECT_EQ(q->Ready, 0u);

    // Begun again (not fresh: the count stays), ended with nothing drawn: ready with 0, no operation.
    ASSERT_EQ(IssueHandler(5, LH_QUERY_OP_BEGIN), S_OK);
    EXPECT_EQ(lh->ActiveOcclusionQueries, 0u);
    g_ops.calls.clear();
    ASSERT_EQ(IssueHandler(5, LH_QUERY_OP_END), S_OK);
    EXPECT_TRUE(g_ops.calls.empty());
    EXPECT_EQ(q->Ready, 1u);
    EXPECT_EQ(q->Result, 0u);
}

// ---------------------------------------------------------------- command-stream responses

struct Entry {
    uint32_t id, size, data;
    bool operator==(const Entry&) const = default;
};
std::vector<Entry> EntriesOf(const uint8_t* buffer, uint32_t count) {
    std::vector<Entry> entries(count);
    std::memcpy(entries.data(), buffer + 8, count * sizeof(Entry));
    return entries;
}
uint32_t Word(const uint8_t* at) {
    uint32_t v;
    std::memcpy(&v, at, 4);
    return v;
}

TEST_F(QueryTest, ResponsesListReadyQueriesAndContinueWhenTheBufferIsFull) {
    D3DDDI_HANDLE first = CreateQuery(kEvent);
    D3DDDI_HANDLE second = CreateQuery(kEvent);
    const uint32_t firstId = static_cast<LH_QUERY_NODE*>(first)->Id;
    const uint32_t secondId = static_cast<LH_QUERY_NODE*>(second)->Id;
    ASSERT_EQ(Issue(first, D3DDDIISSUEQUERY_END), S_OK);
    ASSERT_EQ(Issue(second, D3DDDIISSUEQUERY_END), S_OK);

    std::vector<uint8_t> buffer(64, 0xEE);
    // Nothing has completed: no entry, nothing reported.
    EXPECT_EQ(WriteQueryResponses(lh, buffer.data(), 64), 0u);
    EXPECT_EQ(IssuedIds(), (std::vector<uint32_t>{firstId, secondId}));
    plat::runtime::ExecuteSubmittedFences();

    // Below 16 bytes: nothing.
    EXPECT_EQ(WriteQueryResponses(lh, buffer.data(), 15), 0u);
    EXPECT_EQ(buffer[0], 0xEE);
    // Room for the header, one entry and the continuation record.
    ASSERT_EQ(WriteQueryResponses(lh, buffer.data(), 28), 28u);
    EXPECT_EQ(Word(&buffer[0]), 0x58u | 1u << 16);
    EXPECT_EQ(Word(&buffer[4]), 20u);
    EXPECT_EQ(EntriesOf(buffer.data(), 1), (std::vector<Entry>{{firstId, 4, 1}}));
    EXPECT_EQ(Word(&buffer[20]), 0x57u | 1u << 16);
    EXPECT_EQ(Word(&buffer[24]), 8u);
    EXPECT_EQ(IssuedIds(), std::vector<uint32_t>{secondId});
    // The rest next time, its record already given back.
    EXPECT_EQ(static_cast<LH_QUERY_NODE*>(second)->EndRecord, nullptr);
    ASSERT_EQ(WriteQueryResponses(lh, buffer.data(), 64), 20u);
    EXPECT_EQ(Word(&buffer[0]), 0x58u | 1u << 16);
    EXPECT_EQ(EntriesOf(buffer.data(), 1), (std::vector<Entry>{{secondId, 4, 1}}));
    EXPECT_TRUE(IssuedIds().empty());
    EXPECT_EQ(static_cast<LH_QUERY_NODE*>(second)->State, 0u);

    // Two at once.
    ASSERT_EQ(Issue(second, D3DDDIISSUEQUERY_END), S_OK);
    ASSERT_EQ(Issue(first, D3DDDIISSUEQUERY_END), S_OK);
    plat::runtime::ExecuteSubmittedFences();
    ASSERT_EQ(WriteQueryResponses(lh, buffer.data(), 64), 32u);
    EXPECT_EQ(Word(&buffer[0]), 0x58u | 2u << 16);
    EXPECT_EQ(Word(&buffer[4]), 32u);
    EXPECT_EQ(EntriesOf(buffer.data(), 2), (std::vector<Entry>{{secondId, 4, 1}, {firstId, 4, 1}}));
}

TEST_F(QueryTest, ResponsesIntoAFaultingBufferWriteNothing) {
    D3DDDI_HANDLE query = CreateQuery(kEvent);
    ASSERT_EQ(Issue(query, D3DDDIISSUEQUERY_END), S_OK);
    plat::runtime::ExecuteSubmittedFences();
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    auto* base =
        static_cast<uint8_t*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(base, MAP_FAILED);
    ASSERT_EQ(mprotect(base + page, page, PROT_READ), 0);
    uint8_t* buffer = base + page - 16; // 16 writable bytes, then the read-only page
    EXPECT_EQ(WriteQueryResponses(lh, buffer, 64), 0u);
    EXPECT_EQ(buffer[0], 0u);
    EXPECT_EQ(IssuedIds().size(), 1u);                  // still waiting to be reported
    EXPECT_EQ(WriteQueryResponses(lh, buffer, 16), 0u); // room for no entry
    munmap(base, 2 * page);
}

TEST_F(QueryTest, OcclusionResponsesSubtractTheSnapshotsAndApplyTheCountPatches) {
    RecordingOps(HW_CHIP_SECOND_BIOS);
    // Two queries: the second begins while the first is active, so it has a begin snapshot.
    LH_QUERY_NODE* a = Handler(1, kOcclusion);
    LH_QUERY_NODE* b = Handler(2, kOcclusion);
    ASSERT_EQ(IssueHandler(1, LH_QUERY_OP_BEGIN), S_OK);
    ASSERT_EQ(IssueHandler(2, LH_QUERY_OP_BEGIN), S_OK);
    lh->QueryIssueCounter += 1;
    ASSERT_EQ(IssueHandler(2, LH_QUERY_OP_END), S_OK);
    ASSERT_EQ(IssueHandler(1, LH_QUERY_OP_END), S_OK);
    ASSERT_NE(b->BeginSnapshot, nullptr);
    // The end counter's low word went below the begin's: the borrow of the 64-bit difference comes off too.
    g_ops.counters = {{a->EndSnapshot, 0x0000000100000010ull},
                      {b->BeginSnapshot, 0x0000000200000005ull},
                      {b->EndSnapshot, 0x0000000100000009ull}};
    g_ops.countersDone = false;
    std::vector<uint8_t> buffer(64, 0);
    EXPECT_EQ(WriteQueryResponses(lh, buffer.data(), 64), 0u); // the GPU has not written the snapshots
    g_ops.countersDone = true;
    // Room for one entry: the second query's count is found now and kept for the next responses.
    ASSERT_EQ(WriteQueryResponses(lh, buffer.data(), 28), 28u);
    EXPECT_EQ(EntriesOf(buffer.data(), 1), (std::vector<Entry>{{2, 4, 0x9u - 0x5u - 1u}}));
    EXPECT_EQ(a->EndSnapshot, nullptr);
    EXPECT_EQ(b->BeginSnapshot, nullptr);
    ASSERT_EQ(WriteQueryResponses(lh, buffer.data(), 64), 20u);
    EXPECT_EQ(EntriesOf(buffer.data(), 1), (std::vector<Entry>{{1, 4, 0x10}}));

    // A query without an end snapshot reports 0, or the fixed count of application 0x88 with flag 1.
    struct Row {
        uint32_t application, flags, expected;
    } rows[] = {{0, 0, 0}, {0x88, 1, 0x100000}};
    for (const Row& r : rows) {
        hal->ApplicationId = r.application;
        hal->CompatibilityFlags = r.flags;
        ASSERT_EQ(IssueHandler(1, LH_QUERY_OP_END), S_OK); // ended without a begin: no snapshot
        ASSERT_EQ(WriteQueryResponses(lh, buffer.data(), 64), 20u);
        EXPECT_EQ(EntriesOf(buffer.data(), 1), (std::vector<Entry>{{1, 4, r.expected}}));
    }
}

TEST_F(QueryTest, ScaledCountsOfOneApplicationOnTheSecondBiosChip) {
    RecordingOps(HW_CHIP_SECOND_BIOS);
    hal->ApplicationId = 0xA2;
    struct Row {
        uint32_t count, reported;
    } rows[] = {{0, 1},           {841, 1},         {842, 842 / 10},
                {1010, 1010 / 9}, {2594, 2594 / 1}, {2792, 2792}, // the divisor would reach 0: the count stays
                {5000, 5000}};                                    // ... or go below 0
    LH_QUERY_NODE* q = Handler(1, kOcclusion);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.count);
        ASSERT_EQ(IssueHandler(1, LH_QUERY_OP_BEGIN), S_OK);
        ASSERT_EQ(IssueHandler(1, LH_QUERY_OP_BEGIN), S_OK); // a second begin: a begin snapshot (count 0)
        lh->QueryIssueCounter += 1;
        ASSERT_EQ(IssueHandler(1, LH_QUERY_OP_END), S_OK);
        ASSERT_NE(q->EndSnapshot, nullptr);
        g_ops.counters = {{q->EndSnapshot, r.count}};
        std::vector<uint8_t> buffer(32, 0);
        ASSERT_EQ(WriteQueryResponses(lh, buffer.data(), 32), 20u);
        EXPECT_EQ(EntriesOf(buffer.data(), 1)[0].data, r.reported);
        lh->ActiveOcclusionQueries = 0;
    }
}

} // namespace
