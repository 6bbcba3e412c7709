// The seven method lists: setting and clearing them from command arguments with the undo copy
// every refusal restores, the slot queries, and the splitter of group-name lists.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "lib/base/memory.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/ds/list.h"
#include "lib/log/log.h"
#include "sysmd/aaa/sysm_aaa.h"
#include "sysmd/aaa/sysm_pam.h"
#include "sysmd/sysm_error_codes.h"
#include "sysmd/sysm_root.h"

namespace {

// Keeps the method lists of the AAA master: each row is a list type, and each slot pairs a method
// code with an optional owned group name. Set and unset save the row into a local copy, edit the
// live row argument by argument, and on a refused argument move the copy back, so a bad command
// changes nothing. Both walk the words after "group" through group_walk, which cuts the text up
// and calls back per word. On success the copy is freed and a refresh is requested with the bit of
// the changed list. The query functions read the same live row, which is why they also serve as
// duplicate checks during an edit.
bool type_ok(uint32_t type)
{
    return type >= SYSM_AAA_LIST_FIRST && type <= SYSM_AAA_LIST_LAST;
}

char *text_copy(const char *s)
{
    // The size includes the terminator, so the copy is a complete string that its slot owns and
    // later frees.
    size_t n = std::strlen(s) + 1;
    char *p = static_cast<char *>(mfh_calloc(n));
    std::memcpy(p, s, n);
    return p;
}

void errname_set(char *errname, const char *word)
{
    // Callers may pass no buffer for the offending word. A longer word is cut to fit, and the
    // terminator is written by hand because strncpy leaves it out when the source fills the space.
    if (errname == nullptr) return;
    std::strncpy(errname, word, SYSM_AAA_ERRNAME_SIZE - 1);
    errname[SYSM_AAA_ERRNAME_SIZE - 1] = '\0';
}

bool is(const char *a, const char *b)
{
    return std::strcmp(a, b) == 0;
}

// Splits a group LINE and checks the word-count rule: with 9 words the ninth is "local" or
// "none", with 10 the ninth and tenth are "local" and "none", 11 never pass.
int group_words(char *line, char **words, int *count)
{
    *count = line != nullptr ? sysm_aaa_split_words(line, words) : 0;
    int n = *count;
    // The splitter stops at its limit, so a count equal to the limit may hide further words; such
    // a line is refused, not cut short.
    if (n >= int(SYSM_AAA_SPLIT_WORDS_MAX)) return SYSM_AAA_GROUP_COUNT_EXCEEDED;
    if (n == 9 && !is(words[8], "local") && !is(words[8], "none"))
        return SYSM_AAA_GROUP_COUNT_EXCEEDED;
    // Ten words are the longest accepted line: eight in front, then "local" and "none" in exactly
    // this order.
    if (n == 10 && !(is(words[8], "local") && is(words[9], "none")))
        return SYSM_AAA_GROUP_COUNT_EXCEEDED;
    return 0;
}

// Walks the word list that follows "group" (argv[*i + 1]; *i moves past it): checks the
// word-count rule, then calls each(words, count, w) per word, which is a group kind, "local" or
// "none"; any other word ends the walk with SYSM_AAA_GROUP_NOT_FOUND and its name in errname.
// The first nonzero code ends the walk and is returned.
template <class Fn>
int group_walk(int argc, char **argv, int *i, char *errname, Fn &&each)
{
    char *words[SYSM_AAA_SPLIT_WORDS_MAX];
    int count = 0;
    // With nothing after "group" the line stays null, the count is 0 and the walk succeeds without
    // a callback. When there is a line, the caller's index is moved onto it, so the caller's own
    // loop does not read it again as a keyword.
    char *line = *i + 1 < argc ? argv[++*i] : nullptr;
    if (int rc = group_words(line, words, &count); rc != 0) return rc;
    for (int w = 0; w < count; w++) {
        const char *word = words[w];
        // Group kind 0 means the name is no known group. The two keywords have no kind either, so
        // they are tested separately before the word is refused.
        if (sysm_aaa_group_kind(word) == 0 && !is(word, "local") && !is(word, "none")) {
            errname_set(errname, word);
            return SYSM_AAA_GROUP_NOT_FOUND;
        }
        if (int rc = each(words, count, w); rc != 0) return rc;
    }
    return 0;
}

// "local" inside a group list may stand last, or last but one before "none".
bool local_position_ok(char **words, int count, int w)
{
    // The first place is refused even for a list of one word. In "radius local none" the count is
    // 3 and local stands at 1, which is count - 2 with "none" last, so it passes; in "radius local
    // tacacs+" it fails.
    if (w == 0) return false;
    return w == count - 1 || (w == count - 2 && is(words[count - 1], "none"));
}

// The list's slot n takes method (and an owned copy of name when given).
void slot_put(sysm_aaa_master *m, uint32_t type, uint32_t n, uint32_t method, const char *name)
{
    // The slot number must already be below SYSM_AAA_LIST_SLOTS: this write has no check of its
    // own, unlike the name setter called next.
    m->methods[type][n] = method;
    sysm_aaa_method_group_set(type, name, n);
}

void slot_empty(sysm_aaa_master *m, uint32_t type, uint32_t n)
{
    // Method and name are cleared together; a name left behind would still be found by code that
    // looks through the group names alone.
    m->methods[type][n] = SYSM_AAA_METHOD_EMPTY;
    sysm_aaa_method_group_set(type, nullptr, n);
}

uint32_t not_configured(uint32_t type)
{
    return type == SYSM_AAA_LIST_ACCOUNTING ? uint32_t(SYSM_AAA_ACCOUNTING_NOT_CONFIGURED)
                                            : uint32_t(SYSM_AAA_AUTHENTICATION_NOT_CONFIGURED);
}

}  // namespace

