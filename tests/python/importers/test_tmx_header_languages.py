"""A TMX file read for languages its header does not name.

The caller's languages stay the document's; a unit with no variant in the
caller's source language takes its variant in the header's source language
as its source, and the disagreement is logged once per file, on every road.
"""

import asyncio
import logging

import pytest

import varno
import varno.importers as importers
from varno.importers import tmx as tmx_import
from varno.importers.checks import reader_options
from varno.tmx.reader.models import TmxParseMode
from varno.types.content import TagSyntax, UnsupportedTagPolicy

from interchange_road_fixtures import TMX_FILES

_FULL = TmxParseMode.FULL
_DEFAULT_READER = reader_options(False, TagSyntax.NATIVE, UnsupportedTagPolicy.ERROR, True, True, None)


async def _gathered(bridge) -> dict:
    return {unit_id: data async for unit_id, data in bridge}


async def _batched(path, source, target) -> dict:
    units: dict = {}

    async def take(batch) -> None:
        units.update(batch)

    await importers.process_tmx_async(path, take, source, target, batch_size=2)
    return units


# Every road to the units of a file, each read to its end.
ROADS = {
    "whole file": lambda p, s, t: importers.import_tmx(p, s, t, progress=False).data,
    "whole file with a bar": lambda p, s, t: importers.import_tmx(p, s, t, progress=True).data,
    "extractor": lambda p, s, t: tmx_import._extracted_tmx(p, s, t, None, _FULL, False, _DEFAULT_READER).data,
    "stream": lambda p, s, t: dict(importers.stream_tmx(p, s, t).items),
    "parallel": lambda p, s, t: importers.import_tmx_parallel(p, s, t, progress=False).data,
    "stream parallel": lambda p, s, t: dict(importers.stream_tmx_parallel(p, s, t).items),
    "async": lambda p, s, t: asyncio.run(_gathered(importers.import_tmx_async(p, s, t))),
    "async batches": lambda p, s, t: asyncio.run(_batched(p, s, t)),
}


def _texts(units: dict) -> dict:
    return {
        unit_id: (unit.source, unit.target, {locale: target.text for locale, target in unit.targets.items()})
        for unit_id, unit in units.items()
    }


# What the units of the "other_sources" file read as, by the caller's languages.
_READ_FOR_FRENCH = {
    "s1": ("Hello", None, {"de": "Hallo"}),
    "s2": ("Au revoir", None, {"de": "Tschüss", "en": "Bye"}),
    "s3": ("First {VARNO_P1}", None, {"de": "Zuerst {VARNO_P1}"}),
    "s4": ("Couleur {VARNO_P1}", None, {"en": "Colour", "en-GB": "Colour"}),
    "s5": ("Color", None, {"en": "Colour"}),
    "s6": ("Open {VARNO_P1}", None, {"de": "{VARNO_P1} öffnen", "it": "Apri {VARNO_P1}"}),
    "s7": ("Grey", None, {"en": "Gray {VARNO_P1}"}),
}
_READ_FOR_FRENCH_INTO_GERMAN = {
    "s1": ("Hello", "Hallo", {}),
    "s2": ("Au revoir", "Tschüss", {}),
    "s3": ("First {VARNO_P1}", "Zuerst {VARNO_P1}", {}),
    "s4": ("Couleur {VARNO_P1}", None, {}),
    "s5": ("Color", None, {}),
    "s6": ("Open {VARNO_P1}", "{VARNO_P1} öffnen", {}),
    "s7": ("Grey", None, {}),
}
_READ_FOR_BRITISH = {
    "s1": ("Hello", None, {"de": "Hallo"}),
    "s2": ("Bye", None, {"de": "Tschüss", "fr": "Au revoir"}),
    "s3": ("First {VARNO_P1}", None, {"de": "Zuerst {VARNO_P1}"}),
    # The one unit with a variant in en-GB.
    "s4": ("Colour", None, {"en": "Colour", "fr": "Couleur {VARNO_P1}"}),
    "s5": ("Color", None, {"en": "Colour"}),
    "s6": ("Open {VARNO_P1}", None, {"de": "{VARNO_P1} öffnen", "it": "Apri {VARNO_P1}"}),
    "s7": ("Grey", None, {"en": "Gray {VARNO_P1}"}),
}


@pytest.mark.parametrize("road", list(ROADS))
@pytest.mark.parametrize(
    ("source", "target", "expected", "locales"),
    [
        pytest.param("fr", None, _READ_FOR_FRENCH, ("fr", None, ("de", "en", "en-GB", "it")), id="fr"),
        pytest.param("fr", "de", _READ_FOR_FRENCH_INTO_GERMAN, ("fr", "de", ("de",)), id="fr to de"),
        pytest.param("en-GB", None, _READ_FOR_BRITISH, ("en-GB", None, ("de", "fr", "en", "it")), id="en-GB"),
    ],
)
def test_a_unit_without_the_asked_source_takes_the_headers(write_file, road, source, target, expected, locales) -> None:
    path = write_file("other.tmx", TMX_FILES["other_sources"])
    assert _texts(ROADS[road](path, source, target)) == expected
    document = importers.import_tmx(path, source, target, progress=False)
    assert (document.source_locale, document.target_locale, document.target_locales) == locales


