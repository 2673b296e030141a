"""Records and enumerations of the TMX reader."""

from __future__ import annotations

from dataclasses import dataclass

from varno.compat import StrEnum


class TmxParseMode(StrEnum):
    """How much of each translation unit is read.

    `FULL` reads properties, notes and usage attributes; `TEXT` only the
    texts and inline tags; `TEXT_WITH_STATUS` the texts, tags and the status
    properties.
    """

    FULL = "full"
    TEXT = "text"
    TEXT_WITH_STATUS = "text_status"


@dataclass
class HeaderData:
    """What the `header` element of a TMX file says about the document."""

    origin: str
    timestamp: str
    srclang: str
    tgtlang: str
    extensions: dict[str, str]
