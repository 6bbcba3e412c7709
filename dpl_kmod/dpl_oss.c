/* Kernel service wrappers of the module (memory, placeholders, atomics, list). */
#include "dpl_kmod/dpl_oss.h"

#include "lib/base/ovra_error_codes.h"

/* Maps the module's memory, atomic, thread and list helpers onto the ks layer. Allocations come
   back zeroed; a type other than heap or DMA yields NULL, and oss_free does nothing for it. The
   list functions own their nodes, while the data stays the caller's unless the list has a del
   callback. They take no lock, so callers must serialise access to a list. */
void *oss_malloc(size_t size, int type)
{
    if (type == OSS_MEM_HEAP) return ks_zalloc(size, KS_ALLOC_AUTO);
    if (type == OSS_MEM_DMA) return ks_zalloc(size, KS_ALLOC_DMA);
    return NULL;
}

void oss_free(void *p, int type)
{
    if (type == OSS_MEM_HEAP || type == OSS_MEM_DMA) ks_free(p);
}

/* The module creates no semaphore: these keep the callers' shape. */
int oss_sem_new(const char *name, int type, int count, int flags, oss_sem_id_t *out)
{
    (void)name;
    (void)type;
    (void)count;
    (void)flags;
    /* A NULL out is the sole failure. The handle handed back is NULL and the lock calls ignore it,
       so they exclude nobody. */
    if (!out) return STATUS_ERROR;
    *out = NULL;
    return 0;
}

int oss_sem_delete(int type, oss_sem_id_t id)
{
    (void)type;
    (void)id;
    return 0;
}

int oss_sem_lock(int type, oss_sem_id_t id, int timeout)
{
    (void)type;
    (void)id;
    (void)timeout;
    return 0;
}

int oss_sem_unlock(int type, oss_sem_id_t id)
{
    (void)type;
    (void)id;
    return 0;
}

int oss_printf(const char *fmt, ...)
{
    /* Longer text is cut to 255 characters and a NUL; the result is 0, not a length. */
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    ks_vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    /* Printed through "%s" so that a percent sign in the finished text is not read as a
       conversion. */
    ks_klog(KS_KLOG_DEFAULT, "%s", text);
    return 0;
}

int oss_atomic_inc(oss_atomic_t *a)
{
    ks_atomic_add(a, 1);
    /* The result is 1 whatever the new value; use oss_atomic_dec_and_test to learn that a count
       reached zero. */
    return 1;
}

int oss_atomic_dec(oss_atomic_t *a)
{
    ks_atomic_add(a, -1);
    return 1;
}

void oss_atomic_set(oss_atomic_t *a, int v)
{
    ks_atomic_set(a, v);
}
int oss_atomic_read(oss_atomic_t *a)
{
    return ks_atomic_read(a);
}
int oss_atomic_dec_and_test(oss_atomic_t *a)
{
    return ks_atomic_dec_and_test(a);
}
uint32_t oss_rand(void)
{
    /* Clearing the top bit keeps the result within a non-negative int. */
    return ks_random_u32() & 0x7fffffffu;
}
/* Kernel threads: the module runs none of its own; these are for code that needs one. */
dpl_kthread_t dpl_kthread_create(int (*fn)(void *data), void *data, const char *name)
{
    return ks_thread_run(fn, data, name);
}

int dpl_kthread_should_stop(void)
{
    return ks_thread_should_stop();
}

int dpl_kthread_stop(dpl_kthread_t thread)
{
    return ks_thread_stop(thread);
}

int dpl_atoi(const char *text)
{
    return (int)ks_strtol(text, NULL, 10);
}

struct dpl_listnode *dpl_listnode_add(struct dpl_list *list, void *data)
{
    struct dpl_listnode *n;
    /* NULL data is refused as well; on a NULL result the list is unchanged and data is still the
       caller's. */
    if (!list || !data) return NULL;
    n = (struct dpl_listnode *)ks_zalloc(sizeof(*n), KS_ALLOC_AUTO);
    if (!n) return NULL;
    n->data = data;
    n->prev = list->tail;
    if (list->tail)
        list->tail->next = n;
    else
        list->head = n;
    list->tail = n;
    list->count++;
    return n;
}

void dpl_list_delete_all_node(struct dpl_list *list)
{
    struct dpl_listnode *n, *next;
    if (!list) return;
    for (n = list->head; n; n = next) {
        /* Read before the node is freed, since the loop steps on from it. */
        next = n->next;
        if (list->del) list->del(n->data);
        ks_free(n);
    }
    list->head = list->tail = NULL;
    list->count = 0;
}

void dpl_list_delete(struct dpl_list *list)
{
    if (!list) return;
    dpl_list_delete_all_node(list);
    ks_free(list);
}

void dpl_list_free(void *p)
{
    ks_free(p);
}
