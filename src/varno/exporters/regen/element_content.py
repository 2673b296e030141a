"""Rebuilding the content of a target element from a unit's text and inline codes.

A paired code (an opening and a closing code of one container element such
as `g` or `pc`) becomes one element around the content between them; every
other code becomes an element of its own. Code names and attribute names
are resolved against the namespaces in scope where the element is written,
so a code read as `g` inside an XLIFF target is written back in the XLIFF
namespace. A code whose partner is not in the target (left out by the
translation, or put before it) is written as the isolated code of the
target's XLIFF version: `bx`/`ex`, or `it` for `bpt`/`ept`, in 1.2; `sc`/`ec`
with `isolated="yes"` in 2.x, with the attributes of modules and extensions
the code was read with. An XLIFF 2 `sc` or `ec` read without a partner in its
segment (isolated, or one end of a pair whose other end stands in another
segment of the unit) is written as it was read, unless the targets of the
unit's segments no longer hold its other end: it is written isolated then
(`UnitCodeEnds`). An annotation (`mrk`) has no
isolated form: the preparation of an edited unit gives it back its other
end; one still found alone is refused with `UnpairedAnnotation`. A part that is neither text nor a code
raises `TypeError`.
"""

from __future__ import annotations

from collections.abc import Mapping, Sequence
from typing import Any

from varno.core.unit_names import unit_name
from varno.type_checks import expected_type_error
from varno.data.structure import CodePart, Data, TargetTags, TextPart
from varno.data.tag_types import TieData
from varno.data.targets import get_target
from varno.exporters.code_markup import (
    CodeContentError,
    check_depth,
    content_depth,
    set_code_content,
    writable_attributes,
)
from varno.exporters.code_pairs import unpaired_codes
from varno.parsers.code_content import CODE_MARKUP
from varno.exporters.regen import limits
from varno.exporters.regen.unit_code_ends import UnitCodeEnds
from varno.io.xml_reading import local_name

from lxml import etree  # type: ignore[import-untyped]

_PART_TYPE = "union[varno.data.structure.TextPart, varno.data.structure.CodePart]"
_NAMESPACE_DATA_PREFIX = "varno:xml-namespaces\n"

# Codes that are always single elements, even when they open or close a
# span: their pairing is carried by attributes, not by nesting.
_ATOMIC_CODES: frozenset[str] = frozenset(
    {"bpt", "bx", "cp", "ec", "em", "ept", "ex", "it", "ph", "sc", "sm", "ut", "x"}
)
_XLIFF2_NAMESPACE_PREFIX = "urn:oasis:names:tc:xliff:document:2."
# Codes that are isolated codes as they stand, in XLIFF 1.2.
_ISOLATED_12: frozenset[str] = frozenset({"bx", "ex", "it"})
# The attributes XLIFF 1.2 allows on `it`, besides `id` and `pos`.
_IT_ATTRIBUTES: frozenset[str] = frozenset({"xid", "equiv-text", "ctype", "crc"})
# Annotations: they mark text, and neither version has a form for one end alone.
_ANNOTATIONS: frozenset[str] = frozenset({"mrk", "sm", "em"})


class UnpairedAnnotation(ValueError):
    """An annotation of which a translation kept one end only."""


def annotation_refusal(unit_id: str, error: UnpairedAnnotation | CodeContentError) -> ValueError:
    """The refusal of a target with half an annotation, or with codes XLIFF
    cannot hold whole, naming the unit."""
    if isinstance(error, CodeContentError):
        return ValueError("XLIFF text of unit " + unit_name(unit_id) + ": " + str(error))
    return ValueError(
        "XLIFF text of unit " + unit_name(unit_id) + ": " + str(error) + "; XLIFF holds an annotation only whole,"
        " both its ends in order: put the translation's codes back in pairs"
    )


def _selected_target_tags(unit: Data | None, locale: str | None) -> TargetTags | None:
    if unit is None or locale is None:
        return None
    selected = get_target(unit, locale)
    if selected is None:
        return None
    return selected.tags


def target_parts(unit: Data | None, locale: str | None) -> Sequence[object]:
    selected = _selected_target_tags(unit, locale)
    if selected is not None:
        return selected.parts
    if unit is not None and unit.tags is not None:
        return unit.tags.target_parts
    return ()
_target_parts = target_parts


def target_tag_map(unit: Data | None, locale: str | None) -> Mapping[str, object]:
    selected = _selected_target_tags(unit, locale)
    if selected is not None:
        return selected.tag_map
    if unit is not None and unit.tags is not None:
        return unit.tags.target_tag_map
    return {}
_target_tag_map = target_tag_map


