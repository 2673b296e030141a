"""Reader of IDML packages.

An IDML package is a ZIP archive. Its whole directory is checked against
fixed limits and naming rules before anything is decompressed; then every
story member is parsed incrementally, in name order, and each paragraph
(`ParagraphStyleRange`) that holds text gives one unit; so does the text a
story holds outside its paragraphs, after them. A paragraph made of
several character ranges keeps the character styles of its runs as paired
inline tags, and every inline object (a footnote, a table, an anchored
frame, a text variable, the footnote number) is a code at its place; the
paragraphs an object holds are units of their own. Text that stands
outside the character ranges (a `Content` straight in the paragraph, a
hyperlink's ranges) is read as a range of the paragraph's base formatting.

The decompressed bytes of a story pass through a bounded reader, so a member
that inflates beyond what the directory declares stops the read instead of
filling memory. No other member of the package is ever read.
"""

from __future__ import annotations

import importlib
import os
import re
from collections.abc import Generator, Iterator
from pathlib import Path
from typing import IO, TYPE_CHECKING, Any, Final, TypeAlias

from varno.type_checks import checked_optional_str, checked_str
from varno.type_checks import expected_type_error as _type_error
from varno.data.locales import base_language
from varno.data.structure import Data, SegmentPart, Tags, TextPart, TranslationStatus
from varno.parsers.bridged import BridgedExtractor
from varno.parsers.idml.paragraph_parts import ParagraphParts
from varno.parsers.idml.run_marks import RunMark, run_marks
from varno.parsers.projection import check_extract_options, project_items
from varno.io.xml_reading import is_tag, iterparse_safe, xml_errors_located, xml_file_place
from varno.types.content import TagSyntax, UnsupportedTagPolicy
from varno.io.decode_faults import refusals_naming
from varno.io.input_files import open_input
from varno.io.zip_directory import ZipLimits, check_member_name, check_zip_directory, damaged_package_naming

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
# The longest text node the story parser takes (libxml2's limit, which the
# reader keeps), in UTF-8 bytes of the text as read; the writer refuses a
# translation that would need a longer one.
MAX_TEXT_NODE_BYTES: Final = 10_000_000
_MAX_COMPRESSION_RATIO: Final = 1000.0
_MAX_MEMBER_NAME_BYTES: Final = 4096
_ZIP_LIMITS: Final = ZipLimits(
    _MAX_ZIP_ENTRIES, _MAX_COMPRESSED_BYTES, _MAX_UNCOMPRESSED_BYTES, _MAX_MEMBER_BYTES, _MAX_COMPRESSION_RATIO,
    _MAX_MEMBER_NAME_BYTES,
)

_STORY_PREFIX: Final = "Stories/Story_"
_STORY_SUFFIX: Final = ".xml"
_NO_CHARACTER_STYLE: Final = "CharacterStyle/$ID/[No character style]"
# Between the character style and the rest of a range's formatting key.
RANGE_KEY_SEPARATOR: Final = "\x1f"

# Paragraph ends between two detachings of the handled paragraphs before them.
_RELEASE_EVERY: Final = 256

_COMPRESSED_LIMIT: Final = "IDML package exceeds its compressed size limit"
_UNCOMPRESSED_LIMIT: Final = "IDML package exceeds its decompression limit"
_STORY_LIMIT: Final = "IDML Story exceeds its decompression limit: "
_ENTITY_LIMIT: Final = "IDML Story expands its entity references past its own size: "

# lxml ships no type information; the binding is reached as an untyped module.
_etree: Any = importlib.import_module("lxml.etree")
_PREDEFINED: Final[dict[str, str]] = {"amp": "&", "lt": "<", "gt": ">", "quot": '"', "apos": "'"}
_CHARACTER_REFERENCE: Final = re.compile(r"&(#[0-9]+|#[xX][0-9a-fA-F]+|amp|lt|gt|quot|apos);")
# Replacement text without markup and without references to other entities.
_PLAIN_ENTITY: Final = re.compile(r"(?:[^<&]|&(?:#[0-9]+|#[xX][0-9a-fA-F]+|amp|lt|gt|quot|apos);)*")

# Stripping at the ends of a paragraph's text; inner whitespace is kept.
WHITESPACE: Final = (
    "\t\n\x0b\x0c\r\x1c\x1d\x1e\x1f \x85\xa0\u1680"
    "\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200a"
    "\u2028\u2029\u202f\u205f\u3000"
)


