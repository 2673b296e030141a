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
from collections.abc import Generator, Iterator
from typing import Any, TypeAlias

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
from varno.io.decode_faults import decode_refusal
from varno.io.input_files import open_input

__all__ = ["CsvExtractor", "ExtractItem", "TargetExtractRow", "unreadable_record"]

ExtractItem: TypeAlias = tuple[str, Data]
TargetExtractRow: TypeAlias = dict[str, ExtractItem]

_LABEL = "csv"


def unreadable_record(line: int, error: csv.Error) -> ValueError:
    """The refusal of a record the CSV reader cannot read (a field over its
    size limit, say), naming the line the record ends at; regeneration
    refuses such an original with the same words."""
    return ValueError(f"CSV record ending at line {line} cannot be read: {error}")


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
        return self._read(html_projection(
            include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes
        ))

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
            reader = csv.reader(stream)
            try:
                yield from reader
            except csv.Error as error:
                raise unreadable_record(reader.line_num, error) from error
            except UnicodeDecodeError:
                raise decode_refusal(self.filepath, "utf-8-sig", "CSV input", "UTF-8") from None
