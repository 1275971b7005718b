"""Checks the winget manifests that cpack publishes beside the setup.

usage: winget_manifests.py --folder <where the packages are published>
                           --setup <setup.exe> --identifier <id>
                           --version <x.y.z> --product-code <key name>
                           --name <display name> --publisher <text>
                           --release-url <folder's web address>
                           --license <LICENSE> --readme <README.md>
                           --program <name>...

The three manifests of schema 1.6.0 (version, installer, defaultLocale)
must each hold the fields that the schema requires, of the types, patterns
and values that it allows, and no other field (SCHEMA below, from winget's
published JSON schemas of 1.6.0); and they must say what the build made:
the published setup's SHA-256, this version, the Settings > Apps key as
the product code, the exit statuses of the README's table, /S for a
silent install, a per-user scope, the setup's own file under the release's
address, the programs as the commands, and the name, publisher and
licence.
"""

import argparse
import hashlib
import os
import re
import sys

import yaml

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from harness import fail  # noqa: E402

URL = r"^([Hh][Tt][Tt][Pp][Ss]?)://.+$"
COMMON = {
    "PackageIdentifier": {"type": str, "required": True, "max": 128,
                          "pattern": r'^[^\.\s\\/:\*\?"<>\|\x01-\x1f]{1,32}'
                                     r'(\.[^\.\s\\/:\*\?"<>\|\x01-\x1f]{1,32}){1,7}$'},
    "PackageVersion": {"type": str, "required": True, "max": 128,
                       "pattern": r'^[^\\/:\*\?"<>\|\x01-\x1f]+$'},
    "ManifestVersion": {"type": str, "required": True,
                        "pattern": r"^(0|[1-9][0-9]{0,4})(\.(0|[1-9][0-9]{0,4})){2}$"},
}
LOCALE = r"^([a-zA-Z]{2,3}|[iI]-[a-zA-Z]+|[xX]-[a-zA-Z]{1,8})(-[a-zA-Z]{1,8})*$"
RETURN_RESPONSES = [
    "packageInUse", "packageInUseByApplication", "installInProgress", "fileInUse",
    "missingDependency", "diskFull", "insufficientMemory", "invalidParameter", "noNetwork",
    "contactSupport", "rebootRequiredToFinish", "rebootRequiredForInstall", "rebootInitiated",
    "cancelledByUser", "alreadyInstalled", "downgrade", "blockedByPolicy", "systemNotSupported",
    "custom"]
INSTALLER_TYPES = ["msix", "msi", "appx", "exe", "zip", "inno", "nullsoft", "wix", "burn",
                   "pwa", "portable"]
SWITCHES = {name: {"type": str, "min": 1, "max": 512} for name in (
    "Silent", "SilentWithProgress", "Interactive", "InstallLocation", "Log", "Upgrade",
    "Custom")}
INSTALLER = {
    "Architecture": {"type": str, "required": True,
                     "enum": ["x86", "x64", "arm", "arm64", "neutral"]},
    "InstallerType": {"type": str, "enum": INSTALLER_TYPES},
    "InstallerUrl": {"type": str, "required": True, "max": 2048, "pattern": URL},
    "InstallerSha256": {"type": str, "required": True, "pattern": r"^[A-Fa-f0-9]{64}$"},
    "Scope": {"type": str, "enum": ["user", "machine"]},
}
# Each manifest's fields: type, whether required, and what the schema
# allows of the value. A field not listed is not allowed.
SCHEMA = {
    "version": dict(COMMON, **{
        "DefaultLocale": {"type": str, "required": True, "max": 20, "pattern": LOCALE},
        "ManifestType": {"type": str, "required": True, "enum": ["version"]},
    }),
    "installer": dict(COMMON, **{
        "InstallerType": INSTALLER["InstallerType"],
        "Scope": INSTALLER["Scope"],
        "InstallModes": {"type": list, "max_items": 3, "unique": True,
                         "items": {"type": str,
                                   "enum": ["interactive", "silent", "silentWithProgress"]}},
        "InstallerSwitches": {"type": dict, "fields": SWITCHES},
        "ExpectedReturnCodes": {"type": list, "max_items": 128, "items": {
            "type": dict, "fields": {
                "InstallerReturnCode": {"type": int, "required": True, "not": 0,
                                        "range": (-2147483648, 4294967295)},
                "ReturnResponse": {"type": str, "required": True, "enum": RETURN_RESPONSES},
                "ReturnResponseUrl": {"type": str, "max": 2048, "pattern": URL},
            }}},
        "UpgradeBehavior": {"type": str, "enum": ["install", "uninstallPrevious", "deny"]},
        "Commands": {"type": list, "max_items": 16, "unique": True,
                     "items": {"type": str, "min": 1, "max": 40}},
        "ProductCode": {"type": str, "min": 1, "max": 255},
        "ReleaseDate": {"type": str, "pattern": r"^\d{4}-\d{2}-\d{2}$"},
        "Installers": {"type": list, "required": True, "min_items": 1, "max_items": 1024,
                       "items": {"type": dict, "fields": INSTALLER}},
        "ManifestType": {"type": str, "required": True, "enum": ["installer"]},
    }),
    "defaultLocale": dict(COMMON, **{
        "PackageLocale": {"type": str, "required": True, "max": 20, "pattern": LOCALE},
        "Publisher": {"type": str, "required": True, "min": 2, "max": 256},
        "PackageName": {"type": str, "required": True, "min": 2, "max": 256},
        "PackageUrl": {"type": str, "max": 2048, "pattern": URL},
        "License": {"type": str, "required": True, "min": 3, "max": 512},
        "Copyright": {"type": str, "min": 3, "max": 512},
        "ShortDescription": {"type": str, "required": True, "min": 3, "max": 256},
        "Description": {"type": str, "min": 3, "max": 10000},
        "ManifestType": {"type": str, "required": True, "enum": ["defaultLocale"]},
    }),
}


