"""Reading PO files natively: PoReader and materialize_po."""

import errno
import os
import pathlib
import threading

import pytest

import varno

import varno._interchange_native as native
from varno.data.structure import BaseStructure, PluralCategory, TranslationStatus

HEADER = 'msgid ""\nmsgstr ""\n"Language: de\\n"\n"Content-Type: text/plain; charset=UTF-8\\n"\n\n'


def write(tmp_path: pathlib.Path, text: str, name: str = "messages.po", encoding: str = "utf-8") -> str:
    path = tmp_path / name
    path.write_bytes(text.encode(encoding))
    return str(path)


def units(path: str, **kwargs) -> list:
    reader = native.PoReader(path, **kwargs)
    out = []
    while batch := reader.read_batch():
        out.extend(batch)
    return out


@pytest.mark.parametrize(
    ("literal", "expected"),
    [
        # Numeric escapes are bytes of the file's encoding, as gettext reads them.
        (r'"\303\251"', "é"),
        (r'"\xc3\xa9"', "é"),
        (r'"\x41\102"', "AB"),
        (r'"\x7"', "\x07"),
        (r'"\a\b\f\n\r\t\v\"\\"', '\a\b\f\n\r\t\v"\\'),
        (r'"\x20AC"', "€"),
        # gettext joins the literals of one line.
        (r'"a" "b"', "ab"),
        (r'"a\"" "b"', 'a"b'),
    ],
)
def test_string_literals_decode(tmp_path, literal, expected):
    [(_, data)] = units(write(tmp_path, f'msgid "k"\nmsgstr {literal}\n'))
    assert data.target == expected


@pytest.mark.parametrize(
    ("literal", "message"),
    [
        (r'"\x110000"', "t.po:2: PO escape does not encode a Unicode scalar value: U+110000"),
        (r'"\xD800"', "t.po:2: PO escape does not encode a Unicode scalar value: U+D800"),
        (r'"\x41\x"', "t.po:2: PO hexadecimal escape has no digits"),
        ('"abc\\"', "t.po:2: PO string ends with an escape prefix"),
        (r'"\x100000000"', "t.po:2: invalid PO escape: number too large to fit in target type"),
        (r'"\303"', "t.po:2: PO string escapes do not form valid UTF-8"),
        ("abc", 't.po:2: invalid PO string literal: "abc"'),
        # A bare quote ends a literal, and gettext knows no other escapes.
        ('"a"b"', 't.po:2: invalid PO string literal: "\\"a\\"b\\""'),
        (r'"\q"', 't.po:2: PO string has an invalid escape: "\\\\q"'),
    ],
)
def test_string_literal_errors(tmp_path, literal, message):
    path = write(tmp_path, f'msgid "k"\nmsgstr {literal}\n', name="t.po")
    with pytest.raises(ValueError) as caught:
        native.PoReader(path)
    assert str(caught.value) == str(tmp_path / "t.po")[: -len("t.po")] + message


@pytest.mark.parametrize(
    ("line", "message"),
    [
        ('msgstr[] "x"', 'unsupported PO syntax: "msgstr[] \\"x\\""'),
        ('msgstr[-1] "x"', 'unsupported PO syntax: "msgstr[-1] \\"x\\""'),
        ('msgstr[4294967296] "x"', 'unsupported PO syntax: "msgstr[4294967296] \\"x\\""'),
        ("msgstr[0] x", 'unsupported PO syntax: "msgstr[0] x"'),
    ],
)
def test_unsupported_lines(tmp_path, line, message):
    path = write(tmp_path, f'msgid "k"\n{line}\n')
    with pytest.raises(ValueError, match="^" + str(tmp_path).replace("\\", "\\\\") + r"/messages\.po:2: "):
        native.PoReader(path)
    with pytest.raises(ValueError) as caught:
        native.PoReader(path)
    assert str(caught.value).endswith(message)


def test_continuation_before_field(tmp_path):
    with pytest.raises(ValueError, match=r"messages\.po:\d+: PO continuation appears before a field$"):
        native.PoReader(write(tmp_path, '# c\n"x"\nmsgid "k"\nmsgstr ""\n'))


