// The one source of the target that owns the test binaries' precompiled header;
// linked with gtest_main like every test binary.
#include <gtest/gtest.h>