// Cuts the text in place: the blank after each word becomes a terminator and words[] points into
// text, so the text must be writable and outlive the array. "radius  local" gives two words, the
// double blank counting as one separator. Null or blank text gives 0, and at most
// SYSM_AAA_SPLIT_WORDS_MAX words are stored.
int sysm_aaa_split_words(char *text, char **words)
{
    int n = 0;
    char *p = text;
    while (p != nullptr && *p != '\0' && n < int(SYSM_AAA_SPLIT_WORDS_MAX)) {
        while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) p++;
        // Trailing blanks end here, so they do not produce an empty last word.
        if (*p == '\0') break;
        words[n++] = p;
        while (*p != '\0' && !std::isspace(static_cast<unsigned char>(*p))) p++;
        if (*p != '\0') *p++ = '\0';
    }
    return n;
}

// Scans all slots without stopping at an empty one, because unset can leave a gap in the middle of
// a list. A missing master or a type outside the table counts as not found.
int sysm_aaa_method_list_has(uint32_t type, uint32_t code)
{
    sysm_aaa_master *m = sysm_aaa_master_get();
    if (m == nullptr || type >= SYSM_AAA_LIST_ROWS) return 0;
    for (uint32_t j = 0; j < SYSM_AAA_LIST_SLOTS; j++)
        if (m->methods[type][j] == code) return 1;
    return 0;
}

// Gives the first slot that holds the code. SYSM_AAA_LIST_SLOTS, one past the last valid slot,
// means not found, so callers must compare before indexing with it.
uint32_t sysm_aaa_method_index(uint32_t type, uint32_t code)
{
    sysm_aaa_master *m = sysm_aaa_master_get();
    if (m == nullptr || type >= SYSM_AAA_LIST_ROWS) return SYSM_AAA_LIST_SLOTS;
    for (uint32_t j = 0; j < SYSM_AAA_LIST_SLOTS; j++)
        if (m->methods[type][j] == code) return j;
    return SYSM_AAA_LIST_SLOTS;
}

