// The CPython extension module `_qor_core`, imported by the package `qor_sdk`.
#include <pybind11/pybind11.h>

#include "ffi/python/version.h"

namespace py = pybind11;

PYBIND11_MODULE(_qor_core, m) {
  m.doc() = "Native core of the qor SDK";
  m.def("version", [] { return std::string(qor::ffi::VERSION); }, "The version of the native core.");
}
