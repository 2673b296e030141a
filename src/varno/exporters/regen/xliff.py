"""XLIFF regeneration: the translations of a document written into a copy of
an XLIFF 1.2, 2.0 or 2.1 file.

The file streams through the XML rewriter with each unit element (1.2
`trans-unit`, 2.x `segment`) held whole. Its id is the one the XLIFF reader
gives it; a unit the document translates gets its `target` rebuilt (or
created after its `source`), everything else passes through as read.
Errors of the rewriter, the reader and the lookup propagate, and no output
is committed then.
"""

from __future__ import annotations

import importlib
from pathlib import Path
from typing import Any

from varno.data.structure import BaseStructure, Data, StreamingStructure
from varno.exporters.regen import limits
from varno.exporters.regen.lookup import _replacement_for_unit, _UnitProvider
from varno.exporters.regen.payload import _replace_xml_payload, _target_parts, _target_tag_map
from varno.exporters.regen.unit_ids import _UnitIds
from varno.exporters.regen.xml_rewrite import _stream_xml_rewrite
from varno.parsers.tmx.xml_utils import local_name

etree: Any = importlib.import_module("lxml.etree")


def _regen_xliff(
    document: BaseStructure | StreamingStructure,
    original_filepath: Any,
    output_path: Any,
    *,
    target_locale: str | None,
    resolve_placeholders: bool,
    cancellation: Any,
) -> None:
    source = Path(original_filepath)
    xliff2 = _is_xliff2(source)
    with _UnitIds() as ids:
        with _UnitProvider(document, resolve_placeholders=resolve_placeholders) as provider:
            rewrite = _XliffRewrite(document, target_locale, provider, ids, xliff2)
            _stream_xml_rewrite(
                source,
                Path(output_path),
                record_name="segment" if xliff2 else "trans-unit",
                rewrite_record=rewrite.rewrite_unit,
                on_start=rewrite.start_element,
                on_end=rewrite.end_element,
                cancellation=cancellation,
            )


def _is_xliff2(path: Path) -> bool:
    """Whether the root declares a version other than 1.x, as the reader decides."""
    with path.open("rb") as stream:
        events: Any = etree.iterparse(
            stream, events=("start",), no_network=True, resolve_entities=False, load_dtd=False, huge_tree=False
        )
        for _event, root in events:
            version: object = root.get("version")
            if version is None:
                return False
            return not isinstance(version, str) or not version.startswith("1")
    return False


class _XliffRewrite:
    """The state of one XLIFF regeneration, with the rewriter's callbacks."""

    _document: BaseStructure | StreamingStructure
    _target_locale: str | None
    _provider: _UnitProvider
    _ids: _UnitIds
    _xliff2: bool
    _file_index: int
    _file_stack: list[tuple[int, str | None]]
    _root_target_language: str | None
    _unit_id: str

    def __init__(
        self,
        document: BaseStructure | StreamingStructure,
        target_locale: str | None,
        provider: _UnitProvider,
        ids: _UnitIds,
        xliff2: bool,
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

    def start_element(self, element: Any) -> None:
        name = local_name(element.tag)
        if name == "file":
            self._file_stack.append((self._file_index, _attribute(element, "target-language")))
            self._file_index += 1
        elif name == "unit" and self._xliff2:
            self._unit_id = _attribute(element, "id") or ""
        elif name == "xliff" and self._xliff2:
            self._root_target_language = _attribute(element, "trgLang")

    def end_element(self, element: Any) -> None:
        name = local_name(element.tag)
        if name == "file" and self._file_stack:
            self._file_stack.pop()
        elif name == "unit":
            self._unit_id = ""

    def rewrite_unit(self, unit_element: Any) -> None:
        # Every unit element takes its id, so that the ids stay in step with
        # the reader's even for units that are left as they are.
        file_index = self._file_stack[-1][0] if self._file_stack else 0
        unit_id = self._ids.xliff_id(_attribute(unit_element, "id") or "", self._unit_id, file_index, self._xliff2)
        if not self._file_stack:
            return
        locale = self._locale()
        unit = self._provider.get(unit_id, locale)
        replacement = _replacement_for_unit(unit, locale)
        if replacement is None:
            return
        _replace_xliff_target(unit_element, unit, replacement, locale)

    def _locale(self) -> str | None:
        if self._target_locale:
            return self._target_locale
        declared = self._root_target_language if self._xliff2 else self._file_stack[-1][1]
        if declared:
            return declared
        return self._document.target_locale


def _attribute(element: Any, name: str) -> str | None:
    value: object = element.get(name)
    return value if isinstance(value, str) else None


def _namespace_of(tag: object) -> str:
    if isinstance(tag, str) and tag.startswith("{"):
        return tag[1:].split("}", 1)[0]
    return ""


def _source_and_target(unit_element: Any) -> tuple[Any, Any]:
    """The first `source` and the first `target` child, in any namespace."""
    source: Any = None
    target: Any = None
    for child in unit_element:
        name = local_name(child.tag)
        if name == "source" and source is None:
            source = child
        elif name == "target" and target is None:
            target = child
            break
    return source, target


def _replace_xliff_target(unit_element: Any, unit: Data | None, replacement: str, locale: str | None) -> None:
    """Write `replacement` (with the unit's inline codes) into the unit's target."""
    source, target = _source_and_target(unit_element)
    if target is None:
        # A new target goes in the namespace of its unit element: the XLIFF
        # namespace of the file's version for any well-formed XLIFF file.
        namespace = _namespace_of(unit_element.tag)
        if not namespace and local_name(unit_element.tag) == "trans-unit":
            namespace = limits.XLIFF_NS
        target = etree.Element("{" + namespace + "}target" if namespace else "target")
        if source is not None:
            # The text after the source stays after it; the new target
            # follows that text directly.
            source_tail: object = source.tail
            source.addnext(target)
            source.tail = source_tail
            target.tail = None
        else:
            unit_element.insert(0, target)
    _replace_xml_payload(target, replacement, _target_parts(unit, locale), _target_tag_map(unit, locale))
