"""Messages through the loopback relay (the standalone relay: at most 100
publishes a second per client), from `context_send` in one process to
`async for` in another: throughput (messages/s) and latency percentiles.

    PYTHONPATH=python /usr/bin/python3 bench/road/messages.py [COUNT] [PAYLOAD_BYTES]

Both processes run on one machine, so one clock times both ends.
"""

import asyncio
import json
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PACE = 0.011  # seconds between sends, under the relay's 100 a second
GROUP = {"template_id": "GroupDiscussion", "memory_scope": "full", "promotion_policy": "promotable"}


def percentile(sorted_values, p):
    return sorted_values[min(len(sorted_values) - 1, int(round(p / 100 * (len(sorted_values) - 1))))]


def receiver(workdir, relay_url, count):
    import qor_sdk as q
    inst = q.QOR({"type": "sqlite", "path": os.path.join(workdir, "bob"), "passphrase": "bob"})
    me = inst.identity_create("file").did
    inst.transport_connect(relay_url)
    inst.configure_relay_transport(relay_url, me)
    rid, kp = inst.reserve_key_package(me)
    print(json.dumps({"did": me, "kp": kp.hex()}), flush=True)
    context_id = sys.stdin.readline().strip()
    sealed = [s for s in inst.invitations_fetch(me) if s.context_id == context_id][-1]
    handle = inst.context_join_from_welcome(me, sealed, rid)
    rx = inst.context_receive(handle)
    print(json.dumps({"joined": True}), flush=True)

    async def take():
        latencies, first, last = [], None, None
        async for m in rx:
            now = time.time()
            sent = float(m.payload.split(b" ", 2)[1])
            latencies.append(now - sent)
            first = first or now
            last = now
            if len(latencies) == count:
                return latencies, first, last

    latencies, first, last = asyncio.run(asyncio.wait_for(take(), 120))
    print(json.dumps({"latencies": latencies, "first": first, "last": last}), flush=True)
    inst.shutdown(2000)


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
    size = int(sys.argv[2]) if len(sys.argv) > 2 else 256
    workdir = tempfile.mkdtemp(prefix="qor-bench-")
    os.environ["HOME"] = workdir
    os.environ.setdefault("QOR_KEY_PASSPHRASE", "bench")
    import qor_sdk as q
    host = q.QOR({"type": "in_memory"})
    relay = host.relay_start_in_memory()
    child = subprocess.Popen([sys.executable, __file__, "--receiver", workdir, relay.relay_url, str(count)],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=dict(os.environ))
    alice_qor = q.QOR({"type": "sqlite", "path": os.path.join(workdir, "alice"), "passphrase": "alice"})
    alice = alice_qor.identity_create("file").did
    alice_qor.transport_connect(relay.relay_url)
    alice_qor.configure_relay_transport(relay.relay_url, alice)
    hello = json.loads(child.stdout.readline())
    ctx = alice_qor.context_create(alice, GROUP)
    alice_qor.invite_member(ctx.context_id, alice, hello["did"], bytes.fromhex(hello["kp"]), [relay.relay_url])
    child.stdin.write(ctx.context_id + "\n")
    child.stdin.flush()
    json.loads(child.stdout.readline())
    for _ in range(600):  # until the joiner's routing pseudonym arrived
        try:
            alice_qor.context_send(ctx, alice, b"warm-up 0")
            break
        except q.ContextError as e:
            if "QOR-CTX-2095" not in str(e):
                raise
            time.sleep(0.05)
    pad = b"x" * max(0, size - 40)
    started = time.time()
    throttled = 0
    for i in range(count - 1):
        # The standalone relay takes 100 publishes a second from one client;
        # a refused send waits a little and goes again (its time counts).
        # Paced under the limit: a refused send leaves a gap in the sender's
        # numbers, which the receiver holds for its gap timeout.
        time.sleep(max(0.0, started + i * PACE - time.time()))
        stamp = time.time()
        while True:
            try:
                alice_qor.context_send(ctx, alice, b"%d %.6f " % (i, stamp) + pad)
                break
            except q.ContextError as e:
                if "publish rate limit" not in str(e):
                    raise
                throttled += 1
                time.sleep(0.01)
    send_secs = time.time() - started
    result = json.loads(child.stdout.readline())
    child.wait(timeout=60)
    lat = sorted(result["latencies"][1:])  # without the warm-up message
    span = result["last"] - started
    print(f"messages: {count - 1}, payload ~{size} B, sends refused by the relay's rate limit and retried: {throttled}")
    print(f"send rate: {(count - 1) / send_secs:.0f} msg/s; end-to-end: {(count - 1) / span:.0f} msg/s")
    print(f"latency ms: p50 {percentile(lat, 50) * 1000:.1f}, p99 {percentile(lat, 99) * 1000:.1f}, "
          f"max {lat[-1] * 1000:.1f}")
    alice_qor.shutdown(2000)
    relay.shutdown()
    host.shutdown(1000)


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--receiver":
        receiver(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    else:
        main()
