#pragma once
// Byte-level helpers of the parameter value tests.
#include "record/testing.h"

namespace params_test {
using namespace record::testing;
}  // namespace params_test