def _validate_member_name(name: str, label: str = "IDML ZIP entry") -> None:
    """Refuse names that could point outside the package or are not portable.

    `label` names the kind of path in the message.
    """
    check_member_name(name, label, _MAX_MEMBER_NAME_BYTES)


def _is_story(name: str) -> bool:
    return name.startswith(_STORY_PREFIX) and name.endswith(_STORY_SUFFIX)


def _within_size_limit(package: IO[bytes], path: Path) -> IO[bytes]:
    """The opened package, unless it is over the compressed size limit."""
    if os.fstat(package.fileno()).st_size > _MAX_COMPRESSED_BYTES:
        raise ValueError(f"{path}: {_COMPRESSED_LIMIT}")
    return package


def _named_preflight(path: Path, archive: Any) -> tuple[zipfile.ZipInfo, ...]:
    """`_preflight_package`, its refusals naming the package."""
    with refusals_naming(path):
        return _preflight_package(path, archive)


def _preflight_package(path: Any, archive: Any) -> tuple[zipfile.ZipInfo, ...]:
    """The package's story members, by name, once its whole directory passes."""
    stories = [entry for entry in checked_entries(path, archive) if _is_story(entry.filename)]
    stories.sort(key=_entry_name)
    return tuple(stories)


def checked_entries(path: Any, archive: Any) -> tuple[zipfile.ZipInfo, ...]:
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
    check_zip_directory(entries, "IDML", _ZIP_LIMITS, _story_fault)
    return tuple(entries)


def _story_fault(name: str, size: int) -> str | None:
    return _STORY_LIMIT + name if _is_story(name) and size > _MAX_STORY_BYTES else None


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
        checked_str(label)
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


def _collect_content_text(element: Any, entities: StoryEntities | None = None) -> str:
    """The text of a run: its stretches, with a line feed for each `Br`."""
    return marks_text(run_marks(element, entities))


def marks_text(marks: list[RunMark]) -> str:
    """The text of a range's marks: its stretches and line breaks."""
    return "".join(mark.text for mark in marks)


class StoryEntities:
    """The internal entities of one story that stand for plain text.

    The story's parse keeps every entity reference unexpanded. An internal
    entity whose replacement text holds no markup and no reference of its
    own (beyond character references and the predefined five) is read as
    that text; all others stay references and end what is read of a
    `Content`. Expansion is counted: a story whose references would give more
    characters than `budget` is refused, so that a few bytes of references
    cannot become a flood of text.
    """

    _values: dict[str, str] | None
    _budget: int
    _label: str

    def __init__(self, budget: int, label: str) -> None:
        self._values = None
        self._budget = budget
        self._label = label

    def knows(self, reference: Any) -> bool:
        values = self._load(reference)
        return str(reference.name) in values

    def value(self, name: str) -> str:
        values = self._values
        found = "" if values is None else values.get(name, "")
        self._budget -= len(found)
        if self._budget < 0:
            raise ValueError(_ENTITY_LIMIT + self._label)
        return found

    def table(self, node: Any) -> dict[str, str]:
        """Every text entity of the story `node` belongs to, by name."""
        return dict(self._load(node))

    def _load(self, node: Any) -> dict[str, str]:
        values = self._values
        if values is not None:
            return values
        values = {}
        dtd: object = node.getroottree().docinfo.internalDTD
        if dtd is not None:
            for entity in getattr(dtd, "iterentities")():
                content: object = entity.content
                if isinstance(content, str) and _PLAIN_ENTITY.fullmatch(content) is not None:
                    values[str(entity.name)] = _CHARACTER_REFERENCE.sub(_referenced_character, content)
        self._values = values
        return values


def _referenced_character(match: re.Match[str]) -> str:
    name = match.group(1)
    if name.startswith("#x") or name.startswith("#X"):
        return chr(int(name[2:], 16))
    if name.startswith("#"):
        return chr(int(name[1:]))
    return _PREDEFINED[name]


def _is_nested(paragraph: Any) -> bool:
    for _ancestor in paragraph.iterancestors("{*}ParagraphStyleRange"):
        return True
    return False


