import asyncio
import re

import pytest
from lxml import etree

import varno.parsers
from varno.data.structure import CodePart, Plural, TextPart, TranslationStatus
from varno.xliff.reader import XliffExtractor
from varno.xliff.reader.extraction import XliffFileContext
from varno.types.content import TagSyntax

S = TranslationStatus
NS12 = "urn:oasis:names:tc:xliff:document:1.2"
NS20 = "urn:oasis:names:tc:xliff:document:2.0"

RAW = {"runtime_placeholders": False, "inline_placeholders": False}


def xliff12(body: str, *, file_attributes: str = 'original="app" source-language="en" target-language="de"',
            header: str = "") -> str:
    return (
        f'<?xml version="1.0" encoding="UTF-8"?>\n<xliff version="1.2" xmlns="{NS12}">'
        f"<file {file_attributes} datatype=\"plaintext\">{header}<body>{body}</body></file></xliff>"
    )


def xliff2(body: str, version: str = "2.0") -> str:
    return (
        f'<?xml version="1.0" encoding="UTF-8"?>\n<xliff version="{version}" xmlns="{NS20}" '
        f'srcLang="en" trgLang="fr"><file id="f1">{body}</file></xliff>'
    )


@pytest.fixture
def write(tmp_path):
    def write_file(text: str, name: str = "doc.xlf") -> str:
        path = tmp_path / name
        path.write_text(text, encoding="utf-8")
        return str(path)

    return write_file


def read(path: str, **options):
    extractor = XliffExtractor(path)
    return extractor, dict(extractor.extract(**(options or RAW)))


def context(**fields) -> XliffFileContext:
    values = {"index": 0, "original": "app", "source_locale": "en", "target_locale": "de", "data_type": ""}
    values.update(fields)
    return XliffFileContext(**values)


def unit12(markup: str):
    """A trans-unit element, inside whatever markup the text gives around it."""
    root = etree.fromstring(f'<body xmlns="{NS12}">{markup}</body>')
    return [node for node in root.iter(f"{{{NS12}}}trans-unit")]


# --- the extractor -----------------------------------------------------------


def test_new_extractor_state():
    extractor = XliffExtractor("missing.xlf")
    assert extractor.version == "1.2"
    assert (extractor.source_locale, extractor.target_locale) == (None, None)
    assert (extractor.source_language, extractor.target_language) == (None, None)
    assert (extractor.target_locales, extractor.target_languages) == ((), ())
    assert (extractor.export_origin, extractor.export_timestamp) == ("", "")
    assert extractor.extensions == {"input_format": "xliff"}
    extractor.close()
    extractor.close()


def test_registry_and_package_name_the_extractor():
    import varno.xliff.reader as package

    assert package.__all__ == ["XliffExtractor"]
    assert varno.parsers.XliffExtractor is XliffExtractor


def test_file_context_takes_no_other_attribute():
    ctx = context()
    with pytest.raises((AttributeError, TypeError)):
        ctx.other = 1


@pytest.mark.parametrize(
    "version, syntax",
    [("1.2", TagSyntax.XLIFF_12), ("2.0", TagSyntax.XLIFF_20), ("2.1", TagSyntax.XLIFF_21),
     ("2.10", TagSyntax.XLIFF_21), ("2.2", TagSyntax.XLIFF_20), ("1.0", TagSyntax.XLIFF_12)],
)
def test_native_syntax_follows_the_version(version, syntax):
    extractor = XliffExtractor("x.xlf")
    extractor.version = version
    assert extractor._native_syntax() is syntax


@pytest.mark.parametrize("version", ["2.0", "2.1"])
def test_metadata_is_known_before_the_first_unit(write, version):
    path = write(xliff2('<unit id="u"><segment><source>a</source></segment></unit>', version))
    extractor = XliffExtractor(path)
    items = extractor.extract()
    assert extractor.version == version
    assert extractor.extensions["xliff_version"] == version
    assert extractor.extensions["input_format"] == "xliff"
    assert (extractor.source_locale, extractor.target_locale) == ("en", "fr")
    assert extractor.target_locales == ("fr",)
    assert [unit_id for unit_id, _ in items] == ["u"]


