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
COPY_BUFFER_BYTES = _COPY_BUFFER_BYTES
_MAX_ZIP_ENTRIES: Final = 100000
MAX_ZIP_ENTRIES = _MAX_ZIP_ENTRIES
_MAX_COMPRESSED_BYTES: Final = 2147483648
MAX_COMPRESSED_BYTES = _MAX_COMPRESSED_BYTES
_MAX_UNCOMPRESSED_BYTES: Final = 8589934592
MAX_UNCOMPRESSED_BYTES = _MAX_UNCOMPRESSED_BYTES
_MAX_MEMBER_BYTES: Final = 2147483648
MAX_MEMBER_BYTES = _MAX_MEMBER_BYTES
_MAX_STORY_BYTES: Final = 536870912
MAX_STORY_BYTES = _MAX_STORY_BYTES
_MAX_OUTPUT_STORY_BYTES: Final = 1073741824
MAX_OUTPUT_STORY_BYTES = _MAX_OUTPUT_STORY_BYTES
_MAX_COMPRESSION_RATIO: Final = 1000.0
MAX_COMPRESSION_RATIO = _MAX_COMPRESSION_RATIO
_MAX_MEMBER_NAME_BYTES: Final = 4096
MAX_MEMBER_NAME_BYTES = _MAX_MEMBER_NAME_BYTES
_MAX_TRANSLATION_UNITS: Final = 10000000
MAX_TRANSLATION_UNITS = _MAX_TRANSLATION_UNITS
_MAX_TARGET_LOCALES: Final = 256
MAX_TARGET_LOCALES = _MAX_TARGET_LOCALES
_MAX_UNIT_ID_BYTES: Final = 4096
MAX_UNIT_ID_BYTES = _MAX_UNIT_ID_BYTES
_MAX_SPOOL_BYTES: Final = 4294967296
MAX_SPOOL_BYTES = _MAX_SPOOL_BYTES
_SINGLE_TARGET_KEY: Final = ""
SINGLE_TARGET_KEY = _SINGLE_TARGET_KEY
ZIP64_THRESHOLD: Final = 2000000000

# A document type declaration after the XML declaration and any comments or
# processing instructions, its internal subset included.
DOCTYPE: Final = re.compile(
    rb"(?:\xef\xbb\xbf)?(?:<\?xml[^>]*\?>)?(?:\s|<!--.*?-->|<\?.*?\?>)*"
    rb"(<!DOCTYPE\b(?:[^\[>\"']|\"[^\"]*\"|'[^']*'|\[(?:[^\]\"']|\"[^\"]*\"|'[^']*')*\])*>)",
    re.DOTALL,
)

READER_ID: Final = re.compile(r"(Story_[^/\\:]+):p[0-9]+")
STORY_PREFIX: Final = "Stories/"
# A code known only by the reader's id of it ("t2") stands for the coded
# range of that number ("#1"); the ids of a range's pair are 2n and 2n+1.
READER_CODE: Final = re.compile(r"t([0-9]+)")
OBJECT_CODE: Final = re.compile(re.escape(OBJECT_PREFIX) + r"[0-9]+")
TEMPORARY_PREFIX: Final = "varno-idml-export-"
STAGED_SOURCE: Final = "source.idml"
SPOOL_FILE: Final = "replacements.sqlite3"

NEEDS_SELECTED_LOCALE: Final = "IDML export needs a selected target locale for a single output path"
COLLIDING_NAMES: Final = "IDML target locales produce colliding output filenames"
UNSAFE_LOCALE: Final = "unsafe IDML target locale filename: "
COMPRESSED_LIMIT: Final = "IDML package exceeds its compressed size limit"
BAD_SPOOL_DATA: Final = "invalid IDML replacement spool data"
NO_PAGE_SIZE: Final = "could not determine SQLite page size"

SPOOL_SETTINGS: Final = ("PRAGMA journal_mode = OFF", "PRAGMA synchronous = OFF", "PRAGMA temp_store = FILE")
SPOOL_TABLE: Final = (
    "CREATE TABLE replacements (locale TEXT NOT NULL, story TEXT NOT NULL, paragraph_index INTEGER NOT NULL, "
    "target_text TEXT NOT NULL, range_texts TEXT, plain_text TEXT, "
    "PRIMARY KEY (locale, story, paragraph_index)) WITHOUT ROWID"
)
SPOOL_PUT: Final = (
    "INSERT OR REPLACE INTO replacements (locale, story, paragraph_index, target_text, range_texts, plain_text) "
    "VALUES (?, ?, ?, ?, ?, ?)"
)
SPOOL_HAS_STORY: Final = "SELECT 1 FROM replacements WHERE locale = ? AND story = ? LIMIT 1"
SPOOL_STORIES: Final = "SELECT DISTINCT story FROM replacements ORDER BY story"
SPOOL_STORY: Final = (
    "SELECT paragraph_index, target_text, range_texts FROM replacements "
    "WHERE locale = ? AND story = ? ORDER BY paragraph_index"
)


class ClosableIterator(Protocol):
    def close(self) -> None: ...
_ClosableIterator = ClosableIterator


class BinaryReader(Protocol):
    def read(self, size: int = -1, /) -> bytes: ...
_BinaryReader = BinaryReader


class BinaryWriter(Protocol):
    def write(self, data: bytes, /) -> int: ...
_BinaryWriter = BinaryWriter
