// The draw-hook tables. The hooks that recognise an application's textures and shaders are not part of this
// driver yet, so both tables hold no entry and no context gets a draw hook.
#include "UserModeDX/hal/draw_hooks.h"

namespace {

constexpr APP_HOOK_ENTRY kFirstTable[] = {{APP_HOOK_TABLE_END, nullptr}};
constexpr APP_HOOK_ENTRY kSecondTable[] = {{APP_HOOK_TABLE_END, nullptr}};

} // namespace

const APP_HOOK_ENTRY* FirstDrawHookTable() {
    return kFirstTable;
}

const APP_HOOK_ENTRY* SecondDrawHookTable() {
    return kSecondTable;
}
