// Core: sysmd's synchronous requests to the data-plane process (fans, power, temperature, names,
// baud-rate support, DHCP trapping): their types, lengths and bodies, the reply records in host
// form and the one build-and-talk helper they share. Bodies are big-endian like the link.
#pragma once

#include <cstddef>
#include <cstdint>

struct hal_msg;

enum : uint16_t {
    DPL_MSG_POWER_DEVICE_INFO_GET = 471,
    DPL_MSG_FAN_SPEED_SET = 473,
    DPL_MSG_FAN_BOARD_INFO_GET = 474,
    DPL_MSG_FAN_INFO_GET = 475,
    DPL_MSG_TEMP_SENSOR_PRESENT_GET = 476,
    DPL_MSG_POWER_TYPE_GET = 477,
    DPL_MSG_POWER_DC_STATUS_GET = 478,
    DPL_MSG_POWER_AC_STATUS_GET = 479,
    DPL_MSG_POWER_DC48_STATUS_GET = 480,
    DPL_MSG_SYSM_NOTIFY = 481,
    DPL_MSG_POWER_SLOT_STATUS_GET = 482,
    DPL_MSG_BAUDRATE_SUPPORT_GET = 483,
    DPL_MSG_TEMPERATURE_GET = 681,
    DPL_MSG_MODEL_NAME_GET = 682,
    DPL_MSG_PLATFORM_NAME_GET = 683,
    DPL_MSG_DHCP_RELAY_HW_SET = 2866,
    DPL_MSG_DHCP_SERVER_HW_SET = 2871,
    DPL_MSG_DHCP_CLIENT_HW_SET = 2881,
};

// Flags of the requests: request, acknowledgement requested, the default bit; the DHCP trapping
// requests leave out the acknowledgement bit (the link sets it on every request anyway).
inline constexpr uint16_t SYSM_HAL_FLAGS = 0x0405;
inline constexpr uint16_t SYSM_HAL_FLAGS_DHCP = 0x0401;

// Sizes of the reply records on the wire.
inline constexpr size_t HAL_FAN_INFO_SIZE = 16;
inline constexpr size_t HAL_FAN_RECORD_SIZE = 20;
inline constexpr size_t HAL_DEVICE_POWER_SIZE = 16;
inline constexpr size_t HAL_DC_STATUS_SIZE = 12;
inline constexpr size_t HAL_DUAL_STATUS_SIZE = 8;
inline constexpr size_t HAL_SLOT_STATUS_SIZE = 6;
inline constexpr size_t HAL_MODEL_NAME_SIZE = 64;
inline constexpr size_t HAL_PLATFORM_NAME_SIZE = 50;
inline constexpr size_t HAL_FAN_SETTINGS_SIZE = 20;

struct hal_fan_info {  // 475
    uint8_t present;   // 0: the model has no fan
    uint8_t count;     // number of fans
    uint32_t config_supported;
    uint32_t report_kind;  // 0 or 1
    uint32_t polling;
};

struct hal_fan_record {  // 474, sent and received
    uint8_t fan;         // 1-based
    uint32_t status;     // 0 failed
    uint32_t mode;       // 0 auto, other full
    uint8_t duty;
    uint16_t rpm;
    uint8_t low_temp;
};

struct hal_device_power {     // 471
    int16_t battery_current;  // 500 units per ampere; negative: discharging
    int16_t battery_voltage;  // 125 units per volt
    uint8_t battery_level;    // percent
    uint32_t ac_state;        // 0 abnormal, 1 normal, 2 none
    uint32_t battery_state;   // 0 not connected, 1 connected, 2 failed, 3 none
};

struct hal_dc_status {  // 478
    uint32_t second_supply;
    uint32_t ac_supply;
    uint32_t dc_type;  // 1 DC12, 2 DC48, 3 UPS
};

struct hal_dual_status {  // 479, 480
    uint32_t first_supply;
    uint32_t second_supply;
};

struct hal_slot_status {  // 482
    uint8_t inserted[2];
    uint8_t first_good[2];
    uint8_t second_good[2];
};

// Reply copier of one request: the reply's body into the destination record; 0, or -1 (the
// destination untouched) when the body is shorter than the record.
using sysm_hal_reply_fn = int (*)(const hal_msg *msg, void *dest);
int hal_device_power_info_reply(const hal_msg *msg, void *dest);     // 471, hal_device_power
int hal_fan_status_reply(const hal_msg *msg, void *dest);            // 474, hal_fan_record
int hal_fan_info_reply(const hal_msg *msg, void *dest);              // 475, hal_fan_info
int hal_power_supply_type_reply(const hal_msg *msg, void *dest);     // 477, one byte
int hal_power_ac_dc_status_reply(const hal_msg *msg, void *dest);    // 478, hal_dc_status
int hal_power_dual_ac_status_reply(const hal_msg *msg, void *dest);  // 479, hal_dual_status
int hal_power_dual_dc_status_reply(const hal_msg *msg, void *dest);  // 480, hal_dual_status
int hal_power_module_status_reply(const hal_msg *msg, void *dest);   // 482, hal_slot_status
int hal_platform_name_reply(const hal_msg *msg, void *dest);         // 683, 50 bytes of text

// One request of the table: type, total length (header included) and reply bytes copied.
struct sysm_hal_request {
    uint16_t type;
    uint16_t flags;
    uint32_t length;
    uint32_t reply_len;  // 0: no reply copier
};

// The shared helper: builds header (next command sequence, pid 0) and body (body_len bytes, the
// rest of the length zero) on the stack, talks, and hands the reply that carries the request's
// sequence to the copier. Returns the link's result; -1 when a reply was shorter than its record
// (the destination is then untouched).
int sysm_hal_talk(const sysm_hal_request &rq, const void *body, size_t body_len,
                  sysm_hal_reply_fn copy, void *dest);

// The link's result when 0 or negative, else 0 (all but the last three below).
int hal_device_power_info_get(hal_device_power *dest);
int hal_fan_speed_set(const uint8_t settings[HAL_FAN_SETTINGS_SIZE]);
int hal_fan_board_info_get(hal_fan_record *rec);
int hal_fan_info_get(hal_fan_info *dest);
int hal_temp_sensor_present_get(uint8_t *dest);
int hal_power_type_get(uint8_t *dest);
int hal_power_dc_status_get(hal_dc_status *dest);
int hal_power_ac_status_get(hal_dual_status *dest);
int hal_power_dc48_status_get(hal_dual_status *dest);
int hal_sysm_notify();
int hal_power_slot_status_get(hal_slot_status *dest);
int hal_baudrate_support_get(uint8_t *dest);
int hal_temperature_get(uint32_t *dest);  // thousandths of a degree; all ones: no reading
int hal_platform_name_get(char dest[HAL_PLATFORM_NAME_SIZE]);
int hal_dhcp_relay_hw_set(uint16_t vlan, uint8_t enable);
int hal_dhcp_server_hw_set(uint32_t enable);
// The model name (NUL-terminated within 64 bytes); 0, or the link's negative result.
int hal_model_name_get(char dest[HAL_MODEL_NAME_SIZE]);
// The link's result unchanged.
int hal_dhcp_client_hw_set(uint16_t vlan, uint8_t enable);

// The fan record's 20 wire bytes (tests and the fan-speed request build bodies with it).
void hal_fan_record_encode(const hal_fan_record &rec, uint8_t out[HAL_FAN_RECORD_SIZE]);
