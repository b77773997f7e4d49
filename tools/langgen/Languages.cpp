/*
 * Builds the table of language profiles the generator works from and looks them up by id. The
 * helpers at the top assemble corpus source lists; western() fills a profile with Latin defaults,
 * and central() and cyrillic() call it and then replace what their code page family needs.
 * buildProfiles() puts the languages in order and adjusts single ones afterwards.
 * languageProfiles() runs it once and keeps the result, which findLanguage() searches. Letters and
 * stop words stay in UTF-8 here, while the language file holds them in the target code page.
 */
#include "Languages.h"

namespace langgen {

namespace {

// Function words of English, for the many dictionaries between a language and English.
const std::vector<std::string> kEnglishStopWords = {
    "a", "about", "an", "and", "are", "as", "at", "be", "but", "by", "for", "from", "has", "have",
    "he", "her", "his", "i", "if", "in", "into", "is", "it", "its", "no", "not", "of", "on", "or",
    "she", "so", "that", "the", "their", "them", "then", "there", "these", "they", "this", "to",
    "was", "we", "were", "what", "when", "which", "who", "will", "with", "you",
};

// The language's own words stay in front and the English ones follow; the Turkish profile relies
// on that order to cut the English ones off again. A word in both lists, such as "in" for German,
// stays in twice.
std::vector<std::string> withEnglish(std::vector<std::string> words) {
    words.insert(words.end(), kEnglishStopWords.begin(), kEnglishStopWords.end());
    return words;
}

// Translation catalogs of the base system's packages, for languages without manual pages.
std::vector<TCorpusSource> catalogs(const std::string& locale) {
    std::vector<TCorpusSource> sources;
    // The package names are the same for each locale and only the folder changes: catalogs("sk")
    // gives 16 entries, the first being coreutils with /usr/share/locale/sk/LC_MESSAGES/.
    for (const char* package : {"coreutils", "bash", "libc-l10n", "gettext", "libglib2.0-data",
                                "libgtk2.0-common", "binutils-common", "dpkg", "tar", "grep",
                                "wget", "systemd", "apt", "findutils", "diffutils", "sed"})
        sources.push_back({package, "/usr/share/locale/" + locale + "/LC_MESSAGES/"});
    return sources;
}

// A language's manual pages, then its catalogs.
std::vector<TCorpusSource> manPages(const std::string& package, const std::string& locale,
                                    const std::string& catalogLocale = "") {
    // The locale names the folder and need not match the package name: manpages-pt-br goes with
    // /usr/share/man/pt_BR/. An empty catalogLocale makes the catalogs use the same locale.
    std::vector<TCorpusSource> sources = {{package, "/usr/share/man/" + locale + "/"}};
    for (const auto& source : catalogs(catalogLocale.empty() ? locale : catalogLocale)) sources.push_back(source);
    return sources;
}

// Dutch has few manual page translations: it also takes the Dutch manual pages of other base
// packages and the catalogs of more installed packages whose translations are running text.
std::vector<TCorpusSource> dutchSources() {
    std::vector<TCorpusSource> sources = manPages("manpages-nl", "nl");
    // apt and dpkg are already in the list through catalogs(), but for the locale folder, so these
    // entries add their manual pages and repeat nothing.
    for (const char* package : {"adduser", "apt", "dpkg", "dpkg-dev", "fakeroot", "man-db"})
        sources.push_back({package, "/usr/share/man/nl/"});
    // apt and dpkg are left out of this loop because catalogs() has listed them for the same
    // folder. adduser and man-db do come back, now for their catalogs instead of their pages.
    for (const char* package : {"adduser", "gettext-base", "make", "recode", "libdpkg-perl",
                                "libpam-runtime", "login", "man-db", "psmisc", "packagekit",
                                "polkitd", "libgnutls30", "libgstreamer1.0-0", "libidn2-0",
                                "appstream", "software-properties-common", "libapt-pkg6.0"})
        sources.push_back({package, "/usr/share/locale/nl/LC_MESSAGES/"});
    return sources;
}

// Greek has five manual page translations: it also takes the Greek catalogs of more installed
// packages whose translations are running text (messages of programs, not lists of names).
std::vector<TCorpusSource> greekSources() {
    std::vector<TCorpusSource> sources = manPages("manpages-el", "el");
    // None of these names is in catalogs(), which manPages() has already added for this folder.
    // Check that list before adding one, or the same source is listed twice.
    for (const char* package : {"git", "gnupg-l10n", "gsettings-desktop-schemas", "login", "psmisc",
                                "packagekit", "libgstreamer1.0-0", "recode", "libapt-pkg6.0",
                                "shared-mime-info", "libgdk-pixbuf2.0-common", "at-spi2-common",
                                "libavahi-common-data", "python-apt-common",
                                "software-properties-common"})
        sources.push_back({package, "/usr/share/locale/el/LC_MESSAGES/"});
    return sources;
}

// Every Russian manual page of a Debian 12 base system with manpages-ru.
std::vector<TCorpusSource> russianPages() {
    std::vector<TCorpusSource> sources;
    for (const char* package : {"manpages-ru", "passwd", "man-db", "login", "psmisc", "vim-common", "xxd",
                                "vim-runtime", "libsemanage-common", "base-passwd"})
        sources.push_back({package, "/usr/share/man/ru/"});
    return sources;
}

// For Serbian and Macedonian: these code pages all have bytes for ј, љ, њ and џ, which KOI8-R and
// IBM866 lack. In this and the next two lists the first entry must be the code page that the
// matching function sets as target.
const std::vector<std::string> kCyrillicMaps5 = {"WINDOWS-1251", "IBM855", "ISO-8859-5", "MACCYRILLIC"};
// ISO-8859-1 and Windows-1252 differ only at 80-9F, so only characters from that range, such as œ
// or “, tell them apart.
const std::vector<std::string> kWesternMaps = {"WINDOWS-1252", "MACINTOSH", "ISO-8859-1", "ISO-8859-15",
                                               "IBM850",       "IBM437"};
const std::vector<std::string> kCentralMaps = {"WINDOWS-1250", "ISO-8859-2", "IBM852",
                                               "MAC-CENTRALEUROPE"};

// Arguments come by value and are moved on, so central() and cyrillic() can pass theirs through
// without copying. Flags not set here keep the defaults of TLanguageProfile, and the English stop
// words are added for every profile built this way.
TLanguageProfile western(std::string id, std::string name, std::string letters,
                      std::vector<TCorpusSource> corpus, std::vector<std::string> stopWords) {
    TLanguageProfile s;
    s.id = std::move(id);
    s.name = std::move(name);
    s.codePage = "WINDOWS-1252";
    s.maps = kWesternMaps;
    s.letters = std::move(letters);
    s.corpus = std::move(corpus);
    s.stopWords = withEnglish(std::move(stopWords));
    return s;
}

// Code page and maps must change together, because the code page is the target of every map and
// has to lead the list.
TLanguageProfile central(std::string id, std::string name, std::string letters,
                      std::vector<TCorpusSource> corpus, std::vector<std::string> stopWords) {
    TLanguageProfile s = western(std::move(id), std::move(name), std::move(letters), std::move(corpus),
                              std::move(stopWords));
    s.codePage = "WINDOWS-1250";
    s.maps = kCentralMaps;
    return s;
}

// The maps are a parameter because the code pages differ by language: Ukrainian takes KOI8-U and
// CP1125 where Bulgarian takes MIK. Each list passed in must begin with WINDOWS-1251, the target
// set below.
TLanguageProfile cyrillic(std::string id, std::string name, std::vector<std::string> maps,
                       std::string letters, std::vector<TCorpusSource> corpus,
                       std::vector<std::string> stopWords) {
    TLanguageProfile s = western(std::move(id), std::move(name), std::move(letters), std::move(corpus),
                              std::move(stopWords));
    s.codePage = "WINDOWS-1251";
    s.maps = std::move(maps);
    // The alphabets passed here hold no ASCII letters, so the rules for Latin script, which count
    // ASCII letters as the language's own, must not apply.
    s.latin = false;
    return s;
}

// The order of the push_back calls is the order languageProfiles() hands out. push_back copies a
// named profile, so every change to it must be made before that call or it will not reach the
// list.
std::vector<TLanguageProfile> buildProfiles() {
    std::vector<TLanguageProfile> profiles;

    // Russian keeps the alphabets of the reader's built-in language and nothing else.
    TLanguageProfile russian = cyrillic(
        "russian", "Russian", {"WINDOWS-1251", "KOI8-R", "IBM866", "ISO-8859-5", "MACCYRILLIC"},
        "абвгдеёжзийклмнопрстуфхцчшщъыьэюя", russianPages(),
        {"а", "без", "бы", "был", "была", "были", "было", "быть", "в", "вам", "вас", "весь", "во", "вот",
         "все", "всё", "всех", "вы", "где", "да", "даже", "для", "до", "его", "ее", "её", "если", "есть",
         "ещё", "еще", "же", "за", "здесь", "и", "из", "или", "им", "их", "к", "как", "ко", "когда", "кто",
         "ли", "либо", "мне", "может", "мы", "на", "над", "надо", "наш", "не", "него", "нее", "неё", "нет",
         "ни", "них", "но", "ну", "о", "об", "однако", "он", "она", "они", "оно", "от", "очень", "по",
         "под", "при", "с", "со", "так", "также", "такой", "там", "те", "тем", "то", "того", "тоже", "той",
         "только", "том", "ты", "у", "уже", "хотя", "чего", "чей", "чем", "что", "чтобы", "чьё", "эта",
         "эти", "это", "этот", "я"});
    // Limits the letters to the 33 passed above: other Cyrillic letters of Windows-1251, such as
    // the Ukrainian є, are not appended.
    russian.pageLetters = false;
    // Keeps KOI8-R and IBM866 ahead of ISO-8859-5 and MACCYRILLIC. On equal distances the earlier
    // map wins, so another order could change what is detected.
    russian.orderMaps = false;
    russian.dropRecurring = false;
    russian.phrases = 8000;
    russian.keepPunctuation = false;
    russian.pairs = false;
    profiles.push_back(russian);

    // IBM866 has no bytes for і and ґ while CP1125 has them, so the two maps read Ukrainian text
    // differently.
    profiles.push_back(cyrillic(
        "ukrainian", "Ukrainian", {"WINDOWS-1251", "KOI8-U", "CP1125", "IBM866", "ISO-8859-5", "MAC-UK"},
        "абвгґдеєжзиіїйклмнопрстуфхцчшщьюя", manPages("manpages-uk", "uk"),
        {"а", "але", "без", "би", "був", "була", "були", "було", "в", "вже", "ви", "від", "він", "вона",
         "вони", "воно", "все", "де", "для", "до", "є", "з", "за", "і", "із", "й", "коли", "ми", "на",
         "над", "не", "ні", "але", "по", "під", "при", "про", "та", "так", "також", "там", "те", "ти",
         "то", "у", "хто", "це", "цей", "чи", "що", "щоб", "як", "якщо", "я"}));
    // The corpus comes from catalogs alone, as it does for Bulgarian, Slovak, Croatian and
    // Slovenian. The alphabet has і and ў but no и, щ or ъ.
    profiles.push_back(cyrillic(
        "belarusian", "Belarusian", {"WINDOWS-1251", "KOI8-RU", "IBM866", "ISO-8859-5", "MACCYRILLIC"},
        "абвгдеёжзійклмнопрстуўфхцчшыьэюя", catalogs("be"),
        {"а", "але", "без", "бы", "быў", "былі", "і", "й", "у", "ў", "в", "да", "для", "з", "за", "калі",
         "не", "ні", "на", "над", "па", "пад", "пры", "пра", "так", "там", "той", "то", "што", "як", "які",
         "ён", "яна", "яны", "гэта", "гэты", "мы", "вы", "ты", "я"}));
    // ы, э and ё are not in this alphabet, but pageLetters stays set, so they follow it as further
    // letters and Russian words in a dictionary stay whole.
    profiles.push_back(cyrillic(
        "bulgarian", "Bulgarian", {"WINDOWS-1251", "MIK", "IBM855", "ISO-8859-5", "MACCYRILLIC"},
        "абвгдежзийклмнопрстуфхцчшщъьюя", catalogs("bg"),
        {"а", "без", "би", "бе", "в", "във", "да", "до", "е", "за", "и", "или", "как", "като", "който",
         "която", "които", "което", "на", "над", "не", "но", "от", "по", "под", "при", "са", "се", "си",
         "с", "със", "та", "така", "то", "това", "този", "тя", "той", "те", "ще", "че", "я", "аз", "ти",
         "ние", "вие", "те"}));
    profiles.push_back(cyrillic(
        "serbian", "Serbian", kCyrillicMaps5, "абвгдђежзијклљмнњопрстћуфхцчџш",
        manPages("manpages-sr", "sr"),
        {"а", "али", "без", "би", "био", "да", "до", "за", "и", "или", "из", "је", "као", "код", "кад",
         "на", "над", "не", "ни", "о", "од", "по", "под", "при", "са", "се", "су", "та", "то", "у", "уз",
         "што", "ће", "ја", "ти", "он", "она", "оно", "ми", "ви", "они"}));
    TLanguageProfile macedonian = cyrillic(
        "macedonian", "Macedonian", kCyrillicMaps5, "абвгдѓежзѕијклљмнњопрстќуфхцчџш",
        manPages("manpages-mk", "mk"),
        {"а", "во", "да", "до", "за", "и", "или", "како", "кој", "која", "кое", "кои", "на", "над", "не",
         "но", "од", "по", "под", "при", "се", "со", "су", "та", "тоа", "тој", "таа", "тие", "ќе", "што",
         "е", "се", "сум", "си", "јас", "ти", "ние", "вие"});
    profiles.push_back(macedonian);

    // The Latin alphabets hold all 26 ASCII letters, even those a language needs only for foreign
    // words, such as q and w in Turkish. Accented letters stand where the alphabet has them: ä
    // after a here, but å, ä and ö after z in Swedish.
    profiles.push_back(western("german", "German", "aäbcdefghijklmnoöpqrsßtuüvwxyz",
                            manPages("manpages-de", "de"),
                            {"aber", "als", "am", "an", "auch", "auf", "aus", "bei", "bis", "das",
                             "dass", "dem", "den", "der", "des", "die", "du", "durch", "ein", "eine",
                             "einem", "einen", "einer", "eines", "er", "es", "für", "hat", "ich", "ihr",
                             "im", "in", "ist", "mit", "nach", "nicht", "noch", "nur", "oder", "sich",
                             "sie", "sind", "so", "über", "um", "und", "von", "vor", "war", "wie",
                             "wir", "wird", "zu", "zum", "zur"}));
    // œ has a byte in Windows-1252, MACINTOSH and ISO-8859-15 but none in ISO-8859-1, IBM850 and
    // IBM437.
    profiles.push_back(western("french", "French", "aàâæbcçdeéèêëfghiîïjklmnoôœpqrstuùûüvwxyÿz",
                            manPages("manpages-fr", "fr"),
                            {"au", "aux", "avec", "ce", "ces", "dans", "de", "des", "du", "elle", "en",
                             "est", "et", "il", "ils", "je", "la", "le", "les", "leur", "mais", "ne",
                             "nous", "on", "ou", "où", "par", "pas", "pour", "qui", "que", "sa", "se",
                             "ses", "son", "sur", "un", "une", "vous", "être", "été"}));
    profiles.push_back(western("spanish", "Spanish", "aábcdeéfghiíjklmnñoópqrstuúüvwxyz",
                            manPages("manpages-es", "es"),
                            {"al", "como", "con", "de", "del", "el", "ella", "en", "es", "esta", "este",
                             "la", "las", "lo", "los", "más", "no", "o", "para", "pero", "por", "que",
                             "se", "si", "sin", "sobre", "su", "sus", "un", "una", "y", "ya", "él"}));
    profiles.push_back(western("italian", "Italian", "aàbcdeèéfghiìíîjklmnoòópqrstuùúvwxyz",
                            manPages("manpages-it", "it"),
                            {"a", "al", "alla", "che", "con", "da", "dal", "del", "della", "di", "e",
                             "è", "gli", "il", "in", "la", "le", "lo", "ma", "non", "o", "per", "più",
                             "se", "si", "su", "sono", "tra", "un", "una", "uno"}));
    profiles.push_back(western("portuguese", "Portuguese", "aáâãàbcçdeéêfghiíjklmnoóôõpqrstuúüvwxyz",
                            manPages("manpages-pt-br", "pt_BR"),
                            {"a", "ao", "aos", "as", "com", "como", "da", "das", "de", "do", "dos", "e",
                             "é", "em", "mais", "mas", "na", "nas", "no", "nos", "não", "o", "os", "ou",
                             "para", "pela", "pelo", "por", "que", "se", "sem", "um", "uma"}));
    profiles.push_back(western("dutch", "Dutch", "abcdeéëfghiïjklmnoóöpqrstuüvwxyz", dutchSources(),
                            {"aan", "als", "bij", "dat", "de", "den", "der", "die", "dit", "door", "een",
                             "en", "er", "het", "hij", "in", "is", "je", "maar", "met", "naar", "niet",
                             "of", "om", "op", "te", "tot", "uit", "van", "voor", "wat", "ze", "zijn"}));
    profiles.push_back(western("swedish", "Swedish", "abcdeéfghijklmnopqrstuvwxyzåäö",
                            manPages("manpages-sv", "sv"),
                            {"att", "av", "de", "den", "det", "du", "en", "ett", "eller", "för", "från",
                             "har", "i", "inte", "jag", "kan", "med", "men", "och", "om", "på", "som",
                             "så", "till", "är", "vi", "vid"}));
    profiles.push_back(western("danish", "Danish", "abcdeéfghijklmnopqrstuvwxyzæøå",
                            manPages("manpages-da", "da"),
                            {"af", "at", "de", "den", "der", "det", "du", "eller", "en", "er", "et",
                             "for", "fra", "har", "i", "ikke", "jeg", "kan", "med", "men", "og", "om",
                             "på", "som", "til", "var", "vi"}));
    // The stop words differ from the Danish ones only in "av" for "af", so they hardly separate
    // the two languages.
    profiles.push_back(western("norwegian", "Norwegian", "abcdeéfghijklmnoòôpqrstuvwxyzæøå",
                            manPages("manpages-nb", "nb"),
                            {"av", "at", "de", "den", "der", "det", "du", "eller", "en", "er", "et",
                             "for", "fra", "har", "i", "ikke", "jeg", "kan", "med", "men", "og", "om",
                             "på", "som", "til", "var", "vi"}));
    profiles.push_back(western("finnish", "Finnish", "abcdefghijklmnopqrsštuvwxyzžåäö",
                            manPages("manpages-fi", "fi"),
                            {"ei", "ja", "jos", "kuin", "kun", "mutta", "myös", "niin", "on", "ovat",
                             "se", "tai", "tämä", "että", "ja"}));

    // From here to Romanian the target is Windows-1250, which has letters such as ł, č and ő that
    // Windows-1252 lacks. Polish ą is B9 in it but B1 in ISO-8859-2.
    profiles.push_back(central("polish", "Polish", "aąbcćdeęfghijklłmnńoópqrsśtuvwxyzźż",
                            manPages("manpages-pl", "pl"),
                            {"a", "aby", "ale", "bo", "być", "do", "dla", "i", "jak", "jest", "już",
                             "lub", "na", "nie", "o", "od", "oraz", "po", "pod", "przez", "się", "są",
                             "tak", "to", "w", "we", "z", "za", "ze", "że"}));
    profiles.push_back(central("czech", "Czech", "aábcčdďeéěfghiíjklmnňoópqrřsštťuúůvwxyýzž",
                            manPages("manpages-cs", "cs"),
                            {"a", "ale", "by", "do", "i", "jako", "je", "jsou", "k", "na", "ne", "nebo",
                             "o", "od", "po", "pro", "při", "s", "se", "si", "to", "v", "ve", "z", "za",
                             "že"}));
    profiles.push_back(central("slovak", "Slovak", "aáäbcčdďeéfghiíjklĺľmnňoóôpqrŕsštťuúvwxyýzž",
                            catalogs("sk"),
                            {"a", "ale", "by", "do", "i", "ako", "je", "sú", "k", "na", "nie", "alebo",
                             "o", "od", "po", "pre", "pri", "s", "sa", "si", "to", "v", "vo", "z", "za",
                             "že"}));
    profiles.push_back(central("hungarian", "Hungarian", "aábcdeéfghiíjklmnoóöőpqrstuúüűvwxyz",
                            manPages("manpages-hu", "hu"),
                            {"a", "az", "de", "egy", "és", "hogy", "is", "meg", "mint", "nem", "ez",
                             "azt", "van", "vagy", "csak", "már", "még"}));
    // The digraphs dž, lj and nj get no entry, because the string is a plain run of single
    // characters.
    profiles.push_back(central("croatian", "Croatian", "abcčćdđefghijklmnopqrsštuvwxyzž", catalogs("hr"),
                            {"a", "ali", "biti", "da", "do", "i", "ili", "iz", "je", "kao", "na", "ne",
                             "od", "po", "pri", "s", "sa", "se", "su", "to", "u", "za", "što"}));
    profiles.push_back(central("slovenian", "Slovenian", "abcčdefghijklmnopqrsštuvwxyzž", catalogs("sl"),
                            {"a", "ali", "biti", "da", "do", "in", "iz", "je", "kot", "na", "ne", "od",
                             "po", "pri", "s", "se", "so", "to", "v", "za", "z", "že"}));
    // Letters and stop words must be typed with the cedilla forms ş and ţ, as in "şi", since the
    // comma forms have no byte in the target code page.
    TLanguageProfile romanian = central("romanian", "Romanian", "aăâbcdefghiîjklmnopqrsştţuvwxyz",
                                     manPages("manpages-ro", "ro"),
                                     {"a", "al", "ale", "ca", "care", "cu", "de", "din", "este", "în",
                                      "la", "nu", "o", "pe", "pentru", "se", "sau", "să", "şi", "un",
                                      "una", "unui"});
    // Extends this profile's own copy of the list, so kCentralMaps and the other central languages
    // keep theirs.
    romanian.maps.push_back("ISO-8859-16");
    // Windows-1250 has no ș ț Ș Ț (comma below); Romanian text in it has always used the
    // cedilla forms, and so do these maps.
    romanian.substitutions = {{0x0219, 0x015F}, {0x021B, 0x0163}, {0x0218, 0x015E}, {0x021A, 0x0162}};
    // The same four letters from the map's side: iconv reads BA as ș (U+0219), and this entry
    // makes it ş (U+015F), just as the substitution above does for the corpus. Otherwise the byte
    // would have no counterpart in Windows-1250. Keep the two lists in step.
    romanian.departures = {{"ISO-8859-16", 0xBA, 0x015F}, {"ISO-8859-16", 0xFE, 0x0163},
                           {"ISO-8859-16", 0xAA, 0x015E}, {"ISO-8859-16", 0xDE, 0x0162}};
    romanian.comments = {"ISO-8859-16 departs from iconv: its s and t with comma below (BA FE AA DE)",
                         "read as the cedilla forms of Windows-1250."};
    profiles.push_back(romanian);

    // western() is only a starting point here: target, maps and script are replaced below. σ and ς
    // are separate letters that share the capital Σ, and ΐ and ΰ have no single-character capital.
    TLanguageProfile greek = western("greek", "Greek", "αάβγδεέζηήθιίϊΐκλμνξοόπρσςτυύϋΰφχψωώ",
                                  greekSources(),
                                  {"και", "να", "το", "τα", "της", "του", "των", "την", "τον", "η", "ο",
                                   "οι", "σε", "με", "για", "από", "ένα", "μια", "είναι", "δεν", "θα",
                                   "που", "στο", "στη", "στην", "στα"});
    greek.codePage = "WINDOWS-1253";
    greek.maps = {"WINDOWS-1253", "ISO-8859-7", "IBM869"};
    greek.latin = false;
    profiles.push_back(greek);

    // The number of words here is tied to the resize below: withEnglish() appends 51 words to
    // these 19, and cutting the 70 back to 19 leaves exactly these. A word added here needs that
    // number raised too, or the last one is dropped.
    TLanguageProfile turkish = western("turkish", "Turkish", "abcçdefgğhıijklmnoöpqrsştuüvwxyz",
                                    manPages("manpages-tr", "tr"),
                                    {"ama", "bir", "bu", "da", "de", "daha", "gibi", "için", "ile", "ise",
                                     "ki", "mi", "ne", "o", "olan", "olarak", "ve", "veya", "ya"});
    turkish.codePage = "WINDOWS-1254";
    turkish.maps = {"WINDOWS-1254", "ISO-8859-9", "IBM857"};
    // Two pairs, small letter first: ı with I, and i with İ. Unicode's simple mapping would give i
    // the capital I, which in Turkish belongs to ı.
    turkish.casePairs = "ıIiİ";
    // The English words would be upper-cased the Turkish way; keep the Turkish ones only.
    turkish.stopWords.resize(19);
    profiles.push_back(turkish);
    return profiles;
}

}  // namespace

// The first call builds the list and later calls return the same object. That first call must come
// after this file's constants are constructed, so do not make it from the initializer of a static
// object in another file.
const std::vector<TLanguageProfile>& languageProfiles() {
    static const std::vector<TLanguageProfile> profiles = buildProfiles();
    return profiles;
}

// Ids are compared exactly: "German" does not find "german", and an empty id finds nothing. The
// pointer leads into the list that languageProfiles() owns, so callers must not delete it. Check
// for null, the only sign of an unknown id.
const TLanguageProfile* findLanguage(const std::string& id) {
    for (const auto& profile : languageProfiles())
        if (profile.id == id) return &profile;
    return nullptr;
}

}  // namespace langgen
