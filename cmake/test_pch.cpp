// The source that builds a shared precompiled header (the test programs' header image, the fuzz
// harnesses'); it has no code of its own.
