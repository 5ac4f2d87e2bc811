#include "ffi/python/convert.h"

#include <cmath>
#include <cstdio>

#include "primitives/primitives.h"

namespace qor::ffi::python::types {
namespace {

namespace py = pybind11;
using common::QorPyError;
using Result = tl::expected<nlohmann::json, QorPyError>;

tl::unexpected<QorPyError> fail(std::string m) { return tl::unexpected(QorPyError::validation(std::move(m))); }

std::string depth_message() {
  return "maximum nesting depth (" + std::to_string(MAX_DEPTH) + ") exceeded in Python-to-JSON conversion";
}

std::string type_name(py::handle obj) {
  PyObject* name = PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj.ptr())), "__name__");
  if (!name) {
    PyErr_Clear();
    return "<unknown>";
  }
  std::string out = "<unknown>";
  if (PyUnicode_Check(name)) {
    if (const char* s = PyUnicode_AsUTF8(name)) out = s;
    else PyErr_Clear();
  }
  Py_DECREF(name);
  return out;
}

// The text of the pending Python error, which is cleared.
std::string take_error_text() {
  py::error_already_set e;
  return e.what();
}

tl::expected<std::string, std::string> utf8_of(py::handle obj) {
  Py_ssize_t size = 0;
  const char* s = PyUnicode_AsUTF8AndSize(obj.ptr(), &size);
  if (!s) return tl::unexpected(take_error_text());
  return std::string(s, static_cast<std::size_t>(size));
}

}  // namespace

Result py_any_to_json(py::handle obj, int depth) {
  PyObject* o = obj.ptr();
  if (Py_IS_TYPE(o, &PyBool_Type)) return nlohmann::json(o == Py_True);
  if (o == Py_None) return nlohmann::json(nullptr);
  if (PyUnicode_Check(o)) {
    auto s = utf8_of(obj);
    if (!s) return fail("failed to extract string: " + s.error());
    return nlohmann::json(std::move(*s));
  }
  if (PyFloat_Check(o)) {
    double d = PyFloat_AsDouble(o);
    if (d == -1.0 && PyErr_Occurred()) return fail("failed to extract float: " + take_error_text());
    if (std::isnan(d)) return fail("float value NaN is not representable in JSON (NaN or Infinity)");
    if (std::isinf(d)) {
      return fail(std::string("float value ") + (d > 0 ? "inf" : "-inf") +
                  " is not representable in JSON (NaN or Infinity)");
    }
    return nlohmann::json(d);
  }
  if (PyIndex_Check(o)) {
    PyObject* idx = PyNumber_Index(o);
    if (idx) {
      int overflow = 0;
      long long v = PyLong_AsLongLongAndOverflow(idx, &overflow);
      bool failed = v == -1 && PyErr_Occurred();
      Py_DECREF(idx);
      if (failed) PyErr_Clear();
      if (!failed && overflow == 0) {
        if (v >= 0) return nlohmann::json(static_cast<std::uint64_t>(v));
        return nlohmann::json(static_cast<std::int64_t>(v));
      }
    } else {
      PyErr_Clear();
    }
  }
  if (PyDict_Check(o)) return py_dict_to_json_depth(obj, depth);
  if (PyList_Check(o)) {
    if (depth >= MAX_DEPTH) return fail(depth_message());
    nlohmann::json arr = nlohmann::json::array();
    Py_ssize_t n = PyList_Size(o);
    arr.get_ptr<nlohmann::json::array_t*>()->reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < PyList_Size(o); ++i) {
      auto item = py::reinterpret_borrow<py::object>(PyList_GetItem(o, i));
      auto v = py_any_to_json(item, depth + 1);
      if (!v) return v;
      arr.push_back(std::move(*v));
    }
    return arr;
  }
  return fail("unsupported Python type for JSON conversion: " + type_name(obj) +
              " — only str, int, float, bool, None, list, and dict are supported");
}

Result py_dict_to_json_depth(py::handle dict, int depth) {
  if (depth >= MAX_DEPTH) return fail(depth_message());
  nlohmann::json out = nlohmann::json::object();
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t pos = 0;
  Py_ssize_t size = PyDict_Size(dict.ptr());
  // Hold the dictionary: a value's conversion must not free it under us.
  auto hold = py::reinterpret_borrow<py::object>(dict);
  while (PyDict_Next(dict.ptr(), &pos, &key, &value)) {
    auto k = py::reinterpret_borrow<py::object>(key);
    auto v = py::reinterpret_borrow<py::object>(value);
    if (!PyUnicode_Check(key)) {
      return fail("dict key must be a string, got " + type_name(k) + ": '" + type_name(k) +
                  "' object cannot be converted to 'PyString'");
    }
    auto ks = utf8_of(k);
    if (!ks) return fail("dict key must be a string, got " + type_name(k) + ": " + ks.error());
    auto jv = py_any_to_json(v, depth + 1);
    if (!jv) return jv;
    out[*ks] = std::move(*jv);
    if (PyDict_Size(dict.ptr()) != size) return fail("dictionary changed size during iteration");
  }
  return out;
}

py::object json_value_to_py(const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null: return py::none();
    case T::boolean: return py::bool_(value.get<bool>());
    case T::number_unsigned: return py::int_(value.get<std::uint64_t>());
    case T::number_integer: return py::int_(value.get<std::int64_t>());
    case T::number_float: return py::float_(value.get<double>());
    case T::string: return py::str(value.get_ref<const std::string&>());
    case T::array: {
      py::list out(value.size());
      std::size_t i = 0;
      for (const auto& item : value) out[i++] = json_value_to_py(item);
      return out;
    }
    case T::object: {
      py::dict out;
      for (const auto& [k, v] : value.items()) out[py::str(k)] = json_value_to_py(v);
      return out;
    }
    default: return py::none();
  }
}

std::string generate_random_id(const std::string& prefix) {
  std::array<std::uint8_t, 16> bytes{};
  primitives::random_fill(bytes);
  std::string out = prefix + "-";
  char buf[3];
  for (auto b : bytes) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    out += buf;
  }
  return out;
}

}  // namespace qor::ffi::python::types