def test_target_locales_of_later_files_appear_after_the_pass(write):
    first = '<file original="a" source-language="en" target-language="de"><body>' \
            '<trans-unit id="1"><source>a</source><target>A</target></trans-unit></body></file>'
    second = '<file original="b" source-language="en" target-language="fr"><body>' \
             '<trans-unit id="2"><source>b</source><target>B</target></trans-unit></body></file>'
    path = write(f'<xliff version="1.2" xmlns="{NS12}">{first}{second}</xliff>')
    extractor, units = read(path)
    assert extractor.target_locales == ("de", "fr")
    assert extractor.target_locale is None
    assert units["1"].targets["de"].text == "A"
    assert units["2"].targets["fr"].text == "B"
    assert units["2"].extensions["resource"] == "b"
    assert units["2"].extensions["resource_index"] == "1"


def test_a_second_pass_yields_the_same_ids(write):
    body = "".join(f'<trans-unit id="a"><source>{n}</source></trans-unit>' for n in range(3))
    body += '<trans-unit><source>x</source></trans-unit><trans-unit><source>y</source></trans-unit>'
    extractor = XliffExtractor(write(xliff12(body)))
    first = [unit_id for unit_id, _ in extractor.extract(**RAW)]
    second = [unit_id for unit_id, _ in extractor.extract(**RAW)]
    assert first == second == ["a", "0:a", "0:a#2", "0", "0:0"]


def test_projection_runs_with_the_default_options(write):
    path = write(xliff12('<trans-unit id="p"><source>Hello %s</source><target>Hallo %s</target></trans-unit>'
                         '<trans-unit id="g"><source>Hi <g id="1">you</g></source><target>Du</target></trans-unit>'))
    _, units = read(path, include_tags=False)
    assert list(units) == ["p", "g"]
    assert "%s" not in units["p"].source
    assert units["g"].tags is not None and "you" in units["g"].source


@pytest.mark.parametrize("syntax", [TagSyntax.NATIVE, TagSyntax.XLIFF_12])
def test_container_text_is_rendered_once(write, syntax):
    path = write(xliff12('<trans-unit id="u"><source>Say <g id="1" ctype="bold">hi</g>!</source></trans-unit>'))
    _, units = read(path, include_tags=True, tag_syntax=syntax, **RAW)
    assert units["u"].source == 'Say <bpt id="c0" rid="p0"></bpt>hi<ept id="c1" rid="p0"></ept>!'


def test_wrong_option_types_raise_before_opening():
    extractor = XliffExtractor("does-not-exist.xlf")
    with pytest.raises(TypeError):
        extractor.extract(tag_syntax="xliff-1.2")
    with pytest.raises(TypeError):
        extractor.extract(include_tags=1)
    with pytest.raises(TypeError):
        extractor.extract_async(unsupported_tags="error")
    with pytest.raises(TypeError):
        XliffExtractor(b"path")


def test_opening_errors_come_from_extract():
    with pytest.raises(OSError):
        XliffExtractor("does-not-exist.xlf").extract()


def test_extract_async_reads_on_the_worker(write):
    path = write(xliff12('<trans-unit id="a"><source>a</source></trans-unit>'
                         '<trans-unit id="b"><source>b</source></trans-unit>'))

    async def collect(extractor):
        return [unit_id async for unit_id, _ in extractor.extract_async(**RAW)]

    assert asyncio.run(collect(XliffExtractor(path))) == ["a", "b"]
    missing = XliffExtractor("does-not-exist.xlf")
    bridge = missing.extract_async()  # nothing is opened yet
    with pytest.raises(OSError):
        asyncio.run(collect_bridge(bridge))


async def collect_bridge(bridge):
    return [item async for item in bridge]


def test_close_closes_a_reader_that_no_pass_closed(write):
    extractor = XliffExtractor(write(xliff12('<trans-unit id="a"><source>a</source></trans-unit>')))
    extractor._initialize_from_file()
    reader = extractor._native_reader
    assert reader is not None and not reader.closed
    extractor.close()
    assert reader.closed
    extractor.close()
    # A later pass opens a new reader.
    assert [unit_id for unit_id, _ in extractor.extract(**RAW)] == ["a"]


def test_a_pass_closes_its_reader_when_the_consumer_stops(write):
    body = "".join(f'<trans-unit id="u{n}"><source>s</source></trans-unit>' for n in range(5))
    extractor = XliffExtractor(write(xliff12(body)))
    items = extractor.extract(**RAW)
    next(items)
    reader = extractor._native_reader
    items.close()
    assert reader.closed


@pytest.mark.parametrize("locale, language", [("en_US", "en"), ("PT-BR", "pt"), ("", ""), ("de", "de")])
def test_base_language(locale, language):
    assert XliffExtractor("x")._base_language(locale) == language


