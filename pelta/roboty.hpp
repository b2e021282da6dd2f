#pragma once
// robots.txt rules as the site reader honours them: groups of agent names with allow and
// disallow lines, the first group whose name occurs in the agent's product token deciding
// (else the first group for "*"), and within it the first rule, in file order, whose path
// starts the address's path. Built from lines; never fails on any text.
#include <string>
#include <string_view>
#include <vector>

namespace pelta::roboty {

class Reguly {
  public:
    // No lines: every address is allowed.
    Reguly() = default;
    // Throws ValueError for a rule path whose authority has an unbalanced bracket; the site
    // reader then reads no rules at all.
    explicit Reguly(const std::vector<std::string>& linie);

    // Whether agent (a full User-Agent text) may fetch url (an absolute or relative address);
    // false for an address whose authority has an unbalanced bracket.
    bool can_fetch(std::string_view agent, std::string_view url) const;

  private:
    struct Regula {
        std::string sciezka;
        bool wolno;
    };
    struct Grupa {
        std::vector<std::string> agenci;
        std::vector<Regula> reguly;
        bool dotyczy(std::string_view agent) const;
        bool wolno(const std::string& sciezka) const;
    };
    void dodaj(Grupa&& g);

    std::vector<Grupa> grupy_;
    std::vector<Grupa> domyslna_;  // at most one
};

}  // namespace pelta::roboty
