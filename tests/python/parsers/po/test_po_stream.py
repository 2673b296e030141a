"""The streaming PO tokenizer: physical lines, strings, repeated lists, entries, header."""

import os
import pathlib
import shutil
import subprocess

import pytest

from varno.po.reader import stream
from varno.po.reader.stream import PoEntryRecord, iter_po_entries, metadata_from_header


def write(tmp_path: pathlib.Path, data: bytes | str, name: str = "messages.po") -> pathlib.Path:
    path = tmp_path / name
    path.write_bytes(data.encode("utf-8") if isinstance(data, str) else data)
    return path


def lines(tmp_path: pathlib.Path, data: bytes) -> list[tuple[str, int]]:
    return list(stream._iter_physical_lines(write(tmp_path, data)))


def entries(tmp_path: pathlib.Path, text: str | bytes) -> list[PoEntryRecord]:
    return list(iter_po_entries(write(tmp_path, text)))


def test_public_names():
    assert stream.__all__ == ["PoEntryRecord", "iter_po_entries", "metadata_from_header"]
    import varno.po.reader as package

    assert package.__all__ == ["PoExtractor"]


# ---------------------------------------------------------------------------
# Physical lines


@pytest.mark.parametrize(
    ("data", "expected"),
    [
        (b"", []),
        (b"a\nb", [("a", 2), ("b", 1)]),
        (b"a\r\n", [("a", 3)]),
        (b"\n\n", [("", 1), ("", 1)]),
        # A byte-order mark after the first line is a character of its line.
        (b"a\n\xef\xbb\xbfb\n", [("a", 2), ("\ufeffb", 5)]),
        ("é\n".encode(), [("é", 3)]),
    ],
)
def test_physical_lines(tmp_path, data, expected):
    got = lines(tmp_path, data)
    assert got == expected
    assert sum(size for _, size in got) == len(data)


@pytest.mark.parametrize("data", [b"\xef\xbb\xbf", b"\xef\xbb\xbfmsgid \"\"\n"])
def test_a_leading_byte_order_mark_is_refused(tmp_path, data):
    # msgfmt reads it as a stray character before the first keyword.
    with pytest.raises(ValueError, match=r"messages.po:1: syntax error: a byte-order mark opens the file$"):
        lines(tmp_path, data)


@pytest.mark.parametrize("data", [b"a\rb\n", b"a\r", b'msgid ""\rmsgstr ""\r'])
def test_lone_cr_is_refused(tmp_path, data):
    # Old Mac line breaks would make the whole file one line and lose every entry.
    with pytest.raises(ValueError, match=r"messages.po:1: PO line breaks must be LF or CR LF; found a lone CR$"):
        lines(tmp_path, data)


def test_line_limit(tmp_path):
    limit = stream._MAX_PO_LINE_BYTES
    assert lines(tmp_path, b"a" * limit + b"\r\n") == [("a" * limit, limit + 2)]
    message = f"^PO physical line exceeds the {limit}-byte content limit$"
    for data in (b"a" * (limit + 1), b"\xef\xbb\xbf" + b"a" * limit, b"\xff" * (limit + 1) + b"\n"):
        with pytest.raises(ValueError, match=message):
            lines(tmp_path, data)


def test_line_limit_is_read_at_each_use(tmp_path, monkeypatch):
    monkeypatch.setattr(stream, "_MAX_PO_LINE_BYTES", 4)
    assert lines(tmp_path, b"abcd\n") == [("abcd", 5)]
    with pytest.raises(ValueError, match="^PO physical line exceeds the 4-byte content limit$"):
        lines(tmp_path, b"abcde\n")


def test_invalid_utf8_and_lazy_open(tmp_path):
    with pytest.raises(UnicodeDecodeError):
        lines(tmp_path, b"ok\n\xc3(\n")
    missing = stream._iter_physical_lines(tmp_path / "missing.po")
    with pytest.raises(FileNotFoundError):
        next(missing)


def test_closing_early_releases_the_file(tmp_path):
    path = write(tmp_path, b"a\nb\nc\n")

    def open_files():
        return [name for name in os.listdir("/proc/self/fd") if os.path.realpath(f"/proc/self/fd/{name}") == str(path)]

    iterator = stream._iter_physical_lines(path)
    assert open_files() == []
    assert next(iterator) == ("a", 2)
    assert len(open_files()) == 1
    iterator.close()
    assert open_files() == []


