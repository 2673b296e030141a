"""What the TMX reader knows about a file before its units are read.

`TmxParser` holds the path, the domain and the languages the caller asked
for, settles the source and target locale against the file's header (or its
first units), keeps the header's metadata and offers the locale functions
every later step compares language codes with.
"""

from __future__ import annotations

from typing import Any

from varno.type_checks import expected_type_error as _type_error
from varno.type_checks import checked_bool as _check_bool
from varno.data.locales import base_language
from varno.io.input_files import NamelessReader, open_input
from varno.tmx.reader.header import TmxHeaderParser
from varno.tmx.reader.languages import warn_header_mismatch
from varno.io.xml_reading import (
    clear_element,
    element_children,
    is_xml_syntax_error,
    iterparse_safe,
    local_name,
    xml_file_place,
    xml_syntax_error,
)

_XML_LANG = "{http://www.w3.org/XML/1998/namespace}lang"
_EMPTY_LANGUAGE_MESSAGE = "Cannot parse empty language string"
_SCAN_TAGS: tuple[str, ...] = ("{*}header", "{*}tu")


def _optional_text(value: object) -> str | None:
    if value is None or isinstance(value, str):
        return value
    raise _type_error("str or None", value)


def _check_text(value: object) -> str:
    if not isinstance(value, str):
        raise _type_error("str", value)
    return value


def _check_optional_text(value: object) -> str | None:
    if value is not None and not isinstance(value, str):
        raise _type_error("str or None", value)
    return value


