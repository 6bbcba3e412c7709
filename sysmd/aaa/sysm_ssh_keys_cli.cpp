// SSH key commands: host key generation and removal, user key pairs, a user's authorized keys
// from the flash, "clear ssh hosts" and the key shows.
#include "sysmd/aaa/sysm_ssh.h"

#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/lib_globals.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/cli/cli.h"
#include "lib/cli/cli_cmd.h"
#include "sysmd/aaa/pal_ssh.h"
#include "sysmd/pal_passwd.h"
#include "sysmd/sysm_error_codes.h"
#include "sysmd/sysm_hooks.h"
#include "sysmd/sysm_job.h"
#include "sysmd/sysm_root.h"

namespace {

// Frames a failure block above and below. It brings its own newline, as the failure texts do, so
// the pieces can be joined without separators.
const char *const kFailBlockLine = "*************************************************\n";
const char *const kRsaHeading = "***************** RSA KEY ***********************\n";
const char *const kEcdsaHeading = "***************** ECDSA KEY ********************\n";
const char *const kRsaFailure = "could not retrieve RSA key information\n";
const char *const kEcdsaFailure = "could not retrieve ECDSA key information\n";

// The texts of one pair's block in a key show.
struct key_pair_show {
    // Selects which stored pair pal_ssh_key_pair_read fetches. The three texts below only shape
    // the output.
    pal_ssh_key_pair pair;
    const char *heading;
    // Used directly as an snprintf format with one string argument, so it must hold exactly one %s
    // and no other conversion.
    const char *key_format;
    const char *failure;
};
// These four constants have static lifetime, and key_block_step depends on that: its callback
// keeps a reference to the pair, not a copy.
const key_pair_show kHostRsaPair = {pal_ssh_key_pair::host_rsa, kRsaHeading, " ssh-rsa  %s \n",
                                    kRsaFailure};
const key_pair_show kHostEcdsaPair = {pal_ssh_key_pair::host_ecdsa, kEcdsaHeading,
                                      " ssh-ecdsa\n %s \n", kEcdsaFailure};
const key_pair_show kUserRsaPair = {pal_ssh_key_pair::user_rsa, kRsaHeading, " ssh-rsa  %s \n",
                                    kRsaFailure};
const key_pair_show kUserEcdsaPair = {pal_ssh_key_pair::user_ecdsa, kEcdsaHeading,
                                      " ssh-dss  %s \n", kEcdsaFailure};

// Gives three lines: the frame, the failure text, the frame again. The text must end in its own
// newline, or the lower frame would run on behind it.
std::string failure_block(const char *failure)
{
    return std::string(kFailBlockLine) + failure + kFailBlockLine;
}

// The pair's show block into the job's text: heading, key lines, fingerprint (made once the keys
// were read); the failure block when a read fails. next gets 0 or the failed read's code.
void key_block_step(sysm_job *job, const pal_ssh_dir_ref &dir, const std::string &dir_path,
                    const key_pair_show &pair, std::function<void(sysm_job *job, int rc)> next)
{
    // The pair is captured by reference and next by value. A caller must therefore pass a pair
    // that still exists when the read calls back, while next may be a temporary.
    pal_ssh_key_pair_read(job, dir, dir_path, pair.pair,
                          [&pair, next](sysm_job *job, int rc, const std::vector<std::string> &keys,
                                        const std::string &fp) {
                              // A failed read does not finish the job. The failure block is added
                              // and next decides what follows: the host show carries on with
                              // ECDSA, the user show stops.
                              if (rc != 0) {
                                  job->text += failure_block(pair.failure);
                                  return next(job, rc);
                              }
                              job->text += pair.heading;
                              for (const std::string &k : keys) {
                                  // One buffer per key line. snprintf keeps at most 8191
                                  // characters of the formatted text and always terminates it.
                                  char line[8192];
                                  snprintf(line, sizeof line, pair.key_format, k.c_str());
                                  job->text += line;
                              }
                              // The fingerprint comes after the last key line, and the row of
                              // stars closes the block, so two blocks in a row stay visibly apart.
                              job->text += "\n" + fp +
                                           "\n************************************************\n";
                              // next runs once on either path. Nothing in this step finishes the
                              // job, so the last continuation in the chain has to do it.
                              next(job, 0);
                          });
}

// The key shows: jobs of sysm_jobs_shared (ssh-keygen makes each fingerprint), the answer
// deferred (in place when ctx cannot answer later).
int sysm_ssh_show_host_keys(cli_context *ctx)
{
    // The lambda only collects text in job->text. The command's answer is complete when some path
    // calls sysm_job_finish, and each path does so once.
    return sysm_job_submit(&sysm_jobs_shared, ctx, [](sysm_job *job) {
        // The result is a mask with one bit per pair type, so 0 means that no pair exists and one
        // common message replaces two failure blocks.
        if (sysm_ssh_host_keys_present() == 0) {
            job->text =
                "************************************** \n"
                "could not retrieve any key information \n"
                "************************************** \n";
            return sysm_job_finish(job, 0);
        }
        // With any pair present both shown pairs are read: a missing one is a failed read and
        // prints its failure block (an ECDSA-only switch shows the RSA failure block first).
        std::string path;
        // dir and path are locals of this lambda, so the continuation below captures them by
        // value: the ECDSA step may start after the lambda has returned.
        pal_ssh_dir_ref dir = pal_ssh_host_key_dir(&path);
        // The unnamed int is the RSA result, ignored on purpose of the sequence: with only an RSA
        // pair the output is the RSA block followed by the ECDSA failure block.
        key_block_step(job, dir, path, kHostRsaPair, [dir, path](sysm_job *job, int) {
            key_block_step(job, dir, path, kHostEcdsaPair,
                           [](sysm_job *job, int) { sysm_job_finish(job, 0); });
        });
    });
}

// The account is looked up before a job exists, so a bad name is answered directly by the handler.
// A negative code goes to the common user error printer, while a positive one means there is no
// such account to show.
int sysm_ssh_show_user_keys(cli_context *ctx, const char *user)
{
    pal_ssh_key_user u;
    int rc = pal_ssh_key_user_get(user, &u);
    if (rc < 0) return sysm_hook.user_result_print(ctx, rc);
    if (rc != 0) {
        cli_say(ctx, "%% Please create a user first\n");
        return 1;
    }
    // u is copied into the job because it is a local of the handler, which may have returned
    // before the job runs.
    return sysm_job_submit(&sysm_jobs_shared, ctx, [u](sysm_job *job) {
        std::string path;
        pal_ssh_dir_ref dir = pal_ssh_user_key_dir(u, &path);
        // Named because two paths lead here: straight on when there is no RSA pair, and as the
        // continuation of a printed RSA block. It holds its own copies of dir and path, so it can
        // be stored in that continuation.
        auto ecdsa = [dir, path](sysm_job *job) {
            // A missing pair is answered without starting a read, with the same failure block that
            // a failed read would give.
            if (!pal_ssh_key_pair_present(*dir, pal_ssh_key_pair::user_ecdsa)) {
                job->text += failure_block(kEcdsaFailure);
                return sysm_job_finish(job, 0);
            }
            key_block_step(job, dir, path, kUserEcdsaPair,
                           [](sysm_job *job, int) { sysm_job_finish(job, 0); });
        };
        // A missing RSA pair does not end the show, unlike a failed read of an existing one: its
        // failure block is printed and the ECDSA part still follows.
        if (!pal_ssh_key_pair_present(*dir, pal_ssh_key_pair::user_rsa)) {
            job->text += failure_block(kRsaFailure);
            return ecdsa(job);
        }
        // A failed RSA pair ends the show.
        key_block_step(job, dir, path, kUserRsaPair, [ecdsa](sysm_job *job, int rc) {
            // The job still finishes with 0, since the failure block already in its text tells the
            // operator what happened.
            if (rc != 0) return sysm_job_finish(job, 0);
            ecdsa(job);
        });
    });
}

// A key length given as text into *bits (left 0 without one); false after printing that what is
// invalid.
bool length_bits(cli_context *ctx, const char *length, const char *what, int *bits)
{
    if (length == nullptr) return true;
    int status = 0;
    *bits = cli_parse_int(length, &status);
    // Only text that is not a number is refused here. The ranges, such as <1024-3072> for host
    // keys and <768-2048> for users, stand in the command strings alone.
    if (status != 0) {
        cli_say(ctx, "%% Invalid %s value\n", what);
        return false;
    }
    return true;
}

// "ssh key": the checks, then the pair made in a job answering ctx. The handler's result.
int host_key_generate(cli_context *ctx, uint8_t bit, const char *length, bool force)
{
    // 0 stands for "no length given". length_bits leaves it untouched for a null length, and the
    // ECDSA test below relies on that.
    int bits = 0;
    if (!length_bits(ctx, length, "ssh key length", &bits)) return 1;
    // The server state and the existing keys are tested inside the job, so they are judged when it
    // runs and not when the command was typed.
    return sysm_job_submit(&sysm_jobs_shared, ctx, [bit, bits, force](sysm_job *job) {
        sysm_ssh_server *s = sysm_ssh_server_get();
        // This test comes before the one for force, so force cannot replace the keys of an enabled
        // server.
        if (s->state == 1) {
            sysm_job_printf(job,
                            "%% SSH server is enabled. Disable ssh server to generate ssh "
                            "server keys\n");
            sysm_job_finish(job, 1);
            return;
        }
        // Only the bit of the requested type counts: an existing ECDSA pair does not stop the
        // making of an RSA pair.
        if (!force && (sysm_ssh_host_keys_present() & bit) != 0) {
            sysm_job_printf(job, "%% SSH server key already present. Use Force option.\n");
            sysm_job_finish(job, 1);
            return;
        }
        // The ecdsa384 command strings offer no length, so this catches one that arrives in the
        // arguments all the same.
        if (bit == SSH_KEY_ECDSA && bits != 0) {
            sysm_job_printf(job, "%% Length option not supported for DSA \n");
            sysm_job_finish(job, 1);
            return;
        }
        // The lambda returns with the job still open and the callback finishes it. The refusals
        // above finish it themselves and must return before this call, or the job would be
        // finished twice.
        pal_ssh_host_key_make(job, bit, bits, [](sysm_job *job, int rc) {
            if (rc != 0) {
                sysm_job_printf(job, "%% Error in Setting Parameters\n");
                sysm_job_finish(job, 1);
                return;
            }
            sysm_job_finish(job, 0);
        });
    });
}

// "ssh key (rsa) ...", "ssh key (ecdsa384) ...": argv type [length] [force].
int cli_ssh_key(cli_context *ctx, int argc, char **argv)
{
    if (argc < 1) return 1;
    uint8_t bit = sysm_ssh_key_type_bit(argv[0]);
    const char *length = nullptr;
    bool force = false;
    // The words are told apart by content, not by position: "force" sets the flag and anything
    // else is taken as the length. The arguments rsa, 2048, force give length "2048" and force
    // true; rsa alone leaves length null.
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "force") == 0)
            force = true;
        else
            length = argv[i];
    }
    return host_key_generate(ctx, bit, length, force);
}

