"""JSON i18n regeneration: files read back through the JSON i18n reader with
the new targets, the layout the reader sees, and the faults it once had."""

import json

import pytest

from varno.data.structure import BaseStructure, Data, StreamingStructure, TargetData
from varno.exporters.json_i18n_regen import regenerate_json_i18n, regenerate_json_i18n_async
from varno.exporters.regen import regen_json_i18n
from varno.parsers.json_i18n import JsonI18nExtractor

from .byte_diff import assert_only_replaced
from .tabular_fixtures import RAW, BlockingItems, cancel_mid_run, spool_directories, upper_document

NESTED = {
    "app": {"title": "Settings", "tags": ["red", "green"], "count": 1.50, "on": True},
    "items": {"one": "{n} item", "other": "{n} items"},
    "escaped": "caf\u00e9 \"quoted\"",
}
MULTILINGUAL = {
    "en": {"hi": "Hello", "menu": {"quit": "Quit"}},
    "version": 3,
    "de": {"hi": "Hallo", "menu": {"quit": "Beenden"}},
    "fr": {"hi": "Salut", "menu": {"quit": "Quitter"}},
}


def units_of(path, **options):
    return dict(JsonI18nExtractor(str(path), **options).extract(**RAW))


def test_nested_file_reads_back_with_upper_targets(tmp_path):
    source = tmp_path / "en.json"
    source.write_text(json.dumps(NESTED, indent=4, ensure_ascii=True), encoding="utf-8")
    document = BaseStructure(
        data={key: Data(source=unit.source, target=unit.source.upper(), extensions=unit.extensions) for key, unit in units_of(source).items()},
        source_locale="en",
        target_locale="de",
    )
    output = tmp_path / "out" / "de.json"
    regen_json_i18n(document, source, output)
    # Only the string values change, escaped as the file escapes them.
    replacements = [(b'"Settings"', b'"SETTINGS"'), (b'"{n} item"', b'"{N} ITEM"'), (b'"{n} items"', b'"{N} ITEMS"'),
                    (b'"caf\\u00e9 \\"quoted\\""', b'"CAF\\u00c9 \\"QUOTED\\""')]  # fmt: skip
    assert_only_replaced(source.read_bytes(), output.read_bytes(), replacements)
    back = units_of(output)
    assert {key: unit.source for key, unit in back.items()} == {key: unit.source.upper() for key, unit in units_of(source).items()}


def test_multilingual_file_gets_each_root_in_its_language(tmp_path):
    source = tmp_path / "all.json"
    source.write_text(json.dumps(MULTILINGUAL), encoding="utf-8")
    extractor = JsonI18nExtractor(str(source), source_locale="en")
    document = upper_document(extractor, streaming=True)
    output = tmp_path / "out.json"
    regenerate_json_i18n(document, source, output)
    written = json.loads(output.read_text(encoding="utf-8"))
    assert list(written) == ["en", "version", "de", "fr"]
    assert written["en"] == MULTILINGUAL["en"] and written["version"] == 3
    assert written["de"] == {"hi": "HALLO", "menu": {"quit": "BEENDEN"}}
    back = units_of(output, source_locale="en")
    assert {key: {l: t.text for l, t in unit.targets.items()} for key, unit in back.items()} == {
        "hi": {"de": "HALLO", "fr": "SALUT"},
        "menu.quit": {"de": "BEENDEN", "fr": "QUITTER"},
    }


def test_missing_and_non_object_roots_are_cloned_from_the_source(tmp_path):
    source = tmp_path / "all.json"
    source.write_text(json.dumps({"en": {"hi": "Hello", "bye": "Bye"}, "de": {"hi": "Hallo"}, "it": "todo"}), encoding="utf-8")
    unit = lambda source_text, **targets: Data(  # noqa: E731
        source=source_text, targets={locale: TargetData(text=text) for locale, text in targets.items()}
    )
    document = BaseStructure(
        data={"hi": unit("Hello", de="HALLO", fr="SALUT", it="CIAO"), "bye": unit("Bye", fr="AU REVOIR")},
        source_locale="en",
        target_locale=None,
        target_locales=("de", "fr", "it"),
    )
    output = tmp_path / "out.json"
    regenerate_json_i18n(document, source, output, indent=0)
    # The clones are copies of the source root's text, the new one laid out
    # as the last member is.
    assert output.read_text(encoding="utf-8") == (
        '{"en": {"hi": "Hello", "bye": "Bye"}, "de": {"hi": "HALLO"}, "it": {"hi": "CIAO", "bye": "Bye"}, '
        '"fr": {"hi": "SALUT", "bye": "AU REVOIR"}}'
    )


