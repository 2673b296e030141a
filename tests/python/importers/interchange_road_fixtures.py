"""Small XLIFF and TMX files covering what the two whole-document roads
(the extractor collected under a bar, the native whole-file build) must
read alike."""

_XLIFF_HEAD = '<?xml version="1.0" encoding="UTF-8"?>\n<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">\n'


def _xliff(body: str, target: str = ' target-language="de"', original: str = "app") -> str:
    return (
        _XLIFF_HEAD
        + f'<file original="{original}" source-language="en"{target} datatype="plaintext"><body>\n{body}\n</body></file>\n</xliff>\n'
    )


XLIFF_FILES: dict[str, str] = {
    "plain": _xliff(
        '<trans-unit id="a"><source>Hello</source><target>Hallo</target></trans-unit>\n'
        '<trans-unit id="b"><source>Bye</source></trans-unit>\n'
        '<trans-unit id="c"><source>Größe ändern</source><target state="final">Größe ändern</target></trans-unit>'
    ),
    "statuses": _xliff(
        "".join(
            f'<trans-unit id="s{i}"><source>Text {i}</source><target state="{state}">Ziel {i}</target></trans-unit>\n'
            for i, state in enumerate(
                ["new", "translated", "needs-review-translation", "needs-review-l10n", "signed-off", "x-odd"]
            )
        )
    ),
    "notes": _xliff(
        '<trans-unit id="n1"><source>One</source><target>Eins</target><note>  a note  </note></trans-unit>\n'
        '<trans-unit id="n2"><source>Two</source><note from="po-translator">by hand</note>'
        "<note>second</note></trans-unit>"
    ),
    "codes": _xliff(
        '<trans-unit id="g"><source>Click <g id="1">here</g> now<x id="2"/></source>'
        '<target>Klick <g id="1">hier</g> jetzt<x id="2"/></target></trans-unit>\n'
        '<trans-unit id="ph"><source>A <ph id="1">&lt;br/&gt;</ph> B</source></trans-unit>\n'
        '<trans-unit id="bx"><source><bx id="1"/>Bold<ex id="1"/></source><target><bx id="1"/>Fett<ex id="1"/></target></trans-unit>'
    ),
    "placeholders": _xliff(
        '<trans-unit id="p1"><source>Copy %s to %d places</source><target>%s an %d Stellen</target></trans-unit>\n'
        '<trans-unit id="p2"><source>Hello {name}, {0} new</source><target>Hallo {name}, {0} neu</target></trans-unit>\n'
        '<trans-unit id="p3"><source>Open <g id="1">{count}</g> files %s</source><target><g id="1">{count}</g> Dateien %s</target></trans-unit>\n'
        '<trans-unit id="p4"><source>%(name)s is $HOME</source><target>%(name)s ist $HOME</target>'
        '<context-group name="po"><context context-type="x-po-flags">python-format</context></context-group></trans-unit>'
    ),
    "plural_ids": _xliff(
        '<trans-unit id="k[0]"><source>%d file</source><target>%d Datei</target></trans-unit>\n'
        '<trans-unit id="k[1]"><source>%d files</source><target>%d Dateien</target></trans-unit>\n'
        '<trans-unit id="after"><source>Plain</source><target>Schlicht</target></trans-unit>\n'
        '<trans-unit id="lone[1]"><source>only the other</source></trans-unit>\n'
        '<trans-unit id="odd[x]"><source>not a form</source></trans-unit>'
    ),
    "plural_group": _xliff(
        '<group id="7" restype="x-gettext-plurals">'
        '<context-group><context context-type="x-po-autocomment">counted</context></context-group>'
        '<trans-unit id="7[0]"><source>One apple</source><target>Ein Apfel</target></trans-unit>'
        '<trans-unit id="7[1]"><source>%d apples</source><target>%d Äpfel</target></trans-unit>'
        "</group>\n"
        '<trans-unit id="8"><source>Pear</source><target>Birne</target></trans-unit>'
    ),
    "attributes": _xliff(
        '<trans-unit id="r1" resname="key.one" restype="x-button"><source>OK</source><target>OK</target></trans-unit>\n'
        '<trans-unit id="r2" approved="yes" translate="no" xml:space="preserve"><source> kept  </source></trans-unit>'
    ),
    "empty_targets": _xliff(
        '<trans-unit id="e1"><source>Empty</source><target/></trans-unit>\n'
        '<trans-unit id="e2"><source>Also</source><target state="translated"></target></trans-unit>\n'
        '<trans-unit id="e3"><source></source><target>Nur Ziel</target></trans-unit>'
    ),
    "no_target_language": _xliff(
        '<trans-unit id="t1"><source>Hello</source><target>Hallo</target></trans-unit>', target=""
    ),
    "duplicate_ids": _xliff(
        '<trans-unit id="d"><source>First</source></trans-unit>\n'
        '<trans-unit id="d"><source>Second</source><target>Zweite</target><note>late</note></trans-unit>\n'
        '<trans-unit id="e"><source>Other</source></trans-unit>'
    ),
    "several_files": _XLIFF_HEAD
    + '<file original="one" source-language="en" target-language="de" datatype="plaintext"><body>'
    '<trans-unit id="a"><source>Hello</source><target>Hallo</target></trans-unit></body></file>\n'
    '<file original="two" source-language="en" target-language="de" datatype="html"><body>'
    '<trans-unit id="a"><source>Hello</source><target>Servus</target></trans-unit>'
    '<trans-unit id="b"><source>More</source></trans-unit></body></file>\n</xliff>\n',
    "multilingual": _XLIFF_HEAD
    + '<file original="app" source-language="en" target-language="de" datatype="plaintext"><body>'
    '<trans-unit id="greet"><source>Hello %s</source><target>Hallo %s</target></trans-unit>'
    '<trans-unit id="bye"><source>Bye</source><target>Tschüss</target></trans-unit></body></file>\n'
    '<file original="app" source-language="en" target-language="fr" datatype="plaintext"><body>'
    '<trans-unit id="greet"><source>Hello %s</source><target>Bonjour %s</target></trans-unit>'
    '<trans-unit id="new"><source>New</source><target>Nouveau</target></trans-unit></body></file>\n</xliff>\n',
    "truncated": _XLIFF_HEAD
    + '<file original="app" source-language="en" target-language="de" datatype="plaintext"><body>'
    '<trans-unit id="a"><source>Hello</source><target>Hallo</target></trans-unit><trans-unit id="b"><source>Cut',
    "v2": '<?xml version="1.0" encoding="UTF-8"?>\n'
    '<xliff version="2.0" xmlns="urn:oasis:names:tc:xliff:document:2.0" srcLang="en" trgLang="de">'
    '<file id="f1"><unit id="u1"><notes><note>unit note</note></notes>'
    '<segment id="s1" state="translated"><source>Hello %s</source><target>Hallo %s</target></segment>'
    '<segment id="s2"><source>Second</source></segment></unit>'
    '<unit id="u2"><segment state="final"><source>Press <ph id="1"/> {0}</source><target>Drücke <ph id="1"/> {0}</target></segment></unit>'
    '<unit id="u3"><segment><source>Empty</source><target/></segment></unit>'
    "</file></xliff>\n",
}


