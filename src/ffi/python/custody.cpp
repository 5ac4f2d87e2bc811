#include "ffi/python/custody.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "ffi/common/custody_parse.h"
#include "ffi/python/binding.h"
#include "primitives/primitives.h"

namespace qor::ffi::python {

namespace py = pybind11;
namespace fs = std::filesystem;
using platform::KeyHandle;
using platform::Result;
using common::QorPyError;

namespace {

bool interpreter_finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing();
#else
  return _Py_IsFinalizing();
#endif
}

std::atomic<long long> g_deadline_ms{30'000};

// Calls `method` on the provider with the interpreter lock held; the result
// or a CustodyError naming the method.
Result<py::object> call_method(PyObject* provider, const std::string& method, py::tuple args) {
  try {
    py::object fn = py::reinterpret_borrow<py::object>(provider).attr(method.c_str());
    return fn(*args);
  } catch (py::error_already_set& e) {
    e.restore();
    return platform::custody_error("KeyCustodyProvider." + method + " raised: " + describe_pending_exception());
  }
}

// Runs `body` (which needs the interpreter lock) for a provider call: here if
// this thread holds the lock, otherwise on a thread of its own, waiting at
// most the deadline.
template <class T>
Result<T> with_interpreter(const std::string& method, std::function<Result<T>()> body) {
  if (PyGILState_Check()) return body();
  if (!Py_IsInitialized() || interpreter_finalizing()) {
    return platform::custody_error("KeyCustodyProvider." + method + " unavailable: the interpreter is shutting down");
  }
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Result<T>> result;
  };
  auto shared = std::make_shared<Shared>();
  std::thread([shared, body = std::move(body)]() mutable {
    std::optional<Result<T>> r;
    {
      if (interpreter_finalizing()) {
        r.emplace(platform::custody_error("the interpreter is shutting down"));
      } else {
        py::gil_scoped_acquire gil;
        r.emplace(body());
        body = nullptr;  // its captures may hold Python objects
      }
    }
    std::lock_guard lock(shared->mu);
    shared->result = std::move(r);
    shared->cv.notify_all();
  }).detach();
  auto deadline = std::chrono::milliseconds(g_deadline_ms.load());
  std::unique_lock lock(shared->mu);
  if (!shared->cv.wait_for(lock, deadline, [&] { return shared->result.has_value(); })) {
    return platform::custody_error("KeyCustodyProvider." + method + " did not answer within " +
                                   std::to_string(deadline.count()) + " ms");
  }
  return std::move(*shared->result);
}

Result<util::Bytes> call_bytes(const std::shared_ptr<PyKeyCustodyProvider>& p, const std::string& method,
                               std::function<py::tuple()> args) {
  return with_interpreter<util::Bytes>(method, [p, method, args]() -> Result<util::Bytes> {
    auto r = call_method(p->object(), method, args());
    if (!r) return tl::unexpected(r.error());
    auto b = bytes_of(*r);
    if (!b) return platform::custody_error("KeyCustodyProvider." + method + " returned an unexpected type: " + b.error());
    return std::move(*b);
  });
}

std::string key_id(KeyHandle h) { return std::to_string(h.value); }

py::bytes to_py(util::ByteView b) { return py::bytes(reinterpret_cast<const char*>(b.data()), b.size()); }

}  // namespace

// --- provider reference -----------------------------------------------------

PyKeyCustodyProvider::PyKeyCustodyProvider(py::object obj) : obj_(obj.release().ptr()) {}

PyKeyCustodyProvider::~PyKeyCustodyProvider() {
  if (!Py_IsInitialized()) return;
  if (PyGILState_Check()) {
    Py_DECREF(obj_);
    return;
  }
  // Queued for the next thread that takes the interpreter lock.
  Py_AddPendingCall(
      [](void* o) -> int {
        Py_DECREF(static_cast<PyObject*>(o));
        return 0;
      },
      obj_);
}

// --- the adapter --------------------------------------------------------------

std::chrono::milliseconds FfiKeyCustody::provider_deadline() { return std::chrono::milliseconds(g_deadline_ms.load()); }
void FfiKeyCustody::set_provider_deadline(std::chrono::milliseconds d) { g_deadline_ms.store(d.count()); }

std::string FfiKeyCustody::custody_label() const {
  return std::holds_alternative<std::shared_ptr<platform::FileKeyCustody>>(target_) ? "file" : "callback";
}

