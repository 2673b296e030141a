"""The argument checks that the reading doors (`varno.parse`, `varno.stream`
and their asynchronous twins) share, most of them made through the table of
`varno.formats`. They raise the TypeError of `varno.type_checks` and import
nothing but the option record they were given.
"""

from __future__ import annotations

from typing import Any

from varno.type_checks import (
    argument_error,
    expect_bool,
    expect_instance,
    expect_member_or_str,
    expect_optional_str,
    expect_str,
    expect_tabular_options,
)
from varno.parsers.tmx.models import TmxParseMode
from varno.types import StringMode

# The tabular options in the order `expect_tabular_options` takes them; a
# door without an option passes its default.
TabularOptions = tuple[Any, Any, Any, Any, Any, Any, Any, Any, Any, Any, Any, Any]

TMX_MODE = "varno.parsers.tmx.models.TmxParseMode"
_STRING_MODE = "union[varno.data.interchange_types.StringMode, str]"
_OFFICE_IMPORT_OPTIONS = "varno.office.options.OfficeImportOptions or None"


def check_tabular(tabular: TabularOptions) -> None:
    """The tabular options, checked in their order."""
    expect_tabular_options(*tabular)


def expect_locales(source_locale: object, target_locale: object) -> None:
    expect_str(source_locale)
    expect_optional_str(target_locale)


def expect_tmx_options(source_language: object, target_language: object, domain: object, mode: object) -> None:
    expect_optional_str(source_language)
    expect_optional_str(target_language)
    expect_optional_str(domain)
    expect_instance(mode, TmxParseMode, TMX_MODE)


def expect_office_options(options: object) -> None:
    if options is None:
        return
    # The Office option records load only when a record is given.
    from varno.office.options import OfficeImportOptions

    if not isinstance(options, OfficeImportOptions):
        raise argument_error(_OFFICE_IMPORT_OPTIONS, options)


def expect_dict_options(
    source_language: object,
    target_language: object,
    domain: object,
    strings: object,
    runtime_placeholders: object,
    inline_placeholders: object,
) -> None:
    """The checks of every `to_dict`: the row fields are checked where the
    rows are made."""
    expect_str(source_language)
    expect_str(target_language)
    expect_str(domain)
    expect_member_or_str(strings, StringMode, _STRING_MODE)
    expect_bool(runtime_placeholders)
    expect_bool(inline_placeholders)
