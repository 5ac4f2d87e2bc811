// Any bytes as a context's parameters (stored in snapshots, carried in
// invitations and governance actions, handed in as JSON text), as an
// automatic-acceptance policy and as an invitation bundle off the wire.
// Refused cleanly, or read into values whose encoding is stable; read
// parameters are checked against their template and for automatic
// acceptance, and a read bundle writes wire bytes that read back to it, with
// its signing hash and structural check run without fault.
#include "protocol/context_params/auto_accept.h"
#include "protocol/context_params/context_params.h"
#include "protocol/context_params/template_validation.h"
#include "protocol/invitation/bundle.h"
#include "round_trip.h"

namespace {

namespace params = qor::protocol::context::params;
namespace tmpl = qor::protocol::context::templates;
namespace policy = qor::protocol::context::policy;
namespace ib = qor::protocol::context::invitation_bundle;

void check_params(const params::ContextParams& p) {
  (void)tmpl::validate_against_template(p);
  (void)policy::auto_accept_allowed(p);
  (void)params::to_canonical_json(p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  util::ByteView in(data, size);
  const auto text = fuzzing::as_text(in);
  fuzzing::both_stable<params::ContextParams>(in);
  if (auto p = record::from_msgpack<params::ContextParams>(in)) check_params(*p);
  if (auto p = params::from_json_text(text)) {
    check_params(*p);
    auto written = params::to_json_text(*p);
    if (written) {
      auto back = params::from_json_text(*written);
      fuzzing::check(back.has_value(), "written parameters do not read back from JSON");
      auto again = params::to_json_text(*back);
      fuzzing::check(again && *again == *written, "parameters' JSON changed on a second round");
    }
  }
  if (auto a = policy::auto_accept_policy_from_json(text)) {
    params::ContextParams p;
    (void)policy::ttl_within_cap(*a, p);
  }

  if (auto bundle = ib::InvitationBundle::from_wire_bytes(in)) {
    auto bytes = bundle->to_wire_bytes();
    fuzzing::check(bytes.has_value(), "a read bundle cannot be written");
    auto back = ib::InvitationBundle::from_wire_bytes(*bytes);
    fuzzing::check(back && *back == *bundle, "a bundle changed on a round trip");
    (void)bundle->signing_hash();
    (void)bundle->verify_structural_consistency();
    std::array<std::uint8_t, 32> key{};
    (void)bundle->verify(key);
  }
  return 0;
}