def test_document_languages_from_file_contexts():
    extractor = XliffExtractor("x")
    extractor._set_document_languages(context(source_locale="en-GB", target_locale="de"))
    assert (extractor.source_locale, extractor.source_language) == ("en-GB", "en")
    assert (extractor.target_locale, extractor.target_language) == ("de", "de")
    extractor._set_document_languages(context(target_locale="fr"))
    extractor._set_document_languages(context(target_locale="de"))
    assert extractor.target_locales == ("de", "fr")
    assert extractor.target_languages == ("de", "fr")
    assert (extractor.target_locale, extractor.target_language) == (None, None)


def test_root_languages_of_an_xliff2_document():
    extractor = XliffExtractor("x")
    extractor._set_root_languages(etree.fromstring('<xliff srcLang="en-US" trgLang="de_AT"/>'))
    assert (extractor.source_locale, extractor.source_language) == ("en-US", "en")
    assert (extractor.target_locales, extractor.target_languages) == (("de_AT",), ("de",))


@pytest.mark.parametrize(
    "attributes, original, source, target, data_type",
    [
        ('original="" id="f7" source-language="en" target-language="de" datatype="po"', "f7", "en", "de", "po"),
        ('original="app.po"', "app.po", "fr", "it", ""),
        ("", "", "fr", "it", ""),
    ],
)
def test_file_context_of_a_file_element(attributes, original, source, target, data_type):
    extractor = XliffExtractor("x")
    extractor.source_locale, extractor.target_locale = "fr", "it"
    ctx = extractor._file_context(etree.fromstring(f"<file {attributes}/>"), 4)
    assert ctx == XliffFileContext(index=4, original=original, source_locale=source,
                                   target_locale=target, data_type=data_type)


# --- native records ------------------------------------------------------------


def record(unit_id="u", *, complex_unit=False, source="src", target=None, targets=(), status="new",
           extensions=None, xml=None):
    return (complex_unit, unit_id, source, target, list(targets), status, dict(extensions or {}), xml)


@pytest.mark.parametrize("status, expected", [("translated", S.TRANSLATED), ("draft", S.DRAFT), ("Final", S.UNKNOWN)])
def test_simple_record(status, expected):
    extractor = XliffExtractor("x")
    unit_id, data = extractor._native_record(
        record(targets=[("de", "A"), ("fr", "B"), ("de", "C")], status=status, extensions={"resource": "r"})
    )
    assert unit_id == "u"
    assert data.status is expected
    assert {locale: (t.text, t.status) for locale, t in data.targets.items()} == {
        "de": ("C", expected), "fr": ("B", expected)}
    assert data.tags is None and data.plural is None
    assert data.extensions == {"resource": "r"}


def test_unit_notes_become_comments_in_number_order():
    prefix = "__varno_native_xliff_unit_note."
    extractor = XliffExtractor("x")
    _, data = extractor._native_record(
        record(extensions={prefix + "2": "two", "unit_id": "u", prefix + "10": "ten", prefix + "1": "one"})
    )
    assert [c.context for c in data.comments] == ["one", "two", "ten"]
    assert data.extensions == {"unit_id": "u"}


def test_complex_record_errors():
    extractor = XliffExtractor("x")
    with pytest.raises(ValueError, match="^Native XLIFF parser returned a complex unit without XML$"):
        extractor._native_record(record(complex_unit=True))
    with pytest.raises(ValueError, match="^Native XLIFF parser returned an invalid unit fragment$"):
        extractor._native_record(record(complex_unit=True, xml=b"<w><group><trans-unit/></group></w>"))
    with pytest.raises(ValueError, match=r"^invalid XML: .* at line 1, column \d+ in translation unit 'u' of x$"):
        extractor._native_record(record(complex_unit=True, xml=b"<w><trans-unit></w>"))


def test_complex_12_record_is_keyed_by_the_record_id():
    extractor = XliffExtractor("x")
    xml = b'<trans-unit id="own" extra="1"><source>s<x id="1"/></source><target>t</target></trans-unit>'
    unit_id, data = extractor._native_record(
        record("0:own", complex_unit=True, targets=[("de", "t")], xml=xml,
               extensions={"resource": "app", "resource_index": "3", "data_type": "po"})
    )
    assert unit_id == "0:own"
    assert data.targets["de"].text == "t"
    assert data.extensions == {"resource": "app", "resource_index": "3", "unit_id": "own", "data_type": "po"}
    assert list(data.tags.source_tag_map) == ["c0"]


