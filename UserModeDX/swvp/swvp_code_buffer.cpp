#include "UserModeDX/swvp/swvp_code_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "UserModeDX/base/alloc_services.h"

namespace {

uint32_t Position(const SWVP_CODE_BUFFER* b) {
    return static_cast<uint32_t>(b->cursor - b->start);
}

void StoreDword(uint8_t* at, uint32_t value) {
    std::memcpy(at, &value, 4);
}

uint32_t RoundUpStep(uint32_t bytes) {
    uint64_t r = (static_cast<uint64_t>(bytes) + SWVP_CODE_GROWTH_STEP - 1) / SWVP_CODE_GROWTH_STEP;
    r *= SWVP_CODE_GROWTH_STEP;
    return r > 0x7FFFF000u ? 0x7FFFF000u : static_cast<uint32_t>(r);
}

void FreeLabels(SWVP_CODE_BUFFER* b) {
    for (SWVP_LABEL_NODE* n = b->labels; n;) {
        SWVP_LABEL_NODE* next = n->next;
        DrvFree(n);
        n = next;
    }
    b->labels = nullptr;
    b->lastLabel = nullptr;
    b->lastLabelIndex = 0;
    b->labelIdBound = 0;
}

void FreeFixups(SWVP_CODE_BUFFER* b) {
    for (SWVP_FIXUP_NODE* n = b->fixups; n;) {
        SWVP_FIXUP_NODE* next = n->next;
        DrvFree(n);
        n = next;
    }
    b->fixups = nullptr;
    b->lastFixup = nullptr;
    b->lastFixupIndex = 0;
    b->fixupFieldBound = 0;
}

// Refreshes the cursor cache after nodes were removed.
void RecacheFixups(SWVP_CODE_BUFFER* b) {
    b->lastFixup = nullptr;
    b->lastFixupIndex = 0;
    for (SWVP_FIXUP_NODE* n = b->fixups; n; n = n->next) {
        b->lastFixup = n;
        ++b->lastFixupIndex;
    }
}

void RecacheLabels(SWVP_CODE_BUFFER* b) {
    b->lastLabel = nullptr;
    b->lastLabelIndex = 0;
    for (SWVP_LABEL_NODE* n = b->labels; n; n = n->next) {
        b->lastLabel = n;
        ++b->lastLabelIndex;
    }
}

void RemoveFixupAt(SWVP_CODE_BUFFER* b, uint32_t field) {
    if (field >= b->fixupFieldBound)
        return; // every listed field lies below: code emitted in order searches nothing
    bool removed = false;
    for (SWVP_FIXUP_NODE** link = &b->fixups; *link;) {
        if ((*link)->field == field) {
            SWVP_FIXUP_NODE* dead = *link;
            *link = dead->next;
            DrvFree(dead);
            removed = true;
        } else {
            link = &(*link)->next;
        }
    }
    if (removed)
        RecacheFixups(b);
}

void AddFixup(SWVP_CODE_BUFFER* b, uint32_t field, uintptr_t target, uint32_t relative, uint32_t type, uint32_t start) {
    RemoveFixupAt(b, field);
    auto* node = static_cast<SWVP_FIXUP_NODE*>(DrvAlloc(sizeof(SWVP_FIXUP_NODE)));
    if (!node) {
        // Without its fix-up the jump could never be resolved: treat it like a failed growth.
        b->overflow = 1;
        b->cursor = b->start;
        return;
    }
    *node = SWVP_FIXUP_NODE{field, target, relative, type, start, 0, nullptr};
    if (field >= b->fixupFieldBound)
        b->fixupFieldBound = uint64_t{field} + 1;
    if (b->lastFixup)
        b->lastFixup->next = node;
    else
        b->fixups = node;
    b->lastFixup = node;
    ++b->lastFixupIndex;
}

SWVP_LABEL_NODE* FindLabel(SWVP_CODE_BUFFER* b, uint32_t id) {
    for (SWVP_LABEL_NODE* n = b->labels; n; n = n->next)
        if (n->id == id)
            return n;
    return nullptr;
}

// Mode and displacement bytes of a memory operand on `base`.
struct MemForm {
    uint8_t mode;
    uint8_t dispBytes;
};

MemForm ChooseMemForm(uint8_t base, int32_t displacement) {
    // Mode 00 with base 101 would mean an absolute address, so [EBP] takes an explicit zero disp8.
    if (displacement == 0 && (base & 7) != SWVP_EBP)
        return {0, 0};
    if (displacement >= -128 && displacement <= 127)
        return {1, 1};
    return {2, 4};
}

void EmitPrefix(SWVP_CODE_BUFFER* b, uint32_t prefix) {
    if (prefix == SWVP_PREFIX_660F) {
        SwvpEmitByte(b, 0x66);
        SwvpEmitByte(b, 0x0F);
    } else if (prefix == SWVP_PREFIX_0F) {
        SwvpEmitByte(b, 0x0F);
    }
}

void EmitDisplacement(SWVP_CODE_BUFFER* b, MemForm form, int32_t displacement) {
    if (form.dispBytes == 1)
        SwvpEmitByte(b, static_cast<uint8_t>(static_cast<int8_t>(displacement)));
    else if (form.dispBytes == 4)
        SwvpEmitDwordUnchecked(b, static_cast<uint32_t>(displacement));
}

// ModRM (and SIB for an ESP base) plus displacement of [base + displacement].
void EmitMemOperand(SWVP_CODE_BUFFER* b, uint8_t reg, uint8_t base, int32_t displacement) {
    MemForm form = ChooseMemForm(base, displacement);
    SwvpEmitByte(b, SwvpMakeModRm(form.mode, reg, base));
    if ((base & 7) == SWVP_ESP)
        SwvpEmitByte(b, SwvpMakeModRm(0, SWVP_NO_INDEX, SWVP_ESP)); // rm 100 always needs a SIB byte
    EmitDisplacement(b, form, displacement);
}

// Fix-ups and labels at or beyond `from` after bytes were inserted or removed.
void ShiftPositions(SWVP_CODE_BUFFER* b, uint32_t from, uint32_t to) {
    const uint32_t count = to - from;
    bool removed = false;
    for (SWVP_FIXUP_NODE** link = &b->fixups; *link;) {
        SWVP_FIXUP_NODE* f = *link;
        if (f->field >= from && f->field < to) {
            *link = f->next;
            DrvFree(f);
            removed = true;
            continue;
        }
        if (f->field >= to) {
            f->field -= count;
            if (f->start >= to)
                f->start -= count;
        }
        link = &f->next;
    }
    if (removed)
        RecacheFixups(b);
    for (SWVP_LABEL_NODE* l = b->labels; l; l = l->next) {
        if (l->position >= to)
            l->position -= count;
        else if (l->position > from)
            l->position = from;
    }
    uint32_t* framePositions[] = {&b->frame.immediate, &b->frame.reserveBegin, &b->frame.reserveEnd,
                                  &b->frame.releaseBegin, &b->frame.releaseEnd};
    for (uint32_t* p : framePositions) {
        if (*p == SWVP_NO_POSITION)
            continue;
        if (*p >= to)
            *p -= count;
        else if (*p >= from)
            *p = SWVP_NO_POSITION; // the recorded instruction was removed
    }
}

void ClearFrame(SWVP_FRAME_RECORD* frame, uint32_t baseRegister, int32_t displacement) {
    *frame = SWVP_FRAME_RECORD{0,
                               SWVP_NO_POSITION,
                               SWVP_NO_POSITION,
                               SWVP_NO_POSITION,
                               SWVP_NO_POSITION,
                               SWVP_NO_POSITION,
                               baseRegister,
                               displacement};
}

void EmitReserve(SWVP_CODE_BUFFER* b) {
    SwvpEnsureRoom32(b);
    b->frame.reserveBegin = Position(b);
    SwvpEmitByte(b, 0x81);
    SwvpEmitByte(b, SwvpMakeModRm(3, 5, SWVP_ESP)); // SUB ESP, imm32
    b->frame.immediate = Position(b);
    SwvpEmitDwordUnchecked(b, 0);
    b->frame.reserveEnd = Position(b);
}

bool ReserveRecorded(const SWVP_CODE_BUFFER* b) {
    return b->frame.reserveBegin != SWVP_NO_POSITION && b->frame.reserveEnd != SWVP_NO_POSITION &&
           b->frame.immediate != SWVP_NO_POSITION && b->frame.reserveEnd <= Position(b);
}

} // namespace

