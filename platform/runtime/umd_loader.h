// Loads the user-mode driver module as the Direct3D runtime does: dlopen, then its one export OpenAdapter
// found by name. Loading runs the module's process attach; unloading its detach.
#pragma once

#include <string>

#include "platform/runtime/d3dddi_adapter.h"

namespace plat::runtime {

class UserModeDriverLoader {
public:
    ~UserModeDriverLoader();
    // False when the module or its export cannot be found (Error() says why).
    bool Load(const std::string& path);
    PFND3DDDI_OPENADAPTER OpenAdapter() const { return openAdapter_; }
    const std::string& Error() const { return error_; }
    void Unload();

private:
    void* module_ = nullptr;
    PFND3DDDI_OPENADAPTER openAdapter_ = nullptr;
    std::string error_;
};

} // namespace plat::runtime
