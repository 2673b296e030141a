import asyncio

import pytest
from lxml import etree

import varno.parsers
from varno.data.structure import AdjacentContext, Comment, Meta, Plural, TextPart, TranslationStatus
from varno.data.tag_types import TieType
from varno.tmx.reader import extraction
from varno.tmx.reader.extraction import TmxExtractor
from varno.tmx.reader.models import TmxParseMode
from varno.tmx.reader.props import TmxProps
from varno.tmx.tags import TmxTagParser
from varno.types.content import TagSyntax

S = TranslationStatus
M = TmxParseMode
RAW = {"runtime_placeholders": False, "inline_placeholders": False}

HEADER = (
    '<header creationtool="Tool" creationtoolversion="1.0" datatype="plaintext" segtype="sentence" '
    'adminlang="en-US" srclang="en-US" o-tmf="tmf" creationdate="20240101T000000Z">'
    '<prop type="x-po-header-flags">fuzzy</prop><prop type="x-po-metadata-json">{"a": 1}</prop>'
    "<note>header note</note></header>"
)

BODY = (
    '<tu tuid="hello">'
    '<tuv xml:lang="en-US"><seg>Hello</seg></tuv><tuv xml:lang="de-DE"><seg>Hallo</seg></tuv>'
    '<tuv xml:lang="fr-FR"><seg>Bonjour</seg></tuv></tu>'
    '<tu tuid="bold" creationid="ann" changedate="20240102T000000Z">'
    '<prop type="x-status">approved</prop><note>A note</note>'
    '<tuv xml:lang="en-US"><seg>Click <bpt i="1">&lt;b&gt;</bpt>here<ept i="1">&lt;/b&gt;</ept></seg></tuv>'
    '<tuv xml:lang="de-DE"><seg>Klicke <hi>hier</hi></seg></tuv></tu>'
    '<tu><tuv xml:lang="en-US"><seg>No id</seg></tuv><tuv xml:lang="de-DE"><seg></seg></tuv></tu>'
)


def tmx(body: str = BODY, header: str = HEADER) -> str:
    return f'<?xml version="1.0" encoding="UTF-8"?>\n<tmx version="1.4">{header}<body>{body}</body></tmx>'


@pytest.fixture
def write(tmp_path):
    def write_file(text: str = "", name: str = "doc.tmx") -> str:
        path = tmp_path / name
        path.write_text(text or tmx(), encoding="utf-8")
        return str(path)

    return write_file


def element(markup: str):
    return etree.fromstring(markup)


def unit(markup: str, extractor: TmxExtractor | None = None):
    """extract_element of a `tu` written with `xml:lang` shortened to `lang=`."""
    if extractor is None:
        extractor = TmxExtractor("unused.tmx", "en", parse_header=False)
    return extractor.extract_element(element(markup))


def tuv(lang: str, seg: str = "<seg>t</seg>") -> str:
    return f'<tuv xml:lang="{lang}">{seg}</tuv>'


# --- construction and the registry ---------------------------------------------


def test_construction():
    extractor = TmxExtractor("file.tmx")
    assert isinstance(extractor.tag_parser, TmxTagParser)
    assert isinstance(extractor.prop_parser, TmxProps)
    assert extractor.namespace + "lang" == "{http://www.w3.org/XML/1998/namespace}lang"
    assert extractor.mode is M.FULL
    assert extractor._generated_id == 0
    assert extractor._native_reader is None
    assert extractor._gettext_plural_roots == {}
    assert extractor.filepath == "file.tmx"
    extractor = TmxExtractor("file.tmx", "en", "de", "app", False, M.TEXT)
    assert (extractor.mode, extractor.domain, extractor.source_locale, extractor.target_locale) == (
        M.TEXT, "app", "en", "de",
    )


def test_module_constants():
    assert extraction._ASYNC_BATCH_SIZE == 512
    assert extraction._NATIVE_STATUSES == {status.value: status for status in S}
    assert [(m.name, m.value) for m in M] == [("FULL", "full"), ("TEXT", "text"), ("TEXT_WITH_STATUS", "text_status")]


def test_registry_names_the_classes():
    assert varno.parsers.TmxExtractor is TmxExtractor
    assert varno.parsers.TmxParseMode is M


@pytest.mark.parametrize(
    "arguments",
    [{"filepath": 1}, {"filepath": "a", "domain": 2}, {"filepath": "a", "parse_header": 1},
     {"filepath": "a", "mode": "full"}],
)
def test_constructor_types(arguments):
    with pytest.raises(TypeError):
        TmxExtractor(**arguments)


@pytest.mark.parametrize(
    "options",
    [{"include_tags": 1}, {"tag_syntax": "native"}, {"unsupported_tags": "error"}, {"runtime_placeholders": None},
     {"inline_placeholders": "yes"}],
)
def test_extract_option_types(options):
    extractor = TmxExtractor("missing.tmx")
    with pytest.raises(TypeError):
        extractor.extract(**options)
    with pytest.raises(TypeError):
        extractor.extract_async(**options)


