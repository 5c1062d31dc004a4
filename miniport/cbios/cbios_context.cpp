// Creation of the emulated BIOS, the choice of back-end, the slot wrappers and the small slot operations.
#include <cstring>

#include "miniport/cbios/cbios_int10.h"
#include "miniport/cbios/cbios_operations.h"
#include "miniport/cbios/cbios_registers.h"
#include "miniport/cbios/cbios_services.h"

namespace {

// The slots each back-end fills; the other slots stay null.
void FillOpsA(CBIOS_OPS& ops) {
    // Back-end A fills all 17 slots of CBIOS_OPS. Like the two functions below, this one writes
    // just the slots it names and clears none, so the null tests in the wrappers rely on a table
    // that was zeroed beforehand.
    ops.pfnInt10 = CbiosInt10;
    ops.pfnPost = CbiosPost;
    ops.pfnScanRegisters = CbiosScanRegisters;
    ops.pfnReadEdid = CbiosReadEdid;
    ops.pfnI2CRead = CbiosI2CRead;
    ops.pfnI2CWrite = CbiosI2CWrite;
    ops.pfnGetDeviceKind = CbiosGetDeviceKind;
    ops.pfnFindDeviceTiming = CbiosFindDeviceTiming;
    ops.pfnSetClock = CbiosSetClock;
    ops.pfnGetClock = CbiosGetClock;
    ops.pfnDestroy = CbiosDestroy;
    ops.pfnDetectDevice = CbiosDetectDevice;
    ops.pfnSenseDevice = CbiosSenseDevice;
    ops.pfnSetIgaTiming = CbiosSetIgaTiming;
    ops.pfnValidateModePair = CbiosValidateModePair;
    ops.pfnGetDeviceCeaTiming = CbiosGetDeviceCeaTiming;
    ops.pfnGetCeaTiming = CbiosGetCeaTiming;
}

// Back-end B fills 11 slots. The I2C, device-kind, device-timing and CEA slots are left out, so
// wrappers that test those slots answer CBIOS_CALL_NO_OPERATION here.
void FillOpsB(CBIOS_OPS& ops) {
    ops.pfnInt10 = CbiosInt10_B;
    ops.pfnPost = CbiosPost_B;
    ops.pfnScanRegisters = CbiosScanRegisters;
    ops.pfnReadEdid = CbiosReadEdid_B;
    ops.pfnSetClock = CbiosSetClock_B;
    ops.pfnGetClock = CbiosGetClock_B;
    ops.pfnDestroy = CbiosDestroy_B;
    ops.pfnDetectDevice = CbiosDetectDevice_B;
    ops.pfnSenseDevice = CbiosSenseDevice_B;
    ops.pfnSetIgaTiming = CbiosSetIgaTiming_B;
    ops.pfnValidateModePair = CbiosValidateModePair_B;
}

// Back-end C fills 9 slots: besides those B lacks, it has no device detection or sensing. It
// shares the destroy routine with back-end B.
void FillOpsC(CBIOS_OPS& ops) {
    ops.pfnInt10 = CbiosInt10_C;
    ops.pfnPost = CbiosPost_C;
    ops.pfnScanRegisters = CbiosScanRegisters;
    ops.pfnReadEdid = CbiosReadEdid_C;
    ops.pfnSetClock = CbiosSetClock_C;
    ops.pfnGetClock = CbiosGetClock_C;
    ops.pfnDestroy = CbiosDestroy_B;
    ops.pfnSetIgaTiming = CbiosSetIgaTiming_C;
    ops.pfnValidateModePair = CbiosValidateModePair_C;
}

// Common body of the three EDID slots, which differ only in the DDC reader passed as `read`.
ULONG ReadEdidWith(CBIOS_CONTEXT* context, CBIOS_EDID_REQUEST* request,
                   ULONG (*read)(CBIOS_CONTEXT*, UCHAR, UCHAR*, ULONG)) {
    // A null buffer is accepted only together with length 0.
    if (!request || (!request->Buffer && request->Length != 0)) {
        return CBIOS_OP_FAILED;
    }
    if (request->Length != 0) {
        // Clearing first means that bytes the reader does not store come back as 0 instead of old
        // buffer contents.
        std::memset(request->Buffer, 0, request->Length);
    }
    // The reader returns nonzero for success, while the slot result is 0 for success and 3 for
    // failure, so the sense is inverted here.
    return read(context, request->Bus, request->Buffer, request->Length) ? CBIOS_OP_OK : CBIOS_OP_FAILED;
}

// HDMI port index of a device bit, or -1.
int HdmiPortOf(ULONG device) {
    // Matches exactly one device bit. A mask with several bits, such as 0x3000, falls to the
    // default and gives -1. Port order is not bit order: 0x0200 is port 2, after 0x1000 and
    // 0x2000.
    switch (device) {
        case 0x1000:
            return 0;
        case 0x2000:
            return 1;
        case 0x0200:
            return 2;
        case 0x4000:
            return 3;
        default:
            return -1;
    }
}

} // namespace

