"""Reader of IDML packages.

An IDML package is a ZIP archive. Its whole directory is checked against
fixed limits and naming rules before anything is decompressed; then every
story member is parsed incrementally, in name order, and each paragraph
(`ParagraphStyleRange`) that holds text gives one unit. A paragraph made of
several character ranges keeps the character styles of its runs as paired
inline tags.

The decompressed bytes of a story pass through a bounded reader, so a member
that inflates beyond what the directory declares stops the read instead of
filling memory. No other member of the package is ever read.
"""

from __future__ import annotations

import stat
from collections.abc import Generator, Iterator
from pathlib import Path
from typing import TYPE_CHECKING, Any, Final, TypeAlias

from varno.type_checks import expected_type_error as _type_error
from varno.data.locales import base_language
from varno.data.structure import CodePart, Data, SegmentPart, Tags, TextPart, TranslationStatus
from varno.data.tag_types import TieData, TieType
from varno.parsers.bridged import BridgedExtractor
from varno.parsers.projection import check_extract_options, project_items
from varno.parsers.tmx.xml_utils import clear_element, is_tag, iterparse_safe
from varno.types.content import TagSyntax, UnsupportedTagPolicy

if TYPE_CHECKING:
    import zipfile

__all__ = ["IDML_NS", "IDML_NSMAP", "ExtractItem", "IdmlExtractor"]

IDML_NS: Final = "http://ns.adobe.com/AdobeInDesign/idms/1.0/"
IDML_NSMAP: Final[dict[str, str]] = {"idPkg": IDML_NS}

ExtractItem: TypeAlias = tuple[str, Data]

_MAX_ZIP_ENTRIES: Final = 100000
_MAX_COMPRESSED_BYTES: Final = 2147483648
_MAX_UNCOMPRESSED_BYTES: Final = 8589934592
_MAX_MEMBER_BYTES: Final = 2147483648
_MAX_STORY_BYTES: Final = 536870912
_MAX_COMPRESSION_RATIO: Final = 1000.0
_MAX_MEMBER_NAME_BYTES: Final = 4096

_STORY_PREFIX: Final = "Stories/Story_"
_STORY_SUFFIX: Final = ".xml"
_NO_CHARACTER_STYLE: Final = "CharacterStyle/$ID/[No character style]"

# Paragraph ends between two detachings of the handled paragraphs before them.
_RELEASE_EVERY: Final = 256

_COMPRESSED_LIMIT: Final = "IDML package exceeds its compressed size limit"
_UNCOMPRESSED_LIMIT: Final = "IDML package exceeds its decompression limit"
_STORY_LIMIT: Final = "IDML Story exceeds its decompression limit: "

# Stripping at the ends of a paragraph's text; inner whitespace is kept.
_WHITESPACE: Final = (
    "\t\n\x0b\x0c\r\x1c\x1d\x1e\x1f \x85\xa0\u1680"
    "\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200a"
    "\u2028\u2029\u202f\u205f\u3000"
)


def _validate_member_name(name: str, label: str = "IDML ZIP entry") -> None:
    """Refuse names that could point outside the package or are not portable.

    `label` names the kind of path in the message.
    """
    checked: object = name
    if not isinstance(checked, str):
        raise _type_error("str", checked)
    size = len(name.encode("utf-8", "surrogatepass"))
    normalized = name[:-1] if name.endswith("/") else name
    unsafe = (
        not normalized
        or size > _MAX_MEMBER_NAME_BYTES
        or name.startswith("/")
        or "\\" in name
        or "\x00" in name
        or (len(name) >= 2 and name[1] == ":")
    )
    if not unsafe:
        for segment in normalized.split("/"):
            if segment in ("", ".", ".."):
                unsafe = True
                break
    if unsafe:
        raise ValueError("unsafe " + label + ": " + repr(name))


def _is_story(name: str) -> bool:
    return name.startswith(_STORY_PREFIX) and name.endswith(_STORY_SUFFIX)


def _preflight_package(path: Any, archive: Any) -> tuple[zipfile.ZipInfo, ...]:
    """The package's story members, by name, once its whole directory passes."""
    stories = [entry for entry in _checked_entries(path, archive) if _is_story(entry.filename)]
    stories.sort(key=_entry_name)
    return tuple(stories)


