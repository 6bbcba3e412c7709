// VR lookups by name and the library's current VR and VRF taken from an interface.
#pragma once

struct lib_globals;
struct vector;
struct vr;
struct interface;

// The first VR of the vector whose name equals name; with a NULL name the first VR without a
// name. NULL when none.
vr *vr_lookup_by_name(const vector *vrs, const char *name);
// The daemon's protocol record of that VR, NULL when the VR does not exist.
void *vr_instance_lookup_by_name(const vector *vrs, const char *name);
// The interface's VR (else the current VR) becomes the current VR, provided a VRF can be had:
// the interface's, else the default VRF of the current VR as it was. 0, or RESULT_ERROR (nothing
// changed) when the VR or the VRF is missing.
int if_vr_context_set(lib_globals *g, interface *ifp);