def test_a_lone_locale_root_is_an_ordinary_file_as_for_the_reader(tmp_path):
    source = tmp_path / "en.json"
    source.write_text(json.dumps({"en": {"hi": "Hello"}}), encoding="utf-8")
    units = units_of(source)
    assert list(units) == ["en.hi"]
    units["en.hi"].target = "HALLO"
    document = BaseStructure(data=units, source_locale="en", target_locale="de", target_locales=("de",))
    output = tmp_path / "out.json"
    regenerate_json_i18n(document, source, output)
    assert json.loads(output.read_text(encoding="utf-8")) == {"en": {"hi": "HALLO"}}


def test_single_target_text_goes_to_the_selected_root_only(tmp_path):
    source = tmp_path / "all.json"
    source.write_text(json.dumps(MULTILINGUAL), encoding="utf-8")
    units = units_of(source, source_locale="en", target_locale="de")
    for unit in units.values():
        unit.target = unit.target.upper()
    document = BaseStructure(data=units, source_locale="en", target_locale="de", target_locales=("de", "fr"))
    output = tmp_path / "out.json"
    regenerate_json_i18n(document, source, output, target_locale="de")
    assert json.loads(output.read_text(encoding="utf-8"))["de"]["hi"] == "HALLO"
    # With both roots requested, the German single-target text stays out of "fr".
    document = BaseStructure(data=units, source_locale="en", target_locale=None, target_locales=("de", "fr"))
    regenerate_json_i18n(document, source, output)
    assert json.loads(output.read_text(encoding="utf-8"))["fr"] == MULTILINGUAL["fr"]


def test_root_chosen_as_the_reader_chooses_among_names_of_one_language(tmp_path):
    source = tmp_path / "all.json"
    # de-DE's last member is a string, so the reader reads de_DE's object.
    source.write_text(
        '{"en": {"hi": "Hello"}, "de-DE": {"hi": "eins"}, "de_DE": {"hi": "zwei"}, "de-DE": "skip", "fr": {"hi": "Salut"}}',
        encoding="utf-8",
    )
    units = units_of(source, source_locale="en")
    assert units["hi"].targets["de-DE"].text == "zwei"
    document = upper_document(JsonI18nExtractor(str(source), source_locale="en"))
    output = tmp_path / "out.json"
    regenerate_json_i18n(document, source, output)
    text = output.read_text(encoding="utf-8")
    assert '"de_DE": {"hi": "ZWEI"}' in text
    assert '"de-DE": {"hi": "eins"}' in text and '"de-DE": "skip"' in text


def test_array_elements_are_never_replaced(tmp_path):
    source = tmp_path / "en.json"
    source.write_text(json.dumps({"colors": ["red", "green"], "title": "T"}), encoding="utf-8")
    # Ids from another format, without the reader's path metadata.
    document = BaseStructure(
        data={"colors": Data(source="x", target="FLAT"), "title": Data(source="T", target="TITLE")},
        source_locale="en",
        target_locale="de",
    )
    output = tmp_path / "out.json"
    regenerate_json_i18n(document, source, output)
    assert json.loads(output.read_text(encoding="utf-8")) == {"colors": ["red", "green"], "title": "TITLE"}


@pytest.mark.parametrize(
    ("content", "options", "error", "message"),
    [
        ('{"a": "x"}', {"indent": 33}, ValueError, "JSON indentation exceeds the 32-space safety limit"),
        ('{"a": "x"} x', {}, json.JSONDecodeError, "Extra data after the top-level JSON object"),
        ('["a"]', {}, ValueError, "the JSON root must be an object, not an array"),
        ('{"a": "x",}', {}, json.JSONDecodeError, "Expected a JSON object member name"),
    ],
)
def test_bad_input_leaves_the_target_alone(tmp_path, content, options, error, message):
    source = tmp_path / "en.json"
    source.write_text(content, encoding="utf-8")
    output = tmp_path / "out.json"
    output.write_text("old", encoding="utf-8")
    document = BaseStructure(data={"a": Data(source="x", target="y")}, source_locale="en", target_locale="de")
    with pytest.raises(error, match=message):
        regenerate_json_i18n(document, source, output, **options)
    assert output.read_text(encoding="utf-8") == "old"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["en.json", "out.json"]


