"""One-call conversions of bilingual files: the translation, which the
readers keep under its locale, reaches every output."""

import asyncio
import csv
import json
from pathlib import Path

import pytest

import varno
import varno.stream.async_

XLIFF = """<?xml version="1.0" encoding="UTF-8"?>
<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">
 <file original="app.c" source-language="en" target-language="de" datatype="plaintext"><body>
  <trans-unit id="hello"><source>Hello</source><target>Hallo</target></trans-unit>
  <trans-unit id="bye"><source>Bye</source><target>Tschüss</target></trans-unit>
 </body></file>
</xliff>
"""

# The header names no target language; the last translation is empty.
TMX = """<?xml version="1.0" encoding="UTF-8"?>
<tmx version="1.4"><header creationtool="t" creationtoolversion="1" segtype="sentence" o-tmf="x"
 adminlang="en" srclang="en" datatype="plaintext"/><body>
<tu tuid="hello"><tuv xml:lang="en"><seg>Hello</seg></tuv><tuv xml:lang="de"><seg>Hallo</seg></tuv></tu>
<tu tuid="bye"><tuv xml:lang="en"><seg>Bye</seg></tuv><tuv xml:lang="de"><seg>Tschüss</seg></tuv></tu>
<tu tuid="none"><tuv xml:lang="en"><seg>None</seg></tuv><tuv xml:lang="de"><seg/></tuv></tu>
</body></tmx>
"""

EXPECTED = {"xlf": [("hello", "Hallo"), ("bye", "Tschüss")],
            "tmx": [("hello", "Hallo"), ("bye", "Tschüss"), ("none", "")]}


def write_input(tmp_path: Path, suffix: str) -> Path:
    path = tmp_path / ("in." + suffix)
    path.write_text(XLIFF if suffix == "xlf" else TMX, encoding="utf-8")
    return path


def lines(path: Path) -> list[tuple[str, str]]:
    return [(record["id"], record["target"]) for record in map(json.loads, path.read_text().splitlines())]


ROADS = {
    "write_jsonl": lambda source, out: varno.stream.write_jsonl(source, out),
    "write_jsonl async": lambda source, out: asyncio.run(varno.stream.async_.write_jsonl(source, out)),
    "tmx_to_json": lambda source, out: varno.convert.tmx_to_json(source, out),
}


CASES = [(road, suffix) for road in ROADS for suffix in ("xlf", "tmx") if (road, suffix) != ("tmx_to_json", "xlf")]


@pytest.mark.parametrize("road, suffix", CASES, ids=[f"{road}-{suffix}" for road, suffix in CASES])
def test_json_lines_carry_the_translation(tmp_path, road, suffix):
    written = ROADS[road](write_input(tmp_path, suffix), tmp_path / "out.jsonl")
    assert lines(Path(written)) == EXPECTED[suffix]


def test_tmx_to_csv_writes_the_target_column(tmp_path):
    stats = varno.convert.tmx_to_csv(str(write_input(tmp_path, "tmx")), str(tmp_path / "out.csv"))
    with open(tmp_path / "out.csv", encoding="utf-8", newline="") as stream:
        rows = list(csv.DictReader(stream))
    assert [(row["id"], row["target"]) for row in rows] == EXPECTED["tmx"]
    assert stats.units_written == 3


def test_an_empty_translation_reads_back_empty(tmp_path):
    document = varno.parse.file(str(write_input(tmp_path, "tmx")))
    assert document.data["none"].target == ""
    document.export.tmx(str(tmp_path / "again.tmx"))
    assert varno.parse.file(str(tmp_path / "again.tmx")).data["none"].target == ""
