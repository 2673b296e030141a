import asyncio
import io
import os
import re
import zipfile
from pathlib import Path
from types import SimpleNamespace

import pytest
from lxml import etree

import varno.parsers
import varno.parsers.idml
from varno.data.structure import TextPart, TranslationStatus
from varno.data.tag_types import TieType
from varno.parsers.idml import IdmlExtractor
from varno.parsers.idml import extraction as idml
from varno.types.content import TagSyntax

RAW = {"runtime_placeholders": False, "inline_placeholders": False}
NS = idml.IDML_NS


def story(*paragraphs, namespace=True):
    body = "".join(paragraphs)
    if namespace:
        return f'<?xml version="1.0" encoding="UTF-8"?><idPkg:Story xmlns:idPkg="{NS}"><Story>{body}</Story></idPkg:Story>'
    return f"<Story>{body}</Story>"


def run(text, style=None):
    attribute = "" if style is None else f' AppliedCharacterStyle="{style}"'
    return f"<CharacterStyleRange{attribute}><Content>{text}</Content></CharacterStyleRange>"


def para(*runs):
    return "<ParagraphStyleRange>" + "".join(runs) + "</ParagraphStyleRange>"


@pytest.fixture
def package(tmp_path):
    def build(members, name="book.idml"):
        path = tmp_path / name
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
            archive.writestr("mimetype", "application/vnd.adobe.indesign-idml-package")
            for member, text in members.items():
                archive.writestr(member, text)
        return str(path)

    return build


def units(path, **options):
    extractor = path if isinstance(path, IdmlExtractor) else IdmlExtractor(path)
    return list(extractor.extract(**RAW, **options))


def parts_of(data):
    return [part.value if isinstance(part, TextPart) else part.ref for part in data.tags.source_parts]


def paragraph_unit(xml, index=0):
    element = etree.fromstring(xml)
    return IdmlExtractor("x.idml")._extract_paragraph(element, "Story_u1", "Stories/Story_u1.xml", index)


# ---------------------------------------------------------------------------
# Package, construction and options


def test_public_names():
    assert varno.parsers.idml.__all__ == ["IdmlExtractor"]
    assert varno.parsers.IdmlExtractor is IdmlExtractor
    assert idml.IDML_NSMAP == {"idPkg": "http://ns.adobe.com/AdobeInDesign/idms/1.0/"}


def test_construction_reads_nothing_and_records_the_path(tmp_path):
    extractor = IdmlExtractor("books/guide.idml")
    assert extractor.extensions == {
        "input_format": "idml", "source_file": "books/guide.idml", "source_idml": "books/guide.idml",
    }
    assert (extractor.source_locale, extractor.target_locale) == ("", None)
    assert (extractor.source_language, extractor.target_language) == (None, None)
    assert (extractor.export_origin, extractor.export_timestamp) == ("", "")
    other = IdmlExtractor("books/guide.idml")
    other.extensions["x"] = "y"
    assert "x" not in extractor.extensions
    for arguments in ((tmp_path / "a.idml",), (io.BytesIO(),), ("a.idml", None), ("a.idml", "en", 1)):
        with pytest.raises(TypeError):
            IdmlExtractor(*arguments)


@pytest.mark.parametrize(
    "options", [{"include_tags": 1}, {"tag_syntax": "idml"}, {"unsupported_tags": None},
                {"runtime_placeholders": 0}, {"inline_placeholders": "no"}],
)
def test_wrongly_typed_options_are_refused(options):
    with pytest.raises(TypeError):
        IdmlExtractor("a.idml").extract(**options)
    with pytest.raises(TypeError):
        IdmlExtractor("a.idml").extract_async(**options)
    with pytest.raises(TypeError):
        IdmlExtractor("a.idml").extract(True)


@pytest.mark.compiled_only
def test_fields_are_typed():
    extractor = IdmlExtractor("a.idml")
    for field, value in (("filepath", 1), ("source_locale", None), ("target_language", 2), ("extensions", ())):
        with pytest.raises(TypeError):
            setattr(extractor, field, value)


def test_a_missing_package_fails_at_the_first_request_after_the_languages(tmp_path):
    extractor = IdmlExtractor(str(tmp_path / "missing.idml"), "pt_BR", "EN-us")
    iterator = extractor.extract(**RAW)
    assert extractor.source_language is None
    with pytest.raises(FileNotFoundError):
        next(iterator)
    assert (extractor.source_language, extractor.target_language) == ("pt", "en")


