#include "protocol/context/broadcast_content.h"

#include <algorithm>
#include <cstdio>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "bytes/hex.h"
#include "bytes/utf8.h"
#include "primitives/primitives.h"

namespace qor::protocol::context::broadcast_content {

namespace {

using K = BroadcastContentErrorKind;

tl::unexpected<BroadcastContentError> fail(K kind, std::string message) {
  return tl::unexpected(BroadcastContentError::of(kind, std::move(message)));
}

// U+XXXX: upper-case hex, at least four digits.
std::string code_text(UChar32 c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
  return buf;
}

// Calls f(code point) for each character of valid UTF-8 until f returns false.
template <class F>
void for_each_char(std::string_view text, F&& f) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < n) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (!f(c)) return;
  }
}

bool non_ascii_space_or_format(UChar32 c) {
  return (c >= 0x80 && c <= 0xA0) || c == 0x1680 || (c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F) ||
         (c >= 0x205F && c <= 0x206F) || c == 0x3000 || c == 0xFEFF || c == 0xFFFE || c == 0xFFFF;
}

bool token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

Result<void> validate_content_path(std::string_view path) {
  const auto bad = [](std::string m) { return fail(K::InvalidPath, std::move(m)); };
  if (path.empty() || path.front() != '/') return bad("path must start with '/'");
  if (path.size() > MAX_PATH_BYTES) return bad("path exceeds 1024 bytes: " + std::to_string(path.size()) + " bytes");
  if (path.find('\\') != std::string_view::npos) return bad("path must not contain backslashes");
  if (path.find('%') != std::string_view::npos) return bad("path must not contain percent-encoded bytes");
  if (path.find('?') != std::string_view::npos) return bad("path must not contain query strings");
  if (path.find('#') != std::string_view::npos) return bad("path must not contain fragments");
  if (util::check_utf8(path)) return bad("path must be valid UTF-8");
  std::string reason;
  for_each_char(path, [&](UChar32 c) {
    if (c == 0) {
      reason = "path must not contain null bytes";
    } else if (c < 0x20) {
      reason = "path must not contain control character " + code_text(c);
    } else if (c == 0x7F) {
      reason = "path must not contain DEL (U+007F)";
    }
    return reason.empty();
  });
  if (!reason.empty()) return bad(reason);
  for_each_char(path, [&](UChar32 c) {
    if (non_ascii_space_or_format(c)) reason = "path must not contain non-ASCII whitespace/formatting " + code_text(c);
    return reason.empty();
  });
  if (!reason.empty()) return bad(reason);
  if (path.find("//") != std::string_view::npos) return bad("path must not contain '//'");
  if (path.size() > 1 && path.back() == '/') return bad("path must not have trailing slash (except root '/')");
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(start, end - start);
    if (segment == "..") return bad("path must not contain '..' segments (directory traversal)");
    if (segment == ".") return bad("path must not contain '.' segments");
    start = end + 1;
  }
  return {};
}

Result<ContentPath> ContentPath::make(std::string_view path) {
  if (util::check_utf8(path)) return fail(K::InvalidPath, "path must be valid UTF-8");
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return fail(K::InvalidPath, "Unicode normalisation is unavailable");
  icu::UnicodeString normalized = nfc->normalize(
      icu::UnicodeString::fromUTF8(icu::StringPiece(path.data(), static_cast<std::int32_t>(path.size()))), status);
  if (U_FAILURE(status)) return fail(K::InvalidPath, "Unicode normalisation failed");
  std::string text;
  normalized.toUTF8String(text);
  if (auto ok = validate_content_path(text); !ok) return tl::unexpected(ok.error());
  return ContentPath(std::move(text));
}

Result<void> validate_mime_type(std::string_view mime) {
  const auto bad = [](std::string m) { return fail(K::InvalidMimeType, std::move(m)); };
  if (mime.empty()) return bad("MIME type must not be empty");
  if (util::check_utf8(mime)) return bad("MIME type must be valid UTF-8");
  std::string reason;
  for_each_char(mime, [&](UChar32 c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) reason = "MIME type must not contain control character " + code_text(c);
    return reason.empty();
  });
  if (!reason.empty()) return bad(reason);
  if (mime.find(';') != std::string_view::npos) return bad("MIME type must not contain parameters (';' not allowed)");
  if (std::count(mime.begin(), mime.end(), '/') != 1) return bad("MIME type must be 'type/subtype' (exactly one '/')");
  const auto slash = mime.find('/');
  const auto type = mime.substr(0, slash), subtype = mime.substr(slash + 1);
  if (type.empty() || subtype.empty()) return bad("MIME type and subtype must both be non-empty");
  if (!std::all_of(type.begin(), type.end(), token_char)) return bad("MIME type part contains invalid characters");
  if (!std::all_of(subtype.begin(), subtype.end(), token_char)) {
    return bad("MIME subtype part contains invalid characters");
  }
  return {};
}

Result<MimeType> MimeType::make(std::string_view mime) {
  if (auto ok = validate_mime_type(mime); !ok) return tl::unexpected(ok.error());
  return MimeType(std::string(mime));
}

Result<void> validate_deploy_id(std::string_view id) {
  const auto bad = [](std::string m) { return fail(K::InvalidDeployId, std::move(m)); };
  if (id.empty()) return bad("deploy_id must not be empty");
  if (id.size() > MAX_DEPLOY_ID_BYTES) return bad("deploy_id exceeds 128 bytes: " + std::to_string(id.size()) + " bytes");
  const bool ok = std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
  if (!ok) return bad("deploy_id must be ASCII alphanumeric, '-', or '_'");
  return {};
}

