"""Regeneration: a translated copy of an existing file, one function per
format, each forwarding to the regeneration of that format, and a coroutine
twin (`<format>_async`) of each.

Arguments are checked at the call, before anything is imported or written,
each refusal naming the door and the parameter;
the regeneration module is imported at the first call (for the twins, at the
coroutine's first step), and everything it raises reaches the caller
unchanged.
"""

from __future__ import annotations

from typing import Any, Final, overload

from varno.argument_checks import SOURCE_LOCALE, check_parameters
from varno.core import upward
from varno.data.structure import BaseStructure, StreamingStructure
from varno.data.whole_documents import checked_document
from varno.formats import regenerate
from varno.parse.write.checks import (
    DOCUMENT,
    INDENT,
    OFFICE_OPTIONS,
    REGEN_TABULAR,
    RESOLVE,
    TARGET_LOCALE,
    plain_export_options,
    regen_door,
)
from varno.parse.write._twins import AsyncTwin

Structure = BaseStructure | StreamingStructure

__all__ = [
    "csv", "csv_async", "docx", "docx_async", "html", "html_async", "idml", "idml_async",
    "json", "json_async", "json_i18n", "json_i18n_async", "po", "po_async", "pptx", "pptx_async",
    "tmx", "tmx_async", "xliff", "xliff_async", "xlsx", "xlsx_async",
]

_Call = tuple[str, tuple[Any, ...], dict[str, Any]]
_LOCALISED: Final = (DOCUMENT, TARGET_LOCALE, RESOLVE)
_OFFICE: Final = (DOCUMENT, TARGET_LOCALE, OFFICE_OPTIONS, RESOLVE)


def _tabular(
    name: str,
    paths: tuple[Any, Any, Any],
    target_locale: Any,
    source_locale: Any,
    layout: tuple[Any, Any, Any, Any, Any, Any, Any, Any, Any, Any, Any, Any],
    resolve_placeholders: Any,
    sheet: bool,
) -> _Call:
    (header_mode, include_header_as_data, source_column, target_column, target_columns, id_column,
     status_column, comment_column, sheet_name, sheet_index, preserve_extra_columns,
     strict_language_headers) = layout
    door = regen_door(name)
    check_parameters(door, (DOCUMENT, TARGET_LOCALE, SOURCE_LOCALE), (paths[0], target_locale, source_locale))
    check_parameters(door, REGEN_TABULAR, layout)
    check_parameters(door, (RESOLVE,), (resolve_placeholders,))
    options: dict[str, Any] = {
        "target_locale": target_locale, "source_locale": source_locale, "header_mode": header_mode,
        "include_header_as_data": include_header_as_data, "source_column": source_column,
        "target_column": target_column, "target_columns": target_columns, "id_column": id_column,
        "status_column": status_column, "comment_column": comment_column,
    }
    if sheet:
        options["sheet_name"] = sheet_name
        options["sheet_index"] = sheet_index
    options["preserve_extra_columns"] = preserve_extra_columns
    options["strict_language_headers"] = strict_language_headers
    options["resolve_placeholders"] = resolve_placeholders
    return name, paths, options


def _localised(name: str, paths: tuple[Any, Any, Any], target_locale: Any, resolve_placeholders: Any) -> _Call:
    check_parameters(regen_door(name), _LOCALISED, (paths[0], target_locale, resolve_placeholders))
    return name, paths, {"target_locale": target_locale, "resolve_placeholders": resolve_placeholders}


def _json(
    door: str, paths: tuple[Any, Any, Any], target_locale: Any, indent: Any, resolve_placeholders: Any
) -> _Call:
    check_parameters(door, (DOCUMENT, TARGET_LOCALE, INDENT, RESOLVE), (paths[0], target_locale, indent, resolve_placeholders))
    options: dict[str, Any] = {
        "target_locale": target_locale, "indent": indent, "resolve_placeholders": resolve_placeholders,
    }
    return "json_i18n", paths, options


def _plain(name: str, paths: tuple[Any, Any, Any], resolve_placeholders: Any) -> _Call:
    return name, paths, plain_export_options(regen_door(name), paths[0], resolve_placeholders)


def _office(name: str, paths: tuple[Any, Any, Any], target_locale: Any, options: Any, resolve_placeholders: Any) -> _Call:
    check_parameters(regen_door(name), _OFFICE, (paths[0], target_locale, options, resolve_placeholders))
    arguments: dict[str, Any] = {
        "target_locale": target_locale, "options": options, "resolve_placeholders": resolve_placeholders,
    }
    return name, paths, arguments


def _run(call: _Call) -> Any:
    name, paths, options = call
    return regenerate(name, paths, options)