def test_complex_2x_record_adds_notes_and_record_extensions():
    extractor = XliffExtractor("x")
    extractor.version = "2.0"
    xml = (f'<varno-fragment xmlns="{NS20}"><segment id="s" state="translated"><source>a</source>'
           f'<target>b</target><note>own</note></segment></varno-fragment>').encode()
    _, data = extractor._native_record(
        record("u:s", complex_unit=True, targets=[("fr", "b")], xml=xml,
               extensions={"__varno_native_xliff_unit_note.0": "unit note", "unit_id": "u",
                           "resource": "f1", "resource_index": "0", "segment_id": "s", "xliff_version": "2.0"})
    )
    assert [c.context for c in data.comments] == ["own", "unit note"]
    assert data.extensions["unit_id"] == "u"
    assert data.status is S.TRANSLATED
    assert data.targets["fr"].status is S.TRANSLATED


@pytest.mark.parametrize("unit_id", ["x[]", "x[1a]", "x", "x[1]y", "x]"])
def test_ids_that_are_no_plural_form(unit_id):
    extensions = {}
    assert XliffExtractor("x")._native_gettext_plural(unit_id, "s", extensions) is None
    assert extensions == {}


def test_native_plural_group_from_ids():
    extractor = XliffExtractor("x")
    # The first form names itself one by its gettext facts; the later forms
    # belong to the entry it began.
    first, second, third = {"gettext_index": "0"}, {}, {"po_msgid": "kept"}
    root = extractor._native_gettext_plural("n[0]", "one file", first)
    assert (root.variant, root.extensions) == ("", {"gettext_index": "0"})
    assert first == {"po_msgid": "one file", "gettext_index": "0", "po_entry_index": "n"}
    later = extractor._native_gettext_plural("n[1]", "%d files", second)
    assert (later.variant, later.extensions) == ("%d files", {"gettext_index": "1"})
    assert second == {"po_msgid": "one file", "po_msgid_plural": "%d files", "gettext_index": "1",
                      "po_entry_index": "n"}
    # The root unit learns its plural text from the later form.
    assert root.variant == "%d files" and first["po_msgid_plural"] == "%d files"
    # "01" is not "0": a later form of the same root, which keeps its own po_msgid.
    extractor._native_gettext_plural("n[01]", "more", third)
    assert third["po_msgid"] == "kept" and third["gettext_index"] == "01"
    assert root.variant == "%d files"


def test_native_plural_without_a_root_starts_the_group():
    extractor = XliffExtractor("x")
    extensions = {"gettext_index": "1"}
    plural = extractor._native_gettext_plural("m[1]", "many", extensions)
    assert plural.variant == "many" and extensions["po_msgid_plural"] == "many"
    empty_root = extractor._native_gettext_plural("[0]", "s", {"gettext_index": "0"})
    assert empty_root.extensions == {"gettext_index": "0"}
    assert "" in extractor._gettext_plural_roots


@pytest.mark.parametrize("coded", [False, True], ids=["plain", "codes"])
def test_native_plurals_through_a_file(write, coded):
    code = '<x id="1"/>' if coded else ""
    forms = (f'<trans-unit id="f[0]"><source>one{code}</source><target>eins</target></trans-unit>'
             f'<trans-unit id="f[1]"><source>many{code}</source><target>viele</target></trans-unit>')
    _, units = read(write(xliff12('<group id="f" restype="x-gettext-plurals">' + forms + "</group>")))
    assert units["f[0]"].plural == Plural(variant="many", extensions={"gettext_index": "0"})
    assert units["f[0]"].extensions["po_msgid_plural"] == "many"
    assert units["f[1]"].extensions["po_msgid"] == "one"
    assert not any(key.startswith("__varno") for unit in units.values() for key in unit.extensions)
    # Outside a plural group and without gettext facts the ids are another
    # tool's (an element path's "text:p[0]"): no plural forms.
    _, units = read(write(xliff12(forms)))
    assert [unit.plural for unit in units.values()] == [None, None]
    assert "po_msgid" not in units["f[1]"].extensions


# --- unit and segment elements -------------------------------------------------


@pytest.mark.parametrize(
    "state, status",
    [("final", S.APPROVED), ("SIGNED-OFF", S.APPROVED), ("translated", S.TRANSLATED),
     ("needs-review-translation", S.DRAFT), ("needs-review-adaptation", S.REVIEWED),
     ("needs-review-l10n", S.REVIEWED), ("new", S.NEW), ("needs-translation", S.NEW),
     ("needs-adaptation", S.UNKNOWN), (None, S.UNKNOWN)],
)
def test_status_of_a_12_target(write, state, status):
    state_attribute = "" if state is None else f' state="{state}"'
    # The note makes the unit one the element parser reads.
    body = f'<trans-unit id="a"><source>s</source><target{state_attribute}>t</target><note>n</note></trans-unit>'
    _, units = read(write(xliff12(body)))
    assert units["a"].status is status
    assert units["a"].targets["de"].status is status