def _checked_entries(path: Any, archive: Any) -> tuple[zipfile.ZipInfo, ...]:
    """Every entry of the package, in directory order, once the whole directory passes.

    Only what the directory declares is looked at; nothing is decompressed.
    The IDML exporter checks its source package with the same rules.
    """
    package_size: int = path.stat().st_size
    if package_size > _MAX_COMPRESSED_BYTES:
        raise ValueError(_COMPRESSED_LIMIT)
    entries: object = archive.infolist()
    if not isinstance(entries, list):
        raise _type_error("list", entries)
    if len(entries) > _MAX_ZIP_ENTRIES:
        raise ValueError("IDML package has more than " + str(_MAX_ZIP_ENTRIES) + " ZIP entries")
    seen: set[str] = set()
    compressed_total = 0
    uncompressed_total = 0
    for entry in entries:
        name: str = entry.filename
        _validate_member_name(name)
        if name in seen:
            raise ValueError("duplicate IDML ZIP entry: " + name)
        seen.add(name)
        flag_bits: int = entry.flag_bits
        if flag_bits & 1:
            raise ValueError("encrypted IDML ZIP entries are not supported")
        external_attr: int = entry.external_attr
        if stat.S_ISLNK((external_attr >> 16) & 0xFFFF):
            raise ValueError("symbolic-link IDML ZIP entry is not supported: " + name)
        file_size: int = entry.file_size
        compress_size: int = entry.compress_size
        if file_size > _MAX_MEMBER_BYTES:
            raise ValueError("IDML ZIP entry exceeds its size limit: " + name)
        if _is_story(name) and file_size > _MAX_STORY_BYTES:
            raise ValueError(_STORY_LIMIT + name)
        compressed_total += compress_size
        uncompressed_total += file_size
        if compressed_total > _MAX_COMPRESSED_BYTES:
            raise ValueError(_COMPRESSED_LIMIT)
        if uncompressed_total > _MAX_UNCOMPRESSED_BYTES:
            raise ValueError(_UNCOMPRESSED_LIMIT)
        if file_size != 0 and (compress_size == 0 or file_size / compress_size > _MAX_COMPRESSION_RATIO):
            raise ValueError("suspicious compression ratio in IDML ZIP entry: " + name)
    return tuple(entries)


def _entry_name(entry: Any) -> str:
    name: str = entry.filename
    return name


class _BoundedStoryReader:
    """A byte source that fails once a story gives more bytes than its limit."""

    _stream: Any
    _limit: int
    _label: str
    _bytes_read: int

    def __init__(self, stream: Any, limit: int, label: str) -> None:
        checked_limit: object = limit
        if isinstance(checked_limit, bool) or not isinstance(checked_limit, int):
            raise _type_error("int", checked_limit)
        checked_label: object = label
        if not isinstance(checked_label, str):
            raise _type_error("str", checked_label)
        self._stream = stream
        self._limit = limit
        self._label = label
        self._bytes_read = 0

    def read(self, size: int = -1) -> bytes:
        checked_size: object = size
        if isinstance(checked_size, bool) or not isinstance(checked_size, int):
            raise _type_error("int", checked_size)
        # One byte past the limit is asked for, so that an over-long story
        # shows itself without more being decompressed.
        allowance = self._limit - self._bytes_read + 1
        if size < 0 or size > allowance:
            size = allowance
        chunk: object = self._stream.read(max(size, 0))
        if not isinstance(chunk, bytes):
            raise _type_error("bytes", chunk)
        self._bytes_read += len(chunk)
        if self._bytes_read > self._limit:
            raise ValueError(_STORY_LIMIT + self._label)
        return chunk


def _story_name(story_file: str) -> str:
    name = story_file
    if name.startswith("Stories/"):
        name = name[8:]
    if name.endswith(".xml"):
        name = name[:-4]
    return name


