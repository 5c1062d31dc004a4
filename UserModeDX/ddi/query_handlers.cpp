// Queries of a device: event queries, which complete when the GPU has written the sync record issued at their
// end, and occlusion queries, which take snapshots of the pixel counter at begin and end. Nodes live on the
// device's query list from creation to destruction and on its issued list from an end until the command-stream
// responses report them. The device functions answer from the node directly; the command-stream responses
// (WriteQueryResponses) collect every issued node's result.
#include <cstdint>
#include <cstring>

#include "UserModeDX/base/chip_traits_services.h"
#include "UserModeDX/ddi/device_handlers.h"
#include "UserModeDX/ddi/umd_device.h"
#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "platform/runtime/d3d_caps.h"
#include "platform/runtime/d3dddi_resource.h"

namespace {

constexpr uint32_t kQueryDataSize = 4;

// Sync kinds of EmitSync3D before an event's record and around the pixel counter.
constexpr uint32_t kSyncEvent = 1;
constexpr uint32_t kSyncCounter = 8;

// Second argument of HwIssueQueryOp.
constexpr uintptr_t kCounterSnapshot = 0;
constexpr uintptr_t kCounterStart = 1;
constexpr uintptr_t kCounterStop = 2;
constexpr uintptr_t kCounterPrepare = 3;

// Game patches: flag 1 of any application skips the pixel counter; application 0x88 reports a fixed count;
// application 0xA2 gets its counts scaled on chip type 9.
constexpr uint32_t kPatchAnyApplication = 0;
constexpr uint32_t kPatchNoCounter = 1;
constexpr uint32_t kAppFixedCount = 0x88;
constexpr uint32_t kFixedCount = 0x100000;
constexpr uint32_t kAppScaledCounts = 0xA2;

// The command-stream response records.
constexpr uint8_t kResponseCommand = 0x58;
constexpr uint8_t kContinuationCommand = 0x57;
constexpr uint32_t kResponseHeaderBytes = 8;
constexpr uint32_t kResponseMinimumRoom = 16;
constexpr uint32_t kEntryHeaderBytes = 8;

void MakeSelf(LH_LIST_ENTRY* entry) {
    entry->Next = entry->Previous = entry;
}
void Unlink(LH_LIST_ENTRY* entry) {
    entry->Previous->Next = entry->Next;
    entry->Next->Previous = entry->Previous;
    MakeSelf(entry);
}
void InsertFront(LH_LIST_ENTRY* head, LH_LIST_ENTRY* entry) {
    entry->Next = head->Next;
    entry->Previous = head;
    head->Next->Previous = entry;
    head->Next = entry;
}
void InsertBack(LH_LIST_ENTRY* head, LH_LIST_ENTRY* entry) {
    entry->Previous = head->Previous;
    entry->Next = head;
    head->Previous->Next = entry;
    head->Previous = entry;
}
bool OnIssuedList(const LH_QUERY_NODE* node) {
    return node->IssuedLink.Next && node->IssuedLink.Next != &node->IssuedLink;
}
LH_QUERY_NODE* FromIssuedLink(LH_LIST_ENTRY* entry) {
    return reinterpret_cast<LH_QUERY_NODE*>(reinterpret_cast<uint8_t*>(entry) - offsetof(LH_QUERY_NODE, IssuedLink));
}

uint32_t ChipTypeOf(HAL_CONTEXT* hal) {
    HW_GPU_HEAD head{};
    HW_INFO_REQUEST request{};
    request.Type = HW_INFO_HEAD;
    request.Data = &head;
    QueryHwAdapterInfo(hal, &request);
    return head.ChipType;
}

void ReleaseRecord(HAL_CONTEXT* hal, SYNC_RECORD** record) {
    if (*record)
        HwDestroySyncRecord(hal, *record);
    *record = nullptr;
}
void ReleaseRecords(HAL_CONTEXT* hal, LH_QUERY_NODE* node) {
    ReleaseRecord(hal, &node->EndRecord);
    ReleaseRecord(hal, &node->BeginSnapshot);
    ReleaseRecord(hal, &node->EndSnapshot);
}
// Creates the record when it is missing; false when there is none afterwards.
bool EnsureRecord(HAL_CONTEXT* hal, SYNC_RECORD** record) {
    if (!*record)
        HwCreateSyncRecord(hal, record);
    return *record != nullptr;
}
void* OpCode(uintptr_t code) {
    return reinterpret_cast<void*>(code);
}
bool NoCounterPatch(HAL_CONTEXT* hal) {
    return IsGamePatchEnabled(hal, kPatchAnyApplication, kPatchNoCounter) != 0;
}

// The node that the runtime holds as hQuery, when it is one of the device's.
LH_QUERY_NODE* NodeOfHandle(LH_DEVICE* device, D3DDDI_HANDLE handle) {
    LH_LIST_ENTRY* head = &device->QueryList;
    for (LH_LIST_ENTRY* e = head->Next; e && e != head; e = e->Next)
        if (static_cast<void*>(e) == handle)
            return reinterpret_cast<LH_QUERY_NODE*>(e);
    return nullptr;
}

void BeginOcclusion(LH_DEVICE* device, LH_QUERY_NODE* node, uint32_t chipType) {
    HAL_CONTEXT* hal = device->Hal;
    const bool fresh = (node->State & (LH_QUERY_ENDED | LH_QUERY_BEGUN)) == 0;
    node->State |= LH_QUERY_BEGUN;
    if (UmdChipTraits(chipType).OwnOcclusionQueries) {
        node->IssueCountAtBegin = device->QueryIssueCounter;
        LH_QUERY_SNAPSHOTS snapshots{&node->BeginSnapshot, &node->EndSnapshot, device->ActiveOcclusionQueries};
        HwRunQueryOp23(hal, &snapshots);
    } else {
        if (NoCounterPatch(hal))
            return;
        node->IssueCountAtBegin = device->QueryIssueCounter;
        EmitSync3D(hal, kSyncCounter);
        HwIssueQueryOp(hal, nullptr, OpCode(kCounterPrepare));
        if (device->ActiveOcclusionQueries == 0) {
            // The first active query starts the counter from zero: it needs no snapshot.
            ReleaseRecord(hal, &node->BeginSnapshot);
            HwIssueQueryOp(hal, nullptr, OpCode(kCounterStart));
        } else if (EnsureRecord(hal, &node->BeginSnapshot)) {
            HwIssueQueryOp(hal, node->BeginSnapshot, OpCode(kCounterSnapshot));
        }
    }
    if (fresh)
        ++device->ActiveOcclusionQueries;
}

void EndOcclusion(LH_DEVICE* device, LH_QUERY_NODE* node, uint32_t chipType) {
    HAL_CONTEXT* hal = device->Hal;
    node->State |= LH_QUERY_ENDED;
    if (!(node->State & LH_QUERY_BEGUN))
        return;
    // Nothing was drawn since the begin: the count is known to be 0.
    const bool unchanged = device->QueryIssueCounter == node->IssueCountAtBegin;
    if (UmdChipTraits(chipType).OwnOcclusionQueries) {
        if (unchanged) {
            node->Result = 0;
            node->Ready = 1;
        } else {
            LH_QUERY_SNAPSHOTS snapshots{&node->BeginSnapshot, &node->EndSnapshot, device->ActiveOcclusionQueries};
            HwRunQueryOp24(hal, &snapshots);
        }
        if (device->ActiveOcclusionQueries)
            --device->ActiveOcclusionQueries;
    } else if (!NoCounterPatch(hal)) {
        if (unchanged) {
            node->Result = 0;
            node->Ready = 1;
        } else {
            EnsureRecord(hal, &node->EndRecord);
            EmitSync3D(hal, kSyncCounter);
            if (EnsureRecord(hal, &node->EndSnapshot)) {
                node->EndSnapshot->GpuMask = 1;
                HwIssueQueryOp(hal, node->EndSnapshot, OpCode(kCounterSnapshot));
            }
            if (node->EndRecord) {
                node->EndRecord->GpuMask = 1;
                HwIssueSyncRecord(hal, node->EndRecord);
            }
        }
        if (device->ActiveOcclusionQueries)
            --device->ActiveOcclusionQueries;
        if (device->ActiveOcclusionQueries == 0)
            HwIssueQueryOp(hal, nullptr, OpCode(kCounterStop));
    }
    CmdBufKickoff(hal);
}

// Brings an issued node's result up to date for the responses; the node is ready afterwards when its result
// is known.
void ExamineIssuedNode(LH_DEVICE* device, LH_QUERY_NODE* node) {
    HAL_CONTEXT* hal = device->Hal;
    if (node->Type == D3DDDIQUERYTYPE_EVENT) {
        if (!node->EndRecord)
            return;
        HwQuerySyncRecord(hal, node->EndRecord);
        if (node->EndRecord->Done) {
            node->Result = 1;
            node->Ready = 1;
            ReleaseRecord(hal, &node->EndRecord);
        }
        return;
    }
    if (!node->EndSnapshot || !(node->State & LH_QUERY_BEGUN) || NoCounterPatch(hal)) {
        node->Result = IsGamePatchEnabled(hal, kAppFixedCount, kPatchNoCounter) ? kFixedCount : 0;
    } else {
        uint64_t end = 0, begin = 0;
        HwReadQueryOp(hal, node->EndSnapshot, &end);
        if (!node->EndSnapshot->Done)
            return;
        if (node->BeginSnapshot)
            HwReadQueryOp(hal, node->BeginSnapshot, &begin);
        // The counter's low words, borrowing one more when the whole counter went backwards.
        node->Result = static_cast<uint32_t>(end) - static_cast<uint32_t>(begin) - (end < begin ? 1u : 0u);
    }
    node->Ready = 1;
    ReleaseRecords(hal, node);
    node->State &= ~(LH_QUERY_ENDED | LH_QUERY_BEGUN);
}

// The count reported for the application whose counts are scaled on chip type 9.
uint32_t ScaledCount(uint32_t result) {
    constexpr uint32_t kFloor = 842, kBase = 812, kStep = 198, kDivisorStart = 10;
    if (result < kFloor)
        return 1;
    const int64_t divisor = int64_t{kDivisorStart} - (result - kBase) / kStep;
    // A divisor below 1 would turn the count negative or divide by zero: the count stays.
    return divisor > 0 ? static_cast<uint32_t>(result / divisor) : result;
}

void PutWord(uint8_t* at, uint32_t value) {
    std::memcpy(at, &value, sizeof value);
}
void PutHeader(uint8_t* at, uint8_t command, uint16_t count, uint32_t total) {
    at[0] = command;
    at[1] = 0;
    std::memcpy(at + 2, &count, sizeof count);
    PutWord(at + 4, total);
}

} // namespace

