// Host commands of every daemon: host name, enable and disable, configuration mode with its
// single-writer lock, the message-of-the-day banner and the enable password.
#include "lib/cli/host_cmd.h"

#include <crypt.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/base/crypt_to64.h"
#include "lib/base/lib_globals.h"
#include "lib/base/lib_utils.h"
#include "lib/base/memory.h"
#include "lib/cli/cli.h"
#include "lib/cli/cli_cmd.h"
#include "lib/cli/vr_host.h"
#include "lib/ifmd/ifmd_client.h"
#include "lib/ifmd/ifmd_codec_host.h"
#include "lib/ifmd/ifmd_send.h"
#include "lib/log/log.h"
#include "lib/net/vr.h"
#include "platform/hostname.h"

// Changes the host record of a VR on behalf of CLI commands, and the system's host name along with
// it. The handlers check the typed text first, then replace strings that the record owns, so
// refused input leaves the old value in place. A new host name goes to the system, then into the
// record, and is then announced to the interface daemon, the VR's hook and syslog. Configuration
// mode is guarded by lock_owner, which counts while multi_config is 0. The pointer below, when
// set, takes the place of the default syslog reload.
void (*host_syslog_reload)(lib_globals *g) = nullptr;

namespace {

constexpr mfh_memory_type MTYPE_HOST = 0;  // accepted and ignored by the allocator
// An exclusive bound: ids from 7 upwards are refused before their hash length is looked up.
constexpr int kMaxCryptId = 7;
constexpr size_t kMaxSaltLen = 16;
// Also exclusive. The longest accepted text is a SHA-512 one: 3 characters of "$6$", 16 of salt,
// one "$" and 86 of hash make 106.
constexpr size_t kMaxHashText = 107;
constexpr size_t kDesLen = 13;

void str_replace(char **field, const char *value)
{
    // The old string goes first, so value must not point into it. A null value leaves the field
    // null, which means "not set".
    std::free(*field);
    *field = value != nullptr ? mfh_strdup(MTYPE_HOST, value) : nullptr;
}

bool crypt_char(char c)
{
    // strchr also finds the terminating NUL of the alphabet, so '\0' has to be ruled out
    // separately.
    return c != '\0' && std::strchr(CRYPT_SALT_ALPHABET, c) != nullptr;
}

bool crypt_chars(const char *p, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (!crypt_char(p[i])) return false;
    // An empty run passes, which is what lets a hash with no salt through the format check.
    return true;
}

size_t crypt_hash_len(int id)
{
    switch (id) {
        case 1:
            return 22;  // MD5
        case 5:
            return 43;  // SHA-256
        case 6:
            return 86;  // SHA-512
        default:
            // The format check refuses an empty hash as well, so 0 cannot match and ids such as 2
            // or 3 are turned down.
            return 0;  // no valid length
    }
}

// After a host-name change: the interface daemon, the VR's hook and syslog learn the name.
void hostname_announce(vr *v, const char *name)
{
    // v must not be null, but its owner may be: then the interface daemon is left out and the
    // reload gets a null daemon.
    lib_globals *g = v->owner;
    if (g != nullptr) ifmd_client_send_hostname(g->ifmd, name);
    if (v->host != nullptr && v->host->hostname_hook != nullptr) v->host->hostname_hook(v);
    if (host_syslog_reload != nullptr)
        host_syslog_reload(g);
    else
        pal_syslog_reload_start(g);
}

// ---- handlers ----

int cmd_hostname(cli_context *ctx, int argc, char **argv)
{
    if (argc < 1) return 1;
    const char *name = argv[0];
    // host_hostname_valid refuses long names too. Testing the length first gives the user the more
    // exact message.
    if (std::strlen(name) > HOST_NAME_MAX_LEN) {
        CLI_OUT(ctx, "Hostname text size should not be greater than %d characters\n",
                static_cast<int>(HOST_NAME_MAX_LEN));
        return 1;
    }
    if (!host_hostname_valid(name)) {
        CLI_OUT(ctx, "%% Hostname must not contain blanks, control characters, '/', '#' or '\\'\n");
        return 1;
    }
    return host_hostname_set(vr_host_context_vr(ctx), name) == 0 ? 0 : 1;
}

int cmd_no_hostname(cli_context *ctx, int argc, char **argv)
{
    // Without an argument the name passed is null, which removes whatever name is configured. With
    // one, it has to match the configured name.
    int rc = host_hostname_unset(vr_host_context_vr(ctx), argc > 0 ? argv[0] : nullptr);
    if (rc == 0) return 0;
    if (rc == HOST_HOSTNAME_NOT_FOUND)
        CLI_OUT(ctx, "%% Hostname not found.\n");
    else if (rc == HOST_HOSTNAME_DEFAULT)
        CLI_OUT(ctx, "%% Default Hostname cannot be removed.\n");
    else
        CLI_OUT(ctx, "%% %s\n", std::strerror(errno));
    return 1;
}

int cmd_enable(cli_context *ctx, int, char **)
{
    vr *v = vr_host_context_vr(ctx);
    // VR 0 leads to the higher privilege CLI_PRIV_INTERNAL, another VR to CLI_PRIV_ENABLE.
    uint8_t target = v != nullptr && v->id == 0 ? CLI_PRIV_INTERNAL : CLI_PRIV_ENABLE;
    // A session already at the target (or above it) keeps what it has.
    if (ctx->privilege >= target) return 0;
    vr_host *h = vr_host_get(v);
    if (h == nullptr || (h->enable == nullptr && h->enable_encrypt == nullptr))
        ctx->privilege = target;
    else
        ctx->mode = AUTH_REQUEST_MODE;
    return 0;
}

int cmd_disable(cli_context *ctx, int, char **)
{
    ctx->privilege = CLI_PRIV_NORMAL;
    return 0;
}

int cmd_configure(cli_context *ctx, int, char **)
{
    vr_host *h = vr_host_get(vr_host_context_vr(ctx));
    // While single access applies, a recorded owner is enough to refuse, whichever session it is.
    // The test comes before the mode change, so a refused session stays where it was.
    if (h != nullptr && h->multi_config == 0 && h->lock_owner != nullptr) {
        CLI_OUT(ctx, "VTY configuration is locked by other VTY\n");
        return 1;
    }
    // With several writers allowed no owner is recorded, so entering the mode then leaves the lock
    // alone.
    if (h != nullptr && h->multi_config == 0) vr_host_config_owner_set(h, ctx);
    ctx->mode = CONFIG_MODE;
    return 0;
}

int cmd_multi_config(cli_context *ctx, int, char **)
{
    vr_host *h = vr_host_get(vr_host_context_vr(ctx));
    if (h == nullptr) return 1;
    // The lock is given up before multi_config changes. In the other order the test for 0 would
    // fail and the owner would stay recorded.
    if (vr_host_config_owned_by(h, ctx) && h->multi_config == 0) h->lock_owner = nullptr;
    h->multi_config = 1;
    return 0;
}

int cmd_no_multi_config(cli_context *ctx, int, char **)
{
    vr_host *h = vr_host_get(vr_host_context_vr(ctx));
    if (h == nullptr) return 1;
    h->multi_config = 0;
    // The session that ends shared access becomes the single writer if the lock is free, so the
    // next "configure" is refused while it holds the lock.
    if (h->lock_owner == nullptr) vr_host_config_owner_set(h, ctx);
    return 0;
}

void motd_set(vr_host *h, char *text)
{
    // Takes over text, which is a heap string, the daemon's shared banner or null. The shared test
    // has to look at the old motd, so it comes before the assignment; freeing the shared banner
    // would break the other users of that string.
    if (!vr_host_motd_shared(h)) std::free(h->motd);
    h->motd = text;
}

int cmd_banner(cli_context *ctx, int argc, char **argv)
{
    vr_host *h = vr_host_get(vr_host_context_vr(ctx));
    if (h == nullptr || argc < 1) return 1;
    const char *text = argv[0];
    if (std::strlen(text) > HOST_BANNER_MAX_LEN) {
        CLI_OUT(ctx, "banner is too long, max allowed len %d\n",
                static_cast<int>(HOST_BANNER_MAX_LEN));
        return 1;
    }
    // The banner becomes one line of the configuration: line breaks are typed as "\n".
    if (!text_is_clean(text)) {
        CLI_OUT(ctx, "%% Banner text must not contain control characters\n");
        return 1;
    }
    // argv belongs to the parsed line while motd_set keeps the pointer, so the banner needs its
    // own heap copy.
    motd_set(h, mfh_strdup(MTYPE_HOST, text));
    return 0;
}

int cmd_banner_default(cli_context *ctx, int, char **)
{
    vr *v = vr_host_context_vr(ctx);
    vr_host *h = vr_host_get(v);
    if (h == nullptr) return 1;
    // The daemon's version banner is lent, not duplicated. vr_host_motd_shared is what later keeps
    // motd_set from freeing it.
    motd_set(h, v->owner != nullptr ? v->owner->version_banner : nullptr);
    return 0;
}

int cmd_no_banner(cli_context *ctx, int, char **)
{
    vr_host *h = vr_host_get(vr_host_context_vr(ctx));
    if (h == nullptr) return 1;
    motd_set(h, nullptr);
    return 0;
}

int cmd_show_banner(cli_context *ctx, int, char **)
{
    vr_host *h = vr_host_get(vr_host_context_vr(ctx));
    if (h == nullptr || h->motd == nullptr) return 0;
    // The unescaping rewrites its argument. Working on a copy leaves the stored banner with its
    // typed "\n" pairs, and so on one line of the configuration.
    char *copy = mfh_strdup(MTYPE_HOST, h->motd);
    cli_unescape_newlines(copy);
    CLI_OUT(ctx, "%s\n", copy);
    std::free(copy);
    return 0;
}

int cmd_enable_password(cli_context *ctx, int argc, char **argv)
{
    vr_host *h = vr_host_get(vr_host_context_vr(ctx));
    if (h == nullptr) return 1;
    if (argc < 1) {
        CLI_OUT(ctx, "Please specify password.\n");
        return 1;
    }
    // The keyword counts just when a second argument follows. With a single argument, the word
    // "encrypted" is itself taken as the password.
    if (argc >= 2 && std::strcmp(argv[0], "encrypted") == 0) {
        if (!host_password_crypt_format_check(argv[1])) {
            // The numbers repeat kDesLen and the lengths in crypt_hash_len, so a change there has
            // to be made here too.
            CLI_OUT(ctx,
                    "Unknown encryption string format.\nCorrect format:\nType      format\nDES  "
                    "    \"%d symbols encrypted password\"\nMD5      \"$%d$<0-16 symbols "
                    "salt>$<%d symbols hash>\"\nSHA256   \"$%d$<0-16 symbols salt>$<%d symbols "
                    "hash>\"\nSHA512   \"$%d$<0-16 symbols salt>$<%d symbols hash>\"\n\n",
                    13, 1, 22, 5, 43, 6, 86);
            return 1;
        }
        // The hash goes into both fields, so enable is not necessarily clear text; a non-null
        // enable_encrypt marks the hashed form.
        str_replace(&h->enable, argv[1]);
        str_replace(&h->enable_encrypt, argv[1]);
        return 0;
    }
    const char *password = argv[0];
    if (std::strlen(password) > HOST_PASSWORD_MAX_LEN) {
        CLI_OUT(ctx, "Password exceeds Max of %d characters\n",
                static_cast<int>(HOST_PASSWORD_MAX_LEN));
        return 1;
    }
    // The clear password is a line of the running configuration.
    if (!text_is_clean(password)) {
        CLI_OUT(ctx, "%% Password must not contain control characters\n");
        return 1;
    }
    str_replace(&h->enable, password);
    // Drops the hash of the previous password before a new one may be made, so an old hash cannot
    // stay beside the new password.
    str_replace(&h->enable_encrypt, nullptr);
    if (h->flags & VR_HOST_FLAG_PASSWORD_ENCRYPT) {
        char hash[HOST_CRYPT_HASH_SIZE];
        if (host_password_crypt(password, hash, sizeof hash) == 0)
            str_replace(&h->enable_encrypt, hash);
    }
    return 0;
}

int cmd_no_enable_password(cli_context *ctx, int, char **)
{
    vr_host *h = vr_host_get(vr_host_context_vr(ctx));
    if (h == nullptr) return 1;
    str_replace(&h->enable, nullptr);
    str_replace(&h->enable_encrypt, nullptr);
    return 0;
}

// ---- command table ----

constexpr const char *kShow = "Show running system information";
constexpr const char *kNo = "Negate a command or set its defaults";

// Help texts go by position to the words of the command. An array shared by a shorter command, as
// with "no enable password", simply has an entry left over.
const char *const h_show_version[] = {kShow, "Display software and hardware version", nullptr};
const char *const h_configure[] = {"Enter configuration mode", "Configure from the terminal",
                                   nullptr};
const char *const h_enable_password[] = {"Modify enable password parameters",
                                         "Assign the privileged level password",
                                         "Specify an encrypted password", "The password", nullptr};
const char *const h_no_enable_password[] = {kNo, "Modify enable password parameters",
                                            "Assign the privileged level password", "The password",
                                            nullptr};
const char *const h_banner[] = {"Define a login banner", "Set Message of the Day banner",
                                "Banner text (type \\n for a new line)", nullptr};
const char *const h_banner_default[] = {"Define a login banner", "Set Message of the Day banner",
                                        "Default banner", nullptr};
const char *const h_no_banner[] = {kNo, "Define a login banner", "Set Message of the Day banner",
                                   nullptr};
const char *const h_show_banner[] = {kShow, "Display banner information",
                                     "Message of the Day banner", nullptr};
const char *const h_multi[] = {"Allow several sessions", "Configuration mode",
                               "Access to configuration mode", nullptr};
const char *const h_no_multi[] = {kNo, "Allow several sessions", "Configuration mode",
                                  "Access to configuration mode", nullptr};
const char *const h_enable[] = {"Turn on privileged mode command", nullptr};
const char *const h_disable[] = {"Turn off privileged mode command", nullptr};
const char *const h_hostname[] = {"Set system's network name", "This system's network name",
                                  nullptr};
const char *const h_no_hostname[] = {kNo, "Set system's network name", "This system's network name",
                                     nullptr};

cli_command_def d_show_version{"show version", host_show_version, h_show_version, 0, 0, {}, 0, 0};
cli_command_def d_configure{"configure (terminal|)", cmd_configure, h_configure, 0, 0, {}, 0, 0};
cli_command_def d_enable_password{
    "enable password (encrypted|) WORD", cmd_enable_password, h_enable_password, 0, 0, {}, 0, 0};
cli_command_def d_no_enable_password{
    "no enable password", cmd_no_enable_password, h_no_enable_password, 0, 0, {}, 0, 0};
// Accepts the command with the old password typed after it. The handler ignores the text and
// clears the password either way.
cli_command_def d_no_enable_password_line{
    "no enable password LINE", cmd_no_enable_password, h_no_enable_password, 0, 0, {}, 0, 0};
cli_command_def d_banner{"banner motd LINE", cmd_banner, h_banner, 0, 0, {}, 0, 0};
cli_command_def d_banner_default{
    "banner motd default", cmd_banner_default, h_banner_default, 0, 0, {}, 0, 0};
cli_command_def d_no_banner{"no banner motd", cmd_no_banner, h_no_banner, 0, 0, {}, 0, 0};
cli_command_def d_show_banner{"show banner motd", cmd_show_banner, h_show_banner, 0, 0, {}, 0, 0};
cli_command_def d_multi{"multi config access", cmd_multi_config, h_multi, 0, 0, {}, 0, 0};
cli_command_def d_no_multi{
    "no multi config access", cmd_no_multi_config, h_no_multi, 0, 0, {}, 0, 0};
cli_command_def d_enable{"enable", cmd_enable, h_enable, 0, 0, {}, 0, 0};
cli_command_def d_disable{"disable", cmd_disable, h_disable, 0, 0, {}, 0, 0};
cli_command_def d_hostname{"hostname WORD", cmd_hostname, h_hostname, 0, 0, {}, 0, 0};
cli_command_def d_no_hostname{
    "no hostname (WORD|)", cmd_no_hostname, h_no_hostname, 0, 0, {}, 0, 0};

struct install_entry {
    cli_command_def *def;
    cli_mode_id mode;
    uint8_t privilege;
};

// A command defined above is reachable once it has an entry here, which names its mode and the
// lowest privilege that may run it. The records are static because the tree keeps pointers to
// them.
const install_entry kHostCommands[] = {
    {&d_show_version, EXEC_MODE, CLI_PRIV_NORMAL},
    {&d_configure, EXEC_MODE, CLI_PRIV_ENABLE},
    {&d_enable_password, CONFIG_MODE, CLI_PRIV_NORMAL},
    {&d_no_enable_password, CONFIG_MODE, CLI_PRIV_NORMAL},
    {&d_no_enable_password_line, CONFIG_MODE, CLI_PRIV_NORMAL},
    {&d_banner, CONFIG_MODE, CLI_PRIV_NORMAL},
    {&d_banner_default, CONFIG_MODE, CLI_PRIV_NORMAL},
    {&d_no_banner, CONFIG_MODE, CLI_PRIV_NORMAL},
    {&d_show_banner, EXEC_MODE, CLI_PRIV_NORMAL},
    {&d_multi, CONFIG_MODE, CLI_PRIV_NORMAL},
    {&d_no_multi, CONFIG_MODE, CLI_PRIV_NORMAL},
    {&d_enable, EXEC_MODE, CLI_PRIV_NORMAL},
    {&d_disable, EXEC_MODE, CLI_PRIV_NORMAL},
    {&d_hostname, CONFIG_MODE, CLI_PRIV_NORMAL},
    {&d_no_hostname, CONFIG_MODE, CLI_PRIV_NORMAL},
};

}  // namespace

