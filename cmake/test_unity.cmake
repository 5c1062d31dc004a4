# The test folders whose sources compile a few at a time as one unit (cmake/Project.cmake, orx_test_unity), and
# the sources of those folders compiled alone: a file-local name of theirs (anonymous namespace, static, macro)
# clashes with one of another source of the folder. Renaming the clashing names lets a source leave the list.
# A folder not listed still compiles each source alone: some of its file-local names are defined by more than one
# of its sources.
set(ORX_TEST_UNITY_FOLDERS
    tests/UserModeDX/asm
    tests/UserModeDX/ddi
    tests/UserModeDX/ddi/periphery
    tests/UserModeDX/draw
    tests/UserModeDX/ffpipe
    tests/UserModeDX/hal
    tests/UserModeDX/resource/blt3d
    tests/UserModeDX/resource/engine_copy
    tests/UserModeDX/resource/lock_shadow
    tests/UserModeDX/resource/surface_blt
    tests/UserModeDX/surface
    tests/UserModeDX/swgeom
    tests/UserModeDX/video
    tests/UserModeDX/video/decode
    tests/endtoend
    tests/integration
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
    tests/UserModeDX/ffpipe/ff_ps_cached_test.cpp
    tests/UserModeDX/ffpipe/ff_ps_tokens_test.cpp
    tests/UserModeDX/ffpipe/ff_vs_state_test.cpp
    tests/UserModeDX/ffpipe/ffps_paired_test.cpp
    tests/UserModeDX/ffpipe/ffps_stages_numeric_test.cpp
    tests/UserModeDX/ffpipe/ffps_stages_test.cpp
    tests/UserModeDX/hal/doubles/context_doubles.cpp
    tests/UserModeDX/hal/doubles/engine_doubles.cpp
    tests/UserModeDX/hal/doubles/hal_doubles.cpp
    tests/UserModeDX/hal/engine_defaults_test.cpp
    tests/UserModeDX/hal/engine_emit_full_test.cpp
    tests/UserModeDX/hal/engine_sync_packets_test.cpp
    tests/UserModeDX/resource/engine_copy/engine_surface_copy_test.cpp)
