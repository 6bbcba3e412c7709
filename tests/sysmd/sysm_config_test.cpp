// The running-configuration writer of mode 199: the text at defaults and with the telnet, SSH
// and user blocks filled, and the users block's rule for the default administrator's line.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/module.h"
#include "lib/cli/cli.h"
#include "lib/cli/config_show.h"
#include "lib/ds/list.h"
#include "sysmd/aaa/sysm_aaa.h"
#include "sysmd/sysm_aaa_clients.h"
#include "sysmd/aaa/sysm_ssh.h"
#include "sysmd/aaa/sysm_telnet.h"
#include "sysmd/aaa/sysm_user.h"
#include "sysmd/sysm_clock.h"
#include "sysmd/sysm_config.h"
#include "sysmd/sysm_secret.h"
#include "tests/sysmd/remote_access_fixture.h"

namespace {

// Tests put records into the global slots, either by starting a module or by hand, and compare the
// whole text that sysm_config_write produces. Slots filled by hand point at fixture members or
// locals, so they must be emptied before those records go away.
class ConfigWrite : public access_test::AccessFixture {
protected:
    void TearDown() override
    {
        // This slot points at the member ssh, with no module behind it, so it is just emptied
        // before the base TearDown runs.
        slots.ssh = nullptr;
        if (slots.telnet != nullptr) sysm_telnet_server_deinit();
        // own_users marks a list built by users_are(). A list made by start_users() is not this
        // fixture's to free.
        if (own_users) {
            list_free(users.users);
            slots.users = nullptr;
        }
        AccessFixture::TearDown();
    }
    std::string written()
    {
        std::string out;
        cli_context ctx{};
        ctx.out = cli_test::capture_out;
        ctx.out_arg = &out;
        ctx.globals = g;
        // The context carries the globals as well as the output, and 0 is the writer's success
        // result.
        EXPECT_EQ(sysm_config_write(&ctx), 0);
        return out;
    }
    // Users by hand: name, privilege, hash (or NULL), key file.
    void users_are(const std::vector<sysm_user *> &list)
    {
        // Makes a new list on every call without freeing the last one, so a caller that loops must
        // free it between rounds.
        users.users = list_new();
        for (sysm_user *u : list) list_append(users.users, u);
        slots.users = &users;
        own_users = true;
    }
    // The name and hash are stored as bare pointers, so callers pass strings that outlive the
    // record, and nothing may write to or free them. The key file is copied into the record's own
    // array, cut to its size.
    static sysm_user *user(const char *name, uint8_t role, const char *hash = nullptr,
                           const char *key = "")
    {
        auto *u = new sysm_user{};
        u->name = const_cast<char *>(name);
        u->role = role;
        u->password = const_cast<char *>(hash);
        u->password_form = SYSM_USER_FORM_CRYPT;
        std::snprintf(u->pubkey_file, sizeof u->pubkey_file, "%s", key);
        // Ownership stays here and not with the list: freeing a list must leave its records alone.
        kept.emplace_back(u);
        return u;
    }
    sysm_user_master users{};
    bool own_users = false;
    sysm_ssh_server ssh{0, SSH_DEFAULT_LOGIN_ATTEMPTS, SSH_DEFAULT_PORT, 0, 0};
    // Static, so the records last until the program ends and no slot or list can outlive them.
    static inline std::vector<std::unique_ptr<sysm_user>> kept;
};

TEST_F(ConfigWrite, DefaultsAfterStartUp)
{
    start_users();
    ASSERT_EQ(sysm_telnet_server_init(), 0);
    slots.ssh = &ssh;
    std::string out = written();
    // The administrator's hash has a fresh salt: its text is checked by form.
    const std::string head =
        "feature telnet\nno feature ssh\nno feature tacacs+\n!\n!\n"
        "username admin role network-admin password encrypted $6$";
    // A search from the end limited to position 0 is a prefix test, so nothing may come before the
    // telnet line.
    EXPECT_EQ(out.rfind(head, 0), 0u) << out;
    // Skips the rest of the hash up to its line end, then demands that only the closing "!"
    // follows. This also proves that no second account is written at defaults.
    EXPECT_EQ(out.substr(out.find('\n', head.size())), "\n!\n") << out;
}

TEST_F(ConfigWrite, EveryBlockFilled)
{
    ASSERT_EQ(sysm_telnet_server_init(), 0);
    ASSERT_EQ(run("no feature telnet").first, 0);
    // Set after telnet was switched off, yet the port line is expected first: the writer follows
    // its own fixed order, not that of the commands.
    ASSERT_EQ(run("telnet server port 4000").first, 0);
    // Login attempts 5 and port 2222 each give a line and the leading 1 gives "feature ssh"; the
    // key type gives none.
    ssh = {1, 5, 2222, SSH_KEY_RSA, 0};
    slots.ssh = &ssh;
    // remoteadm must leave no line. A missing hash alone does not hide an account, since a later
    // test expects a line for a bob without one. The key file adds a second line to its user.
    users_are({user("admin", SYSM_USER_PRIV_ADMIN, "$6$salt$hash"),
               user("remoteadm", SYSM_USER_PRIV_ADMIN),
               user("bob", SYSM_USER_PRIV_USER, "$6$s2$h2", "keys/bob.pub")});
    EXPECT_EQ(written(),
              "telnet server port 4000\n"
              "no feature telnet\n"
              "ssh login-attempts 5\n"
              "ssh server port 2222\n"
              "feature ssh\n"
              "no feature tacacs+\n"
              "!\n"
              "!\n"
              "username admin role network-admin password encrypted $6$salt$hash\n"
              "username bob role network-user password encrypted $6$s2$h2\n"
              "username bob sshkey file keys/bob.pub\n"
              "!\n");
}

// The clock line comes first in this writer; the walk over every mode, which has printed it as
// mode 5 already, carries it once, and the two shows that skip mode 5 carry it too.
TEST_F(ConfigWrite, ClockLineOnceInEveryShow)
{
    g->module_id = MODULE_ID_SYSM;
    config_commands_install(g);
    cli_config_write_set(g->ctree, CONFIG_MODE, sysm_clock_config_write);
    cli_config_write_set(g->ctree, 199, sysm_config_write);
    cli_tree_sort(g->ctree);
    // Direction 1 with 3 and 30 comes out as "add 3 30".
    sysm_clock_tz = {"ABC", 1, 3, 30, 1};
    const std::string clock = "clock timezone ABC add 3 30\n";
    // The telnet, SSH and user slots are empty here, so the tacacs+ line comes straight after the
    // clock line.
    EXPECT_EQ(written().rfind(clock + "no feature tacacs+\n", 0), 0u) << written();
    for (const char *show :
         {"show running-config", "show running-config pm", "show running-config instance"}) {
        auto [rc, text] = run(show, EXEC_MODE);
        EXPECT_EQ(rc, 0) << show;
        size_t at = text.find(clock);
        EXPECT_NE(at, std::string::npos) << show << "\n" << text;
        // Looks for a second copy one character past the first. If the first was not found, npos +
        // 1 wraps to 0 and the whole text is searched.
        EXPECT_EQ(text.find(clock, at + 1), std::string::npos) << show << "\n" << text;
    }
    // The zone is global and this fixture's TearDown does not reset it; left set, it would put a
    // clock line in front of the text that later tests expect.
    sysm_clock_tz = {};
}

TEST_F(ConfigWrite, DefaultAdministratorLineFollowsEachUserBeforeIt)
{
    // Until "admin" is met in the list, each user line is followed by "no username admin". For
    // bob, admin, carol that happens once, after bob; carol comes later and gets none. Without an
    // admin it repeats after every user, and an empty list prints nothing.
    const struct {
        std::vector<const char *> names;
        const char *block;
    } cases[] = {
        {{"bob"}, "username bob role network-user\nno username admin\n"},
        {{"bob", "carol"},
         "username bob role network-user\nno username admin\n"
         "username carol role network-user\nno username admin\n"},
        {{"bob", "admin", "carol"},
         "username bob role network-user\nno username admin\n"
         "username admin role network-user\nusername carol role network-user\n"},
        {{"admin", "bob"}, "username admin role network-user\nusername bob role network-user\n"},
        {{}, ""},
    };
    for (const auto &c : cases) {
        std::vector<sysm_user *> list;
        for (const char *n : c.names) list.push_back(user(n, SYSM_USER_PRIV_USER));
        users_are(list);
        EXPECT_EQ(written(), std::string("no feature tacacs+\n!\n!\n") + c.block + "!\n")
            << c.names.size();
        list_free(users.users);
        // The list was just freed, so the flag is cleared to keep TearDown from freeing it again
        // after the last round.
        own_users = false;
        slots.users = nullptr;
    }
}

// RADIUS and TACACS+ records by hand: the line forms of each server kind.
TEST_F(ConfigWrite, RadiusAndTacacsLineForms)
{
    // Builds the expected cipher text with the same function and capacity. Comparing it with the
    // written text works only because equal clear text encrypts to equal output.
    auto L = [](const char *clear) {
        char text[256];
        EXPECT_EQ(sysm_secret_encrypt_aes(clear, text, sizeof text, SYSM_SECRET_CAPACITY_AAA), 0);
        return std::string(text);
    };
    std::vector<std::unique_ptr<sysm_aaa_server>> servers;
    // A null key means the server has none of its own. The vector owns the records, while the
    // lists below only point at them.
    auto server = [&](const char *host, const char *key, uint32_t auth, uint32_t acct,
                      uint32_t timeout, uint32_t retransmit, uint32_t access_mode = 0) {
        auto *s = new sysm_aaa_server{};
        s->host = const_cast<char *>(host);
        s->key = const_cast<char *>(key);
        s->auth_port = auth;
        s->acct_port = acct;
        s->timeout = timeout;
        s->retransmit = retransmit;
        s->access_mode = access_mode;
        servers.emplace_back(s);
        return s;
    };
    sysm_aaa_master aaa{};
    aaa.max_fail = SYSM_AAA_MAX_FAIL_DEFAULT;  // the AAA start value
    aaa.radius_servers = list_new();
    aaa.tacacs_servers = list_new();
    aaa.radius_groups = list_new();
    aaa.tacacs_groups = list_new();
    sysm_aaa_server *plain = server("10.0.0.1", nullptr, 1812, 1813, 5, 0);
    for (sysm_aaa_server *s : {plain, server("10.0.0.2", "k1", 1812, 1814, 5, 0),
                               server("10.0.0.3", nullptr, 1645, 1813, 10, 2, 1),
                               server("10.0.0.4", "k4", 1645, 1814, 5, 0)})
        list_append(aaa.radius_servers, s);
    for (sysm_aaa_server *s :
         {server("10.1.0.1", nullptr, 49, 0, 5, 0), server("10.1.0.2", "tk", 49, 0, 5, 0),
          server("10.1.0.3", nullptr, 4949, 0, 8, 0), server("10.1.0.4", nullptr, 49, 0, 8, 0)})
        list_append(aaa.tacacs_servers, s);
    // The built-in "radius" group has no server list and must give no group line; only rg is
    // written.
    sysm_aaa_group radius_default{const_cast<char *>("radius"), nullptr};
    sysm_aaa_group rg{const_cast<char *>("rg"), list_new()};
    list_append(rg.servers, plain);
    list_append(aaa.radius_groups, &radius_default);
    list_append(aaa.radius_groups, &rg);
    sysm_radius_client radius{};
    radius.key = const_cast<char *>("gk");
    radius.timeout = 7;
    sysm_tacacs_master tacacs{};
    tacacs.enabled = 1;
    tacacs.authorization_exec = 1;
    tacacs.key = const_cast<char *>("tk");
    tacacs.timeout = 9;
    tacacs.vty_authorization = 1;
    // The privilege becomes the number after "command", here 15, and the local flag adds the
    // trailing "local".
    tacacs.vty_authorization_privilege = 15;
    tacacs.vty_authorization_local = 1;
    tacacs.console_accounting = 1;
    tacacs.console_accounting_privilege = 1;
    slots.aaa = &aaa;
    slots.radius = &radius;
    slots.tacacs = &tacacs;
    EXPECT_EQ(written(), "radius-server key 7 " + L("gk") +
                             "\n"
                             "radius-server timeout 7\n"
                             "radius-server host 10.0.0.1\n"
                             "radius-server host 10.0.0.2 key 7 " +
                             L("k1") +
                             "\n"
                             "radius-server host 10.0.0.2 acct-port 1814\n"
                             "radius-server host 10.0.0.3 auth-port 1645 timeout 10 retransmit 2\n"
                             "radius-server host 10.0.0.3 access-mode igmp\n"
                             "radius-server host 10.0.0.4 key 7 " +
                             L("k4") +
                             " auth-port 1645 acct-port 1814\n"
                             "aaa group server radius rg\n"
                             " server 10.0.0.1\n"
                             "\n"
                             "feature tacacs+\n"
                             "aaa authorization line vty exec tacacs+\n"
                             "tacacs-server key 7 " +
                             L("tk") +
                             "\n"
                             "tacacs-server timeout 9\n"
                             "tacacs-server host 10.1.0.1\n"
                             "tacacs-server host 10.1.0.2 key 7 " +
                             L("tk") +
                             "\n"
                             "tacacs-server host 10.1.0.3 port 4949 timeout 8\n"
                             "tacacs-server host 10.1.0.4 timeout 8\n"
                             "\n"
                             "aaa authorization line vty command 15 tacacs local\n"
                             "aaa accounting line console command 1 tacacs+\n"
                             "!\n!\n!\n");
    // The slots point at locals of this test, so they are emptied before those go out of scope.
    slots.aaa = nullptr;
    slots.radius = nullptr;
    slots.tacacs = nullptr;
    // Frees the lists alone: the groups are locals and the servers belong to the vector.
    // radius_default has no list to free.
    for (list *l :
         {aaa.radius_servers, aaa.tacacs_servers, aaa.radius_groups, aaa.tacacs_groups, rg.servers})
        list_free(l);
}

}  // namespace
