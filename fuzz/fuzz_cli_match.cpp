// The command matcher on arbitrary lines against a small tree. First byte: mode (low 2 bits:
// exec, configuration, interface, output modifiers); second byte: the line's privilege; the
// rest is the line. The range-list and integer parsers get the same text, and the help of the
// line being typed walks it as the matcher does.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/cli/cli.h"
#include "lib/ds/list.h"
#include "lib/ds/vector.h"

namespace {

int ok_handler(cli_context *, int, char **)
{
    return 0;
}

cli_command_def defs[] = {
    {"show ip (A.B.C.D|X:X::X:X) {detail|brief}", ok_handler, nullptr, 0, 0, {}, 0, 0},
    {"show running-config", ok_handler, nullptr, 0, 0, {}, 0, 0},
    {"vlan <1-4094> name WORD", ok_handler, nullptr, 0, 0, {}, 0, 0},
    {"vlan database VLAN_RANGE", ok_handler, nullptr, 0, 0, {}, 0, 0},
    {"ip route A.B.C.D/M (A.B.C.D|IFNAME) (<1-255>|)", ok_handler, nullptr, 0, 0, {}, 0, 0},
    {"ipv6 route X:X::X:X/M X:X::X:X", ok_handler, nullptr, 0, 0, {}, 0, 0},
    {"mac-address-table static (XX:XX:XX:XX:XX:XX|XXXX.XXXX.XXXX|XX-XX-XX-XX-XX-XX) IFNAME",
     ok_handler,
     nullptr,
     0,
     0,
     {},
     0,
     0},
    {"clock set HH:MM:SS <1-31> MAC_GENERIC", ok_handler, nullptr, 0, 0, {}, 0, 0},
    {"bandwidth BANDWIDTH [in|out]", ok_handler, nullptr, 0, 0, {}, 0, 0},
    {"interface (IFRANGE|RNG_MACRO)", ok_handler, nullptr, 0, 0, {}, 0, 0},
    {"description LINE", ok_handler, nullptr, 0, 0, {}, 0, 0},
    {"spanning-tree instance INSTANCE_RANGE0 ? priority <0-61440>",
     ok_handler,
     nullptr,
     0,
     0,
     {},
     0,
     0},
    {"args .WORD", ok_handler, nullptr, 0, 0, {}, 0, 0},
    {"neg <0-0> `a b|c' || >", ok_handler, nullptr, 0, CLI_ATTR_NO_PLUS, {}, 0, 0},
    {"|| include LINE", ok_handler, nullptr, 0, 0, {}, 0, 0},
};

cli_tree *make_tree()
{
    cli_tree *t = cli_tree_create();
    for (cli_mode_id mode : {4u, 5u, 16u}) {
        for (size_t i = 0; i + 1 < sizeof defs / sizeof defs[0]; i++)
            cli_install_command(t, mode, static_cast<uint8_t>(1 + i % 16), 0, &defs[i]);
        cli_install_default_commands(t, mode);
    }
    cli_install_command(t, CLI_MODE_MODIFIER, 1, 0, &defs[sizeof defs / sizeof defs[0] - 1]);
    cli_tree_sort(t);
    // Let modifiers follow one command so the split path runs to the end.
    cli_tree_node *root = cli_tree_mode_root(t, 4);
    for (uint32_t i = 0; i < root->children->active; i++) {
        auto *n = static_cast<cli_tree_node *>(root->children->index[i]);
        if (n != nullptr && std::strcmp(n->text, "show") == 0) n->flags |= CLI_NODE_MODIFIER;
    }
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static cli_tree *tree = make_tree();
    if (size < 2) return 0;
    static const cli_mode_id modes[] = {4, 5, 16, CLI_MODE_MODIFIER};
    cli_mode_id mode = modes[data[0] & 3];
    uint8_t priv = data[1];
    std::string line(reinterpret_cast<const char *>(data + 2), size - 2);

    int rc = cli_parse(tree, mode, priv, line.c_str());
    if (rc == CLI_PARSE_OK) {
        if (tree->matched == nullptr || tree->matched->cmd == nullptr) std::abort();
        if (tree->argc > CLI_MAX_ARGS || tree->argc2 > CLI_MAX_ARGS) std::abort();
        for (uint32_t i = 0; i < tree->argc; i++)
            if (std::strlen(tree->argv[i]) >= CLI_MAX_ARG_LEN) std::abort();
    }
    cli_args_free(tree);

    // The help walk reaches the matcher's verdict wherever no output modifier splits the line
    // and no argument limit applies (it records no arguments).
    vector *words = vector_init(4);
    int can_end = 0;
    int drc = cli_describe(tree, mode, priv, line.c_str(), words, &can_end);
    std::string text(line.c_str());
    size_t blanks = 0;
    for (char c : text) blanks += c == ' ' || c == '\t' || c == '\n';
    if (text.find_first_of("|>") == std::string::npos && text.size() < CLI_MAX_ARG_LEN &&
        blanks < CLI_MAX_ARGS && drc != rc)
        std::abort();
    vector_free(words);

    list *l = cli_range_list_parse(line.c_str(), 1, 4094);
    if (l != nullptr) list_free(l);
    int status = 0;
    cli_parse_int(line.c_str(), &status);
    return 0;
}
