"""The unit ids that the XLIFF and TMX reader gives the units of a file.

Regeneration must find each unit under the id its reader made. The reader
keeps ids unique across files and duplicates: an XLIFF id already taken is
retried as the file index, ":" and the id, then numbered with "#n"; a TMX
`tu` without `tuid` gets "auto_" and a running number. The same registry of
ids the PO reader uses keeps this here, within bounded memory.
"""

from __future__ import annotations

from types import TracebackType

from varno.po.reader.id_index import PoIdIndex, PoIdIndex as _PoIdIndex


class UnitIds:
    """The ids handed out so far in one file, made unique as the reader does."""

    _registry: PoIdIndex
    _generated: int

    def __init__(self) -> None:
        self._registry = PoIdIndex()
        self._generated = 0

    def __enter__(self) -> UnitIds:
        return self

    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc_value: BaseException | None,
        traceback: TracebackType | None,
    ) -> None:
        self._registry.__exit__(exc_type, exc_value, traceback)

    def xliff_id(self, element_id: str, unit_id: str, file_index: int, xliff2: bool) -> str:
        """The id of an XLIFF unit element (a 1.2 `trans-unit` or a 2.x `segment`)."""
        if xliff2 and unit_id and element_id:
            base = unit_id + ":" + element_id
        elif xliff2 and unit_id:
            base = unit_id
        else:
            base = element_id
        index_text = str(file_index)
        if not base:
            base = index_text
        if self._registry._insert(base):
            return base
        return self._registry.unique(index_text + ":" + base)

    def tmx_id(self, tuid: str) -> str:
        """The id of a `tu` with the `tuid` attribute's value ("" when it has none)."""
        if tuid:
            return self._registry.unique(tuid)
        generated = "auto_" + str(self._generated)
        self._generated += 1
        return self._registry.unique(generated)
