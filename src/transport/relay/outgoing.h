#pragma once
// What a relay connection's writer sends: a record to encode, an already
// encoded frame forwarded from a bridge, or a fan-out record encoded once.
#include <memory>
#include <variant>

#include "bytes/bytes.h"
#include "mailbox/mailbox.h"
#include "transport/protocol/protocol.h"

namespace qor::transport::relay {

using native::protocol::RelayMessage;
// One encoded record shared by every connection it goes to (a fan-out).
using SharedFrame = std::shared_ptr<const util::Bytes>;
using OutItem = std::variant<RelayMessage, util::Bytes, SharedFrame>;
using OutSender = mailbox::Sender<OutItem>;

// Per-connection queue capacity: answers, deliveries and bridge frames share it.
inline constexpr std::size_t OUTGOING_CAPACITY = 256;
// Frames queued per bridge registration.
inline constexpr std::size_t BRIDGE_CHANNEL_CAPACITY = 256;

}  // namespace qor::transport::relay
