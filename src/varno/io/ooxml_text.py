"""Texts of spreadsheet cells as the Office Open XML format stores them.

XML cannot hold most control characters, so the format writes each as
`_xHHHH_` (its UTF-16 code in hexadecimal) and writes an underscore that
would otherwise start such a sequence as `_x005F_`. A PO unit id holds one
(U+0004 between msgctxt and msgid), so every id column needs this.
"""

from __future__ import annotations

import re

# Characters XML 1.0 cannot hold, and text that reads like an escape.
_TO_ESCAPE = re.compile(r"[\x00-\x08\x0b\x0c\x0e-\x1f\ufffe\uffff]|_(?=x[0-9A-Fa-f]{4}_)")
_ESCAPED = re.compile(r"_x([0-9A-Fa-f]{4})_")


def _escaped(match: re.Match[str]) -> str:
    return "_x%04X_" % ord(match.group(0))


def escape_cell_text(text: str) -> str:
    """`text` with what XML cannot hold written as `_xHHHH_`."""
    if "_" not in text and _TO_ESCAPE.search(text) is None:
        return text
    return _TO_ESCAPE.sub(_escaped, text)


def _unescaped(match: re.Match[str]) -> str:
    return chr(int(match.group(1), 16))


def unescape_cell_text(text: str) -> str:
    """The text a stored cell string stands for."""
    if "_x" not in text:
        return text
    return _ESCAPED.sub(_unescaped, text)