@pytest.mark.compiled_only
def test_compiled_fields():
    extractor = TmxExtractor("file.tmx")
    with pytest.raises(AttributeError):
        del extractor.mode
    with pytest.raises(TypeError):
        extractor._gettext_plural_roots = []


# --- passes over a file -------------------------------------------------------------


def test_extract_is_lazy(tmp_path):
    extractor = TmxExtractor(str(tmp_path / "missing.tmx"))
    items = extractor.extract()
    assert extractor._native_reader is None
    assert extractor.extensions == {}
    with pytest.raises(OSError):
        next(items)


def test_full_file(write):
    extractor = TmxExtractor(write(), domain="app")
    items = dict(extractor.extract(**RAW))
    assert list(items) == ["hello", "bold", "auto_0"]
    hello, bold, auto = items.values()
    assert (hello.source, hello.target, hello.status) == ("Hello", None, S.UNKNOWN)
    assert {locale: t.text for locale, t in hello.targets.items()} == {"de-DE": "Hallo", "fr-FR": "Bonjour"}
    assert hello.extensions == {"unit_id": "hello", "domain": "app"}
    assert (bold.source, bold.status) == ("Click here", S.APPROVED)
    assert [c.context for c in bold.comments] == ["A note"]
    assert bold.comments[0].origin.creator_id == "ann"
    assert bold.meta.updated == "20240102T000000Z"
    assert [t.type for t in bold.tags.source_tag_map.values()] == [TieType.CUSTOM_OPEN, TieType.CUSTOM_CLOSE]
    assert bold.tags.target_tag_map == {} and bold.tags.target_parts == []
    german = bold.targets["de-DE"]
    assert german.text == "Klicke hier"
    assert [p.value for p in german.tags.parts if isinstance(p, TextPart)] == ["Klicke ", "hier"]
    # The status prop is kept as written, for a writer to give back.
    assert bold.extensions == {"tmx_props": '[["x-status","approved"]]', "unit_id": "bold", "domain": "app"}
    # An empty <seg/> is an empty translation.
    assert auto.targets["de-DE"].text == ""
    assert auto.extensions["unit_id"] == ""
    assert (extractor.source_locale, extractor.source_language) == ("en-US", "en")
    assert extractor.target_locales == ("de-DE", "fr-FR")
    assert extractor.target_languages == ("de", "fr")
    assert (extractor.target_locale, extractor.target_language) == (None, None)
    assert (extractor.export_origin, extractor.export_timestamp) == ("Tool 1.0", "20240101T000000Z")
    assert extractor.extensions["input_format"] == "tmx"
    assert extractor.extensions["tool_name"] == "Tool"
    assert extractor.extensions["property.note"] == "header note"
    assert extractor.extensions["po_header_flags"] == extractor.extensions["property.x_po_header_flags"] == "fuzzy"
    assert extractor.extensions["po_metadata_json"] == '{"a": 1}'
    assert "po_header_previous" not in extractor.extensions
    assert extractor._native_reader.closed


def test_requested_target(write):
    extractor = TmxExtractor(write(), "en-US", "de-DE")
    items = dict(extractor.extract(**RAW))
    assert {key: (data.source, data.target, data.targets) for key, data in items.items()} == {
        "hello": ("Hello", "Hallo", {}),
        "bold": ("Click here", "Klicke hier", {}),
        # The native reader hands over the empty target text as it is.
        "auto_0": ("No id", "", {}),
    }
    assert [c.type for c in items["bold"].tags.target_tag_map.values()] == [TieType.CUSTOM_OPEN, TieType.CUSTOM_CLOSE]
    assert (extractor.target_locale, extractor.target_locales) == ("de-DE", ("de-DE",))


def test_header_metadata_is_skipped_without_parse_header(write):
    extractor = TmxExtractor(write(), "en-US", "de-DE", parse_header=False)
    list(extractor.extract(**RAW))
    assert (extractor.export_origin, extractor.export_timestamp, extractor.extensions) == ("", "", {})


def test_initialize_then_extract_reuses_the_reader(write):
    extractor = TmxExtractor(write())
    extractor._initialize_from_file()
    reader = extractor._native_reader
    assert extractor.source_locale == "en-US"
    assert extractor.export_origin == "Tool 1.0"
    assert extractor._header_initialized is True
    next(iter(extractor.extract(**RAW)))
    assert extractor._native_reader is reader


def test_second_pass_reads_again_with_a_new_reader(write):
    extractor = TmxExtractor(write())
    first = list(extractor.extract(**RAW))
    reader = extractor._native_reader
    second = list(extractor.extract(**RAW))
    assert extractor._native_reader is not reader
    assert [key for key, _ in second] == [key for key, _ in first]
    assert extractor.native_source == "en-US"


