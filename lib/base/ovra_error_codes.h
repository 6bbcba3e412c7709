/* System-wide negative result codes, shared by the daemons and the kernel module.
 * 0 is success; each module owns a band of 1,000 codes. C so that kernel code can include it. */
#ifndef OVRA_ERROR_CODES_H
#define OVRA_ERROR_CODES_H

enum ovra_error_codes {
    RESULT_OK = 0,

    /* Library band (-1999 .. -1000). */
    MCAST_API_SET_ERR_PKT_TOO_SMALL = -1396, /* multicast message body shorter than its layout */
    IGMP_ERR_SNOOP_IF_DISABLED = -1468, /* low end of the IGMP band, -1547 .. -1468 */
    IGMP_ERR_GRP_NOT_ENCODED = -1476,   /* a v3 group record withdrawn: no source left to report */
    IGMP_ERR_NO_SRC_ENC = -1513,        /* a v3 group record does not fit at all */
    IGMP_ERR_L3_NON_VLAN_IF = -1520,
    IGMP_ERR_L2_PHYSICAL_IF = -1521,
    IGMP_ERR_IF_GREC_LIMIT_REACHED = -1523,
    IGMP_ERR_TEMP_INTERNAL = -1527,
    IGMP_ERR_MALFORMED_MSG = -1528,
    IGMP_ERR_BUF_TOO_SHORT = -1522, /* a v3 report is full: more records follow */
    IGMP_ERR_MALFORMED_ARG = -1531,
    IGMP_ERR_OOM = -1533,
    IGMP_ERR_DOOM = -1534,
    IGMP_ERR_NO_VALID_CONFIG = -1536,
    IGMP_ERR_NO_SUCH_SVC_REG = -1538,
    IGMP_ERR_NO_SUCH_GROUP_REC = -1540,
    IGMP_ERR_NO_SUCH_IFF = -1541,
    IGMP_ERR_INVALID_VALUE = -1545,
    IGMP_ERR_GENERIC = -1547,           /* high end of the IGMP band */
    STATUS_ERROR = -1548,
    DPL_FIB_ERR_INVALID_PARAM = -1782,  /* an address family other than IPv4 or IPv6 */
    DPL_IFMGR_ERR_IP_ADDRESS = -1813,   /* the address is not in the interface's list */
    DPL_IFMGR_ERR_MEMORY = -1820,       /* an address-list entry could not be allocated */
    DPL_IFMGR_ERR_IF_NOT_FOUND = -1822, /* no interface record */
    HAL_MSG_PKT_TOO_SMALL = -1842,
    HAL_TIMEOUT_FROM_DPL = -1858,

    RESULT_ERROR = -1921, /* generic failure */
    PAL_USE_FORCE_OPTION = -1923,
    PAL_PORT_IN_USE = -1924,
    PAL_MEM_ALLOCATION_ERROR = -1925,
    PAL_SYSTEM_CALL_FAIL_ERROR = -1926,
    PAL_FILE_WRITE_ERROR = -1927,
    PAL_FILE_SEEK_ERROR = -1928,
    PAL_FILE_OPEN_ERROR = -1929,
    PAL_PROGRAM_START_ERROR = -1930, /* an external program could not be started */
    PAL_PROGRAM_SIGNALED = -1931,    /* an external program was ended by a signal */
    LIB_API_SET_ERR_OOM = -1986,
    /* Access lists (texts: lib/filter). */
    LIB_API_SET_ERROR = -1999,
    LIB_API_SET_ERR_INVALID_VALUE = -1998,
    LIB_API_SET_ERR_MALFORMED_ADDRESS = -1997,
    LIB_API_SET_ERR_UNKNOWN_OBJECT = -1996,
    LIB_API_SET_ERR_OBJECT_ALREADY_EXIST = -1995,
    LIB_API_SET_ERR_INVALID_FILTER_TYPE = -1994,
    LIB_API_SET_ERR_INVALID_PREFIX_RANGE = -1992,
    LIB_API_SET_ERR_DIFF_ACL_TYPE = -1987,
    LIB_API_SET_ERR_EXCEED_LIMIT = -1985,
    LIB_API_SET_ERR_DIFF_ACL_TYPE_OVRA_EXT = -1984,
    LIB_API_SET_ERR_ACL = -1983,
    LIB_API_SET_ERR_ACL_CREATION = -1982,
    LIB_API_SET_ERR_ACL_DUPLICATE = -1981,
    LIB_API_SET_ERR_ACL_DELETED = -1980,
    LIB_API_SET_ERR_ACL_FILTER_DELETED = -1979,
    LIB_API_SET_ERR_ACL_FOUND_OTHER_FILTER = -1978,
    LIB_API_SET_ERR_ACL_FOUND_OTHER_TYPE = -1977,
    LIB_API_SET_ERR_BAD_KERNEL_RULE = -1976,
    LIB_API_SET_ADDR_AND_MASK_DO_NOT_MATCH = -1975,
    LIB_API_SET_ERR_ACL_ATTACHED = -1974,
    LIB_API_SET_ERR_ACL_ACC_NUM_ALREDY_EXIST = -1973,
    LIB_API_SET_ERR_ACL_TYPE = -1972,
    LIB_API_SET_ERR_ACL_ACC_NUM_EXCEED_MAX = -1971,
    LIB_API_SET_ERR_IPTABLES_SET_ACL = -1970,
    LIB_API_SET_ERR_IPTABLES_REMOVE_ACL = -1969,
    LIB_API_SET_ERR_IPTABLES_CHANGE_PORT = -1968,
    LIB_API_SET_ERR_ACL_USED_SSH = -1967,
    LIB_API_SET_ERR_ACL_USED_TELNET = -1966,
    LIB_API_SET_ERR_ACL_ATTACHED_CMAP = -1965,
    LIB_API_SET_ERR_ACL_REMARK_TOO_LONG = -1964,
    LIB_API_SET_ERR_ACL_ATTACHED_VACL = -1963,
    LIB_API_NO_SUCH_ACCESS_LIST = -1955,
    LIB_API_NO_SUCH_FILTER_WITH_THIS_SEQ_NUM = -1954,
    LIB_API_SET_ERR_ACL_ACC_NUM_NOT_EXIST = -1950,
    DPL_ERROR_ACL_INVALID_PARAM = -1577,
    DPL_ERROR_ACL_NO_RESOURCE = -1576,
    DPL_ERROR_ACL_HW_ERROR = -1575,

    /* Multicast database band. */
    MCDB_ERR_INVALID_FAMILY = -9999, /* a forwarding record of a family other than IPv4 */
    MCDB_ERR_NULL_POINTER = -9995,
    MCDB_ERR_INVALID_IF = -9991,
    MCDB_ERR_IGIF_NOT_FOUND = -9989,

    /* Interface-daemon client band. */
    IFMD_ERR_INVALID_AFI = -15840,   /* address message of another family */
    IFMD_ERR_SYSTEM_FAILURE = -15841, /* a decoded list could not be allocated */
    IFMD_ERR_PKT_TOO_SMALL = -15844, /* body, TLV or value shorter than its layout needs */
};

#endif
