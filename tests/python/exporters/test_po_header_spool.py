"""The header state of a PO file and the spool that groups units into
entries and plural forms."""

import json
import threading

import pytest

from varno.data.structure import Comment, Data, Plural, PluralCategory, TranslationStatus
from varno.po.writer.header import (
    _gettext_header_fields,
    _gettext_nplurals,
    _header_flags,
    _HeaderState,
    _render_header,
)
from varno.po.writer.spool import _explicit_gettext_index, _PoExportSpool
from varno.io.atomic import AsyncExportCancelled

from .po_support import document


def header_of(extensions=None, target_locale="de", origin=""):
    return _HeaderState.from_document(document({}, target_locale=target_locale, extensions=extensions, origin=origin))


def test_header_from_the_document():
    # Only what the written file needs is added: its charset.
    assert header_of(target_locale=None, origin="gen").metadata == {
        "Content-Type": "text/plain; charset=UTF-8",
        "X-Generator": "gen",
    }
    own = {"Content-Type": "text/plain; charset=latin1", "Plural-Forms": "nplurals=1; plural=0;", "X": "y"}
    state = header_of({"po_metadata_json": json.dumps(own)}, origin="gen")
    assert list(state.metadata.items()) == [
        ("Content-Type", "text/plain; charset=UTF-8"),
        ("Plural-Forms", "nplurals=1; plural=0;"),
        ("X", "y"),
        ("Language", "de"),
    ]
    assert state.preserve_gettext_indexes is True
    plain = header_of()
    assert plain.preserve_gettext_indexes is False and "Plural-Forms" not in plain.metadata
    plain.ensure_plural_forms("de")
    assert _gettext_nplurals(plain.metadata["Plural-Forms"]) == 2


@pytest.mark.parametrize(
    "fields, expected",
    [
        ({"Content-Type": "text/plain; charset=CHARSET"}, {"Content-Type": "text/plain; charset=UTF-8"}),
        ({"Content-Type": "text/plain; Charset = ISO-8859-1; x=y"}, {"Content-Type": "text/plain; Charset = UTF-8; x=y"}),
        ({"Content-Type": "text/plain;"}, {"Content-Type": "text/plain; charset=UTF-8"}),
        # A field the catalog has stays as it was; a Language naming the
        # exported locale in its own spelling is kept.
        (
            {"Content-Transfer-Encoding": "8bit", "Language": "de_DE", "Plural-Forms": "nplurals=INTEGER; plural=EXPRESSION;"},
            {"Content-Transfer-Encoding": "8bit", "Language": "de_DE", "Plural-Forms": "nplurals=INTEGER; plural=EXPRESSION;",
             "Content-Type": "text/plain; charset=UTF-8"},
        ),
    ],
)
def test_header_keeps_the_catalog_fields(fields, expected):
    assert header_of({"po_metadata_json": json.dumps(fields)}, target_locale="de-DE").metadata == {
        **expected, **({} if "Language" in fields else {"Language": "de-DE"})
    }


@pytest.mark.parametrize("raw", ["", "[]", "null", "{}", "not json", '{"a": 1, "b": null}'])
def test_metadata_json_without_text_members_is_empty(raw):
    # The document's own key wins over the XLIFF property, even when it holds no fields.
    assert "x" not in header_of({"po_metadata_json": raw, "property.x_po_metadata_json": '{"x": "y"}'}).metadata
    assert header_of({"po_metadata_json": raw}, origin="gen").metadata["X-Generator"] == "gen"


def test_metadata_limits():
    fields = {f"F{i}": "v" for i in range(4094)}
    assert len(header_of({"po_metadata_json": json.dumps(fields)}).metadata) == 4096
    fields["F4094"] = "v"
    with pytest.raises(ValueError, match="^PO metadata exceeds the 4096-field limit$"):
        header_of({"po_metadata_json": json.dumps(fields)})
    with pytest.raises(ValueError, match="^PO metadata exceeds the 16777216-byte limit$"):
        header_of({"po_metadata_json": " " * 16777217})
    with pytest.raises(ValueError, match="^PO header exceeds the 65536-flag limit$"):
        _header_flags("f\n\n" * 65537)
    assert _header_flags(" a, b \n\n c ") == ["a, b", "c"]


