#pragma once
// Whether a relay URL may be dialled: TLS always; plaintext only to loopback
// hosts or when the URL came from a signed, DHT-resolved DID document.
#include <string_view>

#include <tl/expected.hpp>

#include "transport/protocol/transport_error.h"

namespace qor::transport::relay {

enum class RelayUrlSource { DhtResolved, WellKnown, Explicit, PeerDiscovered };
const char* to_string(RelayUrlSource source);

tl::expected<void, TransportError> validate_relay_url(std::string_view url, RelayUrlSource source);

}  // namespace qor::transport::relay