@pytest.mark.parametrize(
    "source_locale, target_locale, preset, expected",
    [("pt_BR", None, None, ("pt", None)), ("EN-us", "", None, ("en", None)),
     ("de", "fr_CA", "keep", ("keep", "fr")), ("", None, None, (None, None))],
)
def test_languages(package, source_locale, target_locale, preset, expected):
    extractor = IdmlExtractor(package({}), source_locale, target_locale)
    extractor.source_language = preset
    assert units(extractor) == []
    assert (extractor.source_language, extractor.target_language) == expected


# ---------------------------------------------------------------------------
# Stories and numbering


def test_paragraph_units_and_numbering(package):
    path = package({
        "Stories/Story_u9.xml": story(para(run("Nine"))),
        "Stories/Story_u10.xml": story(para(run("Hello")), para(run("")), para(run("  ")),
                                       "<ParagraphStyleRange/>", para(run("World"))),
        "Stories/Other.xml": story(para(run("Not a story"))),
        "Spreads/Spread_1.xml": story(para(run("Not a story either"))),
    })
    result = units(path)
    assert [(unit_id, data.source) for unit_id, data in result] == [
        ("Story_u10:p0", "Hello"), ("Story_u10:p1", "World"), ("Story_u9:p0", "Nine"),
    ]
    data = result[0][1]
    assert data.extensions == {"story": "Stories/Story_u10.xml", "input_format": "idml"}
    assert data.status is TranslationStatus.UNKNOWN and data.tags is None and data.target is None


def test_paragraphs_in_any_namespace_and_nested_paragraphs(package):
    nested = ("<ParagraphStyleRange><CharacterStyleRange><Content>Intro</Content><Table><Cell>"
              + para(run("Cell")) + "</Cell></Table></CharacterStyleRange></ParagraphStyleRange>")
    path = package({
        "Stories/Story_a.xml": story(nested),
        "Stories/Story_b.xml": story('<x:ParagraphStyleRange xmlns:x="urn:x">' + run("Namespaced")
                                     + "</x:ParagraphStyleRange>", namespace=False),
        # Text of a story outside its paragraphs is the story's own unit.
        "Stories/Story_c.xml": story("<Other>" + run("No paragraph") + "</Other>"),
    })
    assert [(u, d.source) for u, d in units(path)] == [
        ("Story_a:p0", "Cell"), ("Story_a:p1", "Intro"), ("Story_b:p0", "Namespaced"), ("Story_c:p0", "No paragraph"),
    ]


def test_long_stories_give_the_same_units_across_the_release_cadence(package):
    paragraphs = [para(run(f"Text {n}")) if n % 3 else para(run("")) for n in range(1000)]
    result = units(package({"Stories/Story_long.xml": story(*paragraphs)}))
    expected = [f"Text {n}" for n in range(1000) if n % 3]
    assert [d.source for _, d in result] == expected
    assert [u for u, _ in result] == [f"Story_long:p{n}" for n in range(len(expected))]


def test_a_paragraph_nested_in_a_run_keeps_the_runs_text_at_the_release_cadence(package):
    # The 256th paragraph to close sits directly in a run of the paragraph
    # holding it; releasing it must not take the run's earlier text along.
    holder = para("<CharacterStyleRange><Content>Before</Content>" + para(run("Inner"))
                  + "<Content> after</Content></CharacterStyleRange>")
    paragraphs = [para(run(f"Text {n}")) for n in range(255)] + [holder]
    result = units(package({"Stories/Story_long.xml": story(*paragraphs)}))
    assert [d.source for _, d in result][-2:] == ["Inner", "Before after"]


