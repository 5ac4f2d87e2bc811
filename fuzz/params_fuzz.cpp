// Any bytes as the value types of a context's parameters, as snapshots,
// invitation bundles and governance actions carry them (both MessagePack
// forms) and as the bindings hand them in (JSON). Refused cleanly, or read
// into values whose writing is stable and reads back to the same value.
#include "protocol/params/ceiling_policy.h"
#include "protocol/params/consequence_config.h"
#include "protocol/params/context_mode.h"
#include "protocol/params/governance_model.h"
#include "protocol/params/migration_source.h"
#include "protocol/params/projection.h"
#include "protocol/params/template_id.h"
#include "protocol/params/visibility.h"
#include "round_trip.h"

namespace {

namespace pa = qor::protocol::context::params;

template <class T>
void stable(util::ByteView in) {
  fuzzing::both_stable<T>(in);
  fuzzing::value_stable<T>(in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  util::ByteView in(data, size);
  stable<pa::GovernanceModel>(in);
  stable<pa::MetadataVisibilityPolicy>(in);
  stable<std::optional<pa::ProjectionPolicy>>(in);
  stable<std::optional<pa::MigrationSource>>(in);
  stable<pa::ConsequenceConfig>(in);
  stable<std::optional<pa::TemplateId>>(in);
  stable<pa::ContextMode>(in);
  stable<pa::MemoryScope>(in);
  stable<pa::CeilingPolicy>(in);
  stable<pa::PromotionPolicy>(in);

  // Every model that reads prints, and its text names its case first.
  if (auto m = record::from_msgpack<pa::GovernanceModel>(in)) {
    auto text = pa::debug_text(*m);
    fuzzing::check(text.rfind(std::string(pa::case_name(*m)), 0) == 0, "a model's text does not start with its case");
  }
  return 0;
}
