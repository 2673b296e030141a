"""Texts through SQLite when they may hold lone surrogates.

JSON escapes may spell half a surrogate pair, which no UTF-8 text can carry
and so no SQLite text column can bind. `storable` turns such a text into the
bytes "surrogatepass" gives (the same bytes for the same text, so keys stay
unique and lookups still find them) and leaves every other value as it is;
`loaded` turns a stored value back into its text. A loaded value that is
neither text nor bytes is a `TypeError`.
"""

from __future__ import annotations

from varno.compat import checked_str


def storable(value: object) -> object:
    """`value` as the database can hold it: a text with lone surrogates as its bytes."""
    if isinstance(value, str):
        try:
            value.encode("utf-8")
        except UnicodeEncodeError:
            return value.encode("utf-8", "surrogatepass")
    return value


def loaded(value: object) -> str:
    if isinstance(value, bytes):
        return value.decode("utf-8", "surrogatepass")
    return checked_str(value)
