"""The PO writer's key set: each key taken once, in memory and after the
keys have moved to the spool's database."""

import sqlite3

import pytest

from varno.po.writer.spool import _KeySet

# Keys that a naive store would confuse: NUL and U+0001 inside a key, a key
# that is another's prefix, non-ASCII text.
AWKWARD = ["a\x00b", "a\x00c", "a", "a\x01b", "a\x01\x01b", "", "ü\U0001f600"]


def operations():
    """(operation, argument) steps and what a plain set answers to each."""
    steps = []
    for key in AWKWARD:
        steps.append(("claim", key))
    steps.append(("claim", "a\x00b"))
    steps.append(("each", (["k1", "k2", "a", "k3"], 0)))
    steps.append(("each", (["k1", "k2", "a", "k3"], 3)))
    steps.append(("each", (["n1", "n2", "n1", "n3"], 0)))
    steps.append(("each", (["n1", "n2", "n1", "n3"], 3)))
    steps.append(("each", ([f"bulk{i}" for i in range(40)], 0)))
    steps.append(("each", ([f"bulk{i}" for i in range(35, 45)], 0)))
    steps.append(("each", ([f"bulk{i}" for i in range(35, 45)], 5)))
    steps.append(("each", ([], 0)))
    for key in ["bulk7", "bulk44", "bulk45", "k3", "n3", "a\x00d", "\x01"]:
        steps.append(("claim", key))
    steps.append(("each", (AWKWARD + ["a\x00d", "fresh"], 0)))
    return steps


def model_answers():
    taken = set()
    answers = []
    for operation, argument in operations():
        if operation == "claim":
            answers.append(argument not in taken)
            taken.add(argument)
            continue
        keys, start = argument
        index = start
        while index < len(keys) and keys[index] not in taken:
            taken.add(keys[index])
            index += 1
        answers.append(index)
    return answers


@pytest.mark.parametrize(
    ("memory_count", "memory_bytes", "batch", "spills"),
    [
        (100000, 1 << 20, 4096, False),
        (3, 1 << 20, 1, True),  # by count, every key stored at once
        (3, 1 << 20, 4, True),
        (1000, 12, 5, True),  # by bytes
        (3, 8, 4096, True),  # the batch goes in at the byte bound, not its count
        (0, 0, 2, True),  # from the first key
    ],
)
def test_answers_match_a_plain_set_across_the_spill(memory_count, memory_bytes, batch, spills):
    connection = sqlite3.connect(":memory:")
    keys = _KeySet(connection, memory_count=memory_count, memory_bytes=memory_bytes, batch=batch)
    answers = []
    for operation, argument in operations():
        if operation == "claim":
            answers.append(keys.claim(argument))
        else:
            answers.append(keys.claim_each(*argument))
    assert answers == model_answers()
    assert keys.spilled is spills
    if spills:
        # The keys really went to the database, not only into the batch.
        stored = connection.execute("SELECT count(*) FROM entry_keys").fetchone()[0]
        assert stored > 0
    connection.close()


def test_batch_must_hold_a_key():
    with pytest.raises(ValueError, match="key batch must be at least 1"):
        _KeySet(sqlite3.connect(":memory:"), batch=0)
