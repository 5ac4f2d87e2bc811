#pragma once
// What a relay connection's writer sends: a record to encode, or an already
// encoded frame forwarded from a bridge.
#include <variant>

#include "bytes/bytes.h"
#include "mailbox/mailbox.h"
#include "transport/protocol/protocol.h"

namespace qor::transport::relay {

using native::protocol::RelayMessage;
using OutItem = std::variant<RelayMessage, util::Bytes>;
using OutSender = mailbox::Sender<OutItem>;
using FrameSender = mailbox::Sender<util::Bytes>;

// Per-connection queue capacities.
inline constexpr std::size_t OUTGOING_CAPACITY = 256;
inline constexpr std::size_t RAW_FRAME_CAPACITY = 256;
inline constexpr std::size_t BRIDGE_CHANNEL_CAPACITY = 256;

}  // namespace qor::transport::relay
