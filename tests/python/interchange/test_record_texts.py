"""Texts and extension maps as the reader's tuples carry them, where records
share or differ in ways the tuple builder takes shortcuts on."""

import pytest
from lxml import etree

import varno._interchange_native as native

from .test_reader import read_all

XLIFF_NS = "urn:oasis:names:tc:xliff:document:1.2"

# Every width a str can take, at the edges of each UTF-8 sequence length,
# plus the lengths (0, 1) the interpreter answers with shared objects.
TEXTS = [
    "",
    "a",
    "é",
    "plain ASCII text longer than one machine word",
    "\x7f\x80",
    "Größe ändern ÿ",
    "\u07ff\u0800 Ошибка",
    "ファイルを開けません\ufffd\ud7ff\ue000",
    "emoji \U0001f600 and \U00010000 \U0010ffff",
    "mixed ascii run then é then ascii run of some length",
]


def xliff_document(files: list[tuple[str, str, str]]) -> str:
    """files: (original, datatype, units markup)."""
    body = "".join(
        f'<file original="{original}" datatype="{datatype}" source-language="en" target-language="de"><body>'
        f"{units}</body></file>"
        for original, datatype, units in files
    )
    return f'<?xml version="1.0" encoding="UTF-8"?><xliff version="1.2" xmlns="{XLIFF_NS}">{body}</xliff>'


def test_texts_of_every_width_read_as_lxml_reads_them(write_file):
    units = "".join(
        f'<trans-unit id="u{i}"><source>{text}</source><target>{text[::-1]}</target></trans-unit>'
        for i, text in enumerate(TEXTS)
    )
    path = write_file("a.xlf", xliff_document([("f", "plaintext", units)]))
    expected = [
        (element.findtext(f"{{{XLIFF_NS}}}source") or "", element.findtext(f"{{{XLIFF_NS}}}target") or "")
        for element in etree.parse(path).iter(f"{{{XLIFF_NS}}}trans-unit")
    ]
    records = read_all(native.Reader(path, "xliff"))
    assert [(record[2], record[4][0][1]) for record in records] == expected
    assert [record[2] for record in records] == TEXTS


@pytest.mark.parametrize("batch_size", [4, 256])
def test_extension_maps_follow_each_record_through_changes_of_shape(write_file, batch_size):
    # Runs of records whose maps repeat but for the id, broken by notes, a
    # second file, a duplicate id (the map's id differs from the record's)
    # and an id equal to a neighbouring value.
    first = "".join(
        f'<trans-unit id="{unit_id}"><source>s</source>'
        f'{f"<note>{note}</note>" if note is not None else ""}</trans-unit>'
        for unit_id, note in [("a", None), ("b", None), ("c", "n1"), ("d", None), ("a", None),
                              ("e", "n2"), ("f", "n2"), ("g", None), ("j", "n3")]
    )
    second = "".join(f'<trans-unit id="{unit_id}"><source>s</source></trans-unit>' for unit_id in ["h", "x.txt", "i"])
    path = write_file("a.xlf", xliff_document([("f.txt", "plaintext", first), ("x.txt", "html", second)]))
    got = [(record[1], record[6]) for record in read_all(native.Reader(path, "xliff"), batch_size=batch_size)]

    def ext(unit_id: str, resource: str, index: str, data_type: str, note: str | None = None) -> dict[str, str]:
        values = {"resource": resource, "resource_index": index, "unit_id": unit_id, "data_type": data_type}
        if note is not None:
            values["__varno_native_xliff_note.0.extracted"] = note
        return values

    assert got == [
        ("a", ext("a", "f.txt", "0", "plaintext")),
        ("b", ext("b", "f.txt", "0", "plaintext")),
        ("c", ext("c", "f.txt", "0", "plaintext", "n1")),
        ("d", ext("d", "f.txt", "0", "plaintext")),
        ("0:a", ext("a", "f.txt", "0", "plaintext")),
        ("e", ext("e", "f.txt", "0", "plaintext", "n2")),
        ("f", ext("f", "f.txt", "0", "plaintext", "n2")),
        ("g", ext("g", "f.txt", "0", "plaintext")),
        ("j", ext("j", "f.txt", "0", "plaintext", "n3")),
        ("h", ext("h", "x.txt", "1", "html")),
        ("x.txt", ext("x.txt", "x.txt", "1", "html")),
        ("i", ext("i", "x.txt", "1", "html")),
    ]
    # Each record owns its map.
    maps = [extensions for _, extensions in got]
    assert len({id(extensions) for extensions in maps}) == len(maps)


@pytest.mark.parametrize("batch_size", [1, 3, 256])
def test_a_record_map_changed_by_the_caller_leaves_the_next_ones_alone(write_file, batch_size):
    units = "".join(f'<trans-unit id="u{i}"><source>s</source></trans-unit>' for i in range(6))
    reader = native.Reader(write_file("a.xlf", xliff_document([("f", "plaintext", units)])), "xliff")
    seen = []
    while batch := reader.read_batch(batch_size):
        for record in batch:
            seen.append(dict(record[6]))
            record[6]["resource"] = "changed"
            record[6]["extra"] = "x"
    assert seen == [
        {"resource": "f", "resource_index": "0", "unit_id": f"u{i}", "data_type": "plaintext"} for i in range(6)
    ]
