# The test folders whose sources compile a few at a time as one unit (cmake/Project.cmake, orx_test_unity), and
# the sources of those folders compiled alone: a file-local name of theirs (anonymous namespace, static, macro)
# clashes with one of another source of the folder. Renaming the clashing names lets a source leave the list; a
# source whose helpers share their names with many neighbours' (`Context`, `Surface`, format constants) keeps
# them in a namespace named after the source, so no neighbour's name or overload can bind in its code.
set(ORX_TEST_UNITY_FOLDERS
    tests/UserModeDX/asm
    tests/UserModeDX/base
    tests/UserModeDX/ddi
    tests/UserModeDX/ddi/periphery
    tests/UserModeDX/draw
    tests/UserModeDX/engine
    tests/UserModeDX/ffpipe
    tests/UserModeDX/hal
    tests/UserModeDX/resource
    tests/UserModeDX/resource/blt3d
    tests/UserModeDX/resource/engine_copy
    tests/UserModeDX/resource/lock_shadow
    tests/UserModeDX/resource/surface_blt
    tests/UserModeDX/shader
    tests/UserModeDX/state
    tests/UserModeDX/surface
    tests/UserModeDX/swgeom
    tests/UserModeDX/swvp
    tests/UserModeDX/video
    tests/UserModeDX/video/decode
    tests/endtoend
    tests/integration
    tests/miniport/cbios
    tests/miniport/core
    tests/miniport/display
    tests/miniport/outputs
    tests/platform/adapter
    tests/platform/dxgk
    tests/platform/kernel
    tests/platform/runtime
    tests/platform/win32
    tests/roundtrip
    tests/tools)
set(ORX_TEST_UNITY_ALONE)
