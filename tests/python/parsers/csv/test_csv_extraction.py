"""The CSV extractor: passes, locales, metadata fields, records and failures."""

import asyncio
import io
import os
import pathlib

import pytest

from varno.data.structure import TranslationStatus
import varno
import varno.parsers
from varno.native_bridge.read import plain as native_first
from varno.parsers.csv import extraction
from varno.parsers.csv.extraction import CsvExtractor
from varno.tabular import TabularImportOptions, build_import_options
from varno.types.content import TagSyntax


def write(tmp_path: pathlib.Path, content: bytes | str, name: str = "table.csv") -> str:
    path = tmp_path / name
    path.write_bytes(content.encode("utf-8") if isinstance(content, str) else content)
    return str(path)


def items(extractor: CsvExtractor) -> list:
    return [(unit_id, data.source, data.target, data.status) for unit_id, data in extractor.extract()]


def test_package_and_registry():
    assert varno.parsers.CsvExtractor is CsvExtractor
    import varno.parsers.csv as package

    assert not hasattr(package, "CsvExtractor")


def test_construction_fields():
    extractor = CsvExtractor("x/en_US-de_DE.csv")
    assert (extractor.source_locale, extractor.target_locale) == ("en-US", "de-DE")
    assert (extractor.source_language, extractor.target_language) == ("en", "de")
    assert extractor.options == TabularImportOptions()
    assert extractor._requested_target_locale is None
    assert (extractor.target_locales, extractor.target_languages) == ((), ())
    assert (extractor.export_origin, extractor.export_timestamp) == ("", "")
    assert extractor.extensions == {"input_format": "csv"} and extractor.layout is None
    # A given source locale stops all inference.
    extractor = CsvExtractor("en-de.csv", "fr")
    assert (extractor.source_locale, extractor.target_locale, extractor.target_language) == ("fr", None, None)
    # An empty target locale is inferred like None; a given one is kept.
    extractor = CsvExtractor("en-de.csv", "", "")
    assert (extractor.target_locale, extractor._requested_target_locale) == ("de", "")
    extractor = CsvExtractor("en-de.csv", "", "pt_BR")
    assert (extractor.source_locale, extractor.target_locale, extractor.target_language) == ("en", "pt_BR", "pt")
    assert CsvExtractor("glossary.csv").source_language is None


@pytest.mark.parametrize(
    ("args", "kwargs"),
    [
        ((pathlib.Path("a.csv"),), {}),
        (("a.csv", None), {}),
        (("a.csv", "", 1), {}),
        (("a.csv",), {"options": {}}),
    ],
)
def test_constructor_types(args, kwargs):
    with pytest.raises(TypeError):
        CsvExtractor(*args, **kwargs)


def test_extract_option_types(tmp_path):
    extractor = CsvExtractor(write(tmp_path, "a\n"))
    for kwargs in ({"include_tags": 1}, {"tag_syntax": "html"}, {"unsupported_tags": "error"},
                   {"runtime_placeholders": None}, {"inline_placeholders": 0}):
        with pytest.raises(TypeError):
            extractor.extract(**kwargs)
        with pytest.raises(TypeError):
            extractor.extract_async(**kwargs)


def test_header_records_and_metadata(tmp_path):
    path = write(
        tmp_path,
        '\ufeffID,Source,Target,Status,Comment,Notes\r\n'
        'k1,Hello,Hallo, Reviewed ,  see note ,n1\r\n'
        ',"two\nlines","say ""hi""",bogus,,\r\n'
        '\r\n'
        ',after blank\r\n',
    )
    extractor = CsvExtractor(path, "en_us", "de_DE")
    units = list(extractor.extract())
    assert [u for u, _ in units] == ["k1", "csv:1", "csv:2", "csv:3"]
    first = units[0][1]
    assert (first.source, first.target, first.status) == ("Hello", "Hallo", TranslationStatus.REVIEWED)
    assert [c.context for c in first.comments] == ["see note"] and first.extensions == {"Notes": "n1"}
    second = units[1][1]
    assert (second.source, second.target, second.status) == ("two\nlines", 'say "hi"', TranslationStatus.UNKNOWN)
    assert units[2][1].source == "" and units[3][1].source == "after blank"
    assert extractor.layout.id_column == 0
    assert (extractor.source_locale, extractor.target_locale) == ("en-US", "de-DE")
    assert (extractor.target_locales, extractor.target_languages) == (("de-DE",), ("de",))
    assert (extractor.source_language, extractor.target_language) == ("en", "de")
    assert extractor._requested_target_locale == "de_DE"


