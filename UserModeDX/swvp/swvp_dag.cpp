// The passes over a block's expression DAG: root collection, known constants, non-negativity, algebraic
// simplification and link removal. A simplified node is never deleted: it becomes a link to the node whose
// value it equals, or another operation in place; link removal then redirects its uses and destinations.
#include <new>

#include "UserModeDX/base/alloc_services.h"
#include "UserModeDX/swvp/swvp_compiler.h"
#include "UserModeDX/swvp/swvp_ir.h"

namespace {

// Works over one block's expression nodes in sequence. SwvpCollectRoots finds the nodes whose
// values outlive the block; SwvpOptimizeBlock then links known loads to constants, flags
// non-negative values, simplifies each root's tree from the operands up and takes the links out.
// The passes share fe->Nodes, fe->Roots and each node's PassMark. A walk skips nodes already
// holding its own mark, so a shared node is handled once and marks need no reset between passes.
// The marks' numeric order matters: SwvpPruneSlotSets takes kMarkReached and higher values as
// reached.
constexpr uint32_t kMarkNew = 0, kMarkNonNegative = 1, kMarkDeciding = 2, kMarkReached = 3, kMarkSimplified = 4,
                   kMarkUnlinked = 5;

// An explicit walk stack of fixed size, freed on every way out; a walk that needs more entries refuses the
// program instead of leaving part of the tree unwalked.
struct WalkStack {
    struct Entry {
        SWVP_EXPR_NODE* Node;
        // The stage the node is at: 0 on first visit, higher when its walk comes back to it after
        // operands. Walks that need no second visit push 0 throughout.
        uint32_t Marker;
    };
    Entry* Entries;
    uint32_t Depth = 0;
    WalkStack() : Entries(static_cast<Entry*>(SwvpAllocChecked(SWVP_WALK_STACK_ENTRIES * sizeof(Entry)))) {}
    ~WalkStack() { DrvFree(Entries); }
    WalkStack(const WalkStack&) = delete;
    WalkStack& operator=(const WalkStack&) = delete;
    void Push(SWVP_EXPR_NODE* n, uint32_t marker) {
        // Depth is the index of the next free entry, so the check must come before the write. Null
        // operands and repeated nodes take entries too, because the walks filter them only after
        // popping.
        if (Depth == SWVP_WALK_STACK_ENTRIES)
            SwvpRefuse("expression too deep for the walk stack");
        Entries[Depth++] = Entry{n, marker};
    }
    bool Pop(Entry* e) {
        if (Depth == 0)
            return false;
        *e = Entries[--Depth];
        return true;
    }
};

SWVP_EXPR_NODE* L(SWVP_EXPR_NODE* n) {
    return SwvpFollowLinks(n);
}

bool IsVector(SWVP_EXPR_NODE* n, uint32_t vec) {
    n = L(n);
    return n && n->Operation == SWVP_OP_LOADABS && n->Immediate == SwvpVectorLocation(vec);
}

// 1 when n is xor(sign mask, x), 2 when xor(x, sign mask); x in *inner.
uint32_t IsNeg(SWVP_EXPR_NODE* n, SWVP_EXPR_NODE** inner) {
    n = L(n);
    if (!n || n->Operation != SWVP_OP_XOR)
        return 0;
    if (IsVector(n->First, SWVP_VEC_SIGN)) {
        *inner = L(n->Second);
        return 1;
    }
    if (IsVector(n->Second, SWVP_VEC_SIGN)) {
        *inner = L(n->First);
        return 2;
    }
    return 0;
}

// Takes the node already bound to the vector's location before making a leaf, so rewrites that
// need the same constant share one node where a binding exists.
SWVP_EXPR_NODE* VectorLeaf(SWVP_FRONTEND* fe, uint32_t vec, uint32_t hash) {
    const uint32_t loc = SwvpVectorLocation(vec);
    SWVP_EXPR_NODE* n = SwvpFindBinding(fe, loc, SWVP_LOC_VECTOR);
    return n ? n : SwvpNewLeaf(fe, loc, SWVP_LOC_VECTOR, hash);
}

// Replaces the operation and operands of n, keeping the use counts.
void Rewrite(SWVP_EXPR_NODE* n, uint32_t op, SWVP_EXPR_NODE* a, SWVP_EXPR_NODE* b) {
    // Old operands are read raw, not through links, because the use was counted on the node n
    // points at directly. The caller's a and b are already evaluated, so they may come from n's
    // own operands.
    SWVP_EXPR_NODE* oldA = n->First;
    SWVP_EXPR_NODE* oldB = n->Second;
    if (oldA && oldA->UseCount)
        --oldA->UseCount;
    // An operand used on both sides counts as one use, so mul(x, x) gives back one use here and
    // takes one below, matching SwvpNewOpNode.
    if (oldB && oldB != oldA && oldB->UseCount)
        --oldB->UseCount;
    n->Operation = op;
    n->First = a;
    n->Second = b;
    if (a)
        ++a->UseCount;
    if (b && b != a)
        ++b->UseCount;
}

// A link holds its target in First and has no Second. Its destinations and root flag stay on n
// until Dissolve moves them, so between the two passes readers must go through L().
void LinkTo(SWVP_EXPR_NODE* n, SWVP_EXPR_NODE* v) {
    Rewrite(n, SWVP_OP_LINK, v, nullptr);
}

// The inner node of a rewrite: an equal node, or a new one that the walk leaves alone.
SWVP_EXPR_NODE* Inner(SWVP_FRONTEND* fe, uint32_t op, SWVP_EXPR_NODE* a, SWVP_EXPR_NODE* b, uint32_t hash) {
    if (SWVP_EXPR_NODE* found = SwvpFindEqualNode(fe, op, a, b))
        return found;
    SWVP_EXPR_NODE* n = SwvpNewOpNode(fe, op, a, b, hash);
    n->PassMark = kMarkSimplified;
    return n;
}

// n becomes xor(op(a, b), sign mask).
void NegatedOf(SWVP_FRONTEND* fe, SWVP_EXPR_NODE* n, uint32_t op, SWVP_EXPR_NODE* a, SWVP_EXPR_NODE* b) {
    // The inner node and the sign leaf are obtained before n is rewritten, while n still holds its
    // old operands. For a unary op such as sin, b is null.
    SWVP_EXPR_NODE* inner = Inner(fe, op, a, b, n->Hash);
    Rewrite(n, SWVP_OP_XOR, inner, VectorLeaf(fe, SWVP_VEC_SIGN, n->Hash));
}

// The accepted comparisons yield all ones or all zeros per lane, which is what lets rule 8 use the
// result as a bit mask.
bool IsCompareMask(SWVP_EXPR_NODE* m) {
    m = L(m);
    return m && (m->Operation == SWVP_OP_CMPGT || m->Operation == SWVP_OP_CMPLT || m->Operation == SWVP_OP_CMPGE ||
                 m->Operation == SWVP_OP_CMPNE);
}

// and(one, M) or and(M, one) with M a comparison: M, else null.
SWVP_EXPR_NODE* MaskedOne(SWVP_EXPR_NODE* n) {
    n = L(n);
    if (!n || n->Operation != SWVP_OP_AND)
        return nullptr;
    if (IsVector(n->First, SWVP_VEC_ONE) && IsCompareMask(n->Second))
        return L(n->Second);
    if (IsVector(n->Second, SWVP_VEC_ONE) && IsCompareMask(n->First))
        return L(n->First);
    return nullptr;
}

void NegationRules(SWVP_FRONTEND* fe, SWVP_EXPR_NODE* n) {
    SWVP_EXPR_NODE* x = nullptr;
    SWVP_EXPR_NODE* y = nullptr;
    SWVP_EXPR_NODE* A = L(n->First);
    SWVP_EXPR_NODE* B = L(n->Second);
    if (n->Operation == SWVP_OP_ADD) {
        // (-x) + B becomes B - x, (-x) + (-y) becomes -(x + y), and A + (-y) becomes A - y. Both
        // tests run without short-circuit so that x and y are set whenever their flags are.
        const bool na = IsNeg(A, &x), nb = IsNeg(B, &y);
        if (na && !nb)
            Rewrite(n, SWVP_OP_SUB, B, x);
        else if (na && nb)
            NegatedOf(fe, n, SWVP_OP_ADD, x, y);
        else if (nb)
            Rewrite(n, SWVP_OP_SUB, A, y);
        // Operands are read again because an add may now be a subtraction, which the next block
        // folds further: (-(-z)) + B first becomes B - (-z), then B + z.
        A = L(n->First);
        B = L(n->Second);
    }
    if (n->Operation == SWVP_OP_SUB) {
        // (-x) - B becomes -(x + B), (-x) - (-y) becomes y - x, and A - (-y) becomes A + y. A sum
        // turned into an xor above does not enter here.
        const bool na = IsNeg(A, &x), nb = IsNeg(B, &y);
        if (na && !nb)
            NegatedOf(fe, n, SWVP_OP_ADD, x, B);
        else if (na && nb)
            Rewrite(n, SWVP_OP_SUB, y, x);
        else if (nb)
            Rewrite(n, SWVP_OP_ADD, A, y);
        A = L(n->First);
        B = L(n->Second);
    }
    switch (n->Operation) {
        case SWVP_OP_MUL: {
            const bool na = IsNeg(A, &x), nb = IsNeg(B, &y);
            if (!na && nb)
                NegatedOf(fe, n, SWVP_OP_MUL, A, y);
            else if (na && !nb)
                NegatedOf(fe, n, SWVP_OP_MUL, x, B);
            else if (na && nb)
                Rewrite(n, SWVP_OP_MUL, x, y);
            break;
        }
        case SWVP_OP_MAX:
        case SWVP_OP_MIN:
            // Negation reverses order, so max(-x, -y) is -min(x, y): for x = 2 and y = 5, max(-2,
            // -5) = -2 = -min(2, 5). Both operands must be negated for the swap to hold.
            if (IsNeg(A, &x) && IsNeg(B, &y))
                NegatedOf(fe, n, n->Operation == SWVP_OP_MAX ? SWVP_OP_MIN : SWVP_OP_MAX, x, y);
            break;
        case SWVP_OP_COS:
            if (IsNeg(A, &x))
                Rewrite(n, SWVP_OP_COS, x, nullptr);
            break;
        case SWVP_OP_SIN:
            if (IsNeg(A, &x))
                NegatedOf(fe, n, SWVP_OP_SIN, x, nullptr);
            break;
        case SWVP_OP_AND:
            // Masking with the magnitude vector clears the sign bit, so a negation beneath it has
            // no effect and |-x| becomes |x|. The mask may be on either side.
            if (IsVector(B, SWVP_VEC_MAGNITUDE) && IsNeg(A, &x))
                Rewrite(n, SWVP_OP_AND, x, B);
            else if (IsVector(A, SWVP_VEC_MAGNITUDE) && IsNeg(B, &y))
                Rewrite(n, SWVP_OP_AND, A, y);
            break;
        default:
            break;
    }
    // Double negation last.
    SWVP_EXPR_NODE* inner = nullptr;
    if (IsNeg(n, &inner) && IsNeg(inner, &y))
        LinkTo(n, y);
}

void ApplyRules(SWVP_FRONTEND* fe, SWVP_EXPR_NODE* n) {
    const uint32_t options = SwvpCompilerOptions;
    // These read n afresh at every call, so each rule sees what the earlier ones left. Once a rule
    // turns n into a link, op() no longer matches the operations the later rules look for.
    auto A = [n] { return L(n->First); };
    auto B = [n] { return L(n->Second); };
    auto op = [n] { return n->Operation; };
    // 1. |A| of a non-negative A.
    if (op() == SWVP_OP_AND && IsVector(B(), SWVP_VEC_MAGNITUDE) && A() && A()->NonNegative)
        LinkTo(n, A());
    // 2, 3. Comparisons of a value with itself.
    if ((options & SWVP_OPT_SELF_TRUE) && (op() == SWVP_OP_CMPGE || op() == SWVP_OP_CMPLE || op() == SWVP_OP_CMPEQ) &&
        A() == B())
        LinkTo(n, VectorLeaf(fe, SWVP_VEC_ALL_ONES, n->Hash));
    if ((options & SWVP_OPT_SELF_FALSE) && (op() == SWVP_OP_CMPGT || op() == SWVP_OP_CMPLT || op() == SWVP_OP_CMPNE) &&
        A() == B())
        LinkTo(n, VectorLeaf(fe, SWVP_VEC_ZERO, n->Hash));
    // 4. Idempotent operations.
    if ((options & SWVP_OPT_IDEMPOTENT) &&
        (op() == SWVP_OP_MAX || op() == SWVP_OP_MIN || op() == SWVP_OP_AND || op() == SWVP_OP_OR) && A() == B())
        LinkTo(n, A());
    // 5. A zero operand.
    if (options & SWVP_OPT_ZERO) {
        if (IsVector(n->Second, SWVP_VEC_ZERO) && n->Second) {
            if (op() == SWVP_OP_MUL || op() == SWVP_OP_AND)
                LinkTo(n, B());
            else if (op() == SWVP_OP_ADD || op() == SWVP_OP_SUB || op() == SWVP_OP_XOR || op() == SWVP_OP_OR)
                LinkTo(n, A());
        }
        // Zero on the left folds for the commutative operations only: 0 - x is -x, not x, so SUB
        // is absent here although x - 0 is folded above. The Second test keeps unary operations
        // out.
        if (op() != SWVP_OP_LINK && IsVector(n->First, SWVP_VEC_ZERO) && n->Second) {
            if (op() == SWVP_OP_ADD || op() == SWVP_OP_XOR || op() == SWVP_OP_OR)
                LinkTo(n, B());
            else if (op() == SWVP_OP_MUL || op() == SWVP_OP_AND)
                LinkTo(n, A());
        }
    }
    // 6. and with all ones.
    if ((options & SWVP_OPT_ALL_ONES) && op() == SWVP_OP_AND) {
        if (IsVector(n->Second, SWVP_VEC_ALL_ONES))
            LinkTo(n, A());
        else if (IsVector(n->First, SWVP_VEC_ALL_ONES))
            LinkTo(n, B());
    }
    // 7. mul by one.
    if ((options & SWVP_OPT_ONE) && op() == SWVP_OP_MUL) {
        if (IsVector(n->Second, SWVP_VEC_ONE))
            LinkTo(n, A());
        else if (IsVector(n->First, SWVP_VEC_ONE))
            LinkTo(n, B());
    }
    // 8. mul by a masked one is and with the mask.
    if ((options & SWVP_OPT_MASKED_ONE) && op() == SWVP_OP_MUL) {
        // A masked one is 1.0 where the comparison holds and 0.0 elsewhere. Multiplying x by it
        // gives x or 0, which is the same as x & M with M all ones or all zeros, so the product
        // needs just the mask.
        if (SWVP_EXPR_NODE* m = MaskedOne(n->Second))
            Rewrite(n, SWVP_OP_AND, A(), m);
        else if (SWVP_EXPR_NODE* m2 = MaskedOne(n->First))
            Rewrite(n, SWVP_OP_AND, m2, B());
    }
    // 9. Negation folding.
    if (options & SWVP_OPT_NEGATION)
        NegationRules(fe, n);
    // 10. An address index read from the float constant file.
    if ((options & SWVP_OPT_CONST_INDEX) && op() == SWVP_OP_LOADADDR) {
        SWVP_EXPR_NODE* index = A();
        if (index && index->Operation == SWVP_OP_STOREADDR) {
            SWVP_EXPR_NODE* leaf = L(index->First);
            if (leaf && leaf->Operation == SWVP_OP_LOAD) {
                // Only a flag is set; the operation and operands stay. Slots below
                // SWVP_CONTEXT_SLOTS, and locations that map to no slot, leave the flag alone.
                const uint32_t slot = SwvpSlotIndex(fe, leaf->Immediate);
                if (slot != SWVP_NO_SLOT && slot >= SWVP_CONTEXT_SLOTS)
                    n->RelativeConstant = 1;
            }
        }
    }
}

// Moves the destinations and the root place of link `link` to its final target.
void Dissolve(SWVP_FRONTEND* fe, SWVP_EXPR_NODE* link) {
    // L() returns the end of a chain, so a link to another link hands its destinations straight to
    // the node that computes the value. Calling this again on the same link changes nothing, since
    // its destinations and root flag are gone by then.
    SWVP_EXPR_NODE* target = L(link);
    if (!target || target == link)
        return;
    for (auto* c = link->Dests.Head; c; c = c->Next)
        if (!SwvpListContains(&target->Dests, c->Item))
            SwvpListAdd(&target->Dests, c->Item);
    SwvpListClear(&link->Dests);
    // The target inherits the root place because it now produces the value that must survive the
    // block. It may be a root already, hence the membership test before it is added.
    if (link->Root) {
        SwvpListRemove(&fe->Roots, link);
        link->Root = 0;
        if (!SwvpListContains(&fe->Roots, target))
            SwvpListAdd(&fe->Roots, target);
        target->Root = 1;
    }
}

} // namespace

