"""The temporary key index of the JSON i18n reader: unique keys and target texts."""

import pathlib

import pytest

from varno.parsers.json_i18n.extraction import _JsonI18nIndex
from varno.parsers.json_i18n.streaming import LocaleRoot


def write(tmp_path: pathlib.Path, name: str, text: str) -> str:
    path = tmp_path / name
    path.write_text(text, encoding="utf-8")
    return str(path)


@pytest.mark.parametrize(
    ("flat_keys", "expected"),
    [
        (["k", "k", "k"], ["k", "k#2", "k#3"]),
        (["k", "k#2", "k"], ["k", "k#2", "k#3"]),
        (["k", "k", "k#2"], ["k", "k#2", "k#2#2"]),
        (["k#2", "k", "k"], ["k#2", "k", "k#3"]),
        (["", ""], ["", "#2"]),
        (["a", "b", "a", "b"], ["a", "b", "a#2", "b#2"]),
    ],
)
@pytest.mark.parametrize("memory_keys", [1 << 20, 0, 1, 2])
def test_unique_keys(flat_keys, expected, memory_keys):
    # Small memory bounds move the keys to the database at every step of the sequence.
    with _JsonI18nIndex(memory_keys) as index:
        assert [index._unique_key("source", key) for key in flat_keys] == expected
        # Another scope numbers on its own.
        assert index._unique_key("target:de", flat_keys[0]) == flat_keys[0]


def test_next_suffix_counts_per_scope_and_key():
    with _JsonI18nIndex() as index:
        assert [index._next_suffix("s", "k") for _ in range(3)] == [2, 3, 4]
        assert index._next_suffix("s", "other") == 2
        assert index._next_suffix("t", "k") == 2


def test_source_keys_follow_the_paths(tmp_path):
    source = write(tmp_path, "en.json", '{"a": {"b": "x"}, "a.b": "y", "k": "1", "k": "2"}')
    with _JsonI18nIndex() as index:
        assert list(index.iter_source_file(source)) == [
            ("a.b", ("a", "b"), "x"),
            ("a.b#2", ("a.b",), "y"),
            ("k", ("k",), "1"),
            ("k#2", ("k",), "2"),
        ]


def test_targets_by_key_and_repetition(tmp_path):
    source = write(tmp_path, "en.json", '{"k": "s1", "k": "s2", "k": "s3", "only": "s"}')
    target = write(tmp_path, "de.json", '{"k": "t1", "k": "t2", "x": "extra"}')
    with _JsonI18nIndex() as index:
        index.add_target_file("de", target)
        found = {key: index.targets_for(key) for key, _path, _text in index.iter_source_file(source)}
    assert found == {"k": {"de": "t1"}, "k#2": {"de": "t2"}, "k#3": {}, "only": {}}


def test_second_target_file_of_a_locale_replaces_key_by_key(tmp_path):
    first = write(tmp_path, "de1.json", '{"a": "first a", "b": "first b", "r": "r1", "r": "r2"}')
    second = write(tmp_path, "de2.json", '{"a": "second a", "r": "r1 again"}')
    with _JsonI18nIndex() as index:
        index.add_target_file("de", first)
        index.add_target_file("de", second)
        index.add_target_file("fr", write(tmp_path, "fr.json", '{"a": "fr a"}'))
        assert index.targets_for("a") == {"de": "second a", "fr": "fr a"}
        assert index.targets_for("b") == {"de": "first b"}
        assert index.targets_for("r") == {"de": "r1 again"}
        assert index.targets_for("r#2") == {"de": "r2"}
        assert index.targets_for("missing") == {}


def test_targets_come_ordered_by_locale(tmp_path):
    with _JsonI18nIndex() as index:
        for locale in ("fr", "de", "en-US", "en"):
            index.add_target_file(locale, write(tmp_path, locale + ".json", '{"k": "' + locale + '"}'))
        assert list(index.targets_for("k")) == ["de", "en", "en-US", "fr"]