def test_close_before_and_twice(write):
    extractor = TmxExtractor(write())
    extractor.close()
    extractor._initialize_from_file()
    extractor.close()
    assert extractor._native_reader.closed
    extractor.close()


def test_close_during_a_pass(write):
    body = "".join(f'<tu tuid="u{n}"><tuv xml:lang="en-US"><seg>{n}</seg></tuv></tu>' for n in range(300))
    extractor = TmxExtractor(write(tmx(body)))
    items = extractor._extract()
    assert next(items)[0] == "u0"
    extractor.close()
    # The rest of the first batch of 256 is still handed out; the next read fails.
    taken = []
    with pytest.raises(RuntimeError, match="native interchange reader is closed"):
        for key, _ in items:
            taken.append(key)
    assert len(taken) == 255


def test_extract_async_matches_extract(write):
    path = write()
    expected = list(TmxExtractor(path).extract())

    async def collect():
        return [item async for item in TmxExtractor(path).extract_async()]

    assert asyncio.run(collect()) == expected


def test_broken_unit_fragment_error_propagates(write):
    extractor = TmxExtractor(write(tmx('<tu tuid="a" usagecount="1"><tuv xml:lang="en-US"><seg>x</seg></tuv></tu>'
                                      '<tu><tuv><seg>broken')))
    with pytest.raises(Exception):
        list(extractor.extract(**RAW))
    # The final synchronisation ran: the reader's last metadata is held.
    assert extractor.source_locale == "en-US"


# --- metadata synchronisation, with a stand-in reader --------------------------------


class FakeReader:
    def __init__(self, records=(), **fields) -> None:
        self.source_locale = fields.get("source_locale")
        self.source_language = fields.get("source_language")
        self.target_locale = fields.get("target_locale")
        self.target_language = fields.get("target_language")
        self._target_locales = fields.get("target_locales", [])
        self.target_languages = fields.get("target_languages", [])
        self.export_origin = fields.get("export_origin", "origin")
        self.export_timestamp = fields.get("export_timestamp", "stamp")
        self.extensions = fields.get("extensions", {})
        self.header_srclang = fields.get("header_srclang")
        self.header_tgtlang = fields.get("header_tgtlang")
        self.closed = False
        self.syncs = 0
        self.batches = [list(records)]

    @property
    def target_locales(self):
        self.syncs += 1
        return self._target_locales

    def read_batch(self, batch_size):
        if self.closed:
            raise RuntimeError("native interchange reader is closed")
        return self.batches.pop(0) if self.batches else []

    def project_placeholders(self, runtime_placeholders, inline_placeholders, syntaxes=None, workers=1):
        # Records stay 8-tuples: units the reader left to Python.
        pass

    def close(self):
        self.closed = True


def simple(unit_id, source="s", target=None, targets=(), status="unknown", extensions=None):
    return (False, unit_id, source, target, list(targets), status, {} if extensions is None else extensions, None)


def with_reader(reader, *arguments, **keywords) -> TmxExtractor:
    extractor = TmxExtractor("unused.tmx", *arguments, **keywords)
    extractor._native_reader = reader
    return extractor


def test_empty_body_synchronises_twice():
    reader = FakeReader()
    extractor = with_reader(reader)
    assert list(extractor.extract()) == []
    assert reader.syncs == 2
    assert reader.closed


def test_closing_the_iterator_still_synchronises():
    reader = FakeReader([simple("a"), simple("b")])
    extractor = with_reader(reader)
    items = extractor.extract(**RAW)
    assert next(items)[0] == "a"
    items.close()
    assert reader.syncs == 2


def test_sync_copies_the_reader_and_never_clears():
    reader = FakeReader(
        source_locale="en-US", source_language="en", target_locales=["de-DE"], target_languages=["de"],
        extensions={"tool_name": "T", "property.x_po_header_previous": "prev"},
    )
    extractor = with_reader(reader, "en-us", "de-de", parse_header=False)
    extractor._sync_native_metadata(reader)
    assert (extractor.source_locale, extractor.native_source, extractor.native_source_base) == ("en-US", "en-US", "en")
    # No target locale from the reader: the caller's settled target stays.
    assert (extractor.target_locale, extractor.target_language) == ("de-DE", "de")
    assert (extractor.target_locales, extractor.target_languages) == (("de-DE",), ("de",))
    assert (extractor.export_origin, extractor.extensions) == ("", {})
    extractor = with_reader(reader)
    extractor.extensions["tool_name"] = "old"
    extractor.extensions["kept"] = "k"
    extractor._sync_native_metadata(reader)
    assert extractor.extensions == {
        "tool_name": "T", "kept": "k", "property.x_po_header_previous": "prev", "po_header_previous": "prev",
    }
    assert (extractor.export_origin, extractor.export_timestamp) == ("origin", "stamp")


