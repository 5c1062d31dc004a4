// Reordering of a new vertex program variant's final instructions: the dependency graph of the program (data
// edges from the writer of a temporary component to its readers, ordering edges for rewritten temporaries,
// outputs and the address register) and a list schedule that keeps the reader of a temporary away from the
// instruction that wrote it.
#include <cstring>

#include "UserModeDX/base/heap_services.h"
#include "UserModeDX/base/helpers_services.h"
#include "UserModeDX/engine/vs_program.h"
#include "UserModeDX/shader/shader_services.h"

namespace {

// ---- fields of the two instruction words
constexpr uint32_t Bits(uint32_t w, uint32_t shift, uint32_t width) {
    return (w >> shift) & ((1u << width) - 1);
}
constexpr uint32_t kKindTemp = 1, kKindConst = 2;
constexpr uint32_t kFirstOutput = 1u << 8;     // the destination is an output register
constexpr uint32_t kFirstHalves = 1u << 9;     // the output is tracked by halves
constexpr uint32_t kFirstHalfBit = 10;         // added to twice the register for the slot pair
constexpr uint32_t kFirstAddressed = 1u << 14; // the constant source is addressed through the address register
constexpr uint32_t kAddressModeX = 4;          // bits 12-14: the address register's x component
constexpr uint32_t kAddressLoadDirect = 0x9;   // second word bits 0 and 3 of an address-register load

uint32_t Opcode(const uint32_t* w) {
    return Bits(w[1], 27, 5);
}
uint32_t DestRegister(const uint32_t* w) {
    return Bits(w[0], 0, 4);
}
uint32_t WriteMask(const uint32_t* w) {
    return Bits(w[0], 4, 4);
}

struct Source {
    uint32_t reg;
    uint32_t kind;
    uint32_t components; // bit c: component c read
};

uint32_t SwizzleComponents(uint32_t swizzle) {
    uint32_t m = 0;
    for (uint32_t k = 0; k < 4; ++k)
        m |= 1u << Bits(swizzle, 2 * k, 2);
    return m;
}

Source Source0(const uint32_t* w) {
    return {Bits(w[1], 21, 4), Bits(w[1], 25, 2), SwizzleComponents(Bits(w[1], 12, 8))};
}
Source Source1(const uint32_t* w) {
    const uint32_t swizzle = Bits(w[0], 29, 3) | Bits(w[1], 0, 5) << 3;
    return {Bits(w[1], 6, 4), Bits(w[1], 10, 2), SwizzleComponents(swizzle)};
}
Source Source2(const uint32_t* w) {
    const uint32_t mode = Bits(w[0], 19, 3);
    uint32_t components = 0;
    if (mode == 0)
        components = 0xF;
    else if (mode >= 4)
        components = 1u << (mode - 4);
    return {Bits(w[0], 23, 4), Bits(w[0], 27, 2), components};
}

// Which sources an opcode reads: 3, 2 or 1 (from source 2 down to source 0), 0 none; -1 address load, -2 flow.
int SourceCount(uint32_t op) {
    switch (op) {
        case 2:
        case 16:
        case 17:
        case 18:
        case 19:
        case 20:
        case 21:
        case 22:
        case 23:
        case 28:
            return 3;
        case 0:
        case 1:
        case 4:
        case 5:
        case 6:
        case 7:
        case 8:
        case 9:
        case 15:
        case 27:
            return 2;
        case 3:
        case 10:
        case 11:
        case 12:
        case 13:
        case 14:
            return 1;
        case VS_OP_ADDRESS_LOAD:
            return -1;
        case VS_OP_FLOW_A:
        case VS_OP_FLOW_B:
            return -2;
        default:
            return 0;
    }
}

bool TestBit(const uint32_t* set, uint32_t j) {
    return (set[j / 32] >> (j % 32) & 1) != 0;
}
void ReorderSetBit(uint32_t* set, uint32_t j) {
    set[j / 32] |= 1u << (j % 32);
}

// Every node of a set gets an ordering edge to node.
void OrderAfterSet(VS_SCHED_NODE* nodes, uint32_t node, const uint32_t* set) {
    for (uint32_t w = 0; w < VS_REORDER_SET_WORDS; ++w) {
        uint32_t bits = set[w];
        while (bits != 0) {
            const auto b = static_cast<uint32_t>(__builtin_ctz(bits));
            bits &= bits - 1;
            AddVsDependencyFrom(nodes, node, 32 * w + b, VS_EDGE_ORDER);
        }
    }
}

// One source by its kind; false gives up the reordering.
bool RecordSource(const Source& s, const uint32_t* w, VS_TEMP_TRACK (*temps)[4], VS_ADDRESS_TRACK* address,
                  VS_SCHED_NODE* nodes, uint32_t n) {
    if (s.kind == kKindTemp) {
        RecordVsTempRead(s.reg, s.components, temps, nodes, n);
        return true;
    }
    if (s.kind == kKindConst && (w[0] & kFirstAddressed) != 0 && address->writer != VS_REORDER_NONE) {
        if (Bits(w[0], 12, 3) != kAddressModeX)
            return false;
        AddVsDependencyFrom(nodes, n, address->writer, VS_EDGE_ORDER);
        ReorderSetBit(address->readers, n);
    }
    return true;
}

// The destination's ordering edges (not for an address-register load).
void RecordDestination(const uint32_t* w, VS_TEMP_TRACK (*temps)[4], uint16_t* outputs, VS_SCHED_NODE* nodes,
                       uint32_t n) {
    const uint32_t mask = WriteMask(w);
    const uint32_t r = DestRegister(w);
    if ((w[0] & kFirstOutput) != 0) {
        const uint32_t s = (r * 2 + Bits(w[0], kFirstHalfBit, 1)) * 2;
        auto write = [&](uint32_t slot) {
            if (outputs[slot] != VS_REORDER_NONE)
                AddVsDependencyFrom(nodes, n, outputs[slot], VS_EDGE_ORDER);
            outputs[slot] = static_cast<uint16_t>(n);
        };
        if ((w[0] & kFirstHalves) != 0) {
            if ((mask & 0x3) != 0)
                write(s);
            if ((mask & 0xC) != 0)
                write(s + 1);
        } else {
            for (uint32_t c = 0; c < 4; ++c)
                if ((mask >> c & 1) != 0)
                    write(s + c);
        }
        return;
    }
    for (uint32_t c = 0; c < 4; ++c) {
        if ((mask >> c & 1) == 0)
            continue;
        VS_TEMP_TRACK& t = temps[r][c];
        if (t.writer != VS_REORDER_NONE)
            AddVsDependencyFrom(nodes, n, t.writer, VS_EDGE_ORDER);
        OrderAfterSet(nodes, n, t.readers);
    }
}

// The one node with pending 0 a round takes, and its list predecessor; null when there is none.
VS_SCHED_NODE* TakeCandidate(VS_SCHED_NODE* head, const VS_SCHED_NODE* last, VS_SCHED_NODE** prevOut) {
    VS_SCHED_NODE* first = nullptr;
    VS_SCHED_NODE* firstPrev = nullptr;
    VS_SCHED_NODE* prev = nullptr;
    for (VS_SCHED_NODE* c = head; c != nullptr; prev = c, c = c->next) {
        if (c->pending != 0)
            continue;
        if (first == nullptr) {
            first = c;
            firstPrev = prev;
        }
        bool dataSuccessorOfLast = false;
        if (last != nullptr) {
            for (uint32_t j = 0; j < last->successorCount; ++j)
                if (last->successors[j] == c->index) {
                    dataSuccessorOfLast = TestBit(last->dataBits, j);
                    break;
                }
        }
        if (c->readsNoTemp != 0 || last == nullptr || !dataSuccessorOfLast) {
            *prevOut = prev;
            return c;
        }
    }
    *prevOut = firstPrev;
    return first;
}

} // namespace

