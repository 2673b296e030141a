"""The PO extractor: import modes, header metadata, unit ids, plural forms, the unit-id index."""

import asyncio
import gc
import json
import pathlib
import sqlite3
import tempfile

import pytest

from varno.data.structure import PluralCategory, TranslationStatus
from varno.messages.gettext_plural import GettextPluralError
from varno.po.reader import PoExtractor
from varno.po.reader import extraction
from varno.po.reader import id_index
from varno.po.reader.extraction import PoImportMode, normalize_po_import_mode
from varno.po.reader.id_index import _PoIdIndex
from varno.types.content import TagSyntax

HEADER = 'msgid ""\nmsgstr ""\n"Language: pt_BR\\n"\n"X-Generator: Poedit 3.4\\n"\n\n'


def write(tmp_path: pathlib.Path, text: str, name: str = "messages.po") -> str:
    path = tmp_path / name
    path.write_bytes(text.encode("utf-8"))
    return str(path)


def units(extractor: PoExtractor) -> list:
    return list(extractor._extract())


@pytest.fixture(autouse=True)
def private_temp_dir(tmp_path_factory, monkeypatch):
    # Spill directories are counted in a temporary directory of this test's
    # own, so that other processes' spills and earlier tests' indexes that the
    # collector has yet to reach cannot change the count.
    gc.collect()
    monkeypatch.setattr(tempfile, "tempdir", str(tmp_path_factory.mktemp("spills")))


def spill_directories() -> set[str]:
    return {p.name for p in pathlib.Path(tempfile.gettempdir()).glob("varno-po-ids-*")}


# ---------------------------------------------------------------------------
# Modes


@pytest.mark.parametrize(
    ("given", "expected"),
    [
        ("auto", PoImportMode.AUTO),
        (PoImportMode.AUTO, PoImportMode.AUTO),
        ("gettext", PoImportMode.GETTEXT),
        ("msgid_as_source", PoImportMode.GETTEXT),
        (PoImportMode.MSGID_AS_SOURCE, PoImportMode.GETTEXT),
        ("source", PoImportMode.SOURCE),
        ("target_as_source", PoImportMode.TARGET_AS_SOURCE),
        ("msgid_as_id", PoImportMode.TARGET_AS_SOURCE),
        (PoImportMode.MSGID_AS_ID, PoImportMode.TARGET_AS_SOURCE),
    ],
)
def test_normalize_po_import_mode(given, expected):
    assert normalize_po_import_mode(given) is expected


def test_normalize_po_import_mode_errors():
    with pytest.raises(ValueError):
        normalize_po_import_mode("AUTO")
    with pytest.raises(TypeError):
        normalize_po_import_mode(None)
    assert [m.value for m in PoImportMode] == [
        "auto", "gettext", "msgid_as_source", "source", "target_as_source", "msgid_as_id",
    ]
    assert PoImportMode.SOURCE == "source" and str(PoImportMode.SOURCE) == "source"


@pytest.mark.parametrize(
    ("name", "mode", "resolved"),
    [
        ("messages.POT", PoImportMode.AUTO, PoImportMode.SOURCE),
        ("messages.pot", PoImportMode.AUTO, PoImportMode.SOURCE),
        ("messages.po", PoImportMode.AUTO, PoImportMode.GETTEXT),
        ("messages.pot", PoImportMode.GETTEXT, PoImportMode.GETTEXT),
        # Aliases handed over directly mean what normalisation makes of them.
        ("messages.po", PoImportMode.MSGID_AS_SOURCE, PoImportMode.GETTEXT),
        ("messages.po", PoImportMode.MSGID_AS_ID, PoImportMode.TARGET_AS_SOURCE),
    ],
)
def test_mode_resolution(name, mode, resolved):
    extractor = PoExtractor(name, mode=mode)
    assert extractor.mode is resolved
    assert extractor.extensions == {"input_format": "po", "po_import_mode": resolved.value}