LH_QUERY_NODE* FindQueryNode(LH_DEVICE* device, uint32_t id) {
    LH_LIST_ENTRY* head = &device->QueryList;
    for (LH_LIST_ENTRY* e = head->Next; e && e != head; e = e->Next) {
        auto* node = reinterpret_cast<LH_QUERY_NODE*>(e);
        if (node->Id == id)
            return node;
    }
    return nullptr;
}

HRESULT CreateQueryHandler(LH_DEVICE* device, const LH_QUERY_CREATE* arguments) {
    if (arguments->Type != D3DDDIQUERYTYPE_EVENT && arguments->Type != D3DDDIQUERYTYPE_OCCLUSION)
        return E_INVALIDARG;
    if (FindQueryNode(device, arguments->Id))
        return E_INVALIDARG;
    void* memory = nullptr;
    if (AllocTagged(sizeof(LH_QUERY_NODE), TAG_GENERAL, &memory) != HAL_OK || !memory)
        return E_OUTOFMEMORY;
    auto* node = static_cast<LH_QUERY_NODE*>(memory);
    std::memset(node, 0, sizeof *node);
    InsertFront(&device->QueryList, &node->Link);
    MakeSelf(&node->IssuedLink);
    node->Id = arguments->Id;
    node->Type = arguments->Type;
    node->DataSize = kQueryDataSize;
    return S_OK;
}

