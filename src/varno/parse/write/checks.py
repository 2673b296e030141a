"""Argument checks shared by the write and regeneration entry points.

`document` must be exactly a `BaseStructure` or a `StreamingStructure`;
Office options exactly an `OfficeExportOptions`, whose module loads only when
options are given. Each refusal names the door and the parameter,
"parse.write.po: resolve_placeholders must be bool, got int", with the
checks the reading doors use. The writers themselves are the format
table's (`varno.formats`).
"""

from __future__ import annotations

from typing import Any, Final

from varno.argument_checks import TABULAR, Parameter, check_parameters, flag, optional_text, text
from varno.data.structure import BaseStructure, StreamingStructure
from varno.formats import ASYNC, twin_road

_DOCUMENT = "union[varno.data.structure.BaseStructure, varno.data.structure.StreamingStructure]"
_OFFICE_OPTIONS = "varno.office.options.OfficeExportOptions or None"


def _document(value: object) -> bool:
    kind = type(value)
    return kind is BaseStructure or kind is StreamingStructure


def _office_options(value: object) -> bool:
    if value is None:
        return True
    from varno.office.options import OfficeExportOptions

    return type(value) is OfficeExportOptions


def _tuple(value: object) -> bool:
    return isinstance(value, tuple)


def _int(value: object) -> bool:
    return isinstance(value, int)


def _unchecked(value: object) -> bool:
    # Checked by the writer, which knows what the value may be.
    return True


DOCUMENT: Final = Parameter("document", _document, _DOCUMENT)
RESOLVE: Final = flag("resolve_placeholders")
TARGET_LOCALE: Final = optional_text("target_locale")
OFFICE_OPTIONS: Final = Parameter("options", _office_options, _OFFICE_OPTIONS)
INDENT: Final = Parameter("indent", _int, "int")

# The options of a CSV or XLSX export, in the order of the doors.
_TABULAR_EXPORT: Final = (
    text("header_style"),
    flag("write_header"),
    text("source_column_name"),
    text("target_column_name"),
    flag("include_id"),
    flag("include_status"),
    flag("include_comment"),
    flag("include_target"),
    Parameter("column_order", _tuple, "tuple"),
    RESOLVE,
)

# The layout of a regenerated sheet, in the order of the reading doors'
# tabular options; the target columns are the writer's to check.
REGEN_TABULAR: Final = (*TABULAR[:4], Parameter("target_columns", _unchecked, ""), *TABULAR[5:])


def write_door(name: str) -> str:
    """The public name of the write door of format ``name``, as its
    refusals name it: a door called as its asynchronous twin is the twin."""
    if twin_road(0) == ASYNC:
        return "parse.write.async_." + name
    return "parse.write." + name


def regen_door(name: str) -> str:
    """The public name of the regeneration door of format ``name``."""
    if twin_road(0) == ASYNC:
        return "parse.write.regen." + name + "_async"
    return "parse.write.regen." + name


def expect_document(door: str, document: object) -> None:
    check_parameters(door, (DOCUMENT,), (document,))


# header_style, write_header, source_column_name, target_column_name,
# include_id, include_status, include_comment, include_target, column_order,
# resolve_placeholders
TabularExportOptions = tuple[Any, Any, Any, Any, Any, Any, Any, Any, Any, Any]


def tabular_export_options(door: str, document: object, options: TabularExportOptions) -> dict[str, Any]:
    """Check a document and the options of a CSV or XLSX export; the options
    by name."""
    expect_document(door, document)
    check_parameters(door, _TABULAR_EXPORT, options)
    return {parameter.name: value for parameter, value in zip(_TABULAR_EXPORT, options)}


def plain_export_options(door: str, document: object, resolve_placeholders: object) -> dict[str, Any]:
    """Check a document and the one option every export takes."""
    check_parameters(door, (DOCUMENT, RESOLVE), (document, resolve_placeholders))
    return {"resolve_placeholders": resolve_placeholders}


def flag_export_options(
    door: str, document: object, name: str, value: object, resolve_placeholders: object
) -> dict[str, Any]:
    """Check a document, one flag of its format (``name``) and the
    placeholder option."""
    check_parameters(door, (DOCUMENT, flag(name), RESOLVE), (document, value, resolve_placeholders))
    return {name: value, "resolve_placeholders": resolve_placeholders}


def source_export_options(
    door: str, document: object, name: str, source: object, resolve_placeholders: object
) -> dict[str, Any]:
    """Check a document and the placeholder option of an export that reads an
    original file (``name``), which its exporter checks itself."""
    check_parameters(door, (DOCUMENT, RESOLVE), (document, resolve_placeholders))
    return {name: source, "resolve_placeholders": resolve_placeholders}


def office_export_options(
    door: str, document: object, source_name: str, source: object, target_locale: object, options: object,
    resolve_placeholders: object,
) -> dict[str, Any]:
    """Check a document and the options of a DOCX or PPTX export."""
    check_parameters(
        door, (DOCUMENT, TARGET_LOCALE, OFFICE_OPTIONS, RESOLVE), (document, target_locale, options, resolve_placeholders)
    )
    return {
        source_name: source, "target_locale": target_locale, "options": options,
        "resolve_placeholders": resolve_placeholders,
    }