_TMX_HEAD = (
    '<?xml version="1.0" encoding="UTF-8"?>\n<tmx version="1.4"><header creationtool="t" creationtoolversion="1" '
    'segtype="sentence" o-tmf="x" adminlang="en" srclang="{srclang}" datatype="plaintext"{header_extra}>{header_body}'
    "</header><body>\n"
)


def _tmx(body: str, srclang: str = "en", header_extra: str = "", header_body: str = "") -> str:
    head = _TMX_HEAD.format(srclang=srclang, header_extra=header_extra, header_body=header_body)
    return head + body + "\n</body></tmx>\n"


def _tu(tuid: str, source: str, *targets: tuple[str, str], inner: str = "", attributes: str = "") -> str:
    tuid_attribute = f' tuid="{tuid}"' if tuid else ""
    variants = "".join(f'<tuv xml:lang="{lang}"><seg>{text}</seg></tuv>' for lang, text in targets)
    return f'<tu{tuid_attribute}{attributes}>{inner}<tuv xml:lang="en"><seg>{source}</seg></tuv>{variants}</tu>\n'


TMX_FILES: dict[str, str] = {
    "plain": _tmx(_tu("a", "Hello", ("de", "Hallo")) + _tu("b", "Größe", ("de", "Größe")) + _tu("c", "Alone")),
    "empty_seg": _tmx(
        '<tu tuid="e"><tuv xml:lang="en"><seg>Source</seg></tuv><tuv xml:lang="de"><seg/></tuv></tu>\n'
        '<tu tuid="f"><tuv xml:lang="en"><seg></seg></tuv><tuv xml:lang="de"><seg>Nur Ziel</seg></tuv></tu>\n'
        '<tu tuid="g"><tuv xml:lang="en"><seg>Two</seg></tuv><tuv xml:lang="de"><seg></seg></tuv>'
        '<tuv xml:lang="fr"><seg>Deux</seg></tuv></tu>\n'
        '<tu tuid="h"><tuv xml:lang="en"><seg>No segment</seg></tuv><tuv xml:lang="de"></tuv></tu>'
    ),
    "notes_props": _tmx(
        _tu("n1", "One", ("de", "Eins"), inner="<note>  a note </note>")
        + _tu(
            "n2",
            "Two",
            ("de", "Zwei"),
            inner='<prop type="x-project">proj</prop><prop type="x-context">ctx.key</prop>'
            '<prop type="x-previous-id">n1</prop><prop type="x-next-source">Three</prop>'
            '<prop type="Custom Type">value</prop><prop type="x-status">translated</prop>',
        )
        + _tu("n3", "Three", ("de", "Drei"), inner='<prop type="x-domain">ui</prop><note>x</note><note>y</note>')
    ),
    "codes": _tmx(
        _tu("c1", 'Click <bpt i="1">&lt;b&gt;</bpt>here<ept i="1">&lt;/b&gt;</ept>', ("de", 'Klick <bpt i="1">&lt;b&gt;</bpt>hier<ept i="1">&lt;/b&gt;</ept>'))
        + _tu("c2", 'Line<ph x="1">&lt;br/&gt;</ph>break', ("de", 'Zeile<ph x="1">&lt;br/&gt;</ph>umbruch'))
        + _tu("c3", '<ph x="1"/>', ("de", '<ph x="1"/>'))
    ),
    "placeholders": _tmx(
        _tu("p1", "Copy %s to %d places", ("de", "%s an %d Stellen"))
        + _tu("p2", "Hello {name}, {0}", ("de", "Hallo {name}, {0}"))
        + _tu("p3", "$HOME and %(x)s", ("de", "$HOME und %(x)s"), inner='<prop type="x-po-flags">python-format</prop>')
    ),
    "multilingual": _tmx(
        _tu("m1", "Hello %s", ("de", "Hallo %s"), ("fr", "Bonjour %s"))
        + _tu("m2", "Bye", ("fr", "Au revoir"))
        + _tu("m3", "Only", ("de-AT", "Nur"))
    ),
    "no_tuid": _tmx(_tu("", "First", ("de", "Erste")) + _tu("", "Second", ("de", "Zweite")) + _tu("x", "Named")),
    "duplicate_tuid": _tmx(
        _tu("d", "First") + _tu("d", "Second", ("de", "Zweite"), inner="<note>late</note>") + _tu("e", "Other")
    ),
    "attributes": _tmx(
        _tu("u1", "Used", ("de", "Benutzt"), attributes=' changedate="20240101T000000Z" creationid="me" usagecount="3"')
        + _tu("u2", "Plain", ("de", "Schlicht"))
    ),
    "gettext_props": _tmx(
        _tu(
            "7[0]",
            "One apple",
            ("de", "Ein Apfel"),
            inner='<prop type="x-po-msgid">One apple</prop><prop type="x-po-msgid-plural">%d apples</prop>'
            '<prop type="x-po-plural-index">0</prop><prop type="x-po-entry-index">7</prop>'
            '<prop type="x-po-flags">c-format</prop>',
        )
        + _tu(
            "7[1]",
            "%d apples",
            ("de", "%d Äpfel"),
            inner='<prop type="x-po-msgid">One apple</prop><prop type="x-po-msgid-plural">%d apples</prop>'
            '<prop type="x-po-plural-index">1</prop><prop type="x-po-entry-index">7</prop>',
        )
        + _tu("k[0]", "%d file", ("de", "%d Datei"))
        + _tu("k[1]", "%d files", ("de", "%d Dateien"))
        + _tu("8", "Pear", ("de", "Birne"), inner='<prop type="x-po-translator-comment">by hand</prop>'),
        header_body='<prop type="x-po-metadata-json">{"Language": "de"}</prop>',
    ),
    "truncated": _tmx(_tu("a", "Hello", ("de", "Hallo")) + '<tu tuid="b"><tuv xml:lang="en"><seg>Cut'),
    # Read for fr, or for en-GB: only s2 and s4 have a variant in fr, none
    # in en-GB; the others take their variant in the header's en.
    "other_sources": _tmx(
        _tu("s1", "Hello", ("de", "Hallo"))
        + '<tu tuid="s2"><tuv xml:lang="de"><seg>Tschüss</seg></tuv><tuv xml:lang="en"><seg>Bye</seg></tuv>'
        '<tuv xml:lang="fr"><seg>Au revoir</seg></tuv></tu>\n'
        + '<tu tuid="s3"><tuv xml:lang="de"><seg>Zuerst <ph x="1"/></seg></tuv>'
        '<tuv xml:lang="en"><seg>First <ph x="1"/></seg></tuv></tu>\n'
        + '<tu tuid="s4"><tuv xml:lang="en"><seg>Colour</seg></tuv><tuv xml:lang="en-GB"><seg>Colour</seg></tuv>'
        '<tuv xml:lang="fr"><seg>Couleur <ph x="1"/></seg></tuv></tu>\n'
        + _tu("s5", "Color", ("en", "Colour"), inner="<note>en to en</note>")
        + _tu("s6", "Open %s", ("de", "%s öffnen"), ("it", "Apri %s"))
        + _tu("s7", "Grey", ("en", 'Gray <ph x="1"/>'))
    ),
    "any_source": _tmx(
        '<tu tuid="a"><tuv xml:lang="en-US"><seg>Hello</seg></tuv><tuv xml:lang="de-DE"><seg>Hallo</seg></tuv></tu>\n'
        '<tu tuid="b"><tuv><seg>no language</seg></tuv><tuv xml:lang="de-DE"><seg>Ziel</seg></tuv></tu>',
        srclang="*all*",
    ),
    # Every attribute a `tu` may carry, alone and together, with notes and props.
    "unit_attributes": _tmx(
        _tu("c", "Created %s", ("de", "Erstellt %s"), attributes=' creationdate="20240101T120000Z"')
        + _tu("m", "Changed", ("de", "Geändert"), attributes=' changedate="20240202T080000Z" changeid="bob"')
        + _tu("i", "By", ("de", "Von"), attributes=' creationid="ann"')
        + _tu("u", "Used", ("de", "Benutzt"), attributes=' usagecount="4" lastusagedate="20240303T000000Z"')
        + _tu("x", "Odd", ("de", "Seltsam"), attributes=' usagecount="x" changedate="" creationdate=""')
        + _tu(
            "all", "All {0}", ("de", "Alle {0}"), ("fr", "Tous {0}"),
            attributes=' creationdate="20240101T120000Z" creationid="ann" changedate="20240202T080000Z"'
            ' changeid="bob" lastusagedate="20240303T000000Z" usagecount="12" srclang="en" datatype="html"'
            ' segtype="phrase" o-encoding="utf-8" o-tmf="x"',
            inner='<note>a note</note><prop type="x-project">Büro</prop><prop type="status">approved</prop>',
        )
        + _tu("", "No id", ("de", "Keine"), attributes=' creationid="ann" usagecount="1"', inner="<note>n</note>")
    ),
}

