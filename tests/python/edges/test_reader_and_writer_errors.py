"""Errors of the right kind: readers and regeneration refuse malformed input
with ValueError naming where it is, and a native write that the system stops
reports the system's error."""

from __future__ import annotations

import errno
import os
import re
import subprocess
import sys
import textwrap
import zipfile

import pytest

import varno
from originals import IDML_NS, TMX, XLIFF, build_idml, build_xlsx, document_of, hello_unit, run, set_translation


def _damaged_sheet(path):
    with zipfile.ZipFile(build_xlsx(path.parent)) as original, zipfile.ZipFile(path, "w") as copy:
        for info in original.infolist():
            data = original.read(info.filename)
            if info.filename.startswith("xl/worksheets/sheet"):
                data = data[: len(data) // 2]
            copy.writestr(info.filename, data)


@pytest.mark.parametrize("door", ["parse", "stream"])
def test_a_damaged_worksheet_is_malformed_input(tmp_path, door):
    path = tmp_path / "damaged.xlsx"
    _damaged_sheet(path)
    with pytest.raises(ValueError, match="^" + re.escape(str(path)) + ": XLSX workbook part is not well-formed XML: "):
        if door == "parse":
            varno.parse.xlsx(str(path))
        else:
            list(varno.stream.xlsx(str(path)).items)


@pytest.mark.parametrize("door", ["parse.csv", "stream.csv", "parse.file", "regen.csv", "regen.csv_async"])
def test_a_field_over_the_csv_limit_is_malformed_input(tmp_path, door):
    path = tmp_path / "big.csv"
    path.write_text('id,source,target\nu0,Hello,Hallo\nu1,"' + "x" * 200_000 + '",y\n', encoding="utf-8")
    document = varno.data.structure.BaseStructure("en", "de", {"u0": varno.data.structure.Data(source="Hello", target="Hi")})
    message = re.escape(str(path)) + r":3: CSV record cannot be read: field larger than field limit \(131072\)$"
    with pytest.raises(ValueError, match="^" + message):
        if door == "parse.csv":
            varno.parse.csv(str(path))
        elif door == "stream.csv":
            list(varno.stream.csv(str(path)).items)
        elif door == "parse.file":
            varno.parse.file(str(path))
        else:
            run(getattr(varno.export.regen, door.split(".")[1])(document, str(path), str(tmp_path / "out.csv")))
    assert not (tmp_path / "out.csv").exists()


# Entities that expand ten times at each of eight levels: the parser stops
# them, and the original is refused naming its file (and member), line and column.
LAUGHS = (
    '<!ENTITY a "aaaaaaaaaa">'
    + "".join(f'<!ENTITY {chr(98 + level)} "' + f"&{chr(97 + level)};" * 10 + '">' for level in range(8))
    + "]>"
)


def _with_laughs(text: str, root: str) -> str:
    """The document with the entities declared before its root and the root's first text made of them."""
    declaration, rest = text.split("\n", 1) if text.startswith("<?xml") else ("", text)
    return declaration + f"<!DOCTYPE {root} [" + LAUGHS + rest.replace(">Hello<", ">&i;<", 1)


def _laughing_text(name: str, text: str, root: str):
    def build(directory):
        path = directory / name
        path.write_text(_with_laughs(text, root), encoding="utf-8")
        return path

    return build


def _laughing_xlsx(directory):
    path = directory / "laughs.xlsx"
    with zipfile.ZipFile(build_xlsx(directory)) as original, zipfile.ZipFile(path, "w") as copy:
        for info in original.infolist():
            data = original.read(info.filename)
            if info.filename.startswith("xl/worksheets/sheet"):
                data = _with_laughs(data.decode("utf-8"), "worksheet").encode("utf-8")
            copy.writestr(info.filename, data)
    return path


def _laughing_idml(directory):
    story = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        f'<idPkg:Story xmlns:idPkg="{IDML_NS}" DOMVersion="8.0"><Story Self="u1"><ParagraphStyleRange>'
        "<CharacterStyleRange><Content>Hello</Content></CharacterStyleRange>"
        "</ParagraphStyleRange></Story></idPkg:Story>"
    )
    return build_idml(directory, story=_with_laughs(story, "idPkg:Story"))


LAUGHING = {
    "xliff": (_laughing_text("laughs.xlf", XLIFF, "xliff"), None),
    "tmx": (_laughing_text("laughs.tmx", TMX, "tmx"), None),
    "xlsx": (_laughing_xlsx, "xl/worksheets/sheet1.xml"),
    "idml": (_laughing_idml, "Stories/Story_u1.xml"),
}


def _plain_document(directory, kind):
    """A document read from the plain original of the kind, its unit translated."""
    from originals import ORIGINALS

    plain = directory / "plain"
    plain.mkdir()
    document = document_of(ORIGINALS[kind](plain))
    set_translation(document, hello_unit(document), "Neu")
    return document


