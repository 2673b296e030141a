"""The native key registry: keys claimed in order, each once, also past the
point where the registry moves to disk."""

import pytest

import varno._interchange_native as native


def test_claims_stop_at_the_first_key_already_taken():
    registry = native.KeyRegistry()
    assert registry.claim("a") is True and registry.claim("a") is False
    keys = ["b", "c", "a", "d", "b"]
    assert registry.claim_each(keys, 0) == 2
    # "d" was not reached, so it is still free; "b" is taken by now.
    assert registry.claim_each(keys, 3) == 4
    assert registry.claim("d") is False
    assert registry.claim_each([], 0) == 0 and registry.claim_each(["e"], 1) == 1


def test_keys_are_compared_as_whole_texts():
    registry = native.KeyRegistry()
    keys = ["", "x", "x\x04", "\x04x", "é", "e\u0301", "x\x00y", "x\x00z"]
    assert registry.claim_each(keys, 0) == len(keys)
    assert [registry.claim(key) for key in keys] == [False] * len(keys)


def test_many_keys_stay_unique_on_disk():
    registry = native.KeyRegistry()
    keys = [f"context {i % 13}\x04Source text number {i}" for i in range(40000)]
    assert registry.claim_each(keys, 0) == len(keys)
    assert [registry.claim(keys[i]) for i in (0, 16383, 16384, 39999)] == [False] * 4
    assert registry.claim("context 0\x04Source text number 40000") is True


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda r: r.claim(3), TypeError),
        (lambda r: r.claim_each(["a", 3], 0), TypeError),
        (lambda r: r.claim_each(("a",), 0), TypeError),
        (lambda r: r.claim("\ud800"), UnicodeEncodeError),
    ],
)
def test_bad_keys(call, error):
    with pytest.raises(error):
        call(native.KeyRegistry())
