"""One story member of an IDML package rewritten: its paragraphs, numbered as
the reader numbers them, take their replacement plans in one streaming pass.
"""

from __future__ import annotations

import io
import zipfile
from collections.abc import Iterator
from typing import Any

from varno.core.logger import logger
from varno.data.structure import Data
from varno.export_projection import prepare_export_data
from varno.exporters.idml.paragraph import ParagraphLayout
from varno.exporters.idml.paragraph import write_pieces
from varno.exporters.idml.paragraph import write_plain
from varno.exporters.idml.splice import ContentChange
from varno.exporters.idml.splice import splice_contents
from varno.io.atomic import raise_if_cancelled
from varno.io.xml_reading import xml_errors_located
from varno.io.xml_reading import xml_file_place
from varno.parsers.idml.extraction import IdmlExtractor
from varno.parsers.idml.extraction import StoryEntities
from varno.parsers.idml.extraction import character_ranges
from varno.parsers.idml.extraction import is_paragraph
from varno.parsers.idml.run_marks import stretch_texts
from varno.exporters.idml.limits import COPY_BUFFER_BYTES, COPY_BUFFER_BYTES as _COPY_BUFFER_BYTES, DOCTYPE, MAX_OUTPUT_STORY_BYTES, MAX_OUTPUT_STORY_BYTES as _MAX_OUTPUT_STORY_BYTES, MAX_STORY_BYTES, MAX_STORY_BYTES as _MAX_STORY_BYTES
from varno.exporters.idml.plans import ReplacementPlan, ReplacementPlan as _ReplacementPlan, replacement_plan, replacement_plan as _replacement_plan
from varno.exporters.idml.spool import PlanCursor, PlanCursor as _PlanCursor, ReplacementStore, ReplacementStore as _ReplacementStore
from varno.exporters.idml.streams import IdmlBoundedReader, IdmlBoundedReader as _BoundedReader, IdmlBoundedWriter, IdmlBoundedWriter as _BoundedWriter

# lxml ships no type information; the binding is reached as an untyped module.
from lxml import etree as _etree  # type: ignore[import-untyped]

# --- story rewriting --------------------------------------------------------------


def rewrite_story_member(
    source: zipfile.ZipFile,
    target: zipfile.ZipFile,
    info: zipfile.ZipInfo,
    record: zipfile.ZipInfo,
    store: ReplacementStore,
    locale: str,
    cancellation: Any,
) -> None:
    name = info.filename
    # The parser holds the whole story as a tree anyway; its bytes are held
    # beside it, so that the unchanged ones can be copied.
    chunks: list[bytes] = []
    with source.open(info, "r") as input_member:
        reader = IdmlBoundedReader(input_member, min(info.file_size, MAX_STORY_BYTES), name, cancellation)
        while True:
            chunk = reader.read(COPY_BUFFER_BYTES)
            if not chunk:
                break
            chunks.append(chunk)
        if reader.bytes_read != info.file_size:
            raise ValueError("IDML Story size does not match its directory record: " + name)
    with target.open(record, "w") as output_member, xml_errors_located(xml_file_place(source.filename, name)):
        writer = IdmlBoundedWriter(output_member, MAX_OUTPUT_STORY_BYTES, name, cancellation)
        unplaced = splice_story(b"".join(chunks), writer, store, locale, name, cancellation)
    if unplaced:
        logger.warning(
            "IDML export: %d translated paragraph(s) of %s match no paragraph of the source and were not written",
            unplaced,
            name,
        )
_rewrite_story_member = rewrite_story_member


def splice_story(
    data: bytes, writer: IdmlBoundedWriter, store: ReplacementStore, locale: str, name: str, cancellation: Any
) -> int:
    """Write the story with its translations into its own bytes, or through
    the serializer when its bytes cannot be matched; the plans left unplaced."""
    plans = PlanCursor(store.iter_story(locale, name))
    try:
        changes, count, entities = story_changes(data, plans, name, cancellation)
        unplaced = plans.remaining()
    finally:
        plans.close()
    raise_if_cancelled(cancellation)
    if splice_contents(data, changes, count, writer.write, entities):
        return unplaced
    plans = PlanCursor(store.iter_story(locale, name))
    try:
        reader = IdmlBoundedReader(io.BytesIO(data), len(data), name, cancellation)
        stream_rewrite_story(reader, writer, plans, cancellation, doctype_of(data))
        return plans.remaining()
    finally:
        plans.close()


