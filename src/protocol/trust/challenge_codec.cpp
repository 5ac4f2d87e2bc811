#include "protocol/trust/challenge.h"

#include <algorithm>

namespace record {

using qor::protocol::trust::challenge::ChallengeType;
using qor::protocol::trust::challenge::ChallengeVerification;
using qor::protocol::trust::challenge::VerificationMethod;

Status Codec<ChallengeType>::read(msgpack::Reader& r, ChallengeType& out) {
  auto family = r.peek_family();
  if (!family) return fail(family.error());
  if (*family != msgpack::Family::Str) return fail(type_error_here(r, "a string"));
  auto text = r.read_str();
  if (!text) return fail(text.error());
  auto t = ChallengeType::parse(*text);
  if (!t) return fail(custom(t.error()));
  out = std::move(*t);
  return {};
}

void Codec<VerificationMethod>::write(msgpack::Writer& w, const VerificationMethod& v, const WriteOptions& o) {
  if (!v.challenge_verified) {
    w.str("SelfAttested");
    return;
  }
  w.map_header(1);
  w.str("ChallengeVerified");
  if (o.form == Form::Named) {
    w.map_header(1);
    w.str("challenge_type");
  } else {
    w.array_header(1);
  }
  w.str(v.challenge_verified->text());
}

Status Codec<VerificationMethod>::read(msgpack::Reader& r, VerificationMethod& out) {
  static constexpr std::string_view variants[] = {"SelfAttested", "ChallengeVerified"};
  auto family = r.peek_family();
  if (!family) return fail(family.error());
  if (*family == msgpack::Family::Str) {
    auto name = r.read_str();
    if (!name) return fail(name.error());
    if (*name == "SelfAttested") {
      out.challenge_verified.reset();
      return {};
    }
    if (*name == "ChallengeVerified") return fail(invalid_type("unit variant", "struct variant"));
    return fail(unknown_variant(*name, variants));
  }
  if (*family != msgpack::Family::Map) return fail(type_error_here(r, "enum VerificationMethod"));
  auto n = r.enter_map();
  if (!n) return fail(n.error());
  if (*n != 1) return fail(invalid_length(*n, "map with a single key"));
  auto key = r.read_str();
  if (!key) return fail(key.error());
  if (*key == "SelfAttested") {
    if (!r.read_nil()) return fail(invalid_type("a value", "unit variant"));
    out.challenge_verified.reset();
  } else if (*key == "ChallengeVerified") {
    constexpr std::string_view body = "struct variant VerificationMethod::ChallengeVerified";
    static constexpr std::string_view names[] = {"challenge_type"};
    auto inner = r.peek_family();
    if (!inner) return fail(inner.error());
    ChallengeType type;
    if (*inner == msgpack::Family::Map) {
      auto m = r.enter_map();
      if (!m) return fail(m.error());
      bool seen = false;
      for (std::uint32_t i = 0; i < *m; ++i) {
        auto idx = detail::read_field_key(r, names);
        if (!idx) return fail(idx.error());
        if (!*idx) {
          if (auto s = r.skip(); !s) return fail(s.error());
          continue;
        }
        if (seen) return fail(duplicate_field("challenge_type"));
        seen = true;
        if (auto s = Codec<ChallengeType>::read(r, type); !s) return s;
      }
      r.leave();
      if (!seen) return fail(missing_field("challenge_type"));
    } else if (*inner == msgpack::Family::Array) {
      auto m = r.enter_array();
      if (!m) return fail(m.error());
      if (*m == 0) return fail(invalid_length(0, std::string(body) + " with 1 element"));
      if (auto s = Codec<ChallengeType>::read(r, type); !s) return s;
      if (*m > 1) return fail(length_mismatch(1));
      r.leave();
    } else {
      return fail(type_error_here(r, body));
    }
    out.challenge_verified = std::move(type);
  } else {
    return fail(unknown_variant(*key, variants));
  }
  r.leave();
  return {};
}

Json Codec<VerificationMethod>::to_json(const VerificationMethod& v) {
  if (!v.challenge_verified) return Json("SelfAttested");
  Json inner = Json::object();
  inner["challenge_type"] = v.challenge_verified->text();
  Json j = Json::object();
  j["ChallengeVerified"] = std::move(inner);
  return j;
}

namespace {

using V = ChallengeVerification;
constexpr std::string_view FIELDS[] = {
    "verification_id", "verifier_did", "subject_did", "capability_uri", "challenge_type", "verification_method",
    "passed",          "score",        "test_count",  "pass_count",     "result",         "completed_at",
    "verified_at",     "expires_at",   "context_id",  "verifier_signature",
    // Earlier names of the first three fields.
    "challenge_id", "challenger_did", "responder_did"};
constexpr std::size_t COUNT = 16;

// Hands field i's codec and member to `read`, so the MessagePack and JSON
// readers share one table.
template <class Read>
Status with_field(std::size_t i, V& v, Read&& read) {
  using qor::protocol::trust::JsonImageCodec;
  switch (i) {
    case 0: return read(Codec<std::string>{}, v.verification_id);
    case 1: return read(Codec<std::string>{}, v.verifier_did);
    case 2: return read(Codec<std::string>{}, v.subject_did);
    case 3: return read(Codec<std::string>{}, v.capability_uri);
    case 4: return read(Codec<ChallengeType>{}, v.challenge_type);
    case 5: return read(Codec<VerificationMethod>{}, v.verification_method);
    case 6: return read(Codec<bool>{}, v.passed);
    case 7: return read(Codec<std::optional<std::uint32_t>>{}, v.score);
    case 8: return read(Codec<std::uint32_t>{}, v.test_count);
    case 9: return read(Codec<std::uint32_t>{}, v.pass_count);
    case 10: return read(JsonImageCodec{}, v.result);
    case 11: return read(Codec<std::uint64_t>{}, v.completed_at);
    case 12: return read(Codec<std::uint64_t>{}, v.verified_at);
    case 13: return read(Codec<std::uint64_t>{}, v.expires_at);
    case 14: return read(Codec<std::optional<std::string>>{}, v.context_id);
    default: return read(Codec<util::Bytes>{}, v.verifier_signature);
  }
}

Status read_field(msgpack::Reader& r, std::size_t i, V& v) {
  return with_field(i, v, [&](auto codec, auto& member) { return decltype(codec)::read(r, member); });
}

}  // namespace

void Codec<V>::write(msgpack::Writer& w, const V& v, const WriteOptions& o) {
  const bool named = o.form == Form::Named;
  named ? w.map_header(COUNT) : w.array_header(COUNT);
  auto key = [&](std::size_t i) {
    if (named) w.str(FIELDS[i]);
  };
  key(0), w.str(v.verification_id);
  key(1), w.str(v.verifier_did);
  key(2), w.str(v.subject_did);
  key(3), w.str(v.capability_uri);
  key(4), Codec<ChallengeType>::write(w, v.challenge_type, o);
  key(5), Codec<VerificationMethod>::write(w, v.verification_method, o);
  key(6), w.boolean(v.passed);
  key(7), Codec<std::optional<std::uint32_t>>::write(w, v.score, o);
  key(8), w.uint(v.test_count);
  key(9), w.uint(v.pass_count);
  key(10), qor::protocol::trust::write_json_image(w, v.result);
  key(11), w.uint(v.completed_at);
  key(12), w.uint(v.verified_at);
  key(13), w.uint(v.expires_at);
  key(14), Codec<std::optional<std::string>>::write(w, v.context_id, o);
  // Stored as an array of byte values, never as a binary string.
  key(15), Codec<util::Bytes>::write(w, v.verifier_signature, WriteOptions{o.form, false});
}

Status Codec<V>::read(msgpack::Reader& r, V& out) {
  out = V{};
  auto family = r.peek_family();
  if (!family) return fail(family.error());
  if (*family == msgpack::Family::Map) {
    auto n = r.enter_map();
    if (!n) return fail(n.error());
    bool seen[COUNT] = {};
    for (std::uint32_t e = 0; e < *n; ++e) {
      // Positions name only the sixteen fields; names include the aliases.
      auto key_family = r.peek_family();
      if (!key_family) return fail(key_family.error());
      const std::span<const std::string_view> names(FIELDS, *key_family == msgpack::Family::UInt ? COUNT : std::size(FIELDS));
      auto idx = detail::read_field_key(r, names);
      if (!idx) return fail(idx.error());
      if (!*idx) {
        if (auto s = r.skip(); !s) return fail(s.error());
        continue;
      }
      const std::size_t i = **idx >= COUNT ? **idx - COUNT : **idx;
      if (seen[i]) return fail(duplicate_field(FIELDS[i]));
      seen[i] = true;
      if (auto s = read_field(r, i, out); !s) return s;
    }
    r.leave();
    for (std::size_t i = 0; i < COUNT; ++i)
      if (!seen[i] && i != 7 && i != 14) return fail(missing_field(FIELDS[i]));
    return {};
  }
  if (*family == msgpack::Family::Array) {
    auto n = r.enter_array();
    if (!n) return fail(n.error());
    for (std::size_t i = 0; i < COUNT; ++i) {
      if (i >= *n) return fail(invalid_length(*n, struct_len_expecting("ChallengeVerification", COUNT)));
      if (auto s = read_field(r, i, out); !s) return s;
    }
    if (*n > COUNT) return fail(length_mismatch(COUNT));
    r.leave();
    return {};
  }
  return fail(type_error_here(r, struct_expecting("ChallengeVerification")));
}

Json Codec<V>::to_json(const V& v) {
  Json j = Json::object();
  j["verification_id"] = v.verification_id;
  j["verifier_did"] = v.verifier_did;
  j["subject_did"] = v.subject_did;
  j["capability_uri"] = v.capability_uri;
  j["challenge_type"] = v.challenge_type.text();
  j["verification_method"] = Codec<VerificationMethod>::to_json(v.verification_method);
  j["passed"] = v.passed;
  j["score"] = v.score ? Json(*v.score) : Json(nullptr);
  j["test_count"] = v.test_count;
  j["pass_count"] = v.pass_count;
  j["result"] = Json(v.result);
  j["completed_at"] = v.completed_at;
  j["verified_at"] = v.verified_at;
  j["expires_at"] = v.expires_at;
  j["context_id"] = v.context_id ? Json(*v.context_id) : Json(nullptr);
  j["verifier_signature"] = Codec<util::Bytes>::to_json(v.verifier_signature);
  return j;
}

}  // namespace record

