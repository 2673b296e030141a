"""The caller's languages against those a TMX header names.

A caller may ask for a source or target language other than the one the
file's header states. That is no error: the caller's language stays the
document's, and the disagreement is logged once per file as a warning.
Languages that differ only in region or script (en-US and en-GB) agree.
"""

from __future__ import annotations

from varno.type_checks import checked_optional_str as _optional_str
from varno.data.locales import base_language

# The TMX marker for "any language may be the source".
_ANY_SOURCE = "*all*"


def warn_header_mismatch(
    provided_source: str | None, provided_target: str | None, srclang: str | None, tgtlang: str | None
) -> bool:
    """Log a warning for each side on which the caller's language and the
    header's (`srclang`, `tgtlang`, as written) have different base
    languages; an empty or missing language on either side is no mismatch.
    True when the source side disagrees: units without a variant in the
    caller's language then take the header's."""
    source = _optional_str(provided_source)
    target = _optional_str(provided_target)
    header_source = _optional_str(srclang)
    header_target = _optional_str(tgtlang)
    if header_source == _ANY_SOURCE:
        header_source = None
    source_disagrees = _disagree(source, header_source)
    if source_disagrees:
        _warn("Provided source '" + str(source) + "' mismatches header '" + str(header_source) + "'")
    if _disagree(target, header_target):
        _warn("Provided target '" + str(target) + "' mismatches header '" + str(header_target) + "'")
    return source_disagrees


def _warn(message: str) -> None:
    # Imported on use: reading a file in agreement never loads logging.
    from varno.core.logger import logger

    logger.warning(message)


def _disagree(provided: str | None, header: str | None) -> bool:
    if not provided or not header:
        return False
    return base_language(provided) != base_language(header)
