// The private MIB served through the AgentX sub-agent: system and hardware figures, boot file,
// reboot and erase, save and copy jobs, local user creation and the delayed reload; 47 rows,
// registered once under each enterprise prefix.
#include "sysmd/provision/sysm_private_mib.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "lib/agentx/agentx_mib.h"
#include "lib/agentx/agentx_pdu.h"
#include "lib/base/lib_globals.h"
#include "lib/thread/thread.h"
#include "sysmd/provision/pal_private_mib.h"
#include "sysmd/sysm_copy_job.h"
#include "sysmd/sysm_error_codes.h"
#include "sysmd/sysm_hal.h"
#include "sysmd/sysm_hooks.h"
#include "sysmd/pal_reload.h"
#include "sysmd/sysm_reload.h"
#include "sysmd/sysm_stats.h"
#include "sysmd/sysm_root.h"

// Answers reads and writes of device figures and settings, driven by one constant table that names
// a getter for each object. A getter checks the requested OID, picks the value by the row's magic,
// leaves it in a shared static buffer and, for writable groups, hands back the setter. Setters act
// in one phase of the set and may put off the answer until a background job ends. User creation is
// spread over several objects, so this record collects its parts until the action object is
// written. The state init must run before requests are served, as it sets the default privilege
// and the flash total.
sysm_mib_pending_user sysm_mib_user_state;

namespace {

// Read once by the state init and then served in bytes and in MiB. It stays 0 if that read fails.
uint64_t flash_total_at_start = 0;

// Values live here until the library copied them into the answer.
int32_t int_value;
uint64_t counter64_value;  // two host-order 32-bit halves, high first, as the library sends it
// Shared by all text getters, so a second call overwrites the first value. It is not terminated;
// the length goes back separately.
char text_value[128];

// Valid until the next integer value is stored, so a getter returns it straight away.
uint8_t *integer(int32_t v, size_t *len)
{
    int_value = v;
    *len = 4;
    return reinterpret_cast<uint8_t *>(&int_value);
}

uint8_t *text(const char *s, size_t n, size_t *len)
{
    // Longer values are cut to the 128 bytes of the buffer. The explicit length also lets binary
    // values with zero bytes through, such as the MAC address.
    n = std::min(n, sizeof text_value);
    memcpy(text_value, s, n);
    *len = n;
    return reinterpret_cast<uint8_t *>(text_value);
}

uint8_t *text(const std::string &s, size_t *len)
{
    return text(s.data(), s.size(), len);
}

// The reload time left in hundredths of a second.
uint64_t reload_left()
{
    // No timer means no reload is pending, which reads as 0.
    if (sysm_gp == nullptr || sysm_gp->t_reload == nullptr) return 0;
    int32_t left = thread_timer_remaining(sysm_gp->t_reload);
    if (left < 0) left = 0;
    struct tm t {};
    sysm_gmtime_copy(static_cast<time_t>(left), &t);
    // The day of the month starts at 1, hence the subtraction. With 90,061 seconds left the fields
    // are day 2, 01:01:01, which add up to 3,600 + 86,400 + 60 + 1 = 90,061 and are returned as
    // 9,006,100.
    uint64_t seconds = uint64_t(t.tm_hour) * 3600 + uint64_t(t.tm_mday - 1) * 86400 +
                       uint64_t(t.tm_min) * 60 + uint64_t(t.tm_sec);
    return seconds * 100;
}

bool boot_name_chars_ok(const char *name, size_t n)
{
    // A leading dot is refused, so hidden names and ".." cannot be chosen.
    if (n == 0 || name[0] == '.') return false;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (isalnum(c)) continue;
        // strchr also finds the terminator of its list, so a zero byte needs its own test. A slash
        // is not in the list, which keeps paths out.
        if (!strchr("-_.()[\\]", c) || c == '\0') return false;
    }
    return true;
}

int32_t get_int(const uint8_t *value, size_t len)
{
    int32_t v = 0;
    // The value is a 32-bit number in host order and is copied because it may not be aligned.
    // Fewer than 4 bytes read as 0.
    if (len >= 4) memcpy(&v, value, 4);
    return v;
}

// ---- scalars ----