def story_changes(
    data: bytes, plans: PlanCursor, name: str, cancellation: Any
) -> tuple[dict[int, ContentChange], int, dict[str, str]]:
    """The old and new texts of the stretches of every `Content` element a
    plan changes, by the element's number in document order, how many there
    are, and the story's text entities."""
    parser: Any = _etree.XMLParser(resolve_entities=False, load_dtd=False, no_network=True, huge_tree=False)
    root: Any = _etree.fromstring(data, parser)
    contents = [node for node in root.iter() if element_local_name(node) == "Content"]
    # Each pass over the story's texts expands its entities once at most.
    texts = StoryEntities(2 * len(data), name)
    before = [tuple(stretch_texts(node, texts)) for node in contents]
    raise_if_cancelled(cancellation)
    apply_plans(root, 0, plans, story_extractor(len(data), name))
    changes: dict[int, ContentChange] = {}
    for number, node in enumerate(contents):
        after = tuple(stretch_texts(node, texts))
        if after != before[number]:
            changes[number] = (before[number], after)
    return changes, len(contents), texts.table(root)


def story_extractor(size: int, name: str) -> IdmlExtractor:
    """The reader's paragraph step for one story of `size` bytes."""
    extractor = IdmlExtractor("")
    # A sum, not a product: a story at the size bound would leave the
    # compiled small-integer range in a multiplication (see `_probes` of
    # the PO reader's id index).
    extractor._entities = StoryEntities(size + size, name)
    return extractor


def doctype_of(data: bytes) -> str | None:
    """The story's document type declaration as written, or None.

    Its internal subset declares the entities the story's references name;
    a story written without it would not be well-formed.
    """
    match = DOCTYPE.match(data)
    if match is None:
        return None
    try:
        return match.group(1).decode("utf-8")
    except UnicodeDecodeError:
        return None


def stream_rewrite_story(
    source: IdmlBoundedReader, target: IdmlBoundedWriter, plans: PlanCursor, cancellation: Any, doctype: str | None = None
) -> None:
    parser: Any = _etree.iterparse(
        source,
        events=("start", "end", "comment", "pi"),
        resolve_entities=False,
        load_dtd=False,
        no_network=True,
        huge_tree=False,
    )
    events: Iterator[tuple[str, Any]] = iter(parser)
    root: Any = None
    for event, node in events:
        if event == "start":
            root = node
            break
    if root is None:
        raise ValueError("IDML Story XML has no document element")
    attributes = dict(root.attrib)
    namespaces = dict(root.nsmap)
    extractor = story_extractor(source._limit, source._label)
    paragraph_index = 0
    root_text_written = False
    root_closed = False
    output = WriterStream(target)
    with _etree.xmlfile(output, encoding="UTF-8") as document:
        document.write_declaration(version="1.0")
        if doctype is not None:
            document.write_doctype(doctype)
        with document.element(root.tag, attributes, nsmap=namespaces):
            # A child's tail may still grow when its end comes (the parser
            # reads on in chunks): it is written at the next child or the
            # story's end.
            written: Any = None
            for event, node in events:
                raise_if_cancelled(cancellation)
                if node is root:
                    if event == "end":
                        root_text_written = write_root_text(document, root, root_text_written)
                        _write_tail(document, written)
                        written = None
                        root_closed = True
                    continue
                if node.getparent() is not root:
                    continue
                root_text_written = write_root_text(document, root, root_text_written)
                _write_tail(document, written)
                written = None
                if event == "end":
                    paragraph_index = apply_plans(node, paragraph_index, plans, extractor)
                    document.write(node, with_tail=False)
                    clear_written_element(node)
                    written = node
                elif event in ("comment", "pi"):
                    document.write(node, with_tail=False)
                    written = node
        document.flush()
    if not root_closed:
        raise ValueError("IDML Story XML ended before its document element closed")
_stream_rewrite_story = stream_rewrite_story


