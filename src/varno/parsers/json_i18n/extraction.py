"""The reader of JSON i18n files.

`JsonI18nExtractor` turns every string leaf of a source file into one unit
whose id is the leaf's member names joined with ".", made unique by a "#N"
suffix. Target texts come from separate target files of the same shape, or,
in a multilingual file whose top-level members are locale roots, from the
roots of the other languages.

Memory stays bounded whatever the file sizes: `_JsonI18nIndex` keeps the
keys handed out and every target text in a private SQLite database, the
source is streamed leaf by leaf, and one unit is built at a time.
"""

from __future__ import annotations

import json
import json.encoder
import os
from collections.abc import Callable, Iterable, Iterator, Mapping
from contextlib import AbstractContextManager
from typing import TYPE_CHECKING, Any, Final, TypeAlias

from varno.type_checks import checked_optional_str, checked_str
from varno.type_checks import expected_type_error as _type_error

# The standard encoder's string quoting with non-ASCII kept, as `json.dumps`
# writes it with ensure_ascii off.
_encode_string: Any = json.encoder.encode_basestring
from varno.type_checks import checked_str as _check_str
from varno.data.structure import OMITTED_DICT, Data, TargetData, TranslationStatus, held_targets
from varno.parsers.json_i18n.streaming import (
    LocaleRoot,
    inspect_locale_roots,
    iter_selected_root_leaves,
    iter_string_leaves,
    locale_roots_of,
)
from varno.parsers.bridged import BridgedExtractor
from varno.native_bridge.read.plain import (
    REFUSED_OPTIONS,
    decline_to,
    html_projection,
    native_road_module,
    read_native_first,
    rendering,
)
from varno.parsers.projection import Projection, project_items_batched, syntax_names
from varno.tabular import normalize_language_header, parse_base_lang
from varno.io.decode_faults import items_naming
from varno.io.sqlite_spool import SqliteSpool
from varno.io.sqlite_text import loaded, storable
from varno.types.content import TagSyntax, UnsupportedTagPolicy

if TYPE_CHECKING:
    import sqlite3

__all__ = ["JsonI18nExtractor"]

ExtractItem: TypeAlias = tuple[str, Data]
SourceItem: TypeAlias = tuple[str, tuple[str, ...], str]

_INPUT_FORMAT: Final = "json_i18n"
_SOURCE_SCOPE: Final = "source"
_TARGET_SCOPE_PREFIX: Final = "target:"

# ---------------------------------------------------------------------------
# Key index

_INDEX_PREFIX: Final = "varno-json-i18n-"
_INDEX_FILE: Final = "index.sqlite3"
_INDEX_SETUP: Final = (
    "PRAGMA journal_mode=OFF",
    "PRAGMA synchronous=OFF",
    "PRAGMA temp_store=FILE",
    "PRAGMA cache_size=-2048",
    "CREATE TABLE seen_keys (scope TEXT NOT NULL, key TEXT NOT NULL, PRIMARY KEY (scope, key)) WITHOUT ROWID",
    "CREATE TABLE key_suffixes (scope TEXT NOT NULL, base_key TEXT NOT NULL, next_suffix INTEGER NOT NULL, "
    "PRIMARY KEY (scope, base_key)) WITHOUT ROWID",
    "CREATE TABLE target_values (flat_key TEXT NOT NULL, locale TEXT NOT NULL, text TEXT NOT NULL, "
    "PRIMARY KEY (flat_key, locale)) WITHOUT ROWID",
)
_INSERT_SEEN: Final = "INSERT INTO seen_keys (scope, key) VALUES (?, ?)"
_SELECT_SUFFIX: Final = "SELECT next_suffix FROM key_suffixes WHERE scope = ? AND base_key = ?"
_INSERT_SUFFIX: Final = "INSERT INTO key_suffixes (scope, base_key, next_suffix) VALUES (?, ?, ?)"
_UPDATE_SUFFIX: Final = "UPDATE key_suffixes SET next_suffix = ? WHERE scope = ? AND base_key = ?"
_STORE_TARGET: Final = "INSERT OR REPLACE INTO target_values (flat_key, locale, text) VALUES (?, ?, ?)"
_DELETE_SEEN: Final = "DELETE FROM seen_keys WHERE scope = ?"
_DELETE_SUFFIXES: Final = "DELETE FROM key_suffixes WHERE scope = ?"
_SELECT_TARGETS: Final = "SELECT locale, text FROM target_values WHERE flat_key = ?"

