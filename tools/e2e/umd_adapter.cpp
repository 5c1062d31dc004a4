// The user-mode driver's adapter lines of the end-to-end program: the loadable module's adapter and device, and
// the capabilities the opened adapter answers.
#include "tools/e2e/e2e_steps.h"

namespace orx_e2e {

// The runtime's side of the user-mode driver: load libTavrune.so, open an adapter (chip 0x8E10), create and
// destroy a device, close the adapter. Should the module refuse the adapter for want of memory (a hardware
// context it cannot build), that answer is reported as "todo" (and named in the last line), not as a step.
void RunUserModeDriver(const std::string& dir) {
    const std::string module = dir + "/libTavrune.so";
    const size_t heapsBefore = plat::win32::HeapCount();
    plat::runtime::UserModeDriverLoader loader;
    if (!loader.Load(module)) {
        Step(false, "load " + module + ": " + loader.Error());
        return;
    }
    Step(loader.OpenAdapter() != nullptr, "loaded " + module + ", OpenAdapter found");
    Step(plat::win32::HeapCount() == heapsBefore + 1, "process attach created the private heap");

    plat::runtime::ResetDeviceCallbacks();
    UMD_ADAPTER_INFO info{};
    info.VendorId = 0x5A54;
    info.DeviceId = 0x8E10;
    info.BaseClass = 3;
    auto& bytes = plat::runtime::AdapterCallbackSettings().adapterInfo;
    bytes.assign(reinterpret_cast<const uint8_t*>(&info), reinterpret_cast<const uint8_t*>(&info) + sizeof info);
    const D3DDDI_ADAPTERCALLBACKS adapterCallbacks = plat::runtime::RecordingAdapterCallbacks();
    D3DDDI_ADAPTERFUNCS adapterFuncs{};
    D3DDDIARG_OPENADAPTER open{};
    open.hAdapter = reinterpret_cast<void*>(uintptr_t{0xADA0});
    open.Interface = 9;
    open.Version = 1;
    open.pAdapterCallbacks = &adapterCallbacks;
    open.pAdapterFuncs = &adapterFuncs;
    const HRESULT opened = loader.OpenAdapter()(&open);
    if (opened == E_OUTOFMEMORY) {
        Todo("the loadable user-mode driver cannot open an adapter yet: open adapter answered " +
             Hex(static_cast<unsigned>(opened)));
    } else {
        Step(opened == S_OK && adapterFuncs.pfnCreateDevice, "adapter opened: " + Hex(static_cast<unsigned>(opened)));
        g_tally.userModuleOpens = opened == S_OK;
    }
    if (opened == S_OK && adapterFuncs.pfnCreateDevice && adapterFuncs.pfnCloseAdapter) {
        const D3DDDI_DEVICECALLBACKS callbacks = plat::runtime::RecordingDeviceCallbacks();
        const plat::runtime::RenderBuffers buffers = plat::runtime::TakeInitialRenderBuffers();
        D3DDDI_DEVICEFUNCS funcs{};
        D3DDDIARG_CREATEDEVICE create{};
        create.hDevice = reinterpret_cast<void*>(uintptr_t{0xDE70});
        create.Interface = 9;
        create.Version = 1;
        create.pCallbacks = &callbacks;
        create.pCommandBuffer = buffers.commandBuffer;
        create.CommandBufferSize = buffers.commandBufferSize;
        create.pAllocationList = buffers.allocationList;
        create.AllocationListSize = buffers.allocationListSize;
        create.pPatchLocationList = buffers.patchLocationList;
        create.PatchLocationListSize = buffers.patchLocationListSize;
        create.pDeviceFuncs = &funcs;
        const HRESULT created = adapterFuncs.pfnCreateDevice(open.hAdapter, &create);
        Step(created == S_OK && funcs.pfnDestroyDevice, "device created: " + Hex(static_cast<unsigned>(created)));
        if (created == S_OK && funcs.pfnDestroyDevice)
            Step(funcs.pfnDestroyDevice(create.hDevice) == S_OK, "device destroyed");
        Step(adapterFuncs.pfnCloseAdapter(open.hAdapter) == S_OK, "adapter closed");
    }
    Step(plat::win32::HeapLiveBlocks() == 0,
         "user-mode heap blocks left: " + std::to_string(plat::win32::HeapLiveBlocks()));
    loader.Unload();
    Step(plat::win32::HeapCount() == heapsBefore, "process detach destroyed the private heap");
    plat::runtime::ResetDeviceCallbacks();
}

// What the opened adapter's capability device answers: the format list, D3DCAPS9 and the query list; then the
// compatibility rules of a process whose executable the detection tables list.
void ReportCapabilities(const D3DDDI_ADAPTERFUNCS& adapterFuncs, void* hAdapter, Through through) {
    uint32_t formatCount = 0;
    D3DDDIARG_GETCAPS query{D3DDDICAPS_GETFORMATCOUNT, nullptr, &formatCount, sizeof formatCount};
    HRESULT hr = adapterFuncs.pfnGetCaps(hAdapter, &query);
    std::vector<FORMATOP> formats(formatCount);
    query = {D3DDDICAPS_GETFORMATDATA, nullptr, formats.data(), static_cast<uint32_t>(formatCount * sizeof(FORMATOP))};
    const HRESULT formatsHr = formatCount ? adapterFuncs.pfnGetCaps(hAdapter, &query) : E_FAIL;
    D3DCAPS9 caps{};
    query = {D3DDDICAPS_GETD3D9CAPS, nullptr, &caps, sizeof caps};
    const HRESULT capsHr = adapterFuncs.pfnGetCaps(hAdapter, &query);
    uint32_t queryCount = 0;
    query = {D3DDDICAPS_GETD3DQUERYCOUNT, nullptr, &queryCount, sizeof queryCount};
    const HRESULT countHr = adapterFuncs.pfnGetCaps(hAdapter, &query);
    std::vector<uint32_t> queryTypes(queryCount);
    query = {D3DDDICAPS_GETD3DQUERYDATA, nullptr, queryTypes.data(), static_cast<uint32_t>(queryCount * 4)};
    const HRESULT typesHr = queryCount ? adapterFuncs.pfnGetCaps(hAdapter, &query) : E_FAIL;
    std::string types;
    for (uint32_t t : queryTypes)
        types += (types.empty() ? "" : " ") + std::to_string(t);
    StepResult capsResult("caps.device",
                          hr == S_OK && formatsHr == S_OK && capsHr == S_OK && countHr == S_OK && typesHr == S_OK);
    capsResult.Set("formats", formatCount)
        .Set("maxTextureWidth", caps.MaxTextureWidth)
        .Set("vertexShader", caps.VertexShaderVersion)
        .Set("pixelShader", caps.PixelShaderVersion);
    for (uint32_t t : queryTypes)
        capsResult.Set("queryType", t);
    Step(capsResult,
         "chain: caps: " + std::to_string(formatCount) + " formats, MaxTextureWidth " +
             std::to_string(caps.MaxTextureWidth) + ", vertex shader " + Hex(caps.VertexShaderVersion) +
             ", pixel shader " + Hex(caps.PixelShaderVersion) + ", query types " + types,
         through);

    // The capability device's own context runs the rules again under a listed executable name, then under
    // the default name, which leaves its words as they were.
    auto* adapter = static_cast<UMD_ADAPTER*>(hAdapter);
    HAL_CONTEXT* hal =
        adapter && adapter->CapsDevice && adapter->CapsDevice->LhDevice ? adapter->CapsDevice->LhDevice->Hal : nullptr;
    if (!hal) {
        Step(false, "chain: the capability device has no hardware context", through);
        return;
    }
    // The rules may write settings and the capability word that other contexts of the adapter share.
    std::vector<uint32_t> savedSettings(hal->Settings, hal->Settings + (hal->Settings ? DRIVER_SETTINGS_WORDS : 0));
    std::vector<uint32_t> savedLimits(hal->EngineLimits,
                                      hal->EngineLimits + (hal->EngineLimits ? HW_ENGINE_LIMIT_WORDS : 0));
    plat::win32::SetModuleFileName("C:\\Games\\APP092.EXE");
    LoadGamePatches(hal, 0);
    const uint32_t id = hal->ApplicationId;
    const uint32_t flags = hal->CompatibilityFlags;
    const bool hooked = hal->DrawHook != nullptr;
    plat::win32::ResetModuleFileName();
    LoadGamePatches(hal, 0);
    std::copy(savedSettings.begin(), savedSettings.end(), hal->Settings);
    std::copy(savedLimits.begin(), savedLimits.end(), hal->EngineLimits);
    Step(StepResult("caps.application", id == 92 && hal->ApplicationId == 0)
             .Set("id", id)
             .Set("flags", flags)
             .Set("drawHook", hooked)
             .Set("idAfter", hal->ApplicationId),
         "chain: application APP092.EXE: id " + std::to_string(id) + ", compatibility flags " + Hex(flags) +
             ", draw hook " + (hooked ? "chosen" : "none"),
         through);
}

} // namespace orx_e2e
