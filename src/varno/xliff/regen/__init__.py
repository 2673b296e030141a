"""XLIFF regeneration: the translations of a document written into a copy of
an XLIFF 1.2, 2.0 or 2.1 file.

The file is spliced: each unit element (1.2 `trans-unit`, 2.x `segment`)
is looked up under the id the XLIFF reader gives it, and only the content
of its `target` changes, or a `target` is added after the `source` (after
the `seg-source` in 1.2, as its content model wants). Every other
character of the file is copied as it stood. A translation equal to the
one in the file leaves its unit untouched. A translation without codes
for a target split by segment markers keeps the markers after its text
(`kept_codes`), warning naming the unit. A 2.x file that gains targets
gains the root's `trgLang` too, when the locale is known. Errors of the
splicer, the parser and the lookup propagate, and no output is committed
then.

A file in UTF-8 is spliced natively (`native_splice`): the splicer hands
over each unit element's id and target text, and a unit whose target is
plain text is answered with its new content alone; the records of units
with inline codes are built here on the record as lxml parses it. A 1.2
target the file already holds as the unit would write it is found so
natively and left, without preparing the unit here (`unchanged_codes`); the
new content of a 1.2 target with codes is rebuilt natively too, as lxml
would write it rebuilt here, for every unit whose codes need nothing only
lxml does (a record that does falls back to lxml). Other
files take the Python splicer (`xml_splice`); both roads make the same
decisions and write the same bytes.
"""

from __future__ import annotations

from collections.abc import Mapping, Sequence
from pathlib import Path
from typing import IO, Any

from varno.core.unit_names import unit_name
from varno.core.collection import collection_paused
from varno.core.logger import logger
from varno.data.structure import BaseStructure, Data, StreamingStructure, TextPart, held_targets
from varno.data.targets import get_target
from varno.exporters.regen import limits
from varno.exporters.regen.lookup import replacement_for_unit, replacement_for_unit as _replacement_for_unit, UnitProvider, UnitProvider as _UnitProvider
from varno.exporters.regen.element_content import (
    UnpairedAnnotation,
    replace_xml_payload, replace_xml_payload as _replace_xml_payload,
    target_parts, target_parts as _target_parts,
    target_tag_map, target_tag_map as _target_tag_map,
    annotation_refusal,
)
from varno.exporters.code_markup import CodeContentError
from varno.exporters.regen.unit_code_ends import UnitCodeEnds, holds_lone_ends
from varno.exporters.regen.native_splice import CONTENT, INSERT, RECORD, splice_natively
from varno.exporters.regen.read_selection import ReadSelection
from varno.exporters.regen.unchanged_codes import UnchangedCodes
from varno.exporters.regen.kept_codes import (
    code_names,
    held_codes,
    holds_annotation_ends,
    holds_segment_markers,
    kept_annotation_end,
    lone_annotation_ends,
    put_codes_after,
)
from varno.exporters.regen.target_marks import held_marks, put_back
from varno.exporters.regen.unit_ids import UnitIds
from varno.exporters.regen.well_formedness import root_version
from varno.exporters.regen.xml_record import (
    RecordEdits,
    RecordElement,
    element_text,
    escape_text,
    holds_comments,
    indentation_before,
    inner_markup,
    inner_markup_as_read,
    parsed_element,
    parsed_record,
    record_tree,
    spliced_record,
)
from varno.exporters.regen.xml_splice import (
    START_TAG,
    HeldOutput,
    SplicedRecord,
    StartTag,
    escape_attribute,
    splice_xml_file,
)
from varno.exporters.xml_stream import check_own_target_placed, interchange_resolves, own_target_locale
from varno.io.atomic import raise_if_cancelled
from varno.io.input_files import NamelessReader, input_held, input_path, open_held_input
from varno.io.text_faults import raise_unit_text_fault

from lxml import etree  # type: ignore[import-untyped]