def csv(
    document: Any,
    original_filepath: Any,
    output_path: Any,
    *,
    target_locale: Any = None,
    source_locale: Any = "",
    header_mode: Any = "auto",
    include_header_as_data: Any = False,
    source_column: Any = "auto",
    target_column: Any = "auto",
    target_columns: Any = None,
    id_column: Any = "auto",
    status_column: Any = "auto",
    comment_column: Any = "auto",
    preserve_extra_columns: Any = True,
    strict_language_headers: Any = True,
    resolve_placeholders: Any = True,
) -> Any:
    layout = (header_mode, include_header_as_data, source_column, target_column, target_columns, id_column,
              status_column, comment_column, "", 0, preserve_extra_columns, strict_language_headers)
    paths = (document, original_filepath, output_path)
    return _run(_tabular("csv", paths, target_locale, source_locale, layout, resolve_placeholders, False))


def xlsx(
    document: Any,
    original_filepath: Any,
    output_path: Any,
    *,
    target_locale: Any = None,
    source_locale: Any = "",
    header_mode: Any = "auto",
    include_header_as_data: Any = False,
    source_column: Any = "auto",
    target_column: Any = "auto",
    target_columns: Any = None,
    id_column: Any = "auto",
    status_column: Any = "auto",
    comment_column: Any = "auto",
    sheet_name: Any = "",
    sheet_index: Any = 0,
    preserve_extra_columns: Any = True,
    strict_language_headers: Any = True,
    resolve_placeholders: Any = True,
) -> Any:
    layout = (header_mode, include_header_as_data, source_column, target_column, target_columns, id_column,
              status_column, comment_column, sheet_name, sheet_index, preserve_extra_columns, strict_language_headers)
    paths = (document, original_filepath, output_path)
    return _run(_tabular("xlsx", paths, target_locale, source_locale, layout, resolve_placeholders, True))


def xliff(
    document: Any, original_filepath: Any, output_path: Any, *, target_locale: Any = None,
    resolve_placeholders: Any = True,
) -> Any:
    return _run(_localised("xliff", (document, original_filepath, output_path), target_locale, resolve_placeholders))


def tmx(
    document: Any, original_filepath: Any, output_path: Any, *, target_locale: Any = None,
    resolve_placeholders: Any = True,
) -> Any:
    return _run(_localised("tmx", (document, original_filepath, output_path), target_locale, resolve_placeholders))


def po(
    document: Any, original_filepath: Any, output_path: Any, *, target_locale: Any = None,
    resolve_placeholders: Any = True,
) -> Any:
    return _run(_localised("po", (document, original_filepath, output_path), target_locale, resolve_placeholders))


def json_i18n(
    document: Any, original_filepath: Any, output_path: Any, *, target_locale: Any = None, indent: Any = 2,
    resolve_placeholders: Any = True,
) -> Any:
    paths = (document, original_filepath, output_path)
    return _run(_json(regen_door("json_i18n"), paths, target_locale, indent, resolve_placeholders))


def json(
    document: Any, original_filepath: Any, output_path: Any, *, target_locale: Any = None, indent: Any = 2,
    resolve_placeholders: Any = True,
) -> Any:
    paths = (document, original_filepath, output_path)
    return _run(_json(regen_door("json"), paths, target_locale, indent, resolve_placeholders))


def html(document: Any, original_filepath: Any, output_path: Any, *, resolve_placeholders: Any = True) -> Any:
    return _run(_plain("html", (document, original_filepath, output_path), resolve_placeholders))


def idml(document: Any, original_filepath: Any, output_path: Any, *, resolve_placeholders: Any = True) -> Any:
    return _run(_plain("idml", (document, original_filepath, output_path), resolve_placeholders))


def docx(
    document: Any, original_filepath: Any, output_path: Any, *, target_locale: Any = None, options: Any = None,
    resolve_placeholders: Any = True,
) -> Any:
    paths = (document, original_filepath, output_path)
    return _run(_office("docx", paths, target_locale, options, resolve_placeholders))


def pptx(
    document: Any, original_filepath: Any, output_path: Any, *, target_locale: Any = None, options: Any = None,
    resolve_placeholders: Any = True,
) -> Any:
    paths = (document, original_filepath, output_path)
    return _run(_office("pptx", paths, target_locale, options, resolve_placeholders))


# Each twin is the regeneration of the same name without "_async", called on
# the asynchronous road of the format table: the same arguments and checks at
# the call, the regeneration on a worker thread when the coroutine runs.
csv_async = AsyncTwin(__name__, "csv_async", __name__, "csv")
xlsx_async = AsyncTwin(__name__, "xlsx_async", __name__, "xlsx")
xliff_async = AsyncTwin(__name__, "xliff_async", __name__, "xliff")
tmx_async = AsyncTwin(__name__, "tmx_async", __name__, "tmx")
po_async = AsyncTwin(__name__, "po_async", __name__, "po")
json_i18n_async = AsyncTwin(__name__, "json_i18n_async", __name__, "json_i18n")
json_async = AsyncTwin(__name__, "json_async", __name__, "json")
html_async = AsyncTwin(__name__, "html_async", __name__, "html")
idml_async = AsyncTwin(__name__, "idml_async", __name__, "idml")
docx_async = AsyncTwin(__name__, "docx_async", __name__, "docx")
pptx_async = AsyncTwin(__name__, "pptx_async", __name__, "pptx")


# A document's `regen`: one method per format, each handing its document and
# every argument, as given, to the regeneration door of the same name above.
# Bound onto the records here, so that the records name no writer.


