// Encoding and decoding of the relay wire records: the relay decodes every
// client record and encodes every BLOB it delivers, so these sit on its
// publish path. Sizes: a PING, a PUBLISH of 1 KiB and of 64 KiB, a BLOB of
// 1 KiB, and a PUBLISH whose "op" comes last (the map scanned to its end).
#include <benchmark/benchmark.h>

#include "msgpack/writer.h"
#include "transport/protocol/protocol.h"

namespace {

using namespace qor::transport::native::protocol;

Id32 filled_id(std::uint8_t b) {
  Id32 x;
  x.fill(b);
  return x;
}

util::Bytes publish_bytes(std::size_t blob_size) {
  ClientMessage m{ClientMessage::Publish{"r-1", filled_id(1), filled_id(2), 3600, util::Bytes(blob_size, 0xAB)}};
  return *m.to_bytes();
}

void decode_client(benchmark::State& state, const util::Bytes& bytes) {
  for (auto _ : state) {
    auto m = ClientMessage::from_bytes(bytes);
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_DecodePing(benchmark::State& state) {
  decode_client(state, *ClientMessage{ClientMessage::Ping{1'700'000'000}}.to_bytes());
}
void BM_DecodePublish(benchmark::State& state) {
  decode_client(state, publish_bytes(static_cast<std::size_t>(state.range(0))));
}
void BM_DecodePublishTagLast(benchmark::State& state) {
  msgpack::Writer w;
  w.map_header(5);
  w.str("ref");
  w.str("r-1");
  w.str("routing_id");
  w.bin(filled_id(1));
  w.str("blob_ttl");
  w.uint(3600);
  w.str("blob");
  w.bin(util::Bytes(1024, 0xAB));
  w.str("op");
  w.str("PUBLISH");
  decode_client(state, w.take());
}
void BM_EncodeBlob(benchmark::State& state) {
  RelayMessage m{RelayMessage::Blob{filled_id(1), filled_id(2), std::nullopt, 3600, 1'700'000'000, util::Bytes(1024, 7)}};
  for (auto _ : state) {
    auto b = m.to_bytes();
    benchmark::DoNotOptimize(b);
  }
}
void BM_DecodeBlob(benchmark::State& state) {
  RelayMessage m{RelayMessage::Blob{filled_id(1), filled_id(2), filled_id(3), 3600, 1'700'000'000, util::Bytes(1024, 7)}};
  auto bytes = *m.to_bytes();
  for (auto _ : state) {
    auto d = RelayMessage::from_bytes(bytes);
    benchmark::DoNotOptimize(d);
  }
}

BENCHMARK(BM_DecodePing);
BENCHMARK(BM_DecodePublish)->Arg(1024)->Arg(64 * 1024);
BENCHMARK(BM_DecodePublishTagLast);
BENCHMARK(BM_EncodeBlob);
BENCHMARK(BM_DecodeBlob);

}  // namespace
