"""Writing PO files end to end: modes, names, header, round trips, faults
that gettext would refuse, cancellation and clean-up. Every written file is
judged by msgfmt and read back by polib and the package's PO readers."""

import asyncio
import subprocess
import tempfile
import threading

import polib
import pytest

from varno.data.structure import Comment, Data, Plural, PluralCategory, TargetData, TranslationStatus
from varno.po.writer import _export_po, export_po, export_po_async

from .po_support import document, msgfmt_check, read_back, read_document, sorted_catalog


def leftovers(root):
    return sorted(path.name for path in root.iterdir())


def multi_target_units():
    return {
        "greeting": Data(
            source="Hello",
            targets={
                "de": TargetData(text="Hallo", status=TranslationStatus.TRANSLATED),
                "fr": TargetData(text="Bonjour", status=TranslationStatus.DRAFT),
            },
        ),
        "bye": Data(source="Bye", targets={"fr": TargetData(text="Salut")}),
    }


def test_a_multi_target_document_needs_a_directory(tmp_path, temp_root):
    doc = document(multi_target_units(), target_locale=None, target_locales=("de", "fr"))
    with pytest.raises(ValueError, match="^PO export needs a selected target locale for a single .po path$"):
        export_po(doc, tmp_path / "out.po")
    assert not (tmp_path / "out.po").exists() and leftovers(temp_root) == []

    export_po(doc, tmp_path / "out")
    assert sorted(path.name for path in (tmp_path / "out").iterdir()) == ["de.po", "fr.po"]
    de = read_back(tmp_path / "out" / "de.po")
    fr = read_back(tmp_path / "out" / "fr.po")
    assert de.metadata["Language"] == "de" and fr.metadata["Language"] == "fr"
    assert [(e.msgid, e.msgstr, e.flags) for e in de] == [("Hello", "Hallo", []), ("Bye", "", [])]
    assert [(e.msgid, e.msgstr, e.flags) for e in fr] == [("Hello", "Bonjour", ["fuzzy"]), ("Bye", "Salut", [])]
    assert leftovers(temp_root) == []


def test_a_locale_found_only_in_the_units_gets_a_file_of_its_own(tmp_path, temp_root):
    units = multi_target_units()
    units["extra"] = Data(source="Yes", targets={"it": TargetData(text="Sì")})
    export_po(document(units, target_locale=None, target_locales=("de", "fr"), streaming=True), tmp_path / "out")
    assert sorted(path.name for path in (tmp_path / "out").iterdir()) == ["de.po", "fr.po", "it.po"]
    italian = read_back(tmp_path / "out" / "it.po")
    assert [(e.msgid, e.msgstr) for e in italian][-1] == ("Yes", "Sì")


@pytest.mark.parametrize(
    "locales, extra, message",
    [
        (("de", "DE"), None, "Target locales produce colliding PO output filenames"),
        (tuple(f"x{i}" for i in range(257)), None, "PO export supports at most 256 target locales"),
        (("de", "con"), None, "Unsafe target locale for PO output filename: 'con'"),
        # A unit brings a locale whose name collides with a listed one.
        (("de",), "DE", "Target locales produce colliding PO output filenames"),
    ],
)
def test_locale_names_fail_before_anything_is_written(tmp_path, temp_root, locales, extra, message):
    units = {"a": Data(source="A", targets={locale: TargetData(text="x") for locale in locales[:3]})}
    if extra:
        units["b"] = Data(source="B", targets={extra: TargetData(text="y")})
    with pytest.raises(ValueError) as raised:
        export_po(document(units, target_locale=None, target_locales=locales), tmp_path / "out")
    assert str(raised.value) == message
    assert not (tmp_path / "out").exists() and leftovers(temp_root) == []


def test_marker_context_and_msgid_of_units(tmp_path):
    units = {
        "abc": Data(source="Hello", target="Hallo", status=TranslationStatus.TRANSLATED),
        "menu\x04Open": Data(source="Open", target="Öffnen"),
        "Same": Data(source="Same", target="Gleich"),
    }
    export_po(document(units), tmp_path / "out.po")
    entries = list(read_back(tmp_path / "out.po"))
    assert [(e.msgctxt, e.msgid, e.msgstr, e.comment) for e in entries] == [
        (None, "Hello", "Hallo", "varno-unit-id-v1:616263"),
        ("menu", "Open", "Öffnen", "varno-unit-id-v1:" + "menu\x04Open".encode().hex()),
        (None, "Same", "Gleich", ""),
    ]
    # The markers give the package's reader the unit ids back.
    assert list(read_document(tmp_path / "out.po").data) == ["abc", "menu\x04Open", "Same"]


