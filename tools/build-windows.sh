#!/usr/bin/env bash
# Builds Vantelo for 64-bit Windows on this Debian machine: installs the cross tools, builds
# Qt, libpng and libjpeg-turbo from Debian's source packages into a per-user cache, builds
# vantelo.exe in build-windows/ and makes the installer. The last line is the installer's path.
# VANTELO_WINDOWS_TESTS=1 builds the Windows tests as well (tools/test.sh asks for them).
#
# The cache (~/.cache/vantelo-windows) holds one folder per library, named by a hash of its
# version and of the recipe below: a changed recipe or version builds again, nothing else does.
# The source packages come through a private apt configuration in the cache; the machine's own
# apt set-up is read, never changed.
set -euo pipefail
shopt -s inherit_errexit
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/vantelo-windows
toolchain=$root/cmake/mingw-w64-x86_64.cmake
say() { echo "build-windows.sh: $*"; }

"$root/tools/install-deps.sh" windows
mkdir -p "$cache"

# The versions built; a source package of another version is refused rather than built.
qt_version=6.4.2
png_version=1.6.39
jpeg_version=2.1.5

# --- The private apt configuration -------------------------------------------------------

apt_dir=$cache/apt
apt_private=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt_dir/parts"
             -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
             -o Dir::Etc::Preferences=/dev/null -o "Dir::Etc::PreferencesParts=$apt_dir/parts")
[ "$(id -u)" -eq 0 ] && apt_private+=(-o APT::Sandbox::User=root)

# deb-src twins of the machine's own Debian entries (deb822 files and one-line ones alike).
write_sources() {
  mkdir -p "$apt_dir/parts" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  {
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -e "$f" ] || continue
      # One stanza per blank-line-separated block; keep those whose address is Debian's.
      awk 'BEGIN { RS = ""; ORS = "\n\n" }
           /URIs:[^\n]*debian\.(org|net)/ || /URIs:[^\n]*\/debian(-security)?\/?( |\n|$)/ {
             out = ""
             n = split($0, lines, "\n")
             for (i = 1; i <= n; i++) {
               if (lines[i] ~ /^Types:/) lines[i] = "Types: deb-src"
               if (lines[i] ~ /^#/) continue
               out = out lines[i] "\n"
             }
             printf "%s\n", out
           }' "$f"
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [ -e "$f" ] || continue
      awk '$1 == "deb" && /debian/ {
             $1 = ""; sub(/^ /, "")
             printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents:", $1, $2
             for (i = 3; i <= NF; i++) printf " %s", $i
             printf "\n\n"
           }' "$f" | sed 's/^URIs: \[[^]]*\] /URIs: /'
    done
  } >"$apt_dir/parts/debian-src.sources.new"
  if ! grep -q '^URIs:' "$apt_dir/parts/debian-src.sources.new"; then
    say "found no Debian entry in /etc/apt to take the source packages from" >&2
    exit 1
  fi
  mv "$apt_dir/parts/debian-src.sources.new" "$apt_dir/parts/debian-src.sources"
}

