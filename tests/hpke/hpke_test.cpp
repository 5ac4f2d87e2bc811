#include "hpke/hpke.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "bytes/hex.h"
#include "primitives/primitives.h"

namespace {

using util::Bytes;
using util::hex_decode;
using util::hex_encode;
using Entry = std::map<std::string, std::string>;

struct BaseVector {
  Entry setup;
  std::vector<Entry> encryptions;
  std::vector<Entry> exports;
};

// Reads the base-mode section of the published file: "key: hex" lines whose
// values may wrap onto following lines, entries separated by blank lines.
BaseVector load_base_vector() {
  std::ifstream in(std::string(QOR_TEST_VECTORS) + "/hpke/x25519-sha256-aes128gcm.txt");
  EXPECT_TRUE(in.good());
  BaseVector v;
  enum { NONE, SETUP, ENC, EXP } section = NONE;
  Entry cur;
  std::string key;
  auto flush = [&] {
    if (cur.empty()) return;
    if (section == ENC) v.encryptions.push_back(cur);
    if (section == EXP) v.exports.push_back(cur);
    if (section == SETUP) v.setup = cur;
    cur.clear();
  };
  static const std::regex kv(R"(^([A-Za-z_ ]+):\s*([0-9a-fA-F]*)\s*$)");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("### PSK", 0) == 0) break;
    if (line.rfind("### Base", 0) == 0) section = SETUP;
    if (line.rfind("#### Encryptions", 0) == 0) { flush(); section = ENC; }
    if (line.rfind("#### Exported", 0) == 0) { flush(); section = EXP; }
    if (line.empty() || line == "~~~") { if (section != SETUP) flush(); continue; }
    std::smatch m;
    if (std::regex_match(line, m, kv)) {
      key = m[1];
      cur[key] = m[2];
    } else if (!key.empty() && line[0] != '#') {
      cur[key] += line;
    }
  }
  flush();
  return v;
}

Bytes h(const std::string& s) { return *hex_decode(s); }

TEST(Hpke, BaseModeVectorSetupEncryptionsAndExports) {
  auto v = load_base_vector();
  ASSERT_EQ(v.setup.at("mode"), "0");
  ASSERT_EQ(v.encryptions.size(), 6u);  // sequence numbers 0, 1, 2, 4, 255, 256
  ASSERT_EQ(v.exports.size(), 3u);

  auto e = hpke::derive_key_pair(h(v.setup.at("ikmE")));
  ASSERT_TRUE(e);
  EXPECT_EQ(hex_encode(e->private_key.view()), v.setup.at("skEm"));
  EXPECT_EQ(hex_encode(e->public_key), v.setup.at("pkEm"));
  auto r = hpke::derive_key_pair(h(v.setup.at("ikmR")));
  ASSERT_TRUE(r);
  EXPECT_EQ(hex_encode(r->private_key.view()), v.setup.at("skRm"));
  EXPECT_EQ(hex_encode(r->public_key), v.setup.at("pkRm"));

  auto info = h(v.setup.at("info"));
  auto dh = primitives::x25519(e->private_key.view(), r->public_key);
  auto shared = hpke::extract_and_expand(dh->view(), util::concat({e->public_key, r->public_key}));
  ASSERT_TRUE(shared);
  EXPECT_EQ(hex_encode(shared->view()), v.setup.at("shared_secret"));

  // Both ways of fixing the ephemeral key give the same sender.
  auto from_ikm = hpke::setup_base_s_with_ephemeral(r->public_key, info, h(v.setup.at("ikmE")));
  auto sender = hpke::setup_base_s_with_ephemeral(r->public_key, info, *e);
  auto receiver = hpke::setup_base_r(h(v.setup.at("enc")), r->private_key.view(), info);
  ASSERT_TRUE(from_ikm && sender && receiver);
  EXPECT_EQ(hex_encode(sender->enc), v.setup.at("enc"));
  EXPECT_EQ(from_ikm->enc, sender->enc);
  for (auto* ctx : {&sender->ctx, &receiver.value()}) {
    EXPECT_EQ(hex_encode(ctx->key().view()), v.setup.at("key"));
    EXPECT_EQ(hex_encode(ctx->base_nonce().view()), v.setup.at("base_nonce"));
    EXPECT_EQ(hex_encode(ctx->exporter_secret().view()), v.setup.at("exporter_secret"));
  }

  // The listed sequence numbers skip some; the skipped ones are sealed and
  // opened too, so both sides walk every nonce in order.
  for (const auto& enc : v.encryptions) {
    auto seq = std::stoull(enc.at("sequence number"));
    while (sender->ctx.sequence_number() < seq) {
      auto filler = sender->ctx.seal({}, {});
      ASSERT_TRUE(filler);
      ASSERT_TRUE(receiver->open({}, *filler));
    }
    auto ct = sender->ctx.seal(h(enc.at("aad")), h(enc.at("pt")));
    ASSERT_TRUE(ct);
    EXPECT_EQ(hex_encode(*ct), enc.at("ct")) << "sequence " << seq;
    auto pt = receiver->open(h(enc.at("aad")), h(enc.at("ct")));
    ASSERT_TRUE(pt) << "sequence " << seq;
    EXPECT_EQ(hex_encode(*pt), enc.at("pt"));
  }

  for (const auto& ex : v.exports) {
    auto len = std::stoul(ex.at("L"));
    for (auto* ctx : {&sender->ctx, &receiver.value()}) {
      auto out = ctx->export_secret(h(ex.at("exporter_context")), len);
      ASSERT_TRUE(out);
      EXPECT_EQ(hex_encode(out->view()), ex.at("exported_value"));
    }
  }
}

