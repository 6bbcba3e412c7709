#!/usr/bin/env python3
"""sysmd's memory around a burst of interface-daemon messages that arrives while a synchronous
request waits for its reply.

Starts the built sysmd against the simulated interface daemon and data-plane process in a scratch
system root, holds back the answer to the device-name request (395) that "show version" makes,
sends --messages System Management Flag messages (396) of --body bytes meanwhile (sysmd queues
them for replay; --kind link: Link Add messages of as many new interfaces instead, whose records
stay; --kind mixed: a tenth as many Link Adds first, then the flags), then lets the answer go. Prints VmRSS and PSS idle before the burst, at its
peak (the queue full, before the reply) and after the queue was replayed and the daemon
idled for a second; the median over --runs. The burst must fit in the request's
one-second wait: on a machine too busy for --messages, fewer are sent (and the count is printed).

  bench/sysmd_ifmd_burst.py --build build/release [--messages 10000] [--body 4000] [--runs 3]
                                 [--kind flag|link|mixed]
"""
import os
import statistics
import threading
import time

from benchlib import (Ctl, ask, memory_kib, parser, quiet, scratch_root, show_answered, start_sims,
                      stop_all)

# Messages per control command: the simulator cuts a peer whose unread bytes pass 64 MiB.
CHUNK_BYTES = 2 * 1024 * 1024


class BurstTooLong(RuntimeError):
    """The burst outlasted the held request's wait; done: the messages that got through."""

    def __init__(self, text, done):
        super().__init__(text)
        self.done = done


def one_run(build, messages, body, kind):
    root, env = scratch_root("sysmd_burst_")
    sims = start_sims(build, root, env, ("ifmd", "dpl"))
    ctl = Ctl(os.path.join(root, "tmp/.sim_ifmd_ctl"))
    show_path = os.path.join(root, "tmp/.sysm_show")
    p = quiet([os.path.join(build, "sysmd", "sysmd")], env)
    try:
        while not show_answered(show_path):
            time.sleep(0.005)
        time.sleep(1.0)
        idle = memory_kib(p.pid)
        ctl.command("hold 395 on")
        answers = []
        asker = threading.Thread(
            target=lambda: answers.append(ask(show_path, "show version", 30)[0]))
        asker.start()
        held = ctl.command("wait 5000 held ")
        if not held[-1].startswith("ok") or "type=395" not in held[0]:
            raise RuntimeError(f"no held request: {held}")
        t0 = time.perf_counter()
        if kind != "flag":
            links = messages if kind == "link" else messages // 10
            ends = ctl.pipeline([f"link-add {100000 + i} name=ge{i} to=sysmd"
                                 for i in range(links)])
            if any(e != "ok" for e in ends):
                raise RuntimeError(f"link-add: {[e for e in ends if e != 'ok'][:3]}")
        if kind != "link":
            hexbody = "00" * body
            per = max(1, min(messages, CHUNK_BYTES // (body + 16)))
            counts = [min(per, messages - sent) for sent in range(0, messages, per)]
            # All at once: the simulator goes from one to the next without waiting for us.
            ends = ctl.pipeline([f"send 396 {hexbody} to=sysmd repeat={n}" for n in counts])
            if any(e != "ok" for e in ends):
                done = sum(n for n, e in zip(counts, ends) if e == "ok")
                raise BurstTooLong(
                    f"send: {[e for e in ends if e != 'ok'][:1]} after {done} of {messages} "
                    f"messages in {(time.perf_counter() - t0) * 1000:.0f} ms: the burst outlasted "
                    "the held request's one-second wait (sysmd resets the link then)", done)
        burst_ms = (time.perf_counter() - t0) * 1000
        time.sleep(0.1)  # the last bytes reach the queue
        peak = memory_kib(p.pid)
        ctl.command("hold 395 off")
        asker.join()
        # The replay runs one message per scheduler pass; the show socket answers between them.
        while not show_answered(show_path):
            time.sleep(0.005)
        time.sleep(1.0)
        after = memory_kib(p.pid)
        return idle, peak, after, burst_ms
    finally:
        stop_all(root, p, sims, timeout=10)


def main():
    ap = parser(runs=3)
    ap.add_argument("--messages", type=int, default=10000)
    ap.add_argument("--body", type=int, default=4000)
    ap.add_argument("--kind", choices=("flag", "link", "mixed"), default="flag")
    a = ap.parse_args()
    # A burst that outlasts the one-second wait on a busy machine is tried again with a
    # fifth fewer messages than got through, so the figures come out on any machine; the size
    # used is printed.
    asked = a.messages
    rows = []
    while len(rows) < a.runs:
        try:
            rows.append(one_run(a.build, a.messages, a.body, a.kind))
        except BurstTooLong as e:
            smaller = e.done * 4 // 5
            if smaller < 1 or smaller >= a.messages:
                raise
            print(f"  ({e}; trying {smaller})")
            a.messages = smaller
            rows.clear()
    if a.messages != asked:
        print(f"  ({asked} messages did not fit in the wait on this machine: {a.messages} did)")
    med = lambda i, j: statistics.median(r[i][j] for r in rows)
    what = {"link": "Link Add messages of new interfaces",
            "flag": f"messages of {a.body} body bytes",
            "mixed": f"messages of {a.body} body bytes behind a tenth as many Link Adds"}[a.kind]
    print(f"{a.messages} {what} during a held request "
          f"(sent in {statistics.median(r[3] for r in rows):.0f} ms), median of {a.runs}:")
    for i, name in ((0, "idle before"), (1, "queue full"), (2, "after the replay")):
        print(f"  {name:18} VmRSS {med(i, 0) / 1024:7.1f} MiB   PSS {med(i, 1) / 1024:7.1f} MiB")


if __name__ == "__main__":
    main()
