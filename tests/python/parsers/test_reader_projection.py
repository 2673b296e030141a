"""The XLIFF and TMX readers project the placeholders of the units they read
themselves; every unit must equal the one the projection in Python gives,
for the units the reader projects and for those it leaves to Python
(inline codes, unit attributes, plural groups completed later)."""

import pytest

import varno
from varno._interchange_native import Reader, materialize_interchange
from varno.importers.merge import _project_materialized
from varno.data.read_options import ReadOptions
from varno.parsers.interchange import try_native_materialize
from varno.parsers.projection import project_grouped_items
from varno.tmx.reader.extraction import TmxExtractor
from varno.xliff.reader.extraction import XliffExtractor
from varno.placeholders import PlaceholderSyntax
from varno.types.content import TagSyntax, UnsupportedTagPolicy

XLIFF = """<?xml version="1.0" encoding="UTF-8"?>
<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">
  <file original="app.po" source-language="en" target-language="de" datatype="plaintext">
    <body>
      <trans-unit id="plain"><source>Save the file</source><target state="translated">Datei speichern</target></trans-unit>
      <trans-unit id="printf"><source>Copy %s to %d places</source><target>%s an %d Stellen kopieren</target></trans-unit>
      <trans-unit id="brace"><source>Hello {name}, ${count} new</source></trans-unit>
      <trans-unit id="mixed"><source>%(user)s has {0} items ~ \\n done</source><target state="final">%(user)s hat {0} Dinge ~ \\n fertig</target></trans-unit>
      <trans-unit id="unicode"><source>Größe {n} € – 日本 %1$s</source><target>Größe {n} € – 日本 %1$s</target></trans-unit>
      <trans-unit id="noted"><source>Open {count} files</source><target>{count} Dateien öffnen</target><note>Shown in the toolbar {x}</note></trans-unit>
      <trans-unit id="ent[0]"><source>%d file</source><target>%d Datei</target></trans-unit>
      <trans-unit id="ent[1]"><source>%d files</source><target>%d Dateien</target></trans-unit>
      <trans-unit id="inline"><source>Click <g id="1">{here}</g> %s</source><target>Klick <g id="1">{hier}</g> %s</target></trans-unit>
      <trans-unit id="named" resname="btn.ok" approved="yes"><source>OK {0}</source></trans-unit>
      <trans-unit id="empty"><source></source><target></target></trans-unit>
    </body>
  </file>
</xliff>
"""

XLIFF_GROUP = """<?xml version="1.0" encoding="UTF-8"?>
<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">
  <file original="app.po" source-language="en" target-language="uk" datatype="po">
    <body>
      <group id="g1" restype="x-gettext-plurals">
        <trans-unit id="g1[0]"><source>%d apple</source><target>%d яблуко</target></trans-unit>
        <trans-unit id="g1[1]"><source>%d apples</source><target>%d яблука</target></trans-unit>
        <trans-unit id="g1[2]"><source>%d apples</source><target>%d яблук</target></trans-unit>
      </group>
      <trans-unit id="after"><source>{0} left</source></trans-unit>
    </body>
  </file>
</xliff>
"""

XLIFF_2 = """<?xml version="1.0" encoding="UTF-8"?>
<xliff version="2.0" xmlns="urn:oasis:names:tc:xliff:document:2.0" srcLang="en" trgLang="fr">
  <file id="f1">
    <unit id="u1"><notes><note>About %s</note></notes><segment id="s1"><source>Delete %d items?</source><target>Supprimer %d éléments ?</target></segment></unit>
    <unit id="u2"><segment><source>Plain text</source></segment></unit>
    <unit id="u3"><segment><source>Hi <ph id="1"/> {name}</source><target>Salut <ph id="1"/> {name}</target></segment></unit>
  </file>
</xliff>
"""

