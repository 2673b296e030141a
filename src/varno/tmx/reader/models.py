"""Records and enumerations of the TMX reader."""

from __future__ import annotations

from typing import ClassVar

from varno.core.records import Record, register_fields_twin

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


class HeaderData(Record):
    """What the `header` element of a TMX file says about the document."""

    __match_args__: ClassVar[tuple[str, ...]] = ("origin", "timestamp", "srclang", "tgtlang", "extensions")

    origin: str
    timestamp: str
    srclang: str
    tgtlang: str
    extensions: dict[str, str]

    def __new__(cls, *args: object, **kwargs: object) -> HeaderData:
        # Made without its constructor (as pickle and copy make it), an
        # instance has its fields unset.
        return object.__new__(cls)

    def __init__(self, origin: str, timestamp: str, srclang: str, tgtlang: str, extensions: dict[str, str]) -> None:
        self.origin = origin
        self.timestamp = timestamp
        self.srclang = srclang
        self.tgtlang = tgtlang
        self.extensions = extensions


register_fields_twin(
    "varno.tmx.reader.models.HeaderData", __name__, "HeaderDataFields",
    [("origin", "str"), ("timestamp", "str"), ("srclang", "str"), ("tgtlang", "str"), ("extensions", "dict[str, str]")],
)