def test_sync_drops_a_single_target_once_several_are_known():
    reader = FakeReader(target_locales=["de-DE", "fr"], target_languages=["de", "fr"])
    extractor = with_reader(reader)
    extractor._register_target_locale("de-DE")
    assert extractor.target_locale == "de-DE"
    extractor._sync_native_metadata(reader)
    assert (extractor.target_locale, extractor.target_language) == (None, None)


@pytest.mark.parametrize(
    "field",
    [{"source_locale": 1}, {"target_language": b"de"}, {"target_locales": ("de",)}, {"export_origin": None},
     {"extensions": []}],
)
def test_sync_checks_reader_types(field):
    reader = FakeReader(**field)
    with pytest.raises(TypeError):
        with_reader(reader)._sync_native_metadata(reader)


# --- unit records ----------------------------------------------------------------------


def test_simple_records():
    extractor = TmxExtractor("unused.tmx", domain="app")
    own = {"unit_id": "kept", "domain": "old"}
    unit_id, data = extractor._native_record(
        simple("u1", "src", "", [("de", "Hallo"), ("fr", ""), ("de", "Servus")], "translated", own)
    )
    assert unit_id == "u1"
    assert (data.source, data.target, data.status) == ("src", "", S.TRANSLATED)
    assert {locale: (t.text, t.status) for locale, t in data.targets.items()} == {
        "de": ("Servus", S.UNKNOWN), "fr": ("", S.UNKNOWN),
    }
    assert data.extensions is own
    assert own == {"unit_id": "kept", "domain": "app"}
    assert data.meta == Meta() and data.plural is None and data.tags is None and data.comments == []
    _, data = TmxExtractor("unused.tmx")._native_record(simple("u2", status="Translated"))
    assert (data.status, data.target, data.extensions) == (S.UNKNOWN, None, {"unit_id": "u2"})


@pytest.mark.parametrize(
    "record",
    [
        ("not", "a", "record"),
        (False, 1, "s", None, [], "new", {}, None),
        (False, "u", "s", None, [("de",)], "new", {}, None),
        (False, "u", "s", None, [("de", 1)], "new", {}, None),
        (False, "u", "s", None, [], "new", {"unit_id": 3}, None),
        (True, "u", "", None, [], "new", {}, "text"),
    ],
)
def test_record_types(record):
    with pytest.raises(TypeError):
        TmxExtractor("unused.tmx")._native_record(record)


@pytest.mark.parametrize(
    "fragment",
    [
        b'<tu xmlns="urn:x" tuid="own"><tuv xml:lang="en"><seg>Hi</seg></tuv></tu>',
        b'<body><!-- c --><tu><tuv xml:lang="en"><seg>Hi</seg></tuv></tu></body>',
    ],
)
def test_complex_records(fragment):
    extractor = TmxExtractor("unused.tmx", "en", parse_header=False)
    unit_id, data = extractor._native_record((True, "record-id", "", None, [], "new", {}, fragment))
    assert (unit_id, data.source) == ("record-id", "Hi")


def test_complex_record_counts_generated_ids():
    extractor = TmxExtractor("unused.tmx")
    extractor._native_record((True, "r", "", None, [], "new", {}, b"<tu/>"))
    assert extractor._generated_id == 1


@pytest.mark.parametrize(
    ("fragment", "error", "message"),
    [
        (None, ValueError, "Native TMX parser returned a complex unit without XML"),
        (b"<body><x><tu/></x></body>", ValueError, "Native TMX parser returned an invalid unit fragment"),
        (b"<tu><tuv>", ValueError, r"^invalid XML: .* at line 1, column \d+ in translation unit 'r' of unused\.tmx$"),
        # An undeclared prefix passes the native reader but not the namespace checks.
        (b"<tu><tuv xml:lang='en'><seg><a:b/></seg></tuv></tu>", ValueError, r"^invalid XML: .* in translation unit 'r' of unused\.tmx$"),
    ],
)
def test_bad_complex_records(fragment, error, message):
    with pytest.raises(error, match=message):
        TmxExtractor("unused.tmx")._native_record((True, "r", "", None, [], "new", {}, fragment))


def test_entities_are_not_expanded():
    fragment = b'<!DOCTYPE tu [<!ENTITY e SYSTEM "file:///etc/hostname">]><tu><tuv xml:lang="en"><seg>a&e;b</seg></tuv></tu>'
    extractor = TmxExtractor("unused.tmx", "en", parse_header=False)
    _, data = extractor._native_record((True, "r", "", None, [], "new", {}, fragment))
    assert data.source == "ab"


# --- locales and ids ------------------------------------------------------------------------