def header_unit(text, **fields):
    return Data(source="", target=text, extensions={"xliff_restype": "x-gettext-domain-header", **fields.pop("extensions", {})}, **fields)


def test_merging_header_units():
    assert _gettext_header_fields("A: 1\nno colon\nB:\n C : x:y \nA: 2") == {
        "A": "2",
        "B": "",
        "C": "x:y",
    }
    state = header_of()
    state.merge_gettext_header(
        header_unit(
            "Language: fr\nPlural-Forms: nplurals=2; plural=(n > 1);\nContent-Type: text/plain; charset=ISO-8859-1",
            status=TranslationStatus.DRAFT,
            comments=[
                Comment(context="t", extensions={"po_comment_kind": "translator"}),
                Comment(context="e", extensions={"po_comment_kind": "TRANSLATOR"}),
            ],
            extensions={"flags": "no-wrap", "po_previous": 'msgid "old"'},
        ),
        "de",
    )
    assert state.metadata["Language"] == "fr" and state.metadata["Content-Type"] == "text/plain; charset=UTF-8"
    assert (state.preserve_gettext_indexes, state.translator_comments, state.extracted_comments) == (True, "t", "e")
    assert state.flags == "fuzzy\nno-wrap" and state.previous == 'msgid "old"'
    text = _render_header(state).decode("utf-8")
    assert text.startswith('# t\n#. e\n#, fuzzy, no-wrap\n#| msgid "old"\nmsgid ""\nmsgstr ""\n')
    with pytest.raises(TypeError):
        state.merge_gettext_header(header_unit("A: b", extensions={"flags": None}), None)


@pytest.mark.parametrize(
    "metadata",
    [
        pytest.param({}, id="no-fields"),
        pytest.param({"Plural-Forms": "nplurals=2; plural=(n != 1);", "Language": "de",
                      "Project-Id-Version": "demo 1.0", "Content-Type": "text/plain; charset=UTF-8"},
                     id="known-fields-out-of-order"),
        pytest.param({"X-Generator": "tool 2", "x-b": "1", "X-a10": "ten", "X-a9": "nine", "Language": "pl",
                      "X-Ünicode": "é", "": "empty name", "X-2": "two", "X-10": "ten"},
                     id="other-fields-in-natural-order"),
        pytest.param({"Language-Team": "German <de@example.org>", "X-Long": "word " * 30}, id="long-value"),
    ],
)
def test_header_as_polib_writes_it(metadata):
    import polib

    state = header_of()
    state.metadata = dict(metadata)
    state.translator_comments = "translator"
    state.flags = "fuzzy"
    catalog = polib.POFile(wrapwidth=78)
    catalog.metadata = dict(metadata)
    catalog.header = "translator"
    catalog.metadata_is_fuzzy = True
    assert _render_header(state).decode("utf-8") == str(catalog)


@pytest.mark.parametrize("value, count", [(None, None), ("", None), ("nplurals=2; plural=n>1", 2), ("plural=n; nplurals = 3 ;", 3), ("nplurals=;", None)])
def test_gettext_nplurals(value, count):
    assert _gettext_nplurals(value) == count


def plural(index=None, category=None, target="t", unit_index=None, variant="p"):
    extensions = {} if unit_index is None else {"gettext_index": unit_index}
    plural_extensions = {} if index is None else {"gettext_index": index}
    return Data(
        source="s",
        target=target,
        plural=Plural(variant=variant, category=category, extensions=plural_extensions),
        extensions=extensions,
    )


def drain(spool, target_locale="de", preserve=False, nplurals=None, cancellation=None):
    spool.finish()
    return list(
        spool.entries(target_locale, preserve_gettext_indexes=preserve, nplurals=nplurals, cancellation=cancellation)
    )


def test_plural_groups_take_forms_by_index_category_and_suffix(temp_root):
    with _PoExportSpool("de") as spool:
        spool.add_plural("n", "n[1]", plural(category=PluralCategory.OTHER, target="B", variant=""))
        spool.add_singular("x", Data(source="x"))
        spool.add_plural("n", "n[0]", plural(category=PluralCategory.ONE, target="A", variant="ps"))
        spool.add_plural("m", "m", plural(target="only"))
        spool.add_plural("k", "k[0]", plural(index="1", unit_index="0", target="one"))
        first, singular, single, explicit = drain(spool)
        assert (first.msgid, first.msgid_plural, first.msgstr_plural) == ("s", "ps", {0: "A", 1: "B"})
        assert singular.msgstr_plural == {} and single.msgstr_plural == {0: "only", 1: ""}
        assert explicit.msgstr_plural == {0: "one", 1: "one"}
    assert list(temp_root.iterdir()) == []