// Works directly in the handler, without a job. The set of present keys is taken before and after
// the removal, and comparing the two masks tells whether anything went away.
int cli_no_ssh_key(cli_context *ctx, int argc, char **argv)
{
    sysm_ssh_server *s = sysm_ssh_server_get();
    uint8_t before = sysm_ssh_host_keys_present();
    // Tested before the server state, so a switch without keys answers 0 even while the server is
    // enabled.
    if (before == 0) {
        cli_say(ctx, "%% No SSH server keys found to remove\n");
        return 0;
    }
    if (s->state == 1) {
        cli_say(ctx, "%% SSH server is enabled. Disable ssh server to remove ssh server keys\n");
        return 1;
    }
    // Null when the command was "no ssh key" without a type, which removes both the RSA and the
    // ECDSA pair.
    const char *type = argc > 0 ? argv[0] : nullptr;
    bool failed = false;
    if (type == nullptr) {
        pal_ssh_host_key_remove(SSH_KEY_RSA | SSH_KEY_ECDSA, &failed);
    } else if (strcasecmp(type, "rsa") == 0) {
        pal_ssh_host_key_remove(SSH_KEY_RSA, &failed);
    } else if (strcasecmp(type, "ecdsa384") == 0) {
        pal_ssh_host_key_remove(SSH_KEY_ECDSA, &failed);
    } else if (strcasecmp(type, "dsa") == 0) {
        // DSA keys have a removal call of their own instead of a bit in the mask used above.
        pal_ssh_dsa_host_key_remove(&failed);
    }
    // Refreshed before the failure test, so the server record matches what is really left even
    // when only part of the removal worked.
    s->host_key_flags = sysm_ssh_host_keys_present();
    if (failed) {
        cli_say(ctx, "%% Failed to remove SSH server key(s)\n");
        return 1;
    }
    // Equal masks without a failure mean that nothing was there to remove, which is a notice and
    // not an error.
    if (s->host_key_flags == before) {
        cli_say(ctx, "%% No keys were removed (may not have existed)\n");
        return 0;
    }
    if (type != nullptr)
        cli_say(ctx, "SSH server %s key removed successfully\n", type);
    else
        cli_say(ctx, "SSH server keys removed successfully\n");
    return 0;
}