def test_locale_questions():
    extractor = TmxExtractor("unused.tmx")
    assert extractor._is_source_locale("") is False
    assert extractor._is_requested_target_locale("") is False
    extractor.native_source_base = "en"
    extractor.native_target_base = "de"
    assert extractor._is_source_locale("en-GB") is True
    assert extractor._is_requested_target_locale("de-AT") is True
    extractor.source_locale = "en-US"
    extractor.target_locale = "de-DE"
    assert extractor._is_source_locale("en-GB") is False
    assert extractor._is_source_locale("en-US") is True
    assert extractor._is_requested_target_locale("de-AT") is False


def test_register_target_locales():
    extractor = TmxExtractor("unused.tmx")
    extractor._register_target_locale("de-DE")
    assert (extractor.target_locale, extractor.target_language) == ("de-DE", "de")
    extractor._register_target_locale("de-AT")
    extractor._register_target_locale("de-DE")
    assert (extractor.target_locales, extractor.target_languages) == (("de-DE", "de-AT"), ("de", "de"))
    assert (extractor.target_locale, extractor.target_language) == (None, None)


def test_generated_ids():
    extractor = TmxExtractor("unused.tmx")
    assert [extractor._next_generated_unit_id(), extractor._next_generated_unit_id()] == ["auto_0", "auto_1"]


# --- unit elements --------------------------------------------------------------------------------


@pytest.mark.parametrize(("attributes", "unit_id"), [("", "auto_0"), ('tuid=""', "auto_0"), ('tuid="t1"', "t1")])
def test_unit_ids(attributes, unit_id):
    key, data = unit(f"<tu {attributes}>{tuv('en')}</tu>")
    assert key == unit_id
    assert data.extensions["unit_id"] == ("t1" if unit_id == "t1" else "")


@pytest.mark.parametrize("markup", ["<tu/>", "<tu><tuv xml:lang='en'/><tuv xml:lang='de'><note/></tuv></tu>"])
def test_unit_without_segments(markup):
    _, data = unit(markup)
    assert (data.source, data.target, data.tags, data.targets) == ("", None, None, {})


def test_variant_choices():
    _, data = unit(
        "<tu>" + tuv("en", "<seg>first</seg>") + "<!-- between -->"
        + tuv("en", "<?pi x?><seg>second</seg><seg>third</seg>")
        + '<tuv xml:lang="" lang="de"><seg>Deutsch</seg></tuv>'
        + "<tuv><seg>no language</seg></tuv></tu>"
    )
    # The first variant of the source language is the source; a later one is
    # a translation into that language (an en to en file).
    assert data.source == "first"
    assert {locale: t.text for locale, t in data.targets.items()} == {"en": "second", "de": "Deutsch"}


def test_requested_target_ignores_other_locales():
    extractor = TmxExtractor("unused.tmx", "en", "de", parse_header=False)
    _, data = unit("<tu>" + tuv("en", "<seg>s</seg>") + tuv("fr", "<seg>f</seg>") + tuv("de", "<seg></seg>") + "</tu>",
                   extractor)
    assert (data.source, data.target, data.targets) == ("s", "", {})
    assert extractor.target_locales == ("de",)


def test_source_wins_over_requested_target():
    extractor = TmxExtractor("unused.tmx", "en", "en", parse_header=False)
    _, data = unit("<tu>" + tuv("en", "<seg>s</seg>") + "</tu>", extractor)
    assert (data.source, data.target) == ("s", None)


def test_multi_target_registration_and_order(caplog):
    extractor = TmxExtractor("unused.tmx", "en", parse_header=False)
    _, data = unit(
        '<tu tuid="t">' + tuv("de_de", "<seg>one</seg>") + tuv("fr", "<seg>f</seg>") + tuv("DE-DE", "<seg>two</seg>")
        + "</tu>",
        extractor,
    )
    # A second variant of a language is an alternative translation: the
    # first stays the unit's, and the later one is named in a warning.
    assert [(locale, t.text) for locale, t in data.targets.items()] == [("de-DE", "one"), ("fr", "f")]
    assert extractor.target_locales == ("de-DE", "fr")
    assert [r.getMessage() for r in caplog.records] == [
        "unused.tmx: translation unit 't' has a second variant in 'de-DE'; the first is read and the later one is "
        "kept as written"
    ]


def test_status_reaches_no_target():
    _, data = unit('<tu><prop type="status">approved</prop>' + tuv("en") + tuv("de") + "</tu>")
    assert data.status is S.APPROVED
    assert data.targets["de"].status is S.UNKNOWN


def test_full_mode_bare_and_note_only_units():
    _, bare = unit('<tu tuid="x">' + tuv("en") + "</tu>")
    assert (bare.status, bare.meta, bare.comments, bare.previous_context) == (S.UNKNOWN, Meta(), [], None)
    _, noted = unit("<tu><note>n</note>" + tuv("en") + "</tu>")
    assert [c.context for c in noted.comments] == ["n"]


