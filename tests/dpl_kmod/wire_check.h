/* Byte tables of the family-48 formats that are in host order, checked on whatever host runs
 * them: little-endian here, big-endian MIPS under qemu (the target's order). */
#ifndef DPL_WIRE_CHECK_H
#define DPL_WIRE_CHECK_H

#ifdef __cplusplus
extern "C" {
#endif

/* Runs every table; prints each mismatch and returns their number. */
int dpl_wire_check(void);
/* The packet printers, filters and value parser (debug_check.c); mismatches printed. */
int dpl_debug_check(void);

#ifdef __cplusplus
}
#endif
#endif
