"""A streamed XLIFF file gives what the whole file gives: its header (the
target languages of every `file`, known before the first unit is read),
every unit, every field and every warning, in XLIFF 1.2 and 2.x, with coded
units beside plain ones and across the native reader's chunk seams (64 KiB
and 1 MiB). A fault in a later `file` is raised, naming the file, where
the stream reaches it; a file that does not end is refused at its opening.
"""

from __future__ import annotations

import logging

import pytest

import varno

_NS12 = "urn:oasis:names:tc:xliff:document:1.2"


def _units12(prefix: str, count: int, language: str) -> str:
    units = []
    for i in range(count):
        if i % 3 == 1:
            units.append(
                f'<trans-unit id="{prefix}{i}"><source>Open <g id="1">file</g> %s {i}<x id="2"/></source>'
                f'<target>{language} <g id="1">Datei</g> %s {i}<x id="2"/></target><note>n{i}</note></trans-unit>'
            )
        else:
            units.append(
                f'<trans-unit id="{prefix}{i}"><source>Plain {i} &amp; more</source>'
                f'<target state="translated">{language} {i}</target></trans-unit>'
            )
    return "".join(units)


def _file12(original: str, language: str | None, units: str) -> str:
    target = "" if language is None else f' target-language="{language}"'
    return (
        f'<file original="{original}" datatype="plaintext" source-language="en"{target}>'
        f"<body>{units}</body></file>"
    )


def _xliff12(*files: str) -> str:
    return f'<?xml version="1.0" encoding="UTF-8"?>\n<xliff version="1.2" xmlns="{_NS12}">' + "".join(files) + "</xliff>\n"


def _xliff2(version: str, count: int) -> str:
    units = "".join(
        f'<unit id="u{i}"><notes><note>n{i}</note></notes><segment state="translated">'
        + (
            f'<source>Open <pc id="1">file</pc> {i}</source><target>Ouvrir <pc id="1">fichier</pc> {i}</target>'
            if i % 2
            else f"<source>Plain {i}</source><target>Simple {i}</target>"
        )
        + "</segment></unit>"
        for i in range(count)
    )
    return (
        f'<?xml version="1.0" encoding="UTF-8"?>\n<xliff version="{version}" '
        f'xmlns="urn:oasis:names:tc:xliff:document:{version}" srcLang="en" trgLang="fr-CA">'
        f'<file id="f1">{units}</file></xliff>\n'
    )


def _plural_groups(before: int) -> str:
    # Gettext plural entries, as PO writers put them in XLIFF: the forms of
    # the first one stand across the seam between two of the reader's
    # batches (256 units), and each form completes the ones before it.
    groups = "".join(
        f'<group id="g{g}" restype="x-gettext-plurals">'
        f'<trans-unit id="g{g}[0]"><source>%d apple {g}</source><target>%d Apfel {g}</target></trans-unit>'
        f'<trans-unit id="g{g}[1]"><source>%d apples {g}</source><target>%d Äpfel {g}</target></trans-unit>'
        "</group>"
        for g in range(3)
    )
    return _xliff12(_file12("a.po", "de", _units12("a", before, "de") + groups + _units12("z", 3, "de")))


FILES = {
    "1.2, one file": _xliff12(_file12("a", "de", _units12("a", 6, "de"))),
    "1.2, two files of two languages": _xliff12(
        _file12("a", "de", _units12("a", 4, "de")), _file12("b", "fr", _units12("b", 4, "fr"))
    ),
    "1.2, two files of one language": _xliff12(
        _file12("a", "de", _units12("a", 4, "de")), _file12("b", "de", _units12("b", 4, "de"))
    ),
    "1.2, a language after a file of none": _xliff12(
        _file12("a", None, _units12("a", 4, "x")), _file12("b", "pt-BR", _units12("b", 4, "pt"))
    ),
    "1.2, three files, the third of another language": _xliff12(
        _file12("a", "de", _units12("a", 3, "de")), _file12("b", None, _units12("b", 3, "x")),
        _file12("c", "it", _units12("c", 3, "it")),
    ),
    "1.2, gettext plural entries across a batch seam": _plural_groups(255),
    "2.0": _xliff2("2.0", 6),
    "2.1": _xliff2("2.1", 6),
    # Past the reader's first 64 KiB chunk, and past a mebibyte, with the
    # second language's `file` beyond both.
    "1.2, past 64 KiB": _xliff12(
        _file12("a", "de", _units12("a", 800, "de")), _file12("b", "fr", _units12("b", 10, "fr"))
    ),
    "1.2, past 1 MiB": _xliff12(
        _file12("a", "de", _units12("a", 12_000, "de")), _file12("b", "de", _units12("b", 10, "de"))
    ),
}


