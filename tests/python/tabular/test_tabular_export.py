"""Tabular export projection: header names, records, and the target a locale's cell takes."""

import pytest

from varno.data.structure import BaseStructure, Comment, Data, StreamingStructure, TargetData, TranslationStatus
from varno.tabular import build_export_options, export_fieldnames, export_record, iter_items

T = TranslationStatus


def doc(target_locale=None, target_locales=(), source_locale="en", data=None):
    return BaseStructure(source_locale, target_locale, data or {}, target_locales)


@pytest.mark.parametrize(
    ("document", "style", "expected"),
    [
        (doc(), "generic", ["id", "source", "status", "comment"]),
        (doc(), "locale", ["id", "en", "status", "comment"]),
        (doc(source_locale=""), "locale", ["id", "source", "status", "comment"]),
        (doc("fr"), "generic", ["id", "source", "target", "status", "comment"]),
        (doc("fr"), "locale", ["id", "en", "fr", "status", "comment"]),
        (doc(None, ("fr", "de")), "generic", ["id", "source", "target_fr", "target_de", "status", "comment"]),
        (doc(None, ("fr", "de")), "locale", ["id", "en", "fr", "de", "status", "comment"]),
        (doc(None, ("fr",)), "locale", ["id", "en", "target", "status", "comment"]),
        # An empty declared locale still counts as a target.
        (doc(""), "generic", ["id", "source", "target", "status", "comment"]),
        # Indonesian would repeat the id column's header: its column keeps a generic name.
        (doc("id"), "locale", ["id", "en", "target", "status", "comment"]),
        (doc(None, ("id", "fr")), "locale", ["id", "en", "target_id", "fr", "status", "comment"]),
        (doc("fr", source_locale="id"), "locale", ["id", "source", "fr", "status", "comment"]),
    ],
)
def test_fieldnames_by_document_and_style(document, style, expected):
    assert export_fieldnames(document, build_export_options(header_style=style)) == expected


def test_fieldnames_flags_names_and_column_order():
    two = doc(None, ("fr", "de"))
    named = build_export_options(target_column_name="tx", include_status=False, include_comment=False)
    assert export_fieldnames(two, named) == ["id", "source", "tx"]
    assert export_fieldnames(doc(), build_export_options(include_target=True, include_id=False)) == [
        "source",
        "status",
        "comment",
    ]
    order = build_export_options(column_order=("status", "fr", "id"), include_id=False, include_status=False)
    assert export_fieldnames(two, order) == ["status", "fr", "id"]


def test_record_cells_follow_the_column_order_and_fill_unknown_names():
    two = doc(None, ("fr", "de"))
    unit = Data(source="s", status=T.NEW, targets={"fr": TargetData(text="F", status=T.REVIEWED)})
    options = build_export_options(column_order=("status", "fr", "id", "nothing"))
    names = export_fieldnames(two, options)
    assert export_record(two, "u1", unit, names, options) == {"status": "reviewed", "fr": "F", "id": "u1", "nothing": ""}


def test_record_comments_status_and_configured_target_name():
    two = doc(None, ("fr", "de"))
    unit = Data(
        source="s",
        target="legacy",
        status=T.UNKNOWN,
        comments=[Comment(context="a"), Comment(context=""), Comment(context="b")],
        targets={"fr": TargetData(text="F", status=T.UNKNOWN), "de": TargetData(text="D", status=T.APPROVED)},
    )
    options = build_export_options(target_column_name="tx")
    names = export_fieldnames(two, options)
    record = export_record(two, "u", unit, names, options)
    # The configured column holds the unit's own single-target text.
    assert record == {"id": "u", "source": "s", "tx": "legacy", "status": "approved", "comment": "a; b"}
    plain = build_export_options()
    single = doc("fr")
    unknown = Data(source="s", status=T.UNKNOWN)
    assert export_record(single, "u", unknown, export_fieldnames(single, plain), plain)["status"] == ""


def test_indonesian_target_never_replaces_the_unit_id():
    for document in (doc("id"), doc(None, ("id", "fr")), doc(None, ("id",))):
        unit = Data(source="s", targets={"id": TargetData(text="Halo"), "fr": TargetData(text="Salut")})
        for style in ("generic", "locale"):
            options = build_export_options(header_style=style)
            names = export_fieldnames(document, options)
            record = export_record(document, "unit-7", unit, names, options)
            assert record["id"] == "unit-7"
            assert "Halo" in record.values()


@pytest.mark.parametrize(
    ("document", "unit", "expected"),
    [
        # The single-target text belongs to the declared locale only.
        (doc("de", ("de", "fr")), Data(source="s", target="X"), {"target_de": "X", "target_fr": ""}),
        # A unit with a target of its own for one locale lends nothing to the other.
        (
            doc(None, ("de", "fr")),
            Data(source="s", target="X", targets={"de": TargetData(text="X")}),
            {"target_de": "X", "target_fr": ""},
        ),
        # With one target locale, the single-target text is that locale's.
        (doc(None, ("fr",)), Data(source="s", target="X"), {"target": "X"}),
        (doc(None, ("de", "fr")), Data(source="s", target="X"), {"target_de": "", "target_fr": ""}),
    ],
)
def test_a_locale_without_its_target_gets_an_empty_cell(document, unit, expected):
    options = build_export_options(include_id=False, include_status=False, include_comment=False)
    names = export_fieldnames(document, options)
    record = export_record(document, "u", unit, names, options)
    del record["source"]
    assert record == expected


def test_wrong_types_and_iter_items():
    options = build_export_options()
    with pytest.raises(TypeError):
        export_fieldnames(object(), options)
    with pytest.raises(TypeError):
        export_record(doc(), 1, Data(source="s"), ["id"], options)
    with pytest.raises(TypeError):
        export_record(doc(), "u", Data(source="s", comments=["x"]), ["comment"], options)
    base = doc(data={"a": Data(source="x")})
    assert list(iter_items(base)) == [("a", base.data["a"])]
    items = iter([("a", Data(source="x"))])
    assert iter_items(StreamingStructure("en", None, items)) is items
