// The offline-sync classification functions: stateless, no runtime.
#include "ffi/common/sync_classify.h"
#include "ffi/python/areas.h"
#include "ffi/python/binding.h"

namespace qor::ffi::python {

void register_sync(py::module_& m) {
  auto classify = [](py::object last, py::object now) {
    auto l = to_u64(last, "last_relay_contact");
    auto n = to_u64(now, "now");
    return std::string(common::sync::classify_offline(l, n));
  };
  m.def("sync_classify_offline", classify, py::arg("last_relay_contact"), py::arg("now"),
        "Classifies an absence from the relays: \"short\" (at most 4 hours), \"extended\" (at most 7 days) or "
        "\"long\".");
  add_public(m, "sync_classify_offline", m.attr("sync_classify_offline"));

  m.def(
      "sync_get_policy",
      [] {
        py::dict d;
        for (const auto& [k, v] : common::sync::DEFAULT_POLICY) d[py::str(std::string(k))] = py::int_(v);
        return d;
      },
      "The default offline-sync policy numbers, as a new dict.");
  add_public(m, "sync_get_policy", m.attr("sync_get_policy"));

  auto custom = [](py::object last, py::object now, py::object t1, py::object t2) {
    auto l = to_u64(last, "last_relay_contact");
    auto n = to_u64(now, "now");
    auto a = to_u64(t1, "tier_1_threshold_secs");
    auto b = to_u64(t2, "tier_2_threshold_secs");
    return std::string(common::sync::classify_offline(l, n, a, b));
  };
  m.def("sync_classify_offline_custom", custom, py::arg("last_relay_contact"), py::arg("now"),
        py::arg("tier_1_threshold_secs"), py::arg("tier_2_threshold_secs"),
        "Classifies an absence with caller-given tier thresholds in seconds.");
  add_public(m, "sync_classify_offline_custom", m.attr("sync_classify_offline_custom"));
}

}  // namespace qor::ffi::python
