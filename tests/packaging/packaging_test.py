"""korvane as a user gets it: the install rule, the manual page, the .deb.

Run one group:  python3 packaging_test.py InstallRule
The environment names what is under test (CTest sets it):
  KORVANE            the installer binary in the build folder
  KORVANE_BUILD      the build folder
  KORVANE_MAN_PAGE   the built manual page
  KORVANE_COM_BUILT  1 when the build made KORVANE.COM
Every run of an installed or unpacked binary names a small image file.
"""

import atexit
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

KORVANE = os.environ.get("KORVANE", "")
BUILD = os.environ.get("KORVANE_BUILD", "")
MAN_PAGE = os.environ.get("KORVANE_MAN_PAGE", "")
COM_BUILT = os.environ.get("KORVANE_COM_BUILT") == "1"
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

SECTOR = 512
MAGIC_OFFSET = 0x168


# Backups that the installer makes go here, not into the user's own folders.
STATE_HOME = tempfile.mkdtemp(prefix="korvane-state-")
atexit.register(shutil.rmtree, STATE_HOME, ignore_errors=True)


def run(command, env=None, **kwargs):
    env = dict(env if env is not None else os.environ, XDG_STATE_HOME=STATE_HOME)
    return subprocess.run(command, capture_output=True, timeout=120, env=env, **kwargs)


def version_of(binary):
    """The version that `binary --version` names, as in "(v2.10)"."""
    out = run([binary, "--version"]).stdout.decode()
    found = re.search(r"\(v([0-9][0-9A-Za-z.+~-]*)\)", out)
    return found.group(1) if found else None


def make_image(directory):
    path = os.path.join(directory, "disk.img")
    with open(path, "wb") as f:
        f.truncate(8 << 20)
    table = "label: dos\nstart=2048, size=8192, type=c, bootable\nstart=10240, type=83\n"
    subprocess.run(["sfdisk", "--quiet", path], input=table.encode(), check=True)
    return path


class InstalledBinary:
    """Checks shared by the install rule and the unpacked package."""

    def assert_binary_works(self, binary):
        self.assertEqual(version_of(KORVANE), version_of(binary))
        with tempfile.TemporaryDirectory() as d:
            image = make_image(d)
            report = run([binary, "--disk=" + image])
            self.assertEqual(0, report.returncode, report.stderr)
            self.assertIn(b"Current layout...", report.stdout)
            edit = run([binary, "--disk=" + image, "/1:DOS", "/2:Linux", "/t:5"])
            self.assertEqual(0, edit.returncode, edit.stderr)
            with open(image, "rb") as f:
                sector = f.read(SECTOR)
            # The built-in menu sector made it into the installed program.
            self.assertEqual(b"K2", sector[MAGIC_OFFSET:MAGIC_OFFSET + 2])
            self.assertEqual(b"\x55\xAA", sector[510:])


class InstallRule(unittest.TestCase, InstalledBinary):
    def test_install_into_a_prefix(self):
        with tempfile.TemporaryDirectory() as prefix:
            done = run(["cmake", "--install", BUILD, "--prefix", prefix])
            self.assertEqual(0, done.returncode, done.stderr.decode())
            expected = {
                "bin/korvane": None,
                "share/man/man1/korvane.1": MAN_PAGE,
                "share/doc/korvane/README.md": os.path.join(SOURCE, "README.md"),
                "share/doc/korvane/docs/boot-menu.png": os.path.join(SOURCE, "docs/boot-menu.png"),
            }
            if COM_BUILT:
                expected["share/korvane/KORVANE.COM"] = os.path.join(BUILD, "KORVANE.COM")
            for name, original in expected.items():
                path = os.path.join(prefix, name)
                self.assertTrue(os.path.isfile(path), name)
                if original is not None:
                    with open(path, "rb") as a, open(original, "rb") as b:
                        self.assertEqual(b.read(), a.read(), name)
            self.assertTrue(os.access(os.path.join(prefix, "bin/korvane"), os.X_OK))
            self.assert_binary_works(os.path.join(prefix, "bin/korvane"))


def render(page, device):
    return run(["groff", "-man", "-T" + device, "-ww", "-P-cbou", page])


def accepted_options():
    """The options the binary names in its help: the menu options of the
    usage text and the platform's own (long) options."""
    text = run([KORVANE, "--help"]).stdout.decode()
    menu = []
    for line in text.splitlines():
        found = re.match(r"^(/\S+)(?: or (/\S+))?\s+- ", line)
        if found:
            menu += [g for g in found.groups() if g]
    platform = sorted(set(re.findall(r"(?<![\w-])--[a-z][a-z-]*|(?<=, )-[A-Za-z]\b", text)))
    return menu, platform


def section(text, name):
    found = re.search(r"^%s\n(.*?)(?=^\S)" % re.escape(name), text, re.S | re.M)
    return found.group(1) if found else ""


