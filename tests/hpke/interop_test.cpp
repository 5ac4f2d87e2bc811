// Cross-checks against an independent HPKE implementation (the @hpke npm
// packages, run by Node): each side opens what the other sealed, through
// several messages of one context and the exporter.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "bytes/hex.h"
#include "hpke/hpke.h"

namespace {

using nlohmann::json;
using util::Bytes;
using util::hex_encode;

json ask_peer(const json& request) {
  char path[] = "/tmp/hpke_peer_XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  std::string body = request.dump();
  EXPECT_EQ(write(fd, body.data(), body.size()), static_cast<ssize_t>(body.size()));
  close(fd);
  std::string cmd = std::string("node ") + QOR_SOURCE_DIR + "/tools/node/hpke_peer.mjs < " + path;
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  while (p && !feof(p)) {
    auto n = fread(buf, 1, sizeof buf, p);
    out.append(buf, n);
  }
  int rc = p ? pclose(p) : -1;
  unlink(path);
  EXPECT_EQ(rc, 0) << out;
  return json::parse(out.empty() ? "{\"error\":\"no answer from node\"}" : out);
}

Bytes h_interop(const json& v) { return *util::hex_decode(v.get<std::string>()); }

struct Exchange {
  Bytes info = util::to_bytes("interop info");
  Bytes aad = util::to_bytes("interop aad");
  std::vector<Bytes> pts = {util::to_bytes("first"), Bytes{}, Bytes(1000, 0x5a)};
  json exports = json::array({{{"context", ""}, {"length", 32}}, {{"context", "00ff"}, {"length", 77}}});

  json pts_hex() const {
    json a = json::array();
    for (const auto& p : pts) a.push_back(hex_encode(p));
    return a;
  }
};

TEST(HpkeInterop, PeerOpensWhatWeSeal) {
  Exchange x;
  auto r = hpke::generate_key_pair();
  auto s = hpke::setup_base_s(r.public_key, x.info);
  ASSERT_TRUE(s);
  json cts = json::array();
  for (const auto& p : x.pts) cts.push_back(hex_encode(*s->ctx.seal(x.aad, p)));
  auto answer = ask_peer({{"op", "open"},
                          {"sk", hex_encode(r.private_key.view())},
                          {"enc", hex_encode(s->enc)},
                          {"info", hex_encode(x.info)},
                          {"aad", hex_encode(x.aad)},
                          {"cts", cts},
                          {"exports", x.exports}});
  ASSERT_FALSE(answer.contains("error")) << answer["error"];
  EXPECT_EQ(answer["pts"], x.pts_hex());
  for (std::size_t i = 0; i < x.exports.size(); ++i) {
    auto e = s->ctx.export_secret(h_interop(x.exports[i]["context"]), x.exports[i]["length"]);
    EXPECT_EQ(hex_encode(e->view()), answer["exports"][i]);
  }

  // A ciphertext changed in one byte is refused by the peer too.
  auto bad = cts[0].get<std::string>();
  bad[0] = bad[0] == '0' ? '1' : '0';
  auto refused = ask_peer({{"op", "open"},
                           {"sk", hex_encode(r.private_key.view())},
                           {"enc", hex_encode(s->enc)},
                           {"info", hex_encode(x.info)},
                           {"aad", hex_encode(x.aad)},
                           {"cts", json::array({bad})}});
  EXPECT_TRUE(refused.contains("error"));
}

TEST(HpkeInterop, WeOpenWhatPeerSeals) {
  Exchange x;
  auto r = hpke::generate_key_pair();
  auto answer = ask_peer({{"op", "seal"},
                          {"pk", hex_encode(r.public_key)},
                          {"info", hex_encode(x.info)},
                          {"aad", hex_encode(x.aad)},
                          {"pts", x.pts_hex()},
                          {"exports", x.exports}});
  ASSERT_FALSE(answer.contains("error")) << answer["error"];
  auto ctx = hpke::setup_base_r(h_interop(answer["enc"]), r.private_key.view(), x.info);
  ASSERT_TRUE(ctx);
  for (std::size_t i = 0; i < x.pts.size(); ++i) {
    auto pt = ctx->open(x.aad, h_interop(answer["cts"][i]));
    ASSERT_TRUE(pt) << pt.error().message;
    EXPECT_EQ(*pt, x.pts[i]);
  }
  for (std::size_t i = 0; i < x.exports.size(); ++i) {
    auto e = ctx->export_secret(h_interop(x.exports[i]["context"]), x.exports[i]["length"]);
    EXPECT_EQ(hex_encode(e->view()), answer["exports"][i]);
  }
  // Single-shot opening of the peer's first message.
  auto one = hpke::open_base(h_interop(answer["enc"]), r.private_key.view(), x.info, x.aad, h_interop(answer["cts"][0]));
  ASSERT_TRUE(one);
  EXPECT_EQ(*one, x.pts[0]);
}

}  // namespace
