#pragma once
// HTML tokenizer for pages of outside sites: start tags, end tags and text runs in document
// order, read as browsers' forgiving tokenizers of old did. Tag and attribute names come in
// lower case, attribute values and text with character references resolved (the HTML5 named
// references, legacy ones without ";" included, and numeric ones with the windows-1252
// remap); script and style contents are raw text up to their end tag; comments, document
// types, marked sections and processing instructions give no event. The end of the input is
// never signalled: an unfinished construct at the very end gives no event. Nothing in the
// input makes it fail; it only stops early on markup it cannot read on from.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelta::html {

using Atrybuty = std::vector<std::pair<std::string, std::optional<std::string>>>;

class Odbiorca {
  public:
    virtual ~Odbiorca() = default;
    virtual void poczatek(std::string_view tag, const Atrybuty& atrybuty) = 0;
    virtual void koniec(std::string_view tag) = 0;
    // A text run; the text between two tags may come in several runs.
    virtual void dane(std::string_view tekst) = 0;
};

// Reads the whole document (UTF-8) and reports its events to o, in order.
void czytaj(std::string_view dokument, Odbiorca& o);

// The text with its character references resolved (html.unescape).
std::string odkoduj(std::string_view s);

}  // namespace pelta::html