void InitVsTempTracking(VS_TEMP_TRACK (*table)[4], uint32_t registers) {
    for (uint32_t r = 0; r < registers; ++r)
        for (uint32_t c = 0; c < 4; ++c) {
            table[r][c].writer = VS_REORDER_NONE;
            std::memset(table[r][c].readers, 0, sizeof(table[r][c].readers));
        }
}

void AddVsDependencyFrom(VS_SCHED_NODE* nodes, uint32_t node, uint32_t producer, uint32_t kind) {
    if (node == producer)
        return;
    VS_SCHED_NODE& p = nodes[producer];
    uint32_t j = 0;
    while (j < p.successorCount && p.successors[j] != node)
        ++j;
    if (j == p.successorCount) {
        if (p.successorCount > VS_REORDER_MAX_INSTRUCTIONS)
            return; // never reached: a node has fewer successors than the program has instructions
        p.successors[p.successorCount++] = static_cast<uint16_t>(node);
        ++nodes[node].pending;
    }
    ReorderSetBit(kind == VS_EDGE_DATA ? p.dataBits : p.orderingBits, j);
}

void RecordVsTempRead(uint32_t r, uint32_t mask, VS_TEMP_TRACK (*temps)[4], VS_SCHED_NODE* nodes, uint32_t node) {
    for (uint32_t c = 0; c < 4; ++c) {
        if ((mask >> c & 1) == 0)
            continue;
        VS_TEMP_TRACK& t = temps[r % VS_REORDER_TEMPS][c];
        if (t.writer != VS_REORDER_NONE)
            AddVsDependencyFrom(nodes, node, t.writer, VS_EDGE_DATA);
        ReorderSetBit(t.readers, node);
    }
    nodes[node].readsNoTemp = 0;
}