def test_constructor_checks_types():
    with pytest.raises(TypeError):
        PoExtractor("a.po", mode="gettext")
    with pytest.raises(TypeError):
        PoExtractor(pathlib.Path("a.po"))
    with pytest.raises(TypeError):
        PoExtractor("a.po", None)
    with pytest.raises(TypeError):
        PoExtractor("a.po", "", 3)
    PoExtractor("missing.po")  # opens nothing


MODE_FILE = HEADER + (
    'msgid "a"\nmsgstr "A"\n\n'
    '#, fuzzy\nmsgid "b"\nmsgstr "B"\n\n'
    'msgid "c"\nmsgstr ""\n\n'
    '#, fuzzy\nmsgid "d"\nmsgstr ""\n'
)

NEW, DRAFT, TRANSLATED = TranslationStatus.NEW, TranslationStatus.DRAFT, TranslationStatus.TRANSLATED


@pytest.mark.parametrize(
    ("mode", "expected", "target_locale"),
    [
        (
            PoImportMode.GETTEXT,
            [("a", "A", TRANSLATED), ("b", "B", DRAFT), ("c", None, NEW), ("d", None, DRAFT)],
            "pt_BR",
        ),
        (PoImportMode.SOURCE, [("a", None, NEW), ("b", None, NEW), ("c", None, NEW), ("d", None, NEW)], None),
        (
            PoImportMode.TARGET_AS_SOURCE,
            [("A", None, TRANSLATED), ("B", None, DRAFT), ("c", None, NEW), ("d", None, DRAFT)],
            None,
        ),
    ],
)
def test_modes(tmp_path, mode, expected, target_locale):
    extractor = PoExtractor(write(tmp_path, MODE_FILE), mode=mode)
    got = units(extractor)
    assert [uid for uid, _ in got] == ["a", "b", "c", "d"]
    assert [(d.source, d.target, d.status) for _, d in got] == expected
    assert all(d.targets == {} and d.plural is None for _, d in got)
    assert extractor.target_locale == target_locale


# ---------------------------------------------------------------------------
# Metadata


def test_metadata_from_the_header(tmp_path):
    header = (
        "# Translators\n# of this file\n#. extracted\n#, fuzzy, c-format\n#| msgid \"\"\n"
        'msgid ""\nmsgstr ""\n"Language: pt_BR\\n"\n"X-Generator: Poedit\\n"\n"Plural-Forms: nplurals=2; plural=(n > 1);\\n"\n'
        '"PO-Revision-Date: 2024-01-02\\n"\n"X-Quote: a\\"b\\\\c\\td é\\n"\n\n'
    )
    extractor = PoExtractor(write(tmp_path, header + 'msgid "a"\nmsgstr ""\n'), "en_US")
    assert extractor.source_language is None and extractor.export_origin == ""
    got = units(extractor)
    assert [uid for uid, _ in got] == ["a"]
    assert (extractor.source_locale, extractor.source_language) == ("en_US", "en")
    assert (extractor.target_locale, extractor.target_language) == ("pt_BR", "pt")
    assert extractor.export_origin == "Poedit"
    assert len(extractor._plural_categories) == 2
    extensions = extractor.extensions
    assert list(extensions) == [
        "input_format",
        "po_import_mode",
        "po_metadata_json",
        "po_header_translator_comments",
        "po_header_extracted_comments",
        "po_header_flags",
        "po_header_previous",
    ]
    assert extensions["po_metadata_json"] == (
        '{"Language":"pt_BR","PO-Revision-Date":"2024-01-02","Plural-Forms":"nplurals=2; plural=(n > 1);",'
        '"X-Generator":"Poedit","X-Quote":"a\\"b\\\\c\\td é"}'
    )
    assert json.loads(extensions["po_metadata_json"])["X-Quote"] == 'a"b\\c\td é'
    assert extensions["po_header_translator_comments"] == "Translators\nof this file"
    assert extensions["po_header_extracted_comments"] == "extracted"
    assert extensions["po_header_flags"] == "fuzzy\nc-format"
    assert extensions["po_header_previous"] == 'msgid ""'


