// Any text as a capability token presented by a peer: split, decoded and
// read, then put through the checks that need no keys (time window, granted
// capabilities, key scope, identity-level grants, outlet stems, caveat time
// box). A token that reads is written again from its parts and reads back to
// the same header, payload and signature. The caveats of a token's `nb`
// member are also read alone, and two JSON Schemas are compared for
// narrowing (a parent's input schema against a child's).
#include <nlohmann/json.hpp>

#include "bytes/base64url.h"
#include "clock/clock.h"
#include "protocol/ucan/caveats.h"
#include "protocol/ucan/token.h"
#include "protocol/ucan/validate.h"
#include "round_trip.h"

namespace {

namespace uc = qor::protocol::crypto::ucan;
namespace cv = qor::protocol::trust::caveats;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  util::ByteView in(data, size);
  auto text = fuzzing::as_text(in);

  if (auto token = uc::validate::parse_ucan(text)) {
    auto input = uc::signing_input(token->header, token->payload);
    fuzzing::check(input.has_value(), "a token read cannot be written again");
    auto rewritten = *input + "." + util::base64url_encode(token->signature);
    auto back = uc::validate::parse_ucan(rewritten);
    fuzzing::check(back.has_value(), "a token written from what was read does not read back");
    fuzzing::check(back->header == token->header && back->payload == token->payload &&
                       back->signature == token->signature,
                   "a token changed when written from its parts");
    qor::clock::ManualClock clock(1'700'000'000'000);
    (void)uc::validate::verify_expiry(*token, 30, clock);
    (void)uc::validate::validate_key_scope(*token);
    if (auto granted = uc::validate::parse_granted_caps(*token))
      (void)uc::validate::enforce_ucan_category_a(*token, *granted);
    (void)uc::validate::classify_outlet_stem_family(token->payload.att);
    if (token->payload.nb) (void)uc::validate::verify_caveat_time_box(*token->payload.nb, clock);
    (void)uc::proof_id(token->raw);
  }

  fuzzing::json_stable<cv::InvocationCaveats>(text);

  // Two schemas: the first line is the parent's, the rest the child's.
  auto cut = text.find('\n');
  if (cut != std::string_view::npos) {
    auto parent = nlohmann::json::parse(text.substr(0, cut), nullptr, false);
    auto child = nlohmann::json::parse(text.substr(cut + 1), nullptr, false);
    if (!parent.is_discarded() && !child.is_discarded()) (void)cv::json_schema_narrows(parent, child);
  }
  return 0;
}
