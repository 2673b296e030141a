"""The CSV reader: one unit per record of a comma-separated file.

The first record decides the column layout (`varno.tabular`); every data
record then becomes one unit under it. The native reader reads the records,
makes the units and projects their placeholders; the per-unit road (the csv
module's reader, then the layout's rows in Python) reads what it declines.
Each pass opens the file anew and streams it, holding only the current
record and, until it is handed on, the first one.
"""

from __future__ import annotations

import csv
import re
from collections.abc import Generator, Iterator
from typing import IO, Any, Final, TypeAlias

from varno.data.structure import Data
from varno.native_bridge.read.plain import (
    REFUSED_OPTIONS,
    decline_to,
    html_projection,
    native_road_module,
    read_native_first,
    rendering,
)
from varno.parsers.projection import Projection, syntax_names
from varno.parsers.tabular_extraction import TabularExtractor
from varno.tabular import TabularImportOptions, ensure_single_target
from varno.types.content import TagSyntax, UnsupportedTagPolicy
from varno.io.decode_faults import decode_refusal, items_naming, source_name
from varno.io.input_files import open_input

__all__ = ["CsvExtractor", "ExtractItem", "TargetExtractRow", "bounded_lines", "unreadable_record"]

ExtractItem: TypeAlias = tuple[str, Data]
TargetExtractRow: TypeAlias = dict[str, ExtractItem]

_LABEL = "csv"


def unreadable_record(line: int, error: csv.Error | str, path: object = "<stream>") -> ValueError:
    """The refusal of a record the CSV reader cannot read (a field over its
    size limit, say), naming the file and the line the record ends at (or
    where reading it stopped); regeneration refuses such an original with
    the same words."""
    return ValueError(f"{source_name(path)}:{line}: CSV record cannot be read: {error}")


# A line is read in pieces of at most this many characters: one that runs
# on past them is looked at piece by piece before it is held whole.
_LINE_PIECE_CHARS: Final = 1 << 20
_BETWEEN_SEPARATORS: Final = re.compile(r"[^,\r\n]+")


def bounded_lines(stream: IO[str], path: object) -> Iterator[str]:
    """The lines of `stream` (opened with `newline=""`), as iterating it
    gives them. A field's text, quotes and all, is never longer than twice
    its value and two quotes, and never holds a comma or line break outside
    its quotes: a stretch without either that is longer than that for the
    field size limit lies within one field over the limit. The line holding
    it is refused where the stretch passes that length, as the CSV reader
    would refuse the record, before the line is read whole."""
    number = 0
    while True:
        line = stream.readline(_LINE_PIECE_CHARS)
        if not line:
            return
        number += 1
        if len(line) < _LINE_PIECE_CHARS or line.endswith(("\n", "\r")):
            yield line
            continue
        yield _long_line(stream, line, number, path)


def _long_line(stream: IO[str], first: str, number: int, path: object) -> str:
    """A line longer than one piece, its pieces read until it ends."""
    longest = 2 * csv.field_size_limit() + 2
    pieces = [first]
    stretch = 0
    piece = first
    while True:
        runs = [match.span() for match in _BETWEEN_SEPARATORS.finditer(piece)]
        for start, end in runs:
            length = end - start + (stretch if start == 0 else 0)
            if length > longest:
                raise unreadable_record(number, f"field larger than field limit ({csv.field_size_limit()})", path)
        ends_in_run = bool(runs) and runs[-1][1] == len(piece)
        stretch = (runs[-1][1] - runs[-1][0] + (stretch if runs[-1][0] == 0 else 0)) if ends_in_run else 0
        if len(piece) < _LINE_PIECE_CHARS or piece.endswith(("\n", "\r")):
            return "".join(pieces)
        piece = stream.readline(_LINE_PIECE_CHARS)
        if not piece:
            return "".join(pieces)
        pieces.append(piece)


class CsvExtractor(TabularExtractor):
    """Units of one CSV file, one per data record, with the table's locales as fields."""

    def __init__(
        self,
        filepath: str,
        source_locale: str = "",
        target_locale: str | None = None,
        options: TabularImportOptions | None = None,
    ) -> None:
        super().__init__(filepath, source_locale, target_locale, options, _LABEL)

    def extract(
        self,
        *,
        include_tags: bool = False,
        tag_syntax: TagSyntax = TagSyntax.NATIVE,
        unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
        runtime_placeholders: bool = True,
        inline_placeholders: bool = True,
        placeholder_syntaxes: Any = None,
    ) -> Iterator[tuple[str, Data]]:
        """The table's units, projected from the HTML markup of cell text into `tag_syntax`."""
        # A refusal met while reading (a unit past the placeholder limit,
        # say) names the file.
        return items_naming(self.filepath, self._read(html_projection(
            include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes
        )))

    def _read(self, options: Projection) -> Iterator[ExtractItem]:
        """The units on the native road, where the native reader can go."""
        native = native_road_module()
        if native is None:
            yield from self._read_per_unit(options)
            return
        units: Any = native.CsvUnits(self.filepath, csv.field_size_limit())
        first: list[str] | None = units.first_record()
        if first is None:
            declined: str | None = units.declined
            if declined is not None:
                yield from decline_to(_LABEL, declined, lambda: self._read_per_unit(options))
            return
        layout, first_is_data = self._first_row_layout(first)
        target = ensure_single_target(layout, self._requested_target_locale)
        self._update_layout(layout, target)
        try:
            units.start(
                layout.source_column, layout.id_column, layout.status_column, layout.comment_column,
                list(layout.target_columns.items()), list(layout.extra_columns.items()), target, _LABEL,
                first_is_data, options.runtime_placeholders, options.inline_placeholders,
                syntax_names(options.placeholder_syntaxes),
            )
        except (TypeError, ValueError):
            # Syntaxes the engine refuses: the per-unit road refuses them
            # where it meets the first unit, as it always has.
            yield from decline_to(_LABEL, REFUSED_OPTIONS, lambda: self._read_per_unit(options))
            return
        finish = rendering(options)
        yield from read_native_first(_LABEL, units, lambda: self._read_per_unit(options), finish)

    def _read_per_unit(self, options: Projection) -> Iterator[ExtractItem]:
        """The units on the per-unit road: the csv module's records, made
        into units and projected in Python."""
        return super().extract(
            include_tags=options.include_tags,
            tag_syntax=options.tag_syntax,
            unsupported_tags=options.unsupported_tags,
            runtime_placeholders=options.runtime_placeholders,
            inline_placeholders=options.inline_placeholders,
            placeholder_syntaxes=options.placeholder_syntaxes,
        )

    def _rows(self) -> Generator[list[str], None, None]:
        """The file's records, read as the pass asks for them. A record the
        CSV reader cannot read (a field over its size limit, say) is refused
        as malformed input, `ValueError` naming the line it ends at."""
        with open_input(self.filepath, "r", encoding="utf-8-sig", newline="") as stream:
            reader = csv.reader(bounded_lines(stream, self.filepath))
            try:
                yield from reader
            except csv.Error as error:
                raise unreadable_record(reader.line_num, error, self.filepath) from error
            except UnicodeDecodeError:
                raise decode_refusal(self.filepath, "utf-8-sig", "CSV input", "UTF-8") from None