def _replace_plain_xml_payload(element: Any, value: str) -> None:
    """Make `value` the element's only content; its attributes and tail stay."""
    replace_xml_payload(element, value, (), {})


def replace_xml_payload(
    element: Any,
    value: str,
    parts: Sequence[object],
    tag_map: Mapping[str, object],
    ends: UnitCodeEnds | None = None,
) -> None:
    """Rebuild the element's content from `parts`, or from `value` when there
    are none; `ends` tells which ends of pairs across segments the unit keeps."""
    tail: object = element.tail
    for child in list(element):
        element.remove(child)
    element.text = None
    if not parts:
        element.text = value
    else:
        ties = [_tie_for(part, tag_map) for part in parts]
        pairs = _matching_closes(ties)
        alone = _codes_alone(parts, tag_map, ties, pairs)
        isolated = _Isolated(element, ties, alone, ends) if alone else None
        _append_parts(element, parts, ties, pairs, isolated)
    element.tail = tail
_replace_xml_payload = replace_xml_payload


def _tie_for(part: object, tag_map: Mapping[str, object]) -> TieData | None:
    if isinstance(part, TextPart):
        return None
    if not isinstance(part, CodePart):
        raise expected_type_error(_PART_TYPE, part)
    tie: object = tag_map.get(part.ref)
    if tie is None or isinstance(tie, TieData):
        return tie
    raise expected_type_error("varno.data.tag_types.TieData or None", tie)


def _is_container_open(tie: TieData) -> bool:
    name = tie.original_name
    return bool(name) and str(tie.type).endswith(".open") and _bare_name(name or "") not in _ATOMIC_CODES


def _is_container_close(tie: TieData) -> bool:
    name = tie.original_name
    return bool(name) and str(tie.type).endswith(".close") and _bare_name(name or "") not in _ATOMIC_CODES


def _bare_name(name: str) -> str:
    return local_name(name).rsplit(":", 1)[-1]


def _matching_closes(ties: list[TieData | None]) -> dict[int, int]:
    """Index of each container opening to the index of the closing code that ends it."""
    pairs: dict[int, int] = {}
    open_stack: list[int] = []
    for index, tie in enumerate(ties):
        if tie is None:
            continue
        if _is_container_open(tie):
            open_stack.append(index)
        elif _is_container_close(tie) and open_stack:
            opening = ties[open_stack[-1]]
            if opening is not None and opening.original_name == tie.original_name and _same_pair(opening, tie):
                pairs[open_stack.pop()] = index
    return pairs


def _same_pair(opening: TieData, closing: TieData) -> bool:
    return opening.pair_id is None or closing.pair_id is None or opening.pair_id == closing.pair_id


def _codes_alone(
    parts: Sequence[object], tag_map: Mapping[str, object], ties: list[TieData | None], pairs: dict[int, int]
) -> set[int]:
    """The parts that are opening or closing codes without their partner: a
    container that does not nest with its closing code, and an atomic code
    whose partner is not after it (or before it, for a closing one)."""
    matched: set[int] = set(pairs)
    matched.update(pairs.values())
    alone: set[int] = set()
    unpaired = unpaired_codes(parts, tag_map)
    for index, tie in enumerate(ties):
        if tie is None:
            continue
        if _is_container_open(tie) or _is_container_close(tie):
            if index not in matched:
                alone.add(index)
        elif index in unpaired:
            alone.add(index)
    return alone


