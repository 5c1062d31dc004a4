// The source that builds a shared precompiled header (the test programs' header image, the benchmark
// programs'); it has no code of its own.
