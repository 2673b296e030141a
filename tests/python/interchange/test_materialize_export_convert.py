from pathlib import Path

import pytest

import varno._interchange_native as native
from varno.data.structure import BaseStructure, Data, TranslationStatus

from .conftest import tmx14, tmx_unit, xliff12


def test_materialize_tmx_keeps_every_variant(write_file):
    unit = (
        '<tu tuid="a"><tuv xml:lang="en"><seg>Hi</seg></tuv><tuv xml:lang="de"><seg>Hallo</seg></tuv>'
        '<tuv xml:lang="fr"><seg></seg></tuv></tu>'
    )
    doc = native.materialize_interchange(write_file("a.tmx", tmx14(unit)), "tmx", domain="d")
    assert isinstance(doc, BaseStructure)
    assert doc.format_version == "0.1" and doc.source_locale == "en"
    data = doc.data["a"]
    assert data.source == "Hi" and data.extensions["domain"] == "d"
    assert set(data.targets) == {"de", "fr"}


def test_materialize_keeps_each_units_own_extensions_and_locales(write_file):
    # Texts in the same place repeat from unit to unit and then change: a
    # second file, a renamed duplicate id, a unit with other target locales.
    xlf = xliff12('<trans-unit id="a"><source>x</source></trans-unit><trans-unit id="b"><source>y</source></trans-unit>')
    xlf = xlf.replace("</body></file>", "</body></file><file original='g.txt' source-language='en' target-language='de'>"
                      "<body><trans-unit id='a'><source>z</source></trans-unit></body></file>")
    doc = native.materialize_interchange(write_file("a.xlf", xlf), "xliff")
    assert {key: data.extensions for key, data in doc.data.items()} == {
        "a": {"resource": "f.txt", "resource_index": "0", "unit_id": "a", "data_type": "plaintext"},
        "b": {"resource": "f.txt", "resource_index": "0", "unit_id": "b", "data_type": "plaintext"},
        "1:a": {"resource": "g.txt", "resource_index": "1", "unit_id": "a"},
    }
    units = (
        '<tu tuid="a"><tuv xml:lang="en"><seg>1</seg></tuv><tuv xml:lang="de"><seg>A</seg></tuv></tu>'
        '<tu tuid="a"><tuv xml:lang="en"><seg>2</seg></tuv><tuv xml:lang="fr"><seg>B</seg></tuv></tu>'
        '<tu><tuv xml:lang="en"><seg>3</seg></tuv><tuv xml:lang="de"><seg>C</seg></tuv>'
        '<tuv xml:lang="fr"><seg>D</seg></tuv></tu>'
    )
    doc = native.materialize_interchange(write_file("a.tmx", tmx14(units)), "tmx")
    assert {key: (data.extensions, {locale: t.text for locale, t in data.targets.items()})
            for key, data in doc.data.items()} == {
        "a": ({"unit_id": "a"}, {"de": "A"}),
        "a#2": ({"unit_id": "a"}, {"fr": "B"}),
        "auto_0": ({"unit_id": ""}, {"de": "C", "fr": "D"}),
    }


def test_materialize_declines_two_target_languages(write_file):
    content = xliff12('<trans-unit id="a"><source>x</source></trans-unit>').replace(
        "</body></file>", "</body></file><file original='g' source-language='en' target-language='fr'><body/></file>")
    assert native.materialize_interchange(write_file("a.xlf", content), "xliff") is None


def test_materialize_raises_read_errors(write_file):
    with pytest.raises(ValueError, match="^invalid XML: "):
        native.materialize_interchange(write_file("a.tmx", tmx14(tmx_unit("a", "b")) + "<x/>"), "tmx")


def _many_xliff_units(count: int) -> str:
    return "".join(f'<trans-unit id="u{i}"><source>s{i}</source></trans-unit>' for i in range(count))