@pytest.mark.parametrize(
    ("wrap", "last"),
    [
        # A story's own text holds the run of paragraphs between two of its
        # stretches as one object, whose first paragraph is never released.
        (lambda body: "<Content>Lead </Content>" + body + run("tail"), "Lead otail"),
        # Inside an element with text of its own, the paragraphs are objects
        # of that text, and none of them may go before it is read.
        (lambda body: "<XMLElement><Content>Tagged </Content>" + body + "<Content>tail</Content></XMLElement>",
         "oTagged " + "o" * 300 + "tailo"),
    ],
    ids=["story", "wrapper"],
)
def test_text_outside_paragraphs_is_whole_across_the_release_cadence(package, wrap, last):
    paragraphs = "".join(para(run(f"Text {n}")) for n in range(300))
    result = units(package({"Stories/Story_long.xml": story(wrap(paragraphs))}))
    assert [d.source for _, d in result][:300] == [f"Text {n}" for n in range(300)]
    _, data = result[-1]
    assert len(result) == 301
    parts = [data.source] if data.tags is None else data.tags.source_parts
    assert "".join(part if isinstance(part, str) else getattr(part, "value", "o") for part in parts) == last


def test_run_text_leaves_out_nested_paragraphs():
    element = etree.fromstring(
        "<CharacterStyleRange><Content>a</Content><Footnote>" + para(run("note")) + "</Footnote>"
        "<Content>b</Content></CharacterStyleRange>"
    )
    assert idml._collect_content_text(element) == "ab"


def test_include_tags_keeps_the_styles_through_projection(package):
    path = package({"Stories/Story_1.xml": story(para(
        run("Hello "), "<CharacterStyleRange AppliedCharacterStyle='CharacterStyle/Bold'>"
                       "<Content>World</Content><Br/></CharacterStyleRange>"))})
    (_, data), = units(path, include_tags=True, tag_syntax=TagSyntax.IDML)
    assert data.source == 'Hello <CharacterStyleRange style="CharacterStyle/Bold">World</CharacterStyleRange>'
    # Objects are written as their own elements, an instruction as it stands.
    path = package({"Stories/Story_1.xml": story(para(
        "<CharacterStyleRange><Content><?ACE 4?>See </Content><HyperlinkTextSource><Content>site</Content>"
        "</HyperlinkTextSource><Footnote/></CharacterStyleRange>"))})
    (_, data), = units(path, include_tags=True, tag_syntax=TagSyntax.IDML)
    assert data.source == "<?ACE 4?>See <HyperlinkTextSource>site</HyperlinkTextSource><Footnote/>"


def test_closing_after_the_first_unit_closes_the_package(package):
    path = package({"Stories/Story_1.xml": story(para(run("a")), para(run("b"))),
                    "Stories/Story_2.xml": story(para(run("c")))})

    def open_descriptors():
        found = 0
        for fd in os.listdir("/proc/self/fd"):
            try:
                if os.readlink(f"/proc/self/fd/{fd}") == path:
                    found += 1
            except OSError:
                pass
        return found

    iterator = IdmlExtractor(path).extract(**RAW)
    assert next(iterator)[0] == "Story_1:p0"
    assert open_descriptors() >= 1
    iterator.close()
    assert open_descriptors() == 0
    assert next(iterator, None) is None


def test_a_failing_story_keeps_the_earlier_units(package):
    path = package({"Stories/Story_1.xml": story(para(run("good"))), "Stories/Story_2.xml": "<Story><broken"})
    iterator = IdmlExtractor(path).extract(**RAW)
    assert next(iterator)[1].source == "good"
    # The malformed story is named, with its package, line and column.
    with pytest.raises(ValueError, match=r"^invalid XML: .* at line 1, column \d+ in Stories/Story_2\.xml of .*book\.idml$"):
        next(iterator)


def test_entities_of_a_story_are_not_expanded(package, tmp_path):
    secret = tmp_path / "secret.txt"
    secret.write_text("SECRET", encoding="utf-8")
    text = (f'<?xml version="1.0"?><!DOCTYPE Story [<!ENTITY x SYSTEM "file://{secret}">]>'
            "<Story><ParagraphStyleRange><CharacterStyleRange><Content>a&x;b</Content>"
            "</CharacterStyleRange></ParagraphStyleRange></Story>")
    result = units(package({"Stories/Story_1.xml": text}))
    assert all("SECRET" not in data.source for _, data in result)


def test_package_size_limit_is_checked_before_opening(tmp_path):
    path = tmp_path / "huge.idml"
    with open(path, "wb") as handle:
        handle.truncate(idml._MAX_COMPRESSED_BYTES)
    with pytest.raises(zipfile.BadZipFile):
        units(str(path))
    with open(path, "wb") as handle:
        handle.truncate(idml._MAX_COMPRESSED_BYTES + 1)
    with pytest.raises(ValueError, match="^" + re.escape(str(path)) + ": IDML package exceeds its compressed size limit$"):
        units(str(path))