# ---------------------------------------------------------------------------
# Strings


@pytest.mark.parametrize(
    ("body", "expected"),
    [
        ("", ""),
        ("plain", "plain"),
        ('\\"', '"'),
        ("\\a\\b\\f\\n\\r\\t\\v\\\\", "\a\b\f\n\r\t\v\\"),
        ("\\101", "A"),
        ("\\1011", "A1"),
        ("\\0", "\x00"),
        ("\\777", "\u01ff"),
        ("\\08", "\x008"),
        ("\\x41", "A"),
        ("\\x0041", "A"),
        ("\\x4a\\x6B", "Jk"),
        ("\\x00", "\x00"),
        ("\\x0", "\x00"),
        ("\\x41g", "Ag"),
        ("a\\\\", "a\\"),
        ("\\x20AC", "€"),
        ("\\x1F600", "\U0001f600"),
        # Numeric escapes up to 0xFF are bytes of the UTF-8 file, as gettext reads them.
        ("\\303\\251", "é"),
        ("\\xc3\\xa9t\\xc3\\xa9", "été"),
        ("\\xe2\\x82\\xac", "€"),
    ],
)
def test_decode_po_string(body, expected):
    assert stream._decode_po_string('"' + body + '"') == expected


@pytest.mark.parametrize(
    ("value", "message"),
    [
        ('"', "Invalid PO string literal: '\"'"),
        ("abc", "Invalid PO string literal: 'abc'"),
        (' "x"', "Invalid PO string literal: ' \"x\"'"),
        ("it's", "Invalid PO string literal: \"it's\""),
        ("\"it's", "Invalid PO string literal: '\"it\\'s'"),
        ('"a\tb', "Invalid PO string literal: '\"a\\tb'"),
        ('"abc\\"', "PO string ends with an escape prefix"),
        # gettext ends a literal at a bare quote and knows no other escapes.
        ('"a"b"', "Invalid PO string literal: '\"a\"b\"'"),
        ('"a\\"b"c"', "Invalid PO string literal: '\"a\\\\\"b\"c\"'"),
        ('"\\8"', "PO string has an invalid escape: '\\\\8'"),
        ('"\\X41"', "PO string has an invalid escape: '\\\\X'"),
        ('"\\q"', "PO string has an invalid escape: '\\\\q'"),
        ('"\\u00e9"', "PO string has an invalid escape: '\\\\u'"),
        ('"\\x"', "PO hexadecimal escape has no digits"),
        ('"\\xg"', "PO hexadecimal escape has no digits"),
        ('"\\303"', "PO string escapes do not form valid UTF-8"),
        ('"\\xc3x\\xa9"', "PO string escapes do not form valid UTF-8"),
        ('"\\xD800"', "PO escape does not encode a Unicode scalar value: U+D800"),
        ('"\\x110000"', "PO escape does not encode a Unicode scalar value: U+110000"),
        ('"\\x100000000"', "invalid PO escape: number too large to fit in target type"),
        ('"\\x' + "f" * 50 + '"', "invalid PO escape: number too large to fit in target type"),
    ],
)
def test_decode_po_string_errors(value, message):
    with pytest.raises(ValueError) as caught:
        stream._decode_po_string(value)
    assert str(caught.value) == message


def test_type_checks():
    with pytest.raises(TypeError):
        stream._decode_po_string(b'"x"')
    with pytest.raises(TypeError):
        stream._extend_flags((), "fuzzy")
    with pytest.raises(TypeError):
        stream._append_bounded([], "x", 1)
    with pytest.raises(TypeError):
        iter_po_entries(3)
    with pytest.raises(TypeError):
        metadata_from_header({"msgstr": ""})
    with pytest.raises(TypeError):
        stream._append_field(PoEntryRecord(), 2, 0, "x")


# ---------------------------------------------------------------------------
# Repeated lists


def test_append_bounded():
    target = ["x"] * 65535
    stream._append_bounded(target, "y", "flag")
    assert len(target) == 65536
    with pytest.raises(ValueError, match="^PO entry exceeds the 65536-flag limit$"):
        stream._append_bounded(target, "z", "flag")
    assert len(target) == 65536 and target[-1] == "y"