class RegenProxy:
    """One regeneration method per format over a document:
    `varno.parse.write.regen` with the document first."""

    @overload  # type: ignore[misc]
    def __init__(self, document: BaseStructure | StreamingStructure) -> None: ...

    def __init__(self, document: object) -> None:
        self._document = checked_document(document)

    def csv(
        self, original_filepath: Any, output_path: Any, *, target_locale: Any = None, source_locale: Any = "",
        header_mode: Any = "auto", include_header_as_data: Any = False, source_column: Any = "auto",
        target_column: Any = "auto", target_columns: Any = None, id_column: Any = "auto",
        status_column: Any = "auto", comment_column: Any = "auto", preserve_extra_columns: Any = True,
        strict_language_headers: Any = True, resolve_placeholders: Any = True,
    ) -> Any:
        return csv(
            self._document, original_filepath, output_path, target_locale=target_locale,
            source_locale=source_locale, header_mode=header_mode, include_header_as_data=include_header_as_data,
            source_column=source_column, target_column=target_column, target_columns=target_columns,
            id_column=id_column, status_column=status_column, comment_column=comment_column,
            preserve_extra_columns=preserve_extra_columns, strict_language_headers=strict_language_headers,
            resolve_placeholders=resolve_placeholders,
        )

    def xlsx(
        self, original_filepath: Any, output_path: Any, *, target_locale: Any = None, source_locale: Any = "",
        header_mode: Any = "auto", include_header_as_data: Any = False, source_column: Any = "auto",
        target_column: Any = "auto", target_columns: Any = None, id_column: Any = "auto",
        status_column: Any = "auto", comment_column: Any = "auto", sheet_name: Any = "", sheet_index: Any = 0,
        preserve_extra_columns: Any = True, strict_language_headers: Any = True, resolve_placeholders: Any = True,
    ) -> Any:
        return xlsx(
            self._document, original_filepath, output_path, target_locale=target_locale,
            source_locale=source_locale, header_mode=header_mode, include_header_as_data=include_header_as_data,
            source_column=source_column, target_column=target_column, target_columns=target_columns,
            id_column=id_column, status_column=status_column, comment_column=comment_column,
            sheet_name=sheet_name, sheet_index=sheet_index, preserve_extra_columns=preserve_extra_columns,
            strict_language_headers=strict_language_headers, resolve_placeholders=resolve_placeholders,
        )

    def xliff(
        self, original_filepath: Any, output_path: Any, *, target_locale: Any = None, resolve_placeholders: Any = True
    ) -> Any:
        return xliff(
            self._document, original_filepath, output_path, target_locale=target_locale,
            resolve_placeholders=resolve_placeholders,
        )

    def tmx(
        self, original_filepath: Any, output_path: Any, *, target_locale: Any = None, resolve_placeholders: Any = True
    ) -> Any:
        return tmx(
            self._document, original_filepath, output_path, target_locale=target_locale,
            resolve_placeholders=resolve_placeholders,
        )

    def po(
        self, original_filepath: Any, output_path: Any, *, target_locale: Any = None, resolve_placeholders: Any = True
    ) -> Any:
        return po(
            self._document, original_filepath, output_path, target_locale=target_locale,
            resolve_placeholders=resolve_placeholders,
        )

    def json(
        self, original_filepath: Any, output_path: Any, *, target_locale: Any = None, indent: Any = 2,
        resolve_placeholders: Any = True,
    ) -> Any:
        return json(
            self._document, original_filepath, output_path, target_locale=target_locale, indent=indent,
            resolve_placeholders=resolve_placeholders,
        )

    def json_i18n(
        self, original_filepath: Any, output_path: Any, *, target_locale: Any = None, indent: Any = 2,
        resolve_placeholders: Any = True,
    ) -> Any:
        return json_i18n(
            self._document, original_filepath, output_path, target_locale=target_locale, indent=indent,
            resolve_placeholders=resolve_placeholders,
        )

    def html(self, original_filepath: Any, output_path: Any, *, resolve_placeholders: Any = True) -> Any:
        return html(self._document, original_filepath, output_path, resolve_placeholders=resolve_placeholders)

    def idml(self, original_filepath: Any, output_path: Any, *, resolve_placeholders: Any = True) -> Any:
        return idml(self._document, original_filepath, output_path, resolve_placeholders=resolve_placeholders)

    def docx(
        self, original_filepath: Any, output_path: Any, *, target_locale: Any = None, options: Any = None,
        resolve_placeholders: Any = True,
    ) -> Any:
        return docx(
            self._document, original_filepath, output_path, target_locale=target_locale, options=options,
            resolve_placeholders=resolve_placeholders,
        )

    def pptx(
        self, original_filepath: Any, output_path: Any, *, target_locale: Any = None, options: Any = None,
        resolve_placeholders: Any = True,
    ) -> Any:
        return pptx(
            self._document, original_filepath, output_path, target_locale=target_locale, options=options,
            resolve_placeholders=resolve_placeholders,
        )


upward.bind("regen", RegenProxy)
