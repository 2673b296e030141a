#!/usr/bin/env python3
"""Write ``src/varno/data/lang_codes.py``: the language and country tables.

The language table is fixed data kept below (older English names, legacy and
unassigned codes). The country table takes the English short names of
ISO 3166-1 from Debian's iso-codes data (``apt-get install iso-codes``), drops
a leading article, and lets the names listed in ``COUNTRY_NAMES`` win, so the
footnote markers and the standard's own short forms stay as they are.

Usage: tools/generate_lang_codes.py [path of iso_3166-1.json]
"""

from __future__ import annotations

import json
import keyword
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
OUTPUT = ROOT / "src" / "varno" / "data" / "lang_codes.py"
DEFAULT_ISO_3166 = Path("/usr/share/iso-codes/json/iso_3166-1.json")

# (member name, English name) in ascending code order; a repeated name makes
# the later code an alias of the earlier one.
LANGUAGES: tuple[tuple[str, str], ...] = (
    ('aa', 'Afar'),
    ('ab', 'Abkhazian'),
    ('ae', 'Avestan'),
    ('af', 'Afrikaans'),
    ('ak', 'Akan'),
    ('am', 'Amharic'),
    ('an', 'Aragonese'),
    ('ar', 'Arabic'),
    ('as_', 'Assamese'),
    ('av', 'Avaric'),
    ('ay', 'Aymara'),
    ('az', 'Azeri'),
    ('ba', 'Bashkir'),
    ('be', 'Belarusian'),
    ('bg', 'Bulgarian'),
    ('bh', 'Bihari'),
    ('bi', 'Bislama'),
    ('bm', 'Bambara'),
    ('bn', 'Bengali'),
    ('bo', 'Tibetan'),
    ('br', 'Breton'),
    ('bs', 'Bosnian'),
    ('ca', 'Catalan'),
    ('ce', 'Chechen'),
    ('ch', 'Chamorro'),
    ('co', 'Corsican'),
    ('cr', 'Cree'),
    ('cs', 'Czech'),
    ('cu', 'Church Slavonic'),
    ('cv', 'Chuvash'),
    ('cy', 'Welsh'),
    ('da', 'Danish'),
    ('de', 'German'),
    ('div', 'Divehi'),
    ('dv', 'Divehi'),
    ('dz', 'Bhutani'),
    ('ee', 'Ewe'),
    ('el', 'Greek'),
    ('en', 'English'),
    ('eo', 'Esperanto'),
    ('es', 'Spanish'),
    ('et', 'Estonian'),
    ('eu', 'Basque'),
    ('fa', 'Farsi'),
    ('ff', 'Fulah'),
    ('fi', 'Finnish'),
    ('fj', 'Fiji'),
    ('fo', 'Faroese'),
    ('fr', 'French'),
    ('fy', 'Frisian'),
    ('ga', 'Irish'),
    ('gd', 'Gaelic'),
    ('gl', 'Galician'),
    ('gn', 'Guarani'),
    ('gu', 'Gujarati'),
    ('gv', 'Manx'),
    ('ha', 'Hausa'),
    ('he', 'Hebrew'),
    ('hi', 'Hindi'),
    ('ho', 'Hiri Motu'),
    ('hr', 'Croatian'),
    ('ht', 'Haitian'),
    ('hu', 'Hungarian'),
    ('hy', 'Armenian'),
    ('hz', 'Herero'),
    ('ia', 'Interlingua'),
    ('id', 'Indonesian'),
    ('ie', 'Interlingue'),
    ('ig', 'Igbo'),
    ('ii', 'Sichuan Yi'),
    ('ik', 'Inupiak'),
    ('in_', 'Indonesian'),
    ('io', 'Ido'),
    ('is_', 'Icelandic'),
    ('it', 'Italian'),
    ('iu', 'Inuktitut'),
    ('iw', 'Hebrew'),
    ('ja', 'Japanese'),
    ('ji', 'Yiddish'),
    ('jv', 'Javanese'),
    ('jw', 'Javanese'),
    ('ka', 'Georgian'),
    ('kg', 'Kongo'),
    ('ki', 'Kikuyu'),
    ('kj', 'Kuanyama'),
    ('kk', 'Kazakh'),
    ('kl', 'Greenlandic'),
    ('km', 'Cambodian'),
    ('kn', 'Kannada'),
    ('ko', 'Korean'),
    ('kok', 'Konkani'),
    ('kr', 'Kanuri'),
    ('ks', 'Kashmiri'),
    ('ku', 'Kurdish'),
    ('kv', 'Komi'),
    ('kw', 'Cornish'),
    ('ky', 'Kirghiz'),
    ('kz', 'Kyrgyz'),
    ('la', 'Latin'),
    ('lb', 'Luxembourgish'),
    ('lg', 'Ganda'),
    ('li', 'Limburgan'),
    ('ln', 'Lingala'),
    ('lo', 'Laothian'),
    ('ls', 'Slovenian'),
    ('lt', 'Lithuanian'),
    ('lu', 'Luba-Katanga'),
    ('lv', 'Latvian'),
    ('mg', 'Malagasy'),
    ('mh', 'Marshallese'),
    ('mi', 'Maori'),
    ('mk', 'FYRO Macedonian'),
    ('ml', 'Malayalam'),
    ('mn', 'Mongolian'),
    ('mo', 'Moldavian'),
    ('mr', 'Marathi'),
    ('ms', 'Malay'),
    ('mt', 'Maltese'),
    ('my', 'Burmese'),
    ('na', 'Nauru'),
    ('nb', 'Norwegian (Bokmal)'),
    ('nd', 'North Ndebele'),
    ('ne', 'Nepali (India)'),
    ('ng', 'Ndonga'),
    ('nl', 'Dutch'),
    ('nn', 'Norwegian (Nynorsk)'),
    ('no', 'Norwegian'),
    ('nr', 'South Ndebele'),
    ('ns', 'Northern Sotho'),
    ('nv', 'Navajo'),
    ('ny', 'Chichewa'),
    ('oc', 'Occitan'),
    ('oj', 'Ojibwa'),
    ('om', '(Afan)/Oromoor/Oriya'),
    ('or_', 'Oriya'),
    ('os', 'Ossetian'),
    ('pa', 'Punjabi'),
    ('pi', 'Pali'),
    ('pl', 'Polish'),
    ('ps', 'Pashto/Pushto'),
    ('pt', 'Portuguese'),
    ('qu', 'Quechua'),
    ('rm', 'Rhaeto-Romanic'),
    ('rn', 'Kirundi'),
    ('ro', 'Romanian'),
    ('ru', 'Russian'),
    ('rw', 'Kinyarwanda'),
    ('sa', 'Sanskrit'),
    ('sb', 'Sorbian'),
    ('sc', 'Sardinian'),
    ('sd', 'Sindhi'),
    ('se', 'Sami'),
    ('sg', 'Sangro'),
    ('sh', 'Serbo-Croatian'),
    ('si', 'Singhalese'),
    ('sk', 'Slovak'),
    ('sl', 'Slovenian'),
    ('sm', 'Samoan'),
    ('sn', 'Shona'),
    ('so', 'Somali'),
    ('sq', 'Albanian'),
    ('sr', 'Serbian'),
    ('ss', 'Siswati'),
    ('st', 'Sesotho'),
    ('su', 'Sundanese'),
    ('sv', 'Swedish'),
    ('sw', 'Swahili'),
    ('sx', 'Sutu'),
    ('syr', 'Syriac'),
    ('ta', 'Tamil'),
    ('te', 'Telugu'),
    ('tg', 'Tajik'),
    ('th', 'Thai'),
    ('ti', 'Tigrinya'),
    ('tk', 'Turkmen'),
    ('tl', 'Tagalog'),
    ('tn', 'Tswana'),
    ('to', 'Tonga'),
    ('tr', 'Turkish'),
    ('ts', 'Tsonga'),
    ('tt', 'Tatar'),
    ('tw', 'Twi'),
    ('ty', 'Tahitian'),
    ('ug', 'Uighur'),
    ('uk', 'Ukrainian'),
    ('ur', 'Urdu'),
    ('us', 'English'),
    ('uz', 'Uzbek'),
    ('ve', 'Venda'),
    ('vi', 'Vietnamese'),
    ('vo', 'Volapuk'),
    ('wa', 'Walloon'),
    ('wo', 'Wolof'),
    ('xh', 'Xhosa'),
    ('yi', 'Yiddish'),
    ('yo', 'Yoruba'),
    ('za', 'Zhuang'),
    ('zh', 'Chinese'),
    ('zu', 'Zulu'),
)

