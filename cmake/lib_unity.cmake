# The driver and platform libraries whose sources compile a few at a time as one unit (cmake/Project.cmake,
# orx_library_unity), and the sources of those libraries compiled alone: a file-local name of theirs (anonymous
# namespace, static, macro) clashes with one of another source of the same library. The other libraries compile
# source by source: most of their sources define file-local helpers and constants of the same names (accessors
# of the adapter's and the device's records, primitive-type, register and packet numbers), several per unit. A
# library joins once its sources compile as units; renaming the clashing names lets a source leave the list.
set(ORX_LIB_UNITY_FOLDERS
    platform
    miniport/core
    UserModeDX/base
    UserModeDX/engine
    UserModeDX/hal
    UserModeDX/swgeom)
set(ORX_LIB_UNITY_ALONE
    miniport/core/present_stretch.cpp
    platform/kernel/files.cpp
    platform/runtime/escape_standin.cpp
    platform/runtime/render_standin.cpp
    platform/win32/library.cpp
    platform/win32/module.cpp
    UserModeDX/engine/vs_validate.cpp
    UserModeDX/swgeom/soa_elementwise.cpp
    UserModeDX/swgeom/swcull_kernels.cpp)
