// A stand-in for the daemon, shaped like it: a main thread that waits in the
// driver for the sensor to open and close, and a measurement thread that
// sleeps, measures, reads the accelerometer and publishes results. Its
// compass is deliberately crude (hard iron from the running extremes, a
// plain tilt-compensated heading); it exists to drive the simulator, the
// virtual clock and the runner until the real daemon arrives.
#pragma once

namespace qr5310::standin {

// Runs until the open wait fails; returns 0, or -2 when the node cannot be
// opened, -3 when the fuse ROM cannot be read, -4 when the open wait
// failed (the scenario's end), -5 when the thread cannot start, -6 when the
// close wait failed.
int run();

}  // namespace qr5310::standin