ROUND_TRIP_PO = r'''# translator header note
msgid ""
msgstr ""
"Project-Id-Version: demo 1.0\n"
"Language: ru\n"
"MIME-Version: 1.0\n"
"Content-Type: text/plain; charset=UTF-8\n"
"Content-Transfer-Encoding: 8bit\n"
"Plural-Forms: nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);\n"

# a translator comment
#. an extracted comment
#: src/main.c:12 src/other.c:7
#, c-format
msgid "%d apple"
msgid_plural "%d apples"
msgstr[0] "%d яблоко"
msgstr[1] "%d яблока"
msgstr[2] "%d яблок"

#: C:\project\file.c
#, fuzzy
#| msgctxt "old"
#| msgid "Opn"
msgctxt "menu"
msgid "Open"
msgstr "Открыть"

#| msgid "caf\303\251"
msgid "Coffee\tbreak \"now\""
msgstr "Кофе"

msgid "Untranslated"
msgstr ""

msgid ""
"A long line that polib and gettext both wrap because it is far longer than "
"the usual width of seventy-nine columns."
msgstr ""
"Длинная строка, которую polib и gettext переносят, потому что она длиннее "
"семидесяти девяти колонок."

msgctxt "multi"
msgid "line one\nline two\n"
msgstr "строка один\nстрока два\n"

#~ msgid "Gone"
#~ msgstr "Ушло"
'''


def test_a_po_file_read_and_written_back_is_the_same_catalog(tmp_path):
    original = tmp_path / "original.po"
    original.write_text(ROUND_TRIP_PO, encoding="utf-8")
    msgfmt_check(original)
    written = tmp_path / "written.po"
    export_po(read_document(original), written)
    read_back(written)
    # The package's readers skip obsolete entries, so the judge compares the
    # active catalog.
    active = tmp_path / "active.po"
    subprocess.run(["msgattrib", "--no-obsolete", "-o", str(active), str(original)], check=True)
    expected, actual = sorted_catalog(active), sorted_catalog(written)
    strip_header = lambda text: text.split("\n\n", 1)[1]
    assert strip_header(actual) == strip_header(expected)
    assert polib.pofile(str(written)).metadata == polib.pofile(str(original)).metadata


def test_obsolete_entries_are_written_in_their_place(tmp_path):
    units = {
        "a": Data(source="Alive", target="Lebt"),
        "b": Data(
            source="Gone",
            target="Weg",
            comments=[Comment(context="note", extensions={"po_comment_kind": "translator"})],
            extensions={"po_obsolete": " Yes ", "references": "x.c:1", "po_previous": 'msgid "Gon"', "flags": "c-format"},
        ),
        "c": Data(source="Also", target="Auch"),
    }
    export_po(document(units), tmp_path / "out.po")
    text = (tmp_path / "out.po").read_text()
    assert '#~ msgid "Gone"\n#~ msgstr "Weg"' in text and '#~| msgid "Gon"' in text and "# note\n" in text
    catalog = read_back(tmp_path / "out.po")
    assert [(e.msgid, e.obsolete) for e in catalog if not e.obsolete] == [("Alive", 0), ("Also", 0)]
    assert [(e.msgid, e.msgstr) for e in catalog.obsolete_entries()] == [("Gone", "Weg")]


def test_repeated_context_and_msgid_stay_apart(tmp_path):
    # Translation memories repeat sources; gettext refuses a repeated pair,
    # and an empty msgid without context would read as a second header.
    units = {
        "1": Data(source="OK", target="Gut"),
        "2": Data(source="OK", target="In Ordnung"),
        "4": Data(source="OK", target="Passt", extensions={"po_msgctxt": "2"}),
        "5": Data(source="Old", target="Alt", extensions={"obsolete": "1"}),
        "6": Data(source="Old", target="Älter"),
        "7": Data(source="OK", target="Okay", extensions={"po_msgctxt": "8"}),
        "8": Data(source="OK", target="Jawohl"),
    }
    export_po(document(units), tmp_path / "out.po")
    catalog = read_back(tmp_path / "out.po")
    facts = [(e.msgctxt, e.msgid, e.msgstr, e.obsolete) for e in catalog]
    assert sorted(facts, key=lambda fact: fact[2]) == sorted(
        [
            (None, "OK", "Gut", 0),
            ("2", "OK", "In Ordnung", 0),
            ("4", "OK", "Passt", 0),
            ("8", "OK", "Okay", 0),
            ("8 #2", "OK", "Jawohl", 0),
            ("6", "Old", "Älter", 0),
            (None, "Old", "Alt", 1),
        ],
        key=lambda fact: fact[2],
    )
    assert list(read_document(tmp_path / "out.po").data) == ["1", "2", "4", "6", "7", "8"]


