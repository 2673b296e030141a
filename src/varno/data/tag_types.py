"""Inline tag kinds and the record of one inline tag occurrence."""

from __future__ import annotations

from typing import ClassVar, Final, overload

from varno.compat import StrEnum
from varno.core.records import Record
from varno.type_checks import expected_type_error


class TieType(StrEnum):
    """Kind of an inline tag.

    The order is part of the interface with the native module, which numbers
    the kinds 0 to 60 in exactly this order.
    """

    A_OPEN = "a.open"
    A_CLOSE = "a.close"
    ABBR_OPEN = "abbr.open"
    ABBR_CLOSE = "abbr.close"
    B_OPEN = "b.open"
    B_CLOSE = "b.close"
    BDI_OPEN = "bdi.open"
    BDI_CLOSE = "bdi.close"
    BDO_OPEN = "bdo.open"
    BDO_CLOSE = "bdo.close"
    BR = "br.standalone"
    CITE_OPEN = "cite.open"
    CITE_CLOSE = "cite.close"
    CODE_OPEN = "code.open"
    CODE_CLOSE = "code.close"
    DATA_OPEN = "data.open"
    DATA_CLOSE = "data.close"
    DFN_OPEN = "dfn.open"
    DFN_CLOSE = "dfn.close"
    EM_OPEN = "em.open"
    EM_CLOSE = "em.close"
    I_OPEN = "i.open"
    I_CLOSE = "i.close"
    IMG = "img.standalone"
    KBD_OPEN = "kbd.open"
    KBD_CLOSE = "kbd.close"
    MARK_OPEN = "mark.open"
    MARK_CLOSE = "mark.close"
    Q_OPEN = "q.open"
    Q_CLOSE = "q.close"
    RP_OPEN = "rp.open"
    RP_CLOSE = "rp.close"
    RT_OPEN = "rt.open"
    RT_CLOSE = "rt.close"
    RUBY_OPEN = "ruby.open"
    RUBY_CLOSE = "ruby.close"
    S_OPEN = "s.open"
    S_CLOSE = "s.close"
    SAMP_OPEN = "samp.open"
    SAMP_CLOSE = "samp.close"
    SMALL_OPEN = "small.open"
    SMALL_CLOSE = "small.close"
    SPAN_OPEN = "span.open"
    SPAN_CLOSE = "span.close"
    STRONG_OPEN = "strong.open"
    STRONG_CLOSE = "strong.close"
    SUB_OPEN = "sub.open"
    SUB_CLOSE = "sub.close"
    SUP_OPEN = "sup.open"
    SUP_CLOSE = "sup.close"
    TIME_OPEN = "time.open"
    TIME_CLOSE = "time.close"
    U_OPEN = "u.open"
    U_CLOSE = "u.close"
    VAR_OPEN = "var.open"
    VAR_CLOSE = "var.close"
    WBR = "wbr.standalone"
    CUSTOM_OPEN = "custom.open"
    CUSTOM_CLOSE = "custom.close"
    CUSTOM_STANDALONE = "custom.standalone"
    PLACEHOLDER_STANDALONE = "placeholder.standalone"


# Marks an omitted `attributes`: each tag gets a dict of its own.
_FRESH_DICT: Final[dict[str, str]] = {}


class TieData(Record):
    """One inline tag occurrence, with what is needed to write it back."""

    __slots__ = (
        "id", "type", "attributes", "attribute_data", "position", "order", "pair_id", "original_name",
        "original_text",
    )
    __match_args__: ClassVar[tuple[str, ...]] = (
        "id", "type", "attributes", "attribute_data", "position", "order", "pair_id", "original_name",
        "original_text",
    )

    id: str
    type: TieType
    attributes: dict[str, str]
    attribute_data: str
    position: int
    order: int
    pair_id: str | None
    original_name: str | None
    original_text: str | None

    # Written out so that it is compiled: readers build one per inline tag.
    # It checks its `object` parameters itself, so that a tuple is named
    # "tuple" as in every record message; callers are checked against the
    # typed overload (a lone overload, hence the ignore).
    @overload  # type: ignore[misc]
    def __init__(
        self,
        id: str,
        type: TieType,
        attributes: dict[str, str] = ...,
        attribute_data: str = "",
        position: int = 0,
        order: int = 0,
        pair_id: str | None = None,
        original_name: str | None = None,
        original_text: str | None = None,
    ) -> None: ...

    def __init__(
        self,
        id: object,
        type: object,
        attributes: object = _FRESH_DICT,
        attribute_data: object = "",
        position: object = 0,
        order: object = 0,
        pair_id: object = None,
        original_name: object = None,
        original_text: object = None,
    ) -> None:
        if not isinstance(id, str):
            raise expected_type_error("str", id)
        self.id = id
        if not isinstance(type, TieType):
            raise expected_type_error("varno.data.tag_types.TieType", type)
        self.type = type
        if attributes is _FRESH_DICT:
            self.attributes = {}
        elif isinstance(attributes, dict):
            self.attributes = attributes
        else:
            raise expected_type_error("dict", attributes)
        if not isinstance(attribute_data, str):
            raise expected_type_error("str", attribute_data)
        self.attribute_data = attribute_data
        if not isinstance(position, int):
            raise expected_type_error("int", position)
        self.position = position
        if not isinstance(order, int):
            raise expected_type_error("int", order)
        self.order = order
        if pair_id is not None and not isinstance(pair_id, str):
            raise expected_type_error("str or None", pair_id)
        self.pair_id = pair_id
        if original_name is not None and not isinstance(original_name, str):
            raise expected_type_error("str or None", original_name)
        self.original_name = original_name
        if original_text is not None and not isinstance(original_text, str):
            raise expected_type_error("str or None", original_text)
        self.original_text = original_text

    def __getnewargs__(self) -> tuple[str, TieType]:
        return (self.id, self.type)


def copied_tie_map(values: dict[str, TieData]) -> dict[str, TieData]:
    """A copy of a tag map that shares no tie, nor a tie's attributes, with it."""
    copies: dict[str, TieData] = {}
    for key, value in values.items():
        tag_id: object = key
        if not isinstance(tag_id, str):
            raise expected_type_error("str", tag_id)
        tie: object = value
        if not isinstance(tie, TieData):
            raise expected_type_error("varno.data.tag_types.TieData", tie)
        copies[tag_id] = TieData(
            tie.id, tie.type, dict(tie.attributes), tie.attribute_data, tie.position, tie.order, tie.pair_id,
            tie.original_name, tie.original_text,
        )
    return copies