@pytest.mark.parametrize(
    ("mode", "given", "expected"),
    [
        (PoImportMode.GETTEXT, None, "pt_BR"),
        (PoImportMode.GETTEXT, "", "pt_BR"),
        (PoImportMode.GETTEXT, "de", "de"),
        (PoImportMode.SOURCE, None, None),
        (PoImportMode.TARGET_AS_SOURCE, None, None),
        (PoImportMode.SOURCE, "fr_CA", "fr_CA"),
    ],
)
def test_target_locale_from_language(tmp_path, mode, given, expected):
    extractor = PoExtractor(write(tmp_path, HEADER + 'msgid "a"\nmsgstr "A"\n'), "", given, mode)
    units(extractor)
    assert extractor.target_locale == expected
    assert extractor.target_language == (expected.split("_")[0] if expected else None)
    assert extractor.source_locale == "" and extractor.source_language is None


def test_header_keys_are_matched_exactly(tmp_path):
    text = 'msgid ""\nmsgstr ""\n"language: de\\n"\n"plural-forms: nplurals=1; plural=0;\\n"\n\nmsgid "a"\nmsgstr ""\n'
    extractor = PoExtractor(write(tmp_path, text))
    units(extractor)
    assert extractor.target_locale is None and extractor._plural_categories == ()
    assert json.loads(extractor.extensions["po_metadata_json"]) == {
        "language": "de",
        "plural-forms": "nplurals=1; plural=0;",
    }


@pytest.mark.parametrize(
    ("text", "ids"),
    [
        # No header: the first entry is a unit.
        ('msgid "a"\nmsgstr ""\n\nmsgid ""\nmsgstr "x"\n', ["a", "po-1"]),
        # An obsolete first entry with an empty msgid is still the header.
        ('#~ msgid ""\n#~ msgstr "Language: de\\n"\n\nmsgid "a"\nmsgstr ""\n', ["a"]),
        # A header with comments only.
        ('# c\nmsgid ""\nmsgstr ""\n\nmsgid "a"\nmsgstr ""\n', ["a"]),
    ],
)
def test_which_entry_is_the_header(tmp_path, text, ids):
    extractor = PoExtractor(write(tmp_path, text))
    got = units(extractor)
    assert [uid for uid, _ in got] == ids


def test_no_header_and_no_entries(tmp_path):
    extractor = PoExtractor(write(tmp_path, 'msgid "a"\nmsgstr ""\n'), "de")
    units(extractor)
    assert "po_metadata_json" not in extractor.extensions and extractor.export_origin == ""
    assert extractor.source_language == "de"
    empty = PoExtractor(write(tmp_path, "# nothing\n", "empty.po"), "de", "fr")
    assert units(empty) == []
    assert (empty.source_language, empty.target_language) == (None, None)
    assert empty.extensions == {"input_format": "po", "po_import_mode": "gettext"}


def test_header_comments_without_fields(tmp_path):
    extractor = PoExtractor(write(tmp_path, '# t\n#. e\n#, fuzzy\n#| p\nmsgid ""\nmsgstr ""\n'))
    assert units(extractor) == []
    assert set(extractor.extensions) == {
        "input_format",
        "po_import_mode",
        "po_header_translator_comments",
        "po_header_extracted_comments",
        "po_header_flags",
        "po_header_previous",
    }


def test_invalid_plural_forms_fails_before_any_unit(tmp_path):
    text = 'msgid ""\nmsgstr ""\n"Language: de\\n"\n"Plural-Forms: nplurals=2\\n"\n\nmsgid "a"\nmsgstr ""\n'
    extractor = PoExtractor(write(tmp_path, text))
    with pytest.raises(GettextPluralError):
        units(extractor)
    assert extractor.target_locale == "de" and "po_metadata_json" in extractor.extensions


# ---------------------------------------------------------------------------
# Units and their ids


