/*
 * Plays the graphics kernel's side of the display miniport contract in user mode. MiniportLoader
 * opens a driver module and runs its DriverEntry; when that calls DxgkInitialize, the entry-point
 * table is checked and copied into the loader's driver object. AdapterCallbacks holds the
 * interface table handed to the miniport, and its DeviceHandle leads each Cb function here back to
 * that object, which logs the call and supplies the scripted outcome. The forced registration
 * result and the call count are process-wide, so ResetGraphicsKernel has to run between
 * independent uses.
 */
#include "platform/dxgk/graphics_kernel.h"
#include "platform/dxgk/allocation_service.h"
#include "platform/dxgk/vidpn.h"
#include "platform/registry/registry.h"

#include <algorithm>
#include <cstring>
#include <dlfcn.h>

namespace plat::dxgk {
namespace {

// DxgkInitialize receives no handle to an AdapterCallbacks or a loader, so what steers and counts
// it has to live outside both.
struct State {
    NTSTATUS initializeResult = STATUS_SUCCESS;
    size_t initializeCalls = 0;
};
State& G() {
    static State s;
    return s;
}

// The handle is the pointer the AdapterCallbacks constructor stored in DeviceHandle. The cast is
// unchecked, so a callback must be given exactly that value.
AdapterCallbacks* Self(HANDLE device) {
    return static_cast<AdapterCallbacks*>(device);
}
uint64_t U(const void* p) {
    return reinterpret_cast<uintptr_t>(p);
}

// Decodes the input into an AcpiCall, logs it, then answers from the script stored under the
// four-character method name. A script takes precedence over a result forced for the callback.
NTSTATUS CbEvalAcpiMethod(HANDLE d, ULONG uid, PVOID in, ULONG inLen, PVOID out, ULONG outLen) {
    AdapterCallbacks* a = Self(d);
    a->Record(Callback::EvalAcpiMethod, {uid, U(in), inLen, U(out), outLen});
    // The input: signature, method name, and for the complex form the size, the count and the arguments.
    AdapterCallbacks::AcpiCall call{uid, {}, {}};
    const auto* bytes = static_cast<const uint8_t*>(in);
    // Null or shorter input leaves Method empty; the call is still logged and looked up under the
    // empty name.
    if (bytes && inLen >= 8) {
        call.Method.assign(reinterpret_cast<const char*>(bytes + 4), 4);
        ULONG signature;
        std::memcpy(&signature, bytes, 4);
        if (signature == ACPI_EVAL_INPUT_BUFFER_COMPLEX_SIGNATURE && inLen >= 16) {
            ULONG count;
            std::memcpy(&count, bytes + 12, 4);
            // The caller's count is bounded by the buffer length. With inLen 32 and count 5, i = 0
            // needs 24 bytes and i = 1 needs 32, so two arguments are read and i = 2, needing 40,
            // ends the loop.
            for (ULONG i = 0; i < count && 16 + (i + 1) * 8 <= inLen; ++i) {
                ACPI_METHOD_ARGUMENT arg;
                std::memcpy(&arg, bytes + 16 + i * 8, sizeof arg);
                // Arguments of other types are dropped without a placeholder, so positions in
                // Arguments count integers only.
                if (arg.Type == ACPI_METHOD_ARGUMENT_INTEGER)
                    call.Arguments.push_back(arg.Argument);
            }
        }
    }
    a->AcpiCalls.push_back(call);
    auto it = a->AcpiScripts.find(call.Method);
    // HasResult is asked first because Result reports STATUS_SUCCESS when nothing was set, while
    // an unscripted ACPI method has to come back as unsupported.
    if (it == a->AcpiScripts.end())
        return a->HasResult(Callback::EvalAcpiMethod) ? a->Result(Callback::EvalAcpiMethod) : STATUS_NOT_SUPPORTED;
    // A short output buffer gets a truncated copy and still the scripted status: 20 scripted bytes
    // with outLen 12 deliver the first 12.
    if (out)
        std::memcpy(out, it->second.Output.data(), std::min<size_t>(it->second.Output.size(), outLen));
    return it->second.Status;
}
NTSTATUS CbGetDeviceInformation(HANDLE d, DXGK_DEVICE_INFO* info) {
    Self(d)->Record(Callback::GetDeviceInformation, {U(info)});
    NTSTATUS s = Self(d)->Result(Callback::GetDeviceInformation);
    if (NT_SUCCESS(s))
        *info = Self(d)->DeviceInfo();
    return s;
}
// The child status is copied into IndicatedChildren before the result is looked up, so an
// indication answered with a forced failure is kept too.
NTSTATUS CbIndicateChildStatus(HANDLE d, DXGK_CHILD_STATUS* status) {
    Self(d)->Record(Callback::IndicateChildStatus, {U(status)});
    if (status)
        Self(d)->IndicatedChildren.push_back(*status);
    return Self(d)->Result(Callback::IndicateChildStatus);
}
NTSTATUS CbMapMemory(HANDLE d, PHYSICAL_ADDRESS pa, ULONG length, BOOLEAN io, BOOLEAN user, MEMORY_CACHING_TYPE cache,
                     PVOID* va) {
    Self(d)->Record(Callback::MapMemory, {uint64_t(pa.QuadPart), length, io, user, uint64_t(cache)});
    NTSTATUS s = Self(d)->Result(Callback::MapMemory);
    // Leaving before MmMapIoSpace means a forced failure creates no mapping and does not touch
    // *va.
    if (!NT_SUCCESS(s))
        return s;
    PVOID mapped = MmMapIoSpace(pa, length, cache);
    if (!mapped)
        return STATUS_INSUFFICIENT_RESOURCES;
    *va = mapped;
    return STATUS_SUCCESS;
}
// Behaves like a single DPC object: while DpcQueued is set, further requests return FALSE. Neither
// this function nor CbNotifyDpc clears the flag; whoever runs the DPC has to.
BOOLEAN CbQueueDpc(HANDLE d) {
    Self(d)->Record(Callback::QueueDpc, {});
    if (Self(d)->DpcQueued)
        return FALSE;
    Self(d)->DpcQueued = true;
    return TRUE;
}
NTSTATUS CbQueryServices(HANDLE d, DXGK_SERVICES service, INTERFACE* iface) {
    AdapterCallbacks* a = Self(d);
    a->Record(Callback::QueryServices, {uint64_t(service), U(iface)});
    // The AGP interface is filled in only when a version is on offer, and a forced failure wins
    // over it. Otherwise iface stays untouched and the stored result is returned.
    if (service == DxgkServicesAgp && iface && a->Agp.versionsOffered > 0) {
        const NTSTATUS forced = a->Result(Callback::QueryServices);
        return NT_SUCCESS(forced) ? a->Agp.Query(iface) : forced;
    }
    return a->Result(Callback::QueryServices);
}
NTSTATUS CbReadDeviceSpace(HANDLE d, ULONG type, PVOID buffer, ULONG offset, ULONG length, ULONG* bytes) {
    AdapterCallbacks* a = Self(d);
    a->Record(Callback::ReadDeviceSpace, {type, offset, length});
    *bytes = 0;
    NTSTATUS s = a->Result(Callback::ReadDeviceSpace);
    if (!NT_SUCCESS(s))
        return s;
    if (type == DXGK_WHICHSPACE_ROM) {
        // Has to precede the subtraction below, which is unsigned and would wrap for an offset
        // past the end.
        if (offset >= a->Rom.size())
            return STATUS_INVALID_PARAMETER;
        ULONG n = std::min<ULONG>(length, static_cast<ULONG>(a->Rom.size() - offset));
        // RomShortRead simulates a partial read that still succeeds. With a 100-byte ROM, offset
        // 90 and length 64, n is 10; a cap of 4 makes it 4, which the caller learns only from
        // *bytes.
        n = std::min(n, a->RomShortRead);
        std::memcpy(buffer, a->Rom.data() + offset, n);
        *bytes = n;
        return STATUS_SUCCESS;
    }
    if (type != DXGK_WHICHSPACE_CONFIG || offset >= sizeof a->ConfigSpace)
        return STATUS_INVALID_PARAMETER;
    ULONG n = std::min<ULONG>(length, sizeof a->ConfigSpace - offset);
    // Configuration space has its own cap, separate from the ROM one.
    n = std::min(n, a->ShortRead);
    std::memcpy(buffer, a->ConfigSpace + offset, n);
    *bytes = n;
    return STATUS_SUCCESS;
}
// With a forced failure the routine does not run and *ret is not written. On success, ret may be
// null when the caller has no use for the routine's answer.
NTSTATUS CbSynchronizeExecution(HANDLE d, KSYNCHRONIZE_ROUTINE routine, PVOID context, ULONG message, BOOLEAN* ret) {
    Self(d)->Record(Callback::SynchronizeExecution, {message});
    NTSTATUS s = Self(d)->Result(Callback::SynchronizeExecution);
    if (!NT_SUCCESS(s))
        return s;
    // Synchronised with the interrupt routine: run at device level.
    KIRQL old;
    KeRaiseIrql(DEVICE_LEVEL, &old);
    BOOLEAN r = routine(context);
    KeLowerIrql(old);
    if (ret)
        *ret = r;
    return STATUS_SUCCESS;
}
NTSTATUS CbUnmapMemory(HANDLE d, PVOID va) {
    Self(d)->Record(Callback::UnmapMemory, {U(va)});
    // A forced failure leaves the mapping in place, so it still has to be unmapped later.
    NTSTATUS s = Self(d)->Result(Callback::UnmapMemory);
    if (NT_SUCCESS(s))
        MmUnmapIoSpace(va, 0);
    return s;
}
// Writes land in the same ConfigSpace that CbReadDeviceSpace reads, so later reads see them.
// Unlike reads, they have no short-transfer cap, and ROM is refused as an invalid space.
NTSTATUS CbWriteDeviceSpace(HANDLE d, ULONG type, PVOID buffer, ULONG offset, ULONG length, ULONG* bytes) {
    AdapterCallbacks* a = Self(d);
    a->Record(Callback::WriteDeviceSpace, {type, offset, length});
    *bytes = 0;
    NTSTATUS s = a->Result(Callback::WriteDeviceSpace);
    if (!NT_SUCCESS(s))
        return s;
    if (type != DXGK_WHICHSPACE_CONFIG || offset >= sizeof a->ConfigSpace)
        return STATUS_INVALID_PARAMETER;
    ULONG n = std::min<ULONG>(length, sizeof a->ConfigSpace - offset);
    std::memcpy(a->ConfigSpace + offset, buffer, n);
    *bytes = n;
    return STATUS_SUCCESS;
}
NTSTATUS CbIsDevicePresent(HANDLE d, PCI_DEVICE_PRESENCE_PARAMETERS* p, BOOLEAN* present) {
    Self(d)->Record(Callback::IsDevicePresent, {U(p)});
    *present = FALSE;
    return Self(d)->Result(Callback::IsDevicePresent);
}
void CbNotifyDpc(HANDLE d) {
    Self(d)->Record(Callback::NotifyDpc, {});
}
// The log keeps just the address of the data, so the contents are copied to Interrupts, where they
// outlive the caller's structure.
void CbNotifyInterrupt(HANDLE d, const DXGKARGCB_NOTIFY_INTERRUPT_DATA* data) {
    Self(d)->Record(Callback::NotifyInterrupt, {U(data)});
    if (data)
        Self(d)->Interrupts.push_back(*data);
}
// The interface pointer is null even when the status is success, so a caller has to test both.
NTSTATUS CbQueryMonitorInterface(HANDLE d, ULONG version, const DXGK_MONITOR_INTERFACE** iface) {
    Self(d)->Record(Callback::QueryMonitorInterface, {version});
    *iface = nullptr;
    return Self(d)->Result(Callback::QueryMonitorInterface);
}

// Order must follow the pointer members of DRIVER_INITIALIZATION_DATA from DxgkDdiAddDevice on,
// because EntryPointAt uses the same index: 0 is DxgkDdiAddDevice, 13 is DxgkDdiUnload. An entry
// out of place would mislabel a pointer.
const char* const kEntryNames[kEntryPointMembers] = {
    "DxgkDdiAddDevice",
    "DxgkDdiStartDevice",
    "DxgkDdiStopDevice",
    "DxgkDdiRemoveDevice",
    "DxgkDdiDispatchIoRequest",
    "DxgkDdiInterruptRoutine",
    "DxgkDdiDpcRoutine",
    "DxgkDdiQueryChildRelations",
    "DxgkDdiQueryChildStatus",
    "DxgkDdiQueryDeviceDescriptor",
    "DxgkDdiSetPowerState",
    "DxgkDdiNotifyAcpiEvent",
    "DxgkDdiResetDevice",
    "DxgkDdiUnload",
    "DxgkDdiQueryInterface",
    "DxgkDdiControlEtwLogging",
    "DxgkDdiQueryAdapterInfo",
    "DxgkDdiCreateDevice",
    "DxgkDdiCreateAllocation",
    "DxgkDdiDestroyAllocation",
    "DxgkDdiDescribeAllocation",
    "DxgkDdiGetStandardAllocationDriverData",
    "DxgkDdiAcquireSwizzlingRange",
    "DxgkDdiReleaseSwizzlingRange",
    "DxgkDdiPatch",
    "DxgkDdiSubmitCommand",
    "DxgkDdiPreemptCommand",
    "DxgkDdiBuildPagingBuffer",
    "DxgkDdiSetPalette",
    "DxgkDdiSetPointerPosition",
    "DxgkDdiSetPointerShape",
    "DxgkDdiResetFromTimeout",
    "DxgkDdiRestartFromTimeout",
    "DxgkDdiEscape",
    "DxgkDdiCollectDbgInfo",
    "DxgkDdiQueryCurrentFence",
    "DxgkDdiIsSupportedVidPn",
    "DxgkDdiRecommendFunctionalVidPn",
    "DxgkDdiEnumVidPnCofuncModality",
    "DxgkDdiSetVidPnSourceAddress",
    "DxgkDdiSetVidPnSourceVisibility",
    "DxgkDdiCommitVidPn",
    "DxgkDdiUpdateActiveVidPnPresentPath",
    "DxgkDdiRecommendMonitorModes",
    "DxgkDdiRecommendVidPnTopology",
    "DxgkDdiGetScanLine",
    "DxgkDdiStopCapture",
    "DxgkDdiControlInterrupt",
    "DxgkDdiCreateOverlay",
    "DxgkDdiDestroyDevice",
    "DxgkDdiOpenAllocation",
    "DxgkDdiCloseAllocation",
    "DxgkDdiRender",
    "DxgkDdiPresent",
    "DxgkDdiUpdateOverlay",
    "DxgkDdiFlipOverlay",
    "DxgkDdiDestroyOverlay",
    "(reserved)",
    "(reserved)",
    "(reserved)",
    "(reserved)",
};

} // namespace

// Applies to later DxgkInitialize calls, and stays in force until changed or reset.
void SetInitializeResult(NTSTATUS status) {
    G().initializeResult = status;
}
size_t InitializeCalls() {
    return G().initializeCalls;
}
// Clears the handle table along with the registration state. Driver objects already registered
// keep their copied tables.
void ResetGraphicsKernel() {
    G() = State{};
    ResetHandles();
}

// Indexed by the enum's numeric value without a range check, so the names must stay in the order
// of Callback.
const char* CallbackName(Callback c) {
    static const char* const names[] = {
        "DxgkCbEvalAcpiMethod",
        "DxgkCbGetDeviceInformation",
        "DxgkCbIndicateChildStatus",
        "DxgkCbMapMemory",
        "DxgkCbQueueDpc",
        "DxgkCbQueryServices",
        "DxgkCbReadDeviceSpace",
        "DxgkCbSynchronizeExecution",
        "DxgkCbUnmapMemory",
        "DxgkCbWriteDeviceSpace",
        "DxgkCbIsDevicePresent",
        "DxgkCbGetHandleData",
        "DxgkCbGetHandleParent",
        "DxgkCbEnumHandleChildren",
        "DxgkCbNotifyInterrupt",
        "DxgkCbNotifyDpc",
        "DxgkCbQueryVidPnInterface",
        "DxgkCbQueryMonitorInterface",
        "DxgkCbGetCaptureAddress",
        "DxgkCbLogEtwEvent",
    };
    return names[static_cast<int>(c)];
}

AdapterCallbacks::AdapterCallbacks() {
    iface_.Size = sizeof(DXGKRNL_INTERFACE);
    // The miniport hands this pointer back on every callback, so the object must stay alive at the
    // same address while the interface is in use.
    iface_.DeviceHandle = this;
    iface_.DxgkCbEvalAcpiMethod = CbEvalAcpiMethod;
    iface_.DxgkCbGetDeviceInformation = CbGetDeviceInformation;
    iface_.DxgkCbIndicateChildStatus = CbIndicateChildStatus;
    iface_.DxgkCbMapMemory = CbMapMemory;
    iface_.DxgkCbQueueDpc = CbQueueDpc;
    iface_.DxgkCbQueryServices = CbQueryServices;
    iface_.DxgkCbReadDeviceSpace = CbReadDeviceSpace;
    iface_.DxgkCbSynchronizeExecution = CbSynchronizeExecution;
    iface_.DxgkCbUnmapMemory = CbUnmapMemory;
    iface_.DxgkCbWriteDeviceSpace = CbWriteDeviceSpace;
    iface_.DxgkCbIsDevicePresent = CbIsDevicePresent;
    iface_.DxgkCbGetHandleData = CbGetHandleData;
    iface_.DxgkCbNotifyInterrupt = CbNotifyInterrupt;
    iface_.DxgkCbNotifyDpc = CbNotifyDpc;
    iface_.DxgkCbQueryMonitorInterface = CbQueryMonitorInterface;
    iface_.DxgkCbQueryVidPnInterface = QueryVidPnInterface;
    deviceInfo_.MiniportDeviceContext = nullptr;
    DeviceKey = std::string(plat::reg::kAdapterDeviceKey);
}

// A callback with no entry succeeds, so only the outcomes that should differ need setting.
NTSTATUS AdapterCallbacks::Result(Callback c) const {
    auto it = results_.find(c);
    return it == results_.end() ? STATUS_SUCCESS : it->second;
}

size_t AdapterCallbacks::Count(Callback c) const {
    size_t n = 0;
    for (auto& r : log_)
        n += r.callback == c;
    return n;
}

// Index 0 is DxgkDdiAddDevice; with 8-byte pointers, index 2 reads at offset 16,
// DxgkDdiStopDevice. The index must be below kEntryPointMembers, as nothing checks it. A null
// result means the driver left that entry unset.
const void* EntryPointAt(const DRIVER_INITIALIZATION_DATA& data, int index) {
    // The members after Version are pointers laid out back to back.
    const auto* base = reinterpret_cast<const uint8_t*>(&data.DxgkDdiAddDevice);
    const void* p;
    std::memcpy(&p, base + size_t(index) * sizeof(void*), sizeof p);
    return p;
}

const char* EntryPointName(int index) {
    return kEntryNames[index];
}

// Builds an ACPI output buffer: a 12-byte header, then 8 bytes per integer. A negative count means
// the real number of values, so {1, 2} gives length 28 and count 2. Any other count is written as
// given, so passing 5 yields a header claiming five arguments over the same 28 bytes.
std::vector<uint8_t> AcpiIntegerPackage(const std::vector<ULONG>& values, long count) {
    const ULONG header[3] = {ACPI_EVAL_OUTPUT_BUFFER_SIGNATURE, static_cast<ULONG>(12 + values.size() * 8),
                             count < 0 ? static_cast<ULONG>(values.size()) : static_cast<ULONG>(count)};
    std::vector<uint8_t> out(sizeof header + values.size() * sizeof(ACPI_METHOD_ARGUMENT));
    std::memcpy(out.data(), header, sizeof header);
    for (size_t i = 0; i < values.size(); ++i) {
        const ACPI_METHOD_ARGUMENT arg{ACPI_METHOD_ARGUMENT_INTEGER, sizeof(ULONG), values[i]};
        std::memcpy(out.data() + sizeof header + i * sizeof arg, &arg, sizeof arg);
    }
    return out;
}

MiniportLoader::~MiniportLoader() {
    Unload();
}

// True means DriverEntry was found and run, not that it succeeded; its status is kept in
// entryStatus_. If the export is missing, the module stays open until Unload or the destructor
// closes it.
bool MiniportLoader::Load(const std::string& path) {
    // RTLD_NOW makes an unresolved symbol fail here, with a message, instead of at the first call
    // into the driver.
    module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module_) {
        // dlerror may return null, which must not be assigned to a std::string.
        const char* e = dlerror();
        error_ = e ? e : "dlopen failed";
        return false;
    }
    using Entry = NTSTATUS (*)(PDRIVER_OBJECT, UNICODE_STRING*);
    auto entry = reinterpret_cast<Entry>(dlsym(module_, "DriverEntry"));
    if (!entry) {
        error_ = "the module exports no DriverEntry";
        return false;
    }
    // RtlInitUnicodeString points at the characters without copying them, so the array is static
    // and remains valid after Load returns.
    static const char16_t kPath[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Orlivex";
    UNICODE_STRING registryPath;
    RtlInitUnicodeString(&registryPath, kPath);
    entryStatus_ = entry(&driver_, &registryPath);
    return true;
}

void* MiniportLoader::Symbol(const char* name) const {
    return module_ ? dlsym(module_, name) : nullptr;
}

// The driver's unload routine lives in the module, so it must run before dlclose. Resetting
// driver_ afterwards drops entry pointers into unmapped code. A repeated call does nothing, which
// lets the destructor follow an explicit Unload.
void MiniportLoader::Unload() {
    if (!module_)
        return;
    if (driver_.Registered && driver_.InitData.DxgkDdiUnload)
        driver_.InitData.DxgkDdiUnload();
    dlclose(module_);
    module_ = nullptr;
    driver_ = DRIVER_OBJECT{};
}

} // namespace plat::dxgk

