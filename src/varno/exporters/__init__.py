"""The format exporters of the package, one module per output format, and
three namespaces over them: `write` (one writer per format), `async_` (the
same writers as coroutines) and `from_json` (the package's JSON document to
TMX or XLIFF).

Loading this package loads no exporter: the namespace members check their
arguments and import their exporter at the first call, and the exporter
functions named in `__all__` are fetched from their modules on first access.
An exporter module that is not installed raises ModuleNotFoundError naming
it; every error of an exporter reaches the caller unchanged.
"""

from __future__ import annotations

from typing import Any

from varno import _api
from varno.type_checks import expect_bool, expect_dict
from varno.data.structure import BaseStructure, StreamingStructure

Structure = BaseStructure | StreamingStructure

__all__ = [
    "async_",
    "export_csv",
    "export_csv_async",
    "export_docx",
    "export_docx_async",
    "export_html",
    "export_html_async",
    "export_idml",
    "export_idml_async",
    "export_json_i18n",
    "export_json_i18n_async",
    "export_varno",
    "export_varno_async",
    "export_po",
    "export_po_async",
    "export_pptx",
    "export_pptx_async",
    "export_tmx",
    "export_tmx_async",
    "export_tmx_from_json",
    "export_xliff",
    "export_xliff_async",
    "export_xliff_from_json",
    "export_xliff_from_json_async",
    "export_xliff_targets",
    "export_xliff_targets_async",
    "export_xlsx",
    "export_xlsx_async",
    "from_json",
    "regen_csv",
    "regen_csv_async",
    "regen_docx",
    "regen_docx_async",
    "regen_html",
    "regen_html_async",
    "regen_idml",
    "regen_idml_async",
    "regen_json_i18n",
    "regen_json_i18n_async",
    "regen_po",
    "regen_po_async",
    "regen_pptx",
    "regen_pptx_async",
    "regen_tmx",
    "regen_tmx_async",
    "regen_xliff",
    "regen_xliff_async",
    "regen_xlsx",
    "regen_xlsx_async",
    "write",
]



# Where each lazily served name lives.
_HOMES: dict[str, str] = {
    "DocumentSource": "varno.office.models",
    "OfficeExportResult": "varno.office.models",
    "OfficeExportOptions": "varno.office.options",
}


# The writers of the formats that have a folder of their own.
_FOLDER_WRITERS: dict[str, str] = {"po": "varno.po.writer", "tmx": "varno.tmx.writer", "xliff": "varno.xliff.writer"}


def _home(name: str) -> str | None:
    home = _HOMES.get(name)
    if home is not None:
        return home
    if name.startswith("regen_") and name in __all__:
        return "varno.exporters.regen"
    if name.startswith("export_") and name in __all__:
        stem = name[len("export_"):]
        for suffix in ("_from_json_async", "_from_json", "_targets_async", "_targets", "_async"):
            if stem.endswith(suffix):
                stem = stem[: -len(suffix)]
                break
        return _FOLDER_WRITERS.get(stem, "varno.exporters." + stem)
    return None


def __getattr__(name: str) -> Any:
    home = _home(name)
    if home is None:
        raise AttributeError(f"module 'varno.exporters' has no attribute {name!r}")
    return _api.back_end_function(home, name)


def _check_targets(documents: object, group_by_resource: object, resolve_placeholders: object) -> None:
    expect_dict(documents)
    expect_bool(group_by_resource)
    expect_bool(resolve_placeholders)


class write:
    """One writer per output format; each checks its arguments like the
    entry point of `varno.parse.write` of the same name and forwards to its
    exporter."""

    @staticmethod
    def csv(*args: Any, **kwargs: Any) -> None:
        import varno.parse.write as writes

        writes.csv(*args, **kwargs)

    @staticmethod
    def html(*args: Any, **kwargs: Any) -> None:
        import varno.parse.write as writes

        writes.html(*args, **kwargs)

    @staticmethod
    def idml(*args: Any, **kwargs: Any) -> None:
        import varno.parse.write as writes

        writes.idml(*args, **kwargs)

    @staticmethod
    def docx(*args: Any, **kwargs: Any) -> Any:
        import varno.parse.write as writes

        return writes.docx(*args, **kwargs)

    @staticmethod
    def json(*args: Any, **kwargs: Any) -> None:
        import varno.parse.write as writes

        writes.json_i18n(*args, **kwargs)

    @staticmethod
    def json_i18n(*args: Any, **kwargs: Any) -> None:
        import varno.parse.write as writes

        writes.json_i18n(*args, **kwargs)

    @staticmethod
    def varno(*args: Any, **kwargs: Any) -> None:
        import varno.parse.write as writes

        writes.varno(*args, **kwargs)

    @staticmethod
    def po(*args: Any, **kwargs: Any) -> None:
        import varno.parse.write as writes

        writes.po(*args, **kwargs)

    @staticmethod
    def pptx(*args: Any, **kwargs: Any) -> Any:
        import varno.parse.write as writes

        return writes.pptx(*args, **kwargs)

    @staticmethod
    def tmx(*args: Any, **kwargs: Any) -> None:
        import varno.parse.write as writes

        writes.tmx(*args, **kwargs)

    @staticmethod
    def xliff(*args: Any, **kwargs: Any) -> None:
        import varno.parse.write as writes

        writes.xliff(*args, **kwargs)

    @staticmethod
    def xliff_targets(
        documents: Any, filepath: Any, *, group_by_resource: Any = False, resolve_placeholders: Any = True
    ) -> None:
        _check_targets(documents, group_by_resource, resolve_placeholders)
        from varno.xliff.writer import export_xliff_targets

        export_xliff_targets(documents, filepath, group_by_resource=group_by_resource, resolve_placeholders=resolve_placeholders)

    @staticmethod
    def xlsx(*args: Any, **kwargs: Any) -> None:
        import varno.parse.write as writes

        writes.xlsx(*args, **kwargs)


