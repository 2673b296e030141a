"""The facts of one XLIFF `file` element that the unit readers need, and
the check that an argument is that record."""

from __future__ import annotations

from dataclasses import dataclass

from varno.type_checks import expected_type_error as _type_error

FILE_CONTEXT_TYPE = "varno.parsers.xliff.extraction.XliffFileContext"


@dataclass(slots=True)
class XliffFileContext:
    """What the unit readers need to know of the `file` element around a unit."""

    index: int
    original: str
    source_locale: str
    target_locale: str | None
    data_type: str


def check_file_context(file_context: object) -> XliffFileContext:
    if not isinstance(file_context, XliffFileContext):
        raise _type_error(FILE_CONTEXT_TYPE, file_context)
    return file_context
