"""XLIFF shapes other tools write: foreign attributes on the root, inline
pairs of every kind, legacy encodings, locale spellings and missing states."""

import re

import pytest

from varno.data.structure import TranslationStatus
from varno.xliff.reader import XliffExtractor

S = TranslationStatus
NS12 = "urn:oasis:names:tc:xliff:document:1.2"
NS20 = "urn:oasis:names:tc:xliff:document:2.0"
ITS = "http://www.w3.org/2005/11/its"


def read(path, **options):
    extractor = XliffExtractor(str(path))
    return extractor, list(extractor.extract(**options))


def test_prefixed_version_on_the_root_is_not_the_xliff_version(tmp_path):
    path = tmp_path / "its.xlf"
    path.write_text(
        f'<xliff xmlns="{NS12}" xmlns:its="{ITS}" its:version="2.0" version="1.2">'
        '<file source-language="en" target-language="de" original="a" its:id="f">'
        '<body><trans-unit id="u1" its:id="other"><source>Hello</source><target>Hallo</target></trans-unit>'
        "</body></file></xliff>",
        encoding="utf-8",
    )
    extractor, items = read(path)
    assert extractor.version == "1.2"
    assert [(key, data.source, data.targets["de"].text) for key, data in items] == [("u1", "Hello", "Hallo")]


@pytest.mark.parametrize(
    "body",
    [
        # XLIFF 2: sc/ec paired by startRef, and isolated codes across segments.
        f'<xliff xmlns="{NS20}" version="2.0" srcLang="en" trgLang="de"><file id="f">'
        '<unit id="1"><segment><source>A <sc id="1"/>bold<ec startRef="1"/> word</source>'
        '<target>Ein <sc id="1"/>fettes<ec startRef="1"/> Wort</target></segment></unit>'
        '<unit id="2"><segment id="a"><source>x <sc id="7" isolated="yes"/>y</source></segment>'
        '<segment id="b"><source>z<ec id="7" isolated="yes"/> w</source></segment></unit>'
        '<unit id="3"><segment id="a"><source>p <sc id="9"/>q</source></segment>'
        '<segment id="b"><source>r<ec startRef="9"/> s</source></segment></unit>'
        "</file></xliff>",
        # XLIFF 1.2: bpt/ept paired by id without rid, and an unmatched ept.
        f'<xliff xmlns="{NS12}" version="1.2"><file source-language="en" target-language="de" original="a"><body>'
        '<trans-unit id="u1"><source>A <bpt id="1">&lt;b&gt;</bpt>bold<ept id="1">&lt;/b&gt;</ept> <x id="1"/></source>'
        '<target>Ein <bpt id="1">&lt;b&gt;</bpt>fett<ept id="1">&lt;/b&gt;</ept></target></trans-unit>'
        '<trans-unit id="u2"><source>end<ept id="4">&lt;/b&gt;</ept></source></trans-unit>'
        "</body></file></xliff>",
    ],
    ids=["xliff2", "xliff12"],
)
def test_valid_inline_pairs_read_with_tags(tmp_path, body):
    path = tmp_path / "pairs.xlf"
    path.write_text(body, encoding="utf-8")
    _, plain = read(path)
    _, tagged = read(path, include_tags=True)
    assert len(tagged) == len(plain) > 1
    for (_, with_tags), (_, without) in zip(tagged, plain):
        assert with_tags.tags is not None
        assert without.tags is not None
    pair_ids = [code.pair_id for code in plain[0][1].tags.source_tag_map.values()]
    assert pair_ids[:2] == ["p0", "p0"]


@pytest.mark.parametrize(
    "encoding, source, target",
    [("windows-1252", "café €", "“ja”"), ("windows-1251", "да", "нет"), ("KOI8-R", "мир", "да")],
)
def test_single_byte_encodings_decode(tmp_path, encoding, source, target):
    path = tmp_path / "legacy.xlf"
    text = (
        f'<?xml version="1.0" encoding="{encoding}"?>\n<xliff xmlns="{NS12}" version="1.2">'
        '<file source-language="en" target-language="de" original="a"><body>'
        f'<trans-unit id="u1"><source>{source}</source><target>{target}</target></trans-unit>'
        f'<trans-unit id="u2"><source>{source} <x id="1"/></source><note>{target}</note></trans-unit>'
        "</body></file></xliff>"
    )
    path.write_bytes(text.encode(encoding))
    _, items = read(path, runtime_placeholders=False, inline_placeholders=False)
    (_, simple), (_, complex_unit) = items
    assert (simple.source, simple.targets["de"].text) == (source, target)
    assert complex_unit.source.startswith(source + " ")
    assert [comment.context for comment in complex_unit.comments] == [target]


