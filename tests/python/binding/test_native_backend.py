"""The binding against the native module itself."""

import os

import pytest

from varno.data.structure import BaseStructure, Data, StreamingStructure
from varno.parsers.interchange import (
    attach_native_items,
    convert_native_path,
    iter_native_records,
    native_backend_version,
    open_native_reader,
    try_native_base_export,
    try_native_interchange_export,
    try_native_materialize,
)


@pytest.fixture(scope="module")
def real():
    try:
        import varno._interchange_native as module
    except ImportError:
        pytest.skip("the native module is not built")
    for name in ("Reader", "materialize_interchange", "convert_interchange", "export_base_interchange"):
        if not hasattr(module, name):
            pytest.skip(f"the native module has no {name} yet")
    return module


TMX = """<?xml version="1.0" encoding="UTF-8"?>
<tmx version="1.4">
  <header creationtool="test" creationtoolversion="1" segtype="sentence" o-tmf="none"
          adminlang="en" srclang="en" datatype="plaintext"/>
  <body>
{units}
  </body>
</tmx>
"""

UNIT = """    <tu tuid="{id}">
      <tuv xml:lang="en"><seg>{source}</seg></tuv>
      <tuv xml:lang="de"><seg>{target}</seg></tuv>
    </tu>"""


def tmx_file(directory, count=3, name="in.tmx"):
    units = "\n".join(UNIT.format(id=f"t{index}", source=f"Hello {index}", target=f"Hallo {index}") for index in range(count))
    path = directory / name
    path.write_text(TMX.format(units=units), encoding="utf-8")
    return path


def test_backend_version(real):
    assert native_backend_version() == real.backend_version()


def test_records_of_a_tmx_file_in_order(real, workdir):
    reader = open_native_reader(str(tmx_file(workdir, 600)), "tmx")
    ids = [record[1] for record in iter_native_records(reader)]
    assert ids == [f"t{index}" for index in range(600)]
    assert reader.closed


def test_a_tmx_file_of_plain_units_materialises(real, workdir):
    document = try_native_materialize(tmx_file(workdir), "tmx")
    assert isinstance(document, BaseStructure)
    assert list(document.data) == ["t0", "t1", "t2"]


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda path: try_native_materialize(path, "json"), "^format_name must be 'tmx' or 'xliff', got "),
        (lambda path: try_native_materialize(path, "tmx", mode="fast"), "^mode must be 'full', 'text', or 'text_status', got "),
        (lambda path: open_native_reader(str(path), "json"), "^format_name must be 'tmx' or 'xliff', got "),
    ],
)
def test_native_refusals_of_names(real, workdir, call, message):
    with pytest.raises(ValueError, match=message):
        call(tmx_file(workdir))


def test_copy_if_same_copies_the_source_byte_for_byte(real, workdir):
    source = tmx_file(workdir, 4)
    target = workdir / "out" / "copy.tmx"
    assert convert_native_path(source, target, "tmx", "tmx", copy_if_same=True) == 4
    assert target.read_bytes() == source.read_bytes()
    assert os.listdir(target.parent) == ["copy.tmx"]


def test_conversion_to_an_unknown_format_leaves_nothing(real, workdir):
    source = tmx_file(workdir)
    with pytest.raises(ValueError, match="^format_name must be 'tmx' or 'xliff', got "):
        convert_native_path(source, workdir / "out.csv", "tmx", "csv")
    assert sorted(os.listdir(workdir)) == ["in.tmx"]


def test_po_to_po_declines_and_keeps_the_target(real, workdir):
    target = workdir / "out.po"
    target.write_text("old")
    assert convert_native_path(workdir / "missing.po", target, "po", "po") is None
    assert target.read_text() == "old"
    assert sorted(os.listdir(workdir)) == ["out.po"]


def test_a_streamed_tmx_file_reexports_as_a_copy(real, workdir):
    source = tmx_file(workdir, 5)
    released = []
    document = StreamingStructure("en", "de", iter([("t0", Data("x"))]), ("de",))
    attach_native_items(
        document, source_path=str(source), input_format="tmx", source_language=None, target_language=None,
        mode="full", copy_if_same=True, close_source=lambda: released.append(True),
    )
    target = workdir / "again.tmx"
    assert try_native_interchange_export(document, target, "tmx") == 5
    assert target.read_bytes() == source.read_bytes() and released == [True]