// ---- roots

bool SwvpDecideRoot(SWVP_FRONTEND* fe, SWVP_EXPR_NODE* node) {
    // One live, non-temporary destination is enough. With no block there is no liveness to ask, so
    // a non-temporary destination alone makes the node a root; a node with only temporaries never
    // is one.
    for (auto* c = node->Dests.Head; c; c = c->Next) {
        if (c->Item.Temporary)
            continue;
        if (!fe->Block || fe->Block->IsRegisterLive(c->Item.Location))
            return true;
    }
    return false;
}

uint32_t SwvpCollectRoots(SWVP_FRONTEND* fe) {
    SwvpListClear(&fe->Roots);
    for (auto* c = fe->Nodes.Head; c; c = c->Next) {
        c->Item->PassMark = kMarkNew;
        c->Item->Root = 0;
    }
    WalkStack stack;
    uint32_t reached = 0;
    // Leaves the node at kMarkDeciding even when the answer is no. A later walk that reaches it as
    // an operand then does not decide it again, so no node enters the root list twice.
    auto decide = [fe](SWVP_EXPR_NODE* n) {
        n->PassMark = kMarkDeciding;
        if (SwvpDecideRoot(fe, n)) {
            SwvpListAdd(&fe->Roots, n);
            n->Root = 1;
            return true;
        }
        return false;
    };
    for (auto* c = fe->Nodes.Head; c; c = c->Next) {
        SWVP_EXPR_NODE* n = c->Item;
        if (n->PassMark != kMarkNew)
            continue;
        if (!decide(n))
            continue;
        stack.Push(n, 0);
        WalkStack::Entry e;
        while (stack.Pop(&e)) {
            SWVP_EXPR_NODE* v = e.Node;
            if (!v || v->PassMark == kMarkReached)
                continue;
            // Operands not yet seen by the outer loop are decided here, since an inner node can
            // also be live out of the block. Overwriting the mark with kMarkReached makes the
            // outer loop pass over them.
            if (v->PassMark == kMarkNew)
                decide(v);
            v->PassMark = kMarkReached;
            ++reached;
            stack.Push(v->First, 0); // popped after the second operand
            stack.Push(v->Second, 0);
        }
    }
    return reached;
}