@pytest.mark.parametrize(
    "state, status",
    [(None, S.NEW), ("initial", S.NEW), ("REVIEWED", S.REVIEWED), ("final", S.APPROVED),
     ("translated", S.TRANSLATED), ("signed-off", S.UNKNOWN)],
)
def test_status_of_a_2x_segment(state, status):
    state_attribute = "" if state is None else f' state="{state}"'
    segment = etree.fromstring(f"<segment{state_attribute}/>")
    assert XliffExtractor("x")._v2_status(segment) is status


def test_trans_unit_without_source_and_target():
    (element,) = unit12("<trans-unit/>")
    unit_id, data = XliffExtractor("x")._parse_unit(element, context())
    assert unit_id == "0"
    assert (data.source, data.status, data.tags, data.target, data.targets) == ("", S.NEW, None, None, {})
    assert data.extensions == {"resource": "app", "resource_index": "0", "unit_id": ""}


@pytest.mark.parametrize(
    "target_locale, target_markup, target, targets",
    [
        ("de", "<target>T</target>", None, {"de": "T"}),
        (None, "<target>T</target>", "T", {}),
        (None, "<target/>", "", {}),
        ("de", "", None, {}),
        # An empty language names none.
        ("", "<target>T</target>", "T", {}),
    ],
)
def test_where_the_target_goes(target_locale, target_markup, target, targets):
    (element,) = unit12(f'<trans-unit id="a"><source>s</source>{target_markup}</trans-unit>')
    _, data = XliffExtractor("x")._parse_unit(element, context(target_locale=target_locale))
    assert data.target == target
    assert {locale: t.text for locale, t in data.targets.items()} == targets


def test_fuzzy_unit_is_draft_but_its_target_keeps_its_state(write):
    body = ('<trans-unit id="a"><source>s</source><target state="translated">t</target>'
            '<context-group><context context-type="x-po-flags">c-format, fuzzy</context></context-group>'
            "</trans-unit>")
    _, units = read(write(xliff12(body)))
    assert units["a"].status is S.DRAFT
    assert units["a"].targets["de"].status is S.TRANSLATED
    assert units["a"].extensions["flags"] == "c-format, fuzzy"


def test_inline_codes_of_source_and_target(write):
    body = ('<trans-unit id="a"><source>Say <g id="1" ctype="bold">hi</g></source><target>Hallo</target></trans-unit>'
            '<trans-unit id="b"><source>Plain</source><target>Sag <x id="1"/></target></trans-unit>')
    _, units = read(write(xliff12(body)))
    tags = units["a"].tags
    assert list(tags.source_tag_map) == ["c0", "c1"]
    assert tags.source_parts == [TextPart("Say "), CodePart("c0"), TextPart("hi"), CodePart("c1")]
    assert (tags.target_tag_map, tags.target_parts) == ({}, [])
    assert units["a"].targets["de"].tags is None
    b = units["b"]
    assert b.tags.source_tag_map == {}
    assert b.targets["de"].tags.parts == [TextPart("Sag "), CodePart("c0")]
    assert b.targets["de"].text == "Sag "


def test_plain_complex_unit_has_no_tags():
    (element,) = unit12('<trans-unit id="a" extra="1"><source>s</source><target>t</target></trans-unit>')
    _, data = XliffExtractor("x")._parse_unit(element, context())
    assert data.tags is None and data.targets["de"].tags is None


def test_segments_of_an_xliff2_unit(write):
    body = ('<unit id="u1"><notes><note>about u1</note></notes>'
            '<segment id="s1" state="final"><source>One <pc id="1">b</pc></source><target>Un</target></segment>'
            '<segment><source>Two</source><target>Deux</target></segment></unit>'
            '<unit><segment id="s9"><source>Nine</source></segment></unit>'
            '<unit><segment><source>Bare</source></segment></unit>')
    extractor, units = read(write(xliff2(body, "2.1")))
    assert list(units) == ["u1:s1", "u1", "s9", "0"]
    first, second, lone, bare = units.values()
    assert first.extensions["segment_id"] == "s1" and "segment_id" not in second.extensions
    assert first.extensions["xliff_version"] == "2.1"
    assert [c.context for c in first.comments] == [c.context for c in second.comments] == ["about u1"]
    assert first.status is S.APPROVED and first.targets["fr"].text == "Un"
    assert list(first.tags.source_tag_map) == ["c0", "c1"]
    assert lone.extensions["unit_id"] == "" and lone.extensions["segment_id"] == "s9"
    assert lone.target is None and lone.targets == {}
    assert bare.source == "Bare"