_XLIFF2_NS_PREFIX = "urn:oasis:names:tc:xliff:document:2."
# States of a target on the native road.
_ABSENT = 0
_TEXT = 1
_MARKUP = 3


def regenerate_xliff(
    document: BaseStructure | StreamingStructure,
    original_filepath: Any,
    output_path: Any,
    *,
    target_locale: str | None,
    resolve_placeholders: bool,
    cancellation: Any,
) -> None:
    # The file's looks before the splice (the path check, the version) and
    # the splice itself read a small file once.
    with input_held(original_filepath):
        _regen_xliff_held(
            document,
            original_filepath,
            output_path,
            target_locale=target_locale,
            resolve_placeholders=resolve_placeholders,
            cancellation=cancellation,
        )
_regen_xliff = regenerate_xliff


def _regen_xliff_held(
    document: BaseStructure | StreamingStructure,
    original_filepath: Any,
    output_path: Any,
    *,
    target_locale: str | None,
    resolve_placeholders: bool,
    cancellation: Any,
) -> None:
    source = input_path(original_filepath)
    output = Path(output_path)
    xliff2 = _is_xliff2(source)
    with UnitIds() as ids:
        # The copy makes no lasting objects: the collector would only walk the document.
        resolves = interchange_resolves(resolve_placeholders)
        provider = UnitProvider(document, resolve_placeholders=resolves, texts_only=True)
        with provider, collection_paused():
            # The native writer writes 1.2 codes only: 2.x targets all take the Python step.
            unchanged = None if xliff2 else UnchangedCodes(document, provider, resolve=resolves, tmx=False)
            rewrite = _XliffRewrite(document, target_locale, provider, ids, xliff2, unchanged)
            selection = ReadSelection(document, "xliff", target_locale, xliff2=xliff2)
            rewrite.selection = selection
            spliced = splice_natively(
                source,
                output,
                format_name="xliff2" if xliff2 else "xliff12",
                handler=_NativeXliffStep(rewrite, cancellation),
                cancellation=cancellation,
                output_ready=rewrite.set_output,
                select=selection.select,
            )
            if not spliced:
                selection.dropped()
                splice_xml_file(
                    source,
                    output,
                    record_names=frozenset({"segment"} if xliff2 else {"trans-unit"}),
                    rewrite_record=rewrite.rewrite_unit,
                    on_start=rewrite.start_element,
                    on_end=rewrite.end_element,
                    cancellation=cancellation,
                    output_ready=rewrite.set_output,
                )
            if not selection.copied_translations():
                provider.warn_if_unmatched(original_filepath)


def _is_xliff2(path: Path) -> bool:
    """Whether the root declares a version other than 1.x, as the reader decides."""
    with open_held_input(path) as stream:
        # The root's start tag as the native check reads it; lxml only where
        # that check does not hold (it then raises lxml's own error).
        read, version_read = root_version(stream)
    if read:
        return version_read is not None and not version_read.startswith("1")
    with open_held_input(path) as stream:
        # lxml would take a named stream's name for the document's URL, and
        # refuses a name that is not UTF-8; the file's bytes are all it needs.
        events: Any = etree.iterparse(
            NamelessReader(stream), events=("start",), no_network=True, resolve_entities=False, load_dtd=False,
            huge_tree=False,
        )
        for _event, root in events:
            version: object = root.get("version")
            if version is None:
                return False
            return not isinstance(version, str) or not version.startswith("1")
    return False