uint32_t BuildVsDependencyGraph(const uint32_t* code, uint32_t count, VS_TEMP_TRACK (*temps)[4], uint16_t* outputs,
                                VS_ADDRESS_TRACK* address, VS_SCHED_NODE* nodes, VS_SCHED_NODE** head) {
    *head = nullptr;
    VS_SCHED_NODE* tail = nullptr;
    for (uint32_t n = 0; n < count; ++n) {
        const uint32_t* w = code + 2 * n;
        // 1. The node.
        VS_SCHED_NODE& node = nodes[n];
        node = VS_SCHED_NODE{};
        node.words[0] = w[0];
        node.words[1] = w[1];
        node.index = static_cast<uint16_t>(n);
        node.readsNoTemp = 1;
        const uint32_t op = Opcode(w);
        const int sources = SourceCount(op);
        if (sources == -2)
            return 0; // flow control
        // 2. The destination.
        if (op != VS_OP_ADDRESS_LOAD)
            RecordDestination(w, temps, outputs, nodes, n);
        // 3. The sources, from source 2 down.
        if (sources == -1) {
            if ((w[1] & kAddressLoadDirect) == 0 && !RecordSource(Source0(w), w, temps, address, nodes, n))
                return 0;
            // The readers of the previous value go first; so does the previous load, or a reader after this
            // load could be placed after a load that came before it.
            OrderAfterSet(nodes, n, address->readers);
            if (address->writer != VS_REORDER_NONE)
                AddVsDependencyFrom(nodes, n, address->writer, VS_EDGE_ORDER);
            std::memset(address->readers, 0, sizeof(address->readers));
            address->writer = static_cast<uint16_t>(n);
        } else {
            if (sources >= 3 && !RecordSource(Source2(w), w, temps, address, nodes, n))
                return 0;
            if (sources >= 2 && !RecordSource(Source1(w), w, temps, address, nodes, n))
                return 0;
            if (sources >= 1 && !RecordSource(Source0(w), w, temps, address, nodes, n))
                return 0;
        }
        // 4. A temporary destination: this node is its writer now (after its own reads).
        if (op != VS_OP_ADDRESS_LOAD && (w[0] & kFirstOutput) == 0) {
            const uint32_t r = DestRegister(w);
            for (uint32_t c = 0; c < 4; ++c) {
                if ((WriteMask(w) >> c & 1) == 0)
                    continue;
                temps[r][c].writer = static_cast<uint16_t>(n);
                std::memset(temps[r][c].readers, 0, sizeof(temps[r][c].readers));
            }
        }
        // 5. Nodes that read no temporary are candidates from the start.
        if (node.readsNoTemp != 0) {
            node.listed = 1;
            if (tail != nullptr)
                tail->next = &node;
            else
                *head = &node;
            tail = &node;
        }
    }
    return 1;
}

