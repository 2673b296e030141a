"""Whether the source text a regenerated HTML page copies is the text the
parser read there.

The serializer copies the source's own text wherever it copies an element,
but it learns which elements those are from the parser, which reports text
where it puts it, and that is not always where the source wrote it: text
in the head goes to the body, a paragraph the page never closes ends at
the next block. Text copied next to a translated element could then be
written twice, or lost, unseen. The text copied and the text the parser
reported in copied elements are therefore compared, white space aside, and
where they differ the page is written from the parser's events instead.
"""

from __future__ import annotations

import hashlib
import re
from typing import Final

_SPACE: Final = re.compile(r"\s+")


def _content(text: str) -> bytes:
    return _SPACE.sub("", text).encode("utf-8", "surrogatepass")


class CopyCheck:
    """Running digests of the two texts."""

    _copied: hashlib.blake2b
    _read: hashlib.blake2b

    def __init__(self) -> None:
        self._copied = hashlib.blake2b(digest_size=16)
        self._read = hashlib.blake2b(digest_size=16)

    def copied(self, text: str) -> None:
        """Text of the source written as it stands."""
        if text:
            self._copied.update(_content(text))

    def read(self, text: str) -> None:
        """Text the parser reported inside an element that is copied."""
        if text:
            self._read.update(_content(text))

    def agrees(self) -> bool:
        return self._copied.digest() == self._read.digest()
