#!/usr/bin/env bash
# Installs what qorn needs to build and test: Debian packages, then SDL3 and Dear ImGui
# built from Debian source packages into a per-version prefix under the user's cache.
# Idempotent: a second run with everything present touches nothing and prints the prefixes.
# A step that fails ends the run with one line on standard error that names the dependency, the
# step and the log of its output in the cache's work folder; a prefix is only ever in its place
# whole, so the next run builds again what a failed or killed one left. One set-up at a time
# works on the cache: another waits for it, then uses what it built. A cache that it cannot use
# (a folder that it cannot make or write in, a lock that is not a regular file) ends the run at
# once with one line that says what to do.
#
# Output on stdout (for the callers): two lines "SDL3_PREFIX=..." and "IMGUI_PREFIX=...".
set -euo pipefail
# Bash runs a command substitution without set -e unless told to keep it: a step that failed
# inside one would go on unnoticed. The functions hand their results over in variables instead.
shopt -s inherit_errexit

SDL3_VERSION="3.2.10+ds-1"
SDL3_SUITE="trixie"
IMGUI_VERSION="1.92.2b+ds-1"
IMGUI_SUITE="sid"
IMGUI_MIN="1.92"

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cache="${XDG_CACHE_HOME:-$HOME/.cache}/qorn"

log() { printf 'deps: %s\n' "$*" >&2; }
fail() {
  log "$@"
  exit 1
}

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
  # apt's own output stays on standard error, beside sudo's question for a password. A service
  # that a package starts must not hold the lock.
  "${sudo[@]}" apt-get update -qq >&2 9>&- || fail "installing the Debian packages failed: apt-get update failed"
  # Given through env, since sudo hands the command none of the caller's variables.
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >&2 9>&- || fail "installing the Debian packages failed: apt-get install failed"
}

# The archive address comes from the machine's own apt sources; nothing of it is kept here.
# Sets `mirror`; false when the sources name no Debian archive.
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
  [ -n "$uri" ] || return 1
  mirror="${uri%/}"
}

# Runs one step of a dependency's build, its output appended to `log`: a failure ends the run,
# named as `what` says ("building SDL3 ..."). The lock's descriptor stays with this shell, so
# that a program of the step that stays behind (a compiler cache's server) never holds it.
step() {
  local what="$1" log="$2"
  shift 2
  "$@" >>"$log" 2>&1 9>&- || fail "$what failed; its output is in $log"
}

