"""The argument checks of the reading doors (`varno.parse`, `varno.stream`
and their asynchronous twins): each door's parameters as named records, so
a wrong argument is refused with the door's and the parameter's names,
"parse.po: source_locale must be str, got int". They import nothing but the
option record a value is tested against, and only when one is given.
"""

from __future__ import annotations

from collections.abc import Callable, Mapping
from typing import Any, Final

from varno.type_checks import door_argument_error
from varno.data.read_options import ReadOptions
from varno.po.reader.modes import PoImportMode
from varno.tmx.reader.models import TmxParseMode
from varno.types import StringMode
from varno.types.content import TagSyntax, UnsupportedTagPolicy

# The tabular options in the order of `TABULAR`; a door without an option
# passes its default.
TabularOptions = tuple[Any, Any, Any, Any, Any, Any, Any, Any, Any, Any, Any, Any]

TMX_MODE = "varno.parsers.tmx.models.TmxParseMode"


# Stands for a parameter without a default.
REQUIRED: Final[object] = object()


class Parameter:
    """One parameter of a door: its name, the test its value must pass, the
    expected-type text of the refusal, its default (REQUIRED: none) and the
    type its signature shows. The reading doors' signatures and checks are
    made from the same records. A plain class: building dataclasses costs a
    fresh process start-up time."""

    def __init__(
        self,
        name: str,
        accepts: Callable[[object], bool],
        expected: str,
        default: object = REQUIRED,
        shown: str = "Any",
    ) -> None:
        self.name = name
        self.accepts = accepts
        self.expected = expected
        self.default = default
        self.shown = shown


def check_parameters(door: str, parameters: tuple[Parameter, ...], values: tuple[Any, ...]) -> None:
    """Test ``values`` against ``parameters`` in their order; the first one
    refused raises the door's TypeError."""
    for parameter, value in zip(parameters, values):
        if not parameter.accepts(value):
            raise door_argument_error(door, parameter.name, parameter.expected, value)


def _str(value: object) -> bool:
    return isinstance(value, str)


def _optional_str(value: object) -> bool:
    return value is None or isinstance(value, str)


def _bool(value: object) -> bool:
    return isinstance(value, bool)


def _int(value: object) -> bool:
    return isinstance(value, int)


def _optional_dict(value: object) -> bool:
    return value is None or isinstance(value, dict)


def _mapping(value: object) -> bool:
    return isinstance(value, Mapping)


def _unchecked(value: object) -> bool:
    # Checked by the front end, which knows what the value may be.
    return True


def _tmx_mode(value: object) -> bool:
    return isinstance(value, TmxParseMode)


def _po_mode(value: object) -> bool:
    return isinstance(value, (PoImportMode, str))


def _string_mode(value: object) -> bool:
    return isinstance(value, (StringMode, str))


def _tag_syntax(value: object) -> bool:
    return isinstance(value, TagSyntax)


def _tag_policy(value: object) -> bool:
    return isinstance(value, UnsupportedTagPolicy)


def _office_options(value: object) -> bool:
    if value is None:
        return True
    # The Office option records load only when a record is given.
    from varno.office.options import OfficeImportOptions

    return isinstance(value, OfficeImportOptions)


def _parallel_options(value: object) -> bool:
    if value is None:
        return True
    # The pipeline and its option record load only when a record is given.
    from varno.tmx.reader.parallel import TmxParallelOptions

    return isinstance(value, TmxParallelOptions)


def text(name: str, default: object = REQUIRED) -> Parameter:
    return Parameter(name, _str, "str", default, "str")


def optional_text(name: str, default: object = None) -> Parameter:
    return Parameter(name, _optional_str, "str or None", default, "str | None")


def flag(name: str, default: object = REQUIRED) -> Parameter:
    return Parameter(name, _bool, "bool", default, "bool")


def unchecked(name: str, default: object = REQUIRED) -> Parameter:
    return Parameter(name, _unchecked, "", default)


