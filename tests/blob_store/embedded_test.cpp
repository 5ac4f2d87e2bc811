#include <gtest/gtest.h>
#include <lmdb.h>

#include <map>

#include "common/log.h"
#include "harness.h"
#include "transport/blob_store/serialized_blob.h"

namespace qor::transport::native::testing {
namespace {

util::Bytes unhex(std::string_view h) { return util::hex_decode(h).value(); }

// 0x00..0x1f: each byte is its own positive fixint.
Id32 small_id() {
  Id32 id;
  for (int i = 0; i < 32; ++i) id[i] = static_cast<std::uint8_t>(i);
  return id;
}
std::string small_id_hex() {
  std::string out = "dc0020";
  for (int i = 0; i < 32; ++i) out += util::hex_encode(util::Bytes{static_cast<std::uint8_t>(i)});
  return out;
}

TEST(SerializedBlob, WritesThePositionalForm) {
  Id32 high;
  high.fill(0x80);  // needs the one-byte unsigned form
  std::string high_hex = "dc0020";
  for (int i = 0; i < 32; ++i) high_hex += "cc80";
  SerializedBlob record{small_id(), high, std::nullopt, 3600, 1700000000, 1700003600, util::to_bytes("hi")};
  auto bytes = encode_serialized_blob(record);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(util::hex_encode(*bytes),
            "97" + small_id_hex() + high_hex + "c0" + "cd0e10" + "ce6553f100" + "ce6553ff10" + "c4026869");

  auto back = decode_serialized_blob(*bytes);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, record);

  record.recipient_hint = small_id();
  record.blob = util::Bytes(300, 7);
  auto with_hint = encode_serialized_blob(record).value();
  EXPECT_EQ(decode_serialized_blob(with_hint).value(), record);
  // A blob of 300 bytes takes the two-byte length form.
  EXPECT_EQ(util::hex_encode(util::ByteView(with_hint).subspan(with_hint.size() - 303, 3)), "c5012c");
}

TEST(SerializedBlob, ReadsTheNamedFormAndRefusesBrokenRecords) {
  const std::string id = small_id_hex();
  // Map form, fields in another order, an unknown field skipped, hint missing.
  auto named = unhex("88" "a4626c6f62" "c401ff" "a8626c6f625f74746c" "05" "a7626c6f625f6964" + id +
                     "aa726f7574696e675f6964" + id + "a973746f7265645f6174" "0a" "aa657870697265735f6174" "0f" +
                     "a5657874726101" + "a6657874726132c0");
  auto r = decode_serialized_blob(named);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (SerializedBlob{small_id(), small_id(), std::nullopt, 5, 10, 15, util::Bytes{0xff}}));

  struct Case {
    std::string hex;
    const char* why;
  };
  const std::vector<Case> refused = {
      {"96" + id + id + "c0000000", "six elements"},
      {"98" + id + id + "c0000000c400c0", "eight elements"},
      {"97" + id + "dc001f" + id.substr(6, 62) + "c0000000c400", "31-element id"},
      {"97" + id + id + "c0" "ce00000001ff" "00c400", "negative time"},
      {"97" + id + id + "c0" "cf0000000100000000" "0000c400", "ttl over 32 bits"},
      {"97" + id + id + "c0000000c6ffffffff", "blob longer than the record"},
      {"81a7626c6f625f6964" + id, "fields missing"},
      {"82a7626c6f625f6964" + id + "a7626c6f625f6964" + id, "field repeated"},
      {"", "empty"},
  };
  for (const auto& c : refused) {
    auto bad = decode_serialized_blob(unhex(c.hex));
    EXPECT_FALSE(bad) << c.why;
  }
}

class EmbeddedStore : public ::testing::Test {
 protected:
  std::string path() const { return (dir_.path() / "blobs.mdb").string(); }
  EmbeddedBlobStore open() { return EmbeddedBlobStore::open_with_clock(path(), clock_.clock()).value(); }
  // Writes raw entries while no store has the file open.
  void raw_put(const char* table, util::ByteView key, util::ByteView value) {
    MDB_env* env;
    ASSERT_EQ(mdb_env_create(&env), 0);
    mdb_env_set_maxdbs(env, 2);
    ASSERT_EQ(mdb_env_open(env, path().c_str(), MDB_NOSUBDIR, 0600), 0);
    MDB_txn* txn;
    ASSERT_EQ(mdb_txn_begin(env, nullptr, 0, &txn), 0);
    MDB_dbi dbi;
    ASSERT_EQ(mdb_dbi_open(txn, table, std::string(table) == "routing" ? MDB_DUPSORT : 0, &dbi), 0);
    MDB_val k{key.size(), const_cast<std::uint8_t*>(key.data())}, v{value.size(), const_cast<std::uint8_t*>(value.data())};
    ASSERT_EQ(mdb_put(txn, dbi, &k, &v, 0), 0);
    ASSERT_EQ(mdb_txn_commit(txn), 0);
    mdb_env_close(env);
  }

  TempDir dir_;
  TestClock clock_{1000};
};