def test_entries_without_blank_line_stay_apart(tmp_path):
    # gettext starts a new message at a comment, msgctxt or msgid after a
    # msgstr; merging them would lose the first entry.
    text = 'msgid "a"\nmsgstr "A"\n#. note\nmsgid "b"\nmsgstr "B"\nmsgctxt "c"\nmsgid "d"\nmsgstr "D"\n' \
           'msgid "e"\nmsgid_plural "es"\nmsgstr[0] "E"\nmsgstr[1] "Es"\nmsgid "f"\nmsgstr "F"\n'
    got = {uid: (d.source, d.target) for uid, d in units(write(tmp_path, text))}
    assert got == {
        "a": ("a", "A"),
        "b": ("b", "B"),
        "c\x04d": ("d", "D"),
        "e": ("e", "E"),
        "e[1]": ("es", "Es"),
        "f": ("f", "F"),
    }
    [(_, b)] = [(u, d) for u, d in units(write(tmp_path, text)) if u == "b"]
    assert [c.context for c in b.comments] == ["note"]


def test_obsolete_entries_and_lines(tmp_path):
    text = '#~ msgid "old"\n#~ msgstr "alt"\n\n#~| msgid "x"\n#~\n\nmsgid "live"\nmsgstr "L"\n'
    assert [uid for uid, _ in units(write(tmp_path, text))] == ["live"]


@pytest.mark.parametrize(
    "comment",
    ['#~| msgid "prev"\n', "#~ # translator\n"],
    ids=["previous", "translator-comment"],
)
def test_obsolete_comment_line_before_an_active_entry_keeps_it(tmp_path, comment):
    # polib keeps such an entry; only a "#~" field makes an entry obsolete.
    text = HEADER + comment + 'msgid "active"\nmsgstr "A"\n\nmsgid "b"\nmsgstr "B"\n'
    assert [(uid, unit.target) for uid, unit in units(write(tmp_path, text))] == [("active", "A"), ("b", "B")]
    document = varno.parse.file(str(write(tmp_path, text)))
    assert {uid: unit.target for uid, unit in document.data.items()} == {"active": "A", "b": "B"}


def test_unit_fields_in_gettext_mode(tmp_path):
    text = HEADER + (
        "# translator\n#. extracted\n#: src/a.c:12 C:dir a.c:\n#, fuzzy, , c-format\n#| msgid \"old\"\n"
        'msgid "Hello"\nmsgstr "Hallo"\n\n'
        '#, fuzzy\nmsgid "Fz"\nmsgstr ""\n\n'
        'msgid "file"\nmsgid_plural "files"\nmsgstr[0] ""\nmsgstr[1] ""\nmsgstr[2] "Dateien"\n'
    )
    got = units(write(tmp_path, text))
    assert [uid for uid, _ in got] == ["Hello", "Fz", "file", "file[1]", "file[2]"]
    hello = got[0][1]
    assert hello.status == TranslationStatus.DRAFT
    assert hello.extensions == {
        "po_msgid": "Hello",
        "po_entry_index": "0",
        "flags": "c-format",
        "references": "src/a.c:12, C:dir, a.c",
        "po_previous": 'msgid "old"',
    }
    assert [(c.context, c.extensions["po_comment_kind"]) for c in hello.comments] == [
        ("translator", "translator"),
        ("extracted", "extracted"),
    ]
    assert "flags" not in got[1][1].extensions and got[1][1].target is None
    form0, form2 = got[2][1], got[4][1]
    # Without a Plural-Forms rule no index has a category.
    assert (form0.target, form0.status, form0.plural.category) == (None, TranslationStatus.NEW, None)
    assert (form2.source, form2.target, form2.plural.category) == ("files", "Dateien", None)
    assert form2.extensions["gettext_index"] == "2" and form2.plural.extensions == {"gettext_index": "2"}
    assert form2.comments == []


def test_unit_ids(tmp_path):
    marker = "varno-unit-id-v1:" + "x".encode().hex()
    text = (
        'msgid "a"\nmsgstr ""\n\nmsgid "a#2"\nmsgstr ""\n\n#. varno-unit-id-v1:61\nmsgid "z"\nmsgstr ""\n\n'
        'msgctxt ""\nmsgid "b"\nmsgstr ""\n\nmsgid "c\\001"\nmsgstr ""\n\n'
        f'#. {marker}\nmsgid "m"\nmsgstr ""\n\n#. varno-unit-id-v1:00\nmsgid "n"\nmsgstr ""\n'
    )
    got = units(write(tmp_path, text))
    assert [uid for uid, _ in got] == ["a", "a#2", "a#3", "b", "po-4", "x", "n"]
    assert got[4][1].extensions["po_msgid"] == "c\x01"
    assert got[5][1].extensions["varno_unit_id"] == "x" and got[5][1].comments == []
    assert [c.context for c in got[6][1].comments] == ["varno-unit-id-v1:00"]