@pytest.mark.parametrize("memory_keys", [1 << 20, 0])
def test_target_scope_is_reset_after_each_file(tmp_path, memory_keys):
    target = write(tmp_path, "de.json", '{"k": "t", "k": "u"}')
    with _JsonI18nIndex(memory_keys) as index:
        index.add_target_file("de", target)
        rows = index._connection.execute("SELECT count(*) FROM seen_keys").fetchone()
        assert rows == (0,)
        assert index._unique_key("target:de", "k") == "k"
        assert index._next_suffix("target:de", "k") == 2


def test_multilingual_targets_in_one_pass(tmp_path):
    path = write(
        tmp_path,
        "all.json",
        '{"en": {"k": "e"}, "de": {"k": "d1", "k": "d2"}, "fr": {"k": "f1", "k": "f2", "k": "f3"}}',
    )
    roots = (LocaleRoot("de", "de", 1), LocaleRoot("fr", "fr", 1))
    with _JsonI18nIndex() as index:
        index.add_multilingual_targets(path, roots)
        assert index.targets_for("k") == {"de": "d1", "fr": "f1"}
        assert index.targets_for("k#2") == {"de": "d2", "fr": "f2"}
        assert index.targets_for("k#3") == {"fr": "f3"}
        source = list(index.iter_multilingual_source(path, LocaleRoot("en", "en", 1)))
        assert source == [("k", ("k",), "e")]
        assert index._connection.execute("SELECT count(*) FROM key_suffixes").fetchone() == (0,)


def test_directory_lifecycle(tmp_path, temp_root):
    index = _JsonI18nIndex()
    # The index's database has no name while it is open.
    assert list(temp_root.iterdir()) == []
    assert index._spool.connection.execute("PRAGMA journal_mode").fetchone()[0] == "off"
    with pytest.raises(KeyError):
        with index:
            raise KeyError("owner's error")
    assert list(temp_root.iterdir()) == []


def test_dropped_source_iterator_keeps_its_keys(tmp_path):
    source = write(tmp_path, "en.json", '{"k": "1", "k": "2"} trailing garbage')
    with _JsonI18nIndex() as index:
        iterator = index.iter_source_file(source)
        assert next(iterator)[0] == "k"
        iterator.close()
        assert index._unique_key("source", "k") == "k#2"


def test_errors_of_the_walks_propagate(tmp_path):
    with _JsonI18nIndex() as index:
        with pytest.raises(FileNotFoundError):
            index.add_target_file("de", str(tmp_path / "missing.json"))
        with pytest.raises(ValueError, match="list.json: the JSON root must be an object, not an array"):
            index.add_target_file("de", write(tmp_path, "list.json", "[]"))


@pytest.mark.parametrize(
    "call",
    [
        lambda index: index.add_target_file(1, "x.json"),
        lambda index: index.add_target_file("de", pathlib.Path("x.json")),
        lambda index: index.add_multilingual_targets("x.json", [LocaleRoot("de", "de", 1)]),
        lambda index: index.add_multilingual_targets("x.json", (("de", "de", 1),)),
        lambda index: index.iter_source_file(None),
        lambda index: index.iter_multilingual_source("x.json", ("en", "en", 1)),
        lambda index: index.targets_for(1),
    ],
)
def test_argument_types(call):
    with _JsonI18nIndex() as index:
        with pytest.raises(TypeError):
            call(index)


def test_lone_surrogates_in_keys_and_texts(tmp_path):
    # Valid JSON escapes that no UTF-8 text can carry.
    source = write(tmp_path, "en.json", '{"a\\ud800": "s", "a\\ud800": "s2", "b": "x"}')
    target = write(tmp_path, "de.json", '{"a\\ud800": "t\\udfff", "a\\ud800": "t2", "b": "y\\ud800"}')
    with _JsonI18nIndex() as index:
        index.add_target_file("de", target)
        found = [(key, index.targets_for(key)) for key, _path, _text in index.iter_source_file(source)]
    assert found == [("a\ud800", {"de": "t\udfff"}), ("a\ud800#2", {"de": "t2"}), ("b", {"de": "y\ud800"})]