TEST_F(EmbeddedStore, AFreshFileIsEmpty) {
  auto s = open();
  EXPECT_FALSE(s.get(id_of(1)).value());
  EXPECT_TRUE(s.query(id_of(2), std::nullopt, 10)->empty());
  EXPECT_EQ(s.purge_expired().value(), 0u);
}

TEST_F(EmbeddedStore, AnUndecodableRecordFailsEveryReadOfItAndStays) {
  const Id32 routing = id_of(0xA1);
  {
    auto s = open();
    ASSERT_TRUE(s.store(routing, id_of(1), std::nullopt, 10, util::to_bytes("x")));
    ASSERT_TRUE(s.store(routing, id_of(2), std::nullopt, 10, util::to_bytes("y")));
  }
  raw_put("blobs", id_of(1), unhex("97c0"));
  auto s = open();
  const std::string prefix = "internal error: msgpack decode: ";
  auto g = s.get(id_of(1));
  ASSERT_FALSE(g);
  EXPECT_TRUE(g.error().to_string().starts_with(prefix)) << g.error().to_string();
  EXPECT_TRUE(s.query(routing, std::nullopt, 10).error().to_string().starts_with(prefix));
  EXPECT_TRUE(s.delete_blob(id_of(1)).error().to_string().starts_with(prefix));
  EXPECT_TRUE(s.get(id_of(2)).value()) << "the other blob is untouched";

  // Storing the id again replaces the damaged record and lists it once.
  ASSERT_TRUE(s.store(id_of(0xA2), id_of(1), std::nullopt, 10, util::to_bytes("z")));
  EXPECT_EQ(s.get(id_of(1)).value()->blob, util::to_bytes("z"));
  EXPECT_EQ(s.query(routing, std::nullopt, 10)->size(), 1u);
  EXPECT_EQ(s.query(id_of(0xA2), std::nullopt, 10)->size(), 1u);
}

TEST_F(EmbeddedStore, PurgeSkipsAndReportsUnreadableRecordsAndRemovesTheRest) {
  const Id32 routing = id_of(0xA1);
  {
    auto s = open();
    for (std::uint8_t i = 1; i <= 4; ++i)
      ASSERT_TRUE(s.store(routing, id_of(i), std::nullopt, i == 4 ? 5000 : 10, util::to_bytes("x")));
  }
  // Blob 2's record is damaged; a key that is no blob id at all sits beside it.
  raw_put("blobs", id_of(2), unhex("97c0"));
  raw_put("blobs", util::to_bytes("short"), unhex("c0"));
  auto sink = std::make_shared<log::MemorySink>();
  log::set_sink(sink);
  auto s = open();
  clock_.set(2000);

  auto purged = s.purge_expired();
  ASSERT_TRUE(purged) << purged.error().to_string();
  EXPECT_EQ(*purged, 2u) << "blobs 1 and 3 expired and are removed";
  EXPECT_EQ(s.unreadable_records_skipped(), 2u);
  EXPECT_FALSE(s.get(id_of(1)).value());
  EXPECT_TRUE(s.get(id_of(4)).value()) << "a live blob stays";
  EXPECT_FALSE(s.get(id_of(2))) << "the damaged record is kept, not deleted";

  std::vector<log::MemorySink::Entry> warnings;
  for (auto& e : sink->entries())
    if (e.message == "purge skipped unreadable blob records") warnings.push_back(e);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, log::Level::Warn);
  std::map<std::string, log::FieldValue> fields;
  for (auto& f : warnings[0].fields) fields.emplace(f.key, f.value);
  EXPECT_EQ(std::get<std::uint64_t>(fields.at("skipped")), 2u);
  const auto& ids = std::get<std::string>(fields.at("blob_ids"));
  EXPECT_NE(ids.find(util::hex_encode(id_of(2))), std::string::npos) << ids;
  EXPECT_NE(ids.find(util::hex_encode(util::to_bytes("short"))), std::string::npos) << ids;

  // The next pass meets the same records again and still purges what expires.
  clock_.set(7000);
  EXPECT_EQ(s.purge_expired().value(), 1u);
  EXPECT_EQ(s.unreadable_records_skipped(), 4u);
  EXPECT_TRUE(s.query(routing, std::nullopt, 10).error().to_string().starts_with("internal error: msgpack decode: "))
      << "the damaged record is still there";
  log::set_sink(nullptr);
}

TEST_F(EmbeddedStore, AListedIdWithoutRecordIsSkipped) {
  const Id32 routing = id_of(0xA1);
  {
    auto s = open();
    ASSERT_TRUE(s.store(routing, id_of(1), std::nullopt, 10, util::to_bytes("x")));
  }
  raw_put("routing", routing, id_of(7));
  auto s = open();
  auto q = s.query(routing, std::nullopt, 10);
  ASSERT_TRUE(q) << q.error().to_string();
  EXPECT_EQ(q->size(), 1u);
}

TEST_F(EmbeddedStore, UnopenablePathIsAnError) {
  auto r = EmbeddedBlobStore::open_with_clock((dir_.path() / "missing" / "f").string(), clock_.clock());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "internal error: lmdb create: No such file or directory");
}

}  // namespace
}  // namespace qor::transport::native::testing