Result<void> validate_etag_format(std::string_view etag) {
  if (etag.size() != 64) {
    return fail(K::InvalidEtagFormat, "etag must be exactly 64 hex chars, got " + std::to_string(etag.size()));
  }
  const bool ok = std::all_of(etag.begin(), etag.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  if (!ok) return fail(K::InvalidEtagFormat, "etag must contain only lowercase hex digits [0-9a-f]");
  return {};
}

std::string compute_etag(util::ByteView body) { return util::hex_encode(util::ByteView(primitives::sha256(body))); }

Result<void> verify_etag(const BroadcastContent& content) {
  if (!content.metadata.etag) return {};
  std::string actual = compute_etag(content.body);
  if (actual == *content.metadata.etag) return {};
  return tl::unexpected(BroadcastContentError{K::EtagMismatch, *content.metadata.etag, std::move(actual), 0});
}

Result<util::Bytes> serialize_broadcast_content(const BroadcastContent& content) {
  if (content.body.size() > MAX_BODY_BYTES) {
    return tl::unexpected(BroadcastContentError::sized(K::BodyTooLarge, content.body.size()));
  }
  if (content.metadata.deploy_id) {
    if (auto ok = validate_deploy_id(*content.metadata.deploy_id); !ok) return tl::unexpected(ok.error());
  }
  auto record_bytes = record::to_msgpack(content);
  if (!record_bytes) return fail(K::Deserialization, "broadcast content serialization failed");
  util::Bytes out{'Q', 'O', 'R', content.version};
  out.insert(out.end(), record_bytes->begin(), record_bytes->end());
  return out;
}

Result<BroadcastContent> deserialize_broadcast_content(util::ByteView bytes) {
  if (bytes.size() > MAX_PAYLOAD_BYTES) {
    return tl::unexpected(BroadcastContentError::sized(K::PayloadTooLarge, bytes.size()));
  }
  if (bytes.size() < 4 || bytes[0] != 'Q' || bytes[1] != 'O' || bytes[2] != 'R') {
    return tl::unexpected(BroadcastContentError::of(K::InvalidMagic, {}));
  }
  if (bytes[3] == 0) return tl::unexpected(BroadcastContentError::sized(K::UnsupportedVersion, 0));
  auto content = record::from_msgpack<BroadcastContent>(bytes.subspan(4));
  if (!content) return fail(K::Deserialization, "malformed broadcast content");
  content->version = bytes[3];
  if (content->body.size() > MAX_BODY_BYTES) {
    return tl::unexpected(BroadcastContentError::sized(K::BodyTooLarge, content->body.size()));
  }
  if (content->metadata.deploy_id) {
    if (auto ok = validate_deploy_id(*content->metadata.deploy_id); !ok) return tl::unexpected(ok.error());
  }
  if (content->metadata.etag) {
    if (auto ok = validate_etag_format(*content->metadata.etag); !ok) return tl::unexpected(ok.error());
  }
  return std::move(*content);
}

namespace detail {

record::Status refuse_unknown_keys(const msgpack::Reader& reader, std::span<const std::string_view> names) {
  auto fam = reader.peek_family();
  if (!fam || *fam != msgpack::Family::Map) return {};  // the record reader reports what it is
  msgpack::Reader r = reader;  // a look ahead; the record is then read from `reader`
  auto n = r.enter_map();
  if (!n) return {};
  for (std::uint32_t i = 0; i < *n; ++i) {
    auto id = record::read_identifier(r, "field identifier", false);
    if (!id) return {};
    if (id->index) {
      if (*id->index >= names.size()) {
        return record::fail(record::invalid_value("integer `" + std::to_string(*id->index) + "`",
                                                  "field index 0 <= i < " + std::to_string(names.size())));
      }
    } else if (std::find(names.begin(), names.end(), id->name) == names.end()) {
      std::string expected;
      for (std::size_t k = 0; k < names.size(); ++k) {
        expected += (k ? ", `" : "`") + std::string(names[k]) + "`";
      }
      return record::fail(record::custom("unknown field `" + std::string(id->name) + "`, expected one of " + expected));
    }
    if (!r.skip()) return {};
  }
  return {};
}

}  // namespace detail

}  // namespace qor::protocol::context::broadcast_content

namespace record {

using qor::protocol::context::broadcast_content::ContentPath;
using qor::protocol::context::broadcast_content::MimeType;

Status Codec<ContentPath>::read(msgpack::Reader& r, ContentPath& out) {
  std::string text;
  if (auto s = Codec<std::string>::read(r, text); !s) return s;
  auto path = ContentPath::make(text);
  if (!path) return fail(custom(path.error().to_string()));
  out = std::move(*path);
  return {};
}

Status Codec<ContentPath>::read_json(jsonio::Reader& r, ContentPath& out) {
  std::string text;
  if (auto s = Codec<std::string>::read_json(r, text); !s) return s;
  auto path = ContentPath::make(text);
  if (!path) return fail(custom(path.error().to_string()));
  out = std::move(*path);
  return {};
}

Status Codec<MimeType>::read(msgpack::Reader& r, MimeType& out) {
  std::string text;
  if (auto s = Codec<std::string>::read(r, text); !s) return s;
  auto mime = MimeType::make(text);
  if (!mime) return fail(custom(mime.error().to_string()));
  out = std::move(*mime);
  return {};
}

Status Codec<MimeType>::read_json(jsonio::Reader& r, MimeType& out) {
  std::string text;
  if (auto s = Codec<std::string>::read_json(r, text); !s) return s;
  auto mime = MimeType::make(text);
  if (!mime) return fail(custom(mime.error().to_string()));
  out = std::move(*mime);
  return {};
}

}  // namespace record