apt_updated=0
# Fetches source package $1 into $cache/sources/$1 (once); `fetched` names its folder.
fetch_source() {
  local name=$1 dir=$cache/sources/$1
  if ! ls "$dir"/*.dsc >/dev/null 2>&1; then
    if [ $apt_updated = 0 ]; then
      write_sources
      say "reading Debian's source package lists (private apt configuration in $apt_dir)"
      apt-get "${apt_private[@]}" -q update
      apt_updated=1
    fi
    say "fetching the source package $name"
    rm -rf "$dir.partial" && mkdir -p "$dir.partial"
    (cd "$dir.partial" && apt-get "${apt_private[@]}" -q source --download-only "$name")
    rm -rf "$dir" && mv "$dir.partial" "$dir"
  fi
  fetched=$dir
}

# Unpacks the source package in $1 (Debian's patches applied) into $2 and checks its version.
unpack_source() {
  local from=$1 to=$2 version=$3
  case $(basename "$from"/*.dsc) in
    *_"$version"[-+~]* | *_"$version".dsc) ;;
    *) say "the source package $(basename "$from"/*.dsc) is not version $version" >&2; exit 1 ;;
  esac
  rm -rf "$to" && mkdir -p "$(dirname "$to")"
  dpkg-source --no-check -x "$from"/*.dsc "$to" >/dev/null
}

# --- The recipes (their text is part of each cache key) ----------------------------------

recipe_zlib_check() {
  [ -f /usr/x86_64-w64-mingw32/lib/libz.dll.a ] || { say "libz-mingw-w64-dev is missing"; exit 1; }
}

recipe_png() {
  cmake -G Ninja -S "$src" -B "$work" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$out" \
    -DPNG_TESTS=OFF -DPNG_STATIC=OFF -DPNG_SHARED=ON -DPNG_EXECUTABLES=OFF \
    -DZLIB_ROOT=/usr/x86_64-w64-mingw32
  cmake --build "$work" -j"$jobs"
  cmake --install "$work"
}

recipe_jpeg() {
  cmake -G Ninja -S "$src" -B "$work" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$out" \
    -DENABLE_STATIC=OFF -DENABLE_SHARED=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=ON \
    -DCMAKE_ASM_NASM_COMPILER=nasm
  cmake --build "$work" -j"$jobs"
  cmake --install "$work"
}

recipe_qt() {
  cmake -G Ninja -S "$src" -B "$work" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$out" \
    -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
    -DFEATURE_dbus=OFF -DFEATURE_sql=OFF -DFEATURE_printsupport=OFF \
    -DFEATURE_accessibility=OFF -DFEATURE_tabletevent=OFF -DINPUT_openssl=no \
    -DINPUT_opengl=desktop \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF \
    -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_pcre2=OFF
  cmake --build "$work" -j"$jobs"
  cmake --install "$work"
}

# Builds library $1 (source package $2, version $3) with recipe_$1 unless the cache has it;
# `built` names the installed folder.
build_library() {
  local lib=$1 package=$2 version=$3
  local key
  key=$( { echo "$lib $package $version"; declare -f "recipe_$lib"; cat "$toolchain"; } |
         sha256sum | cut -c1-16)
  out=$cache/$lib-$version-$key
  built=$out
  if [ -f "$out/.complete" ]; then
    say "$lib $version: cached in $out"
    return
  fi
  fetch_source "$package"
  src=$cache/work/$lib-src work=$cache/work/$lib-build
  say "$lib $version: unpacking"
  unpack_source "$fetched" "$src" "$version"
  rm -rf "$work" "$out"
  say "$lib $version: building with $jobs jobs into $out"
  "recipe_$lib"
  touch "$out/.complete"
  rm -rf "$src" "$work"
}

recipe_zlib_check
# Another checkout's build may be filling the same cache: one at a time.
exec {cache_lock}>"$cache/.lock"
if ! flock -n "$cache_lock"; then
  say "waiting for another build of the Windows libraries to finish"
  flock "$cache_lock"
fi
build_library png libpng1.6 "$png_version"
png=$built
build_library jpeg libjpeg-turbo "$jpeg_version"
jpeg=$built
build_library qt qt6-base "$qt_version"
qt=$built
flock -u "$cache_lock"

# --- The program -------------------------------------------------------------------------

build=$root/build-windows
tests=OFF
[ "${VANTELO_WINDOWS_TESTS:-0}" = 1 ] && tests=ON
say "configuring $build"
# pkg-config finds only the Windows libraries: the cache's and mingw's zlib.
PKG_CONFIG_LIBDIR="$png/lib/pkgconfig:$jpeg/lib/pkgconfig:/usr/x86_64-w64-mingw32/lib/pkgconfig" \
VANTELO_WINDOWS_PREFIX="$png;$jpeg" "$qt/bin/qt-cmake" -G Ninja -S "$root" -B "$build" \
  -DCMAKE_BUILD_TYPE=Release -DVANTELO_TESTS=$tests \
  "-DCMAKE_PREFIX_PATH=$png;$jpeg;/usr/x86_64-w64-mingw32" \
  "-DVANTELO_WINDOWS_LIBRARIES=$qt;$png;$jpeg"
say "building vantelo.exe in $build ($jobs jobs; ninja counts the steps)"
cmake --build "$build" -j"$jobs"
say "making the installer"
cmake --build "$build" --target installer
echo "$build/vantelo-setup.exe"
