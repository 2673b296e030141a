"""The public entry points of the import front end (`varno.importers.import_po`
and the like): faces over the format table (`varno.row_doors`), as the reading
doors are, each refusal naming the entry point
("importers.import_po: source_locale must be str, got int").

This module loads only when a public name of the front end is asked for:
the reading doors call the roads directly.
"""

from __future__ import annotations

from typing import Final

from varno.row_doors import (
    CSV_NAMES, Face, JSON_I18N_OWN, LOCALES, OFFICE_OWN, PATH, PER_TARGET_CSV_NAMES, PER_TARGET_XLSX_NAMES, PO_OWN,
    PO_TARGETS_OWN, SHEET_TARGETS_OWN, TABULAR_NAMES, TMX_BATCHES_OWN, TMX_OWN,
)
from varno.argument_checks import PARALLEL_OPTIONS, Parameter
from varno.formats import ASYNC, STREAM, WHOLE
from varno.po.reader.modes import PoImportMode


_WHOLE: Final = "BaseStructure"
_STREAM: Final = "StreamingStructure"
_BRIDGE: Final = "AsyncExtractionBridge[Any]"
_TARGETS: Final = "dict[str, BaseStructure]"
# The front end's parallel reads have always shown their options untyped.
_TMX_PARALLEL: Final = (*TMX_OWN, Parameter("options", PARALLEL_OPTIONS.accepts, PARALLEL_OPTIONS.expected, None))

_READ: Final = "Read the whole file into a document."
_STREAMED: Final = "Read the file as a stream of units, each read when asked for."
_ASYNC: Final = "Read the file as an asynchronous stream of units, read on a worker thread."

