// Precompiled once per build for every test binary (see QorTargets.cmake):
// the library set plus GoogleTest and GoogleMock.
#pragma once
#include "library.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