class _Isolated:
    """The isolated codes of one target, and the ids they are written with."""

    _xliff2: bool
    _alone: set[int]
    # The ids an isolated closing code must not take: those of the codes that
    # keep theirs (XLIFF 2 ids are unique in a target).
    _claimed: set[str]
    _ends: UnitCodeEnds | None

    def __init__(self, element: Any, ties: list[TieData | None], alone: set[int], ends: UnitCodeEnds | None) -> None:
        tag: object = element.tag
        self._xliff2 = isinstance(tag, str) and tag.startswith("{" + _XLIFF2_NAMESPACE_PREFIX)
        self._alone = alone
        self._claimed = set()
        self._ends = ends
        for index, tie in enumerate(ties):
            if tie is not None and not (index in alone and str(tie.type).endswith(".close")):
                own = tie.attributes.get("id")
                if own:
                    self._claimed.add(own)

    def holds(self, index: int) -> bool:
        return index in self._alone

    def element(self, tie: TieData, parent: Any) -> Any:
        """The isolated code for `tie`, in the target's namespace."""
        name = _bare_name(tie.original_name or "")
        if self._xliff2 and tie.pair_id is None and name in ("sm", "em"):
            # One end of an annotation whose other end stands in another
            # segment of the unit: written as it was read.
            return _inline_placeholder(tie, parent)
        if name in _ANNOTATIONS:
            raise UnpairedAnnotation(
                "the edited translation keeps one end of the annotation " + repr(name) + " only"
            )
        opening = str(tie.type).endswith(".open")
        if self._xliff2:
            return self._xliff2_code(tie, name, opening, parent)
        if name in _ISOLATED_12 or tie.pair_id is None:
            # Isolated already, or read without a partner (an empty `bpt`
            # whose `ept` names another id): written as it was read, element,
            # attributes and content.
            return _inline_placeholder(tie, parent)
        namespace = _namespace_of(parent)
        if name in ("bpt", "ept") and (tie.original_text is not None or CODE_MARKUP in tie.attributes):
            code: Any = etree.Element(namespace + "it", {"id": _own_id(tie), "pos": "open" if opening else "close"})
            for key, value in tie.attributes.items():
                if key in _IT_ATTRIBUTES:
                    code.set(key, value)
            set_code_content(code, tie, tie.original_text, tmx=False, namespace=namespace[1:-1])
            return code
        return etree.Element(namespace + ("bx" if opening else "ex"), {"id": _own_id(tie)})

    def _xliff2_code(self, tie: TieData, name: str, opening: bool, parent: Any) -> Any:
        if tie.pair_id is None and name in ("sc", "ec"):
            # Read alone: isolated as it stands, or one end of a pair whose
            # other end is in another segment of the unit. Either is written
            # as it was read while the unit keeps the other end.
            ends = self._ends
            if ends is None or not ends.partner_gone(tie):
                return _inline_placeholder(tie, parent)
        namespace = _namespace_of(parent)
        if opening:
            attributes = {"id": _own_id(tie)}
            for key, value in _start_attributes(tie, name).items():
                attributes.setdefault(key, value)
            attributes["isolated"] = "yes"
            return _element_with(namespace + "sc", attributes, tie, parent)
        base = tie.attributes.get("id") or tie.attributes.get("startRef") or tie.id
        attributes = {"id": self._free_id(base)}
        for key, value in _end_attributes(tie, name).items():
            attributes.setdefault(key, value)
        attributes["isolated"] = "yes"
        return _element_with(namespace + "ec", attributes, tie, parent)

    def _free_id(self, base: str) -> str:
        candidate = base
        number = 1
        while candidate in self._claimed:
            number += 1
            candidate = base + "-end" + ("" if number == 2 else str(number - 1))
        self._claimed.add(candidate)
        return candidate


# The attributes of an XLIFF 2 `pc` that its `sc` and `ec` carry, by their names there.
_PC_START: dict[str, str] = {"dispStart": "disp", "equivStart": "equiv", "dataRefStart": "dataRef", "subFlowsStart": "subFlows"}
_PC_END: dict[str, str] = {"dispEnd": "disp", "equivEnd": "equiv", "dataRefEnd": "dataRef", "subFlowsEnd": "subFlows"}
_SHARED: frozenset[str] = frozenset({"canCopy", "canDelete", "canOverlap", "canReorder", "copyOf", "dir", "type", "subType"})
_SC_EC: frozenset[str] = _SHARED | {"disp", "equiv", "dataRef", "subFlows"}


def _start_attributes(tie: TieData, name: str) -> dict[str, str]:
    return _carried(tie, _PC_START if name == "pc" else {})


def _end_attributes(tie: TieData, name: str) -> dict[str, str]:
    return _carried(tie, _PC_END if name == "pc" else {})


def _carried(tie: TieData, renamed: dict[str, str]) -> dict[str, str]:
    """The code's attributes an isolated `sc` or `ec` may carry: those of
    the core it may hold, and those of modules and extensions (prefixed)."""
    result: dict[str, str] = {}
    for key, value in tie.attributes.items():
        target = renamed.get(key)
        if target is not None:
            result[target] = value
        elif key in _SHARED or (not renamed and key in _SC_EC) or _is_module_attribute(key):
            result[key] = value
    return result


def _is_module_attribute(key: str) -> bool:
    prefix, separator, _local = key.partition(":")
    return (bool(separator) and prefix not in ("xml", "xmlns")) or key.startswith("{")


def _own_id(tie: TieData) -> str:
    own = tie.attributes.get("id")
    return own if own else tie.id


def _namespace_of(element: Any) -> str:
    tag: object = element.tag
    if isinstance(tag, str) and tag.startswith("{"):
        return tag[: tag.index("}") + 1]
    return ""


