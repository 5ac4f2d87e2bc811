"""Two users talk through a relay: the main road of the qor SDK.

Alice and Bob each run their own QOR instance on an encrypted SQLCipher
store. Alice creates a context and invites Bob; the invitation waits for him
on the relay; Bob fetches it and joins; both send messages and read the
other's with `async for`.

Run from the repository root after a build:
    PYTHONPATH=python /usr/bin/python3 python/examples/two_party_chat.py
"""

import asyncio
import os
import tempfile
import time

# Everything this demo writes (stores and key file) lives in a temporary
# directory; file custody keeps identity keys in $HOME/.qor/keys.bin under
# the passphrase in QOR_KEY_PASSPHRASE.
WORKDIR = tempfile.mkdtemp(prefix="qor-chat-")
os.environ["HOME"] = WORKDIR
os.environ.setdefault("QOR_KEY_PASSPHRASE", "demo key file passphrase")

import qor_sdk as q  # noqa: E402  (after the environment is set)


def send(inst, handle, did, text):
    """Sends; right after a join the other side may not have announced where it
    receives yet (QOR-CTX-2095), so try again for a few seconds."""
    for _ in range(200):
        try:
            return inst.context_send(handle, did, text.encode())
        except q.ContextError as e:
            if "QOR-CTX-2095" not in str(e):
                raise
            time.sleep(0.05)
    raise TimeoutError("the other member never became addressable")


async def read(name, inst, handle, count):
    """Prints `count` messages of the context as they arrive."""
    receiver = inst.context_receive(handle)
    seen = 0
    async for message in receiver:
        print(f"{name} received from {message.sender_did[:20]}...: {message.payload.decode()}")
        seen += 1
        if seen == count:
            return


async def main():
    # A relay on loopback, started from Python.
    relay_host = q.QOR({"type": "in_memory"})
    relay = relay_host.relay_start_in_memory()
    print("relay:", relay.relay_url)

    # Two instances, each on its own encrypted store, each with one identity.
    alice_qor = q.QOR({"type": "sqlite", "path": os.path.join(WORKDIR, "alice"), "passphrase": "alice's store"})
    bob_qor = q.QOR({"type": "sqlite", "path": os.path.join(WORKDIR, "bob"), "passphrase": "bob's store"})
    alice = alice_qor.identity_create("file").did
    bob = bob_qor.identity_create("file").did
    for inst, did in ((alice_qor, alice), (bob_qor, bob)):
        inst.transport_connect(relay.relay_url)  # DID documents are published and resolved here
        inst.configure_relay_transport(relay.relay_url, did)  # contexts send and receive here
    print("alice:", alice)
    print("bob:  ", bob)

    # Alice creates a context; Bob reserves a key package for his join.
    context = alice_qor.context_create(alice, {"template_id": "GroupDiscussion", "memory_scope": "full",
                                               "promotion_policy": "promotable"})
    reservation_id, key_package = bob_qor.reserve_key_package(bob)

    # Alice invites Bob: the sealed invitation is stored on the relay for him.
    outcome = alice_qor.invite_member(context.context_id, alice, bob, key_package, [relay.relay_url])
    print("invitation stored on the relay:", outcome.delivered)

    # Bob finds it there and joins.
    invitation = bob_qor.invitations_fetch(bob)[-1]
    bob_context = bob_qor.context_join_from_welcome(bob, invitation, reservation_id)
    print("members:", bob_qor.context_member_count(bob_context))

    # Messages both ways.
    for text in ("Hello Bob!", "Welcome to the context."):
        send(alice_qor, context, alice, text)
    for text in ("Hi Alice!", "Glad to be here."):
        send(bob_qor, bob_context, bob, text)
    await asyncio.wait_for(asyncio.gather(read("bob", bob_qor, bob_context, 2),
                                          read("alice", alice_qor, context, 2)), timeout=60)

    for inst in (alice_qor, bob_qor, relay_host):
        inst.shutdown(2000)
    relay.shutdown()
    print("done")


if __name__ == "__main__":
    asyncio.run(main())
