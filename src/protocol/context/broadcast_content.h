#pragma once
// Files carried by a broadcast context (the assets of a site or feed): each
// publication is a BroadcastContent, the file's bytes with metadata naming its
// path, media type, deploy and etag (the SHA-256 of the bytes). On the wire:
// "QOR", a version byte, then the record as named MessagePack.
//
// ContentPath and MimeType can only be made through their checks, so a record
// holding them needs no further check when written. Readers refuse map keys
// that name no field.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include <tl/expected.hpp>

#include "bytes/bytes.h"
#include "protocol/context/broadcast_content_error.h"
#include "record/bin_bytes.h"
#include "record/record.h"

namespace qor::protocol::context::broadcast_content {

template <class T>
using Result = tl::expected<T, BroadcastContentError>;

inline constexpr std::size_t MAX_PATH_BYTES = 1024;
inline constexpr std::size_t MAX_DEPLOY_ID_BYTES = 128;

// The path rules, on a path already in normalisation form C.
Result<void> validate_content_path(std::string_view path);
Result<void> validate_mime_type(std::string_view mime);
Result<void> validate_deploy_id(std::string_view deploy_id);
Result<void> validate_etag_format(std::string_view etag);
// 64 lower-case hex digits of SHA-256 of the body.
std::string compute_etag(util::ByteView body);

// An asset path in Unicode normalisation form C that passed the path rules.
class ContentPath {
 public:
  ContentPath() = default;  // the root "/"
  // Normalises to form C, then checks; keeps the normalised text.
  static Result<ContentPath> make(std::string_view path);
  const std::string& as_str() const { return text_; }
  bool operator==(const ContentPath&) const = default;

 private:
  explicit ContentPath(std::string text) : text_(std::move(text)) {}
  std::string text_ = "/";
};

// A media type "type/subtype" that passed the MIME rules (case kept).
class MimeType {
 public:
  MimeType() = default;  // application/octet-stream
  static Result<MimeType> make(std::string_view mime);
  const std::string& as_str() const { return text_; }
  bool operator==(const MimeType&) const = default;

 private:
  explicit MimeType(std::string text) : text_(std::move(text)) {}
  std::string text_ = "application/octet-stream";
};

struct ContentMetadata {
  std::optional<ContentPath> path;
  std::optional<MimeType> content_type;
  std::optional<std::string> deploy_id;  // checked by the wire functions
  std::optional<std::string> etag;       // checked by the wire functions
  bool immutable = false;

  bool operator==(const ContentMetadata&) const = default;
  static constexpr std::string_view record_name = "ContentMetadata";
  static constexpr auto fields() {
    using M = ContentMetadata;
    return std::tuple{record::field("path", &M::path), record::field("content_type", &M::content_type),
                      record::field("deploy_id", &M::deploy_id), record::field("etag", &M::etag),
                      record::field("immutable", &M::immutable, record::DEFAULT)};
  }
};

struct BroadcastContent {
  std::uint8_t version = 1;
  ContentMetadata metadata;
  util::Bytes body;  // at most MAX_BODY_BYTES

  bool operator==(const BroadcastContent&) const = default;
  static constexpr std::string_view record_name = "BroadcastContent";
  static constexpr auto fields() {
    using C = BroadcastContent;
    return std::tuple{record::field("version", &C::version), record::field("metadata", &C::metadata),
                      record::field("body", &C::body, record::BinBytesCodec{})};
  }
};

// Success when the etag is absent or matches the body.
Result<void> verify_etag(const BroadcastContent& content);

// "QOR", the version byte, the named MessagePack record. Checks the body size
// and a present deploy id.
Result<util::Bytes> serialize_broadcast_content(const BroadcastContent& content);
// The inverse; the record takes the frame's version byte. Checks the frame,
// the record (any fault: "malformed broadcast content"), the body size, then
// a present deploy id and etag form. The etag is not compared with the body.
Result<BroadcastContent> deserialize_broadcast_content(util::ByteView bytes);

namespace detail {
// Refuses a map whose keys name no field (by name, or by position >= N).
record::Status refuse_unknown_keys(const msgpack::Reader& r, std::span<const std::string_view> names);
}  // namespace detail

}  // namespace qor::protocol::context::broadcast_content

namespace record {

template <>
struct Codec<qor::protocol::context::broadcast_content::ContentPath> {
  using P = qor::protocol::context::broadcast_content::ContentPath;
  static void write(msgpack::Writer& w, const P& v, const WriteOptions&) { w.str(v.as_str()); }
  static Status read(msgpack::Reader& r, P& out);
  static Json to_json(const P& v) { return Json(v.as_str()); }
  static Status read_json(jsonio::Reader& r, P& out);
};

template <>
struct Codec<qor::protocol::context::broadcast_content::MimeType> {
  using M = qor::protocol::context::broadcast_content::MimeType;
  static void write(msgpack::Writer& w, const M& v, const WriteOptions&) { w.str(v.as_str()); }
  static Status read(msgpack::Reader& r, M& out);
  static Json to_json(const M& v) { return Json(v.as_str()); }
  static Status read_json(jsonio::Reader& r, M& out);
};

// Both records refuse keys that name none of their fields.
template <class T>
struct StrictRecordCodec {
  static void write(msgpack::Writer& w, const T& v, const WriteOptions& o) { write_record(w, v, o); }
  static Status read(msgpack::Reader& r, T& out) {
    static constexpr auto names = field_names<T>();
    if (auto s = qor::protocol::context::broadcast_content::detail::refuse_unknown_keys(r, names); !s) return s;
    return read_record(r, out, T::record_name);
  }
  static Json to_json(const T& v) { return record_to_json(v); }
  static Status read_json(jsonio::Reader& r, T& out) { return read_record_json(r, out, T::record_name); }
};
template <>
struct Codec<qor::protocol::context::broadcast_content::ContentMetadata>
    : StrictRecordCodec<qor::protocol::context::broadcast_content::ContentMetadata> {};
template <>
struct Codec<qor::protocol::context::broadcast_content::BroadcastContent>
    : StrictRecordCodec<qor::protocol::context::broadcast_content::BroadcastContent> {};

}  // namespace record
