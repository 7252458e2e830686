#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The morvane authors
# run_installed.sh WHAT: the installed tree used as its users use it, each time end to end: the
# build's launcher starts a stand-in Setup.exe from a fresh build location, then a program that
# must copy the launcher.
#   programs     the installed morvane-run, finding its library by itself, and totalphys
#   cmake        tests/consumer built with find_package(morvane) against the tree
#   pkg-config   tests/consumer/consumer.c compiled with pkg-config's flags for the tree (Linux)
#   msvc         tests/consumer/freestanding.c compiled by clang for the MSVC target and linked by
#                lld-link against the tree's morvane.lib (Windows); and the CMake package's
#                import library for MSVC-like and for MinGW consumers
# Environment: PREFIX, WORK (a scratch folder), LAUNCHER, SETUP_STANDIN, EXE (".exe" or ""),
# RUNNER (wine-run.sh, for Windows), VERSION; for the consumers CONSUMER (tests/consumer), CMAKE,
# GENERATOR, MAKE_PROGRAM, TOOLCHAIN (or ""), CC, CFLAGS, LDFLAGS, PKG_CONFIG_PATH; for msvc
# BITS (32 or 64).
set -u
what=$1
fail=0
work=$WORK/$what
rm -rf "$work"
mkdir -p "$work"

# A path as the program that receives it spells it: Wine's drive Z: is the Linux root.
. "$(dirname "$0")/../wine_path.sh"
native() {
  if [ -n "${RUNNER:-}" ]; then windows_path "$1"; else printf '%s' "$1"; fi
}
run() { ${RUNNER:+"$RUNNER"} "$@"; }

# copies_launcher NAME PROGRAM [ARGS...]: PROGRAM ARGS BUILD_LOCATION DESTINATION, started by the
# launcher, exits 0 and leaves a byte-identical copy of the launcher.
copies_launcher() {
  local name=$1 program=$2
  shift 2
  local case=$work/run-$name
  mkdir -p "$case/build"
  cp "$SETUP_STANDIN" "$case/build/Setup.exe"
  local args=()
  for arg in "$program" "$@" "$case/build" "$case/copy$EXE"; do
    args+=("$(native "$arg")")
  done
  run "$LAUNCHER" "$(native "$case/build/Setup.exe")" "${args[@]}" >"$case/out" 2>&1
  local status=$?
  if [ "$status" != 0 ] || ! cmp -s "$LAUNCHER" "$case/copy$EXE"; then
    echo "FAIL: $name: exit status $status, and the copy is $(cmp -s "$LAUNCHER" "$case/copy$EXE" ||
      echo "not ")the launcher; output:"
    cat "$case/out"
    fail=1
  fi
}

# configure NAME ARGS...: configures the consumer into $work/NAME, output kept in NAME.log.
configure() {
  local name=$1
  shift
  "$CMAKE" -S "$CONSUMER" -B "$work/$name" -G "$GENERATOR" -DCMAKE_MAKE_PROGRAM="$MAKE_PROGRAM" \
    ${TOOLCHAIN:+--toolchain "$TOOLCHAIN"} -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER="$CC" \
    -DCMAKE_C_FLAGS="$CFLAGS" -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" "$@" >"$work/$name.log" 2>&1
}

# links WANT ARGS...: a consumer configured with ARGS links WANT for morvane::morvane.
links() {
  local want=$1 got
  shift
  rm -rf "$work/linker_file"
  if ! "$CMAKE" -S "$CONSUMER/linker_file" -B "$work/linker_file" -G "$GENERATOR" \
    -DCMAKE_MAKE_PROGRAM="$MAKE_PROGRAM" -Dmorvane_DIR="$PREFIX/lib/cmake/morvane" "$@" \
    >"$work/linker_file.log" 2>&1; then
    echo "FAIL: the package did not configure with $*:"
    cat "$work/linker_file.log"
    fail=1
    return
  fi
  got=$(cat "$work/linker_file/linker_file.txt")
  [ "$got" = "$want" ] || { echo "FAIL: a consumer configured with $* links $got, want $want"; fail=1; }
}

