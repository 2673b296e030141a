"""The refusal of a text a writer cannot write, naming the unit and the character.

Writers hand their texts to an encoder or an XML library that refuses some
characters without saying where: the UTF-8 codec a lone surrogate
(`UnicodeEncodeError` "surrogates not allowed"), lxml and the Office XML
writers a character XML 1.0 does not permit ("All strings must be XML
compatible"). A writer that meets such an error while writing one unit asks
`unit_text_fault` for the refusal to raise instead: it finds the first
character of the unit's texts that caused it and names the unit and the
character: "<subject> of unit '<id>' contains U+D800, a lone surrogate,
which UTF-8 cannot encode" or "... contains U+0001, which is not permitted in
XML 1.0", the subject naming the format ("XLIFF text", "Office translation"). It looks only after a failure, so writing pays nothing for it.
`refuse_unwritable_text` checks one text before it is written, for writers
that encode later than they take the unit.
"""

from __future__ import annotations

from typing import Any, Final, NoReturn

from varno.core.unit_names import unit_name
from varno.core.patterns import compiled_pattern

# Lone surrogates: no UTF-8 encoder writes them.
_SURROGATE_SOURCE: Final = r"[\ud800-\udfff]"
# What XML 1.0 does not permit: controls other than tab, line feed and
# carriage return, surrogates, U+FFFE and U+FFFF.
_NOT_XML_SOURCE: Final = r"[\x00-\x08\x0b\x0c\x0e-\x1f\ud800-\udfff\ufffe\uffff]"
_MAX_DEPTH: Final = 32
# How the native writers end their refusal of a character.
_NATIVE_XML_REFUSAL: Final = ", which is not permitted in XML 1.0"


def text_fault(subject: str, unit_id: str, text: str, xml: bool) -> ValueError | None:
    """The refusal of `text` (None when it can be written): with `xml`, of
    a character XML 1.0 does not permit, else of a lone surrogate."""
    found = (compiled_pattern(_NOT_XML_SOURCE) if xml else compiled_pattern(_SURROGATE_SOURCE)).search(text)
    if found is None:
        return None
    character = ord(found.group())
    code = "U+" + format(character, "04X")
    if 0xD800 <= character <= 0xDFFF:
        reason = code + ", a lone surrogate, which UTF-8 cannot encode"
    else:
        reason = code + ", which is not permitted in XML 1.0"
    return ValueError(f"{subject} of unit {unit_name(unit_id)} contains {reason}")


def is_xml_text(text: str) -> bool:
    """Whether XML 1.0 permits every character of `text`."""
    return compiled_pattern(_NOT_XML_SOURCE).search(text) is None


def refuse_unwritable_text(subject: str, unit_id: str, text: str | None, xml: bool) -> None:
    if text is None:
        return
    fault = text_fault(subject, unit_id, text, xml)
    if fault is not None:
        raise fault


def unit_text_fault(subject: str, unit_id: str, unit: object, xml: bool) -> ValueError | None:
    """The refusal of the first text of `unit` (its source, translations,
    notes, codes and metadata, in that order) that cannot be written."""
    for text in _texts(unit, 0):
        fault = text_fault(subject, unit_id, text, xml)
        if fault is not None:
            return fault
    return None


def raise_unit_text_fault(subject: str, unit_id: str, unit: object, error: BaseException, xml: bool) -> NoReturn:
    """Raise the refusal naming the unit and the character for `error`, met
    while writing `unit`; `error` itself when it is no refusal of a character
    or the unit holds none."""
    if is_character_error(error):
        fault = unit_text_fault(subject, unit_id, unit, xml)
        if fault is not None:
            raise fault from error
    raise error


def raise_encode_fault(subject: str, unit_id: str, error: UnicodeEncodeError) -> NoReturn:
    """Raise the refusal naming the unit and the character the UTF-8 codec
    refused in `error`, met while writing that unit's text."""
    text = error.object
    if isinstance(text, str) and 0 <= error.start < len(text):
        fault = text_fault(subject, unit_id, text[error.start], False)
        if fault is not None:
            raise fault from error
    raise error


def is_character_error(error: BaseException) -> bool:
    """Whether `error` is an encoder's or an XML writer's refusal of a character."""
    if isinstance(error, UnicodeEncodeError):
        return True
    if not isinstance(error, ValueError):
        return False
    message = str(error)
    return "XML compatible" in message or message.endswith(_NATIVE_XML_REFUSAL)


def _texts(value: Any, depth: int) -> list[str]:
    # Looked into only after a failure: reading never loads `dataclasses`.
    import dataclasses

    if isinstance(value, str):
        return [value]
    if depth > _MAX_DEPTH:
        return []
    found: list[str] = []
    if isinstance(value, dict):
        for key, item in value.items():
            found.extend(_texts(key, depth + 1))
            found.extend(_texts(item, depth + 1))
    elif isinstance(value, (list, tuple)):
        for item in value:
            found.extend(_texts(item, depth + 1))
    elif dataclasses.is_dataclass(value) and not isinstance(value, type):
        for field in dataclasses.fields(value):
            found.extend(_texts(getattr(value, field.name), depth + 1))
    return found