def _release_earlier_paragraphs(paragraph: Any) -> None:
    """Detach the handled paragraphs before a finished one, so that a long
    story does not pile up in memory. Only paragraphs go, and only where
    nothing still to be read counts them: not inside another paragraph's
    run, whose text they stand in as objects, nor inside an element whose
    own text outside paragraphs the story's text reads with them as objects.
    A story's own text skips its paragraphs, so they go beside it."""
    if _is_nested(paragraph):
        return
    parent: Any = paragraph.getparent()
    if parent is None:
        return
    ancestor: Any = parent
    while ancestor is not None and not is_tag(ancestor, "Story"):
        if _holds_loose_text(ancestor):
            return
        ancestor = ancestor.getparent()
    earlier = [sibling for sibling in paragraph.itersiblings(preceding=True) if is_paragraph(sibling)]
    if is_tag(parent, "Story"):
        # The first paragraph of each run stands for the run in the story's
        # own text (`character_ranges`): it stays.
        kept = {id(sibling) for sibling in earlier if _first_of_run(sibling)}
        earlier = [sibling for sibling in earlier if id(sibling) not in kept]
    for sibling in earlier:
        parent.remove(sibling)


def _first_of_run(paragraph: Any) -> bool:
    """Whether a paragraph of a story follows no other paragraph directly
    (comments, processing instructions and `Properties` aside)."""
    for sibling in paragraph.itersiblings(preceding=True):
        if not isinstance(sibling.tag, str) or is_tag(sibling, "Properties"):
            continue
        return not is_tag(sibling, "ParagraphStyleRange")
    return True


def _holds_loose_text(element: Any) -> bool:
    """Whether an element holds text outside the paragraphs in it."""
    for child in element:
        if not isinstance(child.tag, str) or is_tag(child, "ParagraphStyleRange"):
            continue
        if is_tag(child, "Content"):
            if marks_text(run_marks(LooseRange([child]), None)):
                return True
        elif _holds_loose_text(child):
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
            part.value = part.value.lstrip(WHITESPACE)
            if part.value:
                break
            del parts[position]
            continue
        position += 1
    position = len(parts) - 1
    while position >= 0:
        part = parts[position]
        if isinstance(part, TextPart):
            part.value = part.value.rstrip(WHITESPACE)
            if part.value:
                break
            del parts[position]
        position -= 1


def character_ranges(psr: Any) -> list[Any]:
    """The ranges of a paragraph (or of a story's own text), in order: its
    `CharacterStyleRange` children, and between them each stretch of other
    children that holds text (a `Content` straight in the paragraph, a
    hyperlink's or cross-reference's source, a tracked change with ranges
    of its own) as one `LooseRange`. `Properties` are no part of any range.
    The paragraphs in a story are units of their own: where the story's own
    text stands before and after them, the first of each run of them is an
    object of that text, at its place, so that the text on either side
    keeps its side."""
    ranges: list[Any] = []
    loose: list[Any] = []
    in_story = is_tag(psr, "Story")
    after_paragraph = False
    # The first paragraph of a run after some of the story's own text.
    pending: Any = None
    for child in psr:
        # Comments and processing instructions between runs carry no text.
        if not isinstance(child.tag, str) or is_tag(child, "Properties"):
            continue
        if is_tag(child, "ParagraphStyleRange"):
            if in_story and not after_paragraph and pending is None and (ranges or _any_text(loose)):
                pending = child
            after_paragraph = True
            continue
        after_paragraph = False
        if is_tag(child, "CharacterStyleRange"):
            _add_loose(ranges, loose)
            loose = []
            if pending is not None:
                ranges.append(LooseRange([pending]))
                pending = None
            ranges.append(child)
        else:
            if pending is not None:
                loose.append(pending)
                pending = None
            loose.append(child)
    _add_loose(ranges, loose)
    return ranges


def _any_text(children: list[Any]) -> bool:
    return any(marks_text(run_marks(LooseRange([child]), None)) for child in children)


class LooseRange:
    """Children of a paragraph that stand outside its character ranges,
    read as one range in the paragraph's base formatting: it has no
    character style and no formatting of its own, and what it holds is read
    as a range's children are (`run_marks`)."""

    children: list[Any]
    attrib: dict[str, str]

    def __init__(self, children: list[Any]) -> None:
        self.children = children
        self.attrib = {}

    def __iter__(self) -> Iterator[Any]:
        return iter(self.children)

    def __len__(self) -> int:
        return len(self.children)

    def get(self, name: str, default: object = None) -> object:
        return default