def test_several_targets_and_one_language_file_need_a_selected_locale(tmp_path):
    source = tmp_path / "en.json"
    source.write_text('{"a": "x"}', encoding="utf-8")
    document = BaseStructure(
        data={"a": Data(source="x", targets={"de": TargetData(text="D"), "fr": TargetData(text="F")})},
        source_locale="en",
        target_locale=None,
        target_locales=("de", "fr"),
    )
    with pytest.raises(ValueError, match="needs a selected target locale"):
        regenerate_json_i18n(document, source, tmp_path / "out.json")
    assert not (tmp_path / "out.json").exists()
    regenerate_json_i18n(document, source, tmp_path / "out.json", target_locale="fr")
    assert json.loads((tmp_path / "out.json").read_text(encoding="utf-8")) == {"a": "F"}


def test_byte_order_mark_spacing_and_line_ends_stay(tmp_path):
    source = tmp_path / "en.json"
    source.write_bytes(b'\xef\xbb\xbf{ "a" : "x" ,\r\n "e": {  } }\n\n')
    document = BaseStructure(data={"a": Data(source="x", target='q"\\\t\x01')}, source_locale="en", target_locale="de")
    regenerate_json_i18n(document, source, tmp_path / "out.json", indent=-4)
    assert (tmp_path / "out.json").read_bytes() == b'\xef\xbb\xbf{ "a" : "q\\"\\\\\\t\\u0001" ,\r\n "e": {  } }\n\n'


@pytest.mark.parametrize(
    ("dump", "final"),
    [({"indent": 4, "ensure_ascii": False}, "\n"), ({"indent": 4}, ""), ({"indent": "\t", "ensure_ascii": False}, "\n")],
)
def test_a_real_dump_changes_only_in_its_translated_values(tmp_path, dump, final):
    tree = {"app": {"title": "Réglages", "hint": "Say \"hi\"", "n": 1.50, "list": ["a", {"x": "in array"}]},
            "menu": {"file.open": "Open", "quit": "Quit"}, "empty": {}, "flag": None}  # fmt: skip
    source = tmp_path / "en.json"
    source.write_text(json.dumps(tree, **dump) + final, encoding="utf-8")
    units = units_of(source)
    assert sorted(units) == ["app.hint", "app.title", "menu.file.open", "menu.quit"]
    for number, unit in enumerate(units.values()):
        unit.target = "Neu " + str(number) + " ünïcode \"q\""
    output = tmp_path / "out.json"
    regen_json_i18n(BaseStructure(data=units, source_locale="en", target_locale="de"), source, output)
    ascii_only = dump.get("ensure_ascii", True)
    replacements = [
        (json.dumps(unit.source, ensure_ascii=ascii_only).encode(), json.dumps(unit.target, ensure_ascii=ascii_only).encode())
        for unit in units.values()
    ]
    assert_only_replaced(source.read_bytes(), output.read_bytes(), replacements)
    assert {key: unit.source for key, unit in units_of(output).items()} == {key: unit.target for key, unit in units.items()}


def test_cancelling_the_async_twin_keeps_the_old_target(tmp_path):
    source = tmp_path / "en.json"
    source.write_text('{"a": "x", "b": "y"}', encoding="utf-8")
    output = tmp_path / "out.json"
    output.write_text("old", encoding="utf-8")
    blocking = BlockingItems([("a", Data(source="x", target="X")), ("b", Data(source="y", target="Y"))])
    document = StreamingStructure(items=blocking, source_locale="en", target_locale="de")
    before = spool_directories("varno-json-i18n-regen-")
    cancel_mid_run(lambda: regenerate_json_i18n_async(document, source, output), blocking)
    assert output.read_text(encoding="utf-8") == "old"
    assert spool_directories("varno-json-i18n-regen-") == before
    assert sorted(p.name for p in tmp_path.iterdir()) == ["en.json", "out.json"]
