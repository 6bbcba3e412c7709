// The session-key order: counts first, then integer and string at each position.
#include <gtest/gtest.h>

#include "lib/cli/cfgm_session_key.h"

namespace {

TEST(CfgmSessionKey, CountsThenIntegersThenStrings)
{
    const cfgm_session_key one{1, {5}, {"b"}};
    const cfgm_session_key one_lower{1, {4}, {"z"}};
    const cfgm_session_key one_text{1, {5}, {"c"}};
    const cfgm_session_key two{2, {5, 1}, {"b", "a"}};
    const cfgm_session_key two_later{2, {5, 1}, {"b", "b"}};
    const cfgm_session_key full{CFGM_SESSION_KEY_MAX, {}, {}};
    const cfgm_session_key none{0, {}, {}};
    const struct {
        const cfgm_session_key *a, *b;
        int want;
    } cases[] = {
        {&one, &one, 0},         // equal
        {&none, &none, 0},       // equal and empty
        {&one, &two, -1},        // the count decides first
        {&two, &one, 1},         // the other way round
        {&one_lower, &one, -1},  // the integer decides before the string
        {&one, &one_text, -1},   // then the string
        {&one_text, &one, 1},    // the other way round
        {&two, &two_later, -1},  // a later position
        {&full, &full, 1},       // an oversized count never compares equal
        {&none, &full, 1},       // on either side
    };
    for (const auto &c : cases)
        EXPECT_EQ(cfgm_session_key_compare(c.a, c.b), c.want) << c.a->count << " vs " << c.b->count;
}

}  // namespace
