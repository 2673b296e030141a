"""The HTML writer's shared vocabulary: the kinds of element a unit stands for, the
head's categories, the tag sets, the limits and the fixed messages.
"""

from __future__ import annotations

from typing import Final, Protocol, TypeAlias

from varno.data.structure import BaseStructure, Data, StreamingStructure

Structure: TypeAlias = BaseStructure | StreamingStructure
ExtractItem: TypeAlias = tuple[str, Data]

_MAX_TARGET_LOCALES: Final = 256
MAX_TARGET_LOCALES = _MAX_TARGET_LOCALES
# The placeholder engine's limit of occurrences in one text.
MAX_PLACEHOLDERS: Final = 4096
_MAX_SPOOL_BYTES: Final = 4294967296
MAX_SPOOL_BYTES = _MAX_SPOOL_BYTES
_READ_CHUNK_BYTES: Final = 1048576
READ_CHUNK_BYTES = _READ_CHUNK_BYTES

_KIND_META: Final = 0
KIND_META = _KIND_META
_KIND_IMAGE: Final = 1
KIND_IMAGE = _KIND_IMAGE
_KIND_BLOCK_TEXT: Final = 2
KIND_BLOCK_TEXT = _KIND_BLOCK_TEXT
_KIND_BLOCK_DIRECT: Final = 3
KIND_BLOCK_DIRECT = _KIND_BLOCK_DIRECT
_KIND_BLOCK_INLINE: Final = 4
KIND_BLOCK_INLINE = _KIND_BLOCK_INLINE
BLOCK_KINDS: Final = frozenset({_KIND_BLOCK_TEXT, _KIND_BLOCK_DIRECT, _KIND_BLOCK_INLINE})
# An inline element that holds a nested block but no text of its own: no
# unit, but copied rather than replaced, so the nested block keeps its place.
KIND_TRANSPARENT: Final = 5
NO_UNIT: Final = ""

_HEAD_METADATA: Final = 0
HEAD_METADATA = _HEAD_METADATA
_HEAD_CONTENT: Final = 1
HEAD_CONTENT = _HEAD_CONTENT

_VOID_TAGS: Final[frozenset[str]] = frozenset(
    {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param", "source", "track", "wbr"}
)
VOID_TAGS = _VOID_TAGS
_RAW_TEXT_TAGS: Final[frozenset[str]] = frozenset({"script", "style"})
RAW_TEXT_TAGS = _RAW_TEXT_TAGS
# The elements an HTML parser implies when a page leaves them out.
IMPLIED_TAGS: Final[frozenset[str]] = frozenset({"html", "head", "body"})
PASSES_DIFFER: Final = "HTML source changed between indexing and serialization"
UNBALANCED: Final = "HTML parser returned an unbalanced element stream"


class TextReader(Protocol):
    def read(self, size: int = -1, /) -> str: ...
_TextReader = TextReader


class TextWriter(Protocol):
    def write(self, text: str, /) -> int: ...
_TextWriter = TextWriter


class BinarySource(Protocol):
    def read(self, size: int = -1, /) -> bytes: ...

    def seekable(self) -> bool: ...

    def tell(self) -> int: ...

    def seek(self, offset: int, /) -> int: ...