class ManPage(unittest.TestCase):
    def test_renders_without_warnings(self):
        for device in ("utf8", "ascii"):
            done = render(MAN_PAGE, device)
            self.assertEqual(0, done.returncode, device)
            self.assertEqual(b"", done.stderr, device)
        done = run(["man", "--warnings", "-l", "-P", "cat", MAN_PAGE],
                   env=dict(os.environ, MANWIDTH="80"))
        self.assertEqual((0, b""), (done.returncode, done.stderr))

    def test_has_the_sections_a_reader_looks_for(self):
        text = render(MAN_PAGE, "ascii").stdout.decode()
        for name in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS",
                     "FILES", "EXAMPLES", "SEE ALSO"):
            self.assertTrue(section(text, name).strip(), name)
        self.assertRegex(section(text, "SEE ALSO"), r"sfdisk\(8\)")
        self.assertRegex(section(text, "SEE ALSO"), r"qemu\(1\)")
        # The footer carries the version the binary reports.
        self.assertIn("korvane %s" % version_of(KORVANE), text.splitlines()[-1])

    def test_every_option_the_binary_accepts_is_described(self):
        menu, platform = accepted_options()
        self.assertIn("/t:x", menu)  # the usage text was parsed at all
        options = section(render(MAN_PAGE, "ascii").stdout.decode(), "OPTIONS")
        self.assertIn("--disk", platform)  # and so was the platform's list
        for option in menu + platform:
            pattern = r"(?<![\w/-])%s(?![\w:-])" % re.escape(option)
            self.assertRegex(options, pattern, option)


class DebianPackage(unittest.TestCase, InstalledBinary):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="korvane-deb-")
        done = run(["cpack", "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"),
                    "-B", cls.dir])
        if done.returncode != 0:
            raise AssertionError("cpack failed:\n" + (done.stdout + done.stderr).decode())
        debs = [f for f in os.listdir(cls.dir) if f.endswith(".deb")]
        if len(debs) != 1:
            raise AssertionError("cpack made %r" % debs)
        cls.deb = os.path.join(cls.dir, debs[0])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def field(self, name):
        return run(["dpkg-deb", "--field", self.deb, name]).stdout.decode().strip()

    def test_control_fields(self):
        info = run(["dpkg-deb", "--info", self.deb])
        self.assertEqual(0, info.returncode, info.stderr)
        self.assertEqual("korvane", self.field("Package"))
        self.assertEqual(version_of(KORVANE), self.field("Version"))
        self.assertEqual("admin", self.field("Section"))
        # Worked out from the binary by dpkg-shlibdeps, not written by hand.
        self.assertRegex(self.field("Depends"), r"\blibc6 \(>= [0-9.]+\)")
        self.assertEqual(os.path.basename(self.deb),
                         "korvane_%s_%s.deb" % (self.field("Version"), self.field("Architecture")))

    def test_contents(self):
        listing = run(["dpkg-deb", "--contents", self.deb]).stdout.decode()
        files = {line.split()[-1].lstrip(".") for line in listing.splitlines()
                 if line.startswith("-")}
        expected = {"/usr/bin/korvane", "/usr/share/man/man1/korvane.1.gz",
                    "/usr/share/doc/korvane/README.md",
                    "/usr/share/doc/korvane/docs/boot-menu.png",
                    "/usr/share/doc/korvane/docs/boot-menu-after-2.png"}
        if COM_BUILT:
            expected.add("/usr/share/korvane/KORVANE.COM")
        self.assertEqual(expected, files)

    def test_unpacked_binary_and_manual_page(self):
        root = os.path.join(self.dir, "root")
        done = run(["dpkg-deb", "-x", self.deb, root])
        self.assertEqual(0, done.returncode, done.stderr)
        self.assert_binary_works(os.path.join(root, "usr/bin/korvane"))
        page = os.path.join(root, "usr/share/man/man1/korvane.1.gz")
        shown = run(["man", "--warnings", "-l", "-P", "cat", page])
        self.assertEqual((0, b""), (shown.returncode, shown.stderr))
        self.assertIn(b"korvane", shown.stdout)

    def test_lintian(self):
        if shutil.which("lintian") is None:
            self.skipTest("lintian is not installed")
        done = run(["lintian", "--no-tag-display-limit", self.deb])
        tags = re.findall(r"^([EWX]): korvane: (\S+)", done.stdout.decode(), re.M)
        for line in done.stdout.decode().splitlines():
            print("lintian:", line, file=sys.stderr)
        # The project has not chosen a licence yet, so there is no
        # copyright file to ship, and it keeps no Debian changelog.
        accepted = {"no-copyright-file", "no-changelog"}
        self.assertEqual([], [t for t in tags if t[1] not in accepted])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], defaultTest=sys.argv[1:] or None, verbosity=2)