def test_plural_translations_with_and_without_plural_counts(temp_root, caplog):
    with _PoExportSpool("de") as spool:
        spool.add_plural("n", "n[0]", plural(target="A"))
        spool.add_plural("n", "n[2]", plural(target="C"))
        spool.add_plural("n", "n[2]", plural(target="C2"))
        spool.finish()
        translations = lambda **options: next(
            spool.entries("de", cancellation=None, **{"preserve_gettext_indexes": True, **options})
        ).msgstr_plural
        # Without a count, gaps are filled so that gettext takes the indexes.
        assert translations(nplurals=None) == {0: "A", 1: "", 2: "C2"}
        caplog.set_level("WARNING", logger="varno")
        assert translations(nplurals=2) == {0: "A", 1: ""}
        assert "'n[2]' has index 2, but the catalog has 2 plural forms" in caplog.text
        assert translations(nplurals=0) == {}


def test_plural_limits(temp_root):
    with _PoExportSpool(None) as spool:
        for index in range(256):
            spool.add_plural("n", f"n[{index}]", plural(target="x"))
        spool.add_plural("n", "n[3]", plural(target="y"))
        (entry,) = drain(spool, target_locale=None)
        assert len(entry.msgstr_plural) == 256 and entry.msgstr_plural[3] == "y"
    with _PoExportSpool(None) as spool:
        for index in range(257):
            spool.add_plural("n", f"n[{index}]", plural(target="x"))
        with pytest.raises(ValueError, match="^PO plural entry exceeds the 256-form in-memory rendering limit$"):
            drain(spool, target_locale=None)
    with _PoExportSpool(None) as spool:
        spool.add_plural("n", "n[0]", plural(target="a" * 8388608))
        spool.add_plural("n", "n[1]", plural(target="b" * 8388608))
        spool.add_plural("n", "n[2]", plural(target="c"))
        with pytest.raises(ValueError, match="^PO plural translations exceed the 16777216-byte rendering limit$"):
            drain(spool, target_locale=None)
    assert list(temp_root.iterdir()) == []


@pytest.mark.parametrize(
    "unit, result",
    [
        (plural(index=" 7 "), 7),
        (plural(index="+7"), 7),
        (plural(index=None, unit_index="4"), 4),
        (plural(index="1", unit_index="4"), 1),
        (plural(index="4294967295"), 4294967295),
    ],
)
def test_explicit_gettext_index(unit, result):
    assert _explicit_gettext_index(unit) == result


@pytest.mark.parametrize(
    "raw, message",
    [
        ("abc", "Invalid gettext plural index: 'abc'"),
        ("-1", "Gettext plural index must be between 0 and 4294967295, got -1"),
        ("4294967296", "Gettext plural index must be between 0 and 4294967295, got 4294967296"),
    ],
)
def test_explicit_gettext_index_errors(raw, message):
    with pytest.raises(ValueError) as raised:
        _explicit_gettext_index(plural(index=raw))
    assert str(raised.value) == message


def test_cancellation_while_reading_entries(temp_root):
    event = threading.Event()
    with _PoExportSpool(None) as spool:
        spool.add_singular("a", Data(source="a"))
        spool.add_singular("b", Data(source="b"))
        spool.finish()
        entries = spool.entries(None, preserve_gettext_indexes=False, nplurals=None, cancellation=event)
        assert next(entries).msgid == "a"
        event.set()
        with pytest.raises(AsyncExportCancelled):
            next(entries)
    assert list(temp_root.iterdir()) == []


@pytest.mark.skipif(
    __import__("varno.data.structure").data.structure.__file__.endswith(".so"),
    reason="swaps the connection of a compiled class",
)
def test_the_spool_directory_goes_even_when_closing_fails(temp_root):
    spool = _PoExportSpool(None)
    real = spool._connection

    class FailingConnection:
        def close(self):
            real.close()
            raise OSError("close failed")

    spool._connection = FailingConnection()
    with pytest.raises(OSError, match="close failed"):
        with spool:
            pass
    assert list(temp_root.iterdir()) == []
