"""An entry past the placeholder engine's limits keeps its texts as written,
with a warning naming it, and the rest of the catalog reads: on every
road of the native reader, and back out through the writers."""

import logging
import pathlib
import shutil
import subprocess

import pytest

import varno
from varno.po.reader import PoExtractor
from varno.placeholders import resolve_data

pytest.importorskip("varno._interchange_native")

HEADER = 'msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=UTF-8\\n"\n"Language: de\\n"\n\n'
# More placeholders in one text than the engine projects (4,096).
MANY = {
    "c-format": ("#, c-format\n", " ".join(["%d"] * 5000)),
    "python-brace": ("#, python-brace-format\n", " ".join("{%d}" % n for n in range(5000))),
    "no-flag": ("", " ".join(["%s"] * 4097)),
}


def catalog(flags: str, text: str) -> str:
    return (
        HEADER + '#, c-format\nmsgid "Hello %s"\nmsgstr "Hallo %s"\n\n'
        f'{flags}msgid "{text}"\nmsgstr "{text} !"\n\nmsgid "Open"\nmsgstr "Offen"\n'
    )


ROADS = {
    "whole": lambda path: dict(varno.parse.po(str(path), progress=False).data),
    "stream": lambda path: dict(varno.stream.po(str(path)).items),
    "extractor": lambda path: dict(PoExtractor(str(path)).extract()),
}


@pytest.mark.parametrize("road", sorted(ROADS))
@pytest.mark.parametrize("kind", sorted(MANY))
def test_the_entry_keeps_its_text_and_the_rest_reads(tmp_path, caplog, road, kind):
    flags, text = MANY[kind]
    path = tmp_path / "messages.po"
    path.write_text(catalog(flags, text), encoding="utf-8")
    with caplog.at_level(logging.WARNING, logger="varno"):
        units = ROADS[road](path)
    assert list(units) == ["Hello %s", text, "Open"]
    many = units[text]
    assert (many.source, many.target, many.tags) == (text, text + " !", None)
    hello = units["Hello %s"]
    assert hello.source == "Hello {VARNO_P1}" and resolve_data(hello).target == "Hallo %s"
    assert units["Open"].target == "Offen"
    [warning] = [r.getMessage() for r in caplog.records if "placeholder" in r.getMessage()]
    assert warning.startswith('unit "' + text[:20])
    # The unit is named, not quoted whole.
    assert len(warning) < 300 and f"({len(text.encode())} bytes)" in warning
    assert warning.endswith(
        ": placeholder occurrence limit 4096 exceeded; its texts are kept as written, their placeholders as plain text"
    )


@pytest.mark.skipif(shutil.which("msgfmt") is None, reason="needs GNU gettext")
def test_the_kept_entry_is_written_back_as_read(tmp_path):
    flags, text = MANY["c-format"]
    path = tmp_path / "messages.po"
    path.write_text(catalog(flags, text), encoding="utf-8")
    document = varno.parse.po(str(path), progress=False)
    document.data["Open"].target = "Auf"
    document.data["Hello %s"].target = "Servus {VARNO_P1}"
    regenerated = tmp_path / "regen.po"
    document.regen.po(str(path), str(regenerated))
    exported = tmp_path / "export.po"
    document.export.po(str(exported))
    for out in (regenerated, exported):
        subprocess.run(["msgfmt", "--check", "-o", "/dev/null", str(out)], check=True, capture_output=True)
        units = varno.parse.po(str(out), progress=False).data
        assert units[text].target == text + " !"
        assert resolve_data(units["Hello %s"]).target == "Servus %s"
        assert units["Open"].target == "Auf"