class _XliffRewrite:
    """The state of one XLIFF regeneration, with the splicer's callbacks."""

    _document: BaseStructure | StreamingStructure
    _target_locale: str | None
    _provider: UnitProvider
    _ids: UnitIds
    _xliff2: bool
    _file_index: int
    _file_stack: list[tuple[int, str | None]]
    _root_target_language: str | None
    _unit_id: str
    _output: HeldOutput | None
    # The root's start tag while it waits to learn whether it needs `trgLang`.
    _held_root: str | None
    # The unit whose target is being written, named if it must be refused.
    _unit_id_written: str
    _unchanged: UnchangedCodes | None
    selection: ReadSelection | None
    # The language of the units' own targets, and whether the document
    # knows several target languages.
    _own_locale: str | None
    _several_locales: bool

    def __init__(
        self,
        document: BaseStructure | StreamingStructure,
        target_locale: str | None,
        provider: UnitProvider,
        ids: UnitIds,
        xliff2: bool,
        unchanged: UnchangedCodes | None = None,
    ) -> None:
        self._document = document
        self._target_locale = target_locale
        self._provider = provider
        self._ids = ids
        self._xliff2 = xliff2
        self._file_index = 0
        self._file_stack = []
        self._root_target_language = None
        # The id of the open 2.x `unit`, part of its segments' ids.
        self._unit_id = ""
        self._output = None
        self._held_root = None
        self._unit_id_written = ""
        self._unchanged = unchanged
        # Set once the splicer hands over only the units touched since the read.
        self.selection: ReadSelection | None = None
        self._own_locale = own_target_locale(document, target_locale)
        self._several_locales = len(set(document.target_locales)) > 1

    def set_output(self, output: HeldOutput) -> None:
        self._output = output

    def start_element(self, tag: StartTag) -> bool:
        name = tag.local
        if name == "file":
            self._file_stack.append((self._file_index, tag.attributes.get("target-language")))
            self._file_index += 1
        elif name == "unit" and self._xliff2:
            self._unit_id = tag.attributes.get("id") or ""
        elif name == "xliff" and self._xliff2:
            self._root_target_language = tag.attributes.get("trgLang")
            if self._root_target_language is None:
                self._held_root = tag.text
                return True
        return False

    def end_element(self, name: str) -> None:
        if name == "file" and self._file_stack:
            self._file_stack.pop()
        elif name == "unit":
            self._unit_id = ""

    def rewrite_unit(self, record: SplicedRecord) -> str | None:
        # Every unit element takes its id, so that the ids stay in step with
        # the reader's even for units that are left as they are.
        root = record_tree(record)
        file_index = self._file_stack[-1][0] if self._file_stack else 0
        element_id = root.attributes(record.text).get("id") or ""
        unit_id = self._ids.xliff_id(element_id, self._unit_id, file_index, self._xliff2)
        if not self._file_stack:
            return None
        found = self._translation(unit_id, element_id, self._unit_id, self._file_stack[-1][1])
        if found is None:
            return None
        unit, locale, replacement = found
        try:
            return self._rewritten(record, root, unit, replacement, locale)
        except (UnpairedAnnotation, CodeContentError) as half:
            raise annotation_refusal(unit_id, half) from None
        except (ValueError, UnicodeEncodeError) as error:
            raise_unit_text_fault("XLIFF text", unit_id, unit, error, True)

    def _rewritten(
        self, record: SplicedRecord, root: RecordElement, unit: Data | None, replacement: str, locale: str | None
    ) -> str | None:
        """The record with the unit's translation in its target; None when nothing changes."""
        edits = RecordEdits(record.text)
        ends = self._unit_code_ends(unit, locale)
        exact, kept = _splice_xliff_target(record, root, edits, unit, replacement, locale, ends)
        if kept:
            logger.warning(
                "unit " + unit_name(self._unit_id_written) + ": the XLIFF target held segment markers or annotation"
                " ends (" + kept + ") that the translation, plain text, has no place for; they are kept after its text"
            )
        if not exact:
            logger.warning(
                "unit " + unit_name(self._unit_id_written) + ": the XLIFF target held a comment or processing"
                " instruction inside text the translation changed, or inside a code it left out; it is kept at"
                " the nearest place: the start or end of that text, or the end of the target"
            )
        if ends is not None and ends.isolated:
            logger.warning(
                "unit " + unit_name(self._unit_id_written) + ": the translations of the XLIFF unit's segments keep one"
                " end only of the code pair " + ", ".join(ends.isolated) + "; it is written isolated"
            )
        if not edits.changed:
            return None
        self._target_written(locale)
        return edits.result()

    def _unit_code_ends(self, unit: Data | None, locale: str | None) -> UnitCodeEnds | None:
        """The ends of pairs across segments that the unit's segments keep,
        when the target holds one; None otherwise."""
        if not self._xliff2 or not holds_lone_ends(target_parts(unit, locale), target_tag_map(unit, locale)):
            return None
        segments = list(self._provider.segments_of(self._unit_id_written))
        return UnitCodeEnds(
            ((target_parts(segment, locale), target_tag_map(segment, locale)) for segment in segments),
            [_source_sides(segment) for segment in segments] if segments else None,
        )

    def _touched_only(self) -> bool:
        """Whether only units touched since the read are handed over: the
        native look for a target written as the file holds it then finds
        next to none, and is left out (the step itself finds those)."""
        selection = self.selection
        return selection is not None and selection.taken

    def native_unit(self, index: int, item: tuple[Any, ...], splicer: Any) -> tuple[int, str] | None:
        """The edit of one record of the native road: (kind, text), or None."""
        unit_id: str = item[1]
        in_file: bool = item[3]
        if not in_file:
            return None
        markup: str | None = item[10]
        held: str | None = item[7] if item[6] == _TEXT else markup
        if held is not None and not self._touched_only() and self._target_unchanged(unit_id, item[4], held, markup is not None):
            return None
        found = self._translation(unit_id, item[2], item[5], item[4])
        if found is None:
            return None
        unit, locale, replacement = found
        try:
            return self._native_edit(index, item, splicer, unit, locale, replacement)
        except (UnpairedAnnotation, CodeContentError) as half:
            raise annotation_refusal(unit_id, half) from None
        except (ValueError, UnicodeEncodeError) as error:
            raise_unit_text_fault("XLIFF text", unit_id, unit, error, True)

    def _target_unchanged(self, unit_id: str, file_language: str | None, held: str, coded: bool) -> bool:
        """Whether the unit's target would be written as the file holds it
        (the markup or the text `held`), told natively; False leaves the unit
        to the Python step."""
        unchanged = self._unchanged
        unit = unchanged.unit(unit_id) if unchanged is not None else None
        if unchanged is None or unit is None:
            return False
        check_own_target_placed("XLIFF", unit_id, unit, self._own_locale, self._several_locales)
        # A unit without a targets map (most units read from one file) has
        # no entry under any locale.
        locale = self._locale(file_language) if held_targets(unit) else None
        return unchanged.same(unit, get_target(unit, locale) if locale is not None else None, held, coded)

    def _native_edit(
        self, index: int, item: tuple[Any, ...], splicer: Any, unit: Data | None, locale: str | None, replacement: str
    ) -> tuple[int, str] | None:
        plain = _plain_text(target_parts(unit, locale), replacement)
        marks: bool = item[11]
        if marks:
            # Comments and processing instructions are kept on the record as
            # lxml parses it.
            record = spliced_record(splicer, index)
            rewritten = self._rewritten(record, record_tree(record), unit, replacement, locale)
            return None if rewritten is None else (RECORD, rewritten)
        if plain is None:
            rebuilt = self._natively_rebuilt(item, unit, locale)
            if rebuilt is not None:
                before, content = rebuilt
                if content == before:
                    return None
                self._target_written(locale)
                return CONTENT, content
            # Inline codes are built on the record as lxml parses it.
            record = spliced_record(splicer, index)
            rewritten = self._rewritten(record, record_tree(record), unit, replacement, locale)
            return None if rewritten is None else (RECORD, rewritten)
        state: int = item[6]
        if state == _MARKUP and (holds_segment_markers(item[10]) or holds_annotation_ends(item[10])):
            # The target's segment markers (and annotation ends paired in
            # other segments) are kept after the plain text, on the record as
            # lxml parses it.
            record = spliced_record(splicer, index)
            rewritten = self._rewritten(record, record_tree(record), unit, replacement, locale)
            return None if rewritten is None else (RECORD, rewritten)
        if state != _ABSENT:
            held: str | None = item[7]
            if state == _TEXT and held == plain:
                return None
            content = escape_text(plain)
            if not content and item[8]:
                return None
            self._target_written(locale)
            return CONTENT, content
        insertion: tuple[bool, str, str, str, str] = item[9]
        name, declaration = _target_name(insertion[2], insertion[3], insertion[4])
        markup = "<" + name + declaration + ">" + escape_text(plain) + "</" + name + ">"
        self._target_written(locale)
        return INSERT, insertion[1] + markup if insertion[0] else markup

    def _natively_rebuilt(self, item: tuple[Any, ...], unit: Data | None, locale: str | None) -> tuple[str, str] | None:
        """The content of a 1.2 target the file holds and the content the
        unit's codes rebuild it with, both as lxml writes them, made natively;
        None when the record is for the Python step: a 2.x target, one to be
        added, one whose markup lxml would write otherwise than it reads
        (comments, CDATA, prefixes), or codes only that step writes."""
        unchanged = self._unchanged
        if unchanged is None or unit is None:
            return None
        markup: str | None = item[10]
        before: str | None
        if markup is not None:
            before = unchanged.spelled(markup)
        elif item[6] == _TEXT:
            before = escape_text(item[7])
        else:
            return None
        if before is None:
            return None
        selected = get_target(unit, locale) if locale is not None else None
        content = unchanged.rebuilt(unit, selected if selected is not None and selected.tags is not None else None)
        if content is None:
            return None
        return before, content

    def _translation(
        self, unit_id: str, element_id: str, unit_context: str, file_language: str | None
    ) -> tuple[Data | None, str | None, str] | None:
        """The unit, the locale and the text to write for a unit element
        inside a file; None when there is no translation for it."""
        locale = self._locale(file_language)
        unit = self._provider.get(unit_id, locale)
        if unit is None and locale is not None:
            unit = self._merged_unit(element_id, unit_context, locale)
        if unit is not None:
            check_own_target_placed("XLIFF", unit_id, unit, self._own_locale, self._several_locales)
        if locale is None and self._xliff2 and unit is not None:
            locale = self._locale_of_targets(unit)
        replacement = self._provider.noted(replacement_for_unit(unit, locale))
        if replacement is None:
            return None
        # A 2.x target needs the root's `trgLang`, which nothing names: the
        # unit is refused once its target must be written (`_target_written`);
        # a target the file holds already is left as it is.
        self._unit_id_written = unit_id
        return unit, locale, replacement

    def _locale_of_targets(self, unit: Data) -> str | None:
        """The language of the unit's only translation, which then holds for
        the whole file (one `trgLang`); None when the unit has none or several."""
        locales = [locale for locale, entry in unit.targets.items() if entry.text is not None]
        if len(locales) != 1 or unit.target is not None:
            return None
        self._target_locale = locales[0]
        return locales[0]

    def _merged_unit(self, element_id: str, unit_context: str, locale: str) -> Data | None:
        """The unit that reading folded this element into: a file of another
        language repeats the units of the first under their own ids, and the
        reader keeps one unit with a target per language."""
        if self._xliff2 and unit_context:
            base = unit_context + ":" + element_id if element_id else unit_context
        else:
            base = element_id
        if not base:
            return None
        found = self._provider.get(base, locale)
        if found is not None and get_target(found, locale) is not None:
            return found
        return None

    def _target_written(self, locale: str | None) -> None:
        if locale is None and self._xliff2:
            raise ValueError(
                "XLIFF 2 regeneration of unit " + unit_name(self._unit_id_written) + " has no target language: the file's"
                " root has no trgLang and the document names no target locale; pass target_locale=, for example"
                ' target_locale="de"'
            )
        held = self._held_root
        output = self._output
        if held is None or output is None:
            return
        self._held_root = None
        output.release(_with_attribute(held, "trgLang", locale) if locale else None)

    def _locale(self, file_language: str | None) -> str | None:
        if self._target_locale:
            return self._target_locale
        declared = self._root_target_language if self._xliff2 else file_language
        if declared:
            return declared
        return self._document.target_locale


