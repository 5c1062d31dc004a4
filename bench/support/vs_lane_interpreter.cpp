// The four-lane interpreter of decoded vertex programs (vs_lane_interpreter.h).
#include "bench/support/vs_lane_interpreter.h"

#include <cmath>
#include <cstring>

namespace orx_bench {
namespace {

// Token fields of the vertex shader byte code.
constexpr uint32_t kEndToken = 0xFFFF, kCommentToken = 0xFFFE;
constexpr uint32_t kVersionMinimum = 0xFFFE0200; // vs_2_0
constexpr uint32_t kRelativeBit = 1u << 13, kPredicatedBit = 1u << 28;
constexpr uint32_t kTypeTemp = 0, kTypeInput = 1, kTypeConst = 2, kTypeRastOut = 4, kTypeAttrOut = 5, kTypeTexOut = 6,
                   kTypeLoop = 15;
constexpr uint32_t kOutColor0 = 3, kOutTex0 = 7;
constexpr uint32_t kModifierNone = 0, kModifierNegate = 1;

// The values are those in the low 16 bits of an instruction token, so decoding stores the opcode
// as it stands and Compute switches on it.
enum : uint32_t {
    kMov = 1,
    kAdd = 2,
    kSub = 3,
    kMad = 4,
    kMul = 5,
    kRcp = 6,
    kRsq = 7,
    kDp3 = 8,
    kDp4 = 9,
    kMin = 10,
    kMax = 11,
    kLit = 16,
    kM4x4 = 20,
    kM4x3 = 21,
    kM3x4 = 22,
    kM3x3 = 23,
    kLoop = 27,
    kEndLoop = 29,
    kDcl = 31,
    kNrm = 36,
    kDefI = 48,
    kDef = 81,
};

// One budget covers the whole run, so nested loops cannot multiply it: two loops of 2000
// iterations, one inside the other, already exceed 1048576.
constexpr uint32_t kLoopBound = 1u << 20; // iterations of all loops in one run

// The register type is split in the token: bits 28 to 30 hold its low three bits, bits 11 and 12
// its high two. Type 15 therefore has bits 28 to 30 and bit 11 set: 7 | 1 << 3.
uint32_t TypeOf(uint32_t token) {
    return ((token >> 28) & 7) | ((token >> 11) & 3) << 3;
}

// The default takes in the two-source arithmetic and the matrix forms. DecodeLaneProgram has
// refused unknown opcodes before it asks, so none is counted as two here.
uint32_t SourceCount(uint32_t op) {
    switch (op) {
        case kMov:
        case kRcp:
        case kRsq:
        case kLit:
        case kNrm:
            return 1;
        case kMad:
            return 3;
        default:
            return 2;
    }
}

// Folds the three kinds of output register into the one numbering of LANE_MACHINE::output: colour
// 1 becomes 4 and texture coordinate 2 becomes 9.
bool DecodeDestination(uint32_t token, LANE_OPERAND* d, std::string* error) {
    *d = LANE_OPERAND{};
    // WriteResult is not given aL, so a destination has to be a fixed register.
    if (token & kRelativeBit) {
        *error = "relative destination";
        return false;
    }
    const uint32_t type = TypeOf(token), number = token & 0x7FF;
    d->mask = static_cast<uint8_t>((token >> 16) & 0xF);
    d->saturate = static_cast<uint8_t>((token >> 20) & 1);
    switch (type) {
        case kTypeTemp:
            d->file = LANE_FILE_TEMP;
            d->number = number & 15;
            return true;
        case kTypeRastOut:
            d->number = number;
            break;
        case kTypeAttrOut:
            d->number = kOutColor0 + number;
            break;
        case kTypeTexOut:
            d->number = kOutTex0 + number;
            break;
        default:
            *error = "destination type " + std::to_string(type);
            return false;
    }
    // One test after the folding bounds every kind of output, and WriteResult indexes the array
    // without a check of its own. Texture coordinate 7 gives 14, the last slot; 8 gives 15 and is
    // refused.
    if (d->number >= kLaneOutputs) {
        *error = "output number";
        return false;
    }
    d->file = LANE_FILE_OUTPUT;
    return true;
}

// Consumes one token, or two for a relative source, and leaves *i after them. The caller passes
// the end of the instruction as count, so a source cannot borrow tokens from the next instruction.
bool DecodeSource(const uint32_t* t, size_t count, size_t* i, LANE_OPERAND* s, std::string* error) {
    *s = LANE_OPERAND{};
    const uint32_t token = t[(*i)++];
    const uint32_t type = TypeOf(token), modifier = (token >> 24) & 0xF;
    s->number = token & 0x7FF;
    // Two bits per component, lowest first: the bits 11 10 01 00 (0xE4) give 0, 1, 2, 3, the
    // unswizzled order, and 0x00 reads the first component four times.
    for (uint32_t c = 0; c < 4; ++c)
        s->swizzle[c] = static_cast<uint8_t>((token >> (16 + 2 * c)) & 3);
    if (modifier != kModifierNone && modifier != kModifierNegate) {
        *error = "source modifier " + std::to_string(modifier);
        return false;
    }
    s->negate = modifier == kModifierNegate;
    if (token & kRelativeBit) {
        // The bound is tested first so that the second token is not read beyond the instruction.
        // That token just has to name the loop register; its other fields are not kept.
        if (*i >= count || TypeOf(t[*i]) != kTypeLoop || type != kTypeConst) {
            *error = "relative source other than c[aL + n]";
            return false;
        }
        ++*i;
        s->relative = 1;
    }
    switch (type) {
        case kTypeTemp:
            s->file = LANE_FILE_TEMP;
            s->number &= 15;
            return true;
        case kTypeInput:
            s->file = LANE_FILE_INPUT;
            s->number &= 15;
            return true;
        // The number is left unmasked and can be as high as 2047, because Read checks the final
        // index once aL is added.
        case kTypeConst:
            s->file = LANE_FILE_CONSTANT;
            return true;
        default:
            *error = "source type " + std::to_string(type);
            return false;
    }
}

// A source's four components in four lanes, swizzled and negated.
void Read(const LANE_MACHINE& m, const LANE_OPERAND& s, int32_t aL, uint32_t rowOffset, LANE_REGISTER* out) {
    if (s.file == LANE_FILE_CONSTANT) {
        // The sum is signed because aL may be negative: c[aL + 2] with aL = -3 gives -1, which
        // must fail the range test below and not wrap to a large index.
        const int32_t index = static_cast<int32_t>(s.number + rowOffset) + (s.relative ? aL : 0);
        static constexpr float kZero[4] = {0, 0, 0, 0};
        // A constant outside 0 to 255 reads as zeros in place of memory beyond the array. With a
        // negated source those zeros become -0.
        const float* c = index >= 0 && index < 256 ? m.constant[index] : kZero;
        for (uint32_t k = 0; k < 4; ++k) {
            const float f = s.negate ? -c[s.swizzle[k]] : c[s.swizzle[k]];
            for (uint32_t lane = 0; lane < 4; ++lane)
                out->value[k][lane] = f;
        }
        return;
    }
    // rowOffset has no effect on registers; the matrix forms in Compute step the register number
    // themselves.
    const LANE_REGISTER& r = s.file == LANE_FILE_TEMP ? m.temp[s.number] : m.input[s.number];
    for (uint32_t k = 0; k < 4; ++k)
        for (uint32_t lane = 0; lane < 4; ++lane)
            out->value[k][lane] = s.negate ? -r.value[s.swizzle[k]][lane] : r.value[s.swizzle[k]][lane];
}

void WriteResult(LANE_MACHINE* m, const LANE_OPERAND& d, const LANE_REGISTER& value) {
    LANE_REGISTER& r = d.file == LANE_FILE_TEMP ? m->temp[d.number] : m->output[d.number];
    for (uint32_t k = 0; k < 4; ++k) {
        // Components outside the mask keep their earlier value, so a register can be built up over
        // several instructions.
        if (!(d.mask & (1u << k)))
            continue;
        for (uint32_t lane = 0; lane < 4; ++lane) {
            float f = value.value[k][lane];
            // The order of the calls decides what a NaN becomes: fmax returns its other argument,
            // 0, so a saturated NaN is written as 0.
            if (d.saturate)
                f = std::fmin(std::fmax(f, 0.0f), 1.0f);
            r.value[k][lane] = f;
        }
    }
}

// Zero is not clamped: under IEEE arithmetic it yields an infinity with the sign of the zero.
float Reciprocal(float x) {
    return x == 1.0f ? 1.0f : 1.0f / x;
}

// The sign is dropped before the root, so -4 gives 0.5 and not a NaN; zero gives positive
// infinity.
float ReciprocalRoot(float x) {
    const float v = std::fabs(x);
    return v == 1.0f ? 1.0f : 1.0f / std::sqrt(v);
}

// Limits the exponent to ±127.9961 before the power, so w = 200 is used as 127.9961. The LIT case
// calls it with y above zero, which keeps pow away from negative bases.
float LitSpecular(float y, float w) {
    constexpr float kMaxPower = 127.9961f;
    const float power = w < -kMaxPower ? -kMaxPower : w > kMaxPower ? kMaxPower : w;
    return std::pow(y, power);
}

// The arithmetic of one operation on sources already read.
void Compute(const LANE_MACHINE& m, const LANE_OPERATION& op, int32_t aL, const LANE_REGISTER* s, LANE_REGISTER* d) {
    auto each = [&](auto f) {
        for (uint32_t k = 0; k < 4; ++k)
            for (uint32_t lane = 0; lane < 4; ++lane)
                d->value[k][lane] = f(k, lane);
    };
    // For operations with a scalar result: computed once per lane and copied to the four
    // components, from which the destination mask then picks.
    auto splat = [&](auto f) {
        for (uint32_t lane = 0; lane < 4; ++lane) {
            const float v = f(lane);
            for (uint32_t k = 0; k < 4; ++k)
                d->value[k][lane] = v;
        }
    };
    // For one-source operations s[1] has not been filled. Binding b to it is harmless, but their
    // cases must not read b.
    const auto& a = s[0].value;
    const auto& b = s[1].value;
    switch (op.opcode) {
        case kMov:
            *d = s[0];
            break;
        case kAdd:
            each([&](uint32_t k, uint32_t l) { return a[k][l] + b[k][l]; });
            break;
        case kSub:
            each([&](uint32_t k, uint32_t l) { return a[k][l] - b[k][l]; });
            break;
        case kMad:
            // With the product in a statement of its own, a compiler that fuses only within one
            // expression rounds twice. Merging the two lines could change the last bit of a
            // result.
            each([&](uint32_t k, uint32_t l) {
                const float p = a[k][l] * b[k][l];
                return p + s[2].value[k][l];
            });
            break;
        case kMul:
            each([&](uint32_t k, uint32_t l) { return a[k][l] * b[k][l]; });
            break;
        case kRcp:
            // The scalar is the fourth component after swizzling; a replicated swizzle such as .x
            // has put the same value in all four.
            splat([&](uint32_t l) { return Reciprocal(a[3][l]); });
            break;
        case kRsq:
            splat([&](uint32_t l) { return ReciprocalRoot(a[3][l]); });
            break;
        case kDp3:
            splat([&](uint32_t l) { return a[0][l] * b[0][l] + a[1][l] * b[1][l] + a[2][l] * b[2][l]; });
            break;
        case kDp4:
            splat([&](uint32_t l) {
                return a[0][l] * b[0][l] + a[1][l] * b[1][l] + a[2][l] * b[2][l] + a[3][l] * b[3][l];
            });
            break;
        case kMin:
            // A failed comparison selects b, so equal values and a NaN on either side return the
            // second source. MAX below differs on equal values, where >= returns the first.
            each([&](uint32_t k, uint32_t l) { return a[k][l] < b[k][l] ? a[k][l] : b[k][l]; });
            break;
        case kMax:
            each([&](uint32_t k, uint32_t l) { return a[k][l] >= b[k][l] ? a[k][l] : b[k][l]; });
            break;
        case kLit:
            // Sources (0.5, 0.5, any, 2) give (1, 0.5, 0.25, 1). The third result needs both x and
            // y above zero, and a NaN in either fails the test and gives 0.
            for (uint32_t l = 0; l < 4; ++l) {
                d->value[0][l] = 1.0f;
                d->value[1][l] = a[0][l] > 0.0f ? a[0][l] : 0.0f;
                d->value[2][l] = a[0][l] > 0.0f && a[1][l] > 0.0f ? LitSpecular(a[1][l], a[3][l]) : 0.0f;
                d->value[3][l] = 1.0f;
            }
            break;
        case kNrm:
            for (uint32_t l = 0; l < 4; ++l) {
                // The length comes from three components but the factor scales all four: (3, 0, 4,
                // w) has f = 0.2 and becomes (0.6, 0, 0.8, 0.2w).
                const float f = ReciprocalRoot(a[0][l] * a[0][l] + a[1][l] * a[1][l] + a[2][l] * a[2][l]);
                for (uint32_t k = 0; k < 4; ++k)
                    d->value[k][l] = a[k][l] * f;
            }
            break;
        default: { // the matrix forms: row k is the constant (or register) after the second source's
            // In the opcode names the first digit is the components per dot product and the second
            // the number of rows: M4x3 makes three four-component products, M3x4 four
            // three-component ones.
            const uint32_t rows = op.opcode == kM4x4 || op.opcode == kM3x4 ? 4 : 3;
            const bool four = op.opcode == kM4x4 || op.opcode == kM4x3;
            *d = LANE_REGISTER{};
            // With three rows the fourth component keeps the zero set above, and reaches the
            // destination if its mask includes w.
            for (uint32_t k = 0; k < rows; ++k) {
                LANE_REGISTER row;
                LANE_OPERAND o = op.source[1];
                // Rows are read afresh from the machine, with the source's swizzle and negation
                // applied to each. Registers wrap at 16, whereas constants go through rowOffset
                // and so keep Read's range check: c[aL + 5] with aL = 2 uses c7 to c10. The
                // destination is written later, so it may overlap the rows.
                if (o.file != LANE_FILE_CONSTANT)
                    o.number = (o.number + k) & 15;
                Read(m, o, aL, o.file == LANE_FILE_CONSTANT ? k : 0, &row);
                for (uint32_t l = 0; l < 4; ++l) {
                    float v = a[0][l] * row.value[0][l] + a[1][l] * row.value[1][l] + a[2][l] * row.value[2][l];
                    if (four)
                        v += a[3][l] * row.value[3][l];
                    d->value[k][l] = v;
                }
            }
            break;
        }
    }
}

} // namespace

// Walks the stream once, with i on the token being read and next on the start of the following
// instruction. The program object can be reused, since the operations and both sets of flags are
// reset first; after a failure it holds whatever was decoded so far.
bool DecodeLaneProgram(const uint32_t* t, size_t count, LANE_PROGRAM* program, std::string* error) {
    program->operations.clear();
    std::memset(program->defined, 0, sizeof program->defined);
    std::memset(program->integerDefined, 0, sizeof program->integerDefined);
    // With the upper half fixed at 0xFFFE, the unsigned comparison ranks versions: 0xFFFE0101 is
    // refused and 0xFFFE0300 accepted. The count is tested first so that an empty stream is not
    // read.
    if (count == 0 || (t[0] & 0xFFFF0000u) != 0xFFFE0000u || t[0] < kVersionMinimum) {
        *error = "not a vs_2_0 or later program";
        return false;
    }
    std::vector<uint32_t> open; // indices of the LOOPs not yet closed
    for (size_t i = 1; i < count;) {
        const uint32_t token = t[i++];
        const uint32_t op = token & 0xFFFF;
        if (op == kEndToken) {
            if (!open.empty()) {
                *error = "LOOP without ENDLOOP";
                return false;
            }
            return true;
        }
        // Comments carry their length in bits 16 to 30, instructions in bits 24 to 27: 0x0003FFFE
        // skips three words, and 0x02000001 is a MOV with two.
        const size_t words = op == kCommentToken ? (token >> 16) & 0x7FFF : (token >> 24) & 0xF;
        if (i + words > count) {
            *error = "instruction runs past the stream";
            return false;
        }
        const size_t next = i + words;
        if (op == kCommentToken || op == kDcl) {
            i = next;
            continue;
        }
        // Definitions yield no operation; LoadLaneConstants applies them before a run. The four
        // words after the register token are copied bit for bit, and a later definition of the
        // same register replaces an earlier one. Numbers outside the arrays are passed over
        // without an error.
        if (op == kDef || op == kDefI) {
            const uint32_t n = t[i] & 0x7FF;
            if (op == kDef && n < 256) {
                program->defined[n] = true;
                std::memcpy(program->definedValue[n], &t[i + 1], 16);
            } else if (op == kDefI && n < 16) {
                program->integerDefined[n] = true;
                std::memcpy(program->integers[n], &t[i + 1], 16);
            }
            i = next;
            continue;
        }
        if (token & kPredicatedBit) {
            *error = "predicated instruction";
            return false;
        }
        LANE_OPERATION o{};
        o.opcode = op;
        if (op == kLoop) {
            // aL, then the integer constant that counts the loop.
            if (words < 2 || TypeOf(t[i]) != kTypeLoop) {
                *error = "LOOP operands";
                return false;
            }
            o.integer = t[i + 1] & 0x7FF;
            // RunLaneProgram indexes the 16 integer constants with this number unchecked.
            if (o.integer >= 16) {
                *error = "integer register";
                return false;
            }
            // The LOOP's own index is remembered because its exit is unknown until the matching
            // ENDLOOP patches it in.
            open.push_back(static_cast<uint32_t>(program->operations.size()));
            program->operations.push_back(o);
            i = next;
            continue;
        }
        if (op == kEndLoop) {
            if (open.empty()) {
                *error = "ENDLOOP without LOOP";
                return false;
            }
            // The innermost open LOOP is the match. With LOOP at operation 2 and ENDLOOP at 5,
            // ENDLOOP jumps back to 3 and LOOP's exit becomes 6; the size is read before the push,
            // hence the + 1.
            const uint32_t head = open.back();
            open.pop_back();
            o.target = head + 1;
            program->operations[head].target = static_cast<uint32_t>(program->operations.size() + 1);
            program->operations.push_back(o);
            i = next;
            continue;
        }
        // Compute treats any opcode it has no case for as a matrix form, so a new opcode needs a
        // case there as well as an entry here.
        switch (op) {
            case kMov:
            case kAdd:
            case kSub:
            case kMad:
            case kMul:
            case kRcp:
            case kRsq:
            case kDp3:
            case kDp4:
            case kMin:
            case kMax:
            case kLit:
            case kM4x4:
            case kM4x3:
            case kM3x4:
            case kM3x3:
            case kNrm:
                break;
            default:
                *error = "opcode " + std::to_string(op);
                return false;
        }
        o.sources = SourceCount(op);
        if (!DecodeDestination(t[i++], &o.destination, error))
            return false;
        for (uint32_t k = 0; k < o.sources; ++k) {
            if (i >= next) {
                *error = "missing source";
                return false;
            }
            if (!DecodeSource(t, next, &i, &o.source[k], error))
                return false;
        }
        program->operations.push_back(o);
        // Moves to the declared end of the instruction, whatever number of tokens its operands
        // used.
        i = next;
    }
    *error = "no end token";
    return false;
}

// Call it after decoding and before RunLaneProgram, which takes loop counts and constants from the
// machine alone. The caller's arrays need 256 and 16 rows, as each row the program does not define
// is read.
void LoadLaneConstants(const LANE_PROGRAM& program, const float (*floats)[4], const int32_t (*integers)[4],
                       LANE_MACHINE* machine) {
    for (uint32_t n = 0; n < 256; ++n)
        std::memcpy(machine->constant[n], program.defined[n] ? program.definedValue[n] : floats[n], 16);
    for (uint32_t n = 0; n < 16; ++n)
        std::memcpy(machine->integer[n], program.integerDefined[n] ? program.integers[n] : integers[n], 16);
}

bool RunLaneProgram(const LANE_PROGRAM& program, LANE_MACHINE* m) {
    // Outputs are not cleared: components the program does not write keep what the machine held
    // before the run.
    std::memset(m->temp, 0, sizeof m->temp);
    struct LOOP_FRAME {
        uint32_t head;
        int32_t left, step, savedAL;
    };
    LOOP_FRAME loops[4];
    uint32_t depth = 0, iterations = 0;
    int32_t aL = 0;
    const LANE_OPERATION* ops = program.operations.data();
    const uint32_t n = static_cast<uint32_t>(program.operations.size());
    for (uint32_t pc = 0; pc < n;) {
        const LANE_OPERATION& op = ops[pc];
        if (op.opcode == kLoop) {
            const int32_t* i = m->integer[op.integer];
            // The integer constant is (count, start, step). A count of zero or less skips to the
            // operation after ENDLOOP without pushing a frame, so even at full depth an empty loop
            // is no error.
            if (i[0] <= 0 || depth == 4) {
                if (i[0] > 0)
                    return false; // nested deeper than vs_3_0 allows
                pc = op.target;
                continue;
            }
            // The outer aL must be saved before the next line replaces it; ENDLOOP restores it
            // when the loop is done.
            loops[depth++] = LOOP_FRAME{pc, i[0], i[2], aL};
            aL = i[1];
            ++pc;
            continue;
        }
        if (op.opcode == kEndLoop) {
            // Decoding has paired every ENDLOOP with a LOOP, and a skipped loop jumps past its
            // own, so depth is at least 1 here.
            LOOP_FRAME& f = loops[depth - 1];
            if (++iterations > kLoopBound)
                return false;
            // The body has already run once at this point. The constant (3, 10, 2) runs it with aL
            // at 10, 12 and 14, while left falls from 3 to 0.
            if (--f.left > 0) {
                aL += f.step;
                pc = op.target;
            } else {
                aL = f.savedAL;
                --depth;
                ++pc;
            }
            continue;
        }
        // Results go to a separate register and are written last, so an instruction whose
        // destination is also a source, such as a swap of two components, sees the old values
        // throughout.
        LANE_REGISTER s[3], d;
        for (uint32_t k = 0; k < op.sources; ++k)
            Read(*m, op.source[k], aL, 0, &s[k]);
        Compute(*m, op, aL, s, &d);
        WriteResult(m, op.destination, d);
        ++pc;
    }
    return true;
}

} // namespace orx_bench
