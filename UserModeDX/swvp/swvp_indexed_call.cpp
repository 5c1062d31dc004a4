// The run-time routine behind a call through a relatively addressed label. Generated code pushes the label
// address table, the lane-mask and mask-word offsets, the address component's offset, the mask word and the
// label's table offset, and calls SwvpHelperIndexedCall with EBX holding the context and ESI the constant base.
// The lanes whose address values agree run the subroutine together: for each group the mask word and the lane
// mask name only the group's lanes while the group's table entry runs.
#include <cstddef>
#include <cstring>

#include "UserModeDX/swvp/swvp_codegen.h"

namespace {

constexpr uint32_t kLanes = 4;
constexpr uint32_t kFirstLaneBit = 4; // mask word: lane i in bit 4 + i
constexpr uint32_t kActiveLanes = 0xF0;
constexpr uint32_t kTableByteMask = 60; // 16 entries of 4 bytes
constexpr uint32_t kTableEntryBytes = 4;
constexpr uint32_t kAddressShift = 4; // address values count registers in steps of 64
constexpr size_t kVectorBytes = 16;

bool Inside(uint32_t offset, size_t bytes) {
    return offset <= sizeof(SWVP_CONTEXT) - bytes;
}

} // namespace

void SwvpRunIndexedCall(uint8_t* context, const SWVP_INDEXED_CALL_ARGS& args, SWVP_LABEL_CALLER call, void* cookie) {
    if (!context || !args.LabelTable || !call || !Inside(args.ComponentOffset, kVectorBytes) ||
        !Inside(args.LaneMaskOffset, kVectorBytes) || !Inside(args.MaskWordOffset, sizeof(uint32_t)))
        return;
    const uint32_t mask = args.Mask & kActiveLanes;
    uint32_t done = 0;
    for (uint32_t i = 0; i < kLanes && done != mask; ++i) {
        const uint32_t lane = 1u << (kFirstLaneBit + i);
        if (!(mask & lane) || (done & lane))
            continue;
        // The address values as they are now: a subroutine run for an earlier group may have changed them.
        int32_t values[kLanes];
        std::memcpy(values, context + args.ComponentOffset, sizeof(values));
        uint32_t group = lane;
        for (uint32_t j = i + 1; j < kLanes; ++j) {
            const uint32_t other = 1u << (kFirstLaneBit + j);
            if ((mask & other) && !(done & other) && values[j] == values[i])
                group |= other;
        }
        std::memcpy(context + args.MaskWordOffset, &group, sizeof(group));
        std::memcpy(context + args.LaneMaskOffset, SwvpLaneMaskTable[group >> kFirstLaneBit], kVectorBytes);
        const uint32_t offset = (static_cast<uint32_t>(values[i] >> kAddressShift) + args.LabelOffset) & kTableByteMask;
        call(args.LabelTable[offset / kTableEntryBytes], cookie);
        done |= group;
    }
}

#if defined(__i386__)

// The entry generated code calls: it keeps EBX, ESI, EDI and EBP for the subroutines, aligns the stack for
// the C++ part, and removes its six arguments on return.
extern "C" __attribute__((visibility("hidden"), used)) void
SwvpIndexedCallFromCode(const SWVP_INDEXED_CALL_FRAME* frame) {
    SwvpRunIndexedCall(
        reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(frame->Ebx)), frame->Args,
        [](const void* target, void* cookie) {
            SwvpCallLabelWithRegisters(target, static_cast<const SWVP_INDEXED_CALL_FRAME*>(cookie));
        },
        const_cast<SWVP_INDEXED_CALL_FRAME*>(frame));
}

__asm__(R"(
    .text
    .p2align 4
    .globl SwvpHelperIndexedCall
    .hidden SwvpHelperIndexedCall
    .type SwvpHelperIndexedCall, @function
SwvpHelperIndexedCall:
    pushl %ebp
    pushl %edi
    pushl %esi
    pushl %ebx
    movl %esp, %eax
    movl %esp, %edx
    andl $-16, %esp
    subl $16, %esp
    movl %edx, 4(%esp)
    movl %eax, (%esp)
    call SwvpIndexedCallFromCode
    movl 4(%esp), %esp
    popl %ebx
    popl %esi
    popl %edi
    popl %ebp
    ret $24
    .size SwvpHelperIndexedCall, .-SwvpHelperIndexedCall

    .p2align 4
    .globl SwvpCallLabelWithRegisters
    .hidden SwvpCallLabelWithRegisters
    .type SwvpCallLabelWithRegisters, @function
SwvpCallLabelWithRegisters:
    pushl %ebp
    pushl %edi
    pushl %esi
    pushl %ebx
    movl 20(%esp), %eax
    movl 24(%esp), %ecx
    movl %esp, %edx
    andl $-16, %esp
    subl $16, %esp
    movl %edx, (%esp)
    movl 0(%ecx), %ebx
    movl 4(%ecx), %esi
    movl 8(%ecx), %edi
    movl 12(%ecx), %ebp
    call *%eax
    movl (%esp), %esp
    popl %ebx
    popl %esi
    popl %edi
    popl %ebp
    ret
    .size SwvpCallLabelWithRegisters, .-SwvpCallLabelWithRegisters
)");

#endif