# Batches are read ahead of their conversion: what ends the call several
# batches into the file must still end it, with nothing of the rest read.
def test_materialize_declines_late_in_the_file(write_file):
    content = xliff12(_many_xliff_units(900)).replace(
        "</body></file>", "</body></file><file original='g' source-language='en' target-language='fr'>"
                          "<body><trans-unit id='z'><source>z</source></trans-unit></body></file>")
    assert native.materialize_interchange(write_file("a.xlf", content), "xliff") is None


def test_a_complex_unit_between_batches_keeps_its_place(write_file):
    content = xliff12(_many_xliff_units(700) + '<trans-unit id="c" coord="1;2;3;4"><source>y</source></trans-unit>'
                      + _many_xliff_units(300).replace('id="u', 'id="v'))
    doc = native.materialize_interchange(write_file("a.xlf", content), "xliff")
    keys = list(doc.data)
    assert len(keys) == 1001 and keys[700] == "c" and keys[701] == "v0"
    assert doc.data["c"].source == "y" and doc.data["c"].extensions["unit_id"] == "c"


def test_materialize_reads_many_batches_and_raises_a_late_error(write_file):
    units = "".join(tmx_unit(f"s{i}", f"t{i}", tuid=f"u{i}") for i in range(1500))
    doc = native.materialize_interchange(write_file("a.tmx", tmx14(units)), "tmx")
    assert list(doc.data) == [f"u{i}" for i in range(1500)]
    assert doc.data["u1499"].targets["de"].text == "t1499"
    with pytest.raises(ValueError, match="^invalid XML: "):
        native.materialize_interchange(write_file("b.tmx", tmx14(units + "<tu><tuv>")), "tmx")


def _doc(data: dict, **header) -> BaseStructure:
    fields = dict(source_locale="en", target_locale="de", target_locales=("de",), format_version="0.1",
                  export_origin="", export_timestamp="", source_language="en", target_language="de",
                  target_languages=("de",), extensions={})
    fields.update(header)
    return BaseStructure(data=data, **fields)


def test_export_base_writes_both_formats(tmp_path: Path):
    doc = _doc({"a": Data(source="Tab\there", target="Hallo", status=TranslationStatus.APPROVED,
                          extensions={"space": "pre\tserve"})})
    xlf = tmp_path / "a.xlf"
    assert native.export_base_interchange(doc, str(xlf), "xliff") == 1
    text = xlf.read_text()
    assert text.startswith("<?xml version='1.0' encoding='UTF-8'?>\n<xliff xmlns=") and text.endswith("</xliff>\n")
    assert '<trans-unit id="a" xml:space="pre&#9;serve">\n        <source>Tab\there</source>' in text
    assert '<target state="final">Hallo</target>' in text
    tmx = tmp_path / "a.tmx"
    assert native.export_base_interchange(doc, str(tmx), "tmx") == 1
    assert '<tu tuid="a">\n      <prop type="x-status">approved</prop>' in tmx.read_text()


@pytest.mark.parametrize(
    "doc, fmt",
    [
        (_doc({}, source_locale=""), "tmx"),
        # A unit's own target that belongs to none of several locales.
        (_doc({"a": Data(source="x", target="y")}, target_locale=None, target_locales=("de", "fr")), "xliff"),
        (_doc({"a": Data(source="\x01")}), "tmx"),
    ],
)
def test_export_base_declines(tmp_path, doc, fmt):
    assert native.export_base_interchange(doc, str(tmp_path / "out"), fmt) is None


def test_export_format_name_is_checked(tmp_path):
    with pytest.raises(ValueError, match="got \"XLIFF\""):
        native.export_base_interchange(_doc({}), str(tmp_path / "o"), "XLIFF")