void PlaceVsInstruction(uint32_t* out, VS_SCHED_NODE* node, VS_SCHED_NODE* listPrev, VS_SCHED_NODE* nodes,
                        VS_SCHED_NODE** head) {
    out[0] = node->words[0];
    out[1] = node->words[1];
    // Unlink; the successors enter where the node stood, the last one in front.
    VS_SCHED_NODE* after = node->next;
    if (listPrev != nullptr)
        listPrev->next = after;
    else
        *head = after;
    node->next = nullptr;
    for (uint32_t j = 0; j < node->successorCount; ++j) {
        VS_SCHED_NODE& s = nodes[node->successors[j]];
        if (s.pending != 0)
            --s.pending;
        if (s.listed != 0)
            continue;
        s.listed = 1;
        if (listPrev != nullptr) {
            s.next = listPrev->next;
            listPrev->next = &s;
        } else {
            s.next = *head;
            *head = &s;
        }
    }
}

uint32_t ReorderVertexProgram(CONTEXT_3D*, VS_VARIANT* variant) {
    if (variant == nullptr || variant->Code == nullptr)
        return 0;
    const uint32_t count = variant->InstructionCount;
    // 1. Short programs stay as they are; longer ones than the engine holds are never touched.
    if (count < 3)
        return 1;
    if (count > VS_REORDER_MAX_INSTRUCTIONS)
        return 0;
    // 2. The nodes and the graph.
    auto* nodes = static_cast<VS_SCHED_NODE*>(
        PrivateHeapAlloc(0, static_cast<uint32_t>(count * sizeof(VS_SCHED_NODE)), TAG_ENGINE_3D));
    if (nodes == nullptr)
        return 0;
    VS_TEMP_TRACK temps[VS_REORDER_TEMPS][4];
    InitVsTempTracking(temps, VS_REORDER_TEMPS);
    uint16_t outputs[VS_REORDER_OUTPUT_TABLE];
    for (uint16_t& o : outputs)
        o = VS_REORDER_NONE;
    VS_ADDRESS_TRACK address{};
    address.writer = VS_REORDER_NONE;
    VS_SCHED_NODE* head = nullptr;
    if (BuildVsDependencyGraph(variant->Code, count, temps, outputs, &address, nodes, &head) == 0) {
        PrivateHeapFree(nodes);
        return 0;
    }
    // 3. Schedule into a copy; only a schedule that placed every instruction is written back.
    uint32_t scheduled[2 * VS_REORDER_MAX_INSTRUCTIONS];
    uint32_t placed = 0;
    const VS_SCHED_NODE* last = nullptr;
    while (head != nullptr) {
        VS_SCHED_NODE* prev = nullptr;
        VS_SCHED_NODE* take = TakeCandidate(head, last, &prev);
        if (take == nullptr)
            break; // nothing can be placed
        PlaceVsInstruction(scheduled + 2 * placed, take, prev, nodes, &head);
        ++placed;
        last = take;
    }
    const bool complete = placed == count;
    if (complete)
        std::memcpy(variant->Code, scheduled, 2 * count * sizeof(uint32_t));
    PrivateHeapFree(nodes);
    return complete ? 1 : 0;
}