bool host_hostname_valid(const char *name)
{
    if (name == nullptr || name[0] == '\0' || std::strlen(name) > HOST_NAME_MAX_LEN) return false;
    // The name ends up in files read line by line: in a PAM module's arguments (client_id=) '#'
    // cuts the line and a backslash at its end joins the next one.
    return word_is_clean(name) && std::strpbrk(name, "/#\\") == nullptr;
}

int host_hostname_apply(const char *name, vr *v)
{
    if (name == nullptr) {
        errno = EINVAL;
        return -1;
    }
    // The zeroed array has one byte more than strncpy may fill, so the name is terminated even
    // when it is cut to HOST_NAME_MAX_LEN.
    char buf[HOST_NAME_MAX_LEN + 1] = {};
    std::strncpy(buf, name, HOST_NAME_MAX_LEN);
    // The steps run from the running system to the daemon's copy to the file. If this one fails,
    // the other two are untouched; if the file write fails, the result is -1 although the new name
    // is already in use.
    if (pal_hostname_set(buf) != 0) return -1;
    if (v != nullptr && v->owner != nullptr)
        std::snprintf(v->owner->hostname, sizeof v->owner->hostname, "%s", buf);
    if (pal_hostname_file_write(buf) != 0) return -1;
    return 0;
}