// The "keypair" commands: checks, then the pair made in the background (ssh-keygen, the owner
// given to the user). The handler's result.
int user_key_generate(cli_context *ctx, const char *name, const char *type, const char *length,
                      bool force)
{
    pal_ssh_key_user u;
    int rc = pal_ssh_key_user_get(name, &u);
    if (rc < 0) return sysm_hook.user_result_print(ctx, rc);
    int bits = 0;
    // Parsed before the type is judged, so a length that is not a number is reported first,
    // whatever the type.
    if (!length_bits(ctx, length, "user rsa key length", &bits)) return 1;
    if (rc != 0 || strcmp(type, "rsa") != 0) {
        // Accounts outside the list and DSA pairs get nothing.
        cli_say(ctx, "%% Error in Generation of %s key for %s \n", type, name);
        return 1;
    }
    // Tested in the handler, before submission, unlike the host key command, which makes this test
    // in its job.
    if (!force && pal_ssh_user_rsa_pair_present(u)) {
        cli_say(ctx, "%% User %s key already present. Use force option \n", type);
        return 1;
    }
    // The job gets copies of u and bits only. The name and type pointers belong to the command's
    // arguments and are not carried into it.
    return sysm_job_submit(&sysm_jobs_shared, ctx, [u, bits](sysm_job *job) {
        pal_ssh_user_key_generate(job, u, bits, [u](sysm_job *job, int rc) {
            if (rc != 0) {
                // Past the check above the type can only be "rsa", so the literal is printed, and
                // the name comes from the job's copy of the user record.
                sysm_job_printf(job, "%% Error in Generation of %s key for %s \n", "rsa",
                                u.name.c_str());
                sysm_job_finish(job, 1);
                return;
            }
            sysm_job_finish(job, 0);
        });
    });
}