SWVP_CODE_BUFFER::SWVP_CODE_BUFFER() {
    ClearFrame(&frame, SWVP_EBP, 0);
    capacity = SWVP_CODE_INITIAL_CAPACITY;
    start = static_cast<uint8_t*>(DrvAlloc(SWVP_CODE_INITIAL_CAPACITY));
    if (!start) {
        start = fallback;
        overflow = 1;
    }
    cursor = start;
}

SWVP_CODE_BUFFER::~SWVP_CODE_BUFFER() {
    if (start != fallback)
        DrvFree(start);
    start = cursor = nullptr;
    FreeFixups(this);
    FreeLabels(this);
}

uint32_t SwvpCodeSize(const SWVP_CODE_BUFFER* buffer) {
    return Position(buffer);
}

const uint8_t* SwvpCodePointer(const SWVP_CODE_BUFFER* buffer) {
    return buffer->finalised ? buffer->start : nullptr;
}

void SwvpGrowCode(SWVP_CODE_BUFFER* buffer, uint32_t extra) {
    const uint32_t used = Position(buffer);
    const uint64_t wanted = static_cast<uint64_t>(buffer->capacity) + RoundUpStep(extra);
    uint8_t* block = nullptr;
    if (wanted <= 0x7FFFF000u)
        block = static_cast<uint8_t*>(DrvAlloc(static_cast<uint32_t>(wanted)));
    if (!block) {
        buffer->overflow = 1;
        buffer->cursor = buffer->start;
        return;
    }
    std::memcpy(block, buffer->start, used);
    if (buffer->start != buffer->fallback)
        DrvFree(buffer->start);
    buffer->start = block;
    buffer->cursor = block + used;
    buffer->capacity = static_cast<uint32_t>(wanted);
}

void SwvpEnsureRoom32(SWVP_CODE_BUFFER* buffer) {
    if (buffer->capacity - Position(buffer) < 32)
        SwvpGrowCode(buffer, SWVP_CODE_GROWTH_STEP);
}

void SwvpEnsureRoom(SWVP_CODE_BUFFER* buffer, uint32_t bytes) {
    if (buffer->capacity - Position(buffer) < bytes)
        SwvpGrowCode(buffer, bytes);
}

void SwvpResetOverflow(SWVP_CODE_BUFFER* buffer) {
    if (buffer->overflow) {
        buffer->overflow = 0;
        buffer->cursor = buffer->start;
    }
}

uint32_t SwvpIsOverflowed(const SWVP_CODE_BUFFER* buffer) {
    return buffer->overflow;
}

// ---- labels and fix-ups

uint32_t SwvpNewLabel(SWVP_CODE_BUFFER* buffer) {
    return ++buffer->labelCounter;
}