// ---------------------------------------------------------------- creation

ULONG CbiosCreate(CBIOS_CONTEXT* context, const CBIOS_ROM_REF* rom) {
    if (!context) {
        return 0;
    }
    // The two chip ids are tested before the families, so a chip with one of these ids gets
    // back-end D or C whatever its ulFamily says.
    if (context->ulChipId == CHIP_TYPE_VBE_BIOS) {
        (void)CbiosStart_D(context, rom);
    } else if (context->ulChipId == CHIP_TYPE_SIMULATED_ENGINE) {
        (void)CbiosStart_C(context, rom);
    } else if (context->ulFamily == CHIP_FAMILY_FIRST_BIOS) {
        (void)CbiosStart(context, rom);
    } else if (context->ulFamily == CHIP_FAMILY_SECOND_BIOS) {
        (void)CbiosStart_B(context, rom);
    }
    // The start results are dropped: a null context, a chip that matches no branch and a failed
    // start all return 0 as well. With no matching branch, no slot is filled.
    return 0;
}

// The slots are filled before the context is initialised, so they remain set even when the
// initialisation fails and CBIOS_OP_FAILED is returned. Back-ends B and C follow the same order.
ULONG CbiosStart(CBIOS_CONTEXT* context, const CBIOS_ROM_REF* rom) {
    FillOpsA(context->ops);
    return CbiosInitContext(context, rom) ? CBIOS_OP_OK : CBIOS_OP_FAILED;
}

ULONG CbiosStart_B(CBIOS_CONTEXT* context, const CBIOS_ROM_REF* rom) {
    FillOpsB(context->ops);
    return CbiosInitContext_B(context, rom) ? CBIOS_OP_OK : CBIOS_OP_FAILED;
}

ULONG CbiosStart_C(CBIOS_CONTEXT* context, const CBIOS_ROM_REF* rom) {
    FillOpsC(context->ops);
    return CbiosInitContext_C(context, rom) ? CBIOS_OP_OK : CBIOS_OP_FAILED;
}

// Back-end D has no step that can fail, so the result is always CBIOS_OP_OK.
ULONG CbiosStart_D(CBIOS_CONTEXT* context, const CBIOS_ROM_REF* rom) {
    CbiosInitContext_D(context, rom);
    return CBIOS_OP_OK;
}

// Only the INT 10h and POST slots are set. The ROM reference is ignored because this back-end
// keeps its tables built in.
void CbiosInitContext_D(CBIOS_CONTEXT* context, const CBIOS_ROM_REF*) {
    context->ops.pfnInt10 = CbiosInt10_D;
    context->ops.pfnPost = CbiosPost_D;
}

// ---------------------------------------------------------------- slot wrappers

// The entry of the call gate into the emulated BIOS, and the two fields the gate keeps in the context.
ULONG CbiosCallInt10(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    // The pattern of most wrappers below: a null context or an empty slot gives
    // CBIOS_CALL_NO_OPERATION, otherwise the slot's own result is passed on. The other arguments
    // are not checked here but left to the slot operation.
    if (!context || !context->ops.pfnInt10) {
        return CBIOS_CALL_NO_OPERATION;
    }
    return context->ops.pfnInt10(context, packet);
}

