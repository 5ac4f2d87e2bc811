#pragma once
// Shared by the translation units of the module: adding public names (each
// also appended to `__all__`), raising binding errors as the exception class
// of their kind, and the runtime guard of blocking calls.
#include <pybind11/pybind11.h>

#include <string>

#include <tl/expected.hpp>

#include "bytes/bytes.h"

#include "ffi/common/binding_error.h"
#include "ffi/common/validate.h"

namespace qor::ffi::python {

namespace py = pybind11;
using common::QorPyError;

// Sets `name` on the module and appends it to `__all__`.
void add_public(py::module_& m, const char* name, py::handle value);

// Creates the ten exception classes (once per process) and adds them.
void register_exceptions(py::module_& m);
// The class of a kind (permission errors raise UcanError).
py::handle exception_class(QorPyError::Kind kind);
// The exception object a binding error becomes.
py::object make_exception(const QorPyError& e);
[[noreturn]] void raise(const QorPyError& e);

// A failed argument check raised as ValidationError (QOR-VALID-7001).
inline void check_arg(const common::validate::Check& c) {
  if (!c) raise(QorPyError::validation(c.error().message));
}

// RuntimeError unless the runtime exists and this is not one of its threads.
void require_runtime_off_worker();

// Converts a Python int to an unsigned 64-bit value the way argument parsing
// does: TypeError naming `name` for a non-integer, the interpreter's
// OverflowError for a negative or too large one.
std::uint64_t to_u64(py::handle value, const char* name);

// "TypeName: str(exc)" of the pending Python exception, which is cleared.
std::string describe_pending_exception();

// Bytes from bytes, bytearray or any sequence of integers 0..255 (a str is
// refused); the failure as "TypeName: text".
tl::expected<util::Bytes, std::string> bytes_of(py::handle obj);

}  // namespace qor::ffi::python