class TmxParser:
    """Path, languages, header metadata and locale functions of one TMX file."""

    filepath: str
    domain: str
    native_source: str
    native_target: str
    _requested_target_language: bool
    source_language: str | None
    source_locale: str | None
    target_language: str | None
    target_locale: str | None
    target_locales: tuple[str, ...]
    target_languages: tuple[str, ...]
    export_origin: str
    export_timestamp: str
    extensions: dict[str, str]
    header_parser: TmxHeaderParser
    _parse_header: bool
    _header_initialized: bool
    native_source_base: str
    native_target_base: str
    _lang_base_cache: dict[str, str]
    _locale_cache: dict[str, str]

    def __init__(
        self,
        tmx_file_path: str,
        source_language: str | None = None,
        target_language: str | None = None,
        domain: str | None = None,
        parse_header: bool = True,
    ) -> None:
        path = _check_text(tmx_file_path)
        source = _check_optional_text(source_language)
        target = _check_optional_text(target_language)
        domain_text = _check_optional_text(domain)
        parse = _check_bool(parse_header)
        self.filepath = path
        self.domain = domain_text if domain_text else ""
        self.native_source = source if source else ""
        self.native_target = target if target else ""
        # An empty target language names none: every variant is a target.
        self._requested_target_language = bool(target)
        self.source_language = None
        self.source_locale = None
        self.target_language = None
        self.target_locale = None
        self.target_locales = ()
        self.target_languages = ()
        self.export_origin = ""
        self.export_timestamp = ""
        self.extensions = {}
        self.header_parser = TmxHeaderParser()
        self._parse_header = parse
        self._header_initialized = not parse
        if not parse:
            self._validate_and_set_languages()
        self.native_source_base = self._base_lang(self.native_source)
        self.native_target_base = self._base_lang(self.native_target)
        self._lang_base_cache = {}
        self._locale_cache = {}

    def _initialize_from_file(self) -> None:
        """Settle the languages from the header and, if needed, the first units.

        The file is streamed and every handled element released at once; the
        scan stops as soon as both languages are known.
        """
        if self._header_initialized:
            return
        with open_input(self.filepath, "rb") as stream:
            events: Any = iterparse_safe(NamelessReader(stream), ("end",), _SCAN_TAGS, huge_tree=True)
            try:
                self._scan_languages(events)
            except Exception as error:
                if is_xml_syntax_error(error):
                    raise xml_syntax_error(error, xml_file_place(self.filepath)) from None
                raise

    def _scan_languages(self, events: Any) -> None:
        for _event, element in events:
            name = local_name(element.tag)
            if name == "header":
                self.initialize_from_header_element(element)
            elif name == "tu":
                self.initialize_from_tu_element(element)
            else:
                continue
            clear_element(element)
            if self.native_source and self.native_target:
                return

    def initialize_from_header_element(self, element: Any) -> None:
        if self._header_initialized:
            return
        header = self.header_parser.parse(element)
        self.export_origin = header.origin
        self.export_timestamp = header.timestamp
        self.extensions.update(header.extensions)
        # The caller's languages stay; a disagreement is only logged.
        warn_header_mismatch(self.native_source, self.native_target, header.srclang, header.tgtlang)
        if not self.native_source:
            self.native_source = header.srclang
        if not self.native_target:
            self.native_target = header.tgtlang
        if self.native_source and self.native_target:
            self._finalize_header_initialization()

    def initialize_from_tu_element(self, element: Any) -> None:
        if self._header_initialized:
            return
        self._initialize_missing_languages_from_tu(element)
        if self.native_source and self.native_target:
            self._finalize_header_initialization()

    def _finalize_header_initialization(self) -> None:
        self._header_initialized = True
        self._validate_and_set_languages()
        self.native_source_base = self._base_lang(self.native_source)
        self.native_target_base = self._base_lang(self.native_target)
        self._lang_base_cache.clear()
        self._locale_cache.clear()

    def _compare_base_lang(self, lang1: str, lang2: str) -> bool:
        if not lang1 or not lang2:
            return False
        return self._base_lang(lang1) == self._base_lang(lang2)

    def _base_lang(self, lang: str) -> str:
        return base_language(lang)

    def _cached_base_lang(self, lang: str) -> str:
        cache = self._lang_base_cache
        found = cache.get(lang)
        if found is None:
            found = base_language(lang)
            cache[lang] = found
        return found

    def _initialize_missing_languages_from_tu(self, element: Any) -> None:
        languages: list[str] = []
        for variant in element_children(element, "tuv"):
            language = self._get_xml_lang(variant)
            if language:
                languages.append(language)
        if not self.native_source and languages:
            self.native_source = languages[0]
        if self.native_target:
            return
        target = ""
        for language in languages:
            if not self._compare_base_lang(language, self.native_source):
                target = language
                break
        self.native_target = target

    def _validate_and_set_languages(self) -> None:
        if self.native_source:
            self.source_language, self.source_locale = self._parse_locale_string(self.native_source)
        if not self.native_target:
            return
        language, locale = self._parse_locale_string(self.native_target)
        self.target_language = language
        self.target_locale = locale
        self.target_locales = (locale,)
        self.target_languages = (language,)

    def _parse_locale_string(self, lang_string: str) -> tuple[str, str]:
        if not lang_string:
            raise ValueError(_EMPTY_LANGUAGE_MESSAGE)
        pieces = lang_string.replace("_", "-").split("-")
        language = pieces[0].lower()
        subtags = [language]
        for index in range(1, len(pieces)):
            subtags.append(self._canonicalize_subtag(pieces[index]))
        return language, "-".join(subtags)

    def _canonical_locale(self, lang_string: str) -> str:
        cache = self._locale_cache
        found = cache.get(lang_string)
        if found is not None:
            return found
        locale = self._parse_locale_string(lang_string)[1]
        cache[lang_string] = locale
        return locale

    def _canonicalize_subtag(self, subtag: str) -> str:
        size = len(subtag)
        if size == 2 and subtag.isalpha():
            return subtag.upper()
        if size == 4 and subtag.isalpha():
            return subtag[0].upper() + subtag[1:].lower()
        return subtag

    def _get_xml_lang(self, element: Any) -> str:
        xml_lang = _optional_text(element.get(_XML_LANG))
        if xml_lang:
            return xml_lang
        lang = _optional_text(element.get("lang"))
        if lang:
            return lang
        return ""
