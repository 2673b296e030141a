"""The JSON i18n extractor: unit records, target files, multilingual files, locales."""

import asyncio
import json
import pathlib

import pytest

import varno.parsers
from varno.data.structure import TargetData, TranslationStatus
from varno.parsers.async_bridge import AsyncExtractionBridge
from varno.parsers.json_i18n import JsonI18nExtractor
from varno.types.content import TagSyntax, UnsupportedTagPolicy

NEW = TranslationStatus.NEW
TRANSLATED = TranslationStatus.TRANSLATED


def write(tmp_path: pathlib.Path, name: str, text: str) -> str:
    path = tmp_path / name
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text, encoding="utf-8")
    return str(path)


def units(extractor: JsonI18nExtractor) -> list:
    return list(extractor._extract())


def targets(data) -> dict:
    return {locale: (entry.text, entry.status) for locale, entry in data.targets.items()}


def fields(extractor: JsonI18nExtractor) -> tuple:
    return (
        extractor.source_locale,
        extractor.source_language,
        extractor.target_locale,
        extractor.target_language,
        extractor.target_locales,
        extractor.target_languages,
    )


# ---------------------------------------------------------------------------
# Construction and options


def test_constructor_fields():
    given = {"pt_br": "pt.json"}
    extractor = JsonI18nExtractor("src.json", "EN_us", "", "de.json", given)
    given["fr"] = "fr.json"
    assert extractor.filepath == "src.json"
    assert extractor.source_locale == "en-US"
    assert extractor.target_locale == ""
    assert extractor.target_filepath == "de.json"
    assert extractor.target_filepaths == {"pt_br": "pt.json"}
    assert extractor.source_language is None and extractor.target_language is None
    assert extractor.target_locales == () and extractor.target_languages == ()
    assert extractor.export_origin == ""
    assert extractor.extensions == {"input_format": "json_i18n"}

    assert JsonI18nExtractor("s.json", source_locale="strings").source_locale == "strings"
    assert JsonI18nExtractor("s.json", target_locale="de_at").target_locale == "de-AT"
    assert JsonI18nExtractor("s.json", target_filepaths=[("de", "d.json")]).target_filepaths == {"de": "d.json"}
    for empty in (None, {}):
        assert JsonI18nExtractor("s.json", target_filepaths=empty).target_filepaths == {}


@pytest.mark.parametrize(
    "kwargs",
    [
        {"filepath": pathlib.Path("s.json")},
        {"filepath": "s.json", "source_locale": None},
        {"filepath": "s.json", "target_locale": 1},
        {"filepath": "s.json", "target_filepath": pathlib.Path("t.json")},
    ],
)
def test_constructor_types(kwargs):
    with pytest.raises(TypeError):
        JsonI18nExtractor(**kwargs)


def test_constructor_reads_nothing(tmp_path):
    extractor = JsonI18nExtractor(str(tmp_path / "missing.json"))
    iterator = extractor.extract()
    with pytest.raises(FileNotFoundError):
        next(iterator)


@pytest.mark.parametrize(
    "options",
    [
        {"include_tags": 1},
        {"tag_syntax": "html"},
        {"unsupported_tags": "error"},
        {"runtime_placeholders": None},
        {"inline_placeholders": 0},
    ],
)
def test_option_types(options):
    extractor = JsonI18nExtractor("missing.json")
    with pytest.raises(TypeError):
        extractor.extract(**options)
    with pytest.raises(TypeError):
        extractor.extract_async(**options)


@pytest.mark.compiled_only
def test_field_assignment_is_typed():
    extractor = JsonI18nExtractor("s.json")
    with pytest.raises(TypeError):
        extractor.source_locale = None  # type: ignore[assignment]
    with pytest.raises(TypeError):
        extractor.target_locales = ["de"]  # type: ignore[assignment]
    with pytest.raises(AttributeError):
        del extractor.filepath


def test_registry_names():
    # The registry instance needs every format's module; the name alone does not.
    assert varno.parsers.JsonI18nExtractor is JsonI18nExtractor
    import varno.parsers.json_i18n as package

    assert package.__all__ == ["JsonI18nExtractor"]


# ---------------------------------------------------------------------------
# Unit records


