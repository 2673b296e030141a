"""The document facade's output: a document written in the format its
output path's suffix names, or as the package's own JSON document."""

from __future__ import annotations

import json
from dataclasses import asdict, fields
from pathlib import Path
from typing import Any

from varno.type_checks import argument_error, expect_bool
from varno.data.structure import BaseStructure
from varno.export_projection import prepare_export_data
from varno.facade_lookup import checked_unit
from varno.io.atomic import atomic_output_path
from varno.io.text_faults import raise_encode_fault

# Output suffix to the name of the write entry point; ".json" and the formats
# that need a source file are handled apart.
_PLAIN_WRITERS: dict[str, str] = {
    ".varno": "varno",
    ".tmx": "tmx",
    ".xlf": "xliff",
    ".xliff": "xliff",
    ".csv": "csv",
    ".xlsx": "xlsx",
    ".po": "po",
    ".pot": "po",
}

_SOURCED_WRITERS: dict[str, tuple[str, str]] = {
    ".html": ("html", "source_html"),
    ".htm": ("html", "source_html"),
    ".idml": ("idml", "source_idml"),
    ".docx": ("docx", "source_docx"),
    ".pptx": ("pptx", "source_pptx"),
}

_IDML_SOURCE_MISSING = (
    "Original IDML file path not found in document extensions. Cannot export IDML without source IDML."
)

def _extension(extensions: dict[str, Any], key: str) -> str | None:
    value = extensions.get(key)
    if value is not None and not isinstance(value, str):
        raise argument_error("str or None", value)
    return value


def _source_file(extensions: dict[str, Any], own_key: str) -> str | None:
    shared = _extension(extensions, "source_file")
    if shared:
        return shared
    return _extension(extensions, own_key)


def _indented(text: str, blanks: str) -> str:
    return text.replace("\n", "\n" + blanks)


def write_document(document: BaseStructure, filepath: Any, resolve_placeholders: bool) -> None:
    """Write `document` to `filepath` in the format its suffix names."""
    import varno.parse.write as writers

    path = Path(filepath)
    path.parent.mkdir(parents=True, exist_ok=True)
    suffix = path.suffix.lower()
    plain = _PLAIN_WRITERS.get(suffix)
    if plain is not None:
        getattr(writers, plain)(document, path, resolve_placeholders=resolve_placeholders)
        return
    sourced = _SOURCED_WRITERS.get(suffix)
    if sourced is not None:
        name, own_key = sourced
        source = _source_file(document.extensions, own_key)
        if name == "idml" and not source:
            raise ValueError(_IDML_SOURCE_MISSING)
        getattr(writers, name)(document, path, source, resolve_placeholders=resolve_placeholders)
        return
    if suffix == ".json":
        if _extension(document.extensions, "input_format") == "json_i18n":
            writers.json_i18n(document, path, resolve_placeholders=resolve_placeholders)
        else:
            write_document_json(document, path, resolve_placeholders=resolve_placeholders)
        return
    if suffix:
        # An unknown suffix names no format this package writes; writing
        # the own JSON document under it would hide the mistake.
        raise ValueError(f"Unsupported output suffix {suffix!r} for {str(path)!r}")
    write_document_json(document, path, resolve_placeholders=resolve_placeholders)


def write_document_json(document: BaseStructure, path: Any, *, resolve_placeholders: Any) -> None:
    """Write `document` as the package's own JSON document."""
    expect_bool(resolve_placeholders)
    encoder = json.JSONEncoder(ensure_ascii=False, indent=2, default=str)
    metadata = {item.name: getattr(document, item.name) for item in fields(document) if item.name != "data"}
    with atomic_output_path(Path(path), "w", encoding="utf-8", newline="\n") as stream:
        stream.write("{\n")
        first = True
        for name, value in metadata.items():
            if not first:
                stream.write(",\n")
            first = False
            stream.write("  " + json.dumps(name, ensure_ascii=False) + ": ")
            stream.write(_indented("".join(encoder.iterencode(value)), "  "))
        stream.write(",\n  " + json.dumps("data", ensure_ascii=False) + ": {")
        units = document.data
        size = len(units)
        separator = ""
        for unit_id, unit in units.items():
            checked_id, checked = checked_unit(unit_id, unit)
            prepared = prepare_export_data(checked, resolve_placeholders=resolve_placeholders)
            record = _indented("".join(encoder.iterencode(asdict(prepared))), "    ")
            try:
                stream.write(separator + "\n    " + json.dumps(checked_id, ensure_ascii=False) + ": ")
                stream.write(record)
            except UnicodeEncodeError as error:
                raise_encode_fault("JSON text", checked_id, error)
            separator = ","
            if len(units) != size:
                raise RuntimeError("dictionary changed size during iteration")
        stream.write("\n  }\n}\n")
