"""The units an XLIFF or TMX regeneration looks at when its original is the
file the document was read from, unchanged since (`varno.data.read_edits`):
those edited, built, moved or removed since the read. The native splicer
hands over only their records and copies every other one as it stands,
which is what looking at an untouched unit would write.

The road is taken only where an untouched unit is sure to be written as
read: the call names no target language other than the document's, and an
XLIFF 2 file's target language is known before its first unit (the
document's), as the reader knew it. Everything else looks at every unit.
"""

from __future__ import annotations

from varno.data.read_edits import FileIdentity, edited_units
from varno.data.structure import BaseStructure, StreamingStructure
from varno.data.targets import has_targets
from varno.exporters.regen.lookup import segment_key


class ReadSelection:
    """The selection of one regeneration; `taken` once the splicer took it."""

    _document: BaseStructure | StreamingStructure
    _format_name: str
    _xliff2: bool
    _target_locale: str | None
    _edited: set[str] | None
    taken: bool

    def __init__(
        self,
        document: BaseStructure | StreamingStructure,
        format_name: str,
        target_locale: str | None,
        *,
        xliff2: bool = False,
    ) -> None:
        self._document = document
        self._format_name = format_name
        self._xliff2 = xliff2
        self._target_locale = target_locale
        self._edited = None
        self.taken = False

    def select(self, identity: FileIdentity | None) -> tuple[list[str], list[str]] | None:
        """The ids of the units to look at, and of the XLIFF 2 units whose
        every segment is looked at, for the original file `identity`; None
        to look at every unit."""
        document = self._document
        if not isinstance(document, BaseStructure):
            return None
        own = document.target_locale
        explicit = self._target_locale
        if self._format_name == "tmx":
            if explicit is not None or not document.source_locale:
                return None
        elif explicit is not None and explicit != own:
            return None
        if self._xliff2 and not own:
            return None
        edited = edited_units(document, self._format_name, identity)
        if edited is None:
            return None
        contexts: list[str] = []
        if self._xliff2:
            # A segment's codes may pair with those of the unit's other segments.
            data = document.data
            for unit_id in edited:
                unit = data.get(unit_id)
                if unit is None:
                    # The segments of a unit removed are not known here.
                    return None
                key = segment_key(unit)
                if key is not None and key[1]:
                    contexts.append(key[1])
        self._edited = edited
        self.taken = True
        return sorted(edited), contexts

    def dropped(self) -> None:
        """The splicer left the file to the Python road, which looks at every unit."""
        self.taken = False
        self._edited = None

    def copied_translations(self) -> bool:
        """Whether a unit copied unlooked-at holds a translation: the file
        then got one as it stood."""
        document = self._document
        edited = self._edited
        if not self.taken or edited is None or not isinstance(document, BaseStructure):
            return False
        for unit_id, unit in document.data.items():
            if unit_id not in edited and has_targets(unit):
                return True
        return False
