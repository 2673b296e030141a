"""Multi-target PO and sheet imports, and the TMX converters."""

from pathlib import Path

import pytest

import varno.importers as importers

from import_fixtures import tmx_text

SOURCE_PO = """msgid ""
msgstr ""
"Content-Type: text/plain; charset=UTF-8\\n"

msgid "Hello"
msgstr ""

msgid "Bye"
msgstr ""
"""


def _catalog(language: str, pairs: dict[str, str]) -> str:
    header = f'msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=UTF-8\\n"\n"Language: {language}\\n"\n'
    return header + "".join(f'\nmsgid "{k}"\nmsgstr "{v}"\n' for k, v in pairs.items())


def test_po_targets_join_by_unit_id(write_file) -> None:
    source = write_file("src.pot", SOURCE_PO)
    de = write_file("de.po", _catalog("de", {"Hello": "Hallo"}))
    pt = write_file("pt_BR.po", _catalog("pt_BR", {"Hello": "Olá", "Extra": "Extra"}))
    document = importers.import_po_targets(source, {"de": de, "pt_BR": pt}, progress=False)
    assert document.target_locale is None
    assert document.target_locales == ("de", "pt_BR")
    assert document.target_languages == ("de", "pt")
    assert list(document.data) == ["Hello", "Bye", "Extra"]
    assert {k: v.text for k, v in document.data["Hello"].targets.items()} == {"de": "Hallo", "pt_BR": "Olá"}
    assert document.data["Bye"].targets == {}
    assert importers.import_po_targets(source, {}, progress=False).target_locales == ()


def test_sheet_gives_one_document_per_target_column(write_file) -> None:
    path = write_file("t.csv", "id,en,de,pt_BR\nk1,Hello,Hallo,Olá\nk2,Bye,Tschüss,Tchau\nk1,Hello,Hallo!,\n")
    documents = importers.import_csv_targets(path, progress=False)
    assert list(documents) == ["de", "pt-BR"]
    assert documents["pt-BR"].target_language == "pt"
    assert documents["pt-BR"].target_locales == ("pt-BR",)
    assert list(documents["de"].data) == ["k1", "k2"]
    documents["de"].extensions["x"] = "1"
    assert "x" not in documents["pt-BR"].extensions


def test_tmx_to_csv_counts_what_was_written(write_file, tmp_path: Path) -> None:
    pytest.importorskip("varno.exporters.csv")
    source = write_file("c.tmx", tmx_text(4))
    stats = importers.convert_tmx_to_csv(source, str(tmp_path / "out.csv"))
    assert stats.units_read == stats.units_written == 4
    assert stats.output_bytes == (tmp_path / "out.csv").stat().st_size > 0


@pytest.mark.parametrize(("convert", "suffix"), [(importers.convert_tmx_to_tmx, "tmx"), (importers.convert_tmx_to_xliff, "xlf")])
def test_tmx_conversions_report_the_output(write_file, tmp_path: Path, convert, suffix: str) -> None:
    pytest.importorskip("varno.tmx.writer")
    pytest.importorskip("varno.xliff.writer")
    target = tmp_path / f"out.{suffix}"
    stats = convert(write_file("c.tmx", tmx_text(3)), str(target))
    assert stats.units_read == stats.units_written == 3
    assert stats.output_bytes == target.stat().st_size
    assert stats.input_bytes > 0 and stats.seconds >= 0


def test_a_conversion_that_left_no_file_is_an_error(write_file, tmp_path: Path, monkeypatch) -> None:
    import varno.importers.conversion as conversion

    if conversion.__file__.endswith(".so"):
        pytest.skip("compiled module globals cannot be replaced")
    monkeypatch.setattr(conversion, "_export_csv", lambda document, path: list(document.items))
    with pytest.raises(RuntimeError, match="left no output file"):
        importers.convert_tmx_to_csv(write_file("c.tmx", tmx_text(2)), str(tmp_path / "missing.csv"))


def test_parallel_import_equals_the_serial_one(write_file) -> None:
    pytest.importorskip("varno.tmx.reader.parallel")
    path = write_file("p.tmx", tmx_text(50))
    serial = importers.import_tmx(path, progress=False)
    parallel = importers.import_tmx_parallel(path, progress=False)
    assert list(parallel.data) == list(serial.data)
    assert [u.target for u in parallel.data.values()] == [u.target for u in serial.data.values()]