// The words after the name: a type word (shared tree nodes may put a fixed "rsa" or "dsa" into
// the arguments), a length and "force".
int keypair_args(cli_context *ctx, int argc, char **argv, const char *type)
{
    if (argc < 1) return 1;
    const char *length = nullptr;
    bool force = false;
    // argv[0] is the user name, so the scan starts behind it. The arguments USERNAME, rsa, 1024,
    // force give type "rsa", length "1024" and force true. A type word found here replaces the
    // handler's default.
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "force") == 0)
            force = true;
        else if (strcmp(argv[i], "rsa") == 0 || strcmp(argv[i], "dsa") == 0)
            type = argv[i];
        else
            length = argv[i];
    }
    return user_key_generate(ctx, argv[0], type, length, force);
}

// Serves both "(rsa)" and "(dsa)". The parenthesised word arrives in argv and replaces the default
// "rsa" passed here, so the dsa command still ends up with type "dsa".
int cli_keypair_type(cli_context *ctx, int argc, char **argv)
{
    return keypair_args(ctx, argc, argv, "rsa");
}
int cli_keypair_rsa(cli_context *ctx, int argc, char **argv)
{
    return keypair_args(ctx, argc, argv, "rsa");
}
// Supplies "dsa" when the arguments carry no type word. user_key_generate then refuses it, as it
// makes RSA pairs only.
int cli_keypair_dsa(cli_context *ctx, int argc, char **argv)
{
    return keypair_args(ctx, argc, argv, "dsa");
}

