/*
 * Creates and destroys one instance without running it.
 */
#include <gtest/gtest.h>

#include "plugin/lifecycle.hpp"

TEST(Smoke, Creates) {
    auto* self = ostrevo::instance_create(48000.0);
    // A null return ends the test before the destroy.
    ASSERT_NE(self, nullptr);
    ostrevo::instance_destroy(self);
}
