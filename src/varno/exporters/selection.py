"""The translation an exporter writes for a unit of a single-output document.

A document with a selected target locale may still carry every locale in
its units' target maps; the selected locale's entry is what gets written,
not the unit's legacy single-target text. Shared by the exporters that put
translations back into a source file.
"""

from __future__ import annotations

from varno.data.structure import Data, TargetData
from varno.data.targets import clone_for_target, get_target

__all__ = ["unit_for_locale"]


def unit_for_locale(unit: Data, locale: str | None) -> Data:
    """`unit` with the translation of `locale` in its single-target fields.

    Without a locale, a unit's only map entry is its translation. A unit
    without a matching entry comes back unchanged, its own target standing.
    """
    targets = unit.targets
    if not targets:
        return unit
    chosen: TargetData | None = None
    if locale is not None:
        chosen = get_target(unit, locale)
    elif len(targets) == 1:
        for only in targets.values():
            chosen = only
    if chosen is None:
        return unit
    return clone_for_target(unit, chosen, keep_legacy=False)