case $what in
  programs)
    # No --library: on Windows the DLL is beside it in bin/, on Linux in ../lib.
    copies_launcher morvane-run "$PREFIX/bin/morvane-run$EXE"
    out=$(run "$PREFIX/bin/totalphys$EXE"; echo x)
    out=${out%x}
    if ! [[ "$out" =~ ^\ *[0-9]+$ ]] || [ "${#out}" != 15 ]; then
      echo "FAIL: totalphys wrote '$out'"
      fail=1
    fi
    ;;
  cmake)
    # A cross build keeps find_package in the MinGW root: the package is named by its folder there.
    if [ -n "${TOOLCHAIN:-}" ]; then
      where=(-Dmorvane_DIR="$PREFIX/lib/cmake/morvane")
    else
      where=(-DCMAKE_PREFIX_PATH="$PREFIX")
    fi
    # The version file takes this major version and refuses the next one.
    next="$((${VERSION%%.*} + 1)).0"
    if configure refused "${where[@]}" -DMORVANE_WANTED_VERSION="$next"; then
      echo "FAIL: find_package(morvane $next) accepted version $VERSION"
      fail=1
    fi
    if ! configure build "${where[@]}" -DMORVANE_WANTED_VERSION="$VERSION" ||
      ! "$CMAKE" --build "$work/build" >>"$work/build.log" 2>&1; then
      echo "FAIL: the consumer did not configure and build against $PREFIX:"
      cat "$work/build.log"
      exit 1
    fi
    copies_launcher consumer "$work/build/consumer$EXE"
    ;;
  pkg-config)
    got=$(pkg-config --modversion morvane)
    [ "$got" = "$VERSION" ] || { echo "FAIL: pkg-config says version '$got'"; fail=1; }
    # Outside the system's folders: the program finds the library through its run path, as a
    # user's build would give it.
    # shellcheck disable=SC2046,SC2086
    if ! "$CC" $CFLAGS -Wall -Wextra -Wpedantic -Werror -o "$work/consumer" "$CONSUMER/consumer.c" \
      $(pkg-config --cflags --libs morvane) -Wl,-rpath,"$(pkg-config --variable=libdir morvane)" \
      $LDFLAGS >"$work/build.log" 2>&1; then
      echo "FAIL: the consumer did not build with pkg-config's flags:"
      cat "$work/build.log"
      exit 1
    fi
    copies_launcher consumer "$work/consumer"
    ;;
  msvc)
    if [ "$BITS" = 64 ]; then
      target=x86_64-pc-windows-msvc machine=x64 dlltool_machine=i386:x86-64
    else
      target=i686-pc-windows-msvc machine=x86 dlltool_machine=i386
    fi
    # kernel32's import library from the calls the program makes; 64-bit names are undecorated.
    if [ "$BITS" = 64 ]; then
      sed 's/@[0-9]*$//' "$CONSUMER/kernel32.def" >"$work/kernel32.def"
    else
      cp "$CONSUMER/kernel32.def" "$work/kernel32.def"
    fi
    if ! { llvm-dlltool -m "$dlltool_machine" -k -d "$work/kernel32.def" -l "$work/kernel32.lib" &&
      clang --target="$target" -std=c89 -O2 -Wall -Wextra -Wpedantic -Werror -ffreestanding \
        -fno-stack-protector -I "$PREFIX/include" -c "$CONSUMER/freestanding.c" -o "$work/consumer.obj" &&
      lld-link /nologo /nodefaultlib /entry:Start /subsystem:console /machine:"$machine" \
        /out:"$work/consumer.exe" "$work/consumer.obj" "$PREFIX/lib/morvane.lib" "$work/kernel32.lib" &&
      cp "$PREFIX/bin/morvane.dll" "$work/"; } >"$work/build.log" 2>&1; then
      echo "FAIL: the freestanding consumer did not build and link against morvane.lib:"
      cat "$work/build.log"
      exit 1
    fi
    copies_launcher consumer "$work/consumer.exe"
    # The CMake package: morvane.lib for a consumer of MSVC's world, morvane.dll.a for MinGW.
    links morvane.lib -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_C_COMPILER=clang \
      -DCMAKE_C_COMPILER_TARGET="$target" -DCMAKE_TRY_COMPILE_TARGET_TYPE=STATIC_LIBRARY
    links morvane.dll.a --toolchain "$TOOLCHAIN"
    ;;
  *)
    echo "run_installed.sh: unknown $what" >&2
    exit 2
    ;;
esac
exit $fail