// Stores the pointer only; a null view clears the field.
void CbiosSetCallingView(CBIOS_CONTEXT* context, VIEW_EXTENSION* view) {
    if (context) {
        context->pCallingView = view;
    }
}

// The gate keeps the calling view's mode-set flag where the calling view's index byte is kept; load sensing
// reads it from there.
void CbiosSetModeSetFlag(CBIOS_CONTEXT* context, UCHAR modeSetFlag) {
    if (context) {
        context->bCallingViewIndex = modeSetFlag;
    }
}

ULONG CbiosCallPost(CBIOS_CONTEXT* context, const CBIOS_POST_ARGS* arguments) {
    if (!context) {
        return CBIOS_CALL_NO_OPERATION;
    }
    // The arguments are optional. Without them, the two fields keep the values of an earlier call.
    // They are stored before the slot is tested, so they change even when the back-end has no
    // POST.
    if (arguments) {
        context->bRestoreRegisters = arguments->RestoreRegisters;
        context->ulPostArg1 = arguments->SecondWord;
    }
    if (!context->ops.pfnPost) {
        return CBIOS_CALL_NO_OPERATION;
    }
    // The POST slot returns nothing, so CBIOS_CALL_OK says only that it ran.
    context->ops.pfnPost(context);
    return CBIOS_CALL_OK;
}

ULONG CbiosCallReadEdid(CBIOS_CONTEXT* context, CBIOS_EDID_REQUEST* request) {
    if (!context || !context->ops.pfnReadEdid) {
        return CBIOS_CALL_NO_OPERATION;
    }
    return context->ops.pfnReadEdid(context, request);
}

// Only back-end A fills the two I2C slots.
ULONG CbiosCallI2CRead(CBIOS_CONTEXT* context, CBIOS_I2C_REQUEST* request) {
    if (!context || !context->ops.pfnI2CRead) {
        return CBIOS_CALL_NO_OPERATION;
    }
    return context->ops.pfnI2CRead(context, request);
}

ULONG CbiosCallI2CWrite(CBIOS_CONTEXT* context, CBIOS_I2C_REQUEST* request) {
    if (!context || !context->ops.pfnI2CWrite) {
        return CBIOS_CALL_NO_OPERATION;
    }
    return context->ops.pfnI2CWrite(context, request);
}

ULONG CbiosCallGetDeviceKind(CBIOS_CONTEXT* context, ULONG* kind, ULONG device) {
    if (!context || !context->ops.pfnGetDeviceKind) {
        return CBIOS_CALL_NO_OPERATION;
    }
    return context->ops.pfnGetDeviceKind(context, kind, device);
}

ULONG CbiosCallFindDeviceTiming(CBIOS_CONTEXT* context, ULONG width, ULONG height, ULONG device, ULONG* out) {
    if (!context || !context->ops.pfnFindDeviceTiming) {
        return CBIOS_CALL_NO_OPERATION;
    }
    return context->ops.pfnFindDeviceTiming(context, width, height, device, out);
}

// The slot's result is discarded: CBIOS_CALL_OK means that the operation was called, not that the
// clock was set. CbiosCallGetClock treats its slot the same way.
ULONG CbiosCallSetClock(CBIOS_CONTEXT* context, ULONG frequency, ULONG clockId, UCHAR selector) {
    if (!context || !context->ops.pfnSetClock) {
        return CBIOS_CALL_NO_OPERATION;
    }
    (void)context->ops.pfnSetClock(context, frequency, clockId, selector);
    return CBIOS_CALL_OK;
}

ULONG CbiosCallGetClock(CBIOS_CONTEXT* context, ULONG* frequency, ULONG clockId) {
    if (!context || !context->ops.pfnGetClock) {
        return CBIOS_CALL_NO_OPERATION;
    }
    (void)context->ops.pfnGetClock(context, frequency, clockId);
    return CBIOS_CALL_OK;
}

ULONG CbiosCallDestroy(CBIOS_CONTEXT* context) {
    if (!context || !context->ops.pfnDestroy) {
        return CBIOS_CALL_NO_OPERATION;
    }
    return context->ops.pfnDestroy(context);
}

