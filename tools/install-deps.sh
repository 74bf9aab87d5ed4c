#!/usr/bin/env bash
# Installs every package the build, the program and the tests need. Quiet when all is there;
# otherwise apt's own progress shows what is fetched and set up.
# `install-deps.sh windows` installs instead what the Windows build and its tests under Wine
# need (tools/build-windows.sh asks for them; a Linux-only run never does).
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config ccache
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev
  libxcb1-dev libxcb-keysyms1-dev libxcb-shm0-dev libxcb-damage0-dev
  libsecret-1-dev libsodium-dev libboost-dev libjpeg62-turbo-dev libpng-dev zlib1g-dev
  libsqlite3-dev libpq-dev postgresql systemd curl nginx wrk
  libgtest-dev libgmock-dev libbenchmark-dev
  libclang-rt-14-dev
  desktop-file-utils appstream lintian dpkg-dev file binutils
  xvfb openbox trayer xcompmgr xdotool xclip x11-utils imagemagick xfce4-clipman
  dbus dbus-x11 gnome-keyring libsecret-tools systemd
  sway xwayland swaybg grim wtype wl-clipboard libwayland-dev wayland-protocols libglib2.0-bin passwd acl
  pipewire xdg-desktop-portal xdg-desktop-portal-wlr xdg-desktop-portal-gtk python3-dbus python3-gi
  waybar
  kwin-wayland plasma-workspace plasma-desktop xdg-desktop-portal-kde qtwayland5 libcap2-bin
  gnome-shell gnome-shell-extension-appindicator xdg-desktop-portal-gnome util-linux
  fonts-liberation2 fonts-dejavu-core
  python3 locales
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
if [ "${1:-}" = windows ]; then
  packages=("${windows_packages[@]}")
fi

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
