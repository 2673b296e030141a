"""Writing speed of `document.export.xliff` / `document.export.tmx` on an
in-memory document, against the package's lxml exporters and a plain
``etree.xmlfile`` loop writing the same elements.

The document holds --units plain units (non-ASCII texts, a status, a
target). The public export takes the native writer, which writes the
exporters' bytes; each road runs --repeat times and the best is printed.
Goal: the public export at least 1.5 times the lxml loop.

    .venv/bin/python bench/interchange_export.py [--units N] [--repeat N]
"""

from __future__ import annotations

import argparse
import tempfile
import time
from collections.abc import Callable
from pathlib import Path

from lxml import etree

from varno.data.structure import BaseStructure, Data, TranslationStatus
from varno.exporters.tmx import export_tmx
from varno.exporters.xliff import export_xliff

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


def lxml_xliff(doc: BaseStructure, path: Path) -> None:
    with open(path, "wb") as stream, etree.xmlfile(stream, encoding="UTF-8") as xf:
        xf.write_declaration()
        with xf.element("{" + XLIFF_NS + "}xliff", nsmap={None: XLIFF_NS}, version="1.2"):
            with xf.element("{" + XLIFF_NS + "}file", original="varno", datatype="plaintext",
                            **{"source-language": "en", "target-language": "de"}):
                xf.write(etree.Element("header"))
                with xf.element("{" + XLIFF_NS + "}body"):
                    for unit_id, unit in doc.data.items():
                        tu = etree.Element("trans-unit", id=unit_id)
                        etree.SubElement(tu, "source").text = unit.source
                        etree.SubElement(tu, "target", state="translated").text = unit.target
                        xf.write(tu)


def lxml_tmx(doc: BaseStructure, path: Path) -> None:
    with open(path, "wb") as stream, etree.xmlfile(stream, encoding="UTF-8") as xf:
        xf.write_declaration()
        with xf.element("tmx", version="1.4"):
            xf.write(etree.Element("header", srclang="en", datatype="text"))
            with xf.element("body"):
                for unit_id, unit in doc.data.items():
                    tu = etree.Element("tu", tuid=unit_id)
                    etree.SubElement(tu, "prop", type="x-status").text = "translated"
                    for lang, text in (("en", unit.source), ("de", unit.target)):
                        tuv = etree.SubElement(tu, "tuv", {"{http://www.w3.org/XML/1998/namespace}lang": lang})
                        etree.SubElement(tuv, "seg").text = text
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
    args = parser.parse_args()
    doc = document(args.units)
    with tempfile.TemporaryDirectory() as tmp:
        out = Path(tmp)
        for name, public, exporter, loop in (
            ("xliff", lambda: doc.export.xliff(out / "p.xlf"), lambda: export_xliff(doc, out / "e.xlf"),
             lambda: lxml_xliff(doc, out / "l.xlf")),
            ("tmx", lambda: doc.export.tmx(out / "p.tmx"), lambda: export_tmx(doc, out / "e.tmx"),
             lambda: lxml_tmx(doc, out / "l.tmx")),
        ):
            t_public, t_exporter, t_loop = (best(road, args.repeat) for road in (public, exporter, loop))
            same = (out / ("p." + ("xlf" if name == "xliff" else "tmx"))).read_bytes() == (
                out / ("e." + ("xlf" if name == "xliff" else "tmx"))
            ).read_bytes()
            print(
                f"{name}: public {args.units / t_public:,.0f} units/s, exporter {args.units / t_exporter:,.0f},"
                f" lxml loop {args.units / t_loop:,.0f}; public / lxml loop {t_loop / t_public:.2f}x;"
                f" public bytes == exporter bytes: {same}"
            )


if __name__ == "__main__":
    main()