def test_an_empty_msgid_is_kept_apart_from_the_header(tmp_path):
    export_po(document({"3": Data(source="", target="leer")}), tmp_path / "out.po")
    msgfmt_check(tmp_path / "out.po")
    (entry,) = polib.pofile(str(tmp_path / "out.po"))
    assert (entry.msgctxt, entry.msgid, entry.msgstr) == ("3", "", "leer")


def test_a_header_unit_cannot_change_the_charset(tmp_path):
    header = Data(
        source="",
        target="Content-Type: text/plain; charset=ISO-8859-1\nLanguage: de\nX-Team: Größe",
        extensions={"xliff_restype": "x-gettext-domain-header"},
    )
    units = {"h": header, "a": Data(source="Size", target="Größe")}
    export_po(document(units), tmp_path / "out.po")
    catalog = read_back(tmp_path / "out.po")
    assert catalog.metadata["Content-Type"] == "text/plain; charset=UTF-8"
    assert catalog.metadata["X-Team"] == "Größe" and catalog[0].msgstr == "Größe"


def plural_unit(unit_id_target, category=None, index=None, variant="%d files"):
    extensions = {} if index is None else {"gettext_index": index}
    return Data(source="%d file", target=unit_id_target, plural=Plural(variant=variant, category=category, extensions=extensions))


def test_plural_groups_and_the_forms_that_cannot_be_written(tmp_path, caplog):
    units = {
        "n[0]": plural_unit("%d Datei", PluralCategory.ONE),
        "other": Data(source="Other", target="Andere"),
        "n[1]": plural_unit("%d Dateien", PluralCategory.OTHER),
        "n[5]": plural_unit("%d Dateiii", index="5"),
    }
    caplog.set_level("WARNING", logger="varno")
    export_po(document(units), tmp_path / "out.po")
    entries = list(read_back(tmp_path / "out.po"))
    assert [(e.msgid, e.msgid_plural, e.msgstr_plural) for e in entries] == [
        ("%d file", "%d files", {0: "%d Datei", 1: "%d Dateien"}),
        ("Other", "", {}),
    ]
    assert "'n[5]' has index 5" in caplog.text


def test_plural_entries_without_a_locale_get_a_rule_and_no_gaps(tmp_path):
    units = {"n[0]": plural_unit("one"), "n[3]": plural_unit("three")}
    export_po(document(units, target_locale=None), tmp_path / "out.po")
    catalog = read_back(tmp_path / "out.po")
    assert catalog.metadata["Plural-Forms"] == "nplurals=2; plural=(n != 1);"
    assert catalog[0].msgstr_plural == {0: "one", 1: ""}


def test_metadata_with_an_unreadable_plural_rule_is_refused(tmp_path):
    doc = document({"a": Data(source="A")}, extensions={"po_metadata_json": '{"Plural-Forms": "nplurals=two;"}'})
    with pytest.raises(ValueError, match="PO header Plural-Forms is not a gettext plural rule"):
        export_po(doc, tmp_path / "out.po")
    assert not (tmp_path / "out.po").exists()


TRICKY_TEXTS = [
    "tab\there",
    "back\\slash and \"quotes\"",
    "carriage\rreturn",
    "line\nbreak",
    "\ntrailing and leading\n",
    "form\x0cfeed \x0bvertical \x08bell",
    "next line \x85 and \u2028 separator",
    "emoji \U0001f600 and \ufeff",
    "x" * 200 + " " + "y" * 10,
    "controls \x01 and \x7f",
]


@pytest.mark.parametrize("text", TRICKY_TEXTS)
def test_tricky_texts_survive_gettext_and_the_readers(tmp_path, text):
    units = {"id": Data(source=text, target=text, comments=[Comment(context="c " + text.replace("\n", " "))])}
    export_po(document(units), tmp_path / "out.po")
    (entry,) = read_back(tmp_path / "out.po")
    assert (entry.msgid, entry.msgstr) == (text, text)