class _NativeXliffStep:
    """The records of one native step, answered by the rewrite."""

    _rewrite: _XliffRewrite
    _cancellation: Any

    def __init__(self, rewrite: _XliffRewrite, cancellation: Any) -> None:
        self._rewrite = rewrite
        self._cancellation = cancellation

    def step(self, items: list[Any], splicer: Any) -> tuple[list[tuple[int, int, int, str]], bool]:
        rewrite = self._rewrite
        cancellation = self._cancellation
        edits: list[tuple[int, int, int, str]] = []
        hold = False
        for index, item in enumerate(items):
            if item[0] == 1:
                hold = rewrite.start_element(StartTag(item[1], item[2], item[3]))
                continue
            if cancellation is not None:
                raise_if_cancelled(cancellation)
            edit = rewrite.native_unit(index, item, splicer)
            if edit is not None:
                edits.append((index, edit[0], 0, edit[1]))
        return edits, hold


def _plain_text(parts: Sequence[object], replacement: str) -> str | None:
    """The target's text when it is written without inline codes: the
    replacement when the unit has no parts, the text of its parts when they
    are all text (which is how lxml would build them); None for codes."""
    if not parts:
        return replacement
    pieces: list[str] = []
    for part in parts:
        if type(part) is not TextPart:
            return None
        pieces.append(part.value)
    return "".join(pieces)