def test_the_reported_case_reads_every_source(write_file) -> None:
    path = write_file(
        "ende.tmx",
        '<?xml version="1.0"?>\n<tmx version="1.4"><header srclang="en" datatype="plaintext"/><body>'
        '<tu tuid="a"><tuv xml:lang="en"><seg>Hello</seg></tuv><tuv xml:lang="de"><seg>Hallo</seg></tuv></tu>'
        '<tu tuid="b"><tuv xml:lang="en"><seg>Bye <ph x="1"/></seg></tuv><tuv xml:lang="de"><seg>Tschüss</seg></tuv></tu>'
        "</body></tmx>\n",
    )
    document = varno.parse.tmx(path, source_language="fr")
    # The sources are English, and the document says so.
    assert (document.source_locale, document.source_language) == ("en", "en")
    assert [unit.source for unit in document.data.values()] == ["Hello", "Bye {VARNO_P1}"]
    assert [unit.target for unit in document.data.values()] == ["Hallo", "Tschüss"]


@pytest.mark.parametrize("road", ["parse", "stream"])
@pytest.mark.parametrize("target", [None, "de"])
def test_sources_in_the_headers_language_are_labelled_with_it(write_file, tmp_path, caplog, road, target) -> None:
    path = _file_with_header(write_file, 'srclang="en"')
    document = getattr(varno, road).tmx(path, source_language="fr", target_language=target)
    assert (document.source_locale, document.source_language, document.target_locale) == ("en", "en", "de")
    output = tmp_path / "out.tmx"
    document.export.tmx(str(output))
    written = output.read_text(encoding="utf-8")
    assert 'srclang="en"' in written and '<tuv xml:lang="en">' in written and 'xml:lang="fr"' not in written
    assert [record.getMessage() for record in caplog.records] == ["Provided source 'fr' mismatches header 'en'"]
    # A file that has the asked language for some sources keeps its label.
    mixed = write_file(
        "mixed.tmx",
        '<?xml version="1.0"?>\n<tmx version="1.4"><header srclang="en" datatype="plaintext"/><body>'
        '<tu tuid="a"><tuv xml:lang="en"><seg>Hello</seg></tuv><tuv xml:lang="de"><seg>Hallo</seg></tuv></tu>'
        '<tu tuid="b"><tuv xml:lang="fr"><seg>Salut <ph x="1"/></seg></tuv><tuv xml:lang="de"><seg>Tschüss</seg></tuv></tu>'
        "</body></tmx>\n",
    )
    assert getattr(varno, road).tmx(mixed, source_language="fr", target_language=target).source_locale == "fr"


def _file_with_header(write_file, header: str) -> str:
    return write_file(
        "h.tmx",
        f'<?xml version="1.0"?>\n<tmx version="1.4"><header {header} datatype="plaintext"/><body>'
        '<tu tuid="a"><tuv xml:lang="en"><seg>Hello</seg></tuv><tuv xml:lang="de"><seg>Hallo</seg></tuv></tu>'
        '<tu tuid="b"><tuv xml:lang="en"><seg>Bye <ph x="1"/></seg></tuv><tuv xml:lang="de"><seg>Tschüss</seg></tuv></tu>'
        "</body></tmx>\n",
    )


_SOURCE_MISMATCH = "Provided source 'FR' mismatches header 'en'"


@pytest.mark.parametrize("road", list(ROADS))
@pytest.mark.parametrize(
    ("header", "source", "target", "expected"),
    [
        pytest.param('srclang="en"', "FR", None, [_SOURCE_MISMATCH], id="source"),
        pytest.param(
            'srclang="en" tgtlang="de"', "FR", "it",
            [_SOURCE_MISMATCH, "Provided target 'it' mismatches header 'de'"], id="both, header metadata off",
        ),
        pytest.param('srclang="en" tgtlang="de"', None, "it_CH", ["Provided target 'it_CH' mismatches header 'de'"],
                     id="target"),
        pytest.param('srclang="en-US" tgtlang="de-DE"', "en-GB", "de_at", [], id="another region"),
        pytest.param('srclang="*all*"', "FR", None, [], id="any source"),
        pytest.param('srclang="en" tgtlang="de"', "", "", [], id="empty languages"),
        pytest.param('srclang="en"', None, None, [], id="none asked"),
    ],
)
def test_a_language_mismatch_is_logged_once_per_file(write_file, caplog, road, header, source, target, expected) -> None:
    path = _file_with_header(write_file, header)
    with caplog.at_level(logging.WARNING, logger="varno"):
        ROADS[road](path, source, target)
    assert [record.getMessage() for record in caplog.records if record.name == "varno"] == expected


@pytest.mark.parametrize("road", list(ROADS))
def test_of_two_variants_in_the_asked_target_the_first_is_the_target(write_file, road) -> None:
    # Unit a is read by the native reader, unit b, with a code, by the element road.
    path = write_file(
        "twice.tmx",
        '<?xml version="1.0"?>\n<tmx version="1.4"><header srclang="en" datatype="plaintext"/><body>'
        '<tu tuid="a"><tuv xml:lang="en"><seg>Hello</seg></tuv><tuv xml:lang="de"><seg>Hallo</seg></tuv>'
        '<tuv xml:lang="de"><seg>Servus</seg></tuv></tu>'
        '<tu tuid="b"><tuv xml:lang="en"><seg>Bye<ph x="1"/></seg></tuv><tuv xml:lang="de"><seg>Tschüss</seg></tuv>'
        '<tuv xml:lang="de"><seg>Ciao</seg></tuv></tu>'
        "</body></tmx>\n",
    )
    # The later one is an alternative translation, kept as written by a regeneration.
    assert [unit.target for unit in ROADS[road](path, None, "de").values()] == ["Hallo", "Tschüss"]