namespace record {

Status Codec<ChallengeType>::read_json(jsonio::Reader& r, ChallengeType& out) {
  auto kind = r.peek();
  if (!kind) return fail(kind.error());
  if (*kind != jsonio::Kind::String) return fail(json_type_error(r, "a string"));
  auto text = r.read_string();
  if (!text) return fail(text.error());
  auto t = ChallengeType::parse(*text);
  if (!t) return fail(custom(t.error()));
  out = std::move(*t);
  return {};
}

Status Codec<VerificationMethod>::read_json(jsonio::Reader& r, VerificationMethod& out) {
  static constexpr std::string_view variants[] = {"SelfAttested", "ChallengeVerified"};
  constexpr std::string_view body = "struct variant VerificationMethod::ChallengeVerified";
  auto kind = r.peek();
  if (!kind) return fail(kind.error());
  if (*kind == jsonio::Kind::String) {
    auto name = r.read_string();
    if (!name) return fail(name.error());
    if (*name == "SelfAttested") {
      out.challenge_verified.reset();
      return {};
    }
    if (*name == "ChallengeVerified") return fail(invalid_type("unit variant", "struct variant"));
    return fail(unknown_variant(*name, variants));
  }
  if (*kind != jsonio::Kind::Object) return fail(json_type_error(r, "enum VerificationMethod"));
  if (auto s = r.begin_object(); !s) return fail(s.error());
  auto key = r.next_key();
  if (!key) return fail(key.error());
  if (!*key) return fail(invalid_length(0, "map with a single key"));
  if (**key == "SelfAttested") {
    if (auto s = r.read_null(); !s) return fail(invalid_type("a value", "unit variant"));
    out.challenge_verified.reset();
  } else if (**key == "ChallengeVerified") {
    auto inner = r.peek();
    if (!inner) return fail(inner.error());
    ChallengeType type;
    if (*inner == jsonio::Kind::Object) {
      if (auto s = r.begin_object(); !s) return fail(s.error());
      bool seen = false;
      while (true) {
        auto k = r.next_key();
        if (!k) return fail(k.error());
        if (!*k) break;
        if (**k != "challenge_type") {
          if (auto s = r.skip(); !s) return fail(s.error());
          continue;
        }
        if (seen) return fail(duplicate_field("challenge_type"));
        seen = true;
        if (auto s = Codec<ChallengeType>::read_json(r, type); !s) return s;
      }
      if (!seen) return fail(missing_field("challenge_type"));
    } else if (*inner == jsonio::Kind::Array) {
      if (auto s = r.begin_array(); !s) return fail(s.error());
      auto more = r.next_element();
      if (!more) return fail(more.error());
      if (!*more) return fail(invalid_length(0, std::string(body) + " with 1 element"));
      if (auto s = Codec<ChallengeType>::read_json(r, type); !s) return s;
      if (auto s = r.end_sequence(); !s) return fail(s.error());
    } else {
      return fail(json_type_error(r, body));
    }
    out.challenge_verified = std::move(type);
  } else {
    return fail(unknown_variant(**key, variants));
  }
  if (auto s = r.end_single_member_object(); !s) return fail(s.error());
  return {};
}

namespace {

Status read_field_json(jsonio::Reader& r, std::size_t i, V& v) {
  return with_field(i, v, [&](auto codec, auto& member) { return decltype(codec)::read_json(r, member); });
}

}  // namespace

Status Codec<V>::read_json(jsonio::Reader& r, V& out) {
  out = V{};
  auto kind = r.peek();
  if (!kind) return fail(kind.error());
  if (*kind == jsonio::Kind::Object) {
    if (auto s = r.begin_object(); !s) return fail(s.error());
    bool seen[COUNT] = {};
    while (true) {
      auto key = r.next_key();
      if (!key) return fail(key.error());
      if (!*key) break;
      const auto* it = std::find(std::begin(FIELDS), std::end(FIELDS), **key);
      if (it == std::end(FIELDS)) {
        if (auto s = r.skip(); !s) return fail(s.error());
        continue;
      }
      const std::size_t at = static_cast<std::size_t>(it - std::begin(FIELDS));
      const std::size_t i = at >= COUNT ? at - COUNT : at;
      if (seen[i]) return fail(duplicate_field(FIELDS[i]));
      seen[i] = true;
      if (auto s = read_field_json(r, i, out); !s) return s;
    }
    for (std::size_t i = 0; i < COUNT; ++i)
      if (!seen[i] && i != 7 && i != 14) return fail(missing_field(FIELDS[i]));
    return {};
  }
  if (*kind == jsonio::Kind::Array) {
    if (auto s = r.begin_array(); !s) return fail(s.error());
    for (std::size_t i = 0; i < COUNT; ++i) {
      auto more = r.next_element();
      if (!more) return fail(more.error());
      if (!*more) return fail(invalid_length(i, struct_len_expecting("ChallengeVerification", COUNT)));
      if (auto s = read_field_json(r, i, out); !s) return s;
    }
    if (auto s = r.end_sequence(); !s) return fail(s.error());
    return {};
  }
  return fail(json_type_error(r, struct_expecting("ChallengeVerification")));
}

}  // namespace record