HRESULT DestroyQueryHandler(LH_DEVICE* device, uint32_t id) {
    LH_QUERY_NODE* node = FindQueryNode(device, id);
    if (!node)
        return E_INVALIDARG;
    ReleaseRecords(device->Hal, node);
    if (OnIssuedList(node))
        Unlink(&node->IssuedLink);
    Unlink(&node->Link);
    FreeTagged(node);
    return S_OK;
}

HRESULT IssueQueryHandler(LH_DEVICE* device, const LH_QUERY_ISSUE* arguments) {
    HAL_CONTEXT* hal = device->Hal;
    const uint32_t chipType = ChipTypeOf(hal);
    LH_QUERY_NODE* node = FindQueryNode(device, arguments->Id);
    if (!node || (node->Type != D3DDDIQUERYTYPE_EVENT && node->Type != D3DDDIQUERYTYPE_OCCLUSION))
        return E_INVALIDARG;
    const bool end = arguments->Operation == LH_QUERY_OP_END;
    if (end) {
        // An end starts the query's round anew: the old end snapshot goes, and so does its place in the list.
        ReleaseRecord(hal, &node->EndSnapshot);
        if (OnIssuedList(node))
            Unlink(&node->IssuedLink);
    }
    if (node->Type == D3DDDIQUERYTYPE_EVENT) {
        if (end) {
            node->State |= LH_QUERY_ENDED;
            EnsureRecord(hal, &node->EndRecord);
            EmitSync3D(hal, kSyncEvent);
            if (node->EndRecord) {
                node->EndRecord->GpuMask = 1;
                HwIssueSyncRecord(hal, node->EndRecord);
            }
            CmdBufKickoff(hal);
        }
    } else if (end) {
        EndOcclusion(device, node, chipType);
    } else {
        BeginOcclusion(device, node, chipType);
    }
    if (end)
        InsertBack(&device->IssuedQueryList, &node->IssuedLink);
    return S_OK;
}

