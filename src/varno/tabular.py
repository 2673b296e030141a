"""Language tags of header cells, keys and file names.

`normalize_language_header` is the one rule for what counts as a language
tag: readers and regeneration must agree on it, or regenerated files would
miss their columns and keys.
"""

from __future__ import annotations

import re

from varno.compat import expected_type_error as _type_error
from varno.data.lang_codes import Language

_LANGUAGE_HEADER_RE = re.compile(r"^[A-Za-z]{2,3}(?:[-_][A-Za-z0-9]{2,8})*$")

# The member names, not the values: names that would be Python keywords carry
# a trailing underscore (as_, in_, is_, or_).
_LANGUAGE_CODES: frozenset[str] = frozenset(name.rstrip("_").lower() for name in Language.__members__)


def normalize_language_header(value: str) -> str:
    """The canonical language tag that `value` spells, or "" when it is none."""
    checked: object = value
    if not isinstance(checked, str):
        raise _type_error("str", checked)
    text = value.strip().lstrip("\ufeff")
    if _LANGUAGE_HEADER_RE.fullmatch(text) is None:
        return ""
    subtags = text.replace("_", "-").split("-")
    language = subtags[0].lower()
    if language not in _LANGUAGE_CODES:
        return ""
    parts = [language]
    for subtag in subtags[1:]:
        if len(subtag) == 4 and subtag.isalpha():
            parts.append(subtag[0].upper() + subtag[1:].lower())
        elif len(subtag) == 2 and subtag.isalpha():
            parts.append(subtag.upper())
        elif len(subtag) == 3 and subtag.isdigit():
            parts.append(subtag)
        else:
            parts.append(subtag.lower())
    return "-".join(parts)


def parse_base_lang(locale: str) -> str:
    """The base language of `locale`: the part before the first separator, lower-cased."""
    checked: object = locale
    if not isinstance(checked, str):
        raise _type_error("str", checked)
    return locale.replace("_", "-").split("-", 1)[0].lower()
