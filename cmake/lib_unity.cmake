# The driver and platform libraries whose sources compile a few at a time as one unit (cmake/Project.cmake,
# orx_library_unity), and the sources of those libraries compiled alone: a file-local name of theirs (anonymous
# namespace, static, macro) has the same name as one of another source of the same library, or it holds a
# using-directive at namespace scope (which would reach the sources after it in its unit). A name shared by two
# sources is listed even where the unit would still compile (an identical constant, an overload of a helper with
# other parameters): a call could then silently bind to the neighbour's helper. Many sources define file-local
# accessors and constants of the same names (the adapter's and the device's records, primitive-type, register
# and packet numbers); renaming the shared names lets a source leave the list.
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
    UserModeDX/ffpipe/ff_ps_cached.cpp
    UserModeDX/ffpipe/ff_ps_tokens.cpp
    UserModeDX/swvp/swvp_kernels_sse.cpp)