def test_full_mode_unit():
    _, data = unit(
        '<tu tuid="u" usagecount="3" changedate="d">'
        '<prop type="x-previous-id">p</prop><prop type="x-next-source">ns</prop>'
        '<prop type="x-Custom">c</prop><prop type="x-domain">props</prop>'
        "<note>hello</note>" + tuv("en") + "</tu>",
        TmxExtractor("unused.tmx", "en", domain="app", parse_header=False),
    )
    assert data.meta.usage_count == 3
    assert data.previous_context == AdjacentContext(unit_id="p")
    assert data.next_context == AdjacentContext(source="ns")
    assert [c.context for c in data.comments] == ["hello"]
    assert data.extensions == {
        "property.x_custom": "c",
        "domain": "app",
        # The props as read, for a writer to give back.
        "tmx_props": '[["x-Custom","c"],["x-domain","props"]]',
        "unit_id": "u",
    }


def test_text_mode_ignores_metadata_but_not_gettext():
    extractor = TmxExtractor("unused.tmx", "en", parse_header=False, mode=M.TEXT)
    _, data = unit(
        '<tu tuid="t" usagecount="3"><prop type="status">approved</prop><note>n</note>'
        '<prop type="x-po-flags">c-format, fuzzy</prop><prop type="x-po-msgid">id</prop>' + tuv("en") + "</tu>",
        extractor,
    )
    assert (data.status, data.meta, data.comments) == (S.DRAFT, Meta(), [])
    assert data.extensions == {"unit_id": "t", "flags": "c-format, fuzzy", "po_msgid": "id"}


@pytest.mark.parametrize(
    ("props", "status"),
    [
        ('<prop type="X-STATUS">  Approved </prop>', S.APPROVED),
        ('<prop type="x-review-status">review</prop><prop type="status">nonsense</prop>', S.REVIEWED),
        ('<prop type="x-other">approved</prop>', S.UNKNOWN),
        ("", S.UNKNOWN),
    ],
)
def test_text_with_status_mode(props, status):
    extractor = TmxExtractor("unused.tmx", "en", parse_header=False, mode=M.TEXT_WITH_STATUS)
    _, data = unit(f'<tu changedate="d">{props}<note>n</note>' + tuv("en") + "</tu>", extractor)
    assert data.status is status
    assert (data.meta, data.comments) == (Meta(), [])


def test_has_metadata_attrs():
    assert TmxExtractor._has_metadata_attrs(element('<tu changeid=""/>')) is True
    assert TmxExtractor._has_metadata_attrs(element('<tu tuid="a" srclang="en"/>')) is True
    assert TmxExtractor._has_metadata_attrs(element('<tu tuid="a" x-tool="t"/>')) is False


# --- gettext data ------------------------------------------------------------------------------------


def po_unit(extractor: TmxExtractor, tuid: str, *props: tuple[str, str], body: str = ""):
    markup = "".join(f'<prop type="{t}">{v}</prop>' for t, v in props)
    return extractor.extract_element(element(f'<tu tuid="{tuid}">{markup}{body}{tuv("en")}</tu>'))[1]


def gettext_keys(data):
    keys = ("po_msgid", "po_msgid_plural", "gettext_index", "po_entry_index")
    return {key: data.extensions[key] for key in keys if key in data.extensions}


def plain_extractor(mode: TmxParseMode = M.TEXT) -> TmxExtractor:
    return TmxExtractor("unused.tmx", "en", parse_header=False, mode=mode)


def test_unit_without_gettext_data():
    data = po_unit(plain_extractor(), "a", ("x-other", "v"))
    assert (data.plural, data.comments, data.extensions) == (None, [], {"unit_id": "a"})


def test_plural_group():
    extractor = plain_extractor()
    first = po_unit(extractor, "file[0]", ("x-po-msgid", "file"), ("x-po-plural-index", "0"),
                    ("x-po-msgid-plural", "files"))
    second = po_unit(extractor, "file[1]", ("x-po-plural-index", "1"))
    other = po_unit(extractor, "other")
    assert first.plural == Plural(variant="files", extensions={"gettext_index": "0"})
    assert gettext_keys(second) == {"po_msgid": "file", "gettext_index": "1", "po_entry_index": "file"}
    assert second.plural == Plural(variant="", extensions={"gettext_index": "1"})
    assert other.plural is None
    assert "po_msgid" not in other.extensions


def test_plural_msgid_alone_starts_a_group():
    data = po_unit(plain_extractor(), "a[b][3]", ("x-po-msgid-plural", "many"))
    assert gettext_keys(data) == {"po_msgid": "", "po_msgid_plural": "many", "gettext_index": "0",
                                  "po_entry_index": "a[b]"}


