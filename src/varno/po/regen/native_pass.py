"""The native pass of PO regeneration, as the copying road uses it.

The native pass splits the decoded text into plain entries with the
interpreter lock released, and claims each entry's definition and unit id in
its own two stores, which the line-by-line steps of the same regeneration use
through `PassIds` and `PassDefinitions`. For each entry it takes, it hands
back where the entry lies, its unit id and its msgstr; this module then looks
the translation up and copies the entry as read unless it changes.

An in-memory document is asked first for the unit's target text as it holds
it: when that is the entry's msgstr, the entry is unchanged and the unit is
never prepared for export. A unit whose placeholders a reader made codes is
unchanged when its codes are still as read and, each spelled as the file
spells it, give the msgstr (`po_unchanged_target`, natively). Only a unit
that differs (or a streamed document's) goes through the rewrite's own
lookup, which prepares it.
"""

from __future__ import annotations

from collections.abc import Callable
from typing import Any, Final

from varno.core.native_binding import native_module
from varno.data.structure import BaseStructure, Data, held_targets
from varno.data.targets import target_text
from varno.export_projection import has_tag_records
from varno.exporters.regen import limits
from varno.po.regen.blocks import replace_po_directive, replace_po_directive as _replace_po_directive
from varno.po.regen.rewrite import PoRewrite
from varno.io.text_faults import raise_encode_fault

# Entries handed back by one call of the pass; cancellation is polled between calls.
_BATCH: Final = 1024


def new_pass(lookahead: int) -> Any:
    """A native pass over text read `lookahead` code points ahead of each entry."""
    native: Any = native_module()
    return native.PoRegenPass(lookahead, limits.max_po_block_characters())


class _PassStore:
    """One of the pass's two stores of claimed names (unit ids or message
    definitions), reached through the store's own two calls."""

    _unique: Callable[[str], str]
    _claim: Callable[[str, int], int | None]

    def __init__(self, unique: Callable[[str], str], claim: Callable[[str, int], int | None]) -> None:
        self._unique = unique
        self._claim = claim

    def unique(self, preferred: str) -> str:
        return self._unique(preferred)

    def claim(self, value: str, number: int) -> int | None:
        return self._claim(value, number)


class PassIds(_PassStore):
    """The unit ids of the pass, for the rewrite's own steps."""

    def __init__(self, native_pass: Any) -> None:
        super().__init__(native_pass.unique_id, native_pass.claim_id)


class PassDefinitions(_PassStore):
    """The message definitions of the pass, for the rewrite's own steps."""

    def __init__(self, native_pass: Any) -> None:
        super().__init__(native_pass.unique_definition, native_pass.claim_definition)


class PassCopy:
    """Plain entries at a place of the text taken by the native pass, then
    copied or rewritten."""

    _pass: Any
    _rewrite: PoRewrite
    _units: dict[str, Data] | None
    _batched: bool
    _native: Any

    def __init__(self, native_pass: Any, rewrite: PoRewrite, document: object) -> None:
        self._pass = native_pass
        self._rewrite = rewrite
        self._units = document.data if isinstance(document, BaseStructure) else None
        # Copies of several entries go out as one write where no entry can
        # fail to encode alone: text decoded from UTF-8 encodes back.
        self._batched = rewrite.encoding == "utf-8"
        self._native = native_module()

    def take(self, text: str, at: int, end_of_file: bool) -> tuple[int, bool]:
        """Where the entries taken at `at` end, and whether the pass wants more text."""
        rewrite = self._rewrite
        found: tuple[list[tuple[int, int, int, int, str, str]], int, int, int, bool] = self._pass.scan(
            text, at, end_of_file, rewrite._line_number, rewrite._entry_index, _BATCH
        )
        records, end, line_number, entry_index, need_more = found
        out = rewrite._out
        batched = self._batched
        copy_from = at
        for start, msgstr_end, entry_end, line_after, unit_id, msgstr in records:
            translation = self._translation(unit_id, msgstr)
            if translation is None or translation == msgstr:
                if not batched:
                    _write(out, text[copy_from:entry_end], unit_id)
                    copy_from = entry_end
                continue
            if start > copy_from:
                out.write(text[copy_from:start])
            rewrite._line_number = line_after
            rewrite._unit_id = unit_id
            write_rewritten(rewrite, text[start:msgstr_end], text[msgstr_end:entry_end], translation)
            copy_from = entry_end
        if end > copy_from:
            # Blank lines, or entries copied as read.
            out.write(text[copy_from:end])
        rewrite._line_number = line_number
        rewrite._entry_index = entry_index
        if records:
            rewrite._unit_id = records[-1][4]
        return end, need_more

    def _translation(self, unit_id: str, msgstr: str) -> str | None:
        units = self._units
        if units is not None:
            unit: object = units.get(unit_id)
            if unit is None:
                return None
            if type(unit) is not Data:
                # The lookup names what a document should not hold.
                return self._rewrite._target(unit_id)
            if not has_tag_records(unit):
                # Preparation gives such a unit back as it is.
                if target_text(unit, self._rewrite._locale) == msgstr:
                    return self._rewrite._provider.noted(msgstr)
            elif not held_targets(unit) and self._native.po_unchanged_target(unit, msgstr):
                # Its placeholders as read, spelled as the file spells them.
                return self._rewrite._provider.noted(msgstr)
        return self._rewrite._target(unit_id)


def _write(out: Any, text: str, unit_id: str) -> None:
    try:
        out.write(text)
    except UnicodeEncodeError as error:
        raise_encode_fault("PO text", unit_id, error)


def write_rewritten(rewrite: PoRewrite, entry: str, blanks: str, translation: str) -> None:
    """The entry with its msgstr field rewritten, checked as the line-by-line road checks it."""
    block = lines_of(entry)
    rewrite.translated = True
    rewrite.note_written(translation)
    updated = replace_po_directive(block, "msgstr", translation, rewrite.file_width(), rewrite.encoding)
    updated = rewrite.marked_if_refused(rewrite.marked_if_dropping(updated, [rewrite._unit_id]), rewrite._unit_id, block)
    rewrite._check_entry(updated)
    try:
        rewrite._out.write("".join(updated))
    except UnicodeEncodeError as error:
        raise_encode_fault("PO text", rewrite._unit_id, error)
    if blanks:
        rewrite._out.write(blanks)


def lines_of(entry: str) -> list[str]:
    # Lines end at a line feed only: the text holds no other line break
    # that the reader would take for one.
    return [line + "\n" for line in entry.split("\n")[:-1]]
