// The data-plane requests of sysmd: one table row per request, one build-and-talk helper and
// one reply copier per record.
#include "sysmd/sysm_hal.h"

#include <cstring>

#include "lib/base/wire.h"
#include "lib/hal/hal_msg.h"
#include "lib/hal/hallink.h"

namespace {

// Reply records of the get requests (bytes on the wire).
constexpr uint32_t kU8Len = 1;
constexpr uint32_t kU32Len = 4;
constexpr uint32_t kSlotStatusLen = 6;    // inserted, first good, second good: 2 x u8 each
constexpr uint32_t kDualStatusLen = 8;    // two u32
constexpr uint32_t kDcStatusLen = 12;     // three u32
constexpr uint32_t kFanInfoLen = 16;      // u8, u8, 2 pad, three u32
constexpr uint32_t kDevicePowerLen = 16;  // two s16, u8, 3 pad, two u32
constexpr uint32_t kDhcpSetBodyLen = 4;   // u8 enable, pad, u16 VLAN; or u32 enable

// A get request: its body as long as the reply record it asks for.
constexpr sysm_hal_request get_row(uint16_t type, uint32_t reply_len)
{
    // The length counts the reply record even though most getters pass no body; sysm_hal_talk
    // sends those bytes as zeros. For the fan info that is the header plus 16 bytes.
    return {type, SYSM_HAL_FLAGS, HAL_NLMSG_HDRLEN + reply_len, reply_len};
}
// A set request of body_len bytes, answered by the acknowledgement alone.
constexpr sysm_hal_request set_row(uint16_t type, uint16_t flags, uint32_t body_len)
{
    // The reply length of 0 is what makes sysm_hal_talk pass no reply filter to the link.
    return {type, flags, HAL_NLMSG_HDRLEN + body_len, 0};
}

// Largest request of the table, padded.
constexpr size_t kMaxRequest = hal_msg_space(HAL_NLMSG_HDRLEN + HAL_MODEL_NAME_SIZE);

// Lives on the stack of one sysm_hal_talk call. short_reply remembers that the copier refused a
// reply, so the failure does not depend on what the link makes of the filter's return code.
struct talk_ctx {
    sysm_hal_reply_fn copy;
    void *dest;
    bool short_reply;
};

// The request in hand. The link hands a filter the message body instead of its argument when a
// reply carries the MULTI or ASYNC flag, which the peer sets: the copier never trusts its argument.
talk_ctx *current_talk = nullptr;

// Hands the reply to the copier of the request in hand.
int reply_copy(const hal_msg *msg, void *)
{
    // With no talk in progress there is no destination to write to, so the reply is refused.
    talk_ctx *ctx = current_talk;
    if (ctx == nullptr) return -1;
    int rc = ctx->copy(msg, ctx->dest);
    if (rc < 0) ctx->short_reply = true;
    return rc;
}

// The shared body of the reply copiers: the first N bytes of the body through one decoder.
template <size_t N, void (*Decode)(wire_reader &, void *)>
int copy_reply(const hal_msg *msg, void *dest)
{
    // A body shorter than the record is refused before dest is touched; a longer one is accepted
    // and its extra bytes are ignored, because the reader is limited to N. dest must point to the
    // type that Decode casts it to, since void * hides a mismatch from the compiler.
    if (msg->body_len < N) return -1;
    wire_reader r(msg->body, N);
    Decode(r, dest);
    return 0;
}

// Folds positive results of the link into 0, so callers see 0 for success or a negative error: 36
// becomes 0, -1 stays -1.
int clamp(int rc)
{
    return rc <= 0 ? rc : 0;
}

void decode_u8(wire_reader &r, void *d)
{
    *static_cast<uint8_t *>(d) = r.u8();
}

void decode_u32(wire_reader &r, void *d)
{
    *static_cast<uint32_t *>(d) = r.u32();
}

void decode_fan_info(wire_reader &r, void *d)
{
    // The fields are read in wire order and the skip steps over the padding: 1 + 1 + 2 + 3 x 4 =
    // 16 bytes, which must stay equal to kFanInfoLen.
    auto *f = static_cast<hal_fan_info *>(d);
    f->present = r.u8();
    f->count = r.u8();
    r.skip(2);
    f->config_supported = r.u32();
    f->report_kind = r.u32();
    f->polling = r.u32();
}

void decode_fan_record(wire_reader &r, void *d)
{
    // Reads 17 bytes: 1 + 3 skipped + 4 + 4 + 1 + 1 skipped + 2 + 1. The three padding bytes that
    // hal_fan_record_encode adds at the end are left unread. Both functions must change together.
    auto *f = static_cast<hal_fan_record *>(d);
    f->fan = r.u8();
    r.skip(3);
    f->status = r.u32();
    f->mode = r.u32();
    f->duty = r.u8();
    r.skip(1);
    f->rpm = r.u16();
    f->low_temp = r.u8();
}

void decode_device_power(wire_reader &r, void *d)
{
    auto *p = static_cast<hal_device_power *>(d);
    // The reader yields unsigned values; the cast restores the sign, so 0xFFFF on the wire becomes
    // a current of -1 and not 65535.
    p->battery_current = static_cast<int16_t>(r.u16());
    p->battery_voltage = static_cast<int16_t>(r.u16());
    p->battery_level = r.u8();
    r.skip(3);
    p->ac_state = r.u32();
    p->battery_state = r.u32();
}

void decode_dc_status(wire_reader &r, void *d)
{
    // The second supply comes first on the wire, ahead of the AC supply; reordering these reads
    // would swap the two states without any error.
    auto *p = static_cast<hal_dc_status *>(d);
    p->second_supply = r.u32();
    p->ac_supply = r.u32();
    p->dc_type = r.u32();
}

void decode_dual_status(wire_reader &r, void *d)
{
    auto *p = static_cast<hal_dual_status *>(d);
    p->first_supply = r.u32();
    p->second_supply = r.u32();
}

void decode_slot_status(wire_reader &r, void *d)
{
    auto *p = static_cast<hal_slot_status *>(d);
    // The bytes are grouped by field and not by slot: 0-1 inserted, 2-3 first good, 4-5 second
    // good. Slot 1 therefore takes bytes 1, 3 and 5.
    for (int i = 0; i < 2; i++) p->inserted[i] = r.u8();
    for (int i = 0; i < 2; i++) p->first_good[i] = r.u8();
    for (int i = 0; i < 2; i++) p->second_good[i] = r.u8();
}

template <size_t N>
void decode_text(wire_reader &r, void *d)
{
    // Copies N raw bytes and adds no terminator, so dest must have room for all N;
    // hal_model_name_get terminates its copy afterwards.
    r.bytes(d, N);
}

// The copiers of the sensor-presence, baud-rate, temperature and model-name replies.
constexpr sysm_hal_reply_fn copy_u8 = copy_reply<kU8Len, decode_u8>;
constexpr sysm_hal_reply_fn copy_u32 = copy_reply<kU32Len, decode_u32>;
constexpr sysm_hal_reply_fn copy_model_name =
    copy_reply<HAL_MODEL_NAME_SIZE, decode_text<HAL_MODEL_NAME_SIZE>>;

}  // namespace