int sysm_mib_scalars_set(int action, uint8_t *value, uint8_t type, size_t len, uint8_t *,
                         uint32_t *, size_t, agentx_mib_variable *row, int)
{
    // The setter is called for several phases of one set; the work is done in the action phase and
    // the others just succeed.
    if (action != int(AGENTX_SET_ACTION)) return 0;
    switch (row->magic) {
        case 1: {  // reload time left
            if (type != AGENTX_TYPE_COUNTER64) return AGENTX_ERR_WRONG_TYPE;
            uint64_t v = 0;
            if (len >= 8) {
                // The halves arrive in the same layout as the getter sends them: host order, high
                // half first.
                uint32_t hi, lo;
                memcpy(&hi, value, 4);
                memcpy(&lo, value + 4, 4);
                v = (uint64_t(hi) << 32) | lo;
            }
            // Zero cancels a pending reload. The pointer and the delay are cleared with the timer,
            // so a later read gives 0.
            if (v == 0) {
                if (sysm_gp != nullptr) {
                    if (sysm_gp->t_reload != nullptr) thread_cancel(sysm_gp->t_reload);
                    sysm_gp->t_reload = nullptr;
                    sysm_gp->reload_delay = 0;
                }
                return 0;
            }
            // Checked in 64 bits: a huge value must not wrap into a short delay.
            uint64_t seconds = v / 100;
            if (seconds > uint64_t(SYSM_RELOAD_DELAY_MAX)) return AGENTX_ERR_GEN_ERR;
            // The delay is split again because the scheduler takes parts. A value of 9,006,100 is
            // 90,061 seconds, that is 1 day, 1 hour, 1 minute and 1 second. Note that days are the
            // last argument.
            uint32_t days = uint32_t(seconds / 86400);
            uint32_t hours = uint32_t((seconds % 86400) / 3600);
            uint32_t minutes = uint32_t((seconds % 3600) / 60);
            uint32_t secs = uint32_t(seconds % 60);
            return sysm_reload_schedule(hours, minutes, secs, days) == 0 ? 0
                                                                         : int(AGENTX_ERR_GEN_ERR);
        }
        case 3: {  // action
            if (type != AGENTX_TYPE_INTEGER) return AGENTX_ERR_WRONG_TYPE;
            int32_t v = get_int(value, len);
            // Reads of this object return 1, so writing back the value just read changes nothing.
            if (v == 1) return 0;
            if (v == 2) {
                pal_private_mib_startup_erase();
                return 0;
            }
            if (v == 3) {
                // The programs run as a job and the CommitSet is answered when they are done;
                // without a CommitSet that can wait they run in place.
                lib_globals *g = sysm_gp != nullptr ? sysm_gp->lg : nullptr;
                // Ticket 0 means that the answer cannot be put off, either because there are no
                // globals or because the library gave no ticket.
                uint32_t ticket = g != nullptr ? agentx_set_defer(g) : 0;
                if (ticket == 0) {
                    pal_system_reboot();
                    return 0;
                }
                // The callback ignores the programs' result and answers the set with success once
                // they have ended. It holds copies of the pointer and the ticket because it
                // outlives this call.
                pal_system_reboot_submit(
                    [g, ticket](int) { agentx_set_deferred_finish(g, ticket, 0); });
                return AGENTX_SET_DEFERRED;
            }
            return AGENTX_ERR_WRONG_VALUE;
        }
        case 4: {  // boot file
            if (type != AGENTX_TYPE_OCTET_STRING) return AGENTX_ERR_WRONG_TYPE;
            // At most 49 bytes, so the zeroed 50-byte buffer below always keeps a terminator.
            if (len >= 50) return AGENTX_ERR_WRONG_LENGTH;
            char current[64];
            // The current text is not used further; this read makes the set fail early when the
            // boot file cannot be read.
            if (pal_private_mib_boot_file_read(current, sizeof current) != 0)
                return AGENTX_ERR_GEN_ERR;
            char name[50] = {};
            memcpy(name, value, len);
            // A zero byte inside the value makes strlen shorter than len, so the part behind it
            // cannot slip past the checks on the C string.
            if (strlen(name) != len || !boot_name_chars_ok(name, len))
                return AGENTX_ERR_WRONG_VALUE;
            // Just the answer 1 counts as present; an error result of the lookup refuses the name
            // as well.
            if (!sysm_local_name_ok(name) || sysm_flash_file_exists(name) != 1)
                return AGENTX_ERR_WRONG_VALUE;
            // The length test comes first because the suffix pointer would otherwise start before
            // the buffer.
            if (len < 4 || strcmp(name + len - 4, ".bix") != 0) return AGENTX_ERR_WRONG_VALUE;
            char padded[50] = {};
            sysm_text_copy50(padded, name);
            // The whole 50-byte field is written, not just the name; the zeroed buffer means no
            // stray stack bytes get into it.
            return pal_private_mib_boot_file_write(padded, sizeof padded) == 0
                       ? 0
                       : int(AGENTX_ERR_GEN_ERR);
        }
        case 6: {  // save the running configuration
            if (type != AGENTX_TYPE_INTEGER) return AGENTX_ERR_WRONG_TYPE;
            if (get_int(value, len) != 1) return 3;  // badValue
            // The lock must be obtained before the job is started; if it is refused, nothing is
            // started.
            if (sysm_hook.copy_lock_set(1) != 0) return AGENTX_ERR_GEN_ERR;
            return sysm_hook.copy_start(sysm_hook.copy_save_job) == 0 ? 0 : int(AGENTX_ERR_GEN_ERR);
        }
        default:
            return AGENTX_ERR_GEN_ERR;
    }
}

}  // namespace

