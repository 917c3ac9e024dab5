// Time helpers of the measurement loop: conversion to a timespec for
// sleeping, the difference of two monotonic clock readings, and the rounding
// of a requested measurement interval to one of eight supported steps.
#pragma once

#include <cstdint>
#include <ctime>

// ns split into whole seconds (truncated towards zero) and the remaining
// nanoseconds (negative for negative ns). Seconds beyond the range of time_t
// saturate, with the nanoseconds at +-999999999.
timespec NsToTimespec(int64_t ns);

// later - earlier in nanoseconds; 0 when later is before earlier; INT64_MAX
// when the difference does not fit 64 bits.
int64_t TimespecDiffNs(const timespec* later, const timespec* earlier);

// Rounds *interval up to the first supported step (10, 16.667, 20, 25, 50,
// 62.5, 100, 125 ms) at least as long, or to 125 ms for longer requests, and
// sets the number of measurements between two offset estimations. Returns 1.
int16_t SelectLoopInterval(int64_t* interval, int16_t* decimator);
