// Test fixtures that start every test from a clean platform.
#pragma once

#include <gtest/gtest.h>

#include "platform/kernel/control.h"
#include "platform/registry/registry.h"

namespace orx_test {

// Resets the kernel stand-in and the registry before each test and checks for leaked pool, contiguous
// memory, MDLs and open files after it.
class KernelTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // A test that leaves blocks on purpose calls this.
    void AllowLeaks() { checkLeaks_ = false; }

private:
    bool checkLeaks_ = true;
};

} // namespace orx_test
