/* Notifier registration and address lists: entry points that change nothing yet. */
#include "dpl_kmod/dpl_stack.h"

int dpl_os_if_init(void)
{
    return 0;
}
int dpl_os_if_deinit(void)
{
    return 0;
}

int dpl_os_l3_if_address_delete(struct dpl_if *rec, const struct dpl_prefix *p)
{
    (void)rec;
    (void)p;
    return 0;
}

int dpl_os_ifp_ip_address_list_add(struct dpl_if *rec, const struct dpl_prefix *p)
{
    (void)rec;
    (void)p;
    return 0;
}

int dpl_os_ifp_ip_address_list_delete(struct dpl_if *rec, const struct dpl_prefix *p)
{
    (void)rec;
    (void)p;
    return 0;
}