# Units whose translations keep, move, drop or add codes and placeholders,
# beside plain ones: for the writers that undo placeholders from the
# readers' compact tag records (suffix, text).
CODED_FILES: dict[str, tuple[str, str]] = {
    "xliff-coded": (".xlf", _xliff(
        '<trans-unit id="plain"><source>Plain words</source><target>Schlichte Worte</target></trans-unit>\n'
        '<trans-unit id="nested"><source>A <g id="1">b <g id="2">c %s</g></g> d<x id="3"/></source>'
        '<target><x id="3"/>A <g id="1">b <g id="2">c %s</g></g> d</target></trans-unit>\n'
        '<trans-unit id="isolated"><source><bx id="1"/>Bold {name}<ex id="1"/> <ph id="2">&lt;br/&gt;</ph></source>'
        '<target><bx id="1"/>Fett {name}<ex id="1"/></target></trans-unit>\n'
        '<trans-unit id="it"><source><it id="1" pos="open">&lt;b&gt;</it>open %d</source>'
        '<target>offen %d<it id="1" pos="open">&lt;b&gt;</it></target></trans-unit>\n'
        '<trans-unit id="own"><source>Hello %s</source><target>Hallo <x id="9"/>{0} %s %s</target></trans-unit>\n'
        '<trans-unit id="dropped"><source>Copy %s to %d</source><target>Kopieren</target></trans-unit>\n'
        '<trans-unit id="code only"><source><x id="1"/></source><target><x id="1"/></target></trans-unit>\n'
        '<trans-unit id="typed"><source>Braces {VARNO_P1} and %s</source><target>{VARNO_P1} und %s</target></trans-unit>'
    )),
    "tmx-coded": (".tmx", _tmx(
        _tu("p", "Plain", ("de", "Schlicht"), ("fr", "Simple"))
        + _tu("c", 'Click <bpt i="1">&lt;b&gt;</bpt>%s<ept i="1">&lt;/b&gt;</ept><ph x="2">&lt;br/&gt;</ph>',
              ("de", 'Klick <bpt i="1">&lt;b&gt;</bpt>%s<ept i="1">&lt;/b&gt;</ept>'),
              ("fr", '<ph x="2">&lt;br/&gt;</ph>Cliquez %s'))
        + _tu("n", 'Nest <bpt i="1">&lt;i&gt;</bpt>a <bpt i="2">&lt;b&gt;</bpt>{0}<ept i="2">&lt;/b&gt;</ept><ept i="1">&lt;/i&gt;</ept>',
              ("de", 'Verschachtelt <bpt i="1">&lt;i&gt;</bpt>{0}<ept i="1">&lt;/i&gt;</ept>'))
        + _tu("i", '<it pos="begin">&lt;u&gt;</it>open %s', ("de", "offen %s"), ("fr", ""))
    )),
}
