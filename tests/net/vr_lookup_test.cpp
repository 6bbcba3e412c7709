// VR lookups by name and the current VR taken from an interface.
#include <gtest/gtest.h>

#include "lib/base/memory.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/globals/lib_globals_create.h"
#include "lib/net/if.h"
#include "lib/net/vr.h"
#include "lib/net/vr_lookup.h"

namespace {

class VrLookup : public ::testing::Test {
protected:
    void SetUp() override
    {
        g = lib_globals_create("test");
        v0 = vr_get_or_create(g, 0);
        v1 = vr_get_or_create(g, 1);
        v1->name = mfh_strdup(0, "red");
        v1->proto = &proto;
    }
    void TearDown() override { lib_globals_finish(g); }
    lib_globals *g = nullptr;
    vr *v0 = nullptr;
    vr *v1 = nullptr;
    int proto = 0;
};

TEST_F(VrLookup, ByName)
{
    EXPECT_EQ(vr_lookup_by_name(g->vr_vec, nullptr), v0);  // the default VR has no name
    EXPECT_EQ(vr_lookup_by_name(g->vr_vec, "red"), v1);
    EXPECT_EQ(vr_lookup_by_name(g->vr_vec, "blue"), nullptr);
    EXPECT_EQ(vr_instance_lookup_by_name(g->vr_vec, "red"), &proto);
    EXPECT_EQ(vr_instance_lookup_by_name(g->vr_vec, "blue"), nullptr);
}

TEST_F(VrLookup, ContextFromAnInterface)
{
    interface *ifp = if_get_by_name(&g->ifm, "ge1");
    g->vr_in_cxt = v0;
    ifp->vr = v1;
    ifp->vrf = vrf_lookup_by_name(v1, nullptr);
    EXPECT_EQ(if_vr_context_set(g, ifp), 0);
    EXPECT_EQ(g->vr_in_cxt, v1);

    ifp->vr = nullptr;  // no VR of its own: the current VR and its default VRF
    ifp->vrf = nullptr;
    EXPECT_EQ(if_vr_context_set(g, ifp), 0);
    EXPECT_EQ(g->vr_in_cxt, v1);

    g->vr_in_cxt = nullptr;  // nothing to take: unchanged
    EXPECT_EQ(if_vr_context_set(g, ifp), RESULT_ERROR);
    EXPECT_EQ(g->vr_in_cxt, nullptr);
}

}  // namespace
