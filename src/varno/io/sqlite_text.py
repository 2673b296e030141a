"""Texts through SQLite when they may hold lone surrogates.

JSON escapes may spell half a surrogate pair, which no UTF-8 text can carry
and so no SQLite text column can bind. `storable` turns such a text into the
bytes "surrogatepass" gives (the same bytes for the same text, so keys stay
unique and lookups still find them) and leaves every other value as it is;
`loaded` turns a stored value back into its text. A loaded value that is
neither text nor bytes is a `TypeError`. `json_storable` gives a key that
goes in through SQLite's JSON functions a form they keep whole.
"""

from __future__ import annotations

from varno.type_checks import checked_str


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


def json_storable(key: str) -> str:
    """`key` as SQLite's JSON functions keep it: they end a text at NUL, so NUL
    becomes U+0001 U+0002 and U+0001 is doubled (distinct keys stay distinct).
    Lookups of a key stored this way must bind the same form."""
    if "\x00" not in key and "\x01" not in key:
        return key
    return key.replace("\x01", "\x01\x01").replace("\x00", "\x01\x02")