uint32_t WriteQueryResponses(LH_DEVICE* device, void* buffer, uint32_t size) {
    if (!device || !buffer || size < kResponseMinimumRoom)
        return 0;
    // The buffer comes from the command stream: a range the process cannot write gives no responses.
    if (!ProbeWritableBytes(buffer, size))
        return 0;
    HAL_CONTEXT* hal = device->Hal;
    const bool scaled = UmdChipTraits(ChipTypeOf(hal)).ScaledQueryCounts &&
                        IsGamePatchEnabled(hal, kAppScaledCounts, kPatchAnyApplication);
    auto* out = static_cast<uint8_t*>(buffer);
    uint16_t count = 0;
    uint32_t total = kResponseHeaderBytes;
    uint32_t continuation = 0;
    LH_LIST_ENTRY* head = &device->IssuedQueryList;
    for (LH_LIST_ENTRY* e = head->Next; e && e != head; e = e->Next) {
        LH_QUERY_NODE* node = FromIssuedLink(e);
        // A result found earlier that did not fit then is reported as it was found.
        if (!node->Ready)
            ExamineIssuedNode(device, node);
        if (!node->Ready)
            continue;
        const uint32_t entryBytes = kEntryHeaderBytes + node->DataSize;
        if (size - total < entryBytes) {
            if (size - total >= kResponseHeaderBytes) {
                PutHeader(out + total, kContinuationCommand, 1, kResponseHeaderBytes);
                continuation = kResponseHeaderBytes;
            }
            break;
        }
        const uint32_t result = scaled ? ScaledCount(node->Result) : node->Result;
        PutWord(out + total, node->Id);
        PutWord(out + total + 4, node->DataSize);
        std::memset(out + total + kEntryHeaderBytes, 0, node->DataSize);
        std::memcpy(out + total + kEntryHeaderBytes, &result, node->DataSize < 4 ? node->DataSize : 4);
        total += entryBytes;
        ++count;
        node->Reported = 1;
    }
    // Reported nodes start over and leave the issued list.
    for (LH_LIST_ENTRY* e = head->Next; e && e != head;) {
        LH_QUERY_NODE* node = FromIssuedLink(e);
        e = e->Next;
        if (!node->Reported)
            continue;
        node->Ready = node->Reported = 0;
        node->State = 0;
        Unlink(&node->IssuedLink);
    }
    if (count == 0)
        return 0;
    PutHeader(out, kResponseCommand, count, total);
    return total + continuation;
}

