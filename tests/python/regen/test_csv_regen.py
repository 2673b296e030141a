"""CSV regeneration: rows read back through the CSV reader with the new
targets, the dialect written, and which column gets which language."""

import csv

import pytest

from varno.data.structure import BaseStructure, Data, StreamingStructure, TargetData
from varno.exporters.regen import regen_csv, regen_csv_async
from varno.parsers.csv.extraction import CsvExtractor

from .byte_diff import assert_only_replaced
from .tabular_fixtures import RAW, BlockingItems, cancel_mid_run, upper_document

TWO_TARGETS = 'id,en,de,fr,note\r\nk1,Hello,Hallo,Salut,x\r\nk2,"Two\nlines",,Bonjour,"a,b"\r\n,Empty id,Leer,,\r\n'


def read_targets(path):
    return {key: (unit.source, {l: t.text for l, t in unit.targets.items()}) for key, unit in CsvExtractor(str(path)).extract(**RAW)}


@pytest.mark.parametrize("streaming", [False, True])
def test_two_target_columns_read_back_upper_cased(tmp_path, streaming):
    source = tmp_path / "in.csv"
    source.write_bytes(b"\xef\xbb\xbf" + TWO_TARGETS.replace("\r\n", "\n").encode("utf-8"))
    document = upper_document(CsvExtractor(str(source)), streaming=streaming)
    output = tmp_path / "out.csv"
    regen_csv(document, source, output)
    before = read_targets(source)
    assert read_targets(output) == {
        key: (text, {locale: None if value is None else value.upper() for locale, value in targets.items()})
        for key, (text, targets) in before.items()
    }
    # The byte order mark and the file's own line ends stay.
    assert output.read_bytes() == b"\xef\xbb\xbf" + TWO_TARGETS.replace("\r\n", "\n").replace(
        "Hallo,Salut", "HALLO,SALUT"
    ).replace("Bonjour", "BONJOUR").replace("Leer", "LEER").encode("utf-8")


def test_requested_locale_without_a_column_is_refused(tmp_path):
    source = tmp_path / "in.csv"
    source.write_text(TWO_TARGETS, encoding="utf-8")
    output = tmp_path / "out.csv"
    output.write_text("old", encoding="utf-8")
    document = upper_document(CsvExtractor(str(source)))
    with pytest.raises(ValueError, match="Target locale 'es' has no target column"):
        regen_csv(document, source, output, target_locale="es")
    assert output.read_text(encoding="utf-8") == "old"
    regen_csv(document, source, output, target_locale="de")
    assert read_targets(output)["k1"][1] == {"de": "HALLO", "fr": "Salut"}


def test_single_target_text_stays_out_of_other_language_columns(tmp_path):
    source = tmp_path / "in.csv"
    source.write_text("id,en,de,fr\r\nk1,Hello,Hallo,Salut\r\n", encoding="utf-8")
    # A Spanish translation with no column of its own: both columns stay.
    document = BaseStructure(data={"k1": Data(source="Hello", target="HOLA")}, source_locale="en", target_locale="es")
    regen_csv(document, source, tmp_path / "out.csv")
    assert (tmp_path / "out.csv").read_bytes() == b"id,en,de,fr\r\nk1,Hello,Hallo,Salut\r\n"
    # Per-language targets go to their own columns; a German single target to German only.
    document = BaseStructure(
        data={"k1": Data(source="Hello", target="HALLO!", targets={"fr": TargetData(text="SALUT!")})},
        source_locale="en",
        target_locale="de",
        target_locales=("de", "fr"),
    )
    regen_csv(document, source, tmp_path / "out.csv")
    assert (tmp_path / "out.csv").read_bytes() == b"id,en,de,fr\r\nk1,Hello,HALLO!,Salut\r\n"


@pytest.mark.parametrize(
    ("content", "options", "expected"),
    [
        (b"", {}, b""),
        (b"\xef\xbb\xbf", {"header_mode": "present"}, b"\xef\xbb\xbf"),
        (b"id,en,de\n", {}, b"id,en,de\n"),
        # No header: the first row is data "csv:0", its target replaced.
        (b"Hello,Hallo\n\n", {"header_mode": "absent", "source_column": "A", "target_column": "B"}, b"Hello,NEW\n\n"),
        # A last row without its line end stays without one.
        (b"Hello,Hallo", {"header_mode": "absent", "source_column": "A", "target_column": "B"}, b"Hello,NEW"),
    ],
)
def test_edge_files(tmp_path, content, options, expected):
    source = tmp_path / "in.csv"
    source.write_bytes(content)
    document = BaseStructure(data={"csv:0": Data(source="Hello", target="NEW")}, source_locale="en", target_locale="de")
    regen_csv(document, source, tmp_path / "out.csv", **options)
    assert (tmp_path / "out.csv").read_bytes() == expected


