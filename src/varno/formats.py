"""The format table: for each format the package reads, the checks of its
arguments at the public doors and the roads of its import front end; for
each format it writes, its writer and its regeneration.

Every door is a face over this table. `varno.parse`, `varno.stream` and the
asynchronous twins keep their typed signatures and hand their arguments to
`read`, which checks them in one order for every road (the format's own
arguments, then ``progress`` where the door has it, then the tabular
options, then the reader options, which become one `ReadOptions`) and calls
the front end's road for the format: the whole document, the unit stream or
the asynchronous unit stream. A path alone (`file`, `to_dict`, JSON Lines)
is read through `read_path`, which detects the format and reads the file with
the format's own defaults. The front end loads with the first read and the
writers with the first write of their format; the records hold the
functions themselves, so the road from a door to a reader or writer can be
followed in the source.
"""

from __future__ import annotations

import importlib
from collections.abc import Callable, Iterator
from contextvars import ContextVar
from functools import partial
from typing import TYPE_CHECKING, Any, Final

from varno._front_end import (
    BATCH_SIZE,
    OFFICE_OPTIONS,
    PARALLEL_OPTIONS,
    PATH,
    PO_MODE,
    PROGRESS,
    SOURCE_LOCALE,
    TABULAR,
    TARGET_LOCALE,
    TMX_LANGUAGES,
    TMX_MODE_PARAMETER,
    Parameter,
    TabularOptions,
    check_parameters,
    checked_reader_options,
    optional_text,
    text,
    unchecked,
)
from varno.data.read_options import ReadOptions
from varno.parsers.po.modes import PoImportMode
from varno.parsers.tmx.models import TmxParseMode
from varno.type_checks import argument_error, checked_bool, checked_str

if TYPE_CHECKING:
    from varno.format_detection import VarnoInputFormat


# The six reader options as a door was given them: checked by `read` in
# their turn, after the format's own arguments.
RawReaderOptions = tuple[Any, Any, Any, Any, Any, Any]

# A road of the front end: the whole document, the unit stream, or the
# asynchronous unit stream.
WHOLE: Final = 0
STREAM: Final = 1
ASYNC: Final = 2

# Stands for a ``progress`` the door does not have.
NO_PROGRESS: Final[object] = object()

# The road a door takes when it is called through its asynchronous twin.
_TWIN_ROAD: ContextVar[int | None] = ContextVar("varno_twin_road", default=None)

class Entry:
    """The door checks of one input format: its own parameters, named and in
    the order of its doors' signatures."""

    def __init__(self, *parameters: Parameter) -> None:
        self.parameters = parameters


_LOCALES: Final = (PATH, SOURCE_LOCALE, TARGET_LOCALE)
_TMX: Final = (PATH, *TMX_LANGUAGES, TMX_MODE_PARAMETER)

ENTRIES: Final[dict[str, Entry]] = {
    "file": Entry(PATH),
    "varno": Entry(PATH),
    "varno_json": Entry(PATH),
    "xliff": Entry(PATH),
    "tmx": Entry(*_TMX),
    "tmx_parallel": Entry(*_TMX, PARALLEL_OPTIONS),
    # The batch size stands between the domain and the mode.
    "tmx_batches": Entry(PATH, *TMX_LANGUAGES, BATCH_SIZE, TMX_MODE_PARAMETER),
    "csv": Entry(*_LOCALES),
    "csv_targets": Entry(PATH, SOURCE_LOCALE),
    "xlsx": Entry(*_LOCALES),
    "xlsx_targets": Entry(PATH, SOURCE_LOCALE),
    "html": Entry(*_LOCALES),
    "idml": Entry(*_LOCALES),
    "po": Entry(*_LOCALES, PO_MODE),
    "po_targets": Entry(text("source_filepath"), unchecked("target_filepaths"), SOURCE_LOCALE),
    "json_i18n": Entry(*_LOCALES, optional_text("target_filepath"), unchecked("target_filepaths")),
    # The path of an Office file is checked by its front end.
    "docx": Entry(unchecked("filepath"), SOURCE_LOCALE, TARGET_LOCALE, OFFICE_OPTIONS),
    "pptx": Entry(unchecked("filepath"), SOURCE_LOCALE, TARGET_LOCALE, OFFICE_OPTIONS),
}


