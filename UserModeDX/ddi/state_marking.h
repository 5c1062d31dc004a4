// The circular list helpers of the device layer and the loading of a new device's Direct3D default state with
// every state dirty (the dirty marking itself is the state layer's: state/state_marking.h).
#pragma once

#include <cstdint>

#include "UserModeDX/state/state_services.h"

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

// ---- the texture-stage and sampler states LoadDefaultState stores, by their Direct3D numbers (the render
// states are in render_state_ids.h with the internal id each marks)
namespace d3dtss {
inline constexpr uint32_t COLOROP = 1, COLORARG1 = 2, COLORARG2 = 3, ALPHAOP = 4, ALPHAARG1 = 5, ALPHAARG2 = 6,
                          TEXCOORDINDEX = 11, ADDRESSU = 13, ADDRESSV = 14, MAGFILTER = 16, MINFILTER = 17,
                          MIPFILTER = 18, MAXMIPLEVEL = 20, MAXANISOTROPY = 21, ADDRESSW = 25, RESULTARG = 28,
                          SRGBTEXTURE = 29;
} // namespace d3dtss

inline constexpr uint32_t D3D_VERTEX_SAMPLER_FIRST = 257; // D3DDMAPSAMPLER + 1
