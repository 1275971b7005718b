"""Signed releases, as a maintainer makes one and as a user checks one.

usage: signing.py --list (windows|linux)
       signing.py --build <build tree> --cpack <cpack> --cmake <cmake>
                  [--program <name>]... [--uninstaller <file name>]
                  [--wine <command;arg...> --wineserver <wineserver>
                   --prefix <prefix to copy> --verify-trust <verify_trust.exe>
                   --cases <folder of the console cases>] <case>

Each case packages the build tree with cpack, as a maintainer does, into a
folder of its own, with the environment that asks for signing. It makes
the keys that it signs with in that folder and deletes them with it: a
throwaway certificate authority with openssl, a code-signing certificate
that it issues, whose key is put in a SoftHSM2 token and reached through
PKCS#11, as a maintainer's hardware token is, or read from a file; and an
OpenPGP key in a GNUPGHOME of the case's own.

A user's checks are what decides: `osslsigncode verify` against the
authority, WinVerifyTrust under Wine (Wine checks the digest, not the
root: it trusts no authority of its own) and gpgv.
"""

import argparse
import hashlib
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (Failed, Skipped, WinePrefix, add_wine_argument, check,  # noqa: E402
                     main_case, run, run_under_wine, says, tool, tool_run)
from signing_fixtures import PIN, SIGNER, Keys, TimeStampService  # noqa: E402

WINDOWS_FILE = re.compile(r"\.(exe|dll)$", re.I)
# What WinVerifyTrust returns.
TRUSTED, BAD_DIGEST, NO_SIGNATURE = "0x00000000", "0x80096010", "0x800b0100"
SIGNING_VARIABLES = re.compile(
    r"^(CODE_SIGNING_|OPENPGP_SIGNING_KEY$|SOFTHSM2_CONF$|GNUPGHOME$|RELEASE_SIGNING_REQUIRED$)")
# How long a run may take to give up on a time-stamp service that never
# answers.
GIVES_UP_WITHIN = 120


class Release:
    """One case's folder, and the packages it makes there."""

    def __init__(self, args, work):
        self.args, self.work = args, work
        # The time every signature without a time stamp states, as a
        # release's SOURCE_DATE_EPOCH does: within the certificates' days.
        self.time = str(int(time.time()))

    def path(self, *names):
        return os.path.join(self.work, *names)

    def package(self, name, signing, build=None, under=(), within=600, options=(),
                config="CPackConfig.cmake"):
        """Runs cpack on the build tree (or another) into <name>/, with only
        the signing variables given, under a program that starts it if one
        is given, with cpack's options given: (exit status, what cpack
        said). A run that has not ended within <within> seconds fails the
        case."""
        env = {key: value for key, value in os.environ.items()
               if not SIGNING_VARIABLES.match(key)}
        env.update(signing, SOURCE_DATE_EPOCH=self.time)
        status, out, err = run(
            [*under, self.args.cpack,
             "--config", os.path.join(build or self.args.build, config),
             "-B", self.path(name), *options],
            env=env, timeout=within)
        return status, (out + err).decode(errors="replace")

    def folder(self, name):
        """Every file in <name>/ but CPack's own working folder, with its
        bytes: {path: bytes}."""
        found = {}
        top = self.path(name)
        for folder, folders, files in os.walk(top):
            folders[:] = [f for f in folders if not (folder == top and f == "_CPack_Packages")]
            for file in files:
                with open(os.path.join(folder, file), "rb") as data:
                    found[os.path.relpath(os.path.join(folder, file), top)] = data.read()
        return found

    def packaged(self, name, signing, build=None):
        status, said = self.package(name, signing, build)
        if status != 0:
            raise Failed(f"cpack failed ({status}):\n{said}")
        return self.packages(name)

    def packages(self, name):
        """What cpack left in <name>/ beside its own staging folder and
        winget's manifests of the setup: {file name: bytes}."""
        found = {}
        folder = self.path(name)
        for entry in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
            if entry != "_CPack_Packages" and not entry.endswith(".yaml"):
                with open(os.path.join(folder, entry), "rb") as data:
                    found[entry] = data.read()
        return found

    def windows_files(self, name):
        """Every .exe and .dll that the packages in <name>/ ship: the ZIP's
        members, the setup, and what the setup carries, which 7z reads out
        of its archive: {where: bytes}."""
        seven_zip = tool("7z", "p7zip-full")
        found = {}
        for package in self.packages(name):
            path = self.path(name, package)
            if package.endswith(".zip"):
                with zipfile.ZipFile(path) as archive:
                    for member in archive.namelist():
                        if WINDOWS_FILE.search(member):
                            found[f"{package}/{member}"] = archive.read(member)
            elif package.endswith("-setup.exe"):
                with open(path, "rb") as setup:
                    found[package] = setup.read()
                carried = self.path(name + "-carried")
                tool_run(seven_zip, "x", f"-o{carried}", path, what="7z, reading the setup")
                for folder, _, files in os.walk(carried):
                    for file in files:
                        if WINDOWS_FILE.search(file):
                            with open(os.path.join(folder, file), "rb") as data:
                                where = os.path.relpath(os.path.join(folder, file), carried)
                                found[f"{package}/{where}"] = data.read()
                shutil.rmtree(carried)
        return found

    def shipped(self, files):
        """The files that must be among them: each program in both packages,
        the uninstaller and the plugin in the setup, the setup itself."""
        args = self.args
        wanted = [rf"\.zip/[^/]+/bin/{p}\.exe$" for p in args.program]
        wanted += [rf"-setup\.exe/\$PLUGINSDIR/payload/bin/{p}\.exe$" for p in args.program]
        wanted += [rf"-setup\.exe/\$PLUGINSDIR/payload/{re.escape(args.uninstaller)}$",
                   r"-setup\.exe/\$PLUGINSDIR/setup_plugin\.dll$", r"-setup\.exe$"]
        for pattern in wanted:
            if not any(re.search(pattern, where) for where in files):
                raise Failed(f"no file /{pattern}/ in the packages: {sorted(files)}")

    def write(self, files, folder):
        """Writes each file where a tool can read it: {where: path}."""
        os.makedirs(self.path(folder))
        paths = {}
        for number, (where, data) in enumerate(sorted(files.items())):
            paths[where] = self.path(folder, f"{number}-{os.path.basename(where)}")
            with open(paths[where], "wb") as out:
                out.write(data)
        return paths

    def verify(self, path, keys, tsa=None):
        """osslsigncode verify, against the test's authority: (status, text)."""
        command = [tool("osslsigncode", "osslsigncode"), "verify", "-CAfile", keys.ca]
        if tsa:
            command += ["-TSA-CAfile", keys.ca]
        done = subprocess.run([*command, "-in", path], stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=120)
        return done.returncode, (done.stdout + done.stderr).decode(errors="replace")

    def check_signed(self, files, keys, tsa=None):
        self.shipped(files)
        for where, path in self.write(files, "verified").items():
            status, text = self.verify(path, keys, tsa)
            check(f"osslsigncode verify {where} ({text})", 0, status)
            says(f"osslsigncode verify {where}", r"Signature verification: ok", text)
            says(f"osslsigncode verify {where}", re.escape(SIGNER), text)
            says(f"osslsigncode verify {where}", r"Text description: "
                 + re.escape(self.args.signed_name) + r"\s", text)
            says(f"osslsigncode verify {where}", r"URL description: "
                 + re.escape(self.args.signed_url) + r"\s", text)
            if tsa:
                says(f"osslsigncode verify {where}", r"Timestamp Server Signature verification: ok",
                     text)
        print("osslsigncode verify accepts", ", ".join(sorted(files)))

    def keys(self):
        os.mkdir(self.path("keys"))
        return Keys(self.path("keys"))

    def wine_env(self):
        """The environment of the tests' Wine prefix, which ctest gives."""
        if not self.args.wine:
            raise Skipped("needs Wine (Debian package wine64)")
        return os.environ

    def wine(self, *command, stdin=None):
        """Runs a Windows program in the tests' prefix: (status, stdout,
        stderr)."""
        with open(stdin or os.devnull, "rb") as given:
            return run_under_wine([*self.args.wine, *command], given, env=self.wine_env())