@pytest.mark.parametrize(("tuid", "entry", "root"), [("plain", None, "plain"), ("a[b][1]", None, "a[b]"),
                                                      ("x[1]", "7", "7"), ("x[1]", "", "x")])
def test_root_keys(tuid, entry, root):
    props = [("x-po-plural-index", "1")]
    if entry is not None:
        props.append(("x-po-entry-index", entry))
    extractor = plain_extractor()
    data = po_unit(extractor, tuid, *props)
    assert list(extractor._gettext_plural_roots) == [root]
    # A present entry index stays as written, also when empty.
    assert data.extensions["po_entry_index"] == (root if entry is None else entry)


def test_later_form_without_a_known_root_starts_one():
    extractor = plain_extractor()
    one = po_unit(extractor, "k[1]", ("x-po-plural-index", "1"), ("x-po-msgid", "key"))
    two = po_unit(extractor, "k[2]", ("x-po-plural-index", "2"), ("x-po-msgid-plural", "keys"))
    assert one.plural.variant == "keys"
    assert one.extensions["po_msgid_plural"] == "keys"
    assert two.extensions["po_msgid"] == "key"


def test_second_first_form_replaces_the_group():
    extractor = plain_extractor()
    po_unit(extractor, "g[0]", ("x-po-plural-index", "0"), ("x-po-msgid", "old"))
    po_unit(extractor, "g[0]", ("x-po-plural-index", "0"), ("x-po-msgid", "new"))
    later = po_unit(extractor, "g[1]", ("x-po-plural-index", "1"))
    assert later.extensions["po_msgid"] == "new"


def test_present_empty_msgid_is_kept():
    extractor = plain_extractor()
    po_unit(extractor, "g[0]", ("x-po-plural-index", "0"), ("x-po-msgid", "root"))
    later = po_unit(extractor, "g[1]", ("x-po-plural-index", "1"), ("x-po-msgid", ""))
    assert later.extensions["po_msgid"] == ""


def test_later_plural_msgid_completes_the_first_form():
    extractor = plain_extractor()
    first = po_unit(extractor, "g[0]", ("x-po-plural-index", "0"), ("x-po-msgid", "apple"))
    assert "po_msgid_plural" not in first.extensions
    later = po_unit(extractor, "g[1]", ("x-po-plural-index", "1"), ("x-po-msgid-plural", "apples"))
    assert first.plural.variant == "apples"
    assert first.extensions["po_msgid_plural"] == "apples"
    assert later.plural == Plural(variant="apples", extensions={"gettext_index": "1"})
    root_msgid, root_plural, root_extensions = extractor._gettext_plural_roots["g"]
    assert (root_msgid, root_plural, root_extensions) == ("apple", first.plural, first.extensions)
    assert root_extensions is first.extensions


def test_previous_strings_and_keys():
    data = po_unit(
        plain_extractor(), "p",
        ("x-po-previous", "msgid old"), ("x-po-previous", "msgctxt ctx"), ("X-PO-References", "a.c:1"),
        ("x-po-msgctxt", ""),
    )
    assert data.extensions == {"unit_id": "p", "po_previous": "msgid old\nmsgctxt ctx", "references": "a.c:1",
                               "po_msgctxt": ""}


@pytest.mark.parametrize(
    ("flags", "fuzzy"),
    [("fuzzy", True), ("c-format,fuzzy", True), (" fuzzy , c-format", True), ("Fuzzy", False),
     ("fuzzy-ish", False), ("", False)],
)
def test_fuzzy_flag(flags, fuzzy):
    assert TmxExtractor._has_fuzzy_flag({"flags": flags}) is fuzzy
    data = po_unit(plain_extractor(M.FULL), "f", ("x-status", "approved"), ("x-po-flags", flags))
    assert data.status is (S.DRAFT if fuzzy else S.APPROVED)


def test_gettext_comments():
    extractor = plain_extractor(M.FULL)
    data = po_unit(
        extractor, "c",
        ("x-po-translator-comment", "Same"), ("x-po-extracted-comment", " dev note "), ("x-po-msgctxt", "menu"),
        body="<note>other</note><note> Same </note>",
    )
    assert [(c.context, c.context_key, c.extensions) for c in data.comments] == [
        ("other", None, {}),
        ("Same", None, {"po_comment_kind": "translator"}),
        (" dev note ", "menu", {"po_comment_kind": "extracted"}),
    ]
    plural, comments = extractor._gettext_fields(
        element('<tu><prop type="x-po-extracted-comment">e</prop></tu>'), "u", {}
    )
    assert (plural, comments[0].context_key) == (None, None)
    extensions: dict[str, str] = {}
    plural, comments = extractor._gettext_fields(
        element('<tu><prop type="x-po-msgctxt">ctx</prop><prop type="x-po-plural-index">0</prop>'
                '<prop type="x-po-extracted-comment">e</prop><prop type="x-po-translator-comment">t</prop></tu>'),
        "u[0]",
        extensions,
    )
    assert [c.context_key for c in comments] == ["ctx", None]
    assert plural == Plural(variant="", extensions={"gettext_index": "0"})


