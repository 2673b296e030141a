"""Message formats and plural rules: ICU MessageFormat, gettext plural forms, CLDR plural rules."""

from __future__ import annotations

import importlib
from typing import Any

# Public name to the module that defines it; each module loads when one of
# its names is first asked for, so reading gettext plural forms does not load
# the MessageFormat parser.
_EXPORTS: dict[str, str] = {
    "GettextPluralError": "varno.messages.gettext_plural",
    "GettextPluralRule": "varno.messages.gettext_plural",
    "parse_gettext_plural_forms": "varno.messages.gettext_plural",
    "ArgumentNode": "varno.messages.message_format",
    "Message": "varno.messages.message_format",
    "MessageFormatError": "varno.messages.message_format",
    "MessageNode": "varno.messages.message_format",
    "MessageOption": "varno.messages.message_format",
    "MessageParser": "varno.messages.message_format",
    "MessageValue": "varno.messages.message_format",
    "PoundNode": "varno.messages.message_format",
    "SelectNode": "varno.messages.message_format",
    "SelectorKind": "varno.messages.message_format",
    "TextNode": "varno.messages.message_format",
    "format_message": "varno.messages.message_format",
    "parse_message": "varno.messages.message_format",
    "CLDR_VERSION": "varno.messages.plural_rules",
    "DecimalQuantity": "varno.messages.plural_rules",
    "PluralType": "varno.messages.plural_rules",
    "gettext_category_indexes": "varno.messages.plural_rules",
    "gettext_plural_forms": "varno.messages.plural_rules",
    "plural_category": "varno.messages.plural_rules",
}

__all__ = [
    "CLDR_VERSION",
    "ArgumentNode",
    "DecimalQuantity",
    "GettextPluralError",
    "GettextPluralRule",
    "Message",
    "MessageFormatError",
    "MessageNode",
    "MessageOption",
    "MessageParser",
    "MessageValue",
    "PluralType",
    "PoundNode",
    "SelectNode",
    "SelectorKind",
    "TextNode",
    "format_message",
    "gettext_category_indexes",
    "gettext_plural_forms",
    "parse_gettext_plural_forms",
    "parse_message",
    "plural_category",
]


def __getattr__(name: str) -> Any:
    module = _EXPORTS.get(name)
    if module is not None:
        return getattr(importlib.import_module(module), name)
    if name in ("gettext_categories", "gettext_plural", "message_format", "plural_rules"):
        return importlib.import_module("varno.messages." + name)
    raise AttributeError(f"module 'varno.messages' has no attribute {name!r}")


def __dir__() -> list[str]:
    return sorted(set(globals()) | set(_EXPORTS))
