"""VarnoWriter: the canonical round trip through VarnoReader, the lifecycle,
and that the file is removed whenever the writer does not close cleanly."""

import gc
import os
from types import SimpleNamespace

import pytest

import varno._interchange_native as native
from varno.data.structure import (
    AdjacentContext,
    CodePart,
    Comment,
    Data,
    Meta,
    Origin,
    Plural,
    PluralCategory,
    Tags,
    TargetData,
    TargetTags,
    TextPart,
    TranslationStatus,
)
from varno.data.tag_types import TieData, TieType

HEADER_ARGS = dict(
    source_locale="en",
    target_locale=None,
    target_locales=[],
    format_version="0.1",
    export_origin="",
    export_timestamp="",
    source_language=None,
    target_language=None,
    target_languages=[],
    extensions={},
)


def make_writer(path, **overrides):
    return native.VarnoWriter(str(path), **{**HEADER_ARGS, **overrides})


def full_data() -> Data:
    tie = TieData(id="1", type=TieType.B_OPEN, attributes={"class": "x"}, attribute_data="d", position=-1,
                  order=2, pair_id="p", original_name="b", original_text="<b>")
    return Data(
        source='Say "hi"\t\\ \x1b é',
        target="",
        targets={
            "de": TargetData(text="Hallo", status=TranslationStatus.REVIEWED,
                             tags=TargetTags(tag_map={"1": tie}, parts=[CodePart("1"), TextPart("Hallo")]),
                             plural=Plural(variant="v", count=3, category=PluralCategory.FEW),
                             meta=Meta(created="2024-01-01", extensions={"m": "1"}),
                             comments=[Comment(context="c")], extensions={"te": "1"}),
            "fr": TargetData(),
        },
        plural=Plural(variant="", count=0, category=PluralCategory.OTHER, extensions={"pe": "1"}),
        tags=Tags(source_tag_map={"1": tie}, source_parts=[TextPart("a"), CodePart("1")]),
        meta=Meta(usage_count=0, last_used="l", max_length=2**63 - 1, min_length=-(2**63)),
        status=TranslationStatus.NEW,
        comments=[Comment(context="one", timestamp="t", context_key="k",
                          origin=Origin(system="s", project="p", creator_id="c", extensions={"o": "1"}),
                          extensions={"ce": "1"}),
                  Comment(context="two")],
        previous_context=AdjacentContext(unit_id="p", source="ps", extensions={"x": "y"}),
        next_context=AdjacentContext(target="nt"),
        extensions={"b": "2", "a": "1"},
    )


def test_round_trip_is_equal_and_byte_stable(tmp_path):
    header = dict(HEADER_ARGS, source_locale="", target_locale="de", target_locales=["de", "fr"],
                  format_version="0.10", export_origin="o", export_timestamp="now", source_language="English",
                  target_language="", target_languages=["German"], extensions={"z": "1", "a": "2"})
    units = [("one", full_data()), ("two", Data(source="")), ("é \"3\"", Data(source="x", target="y"))]
    first = tmp_path / "first.varno"
    writer = make_writer(first, **header)
    for unit_id, data in units:
        writer.write(unit_id, data)
    writer.close()

    reader = native.VarnoReader(str(first))
    assert reader.read_batch() == units
    assert [reader.target_locale, reader.target_locales, reader.format_version] == ["de", ["de", "fr"], "0.10"]
    assert [reader.source_locale, reader.target_language, reader.target_languages] == ["", "", ["German"]]
    assert list(reader.extensions.items()) == [("z", "1"), ("a", "2")]

    second = tmp_path / "second.varno"
    again = native.VarnoWriter(
        str(second), reader.source_locale, reader.target_locale, reader.target_locales, reader.format_version,
        reader.export_origin, reader.export_timestamp, reader.source_language, reader.target_language,
        reader.target_languages, reader.extensions)
    for unit_id, data in native.VarnoReader(str(first)).read_batch():
        again.write(unit_id, data)
    again.close()
    assert second.read_bytes() == first.read_bytes()


def test_repeated_unit_id_aborts_and_removes_the_file(tmp_path):
    path = tmp_path / "out.varno"
    writer = make_writer(path)
    writer.write("u", Data(source="a"))
    with pytest.raises(ValueError, match=r'^duplicate key "u" in document\.units$'):
        writer.write("u", Data(source="b"))
    assert not path.exists()
    assert writer.closed
    with pytest.raises(RuntimeError, match="^Varno writer is aborted$"):
        writer.write("v", Data(source="c"))


