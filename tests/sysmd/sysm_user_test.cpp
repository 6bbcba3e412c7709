// Local accounts on a scratch root: start-up (snapshot, role file, shows), the name and password
// rules with their texts, what the account programs receive (no hash in any argument), the
// last-administrator rule, the record limit, and the message-server user query's bytes.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "lib/base/ovra_error_codes.h"
#include "lib/cli/host_cmd.h"
#include "lib/msg/msg_client.h"
#include "lib/ds/list.h"
#include "sysmd/sysm_job.h"
#include "sysmd/aaa/sysm_user.h"
#include "sysmd/sysm_config.h"
#include "sysmd/sysm_serv.h"
#include "tests/sysmd/remote_access_fixture.h"

namespace {

using access_test::AccessFixture;

// Expected role file after a first start, compared byte for byte. Each account is a USER, TYPE and
// ROLE line with a "!" line before it, and one more "!" closes the file. The order of the four
// blocks therefore counts as much as their text.
constexpr const char *kRoleFileFresh =
    "!\nUSER:admin\nTYPE:LOCAL\nROLE:network-admin\n"
    "!\nUSER:remoteadm\nTYPE:REMOTE\nROLE:network-admin\n"
    "!\nUSER:remoteuser\nTYPE:REMOTE\nROLE:network-user\n"
    "!\nUSER:remoteoper\nTYPE:REMOTE\nROLE:network-operator\n"
    "!\n";

class Users : public AccessFixture {};

// Calls sysm_user_mgmt_init() itself instead of start_users(), because the programs run during
// start-up are what it counts, and start_users() leaves an empty record behind.
TEST_F(Users, StartUpTakesTheSnapshotCreatesTheFourAccountsAndWritesTheRoleFile)
{
    ASSERT_EQ(sysm_user_mgmt_init(), 0);
    cli_tree_sort(g->ctree);
    EXPECT_EQ(read("etc/passwd.tmp"), access_test::kPasswd);
    EXPECT_EQ(read("etc/shadow.tmp"), access_test::kShadow);
    struct stat st;
    ASSERT_EQ(stat((root / "etc/shadow.tmp").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);  // the source's mode, not a fresh file's
    EXPECT_EQ(read("usr/local/etc/oVRAUserRoleUser.conf"), kRoleFileFresh);
    ASSERT_EQ(stat((root / "usr/local/etc/oVRAUserRoleUser.conf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    // The record holds one line for each program run, in order, so the sizes below also prove that
    // nothing ran twice.
    auto groupadd = runs("groupadd");
    ASSERT_EQ(groupadd.size(), 1u);
    EXPECT_EQ(args_of(groupadd[0]), "-g 1000 ovraremoteuser");
    auto useradd = runs("useradd");
    // One useradd for each account, in the role file's order, so index 1 is remoteadm. The "--"
    // before the name ends the options, so a name can never be read as one.
    ASSERT_EQ(useradd.size(), 4u);
    EXPECT_EQ(args_of(useradd[1]),
              "--badname -g 0 -m -s /usr/local/sbin/cfgmsh -c oVRA_remoteadm -- remoteadm");
    auto chpasswd = runs("chpasswd");
    ASSERT_EQ(chpasswd.size(), 1u);  // admin only: the remote accounts have no password
    // rfind(text, 0) == 0 is a starts-with test: it looks at position 0 only. "$6$" marks a
    // SHA-512 crypt hash.
    EXPECT_EQ(stdin_of(chpasswd[0]).rfind("admin:$6$", 0), 0u);

    // The listing leaves the three remote accounts out. Asking for one of them by name prints
    // nothing, while a name without an account gets an error text and status 1, so the two cases
    // can be told apart.
    EXPECT_EQ(out_of("show user-account", EXEC_MODE), "User:admin \n\t\troles: network-admin \n");
    EXPECT_EQ(out_of("show user-account remoteadm", EXEC_MODE), "");
    auto [rc, text] = run("show user-account nobody1", EXEC_MODE);
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(text, "% User does not exist\n");
    const std::string dashes(72, '-');
    EXPECT_EQ(out_of("show role", EXEC_MODE),
              "Role Name                               Info\n" + dashes +
                  "\nnetwork-admin                           Network Administrator - Have all "
                  "permissions\n"
                  "network-operator                        Network Operator - Can not save "
                  "configuration\n"
                  "network-user                            Network User - Can not change "
                  "configuration\n");
    EXPECT_EQ(out_of("show role network-user", EXEC_MODE),
              "Role Name                               Info\n" + dashes +
                  "\nnetwork-user                            Network User - Can not change "
                  "configuration\n");
}

TEST_F(Users, RefusedNamesGiveTheirTextAndRunNothing)
{
    start_users();
    // The lengths sit just outside the limits: "r" has 1 character, "abcdefghijklmnopq" has 17.
    // The names with a bad character are 2 or 3 long, so the length rule can't be what refuses
    // them. A dot is refused at the start only: "Bob_1.x" below is taken.
    const struct {
        const char *name;
        const char *text;
    } cases[] = {
        {"root", "% Username is reserved\n"},
        {"remoteadm", "% Username is reserved\n"},
        {"r", "% Username should be of 2-16 characters in length\n"},
        {"abcdefghijklmnopq", "% Username should be of 2-16 characters in length\n"},
        {"a*b", "%Invalid character in username\n"},
        {"-o", "%Invalid character in username\n"},
        {"..", "%Invalid character in username\n"},
        {".a", "%Invalid character in username\n"},
        {"a/b", "%Invalid character in username\n"},
    };
    for (const auto &c : cases) {
        auto [rc, text] = run(std::string("username ") + c.name + " password Secr3t");
        EXPECT_EQ(rc, 1) << c.name;
        EXPECT_EQ(text, c.text) << c.name;
    }
    // Has to come before the two accepted names, which do run programs. It shows that a refusal is
    // decided before anything is started.
    EXPECT_TRUE(runs().empty());
    EXPECT_EQ(run("username Bob_1.x password Secr3t").first, 0);
    EXPECT_EQ(run("username abcdefghijklmnop").first, 0);  // 16 characters
}

TEST_F(Users, NewAccountGetsItsHashOnStandardInputOnly)
{
    start_users();
    auto [rc, text] = run("username bob password Secr3t");
    ASSERT_EQ(rc, 0) << text;
    auto useradd = runs("useradd");
    ASSERT_EQ(useradd.size(), 1u);
    EXPECT_EQ(args_of(useradd[0]),
              "--badname -g 0 -m -s /usr/local/sbin/cfgmsh -c oVRA_bob -- bob");
    auto chpasswd = runs("chpasswd");
    ASSERT_EQ(chpasswd.size(), 1u);
    EXPECT_EQ(args_of(chpasswd[0]), "-e");
    std::string input = stdin_of(chpasswd[0]);
    ASSERT_EQ(input.rfind("bob:$6$", 0), 0u);
    ASSERT_EQ(input.back(), '\n');
    // Cuts the hash out of "bob:<hash>\n": 4 characters of name and colon in front and 1 newline
    // behind, so its length is the size less 5.
    std::string hash = input.substr(4, input.size() - 5);
    // 98 is 3 for "$6$", 8 of salt, 1 for the "$" after it and 86 of SHA-512 hash.
    EXPECT_EQ(hash.size(), 98u);
    char again[128];
    // The first 11 characters are "$6$" and the 8 of salt. Hashing the clear text again with them
    // must give the same string, which proves that the password typed is the one that was hashed.
    ASSERT_EQ(
        host_password_crypt_with_salt("Secr3t", hash.substr(0, 11).c_str(), again, sizeof again),
        0);
    EXPECT_EQ(hash, again);
    sysm_user *u = sysm_user_find("bob");
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(std::string(u->password), hash);  // the record keeps the hash, not the text
    EXPECT_EQ(u->password_form, SYSM_USER_FORM_CRYPT);
    EXPECT_EQ(u->type, SYSM_USER_TYPE_LOCAL);
    // runs() without a name returns the lines of all the programs. Arguments can be read by other
    // users in the process list, standard input can't, hence the check on each line.
    for (const std::string &line : runs())
        EXPECT_EQ(args_of(line).find("$6$"), std::string::npos) << line;
    // No role was typed, so this also fixes the default role of a new account, network-user.
    EXPECT_NE(read("usr/local/etc/oVRAUserRoleUser.conf")
                  .find("USER:bob\nTYPE:LOCAL\nROLE:network-user\n"),
              std::string::npos);

    // A change goes through chpasswd as well, with the encrypted text as given.
    const std::string given = hash;
    // Emptied before each step from here on, so that the counts cover just the one command that
    // follows.
    clear_record();
    ASSERT_EQ(run("username bob password encrypted " + given).first, 0);
    ASSERT_EQ(runs("chpasswd").size(), 1u);
    EXPECT_EQ(stdin_of(runs("chpasswd")[0]), "bob:" + given + "\n");
    EXPECT_TRUE(runs("useradd").empty());

    // A home left by an earlier account of the name goes to the new one.
    ASSERT_EQ(pal_mkdir_p((root / "home/dave").c_str(), 0755), 0);
    clear_record();
    // The home directory already exists at this point, so its files may still belong to another
    // user id; the chown hands the whole tree to the new account.
    ASSERT_EQ(run("username dave").first, 0);
    ASSERT_EQ(runs("chown").size(), 1u);
    EXPECT_EQ(args_of(runs("chown")[0]), "-R -f -- dave " + (root / "home/dave"));

    clear_record();
    // The order is part of the check: the account goes first, its home tree second, and the record
    // is gone afterwards.
    ASSERT_EQ(run("no username bob").first, 0);
    auto all = runs();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(args_of(all[0]), "-- bob");  // userdel
    EXPECT_EQ(args_of(all[1]), "-rf -- " + (root / "home/bob"));
    EXPECT_EQ(sysm_user_find("bob"), nullptr);
}

TEST_F(Users, PasswordRulesAndFailedPrograms)
{
    start_users();
    // One character over the limit of 64.
    const std::string long_pw(65, 'a');
    EXPECT_EQ(out_of("username bob password " + long_pw),
              "% Password should be of 1-64 characters in length \n");
    // The text has 12 characters, one short of the 13 of a DES hash, and no "$" prefix, so it fits
    // neither form. Only part of the message is looked for.
    EXPECT_NE(out_of("username bob password encrypted abcdefghijkl")
                  .find("Unknown encryption string format.\nCorrect format:\nType      format\nDES "
                        "     \"13 symbols encrypted password\"\nMD5      \"$1$<0-16 symbols "
                        "salt>$<22 symbols hash>\""),
              std::string::npos);
    // Both passwords were refused before an account was made: no record and no program run.
    EXPECT_EQ(sysm_user_find("bob"), nullptr);
    EXPECT_TRUE(runs().empty());

    // A role given with a refused password stays in the record.
    ASSERT_EQ(run("username carl").first, 0);
    // The role is applied before the password is checked and is not taken back when the password
    // fails. The command reports an error, yet carl is an operator afterwards.
    EXPECT_EQ(out_of("username carl  role network-operator password " + long_pw),
              "% Password should be of 1-64 characters in length \n");
    EXPECT_EQ(sysm_user_find("carl")->role, SYSM_USER_PRIV_OPERATOR);
    // With neither a role nor a password there is nothing to change, so an existing name is an
    // error here.
    EXPECT_EQ(out_of("username carl"), "% User already exists\n");
    EXPECT_EQ(out_of("show user-account carl", EXEC_MODE),
              "User:carl \n\t\troles: network-operator \n"
              "no password set. Local login not allowed\n"
              "this user is created by remote authentication\n"
              "Remote login through RADIUS/TACACS+ is possible\n");

    // An account that exists in /etc/passwd only.
    EXPECT_EQ(out_of("username sshd password x"),
              "% Permission denied to change password for user already existing in linux\n");

    // useradd fails: nothing kept. chpasswd fails: the new account is removed again.
    script("useradd", 1);
    EXPECT_EQ(out_of("username dave password x"), "% Modifying user account failed\n");
    EXPECT_EQ(sysm_user_find("dave"), nullptr);
    // A scripted status stays until it is set again. useradd must succeed once more, or the
    // command would never reach the failing chpasswd.
    script("useradd", 0);
    script("chpasswd", 1);
    clear_record();
    EXPECT_EQ(out_of("username dave password x"), "% Modifying user account failed\n");
    EXPECT_EQ(sysm_user_find("dave"), nullptr);
    // The undo step: useradd had succeeded, so the account must be deleted again or the system
    // would keep one that has no record.
    ASSERT_EQ(runs("userdel").size(), 1u);
    EXPECT_EQ(args_of(runs("userdel")[0]), "-- dave");
    script("userdel", 1);
    EXPECT_EQ(out_of("no username carl"), "% failed to Remove\n");
    // When userdel fails the record stays, so the account can still be seen and its removal tried
    // again.
    EXPECT_NE(sysm_user_find("carl"), nullptr);
}

// A refused change of an account that has a hash keeps the hash, its form and so its line in
// the running configuration (which prints crypt forms only).
TEST_F(Users, RefusedPasswordChangeKeepsTheHashAndItsRunningLine)
{
    start_users();
    ASSERT_EQ(run("username bob password Secr3t").first, 0);
    const std::string hash = sysm_user_find("bob")->password;
    // Writes the whole running configuration into a string and cuts out bob's line without its
    // newline. The space after the name keeps a longer name such as "bobby" from matching. A
    // missing line gives an empty string, which then fails the comparison.
    auto bob_line = [this] {
        std::string text;
        cli_context ctx{};
        ctx.out = cli_test::capture_out;
        ctx.out_arg = &text;
        ctx.globals = g;
        sysm_config_write(&ctx);
        size_t at = text.find("username bob ");
        return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
    };
    const std::string line = "username bob role network-user password encrypted " + hash;
    ASSERT_EQ(bob_line(), line);
    // The first two are refused on their text alone, so chpasswd is left at success to show that
    // the refusal isn't its doing. The third passes those checks and fails in the program, when a
    // new hash has already been made.
    const struct {
        const char *what;
        std::string command;
        int chpasswd;  // the program's status
        const char *text;
    } cases[] = {
        {"clear text too long", "username bob password " + std::string(65, 'a'), 0,
         "% Password should be of 1-64 characters in length \n"},
        {"bad encrypted text", "username bob password encrypted abcdefghijkl", 0,
         "Unknown encryption string format."},
        {"chpasswd fails", "username bob password Other1", 1, "% Modifying user account failed\n"},
    };
    for (const auto &c : cases) {
        script("chpasswd", c.chpasswd);
        auto [rc, text] = run(c.command);
        EXPECT_EQ(rc, 1) << c.what;
        // Compared as a prefix, because the message about the encrypted format goes on after its
        // first sentence.
        EXPECT_EQ(text.rfind(c.text, 0), 0u) << c.what << ": " << text;
        const sysm_user *u = sysm_user_find("bob");
        ASSERT_NE(u, nullptr) << c.what;
        EXPECT_EQ(std::string(u->password), hash) << c.what;
        EXPECT_EQ(u->password_form, SYSM_USER_FORM_CRYPT) << c.what;
        EXPECT_EQ(bob_line(), line) << c.what;
    }
}

// A useradd that never ends is killed at the program limit, on the command path that answers
// in place and on the synchronous call the private MIB makes: nothing is recorded.
TEST_F(Users, HungUseraddIsEndedAtTheProgramLimit)
{
    start_users();
    unlink((root / "bin/useradd").c_str());
    write("bin/useradd", "#!/bin/sh\nexec sleep 30\n", 0755);
    sysm_job_queue_step_limit_set(&sysm_jobs_shared, 200);
    EXPECT_EQ(out_of("username dave password x"), "% Modifying user account failed\n");
    EXPECT_EQ(sysm_user_add("erin", "x", SYSM_USER_PASSWORD_CLEAR, nullptr), RESULT_ERROR);
    // The queue is a global object, so the short limit must not outlast the two calls it is meant
    // for.
    sysm_job_queue_step_limit_set(&sysm_jobs_shared, 0);
    EXPECT_EQ(sysm_user_find("dave"), nullptr);
    EXPECT_EQ(sysm_user_find("erin"), nullptr);
    // The steps stop at the first one that fails: no password is set for an account that was not
    // made.
    EXPECT_TRUE(runs("chpasswd").empty());
    EXPECT_EQ(read("usr/local/etc/oVRAUserRoleUser.conf").find("dave"), std::string::npos);
}

TEST_F(Users, LastAdministratorAndRecordLimit)
{
    start_users();
    // Start-up gives remoteadm the network-admin role as well. It has to go first, or admin would
    // not be the last administrator and both refusals below would not come.
    ASSERT_EQ(run("no username remoteadm").first, 0);
    EXPECT_EQ(read("usr/local/etc/oVRAUserRoleUser.conf").find("remoteadm"), std::string::npos);
    EXPECT_EQ(out_of("username admin role network-user"),
              "% Since there is only one admin not allowed to change the privilege access of that "
              "user(admin)\n");
    EXPECT_EQ(out_of("no username admin"),
              "% There shall be atleast one admin, hence the user account can't be deleted\n");
    // A second administrator lifts both refusals. admin is then demoted and deleted, with carol
    // left to satisfy the rule.
    ASSERT_EQ(run("username carol role network-admin").first, 0);
    EXPECT_EQ(run("username admin role network-user").first, 0);
    EXPECT_EQ(run("no username admin").first, 0);
    EXPECT_EQ(out_of("no username admin"), "% User does not exist\n");

    // remoteuser, remoteoper, carol: seven more reach ten.
    for (int i = 0; i < 7; i++) ASSERT_EQ(run("username u" + std::to_string(i)).first, 0) << i;
    // Four accounts from start-up, less remoteadm and admin, plus carol make 3; the seven new ones
    // bring the count to the limit of 10.
    EXPECT_EQ(sysm_user_master_get()->users->count, 10u);
    EXPECT_EQ(out_of("username extra"), "% Max Users limit reached\n");
    EXPECT_EQ(run("username u1 role network-operator").first, 0);  // a change still works
}

TEST_F(Users, RoleConverters)
{
    EXPECT_EQ(sysm_user_role_id("network-operator"), 10);
    EXPECT_EQ(sysm_user_role_id("admin"), 16);
    // A null name is allowed and gives 16, the same as "admin".
    EXPECT_EQ(sysm_user_role_id(nullptr), 16);
    EXPECT_STREQ(sysm_user_role_name(1), "network-user");
    EXPECT_STREQ(sysm_user_role_name(7), "unknown-role");
    EXPECT_EQ(sysm_user_privilege_from_str("10"), 10);
    // Not a plain number conversion: "10" gives 10, but "16", though a role id above, gives 1.
    EXPECT_EQ(sysm_user_privilege_from_str("16"), 1);
    EXPECT_STREQ(sysm_user_privilege_str(15), "15");
    // An unknown privilege gives null, where sysm_user_role_name() gives a printable text. Callers
    // of this one must test the result before printing it.
    EXPECT_EQ(sysm_user_privilege_str(2), nullptr);
}

TEST_F(Users, UserQueryAnswersFourBigEndianBytes)
{
    start_users();
    ASSERT_EQ(run("username bob").first, 0);
    // Set straight in the record, as this test needs only the stored value. The size is one more
    // than the maximum to leave room for the terminating zero.
    snprintf(sysm_user_find("bob")->pubkey_file, SYSM_USER_PUBKEY_FILE_MAX + 1, "keys/bob.pub");
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    msg_server_entry entry{};
    // The answer is written to sv[0] through the connection's entry, and the test reads it as the
    // client from sv[1].
    entry.fd = sv[0];
    sysm_serv_conn conn{};
    conn.entry = &entry;
    const struct {
        const char *text;
        uint8_t answer[4];
    } cases[] = {{"keys/bob.pub", {0, 0, 0, 1}}, {"keys/bob", {0, 0, 0, 0}}, {"", {0, 0, 0, 0}}};
    // The query is matched against the stored key file name as a whole: "keys/bob" is only the
    // start of bob's and answers 0.
    for (const auto &c : cases) {
        sysm_user_query q{};
        snprintf(q.name, sizeof q.name, "%s", c.text);
        ASSERT_EQ(sysm_serv_recv_user_query(nullptr, &conn, &q), 0);
        // Filled with 9 so that bytes never written can't pass for an answer of zeros.
        uint8_t got[4] = {9, 9, 9, 9};
        // The "::" picks the system call; inside the fixture a bare read is its own file helper.
        ASSERT_EQ(::read(sv[1], got, sizeof got), 4);
        EXPECT_EQ(memcmp(got, c.answer, 4), 0) << c.text;
    }
    // Done while the peer is still open, so the error can only come from the null query.
    EXPECT_EQ(sysm_serv_recv_user_query(nullptr, &conn, nullptr), RESULT_ERROR);
    close(sv[1]);
    sysm_user_query q{};
    // Writing to a socket whose peer has closed can raise SIGPIPE, which ends a process by
    // default. The call has to come back with an error instead.
    EXPECT_EQ(sysm_serv_recv_user_query(nullptr, &conn, &q), RESULT_ERROR);  // peer gone
    close(sv[0]);
}

}  // namespace
