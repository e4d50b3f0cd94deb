# Sourced by scripts/run, scripts/test and scripts/fuzz: the Debian 12 packages
# each needs, installed only when one is missing.

# Building and running the program.
TW_PROGRAM_PACKAGES=(
  build-essential cmake qt6-base-dev libqt6sql6-sqlite libqt6svg6 libssl-dev stunnel4
)
# What only the tests, the benchmarks and the fuzz targets use: the peers the
# tests start, clang with its sanitizer and fuzzer runtime, and their tools.
# Every program and module a test starts is named here or is a direct
# dependency of a package named here (perl brings Net::POP3 in
# perl-modules-5.36, python3-aiosmtpd brings python3), so that a minimal
# system runs the whole suite.
TW_TEST_PACKAGES=(
  clang libclang-rt-14-dev xvfb xauth time openssl systemd mount
  dovecot-core dovecot-pop3d python3-aiosmtpd fetchmail postfix mpop curl perl
)

# The file that tells package scripts not to start the servers they install
# (the tests start their own peers). Another path only for the scripts' tests.
TW_POLICY_RC=${TW_POLICY_RC:-/usr/sbin/policy-rc.d}
TW_APT_LOCK_WAIT=600
TW_APT_LOCK_POLL=${TW_APT_LOCK_POLL:-5}

# apt-get update does not wait for the lists' lock as install does for dpkg's
# (DPkg::Lock::Timeout): retry it while another package manager holds it.
tw_apt_update() { # command prefix (sudo or nothing)...
  local until=$((SECONDS + TW_APT_LOCK_WAIT)) said=0 out
  while :; do
    if out=$("$@" env LC_ALL=C apt-get -o DPkg::Lock::Timeout="$TW_APT_LOCK_WAIT" update -qq 2>&1); then
      [ -z "$out" ] || printf '%s\n' "$out"
      return 0
    fi
    if ! grep -q "Could not get lock" <<<"$out" || [ "$SECONDS" -ge "$until" ]; then
      printf '%s\n' "$out" >&2
      return 1
    fi
    if [ $said -eq 0 ]; then
      echo "Waiting for the package lists' lock: $(grep -m1 -o 'held by.*' <<<"$out")"
      said=1
    fi
    sleep "$TW_APT_LOCK_POLL"
  done
}

tw_install_deps() { # package...
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
      echo "Missing Debian packages: ${missing[*]}; install them as root (sudo is not installed)." >&2
      return 1
    fi
    sudo=(sudo)
  fi
  echo "Installing: ${missing[*]}"
  echo "(apt waits up to $((TW_APT_LOCK_WAIT / 60)) minutes for another package manager to release its lock)"
  # A subshell, so that its trap removes our policy file however the install
  # ends, and leaves the caller's traps alone. A file that was there before is
  # the machine's own and stays as it is.
  local status=0
  (
    if [ ! -e "$TW_POLICY_RC" ]; then
      trap '"${sudo[@]}" rm -f "$TW_POLICY_RC"' EXIT
      trap 'exit 129' HUP
      trap 'exit 130' INT
      trap 'exit 143' TERM
      printf '#!/bin/sh\n# Written by Tidewell'"'"'s set-up for one install.\nexit 101\n' \
        | "${sudo[@]}" tee "$TW_POLICY_RC" >/dev/null &&
        "${sudo[@]}" chmod 755 "$TW_POLICY_RC" || exit 1
    fi
    tw_apt_update "${sudo[@]}" &&
      "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout="$TW_APT_LOCK_WAIT" \
        install -y --no-install-recommends "${missing[@]}"
  ) || status=$?
  # A sudo rule that leaves out one of the calls stops the install with
  # sudo's own message alone.
  if [ $status -ne 0 ] && [ ${#sudo[@]} -gt 0 ]; then
    echo "The install went through sudo; README.md (\"What sudo must allow\") lists the commands it runs." >&2
  fi
  return $status
}

# Parallel jobs for builds and test runs; TW_JOBS lowers it on a shared machine.
TW_JOBS=${TW_JOBS:-$(nproc)}

# A build folder another user made (root, say, who ran scripts/run in this
# checkout) makes CMake fail with a screen of errors: one line says it instead.
tw_check_build_dir() { # build-dir...
  local dir blocked owner
  for dir in "$@"; do
    [ -e "$dir" ] || continue
    blocked=$(find "$dir" ! -writable -print -quit 2>/dev/null)
    [ -n "$blocked" ] || continue
    owner=$(stat -c %U "$blocked")
    echo "$dir cannot be written by $(id -un) ($blocked belongs to $owner): remove it as $owner (rm -rf $dir), then run this again." >&2
    return 1
  done
}

tw_configure() { # build-dir, extra cmake args...
  local dir=$1; shift
  cmake -S "$TW_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}

# build/ has one configuration, whichever script makes it: scripts/run and the
# normal build of scripts/test share it, so neither rebuilds the other's work.
# Warnings fail the sanitizer and fuzz builds, which compile the same code.
TW_MAIN_BUILD_ARGS=(-DTIDEWELL_WERROR=OFF)

tw_build() { # build-dir, extra cmake args...: every target
  tw_configure "$@" && cmake --build "$1" -j"$TW_JOBS"
}

# The sanitizer options of a build made with -DTIDEWELL_SANITIZE=ON. Leak reports
# stay on for our code; only one-time allocations of system libraries under Qt's
# platform plugins are suppressed (tst_leakcheck proves it).
tw_sanitizer_env() {
  export LSAN_OPTIONS="suppressions=$TW_ROOT/scripts/lsan.supp:print_suppressions=0"
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
}
