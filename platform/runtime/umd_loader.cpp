/*
 * Owns one dlopen handle and the entry point found in it, releasing both on reload, on failure and
 * on destruction.
 */
#include "platform/runtime/umd_loader.h"

#include <dlfcn.h>

namespace plat::runtime {

UserModeDriverLoader::~UserModeDriverLoader() {
    Unload();
}

bool UserModeDriverLoader::Load(const std::string& path) {
    Unload();
    // RTLD_NOW makes an unresolved function symbol fail here rather than at its first call.
    module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module_) {
        const char* e = dlerror();
        error_ = e ? e : "dlopen failed";
        return false;
    }
    void* symbol = dlsym(module_, "OpenAdapter");
    if (!symbol) {
        error_ = "no export OpenAdapter";
        Unload();
        return false;
    }
    openAdapter_ = reinterpret_cast<PFND3DDDI_OPENADAPTER>(symbol);
    return true;
}

void UserModeDriverLoader::Unload() {
    // The pointer leads into the module's code, so it must not outlive the handle.
    openAdapter_ = nullptr;
    if (module_) {
        dlclose(module_);
        module_ = nullptr;
    }
}

} // namespace plat::runtime
