"""Installs, reinstalls and uninstalls the Windows setup program under Wine.

usage: windows_setup.py --list
       windows_setup.py --wine <command;arg...> --wineserver <wineserver>
                        --setup <setup.exe> --name <name> --version <x.y.z>
                        --publisher <text> --file <installed path>=<built file>...
                        --retry-seconds <how long the uninstaller waits for a file>
                        --record-file <the name of the install's record>
                        --hold-lock <hold_lock.exe>
                        --lock-seconds <how long setup waits for another>
                        --stops-setup <the test build of setup, which stops after a step>
                        --input <file> --expect <program>=<file>...
                        [--wizard <setup_wizard.exe> --xvfb <Xvfb>] <case>

Each case runs in a Wine prefix of its own, made for it and removed after.
It sets the user's Path and makes the user's own files as the case says,
installs silently (or through the wizard's pages, on a display of its own,
as a person would) and checks the files, the entry in Settings > Apps, the
exact Path value and its type (from `reg export`, which holds its bytes)
and that a new console runs both programs by name from another folder.
Each program, given <input>, must write what its <file> holds, with each
line end as "\r\n". Then it installs again over the first install, and uninstalls silently
with the entry's QuietUninstallString: no file, registry key or change to
Path may be left but what the user made. A setup that must refuse exits
with status 2, says why on stderr, and changes nothing at all.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import wine_prefix

REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD = 1, 2, 3, 4
# A Path past every NSIS string limit: 420 entries of 24 characters.
LONG_PATH = ";".join(rf"C:\Tools\package{n:04d}\bin" for n in range(420))
DEFAULT_FOLDER = r"%LOCALAPPDATA%\Programs\{name}"


def case(path_before, path_after=None, *, folder=DEFAULT_FOLDER, args=None, status=0,
         on_path=True, runs_by_name=True, user_made=None, user_adds="", user_file=False,
         pages=None, refused=None, then_refused=None, busy=False, after=None):
    """What one case sets up and expects.

    path_before is None or (type, text). path_after is the Path that the
    install must leave, with {bin} for the folder it adds and {name} for the
    app's. args are setup's arguments, after a /S unless they hold one, by
    default /D=<folder> for a folder not the default. user_made maps the Windows paths of the user's own files to
    their bytes (None for a folder), made before setup runs. user_adds is
    text that the user appends to Path once it is installed; with user_file
    the user also saves a file in the installed folder. All of them must
    outlive the uninstall. With pages, each install goes through the wizard,
    whose pages must show these texts, in this order (a reinstall shows no
    folder page). With refused, setup must refuse and say so; then_refused
    is (args, what it says) for a second setup run after the install that
    must be refused. With busy, echo_integer is left running at its prompt
    while setup runs again (refused) and while it is uninstalled (its entry
    stays); after the reinstall it runs again, and ends while the last
    uninstall waits for its file. after names what else happens once it is
    installed, before the reinstall: one of AFTER's keys.
    """
    return dict(path_before=path_before, path_after=path_after, folder=folder, args=args,
                status=status, on_path=on_path, runs_by_name=runs_by_name,
                user_made=user_made or {}, user_adds=user_adds, user_file=user_file,
                pages=pages, refused=refused, then_refused=then_refused, busy=busy,
                after=after)


CASES = {
    "creates_a_path_where_there_was_none":
        case(None, (REG_EXPAND_SZ, "{bin}")),
    "appends_to_an_expandable_path_that_ends_in_a_separator":
        case((REG_EXPAND_SZ, r"%USERPROFILE%\tools;C:\Tools;"),
             (REG_EXPAND_SZ, r"%USERPROFILE%\tools;C:\Tools;{bin}")),
    # Wine cuts a Path this long when it starts a process, so the programs
    # cannot be found by name under Wine; Windows does not cut it.
    "keeps_every_character_of_a_10499_character_path":
        case((REG_SZ, LONG_PATH), (REG_SZ, LONG_PATH + ";{bin}"), runs_by_name=False),
    "keeps_what_the_user_adds_after_the_install":
        case((REG_EXPAND_SZ, r"C:\Tools"), (REG_EXPAND_SZ, r"C:\Tools;{bin}"),
             user_adds=r";C:\Later", user_file=True),
    "finds_its_folder_on_path_through_a_variable":
        case((REG_EXPAND_SZ, r"C:\Tools;%LOCALAPPDATA%\Programs\{name}\bin"),
             (REG_EXPAND_SZ, r"C:\Tools;%LOCALAPPDATA%\Programs\{name}\bin"), on_path=False),
    "is_silent_with_s_after_the_folder":
        case(None, (REG_EXPAND_SZ, "{bin}"), folder=r"C:\Tools\cb",
             args=[r"/D=C:\Tools\cb", "/S"]),
    "leaves_an_entry_that_the_user_made_alone":
        case((REG_EXPAND_SZ, r"C:\Tools;{BIN}\;C:\More"),
             (REG_EXPAND_SZ, r"C:\Tools;{BIN}\;C:\More"), on_path=False),
    # Windows reads a value up to its first NUL: the entry goes there, and
    # what follows stays as it was.
    "adds_its_entry_before_a_nul_in_path":
        case((REG_EXPAND_SZ, "C:\\Tools\0"), (REG_EXPAND_SZ, "C:\\Tools;{bin}\0")),
    # (reg export shows the bytes of an expandable value; of a REG_SZ one,
    # only what stands before its first NUL.)
    "keeps_the_text_after_a_nul_in_path":
        case((REG_EXPAND_SZ, "C:\\A\0C:\\B"), (REG_EXPAND_SZ, "C:\\A;{bin}\0C:\\B")),
    "installs_where_d_says_and_removes_the_folders_it_made":
        case((REG_SZ, r"C:\Tools"), (REG_SZ, r"C:\Tools;{bin}"), folder=r"C:\Apps\{name}"),
    "installs_where_a_quoted_d_says":
        case(None, (REG_EXPAND_SZ, "{bin}"), folder=r"C:\My Tools\cb",
             args=[r"/D=C:\My Tools\cb"]),
    "installs_where_a_d_with_forward_slashes_says":
        case(None, (REG_EXPAND_SZ, "{bin}"), folder=r"C:\Apps\cb", args=["/D=C:/Apps/cb"]),
    "installs_into_an_empty_folder_of_the_users_and_leaves_it":
        case(None, (REG_EXPAND_SZ, "{bin}"), folder=r"C:\Tools\empty",
             user_made={r"C:\Tools\empty": None}),
    "refuses_a_relative_d":
        case(None, args=["/D=cb"], refused="/D= needs a full path"),
    "refuses_a_folder_that_holds_the_users_files":
        case(None, args=[r"/D=C:\Tools\mine"], user_made={r"C:\Tools\mine\README.md": b"mine\r\n"},
             refused=r"C:\Tools\mine holds files already"),
    "refuses_a_folder_with_a_semicolon":
        case(None, args=[r"/D=C:\Apps\a;b\cb"], refused='has a ";" in its name'),
    "refuses_a_percent_in_an_expandable_path":
        case((REG_EXPAND_SZ, r"C:\Tools"), args=[r"/D=C:\Apps\%TEMP%\cb"],
             refused='has a "%" in its name'),
    "refuses_a_device_name_in_the_folder":
        case(None, args=[r"/D=C:\Tools\CON\cb"], refused='"CON" names a device'),
    "refuses_a_name_that_ends_in_a_dot_or_a_blank":
        case(None, args=[r"/D=C:\Tools\cb. \x"], refused="ends in a dot or a blank"),
    "refuses_a_file_where_a_folder_must_be":
        case(None, args=[r"/D=C:\afile.txt\cb"], user_made={r"C:\afile.txt": b"mine\r\n"},
             refused=r"C:\afile.txt is a file"),
    "refuses_a_folder_too_long_for_its_files":
        case(None, args=["/D=C:\\" + "x" * 240], refused="is too long"),
    "refuses_a_path_that_is_not_text":
        case((REG_BINARY, "C:\\Tools"), refused="your Path holds binary data, not text"),
    "refuses_a_second_folder_while_installed":
        case(None, (REG_EXPAND_SZ, "{bin}"), user_made={r"C:\Data": None},
             then_refused=([r"/D=C:\Data\{name}"], "is installed in")),
    "refuses_to_replace_a_running_program_and_uninstalls_once_it_ends":
        case(None, (REG_EXPAND_SZ, "{bin}"), busy=True),
    # The user deletes the folder by hand and makes a project of their own
    # there: the entry is out of date, and setup installs anew, elsewhere.
    "leaves_the_users_files_where_an_out_of_date_entry_points":
        case(None, (REG_EXPAND_SZ, "{bin}"), folder=r"C:\Tools\cb", after="folder_taken_over"),
    "removes_nothing_with_an_uninstaller_out_of_place":
        case(None, (REG_EXPAND_SZ, "{bin}"), after="uninstaller_copied"),
    "runs_one_at_a_time_with_the_uninstaller":
        case(None, (REG_EXPAND_SZ, "{bin}"), after="setup_during_uninstall"),
    "waits_for_another_setup_then_refuses":
        case(None, (REG_EXPAND_SZ, "{bin}"), after="lock_held"),
    "names_a_folder_it_made_that_stays":
        case(None, (REG_EXPAND_SZ, "{bin}"), after="file_left_in_bin"),
    "says_when_it_replaces_a_newer_version":
        case(None, (REG_EXPAND_SZ, "{bin}"), after="newer_installed"),
    "makes_the_install_whole_after_a_stop_at_any_step_of_setup":
        case((REG_SZ, r"C:\Tools"), (REG_SZ, r"C:\Tools;{bin}"), after="setup_stopped"),
    "makes_the_install_whole_after_a_stop_at_any_step_of_the_uninstall":
        case((REG_SZ, r"C:\Tools"), (REG_SZ, r"C:\Tools;{bin}"), after="uninstall_stopped"),
    "shows_the_licence_the_folder_the_progress_and_the_end":
        case((REG_EXPAND_SZ, r"%USERPROFILE%\tools"), (REG_EXPAND_SZ, r"%USERPROFILE%\tools;{bin}"),
             pages=[["License Agreement", "{licence}"],
                    ["Choose Install Location", "{folder}"],
                    ["Installation Complete", "Completed"],
                    ["Completing {name} {version} Setup", "Its folder is on your Path."]]),
}


class Failed(Exception):
    pass


def check_same(what, expected, actual):
    """Compares two mappings (files, or registry values) and names each
    entry that is only in one of them or differs."""
    if expected == actual:
        return
    lines = [f"  only before: {name}" for name in sorted(expected.keys() - actual.keys())]
    lines += [f"  only after:  {name}" for name in sorted(actual.keys() - expected.keys())]
    lines += [f"  changed:     {name}: {expected[name]!r:.200} -> {actual[name]!r:.200}"
              for name in sorted(expected.keys() & actual.keys())
              if expected[name] != actual[name]]
    raise Failed(f"{what}:\n" + "\n".join(lines))


def check(what, expected, actual):
    if expected != actual:
        # A registry export is UTF-16: shown as text, it reads.
        expected, actual = (repr(value.decode("utf-16") if isinstance(value, bytes) else value)
                            for value in (expected, actual))
        if len(expected) + len(actual) > 1000:
            # A long Path: where the two part, and their lengths.
            at = next((i for i, (e, a) in enumerate(zip(expected, actual)) if e != a),
                      min(len(expected), len(actual)))
            what += (f" ({len(expected)} and {len(actual)} characters as shown,"
                     f" first differing at {at})")
            expected, actual = ("..." + text[max(0, at - 60):at + 60] for text in (expected, actual))
        raise Failed(f"{what}:\n  expected {expected}\n  actual   {actual}")


class Wine:
    """A Wine prefix of one case's own."""

    def __init__(self, wine, wineserver, prefix, work):
        self.wine, self.wineserver, self.work = wine, wineserver, work
        # What the tests' environment says of Wine's messages and DLLs.
        self.env = dict(os.environ, WINEPREFIX=prefix)
        self.env.setdefault("WINEDEBUG", "-all")
        self.env.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml=")
        self.env.pop("DISPLAY", None)
        self.drive_c = os.path.join(prefix, "drive_c")

    def run(self, *command, stdin=None, env=None):
        """Runs a command; its output goes through files, never pipes, which
        Wine's background services would hold open."""
        out_path, err_path = (os.path.join(self.work, name) for name in ("out", "err"))
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            done = subprocess.run([*self.wine, *command], env=dict(self.env, **(env or {})), stdin=stdin or
                                  subprocess.DEVNULL, stdout=out, stderr=err, timeout=120)
        with open(out_path, "rb") as out, open(err_path, "rb") as err:
            return done.returncode, out.read(), err.read()

    def start(self, program, *arguments):
        """Starts a console program and returns once it has written its
        prompt; it waits there until it is given a line."""
        output = os.path.join(self.work, "running.out")
        with open(output, "wb") as out:
            running = subprocess.Popen([*self.wine, program, *arguments], env=self.env, stdin=subprocess.PIPE,
                                       stdout=out, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            with open(output, "rb") as out:
                if out.read():
                    return running
            time.sleep(0.2)
        running.kill()
        raise Failed(f"{program} did not prompt within 60 s")

    def wait(self):
        """Waits until every process in the prefix has ended."""
        subprocess.run([self.wineserver, "-w"], env=self.env, check=True, timeout=120)

    @staticmethod
    def windows_path(unix_path):
        """How Wine's programs name a file of this machine: on drive Z:."""
        return "Z:" + unix_path.replace("/", "\\")

    def unix_path(self, windows_path):
        drive, rest = windows_path.split(":", 1)
        check("drive", "C", drive.upper())
        return os.path.normpath(os.path.join(self.drive_c, *rest.strip("\\").split("\\")))

    def console(self, line):
        """Runs a line in a new cmd, the way a user types it in a console."""
        return self.run("cmd", "/c", line)

    def export(self, key):
        """The bytes of `reg export` of a key, or None if it is not there."""
        target = os.path.join(self.work, "export.reg")
        status, _, _ = self.run("reg", "export", key, self.windows_path(target), "/y")
        if status != 0:
            return None
        with open(target, "rb") as exported:
            return exported.read()

    def import_values(self, key, values):
        """Sets registry values, each given as (type, bytes)."""
        lines = ["Windows Registry Editor Version 5.00", "", f"[{key}]"]
        for name, (kind, data) in values.items():
            lines.append(f'"{name}"=hex({kind:x}):' + ",".join(f"{b:02x}" for b in data))
        source = os.path.join(self.work, "import.reg")
        with open(source, "wb") as reg:
            reg.write(("\r\n".join(lines) + "\r\n").encode("utf-16"))
        status, out, err = self.run("reg", "import", self.windows_path(source))
        check(f"reg import ({out!r} {err!r})", 0, status)


def registry_values(exported):
    """Parses `reg export` into {key: {name: (type, bytes)}}."""
    text = exported.decode("utf-16").replace("\\\r\n", "").replace("\r\n", "\n")
    keys, values = {}, None
    for line in text.split("\n"):
        line = line.strip()
        if line.startswith("[") and line.endswith("]"):
            values = keys.setdefault(line[1:-1], {})
            continue
        found = re.match(r'^"((?:[^"\\]|\\.)*)"=(.*)$', line)
        if not found:
            continue
        name, data = found.groups()
        if data.startswith('"'):
            string = re.sub(r"\\(.)", r"\1", data[1:-1])
            values[name] = (REG_SZ, string.encode("utf-16-le") + b"\0\0")
        elif data.startswith("dword:"):
            values[name] = as_dword(int(data[6:], 16))
        else:
            kind, hex_bytes = re.match(r"^hex(?:\(([0-9a-f]+)\))?:(.*)$", data).groups()
            values[name] = (int(kind or "3", 16), bytes.fromhex(hex_bytes.replace(",", "")))
    return keys


def as_value(kind, text):
    data = text.encode("utf-16-le")
    return (kind, data if kind == REG_BINARY else data + b"\0\0")


def as_dword(number):
    return (REG_DWORD, number.to_bytes(4, "little"))


def as_text(value):
    if value is None:
        return None
    kind, data = value
    return (kind, data.decode("utf-16-le"))


def snapshot(root, leave_out):
    """Every file and folder below root, with the bytes of each file."""
    found = {}
    for folder, folders, files in os.walk(root):
        folders[:] = [f for f in folders if os.path.join(folder, f) not in leave_out]
        for name in folders:
            found[os.path.relpath(os.path.join(folder, name), root) + "/"] = None
        for name in files:
            with open(os.path.join(folder, name), "rb") as data:
                found[os.path.relpath(os.path.join(folder, name), root)] = data.read()
    return found


def registry_state(wine, key):
    """Every key and value below a key, as "key\\" and "key\\name"."""
    exported = wine.export(key)
    found = {}
    for path, values in (registry_values(exported) if exported else {}).items():
        found[path + "\\"] = None
        found.update({f"{path}\\{name}": value for name, value in values.items()})
    return found


ENVIRONMENT = r"HKEY_CURRENT_USER\Environment"
APPS = r"HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Uninstall"


def run_quiet_uninstall(wine, name, env=None):
    """Runs the entry's QuietUninstallString, as Settings > Apps runs it: the
    uninstaller copies itself to TEMP, starts the copy and returns at once."""
    entry = registry_values(wine.export(APPS))[APPS + "\\" + name]
    quiet = as_text(entry["QuietUninstallString"])[1].rstrip("\0")
    program, arguments = re.match(r'^"([^"]+)" (.*)$', quiet).groups()
    return wine.run(program, *arguments.split(), env=env)


def run_case(args, plan, wine):
    environment, apps = ENVIRONMENT, APPS

    wine_prefix.make(args.wine, args.wineserver, wine.env)
    _, out, _ = wine.console("echo %LOCALAPPDATA%;%TEMP%")
    local_app_data, temp = out.decode().strip().split(";")
    folder = plan["folder"].format(name=args.name).replace("%LOCALAPPDATA%", local_app_data)
    bin_folder = folder + "\\bin"

    def fill(text):
        return (text.replace("{bin}", bin_folder).replace("{BIN}", bin_folder.upper())
                .replace("{name}", args.name))

    if plan["path_before"]:
        kind, text = plan["path_before"]
        wine.import_values(environment, {"Path": as_value(kind, fill(text))})
    with open(args.input, "rb") as given:
        answer = given.read().replace(b"\n", b"\r\n")
    with open(wine.unix_path(r"C:\input.txt"), "wb") as given:
        given.write(answer)
    for made, data in plan["user_made"].items():
        target = wine.unix_path(made)
        os.makedirs(target if data is None else os.path.dirname(target), exist_ok=True)
        if data is not None:
            with open(target, "wb") as user_file:
                user_file.write(data)

    def path_value():
        return registry_values(wine.export(environment))[environment].get("Path")

    def run_by_name(program):
        return wine.console(rf"cd /d C:\windows && call {program} < C:\input.txt")

    leave_out = {os.path.join(wine.drive_c, "windows"), wine.unix_path(temp)}

    def state():
        """All that setup may change: files under C:\\, and both keys."""
        return dict(files=snapshot(wine.drive_c, leave_out),
                    environment=registry_state(wine, environment),
                    apps=registry_state(wine, apps))

    def check_unchanged(when, before):
        after = state()
        for part in before:
            check_same(f"{when}: {part}", before[part], after[part])

    def refuse(when, arguments, says):
        """Runs setup, which must refuse, say why, and change nothing."""
        before = state()
        status, _, err = wine.run(wine.windows_path(args.setup), "/S",
                                  *(a.format(name=args.name) for a in arguments))
        check(f"exit status of the {when}", 2, status)
        said = err.decode("utf-8", "replace")
        if says not in said:
            raise Failed(f"the {when} does not say {says!r}: it says {said!r}")
        check_unchanged(f"after the {when}", before)

    env_before = wine.export(environment)
    apps_before = wine.export(apps)
    files_before = snapshot(wine.drive_c, leave_out)
    if plan["runs_by_name"]:
        status, out, _ = run_by_name("echo_integer")
        check("before the install, echo_integer is found by name", False,
              status == 0 and out == args.expect["echo_integer"])

    setup = [wine.windows_path(args.setup)]
    if not plan["pages"] and "/S" not in (plan["args"] or []):
        setup.append("/S")
    if plan["args"] is not None:
        setup += plan["args"]
    elif plan["folder"] != DEFAULT_FOLDER:
        setup.append("/D=" + folder)

    if plan["refused"]:
        refuse("install", setup[2:], plan["refused"])
        return

    def install(when):
        if not plan["pages"]:
            status, _, _ = wine.run(*setup)
        else:
            status, out, _ = wine.run(wine.windows_path(args.wizard), *setup)
            with open(dict(args.file)["LICENSE"]) as licence:
                fill_in = dict(licence=licence.read(), folder=folder, name=args.name,
                               version=args.version)
            shown = [" ".join(page.split()) for page in out.decode().splitlines()]
            # A reinstall goes where the install is: there is no folder to choose.
            pages = [page for page in plan["pages"]
                     if when == "install" or "Choose Install Location" not in page]
            expected = [[" ".join(text.format(**fill_in).split()) for text in page]
                        for page in pages]
            if len(shown) != len(expected) or any(
                    text not in page for texts, page in zip(expected, shown) for text in texts):
                raise Failed(f"{when}: the wizard's pages: expected {len(expected)}, showing\n"
                             + "".join(f"  {texts}\n" for texts in expected)
                             + f"shown {len(shown)}:\n"
                             + "".join(f"  {page[:300]}\n" for page in shown))
        check(f"exit status of the {when}", plan["status"], status)
    expected_path = as_value(plan["path_after"][0], fill(plan["path_after"][1]))

    def check_installed(when):
        for relative, built in args.file:
            with open(built, "rb") as expected, open(wine.unix_path(
                    folder + "\\" + relative.replace("/", "\\")), "rb") as installed:
                check(f"{when}: {relative} is the one built", True,
                      expected.read() == installed.read())
        installed = sorted(os.path.relpath(os.path.join(d, f), wine.unix_path(folder))
                           for d, _, files in os.walk(wine.unix_path(folder)) for f in files)
        expected = sorted([r for r, _ in args.file] + ["uninstall.exe", args.record_file] +
                          (["notes.txt"] if when == "reinstall" and plan["user_file"] else []))
        check(f"{when}: installed files", expected, installed)

        entries = registry_values(wine.export(apps))
        ours = [key for key, values in entries.items()
                if values.get("DisplayName") == as_value(REG_SZ, args.name)]
        check(f"{when}: entries in Settings > Apps", [apps + "\\" + args.name], ours)
        values = entries[ours[0]]
        uninstaller = f'"{folder}\\uninstall.exe"'
        sizes = [os.path.getsize(built) for _, built in args.file]
        sizes.append(os.path.getsize(wine.unix_path(folder + r"\uninstall.exe")))
        sizes.append(os.path.getsize(wine.unix_path(folder + "\\" + args.record_file)))
        size = sum((bytes_ + 1023) // 1024 for bytes_ in sizes)
        expected_values = {
            "DisplayName": as_value(REG_SZ, args.name),
            "DisplayVersion": as_value(REG_SZ, args.version),
            "Publisher": as_value(REG_SZ, args.publisher),
            "InstallLocation": as_value(REG_SZ, folder),
            "UninstallString": as_value(REG_SZ, uninstaller),
            "QuietUninstallString": as_value(REG_SZ, uninstaller + " /S"),
            "EstimatedSize": as_dword(size),
            "NoModify": as_dword(1),
            "NoRepair": as_dword(1),
        }
        for name, value in expected_values.items():
            check(f"{when}: {name}", value, values.get(name))
        with open(wine.unix_path(folder + "\\" + args.record_file), "rb") as record:
            recorded = record.read().decode().strip()
        check(f"{when}: the install id, in the entry and the record", as_value(REG_SZ, recorded),
              values.get("InstallId"))

        check(f"{when}: Path", as_text(expected_path), as_text(path_value()))
        if not plan["on_path"]:
            check(f"{when}: HKEY_CURRENT_USER\\Environment, byte for byte", env_before,
                  wine.export(environment))
        if plan["runs_by_name"]:
            for program in args.expect:
                status, out, err = run_by_name(program)
                check(f"{when}: {program} run by name from C:\\windows",
                      (0, args.expect[program], b""), (status, out, err))

    def uninstall(when, running=None):
        """As Settings > Apps runs it, waiting until it is done. With a
        running program, that program is ended while the uninstall waits
        for it."""
        status, _, _ = run_quiet_uninstall(wine, args.name)
        check(f"exit status of the {when}", 0, status)
        if running:
            # The program ends while the uninstaller waits for its file:
            # once the files before it are gone, well within the time that
            # the uninstaller waits.
            first = wine.unix_path(folder + "\\" + sorted(r for r, _ in args.file)[0])
            deadline = time.monotonic() + 60
            while os.path.exists(first) and time.monotonic() < deadline:
                time.sleep(0.1)
            time.sleep(args.retry_seconds / 10)
            running.communicate(answer, timeout=60)
        wine.wait()

    install("install")
    check_installed("install")

    if plan["user_adds"]:
        wine.import_values(environment, {"Path": as_value(
            path_value()[0], as_text(path_value())[1].rstrip("\0") + plan["user_adds"])})
        expected_path = path_value()
    if plan["user_file"]:
        with open(wine.unix_path(folder + r"\notes.txt"), "wb") as notes:
            notes.write(b"the user's own\r\n")
    if plan["then_refused"]:
        refuse("second setup", *plan["then_refused"])

    if plan["after"]:
        AFTER[plan["after"]](Scenario(args, wine, folder, setup, state, check_unchanged, uninstall,
                                      check_installed, files_before, env_before, apps_before))
        return

    if plan["busy"]:
        running = wine.start(folder + r"\bin\echo_integer.exe")
        try:
            refuse("setup while echo_integer runs", [], "Close echo_integer")
            # Run in place, as the copy that Settings > Apps starts runs, so
            # that its exit status can be read while the program goes on.
            # Path and the entry stay as they are, for the next uninstall.
            before = state()
            status, _, err = wine.run(folder + r"\uninstall.exe",
                                      "/S", "_?=" + folder)
            after = state()
            for part in ("environment", "apps"):
                check_same(f"after the uninstall while echo_integer runs: {part}",
                           before[part], after[part])
            check("exit status of the uninstall while echo_integer runs", 2, status)
            check("the uninstall says which file stays", True,
                  rf"{folder}\bin\echo_integer.exe" in err.decode("utf-8", "replace"))
            program = os.path.relpath(wine.unix_path(folder + r"\bin\echo_integer.exe"),
                                      wine.drive_c)
            check("the running program stays", True, program in after["files"])
        finally:
            running.communicate(answer, timeout=60)

    install("reinstall")
    check_installed("reinstall")

    uninstall("uninstall", wine.start(folder + r"\bin\echo_integer.exe") if plan["busy"] else None)
    check("Settings > Apps after the uninstall", apps_before, wine.export(apps))
    files_after = snapshot(wine.drive_c, leave_out)
    if plan["user_file"]:
        notes = os.path.relpath(wine.unix_path(folder + r"\notes.txt"), wine.drive_c)
        check("the user's file outlives the uninstall", b"the user's own\r\n",
              files_after.pop(notes))
        parent = notes
        while (parent := os.path.dirname(parent)) and parent + "/" not in files_before:
            files_after.pop(parent + "/")
    check_same("files and folders after the uninstall", files_before, files_after)
    if plan["user_adds"]:
        kind, text = plan["path_before"]
        check("Path after the uninstall: the user's entry stays",
              as_text(as_value(kind, fill(text) + plan["user_adds"])), as_text(path_value()))
    else:
        check("HKEY_CURRENT_USER\\Environment after the uninstall, byte for byte",
              env_before, wine.export(environment))


class Scenario:
    """What a scenario after the first install works with: the case's Wine,
    folder and setup command, and its checks."""

    def __init__(self, args, wine, folder, setup, state, check_unchanged, uninstall,
                 check_installed, files_before, env_before, apps_before):
        self.args, self.wine, self.folder, self.setup = args, wine, folder, setup
        self.state, self.check_unchanged, self.uninstall = state, check_unchanged, uninstall
        self.check_installed = check_installed
        self.files_before, self.env_before, self.apps_before = (
            files_before, env_before, apps_before)

    def make_files(self, files):
        for made, data in files.items():
            target = self.wine.unix_path(made)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as user_file:
                user_file.write(data)

    def check_files(self, when, files):
        for made, data in files.items():
            with open(self.wine.unix_path(made), "rb") as user_file:
                check(f"{when}: {made} is the user's, byte for byte", data, user_file.read())

    def check_left_as_before(self, when, files):
        """Nothing of the install is left: the files, Path and the entry are
        as before the first install, but for the user's files."""
        after = self.state()
        for made in files:
            relative = os.path.relpath(self.wine.unix_path(made), self.wine.drive_c)
            after["files"].pop(relative)
            while (relative := os.path.dirname(relative)) and \
                    relative + "/" not in self.files_before:
                after["files"].pop(relative + "/", None)
        check_same(f"{when}: files and folders", self.files_before, after["files"])
        check(f"{when}: HKEY_CURRENT_USER\\Environment, byte for byte", self.env_before,
              self.wine.export(ENVIRONMENT))
        check(f"{when}: Settings > Apps", self.apps_before, self.wine.export(APPS))


USERS_PROJECT = {r"C:\Tools\cb\README.md": b"my project\r\n",
                 r"C:\Tools\cb\LICENSE": b"my licence\r\n",
                 r"C:\Tools\cb\src\main.c": b"int main(void) { return 0; }\r\n"}


def folder_taken_over(scenario):
    """The user deletes the installed folder and makes a project there;
    setup, run again, leaves it alone and installs anew in its default
    folder; that install's uninstall leaves the project as it is."""
    shutil.rmtree(scenario.wine.unix_path(scenario.folder))
    scenario.make_files(USERS_PROJECT)
    status, _, err = scenario.wine.run(scenario.setup[0], "/S")
    check("exit status of setup over an out-of-date entry", 0, status)
    if "out of date" not in err.decode("utf-8", "replace"):
        raise Failed(f"setup over an out-of-date entry does not say so: {err!r}")
    scenario.check_files("after setup", USERS_PROJECT)
    entry = registry_values(scenario.wine.export(APPS))[APPS + "\\" + scenario.args.name]
    location = as_text(entry["InstallLocation"])[1].rstrip("\0")
    check("where setup installs anew", False, location.lower() == scenario.folder.lower())
    path = registry_values(scenario.wine.export(ENVIRONMENT))[ENVIRONMENT].get("Path")
    check("Path names the new folder alone", (REG_EXPAND_SZ, location + "\\bin\0"),
          as_text(path))
    scenario.uninstall("uninstall")
    scenario.check_files("after the uninstall", USERS_PROJECT)
    scenario.check_left_as_before("after the uninstall", USERS_PROJECT)


def uninstaller_copied(scenario):
    """The uninstaller, copied into a folder of the user's, removes nothing
    there or anywhere, whether it runs in place or as Settings > Apps runs
    it; the install is then uninstalled as usual."""
    mine = {r"C:\Mine\README.md": b"mine\r\n", r"C:\Mine\LICENSE": b"my licence\r\n"}
    scenario.make_files(mine)
    shutil.copy(scenario.wine.unix_path(scenario.folder + r"\uninstall.exe"),
                scenario.wine.unix_path(r"C:\Mine\uninstall.exe"))
    before = scenario.state()
    status, _, err = scenario.wine.run(r"C:\Mine\uninstall.exe", "/S", r"_?=C:\Mine")
    check("exit status of an uninstaller out of place", 2, status)
    if "removes nothing" not in err.decode("utf-8", "replace"):
        raise Failed(f"an uninstaller out of place does not say why it stops: {err!r}")
    scenario.check_unchanged("after an uninstaller out of place", before)
    status, _, _ = scenario.wine.run(r"C:\Mine\uninstall.exe", "/S")
    scenario.wine.wait()
    scenario.check_unchanged("after an uninstaller out of place, run as Settings runs it",
                             before)
    scenario.check_installed("after an uninstaller out of place")
    os.remove(scenario.wine.unix_path(r"C:\Mine\uninstall.exe"))
    scenario.uninstall("uninstall")
    scenario.check_left_as_before("after the uninstall", mine)


def setup_during_uninstall(scenario):
    """Setup started while the uninstaller (the copy that runs from TEMP)
    is at work waits for it: the end is one whole state, never a mix."""
    run_quiet_uninstall(scenario.wine, scenario.args.name)
    status, _, err = scenario.wine.run(*scenario.setup)
    scenario.wine.wait()
    check(f"exit status of setup during the uninstall ({err!r})", 0, status)
    if registry_values(scenario.wine.export(APPS) or b"").get(APPS + "\\" + scenario.args.name):
        # The uninstall ran first: setup's install is whole.
        scenario.check_installed("setup after the uninstall")
        scenario.uninstall("uninstall")
    scenario.check_left_as_before("at the end", {})


def lock_held(scenario):
    """While another setup holds the lock, setup and the uninstaller each
    wait for it, then refuse and change nothing; once it is free, the
    uninstall goes through."""
    holder = scenario.wine.start(scenario.wine.windows_path(scenario.args.hold_lock),
                                 scenario.args.name)
    try:
        before = scenario.state()
        for who, command in (("setup", [scenario.setup[0], "/S"]),
                             ("uninstaller", [scenario.folder + r"\uninstall.exe", "/S",
                                              "_?=" + scenario.folder])):
            started = time.monotonic()
            status, _, err = scenario.wine.run(*command)
            waited = time.monotonic() - started
            check(f"exit status of the {who} while another setup runs", 2, status)
            if "another setup or uninstall is still running" not in err.decode("utf-8",
                                                                                "replace"):
                raise Failed(f"the {who} does not say why it stops: {err!r}")
            check(f"the {who} waits for the other setup first ({waited:.1f} s)", True,
                  waited >= scenario.args.lock_seconds)
            scenario.check_unchanged(f"after the {who} while another setup runs", before)
    finally:
        holder.communicate(b"\r\n", timeout=60)
    scenario.uninstall("uninstall")
    scenario.check_left_as_before("after the uninstall", {})


def file_left_in_bin(scenario):
    """A file of the user's in the bin folder that setup made keeps that
    folder: the uninstall removes the rest, and names the folder that
    stays."""
    mine = {scenario.folder + r"\bin\mine.txt": b"mine\r\n"}
    scenario.make_files(mine)
    run_quiet_uninstall(scenario.wine, scenario.args.name)
    scenario.wine.wait()
    # The copy that does the work wrote to the standard error it was given.
    with open(os.path.join(scenario.wine.work, "err"), "rb") as err:
        said = err.read().decode("utf-8", "replace")
    if scenario.folder + r"\bin stays" not in said:
        raise Failed(f"the uninstall does not name the folder that stays: {said!r}")
    scenario.check_files("after the uninstall", mine)
    scenario.check_left_as_before("after the uninstall", mine)


def newer_installed(scenario):
    """Over a newer version, setup says that it puts an older one in its
    place, and goes on."""
    key = APPS + "\\" + scenario.args.name
    scenario.wine.import_values(key, {"DisplayVersion": as_value(REG_SZ, "99.0.0")})
    status, _, err = scenario.wine.run(*scenario.setup)
    check(f"exit status of setup over a newer version ({err!r})", 0, status)
    said = err.decode("utf-8", "replace")
    if f"{scenario.args.name} 99.0.0 is installed" not in said or \
            f"older {scenario.args.version}" not in said:
        raise Failed(f"setup over a newer version does not say so: {said!r}")
    scenario.check_installed("setup over a newer version")
    scenario.uninstall("uninstall")
    scenario.check_left_as_before("after the uninstall", {})


# The steps after which the tests' build of setup, and of its uninstaller,
# can be stopped, as Task Manager, a crash or a full disk would stop them:
# each change that setup makes, once made. "wrote <file>" comes after each
# file it installs.
SETUP_STEPS = ["entry recorded", "record written", "uninstaller written",
               "path entry recorded", "path entry added"]
UNINSTALL_STEPS = ["files removed", "path entry removed", "uninstaller removed",
                   "folders below removed", "record removed", "folders removed"]
STOPPED = 9  # the exit status of a process that the step ended


def setup_stopped(scenario):
    """Setup stopped after any of its steps: setup run again makes the
    install whole, and its uninstall leaves the machine as it was."""
    scenario.uninstall("the uninstall before the stops")
    scenario.check_left_as_before("before the stops", {})
    files = [relative.replace("/", "\\") for relative, _ in scenario.args.file]
    for step in SETUP_STEPS + [f"wrote {name}" for name in sorted(files)]:
        status, _, _ = scenario.wine.run(scenario.wine.windows_path(scenario.args.stops_setup),
                                         *scenario.setup[1:], env={"SETUP_STOP_AFTER": step})
        scenario.wine.wait()
        check(f"setup stopped after {step!r}", STOPPED, status)
        status, _, err = scenario.wine.run(*scenario.setup)
        check(f"exit status of setup after a stop after {step!r} ({err!r})", 0, status)
        scenario.check_installed(f"setup after a stop after {step!r}")
        scenario.uninstall(f"the uninstall after a stop after {step!r}")
        scenario.check_left_as_before(f"after a stop of setup after {step!r}", {})


def uninstall_stopped(scenario):
    """The uninstaller stopped after any of its steps: setup run again makes
    the install whole, and its uninstall leaves the machine as it was."""
    scenario.uninstall("the uninstall before the stops")
    for step in UNINSTALL_STEPS:
        status, _, err = scenario.wine.run(
            scenario.wine.windows_path(scenario.args.stops_setup), *scenario.setup[1:])
        check(f"exit status of the tests' setup ({err!r})", 0, status)
        run_quiet_uninstall(scenario.wine, scenario.args.name, env={"SETUP_STOP_AFTER": step})
        scenario.wine.wait()
        status, _, err = scenario.wine.run(*scenario.setup)
        check(f"exit status of setup after the uninstall stopped after {step!r} ({err!r})",
              0, status)
        scenario.check_installed(f"setup after the uninstall stopped after {step!r}")
        scenario.uninstall(f"the uninstall after a stop after {step!r}")
        scenario.check_left_as_before(f"after a stop of the uninstall after {step!r}", {})


AFTER = {scenario.__name__: scenario
         for scenario in (folder_taken_over, uninstaller_copied, setup_during_uninstall,
                          lock_held, file_left_in_bin, newer_installed, setup_stopped,
                          uninstall_stopped)}


def start_display(xvfb, env):
    """Starts an X server of this case's own, on a free display, for Wine."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen([xvfb, "-displayfd", str(write_end), "-nolisten", "tcp",
                               "-screen", "0", "1024x768x24"], pass_fds=[write_end],
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as announced:
        env["DISPLAY"] = ":" + announced.readline().strip()
    return server


def main():
    parser = argparse.ArgumentParser()
    # Wine's command is a CMake list: the program and what comes before it.
    parser.add_argument("--wine", required=True, type=lambda words: words.split(";"))
    for option in ("--wineserver", "--setup", "--name", "--version", "--publisher"):
        parser.add_argument(option, required=True)
    parser.add_argument("--file", action="append", required=True,
                        type=lambda pair: tuple(pair.split("=", 1)))
    parser.add_argument("--retry-seconds", type=float, required=True)
    parser.add_argument("--record-file", required=True)
    parser.add_argument("--hold-lock", required=True)
    parser.add_argument("--lock-seconds", type=float, required=True)
    parser.add_argument("--stops-setup", required=True)
    parser.add_argument("--input", required=True)
    parser.add_argument("--expect", action="append", required=True,
                        type=lambda pair: tuple(pair.split("=", 1)))
    parser.add_argument("--wizard")
    parser.add_argument("--xvfb")
    parser.add_argument("case", choices=CASES)
    if sys.argv[1:] == ["--list"]:
        print(";".join(CASES))
        return
    args = parser.parse_args()
    expected = {}
    for program, path in args.expect:
        with open(path, "rb") as output:
            expected[program] = output.read().replace(b"\n", b"\r\n")
    args.expect = expected

    plan = CASES[args.case]
    if plan["pages"] and not (args.wizard and args.xvfb):
        print("SKIPPED: the wizard needs a display: Xvfb (Debian package xvfb)")
        return

    work = tempfile.mkdtemp(prefix="setup-")
    wine = Wine(args.wine, args.wineserver, os.path.join(work, "prefix"), work)
    display = None
    try:
        if plan["pages"]:
            display = start_display(args.xvfb, wine.env)
        run_case(args, plan, wine)
    except Failed as failure:
        sys.exit(f"{args.case}: {failure}")
    finally:
        subprocess.run([args.wineserver, "-k"], env=wine.env, stderr=subprocess.DEVNULL)
        if display:
            display.terminate()
            display.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
