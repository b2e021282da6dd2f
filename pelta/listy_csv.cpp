// The print-shop CSV and the one entry point of the letter export.
#include "pelta/listy_druk.hpp"
#include "pelta/tekst.hpp"

namespace pelta::listy {

namespace {

void dopisz_komorke(std::string& o, const std::string& k) {
    if (k.find_first_of(";\"\r\n") == std::string::npos) {
        o += k;
        return;
    }
    o += '"';
    o += tekst::zamien(k, "\"", "\"\"");
    o += '"';
}

}  // namespace

std::string komorka_csv(const json& t) {
    if (!tekst::prawda(t)) return "";
    // The file is UTF-8: each bad byte sequence of a stored text becomes U+FFFD.
    std::string s = tekst::napraw_utf8(tekst::str_py(t));
    // A spreadsheet runs a cell that begins like a formula; an apostrophe keeps it plain text.
    if (!s.empty() && std::string_view("=+-@\t\r\n").find(s[0]) != std::string_view::npos) {
        s.insert(s.begin(), '\'');
    }
    return s;
}

std::string csv_drukarni(const json& listy) {
    std::string o = "\xEF\xBB\xBFnazwa;adres;tresc\r\n";
    if (listy.is_array()) {
        for (const auto& p : listy) {
            const char* sep = "";
            for (const char* k : {"nazwa", "adres", "tresc"}) {
                o += sep;
                dopisz_komorke(o, komorka_csv(tekst::wartosc_pola(p, k)));
                sep = ";";
            }
            o += "\r\n";
        }
    }
    return o;
}

const std::vector<Format>& FORMATY() {
    static const std::vector<Format> f{
        {"pdf", "application/pdf", "pdf"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"},
        {"csv", "text/csv; charset=utf-8", "csv"}};
    return f;
}

const Format* format_eksportu(std::string_view nazwa) {
    for (const auto& f : FORMATY()) {
        if (f.nazwa == nazwa) return &f;
    }
    return nullptr;
}

Eksport eksport(std::string_view format, const json& listy) {
    const Format* f = format_eksportu(format);
    if (f == nullptr) throw ValueError("format: pdf, docx albo csv");
    Eksport e{"", std::string(f->mime), std::string(f->rozszerzenie), std::nullopt};
    if (f->nazwa == "pdf") {
        PlikPdf p = pdf(listy);
        e.dane = std::move(p.dane);
        e.ostrzezenie = std::move(p.ostrzezenie);
    } else if (f->nazwa == "docx") {
        e.dane = docx(listy);
    } else {
        e.dane = csv_drukarni(listy);
    }
    return e;
}

}  // namespace pelta::listy