def without_checksum(data):
    """A PE file with its header's checksum zeroed."""
    header = int.from_bytes(data[0x3C:0x40], "little")
    at = header + 4 + 20 + 64
    return data[:at] + bytes(4) + data[at + 4:]


def flipped(data):
    """The file with one byte changed, in its first section, which the
    signature's digest covers."""
    changed = bytearray(data)
    changed[1024] ^= 0xFF
    return bytes(changed)


# The cases. Authenticode on the Windows build:

def a_token_signs_every_windows_file_in_every_package(release):
    """The programs in the ZIP and in the setup, the plugin and NSIS's own
    DLLs that the setup carries, its uninstaller and the setup itself: each
    verifies against the authority, signed by the token's key. The same
    signed programs are in both packages."""
    keys = release.keys()
    signing = keys.in_token(*keys.code_signing())
    release.packaged("signed", signing)
    files = release.windows_files("signed")
    release.check_signed(files, keys)
    for program in release.args.program:
        copies = {data for where, data in files.items() if where.endswith(f"/bin/{program}.exe")}
        check(f"the versions of {program}.exe in the packages", 1, len(copies))
    # winget is told the hash of the setup as it went out: signed.
    setup = next(name for name in release.packages("signed") if name.endswith("-setup.exe"))
    with open(release.path("signed", setup), "rb") as data:
        sha256 = hashlib.sha256(data.read()).hexdigest().upper()
    manifests = [name for name in os.listdir(release.path("signed"))
                 if name.endswith(".installer.yaml")]
    check("the winget installer manifests published beside the setup", 1, len(manifests))
    with open(release.path("signed", manifests[0]), encoding="utf-8") as manifest:
        says(f"{manifests[0]}", rf"\n  InstallerSha256: {sha256}\n", manifest.read())


def a_key_file_in_another_build_tree_signs_the_same_bytes(release):
    """The same sources, configured alike in another folder and signed with
    the same key read from a file, give every package byte for byte as the
    token gave it."""
    keys = release.keys()
    cert, key = keys.code_signing()
    from_token = release.packaged("token", keys.in_token(cert, key))
    with open(os.path.join(release.args.build, "CMakeCache.txt")) as cache:
        cached = cache.read()
    settings = re.findall(r"^((?:CMAKE_TOOLCHAIN_FILE|CMAKE_BUILD_TYPE|CONSOLE_BASICS_\w+)"
                          r":\w+=.*)$", cached, re.M)
    source = re.search(r"^console_basics_SOURCE_DIR:STATIC=(.*)$", cached, re.M).group(1)
    other = release.path("other build")
    tool_run(release.args.cmake, "-S", source, "-B", other, "-G", "Ninja", "-DBUILD_TESTING=OFF",
             *(f"-D{setting}" for setting in settings), what="configuring another build tree")
    tool_run(release.args.cmake, "--build", other, what="building another build tree")
    from_file = release.packaged("file", keys.in_file(cert, key), other)
    check("the packages signed by the token", sorted(from_token), sorted(from_file))
    for name in from_token:
        check(f"{name}, signed by the token and from the file, is the same", True,
              from_token[name] == from_file[name])
    release.check_signed(release.windows_files("file"), keys)


def windows_trusts_every_signed_file_and_refuses_a_changed_byte(release):
    """WinVerifyTrust under Wine: every signed file that ships, the
    uninstaller that setup installs too, is trusted; with one byte changed
    each is refused for its digest; an unsigned program has no signature."""
    release.wine_env()
    keys = release.keys()
    release.packaged("signed", keys.in_file(*keys.code_signing()))
    files = release.windows_files("signed")
    release.shipped(files)
    expected = {where: TRUSTED for where in files}
    expected.update({f"{where}, changed": BAD_DIGEST for where in files})
    expected["the build tree's program"] = NO_SIGNATURE
    paths = release.write(dict(files, **{f"{where}, changed": flipped(data)
                                         for where, data in files.items()}), "checked")
    paths["the build tree's program"] = os.path.join(
        release.args.build, release.args.program[0] + ".exe")
    machine = WinePrefix(release.args.wine, release.args.wineserver, release.args.prefix,
                         release.path("machine"))
    setup = release.path("signed", next(p for p in release.packages("signed")
                                        if p.endswith("-setup.exe")))
    try:
        folder = r"C:\signed"
        status, _, err = machine.run(machine.windows_path(setup), f"/D={folder}", "/S")
        check(f"exit status of the signed setup ({err!r})", 0, status)
        installed = [release.args.uninstaller] + [rf"bin\{p}.exe" for p in release.args.program]
        for name in installed:
            expected[f"installed {name}"] = TRUSTED
        status, out, err = machine.run(
            machine.windows_path(release.args.verify_trust),
            *(machine.windows_path(paths[where]) for where in sorted(paths)),
            *(rf"{folder}\{name}" for name in installed))
    finally:
        machine.stop()
    check(f"verify_trust's exit status ({err!r})", 0, status)
    answers = re.findall(r"^(.*): (0x[0-9a-f]{8})\r?$", out.decode(), re.M)
    names = [*sorted(paths), *(f"installed {name}" for name in installed)]
    check("files that verify_trust answered for", len(names), len(answers))
    check("WinVerifyTrust's answers", expected, {name: status for name, (_, status)
                                                 in zip(names, answers)})
    for name in names:
        print(f"WinVerifyTrust {name}: {expected[name]}")