def test_a_preflight_failure_reaches_the_first_request(package):
    path = package({"Stories/Story_1.xml": story(para(run("x"))), "../evil": "x"})
    extractor = IdmlExtractor(path, "de")
    iterator = extractor.extract(**RAW)
    with pytest.raises(ValueError, match="unsafe IDML ZIP entry: '../evil'"):
        next(iterator)
    assert extractor.source_language == "de"


def test_extract_async(package):
    path = package({"Stories/Story_1.xml": story(para(run("a")), para(run("b")))})

    async def collect():
        return [unit_id async for unit_id, _ in IdmlExtractor(path).extract_async(**RAW)]

    assert asyncio.run(collect()) == ["Story_1:p0", "Story_1:p1"]


# ---------------------------------------------------------------------------
# Paragraph content


def test_styled_paragraph_parts_and_tags():
    unit_id, data = paragraph_unit(para(run("Hello "), run("World", "CharacterStyle/Bold")), 3)
    assert unit_id == "Story_u1:p3" and data.source == "Hello World"
    assert parts_of(data) == ["Hello ", "t0", "World", "t1"]
    rows = [(t.id, t.type, t.attributes, t.position, t.order, t.pair_id, t.original_name, t.original_text)
            for t in data.tags.source_tag_map.values()]
    assert rows == [
        ("t0", TieType.CUSTOM_OPEN, {"style": "CharacterStyle/Bold"}, 0, 0, "pair0", "CharacterStyleRange", None),
        ("t1", TieType.CUSTOM_CLOSE, {}, 1, 1, "pair0", "CharacterStyleRange", None),
    ]
    assert data.tags.target_tag_map == {} and data.tags.target_parts == []


def test_inline_objects_are_codes_at_their_place():
    # A footnote number, a hyperlink around its text, a footnote inside a
    # styled range and a text variable: the range codes keep their numbers,
    # the objects are numbered apart, and every code counts in the order.
    _, data = paragraph_unit(para(
        "<CharacterStyleRange><Content><?ACE 4?>\tSee </Content><HyperlinkTextSource Self='h'><Content>site</Content>"
        "</HyperlinkTextSource></CharacterStyleRange>",
        "<CharacterStyleRange AppliedCharacterStyle='CharacterStyle/Bold'><Content>bold</Content><Footnote>"
        + para(run("note")) + "</Footnote></CharacterStyleRange>",
        "<CharacterStyleRange><TextVariableInstance ResultText='3'/><Content>.</Content></CharacterStyleRange>"))
    assert data.source == "See sitebold."
    assert parts_of(data) == ["o0", "See ", "o1", "site", "o2", "t0", "bold", "o3", "t1", "o4", "."]
    rows = [(t.id, t.type.value, t.attributes, t.order, t.pair_id, t.original_name, t.original_text)
            for t in data.tags.source_tag_map.values()]
    assert rows == [
        ("o0", "custom.standalone", {}, 0, None, None, "<?ACE 4?>"),
        ("o1", "custom.open", {}, 1, "opair0", "HyperlinkTextSource", None),
        ("o2", "custom.close", {}, 2, "opair0", "HyperlinkTextSource", None),
        ("t0", "custom.open", {"style": "CharacterStyle/Bold"}, 3, "pair0", "CharacterStyleRange", None),
        ("o3", "custom.standalone", {}, 4, None, "Footnote", None),
        ("t1", "custom.close", {}, 5, "pair0", "CharacterStyleRange", None),
        ("o4", "custom.standalone", {}, 6, None, "TextVariableInstance", None),
    ]
    # A lone run holding an object has the object's code and no range pair.
    _, data = paragraph_unit(para(run("Logo </Content><TextFrame/><Content> here")))
    assert parts_of(data) == ["Logo ", "o0", " here"]


