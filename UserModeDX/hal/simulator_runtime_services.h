// The simulator's side of the runtime: adapter and device callback tables in the runtime's layout that answer
// without a graphics kernel and feed submitted command buffers to the simulator library's register call, the
// settings file of simulator runs, and the list helpers of the simulator code. Nothing in an ordinary run
// installs the tables or opens the file: they serve runs against the simulator library alone.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/runtime/d3dddi_adapter.h"
#include "platform/runtime/d3dddi_device.h"

// ---- substitute callbacks
// The substitute runtime's device handle: the command buffer the driver fills and submits through pfnRenderCb.
struct SIMULATOR_DEVICE {
    uint32_t* CommandBuffer;
    uint32_t CommandBufferSize; // bytes
};
// The adapter-information query answers this for any size but the adapter record's own (112 bytes).
inline constexpr HRESULT SIMULATOR_WRONG_INFO_SIZE = 87;
// The render callback hands the model whole groups of four dwords, the last padded with zeros.
inline constexpr uint32_t SIMULATOR_RENDER_GROUP_DWORDS = 4;

// The two tables (D3DDDI_ADAPTERCALLBACKS, D3DDDI_DEVICECALLBACKS):
// - query adapter information copies the canned adapter record when 112 bytes are asked for, else answers 87;
// - allocate serves one allocation per call (else E_FAIL): it takes the private data's size + alignment - 1
//   bytes from the C runtime heap, aligns the start and fills the private data's address and size fields; the
//   allocation handle names the block (its address where addresses are 32 bits wide);
// - deallocate frees the listed blocks (handles it did not hand out are ignored);
// - render feeds every dword of the submitted range, padded to whole groups of four with zeros, to the model's
//   CModelMMIO as a write request, then clears the six words of the new-buffer description;
// - lock answers the allocation's own address as the data pointer; unlock and present answer 0;
// - every other callback answers 0.
const D3DDDI_ADAPTERCALLBACKS* SimulatorAdapterCallbacks();
const D3DDDI_DEVICECALLBACKS* SimulatorDeviceCallbacks();
// The blocks allocate handed out that deallocate has not freed yet.
uint32_t SimulatorLiveBlocks();
// Frees every block still handed out (between tests, and at process detach).
void ResetSimulatorRuntime();

// ---- settings file
// The file is read line by line: one number per line (decimal, or hexadecimal after 0x), up to
// SIMULATOR_SETTINGS_MAX of them; blank lines and lines starting with '#' or ';' are skipped, and so is any
// line that is not one whole 32-bit number (or longer than SIMULATOR_SETTINGS_LINE bytes).
inline constexpr const char* SIMULATOR_SETTINGS_FILE = "RunVKTcModel.ini";
inline constexpr uint32_t SIMULATOR_SETTINGS_MAX = 16;
inline constexpr uint32_t SIMULATOR_SETTINGS_LINE = 64;
struct SIMULATOR_SETTINGS {
    FILE* File;     // null when the file is absent
    uint32_t Count; // numbers read
    uint32_t Values[SIMULATOR_SETTINGS_MAX];
};
// Constructor: opens the file for reading in the current folder and clears the count.
void SimulatorSettingsOpen(SIMULATOR_SETTINGS* settings);
// Reads the numbers of the open file (from its start) into Values: their count.
uint32_t SimulatorSettingsRead(SIMULATOR_SETTINGS* settings);
// Destructor: closes the file and unloads the simulator library.
void SimulatorSettingsClose(SIMULATOR_SETTINGS* settings);

// ---- list helpers
// A node of the simulator code's doubly linked lists, standing for the address range [Address, Address + Size).
struct SIMULATOR_LIST_NODE {
    SIMULATOR_LIST_NODE* Next;     // toward the tail
    SIMULATOR_LIST_NODE* Previous; // toward the head
    uintptr_t Address;
    uint32_t Size; // bytes
};
// The three-word list record.
struct SIMULATOR_LIST {
    SIMULATOR_LIST_NODE* Head;
    SIMULATOR_LIST_NODE* Tail;
    uint32_t Count;
};
void SimulatorListClear(SIMULATOR_LIST* list);
// The word at the address (0 for a null address).
uint32_t SimulatorReadWord(const uint32_t* address);
void SimulatorListInsertHead(SIMULATOR_LIST* list, SIMULATOR_LIST_NODE* node);
// Unlinks and answers the tail node; null when the list is empty.
SIMULATOR_LIST_NODE* SimulatorListRemoveTail(SIMULATOR_LIST* list);
// Unlinks and answers the node nearest the head whose range contains the address; null when none does.
SIMULATOR_LIST_NODE* SimulatorListRemoveContaining(SIMULATOR_LIST* list, uintptr_t address);
