"""Flat dictionary rows of a document, for `to_dict` (the rows of an input
file, `iter_file_rows`, are the format table's: `varno.formats`).

A unit gives one row for its single target, one for each per-locale target,
or, without any target, one row with its source alone; a requested target
language filters the rows. The caller picks the columns (`DictField`) and
their order. In the raw string mode the source and target come back with
their inline codes written in the markup of the format they were read from.
Rows are made lazily, one unit at a time, and the document's item iterator
is closed when the rows end, fail or are closed. Bad arguments raise
`TypeError` or `ValueError` at the call; rendering faults raise
`TagIntegrityError`.
"""

from __future__ import annotations

import html
from collections.abc import Iterable, Iterator, Mapping, Sequence
from typing import Any, Protocol

from varno.core.upward import moved_attribute
from varno.type_checks import checked_iterable_tuple
from varno.type_checks import checked_str as _checked_str
from varno.type_checks import expected_type_error as _type_error
from varno.data.interchange_types import DEFAULT_DICT_FIELDS, DictField, StringMode, TranslationRow
from varno.data.locales import base_language
from varno.data.structure import (
    CodePart,
    Comment,
    Data,
    StreamingStructure,
    TargetData,
    TargetTags,
    TextPart,
    TranslationStatus,
)
from varno.data.tag_types import TieData
from varno.types.content import TagIntegrityError, legacy_parts_match_text

__all__ = ["DEFAULT_DICT_FIELDS", "iter_file_rows", "iter_structure_rows", "normalize_fields", "normalize_string_mode"]

_XML_NAMESPACE = "http://www.w3.org/XML/1998/namespace"
_NAMESPACE_MARKER = "varno:xml-namespaces"
_PLACEHOLDER_ATTRIBUTE_PREFIX = "varno.placeholder."
_XLIFF_NAMESPACE_PREFIX = "urn:oasis:names:tc:xliff:document:"
_XLIFF_CODE_ELEMENTS = frozenset(("bpt", "bx", "cp", "ec", "em", "ept", "ex", "it", "ph", "sc", "sm", "ut", "x"))
_TMX_CONTAINERS = frozenset(("hi", "sub"))
_XLIFF_CONTAINERS = frozenset(("g", "mrk", "pc", "sub"))
_OTHER_CONTAINERS = frozenset(("g", "hi", "mrk", "pc", "sub"))


class _Closable(Protocol):
    def close(self) -> None: ...


# ---------------------------------------------------------------------------
# Arguments


def normalize_fields(fields: Iterable[DictField | str]) -> tuple[DictField, ...]:
    """The fields as members, in order; a repeated field raises `ValueError`."""
    result: list[DictField] = []
    seen: set[DictField] = set()
    for item in checked_iterable_tuple(fields):
        member: DictField
        if isinstance(item, DictField):
            member = item
        elif isinstance(item, str):
            member = DictField(item)
        else:
            raise _type_error("union[varno.data.interchange_types.DictField, str]", item)
        if member in seen:
            raise ValueError("duplicate dictionary field: " + member.value)
        seen.add(member)
        result.append(member)
    return tuple(result)


def normalize_string_mode(strings: StringMode | str) -> StringMode:
    if isinstance(strings, StringMode):
        return strings
    if isinstance(strings, str):
        return StringMode(strings)
    raise _type_error("union[varno.data.interchange_types.StringMode, str]", strings)


def checked_fields(fields: object) -> tuple[DictField, ...]:
    if not isinstance(fields, tuple):
        raise _type_error("tuple", fields)
    for field in fields:
        if not isinstance(field, DictField):
            raise _type_error("varno.data.interchange_types.DictField", field)
    return fields


def checked_mode(strings: object) -> StringMode:
    if not isinstance(strings, StringMode):
        raise _type_error("varno.data.interchange_types.StringMode", strings)
    return strings


# ---------------------------------------------------------------------------
# Language matching


def _normalize_locale(locale: str) -> str:
    return locale.replace("_", "-").lower()


def _matches_language(locale: str, requested: str) -> bool:
    if not requested:
        return True
    wanted = _normalize_locale(requested)
    if "-" in wanted:
        return _normalize_locale(locale) == wanted
    return base_language(locale) == wanted


# ---------------------------------------------------------------------------
# Structure rows


def document_rows(
    document: StreamingStructure, source_language: str, target_language: str, domain: str,
    fields: Iterable[DictField | str] | None, strings: StringMode | str,
) -> Iterator[TranslationRow]:
    """The rows of a document's `to_dict`, with the fields, then the string mode, normalised."""
    chosen = normalize_fields(DEFAULT_DICT_FIELDS if fields is None else fields)
    mode = normalize_string_mode(strings)
    return iter_structure_rows(
        document, fields=chosen, strings=mode, source_language=source_language, target_language=target_language,
        domain=domain,
    )


