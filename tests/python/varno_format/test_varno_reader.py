"""VarnoReader: header properties, batches, held-back errors and the target
projection, through the shipped module."""

import errno
import os
import threading

import pytest

import varno._interchange_native as native
from varno.data.structure import TranslationStatus

HEADER = '@varno 1\ndocument {\n  source_locale = "en"\n}\n'


def unit_block(unit_id: str, body: str = '  source = ""\n') -> str:
    return f'\nunit "{unit_id}" {{\n{body}}}\n'


@pytest.mark.parametrize(
    ("text", "exception", "message"),
    [
        ("@varno 1", ValueError, "VRX007 at line 2, column 1: missing document block"),
        ("@varno 2\n", ValueError, 'VRX006 at line 1, column 1: unsupported Varno schema version "2"'),
        ("@varno 1\ndocument {\n" + " " * 34 + "x = 1\n", ValueError,
         "VRX016 at line 3, column 35: nesting depth 17 exceeds configured limit 16"),
        (HEADER + unit_block("u", '  source = "x"\n  status = "translated"\n'), ValueError,
         "VRX017 at line 8, column 3: status requires a enum identifier"),
    ],
)
def test_document_errors_raise_with_code_and_position(write_doc, text, exception, message):
    path = write_doc(text)
    with pytest.raises(exception) as raised:
        reader = native.VarnoReader(path)
        reader.read_batch()
    assert str(raised.value) == message


def test_missing_file_raises_matching_oserror_with_path(tmp_path):
    path = str(tmp_path / "absent.varno")
    with pytest.raises(FileNotFoundError) as raised:
        native.VarnoReader(path)
    assert raised.value.errno == errno.ENOENT
    assert raised.value.filename == path
    assert raised.value.strerror == os.strerror(errno.ENOENT)


def test_a_directory_is_refused_when_it_is_opened(tmp_path):
    # What is opened is checked: a directory is never read.
    with pytest.raises(IsADirectoryError) as raised:
        native.VarnoReader(str(tmp_path))
    assert raised.value.errno == errno.EISDIR and raised.value.filename == str(tmp_path)
    assert raised.value.strerror == os.strerror(errno.EISDIR)


def test_header_properties_are_copies_that_survive_close(write_doc):
    path = write_doc(
        "@varno 1\ndocument {\n"
        '  source_locale = "en"\n  target_locale = ""\n  target_locales = ["fr", "de"]\n'
        '  format_version = "2.0"\n  export_origin = "tool"\n  export_timestamp = "now"\n'
        '  target_languages = []\n  extension "b" = "2"\n  extension "a" = "1"\n}\n'
    )
    reader = native.VarnoReader(path)
    reader.target_locales.append("xx")
    reader.close()
    assert reader.closed
    assert (reader.source_locale, reader.target_locale, reader.target_locales) == ("en", "", ["fr", "de"])
    assert (reader.format_version, reader.export_origin, reader.export_timestamp) == ("2.0", "tool", "now")
    assert (reader.source_language, reader.target_language, reader.target_languages) == (None, None, [])
    assert list(reader.extensions.items()) == [("b", "2"), ("a", "1")]


def test_empty_document_gives_empty_batches_until_closed(write_doc):
    reader = native.VarnoReader(write_doc(HEADER))
    assert reader.read_batch() == []
    assert reader.read_batch() == []
    assert not reader.closed
    assert reader.close() is None
    assert reader.close() is None
    with pytest.raises(RuntimeError, match="^Varno reader is closed$"):
        reader.read_batch()


def test_error_after_collected_units_is_held_back(write_doc):
    path = write_doc(HEADER + unit_block("a") + unit_block("b") + unit_block("a"))
    reader = native.VarnoReader(path)
    assert [unit_id for unit_id, _ in reader.read_batch(batch_size=10)] == ["a", "b"]
    with pytest.raises(ValueError, match=r'^VRX009 at line 14, column 1: duplicate unit id "a"$'):
        reader.read_batch(batch_size=10)
    assert reader.closed
    with pytest.raises(RuntimeError, match="^Varno reader is closed$"):
        reader.read_batch()

    reader = native.VarnoReader(path)
    assert len(reader.read_batch(1)) == 1
    assert len(reader.read_batch(1)) == 1
    with pytest.raises(ValueError, match="^VRX009"):
        reader.read_batch(1)
    assert reader.closed


def test_error_in_first_unit_of_a_call_raises_at_once(write_doc):
    reader = native.VarnoReader(write_doc(HEADER + unit_block("a", "  Source = \"x\"\n")))
    with pytest.raises(ValueError, match=r'unknown field or block "Source" in unit$'):
        reader.read_batch()
    assert reader.closed