uint8_t *sysm_mib_scalars_get(agentx_mib_variable *row, uint32_t *name, size_t *name_len, int exact,
                              size_t *value_len, agentx_write_fn *write, int)
{
    // Checks the request against the row and, for a get-next, settles the name to answer with. A
    // refusal yields no value, as in the other scalar getters here.
    if (agentx_scalar_header_check(row, name, name_len, exact, value_len, write) != 0)
        return nullptr;
    *write = sysm_mib_scalars_set;
    switch (row->magic) {
        case 1: {
            // The count is split into two halves because the library expects the high one first.
            // 9,006,100 is sent as 0 and 9,006,100, whatever the host's own layout of a 64-bit
            // number.
            uint64_t v = reload_left();
            uint32_t halves[2] = {uint32_t(v >> 32), uint32_t(v)};
            memcpy(&counter64_value, halves, 8);
            *value_len = 8;
            return reinterpret_cast<uint8_t *>(&counter64_value);
        }
        case 2: {
            char model[HAL_MODEL_NAME_SIZE] = {};
            if (hal_model_name_get(model) != 0) return nullptr;
            return text(model, strnlen(model, sizeof model), value_len);
        }
        case 3:
            return integer(1, value_len);
        case 4: {
            char word[64] = {};
            // The length is taken with strlen, so the terminator and anything after it are not
            // sent.
            if (pal_private_mib_boot_file_read(word, sizeof word) != 0) return nullptr;
            return text(word, strlen(word), value_len);
        }
        case 5:
            return text(std::string(SYSM_MIB_STARTUP_CONF), value_len);
        case 6:
            return integer(1, value_len);
        case 7: {
            // Sent as six raw bytes, not as printed text. Without an address the object has no
            // value.
            uint8_t mac[6];
            if (!pal_private_mib_vlan_mac_read(mac)) return nullptr;
            return text(reinterpret_cast<const char *>(mac), 6, value_len);
        }
        default:
            return nullptr;
    }
}

// ---- power modules ----

uint8_t *sysm_mib_power_modules_get(agentx_mib_variable *row, uint32_t *name, size_t *name_len,
                                    int exact, size_t *value_len, agentx_write_fn *write, int)
{
    if (agentx_scalar_header_check(row, name, name_len, exact, value_len, write) != 0)
        return nullptr;
    uint8_t kind = 0;
    // Only power type 5 has these rows; types 1 to 4 are answered by sysm_mib_power_get, so a
    // device shows one group or the other.
    if (hal_power_type_get(&kind) != 0 || kind != 5) return nullptr;
    hal_slot_status s{};
    if (hal_power_slot_status_get(&s) != 0) return nullptr;
    // The magics come in pairs, one for each module: 3 and 4 give m = 0 and 1, as do 1 and 2 or 5
    // and 6.
    int m = (row->magic - 1) % 2;  // 0 module 1, 1 module 2
    switch (row->magic) {
        case 1:
        case 2:
            return integer(m + 1, value_len);
        case 3:
        case 4:
            return integer(s.inserted[m] ? 1 : 0, value_len);
        case 5:
        case 6:
            // Zero is the good state and needs the module inserted with both of its supplies good.
            // An empty slot therefore reads as 1.
            return integer(s.inserted[m] && s.first_good[m] && s.second_good[m] ? 0 : 1, value_len);
        default:
            return nullptr;
    }
}

// ---- copy ----

namespace {

int copy_set(int action, uint8_t *value, uint8_t type, size_t len, uint8_t *, uint32_t *, size_t,
             agentx_mib_variable *row, int)
{
    if (action != int(AGENTX_SET_ACTION)) return 0;
    // The checks of type, length and value are left to the copy hook, whose result becomes the
    // answer to the set.
    return sysm_hook.copy_object_set(row->magic, value, len, type);
}

}  // namespace