def _warnings(caplog) -> list[str]:
    return [record.getMessage() for record in caplog.records if record.levelno >= logging.WARNING]


def _header(document) -> tuple[object, ...]:
    return (
        document.source_locale, document.target_locale, tuple(document.target_locales), document.source_language,
        document.target_language, tuple(document.target_languages), dict(document.extensions),
    )


@pytest.mark.parametrize("name", FILES)
def test_a_stream_gives_what_the_whole_file_gives(write_file, caplog, name) -> None:
    path = write_file("in.xlf", FILES[name])
    caplog.clear()
    whole = varno.parse.file(path)
    whole_warnings = _warnings(caplog)
    caplog.clear()
    stream = varno.stream.file(path)
    assert _header(stream) == _header(whole)
    units = list(stream.items)
    assert _warnings(caplog) == whole_warnings
    assert [unit_id for unit_id, _ in units] == list(whole.data)
    for unit_id, unit in units:
        assert unit == whole.data[unit_id], unit_id


@pytest.mark.parametrize("include_tags", [False, True])
def test_every_reading_option_reads_alike(write_file, include_tags) -> None:
    path = write_file("in.xlf", FILES["1.2, two files of one language"])
    options = {"include_tags": include_tags, "runtime_placeholders": False}
    whole = varno.parse.xliff(path, **options)
    assert dict(varno.stream.xliff(path, **options).items) == whole.data


# Faults in the second `file`, which the first one's units come before.
LATER_FAULTS = {
    "a misspelt end tag": ("</target></trans-unit>", "</targte></trans-unit>"),
    "an unknown entity": ("&amp; more", "&bad; more"),
}


@pytest.mark.parametrize("fault", LATER_FAULTS)
def test_a_fault_in_a_later_file_is_raised_where_the_stream_reaches_it(write_file, fault) -> None:
    written, broken = LATER_FAULTS[fault]
    second = _units12("b", 3, "fr").replace(written, broken, 1)
    path = write_file("in.xlf", _xliff12(_file12("a", "de", _units12("a", 300, "de")), _file12("b", "fr", second)))
    with pytest.raises(ValueError) as whole:
        varno.parse.file(path)
    stream = varno.stream.file(path)
    # The languages of both files are known at the opening.
    assert stream.target_locales == ("de", "fr")
    taken = []
    with pytest.raises(ValueError) as streamed:
        for unit_id, _unit in stream.items:
            taken.append(unit_id)
    assert str(streamed.value) == str(whole.value)
    assert path in str(streamed.value)
    assert taken[:300] == [f"a{i}" for i in range(300)]


def test_a_file_that_does_not_end_is_refused_at_the_opening(write_file) -> None:
    path = write_file("in.xlf", _xliff12(_file12("a", "de", _units12("a", 300, "de"))).replace("</xliff>", ""))
    with pytest.raises(ValueError) as whole:
        varno.parse.file(path)
    with pytest.raises(ValueError) as streamed:
        varno.stream.file(path)
    assert str(streamed.value) == str(whole.value)


@pytest.mark.skipif(not __import__("os").path.isdir("/proc/self/task"), reason="counts threads under /proc")
@pytest.mark.parametrize("end", ["closed", "dropped", "read to the end"])
def test_a_stream_leaves_no_thread_behind(write_file, end) -> None:
    # The next batch is read on a helper while the caller takes this one;
    # the helper ends with the stream, however the stream ends.
    import os

    path = write_file("in.xlf", FILES["1.2, past 64 KiB"])
    before = len(os.listdir("/proc/self/task"))
    document = varno.stream.file(path)
    items = iter(document.items)
    for _ in range(300):
        next(items)
    if end == "closed":
        document.items.close()
    elif end == "dropped":
        del document, items
    else:
        for _ in items:
            pass
    assert len(os.listdir("/proc/self/task")) == before