Result<KeyHandle> FfiKeyCustody::generate_keypair(platform::KeyType type) {
  if (auto* f = std::get_if<0>(&target_)) return (*f)->generate_keypair(type);
  auto p = std::get<1>(target_);
  std::string type_text = type == platform::KeyType::Ed25519 ? "ed25519" : "x25519";
  return with_interpreter<KeyHandle>("generate_keypair", [p, type_text]() -> Result<KeyHandle> {
    auto r = call_method(p->object(), "generate_keypair", py::make_tuple(type_text));
    if (!r) return tl::unexpected(r.error());
    if (!PyUnicode_Check(r->ptr())) {
      return platform::custody_error("KeyCustodyProvider.generate_keypair returned an unexpected type: TypeError: '" +
                                     std::string(Py_TYPE(r->ptr())->tp_name) + "' object cannot be converted to 'PyString'");
    }
    return common::custody_parse::handle_from_text(r->cast<std::string>(), "generate_keypair");
  });
}

Result<util::Bytes> FfiKeyCustody::sign_raw(KeyHandle handle, util::ByteView message) {
  if (auto* f = std::get_if<0>(&target_)) {
    auto s = (*f)->sign(handle, message);
    if (!s) return tl::unexpected(s.error());
    return util::Bytes(s->begin(), s->end());
  }
  util::Bytes msg(message.begin(), message.end());
  return call_bytes(std::get<1>(target_), "sign", [handle, msg] { return py::make_tuple(key_id(handle), to_py(msg)); });
}

Result<platform::Signature> FfiKeyCustody::sign(KeyHandle handle, util::ByteView message) {
  auto raw = sign_raw(handle, message);
  if (!raw) return tl::unexpected(raw.error());
  if (raw->size() != 64) {
    return platform::custody_error("KeyCustodyProvider.sign returned " + std::to_string(raw->size()) +
                                   " bytes, expected 64");
  }
  platform::Signature s{};
  std::copy(raw->begin(), raw->end(), s.begin());
  return s;
}

Result<util::Bytes> FfiKeyCustody::public_key_raw(KeyHandle handle) {
  if (auto* f = std::get_if<0>(&target_)) {
    auto k = (*f)->public_key(handle);
    if (!k) return tl::unexpected(k.error());
    return util::Bytes(k->begin(), k->end());
  }
  return call_bytes(std::get<1>(target_), "get_public_key", [handle] { return py::make_tuple(key_id(handle)); });
}

Result<platform::PublicKey> FfiKeyCustody::public_key(KeyHandle handle) {
  auto raw = public_key_raw(handle);
  if (!raw) return tl::unexpected(raw.error());
  if (raw->size() != 32) {
    return platform::custody_error("KeyCustodyProvider.get_public_key returned " + std::to_string(raw->size()) +
                                   " bytes, expected 32");
  }
  platform::PublicKey k{};
  std::copy(raw->begin(), raw->end(), k.begin());
  return k;
}

Result<void> FfiKeyCustody::destroy_key(KeyHandle handle) {
  if (auto* f = std::get_if<0>(&target_)) return (*f)->destroy_key(handle);
  auto p = std::get<1>(target_);
  return with_interpreter<void>("destroy_key", [p, handle]() -> Result<void> {
    auto r = call_method(p->object(), "destroy_key", py::make_tuple(key_id(handle)));
    if (!r) return tl::unexpected(r.error());
    return {};
  });
}

Result<platform::PseudonymKeypair> FfiKeyCustody::derive_pseudonym(KeyHandle handle, util::ByteView context_id) {
  if (auto* f = std::get_if<0>(&target_)) return (*f)->derive_pseudonym(handle, context_id);
  util::Bytes ctx(context_id.begin(), context_id.end());
  auto raw = call_bytes(std::get<1>(target_), "derive_pseudonym",
                        [handle, ctx] { return py::make_tuple(key_id(handle), to_py(ctx)); });
  if (!raw) return tl::unexpected(raw.error());
  return common::custody_parse::unpack_pseudonym(*raw, "derive_pseudonym");
}

Result<platform::SharedSecret> FfiKeyCustody::ed25519_to_x25519_agree(KeyHandle handle, const platform::PublicKey& peer) {
  if (auto* f = std::get_if<0>(&target_)) return (*f)->ed25519_to_x25519_agree(handle, peer);
  util::Bytes peer_bytes(peer.begin(), peer.end());
  auto raw = call_bytes(std::get<1>(target_), "dh_agree",
                        [handle, peer_bytes] { return py::make_tuple(key_id(handle), to_py(peer_bytes)); });
  if (!raw) return tl::unexpected(raw.error());
  auto secret = util::SecretBytes::take(*raw);
  if (auto c = common::custody_parse::expect_32(secret.view(), "ed25519_to_x25519_agree"); !c) {
    return tl::unexpected(c.error());
  }
  return platform::SharedSecret(std::move(secret));
}

Result<util::SecretBytes> FfiKeyCustody::generate_ephemeral_ed25519_seed() {
  return primitives::random_secret(platform::SEED_LEN);
}