_PRIMARY_KEY_CONFLICT: Final = "SQLITE_CONSTRAINT_PRIMARYKEY"


def _check_root(root: object) -> None:
    if not isinstance(root, LocaleRoot):
        raise _type_error("varno.parsers.json_i18n.streaming.LocaleRoot", root)


def _is_key_conflict(error: sqlite3.IntegrityError) -> bool:
    name: object = getattr(error, "sqlite_errorname", None)
    return name == _PRIMARY_KEY_CONFLICT


# Keys handed out (and suffix counters) held in memory before the index
# moves them to its database: a lookup in a set costs far less than a row,
# and most files have far fewer keys than this.
_MEMORY_KEYS: Final = 1 << 20


class _JsonI18nIndex(AbstractContextManager["_JsonI18nIndex"]):
    """Unique keys per scope and the target texts of one extraction, on disk.

    A leaf's key is its dotted path, then "#" and a number from 2 when that
    key was handed out before in the same scope. Source and each target
    locale number their keys independently, so equal leaf sequences get
    equal keys, repetition by repetition. The keys handed out are held in
    memory until `memory_keys` of them are, then in the database with the
    target texts, so memory stays bounded. Leaving the index removes its
    database and directory.
    """

    _spool: SqliteSpool
    _connection: sqlite3.Connection
    _seen: dict[str, set[str]]
    _suffixes: dict[str, dict[str, int]]
    _held: int
    _memory_keys: int
    _spilled: bool

    def __init__(self, memory_keys: int = _MEMORY_KEYS) -> None:
        self._spool = SqliteSpool(_INDEX_PREFIX, _INDEX_FILE, _INDEX_SETUP, check_same_thread=False)
        self._connection = self._spool.connection
        self._seen = {}
        self._suffixes = {}
        self._held = 0
        self._memory_keys = memory_keys
        self._spilled = False

    def __enter__(self) -> _JsonI18nIndex:
        return self

    def __exit__(self, exc_type: object, exc_value: object, traceback: object) -> None:
        self._spool.close()

    def add_target_file(self, locale: str, filepath: str) -> None:
        """Store every leaf of the file as a target text of `locale`."""
        _check_str(locale)
        _check_str(filepath)
        scope = _TARGET_SCOPE_PREFIX + locale
        for path, text in iter_string_leaves(filepath):
            key = self._unique_key(scope, ".".join(path))
            self._execute(_STORE_TARGET, (key, locale, text))
        self._reset_scope(scope)

    def add_multilingual_targets(self, filepath: str, roots: tuple[LocaleRoot, ...]) -> None:
        """Store the leaves of every given root under its locale, in one pass over the file."""
        _check_str(filepath)
        checked_roots: object = roots
        if not isinstance(checked_roots, tuple):
            raise _type_error("tuple", checked_roots)
        selection: dict[tuple[str, int], str] = {}
        for root in roots:
            _check_root(root)
            selection[(root.member_name, root.occurrence)] = root.locale
        for locale, path, text in iter_selected_root_leaves(filepath, selection):
            key = self._unique_key(_TARGET_SCOPE_PREFIX + locale, ".".join(path))
            self._execute(_STORE_TARGET, (key, locale, text))
        for root in roots:
            self._reset_scope(_TARGET_SCOPE_PREFIX + root.locale)

    def iter_source_file(self, filepath: str) -> Iterator[SourceItem]:
        """The source leaves as (unique key, path, text), lazily."""
        _check_str(filepath)
        return self._iter_source(iter_string_leaves(filepath))

    def source_key(self, path: tuple[str, ...]) -> str:
        """The unique key of the next source leaf at `path`."""
        return self._unique_key(_SOURCE_SCOPE, ".".join(path))

    def iter_multilingual_source(self, filepath: str, root: LocaleRoot) -> Iterator[SourceItem]:
        """The leaves of one locale root as (unique key, path, text), lazily."""
        _check_str(filepath)
        _check_root(root)
        return self._iter_root_source(filepath, root)

    def targets_for(self, flat_key: str) -> dict[str, str]:
        """Locale to target text of the key; ascending by locale."""
        _check_str(flat_key)
        found: dict[str, str] = {}
        for row in self._execute(_SELECT_TARGETS, (flat_key,)):
            found[loaded(row[0])] = loaded(row[1])
        return found

    def _unique_key(self, scope: str, flat_key: str) -> str:
        _check_str(scope)
        _check_str(flat_key)
        if not self._spilled and self._held >= self._memory_keys:
            self._spill()
        if self._record(scope, flat_key):
            return flat_key
        while True:
            # The number is drawn for the flat key, never for a candidate,
            # and a number whose candidate was taken is used up all the same.
            candidate = flat_key + "#" + str(self._next_suffix(scope, flat_key))
            if self._record(scope, candidate):
                return candidate

    def _next_suffix(self, scope: str, flat_key: str) -> int:
        _check_str(scope)
        _check_str(flat_key)
        if not self._spilled:
            counters = self._suffixes.get(scope)
            if counters is None:
                counters = self._suffixes[scope] = {}
            number = counters.get(flat_key)
            if number is None:
                number = 2
                self._held += 1
            counters[flat_key] = number + 1
            return number
        row: Any = self._execute(_SELECT_SUFFIX, (scope, flat_key)).fetchone()
        if row is None:
            self._execute(_INSERT_SUFFIX, (scope, flat_key, 3))
            return 2
        stored: object = row[0]
        if not isinstance(stored, int):
            raise _type_error("int", stored)
        self._execute(_UPDATE_SUFFIX, (stored + 1, scope, flat_key))
        return stored

    def _record(self, scope: str, key: str) -> bool:
        """Record `key` as handed out in `scope`; False when it already was."""
        if not self._spilled:
            seen = self._seen.get(scope)
            if seen is None:
                seen = self._seen[scope] = set()
            # One lookup: the set grows only when the key is new.
            held = len(seen)
            seen.add(key)
            if len(seen) == held:
                return False
            self._held += 1
            return True
        import sqlite3

        try:
            self._execute(_INSERT_SEEN, (scope, key))
        except sqlite3.IntegrityError as error:
            if _is_key_conflict(error):
                return False
            raise
        return True

    def _reset_scope(self, scope: str) -> None:
        if not self._spilled:
            self._held -= len(self._seen.pop(scope, set())) + len(self._suffixes.pop(scope, {}))
            return
        self._execute(_DELETE_SEEN, (scope,))
        self._execute(_DELETE_SUFFIXES, (scope,))

    def _spill(self) -> None:
        """Move the keys held in memory to the database, which holds them from now on."""
        for scope, keys in self._seen.items():
            for key in keys:
                self._execute(_INSERT_SEEN, (scope, key))
        for scope, counters in self._suffixes.items():
            for flat_key, number in counters.items():
                self._execute(_INSERT_SUFFIX, (scope, flat_key, number))
        self._seen = {}
        self._suffixes = {}
        self._held = 0
        self._spilled = True

    def _execute(self, statement: str, parameters: tuple[object, ...]) -> sqlite3.Cursor:
        try:
            return self._connection.execute(statement, parameters)
        except UnicodeEncodeError:
            return self._connection.execute(statement, tuple([storable(value) for value in parameters]))

    def _iter_source(self, leaves: Iterator[tuple[tuple[str, ...], str]]) -> Iterator[SourceItem]:
        for path, text in leaves:
            yield (self._unique_key(_SOURCE_SCOPE, ".".join(path)), path, text)

    def _iter_root_source(self, filepath: str, root: LocaleRoot) -> Iterator[SourceItem]:
        selection: dict[tuple[str, int], str] = {(root.member_name, root.occurrence): root.locale}
        for _locale, path, text in iter_selected_root_leaves(filepath, selection):
            yield (self._unique_key(_SOURCE_SCOPE, ".".join(path)), path, text)