def test_unit_fields(tmp_path):
    text = HEADER + (
        "# translator one\n# translator two\n#. extracted\n#: src/a.c:12 C:dir a.c: src/b.c\n"
        "#, fuzzy, c-format, fuzzy, no-wrap\n#| msgid \"old\"\n#| msgstr \"alt\"\n"
        'msgctxt "menu"\nmsgid "Open"\nmsgstr "Abrir"\n'
    )
    [(uid, data)] = units(PoExtractor(write(tmp_path, text)))
    assert uid == "menu\x04Open"
    assert (data.source, data.target, data.status) == ("Open", "Abrir", DRAFT)
    assert data.extensions == {
        "po_entry_index": "0",
        "po_msgid": "Open",
        "po_msgctxt": "menu",
        "references": "src/a.c:12, C:dir, a.c:, src/b.c",
        "flags": "c-format, no-wrap",
        "po_previous": 'msgid "old"\nmsgstr "alt"',
    }
    assert [(c.context, c.context_key, c.extensions) for c in data.comments] == [
        ("translator one", None, {"po_comment_kind": "translator"}),
        ("translator two", None, {"po_comment_kind": "translator"}),
        ("extracted", "menu", {"po_comment_kind": "extracted"}),
    ]
    assert all(c.timestamp is None and c.origin is None for c in data.comments)


def test_unit_ids(tmp_path):
    marker = "varno-unit-id-v1:" + "kept id".encode().hex()
    text = HEADER + (
        'msgid "a"\nmsgstr ""\n\n'
        'msgid "a#2"\nmsgstr ""\n\n'
        # Another entry asking for id "a" gets the next free suffix.
        f'#. varno-unit-id-v1:{"a".encode().hex()}\nmsgid "a too"\nmsgstr ""\n\n'
        '#~ msgid "gone"\n#~ msgstr ""\n\n'
        'msgctxt ""\nmsgid "b"\nmsgstr ""\n\n'
        'msgctxt "ctx"\nmsgid "a"\nmsgstr ""\n\n'
        'msgid "c\\001"\nmsgstr ""\n\n'
        'msgid "\\xef\\xbf\\xbe"\nmsgstr ""\n\n'
        'msgctxt "\\x01"\nmsgid "d"\nmsgstr ""\n\n'
        'msgctxt "ctx"\nmsgid ""\nmsgstr "empty"\n\n'
        f'#. {marker}\n#. kept\nmsgid "m"\nmsgstr ""\n\n'
        '#. varno-unit-id-v1:0\nmsgid "n"\nmsgstr ""\n'
    )
    got = units(PoExtractor(write(tmp_path, text)))
    assert [uid for uid, _ in got] == [
        "a", "a#2", "a#3", "b", "ctx\x04a", "po-5", "po-6", "po-7", "po-8", "kept id", "n",
    ]
    assert [d.extensions["po_entry_index"] for _, d in got] == [str(i) for i in range(11)]
    assert got[3][1].extensions["po_msgctxt"] == ""
    assert (got[8][1].source, got[8][1].target) == ("", "empty")
    kept = got[9][1]
    assert kept.extensions["varno_unit_id"] == "kept id"
    assert [c.context for c in kept.comments] == ["kept"]
    assert [c.context for c in got[10][1].comments] == ["varno-unit-id-v1:0"]


def test_passes_repeat_their_ids(tmp_path):
    extractor = PoExtractor(write(tmp_path, 'msgid "a"\nmsgstr ""\n\n#. varno-unit-id-v1:61\nmsgid "b"\nmsgstr ""\n'))
    first = [uid for uid, _ in units(extractor)]
    assert first == ["a", "a#2"]
    assert [uid for uid, _ in units(extractor)] == first


def test_errors_surface_after_earlier_units(tmp_path):
    iterator = PoExtractor(write(tmp_path, 'msgid "a"\nmsgstr ""\n\nmsgid "b"\nbroken\n'))._extract()
    assert next(iterator)[0] == "a"
    with pytest.raises(ValueError, match=r"messages\.po:5: Unsupported PO syntax: 'broken'$"):
        next(iterator)
    with pytest.raises(FileNotFoundError):
        units(PoExtractor(str(tmp_path / "missing.po")))


