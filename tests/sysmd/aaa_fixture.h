// Fixture of the AAA tests: the service-module fixture with the stock PAM files in its root, the
// AAA module started, servers placed directly into the model (the host commands belong to the
// RADIUS and TACACS+ clients), and the TACACS+ settings record when a test needs one.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/ds/list.h"
#include "sysmd/aaa/sysm_aaa.h"
#include "sysmd/sysm_aaa_clients.h"
#include "sysmd/aaa/sysm_pam.h"
#include "sysmd/sysm_secret.h"
#include "tests/sysmd/sysm_svc_fixture.h"

namespace aaa_test {

// A server key in its stored form (the line's "key 7 ..." text).
inline std::string aes7(const std::string &clear)
{
    char form[256];
    EXPECT_EQ(sysm_secret_encrypt_aes(clear.c_str(), form, sizeof form, SYSM_SECRET_CAPACITY_AAA),
              0);
    return form;
}

// The stock PAM files the system image carries, copied into root/etc/pam.d.
inline void stock_pam_files(const std::string &root)
{
    std::string dst = root + "/etc/pam.d";
    pal_mkdir_p(dst.c_str(), 0755);
    const std::string src = OVRA_SOURCE_DIR "/platform/pam.d";
    if (DIR *d = opendir(src.c_str())) {
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            sysm_test::spit(dst + "/" + e->d_name, sysm_test::slurp(src + "/" + e->d_name));
        }
        closedir(d);
    }
}

class AaaTest : public sysm_test::SvcTest {
protected:
    void SetUp() override
    {
        SvcTest::SetUp();
        stock_pam_files(root.path());
        // The RADIUS client files are refreshed with the lists that name RADIUS groups.
        for (const char *d : {"etc/ssh", "etc/raddb", "etc/radiusclient"})
            pal_mkdir_p((root / d).c_str(), 0755);
        pal_mkdir_p((root / "proc/sys/kernel").c_str(), 0755);
        sysm_test::spit(root / "proc/sys/kernel/hostname", "sw-test\n");
        init_rc = sysm_aaa_init();
    }
    void TearDown() override
    {
        sysm_aaa_shutdown();
        if (tacacs != nullptr) {
            std::free(tacacs->key);
            std::free(tacacs);
            sg->module_data->tacacs = nullptr;
        }
        if (radius != nullptr) {
            std::free(radius->key);
            std::free(radius);
            sg->module_data->radius = nullptr;
        }
        SvcTest::TearDown();
    }

    // A server of kind placed as the host commands would: in the kind's list and a member of its
    // default group (which may refresh the lists naming that group).
    sysm_aaa_server *place_server(uint32_t kind, const char *host, const char *key = nullptr,
                                  uint32_t timeout = SYSM_AAA_TIMEOUT_DEFAULT, uint32_t port = 0)
    {
        auto *s = static_cast<sysm_aaa_server *>(calloc(1, sizeof(sysm_aaa_server)));
        s->host = strdup(host);
        s->key = key != nullptr ? strdup(key) : nullptr;
        s->timeout = timeout;
        s->auth_port = port != 0                        ? port
                       : kind == SYSM_AAA_METHOD_TACACS ? SYSM_AAA_TACACS_PORT_DEFAULT
                                                        : SYSM_AAA_RADIUS_AUTH_PORT_DEFAULT;
        if (kind == SYSM_AAA_METHOD_RADIUS) s->acct_port = SYSM_AAA_RADIUS_ACCT_PORT_DEFAULT;
        list_append(sysm_aaa_server_list_get(kind), s);
        const char *def = kind == SYSM_AAA_METHOD_TACACS ? "tacacs+" : "radius";
        list_node *n = sysm_aaa_group_find(sysm_aaa_group_list_get(kind), def);
        if (n != nullptr) sysm_aaa_group_server_add(static_cast<sysm_aaa_group *>(n->data), host);
        return s;
    }

    // The TACACS+ and RADIUS settings records, as their modules would hang them in their slots.
    sysm_tacacs_master *tacacs_settings()
    {
        if (tacacs == nullptr) {
            tacacs = static_cast<sysm_tacacs_master *>(calloc(1, sizeof(sysm_tacacs_master)));
            tacacs->timeout = SYSM_AAA_TIMEOUT_DEFAULT;
            sg->module_data->tacacs = tacacs;
        }
        return tacacs;
    }
    sysm_radius_client *radius_settings()
    {
        if (radius == nullptr) {
            radius = static_cast<sysm_radius_client *>(calloc(1, sizeof(sysm_radius_client)));
            radius->timeout = SYSM_AAA_TIMEOUT_DEFAULT;
            sg->module_data->radius = radius;
        }
        return radius;
    }

    sysm_aaa_master *M() { return sysm_aaa_master_get(); }

    // The show line of list type (" group radius local\n").
    std::string list_of(uint32_t type)
    {
        std::string saved = out;
        out.clear();
        sysm_aaa_method_list_show(type, &ctx);
        std::string line = out;
        out = saved;
        return line;
    }

    int init_rc = 0;
    sysm_tacacs_master *tacacs = nullptr;
    sysm_radius_client *radius = nullptr;
};

}  // namespace aaa_test