void SwvpPlaceLabel(SWVP_CODE_BUFFER* buffer, uint32_t id) {
    bool removed = false;
    // A label placed again replaces its node; an id above every listed one has none to replace.
    for (SWVP_LABEL_NODE** link = id < buffer->labelIdBound ? &buffer->labels : nullptr; link && *link;) {
        if ((*link)->id == id) {
            SWVP_LABEL_NODE* dead = *link;
            *link = dead->next;
            DrvFree(dead);
            removed = true;
        } else {
            link = &(*link)->next;
        }
    }
    if (removed)
        RecacheLabels(buffer);
    auto* node = static_cast<SWVP_LABEL_NODE*>(DrvAlloc(sizeof(SWVP_LABEL_NODE)));
    if (!node) {
        buffer->overflow = 1;
        buffer->cursor = buffer->start;
        return;
    }
    *node = SWVP_LABEL_NODE{id, Position(buffer), nullptr};
    if (id >= buffer->labelIdBound)
        buffer->labelIdBound = uint64_t{id} + 1;
    if (buffer->lastLabel)
        buffer->lastLabel->next = node;
    else
        buffer->labels = node;
    buffer->lastLabel = node;
    ++buffer->lastLabelIndex;
}

void SwvpEmitJmpLabel(SWVP_CODE_BUFFER* buffer, uint8_t opcode, uint32_t label) {
    SwvpEnsureRoom32(buffer);
    const uint32_t at = Position(buffer);
    AddFixup(buffer, at + 1, label, 1, SWVP_JUMP_UNCONDITIONAL, at);
    SwvpEmitByte(buffer, opcode);
    SwvpEmitDwordUnchecked(buffer, 0);
}

void SwvpEmitJccLabel(SWVP_CODE_BUFFER* buffer, uint16_t opcode16, uint32_t label) {
    SwvpEnsureRoom32(buffer);
    const uint32_t at = Position(buffer);
    AddFixup(buffer, at + 2, label, 1, SWVP_JUMP_CONDITIONAL, at);
    SwvpEmitByte(buffer, static_cast<uint8_t>(opcode16 >> 8));
    SwvpEmitByte(buffer, static_cast<uint8_t>(opcode16));
    SwvpEmitDwordUnchecked(buffer, 0);
}

void SwvpEmitCallLabel(SWVP_CODE_BUFFER* buffer, uint32_t label) {
    SwvpEnsureRoom32(buffer);
    const uint32_t at = Position(buffer);
    AddFixup(buffer, at + 1, label, 1, SWVP_JUMP_CALL, at);
    SwvpEmitByte(buffer, 0xE8);
    SwvpEmitDwordUnchecked(buffer, 0);
}

void SwvpEmitCallAbs(SWVP_CODE_BUFFER* buffer, const void* function) {
    SwvpEnsureRoom32(buffer);
    const uint32_t at = Position(buffer);
    AddFixup(buffer, at + 1, reinterpret_cast<uintptr_t>(function), 0, SWVP_JUMP_CALL, at);
    SwvpEmitByte(buffer, 0xB8); // MOV EAX, imm32
    SwvpEmitDwordUnchecked(buffer, 0);
    SwvpEmitByte(buffer, 0xFF); // CALL EAX
    SwvpEmitByte(buffer, 0xD0);
}