uint8_t *sysm_mib_copy_get(agentx_mib_variable *row, uint32_t *name, size_t *name_len, int exact,
                           size_t *value_len, agentx_write_fn *write, int)
{
    if (agentx_scalar_header_check(row, name, name_len, exact, value_len, write) != 0)
        return nullptr;
    *write = copy_set;
    // Reads show the request held by the copy module, not a copy of it, so the hook and its job
    // pointer must be set before the agent serves this group.
    const sysm_copy_request &j = *sysm_hook.copy_snmp_job;
    switch (row->magic) {
        case 1:
            // The lengths are bounded by the field sizes, so a field filled to its last byte is
            // not read past its end. Row 2 reads as empty and row 7 as 0, whatever was set.
            return text(j.user, strnlen(j.user, sizeof j.user), value_len);
        case 2:
            return text("", 0, value_len);
        case 3:
            return text(j.server, strnlen(j.server, sizeof j.server), value_len);
        case 4:
            return text(j.source, strnlen(j.source, sizeof j.source), value_len);
        case 5:
            return text(j.destination, strnlen(j.destination, sizeof j.destination), value_len);
        case 6:
            return integer(int32_t(j.protocol), value_len);
        case 7:
            return integer(0, value_len);
        case 8:
            return integer(int32_t(sysm_hook.copy_status_get(&j)), value_len);
        default:
            return nullptr;
    }
}

// ---- system ----

uint8_t *sysm_mib_system_get(agentx_mib_variable *row, uint32_t *name, size_t *name_len, int exact,
                             size_t *value_len, agentx_write_fn *write, int)
{
    if (agentx_scalar_header_check(row, name, name_len, exact, value_len, write) != 0)
        return nullptr;
    sysm_cpu_usage cpu{};
    sysm_memory_usage mem{};
    sysm_flash_usage flash{};
    switch (row->magic) {
        case 1:
            return text(std::string(sysm_cpu_model), value_len);
        case 2:
        case 3:
        case 4:
        case 5:
        case 10:
        case 14: {
            // A failed read is replaced by zeros, so half-filled figures are not sent. The rows
            // that subtract from 100 then read 100, and row 10 reads 0.
            if (sysm_cpu_usage_get(&cpu) != 0) cpu = {};
            switch (row->magic) {
                case 2:
                    return integer(100 - cpu.last_5s, value_len);
                case 3:
                    return integer(100 - cpu.last_30s, value_len);
                case 4:
                    return integer(100 - cpu.last_5min, value_len);
                case 5:
                    return integer(100 - cpu.since_start, value_len);
                // This row gives the 5-second figure as it is, the complement of row 2: if it
                // reads 97, row 2 reads 3. The default below is row 14.
                case 10:
                    return integer(cpu.last_5s, value_len);
                default:
                    return integer(100 - cpu.last_1min, value_len);
            }
        }
        case 6:
        case 7:
        case 11:
            // One reading serves the three rows; if it fails they read 0 instead of vanishing from
            // the walk.
            if (sysm_memory_usage_get(&mem) != 0) mem = {};
            if (row->magic == 6) return integer(int32_t(mem.total), value_len);
            if (row->magic == 7) return integer(int32_t(mem.used), value_len);
            return integer(int32_t(mem.usage), value_len);
        case 8:
            // Bytes to MiB: 268,435,456 becomes 256. Row 12 gives the same total in bytes.
            return integer(int32_t(flash_total_at_start >> 20), value_len);
        case 9: {
            uint32_t milli = 0;
            // All bits set is treated as no reading, so the object is left out instead of showing
            // a false temperature. The division drops the fraction: 45,500 gives 45.
            if (hal_temperature_get(&milli) != 0 || milli == 0xFFFFFFFFu) return nullptr;
            return integer(int32_t(milli / 1000), value_len);
        }
        case 12:
            return integer(int32_t(flash_total_at_start), value_len);
        case 13:
            // Used space is read afresh for each request, unlike the total, which dates from the
            // start.
            if (sysm_flash_usage_read(&flash) != 0) flash = {};
            return integer(int32_t(flash.used), value_len);
        default:
            return nullptr;
    }
}

// ---- fans ----