ULONG CbiosCallSetIgaTiming(CBIOS_CONTEXT* context, ULONG width, ULONG height, UCHAR refresh, UCHAR iga) {
    if (!context || !context->ops.pfnSetIgaTiming) {
        return CBIOS_CALL_NO_OPERATION;
    }
    return context->ops.pfnSetIgaTiming(context, width, height, refresh, iga);
}

ULONG CbiosCallDetectDevice(CBIOS_CONTEXT* context, ULONG deviceBits) {
    if (!context || !context->ops.pfnDetectDevice) {
        return CBIOS_CALL_NO_OPERATION;
    }
    return context->ops.pfnDetectDevice(context, deviceBits);
}

// The slot returns a USHORT, which is widened here, so a sensing result never exceeds 0xFFFF.
ULONG CbiosCallSenseDevice(CBIOS_CONTEXT* context, ULONG flags) {
    if (!CbiosHasSenseDevice(context)) {
        return CBIOS_CALL_NO_OPERATION;
    }
    return context->ops.pfnSenseDevice(context, flags);
}

// Calls the CEA look-up directly instead of through pfnGetCeaTiming, so it does not depend on that
// slot being filled. Bad arguments therefore give CBIOS_OP_FAILED, not CBIOS_CALL_NO_OPERATION.
ULONG CbiosCallGetCeaTiming(CBIOS_CONTEXT* context, ULONG format, CBIOS_CEA_FORMAT_RECORD* out) {
    if (!context || !out) {
        return CBIOS_OP_FAILED;
    }
    return CbiosGetCeaTiming(context, format, out);
}

// Lets a caller learn whether sensing exists without starting it; a null context counts as no.
bool CbiosHasSenseDevice(const CBIOS_CONTEXT* context) {
    return context && context->ops.pfnSenseDevice;
}

// ---------------------------------------------------------------- small slot operations

ULONG CbiosReadEdid(CBIOS_CONTEXT* context, CBIOS_EDID_REQUEST* request) {
    return ReadEdidWith(context, request, CbiosDdcReadEdid);
}

ULONG CbiosReadEdid_B(CBIOS_CONTEXT* context, CBIOS_EDID_REQUEST* request) {
    return ReadEdidWith(context, request, CbiosDdcReadEdid_B);
}

ULONG CbiosReadEdid_C(CBIOS_CONTEXT* context, CBIOS_EDID_REQUEST* request) {
    return ReadEdidWith(context, request, CbiosDdcReadEdid_C);
}

ULONG CbiosI2CRead(CBIOS_CONTEXT* context, CBIOS_I2C_REQUEST* request) {
    // Every DDC/CI read passes here. A read needs room for at least one byte: the transaction stores its last
    // byte at Length - 1.
    if (!request || request->Length == 0 || !request->Data) {
        return CBIOS_OP_FAILED;
    }
    // Bytes that the transaction does not store read as 0.
    std::memset(request->Data, 0, request->Length);
    return CbiosI2CReadBytes(context, request->Bus, request->Slave, request->Offset, request->Length, request->Data,
                             request->Flags);
}

ULONG CbiosI2CWrite(CBIOS_CONTEXT* context, CBIOS_I2C_REQUEST* request) {
    // A write of length 0 may have null Data, whereas a read of length 0 is refused.
    if (!request || (!request->Data && request->Length != 0)) {
        return CBIOS_OP_FAILED;
    }
    // The byte writer's truth value is turned into a slot result here. The read above instead
    // returns the result of CbiosI2CReadBytes unchanged.
    return CbiosI2CWriteBytes(context, request->Bus, request->Slave, request->Offset, request->Length, request->Data)
               ? CBIOS_OP_OK
               : CBIOS_OP_FAILED;
}

ULONG CbiosGetDeviceKind(CBIOS_CONTEXT*, ULONG* kind, ULONG device) {
    if (!kind) {
        return CBIOS_OP_FAILED;
    }
    *kind = 0;
    // Kind 1 is given for 0x0200 and kind 2 for 0x1000 and 0x2000. Any other value, 0x4000 and
    // combined masks included, leaves the kind 0 and fails.
    switch (device) {
        case 0x0200:
            *kind = 1;
            return CBIOS_OP_OK;
        case 0x1000:
        case 0x2000:
            *kind = 2;
            return CBIOS_OP_OK;
        default:
            return CBIOS_OP_FAILED;
    }
}