namespace {

// The placed labels' positions by id, read while jumps are measured and patched: a flat table when it could be
// had (label ids are handed out in sequence), else a walk of the list. Reading positions from the table, not
// the nodes, keeps finalisation from chasing list nodes spread over the heap once per jump and pass.
struct LABEL_POSITIONS {
    SWVP_CODE_BUFFER* buffer;
    uint32_t* byId; // SWVP_NO_POSITION where no label is placed; null without the table
    uint32_t ids;
};

bool FindLabelPosition(const LABEL_POSITIONS& labels, uintptr_t id, uint32_t* position) {
    if (labels.byId) {
        if (id >= labels.ids || labels.byId[id] == SWVP_NO_POSITION)
            return false;
        *position = labels.byId[id];
        return true;
    }
    const SWVP_LABEL_NODE* label = FindLabel(labels.buffer, static_cast<uint32_t>(id));
    if (!label)
        return false;
    *position = label->position;
    return true;
}

// Writes a fix-up's field: the value of an absolute one, the displacement to its label of a relative one (the
// 8-bit form once shortened). False when the label is not placed.
bool PatchFixup(SWVP_CODE_BUFFER* b, const SWVP_FIXUP_NODE* f, const LABEL_POSITIONS& labels) {
    if (!f->relative) {
        StoreDword(b->start + f->field, static_cast<uint32_t>(f->target));
        return true;
    }
    uint32_t label = 0;
    if (!FindLabelPosition(labels, f->target, &label))
        return false;
    const int64_t distance = static_cast<int64_t>(label) - static_cast<int64_t>(f->field);
    if (f->shortened)
        b->start[f->field] = static_cast<uint8_t>(static_cast<int8_t>(distance - 1));
    else
        StoreDword(b->start + f->field, static_cast<uint32_t>(static_cast<int32_t>(distance - 4)));
    return true;
}

// Short forms of 0F 8x: 0F 80..86 and 0F 88..8F; JA (0F 87) keeps its long form.
bool ShortConditional(uint8_t second, uint8_t* shortOpcode) {
    if (second < 0x80 || second > 0x8F || second == 0x87)
        return false;
    *shortOpcode = static_cast<uint8_t>(second - 0x10);
    return true;
}

// A jump that may take its 8-bit form. Positions are those before any byte is removed; the short form
// removes [start + 2, start + 2 + saved).
struct SHORTENING_CANDIDATE {
    SWVP_FIXUP_NODE* fixup;
    uint32_t start;
    uint32_t field; // of the long form
    uint32_t label; // position of the target
    uint32_t saved; // 4 for a conditional jump, 3 for an unconditional one
    // Candidates whose removed range ends at or before the label, and before the field: the jumps whose
    // shortening moves each of them.
    uint32_t labelIndex;
    uint32_t fieldIndex;
    uint8_t shortOpcode;
    uint8_t chosen;
};

// The removed ranges in position order: ends[i] is the end of range i, removedBefore[i] the bytes of the ranges
// before it (removedBefore[count] is the total).
struct REMOVED_RANGES {
    uint32_t* begins;
    uint32_t* ends;
    uint32_t* removedBefore;
    uint32_t count;
};

// Number of ranges that end at or before `position`.
uint32_t RangesEndingBy(const REMOVED_RANGES& r, uint32_t position) {
    uint32_t low = 0, high = r.count;
    while (low < high) {
        uint32_t mid = low + (high - low) / 2;
        if (r.ends[mid] <= position)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

// RangesEndingBy over positions that mostly rise (fix-ups and labels in list order): steps on from the last
// answer, and searches again when a position goes back.
struct RANGE_WALK {
    const REMOVED_RANGES* ranges;
    uint32_t index;
    uint32_t last;
};

uint32_t WalkRangesEndingBy(RANGE_WALK* w, uint32_t position) {
    if (position < w->last) {
        // A short step back is walked, a long one searched.
        uint32_t steps = 0;
        while (w->index > 0 && w->ranges->ends[w->index - 1] > position && ++steps <= 8)
            --w->index;
        if (steps > 8)
            w->index = RangesEndingBy(*w->ranges, position);
    } else
        while (w->index < w->ranges->count && w->ranges->ends[w->index] <= position)
            ++w->index;
    w->last = position;
    return w->index;
}

// Fills the ranges from the chosen candidates (which are in start order).
void CollectRanges(const SHORTENING_CANDIDATE* candidates, uint32_t count, REMOVED_RANGES* r) {
    r->count = 0;
    r->removedBefore[0] = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const SHORTENING_CANDIDATE& c = candidates[i];
        if (!c.chosen)
            continue;
        r->begins[r->count] = c.start + 2;
        r->ends[r->count] = c.start + 2 + c.saved;
        r->removedBefore[r->count + 1] = r->removedBefore[r->count] + c.saved;
        ++r->count;
    }
}

// A position once the ranges are gone, as deleting them one by one moves it: a position inside a range (not at
// its first byte) lands on the range's first byte. k is RangesEndingBy of the position.
uint32_t MovedPosition(const REMOVED_RANGES& r, uint32_t k, uint32_t position) {
    if (k < r.count && r.begins[k] < position)
        return r.begins[k] - r.removedBefore[k];
    return position - r.removedBefore[k];
}

// True when `position` lies in [begin, end) of a range; k is RangesEndingBy of the position.
bool InsideRange(const REMOVED_RANGES& r, uint32_t k, uint32_t position) {
    return k < r.count && r.begins[k] <= position;
}

// The bytes each chosen jump removes, kept while jumps are chosen one by one: removal[i] is candidate i's saved
// bytes once chosen, else 0 (candidates in start order).
struct RUNNING_REMOVALS {
    uint8_t* removal;
    uint32_t count;
};

// The most candidates whose removed ranges may lie between a jump's field and its label for the jump to fit its
// short form, whatever is chosen. Those candidates' instructions are disjoint, each 2 + saved bytes from its
// start of which at most its saved bytes go, and the first starts at most 5 bytes before the nearer end (its
// range ends past it): with k of them at least 2k - 5 bytes stay between field and label, a displacement past
// the short form's reach once k exceeds 66.
constexpr uint32_t kMostCandidatesInReach = 66;

// A jump fits its short form when its displacement, measured from the long form's field as the jump stands,
// reaches -128..127. The bytes removed between field and label are summed from the candidates between them, a
// few at the most for a jump that may fit (a sum kept in a tree cost log n scattered steps per jump).
bool FitsShortForm(const RUNNING_REMOVALS& r, const SHORTENING_CANDIDATE& c) {
    const bool forward = c.labelIndex >= c.fieldIndex;
    const uint32_t low = forward ? c.fieldIndex : c.labelIndex, high = forward ? c.labelIndex : c.fieldIndex;
    if (high - low > kMostCandidatesInReach)
        return false;
    uint32_t between = 0;
    for (uint32_t i = low; i < high; ++i)
        between += r.removal[i];
    const int64_t removed = forward ? -static_cast<int64_t>(between) : static_cast<int64_t>(between);
    const int64_t distance = static_cast<int64_t>(c.label) - static_cast<int64_t>(c.field) + removed;
    return distance - 1 >= -128 && distance - 1 <= 127;
}

// Removes the ranges from the code and moves every position behind them back, as SwvpDeleteBytes would for each
// range: a fix-up whose field was removed goes, a frame position whose instruction was removed is cleared. The
// labels move first; then one walk of the fix-ups marks the chosen jumps short (`chosen`, in list order, when
// `inList`; else they were marked before), moves each fix-up and patches its field. Returns 0 when a relative
// fix-up's label is not placed (its field stays unpatched), else 1.
uint32_t RemoveRangesAndPatch(SWVP_CODE_BUFFER* b, const REMOVED_RANGES& r, const SHORTENING_CANDIDATE* chosen,
                              uint32_t chosenCount, bool inList, const LABEL_POSITIONS& labels) {
    const uint32_t size = Position(b);
    uint32_t to = r.begins[0];
    for (uint32_t i = 0; i < r.count; ++i) {
        const uint32_t next = i + 1 < r.count ? r.begins[i + 1] : size;
        std::memmove(b->start + to, b->start + r.ends[i], next - r.ends[i]);
        to += next - r.ends[i];
    }
    b->cursor -= r.removedBefore[r.count];

    RANGE_WALK walk{&r, 0, 0};
    for (SWVP_LABEL_NODE* l = b->labels; l; l = l->next) {
        l->position = MovedPosition(r, WalkRangesEndingBy(&walk, l->position), l->position);
        if (labels.byId && l->id < labels.ids)
            labels.byId[l->id] = l->position;
    }

    uint32_t result = 1;
    bool removed = false;
    uint32_t next = 0; // the next candidate in list order
    walk = RANGE_WALK{&r, 0, 0};
    for (SWVP_FIXUP_NODE** link = &b->fixups; *link;) {
        SWVP_FIXUP_NODE* f = *link;
        if (inList && next < chosenCount && chosen[next].fixup == f) {
            if (chosen[next].chosen) {
                // The conditional's field moves back onto its second byte.
                f->shortened = 1;
                if (f->type == SWVP_JUMP_CONDITIONAL)
                    f->field -= 1;
            }
            ++next;
        }
        // The start moves with the ranges that end at or before both it and the field.
        const uint32_t kStart = WalkRangesEndingBy(&walk, f->start < f->field ? f->start : f->field);
        const uint32_t kField = WalkRangesEndingBy(&walk, f->field);
        if (InsideRange(r, kField, f->field)) {
            *link = f->next;
            DrvFree(f);
            removed = true;
            continue;
        }
        f->start -= r.removedBefore[kStart];
        f->field -= r.removedBefore[kField];
        if (!PatchFixup(b, f, labels))
            result = 0;
        link = &f->next;
    }
    if (removed)
        RecacheFixups(b);
    uint32_t* framePositions[] = {&b->frame.immediate, &b->frame.reserveBegin, &b->frame.reserveEnd,
                                  &b->frame.releaseBegin, &b->frame.releaseEnd};
    for (uint32_t* p : framePositions) {
        if (*p == SWVP_NO_POSITION)
            continue;
        const uint32_t k = RangesEndingBy(r, *p);
        *p = InsideRange(r, k, *p) ? SWVP_NO_POSITION : *p - r.removedBefore[k];
    }
    return result;
}

// Rewrites every jump that fits to its short form and, when any did, patches every fix-up on the way (the
// result in *patched: 0 when a label is missing, else 1) and returns true. False when no jump changed: the
// fields are then still to be patched. Without working memory the jumps keep their long forms, which are
// correct too.
bool ShortenJumpsAndPatch(SWVP_CODE_BUFFER* b, const LABEL_POSITIONS& labels, uint32_t* patched) {
    // The list's length is kept with its last node: room for every fix-up, no walk to count them.
    const uint32_t count = b->lastFixupIndex;
    if (count == 0)
        return false;
    const uint64_t bytes =
        static_cast<uint64_t>(count) * (sizeof(SHORTENING_CANDIDATE) + 5 * sizeof(uint32_t)) + 2 * sizeof(uint32_t);
    if (bytes > 0x7FFFFFFFu)
        return false;
    void* memory = DrvAlloc(static_cast<uint32_t>(bytes));
    if (!memory)
        return false;
    auto* candidates = static_cast<SHORTENING_CANDIDATE*>(memory);
    auto* words = reinterpret_cast<uint32_t*>(candidates + count);
    REMOVED_RANGES ranges{words, words + count, words + 2 * count, 0};
    uint32_t* ends = words + 3 * count + 1;
    RUNNING_REMOVALS running{reinterpret_cast<uint8_t*>(ends + count), 0}; // count + 1 words: room for count bytes

    // The candidates: relative jumps with a placed label and a short form.
    uint32_t n = 0;
    bool inOrder = true;
    for (SWVP_FIXUP_NODE* f = b->fixups; f && n < count; f = f->next) {
        if (!f->relative || f->shortened || (f->type != SWVP_JUMP_CONDITIONAL && f->type != SWVP_JUMP_UNCONDITIONAL))
            continue;
        uint32_t label = 0;
        if (!FindLabelPosition(labels, f->target, &label))
            continue;
        uint8_t shortOpcode = 0xEB;
        if (f->type == SWVP_JUMP_CONDITIONAL && !ShortConditional(b->start[f->start + 1], &shortOpcode))
            continue;
        const uint32_t saved = f->type == SWVP_JUMP_CONDITIONAL ? 4 : 3;
        if (n && candidates[n - 1].start > f->start)
            inOrder = false;
        candidates[n++] = SHORTENING_CANDIDATE{f, f->start, f->field, label, saved, 0, 0, shortOpcode, 0};
    }
    if (!inOrder)
        std::sort(candidates, candidates + n,
                  [](const SHORTENING_CANDIDATE& x, const SHORTENING_CANDIDATE& y) { return x.start < y.start; });
    // Jumps that would overlap an earlier jump, or run past the code, are not well-formed instructions: they keep
    // their long form.
    uint32_t kept = 0;
    const uint32_t size = Position(b);
    for (uint32_t i = 0; i < n; ++i) {
        const SHORTENING_CANDIDATE& c = candidates[i];
        const uint64_t end = static_cast<uint64_t>(c.start) + 2 + c.saved;
        if (end > size || (kept && c.start < ends[kept - 1]))
            continue;
        ends[kept] = static_cast<uint32_t>(end);
        candidates[kept++] = c;
    }
    n = kept;
    running.count = n;
    std::memset(running.removal, 0, n);
    // Which candidates' ranges lie before each label and field does not change while jumps are chosen.
    // The fields rise with the starts, so their walk only steps on (a search per field cost log n mispredicted
    // branches each, the term that made shortening grow faster than the code); the labels walk on their own.
    const REMOVED_RANGES all{nullptr, ends, nullptr, n};
    RANGE_WALK labelWalk{&all, 0, 0}, fieldWalk{&all, 0, 0};
    for (uint32_t i = 0; i < n; ++i) {
        candidates[i].labelIndex = WalkRangesEndingBy(&labelWalk, candidates[i].label);
        candidates[i].fieldIndex = WalkRangesEndingBy(&fieldWalk, candidates[i].field);
    }

    // Passes over the jumps still long until one takes none, each jump counted as soon as it is taken. The
    // passes run from the last jump back and then forward in turn: a forward jump is measured after the jumps
    // behind it have shrunk, and a backward jump after the jumps before it.
    bool backward = true;
    for (bool taken = true; taken; backward = !backward) {
        taken = false;
        for (uint32_t k = 0; k < n; ++k) {
            const uint32_t i = backward ? n - 1 - k : k;
            SHORTENING_CANDIDATE& c = candidates[i];
            if (!c.chosen && FitsShortForm(running, c)) {
                c.chosen = 1;
                running.removal[i] = static_cast<uint8_t>(c.saved);
                taken = true;
            }
        }
    }
    CollectRanges(candidates, n, &ranges);
    const bool changed = ranges.count != 0;
    if (changed) {
        // The short forms keep the first byte (conditional: the new opcode; unconditional: EB) and the first
        // displacement byte. Candidates in list order are marked short during the walk that moves the fix-ups;
        // others here, through their pointers.
        for (uint32_t i = 0; i < n; ++i) {
            SHORTENING_CANDIDATE& c = candidates[i];
            if (!c.chosen)
                continue;
            b->start[c.start] = c.shortOpcode;
            if (!inOrder) {
                c.fixup->shortened = 1;
                if (c.fixup->type == SWVP_JUMP_CONDITIONAL)
                    c.fixup->field -= 1;
            }
        }
        *patched = RemoveRangesAndPatch(b, ranges, candidates, n, inOrder, labels);
    }
    DrvFree(memory);
    return changed;
}

} // namespace

// Shortening works out the whole set of short jumps before it moves a byte. A jump that fits its short form
// keeps fitting when other jumps shrink (removed bytes only bring a label nearer), so repeating a pass that
// takes every jump that fits, until a pass takes none, reaches the same set as shortening one jump at a time
// and measuring again after each. Each pass costs a few steps per jump; the code then moves once and
// every position moves once.
uint32_t SwvpFinalizeCode(SWVP_CODE_BUFFER* buffer, uint32_t options) {
    // Bytes beyond a rewound cursor no longer match the positions of labels and fix-ups.
    if (buffer->overflow)
        return 0;
    // Label ids are handed out in sequence, so a table indexed by id finds a target's position without a list
    // walk; shortening keeps it in step with the nodes as positions move.
    const uint32_t ids = buffer->labelCounter + 1;
    auto* byId = ids < 0x10000000u ? static_cast<uint32_t*>(DrvAlloc(ids * sizeof(uint32_t))) : nullptr;
    if (byId) {
        for (uint32_t i = 0; i < ids; ++i)
            byId[i] = SWVP_NO_POSITION;
        for (const SWVP_LABEL_NODE* l = buffer->labels; l; l = l->next)
            if (l->id < ids)
                byId[l->id] = l->position;
    }
    const LABEL_POSITIONS labels{buffer, byId, ids};

    uint32_t result = 1;
    if (!(options & SWVP_OPTION_SHORTEN_JUMPS) || !ShortenJumpsAndPatch(buffer, labels, &result)) {
        for (const SWVP_FIXUP_NODE* f = buffer->fixups; f; f = f->next)
            if (!PatchFixup(buffer, f, labels))
                result = 0;
    }
    DrvFree(byId);
    if (result)
        buffer->finalised = 1;
    return result;
}

void SwvpReleaseFixups(SWVP_CODE_BUFFER* buffer) {
    FreeFixups(buffer);
    FreeLabels(buffer);
}

void SwvpDeleteBytes(SWVP_CODE_BUFFER* buffer, uint32_t from, uint32_t to) {
    const uint32_t size = Position(buffer);
    if (from >= to || to > size)
        return;
    ShiftPositions(buffer, from, to);
    std::memmove(buffer->start + from, buffer->start + to, size - to);
    buffer->cursor -= (to - from);
}

// ---- frames

void SwvpBeginAlignedFrame(SWVP_CODE_BUFFER* buffer, int32_t displacement, uint8_t baseRegister) {
    ClearFrame(&buffer->frame, baseRegister, displacement);
    SwvpEnsureRoom32(buffer);
    if (baseRegister == SWVP_EBP) {
        SwvpEmitByte(buffer, 0x8B); // MOV EBP, ESP
        SwvpEmitByte(buffer, 0xEC);
    } else {
        SwvpEmitByte(buffer, 0x89); // MOV [base + displacement], ESP
        EmitMemOperand(buffer, SWVP_ESP, baseRegister, displacement);
    }
    SwvpEmitByte(buffer, 0x81); // AND ESP, 0xFFFFFFE0
    SwvpEmitByte(buffer, SwvpMakeModRm(3, 4, SWVP_ESP));
    SwvpEmitDwordUnchecked(buffer, 0xFFFFFFE0u);
    EmitReserve(buffer);
}

void SwvpEndAlignedFrame(SWVP_CODE_BUFFER* buffer) {
    SwvpEnsureRoom32(buffer);
    const uint8_t base = static_cast<uint8_t>(buffer->frame.baseRegister);
    if (base == SWVP_EBP) {
        SwvpEmitByte(buffer, 0x8B); // MOV ESP, EBP
        SwvpEmitByte(buffer, 0xE5);
    } else {
        SwvpEmitByte(buffer, 0x8B); // MOV ESP, [base + displacement]
        EmitMemOperand(buffer, SWVP_ESP, base, buffer->frame.displacement);
    }
    if (!ReserveRecorded(buffer))
        return;
    if (buffer->frame.size != 0)
        StoreDword(buffer->start + buffer->frame.immediate, buffer->frame.size + 16);
    else
        SwvpDeleteBytes(buffer, buffer->frame.reserveBegin, buffer->frame.reserveEnd);
}

void SwvpBeginFrame(SWVP_CODE_BUFFER* buffer) {
    ClearFrame(&buffer->frame, buffer->frame.baseRegister, buffer->frame.displacement);
    EmitReserve(buffer);
}

void SwvpEndFrame(SWVP_CODE_BUFFER* buffer) {
    SwvpEnsureRoom32(buffer);
    const uint32_t amount = buffer->frame.size + 28;
    buffer->frame.releaseBegin = Position(buffer);
    SwvpEmitByte(buffer, 0x81); // ADD ESP, imm32
    SwvpEmitByte(buffer, SwvpMakeModRm(3, 0, SWVP_ESP));
    SwvpEmitDwordUnchecked(buffer, amount);
    buffer->frame.releaseEnd = Position(buffer);
    if (!ReserveRecorded(buffer))
        return;
    if (buffer->frame.size != 0) {
        StoreDword(buffer->start + buffer->frame.immediate, amount);
        return;
    }
    SwvpDeleteBytes(buffer, buffer->frame.releaseBegin, buffer->frame.releaseEnd);
    SwvpDeleteBytes(buffer, buffer->frame.reserveBegin, buffer->frame.reserveEnd);
}

void SwvpSetFrameSize(SWVP_CODE_BUFFER* buffer, uint32_t bytes) {
    buffer->frame.size = bytes;
}

// ---- single instructions

void SwvpEmitByte(SWVP_CODE_BUFFER* buffer, uint8_t value) {
    // Callers make room first; a byte that still does not fit is dropped and the buffer marked.
    if (Position(buffer) >= buffer->capacity) {
        buffer->overflow = 1;
        buffer->cursor = buffer->start;
        return;
    }
    *buffer->cursor++ = value;
}

void SwvpEmitByteChecked(SWVP_CODE_BUFFER* buffer, uint8_t value) {
    SwvpEnsureRoom32(buffer);
    SwvpEmitByte(buffer, value);
}

void SwvpEmitWordUnchecked(SWVP_CODE_BUFFER* buffer, uint16_t value) {
    SwvpEmitByte(buffer, static_cast<uint8_t>(value));
    SwvpEmitByte(buffer, static_cast<uint8_t>(value >> 8));
}

void SwvpEmitWord(SWVP_CODE_BUFFER* buffer, uint16_t value) {
    SwvpEnsureRoom32(buffer);
    SwvpEmitWordUnchecked(buffer, value);
}

void SwvpEmitDwordUnchecked(SWVP_CODE_BUFFER* buffer, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        SwvpEmitByte(buffer, static_cast<uint8_t>(value >> (8 * i)));
}

void SwvpEmitDword(SWVP_CODE_BUFFER* buffer, uint32_t value) {
    SwvpEnsureRoom32(buffer);
    SwvpEmitDwordUnchecked(buffer, value);
}

void SwvpEmitPointer(SWVP_CODE_BUFFER* buffer, const void* pointer) {
    SwvpEmitDword(buffer, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer)));
}