uint8_t *sysm_mib_fan_get(agentx_mib_variable *row, uint32_t *name, size_t *name_len, int exact,
                          size_t *value_len, agentx_write_fn *write, int)
{
    // The fans have no setter, and this getter does its own OID handling because its rows are
    // table columns with the fan number as last part.
    if (write != nullptr) *write = nullptr;
    hal_fan_info info{};
    if (hal_fan_info_get(&info) != 0) return nullptr;
    uint32_t rl = row->oid_len;
    uint32_t index = 0;
    if (exact) {
        // An exact request must name the column plus exactly one index, and the index must be an
        // existing fan.
        if (*name_len != rl + 1 || agentx_oid_compare(name, rl, row->oid, rl) != 0) return nullptr;
        index = name[rl];
        if (index < 1 || index > info.count) return nullptr;
    } else {
        // For get-next a shorter name is compared over its own length, so that nothing behind its
        // end is read. A name past this column gets no value here.
        int c = agentx_oid_compare(name, *name_len < rl ? uint32_t(*name_len) : rl, row->oid, rl);
        if (c > 0) return nullptr;
        // A name before the column or without an index starts at fan 1; otherwise the next fan
        // follows. With 2 fans, index 1 leads to 2, and index 2 leads to 3, which is refused and
        // ends the column. The highest index wraps to 0 and is refused by the same test.
        index = (c < 0 || *name_len <= rl) ? 1 : name[rl] + 1;
        if (index < 1 || index > info.count) return nullptr;
        // The name is rewritten after the index has passed, so a refused request keeps its
        // original name.
        agentx_oid_copy(name, row->oid, rl);
        name[rl] = index;
        *name_len = rl + 1;
    }
    hal_fan_record rec{};
    rec.fan = uint8_t(index);
    if (hal_fan_board_info_get(&rec) != 0) return nullptr;
    int32_t status, speed;
    if (info.report_kind == 0) {
        // With this kind the speed is judged too: status 0 needs 2,001 to 9,999 rpm, so 2,000 and
        // 10,000 both give 1. A fan whose record has status 0 gives 2.
        status = rec.status == 0 ? 2 : (rec.rpm < 2001 || rec.rpm > 9999) ? 1 : 0;
        speed = rec.rpm;
    } else {
        // The other kinds have no speed to judge, so it reads 0 and the status is just 0 or 1.
        status = rec.status == 0 ? 1 : 0;
        speed = 0;
    }
    return integer(row->magic == 3 ? status : speed, value_len);
}

// ---- user ----

namespace {

// The user action's status from the user operation's code; a done action clears the pending
// user (its password first) and is kept as the last action.
int user_action_end(int rc, int32_t action)
{
    // A failed action leaves the pending user as it was, so the manager can correct one object and
    // write the action again.
    if (rc != 0) return AGENTX_ERR_WRONG_VALUE;
    sysm_mib_pending_user &u = sysm_mib_user_state;
    // explicit_bzero is used because the compiler may not drop it, as it may a plain memset.
    explicit_bzero(u.password, sizeof u.password);
    u.name[0] = '\0';
    u.form = 0;
    // The same default as at the start, so a privilege chosen for one user does not carry over to
    // the next.
    u.privilege = 15;
    u.last_action = action;
    return 0;
}

int sysm_mib_user_set(int action, uint8_t *value, uint8_t type, size_t len, uint8_t *, uint32_t *,
                      size_t, agentx_mib_variable *row, int)
{
    if (action != int(AGENTX_SET_ACTION)) return 0;
    sysm_mib_pending_user &u = sysm_mib_user_state;
    // Rows 1 and 2 are texts and the rest integers. The range test on the next line also means
    // that the switch's default is row 5 alone.
    uint8_t want = row->magic <= 2 ? AGENTX_TYPE_OCTET_STRING : AGENTX_TYPE_INTEGER;
    if (row->magic < 1 || row->magic > 5) return AGENTX_ERR_GEN_ERR;
    if (type != want) return AGENTX_ERR_WRONG_TYPE;
    switch (row->magic) {
        case 1: {
            char name[128] = {};
            // Leaves room for the terminator in the zeroed buffer.
            if (len >= sizeof name) return AGENTX_ERR_WRONG_LENGTH;
            memcpy(name, value, len);
            int rc = sysm_hook.user_name_validate(name);
            if (rc == SYSM_USERNAME_LENGTH_ERROR) return AGENTX_ERR_WRONG_LENGTH;
            // The hook sees a C string, so a name with a zero byte inside is caught by comparing
            // the lengths.
            if (rc != 0 || strlen(name) != len) return AGENTX_ERR_WRONG_VALUE;
            // A name longer than the record holds is refused, never cut.
            if (snprintf(u.name, sizeof u.name, "%s", name) >= int(sizeof u.name))
                return AGENTX_ERR_WRONG_LENGTH;
            return 0;
        }
        case 2: {
            // From 1 to 106 bytes, which leaves the last of the 107 bytes as terminator.
            if (len == 0 || len >= 107) return AGENTX_ERR_WRONG_LENGTH;
            char pass[107] = {};
            memcpy(pass, value, len);
            if (strlen(pass) != len) return AGENTX_ERR_WRONG_VALUE;
            // The form is a separate object and is not consulted here, so a text is accepted when
            // it passes either the clear or the encrypted check.
            if (sysm_hook.user_password_length_check(pass) != 0 &&
                sysm_hook.user_encrypted_password_check(pass) != 0)
                return AGENTX_ERR_WRONG_VALUE;
            snprintf(u.password, sizeof u.password, "%s", pass);
            return 0;
        }
        case 3: {
            int32_t v = get_int(value, len);
            if (v != 0 && v != 7) return AGENTX_ERR_WRONG_VALUE;
            // Kept as given; 7 selects the encrypted form when the action runs, and 0 the clear
            // one.
            u.form = v;
            return 0;
        }
        case 4: {
            int32_t v = get_int(value, len);
            if (v != 1 && v != 10 && v != 15) return AGENTX_ERR_WRONG_VALUE;
            u.privilege = v;
            return 0;
        }
        default: {
            int32_t v = get_int(value, len);
            // 1 adds the collected user and 0 deletes the one named. The other objects must be
            // written before this one, since the action uses whatever they hold at that moment.
            if (v != 1 && v != 0) return AGENTX_ERR_WRONG_VALUE;
            int form = u.form == 7 ? SYSM_USER_PASSWORD_ENCRYPTED : SYSM_USER_PASSWORD_CLEAR;
            const char *role = sysm_hook.user_role_name(uint8_t(u.privilege));
            // The programs (useradd, chpasswd, userdel) run through the background runner and
            // the CommitSet is answered when they are done; without a CommitSet that can wait
            // they run in place.
            lib_globals *g = sysm_gp != nullptr ? sysm_gp->lg : nullptr;
            uint32_t ticket = g != nullptr ? agentx_set_defer(g) : 0;
            // Without a ticket the hook runs here and its code is turned into the answer at once,
            // with the same clean-up as in the deferred case.
            if (ticket == 0)
                return user_action_end(v == 1 ? sysm_hook.user_add(u.name, u.password, form, role)
                                              : sysm_hook.user_delete(u.name),
                                       v);
            auto done = [g, ticket, v](int rc) {
                // The argument is evaluated first, so the pending user is already cleared when the
                // manager gets its answer. After a failure the record is kept and the set is
                // answered with a wrong value.
                agentx_set_deferred_finish(g, ticket, user_action_end(rc, v));
            };
            if (v == 1)
                sysm_hook.user_add_submit(u.name, u.password, form, role, done);
            else
                sysm_hook.user_delete_submit(u.name, done);
            return AGENTX_SET_DEFERRED;
        }
    }
}

}  // namespace