@pytest.mark.parametrize(
    ("name", "mode"),
    [("messages.pot", "source"), ("messages.POT", "source"), (".pot", "gettext"), ("pot", "gettext"),
     ("messages.po", "gettext")],
)
def test_auto_mode_from_file_name(tmp_path, name, mode):
    path = write(tmp_path, HEADER + 'msgid "a"\nmsgstr "A"\n', name=name)
    reader = native.PoReader(path)
    assert reader.extensions["po_import_mode"] == mode
    [(_, data)] = reader.read_batch()
    if mode == "source":
        assert (data.target, data.status, reader.target_locale) == (None, TranslationStatus.NEW, None)
    else:
        assert (data.target, reader.target_locale) == ("A", "de")


def test_locales_by_mode(tmp_path):
    path = write(tmp_path, HEADER + 'msgid "a"\nmsgstr "A"\n')
    reader = native.PoReader(path, mode="gettext")
    assert (reader.target_locale, reader.target_locales, reader.target_languages) == ("de", ["de"], ["de"])
    reader = native.PoReader(path, target_locale="")
    assert (reader.target_locale, reader.target_locales) == ("", [""])
    reader = native.PoReader(path, target_locale="fr", mode="msgid_as_id")
    assert (reader.source_locale, reader.target_locale, reader.source_language) == ("de", None, "de")
    assert reader.extensions["po_import_mode"] == "target_as_source"
    [(_, data)] = reader.read_batch()
    assert (data.source, data.target) == ("A", None)


def test_header_only_file(tmp_path):
    reader = native.PoReader(write(tmp_path, HEADER.rstrip("\n")))
    assert reader.closed
    assert reader.read_batch() == [] and reader.read_batch() == []
    assert reader.target_locale == "de"
    assert set(reader.extensions) == {"input_format", "po_import_mode", "po_metadata_json"}
    # Blank lines end no entry: the header is whole only at the end of the
    # file, so a trailing blank line leaves nothing more to read either.
    reader = native.PoReader(write(tmp_path, HEADER + "\n"))
    assert reader.closed
    assert reader.read_batch() == []


def test_error_is_held_back_after_a_batch(tmp_path):
    path = write(tmp_path, 'msgid "a"\nmsgstr ""\n\nmsgid "b"\nmsgstr ""\n\nmsgid "c"\nbroken\n')
    reader = native.PoReader(path)
    assert [uid for uid, _ in reader.read_batch()] == ["a", "b"]
    with pytest.raises(ValueError, match="unsupported PO syntax"):
        reader.read_batch()
    with pytest.raises(RuntimeError, match="^native PO reader is closed$"):
        reader.read_batch()
    reader.close()
    reader.close()


def test_batches(tmp_path):
    path = write(tmp_path, 'msgid "f"\nmsgid_plural "fs"\nmsgstr[0] "x"\nmsgstr[1] "y"\nmsgstr[2] "z"\n')
    reader = native.PoReader(path)
    for size in (0, 16385, -1):
        with pytest.raises((ValueError, OverflowError)):
            reader.read_batch(size)
    with pytest.raises(ValueError, match="^batch_size must be between 1 and 16384$"):
        reader.read_batch(0)
    with pytest.raises(TypeError) as caught:
        reader.read_batch("1")
    assert caught.value.__notes__ == ["while processing 'batch_size'"]
    assert [len(reader.read_batch(1)) for _ in range(4)] == [1, 1, 1, 0]
    reader = native.PoReader(path)
    assert len(reader.read_batch(batch_size=16384)) == 3
    reader.close()
    with pytest.raises(RuntimeError, match="^native PO reader is closed$"):
        reader.read_batch()


