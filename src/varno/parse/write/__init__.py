"""Writing a document: one function per output format, each handing the
document, the output path and the format's options to that format's writer
in the format table (`varno.formats`).

Arguments are checked before anything is imported or written (TypeError
"parse.write.po: document must be <expected>, got <type>"); the writer is imported at the
first call, and everything it raises reaches the caller unchanged. The
submodules `async_` and `regen` hold the asynchronous twins and regeneration.
"""

from __future__ import annotations

from importlib import import_module
from typing import TYPE_CHECKING, Any, overload

from varno.core import upward
from varno.data.structure import BaseStructure, StreamingStructure
from varno.data.whole_documents import checked_document
from varno import formats
from varno.parse.write.checks import (
    flag_export_options,
    office_export_options,
    plain_export_options,
    source_export_options,
    tabular_export_options,
    write_door,
)

if TYPE_CHECKING:
    from varno.parse.write import async_, regen

Structure = BaseStructure | StreamingStructure

# The submodules load at their first use: a fresh process that writes one
# file loads neither the asynchronous twins nor regeneration. A document's
# `regen` finds its proxy through the upward loader of the package root.
_SUBMODULES = frozenset({"async_", "regen"})


def __getattr__(name: str) -> Any:
    if name not in _SUBMODULES:
        raise AttributeError(f"module 'varno.parse.write' has no attribute {name!r}")
    return import_module("varno.parse.write." + name)


def __dir__() -> list[str]:
    return sorted(set(globals()) | _SUBMODULES)


__all__ = [
    "async_",
    "csv",
    "docx",
    "html",
    "idml",
    "json",
    "json_i18n",
    "varno",
    "po",
    "pptx",
    "regen",
    "tmx",
    "xliff",
    "xlsx",
]


def csv(
    document: Any,
    filepath: Any,
    *,
    header_style: Any = "generic",
    write_header: Any = True,
    source_column_name: Any = "",
    target_column_name: Any = "",
    include_id: Any = True,
    include_status: Any = True,
    include_comment: Any = True,
    include_target: Any = True,
    column_order: Any = (),
    resolve_placeholders: Any = True,
) -> Any:
    options = (header_style, write_header, source_column_name, target_column_name, include_id, include_status,
               include_comment, include_target, column_order, resolve_placeholders)
    return formats.write("csv", (document, filepath), tabular_export_options(write_door("csv"), document, options))


def xlsx(
    document: Any,
    filepath: Any,
    *,
    header_style: Any = "generic",
    write_header: Any = True,
    source_column_name: Any = "",
    target_column_name: Any = "",
    include_id: Any = True,
    include_status: Any = True,
    include_comment: Any = True,
    include_target: Any = True,
    column_order: Any = (),
    resolve_placeholders: Any = True,
) -> Any:
    options = (header_style, write_header, source_column_name, target_column_name, include_id, include_status,
               include_comment, include_target, column_order, resolve_placeholders)
    return formats.write("xlsx", (document, filepath), tabular_export_options(write_door("xlsx"), document, options))


def tmx(document: Any, filepath: Any, *, resolve_placeholders: Any = True) -> Any:
    return formats.write("tmx", (document, filepath), plain_export_options(write_door("tmx"), document, resolve_placeholders))


def xliff(document: Any, filepath: Any, *, group_by_resource: Any = False, resolve_placeholders: Any = True) -> Any:
    return formats.write(
        "xliff", (document, filepath),
        flag_export_options(write_door("xliff"), document, "group_by_resource", group_by_resource, resolve_placeholders),
    )


def html(document: Any, filepath: Any, source_html: Any = None, *, resolve_placeholders: Any = True) -> Any:
    return formats.write(
        "html", (document, filepath),
        source_export_options(write_door("html"), document, "source_html", source_html, resolve_placeholders),
    )


def po(document: Any, filepath: Any, *, resolve_placeholders: Any = True) -> Any:
    return formats.write("po", (document, filepath), plain_export_options(write_door("po"), document, resolve_placeholders))


def json(document: Any, filepath: Any, nested: Any = True, *, resolve_placeholders: Any = True) -> Any:
    return formats.write(
        "json", (document, filepath),
        flag_export_options(write_door("json"), document, "nested", nested, resolve_placeholders),
    )


def json_i18n(document: Any, filepath: Any, nested: Any = True, *, resolve_placeholders: Any = True) -> Any:
    return formats.write(
        "json_i18n", (document, filepath),
        flag_export_options(write_door("json_i18n"), document, "nested", nested, resolve_placeholders),
    )


def varno(document: Any, filepath: Any, *, resolve_placeholders: Any = True) -> Any:
    return formats.write("varno", (document, filepath), plain_export_options(write_door("varno"), document, resolve_placeholders))


def idml(document: Any, filepath: Any, source_idml: Any, *, resolve_placeholders: Any = True) -> Any:
    return formats.write(
        "idml", (document, filepath),
        source_export_options(write_door("idml"), document, "source_idml", source_idml, resolve_placeholders),
    )


