#!/usr/bin/env bash
# Installs what qorn needs to build and test: Debian packages, then SDL3 and Dear ImGui
# built from Debian source packages into a per-version prefix under the user's cache.
# Idempotent: a second run with everything present touches nothing and prints the prefixes.
#
# Output on stdout (for the callers): two lines "SDL3_PREFIX=..." and "IMGUI_PREFIX=...".
set -euo pipefail

SDL3_VERSION="3.2.10+ds-1"
SDL3_SUITE="trixie"
IMGUI_VERSION="1.92.2b+ds-1"
IMGUI_SUITE="sid"
IMGUI_MIN="1.92"

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cache="${XDG_CACHE_HOME:-$HOME/.cache}/qorn"

log() { printf 'deps: %s\n' "$*" >&2; }

packages=(
  build-essential cmake ninja-build pkg-config dpkg-dev binutils
  libfmt-dev libzydis-dev libssl-dev libpng-dev libmspack-dev gcab
  glslang-dev glslang-tools libspirv-cross-c-shared-dev libboost-context-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # the tests' regular expressions (the standard library's make the compiler warn wrongly in the
  # checked build)
  libboost-regex-dev
  libgl-dev libegl-dev libgles-dev libgl1-mesa-dri libegl-mesa0 mesa-common-dev
  xvfb xauth fonts-dejavu-core libfontconfig-dev
  # xprop, with which the tests read the titles that the window system shows
  x11-utils
  # a reparenting window manager on a desktop of the tests' own, the caller's desktop that the
  # window tests must leave alone
  openbox
  # the file picker that the window library opens where the desktop has no portal
  zenity
  # the check of the setup's menu entry and desktop launcher
  desktop-file-utils
  # gio, a desktop's launcher, with which the tests start the setup's menu entry and desktop
  # launcher the way a desktop does
  libglib2.0-bin
  # the benchmark of translated guest code runs the same code under the i386 user-mode emulator
  qemu-user
  # the fuzz targets: clang++ with libFuzzer and the sanitizer runtimes
  clang libclang-rt-14-dev
  # SDL3's own build dependencies
  libx11-dev libxext-dev libxrandr-dev libxcursor-dev libxfixes-dev libxi-dev
  libxss-dev libxtst-dev libxkbcommon-dev libwayland-dev wayland-protocols
  libwayland-bin libdecor-0-dev libpulse-dev libpipewire-0.3-dev libasound2-dev
  libudev-dev libdbus-1-dev libdrm-dev libgbm-dev libibus-1.0-dev
)

install_packages() {
  local missing=()
  local p status
  for p in "${packages[@]}"; do
    status="$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)"
    [ "$status" = "installed" ] || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  log "installing Debian packages: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq >&2
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >&2
}

# The archive address comes from the machine's own apt sources; nothing of it is kept here.
debian_mirror() {
  local uri=""
  if compgen -G "/etc/apt/sources.list.d/*.sources" >/dev/null; then
    uri="$(grep -h -E '^URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null \
      | awk '{for (i = 2; i <= NF; i++) print $i}' | grep -v -E 'security|updates' \
      | grep -E '/debian/?$' | head -n 1 || true)"
  fi
  if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
    uri="$(grep -E '^deb(-src)?[[:space:]]' /etc/apt/sources.list \
      | sed -E 's/\[[^]]*\]//' | awk '{print $2}' | grep -v security \
      | grep -E '/debian/?$' | head -n 1 || true)"
  fi
  [ -n "$uri" ] || { log "no Debian archive found in the machine's apt sources"; exit 1; }
  printf '%s\n' "${uri%/}"
}