uint8_t *sysm_mib_user_get(agentx_mib_variable *row, uint32_t *name, size_t *name_len, int exact,
                           size_t *value_len, agentx_write_fn *write, int)
{
    if (agentx_scalar_header_check(row, name, name_len, exact, value_len, write) != 0)
        return nullptr;
    *write = sysm_mib_user_set;
    const sysm_mib_pending_user &u = sysm_mib_user_state;
    switch (row->magic) {
        case 1:
            // A pending name can be read back, but the password row below always reads as empty,
            // so the secret does not leave through a get.
            return text(u.name, strlen(u.name), value_len);
        case 2:
            return text("", 0, value_len);
        case 3:
            return integer(u.form, value_len);
        case 4:
            return integer(u.privilege, value_len);
        case 5:
            return integer(u.last_action, value_len);
        default:
            return nullptr;
    }
}

// ---- power ----

uint8_t *sysm_mib_power_get(agentx_mib_variable *row, uint32_t *name, size_t *name_len, int exact,
                            size_t *value_len, agentx_write_fn *write, int)
{
    if (agentx_scalar_header_check(row, name, name_len, exact, value_len, write) != 0)
        return nullptr;
    uint8_t kind = 0;
    // Type 5 belongs to the power module rows. Types 1 to 4 fill the common variables below from
    // different HAL calls, and the switch then works on those.
    if (hal_power_type_get(&kind) != 0 || kind < 1 || kind > 4) return nullptr;
    hal_device_power dev{};
    hal_dc_status dc{};
    hal_dual_status dual{};
    // -1 means that this type supplies no such state. The rows test for 0 and 1, so it falls
    // through to their no-value or 0 results.
    int64_t main_status = -1, second = -1;
    double amps = 0;
    uint32_t battery_state = 0;
    bool ups = false;
    if (kind == 1) {
        if (hal_device_power_info_get(&dev) != 0) return nullptr;
        main_status = dev.ac_state;
        // Below, the sign of the current is what matters: above zero, below zero or none.
        amps = dev.battery_current / 500.0;
        battery_state = dev.battery_state;
    } else if (kind == 2) {
        if (hal_power_dc_status_get(&dc) != 0) return nullptr;
        main_status = dc.ac_supply;
        second = dc.second_supply;
        ups = dc.dc_type == 3;
    } else {
        // Types 3 and 4 share one record layout and differ just in the call that fills it.
        if ((kind == 3 ? hal_power_ac_status_get(&dual) : hal_power_dc48_status_get(&dual)) != 0)
            return nullptr;
        main_status = dual.first_supply;
        second = dual.second_supply;
    }
    switch (row->magic) {
        case 2:
            if (main_status == 1) return integer(1, value_len);
            if (main_status == 0) return integer(2, value_len);
            return nullptr;
        case 3:
            // With dc_type 3 the state comes from the two supplies: main 1 and second 1 give 7,
            // main 1 and second 0 give 5, and main 0 gives 2 with either known second state.
            if (kind == 2 && ups) {
                if (main_status == 0) {
                    if (second == 0 || second == 1) return integer(2, value_len);
                    return nullptr;
                }
                if (main_status == 1) {
                    if (second == 0) return integer(5, value_len);
                    if (second == 1) return integer(7, value_len);
                }
                return nullptr;
            }
            // Only type 1 sets the battery state; the others keep the initial 0 and therefore read
            // 5. In state 1 the current decides: positive gives 7, negative 2 and none 1.
            switch (battery_state) {
                case 1:
                    return integer(amps > 0 ? 7 : amps < 0 ? 2 : 1, value_len);
                case 2:
                    return integer(6, value_len);
                case 0:
                    return integer(5, value_len);
                default:
                    return nullptr;
            }
        case 4:
            // Scaled by 10/125 and rounded to the nearest whole number: 1,500 gives 120, and 1,510
            // gives 120.8, sent as 121. Types other than 1 leave the record zeroed and read 0.
            return integer(int32_t(std::lround(dev.battery_voltage * 10 / 125.0)), value_len);
        case 5:
            // While the battery is in state 1 with a positive current this reads 0; otherwise it
            // is the level from the record.
            return integer(battery_state == 1 && amps > 0 ? 0 : dev.battery_level, value_len);
        case 6:
            if (kind == 1) return integer(battery_state == 1 ? 1 : 2, value_len);
            if (kind == 2) {
                // With the second supply at 0 the answer is 2, except on a dc_type 3 device whose
                // main supply is also 0, which gives 1.
                if (second == 0) return integer(ups && main_status == 0 ? 1 : 2, value_len);
                if (second == 1) return integer(1, value_len);
                return integer(0, value_len);
            }
            if (second == 0) return integer(2, value_len);
            if (second == 1) return integer(1, value_len);
            return integer(0, value_len);
        default:
            return nullptr;
    }
}

