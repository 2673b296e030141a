"""The limits, fixed texts and spool statements of the IDML writer, and the
small protocols of the streams it reads and writes.
"""

from __future__ import annotations

import re
from typing import Final
from typing import Protocol
from typing import TypeAlias

from varno.data.structure import BaseStructure
from varno.data.structure import Data
from varno.data.structure import StreamingStructure
from varno.exporters.idml.paragraph import RangePiece
from varno.parsers.idml.paragraph_parts import OBJECT_PREFIX

Structure: TypeAlias = BaseStructure | StreamingStructure
ExtractItem: TypeAlias = tuple[str, Data]
# A translation split by character style, in text order.
RangePieces: TypeAlias = tuple[RangePiece, ...]

_COPY_BUFFER_BYTES: Final = 1048576
_MAX_ZIP_ENTRIES: Final = 100000
_MAX_COMPRESSED_BYTES: Final = 2147483648
_MAX_UNCOMPRESSED_BYTES: Final = 8589934592
_MAX_MEMBER_BYTES: Final = 2147483648
_MAX_STORY_BYTES: Final = 536870912
_MAX_OUTPUT_STORY_BYTES: Final = 1073741824
_MAX_COMPRESSION_RATIO: Final = 1000.0
_MAX_MEMBER_NAME_BYTES: Final = 4096
_MAX_TRANSLATION_UNITS: Final = 10000000
_MAX_TARGET_LOCALES: Final = 256
_MAX_UNIT_ID_BYTES: Final = 4096
_MAX_SPOOL_BYTES: Final = 4294967296
_SINGLE_TARGET_KEY: Final = ""
_ZIP64_THRESHOLD: Final = 2000000000

# A document type declaration after the XML declaration and any comments or
# processing instructions, its internal subset included.
_DOCTYPE: Final = re.compile(
    rb"(?:\xef\xbb\xbf)?(?:<\?xml[^>]*\?>)?(?:\s|<!--.*?-->|<\?.*?\?>)*"
    rb"(<!DOCTYPE\b(?:[^\[>\"']|\"[^\"]*\"|'[^']*'|\[(?:[^\]\"']|\"[^\"]*\"|'[^']*')*\])*>)",
    re.DOTALL,
)

_READER_ID: Final = re.compile(r"(Story_[^/\\:]+):p[0-9]+")
_STORY_PREFIX: Final = "Stories/"
# A code known only by the reader's id of it ("t2") stands for the coded
# range of that number ("#1"); the ids of a range's pair are 2n and 2n+1.
_READER_CODE: Final = re.compile(r"t([0-9]+)")
_OBJECT_CODE: Final = re.compile(re.escape(OBJECT_PREFIX) + r"[0-9]+")
_TEMPORARY_PREFIX: Final = "varno-idml-export-"
_STAGED_SOURCE: Final = "source.idml"
_SPOOL_FILE: Final = "replacements.sqlite3"

_NEEDS_SELECTED_LOCALE: Final = "IDML export needs a selected target locale for a single output path"
_COLLIDING_NAMES: Final = "IDML target locales produce colliding output filenames"
_UNSAFE_LOCALE: Final = "unsafe IDML target locale filename: "
_COMPRESSED_LIMIT: Final = "IDML package exceeds its compressed size limit"
_BAD_SPOOL_DATA: Final = "invalid IDML replacement spool data"
_NO_PAGE_SIZE: Final = "could not determine SQLite page size"

_SPOOL_SETTINGS: Final = ("PRAGMA journal_mode = OFF", "PRAGMA synchronous = OFF", "PRAGMA temp_store = FILE")
_SPOOL_TABLE: Final = (
    "CREATE TABLE replacements (locale TEXT NOT NULL, story TEXT NOT NULL, paragraph_index INTEGER NOT NULL, "
    "target_text TEXT NOT NULL, range_texts TEXT, plain_text TEXT, "
    "PRIMARY KEY (locale, story, paragraph_index)) WITHOUT ROWID"
)
_SPOOL_PUT: Final = (
    "INSERT OR REPLACE INTO replacements (locale, story, paragraph_index, target_text, range_texts, plain_text) "
    "VALUES (?, ?, ?, ?, ?, ?)"
)
_SPOOL_HAS_STORY: Final = "SELECT 1 FROM replacements WHERE locale = ? AND story = ? LIMIT 1"
_SPOOL_STORIES: Final = "SELECT DISTINCT story FROM replacements ORDER BY story"
_SPOOL_STORY: Final = (
    "SELECT paragraph_index, target_text, range_texts FROM replacements "
    "WHERE locale = ? AND story = ? ORDER BY paragraph_index"
)


class _ClosableIterator(Protocol):
    def close(self) -> None: ...


class _BinaryReader(Protocol):
    def read(self, size: int = -1, /) -> bytes: ...


class _BinaryWriter(Protocol):
    def write(self, data: bytes, /) -> int: ...
