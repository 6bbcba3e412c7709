// Module: adding and updating TACACS+ and RADIUS servers from a host command, resetting some of
// their settings, which method lists use a server, and the sorted server listing of the show
// commands.
#pragma once

#include <cstdint>

#include "sysmd/aaa/sysm_aaa.h"
#include "sysmd/sysm_error_codes.h"

struct cli_context;
struct list;

// Creates the server of kind (1 TACACS+, 2 RADIUS) from a host command, or updates it; a new
// server joins its kind's default group. Values not given (-1) leave the stored ones alone. The
// usage mask of the server is OR-ed into *mask. 0; SYSM_NO_KEY_SET (a warning: no key and no
// global key); SYSM_AAA_HOST_ALREADY_EXISTS; SYSM_RADIUS_WITHOUT_SERVER; the kind's
// maximum-count code; SYSM_AAA_PASSWORD_DECRYPTION_FAILED; SYSM_API_MEMORY_ERROR.
int sysm_aaa_server_add(sysm_aaa_server_request request, uint32_t kind, uint32_t *mask);

// Resets the settings the request names to their defaults (or only the access mode). 0,
// SYSM_NO_KEY_SET, or a refusal code (the server then is unchanged).
int sysm_aaa_server_attr_remove(sysm_aaa_server_request request, uint32_t kind, uint32_t *mask);

// Bit t (1-7) set when some slot of method list t names a group that holds server.
uint32_t sysm_aaa_server_usage_mask(const sysm_aaa_server *server);

// The servers of kind (2 RADIUS, 1 TACACS+) sorted: IPv4 addresses, then IPv6 addresses, then
// host names, each in order. 0, or SYSM_API_MEMORY_ERROR.
int sysm_aaa_server_show_sorted(cli_context *ctx, uint32_t kind);

// The TACACS+ server list (the first list of the AAA record), or NULL before the AAA module.
list *sysm_tacacs_server_list_get();