def docx(
    document: Any,
    filepath: Any,
    source_docx: Any = None,
    *,
    target_locale: Any = None,
    options: Any = None,
    resolve_placeholders: Any = True,
) -> Any:
    return formats.write(
        "docx", (document, filepath),
        office_export_options(write_door("docx"), document, "source_docx", source_docx, target_locale, options, resolve_placeholders),
    )


def pptx(
    document: Any,
    filepath: Any,
    source_pptx: Any = None,
    *,
    target_locale: Any = None,
    options: Any = None,
    resolve_placeholders: Any = True,
) -> Any:
    return formats.write(
        "pptx", (document, filepath),
        office_export_options(write_door("pptx"), document, "source_pptx", source_pptx, target_locale, options, resolve_placeholders),
    )

# A document's `export`: one method per output format, each handing its
# document and every argument, as given, to the door of the same name above,
# whose checks and road are the only ones. Bound onto the records here, so
# that the records name no writer.


class ExportProxy:
    """One export method per output format over a document: `varno.parse.write`
    with the document first."""

    @overload  # type: ignore[misc]
    def __init__(self, document: BaseStructure | StreamingStructure) -> None: ...

    def __init__(self, document: object) -> None:
        self._document = checked_document(document)

    def csv(
        self, filepath: Any, *, header_style: Any = "generic", write_header: Any = True,
        source_column_name: Any = "", target_column_name: Any = "", include_id: Any = True,
        include_status: Any = True, include_comment: Any = True, include_target: Any = True,
        column_order: Any = (), resolve_placeholders: Any = True,
    ) -> Any:
        return csv(
            self._document, filepath, header_style=header_style, write_header=write_header,
            source_column_name=source_column_name, target_column_name=target_column_name, include_id=include_id,
            include_status=include_status, include_comment=include_comment, include_target=include_target,
            column_order=column_order, resolve_placeholders=resolve_placeholders,
        )

    def docx(
        self, filepath: Any, source_docx: Any = None, *, target_locale: Any = None, options: Any = None,
        resolve_placeholders: Any = True,
    ) -> Any:
        return docx(
            self._document, filepath, source_docx, target_locale=target_locale, options=options,
            resolve_placeholders=resolve_placeholders,
        )

    def html(self, filepath: Any, source_html: Any = None, *, resolve_placeholders: Any = True) -> Any:
        return html(self._document, filepath, source_html, resolve_placeholders=resolve_placeholders)

    def idml(self, filepath: Any, source_idml: Any, *, resolve_placeholders: Any = True) -> Any:
        return idml(self._document, filepath, source_idml, resolve_placeholders=resolve_placeholders)

    def json(self, filepath: Any, nested: Any = True, *, resolve_placeholders: Any = True) -> Any:
        return json(self._document, filepath, nested, resolve_placeholders=resolve_placeholders)

    def json_i18n(self, filepath: Any, nested: Any = True, *, resolve_placeholders: Any = True) -> Any:
        return json_i18n(self._document, filepath, nested, resolve_placeholders=resolve_placeholders)

    def varno(self, filepath: Any, *, resolve_placeholders: Any = True) -> Any:
        return varno(self._document, filepath, resolve_placeholders=resolve_placeholders)

    def po(self, filepath: Any, *, resolve_placeholders: Any = True) -> Any:
        return po(self._document, filepath, resolve_placeholders=resolve_placeholders)

    def pptx(
        self, filepath: Any, source_pptx: Any = None, *, target_locale: Any = None, options: Any = None,
        resolve_placeholders: Any = True,
    ) -> Any:
        return pptx(
            self._document, filepath, source_pptx, target_locale=target_locale, options=options,
            resolve_placeholders=resolve_placeholders,
        )

    def tmx(self, filepath: Any, *, resolve_placeholders: Any = True) -> Any:
        return tmx(self._document, filepath, resolve_placeholders=resolve_placeholders)

    def xliff(self, filepath: Any, *, group_by_resource: Any = False, resolve_placeholders: Any = True) -> Any:
        return xliff(
            self._document, filepath, group_by_resource=group_by_resource, resolve_placeholders=resolve_placeholders
        )

    def xlsx(
        self, filepath: Any, *, header_style: Any = "generic", write_header: Any = True,
        source_column_name: Any = "", target_column_name: Any = "", include_id: Any = True,
        include_status: Any = True, include_comment: Any = True, include_target: Any = True,
        column_order: Any = (), resolve_placeholders: Any = True,
    ) -> Any:
        return xlsx(
            self._document, filepath, header_style=header_style, write_header=write_header,
            source_column_name=source_column_name, target_column_name=target_column_name, include_id=include_id,
            include_status=include_status, include_comment=include_comment, include_target=include_target,
            column_order=column_order, resolve_placeholders=resolve_placeholders,
        )


upward.bind("export", ExportProxy)