# A private apt configuration: its own sources list, lists and cache, so the machine's
# apt state is never changed. Signatures are checked against Debian's archive keyring.
apt_dir="$cache/apt"
apt_opts=()
prepare_private_apt() {
  local what="$1" log="$2"
  [ ${#apt_opts[@]} -eq 0 ] || return 0
  local mirror keyring
  debian_mirror || fail "$what failed: the machine's apt sources name no Debian archive"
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
  step "$what" "$log" apt-get "${apt_opts[@]}" update -qq
}

# Sets `version` to the pinned one when the suite has it, else to the newest the suite offers.
pick_version() {
  local what="$1" log="$2" package="$3" pinned="$4" minimum="$5" versions newest
  # A package that the suite lacks is told by the check of the versions below.
  versions="$(apt-cache "${apt_opts[@]}" showsrc "$package" 2>>"$log" 9>&- | awk '/^Version:/ {print $2}' || true)"
  if printf '%s\n' "$versions" | grep -qxF "$pinned"; then
    version="$pinned"
    return 0
  fi
  newest="$(printf '%s\n' "$versions" | sort -V | tail -n 1)"
  if [ -z "$newest" ] || ! dpkg --compare-versions "$newest" ge "$minimum"; then
    fail "$what failed: no source package $package of version $minimum or later is offered; its output is in $log"
  fi
  log "$package $pinned is not offered; using $newest"
  version="$newest"
}

# A dependency's work folder, new for each build; the logs of a failed one stay there until the
# next.
start_work() {
  local work="$1"
  rm -rf "$work"
  mkdir -p "$work"
}

# Unpacks the source package into the work folder; sets `source` to its folder.
fetch_source() {
  local what="$1" log="$2" package="$3" version="$4" work="$5" found
  step "$what" "$log" env -C "$work" apt-get "${apt_opts[@]}" source -qq "$package=$version"
  source=""
  for found in "$work/$package"-*; do
    if [ -d "$found" ]; then
      source="$found"
      break
    fi
  done
  [ -n "$source" ] || fail "$what failed: apt-get unpacked no folder $package-*; its output is in $log"
}

# Installs the build under a staging folder of the work folder (DESTDIR, so that the paths
# written into the installed files, such as SDL3's pkg-config file, are the final ones), marks
# it finished there and then moves it into place: a prefix in its place is always whole, and
# what a failed or killed install left goes with the work folder.
install_whole() {
  local what="$1" work="$2" prefix="$3" log="$2/install.log"
  local staged="$work/stage$prefix"
  step "$what" "$log" env DESTDIR="$work/stage" cmake --install "$work/build"
  step "$what" "$log" touch "$staged/.complete"
  # A prefix without its mark is one that an earlier form of this script left half-made.
  step "$what" "$log" rm -rf "$prefix"
  step "$what" "$log" mv -T "$staged" "$prefix"
  rm -rf "$work"
}

build_sdl3() {
  sdl3_prefix="$cache/sdl3-$SDL3_VERSION"
  local work="$cache/work/sdl3" name="SDL3 $SDL3_VERSION"
  if [ -f "$sdl3_prefix/.complete" ]; then
    # What a run killed after its move left behind.
    rm -rf "$work"
    return 0
  fi
  start_work "$work"
  prepare_private_apt "fetching the source of $name" "$work/fetch.log"
  fetch_source "fetching the source of $name" "$work/fetch.log" libsdl3 "$SDL3_VERSION" "$work"
  log "building $name (its logs go to $work)"
  step "configuring $name" "$work/configure.log" \
    cmake -S "$source" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$sdl3_prefix" -DCMAKE_INSTALL_LIBDIR=lib \
    -DSDL_SHARED=ON -DSDL_STATIC=OFF -DSDL_TESTS=OFF -DSDL_EXAMPLES=OFF -DSDL_INSTALL_DOCS=OFF \
    -DSDL_X11=ON -DSDL_WAYLAND=ON -DSDL_OFFSCREEN=ON -DSDL_DUMMYVIDEO=ON \
    -DSDL_OPENGL=ON -DSDL_OPENGLES=ON \
    -DSDL_PULSEAUDIO=ON -DSDL_PIPEWIRE=ON -DSDL_ALSA=ON -DSDL_DUMMYAUDIO=ON \
    -DSDL_JACK=OFF -DSDL_SNDIO=OFF -DSDL_OSS=OFF -DSDL_RPATH=OFF -DSDL_VENDOR_INFO=qorn
  # Without -j, cmake --build takes the number of jobs from CMAKE_BUILD_PARALLEL_LEVEL, as the
  # project's own build does.
  step "building $name" "$work/build.log" cmake --build "$work/build"
  install_whole "installing $name" "$work" "$sdl3_prefix"
}

build_imgui() {
  local work="$cache/work/imgui" marker name
  # A finished build of the pinned version, or of the fallback chosen earlier, is reused.
  for marker in "$cache"/imgui-*/.complete; do
    if [ -f "$marker" ]; then
      imgui_prefix="$(dirname "$marker")"
      rm -rf "$work"
      return 0
    fi
  done
  start_work "$work"
  prepare_private_apt "fetching the source of Dear ImGui" "$work/fetch.log"
  pick_version "fetching the source of Dear ImGui" "$work/fetch.log" imgui "$IMGUI_VERSION" "$IMGUI_MIN"
  imgui_prefix="$cache/imgui-$version"
  name="Dear ImGui $version"
  fetch_source "fetching the source of $name" "$work/fetch.log" imgui "$version" "$work"
  log "building $name (its logs go to $work)"
  step "configuring $name" "$work/configure.log" \
    cmake -S "$here/imgui" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DIMGUI_SOURCE="$source" -DCMAKE_PREFIX_PATH="$sdl3_prefix" -DCMAKE_INSTALL_PREFIX="$imgui_prefix"
  step "building $name" "$work/build.log" cmake --build "$work/build"
  install_whole "installing $name" "$work" "$imgui_prefix"
}

# The cache folder, made if need be. One that cannot be made, or that this user cannot write in,
# ends the run with a line that names the variable that puts the cache elsewhere.
use_cache_folder() {
  local reason
  if ! reason="$(mkdir -p -- "$cache" 2>&1)"; then
    fail "cannot make the cache folder $cache: ${reason##*: }; set XDG_CACHE_HOME to keep the cache under another folder"
  fi
  [ -w "$cache" ] && [ -x "$cache" ] ||
    fail "cannot write in the cache folder $cache; set XDG_CACHE_HOME to keep the cache under another folder"
}

# Ends the run when the lock is there as anything but a regular file: on a named pipe the opening
# would wait for a reader for ever, a device would be opened, and a link, whatever it points to,
# would lock (or, dangling, make) a file that may lie outside the cache. It looks at the name
# alone and never opens it.
refuse_odd_lock() {
  local kind
  if [ -L "$lock" ]; then
    kind="a symbolic link"
  elif [ -p "$lock" ]; then
    kind="a named pipe"
  elif [ -d "$lock" ]; then
    kind="a folder"
  elif [ -S "$lock" ]; then
    kind="a socket"
  elif [ -e "$lock" ] && [ ! -f "$lock" ]; then
    kind="a device"
  else
    return 0
  fi
  fail "the lock $lock is $kind, not a regular file; remove it and run again"
}

use_cache_folder
lock="$cache/lock"
refuse_odd_lock
# Opened for reading and writing, which on Linux never waits, not even on a named pipe put in
# the lock's place since the check; what was opened is checked once more.
if ! { exec 9<>"$lock"; } 2>/dev/null; then
  # Bash tells why only in its own message; a second try in a subshell is there to read it.
  reason="$({ exec 9<>"$lock"; } 2>&1 || true)"
  fail "cannot open the lock $lock: ${reason##*: }; remove it and run again"
fi
refuse_odd_lock
[ -f /dev/fd/9 ] || fail "the lock $lock was not a regular file when it was opened; remove it and run again"
# The lock belongs to the open file, so it goes with this run however the run ends.
if ! flock -n 9; then
  log "waiting for the set-up that is working on $cache"
  flock 9
fi
install_packages
build_sdl3
build_imgui
printf 'SDL3_PREFIX=%s\nIMGUI_PREFIX=%s\n' "$sdl3_prefix" "$imgui_prefix"
