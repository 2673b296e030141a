"""Detection of XML that the parser refuses in its first chunk."""

from pathlib import Path

import pytest

from varno.format_detection import VarnoInputFormat, detect_format, detect_format_from_bytes


def _deep_tmx(depth: int) -> str:
    opening = "".join("<sub>" for _ in range(depth))
    closing = "".join("</sub>" for _ in range(depth))
    return (
        '<?xml version="1.0" encoding="UTF-8"?><tmx version="1.4"><header srclang="en"/><body>'
        f'<tu><tuv xml:lang="en"><seg>a{opening}b{closing}</seg></tuv></tu></body></tmx>'
    )


def test_a_deeply_nested_tmx_is_still_tmx(tmp_path: Path) -> None:
    path = tmp_path / "deep.xml"
    path.write_text(_deep_tmx(300), encoding="utf-8")
    assert detect_format(path) is VarnoInputFormat.TMX
    assert detect_format_from_bytes(path.read_bytes()) is VarnoInputFormat.TMX


def test_utf16_xliff_without_a_telling_suffix(tmp_path: Path) -> None:
    path = tmp_path / "wide.xml"
    text = '<?xml version="1.0" encoding="UTF-16"?><xliff version="1.2"><file/></xliff>'
    path.write_bytes(text.encode("utf-16"))
    assert detect_format(path) is VarnoInputFormat.XLIFF


@pytest.mark.parametrize(
    "data",
    [
        b'<?xml version="1.0"?><doc>a,b;c&#0;</doc>',
        b'<?xml version="1.0"?>\n<root>x,y\t&#xD800;</root>',
    ],
)
def test_malformed_declared_xml_is_an_error_with_its_position(data: bytes) -> None:
    with pytest.raises(ValueError, match=r"^Malformed XML input: .*line \d+"):
        detect_format_from_bytes(data)


def test_a_bad_reference_inside_a_known_root_keeps_the_format() -> None:
    assert detect_format_from_bytes(b'<tmx version="1.4"><body>a,b &#0;</body></tmx>') is VarnoInputFormat.TMX


def test_csv_that_starts_with_markup_is_still_csv() -> None:
    assert detect_format_from_bytes(b"<b>bold</b>,plain\nx,y\n") is VarnoInputFormat.CSV
