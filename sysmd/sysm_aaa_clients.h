// Core: the settings records of the TACACS+ client (module-data slot 2) and the RADIUS client
// (slot 3) as the AAA model and the PAM writers read them. Their modules fill the slots; until then
// a slot is NULL and reads as the modules' start values (TACACS+ off, no key, timeout 5,
// alternate model 0, every flag 0).
#pragma once

#include <cstdint>

// The timeout of a server, and of a client until one is set (seconds).
inline constexpr uint32_t SYSM_AAA_TIMEOUT_DEFAULT = 5;

struct sysm_tacacs_master {
    char *key;  // global shared secret in clear, owned; NULL when none
    uint32_t debug;
    uint32_t key_encrypted;
    uint32_t timeout;  // global timeout, default 5
    uint32_t alternate_model;
    uint32_t enabled;             // "feature tacacs+"
    uint32_t authorization_exec;  // use_av_pair and account lines
    uint32_t unreachable_message;
    uint32_t vty_authorization;
    uint8_t vty_authorization_privilege;
    uint32_t vty_authorization_local;
    uint32_t console_authorization;
    uint8_t console_authorization_privilege;
    uint32_t console_authorization_local;
    uint32_t vty_accounting;
    uint8_t vty_accounting_privilege;
    uint32_t console_accounting;
    uint8_t console_accounting_privilege;
};

struct sysm_radius_client {
    char *key;  // global key in clear, owned; NULL when none
    uint32_t debug;
    uint32_t further;
    uint32_t retransmit;
    uint32_t timeout;  // 5 at start
    uint32_t alternate_model;
    uint32_t unreachable_message;
};

// The records in their slots (NULL while their module has none).
sysm_tacacs_master *sysm_tacacs_master_get();
sysm_radius_client *sysm_radius_client_get();

// What the AAA code reads of them, with the start values for an empty slot.
bool sysm_tacacs_enabled();
// Any of the command authorisation and accounting switches (vty or console) is on.
bool sysm_tacacs_command_aaa_on();
