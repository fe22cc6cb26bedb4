"""The resident memory of a test run: runs a command (scripts/test and its arguments, by default) and
every second adds up the memory of every process below each ctest process it starts, the tests and
whatever they started (browsers, services, daemons, also those that detach, which this process takes
in as their subreaper), leaving out the build before. Prints the peak of
the sum of RSS, which counts a page shared by several processes once in each, and of PSS, which shares
it out among them, with the number of processes at each peak and the run's wall time."""
import ctypes
import os
import subprocess
import sys
import time


def processes():
    """Each process's parent and name."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                text = stat.read()
        except OSError:
            continue
        name = text[text.index("(") + 1 : text.rindex(")")]
        parent = int(text[text.rindex(")") + 2 :].split()[1])
        found[int(entry)] = (parent, name)
    return found


PR_SET_CHILD_SUBREAPER = 36


def tested(root):
    """The processes below every ctest process below root, and the detached ones taken in by this one."""
    table = processes()
    children = {}
    for pid, (parent, _) in table.items():
        children.setdefault(parent, []).append(pid)

    def below(pid):
        for child in children.get(pid, []):
            yield child
            yield from below(child)

    found = set()
    for pid in [root, *below(root)]:
        if table.get(pid, (0, ""))[1] == "ctest":
            found.update(below(pid))
    for orphan in children.get(os.getpid(), []):
        if orphan != root:
            found.add(orphan)
            found.update(below(orphan))
    return found


def reap(root):
    """Reaps the detached processes taken in that have ended."""
    for pid, (parent, _) in processes().items():
        if parent == os.getpid() and pid != root:
            try:
                os.waitpid(pid, os.WNOHANG)
            except ChildProcessError:
                pass


def memory(pid):
    """RSS and PSS in kB, or None for a process that has gone."""
    values = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as rollup:
            for line in rollup:
                key, _, rest = line.partition(":")
                if key in ("Rss", "Pss"):
                    values[key] = int(rest.split()[0])
    except OSError:
        return None
    return values.get("Rss", 0), values.get("Pss", 0)


def main():
    command = sys.argv[1:] or ["scripts/test"]
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    started = time.monotonic()
    run = subprocess.Popen(command)
    peak_rss = (0, 0)
    peak_pss = (0, 0)
    while run.poll() is None:
        rss = pss = count = 0
        for pid in tested(run.pid):
            sizes = memory(pid)
            if sizes:
                rss += sizes[0]
                pss += sizes[1]
                count += 1
        peak_rss = max(peak_rss, (rss, count))
        peak_pss = max(peak_pss, (pss, count))
        reap(run.pid)
        time.sleep(1)
    wall = time.monotonic() - started
    gib = 1024 * 1024
    print(f"test memory: peak RSS {peak_rss[0] / gib:.2f} GiB summed over {peak_rss[1]} processes, "
          f"peak PSS {peak_pss[0] / gib:.2f} GiB over {peak_pss[1]}, wall {wall:.0f} s, exit {run.returncode}")
    sys.exit(run.returncode)


if __name__ == "__main__":
    main()
