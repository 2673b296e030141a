"""Every refusal of a malformed or hostile input names the file first, as
`FILE[:LINE]: cause`, on every door that reaches it: the readers by path
and by format, sync and async, whole and streamed, the converters and the
regenerations that read it as their original.

A regeneration parses its XML original with the XML parser, whose faults
keep their own shape, the file named at the end ("invalid XML: ... in
FILE"); every other refusal starts with the file."""

from __future__ import annotations

import json
import re
import zipfile
from collections.abc import Callable
from pathlib import Path

import pytest

from doors import all_doors
from originals import build_idml, build_xlsx

XLIFF = (
    '<?xml version="1.0" encoding="UTF-8"?>\n'
    '<xliff xmlns="urn:oasis:names:tc:xliff:document:1.2" version="1.2">\n'
    '<file original="app" source-language="en" target-language="de" datatype="plaintext"><body>\n'
    '<trans-unit id="plain"><source>Save</source><target>Sichern</target></trans-unit>\n'
    '<trans-unit id="u1"><source>Click <g id="1">here</g></source><target>Klick <g id="1">hier</g></target></trans-unit>\n'
    "</body></file></xliff>\n"
)
TMX = (
    '<?xml version="1.0" encoding="UTF-8"?>\n<tmx version="1.4"><header srclang="en" datatype="plaintext" '
    'segtype="sentence" adminlang="en" creationtool="t" creationtoolversion="1" o-tmf="x"/>\n<body>\n'
    '<tu tuid="plain"><tuv xml:lang="en"><seg>Save</seg></tuv><tuv xml:lang="de"><seg>Sichern</seg></tuv></tu>\n'
    '<tu tuid="u1"><tuv xml:lang="en"><seg>Click <bpt i="1">&lt;b&gt;</bpt>here<ept i="1">&lt;/b&gt;</ept></seg></tuv>'
    '<tuv xml:lang="de"><seg>Klick <bpt i="1">&lt;b&gt;</bpt>hier<ept i="1">&lt;/b&gt;</ept></seg></tuv></tu>\n'
    "</body></tmx>\n"
)
CODED_SOURCE = "Click <g id=\"1\">here</g>"
# One entity of 100,000 characters used 20,000 times: two gigabytes if expanded.
QUADRATIC = '<!ENTITY a "' + "x" * 100_000 + '">'
MANY_PLACEHOLDERS = "%s {x} " * 5000


def _text(name: str, text: str) -> Callable[[Path], Path]:
    def build(directory: Path) -> Path:
        path = directory / name
        path.write_text(text, encoding="utf-8")
        return path

    return build


def _cut(text: str) -> str:
    return text[: text.index("</body>")]


def _with_entity(text: str, root: str, declarations: str, uses: str) -> str:
    declaration, rest = text.split("\n", 1)
    rest = rest.replace(">Save<", ">" + uses + "<", 1)
    return declaration + "\n" + f"<!DOCTYPE {root} [{declarations}]>\n" + rest


def _bomb(kind: str) -> Callable[[Path], Path]:
    def build(directory: Path) -> Path:
        original = build_xlsx(directory) if kind == "xlsx" else build_idml(directory)
        path = directory / ("bomb." + kind)
        path.write_bytes(original.read_bytes())
        with zipfile.ZipFile(path, "a", zipfile.ZIP_DEFLATED) as archive:
            archive.writestr("media/bomb.bin", b"\0" * 4_000_000)
        return path

    return build


XML_FAULT = "invalid XML: .* in {path}$"
CASES: dict[str, tuple[Callable[[Path], Path], str, str, str | None]] = {
    # name: (build, format, the readers' refusal after "FILE", a regeneration's, when it reaches one)
    "xliff cut before its root closes": (
        _text("cut.xlf", _cut(XLIFF)), "xliff", ": XML document ended before the root element was closed at line \\d+, column \\d+$", XML_FAULT,
    ),
    "tmx cut before its root closes": (
        _text("cut.tmx", _cut(TMX)), "tmx", ": XML document ended before the root element was closed at line \\d+, column \\d+$", XML_FAULT,
    ),
    "xliff with an undeclared entity": (
        _text("entity.xlf", XLIFF.replace(">Save<", ">&e;<", 1)), "xliff", ": unresolved XML entity reference: &e; at line \\d+, column \\d+$",
        XML_FAULT,
    ),
    "tmx with an undeclared entity": (
        _text("entity.tmx", TMX.replace(">Save<", ">&e;<", 1)), "tmx", ": unresolved XML entity reference: &e; at line \\d+, column \\d+$",
        XML_FAULT,
    ),
    "xliff of quadratic entities": (
        _text("quadratic.xlf", _with_entity(XLIFF, "xliff", QUADRATIC, "&a;" * 20_000)), "xliff",
        ": unresolved XML entity reference: &a; at line \\d+, column \\d+$", XML_FAULT,
    ),
    "tmx of quadratic entities": (
        _text("quadratic.tmx", _with_entity(TMX, "tmx", QUADRATIC, "&a;" * 20_000)), "tmx",
        ": unresolved XML entity reference: &a; at line \\d+, column \\d+$", XML_FAULT,
    ),
    "xlsx holding a ZIP bomb": (
        _bomb("xlsx"), "xlsx", ": suspicious compression ratio in XLSX ZIP entry: media/bomb.bin$",
        "{path}: suspicious compression ratio in XLSX ZIP entry: media/bomb.bin$",
    ),
    "idml holding a ZIP bomb": (
        _bomb("idml"), "idml", ": suspicious compression ratio in IDML ZIP entry: media/bomb.bin$",
        "{path}: suspicious compression ratio in IDML ZIP entry: media/bomb.bin$",
    ),
    "csv field past the field limit": (
        _text("big.csv", 'id,source,target\nplain,Save,Sichern\nu1,"' + "x" * 300_000 + '",y\n'), "csv",
        r":3: CSV record cannot be read: field larger than field limit \(131072\)$",
        r"{path}:3: CSV record cannot be read: field larger than field limit \(131072\)$",
    ),
}