class WriterStream:
    """The file-like face of a bounded writer that lxml's writer expects."""

    _writer: IdmlBoundedWriter

    def __init__(self, writer: IdmlBoundedWriter) -> None:
        self._writer = writer

    def write(self, data: bytes) -> int:
        return self._writer.write(bytes(data))

    def flush(self) -> None:
        return None


def write_root_text(document: Any, root: Any, written: bool) -> bool:
    if written:
        return True
    text: object = root.text
    if isinstance(text, str) and text:
        document.write(text)
        return True
    return False


def paragraphs_in_end_order(element: Any) -> Iterator[Any]:
    """The paragraphs (`is_paragraph`) in and under `element`, in the order their end tags close."""
    for child in element:
        if isinstance(child.tag, str):
            yield from paragraphs_in_end_order(child)
    if is_paragraph(element):
        yield element


def apply_plans(element: Any, paragraph_index: int, plans: PlanCursor, extractor: IdmlExtractor) -> int:
    """Apply the plans of the paragraphs in `element`; the next paragraph number.

    A paragraph takes a number when the reader gives it a unit; its nested
    paragraphs' text is not its own, so the order the plans are applied in
    does not change what the reader sees.
    """
    for paragraph in list(paragraphs_in_end_order(element)):
        if extractor._extract_paragraph(paragraph, "", "", 0) is None:
            continue
        plan = plans.take(paragraph_index)
        if plan is not None:
            apply_plan(paragraph, plan, extractor._story_entities())
        paragraph_index += 1
    return paragraph_index
_apply_plans = apply_plans


def _write_tail(document: Any, node: Any) -> None:
    if node is None:
        return
    tail: object = node.tail
    if isinstance(tail, str) and tail:
        document.write(tail)


def clear_written_element(element: Any) -> None:
    """Free a written child of the story and the siblings before it.

    Its tail stays as it is: the parser may still be growing that very text
    node, and one put in its place would be written past its end.
    """
    parent: Any = element.getparent()
    element.clear(keep_tail=True)
    if parent is not None:
        while element.getprevious() is not None:
            del parent[0]
_clear_written_element = clear_written_element


# --- paragraph text -----------------------------------------------------------------


def local_name(tag: object) -> str:
    if isinstance(tag, bytes):
        tag = tag.decode("utf-8")
    if not isinstance(tag, str):
        return ""
    position = tag.find("}")
    return tag[position + 1 :] if position >= 0 else tag
_local_name = local_name


def element_local_name(element: Any) -> str:
    tag: object = getattr(element, "tag", "")
    return local_name(tag)
_element_local_name = element_local_name


def apply_plan(psr: Any, plan: ReplacementPlan, entities: StoryEntities | None = None) -> None:
    char_ranges = character_ranges(psr)
    if not char_ranges:
        return
    layout = ParagraphLayout(char_ranges, entities if entities is not None else StoryEntities(MAX_STORY_BYTES, ""))
    if plan.range_texts is None:
        write_plain(layout, plan.target_text)
    else:
        write_pieces(layout, plan.range_texts)
_apply_plan = apply_plan


def replace_paragraph_text(psr: Any, unit: Data) -> None:
    """Apply a unit's translation to one paragraph, as a plan of it would be."""
    apply_plan(psr, replacement_plan(0, unit))
_replace_paragraph_text = replace_paragraph_text


def story_name_from_units(units: dict[str, Data]) -> str:
    for unit_id in units:
        return unit_id.split(":", 1)[0]
    return ""
_story_name_from_units = story_name_from_units


def apply_translations(root: Any, units: dict[str, Data], *, resolve_placeholders: bool) -> None:
    """Apply units to a story tree held in memory, numbering paragraphs as the reader does."""
    story = story_name_from_units(units)
    extractor = IdmlExtractor("")
    number = 0
    for paragraph in list(paragraphs_in_end_order(root)):
        if extractor._extract_paragraph(paragraph, "", "", 0) is None:
            continue
        unit_id = story + ":p" + str(number)
        unit = units.get(unit_id)
        number += 1
        if unit is None or unit.target is None:
            continue
        replace_paragraph_text(
            paragraph, prepare_export_data(unit, resolve_placeholders=resolve_placeholders, unit_id=unit_id)
        )
_apply_translations = apply_translations