# ---------------------------------------------------------------------------
# Option checks


class _JsonPathEncoder:
    """A leaf's path as `json.dumps(list(path), ensure_ascii=False)` writes
    it, without an encoder per leaf. Leaves come in file order, so siblings
    share their parent's path: its encoding is kept from the leaf before and
    only the last member name is quoted anew."""

    # The parent and its encoding, kept as one pair: two passes of one
    # extractor on two threads never read one's parent with the other's text.
    _kept: tuple[tuple[str, ...], str]

    def __init__(self) -> None:
        self._kept = ((), "[")

    def encode(self, path: tuple[str, ...]) -> str:
        if not path:
            return "[]"
        parent = path[:-1]
        kept_parent, prefix = self._kept
        if parent != kept_parent:
            prefix = "[" + "".join([_encode_string(name) + ", " for name in parent])
            self._kept = (parent, prefix)
        last: str = _encode_string(path[-1])
        return prefix + last + "]"


def _encodable(text: str | None) -> bool:
    if text is None or text.isascii():
        return True
    try:
        text.encode("utf-8")
    except UnicodeEncodeError:
        return False
    return True


def _holds_lone_surrogate(data: Data) -> bool:
    """Whether a unit's texts hold a surrogate escape without its partner ("\\ud800")."""
    if not _encodable(data.source) or not _encodable(data.target):
        return True
    for entry in held_targets(data).values():
        if not _encodable(entry.text):
            return True
    return False


