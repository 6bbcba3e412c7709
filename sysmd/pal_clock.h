// Core: the clock's files: /etc/localtime linked to the UTC zone file (pal_clock.cpp).
#pragma once

// /etc/localtime (under the system root) becomes a link to the UTC zone file: a temporary link
// renamed over it. false when either step failed (the temporary link is removed).
bool pal_clock_link_utc();
