// mcdbd's handlers of interface-daemon messages: the Service Reply check.
#pragma once

#include "lib/ifmd/ifmd_msg.h"

struct ifmd_conn;

// Checks that every requested service was granted; a missing one ends the daemon (status 0).
// 0, -1 for a version-0 reply, -9995 without a decoded record.
int mcdb_ifmd_recv_service(ifmd_msg_header *header, ifmd_conn *conn, void *msg);