@pytest.mark.parametrize(
    ("text", "expected"),
    [
        ('{"errors": {"title": "T"}}', [("errors.title", ["errors", "title"])]),
        ('{"a.b": "1", "a": {"b": "2"}}', [("a.b", ["a.b"]), ("a.b#2", ["a", "b"])]),
        ('{"k": "1", "k": "2"}', [("k", ["k"]), ("k#2", ["k"])]),
        ('{"k#2": "1", "k": "2", "k": "3"}', [("k#2", ["k#2"]), ("k", ["k"]), ("k#3", ["k"])]),
        ('{"": "e", "list": ["x"], "n": 1, "t": true, "z": null}', [("", [""])]),
        # Leaves whose parents change back and forth, and equal names at
        # different depths: each path is its own leaf's.
        (
            '{"a": {"b": {"c": "1"}, "d": "2"}, "e": "3", "b": {"c": "4"}, "x": {"a": {"d": "5"}}}',
            [
                ("a.b.c", ["a", "b", "c"]),
                ("a.d", ["a", "d"]),
                ("e", ["e"]),
                ("b.c", ["b", "c"]),
                ("x.a.d", ["x", "a", "d"]),
            ],
        ),
    ],
)
def test_unit_ids_and_json_paths(tmp_path, text, expected):
    found = units(JsonI18nExtractor(write(tmp_path, "strings.json", text)))
    assert [(unit_id, json.loads(data.extensions["json_path"])) for unit_id, data in found] == expected


def test_json_path_text(tmp_path):
    path = write(tmp_path, "strings.json", '{"меню": {"say \\"hi\\"": "x", "tab\\there\\u0001": "y"}}')
    paths = [data.extensions["json_path"] for _unit_id, data in units(JsonI18nExtractor(path))]
    assert paths == ['["меню", "say \\"hi\\""]', '["меню", "tab\\there\\u0001"]']


def test_source_only_units(tmp_path):
    path = write(tmp_path, "strings.json", '{"greeting": "Hello <b>you</b>", "empty": ""}')
    extractor = JsonI18nExtractor(path)
    found = units(extractor)
    assert [unit_id for unit_id, _data in found] == ["greeting", "empty"]
    first = found[0][1]
    assert (first.source, first.target, first.targets, first.status) == ("Hello <b>you</b>", None, {}, NEW)
    assert list(first.extensions) == ["input_format", "json_path"]
    assert first.plural is None and first.tags is None and first.comments == []
    assert first.meta is not found[1][1].meta
    assert fields(extractor) == ("strings", "strings", None, None, (), ())


def test_make_data_single_and_multi_target():
    single = JsonI18nExtractor("s.json", target_locale="de")
    data = single._make_data("src", ("k",), {"de": "Ziel", "fr": "cible"}, ["fr", "de"])
    assert (data.target, data.targets, data.status) == ("Ziel", {}, TRANSLATED)
    for found, expected in (({}, (None, NEW)), ({"de": ""}, ("", NEW)), ({"de": None}, (None, NEW))):
        data = single._make_data("src", ("k",), found, {"de": "d.json"})
        assert (data.target, data.status) == expected
    assert single._make_data("src", ("k",), {"fr": "x"}, ["fr"]).target is None

    multi = JsonI18nExtractor("s.json")
    data = multi._make_data("src", ("k",), {"de": "Ziel"}, ["de", "fr-CA", ""])
    assert targets(data) == {"de": ("Ziel", TRANSLATED), "fr-CA": (None, NEW)}
    assert isinstance(data.targets["de"], TargetData)
    assert (data.target, data.status) == (None, NEW)

    empty_single = JsonI18nExtractor("s.json", target_locale="")
    assert empty_single._make_data("src", ("k",), {"": "t"}, {"": "t.json"}).target == "t"


@pytest.mark.parametrize(
    "args",
    [
        (1, ("k",), {}, []),
        ("s", ["k"], {}, []),
        ("s", ("k",), {}, [1]),
        ("s", ("k",), {"de": 3}, ["de"]),
    ],
)
def test_make_data_types(args):
    with pytest.raises(TypeError):
        JsonI18nExtractor("s.json")._make_data(*args)


@pytest.mark.parametrize(
    ("name", "expected"),
    [
        ("de.json", "de"),
        ("pt_br.json", "pt-BR"),
        ("EN-us.JSON", "en-US"),
        ("es_419.json", "es-419"),
        ("strings.json", "strings"),
        ("dir.de/fr.json", "fr"),
        ("de/strings.txt", None),
        ("app.de.json", None),
        ("x.json", None),
        ("1de.json", None),
        ("de.yaml", None),
        (".json", None),
        ("de.", None),
        ("de fr.json", None),
        ("", None),
    ],
)
def test_locale_from_filename(name, expected):
    assert JsonI18nExtractor("s.json")._locale_from_filename(name) == expected