def test_segment_ids_computed_from_the_element():
    root = etree.fromstring(
        f'<file xmlns="{NS20}"><unit><segment><source>a</source></segment></unit>'
        f'<segment id="free"><note>own</note><source>b</source></segment></file>'
    )
    extractor = XliffExtractor("x")
    extractor.version = "2.0"
    segments = list(root.iter(f"{{{NS20}}}segment"))
    unit_id, _ = extractor._parse_v2_segment(segments[0], context(index=2))
    assert unit_id == "2"
    unit_id, data = extractor._parse_v2_segment(segments[1], context())
    assert unit_id == "free"
    # Without a unit ancestor the segment's own notes are the comments.
    assert [c.context for c in data.comments] == ["own"]
    with pytest.raises(TypeError):
        extractor._parse_v2_segment(segments[1], {"index": 0})


# --- notes, PO data and plurals ------------------------------------------------


def test_extensions_of_a_unit():
    (element,) = unit12(
        '<trans-unit id="a" xml:space="preserve" restype="x-label" space="ignored">'
        '<context-group>'
        '<context context-type="x-po-msgid">first</context><context context-type="x-po-msgid">second</context>'
        '<context context-type="x-po-previous">A</context><context context-type="x-po-previous">B</context>'
        '<context context-type="x-po-msgctxt"/><context context-type="X-PO-FLAGS">no</context>'
        '<context context-type="x-other">no</context><context context-type="x-po-references">a.c:1</context>'
        "</context-group></trans-unit>"
    )
    extensions = XliffExtractor("x")._extensions(element, context(data_type="po", index=1), "a")
    assert list(extensions.items()) == [
        ("resource", "app"), ("resource_index", "1"), ("unit_id", "a"), ("data_type", "po"),
        ("space", "preserve"), ("xliff_restype", "x-label"), ("po_msgid", "second"),
        ("po_previous", "A\nB"), ("po_msgctxt", ""), ("references", "a.c:1"),
    ]


def test_contexts_count_at_any_depth_and_in_any_namespace():
    (element,) = unit12(
        '<trans-unit id="a"><source>x <g id="1">y<x id="2"/></g></source><!-- c -->'
        '<context-group><context context-type="x-po-references">a.c:1</context></context-group>'
        '<alt-trans><context-group><context xmlns="urn:other" context-type="x-po-references">b.c:2</context>'
        '<context context-type="x-po-msgctxt">menu</context></context-group></alt-trans></trans-unit>'
    )
    extensions = XliffExtractor("x")._extensions(element, context(), "a")
    assert (extensions["references"], extensions["po_msgctxt"]) == ("b.c:2", "menu")


@pytest.mark.parametrize(
    "flags, fuzzy",
    [("c-format, fuzzy", True), (" fuzzy ", True), ("Fuzzy", False), ("no-fuzzy", False), (None, False), ("", False)],
)
def test_fuzzy_flag(flags, fuzzy):
    extensions = {} if flags is None else {"flags": flags}
    assert XliffExtractor("x")._has_fuzzy_flag(extensions) is fuzzy


def test_comments_of_notes():
    (element,) = unit12(
        '<trans-unit id="a"><note from="po-translator"> mine </note><note from="developer">dev</note>'
        "<note/><source>s</source></trans-unit>"
    )
    comments = XliffExtractor("x")._comments(element)
    assert [(c.context, c.extensions["po_comment_kind"]) for c in comments] == [
        ("mine", "translator"), ("dev", "extracted"), ("", "extracted")]
    unit = etree.fromstring(f'<unit xmlns="{NS20}"><notes><note>n</note></notes></unit>')
    assert XliffExtractor("x")._comments(unit) == []


