"""The build's facts as the scripts that run without a build folder read
them: the set(NAME VALUE) lines of CMakeLists.txt and
cmake/PaletteBuild.cmake, where they are stated once, with ${OTHER} in a
value replaced by that setting."""
import os
import re

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SOURCES = ("CMakeLists.txt", os.path.join("cmake", "PaletteBuild.cmake"))


def setting(name):
    """The value of a setting stated on a line of its own; exits naming the
    setting where no such line is found."""
    for source in SOURCES:
        with open(os.path.join(ROOT, source)) as f:
            found = re.search(rf"^set\({re.escape(name)} (\S+)\)$", f.read(), re.MULTILINE)
        if found:
            return re.sub(r"\$\{(\w+)\}", lambda other: setting(other.group(1)), found.group(1))
    raise SystemExit(f"settings.py: neither {' nor '.join(SOURCES)} sets {name} on a line of "
                     "its own")