@pytest.mark.parametrize(
    "unit",
    [
        Data(source="a\x00b"),
        Data(source="a", target="a\x00b"),
        Data(source="a", comments=[Comment(context="note \x00")]),
    ],
    ids=["source", "target", "comment"],
)
def test_nul_is_refused_with_the_unit_named(tmp_path, unit):
    # gettext ends a string at NUL: "a\x00b" would read back as "a".
    target = tmp_path / "out.po"
    target.write_text("old")
    with pytest.raises(ValueError, match="^PO text of unit 'u' contains U\\+0000"):
        export_po(document({"ok": Data(source="fine"), "u": unit}), target)
    assert target.read_text() == "old"


def test_a_text_with_the_context_separator_is_refused(tmp_path):
    with pytest.raises(ValueError, match="PO msgid of unit 'a' contains U\\+0004"):
        export_po(document({"a": Data(source="x", extensions={"po_msgid": "a\x04b"})}), tmp_path / "out.po")


def test_failures_leave_the_target_and_no_spool(tmp_path, temp_root):
    target = tmp_path / "out.po"
    target.write_text("old")
    broken = {"a": Data(source="A"), "b": Data(source="\ud800")}
    with pytest.raises(ValueError, match="^PO text of unit 'b' contains U\\+D800, a lone surrogate"):
        export_po(document(broken), target)
    assert target.read_text() == "old" and leftovers(temp_root) == []
    with pytest.raises(TypeError, match="bool object expected; got int"):
        export_po(document({}), target, resolve_placeholders=1)
    with pytest.raises(TypeError, match="union"):
        export_po({}, target)


@pytest.mark.parametrize(
    "text, message",
    [
        # Quotes, line ends and the keyword make the entry longer than its texts.
        pytest.param("ü" * 8_388_000, "^PO entry of unit 'k' exceeds the 16777216-byte rendering limit$", id="bytes"),
        pytest.param("a " * 3_000_000, "^PO entry of unit 'k' exceeds the 65536-line rendering limit$", id="wrapped-lines"),
        pytest.param("x\n" * 70_000, "^PO entry of unit 'k' exceeds the 65536-line rendering limit$", id="lines"),
    ],
)
def test_an_entry_the_readers_would_refuse_is_refused(tmp_path, temp_root, text, message):
    target = tmp_path / "out.po"
    target.write_text("old")
    with pytest.raises(ValueError, match=message):
        export_po(document({"k": Data(source="Key", target=text)}), target)
    assert target.read_text() == "old" and leftovers(temp_root) == []


def test_an_entry_just_within_the_limits_reads_back_through_both_readers(tmp_path):
    import varno
    from varno.po.reader.stream import iter_po_entries

    text = "ü" * 8_387_000
    target = tmp_path / "out.po"
    export_po(document({"k": Data(source="Key", target=text)}), target)
    assert max(len(line) for line in target.read_bytes().split(b"\n")) <= 1_048_576
    assert varno.parse.file(str(target)).data["k"].target == text
    assert [entry.msgstr for entry in iter_po_entries(target) if entry.msgid] == [text]


def test_a_streaming_document_is_read_once_and_closed(tmp_path):
    class Items:
        closed = 0

        def __init__(self):
            self._it = iter([("a", Data(source="A", target="B"))])

        def __iter__(self):
            return self

        def __next__(self):
            return next(self._it)

        def close(self):
            Items.closed += 1

    doc = document({}, streaming=True)
    doc.items = Items()
    export_po(doc, tmp_path / "out.po")
    assert Items.closed == 1 and [e.msgid for e in read_back(tmp_path / "out.po")] == ["A"]


def test_an_empty_document_has_only_its_header(tmp_path):
    export_po(document({}, target_locale=None, origin="varno-test"), tmp_path / "out.po")
    catalog = read_back(tmp_path / "out.po")
    assert list(catalog) == [] and catalog.metadata == {
        "Content-Type": "text/plain; charset=UTF-8",
        "X-Generator": "varno-test",
    }


class SlowItems:
    """Units that wait for the test to cancel after the first few."""

    def __init__(self, count, started):
        self._count = count
        self._started = started
        self.closed = False

    def __iter__(self):
        for index in range(self._count):
            if index == 10:
                self._started.set()
                threading.Event().wait(0.005)
            yield str(index), Data(source=f"s{index}", target=f"t{index}")

    def close(self):
        self.closed = True