@pytest.mark.parametrize(
    ("value", "expected"),
    [
        (", fuzzy,, c-format , ", ["fuzzy", "c-format"]),
        ("", []),
        (" , ,", []),
        ("fuzzy c-format", ["fuzzy", "c-format"]),
        ("fuzzy, fuzzy", ["fuzzy", "fuzzy"]),
    ],
)
def test_extend_flags(value, expected):
    target = ["before"]
    stream._extend_flags(target, value)
    assert target == ["before", *expected]


@pytest.mark.parametrize(
    ("value", "expected"),
    [
        ("src/a.c:12", [("src/a.c", "12")]),
        ("src/a.c", [("src/a.c", "")]),
        ("a.c:12:3", [("a.c:12", "3")]),
        ("a.c:", [("a.c:", "")]),
        (":7", [("", "7")]),
        ("a.c:7x", [("a.c:7x", "")]),
        ("a.c:1\tb.c:2", [("a.c", "1"), ("b.c", "2")]),
        ("my file.c:3", [("my", ""), ("file.c", "3")]),
    ],
)
def test_extend_occurrences(value, expected):
    target = []
    stream._extend_occurrences(target, value)
    assert target == expected


def test_flags_cap_counts_the_whole_entry(tmp_path):
    text = "#, a, a\n" * 32768 + "#, b, c\n"
    path = write(tmp_path, text + 'msgid "x"\nmsgstr ""\n')
    with pytest.raises(ValueError, match=r"messages\.po:\d+: PO entry exceeds the 65536-flag limit$"):
        list(iter_po_entries(path))


# ---------------------------------------------------------------------------
# Entries


def test_record_defaults_and_equality():
    record = PoEntryRecord()
    assert (record.obsolete, record.msgctxt, record.msgid, record.msgstr_plural, record.flags) == (0, None, "", {}, [])
    assert record == PoEntryRecord()
    assert record != PoEntryRecord(msgid="x")
    with pytest.raises(TypeError):
        PoEntryRecord("x")


def test_full_entry(tmp_path):
    text = (
        "# first\n#\n# third\n#. extracted\n#: src/a.c:1 b.c\n#,fuzzy, c-format\n#| msgid \"old\\n\"\n"
        'msgctxt "ctx"\n"more"\nmsgid "a"\n"b"\nmsgid_plural "as"\nmsgstr[0] "y"\n"z"\nmsgstr[1] "x"\n'
    )
    [record] = entries(tmp_path, text)
    assert record == PoEntryRecord(
        msgctxt="ctxmore",
        msgid="ab",
        msgid_plural="as",
        msgstr_plural={0: "yz", 1: "x"},
        flags=["fuzzy", "c-format"],
        comment="extracted",
        tcomment="first\n\nthird",
        comment_lines=["extracted"],
        tcomment_lines=["first", "", "third"],
        occurrences=[("src/a.c", "1"), ("b.c", "")],
        previous=['msgid "old\\n"'],
    )
    assert list(record.msgstr_plural) == [0, 1]


@pytest.mark.parametrize(
    ("text", "expected"),
    [
        ("", []),
        ("# only\n#. comments\n\n\n", []),
        ('# dropped\n\nmsgid "a"\nmsgstr "A"\n', [("a", "A", [])]),
        ('msgid "a"\nmsgstr "A"', [("a", "A", [])]),
        ('msgid "a"\nmsgstr "A"\n \t\f\n\u00a0\nmsgid "b"\nmsgstr "B"\n', [("a", "A", []), ("b", "B", [])]),
        ('msgctxt ""\nmsgid "a"\nmsgstr ""\n', [("a", "", [])]),
    ],
)
def test_entry_boundaries(tmp_path, text, expected):
    got = [(r.msgid, r.msgstr, r.comment_lines) for r in entries(tmp_path, text)]
    assert got == expected


def test_empty_context_is_kept_apart_from_no_context(tmp_path):
    [with_empty, without] = entries(tmp_path, 'msgctxt ""\nmsgid "a"\nmsgstr ""\n\nmsgid "b"\nmsgstr ""\n')
    assert (with_empty.msgctxt, without.msgctxt) == ("", None)


