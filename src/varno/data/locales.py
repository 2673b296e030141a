"""The base language of a locale: one rule for the readers, the tabular
layout, the document operations and the translation memory.

Pure text work on what the caller passed: nothing is trimmed, validated or
looked up. A locale that is not a `str` raises `TypeError` "str object
expected; got <type>".
"""

from __future__ import annotations

from varno.type_checks import checked_str


def base_language(locale: str) -> str:
    """The lower-cased text before the first "-" or "_" (all of it when there
    is none): "pt_BR" gives "pt", "" gives ""."""
    return checked_str(locale).replace("_", "-").split("-", 1)[0].lower()
