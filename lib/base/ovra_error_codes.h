/* System-wide negative result codes, shared by the daemons and the kernel module.
 * 0 is success; each module owns a band of 1,000 codes. C so that kernel code can include it. */
#ifndef OVRA_ERROR_CODES_H
#define OVRA_ERROR_CODES_H

enum ovra_error_codes {
    RESULT_OK = 0,

    /* Library band (-1999 .. -1000). */
    MCAST_API_SET_ERR_PKT_TOO_SMALL = -1396, /* multicast message body shorter than its layout */
    IGMP_ERR_SNOOP_IF_DISABLED = -1468, /* low end of the IGMP band, -1547 .. -1468 */
    IGMP_ERR_GENERIC = -1547,           /* high end of the IGMP band */
    STATUS_ERROR = -1548,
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

    /* Multicast database band. */
    MCDB_ERR_INVALID_FAMILY = -9999, /* a forwarding record of a family other than IPv4 */

    /* Interface-daemon client band. */
    IFMD_ERR_INVALID_AFI = -15840,   /* address message of another family */
    IFMD_ERR_SYSTEM_FAILURE = -15841, /* a decoded list could not be allocated */
    IFMD_ERR_PKT_TOO_SMALL = -15844, /* body, TLV or value shorter than its layout needs */
};

#endif
