"""The local decision on a received invitation: auto-accepted only as the
identity's policy allows (template, inviter, TTL cap, rate limit), refused
for spoofed template parameters or a paid context that cannot be paid for,
and only ever taken for an identity this instance holds."""

import json

import pytest

import qor_sdk as q

INVITER = "did:dht:" + "y" * 52
STRANGER = "did:dht:" + "w" * 52
HOUR = {"secs": 3600, "nanos": 0}


@pytest.fixture
def qor(tmp_path, monkeypatch):
    monkeypatch.setenv("HOME", str(tmp_path / "home"))
    monkeypatch.setenv("QOR_KEY_PASSPHRASE", "key file pass")
    inst = q.QOR({"type": "in_memory"})
    yield inst
    inst.shutdown(1000)


def policy(template="GroupDiscussion", known=(INVITER,), **extra):
    return json.dumps({"template": template, "from": {"KnownDid": list(known)}, **extra})


def test_the_policy_decides_what_is_accepted_without_asking(qor):
    me = qor.identity_create("file").did
    group = q.template_get_params("GroupDiscussion")
    for policy_json, inviter, answer in [
        (None, INVITER, "prompt_agent"),
        (policy(), INVITER, "auto_accept"),
        (policy(), STRANGER, "prompt_agent"),
        (policy(known=()), INVITER, "prompt_agent"),
        (policy(template="Coordination"), INVITER, "prompt_agent"),
    ]:
        assert qor.evaluate_invitation(group, inviter, me, policy_json) == answer, (policy_json, inviter)

    # One accept per hour: the second invitation goes to the agent; another
    # identity of the instance has its own count.
    limited = policy(rate_limit={"max_count": 1, "window": HOUR})
    other = qor.identity_create("file").did
    fresh = qor.identity_create("file").did
    assert qor.evaluate_invitation(group, INVITER, other, limited) == "auto_accept"
    assert qor.evaluate_invitation(group, INVITER, other, limited) == "prompt_agent"
    assert qor.evaluate_invitation(group, INVITER, fresh, limited) == "auto_accept"


def test_refusals(qor):
    me = qor.identity_create("file").did
    group = q.template_get_params("GroupDiscussion")
    spoofed = json.loads(group)
    spoofed["ceiling"] = spoofed["ceiling"] + ["context:close"]
    paid = q.template_get_params("PaidService")
    for args, error, text in [
        ((group, INVITER, STRANGER, policy()), q.IdentityError, "not held by this instance"),
        ((group, "not a did", me), q.ValidationError, ""),
        (("{", INVITER, me), ValueError, "failed to parse context params JSON"),
        ((group, INVITER, me, "[1]"), ValueError, "failed to parse auto-accept policy JSON"),
        ((group, INVITER, me, None, "{}"), ValueError, "failed to parse spending context JSON"),
        ((json.dumps(spoofed), INVITER, me, policy()), RuntimeError,
         r"\[QOR-CTX-2060\] invitation evaluation failed: template spoofing detected"),
        ((paid, INVITER, me), RuntimeError, "spending UCAN required"),
        ((paid, INVITER, me, None, json.dumps({"has_spending_ucan": True, "configured_adapters": ["nowhere"],
                                               "available_balance": 10})),
         RuntimeError, "no compatible payment adapter"),
    ]:
        with pytest.raises(error, match=text):
            qor.evaluate_invitation(*args)
