/* Shared by the VM check's programs (PID 1 of the test VM): one line per check. */
#ifndef VM_CHECK_H
#define VM_CHECK_H

void check(int ok, const char *what);
/* The L3 part: devices, notifications, subnet checks, capture, helper files, a soak of
 * create/delete with addresses and pings. s is the bound peer socket of family fam. */
void vm_l3_checks(int s, int fam);

#endif
