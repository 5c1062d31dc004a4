// What the miniport core uses of the video BIOS emulation.
#pragma once

#include "platform/kernel/nt_types.h"

struct CBIOS_CONTEXT; // the emulated video BIOS object of an adapter

// Request records of the EDID and I2C calls.
struct CBIOS_EDID_REQUEST {
    ULONG Port;
    UCHAR* Buffer;
    ULONG Length;
};
struct CBIOS_I2C_REQUEST {
    ULONG Port;
    ULONG Address;
    UCHAR* Data;
    ULONG Length;
};

// Results of the calls below: 0 success, 2 the back-end has no such operation, 3 a failed transfer.
inline constexpr ULONG CBIOS_CALL_OK = 0;
inline constexpr ULONG CBIOS_CALL_NO_OPERATION = 2;
inline constexpr ULONG CBIOS_CALL_TRANSFER_FAILED = 3;

// Chooses and initialises the emulation back-end by chip from the ROM image; romRecord is {ROM image, 0x10000}.
ULONG CbiosCreate(CBIOS_CONTEXT* context, const ULONG_PTR romRecord[2]);
ULONG CbiosCallPost(CBIOS_CONTEXT* context, const ULONG* argument /* two dwords, optional */);
ULONG CbiosCallDestroy(CBIOS_CONTEXT* context);
ULONG CbiosCallDetectDevice(CBIOS_CONTEXT* context, ULONG deviceBit);
ULONG CbiosCallSenseDevice(CBIOS_CONTEXT* context, ULONG flags);
ULONG CbiosCallReadEdid(CBIOS_CONTEXT* context, CBIOS_EDID_REQUEST* request);
ULONG CbiosCallI2CRead(CBIOS_CONTEXT* context, CBIOS_I2C_REQUEST* request);
ULONG CbiosCallI2CWrite(CBIOS_CONTEXT* context, CBIOS_I2C_REQUEST* request);