NTSTATUS DxgkInitialize(PDRIVER_OBJECT driverObject, UNICODE_STRING* registryPath,
                        DRIVER_INITIALIZATION_DATA* initData) {
    using namespace plat::dxgk;
    // Counted ahead of the checks, so rejected registrations are included.
    ++G().initializeCalls;
    if (!driverObject || !registryPath || !initData)
        return STATUS_INVALID_PARAMETER;
    // Tables built for a newer interface version are accepted; only older ones are turned away.
    if (initData->Version < DXGKDDI_INTERFACE_VERSION)
        return STATUS_NOT_SUPPORTED;
    // The graphics kernel cannot run an adapter without these.
    if (!initData->DxgkDdiAddDevice || !initData->DxgkDdiStartDevice || !initData->DxgkDdiStopDevice ||
        !initData->DxgkDdiRemoveDevice || !initData->DxgkDdiDispatchIoRequest || !initData->DxgkDdiInterruptRoutine ||
        !initData->DxgkDdiDpcRoutine || !initData->DxgkDdiUnload)
        return STATUS_INVALID_PARAMETER;
    // Tested after the table checks, so a malformed table still reports its own error, and before
    // anything is written, so on a forced failure Registered stays unset and Unload skips the
    // driver's unload routine.
    if (!NT_SUCCESS(G().initializeResult))
        return G().initializeResult;
    // Copied by value, so the driver may build the table on its stack.
    driverObject->InitData = *initData;
    driverObject->Registered = true;
    // Length is in bytes and the characters are 16-bit, so a Length of 10 copies 5 characters; no
    // terminator is needed.
    if (registryPath->Buffer)
        driverObject->RegistryPath.assign(registryPath->Buffer, registryPath->Length / 2);
    // Returns the stored status, not a plain STATUS_SUCCESS, so a forced success code other than
    // zero reaches the driver.
    return G().initializeResult;
}