def test_entries_without_blank_line_stay_apart(tmp_path):
    # A comment, msgctxt or msgid after a translation line opens the next
    # entry, as in gettext; folding both into one would lose the first.
    text = (
        'msgid "a"\nmsgstr "A"\n#. note\nmsgid "b"\nmsgstr "B"\nmsgctxt "c"\nmsgid "d"\nmsgstr "D"\n'
        'msgid "e"\nmsgid_plural "es"\nmsgstr[0] "E"\nmsgstr[1] "Es"\nmsgid "f"\nmsgstr "F"\n'
        '#~ msgid "g"\n#~ msgstr "G"\n'
    )
    got = [(r.msgctxt, r.msgid, r.msgstr, r.comment_lines, r.obsolete) for r in entries(tmp_path, text)]
    assert got == [
        (None, "a", "A", [], 0),
        (None, "b", "B", ["note"], 0),
        ("c", "d", "D", [], 0),
        (None, "e", "", [], 0),
        (None, "f", "F", [], 0),
        (None, "g", "G", [], 1),
    ]


def test_plural_forms_come_in_gettext_order(tmp_path):
    with pytest.raises(ValueError, match=r"messages\.po:3: first plural form has nonzero index$"):
        entries(tmp_path, 'msgid "b"\nmsgid_plural "c"\nmsgstr[1] "x"\nmsgstr[0] "z"\n')
    # A second msgid before any msgstr leaves the first message without one,
    # as gettext finds, with or without a blank line between.
    for between in ("", "\n"):
        with pytest.raises(ValueError, match=r"messages\.po:1: missing 'msgstr' section$"):
            entries(tmp_path, 'msgid "a"\n' + between + 'msgid "b"\nmsgstr "B"\n')


def test_header_record(tmp_path):
    text = '# Translator\n#, fuzzy\nmsgid ""\nmsgstr ""\n"Language: de\\n"\n"Plural-Forms: nplurals=2; plural=(n != 1);\\n"\n'
    [header] = entries(tmp_path, text + '\nmsgid "a"\nmsgstr "b"\n')[:1]
    assert (header.msgid, header.tcomment_lines, header.flags) == ("", ["Translator"], ["fuzzy"])
    assert metadata_from_header(header) == {"Language": "de", "Plural-Forms": "nplurals=2; plural=(n != 1);"}


@pytest.mark.parametrize(
    ("msgstr", "expected"),
    [
        ("", {}),
        ("Last-Translator: A: B\n", {"Last-Translator": "A: B"}),
        # msgfmt reads a field from its first line.
        ("A: 1\nno colon\nB: 2\nA: 3\n", {"A": "1", "B": "2"}),
        (":empty key\r\nx : y \u2028z:w", {"": "empty key", "x": "y", "z": "w"}),
        ("language: de\n", {"language": "de"}),
    ],
)
def test_metadata_from_header(msgstr, expected):
    got = metadata_from_header(PoEntryRecord(msgstr=msgstr))
    assert got == expected
    assert list(got) == list(expected)


def test_obsolete_entries(tmp_path):
    # A bare "#~" says nothing of the message, as msgfmt reads it.
    text = '#~ msgid "old"\n#~ msgstr "alt"\n\nmsgid "live"\n#~\nmsgstr "L"\n\n#~ #. gone\n#~ msgid "x"\n#~ msgstr ""\n'
    got = [(r.msgid, r.obsolete, r.comment_lines) for r in entries(tmp_path, text)]
    assert got == [("old", 1, []), ("live", 0, []), ("x", 1, ["gone"])]


@pytest.mark.parametrize(
    "line",
    [
        'msgstr[] "x"',
        'msgstr[-1] "x"',
        'msgstr[4294967296] "x"',
        'domain "x"',
    ],
)
def test_unsupported_syntax(tmp_path, line):
    with pytest.raises(ValueError) as caught:
        entries(tmp_path, f'msgid "k"\nmsgstr ""\n\nmsgid "a"\n{line}\n')
    assert str(caught.value).endswith("messages.po:5: Unsupported PO syntax: " + repr(line))


def test_obsolete_previous_string_reads_as_in_gettext_output(tmp_path):
    # msgmerge writes the previous strings of an obsolete entry as "#~|".
    [record] = entries(tmp_path, '#~| msgid "x"\n#~ msgid "y"\n#~ msgstr ""\n')
    assert (record.obsolete, record.previous, record.msgid) == (1, ['msgid "x"'], "y")