// ---- the table ----

namespace {

using fv = agentx_find_var_fn;
constexpr uint8_t I = AGENTX_TYPE_INTEGER, S = AGENTX_TYPE_OCTET_STRING, C = AGENTX_TYPE_COUNTER64;
constexpr uint8_t RO = AGENTX_ACCESS_RO, RW = AGENTX_ACCESS_RW;

// Two equal tables, so that the registrations under the two prefixes do not share row records.
agentx_mib_variable rows_a[SYSM_PRIVATE_MIB_ROWS];
agentx_mib_variable rows_b[SYSM_PRIVATE_MIB_ROWS];

// A compact form of a library row; len says how many of the four OID parts are used.
struct row_spec {
    uint8_t magic, type, access;
    fv find;
    uint8_t len;
    uint32_t oid[4];
};

// The magic is private to each getter and need not equal the last OID part: copy magic 6 answers
// at 10.7. Rows stand in ascending OID order. A new row needs a case in its getter, a case in the
// setter if it is writable, and a matching SYSM_PRIVATE_MIB_ROWS.
const row_spec kRows[SYSM_PRIVATE_MIB_ROWS] = {
    {3, I, RW, sysm_mib_scalars_get, 1, {1}},
    {6, I, RW, sysm_mib_scalars_get, 1, {6}},
    {1, I, RO, sysm_mib_power_modules_get, 4, {7, 1, 1, 1}},
    {2, I, RO, sysm_mib_power_modules_get, 4, {7, 1, 1, 2}},
    {3, I, RO, sysm_mib_power_modules_get, 4, {7, 1, 2, 1}},
    {4, I, RO, sysm_mib_power_modules_get, 4, {7, 1, 2, 2}},
    {5, I, RO, sysm_mib_power_modules_get, 4, {7, 1, 5, 1}},
    {6, I, RO, sysm_mib_power_modules_get, 4, {7, 1, 5, 2}},
    {1, S, RW, sysm_mib_copy_get, 2, {10, 1}},
    {2, S, RW, sysm_mib_copy_get, 2, {10, 2}},
    {3, S, RW, sysm_mib_copy_get, 2, {10, 3}},
    {4, S, RW, sysm_mib_copy_get, 2, {10, 4}},
    {5, S, RW, sysm_mib_copy_get, 2, {10, 5}},
    {6, I, RW, sysm_mib_copy_get, 2, {10, 7}},
    {7, I, RW, sysm_mib_copy_get, 2, {10, 8}},
    {8, I, RO, sysm_mib_copy_get, 2, {10, 9}},
    {1, S, RO, sysm_mib_system_get, 2, {11, 1}},
    {2, I, RO, sysm_mib_system_get, 2, {11, 2}},
    {3, I, RO, sysm_mib_system_get, 2, {11, 3}},
    {4, I, RO, sysm_mib_system_get, 2, {11, 4}},
    {5, I, RO, sysm_mib_system_get, 2, {11, 5}},
    {6, I, RO, sysm_mib_system_get, 2, {11, 6}},
    {7, I, RO, sysm_mib_system_get, 2, {11, 7}},
    {8, I, RO, sysm_mib_system_get, 2, {11, 8}},
    {9, I, RO, sysm_mib_system_get, 2, {11, 9}},
    {10, I, RO, sysm_mib_system_get, 2, {11, 10}},
    {11, I, RO, sysm_mib_system_get, 2, {11, 11}},
    {12, I, RO, sysm_mib_system_get, 2, {11, 14}},
    {13, I, RO, sysm_mib_system_get, 2, {11, 15}},
    {14, I, RO, sysm_mib_system_get, 2, {11, 25}},
    {3, I, RO, sysm_mib_fan_get, 3, {12, 1, 3}},
    {10, I, RO, sysm_mib_fan_get, 3, {12, 1, 10}},
    {4, S, RW, sysm_mib_scalars_get, 1, {13}},
    {5, S, RO, sysm_mib_scalars_get, 1, {15}},
    {1, S, RW, sysm_mib_user_get, 2, {22, 1}},
    {2, S, RW, sysm_mib_user_get, 2, {22, 2}},
    {3, I, RW, sysm_mib_user_get, 2, {22, 3}},
    {4, I, RW, sysm_mib_user_get, 2, {22, 4}},
    {5, I, RW, sysm_mib_user_get, 2, {22, 5}},
    {2, I, RO, sysm_mib_power_get, 2, {23, 2}},
    {3, I, RO, sysm_mib_power_get, 2, {23, 3}},
    {4, I, RO, sysm_mib_power_get, 2, {23, 4}},
    {5, I, RO, sysm_mib_power_get, 2, {23, 5}},
    {6, I, RO, sysm_mib_power_get, 2, {23, 6}},
    {7, S, RO, sysm_mib_scalars_get, 1, {105}},
    {2, S, RO, sysm_mib_scalars_get, 1, {200}},
    {1, C, RW, sysm_mib_scalars_get, 1, {201}},
};

void fill(agentx_mib_variable *rows)
{
    for (size_t i = 0; i < SYSM_PRIVATE_MIB_ROWS; ++i) {
        const row_spec &r = kRows[i];
        // Cleared first, so the unused OID parts and the fields not set here are zero.
        rows[i] = {};
        rows[i].magic = r.magic;
        rows[i].type = r.type;
        rows[i].access = r.access;
        rows[i].find_var = r.find;
        rows[i].oid_len = r.len;
        for (uint8_t k = 0; k < r.len; ++k) rows[i].oid[k] = r.oid[k];
    }
}

}  // namespace