# Country member names in definition order: by English name, accents ignored,
# with "United States of America" before the Minor Outlying Islands.
COUNTRY_ORDER: tuple[str, ...] = (
    'af', 'ax', 'al', 'dz', 'as_', 'ad', 'ao', 'ai', 'aq', 'ag', 'ar', 'am', 'aw', 'au',
    'at', 'az', 'bs', 'bh', 'bd', 'bb', 'by', 'be', 'bz', 'bj', 'bm', 'bt', 'bo', 'bq',
    'ba', 'bw', 'bv', 'br', 'io', 'bn', 'bg', 'bf', 'bi', 'cv', 'kh', 'cm', 'ca', 'ky',
    'cf', 'td', 'cl', 'cn', 'cx', 'cc', 'co', 'km', 'cg', 'cd', 'ck', 'cr', 'ci', 'hr',
    'cu', 'cw', 'cy', 'cz', 'dk', 'dj', 'dm', 'do', 'ec', 'eg', 'sv', 'gq', 'er', 'ee',
    'sz', 'et', 'fk', 'fo', 'fj', 'fi', 'fr', 'gf', 'pf', 'tf', 'ga', 'gm', 'ge', 'de',
    'gh', 'gi', 'gr', 'gl', 'gd', 'gp', 'gu', 'gt', 'gg', 'gn', 'gw', 'gy', 'ht', 'hm',
    'va', 'hn', 'hk', 'hu', 'is_', 'in_', 'id', 'ir', 'iq', 'ie', 'im', 'il', 'it',
    'jm', 'jp', 'je', 'jo', 'kz', 'ke', 'ki', 'kp', 'kr', 'kw', 'kg', 'la', 'lv', 'lb',
    'ls', 'lr', 'ly', 'li', 'lt', 'lu', 'mo', 'mg', 'mw', 'my', 'mv', 'ml', 'mt', 'mh',
    'mq', 'mr', 'mu', 'yt', 'mx', 'fm', 'md', 'mc', 'mn', 'me', 'ms', 'ma', 'mz', 'mm',
    'na', 'nr', 'np', 'nl', 'nc', 'nz', 'ni', 'ne', 'ng', 'nu', 'nf', 'mk', 'mp', 'no',
    'om', 'pk', 'pw', 'ps', 'pa', 'pg', 'py', 'pe', 'ph', 'pn', 'pl', 'pt', 'pr', 'qa',
    're', 'ro', 'ru', 'rw', 'bl', 'sh', 'kn', 'lc', 'mf', 'pm', 'vc', 'ws', 'sm', 'st',
    'sa', 'sn', 'rs', 'sc', 'sl', 'sg', 'sx', 'sk', 'si', 'sb', 'so', 'za', 'gs', 'ss',
    'es', 'lk', 'sd', 'sr', 'sj', 'se', 'ch', 'sy', 'tw', 'tj', 'tz', 'th', 'tl', 'tg',
    'tk', 'to', 'tt', 'tn', 'tr', 'tm', 'tc', 'tv', 'ug', 'ua', 'ae', 'gb', 'us', 'um',
    'uy', 'uz', 'vu', 've', 'vn', 'vg', 'vi', 'wf', 'eh', 'ye', 'zm', 'zw',
)

