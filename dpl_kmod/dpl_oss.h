/* Thin wrappers over kernel services: zeroed allocation, semaphore placeholders, atomics,
 * random numbers, kernel-log printf, kernel threads and a small doubly linked list. */
#ifndef DPL_OSS_H
#define DPL_OSS_H

#include "dpl_kmod/ks/ks.h"

#ifdef __cplusplus
extern "C" {
#endif

#define OSS_MEM_HEAP 0
#define OSS_MEM_DMA 1

#define OSS_SEM_BINARY 0
#define OSS_SEM_COUNTING 1
#define OSS_SEM_MUTEX 2

typedef void *oss_sem_id_t;
typedef ks_atomic oss_atomic_t;

void *oss_malloc(size_t size, int type);
void oss_free(void *p, int type);
int oss_sem_new(const char *name, int type, int count, int flags, oss_sem_id_t *out);
int oss_sem_delete(int type, oss_sem_id_t id);
int oss_sem_lock(int type, oss_sem_id_t id, int timeout);
int oss_sem_unlock(int type, oss_sem_id_t id);
int oss_printf(const char *fmt, ...) KS_PRINTF(1, 2);
int oss_atomic_inc(oss_atomic_t *a);
int oss_atomic_dec(oss_atomic_t *a);
void oss_atomic_set(oss_atomic_t *a, int v);
int oss_atomic_read(oss_atomic_t *a);
int oss_atomic_dec_and_test(oss_atomic_t *a);
uint32_t oss_rand(void);
int dpl_atoi(const char *text);

/* Kernel threads. dpl_kthread_create starts fn(data) in a thread named name (NULL when it
 * cannot); fn returns once dpl_kthread_should_stop, asked from inside it, gives 1.
 * dpl_kthread_stop asks the thread to stop, waits for fn to return and gives its result
 * (-EINVAL for none); every created thread is stopped once, even after fn has returned. */
typedef ks_thread *dpl_kthread_t;
dpl_kthread_t dpl_kthread_create(int (*fn)(void *data), void *data, const char *name);
int dpl_kthread_should_stop(void);
int dpl_kthread_stop(dpl_kthread_t thread);

struct dpl_listnode {
    struct dpl_listnode *next;
    struct dpl_listnode *prev;
    void *data;
};

struct dpl_list {
    struct dpl_listnode *head;
    struct dpl_listnode *tail;
    uint32_t count;
    int (*cmp)(void *a, void *b);
    void (*del)(void *data);
};

struct dpl_listnode *dpl_listnode_add(struct dpl_list *list, void *data);
void dpl_list_delete_all_node(struct dpl_list *list);
void dpl_list_delete(struct dpl_list *list);
void dpl_list_free(void *p);

#ifdef __cplusplus
}
#endif
#endif