// ---- the optimiser

SWVP_EXPR_NODE* SwvpNewOpNode(SWVP_FRONTEND* fe, uint32_t op, SWVP_EXPR_NODE* a, SWVP_EXPR_NODE* b, uint32_t hash) {
    void* room = SwvpAllocChecked(sizeof(SWVP_EXPR_NODE));
    auto* n = new (room) SWVP_EXPR_NODE();
    n->Operation = op;
    n->Hash = hash;
    n->First = a;
    n->Second = b;
    // Operand use counts are raised only after the node is on the list, so a failed add leaves
    // them as they were.
    try {
        SwvpListAdd(&fe->Nodes, n);
    } catch (...) {
        DrvFree(n); // not yet on the list that frees it
        throw;
    }
    if (a)
        ++a->UseCount;
    if (b && b != a)
        ++b->UseCount;
    return n;
}

void SwvpApplyKnownConstants(SWVP_FRONTEND* fe) {
    struct Known {
        uint32_t Bit;
        SWVP_LIST<uint32_t>* List;
        uint32_t Vector;
    };
    // Zero comes first, and a matched load becomes a link, which the LOAD test then rejects. A
    // location in both lists is therefore treated as zero when both options are on.
    const Known lists[2] = {{SWVP_OPT_KNOWN_ZERO, &fe->KnownZero, SWVP_VEC_ZERO},
                            {SWVP_OPT_KNOWN_ONE, &fe->KnownOne, SWVP_VEC_ONE}};
    for (const Known& k : lists) {
        if (!(SwvpCompilerOptions & k.Bit))
            continue;
        for (auto* c = k.List->Head; c; c = c->Next)
            for (auto* n = fe->Nodes.Head; n; n = n->Next)
                if (n->Item->Operation == SWVP_OP_LOAD && n->Item->Immediate == c->Item)
                    LinkTo(n->Item, VectorLeaf(fe, k.Vector, n->Item->Hash));
    }
}

