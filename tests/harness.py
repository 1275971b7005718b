"""What every test driver shares: how it runs a program, Wine included, how
it fails, how it skips, and how it reads what a program said.

A driver fails by raising Failed, or with fail(); it skips with Skipped, or
with skip(), which prints "SKIPPED: <why>" (ctest's SKIP_REGULAR_EXPRESSION
for every driver) and ends with status 0. A driver that runs one case of a
table calls main_case(), which does both.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# What ctest looks for in a driver's output to report a skip.
SKIP_MARK = "SKIPPED: "
# How Wine says on stderr that it could not start a program.
WINE_SAYS = re.compile(rb"(^|\n)(err:[a-z]+:|wine: |wine client error)")


class Failed(Exception):
    """A case that found the program doing other than it must."""


class Skipped(Exception):
    """A case that cannot run here, and why (a tool that is missing)."""


def fail(message):
    """Ends the driver with a failure, saying what was compared."""
    sys.exit(message)


def skip(why):
    """Ends the driver with a skip, saying why."""
    print(SKIP_MARK + why)
    sys.exit(0)


def main_case(name, run):
    """Runs one case, ending the driver as it ends: a failure, a skip, or
    a pass."""
    try:
        run()
    except Skipped as why:
        skip(str(why))
    except Failed as failure:
        fail(f"{name}: {failure}")


def check(what, expected, actual):
    if expected != actual:
        raise Failed(f"{what}:\n  expected {expected!r:.600}\n  actual   {actual!r:.600}")


def says(what, pattern, said):
    """What a program said must hold the regular expression <pattern>; a
    literal text is given as re.escape(text)."""
    if not re.search(pattern, said):
        raise Failed(f"{what} does not say /{pattern}/: it says\n{said}")


def tool(name, package):
    """The path of a tool that a case needs; without it the case is a skip."""
    found = shutil.which(name)
    if not found:
        raise Skipped(f"{name} not found (Debian package {package})")
    return found


def add_wine_argument(parser, required=False):
    # Wine's command is a CMake list: the program and what comes before it.
    parser.add_argument("--wine", required=required, type=lambda words: words.split(";"))


def run(command, given=b"", env=None, cwd=None, timeout=120):
    """Runs a program and waits for it: (exit status, stdout, stderr). Its
    input and output go through files, never pipes: the services that Wine
    starts in the background inherit a pipe and hold it open long after the
    program has ended. <given> is the input's bytes, or an open file. A
    program that has not ended within <timeout> seconds is ended, and fails
    the case with what it said until then."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err, \
            _input(given) as stdin:
        try:
            status = subprocess.run(command, env=env, cwd=cwd, stdin=stdin, stdout=out,
                                    stderr=err, timeout=timeout).returncode
        except subprocess.TimeoutExpired:
            status = None
        out.seek(0)
        err.seek(0)
        said = out.read(), err.read()
    if status is None:
        raise Failed(f"{command[0]} had not ended after {timeout} s: it said\n"
                     f"{(said[0] + said[1]).decode(errors='replace')}")
    return (status, *said)


def run_under_wine(command, given=b"", env=None, cwd=None, timeout=120):
    """As run(), for a command that Wine starts: a start that Wine reports
    failing fails the case as Wine's doing, never the program's."""
    status, out, err = run(command, given, env, cwd, timeout)
    if WINE_SAYS.search(err):
        raise Failed(f"Wine could not start {' '.join(command)}, which never ran; "
                     f"Wine says {err!r}")
    return status, out, err


class _input:
    def __init__(self, given):
        self.given, self.file = given, None

    def __enter__(self):
        if not isinstance(self.given, (bytes, bytearray)):
            return self.given
        self.file = tempfile.TemporaryFile()
        self.file.write(self.given)
        self.file.seek(0)
        return self.file

    def __exit__(self, *_):
        if self.file:
            self.file.close()


def tool_run(*command, env=None, what=None, timeout=600):
    """Runs a tool of the test's own (openssl, gpg); one that fails stops
    the case, named, with what it said. Returns what it wrote, as text."""
    status, out, err = run(list(command), env=env, timeout=timeout)
    if status != 0:
        raise Failed(f"{what or command[0]} failed ({status}): "
                     f"{(out + err).decode(errors='replace')}")
    return out.decode(errors="replace")


# A Wine prefix of a case's own, copied from the one the tests prepared.

