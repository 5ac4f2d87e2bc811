"""Coming back after time offline, and closing a context for good.

Reconnection runs in two processes through a relay started from Python: a
member's process ends, the other member sends, the member comes back on its
store and reconnects; the tier follows the last relay contact it reports.
Closing runs on one SQLCipher store across a restart."""

import time

import pytest

import qor_sdk as q
from test_main_road import GROUP_DISCUSSION, exchange, peers, relay  # noqa: F401  (fixtures)

HOUR = 3600
SUCCESS = ("fully_caught_up", "fast_forwarded", "reset")


# No known last contact counts as short: everything the relay still holds is
# fetched, and the context keeps its place in the group.
@pytest.mark.parametrize("tier,offline_secs",
                         [("short", 60), ("extended", 5 * HOUR), ("long", 8 * 24 * HOUR), ("short", None)])
def test_what_was_sent_while_offline_arrives_once_and_in_order(relay, peers, tmp_path, tier, offline_secs):
    alice, bob = peers("alice"), peers("bob")
    a_did = alice.call("open", path=str(tmp_path / "alice"), relay=relay)
    b_did = bob.call("open", path=str(tmp_path / "bob"), relay=relay)
    context_id = alice.call("create", params=GROUP_DISCUSSION)
    key_package = bob.call("reserve")
    assert alice.call("invite", invitee=b_did, kp=key_package) is True
    assert bob.call("join", context_id=context_id) == context_id
    exchange(alice, bob, a_did, b_did, "before")

    bob.close()
    last_contact = int(time.time())
    away = [f"while away {i}" for i in range(5)]
    assert alice.call("send", texts=away) == 5
    # Stored well before Bob's new subscriptions start (they take only what
    # the relay stores from about their own start): only reconnecting brings these.
    time.sleep(2.5)

    bob = peers("bob")
    assert bob.call("open", path=str(tmp_path / "bob"), relay=relay) == b_did
    assert bob.call("restore", context_id=context_id) == [context_id]
    report = bob.call("reconnect", contacts=None if offline_secs is None else last_contact - offline_secs)
    assert report["tier"] == tier
    assert report["outcome"] in SUCCESS, report
    assert report["cleared"] is True
    assert report["drained"] == len(away)
    assert bob.call("receive", marker=away[-1]) == [[a_did, t] for t in away]
    # Nothing twice, and the conversation goes on both ways.
    exchange(alice, bob, a_did, b_did, "after")

    # The contexts' events: sends on one side, receipts on the other, once.
    assert "MessageSent" in alice.call("events")
    assert "MessageReceived" in bob.call("events")
    assert bob.call("events") == []


def test_reconnect_refuses_what_it_cannot_start(tmp_path, monkeypatch):
    monkeypatch.setenv("HOME", str(tmp_path / "home"))
    monkeypatch.setenv("QOR_KEY_PASSPHRASE", "key file pass")
    inst = q.QOR({"type": "in_memory"})
    try:
        me = inst.identity_create("file").did
        with pytest.raises(TypeError, match="Can't extract `str` to `Vec`"):
            inst.context_reconnect(me, "a" * 64)
        with pytest.raises(TypeError, match="last_relay_contacts"):
            inst.context_reconnect(me, [], {"a" * 64: "yesterday"})
        with pytest.raises(OverflowError):
            inst.context_reconnect(me, [], {"a" * 64: -1})
        with pytest.raises(q.ValidationError):
            inst.context_reconnect(me, ["not a context id"])
        with pytest.raises(q.IdentityError):
            inst.context_reconnect("did:dht:" + "y" * 52, [])
        inst.configure_local_transport(me)
        with pytest.raises(q.ContextError, match="no relay connection"):
            inst.context_reconnect(me, [])
    finally:
        inst.shutdown(1000)


def test_a_closed_context_never_comes_back(tmp_path, monkeypatch):
    monkeypatch.setenv("HOME", str(tmp_path / "home"))
    monkeypatch.setenv("QOR_KEY_PASSPHRASE", "key file pass")
    store = {"type": "sqlite", "path": str(tmp_path / "db"), "passphrase": "close test"}
    inst = q.QOR(store)
    me = inst.identity_create("file").did
    inst.configure_local_transport(me)
    kept = inst.context_create(me, {})
    closed = inst.context_create(me, {})

    inst.context_close(closed, me)
    assert closed.state == "closed"
    assert dict(inst.list_contexts())[closed.context_id] == "Closing"
    with pytest.raises(q.ContextError, match="cannot close context in 'closed' state"):
        inst.context_close(closed, me)
    inst.finalize_close(closed)
    inst.finalize_close(closed)  # finishing again finds nothing left to do
    assert dict(inst.list_contexts()) == {kept.context_id: "Active", closed.context_id: "Closed"}
    inst.shutdown(2000)

    inst = q.QOR(store)
    try:
        inst.identity_load(me)
        inst.configure_local_transport(me)
        assert [h.context_id for h in inst.restore_all_contexts()] == [kept.context_id]
        assert dict(inst.list_contexts())[closed.context_id] == "Closed"
        with pytest.raises(q.ContextError):
            inst.restore_context(closed.context_id)
        # A context this runtime does not run cannot be closed: the handle of
        # the restored one can, once.
        handle = inst.restore_context(kept.context_id)
        inst.context_close(handle, me)
        assert dict(inst.list_contexts())[kept.context_id] == "Closing"
    finally:
        inst.shutdown(2000)