def test_obsolete_comment_line_before_an_active_entry_keeps_it(tmp_path):
    [record] = entries(tmp_path, '#~| msgid "prev"\nmsgid "active"\nmsgstr "A"\n')
    assert (record.obsolete, record.msgid, record.msgstr) == (0, "active", "A")


def test_plural_indexes_are_ascii_decimals(tmp_path):
    [record] = entries(tmp_path, 'msgid "a"\nmsgid_plural "b"\nmsgstr[0000] "x"\nmsgstr[ 01 ] "y"\n')
    assert record.msgstr_plural == {0: "x", 1: "y"}
    with pytest.raises(ValueError, match="Unsupported PO syntax"):
        entries(tmp_path, 'msgid "a"\nmsgid_plural "b"\nmsgstr[0] "x"\nmsgstr[\u0661] "y"\n')


def test_continuation_before_field(tmp_path):
    with pytest.raises(ValueError, match=r"messages\.po:2: PO continuation appears before a field$"):
        entries(tmp_path, '# c\n"x"\nmsgid "k"\nmsgstr ""\n')
    builder = stream._PoEntryBuilder()
    with pytest.raises(ValueError, match="^PO continuation appears before a field$"):
        stream._append_field(builder, 0, 0, "x")
    stream._append_field(builder, 5, 1, "a")
    stream._append_field(builder, 5, 0, "b")
    stream._append_field(builder, 1, 0, "c")
    assert list(builder.msgstr_plural) == [1, 0] and builder.msgctxt == ["c"]


def test_entry_line_limit(tmp_path):
    ok = "#\n" * 65534 + 'msgid "a"\nmsgstr ""\n'
    assert len(entries(tmp_path, ok)) == 1
    with pytest.raises(ValueError, match=r"messages\.po:\d+: PO entry exceeds the 65536-line limit$"):
        entries(tmp_path, "#\n" + ok)
    # The counters start again at the blank line after every entry; comments
    # before a blank line belong to the entry they open, and count with it.
    assert len(entries(tmp_path, "#\n" * 40000 + 'msgid "b"\nmsgstr ""\n\n' + ok)) == 2
    with pytest.raises(ValueError, match=r"messages\.po:\d+: PO entry exceeds the 65536-line limit$"):
        entries(tmp_path, "#\n\n" + ok)


def test_entry_byte_limit(tmp_path, monkeypatch):
    monkeypatch.setattr(stream, "_MAX_PO_ENTRY_BYTES", 24)
    # 3 (a comment) + 11 + 12, CR LF counting two bytes: 26 bytes in one entry.
    text = b'#.\nmsgid "a"\r\nmsgstr "b"\r\n'
    with pytest.raises(ValueError, match=r"messages\.po:\d+: PO entry exceeds the 24-byte raw-input limit$"):
        entries(tmp_path, text)
    monkeypatch.setattr(stream, "_MAX_PO_ENTRY_BYTES", 26)
    assert [r.msgstr for r in entries(tmp_path, text)] == ["b"]


def test_records_before_an_error_stay_valid(tmp_path):
    iterator = iter_po_entries(write(tmp_path, 'msgid "a"\nmsgstr ""\n\nmsgid "b"\nbroken\n'))
    first = next(iterator)
    with pytest.raises(ValueError, match=r"messages\.po:5: Unsupported PO syntax: 'broken'$"):
        next(iterator)
    assert first.msgid == "a"


def test_missing_file_fails_at_first_request(tmp_path):
    iterator = iter_po_entries(str(tmp_path / "missing.po"))
    with pytest.raises(FileNotFoundError):
        next(iterator)


@pytest.mark.skipif(shutil.which("msgfmt") is None or shutil.which("msgunfmt") is None, reason="needs GNU gettext")
def test_byte_escapes_read_as_gettext_reads_them(tmp_path):
    text = (
        'msgid ""\nmsgstr "Content-Type: text/plain; charset=UTF-8\\n"\n\n'
        'msgid "caf\\303\\251"\nmsgstr "\\xe2\\x82\\xac \\101\\x42"\n'
    )
    path = write(tmp_path, text)
    compiled = tmp_path / "messages.mo"
    subprocess.run(["msgfmt", "--check", "-o", str(compiled), str(path)], check=True)
    judged = subprocess.run(["msgunfmt", str(compiled)], check=True, capture_output=True, text=True).stdout
    ours = entries(tmp_path, text)[1]
    assert (ours.msgid, ours.msgstr) == ("café", "€ AB")
    assert 'msgid "café"\nmsgstr "€ AB"' in judged


