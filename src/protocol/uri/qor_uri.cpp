#include "protocol/uri/qor_uri.h"

#include "bytes/utf8.h"

namespace qor::protocol::uri {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_hex(char c) { return hex_value(c) >= 0; }


std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto pos = text.find(sep, start);
    if (pos == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, pos - start));
    start = pos + 1;
  }
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      bytes.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(text[i]);
    }
  }
  return util::to_utf8_lossy(bytes);
}

std::string QorUriError::text() const {
  switch (kind) {
    case Kind::InvalidScheme: return "invalid URI scheme: expected 'qor', got '" + value + "'";
    case Kind::InvalidPath:
      return "missing or invalid context path \xE2\x80\x94 expected 'context/<hex>' or 'broadcast/<hex>'";
    case Kind::InvalidContextId: return "invalid context ID hex: '" + value + "'";
    case Kind::MissingRelay: return "missing required 'relay' query parameter";
    case Kind::InvalidRelay: return "relay URL must use wss:// scheme: '" + value + "'";
    case Kind::Malformed: return "malformed URI: " + value;
  }
  return {};
}

tl::expected<QorUri, QorUriError> QorUri::from_str(std::string_view text) {
  using K = QorUriError::Kind;
  auto sep = text.find("://");
  if (sep == std::string_view::npos) return tl::unexpected(QorUriError{K::Malformed, "missing '://' separator"});
  auto scheme = text.substr(0, sep);
  if (scheme != "qor") return tl::unexpected(QorUriError{K::InvalidScheme, std::string(scheme)});

  auto rest = text.substr(sep + 3);
  auto q = rest.find('?');
  auto path = rest.substr(0, q);
  std::optional<std::string_view> query;
  if (q != std::string_view::npos) query = rest.substr(q + 1);

  QorUri uri;
  std::string_view raw_id;
  if (path.size() >= 8 && path.substr(0, 8) == "context/") {
    raw_id = path.substr(8);
  } else if (path.size() >= 10 && path.substr(0, 10) == "broadcast/") {
    raw_id = path.substr(10);
    uri.mode = params::ContextMode::Broadcast;
  } else {
    return tl::unexpected(QorUriError{K::InvalidPath, {}});
  }

  uri.context_id = percent_decode(raw_id);
  bool hex_only = !uri.context_id.empty();
  for (char c : uri.context_id) hex_only = hex_only && is_hex(c);
  if (!hex_only) return tl::unexpected(QorUriError{K::InvalidContextId, uri.context_id});

  if (!query || query->empty()) return tl::unexpected(QorUriError{K::MissingRelay, {}});

  for (auto piece : split(*query, '&')) {
    auto eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    auto key = percent_decode(piece.substr(0, eq));
    auto value = percent_decode(piece.substr(eq + 1));
    if (key == "mode") {
      if (value == "encrypted") uri.mode = params::ContextMode::Encrypted;
      else if (value == "broadcast") uri.mode = params::ContextMode::Broadcast;
    } else if (key == "name") {
      uri.name = std::move(value);
    } else if (key == "handle") {
      uri.handle = std::move(value);
    } else if (key == "relay") {
      bool wss = value.size() >= 6 && (value.compare(0, 6, "wss://") == 0 || value.compare(0, 6, "WSS://") == 0);
      if (!wss) return tl::unexpected(QorUriError{K::InvalidRelay, std::move(value)});
      uri.relays.push_back(std::move(value));
    }
  }
  if (uri.relays.empty()) return tl::unexpected(QorUriError{K::MissingRelay, {}});
  return uri;
}

}  // namespace qor::protocol::uri
