#include "display_doubles.h"

#include <cstring>

#include "miniport/cbios/cbios_context.h"
#include "platform/registry/registry.h"

namespace orx_test {
DisplayDoubles& Doubles() {
    static DisplayDoubles d;
    return d;
}
void ResetDoubles() {
    Doubles() = DisplayDoubles{};
}
} // namespace orx_test

// Reads the value under the adapter's device key of the registry stand-in and hands a copy of exactly its
// bytes (on the heap, so that an overread shows under the sanitizers) to the callback.
ULONG ReadRegistryParameter(VIEW_EXTENSION*, const WCHAR* valueName, ULONG, REGISTRY_QUERY_CALLBACK callback,
                            PVOID destination) {
    std::string name = plat::reg::Narrow(valueName);
    orx_test::Doubles().registryReads.push_back({name});
    auto value = plat::reg::GetValue(plat::reg::kAdapterDeviceKey, name);
    if (!value)
        return 2;
    std::vector<uint8_t> bytes = value->data;
    bytes.shrink_to_fit();
    return callback(nullptr, destination, valueName, bytes.empty() ? nullptr : bytes.data(),
                    static_cast<ULONG>(bytes.size()));
}

ULONG CopyDwordRegistryValue(PVOID, PVOID destination, const WCHAR*, const void* data, ULONG length) {
    if (length != sizeof(ULONG) || !destination || !data)
        return 87;
    std::memcpy(destination, data, sizeof(ULONG));
    return 0;
}

namespace orx_test {
// The back-end's INT 10h slot: logs the run with the context's calling-view fields, then answers.
ULONG ScriptedInt10(CBIOS_CONTEXT* context, CBIOS_REG_PACKET* packet) {
    auto& bios = Doubles().bios;
    size_t run = bios.runs.size();
    bios.runs.push_back({context, *packet, context->pCallingView, context->bCallingViewIndex});
    if (bios.answer)
        return bios.answer(*packet, run);
    packet->Eax = CBIOS_SUCCESS;
    return 0;
}
} // namespace orx_test
