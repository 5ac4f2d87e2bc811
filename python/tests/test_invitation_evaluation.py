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
    spoofed["ceiling"] = spoofed["ceiling"] + ["ContextClose"]
    paid = json.loads(q.template_get_params("PaidService"))
    paid["economic_policy"] = {
        "locked": False, "payment_adapters": ["stripe"], "pricing_formula": None, "payee": INVITER,
        "cost_schedule": {"currency": [85, 83, 68, 0], "per_message": None, "per_outlet_call": "5",
                          "per_join": "50", "per_period": None, "per_byte_stored": None}}
    paid = json.dumps(paid)

    def wallet(adapters, balance):
        return json.dumps({"has_spending_ucan": True, "configured_adapters": adapters, "available_balance": balance})

    # A paid context is the agent's to decide once it can be paid for.
    assert qor.evaluate_invitation(paid, INVITER, me, policy(template="qor:template/paid-service"), wallet(["stripe"], 50)) == (
        "prompt_agent")
    for args, error, text in [
        ((group, INVITER, STRANGER, policy()), q.IdentityError, "not held by this instance"),
        ((group, "not a did", me), q.ValidationError, ""),
        (("{", INVITER, me), ValueError, "failed to parse context params JSON"),
        ((group, INVITER, me, "[1]"), ValueError, "failed to parse auto-accept policy JSON"),
        ((group, INVITER, me, None, "{}"), ValueError, "failed to parse spending context JSON"),
        ((json.dumps(spoofed), INVITER, me, policy()), RuntimeError,
         r"\[QOR-CTX-2060\] invitation evaluation failed: template spoofing detected"),
        ((paid, INVITER, me), RuntimeError, "spending UCAN required"),
        ((paid, INVITER, me, None, wallet(["stripe"], 49)), RuntimeError,
         "insufficient balance: estimated cost 50, available 49"),
        ((paid, INVITER, me, None, wallet(["nowhere"], 100)), RuntimeError,
         r'no compatible payment adapter: context accepts \["stripe"\], configured \["nowhere"\]'),
    ]:
        with pytest.raises(error, match=text):
            qor.evaluate_invitation(*args)
