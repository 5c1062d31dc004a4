/*
 * Routes port and register accesses to installed handlers. Each access asks the handlers in order
 * of installation, and the first that claims the address serves it. Unclaimed port reads give all
 * ones and unclaimed port writes are dropped, while unclaimed register accesses touch memory
 * directly. The public functions only fix the width, which reaches the handler as a byte count.
 */
#include "platform/kernel/hal_io.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace plat {
namespace {
// Holds plain pointers without owning them, so a handler has to be removed before it is destroyed.
std::vector<IoHandler*>& Handlers() {
    static std::vector<IoHandler*> handlers;
    return handlers;
}
IoHandler* HalIoFind(IoForm form, uintptr_t address) {
    for (IoHandler* h : Handlers())
        if (h->Handles(form, address))
            return h;
    return nullptr;
}
} // namespace

void AddIoHandler(IoHandler* handler) {
    // Null and already installed handlers are ignored, so adding twice still needs only one
    // removal.
    if (handler && std::find(Handlers().begin(), Handlers().end(), handler) == Handlers().end())
        Handlers().push_back(handler);
}
void RemoveIoHandler(IoHandler* handler) {
    auto& v = Handlers();
    v.erase(std::remove(v.begin(), v.end(), handler), v.end());
}
} // namespace plat

using plat::IoForm;

template <class T> static T PortRead(void* port) {
    auto a = reinterpret_cast<uintptr_t>(port);
    if (plat::IoHandler* h = plat::HalIoFind(IoForm::Port, a))
        return static_cast<T>(h->Read(IoForm::Port, a, sizeof(T)));
    // The complement is computed as int for narrow types, so the cast brings it back to width:
    // 0xFF for a UCHAR, 0xFFFF for a USHORT.
    return static_cast<T>(~T(0));
}
template <class T> static void PortWrite(void* port, T value) {
    auto a = reinterpret_cast<uintptr_t>(port);
    if (plat::IoHandler* h = plat::HalIoFind(IoForm::Port, a))
        h->Write(IoForm::Port, a, sizeof(T), value);
}
template <class T> static T RegRead(volatile T* reg) {
    auto a = reinterpret_cast<uintptr_t>(reg);
    // Handlers come first because a register address may also be readable memory, and a direct
    // read would bypass the model.
    if (plat::IoHandler* h = plat::HalIoFind(IoForm::Register, a))
        return static_cast<T>(h->Read(IoForm::Register, a, sizeof(T)));
    return *reg;
}
template <class T> static void RegWrite(volatile T* reg, T value) {
    auto a = reinterpret_cast<uintptr_t>(reg);
    if (plat::IoHandler* h = plat::HalIoFind(IoForm::Register, a)) {
        h->Write(IoForm::Register, a, sizeof(T), value);
        // A claimed write stops here; falling through would also store to the address itself.
        return;
    }
    *reg = value;
}

UCHAR READ_PORT_UCHAR(UCHAR* port) {
    return PortRead<UCHAR>(port);
}
USHORT READ_PORT_USHORT(USHORT* port) {
    return PortRead<USHORT>(port);
}
ULONG READ_PORT_ULONG(ULONG* port) {
    return PortRead<ULONG>(port);
}
void WRITE_PORT_UCHAR(UCHAR* port, UCHAR value) {
    PortWrite(port, value);
}
void WRITE_PORT_USHORT(USHORT* port, USHORT value) {
    PortWrite(port, value);
}
void WRITE_PORT_ULONG(ULONG* port, ULONG value) {
    PortWrite(port, value);
}
UCHAR READ_REGISTER_UCHAR(volatile UCHAR* reg) {
    return RegRead(reg);
}
USHORT READ_REGISTER_USHORT(volatile USHORT* reg) {
    return RegRead(reg);
}
ULONG READ_REGISTER_ULONG(volatile ULONG* reg) {
    return RegRead(reg);
}
void WRITE_REGISTER_UCHAR(volatile UCHAR* reg, UCHAR value) {
    RegWrite(reg, value);
}
void WRITE_REGISTER_USHORT(volatile USHORT* reg, USHORT value) {
    RegWrite(reg, value);
}
void WRITE_REGISTER_ULONG(volatile ULONG* reg, ULONG value) {
    RegWrite(reg, value);
}