def iter_structure_rows(
    document: StreamingStructure,
    *,
    fields: tuple[DictField, ...],
    strings: StringMode,
    source_language: str = "",
    target_language: str = "",
    domain: str = "",
) -> Iterator[TranslationRow]:
    """The flat rows of `document`, made as they are consumed."""
    if not isinstance(document, StreamingStructure):
        raise _type_error("varno.data.structure.StreamingStructure", document)
    return _structure_rows(
        document,
        checked_fields(fields),
        checked_mode(strings),
        _checked_str(source_language),
        _checked_str(target_language),
        _checked_str(domain),
    )


def _structure_rows(
    document: StreamingStructure,
    fields: tuple[DictField, ...],
    strings: StringMode,
    source_language: str,
    target_language: str,
    domain: str,
) -> Iterator[TranslationRow]:
    source_locale = document.source_locale
    resolved_source = base_language(source_language)
    if not resolved_source:
        declared = document.source_language
        resolved_source = declared if declared else base_language(source_locale)
    raw_format: object = document.extensions.get("input_format", "")
    input_format = _checked_str(raw_format)
    document_target = document.target_locale
    iterator = iter(document.items)
    try:
        for item in iterator:
            unit_id, data = _checked_item(item)
            emitted = False
            if data.target is not None:
                legacy = document_target if document_target else target_language
                if _matches_language(legacy, target_language):
                    yield _row(
                        fields, strings, input_format, unit_id, data, None, legacy,
                        source_locale, resolved_source, target_language, domain,
                    )
                    emitted = True
            for key, value in data.targets.items():
                locale, selected = _checked_target_entry(key, value)
                if not _matches_language(locale, target_language):
                    continue
                if data.target is not None and locale == document_target:
                    continue
                yield _row(
                    fields, strings, input_format, unit_id, data, selected, locale,
                    source_locale, resolved_source, target_language, domain,
                )
                emitted = True
            if not emitted and data.target is None and not data.targets and not target_language:
                yield _row(
                    fields, strings, input_format, unit_id, data, None, "",
                    source_locale, resolved_source, target_language, domain,
                )
    finally:
        if hasattr(iterator, "close"):
            closable: Any = iterator
            closable.close()


def _checked_item(item: object) -> tuple[str, Data]:
    if isinstance(item, tuple) and len(item) == 2:
        unit_id: object = item[0]
        unit: object = item[1]
        if isinstance(unit_id, str) and isinstance(unit, Data):
            return unit_id, unit
    raise _type_error("tuple[str, varno.data.structure.Data]", item)


def _checked_target_entry(key: object, value: object) -> tuple[str, TargetData]:
    if not isinstance(key, str):
        raise _type_error("str", key)
    if not isinstance(value, TargetData):
        raise _type_error("varno.data.structure.TargetData", value)
    return key, value


def _row(
    fields: tuple[DictField, ...],
    strings: StringMode,
    input_format: str,
    unit_id: str,
    data: Data,
    selected: TargetData | None,
    target_locale: str,
    source_locale: str,
    source_language: str,
    requested_target_language: str,
    explicit_domain: str,
) -> TranslationRow:
    source = data.source
    chosen = selected.text if selected is not None else data.target
    target = chosen if chosen else ""
    if strings is StringMode.RAW:
        if DictField.SOURCE in fields:
            source = _raw_source(data, input_format)
        if DictField.TARGET in fields:
            target = _raw_target(data, selected, target, input_format)
    row: TranslationRow = {}
    for field in fields:
        value: str
        if field is DictField.SOURCE_LANGUAGE:
            value = source_language
        elif field is DictField.TARGET_LANGUAGE:
            value = base_language(target_locale) or base_language(requested_target_language)
        elif field is DictField.SOURCE:
            value = source
        elif field is DictField.TARGET:
            value = target
        elif field is DictField.DOMAIN:
            value = _domain(data, explicit_domain)
        elif field is DictField.UNIT_ID:
            value = unit_id
        elif field is DictField.SOURCE_LOCALE:
            value = source_locale
        elif field is DictField.TARGET_LOCALE:
            value = target_locale
        elif field is DictField.STATUS:
            if selected is not None and selected.status is not TranslationStatus.UNKNOWN:
                value = selected.status.value
            else:
                value = data.status.value
        elif field is DictField.RESOURCE:
            value = _extension_str(data.extensions, "resource")
        else:
            value = _project(data, selected)
        row[field.value] = value
    return row


def _extension_str(extensions: Mapping[str, object], key: str) -> str:
    value: object = extensions.get(key, "")
    return _checked_str(value)


def _raw_source(data: Data, input_format: str) -> str:
    tags = data.tags
    if tags is None or not tags.source_tag_map:
        return data.source
    return _render_native_fragment(data.source, tags.source_parts, tags.source_tag_map, input_format)


def _raw_target(data: Data, selected: TargetData | None, target: str, input_format: str) -> str:
    if selected is not None:
        own = selected.tags
        if own is not None and own.tag_map:
            return _render_target_fragment(target, own, input_format)
        return target
    tags = data.tags
    if tags is None or not tags.target_tag_map:
        return target
    return _render_native_fragment(target, tags.target_parts, tags.target_tag_map, input_format)


def _domain(data: Data, explicit_domain: str) -> str:
    if explicit_domain:
        return explicit_domain
    extensions = data.extensions
    if "domain" in extensions:
        return _extension_str(extensions, "domain")
    if "property.domain" in extensions:
        return _extension_str(extensions, "property.domain")
    return ""