void SwvpMarkNonNegative(SWVP_FRONTEND* fe, SWVP_EXPR_NODE* root) {
    (void)fe;
    WalkStack stack;
    stack.Push(root, 0);
    WalkStack::Entry e;
    while (stack.Pop(&e)) {
        SWVP_EXPR_NODE* n = e.Node;
        if (!n || n->PassMark == kMarkNonNegative)
            continue;
        // The node goes back under its operands with marker 1, so it is judged only after both
        // have their flags.
        if (e.Marker == 0) {
            stack.Push(n, 1);
            stack.Push(n->Second, 0);
            stack.Push(n->First, 0);
            continue;
        }
        n->PassMark = kMarkNonNegative;
        // Flags are read from the direct operands, not through links, and a link itself gets 0.
        // The result errs towards 0, which merely leaves an absolute value in place in rule 1.
        const bool a = n->First && n->First->NonNegative;
        const bool b = n->Second && n->Second->NonNegative;
        bool result = false;
        switch (n->Operation) {
            case SWVP_OP_ASSIGN:
            case SWVP_OP_RCP:
            case SWVP_OP_RSQ:
            case SWVP_OP_POW:
            case SWVP_OP_FLOOR:
            case SWVP_OP_LITZ:
                result = a;
                break;
            case SWVP_OP_ADD:
            case SWVP_OP_MIN:
                result = a && b;
                break;
            // Only a square is certain, recognised by both operands being the same node; the signs
            // of two different factors are not weighed.
            case SWVP_OP_MUL:
                result = n->First && n->First == n->Second;
                break;
            case SWVP_OP_MAX:
                result = a || b;
                break;
            case SWVP_OP_AND:
                // Both constants have a clear sign bit, so the and clears it whatever the other
                // operand holds. Only the second operand is looked at.
                result = IsVector(n->Second, SWVP_VEC_MAGNITUDE) || IsVector(n->Second, SWVP_VEC_ONE);
                break;
            case SWVP_OP_LOADABS:
                result = IsVector(n, SWVP_VEC_ONE) || IsVector(n, SWVP_VEC_ZERO) || IsVector(n, SWVP_VEC_TINY) ||
                         IsVector(n, SWVP_VEC_HALF) || IsVector(n, SWVP_VEC_THREE) || IsVector(n, SWVP_VEC_CLAMP_HIGH);
                break;
            case SWVP_OP_EXPPX:
            case SWVP_OP_EXP:
                result = true;
                break;
            default:
                break;
        }
        n->NonNegative = result ? 1 : 0;
    }
}