def test_merge_po_comments():
    comments = [Comment(context="a"), Comment(context="b"), Comment(context="a")]
    held = comments
    TmxExtractor._merge_po_comments(comments, [])
    assert [c.context for c in comments] == ["a", "b", "a"]
    TmxExtractor._merge_po_comments(comments, [Comment(context="a", extensions={"po_comment_kind": "translator"})])
    assert comments is held
    assert [c.context for c in comments] == ["b", "a"]
    with pytest.raises(TypeError):
        TmxExtractor._merge_po_comments(["x"], [Comment(context="a")])


def test_bad_plural_root_and_value_types():
    extractor = plain_extractor()
    extractor._gettext_plural_roots["g"] = ("only", "two")
    with pytest.raises(TypeError):
        po_unit(extractor, "g[1]", ("x-po-plural-index", "1"))
    with pytest.raises(TypeError):
        TmxExtractor._has_fuzzy_flag({"flags": 1})


def test_normalize_po_header_extensions():
    extractor = TmxExtractor("unused.tmx")
    extractor.extensions = {"property.x_po_header_flags": "", "property.x_po_metadata_json": "{}", "po_header_flags": "x"}
    extractor._normalize_po_header_extensions()
    assert extractor.extensions == {
        "property.x_po_header_flags": "", "property.x_po_metadata_json": "{}", "po_header_flags": "",
        "po_metadata_json": "{}",
    }


def test_projection_uses_tmx_syntax(write):
    path = write(tmx('<tu tuid="p"><tuv xml:lang="en-US"><seg>Hi <ph x="1">{0}</ph></seg></tuv></tu>'))
    _, plain = next(iter(TmxExtractor(path).extract(**RAW)))
    _, rendered = next(iter(TmxExtractor(path).extract(include_tags=True, tag_syntax=TagSyntax.TMX_14, **RAW)))
    assert (plain.source, rendered.source) == ("Hi ", "Hi {0}")


def test_po_made_file(write):
    body = (
        '<tu tuid="file[0]"><prop type="x-po-msgid">file</prop><prop type="x-po-msgid-plural">files</prop>'
        '<prop type="x-po-plural-index">0</prop><prop type="x-po-flags">fuzzy</prop>'
        '<prop type="x-po-translator-comment">check</prop>'
        '<tuv xml:lang="en"><seg>file</seg></tuv><tuv xml:lang="de"><seg>Datei</seg></tuv></tu>'
        '<tu tuid="file[1]"><prop type="x-po-plural-index">1</prop>'
        '<tuv xml:lang="en"><seg>files</seg></tuv><tuv xml:lang="de"><seg>Dateien</seg></tuv></tu>'
    )
    header = '<header srclang="en" creationtool="po2tmx"><prop type="x-po-metadata-json">{}</prop></header>'
    extractor = TmxExtractor(write(tmx(body, header)))
    items = dict(extractor.extract(**RAW))
    first, second = items["file[0]"], items["file[1]"]
    assert (first.source, first.targets["de"].text, first.status) == ("file", "Datei", S.DRAFT)
    assert first.plural == Plural(variant="files", extensions={"gettext_index": "0"})
    assert [(c.context, c.extensions) for c in first.comments] == [("check", {"po_comment_kind": "translator"})]
    assert (second.targets["de"].text, second.status) == ("Dateien", S.UNKNOWN)
    assert gettext_keys(second) == {"po_msgid": "file", "gettext_index": "1", "po_entry_index": "file"}
    assert extractor.extensions["po_metadata_json"] == "{}"


def test_async_errors_surface_from_iteration(tmp_path):
    async def collect():
        return [item async for item in TmxExtractor(str(tmp_path / "missing.tmx")).extract_async()]

    with pytest.raises(OSError):
        asyncio.run(collect())


@pytest.mark.parametrize("encoding", ["iso-8859-1", "utf-16"])
def test_complex_units_of_other_encodings(tmp_path, encoding):
    text = tmx(
        '<tu tuid="c"><note>Grüße</note><tuv xml:lang="en-US"><seg>café <ph x="1">é</ph></seg></tuv>'
        '<tuv xml:lang="de-DE"><seg>Käse</seg></tuv></tu>'
    ).replace('encoding="UTF-8"', f'encoding="{encoding}"')
    path = tmp_path / "doc.tmx"
    path.write_bytes(text.encode(encoding))
    (_, data), = TmxExtractor(str(path)).extract(**RAW)
    assert (data.source, data.targets["de-DE"].text) == ("café ", "Käse")
    assert data.comments[0].context == "Grüße"
    assert data.tags.source_tag_map["c0"].original_text == "é"
