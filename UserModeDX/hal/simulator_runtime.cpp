// The simulator's substitute runtime callbacks, its settings file and the list helpers of the simulator code.
#include <cstring>

#include "UserModeDX/hal/hw_adapter.h"
#include "UserModeDX/hal/simulator_runtime_services.h"
#include "platform/runtime/d3dddi_allocation.h"
#include "platform/runtime/d3dddi_lock.h"
#include "platform/simulator/simulator.h"
#include "platform/win32/crt.h"
#include "shared/adapter_info.h"
#include "shared/allocation_data.h"

namespace {

// ---- the canned adapter record: the simulator's own chip on an unknown bus, 64 MB of video memory
constexpr uint16_t kSimulatorVendor = 0x5A54;
constexpr uint8_t kDisplayClass = 0x03;
constexpr uint32_t kUnknownBus = 0xEE;
constexpr uint32_t kSimulatorMemoryBytes = 64u << 20;

UMD_ADAPTER_INFO CannedAdapterInfo() {
    UMD_ADAPTER_INFO info{};
    info.Enabled = 1;
    info.VendorId = kSimulatorVendor;
    info.DeviceId = HW_DEVICE_SIMULATOR;
    info.BaseClass = kDisplayClass;
    info.SubsystemVendorId = kSimulatorVendor;
    info.SubsystemId = HW_DEVICE_SIMULATOR;
    info.BusNumber = kUnknownBus;
    info.VideoMemorySize = kSimulatorMemoryBytes;
    return info;
}

// ---- the blocks allocate handed out. The handle is a slot number, so that it names a block whatever the width
// of an address; deallocate and lock accept only handles of live slots.
constexpr uint32_t kSimulatorBlockSlots = 64;
// Handles run from 0x100 to 0x13F, one for each slot, so 0 can never name a block.
constexpr D3DKMT_HANDLE kFirstBlockHandle = 0x100;
// A slot is live exactly while Raw is non-null; a cleared slot is free for Allocate and refused by
// BlockOf.
struct SimulatorBlock {
    void* Raw;     // what the heap gave, freed as it came
    void* Aligned; // the allocation's address
};
SimulatorBlock g_blocks[kSimulatorBlockSlots]{};

SimulatorBlock* BlockOf(D3DKMT_HANDLE handle) {
    // Handle 0x105 gives slot 5; 0x140 would give slot 64, one past the last, and is refused
    // before the array is indexed.
    if (handle < kFirstBlockHandle || handle - kFirstBlockHandle >= kSimulatorBlockSlots)
        return nullptr;
    SimulatorBlock* block = &g_blocks[handle - kFirstBlockHandle];
    return block->Raw ? block : nullptr;
}

// Clearing the slot after the free makes its handle dead, so releasing the same handle again finds
// no block. A later Allocate that takes the slot gives out the same handle value again.
void FreeBlock(SimulatorBlock* block) {
    free(block->Raw);
    *block = {};
}

HRESULT APIENTRY QueryAdapterInfo(void*, const D3DDDICB_QUERYADAPTERINFO* arguments) {
    // The size must match exactly, so the copy below cannot run past the size the caller stated.
    if (!arguments || !arguments->pPrivateDriverData || arguments->PrivateDriverDataSize != sizeof(UMD_ADAPTER_INFO))
        return SIMULATOR_WRONG_INFO_SIZE;
    const UMD_ADAPTER_INFO info = CannedAdapterInfo();
    std::memcpy(arguments->pPrivateDriverData, &info, sizeof(info));
    return S_OK;
}

HRESULT APIENTRY AnswerZero(void*, void*) {
    return S_OK;
}
// The same answer as AnswerZero, in a function of its own because this table entry takes a typed
// argument.
HRESULT APIENTRY AnswerZeroMultisample(void*, D3DDDICB_GETMULTISAMPLEMETHODLIST*) {
    return S_OK;
}
HRESULT APIENTRY AnswerZeroPriority(void*, const D3DDDICB_SETPRIORITY*) {
    return S_OK;
}

HRESULT APIENTRY Allocate(void*, D3DDDICB_ALLOCATE* arguments) {
    if (!arguments || arguments->NumAllocations != 1 || !arguments->pAllocationInfo)
        return E_FAIL;
    D3DDDI_ALLOCATIONINFO& info = arguments->pAllocationInfo[0];
    if (!info.pPrivateDriverData || info.PrivateDriverDataSize < sizeof(UMD_ALLOCATION_DATA))
        return E_INVALIDARG;
    auto* data = static_cast<UMD_ALLOCATION_DATA*>(info.pPrivateDriverData);
    // An alignment of 0 counts as 1, which also keeps the rounding below from dividing by zero.
    const uint64_t alignment = data->Alignment ? data->Alignment : 1;
    // The extra alignment - 1 bytes leave room to move the start up: size 100 at alignment 4096
    // takes 4195 bytes. The sum is made in 64 bits so that an oversized request is refused instead
    // of wrapping; the total is later stored as 32 bits.
    const uint64_t bytes = uint64_t{data->Size} + alignment - 1;
    if (data->Size == 0 || bytes > UINT32_MAX)
        return E_INVALIDARG;
    // The slot is found before the heap is asked, so a full table fails without a block to give
    // back.
    SimulatorBlock* slot = nullptr;
    for (SimulatorBlock& block : g_blocks) {
        if (!block.Raw) {
            slot = &block;
            break;
        }
    }
    if (!slot)
        return E_OUTOFMEMORY;
    void* raw = malloc(static_cast<size_t>(bytes));
    if (!raw)
        return E_OUTOFMEMORY;
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    // Rounds up by division, so the alignment need not be a power of two: start 0x1010 at
    // alignment 0x1000 gives 0x2000.
    const uintptr_t aligned = (start + static_cast<uintptr_t>(alignment) - 1) / alignment * alignment;
    *slot = {raw, reinterpret_cast<void*>(aligned)};
    // The whole heap request is reported, alignment slack included, not the size asked for.
    data->RoundedSize = static_cast<uint32_t>(bytes);
    data->CpuAddress = aligned;
    data->AlignedAddress = aligned;
    info.hAllocation = kFirstBlockHandle + static_cast<D3DKMT_HANDLE>(slot - g_blocks);
    return S_OK;
}

HRESULT APIENTRY Deallocate(void*, const D3DDDICB_DEALLOCATE* arguments) {
    if (!arguments || !arguments->HandleList)
        return S_OK;
    // A handle listed twice is freed once, because its slot is already dead the second time.
    for (uint32_t i = 0; i < arguments->NumAllocations; ++i) {
        if (SimulatorBlock* block = BlockOf(arguments->HandleList[i]))
            FreeBlock(block);
    }
    return S_OK;
}

HRESULT APIENTRY Render(void* hDevice, D3DDDICB_RENDER* arguments) {
    static const uint32_t kPadding = 0;
    // The handle is cast without a check of what it points to, so this table needs a
    // SIMULATOR_DEVICE as the runtime device handle.
    const auto* device = static_cast<const SIMULATOR_DEVICE*>(hDevice);
    // Null until LoadSimulatorLibrary has succeeded, and again after the library is unloaded;
    // rendering then answers E_FAIL.
    const PFN_CMODELMMIO mmio = SimulatorMmioEntry();
    if (!arguments || !device || !device->CommandBuffer || !mmio)
        return E_FAIL;
    // Offset and length are in bytes and are added in 64 bits, so a large pair cannot wrap around
    // and pass the size test.
    const uint64_t end = uint64_t{arguments->CommandOffset} + arguments->CommandLength;
    if (arguments->CommandOffset % sizeof(uint32_t) || end > device->CommandBufferSize)
        return E_INVALIDARG;
    const uint32_t* first = device->CommandBuffer + arguments->CommandOffset / sizeof(uint32_t);
    // A length of 20 bytes is 5 dwords, padded to 8, so the last three requests carry zeros. A
    // length of zero sends nothing and still succeeds.
    const uint32_t count = arguments->CommandLength / sizeof(uint32_t);
    const uint32_t padded =
        (count + SIMULATOR_RENDER_GROUP_DWORDS - 1) / SIMULATOR_RENDER_GROUP_DWORDS * SIMULATOR_RENDER_GROUP_DWORDS;
    for (uint32_t i = 0; i < padded; ++i) {
        // A request carries a pointer to its dword rather than the value, so the padding needs an
        // object of its own to point at.
        const SIMULATOR_MMIO_REQUEST request{SIMULATOR_MMIO_REQUEST_BYTES, SIMULATOR_MMIO_WRITE, 0, sizeof(uint32_t),
                                             i < count ? first + i : &kPadding};
        mmio(&request);
    }
    arguments->pNewCommandBuffer = nullptr;
    arguments->NewCommandBufferSize = 0;
    arguments->pNewAllocationList = nullptr;
    arguments->NewAllocationListSize = 0;
    arguments->pNewPatchLocationList = nullptr;
    arguments->NewPatchLocationListSize = 0;
    return S_OK;
}

HRESULT APIENTRY Lock(void*, void* arguments) {
    auto* lock = static_cast<D3DDDICB_LOCK*>(arguments);
    if (!lock)
        return E_INVALIDARG;
    const SimulatorBlock* block = BlockOf(lock->hAllocation);
    // The pointer is written on failure too, so an unknown handle leaves null there. No lock is
    // counted, so the unlock entry has nothing to undo.
    lock->pData = block ? block->Aligned : nullptr;
    return block ? S_OK : E_INVALIDARG;
}

const D3DDDI_ADAPTERCALLBACKS kAdapterCallbacks = {QueryAdapterInfo, AnswerZeroMultisample};

// The entries are positional: their order must follow the member order of the table type, or a
// call reaches the wrong function.
const D3DDDI_DEVICECALLBACKS kDeviceCallbacks = {
    Allocate,   Deallocate, AnswerZeroPriority, AnswerZero, AnswerZero, AnswerZero, Render,     Lock,
    AnswerZero, AnswerZero, AnswerZero,         AnswerZero, AnswerZero, AnswerZero, AnswerZero, AnswerZero,
    AnswerZero, AnswerZero, AnswerZero,         AnswerZero, AnswerZero, AnswerZero,
};

// ---- settings file
bool ParseSettingsLine(const char* line, uint32_t* value) {
    while (*line == ' ' || *line == '\t')
        ++line;
    // Every false return, here and below, leaves the caller's value unwritten.
    if (*line == '\0' || *line == '\n' || *line == '\r' || *line == '#' || *line == ';')
        return false;
    uint32_t base = 10;
    // Only the 0x prefix changes the base; a plain leading zero does not, so 010 is ten.
    if (line[0] == '0' && (line[1] == 'x' || line[1] == 'X')) {
        base = 16;
        line += 2;
    }
    uint64_t v = 0;
    uint32_t digits = 0;
    for (; *line; ++line, ++digits) {
        const char c = *line;
        uint32_t d;
        if (c >= '0' && c <= '9')
            d = static_cast<uint32_t>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = static_cast<uint32_t>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = static_cast<uint32_t>(c - 'A' + 10);
        else
            break;
        if (d >= base)
            break;
        v = v * base + d;
        // Tested after each digit, so v fits 32 bits before every multiplication and the 64-bit
        // arithmetic cannot overflow. 4294967296 is refused at its last digit.
        if (v > UINT32_MAX)
            return false;
    }
    while (*line == ' ' || *line == '\t' || *line == '\r' || *line == '\n')
        ++line;
    // A bare 0x has no digits, and a number followed by other text stops short of the terminator;
    // both are refused.
    if (digits == 0 || *line != '\0')
        return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

} // namespace

const D3DDDI_ADAPTERCALLBACKS* SimulatorAdapterCallbacks() {
    return &kAdapterCallbacks;
}

const D3DDDI_DEVICECALLBACKS* SimulatorDeviceCallbacks() {
    return &kDeviceCallbacks;
}

uint32_t SimulatorLiveBlocks() {
    uint32_t live = 0;
    for (const SimulatorBlock& block : g_blocks)
        live += block.Raw ? 1 : 0;
    return live;
}

// Addresses and handles obtained from Allocate are dead after this, so no caller may still be
// using a block.
void ResetSimulatorRuntime() {
    for (SimulatorBlock& block : g_blocks) {
        if (block.Raw)
            FreeBlock(&block);
    }
}

// The record is overwritten without closing a file it may hold, so close it before opening it
// again.
void SimulatorSettingsOpen(SIMULATOR_SETTINGS* settings) {
    if (!settings)
        return;
    *settings = {};
    settings->File = fopen(SIMULATOR_SETTINGS_FILE, "r");
    settings->Count = 0;
}

uint32_t SimulatorSettingsRead(SIMULATOR_SETTINGS* settings) {
    if (!settings)
        return 0;
    // The count is cleared before anything can fail, and the rewind makes a repeated read start
    // over instead of appending.
    settings->Count = 0;
    if (!settings->File || std::fseek(settings->File, 0, SEEK_SET) != 0)
        return 0;
    char line[SIMULATOR_SETTINGS_LINE];
    while (settings->Count < SIMULATOR_SETTINGS_MAX && std::fgets(line, sizeof(line), settings->File)) {
        const size_t length = std::strlen(line);
        // fgets keeps the newline, so 63 characters without one mean the line did not end within
        // the buffer. Left unread, its remainder would come back from the next fgets as a line of
        // its own.
        if (length == sizeof(line) - 1 && line[length - 1] != '\n') {
            // Too long: the rest of the line goes unread, and the line counts as not a number.
            int c;
            while ((c = std::fgetc(settings->File)) != EOF && c != '\n') {
            }
            continue;
        }
        uint32_t value;
        // A refused line takes no place in Values, so the numbers stay packed from index 0 in file
        // order.
        if (ParseSettingsLine(line, &value))
            settings->Values[settings->Count++] = value;
    }
    return settings->Count;
}

void SimulatorSettingsClose(SIMULATOR_SETTINGS* settings) {
    if (settings && settings->File) {
        fclose(settings->File);
        settings->File = nullptr;
    }
    // Runs even for a null record or a file that never opened. The library is process-wide, so
    // this ends its use for every other caller too.
    UnloadSimulatorLibrary();
}

// ---- list helpers

void SimulatorListClear(SIMULATOR_LIST* list) {
    if (list)
        *list = {};
}

uint32_t SimulatorReadWord(const uint32_t* address) {
    return address ? *address : 0;
}

// The list links the caller's nodes and neither allocates nor frees them: a node must outlive its
// stay and be on one list at a time. Inserting here and removing at the tail takes the oldest node
// first.
void SimulatorListInsertHead(SIMULATOR_LIST* list, SIMULATOR_LIST_NODE* node) {
    if (!list || !node)
        return;
    node->Previous = nullptr;
    node->Next = list->Head;
    // In an empty list the node becomes the tail as well as the head.
    if (list->Head)
        list->Head->Previous = node;
    else
        list->Tail = node;
    list->Head = node;
    ++list->Count;
}

namespace {
// The node must be on this very list: a missing neighbour is taken to mean the list's head or
// tail, and the count drops unchecked.
void Unlink(SIMULATOR_LIST* list, SIMULATOR_LIST_NODE* node) {
    if (node->Previous)
        node->Previous->Next = node->Next;
    else
        list->Head = node->Next;
    if (node->Next)
        node->Next->Previous = node->Previous;
    else
        list->Tail = node->Previous;
    node->Next = node->Previous = nullptr;
    --list->Count;
}
} // namespace

SIMULATOR_LIST_NODE* SimulatorListRemoveTail(SIMULATOR_LIST* list) {
    if (!list || !list->Tail)
        return nullptr;
    SIMULATOR_LIST_NODE* node = list->Tail;
    Unlink(list, node);
    return node;
}

SIMULATOR_LIST_NODE* SimulatorListRemoveContaining(SIMULATOR_LIST* list, uintptr_t address) {
    if (!list)
        return nullptr;
    for (SIMULATOR_LIST_NODE* node = list->Head; node; node = node->Next) {
        // Subtracting avoids forming Address + Size, which could wrap. With Address 0x1000 and
        // Size 0x100, 0x10FF matches and 0x1100 does not; a node of size 0 matches nothing.
        if (address >= node->Address && address - node->Address < node->Size) {
            // Unlinking clears the node's Next, so the walk cannot go on from it and returns at
            // once.
            Unlink(list, node);
            return node;
        }
    }
    return nullptr;
}
