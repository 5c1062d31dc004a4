# The generator's tests hand out constant slots from their own counter, so the slot a record names is known.
orx_test_stand_ins(${prog} tavrune AllocFfPsConstSlot)
# The vertex-program fix-up's blocks are run on sample vertices by the shader tests' native interpreter.
target_sources(${prog} PRIVATE ${PROJECT_SOURCE_DIR}/tests/UserModeDX/shader/vs_interpreters.cpp)
