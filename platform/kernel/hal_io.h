// Port and register access of the HAL. Port addresses are I/O port numbers carried in a pointer; register
// addresses are kernel addresses inside a mapped register window. Both go through the installed I/O handler,
// so the adapter model sees every access; without a handler, ports read all ones and registers are plain memory.
#pragma once

#include "platform/kernel/nt_types.h"

UCHAR READ_PORT_UCHAR(UCHAR* port);
USHORT READ_PORT_USHORT(USHORT* port);
ULONG READ_PORT_ULONG(ULONG* port);
void WRITE_PORT_UCHAR(UCHAR* port, UCHAR value);
void WRITE_PORT_USHORT(USHORT* port, USHORT value);
void WRITE_PORT_ULONG(ULONG* port, ULONG value);

UCHAR READ_REGISTER_UCHAR(volatile UCHAR* reg);
USHORT READ_REGISTER_USHORT(volatile USHORT* reg);
ULONG READ_REGISTER_ULONG(volatile ULONG* reg);
void WRITE_REGISTER_UCHAR(volatile UCHAR* reg, UCHAR value);
void WRITE_REGISTER_USHORT(volatile USHORT* reg, USHORT value);
void WRITE_REGISTER_ULONG(volatile ULONG* reg, ULONG value);

namespace plat {

enum class IoForm { Port, Register };

// The adapter model implements this; Handles() says whether an address is its own (else plain access).
class IoHandler {
public:
    virtual ~IoHandler() = default;
    virtual bool Handles(IoForm form, uintptr_t address) const = 0;
    virtual uint32_t Read(IoForm form, uintptr_t address, int bytes) = 0;
    virtual void Write(IoForm form, uintptr_t address, int bytes, uint32_t value) = 0;
};

// Installs a handler (null removes it). Several may be installed (one per simulated adapter).
void AddIoHandler(IoHandler* handler);
void RemoveIoHandler(IoHandler* handler);

} // namespace plat
