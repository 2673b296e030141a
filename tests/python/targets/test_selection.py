import pytest

from varno.data.structure import BaseStructure, Data, TargetData, TranslationStatus
from varno.data.locales import base_language
from varno.data.targets import (
    _document_target_locales,
    _legacy_target_locale,
    get_target,
    has_targets,
    select_target,
    selected_target,
    split_targets,
    target_status,
    target_text,
)

DRAFT = TranslationStatus.DRAFT
TRANSLATED = TranslationStatus.TRANSLATED
REVIEWED = TranslationStatus.REVIEWED

ONLY_FR = Data("Hi", targets={"fr": TargetData("Salut", REVIEWED)})
TWO_WITH_LEGACY = Data(
    "Hi", "Hallo (legacy)", {"de": TargetData("Hallo"), "fr": TargetData("Salut")}, status=DRAFT
)
TWO_WITHOUT_LEGACY = Data("Hi", targets={"de": TargetData("Hallo"), "fr": TargetData("Salut")}, status=DRAFT)
LEGACY_ONLY = Data("Hi", "Hallo", status=TRANSLATED)
EMPTY = Data("Hi", status=DRAFT)


@pytest.mark.parametrize(
    "unit, locale, text, status",
    [
        (ONLY_FR, None, "Salut", REVIEWED),
        (ONLY_FR, "de", None, TranslationStatus.UNKNOWN),
        (TWO_WITH_LEGACY, None, "Hallo (legacy)", DRAFT),
        (TWO_WITH_LEGACY, "fr", "Salut", TranslationStatus.UNKNOWN),
        (TWO_WITHOUT_LEGACY, None, None, DRAFT),
        (LEGACY_ONLY, "fr", "Hallo", TRANSLATED),
        (LEGACY_ONLY, None, "Hallo", TRANSLATED),
        # Locale tags compare without regard to case; another separator is another tag.
        (ONLY_FR, "FR", "Salut", REVIEWED),
        (Data("x", targets={"fr-FR": TargetData("a"), "fr-fr": TargetData("b")}), "fr-fr", "b", TranslationStatus.UNKNOWN),
        (Data("x", targets={"de-DE": TargetData("a")}), "de_DE", None, TranslationStatus.UNKNOWN),
    ],
)
def test_text_and_status_for_a_locale(unit, locale, text, status):
    assert target_text(unit, locale) == text
    assert target_status(unit, locale) is status


def test_selected_target_is_the_stored_one_or_a_new_legacy_record():
    assert selected_target(ONLY_FR, "fr") is ONLY_FR.targets["fr"]
    assert selected_target(ONLY_FR, None) is ONLY_FR.targets["fr"]
    assert get_target(ONLY_FR, "fr") is ONLY_FR.targets["fr"] and get_target(ONLY_FR, "de") is None
    legacy = selected_target(TWO_WITH_LEGACY, None)
    assert legacy == TargetData("Hallo (legacy)", DRAFT)
    assert legacy is not selected_target(TWO_WITH_LEGACY, None)
    assert selected_target(TWO_WITHOUT_LEGACY, None) is None
    assert selected_target(TWO_WITH_LEGACY, "it") is None


def test_has_targets():
    assert [has_targets(u) for u in (ONLY_FR, LEGACY_ONLY, TWO_WITHOUT_LEGACY, EMPTY)] == [True, True, True, False]


@pytest.mark.parametrize(
    "call",
    [
        lambda: target_text("not a unit", None),
        lambda: target_status(ONLY_FR, 3),
        lambda: has_targets(None),
        lambda: split_targets({"u": ONLY_FR}),
        lambda: split_targets(BaseStructure("en", None, {}), ["de"]),
        lambda: split_targets(BaseStructure("en", None, {}), ("de", 1)),
        lambda: split_targets(BaseStructure("en", None, {}), include_missing=1),
        lambda: split_targets(BaseStructure("en", None, {3: ONLY_FR}), ("fr",)),
        lambda: split_targets(BaseStructure("en", None, {"u": "unit"}), ("fr",)),
        lambda: select_target(BaseStructure("en", None, {}), None),
    ],
)
def test_wrong_argument_types(call):
    with pytest.raises(TypeError):
        call()


@pytest.mark.parametrize(
    "target_locale, target_locales, legacy",
    [
        ("de", ("fr", "it"), "de"),
        (None, ("de",), "de"),
        (None, ("de", "de"), "de"),
        (None, ("de", "fr"), None),
        (None, ("", "de"), "de"),
        (None, (), None),
    ],
)
def test_legacy_locale(target_locale, target_locales, legacy):
    assert _legacy_target_locale(target_locale, target_locales) == legacy


@pytest.mark.parametrize("locale, base", [("pt_BR", "pt"), ("zh-Hant-TW", "zh"), ("EN", "en"), ("", "")])
def test_base_language(locale, base):
    assert base_language(locale) == base


