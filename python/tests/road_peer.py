"""One participant of the main-road tests, run as its own process.

Reads one JSON command per line on stdin and answers one JSON line on
stdout: {"ok": result} or {"error": "Type: text"}. The instance lives on a
SQLCipher store in the directory given by "open", so a new process on the
same directory continues where the last one stopped.
"""

import asyncio
import json
import os
import sys
import time

import qor_sdk as q

state = {}


def open_instance(path, relay_url):
    inst = q.QOR({"type": "sqlite", "path": os.path.join(path, "db"), "passphrase": "peer store"})
    did_file = os.path.join(path, "did")
    if os.path.exists(did_file):
        with open(did_file) as f:
            me = inst.identity_load(f.read().strip()).did
    else:
        me = inst.identity_create("file").did
        with open(did_file, "w") as f:
            f.write(me)
    inst.transport_connect(relay_url)
    inst.configure_relay_transport(relay_url, me)
    state.update(inst=inst, me=me, relay=relay_url, handle=None, receiver=None)
    return me


def receiver():
    if state["receiver"] is None:
        state["receiver"] = state["inst"].context_receive(state["handle"])
    return state["receiver"]


async def receive_until(marker, timeout):
    """Every message up to and including the one whose payload is `marker`."""
    got = []

    async def loop():
        async for m in receiver():
            assert m.context_id == state["handle"].context_id
            got.append([m.sender_did, m.payload.decode()])
            if m.payload.decode() == marker:
                return

    await asyncio.wait_for(loop(), timeout)
    return got


async def receive_until_all(markers, timeout):
    """Every message until each payload of `markers` was seen, by sender."""
    got = {}
    waiting = set(markers)

    async def loop():
        async for m in receiver():
            assert m.context_id == state["handle"].context_id
            got.setdefault(m.sender_did, []).append(m.payload.decode())
            waiting.discard(m.payload.decode())
            if not waiting:
                return

    await asyncio.wait_for(loop(), timeout)
    return got


def wait_until(check, what, timeout=60):
    """Polls `check` until it answers true, for a bounded time."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if check():
            return True
        time.sleep(0.05)
    raise TimeoutError(f"{what} within {timeout} s")


def send_when_addressable(inst, payload):
    """Sends; a peer that joined a moment ago may not have announced its
    routing pseudonym yet (QOR-CTX-2095): try again for a bounded time."""
    for _ in range(600):
        try:
            return inst.context_send(state["handle"], state["me"], payload)
        except q.ContextError as e:
            if "QOR-CTX-2095" not in str(e):
                raise
            time.sleep(0.05)
    raise TimeoutError("no member announced its routing pseudonym within 30 s")


def run(cmd):
    inst = state.get("inst")
    op = cmd["op"]
    if op == "open":
        return open_instance(cmd["path"], cmd["relay"])
    if op == "create":
        state["handle"] = inst.context_create(state["me"], cmd.get("params", {}))
        return state["handle"].context_id
    if op == "reserve":
        rid, kp = inst.reserve_key_package(state["me"])
        state["reservation"] = rid
        return kp.hex()
    if op == "invite":
        if "kp" in cmd:
            kp = bytes.fromhex(cmd["kp"])
        else:  # the one the invitee published when it reserved it
            kp = inst.key_packages_fetch(cmd["invitee"])[-1]
        out = inst.invite_member(state["handle"].context_id, state["me"], cmd["invitee"], kp, [state["relay"]])
        return out.delivered
    if op == "join":
        invitations = inst.invitations_fetch(state["me"])
        sealed = [s for s in invitations if s.context_id == cmd["context_id"]]
        state["handle"] = inst.context_join_from_welcome(state["me"], sealed[-1], state["reservation"])
        return state["handle"].context_id
    if op == "send":
        for text in cmd["texts"]:
            send_when_addressable(inst, text.encode())
        return len(cmd["texts"])
    if op == "receive":
        return asyncio.run(receive_until(cmd["marker"], cmd.get("timeout", 60)))
    if op == "receive_all":
        return asyncio.run(receive_until_all(cmd["markers"], cmd.get("timeout", 60)))
    if op == "wait_members":
        h = state["handle"]
        wait_until(lambda: inst.context_member_count(h) == cmd["count"], f"{cmd['count']} members")
        # Everyone else must have announced where it receives before we send.
        others = set(inst.context_member_dids(h)) - {state["me"]}
        wait_until(lambda: others <= set(inst.context_addressable_dids(h)), "every member addressable")
        return inst.context_member_dids(h)
    if op == "members":
        h = state["handle"]
        return [inst.context_member_dids(h), inst.context_member_count(h), inst.context_member_role(h, state["me"])]
    if op == "restore":
        handles = inst.restore_all_contexts()
        state["handle"] = next(h for h in handles if h.context_id == cmd["context_id"])
        return [h.context_id for h in handles]
    if op == "reconnect":
        contacts = cmd.get("contacts")
        report = inst.context_reconnect(state["me"], [state["handle"].context_id],
                                        None if contacts is None else {state["handle"].context_id: contacts})
        r = report.contexts[0]
        return {"tier": r.tier, "outcome": r.outcome, "reason": r.reason, "cleared": r.needs_reconnect_cleared,
                "drained": report.messages_drained}
    if op == "events":
        return [e["kind"] for e in inst.context_drain_events(state["handle"])]
    if op == "quit":
        inst.shutdown(2000)
        return None
    raise ValueError(f"unknown op {op!r}")


def main():
    for line in sys.stdin:
        cmd = json.loads(line)
        try:
            reply = {"ok": run(cmd)}
        except Exception as e:  # reported to the driving test
            reply = {"error": f"{type(e).__name__}: {e}"}
        sys.stdout.write(json.dumps(reply) + "\n")
        sys.stdout.flush()
        if cmd["op"] == "quit":
            return


if __name__ == "__main__":
    main()
