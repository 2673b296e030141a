"""The format table: one `Format` record for each format under the name of
its doors, with its named arguments, its reader roads, whether a detected
file reads through it, its writer and its regeneration.

Every door is a face over this table. `varno.parse`, `varno.stream` and the
asynchronous twins keep their typed signatures and hand their arguments to
`read`, which checks them in one order for every road (the format's own
arguments, then ``progress`` where the door has it, then the tabular
options, then the reader options, which become one `ReadOptions`), each
refusal naming the door and the parameter, and calls the front end's road
for the format: the whole document, the unit stream or the asynchronous
unit stream. A path alone (`file`, `to_dict`, JSON Lines) is read through
`read_path`, which detects the format and reads the file with the format's
own defaults. The front end loads with the first read and the writers with
the first write of their format; the records hold the functions themselves,
so the road from a door to a reader or writer can be followed in the source.
"""

from __future__ import annotations

import importlib
from collections.abc import Callable, Iterator
from contextvars import ContextVar
from functools import partial
from typing import TYPE_CHECKING, Any, Final

from varno.core.collection import collection_paused
from varno.argument_checks import (
    BATCH_SIZE,
    OFFICE_OPTIONS,
    PARALLEL_OPTIONS,
    PATH,
    PO_MODE,
    PROGRESS,
    SOURCE_LOCALE,
    TABULAR,
    TARGET_LOCALE,
    TARGET_PATHS,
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
from varno.po.reader.modes import PoImportMode
from varno.tmx.reader.models import TmxParseMode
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


def _file_reader(name: str) -> Reader:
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


# Each writer loads with the first export of its format: each brings the
# libraries of its format. The door checked the document and the options:
# each writer's own bodies (`*_checked`) take them as they are, where the
# exporter's public functions check them again.


def _po_writer() -> Writer:
    from varno.po.writer import export_po_async_checked, export_po_checked

    return Writer(export_po_checked, export_po_async_checked)


def _xliff_writer() -> Writer:
    from varno.xliff.writer import export_xliff_async_checked, export_xliff_checked

    return Writer(export_xliff_checked, export_xliff_async_checked)


def _tmx_writer() -> Writer:
    from varno.tmx.writer import export_tmx_async_checked, export_tmx_checked

    return Writer(export_tmx_checked, export_tmx_async_checked)


def _csv_writer() -> Writer:
    from varno.exporters.csv import export_csv_async_checked, export_csv_checked

    return Writer(export_csv_checked, export_csv_async_checked)


def _xlsx_writer() -> Writer:
    from varno.exporters.xlsx import export_xlsx_async_checked, export_xlsx_checked

    return Writer(export_xlsx_checked, export_xlsx_async_checked)


def _json_i18n_writer() -> Writer:
    from varno.exporters.json_i18n import export_json_i18n_async_checked, export_json_i18n_checked

    return Writer(export_json_i18n_checked, export_json_i18n_async_checked)


def _varno_writer() -> Writer:
    from varno.exporters.varno import export_varno_async_checked, export_varno_checked

    return Writer(export_varno_checked, export_varno_async_checked)


def _html_writer() -> Writer:
    from varno.exporters.html import export_html_async_checked, export_html_checked

    return Writer(export_html_checked, export_html_async_checked)


def _idml_writer() -> Writer:
    from varno.exporters.idml import export_idml_async_checked, export_idml_checked

    return Writer(export_idml_checked, export_idml_async_checked)


def _docx_writer() -> Writer:
    from varno.exporters.docx import export_docx_async_checked, export_docx_checked

    return Writer(export_docx_checked, export_docx_async_checked, office=True)


def _pptx_writer() -> Writer:
    from varno.exporters.pptx import export_pptx_async_checked, export_pptx_checked

    return Writer(export_pptx_checked, export_pptx_async_checked, office=True)


def _regeneration(kind: str) -> Writer:
    """The regeneration of format ``kind`` (the suffix of its functions in
    `varno.exporters.regen`), loaded with the first regeneration."""
    from varno.exporters import regen

    return Writer(getattr(regen, "regen_" + kind), getattr(regen, "regen_" + kind + "_async"), kind in _OFFICE)


_OFFICE: Final = frozenset(["docx", "pptx"])


# --- the format table -----------------------------------------------------------


class Format:
    """One format under the name of its doors.

    ``parameters`` are its own arguments, named and in the order of its
    doors' signatures (the doors check them with these names); ``roads``
    builds its reader roads, loading its front-end module at the first read
    (None: no door reads it); ``detected`` says a file the format detection
    names so is read through it by its path alone; ``writer`` loads its
    writer and ``regenerated`` names its regeneration (None: not written, or
    not regenerated). A plain class: see `Reader`.
    """

    def __init__(
        self,
        parameters: tuple[Parameter, ...],
        roads: Callable[[str], Reader] | None = None,
        detected: bool = False,
        writer: Callable[[], Writer] | None = None,
        regenerated: str | None = None,
    ) -> None:
        self.parameters = parameters
        self.roads = roads
        self.detected = detected
        self.writer = writer
        self.regenerated = regenerated


_LOCALES: Final = (PATH, SOURCE_LOCALE, TARGET_LOCALE)
_TMX: Final = (PATH, *TMX_LANGUAGES, TMX_MODE_PARAMETER)
# The path of an Office file is checked by its front end.
_OFFICE_FILE: Final = (unchecked("filepath"), SOURCE_LOCALE, TARGET_LOCALE, OFFICE_OPTIONS)

FORMATS: Final[dict[str, Format]] = {
    "file": Format((PATH,), _file_reader),
    "varno": Format((PATH,), _varno_reader, True, _varno_writer),
    "varno_json": Format((PATH,), _varno_reader, True),
    "xliff": Format((PATH,), _xliff_reader, True, _xliff_writer, "xliff"),
    "tmx": Format(_TMX, _tmx_reader, True, _tmx_writer, "tmx"),
    "tmx_parallel": Format((*_TMX, PARALLEL_OPTIONS), _tmx_reader),
    # The batch size stands between the domain and the mode.
    "tmx_batches": Format((PATH, *TMX_LANGUAGES, BATCH_SIZE, TMX_MODE_PARAMETER), _tmx_reader),
    "csv": Format(_LOCALES, _sheet_reader, True, _csv_writer, "csv"),
    "csv_targets": Format((PATH, SOURCE_LOCALE), _sheet_reader),
    "xlsx": Format(_LOCALES, _sheet_reader, True, _xlsx_writer, "xlsx"),
    "xlsx_targets": Format((PATH, SOURCE_LOCALE), _sheet_reader),
    "html": Format(_LOCALES, _markup_reader, True, _html_writer, "html"),
    "idml": Format(_LOCALES, _markup_reader, True, _idml_writer, "idml"),
    "po": Format((*_LOCALES, PO_MODE), _po_reader, True, _po_writer, "po"),
    "po_targets": Format((text("source_filepath"), TARGET_PATHS, SOURCE_LOCALE), _po_reader),
    "json_i18n": Format(
        (*_LOCALES, optional_text("target_filepath"), unchecked("target_filepaths", None)), _markup_reader, True,
        _json_i18n_writer, "json_i18n",
    ),
    # Plain JSON is written and regenerated as JSON i18n is; it is read as such.
    "json": Format((), None, False, _json_i18n_writer, "json_i18n"),
    "docx": Format(_OFFICE_FILE, _markup_reader, True, _docx_writer, "docx"),
    "pptx": Format(_OFFICE_FILE, _markup_reader, True, _pptx_writer, "pptx"),
}

_READERS: dict[str, Reader] = {}


def reader(name: str) -> Reader:
    """The roads of input format ``name`` (a key of `FORMATS`; "file" detects
    the format), its front-end module loaded at the first call."""
    entry = _READERS.get(name)
    if entry is None:
        # Loading a front end builds hundreds of classes and tables and no
        # cycle worth collecting: the collector would walk them all for nothing.
        with collection_paused():
            roads = FORMATS[name].roads
            assert roads is not None, "no door reads a format without roads"
            entry = roads(name)
        _READERS[name] = entry
    return entry


def _detected_name(detected: VarnoInputFormat) -> str | None:
    """The format a file detected as ``detected`` is read as by its path."""
    entry = FORMATS.get(detected.value)
    return detected.value if entry is not None and entry.detected else None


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
    file on its stream road through the asynchronous bridge, read with the
    languages asked for and only as much of each unit as the records show
    (`tmx_mode`, a TMX parse mode's value), any other file as its format
    reads it by its path."""
    from varno.format_detection import VarnoInputFormat

    if detected == VarnoInputFormat.TMX:
        from varno.importers import tmx

        return tmx.import_tmx_async_checked(filepath, source_language, target_language, None, TmxParseMode(tmx_mode), options)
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
    door: str | None = None,
) -> Any:
    """Check the arguments of format ``name`` and read it on ``road`` (or on
    the asynchronous road when the door was called as its twin). Each
    refusal names the door and the parameter: ``door`` when given (a face
    of the front end, which has no twin), else the reading door's name."""
    if door is None:
        door = door_name(road, name)
        road = twin_road(road)
    check_parameters(door, FORMATS[name].parameters, arguments)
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


# --- writing through the table ---------------------------------------------------


def writer(name: str) -> Writer:
    """The writer of output format ``name``, loaded with the first export of
    that format."""
    entry = FORMATS.get(name)
    if entry is None or entry.writer is None:
        raise ValueError("no writer for output format " + repr(name))
    # The first export loads its writer's modules: no cycle worth collecting.
    with collection_paused():
        return entry.writer()


def regenerator(name: str) -> Writer:
    """The regeneration of format ``name``, loaded with the first
    regeneration."""
    entry = FORMATS.get(name)
    if entry is None or entry.regenerated is None:
        raise ValueError("no regeneration for format " + repr(name))
    return _regeneration(entry.regenerated)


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
