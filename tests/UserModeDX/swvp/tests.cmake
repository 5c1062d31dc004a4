# The stage doubles stand in for the real stage generators in the runs through SwvpRunProgram; the stage
# tests reach the real ones as orx_real_<function>. The draw-time entries map vertex buffers through recording
# stand-ins of the surface module (MapAllocation, UnmapAllocation, HalSurfaceSizeBytes); the culling reads the
# command backlog from a stand-in CmdBufFlush. The vertex ring is made of stand-in video memory, pool blocks
# and a sync record whose fence the test completes.
orx_test_stand_ins(${prog} tavrune MapAllocation UnmapAllocation HalSurfaceSizeBytes CmdBufFlush
                   CreateVideoMemory FreeVideoMemory AllocPoolBlock FreePoolBlock HwCreateSyncRecord
                   HwDestroySyncRecord HwIssueSyncRecord HwQuerySyncRecord SwvpCreateFetchGen SwvpDeleteFetchGen SwvpSetFetchRunState SwvpGetFetchCode
                   SwvpFetchCurrentCode SwvpFetchCurrentSize SwvpCreateOutputGen SwvpDeleteOutputGen
                   SwvpSetOutputRunState SwvpGetOutputCode SwvpOutputCurrentCode SwvpOutputCurrentSize)

# Extra runs in the 32-bit build: the CPU probe on the real processor of chosen qemu-i386 processor
# models, through qemu-i386 called explicitly (also where the host runs 32-bit programs itself).
# The default model has SSE2 (class 2); pentium3 reports SSE without SSE2 (class 1); pentium2 has MMX
# but no SSE (class 0) and traps SSE instructions, so it runs a program that does nothing but probe.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  find_program(ORX_QEMU_I386_PROGRAM qemu-i386)
  if(ORX_QEMU_I386_PROGRAM)
    add_executable(swvp_cpu_probe ${d}/cpu_probe_main.cc ${PROJECT_SOURCE_DIR}/UserModeDX/swvp/swvp_state.cpp
                                  ${PROJECT_SOURCE_DIR}/platform/win32/cpuid.cpp
                                  ${PROJECT_SOURCE_DIR}/platform/win32/machine_status.cpp)
    target_include_directories(swvp_cpu_probe PRIVATE ${PROJECT_SOURCE_DIR})
    target_compile_options(swvp_cpu_probe PRIVATE -mno-sse -mno-sse2 -mfpmath=387)
    orx_warnings(swvp_cpu_probe)
    add_dependencies(${prog} swvp_cpu_probe)

    add_test(NAME swvp_cpu_probe_default_model
             COMMAND ${ORX_QEMU_I386_PROGRAM} $<TARGET_FILE:${prog}> --gtest_filter=SwvpCpuProbe.RealProcessor)
    set_tests_properties(swvp_cpu_probe_default_model PROPERTIES ENVIRONMENT "ORX_EXPECT_CPU_CLASS=2")
    add_test(NAME swvp_cpu_probe_pentium3
             COMMAND ${ORX_QEMU_I386_PROGRAM} $<TARGET_FILE:${prog}> --gtest_filter=SwvpCpuProbe.RealProcessor)
    set_tests_properties(swvp_cpu_probe_pentium3 PROPERTIES ENVIRONMENT "QEMU_CPU=pentium3;ORX_EXPECT_CPU_CLASS=1")
    # The kernels' bounds hold under qemu too, which computes the approximate reciprocal exactly.
    add_test(NAME swvp_kernels_under_qemu
             COMMAND ${ORX_QEMU_I386_PROGRAM} $<TARGET_FILE:${prog}> --gtest_filter=SwvpKernels.*)
    # Compiled programs on a processor with SSE but no SSE2: only the SSE class runs.
    add_test(NAME swvp_codegen_pentium3
             COMMAND ${ORX_QEMU_I386_PROGRAM} $<TARGET_FILE:${prog}> --gtest_filter=SwvpCodeGenTest.*)
    set_tests_properties(swvp_codegen_pentium3 PROPERTIES ENVIRONMENT "QEMU_CPU=pentium3")
    # The stages' generated code on a processor with SSE but no SSE2.
    add_test(NAME swvp_stages_pentium3
             COMMAND ${ORX_QEMU_I386_PROGRAM} $<TARGET_FILE:${prog}> --gtest_filter=SwvpFetchStage.*:SwvpOutputStage.*:SwvpRunTest.*Real*:SwvpDrawGlueTest.*:SwcullTest.*)
    set_tests_properties(swvp_stages_pentium3 PROPERTIES ENVIRONMENT "QEMU_CPU=pentium3")
    add_test(NAME swvp_cpu_probe_pentium2 COMMAND ${ORX_QEMU_I386_PROGRAM} $<TARGET_FILE:swvp_cpu_probe>)
    set_tests_properties(swvp_cpu_probe_pentium2 PROPERTIES ENVIRONMENT "QEMU_CPU=pentium2"
                                                            PASS_REGULAR_EXPRESSION "^class 0 sse 0 sse2 0")
  endif()
endif()

# The compiler's numeric tests compare with the reference interpreter of the shader tests.
target_sources(${prog} PRIVATE ${PROJECT_SOURCE_DIR}/tests/UserModeDX/shader/vs_interpreters.cpp)
