"""TMX files converted to TMX, XLIFF or CSV, with conversion statistics.

TMX and XLIFF output is first offered to the native converter, which reads
and writes in one pass; when it declines, and always for CSV, the file is
streamed and written by the format's exporter. The units written are counted
in the output itself, so the statistics never report what did not reach the
file.
"""

from __future__ import annotations

import csv
import os
from collections.abc import Callable
from time import perf_counter
from typing import Any

from varno.data.read_options import ReadOptions
from varno.data.structure import ConversionStats
from varno.importers.assembly import CountingItems, CountingItems as _CountingItems
from varno.importers.checks import check_input_path, check_optional_text, check_path
from varno.importers.tmx import stream_tmx_checked
from varno.native_bridge.write.lanes import convert_native_path
from varno.native_bridge.read.records import close_native_reader, open_native_reader, read_projected_batch
from varno.io.input_files import open_input
from varno.tmx.reader.models import TmxParseMode

Exporter = Callable[[Any, str], None]

_OUTPUT_COUNT_BATCH = 4096


# The exporters load at the first conversion that writes with them.


def _export_tmx(document: Any, path: str) -> None:
    from varno.tmx.writer import export_tmx

    export_tmx(document, path)


def _export_xliff(document: Any, path: str) -> None:
    from varno.xliff.writer import export_xliff

    export_xliff(document, path)


def _export_csv(document: Any, path: str) -> None:
    from varno.exporters.csv import export_csv

    export_csv(document, path)


def _count_interchange_units(path: str, output_format: str) -> int:
    # Only counted: a record's shape (with or without its codes) is not ours
    # to check here.
    reader = open_native_reader(path, output_format, None, None, "text")
    count = 0
    try:
        while batch := read_projected_batch(reader, _OUTPUT_COUNT_BATCH):
            count += len(batch)
    finally:
        close_native_reader(reader)
    return count


def _count_csv_units(path: str) -> int:
    # The exporter writes its header row by default.
    with open_input(path, "r", encoding="utf-8-sig", newline="") as stream:
        rows = sum(1 for _row in csv.reader(stream))
    return max(rows - 1, 0)


def _target_locales_of(path: str, source_language: str | None) -> tuple[str, ...]:
    """The target locales of a TMX file, in order of first use, from a pass
    of the native reader over its texts."""
    reader = open_native_reader(path, "tmx", source_language, None, "text")
    try:
        while read_projected_batch(reader, _OUTPUT_COUNT_BATCH):
            pass
        found: list[str] = list(reader.target_locales)
    finally:
        close_native_reader(reader)
    return tuple(found)


def _written_units(path: str, output_format: str | None) -> int:
    if output_format is None:
        return _count_csv_units(path)
    return _count_interchange_units(path, output_format)


def _checked_output_size(path: str) -> int:
    try:
        return os.stat(path).st_size
    except FileNotFoundError:
        raise RuntimeError(f"Conversion left no output file at {path!r}") from None


def _convert_tmx(
    source_path: str,
    target_path: str,
    output_format: str | None,
    exporter: Exporter,
    source_language: str | None,
    target_language: str | None,
    count_format: str | None,
) -> ConversionStats:
    started = perf_counter()
    if output_format is not None:
        count = convert_native_path(
            source_path,
            target_path,
            "tmx",
            output_format,
            source_language=source_language,
            target_language=target_language,
        )
        if count is not None:
            output_bytes = _checked_output_size(target_path)
            return ConversionStats(count, count, os.stat(source_path).st_size, output_bytes, perf_counter() - started)
    # The conversion's own arguments were checked at its door; the units are
    # read with the reader's defaults.
    document = stream_tmx_checked(source_path, source_language, target_language, None, TmxParseMode.FULL, ReadOptions())
    if output_format is None and target_language is None and not document.target_locales:
        # A table's columns are fixed by its header row, written before the
        # first unit: the locales a TMX header does not name are found first.
        locales = _target_locales_of(source_path, source_language)
        document.target_locales = locales
        if len(locales) == 1:
            document.target_locale = locales[0]
    counted = CountingItems(document.items)
    document.items = counted
    exporter(document, target_path)
    output_bytes = _checked_output_size(target_path)
    written = _written_units(target_path, count_format)
    return ConversionStats(
        counted.count, written, os.stat(source_path).st_size, output_bytes, perf_counter() - started
    )


def _check_conversion_arguments(
    source_path: object, target_path: object, source_language: object, target_language: object
) -> None:
    check_input_path(source_path)
    check_path(target_path)
    check_optional_text(source_language)
    check_optional_text(target_language)


def convert_tmx_to_tmx(
    source_path: str,
    target_path: str,
    *,
    source_language: str | None = None,
    target_language: str | None = None,
) -> ConversionStats:
    _check_conversion_arguments(source_path, target_path, source_language, target_language)
    return _convert_tmx(source_path, target_path, "tmx", _export_tmx, source_language, target_language, "tmx")


def convert_tmx_to_xliff(
    source_path: str,
    target_path: str,
    *,
    source_language: str | None = None,
    target_language: str | None = None,
) -> ConversionStats:
    _check_conversion_arguments(source_path, target_path, source_language, target_language)
    return _convert_tmx(source_path, target_path, "xliff", _export_xliff, source_language, target_language, "xliff")


def convert_tmx_to_csv(
    source_path: str,
    target_path: str,
    *,
    source_language: str | None = None,
    target_language: str | None = None,
) -> ConversionStats:
    _check_conversion_arguments(source_path, target_path, source_language, target_language)
    return _convert_tmx(source_path, target_path, None, _export_csv, source_language, target_language, None)
