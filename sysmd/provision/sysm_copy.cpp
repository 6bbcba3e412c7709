// Copy and upgrade: the copy lock, the two copy jobs with their status pages and the copy
// objects' writes, and the text helpers.
#include "sysmd/provision/sysm_copy.h"

#include <arpa/inet.h>
#include <sys/mman.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "lib/base/lib_globals.h"
#include "lib/base/lib_utils.h"
#include "lib/base/ovra_error_codes.h"
#include "sysmd/provision/pal_copy.h"
#include "sysmd/sysm_error_codes.h"
#include "sysmd/sysm_root.h"

// Keeps the state of two file copies, one set up by SNMP writes and one preset to save the running
// configuration, each with a status word in its own shared mapping. sysm_copy_requests_init has to
// run first, since it makes those pages and fills the presets. Writes to objects 1 to 6 then fill
// the SNMP request one field at a time, and a write to object 7 takes the copy lock, checks the
// local names and hands the request to sysm_copy_start. The lock is a separate word reached
// through the daemon master, so both lock functions cope with its absence.
sysm_copy_request sysm_copy_snmp_job;
sysm_copy_request sysm_copy_save_job;
int sysm_copy_save_timeout_ms = 30000;
bool sysm_copy_curl_insecure = true;

namespace {

// Punctuation accepted beside letters and digits in objects 1 and 2; kFileChars adds the slash and
// the backslash for objects 4 and 5.
constexpr const char *kNameChars = "[]().-_=*\"$^:#~}{&<>%!+,";
constexpr const char *kFileChars = "[]().-_=*\"$^:#~}{&<>%!+,/\\";

volatile uint32_t *lock_page()
{
    sysm_master *m = sysm_master_get(sysm_lib_globals());
    return m != nullptr ? m->copy_lock : nullptr;
}

volatile uint32_t *page_map()
{
    // A shared mapping stays one page across fork, so a status written by a child process is seen
    // by the daemon; a private one would give the child its own copy.
    void *p =
        mmap(nullptr, sizeof(uint32_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    auto *w = static_cast<volatile uint32_t *>(p);
    *w = SYSM_COPY_IDLE;
    return w;
}

void text_store(char *dest, const uint8_t *value, size_t len)
{
    memcpy(dest, value, len);
    dest[len] = '\0';
}

}  // namespace

void sysm_copy_status_set(sysm_copy_request *job, uint32_t v)
{
    if (job->status != nullptr) *job->status = v;
}

uint32_t sysm_copy_status_get(const sysm_copy_request *job)
{
    return job->status_missing || job->status == nullptr ? 0 : *job->status;
}

int sysm_copy_requests_init(lib_globals *)
{
    int rc = 0;
    for (sysm_copy_request *job : {&sysm_copy_snmp_job, &sysm_copy_save_job}) {
        // The old page goes before the memset, which would wipe the pointer needed to unmap it.
        if (job->status != nullptr) munmap(const_cast<uint32_t *>(job->status), sizeof(uint32_t));
        memset(job, 0, sizeof *job);
        job->status = page_map();
        if (job->status == nullptr) {
            job->status_missing = 1;
            rc = -1;
        }
    }
    // The presets come after the loop because its memset clears both requests.
    snprintf(sysm_copy_save_job.source, SYSM_COPY_TEXT, "%s", SYSM_RUNNING_CONFIG);
    snprintf(sysm_copy_save_job.destination, SYSM_COPY_TEXT, "%s", SYSM_STARTUP_CONFIG);
    sysm_copy_save_job.protocol = SYSM_COPY_PROTO_LOCAL;
    sysm_copy_save_job.direction = SYSM_COPY_UPLOAD;
    return rc;
}

int sysm_copy_lock_set(int take)
{
    volatile uint32_t *lock = lock_page();
    if (lock == nullptr) return RESULT_ERROR;
    if (take == 1) {
        if (*lock == 1) return RESULT_ERROR;
        *lock = 1;
        return 0;
    }
    *lock = 0;
    return 0;
}

bool sysm_copy_lock_held()
{
    volatile uint32_t *lock = lock_page();
    return lock != nullptr && *lock == 1;
}

int sysm_copy_object_set(uint32_t object, const uint8_t *value, size_t value_len, uint8_t type)
{
    sysm_copy_request *job = &sysm_copy_snmp_job;
    if (object >= 1 && object <= 5) {
        if (value == nullptr) return SYSM_SNMP_GEN_ERR;
        if (type != SYSM_SNMP_TYPE_OCTET_STRING) return SYSM_SNMP_WRONG_TYPE;
        // A text of exactly SYSM_COPY_TEXT bytes is refused too, because text_store adds a
        // terminator.
        if (value_len >= SYSM_COPY_TEXT) return SYSM_SNMP_WRONG_LENGTH;
        char text[SYSM_COPY_TEXT];
        text_store(text, value, value_len);
        // A zero byte inside the value would cut the text short: the three bytes a, 0, b give
        // strlen 1, not 3.
        if (strlen(text) != value_len) return SYSM_SNMP_WRONG_VALUE;
        if (object == 3) {
            in_addr a{};
            if (inet_pton(AF_INET, text, &a) != 1) return SYSM_SNMP_WRONG_VALUE;
            // Host order puts the first octet on top: 224 to 239 are 0xe0 to 0xef, so the upper
            // four bits are 0xe for multicast.
            uint32_t h = ntohl(a.s_addr);
            if (h == 0 || h == 0xffffffffu || (h >> 28) == 0xe) return SYSM_SNMP_WRONG_VALUE;
        } else {
            if (sysm_text_chars_valid(text, object <= 2 ? kNameChars : kFileChars) != 0)
                return SYSM_SNMP_WRONG_VALUE;
            // curl splits "user:password" at the first ':'.
            if (object == 1 && strchr(text, ':') != nullptr) return SYSM_SNMP_WRONG_VALUE;
        }
        char *dest[] = {job->user, job->password, job->server, job->source, job->destination};
        memcpy(dest[object - 1], text, value_len + 1);
        return SYSM_SNMP_NO_ERROR;
    }
    if (object != 6 && object != 7) return SYSM_SNMP_GEN_ERR;
    if (value == nullptr) return SYSM_SNMP_GEN_ERR;
    if (type != SYSM_SNMP_TYPE_INTEGER || value_len != sizeof(int32_t)) return SYSM_SNMP_WRONG_TYPE;
    int32_t v;
    memcpy(&v, value, sizeof v);
    if (object == 6) {
        if (v < 1 || v > 5) return SYSM_SNMP_WRONG_VALUE;
        job->protocol = static_cast<uint32_t>(v);
        return SYSM_SNMP_NO_ERROR;
    }
    if (v != SYSM_COPY_UPLOAD && v != SYSM_COPY_DOWNLOAD) return SYSM_SNMP_WRONG_VALUE;
    if (job->status_missing) return SYSM_SNMP_GEN_ERR;
    // From here the lock is held, so a failed name check has to release it before returning.
    if (sysm_copy_lock_set(1) != 0) return SYSM_SNMP_GEN_ERR;
    job->direction = static_cast<uint32_t>(v);
    // Local names stay in the flash folder: one path component.
    bool ok = job->protocol == SYSM_COPY_PROTO_LOCAL
                  ? sysm_local_name_ok(job->source) && sysm_local_name_ok(job->destination)
                  : sysm_local_name_ok(v == SYSM_COPY_UPLOAD ? job->source : job->destination);
    if (!ok) {
        sysm_copy_lock_set(0);
        sysm_copy_status_set(job, SYSM_COPY_FAILED);
        return SYSM_SNMP_GEN_ERR;
    }
    sysm_copy_start(job);
    return SYSM_SNMP_NO_ERROR;
}

int sysm_text_chars_valid(const char *text, const char *extra)
{
    if (text == nullptr) return RESULT_ERROR;
    for (const char *p = text; *p != '\0'; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        // The bound keeps isalnum to ASCII whatever the locale, and the unsigned type keeps it
        // from receiving a negative value.
        if (c < 128 && isalnum(c)) continue;
        if (extra != nullptr && strchr(extra, c) != nullptr) continue;
        return RESULT_ERROR;
    }
    return 0;
}

bool sysm_curl_user_line(std::string_view credentials, std::string *out)
{
    out->clear();
    if (!text_is_clean(credentials)) return false;
    *out = "user = \"";
    // Credentials bob:x"y come out as user = "bob:x\"y" and a line end.
    for (char c : credentials) {
        if (c == '"' || c == '\\') out->push_back('\\');
        out->push_back(c);
    }
    *out += "\"\n";
    return true;
}

int sysm_remote_mgmt_init()
{
    lib_globals *g = sysm_lib_globals();
    if (g == nullptr) return RESULT_ERROR;
    sysm_copy_cli_init(g);
    return 0;
}

int sysm_remote_mgmt_shutdown()
{
    return 0;
}
