"""Translations a regeneration would write as the file already holds them,
found without reaching the Python road.

The native splicer hands over the content of a target or segment: the
markup of one with inline codes as it is written, the text of one without.
For a unit of an in-memory document, the native engine makes what its
translation would be written as straight from the unit's records (a
reader's compact tag record stays unbuilt, placeholders are resolved as on
the Python step); when the two are the same, or the markup held is spelled
otherwise than the writer spells it but reads as the same content once
parsed (quotes, attribute spacing, references, line ends, empty-element
forms: compared as lxml writes it, as the Python step compares it), the unit
is left as it stands, with no tags built and no record parsed. Units with tags are checked so:
those with codes, and those whose placeholders gave them tags. Every other
unit (edited since reading, read from another file, held in a stream, one
the engine declines, one without tags, which the Python step takes cheaply)
takes the format's Python step, which decides for it as before.
"""

from __future__ import annotations

from typing import Any

from varno.data.structure import BaseStructure, Data, StreamingStructure, TargetData, held_targets, holds_tags
from varno.exporters.regen.lookup import UnitProvider, UnitProvider as _UnitProvider
from varno.core.native_binding import native_module

# Tests and benchmarks turn the check off to hold it to the Python step.
ENABLED = True


class UnchangedCodes:
    """The check of one regeneration: its document, and how it treats placeholders."""

    _units: dict[str, Data] | None
    _provider: UnitProvider
    _resolve: bool
    _tmx: bool
    _native: Any

    def __init__(
        self, document: BaseStructure | StreamingStructure, provider: UnitProvider, *, resolve: bool, tmx: bool
    ) -> None:
        # A stream is read forward by the unit lookup, in the file's order:
        # its units are never looked up past it.
        self._units = document.data if isinstance(document, BaseStructure) else None
        self._provider = provider
        self._resolve = resolve
        self._tmx = tmx
        self._native = native_module()

    def unit(self, unit_id: str) -> Data | None:
        """The unit under `unit_id` as the document holds it, unprepared;
        None when there is none or the document is a stream."""
        units = self._units
        if units is None or not ENABLED:
            return None
        found: object = units.get(unit_id)
        return found if type(found) is Data else None

    def rebuilt(self, unit: Data, entry: TargetData | None) -> str | None:
        """The content of a target (XLIFF 1.2) or segment (TMX) with inline
        codes as the Python step rebuilds it from `unit` made ready for
        writing, spelled as lxml writes it: the codes of the targets entry
        `entry`, or (None) those of the unit's own target side. None when the
        unit has no codes there or the Python step must rebuild it."""
        if not ENABLED:
            return None
        key: str | None = None
        if entry is not None:
            for locale, target in held_targets(unit).items():
                if target is entry:
                    key = locale
                    break
            if key is None:
                return None
        content: object = self._native.regen_prepared_content(unit, key, self._tmx)
        return content if isinstance(content, str) else None

    def spelled(self, markup: str) -> str | None:
        """The content `markup` as lxml writes it once parsed; None when that
        depends on more than the markup (comments, CDATA, prefixes)."""
        spelling: object = self._native.xml_content_spelling(markup)
        return spelling if isinstance(spelling, str) else None

    def same(self, unit: Data, entry: TargetData | None, held: str, coded: bool) -> bool:
        """Whether the unit's translation, the targets entry `entry` or (None)
        its single target, would be written as the file holds it: with
        `coded`, codes written as the markup `held`; without, the text `held`.
        A unit found so counts as one the file got a translation for."""
        key: str | None = None
        if entry is not None:
            for locale, target in held_targets(unit).items():
                if target is entry:
                    key = locale
                    break
            if key is None:
                return False
        elif held_targets(unit):
            return False
        if not coded and not holds_tags(unit if entry is None else entry):
            return False
        written: object = self._native.regen_coded_markup(unit, self._resolve, key, self._tmx, coded)
        if written is None:
            return False
        if written != held and (not coded or written != self._native.xml_content_spelling(held)):
            return False
        self._provider.noted(held)
        return True