def test_language_columns_without_target_locale(tmp_path):
    path = write(tmp_path, "en,de,fr\nHello,Hallo,\n")
    extractor = CsvExtractor(path)
    [(unit_id, data)] = list(extractor.extract())
    assert unit_id == "csv:0" and data.target is None
    assert {k: v.text for k, v in data.targets.items()} == {"de": "Hallo", "fr": None}
    assert extractor.target_locale is None
    assert (extractor.target_locales, extractor.target_languages) == (("de", "fr"), ("de", "fr"))
    assert extractor.source_locale == "en" and extractor.source_language == "en"


def test_metadata_is_set_at_the_first_item(tmp_path):
    extractor = CsvExtractor(write(tmp_path, "en,de\na,b\nc,d\n"))
    iterator = extractor.extract()
    assert extractor.layout is None
    next(iterator)
    assert extractor.source_locale == "en" and extractor.target_locales == ("de",)
    iterator.close()


def test_header_as_data_and_no_header(tmp_path):
    path = write(tmp_path, "source,target\nA,B\n")
    extractor = CsvExtractor(path, options=build_import_options(include_header_as_data=True))
    assert [u for u, _ in extractor.extract()] == ["csv:0", "csv:1"]
    # Without a detected header the first record is data.
    path = write(tmp_path, "Key,Text\nA,B\n", "plain.csv")
    assert [(u, d.source) for u, d in CsvExtractor(path).extract()] == [("csv:0", "Key"), ("csv:1", "A")]


@pytest.mark.parametrize("content", [b"", b"\xef\xbb\xbf"])
def test_empty_file(tmp_path, content):
    extractor = CsvExtractor(write(tmp_path, content))
    assert list(extractor.extract()) == []
    assert list(extractor.extract_target_rows()) == []
    assert extractor.extract_targets() == {}
    assert extractor.layout is None and extractor.target_locales == ()


def test_blank_first_line_is_a_record(tmp_path):
    extractor = CsvExtractor(write(tmp_path, "\nsource,target\n"))
    units = list(extractor.extract())
    assert [(u, d.source) for u, d in units] == [("csv:0", ""), ("csv:1", "source")]
    assert extractor.layout.has_header is False


def test_header_only_file(tmp_path):
    extractor = CsvExtractor(write(tmp_path, "en,de,fr\n"))
    assert list(extractor.extract()) == []
    assert extractor.layout is not None and extractor.target_locales == ("de", "fr")
    assert extractor.extract_targets() == {"de": {}, "fr": {}}


def test_other_delimiters_stay_one_cell(tmp_path):
    extractor = CsvExtractor(write(tmp_path, "en;de\na;b\n"))
    assert [d.source for _, d in extractor.extract()] == ["en;de", "a;b"]


