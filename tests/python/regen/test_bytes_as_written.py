"""An XLIFF or TMX file read and regenerated gives the bytes it always gave:
the file itself when nothing was edited, only the edited targets changed
otherwise, and the same once every field of every unit has been read; on
both roads of the splice."""

from __future__ import annotations

import pytest

import varno
from varno.exporters.regen import native_splice

NS12 = "urn:oasis:names:tc:xliff:document:1.2"
NS20 = "urn:oasis:names:tc:xliff:document:2.0"

XLIFF = (
    f'<?xml version="1.0" encoding="UTF-8"?>\n<xliff version="1.2" xmlns="{NS12}">\n'
    '<file original="app" source-language="en" target-language="de" datatype="plaintext"><body>\n'
    '  <trans-unit id="a" resname="k.a"><source>Copy %s to %d places</source>'
    '<target state="translated">%s an %d Stellen kopieren</target><note>a note</note></trans-unit>\n'
    '  <trans-unit id="b"><source>Click <g id="1">here</g> now<x id="2"/></source>'
    '<target>Klick <g id="1">hier</g> jetzt<x id="2"/></target></trans-unit>\n'
    '  <trans-unit id="c">\n    <source>New {0}</source>\n  </trans-unit>\n'
    '  <trans-unit id="d"><source>Tea &amp; cake</source><target>Tee <!-- kept -->&amp; Kuchen</target></trans-unit>\n'
    "</body></file>\n</xliff>\n"
)
XLIFF_EDITED = XLIFF.replace(
    '<target state="translated">%s an %d Stellen kopieren</target>',
    '<target state="translated"> an %d Stellen kopieren (neu)</target>',
).replace(
    "    <source>New {0}</source>\n  </trans-unit>",
    "    <source>New {0}</source>\n    <target>Neu &amp; &lt;mehr&gt;</target>\n  </trans-unit>",
)

XLIFF2 = (
    f'<?xml version="1.0" encoding="UTF-8"?>\n<xliff xmlns="{NS20}" version="2.0" srcLang="en">\n'
    '<file id="f"><unit id="u1"><segment id="s1"><source>Open %s</source></segment>'
    '<segment id="s2"><source>Close</source></segment></unit></file>\n</xliff>\n'
)
XLIFF2_EDITED = XLIFF2.replace('srcLang="en">', 'srcLang="en" trgLang="de">').replace(
    "<source>Open %s</source>", "<source>Open %s</source><target>Neu &amp; &lt;mehr&gt;</target>"
)

TMX = (
    '<?xml version="1.0" encoding="UTF-8"?>\n<tmx version="1.4"><header creationtool="t" creationtoolversion="1" '
    'segtype="sentence" o-tmf="x" adminlang="en" srclang="en" datatype="plaintext"/><body>\n'
    '<tu tuid="a" creationdate="20240101T000000Z" creationid="ann"><note>n</note><prop type="x-domain">UI</prop>'
    '<tuv xml:lang="en"><seg>Save %s</seg></tuv><tuv xml:lang="de"><seg>%s speichern</seg></tuv></tu>\n'
    '<tu tuid="b"><tuv xml:lang="en"><seg>Bold <bpt i="1">&lt;b&gt;</bpt>x<ept i="1">&lt;/b&gt;</ept></seg></tuv>'
    '<tuv xml:lang="de"><seg>Fett <bpt i="1">&lt;b&gt;</bpt>x<ept i="1">&lt;/b&gt;</ept></seg></tuv></tu>\n'
    '<tu><tuv xml:lang="en"><seg>Plain</seg></tuv><tuv xml:lang="de"><seg>Schlicht</seg></tuv>'
    '<tuv xml:lang="fr"><seg>Simple</seg></tuv></tu>\n'
    "</body></tmx>\n"
)
TMX_EDITED = (
    TMX.replace("<seg>%s speichern</seg>", "<seg>%s speichern (neu)</seg>")
    .replace("<seg>Schlicht</seg>", "<seg>Schlicht (neu)</seg>")
    .replace("<seg>Simple</seg>", "<seg>Simple (neu)</seg>")
)

_UNIT_FIELDS = (
    "source", "target", "targets", "plural", "tags", "meta", "status", "comments", "previous_context", "next_context",
    "extensions",
)
_TARGET_FIELDS = ("text", "status", "tags", "plural", "meta", "comments", "extensions")


def _read_every_field(document) -> None:
    for unit in document.data.values():
        for name in _UNIT_FIELDS:
            getattr(unit, name)
        for entry in unit.targets.values():
            for name in _TARGET_FIELDS:
                getattr(entry, name)


def _edit(document) -> None:
    for index, unit in enumerate(document.data.values()):
        if index % 2:
            continue
        if unit.target is not None:
            unit.target = unit.target.replace("{VARNO_P1}", "") + " (neu)"
        for entry in unit.targets.values():
            if entry.text is not None:
                entry.text += " (neu)"
        if unit.target is None and not unit.targets:
            unit.target = "Neu & <mehr>"


CASES = {
    "xliff": (XLIFF, XLIFF_EDITED, ".xlf", {}),
    "xliff 2": (XLIFF2, XLIFF2_EDITED, ".xlf", {"target_locale": "de"}),
    "tmx": (TMX, TMX_EDITED, ".tmx", {}),
}


@pytest.mark.parametrize("native", [True, False], ids=["native road", "python road"])
@pytest.mark.parametrize("how", ["unedited", "edited", "every field read"])
@pytest.mark.parametrize("name", list(CASES))
def test_regeneration_writes_the_bytes_it_always_wrote(tmp_path, monkeypatch, name, how, native):
    monkeypatch.setattr(native_splice, "ENABLED", native)
    text, edited, suffix, options = CASES[name]
    original = tmp_path / ("original" + suffix)
    original.write_bytes(text.encode("utf-8"))
    document = varno.parse.file(str(original))
    if how == "every field read":
        _read_every_field(document)
    if how != "unedited":
        _edit(document)
    output = tmp_path / ("out" + suffix)
    (document.regen.tmx if suffix == ".tmx" else document.regen.xliff)(str(original), str(output), **options)
    assert output.read_bytes().decode("utf-8") == (text if how == "unedited" else edited)
