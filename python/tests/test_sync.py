import pytest

import qor_sdk as q


@pytest.mark.parametrize("elapsed, tier", [
    (0, "short"), (14400, "short"), (14401, "extended"), (604800, "extended"), (604801, "long"),
])
def test_default_tiers(elapsed, tier):
    assert q.sync_classify_offline(1_000_000, 1_000_000 + elapsed) == tier
    assert q.sync_classify_offline(last_relay_contact=1_000_000, now=1_000_000 + elapsed) == tier


@pytest.mark.parametrize("last, now, t1, t2, tier", [
    (5, 3, 14400, 604800, "short"),  # now before the last contact
    (0, 0, 0, 0, "short"), (0, 1, 0, 0, "long"),
    (0, 100, 100, 50, "short"), (0, 101, 100, 50, "long"),
])
def test_custom_tiers(last, now, t1, t2, tier):
    assert q.sync_classify_offline_custom(last, now, t1, t2) == tier


def test_policy_is_a_fresh_dict():
    p = q.sync_get_policy()
    assert list(p.items()) == [
        ("tier_1_threshold_secs", 14400), ("tier_2_threshold_secs", 604800), ("gap_timeout_secs", 30),
        ("reorder_buffer_capacity", 100), ("max_sequential_commits", 100), ("commit_process_timeout_secs", 5),
        ("sender_key_timeout_secs", 60), ("reconnection_dedup_window_secs", 30),
    ]
    p["gap_timeout_secs"] = 1
    assert q.sync_get_policy()["gap_timeout_secs"] == 30


def test_argument_errors():
    with pytest.raises(TypeError, match="now"):
        q.sync_classify_offline(0, 1.5)
    with pytest.raises(TypeError, match="tier_2_threshold_secs"):
        q.sync_classify_offline_custom(0, 1, 2)
    with pytest.raises(OverflowError):
        q.sync_classify_offline(0, -1)
    with pytest.raises(OverflowError):
        q.sync_classify_offline(0, 2**64)
