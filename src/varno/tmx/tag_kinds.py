"""Classification of TMX inline elements."""

from __future__ import annotations

from varno.data.tag_types import TieType

# Local name of an ordinary TMX inline element to the kind of its code. `it`
# is refined by its `pos` attribute; names not listed are standalone codes.
TMX_TAG_MAP: dict[str, TieType] = {
    "bpt": TieType.CUSTOM_OPEN,
    "ept": TieType.CUSTOM_CLOSE,
    "ph": TieType.CUSTOM_STANDALONE,
    "it": TieType.CUSTOM_STANDALONE,
    "ut": TieType.CUSTOM_STANDALONE,
    "x": TieType.CUSTOM_STANDALONE,
}
