// The I2C interface the graphics kernel hands to monitor tools: DDC/CI writes and reads with a display,
// through the emulated BIOS's I2C operations on the output's DDC port.
#include <cstring>

#include "miniport/cbios/cbios_services.h"
#include "miniport/core/child_devices.h"
#include "miniport/core/entry_points.h"

namespace {

// A DDC/CI reply: source address, length byte (0x80 | n), n bytes, checksum.
constexpr ULONG kDdcciFramingBytes = 3;
constexpr ULONG kDdcciLengthByte = 1;
constexpr UCHAR kDdcciLengthMask = 0x7F;
constexpr ULONG kBiosReplyTooLong = 5;

void InterfaceReference(PVOID) {}
void InterfaceDereference(PVOID) {}

CBIOS_I2C_REQUEST MakeRequest(VIEW_EXTENSION* view, ULONG target, ULONG address, UCHAR* data, ULONG length) {
    CBIOS_I2C_REQUEST request{};
    request.Bus = static_cast<UCHAR>(ChildUidToCbiosDevice(view, target));
    request.Slave = static_cast<UCHAR>(address);
    request.Data = data;
    request.Length = length;
    return request;
}

} // namespace

NTSTATUS QueryI2cInterface(VIEW_EXTENSION* view, QUERY_INTERFACE* query) {
    (void)view;
    if (!query)
        return STATUS_INVALID_PARAMETER;
    if (query->Size != sizeof(DXGK_I2C_INTERFACE) || query->Version != DXGK_I2C_INTERFACE_VERSION_1)
        return STATUS_NOT_SUPPORTED;
    if (!query->Interface)
        return STATUS_INVALID_PARAMETER;
    auto* i2c = reinterpret_cast<DXGK_I2C_INTERFACE*>(query->Interface);
    i2c->Size = sizeof(DXGK_I2C_INTERFACE);
    i2c->Version = DXGK_I2C_INTERFACE_VERSION_1;
    i2c->Context = nullptr;
    i2c->InterfaceReference = InterfaceReference;
    i2c->InterfaceDereference = InterfaceDereference;
    i2c->DxgkDdiI2CTransmitDataToDisplay = DxgkDdiI2CTransmitDataToDisplay;
    i2c->DxgkDdiI2CReceiveDataFromDisplay = DxgkDdiI2CReceiveDataFromDisplay;
    return STATUS_SUCCESS;
}

NTSTATUS DxgkDdiI2CTransmitDataToDisplay(PVOID context, ULONG vidPnTargetId, ULONG address, ULONG dataLength,
                                         const void* data) {
    auto* view = static_cast<VIEW_EXTENSION*>(context);
    if (!view)
        return STATUS_INVALID_PARAMETER;
    if (address != DDCCI_WRITE_ADDRESS)
        return STATUS_GRAPHICS_I2C_NOT_SUPPORTED;
    if (!data || dataLength == 0 || !view->CbiosContext)
        return STATUS_INVALID_PARAMETER;
    // The BIOS sends the slave address, one byte it calls the offset, then the data: the caller's first byte
    // (the DDC/CI source address) goes out as that offset, so the display sees the caller's bytes unchanged.
    // The BIOS only reads the data of a write.
    auto* bytes = static_cast<UCHAR*>(const_cast<void*>(data));
    CBIOS_I2C_REQUEST request = MakeRequest(view, vidPnTargetId, address, bytes + 1, dataLength - 1);
    request.Offset = bytes[0];
    if (CbiosCallI2CWrite(view->CbiosContext, &request) != CBIOS_CALL_OK)
        return STATUS_GRAPHICS_I2C_ERROR_TRANSMITTING_DATA;
    return STATUS_SUCCESS;
}

NTSTATUS DxgkDdiI2CReceiveDataFromDisplay(PVOID context, ULONG vidPnTargetId, ULONG address, ULONG flags,
                                          ULONG dataLength, PVOID data) {
    auto* view = static_cast<VIEW_EXTENSION*>(context);
    if (!view)
        return STATUS_INVALID_PARAMETER;
    if (address != DDCCI_READ_ADDRESS)
        return STATUS_GRAPHICS_I2C_NOT_SUPPORTED;
    if (!data || dataLength == 0 || !view->CbiosContext)
        return STATUS_INVALID_PARAMETER;
    auto* bytes = static_cast<UCHAR*>(data);
    CBIOS_I2C_REQUEST request = MakeRequest(view, vidPnTargetId, address, bytes, dataLength);
    request.Flags = flags & CBIOS_I2C_FLAG_LENGTH_BYTE;
    const ULONG result = CbiosCallI2CRead(view->CbiosContext, &request);
    // With the length byte asked for, the BIOS stops a reply that announces more than the buffer holds.
    if (result == kBiosReplyTooLong && (flags & DXGK_I2C_FLAGS_LENGTH_BYTE))
        return STATUS_BUFFER_TOO_SMALL;
    if (result != CBIOS_CALL_OK)
        return STATUS_GRAPHICS_I2C_ERROR_RECEIVING_DATA;
    if (flags & DXGK_I2C_FLAGS_LENGTH_BYTE) {
        // The display announced the length of its reply; the caller's buffer must hold all of it.
        if (dataLength <= kDdcciLengthByte)
            return STATUS_BUFFER_TOO_SMALL;
        const ULONG reply = (bytes[kDdcciLengthByte] & kDdcciLengthMask) + kDdcciFramingBytes;
        if (reply > dataLength)
            return STATUS_BUFFER_TOO_SMALL;
    }
    return STATUS_SUCCESS;
}
