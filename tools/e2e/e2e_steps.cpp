// The end-to-end program's steps and the helpers its parts share.
#include "tools/e2e/e2e_steps.h"

namespace orx_e2e {

const char* StandInNote(Through) {
    return "";
}

void Step(bool ok, const std::string& what, Through through) {
    std::printf("%s %s%s\n", ok ? "ok  " : "FAIL", StandInNote(through), what.c_str());
    if (!ok)
        ++g_tally.failed;
    else
        ++g_tally.ok;
}

// What a loadable module cannot do yet: said, not counted as a step.
void Todo(const std::string& what) {
    std::printf("todo %s\n", what.c_str());
}

// Adds to `reached` the names of the steps still to be built (placeholders) that the calls since the last
// ResetPlaceholderCalls ran, each once, separated by spaces.
void AddReachedSteps(std::string* reached) {
    for (const PLACEHOLDER_CALL& call : PlaceholderCalls())
        if (reached->find(call.Name) == std::string::npos)
            *reached += (reached->empty() ? "" : " ") + call.Name;
}
std::string ReachedSteps() {
    std::string reached;
    AddReachedSteps(&reached);
    return reached;
}

// One resource of one surface (single level) created through the device, under the runtime handle `runtime`:
// the driver's handle when the creation answered S_OK (or E_NOTIMPL, with `notImplementedToo`, for a creation
// that reached steps still to be built) and made the resource, else null. `answer` receives the device's answer.
void* CreateOneSurface(const D3DDDI_DEVICEFUNCS& funcs, void* hDevice, uint32_t format, uint32_t pool, uint32_t flags,
                       const D3DDDI_SURFACEINFO* level, uintptr_t runtime, bool notImplementedToo, HRESULT* answer) {
    D3DDDIARG_CREATERESOURCE c{};
    c.Format = format;
    c.Pool = pool;
    c.pSurfList = level;
    c.SurfCount = 1;
    c.MipLevels = 1;
    c.hResource = reinterpret_cast<void*>(runtime);
    c.Flags = flags;
    const HRESULT hr = funcs.pfnCreateResource(hDevice, &c);
    if (answer)
        *answer = hr;
    const bool accepted = hr == S_OK || (notImplementedToo && hr == E_NOTIMPL);
    return accepted && c.hResource != reinterpret_cast<void*>(runtime) ? c.hResource : nullptr;
}

std::string Hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

void PrintStream(const std::vector<uint32_t>& words, bool trailer, Through through) {
    for (const std::string& line : orx_tools::FormatStream(words, trailer))
        std::printf("       %s%s\n", StandInNote(through), line.c_str());
}

Tally g_tally;

} // namespace orx_e2e
