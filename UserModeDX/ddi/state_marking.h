// Dirty marking of render-state ids, the two constant dirty masks of a 3D context, the circular list helpers
// of the device layer, and the loading of a new device's Direct3D default state with every state dirty.
#pragma once

#include <cstdint>

#include "UserModeDX/state/state_services.h"

struct CONTEXT_3D;
struct HAL_CONTEXT;
struct LH_DEVICE;
struct LH_LIST_ENTRY;

// Marks an id dirty in its class's group: the first mark of a slot lists the id (low 16 bits); every mark ORs
// 1 << (low five bits of the sub-index) into the slot's word and sets the any-dirty flag. Constant time, no
// allocation. An id of 210 or more is misuse: reported, nothing marked.
void MarkStateDirty(CONTEXT_3D* context, RENDER_STATE_ID id);
// Sets every bit of both constant dirty masks (vertex-shader constants and fixed-function constants).
void SetAllDirtyBits(CONTEXT_3D* context);
// Bit n (0 to 255) of the fixed-function constant mask; and bits n to n + 3 within the word that holds n.
void MarkFfConstantDirty(CONTEXT_3D* context, uint32_t n);
void MarkFfConstantQuadDirty(CONTEXT_3D* context, uint32_t n);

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