// Empty slots are passed over, so a list with no methods at all also answers 1; a caller that
// needs the method to be present has to ask sysm_aaa_method_list_has as well.
int sysm_aaa_method_list_only(uint32_t type, uint32_t code)
{
    sysm_aaa_master *m = sysm_aaa_master_get();
    if (m == nullptr || type >= SYSM_AAA_LIST_ROWS) return 0;
    for (uint32_t j = 0; j < SYSM_AAA_LIST_SLOTS; j++)
        if (m->methods[type][j] != code && m->methods[type][j] != SYSM_AAA_METHOD_EMPTY) return 0;
    return 1;
}

void sysm_aaa_method_group_set(uint32_t type, const char *name, uint32_t slot)
{
    sysm_aaa_master *m = sysm_aaa_master_get();
    if (m == nullptr || type >= SYSM_AAA_LIST_ROWS || slot >= SYSM_AAA_LIST_SLOTS) return;
    // The old name is freed before the new one is copied, so name must not point at the text this
    // slot holds. A null name just clears the slot.
    std::free(m->group_names[type][slot]);
    m->group_names[type][slot] = name != nullptr ? text_copy(name) : nullptr;
}

// Only the names go; the method codes of the row stay as they are.
void sysm_aaa_method_list_names_clear(uint32_t type)
{
    for (uint32_t j = 0; j < SYSM_AAA_LIST_SLOTS; j++) sysm_aaa_method_group_set(type, nullptr, j);
}

// Deep copy of one row, so the live row can be emptied while the copy keeps its own names. Names
// already in the copy's row are overwritten without being freed, so it has to start out empty, as
// the zeroed copies in set and unset do.
void sysm_aaa_method_list_save(uint32_t type, sysm_aaa_master *copy)
{
    sysm_aaa_master *m = sysm_aaa_master_get();
    if (m == nullptr || copy == nullptr || type >= SYSM_AAA_LIST_ROWS) return;
    for (uint32_t j = 0; j < SYSM_AAA_LIST_SLOTS; j++) {
        copy->methods[type][j] = m->methods[type][j];
        const char *name = m->group_names[type][j];
        copy->group_names[type][j] = name != nullptr ? text_copy(name) : nullptr;
    }
}

void sysm_aaa_method_list_restore(uint32_t type, sysm_aaa_master *copy)
{
    sysm_aaa_master *m = sysm_aaa_master_get();
    if (m == nullptr || copy == nullptr || type >= SYSM_AAA_LIST_ROWS) return;
    for (uint32_t j = 0; j < SYSM_AAA_LIST_SLOTS; j++) {
        m->methods[type][j] = copy->methods[type][j];
        // Names set during the abandoned edit are released before the saved ones take their place.
        std::free(m->group_names[type][j]);
        m->group_names[type][j] = copy->group_names[type][j];  // the copy's name moves over
        // Clearing the copy's pointer leaves the live row as the single owner, so the failure path
        // needs no further free and a later sysm_aaa_method_list_copy_free would do no harm.
        copy->group_names[type][j] = nullptr;
    }
}

// For the success path, where the saved names were not moved back. The pointers are cleared, so a
// second call finds nothing to free.
void sysm_aaa_method_list_copy_free(uint32_t type, sysm_aaa_master *copy)
{
    if (copy == nullptr || type >= SYSM_AAA_LIST_ROWS) return;
    for (uint32_t j = 0; j < SYSM_AAA_LIST_SLOTS; j++) {
        std::free(copy->group_names[type][j]);
        copy->group_names[type][j] = nullptr;
    }
}

