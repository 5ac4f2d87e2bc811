import os
import socket
import stat

import pytest

import qor_sdk as q
from ws_client import WsClient


@pytest.fixture
def instance():
    inst = q.QOR({"type": "in_memory"})
    yield inst
    inst.shutdown(0)


def publish(client, routing_id, blob, ref="p1"):
    client.send({"op": "PUBLISH", "ref": ref, "routing_id": routing_id, "blob_ttl": 600, "blob": blob})
    answer = client.recv()
    assert answer["op"] == "OK", answer
    return answer


def query(client, routing_id):
    client.send({"op": "QUERY", "ref": "q1", "routing_id": routing_id})
    blobs = []
    for _ in range(10):
        record = client.recv()
        if record["op"] == "BLOB":
            blobs.append(record["blob"])
        elif record["op"] in ("OK", "EVENT"):
            return blobs
        else:
            raise AssertionError(record)
    return blobs


def test_in_memory_relay(instance):
    relay = instance.relay_start_in_memory()
    other = instance.relay_start_in_memory()
    try:
        assert relay.relay_url == f"ws://127.0.0.1:{relay.relay_port}/qor/v1"
        assert relay.relay_port != other.relay_port
        assert repr(relay) == f"RelayHandle(url={relay.relay_url})"
        assert relay.is_shutdown is False
        status = instance.transport_status()
        assert (status.connected, status.relay_url, status.latency_ms) == (False, None, None)
        assert repr(status) == "TransportStatus(connected=false, relay_url=None, latency_ms=None)"

        client = WsClient(relay.relay_url)
        routing = os.urandom(32)
        publish(client, routing, b"blob one")
        assert query(client, routing) == [b"blob one"]

        relay.shutdown()
        relay.shutdown()
        assert relay.is_shutdown is True
        # The connected client keeps its connection; new ones are refused.
        assert query(client, routing) == [b"blob one"]
        with pytest.raises(OSError):
            WsClient(relay.relay_url, timeout=2)
        client.close()
    finally:
        relay.shutdown()
        other.shutdown()


def test_releasing_the_handle_stops_the_relay(instance):
    relay = instance.relay_start_in_memory()
    port = relay.relay_port
    del relay
    with pytest.raises(OSError):
        socket.create_connection(("127.0.0.1", port), timeout=2).recv(1)


def test_local_relay_keeps_blobs_across_a_restart(instance, tmp_path):
    data_dir = tmp_path / "a" / "relay"
    routing = os.urandom(32)
    relay = instance.relay_start_local(str(data_dir))
    assert stat.S_IMODE(os.stat(data_dir).st_mode) == 0o700
    client = WsClient(relay.relay_url)
    publish(client, routing, b"kept")
    client.close()
    relay.shutdown()

    again = instance.relay_start_local(str(data_dir))
    try:
        client = WsClient(again.relay_url)
        assert query(client, routing) == [b"kept"]
        client.close()
    finally:
        again.shutdown()


@pytest.mark.parametrize("data_dir", ["", "a/../b", "x" * 4097, "a\0b"])
def test_bad_data_directory(instance, data_dir):
    with pytest.raises((RuntimeError, ValueError)) as e:
        instance.relay_start_local(data_dir)
    if isinstance(e.value, RuntimeError):
        assert e.value.args == ("I/O error during server operation",)


def test_relay_limits_are_the_standalone_ones(instance):
    relay = instance.relay_start_in_memory()
    try:
        client = WsClient(relay.relay_url)
        for record, text in [
            ({"op": "PUBLISH", "ref": "a", "routing_id": b"\x01" * 32, "blob_ttl": 0, "blob": b"x"}, "blob_ttl must be 1-604800, got 0"),
            ({"op": "PUBLISH", "ref": "b", "routing_id": b"\x01" * 32, "blob_ttl": 604801, "blob": b"x"}, "blob_ttl must be 1-604800, got 604801"),
            ({"op": "QUERY", "ref": "c", "routing_id": b"\x01" * 32, "limit": 1001}, "limit must be 1-1000, got 1001"),
        ]:
            client.send(record)
            answer = client.recv()
            assert answer["op"] == "ERR" and answer["msg"] == text, answer
        client.close()
    finally:
        relay.shutdown()


