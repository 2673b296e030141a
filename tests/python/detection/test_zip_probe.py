import io
import zipfile

import pytest

from varno.format_detection import VarnoInputFormat, detect_format, detect_format_from_bytes

DOCX_TYPES = (
    b'<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
    b'<Override PartName="/word/document.xml" '
    b'ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>'
)
MACRO_TYPES = DOCX_TYPES.replace(b"wordprocessingml.document.main+xml", b"ms-word.document.macroEnabled.main+xml")


def package(entries):
    # A fixed time stamp keeps the header bytes, which the text probes may
    # read, the same from run to run.
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        for name, body in entries:
            archive.writestr(zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0)), body)
    return buffer.getvalue()


def docx(extra=()):
    return package([("[Content_Types].xml", DOCX_TYPES), ("word/document.xml", b"<w:document/>"), *extra])


def write(tmp_path, name, data):
    path = tmp_path / name
    path.write_bytes(data)
    return path


@pytest.fixture(scope="module")
def many_entries(tmp_path_factory):
    """Packages at the entry limit and one entry over it."""
    directory = tmp_path_factory.mktemp("zips")
    paths = {}
    for count in (100_000, 100_001):
        path = directory / f"many-{count}.docx"
        with zipfile.ZipFile(path, "w") as archive:
            archive.writestr("[Content_Types].xml", DOCX_TYPES)
            archive.writestr("word/document.xml", b"")
            for index in range(count - 2):
                archive.writestr(f"p/{index}", b"")
        paths[count] = path
    return paths


def test_the_entry_limit_for_paths(many_entries):
    assert detect_format(many_entries[100_000]) is VarnoInputFormat.DOCX
    with pytest.raises(ValueError, match="^Office ZIP exceeds the 100000-entry format-detection limit$"):
        detect_format(many_entries[100_001])


def test_the_entry_limit_for_bytes(many_entries):
    assert detect_format_from_bytes(many_entries[100_000].read_bytes()) is VarnoInputFormat.DOCX
    with pytest.raises(ValueError, match="^ZIP byte input exceeds the 100000-entry format-detection limit$") as caught:
        detect_format_from_bytes(many_entries[100_001].read_bytes())
    assert type(caught.value) is ValueError


@pytest.mark.parametrize("name", ["vbaProject.bin", "word/VBAPROJECT.BIN", "a/b/vbaproject.bin"])
def test_macro_projects_are_refused_by_both_probes(tmp_path, name):
    data = docx([(name, b"\x00")])
    path = write(tmp_path, "book.docx", data)
    with pytest.raises(ValueError, match=f"^Macro-enabled Office files are not supported: {path}$"):
        detect_format(path)
    with pytest.raises(ValueError, match="^Macro-enabled Office byte input is not supported$") as caught:
        detect_format_from_bytes(data)
    assert type(caught.value) is ValueError


def test_names_ending_in_the_project_name_without_a_slash_are_accepted(tmp_path):
    data = docx([("word/xvbaproject.bin", b"")])
    assert detect_format(write(tmp_path, "a.docx", data)) is VarnoInputFormat.DOCX
    assert detect_format_from_bytes(data) is VarnoInputFormat.DOCX


def test_macro_enabled_content_types_are_refused(tmp_path):
    data = package([("[Content_Types].xml", MACRO_TYPES), ("word/document.xml", b"")])
    with pytest.raises(ValueError, match="Macro-enabled Office files are not supported"):
        detect_format(write(tmp_path, "deck.pptx", data))
    with pytest.raises(ValueError, match="Macro-enabled Office byte input is not supported"):
        detect_format_from_bytes(data)


@pytest.mark.parametrize(("extra", "passes"), [(0, True), (1, False)])
def test_the_content_types_size_limit(tmp_path, extra, passes):
    body = DOCX_TYPES + b" " * (2_097_152 - len(DOCX_TYPES) + extra)
    data = package([("[Content_Types].xml", body), ("word/document.xml", b"")])
    path = write(tmp_path, "big.docx", data)
    if passes:
        assert detect_format(path) is VarnoInputFormat.DOCX
    else:
        with pytest.raises(ValueError, match=r"^Office \[Content_Types\].xml exceeds the format-detection size limit$"):
            detect_format(path)
    # Too large content types give byte input no Office format at all.
    if passes:
        assert detect_format_from_bytes(data) is VarnoInputFormat.DOCX
    else:
        with pytest.raises(ValueError, match="^Could not detect input format for ZIP byte input$"):
            detect_format_from_bytes(data)


def test_duplicate_content_types_are_refused_for_paths_only(tmp_path):
    data = package([("[Content_Types].xml", DOCX_TYPES), ("[content_types].XML", DOCX_TYPES), ("word/document.xml", b"")])
    with pytest.raises(ValueError, match=r"^Office ZIP contains duplicate \[Content_Types\].xml entries$"):
        detect_format(write(tmp_path, "dup.docx", data))
    assert detect_format_from_bytes(data) is VarnoInputFormat.DOCX


@pytest.mark.parametrize(
    ("entries", "expected"),
    [
        ([("[Content_Types].xml", DOCX_TYPES)], VarnoInputFormat.DOCX),
        ([("ppt/presentation.xml", b"")], VarnoInputFormat.PPTX),
        ([("xl/workbook.xml", b"")], VarnoInputFormat.XLSX),
        ([("word/document.xml", b""), ("ppt/presentation.xml", b"")], VarnoInputFormat.DOCX),
        ([("[Content_Types].xml", b"<Types>spreadsheetml.sheet.main+xml</Types>")], VarnoInputFormat.XLSX),
        ([("Stories/Story_u1.xml", b"<Story/>"), ("designmap.xml", b"")], VarnoInputFormat.IDML),
    ],
)
def test_byte_input_is_classified_by_names_then_content_types(entries, expected):
    assert detect_format_from_bytes(package(entries)) is expected


def test_a_zip_of_text_files_is_refused():
    with pytest.raises(ValueError, match="^Could not detect input format for ZIP byte input$"):
        detect_format_from_bytes(package([("readme.txt", b"hello, world")]))


def test_a_cut_short_zip_falls_through_to_the_text_markers():
    data = docx()[:40]
    assert data.startswith(b"PK\x03\x04")
    with pytest.raises(ValueError, match="^Could not detect input format for byte input$"):
        detect_format_from_bytes(data)


def test_an_unreadable_content_types_entry_gives_no_office_format():
    data = bytearray(package([("[Content_Types].xml", DOCX_TYPES * 20), ("vbaProject.bin", b"")]))
    # Corrupt the stored bytes of the first entry so that its check fails.
    start = data.index(b"<?xml")
    data[start : start + 5] = b"XXXXX"
    with pytest.raises(ValueError, match="Could not detect input format for ZIP byte input"):
        detect_format_from_bytes(bytes(data))


@pytest.mark.parametrize("content", [None, b"", b"just text"])
def test_office_suffixes_pass_missing_empty_and_plain_files(tmp_path, content):
    path = tmp_path / "report.docx"
    if content is not None:
        path.write_bytes(content)
    assert detect_format(path) is VarnoInputFormat.DOCX


def test_the_suffix_decides_the_office_format(tmp_path):
    assert detect_format(write(tmp_path, "sheet.xlsx", docx())) is VarnoInputFormat.XLSX
    assert detect_format(write(tmp_path, "deck.PPTX", docx())) is VarnoInputFormat.PPTX
    assert detect_format(write(tmp_path, "plain.docx", package([("a.txt", b"")]))) is VarnoInputFormat.DOCX