class Reader:
    """The roads of one input format through the import front end, each with
    its arguments checked by the caller.

    Each takes the format's own arguments in the order of its doors, then
    ``progress`` (`whole` unless told otherwise, `stream` when told so), then the
    tabular layout (when ``tabular``), then the `ReadOptions`. ``defaults``
    are the format's own arguments after the path when a path alone is read;
    with ``locales`` the first two of them are the source and target locale.
    A plain class rather than a dataclass: building a dataclass costs every
    fresh process a share of its start-up time.
    """

    def __init__(
        self,
        whole: Callable[..., Any] | None,
        stream: Callable[..., Any] | None,
        stream_async: Callable[..., Any] | None,
        defaults: tuple[Any, ...] = (),
        tabular: bool = False,
        whole_progress: bool = True,
        stream_progress: bool = False,
        locales: bool = False,
    ) -> None:
        self.whole = whole
        self.stream = stream
        self.stream_async = stream_async
        self.defaults = defaults
        self.tabular = tabular
        self.whole_progress = whole_progress
        self.stream_progress = stream_progress
        self.locales = locales


# A file read by its path alone: the format detection names its reader.
_DETECTED: Final[dict[str, str]] = {
    "varno": "varno",
    "varno_json": "varno_json",
    "tmx": "tmx",
    "xliff": "xliff",
    "csv": "csv",
    "xlsx": "xlsx",
    "docx": "docx",
    "pptx": "pptx",
    "html": "html",
    "po": "po",
    "json_i18n": "json_i18n",
    "idml": "idml",
}


def _file_reader() -> Reader:
    from varno.importers import dispatch

    return Reader(
        dispatch.import_file_checked, dispatch.stream_file_checked, dispatch.import_file_async_checked,
        whole_progress=False,
    )


def _varno_reader(name: str) -> Reader:
    from varno.importers import native_formats

    if name == "varno":
        return Reader(
            native_formats.import_varno_checked, native_formats.stream_varno_checked,
            native_formats.import_varno_async_checked,
        )
    return Reader(
        native_formats.import_varno_json_checked, native_formats.stream_varno_json_checked,
        native_formats.import_varno_json_async_checked,
    )


def _xliff_reader(name: str) -> Reader:
    from varno.importers import xliff

    return Reader(xliff.import_xliff_checked, xliff.stream_xliff_checked, xliff.import_xliff_async_checked)


def _tmx_reader(name: str) -> Reader:
    from varno.importers import tmx

    if name == "tmx_parallel":
        return Reader(tmx.import_tmx_parallel_checked, tmx.stream_tmx_parallel_checked, None)
    if name == "tmx_batches":
        return Reader(None, None, tmx.import_tmx_batches_async_checked)
    return Reader(
        tmx.import_tmx_checked, tmx.stream_tmx_checked, tmx.import_tmx_async_checked,
        (None, None, None, TmxParseMode.FULL),
    )


def _sheet_reader(name: str) -> Reader:
    from varno.importers import sheets

    kind = name.removesuffix("_targets")
    if name.endswith("_targets"):
        return Reader(partial(sheets.import_sheet_targets_checked, kind), None, None, tabular=True)
    return Reader(
        partial(sheets.import_sheet_checked, kind), partial(sheets.stream_sheet_checked, kind),
        partial(sheets.import_sheet_async_checked, kind), ("", None), tabular=True, locales=True,
    )


def _markup_reader(name: str) -> Reader:
    from varno.importers import markup

    if name == "html":
        return Reader(markup.import_html_checked, markup.stream_html_checked, markup.import_html_async_checked, ("", None), locales=True)
    if name == "idml":
        return Reader(markup.import_idml_checked, markup.stream_idml_checked, markup.import_idml_async_checked, ("", None), locales=True)
    if name == "json_i18n":
        return Reader(
            markup.import_json_i18n_checked, markup.stream_json_i18n_checked, markup.import_json_i18n_async_checked,
            ("", None, None, None), locales=True,
        )
    # docx, pptx
    return Reader(
        partial(markup.import_office_checked, name), partial(markup.stream_office_checked, name),
        partial(markup.import_office_async_checked, name), ("", None, None), stream_progress=True,
        locales=True,
    )


def _po_reader(name: str) -> Reader:
    from varno.importers import po

    if name == "po_targets":
        return Reader(po.import_po_targets_checked, None, None)
    return Reader(
        po.import_po_checked, po.stream_po_checked, po.import_po_async_checked, ("", None, PoImportMode.AUTO),
        locales=True,
    )


