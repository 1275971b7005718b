"""The setup program under Wine, as a user or a script meets it.

usage: windows_setup.py --list
       windows_setup.py --wine <command;arg...> --wineserver <wineserver>
                        --prefix <prefix to copy> --setup <setup.exe>
                        --stops-setup <the tests' build of setup>
                        --name <name> --version <x.y.z> --publisher <text>
                        --uninstaller <file name>
                        --facts <setup_facts.json> --hold-lock <hold_lock.exe>
                        --file <installed path>=<built file>...
                        --input <file> --expect <program>=<file>...
                        [--wizard <setup_wizard.exe> --icon <file.ico>
                         --display-name <name> --xvfb <Xvfb>] <case>

The engine's rules and each of its steps are proven in one Windows process
(setup_rules, setup_scenarios). These cases prove what only the real setup
can: the NSIS script's wiring (the wizard's pages, /S, /D=, the exit status
and what a silent run says on standard error), the programs run by name from
a new console, a process ended at a step as Task Manager ends it, an
uninstall that a script waits for, and setups that race for the lock.

Each case runs in a copy of the prepared prefix, its profile's links to
$HOME replaced by folders of its own. It ends by comparing every file below
C:\\ but Windows' own, TEMP included, and both registry keys that setup may
change, with how they were before: nothing may be left but what the user
made.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from harness import (Failed, WinePrefix, add_wine_argument, check, main_case,  # noqa: E402
                     says, skip)

REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD = 1, 2, 3, 4
ENVIRONMENT = r"HKEY_CURRENT_USER\Environment"
APPS = r"HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Uninstall"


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
            values[name] = (REG_DWORD, int(data[6:], 16).to_bytes(4, "little"))
        else:
            kind, hex_bytes = re.match(r"^hex(?:\(([0-9a-f]+)\))?:(.*)$", data).groups()
            values[name] = (int(kind or "3", 16), bytes.fromhex(hex_bytes.replace(",", "")))
    return keys


def as_value(kind, text):
    return (kind, text.encode("utf-16-le") + b"\0\0")


def as_text(value):
    return None if value is None else (value[0], value[1].decode("utf-16-le").rstrip("\0"))


class Machine(WinePrefix):
    """A Wine prefix of one case's own, and what the case reads of it."""

    def __init__(self, args, work, display=None):
        super().__init__(args.wine, args.wineserver, args.prefix, work, display)
        self.args = args
        _, out, _ = self.run("cmd", "/c", "echo %LOCALAPPDATA%;%TEMP%")
        self.local_app_data, self.temp = out.decode().strip().split(";")

    def run_line(self, line, env=None):
        """Runs a command line as Windows gets it, unquoted and whole, as
        Settings > Apps runs an entry's command, and waits for it."""
        with open(self.unix_path(r"C:\run.bat"), "w", newline="\r\n") as batch:
            batch.write(f"@{line}\n@exit /b %errorlevel%\n")
        status, out, err = self.run("cmd", "/c", r"C:\run.bat", env=env)
        os.remove(self.unix_path(r"C:\run.bat"))
        return status, out, err

    def setup(self, *arguments, program=None, env=None):
        status, _, err = self.run(self.windows_path(program or self.args.setup), *arguments,
                                  env=env)
        return status, err.decode("utf-8", "replace")

    def start(self, program, *arguments):
        """Starts a console program and returns once it has written its
        prompt; it waits there until it is given a line."""
        output = os.path.join(self.work, "running.out")
        with open(output, "wb") as out:
            running = subprocess.Popen([*self.args.wine, program, *arguments], env=self.env,
                                       stdin=subprocess.PIPE, stdout=out,
                                       stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            with open(output, "rb") as out:
                if out.read():
                    return running
            time.sleep(0.1)
        running.kill()
        raise Failed(f"{program} did not prompt within 60 s")

    def lock_is_free(self):
        """Waits until no setup or uninstall holds the lock, up to 30 s."""
        deadline = time.monotonic() + 30
        while self.run(self.windows_path(self.args.hold_lock), self.args.name)[0] != 0:
            if time.monotonic() > deadline:
                raise Failed("the lock is still held after 30 s")
            time.sleep(0.2)

    def export(self, key):
        """The values of a key and those below it, or {} if it is not there."""
        target = os.path.join(self.work, "export.reg")
        status, _, _ = self.run("reg", "export", key, self.windows_path(target), "/y")
        if status != 0:
            return {}
        with open(target, "rb") as exported:
            return registry_values(exported.read())

    def path(self):
        return as_text(self.export(ENVIRONMENT).get(ENVIRONMENT, {}).get("Path"))

    def entry(self):
        return self.export(APPS).get(APPS + "\\" + self.args.name, {})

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

    def make_files(self, files):
        for made, data in files.items():
            target = self.unix_path(made)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as user_file:
                user_file.write(data)

    def state(self):
        """All that setup may change: every file and folder below C:\\ but
        Windows' own, TEMP's included, and both registry keys. A file that
        goes between the listing and the reading (what finishes an
        uninstall may be at work) is not there."""
        found = {}
        windows = os.path.join(self.drive_c, "windows")
        for folder, folders, files in os.walk(self.drive_c):
            folders[:] = [f for f in folders if os.path.join(folder, f) != windows]
            for name in folders:
                found[os.path.relpath(os.path.join(folder, name), self.drive_c) + "/"] = None
            for name in files:
                path = os.path.join(folder, name)
                if os.path.islink(path):
                    found[os.path.relpath(path, self.drive_c)] = ("link", os.readlink(path))
                    continue
                try:
                    with open(path, "rb") as data:
                        found[os.path.relpath(path, self.drive_c)] = data.read()
                except FileNotFoundError:
                    continue
        for key in (ENVIRONMENT, APPS):
            for path, values in self.export(key).items():
                found[path + "\\"] = None
                found.update({f"{path}\\{name}": value for name, value in values.items()})
        return found

    def check_unchanged(self, when, before):
        """The machine is as it was before, within seconds: what finishes an
        uninstall, and what removes the temporary files of a setup or an
        uninstall once it has ended, may still be at work."""
        deadline = time.monotonic() + 15
        while (after := self.state()) != before and time.monotonic() < deadline:
            time.sleep(0.2)
        check_same(f"{when}: the files below C:\\ and both keys", before, after)

    def quiet_uninstall(self, env=None):
        """Runs the entry's QuietUninstallString as Settings > Apps runs it,
        and waits for it, as a script does."""
        quiet = as_text(self.entry().get("QuietUninstallString"))
        if quiet is None:
            raise Failed("the entry has no QuietUninstallString")
        status, _, err = self.run_line(quiet[1], env=env)
        return status, err.decode("utf-8", "replace")

    def programs_left(self, folder):
        """The installed programs (bin/...) still in the install's folder."""
        return [relative for relative, _ in self.args.file
                if relative.startswith("bin/")
                and os.path.exists(self.unix_path(folder + "\\" + relative))]

    def run_by_name(self, program):
        return self.run("cmd", "/c", rf"cd /d C:\windows && call {program} < C:\input.txt")

    def check_installed(self, when, folder, path):
        """The files, the entry, the exact Path, and both programs run by
        name from a new console."""
        args = self.args
        for relative, built in args.file:
            with open(built, "rb") as expected, open(self.unix_path(
                    folder + "\\" + relative.replace("/", "\\")), "rb") as installed:
                check(f"{when}: {relative} is the one built", True,
                      expected.read() == installed.read())
        installed = {os.path.relpath(os.path.join(d, f), self.unix_path(folder)).replace("/", "\\")
                     for d, _, files in os.walk(self.unix_path(folder)) for f in files}
        journal = installed - {r.replace("/", "\\") for r, _ in args.file} - {args.uninstaller}
        check(f"{when}: the files installed besides the programs, the documents and the "
              "uninstaller: the journal", 1, len(journal))
        uninstaller = f'"{folder}\\{args.uninstaller}"'
        with open(self.unix_path(folder + "\\" + next(iter(journal))), encoding="utf-8") as record:
            recorded_id = re.search(r"^id\t(.*)$", record.read(), re.M).group(1)
        expected = {
            "DisplayName": as_value(REG_SZ, args.display_name),
            "DisplayVersion": as_value(REG_SZ, args.version),
            "Publisher": as_value(REG_SZ, args.publisher),
            "DisplayIcon": as_value(REG_SZ, f"{folder}\\{args.uninstaller}"),
            "InstallLocation": as_value(REG_SZ, folder),
            "InstallId": as_value(REG_SZ, recorded_id),
            "UninstallString": as_value(REG_SZ, f"{uninstaller} _?={folder}"),
            "QuietUninstallString": as_value(REG_SZ, f"{uninstaller} /S _?={folder}"),
            "NoModify": (REG_DWORD, (1).to_bytes(4, "little")),
            "NoRepair": (REG_DWORD, (1).to_bytes(4, "little")),
        }
        entry = self.entry()
        estimated = entry.pop("EstimatedSize", None)
        check(f"{when}: the Settings > Apps entry", expected, entry)
        # The size that Settings > Apps shows, in KiB: what the installed
        # files hold, as the prefix has them, to within a KiB a file.
        sizes = {name: os.path.getsize(self.unix_path(folder + "\\" + name))
                 for name in installed}
        total = sum(sizes.values())
        check(f"{when}: EstimatedSize, a DWORD", REG_DWORD, estimated and estimated[0])
        kib = int.from_bytes(estimated[1], "little")
        check(f"{when}: EstimatedSize {kib} KiB against the {total} bytes ({total / 1024:.1f} "
              f"KiB) of the installed files {sizes}: off by no more than a KiB a file", True,
              abs(kib * 1024 - total) <= 1024 * len(sizes))
        check(f"{when}: Path", path, self.path())
        for program in args.expect:
            status, out, err = self.run_by_name(program)
            check(f"{when}: {program} run by name from C:\\windows",
                  (0, args.expect[program], b""), (status, out, err))


def fresh(machine, user_files=None, path=None):
    """The user's machine before setup: their Path, their files, and the
    input that the programs are run with."""
    if path:
        machine.import_values(ENVIRONMENT, {"Path": as_value(*path)})
    machine.make_files(dict(user_files or {}, **{r"C:\input.txt": machine.args.input_bytes}))
    return machine.state()


def installs_silently_and_leaves_nothing_after_the_uninstall(machine):
    """A silent install into a folder with a blank, given as a quoted /D=
    before /S; a reinstall; an uninstall that a script waits for, after
    which nothing is left, TEMP included."""
    folder = r"C:\My Tools\console_basics"
    before = fresh(machine, path=(REG_SZ, r"C:\Tools"))
    for when in ("install", "reinstall"):
        status, err = machine.setup(f"/D={folder}", "/S")
        check(f"exit status of the {when} ({err!r})", 0, status)
        machine.check_installed(when, folder, (REG_SZ, rf"C:\Tools;{folder}\bin"))
    status, err = machine.quiet_uninstall()
    check(f"exit status of the uninstall ({err!r})", 0, status)
    # When the command returns, the programs are gone and Path is as it was.
    check("the programs left when the uninstall returns", [],
          [relative for relative, _ in machine.args.file
           if os.path.exists(machine.unix_path(folder + "\\" + relative))])
    check("Path when the uninstall returns", (REG_SZ, r"C:\Tools"), machine.path())
    machine.check_unchanged("after the uninstall", before)


def png_pixels(data):
    """The pixels of a PNG image as rsvg-convert writes it (8-bit RGBA, not
    interlaced): its width, and each pixel as a number 0xAARRGGBB, row by
    row, as _NET_WM_ICON holds them."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise Failed("an image of the icon is not a PNG")
    position, header, compressed = 8, None, b""
    while position < len(data):
        length = int.from_bytes(data[position:position + 4], "big")
        kind = data[position + 4:position + 8]
        body = data[position + 8:position + 8 + length]
        position += 12 + length
        if kind == b"IHDR":
            header = body
        elif kind == b"IDAT":
            compressed += body
    width, height = int.from_bytes(header[0:4], "big"), int.from_bytes(header[4:8], "big")
    if header[8:10] != b"\x08\x06" or header[12] != 0:
        raise Failed(f"an image of the icon is not 8-bit RGBA without interlace: {header!r}")
    raw, stride, previous, pixels = zlib.decompress(compressed), width * 4, bytes(width * 4), []
    for row in range(height):
        start = row * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            left = line[i - 4] if i >= 4 else 0
            up, up_left = previous[i], previous[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                guess = left + up - up_left
                nearest = min((abs(guess - left), 0, left), (abs(guess - up), 1, up),
                              (abs(guess - up_left), 2, up_left))[2]
                line[i] = (line[i] + nearest) & 0xFF
        previous = bytes(line)
        pixels += [line[i + 3] << 24 | line[i] << 16 | line[i + 1] << 8 | line[i + 2]
                   for i in range(0, stride, 4)]
    return width, pixels


def icon_images(path):
    """The images of an .ico file, each kept as PNG: {width: pixels}."""
    with open(path, "rb") as icon:
        data = icon.read()
    images = {}
    for entry in range(int.from_bytes(data[4:6], "little")):
        at = 6 + 16 * entry
        size = int.from_bytes(data[at + 8:at + 12], "little")
        offset = int.from_bytes(data[at + 12:at + 16], "little")
        width, pixels = png_pixels(data[offset:offset + size])
        images[width] = pixels
    return images


def through_the_wizard(machine, when, title, *command):
    """Goes through the wizard of a setup or an uninstaller with the tests'
    helper; meanwhile reads the icon that Wine gives the X desktop for its
    window, the window manager's title bar and task bar icon, and checks
    that it is ours at each size given. Returns the exit status and the
    pages, each as one line of words."""
    args = machine.args
    out_path = os.path.join(machine.work, "wizard.out")
    with open(out_path, "wb") as out:
        wizard = subprocess.Popen([*args.wine, machine.windows_path(args.wizard), *command],
                                  env=machine.env, stdin=subprocess.DEVNULL, stdout=out,
                                  stderr=subprocess.DEVNULL)
    shown_icons = None
    try:
        while shown_icons is None and wizard.poll() is None:
            shown_icons = desktop_icons(machine.env["DISPLAY"], title)
            time.sleep(0.2)
        status = wizard.wait(300)
    finally:
        if wizard.poll() is None:
            wizard.kill()
    if not shown_icons:
        raise Failed(f"{when}: no window titled {title!r} showed the desktop an icon")
    ours = icon_images(args.icon)
    for width, pixels in shown_icons.items():
        if width not in ours:
            raise Failed(f"{when}: the window shows an icon {width} px wide, which "
                         f"{args.icon} does not hold (it holds {sorted(ours)})")
        differ = sum(shown != expected for shown, expected in zip(pixels, ours[width]))
        check(f"{when}: the pixels of the window's {width} px icon that differ from "
              f"{args.icon}'s", 0, differ)
    with open(out_path, "rb") as out:
        return status, [" ".join(page.split()) for page in out.read().decode().splitlines()]


def desktop_icons(display, title):
    """The icons of the X window titled <title>, as Wine gives them to the
    desktop in _NET_WM_ICON: {width: pixels}; None while there is none."""
    tree = subprocess.run(["xwininfo", "-display", display, "-root", "-tree"],
                          capture_output=True, text=True, check=False).stdout
    for window, name in re.findall(r'^\s*(0x[0-9a-f]+) "(.*)": \(', tree, re.M):
        if name.strip() != title:
            continue
        said = subprocess.run(["xprop", "-display", display, "-id", window, "-notype", "32c",
                               "_NET_WM_ICON"], capture_output=True, text=True,
                              check=False).stdout
        values = [int(value) for value in re.findall(r"\d+", said.partition("=")[2])]
        icons = {}
        while len(values) >= 2:
            width, height = values[:2]
            icons[width] = values[2:2 + width * height]
            values = values[2 + width * height:]
        if icons:
            return icons
    return None


def goes_through_the_wizard(machine):
    """Licence, folder, progress and end, as a person clicks through them
    on a display of the case's own; again without the folder page; then the
    uninstaller's pages. Each window bears the product's name as a person
    reads it and our icon, and no page asks the user to agree to anything
    or to choose."""
    args = machine.args
    before = fresh(machine, path=(REG_EXPAND_SZ, r"%USERPROFILE%\tools"))
    folder = rf"{machine.local_app_data}\Programs\{args.name}"
    with open(dict(args.file)["LICENSE"]) as licence:
        licence = licence.read()
    product = f"{args.display_name} {args.version}"
    pages = [["License", licence, "&Next >"],
             ["Choose Install Location", folder],
             ["Installation Complete", "Completed"],
             [f"Completing {product} Setup", f"{product} is installed. Its folder is on your Path."]]

    def check_pages(when, title, expected, shown):
        for page in shown:
            asks = re.findall(r"\(check box\)[^|]*|\(radio button\)[^|]*|[^|]*\bagree[^|]*",
                              page, re.I)
            if asks:
                raise Failed(f"{when}: a page asks the user to agree or to choose: {asks}")
        wanted = [[f"title: {title}"] + [" ".join(text.split()) for text in page]
                  for page in expected]
        if len(shown) != len(wanted) or any(text not in page for texts, page in
                                            zip(wanted, shown) for text in texts):
            raise Failed(f"{when}: the wizard's pages: expected\n"
                         + "".join(f"  {texts}\n" for texts in wanted) + "shown:\n"
                         + "".join(f"  {page[:300]}\n" for page in shown))

    for when, expected in (("install", pages), ("reinstall", pages[:1] + pages[2:])):
        title = f"{product} Setup"
        status, shown = through_the_wizard(machine, when, title,
                                           machine.windows_path(args.setup))
        check_pages(when, title, expected, shown)
        check(f"exit status of the {when}", 0, status)
        machine.check_installed(when, folder,
                                (REG_EXPAND_SZ, rf"%USERPROFILE%\tools;{folder}\bin"))
    uninstall = as_text(machine.entry()["UninstallString"])[1]
    program, in_place = re.match(r'^"([^"]+)" (.*)$', uninstall).groups()
    title = f"{product} Uninstall"
    status, shown = through_the_wizard(machine, "the uninstall", title, program, in_place)
    check_pages("the uninstall", title, [[f"Uninstall {product}"], ["Uninstallation Complete"]],
                shown)
    check("exit status of the uninstall", 0, status)
    machine.check_unchanged("after the uninstall", before)


def refuses_and_changes_nothing(machine):
    """A folder that the command line names wrongly is refused as setup
    starts; one that holds the user's files, or a link to a folder that is
    not there, as it installs. Each time the exit status is 2, standard
    error says why, and nothing changes, TEMP included."""
    mine = {r"C:\Tools\mine\README.md": b"mine\r\n"}
    os.makedirs(machine.unix_path(r"C:\Tools"))
    os.symlink(machine.unix_path(r"C:\gone"), machine.unix_path(r"C:\Tools\link"))
    before = fresh(machine, mine)
    for arguments, said in ((["/S", "/D=console_basics"], "is not a full path"),
                            (["/S", r"/D=C:\Tools\mine"], r"C:\Tools\mine holds files already"),
                            (["/S", r"/D=C:\Tools\link\cb"],
                             r"Setup cannot make the folder C:\Tools\link")):
        status, err = machine.setup(*arguments)
        check(f"exit status of setup {arguments}", machine.args.facts["exit"]["refused"], status)
        says(f"setup {arguments}", re.escape(said), err)
        says(f"setup {arguments}", re.escape("Nothing was changed."), err)
        machine.check_unchanged(f"after setup {arguments}", before)


def ends_and_stops(args):
    """The steps after which the tests' setup is ended, as Task Manager ends
    a process, and those after which it stops as a step that fails stops
    it: (who, step) each. The last end is a step of the process that
    finishes the uninstall once the uninstaller has ended."""
    step = args.facts["steps"]
    ends = [("setup", step["made_the_folder_and_the_journal"]),
            ("setup", step["wrote"] + r"bin\echo_integer.exe"),
            ("setup", step["added_to_path"]),
            ("uninstall", step["took_the_path_entry_out"]),
            ("uninstall", step["removed"] + "README.md"),
            ("finish", step["removed"] + args.uninstaller)]
    stops = [("setup", step["wrote"] + r"bin\swap_values.exe"),
             ("uninstall", step["removed"] + "LICENSE")]
    return ends, stops


def finishes_after_a_stop_at_a_step(machine):
    """Setup, the uninstall and what finishes it, each ended after a step as
    Task Manager ends a process, or stopped there as a failing step stops
    it, with exit status 3: setup run again makes the install whole, and
    the uninstall then leaves the machine as it was."""
    args = machine.args
    folder = rf"{machine.local_app_data}\Programs\{args.name}"
    before = fresh(machine, path=(REG_SZ, r"C:\Tools"))
    for how, stops in zip(("ended", "stopped"), ends_and_stops(args)):
        for who, step in stops:
            stop = {"SETUP_END_AFTER" if how == "ended" else "SETUP_STOP_AFTER": step}
            if how == "ended":
                expected = (args.facts["exit"]["ended"], f"ended after {step}\r\n")
            else:
                expected = (args.facts["exit"]["stopped"], ("Setup" if who == "setup" else "The uninstall") +
                            f' stopped part way: it was stopped after the step "{step}". '
                            "Run it again to finish.\r\n")
            if who == "setup":
                status, err = machine.setup("/S", program=args.stops_setup, env=stop)
                check(f"setup {how} after {step!r}", expected, (status, err))
            else:
                status, _ = machine.setup("/S", program=args.stops_setup)
                check("exit status of the tests' setup", 0, status)
                status, err = machine.quiet_uninstall(env=stop)
                check(f"the uninstall {how} after {step!r}",
                      expected if who == "uninstall" else (0, ""), (status, err))
            if who == "finish":
                # What finishes the uninstall ended there: the uninstaller
                # is gone, and the folder with the rest and the entry stay.
                machine.lock_is_free()
                check(f"what an end after {step!r} left", (False, True, True),
                      (os.path.exists(machine.unix_path(folder + "\\" + args.uninstaller)),
                       os.path.isdir(machine.unix_path(folder)),
                       "InstallId" in machine.entry()))
            status, err = machine.setup("/S")
            check(f"exit status of setup after it {how} after {step!r} ({err!r})", 0, status)
            machine.check_installed(f"setup after it {how} after {step!r}", folder,
                                    (REG_SZ, rf"C:\Tools;{folder}\bin"))
            status, err = machine.quiet_uninstall()
            check(f"exit status of the uninstall after it {how} after {step!r} ({err!r})",
                  0, status)
            machine.check_unchanged(f"after it {how} after {step!r}", before)


def lets_a_setup_run_right_after_the_uninstall_returns(machine):
    """A script that waits for the uninstall command finds the programs gone
    and Path as it was, though what finishes the uninstall has not run yet
    (the tests' plugin holds it back); setup run then waits for it, and
    installs whole."""
    args = machine.args
    folder = rf"{machine.local_app_data}\Programs\{args.name}"
    before = fresh(machine, path=(REG_SZ, r"C:\Tools"))
    check("exit status of the tests' setup", 0, machine.setup("/S", program=args.stops_setup)[0])
    status, err = machine.quiet_uninstall(env={"SETUP_SLOW_FINISH": "1"})
    check(f"exit status of the uninstall ({err!r})", 0, status)
    check("what the uninstall leaves when it returns: no program, Path as it was, and "
          "the folder and the entry, which go once the uninstall is finished",
          ([], (REG_SZ, r"C:\Tools"), True, True),
          (machine.programs_left(folder), machine.path(),
           os.path.isdir(machine.unix_path(folder)), "InstallId" in machine.entry()))
    status, err = machine.setup("/S")
    check(f"exit status of setup right after the uninstall ({err!r})", 0, status)
    machine.check_installed("setup right after the uninstall", folder,
                            (REG_SZ, rf"C:\Tools;{folder}\bin"))
    check("exit status of the last uninstall", 0, machine.quiet_uninstall()[0])
    machine.check_unchanged("after the last uninstall", before)


def runs_one_at_a_time(machine):
    """While another setup holds the lock, setup and the uninstaller each
    wait for it, then refuse and change nothing; two setups started at once
    take turns, and the install is whole."""
    args = machine.args
    folder = rf"{machine.local_app_data}\Programs\{args.name}"
    before = fresh(machine)
    check("exit status of setup", 0, machine.setup("/S")[0])
    installed = machine.state()
    holder = machine.start(machine.windows_path(args.hold_lock), args.name)
    try:
        # Both at once, each with a machine of its own to report through.
        uninstall = as_text(machine.entry()["QuietUninstallString"])[1]
        with open(machine.unix_path(r"C:\uninstall.bat"), "w", newline="\r\n") as batch:
            batch.write(f"@{uninstall}\n@exit /b %errorlevel%\n")
        waiting = {}
        for who, command in (("setup", [machine.windows_path(args.setup), "/S"]),
                             ("uninstaller", ["cmd", "/c", r"C:\uninstall.bat"])):
            err = open(os.path.join(machine.work, who + ".err"), "wb")
            waiting[who] = (subprocess.Popen([*args.wine, *command], env=machine.env,
                                             stdin=subprocess.DEVNULL,
                                             stdout=subprocess.DEVNULL, stderr=err), err)
        started = time.monotonic()
        for who, (process, err) in waiting.items():
            status = process.wait(120)
            waited = time.monotonic() - started
            err.close()
            with open(err.name, "rb") as said:
                said = said.read().decode("utf-8", "replace")
            check(f"exit status of the {who} while another setup runs",
                  args.facts["exit"]["refused"], status)
            says(f"the {who}", "another setup or uninstall", said)
            check(f"the {who} waits for the other setup first ({waited:.1f} s)", True,
                  waited >= args.facts["lock_seconds"])
    finally:
        holder.communicate(b"\r\n", timeout=60)
    os.remove(machine.unix_path(r"C:\uninstall.bat"))
    machine.check_unchanged("after setup and the uninstaller while another setup runs",
                            installed)
    racers = [subprocess.Popen([*args.wine, machine.windows_path(args.setup), "/S"],
                               env=machine.env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
              for _ in range(2)]
    check("exit status of two setups at once", [0, 0], [racer.wait(120) for racer in racers])
    machine.check_installed("after two setups at once", folder,
                            (REG_EXPAND_SZ, rf"{folder}\bin"))
    check("exit status of the uninstall", 0, machine.quiet_uninstall()[0])
    machine.check_unchanged("after the uninstall", before)


def says_on_standard_error_what_a_silent_run_must_hear(machine):
    """A silent setup that passes an out-of-date entry says so; a silent
    uninstall names the folder that the user's file keeps."""
    args = machine.args
    before = fresh(machine)
    old = r"C:\Tools\console_basics"
    check("exit status of setup", 0, machine.setup("/S", f"/D={old}")[0])
    shutil.rmtree(machine.unix_path(old))
    project = {old + r"\README.md": b"my project\r\n"}
    machine.make_files(project)
    status, err = machine.setup("/S")
    check(f"exit status of setup past an out-of-date entry ({err!r})", 0, status)
    says("setup past an out-of-date entry", "the entry is out of date", err)
    folder = rf"{machine.local_app_data}\Programs\{args.name}"
    mine = {folder + r"\bin\mine.txt": b"mine\r\n"}
    machine.make_files(mine)
    status, err = machine.quiet_uninstall()
    check("exit status of the uninstall", 0, status)
    says("the uninstall", re.escape(folder + r"\bin stays"), err)
    # What stays: the user's files, the folders that hold them, and the
    # first install's Path entry, which only its journal, deleted with its
    # folder, could vouch for.
    kept = dict(before)
    for made, data in (*project.items(), *mine.items()):
        relative = os.path.relpath(machine.unix_path(made), machine.drive_c)
        kept[relative] = data
        while (relative := os.path.dirname(relative)):
            kept[relative + "/"] = None
    kept[ENVIRONMENT + "\\"] = None
    kept[ENVIRONMENT + "\\Path"] = as_value(REG_EXPAND_SZ, old + r"\bin")
    machine.check_unchanged("after the uninstall", kept)


def refuses_to_uninstall_while_a_program_runs(machine):
    """echo_integer left running at its prompt: the uninstall waits for it,
    then refuses, names it and changes nothing; once it ends, the uninstall
    goes through."""
    args = machine.args
    folder = rf"{machine.local_app_data}\Programs\{args.name}"
    before = fresh(machine)
    check("exit status of setup", 0, machine.setup("/S")[0])
    installed = machine.state()
    running = machine.start(folder + r"\bin\echo_integer.exe")
    try:
        status, err = machine.quiet_uninstall()
        check("exit status of the uninstall while echo_integer runs",
              args.facts["exit"]["refused"], status)
        says("the uninstall", re.escape(folder + r"\bin\echo_integer.exe"), err)
    finally:
        running.communicate(args.input_bytes, timeout=60)
    machine.check_unchanged("after the uninstall while echo_integer ran", installed)
    check("exit status of the uninstall", 0, machine.quiet_uninstall()[0])
    machine.check_unchanged("after the uninstall", before)


def uninstalls_as_explorer_starts_it(machine):
    """The uninstaller started by itself, without the entry's _?=: NSIS runs
    a copy of it from TEMP, and nothing of that is left either."""
    args = machine.args
    folder = rf"{machine.local_app_data}\Programs\{args.name}"
    before = fresh(machine)
    check("exit status of setup", 0, machine.setup("/S")[0])
    status, _, err = machine.run(folder + "\\" + args.uninstaller, "/S")
    check(f"exit status of the uninstaller ({err!r})", 0, status)
    machine.check_unchanged("after the uninstall", before)


def takes_nothing_of_the_folder_an_uninstaller_is_copied_into(machine):
    """The uninstaller copied into a folder of the user's and run there with
    _?= (a known way to let an uninstaller remove its own folder), then with
    a mistyped _?=: the install goes the first time, is refused the second,
    and the user's folder, the copy in it included, stays both times, long
    after the uninstaller has ended."""
    args = machine.args
    folder = rf"{machine.local_app_data}\Programs\{args.name}"
    mine = {r"C:\mine\notes.txt": b"my notes\r\n"}
    before = fresh(machine, user_files=mine)
    copy = r"C:\mine" + "\\" + args.uninstaller
    for typed, expected in ((folder, 0), (r"C:\mine\nowhere", args.facts["exit"]["refused"])):
        check("exit status of setup", 0, machine.setup("/S")[0])
        with open(machine.unix_path(folder + "\\" + args.uninstaller), "rb") as uninstaller:
            copied = uninstaller.read()
        machine.make_files({copy: copied})
        expected_state = machine.state() if expected else None
        status, _, err = machine.run(copy, "/S", f"_?={typed}")
        check(f"exit status of the copy run with _?={typed} ({err!r})", expected, status)
        # What cleans up after an uninstaller runs on after its end.
        machine.wait_for_programs()
        if expected_state is not None:
            machine.check_unchanged(f"after the copy's refusal with _?={typed}",
                                    expected_state)
            check("exit status of the uninstall", 0, machine.quiet_uninstall()[0])
        after = dict(before)
        after["mine/" + args.uninstaller] = copied
        machine.check_unchanged(f"after the copy ran with _?={typed}", after)
        os.remove(machine.unix_path(copy))


def says_the_uninstall_stopped_when_it_cannot_hand_over_the_rest(machine):
    """Windows' rundll32, which finishes an uninstall run in place once the
    uninstaller has ended, cannot be started (as when a policy blocks it;
    here it is not there): the uninstall exits 3 and says that it stopped
    part way, with the programs gone, Path as it was and its own
    uninstaller left, which it names. Opened from its folder without _?=,
    as the message says, with rundll32 still away, the uninstaller
    finishes."""
    args = machine.args
    folder = rf"{machine.local_app_data}\Programs\{args.name}"
    uninstaller = folder + "\\" + args.uninstaller
    before = fresh(machine, path=(REG_SZ, r"C:\Tools"))
    check("exit status of setup", 0, machine.setup("/S")[0])
    rundll32 = machine.unix_path(r"C:\windows\system32\rundll32.exe")
    os.rename(rundll32, rundll32 + ".away")
    try:
        status, err = machine.quiet_uninstall()
        check(f"exit status of the uninstall without rundll32 ({err!r})",
              args.facts["exit"]["stopped"], status)
        says("the uninstall without rundll32",
             re.escape(f"{uninstaller} stays, as C:\\windows\\system32\\rundll32.exe could "
                       "not be started") + r".*" +
             re.escape("Open it from its folder, without _?=, to finish."), err)
        check("what the uninstall without rundll32 leaves: no program, Path as it was, the "
              "uninstaller and the entry's id",
              ([], (REG_SZ, r"C:\Tools"), True, True),
              (machine.programs_left(folder), machine.path(),
               os.path.exists(machine.unix_path(uninstaller)), "InstallId" in machine.entry()))
        status, _, err = machine.run(uninstaller, "/S")
        check(f"exit status of the uninstaller opened from its folder ({err!r})", 0, status)
        machine.check_unchanged("after the uninstaller opened from its folder", before)
    finally:
        os.rename(rundll32 + ".away", rundll32)


def repairs_an_install_whose_registry_a_power_cut_lost(machine):
    """Wine's server killed right after a silent setup into a folder of the
    user's choosing, before it saved the registry, as a power cut loses
    what Windows had not yet written (Wine 8 writes nothing at RegFlushKey,
    which Windows does; the failing machine proves the flush): the entry
    and the Path entry, there before the cut, are gone after it, and the
    files and the journal stay. Setup run again into that folder puts them
    back; the uninstall then leaves the machine as it was."""
    folder = r"C:\Tools\cb"
    before = fresh(machine, path=(REG_SZ, r"C:\Tools"))
    # What the user had is saved, and the next save is a while away.
    machine.restart()
    check("exit status of setup", 0, machine.setup(f"/D={folder}", "/S")[0])
    machine.check_installed("setup before the power cut", folder,
                            (REG_SZ, rf"C:\Tools;{folder}\bin"))
    machine.restart(power_cut=True)
    check("what the power cut leaves: the uninstaller, no entry, Path as it was",
          (True, {}, (REG_SZ, r"C:\Tools")),
          (os.path.exists(machine.unix_path(folder + "\\" + machine.args.uninstaller)),
           machine.entry(), machine.path()))
    status, err = machine.setup(f"/D={folder}", "/S")
    check(f"exit status of setup after the power cut ({err!r})", 0, status)
    machine.check_installed("setup after the power cut", folder,
                            (REG_SZ, rf"C:\Tools;{folder}\bin"))
    check("exit status of the uninstall", 0, machine.quiet_uninstall()[0])
    machine.check_unchanged("after the uninstall", before)

CASES = {case.__name__: case for case in (
    installs_silently_and_leaves_nothing_after_the_uninstall,
    goes_through_the_wizard,
    refuses_and_changes_nothing,
    finishes_after_a_stop_at_a_step,
    lets_a_setup_run_right_after_the_uninstall_returns,
    runs_one_at_a_time,
    says_on_standard_error_what_a_silent_run_must_hear,
    refuses_to_uninstall_while_a_program_runs,
    uninstalls_as_explorer_starts_it,
    takes_nothing_of_the_folder_an_uninstaller_is_copied_into,
    says_the_uninstall_stopped_when_it_cannot_hand_over_the_rest,
    repairs_an_install_whose_registry_a_power_cut_lost,
)}


def start_display(xvfb):
    """Starts an X server of this case's own, on a free display, for Wine;
    returns it and the display's name."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen([xvfb, "-displayfd", str(write_end), "-nolisten", "tcp",
                               "-screen", "0", "1024x768x24"], pass_fds=[write_end],
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as announced:
        return server, ":" + announced.readline().strip()


def main():
    parser = argparse.ArgumentParser()
    add_wine_argument(parser, required=True)
    for option in ("--wineserver", "--prefix", "--setup", "--stops-setup", "--name",
                   "--version", "--publisher", "--uninstaller", "--hold-lock",
                   "--input"):
        parser.add_argument(option, required=True)
    # What the setup states in C++ and NSIS too (cmake/setup_facts.cmake).
    parser.add_argument("--facts", required=True, type=lambda path: json.load(open(path)))
    parser.add_argument("--file", action="append", required=True,
                        type=lambda pair: tuple(pair.split("=", 1)))
    parser.add_argument("--expect", action="append", required=True,
                        type=lambda pair: tuple(pair.split("=", 1)))
    parser.add_argument("--wizard")
    parser.add_argument("--icon")
    parser.add_argument("--display-name")
    parser.add_argument("--xvfb")
    parser.add_argument("case", choices=CASES)
    if sys.argv[1:] == ["--list"]:
        print(";".join(CASES))
        return
    args = parser.parse_args()
    # What the programs are given and must write, each line end as "\r\n".
    with open(args.input, "rb") as given:
        args.input_bytes = given.read().replace(b"\n", b"\r\n")
    expected = {}
    for program, path in args.expect:
        with open(path, "rb") as output:
            expected[program] = output.read().replace(b"\n", b"\r\n")
    args.expect = expected

    wizard = CASES[args.case] is goes_through_the_wizard
    if wizard and not (args.wizard and args.xvfb):
        skip("the wizard needs a display: Xvfb (Debian package xvfb)")
    if wizard and not (shutil.which("xwininfo") and shutil.which("xprop")):
        skip("the wizard's icon is read with xwininfo and xprop (Debian package x11-utils)")
    work = tempfile.mkdtemp(prefix="setup-")
    machine = None
    display, name = start_display(args.xvfb) if wizard else (None, None)

    def run_case():
        nonlocal machine
        machine = Machine(args, work, name)
        CASES[args.case](machine)
    try:
        main_case(args.case, run_case)
    finally:
        if machine:
            machine.stop()
        if display:
            display.terminate()
            display.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