def _with_attribute(tag: str, name: str, value: str) -> str:
    """A start tag with one more attribute after its last one."""
    match = START_TAG.match(tag)
    if match is None:
        return tag
    at = match.end(2)
    return tag[:at] + " " + name + '="' + escape_attribute(value) + '"' + tag[at:]


def _splice_xliff_target(
    record: SplicedRecord,
    root: RecordElement,
    edits: RecordEdits,
    unit: Data | None,
    replacement: str,
    locale: str | None,
    ends: UnitCodeEnds | None,
) -> tuple[bool, str]:
    """Put the translation into the unit's target, or add a target for it.
    Tells whether each comment or processing instruction of the target was
    kept exactly where it stood, and names the codes of the target that a
    translation without codes kept after its text ("" for none)."""
    target = root.child("target")
    plain = _plain_text(target_parts(unit, locale), replacement)
    if target is not None and plain is not None:
        if element_text(record, target) == plain:
            return True, ""
        parsed = parsed_element(parsed_record(record), target) if target.has_markup else None
        codes = held_codes(parsed) if parsed is not None else []
        if parsed is None or (not codes and not holds_comments(parsed)):
            edits.replace_content(target, escape_text(plain))
            return True, ""
        before = inner_markup(parsed)
        marks = held_marks(parsed)
        replace_xml_payload(parsed, plain, (), {})
        # A plain translation has no place for the target's segment
        # markers: they follow its text.
        put_codes_after(parsed, codes)
        exact = put_back(parsed, marks) if marks else True
        after = inner_markup(parsed)
        if after == before:
            return True, ""
        edits.replace_content(target, after)
        return exact, code_names(codes)
    if target is not None:
        content, exact = _content_with_codes(record, target, unit, replacement, locale, ends)
        if content is not None:
            edits.replace_content(target, content)
        return exact, ""
    _add_target(record, root, edits, unit, replacement, locale, ends)
    return True, ""