def test_overlong_line_aborts(tmp_path):
    path = tmp_path / "out.varno"
    writer = make_writer(path)
    writer.write("u", Data(source="x" * (1_048_576 - 13)))
    with pytest.raises(ValueError, match=r"^canonical line is 1048577 bytes; maximum is 1048576 bytes$"):
        writer.write("v", Data(source="x" * (1_048_576 - 14) + "\n"))
    assert not path.exists() and writer.closed


def test_unconvertible_data_aborts(tmp_path):
    path = tmp_path / "out.varno"
    writer = make_writer(path)
    # Read by attribute name: an object lacking the attributes of a Data.
    with pytest.raises(AttributeError):
        writer.write("u", SimpleNamespace(source="x"))
    assert not path.exists()
    with pytest.raises(RuntimeError, match="^Varno writer is aborted$"):
        writer.write("v", Data(source=""))


def test_wrong_unit_id_type_leaves_the_writer_open(tmp_path):
    path = tmp_path / "out.varno"
    writer = make_writer(path)
    with pytest.raises(TypeError) as raised:
        writer.write(5, Data(source=""))
    assert raised.value.__notes__ == ["while processing 'unit_id'"]
    writer.write("u", Data(source=""))
    writer.close()
    assert path.read_text().endswith('unit "u" {\n  source = ""\n}\n')


def test_construction_truncates_and_header_waits_for_close(tmp_path):
    path = tmp_path / "out.varno"
    path.write_text("old content")
    writer = make_writer(path)
    assert path.read_bytes() == b""
    assert not writer.closed
    assert writer.close() is None
    assert writer.close() is None
    assert writer.closed
    assert path.read_text() == '@varno 1\ndocument {\n  source_locale = "en"\n}\n'
    assert writer.abort() is None
    assert path.exists()
    with pytest.raises(RuntimeError, match="^Varno writer is closed$"):
        writer.write("u", Data(source=""))


def test_abort_and_drop_remove_the_file(tmp_path):
    path = tmp_path / "out.varno"
    writer = make_writer(path)
    writer.write("u", Data(source=""))
    assert writer.abort() is None
    assert not path.exists() and writer.closed
    assert writer.close() is None and not path.exists()

    writer = make_writer(path)
    os.remove(path)
    assert writer.abort() is None

    writer = make_writer(path)
    del writer
    gc.collect()
    assert not path.exists()


@pytest.mark.parametrize(
    ("overrides", "exception", "message"),
    [
        ({"extensions": None}, ValueError, "extensions must be a dict"),
        ({"target_locales": "de"}, TypeError, None),
        ({"target_locale": 5}, TypeError, None),
        ({"extensions": {"k": 1}}, TypeError, None),
    ],
)
def test_constructor_argument_errors_leave_the_file_untouched(tmp_path, overrides, exception, message):
    path = tmp_path / "out.varno"
    path.write_text("keep")
    with pytest.raises(exception) as raised:
        make_writer(path, **overrides)
    if message is not None:
        assert str(raised.value) == message
    assert path.read_text() == "keep"


def test_header_failures_remove_the_file(tmp_path):
    path = tmp_path / "out.varno"
    with pytest.raises(ValueError, match=r"^canonical line is \d+ bytes; maximum is 1048576 bytes$"):
        make_writer(path, export_origin="x" * 1_048_576)
    assert not path.exists()


def test_open_failures(tmp_path):
    missing = tmp_path / "no" / "out.varno"
    with pytest.raises(FileNotFoundError) as raised:
        make_writer(missing)
    assert raised.value.filename is None
    assert not missing.parent.exists()
    if os.geteuid() != 0:
        locked = tmp_path / "locked.varno"
        locked.write_text("keep")
        locked.chmod(0o444)
        with pytest.raises(PermissionError):
            make_writer(locked)
        assert locked.read_text() == "keep"


def test_signatures(tmp_path):
    assert native.VarnoWriter.__text_signature__ == (
        "(path, source_locale, target_locale, target_locales, format_version, export_origin, export_timestamp, "
        "source_language, target_language, target_languages, extensions)"
    )
    assert native.VarnoWriter.write.__text_signature__ == "($self, unit_id, data)"
    writer = make_writer(tmp_path / "out.varno")
    with pytest.raises(TypeError, match=r"^VarnoWriter\.write\(\) missing 1 required positional argument: 'data'$"):
        writer.write("u")
    assert not writer.closed