def _add_loose(ranges: list[Any], loose: list[Any]) -> None:
    """Add the loose children from the first that holds text to the last
    that does, when any does; those before and after (a story's settings,
    say) hold nothing to read."""
    holding = [index for index, child in enumerate(loose) if marks_text(run_marks(LooseRange([child]), None))]
    if holding:
        # A story's paragraph that opens the stretch stands between text before it and the stretch's text.
        first = 0 if is_tag(loose[0], "ParagraphStyleRange") else holding[0]
        ranges.append(LooseRange(loose[first : holding[-1] + 1]))


def is_paragraph(element: Any) -> bool:
    """Whether an element is read as a paragraph: a `ParagraphStyleRange`,
    or a story, whose own text outside its paragraphs is one more (the
    package's wrapper of a story, which holds the story, is not)."""
    if is_tag(element, "ParagraphStyleRange"):
        return True
    if not is_tag(element, "Story"):
        return False
    return not any(isinstance(child.tag, str) and is_tag(child, "Story") for child in element)


def range_style(csr: Any) -> str:
    """A range's character style; "" for none or the no-style reference."""
    style: object = csr.get("AppliedCharacterStyle")
    if not isinstance(style, str) or style == _NO_CHARACTER_STYLE:
        return ""
    return style


def range_format(csr: Any) -> str:
    """What a range says of how its text looks besides its character style:
    its other attributes (`FontStyle`, `FillColor`, `PointSize`, ...) and
    its `Properties` (the applied font, say), in a fixed order."""
    pieces: list[str] = []
    for name, value in sorted(csr.attrib.items()):
        if name != "AppliedCharacterStyle":
            pieces.append(str(name) + '="' + str(value) + '"')
    for child in csr:
        if isinstance(child.tag, str) and is_tag(child, "Properties"):
            _append_properties(child, pieces)
    return " ".join(pieces)


def _append_properties(properties: Any, pieces: list[str]) -> None:
    """Each property as its name, its attributes and its value: `AppliedFont(type="string")=Courier`."""
    for child in properties:
        if isinstance(child.tag, str):
            pieces.append(_property_text(child))


def _property_text(element: Any) -> str:
    tag = str(element.tag)
    text = tag[tag.find("}") + 1 :]
    attributes = sorted(element.attrib.items())
    if attributes:
        text += "(" + " ".join(str(name) + '="' + str(value) + '"' for name, value in attributes) + ")"
    value: object = element.text
    inner = [_property_text(child) for child in element if isinstance(child.tag, str)]
    if inner:
        text += "=[" + " ".join(inner) + "]"
    elif isinstance(value, str) and value.strip():
        text += "=" + value.strip()
    return text


def range_key(csr: Any) -> str:
    """The formatting of a range, compared between the ranges of a paragraph."""
    return range_style(csr) + RANGE_KEY_SEPARATOR + range_format(csr)


def range_codes(char_ranges: list[Any], texts: list[str]) -> list[str | None]:
    """Per range: None when its text is in the paragraph's base formatting,
    else its formatting key, which its paired code stands for.

    The base is the look of the unstyled ranges with no formatting of their
    own; in a paragraph without one, the unstyled look that covers the most
    text (the first on a tie). A paragraph whose ranges all carry a
    character style has no base: each of them is coded.
    """
    keys = [range_key(csr) for csr in char_ranges]
    sizes: dict[str, int] = {}
    for csr, key, text in zip(char_ranges, keys, texts):
        if text and not range_style(csr):
            sizes[key] = sizes.get(key, 0) + len(text)
    base: str | None = None
    if RANGE_KEY_SEPARATOR in sizes:
        base = RANGE_KEY_SEPARATOR
    else:
        most = 0
        for key, size in sizes.items():
            if base is None or size > most:
                base = key
                most = size
    return [None if key == base else key for key in keys]


def code_key(attributes: dict[str, str]) -> str | None:
    """The formatting key of a paired code's attributes, or None when they
    name neither a character style nor a format."""
    style = attributes.get("style")
    look = attributes.get("format")
    if not style and not look:
        return None
    if not style or style == _NO_CHARACTER_STYLE:
        style = ""
    return style + RANGE_KEY_SEPARATOR + (look or "")