def test_extract_targets_and_rows(tmp_path):
    path = write(tmp_path, "id,en,de,fr\nk,Hi,Hallo,Salut\nk,Yo,Servus,\n,Bye,Tschüss,Adieu\n")
    extractor = CsvExtractor(path)
    rows = list(extractor.extract_target_rows())
    assert [list(row) for row in rows] == [["de", "fr"]] * 3
    assert rows[0]["fr"][1].target == "Salut" and rows[0]["fr"][1].targets == {}
    assert extractor.target_locale is None and extractor.target_locales == ("de", "fr")
    targets = extractor.extract_targets()
    assert list(targets) == ["de", "fr"]
    assert {u: d.target for u, d in targets["de"].items()} == {"k": "Servus", "csv:2": "Tschüss"}
    assert {u: d.target for u, d in targets["fr"].items()} == {"k": None, "csv:2": "Adieu"}
    # A caller's target locale narrows the layout to that locale's column.
    narrowed = CsvExtractor(path, "", "FR")
    assert [list(row) for row in narrowed.extract_target_rows()] == [["fr"]] * 3
    assert narrowed.target_locales == ("fr",) and narrowed._requested_target_locale == "FR"


def test_passes_repeat(tmp_path):
    extractor = CsvExtractor(write(tmp_path, "en,de\na,b\n"))
    first = list(extractor.extract())
    second = list(extractor.extract())
    assert first == second and len(first) == 1


def test_failures(tmp_path):
    missing = CsvExtractor(str(tmp_path / "missing.csv"))
    iterator = missing.extract()
    with pytest.raises(FileNotFoundError):
        next(iterator)
    # Past the first read buffer, so that the records before it come out first.
    bad_path = write(tmp_path, b"source\n" + b"ok\n" * 20000 + b"\xff\xfe\n", "bad.csv")
    bad = CsvExtractor(bad_path)
    iterator = bad.extract()
    assert next(iterator)[1].source == "ok"
    # Refused at the byte itself, not at the read-ahead that met it.
    with pytest.raises(ValueError, match=f"^{bad_path}:20002: CSV input is not valid UTF-8: byte 0xFF at offset 60007 does not decode$"):
        list(iterator)
    layout_path = write(tmp_path, "a,b\n", "layout.csv")
    layout_error = CsvExtractor(layout_path, options=build_import_options(source_column="E"))
    with pytest.raises(ValueError, match=f"^{layout_path}: Source column index 4 is outside the csv row width$"):
        list(layout_error.extract())
    empty = CsvExtractor(write(tmp_path, "", "empty.csv"), options=build_import_options(header_mode="present"))
    assert list(empty.extract()) == []


def test_file_is_closed_when_iterator_closes(tmp_path, monkeypatch):
    opened = []
    real_open = open

    def tracking_open(*args, **kwargs):
        stream = real_open(*args, **kwargs)
        opened.append(stream)
        return stream

    monkeypatch.setattr("builtins.open", tracking_open)
    monkeypatch.setattr(native_first, "ENABLED", False)
    extractor = CsvExtractor(write(tmp_path, "en,de\na,b\nc,d\n"))
    iterator = extractor.extract()
    next(iterator)
    iterator.close()
    assert opened and all(stream.closed for stream in opened)


def test_native_reader_closes_its_file_when_the_iterator_closes(tmp_path):
    path = write(tmp_path, "en,de\na,b\nc,d\n")

    def descriptors():
        return sorted(os.readlink(f"/proc/self/fd/{name}") for name in os.listdir("/proc/self/fd")
                      if os.path.exists(f"/proc/self/fd/{name}"))

    before = descriptors()
    iterator = CsvExtractor(path).extract()
    next(iterator)
    assert path in descriptors()
    iterator.close()
    assert descriptors() == before


def test_html_markup_is_projected(tmp_path):
    path = write(tmp_path, "source,target\n<b>Bold</b> text,<b>Fett</b>\n")
    [(_, data)] = list(CsvExtractor(path, "en", "de").extract(include_tags=True, tag_syntax=TagSyntax.HTML))
    assert data.source == "<b>Bold</b> text"


def test_extract_async(tmp_path):
    extractor = CsvExtractor(write(tmp_path, "en,de\na,b\nc,d\n"))

    async def collect():
        return [item async for item in extractor.extract_async()]

    units = asyncio.run(collect())
    assert [d.source for _, d in units] == ["a", "c"]
    assert extractor.target_locales == ("de",)

    failing = CsvExtractor(str(tmp_path / "missing.csv"))

    async def fail():
        return [item async for item in failing.extract_async()]

    with pytest.raises(FileNotFoundError):
        asyncio.run(fail())


