#pragma once
// The lifetime window given to new leaf nodes and key packages, and the
// window accepted when a key package is used.
#include <cstdint>

#include <tl/expected.hpp>

#include "clock/clock.h"
#include "mls/credential.h"
#include "mls/credential/error.h"

namespace qor::mls::lifetime {

inline constexpr std::uint64_t NOT_BEFORE_SKEW_SECS = 3'600;   // one hour back
inline constexpr std::uint64_t VALIDITY_SECS = 7'257'600;      // 84 days ahead
inline constexpr std::uint64_t MAX_SPAN_SECS = NOT_BEFORE_SKEW_SECS + VALIDITY_SECS;

// not_before = now - 1 h (0 below that), not_after = now + 84 days (saturating).
::mls::Lifetime lifetime_window(std::uint64_t now);

// not_before < now < not_after, and a span of at most 84 days and one hour.
bool lifetime_acceptable(const ::mls::Lifetime& lifetime, std::uint64_t now);

// Reads now once; KeyPackageLifetimeInvalid carries the window and that now.
tl::expected<void, error::MlsError> validate_key_package_lifetime(const ::mls::Lifetime& lifetime,
                                                                 const clock::Clock& clock);

}  // namespace qor::mls::lifetime
