#!/usr/bin/env bash
# Installs the Debian packages that are missing. Quiet when all is there; otherwise apt's own
# progress shows what is fetched and set up.
#
#   tools/install-deps.sh           what building and running the program and its image
#                                   service need, and the demo's private X desktop
#                                   (tools/run.sh)
#   tools/install-deps.sh --tests   that, and what the tests and benchmarks need: their X tools,
#                                   the Wayland desktops (sway, KDE Plasma, GNOME), PostgreSQL,
#                                   nginx, the package checks (tools/test.sh)
#   tools/install-deps.sh windows   instead, what the Windows build and its tests under Wine
#                                   need (tools/build-windows.sh asks for them)
#   tools/install-deps.sh walk      what tools/admin-walk.sh needs: debootstrap and qemu, for a
#                                   fresh Debian 12 machine that follows README's administrator
#                                   sections
set -euo pipefail

# The program, the image service, and the demo's desktop (Xvfb, openbox, trayer, a keyring).
program_packages=(
  cmake ninja-build g++ pkg-config ccache
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev
  libxcb1-dev libxcb-keysyms1-dev libxcb-shm0-dev libwayland-dev
  libsecret-1-dev libsodium-dev libboost-dev libjpeg62-turbo-dev libpng-dev zlib1g-dev
  libsqlite3-dev libpq-dev libicu-dev libisal-dev openssl ca-certificates
  dbus gnome-keyring
  xvfb openbox trayer xdotool x11-utils imagemagick
  fonts-dejavu-core fonts-liberation2 python3
)

# The tests and benchmarks: everything they start or check against.
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev libxcb-damage0-dev wayland-protocols
  libclang-rt-14-dev
  postgresql systemd curl nginx wrk
  desktop-file-utils appstream lintian dpkg-dev file binutils
  xserver-xorg-core xserver-xorg-video-dummy
  xcompmgr xclip xfce4-clipman dbus-x11 libsecret-tools
  sway xwayland swaybg grim wtype wl-clipboard libglib2.0-bin passwd acl
  pipewire xdg-desktop-portal xdg-desktop-portal-wlr xdg-desktop-portal-gtk python3-dbus python3-gi
  waybar
  kwin-wayland plasma-workspace plasma-desktop xdg-desktop-portal-kde qtwayland5 libcap2-bin
  gnome-shell gnome-shell-extension-appindicator xdg-desktop-portal-gnome util-linux
  locales chromium
)

# The Windows build: the mingw-w64 cross compilers (posix threads), zlib for mingw, the tools
# that build Qt and the image libraries from Debian's source packages, the installer maker,
# Wine to run the result, and the X tools its tests drive the test desktop with.
windows_packages=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  mingw-w64-tools mingw-w64-x86-64-dev libz-mingw-w64-dev
  cmake ninja-build ccache pkg-config qt6-base-dev-tools dpkg-dev xz-utils perl python3 nasm
  nsis wine wine64 libgtest-dev libboost-dev
  x11-xserver-utils xdotool x11-utils imagemagick
)
# The administrator's walk: a fresh Debian 12 guest made by debootstrap, booted under KVM, and
# reached over ssh; the CA and certificates it makes with openssl.
walk_packages=(
  debootstrap qemu-system-x86 qemu-utils openssh-client e2fsprogs openssl
  debian-archive-keyring cpio
)
packages=("${program_packages[@]}")
case "${1:-}" in
  "") ;;
  --tests) packages+=("${test_packages[@]}") ;;
  windows) packages=("${windows_packages[@]}") ;;
  walk) packages=("${walk_packages[@]}") ;;
  *) echo "usage: $0 [--tests | windows | walk]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
echo "install-deps.sh: installing ${#missing[@]} Debian packages: ${missing[*]}"
# Another apt run (a second checkout's first run, say) holds the lock: wait for it.
lock=(-o DPkg::Lock::Timeout=900)
"${sudo_cmd[@]}" apt-get "${lock[@]}" update
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get "${lock[@]}" install -y --no-install-recommends "${missing[@]}"