@pytest.mark.parametrize(
    "runs, source, parts",
    [
        # A single styled run gives no tags.
        ([run("  Hello  ", "CharacterStyle/Bold")], "Hello", None),
        ([run("a "), run("b", "CharacterStyle/$ID/[No character style]")], "a b", None),
        ([run("a"), run(" ", "CharacterStyle/S"), run("b", "CharacterStyle/T")], "a b",
         ["a", "t0", " ", "t1", "t2", "b", "t3"]),
        # An empty styled run takes no numbers.
        ([run("", "CharacterStyle/S"), run("x "), run("y", "CharacterStyle/T")], "x y", ["x ", "t0", "y", "t1"]),
        # The outer parts are trimmed like the source.
        ([run(" \n"), run(" lead", "CharacterStyle/S"), run(" tail\n")], "lead tail", ["t0", "lead", "t1", " tail"]),
    ],
)
def test_paragraph_variants(runs, source, parts):
    _, data = paragraph_unit(para(*runs))
    assert data.source == source
    assert (data.tags is None) if parts is None else (parts_of(data) == parts)
    if parts is not None:
        assert "".join(p.value for p in data.tags.source_parts if isinstance(p, TextPart)) == source


@pytest.mark.parametrize(
    "xml",
    [
        para(run(" \n\t ")),
        para(run(""), run("", "CharacterStyle/S")),
        para(run(" "), run(" ", "CharacterStyle/S")),
    ],
)
def test_paragraphs_without_a_unit(xml):
    assert paragraph_unit(xml) is None


def test_run_text_collects_content_and_breaks():
    # The text after an instruction inside a `Content` is read too.
    element = etree.fromstring(
        "<CharacterStyleRange><Content>abc</Content><Br/><Other>skip<Content>def</Content></Other>"
        "<Content>ghi<?pi x?>jkl</Content><!-- c --></CharacterStyleRange>"
    )
    assert idml._collect_content_text(element) == "abc\ndefghijkl"
    _, data = paragraph_unit("<ParagraphStyleRange><!-- c --><?pi x?>" + run("ok") + "</ParagraphStyleRange>")
    assert data.source == "ok"


def test_story_names():
    assert idml._story_name("Stories/Story_u1d8.xml") == "Story_u1d8"
    assert idml._story_name("Story_x") == "Story_x"


# ---------------------------------------------------------------------------
# Preflight


def entry(name, size=10, compressed=10, flags=0, external=0):
    return SimpleNamespace(filename=name, file_size=size, compress_size=compressed, flag_bits=flags,
                           external_attr=external)


class Archive:
    def __init__(self, entries):
        self.entries = entries

    def infolist(self):
        return self.entries


class PackagePath:
    def __init__(self, size=100):
        self.size = size

    def stat(self):
        return SimpleNamespace(st_size=self.size)


def preflight(*entries, size=100):
    return idml._preflight_package(PackagePath(size), Archive(list(entries)))


def test_preflight_returns_the_stories_in_code_point_order():
    stories = preflight(entry("Stories/Story_u9.xml"), entry("Stories/"), entry("Stories/Story_u10.xml"),
                        entry("Stories/Story_a.xml"), entry("Stories/Story_B.xml"), entry("Stories/Story_a/b.xml"),
                        entry("stories/Story_2.xml"), entry("mimetype"))
    assert [e.filename for e in stories] == [
        "Stories/Story_B.xml", "Stories/Story_a.xml", "Stories/Story_a/b.xml",
        "Stories/Story_u10.xml", "Stories/Story_u9.xml",
    ]
    assert preflight() == ()
    # Names that differ only in letter case name one member twice.
    with pytest.raises(ValueError, match=r"^duplicate IDML ZIP entry: Stories/Story_1.XML \(differs from"):
        preflight(entry("stories/Story_1.xml"), entry("Stories/Story_1.XML"))


@pytest.mark.parametrize("name", ["/", "", "a//b", "./a", "a/./b", "a/../b", "a\\b", "C:x", "a:", "/abs", "a\x00b",
                                  "x" * 4097, "é" * 2049])
def test_unsafe_names(name):
    with pytest.raises(ValueError, match="^unsafe IDML ZIP entry: "):
        preflight(entry(name))


@pytest.mark.parametrize("name", ["Stories/", "ab:", "x" * 4096, "é" * 2048, "a/b/c.xml"])
def test_safe_names(name):
    preflight(entry(name))


def test_unsafe_name_message_quotes_the_name():
    with pytest.raises(ValueError) as caught:
        preflight(entry("../x"))
    assert str(caught.value) == "unsafe IDML ZIP entry: '../x'"
    with pytest.raises(ValueError) as caught:
        preflight(entry("a\x00"))
    assert str(caught.value) == "unsafe IDML ZIP entry: 'a\\x00'"