def test_set_target_locales():
    single = JsonI18nExtractor("s.json", target_locale="pt-BR")
    single._set_target_locales(("de", "fr"))
    assert (single.target_locales, single.target_language, single.target_languages) == (("pt-BR",), "pt", ("pt",))
    multi = JsonI18nExtractor("s.json")
    multi._set_target_locales(("de", "fr-CA"))
    assert (multi.target_locales, multi.target_language, multi.target_languages) == (("de", "fr-CA"), None, ("de", "fr"))
    with pytest.raises(TypeError):
        multi._set_target_locales(["de"])


# ---------------------------------------------------------------------------
# Separate target files


SOURCE = '{"app": {"title": "Title", "body": "Body"}, "k": "one", "k": "two"}'


def test_single_target_file_named_by_locale(tmp_path):
    source = write(tmp_path, "en.json", SOURCE)
    target = write(tmp_path, "de.json", '{"app": {"title": "Titel", "body": ""}, "k": "eins"}')
    extractor = JsonI18nExtractor(source, target_filepath=target)
    found = {unit_id: (data.target, data.targets, data.status) for unit_id, data in units(extractor)}
    assert found == {
        "app.title": ("Titel", {}, TRANSLATED),
        "app.body": ("", {}, NEW),
        "k": ("eins", {}, TRANSLATED),
        "k#2": (None, {}, NEW),
    }
    assert fields(extractor) == ("en", "en", "de", "de", ("de",), ("de",))


def test_unnamed_target_file_is_read_but_gives_no_text(tmp_path):
    source = write(tmp_path, "en.json", SOURCE)
    good = write(tmp_path, "translations.json.bak.json", '{"k": "x"}')
    extractor = JsonI18nExtractor(source, target_filepath=good)
    found = units(extractor)
    assert all(data.target is None and data.targets == {} for _unit_id, data in found)
    assert extractor.target_locales == ()

    bad = write(tmp_path, "v.1.json", '{"k": ')
    iterator = JsonI18nExtractor(source, target_filepath=bad)._extract()
    with pytest.raises(json.JSONDecodeError):
        next(iterator)


def test_several_target_files(tmp_path):
    source = write(tmp_path, "src/strings.json", SOURCE)
    de = write(tmp_path, "de/a.json", '{"app": {"title": "Titel"}}')
    de_late = write(tmp_path, "de/b.json", '{"k": "eins"}')
    fr = write(tmp_path, "fr/a.json", '{"app": {"title": "Titre"}}')
    custom = write(tmp_path, "x/a.json", '{"k": "custom"}')
    extractor = JsonI18nExtractor(
        source,
        source_locale="en",
        target_filepaths={"de_DE": de, "fr": fr, "de-de": de_late, "klingon": custom},
    )
    found = {unit_id: targets(data) for unit_id, data in units(extractor)}
    assert found["app.title"] == {
        "de-DE": (None, NEW),
        "fr": ("Titre", TRANSLATED),
        "klingon": (None, NEW),
    }
    assert found["k"] == {"de-DE": ("eins", TRANSLATED), "fr": (None, NEW), "klingon": ("custom", TRANSLATED)}
    assert fields(extractor) == ("en", "en", None, None, ("de-DE", "fr", "klingon"), ("de", "fr", "klingon"))


def test_target_locale_picks_one_of_several_files(tmp_path):
    source = write(tmp_path, "en.json", SOURCE)
    de = write(tmp_path, "d.json", '{"k": "eins"}')
    broken = write(tmp_path, "f.json", "[]")
    extractor = JsonI18nExtractor(source, target_locale="de", target_filepaths={"de": de, "fr": broken})
    with pytest.raises(ValueError, match="f.json: the JSON root must be an object, not an array"):
        units(extractor)
    fine = write(tmp_path, "f.json", '{"k": "un"}')
    extractor = JsonI18nExtractor(source, target_locale="de", target_filepaths={"de": de, "fr": fine})
    found = dict(units(extractor))
    assert (found["k"].target, found["k"].targets) == ("eins", {})
    assert extractor.target_locales == ("de",)


def test_target_filepaths_entry_replaces_target_filepath(tmp_path):
    source = write(tmp_path, "en.json", '{"k": "one"}')
    single = write(tmp_path, "de.json", '{"k": "from single"}')
    mapped = write(tmp_path, "other.json", '{"k": "from map"}')
    extractor = JsonI18nExtractor(source, target_filepath=single, target_filepaths={"de": mapped})
    assert dict(units(extractor))["k"].target == "from map"