# The builder of each input format's roads; a format's front-end module
# loads with its first read, and no other format's does.
_BUILDERS: Final[dict[str, Callable[[str], Reader]]] = {
    "varno": _varno_reader,
    "varno_json": _varno_reader,
    "xliff": _xliff_reader,
    "tmx": _tmx_reader,
    "tmx_parallel": _tmx_reader,
    "tmx_batches": _tmx_reader,
    "csv": _sheet_reader,
    "csv_targets": _sheet_reader,
    "xlsx": _sheet_reader,
    "xlsx_targets": _sheet_reader,
    "html": _markup_reader,
    "idml": _markup_reader,
    "json_i18n": _markup_reader,
    "docx": _markup_reader,
    "pptx": _markup_reader,
    "po": _po_reader,
    "po_targets": _po_reader,
}

_READERS: dict[str, Reader] = {}


def reader(name: str) -> Reader:
    """The roads of input format ``name`` (a key of `ENTRIES`; "file" detects
    the format), its front-end module loaded at the first call."""
    entry = _READERS.get(name)
    if entry is None:
        entry = _file_reader() if name == "file" else _BUILDERS[name](name)
        _READERS[name] = entry
    return entry


def _detected_name(detected: VarnoInputFormat) -> str | None:
    return _DETECTED.get(detected.value)


def _road_function(entry: Reader, road: int) -> Callable[..., Any]:
    function = entry.whole if road == WHOLE else entry.stream if road == STREAM else entry.stream_async
    assert function is not None, "no door takes a road its format does not have"
    return function


def call_road(
    entry: Reader,
    road: int,
    arguments: tuple[Any, ...],
    options: ReadOptions,
    progress: bool = False,
    layout: Any = None,
) -> Any:
    """Call the road ``road`` of ``entry`` with checked arguments."""
    function = _road_function(entry, road)
    extra: list[Any] = []
    if (road == WHOLE and entry.whole_progress) or (road == STREAM and entry.stream_progress):
        extra.append(progress)
    if entry.tabular:
        extra.append(layout)
    return function(*arguments, *extra, options)


def detected_reader(filepath: str) -> Reader:
    """The reader of a file's detected format; ValueError for a format the
    package detects but cannot read."""
    from varno.format_detection import detect_format

    name = _detected_name(detect_format(filepath))
    if name is None:
        raise ValueError(f"Unsupported input format: {filepath}")
    return reader(name)


def read_path(road: int, filepath: str, options: ReadOptions) -> Any:
    """Read a file by its path alone: its format detected, its own arguments
    left at their defaults (a whole read shows progress, a stream none)."""
    entry = detected_reader(filepath)
    layout = _default_layout() if entry.tabular else None
    return call_road(entry, road, (filepath, *entry.defaults), options, road == WHOLE, layout)


def iter_file_rows(
    filepath: Any,
    source_language: str,
    target_language: str,
    domain: str,
    fields: tuple[Any, ...],
    strings: Any,
    *,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    placeholder_syntaxes: Any = None,
) -> Iterator[Any]:
    """The flat rows of an input file, read as it streams; the file is opened
    at the first request for a row."""
    from varno.data.dict_projection import checked_fields, checked_mode

    options = ReadOptions(
        runtime_placeholders=checked_bool(runtime_placeholders),
        inline_placeholders=checked_bool(inline_placeholders),
        placeholder_syntaxes=placeholder_syntaxes,
    )
    return _file_rows(
        filepath, checked_str(source_language), checked_str(target_language), checked_str(domain),
        checked_fields(fields), checked_mode(strings), options,
    )


def _file_rows(
    filepath: Any,
    source_language: str,
    target_language: str,
    domain: str,
    fields: tuple[Any, ...],
    strings: Any,
    options: ReadOptions,
) -> Iterator[Any]:
    from varno.data.dict_projection import iter_structure_rows

    document = _stream_for_rows(filepath, source_language, target_language, domain, options)
    yield from iter_structure_rows(
        document, fields=fields, strings=strings, source_language=source_language,
        target_language=target_language, domain=domain,
    )