int hal_power_supply_type_reply(const hal_msg *msg, void *dest)
{
    return copy_reply<kU8Len, decode_u8>(msg, dest);
}

int hal_power_module_status_reply(const hal_msg *msg, void *dest)
{
    return copy_reply<kSlotStatusLen, decode_slot_status>(msg, dest);
}

int hal_power_dual_ac_status_reply(const hal_msg *msg, void *dest)
{
    return copy_reply<kDualStatusLen, decode_dual_status>(msg, dest);
}

int hal_power_dual_dc_status_reply(const hal_msg *msg, void *dest)
{
    // Both dual-supply replies are two u32 in the same order, so the AC copier serves here too.
    return hal_power_dual_ac_status_reply(msg, dest);
}

int hal_power_ac_dc_status_reply(const hal_msg *msg, void *dest)
{
    return copy_reply<kDcStatusLen, decode_dc_status>(msg, dest);
}

int hal_fan_info_reply(const hal_msg *msg, void *dest)
{
    return copy_reply<kFanInfoLen, decode_fan_info>(msg, dest);
}

int hal_device_power_info_reply(const hal_msg *msg, void *dest)
{
    return copy_reply<kDevicePowerLen, decode_device_power>(msg, dest);
}

int hal_fan_status_reply(const hal_msg *msg, void *dest)
{
    return copy_reply<HAL_FAN_RECORD_SIZE, decode_fan_record>(msg, dest);
}

int hal_platform_name_reply(const hal_msg *msg, void *dest)
{
    return copy_reply<HAL_PLATFORM_NAME_SIZE, decode_text<HAL_PLATFORM_NAME_SIZE>>(msg, dest);
}