// Turns the result of an add or a remove into the operator's text and the handler's 0 or 1. Codes
// without a text of their own leave the switch and get the general line at the end.
int pubkey_print(cli_context *ctx, int rc, const char *file, bool add)
{
    switch (rc) {
        case 0:
            return 0;
        case SYSM_USER_MGMT_USER_RESERVED_ERROR:
            // Only an add has a text for a reserved name; a remove falls through to the general
            // failure line.
            if (!add) break;
            cli_say(ctx, "%% Fail to add ssh pubkey: Username is reserved\n");
            return 1;
        case SYSM_USER_MGMT_USER_NOT_EXISTS_ERROR:
            cli_say(ctx, "%% Please create a user first\n");
            return 1;
        case SYSM_API_FILE_OPEN_ERROR:
        case SYSM_USER_MGMT_SSH_PUBKEY_NOT_EXISTS_ERROR:
            cli_say(ctx, "%% SSH pubkey file %s does not exist!\n", file);
            return 1;
        // The texts for badly formed names are shared with the other user commands through this
        // hook.
        case SYSM_USERNAME_LENGTH_ERROR:
        case SYSM_USERNAME_CHARACTERS_ERROR:
            return sysm_hook.user_result_print(ctx, rc);
        default:
            break;
    }
    cli_say(ctx, add ? "%% Fail to add ssh pubkey\n" : "%% Fail to remove ssh pubkey\n");
    return 1;
}

int cli_sshkey(cli_context *ctx, int argc, char **argv)
{
    if (argc < 2) return 1;
    // argv[0] is the user and argv[1] the file. The file name is passed a second time because
    // pubkey_print names it in its message.
    return pubkey_print(ctx, sysm_ssh_user_pubkey_add(argv[0], argv[1]), argv[1], true);
}

int cli_no_sshkey(cli_context *ctx, int argc, char **argv)
{
    if (argc < 2) return 1;
    return pubkey_print(ctx, sysm_ssh_user_pubkey_remove(argv[0], argv[1]), argv[1], false);
}

int cli_clear_hosts(cli_context *ctx, int, char **)
{
    // The daemon's own effective user is the fallback for a context without a user id. Otherwise
    // the id arrives as text and replaces it.
    uid_t uid = geteuid();
    if (ctx->user_id != nullptr) {
        int status = 0;
        int v = cli_parse_int(ctx->user_id, &status);
        // A user id that is not a number, or is negative, must not reach the cast to uid_t, which
        // is an unsigned type and would turn -1 into a very large id.
        if (status != 0 || v < 0) return 1;
        uid = static_cast<uid_t>(v);
    }
    std::string name;
    if (pal_user_passwd_name(uid, &name) != 1) return 1;  // quietly
    if (name.empty()) {
        cli_say(ctx, "%% Error in clearing ssh hosts");
        return 1;
    }
    pal_ssh_known_hosts_remove(name.c_str());
    return 0;
}

int cli_show_ssh_key(cli_context *ctx, int, char **)
{
    return sysm_ssh_show_host_keys(ctx);
}

int cli_show_user_keys(cli_context *ctx, int argc, char **argv)
{
    if (argc < 1) return 1;
    return sysm_ssh_show_user_keys(ctx, argv[0]);
}