void SwvpEmitBytes(SWVP_CODE_BUFFER* buffer, const uint8_t* bytes, uint32_t length) {
    if (buffer->capacity - Position(buffer) < length)
        SwvpGrowCode(buffer, length);
    if (buffer->overflow || buffer->capacity - Position(buffer) < length) {
        buffer->overflow = 1;
        buffer->cursor = buffer->start;
        return;
    }
    std::memcpy(buffer->cursor, bytes, length);
    buffer->cursor += length;
}

void SwvpEmitPush(SWVP_CODE_BUFFER* buffer, uint8_t reg) {
    SwvpEmitByteChecked(buffer, static_cast<uint8_t>(0x50 + (reg & 7)));
}

void SwvpEmitPop(SWVP_CODE_BUFFER* buffer, uint8_t reg) {
    SwvpEmitByteChecked(buffer, static_cast<uint8_t>(0x58 + (reg & 7)));
}

void SwvpEmitMovImm32(SWVP_CODE_BUFFER* buffer, uint8_t reg, uint32_t value) {
    SwvpEnsureRoom32(buffer);
    SwvpEmitByte(buffer, static_cast<uint8_t>(0xB8 + (reg & 7)));
    SwvpEmitDwordUnchecked(buffer, value);
}

void SwvpEmitRegReg(SWVP_CODE_BUFFER* buffer, uint32_t prefix, uint8_t op, uint8_t reg, uint8_t rm) {
    SwvpEnsureRoom32(buffer);
    EmitPrefix(buffer, prefix);
    SwvpEmitByte(buffer, op);
    SwvpEmitByte(buffer, SwvpMakeModRm(3, reg, rm));
}