# ---------------------------------------------------------------------------
# Plural entries

PLURAL_RULE = '"Plural-Forms: nplurals=2; plural=(n != 1);\\n"\n'


def plural_file(tmp_path, body: str, language: str = "en", rule: str = PLURAL_RULE) -> str:
    header = f'msgid ""\nmsgstr ""\n"Language: {language}\\n"\n{rule}\n'
    return write(tmp_path, header + body)


@pytest.mark.parametrize(
    ("forms", "expected"),
    [
        # The form the header's nplurals asks for and the entry lacks is read empty.
        ('msgstr[0] "x"\n', [("b", "one", "x", "0"), ("b[1]", "ones", None, "1")]),
        ('msgstr[0] ""\nmsgstr[1] "y"\n', [("b", "one", None, "0"), ("b[1]", "ones", "y", "1")]),
        (
            'msgstr[0] "x"\nmsgstr[1] "y"\nmsgstr[2] "z"\n',
            [("b", "one", "x", "0"), ("b[1]", "ones", "y", "1"), ("b[2]", "ones", "z", "2")],
        ),
    ],
)
def test_plural_forms(tmp_path, forms, expected):
    path = plural_file(tmp_path, f'#. note\n#, c-format\nmsgctxt "b"\nmsgid "one"\nmsgid_plural "ones"\n{forms}')
    got = units(PoExtractor(path))
    assert [(uid, d.source, d.target, d.extensions["gettext_index"]) for uid, d in got] == [
        (uid.replace("b", "b\x04one", 1), *rest) for uid, *rest in expected
    ]
    first = got[0][1]
    assert [c.context for c in first.comments] == ["note"]
    for uid, data in got:
        index = data.extensions["gettext_index"]
        assert data.plural.variant == "ones" and data.plural.count is None
        assert data.plural.extensions == {"gettext_index": index}
        assert data.extensions == {
            "po_entry_index": "0",
            "po_msgid": "one",
            "po_msgctxt": "b",
            "po_msgid_plural": "ones",
            "flags": "c-format",
            "gettext_index": index,
        }
        if index != "0":
            assert data.comments == []


def test_plural_form_ids_stay_unique(tmp_path):
    body = 'msgid "b[1]"\nmsgstr ""\n\nmsgid "b"\nmsgid_plural "bs"\nmsgstr[0] ""\nmsgstr[1] ""\n'
    assert [uid for uid, _ in units(PoExtractor(plural_file(tmp_path, body)))] == ["b[1]", "b", "b[1]#2"]


@pytest.mark.parametrize(
    ("mode", "flags", "expected"),
    [
        (PoImportMode.GETTEXT, "", [("a", "x", TRANSLATED), ("as", None, NEW), ("as", "z", TRANSLATED)]),
        (PoImportMode.GETTEXT, "#, fuzzy\n", [("a", "x", DRAFT), ("as", None, DRAFT), ("as", "z", DRAFT)]),
        (PoImportMode.SOURCE, "#, fuzzy\n", [("a", None, NEW), ("as", None, DRAFT), ("as", None, DRAFT)]),
        (PoImportMode.SOURCE, "", [("a", None, NEW), ("as", None, NEW), ("as", None, NEW)]),
        (PoImportMode.TARGET_AS_SOURCE, "", [("x", None, TRANSLATED), ("as", None, NEW), ("z", None, NEW)]),
    ],
)
def test_plural_modes(tmp_path, mode, flags, expected):
    body = f'{flags}msgid "a"\nmsgid_plural "as"\nmsgstr[0] "x"\nmsgstr[1] ""\nmsgstr[2] "z"\n'
    got = units(PoExtractor(plural_file(tmp_path, body), "en", None, mode))
    assert [(d.source, d.target, d.status) for _, d in got] == expected


def test_plural_status_follows_form_zero(tmp_path):
    body = 'msgid "a"\nmsgid_plural "as"\nmsgstr[0] ""\nmsgstr[1] "y"\n'
    [(_, first), (_, second)] = units(PoExtractor(plural_file(tmp_path, body)))
    assert (first.status, second.status) == (NEW, TRANSLATED)


