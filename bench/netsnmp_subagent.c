/* The AgentX walk benchmark's reference sub-agent on net-snmp's agent library (table_container
 * helper): the same table as bench/agentx_subagent.cpp, served to 127.0.0.1:705 until killed.
 * Built by bench/agentx_walk.py with gcc and `net-snmp-config --agent-libs`. */
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Builds the whole table in memory first: main fills a container with one heap row per index, then
   registers it behind the table_container helper. For each request the helper finds the row, and
   table_handler only copies one column of it into the reply. Rows are neither changed nor freed
   once the loop runs. A signal clears running, which ends the loop and leads to snmp_shutdown. */
static const oid table_oid[] = {1, 3, 6, 1, 4, 1, 61183, 7, 100, 99, 1};

struct bench_row {
    netsnmp_index index; /* first: the container orders rows by it */
    /* Storage that index.oids points into, so a row must stay at its address: a copied struct
       would still point at the old one. */
    oid index_oid[1];
    long value;
    char text[24];
    size_t text_len;
    long times10;
};

static volatile sig_atomic_t running = 1;

static void stop(int sig)
{
    (void)sig;
    running = 0;
}

static int table_handler(netsnmp_mib_handler *handler, netsnmp_handler_registration *reg,
                         netsnmp_agent_request_info *info, netsnmp_request_info *requests)
{
    (void)handler;
    (void)reg;
    /* The helper turns a GETNEXT into a GET on the row it found, so this one mode also serves a
       walk. */
    if (info->mode != MODE_GET) return SNMP_ERR_NOERROR;
    for (netsnmp_request_info *r = requests; r != NULL; r = r->next) {
        struct bench_row *row = (struct bench_row *)netsnmp_container_table_row_extract(r);
        netsnmp_table_request_info *ti = netsnmp_extract_table_info(r);
        /* Marks just this variable as missing; the other requests in the list still get their
           values. */
        if (row == NULL || ti == NULL) {
            netsnmp_set_request_error(info, r, SNMP_NOSUCHINSTANCE);
            continue;
        }
        switch (ti->colnum) {
            case 1:
                snmp_set_var_typed_integer(r->requestvb, ASN_INTEGER, row->value);
                break;
            case 2:
                snmp_set_var_typed_value(r->requestvb, ASN_OCTET_STR, row->text, row->text_len);
                break;
            case 3:
                snmp_set_var_typed_integer(r->requestvb, ASN_INTEGER, row->times10);
                break;
            default:
                netsnmp_set_request_error(info, r, SNMP_NOSUCHOBJECT);
        }
    }
    return SNMP_ERR_NOERROR;
}

int main(int argc, char **argv)
{
    long rows = 10000;
    /* Arguments are read in pairs, so a trailing --rows without a number is ignored and 10000
       stays. */
    for (int i = 1; i + 1 < argc; i += 2)
        if (strcmp(argv[i], "--rows") == 0) rows = strtol(argv[i + 1], NULL, 10);
    /* The role and socket must be set before init_agent and init_snmp, which act on them. */
    netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_ROLE, 1);
    netsnmp_ds_set_string(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_X_SOCKET,
                          "tcp:127.0.0.1:705");
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    snmp_disable_log();
    init_agent("benchsub");

    netsnmp_container *c = netsnmp_container_find("bench_table:table_container");
    netsnmp_table_registration_info *info = SNMP_MALLOC_TYPEDEF(netsnmp_table_registration_info);
    netsnmp_table_helper_add_indexes(info, ASN_INTEGER, 0);
    info->min_column = 1;
    info->max_column = 3;
    for (long i = 1; i <= rows; i++) {
        struct bench_row *row = calloc(1, sizeof *row);
        row->index_oid[0] = (oid)i;
        row->index.oids = row->index_oid;
        row->index.len = 1;
        row->value = i;
        /* The length leaves out the terminating NUL: row 42 holds "row-42" with text_len 6. */
        row->text_len = (size_t)snprintf(row->text, sizeof row->text, "row-%ld", i);
        row->times10 = i * 10;
        CONTAINER_INSERT(c, row);
    }
    netsnmp_handler_registration *reg = netsnmp_create_handler_registration(
        "bench_table", table_handler, table_oid, OID_LENGTH(table_oid), HANDLER_CAN_RONLY);
    netsnmp_container_table_register(reg, info, c, TABLE_CONTAINER_KEY_NETSNMP_INDEX);

    init_snmp("benchsub");
    signal(SIGTERM, stop);
    signal(SIGINT, stop);
    while (running) agent_check_and_process(1);
    snmp_shutdown("benchsub");
    return 0;
}
