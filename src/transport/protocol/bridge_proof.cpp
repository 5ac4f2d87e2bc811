#include "transport/protocol/bridge_proof.h"

namespace qor::transport::native::protocol {

namespace bridge_proof {

constexpr std::string_view DOMAIN = "QOR-BRIDGE-REGISTER-V1:";
constexpr std::string_view DOMAIN_BOUND = "QOR-BRIDGE-REGISTER-V2:";

util::Bytes message(std::string_view domain, const Id32& routing_id, std::uint64_t timestamp,
                    std::string_view relay_name) {
  util::Bytes msg;
  msg.reserve(domain.size() + 32 + 8 + relay_name.size());
  for (char c : domain) msg.push_back(static_cast<std::uint8_t>(c));
  for (auto b : routing_id) msg.push_back(b);
  for (int i = 7; i >= 0; --i) msg.push_back(static_cast<std::uint8_t>(timestamp >> (8 * i)));
  for (char c : relay_name) msg.push_back(static_cast<std::uint8_t>(c));
  return msg;
}

}  // namespace bridge_proof

util::Bytes bridge_registration_message(const Id32& routing_id, std::uint64_t timestamp) {
  return bridge_proof::message(bridge_proof::DOMAIN, routing_id, timestamp, {});
}

util::Bytes bridge_registration_message_bound(const Id32& routing_id, std::uint64_t timestamp,
                                              std::string_view relay_name) {
  return bridge_proof::message(bridge_proof::DOMAIN_BOUND, routing_id, timestamp, relay_name);
}

}  // namespace qor::transport::native::protocol
