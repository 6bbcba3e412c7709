// The named calls of sysmd that do nothing yet: each returns 0 (false, or nothing), logs nothing
// and changes nothing, so start-up, the tables and the handlers run their full path today. Each
// group names the file that will define it; a call's declaration moves to that file's header
// when it is filled.
#pragma once

#include <cstdint>

#include "lib/ifmd/ifmd_msg.h"

struct lib_globals;
struct cfgbuf;
struct cli_context;
struct interface;
struct connected;
struct ifmd_conn;
struct sysm_serv_conn;
struct sysm_msg_header;