TEST(Hpke, SingleShotRoundTripAndTampering) {
  auto r = hpke::generate_key_pair();
  auto info = util::to_bytes("info");
  auto aad = util::to_bytes("aad");
  auto pt = util::to_bytes("a secret for one recipient");
  auto sealed = hpke::seal_base(r.public_key, info, aad, pt);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->ct.size(), pt.size() + hpke::N_T);
  EXPECT_EQ(*hpke::open_base(sealed->enc, r.private_key.view(), info, aad, sealed->ct), pt);

  auto again = hpke::seal_base(r.public_key, info, aad, pt);
  EXPECT_NE(again->enc, sealed->enc);

  struct Case { const char* what; Bytes enc, info, aad, ct; };
  auto flip = [](Bytes b) { b[b.size() / 2] ^= 0x01; return b; };
  std::vector<Case> cases = {
      {"enc", flip(sealed->enc), info, aad, sealed->ct},
      {"info", sealed->enc, flip(info), aad, sealed->ct},
      {"aad", sealed->enc, info, flip(aad), sealed->ct},
      {"ciphertext", sealed->enc, info, aad, flip(sealed->ct)},
      {"truncated", sealed->enc, info, aad, Bytes(sealed->ct.begin(), sealed->ct.begin() + 15)},
  };
  for (const auto& c : cases) {
    auto out = hpke::open_base(c.enc, r.private_key.view(), c.info, c.aad, c.ct);
    ASSERT_FALSE(out) << c.what;
    EXPECT_EQ(out.error().code, hpke::Error::Code::Open) << c.what;
  }
  auto other = hpke::generate_key_pair();
  EXPECT_FALSE(hpke::open_base(sealed->enc, other.private_key.view(), info, aad, sealed->ct));
}

TEST(Hpke, SharedSecretComputedElsewhereOpensTheSame) {
  auto r = hpke::generate_key_pair();
  auto sealed = hpke::seal_base(r.public_key, {}, {}, util::as_bytes("x"));
  auto dh = primitives::x25519(r.private_key.view(), sealed->enc);
  auto ctx = hpke::setup_base_r_from_dh(dh->view(), r.public_key, sealed->enc, {});
  ASSERT_TRUE(ctx);
  EXPECT_EQ(util::to_string(*ctx->open({}, sealed->ct)), "x");
}

TEST(Hpke, SmallOrderKeysAndWrongLengthsAreRefused) {
  Bytes zero(32, 0);
  // Order-8 point: every Diffie-Hellman result with it is zero.
  Bytes small = *hex_decode("5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157");
  auto r = hpke::generate_key_pair();
  for (const auto& pk : {zero, small}) {
    auto s = hpke::seal_base(pk, {}, {}, {});
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().code, hpke::Error::Code::InvalidKey);
    auto o = hpke::open_base(pk, r.private_key.view(), {}, {}, Bytes(16));
    ASSERT_FALSE(o);
    EXPECT_EQ(o.error().code, hpke::Error::Code::InvalidKey);
  }
  auto dh = hpke::setup_base_r_from_dh(zero, r.public_key, r.public_key, {});
  EXPECT_EQ(dh.error().code, hpke::Error::Code::InvalidKey);
  EXPECT_EQ(hpke::seal_base(Bytes(31, 1), {}, {}, {}).error().code, hpke::Error::Code::InvalidKey);
  EXPECT_EQ(hpke::open_base(Bytes(33, 1), r.private_key.view(), {}, {}, Bytes(16)).error().code,
            hpke::Error::Code::InvalidKey);
}

TEST(Hpke, ContextRefusesToWrapItsSequenceNumber) {
  auto max = std::numeric_limits<std::uint64_t>::max();
  util::SecretBytes key(Bytes(16, 7)), nonce(Bytes(12, 9)), exp(Bytes(32, 1));
  hpke::Context s(key, nonce, exp, max - 1), r(key, nonce, exp, max - 1);
  auto ct = s.seal({}, util::as_bytes("last"));
  ASSERT_TRUE(ct);
  EXPECT_EQ(util::to_string(*r.open({}, *ct)), "last");
  EXPECT_EQ(s.seal({}, {}).error().code, hpke::Error::Code::MessageLimitReached);
  EXPECT_EQ(r.open({}, *ct).error().code, hpke::Error::Code::MessageLimitReached);
  EXPECT_EQ(s.sequence_number(), max);
}

TEST(Hpke, ExportLengthIsBounded) {
  hpke::Context c(util::SecretBytes(Bytes(16)), util::SecretBytes(Bytes(12)), util::SecretBytes(Bytes(32)));
  EXPECT_TRUE(c.export_secret({}, 255 * 32));
  EXPECT_EQ(c.export_secret({}, 255 * 32 + 1).error().code, hpke::Error::Code::Export);
}

}  // namespace