@pytest.mark.parametrize(
    ("value", "exception", "message"),
    [
        (0, ValueError, "batch_size must be between 1 and 16384"),
        (16385, ValueError, "batch_size must be between 1 and 16384"),
        (-1, OverflowError, None),
        ("8", TypeError, "'str' object is not an instance of 'int'"),
    ],
)
def test_batch_size_is_checked(write_doc, value, exception, message):
    reader = native.VarnoReader(write_doc(HEADER))
    with pytest.raises(exception) as raised:
        reader.read_batch(value)
    if message is not None:
        assert str(raised.value) == message
    if exception is not ValueError:
        assert raised.value.__notes__ == ["while processing 'batch_size'"]
    assert reader.read_batch(16384) == []
    assert reader.read_target_batch("fr", batch_size=16384) == []


def test_signatures():
    assert native.VarnoReader.__text_signature__ == "(path)"
    assert native.VarnoReader.read_target_batch.__text_signature__ == (
        "($self, locale, legacy_locale=None, include_missing=True, batch_size=...)"
    )
    with pytest.raises(TypeError, match=r"^VarnoReader\(\) missing 1 required positional argument: 'path'$"):
        native.VarnoReader()


PROJECTION_DOC = HEADER + unit_block(
    "both",
    '  source = "s"\n  target = "own"\n  status = draft\n'
    '  target "de" {\n    text = "de text"\n    status = approved\n  }\n'
    '  target "fr" {\n    text = "fr text"\n    comment {\n      context = "fr note"\n    }\n'
    '    extension "shared" = "fr"\n    extension "fr_only" = "1"\n'
    '    tags {\n      tag "t" {\n        id = "t"\n        type = b.open\n      }\n    }\n  }\n'
    '  comment {\n    context = "unit note"\n  }\n'
    '  extension "first" = "1"\n  extension "shared" = "unit"\n'
    '  tags {\n    target_tag "old" {\n      id = "old"\n      type = i.open\n    }\n'
    '    target_parts {\n      code = "old"\n    }\n  }\n',
) + unit_block(
    "legacy", '  source = "s2"\n  target = "legacy text"\n  target "de" {\n    text = "x"\n  }\n'
)


def test_target_projection_moves_the_locale_entry_onto_the_unit(write_doc):
    reader = native.VarnoReader(write_doc(PROJECTION_DOC))
    (unit_id, data), (_, legacy) = reader.read_target_batch("fr")
    assert unit_id == "both"
    assert (data.target, data.targets) == ("fr text", {})
    # The fr entry's status is unknown: the unit keeps its own.
    assert data.status is TranslationStatus.DRAFT
    assert [c.context for c in data.comments] == ["fr note"]
    assert list(data.extensions.items()) == [("first", "1"), ("shared", "fr"), ("fr_only", "1")]
    assert list(data.tags.target_tag_map) == ["t"]
    assert data.tags.target_parts == []
    # No fr entry and no legacy locale: no target.
    assert (legacy.target, legacy.targets) == (None, {})


def test_target_projection_status_and_legacy_locale(write_doc):
    path = write_doc(PROJECTION_DOC)
    batch = native.VarnoReader(path).read_target_batch("de")
    assert batch[0][1].status is TranslationStatus.APPROVED
    assert [c.context for c in batch[0][1].comments] == ["unit note"]

    batch = native.VarnoReader(path).read_target_batch("fr", legacy_locale="fr")
    assert batch[1][1].target == "legacy text"
    batch = native.VarnoReader(path).read_target_batch("fr", legacy_locale="de")
    assert batch[1][1].target is None
    batch = native.VarnoReader(path).read_target_batch("fr", legacy_locale="de", include_missing=False)
    assert [unit_id for unit_id, _ in batch] == ["both"]
    # A dropped unit does not count towards the batch.
    batch = native.VarnoReader(path).read_target_batch("es", include_missing=False, batch_size=1)
    assert batch == []
    # Locales are compared exactly.
    assert native.VarnoReader(path).read_target_batch("FR")[0][1].target is None


def test_use_during_a_batch_is_refused_without_waiting(write_doc):
    body = "".join(unit_block(f"u{i}", f'  source = "{"x" * 200}"\n') for i in range(16384))
    path = write_doc(HEADER + body)
    property_refusals: set[str] = set()
    method_refusals: set[str] = set()
    for _ in range(20):
        reader = native.VarnoReader(path)
        done = threading.Event()

        def run() -> None:
            try:
                reader.read_batch(16384)
            except RuntimeError:
                pass  # the main thread got in first this time
            finally:
                done.set()

        thread = threading.Thread(target=run)
        thread.start()
        while not done.is_set():
            try:
                reader.closed
            except RuntimeError as error:
                property_refusals.add(str(error))
            try:
                reader.read_batch(1)
            except RuntimeError as error:
                method_refusals.add(str(error))
        thread.join()
        if property_refusals and method_refusals:
            break
    assert property_refusals == {"Already mutably borrowed"}
    assert method_refusals <= {"Already borrowed"}
