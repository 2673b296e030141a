"""Shared helpers of the HTML and IDML writer tests: a translation of every
unit read, and a document holding the units."""

import copy

from varno.data.structure import BaseStructure, TextPart


def upper_cased(units, *, with_parts=True):
    """Every unit translated to its upper-cased source; with `with_parts`,
    its target parts too, the codes kept."""
    for unit in units.values():
        unit.target = unit.source.upper()
        if unit.tags is not None and with_parts:
            unit.tags.target_parts = [
                TextPart(part.value.upper()) if isinstance(part, TextPart) else copy.copy(part)
                for part in unit.tags.source_parts
            ]
            unit.tags.target_tag_map = dict(unit.tags.source_tag_map)
    return units


def document(units, **fields):
    fields.setdefault("source_locale", "en")
    fields.setdefault("target_locale", None)
    return BaseStructure(data=units, **fields)
