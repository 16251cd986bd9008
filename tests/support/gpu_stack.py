#!/usr/bin/env python3
"""The libraries of the GPU driver stack that a running process has mapped.
The stack: the EGL and GLX vendor libraries that libglvnd loads (libEGL_mesa,
libGLX_nvidia, ...), Mesa's drivers and their helpers, LLVM. libglvnd's own
dispatch libraries (libEGL.so.1, libGLX.so.0, libOpenGL, libGLdispatch) are
not counted: Qt's GUI library links them, they are small, and they load no
driver until a display is initialized.
As a command, prints them one a line and exits 1 when there is any, 0 when
none, 2 when the process cannot be read.
Usage: gpu_stack.py PID"""

import re
import sys

STACK = re.compile(r'/(libEGL_[^/]*|libGLX_[^/]*|libLLVM[^/]*|[^/]*_dri\.so[^/]*|libgallium[^/]*|libgbm\.so[^/]*|'
                   r'libwayland-egl\.so[^/]*|libvulkan[^/]*|libglapi\.so[^/]*)$')


def mapped(pid):
    """The stack's libraries in the process's mappings, sorted; OSError when
    the process cannot be read."""
    with open('/proc/%s/maps' % pid) as maps:
        paths = {fields[5].strip() for fields in (line.split(None, 5) for line in maps) if len(fields) == 6}
    return sorted(path for path in paths if STACK.search(path))


def qt_version(pid):
    """The version of the Qt that a running process has mapped, as a tuple
    of numbers; () when it has none."""
    with open('/proc/%s/maps' % pid) as maps:
        found = re.search(r'/libQt6Core\.so\.(\d+)\.(\d+)\.(\d+)$', maps.read(), re.MULTILINE)
    return tuple(int(n) for n in found.groups()) if found else ()


def main():
    try:
        found = mapped(sys.argv[1])
    except (OSError, IndexError) as error:
        print('gpu_stack.py: %s' % error, file=sys.stderr)
        return 2
    for path in found:
        print(path)
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main())
