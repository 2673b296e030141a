"""The HTML writer's shared vocabulary: the kinds of element a unit stands for, the
head's categories, the tag sets, the limits and the fixed messages.
"""

from __future__ import annotations

from typing import Final, Protocol, TypeAlias

from varno.data.structure import BaseStructure, Data, StreamingStructure

Structure: TypeAlias = BaseStructure | StreamingStructure
ExtractItem: TypeAlias = tuple[str, Data]

_MAX_TARGET_LOCALES: Final = 256
# The placeholder engine's limit of occurrences in one text.
_MAX_PLACEHOLDERS: Final = 4096
_MAX_SPOOL_BYTES: Final = 4294967296
_READ_CHUNK_BYTES: Final = 1048576

_KIND_META: Final = 0
_KIND_IMAGE: Final = 1
_KIND_BLOCK_TEXT: Final = 2
_KIND_BLOCK_DIRECT: Final = 3
_KIND_BLOCK_INLINE: Final = 4
_BLOCK_KINDS: Final = frozenset({_KIND_BLOCK_TEXT, _KIND_BLOCK_DIRECT, _KIND_BLOCK_INLINE})
# An inline element that holds a nested block but no text of its own: no
# unit, but copied rather than replaced, so the nested block keeps its place.
_KIND_TRANSPARENT: Final = 5
_NO_UNIT: Final = ""

_HEAD_METADATA: Final = 0
_HEAD_CONTENT: Final = 1

_VOID_TAGS: Final[frozenset[str]] = frozenset(
    {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param", "source", "track", "wbr"}
)
_RAW_TEXT_TAGS: Final[frozenset[str]] = frozenset({"script", "style"})
# The elements an HTML parser implies when a page leaves them out.
_IMPLIED_TAGS: Final[frozenset[str]] = frozenset({"html", "head", "body"})
_PASSES_DIFFER: Final = "HTML source changed between indexing and serialization"
_UNBALANCED: Final = "HTML parser returned an unbalanced element stream"


class _TextReader(Protocol):
    def read(self, size: int = -1, /) -> str: ...


class _TextWriter(Protocol):
    def write(self, text: str, /) -> int: ...


class _BinarySource(Protocol):
    def read(self, size: int = -1, /) -> bytes: ...

    def seekable(self) -> bool: ...

    def tell(self) -> int: ...

    def seek(self, offset: int, /) -> int: ...
