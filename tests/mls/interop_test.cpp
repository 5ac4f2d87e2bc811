// Live interop with an independent MLS implementation (ts-mls under Node): a
// group started on either side, joined from the other side's Welcome, with
// application messages both ways, an add and a removal.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "bytes/hex.h"
#include "mls/group.h"

namespace {

using nlohmann::json;
using util::Bytes;

// The Node peer, kept running for one test: one JSON line out, one back.
class Peer {
 public:
  Peer() {
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to_child[0], 0);
      dup2(from_child[1], 1);
      close(to_child[1]);
      close(from_child[0]);
      std::string script = std::string(QOR_SOURCE_DIR) + "/tools/node/mls_peer.mjs";
      execlp("node", "node", script.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    in_ = fdopen(to_child[1], "w");
    out_ = fdopen(from_child[0], "r");
  }
  ~Peer() {
    if (in_) fclose(in_);
    if (out_) fclose(out_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }

  json ask(const json& request) {
    if (!in_ || !out_) return json{{"error", "peer not started"}};
    auto line = request.dump() + "\n";
    fwrite(line.data(), 1, line.size(), in_);
    fflush(in_);
    std::string answer;
    int ch;
    while ((ch = fgetc(out_)) != EOF && ch != '\n') answer.push_back(static_cast<char>(ch));
    if (answer.empty()) return json{{"error", "no answer from the peer"}};
    auto j = json::parse(answer);
    EXPECT_FALSE(j.contains("error")) << request["op"] << ": " << j["error"];
    return j;
  }

 private:
  pid_t pid_ = -1;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
};

std::string hex(const mls::MlsMessage& m) { return util::hex_encode(mls::tls::encode(m)); }

mls::MlsMessage message(const json& h) {
  auto bytes = util::hex_decode(h.get<std::string>());
  EXPECT_TRUE(bytes);
  auto m = mls::tls::decode<mls::MlsMessage>(*bytes);
  EXPECT_TRUE(m) << m.error();
  return *m;
}

struct Local {
  mls::CipherSuite suite = mls::CipherSuite::default_suite();
  mls::SignatureKeyPair signer = suite.generate_signature_key_pair();
  mls::Credential credential;
  explicit Local(const std::string& name) : credential(mls::Credential::basic(util::to_bytes(name))) {}
};

std::string receive_text(mls::Group& g, const json& hexmsg) {
  auto p = g.process(message(hexmsg));
  EXPECT_TRUE(p) << p.error();
  if (!p) return {};
  return util::to_string(std::get<mls::ApplicationData>(p->content).data);
}

void receive_commit(mls::Group& g, const json& hexmsg) {
  auto p = g.process(message(hexmsg));
  ASSERT_TRUE(p) << p.error();
  ASSERT_TRUE(g.merge_staged_commit(std::get<mls::StagedCommit>(p->content)));
}

TEST(MlsInterop, PeerFoundsGroupAndWeJoin) {
  Peer peer;
  Local bob("bob");
  auto kb = mls::create_key_package(bob.suite, bob.credential, bob.signer, {});
  ASSERT_TRUE(kb);
  peer.ask({{"op", "create"}, {"name", "alice"}, {"group_id", "00112233"}});
  auto added = peer.ask({{"op", "commit"}, {"name", "alice"},
                         {"add", json::array({hex(mls::MlsMessage{1, kb->key_package})})}});
  ASSERT_TRUE(added.contains("welcome"));
  auto welcome = message(added["welcome"]);
  auto group = mls::Group::join(std::get<mls::Welcome>(welcome.message), *kb);
  ASSERT_TRUE(group) << group.error();
  EXPECT_EQ(group->epoch(), 1u);

  auto from_peer = peer.ask({{"op", "send"}, {"name", "alice"}, {"text", "hello bob"}});
  EXPECT_EQ(receive_text(*group, from_peer["message"]), "hello bob");
  auto ours = group->encrypt_application(util::as_bytes("hello alice"));
  ASSERT_TRUE(ours);
  auto got = peer.ask({{"op", "receive"}, {"name", "alice"}, {"message", hex(*ours)}});
  EXPECT_EQ(got["text"], "hello alice");

  // The peer adds a third member of its own, then removes it.
  auto carol = peer.ask({{"op", "key_package"}, {"name", "carol"}});
  auto add = peer.ask({{"op", "commit"}, {"name", "alice"}, {"add", json::array({carol["key_package"]})}});
  receive_commit(*group, add["commit"]);
  EXPECT_EQ(group->epoch(), 2u);
  EXPECT_EQ(group->members().size(), 3u);
  peer.ask({{"op", "join"}, {"name", "carol"}, {"welcome", add["welcome"]}});
  auto from_carol = peer.ask({{"op", "send"}, {"name", "carol"}, {"text", "carol here"}});
  EXPECT_EQ(receive_text(*group, from_carol["message"]), "carol here");

  auto remove = peer.ask({{"op", "commit"}, {"name", "alice"}, {"remove", json::array({2})}});
  receive_commit(*group, remove["commit"]);
  EXPECT_EQ(group->epoch(), 3u);
  EXPECT_EQ(group->members().size(), 2u);
  auto after = group->encrypt_application(util::as_bytes("after removal"));
  ASSERT_TRUE(after);
  EXPECT_EQ(peer.ask({{"op", "receive"}, {"name", "alice"}, {"message", hex(*after)}})["text"], "after removal");
}

TEST(MlsInterop, WeFoundGroupAndPeerJoins) {
  Peer peer;
  Local alice("alice");
  auto group = mls::Group::create(alice.suite, {}, alice.credential, alice.signer, {}, {});
  ASSERT_TRUE(group);
  auto kp_bob = peer.ask({{"op", "key_package"}, {"name", "bob"}});
  auto kb = message(kp_bob["key_package"]);
  mls::CommitOptions add;
  add.proposals = {mls::Proposal{mls::Add{std::get<mls::KeyPackage>(kb.message)}}};
  auto commit = group->commit(add);
  ASSERT_TRUE(commit) << commit.error();
  ASSERT_TRUE(group->merge_pending_commit());
  auto joined = peer.ask({{"op", "join"}, {"name", "bob"}, {"welcome", hex(*commit->welcome)}});
  EXPECT_EQ(joined["epoch"], 1);

  auto ours = group->encrypt_application(util::as_bytes("hello bob"));
  EXPECT_EQ(peer.ask({{"op", "receive"}, {"name", "bob"}, {"message", hex(*ours)}})["text"], "hello bob");
  auto theirs = peer.ask({{"op", "send"}, {"name", "bob"}, {"text", "hello alice"}});
  EXPECT_EQ(receive_text(*group, theirs["message"]), "hello alice");

  // We add a third member (from the peer) and then remove it; the peer follows both commits.
  auto kp_carol = peer.ask({{"op", "key_package"}, {"name", "carol"}});
  mls::CommitOptions add_carol;
  add_carol.proposals = {
      mls::Proposal{mls::Add{std::get<mls::KeyPackage>(message(kp_carol["key_package"]).message)}}};
  auto c2 = group->commit(add_carol);
  ASSERT_TRUE(c2) << c2.error();
  ASSERT_TRUE(group->merge_pending_commit());
  EXPECT_EQ(peer.ask({{"op", "receive"}, {"name", "bob"}, {"message", hex(c2->commit)}})["epoch"], 2);
  EXPECT_EQ(peer.ask({{"op", "join"}, {"name", "carol"}, {"welcome", hex(*c2->welcome)}})["epoch"], 2);

  mls::CommitOptions remove;
  remove.proposals = {mls::Proposal{mls::Remove{2}}};
  auto c3 = group->commit(remove);
  ASSERT_TRUE(c3) << c3.error();
  ASSERT_TRUE(group->merge_pending_commit());
  EXPECT_EQ(peer.ask({{"op", "receive"}, {"name", "bob"}, {"message", hex(c3->commit)}})["epoch"], 3);
  auto last = peer.ask({{"op", "send"}, {"name", "bob"}, {"text", "still here"}});
  EXPECT_EQ(receive_text(*group, last["message"]), "still here");
}

}  // namespace