def the_signed_programs_pass_the_console_cases(release):
    """Each program as the packages ship it, signed, run under Wine on each
    console case's input, writes exactly what the case expects."""
    release.wine_env()
    keys = release.keys()
    release.packaged("signed", keys.in_file(*keys.code_signing()))
    files = release.windows_files("signed")
    programs = {}
    for program in release.args.program:
        where = next(w for w in files if re.search(rf"\.zip/[^/]+/bin/{program}\.exe$", w))
        programs[program] = release.path(f"{program}.exe")
        with open(programs[program], "wb") as out:
            out.write(files[where])
    ran = 0
    for name in sorted(os.listdir(release.args.cases)):
        case = re.fullmatch(r"([a-z_]+)\.(\w+)\.in", name)
        given = os.path.join(release.args.cases, name)
        expected = given[:-len(".in")] + ".out"
        if not case or case.group(1) not in programs or not os.path.exists(expected):
            continue
        with open(expected, "rb") as out:
            # Windows' text-mode streams write each "\n" as "\r\n".
            want = out.read().replace(b"\n", b"\r\n")
        check(f"{case.group(1)} {case.group(2)}: exit status, stdout, stderr", (0, want, b""),
              release.wine(programs[case.group(1)], stdin=given))
        ran += 1
    if ran == 0:
        raise Failed(f"no console case found in {release.args.cases}")
    print(f"{ran} console cases passed by the signed programs")


def a_time_stamp_service_stamps_every_signature(release):
    """With CODE_SIGNING_TIMESTAMP_URL, every signature carries the
    service's counter-signature, and verifies with it. Such a release no
    longer rebuilds byte for byte, but each file that it ships, with its
    signature removed, is the one an unsigned packaging ships."""
    keys = release.keys()
    service = TimeStampService(keys)
    try:
        release.packaged("stamped", dict(keys.in_file(*keys.code_signing()),
                                         CODE_SIGNING_TIMESTAMP_URL=service.url))
    finally:
        service.stop()
    files = release.windows_files("stamped")
    release.check_signed(files, keys, tsa=True)
    # ZIP and setup carry the programs signed once in each package.
    if service.answered < len(files) - len(release.args.program):
        raise Failed(f"the service answered {service.answered} requests, "
                     f"for {len(files)} signed files")
    release.packaged("unsigned", {})
    unsigned = release.windows_files("unsigned")
    osslsigncode = tool("osslsigncode", "osslsigncode")
    compared = []
    for where, path in release.write(files, "stamped files").items():
        # An unsigned setup makes its uninstaller as it installs, from its
        # own stub; a signed one carries it whole.
        if where in unsigned and not where.endswith(("-setup.exe", release.args.uninstaller)):
            tool_run(osslsigncode, "remove-signature", "-in", path, "-out", path + ".removed")
            with open(path + ".removed", "rb") as removed:
                stripped = removed.read()
            ours = re.search(r"/(setup_plugin|" + "|".join(release.args.program) + r")\.\w+$",
                             where)
            if not ours:
                # NSIS's own DLLs ship with no checksum; osslsigncode sets one.
                stripped, unsigned[where] = without_checksum(stripped), without_checksum(
                    unsigned[where])
            check(f"{where}, its signature removed, is the unsigned one", True,
                  stripped == unsigned[where])
            compared.append(where)
    check("programs and plugin compared", True,
          len(compared) >= 3 * len(release.args.program) and
          any(where.endswith("setup_plugin.dll") for where in compared))
    print("with the signature removed, as unsigned:", ", ".join(compared))


def refuses(release, signing, pattern):
    """cpack stops, says why, and leaves no package and no half-signed file."""
    status, said = release.package("refused", signing)
    check(f"cpack's exit status ({said})", True, status != 0)
    # CMake wraps what a script says: read it as one line.
    said = " ".join(said.split())
    refused = re.search(r"Cannot sign (\S+): " + pattern, said)
    if not refused:
        raise Failed(f"cpack does not say /Cannot sign <file>: {pattern}/: it says\n{said}")
    check(f"{refused.group(1)} is there", False, os.path.exists(refused.group(1)))
    says("cpack", r"It is deleted, so that no unsigned file stands in its place", said)
    check("packages made", {}, release.packages("refused"))
    left = [os.path.join(folder, file) for folder, _, files in os.walk(release.path("refused"))
            for file in files if file.endswith(".signing")]
    check("files half signed", [], left)
    check("the PIN in what cpack said", False, PIN in said)


def a_dead_time_stamp_service_gives_way_to_the_next(release):
    """CODE_SIGNING_TIMESTAMP_URL lists a service that is down (nothing
    listens at its address) before one that answers: every signature is
    time-stamped by the second."""
    keys = release.keys()
    service = TimeStampService(keys)
    dead = f"http://127.0.0.1:{unused_port()}/"
    try:
        release.packaged("stamped", dict(keys.in_file(*keys.code_signing()),
                                         CODE_SIGNING_TIMESTAMP_URL=f"{dead} ;{service.url}"))
    finally:
        service.stop()
    files = release.windows_files("stamped")
    release.check_signed(files, keys, tsa=True)
    print(f"with {dead} down, {service.url} time-stamped {service.answered} signatures")


