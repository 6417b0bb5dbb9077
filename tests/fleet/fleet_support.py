"""What the fleet tests share: qz under Wine in a prefix, a local cluster of the tree's own,
and reading NDJSON files."""

import contextlib
import json
import os
import socket
import subprocess
import sys
import time
import zlib

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(SOURCE, "fleet"))
import fleetdb  # noqa: E402,F401  (the envelope's member list)

ENVELOPE = fleetdb.ENVELOPE_MEMBERS


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Prefix:
    """A 64-bit Wine prefix in which one flavour's modules are registered."""

    def __init__(self, path, bin_dir, flavour):
        self.path, self.bin_dir, self.flavour = path, bin_dir, flavour

    def boot(self):
        """Starts the prefix's services with their output away from ours: a service started
        by a program whose output we read would hold that output open. scripts/test.sh has
        them running already."""
        env = dict(os.environ, QZ_WINEPREFIX=self.path, QZ_WINEARCH="win64")
        subprocess.run([os.path.join(SOURCE, "scripts", "wine-run.sh"), "wineboot"], env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)

    def run(self, *args, check=True, preexec_fn=None):
        env = dict(os.environ, QZ_WINEPREFIX=self.path, QZ_WINEARCH="win64")
        done = subprocess.run([os.path.join(SOURCE, "scripts", "wine-run.sh"), *args], env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=preexec_fn)
        if check and done.returncode != 0:
            raise AssertionError("%s ended with %d: %s" % (" ".join(args), done.returncode,
                                                           done.stderr.decode("utf-8", "replace")))
        return done

    @contextlib.contextmanager
    def server_held(self):
        """Keeps the prefix's Wine server running, so that a program started meanwhile with
        limits of its own does not start the server with them: a console program that
        waits for input holds it."""
        env = dict(os.environ, QZ_WINEPREFIX=self.path, QZ_WINEARCH="win64")
        holder = subprocess.Popen([os.path.join(SOURCE, "scripts", "wine-run.sh"), "cmd.exe"], env=env,
                                  stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            # Its output not to a pipe of ours: a server it started would hold that open.
            subprocess.run([os.path.join(SOURCE, "scripts", "wine-run.sh"), "cmd", "/c", "exit"], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
            time.sleep(1)
            yield
        finally:
            holder.stdin.close()
            holder.wait(timeout=60)

    def register_modules(self):
        regsvr32 = "C:\\windows\\syswow64\\regsvr32.exe" if self.flavour == "x86" else \
            "C:\\windows\\system32\\regsvr32.exe"
        for module in ("qzframework.dll", "qzprov_uninstall.dll", "qzprov_installer.dll"):
            self.run(regsvr32, "/s", windows_path(os.path.join(self.bin_dir, module)))

    def qz(self, *args, preexec_fn=None):
        return self.run(os.path.join(self.bin_dir, "qz.exe"), *args, check=False, preexec_fn=preexec_fn)

    def import_registry(self, lines, work):
        """Imports registry lines (a .reg file's body) with the 64-bit regedit."""
        path = os.path.join(work, "import.reg")
        with open(path, "w", encoding="utf-16") as f:
            f.write("Windows Registry Editor Version 5.00\r\n\r\n" + "\r\n".join(lines) + "\r\n")
        self.run("regedit", "/S", windows_path(path))

    def machine_guid(self, view=64):
        out = self.run("reg", "query", "HKLM\\SOFTWARE\\Microsoft\\Cryptography", "/v", "MachineGuid",
                       "/reg:%d" % view).stdout.decode()
        return out.split("REG_SZ")[1].strip()


UNINSTALL_KEY = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
UNINSTALL_KEY32 = "HKEY_LOCAL_MACHINE\\Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"


def reg_text(value):
    return '"' + value.replace("\\", "\\\\").replace('"', '\\"') + '"'


def program_entry(key, name, version, publisher, view=64, size=None):
    """The .reg lines of an installed program in the uninstall registry."""
    root = UNINSTALL_KEY if view == 64 else UNINSTALL_KEY32
    lines = ["[%s\\%s]" % (root, key), '"DisplayName"=%s' % reg_text(name), '"DisplayVersion"=%s' % reg_text(version),
             '"Publisher"=%s' % reg_text(publisher), '"UninstallString"=%s' % reg_text("C:\\%s\\uninstall.exe" % key)]
    if size is not None:
        lines.append('"EstimatedSize"=dword:%08x' % size)
    return lines + [""]


def removed_entry(key, view=64):
    return ["[-%s\\%s]" % (UNINSTALL_KEY if view == 64 else UNINSTALL_KEY32, key), ""]


def read_ndjson(data):
    """The objects of NDJSON bytes, checked to be UTF-8 without a byte-order mark, LF only."""
    assert not data.startswith(b"\xef\xbb\xbf"), "a byte-order mark"
    assert b"\r" not in data, "a carriage return"
    text = data.decode("utf-8")
    assert text == "" or text.endswith("\n"), "the last line has no line end"
    return [json.loads(line) for line in text.splitlines()]


def free_ports(base, count):
    for port in range(base, base + count):
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                return False
    return True


class Cluster:
    """A two-shard cluster in a folder of its own, on ports that no other cluster of this
    machine uses: each folder starts its search at a port of its own."""

    def __init__(self, folder, shards=2):
        self.folder, self.shards = folder, shards
        self.script = os.path.join(SOURCE, "scripts", "fleet-cluster.sh")

    def start(self):
        # A cluster left by a run cut short goes first, its servers with it.
        subprocess.run([self.script, "stop", self.folder], check=False, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        subprocess.run(["rm", "-rf", self.folder], check=True)
        base = 20000 + (zlib.crc32(self.folder.encode()) % 4000) * 4
        while not free_ports(base, 2 * self.shards):
            base += 2 * self.shards
        env = dict(os.environ, FLEET_PORT=str(base), FLEET_SHARDS=str(self.shards))
        subprocess.run([self.script, "start", self.folder], env=env, check=True, stdout=subprocess.DEVNULL)
        self.port = base
        return self

    def stop(self):
        subprocess.run([self.script, "stop", self.folder], check=False)

    def shard(self, command, n):
        subprocess.run([self.script, command, str(n), self.folder], check=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def client(self, query, port=None, *options):
        return fleetdb.run_query("127.0.0.1", port or self.port, query, *options)

    def shard_ports(self):
        return [self.port + 2 * i for i in range(self.shards)]

    def load(self, folder, *options, env=None):
        done = subprocess.run([sys.executable, os.path.join(SOURCE, "fleet", "load.py"), folder,
                               "--port", str(self.port), *options], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              env=env)
        return done.returncode, done.stdout.decode(), done.stderr.decode()

    def query(self, name, **parameters):
        """A documented query's rows, run as the README runs it."""
        done = subprocess.run([sys.executable, os.path.join(SOURCE, "fleet", "query.py"), name,
                               *("%s=%s" % kv for kv in parameters.items()), "--port", str(self.port),
                               "--format", "JSONEachRow"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if done.returncode != 0:
            raise AssertionError("query %s failed: %s" % (name, done.stderr.decode()))
        return [json.loads(line) for line in done.stdout.decode().splitlines()]

    def run_counts(self, table="products"):
        rows = self.client("SELECT run_id, count() FROM %s GROUP BY run_id FORMAT TabSeparated" % table)
        return {r.split("\t")[0]: int(r.split("\t")[1]) for r in rows.splitlines()}