def _collect_content_text(element: Any) -> str:
    """The text of a run: its `Content` texts, with a line feed for each `Br`."""
    pieces: list[str] = []
    for node in _run_text_nodes(element):
        text: object = node.text
        if is_tag(node, "Content"):
            if isinstance(text, str) and text:
                pieces.append(text)
        else:
            pieces.append("\n")
    return "".join(pieces)


def _run_text_nodes(element: Any) -> Iterator[Any]:
    """The `Content` and `Br` elements of a run, in document order.

    A paragraph nested in the run (a table cell, a footnote) is a unit of its
    own, and its text is not the run's. The IDML exporter writes runs through
    the same nodes.
    """
    for child in element:
        if not isinstance(child.tag, str):
            continue
        if is_tag(child, "ParagraphStyleRange"):
            continue
        if is_tag(child, "Content") or is_tag(child, "Br"):
            yield child
        else:
            yield from _run_text_nodes(child)


def _is_nested(paragraph: Any) -> bool:
    for _ancestor in paragraph.iterancestors("{*}ParagraphStyleRange"):
        return True
    return False


def _trim_text_parts(parts: list[SegmentPart]) -> None:
    """Strip the outer text parts so that the parts join to the stripped source.

    Whitespace-only parts at either end are emptied and dropped until text
    is met; the codes stay where they are.
    """
    position = 0
    while position < len(parts):
        part = parts[position]
        if isinstance(part, TextPart):
            part.value = part.value.lstrip(_WHITESPACE)
            if part.value:
                break
            del parts[position]
            continue
        position += 1
    position = len(parts) - 1
    while position >= 0:
        part = parts[position]
        if isinstance(part, TextPart):
            part.value = part.value.rstrip(_WHITESPACE)
            if part.value:
                break
            del parts[position]
        position -= 1


