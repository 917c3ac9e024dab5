#!/usr/bin/env python3
"""A model of compassd's measurement-loop timers on a clock with lateness.

Runs the loop's timer rules (TickTimer's 3 ms firing tolerance and full
reload, the measurement timer, the 10 ms conversion wait without tolerance,
the 500 ms delay poll) on a simulated clock where every sleep ends `late`
microseconds after its deadline and every iteration that handles events
takes `work` microseconds (an idle one `idle`); with jitter the lateness of
each sleep is drawn evenly from 0 to twice `late` (fixed seed), and a
fraction `stall` of the sleeps end 3 to 8 ms late besides (the thread was not
scheduled in time). Counts wake-ups per second.
With late = work = idle = 0 it gives the distinct-deadline count; the
differences show which lateness the rules do not absorb.

    bench/loop_model.py                # the table of bench/README.md
    bench/loop_model.py 10 10 60 20 2  # delay1 delay2 late work idle (us), no jitter
"""
import random
import sys

TOL = 3000          # us
CONV = 10000
POLL = 500000
STEPS = [10000, 16667, 20000, 25000, 50000, 62500, 100000, 125000]


def wakeups_per_s(d1_ms, d2_ms, late, work, idle, jitter=False, stall=0.0, seconds=60):
    rng = random.Random(1)
    d1, d2 = d1_ms * 1000, d2_ms * 1000
    m = next((s for s in STEPS if s >= d1), STEPS[-1])
    # [interval, remaining]
    mag, ori, acc, poll = [d1, d1], [d2, d2], [d2, 0], [POLL, 0]
    meas = [m, 0]
    measuring, conv = False, 0
    now = prev = 0.0
    wakes = 0
    end = seconds * 1e6
    while now < end:
        shortest = 1e6
        elapsed = now - prev
        prev = now
        events = set()

        def tick(t, name):
            nonlocal shortest
            t[1] -= elapsed
            if t[1] <= TOL:
                t[1] = t[0]
                events.add(name)
            elif t[1] < shortest:
                shortest = t[1]
        tick(mag, "mag")
        tick(ori, "ori")
        tick(acc, "acc")
        tick(poll, "poll")
        meas[1] -= elapsed
        if not measuring:
            if meas[1] <= TOL:
                events.add("start")
            else:
                shortest = min(shortest, meas[1])
        else:
            conv -= elapsed
            if conv <= 0:
                events.add("read")
            else:
                shortest = min(shortest, conv)
        if not events:
            now += idle
            if shortest >= 0.001:
                now += shortest + (rng.uniform(0, 2 * late) if jitter else late)
                if stall and rng.random() < stall:
                    now += rng.uniform(3000, 8000)
                wakes += 1
            continue
        if "start" in events:
            measuring, meas[1], conv = True, meas[0], CONV
        if "read" in events:
            measuring = False
        now += work
    return wakes / seconds


def main():
    if len(sys.argv) == 6:
        d1, d2, late, work, idle = (float(a) for a in sys.argv[1:])
        print(f"{wakeups_per_s(int(d1), int(d2), late, work, idle):.2f}")
        return
    print("delays   late us  jitter  work us  stalls  wake-ups/s")
    for d1, d2 in ((10, 10), (20, 60), (200, 200)):
        for late, jitter, work, stall in ((0, False, 0, 0), (60, False, 0, 0), (60, False, 20, 0), (60, True, 20, 0),
                                          (200, True, 20, 0), (60, True, 20, 0.01)):
            w = wakeups_per_s(d1, d2, late, work, work / 10, jitter, stall)
            print(f"{d1:>3}/{d2:<4} {late:>8} {'yes' if jitter else 'no':>7} {work:>8} {stall:>6.0%}  {w:>10.2f}")


if __name__ == "__main__":
    main()
