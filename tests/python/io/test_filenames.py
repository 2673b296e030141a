import pytest

from varno.io.filenames import LocaleFilenameError, locale_output_names


def refusal(locales, prefix="", suffix=".po"):
    with pytest.raises(LocaleFilenameError) as caught:
        locale_output_names(locales, prefix=prefix, suffix=suffix)
    error = caught.value
    assert str(error) == error.reason
    return error.reason, error.locale, error.filename


def test_names_in_first_seen_order_without_duplicates():
    assert locale_output_names(["fr", "de", "fr"], prefix="index.", suffix=".html") == (
        ("fr", "index.fr.html"),
        ("de", "index.de.html"),
    )
    assert locale_output_names(iter([]), suffix=".po") == ()


def test_decomposed_locale_named_in_composed_form():
    decomposed = "fr-e\u0301"
    assert locale_output_names([decomposed], suffix=".po") == ((decomposed, "fr-\u00e9.po"),)
    assert refusal(["fr-\u00e9", decomposed]) == ("collision", decomposed, "fr-\u00e9.po")


@pytest.mark.parametrize(
    "locales, expected",
    [
        (["en-US", "en-us"], ("collision", "en-us", "en-us.po")),
        (["de-\u00df", "de-ss"], ("collision", "de-ss", "de-ss.po")),
        (["con"], ("reserved", "con", None)),
        (["PRN"], ("reserved", "PRN", None)),
        (["aux.fr"], ("reserved", "aux.fr", None)),
        (["com1"], ("reserved", "com1", None)),
        (["lpt\u00b3"], ("reserved", "lpt\u00b3", None)),
        (["clock$"], ("reserved", "clock$", None)),
        (["conin$"], ("reserved", "conin$", None)),
        (["conout$"], ("reserved", "conout$", None)),
        ([""], ("unsafe", "", None)),
        (["."], ("unsafe", ".", None)),
        ([".."], ("unsafe", "..", None)),
        ([".fr"], ("unsafe", ".fr", None)),
        (["fr."], ("unsafe", "fr.", None)),
        (["fr "], ("unsafe", "fr ", None)),
        (["fr FR"], ("unsafe", "fr FR", None)),
        (["fr\tFR"], ("unsafe", "fr\tFR", None)),
        (["fr\x7f"], ("unsafe", "fr\x7f", None)),
        (["fr\u00a0FR"], ("unsafe", "fr\u00a0FR", None)),
        (["fr\u200bFR"], ("unsafe", "fr\u200bFR", None)),
        (["fr/FR"], ("unsafe", "fr/FR", None)),
        (["fr\\FR"], ("unsafe", "fr\\FR", None)),
        (["fr:FR"], ("unsafe", "fr:FR", None)),
        (["fr*"], ("unsafe", "fr*", None)),
        (["fr\ud800"], ("unsafe", "fr\ud800", None)),
    ],
)
def test_refusals(locales, expected):
    assert refusal(locales) == expected


@pytest.mark.parametrize("locale", ["com0", "con-x", "console", "com10", "lpt0", "zh_Hant-TW", "sr@latin"])
def test_near_reserved_and_unusual_locales_pass(locale):
    assert locale_output_names([locale], suffix=".po") == ((locale, locale + ".po"),)


def test_too_many_counts_every_item():
    distinct = [f"l{i}" for i in range(256)]
    assert len(locale_output_names(distinct, suffix=".po")) == 256
    assert refusal(distinct + ["l0"]) == ("too_many", None, None)
    assert refusal(distinct + ["l256"]) == ("too_many", None, None)


def test_length_limits():
    # Prefix plus suffix is checked before the locales are read.
    assert refusal([], prefix="p" * 200, suffix="s" * 56) == ("too_long", None, "p" * 200 + "s" * 56)
    # The locale as passed is measured in code points, before any Unicode work.
    assert refusal(["x" * 253]) == ("too_long", "x" * 253, None)
    exact = "x" * 252
    assert locale_output_names([exact], suffix=".po") == ((exact, exact + ".po"),)
    # 84 three-byte characters plus ".po" are exactly 255 bytes.
    wide = "\u4e2d" * 84
    assert locale_output_names([wide], suffix=".po")[0][1] == wide + ".po"
    assert refusal(["\u4e2d" * 85]) == ("too_long", "\u4e2d" * 85, "\u4e2d" * 85 + ".po")
    # Hangul syllables fit in their own form but triple in bytes when decomposed.
    hangul = "\uac00" * 60
    assert refusal([hangul]) == ("too_long", hangul, hangul + ".po")


def test_unencodable_prefix_refused_with_name():
    assert refusal(["fr"], prefix="\udc80") == ("unsafe", "fr", "\udc80fr.po")


@pytest.mark.parametrize(
    "call",
    [
        lambda: locale_output_names(["fr", 3], suffix=".po"),
        lambda: locale_output_names(["fr"], prefix=None, suffix=".po"),
        lambda: locale_output_names(["fr"], suffix=b".po"),
    ],
    ids=["item", "prefix", "suffix"],
)
def test_wrong_types(call):
    with pytest.raises(TypeError):
        call()