def _content_with_codes(
    record: SplicedRecord,
    target: RecordElement,
    unit: Data | None,
    replacement: str,
    locale: str | None,
    ends: UnitCodeEnds | None,
) -> tuple[str | None, bool]:
    """The target's new content with its inline codes, None when it is the
    same; and whether its comments and processing instructions were kept
    exactly where they stood."""
    parsed = parsed_element(parsed_record(record), target)
    before = inner_markup(parsed)
    # Without comments or processing instructions the target reads as it stands.
    marked = holds_comments(parsed)
    as_read = inner_markup_as_read(parsed) if marked else before
    marks = held_marks(parsed) if marked else []
    lone = [kept_annotation_end(end) for end in lone_annotation_ends(parsed)]
    replace_xml_payload(parsed, replacement, target_parts(unit, locale), target_tag_map(unit, locale), ends)
    _keep_lone_ends(parsed, lone)
    if as_read == inner_markup(parsed):
        return None, True
    exact = put_back(parsed, marks) if marks else True
    after = inner_markup(parsed)
    return (None, True) if after == before else (after, exact)


def _source_sides(unit: Data) -> tuple[Sequence[object], Mapping[str, object]]:
    tags = unit.tags
    return (tags.source_parts, tags.source_tag_map) if tags is not None else ((), {})


