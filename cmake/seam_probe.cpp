// Compiled with the include folders and libraries of a deliverable (or of a
// stand-in's interface target): whether PROBE_HEADER is within its reach.
#include PROBE_HEADER

int seam_probe_reached = 1;
