// The mode a shell session is in: replies echo the request's mode, so the simulated configuration
// daemon follows the commands that enter a mode and the table of where "exit" leads.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "tools/sim/cfgm/cfgm_sim.h"

namespace simcfgm {

namespace {

// Commands that enter a mode: keywords (each may be abbreviated), how many words the line has
// in all (words after the keywords are the command's arguments), and the mode entered. Every
// command of the daemons that enters a mode is here; the simulated switch's mode walk test
// checks each from the operator shell and that no mode with commands is left out.
struct entering {
    std::array<std::string_view, 4> keywords;
    size_t min_words, max_words;
    uint32_t to;
};

constexpr entering kEntering[] = {
    {{"configure", "terminal"}, 1, 2, kModeConfig},
    {{"interface"}, 2, 64, 16},  // one interface or a range
    {{"vlan"}, 2, 2, 196},
    {{"ip", "dhcp", "pool"}, 4, 4, 51},
    {{"snmp-server", "configuration"}, 2, 2, 274},
    {{"aaa", "group", "server", "tacacs+"}, 5, 5, 200},
    {{"aaa", "group", "server", "radius"}, 5, 5, 201},
};

// Where "exit" and "quit" lead; any mode not listed leads to configuration mode.
constexpr struct {
    uint32_t from, to;
} kExits[] = {
    {kModeExec, kModeClosed},
    {kModeConfig, kModeExec},
    {13, 12},
    {38, 37},
    {84, 83},
    {105, 104},
    {106, 16},
    {109, 16},
    {122, 16},
    {130, 16},
    {142, 16},
    {172, 16},
    {224, 16},
    {108, 107},
    {121, 120},
    {140, 48},
    {167, 127},
    {270, 269},
};

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// word is a non-empty abbreviation of keyword.
bool abbrev(std::string_view word, std::string_view keyword)
{
    if (word.empty() || word.size() > keyword.size()) return false;
    for (size_t i = 0; i < word.size(); i++)
        if (lower(word[i]) != keyword[i]) return false;
    return true;
}

std::vector<std::string_view> words_of(std::string_view line)
{
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') i++;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

}  // namespace

uint32_t mode_exit_to(uint32_t mode)
{
    for (const auto &e : kExits)
        if (e.from == mode) return e.to;
    return kModeConfig;
}

uint32_t mode_after(uint32_t mode, std::string_view line)
{
    std::vector<std::string_view> w = words_of(line);
    if (w.empty()) return mode;
    if (w.size() == 1) {
        bool exit = abbrev(w[0], "exit"), end = abbrev(w[0], "end");
        if (abbrev(w[0], "quit") || (exit && !end)) return mode_exit_to(mode);
        if (end && !exit) return kModeExec;
    }
    for (const entering &e : kEntering) {
        if (w.size() < e.min_words || w.size() > e.max_words) continue;
        bool match = true;
        for (size_t i = 0; i < e.keywords.size() && i < w.size() && !e.keywords[i].empty(); i++)
            match = match && abbrev(w[i], e.keywords[i]);
        if (match) return e.to;
    }
    return mode;
}

}  // namespace simcfgm
