# The test sources that run in the 64-bit builds only (asan, native), not in the 32-bit build (i386): tests
# whose outcome cannot depend on the word size or on the code the compiler generates for the target. Each still
# runs in CI once, under the sanitizers (asan). Everything else runs in both builds: wire records and their
# static_asserts, DDI and kernel records with pointers, the code generators and the software vertex JIT, the
# SSE and x87 numeric kernels, anything with pointer arithmetic on records, and the loaded modules end to end.
# When in doubt a test stays in both. docs/design.md ("Tests in the two builds") gives the reasons by group.
set(ORX_TESTS_64BIT_ONLY
    # The program-text scanners: text in, token codes, values and locations out (no record with pointers; the
    # numbers are converted by the C library's strtod, exact in both builds). The parsers, whose stacks and
    # trees hold pointers, and the assembler's memory blocks, whose header is a word, stay in both.
    tests/UserModeDX/asm/asm_vp_scan_test.cpp
    tests/UserModeDX/asm/fp_scan_test.cpp
    # The command-stream decoder: 32-bit words in, packets and printed lines out. The end-to-end and
    # loaded-module runs that print through it stay in both.
    tests/tools/command_stream_test.cpp
    tests/tools/decode_listing_test.cpp
    # The benchmark table: a Python program's text output from planted results.
    tests/tools/bench_table_test.cpp)