void SwvpEmitRegReg660F(SWVP_CODE_BUFFER* buffer, uint8_t op, uint8_t reg, uint8_t rm) {
    SwvpEmitRegReg(buffer, SWVP_PREFIX_660F, op, reg, rm);
}

void SwvpEmitRegRegImm8(SWVP_CODE_BUFFER* buffer, uint32_t prefix, uint8_t op, uint8_t reg, uint8_t rm, uint8_t imm) {
    SwvpEmitRegReg(buffer, prefix, op, reg, rm);
    SwvpEmitByte(buffer, imm);
}

void SwvpEmitModRmMem(SWVP_CODE_BUFFER* buffer, uint32_t prefix, uint8_t op, uint8_t reg, uint8_t base,
                      int32_t displacement) {
    SwvpEnsureRoom32(buffer);
    EmitPrefix(buffer, prefix);
    SwvpEmitByte(buffer, op);
    EmitMemOperand(buffer, reg, base, displacement);
}

void SwvpEmitModRmMemImm8(SWVP_CODE_BUFFER* buffer, uint8_t op, uint8_t reg, uint8_t base, int32_t displacement,
                          uint8_t imm) {
    SwvpEmitModRmMem(buffer, SWVP_PREFIX_0F, op, reg, base, displacement);
    SwvpEmitByte(buffer, imm);
}

