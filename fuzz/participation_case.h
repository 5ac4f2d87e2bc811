#pragma once
// A requirements check as one record, for the participation fuzz target and
// its seeds.
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/participation/profile.h"
#include "protocol/participation/requirement.h"
#include "record/record.h"

namespace fuzzing {

namespace part = qor::protocol::trust::participation;

struct ParticipationCase {
  std::uint64_t now = 0;
  std::string subject;
  std::vector<part::RequireParticipation> requirements;
  std::vector<part::ParticipationProfile> profiles;
  bool operator==(const ParticipationCase&) const = default;

  static constexpr std::string_view record_name = "ParticipationCase";
  static constexpr auto fields() {
    return std::tuple{record::field("now", &ParticipationCase::now), record::field("subject", &ParticipationCase::subject),
                      record::field("requirements", &ParticipationCase::requirements),
                      record::field("profiles", &ParticipationCase::profiles)};
  }
};

}  // namespace fuzzing
