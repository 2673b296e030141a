"""What the TMX element readers of this folder share: an attribute and an
element's text, "" when absent."""

from __future__ import annotations

from typing import Any

from varno.type_checks import checked_optional_str as _optional_str


def attribute_text(element: Any, name: str) -> str:
    value = _optional_str(element.get(name))
    return value if value is not None else ""


def element_text(element: Any) -> str:
    value = _optional_str(element.text)
    return value if value is not None else ""
