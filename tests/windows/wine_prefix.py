"""Makes a Wine prefix for tests, reaching nothing outside itself.

usage: wine_prefix.py --wine <command;arg...> --wineserver <wineserver>
                      [--template <folder>] <prefix>
       wine_prefix.py --stop --wineserver <wineserver> <prefix>

Stops a server that a previous run left in <prefix>, makes the prefix (or
brings it up to date) and waits until Wine has finished with it. Wine links
the profile's Desktop, Documents, Downloads, Music, Pictures, Templates and
Videos to the $HOME of whoever runs it: each such link becomes a folder of
the prefix's own, so that nothing a test runs can write into that home.
With --template, it copies the prefix as it is then to <folder>, which no
program runs in, for tests to copy a prefix of their own from. Then it
starts the prefix's server to stay up until `wineserver -k`, and the
services that the first program starts, so that the tests find them
running. The server and the services get no pipe of the caller's: they
would hold it open.

With --stop, it stops the prefix's server and every program in it, and
waits until they have ended; a server that is not running is stopped
already. Both can run again and again, as `ctest --repeat` runs them.
"""

import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from harness import add_wine_argument, copy_prefix, fail, own_profile  # noqa: E402


def quietly(env):
    return dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL, env=env)


def stop(wineserver, env):
    """Stops the server of the prefix that env names, if one runs, and
    waits until it has ended."""
    subprocess.run([wineserver, "-k"], **quietly(env))
    subprocess.run([wineserver, "-w"], check=True, timeout=300, **quietly(env))


def make(wine, wineserver, env, persistent=False, template=None):
    """Makes the prefix that env names and waits until it is ready; wine is
    the command that starts Wine, as a list."""
    quiet = quietly(env)
    stop(wineserver, env)
    subprocess.run([*wine, "wineboot", "--init"], check=True, timeout=300, **quiet)
    subprocess.run([wineserver, "-w"], check=True, timeout=300, **quiet)
    own_profile(env["WINEPREFIX"])
    if template:
        copy_prefix(env["WINEPREFIX"], template)
    if persistent:
        subprocess.run([wineserver, "-p"], check=True, timeout=60, **quiet)
        subprocess.run([*wine, "cmd", "/c", "exit"], check=True, timeout=300, **quiet)


def main():
    parser = argparse.ArgumentParser()
    add_wine_argument(parser)
    parser.add_argument("--wineserver", required=True)
    parser.add_argument("--stop", action="store_true")
    parser.add_argument("--template")
    parser.add_argument("prefix")
    args = parser.parse_args()
    env = dict(os.environ, WINEPREFIX=os.path.abspath(args.prefix))
    try:
        if args.stop:
            stop(args.wineserver, env)
        else:
            make(args.wine, args.wineserver, env, persistent=True,
                 template=args.template and os.path.abspath(args.template))
    except subprocess.SubprocessError as error:
        fail(f"Wine could not {'stop' if args.stop else 'make'} the prefix "
                 f"{args.prefix}: {error}")


if __name__ == "__main__":
    main()
