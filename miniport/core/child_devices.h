// Child devices: the display outputs as the graphics kernel sees them. The child list built at start (from the
// firmware's _DOD list or from the board's supported outputs), the conversions between child ids, output-device
// bits, output kinds and firmware display ids, and the DDC/CI traffic of the I2C interface.
#pragma once

#include "miniport/core/adapter_context.h"
#include "platform/dxgk/adapter_records.h"

// The _DOD result kept as the adapter's child list: a 12-byte header and up to 17 integer records.
inline constexpr ULONG ACPI_CHILD_LIST_BYTES = 148;
inline constexpr ULONG ACPI_CHILD_LIST_MAX = 17;
inline constexpr ULONG ACPI_DISPLAY_ID_NOT_VIDEO = 1u << 17; // a device of the list that is not a video output

// Enumerates the children at start: on success *childCount and ChildCount hold their number and, when the
// firmware answered _DOD, AcpiChildList its list.
NTSTATUS QueryAcpiChildDevices(VIEW_EXTENSION* view, ULONG* childCount);

// Conversions; every id outside the child table converts to 0.
ULONG DeviceMaskToChildUid(ULONG deviceBit);
ULONG DeviceBitToChildUid(ULONG deviceBit);
ULONG ChildUidToDeviceBit(ULONG childUid);
ULONG ChildUidToTargetDevice(ULONG childUid);
ULONG ChildUidToOutputKind(ULONG childUid);
ULONG DeviceCodeToChildUid(ULONG legacyCode);
// The interface technology the child list reports for a child without firmware information.
ULONG ChildUidToInterfaceTechnology(ULONG childUid);

// The I2C port number of a child's output (0 for the panel, the TV outputs and unknown ids).
ULONG ChildUidToCbiosDevice(VIEW_EXTENSION* view, ULONG childUid);
// Reads an EDID over the DDC port the view last selected; TRUE when the emulated BIOS read it.
BOOLEAN QueryCbiosObjectDevice(VIEW_EXTENSION* view, UCHAR* buffer, ULONG length);

// The DDC/CI transfers of the I2C interface. Only the display's DDC/CI addresses are served: 0x6E for
// writes and 0x6F for reads.
inline constexpr ULONG DDCCI_WRITE_ADDRESS = 0x6E;
inline constexpr ULONG DDCCI_READ_ADDRESS = 0x6F;
NTSTATUS DxgkDdiI2CTransmitDataToDisplay(PVOID context, ULONG vidPnTargetId, ULONG address, ULONG dataLength,
                                         const void* data);
NTSTATUS DxgkDdiI2CReceiveDataFromDisplay(PVOID context, ULONG vidPnTargetId, ULONG address, ULONG flags,
                                          ULONG dataLength, PVOID data);

// Driver-wide count of child-status queries; every tenth round of non-destructive queries detects.
extern ULONG g_ChildStatusQueryCount;