void SwvpEmitModRmSib(SWVP_CODE_BUFFER* buffer, uint32_t prefix, uint8_t op, uint8_t reg, uint8_t base, uint8_t index,
                      int32_t displacement) {
    SwvpEnsureRoom32(buffer);
    EmitPrefix(buffer, prefix);
    SwvpEmitByte(buffer, op);
    MemForm form = ChooseMemForm(base, displacement);
    SwvpEmitByte(buffer, SwvpMakeModRm(form.mode, reg, 4));
    SwvpEmitByte(buffer, SwvpMakeModRm(0, index, base));
    EmitDisplacement(buffer, form, displacement);
}

void SwvpEmitAbs(SWVP_CODE_BUFFER* buffer, uint8_t op, uint8_t reg, uint32_t address, uint32_t withImm8, uint8_t imm) {
    SwvpEnsureRoom32(buffer);
    SwvpEmitByte(buffer, 0x0F);
    SwvpEmitByte(buffer, op);
    SwvpEmitByte(buffer, SwvpMakeModRm(0, reg, 5));
    SwvpEmitDwordUnchecked(buffer, address);
    if (withImm8)
        SwvpEmitByte(buffer, imm);
}

void SwvpEmitAbs660F(SWVP_CODE_BUFFER* buffer, uint8_t op, uint8_t reg, uint32_t address) {
    SwvpEnsureRoom32(buffer);
    SwvpEmitByte(buffer, 0x66);
    SwvpEmitByte(buffer, 0x0F);
    SwvpEmitByte(buffer, op);
    SwvpEmitByte(buffer, SwvpMakeModRm(0, reg, 5));
    SwvpEmitDwordUnchecked(buffer, address);
}