@pytest.mark.parametrize("per_locale", [False, True])
def test_cancelling_the_async_export_leaves_the_old_target(tmp_path, temp_root, per_locale):
    started = threading.Event()
    target = tmp_path / ("out" if per_locale else "out.po")
    if not per_locale:
        target.write_text("old")
    doc = document({}, streaming=True, target_locale=None if per_locale else "de", target_locales=("de", "fr"))
    doc.items = iter(SlowItems(100000, started))

    async def run():
        task = asyncio.create_task(export_po_async(doc, target))
        while not started.is_set():
            await asyncio.sleep(0.001)
        task.cancel()
        with pytest.raises(asyncio.CancelledError):
            await task

    asyncio.run(run())
    if per_locale:
        assert not target.exists() or list(target.iterdir()) == []
    else:
        assert target.read_text() == "old"
        assert sorted(path.name for path in tmp_path.iterdir() if path.name != "tmp") == ["out.po"]
    assert leftovers(temp_root) == []


def test_a_set_event_ends_the_body_quietly(tmp_path, temp_root):
    event = threading.Event()
    event.set()
    assert _export_po(document({"a": Data(source="A")}), tmp_path / "out.po", event) is None
    assert not (tmp_path / "out.po").exists() and leftovers(temp_root) == []


def test_the_async_export_writes_the_file(tmp_path):
    asyncio.run(export_po_async(document({"a": Data(source="A", target="B")}), tmp_path / "out.po"))
    assert [(e.msgid, e.msgstr) for e in read_back(tmp_path / "out.po")] == [("A", "B")]


def test_a_catalog_merged_by_msgmerge_reads_and_writes_back(tmp_path):
    old = tmp_path / "old.po"
    old.write_text(
        'msgid ""\nmsgstr ""\n"Language: de\\n"\n"MIME-Version: 1.0\\n"\n'
        '"Content-Type: text/plain; charset=UTF-8\\n"\n"Content-Transfer-Encoding: 8bit\\n"\n'
        '"Plural-Forms: nplurals=2; plural=(n != 1);\\n"\n\n'
        '#: app.c:3\nmsgid "Open the file"\nmsgstr "Datei öffnen"\n\n'
        'msgid "Removed later"\nmsgstr "Später entfernt"\n',
        encoding="utf-8",
    )
    template = tmp_path / "new.pot"
    template.write_text(
        'msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=UTF-8\\n"\n\n'
        '#: app.c:4\nmsgid "Open the files"\nmsgstr ""\n\n'
        '#: app.c:9\n#, c-format\nmsgid "%d item"\nmsgid_plural "%d items"\nmsgstr[0] ""\nmsgstr[1] ""\n',
        encoding="utf-8",
    )
    merged = tmp_path / "merged.po"
    subprocess.run(["msgmerge", "--quiet", "--previous", "-o", str(merged), str(old), str(template)], check=True)
    assert "#| msgid" in merged.read_text() and "#~ msgid" in merged.read_text()
    written = tmp_path / "written.po"
    export_po(read_document(merged), written)
    read_back(written)
    active = tmp_path / "active.po"
    subprocess.run(["msgattrib", "--no-obsolete", "-o", str(active), str(merged)], check=True)
    strip_header = lambda text: text.split("\n\n", 1)[1]
    assert strip_header(sorted_catalog(written)) == strip_header(sorted_catalog(active))


def test_texts_that_disagree_on_line_feeds_are_written_as_fuzzy(tmp_path, caplog):
    units = {
        "a": Data(source="Line\n", target="Zeile"),
        "b": Data(source="\nLead", target="\nVorn"),
        "c": Data(source="Empty\n", target=""),
        "n[0]": plural_unit("%d Datei\n", variant="%d files\n"),
        "n[1]": plural_unit("%d Dateien", variant="%d files\n"),
    }
    caplog.set_level("WARNING", logger="varno")
    export_po(document(units), tmp_path / "out.po")
    entries = list(read_back(tmp_path / "out.po"))
    assert [(e.msgid, "fuzzy" in e.flags) for e in entries] == [
        ("Line\n", True),
        ("\nLead", False),
        ("Empty\n", False),
        ("%d file", True),
    ]
    assert "'Line\\n'" in caplog.text


XGETTEXT_SOURCE = """#include <libintl.h>
#define _(s) gettext(s)
int main(int n) {
  /* TRANSLATORS: this comment is deliberately much longer than seventy-eight columns, so a wrapping writer breaks it */
  puts(_("Hello"));
  printf(ngettext("%d file", "%d files", n), n);
  puts(_("Hello"));
  return 0;
}
"""


