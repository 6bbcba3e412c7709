// Module: RADIUS checks asked by the interface daemon (IGMP hosts 392, MAC authentication 398,
// 802.1X 401): radiusclient in the background, its output read, the answer sent on the link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/ifmd/ifmd_msg.h"

inline constexpr uint32_t SYSM_RADIUS_CHILDREN_MAX = 128;
inline constexpr size_t SYSM_RADIUS_ARGS_MAX = 8191;  // the program and its arguments with blanks
inline constexpr size_t SYSM_RADIUS_LINE_MAX = 545;
inline constexpr size_t SYSM_RADIUS_EAP_PIECE_MAX = 253;
inline constexpr size_t SYSM_RADIUS_EAP_ARG_DIGITS = 506;
inline constexpr size_t SYSM_RADIUS_STATE_MAX = 255;

// Result byte of every answer.
enum sysm_radius_result : uint8_t {
    SYSM_RADIUS_REJECT = 0,
    SYSM_RADIUS_ACCEPT = 1,
    SYSM_RADIUS_NO_ANSWER = 2,
    SYSM_RADIUS_BUSY = 3,
    SYSM_RADIUS_CHALLENGE = 4,
};

// What radiusclient printed that the answer carries.
struct sysm_radius_output {
    uint16_t vlan;  // assigned VLAN, 0 when none
    bool vlan_set;
    std::vector<uint8_t> eap;  // the EAP packet, at most its Length field's bytes
    std::string state;
    bool bad;  // an EAP piece broke the bounds: the answer is a reject
};

// Reads radiusclient's output lines (each cut at 545 characters).
void sysm_radius_output_parse(const char *text, size_t len, sysm_radius_output *out);

// The result byte of a check from how radiusclient ended (status in the runner's convention,
// platform/runner.h): 0 accept, 2 challenge; 84 (no server answered) and no child made at all
// give the no-answer result of the type (IGMP the fallback flag, 802.1X 2, MAB 2 minus the
// fallback flag); a program that could not be started gives the fallback flag; any other exit
// status, and an end by a signal, a reject.
uint8_t sysm_radius_check_result(uint32_t type, uint32_t fallback, int status);

// The MAB user name: the MAC's twelve digits in groups of size (2 for 0) joined by sep, at most
// 31 characters; the calling-station text when sep is empty.
std::string sysm_radius_mab_user(const uint8_t mac[6], const char *sep, uint8_t size, bool upper);

// The board's CPU MAC text: first word of /sys/rtk_hw_info/cpu_mac, lower case, ':' as '-'.
void sysm_cpu_mac_text(char buf[20]);

// The radiusclient arguments of a check (program name first); empty for an 802.1X check whose
// command line would pass 8,191 characters.
std::vector<std::string> sysm_radius_request_args(uint32_t type, uint32_t ifindex,
                                                  const uint8_t mac[6], uint32_t group,
                                                  const char *user, const char *eap_text,
                                                  const char *state, const char *sep, uint8_t size,
                                                  bool upper);

// Starts a check of method-list type (4 MAB, 5 IGMP, 6 802.1X) in the background; the answer
// follows when it ends. 0, or SYSM_FAILURE after answering when it could not start.
int sysm_radius_request_start(uint32_t type, uint16_t vid, uint32_t ifindex, const uint8_t mac[6],
                              uint32_t group, const char *user, const char *eap_text,
                              const char *state, uint32_t fallback, const char *sep, uint8_t size,
                              bool upper);

// The answers on the interface-daemon link.
int sysm_ifmd_send_igmp_auth_reply(uint16_t vid, uint32_t ifindex, const uint8_t mac[6],
                                   uint32_t group, uint8_t result);
void sysm_ifmd_send_mac_auth_reply(uint16_t vid, uint16_t assigned, uint32_t ifindex,
                                   const uint8_t mac[6], uint8_t result);
void sysm_ifmd_send_dot1x_auth_reply(uint16_t vid, uint16_t assigned, uint32_t ifindex,
                                     const uint8_t mac[6], const uint8_t *eap, uint16_t eap_len,
                                     const char *state, uint8_t result);

// The callbacks of messages 392, 398 and 401.
int sysm_ifmd_recv_igmp_auth_request(ifmd_msg_header *h, ifmd_conn *c, void *msg);
int sysm_ifmd_recv_mac_auth_request(ifmd_msg_header *h, ifmd_conn *c, void *msg);
int sysm_ifmd_recv_dot1x_auth_request(ifmd_msg_header *h, ifmd_conn *c, void *msg);

// The page of the running-check counter (with its process-shared mutex), kept while MAB, IGMP
// or 802.1X names a RADIUS group. 0 or SYSM_API_MEMORY_ERROR.
int sysm_radius_children_create();
int sysm_radius_children_destroy();
// Checks running now.
uint32_t sysm_radius_children_count();