def test_large_batches_match_small_ones(tmp_path):
    # A large batch is read in pieces; the pieces must join up around plural
    # entries, and an error after many units must still come one call later.
    body = "".join(f'msgid "s{i}"\nmsgstr "t{i}"\n\n' for i in range(254))
    body += 'msgid "p"\nmsgid_plural "ps"\nmsgstr[0] "a"\nmsgstr[1] "b"\nmsgstr[2] "c"\nmsgstr[3] "d"\n\n'
    body += "".join(f'msgid "u{i}"\nmsgstr ""\n\n' for i in range(300))
    ids = [f"s{i}" for i in range(254)] + ["p", "p[1]", "p[2]", "p[3]"] + [f"u{i}" for i in range(300)]
    path = write(tmp_path, HEADER + body)
    one_by_one = native.PoReader(path)
    assert [batch[0][0] for batch in iter(lambda: one_by_one.read_batch(1), [])] == ids
    for size in (255, 256, 257, 558, 16384):
        reader = native.PoReader(path)
        got = []
        while batch := reader.read_batch(size):
            assert len(batch) <= size
            got.extend(batch)
        assert [uid for uid, _ in got] == ids, size
        assert got[256][1].target == "c" and got[256][1].plural.category is None
    broken = native.PoReader(write(tmp_path, HEADER + body + 'msgid "z"\nbroken\n', "broken.po"))
    assert [uid for uid, _ in broken.read_batch(16384)] == ids
    assert broken.closed
    with pytest.raises(ValueError, match="unsupported PO syntax"):
        broken.read_batch()


def test_failed_conversion_discards_the_rest_of_the_batch(tmp_path, monkeypatch):
    import varno.data.structure as structure

    path = write(tmp_path, HEADER + "".join(f'msgid "s{i}"\nmsgstr ""\n\n' for i in range(700)))
    reader = native.PoReader(path)
    assert len(reader.read_batch(100)) == 100
    made = 0
    real = structure.Data

    def failing(*args):
        nonlocal made
        made += 1
        if made == 300:
            raise MemoryError("no room")
        return real(*args)

    monkeypatch.setattr(structure, "Data", failing)
    with pytest.raises(MemoryError):
        reader.read_batch(500)
    monkeypatch.undo()
    # The failed batch took its 500 units with it.
    assert [uid for uid, _ in reader.read_batch(16384)] == [f"s{i}" for i in range(600, 700)]


def test_use_during_a_batch_is_refused_without_waiting(tmp_path):
    # The batch parses with the interpreter lock released. A call on the same
    # reader meanwhile must be refused at once: waiting would deadlock on the
    # interpreter lock, running beside it would share the parser. Whether a
    # probe lands inside that window is up to the scheduler, so the race is
    # run again until both refusals have been seen.
    count = 16384
    line = '"' + "x" * 76 + '"\n'
    path = write(tmp_path, HEADER + "".join(f'msgid "k{i}"\nmsgstr ""\n{line * 4}\n' for i in range(count)))
    expected_ids = [f"k{i}" for i in range(count)]
    refusals: dict[str, set[str]] = {"closed": set(), "read_batch": set()}
    for _ in range(50):
        reader = native.PoReader(path)
        started = threading.Event()
        done = threading.Event()
        batch: list[tuple[str, object]] = []
        errors: list[BaseException] = []

        def run() -> None:
            started.set()
            try:
                batch.extend(reader.read_batch(count))
            except BaseException as error:
                errors.append(error)  # reported by the main thread
            finally:
                done.set()

        thread = threading.Thread(target=run)
        thread.start()
        started.wait()
        while not done.is_set():
            try:
                reader.closed
            except RuntimeError as error:
                refusals["closed"].add(str(error))
                # The batch still holds the reader, unless it ended in
                # between and left nothing to read.
                try:
                    assert reader.read_batch(1) == []
                except RuntimeError as error:
                    refusals["read_batch"].add(str(error))
        thread.join()
        # A refused call leaves the running batch whole and the reader usable.
        assert errors == []
        assert [unit_id for unit_id, _ in batch] == expected_ids
        assert reader.read_batch() == []
        assert reader.target_locale == "de"
        if refusals["closed"] and refusals["read_batch"]:
            break
    assert refusals == {"closed": {"Already mutably borrowed"}, "read_batch": {"Already borrowed"}}