int host_hostname_set(vr *v, const char *name)
{
    if (name == nullptr) return -1;
    // A failure to rename the system leaves the configured name in place, as on the board.
    host_hostname_apply(name, v);
    vr_host *h = vr_host_get(v);
    if (h == nullptr) return 0;
    // An unchanged name has been applied to the system again above, but is not announced a second
    // time.
    if (h->name != nullptr && std::strncmp(h->name, name, HOST_NAME_MAX_LEN) == 0) return 0;
    str_replace(&h->name, name);
    // v is not null here, since a host record was found for it. The name passed on is the record's
    // own copy.
    hostname_announce(v, h->name);
    return 0;
}

int host_hostname_unset(vr *v, const char *name)
{
    vr_host *h = vr_host_get(v);
    if (h == nullptr) return 0;
    // A name that was given must equal the configured one, so a mistyped "no hostname" changes
    // nothing. With no name configured, a given one is not found either.
    if (name != nullptr && (h->name == nullptr || std::strcmp(h->name, name) != 0))
        return HOST_HOSTNAME_NOT_FOUND;
    str_replace(&h->name, nullptr);
    char device[IFMD_DEVICE_NAME_SIZE];
    ifmd_get_device_name(device, v);
    // Without an answer from the interface daemon there is no default name to apply; the
    // system keeps its current one rather than becoming nameless.
    if (host_hostname_valid(device)) host_hostname_apply(device, v);
    hostname_announce(v, device);
    return 0;
}

