#pragma once
// The error of every DHT client operation and of the BEP 44 signature check.
#include <ostream>
#include <string>

namespace qor::dht {

struct DhtError {
  enum class Kind { Publish, Resolve, SignatureVerification };
  Kind kind;
  std::string message;

  static DhtError publish(std::string m) { return {Kind::Publish, std::move(m)}; }
  static DhtError resolve(std::string m) { return {Kind::Resolve, std::move(m)}; }
  static DhtError signature(std::string m) { return {Kind::SignatureVerification, std::move(m)}; }

  // "DHT publish failed: {0}", "DHT resolve failed: {0}" or
  // "BEP44 signature verification failed: {0}".
  std::string to_string() const;
  bool operator==(const DhtError&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const DhtError& e) { return os << e.to_string(); }
};

}  // namespace qor::dht