def a_time_stamp_service_that_never_answers_fails_the_run_in_time(release):
    """A service that takes the connection and never answers fails the run
    once CODE_SIGNING_TIMESTAMP_SECONDS have passed, saying which service
    it was, and the folder the packages go to stays as it was. A wait that
    is not whole seconds from 1 to 600 is refused before any signing."""
    keys = release.keys()
    silent = socket.socket()
    silent.bind(("127.0.0.1", 0))
    silent.listen(16)
    url = f"http://127.0.0.1:{silent.getsockname()[1]}/"
    release.packaged("out", {})
    before = release.folder("out")
    started = time.monotonic()
    try:
        status, said = release.package("out", dict(keys.in_file(*keys.code_signing()),
                                                   CODE_SIGNING_TIMESTAMP_URL=url,
                                                   CODE_SIGNING_TIMESTAMP_SECONDS="3"),
                                       within=GIVES_UP_WITHIN)
    finally:
        silent.close()
    took = time.monotonic() - started
    check(f"cpack's exit status ({said})", True, status != 0)
    said = " ".join(said.split())
    says("cpack", r"Cannot sign \S+: no time-stamp service signed it: the time-stamp service "
         + re.escape(url) + r": no answer within 3 s", said)
    check("the folder the packages go to", before, release.folder("out"))
    print(f"cpack gave up on {url} after {took:.0f} s")
    for wait in ("0", "601", "1.5", "30s", ""):
        refuses(release, dict(keys.in_file(*keys.code_signing()),
                              CODE_SIGNING_TIMESTAMP_URL=url, CODE_SIGNING_TIMESTAMP_SECONDS=wait),
                re.escape(f'CODE_SIGNING_TIMESTAMP_SECONDS is "{wait}": set it to whole seconds '
                          "from 1 to 600"))


def a_run_that_fails_at_the_setup_leaves_the_output_folder_as_it_was(release):
    """A signed run whose time-stamp service goes down before the last
    signature, the setup's own: cpack fails, and the folder the packages go
    to holds exactly what it held before, the packages of an earlier run
    and their checksums, byte for byte."""
    keys = release.keys()
    signing = keys.in_file(*keys.code_signing())
    service = TimeStampService(keys)
    try:
        release.packaged("whole", dict(signing, CODE_SIGNING_TIMESTAMP_URL=service.url))
    finally:
        service.stop()
    needed = service.answered
    release.packaged("out", {})
    before = release.folder("out")
    service = TimeStampService(keys, answers=needed - 1)
    try:
        status, said = release.package("out", dict(signing, CODE_SIGNING_TIMESTAMP_URL=service.url))
    finally:
        service.stop()
    check(f"cpack's exit status ({said})", True, status != 0)
    says("cpack", r"Cannot sign \S+-setup\.exe: no time-stamp service signed it",
         " ".join(said.split()))
    check("the folder the packages go to", before, release.folder("out"))
    print(f"the run stopped at the setup, the last of {needed} signatures; the folder holds "
          f"what it held: {', '.join(sorted(before))}")


def a_release_that_must_be_signed_and_cannot_makes_no_package(release):
    """With RELEASE_SIGNING_REQUIRED=1, a run with no keys, or with half of
    what signs, fails before it makes a package, naming what is missing."""
    keys = release.keys() if release.args.wine else None
    cases = [({}, "OPENPGP_SIGNING_KEY is not set")]
    if keys:
        cert, key = keys.code_signing()
        cases = [({}, "CODE_SIGNING_CERT is not set"),
                 ({"CODE_SIGNING_CERT": cert}, "CODE_SIGNING_KEY is not set"),
                 ({"CODE_SIGNING_CERT": cert, "CODE_SIGNING_KEY": key},
                  "CODE_SIGNING_CHAIN is not set"),
                 (keys.in_file(cert, key), "CODE_SIGNING_TIMESTAMP_URL is not set"),
                 (keys.in_file(cert, key), "OPENPGP_SIGNING_KEY is not set")]
    for signing, missing in cases:
        shutil.rmtree(release.path("refused"), ignore_errors=True)
        status, said = release.package("refused", dict(signing, RELEASE_SIGNING_REQUIRED="1"))
        check(f"cpack's exit status ({said})", True, status != 0)
        said = " ".join(said.split())
        says("cpack", r"RELEASE_SIGNING_REQUIRED is set, and this release cannot be signed: "
             r".*" + re.escape(missing), said)
        says("cpack", r"No package is made", said)
        check("cpack said it packed", None, re.search(r"CPack: - Install project", said))
        check(f"packages made with {sorted(signing)}", {}, release.folder("refused"))
        print(f"with {sorted(signing) or 'no signing variable'}: refused, saying {missing}")


def a_release_that_must_be_signed_needs_the_secret_key(release):
    """With RELEASE_SIGNING_REQUIRED=1, an OpenPGP fingerprint whose secret
    key the keyring does not hold fails the run before any package is
    made, naming the key."""
    signing, _ = openpgp_key(release)
    absent = "0123456789ABCDEF0123456789ABCDEF01234567"
    try:
        status, said = release.package("refused", dict(signing, OPENPGP_SIGNING_KEY=absent,
                                                       RELEASE_SIGNING_REQUIRED="1"))
    finally:
        stop_gpg_agent(signing)
    check(f"cpack's exit status ({said})", True, status != 0)
    said = " ".join(said.split())
    says("cpack", r"RELEASE_SIGNING_REQUIRED is set, and this release cannot be signed: .*"
         + re.escape(f"OPENPGP_SIGNING_KEY is {absent}, of which the keyring in "
                     f"{signing['GNUPGHOME']} holds no secret key"), said)
    check("cpack said it packed", None, re.search(r"CPack: - Install project", said))
    check("packages made", {}, release.folder("refused"))


def a_release_that_must_be_signed_needs_the_pin_file_of_its_token(release):
    """With RELEASE_SIGNING_REQUIRED=1, a token reached by a PKCS#11 URI
    without CODE_SIGNING_PIN_FILE fails the run before any package is
    made, naming the variable."""
    keys = release.keys()
    signing = keys.in_token(*keys.code_signing())
    del signing["CODE_SIGNING_PIN_FILE"]
    status, said = release.package("refused", dict(signing, RELEASE_SIGNING_REQUIRED="1"))
    check(f"cpack's exit status ({said})", True, status != 0)
    said = " ".join(said.split())
    says("cpack", r"RELEASE_SIGNING_REQUIRED is set, and this release cannot be signed: "
         r".*CODE_SIGNING_PIN_FILE is not set", said)
    check("cpack said it packed", None, re.search(r"CPack: - Install project", said))
    check("packages made", {}, release.folder("refused"))


