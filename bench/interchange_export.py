"""Writing speed of `document.export.xliff` / `document.export.tmx` on an
in-memory document, against the package's lxml exporters and a plain
``etree.xmlfile`` loop writing the same elements.

With ``--shape plain`` the document holds --units plain units (non-ASCII
texts, a status, a target). With ``--shape realistic`` (the default) it is
an XLIFF or TMX file read with ``varno.parse.file``: non-ASCII texts,
placeholders in 80% of the units, inline codes in 5%, notes in 20%, TMX
props in 12%; the lxml loop writes the same elements from the generator's
own records (no placeholder work, the floor a plain writer pays). The public
export takes the native writer, which writes the exporters' bytes; each road
runs --repeat times and the best is printed. Goal: the public export at
least 2 times the lxml loop.

    .venv/bin/python bench/interchange_export.py [--shape plain|realistic] [--units N] [--repeat N]
"""

from __future__ import annotations

import argparse
import tempfile
import time
from collections.abc import Callable
from pathlib import Path

from lxml import etree

from varno.data.structure import BaseStructure, Data, TranslationStatus
from varno.tmx.writer import export_tmx
from varno.xliff.writer import export_xliff

SOURCES = ("Größe der Datei ändern", "Ошибка при сохранении", "ファイルを開けません", "Café menu — options & <more>")
TARGETS = ("Dateigröße ändern", "Erreur lors de l’enregistrement", "无法打开文件", "Menú del café")
XLIFF_NS = "urn:oasis:names:tc:xliff:document:1.2"


def document(units: int) -> BaseStructure:
    data = {
        "unit-" + str(i): Data(
            source=SOURCES[i % 4] + " " + str(i), target=TARGETS[i % 4], status=TranslationStatus.TRANSLATED
        )
        for i in range(units)
    }
    return BaseStructure("en", "de", data, ("de",))


def plain_units(doc: BaseStructure) -> list[tuple[str, str, str]]:
    """(id, source, target) of every unit: what an lxml loop starts from,
    built before its clock starts."""
    return [(unit_id, unit.source, unit.target) for unit_id, unit in doc.data.items()]


def lxml_xliff(units: list[tuple[str, str, str]], path: Path) -> None:
    with open(path, "wb") as stream, etree.xmlfile(stream, encoding="UTF-8") as xf:
        xf.write_declaration()
        with xf.element("{" + XLIFF_NS + "}xliff", nsmap={None: XLIFF_NS}, version="1.2"):
            with xf.element("{" + XLIFF_NS + "}file", original="varno", datatype="plaintext",
                            **{"source-language": "en", "target-language": "de"}):
                xf.write(etree.Element("header"))
                with xf.element("{" + XLIFF_NS + "}body"):
                    for unit_id, source, target in units:
                        tu = etree.Element("trans-unit", id=unit_id)
                        etree.SubElement(tu, "source").text = source
                        etree.SubElement(tu, "target", state="translated").text = target
                        xf.write(tu)


def lxml_tmx(units: list[tuple[str, str, str]], path: Path) -> None:
    with open(path, "wb") as stream, etree.xmlfile(stream, encoding="UTF-8") as xf:
        xf.write_declaration()
        with xf.element("tmx", version="1.4"):
            xf.write(etree.Element("header", srclang="en", datatype="text"))
            with xf.element("body"):
                for unit_id, source, target in units:
                    tu = etree.Element("tu", tuid=unit_id)
                    etree.SubElement(tu, "prop", type="x-status").text = "translated"
                    for lang, text in (("en", source), ("de", target)):
                        tuv = etree.SubElement(tu, "tuv", {"{http://www.w3.org/XML/1998/namespace}lang": lang})
                        etree.SubElement(tuv, "seg").text = text
                    xf.write(tu)


XML_LANG = "{http://www.w3.org/XML/1998/namespace}lang"
PLACEHOLDERS = ("{name}", "%s", "%(count)d", "{0}")


def realistic_records(units: int) -> list[tuple[str, str, str, bool, bool, bool]]:
    """(id, source, target, codes, note, props) of each realistic unit."""
    records = []
    for i in range(units):
        source = SOURCES[i % 4].replace("<more>", "more") + " " + str(i)
        target = TARGETS[i % 4] + " " + str(i)
        if i % 5 != 4:
            placeholder = PLACEHOLDERS[i % 4]
            source += " " + placeholder
            target += " " + placeholder
        records.append(("u" + str(i), source, target, i % 20 == 7, i % 5 == 0, i % 25 in (3, 11, 19)))
    return records


def realistic_xliff_file(path: Path, records: list[tuple[str, str, str, bool, bool, bool]]) -> None:
    lxml_realistic_xliff(records, path)


