"""Small files the front-end tests read."""

PO_TEXT = """msgid ""
msgstr ""
"Content-Type: text/plain; charset=UTF-8\\n"
"Language: de\\n"
"Plural-Forms: nplurals=2; plural=(n != 1);\\n"

#. developer note
#: src/a.c:1
msgid "Hello"
msgstr "Hallo"

msgctxt "menu"
msgid "Open"
msgstr "Öffnen"

msgid "One file"
msgid_plural "%d files"
msgstr[0] "Eine Datei"
msgstr[1] "%d Dateien"

#, fuzzy
msgctxt "greeting"
msgid "Hello"
msgstr "Servus"
"""

XLIFF_MULTILINGUAL = """<?xml version="1.0" encoding="UTF-8"?>
<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">
<file original="app" source-language="en" target-language="de" datatype="plaintext"><body>
<trans-unit id="greet"><source>Hello</source><target>Hallo</target></trans-unit>
<trans-unit id="bye"><source>Bye</source><target>Tschüss</target></trans-unit>
</body></file>
<file original="app" source-language="en" target-language="fr" datatype="plaintext"><body>
<trans-unit id="greet"><source>Hello</source><target>Bonjour</target></trans-unit>
<trans-unit id="bye"><source>Bye</source><target>Au revoir</target></trans-unit>
</body></file>
</xliff>
"""

XLIFF_SINGLE = """<?xml version="1.0" encoding="UTF-8"?>
<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">
<file original="app" source-language="en" target-language="de" datatype="plaintext"><body>
<trans-unit id="greet"><source>Hello <g id="1">you</g></source><target state="translated">Hallo <g id="1">du</g></target>
<note>greeting</note></trans-unit>
<trans-unit id="bye"><source>Bye</source></trans-unit>
</body></file>
</xliff>
"""


def tmx_text(units: int, srclang: str = "en", encoding: str = "UTF-8") -> str:
    body = "".join(
        f'<tu tuid="u{i}"><tuv xml:lang="en"><seg>Source {i}</seg></tuv>'
        f'<tuv xml:lang="de"><seg>Ziel {i}</seg></tuv></tu>'
        for i in range(units)
    )
    return (
        f'<?xml version="1.0" encoding="{encoding}"?>\n<tmx version="1.4">'
        f'<header creationtool="t" creationtoolversion="1" segtype="sentence" o-tmf="x" adminlang="en" '
        f'srclang="{srclang}" datatype="plaintext"/><body>{body}</body></tmx>\n'
    )

