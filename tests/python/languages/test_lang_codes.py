import pytest

from varno.data.lang_codes import Language, Locale

ALIASES = {"dv": "div", "iw": "he", "in_": "id", "jw": "jv", "sl": "ls", "us": "en", "yi": "ji"}


def test_language_members_and_aliases() -> None:
    assert len(list(Language)) == 192
    assert len(Language.__members__) == 199
    assert list(Language)[0] is Language.aa and list(Language)[-1] is Language.zu
    for alias, target in ALIASES.items():
        assert Language[alias] is Language[target]
        assert Language[alias].name == target
    assert Language("Slovenian") is Language.ls
    assert Language("Hebrew") is Language.he


def test_language_codes_follow_code_order() -> None:
    codes = [name.rstrip("_") for name in Language.__members__]
    assert codes == sorted(codes)
    assert {"as", "in", "is", "or", "sl", "us", "kz", "div", "kok", "syr"} <= set(codes)


@pytest.mark.parametrize(
    ("table", "name"),
    [(Language, "as"), (Language, "in"), (Locale, "in"), (Locale, "is")],
)
def test_keyword_codes_need_the_underscore(table: type, name: str) -> None:
    with pytest.raises(KeyError):
        table[name]


def test_distinct_members_that_look_alike() -> None:
    assert Language("Oriya") is Language.or_
    assert Language.om == "(Afan)/Oromoor/Oriya"
    assert len({Language.kz, Language.ky, Language.no, Language.nb, Language.nn, Language.sx, Language.st}) == 7
    assert Language.af == "Afrikaans" and Locale.af == "Afghanistan"
    assert Language.as_ == "Assamese" and Locale.in_ == "India"


def test_locale_table() -> None:
    members = list(Locale)
    assert len(members) == 249 == len(Locale.__members__)
    assert members[0] is Locale.af and members[-1] is Locale.zw
    assert str(Locale.cn) == "China[c]"
    with pytest.raises(ValueError):
        Locale("China")
    assert members.index(Locale.us) + 1 == members.index(Locale.um)


@pytest.mark.parametrize(
    ("member", "name"),
    [
        (Locale.ax, "Åland Islands"),
        (Locale.tr, "Türkiye"),
        (Locale.st, "Sao Tome and Principe"),
        (Locale.cd, "Congo, Democratic Republic of the"),
        (Locale.vg, "Virgin Islands (British)"),
        (Locale.va, "Holy See"),
        (Locale.gb, "United Kingdom of Great Britain and Northern Ireland"),
        (Locale.um, "United States Minor Outlying Islands[g]"),
        (Locale.gs, "South Georgia and the South Sandwich Islands"),
        (Locale.ag, "Antigua and Barbuda"),
    ],
)
def test_locale_names(member: Locale, name: str) -> None:
    assert member == name and str(member) == name


def test_no_country_name_carries_an_article() -> None:
    assert not [m for m in Locale if m.value.startswith(("The ", "the "))]