agentx_mib_variable *sysm_private_mib_rows(int which)
{
    agentx_mib_variable *rows = which == 0 ? rows_a : rows_b;
    // A null getter in the first row marks a table not yet filled. Later calls return the same
    // table without rewriting rows that may already be registered.
    if (rows[0].find_var == nullptr) fill(rows);
    return rows;
}

int private_mib_register(lib_globals *g, const uint32_t *prefix, uint32_t prefix_len)
{
    static int registered = 0;
    // Calls alternate between the tables: the first gets rows_a, the second rows_b. The tables are
    // static because registered rows must outlive this call.
    agentx_mib_variable *rows = sysm_private_mib_rows(registered++ % 2);
    return agentx_register_mib_module(g, rows, int(SYSM_PRIVATE_MIB_ROWS), prefix, prefix_len) !=
                   nullptr
               ? 0
               : -1;
}

int sysm_private_mib_write_state_init(lib_globals *)
{
    sysm_mib_user_state = {};
    // Clearing the record would leave privilege 0, which the setter does not accept, so the
    // default is put back.
    sysm_mib_user_state.privilege = 15;
    uint64_t total = 0, used = 0;
    // A failed reading does not fail the init; the total keeps its earlier value, 0 on the first
    // run.
    if (sysm_flash_usage_get(&total, &used) == 0) flash_total_at_start = total;
    return 0;
}