def test_bad_target_filepaths_entry_fails_at_first_request(tmp_path):
    source = write(tmp_path, "en.json", '{"k": "one"}')
    extractor = JsonI18nExtractor(source, target_filepaths={"de": 5})
    iterator = extractor._extract()
    with pytest.raises(TypeError):
        next(iterator)


def test_target_locale_not_among_the_files(tmp_path):
    source = write(tmp_path, "en.json", '{"k": "one"}')
    fr = write(tmp_path, "fr.json", '{"k": "un"}')
    extractor = JsonI18nExtractor(source, target_locale="de", target_filepaths={"fr": fr})
    data = dict(units(extractor))["k"]
    assert (data.target, data.targets, data.status) == (None, {}, NEW)
    assert extractor.target_locales == ("de",)


def test_single_locale_root_is_a_plain_file(tmp_path):
    source = write(tmp_path, "strings.json", '{"en": {"hello": "Hello"}, "version": 2}')
    assert [unit_id for unit_id, _data in units(JsonI18nExtractor(source))] == ["en.hello"]


def test_file_without_leaves_still_sets_fields(tmp_path):
    source = write(tmp_path, "fr.json", '{"n": 1}')
    extractor = JsonI18nExtractor(source, target_locale="de")
    assert units(extractor) == []
    assert fields(extractor) == ("fr", "fr", "de", "de", ("de",), ("de",))


# ---------------------------------------------------------------------------
# Multilingual files


MULTI = (
    '{"en": {"hello": "Hello", "bye": "Bye", "r": "r1", "r": "r2"},'
    ' "de": {"hello": "Hallo", "r": "R1", "r": "R2"},'
    ' "fr_ca": {"bye": "Salut"}}'
)


def test_multilingual_first_root_is_the_source(tmp_path):
    path = write(tmp_path, "messages.json", MULTI)
    extractor = JsonI18nExtractor(path, target_filepath=write(tmp_path, "de.json", '{"hello": "ignored"}'))
    found = units(extractor)
    assert [unit_id for unit_id, _data in found] == ["hello", "bye", "r", "r#2"]
    assert [targets(data) for _unit_id, data in found] == [
        {"de": ("Hallo", TRANSLATED), "fr-CA": (None, NEW)},
        {"de": (None, NEW), "fr-CA": ("Salut", TRANSLATED)},
        {"de": ("R1", TRANSLATED), "fr-CA": (None, NEW)},
        {"de": ("R2", TRANSLATED), "fr-CA": (None, NEW)},
    ]
    assert all(data.status is NEW and data.target is None for _unit_id, data in found)
    assert json.loads(found[0][1].extensions["json_path"]) == ["hello"]
    assert fields(extractor) == ("en", "en", None, None, ("de", "fr-CA"), ("de", "fr"))


def test_multilingual_source_from_locale_and_file_name(tmp_path):
    by_locale = JsonI18nExtractor(write(tmp_path, "messages.json", MULTI), source_locale="DE")
    assert [data.source for _unit_id, data in units(by_locale)] == ["Hallo", "R1", "R2"]
    assert by_locale.target_locales == ("en", "fr-CA")

    by_name = JsonI18nExtractor(write(tmp_path, "fr-CA.json", MULTI), source_locale="it")
    assert [data.source for _unit_id, data in units(by_name)] == ["Salut"]
    assert (by_name.source_locale, by_name.source_language) == ("fr-CA", "fr")


def test_multilingual_target_locale(tmp_path):
    path = write(tmp_path, "messages.json", MULTI)
    extractor = JsonI18nExtractor(path, target_locale="de")
    found = dict(units(extractor))
    assert (found["hello"].target, found["hello"].targets, found["hello"].status) == ("Hallo", {}, TRANSLATED)
    assert found["bye"].target is None
    assert extractor.target_locales == ("de",)

    for wanted in ("en", "ja"):
        extractor = JsonI18nExtractor(path, target_locale=wanted)
        assert all(data.target is None for _unit_id, data in units(extractor))
        assert extractor.target_locales == (wanted,)


def test_multilingual_select_source_rules():
    from varno.parsers.json_i18n.streaming import LocaleRoot

    roots = (LocaleRoot("en", "en", 1), LocaleRoot("de", "de", 1))
    assert JsonI18nExtractor("x.json")._select_multilingual_source(roots) == roots[0]
    assert JsonI18nExtractor("de.json")._select_multilingual_source(roots) == roots[1]
    assert JsonI18nExtractor("de.json", source_locale="en")._select_multilingual_source(roots) == roots[0]
    with pytest.raises(IndexError):
        JsonI18nExtractor("x.json")._select_multilingual_source(())


