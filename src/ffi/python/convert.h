#pragma once
// Free-form Python data to JSON and back. Containers nest at most 64 levels
// (depths 0 to 63); object keys come back in ascending byte order.
#include <pybind11/pybind11.h>

#include <string>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "ffi/common/binding_error.h"

namespace qor::ffi::python::types {

inline constexpr int MAX_DEPTH = 64;

tl::expected<nlohmann::json, common::QorPyError> py_any_to_json(pybind11::handle obj, int depth);
tl::expected<nlohmann::json, common::QorPyError> py_dict_to_json_depth(pybind11::handle dict, int depth);
pybind11::object json_value_to_py(const nlohmann::json& value);
// "{prefix}-{32 lowercase hex digits}" from the operating system's random source.
std::string generate_random_id(const std::string& prefix);

}  // namespace qor::ffi::python::types
