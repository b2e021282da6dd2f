#pragma once
// Regular expressions with the meaning Python's re gives them on str: PCRE2 in UTF + UCP mode
// (Unicode \w, \d, \s, \b), lazy and named groups, a match limit whose hit counts as no match.
// Offsets are byte offsets into the UTF-8 subject.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelta::wyrazenia {

enum Flaga : std::uint32_t {
    BRAK = 0,
    IGNORECASE = 1u << 0,
    DOTALL = 1u << 1,
    MULTILINE = 1u << 2,
    VERBOSE = 1u << 3,
};

// One match: group 0 is the whole match; an unset group has no span. It refers to the subject
// text and the pattern, which must outlive it.
class Dopasowanie {
  public:
    bool ustawiona(int nr) const;
    // group(nr) or "" when unset.
    std::string grupa(int nr = 0) const;
    std::string grupa(std::string_view nazwa) const;
    std::optional<std::string> grupa_opc(int nr) const;
    std::size_t start(int nr = 0) const;
    std::size_t koniec(int nr = 0) const;
    int liczba_grup() const { return static_cast<int>(spany_.size()) - 1; }

  private:
    friend class Wzorzec;
    std::string_view tekst_;
    std::vector<std::pair<std::size_t, std::size_t>> spany_;  // npos,npos when unset
    const class Wzorzec* wlasciciel_ = nullptr;  // for group names; must outlive the match
};

class Wzorzec {
  public:
    // Throws std::invalid_argument with PCRE2's message when the pattern does not compile.
    explicit Wzorzec(std::string_view wzor, std::uint32_t flagi = BRAK);
    ~Wzorzec();
    Wzorzec(const Wzorzec&) = delete;
    Wzorzec& operator=(const Wzorzec&) = delete;

    // re.search from byte offset od; none when there is no match or the limit was hit.
    std::optional<Dopasowanie> search(std::string_view s, std::size_t od = 0) const;
    // re.match: anchored at od.
    std::optional<Dopasowanie> match(std::string_view s, std::size_t od = 0) const;
    // re.fullmatch: the whole text.
    std::optional<Dopasowanie> fullmatch(std::string_view s) const;
    bool pasuje(std::string_view s) const { return search(s).has_value(); }
    // re.finditer: non-overlapping matches left to right.
    std::vector<Dopasowanie> finditer(std::string_view s) const;
    // Literal subjects live for the whole program.
    std::optional<Dopasowanie> search(const char* s, std::size_t od = 0) const {
        return search(std::string_view(s), od);
    }
    std::optional<Dopasowanie> match(const char* s, std::size_t od = 0) const {
        return match(std::string_view(s), od);
    }
    std::optional<Dopasowanie> fullmatch(const char* s) const {
        return fullmatch(std::string_view(s));
    }
    std::vector<Dopasowanie> finditer(const char* s) const { return finditer(std::string_view(s)); }
    // A match points into its subject, so a temporary text would leave it dangling.
    std::optional<Dopasowanie> search(std::string&&, std::size_t = 0) const = delete;
    std::optional<Dopasowanie> match(std::string&&, std::size_t = 0) const = delete;
    std::optional<Dopasowanie> fullmatch(std::string&&) const = delete;
    std::vector<Dopasowanie> finditer(std::string&&) const = delete;
    // re.findall for patterns without groups (or of group 1 when there is exactly one).
    std::vector<std::string> findall(std::string_view s) const;
    // re.sub with a template (\1, \g<1>, \g<name>, \n, \\); count 0 means all.
    std::string sub(std::string_view szablon, std::string_view s, std::size_t ile = 0) const;
    std::string sub(const std::function<std::string(const Dopasowanie&)>& f, std::string_view s,
                    std::size_t ile = 0) const;
    // re.split: captured groups are kept between the pieces, as Python does.
    std::vector<std::string> split(std::string_view s, std::size_t ile = 0) const;

    int liczba_grup() const;
    // Number of a named group, or -1.
    int numer_grupy(std::string_view nazwa) const;

  private:
    std::optional<Dopasowanie> dopasuj(std::string_view s, std::size_t od,
                                       std::uint32_t opcje) const;
    struct Stan;
    std::unique_ptr<Stan> stan_;
};

// Matcher errors (match limit, depth limit, memory) the calling thread has met. A match
// that failed so counts as no match; compare the count around a scan to tell the two apart.
std::uint64_t przerwania() noexcept;
// For tests: the match limit of every pattern (0 restores the built-in one). Call it before
// other threads match.
void _ustaw_limit_dopasowan(std::uint32_t limit);

// re.escape: every character that could mean something in a pattern gets a backslash.
std::string escape(std::string_view s);

}  // namespace pelta::wyrazenia