def test_repeated_extraction_keeps_the_chosen_source(tmp_path):
    extractor = JsonI18nExtractor(write(tmp_path, "de.json", MULTI))
    first = units(extractor)
    assert extractor.source_locale == "de"
    second = units(extractor)
    assert extractor.source_locale == "de"
    assert [data.source for _unit_id, data in second] == [data.source for _unit_id, data in first] == ["Hallo", "R1", "R2"]


# ---------------------------------------------------------------------------
# Lifecycle, projection and the asynchronous bridge


def test_closing_after_the_first_unit_removes_the_index(tmp_path, temp_root):
    # More leaves than the projection reads ahead, so the pass is still open.
    leaves = ", ".join(f'"k{i}": "Text {i}"' for i in range(1000))
    source = write(tmp_path, "en.json", "{" + leaves + "}")
    target = write(tmp_path, "de.json", '{"k": "eins"}')
    for make in (lambda e: e._extract(), lambda e: e.extract()):
        iterator = make(JsonI18nExtractor(source, target_filepath=target))
        next(iterator)
        # The index is open, in a database without a name.
        assert list(temp_root.iterdir()) == []
        iterator.close()
        assert list(temp_root.iterdir()) == []


def test_errors_remove_the_index(tmp_path, temp_root):
    # Deep enough for the leaf walk to refuse, not for the inspection's skip.
    source = write(tmp_path, "en.json", '{"a": "x", "b": ' + '{"k": ' * 255 + "{}" + "}" * 255 + "}")
    iterator = JsonI18nExtractor(source)._extract()
    assert next(iterator)[0] == "a"
    with pytest.raises(json.JSONDecodeError, match="JSON nesting exceeds the 256-level safety limit"):
        next(iterator)
    assert list(temp_root.iterdir()) == []


def test_extract_projects_html_markup(tmp_path):
    source = write(tmp_path, "en.json", '{"k": "Hello <b>world</b> {name}"}')
    unprojected = dict(JsonI18nExtractor(source).extract(runtime_placeholders=False, inline_placeholders=False))
    assert unprojected["k"].source == "Hello <b>world</b> {name}"
    projected = dict(JsonI18nExtractor(source).extract())["k"]
    assert "{name}" not in projected.source and projected.source.startswith("Hello <b>world</b> ")
    tagged = dict(
        JsonI18nExtractor(source).extract(
            include_tags=True, tag_syntax=TagSyntax.HTML, unsupported_tags=UnsupportedTagPolicy.PLACEHOLDER
        )
    )["k"]
    assert "world" in tagged.source


def test_extract_async(tmp_path):
    source = write(tmp_path, "en.json", SOURCE)
    target = write(tmp_path, "de.json", '{"k": "eins"}')
    extractor = JsonI18nExtractor(source, target_filepath=target)
    bridge = extractor.extract_async()
    assert isinstance(bridge, AsyncExtractionBridge)
    assert extractor.target_locale is None

    async def collect():
        return [item async for item in bridge]

    found = asyncio.run(collect())
    assert [(unit_id, data.target) for unit_id, data in found] == [
        ("app.title", None),
        ("app.body", None),
        ("k", "eins"),
        ("k#2", None),
    ]
    assert extractor.target_locales == ("de",)


def test_extract_async_reports_errors(tmp_path):
    bridge = JsonI18nExtractor(str(tmp_path / "missing.json")).extract_async()

    async def collect():
        return [item async for item in bridge]

    with pytest.raises(FileNotFoundError):
        asyncio.run(collect())


def test_a_lone_surrogate_escape_is_projected_as_literal_text(tmp_path):
    # Half a surrogate pair is valid JSON but not UTF-8: the unit keeps its
    # text as read, and the units around it are projected as usual.
    path = write(tmp_path, "en.json", '{"a": "x \\ud800 {name}", "b": "Hi {name}", "c": "\\ud83d\\ude00 ok"}')
    result = {unit_id: data for unit_id, data in JsonI18nExtractor(path).extract()}
    assert list(result) == ["a", "b", "c"]
    assert (result["a"].source, result["a"].tags) == ("x \ud800 {name}", None)
    assert result["b"].source != "Hi {name}" and result["b"].tags is not None
    assert result["c"].source == "\U0001f600 ok"