@pytest.mark.skipif(shutil.which("msgfmt") is None or shutil.which("msgunfmt") is None, reason="needs GNU gettext")
def test_entries_without_blank_line_as_gettext_reads_them(tmp_path):
    text = (
        'msgid ""\nmsgstr "Content-Type: text/plain; charset=UTF-8\\n"\n\n'
        'msgid "a"\nmsgstr "A"\n#. note\nmsgid "b"\nmsgstr "B"\nmsgctxt "c"\nmsgid "d"\nmsgstr "D"\n'
    )
    path = write(tmp_path, text)
    compiled = tmp_path / "messages.mo"
    subprocess.run(["msgfmt", "-o", str(compiled), str(path)], check=True, capture_output=True)
    judged = subprocess.run(["msgunfmt", str(compiled)], check=True, capture_output=True, text=True).stdout
    messages = [block for block in judged.strip().split("\n\n")[1:]]
    ours = [
        (f'msgctxt "{r.msgctxt}"\n' if r.msgctxt is not None else "") + f'msgid "{r.msgid}"\nmsgstr "{r.msgstr}"'
        for r in entries(tmp_path, text)[1:]
    ]
    assert ours == messages


# ---------------------------------------------------------------------------
# Catalogs as gettext reads them


@pytest.mark.parametrize(
    ("text", "expected"),
    [
        # Two literals on one line are one string to gettext.
        ('msgid "a" "b"\nmsgstr "x"  "y"\n', [("ab", "xy", [], [])]),
        # Keywords may stand indented, be followed by a tab or directly by the quote.
        ('  msgid\t"a"\n\tmsgstr"x"\n  "y"\n', [("a", "xy", [], [])]),
        # Flags split at white space as at commas; a comment keeps its inner blanks.
        ('#   indented  note \n#, fuzzy python-format\nmsgid "a"\nmsgstr ""\n', [("a", "", ["fuzzy", "python-format"], ["  indented  note"])]),
    ],
)
def test_lines_read_as_gettext_reads_them(tmp_path, text, expected):
    got = [(r.msgid, r.msgstr, r.flags, r.tcomment_lines) for r in entries(tmp_path, text)]
    assert got == expected


@pytest.mark.parametrize(
    ("text", "message"),
    [
        ('msgid "k"\nmsgstr ""\n\nmsgid "cut"\n', r"messages.po:4: missing 'msgstr' section$"),
        ('msgid "cut"\n\nmsgid "b"\nmsgstr ""\n', r"messages.po:1: missing 'msgstr' section$"),
        ('msgid "a"\nmsgstr[0] "x"\n', r"messages.po:2: missing 'msgid_plural' section$"),
        # A comment ends the strings of a message, which then has no translation.
        ('msgid "a"\n#. note\n"b"\nmsgstr "A"\n', r"messages.po:1: missing 'msgstr' section$"),
        ('msgid "a"b"\nmsgstr ""\n', r"messages.po:1: Invalid PO string literal"),
        ('msgid "a\\q"\nmsgstr ""\n', r"messages.po:1: PO string has an invalid escape"),
    ],
)
def test_what_msgfmt_rejects_is_an_error(tmp_path, text, message):
    with pytest.raises(ValueError, match=message):
        entries(tmp_path, text)


def test_declared_charset_is_decoded(tmp_path):
    text = 'msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=ISO-8859-1\\n"\n\nmsgid "caf\xe9"\nmsgstr "\xe9t\xe9"\n'
    records = entries(tmp_path, text.encode("latin-1"))
    assert [(r.msgid, r.msgstr) for r in records[1:]] == [("café", "été")]
    bad = 'msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=KOI9-X\\n"\n'
    with pytest.raises(ValueError, match="PO charset 'KOI9-X' is not supported"):
        entries(tmp_path, bad)


def test_escaped_bytes_are_of_the_declared_charset(tmp_path):
    text = 'msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=ISO-8859-1\\n"\n\nmsgid "caf\\351"\nmsgstr "\xe9"\n'
    [_, record] = entries(tmp_path, text.encode("latin-1"))
    assert (record.msgid, record.msgstr) == ("café", "é")
