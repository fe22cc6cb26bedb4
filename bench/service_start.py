#!/usr/bin/env python3
# Start-up and idle size of the coding service, measured from outside: each run starts `PELORIN
# --service` on one support base of its own, times exec to the first 200 from /v1/desktop/health on
# its socket, then, settled, reads the idle service's RSS, PSS and thread count from /proc, and times
# `PELORIN --code-cli health` (enrolled, so answered 200 with its token) against curl asking the same
# socket (the anchor, in the same run).
#   service_start.py PELORIN [RUNS]
import os, signal, socket, subprocess, sys, tempfile, time, statistics, json, shutil

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]

def health(path):
    try:
        with socket.socket(socket.AF_UNIX) as s:
            s.settimeout(1)
            s.connect(path)
            s.sendall(b"GET /v1/desktop/health HTTP/1.1\r\nhost: localhost\r\nconnection: close\r\n\r\n")
            return s.recv(64).startswith(b"HTTP/1.1 200")
    except OSError:
        return False

def proc_figures(pid):
    status = dict(line.split(":", 1) for line in open(f"/proc/{pid}/status"))
    pss = 0
    for line in open(f"/proc/{pid}/smaps_rollup"):
        if line.startswith("Pss:"):
            pss = int(line.split()[1])
    return int(status["VmRSS"].split()[0]) / 1024, pss / 1024, int(status["Threads"])

def pss_by_part(pid, executable):
    """PSS in MB of the executable's mappings, the anonymous ones (heap, stacks, arenas) and each library."""
    parts, part = {}, None
    for line in open(f"/proc/{pid}/smaps"):
        fields = line.split(maxsplit=5)
        if "-" in fields[0] and not fields[0].endswith(":"):
            name = fields[5].rstrip("\n") if len(fields) > 5 else ""  # a path may hold spaces
            part = ("executable" if name == executable else os.path.basename(name).split(".so")[0]
                    if name.startswith("/") else "anonymous")
        elif fields[0] == "Pss:":
            parts[part] = parts.get(part, 0) + int(fields[1]) / 1024
    return parts

def their_processes(folder):
    # Processes left with the run's folder in their environment (an agent daemon, say): ended by pid.
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            if folder.encode() in open(f"/proc/{entry}/environ", "rb").read():
                found.append(int(entry))
        except OSError:
            pass
    return found

def timed(command, env):
    start = time.perf_counter()
    subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    return (time.perf_counter() - start) * 1000

def support_base(folder):
    """A fresh support base in `folder` and the environment that points a role at it; and its socket."""
    support = os.path.join(folder, "base", "pelorin sh")
    os.makedirs(support)
    os.makedirs(os.path.join(folder, "home"))
    with open(os.path.join(support, "config.json"), "w") as f:
        json.dump({"port": free_port()}, f)
    shared_node = os.path.expanduser("~/.local/share/pi-node")
    os.makedirs(os.path.join(folder, "data"))
    if os.path.exists(shared_node):
        os.symlink(shared_node, os.path.join(folder, "data", "pi-node"))
    env = dict(os.environ, HOME=os.path.join(folder, "home"), XDG_DATA_HOME=os.path.join(folder, "data"),
               PELORIN_SH_SUPPORT_BASE=os.path.join(folder, "base"), PELORIN_SH_RELAY_ADDRESS="127.0.0.1")
    for name in ("DBUS_SESSION_BUS_ADDRESS", "PELORIN_SH_SESSION_ROOT", "PI_CODING_AGENT_SESSION_DIR"):
        env.pop(name, None)
    return env, os.path.join(support, "code-service.sock")

def end_their_processes(folder):
    for pid in their_processes(folder):
        try:
            os.kill(pid, signal.SIGTERM)
        except OSError:
            pass
    time.sleep(0.5)
    shutil.rmtree(folder, ignore_errors=True)

def main():
    pelorin = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    folder = tempfile.mkdtemp(prefix="pelorin-start-")
    env, sock = support_base(folder)
    starts, sizes, cli, curl = [], [], [], []
    try:
        for run in range(runs + 1):  # the first run makes the support base and starts the daemon
            began = time.perf_counter()
            service = subprocess.Popen([pelorin, "--service"], env=env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
            while not health(sock):
                if service.poll() is not None or time.perf_counter() - began > 30:
                    sys.exit("service_start: the service did not become healthy")
                time.sleep(0.001)
            started = (time.perf_counter() - began) * 1000
            time.sleep(3)
            figures = proc_figures(service.pid)
            parts = pss_by_part(service.pid, pelorin)
            curl_ms = [timed(["curl", "-s", "--unix-socket", sock, "http://localhost/v1/desktop/health"], env)
                       for _ in range(5)]
            if run == 0:  # enrolled once: `health` then reads its token and is answered 200, as a user's is
                subprocess.run([pelorin, "--code-cli", "authorize", "--root", folder], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
            answered = subprocess.run([pelorin, "--code-cli", "health"], env=env, capture_output=True, text=True)
            if answered.returncode != 0:
                sys.exit("service_start: code-cli health failed: " + answered.stderr.strip())
            cli_ms = [timed([pelorin, "--code-cli", "health"], env) for _ in range(5)]
            service.send_signal(signal.SIGTERM)
            service.wait(timeout=30)
            if run == 0:
                continue
            starts.append(started)
            sizes.append(figures)
            curl.append(statistics.median(curl_ms))
            cli.append(statistics.median(cli_ms))
    finally:
        end_their_processes(folder)
    med = statistics.median
    print(f"exec to health 200: median {med(starts):.1f} ms of {runs} (min {min(starts):.1f}, max {max(starts):.1f})")
    print(f"idle after 3 s: RSS {med([s[0] for s in sizes]):.1f} MB, PSS {med([s[1] for s in sizes]):.1f} MB, "
          f"threads {med([s[2] for s in sizes]):.0f}")
    largest = sorted(parts.items(), key=lambda part: -part[1])[:10]
    print("PSS of the last run by part: " + ", ".join(f"{name} {mb:.2f} MB" for name, mb in largest))
    print(f"code-cli health {med(cli):.1f} ms, curl on the same socket {med(curl):.1f} ms: "
          f"code-cli / curl {med(cli) / med(curl):.2f}")

if __name__ == "__main__":
    main()
