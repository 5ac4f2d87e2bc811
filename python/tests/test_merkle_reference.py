"""Cross-checks the event log's Merkle tree against a model written from
RFC 9162 section 2.1: tree hash, audit paths and consistency proofs for every
size from 1 to 300 and every pair of sizes in that range."""
import functools
import hashlib
import os
import subprocess

import pytest

SIZE = 300
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


def find_tool():
    build_root = os.environ.get("QOR_BUILD_ROOT") or os.path.join(ROOT, "build")
    for flavour in ("asan", "dev", "release"):
        path = os.path.join(build_root, flavour, "tests", "event_log", "tool", "merkle_dump")
        if os.access(path, os.X_OK):
            return path
    return None


def sha(data):
    return hashlib.sha256(data).digest()


ENTRIES = [b"entry-%d" % i for i in range(SIZE)]


@functools.lru_cache(maxsize=None)
def mth(start, end):
    # MTH(D[start:end]); k is the largest power of two smaller than n.
    n = end - start
    if n == 0:
        return sha(b"")
    if n == 1:
        return sha(b"\x00" + ENTRIES[start])
    k = 1 << ((n - 1).bit_length() - 1)
    return sha(b"\x01" + mth(start, start + k) + mth(start + k, end))


def path(m, start, end):
    # PATH(m, D[start:end]) as (side of the sibling, sibling hash), leaf first.
    n = end - start
    if n == 1:
        return []
    k = 1 << ((n - 1).bit_length() - 1)
    if m < k:
        return path(m, start, start + k) + [(b"R", mth(start + k, end))]
    return path(m - k, start + k, end) + [(b"L", mth(start, start + k))]


def subproof(m, start, end, b):
    n = end - start
    if m == n:
        return [] if b else [mth(start, end)]
    k = 1 << ((n - 1).bit_length() - 1)
    if m <= k:
        return subproof(m, start, start + k, b) + [mth(start + k, end)]
    return subproof(m - k, start + k, end, False) + [mth(start, start + k)]


def verify_inclusion(index, size, leaf, audit, root):
    # RFC 9162 section 2.1.3.2.
    if index >= size:
        return False
    fn, sn, r = index, size - 1, leaf
    for p in audit:
        if sn == 0:
            return False
        if fn & 1 or fn == sn:
            r = sha(b"\x01" + p + r)
            while not fn & 1 and fn != 0:
                fn >>= 1
                sn >>= 1
        else:
            r = sha(b"\x01" + r + p)
        fn >>= 1
        sn >>= 1
    return sn == 0 and r == root


@pytest.fixture(scope="module")
def dump():
    tool = find_tool()
    if tool is None:
        pytest.fail("merkle_dump not built: run scripts/build asan first")
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
    out = subprocess.run([tool, str(SIZE)], check=True, capture_output=True, env=env).stdout
    return out.decode().splitlines()


def test_roots_paths_and_consistency_proofs_match_the_model(dump):
    seen = {"R": 0, "I": 0, "C": 0}
    for line in dump:
        kind, *rest = line.split()
        seen[kind] += 1
        if kind == "R":
            n, root = int(rest[0]), rest[1]
            assert root == mth(0, n).hex(), f"root of size {n}"
        elif kind == "I":
            n, i, digest, ok = int(rest[0]), int(rest[1]), rest[2], rest[3]
            steps = path(i, 0, n)
            assert digest == sha(b"".join(s + h for s, h in steps)).hex(), f"audit path {i} of {n}"
            assert verify_inclusion(i, n, mth(i, i + 1), [h for _, h in steps], mth(0, n))
            assert ok == "1", f"own verifier refused path {i} of {n}"
        else:
            m, n, digest, ok = int(rest[0]), int(rest[1]), rest[2], rest[3]
            proof = subproof(m, 0, n, True) if m < n else []
            assert digest == sha(b"".join(proof)).hex(), f"consistency {m} -> {n}"
            assert ok == "1", f"own verifier refused consistency {m} -> {n}"
    pairs = SIZE * (SIZE + 1) // 2
    assert seen == {"R": SIZE, "I": pairs, "C": pairs}
