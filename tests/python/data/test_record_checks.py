"""The records' constructors and their dataclass twins are written from one
field table by `tools/record_checks.py`; the sources must hold what the
table makes, and a hand edit of either shows as out of date."""

from __future__ import annotations

import dataclasses
import runpy
import subprocess
import sys
from pathlib import Path
from types import SimpleNamespace

import pytest

from varno.data import structure

TOOL = Path(__file__).resolve().parents[3] / "tools" / "record_checks.py"


def _tool() -> SimpleNamespace:
    return SimpleNamespace(**runpy.run_path(str(TOOL)))


def test_the_constructors_and_twins_are_what_the_table_makes() -> None:
    done = subprocess.run([sys.executable, str(TOOL), "--check"], capture_output=True, text=True, check=False)
    assert done.returncode == 0, done.stderr


@pytest.mark.parametrize(
    ("module", "edit"),
    [
        # A check that names another type than the table says.
        ("records", ('raise expected_type_error("int or None", count)', 'raise expected_type_error("int", count)')),
        # A default the constructor changed alone.
        ("records", ('format_version: object = "0.1",', 'format_version: object = "0.2",')),
        # A copy that shares a container with its original.
        ("records", ("self.category, dict(self.extensions))", "self.category, self.extensions)")),
        # A twin whose field lost its default.
        ("twins", ("    count: int | None = None\n", "    count: int | None\n")),
        # A setter whose check was dropped: the target's tags take anything.
        ("records", (
            "    def tags(self, value: object) -> None:\n        self._edited = True\n"
            "        if value is not None and not isinstance(value, TargetTags):\n"
            '            raise expected_type_error("varno.data.structure.TargetTags or None", value)\n',
            "    def tags(self, value: object) -> None:\n        self._edited = True\n",
        )),
        # A setter that keeps a list as handed, unchecked.
        ("records", ("        self._target_parts = _held_list(value)\n", "        self._target_parts = value  # type: ignore\n")),
        # A setter gone: the property can no longer be set.
        ("records", (
            "    @comments.setter\n    def comments(self, value: object) -> None:\n        self._comments = _held_list(value)\n\n",
            "",
        )),
    ],
    ids=["check text", "constructor default", "shared copy", "twin default", "setter check dropped",
         "setter keeps what it is handed", "setter gone"],
)
def test_a_hand_edit_is_out_of_date(module: str, edit: tuple[str, str]) -> None:
    tool = _tool()
    path, make = (tool.RECORDS_MODULE, tool.records_source) if module == "records" else (
        tool.TWINS_MODULE, tool.twins_source)
    source = path.read_text(encoding="utf-8")
    old, new = edit
    assert source.count(old) >= 1
    changed = source.replace(old, new, 1)
    assert make(changed) == source


def test_every_twin_lists_its_records_constructor() -> None:
    # What `dataclasses` reads of a record (names, order, defaults) is what
    # its constructor takes and does when an argument is omitted.
    tool = _tool()
    for name, fields in tool.RECORDS.items():
        record = getattr(structure, name)
        table = dataclasses.fields(record)
        assert [item.name for item in table] == [field.name for field in fields], name
        required = [field.name for field in fields if field.default is None]
        args = {key: "x" if key != "data" else {} for key in required}
        if name == "ConversionStats":
            args = {key: 0 for key in required}
        made = record(**args)
        for item, field in zip(table, fields, strict=True):
            if field.default is None:
                continue
            value = getattr(made, item.name)
            if item.default_factory is not dataclasses.MISSING:
                assert value == item.default_factory(), (name, item.name)
            else:
                assert value == item.default, (name, item.name)


def test_a_member_the_tool_does_not_write_stays_out_of_its_stretch() -> None:
    tool = _tool()
    source = tool.RECORDS_MODULE.read_text(encoding="utf-8")
    end = "        return (self.context,)\n"
    assert tool.STRETCH_END in source and end in source
    # A hand-written method moved inside the marks would be overwritten.
    moved = source.replace(
        "    def __getnewargs__(self) -> tuple[str]:\n" + end, "", 1
    ).replace(
        "            f\"context_key={self.context_key!r}, extensions={_shown(self._extensions, OMITTED_DICT)})\"\n        )\n",
        "            f\"context_key={self.context_key!r}, extensions={_shown(self._extensions, OMITTED_DICT)})\"\n        )\n\n"
        "    def __getnewargs__(self) -> tuple[str]:\n" + end, 1,
    )
    assert moved != source
    with pytest.raises(SystemExit, match="does not write stands in its stretch"):
        tool.records_source(moved)


@pytest.mark.parametrize(
    ("record", "field", "wrong", "named"),
    [
        (lambda: structure.TargetData(), "tags", structure.Tags(), "varno.data.structure.TargetTags or None"),
        (lambda: structure.Data("a"), "tags", structure.TargetTags(), "varno.data.structure.Tags or None"),
        (lambda: structure.Data("a"), "targets", [], "dict"),
        (lambda: structure.Data("a"), "meta", {}, "varno.data.structure.Meta"),
        (lambda: structure.TargetData(), "comments", (), "list"),
        (lambda: structure.Tags(), "target_parts", "ab", "list"),
        (lambda: structure.Tags(), "target_tag_map", [], "dict"),
        (lambda: structure.Comment("c"), "extensions", [], "dict"),
    ],
    ids=["target tags", "unit tags", "targets", "meta", "target comments", "target parts", "target tag map",
         "comment extensions"],
)
def test_the_written_setters_refuse_a_wrong_type(record, field: str, wrong: object, named: str) -> None:
    made = record()
    with pytest.raises(TypeError, match=named):
        setattr(made, field, wrong)