@pytest.mark.parametrize(
    ("rule", "categories"),
    [
        ("nplurals=2; plural=(n != 1);", [PluralCategory.ONE, PluralCategory.OTHER, None]),
        ("nplurals=2; plural=(n > 1);", [None, PluralCategory.OTHER, None]),
    ],
)
def test_plural_categories(tmp_path, rule, categories):
    body = 'msgid "a"\nmsgid_plural "as"\nmsgstr[0] ""\nmsgstr[1] ""\nmsgstr[2] ""\n'
    extractor = PoExtractor(plural_file(tmp_path, body, "en", f'"Plural-Forms: {rule}\\n"\n'))
    got = units(extractor)
    assert [d.plural.category for _, d in got] == categories
    assert extractor._plural_categories == tuple(categories[:2])


def test_plural_categories_need_a_rule_and_a_locale(tmp_path):
    body = 'msgid "a"\nmsgid_plural "as"\nmsgstr[0] ""\nmsgstr[1] ""\n'
    without_rule = PoExtractor(plural_file(tmp_path, body, rule=""))
    assert [d.plural.category for _, d in units(without_rule)] == [None, None]
    # Source mode takes the source locale, which only the caller gives.
    source_mode = PoExtractor(plural_file(tmp_path, body), "", None, PoImportMode.SOURCE)
    assert [d.plural.category for _, d in units(source_mode)] == [None, None]
    assert source_mode._plural_categories == ()
    source_mode.source_locale = "en"
    assert [d.plural.category for _, d in units(source_mode)] == [PluralCategory.ONE, PluralCategory.OTHER]


def test_counts_a_rule_sends_past_nplurals_tell_no_category(tmp_path):
    # plural=n sends every count above 1 past nplurals=2; both readers read
    # the file and take the categories of the counts the rule can place.
    rule = '"Plural-Forms: nplurals=2; plural=n;\\n"\n'
    body = 'msgid "s"\nmsgstr ""\n\nmsgid "a"\nmsgid_plural "as"\nmsgstr[0] ""\nmsgstr[1] ""\n'
    got = units(PoExtractor(plural_file(tmp_path, body, rule=rule)))
    assert [d.plural.category for _, d in got if d.plural] == [PluralCategory.OTHER, PluralCategory.ONE]


def test_template_rule_is_no_rule(tmp_path):
    # xgettext's template header carries a placeholder, not a rule.
    rule = '"Plural-Forms: nplurals=INTEGER; plural=EXPRESSION;\\n"\n'
    body = 'msgid "a"\nmsgid_plural "as"\nmsgstr[0] ""\nmsgstr[1] ""\n'
    got = units(PoExtractor(plural_file(tmp_path, body, rule=rule)))
    assert [d.plural.category for _, d in got] == [None, None]


def test_plural_type_checks(tmp_path):
    extractor = PoExtractor("a.po")
    with _PoIdIndex() as index:
        with pytest.raises(TypeError):
            extractor._extract_plural({"msgid": "a"}, 0, index)
        with pytest.raises(TypeError):
            extractor._extract_plural(extraction.PoEntryRecord(msgid_plural="x"), "0", index)
        with pytest.raises(TypeError):
            extractor._extract_plural(extraction.PoEntryRecord(msgid_plural="x"), 0, set())


# ---------------------------------------------------------------------------
# Unit-id index


def test_id_index_suffixes():
    with _PoIdIndex() as index:
        assert [index.unique(x) for x in ["x", "x", "x"]] == ["x", "x#2", "x#3"]
        assert [index.unique(x) for x in ["y#2", "y", "y", "y"]] == ["y#2", "y", "y#3", "y#4"]
        assert [index.unique(x) for x in ["z", "z", "z#2"]] == ["z", "z#2", "z#2#2"]
        assert [index.unique(x) for x in ["", ""]] == ["", "#2"]
    with pytest.raises(RuntimeError, match="^PO unit ID registry lost its base entry$"):
        _PoIdIndex()._next_suffix("missing")


