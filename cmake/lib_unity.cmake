# The driver and platform libraries whose sources compile a few at a time as one unit (cmake/Project.cmake,
# orx_library_unity), and the sources of those libraries compiled alone. A source of a unit shares its
# translation unit with the sources before and after it, so its file-local names (anonymous namespace, static,
# macro) carry a word of their own source wherever a neighbour of the same library defines the same name, even
# where the unit would still compile (an identical constant, an overload of a helper with other parameters: a
# call could then silently bind to the neighbour's helper, or to a file-local one hiding a shared helper), and it
# holds no using-directive or pragma at file scope (either would reach the sources after it): such a source
# names its folder's accessors qualified. The non-SSE2 math source selects its code generation target before
# its includes, which must not reach its neighbours. The vertex output source follows it alone so that the
# math source's last routine keeps its neighbour in the driver module: the kernel test reads each kernel
# routine's listing to the next symbol, and the unit's wider text alignment would put a padding byte there.
set(ORX_LIB_UNITY_FOLDERS
    platform
    miniport/cbios
    miniport/core
    miniport/display
    miniport/outputs
    UserModeDX/asm
    UserModeDX/base
    UserModeDX/ddi
    UserModeDX/draw
    UserModeDX/engine
    UserModeDX/ffpipe
    UserModeDX/hal
    UserModeDX/resource
    UserModeDX/shader
    UserModeDX/state
    UserModeDX/surface
    UserModeDX/swgeom
    UserModeDX/swvp
    UserModeDX/video
    tools/e2e)
set(ORX_LIB_UNITY_ALONE
    UserModeDX/swvp/swvp_kernels_sse.cpp
    UserModeDX/swvp/swvp_output.cpp)