TMX = """<?xml version="1.0" encoding="UTF-8"?>
<tmx version="1.4"><header creationtool="t" creationtoolversion="1" segtype="sentence" o-tmf="x" adminlang="en" srclang="en" datatype="plaintext"/>
<body>
<tu tuid="plain"><tuv xml:lang="en"><seg>Save the file</seg></tuv><tuv xml:lang="de"><seg>Datei speichern</seg></tuv></tu>
<tu tuid="printf"><tuv xml:lang="en"><seg>Copy %s to %d places</seg></tuv><tuv xml:lang="de"><seg>%s an %d Stellen</seg></tuv><tuv xml:lang="fr"><seg>Copier %s</seg></tuv></tu>
<tu tuid="unicode"><tuv xml:lang="en"><seg>Größe {n} € – 日本 %1$s</seg></tuv><tuv xml:lang="de"><seg>Größe {n} €</seg></tuv></tu>
<tu tuid="noted"><note>About {x}</note><prop type="x-context">ctx %s</prop><tuv xml:lang="en"><seg>Open {count} files</seg></tuv><tuv xml:lang="de"><seg>{count} öffnen</seg></tuv></tu>
<tu tuid="inline"><tuv xml:lang="en"><seg>Click <bpt i="1">&lt;b&gt;</bpt>{here}<ept i="1">&lt;/b&gt;</ept> %s</seg></tuv><tuv xml:lang="de"><seg>Klick %s</seg></tuv></tu>
<tu tuid="dated" changedate="20200101T000000Z"><tuv xml:lang="en"><seg>When {0}</seg></tuv></tu>
<tu tuid="srconly"><tuv xml:lang="en"><seg>$HOME and ${x}</seg></tuv></tu>
<tu tuid="empty"><tuv xml:lang="en"><seg></seg></tuv><tuv xml:lang="de"><seg/></tuv></tu>
</body></tmx>
"""

OPTIONS = [
    {},
    {"placeholder_syntaxes": ["c-printf"]},
    {"placeholder_syntaxes": [PlaceholderSyntax.PYTHON_BRACE, PlaceholderSyntax.SHELL_PRINTF]},
    {"runtime_placeholders": False},
    {"inline_placeholders": False},
    {"runtime_placeholders": False, "inline_placeholders": False},
    {"include_tags": True},
]

FILES = [
    (XliffExtractor, "a.xlf", XLIFF, TagSyntax.XLIFF_12),
    (XliffExtractor, "g.xlf", XLIFF_GROUP, TagSyntax.XLIFF_12),
    (XliffExtractor, "b.xlf", XLIFF_2, TagSyntax.XLIFF_20),
    (TmxExtractor, "a.tmx", TMX, TagSyntax.TMX_14),
]


def python_projected(extractor_class, path, native_syntax, options):
    """The units as read without projection, then projected in Python."""
    read = list(XliffExtractor(path).extract(runtime_placeholders=False, inline_placeholders=False)
                if extractor_class is XliffExtractor
                else TmxExtractor(path).extract(runtime_placeholders=False, inline_placeholders=False))
    return list(
        project_grouped_items(
            read,
            include_tags=options.get("include_tags", False),
            tag_syntax=options.get("tag_syntax", TagSyntax.NATIVE),
            native_syntax=native_syntax,
            unsupported_tags=UnsupportedTagPolicy.ERROR,
            runtime_placeholders=options.get("runtime_placeholders", True),
            inline_placeholders=options.get("inline_placeholders", True),
            placeholder_syntaxes=options.get("placeholder_syntaxes"),
        )
    )


@pytest.mark.parametrize("options", OPTIONS, ids=repr)
@pytest.mark.parametrize("extractor_class, name, text, native_syntax", FILES, ids=[f[1] for f in FILES])
def test_units_projected_by_the_reader_equal_those_projected_in_python(
    tmp_path, extractor_class, name, text, native_syntax, options
) -> None:
    path = tmp_path / name
    path.write_text(text, encoding="utf-8")
    expected = python_projected(extractor_class, str(path), native_syntax, options)
    got = list(extractor_class(str(path)).extract(**options))
    assert [unit_id for unit_id, _ in got] == [unit_id for unit_id, _ in expected]
    for (unit_id, unit), (_, wanted) in zip(got, expected):
        assert unit == wanted, unit_id
    if not options:
        # The fixtures do hold placeholders the default options project.
        assert sum(unit.tags is not None for _, unit in got) >= 2


def _left_to_the_caller(record) -> bool:
    # Nothing done, or the codes as read and not projected.
    return record[8] is None or (isinstance(record[8], tuple) and record[8][2] is False)


@pytest.mark.parametrize(
    "text, format_name, left_to_python",
    [
        # Plural forms are completed later; inline codes are the reader's own.
        (XLIFF, "xliff", {"ent[0]", "ent[1]"}),
        # Inline codes and usage attributes are read natively.
        (TMX, "tmx", set()),
    ],
)
def test_reader_projects_only_the_units_it_read_itself(tmp_path, text, format_name, left_to_python) -> None:
    path = tmp_path / f"f.{format_name}"
    path.write_text(text, encoding="utf-8")
    reader = Reader(str(path), format_name)
    reader.project_placeholders(True, True, None)
    records = reader.read_batch(64)
    assert all(len(record) == 9 for record in records)
    assert {record[1] for record in records if _left_to_the_caller(record)} == left_to_python
    # Units without placeholders are marked as projected with nothing found.
    assert {record[1]: record[8] for record in records}["plain"] is True
    # A unit with codes is projected with them: the unit's compact tags, one per target pair.
    inline = {record[1]: record[8] for record in records}["inline"]
    assert isinstance(inline, tuple) and inline[0] is not None and inline[2] is True
    reader.close()