// Replaces the whole list: the row is emptied first and then filled from slot 0 in argument order.
// "group", "radius local" followed by "none" gives radius, local, none. Since the row starts
// empty, the presence tests below see only what this command has added so far.
int sysm_aaa_method_list_set(int argc, char **argv, uint32_t type, char *errname)
{
    sysm_aaa_master *m = sysm_aaa_master_get();
    if (m == nullptr) return SYSM_API_MEMORY_ERROR;
    if (!type_ok(type)) return RESULT_ERROR;
    sysm_aaa_master copy{};
    sysm_aaa_method_list_save(type, &copy);
    for (uint32_t j = 0; j < SYSM_AAA_LIST_SLOTS; j++) slot_empty(m, type, j);
    uint32_t n = 0;
    // Every refusal after the row was emptied has to leave through here, otherwise the list would
    // stay partly filled and the saved names would leak.
    auto fail = [&](int code) {
        sysm_aaa_method_list_restore(type, &copy);
        return code;
    };

    // The bound on n also protects the plain "local" and "none" branches, which add at most one
    // slot per argument and do not check again. Arguments left over once the list is full are not
    // looked at.
    for (int i = 0; i < argc && n < SYSM_AAA_LIST_SLOTS; i++) {
        const char *arg = argv[i];
        if (is(arg, "group")) {
            int rc =
                group_walk(argc, argv, &i, errname, [&](char **words, int count, int w) -> int {
                    const char *word = words[w];
                    uint32_t kind = sysm_aaa_group_kind(word);
                    if (kind != 0) {
                        // The enable and IGMP lists accept only the two built-in group names;
                        // another group is refused even if its kind is RADIUS or TACACS+.
                        if ((type == SYSM_AAA_LIST_ENABLE || type == SYSM_AAA_LIST_IGMP) &&
                            !is(word, "radius") && !is(word, "tacacs+")) {
                            errname_set(errname, word);
                            return SYSM_AAA_GROUP_NOT_ACCESS_FOR_ENABLE;
                        }
                        if (type == SYSM_AAA_LIST_ACCOUNTING && kind == SYSM_AAA_METHOD_LDAP)
                            return SYSM_AAA_LDAP_INVALID_FOR_ACCOUNTING;
                        list_node *g = sysm_aaa_group_find(sysm_aaa_group_list_get(kind), word);
                        auto *grp = g != nullptr ? static_cast<sysm_aaa_group *>(g->data) : nullptr;
                        // A group has to exist and hold at least one server before a list may name
                        // it.
                        if (grp == nullptr || grp->servers == nullptr || grp->servers->count == 0) {
                            errname_set(errname, word);
                            return SYSM_AAA_HOSTS_NOT_FOUND;
                        }
                        // One group line can add several slots while the loop condition outside is
                        // tested only between arguments, so the bound is checked again here.
                        if (n < SYSM_AAA_LIST_SLOTS) slot_put(m, type, n++, kind, word);
                    } else if (is(word, "local")) {
                        if (!local_position_ok(words, count, w))
                            return SYSM_AAA_LOCAL_IN_GROUP_LIST;
                        // A repeated "local" is passed over without an error and keeps its first
                        // position.
                        if (!sysm_aaa_method_list_has(type, SYSM_AAA_METHOD_LOCAL) &&
                            n < SYSM_AAA_LIST_SLOTS)
                            slot_put(m, type, n++, SYSM_AAA_METHOD_LOCAL, nullptr);
                    } else {  // "none"
                        if (type == SYSM_AAA_LIST_ACCOUNTING)
                            return SYSM_AAA_GROUP_NONE_NOT_ALLOWED;
                        // "none" as the first word of a group line is accepted just for the MAB
                        // and 802.1X lists, and the next test still requires it to be the last
                        // word, so there it must be the only one.
                        if (w == 0 && type != SYSM_AAA_LIST_MAB && type != SYSM_AAA_LIST_DOT1X)
                            return SYSM_AAA_NONE_IN_GROUP_LIST;
                        if (w != count - 1) return SYSM_AAA_NONE_IN_GROUP_LIST;
                        if (!sysm_aaa_method_list_has(type, SYSM_AAA_METHOD_NONE) &&
                            n < SYSM_AAA_LIST_SLOTS)
                            slot_put(m, type, n++, SYSM_AAA_METHOD_NONE, nullptr);
                    }
                    return 0;
                });
            if (rc != 0) return fail(rc);
        } else if (is(arg, "local")) {
            // After "none" a plain "local" is dropped, so "none local" is stored as "none" alone.
            // The test of n keeps the index from going below slot 0.
            if (n > 0 && m->methods[type][n - 1] == SYSM_AAA_METHOD_NONE) continue;
            if (!sysm_aaa_method_list_has(type, SYSM_AAA_METHOD_LOCAL))
                slot_put(m, type, n++, SYSM_AAA_METHOD_LOCAL, nullptr);
        } else if (is(arg, "none")) {
            // After local too it takes the next slot, as behind a group list: "local none" is
            // kept whole.
            if (!sysm_aaa_method_list_has(type, SYSM_AAA_METHOD_NONE))
                slot_put(m, type, n++, SYSM_AAA_METHOD_NONE, nullptr);
        }
    }
    sysm_aaa_method_list_copy_free(type, &copy);
    // Accepted as configured, but said: such a login lets any password in.
    if ((type == SYSM_AAA_LIST_REMOTE_LOGIN || type == SYSM_AAA_LIST_CONSOLE_LOGIN) &&
        sysm_aaa_method_list_has(type, SYSM_AAA_METHOD_NONE))
        zlog_warning(sysm_gp != nullptr ? sysm_gp->lg : nullptr,
                     "AAA: the %s login list holds 'none': any password logs in",
                     type == SYSM_AAA_LIST_REMOTE_LOGIN ? "remote" : "console");
    // The refresh mask has one bit per list type: type 3 gives 1 << 3 = 8.
    return sysm_aaa_config_refresh(1u << type);
}