def schema_problems(where, value, rule):
    """What in <value> the schema's <rule> does not allow, each named."""
    kind = rule["type"]
    # YAML reads a plain 1.0 as a number, where the schema wants a string.
    if not isinstance(value, kind) or (kind is int and isinstance(value, bool)):
        return [f"{where}: {value!r} is not a {kind.__name__}"]
    problems = []
    if kind is str:
        if len(value) < rule.get("min", 0) or len(value) > rule.get("max", len(value)):
            problems.append(f"{where}: {value!r} is not {rule.get('min', 0)} to "
                            f"{rule.get('max')} characters long")
        if "pattern" in rule and not re.search(rule["pattern"], value):
            problems.append(f"{where}: {value!r} does not match {rule['pattern']}")
    if "enum" in rule and value not in rule["enum"]:
        problems.append(f"{where}: {value!r} is none of {rule['enum']}")
    if kind is int:
        low, high = rule["range"]
        if value == rule.get("not") or not low <= value <= high:
            problems.append(f"{where}: {value} is not allowed")
    if kind is list:
        if not rule.get("min_items", 0) <= len(value) <= rule["max_items"]:
            problems.append(f"{where}: {len(value)} items")
        if rule.get("unique") and len(set(map(repr, value))) != len(value):
            problems.append(f"{where}: items repeat")
        for index, item in enumerate(value):
            problems += schema_problems(f"{where}[{index}]", item, rule["items"])
    if kind is dict:
        problems += fields_problems(where, value, rule["fields"])
    return problems


def fields_problems(where, mapping, fields):
    problems = [f"{where}: {name} is required and missing" for name, rule in fields.items()
                if rule.get("required") and name not in mapping]
    for name, value in mapping.items():
        if name not in fields:
            problems.append(f"{where}: {name} is not a field of the schema")
        else:
            problems += schema_problems(f"{where}.{name}", value, fields[name])
    return problems


def readme_exit_statuses(readme):
    """The exit statuses of the setup's table in the README: {status: meaning}."""
    with open(readme, encoding="utf-8") as text:
        text = text.read()
    table = re.search(r"^\| Exit status \| Setup, or the uninstall \|\n\|[-|]+\|\n((?:\|.*\n)+)",
                      text, re.M)
    if not table:
        fail(f"{readme}: no table headed | Exit status | Setup, or the uninstall |")
    return {int(status): meaning.strip() for status, meaning in
            re.findall(r"^\| (\d+) \|(.*)\|$", table.group(1), re.M)}