// H_USER holds two texts, one for "username" and one for the name. The help arrays carry one text
// per word of the command and end in a null pointer: kKeypairRsaHelp has 2 + 1 + 1 = 4 texts for
// "username USERNAME keypair (rsa)".
#define H_USER "User Account Management", "Name of the user (2-16 chars)"
#define H_KEYPAIR "Generate a key pair for the user"
const char *const kKeyRsaHelp[] = {"Configure SSH", "SSH server host key", "RSA key", nullptr};
const char *const kKeyRsaLenHelp[] = {"Configure SSH", "SSH server host key", "RSA key",
                                      "Key length",    "Key length in bits",  nullptr};
const char *const kKeyEcdsaHelp[] = {"Configure SSH", "SSH server host key", "ECDSA-384 key",
                                     nullptr};
const char *const kKeyRsaForceHelp[] = {"Configure SSH", "SSH server host key", "RSA key",
                                        "Replace an existing key", nullptr};
const char *const kKeyRsaLenForceHelp[] = {
    "Configure SSH",      "SSH server host key",     "RSA key", "Key length",
    "Key length in bits", "Replace an existing key", nullptr};
const char *const kKeyEcdsaForceHelp[] = {"Configure SSH", "SSH server host key", "ECDSA-384 key",
                                          "Replace an existing key", nullptr};
const char *const kNoKeyHelp[] = {"Negate a command or set its defaults", "Configure SSH",
                                  "SSH server host key", nullptr};
const char *const kNoKeyRsaHelp[] = {"Negate a command or set its defaults", "Configure SSH",
                                     "SSH server host key", "RSA key", nullptr};
const char *const kNoKeyDsaHelp[] = {"Negate a command or set its defaults", "Configure SSH",
                                     "SSH server host key", "DSA key", nullptr};
const char *const kNoKeyEcdsaHelp[] = {"Negate a command or set its defaults", "Configure SSH",
                                       "SSH server host key", "ECDSA-384 key", nullptr};
const char *const kKeypairRsaHelp[] = {H_USER, H_KEYPAIR, "RSA key", nullptr};
const char *const kKeypairDsaHelp[] = {H_USER, H_KEYPAIR, "DSA key", nullptr};
const char *const kKeypairLenHelp[] = {
    H_USER, H_KEYPAIR, "RSA key", "Key length", "Key length in bits", nullptr};
const char *const kKeypairLenForceHelp[] = {
    H_USER, H_KEYPAIR, "RSA key", "Key length", "Key length in bits", "Replace an existing key",
    nullptr};
const char *const kKeypairRsaForceHelp[] = {H_USER, H_KEYPAIR, "RSA key", "Replace an existing key",
                                            nullptr};
const char *const kKeypairDsaForceHelp[] = {H_USER, H_KEYPAIR, "DSA key", "Replace an existing key",
                                            nullptr};
const char *const kSshkeyHelp[] = {H_USER, "SSH public key of the user", "Key file on the flash",
                                   "File name", nullptr};
const char *const kNoSshkeyHelp[] = {"Negate a command or set its defaults",
                                     H_USER,
                                     "SSH public key of the user",
                                     "Key file on the flash",
                                     "File name",
                                     nullptr};
const char *const kClearHostsHelp[] = {"Reset functions", "SSH", "Known hosts of the operator",
                                       nullptr};
const char *const kShowKeyHelp[] = {"Show running system information", "SSH information",
                                    "SSH server host keys", nullptr};
const char *const kShowUserKeysHelp[] = {"Show running system information", H_USER,
                                         "Key pair of the user", nullptr};

// The parentheses turn "rsa" into an argument. cli_ssh_key reads the type from argv[0], so without
// them it would take the next word for the type or find none.
CLI_CMD(key_rsa_def, "ssh key (rsa) ", cli_ssh_key, kKeyRsaHelp);
CLI_CMD(key_rsa_len_def, "ssh key (rsa) length <1024-3072>", cli_ssh_key, kKeyRsaLenHelp);
CLI_CMD(key_ecdsa_def, "ssh key (ecdsa384) ", cli_ssh_key, kKeyEcdsaHelp);
CLI_CMD(key_rsa_force_def, "ssh key (rsa) (force)", cli_ssh_key, kKeyRsaForceHelp);
CLI_CMD(key_rsa_len_force_def, "ssh key (rsa) length <1024-3072> (force)", cli_ssh_key,
        kKeyRsaLenForceHelp);
