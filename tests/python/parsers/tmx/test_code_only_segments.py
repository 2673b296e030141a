"""A `seg` made only of inline codes is a segment like any other: it reads
under every option, and a TMX file written with one reads back."""

import pytest

import varno

TMX = """<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE tmx SYSTEM "tmx14.dtd">
<tmx version="1.4"><header creationtool="t" creationtoolversion="1" segtype="sentence" o-tmf="t"
 adminlang="en" srclang="en" datatype="plaintext"/>
<body>
<tu tuid="br"><tuv xml:lang="en"><seg><ph x="1">&lt;br/&gt;</ph></seg></tuv>
<tuv xml:lang="de"><seg><ph x="1">&lt;br/&gt;</ph></seg></tuv></tu>
<tu tuid="text"><tuv xml:lang="en"><seg>a <bpt i="1">&lt;b&gt;</bpt>b<ept i="1">&lt;/b&gt;</ept></seg></tuv>
<tuv xml:lang="de"><seg>x</seg></tuv></tu>
</body></tmx>
"""

OPTIONS = [
    {},
    {"include_tags": True},
    {"runtime_placeholders": False, "inline_placeholders": False},
    {"inline_placeholders": False},
]


@pytest.mark.parametrize("options", OPTIONS, ids=["defaults", "include_tags", "no_projection", "no_inline"])
def test_code_only_segments_read_and_write_back(tmp_path, options):
    path = tmp_path / "codes.tmx"
    path.write_text(TMX, encoding="utf-8")
    document = varno.parse.file(str(path), **options)
    unit = document.data["br"]
    assert unit.target is not None and unit.tags is not None
    output = tmp_path / "again.tmx"
    document.export.tmx(str(output))
    written = output.read_text(encoding="utf-8")
    assert written.count('<ph x="1">&lt;br/&gt;</ph>') == 2
    again = varno.parse.file(str(output), **options)
    assert again.data["br"].tags.target_parts == unit.tags.target_parts