class async_:
    """The writers of `write` as coroutines awaiting the asynchronous
    exporters; arguments are checked at the call."""

    @staticmethod
    def csv(*args: Any, **kwargs: Any) -> Any:
        import varno.parse.write.async_ as async_writes

        return async_writes.csv(*args, **kwargs)

    @staticmethod
    def html(*args: Any, **kwargs: Any) -> Any:
        import varno.parse.write.async_ as async_writes

        return async_writes.html(*args, **kwargs)

    @staticmethod
    def idml(*args: Any, **kwargs: Any) -> Any:
        import varno.parse.write.async_ as async_writes

        return async_writes.idml(*args, **kwargs)

    @staticmethod
    def docx(*args: Any, **kwargs: Any) -> Any:
        import varno.parse.write.async_ as async_writes

        return async_writes.docx(*args, **kwargs)

    @staticmethod
    def json(*args: Any, **kwargs: Any) -> Any:
        import varno.parse.write.async_ as async_writes

        return async_writes.json_i18n(*args, **kwargs)

    @staticmethod
    def json_i18n(*args: Any, **kwargs: Any) -> Any:
        import varno.parse.write.async_ as async_writes

        return async_writes.json_i18n(*args, **kwargs)

    @staticmethod
    def varno(*args: Any, **kwargs: Any) -> Any:
        import varno.parse.write.async_ as async_writes

        return async_writes.varno(*args, **kwargs)

    @staticmethod
    def po(*args: Any, **kwargs: Any) -> Any:
        import varno.parse.write.async_ as async_writes

        return async_writes.po(*args, **kwargs)

    @staticmethod
    def pptx(*args: Any, **kwargs: Any) -> Any:
        import varno.parse.write.async_ as async_writes

        return async_writes.pptx(*args, **kwargs)

    @staticmethod
    def tmx(*args: Any, **kwargs: Any) -> Any:
        import varno.parse.write.async_ as async_writes

        return async_writes.tmx(*args, **kwargs)

    @staticmethod
    def xliff(*args: Any, **kwargs: Any) -> Any:
        import varno.parse.write.async_ as async_writes

        return async_writes.xliff(*args, **kwargs)

    @staticmethod
    def xliff_targets(
        documents: Any, filepath: Any, *, group_by_resource: Any = False, resolve_placeholders: Any = True
    ) -> Any:
        _check_targets(documents, group_by_resource, resolve_placeholders)
        return _await_targets(documents, filepath, group_by_resource, resolve_placeholders)

    @staticmethod
    def xlsx(*args: Any, **kwargs: Any) -> Any:
        import varno.parse.write.async_ as async_writes

        return async_writes.xlsx(*args, **kwargs)


async def _await_targets(documents: Any, filepath: Any, group_by_resource: Any, resolve_placeholders: Any) -> None:
    from varno.xliff.writer import export_xliff_targets_async

    await export_xliff_targets_async(documents, filepath, group_by_resource=group_by_resource, resolve_placeholders=resolve_placeholders)


class from_json:
    """Converters from the package's JSON document to TMX and XLIFF."""

    @staticmethod
    def tmx(source_json: Any, target_tmx: Any, *, resolve_placeholders: Any = True) -> None:
        expect_bool(resolve_placeholders)
        from varno.tmx.writer import export_tmx_from_json

        export_tmx_from_json(source_json, target_tmx, resolve_placeholders=resolve_placeholders)

    @staticmethod
    def xliff(source_json: Any, target_xliff: Any, *, resolve_placeholders: Any = True) -> None:
        expect_bool(resolve_placeholders)
        from varno.xliff.writer import export_xliff_from_json

        export_xliff_from_json(source_json, target_xliff, resolve_placeholders=resolve_placeholders)

    @staticmethod
    def xliff_async(source_json: Any, target_xliff: Any, *, resolve_placeholders: Any = True) -> Any:
        expect_bool(resolve_placeholders)
        return _await_xliff_from_json(source_json, target_xliff, resolve_placeholders)


async def _await_xliff_from_json(source_json: Any, target_xliff: Any, resolve_placeholders: Any) -> None:
    from varno.xliff.writer import export_xliff_from_json_async

    await export_xliff_from_json_async(source_json, target_xliff, resolve_placeholders=resolve_placeholders)
