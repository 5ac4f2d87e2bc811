// Precompiled once per build for every library (see QorTargets.cmake): the
// standard headers most sources use, tl::expected, nlohmann-json and the record
// layer, which pulls in the MessagePack and JSON codecs. Sources still include
// what they use; this header only saves parsing it again.
#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "bytes/bytes.h"
#include "record/record.h"