def test_plural_group_of_gettext_forms():
    group = (
        '<group id="g1" restype="x-gettext-plurals">'
        '<context-group><context context-type="x-po-autocomment"> auto </context>'
        '<context context-type="x-po-autocomment"></context><context context-type="x-other">no</context>'
        "</context-group><note>group note</note><note/>"
        '<trans-unit id="g1[0]"><source>one <x id="1"/>file</source><target>eine</target><note>own</note></trans-unit>'
        '<trans-unit id="g1[1]"><source>many <g id="1">files</g></source><target>viele</target></trans-unit>'
        '<trans-unit id="plain"><source>plain</source></trans-unit>'
        "</group>"
    )
    first, second, plain = unit12(group)
    extractor = XliffExtractor("x")
    _, one = extractor._parse_unit(first, context())
    assert [c.context for c in one.comments] == ["own", "auto", "group note"]
    assert one.plural.variant == "" and one.extensions["po_entry_index"] == "g1"
    _, many = extractor._parse_unit(second, context())
    assert many.comments == []
    assert many.plural == Plural(variant="many files", extensions={"gettext_index": "1"})
    assert many.extensions["po_msgid"] == "one file"
    # The root unit, already built, learns the plural text.
    assert one.plural.variant == "many files" and one.extensions["po_msgid_plural"] == "many files"
    # A form without an index of its own in the group is a form 0 of the group.
    _, other = extractor._parse_unit(plain, context())
    assert other.plural.extensions == {"gettext_index": "0"}
    assert other.extensions["po_entry_index"] == "g1"


def test_plural_texts_from_po_contexts_win():
    first, second = unit12(
        '<trans-unit id="k[0]"><source>one</source><context-group>'
        '<context context-type="x-po-msgid-plural">given</context></context-group></trans-unit>'
        '<trans-unit id="k[1]"><source>other</source></trans-unit>'
    )
    extractor = XliffExtractor("x")
    _, one = extractor._parse_unit(first, context())
    assert one.plural.variant == "given"
    _, other = extractor._parse_unit(second, context())
    assert one.plural.variant == "given" and other.plural.variant == "other"
    assert other.extensions["po_msgid"] == "one"


@pytest.mark.parametrize("unit_id", ["k[x]", "k[]", "k"])
def test_unindexed_ids_outside_groups_give_no_plural(unit_id):
    (element,) = unit12(f'<trans-unit id="{unit_id}"><source>s</source></trans-unit>')
    _, data = XliffExtractor("x")._parse_unit(element, context())
    assert data.plural is None
    assert set(data.extensions) == {"resource", "resource_index", "unit_id"}


PO_HEADER = (
    '<header><prop-group name="po-header">'
    '<prop prop-type="x-po-metadata-json">{"Language": "de"}</prop>'
    '<prop prop-type="x-po-header-flags"/><prop prop-type="x-unknown">no</prop>'
    "</prop-group><prop prop-type=\"x-po-header-previous\">prev</prop></header>"
)


def test_po_header_props(write):
    path = write(xliff12('<trans-unit id="a"><source>s</source></trans-unit>', header=PO_HEADER))
    extractor, _ = read(path)
    assert extractor.extensions["po_metadata_json"] == '{"Language": "de"}'
    assert extractor.extensions["po_header_flags"] == ""
    assert extractor.extensions["po_header_previous"] == "prev"
    assert "x-unknown" not in str(extractor.extensions)


def test_po_header_after_the_first_unit_is_not_read(write):
    first = f'<file original="a"><body><trans-unit id="a"><source>s</source></trans-unit></body></file>'
    second = f'<file original="b">{PO_HEADER}<body/></file>'
    extractor, _ = read(write(f'<xliff version="1.2" xmlns="{NS12}">{first}{second}</xliff>'))
    assert "po_metadata_json" not in extractor.extensions


def test_po_header_reading_stops_before_later_faults(write):
    path = write(xliff12("<trans-unit id='a'><source>s</source></trans-unit>", header=PO_HEADER) + "<broken")
    extractor = XliffExtractor(path)
    extractor._read_po_header_extensions()
    assert extractor.extensions["po_header_previous"] == "prev"
    broken_path = write(f'<xliff version="1.2"><file><header><prop>', "broken.xlf")
    broken = XliffExtractor(broken_path)
    with pytest.raises(ValueError, match=r"^invalid XML: .* at line 1, column \d+ in " + re.escape(str(broken_path)) + "$"):
        broken._read_po_header_extensions()


def test_a_failing_pass_closes_its_reader_and_keeps_what_it_learnt(write):
    first = '<file original="a" target-language="de"><body><trans-unit id="1"><source>a</source></trans-unit></body></file>'
    second = '<file original="b" target-language="fr"><body><trans-unit id="2"><source>b</source></trans-unit>' \
             '<trans-unit id="3"><source>c</sourc></trans-unit></body></file>'
    extractor = XliffExtractor(write(f'<xliff version="1.2" xmlns="{NS12}">{first}{second}</xliff>'))
    seen = []
    with pytest.raises(ValueError, match="invalid XML"):
        for unit_id, _ in extractor.extract(**RAW):
            seen.append(unit_id)
    assert seen[:1] == ["1"]
    assert extractor._native_reader.closed
    assert "fr" in extractor.target_locales