ULONG CbiosFindDeviceTiming(CBIOS_CONTEXT* context, ULONG width, ULONG height, ULONG device, ULONG* out) {
    if (!out) {
        return CBIOS_OP_FAILED;
    }
    *out = 0;
    // The port picks the sink record: device 0x2000 is port 1, so the search uses Sinks[4 + 1],
    // the sixth record.
    const int port = HdmiPortOf(device);
    if (port < 0) {
        return CBIOS_OP_FAILED;
    }
    (void)CbiosFindNearestCeaFormat(context, width, height, &context->Sinks[CBIOS_SINK_FIRST_HDMI_PORT + port], out);
    // The search result is discarded, so CBIOS_OP_OK says only that the device has an HDMI port.
    // `*out` was zeroed before the search.
    return CBIOS_OP_OK;
}

// Reads the register space bank by bank and throws the values away, so the accesses themselves are
// its whole effect. One run makes 256 + 256 + 64 + 256 + 512 = 1344 indexed reads, or 1600 on
// register generation 9.
ULONG CbiosScanRegisters(CBIOS_CONTEXT* context, ULONG) {
    CbiosUnlockSequencer(context);
    CbiosUnlockCrtc(context);
    // The changes to CR39, CR35 and CR11 are not undone at the end; only the bank bits and the
    // controller select are reset.
    CbiosWriteCR(context, CR_39_EXTENDED_LOCK_2, CR39_UNLOCKED_FOR_SAVE);
    CbiosModifyCR(context, CR_35_TIMING_PROTECT, CR35_PROTECT_BITS, 0x00);
    CbiosModifyCR(context, CR_11_VERTICAL_RETRACE_END, CR11_PROTECT, 0x00);
    // IGA1 and a cleared bank 8 bit give the first pass a defined starting point.
    CbiosSelectIga1Regs(context);
    CbiosModifySR(context, SR_2A_BANK_SELECT, SR2A_CR_BANK_8, 0x00);
    // The counter is an int because a UCHAR would wrap from 255 to 0 and the loop would never end.
    auto readAll = [context](bool sr, int first) {
        for (int i = first; i < 256; ++i) {
            (void)(sr ? CbiosReadSR(context, static_cast<UCHAR>(i)) : CbiosReadCR(context, static_cast<UCHAR>(i)));
        }
    };
    readAll(true, 0);
    readAll(false, 0);
    CbiosModifySR(context, SR_2A_BANK_SELECT, SR2A_CR_BANK_8, SR2A_CR_BANK_8);
    // With bank 8 selected, only CRTC indexes 0xC0 to 0xFF are read, 64 registers.
    readAll(false, 0xC0);
    // Each bank bit is cleared before the next is set, so these passes do not select two banks at
    // once.
    CbiosModifySR(context, SR_2A_BANK_SELECT, SR2A_CR_BANK_8, 0x00);
    CbiosModifySR(context, SR_2A_BANK_SELECT, SR2A_CR_BANK_4, SR2A_CR_BANK_4);
    readAll(false, 0);
    CbiosModifySR(context, SR_2A_BANK_SELECT, SR2A_CR_BANK_4, 0x00);
    if (context->bRegisterGeneration == 9) {
        CbiosModifySR(context, SR_2A_BANK_SELECT, SR2A_CR_STRAP_BANK, SR2A_CR_STRAP_BANK);
        readAll(false, 0);
        CbiosModifySR(context, SR_2A_BANK_SELECT, SR2A_CR_STRAP_BANK, 0x00);
    }
    // Repeats the sequencer and CRTC passes for the second controller, with the bank bits used
    // above cleared again.
    CbiosWriteSR(context, SR_26_CRTC_SELECT, SR26_SECOND_CONTROLLER_SAVE);
    readAll(true, 0);
    readAll(false, 0);
    // Later register accesses expect IGA1, so the select must not stay on the second controller.
    CbiosSelectIga1Regs(context);
    return 0;
}

ULONG StubReturnZero(ULONG, ULONG, ULONG) {
    return 0;
}

void NoOpTwoArgs(ULONG, ULONG) {}