// Removes just the methods named in the arguments. A method that is not in the list refuses the
// command, and removals already made by earlier arguments are then undone from the copy.
int sysm_aaa_method_list_unset(int argc, char **argv, uint32_t type, char *errname)
{
    sysm_aaa_master *m = sysm_aaa_master_get();
    if (m == nullptr) return SYSM_API_MEMORY_ERROR;
    if (!type_ok(type)) return RESULT_ERROR;
    // Counts the filled slots before any change; comparing removals with this number later shows
    // whether the list has run empty.
    uint32_t occupied = 0;
    for (uint32_t j = 0; j < SYSM_AAA_LIST_SLOTS; j++)
        if (m->methods[type][j] != SYSM_AAA_METHOD_EMPTY) occupied++;
    if (occupied == 0) return SYSM_AAA_ALL_AUTHENTICATIONS_DISABLED;

    sysm_aaa_master copy{};
    sysm_aaa_method_list_save(type, &copy);
    auto fail = [&](int code) {
        sysm_aaa_method_list_restore(type, &copy);
        return code;
    };
    // Empties the slot holding method in place; false when the list has none.
    auto take = [&](uint32_t method) {
        // The slots behind the emptied one stay where they are, unlike the removal of a group,
        // which closes the gap.
        uint32_t k = sysm_aaa_method_index(type, method);
        if (k >= SYSM_AAA_LIST_SLOTS) return false;
        slot_empty(m, type, k);
        return true;
    };
    uint32_t removed = 0;
    // Stops once every slot filled at the start has been removed; arguments after that point are
    // not examined.
    for (int i = 0; i < argc && removed < occupied; i++) {
        const char *arg = argv[i];
        if (is(arg, "group")) {
            int rc =
                group_walk(argc, argv, &i, errname, [&](char **words, int count, int w) -> int {
                    const char *word = words[w];
                    if (sysm_aaa_group_kind(word) != 0) {
                        uint32_t k = 0;
                        // Groups are matched by name, not by kind, because several groups of one
                        // kind can be in the list. "local" and "none" are stored without a name
                        // and so cannot match.
                        while (k < SYSM_AAA_LIST_SLOTS &&
                               !(m->methods[type][k] != SYSM_AAA_METHOD_EMPTY &&
                                 m->group_names[type][k] != nullptr &&
                                 is(m->group_names[type][k], word)))
                            k++;
                        if (k == SYSM_AAA_LIST_SLOTS)
                            return type == SYSM_AAA_LIST_ACCOUNTING
                                       ? SYSM_AAA_ACCOUNTING_GROUP_NOT_CONFIGURED
                                       : SYSM_AAA_AUTHENTICATION_GROUP_NOT_CONFIGURED;
                        // The following slots move up to the first empty one; the last so vacated
                        // is emptied.
                        std::free(m->group_names[type][k]);
                        // Name pointers are moved, not copied. With A, B, C and then an empty
                        // slot, removing A puts B in slot 0 and C in slot 1 and stops at j = 2.
                        uint32_t j = k;
                        for (; j + 1 < SYSM_AAA_LIST_SLOTS &&
                               m->methods[type][j + 1] != SYSM_AAA_METHOD_EMPTY;
                             j++) {
                            m->methods[type][j] = m->methods[type][j + 1];
                            m->group_names[type][j] = m->group_names[type][j + 1];
                        }
                        m->methods[type][j] = SYSM_AAA_METHOD_EMPTY;
                        // This pointer has either moved one slot up or was freed above when
                        // nothing followed, so it is cleared without another free.
                        m->group_names[type][j] = nullptr;
                        removed++;
                    } else if (is(word, "local")) {
                        // The position rule looks at the words of this command, not at where local
                        // stands in the stored list.
                        if (!local_position_ok(words, count, w))
                            return SYSM_AAA_LOCAL_IN_GROUP_LIST;
                        if (!take(SYSM_AAA_METHOD_LOCAL)) return int(not_configured(type));
                        removed++;
                    } else {  // "none"
                        if (w == 0 || w != count - 1) return SYSM_AAA_NONE_IN_GROUP_LIST;
                        if (!take(SYSM_AAA_METHOD_NONE)) return int(not_configured(type));
                        removed++;
                    }
                    return 0;
                });
            if (rc != 0) return fail(rc);
        } else if (is(arg, "local")) {
            if (!sysm_aaa_method_list_has(type, SYSM_AAA_METHOD_LOCAL))
                return fail(int(not_configured(type)));
            // Taking local from a list that holds nothing else would only bring it back through
            // the fallback below, so the bare command is refused with its own code. With more
            // arguments this test does not apply.
            if (argc == 1 && sysm_aaa_method_list_only(type, SYSM_AAA_METHOD_LOCAL))
                return fail(type == SYSM_AAA_LIST_ACCOUNTING
                                ? SYSM_AAA_DISABLE_LOCAL_ACCOUNTING
                                : SYSM_AAA_DISABLE_LOCAL_AUTHENTICATION);
            take(SYSM_AAA_METHOD_LOCAL);
            removed++;
        } else if (is(arg, "none")) {
            if (!take(SYSM_AAA_METHOD_NONE)) return fail(int(not_configured(type)));
            removed++;
        }
    }
    // No command leaves a list empty.
    if (removed == occupied) {
        // Each removal empties one filled slot, so equality means that nothing is left. Local then
        // becomes the single method: removing "local" and "none" from a list of just these two
        // gives 2 of 2 and leaves local in slot 0.
        for (uint32_t j = 0; j < SYSM_AAA_LIST_SLOTS; j++) slot_empty(m, type, j);
        m->methods[type][0] = SYSM_AAA_METHOD_LOCAL;
    }
    sysm_aaa_method_list_copy_free(type, &copy);
    return sysm_aaa_config_refresh(1u << type);
}
