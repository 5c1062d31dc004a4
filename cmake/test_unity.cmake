# The test folders whose sources compile a few at a time as one unit (cmake/Project.cmake, orx_test_unity), and
# the sources of those folders compiled alone: a file-local name of theirs (anonymous namespace, static, macro)
# clashes with one of another source of the folder. Renaming the clashing names lets a source leave the list; a
# source whose helpers share their names with many neighbours' (`Context`, `Surface`, format constants) keeps
# them in a namespace named after the source, so no neighbour's name or overload can bind in its code.
set(ORX_TEST_UNITY_FOLDERS
    tests/UserModeDX/asm
    tests/UserModeDX/ddi
    tests/UserModeDX/ddi/periphery
    tests/UserModeDX/draw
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
set(ORX_TEST_UNITY_ALONE
    tests/UserModeDX/asm/asm_vp_language_test.cpp
    tests/UserModeDX/asm/asm_vp_scan_test.cpp
    tests/UserModeDX/ddi/doubles/resource_doubles.cpp
    tests/UserModeDX/ddi/draw_checks_test.cpp
    tests/UserModeDX/ddi/format_translation_test.cpp
    tests/UserModeDX/ddi/palette_handlers_test.cpp
    tests/UserModeDX/ddi/resource_handlers_test.cpp
    tests/UserModeDX/ddi/shader_handlers_test.cpp
    tests/UserModeDX/draw/draw_emit_test.cpp
    tests/UserModeDX/draw/draw_wireframe_lines_test.cpp
    tests/UserModeDX/hal/doubles/context_doubles.cpp
    tests/UserModeDX/hal/doubles/engine_doubles.cpp
    tests/UserModeDX/hal/doubles/hal_doubles.cpp
    tests/UserModeDX/hal/engine_defaults_test.cpp
    tests/UserModeDX/hal/engine_emit_full_test.cpp
    tests/UserModeDX/hal/engine_sync_packets_test.cpp
    # Includes UserModeDX/surface/surface_resource.h, whose RoundUp64 is also defined, differently, in
    # shared/register_classes.h, which other sources of the folder include.
    tests/UserModeDX/resource/clear_resolve_test.cpp
    tests/UserModeDX/state/rs_depth_test.cpp
    tests/miniport/cbios/cbios_cea_test.cpp
    tests/miniport/cbios/cbios_detect_test.cpp
    tests/miniport/cbios/cbios_edid_test.cpp
    tests/miniport/cbios/cbios_outputs_test.cpp
    tests/miniport/cbios/cbios_post_test.cpp
    tests/miniport/core/paging_test.cpp
    tests/miniport/display/crt_adjust_test.cpp
    tests/miniport/display/device_capability_test.cpp)