PO_SOURCE = """msgid ""
msgstr ""
"Content-Type: text/plain; charset=UTF-8\\n"
"Language: de\\n"

# translator says
#. extracted says
#, c-format, fuzzy
msgctxt "menu"
msgid "One file"
msgid_plural "%d files"
msgstr[0] "Eine Datei"
msgstr[1] "%d Dateien"

msgid "Hello"
msgstr "Hallo"
"""


def test_xliff_made_from_po_reads_back_its_po_data(tmp_path):
    from varno.parsers.interchange import convert_native_path

    po = tmp_path / "app.po"
    po.write_text(PO_SOURCE, encoding="utf-8")
    xlf = tmp_path / "app.xlf"
    assert convert_native_path(po, xlf, "po", "xliff", mode="auto") == 3
    extractor, units = read(str(xlf))
    assert '"Language":"de"' in extractor.extensions["po_metadata_json"]
    one, many, hello = units.values()
    assert one.status is S.DRAFT and many.status is S.DRAFT
    assert one.plural.variant == many.plural.variant == "%d files"
    assert (one.plural.extensions, many.plural.extensions) == ({"gettext_index": "0"}, {"gettext_index": "1"})
    assert one.extensions["po_msgctxt"] == many.extensions["po_msgctxt"] == "menu"
    assert many.extensions["po_msgid"] == "One file"
    assert [(c.context, c.extensions["po_comment_kind"]) for c in one.comments] == [
        ("translator says", "translator"), ("extracted says", "extracted")]
    assert hello.plural is None and hello.targets["de"].text == "Hallo"


# --- document encodings --------------------------------------------------------

ENCODED_BODY = (
    '<trans-unit id="plain"><source>Café</source><target>Straße</target></trans-unit>'
    '<trans-unit id="codes"><source>Caf<g id="1">é</g> Stra<ph id="2">&lt;br/&gt;</ph>ße</source>'
    '<target>Caf<g id="1">é</g> grüß</target><note>Größe</note></trans-unit>'
)


def write_encoded(tmp_path, declared: str, codec: str) -> str:
    text = xliff12(ENCODED_BODY).replace('encoding="UTF-8"', f'encoding="{declared}"')
    path = tmp_path / f"{codec}.xlf"
    path.write_bytes((b"\xfe\xff" if codec == "utf-16-be" else b"") + text.encode(codec))
    return str(path)


@pytest.mark.parametrize(
    "declared, codec",
    [("ISO-8859-1", "iso-8859-1"), ("UTF-16", "utf-16-le"), ("UTF-16", "utf-16"), ("UTF-16", "utf-16-be")],
)
def test_complex_units_of_any_document_encoding(tmp_path, declared, codec):
    # "utf-16" writes a byte order mark; "utf-16-le" none; "utf-16-be" gets one above.
    import varno._interchange_native as native

    path = write_encoded(tmp_path, declared, codec)
    utf8_path = write_encoded(tmp_path, "UTF-8", "utf-8")
    _, units = read(path)
    assert (units["plain"].source, units["plain"].targets["de"].text) == ("Café", "Straße")
    codes = units["codes"]
    assert (codes.source, codes.targets["de"].text) == ("Café Straße", "Café grüß")
    assert codes.tags is not None
    assert [getattr(part, "value", None) for part in codes.tags.source_parts] == [
        "Caf", None, "é", None, " Stra", None, "ße"]
    assert codes.tags.source_tag_map["c2"].original_text == "<br/>"
    assert [comment.context for comment in codes.comments] == ["Größe"]
    assert units == read(utf8_path)[1]

    # The native record carries the codes it read, as for a UTF-8 file;
    # left to the element road, the unit's XML in UTF-8.
    [_, coded] = native.Reader(path, "xliff").read_batch()
    [_, utf8_coded] = native.Reader(utf8_path, "xliff").read_batch()
    assert coded[:3] == (False, "codes", "Café Straße")
    assert coded[8][0].build() == utf8_coded[8][0].build() == codes.tags
    [plain, record] = native.Reader(path, "xliff", rich_units=False).read_batch()
    [_, utf8_record] = native.Reader(utf8_path, "xliff", rich_units=False).read_batch()
    assert plain[0] is False and plain[7] is None
    assert record[:3] == (True, "codes", "Café Stra<br/>ße")
    assert record[7] == utf8_record[7]
    assert "<note>Größe</note>".encode() in record[7]

    po = tmp_path / "out.po"
    assert native.convert_interchange(path, str(po), "xliff", "po") == 2
    assert "#. Größe\n" in po.read_text(encoding="utf-8")
