"""Argument checks and the language rule shared by the quick conversions."""

from __future__ import annotations

from varno.argument_checks import check_parameters, checked_reader_options, flag, optional_text, text
from varno.data.read_options import ReadOptions

_LANGUAGES = (optional_text("source_language"), optional_text("target_language"))
_TMX = (text("source"), text("target"), *_LANGUAGES)
_TABLE = (text("source"), text("target"), text("source_locale"), optional_text("target_locale"), flag("progress"))


def expect_tmx_conversion(
    door: str, source: object, target: object, source_language: object, target_language: object
) -> None:
    """The arguments of a TMX conversion; ``door`` names the one called."""
    check_parameters(door, _TMX, (source, target, source_language, target_language))


def expect_table_conversion(
    door: str, source: object, target: object, source_locale: object, target_locale: object, progress: object
) -> None:
    """The arguments of a sheet's conversion into XLIFF."""
    check_parameters(door, _TABLE, (source, target, source_locale, target_locale, progress))


def expect_json_conversion(
    door: str,
    source_language: object,
    target_language: object,
    include_tags: object,
    tag_syntax: object,
    unsupported_tags: object,
    runtime_placeholders: object,
    inline_placeholders: object,
    placeholder_syntaxes: object,
) -> ReadOptions:
    """The languages and the reader options of `tmx_to_json` (``door`` names
    the one called), checked; the options as the record the JSON Lines road
    takes."""
    check_parameters(door, _LANGUAGES, (source_language, target_language))
    return checked_reader_options(
        door, include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders,
        placeholder_syntaxes,
    )


def refuse_languages_for_other_formats(source: object, source_language: object, target_language: object) -> None:
    """The two languages select the language pair of a TMX file; for any
    other input they cannot be honoured, so asking for them is an error
    rather than being dropped without a word."""
    if source_language is None and target_language is None:
        return
    from varno.format_detection import VarnoInputFormat, detect_format

    found = detect_format(source)  # type: ignore[arg-type]
    if found != VarnoInputFormat.TMX:
        raise ValueError(
            f"source_language and target_language apply to TMX input only; {str(source)!r} is {found.value}"
        )
