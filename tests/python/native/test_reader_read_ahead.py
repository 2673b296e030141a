"""The native reader with several projecting workers parses and projects
its batches ahead of the caller: it hands out the records, the header and
the errors of the reader that reads in line, and stops its work ahead when
closed early."""

import pytest

import varno._interchange_native as native

HEAD = (
    '<?xml version="1.0" encoding="UTF-8"?>\n<tmx version="1.4"><header creationtool="t" creationtoolversion="1" '
    'segtype="sentence" o-tmf="t" adminlang="en" srclang="en" datatype="plaintext"/><body>\n'
)


def unit(index: int) -> str:
    # Coded and plain units, with a target language that appears only late.
    language = "fr" if index == 37 else "de"
    if index % 3:
        return (f'<tu tuid="u{index}"><tuv xml:lang="en"><seg>Hello {{0}} <bpt i="1">&lt;b&gt;</bpt>{index}'
                f'<ept i="1">&lt;/b&gt;</ept> %s</seg></tuv><tuv xml:lang="{language}"><seg>Hallo {{0}} '
                f'<bpt i="1">&lt;b&gt;</bpt>{index}<ept i="1">&lt;/b&gt;</ept> %s</seg></tuv></tu>\n')
    return f'<tu tuid="u{index}"><tuv xml:lang="en"><seg>Plain {index}</seg></tuv></tu>\n'


@pytest.fixture
def tmx(tmp_path):
    def write(body: str) -> str:
        path = tmp_path / "doc.tmx"
        path.write_text(HEAD + body, encoding="utf-8")
        return str(path)

    return write


def opened(path: str, workers: int):
    reader = native.Reader(path, "tmx")
    reader.project_placeholders(True, True, None, workers=workers)
    return reader


def _codes(last):
    # Compact records compare by what they decode to.
    if not isinstance(last, tuple):
        return last
    tags, targets, projected = last
    return (None if tags is None else tags.build(), [None if t is None else t.build() for t in targets], projected)


def read_all(reader, batch_size: int) -> tuple[list, object]:
    records = []
    try:
        while batch := reader.read_batch(batch_size):
            records.extend((*record[:8], _codes(record[8])) for record in batch)
    except Exception as error:  # the error must come at the same place
        return records, repr(error)
    return records, None


def header(reader) -> tuple:
    return (reader.source_locale, reader.target_locale, reader.target_locales, reader.target_languages,
            reader.extensions, reader.closed)


BODIES = {
    "whole file": "".join(unit(i) for i in range(60)) + "</body></tmx>\n",
    "cut short": "".join(unit(i) for i in range(45)) + '<tu tuid="cut"><tuv xml:lang="en"><seg>Cut',
    "empty body": "</body></tmx>\n",
}


@pytest.mark.parametrize("batch_size", [1, 7, 16384])
@pytest.mark.parametrize("body", list(BODIES))
def test_reading_ahead_gives_the_records_header_and_errors_of_reading_in_line(tmx, body, batch_size) -> None:
    path = tmx(BODIES[body])
    serial = opened(path, 1)
    expected = read_all(serial, batch_size), header(serial)
    for workers in (2, 4):
        ahead = opened(path, workers)
        assert (read_all(ahead, batch_size), header(ahead)) == expected


@pytest.mark.parametrize("workers", [1, 4])
def test_a_reader_closed_with_work_ahead_stops_it(tmx, workers) -> None:
    path = tmx(BODIES["whole file"])
    reader = opened(path, workers)
    first = reader.read_batch(5)
    # The header may be asked for between batches while the work ahead runs.
    assert reader.source_locale == "en"
    reader.close()
    assert len(first) == 5 and reader.closed
    with pytest.raises(RuntimeError, match="closed"):
        reader.read_batch(5)
