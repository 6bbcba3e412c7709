// A test's library globals as one daemon, with VR 0 and a command context on both that prints
// into out.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "lib/base/lib_globals.h"
#include "lib/cli/cli.h"
#include "lib/globals/lib_globals_create.h"
#include "lib/net/vr.h"
#include "tests/support/cli_fixture.h"

namespace cli_test {

class vr_fixture : public ::testing::Test {
protected:
    // The globals take the daemon's name, and module_id when one is given (before VR 0 is made).
    explicit vr_fixture(const char *daemon, uint32_t module_id = 0)
        : daemon_(daemon), module_id_(module_id)
    {
    }

    void SetUp() override
    {
        g = lib_globals_create(daemon_);
        ASSERT_NE(g, nullptr);
        if (module_id_ != 0) g->module_id = module_id_;
        v = vr_get_or_create(g, 0);
        ASSERT_NE(v, nullptr);
        ctx.globals = g;
        ctx.vr = v;
        ctx.out = capture_out;
        ctx.out_arg = &out;
    }
    void TearDown() override { lib_globals_finish(g); }

    lib_globals *g = nullptr;
    vr *v = nullptr;
    std::string out;
    cli_context ctx{};

private:
    const char *daemon_;
    uint32_t module_id_;
};

}  // namespace cli_test