def own_profile(prefix):
    """Replaces every link of a profile folder to a folder outside the
    prefix with an empty folder of its own."""
    users = os.path.join(prefix, "drive_c", "users")
    inside = os.path.realpath(prefix) + os.sep
    for user in os.listdir(users) if os.path.isdir(users) else []:
        profile = os.path.join(users, user)
        for name in os.listdir(profile):
            link = os.path.join(profile, name)
            if os.path.islink(link) and not os.path.realpath(link).startswith(inside):
                os.remove(link)
                os.mkdir(link)


def copy_prefix(prefix, target):
    """A copy of a prefix that no program runs in. Windows' own DLLs, most
    of its bytes, are never written: they are linked, not copied."""
    def link_or_copy(source, copied):
        if os.sep + "system32" + os.sep in source or os.sep + "winsxs" + os.sep in source:
            os.link(source, copied)
        else:
            shutil.copy2(source, copied)
    shutil.rmtree(target, ignore_errors=True)
    shutil.copytree(prefix, target, symlinks=True, copy_function=link_or_copy)
    own_profile(target)


# What Wine runs in a prefix besides the programs started there: its server
# and its services, which stay until the server ends.
WINE_BACKGROUND = {"wineserver", "wineserver64", "services.exe", "winedevice.exe",
                   "plugplay.exe", "svchost.exe", "rpcss.exe", "explorer.exe"}


class WinePrefix:
    """A copy of the prepared prefix in <work>, whose server stays up until
    stop(), so that each program starts at once."""

    def __init__(self, wine, wineserver, template, work, display=None):
        self.wine, self.wineserver, self.work = wine, wineserver, work
        prefix = os.path.join(work, "prefix")
        copy_prefix(template, prefix)
        self.env = dict(os.environ, WINEPREFIX=prefix)
        self.env.pop("DISPLAY", None)
        if display:
            self.env["DISPLAY"] = display
        self.drive_c = os.path.join(prefix, "drive_c")
        subprocess.run([wineserver, "-p"], env=self.env, check=True, timeout=60)

    def run(self, *command, env=None, given=b""):
        """Runs a Windows program in the prefix and waits for it."""
        return run_under_wine([*self.wine, *command], given, env=dict(self.env, **(env or {})))

    def stop(self):
        subprocess.run([self.wineserver, "-k"], env=self.env, stderr=subprocess.DEVNULL)

    def processes(self):
        """Every process of the prefix, Wine's server included: {pid: image}."""
        found = {}
        prefix = f"WINEPREFIX={self.env['WINEPREFIX']}".encode()
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/environ", "rb") as environ:
                    if prefix not in environ.read().split(b"\0"):
                        continue
                with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                    image = cmdline.read().split(b"\0")[0].decode(errors="replace")
            except OSError:
                continue
            found[int(pid)] = image
        return found

    def programs(self):
        """The programs running in the prefix, but Wine's server and the
        services that Wine keeps running in the background."""
        return {pid: image for pid, image in self.processes().items()
                if re.split(r"[\\/]", image)[-1].lower() not in WINE_BACKGROUND}

    def wait_for_programs(self, within=30):
        """Waits until every program started in the prefix has ended,
        however long after the one that started it."""
        deadline = time.monotonic() + within
        while (running := self.programs()) and time.monotonic() < deadline:
            time.sleep(0.1)
        if running:
            raise Failed(f"still running after {within} s: {sorted(running.values())}")

    def restart(self, power_cut=False):
        """Stops the server, which saves the registry as it ends, or, as a
        power cut, kills it and every process of the prefix at once: nothing
        is saved since the server's last save, as a power cut loses what
        Windows had not written. Then starts the server again."""
        if power_cut:
            for pid in self.processes():
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        else:
            self.stop()
        subprocess.run([self.wineserver, "-w"], env=self.env, timeout=60)
        subprocess.run([self.wineserver, "-p"], env=self.env, check=True, timeout=60)

    @staticmethod
    def windows_path(unix_path):
        """How Wine's programs name a file of this machine: on drive Z:."""
        return "Z:" + unix_path.replace("/", "\\")

    def unix_path(self, windows_path):
        drive, rest = windows_path.split(":", 1)
        check("drive", "C", drive.upper())
        return os.path.normpath(os.path.join(self.drive_c, *rest.strip("\\").split("\\")))
