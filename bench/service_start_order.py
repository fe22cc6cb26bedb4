#!/usr/bin/env python3
# The functions of the executable that a service's start-up and its first idle seconds run, in the order
# the release link places them first (cmake/start_up_order.txt): the kernel maps 64 KB around each page
# of code a process touches, so start-up code spread over the whole text makes most of it resident.
#
# Runs PELORIN --service under callgrind (with its children, the secret-store helper among them, which
# must have the same executable as its parent) on a fresh support base, dumps what ran up to the moment
# the service gives back its start-up's pages, then what ran after it while it sat idle (20 s, slowed),
# then `--code-cli health`; names each function that ran by the executable's symbol table. What runs
# after the release comes first, then the rest of the start-up (so the code that comes back after the
# release is one short stretch, not windows scattered over the start-up's), each in its present order,
# then the helper's and the client's.
#   service_start_order.py PELORIN OUTPUT
import os, re, signal, subprocess, sys, tempfile, time

from service_start import end_their_processes, health, support_base

def valgrind(folder):
    return ["valgrind", "--tool=callgrind", "--demangle=no", "--trace-children=yes",
            "--trace-children-skip=*node*,/usr/bin/*,/bin/*", f"--callgrind-out-file={folder}/callgrind.%p"]

def functions_ran(dump, executable):
    """The functions of `executable` with a cost in one callgrind dump, in the order they appear."""
    names, objects, ran = {}, {}, {}
    executable = os.path.realpath(executable)
    in_executable = False
    current_function = None

    def resolve(table, text):  # "(id) name" defines a compressed name, "(id)" uses it
        match = re.match(r"\((\d+)\)(?: (.*))?$", text)
        if not match:
            return text
        if match.group(2) is not None:
            table[match.group(1)] = match.group(2)
        return table[match.group(1)]

    for line in open(dump):
        line = line.rstrip("\n")
        if line.startswith("ob="):
            in_executable = os.path.realpath(resolve(objects, line[3:])) == executable
        elif line.startswith("fn="):
            current_function = re.sub(r"'\d+$", "", resolve(names, line[3:]))  # 'N: a level of recursion
        elif line.startswith(("cob=", "cfn=")):
            resolve(objects if line.startswith("cob=") else names, line[4:])
        elif line[:1].isdigit() or line[:1] in "+-*":
            if in_executable:
                ran.setdefault(current_function)
    return list(ran)

def code_symbols(executable):
    listed = subprocess.run(["nm", "--defined-only", executable], capture_output=True, text=True, check=True)
    addresses = {}
    for line in listed.stdout.splitlines():
        address, kind, name = line.split(maxsplit=2)
        if kind in "tTwW":
            addresses.setdefault(name, int(address, 16))
    return addresses

def main():
    pelorin, output = os.path.abspath(sys.argv[1]), sys.argv[2]
    folder = tempfile.mkdtemp(prefix="pelorin-order-")
    dumps = os.path.join(folder, "dumps")
    os.makedirs(dumps)
    env, sock = support_base(folder)
    try:
        service = subprocess.Popen([pelorin, "--service"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        began = time.perf_counter()  # the first start makes the support base; the one measured finds it
        while not health(sock):
            if service.poll() is not None or time.perf_counter() - began > 30:
                sys.exit("service_start_order: the service did not become healthy")
            time.sleep(0.01)
        time.sleep(3)  # as bench/service-start does: the agent daemon is up for the run measured
        subprocess.run([pelorin, "--code-cli", "authorize", "--root", folder], env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        service.send_signal(signal.SIGTERM)
        service.wait(timeout=30)

        log_path = os.path.join(folder, "service.log")
        with open(log_path, "w") as log:
            service = subprocess.Popen(valgrind(dumps) + [pelorin, "--service"],
                                       env=dict(env, PELORIN_LOG="service=debug"), stdout=log, stderr=log)
        began = time.perf_counter()
        while "gave back" not in open(log_path).read():
            if service.poll() is not None or time.perf_counter() - began > 300:
                sys.exit("service_start_order: the service did not give back its start-up's pages under callgrind")
            time.sleep(0.05)
        subprocess.run(["callgrind_control", "--dump", str(service.pid)], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True)
        time.sleep(20)  # callgrind runs the service tens of times slower: its link to the daemon takes long
        subprocess.run(["callgrind_control", "--dump", str(service.pid)], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True)
        start_up, idle = (f"{dumps}/callgrind.{service.pid}.{part}" for part in (1, 2))
        subprocess.run(valgrind(dumps) + [pelorin, "--code-cli", "health"], env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        service.send_signal(signal.SIGTERM)
        service.wait(timeout=120)
        others = sorted(os.path.join(dumps, name) for name in os.listdir(dumps)
                        if not name.startswith(f"callgrind.{service.pid}"))
        addresses = code_symbols(pelorin)
        order, seen, after_release = [], set(), 0
        for dump in [idle, start_up] + others:
            ran = [name for name in functions_ran(dump, pelorin) if name in addresses and name not in seen]
            seen.update(ran)
            order += sorted(ran, key=addresses.get)
            after_release = after_release or len(order)
        with open(output, "w") as f:
            f.write("\n".join(order) + "\n")
        print(f"{len(order)} functions, the service's first, {after_release} of them run after its release ({output})")
    finally:
        end_their_processes(folder)

main()