Result<KeyHandle> FfiKeyCustody::import_ed25519_signing_key(const util::SecretBytes& seed) {
  if (auto* f = std::get_if<0>(&target_)) return (*f)->import_ed25519_signing_key(seed);
  return tl::unexpected(platform::PlatformError::unsupported(
      "callback KeyCustodyProvider cannot import pre-rotation seed bytes (no import method on the protocol); "
      "identity creation is unaffected"));
}

Result<util::SecretBytes> FfiKeyCustody::export_ed25519_signing_key(KeyHandle handle) {
  if (auto* f = std::get_if<0>(&target_)) return (*f)->export_ed25519_signing_key(handle);
  auto raw = call_bytes(std::get<1>(target_), "export_signing_key_bytes",
                        [handle] { return py::make_tuple(key_id(handle)); });
  if (!raw) return tl::unexpected(raw.error());
  auto seed = util::SecretBytes::take(*raw);
  if (auto c = common::custody_parse::expect_32(seed.view(), "export_signing_key_bytes"); !c) {
    return tl::unexpected(c.error());
  }
  return seed;
}

// --- building ---------------------------------------------------------------

namespace {

std::string debug_quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Creates the key directory owner-only; tightens an existing one of ours.
tl::expected<void, std::string> ensure_private_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return tl::unexpected(std::string(std::strerror(errno)));
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return tl::unexpected(std::string(std::strerror(errno)));
  if (!S_ISDIR(st.st_mode)) return tl::unexpected(std::string("not a directory"));
  if ((st.st_mode & 077) != 0 && st.st_uid == ::geteuid()) {
    if (::chmod(dir.c_str(), 0700) != 0) return tl::unexpected(std::string(std::strerror(errno)));
  }
  return {};
}

}  // namespace

tl::expected<std::shared_ptr<FfiKeyCustody>, QorPyError> parse_custody_with_seed(
    const std::string& custody, std::optional<util::SecretBytes> testing_seed) {
  if (testing_seed) {
    testing_seed.reset();
    return tl::unexpected(QorPyError::validation_with_code(
        "`testing_seed` parameter requires the allow_in_memory_custody feature", "QOR-VALID-7008"));
  }
  if (custody == "in_memory") {
    return tl::unexpected(QorPyError::validation(
        "in_memory custody is not available in this build -- enable the              allow_in_memory_custody "
        "feature for dev/desktop use"));
  }
  if (custody != "file" && custody != "platform") {
    return tl::unexpected(QorPyError::validation_with_code(
        "unknown custody type: " + debug_quoted(custody) + " — expected \"in_memory\", \"file\", or \"platform\"",
        "QOR-VALID-7005"));
  }
  const char* pass_env = std::getenv("QOR_KEY_PASSPHRASE");
  if (!pass_env) {
    return tl::unexpected(QorPyError::validation(
        "file custody requires the QOR_KEY_PASSPHRASE environment variable to be set — this passphrase protects "
        "the encrypted key file"));
  }
  util::SecretBytes passphrase(util::as_bytes(std::string_view(pass_env)));
  const char* home = std::getenv("HOME");
  fs::path dir = fs::path(home ? home : ".") / ".qor";
  if (auto d = ensure_private_dir(dir); !d) {
    return tl::unexpected(QorPyError::validation("failed to create key directory " + dir.string() + ": " + d.error()));
  }
  auto path = dir / "keys.bin";
  auto file = platform::FileKeyCustody::open(path, passphrase.view());
  if (!file) {
    return tl::unexpected(QorPyError::identity("failed to initialize file-backed key custody at " + path.string() +
                                               ": " + file.error().to_string()));
  }
  return std::make_shared<FfiKeyCustody>(std::move(*file));
}

tl::expected<std::shared_ptr<FfiKeyCustody>, QorPyError> accept_provider(py::handle provider) {
  static constexpr const char* METHODS[] = {"sign",          "get_public_key", "destroy_key",
                                            "generate_keypair", "dh_agree",   "derive_pseudonym",
                                            "derive_rotatable_pseudonym", "export_signing_key_bytes",
                                            "custody_type"};
  for (const char* name : METHODS) {
    std::string failure;
    PyObject* attr = PyObject_GetAttrString(provider.ptr(), name);
    if (!attr) {
      PyErr_Clear();
      failure = std::string("KeyCustodyProvider is missing the required method '") + name + "'";
    } else {
      if (!PyCallable_Check(attr)) failure = std::string("KeyCustodyProvider attribute '") + name + "' is not callable";
      Py_DECREF(attr);
    }
    if (!failure.empty()) {
      return tl::unexpected(QorPyError::validation_with_code(
          "invalid KeyCustodyProvider: " + platform::PlatformError::custody(failure).to_string(), "QOR-VALID-7005"));
    }
  }
  auto holder = std::make_shared<PyKeyCustodyProvider>(py::reinterpret_borrow<py::object>(provider));
  return std::make_shared<FfiKeyCustody>(std::move(holder));
}

}  // namespace qor::ffi::python