def _stream_for_rows(
    filepath: Any, source_language: str, target_language: str, domain: str, options: ReadOptions
) -> Any:
    """A file opened as a streaming document for its flat rows: a TMX file
    with the source language and domain asked for, a file of a format with
    locales with both languages, any other file as it is."""
    path = str(filepath)
    from varno.format_detection import VarnoInputFormat, detect_format

    detected = detect_format(filepath)
    name = _detected_name(detected)
    if name is None:
        raise ValueError("Unsupported input format for dictionary projection: " + str(detected.value))
    entry = reader(name)
    arguments: tuple[Any, ...] = (path, *entry.defaults)
    if detected is VarnoInputFormat.TMX:
        arguments = (path, source_language if source_language else None, None, domain if domain else None, TmxParseMode.FULL)
    elif entry.locales:
        arguments = (path, source_language, target_language if target_language else None, *entry.defaults[2:])
    layout = _default_layout() if entry.tabular else None
    return call_road(entry, STREAM, arguments, options, False, layout)


def detect_input_format(filepath: Any) -> VarnoInputFormat:
    """The detected format of a file (`varno.format_detection`)."""
    from varno.format_detection import detect_format

    return detect_format(filepath)


def units_for_json_lines(
    filepath: str, detected: VarnoInputFormat, source_language: str | None, target_language: str | None,
    tmx_mode: str, options: ReadOptions,
) -> Any:
    """The asynchronous unit stream that the JSON Lines writer encodes: a TMX
    file read with the languages asked for and only as much of each unit as
    the records show (`tmx_mode`, a TMX parse mode's value), any other file
    as its format reads it by its path."""
    from varno.format_detection import VarnoInputFormat
    from varno.parsers.tmx.extraction import TmxExtractor
    from varno.parsers.tmx.models import TmxParseMode as Mode

    if detected == VarnoInputFormat.TMX:
        extractor = TmxExtractor(
            filepath=filepath, source_language=source_language, target_language=target_language, mode=Mode(tmx_mode)
        )
        return extractor.extract_async(**options.keywords())
    # The name is looked up on the front end's package at each call, where the
    # package resolves it at first use (compiled code cannot import such a
    # name with a plain from-import).
    importers: Any = importlib.import_module("varno.importers")
    return importers.import_file_async(filepath, **options.keywords())


def _default_layout() -> Any:
    from varno.tabular import TabularImportOptions

    return TabularImportOptions()


def twin_road(default: int) -> int:
    """The road of a door: its own, or the asynchronous one when the door is
    called through its asynchronous twin."""
    road = _TWIN_ROAD.get()
    return default if road is None else road


def call_as_twin(
    entry: Callable[..., Any], arguments: tuple[Any, ...], keywords: dict[str, Any], *, progress: bool = False
) -> Any:
    """Call a door as its asynchronous twin: the same arguments (less
    ``progress`` when the door has one), the asynchronous road."""
    if progress and "progress" in keywords:
        raise TypeError(f"{entry.__name__}() got an unexpected keyword argument 'progress'")
    token = _TWIN_ROAD.set(ASYNC)
    try:
        return entry(*arguments, **keywords)
    finally:
        _TWIN_ROAD.reset(token)


def door_name(road: int, name: str) -> str:
    """The public name of the door of format ``name`` on ``road``, as its
    refusals name it: a door called as its asynchronous twin is the twin."""
    if _TWIN_ROAD.get() is not None:
        return "parse.async_." + name
    if road == WHOLE:
        return "parse." + name
    if road == STREAM:
        return "stream." + name
    return "stream.async_." + name


def read(
    road: int,
    name: str,
    arguments: tuple[Any, ...],
    reader_options: RawReaderOptions,
    progress: object = NO_PROGRESS,
    tabular: TabularOptions | None = None,
) -> Any:
    """Check the arguments of format ``name`` and read it on ``road`` (or on
    the asynchronous road when the door was called as its twin). Each
    refusal names the door and the parameter."""
    door = door_name(road, name)
    road = twin_road(road)
    check_parameters(door, ENTRIES[name].parameters, arguments)
    if progress is not NO_PROGRESS and road != ASYNC:
        check_parameters(door, (PROGRESS,), (progress,))
    if tabular is not None:
        check_parameters(door, TABULAR, tabular)
    options = checked_reader_options(door, *reader_options)
    layout = None
    if tabular is not None:
        from varno.importers.sheets import tabular_layout

        layout = tabular_layout(tabular)
    checked_progress = progress if isinstance(progress, bool) else False
    return call_road(reader(name), road, arguments, options, checked_progress, layout)


# --- writing and regeneration -------------------------------------------------