def test_id_index_spills_past_the_count(monkeypatch):
    before = spill_directories()
    with _PoIdIndex() as index:
        for n in range(4095):
            assert index.unique(f"id{n}") == f"id{n}"
        assert index.unique("id7") == "id7#2"
        assert index._connection is None and len(index._ids) == 4096
        assert spill_directories() == before
        assert index.unique("new") == "new"
        assert index._connection is not None and index._ids == {} and index._id_bytes == 0
        # The spilled database has no name: nothing is there to leave behind.
        assert spill_directories() == before
        # Counters carry over into the database.
        assert index.unique("id7") == "id7#3"
        assert index.unique("new") == "new#2"
        assert index.unique("id7#3") == "id7#3#2"
        with pytest.raises(RuntimeError, match="^PO unit ID registry lost its base entry$"):
            index._next_suffix("never")
    assert spill_directories() == before
    assert index._ids == {} and index._connection is None and index._directory is None


def test_id_index_keeps_ids_with_nul_apart_after_the_spill():
    # SQLite's JSON functions end a text at NUL: stored ids must not collapse.
    with _PoIdIndex() as index:
        for n in range(4096):
            index.unique(f"id{n}")
        ids = ["a\x00b", "a\x00c", "a", "a\x01\x02", "a\x00b"]
        assert [index.unique(x) for x in ids] == ["a\x00b", "a\x00c", "a", "a\x01\x02", "a\x00b#2"]
        for n in range(5000):  # past a stored batch
            index.unique(f"more{n}")
        assert [index.unique(x) for x in ids] == ["a\x00b#3", "a\x00c#2", "a#2", "a\x01\x02#2", "a\x00b#4"]


def test_id_index_spills_past_the_bytes(monkeypatch):
    with _PoIdIndex() as index:
        wide = "é" * 1000  # 2000 bytes
        for n in range(1046):
            index.unique(wide + str(n).zfill(4))
        assert index._connection is None and index._id_bytes == 1046 * 2004
        filler = "a" * (2097152 - index._id_bytes)
        index.unique(filler)
        assert index._connection is None and index._id_bytes == 2097152
        index.unique("b")
        assert index._connection is not None


def test_id_index_limits_are_read_at_each_registration(monkeypatch):
    monkeypatch.setattr(id_index, "_PO_ID_MEMORY_COUNT", 2)
    before = spill_directories()
    path_text = "".join(
        f'#. varno-unit-id-v1:{f"m{n % 3}".encode().hex()}\nmsgid "e{n}"\nmsgstr ""\n\n' for n in range(9)
    )
    with tempfile.TemporaryDirectory() as directory:
        path = write(pathlib.Path(directory), path_text)
        iterator = PoExtractor(path)._extract()
        assert [next(iterator)[0] for _ in range(4)] == ["m0", "m1", "m2", "m0#2"]
        # Spilled, into a database without a name.
        assert spill_directories() == before
        iterator.close()
        assert spill_directories() == before
        ids = [uid for uid, _ in PoExtractor(path)._extract()]
        assert ids == ["m0", "m1", "m2", "m0#2", "m1#2", "m2#2", "m0#3", "m1#3", "m2#3"]
        assert spill_directories() == before


def test_id_index_removed_after_a_failed_pass(tmp_path, monkeypatch):
    monkeypatch.setattr(id_index, "_PO_ID_MEMORY_COUNT", 1)
    before = spill_directories()
    path = write(tmp_path, 'msgid "a"\nmsgstr ""\n\nmsgid "b"\nmsgstr ""\n\nbroken\n')
    with pytest.raises(ValueError):
        units(PoExtractor(path))
    assert spill_directories() == before


def test_failed_spill_leaves_the_index_in_memory(monkeypatch):
    before = spill_directories()

    def refuse(*args, **kwargs):
        raise OSError("no database")

    monkeypatch.setattr(sqlite3, "connect", refuse)
    monkeypatch.setattr(id_index, "_PO_ID_MEMORY_COUNT", 1)
    index = _PoIdIndex()
    assert index.unique("a") == "a"
    with pytest.raises(OSError, match="no database"):
        index.unique("b")
    assert index._ids == {"a": 2} and index._connection is None
    assert spill_directories() == before


