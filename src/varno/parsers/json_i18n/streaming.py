"""Streaming walk over the string leaves of JSON i18n files.

A JSON i18n file is one JSON object whose string members, at any depth of
nested objects, are the texts to translate. The walk hands out one leaf at a
time, as the pair (path of member names, text), in file order, and never
holds the document. An object that lies wholly within the reader's scan
window (a quarter of a million characters) is decoded by the standard
library's C scanner in one call and its leaves are walked from that; a
larger one is walked member by member. Anything the scanner refuses is read
again through the tokenizer, which gives its errors at their exact offsets.

A multilingual file keeps one object per language under top-level members
named by language tags, the locale roots. `inspect_locale_roots` finds
them; `iter_selected_root_leaves` streams the leaves of any chosen roots in
one pass over the file.
"""

from __future__ import annotations

from collections.abc import Iterable, Iterator
from dataclasses import dataclass
from typing import IO, Any, TypeAlias

from varno.type_checks import expected_type_error as _type_error
from varno.io.input_files import open_input, require_regular_file
from varno.io.json_root import root_not_object
from varno.io.json_stream_reader import JsonStreamReader, JsonStreamReader as _JsonStreamReader, within_depth
from varno.tabular import normalize_language_header

__all__ = ["LocaleRoot", "inspect_locale_roots", "iter_selected_root_leaves", "iter_string_leaves", "locale_roots_of"]

_MAX_JSON_DEPTH = 256

LeafPath: TypeAlias = tuple[str, ...]
LeafPair: TypeAlias = tuple[LeafPath, str]
SelectedLeaf: TypeAlias = tuple[str, LeafPath, str]

_TOP_LEVEL_SEPARATOR = "Expected ',' or '}' in top-level JSON object"


@dataclass(frozen=True, slots=True)
class LocaleRoot:
    """One top-level member of a multilingual file that holds a language's texts.

    `member_name` and `occurrence` (counted among the members of exactly that
    name, from 1) identify the member; `locale` is the canonical tag of its name.
    """

    locale: str
    member_name: str
    occurrence: int


def _open_text(filepath: str) -> IO[str]:
    # "utf-8-sig" drops a leading byte order mark; newline="" keeps line ends
    # as they are, so offsets count the file's own characters.
    return open_input(filepath, "r", encoding="utf-8-sig", newline="")


def _check_path(filepath: object) -> None:
    if not isinstance(filepath, str):
        raise _type_error("str", filepath)
    require_regular_file(filepath)


def _expect_object_root(reader: JsonStreamReader, filepath: str) -> None:
    """Refuse anything but an object as the file's root, consuming nothing of it."""
    reader.skip_whitespace()
    first = reader.peek()
    if first != "{":
        raise root_not_object(filepath, first or "")


def _iter_object(reader: JsonStreamReader, path: LeafPath, depth: int) -> Iterator[LeafPair]:
    """The string leaves of the object the reader stands before, each path behind `path`."""
    if depth >= _MAX_JSON_DEPTH:
        reader.fail(f"JSON nesting exceeds the {_MAX_JSON_DEPTH}-level safety limit")
    reader.skip_whitespace()
    # Most objects fit the scan window whole: the C scanner decodes them in
    # one call and only their leaves are walked here.
    scanned = reader.scan_value()
    if scanned is not None:
        leaves: list[LeafPair] = []
        if _collect_leaves(scanned[0], path, depth, leaves):
            reader.jump_to(scanned[1])
            yield from leaves
            return
    reader.expect("{")
    reader.skip_whitespace()
    if reader.peek() == "}":
        reader.take()
        return
    while True:
        name = _read_name(reader)
        member_path = path + (name,)
        reader.expect(":")
        reader.skip_whitespace()
        first = reader.peek()
        if first == "{":
            yield from _iter_object(reader, member_path, depth + 1)
        elif first == '"':
            yield (member_path, _read_text(reader))
        else:
            _skip_member_value(reader, depth + 1)
        reader.skip_whitespace()
        separator = reader.take()
        if separator == "}":
            return
        if separator != ",":
            reader.fail("Expected ',' or '}' in JSON object")
        reader.skip_whitespace()


def _read_name(reader: JsonStreamReader) -> str:
    reader.skip_whitespace()
    if reader.peek() == '"':
        scanned = reader.scan_value()
        if scanned is not None:
            reader.jump_to(scanned[1])
            name: object = scanned[0]
            if not isinstance(name, str):
                raise _type_error("str", name)
            return name
    return reader.read_member_name()


def _read_text(reader: JsonStreamReader) -> str:
    scanned = reader.scan_value()
    text: object
    if scanned is not None:
        reader.jump_to(scanned[1])
        text = scanned[0]
    else:
        text = reader.read_value()
    if not isinstance(text, str):
        raise _type_error("str", text)
    return text


def _skip_member_value(reader: JsonStreamReader, depth: int) -> None:
    # Numbers and literals are short and the tokenizer checks what follows
    # them; only arrays are worth a decode.
    if reader.peek() != "[":
        reader.skip_value(depth)
        return
    scanned = reader.scan_value()
    if scanned is not None and within_depth(scanned[0], depth):
        reader.jump_to(scanned[1])
        return
    reader.skip_value(depth)