// Builds one request and runs it over the link. The result is the link's own code, or -1 when the
// request does not fit or the copier refused the reply. dest is written by the copier alone, so it
// keeps its old content when no reply reaches it.
int sysm_hal_talk(const sysm_hal_request &rq, const void *body, size_t body_len,
                  sysm_hal_reply_fn copy, void *dest)
{
    // Zeroed so that whatever the body does not fill, including the padding, goes out as zeros.
    uint8_t msg[kMaxRequest] = {};
    // The header test must come first: the lengths are unsigned, and a length below the header
    // size would wrap in the subtraction and let an oversized body through to the memcpy.
    if (rq.length < HAL_NLMSG_HDRLEN || hal_msg_space(rq.length) > sizeof msg ||
        body_len > rq.length - HAL_NLMSG_HDRLEN)
        return -1;
    // Each request takes a fresh sequence number from the link's command counter.
    hal_nlmsghdr h{rq.length, rq.type, rq.flags, hallink_cmd_seq_next(), 0};
    hal_nlmsghdr_encode(msg, &h);
    if (body_len > 0) std::memcpy(msg + HAL_NLMSG_HDRLEN, body, body_len);
    if (rq.reply_len == 0 || copy == nullptr)
        return hallink_talk(msg, sizeof msg, nullptr, nullptr);
    talk_ctx ctx{copy, dest, false};
    // One pointer serves the whole process and refers to this stack frame. It is cleared as soon
    // as the link returns, and talks must not nest or overlap: an inner one would leave it NULL
    // and the outer one's later replies would be refused.
    current_talk = &ctx;
    int rc = hallink_talk(msg, sizeof msg, reply_copy, &ctx);
    current_talk = nullptr;
    // A refused reply outranks the link's result, so a short record is reported as -1 even if the
    // link returned 0.
    return ctx.short_reply ? -1 : rc;
}

int hal_device_power_info_get(hal_device_power *dest)
{
    return clamp(sysm_hal_talk(get_row(DPL_MSG_POWER_DEVICE_INFO_GET, kDevicePowerLen), nullptr, 0,
                               hal_device_power_info_reply, dest));
}

int hal_fan_speed_set(const uint8_t settings[HAL_FAN_SETTINGS_SIZE])
{
    // The settings are sent byte for byte, so the caller supplies them already in wire layout.
    return clamp(
        sysm_hal_talk(set_row(DPL_MSG_FAN_SPEED_SET, SYSM_HAL_FLAGS, HAL_FAN_SETTINGS_SIZE),
                      settings, HAL_FAN_SETTINGS_SIZE, nullptr, nullptr));
}

// The counterpart of decode_fan_record. Padding is written as explicit zeros, which brings the
// record to 20 bytes and keeps stray memory off the wire.
void hal_fan_record_encode(const hal_fan_record &rec, uint8_t out[HAL_FAN_RECORD_SIZE])
{
    wire_writer w(out, HAL_FAN_RECORD_SIZE);
    w.u8(rec.fan);
    w.zeros(3);
    w.u32(rec.status);
    w.u32(rec.mode);
    w.u8(rec.duty);
    w.zeros(1);
    w.u16(rec.rpm);
    w.u8(rec.low_temp);
    w.zeros(3);
}

int hal_fan_board_info_get(hal_fan_record *rec)
{
    // rec is both question and answer: its fields are encoded into a separate body first, then the
    // reply overwrites them. The caller must therefore fill rec before the call, and a reply that
    // is too short leaves it as it was.
    uint8_t body[HAL_FAN_RECORD_SIZE];
    hal_fan_record_encode(*rec, body);
    return clamp(sysm_hal_talk(get_row(DPL_MSG_FAN_BOARD_INFO_GET, HAL_FAN_RECORD_SIZE), body,
                               sizeof body, hal_fan_status_reply, rec));
}

int hal_fan_info_get(hal_fan_info *dest)
{
    return clamp(sysm_hal_talk(get_row(DPL_MSG_FAN_INFO_GET, kFanInfoLen), nullptr, 0,
                               hal_fan_info_reply, dest));
}

int hal_temp_sensor_present_get(uint8_t *dest)
{
    return clamp(
        sysm_hal_talk(get_row(DPL_MSG_TEMP_SENSOR_PRESENT_GET, kU8Len), nullptr, 0, copy_u8, dest));
}

int hal_power_type_get(uint8_t *dest)
{
    return clamp(sysm_hal_talk(get_row(DPL_MSG_POWER_TYPE_GET, kU8Len), nullptr, 0,
                               hal_power_supply_type_reply, dest));
}

