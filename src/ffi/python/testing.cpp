// `_qor_core._testing`: entry points the test suite uses to reach internal
// pieces (value conversion, argument checks, binding errors, key custody)
// before the public operations that use them exist. Not in `__all__`.
#include <pybind11/stl.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

#include "ffi/python/areas.h"
#include "ffi/python/binding.h"
#include "ffi/python/convert.h"
#include "ffi/python/custody.h"
#include "ffi/python/runtime.h"
#include "transport/client/heartbeat.h"

#include <boost/asio/post.hpp>

namespace qor::ffi::python {
namespace {

using common::validate::Check;

struct CustodyProbe {
  std::shared_ptr<FfiKeyCustody> custody;
};

template <class T>
T unwrap(platform::Result<T> r) {
  if (!r) raise(QorPyError::identity(r.error().to_string()));
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

py::bytes to_py(util::ByteView b) { return py::bytes(reinterpret_cast<const char*>(b.data()), b.size()); }
util::Bytes from_py(const py::bytes& b) {
  std::string s = b;
  return util::Bytes(s.begin(), s.end());
}

QorPyError::Kind kind_named(const std::string& k) {
  static const std::map<std::string, QorPyError::Kind> kinds{
      {"identity", QorPyError::Kind::Identity},       {"context", QorPyError::Kind::Context},
      {"crypto", QorPyError::Kind::Crypto},           {"transport", QorPyError::Kind::Transport},
      {"permission", QorPyError::Kind::Permission},   {"validation", QorPyError::Kind::Validation},
      {"saga_aborted", QorPyError::Kind::SagaAborted}, {"saga_needs_repair", QorPyError::Kind::SagaNeedsRepair},
      {"saga_busy", QorPyError::Kind::SagaBusy}};
  auto it = kinds.find(k);
  if (it == kinds.end()) throw py::value_error("unknown kind " + k);
  return it->second;
}

}  // namespace

void register_testing(py::module_& m) {
  auto t = m.def_submodule("_testing", "Internal hooks for the test suite.");

  t.def("json_roundtrip", [](py::object obj) {
    auto j = types::py_any_to_json(obj, 0);
    if (!j) raise(j.error());
    return types::json_value_to_py(*j);
  });
  t.def("json_dumps", [](py::object obj) {
    auto j = types::py_any_to_json(obj, 0);
    if (!j) raise(j.error());
    return j->dump();
  });
  t.def("random_id", &types::generate_random_id);

  t.def("validate", [](const std::string& name, std::vector<std::string> a) {
    namespace v = common::validate;
    static const std::map<std::string, Check (*)(std::string_view)> one{
        {"did", v::validate_did},
        {"deploy_id", v::validate_deploy_id},
        {"outlet_id", v::validate_outlet_id},
        {"relay_url", v::validate_relay_url},
        {"context_id", v::validate_context_id},
        {"mcp_handle", v::validate_mcp_handle},
        {"ucan_token", v::validate_ucan_token},
        {"outlet_name", v::validate_outlet_name},
        {"storage_path", v::validate_storage_path},
        {"capability_uri", v::validate_capability_uri},
        {"transport_mode", v::validate_transport_mode},
        {"governance_reason", v::validate_governance_reason}};
    if (name == "attestation_fields") {
      auto c = v::validate_attestation_fields(a.at(0), a.at(1), a.at(2));
      if (!c) raise(QorPyError::validation("attestation field validation failed: " + c.error().message));
      return;
    }
    check_arg(one.at(name)(a.at(0)));
  });

  t.def(
      "raise_error",
      [](const std::string& kind, std::string message, std::string code, py::object extra) {
        auto k = kind_named(kind);
        if (k == QorPyError::Kind::SagaAborted) {
          std::optional<std::uint64_t> retry;
          if (!extra.is_none()) retry = extra.cast<std::uint64_t>();
          raise(QorPyError::saga_aborted(std::move(message), std::move(code), retry));
        }
        if (k == QorPyError::Kind::SagaNeedsRepair) {
          raise(QorPyError::saga_needs_repair(std::move(message), std::move(code), extra.cast<std::string>()));
        }
        if (k == QorPyError::Kind::SagaBusy) {
          raise(QorPyError::saga_busy(std::move(message), std::move(code), extra.cast<std::string>()));
        }
        raise(QorPyError(k, std::move(message), std::move(code)));
      },
      py::arg("kind"), py::arg("message"), py::arg("code"), py::arg("extra") = py::none());
  t.def("raise_permission_denied", [](const std::string& detail) { raise(QorPyError::from_permission_denied(detail)); });

  py::class_<CustodyProbe> probe(t, "CustodyProbe");
  probe.def_property_readonly("label", [](const CustodyProbe& p) { return p.custody->custody_label(); });
  probe.def("generate_keypair", [](CustodyProbe& p, const std::string& type) {
    auto kt = type == "x25519" ? platform::KeyType::X25519 : platform::KeyType::Ed25519;
    platform::Result<platform::KeyHandle> r = tl::unexpected(platform::PlatformError::key_not_found());
    {
      py::gil_scoped_release release;
      r = p.custody->generate_keypair(kt);
    }
    return unwrap(std::move(r)).value;
  });
  probe.def("sign", [](CustodyProbe& p, std::uint64_t h, py::bytes msg) {
    auto m = from_py(msg);
    platform::Result<util::Bytes> r = util::Bytes{};
    {
      py::gil_scoped_release release;
      r = p.custody->sign_raw({h}, m);
    }
    return to_py(unwrap(std::move(r)));
  });
  probe.def("sign_typed", [](CustodyProbe& p, std::uint64_t h, py::bytes msg) {
    auto m = from_py(msg);
    platform::Result<platform::Signature> r = platform::Signature{};
    {
      py::gil_scoped_release release;
      r = p.custody->sign({h}, m);
    }
    return to_py(unwrap(std::move(r)));
  });
  probe.def("public_key", [](CustodyProbe& p, std::uint64_t h) {
    platform::Result<util::Bytes> r = util::Bytes{};
    {
      py::gil_scoped_release release;
      r = p.custody->public_key_raw({h});
    }
    return to_py(unwrap(std::move(r)));
  });
  probe.def("destroy_key", [](CustodyProbe& p, std::uint64_t h) {
    platform::Result<void> r;
    {
      py::gil_scoped_release release;
      r = p.custody->destroy_key({h});
    }
    unwrap(std::move(r));
  });
  probe.def("derive_pseudonym", [](CustodyProbe& p, std::uint64_t h, py::bytes ctx) {
    auto c = from_py(ctx);
    platform::Result<platform::PseudonymKeypair> r = tl::unexpected(platform::PlatformError::key_not_found());
    {
      py::gil_scoped_release release;
      r = p.custody->derive_pseudonym({h}, c);
    }
    auto kp = unwrap(std::move(r));
    return py::make_tuple(to_py(kp.public_key), kp.handle.value);
  });
  probe.def("dh_agree", [](CustodyProbe& p, std::uint64_t h, py::bytes peer) {
    auto b = from_py(peer);
    platform::PublicKey pk{};
    if (b.size() != pk.size()) throw py::value_error("peer key must be 32 bytes");
    std::copy(b.begin(), b.end(), pk.begin());
    platform::Result<platform::SharedSecret> r = tl::unexpected(platform::PlatformError::key_not_found());
    {
      py::gil_scoped_release release;
      r = p.custody->ed25519_to_x25519_agree({h}, pk);
    }
    return to_py(unwrap(std::move(r)).view());
  });
  probe.def("export_signing_key", [](CustodyProbe& p, std::uint64_t h) {
    platform::Result<util::SecretBytes> r = util::SecretBytes{};
    {
      py::gil_scoped_release release;
      r = p.custody->export_ed25519_signing_key({h});
    }
    return to_py(unwrap(std::move(r)).view());
  });
  probe.def("import_signing_key", [](CustodyProbe& p, py::bytes seed) {
    auto b = from_py(seed);
    auto s = util::SecretBytes::take(b);
    platform::Result<platform::KeyHandle> r = tl::unexpected(platform::PlatformError::key_not_found());
    {
      py::gil_scoped_release release;
      r = p.custody->import_ed25519_signing_key(s);
    }
    return unwrap(std::move(r)).value;
  });
  probe.def("ephemeral_seed", [](CustodyProbe& p) { return to_py(unwrap(p.custody->generate_ephemeral_ed25519_seed()).view()); });
  // Signs from a runtime worker while every other worker is held busy until
  // the signature is back: the provider must still be reached.
  probe.def("sign_on_busy_runtime", [](CustodyProbe& p, std::uint64_t h, py::bytes msg) {
    require_runtime_off_worker();
    auto m = from_py(msg);
    auto& rt = *Runtime::get();
    struct State {
      std::mutex mu;
      std::condition_variable cv;
      bool done = false;
      std::optional<platform::Result<util::Bytes>> result;
    };
    auto st = std::make_shared<State>();
    auto custody = p.custody;
    {
      py::gil_scoped_release release;
      for (std::size_t i = 1; i < rt.worker_count(); ++i) {
        boost::asio::post(rt.io(), [st] {
          std::unique_lock lock(st->mu);
          st->cv.wait_for(lock, std::chrono::seconds(60), [&] { return st->done; });
        });
      }
      boost::asio::post(rt.io(), [st, custody, h, m] {
        auto r = custody->sign_raw({h}, m);
        std::lock_guard lock(st->mu);
        st->result = std::move(r);
        st->done = true;
        st->cv.notify_all();
      });
      std::unique_lock lock(st->mu);
      st->cv.wait_for(lock, std::chrono::seconds(60), [&] { return st->done; });
    }
    if (!st->result) throw py::value_error("runtime did not answer");
    return to_py(unwrap(std::move(*st->result)));
  });

  t.def(
      "custody_open",
      [](const std::string& custody, std::optional<py::bytes> testing_seed) {
        std::optional<util::SecretBytes> seed;
        if (testing_seed) {
          auto b = from_py(*testing_seed);
          seed = util::SecretBytes::take(b);
        }
        auto c = parse_custody_with_seed(custody, std::move(seed));
        if (!c) raise(c.error());
        return CustodyProbe{*c};
      },
      py::arg("custody"), py::arg("testing_seed") = py::none());
  t.def("custody_from_provider", [](py::object provider) {
    auto c = accept_provider(provider);
    if (!c) raise(c.error());
    return CustodyProbe{*c};
  });
  t.def("set_provider_deadline_ms",
        [](std::uint64_t ms) { FfiKeyCustody::set_provider_deadline(std::chrono::milliseconds(ms)); });
  // A suppression channel of our own feeding a scoring task of `instance`.
  struct ScoringProbe {
    std::shared_ptr<transport::SuppressionChannel> channel;
    std::string url;
  };
  py::class_<ScoringProbe>(t, "ScoringProbe")
      .def("post", [](ScoringProbe& p) { return p.channel->try_send({p.url, {}, {}, {}}); })
      .def("close", [](ScoringProbe& p) { p.channel->close(); });
  t.def("start_scoring", [](std::shared_ptr<PyBridgeInstance> instance, const std::string& url) {
    auto channel = std::make_shared<transport::SuppressionChannel>();
    spawn_suppression_scoring_task(instance, instance->core.cancel_token(), channel, url);
    return ScoringProbe{channel, url};
  });
  register_identity_testing(t);
  register_receive_testing(t);
  register_runtime_testing(t);
  register_context_testing(t);
  t.def("runtime_worker_count", [] { return Runtime::get() ? Runtime::get()->worker_count() : 0; });
}

}  // namespace qor::ffi::python
