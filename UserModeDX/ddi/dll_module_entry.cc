// Built only into the loadable module libTavrune.so (the .cc suffix keeps it out of the static library that
// tests link): the loader's process attach and detach run the library's entry routine, as the operating
// system's loader would. Tests call DllMain themselves.
#include "UserModeDX/ddi/umd_device.h"

namespace {

__attribute__((constructor)) void TavruneProcessAttach() {
    DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
}

__attribute__((destructor)) void TavruneProcessDetach() {
    DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
}

} // namespace