# Names that must stay exactly so, whatever the iso-codes release says.
COUNTRY_NAMES: dict[str, str] = {
    'bq': 'Bonaire, Sint Eustatius and Saba[d]',
    'cn': 'China[c]',
    'cy': 'Cyprus[c]',
    'fk': 'Falkland Islands (Malvinas)[c]',
    'ps': 'Palestine, State of[c]',
    'sh': 'Saint Helena, Ascension and Tristan da Cunha[e]',
    'sj': 'Svalbard and Jan Mayen[f]',
    'tw': 'Taiwan, Province of China[c]',
    'um': 'United States Minor Outlying Islands[g]',
    'eh': 'Western Sahara[c]',
    'bo': 'Bolivia, Plurinational State of',
    'cd': 'Congo, Democratic Republic of the',
    'ir': 'Iran, Islamic Republic of',
    'kp': "Korea, Democratic People's Republic of",
    'kr': 'Korea, Republic of',
    'fm': 'Micronesia, Federated States of',
    'md': 'Moldova, Republic of',
    'nl': 'Netherlands, Kingdom of the',
    'tz': 'Tanzania, United Republic of',
    've': 'Venezuela, Bolivarian Republic of',
    'cc': 'Cocos (Keeling) Islands',
    'mf': 'Saint Martin (French part)',
    'sx': 'Sint Maarten (Dutch part)',
    'vg': 'Virgin Islands (British)',
    'vi': 'Virgin Islands (U.S.)',
    'ax': 'Åland Islands',
    'ci': "Côte d'Ivoire",
    'cw': 'Curaçao',
    're': 'Réunion',
    'bl': 'Saint Barthélemy',
    'tr': 'Türkiye',
    'st': 'Sao Tome and Principe',
    'bs': 'Bahamas',
    'bn': 'Brunei Darussalam',
    'cv': 'Cabo Verde',
    'cg': 'Congo',
    'cz': 'Czechia',
    'sz': 'Eswatini',
    'gm': 'Gambia',
    'va': 'Holy See',
    'hk': 'Hong Kong',
    'la': "Lao People's Democratic Republic",
    'mo': 'Macao',
    'mm': 'Myanmar',
    'mk': 'North Macedonia',
    'pn': 'Pitcairn',
    'ru': 'Russian Federation',
    'sy': 'Syrian Arab Republic',
    'tl': 'Timor-Leste',
    'gb': 'United Kingdom of Great Britain and Northern Ireland',
    'us': 'United States of America',
    'vn': 'Viet Nam',
    'af': 'Afghanistan',
    'ag': 'Antigua and Barbuda',
    'gs': 'South Georgia and the South Sandwich Islands',
    'zw': 'Zimbabwe',
}