# Texts each multi-byte legacy encoding can hold; the second unit has inline
# codes, so its XML is cut out of the document and parsed on its own.
MULTI_BYTE = [("Shift_JIS", "ファイルを開けません"), ("GB18030", "无法打开文件 €"), ("EUC-KR", "파일을 열 수 없습니다")]


def legacy_documents(text: str) -> dict[str, str]:
    return {
        "xliff": f'<xliff xmlns="{NS12}" version="1.2"><file source-language="en" target-language="ja" original="a">'
        f'<body><trans-unit id="u1"><source>{text}</source><target>{text}</target><note>{text}</note></trans-unit>'
        f'<trans-unit id="u2"><source>{text} <g id="1">{text}</g><x id="2"/></source>'
        f'<target><g id="1">{text}</g></target></trans-unit></body></file></xliff>',
        "tmx": '<tmx version="1.4"><header srclang="en" creationtool="t" creationtoolversion="1" datatype="plaintext"'
        ' segtype="sentence" adminlang="en" o-tmf="x"/><body>'
        f'<tu tuid="u1"><note>{text}</note><tuv xml:lang="en"><seg>{text}</seg></tuv>'
        f'<tuv xml:lang="ja"><seg>{text}</seg></tuv></tu>'
        f'<tu tuid="u2"><tuv xml:lang="en"><seg><bpt i="1">&lt;b&gt;</bpt>{text}<ept i="1">&lt;/b&gt;</ept></seg></tuv>'
        f'<tuv xml:lang="ja"><seg>{text}</seg></tuv></tu></body></tmx>',
    }


@pytest.mark.parametrize("encoding, text", MULTI_BYTE)
@pytest.mark.parametrize("fmt", ["xliff", "tmx"])
def test_multi_byte_encodings_read_as_their_utf8_twin(tmp_path, fmt, encoding, text):
    import varno._interchange_native as native
    from varno.tmx.reader.extraction import TmxExtractor

    body = legacy_documents(text)[fmt]
    legacy, twin = tmp_path / f"legacy.{fmt}", tmp_path / f"utf8.{fmt}"
    legacy.write_bytes(f'<?xml version="1.0" encoding="{encoding}"?>\n{body}'.encode(encoding))
    twin.write_bytes(f'<?xml version="1.0" encoding="UTF-8"?>\n{body}'.encode())
    # Left to the element road, a unit with codes carries its XML in UTF-8.
    records = native.Reader(str(legacy), fmt, rich_units=False).read_batch()
    assert [record[:3] for record in records][0] == (False, "u1", text)
    assert records[1][0] is True
    assert records == native.Reader(str(twin), fmt, rich_units=False).read_batch()
    coded = native.Reader(str(legacy), fmt).read_batch()[1]
    assert coded[0] is False and coded[8][0].build() == native.Reader(str(twin), fmt).read_batch()[1][8][0].build()
    extractor = XliffExtractor if fmt == "xliff" else TmxExtractor
    options = {"runtime_placeholders": False, "inline_placeholders": False}
    units = list(extractor(str(legacy)).extract(**options))
    assert units == list(extractor(str(twin)).extract(**options))
    assert [comment.context for comment in units[0][1].comments] == [text]
    assert units[1][1].source.endswith(text)
    materialized = native.materialize_interchange(str(legacy), fmt)
    if materialized is not None:
        assert materialized.data == native.materialize_interchange(str(twin), fmt).data
    po, twin_po = tmp_path / "legacy.po", tmp_path / "utf8.po"
    assert native.convert_interchange(str(legacy), str(po), fmt, "po") == 2
    native.convert_interchange(str(twin), str(twin_po), fmt, "po")
    assert po.read_text(encoding="utf-8") == twin_po.read_text(encoding="utf-8")
    assert f'msgid "{text}"' in po.read_text(encoding="utf-8")


def test_unknown_encoding_is_refused_clearly(tmp_path):
    path = tmp_path / "unknown.xlf"
    path.write_bytes(f'<?xml version="1.0" encoding="x-no-such-encoding"?>\n<xliff xmlns="{NS12}" version="1.2"/>'.encode())
    with pytest.raises(ValueError, match="unknown encoding at line 1"):
        read(path)