def test_export_stream_declines_tmx_and_writes_office_xliff(tmp_path):
    class OfficeStream:
        source_locale, target_locale, target_locales, format_version = "en", None, (), "0.1"
        export_origin = export_timestamp = ""
        source_language, target_language, target_languages = "en", None, ()
        extensions = {"input_format": "docx"}
        items = iter([("u1", Data(source="S", extensions={"data_type": "x-docx"}))])

    office = OfficeStream()
    out = tmp_path / "o.xlf"
    assert native.export_stream_interchange(office, str(out), "tmx") is None
    assert not out.exists()
    assert native.export_stream_interchange(office, str(out), "xliff") == 1
    assert 'datatype="x-docx"' in out.read_text()


def test_tmx_copy_if_same_keeps_bytes(write_file, tmp_path):
    content = tmx14(tmx_unit("a", "b", "1") + tmx_unit("c", "d", "2"))
    source = write_file("a.tmx", content)
    target = tmp_path / "b.tmx"
    assert native.convert_interchange(source, str(target), "tmx", "tmx", copy_if_same=True) == 2
    assert target.read_bytes() == Path(source).read_bytes()


def test_converting_onto_the_input_never_truncates_it(write_file):
    content = tmx14(tmx_unit("a", "b", "1"))
    source = write_file("a.tmx", content)
    assert native.convert_interchange(source, source, "tmx", "tmx", copy_if_same=True) == 1
    with pytest.raises(ValueError, match="over its input"):
        native.convert_interchange(source, source, "tmx", "tmx", mode="text")
    assert Path(source).read_text() == content


def test_xliff_to_tmx_and_back_keeps_ids_text_and_status(write_file, tmp_path):
    units = (
        '<trans-unit id="a"><source>One</source><target state="translated">Eins</target></trans-unit>'
        '<trans-unit id="a"><source>Two</source><target state="final">Zwei</target></trans-unit>'
        '<trans-unit id="b"><source>Three &amp; "q"</source><target state="new">Drei</target></trans-unit>'
    )
    xlf = write_file("a.xlf", xliff12(units))
    tmx = tmp_path / "a.tmx"
    back = tmp_path / "b.xlf"
    assert native.convert_interchange(xlf, str(tmx), "xliff", "tmx") == 3
    # Full mode hands units with properties (the status) to the Python side;
    # text_status reads the status natively. The TMX header names no target
    # language, so the way back is told it.
    assert native.convert_interchange(str(tmx), str(back), "tmx", "xliff", target_language="de") is None
    assert native.convert_interchange(str(tmx), str(back), "tmx", "xliff", target_language="de",
                                      mode="text_status") == 3

    def summary(path, fmt):
        records = native.Reader(str(path), fmt).read_batch()
        return [(r[1], r[2], r[3] if r[3] is not None else dict(r[4]).get("de"), r[5]) for r in records]

    # The TMX keeps each unit's own id, repeated as in its source; the way
    # back gives the repeated one the id its reader made unique.
    assert summary(back, "xliff") == [
        ("a", "One", "Eins", "translated"),
        ("a#2", "Two", "Zwei", "approved"),
        ("b", 'Three & "q"', "Drei", "new"),
    ]
    assert summary(xlf, "xliff")[1][0] == "0:a"
    tmx_records = native.Reader(str(tmx), "tmx", mode="text_status").read_batch()
    assert [(r[1], r[2], dict(r[4])["de"], r[5]) for r in tmx_records] == summary(back, "xliff")


def test_xliff_to_tmx_without_target_language_declines(write_file, tmp_path):
    xlf = write_file("a.xlf", xliff12('<trans-unit id="a"><source>x</source></trans-unit>', target=None))
    out = tmp_path / "o.tmx"
    assert native.convert_interchange(xlf, str(out), "xliff", "tmx") is None
    assert not out.exists()


def test_xliff_to_xliff_keeps_the_datatype(write_file, tmp_path):
    xlf = write_file("a.xlf", xliff12('<trans-unit id="a"><source>x</source></trans-unit>', datatype="html"))
    out = tmp_path / "o.xlf"
    assert native.convert_interchange(xlf, str(out), "xliff", "xliff") == 1
    assert 'datatype="html"' in out.read_text()