def _append_parts(
    element: Any,
    parts: Sequence[object],
    ties: list[TieData | None],
    pairs: dict[int, int],
    isolated: _Isolated | None,
) -> None:
    # One parent per open container; a closing code ends the innermost.
    parents: list[Any] = [element]
    last_children: list[Any] = [None]
    closes: list[int] = []
    for index, part in enumerate(parts):
        if isinstance(part, TextPart):
            last_children[-1] = _append_text(parents[-1], last_children[-1], part.value)
            continue
        tie = ties[index]
        if tie is None:
            continue
        if closes and closes[-1] == index:
            closes.pop()
            finished = parents.pop()
            last_children.pop()
            last_children[-1] = finished
            continue
        # A closing code ends a level and opens none: only what is placed counts.
        check_depth(len(parents) - 1 + (1 if index in pairs else content_depth(tie, tmx=False)))
        if isolated is not None and isolated.holds(index):
            alone = isolated.element(tie, parents[-1])
            parents[-1].append(alone)
            last_children[-1] = alone
            continue
        child = _inline_placeholder(tie, parents[-1])
        parents[-1].append(child)
        last_children[-1] = child
        closing = pairs.get(index)
        if closing is not None:
            parents.append(child)
            last_children.append(None)
            closes.append(closing)


def _append_text(parent: Any, last_child: Any, value: str) -> Any:
    """Add `value` after the last child written (or as the parent's text)."""
    if last_child is None:
        current: object = parent.text
        parent.text = (current if isinstance(current, str) else "") + value
    else:
        tail: object = last_child.tail
        last_child.tail = (tail if isinstance(tail, str) else "") + value
    return last_child


def _inline_placeholder(tie: TieData, parent: Any) -> Any:
    """The element for one code, named and namespaced as it was read."""
    name = tie.original_name
    if not name:
        element: Any = etree.Element("ph")
        element.set("id", tie.id)
        return element
    declared = _namespace_data(tie.attribute_data)
    scope: dict[Any, Any] = dict(parent.nsmap)
    # Prefixes the surroundings do not bind get their declaration here.
    extra: dict[str, str] = {}
    tag = _resolved_name(name, scope, declared, extra, element_name=True)
    attributes: list[tuple[str, str]] = []
    for attribute, value in writable_attributes(tie.attributes).items():
        attributes.append((_resolved_name(attribute, scope, declared, extra, element_name=False), value))
    element = etree.Element(tag, nsmap=extra) if extra else etree.Element(tag)
    for attribute_name, value in attributes:
        element.set(attribute_name, value)
    set_code_content(element, tie, tie.original_text, tmx=False, namespace=_namespace_of(element)[1:-1])
    return element


def _element_with(tag: str, attributes: Mapping[str, str], tie: TieData, parent: Any) -> Any:
    """An element of the name `tag` with the written attribute names of the
    code `tie` resolved as `_inline_placeholder` resolves them."""
    declared = _namespace_data(tie.attribute_data)
    scope: dict[Any, Any] = dict(parent.nsmap)
    extra: dict[str, str] = {}
    resolved = [(_resolved_name(key, scope, declared, extra, element_name=False), value) for key, value in attributes.items()]
    element: Any = etree.Element(tag, nsmap=extra) if extra else etree.Element(tag)
    for key, value in resolved:
        element.set(key, value)
    return element


def _namespace_data(attribute_data: str) -> dict[str, str]:
    """The prefix declarations a code carried from its source, by prefix."""
    if not attribute_data.startswith(_NAMESPACE_DATA_PREFIX):
        return {}
    declared: dict[str, str] = {}
    for line in attribute_data[len(_NAMESPACE_DATA_PREFIX) :].split("\n"):
        prefix, separator, uri = line.partition("=")
        if separator and prefix:
            declared[prefix] = uri
    return declared


def _resolved_name(
    name: str, scope: dict[Any, Any], declared: dict[str, str], extra: dict[str, str], *, element_name: bool
) -> str:
    """The lxml name for a written name; a declaration it needs goes to `extra`."""
    if name.startswith("{"):
        return name
    prefix, separator, local = name.partition(":")
    if not separator:
        # Unprefixed element names are in the default namespace in scope;
        # unprefixed attribute names are in none.
        default: object = scope.get(None)
        if element_name and isinstance(default, str) and default:
            return "{" + default + "}" + name
        return name
    if prefix == "xml":
        return "{" + limits.XML_NS + "}" + local
    bound: object = scope.get(prefix)
    if isinstance(bound, str):
        return "{" + bound + "}" + local
    uri = declared.get(prefix)
    if uri is not None:
        extra[prefix] = uri
        scope[prefix] = uri
        return "{" + uri + "}" + local
    # A prefix nothing declares cannot be written; the local name can.
    return local