def _collect_leaves(value: object, path: LeafPath, depth: int, leaves: list[LeafPair]) -> bool:
    """Append the string leaves of a decoded object at `depth`; False when it nests too deep.

    The depths are the tokenizer's (see `within_depth`).
    """
    if not isinstance(value, tuple):
        return False
    for pair in value:
        name: object = pair[0]
        member: object = pair[1]
        if not isinstance(name, str):
            return False
        if isinstance(member, str):
            leaves.append((path + (name,), member))
        elif isinstance(member, tuple):
            if depth + 1 >= _MAX_JSON_DEPTH or not _collect_leaves(member, path + (name,), depth + 1, leaves):
                return False
        elif not within_depth(member, depth + 1):
            return False
    return True


def iter_string_leaves(filepath: str) -> Iterator[LeafPair]:
    """Every string leaf of the file as (path, text), lazily and in file order."""
    _check_path(filepath)
    return _iter_file_leaves(filepath)


def _iter_file_leaves(filepath: str) -> Iterator[LeafPair]:
    with _open_text(filepath) as stream:
        reader = JsonStreamReader(stream)
        _expect_object_root(reader, filepath)
        yield from _iter_object(reader, (), 0)
        reader.ensure_finished()


def _open_root(reader: JsonStreamReader, filepath: str) -> bool:
    """Enter the root object; False, with the end checked, when it is empty."""
    _expect_object_root(reader, filepath)
    reader.take()
    reader.skip_whitespace()
    if reader.peek() == "}":
        reader.take()
        reader.ensure_finished()
        return False
    return True


def _end_of_top_level_member(reader: JsonStreamReader) -> bool:
    """Take the separator after a top-level member: True at the root's closing brace."""
    reader.skip_whitespace()
    separator = reader.take()
    if separator == "}":
        return True
    if separator != ",":
        reader.fail(_TOP_LEVEL_SEPARATOR)
    reader.skip_whitespace()
    return False


def inspect_locale_roots(filepath: str) -> tuple[LocaleRoot, ...]:
    """The locale roots of the file, one per locale, read in one pass.

    Of a repeated member name only its last member counts; of two names that
    give one locale, the later-appearing name supplies the root and the
    earlier keeps the locale's position.
    """
    _check_path(filepath)
    members: list[tuple[str, bool]] = []
    with _open_text(filepath) as stream:
        reader = JsonStreamReader(stream)
        if _open_root(reader, filepath):
            while True:
                name = reader.read_member_name()
                reader.expect(":")
                reader.skip_whitespace()
                if normalize_language_header(name):
                    members.append((name, reader.peek() == "{"))
                reader.skip_value()
                if _end_of_top_level_member(reader):
                    reader.ensure_finished()
                    break
    return locale_roots_of(members)


def locale_roots_of(members: Iterable[tuple[str, bool]]) -> tuple[LocaleRoot, ...]:
    """The locale roots of a file's top-level members, given in file order as
    (name, whether the value is an object); members whose names are no
    language tag may be among them, and count for nothing."""
    counts: dict[str, int] = {}
    # Insertion order is the order of first appearance of each locale name.
    entries: dict[str, LocaleRoot | None] = {}
    for name, is_object in members:
        locale = normalize_language_header(name)
        if not locale:
            continue
        occurrence = counts.get(name, 0) + 1
        counts[name] = occurrence
        entries[name] = LocaleRoot(locale, name, occurrence) if is_object else None
    by_locale: dict[str, LocaleRoot] = {}
    for root in entries.values():
        if root is not None:
            by_locale[root.locale] = root
    return tuple(by_locale.values())


def iter_selected_root_leaves(filepath: str, selections: Any) -> Iterator[SelectedLeaf]:
    """The leaves of the selected top-level members as (locale, path, text), in one pass.

    `selections` maps (member name, occurrence) to the locale handed out with
    the leaves of that member; paths start inside the member's object.
    """
    _check_path(filepath)
    return _iter_selected(filepath, selections)


def _iter_selected(filepath: str, selections: Any) -> Iterator[SelectedLeaf]:
    selected_member_names: set[str] = set()
    for key in selections:
        checked: object = key
        if not isinstance(checked, tuple) or len(checked) != 2:
            raise _type_error("tuple[str, int]", checked)
        name_part: object = checked[0]
        occurrence_part: object = checked[1]
        if not isinstance(name_part, str) or not isinstance(occurrence_part, int):
            raise _type_error("tuple[str, int]", checked)
        selected_member_names.add(name_part)
    counts: dict[str, int] = {}
    with _open_text(filepath) as stream:
        reader = JsonStreamReader(stream)
        if not _open_root(reader, filepath):
            return
        while True:
            name = reader.read_member_name()
            occurrence = 0
            if name in selected_member_names:
                occurrence = counts.get(name, 0) + 1
                counts[name] = occurrence
            reader.expect(":")
            selection: object = selections.get((name, occurrence))
            if selection is None:
                reader.skip_value()
            elif isinstance(selection, str):
                reader.skip_whitespace()
                if reader.peek() != "{":
                    reader.fail("Selected locale root is not a JSON object")
                for path, text in _iter_object(reader, (), 0):
                    yield (selection, path, text)
            else:
                raise _type_error("str or None", selection)
            if _end_of_top_level_member(reader):
                break
        reader.ensure_finished()