def a_release_that_must_be_signed_needs_a_key_that_signs(release):
    """With RELEASE_SIGNING_REQUIRED=1, an OpenPGP key whose secret part is
    there but that may only certify fails the run before any package is
    made: the key is tried, not only listed."""
    signing, _ = openpgp_key(release, usage="cert")
    fingerprint = signing["OPENPGP_SIGNING_KEY"]
    try:
        status, said = release.package("refused", dict(signing, RELEASE_SIGNING_REQUIRED="1"))
    finally:
        stop_gpg_agent(signing)
    check(f"cpack's exit status ({said})", True, status != 0)
    says("cpack", r"this release cannot be signed: .*"
         + re.escape(f"the OpenPGP key {fingerprint} does not sign"), " ".join(said.split()))
    check("cpack said it packed", None, re.search(r"CPack: - Install project", said))
    check("packages made", {}, release.folder("refused"))


def a_key_file_with_a_passphrase_needs_the_pin_file(release):
    """A key file that has a passphrase, with no CODE_SIGNING_PIN_FILE, is
    refused before OpenSSL would ask a terminal for it and wait."""
    keys = release.keys()
    cert, key = keys.code_signing()
    locked = release.path("locked-key.pem")
    tool_run(keys.openssl, "pkey", "-in", key, "-aes256", "-passout", f"pass:{PIN}", "-out", locked)
    refuses(release, keys.in_file(cert, locked),
            r"CODE_SIGNING_KEY is a key file with a passphrase, and CODE_SIGNING_PIN_FILE is "
            r"not set")


def a_pin_in_a_token_uri_is_refused(release):
    """A PKCS#11 URI that holds the PIN (pin-value=) is refused, pointing at
    CODE_SIGNING_PIN_FILE: the PIN would reach osslsigncode's command line
    and what cpack says it signed with."""
    keys = release.keys()
    signing = keys.in_token(*keys.code_signing())
    del signing["CODE_SIGNING_PIN_FILE"]
    signing["CODE_SIGNING_KEY"] += f";pin-value={PIN}"
    refuses(release, signing, r"CODE_SIGNING_KEY holds a PIN \(pin-value=\): take it out of "
            r"the URI and put it in a file that CODE_SIGNING_PIN_FILE names")


# Where the packages go, on every build that packages:

def configured_generators(release):
    """The kinds of package that plain cpack makes of the build tree."""
    with open(os.path.join(release.args.build, "CPackConfig.cmake")) as config:
        found = re.search(r'^set\(CPACK_GENERATOR "([^"]*)"\)', config.read(), re.M)
    return found.group(1).split(";")


def a_run_that_makes_some_kinds_of_package_publishes_none(release):
    """A release is every kind of package at once: cpack -G with the first
    kind keeps its packages and publishes nothing; -G with the last kind,
    and every kind in another order, fail, naming the kind not made, and
    publish nothing."""
    kinds = configured_generators(release)
    if len(kinds) < 2:
        raise Failed(f"the configuration makes one kind of package: {kinds}")
    runs = [(("-G", kinds[0]), False, r"Kept in .* until " + re.escape(kinds[-1])),
            (("-G", kinds[-1]), True, r"This run made no " + re.escape(kinds[0]) + " package"),
            (("-D", "CPACK_GENERATOR=" + ";".join(reversed(kinds))), True,
             r"This run made no " + re.escape(kinds[0]) + " package")]
    for options, fails, pattern in runs:
        run_by = "cpack " + " ".join(options)
        status, said = release.package("out", {}, options=options)
        check(f"{run_by}: failed ({said})", fails, status != 0)
        says(run_by, pattern, " ".join(said.split()))
        check(f"what {run_by} published", {}, release.packages("out"))
        print(f"{run_by}: published nothing{', and failed' if fails else ''}")


def process_identity():
    """This process as cpack's scripts know a run: its id and start time."""
    try:
        with open("/proc/self/stat") as stat:
            stat = stat.read()
    except OSError:
        raise Skipped("the system shows no /proc/self/stat")
    return stat.split()[0], stat[stat.rindex(")") + 2:].split()[19]


def a_second_cpack_meanwhile_never_makes_a_mixed_release(release):
    """A cpack held before it packs its first kind (a pre-build script that
    waits for the case), and meanwhile a second into the same folder: the
    second stops at once, naming the first, which then publishes its own
    release whole. Then a first held again, whose folder another cpack
    takes over meanwhile (one it cannot see, as from another container):
    it fails, and publishes nothing of either."""
    process_identity()
    held = release.path("out", "_CPack_Packages")
    wait = release.path("wait.cmake")
    with open(wait, "w") as script:
        script.write(f'file(TOUCH "{held}/waiting")\n'
                     "foreach(tenth RANGE 1200)\n"
                     f'  if(EXISTS "{held}/go")\n    break()\n  endif()\n'
                     '  execute_process(COMMAND "${CMAKE_COMMAND}" -E sleep 0.1)\n'
                     "endforeach()\n")

    def held_run(meanwhile):
        for name in ("waiting", "go"):
            if os.path.exists(os.path.join(held, name)):
                os.remove(os.path.join(held, name))
        result = {}
        first = threading.Thread(target=lambda: result.update(said=release.package(
            "out", {}, options=("-D", f"CPACK_PRE_BUILD_SCRIPTS={wait}"))))
        first.start()
        try:
            deadline = time.monotonic() + 120
            while not os.path.exists(os.path.join(held, "waiting")):
                if time.monotonic() > deadline or not first.is_alive():
                    raise Failed(f"the first cpack did not reach its pre-build script: {result}")
                time.sleep(0.1)
            meanwhile()
        finally:
            os.makedirs(held, exist_ok=True)
            open(os.path.join(held, "go"), "w").close()
            first.join(timeout=600)
        return result["said"]

    def second():
        status, said = release.package("out", {})
        check(f"the second cpack's exit status ({said})", True, status != 0)
        says("the second cpack", r"Another cpack \(process [0-9]+\) is packaging into",
             " ".join(said.split()))
    status, said = held_run(second)
    check(f"the first cpack's exit status ({said})", 0, status)
    published = release.packages("out")
    check("SHA256SUMS published by the first", True, "SHA256SUMS" in published)
    print("a second cpack meanwhile stopped; the first published", ", ".join(published))

    before = release.folder("out")

    def take_over():
        with open(release.path("out", "_CPack_Packages", "unpublished", "run"), "w") as run:
            run.write("another cpack's token")
    status, said = held_run(take_over)
    check(f"the exit status of the cpack whose folder was taken ({said})", True, status != 0)
    says("cpack", r"Another cpack took .* over while this one packaged", " ".join(said.split()))
    check("the folder the packages go to", before, release.folder("out"))
    print("a cpack whose folder was taken over published nothing")