def test_an_xgettext_template_comes_back_as_it_was(tmp_path, monkeypatch):
    import varno

    (tmp_path / "src").mkdir()
    (tmp_path / "src" / "a,b.c").write_text(XGETTEXT_SOURCE)
    monkeypatch.chdir(tmp_path)
    subprocess.run(
        ["xgettext", "--add-comments=TRANSLATORS:", "-k_", "-o", "t.pot", "src/a,b.c"], check=True, capture_output=True
    )
    original = (tmp_path / "t.pot").read_text()
    assert "#: src/a,b.c:5 src/a,b.c:7\n" in original and "nplurals=INTEGER; plural=EXPRESSION;" in original
    document_ = varno.parse.file(str(tmp_path / "t.pot"))
    document_.export.po(str(tmp_path / "out.po"))
    written = (tmp_path / "out.po").read_text()
    # The template's own fields, comments and references as they were; only
    # the charset is named, since the written file is UTF-8.
    assert written == original.replace("charset=CHARSET", "charset=UTF-8")
    subprocess.run(["msgfmt", "-o", "/dev/null", str(tmp_path / "out.po")], check=True)
    document_.export.po(str(tmp_path / "again.po"))
    assert (tmp_path / "again.po").read_bytes() == (tmp_path / "out.po").read_bytes()


def test_a_catalog_header_gains_no_field(tmp_path):
    catalog = 'msgid ""\nmsgstr ""\n"Language: de\\n"\n"Content-Type: text/plain; charset=ISO-8859-1\\n"\n\nmsgid "a"\nmsgstr "\xe4"\n'
    (tmp_path / "in.po").write_bytes(catalog.encode("latin-1"))
    import varno

    varno.parse.file(str(tmp_path / "in.po")).export.po(str(tmp_path / "out.po"))
    assert read_back(tmp_path / "out.po").metadata == {"Language": "de", "Content-Type": "text/plain; charset=UTF-8"}


def _rich_po_units():
    long = "A rather long source text that polib wraps, with - hyphens, tabs\tand \"quotes\" " * 3
    units = {
        "ctx\x04Open": Data(source="Open", target="Öffnen", extensions={"po_msgctxt": "ctx", "po_msgid": "Open"}),
        "long": Data(
            source=long,
            target=long.upper(),
            comments=[Comment(context="a translator note " * 8, extensions={"po_comment_kind": "translator"})],
            extensions={"references": "src/a-b.c:1, " + ", ".join(f"src/file-{n}.c:{n}" for n in range(12))},
        ),
        "draft": Data(source="Draft", target="Entwurf", status=TranslationStatus.DRAFT, extensions={"flags": "c-format"}),
        "prev": Data(source="New", target="Neu", extensions={"po_previous": 'msgid "Old"'}),
        "gone": Data(source="Gone", target="Weg", extensions={"po_obsolete": "true"}),
        "Open": Data(source="Open", target="Auf"),
        "again": Data(source="Open", target="Nochmal"),
        "lines": Data(source="one\ntwo\n", target="eins\nzwei\n"),
    }
    for index, text in enumerate(("%d file", "%d files")):
        units[f"%d file[{index}]"] = Data(
            source="%d file",
            target=text.replace("file", "Datei"),
            plural=Plural(variant="%d files", category=PluralCategory.ONE if index == 0 else PluralCategory.OTHER),
        )
    return units


def test_an_in_memory_document_is_spooled_in_memory_to_the_same_bytes(tmp_path, temp_root, monkeypatch):
    seen = []
    real_directory = tempfile.TemporaryDirectory

    def watched(*args, **kwargs):
        seen.append(kwargs.get("prefix"))
        return real_directory(*args, **kwargs)

    monkeypatch.setattr(tempfile, "TemporaryDirectory", watched)
    units = _rich_po_units()
    streamed = tmp_path / "streamed.po"
    export_po(document(units, streaming=True), streamed)
    assert "varno-po-export-" in seen  # a streamed document goes through the spool's directory
    seen.clear()
    export_po(document(units), tmp_path / "memory.po")
    assert "varno-po-export-" not in seen
    assert (tmp_path / "memory.po").read_bytes() == streamed.read_bytes()
    read_back(streamed)
    assert leftovers(temp_root) == []