int ifmd_client_send_hostname(ifmd_client *client, const char *name)
{
    if (client == nullptr || client->conn == nullptr || !client->conn->ready) return -1;
    // The fixed-size name field must fit into one message beside the header.
    if (IFMD_MSG_MAX_SIZE - IFMD_MSG_HEADER_SIZE < IFMD_LLDP_HOST_NAME_SIZE) return -1;
    // A name of 256 characters or more is sent as null and not cut short; 255 is the longest that
    // goes out.
    if (name != nullptr && std::strlen(name) >= 256) name = nullptr;
    return ifmd_send_lldp_host_name(client->conn, name);
}

int host_password_crypt_format_check(const char *text)
{
    if (text == nullptr) return 0;
    size_t len = std::strlen(text);
    const char *first = std::strchr(text, '$');
    // Text without "$" can only be the DES form: exactly 13 characters, each from the crypt
    // alphabet.
    if (first == nullptr) return len == kDesLen && crypt_chars(text, len) ? 1 : 0;
    if (first != text || len >= kMaxHashText) return 0;
    // The tests stop at the first mismatch, so for a lone "$" the NUL at text[1] ends the check
    // before text[2] is read.
    if (text[1] < '0' || text[1] > '9' || text[2] != '$') return 0;
    int id = text[1] - '0';
    const char *salt = text + 3;
    // Splits the rest at the next "$". In "$5$ab$" followed by 43 characters the id is 5, the salt
    // "ab" has length 2, and the hash length 43 matches crypt_hash_len(5).
    const char *third = std::strchr(salt, '$');
    if (third == nullptr || id >= kMaxCryptId) return 0;
    size_t salt_len = static_cast<size_t>(third - salt);
    const char *hash = third + 1;
    size_t hash_len = std::strlen(hash);
    if (hash_len == 0 || hash_len != crypt_hash_len(id) || salt_len > kMaxSaltLen) return 0;
    // Only the crypt alphabet: the hash becomes a line of the configuration.
    return crypt_chars(salt, salt_len) && crypt_chars(hash, hash_len) ? 1 : 0;
}

