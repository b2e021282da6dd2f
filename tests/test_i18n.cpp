/*
 * Checks the translation of Polish panel texts through a dictionary keyed by the Polish text, in
 * both directions. A language is set per thread, and the last one set anywhere also serves threads
 * that have set none. Known keys are looked up and filled with fields, while texts stored already
 * filled are matched against the keys as patterns, and lists of such fragments are joined or kept
 * in a journal form. The loaded dictionary is shared by the process, so each fixture test names
 * its own file before the first lookup and returns to Polish at the end.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "pelta/bledy.hpp"
#include "pelta/i18n.hpp"
#include "pelta/pliki.hpp"

namespace {

namespace fs = std::filesystem;
using namespace pelta::i18n;
using pelta::json;

// Read before any test names a language.
const std::string JEZYK_NA_STARCIE = aktualny();

// Order matters: the shorter "{nazwa} firm" stands before the longer key that it also covers,
// and of the two keys of equal length that match "Ala ma kota" the "{x} ma kota" one is first.
const char* SLOWNIK = R"({
  "Zaloguj się": {"en": "Log in", "de": "Anmelden", "es": "", "fr": "Se connecter", "pl": "X"},
  "Tylko angielski": {"en": "English only", "fr": ""},
  "Do zatwierdzenia: {co}": {"en": "To approve: {co}", "de": "Zur Freigabe: {co}"},
  "{n} wiadomość": {"en": "{n} message", "de": "{n} Nachricht"},
  "{n} wiadomości": {"en": "{n} messages", "de": "{n} Nachrichten"},
  "{n} mail": {"en": "{n} email", "fr": "{n} courriel"},
  "{n} maile": {"en": "{n} emails", "fr": "{n} courriels"},
  "{n} maili": {"en": "{n} WIELE", "fr": "{n} WIELE"},
  "Klamry {{x}}": {"en": "Braces {{x}}"},
  "Zły klucz {pole}": {"en": "Bad key {inne}"},
  "{a}: {b}": {"en": "{a} - {b}"},
  "Powtórzone {x} i {x}": {"en": "Twice {x} and {x}"},
  "Plik {ilość} sztuk": {"en": "File {ilość} pieces"},
  "Kod {0abc} zły": {"en": "Code {0abc} bad"},
  "{nazwa} firm": {"en": "{nazwa} companies"},
  "Znaleziono {nazwa} firm": {"en": "Found {nazwa} companies"},
  "{x} ma kota": {"en": "{x} has a cat"},
  "Ala ma {yy}": {"en": "Ala has {yy}"},
  "Wartość {v}": {"en": "Value {v}", "de": "Wert {v}"},
  "Klamra } przy {x}": {"en": "Brace } at {x}"},
  "Nie obiekt": 5
})";

// A temporary directory that lives as long as its object. The process id in the name keeps test
// processes running side by side out of each other's files.
class Katalog {
  public:
    Katalog() : sciezka_(fs::temp_directory_path() / ("valmo_i18n_" + std::to_string(getpid()))) {
        fs::create_directories(sciezka_);
    }
    // The error code keeps a failed removal from throwing out of the destructor.
    ~Katalog() {
        std::error_code ec;
        fs::remove_all(sciezka_, ec);
    }
    // The stream is a temporary that closes at the end of its statement, so the content is
    // complete before the path is returned. An existing file is replaced, which the tests use to
    // change a dictionary after it was loaded. Binary mode keeps the bytes exactly as given.
    std::string zapisz(const std::string& nazwa, const std::string& tresc) const {
        const fs::path p = sciezka_ / nazwa;
        std::ofstream(p, std::ios::binary) << tresc;
        return p.string();
    }
    // Only builds the path and creates nothing, so it can name a file that is to be missing. An
    // empty name gives the directory itself.
    std::string sciezka(const std::string& nazwa) const { return (sciezka_ / nazwa).string(); }

  private:
    fs::path sciezka_;
};

// Gives every test a fresh dictionary file. Naming the file also drops what was loaded from the
// previous one.
class I18n : public ::testing::Test {
  protected:
    void SetUp() override { _ustaw_plik_slownika(katalog.zapisz("slownik.json", SLOWNIK)); }
    // The last language outlives the test, so it is put back to Polish here. The dictionary path
    // is changed while the directory still exists, as katalog is destroyed only after TearDown.
    void TearDown() override {
        ustaw("pl");
        _ustaw_plik_slownika("");
    }
    Katalog katalog;
};

// Runs f on a thread that has not set a language and waits for its result. Without the async
// policy the call could run on the caller's thread and see the caller's language.
template <typename F>
auto w_nowym_watku(F f) {
    return std::async(std::launch::async, f).get();
}

// The first check uses the value read at program start, before any ustaw. The second shows that a
// new thread sees the same language as this one.
TEST_F(I18n, AThreadWithoutLanguageStartsInPolish) {
    EXPECT_EQ(JEZYK_NA_STARCIE, "pl");
    EXPECT_EQ(w_nowym_watku([] { return aktualny(); }), aktualny());
}

// The header is trimmed, compared without regard to case and judged by its first two letters, so
// "english" and "en-GB" both give "en". An unsupported, too short or missing value changes
// nothing. Each row checks both the thread that read the header and a later thread that follows
// the last language.
TEST_F(I18n, UstawReadsTheHeaderValue) {
    struct Przypadek {
        const char* nazwa;
        std::optional<std::string> naglowek;
        const char* watek;
        const char* ostatni;
    };
    const Przypadek przypadki[] = {
        {"en-GB", "en-GB", "en", "en"},
        {"EN", "EN", "en", "en"},
        {"english", "english", "en", "en"},
        {"blanks", " de-DE\t", "de", "de"},
        {"PL", "PL", "pl", "pl"},
        {"pt-BR", "pt-BR", "fr", "fr"},
        {"one letter", "e", "fr", "fr"},
        {"empty", "", "fr", "fr"},
        {"missing", std::nullopt, "fr", "fr"},
        {"stray byte after the code", "de\xff", "de", "de"},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.nazwa);
        // Resets the last language for every row, so "fr" in the table means that the header was
        // ignored. Polish would not do here, because it could be mistaken for a fallback to the
        // default.
        ustaw("fr");
        const std::string watek = w_nowym_watku([&] {
            // A null pointer stands for a request without the header, which is distinct from an
            // empty one.
            ustaw(p.naglowek ? &*p.naglowek : nullptr);
            return aktualny();
        });
        EXPECT_EQ(watek, p.watek);
        EXPECT_EQ(w_nowym_watku([] { return aktualny(); }), p.ostatni);
    }
}

// The worker never sets a language, so each of its lookups must use the one last set elsewhere,
// even when that changes during its life. The promises fix the order: the language is set on a
// finished thread before the worker is let on.
TEST_F(I18n, AWorkerThreadFollowsTheLastLanguage) {
    std::promise<void> krok1, krok2;
    std::promise<std::string> wynik1, wynik2;
    std::thread pracownik([&] {
        krok1.get_future().wait();
        wynik1.set_value(tl("Zaloguj się"));
        krok2.get_future().wait();
        wynik2.set_value(tl("Zaloguj się"));
    });
    w_nowym_watku([] {
        ustaw("de");
        return 0;
    });
    krok1.set_value();
    EXPECT_EQ(wynik1.get_future().get(), "Anmelden");
    w_nowym_watku([] {
        ustaw("fr");
        return 0;
    });
    krok2.set_value();
    EXPECT_EQ(wynik2.get_future().get(), "Se connecter");
    pracownik.join();
}

// A translation is sought in the thread's language, then in English, and last comes the Polish key
// itself; an empty translation counts as missing. Filling happens only when fields are given, so
// "{{x}}" stays doubled without them and becomes "{x}" with any field, even an unused one. A
// translation that names an unknown field gives way to the filled Polish text.
TEST_F(I18n, TlLooksUpAndFills) {
    struct Przypadek {
        const char* nazwa;
        const char* jezyk;
        const char* tekst;
        json pola;
        const char* wynik;
    };
    const Przypadek przypadki[] = {
        {"polish", "pl", "Zaloguj się", json::object(), "Zaloguj się"},
        {"german", "de", "Zaloguj się", json::object(), "Anmelden"},
        {"empty es falls back to en", "es", "Zaloguj się", json::object(), "Log in"},
        {"missing fr falls back to en", "fr", "Tylko angielski", json::object(), "English only"},
        {"no key", "en", "Nie ma w słowniku", json::object(), "Nie ma w słowniku"},
        {"entry not an object", "en", "Nie obiekt", json::object(), "Nie obiekt"},
        {"braces stay without fields", "en", "Klamry {{x}}", json::object(), "Braces {{x}}"},
        {"braces fold with a field", "en", "Klamry {{x}}", {{"y", 1}}, "Braces {x}"},
        {"unknown field in translation", "en", "Zły klucz {pole}", {{"pole", "A"}}, "Zły klucz A"},
        {"unused field ignored", "en", "Zaloguj się", {{"x", 1}}, "Log in"},
        {"float field", "en", "{n} wiadomości", {{"n", 2.0}}, "2.0 messages"},
        {"polish field", "pl", "{n} wiadomości", {{"n", 7}}, "7 wiadomości"},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.nazwa);
        ustaw(p.jezyk);
        EXPECT_EQ(tl(p.tekst, p.pola), p.wynik);
    }
    ustaw("en");
    // Here the Polish text itself lacks its field, so nothing is left to fall back on and the call
    // throws.
    EXPECT_THROW(tl("Brak {pola}", {{"x", 1}}), pelta::BladWypelnienia);
}

// tl_pl leaves the text in Polish although the language is English. It fills all or nothing: with
// only x given, the result is not "A 1 B {y}" but the untouched text. A stray brace also keeps the
// text whole, doubled braces included.
TEST_F(I18n, TlPlFillsOrLeavesTheTextWhole) {
    ustaw("en");
    EXPECT_EQ(tl_pl("A {x} B {y}", {{"x", 1}}), "A {x} B {y}");
    EXPECT_EQ(tl_pl("A {x} B {y}", {{"x", 1}, {"y", "ż"}}), "A 1 B ż");
    EXPECT_EQ(tl_pl("Zaloguj się", {{"x", 1}}), "Zaloguj się");
    EXPECT_EQ(tl_pl("{{a}} {"), "{{a}} {");
    EXPECT_EQ(tl_pl("{{a}} {", {{"a", 1}}), "{{a}} {");
}

// Polish takes the first form for 1, the second when the last digit is 2 to 4 except for 12 to 14,
// and the third otherwise: 22 gives "maile", 112 gives "maili". Remainders are never negative, so
// -8 counts as 2 in the last digit and 92 in the last two, hence "maile", while -2 counts as 8.
// Other languages have two forms, French using the singular for 0 as well. German has no entry
// here and shows English.
TEST_F(I18n, MnogaChoosesTheForm) {
    struct Przypadek {
        const char* jezyk;
        long long n;
        const char* wynik;
    };
    const Przypadek przypadki[] = {
        {"pl", 1, "1 mail"},     {"pl", 2, "2 maile"},     {"pl", 4, "4 maile"},
        {"pl", 22, "22 maile"},  {"pl", 24, "24 maile"},   {"pl", 104, "104 maile"},
        {"pl", 0, "0 maili"},    {"pl", 5, "5 maili"},     {"pl", 11, "11 maili"},
        {"pl", 12, "12 maili"},  {"pl", 13, "13 maili"},   {"pl", 14, "14 maili"},
        {"pl", 21, "21 maili"},  {"pl", 112, "112 maili"}, {"pl", 114, "114 maili"},
        {"pl", -1, "-1 maili"},  {"pl", -2, "-2 maili"},   {"pl", -8, "-8 maile"},
        {"fr", 0, "0 courriel"}, {"fr", 1, "1 courriel"},  {"fr", 5, "5 courriels"},
        {"en", 0, "0 emails"},   {"en", 1, "1 email"},     {"en", 5, "5 emails"},
        {"en", 12, "12 emails"}, {"de", 5, "5 emails"},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(std::string(p.jezyk) + " " + std::to_string(p.n));
        ustaw(p.jezyk);
        // Other languages take their plural from the second key. The third key is translated as
        // "WIELE" in the dictionary, so using it by mistake would show in the result.
        EXPECT_EQ(mnoga(p.n, "{n} mail", "{n} maile", "{n} maili"), p.wynik);
    }
    ustaw("en");
    // mnoga_pl chooses and fills the Polish form whatever the thread's language is.
    EXPECT_EQ(mnoga_pl(5, "{n} mail", "{n} maile", "{n} maili"), "5 maili");
    EXPECT_EQ(mnoga_pl(3, "{n} mail", "{n} maile", "{n} maili"), "3 maile");
    // 5 selects the third form, whose {x} has no value. Unlike tl_pl, this throws instead of
    // returning the text unfilled.
    EXPECT_THROW(mnoga_pl(5, "{n} mail", "{n} maile", "{n} {x}"), pelta::BladWypelnienia);
}

// A faulty file is dropped as a whole, even where the entry itself could be read, and texts stay
// Polish without an error. A byte-order mark counts as a fault too.
TEST_F(I18n, BrokenDictionaryFilesShowPolish) {
    struct Przypadek {
        const char* nazwa;
        std::string tresc;
    };
    const Przypadek przypadki[] = {
        {"byte-order mark", "\xEF\xBB\xBF{\"Zaloguj się\": {\"en\": \"Log in\"}}"},
        {"syntax error", "{\"Zaloguj się\": {\"en\": \"Log in\"},}"},
        {"not utf-8", "{\"Zaloguj si\xea\": {\"en\": \"Log in\"}}"},
        {"root not an object", "[{\"Zaloguj się\": {\"en\": \"Log in\"}}]"},
        {"directory", ""},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.nazwa);
        // The row with no content stands for a path that is a directory, which exists but is not a
        // file.
        std::string plik =
            p.tresc.empty() ? katalog.sciezka("") : katalog.zapisz("zly.json", p.tresc);
        _ustaw_plik_slownika(plik);
        ustaw("en");
        EXPECT_EQ(tl("Zaloguj się"), "Zaloguj się");
        // The fixture's dictionary knows this text, so getting it back unchanged also shows that
        // the earlier dictionary is no longer in use.
        EXPECT_EQ(tl_zapisany(std::string_view("Do zatwierdzenia: 5 wiadomości")),
                  "Do zatwierdzenia: 5 wiadomości");
    }
}

// Loading waits for the first lookup in a language other than Polish, and its result is then kept,
// whether the file was found or missing.
TEST_F(I18n, TheDictionaryIsReadOnceAndOnlyForAnotherLanguage) {
    const std::string plik = katalog.sciezka("pozny.json");
    _ustaw_plik_slownika(plik);
    // Polish never reads the file, so the content written later is the one that counts.
    ustaw("pl");
    EXPECT_EQ(tl("Zaloguj się"), "Zaloguj się");
    EXPECT_EQ(tl_zapisany(std::string_view("Wartość 3")), "Wartość 3");
    katalog.zapisz("pozny.json", R"({"Zaloguj się": {"en": "Sign in"}})");
    ustaw("en");
    EXPECT_EQ(tl("Zaloguj się"), "Sign in");
    // Rewriting the file after it was loaded has no effect on later lookups.
    katalog.zapisz("pozny.json", R"({"Zaloguj się": {"en": "Changed"}})");
    EXPECT_EQ(tl("Zaloguj się"), "Sign in");

    // Absent when first needed: stays absent until the process starts again.
    const std::string brak = katalog.sciezka("brak.json");
    _ustaw_plik_slownika(brak);
    EXPECT_EQ(tl("Zaloguj się"), "Zaloguj się");
    katalog.zapisz("brak.json", R"({"Zaloguj się": {"en": "Sign in"}})");
    EXPECT_EQ(tl("Zaloguj się"), "Zaloguj się");
    // Naming the file again forgets the kept result, even for the same path, so the file written
    // in the meantime is read now.
    _ustaw_plik_slownika(brak);
    EXPECT_EQ(tl("Zaloguj się"), "Sign in");
}

// A dictionary that exists but cannot be read (no descriptor left) shows Polish for that call
// only: it is not kept, so the panel is translated again once the file can be read.
TEST_F(I18n, TheDictionaryIsReadAgainAfterAFailedRead) {
    const std::string plik =
        katalog.zapisz("chwilowo.json", R"({"Zaloguj się": {"en": "Sign in"}})");
    _ustaw_plik_slownika(plik);
    // Only opening this one file fails, with the error for too many open descriptors. That is
    // unlike a missing file, whose absence is remembered.
    pelta::pliki::_ustaw_awarie([&](pelta::pliki::Krok k, const fs::path& p) {
        return k == pelta::pliki::Krok::otwarcie && p == plik ? EMFILE : 0;
    });
    ustaw("en");
    EXPECT_EQ(tl("Zaloguj się"), "Zaloguj się");
    EXPECT_EQ(tl_zapisany(std::string_view("Wartość 3")), "Wartość 3");
    // The path is not named again here, so the next lookup succeeds only because the failed read
    // was not kept.
    pelta::pliki::_ustaw_awarie({});
    EXPECT_EQ(tl("Zaloguj się"), "Sign in");
}

// A stored text is first sought as an exact key, then matched against keys with fields, longest
// first and in file order among equals. The value of a field is translated in the same way: "Do
// zatwierdzenia: 5 wiadomości" gives co = "5 wiadomości", which matches "{n} wiadomości" and
// becomes "5 messages". Two levels down only exact keys count, so "Plik 3 sztuk" stays there but
// is translated on its own. Keys made only of fields and separators, with a repeated field, a
// field starting with a digit or a stray brace are not used as patterns.
TEST_F(I18n, StoredTextsAreRecognisedThroughTheKeys) {
    struct Przypadek {
        const char* nazwa;
        const char* jezyk;
        const char* tekst;
        const char* wynik;
    };
    const Przypadek przypadki[] = {
        {"polish unchanged", "pl", "Do zatwierdzenia: 5 wiadomości",
         "Do zatwierdzenia: 5 wiadomości"},
        {"empty", "en", "", ""},
        {"exact key, placeholders kept", "en", "{n} wiadomości", "{n} messages"},
        {"exact key", "de", "Zaloguj się", "Anmelden"},
        {"field value kept", "de", "Wartość 42", "Wert 42"},
        {"field value that is a key", "de", "Wartość Zaloguj się", "Wert Anmelden"},
        {"worked case", "en", "Do zatwierdzenia: 5 wiadomości", "To approve: 5 messages"},
        {"depth two exact key", "en", "Do zatwierdzenia: Wartość Zaloguj się",
         "To approve: Value Log in"},
        {"depth two stays polish", "en", "Do zatwierdzenia: Wartość Plik 3 sztuk",
         "To approve: Value Plik 3 sztuk"},
        {"line breaks in a field", "en", "Wartość a\nb", "Value a\nb"},
        {"only placeholders and separators", "en", "x: y", "x: y"},
        {"repeated placeholder", "en", "Powtórzone 1 i 1", "Powtórzone 1 i 1"},
        {"placeholder starting with a digit", "en", "Kod 7 zły", "Kod 7 zły"},
        {"polish placeholder name", "en", "Plik 3 sztuk", "File 3 pieces"},
        {"longer key wins", "en", "Znaleziono 5 firm", "Found 5 companies"},
        {"equal length, file order", "en", "Ala ma kota", "Ala has a cat"},
        {"no pattern matches", "en", "Coś zupełnie innego", "Coś zupełnie innego"},
        {"translation with unknown field", "en", "Zły klucz A", "Zły klucz A"},
        {"key with a stray brace", "en", "Klamra } przy 5", "Klamra } przy 5"},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.nazwa);
        ustaw(p.jezyk);
        EXPECT_EQ(tl_zapisany(std::string_view(p.tekst)), p.wynik);
        // The JSON form must agree with the text form for every row.
        EXPECT_EQ(tl_zapisany(json(p.tekst)), json(p.wynik));
    }
    ustaw("en");
    // JSON values other than strings come back unchanged. An array is not searched, even when it
    // holds a known key.
    EXPECT_EQ(tl_zapisany(json(nullptr)), json(nullptr));
    EXPECT_EQ(tl_zapisany(json(5)), json(5));
    EXPECT_EQ(tl_zapisany(json::array({"Zaloguj się"})), json::array({"Zaloguj się"}));
}

// A text shown in a panel language goes back to its Polish stored form, which reads back as the
// same text in that language and in the others' own words.
TEST_F(I18n, ShownTextsGoBackToTheirPolishForm) {
    struct Przypadek {
        const char* nazwa;
        const char* jezyk;  // the thread's
        const char* tekst;
        const char* polski;
        bool w_obie_strony;  // read back in the thread's language it is the text again
    };
    const Przypadek przypadki[] = {
        {"exact translation", "en", "Log in", "Zaloguj się", true},
        {"english where the language has none", "de", "English only", "Tylko angielski", true},
        {"filled, a field that is a text too", "en", "To approve: 5 messages",
         "Do zatwierdzenia: 5 wiadomości", true},
        {"field value kept", "de", "Wert 42", "Wartość 42", true},
        {"field value that is a key", "de", "Wert Anmelden", "Wartość Zaloguj się", true},
        {"shown in another language than the thread's", "en", "Wert 42", "Wartość 42", false},
        {"polish text stays", "en", "Do zatwierdzenia: 5 wiadomości",
         "Do zatwierdzenia: 5 wiadomości", false},
        {"library words stay", "en", "Connection refused", "Connection refused", true},
        {"translation naming another field", "en", "Bad key X", "Bad key X", true},
        {"empty", "de", "", "", true},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.nazwa);
        ustaw(p.jezyk);
        const std::string polski = po_polsku(p.tekst);
        EXPECT_EQ(polski, p.polski);
        // The way back is checked only where the text belongs to the thread's language or is left
        // alone. "Wert 42" read back in English would be "Value 42".
        if (p.w_obie_strony) {
            EXPECT_EQ(tl_zapisany(polski), p.tekst);
        }
    }
}

// The same two keys as in the main dictionary, in reverse order. Now "Ala ma {yy}" is tried first
// and takes "kota" as its field, so file order decides and not the alphabet.
TEST_F(I18n, EqualLengthKeysKeepTheirFileOrder) {
    _ustaw_plik_slownika(katalog.zapisz("odwrotnie.json", R"({
      "Ala ma {yy}": {"en": "Ala has {yy}"},
      "{x} ma kota": {"en": "{x} has a cat"}
    })"));
    ustaw("en");
    EXPECT_EQ(tl_zapisany(std::string_view("Ala ma kota")), "Ala has kota");
}

// Each fragment is translated on its own and they are joined with nothing between, so spaces have
// to be fragments themselves. Null and an empty list give an empty text.
TEST_F(I18n, RozwinJoinsTranslatedFragments) {
    ustaw("en");
    EXPECT_EQ(rozwin(json(nullptr)), "");
    EXPECT_EQ(rozwin(json::array()), "");
    EXPECT_EQ(rozwin(std::vector<std::string>{}), "");
    const std::vector<std::string> fragmenty = {"Do zatwierdzenia: 5 wiadomości", " ",
                                                "Zaloguj się", "."};
    EXPECT_EQ(rozwin(fragmenty), "To approve: 5 messages Log in.");
    EXPECT_EQ(rozwin(json(fragmenty)), "To approve: 5 messages Log in.");
    ustaw("pl");
    EXPECT_EQ(rozwin(fragmenty), "Do zatwierdzenia: 5 wiadomości Zaloguj się.");
}

// The journal form is the marker "@tl" followed by a JSON array. Quotes, backslashes and control
// characters are escaped, which keeps an entry on one line, while Polish letters stay as they are.
TEST_F(I18n, ZapiszOpisWritesTheJournalForm) {
    EXPECT_EQ(zapisz_opis({}), "@tl[]");
    EXPECT_EQ(zapisz_opis({"a\"b\\", "\b\f\n\r\t\x01\x1f", "zażółć"}),
              R"(@tl["a\"b\\", "\b\f\n\r\t\u0001\u001f", "zażółć"])");
    ustaw("pl");
    const std::vector<std::string> fragmenty = {"x\ny", "", "\"q\""};
    // Reading back restores the line break and the quotes. The empty fragment adds nothing to the
    // joined text.
    EXPECT_EQ(rozwin_zapis(std::string_view(zapisz_opis(fragmenty))), "x\ny\"q\"");
}

// What stands before the marker is kept as it is, and the array after it is translated and joined.
// The array must be valid and run to the end of the text, with only blanks after it. Otherwise the
// whole entry is returned unchanged, as with two markers, where the second is text after the first
// array.
TEST_F(I18n, RozwinZapisTranslatesAfterTheMarker) {
    struct Przypadek {
        const char* nazwa;
        std::string opis;
        std::string wynik;
    };
    const Przypadek przypadki[] = {
        {"state kept in polish",
         R"(gotowe: @tl["Zaloguj się", " ", "Do zatwierdzenia: 5 wiadomości"])",
         "gotowe: Log in To approve: 5 messages"},
        {"blank after the array", "@tl[\"Zaloguj się\"]  \n", "Log in"},
        {"marker without bracket", "gotowe: @tl", "gotowe: @tl"},
        {"marker then other text", "a @tl {\"x\"}", "a @tl {\"x\"}"},
        {"no marker", "Zaloguj się", "Zaloguj się"},
        {"broken json", R"(gotowe: @tl["Zaloguj się")", R"(gotowe: @tl["Zaloguj się")"},
        {"text after the array", R"(@tl["Zaloguj się"] x)", R"(@tl["Zaloguj się"] x)"},
        {"second marker ignored", R"(@tl["a"] @tl["b"])", R"(@tl["a"] @tl["b"])"},
    };
    ustaw("en");
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.nazwa);
        EXPECT_EQ(rozwin_zapis(std::string_view(p.opis)), p.wynik);
        EXPECT_EQ(rozwin_zapis(json(p.opis)), json(p.wynik));
    }
    // A JSON value that is not a string passes through.
    EXPECT_EQ(rozwin_zapis(json(7)), json(7));
}

// SetUp only names the file, so the first lookups of these eight threads compete to load it. The
// 50 rounds then keep them matching patterns at the same time, and each thread ends with a plain
// key lookup.
TEST_F(I18n, ManyThreadsLoadAndMatchAtOnce) {
    std::vector<std::future<std::string>> wyniki;
    for (int i = 0; i < 8; ++i) {
        wyniki.push_back(std::async(std::launch::async, [] {
            ustaw("en");
            std::string r;
            for (int k = 0; k < 50; ++k)
                r = tl_zapisany(std::string_view("Do zatwierdzenia: 5 wiadomości"));
            return r + "|" + tl("Zaloguj się");
        }));
    }
    // get() waits for its thread and passes on any exception thrown there, so a failure inside a
    // worker fails the test.
    for (auto& w : wyniki) EXPECT_EQ(w.get(), "To approve: 5 messages|Log in");
}

}  // namespace
