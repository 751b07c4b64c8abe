# Cross-compiling for Linux on aarch64 on a Debian x86-64 machine: Debian's
# cross compiler and the arm64 packages, which install beside the amd64 ones
# under /usr (multiarch). Qt's moc and rcc and other build tools stay the
# host's. Tests and test discovery run under qemu-aarch64 (user mode).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# Plain qemu-aarch64 finds the arm64 loader through multiarch
# (/lib/ld-linux-aarch64.so.1); with -L /usr/aarch64-linux-gnu threaded
# programs hang.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)

# Libraries, headers and CMake packages only from the arm64 multiarch folders
# (find_* search lib/aarch64-linux-gnu by CMAKE_LIBRARY_ARCHITECTURE); programs
# from the host.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the arm64 .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Qt's build tools (moc, rcc, uic) from the amd64 Qt of the same version.
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