def release_signing_required_takes_yes_on_and_true_and_refuses_other_words(release):
    """RELEASE_SIGNING_REQUIRED set to yes, ON or true asks for a signed
    release as 1 does; a word that is neither yes nor no is refused. Each
    run fails before it makes a package."""
    for value, pattern in (("yes", r"this release cannot be signed"),
                           ("ON", r"this release cannot be signed"),
                           ("true", r"this release cannot be signed"),
                           ("please", r'RELEASE_SIGNING_REQUIRED is "please": set it to 1')):
        shutil.rmtree(release.path("refused"), ignore_errors=True)
        status, said = release.package("refused", {"RELEASE_SIGNING_REQUIRED": value})
        check(f"cpack's exit status with {value} ({said})", True, status != 0)
        says("cpack", pattern, " ".join(said.split()))
        check("cpack said it packed", None, re.search(r"CPack: - Install project", said))
        check(f"packages made with {value}", {}, release.folder("refused"))
        print(f"RELEASE_SIGNING_REQUIRED={value}: no package made")


def the_source_configuration_says_it_publishes_nothing(release):
    """cpack --config CPackSourceConfig.cmake fails, saying that sources
    are released otherwise, and publishes nothing."""
    status, said = release.package("out", {}, config="CPackSourceConfig.cmake", within=120)
    check(f"cpack's exit status ({said})", True, status != 0)
    says("cpack", r"CPackSourceConfig\.cmake is not how console_basics releases its sources",
         " ".join(said.split()))
    check("what it published", {}, release.packages("out"))


def the_description_of_the_external_generator_stays_in_the_build_tree(release):
    """The External generator's .json, with the build tree's paths, is
    not published, nor a checksum of it."""
    release.packaged("out", {})
    check("descriptions published", [],
          [name for name in os.listdir(release.path("out")) if ".json" in name])


def a_rename_that_fails_leaves_the_output_folder_as_it_was(release):
    """An earlier run's files in the output folder, and in the place of the
    last of them a folder, which no file can be renamed over: the run
    fails, saying so, and every file is as it was, byte for byte."""
    release.packaged("out", {})
    names = sorted(name for name in os.listdir(release.path("out"))
                   if name != "_CPack_Packages")
    for name in names:
        with open(release.path("out", name), "wb") as old:
            old.write(b"an earlier run's " + name.encode())
    last = names[-1]
    os.remove(release.path("out", last))
    os.makedirs(release.path("out", last, "in the way"))
    before = release.folder("out")
    status, said = release.package("out", {})
    check(f"cpack's exit status ({said})", True, status != 0)
    says("cpack", r"Nothing is published: " + re.escape(last), " ".join(said.split()))
    check("the folder the packages go to", before, release.folder("out"))
    check("what cpack said", None, re.search(r"Published in", said))


def packages_are_published_to_another_file_system(release):
    """The output folder that cpack is given on another file system than
    the build tree's (a tmpfs): every package is published there."""
    shm = "/dev/shm"
    if not os.path.isdir(shm) or os.stat(shm).st_dev == os.stat(release.work).st_dev:
        raise Skipped(f"{shm} is not a file system of its own here")
    elsewhere = tempfile.mkdtemp(prefix="published-", dir=shm)
    try:
        status, said = release.package("out", {}, options=(
            "-D", f"CPACK_OUTPUT_FILE_PREFIX={elsewhere}"))
        check(f"cpack's exit status ({said})", 0, status)
        published = sorted(os.listdir(elsewhere))
        check(f"SHA256SUMS in {published}", True, "SHA256SUMS" in published)
        sha256sum = tool("sha256sum", "coreutils")
        done = subprocess.run([sha256sum, "--strict", "-c", "SHA256SUMS"], cwd=elsewhere,
                              capture_output=True)
        check(f"sha256sum -c SHA256SUMS ({done.stdout!r} {done.stderr!r})", 0, done.returncode)
        print(f"published in {elsewhere}:", ", ".join(published))
    finally:
        shutil.rmtree(elsewhere, ignore_errors=True)