int host_password_crypt_with_salt(const char *password, const char *setting, char *out, size_t size)
{
    if (password == nullptr || setting == nullptr || out == nullptr || size == 0) return -1;
    const char *hash = crypt(password, setting);
    // crypt reports failure as null or as a text beginning with "*", depending on the library. A
    // hash that just fills size is refused as well, because its NUL would not fit.
    if (hash == nullptr || hash[0] == '*' || std::strlen(hash) >= size) return -1;
    // crypt returns a buffer of its own that a later call overwrites, so the result is copied out
    // at once.
    std::memcpy(out, hash, std::strlen(hash) + 1);
    return 0;
}

int host_password_crypt(const char *password, char *out, size_t size)
{
    int32_t words[2];
    uint8_t *p = reinterpret_cast<uint8_t *>(words);
    size_t got = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted. The loop goes on from what
    // it has, and gives up on another error so that no hash is made from a half-filled salt.
    while (got < sizeof words) {
        ssize_t n = getrandom(p + got, sizeof words - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        got += static_cast<size_t>(n);
    }
    // "$6$" selects SHA-512. The two words become four salt characters each, at offsets 3 to 6 and
    // 7 to 10, and offset 11 takes the NUL, which makes 12 bytes.
    char setting[3 + 8 + 1] = {'$', '6', '$'};
    crypt_to64(setting + 3, words[0]);
    crypt_to64(setting + 7, words[1]);
    setting[11] = '\0';
    return host_password_crypt_with_salt(password, setting, out, size);
}

void cli_unescape_newlines(char *text)
{
    if (text == nullptr) return;
    // Rewrites in place: w cannot overtake r, since a pair read gives one character written. The
    // four characters a, backslash, n, b become a, line feed, b. A backslash before another
    // character, or at the end, is kept as it is.
    char *w = text;
    for (const char *r = text; *r != '\0'; r++) {
        if (r[0] == '\\' && r[1] == 'n') {
            *w++ = '\n';
            // Steps over the "n" of the pair; the loop's own increment steps over the backslash.
            r++;
        } else {
            *w++ = *r;
        }
    }
    *w = '\0';
}

void host_commands_install(lib_globals *g)
{
    // As the commands go straight into the tree, it has to be created before this call; otherwise
    // the call does nothing.
    if (g == nullptr || g->ctree == nullptr) return;
    for (const install_entry &e : kHostCommands)
        cli_install_command(g->ctree, e.mode, e.privilege, 0, e.def);
}
