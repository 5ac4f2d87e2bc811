// Our MessagePack agrees with an independent implementation: python-msgpack
// decodes what we write and re-encodes it byte for byte, and we read what it
// writes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "example_record.h"

namespace {

namespace fs = std::filesystem;

util::Bytes slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return util::to_bytes(ss.str());
}

example::Provenance minimal() {
  example::Provenance p;
  p.source_context = "c";
  p.memory_scope = example::Scope::Full;
  return p;
}

example::Provenance full() {
  example::Provenance p;
  p.source_context = "ctx-1";
  p.source_type = example::SourceType::Summary;
  p.counterparties = {"did:dht:a", "x"};
  p.purpose = "research";
  p.discovery_method = example::Registry{{"reg"}};
  p.age = {3600, 5};
  p.memory_scope = example::Scope::Summary;
  p.chain_depth = 255;
  p.chain_path = std::vector<std::string>{"a", "b"};
  p.payment_amount = UINT64_MAX;
  p.payment_adapter = "ln";
  std::array<std::uint8_t, 32> id{};
  for (int i = 0; i < 32; ++i) id[i] = static_cast<std::uint8_t>(i);
  p.payment_receipt_id = id;
  return p;
}

TEST(MsgpackPeer, PythonMsgpackAgreesBothWays) {
  const record::WriteOptions positional{record::Form::Positional};
  const record::WriteOptions bins{record::Form::Named, true};
  std::vector<util::Bytes> ours = {
      *record::to_msgpack(minimal(), positional),
      *record::to_msgpack(minimal()),
      *record::to_msgpack(full()),
      *record::to_msgpack(full(), positional),
      *record::to_msgpack(full(), bins),
      *record::to_msgpack(example::Note{std::string(40, 'n'), "u", {{"k", 70000}}, util::Bytes(300, 9)}, bins),
      *record::to_msgpack(example::Note{"", std::nullopt, {}, util::Bytes(70000, 1)}, positional),
      *record::to_msgpack(std::vector<std::int64_t>{-1, -32, -33, -129, -32769, INT64_MIN, 127, 128, 65536, INT64_MAX}),
      *record::to_msgpack(std::vector<double>{0.5, -1e300}),
      *record::to_msgpack(std::vector<std::string>(20, std::string(300, 's'))),
  };
  msgpack::Writer outer;
  outer.array_header(ours.size());
  for (const auto& b : ours) outer.bin(b);

  fs::path dir = fs::temp_directory_path() / ("msgpack_peer_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    std::ofstream f(dir / "ours", std::ios::binary);
    f.write(reinterpret_cast<const char*>(outer.bytes().data()), static_cast<std::streamsize>(outer.size()));
  }
  std::string cmd = "/usr/bin/python3 " + std::string(QOR_SOURCE_DIR) + "/tests/record/msgpack_peer.py " +
                    (dir / "ours").string() + " " + (dir / "theirs").string();
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

  auto theirs_bytes = slurp(dir / "theirs");
  fs::remove_all(dir);
  auto theirs = record::from_msgpack<std::vector<util::Bytes>>(theirs_bytes);
  ASSERT_TRUE(theirs) << theirs.error().message;
  ASSERT_EQ(theirs->size(), 9u);
  const record::Duration age{5, 7};
  for (int i = 0; i < 4; ++i) {
    auto d = record::from_msgpack<record::Duration>((*theirs)[i]);
    ASSERT_TRUE(d) << i << ": " << d.error().message;
    EXPECT_EQ(*d, age) << i;
  }
  for (int i = 4; i < 7; ++i) {
    auto p = record::from_msgpack<example::Provenance>((*theirs)[i]);
    ASSERT_TRUE(p) << i << ": " << p.error().message;
    EXPECT_EQ(*p, full()) << i;
  }
  EXPECT_EQ(*record::from_msgpack<example::Discovery>((*theirs)[7]), example::Discovery{example::Registry{{"r"}}});
  EXPECT_EQ(*record::from_msgpack<example::Discovery>((*theirs)[8]), example::Discovery{example::OutOfBand{}});
}

}  // namespace