def unused_port():
    """A port on 127.0.0.1 that nothing listens at."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def a_wrong_pin_stops_packaging_and_leaves_no_package(release):
    keys = release.keys()
    signing = keys.in_token(*keys.code_signing())
    refuses(release, dict(signing, CODE_SIGNING_PIN_FILE=keys.pin_file("0000")),
            r"osslsigncode says: .*(?i:login)")


def a_missing_token_module_stops_packaging_and_leaves_no_package(release):
    keys = release.keys()
    signing = keys.in_token(*keys.code_signing())
    refuses(release, dict(signing, CODE_SIGNING_PKCS11_MODULE=keys.path("no-such-module.so")),
            r"the token's module \S+no-such-module.so is not there")


def a_certificate_of_another_key_stops_packaging_and_leaves_no_package(release):
    keys = release.keys()
    _, key = keys.code_signing()
    other, _ = keys.issue("console_basics another signer", "codeSigning")
    refuses(release, keys.in_file(other, key),
            r"osslsigncode says: .*private key")


def the_pin_stays_out_of_logs_command_lines_and_files(release):
    """No program that packaging starts has the PIN on its command line or
    in its environment (as strace sees every one), osslsigncode reads it
    from the file given, cpack does not say it, and no file that
    packaging writes, in the build tree or beside the packages, holds it."""
    strace = tool("strace", "strace")
    keys = release.keys()
    signing = keys.in_token(*keys.code_signing())
    started = time.time()
    trace = release.path("trace")
    status, said = release.package("signed", signing, under=(
        strace, "-f", "-qq", "-v", "-e", "trace=execve", "-s", "65536", "-o", trace))
    check(f"cpack under strace ({said})", 0, status)
    with open(trace, encoding="utf-8", errors="replace") as traced:
        started_programs = traced.read()
    says("strace", r'execve\("[^"]*osslsigncode", \[[^\]]*"-readpass", "'
         + re.escape(signing["CODE_SIGNING_PIN_FILE"]) + '"', started_programs)
    check("the PIN on a command line or in an environment", False, PIN in started_programs)
    check("the PIN in what cpack said", False, PIN in said)
    written = []
    for top in (release.args.build, release.path("signed")):
        for folder, _, files in os.walk(top):
            for file in files:
                path = os.path.join(folder, file)
                if not os.path.islink(path) and os.path.getmtime(path) >= started - 1:
                    written.append(path)
                    with open(path, "rb") as data:
                        if PIN.encode() in data.read():
                            raise Failed(f"{path} holds the PIN")
    if not any(path.endswith("-setup.exe") for path in written):
        raise Failed("no file written by packaging was found to read")


def without_signing_variables_nothing_is_signed(release):
    """Without the variables, no file is signed, and the setup is the one
    the build made, when the build packaged it unsigned too (a signed
    workflow leaves a signed one there, which this says)."""
    keys = release.keys()
    packages = release.packaged("unsigned", {})
    files = release.windows_files("unsigned")
    release.shipped(files)
    for where, path in release.write(files, "verified").items():
        status, text = release.verify(path, keys)
        check(f"osslsigncode verify {where}, not signed ({text})", True, status != 0)
    for name, data in packages.items():
        built = os.path.join(release.args.build, name)
        if name.endswith("-setup.exe"):
            if signed(built):
                print(f"the build's {name} is signed: it was packaged with signing, so the "
                      "unsigned one is not compared with it")
                continue
            with open(built, "rb") as setup:
                check(f"{name} is the one the build made", True, setup.read() == data)


def signed(path):
    """Whether a Windows file carries an Authenticode signature."""
    with tempfile.TemporaryDirectory() as folder:
        done = subprocess.run([tool("osslsigncode", "osslsigncode"), "extract-signature",
                               "-in", path, "-out", os.path.join(folder, "signature")],
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    return done.returncode == 0


# OpenPGP, on every build that packages:

def openpgp_key(release, usage="sign"):
    """A new key that may do `usage` (gpg's word: "sign", or "cert" for a
    key that may only certify), in a keyring of the case's own: the
    environment that names it, and its public key's file."""
    gpg = tool("gpg", "gnupg")
    tool("gpgv", "gpgv")
    home = release.path(f"gnupg-{usage}")
    os.mkdir(home, 0o700)
    env = dict(os.environ, GNUPGHOME=home)
    tool_run(gpg, "--batch", "--passphrase", "", "--quick-gen-key",
             "console_basics test release <test@example.org>", "rsa2048", usage, "1d", env=env)
    listed = tool_run(gpg, "--batch", "--with-colons", "--list-secret-keys", env=env)
    fingerprint = re.search(r"^fpr:+([0-9A-F]{40}):", listed, re.M).group(1)
    public = release.path(f"release-key-{usage}.gpg")
    with open(public, "wb") as out:
        out.write(subprocess.run([gpg, "--batch", "--export", fingerprint], env=env,
                                 capture_output=True, check=True).stdout)
    return {"GNUPGHOME": home, "OPENPGP_SIGNING_KEY": fingerprint}, public


def stop_gpg_agent(signing):
    if "GNUPGHOME" in signing and shutil.which("gpgconf"):
        subprocess.run(["gpgconf", "--kill", "all"], env=dict(os.environ, **signing),
                       capture_output=True)


def openpgp_signs_every_package_and_gpgv_refuses_a_changed_byte(release):
    """Beside each package, a .asc that gpgv accepts with the release's
    public key; the package with one byte changed, it refuses."""
    signing, public = openpgp_key(release)
    try:
        packages = release.packaged("signed", signing)
    finally:
        stop_gpg_agent(signing)
    made = [name for name in packages
            if not name.endswith((".sha256", ".asc")) and not name.startswith("SHA256SUMS")]
    if not made:
        raise Failed("cpack made no package")
    check("the signatures beside the packages and SHA256SUMS",
          sorted(f"{name}.asc" for name in made + ["SHA256SUMS"]),
          sorted(name for name in packages if name.endswith(".asc")))
    gpgv = tool("gpgv", "gpgv")
    # SHA256SUMS: a line for every package, which sha256sum -c accepts, and
    # its signature, which gpgv accepts from the release's key.
    listed = re.findall(r"^[0-9a-f]{64}  (\S+)$", packages["SHA256SUMS"].decode(), re.M)
    check("the packages that SHA256SUMS lists", sorted(made), listed)
    sha256sum = tool("sha256sum", "coreutils")
    done = subprocess.run([sha256sum, "--strict", "-c", "SHA256SUMS"], cwd=release.path("signed"),
                          capture_output=True)
    check(f"sha256sum -c SHA256SUMS ({done.stdout!r} {done.stderr!r})", 0, done.returncode)
    done = subprocess.run([gpgv, "--status-fd", "1", "--keyring", public,
                           release.path("signed", "SHA256SUMS.asc"),
                           release.path("signed", "SHA256SUMS")], capture_output=True)
    check(f"gpgv SHA256SUMS.asc ({done.stderr!r})", 0, done.returncode)
    says("gpgv SHA256SUMS.asc", r"VALIDSIG " + signing["OPENPGP_SIGNING_KEY"], done.stdout.decode())
    for name in made:
        signature, package = release.path("signed", name + ".asc"), release.path("signed", name)
        says(f"{name}.asc", r"^-----BEGIN PGP SIGNATURE-----", packages[name + ".asc"].decode())
        done = subprocess.run([gpgv, "--keyring", public, signature, package], capture_output=True)
        check(f"gpgv {name}.asc ({done.stderr!r})", 0, done.returncode)
        changed = release.path(name + ".changed")
        with open(changed, "wb") as out:
            out.write(flipped(packages[name]))
        done = subprocess.run([gpgv, "--keyring", public, signature, changed], capture_output=True)
        check(f"gpgv {name}.asc on {name} with a byte changed", 1, done.returncode)
        says("gpgv", "BAD signature", done.stderr.decode(errors="replace"))
    print("gpgv accepts the signature of", ", ".join(made), "and refuses each with a byte changed")


