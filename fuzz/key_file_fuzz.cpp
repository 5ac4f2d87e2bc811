// Any bytes as the key file behind an opened key custody: every read
// (public key, signing, agreement, export) fails cleanly or succeeds on a
// well-formed entry. The passphrase and salt are fixed so that Argon2 runs
// once per process and seeds written with them hold entries that decrypt.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "fuzz_support.h"
#include "key_file_fixture.h"
#include "platform/file_key_custody.h"

namespace {

using namespace qor::platform;

struct Fixture {
  std::filesystem::path dir;
  std::filesystem::path path;
  std::shared_ptr<FileKeyCustody> custody;
};

Fixture& fixture() {
  static Fixture* f = [] {
    auto* fx = new Fixture;
    char tmpl[] = "/tmp/qor-fuzz-keyfile.XXXXXX";
    if (!::mkdtemp(tmpl)) std::abort();
    fx->dir = tmpl;
    fx->path = fx->dir / "keys";
    fuzzing::write_file(fx->path, fuzzing::key_file_header());
    auto c = FileKeyCustody::open(fx->path, fuzzing::key_file_passphrase());
    if (!c) std::abort();
    fx->custody = *c;
    std::atexit([] { std::filesystem::remove_all(f->dir); });
    return fx;
  }();
  return *f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& fx = fixture();
  fuzzing::write_file(fx.path, util::ByteView(data, size));
  auto& c = *fx.custody;
  std::uint8_t message[] = {'m', 's', 'g'};
  PublicKey peer{};
  peer[0] = 9;
  for (std::uint64_t h = 0; h <= 4; ++h) {
    KeyHandle handle{h};
    auto pk = c.public_key(handle);
    auto sig = c.sign(handle, message);
    (void)c.ed25519_to_x25519_agree(handle, peer);
    (void)c.export_ed25519_signing_key(handle);
    if (sig) fuzzing::check(pk.has_value(), "signed with a key that has no public key");
  }
  return 0;
}
