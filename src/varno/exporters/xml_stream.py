"""Steps shared by the streaming XML exporters (TMX, XLIFF).

The writers speak to lxml's incremental writer (`etree.xmlfile`) through the
`XmlWriter` interface, write their whitespace by hand, and read a document's
units once through `iter_items`. Nothing here opens or commits a file; the
exporters do that through `varno.io.atomic`. Type faults raise `TypeError`.
"""

from __future__ import annotations

import re
from collections.abc import Iterable, Iterator
from typing import Any, Protocol

from varno.core.unit_names import unit_name
from varno.type_checks import checked_bool, expected_type_error
from varno.data.structure import BaseStructure, Data, StreamingStructure, held_targets
from varno.data.targets import get_target
from varno.data.tag_types import TieType
from varno.export_projection import prepare_export_document

# lxml ships no type information; the binding is reached as an untyped module.
from lxml import etree as etree  # type: ignore[import-untyped]

Structure = BaseStructure | StreamingStructure

DOCUMENT_TYPES = "union[varno.data.structure.BaseStructure, varno.data.structure.StreamingStructure]"
_PAIR_TYPE = "tuple[str, varno.data.structure.Data]"


class XmlWriter(Protocol):
    """The part of `etree.xmlfile` the writers use."""

    def element(self, tag: str, attrs: Any = None, **kwargs: Any) -> Any: ...

    def write(self, value: Any) -> None: ...


class Closable(Protocol):
    def close(self) -> None: ...


def check_document(document: object) -> Structure:
    if type(document) is BaseStructure or type(document) is StreamingStructure:
        return document
    raise expected_type_error(DOCUMENT_TYPES, document)


def iter_items(document: Structure) -> Iterable[Any]:
    """The units of a document as (unit id, Data) pairs, read once."""
    if type(document) is BaseStructure:
        return document.data.items()
    if type(document) is StreamingStructure:
        items: Iterable[Any] = document.items
        return items
    raise expected_type_error(DOCUMENT_TYPES, document)


def close_iterator(items: object) -> None:
    closer: Any = getattr(items, "close", None)
    if closer is not None:
        closer()


def checked_pair(pair: object) -> tuple[str, Data]:
    if type(pair) is tuple and len(pair) == 2:
        unit_id, unit = pair
        if isinstance(unit_id, str) and type(unit) is Data:
            return unit_id, unit
    raise expected_type_error(_PAIR_TYPE, pair)


class CheckedUnits:
    """The units of a document as checked (unit id, Data) pairs, read once
    (`iter_items`); closing it closes the document's own iterator.

    A class rather than a generator: a writer that stops half-way closes it,
    and compiled generators are not finalized when dropped.
    """

    _items: Iterator[Any]

    def __init__(self, document: Structure) -> None:
        self._items = iter(iter_items(document))

    def __iter__(self) -> CheckedUnits:
        return self

    def __next__(self) -> tuple[str, Data]:
        return checked_pair(next(self._items))

    def close(self) -> None:
        close_iterator(self._items)


def indent(xf: XmlWriter, level: int) -> None:
    xf.write("\n" + "  " * level)


def is_open(tie_type: TieType) -> bool:
    return str(tie_type.value).endswith(".open")


def is_close(tie_type: TieType) -> bool:
    return str(tie_type.value).endswith(".close")


# Characters XML 1.0 cannot hold, not even as character references.
_NOT_XML = re.compile("[^\t\n\r\u0020-\ud7ff\ue000-\ufffd\U00010000-\U0010ffff]")


def _escaped(match: re.Match[str]) -> str:
    return "\\x" + format(ord(match.group()), "02x")


def xml_safe_id(value: str) -> str:
    """`value` with each character XML cannot hold written as "\\xNN".

    A unit id of a PO entry with a context joins msgctxt and msgid with
    U+0004; as an attribute it would make the whole file unwritable.
    """
    if _NOT_XML.search(value) is None:
        return value
    return _NOT_XML.sub(_escaped, value)


def no_target_locale_error(format_name: str, unit_id: str) -> ValueError:
    """The refusal of a translation whose language the document does not
    name, with the step that lets the export go ahead."""
    return ValueError(
        format_name + " target of unit " + unit_name(unit_id) + " has no language: the document names no target locale;"
        ' name it first, for example document.target_locale = "fr"'
    )


def own_target_locale(document: BaseStructure | StreamingStructure, target_locale: str | None) -> str | None:
    """The language the units' own targets belong to in a regeneration: the
    one asked for, else the document's target locale, else its one declared
    target locale; None when none of them names one."""
    if target_locale:
        return target_locale
    if document.target_locale:
        return document.target_locale
    distinct = {locale for locale in document.target_locales if locale}
    return next(iter(distinct)) if len(distinct) == 1 else None


def check_own_target_placed(format_name: str, unit_id: str, unit: Data, locale: str | None, several: bool) -> None:
    """Refuse a unit's own `target` that a regeneration cannot place
    without losing an edit, as the exports refuse it: `locale` is the
    language the units' own targets belong to (None when the document and
    the call name none), `several` whether the document or the file's unit
    knows translations of several languages.

    Where several languages are known, no reader fills a unit's own target:
    one set beside the unit's translation for the named language is an edit
    that translation would hide, and is refused too. In a document of one
    language the translation under its locale is the later edit and wins."""
    own = unit.target
    if own is None:
        return
    if locale is None:
        if several or held_targets(unit):
            raise no_target_locale_error(format_name, unit_id)
        return
    if not several:
        return
    entry = get_target(unit, locale)
    if entry is not None and entry.text is not None and entry.text != own:
        raise ValueError(
            format_name + " target of unit " + unit_name(unit_id) + " is held twice for " + repr(locale)
            + ": its own target and its translation under that locale differ; set one of them"
        )


def interchange_resolves(resolve_placeholders: bool) -> bool:
    """The `resolve_placeholders` the units of an XLIFF or TMX file are made
    ready with, whatever the caller asked for: True.

    A literal placeholder is written as its own spelling, which is what
    resolving writes too; the two differ only in a code, which literal text
    spells as the markup it was read with so that formats without codes keep
    it. XLIFF and TMX hold every code as a code, so theirs stay codes, and
    an unchanged target is written as it was read.
    """
    checked_bool(resolve_placeholders)
    return True


def prepared_interchange(document: object, resolve_placeholders: bool) -> StreamingStructure:
    """The document made ready for an XLIFF or TMX file: resolved as
    `interchange_resolves` says, and with a code whose partner an edited
    translation left out (or put before it) kept, for the writer to write
    as an isolated code."""
    return prepare_export_document(
        document, resolve_placeholders=interchange_resolves(resolve_placeholders), keep_unpaired=True
    )
