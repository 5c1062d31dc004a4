// Stand-ins for what the child-device queries reach in other modules: a BIOS object whose detection, sensing,
// EDID and I2C operations record their calls and answer as the test sets, and the outputs' EDID reader.
#pragma once

#include <map>
#include <vector>

#include "miniport/cbios/cbios_services.h"
#include "miniport/outputs/output_services.h"

namespace orx_test {

struct I2cCall {
    ULONG bus;
    ULONG slave;
    ULONG offset;
    std::vector<uint8_t> data; // the bytes written (writes)
    ULONG length;
    ULONG flags;
};

struct ChildDoubles {
    // pfnDetectDevice: the answer per device bit (0 when not listed); the bits asked. hasDetect false leaves
    // the slot empty.
    bool hasDetect = true;
    std::map<ULONG, ULONG> detect;
    std::vector<ULONG> detectCalls;
    // pfnSenseDevice: whether the slot is filled, its mask, and the request masks.
    bool hasSense = true;
    USHORT senseMask = 0;
    std::vector<ULONG> senseCalls;
    // pfnReadEdid: the result and the buses and lengths asked.
    ULONG readEdidResult = 0;
    std::vector<ULONG> readEdidBuses;
    std::vector<ULONG> readEdidLengths;
    // pfnI2CWrite / pfnI2CRead: the result, the calls, and the bytes a read delivers.
    ULONG i2cResult = 0;
    std::vector<I2cCall> i2cWrites;
    std::vector<I2cCall> i2cReads;
    std::vector<uint8_t> i2cReply;
    // ReadChildEdid: the result, the kind and bytes it reports, and the requests.
    ULONG childEdidResult = 0;
    ULONG childEdidKind = 1;
    std::vector<uint8_t> childEdid;
    std::vector<CHILD_EDID_REQUEST> childEdidRequests;
};

ChildDoubles& Children();
// Clears the records and answers and installs the operations on the BIOS object.
void ResetChildDoubles();
// The BIOS object; InstallBiosOps fills or empties its slots as hasDetect and hasSense say.
CBIOS_CONTEXT* BiosContext();
void InstallBiosOps();

} // namespace orx_test
