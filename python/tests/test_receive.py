"""Receive queues as Python reads them: messages fed from a native thread
(as the runtime delivers them), read with `async for` / `__anext__`."""

import asyncio

import pytest

import qor_sdk as q
from qor_sdk._qor_core import _testing as t

CTX = "ab" * 32
WARNING = b"BufferOverflow: oldest event dropped due to full receive buffer"


@pytest.fixture
def qor():
    inst = q.QOR({"type": "in_memory"})
    t.register_context(inst, CTX, "did:dht:me")
    yield inst
    inst.shutdown(1000)


async def next_message(rx, timeout=5):
    return await asyncio.wait_for(rx.__anext__(), timeout)


async def read_all(rx, timeout=5):
    out = []
    async def run():
        async for m in rx:
            out.append(m)
    await asyncio.wait_for(run(), timeout)
    return out


async def test_a_reader_waits_for_a_message_delivered_later_from_another_thread(qor):
    rx = t.open_receiver(qor, CTX)
    t.deliver(qor, CTX, "did:dht:peer", [b"hello"], 1700000000.0, delay_ms=100)
    m = await next_message(rx)
    assert (m.sender_did, m.payload, m.context_id, m.timestamp) == ("did:dht:peer", b"hello", CTX, 1700000000.0)
    assert repr(m) == f"PyMessage(sender_did='did:dht:peer', context_id='{CTX}', timestamp=1700000000)"
    with pytest.raises(TypeError):
        q.PyMessage()


@pytest.mark.parametrize("count, expected_first, warned", [(999, b"0", False), (1000, b"0", False), (1001, b"1", True)])
async def test_a_full_queue_drops_the_oldest_and_the_warning_arrives(qor, count, expected_first, warned):
    rx = t.open_receiver(qor, CTX)
    errors = t.deliver(qor, CTX, "did:dht:peer", [str(i).encode() for i in range(count)])
    assert errors == [None] * count
    t.close_receive_channel(qor, CTX)
    got = await read_all(rx)
    bodies = [m.payload for m in got if m.sender_did != "qor:system"]
    assert bodies[0] == expected_first and bodies[-1] == str(count - 1).encode()
    assert len(bodies) == min(count, 1000)
    warnings = [m for m in got if m.sender_did == "qor:system"]
    assert len(warnings) == (1 if warned else 0)
    if warned:
        w = got[-1]  # after the new message
        assert w.payload == WARNING and len(w.payload) == 63
        assert w.timestamp == int(w.timestamp) and w.context_id == CTX


async def test_events_before_the_queue_opens_are_kept_for_it(qor):
    assert t.deliver(qor, CTX, "did:dht:peer", [b"early-1", b"early-2"]) == [None, None]
    rx = t.open_receiver(qor, CTX)
    t.deliver(qor, CTX, "did:dht:peer", [b"late"])
    got = [(await next_message(rx)).payload for _ in range(3)]
    assert got == [b"early-1", b"early-2", b"late"]


async def test_a_message_taken_by_a_cancelled_reader_goes_to_the_next(qor):
    rx = t.open_receiver(qor, CTX)
    first = asyncio.ensure_future(rx.__anext__())
    await asyncio.sleep(0.05)
    first.cancel()
    # Delivered right away: the cancelled reader may already have been woken.
    t.deliver(qor, CTX, "did:dht:peer", [b"kept"])
    m = await next_message(rx)
    assert m.payload == b"kept"
    assert first.cancelled()


async def test_each_message_goes_to_exactly_one_of_several_readers(qor):
    rx = t.open_receiver(qor, CTX)
    readers = [asyncio.ensure_future(rx.__anext__()) for _ in range(5)]
    await asyncio.sleep(0.05)
    t.deliver(qor, CTX, "did:dht:peer", [str(i).encode() for i in range(5)])
    got = await asyncio.wait_for(asyncio.gather(*readers), 5)
    assert sorted(m.payload for m in got) == [b"0", b"1", b"2", b"3", b"4"]


async def test_closing_ends_the_reader_after_what_was_queued(qor):
    rx = t.open_receiver(qor, CTX)
    waiting = asyncio.ensure_future(read_all(rx))
    await asyncio.sleep(0.05)
    t.deliver(qor, CTX, "did:dht:peer", [b"a", b"b"])
    t.close_receive_channel(qor, CTX)
    assert [m.payload for m in await waiting] == [b"a", b"b"]
    assert t.deliver(qor, CTX, "did:dht:peer", [b"c"]) == [
        f"context '{CTX}' has no active receive channel -- call py_context_receive first"]
    with pytest.raises(StopAsyncIteration):
        await next_message(rx)


async def test_a_second_queue_replaces_the_first(qor):
    first = t.open_receiver(qor, CTX)
    t.deliver(qor, CTX, "did:dht:peer", [b"old"])
    second = t.open_receiver(qor, CTX)
    t.deliver(qor, CTX, "did:dht:peer", [b"new"])
    assert [m.payload for m in await read_all(first)] == [b"old"]
    assert (await next_message(second)).payload == b"new"


def test_unknown_contexts_are_refused(qor):
    other = "cd" * 32
    with pytest.raises(RuntimeError, match="not found in FFI state registry"):
        t.open_receiver(qor, other)
    assert t.deliver(qor, other, "did:dht:peer", [b"x"]) == [
        f"context '{other}' not found in FFI state registry -- was it created with py_context_create?"]


async def test_shutdown_ends_every_reader(qor):
    rx = t.open_receiver(qor, CTX)
    waiting = asyncio.ensure_future(read_all(rx))
    await asyncio.sleep(0.05)
    t.deliver(qor, CTX, "did:dht:peer", [b"last"])
    qor.shutdown(1000)
    assert [m.payload for m in await waiting] == [b"last"]


def test_anext_needs_a_running_loop(qor):
    rx = t.open_receiver(qor, CTX)
    with pytest.raises(RuntimeError):
        rx.__anext__()


async def test_the_runtime_delivery_sink_feeds_the_queue_from_a_worker(qor):
    rx = t.open_receiver(qor, CTX)
    assert t.deliver_on_runtime(qor, CTX, "did:dht:peer", b"from a worker", 1700000001.0) is None
    m = await next_message(rx)
    assert (m.sender_did, m.payload, m.timestamp) == ("did:dht:peer", b"from a worker", 1700000001.0)
    assert "not found in FFI state registry" in t.deliver_on_runtime(qor, "cd" * 32, "did:dht:peer", b"x", 0.0)