def member_name(code: str) -> str:
    lowered = code.lower()
    return lowered + "_" if keyword.iskeyword(lowered) else lowered


def short_name(entry: dict[str, str]) -> str:
    name = entry["name"].strip()
    if name.startswith("The "):
        name = name[4:]
    return name


def country_names(iso_path: Path) -> dict[str, str]:
    entries = json.loads(iso_path.read_text(encoding="utf-8"))["3166-1"]
    names = {member_name(e["alpha_2"]): short_name(e) for e in entries}
    names.update(COUNTRY_NAMES)
    if set(names) != set(COUNTRY_ORDER) or len(COUNTRY_ORDER) != len(set(COUNTRY_ORDER)):
        raise SystemExit("iso-codes alpha-2 codes differ from the expected 249 codes")
    return names


def render(countries: dict[str, str]) -> str:
    lines = [
        '"""Language and country code tables (generated by tools/generate_lang_codes.py)."""',
        "",
        "from varno.compat import StrEnum",
        "",
        "",
        "class Language(StrEnum):",
    ]
    lines += [f"    {name} = {value!r}" for name, value in LANGUAGES]
    lines += ["", "", "class Locale(StrEnum):"]
    lines += [f"    {name} = {countries[name]!r}" for name in COUNTRY_ORDER]
    return "\n".join(lines) + "\n"


def main() -> None:
    iso_path = Path(sys.argv[1]) if len(sys.argv) > 1 else DEFAULT_ISO_3166
    OUTPUT.write_text(render(country_names(iso_path)), encoding="utf-8")


if __name__ == "__main__":
    main()