def _code_attributes(csr: Any) -> dict[str, str]:
    """The attributes of a range's opening code: its character style, and
    its own formatting where it has any."""
    attributes: dict[str, str] = {}
    style: object = csr.get("AppliedCharacterStyle")
    if isinstance(style, str) and style and style != _NO_CHARACTER_STYLE:
        attributes["style"] = style
    look = range_format(csr)
    if look:
        attributes["format"] = look
    return attributes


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
    # The current story's text entities.
    _entities: StoryEntities | None

    def __init__(self, filepath: str, source_locale: str = "", target_locale: str | None = None) -> None:
        checked_str(filepath)
        checked_str(source_locale)
        checked_optional_str(target_locale)
        self.filepath = filepath
        self.source_locale = source_locale
        self.target_locale = target_locale
        self.source_language = None
        self.target_language = None
        self.export_origin = ""
        self.export_timestamp = ""
        self.extensions = {"input_format": "idml", "source_file": filepath, "source_idml": filepath}
        self._entities = None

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
        with damaged_package_naming(path, "IDML"), open_input(path, "rb") as package, \
                zipfile.ZipFile(_within_size_limit(package, path), "r") as zf:
            for info in _named_preflight(path, zf):
                story_file = info.filename
                story_name = _story_name(story_file)
                self._entities = StoryEntities(info.file_size, story_file)
                with zf.open(info, "r") as stream, xml_errors_located(xml_file_place(path, story_file)):
                    reader = _BoundedStoryReader(stream, min(info.file_size, _MAX_STORY_BYTES), story_file)
                    context: Any = iterparse_safe(reader, ("end",), ("{*}ParagraphStyleRange", "{*}Story"))
                    paragraph_index = 0
                    processed_paragraphs = 0
                    for _event, paragraph in context:
                        if not is_paragraph(paragraph):
                            continue
                        processed_paragraphs += 1
                        result = self._extract_paragraph(paragraph, story_name, story_file, paragraph_index)
                        if result is not None:
                            yield result
                            paragraph_index += 1
                        paragraph.clear()
                        if processed_paragraphs % _RELEASE_EVERY == 0:
                            _release_earlier_paragraphs(paragraph)

    def _extract_paragraph(
        self, psr: Any, story_name: str, story_file: str, paragraph_index: int
    ) -> ExtractItem | None:
        """The unit of one finished paragraph, or None when it holds no text."""
        char_ranges = character_ranges(psr)
        if not char_ranges:
            return None
        return self._extract_styled_paragraph(char_ranges, story_name, story_file, paragraph_index)

    def _story_entities(self) -> StoryEntities:
        entities = self._entities
        if entities is None:
            entities = StoryEntities(_MAX_STORY_BYTES, self.filepath)
            self._entities = entities
        return entities

    def _extract_styled_paragraph(
        self, char_ranges: list[Any], story_name: str, story_file: str, paragraph_index: int
    ) -> ExtractItem | None:
        """The unit of a paragraph's runs. In a paragraph of several runs,
        every run whose formatting is not the paragraph's base becomes a
        paired code around its text (a lone run gives none); every inline
        object is a code at its place."""
        entities = self._story_entities()
        marks = [run_marks(run, entities) for run in char_ranges]
        texts = [marks_text(run) for run in marks]
        source = "".join(texts).strip(WHITESPACE)
        if not source:
            return None
        builder = ParagraphParts()
        keys = range_codes(char_ranges, texts) if len(char_ranges) > 1 else [None]
        for run, held, key in zip(char_ranges, marks, keys):
            builder.add_range(held, None if key is None else _code_attributes(run))
        parts = builder.finish()
        tags: Tags | None = None
        if builder.tag_map:
            # The outer parts are trimmed like the source, so that the inline
            # codes survive a projection that checks parts against source.
            _trim_text_parts(parts)
            tags = Tags(source_tag_map=builder.tag_map, target_tag_map={}, source_parts=parts, target_parts=[])
        return story_name + ":p" + str(paragraph_index), Data(
            source=source,
            tags=tags,
            status=TranslationStatus.UNKNOWN,
            extensions={"story": story_file, "input_format": "idml"},
        )


# The package rules the IDML writer shares with this reader, and the
# older names of those it takes by their own.
_WHITESPACE: Final = WHITESPACE
_checked_entries = checked_entries
is_story = _is_story
story_name = _story_name
validate_member_name = _validate_member_name