class Writer:
    """The writer of one output format (or its regeneration): the function
    and its coroutine twin, which runs it on a worker thread that can be
    cancelled. ``office`` writers return an `OfficeExportResult`, the others
    None."""

    def __init__(self, write: Callable[..., Any], write_async: Callable[..., Any], office: bool = False) -> None:
        self.write = write
        self.write_async = write_async
        self.office = office


def writer(name: str) -> Writer:
    """The writer of output format ``name``, loaded with the first export of
    that format: each brings the libraries of its format."""
    if name == "po":
        from varno.exporters.po import export_po, export_po_async

        return Writer(export_po, export_po_async)
    if name == "xliff":
        from varno.exporters.xliff import export_xliff, export_xliff_async

        return Writer(export_xliff, export_xliff_async)
    if name == "tmx":
        from varno.exporters.tmx import export_tmx, export_tmx_async

        return Writer(export_tmx, export_tmx_async)
    if name == "csv":
        from varno.exporters.csv import export_csv, export_csv_async

        return Writer(export_csv, export_csv_async)
    if name == "xlsx":
        from varno.exporters.xlsx import export_xlsx, export_xlsx_async

        return Writer(export_xlsx, export_xlsx_async)
    if name in ("json", "json_i18n"):
        from varno.exporters.json_i18n import export_json_i18n, export_json_i18n_async

        return Writer(export_json_i18n, export_json_i18n_async)
    if name == "varno":
        from varno.exporters.varno import export_varno, export_varno_async

        return Writer(export_varno, export_varno_async)
    if name == "html":
        from varno.exporters.html import export_html, export_html_async

        return Writer(export_html, export_html_async)
    if name == "idml":
        from varno.exporters.idml import export_idml, export_idml_async

        return Writer(export_idml, export_idml_async)
    if name == "docx":
        from varno.exporters.docx import export_docx, export_docx_async

        return Writer(export_docx, export_docx_async, office=True)
    if name == "pptx":
        from varno.exporters.pptx import export_pptx, export_pptx_async

        return Writer(export_pptx, export_pptx_async, office=True)
    raise ValueError("no writer for output format " + repr(name))


def regenerator(name: str) -> Writer:
    """The regeneration of format ``name``, loaded with the first
    regeneration."""
    from varno.exporters import regen

    if name == "csv":
        return Writer(regen.regen_csv, regen.regen_csv_async)
    if name == "xlsx":
        return Writer(regen.regen_xlsx, regen.regen_xlsx_async)
    if name == "xliff":
        return Writer(regen.regen_xliff, regen.regen_xliff_async)
    if name == "tmx":
        return Writer(regen.regen_tmx, regen.regen_tmx_async)
    if name == "po":
        return Writer(regen.regen_po, regen.regen_po_async)
    if name in ("json", "json_i18n"):
        return Writer(regen.regen_json_i18n, regen.regen_json_i18n_async)
    if name == "html":
        return Writer(regen.regen_html, regen.regen_html_async)
    if name == "idml":
        return Writer(regen.regen_idml, regen.regen_idml_async)
    if name == "docx":
        return Writer(regen.regen_docx, regen.regen_docx_async, office=True)
    if name == "pptx":
        return Writer(regen.regen_pptx, regen.regen_pptx_async, office=True)
    raise ValueError("no regeneration for format " + repr(name))


def write(name: str, arguments: tuple[Any, ...], options: dict[str, Any]) -> Any:
    """Export ``arguments`` (the document and the output path) as format
    ``name`` with the checked ``options``; called as its asynchronous twin,
    the coroutine that exports on a worker thread."""
    if twin_road(WHOLE) == ASYNC:
        return _awaited(writer, name, arguments, options)
    return writer(name).write(*arguments, **options)


def regenerate(name: str, arguments: tuple[Any, ...], options: dict[str, Any]) -> Any:
    """Regenerate as `write` exports: ``arguments`` are the document, the
    original file and the output path."""
    if twin_road(WHOLE) == ASYNC:
        return _awaited(regenerator, name, arguments, options)
    return regenerator(name).write(*arguments, **options)


async def _awaited(
    load: Callable[[str], Writer], name: str, arguments: tuple[Any, ...], options: dict[str, Any]
) -> Any:
    # The writer loads at the coroutine's first step.
    entry = load(name)
    result = await entry.write_async(*arguments, **options)
    if not entry.office:
        return None
    from varno.office.models import OfficeExportResult

    if not isinstance(result, OfficeExportResult):
        raise argument_error("varno.office.models.OfficeExportResult", result)
    return result