PATH: Final = text("filepath")
SOURCE_LOCALE: Final = text("source_locale", "")
TARGET_LOCALE: Final = optional_text("target_locale")
TMX_LANGUAGES: Final = (optional_text("source_language"), optional_text("target_language"), optional_text("domain"))
TMX_MODE_PARAMETER: Final = Parameter("mode", _tmx_mode, TMX_MODE, TmxParseMode.FULL, "TmxParseMode")
PO_MODE: Final = Parameter(
    "mode", _po_mode, "union[varno.parsers.po.extraction.PoImportMode, str]", PoImportMode.AUTO, "PoImportMode | str"
)
BATCH_SIZE: Final = Parameter("batch_size", _int, "int", 1000, "int")
OFFICE_OPTIONS: Final = Parameter(
    "options", _office_options, "varno.office.options.OfficeImportOptions or None", None, "OfficeImportOptions | None"
)
PARALLEL_OPTIONS: Final = Parameter(
    "options", _parallel_options, "varno.parsers.tmx.parallel.TmxParallelOptions or None", None,
    "TmxParallelOptions | None",
)
PROGRESS: Final = flag("progress")
# The translated catalogs of a join, by target locale.
TARGET_PATHS: Final = Parameter("target_filepaths", _mapping, "Mapping[str, str]", REQUIRED, "Mapping[str, str]")

# The five checked reader options, in their order (``placeholder_syntaxes``
# is handed on unchecked).
READER: Final = (
    flag("include_tags", False),
    Parameter("tag_syntax", _tag_syntax, "varno.types.content.TagSyntax", TagSyntax.NATIVE, "TagSyntax"),
    Parameter(
        "unsupported_tags", _tag_policy, "varno.types.content.UnsupportedTagPolicy", UnsupportedTagPolicy.ERROR,
        "UnsupportedTagPolicy",
    ),
    flag("runtime_placeholders", True),
    flag("inline_placeholders", True),
)
PLACEHOLDER_SYNTAXES: Final = unchecked("placeholder_syntaxes", None)

TABULAR: Final = (
    text("header_mode", "auto"),
    flag("include_header_as_data", False),
    text("source_column", "auto"),
    text("target_column", "auto"),
    Parameter("target_columns", _optional_dict, "dict or None", None, "Mapping[str, str] | None"),
    text("id_column", "auto"),
    text("status_column", "auto"),
    text("comment_column", "auto"),
    text("sheet_name", ""),
    Parameter("sheet_index", _int, "int", 0, "int"),
    flag("preserve_extra_columns", True),
    flag("strict_language_headers", True),
)

# The checked arguments of every `to_dict`, after the path: the row fields
# are checked where the rows are made.
_DICT_OPTIONS: Final = (
    text("source_language"),
    text("target_language"),
    text("domain"),
    Parameter("strings", _string_mode, "union[varno.data.interchange_types.StringMode, str]"),
    flag("runtime_placeholders"),
    flag("inline_placeholders"),
)


def expect_reader_options(
    door: str,
    include_tags: object,
    tag_syntax: object,
    unsupported_tags: object,
    runtime_placeholders: object,
    inline_placeholders: object,
) -> None:
    """The five checked reader options of ``door``, in their order."""
    check_parameters(door, READER, (include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders))


def checked_reader_options(
    door: str,
    include_tags: object,
    tag_syntax: object,
    unsupported_tags: object,
    runtime_placeholders: object,
    inline_placeholders: object,
    placeholder_syntaxes: object,
) -> ReadOptions:
    """The six reader options of ``door`` as one record, the five typed ones
    checked in their order."""
    expect_reader_options(door, include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders)
    assert isinstance(include_tags, bool) and isinstance(runtime_placeholders, bool)
    assert isinstance(inline_placeholders, bool)
    assert isinstance(tag_syntax, TagSyntax) and isinstance(unsupported_tags, UnsupportedTagPolicy)
    return ReadOptions(include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)


def expect_dict_options(
    door: str,
    source_language: object,
    target_language: object,
    domain: object,
    strings: object,
    runtime_placeholders: object,
    inline_placeholders: object,
) -> None:
    """The checks of every `to_dict`, ``door`` naming the one called."""
    values = (source_language, target_language, domain, strings, runtime_placeholders, inline_placeholders)
    check_parameters(door, _DICT_OPTIONS, values)
