"""A record read whole gets the same element tree from its markup as from its tokens."""

from __future__ import annotations

import pytest

from varno.exporters.regen.xml_record import RecordElement, record_tree
from varno.exporters.regen.xml_splice import SplicedRecord, _record_tokens


def _shape(element: RecordElement) -> tuple[object, ...]:
    return (
        element.name,
        element.open_start,
        element.open_end,
        element.close_start,
        element.close_end,
        element.empty,
        element.has_markup,
        element.order,
        [_shape(child) for child in element.children],
    )


@pytest.mark.parametrize(
    "text",
    [
        '<tu tuid="u5">\n <tuv xml:lang="en"><seg>S 5</seg></tuv>\n</tu>',
        "<a><b/><c /><d  ></d ></a>",
        "<a x=\"1>2\"><b y='>'/>t > u</a>",
        '<x:a xmlns:x="u"><x:b>\u00e9</x:b ></x:a>',
        "<a>< b></a>",
        "<a><b\u3000/></a>",
        "<a\u00a0><b/></a\u00a0>",
        "<\u00e9><\u00fc/></\u00e9>",
        "<a><b//></a>",
        "<a><b/ ></a>",
    ],
)
def test_markup_tree_matches_token_tree(text: str) -> None:
    lazy = record_tree(SplicedRecord(text, None, {}, ""))
    tokenised = record_tree(SplicedRecord(text, _record_tokens(text), {}, ""))
    assert _shape(lazy) == _shape(tokenised)