void SwvpMarkNonNegativeAll(SWVP_FRONTEND* fe) {
    for (auto* c = fe->Roots.Head; c; c = c->Next)
        SwvpMarkNonNegative(fe, c->Item);
}

void SwvpSimplifyTree(SWVP_FRONTEND* fe, SWVP_EXPR_NODE* root) {
    WalkStack stack;
    stack.Push(root, 0);
    WalkStack::Entry e;
    while (stack.Pop(&e)) {
        SWVP_EXPR_NODE* n = e.Node;
        if (!n || n->PassMark == kMarkSimplified)
            continue;
        // Marker 0 walks the first operand, marker 1 the second, and the last stage applies the
        // rules. Operands are thus in final form when n is matched: in |max(x, 0)| the max is done
        // first, then rule 1 links the absolute value to it.
        if (e.Marker == 0) {
            stack.Push(n, 1);
            stack.Push(n->First, 0);
        } else if (e.Marker == 1) {
            stack.Push(n, 2);
            if (n->Second != n->First)
                stack.Push(n->Second, 0);
        } else {
            ApplyRules(fe, n);
            n->PassMark = kMarkSimplified;
        }
    }
}

void SwvpRemoveLinks(SWVP_FRONTEND* fe, SWVP_EXPR_NODE* root) {
    WalkStack stack;
    stack.Push(root, 0);
    WalkStack::Entry e;
    while (stack.Pop(&e)) {
        SWVP_EXPR_NODE* n = e.Node;
        if (!n || n->PassMark == kMarkUnlinked)
            continue;
        n->PassMark = kMarkUnlinked;
        // The original operands are kept because n's fields may be redirected below, while the
        // walk must still pass through the links to dissolve chains and reach their targets.
        SWVP_EXPR_NODE* first = n->First;
        SWVP_EXPR_NODE* second = n->Second;
        if (n->Operation == SWVP_OP_LINK)
            Dissolve(fe, n);
        if (first && first->Operation == SWVP_OP_LINK) {
            SWVP_EXPR_NODE* target = L(first);
            Dissolve(fe, first);
            // A link keeps its own operand untouched, since other users not yet visited still
            // follow the chain through it. For add(L1, y) with L1 to L2 to v, the add is pointed
            // at v while L1 still leads to L2.
            if (n->Operation != SWVP_OP_LINK) {
                if (first->UseCount)
                    --first->UseCount;
                ++target->UseCount;
                n->First = target;
            }
        }
        // No link check on n is needed here, because LinkTo leaves a link without a second
        // operand.
        if (second && second->Operation == SWVP_OP_LINK) {
            SWVP_EXPR_NODE* target = L(second);
            Dissolve(fe, second);
            if (second->UseCount)
                --second->UseCount;
            ++target->UseCount;
            n->Second = target;
        }
        stack.Push(second, 0);
        stack.Push(first, 0);
    }
}

