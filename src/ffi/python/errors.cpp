// The exception classes of the module and how a binding error becomes one.
#include <array>

#include "ffi/python/binding.h"
#include "ffi/python/runtime.h"

namespace qor::ffi::python {
namespace {

struct ExceptionSpec {
  const char* name;
  const char* doc;
};

// In the order they are added; QorError is the base of the others.
constexpr std::array<ExceptionSpec, 10> EXCEPTIONS{{
    {"QorError", "Base exception for all QOR protocol errors."},
    {"IdentityError", "An identity operation failed (DID creation, resolution, key rotation)."},
    {"ContextError", "A context lifecycle operation failed (create, join, leave, close, send)."},
    {"CryptoError", "A cryptographic operation failed (MLS, sender keys, encryption, decryption)."},
    {"TransportError", "A transport operation failed (connection, send, subscription)."},
    {"UcanError", "A UCAN operation failed (validation, minting, revocation)."},
    {"ValidationError", "Input validation failed (malformed data, schema mismatch, constraint violation)."},
    {"SagaAbortedError",
     "A cross-context outlet-invocation saga aborted at a Prepare phase. args = (message, code, retry_after_ms): "
     "retry_after_ms is an int of milliseconds or None (never 0)."},
    {"SagaNeedsRepairError",
     "A cross-context outlet-invocation saga exhausted its Commit retries and may have diverged. args = (message, "
     "code, saga_id): saga_id is the durable operator-repair handle."},
    {"SagaBusyError",
     "A cross-context outlet-invocation saga's participant context set overlapped an in-flight saga. args = "
     "(message, code, contended_context)."},
}};

// Created once per process and kept for its life.
std::array<PyObject*, 10> g_classes{};

std::size_t index_of(QorPyError::Kind kind) {
  switch (kind) {
    case QorPyError::Kind::Identity: return 1;
    case QorPyError::Kind::Context: return 2;
    case QorPyError::Kind::Crypto: return 3;
    case QorPyError::Kind::Transport: return 4;
    case QorPyError::Kind::Permission: return 5;
    case QorPyError::Kind::Validation: return 6;
    case QorPyError::Kind::SagaAborted: return 7;
    case QorPyError::Kind::SagaNeedsRepair: return 8;
    case QorPyError::Kind::SagaBusy: return 9;
  }
  return 0;
}

}  // namespace

void add_public(py::module_& m, const char* name, py::handle value) {
  m.attr(name) = value;
  if (!py::hasattr(m, "__all__")) m.attr("__all__") = py::list();
  m.attr("__all__").cast<py::list>().append(name);
}

void register_exceptions(py::module_& m) {
  for (std::size_t i = 0; i < EXCEPTIONS.size(); ++i) {
    if (!g_classes[i]) {
      std::string qualified = std::string("qor_sdk.") + EXCEPTIONS[i].name;
      PyObject* base = i == 0 ? PyExc_Exception : g_classes[0];
      PyObject* cls = PyErr_NewExceptionWithDoc(qualified.c_str(), EXCEPTIONS[i].doc, base, nullptr);
      if (!cls) throw py::error_already_set();
      g_classes[i] = cls;
    }
    add_public(m, EXCEPTIONS[i].name, g_classes[i]);
  }
}

py::handle exception_class(QorPyError::Kind kind) { return g_classes[index_of(kind)]; }

py::object make_exception(const QorPyError& e) {
  py::handle cls = exception_class(e.kind());
  switch (e.kind()) {
    case QorPyError::Kind::SagaAborted: {
      py::object retry = e.retry_after_ms() ? py::object(py::int_(*e.retry_after_ms())) : py::object(py::none());
      return cls(e.to_string(), e.code(), retry);
    }
    case QorPyError::Kind::SagaNeedsRepair:
    case QorPyError::Kind::SagaBusy:
      return cls(e.to_string(), e.code(), e.extra_text());
    default:
      return cls(e.to_string());
  }
}

void raise(const QorPyError& e) {
  py::object exc = make_exception(e);
  PyErr_SetObject(exception_class(e.kind()).ptr(), exc.ptr());
  throw py::error_already_set();
}

void require_runtime_off_worker() {
  if (!Runtime::get()) {
    PyErr_SetString(PyExc_RuntimeError, RUNTIME_NOT_INITIALISED);
    throw py::error_already_set();
  }
  if (Runtime::on_runtime_thread()) {
    PyErr_SetString(PyExc_RuntimeError, ON_RUNTIME_THREAD);
    throw py::error_already_set();
  }
}

std::uint64_t to_u64(py::handle value, const char* name) {
  if (!PyLong_Check(value.ptr())) {
    PyErr_Format(PyExc_TypeError, "argument '%s': '%s' object cannot be interpreted as an integer", name,
                 Py_TYPE(value.ptr())->tp_name);
    throw py::error_already_set();
  }
  unsigned long long v = PyLong_AsUnsignedLongLong(value.ptr());
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw py::error_already_set();
  return v;
}

std::string describe_pending_exception() {
  py::error_already_set err;
  std::string name = "<unknown>";
  try {
    py::object t = err.type();
    name = py::str(t.attr("__qualname__"));
  } catch (py::error_already_set&) {
  }
  std::string text;
  try {
    text = py::str(err.value());
  } catch (py::error_already_set&) {
    text = "<exception str() failed>";
  }
  return name + ": " + text;
}

tl::expected<util::Bytes, std::string> bytes_of(py::handle obj) {
  PyObject* o = obj.ptr();
  if (PyUnicode_Check(o)) return tl::unexpected(std::string("TypeError: 'str' object cannot be converted to 'Vec<u8>'"));
  if (PyBytes_Check(o)) {
    auto* p = reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(o));
    return util::Bytes(p, p + PyBytes_GET_SIZE(o));
  }
  if (PyByteArray_Check(o)) {
    auto* p = reinterpret_cast<const std::uint8_t*>(PyByteArray_AS_STRING(o));
    return util::Bytes(p, p + PyByteArray_GET_SIZE(o));
  }
  if (!PySequence_Check(o)) {
    return tl::unexpected("TypeError: '" + std::string(Py_TYPE(o)->tp_name) + "' object cannot be converted to 'Sequence'");
  }
  Py_ssize_t n = PySequence_Size(o);
  if (n < 0) return tl::unexpected(describe_pending_exception());
  util::Bytes out;
  out.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PySequence_GetItem(o, i);
    if (!item) return tl::unexpected(describe_pending_exception());
    if (!PyLong_Check(item)) {
      std::string name = Py_TYPE(item)->tp_name;
      Py_DECREF(item);
      return tl::unexpected("TypeError: '" + name + "' object cannot be interpreted as an integer");
    }
    long v = PyLong_AsLong(item);
    Py_DECREF(item);
    if (v == -1 && PyErr_Occurred()) return tl::unexpected(describe_pending_exception());
    if (v < 0 || v > 255) return tl::unexpected(std::string("OverflowError: byte must be in range(0, 256)"));
    out.push_back(static_cast<std::uint8_t>(v));
  }
  return out;
}

}  // namespace qor::ffi::python