# A private apt configuration: its own sources list, lists and cache, so the machine's
# apt state is never changed. Signatures are checked against Debian's archive keyring.
apt_dir="$cache/apt"
apt_opts=()
prepare_private_apt() {
  [ ${#apt_opts[@]} -eq 0 ] || return 0
  local mirror keyring
  mirror="$(debian_mirror)"
  keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  mkdir -p "$apt_dir"/lists/partial "$apt_dir"/cache/archives/partial "$apt_dir"/etc/sources.list.d \
    "$apt_dir"/etc/preferences.d
  printf 'deb-src [signed-by=%s] %s %s main\n' "$keyring" "$mirror" "$SDL3_SUITE" "$keyring" "$mirror" "$IMGUI_SUITE" \
    | sort -u >"$apt_dir/etc/sources.list"
  apt_opts=(
    -o "Dir::Etc::SourceList=$apt_dir/etc/sources.list"
    -o "Dir::Etc::SourceParts=$apt_dir/etc/sources.list.d"
    -o "Dir::Etc::Preferences=$apt_dir/etc/preferences"
    -o "Dir::Etc::PreferencesParts=$apt_dir/etc/preferences.d"
    -o "Dir::State::Lists=$apt_dir/lists"
    -o "Dir::State::Status=/var/lib/dpkg/status"
    -o "Dir::Cache=$apt_dir/cache"
    -o "APT::Sandbox::User=$(id -un)"
    -o "Acquire::AllowInsecureRepositories=false"
  )
  log "reading source package lists"
  apt-get "${apt_opts[@]}" update -qq >&2
}

# Picks the pinned version when the suite has it, else the newest the suite offers.
pick_version() {
  local package="$1" pinned="$2" minimum="$3" versions
  versions="$(apt-cache "${apt_opts[@]}" showsrc "$package" 2>/dev/null | awk '/^Version:/ {print $2}')"
  if printf '%s\n' "$versions" | grep -qxF "$pinned"; then
    printf '%s\n' "$pinned"
    return 0
  fi
  local newest
  newest="$(printf '%s\n' "$versions" | sort -V | tail -n 1)"
  if [ -z "$newest" ] || ! dpkg --compare-versions "$newest" ge "$minimum"; then
    log "no source package $package of version $minimum or later is offered"
    exit 1
  fi
  log "$package $pinned is not offered; using $newest"
  printf '%s\n' "$newest"
}

fetch_source() {
  local package="$1" version="$2" into="$3"
  rm -rf "$into"
  mkdir -p "$into"
  (cd "$into" && apt-get "${apt_opts[@]}" source -qq "$package=$version" >&2)
  find "$into" -mindepth 1 -maxdepth 1 -type d -name "$package-*" | head -n 1
}

build_sdl3() {
  local prefix="$cache/sdl3-$SDL3_VERSION"
  if [ -f "$prefix/.complete" ]; then
    printf '%s\n' "$prefix"
    return 0
  fi
  prepare_private_apt
  local work="$cache/work/sdl3" source
  source="$(fetch_source libsdl3 "$SDL3_VERSION" "$work")"
  log "building SDL3 $SDL3_VERSION"
  rm -rf "$prefix"
  cmake -S "$source" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
    -DSDL_SHARED=ON -DSDL_STATIC=OFF -DSDL_TESTS=OFF -DSDL_EXAMPLES=OFF -DSDL_INSTALL_DOCS=OFF \
    -DSDL_X11=ON -DSDL_WAYLAND=ON -DSDL_OFFSCREEN=ON -DSDL_DUMMYVIDEO=ON \
    -DSDL_OPENGL=ON -DSDL_OPENGLES=ON \
    -DSDL_PULSEAUDIO=ON -DSDL_PIPEWIRE=ON -DSDL_ALSA=ON -DSDL_DUMMYAUDIO=ON \
    -DSDL_JACK=OFF -DSDL_SNDIO=OFF -DSDL_OSS=OFF -DSDL_RPATH=OFF -DSDL_VENDOR_INFO=qorn >&2
  # Without -j, cmake --build takes the number of jobs from CMAKE_BUILD_PARALLEL_LEVEL, as the
  # project's own build does.
  cmake --build "$work/build" >&2
  cmake --install "$work/build" >&2
  touch "$prefix/.complete"
  rm -rf "$work"
  printf '%s\n' "$prefix"
}

build_imgui() {
  local sdl3_prefix="$1" version
  local marker
  # A finished build of the pinned version, or of the fallback chosen earlier, is reused.
  for marker in "$cache"/imgui-*/.complete; do
    [ -f "$marker" ] || continue
    printf '%s\n' "$(dirname "$marker")"
    return 0
  done
  prepare_private_apt
  version="$(pick_version imgui "$IMGUI_VERSION" "$IMGUI_MIN")"
  local prefix="$cache/imgui-$version"
  local work="$cache/work/imgui" source
  source="$(fetch_source imgui "$version" "$work")"
  log "building Dear ImGui $version"
  rm -rf "$prefix"
  cmake -S "$here/imgui" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DIMGUI_SOURCE="$source" -DCMAKE_PREFIX_PATH="$sdl3_prefix" -DCMAKE_INSTALL_PREFIX="$prefix" >&2
  cmake --build "$work/build" >&2
  cmake --install "$work/build" >&2
  touch "$prefix/.complete"
  rm -rf "$work"
  printf '%s\n' "$prefix"
}

install_packages
mkdir -p "$cache"
sdl3_prefix="$(build_sdl3)"
imgui_prefix="$(build_imgui "$sdl3_prefix")"
printf 'SDL3_PREFIX=%s\nIMGUI_PREFIX=%s\n' "$sdl3_prefix" "$imgui_prefix"
