"""The CSV reader: one unit per record of a comma-separated file.

The first record decides the column layout (`varno.tabular`); every data
record then becomes one unit under it. Each pass opens the file anew and
streams it, holding only the current record and, until it is handed on, the
first one.
"""

from __future__ import annotations

import csv
from collections.abc import Generator
from typing import TypeAlias

from varno.data.structure import Data
from varno.parsers.tabular_extraction import TabularExtractor
from varno.tabular import TabularImportOptions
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