void SwvpOptimizeBlock(SWVP_FRONTEND* fe) {
    // Needs the roots from SwvpCollectRoots. Known constants come before the flags so that their
    // leaves can be flagged, and the flags before simplification because rule 1 reads them. With
    // no options set, nodes keep the marks that root collection gave them.
    if (SwvpCompilerOptions == 0)
        return;
    SwvpApplyKnownConstants(fe);
    SwvpMarkNonNegativeAll(fe);
    // Root-list order; the list does not change during simplification.
    for (auto* c = fe->Roots.Head; c; c = c->Next)
        SwvpSimplifyTree(fe, c->Item);
    // Link removal changes the root list: walk a copy.
    SWVP_LIST<SWVP_EXPR_NODE*> copy;
    // The copy owns its list cells, so it is cleared on both ways out. It may still name links
    // that Dissolve has dropped from the roots; walking them is what leads to their targets.
    try {
        for (auto* c = fe->Roots.Head; c; c = c->Next)
            SwvpListAdd(&copy, c->Item);
        for (auto* c = copy.Head; c; c = c->Next)
            SwvpRemoveLinks(fe, c->Item);
    } catch (...) {
        SwvpListClear(&copy);
        throw;
    }
    SwvpListClear(&copy);
}

void SwvpSetKnownConstantLists(SWVP_FRONTEND* fe, const uint32_t* zeroLocations, uint32_t zeroCount,
                               const uint32_t* oneLocations, uint32_t oneCount) {
    if (!fe)
        return;
    SwvpListClear(&fe->KnownZero);
    SwvpListClear(&fe->KnownOne);
    // A null array leaves its list empty whatever the count says, and repeated locations are
    // stored once. Earlier lists are replaced, not extended.
    for (uint32_t i = 0; zeroLocations && i < zeroCount; ++i)
        SwvpListAddUnique(&fe->KnownZero, zeroLocations[i]);
    for (uint32_t i = 0; oneLocations && i < oneCount; ++i)
        SwvpListAddUnique(&fe->KnownOne, oneLocations[i]);
}