def _open_files() -> int:
    return len(os.listdir("/proc/self/fd"))


@pytest.mark.skipif(not os.path.isdir("/proc/self/fd"), reason="needs /proc/self/fd")
@pytest.mark.parametrize("pass_name", ["extract", "extract_target_rows"])
def test_a_pass_reads_lazily_and_closing_it_closes_the_file(tmp_path, pass_name):
    # More rows than the projection reads ahead, so the pass is still open.
    path = write(tmp_path, "source,de\n" + "".join(f"a{i},b{i}\n" for i in range(1000)))
    before = _open_files()
    rows = getattr(CsvExtractor(path, "en"), pass_name)()
    assert next(rows) is not None
    assert _open_files() == before + 1
    rows.close()
    assert _open_files() == before


def test_item_alias():
    assert extraction.ExtractItem is not None


class _EndlessField(io.TextIOBase):
    """A CSV text whose third record opens a field that never ends. Reading
    more than a few MiB of it fails the test: a reader that holds a line
    whole before it looks at it cannot refuse the field in bounded memory."""

    LIMIT = 4 << 20

    def __init__(self) -> None:
        self._head = 'id,source,target\nu0,Hello,Hallo\nu1,"'
        self.given = 0

    def readable(self) -> bool:
        return True

    def _chunk(self, size: int) -> str:
        if self.given > self.LIMIT:
            raise AssertionError(f"read {self.given} characters of one field")
        text = self._head[:size]
        self._head = self._head[len(text):]
        text += "x" * (size - len(text))
        self.given += len(text)
        return text

    def readline(self, size: int | None = -1) -> str:
        if self._head:
            line, newline, rest = self._head.partition("\n")
            if newline:
                self._head = rest
                return line + newline
        if size is not None and size >= 0:
            return self._chunk(size)
        while True:
            self._chunk(1 << 16)

    def read(self, size: int | None = -1) -> str:
        return self.readline(size)


def _through_endless_field(monkeypatch, module, stream: _EndlessField) -> None:
    real = module.open_input

    def opened(path, mode="r", *args, **kwargs):
        return stream if "b" not in mode else real(path, mode, *args, **kwargs)

    monkeypatch.setattr(module, "open_input", opened)


def _per_unit_read(path: str) -> None:
    list(CsvExtractor(path)._rows())


def _regen(path: str) -> None:
    from varno.data.structure import BaseStructure, Data

    document = BaseStructure("en", "de", {"u0": Data(source="Hello", target="Hi")})
    varno.export.regen.csv(document, path, str(pathlib.Path(path).with_name("out.csv")))


def _lines(path: str, stream: _EndlessField) -> None:
    import csv

    list(csv.reader(extraction.bounded_lines(stream, path)))


# The lines the CSV reader takes, and the two roads that read through them
# (their files opened as the endless stream: a fake the compiled build does
# not call).
ROADS = [
    pytest.param("lines", id="lines"),
    pytest.param("per-unit read", id="per-unit read", marks=pytest.mark.interpreted_only),
    pytest.param("regen", id="regen", marks=pytest.mark.interpreted_only),
]


@pytest.mark.parametrize("road", ROADS)
def test_a_field_over_the_limit_is_refused_before_its_line_is_read_whole(tmp_path, monkeypatch, road):
    import varno.exporters.regen.csv_regen as csv_regen

    path = write(tmp_path, 'id,source,target\nu0,Hello,Hallo\n')
    stream = _EndlessField()
    with pytest.raises(ValueError, match=r":3: CSV record cannot be read: field larger than field limit"):
        if road == "lines":
            _lines(path, stream)
        else:
            _through_endless_field(monkeypatch, extraction if road == "per-unit read" else csv_regen, stream)
            (_per_unit_read if road == "per-unit read" else _regen)(path)
    assert stream.given <= 2 << 20
