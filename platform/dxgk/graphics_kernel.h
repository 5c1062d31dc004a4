// The graphics kernel as the tests and tools drive it: the registration kept by DxgkInitialize, the
// callback interface of one adapter (every callback logged, answering with results the test sets), and a
// loader that runs a miniport module through its registered entry points.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/dxgk/adapter_records.h"
#include "platform/dxgk/agp_services.h"
#include "platform/dxgk/dxgk.h"
#include "platform/dxgk/render_records.h"

struct DRIVER_OBJECT {
    DRIVER_INITIALIZATION_DATA InitData{};
    bool Registered = false;
    std::u16string RegistryPath;
};

namespace plat::dxgk {

// DxgkInitialize answers this status once its checks pass (default STATUS_SUCCESS).
void SetInitializeResult(NTSTATUS status);
size_t InitializeCalls();
void ResetGraphicsKernel();

enum class Callback : int {
    EvalAcpiMethod,
    GetDeviceInformation,
    IndicateChildStatus,
    MapMemory,
    QueueDpc,
    QueryServices,
    ReadDeviceSpace,
    SynchronizeExecution,
    UnmapMemory,
    WriteDeviceSpace,
    IsDevicePresent,
    GetHandleData,
    GetHandleParent,
    EnumHandleChildren,
    NotifyInterrupt,
    NotifyDpc,
    QueryVidPnInterface,
    QueryMonitorInterface,
    GetCaptureAddress,
    LogEtwEvent,
};
const char* CallbackName(Callback c);

struct CallRecord {
    Callback callback;
    std::vector<uint64_t> args; // the scalar arguments, in order
};

// One adapter as the graphics kernel sees it. Its interface's DeviceHandle points back at it.
class AdapterCallbacks {
public:
    AdapterCallbacks();
    AdapterCallbacks(const AdapterCallbacks&) = delete;
    AdapterCallbacks& operator=(const AdapterCallbacks&) = delete;

    DXGKRNL_INTERFACE& Interface() { return iface_; }
    DXGK_DEVICE_INFO& DeviceInfo() { return deviceInfo_; }

    void SetResult(Callback c, NTSTATUS status) { results_[c] = status; }
    NTSTATUS Result(Callback c) const;
    const std::vector<CallRecord>& Log() const { return log_; }
    size_t Count(Callback c) const;
    void ClearLog() { log_.clear(); }
    void Record(Callback c, std::vector<uint64_t> args) { log_.push_back({c, std::move(args)}); }
    bool HasResult(Callback c) const { return results_.count(c) != 0; }

    // The firmware's methods behind DxgkCbEvalAcpiMethod, by method name ("_DOD"): the status and the
    // output bytes (copied up to the caller's length). A method without a script answers the result set for
    // EvalAcpiMethod, or STATUS_NOT_SUPPORTED (no such method), and writes nothing.
    struct AcpiScript {
        NTSTATUS Status = STATUS_SUCCESS;
        std::vector<uint8_t> Output;
    };
    std::map<std::string, AcpiScript> AcpiScripts;
    void ScriptAcpiMethod(const std::string& method, NTSTATUS status, std::vector<uint8_t> output = {}) {
        AcpiScripts[method] = AcpiScript{status, std::move(output)};
    }
    // Every evaluation: the device, the method name and its integer arguments.
    struct AcpiCall {
        ULONG DeviceUid;
        std::string Method;
        std::vector<ULONG> Arguments;
    };
    std::vector<AcpiCall> AcpiCalls;
    // Every record DxgkCbIndicateChildStatus received, as it stood at the call.
    std::vector<DXGK_CHILD_STATUS> IndicatedChildren;

    // PCI configuration space behind Read/WriteDeviceSpace; a short read returns at most this many bytes.
    uint8_t ConfigSpace[256] = {};
    ULONG ShortRead = 0xFFFFFFFF;
    // The adapter's PCI ROM behind ReadDeviceSpace(DXGK_WHICHSPACE_ROM); a short read returns at most
    // RomShortRead bytes.
    std::vector<uint8_t> Rom;
    ULONG RomShortRead = 0xFFFFFFFF;
    // The registry key the display library's registry-parameter calls reach for this device.
    std::string DeviceKey;
    // Whether DxgkCbQueueDpc finds the DPC already queued.
    bool DpcQueued = false;
    // Every record DxgkCbNotifyInterrupt received, as it stood at the call.
    std::vector<DXGKARGCB_NOTIFY_INTERRUPT_DATA> Interrupts;
    // The AGP services DxgkCbQueryServices hands out (off until versionsOffered is set).
    AgpServices Agp;

private:
    DXGKRNL_INTERFACE iface_{};
    DXGK_DEVICE_INFO deviceInfo_{};
    std::map<Callback, NTSTATUS> results_;
    std::vector<CallRecord> log_;
};

// Loads a miniport module, registers it through its DriverEntry and calls the registered entry points.
class MiniportLoader {
public:
    ~MiniportLoader();
    // dlopen + DriverEntry. Returns false when the module or its export cannot be found (Error() says why).
    bool Load(const std::string& path);
    NTSTATUS EntryStatus() const { return entryStatus_; }
    const std::string& Error() const { return error_; }
    DRIVER_OBJECT& Driver() { return driver_; }
    const DRIVER_INITIALIZATION_DATA& Table() const { return driver_.InitData; }
    void Unload();
    // A symbol the module exports, or null.
    void* Symbol(const char* name) const;

private:
    void* module_ = nullptr;
    DRIVER_OBJECT driver_;
    NTSTATUS entryStatus_ = STATUS_UNSUCCESSFUL;
    std::string error_;
};

// An ACPI output buffer holding integer records with these values; `count` (when not negative) overrides the
// record count written in its header.
std::vector<uint8_t> AcpiIntegerPackage(const std::vector<ULONG>& values, long count = -1);

// The number of entry-point members a DRIVER_INITIALIZATION_DATA has after Version, and a view of them in
// member order.
inline constexpr int kEntryPointMembers = 61;
const void* EntryPointAt(const DRIVER_INITIALIZATION_DATA& data, int index);
const char* EntryPointName(int index); // DxgkDdiAddDevice for 0 ...

} // namespace plat::dxgk
