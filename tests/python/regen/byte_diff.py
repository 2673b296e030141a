"""The byte-diff judge of regeneration: the output must be the original with
each translated text replaced in order, and not one byte else changed."""


def replaced_in_order(original: bytes, replacements: list[tuple[bytes, bytes]]) -> bytes:
    """`original` with each (old, new) pair replaced at the first `old` after
    the previous replacement."""
    expected = bytearray()
    cursor = 0
    for old, new in replacements:
        at = original.index(old, cursor)
        expected += original[cursor:at] + new
        cursor = at + len(old)
    return bytes(expected + original[cursor:])


def assert_only_replaced(original: bytes, output: bytes, replacements: list[tuple[bytes, bytes]]) -> None:
    expected = replaced_in_order(original, replacements)
    if output != expected:
        at = next((i for i, (a, b) in enumerate(zip(output, expected)) if a != b), min(len(output), len(expected)))
        raise AssertionError(
            f"output differs from the original outside the translations at byte {at}:\n"
            f"got      {output[max(0, at - 60) : at + 60]!r}\nexpected {expected[max(0, at - 60) : at + 60]!r}"
        )