class IdmlExtractor(BridgedExtractor):
    """Units of one IDML package, story by story, with the document facts as fields."""

    filepath: str
    source_locale: str
    target_locale: str | None
    source_language: str | None
    target_language: str | None
    export_origin: str
    export_timestamp: str
    extensions: dict[str, str]

    def __init__(self, filepath: str, source_locale: str = "", target_locale: str | None = None) -> None:
        checked_path: object = filepath
        if not isinstance(checked_path, str):
            raise _type_error("str", checked_path)
        checked_source: object = source_locale
        if not isinstance(checked_source, str):
            raise _type_error("str", checked_source)
        checked_target: object = target_locale
        if checked_target is not None and not isinstance(checked_target, str):
            raise _type_error("str or None", checked_target)
        self.filepath = filepath
        self.source_locale = source_locale
        self.target_locale = target_locale
        self.source_language = None
        self.target_language = None
        self.export_origin = ""
        self.export_timestamp = ""
        self.extensions = {"input_format": "idml", "source_file": filepath, "source_idml": filepath}

    def extract(
        self,
        *,
        include_tags: bool = False,
        tag_syntax: TagSyntax = TagSyntax.NATIVE,
        unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
        runtime_placeholders: bool = True,
        inline_placeholders: bool = True,
        placeholder_syntaxes: Any = None,
    ) -> Iterator[ExtractItem]:
        """The package's units, projected from IDML character styles into `tag_syntax`.

        Nothing is read now: the package is checked and opened at the first request.
        """
        check_extract_options(include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders)
        projected: Iterator[ExtractItem] = project_items(
            self._extract(),
            include_tags=include_tags,
            tag_syntax=tag_syntax,
            native_syntax=TagSyntax.IDML,
            unsupported_tags=unsupported_tags,
            runtime_placeholders=runtime_placeholders,
            inline_placeholders=inline_placeholders,
            placeholder_syntaxes=placeholder_syntaxes,
        )
        return projected

    def _extract(self) -> Generator[ExtractItem, None, None]:
        """One pass over the package's stories, before projection."""
        import zipfile
        if self.source_locale and self.source_language is None:
            self.source_language = base_language(self.source_locale)
        target = self.target_locale
        if target and self.target_language is None:
            self.target_language = base_language(target)
        path = Path(self.filepath)
        if path.stat().st_size > _MAX_COMPRESSED_BYTES:
            raise ValueError(_COMPRESSED_LIMIT)
        with zipfile.ZipFile(path, "r") as zf:
            for info in _preflight_package(path, zf):
                story_file = info.filename
                story_name = _story_name(story_file)
                with zf.open(info, "r") as stream:
                    reader = _BoundedStoryReader(stream, min(info.file_size, _MAX_STORY_BYTES), story_file)
                    context: Any = iterparse_safe(reader, ("end",), "{*}ParagraphStyleRange")
                    paragraph_index = 0
                    processed_paragraphs = 0
                    for _event, paragraph in context:
                        processed_paragraphs += 1
                        result = self._extract_paragraph(paragraph, story_name, story_file, paragraph_index)
                        if result is not None:
                            yield result
                            paragraph_index += 1
                        # Dropping earlier siblings is only safe for a paragraph
                        # that no other paragraph holds: inside a run, those
                        # siblings are the holding paragraph's own text.
                        if processed_paragraphs % _RELEASE_EVERY == 0 and not _is_nested(paragraph):
                            clear_element(paragraph)
                        else:
                            paragraph.clear()

    def _extract_paragraph(
        self, psr: Any, story_name: str, story_file: str, paragraph_index: int
    ) -> ExtractItem | None:
        """The unit of one finished paragraph, or None when it holds no text."""
        char_ranges: list[Any] = []
        for child in psr:
            # Comments and processing instructions between runs carry no text.
            if isinstance(child.tag, str) and is_tag(child, "CharacterStyleRange"):
                char_ranges.append(child)
        if not char_ranges:
            return None
        if len(char_ranges) > 1:
            return self._extract_styled_paragraph(char_ranges, story_name, story_file, paragraph_index)
        text = _collect_content_text(char_ranges[0]).strip(_WHITESPACE)
        if not text:
            return None
        return story_name + ":p" + str(paragraph_index), Data(
            source=text,
            status=TranslationStatus.UNKNOWN,
            extensions={"story": story_file, "input_format": "idml"},
        )

    def _extract_styled_paragraph(
        self, char_ranges: list[Any], story_name: str, story_file: str, paragraph_index: int
    ) -> ExtractItem | None:
        """A paragraph of several runs; styled runs become paired tags."""
        parts: list[SegmentPart] = []
        tag_map: dict[str, TieData] = {}
        texts: list[str] = []
        pair_counter = 0
        tag_counter = 0
        for run in char_ranges:
            style_value: object = run.get("AppliedCharacterStyle")
            style = style_value if isinstance(style_value, str) else ""
            text = _collect_content_text(run)
            if not text:
                continue
            if not style or style == _NO_CHARACTER_STYLE:
                parts.append(TextPart(text))
                texts.append(text)
                continue
            pair_id = "pair" + str(pair_counter)
            pair_counter += 1
            open_id = "t" + str(tag_counter)
            tag_map[open_id] = TieData(
                id=open_id,
                type=TieType.CUSTOM_OPEN,
                attributes={"style": style},
                position=tag_counter,
                order=tag_counter,
                pair_id=pair_id,
                original_name="CharacterStyleRange",
            )
            parts.append(CodePart(open_id))
            tag_counter += 1
            parts.append(TextPart(text))
            texts.append(text)
            close_id = "t" + str(tag_counter)
            tag_map[close_id] = TieData(
                id=close_id,
                type=TieType.CUSTOM_CLOSE,
                position=tag_counter,
                order=tag_counter,
                pair_id=pair_id,
                original_name="CharacterStyleRange",
            )
            parts.append(CodePart(close_id))
            tag_counter += 1
        source = "".join(texts).strip(_WHITESPACE)
        if not source:
            return None
        tags: Tags | None = None
        if tag_map:
            # The outer parts are trimmed like the source, so that the inline
            # codes survive a projection that checks parts against source.
            _trim_text_parts(parts)
            tags = Tags(source_tag_map=tag_map, target_tag_map={}, source_parts=parts, target_parts=[])
        return story_name + ":p" + str(paragraph_index), Data(
            source=source,
            tags=tags,
            status=TranslationStatus.UNKNOWN,
            extensions={"story": story_file, "input_format": "idml"},
        )

