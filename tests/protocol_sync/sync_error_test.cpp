#include "protocol/sync/sync_error.h"

#include <gtest/gtest.h>

namespace {

using qor::protocol::sync::SyncError;
using E = SyncError;
const qor::did::DID P = qor::did::DID::from("did:dht:p");

// The kinds whose texts reorder their members or format numbers specially.
TEST(SyncError, DisplayTexts) {
  struct Case {
    SyncError error;
    std::string text;
  };
  const Case cases[] = {
      {E::ReconnectionTimeout{1234567}, "reconnection timed out after 1234567ms"},
      {E::EventGapDetected{"c", P, 5, 9}, "event gap detected in context c: missing sequences 5-9 (peer: did:dht:p)"},
      {E::ContextGone{"c"}, "context c is gone (closed or expired while offline)"},
      {E::CommitProcessingFailed{"c", "bad", 7}, "commit processing failed at epoch 7 in context c: bad"},
      {E::EventSignatureFailure{"c", P, "bad", 3},
       "event signature failure in context c at sequence 3 from did:dht:p: bad"},
      {E::SenderKeyTimeout{"c", P}, "sender key timeout for sender did:dht:p in context c"},
      {E::ReorderBufferOverflow{"c", 100}, "reorder buffer overflow in context c: 100 messages buffered"},
      {E::ResetRequestRejected{"c", P, "no"}, "reset request rejected in context c from did:dht:p: no"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.text(), c.text);
}

}  // namespace
