#include "ffi/common/custody_parse.h"

#include <algorithm>

#include "platform/storage.h"

namespace qor::ffi::common::custody_parse {

std::optional<std::uint64_t> parse_handle(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

platform::Result<platform::KeyHandle> handle_from_text(std::string_view text, std::string_view method) {
  auto h = parse_handle(text);
  if (!h) {
    return platform::custody_error("KeyCustodyProvider." + std::string(method) + " returned a non-numeric key_id: " +
                                   std::string(text));
  }
  return platform::KeyHandle{*h};
}

platform::Result<platform::PseudonymKeypair> unpack_pseudonym(util::ByteView bytes, std::string_view method) {
  std::string m(method);
  if (bytes.size() <= 32) {
    return platform::custody_error("KeyCustodyProvider." + m + " returned " + std::to_string(bytes.size()) +
                                   " bytes, expected at least 33 (32 public key + key_id)");
  }
  std::string tail(reinterpret_cast<const char*>(bytes.data()) + 32, bytes.size() - 32);
  if (!platform::is_valid_utf8(tail)) {
    return platform::custody_error("KeyCustodyProvider." + m + " key_id portion is not valid UTF-8");
  }
  auto h = handle_from_text(tail, method);
  if (!h) return tl::unexpected(h.error());
  platform::PseudonymKeypair out{};
  std::copy_n(bytes.data(), 32, out.public_key.begin());
  out.handle = *h;
  return out;
}

platform::Result<void> expect_32(util::ByteView bytes, std::string_view label) {
  if (bytes.size() != 32) {
    return platform::custody_error("KeyCustodyProvider." + std::string(label) + " returned " +
                                   std::to_string(bytes.size()) + " bytes, expected 32");
  }
  return {};
}

}  // namespace qor::ffi::common::custody_parse