void SwvpPruneSlotSets(SWVP_FRONTEND* fe) {
    if (!fe || !fe->Written || !fe->UpwardExposed || !fe->LastWriter || !fe->FirstReader)
        return;
    // Holds after root collection or after the full optimiser, which leaves reached nodes at
    // higher marks. Between the non-negativity pass and simplification the marks are lower, and
    // used slots would be dropped.
    const auto reached = [](const SWVP_EXPR_NODE* n) { return n && n->PassMark >= kMarkReached; };
    for (uint32_t slot = 0; slot < SWVP_CONTEXT_SLOTS; ++slot) {
        // One bit per slot: slot 13 is bit 5 of byte 1, mask 0x20. A slot whose recorded writer or
        // reader is null counts as not reached and loses its bit.
        const uint8_t bit = static_cast<uint8_t>(1u << (slot % 8));
        if ((fe->Written[slot / 8] & bit) && !reached(fe->LastWriter[slot]))
            fe->Written[slot / 8] = static_cast<uint8_t>(fe->Written[slot / 8] & ~bit);
        if ((fe->UpwardExposed[slot / 8] & bit) && !reached(fe->FirstReader[slot]))
            fe->UpwardExposed[slot / 8] = static_cast<uint8_t>(fe->UpwardExposed[slot / 8] & ~bit);
    }
}