// ---- the device functions
HRESULT LH_CreateQuery(LH_DEVICE* device, D3DDDIARG_CREATEQUERY* arguments) {
    if (!device || !device->Hal || !arguments)
        return E_INVALIDARG;
    // The device offers event queries only: occlusion counts cannot be produced under runtime submission.
    if (arguments->QueryType == D3DDDIQUERYTYPE_OCCLUSION)
        return D3DERR_NOTAVAILABLE;
    const LH_QUERY_CREATE create{++device->QueryIdCounter, arguments->QueryType};
    const HRESULT result = CreateQueryHandler(device, &create);
    if (result != S_OK)
        return result;
    arguments->hQuery = FindQueryNode(device, create.Id);
    return S_OK;
}

HRESULT LH_DestroyQuery(LH_DEVICE* device, D3DDDI_HANDLE query) {
    if (!device || !device->Hal)
        return E_INVALIDARG;
    LH_QUERY_NODE* node = NodeOfHandle(device, query);
    return node ? DestroyQueryHandler(device, node->Id) : E_INVALIDARG;
}

HRESULT LH_IssueQuery(LH_DEVICE* device, const D3DDDIARG_ISSUEQUERY* arguments) {
    if (!device || !device->Hal || !arguments)
        return E_INVALIDARG;
    uint32_t operation;
    if (arguments->Flags & D3DDDIISSUEQUERY_BEGIN)
        operation = LH_QUERY_OP_BEGIN;
    else if (arguments->Flags & D3DDDIISSUEQUERY_END)
        operation = LH_QUERY_OP_END;
    else
        return E_INVALIDARG;
    LH_QUERY_NODE* node = NodeOfHandle(device, arguments->hQuery);
    if (!node)
        return E_INVALIDARG;
    const LH_QUERY_ISSUE issue{node->Id, operation};
    return IssueQueryHandler(device, &issue);
}

HRESULT LH_GetQueryData(LH_DEVICE* device, const D3DDDIARG_GETQUERYDATA* arguments) {
    if (!device || !device->Hal || !arguments)
        return E_INVALIDARG;
    LH_QUERY_NODE* node = NodeOfHandle(device, arguments->hQuery);
    if (!node)
        return E_INVALIDARG;
    if (node->Type != D3DDDIQUERYTYPE_EVENT)
        return S_OK;
    if (node->EndRecord) {
        HwQuerySyncRecord(device->Hal, node->EndRecord);
        if (!node->EndRecord->Done)
            return S_FALSE;
    }
    // The event has happened: the application's BOOL says so.
    if (arguments->pData) {
        const uint32_t reached = 1;
        std::memcpy(arguments->pData, &reached, sizeof reached);
    }
    return S_OK;
}
