"""Readers name the file they refuse, on every door: a text reader as
`<file>:<line>: <X> input is not valid UTF-8: byte 0xFF at offset N does
not decode`, an XML reader's fault of the markup ending `in <file>`."""

import asyncio
import re

import pytest

import varno
import varno.parse.async_
import varno.stream.async_

# A page past the parser's first chunk, so that the refusal comes from the read, not the look ahead.
PAGE = b'<html><head><meta charset="utf-8"></head><body>\n' + b"<p>ok</p>\n" * 9000 + b"<p>Caf\xe9</p></body></html>"
VARNO_HEAD = b'@varno 1\ndocument {\n  source_locale = "en"\n}\n'
UNIT = b'\nunit "u%d" {\n  source = "x"\n}\n'
VARNO = VARNO_HEAD + b"".join(UNIT % index for index in range(600)) + b'\nunit "bad" {\n  source = "\xff"\n}\n'

XLIFF = (
    b'<?xml version="1.0" encoding="UTF-8"?>\n<xliff xmlns="urn:oasis:names:tc:xliff:document:1.2" version="1.2">'
    b'<file original="a" source-language="en" datatype="plaintext"><body>\n'
    b'<trans-unit id="a"><source>\xff</source></trans-unit></body></file></xliff>\n'
)
XLIFF_PREFIX = XLIFF.replace(b"<source>\xff</source>", b"<source>a <q:x/></source>")
TMX = (
    b'<?xml version="1.0" encoding="UTF-8"?>\n<tmx version="1.4"><header srclang="en"/><body>\n'
    b'<tu><tuv xml:lang="en"><seg>a</seg></tuv></tu>\n<tu><tuv xml:lang="en"><seg>a</sex></tuv></tu></body></tmx>\n'
)

CASES = [
    # (file name, bytes, the refusal, `{path}` standing for the file's)
    ("page.html", PAGE,
     f"{{path}}:9002: HTML input is not valid UTF-8: byte 0xE9 at offset {PAGE.index(0xE9)} does not decode"),
    ("doc.varno", VARNO,
     f"{{path}}:2407: Varno input is not valid UTF-8: byte 0xFF at offset {VARNO.index(0xFF)} does not decode$"),
    ("head.varno", b"@varno 1\n\xff\n", "{path}:2: Varno input is not valid UTF-8: byte 0xFF at offset 9 does not decode$"),
    ("syntax.varno", b"@varno 1\nbogus line\n", "{path}: VRX014 at line 2, column 7: "),
    ("bad.xlf", XLIFF, r"invalid XML: .* at line 3, column \d+ in {path}$"),
    # Only the namespace-aware parse of the unit finds this one.
    ("prefix.xlf", XLIFF_PREFIX, r"invalid XML: .* in translation unit 'a' of {path}$"),
    ("bad.tmx", TMX, r"invalid XML: .* at line 4, column \d+ in {path}$"),
]


def parse_file(path):
    return varno.parse.file(path)


FORMATS = {"html": "html", "varno": "varno", "xlf": "xliff", "tmx": "tmx"}


def parse_by_format(path):
    return getattr(varno.parse, FORMATS[path.rsplit(".", 1)[1]])(path)


def stream_file(path):
    return list(varno.stream.file(path).items)


def stream_by_format(path):
    return list(getattr(varno.stream, FORMATS[path.rsplit(".", 1)[1]])(path).items)


def async_parse(path):
    async def collect():
        return [item async for item in varno.parse.async_.file(path)]

    return asyncio.run(collect())


def async_stream_by_format(path):
    async def collect():
        return [item async for item in getattr(varno.stream.async_, FORMATS[path.rsplit(".", 1)[1]])(path)]

    return asyncio.run(collect())


DOORS = [parse_file, parse_by_format, stream_file, stream_by_format, async_parse, async_stream_by_format]


@pytest.mark.parametrize("door", DOORS, ids=lambda door: door.__name__)
@pytest.mark.parametrize(("name", "data", "refusal"), CASES, ids=[case[0] for case in CASES])
def test_a_refusal_names_the_file_and_the_line(tmp_path, door, name, data, refusal):
    path = tmp_path / name
    path.write_bytes(data)
    with pytest.raises(ValueError, match="^" + refusal.replace("{path}", re.escape(str(path)))):
        door(str(path))