def a_missing_openpgp_key_stops_packaging_and_leaves_no_package(release):
    """A fingerprint of no key in the keyring, and a key named otherwise
    than by its whole fingerprint, each stop cpack, which says why and
    publishes no package."""
    signing, _ = openpgp_key(release)
    absent = "0123456789ABCDEF0123456789ABCDEF01234567"
    try:
        for key, why in ((absent, f"gpg: skipped \"{absent}!\": No secret key"),
                         ("test@example.org", "OPENPGP_SIGNING_KEY is test@example.org, not "
                          "the key's whole fingerprint")):
            shutil.rmtree(release.path("refused"), ignore_errors=True)
            status, said = release.package("refused", dict(signing, OPENPGP_SIGNING_KEY=key))
            check(f"cpack's exit status ({said})", True, status != 0)
            said = " ".join(said.split())
            says("cpack", r"Cannot sign \S+ with the OpenPGP key " + re.escape(f"{key}: {why}"),
                 said)
            check("packages made", {}, release.packages("refused"))
    finally:
        stop_gpg_agent(signing)


def packaging_again_without_the_openpgp_key_leaves_no_signature_behind(release):
    """A signed run, then one without OPENPGP_SIGNING_KEY into the same
    folder: no .asc is left there, beside a package or SHA256SUMS that it
    no longer signs, and SHA256SUMS lists the new packages."""
    signing, _ = openpgp_key(release)
    try:
        signed = release.packaged("out", signing)
    finally:
        stop_gpg_agent(signing)
    check("signatures after the signed run", True, any(n.endswith(".asc") for n in signed))
    again = release.packaged("out", {})
    check("signatures after the run without the key", [],
          [name for name in again if name.endswith(".asc")])
    sha256sum = tool("sha256sum", "coreutils")
    done = subprocess.run([sha256sum, "--strict", "-c", "SHA256SUMS"], cwd=release.path("out"),
                          capture_output=True)
    check(f"sha256sum -c SHA256SUMS ({done.stdout!r} {done.stderr!r})", 0, done.returncode)


def the_tests_run_without_the_pin(release):
    """No test is told where the PIN is: ctest runs this case again with
    CODE_SIGNING_PIN_FILE and CODE_SIGNING_PIN set, as a signed release's
    workflow gives its tests the environment it packaged with, and the
    case, run so, finds neither."""
    told = [name for name in ("CODE_SIGNING_PIN", "CODE_SIGNING_PIN_FILE") if name in os.environ]
    check("what the tests' environment holds of the PIN", [], told)
    if os.environ.get("CONSOLE_BASICS_PIN_CASE_AGAIN"):
        print("run again by ctest: nothing of the PIN in its environment")
        return
    ctest = os.path.join(os.path.dirname(release.args.cmake), "ctest")
    pin = release.path("pin")
    with open(pin, "w") as out:
        out.write(PIN)
    env = dict(os.environ, CODE_SIGNING_PIN_FILE=pin, CODE_SIGNING_PIN=PIN,
               CONSOLE_BASICS_PIN_CASE_AGAIN="1")
    # Alone: no fixture of the run that started this case runs again.
    done = subprocess.run([ctest, "--test-dir", release.args.build, "--output-on-failure",
                           "-R", "^signing.the_tests_run_without_the_pin$", "-FA", ".*"],
                          env=env, capture_output=True, text=True, timeout=300)
    check(f"ctest's exit status ({done.stdout} {done.stderr})", 0, done.returncode)
    says("ctest", r"100% tests passed, 0 tests failed out of 1", done.stdout)
    print("run again by ctest with the PIN and its file set: neither reached it")


# The cases of every build that packages, and those of the build that
# makes the setup, which signs its Windows files too.
EVERY_BUILD = [
    the_tests_run_without_the_pin,
    a_release_that_must_be_signed_and_cannot_makes_no_package,
    openpgp_signs_every_package_and_gpgv_refuses_a_changed_byte,
    a_missing_openpgp_key_stops_packaging_and_leaves_no_package,
    packaging_again_without_the_openpgp_key_leaves_no_signature_behind,
    a_release_that_must_be_signed_needs_the_secret_key,
    a_run_that_makes_some_kinds_of_package_publishes_none,
    a_second_cpack_meanwhile_never_makes_a_mixed_release,
    release_signing_required_takes_yes_on_and_true_and_refuses_other_words,
    a_release_that_must_be_signed_needs_a_key_that_signs,
    the_source_configuration_says_it_publishes_nothing,
    the_description_of_the_external_generator_stays_in_the_build_tree,
    a_rename_that_fails_leaves_the_output_folder_as_it_was,
    packages_are_published_to_another_file_system,
]
CASES = {
    "windows": [
        a_token_signs_every_windows_file_in_every_package,
        a_key_file_in_another_build_tree_signs_the_same_bytes,
        windows_trusts_every_signed_file_and_refuses_a_changed_byte,
        the_signed_programs_pass_the_console_cases,
        a_time_stamp_service_stamps_every_signature,
        a_wrong_pin_stops_packaging_and_leaves_no_package,
        a_missing_token_module_stops_packaging_and_leaves_no_package,
        a_certificate_of_another_key_stops_packaging_and_leaves_no_package,
        the_pin_stays_out_of_logs_command_lines_and_files,
        without_signing_variables_nothing_is_signed,
        a_dead_time_stamp_service_gives_way_to_the_next,
        a_time_stamp_service_that_never_answers_fails_the_run_in_time,
        a_run_that_fails_at_the_setup_leaves_the_output_folder_as_it_was,
        a_release_that_must_be_signed_needs_the_pin_file_of_its_token,
        a_pin_in_a_token_uri_is_refused,
        a_key_file_with_a_passphrase_needs_the_pin_file,
    ] + EVERY_BUILD,
    "linux": EVERY_BUILD,
}
BY_NAME = {case.__name__: case for cases in CASES.values() for case in cases}


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--list":
        print(";".join(case.__name__ for case in CASES[sys.argv[2]]))
        return
    parser = argparse.ArgumentParser()
    for option in ("--build", "--cpack", "--cmake"):
        parser.add_argument(option, required=True)
    parser.add_argument("--program", action="append", default=[])
    # What each Authenticode signature says the file is: the product's name
    # and its web address.
    parser.add_argument("--signed-name")
    parser.add_argument("--signed-url")
    parser.add_argument("--uninstaller")
    add_wine_argument(parser)
    for option in ("--wineserver", "--prefix", "--verify-trust", "--cases"):
        parser.add_argument(option)
    parser.add_argument("case", choices=BY_NAME)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="signing-")
    try:
        main_case(args.case, lambda: BY_NAME[args.case](Release(args, work)))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
