#include "mls/group/lifetime.h"

#include <limits>

namespace qor::mls::lifetime {

::mls::Lifetime lifetime_window(std::uint64_t now) {
  constexpr auto MAX = std::numeric_limits<std::uint64_t>::max();
  ::mls::Lifetime l;
  l.not_before = now >= NOT_BEFORE_SKEW_SECS ? now - NOT_BEFORE_SKEW_SECS : 0;
  l.not_after = now > MAX - VALIDITY_SECS ? MAX : now + VALIDITY_SECS;
  return l;
}

bool lifetime_acceptable(const ::mls::Lifetime& lifetime, std::uint64_t now) {
  std::uint64_t span = lifetime.not_after >= lifetime.not_before ? lifetime.not_after - lifetime.not_before : 0;
  return lifetime.not_before < now && now < lifetime.not_after && span <= MAX_SPAN_SECS;
}

tl::expected<void, error::MlsError> validate_key_package_lifetime(const ::mls::Lifetime& lifetime,
                                                                 const clock::Clock& clock) {
  std::uint64_t now = clock.now_secs();
  if (!lifetime_acceptable(lifetime, now))
    return tl::unexpected(error::MlsError::key_package_lifetime_invalid(lifetime.not_before, lifetime.not_after, now));
  return {};
}

}  // namespace qor::mls::lifetime