CLI_CMD(key_ecdsa_force_def, "ssh key (ecdsa384) (force)", cli_ssh_key, kKeyEcdsaForceHelp);
// Has no group and so no arguments: cli_no_ssh_key sees argc 0 and removes both pairs.
CLI_CMD(no_key_def, "no ssh key", cli_no_ssh_key, kNoKeyHelp);
CLI_CMD(no_key_rsa_def, "no ssh key (rsa)", cli_no_ssh_key, kNoKeyRsaHelp);
CLI_CMD(no_key_dsa_def, "no ssh key (dsa)", cli_no_ssh_key, kNoKeyDsaHelp);
CLI_CMD(no_key_ecdsa_def, "no ssh key (ecdsa384)", cli_no_ssh_key, kNoKeyEcdsaHelp);
CLI_CMD(keypair_rsa_def, "username USERNAME keypair  (rsa) ", cli_keypair_type, kKeypairRsaHelp);
CLI_CMD(keypair_dsa_def, "username USERNAME keypair  (dsa) ", cli_keypair_type, kKeypairDsaHelp);
// Here "rsa" stands outside a group and need not appear in argv, which is why the handler itself
// supplies the type.
CLI_CMD(keypair_len_def, "username USERNAME keypair rsa length <768-2048>", cli_keypair_rsa,
        kKeypairLenHelp);
CLI_CMD(keypair_len_force_def, "username USERNAME keypair rsa length <768-2048> (force)",
        cli_keypair_rsa, kKeypairLenForceHelp);
CLI_CMD(keypair_rsa_force_def, "username USERNAME keypair rsa (force)", cli_keypair_rsa,
        kKeypairRsaForceHelp);
CLI_CMD(keypair_dsa_force_def, "username USERNAME keypair dsa (force)", cli_keypair_dsa,
        kKeypairDsaForceHelp);
CLI_CMD(sshkey_def, "username USERNAME sshkey file FILE", cli_sshkey, kSshkeyHelp);
CLI_CMD(no_sshkey_def, "no username USERNAME sshkey file FILE", cli_no_sshkey, kNoSshkeyHelp);
CLI_CMD(clear_hosts_def, "clear ssh hosts", cli_clear_hosts, kClearHostsHelp);
CLI_CMD(show_key_def, "show ssh key", cli_show_ssh_key, kShowKeyHelp);
CLI_CMD(show_user_keys_def, "show username USERNAME keypair", cli_show_user_keys,
        kShowUserKeysHelp);

}  // namespace

void sysm_ssh_key_commands_install(cli_tree *t)
{
    // A new configuration command needs an entry in this list besides its CLI_CMD definition, or
    // it is never installed. The two shows go into EXEC_MODE below.
    for (cli_command_def *d :
         {&key_rsa_def, &key_rsa_len_def, &key_ecdsa_def, &key_rsa_force_def,
          &key_rsa_len_force_def, &key_ecdsa_force_def, &no_key_def, &no_key_rsa_def,
          &no_key_dsa_def, &no_key_ecdsa_def, &keypair_rsa_def, &keypair_dsa_def, &keypair_len_def,
          &keypair_len_force_def, &keypair_rsa_force_def, &keypair_dsa_force_def, &sshkey_def,
          &no_sshkey_def, &clear_hosts_def})
        cli_install_command(t, CONFIG_MODE, CLI_PRIV_NORMAL, 0, d);
    cli_install_command(t, EXEC_MODE, CLI_PRIV_NORMAL, 0, &show_key_def);
    cli_install_command(t, EXEC_MODE, CLI_PRIV_NORMAL, 0, &show_user_keys_def);
}