@pytest.mark.parametrize(
    "entries, message",
    [
        ([entry("d/", 0, 0), entry("d/", 0, 0)], "duplicate IDML ZIP entry: d/"),
        ([entry("a", flags=1)], "encrypted IDML ZIP entries are not supported"),
        ([entry("link", external=0o120777 << 16)], "symbolic-link IDML ZIP entry is not supported: link"),
        ([entry("big", 2**31 + 1, 2**31)], "IDML ZIP entry exceeds its size limit: big"),
        ([entry("Stories/Story_1.xml", 2**29 + 1, 2**29)], "IDML Story exceeds its decompression limit: Stories/Story_1.xml"),
        ([entry("a", 2**30, 2**30), entry("b", 2**30 + 1, 2**30 + 1)], "IDML package exceeds its compressed size limit"),
        ([entry(f"m{n}", 2**31, 2**22) for n in range(5)], "IDML package exceeds its decompression limit"),
        ([entry("a", 1, 0)], "suspicious compression ratio in IDML ZIP entry: a"),
        ([entry("a", 1000001, 1000)], "suspicious compression ratio in IDML ZIP entry: a"),
        ([entry("a", 2**64, 2**70)], "IDML ZIP entry exceeds its size limit: a"),
        ([entry("a", 10, 2**70)], "IDML package exceeds its compressed size limit"),
    ],
)
def test_preflight_limits(entries, message):
    with pytest.raises(ValueError) as caught:
        preflight(*entries)
    assert str(caught.value) == message


def test_preflight_boundaries_pass():
    preflight(entry("a", 0, 0), entry("b", 1000000, 1000), entry("Stories/Story_1.xml", 2**29, 2**29),
              entry("c", 2**31, 2**30), size=2**31)
    preflight(*[entry(f"e{n}", 0, 0) for n in range(100000)])
    with pytest.raises(ValueError, match="^IDML package has more than 100000 ZIP entries$"):
        preflight(*[entry(f"e{n}", 0, 0) for n in range(100001)])
    with pytest.raises(ValueError, match="^IDML package exceeds its compressed size limit$"):
        preflight(size=2**31 + 1)


def test_preflight_of_a_real_package(package):
    path = package({"Stories/Story_1.xml": story(para(run("x")))})
    with zipfile.ZipFile(path) as archive:
        (found,) = idml._preflight_package(Path(path), archive)
    assert isinstance(found, zipfile.ZipInfo) and found.filename == "Stories/Story_1.xml"


# ---------------------------------------------------------------------------
# Bounded story reader


class Recording(io.BytesIO):
    def __init__(self, data):
        super().__init__(data)
        self.sizes = []

    def read(self, size=-1):
        self.sizes.append(size)
        return super().read(size)


def test_bounded_reader_at_the_limit():
    reader = idml._BoundedStoryReader(Recording(b"abcd"), 4, "Stories/Story_1.xml")
    assert reader.read() + reader.read() == b"abcd"
    reader = idml._BoundedStoryReader(Recording(b"abcde"), 4, "Stories/Story_1.xml")
    assert reader.read(2) == b"ab"
    with pytest.raises(ValueError, match="^IDML Story exceeds its decompression limit: Stories/Story_1.xml$"):
        reader.read(100)
    assert idml._BoundedStoryReader(Recording(b""), 0, "s").read() == b""
    with pytest.raises(ValueError):
        idml._BoundedStoryReader(Recording(b"x"), 0, "s").read()


def test_bounded_reader_asks_for_the_allowance():
    stream = Recording(b"0123456789")
    reader = idml._BoundedStoryReader(stream, 10, "s")
    assert reader.read(0) == b""
    reader.read(3)
    reader.read(-5)
    assert stream.sizes == [0, 3, 8]


def test_bounded_reader_checks_types():
    with pytest.raises(TypeError):
        idml._BoundedStoryReader(io.BytesIO(), "1", "s")
    with pytest.raises(TypeError):
        idml._BoundedStoryReader(io.BytesIO(), 1, None)
    with pytest.raises(TypeError):
        idml._BoundedStoryReader(io.BytesIO(), 1, "s").read(None)
    with pytest.raises(TypeError):
        idml._BoundedStoryReader(io.StringIO("x"), 1, "s").read()