def test_document_locales_declared_first_then_target_locale_then_units():
    units = {
        "a": Data("a", targets={"es": TargetData("x"), "": TargetData("y"), "de": TargetData("z")}),
        "b": Data("b", "legacy", targets={"it": TargetData("x"), "es": TargetData("x")}),
    }
    document = BaseStructure("en", "fr", units, ("de", "", "de"))
    assert _document_target_locales(document) == ("de", "fr", "es", "it")


def legacy_document(target_locale, target_locales):
    units = {"u1": Data("One", "Eins", status=TRANSLATED), "u2": Data("Two", "Zwei", status=DRAFT)}
    return BaseStructure("en", target_locale, units, target_locales, target_language="xx", target_languages=("xx",))


def test_split_of_a_single_target_document_keeps_the_legacy_targets():
    result = split_targets(legacy_document("de", ()))
    assert list(result) == ["de"]
    units = result["de"].data
    assert [(u.target, u.status) for u in units.values()] == [("Eins", TRANSLATED), ("Zwei", DRAFT)]


@pytest.mark.parametrize("include_missing, kept", [(True, 2), (False, 0)])
def test_legacy_targets_without_a_legacy_locale_belong_to_no_locale(include_missing, kept):
    result = split_targets(legacy_document(None, ("de", "fr")), include_missing=include_missing)
    assert list(result) == ["de", "fr"]
    for document in result.values():
        assert len(document.data) == kept
        assert all(unit.target is None for unit in document.data.values())


def test_split_document_metadata_and_independence():
    units = {
        "u1": Data("One", targets={"pt_BR": TargetData("Um", REVIEWED), "de": TargetData("Eins")}),
        "u2": Data("Two", targets={"de": TargetData("Zwei")}),
    }
    document = BaseStructure(
        "en",
        None,
        units,
        ("pt_BR", "de"),
        format_version="2",
        export_origin="origin",
        export_timestamp="now",
        source_language="en",
        target_language="xx",
        target_languages=("xx", "yy"),
        extensions={"k": "v"},
    )
    result = split_targets(document, ("pt_BR", "de", "pt_BR"))
    assert list(result) == ["pt_BR", "de"]
    brazil = result["pt_BR"]
    assert (brazil.source_locale, brazil.target_locale, brazil.target_locales) == ("en", "pt_BR", ("pt_BR",))
    assert (brazil.target_language, brazil.target_languages) == ("pt", ("pt",))
    assert (brazil.format_version, brazil.export_origin, brazil.export_timestamp, brazil.source_language) == (
        "2",
        "origin",
        "now",
        "en",
    )
    assert brazil.data["u1"].target == "Um" and brazil.data["u1"].targets == {}
    assert brazil.data["u2"].target is None
    brazil.extensions["new"] = "x"
    brazil.data["u1"].extensions["new"] = "x"
    assert document.extensions == {"k": "v"} and result["de"].extensions == {"k": "v"}
    assert units["u1"].extensions == {} and units["u1"].targets["pt_BR"].extensions == {}


def test_include_missing_false_drops_units_without_the_locale():
    units = {"a": Data("a", targets={"de-AT": TargetData("x")}), "b": Data("b", targets={"de": TargetData("y")})}
    result = split_targets(BaseStructure("en", None, units), ("de", "de-AT"), include_missing=False)
    assert list(result["de"].data) == ["b"] and list(result["de-AT"].data) == ["a"]


@pytest.mark.parametrize("requested", [("de", " "), ("", "de"), ("de", "\t\n")])
def test_blank_requested_locales_are_refused(requested):
    with pytest.raises(ValueError, match="^target locales cannot contain an empty value$"):
        split_targets(BaseStructure("en", None, {"u": Data("a")}), requested)


def test_requested_locale_with_spaces_is_used_as_given():
    result = split_targets(BaseStructure("en", None, {"u": Data("a", targets={" de ": TargetData("x")})}), (" de ",))
    assert result[" de "].data["u"].target == "x" and result[" de "].target_locale == " de "


def test_locale_limit():
    document = BaseStructure("en", None, {"u": Data("a")})
    locales = tuple(f"x{index}" for index in range(257))
    assert len(split_targets(document, locales[:256])) == 256
    with pytest.raises(ValueError, match="^target split supports at most 256 locales$"):
        split_targets(document, locales)
    # Repeats do not count towards the limit.
    assert len(split_targets(document, locales[:256] + ("x0",))) == 256


def test_locale_limit_applies_to_discovered_locales():
    targets = {f"x{index}": TargetData("t") for index in range(257)}
    with pytest.raises(ValueError, match="^target split supports at most 256 locales$"):
        split_targets(BaseStructure("en", None, {"u": Data("a", targets=targets)}))


def test_document_without_locales_gives_an_empty_map():
    assert split_targets(BaseStructure("en", None, {"u": Data("a", "legacy")})) == {}


def test_select_target_with_an_empty_locale():
    result = select_target(BaseStructure("en", "de", {"u": Data("a", "b")}, target_language="de"), "")
    assert result.target_locale == "" and result.target_language == "" and result.target_locales == ("",)
    assert result.data["u"].target is None

