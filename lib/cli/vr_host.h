// A VR's host-settings record: for now the flags word and the configuration lock that the
// session code and the built-in "exit"/"end" commands read; the host commands add the rest.
#pragma once

#include <cstdint>

struct vr;
struct cli_context;

// Flags at creation: bit 0 password encryption, bit 3 (not read here).
inline constexpr uint8_t VR_HOST_FLAG_PASSWORD_ENCRYPT = 0x01;
inline constexpr uint8_t VR_HOST_FLAGS_INITIAL = 0x09;
// Set when the configuration daemon has sent the whole startup configuration (command 8).
inline constexpr uint8_t VR_HOST_FLAG_CONFIG_DONE = 0x20;

struct vr_host {
    vr *owner;
    uint8_t flags;            // VR_HOST_FLAG_*
    cli_context *lock_owner;  // the session holding configuration mode alone, or NULL
    uint8_t multi_config;     // 1: several sessions may be in configuration mode at once
};

// Creates the VR's host record when it has none (zeroed, flags VR_HOST_FLAGS_INITIAL) and
// returns it; NULL for a NULL VR.
vr_host *vr_host_get(vr *v);
// Frees the VR's host record and clears the VR's pointer.
void vr_host_free(vr *v);
// Releases the configuration lock of the context's VR when ctx holds it and multi config access
// is off (the "exit"/"end" release, installed as cli_config_owner_release_hook).
void vr_host_config_owner_release(cli_context *ctx);
