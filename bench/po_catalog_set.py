"""A set of small generated PO catalogs laid out as msgcat writes them,
for bench/po_catalogs.py when no real catalogs are at hand:

    .venv/bin/python bench/po_catalog_set.py build/po-catalogs [--files 500] [--entries 30]
    .venv/bin/python bench/po_catalogs.py build/po-catalogs

Each catalog has a header with a plural rule, translator and extracted
comments, references, flags, contexts, a few plural entries, a multi-line
and a long (wrapped) string, and one obsolete entry; every file is passed
through `msgcat` so its layout is gettext's own.
"""

from __future__ import annotations

import argparse
import subprocess
from pathlib import Path

HEADER = """# Translation of the demo application.
# This file is distributed under the same license as the demo package.
msgid ""
msgstr ""
"Project-Id-Version: demo 1.0\\n"
"Report-Msgid-Bugs-To: \\n"
"POT-Creation-Date: 2026-01-01 00:00+0000\\n"
"PO-Revision-Date: 2026-01-02 00:00+0000\\n"
"Last-Translator: Translator <t@example.org>\\n"
"Language-Team: German <de@example.org>\\n"
"Language: de\\n"
"MIME-Version: 1.0\\n"
"Content-Type: text/plain; charset=UTF-8\\n"
"Content-Transfer-Encoding: 8bit\\n"
"Plural-Forms: nplurals=2; plural=(n != 1);\\n"
"""


def entry(catalog: int, index: int) -> str:
    lines: list[str] = [""]
    if index % 7 == 0:
        lines.append(f"# Translator note {index}")
    if index % 3 == 0:
        lines.append(f"#. Extracted comment for item {index}")
    lines.append(f"#: src/module_{catalog}/view_{index % 5}.py:{index * 3 + 1}")
    if index % 11 == 0:
        lines.append("#, fuzzy, python-format")
    elif index % 4 == 0:
        lines.append("#, python-format")
    if index % 9 == 0:
        lines.append(f'msgctxt "menu {index}"')
    if index % 13 == 0:
        lines.append(f'msgid "One file in folder {index}"')
        lines.append(f'msgid_plural "%(count)s files in folder {index}"')
        lines.append(f'msgstr[0] "Eine Datei im Ordner {index}"')
        lines.append(f'msgstr[1] "%(count)s Dateien im Ordner {index}"')
        return "\n".join(lines)
    if index % 10 == 5:
        source = f"Line one of message {index}\\nLine two with %(name)s and more text"
        target = f"Zeile eins der Nachricht {index}\\nZeile zwei mit %(name)s und mehr Text"
    elif index % 10 == 7:
        source = f"A long explanatory message number {index} that goes on well beyond the width of one line"
        target = f"Eine lange erklärende Nachricht Nummer {index}, die weit über die Breite einer Zeile hinausgeht"
    else:
        source = f"Message {index} of catalog {catalog} with %(value)s"
        target = f"Nachricht {index} des Katalogs {catalog} mit %(value)s – übersetzt"
    lines.append(f'msgid "{source}"')
    lines.append(f'msgstr "{target}"')
    return "\n".join(lines)


def catalog_text(catalog: int, entries: int) -> str:
    body = [HEADER.rstrip("\n")]
    body.extend(entry(catalog, index) for index in range(1, entries))
    body.append(f'\n#~ msgid "Old message of catalog {catalog}"\n#~ msgstr "Alte Nachricht"')
    return "\n".join(body) + "\n"


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("root", type=Path)
    parser.add_argument("--files", type=int, default=500)
    parser.add_argument("--entries", type=int, default=30)
    args = parser.parse_args()
    args.root.mkdir(parents=True, exist_ok=True)
    for catalog in range(args.files):
        path = args.root / f"catalog_{catalog:04d}.po"
        raw = path.with_suffix(".raw")
        raw.write_text(catalog_text(catalog, args.entries), encoding="utf-8")
        subprocess.run(["msgcat", "-o", str(path), str(raw)], check=True)
        raw.unlink()


if __name__ == "__main__":
    main()