FACES: Final[dict[str, Face]] = {
    "import_file": Face(
        "importers.", "import_file", "file", WHOLE, (PATH,),
        positional=1, returns=_WHOLE, summary="Read a file of any detected format.",
    ),
    "stream_file": Face(
        "importers.", "stream_file", "file", STREAM, (PATH,),
        positional=1, returns=_STREAM, summary=_STREAMED,
    ),
    "import_file_async": Face(
        "importers.", "import_file_async", "file", ASYNC, (PATH,),
        positional=1, returns="Any", summary=_ASYNC,
    ),
    "import_varno": Face(
        "importers.", "import_varno", "varno", WHOLE, (PATH,),
        positional=1, returns=_WHOLE, progress=True, summary=_READ,
    ),
    "stream_varno": Face(
        "importers.", "stream_varno", "varno", STREAM, (PATH,),
        positional=1, returns=_STREAM, summary=_STREAMED,
    ),
    "import_varno_async": Face(
        "importers.", "import_varno_async", "varno", ASYNC, (PATH,),
        positional=1, returns=_BRIDGE, summary=_ASYNC,
    ),
    "import_varno_json": Face(
        "importers.", "import_varno_json", "varno_json", WHOLE, (PATH,),
        positional=1, returns=_WHOLE, progress=True, summary=_READ,
    ),
    "stream_varno_json": Face(
        "importers.", "stream_varno_json", "varno_json", STREAM, (PATH,),
        positional=1, returns=_STREAM, summary=_STREAMED,
    ),
    "import_varno_json_async": Face(
        "importers.", "import_varno_json_async", "varno_json", ASYNC, (PATH,),
        positional=1, returns=_BRIDGE, summary=_ASYNC
    ),
    "import_xliff": Face(
        "importers.", "import_xliff", "xliff", WHOLE, (PATH,),
        positional=1, returns=_WHOLE, progress=True, summary=_READ,
    ),
    "stream_xliff": Face(
        "importers.", "stream_xliff", "xliff", STREAM, (PATH,),
        positional=1, returns=_STREAM, summary=_STREAMED,
    ),
    "import_xliff_async": Face(
        "importers.", "import_xliff_async", "xliff", ASYNC, (PATH,),
        positional=1, returns=_BRIDGE, summary=_ASYNC,
    ),
    "import_po": Face(
        "importers.", "import_po", "po", WHOLE, PO_OWN,
        positional=3, returns=_WHOLE, progress=True, summary=_READ,
    ),
    "stream_po": Face(
        "importers.", "stream_po", "po", STREAM, PO_OWN,
        positional=3, returns=_STREAM, summary=_STREAMED,
    ),
    "import_po_async": Face(
        "importers.", "import_po_async", "po", ASYNC, PO_OWN,
        positional=3, returns=_BRIDGE, summary=_ASYNC,
    ),
    "import_po_targets": Face(
        "importers.", "import_po_targets", "po_targets", WHOLE, PO_TARGETS_OWN,
        positional=3, returns=_WHOLE, progress=True,
        summary="Join a source catalog and one translated catalog per target locale into one document.",
    ),
    "import_tmx": Face(
        "importers.", "import_tmx", "tmx", WHOLE, TMX_OWN,
        positional=5, returns=_WHOLE, progress=True, summary=_READ,
    ),
    "stream_tmx": Face(
        "importers.", "stream_tmx", "tmx", STREAM, TMX_OWN,
        positional=5, returns=_STREAM, summary=_STREAMED,
    ),
    "import_tmx_async": Face(
        "importers.", "import_tmx_async", "tmx", ASYNC, TMX_OWN,
        positional=5, returns=_BRIDGE, summary=_ASYNC,
    ),
    "import_tmx_parallel": Face(
        "importers.", "import_tmx_parallel", "tmx_parallel", WHOLE, _TMX_PARALLEL,
        positional=6, returns=_WHOLE, progress=True,
        summary="Read the whole file, each batch of units projected on native workers.",
    ),
    "stream_tmx_parallel": Face(
        "importers.", "stream_tmx_parallel", "tmx_parallel", STREAM, _TMX_PARALLEL, positional=6, returns=_STREAM,
        summary="Read the file as a stream of units, each batch projected on native workers.",
    ),
    "import_tmx_batches_async": Face(
        "importers.", "import_tmx_batches_async", "tmx_batches", ASYNC, TMX_BATCHES_OWN, positional=4,
        returns="AsyncExtractionBridge[TmxBatch]",
        summary="Read the file as an asynchronous stream of batches of units, read on a worker thread.",
    ),
    "import_html": Face(
        "importers.", "import_html", "html", WHOLE, (PATH, *LOCALES),
        positional=3, returns=_WHOLE, progress=True, summary=_READ,
    ),
    "stream_html": Face(
        "importers.", "stream_html", "html", STREAM, (PATH, *LOCALES),
        positional=3, returns=_STREAM, summary=_STREAMED,
    ),
    "import_html_async": Face(
        "importers.", "import_html_async", "html", ASYNC, (PATH, *LOCALES),
        positional=3, returns=_BRIDGE, summary=_ASYNC,
    ),
    "import_idml": Face(
        "importers.", "import_idml", "idml", WHOLE, (PATH, *LOCALES),
        positional=3, returns=_WHOLE, progress=True, summary=_READ,
    ),
    "stream_idml": Face(
        "importers.", "stream_idml", "idml", STREAM, (PATH, *LOCALES),
        positional=3, returns=_STREAM, summary=_STREAMED,
    ),
    "import_idml_async": Face(
        "importers.", "import_idml_async", "idml", ASYNC, (PATH, *LOCALES),
        positional=3, returns=_BRIDGE, summary=_ASYNC,
    ),
    "import_json_i18n": Face(
        "importers.", "import_json_i18n", "json_i18n", WHOLE, JSON_I18N_OWN,
        positional=5, returns=_WHOLE, progress=True, summary=_READ,
    ),
    "stream_json_i18n": Face(
        "importers.", "stream_json_i18n", "json_i18n", STREAM, JSON_I18N_OWN,
        positional=5, returns=_STREAM, summary=_STREAMED,
    ),
    "import_json_i18n_async": Face(
        "importers.", "import_json_i18n_async", "json_i18n", ASYNC, JSON_I18N_OWN,
        positional=5, returns=_BRIDGE, summary=_ASYNC
    ),
    "import_docx": Face(
        "importers.", "import_docx", "docx", WHOLE, OFFICE_OWN,
        positional=3, returns=_WHOLE, progress=True, summary=_READ,
    ),
    "import_pptx": Face(
        "importers.", "import_pptx", "pptx", WHOLE, OFFICE_OWN,
        positional=3, returns=_WHOLE, progress=True, summary=_READ,
    ),
    # An Office stream reports its progress only when told to.
    "stream_docx": Face(
        "importers.", "stream_docx", "docx", STREAM, OFFICE_OWN,
        positional=3, returns=_STREAM, progress=False, summary=_STREAMED,
    ),
    "stream_pptx": Face(
        "importers.", "stream_pptx", "pptx", STREAM, OFFICE_OWN,
        positional=3, returns=_STREAM, progress=False, summary=_STREAMED,
    ),
    "import_docx_async": Face(
        "importers.", "import_docx_async", "docx", ASYNC, OFFICE_OWN,
        positional=3, returns="Any", summary=_ASYNC,
    ),
    "import_pptx_async": Face(
        "importers.", "import_pptx_async", "pptx", ASYNC, OFFICE_OWN,
        positional=3, returns="Any", summary=_ASYNC,
    ),
    "import_csv": Face(
        "importers.", "import_csv", "csv", WHOLE, (PATH, *LOCALES),
        positional=3, returns=_WHOLE, progress=True, tabular=CSV_NAMES, summary=_READ,
    ),
    "stream_csv": Face(
        "importers.", "stream_csv", "csv", STREAM, (PATH, *LOCALES),
        positional=3, returns=_STREAM, tabular=CSV_NAMES, summary=_STREAMED,
    ),
    "import_csv_async": Face(
        "importers.", "import_csv_async", "csv", ASYNC, (PATH, *LOCALES),
        positional=3, returns=_BRIDGE, tabular=CSV_NAMES, summary=_ASYNC
    ),
    "import_xlsx": Face(
        "importers.", "import_xlsx", "xlsx", WHOLE, (PATH, *LOCALES),
        positional=3, returns=_WHOLE, progress=True, tabular=TABULAR_NAMES, summary=_READ,
    ),
    "stream_xlsx": Face(
        "importers.", "stream_xlsx", "xlsx", STREAM, (PATH, *LOCALES),
        positional=3, returns=_STREAM, tabular=TABULAR_NAMES, summary=_STREAMED
    ),
    "import_xlsx_async": Face(
        "importers.", "import_xlsx_async", "xlsx", ASYNC, (PATH, *LOCALES),
        positional=3, returns=_BRIDGE, tabular=TABULAR_NAMES, summary=_ASYNC
    ),
    "import_csv_targets": Face(
        "importers.", "import_csv_targets", "csv_targets", WHOLE, SHEET_TARGETS_OWN,
        positional=2, returns=_TARGETS, progress=True, tabular=PER_TARGET_CSV_NAMES,
        summary="Read a sheet into one document per target column.",
    ),
    "import_xlsx_targets": Face(
        "importers.", "import_xlsx_targets", "xlsx_targets", WHOLE, SHEET_TARGETS_OWN,
        positional=2, returns=_TARGETS, progress=True, tabular=PER_TARGET_XLSX_NAMES,
        summary="Read a sheet into one document per target column.",
    ),
}


def __getattr__(name: str) -> Face:
    # The package namespace asks for an entry point by its name.
    face = FACES.get(name)
    if face is None:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    return face