def _keep_lone_ends(target: Any, lone: list[Any]) -> None:
    """Puts back, after the text, the annotation ends paired in other
    segments that the translation left out: the unit keeps each pair whole."""
    if not lone:
        return
    held = {(etree.QName(end).localname, end.get("id"), end.get("startRef")) for end in lone_annotation_ends(target)}
    put_codes_after(
        target, [end for end in lone if (etree.QName(end).localname, end.get("id"), end.get("startRef")) not in held]
    )


def _add_target(
    record: SplicedRecord,
    root: RecordElement,
    edits: RecordEdits,
    unit: Data | None,
    replacement: str,
    locale: str | None,
    ends: UnitCodeEnds | None,
) -> None:
    """A new target after the source (and its segmented copy), indented as the source."""
    anchor = root.child("seg-source") or root.child("source")
    name, declaration = _new_target_name(record, root)
    plain = _plain_text(target_parts(unit, locale), replacement)
    if plain is None:
        parsed_unit = parsed_record(record)
        parsed = etree.SubElement(parsed_unit, _expanded_target_name(record, root))
        replace_xml_payload(parsed, replacement, target_parts(unit, locale), target_tag_map(unit, locale), ends)
        content = inner_markup(parsed)
    else:
        content = escape_text(plain)
    markup = "<" + name + declaration + ">" + content + "</" + name + ">"
    if anchor is None:
        edits.insert_first(root, markup)
        return
    source = root.child("source")
    indentation = indentation_before(record, root, source if source is not None else anchor)
    edits.insert_after(anchor, indentation + markup)


def _record_namespace(record: SplicedRecord, root: RecordElement) -> str:
    """The namespace of the record's own element."""
    prefix = root.prefix()
    key = "xmlns:" + prefix[:-1] if prefix else "xmlns"
    declared = root.attributes(record.text).get(key)
    if declared is not None:
        return declared
    return record.namespaces.get(key, "")


def _new_target_name(record: SplicedRecord, root: RecordElement) -> tuple[str, str]:
    """The written name of a new target and a declaration it needs, in the unit's namespace."""
    return _target_name(_record_namespace(record, root), root.prefix(), root.local)


def _target_name(namespace: str, prefix: str, local: str) -> tuple[str, str]:
    if namespace or local != "trans-unit":
        return prefix + "target", ""
    # A 1.2 unit in no namespace: the target is put in the XLIFF namespace.
    return "target", ' xmlns="' + limits.XLIFF_NS + '"'


def _expanded_target_name(record: SplicedRecord, root: RecordElement) -> str:
    namespace = _record_namespace(record, root)
    if not namespace and root.local == "trans-unit":
        namespace = limits.XLIFF_NS
    return "{" + namespace + "}target" if namespace else "target"