def test_empty_first_line_with_a_required_header_is_refused(tmp_path):
    source = tmp_path / "in.csv"
    source.write_bytes(b"\nk1,Hello\n")
    document = BaseStructure(data={}, source_locale="en", target_locale="de")
    with pytest.raises(ValueError, match="CSV header row is required but file is empty"):
        regen_csv(document, source, tmp_path / "out.csv", header_mode="present")


def test_argument_types_are_checked_at_the_call(tmp_path):
    document = BaseStructure(data={}, source_locale="en", target_locale="de")
    with pytest.raises(TypeError):
        regen_csv(document, tmp_path / "missing.csv", tmp_path / "out.csv", header_mode=1)
    with pytest.raises(TypeError):
        regen_csv_async(document, tmp_path / "missing.csv", tmp_path / "out.csv", resolve_placeholders="yes")


def test_cancelling_the_async_twin_keeps_the_old_target(tmp_path):
    source = tmp_path / "in.csv"
    source.write_text(TWO_TARGETS, encoding="utf-8")
    output = tmp_path / "out.csv"
    output.write_text("old", encoding="utf-8")
    blocking = BlockingItems([("k1", Data(source="Hello", target="A")), ("k2", Data(source="Two", target="B"))])
    document = StreamingStructure(items=blocking, source_locale="en", target_locale="de")
    cancel_mid_run(lambda: regen_csv_async(document, source, output), blocking)
    assert output.read_text(encoding="utf-8") == "old"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["in.csv", "out.csv"]


def _written_by_csv(path, rows, **dialect):
    with path.open("w", encoding="utf-8", newline="") as stream:
        csv.writer(stream, **dialect).writerows(rows)
    return path.read_bytes()


ROWS = [["id", "en", "de", "note"], ["k1", "Hello", "Hallo", "x y"], ["k2", "Two\nlines", 'Zwei "Zeilen"', ""], ["k3", "Last", "Letzte", "a,b"]]


@pytest.mark.parametrize(
    ("dialect", "new_texts", "replacements"),
    [
        # An LF file: every target changed, nothing else; a field quoted
        # in the original stays quoted.
        ({"lineterminator": "\n"}, ["Neu", "Neu 2", "Neu 3"],
         [(b"Hallo", b"Neu"), (b'"Zwei ""Zeilen"""', b'"Neu 2"'), (b"Letzte", b"Neu 3")]),
        # A CRLF file where every field is quoted keeps its quotes.
        ({"quoting": csv.QUOTE_ALL}, ["Neu", "Neu 2", "Neu 3"],
         [(b'"Hallo"', b'"Neu"'), (b'"Zwei ""Zeilen"""', b'"Neu 2"'), (b'"Letzte"', b'"Neu 3"')]),
        # New texts that need quotes get them; a quoted field's new text stays quoted.
        ({"lineterminator": "\n"}, ["a,b", 'say "hi"', "two\nlines"],
         [(b"Hallo", b'"a,b"'), (b'"Zwei ""Zeilen"""', b'"say ""hi"""'), (b"Letzte", b'"two\nlines"')]),
    ],
)  # fmt: skip
def test_only_the_translated_fields_change(tmp_path, dialect, new_texts, replacements):
    source = tmp_path / "in.csv"
    original = _written_by_csv(source, ROWS, **dialect)
    units = {row[0]: Data(source=row[1], target=text) for row, text in zip(ROWS[1:], new_texts)}
    regen_csv(BaseStructure(data=units, source_locale="en", target_locale="de"), source, tmp_path / "out.csv")
    output = (tmp_path / "out.csv").read_bytes()
    assert_only_replaced(original, output, replacements)
    assert [row[2] for row in csv.reader(output.decode("utf-8").splitlines(keepends=True))][1:] == new_texts


def test_a_short_row_is_extended_and_unchanged_rows_are_copied(tmp_path):
    source = tmp_path / "in.csv"
    original = b'id,en,de\nk1,Hello\nk2, spaced ,"Same"\n'
    source.write_bytes(original)
    units = {"k1": Data(source="Hello", target="Hallo"), "k2": Data(source=" spaced ", target="Same")}
    regen_csv(BaseStructure(data=units, source_locale="en", target_locale="de"), source, tmp_path / "out.csv")
    assert (tmp_path / "out.csv").read_bytes() == b'id,en,de\nk1,Hello,Hallo\nk2, spaced ,"Same"\n'


def test_a_field_longer_than_the_reader_takes_is_refused(tmp_path):
    source = tmp_path / "in.csv"
    source.write_text("id,source,target\nk1,Hello,Hallo\n", encoding="utf-8")
    output = tmp_path / "out.csv"
    for length, fits in ((131_072, True), (131_073, False)):
        document = BaseStructure("en", None, {"k1": Data(source="Hello", target="x" * length)})
        if fits:
            regen_csv(document, source, output)
            [(_, unit)] = CsvExtractor(str(output)).extract(**RAW)
            assert len(unit.target) == length
        else:
            output.write_text("old")
            with pytest.raises(ValueError, match="^CSV field of unit 'k1' exceeds the 131072-character field limit"):
                regen_csv(document, source, output)
            assert output.read_text() == "old"
