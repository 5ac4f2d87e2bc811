#include "protocol/participation/requirement.h"

namespace qor::protocol::trust::participation {

ParticipationThreshold ParticipationThreshold::make(Kind kind, std::uint64_t bound) {
  switch (kind) {
    case Kind::GreaterThan: return threshold::GreaterThan{{bound}};
    case Kind::LessThan: return threshold::LessThan{{bound}};
    case Kind::AtLeast: return threshold::AtLeast{{bound}};
    case Kind::AtMost: return threshold::AtMost{{bound}};
    case Kind::Equals: break;
  }
  return threshold::Equals{{bound}};
}

std::uint64_t ParticipationThreshold::bound() const {
  return std::visit([](const auto& t) { return t.value; }, static_cast<const variant&>(*this));
}

bool ParticipationThreshold::is_satisfied_by(std::uint64_t value) const {
  const std::uint64_t b = bound();
  switch (kind()) {
    case Kind::GreaterThan: return value > b;
    case Kind::LessThan: return value < b;
    case Kind::AtLeast: return value >= b;
    case Kind::AtMost: return value <= b;
    case Kind::Equals: break;
  }
  return value == b;
}

std::string_view to_string(ParticipationFact fact) { return record::variant_name(fact); }

std::string to_string(const ParticipationThreshold& threshold) {
  return std::string(record::variant_name(threshold)) + "(" + std::to_string(threshold.bound()) + ")";
}

}  // namespace qor::protocol::trust::participation