@pytest.mark.parametrize("road", ["sync", "async"])
@pytest.mark.parametrize("kind", sorted(LAUGHING))
def test_regenerating_from_an_original_of_growing_entities_names_the_place(tmp_path, kind, road):
    build, member = LAUGHING[kind]
    original = build(tmp_path)
    output = tmp_path / ("out." + kind)
    name = kind if road == "sync" else kind + "_async"
    where = f" in {member} of {original}" if member else f" in {original}"
    with pytest.raises(ValueError, match=r"^invalid XML: .* at line \d+, column \d+" + re.escape(where) + "$"):
        run(getattr(varno.export.regen, name)(_plain_document(tmp_path, kind), str(original), str(output)))
    assert not output.exists()


def test_reading_an_idml_story_of_growing_entities_names_the_place(tmp_path):
    original = _laughing_idml(tmp_path)
    where = f" in Stories/Story_u1.xml of {original}"
    with pytest.raises(ValueError, match=r"^invalid XML: .* at line \d+, column \d+" + re.escape(where) + "$"):
        varno.parse.file(str(original))


WRITE_UNDER_A_FILE_SIZE_LIMIT = textwrap.dedent(
    """
    import errno, json, resource, signal, sys
    import varno
    from varno.data.structure import BaseStructure, Data

    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (100_000, 100_000))
    units = {f"u{i}": Data(source="Hello " * 20, target="Hallo " * 20) for i in range(2000)}
    try:
        getattr(BaseStructure("en", "de", units).export, sys.argv[2])(sys.argv[1])
    except OSError as error:
        print(json.dumps([type(error).__name__, error.errno, error.strerror, error.filename]))
    """
)


@pytest.mark.parametrize("fmt", ["xliff", "tmx"])
def test_a_native_write_stopped_by_the_system_reports_errno_and_the_target(tmp_path, fmt):
    # A file size limit stops the write as a full disk does, with EFBIG for ENOSPC.
    target = tmp_path / ("out." + fmt)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    done = subprocess.run([sys.executable, "-c", WRITE_UNDER_A_FILE_SIZE_LIMIT, str(target), fmt],
                          capture_output=True, text=True, env=env, check=True)
    assert done.stdout.strip() == f'["OSError", {errno.EFBIG}, "{os.strerror(errno.EFBIG)}", "{target}"]'
    assert not target.exists() and os.listdir(tmp_path) == []


STYLED_STORY = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
    f'<idPkg:Story xmlns:idPkg="{IDML_NS}" DOMVersion="8.0"><Story Self="u1"><ParagraphStyleRange>'
    '<CharacterStyleRange AppliedCharacterStyle="CharacterStyle/$ID/[No character style]"><Content>Hello </Content>'
    '</CharacterStyleRange><CharacterStyleRange AppliedCharacterStyle="CharacterStyle/Bold"><Content>world</Content>'
    "</CharacterStyleRange></ParagraphStyleRange></Story></idPkg:Story>"
)
LIMIT = 10_000_000


@pytest.mark.parametrize(
    ("styled", "translation", "refused"),
    [
        (False, "a" * LIMIT, False),
        (False, "a" * (LIMIT + 1), True),
        (False, "é" * (LIMIT // 2) + "a", True),
        # Each character range is a text node of its own.
        (True, "a" * (LIMIT - 10) + "{VARNO_P1}" + "b" * (LIMIT - 10) + "{VARNO_P2}", False),
        (True, "a{VARNO_P1}" + "b" * (LIMIT + 1) + "{VARNO_P2}", True),
    ],
    ids=["plain-at-the-limit", "plain-over", "plain-over-in-utf8", "coded-runs-under", "coded-run-over"],
)
def test_the_idml_writer_refuses_a_text_node_its_reader_would(tmp_path, styled, translation, refused):
    original = build_idml(tmp_path, story=STYLED_STORY) if styled else build_idml(tmp_path)
    document = varno.parse.file(str(original))
    (unit_id,) = document.data
    set_translation(document, unit_id, translation)
    output = tmp_path / "out.idml"
    if refused:
        with pytest.raises(ValueError, match=f"^IDML text of unit '{re.escape(unit_id)}' has a run of \\d+ bytes; "
                                             f"an IDML text node holds at most {LIMIT}$"):
            varno.export.regen.idml(document, str(original), str(output))
        assert not output.exists()
    else:
        varno.export.regen.idml(document, str(original), str(output))
        written = varno.parse.file(str(output)).data[unit_id].source
        assert written.replace("{VARNO_P1}", "").replace("{VARNO_P2}", "") == translation.replace(
            "{VARNO_P1}", "").replace("{VARNO_P2}", "")
