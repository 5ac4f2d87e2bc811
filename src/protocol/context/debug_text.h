#pragma once
// Pieces of the one-line debug texts of the context model (events, errors):
// texts in double quotes with escapes, DIDs as DID("..."), capabilities by
// variant name.
#include <string>
#include <string_view>

#include "did/did.h"
#include "protocol/roles/capability/capability.h"

namespace qor::protocol::context {

// The text in double quotes. Escaped: " and \ with a backslash; tab, CR, LF
// and NUL as \t \r \n \0; every other character that prints nothing (controls,
// format characters, separators other than the plain space, unassigned and
// private-use code points) or that combines with the one before it as
// \u{hex}. A byte that is not UTF-8 shows as \x.. so the text stays readable.
std::string debug_string(std::string_view text);

// DID("did:dht:...")
std::string debug_did(const did::DID& did);

// MessagesRead, or for the kinds carrying a text OutletQuery("id").
std::string debug_capability(const roles::Capability& capability);

}  // namespace qor::protocol::context