def test_targets_are_keyed_by_the_normalised_locale(tmp_path):
    path = tmp_path / "fr.xlf"
    path.write_text(
        f'<xliff xmlns="{NS12}" version="1.2"><file source-language="en-us" target-language="fr-fr" original="a">'
        '<body><trans-unit id="plain"><source>a</source><target>b</target></trans-unit>'
        '<trans-unit id="rich"><source>a<x id="1"/></source><target>b<x id="1"/></target></trans-unit>'
        "</body></file></xliff>",
        encoding="utf-8",
    )
    extractor, items = read(path)
    assert extractor.target_locale == "fr-FR"
    for _, data in items:
        assert list(data.targets) == ["fr-FR"]


@pytest.mark.parametrize(
    "document, expected",
    [
        # XLIFF 2: a segment without state is in the default state, initial.
        (f'<xliff xmlns="{NS20}" version="2.0" srcLang="en" trgLang="de"><file id="f"><unit id="u">'
         '<segment id="plain"><source>a</source><target>b</target></segment>'
         '<segment id="rich"><source>a<ph id="1"/></source><target>b</target></segment>'
         "</unit></file></xliff>", S.NEW),
        # XLIFF 1.2: a unit without a target is new.
        (f'<xliff xmlns="{NS12}" version="1.2"><file source-language="en" target-language="de" original="a"><body>'
         '<trans-unit id="plain"><source>a</source></trans-unit>'
         '<trans-unit id="rich"><source>a<x id="1"/></source></trans-unit>'
         "</body></file></xliff>", S.NEW),
    ],
    ids=["xliff2", "xliff12"],
)
def test_missing_state_has_one_meaning_on_both_roads(tmp_path, document, expected):
    path = tmp_path / "state.xlf"
    path.write_text(document, encoding="utf-8")
    _, items = read(path)
    assert [data.status for _, data in items] == [expected, expected]


def test_text_node_over_ten_megabytes_before_the_first_unit(tmp_path):
    skeleton = "QUJD" * 2_700_000  # one base64 text node of 10.8 MB
    path = tmp_path / "skeleton.xlf"
    path.write_text(
        f'<xliff xmlns="{NS12}" version="1.2"><file source-language="en" target-language="de" original="a">'
        f'<header><skl><internal-file form="base64">{skeleton}</internal-file></skl></header>'
        '<body><trans-unit id="u"><source>a<x id="1"/></source></trans-unit></body></file></xliff>',
        encoding="utf-8",
    )
    _, items = read(path)
    assert [key for key, _ in items] == ["u"]


@pytest.mark.parametrize(
    "units, message",
    [
        # The native reader finds the fault.
        ('<trans-unit id="u"><source>a</sourc></trans-unit>', r"^invalid XML.* at line 1, column \d+ in {path}$"),
        # Only the namespace-aware parse of a complex unit finds this one.
        ('<trans-unit id="u"><source>a<q:x/></source></trans-unit>', r"^invalid XML: .*q.* in translation unit 'u' of {path}$"),
    ],
)
def test_malformed_xml_is_a_value_error_with_its_place(tmp_path, units, message):
    path = tmp_path / "bad.xlf"
    path.write_text(
        f'<xliff xmlns="{NS12}" version="1.2"><file source-language="en" original="a"><body>{units}</body></file></xliff>',
        encoding="utf-8",
    )
    with pytest.raises(ValueError, match=message.replace("{path}", re.escape(str(path)))):
        read(path)


@pytest.mark.parametrize(
    "forms",
    [
        # Plain forms of a gettext plural group, grouped by their ids.
        '<group id="f" restype="x-gettext-plurals">'
        '<trans-unit id="f[0]"><source>%d file</source><target>%d Datei</target></trans-unit>'
        '<trans-unit id="f[1]"><source>%d files</source><target>%d Dateien</target></trans-unit></group>',
        # Complex ones in a gettext plural group.
        '<group id="f" restype="x-gettext-plurals">'
        '<trans-unit id="f[0]"><source>%d file</source><note>n</note></trans-unit>'
        '<trans-unit id="f[1]"><source>%d files</source><note>n</note></trans-unit></group>',
    ],
    ids=["simple", "grouped"],
)
@pytest.mark.parametrize("options", [{}, {"include_tags": True}])
def test_default_extract_projects_plural_groups_complete(tmp_path, forms, options):
    path = tmp_path / "plural.xlf"
    path.write_text(
        f'<xliff xmlns="{NS12}" version="1.2"><file source-language="en" target-language="de" original="a">'
        f"<body>{forms}<trans-unit id=\"after\"><source>x</source></trans-unit></body></file></xliff>",
        encoding="utf-8",
    )
    _, items = read(path, **options)
    first = dict(items)["f[0]"]
    assert first.plural is not None and first.plural.variant == "%d files"
    assert first.extensions["po_msgid_plural"] == "%d files"
    assert [key for key, _ in items] == ["f[0]", "f[1]", "after"]