def test_reader_projection_is_switched_off_and_refuses_an_unknown_syntax(tmp_path) -> None:
    path = tmp_path / "f.xlf"
    path.write_text(XLIFF, encoding="utf-8")
    reader = Reader(str(path), "xliff")
    reader.project_placeholders(True, True, None)
    reader.project_placeholders(False, False, None)
    records = reader.read_batch(64)
    # Without projection only a record with codes ends with them, unprojected.
    assert {record[1] for record in records if len(record) == 9} == {"inline"}
    assert all(len(record) == 8 or _left_to_the_caller(record) for record in records)
    with pytest.raises(ValueError):
        reader.project_placeholders(True, True, ["no-such-syntax"])
    reader.close()


def _document_fields(document):
    return (
        document.source_locale,
        document.target_locale,
        list(document.target_locales),
        dict(document.extensions),
        list(document.data.items()),
    )


UNPROJECTED = {"runtime_placeholders": False, "inline_placeholders": False}


def today_projected(format_name, path, native_syntax, options):
    """The whole file built natively without projection, then projected in Python."""
    document = try_native_materialize(path, format_name)
    read_options = ReadOptions(
        include_tags=options.get("include_tags", False),
        tag_syntax=options.get("tag_syntax", TagSyntax.NATIVE),
        unsupported_tags=UnsupportedTagPolicy.ERROR,
        runtime_placeholders=options.get("runtime_placeholders", True),
        inline_placeholders=options.get("inline_placeholders", True),
        placeholder_syntaxes=options.get("placeholder_syntaxes"),
    )
    return _project_materialized(document, read_options, native_syntax)


@pytest.mark.parametrize("options", OPTIONS, ids=repr)
@pytest.mark.parametrize("extractor_class, name, text, native_syntax", FILES, ids=[f[1] for f in FILES])
def test_public_readers_equal_the_extractor_road_and_the_python_projection(
    tmp_path, extractor_class, name, text, native_syntax, options
) -> None:
    # Without a progress bar the whole file is built natively, its plain
    # units projected as they are built; with one (and by `file`), the
    # extractor builds it.
    path = tmp_path / name
    path.write_text(text, encoding="utf-8")
    format_name = "xliff" if extractor_class is XliffExtractor else "tmx"
    reader = varno.parse.xliff if extractor_class is XliffExtractor else varno.parse.tmx
    native = reader(str(path), progress=False, **options)
    assert _document_fields(native) == _document_fields(today_projected(format_name, str(path), native_syntax, options))
    # Where the two roads build a unit alike before projection, they
    # project it alike.
    extracted = reader(str(path), progress=True, **options)
    assert _document_fields(varno.parse.file(str(path), **options)) == _document_fields(extracted)
    alike_unprojected = {
        unit_id
        for unit_id, unit in reader(str(path), progress=False, **UNPROJECTED).data.items()
        if reader(str(path), progress=True, **UNPROJECTED).data.get(unit_id) == unit
    }
    assert alike_unprojected
    assert list(native.data) == list(extracted.data)
    for unit_id in alike_unprojected:
        assert native.data[unit_id] == extracted.data[unit_id], unit_id


@pytest.mark.parametrize(
    "text, format_name, left_to_python",
    [
        (XLIFF, "xliff", {"ent[0]", "ent[1]"}),
        (TMX, "tmx", set()),
    ],
)
def test_materialization_projects_only_the_units_it_read_itself(tmp_path, text, format_name, left_to_python) -> None:
    path = tmp_path / f"f.{format_name}"
    path.write_text(text, encoding="utf-8")
    document, left = materialize_interchange(
        str(path), format_name, runtime_placeholders=True, inline_placeholders=True
    )
    assert set(left) == left_to_python
    assert document.data["printf"].tags is not None
    # Both switches off: the document alone, nothing projected.
    plain = materialize_interchange(str(path), format_name, runtime_placeholders=False, inline_placeholders=False)
    assert plain.data["printf"].tags is None
    with pytest.raises(ValueError):
        materialize_interchange(str(path), format_name, runtime_placeholders=True, placeholder_syntaxes=["no-such"])
