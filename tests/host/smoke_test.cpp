/*
 * Passes unconditionally, showing only that a GoogleTest program builds and runs.
 */
#include <gtest/gtest.h>
TEST(HostSmoke, Nothing) { SUCCEED(); }
