// The circular list helpers of the device layer and the loading of a new device's Direct3D default state with
// every state dirty (the dirty marking itself is the state layer's: state/state_marking.h).
#pragma once

#include <cstdint>

#include "UserModeDX/state/state_services.h"
#include "platform/runtime/d3d9_states.h"

struct CONTEXT_3D;
struct HAL_CONTEXT;
struct LH_DEVICE;
struct LH_LIST_ENTRY;

// ---- circular doubly linked lists: a head is a node; an empty list's head points at itself both ways
void ListInit(LH_LIST_ENTRY* head);
void ListRemove(LH_LIST_ENTRY* node);                          // unlinks; the node then points at itself
void ListInsertTail(LH_LIST_ENTRY* head, LH_LIST_ENTRY* node); // just before the head
void ListInsertHead(LH_LIST_ENTRY* head, LH_LIST_ENTRY* node); // just after the head
// Move the head's link past its first (last) node without touching that node's own links.
void ListPopFront(LH_LIST_ENTRY* head);
void ListPopBack(LH_LIST_ENTRY* head);

// Loads the Direct3D default state into the device's current 3D context with every state marked dirty; 1.
uint32_t LoadDefaultState(LH_DEVICE* device);

// ---- neighbours
// Rebuilds the process-wide capability blocks for the context's chip (the capability module).
void RefreshDeviceCaps(HAL_CONTEXT* hal);
