"""The argument check the translation-memory modules share beyond
`varno.type_checks`: a count that must be an int and not a bool."""

from __future__ import annotations

from varno.type_checks import expected_type_error


def checked_int(value: object) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise expected_type_error("int", value)
    return value