def _project_extension(extensions: Mapping[str, object]) -> str:
    value: object = extensions.get("project")
    if value is None:
        return ""
    return _checked_str(value)


def _comment_project(comments: Sequence[object]) -> str:
    for comment in comments:
        if not isinstance(comment, Comment):
            raise _type_error("varno.data.structure.Comment", comment)
        origin = comment.origin
        if origin is not None and origin.project:
            return origin.project
    return ""


def _project(data: Data, selected: TargetData | None) -> str:
    if selected is not None:
        found = _project_extension(selected.extensions) or _comment_project(selected.comments)
        if found:
            return found
    return _project_extension(data.extensions) or _comment_project(data.comments)


# ---------------------------------------------------------------------------
# Native markup of inline codes


def _render_target_fragment(text: str, tags: TargetTags, input_format: str) -> str:
    return _render_native_fragment(text, tags.parts, tags.tag_map, input_format)


def _render_native_fragment(
    text: str, parts: Sequence[Any], tag_map: Mapping[str, TieData], input_format: str
) -> str:
    """`text` with its inline codes in the markup of `input_format`, from its parts."""
    if not parts or not legacy_parts_match_text(text, parts, dict(tag_map)):
        raise TagIntegrityError("raw strings require current inline-code parts")
    pieces: list[str] = []
    for part in parts:
        if isinstance(part, TextPart):
            pieces.append(html.escape(part.value, quote=False))
        elif isinstance(part, CodePart):
            code = tag_map.get(part.ref)
            if code is None:
                raise TagIntegrityError("raw string contains dangling inline code " + repr(part.ref))
            pieces.append(_render_native_code(code, input_format))
        else:
            raise TagIntegrityError("raw strings contain an unsupported segment part")
    return "".join(pieces)


def _render_native_code(code: TieData, input_format: str) -> str:
    name = code.original_name or ""
    if not name:
        if code.original_text is not None:
            return code.original_text
        raise TagIntegrityError("inline code " + repr(code.id) + " has no native tag name")
    namespaces = _xml_namespaces(code.attribute_data)
    kind = code.type.value
    if _is_structural_container(code, input_format, namespaces):
        if kind.endswith(".close"):
            return "</" + name + ">"
        return "<" + name + _render_attributes(code.attributes, namespaces) + ">"
    if input_format == "html":
        if kind.endswith(".close"):
            return "</" + name + ">"
        if kind.endswith(".open"):
            return "<" + name + _render_attributes(code.attributes, namespaces) + ">"
    attributes = _render_attributes(code.attributes, namespaces)
    if code.original_text is None:
        return "<" + name + attributes + "/>"
    return "<" + name + attributes + ">" + html.escape(code.original_text, quote=False) + "</" + name + ">"


def _xml_namespaces(attribute_data: str) -> dict[str, str]:
    """The prefix declarations that the XML readers keep with an inline code."""
    namespaces: dict[str, str] = {}
    lines = attribute_data.splitlines()
    if not lines or lines[0] != _NAMESPACE_MARKER:
        return namespaces
    for line in lines[1:]:
        prefix, equals, namespace = line.partition("=")
        if prefix and equals and namespace:
            namespaces[prefix] = namespace
    return namespaces


def _local_name(name: str) -> str:
    return name.rsplit(":", 1)[-1]


def _is_structural_container(code: TieData, input_format: str, namespaces: Mapping[str, str]) -> bool:
    name = code.original_name or ""
    local = _local_name(name)
    if input_format == "tmx":
        return local in _TMX_CONTAINERS
    if input_format != "xliff":
        return local in _OTHER_CONTAINERS
    if local in _XLIFF_CONTAINERS:
        return True
    kind = code.type.value
    if not kind.endswith(".open") and not kind.endswith(".close"):
        return False
    if ":" in name:
        namespace = namespaces.get(name.split(":", 1)[0], "")
        return bool(namespace) and not namespace.startswith(_XLIFF_NAMESPACE_PREFIX)
    return local not in _XLIFF_CODE_ELEMENTS


def _render_attributes(attributes: Mapping[str, str], namespaces: Mapping[str, str]) -> str:
    pieces: list[str] = []
    for name, value in attributes.items():
        if name.startswith(_PLACEHOLDER_ATTRIBUTE_PREFIX):
            continue
        pieces.append(" " + _attribute_name(name, namespaces) + '="' + html.escape(value, quote=True) + '"')
    return "".join(pieces)


def _attribute_name(name: str, namespaces: Mapping[str, str]) -> str:
    if name.startswith("{" + _XML_NAMESPACE + "}"):
        return "xml:" + name.rsplit("}", 1)[-1]
    if not name.startswith("{") or "}" not in name:
        return name
    namespace, _, local = name[1:].partition("}")
    for prefix, declared in namespaces.items():
        if declared == namespace:
            return prefix + ":" + local
    return local


def __getattr__(name: str) -> Any:
    # The file rows open a file, which the format table does: they live
    # there, and the package root binds their home.
    return moved_attribute(__name__, name)