# ---------------------------------------------------------------------------
# Projection, the asynchronous twin, the registry


def test_extract_projects_and_checks_options(tmp_path):
    path = write(tmp_path, HEADER + 'msgid "Hello <b>%s</b>"\nmsgstr "Olá <b>%s</b>"\n')
    extractor = PoExtractor(path)
    plain = list(extractor.extract(runtime_placeholders=False, inline_placeholders=False))
    assert [(uid, d.source, d.target) for uid, d in plain] == [
        ("Hello <b>%s</b>", "Hello <b>%s</b>", "Olá <b>%s</b>")
    ]
    projected = list(extractor.extract(include_tags=True, tag_syntax=TagSyntax.XLIFF_12))
    assert [uid for uid, _ in projected] == ["Hello <b>%s</b>"]
    assert projected[0][1].source != "Hello <b>%s</b>"
    for bad in ({"include_tags": 1}, {"tag_syntax": "html"}, {"unsupported_tags": "error"}):
        with pytest.raises(TypeError):
            extractor.extract(**bad)
        with pytest.raises(TypeError):
            extractor.extract_async(**bad)


def test_extract_async(tmp_path):
    path = write(tmp_path, HEADER + "".join(f'msgid "m{n}"\nmsgstr "t{n}"\n\n' for n in range(300)))
    extractor = PoExtractor(path)
    bridge = extractor.extract_async(runtime_placeholders=False)

    async def collect():
        return [item async for item in bridge]

    got = asyncio.run(collect())
    assert [uid for uid, _ in got] == [f"m{n}" for n in range(300)]
    assert extractor.target_locale == "pt_BR"


def test_registry_offers_the_extractor():
    import varno.parsers

    assert varno.parsers.PoExtractor is PoExtractor
    assert varno.parsers.ExtractorNamespace.__dataclass_fields__["po"].default_factory() is PoExtractor


@pytest.mark.parametrize("stop", ["close", "collect"])
def test_id_index_removed_when_an_extraction_stops_early(tmp_path, stop):
    # Past 4,096 ids the index lives in a database of its own; a caller that
    # breaks out of the loop must not leave it behind.
    before = spill_directories()
    path = write(tmp_path, "".join(f'msgid "m{n}"\nmsgstr ""\n\n' for n in range(4200)))
    iterator = PoExtractor(path)._extract()
    for count, _ in enumerate(iterator):
        if count == 4150:
            break
    # The spilled database has no name while the pass is open.
    assert spill_directories() == before
    if stop == "close":
        iterator.close()
    else:
        del iterator
        gc.collect()
    assert spill_directories() == before


def test_spilled_index_keeps_ids_unique_across_batches(monkeypatch):
    monkeypatch.setattr(id_index, "_PO_ID_MEMORY_COUNT", 3)
    with _PoIdIndex() as index:
        got = [index.unique(f"id{n % 5000}") for n in range(10000)]
        assert len(set(got)) == 10000
        assert got[5000:5003] == ["id0#2", "id1#2", "id2#2"]
        assert index.unique("id0") == "id0#3" and index.unique("id0#2") == "id0#2#2"


def test_a_spilled_batch_larger_than_one_statement_binds_keeps_every_id(monkeypatch):
    monkeypatch.setattr(id_index, "_PO_ID_MEMORY_COUNT", 3)
    with _PoIdIndex() as index:
        index.unique("first")
        for n in range(4):
            index.unique(f"x{n}")
        # As if SQLite bound only a few values in one statement.
        index._rows_per_statement = 7
        got = [index.unique(f"id{n % 5000}") for n in range(10000)]
        assert len(set(got)) == 10000 and got[5000] == "id0#2"
        assert index.claim("first", 9) == 2 and index.unique("x3") == "x3#2"