def realistic_tmx_file(path: Path, records: list[tuple[str, str, str, bool, bool, bool]]) -> None:
    lxml_realistic_tmx(records, path)


def lxml_realistic_xliff(records: list[tuple[str, str, str, bool, bool, bool]], path: Path) -> None:
    with open(path, "wb") as stream, etree.xmlfile(stream, encoding="UTF-8") as xf:
        xf.write_declaration()
        with xf.element("{" + XLIFF_NS + "}xliff", nsmap={None: XLIFF_NS}, version="1.2"):
            with xf.element("{" + XLIFF_NS + "}file", original="bench", datatype="plaintext",
                            **{"source-language": "en", "target-language": "de"}):
                xf.write(etree.Element("header"))
                with xf.element("{" + XLIFF_NS + "}body"):
                    for unit_id, source, target, codes, note, _props in records:
                        tu = etree.Element("trans-unit", id=unit_id)
                        for name, text, extra in (("source", source, {}), ("target", target, {"state": "translated"})):
                            element = etree.SubElement(tu, name, extra)
                            if codes:
                                group = etree.SubElement(element, "g", id="1", ctype="bold")
                                group.text = text
                                group.tail = " "
                                etree.SubElement(element, "x", id="2")
                            else:
                                element.text = text
                        if note:
                            etree.SubElement(tu, "note", {"from": "developer"}).text = "Kontext für " + unit_id
                        xf.write(tu)


def lxml_realistic_tmx(records: list[tuple[str, str, str, bool, bool, bool]], path: Path) -> None:
    with open(path, "wb") as stream, etree.xmlfile(stream, encoding="UTF-8") as xf:
        xf.write_declaration()
        with xf.element("tmx", version="1.4"):
            xf.write(etree.Element("header", creationtool="bench", creationtoolversion="1", segtype="sentence",
                                   **{"o-tmf": "bench"}, adminlang="en", srclang="en", datatype="plaintext"))
            with xf.element("body"):
                for unit_id, source, target, codes, note, props in records:
                    tu = etree.Element("tu", tuid=unit_id)
                    if props:
                        etree.SubElement(tu, "prop", type="x-domain").text = "UI"
                        etree.SubElement(tu, "prop", type="x-client").text = "Büro"
                    if note:
                        etree.SubElement(tu, "note").text = "Kontext für " + unit_id
                    for lang, text in (("en", source), ("de", target)):
                        seg = etree.SubElement(etree.SubElement(tu, "tuv", {XML_LANG: lang}), "seg")
                        if codes:
                            etree.SubElement(seg, "bpt", i="1").text = "<b>"
                            seg[0].tail = text
                            etree.SubElement(seg, "ept", i="1").text = "</b>"
                        else:
                            seg.text = text
                    xf.write(tu)


def best(run: Callable[[], None], repeat: int) -> float:
    times = []
    for _ in range(repeat):
        started = time.perf_counter()
        run()
        times.append(time.perf_counter() - started)
    return min(times)


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--units", type=int, default=200_000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--shape", choices=("plain", "realistic"), default="realistic")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        out = Path(tmp)
        if args.shape == "plain":
            doc = document(args.units)
            units = plain_units(doc)
            roads = (
                ("xliff", doc, lambda: lxml_xliff(units, out / "l.xlf")),
                ("tmx", doc, lambda: lxml_tmx(units, out / "l.tmx")),
            )
        else:
            import varno

            records = realistic_records(args.units)
            realistic_xliff_file(out / "in.xlf", records)
            realistic_tmx_file(out / "in.tmx", records)
            roads = (
                ("xliff", varno.parse.file(str(out / "in.xlf")), lambda: lxml_realistic_xliff(records, out / "l.xlf")),
                ("tmx", varno.parse.file(str(out / "in.tmx")), lambda: lxml_realistic_tmx(records, out / "l.tmx")),
            )
        for name, doc, loop in roads:
            exporter = export_xliff if name == "xliff" else export_tmx
            public_path, exporter_path = out / ("p." + name), out / ("e." + name)
            t_public = best(lambda: getattr(doc.export, name)(public_path), args.repeat)
            t_exporter = best(lambda: exporter(doc, exporter_path), args.repeat)
            t_loop = best(loop, args.repeat)
            same = public_path.read_bytes() == exporter_path.read_bytes()
            print(
                f"{args.shape} {name}: public {args.units / t_public:,.0f} units/s, exporter"
                f" {args.units / t_exporter:,.0f}, lxml loop {args.units / t_loop:,.0f}; public / lxml loop"
                f" {t_loop / t_public:.2f}x, exporter / lxml loop {t_loop / t_exporter:.2f}x;"
                f" public bytes == exporter bytes: {same}"
            )


if __name__ == "__main__":
    main()