def main():
    parser = argparse.ArgumentParser()
    for option in ("--folder", "--setup", "--identifier", "--version", "--product-code",
                   "--name", "--publisher", "--release-url", "--license", "--readme"):
        parser.add_argument(option, required=True)
    parser.add_argument("--program", action="append", required=True)
    args = parser.parse_args()

    failures = []
    manifests = {}
    for kind, suffix in (("version", ""), ("installer", ".installer"),
                         ("defaultLocale", ".locale.en-US")):
        path = os.path.join(args.folder, f"{args.identifier}{suffix}.yaml")
        if not os.path.exists(path):
            failures.append(f"{path}: not published")
            continue
        with open(path, encoding="utf-8") as manifest:
            text = manifest.read()
        schema = f"https://aka.ms/winget-manifest.{kind}.1.6.0.schema.json"
        if f"# yaml-language-server: $schema={schema}\n" not in text:
            failures.append(f"{path}: does not name its schema, {schema}")
        manifests[kind] = yaml.safe_load(text)
        if not isinstance(manifests[kind], dict):
            failures.append(f"{path}: is not a mapping")
            continue
        failures += fields_problems(os.path.basename(path), manifests[kind], SCHEMA[kind])
    if failures:
        fail("\n".join(failures))

    with open(args.setup, "rb") as setup:
        sha256 = hashlib.sha256(setup.read()).hexdigest().upper()
    with open(args.license, encoding="utf-8") as licence:
        licence = licence.read()
    statuses = readme_exit_statuses(args.readme)
    installer = manifests["installer"]
    locale = manifests["defaultLocale"]
    setup_name = os.path.basename(args.setup)
    expected = [
        ("every manifest's PackageIdentifier", [args.identifier] * 3,
         [manifest["PackageIdentifier"] for manifest in manifests.values()]),
        ("every manifest's PackageVersion", [args.version] * 3,
         [manifest["PackageVersion"] for manifest in manifests.values()]),
        ("the locale that the version manifest names, and the locale manifest's",
         [locale["PackageLocale"]] * 2, [manifests["version"]["DefaultLocale"], "en-US"]),
        ("InstallerType", "nullsoft", installer.get("InstallerType")),
        ("Scope", "user", installer.get("Scope")),
        ("InstallerSwitches", {"Silent": "/S", "SilentWithProgress": "/S"},
         installer.get("InstallerSwitches")),
        ("ProductCode: the Settings > Apps key", args.product_code, installer.get("ProductCode")),
        ("the exit statuses other than 0 of the README's table",
         sorted(status for status in statuses if status != 0),
         sorted(code["InstallerReturnCode"] for code in installer.get("ExpectedReturnCodes", []))),
        ("Commands", sorted(args.program), sorted(installer.get("Commands", []))),
        ("the installers", 1, len(installer["Installers"])),
        ("InstallerSha256: the published setup's", sha256,
         installer["Installers"][0]["InstallerSha256"]),
        ("InstallerUrl", f"{args.release_url}/{setup_name}",
         installer["Installers"][0]["InstallerUrl"]),
        ("InstallerUrl is https", True,
         installer["Installers"][0]["InstallerUrl"].startswith("https://")),
        ("PackageName", args.name, locale["PackageName"]),
        ("Publisher", args.publisher, locale["Publisher"]),
        ("License: the first line of LICENSE, less \"License\"",
         licence.split("\n", 1)[0].removesuffix(" License"), locale["License"]),
        ("Copyright: the copyright line of LICENSE",
         re.search(r"^Copyright .*$", licence, re.M).group(0), locale.get("Copyright")),
    ]
    for what, wanted, actual in expected:
        if wanted != actual:
            failures.append(f"{what}:\n  expected {wanted!r}\n  actual   {actual!r}")
    # The README says what 1 means; winget has a meaning of its own for it.
    for code in installer.get("ExpectedReturnCodes", []):
        if "cancelled" in statuses.get(code["InstallerReturnCode"], "") \
                and code["ReturnResponse"] != "cancelledByUser":
            failures.append(f"exit status {code['InstallerReturnCode']} "
                            f"({statuses[code['InstallerReturnCode']]}) is "
                            f"{code['ReturnResponse']}, not cancelledByUser")
    # The same hash as SHA256SUMS gives the setup, beside which it goes.
    with open(os.path.join(args.folder, "SHA256SUMS"), encoding="utf-8") as sums:
        listed = dict(reversed(line.split("  ", 1)) for line in sums.read().splitlines())
    if listed.get(setup_name, "").upper() != sha256:
        failures.append(f"SHA256SUMS gives {setup_name} as {listed.get(setup_name)!r}, "
                        f"not the hash of {args.setup}, {sha256}")
    if failures:
        fail("\n".join(failures))


if __name__ == "__main__":
    main()