def test_transport_connection_and_status(instance):
    relay = instance.relay_start_in_memory()
    other = instance.relay_start_in_memory()
    try:
        with pytest.raises(q.TransportError) as e:
            instance.transport_adapter_count()
        assert e.value.args == ("[QOR-TRANS-5001] transport error: transport not initialized — call transport_connect first",)
        # Connects, then finds no manager to add the adapter to.
        with pytest.raises(q.TransportError, match="transport not initialized"):
            instance.transport_add_relay(other.relay_url)
        assert instance.transport_disconnect() is None

        instance.transport_connect(relay.relay_url)
        status = instance.transport_status()
        assert (status.connected, status.relay_url, status.latency_ms) == (True, relay.relay_url, None)
        assert repr(status) == f'TransportStatus(connected=true, relay_url=Some("{relay.relay_url}"), latency_ms=None)'
        assert instance.transport_adapter_count() == 1
        assert instance.transport_add_relay(other.relay_url, source="explicit") == 2
        assert instance.transport_reliability(0) is None
        assert instance.transport_reliability(7) is None
        assert sorted(instance.transport_assign_relay_set("ctx-1")) == [0, 1]
        with pytest.raises(q.ValidationError):
            instance.transport_assign_relay_set("a/b")
        with pytest.raises(OverflowError):
            instance.transport_reliability(-1)

        # Suspend drops the connection; resume dials the relay again.
        instance.suspend()
        assert instance.transport_status().connected is False
        instance.resume()
        assert instance.transport_status().connected is True

        instance.transport_disconnect()
        status = instance.transport_status()
        assert (status.connected, status.relay_url) == (False, None)
    finally:
        relay.shutdown()
        other.shutdown()


@pytest.mark.parametrize("url, source, error, text", [
    ("", "explicit", q.ValidationError, "[QOR-VALID-7001] validation error: relay URL must not be empty"),
    ("ws://127.0.0.1:1/qor/v1", "DHT_RESOLVED", q.ValidationError,
     '[QOR-VALID-7001] validation error: invalid relay URL source: "DHT_RESOLVED". Expected one of: '
     '"dht_resolved", "well_known", "explicit", "peer_discovered"'),
    ("ws://relay.example.org/qor/v1", "explicit", q.TransportError, "[QOR-TRANS-5001] transport error: "),
    ("http://127.0.0.1:1/qor/v1", "explicit", q.TransportError, "[QOR-TRANS-5001] transport error: "),
])
def test_transport_connect_refusals(instance, url, source, error, text):
    with pytest.raises(error) as e:
        instance.transport_connect(url, source)
    assert e.value.args[0].startswith(text)
    if error is q.TransportError:
        assert e.value.args[0].endswith(" — check relay URL, network connectivity, and transport configuration")
    assert instance.transport_status().connected is False


def test_suppression_downgrades_the_relay_record(instance):
    import time
    from qor_sdk._qor_core import _testing
    relay = instance.relay_start_in_memory()
    try:
        instance.transport_connect(relay.relay_url)
        probe = _testing.start_scoring(instance, relay.relay_url)
        for _ in range(3):
            assert probe.post()
        record = None
        for _ in range(100):
            record = instance.transport_reliability(0)
            if record and record["total_sends"] == 3:
                break
            time.sleep(0.05)
        assert list(record) == ["relay_url", "delivery_success_rate", "average_latency_ms",
                                "deletion_compliance_rate", "total_sends", "total_failures"]
        assert record["total_failures"] == 3
        assert record["delivery_success_rate"] == pytest.approx(0.7 ** 3)
        probe.close()
    finally:
        relay.shutdown()