def test_arguments(tmp_path):
    with pytest.raises(ValueError) as caught:
        native.PoReader("missing.po", mode="Auto")
    assert str(caught.value) == "PO mode must be 'auto', 'gettext', 'source', or 'target_as_source', got \"Auto\""
    with pytest.raises(TypeError) as caught:
        native.PoReader(b"x.po")
    assert caught.value.__notes__ == ["while processing 'path'"]
    with pytest.raises(FileNotFoundError) as caught:
        native.PoReader(str(tmp_path / "missing.po"))
    assert caught.value.errno == errno.ENOENT and caught.value.filename == str(tmp_path / "missing.po")
    assert caught.value.strerror == os.strerror(errno.ENOENT)
    assert native.PoReader.__text_signature__ == '(path, source_locale=None, target_locale=None, mode="auto")'
    assert native.materialize_po.__text_signature__ == (
        '(path, source_locale=None, target_locale=None, mode="auto", runtime_placeholders=False, '
        "inline_placeholders=False, placeholder_syntaxes=None, progress=None)"
    )
    assert native.PoReader.__module__ == "varno._interchange_native"


def test_limits(tmp_path):
    long = "x" * 1048576
    path = tmp_path / "big.po"
    # CR LF after a line of exactly the limit is accepted.
    path.write_bytes(b"#" + long[1:].encode() + b'\r\nmsgid "a"\nmsgstr ""\n')
    assert [uid for uid, _ in units(str(path))] == ["a"]
    path.write_bytes(b"#" + long.encode() + b"\r\n")
    with pytest.raises(ValueError) as caught:
        native.PoReader(str(path))
    assert str(caught.value) == f"{path}:1: PO physical line exceeds the 1048576-byte content limit"
    chunk = "#" + "y" * 1000000 + "\n"
    path.write_text(chunk * 17 + 'msgid "a"\nmsgstr ""\n')
    with pytest.raises(ValueError) as caught:
        native.PoReader(str(path))
    assert str(caught.value) == (
        f"{path}:17: PO entry starting on line 1 exceeds the 16777216-byte cumulative raw-input limit"
    )


def test_invalid_utf8(tmp_path):
    path = tmp_path / "bad.po"
    path.write_bytes(b'msgid "a"\nmsgstr "\xc3("\n')
    with pytest.raises(ValueError) as caught:
        native.PoReader(str(path))
    assert str(caught.value) == f"{path}:2: PO input is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 8"


def test_declared_charset_is_decoded(tmp_path):
    text = (
        'msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=ISO-8859-1\\n"\n\n'
        '# Kommentar für\nmsgid "Grüße"\nmsgstr "Grüße \\374"\n'
    )
    [(uid, data)] = units(write(tmp_path, text, encoding="latin-1"))
    assert (uid, data.target, data.comments[0].context) == ("Grüße", "Grüße ü", "Kommentar für")
    text = 'msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=X-NOPE\\n"\n'
    with pytest.raises(ValueError, match='PO charset "X-NOPE" is not supported'):
        native.PoReader(write(tmp_path, text))


def test_materialize_po(tmp_path):
    path = write(tmp_path, HEADER + 'msgid "a"\nmsgstr "A"\n\nmsgid "b"\nmsgid_plural "bs"\nmsgstr[0] "B"\n')
    document = native.materialize_po(path)
    assert type(document) is BaseStructure
    assert list(document.data) == ["a", "b"]
    assert (document.target_locale, document.format_version) == ("de", "0.1")
    assert document.extensions["input_format"] == "po"
    with pytest.raises(ValueError, match="PO mode must be"):
        native.materialize_po(path, mode="x")


@pytest.mark.parametrize("comments, fits", [(65_534, True), (65_535, False)])
def test_both_readers_take_an_entry_of_at_most_65536_lines(tmp_path, comments, fits):
    from varno.po.reader.stream import iter_po_entries

    path = write(tmp_path, "#. c\n" * comments + 'msgid "a"\nmsgstr "b"\n')
    if fits:
        assert [uid for uid, _ in units(path)] == ["a"]
        assert [record.msgid for record in iter_po_entries(path)] == ["a"]
        return
    with pytest.raises(ValueError, match=r":65537: PO entry starting on line 1 exceeds the 65536-line limit$"):
        units(path)
    with pytest.raises(ValueError, match="65536-line limit"):
        list(iter_po_entries(path))
