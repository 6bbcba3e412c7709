// The frame of an in-process sysmd module test: one daemon record (globals, module slots, the
// loop that reaps background programs) and, for tests that run programs, a scratch system root
// where the recording stand-in answers for the programs named, its bin/ first on PATH.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/lib_globals.h"
#include "lib/cli/cli.h"
#include "lib/globals/lib_globals_create.h"
#include "platform/runner.h"
#include "platform/sysroot.h"
#include "sysmd/sysm_module.h"
#include "sysmd/sysmd.h"
#include "tests/support/cli_fixture.h"
#include "tests/support/program_loop.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/standin_record.h"

class SysmdRootTest : public ::testing::Test {
protected:
    // Points OVRA_SYSROOT at the scratch root and lets the stand-in's installer (outside the
    // root) run.
    void open_root()
    {
        ASSERT_TRUE(root.ok());
        setenv("OVRA_SYSROOT", root.path().c_str(), 1);
        pal_run_allow(standin_path().c_str());
    }
    // The stand-in installed in the root's dir under each program's name.
    void install(const std::string &dir, const std::vector<std::string> &programs)
    {
        std::vector<std::string> args = {standin_path(), "--install", root / dir};
        args.insert(args.end(), programs.begin(), programs.end());
        ASSERT_EQ(pal_run(args), 0) << dir;
    }
    void make_dirs(std::initializer_list<const char *> dirs)
    {
        for (const char *d : dirs) ASSERT_EQ(pal_mkdir_p((root / d).c_str(), 0755), 0) << d;
    }
    // The root's bin/ before the machine's PATH, until close_root().
    void path_first()
    {
        old_path = getenv("PATH") != nullptr ? getenv("PATH") : "";
        setenv("PATH", (root / "bin:" + old_path).c_str(), 1);
    }
    void close_root()
    {
        setenv("PATH", old_path.c_str(), 1);
        unsetenv("OVRA_SYSROOT");
        pal_run_allow_clear();
    }

    // The daemon record the modules find through sysm_gp, and its loop.
    void start_daemon()
    {
        g = lib_globals_create("sysmd");
        ASSERT_NE(g, nullptr);
        sg.lg = g;
        sg.module_data = &slots;
        g->daemon = &sg;
        sysm_gp = &sg;
        loop = std::make_unique<program_loop>(g);
    }
    void stop_daemon()
    {
        loop.reset();
        sysm_gp = nullptr;
        g->daemon = nullptr;
        lib_globals_finish(g);
    }

    // Every run of name exits with status (and prints out) from now on.
    void script(const std::string &name, int status, const std::string &out = "")
    {
        std::ofstream(root / ("standin/status." + name)) << status << "\n";
        if (!out.empty()) std::ofstream(root / ("standin/stdout." + name)) << out;
    }
    std::string read(const std::string &rel)
    {
        std::ifstream in(root / rel, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Runs one command line in a mode at privilege 16: the handler's result and its output
    // ("" when the line does not match).
    std::pair<int, std::string> run(const std::string &line, cli_mode_id mode = CONFIG_MODE,
                                    uint32_t shell_pid = 0)
    {
        std::string out;
        cli_context ctx = cli_test::context(g, &out, mode);
        ctx.shell_pid = shell_pid;
        bool matched = false;
        int rc = cli_test::run_line(ctx, line, &matched);
        return {rc, matched ? out : ""};
    }
    // The stand-in's record lines of one program (all when name is empty).
    std::vector<std::string> runs(const std::string &name = "")
    {
        return standin::runs(root.path(), name);
    }
    void clear_record() { standin::clear(root.path()); }

    static std::string standin_path() { return OVRA_BINARY_DIR "/tools/sim_standin"; }

    scratch_dir root;
    std::string old_path;
    lib_globals *g = nullptr;
    std::unique_ptr<program_loop> loop;
    sysm_globals sg{};
    sysm_module_data slots{};
};