def _canonical_locale(locale: str) -> str:
    """The canonical tag of `locale`, or `locale` unchanged when it is no tag."""
    return normalize_language_header(locale) or locale


def _status(text: str | None) -> TranslationStatus:
    return TranslationStatus.TRANSLATED if text else TranslationStatus.NEW



# ---------------------------------------------------------------------------
# The extractor


class JsonI18nExtractor(BridgedExtractor):
    """Units of one JSON i18n file, in leaf order, with targets from target files or locale roots."""

    filepath: str
    source_locale: str
    target_locale: str | None
    target_filepath: str | None
    target_filepaths: dict[str, str]
    source_language: str | None
    target_language: str | None
    target_locales: tuple[str, ...]
    target_languages: tuple[str, ...]
    export_origin: str
    extensions: dict[str, str]
    _paths: _JsonPathEncoder

    def __init__(
        self,
        filepath: str,
        source_locale: str = "",
        target_locale: str | None = None,
        target_filepath: str | None = None,
        target_filepaths: Any = None,
    ) -> None:
        checked_str(filepath)
        checked_str(source_locale)
        checked_optional_str(target_locale)
        checked_optional_str(target_filepath)
        copied: dict[str, str] = {} if target_filepaths is None else dict(target_filepaths)
        self.filepath = filepath
        self.source_locale = _canonical_locale(source_locale)
        self.target_locale = None if target_locale is None else _canonical_locale(target_locale)
        self.target_filepath = target_filepath
        self.target_filepaths = copied
        self.source_language = None
        self.target_language = None
        self.target_locales = ()
        self.target_languages = ()
        self.export_origin = ""
        self.extensions = {"input_format": _INPUT_FORMAT}
        self._paths = _JsonPathEncoder()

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
        """The file's units, their HTML markup projected into `tag_syntax`."""
        # A refusal met while reading (a unit past the placeholder limit,
        # say) names the file.
        return items_naming(self.filepath, self._read(html_projection(
            include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes
        )))

    def _read(self, options: Projection) -> Iterator[ExtractItem]:
        """The units on the native road, where the native reader can go."""
        native = native_road_module()
        if native is None:
            yield from self._read_per_unit(options)
            return
        members, declined = native.json_top_level_members(self.filepath)
        if members is None:
            yield from decline_to(_INPUT_FORMAT, declined, lambda: self._read_per_unit(options))
            return
        roots = locale_roots_of(members)
        source_root: tuple[str, int] | None = None
        passes: list[tuple[str, int, list[tuple[str, int, int]] | None]] = []
        if len(roots) < 2:
            target_files = self._separate_target_files()
            locales = tuple(target_files)
            for index, path in enumerate(target_files.values()):
                passes.append((path, index, None))
        else:
            source, target_roots = self._multilingual_roots(roots)
            source_root = (source.member_name, source.occurrence)
            locales = tuple([root.locale for root in target_roots])
            if target_roots:
                chosen = [(root.member_name, root.occurrence, index) for index, root in enumerate(target_roots)]
                passes.append((self.filepath, 0, chosen))
        try:
            units = native.JsonI18nUnits(
                self.filepath, source_root, passes, locales, self.target_locale, options.runtime_placeholders,
                options.inline_placeholders, syntax_names(options.placeholder_syntaxes),
            )
        except (TypeError, ValueError):
            # Syntaxes the engine refuses: the per-unit road refuses them
            # where it meets the first unit, as it always has.
            yield from decline_to(_INPUT_FORMAT, REFUSED_OPTIONS, lambda: self._read_per_unit(options))
            return
        finish = rendering(options)
        yield from read_native_first(_INPUT_FORMAT, units, lambda: self._read_per_unit(options), finish)

    def _read_per_unit(self, options: Projection) -> Iterator[ExtractItem]:
        """The units on the per-unit road: walked, indexed and projected in Python."""
        # JSON may escape half a surrogate pair, which no placeholder engine
        # can take as UTF-8: such a unit's text stays literal.
        return project_items_batched(
            self._extract(),
            keep_literal=_holds_lone_surrogate,
            include_tags=options.include_tags,
            tag_syntax=options.tag_syntax,
            native_syntax=TagSyntax.HTML,
            unsupported_tags=options.unsupported_tags,
            runtime_placeholders=options.runtime_placeholders,
            inline_placeholders=options.inline_placeholders,
            placeholder_syntaxes=options.placeholder_syntaxes,
        )

    def _extract(self) -> Iterator[ExtractItem]:
        """One pass over the units, before projection."""
        roots = inspect_locale_roots(self.filepath)
        # A single locale root is an ordinary file: its name stays the first
        # component of the ids below it.
        if len(roots) < 2:
            yield from self._extract_separate_files()
        else:
            yield from self._extract_multilingual(roots)

    def _extract_separate_files(self) -> Iterator[ExtractItem]:
        """The source file's units, with targets from `target_filepath` and `target_filepaths`."""
        target_files = self._separate_target_files()
        with _JsonI18nIndex() as index:
            for locale, path in target_files.items():
                index.add_target_file(locale, path)
            no_targets: dict[str, str] = {}
            # The leaves are walked here rather than through the index's own
            # iterator: one generator and one tuple fewer per leaf.
            for leaf_path, source_value in iter_string_leaves(self.filepath):
                key = index.source_key(leaf_path)
                found = index.targets_for(key) if target_files else no_targets
                yield (key, self._make_data(source_value, leaf_path, found, target_files))

    def _separate_target_files(self) -> dict[str, str]:
        """The target files by locale, in reading order, with the locales
        completed from the file names and the target locales recorded."""
        self._infer_locale()
        target_files: dict[str, str] = {}
        single_path = self.target_filepath
        if single_path is not None:
            locale = self.target_locale or self._locale_from_filename(single_path) or ""
            target_files[locale] = single_path
        entries: Any = self.target_filepaths
        for key, path in entries.items():
            checked_key: object = key
            checked_value: object = path
            if not isinstance(checked_key, str):
                raise _type_error("str", checked_key)
            if not isinstance(checked_value, str):
                raise _type_error("str", checked_value)
            target_files[_canonical_locale(checked_key)] = checked_value
        self._set_target_locales(tuple([locale for locale in target_files if locale]))
        return target_files

    def _extract_multilingual(self, locale_roots: tuple[LocaleRoot, ...]) -> Iterator[ExtractItem]:
        """The units of the source root, with the other roots as targets."""
        source_root, target_roots = self._multilingual_roots(locale_roots)
        with _JsonI18nIndex() as index:
            index.add_multilingual_targets(self.filepath, target_roots)
            target_files: dict[str, str] = {}
            for root in target_roots:
                target_files[root.locale] = self.filepath
            no_targets: dict[str, str] = {}
            for key, leaf_path, source_value in index.iter_multilingual_source(self.filepath, source_root):
                found = index.targets_for(key) if target_files else no_targets
                yield (key, self._make_data(source_value, leaf_path, found, target_files))

    def _multilingual_roots(self, locale_roots: tuple[LocaleRoot, ...]) -> tuple[LocaleRoot, tuple[LocaleRoot, ...]]:
        """The source root and the target roots of a multilingual file, with
        the source locale and the target locales recorded."""
        checked_roots: object = locale_roots
        if not isinstance(checked_roots, tuple):
            raise _type_error("tuple", checked_roots)
        source_root = self._select_multilingual_source(locale_roots)
        self.source_locale = source_root.locale
        self.source_language = parse_base_lang(source_root.locale)
        wanted = self.target_locale
        target_roots = tuple(
            [
                root
                for root in locale_roots
                if root.locale != source_root.locale and (wanted is None or root.locale == wanted)
            ]
        )
        self._set_target_locales(tuple([root.locale for root in target_roots]))
        return source_root, target_roots

    def _select_multilingual_source(self, roots: tuple[LocaleRoot, ...]) -> LocaleRoot:
        """The root whose locale is the source locale, else the one the file name names, else the first."""
        checked_roots: object = roots
        if not isinstance(checked_roots, tuple):
            raise _type_error("tuple", checked_roots)
        wanted = self.source_locale
        if wanted:
            for root in roots:
                if root.locale == wanted:
                    return root
        named = self._locale_from_filename(self.filepath)
        if named:
            for root in roots:
                if root.locale == named:
                    return root
        return roots[0]

    def _make_data(
        self,
        source_value: str,
        path: tuple[str, ...],
        found_targets: Mapping[str, str | None],
        target_files: Iterable[str],
    ) -> Data:
        """The unit of one leaf."""
        checked_str(source_value)
        checked_path: object = path
        if not isinstance(checked_path, tuple):
            raise _type_error("tuple", checked_path)
        json_path = self._paths.encode(path)
        if isinstance(target_files, dict) and not target_files:
            # No target file nor root: the unit is its source alone.
            return Data(
                source=source_value,
                status=TranslationStatus.NEW,
                extensions={"input_format": _INPUT_FORMAT, "json_path": json_path},
            )
        found: Any = found_targets
        target: str | None = None
        targets: dict[str, TargetData] = {}
        single_locale = self.target_locale
        for locale in target_files:
            checked_str(locale)
            raw: object = found.get(locale)
            value: str | None
            if raw is None:
                value = None
            elif isinstance(raw, str):
                value = raw
            else:
                raise _type_error("str or None", raw)
            if single_locale is not None:
                if locale == single_locale:
                    target = value
            elif locale:
                targets[locale] = TargetData(text=value, status=_status(value))
        return Data(
            source=source_value,
            target=target,
            targets=targets if targets else OMITTED_DICT,
            status=_status(target),
            extensions={"input_format": _INPUT_FORMAT, "json_path": json_path},
        )

    def _infer_locale(self) -> None:
        """Fill an empty source locale and a missing target locale from the file names."""
        if not self.source_locale:
            named = self._locale_from_filename(self.filepath)
            if named:
                self.source_locale = named
        if self.source_locale:
            self.source_language = parse_base_lang(self.source_locale)
        target_path = self.target_filepath
        if not self.target_locale and target_path:
            named = self._locale_from_filename(target_path)
            if named:
                self.target_locale = named
        target_locale = self.target_locale
        if target_locale:
            self.target_language = parse_base_lang(target_locale)

    def _locale_from_filename(self, filepath: str) -> str | None:
        """The locale a file name such as "pt_br.json" spells, or None."""
        checked: object = filepath
        if not isinstance(checked, str):
            raise _type_error("str", checked)
        name = os.path.basename(filepath)
        dot = name.rfind(".")
        if dot <= 0 or dot == len(name) - 1:
            return None
        if name[dot:].lower() != ".json":
            return None
        stem = name[:dot]
        for character in stem:
            if not (character.isalnum() or character == "_" or character == "-"):
                return None
        if len(stem) < 2 or not (stem[0].isalpha() and stem[1].isalpha()):
            return None
        return normalize_language_header(stem) or stem

    def _set_target_locales(self, locales: tuple[str, ...]) -> None:
        """Record the document's target locales and their base languages."""
        checked: object = locales
        if not isinstance(checked, tuple):
            raise _type_error("tuple", checked)
        single = self.target_locale
        if single is not None:
            language = parse_base_lang(single)
            self.target_locales = (single,)
            self.target_language = language
            self.target_languages = (language,)
            return
        self.target_locales = locales
        self.target_languages = tuple([parse_base_lang(locale) for locale in locales])
