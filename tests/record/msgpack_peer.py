"""Independent MessagePack peer for the record tests (Debian's python3-msgpack).

usage: msgpack_peer.py OURS THEIRS

OURS holds a MessagePack array of bin values, each one record as our writer
encoded it. Each must decode, and re-encode with python-msgpack's own
shortest-form packer to exactly the same bytes. The first few are also
compared with the values they must decode to.

THEIRS receives a MessagePack array of bin values encoded here, for our reader.
"""
import sys

import msgpack


def main(ours_path, theirs_path):
    with open(ours_path, "rb") as f:
        blobs = msgpack.unpackb(f.read(), raw=False)
    expected = [
        # positional form, every optional absent
        ["c", "Persistent", [], None, "OutOfBand", [0, 0], "Full", 0, None, None, None, None],
        # the same, named
        {"source_context": "c", "source_type": "Persistent", "counterparties": [], "purpose": None,
         "discovery_method": "OutOfBand", "age": {"secs": 0, "nanos": 0}, "memory_scope": "Full",
         "chain_depth": 0, "chain_path": None, "payment_amount": None, "payment_adapter": None,
         "payment_receipt_id": None},
    ]
    for i, blob in enumerate(blobs):
        value = msgpack.unpackb(blob, raw=False, strict_map_key=False)
        again = msgpack.packb(value, use_bin_type=True)
        if again != blob:
            sys.exit(f"record {i}: re-encoded differently:\n ours   {blob.hex()}\n theirs {again.hex()}")
        if i < len(expected) and value != expected[i]:
            sys.exit(f"record {i}: decoded to {value!r}")

    receipt = bytes(range(32))
    full = {"source_context": "ctx-1", "source_type": "Summary", "counterparties": ["did:dht:a", "x"],
            "purpose": "research", "discovery_method": {"Registry": "reg"}, "age": {"secs": 3600, "nanos": 5},
            "memory_scope": "Summary", "chain_depth": 255, "chain_path": ["a", "b"],
            "payment_amount": 2**64 - 1, "payment_adapter": "ln", "payment_receipt_id": receipt}
    theirs = [
        {"secs": 5, "nanos": 7},
        {0: 5, 1: 7},
        [5, 7],
        {b"secs": 5, b"nanos": 7, "unknown": [1, {"x": None}]},
        full,
        dict(full, payment_receipt_id=list(receipt)),
        list(full.values()),
        {"Registry": "r"},
        "None",
    ]
    with open(theirs_path, "wb") as f:
        f.write(msgpack.packb([msgpack.packb(v, use_bin_type=True) for v in theirs], use_bin_type=True))
    print(f"checked {len(blobs)} records, wrote {len(theirs)}")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
