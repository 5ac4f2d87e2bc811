#pragma once
// Byte-level helpers of the context model tests.
#include "record/testing.h"

namespace context_test {
using namespace record::testing;
}  // namespace context_test