int hal_power_dc_status_get(hal_dc_status *dest)
{
    return clamp(sysm_hal_talk(get_row(DPL_MSG_POWER_DC_STATUS_GET, kDcStatusLen), nullptr, 0,
                               hal_power_ac_dc_status_reply, dest));
}

int hal_power_ac_status_get(hal_dual_status *dest)
{
    return clamp(sysm_hal_talk(get_row(DPL_MSG_POWER_AC_STATUS_GET, kDualStatusLen), nullptr, 0,
                               hal_power_dual_ac_status_reply, dest));
}

int hal_power_dc48_status_get(hal_dual_status *dest)
{
    return clamp(sysm_hal_talk(get_row(DPL_MSG_POWER_DC48_STATUS_GET, kDualStatusLen), nullptr, 0,
                               hal_power_dual_dc_status_reply, dest));
}

int hal_sysm_notify()
{
    // A bare header with no body; the acknowledgement is the whole answer.
    return clamp(sysm_hal_talk(set_row(DPL_MSG_SYSM_NOTIFY, SYSM_HAL_FLAGS, 0), nullptr, 0, nullptr,
                               nullptr));
}

int hal_power_slot_status_get(hal_slot_status *dest)
{
    return clamp(sysm_hal_talk(get_row(DPL_MSG_POWER_SLOT_STATUS_GET, kSlotStatusLen), nullptr, 0,
                               hal_power_module_status_reply, dest));
}

int hal_baudrate_support_get(uint8_t *dest)
{
    return clamp(
        sysm_hal_talk(get_row(DPL_MSG_BAUDRATE_SUPPORT_GET, kU8Len), nullptr, 0, copy_u8, dest));
}

int hal_temperature_get(uint32_t *dest)
{
    return clamp(
        sysm_hal_talk(get_row(DPL_MSG_TEMPERATURE_GET, kU32Len), nullptr, 0, copy_u32, dest));
}

int hal_model_name_get(char dest[HAL_MODEL_NAME_SIZE])
{
    // The reply lands in a local buffer, so on failure dest keeps its previous content and on
    // success it receives a terminated name.
    char name[HAL_MODEL_NAME_SIZE] = {};
    int rc = sysm_hal_talk(get_row(DPL_MSG_MODEL_NAME_GET, HAL_MODEL_NAME_SIZE), nullptr, 0,
                           copy_model_name, name);
    if (rc < 0) return rc;
    name[HAL_MODEL_NAME_SIZE - 1] = '\0';  // a name that fills the field is cut, not run over
    std::memcpy(dest, name, HAL_MODEL_NAME_SIZE);
    return 0;
}

int hal_platform_name_get(char dest[HAL_PLATFORM_NAME_SIZE])
{
    return clamp(sysm_hal_talk(get_row(DPL_MSG_PLATFORM_NAME_GET, HAL_PLATFORM_NAME_SIZE), nullptr,
                               0, hal_platform_name_reply, dest));
}

namespace {

// Shared by the relay and client switches, which differ in message type. The link's result is
// returned as it is: the relay setter clamps it, while the client setter hands it on, so a
// positive value can reach that caller.
int dhcp_vlan_set(uint16_t type, uint16_t vlan, uint8_t enable)
{
    uint8_t body[kDhcpSetBodyLen];
    wire_writer w(body, sizeof body);
    w.u8(enable);
    w.u8(0);
    w.u16(vlan);
    return sysm_hal_talk(set_row(type, SYSM_HAL_FLAGS_DHCP, sizeof body), body, sizeof body,
                         nullptr, nullptr);
}

}  // namespace

int hal_dhcp_relay_hw_set(uint16_t vlan, uint8_t enable)
{
    return clamp(dhcp_vlan_set(DPL_MSG_DHCP_RELAY_HW_SET, vlan, enable));
}

int hal_dhcp_server_hw_set(uint32_t enable)
{
    // Same body size as the per-VLAN requests, but here the four bytes are a single u32 switch and
    // carry no VLAN.
    uint8_t body[kDhcpSetBodyLen];
    wire_writer w(body, sizeof body);
    w.u32(enable);
    return clamp(
        sysm_hal_talk(set_row(DPL_MSG_DHCP_SERVER_HW_SET, SYSM_HAL_FLAGS_DHCP, sizeof body), body,
                      sizeof body, nullptr, nullptr));
}

int hal_dhcp_client_hw_set(uint16_t vlan, uint8_t enable)
{
    return dhcp_vlan_set(DPL_MSG_DHCP_CLIENT_HW_SET, vlan, enable);
}
