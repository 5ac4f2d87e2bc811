"""The main road between two users: two QOR instances in two processes, each
on its own SQLCipher store, a relay started from Python on loopback. Create,
key package, invite (stored on the relay), the invitee fetches its invitation
and joins, messages both ways received with `async for` exactly once and in
order; then both processes restart on their stores, restore and go on."""

import json
import os
import select
import subprocess
import sys

import pytest

import qor_sdk as q

HERE = os.path.dirname(__file__)
PEER = os.path.join(HERE, "road_peer.py")
STEP_TIMEOUT = 90
# A GroupDiscussion context; its ceiling comes from the template.
GROUP_DISCUSSION = {"template_id": "GroupDiscussion", "memory_scope": "full", "promotion_policy": "promotable"}


class Peer:
    """A road_peer.py process driven one command at a time."""

    def __init__(self, home):
        env = dict(os.environ, PYTHONPATH=os.path.join(HERE, ".."), HOME=str(home), QOR_KEY_PASSPHRASE="peer keys")
        self.proc = subprocess.Popen([sys.executable, PEER], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=open(os.environ.get("ROAD_PEER_LOG", os.devnull), "a"), text=True, env=env)

    def call(self, op, **args):
        self.proc.stdin.write(json.dumps({"op": op, **args}) + "\n")
        self.proc.stdin.flush()
        ready, _, _ = select.select([self.proc.stdout], [], [], STEP_TIMEOUT)
        assert ready, f"peer did not answer {op!r} within {STEP_TIMEOUT}s"
        line = self.proc.stdout.readline()
        assert line, f"peer exited during {op!r} (code {self.proc.poll()})"
        reply = json.loads(line)
        assert "error" not in reply, f"{op}: {reply['error']}"
        return reply["ok"]

    def close(self):
        if self.proc.poll() is None:
            try:
                self.call("quit")
                self.proc.wait(timeout=30)
            except Exception:
                self.proc.kill()
                self.proc.wait(timeout=30)


@pytest.fixture
def relay(tmp_path, monkeypatch):
    monkeypatch.setenv("HOME", str(tmp_path / "relay-home"))
    host = q.QOR({"type": "in_memory"})
    handle = host.relay_start_in_memory()
    yield handle.relay_url
    handle.shutdown()
    host.shutdown(1000)


@pytest.fixture
def peers(tmp_path):
    started = []

    def start(name):
        (tmp_path / name).mkdir(exist_ok=True)
        p = Peer(tmp_path / name / "home")
        started.append(p)
        return p

    yield start
    for p in started:
        p.close()


def exchange(alice, bob, a_did, b_did, round_name):
    """Both send a few messages; each receives the other's exactly once, in order."""
    a_texts = [f"{round_name} alice {i}" for i in range(3)] + [f"{round_name} alice end"]
    b_texts = [f"{round_name} bob {i}" for i in range(3)] + [f"{round_name} bob end"]
    assert alice.call("send", texts=a_texts) == 4
    assert bob.call("send", texts=b_texts) == 4
    assert bob.call("receive", marker=a_texts[-1]) == [[a_did, t] for t in a_texts]
    assert alice.call("receive", marker=b_texts[-1]) == [[b_did, t] for t in b_texts]


def test_two_users_talk_through_the_relay_and_go_on_after_a_restart(relay, peers, tmp_path):
    alice, bob = peers("alice"), peers("bob")
    a_did = alice.call("open", path=str(tmp_path / "alice"), relay=relay)
    b_did = bob.call("open", path=str(tmp_path / "bob"), relay=relay)

    context_id = alice.call("create", params=GROUP_DISCUSSION)
    key_package = bob.call("reserve")
    assert alice.call("invite", invitee=b_did, kp=key_package) is True  # stored on the relay
    assert bob.call("join", context_id=context_id) == context_id
    both = sorted([a_did, b_did])
    assert alice.call("members") == [both, 2, "admin"]
    assert bob.call("members") == [both, 2, "member"]
    exchange(alice, bob, a_did, b_did, "first")

    # Both processes end; new ones on the same stores restore and go on.
    alice.close()
    bob.close()
    alice, bob = peers("alice"), peers("bob")
    assert alice.call("open", path=str(tmp_path / "alice"), relay=relay) == a_did
    assert bob.call("open", path=str(tmp_path / "bob"), relay=relay) == b_did
    assert alice.call("restore", context_id=context_id) == [context_id]
    assert bob.call("restore", context_id=context_id) == [context_id]
    assert alice.call("members") == [both, 2, "admin"]
    exchange(alice, bob, a_did, b_did, "second")


def exchange_all(named, round_name):
    """Every member sends a few messages; every other member receives each
    member's messages exactly once and in order."""
    sent = {}
    for did, peer in named.items():
        texts = [f"{round_name} {did[-6:]} {i}" for i in range(2)] + [f"{round_name} {did[-6:]} end"]
        assert peer.call("send", texts=texts) == 3
        sent[did] = texts
    for did, peer in named.items():
        others = {d: t for d, t in sent.items() if d != did}
        got = peer.call("receive_all", markers=[t[-1] for t in others.values()])
        assert got == others, f"{did} received {got}"


def test_three_members_each_read_every_other_also_after_a_restart(relay, peers, tmp_path):
    names = ["alice", "bob", "carol"]
    procs = {n: peers(n) for n in names}
    dids = {n: procs[n].call("open", path=str(tmp_path / n), relay=relay) for n in names}
    context_id = procs["alice"].call("create", params=GROUP_DISCUSSION)
    # Bob hands his key package over; Carol's waits on the relay where she
    # published it when she reserved it.
    key_package = procs["bob"].call("reserve")
    assert procs["alice"].call("invite", invitee=dids["bob"], kp=key_package) is True
    assert procs["bob"].call("join", context_id=context_id) == context_id
    procs["carol"].call("reserve")
    assert procs["alice"].call("invite", invitee=dids["carol"]) is True
    assert procs["carol"].call("join", context_id=context_id) == context_id
    # Bob was there before Carol: he follows Alice's admission of her.
    everyone = sorted(dids.values())
    for n in names:
        assert procs[n].call("wait_members", count=3) == everyone
    assert procs["bob"].call("members") == [everyone, 3, "member"]
    exchange_all({dids[n]: procs[n] for n in names}, "first")

    for n in names:
        procs[n].close()
    procs = {n: peers(n) for n in names}
    for n in names:
        assert procs[n].call("open", path=str(tmp_path / n), relay=relay) == dids[n]
        assert procs[n].call("restore", context_id=context_id) == [context_id]
    for n in names:
        assert procs[n].call("wait_members", count=3) == everyone
    exchange_all({dids[n]: procs[n] for n in names}, "second")