void SwvpEmitAbsNoEscape(SWVP_CODE_BUFFER* buffer, uint8_t op, uint8_t reg, uint32_t address) {
    SwvpEnsureRoom32(buffer);
    SwvpEmitByte(buffer, op);
    SwvpEmitByte(buffer, SwvpMakeModRm(0, reg, 5));
    SwvpEmitDwordUnchecked(buffer, address);
}

void SwvpEmitOpModRmDisp32(SWVP_CODE_BUFFER* buffer, uint8_t op, uint32_t mode, uint8_t reg, uint8_t rm,
                           int32_t displacement) {
    SwvpEnsureRoom32(buffer);
    SwvpEmitByte(buffer, op);
    SwvpEmitByte(buffer, SwvpMakeModRm(mode, reg, rm));
    if (mode != 3 && displacement != 0)
        SwvpEmitDwordUnchecked(buffer, static_cast<uint32_t>(displacement));
}

void SwvpEmitOpByte(SWVP_CODE_BUFFER* buffer, uint8_t op, uint8_t imm) {
    SwvpEnsureRoom32(buffer);
    SwvpEmitByte(buffer, op);
    SwvpEmitByte(buffer, imm);
}

void SwvpEmitOpImm32(SWVP_CODE_BUFFER* buffer, uint8_t op, uint32_t imm) {
    SwvpEnsureRoom32(buffer);
    SwvpEmitByte(buffer, op);
    SwvpEmitDwordUnchecked(buffer, imm);
}

void SwvpEmitOp16Imm32(SWVP_CODE_BUFFER* buffer, uint16_t op16, uint32_t imm) {
    SwvpEnsureRoom32(buffer);
    SwvpEmitByte(buffer, static_cast<uint8_t>(op16 >> 8));
    SwvpEmitByte(buffer, static_cast<uint8_t>(op16));
    SwvpEmitDwordUnchecked(buffer, imm);
}

void SwvpEmitOpModRmImm32(SWVP_CODE_BUFFER* buffer, uint8_t op, uint8_t modrm, uint32_t imm) {
    SwvpEnsureRoom32(buffer);
    SwvpEmitByte(buffer, op);
    SwvpEmitByte(buffer, modrm);
    SwvpEmitDwordUnchecked(buffer, imm);
}

void SwvpEmitOpModRmImm8(SWVP_CODE_BUFFER* buffer, uint32_t prefix, uint8_t op, uint8_t modrm, uint8_t imm) {
    SwvpEnsureRoom32(buffer);
    EmitPrefix(buffer, prefix);
    SwvpEmitByte(buffer, op);
    SwvpEmitByte(buffer, modrm);
    SwvpEmitByte(buffer, imm);
}