# A unit past the placeholder limit is no refusal: every reading door keeps
# it as written, its placeholders as plain text, and says so naming it.
KEPT = {
    "json i18n": (_text("many.json", json.dumps({"plain": "Save", "u1": MANY_PLACEHOLDERS})), "json_i18n"),
    "csv": (_text("many.csv", f"id,source,target\nplain,Save,Sichern\nu1,{MANY_PLACEHOLDERS},x\n"), "csv"),
    "xliff": (_text("many.xlf", XLIFF.replace(CODED_SOURCE, MANY_PLACEHOLDERS)), "xliff"),
    "tmx": (_text("many.tmx", TMX.replace(">Save<", ">" + MANY_PLACEHOLDERS + "<", 1)), "tmx"),
    "po": (
        _text(
            "many.po",
            'msgid ""\nmsgstr "Content-Type: text/plain; charset=UTF-8\\n"\n\n'
            f'msgid "Save"\nmsgstr "Sichern"\n\n#, c-format\nmsgctxt "u1"\nmsgid "{MANY_PLACEHOLDERS}"\nmsgstr ""\n',
        ),
        "po",
    ),
}

# Doors of any format, which read the file by its detected format.
_ANY_FORMAT = {"file", "files", "to_dict", "write_jsonl", "import_file", "import_file_async", "parse", "to_jsonl"}


def _reads(label: str, fmt: str) -> bool:
    """Whether the door `label` reads its path as a file of format `fmt`."""
    module, _, name = label.rpartition(".")
    if module.startswith(("varno.parse", "varno.stream", "varno.importers", "varno.Varno")):
        base = name.removeprefix("import_")
        for suffix in ("_async", "_targets", "_parallel", "_batches"):
            base = base.removesuffix(suffix)
        return base == fmt or name in _ANY_FORMAT
    if module in ("varno.convert", "varno.quick_parse.async_"):
        return name.startswith(fmt + "_to_")
    return False


def _regenerates(label: str, fmt: str) -> bool:
    """Whether the door `label` takes its path as the original of format `fmt`."""
    name = label.rpartition(".")[2]
    if ".regen" in label or name.startswith("regen_"):
        return name.removeprefix("regen_").removesuffix("_async") == fmt
    return fmt in ("idml", "html", "docx", "pptx") and name == fmt + "(source)"


def _reaches(case: str, label: str) -> bool:
    _build, fmt, _refusal, regeneration = CASES[case]
    # The multi-target readers hand on their units unprojected.
    if "placeholder" in case and label.endswith("_targets"):
        return False
    return _reads(label, fmt) or (regeneration is not None and _regenerates(label, fmt))


DOORS = all_doors()
TABLE = [pytest.param(case, label, id=f"{case}-{label}") for case in CASES for label in sorted(DOORS) if _reaches(case, label)]


@pytest.mark.parametrize(("case", "door"), TABLE)
def test_the_refusal_names_the_file(tmp_path: Path, case: str, door: str) -> None:
    build, fmt, refusal, regeneration = CASES[case]
    originals = tmp_path / "originals"
    originals.mkdir()
    path = build(originals)
    workdir = tmp_path / "work"
    workdir.mkdir()
    with pytest.raises(ValueError) as refused:
        DOORS[door](str(path), workdir)
    message = str(refused.value)
    if _reads(door, fmt):
        expected = "^" + re.escape(str(path)) + refusal
    else:
        assert regeneration is not None
        expected = "^" + regeneration.replace("{path}", re.escape(str(path)))
    assert re.search(expected, message), message
    # Nothing is written where a refused read was to be written.
    assert [entry.name for entry in workdir.rglob("*") if entry.is_file() and entry.suffix != ".po"] in (
        [], ["en.json"], ["good.po"],
    )


KEPT_TABLE = [
    pytest.param(case, label, id=f"{case}-{label}")
    for case, (_build, fmt) in KEPT.items()
    for label in sorted(DOORS)
    if _reads(label, fmt) and not label.endswith("_targets")
]


@pytest.mark.parametrize(("case", "door"), KEPT_TABLE)
def test_a_unit_past_the_placeholder_limit_is_kept(
    tmp_path: Path, caplog: pytest.LogCaptureFixture, case: str, door: str
) -> None:
    build, _fmt = KEPT[case]
    originals = tmp_path / "originals"
    originals.mkdir()
    path = build(originals)
    workdir = tmp_path / "work"
    workdir.mkdir()
    with caplog.at_level("WARNING"):
        DOORS[door](str(path), workdir)
    warnings = [r.getMessage() for r in caplog.records if "placeholder occurrence limit" in r.getMessage()]
    assert warnings, door
    for warning in warnings:
        assert "kept as written" in warning and len(warning) < 300, warning


def test_every_case_reaches_the_doors_of_its_format() -> None:
    # Each case has its format's readers, by path and by format, and the
    # regenerations where they take such an original.
    for case, (_build, fmt, _refusal, regeneration) in CASES.items():
        labels = {label for label in DOORS if _reads(label, fmt)}
        assert {"varno.parse.file", "varno.stream.async_.file", f"varno.parse.{fmt}", f"varno.stream.{fmt}"} <= labels, case
        if regeneration is not None:
            assert f"varno.export.regen.{fmt}_async" in DOORS and _regenerates(f"varno.export.regen.{fmt}_async", fmt)