def test_an_in_memory_document_is_written_natively(real, workdir):
    document = BaseStructure("en", "de", {"a": Data("Hello", "Hallo")}, ("de",))
    target = workdir / "out.xlf"
    assert try_native_base_export(document, target, "xliff") == 1
    text = target.read_text(encoding="utf-8")
    assert "Hello" in text and "Hallo" in text
    assert sorted(os.listdir(workdir)) == ["out.xlf"]


def test_a_declined_export_leaves_no_trace(real, workdir):
    # A unit's own target belongs to none of the two target locales.
    document = BaseStructure("en", None, {"a": Data("Hello", "Hallo")}, ("de", "fr"))
    assert try_native_base_export(document, workdir / "out.xlf", "xliff") is None
    assert os.listdir(workdir) == []


def test_projected_placeholders_are_written_as_their_text(real, workdir):
    if not hasattr(real, "project_data_placeholders") or not hasattr(real, "resolve_data_placeholders"):
        pytest.skip("the native module has no placeholder engine yet")
    from varno.placeholders import project_data

    unit = project_data(Data("Hello {name}!", "Hallo {name}!"))
    assert "{name}" not in unit.source, "the engine is expected to project the placeholder to a token"
    document = BaseStructure("en", "de", {"a": unit}, ("de",))
    target = workdir / "out.xlf"
    assert try_native_base_export(document, target, "xliff") == 1
    text = target.read_text(encoding="utf-8")
    assert "Hello {name}!" in text and "Hallo {name}!" in text
    # The native TMX writer declines units with tag records; it must then
    # leave nothing behind for the package's exporter to replace.
    tmx = workdir / "out.tmx"
    if try_native_base_export(document, tmx, "tmx") is None:
        assert not tmx.exists()
    else:
        assert "Hello {name}!" in tmx.read_text(encoding="utf-8")
    assert document.data["a"] is unit and "{name}" not in unit.source


PO = '''msgid ""
msgstr ""
"Language: de\\n"
"Content-Type: text/plain; charset=UTF-8\\n"

msgid "Hello {name}!"
msgstr "Hallo {name}!"

msgid "Bye"
msgstr "Tschüss"
'''


@pytest.fixture
def po_file(real, workdir):
    for name in ("materialize_po", "project_data_placeholders"):
        if not hasattr(real, name):
            pytest.skip(f"the native module has no {name} yet")
    path = workdir / "in.po"
    path.write_text(PO, encoding="utf-8")
    return path


def test_a_projected_po_document_is_written_natively_with_its_placeholders(po_file, workdir):
    from varno.parsers.interchange import try_native_base_po_export, try_native_po_materialize
    from varno.placeholders import project_data

    document = try_native_po_materialize(po_file, source_locale="en")
    assert (document.source_locale, document.target_locale, len(document.data)) == ("en", "de", 2)
    document.data = {unit_id: project_data(unit) for unit_id, unit in document.data.items()}
    assert "{name}" not in document.data["Hello {name}!"].source
    target = workdir / "out.po"
    assert try_native_base_po_export(document, target) == 2
    text = target.read_text(encoding="utf-8")
    assert 'msgid "Hello {name}!"' in text and 'msgstr "Hallo {name}!"' in text



def test_po_conversion_needs_a_po_mode(po_file, workdir):
    with pytest.raises(ValueError, match="^PO mode must be 'auto', 'gettext', 'source', or 'target_as_source', got "):
        convert_native_path(po_file, workdir / "out.xlf", "po", "xliff")
    assert sorted(os.listdir(workdir)) == ["in.po"]
    assert convert_native_path(po_file, workdir / "out.xlf", "po", "xliff", mode="auto") == 2


def test_a_projected_po_document_goes_to_xliff_with_its_po_data_and_placeholders(po_file, real, workdir):
    if not hasattr(real, "export_base_po_interchange"):
        pytest.skip("the native module has no export_base_po_interchange yet")
    from varno.parsers.interchange import try_native_po_materialize
    from varno.placeholders import project_data

    document = try_native_po_materialize(po_file, source_locale="en")
    document.data = {unit_id: project_data(unit) for unit_id, unit in document.data.items()}
    target = workdir / "out.xlf"
    assert try_native_base_export(document, target, "xliff") == 2
    text = target.read_text(encoding="utf-8")
    assert "Hello {name}!" in text and "Hallo {name}!" in text
